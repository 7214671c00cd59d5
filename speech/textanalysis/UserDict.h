// The user dictionary API: words added, deleted, read, listed and reordered in the mapped
// dictionaries of the store (DictStore.h), so every process sees each change at once.
//
// Rules:
// (1) Every change is made under the dictionary's write lock, taken before the block is
//     read, so two processes editing one block never lose a word. A lock that stays held
//     elsewhere for 5 s gives -2 and changes nothing.
// (2) A block with no room is split: the whole file is rewritten to "<path>.$$$" and
//     renamed over the old one, only while no other process holds the store ("他のプロ
//     グラムで使用中です。" and -2 otherwise); a failed rewrite says "WriteError" and
//     gives -2. Either way the old file stays whole and the store open as before. A full
//     index (240 blocks of a user dictionary) refuses the split: 0, the file untouched.
// (3) Only plain dictionaries are edited; a compressed basic dictionary refuses (-1), and
//     promotion changes user dictionaries only (a word of dictionary 0 is added to the
//     target user dictionary in its new order).
// (4) An emptied block repeats the key before it (DictEdit.h rule 2).
// (5) Message boxes go to the platform's notifier (traced by default), never a window.
// Functions take CP932 text; the store's lock makes them safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace kelm::speech {

/// The dictionary AddVmDict writes to (1 at load); SetAddDict sets it. Registration tags
/// write to VC2.DIC and leave it as it is: a text being read never redirects a caller.
void SetAddDictTarget(int dict) noexcept;
int AddDictTarget() noexcept;

/// Adds or replaces `headword`'s line in the target dictionary: 1 done; 0 still no room
/// after a split, or the index is full; -1 bad input (an empty headword or one holding a
/// byte below 0x21, an entry holding a line feed, a line over 2,047 bytes), a target that
/// is not mapped for writing or is compressed; -2 refused (rule 2) or the lock timed out.
int AddWord(std::string_view headword, std::string_view entry);

/// Adds or replaces `headword`'s line in dictionary `dict` only where its block has room:
/// never a split, a rewrite of the file or a message. 1 done; 0 no room (nothing written);
/// -1 bad input (as AddWord), a dictionary not mapped for writing or compressed; -2 the
/// lock timed out.
int InsertWordInPlace(int dict, std::string_view headword, std::string_view entry);

/// Deletes from dictionary 0 (selector 0) or from the first user dictionary holding the
/// word (any other selector). An empty `reading` deletes the whole word; a reading whose
/// first byte is 0xFF stands for an empty reading text. Otherwise a one-reading entry goes
/// when its text is the reading and (pos 0, or equal part-of-speech codes and (accent 0 or
/// equal accents)); of several readings the first whose text is the reading and whose
/// part of speech and accent match so goes with its "|". 1 deleted, -1 nothing matched or
/// no such word, -2 the lock timed out.
int DeleteWord(std::string_view headword, std::string_view reading, int pos, int accent, int selector);

/// Deletes `headword`'s line from user dictionary `dict` (1-9) when pos is 0, or some
/// reading has its part-of-speech code and (accent 0 or its accent): 1, else -1 (also for
/// dictionary 0 or a number outside 1-9); -2 the lock timed out.
int DeleteUserWord(std::string_view headword, int pos, int accent, int dict);

/// Reading `number` (from 0; past the last: the last) of `headword` in `dict`: its text,
/// part-of-speech code and accent. The number of readings, or -1 when the word is not in
/// that dictionary.
int GetWord(std::string_view headword, int number, int dict, std::string& reading, int& pos, int& accent);

/// The headword of line `line` (from 0, over all blocks in order) of user dictionary
/// `dict` (1-9): 0, or -1 past the end, for dictionary 0 or one not mapped.
int GetListWord(int dict, int line, std::string& headword);

/// Moves reading `number` (taken modulo the count) of the word of `length` bytes to the
/// front of its entry: 1 (also when nothing changes), -1 when no dictionary holds it, -2
/// when the lock timed out. A word starting with "#" or "$", or reading 0, changes nothing.
int PromoteReading(const char* word, int length, int number);
/// PromoteReading over a zero-terminated word.
int PromoteReading(const char* word, int number);

}  // namespace kelm::speech
