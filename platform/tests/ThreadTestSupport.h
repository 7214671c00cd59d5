// Helpers of the thread and wait tests: handles closed when a test leaves, threads of the
// layer running a lambda, and the bound that ends a hung test.
#pragma once

#include "platform/WinSync.h"

namespace kelm::testing {

/// Long enough never to fire on a working layer, short enough to end a hung test.
inline constexpr DWORD kHangMs = 60'000;

/// Closes a handle when the test leaves, whatever way it leaves.
class Handle {
public:
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    ~Handle() { Close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    operator HANDLE() const { return m_handle; }
    void Close()
    {
        if (m_handle) CloseHandle(m_handle);
        m_handle = nullptr;
    }

private:
    HANDLE m_handle;
};

inline HANDLE NewEvent(bool manualReset, bool signaled)
{
    return CreateEventA(nullptr, manualReset ? TRUE : FALSE, signaled ? TRUE : FALSE, nullptr);
}

/// Starts `body` on a thread of the layer; the thread's exit code is body's result. `body`
/// must outlive the thread.
template <class Body>
HANDLE StartThread(Body& body, DWORD flags = 0)
{
    return CreateThread(
        nullptr, 0, [](LPVOID parameter) -> DWORD { return (*static_cast<Body*>(parameter))(); }, &body,
        flags, nullptr);
}

/// The exit code of a thread that has ended (0xDEAD when it cannot be read).
inline DWORD ExitCodeOf(HANDLE thread)
{
    DWORD code = 0xDEAD;
    return GetExitCodeThread(thread, &code) ? code : 0xDEAD;
}

/// Waits on `handle` from a new thread of the layer and gives the result; a mutex it takes
/// is released again, so the other thread never abandons it.
inline DWORD WaitFromAnotherThread(HANDLE handle, DWORD timeoutMs)
{
    auto body = [&]() -> DWORD {
        const DWORD result = WaitForSingleObject(handle, timeoutMs);
        if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED_0) ReleaseMutex(handle);
        return result;
    };
    Handle thread(StartThread(body));
    if (WaitForSingleObject(thread, kHangMs) != WAIT_OBJECT_0) return WAIT_FAILED;
    return ExitCodeOf(thread);
}

}  // namespace kelm::testing
