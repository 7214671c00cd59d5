// Accent phrases of a reading sentence coded as rows of two-byte mora records, the check
// a phrase slot must pass, and the phoneme symbol of each code.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/WinTypes.h"
#include "speech/unitsynth/ReadingText.h"

namespace kelm::unitsynth {

/// One two-byte record of a row: a mora (consonant class or kNoConsonant, then the vowel
/// code) or a record of the kinds below.
struct MoraRecord {
    BYTE first;
    BYTE second;
    bool operator==(const MoraRecord&) const = default;
};

namespace mora {
constexpr BYTE kNoConsonant = 255;  ///< first byte of a mora without a consonant
// Second bytes.
constexpr BYTE kMoraicNasal = 31;
constexpr BYTE kA = 32;
constexpr BYTE kI = 33;
constexpr BYTE kU = 34;
constexpr BYTE kE = 35;
constexpr BYTE kO = 36;
constexpr BYTE kDevoicedI = 37;
constexpr BYTE kDevoicedU = 38;
constexpr BYTE kGeminate = 48;   ///< closure before a doubled consonant
constexpr BYTE kLongVowel = 49;
// First bytes of the other records.
constexpr BYTE kAccentCloser = 0x40;  ///< + 2 x accent kind + 1 with the phrase-start flag; second: position
constexpr BYTE kShortPause = 80;      ///< 80 or 81
constexpr BYTE kSentenceEnd = 89;     ///< 89, 90, 91: ends; second byte the pause in tens of ms
constexpr BYTE kSlotEnd = 95;
/// Consonant classes that name symbols later stages test for.
constexpr BYTE kFirstClass = 1;
constexpr BYTE kLastClass = 30;
}  // namespace mora

/// Records a sentence's row takes before its phrases stop taking morae.
constexpr size_t kMaxSentenceCodes = 128;

/// The syllable at the start of a text as the coder reads it.
struct SyllableMatch {
    MoraRecord record{};  ///< the entry's record
    size_t length = 0;    ///< characters the entry spans; 0: no syllable starts here
    bool doubled = false; ///< the text opens with a doubled consonant letter
};

/// Matches the start of `text` against the mora table: romaji in either case with the
/// rewrites (ＧＷＡ reads ＧＵＡ, ＫＷ before Ａ Ｅ Ｉ Ｏ reads ＫＵ, ＹＥ reads ＩＥ), the longest
/// entry of 4 down to 1 characters. A doubled consonant letter (any but Ｑ) is reported
/// with the entry that starts at it: its first letter closes before the syllable, or is
/// the moraic nasal when that entry is "Ｎ", and uses up one character.
SyllableMatch MatchSyllable(std::span<const JisChar> text);

/// What one call of CodeAccentPhrase did.
struct PhraseCoding {
    size_t records = 0;        ///< records appended to the row (morae and the closer)
    bool sentenceEnd = false;  ///< nothing was left: the sentence's mark or its end was reached
};

/// Codes the accent phrase at `position` of a sentence (or slot) into `row`, moving
/// `position` past it. Leading spaces (and "＿") are skipped, "＜" sets the phrase-start
/// flag; the phrase ends at "／" or "｜" (used up), before a sentence mark, at the end of
/// the text, at a character no syllable starts with (used up), or once the row holds
/// kMaxSentenceCodes records. The first of "’", "＊", "”" places the accent; "＠" and one
/// or two digits are taken before the phrase's end. A phrase of at least one mora gets its
/// closing accent record; a phrase without any writes nothing and returns 0 records.
/// Romaji letters are read in either case.
PhraseCoding CodeAccentPhrase(std::span<const JisChar> sentence, size_t& position, std::vector<MoraRecord>& row);

/// How coding a sentence's row ended.
enum class RowCoding {
    Coded,   ///< the whole sentence, closed by the record of its mark
    Cut,     ///< the row filled up: closed by the break (90, 30), `position` at the rest
    Empty,   ///< no accent phrase was left: nothing to speak
    Failed,  ///< an accent phrase coded nothing
};

/// The record that closes a sentence after its mark, with the pause a reader makes there:
/// (91, 40) after 。 ． ？ (the end, 400 ms), (90, 20) after 、 ， ： and any other
/// character, (89, 10) after ・ .
MoraRecord EndRecord(JisChar mark) noexcept;

/// Codes the accent phrases of a sentence from `position` into `row` (cleared first) and
/// closes the row with EndRecord of the sentence's mark. A row that reaches
/// kMaxSentenceCodes while phrases are left is closed by the break (90, 30) instead, and
/// `position` stays at the rest for the next row.
RowCoding CodeSentenceRow(std::span<const JisChar> sentence, size_t& position, std::vector<MoraRecord>& row);

/// The characters of a phrase slot's opening command (one of Ｆ Ｉ Ｌ Ｍ Ｓ Ｔ Ｖ and a digit,
/// up to the first full-width space) with the spaces after it; 0 when it opens with none.
size_t SlotCommandLength(std::span<const JisChar> slot) noexcept;

/// True when a phrase slot reads: after an opening command (one of Ｆ Ｉ Ｌ Ｍ Ｓ Ｔ Ｖ and a
/// digit, up to the first full-width space, and the spaces), it holds at least one accent
/// phrase and every accent phrase codes to at least one mora.
bool CheckReading(std::span<const JisChar> slot);

/// The romaji a reading string spells a mora record with ("TI" for (22, 33), "RYA",
/// "KU%" for a devoiced u after K, "Q" for the closure, "N" for the moraic nasal, "-" for
/// a long vowel); "?" for a record the table has no spelling of. For messages.
std::string MoraSpelling(MoraRecord mora);

/// One spelling of the mora table and the record it codes to.
struct MoraTableEntry {
    std::string utf8;  ///< romaji letters, katakana and marks, in UTF-8
    MoraRecord record;
};
/// Every spelling of the mora table, as it is written (romaji first, then katakana).
std::vector<MoraTableEntry> MoraTableEntries();

/// The phoneme symbol of a code byte: "6" for silence (0), "7".."=" for the vowels 32..38,
/// ">" for the moraic nasal, "?" for the geminate, "@".."]" for consonant classes 1..30;
/// 255 for any other byte.
BYTE PhonemeSymbol(BYTE code) noexcept;

}  // namespace kelm::unitsynth
