// The entry text of a dictionary line: one or more readings separated by "|", each a
// part-of-speech byte, a kind character and the reading in half-width katakana with the
// accent mark "^" (the fall comes after the mora in front of it) and the devoicing mark "#"
// (after a devoiced mora). Every writer and reader of dictionary entries uses these rules.
//
// Rules:
// (1) The part-of-speech byte is 0x40 | code, the code in its low six bits: 1 verb, 2 other
//     (particles, auxiliaries, adverbs...), 4 adjectival noun, 8 adjective, 16 suru-noun,
//     32 noun, and combinations; 0 for the marked headwords of (4). So the byte is ASCII
//     from "@" on, never a space or a line feed; code 60 is refused, its byte being "|".
// (2) The kind character is a hexadecimal digit "0"-"9", "A"-"F" (0-15): for a noun 0
//     common, 1 proper, 8 numeral; for a verb its class 1-12 (VerbClass); for a control word
//     (noun code) 2-7. Verbs and adjectives are stored as stems (書 with ｶ^, class 1), the
//     endings being the inflection rules' business.
// (3) A counter's kind is its row of the counter reading table, 0-22: rows 16-22, beyond one
//     hexadecimal digit, are written "G"-"M" and only the counter readers accept them.
// (4) Headword markers: "$" + counter read after a number, "#" + counter read before it,
//     "!" + prefix. Their code holds flags of the marked class (0 when none).
// (5) A reading holds single-byte characters only (half-width katakana, marks, spaces).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/WinTypes.h"

namespace kelm::speech {

/// Part-of-speech codes (rule 1); a reading may combine them.
enum PartOfSpeechCode : BYTE {
    kPosVerb = 1,
    kPosOther = 2,
    kPosAdjectivalNoun = 4,
    kPosAdjective = 8,
    kPosSuruNoun = 16,
    kPosNoun = 32,
};

inline constexpr BYTE kPosByteBit = 0x40;
inline constexpr BYTE kPosCodeMask = 0x3F;
inline constexpr char kReadingSeparator = '|';
inline constexpr char kAccentMark = '^';
inline constexpr char kDevoicedMark = '#';

/// Kinds of nouns and control words (rule 2).
enum WordKind : int {
    kKindCommonNoun = 0,
    kKindProperNoun = 1,
    kKindNumeral = 8,
};

/// Conjugation classes of verb stems (rule 2).
enum VerbClass : int {
    kVerbGodanKu = 1,
    kVerbGodanGu = 2,
    kVerbGodanSu = 3,
    kVerbGodanTsu = 4,
    kVerbGodanNu = 5,
    kVerbGodanBu = 6,
    kVerbGodanMu = 7,
    kVerbGodanRu = 8,
    kVerbGodanU = 9,
    kVerbIchidan = 10,
    kVerbSuru = 11,
    kVerbKuru = 12,
};

inline constexpr int kKindMax = 15;
inline constexpr int kCounterRowMax = 22;

/// Headword markers (rule 4).
inline constexpr char kCounterAfterMarker = '$';
inline constexpr char kCounterBeforeMarker = '#';
inline constexpr char kPrefixMarker = '!';

constexpr BYTE MakePosByte(BYTE code) noexcept { return static_cast<BYTE>(kPosByteBit | (code & kPosCodeMask)); }
/// The code of a part-of-speech byte: its low six bits. Every reader decodes it so, also a
/// byte that breaks rule 1 with bit 7 set.
constexpr BYTE PosCodeOf(BYTE posByte) noexcept { return static_cast<BYTE>(posByte & kPosCodeMask); }

/// The kind character of 0-15 ("0"-"9", "A"-"F"), or of a counter row 0-22 ("G"-"M" above
/// 15) when `counterRow`; 0 for a value out of range.
char KindCharacter(int value, bool counterRow = false) noexcept;
/// The value of a kind character: 0-15, -1 for any other character.
int KindValue(char kindChar) noexcept;
/// The counter row of a kind character: 0-22, -1 for any other character.
int CounterRowValue(char kindChar) noexcept;

/// True for a headword marked as a counter ("$" or "#"), whose readings carry rows.
bool IsCounterHeadword(std::string_view headword) noexcept;

/// One reading of an entry; `text` points into the entry it was split from.
struct DictReading {
    BYTE posByte = 0;
    char kindChar = 0;
    std::string_view text;
};

/// The kind of a reading of `headword`: its counter row for a counter headword, else its
/// kind value; a character that is neither gives its low four bits. Every reader of
/// readings decodes the kind so (and the part of speech with PosCodeOf).
int ReadingKindOf(const DictReading& reading, std::string_view headword) noexcept;

/// The readings of an entry, in order (the first is the preferred one). A reading shorter
/// than its two leading bytes comes back with what it has (posByte or kindChar 0).
std::vector<DictReading> SplitEntry(std::string_view entry);
/// The number of readings of an entry (SplitEntry's size, at least 1).
int ReadingCount(std::string_view entry) noexcept;
/// Reading `index` (0-based, below ReadingCount) of an entry, as SplitEntry gives it.
DictReading ReadingAt(std::string_view entry, int index) noexcept;
/// The reading of `entry` that starts at byte `at`, with `at` moved to the start of the
/// next one: from 0, as many calls as ReadingCount walk SplitEntry's readings in order.
DictReading NextReading(std::string_view entry, size_t& at) noexcept;
/// One reading: part-of-speech byte of `code`, kind character of `kind`, then `text`.
std::string FormatReading(BYTE code, int kind, std::string_view text, bool counterRow = false);

/// Why a reading breaks the rules (empty when it keeps them). Counter rows "G"-"M" are
/// accepted only when `counterRow`.
std::string ReadingFault(const DictReading& reading, bool counterRow);
/// The first fault of any reading of an entry, named with its position ("reading 2: ...");
/// empty when the entry keeps the rules.
std::string EntryFault(std::string_view headword, std::string_view entry);

}  // namespace kelm::speech
