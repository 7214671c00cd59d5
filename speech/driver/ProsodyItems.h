// The first step of speaking a clause: its full-width reading text read word by word into
// prosody items (morae, one accent item per word, pauses and the clause end), with the
// voice settings a clause is spoken with and the length of its pauses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kelm::driver {

/// One character of a clause: a full-width CP932 code, lead byte high ("ア" is 0x8341).
using ClauseChar = uint16_t;

/// Codes a clause reads before the rest is left for the next clause.
constexpr size_t kMaxClauseCodes = 128;

/// The voice settings a clause is spoken with (one set per engine, six 16-bit words).
struct ClauseSettings {
    int16_t female = 0;      ///< 1: the female voice
    int16_t voice = 3;       ///< voice number 1..5
    int16_t speed = 5;       ///< S 0..9
    int16_t intonation = 2;  ///< I 0..3
    int16_t volume = 7;      ///< V 0..9
    int16_t highTone = 0;    ///< T 0..1
    bool operator==(const ClauseSettings&) const = default;

    /// The settings of an engine opened with `dictionaryChoice` (2 opens the female voice).
    static ClauseSettings AtOpen(int dictionaryChoice) noexcept;
};

/// One prosody item: a code byte and a value byte (see the item namespace).
struct ProsodyItem {
    uint8_t code;
    uint8_t value;
    bool operator==(const ProsodyItem&) const = default;
};

namespace item {
// A mora: the consonant code 1..30 (kNoConsonant for none), then the vowel code.
constexpr uint8_t kNoConsonant = 255;
constexpr uint8_t kSilence = 0;
constexpr uint8_t kMoraicNasal = 31;
constexpr uint8_t kA = 32, kI = 33, kU = 34, kE = 35, kO = 36;
constexpr uint8_t kDevoicedI = 37, kDevoicedU = 38;
constexpr uint8_t kGeminate = 48;
constexpr uint8_t kLongVowel = 49;
constexpr uint8_t kFirstConsonant = 1, kLastConsonant = 30;
// An accent item: kAccent + 2 x kind (0 "'" or none, 1 "*", 2 '"') + 1 after "<"; value:
// the accent position in morae (0 = no fall).
constexpr uint8_t kAccent = 64, kLastAccent = 69;
// Pauses ("/" and "//") and clause ends; value: the length in units of 40 ms x F(S).
constexpr uint8_t kShortPause = 80;   ///< "P", "/", value 0 unless given
constexpr uint8_t kLongPause = 81;    ///< "Q", "//", value 10 unless given
constexpr uint8_t kDotEnd = 89;       ///< "Y", after ・ and ：, value 10
constexpr uint8_t kCommaEnd = 90;     ///< "Z", after 、 and ，, value 30
constexpr uint8_t kStopEnd = 91;      ///< "[", after 。 and ．, value 80
constexpr uint8_t kQuestionEnd = 95;  ///< "_", after ？, value 80
}  // namespace item

constexpr bool IsMora(ProsodyItem x) noexcept
{
    return x.code == item::kNoConsonant || (x.code >= item::kFirstConsonant && x.code <= item::kLastConsonant);
}
constexpr bool IsAccent(ProsodyItem x) noexcept { return x.code >= item::kAccent && x.code <= item::kLastAccent; }
constexpr bool IsPause(ProsodyItem x) noexcept { return x.code == item::kShortPause || x.code == item::kLongPause; }
constexpr bool IsClauseEnd(ProsodyItem x) noexcept
{
    return x.code == item::kDotEnd || x.code == item::kCommaEnd || x.code == item::kStopEnd ||
           x.code == item::kQuestionEnd;
}

/// What reading one clause gave.
struct ClauseItems {
    std::vector<ProsodyItem> items;
    size_t used = 0;  ///< codes read; a longer text continues at this code in the next clause
};

/// Reads one clause (at most kMaxClauseCodes codes of `clause`, never past its end) into
/// items. Words are separated by full-width blanks and "＿"; "＜" before a word marks its
/// accent item; kana and romaji are matched longest first (4 down to 1 characters); a
/// doubled consonant letter writes a geminate (or the moraic nasal before "N"); a geminate
/// first in a word, and a long vowel first in a word or after a geminate, are dropped. The
/// first "’" "＊" "”" after a mora places the word's accent; a word of at least one mora
/// gets one accent item. "／" and "／／" give pause items, a clause mark (、。，．・：？)
/// its clause-end item and ends the clause; "＠" and one or two digits directly before one
/// of them set its value, and are skipped inside a word. A character that starts no
/// syllable ends its word and is used up. A clause that stops without a mark (at the end
/// of the text or at kMaxClauseCodes) is closed as by "，".
ClauseItems KanaToItems(std::span<const ClauseChar> clause);

/// Two geminates in a row become one.
void ReduceDoubleGeminates(std::vector<ProsodyItem>& items);

/// The length in ms of a pause or clause end of `value` at speed `speed` (0..9; outside,
/// clamped): (value x 40 x F(S) + 32768) >> 16.
int PauseLengthMs(int value, int speed) noexcept;

/// A reading string (CP932, as the front step writes it) in full-width codes: ASCII
/// becomes its full-width symbol or letter, half-width katakana the full-width kana, a
/// voicing mark joining the kana before it where a voiced form exists. Bytes that read as
/// no character are skipped: 0x7F, and a lead byte at the end without its trail byte.
std::vector<ClauseChar> FullWidthCodes(std::string_view cp932);

}  // namespace kelm::driver
