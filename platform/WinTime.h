// Win32 wall-clock time: SYSTEMTIME fields, FILETIME counts of 100 ns since 1601-01-01 UTC,
// and the conversions between UTC and the local time zone (TZ is respected; a change of
// TZ takes effect at the next call).
#pragma once

#include <cstdint>

#include "platform/WinTypes.h"

/// A calendar time split into fields; wDayOfWeek counts from Sunday = 0.
struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
typedef SYSTEMTIME* LPSYSTEMTIME;

/// 100 ns intervals since 1601-01-01 00:00 as two 32-bit halves, low half first.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
typedef FILETIME* LPFILETIME;

static_assert(sizeof(SYSTEMTIME) == 16 && sizeof(FILETIME) == 8, "Win32 layouts");

namespace kelm::platform {

/// Seconds from 1601-01-01 to 1970-01-01 (369 years, 89 of them leap years).
inline constexpr int64_t kFileTimeToUnixEpochSeconds = 11'644'473'600;
inline constexpr int64_t kFileTimeTicksPerSecond = 10'000'000;

/// The 64-bit tick count of a FILETIME.
inline constexpr uint64_t FileTimeTicks(const FILETIME& time) noexcept
{
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

inline constexpr FILETIME FileTimeFromTicks(uint64_t ticks) noexcept
{
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

/// Unix time (seconds and nanoseconds since 1970, as the file system and clocks give it)
/// to a FILETIME, truncated to whole 100 ns ticks; times before 1601 give 0.
inline constexpr FILETIME FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds) noexcept
{
    const int64_t since1601 = seconds + kFileTimeToUnixEpochSeconds;
    if (since1601 < 0) return FILETIME{0, 0};
    return FileTimeFromTicks(static_cast<uint64_t>(since1601) * kFileTimeTicksPerSecond + nanoseconds / 100);
}

/// FILETIME to Unix seconds and nanoseconds (seconds are negative before 1970).
inline constexpr void UnixFromFileTime(const FILETIME& time, int64_t& seconds, uint32_t& nanoseconds) noexcept
{
    const uint64_t ticks = FileTimeTicks(time);
    seconds = static_cast<int64_t>(ticks / kFileTimeTicksPerSecond) - kFileTimeToUnixEpochSeconds;
    nanoseconds = static_cast<uint32_t>(ticks % kFileTimeTicksPerSecond) * 100;
}

}  // namespace kelm::platform

/// The current local time, to the millisecond.
void GetLocalTime(LPSYSTEMTIME time) noexcept;
/// The current UTC time, to the millisecond.
void GetSystemTime(LPSYSTEMTIME time) noexcept;
/// The current UTC time as a file time, to 100 ns.
void GetSystemTimeAsFileTime(LPFILETIME time) noexcept;

/// Fields to a file time, in the same zone. wDayOfWeek is ignored. FALSE with
/// ERROR_INVALID_PARAMETER for a null pointer or a field out of range: year 1601-30827,
/// month 1-12, a day that the month has (February 29 only in leap years), hour < 24,
/// minute and second < 60, milliseconds < 1000.
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime) noexcept;
/// A file time to fields (wDayOfWeek filled). FALSE with ERROR_INVALID_PARAMETER for a null
/// pointer or a value of 2^63 or more.
BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime) noexcept;
/// UTC to local time, with the zone's offset in force at that instant (so a summer date
/// gets summer time). FALSE with ERROR_INVALID_PARAMETER for a null pointer or a result
/// outside the file-time range.
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime) noexcept;
/// Local time to UTC. A local time that occurs twice (when clocks go back) is taken as
/// the earlier instant; one that is skipped (when clocks go forward) is read with the
/// offset in force before the change. FALSE as FileTimeToLocalFileTime.
BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime) noexcept;
