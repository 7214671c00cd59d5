// Dates and times in picture formats, in English and Japanese (words in CP932), with the
// buffer rules of the Win32 calls.
#include "platform/DateTimeFormat.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "platform/WinError.h"
#include "platform/testing/TestSupport.h"

namespace {

// The expected texts follow from these two languages: 0x0409 is US English, with the month first
// in its short date, and 0x0411 is Japanese. Most checks pass through Formatted, which turns the
// CP932 result into UTF-8 to match the literals of this source.
constexpr LCID kEnglish = MAKELCID(0x0409, SORT_DEFAULT);
constexpr LCID kJapanese = MAKELCID(0x0411, SORT_DEFAULT);

// Builds the input from its parts without checking them, so the tests can also make impossible
// dates and times with it.
SYSTEMTIME At(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0, WORD second = 0)
{
    SYSTEMTIME time{};
    time.wYear = year;
    time.wMonth = month;
    time.wDay = day;
    time.wHour = hour;
    time.wMinute = minute;
    time.wSecond = second;
    time.wDayOfWeek = 6;  // deliberately wrong: the name comes from the date itself
    return time;
}

enum class Kind { Date, Time };

std::string Formatted(Kind kind, LCID locale, const SYSTEMTIME& time, const char* format)
{
    char buffer[128] = {};
    // Flags stay 0, since a picture, or null for the locale's own format, is given in the next
    // argument.
    const int written = kind == Kind::Date ? GetDateFormatA(locale, 0, &time, format, buffer, sizeof buffer)
                                           : GetTimeFormatA(locale, 0, &time, format, buffer, sizeof buffer);
    EXPECT_GT(written, 0) << GetLastError();
    // The returned count includes the closing NUL, hence the 1 added to the length.
    EXPECT_EQ(static_cast<size_t>(written), std::string(buffer).size() + 1);
    return kelm::platform::Cp932ToUtf8(buffer);
}

std::string Date(LCID locale, const SYSTEMTIME& time, const char* format)
{
    return Formatted(Kind::Date, locale, time, format);
}

TEST(DateTimeFormatTest, PicturesInEnglishAndJapanese)
{
    struct Case {
        Kind kind;
        LCID locale;
        SYSTEMTIME at;
        const char* format;
        const char* want;
    };
    constexpr Kind D = Kind::Date, T = Kind::Time;
    // Rows worth noting: a single "y" drops the leading zero, so 2000 gives "0"; a doubled quote
    // inside quotes gives one quote. Japanese "MMMM" carries 月 while "MMM" is the bare number. On
    // the 12-hour clock, hours 0 and 12 both show as 12. A single "t" takes the first character of
    // the marker, which for 午 is two bytes in CP932.
    const Case cases[] = {
        {D, kEnglish, At(2021, 3, 5), "MMMM d,yyyy", "March 5,2021"},
        {D, kEnglish, At(1999, 12, 31), "MMMM d,yyyy", "December 31,1999"},
        {D, kEnglish, At(2024, 2, 29), "dddd, MMM dd yy", "Thursday, Feb 29 24"},
        {D, kEnglish, At(2000, 1, 2), "ddd d/M/y", "Sun 2/1/0"},
        {D, kEnglish, At(2009, 7, 4), "'Day' d 'o''clock' MM", "Day 4 o'clock 07"},
        {D, kEnglish, At(2009, 7, 4), nullptr, "7/4/2009"},
        {D, kJapanese, At(2021, 3, 5), "MMMM d,yyyy", "3月 5,2021"},
        {D, kJapanese, At(2021, 12, 25), "MMMM d,yyyy", "12月 25,2021"},
        {D, kJapanese, At(2021, 3, 7), "dddd ddd MMM", "日曜日 日 3"},
        {D, kJapanese, At(2021, 3, 13), "dddd", "土曜日"},
        {D, kJapanese, At(2009, 7, 4), nullptr, "2009/07/04"},
        {T, kEnglish, At(2021, 3, 5, 0, 7, 9), "h m tt", "12 7 AM"},
        {T, kEnglish, At(2021, 3, 5, 11, 59, 0), "h m tt", "11 59 AM"},
        {T, kEnglish, At(2021, 3, 5, 12, 0, 0), "h m tt", "12 0 PM"},
        {T, kEnglish, At(2021, 3, 5, 23, 5, 3), "hh:mm:ss t HH H", "11:05:03 P 23 23"},
        {T, kEnglish, At(2021, 3, 5, 9, 5, 3), nullptr, "9:05:03 AM"},
        {T, kJapanese, At(2021, 3, 5, 0, 7, 9), "h m tt", "12 7 午前"},
        {T, kJapanese, At(2021, 3, 5, 15, 30, 0), "h m tt", "3 30 午後"},
        {T, kJapanese, At(2021, 3, 5, 15, 30, 0), "t", "午"},
        {T, kJapanese, At(2021, 3, 5, 9, 5, 3), nullptr, "9:05:03"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(Formatted(c.kind, c.locale, c.at, c.format), c.want);
    }
}

TEST(DateTimeFormatTest, DayNamesFollowTheCalendarForEveryDayOfFourCenturies)
{
    // The file-time conversion is the judge of the weekday; one day in 97 keeps it quick.
    FILETIME day = kelm::platform::FileTimeFromUnix(-11'644'473'600LL + 86'400LL, 0);  // 1601-01-02
    // In 100 ns ticks. 97 leaves 6 when divided by 7, so each step moves the weekday back by one
    // and all seven names come up in turn. 1,600 steps of 97 days lead from 1601 into 2025.
    const uint64_t step = 97ULL * 86'400ULL * kelm::platform::kFileTimeTicksPerSecond;
    // Indexed by wDayOfWeek, where 0 is Sunday.
    static const char* const kNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    for (int i = 0; i < 1'600; ++i) {
        SYSTEMTIME fields{};
        ASSERT_TRUE(FileTimeToSystemTime(&day, &fields));
        const WORD weekday = fields.wDayOfWeek;
        // Cleared once the expected value is saved, so the formatter can't simply copy the weekday
        // and has to work it out from year, month and day.
        fields.wDayOfWeek = 0;
        ASSERT_EQ(Date(kEnglish, fields, "dddd"), kNames[weekday]) << fields.wYear << "-" << fields.wMonth << "-" << fields.wDay;
        day = kelm::platform::FileTimeFromTicks(kelm::platform::FileTimeTicks(day) + step);
    }
}

TEST(DateTimeFormatTest, BufferSizesAndBadValues)
{
    const SYSTEMTIME date = At(2021, 3, 5, 13, 4);
    // With no buffer and size 0 the call only reports the room needed: 12 characters of "March
    // 5,2021" and the NUL.
    EXPECT_EQ(GetDateFormatA(kEnglish, 0, &date, "MMMM d,yyyy", nullptr, 0), 13);
    // Filled beforehand, so the empty string expected after the failed call shows that the buffer
    // was cleared and not just left alone.
    char small[13] = "untouched!!";
    SetLastError(0);
    // One byte short: the text would fit but not its NUL. That counts as failure, and no cut text
    // is handed back.
    EXPECT_EQ(GetDateFormatA(kEnglish, 0, &date, "MMMM d,yyyy", small, 12), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(GetDateFormatA(kEnglish, 0, &date, "MMMM d,yyyy", small, 13), 13);
    EXPECT_STREQ(small, "March 5,2021");

    char buffer[64] = {};
    // In turn: 29 February outside a leap year, month 13, 31 April, a year before 1601, where file
    // times begin, and day 0. The leap day of 2024 is accepted in the pictures test.
    const SYSTEMTIME badDates[] = {At(2021, 2, 29), At(2021, 13, 1), At(2021, 4, 31), At(1600, 1, 1), At(2021, 1, 0)};
    for (const SYSTEMTIME& bad : badDates) {
        SCOPED_TRACE(bad.wMonth);
        // Reset on each round, or the code left by the previous bad date would satisfy the check.
        SetLastError(0);
        EXPECT_EQ(GetDateFormatA(kEnglish, 0, &bad, "d", buffer, sizeof buffer), 0);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // Hours run from 0 to 23, so 24 is refused and not taken as midnight of the next day.
    SYSTEMTIME badTime = At(2021, 3, 5, 24, 0);
    SetLastError(0);
    EXPECT_EQ(GetTimeFormatA(kEnglish, 0, &badTime, "h", buffer, sizeof buffer), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(DateTimeFormatTest, TheUsersLanguageStandsForTheDefaultLocale)
{
    const SYSTEMTIME date = At(2021, 3, 5);
    kelm::testing::ScopedEnvironment lcAll("LC_ALL", "ja_JP.UTF-8");
    EXPECT_EQ(Date(LOCALE_USER_DEFAULT, date, "MMMM"), "3月");
    // Locale 0 is treated like LOCALE_USER_DEFAULT.
    EXPECT_EQ(Date(0, date, "MMMM"), "3月");
    // Sets the same variable again while the first setting is still in scope. The month name must
    // change with it, so the language can't be remembered from the earlier calls.
    kelm::testing::ScopedEnvironment english("LC_ALL", "en_GB.UTF-8");
    EXPECT_EQ(Date(LOCALE_USER_DEFAULT, date, "MMMM"), "March");
}

}  // namespace
