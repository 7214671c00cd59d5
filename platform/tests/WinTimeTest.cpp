/*
 * Checks the conversions between FILETIME, SYSTEMTIME and local time, with the C library's timegm,
 * gmtime_r and localtime_r as judge. Most instants start as Unix seconds, become 100 ns ticks
 * since 1601, go through the Win32-style calls and are compared by field or by tick. Tests that
 * depend on a zone set it first through ScopedTimeZone, so the machine's own setting does not
 * matter. Beside round trips, the tests cover refused input, hours that a clock change repeats or
 * skips, and the current time.
 */
#include "platform/WinTime.h"

#include <cstdint>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "platform/WinError.h"
#include "platform/testing/TestSupport.h"

namespace {

constexpr int64_t kTicksPerSecond = 10'000'000;
// From 1601-01-01 to 1970-01-01 there are 134,774 days of 86,400 seconds.
constexpr int64_t kEpochDifferenceSeconds = 11'644'473'600;

// Signed values let the tests add negative zone offsets and subtract instants without unsigned
// wrap-around.
int64_t Ticks(const FILETIME& time) { return static_cast<int64_t>(kelm::platform::FileTimeTicks(time)); }
FILETIME FromTicks(int64_t ticks) { return kelm::platform::FileTimeFromTicks(static_cast<uint64_t>(ticks)); }

// Unix second 0 becomes 116,444,736,000,000,000 ticks, and second -11,644,473,600 becomes 0, the
// earliest instant used here.
int64_t TicksOfUnix(int64_t unixSeconds) { return (unixSeconds + kEpochDifferenceSeconds) * kTicksPerSecond; }

using kelm::testing::ScopedTimeZone;

// The C structure counts years from 1900 and months from 0, hence the two corrections. It has no
// milliseconds, so the caller passes them separately.
void ExpectFieldsEqual(const SYSTEMTIME& time, const struct tm& expected, int ms)
{
    EXPECT_EQ(time.wYear, expected.tm_year + 1900);
    EXPECT_EQ(time.wMonth, expected.tm_mon + 1);
    EXPECT_EQ(time.wDay, expected.tm_mday);
    EXPECT_EQ(time.wDayOfWeek, expected.tm_wday);
    EXPECT_EQ(time.wHour, expected.tm_hour);
    EXPECT_EQ(time.wMinute, expected.tm_min);
    EXPECT_EQ(time.wSecond, expected.tm_sec);
    EXPECT_EQ(time.wMilliseconds, ms);
}

TEST(WinTimeTest, UtcConversionsAgreeWithTimegm)
{
    struct Case {
        const char* label;
        SYSTEMTIME time;
    };
    // The third field, the day of the week, is 0 in each row even where that is wrong: 1970-01-01
    // was a Thursday. The conversion must ignore it on input and fill it in correctly on the way
    // back.
    const Case cases[] = {
        {"first file time", {1601, 1, 0, 1, 0, 0, 0, 0}},
        {"before the Unix epoch", {1969, 12, 0, 31, 23, 59, 59, 999}},
        {"Unix epoch", {1970, 1, 0, 1, 0, 0, 0, 0}},
        {"leap day 2000", {2000, 2, 0, 29, 12, 30, 15, 500}},
        {"32-bit time_t overflow", {2038, 1, 0, 19, 3, 14, 8, 1}},
        {"not a leap year 2100", {2100, 3, 0, 1, 0, 0, 0, 0}},
        {"last valid year", {30827, 12, 0, 31, 23, 59, 59, 999}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FILETIME fileTime;
        ASSERT_TRUE(SystemTimeToFileTime(&c.time, &fileTime));
        struct tm fields = {};
        fields.tm_year = c.time.wYear - 1900;
        fields.tm_mon = c.time.wMonth - 1;
        fields.tm_mday = c.time.wDay;
        fields.tm_hour = c.time.wHour;
        fields.tm_min = c.time.wMinute;
        fields.tm_sec = c.time.wSecond;
        const int64_t unixSeconds = timegm(&fields);  // also fills tm_wday
        // One millisecond is 10,000 ticks. The 1969 row gives Unix second -1 plus 999 ms, which is
        // 10,000 ticks before the epoch.
        EXPECT_EQ(Ticks(fileTime), TicksOfUnix(unixSeconds) + c.time.wMilliseconds * 10'000LL);

        SYSTEMTIME back = {};
        ASSERT_TRUE(FileTimeToSystemTime(&fileTime, &back));
        ExpectFieldsEqual(back, fields, c.time.wMilliseconds);
    }

    // A sweep over four centuries in uneven steps, judged by gmtime_r.
    for (int64_t unixSeconds = -11'644'473'600; unixSeconds < 7'000'000'000; unixSeconds += 86'400 * 37 + 3'601 * 5 + 7) {
        // SYSTEMTIME stops at milliseconds, so the last 4567 of these ticks are lost on the way
        // back, as the final check expects. Each step is 37 days, 5 hours and 12 seconds, which
        // shifts the date, weekday and time of day together.
        const int64_t ticks = TicksOfUnix(unixSeconds) + 1234567;  // 123 ms and some 100 ns
        const FILETIME fileTime = FromTicks(ticks);
        SYSTEMTIME time = {};
        ASSERT_TRUE(FileTimeToSystemTime(&fileTime, &time));
        const time_t instant = static_cast<time_t>(unixSeconds);
        struct tm expected = {};
        ASSERT_TRUE(gmtime_r(&instant, &expected));
        SCOPED_TRACE(unixSeconds);
        ExpectFieldsEqual(time, expected, 123);
        FILETIME again;
        ASSERT_TRUE(SystemTimeToFileTime(&time, &again));
        ASSERT_EQ(Ticks(again), ticks - 4567);  // whole milliseconds survive
    }
}

TEST(WinTimeTest, InvalidFieldsAreRefused)
{
    struct Case {
        const char* label;
        SYSTEMTIME time;
    };
    const Case cases[] = {
        {"month 0", {2024, 0, 0, 1, 0, 0, 0, 0}},     {"month 13", {2024, 13, 0, 1, 0, 0, 0, 0}},
        {"day 0", {2024, 1, 0, 0, 0, 0, 0, 0}},       {"day 32", {2024, 1, 0, 32, 0, 0, 0, 0}},
        {"April 31", {2024, 4, 0, 31, 0, 0, 0, 0}},   {"February 30", {2024, 2, 0, 30, 0, 0, 0, 0}},
        {"February 29 2023", {2023, 2, 0, 29, 0, 0, 0, 0}},
        {"February 29 1900", {1900, 2, 0, 29, 0, 0, 0, 0}},
        {"hour 24", {2024, 1, 0, 1, 24, 0, 0, 0}},    {"minute 60", {2024, 1, 0, 1, 0, 60, 0, 0}},
        {"second 60", {2024, 1, 0, 1, 0, 0, 60, 0}},  {"1000 ms", {2024, 1, 0, 1, 0, 0, 0, 1000}},
        {"year 1600", {1600, 12, 0, 31, 0, 0, 0, 0}}, {"year 30828", {30828, 1, 0, 1, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A recognisable filling, so that a refused conversion which still wrote its output would
        // be noticed.
        FILETIME fileTime = {0x12345678, 0x9ABC};
        SetLastError(0);
        EXPECT_FALSE(SystemTimeToFileTime(&c.time, &fileTime));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(fileTime.dwLowDateTime, 0x12345678u);  // untouched
    }
    // The valid counterpart to the refused leap days: 2024 is divisible by 4, 2023 is not, and
    // 1900 is divisible by 100 but not by 400.
    const SYSTEMTIME leapDay = {2024, 2, 0, 29, 0, 0, 0, 0};
    FILETIME fileTime;
    EXPECT_TRUE(SystemTimeToFileTime(&leapDay, &fileTime));
    EXPECT_FALSE(SystemTimeToFileTime(nullptr, &fileTime));

    // Stands for 2^63 ticks, the first value that no longer fits a signed 64-bit number. All three
    // conversions have to refuse it.
    const FILETIME tooLarge = {0, 0x80000000u};
    SYSTEMTIME time;
    SetLastError(0);
    EXPECT_FALSE(FileTimeToSystemTime(&tooLarge, &time));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    FILETIME local;
    EXPECT_FALSE(FileTimeToLocalFileTime(&tooLarge, &local));
    EXPECT_FALSE(LocalFileTimeToFileTime(&tooLarge, &local));
}

// The offset in force at each instant, as glibc's localtime_r has it.
int64_t GlibcOffset(int64_t unixSeconds)
{
    const time_t instant = static_cast<time_t>(unixSeconds);
    struct tm fields = {};
    localtime_r(&instant, &fields);
    // Seconds east of UTC, such as 32,400 for Tokyo or -18,000 for New York in winter. The value
    // follows the zone in force, so a ScopedTimeZone must be alive in the caller.
    return fields.tm_gmtoff;
}

TEST(WinTimeTest, LocalTimeFollowsTheZoneAtEachInstant)
{
    struct Zone {
        const char* name;
        int64_t aroundUnix[4];  // instants near offset changes, or plain ones
    };
    const Zone zones[] = {
        // Tokyo had summer time from 1948 to 1951 only: in 1949 from 04-02 15:00 UTC to
        // 09-10 15:00 UTC.
        {"Asia/Tokyo", {-654'771'600, -640'861'200, 1'700'000'000, -2'000'000'000}},
        // New York 2024: summer time from 03-10 07:00 UTC to 11-03 06:00 UTC.
        {"America/New_York", {1'710'054'000, 1'730'613'600, 0, -2'000'000'000}},
    };
    for (const Zone& zone : zones) {
        SCOPED_TRACE(zone.name);
        ScopedTimeZone scoped(zone.name);
        for (int64_t around : zone.aroundUnix) {
            // Steps of 901 seconds give 24 instants around each point, and the odd second keeps
            // the seconds field changing.
            for (int64_t unixSeconds = around - 3 * 3600; unixSeconds <= around + 3 * 3600; unixSeconds += 15 * 60 + 1) {
                SCOPED_TRACE(unixSeconds);
                // The 42 extra ticks are too small for SYSTEMTIME, whose milliseconds stay 0, but
                // the conversions between UTC and local ticks must carry them through unchanged.
                const int64_t ticks = TicksOfUnix(unixSeconds) + 42;
                const FILETIME utc = FromTicks(ticks);
                FILETIME local;
                ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
                const int64_t offset = GlibcOffset(unixSeconds);
                EXPECT_EQ(Ticks(local), ticks + offset * kTicksPerSecond);

                SYSTEMTIME fields;
                ASSERT_TRUE(FileTimeToSystemTime(&local, &fields));
                const time_t instant = static_cast<time_t>(unixSeconds);
                struct tm expected = {};
                localtime_r(&instant, &expected);
                ExpectFieldsEqual(fields, expected, 0);

                // Back to UTC: the same instant, or the earlier one when the reading
                // occurs twice (the hour repeated when clocks go back).
                int64_t expectedUnix = unixSeconds;
                const int64_t hourBefore = unixSeconds - 3600;
                // True when the instant one hour earlier shows the same local reading. On
                // 2024-11-03 in New York, 06:30 UTC reads 1:30 at -5 hours and 05:30 UTC reads
                // 1:30 at -4 hours, so 05:30 is expected for both.
                if (hourBefore + GlibcOffset(hourBefore) == unixSeconds + offset) expectedUnix = hourBefore;
                FILETIME back;
                ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
                EXPECT_EQ(Ticks(back), TicksOfUnix(expectedUnix) + 42);
            }
        }
    }
}

TEST(WinTimeTest, SkippedLocalTimeIsReadWithTheOffsetBeforeTheChange)
{
    ScopedTimeZone scoped("America/New_York");
    const SYSTEMTIME skipped = {2024, 3, 0, 10, 2, 30, 0, 0};  // clocks jump from 2:00 to 3:00
    FILETIME local;
    ASSERT_TRUE(SystemTimeToFileTime(&skipped, &local));
    FILETIME utc;
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &utc));
    SYSTEMTIME fields;
    ASSERT_TRUE(FileTimeToSystemTime(&utc, &fields));
    // With the winter offset of -5 hours, 2:30 becomes 7:30 UTC; the summer offset would have
    // given 6:30.
    EXPECT_EQ(fields.wHour, 7);  // 2:30 EST
    EXPECT_EQ(fields.wMinute, 30);
}

TEST(WinTimeTest, CurrentTimeMatchesTheClockAndTheZone)
{
    ScopedTimeZone scoped("Asia/Tokyo");
    FILETIME before;
    FILETIME after;
    SYSTEMTIME local;
    SYSTEMTIME utc;
    // The order of these four calls carries the checks below: both field readings must lie between
    // the outer two, and the local one must not be later than the UTC one.
    GetSystemTimeAsFileTime(&before);
    GetLocalTime(&local);
    GetSystemTime(&utc);
    GetSystemTimeAsFileTime(&after);
    // The field readings hold whole milliseconds and may fall just below the precise start, so the
    // lower bound is rounded down as well: 12.3456 ms becomes 12 ms.
    const int64_t wholeMs = Ticks(before) / 10'000 * 10'000;

    FILETIME localTicks;
    ASSERT_TRUE(SystemTimeToFileTime(&local, &localTicks));
    const int64_t localAsUtc = Ticks(localTicks) - 9 * 3600 * kTicksPerSecond;
    EXPECT_GE(localAsUtc, wholeMs);
    EXPECT_LE(localAsUtc, Ticks(after));

    FILETIME utcTicks;
    ASSERT_TRUE(SystemTimeToFileTime(&utc, &utcTicks));
    EXPECT_GE(Ticks(utcTicks), wholeMs);
    EXPECT_LE(Ticks(utcTicks), Ticks(after));
    EXPECT_GE(Ticks(utcTicks), localAsUtc);

    // time() reads the kernel's coarse clock, which may still show the previous second
    // for a few milliseconds after the precise clock has moved on.
    const int64_t now = static_cast<int64_t>(time(nullptr));
    // The coarse clock is read last, so only its lag can make it the smaller value, and one second
    // of allowance covers that.
    EXPECT_LE(Ticks(after) / kTicksPerSecond - kEpochDifferenceSeconds, now + 1);
}

}  // namespace
