#include "platform/WinTime.h"

#include <cstdint>
#include <ctime>
#include <limits>

#include "platform/WinError.h"

namespace {

constexpr int64_t kTicksPerMs = 10'000;
constexpr int64_t kTicksPerSecond = kelm::platform::kFileTimeTicksPerSecond;
constexpr int64_t kMsPerDay = 86'400'000;
constexpr int64_t kSecondsPerDay = 86'400;
constexpr int64_t kEpochDifferenceSeconds = kelm::platform::kFileTimeToUnixEpochSeconds;

// Days since 1970-01-01 of a proleptic Gregorian date (exact for any year).
constexpr int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day)
{
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

struct CivilDate {
    int64_t year;
    unsigned month;
    unsigned day;
};

// The inverse of DaysFromCivil.
constexpr CivilDate CivilFromDays(int64_t days)
{
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    const unsigned month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    return {static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2), month, day};
}

constexpr int64_t kDaysFrom1601To1970 = -DaysFromCivil(1601, 1, 1);
static_assert(kDaysFrom1601To1970 * kSecondsPerDay == kEpochDifferenceSeconds, "1601 epoch");
static_assert(CivilFromDays(DaysFromCivil(2000, 2, 29)).day == 29, "leap day round trip");

bool IsLeapYear(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned DaysInMonth(unsigned year, unsigned month)
{
    static const unsigned days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return (month == 2 && IsLeapYear(year)) ? 29 : days[month - 1];
}

// Callers check InRange first, so the count fits a signed 64-bit value.
int64_t Ticks(const FILETIME& time) { return static_cast<int64_t>(kelm::platform::FileTimeTicks(time)); }

void SetTicks(int64_t ticks, FILETIME& time) { time = kelm::platform::FileTimeFromTicks(static_cast<uint64_t>(ticks)); }

bool InRange(const FILETIME& time) { return (time.dwHighDateTime & 0x80000000u) == 0; }

// Whole seconds since the Unix epoch of a tick count, rounded down (also before 1970).
int64_t UnixSeconds(int64_t ticks)
{
    const int64_t seconds = ticks / kTicksPerSecond;
    return seconds - kEpochDifferenceSeconds;  // ticks >= 0, so the division rounds down
}

// The local zone's offset east of UTC, in seconds, at a UTC instant. The zone is read
// again when TZ has changed (tzset is cheap when it has not).
int64_t LocalOffsetSeconds(int64_t unixSeconds)
{
    tzset();
    const time_t instant = static_cast<time_t>(unixSeconds);
    struct tm fields = {};
    if (!localtime_r(&instant, &fields)) return 0;
    return fields.tm_gmtoff;
}

BOOL Fail()
{
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

// ticks + offsetSeconds in ticks, when the sum stays a valid file time.
bool ShiftTicks(int64_t ticks, int64_t offsetSeconds, int64_t& shifted)
{
    const int64_t offsetTicks = offsetSeconds * kTicksPerSecond;
    if (offsetTicks > 0 && ticks > std::numeric_limits<int64_t>::max() - offsetTicks) return false;
    shifted = ticks + offsetTicks;
    return shifted >= 0;
}

}  // namespace

void GetSystemTimeAsFileTime(LPFILETIME time) noexcept
{
    if (!time) return;
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    *time = kelm::platform::FileTimeFromUnix(now.tv_sec, static_cast<uint32_t>(now.tv_nsec));
}

void GetSystemTime(LPSYSTEMTIME time) noexcept
{
    if (!time) return;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    (void)FileTimeToSystemTime(&now, time);
}

void GetLocalTime(LPSYSTEMTIME time) noexcept
{
    if (!time) return;
    FILETIME now;
    FILETIME local;
    GetSystemTimeAsFileTime(&now);
    if (!FileTimeToLocalFileTime(&now, &local)) local = now;
    (void)FileTimeToSystemTime(&local, time);
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime) noexcept
{
    if (!systemTime || !fileTime) return Fail();
    const SYSTEMTIME& t = *systemTime;
    if (t.wYear < 1601 || t.wYear > 30827 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 ||
        t.wDay > DaysInMonth(t.wYear, t.wMonth) || t.wHour > 23 || t.wMinute > 59 || t.wSecond > 59 ||
        t.wMilliseconds > 999)
        return Fail();
    const int64_t days = DaysFromCivil(t.wYear, t.wMonth, t.wDay) + kDaysFrom1601To1970;
    const int64_t ms = days * kMsPerDay + ((t.wHour * 60 + t.wMinute) * 60 + t.wSecond) * 1000 + t.wMilliseconds;
    SetTicks(ms * kTicksPerMs, *fileTime);
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime) noexcept
{
    if (!fileTime || !systemTime || !InRange(*fileTime)) return Fail();
    const int64_t ms = Ticks(*fileTime) / kTicksPerMs;
    const int64_t days = ms / kMsPerDay;
    int64_t msOfDay = ms % kMsPerDay;
    const CivilDate date = CivilFromDays(days - kDaysFrom1601To1970);
    SYSTEMTIME& t = *systemTime;
    t.wYear = static_cast<WORD>(date.year);
    t.wMonth = static_cast<WORD>(date.month);
    t.wDay = static_cast<WORD>(date.day);
    t.wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
    t.wMilliseconds = static_cast<WORD>(msOfDay % 1000);
    msOfDay /= 1000;
    t.wSecond = static_cast<WORD>(msOfDay % 60);
    msOfDay /= 60;
    t.wMinute = static_cast<WORD>(msOfDay % 60);
    t.wHour = static_cast<WORD>(msOfDay / 60);
    return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime) noexcept
{
    if (!fileTime || !localFileTime || !InRange(*fileTime)) return Fail();
    const int64_t ticks = Ticks(*fileTime);
    int64_t local = 0;
    if (!ShiftTicks(ticks, LocalOffsetSeconds(UnixSeconds(ticks)), local)) return Fail();
    SetTicks(local, *localFileTime);
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime) noexcept
{
    if (!localFileTime || !fileTime || !InRange(*localFileTime)) return Fail();
    const int64_t local = Ticks(*localFileTime);
    const int64_t localSeconds = UnixSeconds(local);
    // The instant lies within a day of the local reading; the offsets a day before and a
    // day after are the only candidates (zones change offset at most once in two days).
    const int64_t before = LocalOffsetSeconds(localSeconds - kSecondsPerDay);
    const int64_t after = LocalOffsetSeconds(localSeconds + kSecondsPerDay);
    const bool beforeFits = LocalOffsetSeconds(localSeconds - before) == before;
    const bool afterFits = LocalOffsetSeconds(localSeconds - after) == after;
    int64_t offset = before;  // also for a skipped local time
    if (beforeFits && afterFits)
        offset = before > after ? before : after;  // the larger offset is the earlier instant
    else if (afterFits)
        offset = after;
    int64_t utc = 0;
    if (!ShiftTicks(local, -offset, utc)) return Fail();
    SetTicks(utc, *fileTime);
    return TRUE;
}
