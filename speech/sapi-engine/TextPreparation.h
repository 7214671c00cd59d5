// What a sentence piece goes through before its conversion to a reading: slash dates and
// e-mail date lines rewritten as Japanese date words, spaces and line breaks tidied, and
// the result in CP932. Each step works on UTF-16 text, line by line where it says so.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "speech/sapi-engine/VoiceSetting.h"

namespace kelm::velsapi {

/// True when the texts are equal with ASCII letters compared without regard to case.
bool EqualsNoCase(std::u16string_view left, std::u16string_view right) noexcept;

/// True for a character read as narrow: below U+0100, a half-width katakana, or a
/// full-width Latin letter or digit.
bool IsNarrowCharacter(char16_t c) noexcept;

/// A date's year, month and day.
struct Date {
    uint32_t year;
    uint32_t month;
    uint32_t day;
    bool operator==(const Date&) const = default;
};

/// The date that the numbers a/b/c stand for: order 1 is year/month/day, 2 month/day/year;
/// otherwise a > 31 or a = 0 (with b < 13, c < 32) makes it year/month/day and a < 13 (with
/// b < 32, c > 31 or c = 0) month/day/year, the second winning where both hold. Nothing
/// when neither holds (12/11/10).
std::optional<Date> ResolveDate(uint32_t a, uint32_t b, uint32_t c, int32_t order) noexcept;

/// In each line, the first a/b/c (ASCII or full-width digits, "/" or "／") becomes
/// "a年b月c日" as ResolveDate reads it. A line stays as it is when its numbers resolve to
/// no date or do not fit 32 bits.
std::u16string RewriteSlashDates(std::u16string_view text, int32_t order);

/// Each line holding "+0900" (an e-mail date line) becomes the date words it names:
/// "2000年12月25日 月曜日 10時30分", each part only when known. Weekday and month names
/// (English, short or long), an h:mm time, an a/b/c date (as ResolveDate reads it) and bare
/// numbers (up to 31 the day, else the year, each once) are read; anything else is dropped.
/// A line that names no date part at all stays as it is.
std::u16string RewriteEmailDates(std::u16string_view text, int32_t order);

/// Drops runs of spaces (U+0020, U+3000) at the start and end of each line and before
/// wide characters; a run before a narrow character stays.
std::u16string TidySpaces(std::u16string_view text);

/// Drops carriage returns; a line feed becomes "、" when a narrow character follows it and
/// vanishes when a wide character, another line feed or the end does.
std::u16string TidyLineBreaks(std::u16string_view text);

/// UTF-16 to CP932 as the platform converts it: a character CP932 lacks becomes "?", and
/// the text holding it is traced.
std::string ToCp932(std::u16string_view text);

/// A text piece as its voice's setting asks: the date rewriting (e-mail lines, then slash
/// dates), space and line tidying, then CP932.
std::string PrepareTextPiece(std::u16string_view piece, const VoiceSetting& setting);

}  // namespace kelm::velsapi
