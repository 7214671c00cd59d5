// The handle table behind every HANDLE the layer gives out (events, semaphores, threads,
// files, find searches). Used only inside platform/: other modules see plain HANDLEs.
//
// Design notes:
// (1) A HANDLE is a number from a counter that is never reused, so a closed or forged
//     handle is refused with ERROR_INVALID_HANDLE instead of reaching freed memory.
// (2) The table holds a shared_ptr per handle; an operation keeps its own reference while
//     it runs, so CloseHandle from another thread never frees an object under it.
// (3) Every waitable state (event, semaphore, mutex, thread end) changes under one
//     process-wide wait lock and wakes one condition variable. Waits are rare and short in
//     this system, and one lock makes WaitForMultipleObjects exact: no object is taken
//     unless the whole wait is satisfied.
// (4) Every blocking wait of the layer goes through WaitOnClock, and every change that may
//     end a wait calls NoteSignal before it notifies, so a fake clock (platform/Clock.h)
//     knows which threads run and which are blocked.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/WinTypes.h"

namespace kelm::platform {

class KernelObject {
public:
    virtual ~KernelObject() = default;
    /// True when a wait on this object would return now. Called under the wait lock.
    virtual bool IsSignaled() const { return false; }
    /// Takes the signal after a satisfied wait (auto-reset event, semaphore count, mutex
    /// ownership); true when that was a mutex abandoned by its owner. Called under the wait
    /// lock, on the waiting thread.
    virtual bool TakeSignal() { return false; }
    /// False for objects that cannot be waited on (files, searches).
    virtual bool IsWaitable() const { return false; }
    /// The descriptor of a file opened for reading, else -1 (other objects, files without
    /// read access). Valid while the object lives: a file mapping keeps the object for it.
    virtual int ReadableFileDescriptor() const { return -1; }
    /// The descriptor of a file opened for reading and writing, else -1.
    virtual int ReadWriteFileDescriptor() const { return -1; }
};

/// Enters an object into the table; returns its new handle (never null or -1).
HANDLE RegisterHandle(std::shared_ptr<KernelObject> object);
/// The object behind a handle, or null (with ERROR_INVALID_HANDLE set) when there is none.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
/// Removes a handle from the table; false when it was not there.
bool UnregisterHandle(HANDLE handle);
/// A fresh number of the table's counter, entered nowhere: the layer's other tables
/// (modules, windows) number their entries with it, so no HMODULE or HWND is ever a HANDLE
/// or each other, and none is reused.
uintptr_t NewHandleNumber();

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle)
{
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

/// The process-wide wait lock and its condition variable (design note 3).
std::mutex& WaitLock();
std::condition_variable& WaitCondition();

// The clock under the waits (platform/Clock.h). Everything below is called under the wait
// lock, except ClockNowMs, which may be called anywhere.

/// Milliseconds of the layer's clock: the monotonic clock, or the fake clock's time.
uint64_t ClockNowMs() noexcept;
/// True while a fake clock is installed.
bool ClockIsFake();
/// Blocks the calling thread until `satisfied()` returns true (true) or, for a finite
/// timeoutMs, until that much time has passed on the clock (false). `satisfied` is
/// called under the lock and takes the signal when it returns true; timeoutMs is above 0.
bool WaitOnClock(std::unique_lock<std::mutex>& guard, DWORD timeoutMs, const std::function<bool()>& satisfied);
/// A waitable state changed: threads blocked in the layer may wake (design note 4).
void NoteSignal();
/// Thread `threadId` starts to run (created or resumed).
void NoteThreadRuns(DWORD threadId);
/// The calling thread ends.
void NoteThreadEnds();
/// Makes sure the end of the calling thread is noticed even when the layer did not start
/// it: the mutexes it owns are abandoned and a fake clock stops waiting for it.
void WatchThreadExit();
/// Registers work every thread the layer started does on itself when its routine has
/// returned, before the thread counts as ended (the window layer destroys the thread's
/// windows there). Handlers run in the order registered; not under the wait lock.
void AddThreadEndHandler(void (*handler)());

}  // namespace kelm::platform
