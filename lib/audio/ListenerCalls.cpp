/*
 * Each wait opens a new generation and sleeps until the calls stamped with an earlier one have
 * ended, the last of which sets its event.
 */
#include "lib/audio/ListenerCalls.h"

#include <algorithm>

#include "platform/WinFile.h"

namespace kelm::audio {

using kelm::platform::CriticalSectionGuard;

ListenerCalls::Call::Call(ListenerCalls& calls) : m_calls(calls), m_dwThread(GetCurrentThreadId())
{
    CriticalSectionGuard lock(m_calls.m_csCalls);
    m_nGeneration = m_calls.m_nGeneration;
    m_calls.m_calls.push_back(this);
}

ListenerCalls::Call::~Call()
{
    CriticalSectionGuard lock(m_calls.m_csCalls);
    std::erase(m_calls.m_calls, this);
    // A wait begun before this call has a generation no larger than the call's, and did not count
    // it.
    for (Waiter* waiter : m_calls.m_waiters)
        if (m_nGeneration < waiter->nGeneration && --waiter->nLeft == 0)
            SetEvent(waiter->hDone);
}

void ListenerCalls::WaitForEarlierCalls()
{
    const DWORD thread = GetCurrentThreadId();
    kelm::platform::ScopedHandle<CloseHandle> done;
    Waiter waiter{0, 0, nullptr};
    {
        CriticalSectionGuard lock(m_csCalls);
        const auto ownThread = [thread](const Call* call) { return call->m_dwThread == thread; };
        if (std::any_of(m_calls.begin(), m_calls.end(), ownThread)) return;
        waiter.nGeneration = ++m_nGeneration;
        waiter.nLeft = static_cast<int>(m_calls.size());  // all earlier, none this thread's
        if (waiter.nLeft == 0) return;
        done.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        waiter.hDone = done.Get();
        // Listed under the same lock that took the count, so no call can end unnoticed in between.
        m_waiters.push_back(&waiter);
    }
    WaitForSingleObject(done.Get(), INFINITE);
    // The event is set under this lock, so taking it lets that thread finish with the waiter
    // before it leaves the stack.
    CriticalSectionGuard lock(m_csCalls);
    std::erase(m_waiters, &waiter);
}

}  // namespace kelm::audio
