// Win32 synchronisation and threads over the C++ library: critical sections, events,
// semaphores, mutexes, waits with time-outs, threads with suspend and resume, ticks and the
// Interlocked functions. All calls are thread-safe. Ticks, sleeps and time-outs run on the
// layer's one clock, which tests may replace (platform/Clock.h).
#pragma once

#include <mutex>

#include "platform/WinError.h"
#include "platform/WinTypes.h"

/// A recursive lock, as a Win32 critical section: the owning thread may enter again.
/// Not copyable; Initialize/Delete are kept for callers written against Win32 and do
/// nothing more than the constructor and destructor.
struct CRITICAL_SECTION {
    std::recursive_mutex mutex;
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;

void InitializeCriticalSection(LPCRITICAL_SECTION section) noexcept;
void DeleteCriticalSection(LPCRITICAL_SECTION section) noexcept;
void EnterCriticalSection(LPCRITICAL_SECTION section) noexcept;
void LeaveCriticalSection(LPCRITICAL_SECTION section) noexcept;
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) noexcept;

namespace kelm::platform {
/// Holds a critical section for one scope.
class CriticalSectionGuard {
public:
    explicit CriticalSectionGuard(CRITICAL_SECTION& section) noexcept : m_section(section)
    {
        EnterCriticalSection(&m_section);
    }
    ~CriticalSectionGuard() { LeaveCriticalSection(&m_section); }
    CriticalSectionGuard(const CriticalSectionGuard&) = delete;
    CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

private:
    CRITICAL_SECTION& m_section;
};
}  // namespace kelm::platform

struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

#define WAIT_OBJECT_0 0u
#define WAIT_ABANDONED_0 0x80u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64u
#define STILL_ACTIVE 259u

/// Events: names are accepted and ignored (no caller shares an event between processes).
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                    LPCSTR name) noexcept;
#define CreateEvent CreateEventA
BOOL SetEvent(HANDLE event) noexcept;
BOOL ResetEvent(HANDLE event) noexcept;

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount,
                        LPCSTR name) noexcept;
#define CreateSemaphore CreateSemaphoreA
/// Adds releaseCount; FALSE with ERROR_TOO_MANY_POSTS when the maximum would be passed
/// (the count stays), with ERROR_INVALID_PARAMETER for releaseCount <= 0.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount) noexcept;

/// A mutex, owned by one thread at a time; the owner may take it again and must release it
/// as often. initialOwner: the calling thread owns the new mutex. A name already in use in
/// this process gives another handle to the same mutex, with ERROR_ALREADY_EXISTS
/// (initialOwner is then ignored). A new name also takes its lock file
/// (platform/LockFile.h) while the mutex lives, so the name is seen by the other processes
/// of the user: while another process holds it, the mutex made here stands for that one,
/// with ERROR_ALREADY_EXISTS and no owner. Ownership itself is not shared between
/// processes. When the lock file cannot be made the mutex is this process's alone (traced).
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name) noexcept;
#define CreateMutex CreateMutexA
/// Gives up one level of ownership; FALSE with ERROR_NOT_OWNER for a thread that does not
/// own the mutex, ERROR_INVALID_HANDLE for anything but a mutex.
BOOL ReleaseMutex(HANDLE mutex) noexcept;

/// WAIT_OBJECT_0 when signalled, WAIT_TIMEOUT after timeoutMs (INFINITE waits for ever),
/// WAIT_FAILED for a handle that cannot be waited on (a closed one: ERROR_INVALID_HANDLE).
/// A mutex whose owner thread ended without releasing it is taken with WAIT_ABANDONED_0,
/// once; the waiter then owns it.
DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs) noexcept;
/// WAIT_OBJECT_0 + i for the first signalled object (waitAll: all of them, taken together;
/// a handle given twice then fails with ERROR_INVALID_PARAMETER, as it could never be
/// taken twice at once). WAIT_ABANDONED_0 + i when that object (waitAll: the first such
/// one) is an abandoned mutex.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                             DWORD timeoutMs) noexcept;

/// Releases the handle; the object lives on while someone still uses it (a running thread).
BOOL CloseHandle(HANDLE handle) noexcept;

typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);
#define CREATE_SUSPENDED 0x00000004u

#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_IDLE (-15)

/// Starts a thread running routine(parameter). The stack size is a hint: Linux default
/// stacks are used, since the sizes the callers ask for (32,000 bytes) are below what the
/// libraries underneath need. The handle is signalled when the routine returns.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, size_t stackSize,
                    LPTHREAD_START_ROUTINE routine, LPVOID parameter, DWORD flags,
                    LPDWORD threadId) noexcept;
/// The C runtime's form of CreateThread: the handle as a number, 0 on failure. Close it
/// with CloseHandle.
uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned(WINAPI* routine)(void*), void* parameter,
                         unsigned flags, unsigned* threadId) noexcept;
/// Suspend and resume keep no lost wake-up: a thread may only suspend itself (or be
/// created suspended), and a ResumeThread that arrives while the thread is running is kept
/// as one pending wake-up, so the thread's next SuspendThread returns at once. Returns the
/// previous suspend count, or (DWORD)-1 for another running thread (not supported).
DWORD SuspendThread(HANDLE thread) noexcept;
DWORD ResumeThread(HANDLE thread) noexcept;
/// Priorities are accepted as hints and not applied (Linux needs privileges for them).
BOOL SetThreadPriority(HANDLE thread, int priority) noexcept;
int GetThreadPriority(HANDLE thread) noexcept;
/// STILL_ACTIVE while the routine runs, then its return value.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) noexcept;
/// A pseudo handle standing for the calling thread in SuspendThread and the priority calls.
HANDLE GetCurrentThread() noexcept;
DWORD GetCurrentThreadId() noexcept;
/// The process's id, as GetWindowThreadProcessId gives it for every window of the process.
DWORD GetCurrentProcessId() noexcept;

/// Sleep(0) gives up the rest of the time slice.
void Sleep(DWORD milliseconds) noexcept;
/// Milliseconds of the clock (since the system started), wrapping at 2^32 as on Win32.
DWORD GetTickCount() noexcept;
/// The same clock whole, 64-bit: it does not wrap.
ULONGLONG GetTickCount64() noexcept;
/// The multimedia timer's milliseconds: the same clock as GetTickCount.
DWORD timeGetTime() noexcept;

#define TIMERR_NOERROR 0u
#define TIMERR_NOCANDO 97u
/// Requests for a finer timer resolution, counted per period; Linux sleeps and waits are
/// fine-grained already, so nothing else changes. TIMERR_NOCANDO for a period of 0 and
/// for an end without a matching begin.
MMRESULT timeBeginPeriod(UINT periodMs) noexcept;
MMRESULT timeEndPeriod(UINT periodMs) noexcept;

LONG InterlockedIncrement(LONG volatile* value) noexcept;
LONG InterlockedDecrement(LONG volatile* value) noexcept;
LONG InterlockedExchange(LONG volatile* target, LONG value) noexcept;
LONG InterlockedExchangeAdd(LONG volatile* target, LONG value) noexcept;
LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) noexcept;
