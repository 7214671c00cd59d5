// The word reading rules: the one door through which the analysis asks the dictionaries of
// the store (DictStore.h) for the reading of the word at a point of its text, and the rules
// that read Latin-letter words no dictionary holds.
//
// Rules:
// (1) Readings come from the store: user dictionaries (1, 2, ...) first, then the basic one.
//     Of an entry's readings the chosen one is taken modulo their number; its part of
//     speech is PosCodeOf of its first byte, its kind the value of its hexadecimal
//     character (a counter headword's row). When every character of the key is katakana
//     (full- or half-width, "ー" included) and the text goes on with "ｰ", the "ｰ" is read
//     and consumed too.
// (2) A word is matched longest first: from the whole length given down to the run of one
//     kind at its start (Latin letters: their run; the "$" mode: the whole run), then, in
//     the plain mode, shorter still. Lengths step back by whole characters, never between a
//     kana and its "ﾞ"/"ﾟ"; below the run also never before "ｰ" or "-". A hit of part of
//     speech 32, kind 7 counts only when it covers the whole length and a control byte or
//     space (or the end) follows; its kind becomes 8.
// (3) A Latin-letter word no dictionary holds whole is read, in this order, as: its
//     normalised form (full-width, upper case; kind 8); a plural, -ED or -ING form of a
//     dictionary word; a compound of up to four dictionary words (kind 1, only the last
//     part keeps its "^"); such a compound's plural, -ED or -ING form; romaji when it has
//     more letters than the romaji minimum (part of speech 32, kind 8); else it is spelled
//     with the letters' names (part of speech 1056, kind 0, no readings counted).
// (4) The marked modes "#" and "$" (counters before or after a number), when the marked
//     key is in no dictionary, look the normalised word up once more with the marker
//     ("ｋｇ" after a number finds "$ＫＧ") and else spell it. The "!" and "@" modes give -1.
// (5) Every output is zero-terminated and never passes the capacity the caller gives;
//     spelling stops before it (and before 240 bytes) and consumes only the letters it
//     spelled. A reading that does not fit is no reading (-1, nothing written).
// Functions take CP932 text; they use the store's lock and are safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelm::speech {

/// Modes of WordLookup.
enum WordLookupMode : int {
    kLookupRead = 2,            ///< read the word (rule 2, 3)
    kLookupPromote = 3,         ///< PromoteReading with `choice` as the reading number
    kLookupCharacter = 6,       ///< ReadCharacter
    kLookupRaw = 7,             ///< raw lookup: user dictionaries, then the basic one
    kLookupReadPrefix = 12,     ///< read with the marker "!"
    kLookupReadAt = 22,         ///< read with the marker "@"
    kLookupReadCounterBefore = 32,  ///< read with the marker "#" (rule 4)
    kLookupReadCounterAfter = 42,   ///< read with the marker "$" (rule 4)
};

/// Part of speech of a spelled word.
inline constexpr int kSpelledPos = 1056;
/// Spelling stops before its output reaches this many bytes, whatever the capacity.
inline constexpr int kSpellBytesMax = 240;

/// What a reading is besides its text.
struct WordReadingInfo {
    int readingCount = 0;
    int pos = 0;
    int kind = 0;
};

/// The dispatcher. `word` holds at least `length` bytes (the text may go on after them);
/// `out` receives at most `outCapacity` bytes with the zero. By mode:
///   2, 12, 22, 32, 42: ReadWord; the bytes of `word` consumed, or -1.
///   3: PromoteReading(word, length, choice): 1 or -1.
///   6: the outputs cleared, then ReadCharacter: its half-width form in `out`, its class
///      in `kind`; its result.
///   7: the first entry of the word in a user dictionary, else the basic one, whole in
///      `out`: 1, or -1.
/// Other modes, a null word or output, a length of 0, past a NUL of the text, or ending
/// inside a double-byte character: -1, nothing written.
int WordLookup(int mode, const char* word, int length, char* out, int outCapacity, int* readingCount, int choice, int* pos,
               int* kind) noexcept;

/// Rule 1 for the `length` bytes of `key` (the text may go on after them) in the user
/// dictionaries (selector 1) or the basic one (0): the chosen reading's text in `out`;
/// the bytes consumed, or -1 when the key is not there or the reading does not fit.
int DictionaryReading(std::string_view text, size_t length, int choice, int selector, std::string& out, WordReadingInfo& info,
                      size_t outCapacity);

/// One reading of a word with what it is besides its text.
struct WordReadingChoice {
    std::string reading;  ///< may be empty (the kuru verb's stem 来)
    WordReadingInfo info;
    bool fits = true;     ///< false: the reading would not fit the capacity asked for
};

/// Every reading of the whole of `word` (exactly its bytes) in the first dictionary that
/// holds it, user dictionaries first, in their order: what ReadWord(kLookupRead, word,
/// choice) gives for choice 0, 1, ... when a dictionary holds the whole word, asked of the
/// store once. A reading that would not fit `outCapacity` is left empty and marked; no
/// dictionary holding the word gives none.
std::vector<WordReadingChoice> WholeWordReadings(std::string_view word, size_t outCapacity);
/// The readings of an entry of `word` as WholeWordReadings gives them, without asking the store.
std::vector<WordReadingChoice> EntryReadings(std::string_view word, std::string_view entry, size_t outCapacity);

/// Reads the word at the start of `text` (rules 2-4) with the marker of `mode` (2 none, 12
/// "!", 22 "@", 32 "#", 42 "$"): the bytes consumed, or -1. `entry`, when given, receives
/// the whole entry (every reading) of a word read from a dictionary by rules 1 and 2, and
/// is emptied otherwise.
int ReadWord(int mode, std::string_view text, int choice, std::string& out, WordReadingInfo& info, size_t outCapacity,
             std::string* entry = nullptr);

/// Spells a word of Latin letters (ASCII or full-width): the letters' names, only the last
/// keeping its "^", stopping before `outCapacity` (and kSpellBytesMax) bytes with the zero.
/// The bytes of the letters spelled, or -1 when a character is no Latin letter.
int SpellWord(std::string_view letters, std::string& out, WordReadingInfo& info, size_t outCapacity);

}  // namespace kelm::speech
