// The worker thread behind the DAISY export and import: each object runs one job at a time,
// on a thread of its own or on the caller's; and the guard every run's body runs in.
// Included only by this folder's sources.
#pragma once

#include <functional>

#include "lib/daisy/IDaisyConvert.h"
#include "platform/Trace.h"
#include "platform/WinSync.h"
#include "platform/WinTypes.h"

namespace kelm::daisy {

/// The thread of the last run of one conversion object. A new run's thread first waits for
/// the thread before it, so runs never overlap; the handle is kept until the next run or
/// destruction.
///
/// Threads: Start and WaitForLast are called by the owner's caller (one at a time); the run
/// itself may end by destroying the owner (a sink's OnFinish), so a run must touch nothing
/// of its owner after its last call into the sink, and this object never waits for its own
/// thread.
class ConversionThread {
public:
    ConversionThread() noexcept = default;
    /// Waits for the last run's thread, except on that thread itself, and closes it.
    ~ConversionThread();
    ConversionThread(const ConversionThread&) = delete;
    ConversionThread& operator=(const ConversionThread&) = delete;

    /// Starts `run` on a new thread, which first waits for the last run's thread and closes
    /// it. False when the thread cannot be created (nothing ran; the last thread stays).
    [[nodiscard]] bool Start(std::function<void()> run);
    /// Before a run on the caller's thread: waits for the last run's thread, unless this is
    /// that thread (a run started from the last run's end runs inside it).
    void WaitForLast();

private:
    HANDLE m_hThread = nullptr;
    DWORD m_dwThreadId = 0;
};

/// The body of one run (export, import, project copy) with no exception leaving it: its
/// thread entry and the caller's thread must never see one. An exception ends the run with
/// DACV_ERR_FAILED, traced under the run's tag; what the body opened is settled by the
/// caller's clean-up after it, as for any failure.
template <class Body>
int RunCatchingExceptions(const kelm::platform::TraceTag& trace, Body body) noexcept
{
    try {
        return body();
    } catch (...) {
        trace("the run stopped on an exception");
        return DACV_ERR_FAILED;
    }
}

}  // namespace kelm::daisy
