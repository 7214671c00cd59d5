// FILETIME, the Win32 time stamp: 100-nanosecond ticks since 1601-01-01 UTC, kept as two
// 32-bit halves, and its exact conversion to and from the Unix clock (seconds and
// nanoseconds since 1970). Shared by the file layer and the time functions.
#pragma once

#include <cstdint>

#include "platform/WinTypes.h"

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
typedef FILETIME* LPFILETIME;
typedef FILETIME* PFILETIME;

namespace kelm::platform {

/// Seconds from 1601-01-01 to 1970-01-01 (369 years, 89 of them leap years).
inline constexpr int64_t kFileTimeToUnixEpochSeconds = 11644473600;
inline constexpr int64_t kFileTimeTicksPerSecond = 10000000;

/// The 64-bit tick count of a FILETIME.
inline constexpr uint64_t FileTimeTicks(const FILETIME& time) noexcept
{
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

inline constexpr FILETIME FileTimeFromTicks(uint64_t ticks) noexcept
{
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

/// Unix time to FILETIME, truncated to whole 100 ns ticks; times before 1601 give 0.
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
