// What the user dictionary editor's word page makes of its fields, apart from any window:
// the word code of its part-of-speech boxes and radios, the stored line it becomes and back,
// the headword's class marker, the reading typed as romaji or kana, and the checks a word
// must pass before it is learned or deleted.
//
// Rules:
// (1) The word code is two numbers: class bits (one or more of 1 verb, 2 other, 4
//     adjectival noun, 8 adjective, 16 suru-noun, 32 noun, or exactly one of 0x80 suffix,
//     0x100 prefix, 0x200 counter before the number (+2 read flat, +1 read after), 0x400
//     counter after the number, 0x8000 unknown word) and an extra value (a verb's
//     conjugation 1-12, 1 for a proper noun, a join class 0-3, a counter row 0-21).
// (2) The stored line: the plain classes are part-of-speech byte 0x40 | bits with the extra
//     value as kind character; the marked classes are headword markers ("!" prefix, "@"
//     suffix, "#" counter before, "$" counter after) with the kind character their join
//     class or counter row, and a code of 0 except a counter before the number, whose code
//     keeps its two read flags; an unknown word is code 0, kind 0, without a marker. One
//     table (kMarkers) is used both ways, so every code read back is the code written.
// (3) One marker set, "!", "@", "#", "$": the same characters are headword markers when the
//     page prepares a headword and are refused at the start of a plain-class headword.
// (4) A headword is stored as the dictionary's key: its marker, then the rest through the
//     key normaliser (full-width, upper case), as a sentence's text is looked up.
// Texts are CP932.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelm::speech {

inline constexpr int kWordVerb = 0x01;
inline constexpr int kWordOther = 0x02;
inline constexpr int kWordAdjectivalNoun = 0x04;
inline constexpr int kWordAdjective = 0x08;
inline constexpr int kWordSuruNoun = 0x10;
inline constexpr int kWordNoun = 0x20;
inline constexpr int kWordPlainMask = 0x3F;
inline constexpr int kWordSuffix = 0x80;
inline constexpr int kWordPrefix = 0x100;
inline constexpr int kWordCounterBefore = 0x200;
inline constexpr int kWordCounterBeforeFlat = 0x02;   // 棒読み
inline constexpr int kWordCounterBeforeAfter = 0x01;  // 後読み
inline constexpr int kWordCounterAfter = 0x400;
inline constexpr int kWordUnknown = 0x8000;
inline constexpr int kWordMarkedMask = kWordSuffix | kWordPrefix | kWordCounterBefore | kWordCounterAfter | kWordUnknown;

/// Limits of the page's fields: the stored headword (with its marker) and the reading.
inline constexpr size_t kEditorHeadwordBytesMax = 32;
inline constexpr size_t kEditorReadingBytesMax = 255;
/// Conjugations 1-12, join classes 0-3, counter rows 0-21 the page offers.
inline constexpr int kEditorConjugationMax = 12;
inline constexpr int kEditorJoinClassMax = 3;
inline constexpr int kEditorCounterRowMax = 21;

struct WordCode {
    int bits = 0;
    int extra = 0;
    bool operator==(const WordCode&) const = default;
};

/// The marker of a word code's class ("!", "@", "#", "$"), 0 for the plain classes and the
/// unknown word.
char MarkerOfWordCode(int bits) noexcept;
/// True for the first byte of a marked headword (rule 3).
bool IsHeadwordMarker(char c) noexcept;

/// The stored key of a typed headword under `marker` (0: none): a marker standing at its
/// start is dropped, `marker` put in front and the rest normalised (rule 4).
std::string KeyOfHeadword(std::string_view typed, char marker);

/// One reading of a learned word: its part-of-speech byte, kind character and the reading.
struct StoredReading {
    std::string key;    ///< the headword as stored
    std::string entry;  ///< one reading: part-of-speech byte, kind character, text
};
/// The stored form of a word (rule 2); null for a code the page cannot make (no class, a
/// verb without its conjugation, an extra value out of its range).
std::optional<StoredReading> StoreWord(std::string_view typedHeadword, std::string_view reading, WordCode code);
/// The word code of one stored reading of `key` (rule 2, backwards).
WordCode WordCodeOf(std::string_view key, unsigned char posByte, char kindChar);

/// `entry` without its first reading equal to `reading` (part-of-speech byte, kind
/// character and text; one reading as StoreWord makes it), with that reading's "|" (the last
/// reading's: the one before it). Null when no reading matches; "" when it was the only one.
std::optional<std::string> RemoveReading(std::string_view entry, std::string_view reading);

/// The reading field as the page stores it: Latin runs read as romaji, every other
/// character in its half-width form; blanks alone give "". Null when a character has no
/// form a reading may hold (only half-width katakana, "^", "#" and spaces), romaji that
/// does not read, or a result of more than kEditorReadingBytesMax bytes.
std::optional<std::string> NormalizeReadingInput(std::string_view typed);

/// The checks before learn and delete, in order; the first failing one is reported.
enum class WordFault {
    None,
    HeadwordTooLong,    ///< "漢字が長すぎます。全角１６文字までです。"
    HeadwordSpace,      ///< "半角スペースがあってはいけません。"
    ReadingError,       ///< "読みカナに誤りがあります。"
    NoPartOfSpeech,     ///< "品詞を設定して下さい"
    NoConjugation,      ///< "活用を設定して下さい"
    MarkerOnPlainWord,  ///< "漢字を正しく設定してください。"
};
/// Checks a word: `headword` as typed, `reading` as NormalizeReadingInput gave it (null: it
/// failed) and the code of the boxes. The headword's length is that of its stored key.
WordFault CheckWord(std::string_view headword, const std::optional<std::string>& reading, WordCode code);

/// The message shown and the half-width text spoken for a fault (UTF-8, for the caller to
/// turn into CP932); empty for None.
struct FaultTexts {
    const char* shown;
    const char* spoken;
};
FaultTexts TextsOfFault(WordFault fault) noexcept;

}  // namespace kelm::speech
