// The calls under way to the listeners an audio object lends from its callers, so that the
// caller replacing a listener can wait until no other thread still calls the one replaced
// and may then free it at once.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/WinSync.h"
#include "platform/WinTypes.h"

namespace kelm::audio {

/// Counts the calls under way to an object's listeners, whichever thread makes them.
///
/// Design notes:
/// (1) A call is registered (a Call on the calling thread's stack) before the listener's
///     pointer is read and unregistered when the listener has returned. No lock is held
///     during the listener's call, so a listener may use the object again.
/// (2) WaitForEarlierCalls comes after the new pointer is stored. It waits only for the
///     calls of other threads registered before it: those that may have read the old
///     pointer. A call registered later reads the new one, so a steady stream of calls
///     never holds the wait up.
/// (3) A thread that is inside a call itself (a listener replacing itself or another from
///     its call-back) does not wait at all: the object may hold its own locks around that
///     call, and the other threads' calls may need them. Calls of other threads may then
///     still reach the listener replaced, which must stay alive until they end.
/// (4) So a listener must not wait for a thread that may replace it (no thread of a window
///     is waited for: the window layer has no sends between threads, and a listener posts),
///     and the thread replacing it holds no lock a listener takes.
///
/// Threads: any. The waits are the layer's own (platform/WinSync.h), so a test's fake clock
/// sees a waiting thread as blocked.
class ListenerCalls {
public:
    ListenerCalls() = default;
    ListenerCalls(const ListenerCalls&) = delete;
    ListenerCalls& operator=(const ListenerCalls&) = delete;

    /// One call under way, for its scope: construct it before reading the listener's pointer.
    class Call {
    public:
        explicit Call(ListenerCalls& calls);
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        friend class ListenerCalls;
        ListenerCalls& m_calls;
        uint64_t m_nGeneration;
        DWORD m_dwThread;
    };

    /// After a listener's pointer was replaced: returns once every call that other threads
    /// began before is over; at once on a thread inside a call (design note 3).
    void WaitForEarlierCalls();

private:
    struct Waiter {
        uint64_t nGeneration;  // the calls registered before it are waited for
        int nLeft;
        HANDLE hDone;
    };

    CRITICAL_SECTION m_csCalls;  // guards what follows
    uint64_t m_nGeneration = 0;
    std::vector<const Call*> m_calls;
    std::vector<Waiter*> m_waiters;
};

}  // namespace kelm::audio
