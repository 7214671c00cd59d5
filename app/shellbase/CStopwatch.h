// A stopwatch for recording times (the automatic record stop): it runs on the monotonic
// tick clock, so a change of the wall clock or of the time zone while it runs moves nothing.
#pragma once

#include <cstdint>

#include "platform/WinTypes.h"

/// Accumulates running time in 100 ns units across stops and resumes. One thread at a time.
class CStopwatch {
public:
    /// Total 0, running from now.
    void Start() noexcept;
    /// When running: adds the time since the last start to the total; then not running.
    void Stop() noexcept;
    /// Running from now, the total kept.
    void Resume() noexcept;
    /// When running, adds the time since the last start first; the total in milliseconds.
    /// A stopwatch never started reports its total unchanged (0).
    ULONGLONG Elapsed() noexcept;
    BOOL IsRunning() const noexcept { return m_bRunning; }

private:
    static uint64_t Now() noexcept;
    /// When running: adds the time since the last start to the total and restarts there.
    void Accumulate() noexcept;

    BOOL m_bRunning = FALSE;
    uint64_t m_startTicks = 0;  // 100 ns units
    uint64_t m_totalTicks = 0;  // 100 ns units
};
