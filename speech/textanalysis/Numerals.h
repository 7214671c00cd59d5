// Numbers and counters of the text analysis. The dictionaries hold no numbers: Arabic digits
// (ASCII or full-width, with thousands commas and a decimal point) and kanji numerals are
// read by rule into half-width katakana with accent marks, a following counter word taking
// the readings of its row of the counter table.
//
// Rules:
// (1) Accent marks: "^" marks the fall after the mora in front of it; a reading that begins
//     with "^" puts the fall on the last mora of what precedes it. Morae are "ｱ"-"ﾝ", "ｦ",
//     "ｰ" and "ｯ"; small kana and the voicing marks do not count.
// (2) The counter after a number is the longest "$" headword there (WordLookup mode 42, at
//     most 32 bytes, so that compound counters such as 回り win; a Latin word no dictionary
//     holds is spelled): its first reading, its row (the reading's kind character, 0-22) and
//     its part-of-speech code as its flags. Rows 14-22 (native counts) apply to one-digit
//     numbers and 10 only; other numbers (decimals too) take rows 14-16 as 2, 17, 19 and 20
//     as 1, 18 as 3, row 22 as 1 with the counter's second reading; row 21 stays.
// (3) Commas: "," or "，" between runs of exactly three digits (the first run 1-3) are
//     thousands marks; any other comma ends the number there.
// (4) The integer part is read in groups of four digits from the right, each its own accent
//     phrase (groups joined by ")("), with the group words 万 億 兆 京. A number of more than
//     20 digits, or one that starts with "0" and has more digits, or any number while the
//     digit-by-digit switch is on, is read digit by digit (each digit its own phrase, a
//     thousands comma as ","). A decimal part reads "ﾃﾝ" and then digit by digit.
// (4a) Without a counter, a number of more than one digit reads a last 2 or 5 short (12:
//     ｼﾞｭｰﾆ, 105: ﾋｬｸｺﾞ); alone they are long (ﾆ^ｰ, ｺﾞ^ｰ).
// (4c) "～" between two Arabic numbers reads "ｶﾗ" and is consumed with the first (3～5日).
// (4d) A kanji zero (〇 ○) reads ﾚｲ, a digit zero ｾﾞﾛ; "・" right after a lone kanji zero is
//     its decimal point (〇・五 ﾚｲﾃﾝｺﾞｰ). 対 after a number and before another is the counter
//     ﾀｲ of a score or ratio (二対一 ﾆﾀｲ ｲﾁ), the number before it short.
// (5) Results: the bytes consumed (digits and counter); -1 when the reading would pass its
//     capacity or a piece of it 128 bytes, -2 when the text holds no number at its start,
//     -3 when the counter's reading passes 128 bytes. The caller retries with a window
//     shorter by one character while the result is negative.
// (6) The digit-by-digit switch is process-wide, 0 at load; control words of the
//     dictionaries change it too, and it stays as they leave it for every later conversion
//     of every caller in the process.
// The readers ask the dictionary store (thread-safe); the switches are atomic.
#pragma once

#include <string>
#include <string_view>

namespace kelm::speech {

inline constexpr int kCounterRowCount = 23;
/// The room of every intermediate piece of a number's reading, its zero included.
inline constexpr size_t kNumberPieceBytes = 128;
/// Bytes of text the counter lookup looks at after the digits.
inline constexpr size_t kCounterLookupBytes = 32;
/// The most digits read in groups; longer numbers are read digit by digit.
inline constexpr size_t kGroupedDigitsMax = 20;

/// Rows of the counter table the rules name.
enum CounterRow : int {
    kRowPlain = 0,
    kRowTens = 1,
    kRowThousands = 5,
    kRowHundreds = 7,
    kRowNativeFirst = 14,
    kRowDaysOfMonth = 22,
};

/// Number kinds: the first digit is "1"-"9" or "0".
enum NumberKind : int {
    kNumberPlain = 1,
    kNumberLeadingZero = 2,
};

/// Results of the number readers besides the bytes consumed.
inline constexpr int kNumberTooLong = -1;
inline constexpr int kNumberMalformed = -2;
inline constexpr int kNumberCounterTooLong = -3;

/// Reading `value` (0-10) of counter row `row` (0-22); empty for any other value or row.
std::string PickCounterReading(int value, int row);

/// Sets `out` to `stem` without its "^" followed by `suffix`; a "^" leading the suffix goes
/// after the stem's last character, or before it when that is "ｰ", "ﾝ" or "ｯ". Returns 0, or
/// -1 (out unchanged) when the result and its zero would pass `capacity` bytes.
int JoinReading(std::string& out, size_t capacity, std::string_view stem, std::string_view suffix);

/// The morae of a reading (rule 1).
int CountMorae(std::string_view reading) noexcept;

struct AccentShape {
    int morae = 0;
    /// 0 flat (no "^"), 1 fall after the first mora, 3 after the last, 2 otherwise.
    int accentClass = 0;
};
/// The morae and the accent class of a reading, by its first "^".
AccentShape AccentClass(std::string_view reading) noexcept;

/// The reading with every "^" removed and one put in front (kept when it already begins so).
std::string MoveAccentToHead(std::string_view reading);

/// What ReadGroup reads besides the digits.
struct GroupContext {
    std::string_view groupWord;  ///< the reading of 万 億 兆 京, empty for the lowest group
    int higherRow = kRowPlain;   ///< the digit row before the group word (1 for 万 億, 5 for 兆 京)
    std::string_view counter;    ///< the counter's reading (lowest group only)
    int counterRow = kRowPlain;
    int counterFlags = 0;  ///< bit 0: the accent never moves to the counter; bit 1: rule of step 5
    bool lowest = false;   ///< the lowest group, which takes the counter
    bool shortOnes = false;  ///< rule 4a: a last 2 or 5 read short (row 1), as after a counter
};

/// Reads one group of one to four ASCII digits (not all zeros) into `out`: 0, or -1 when a
/// piece would pass 128 bytes or the result `capacity`.
int ReadGroup(std::string& out, size_t capacity, std::string_view digits, const GroupContext& context);

/// Reads the Arabic number (ASCII or full-width digits) at the start of `text`, at most
/// `window` bytes, with its counter, into `out` (at most `capacity` bytes with the zero).
/// `counterLength` (if given) gets the counter's bytes. Rule 5 gives the result.
int ReadNumber(const char* text, int window, std::string& out, size_t capacity, int* counterLength = nullptr);

/// The same for a kanji numeral (一 to 九, ○ 〇, 十 百 千, 万 億 兆 京): written with place
/// words (三千五百) or digit by digit (二〇二六).
int ReadKanjiNumber(const char* text, int window, std::string& out, size_t capacity, int* counterLength = nullptr);

/// Whether `text` is wholly a day of the month past the tenth, 11 to 31 and 日 (三十日, 15日);
/// the first ten are words of their own (七日 ﾅﾉｶ) whose accent the dictionary holds.
bool DayOfMonthWord(std::string_view text) noexcept;

/// The digit-by-digit switch (rule 6).
bool DigitByDigitReading() noexcept;
void SetDigitByDigitReading(bool on) noexcept;

/// Bytes of the digit (ASCII or full-width) at the start of `text` (0 when none); its
/// value goes to `value`. Inline: asked at nearly every segment.
inline int DigitAt(std::string_view text, int* value) noexcept
{
    if (text.empty()) return 0;
    const auto first = static_cast<unsigned char>(text[0]);
    if (first >= '0' && first <= '9') {
        if (value) *value = first - '0';
        return 1;
    }
    if (first == 0x82 && text.size() >= 2) {  // full-width ０ to ９: 0x824F to 0x8258
        const auto second = static_cast<unsigned char>(text[1]);
        if (second >= 0x4F && second <= 0x58) {
            if (value) *value = second - 0x4F;
            return 2;
        }
    }
    return 0;
}
enum class KanjiNumeral { None, Digit, Zero, Place, GroupWord };
/// What the character at the start of `text` is among the kanji numerals: 一 to 九, ○ 〇,
/// 十 百 千, 万 億 兆 京.
KanjiNumeral KanjiNumeralAt(std::string_view text) noexcept;

}  // namespace kelm::speech
