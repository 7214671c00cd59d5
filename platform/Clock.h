// The one clock under the layer's ticks, sleeps and wait time-outs (GetTickCount,
// GetTickCount64, timeGetTime, Sleep, WaitForSingleObject, WaitForMultipleObjects): the
// monotonic clock, or in tests a fake clock that moves only when the test says so.
//
// Design notes:
// (1) Time is a 64-bit count of milliseconds. GetTickCount64 gives it whole; GetTickCount
//     and timeGetTime give its low 32 bits and so wrap as on Win32. Deadlines are 64-bit,
//     so a wait that spans the wrap ends when it should.
// (2) While a FakeClock lives, every sleep and every wait with a finite time-out above 0
//     waits on it: it ends when its objects are signalled or when Advance moves the time to
//     its deadline, never by itself. Waits already running on the real clock when the
//     fake one is installed finish on the real clock.
// (3) Advance steps the time to each deadline it passes, in deadline order (ties in the
//     order the waits began). At each it releases that one wait and waits until the woken
//     thread blocks again in a wait, sleep or self-suspension of the layer, or ends; a
//     thread the woken one wakes in turn (by setting an event, releasing a semaphore or
//     mutex, ending, creating or resuming a thread) is waited for too. Only then does the
//     time move on, so a worker looping on Sleep(10) takes every step of Advance(100), each
//     at its own time, and what the test sees afterwards does not depend on scheduling.
// (4) A woken thread that blocks outside the layer's waits (on a critical section, a pipe)
//     or computes for long cannot be told from a running one: after 30 s of real time
//     Advance traces that and goes on.
// (5) When the FakeClock ends, waits still pending on it end as timed out; waits without
//     a time-out go on waiting; the real clock takes over.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/WinTypes.h"

namespace kelm::platform {

/// Test seam, inert unless installed: replaces the layer's clock for one scope (one at a
/// time per process). Construct it before the threads that should wait on it start
/// waiting. Advance and WaitForWaiters are for the test's own thread, not for the threads
/// that wait on the clock.
class FakeClock {
public:
    /// Installs the clock at `startMs` (2^32 - 5000 lets a test cross the 32-bit wrap).
    explicit FakeClock(uint64_t startMs = 0);
    /// Ends pending timed waits as timed out and puts the real clock back.
    ~FakeClock();
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    /// The fake time in milliseconds (what GetTickCount64 returns).
    uint64_t Now() const noexcept;
    /// Moves the time on by `ms`, waking each sleep and wait whose deadline it passes in
    /// deadline order and letting each woken thread run until it blocks again (design
    /// note 3). Returns with the time at the old time + ms.
    void Advance(uint64_t ms);
    /// Waits, at most `realTimeoutMs` of real time, until at least `count` sleeps and timed
    /// waits are pending on the clock; false when they did not come.
    [[nodiscard]] bool WaitForWaiters(size_t count, DWORD realTimeoutMs = 60'000) const;
    /// The number of sleeps and timed waits pending on the clock now.
    size_t Waiters() const;
};

}  // namespace kelm::platform
