#include "platform/WinSync.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/KernelObject.h"

// ---------------------------------------------------------------------------------------
// Last error

namespace {
thread_local DWORD t_lastError = 0;
thread_local DWORD t_threadId = 0;  // 0 until first asked; ids are never reused
std::atomic<DWORD> g_nextThreadId{1};
}

DWORD GetLastError() noexcept { return t_lastError; }
void SetLastError(DWORD code) noexcept { t_lastError = code; }

// ---------------------------------------------------------------------------------------
// Handle table

namespace kelm::platform {
namespace {

struct HandleTable {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
    uintptr_t next = 0x1000;
};

HandleTable& Table()
{
    static HandleTable* table = new HandleTable;  // never destroyed: threads may outlive main
    return *table;
}

}  // namespace

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object)
{
    HandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    const uintptr_t id = table.next;
    table.next += 4;
    table.objects.emplace(id, std::move(object));
    return reinterpret_cast<HANDLE>(id);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle)
{
    HandleTable& table = Table();
    {
        std::lock_guard<std::mutex> guard(table.lock);
        auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
        if (it != table.objects.end()) return it->second;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

bool UnregisterHandle(HANDLE handle)
{
    std::shared_ptr<KernelObject> released;  // destroyed after the table lock is left
    HandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == table.objects.end()) return false;
    released = std::move(it->second);
    table.objects.erase(it);
    return true;
}

std::mutex& WaitLock()
{
    static std::mutex* lock = new std::mutex;
    return *lock;
}

std::condition_variable& WaitCondition()
{
    static std::condition_variable* condition = new std::condition_variable;
    return *condition;
}

}  // namespace kelm::platform

using kelm::platform::KernelObject;
using kelm::platform::LookupHandle;
using kelm::platform::LookupHandleAs;
using kelm::platform::RegisterHandle;
using kelm::platform::WaitCondition;
using kelm::platform::WaitLock;

// ---------------------------------------------------------------------------------------
// Critical sections

void InitializeCriticalSection(LPCRITICAL_SECTION) noexcept {}
void DeleteCriticalSection(LPCRITICAL_SECTION) noexcept {}
void EnterCriticalSection(LPCRITICAL_SECTION section) noexcept { section->mutex.lock(); }
void LeaveCriticalSection(LPCRITICAL_SECTION section) noexcept { section->mutex.unlock(); }
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) noexcept
{
    return section->mutex.try_lock() ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------------------
// Events and semaphores

namespace {

class EventObject final : public KernelObject {
public:
    EventObject(bool manualReset, bool signaled) : m_manualReset(manualReset), m_signaled(signaled) {}
    bool IsWaitable() const override { return true; }
    bool IsSignaled() const override { return m_signaled; }
    void TakeSignal() override
    {
        if (!m_manualReset) m_signaled = false;
    }
    void Set() { m_signaled = true; }
    void Reset() { m_signaled = false; }

private:
    const bool m_manualReset;
    bool m_signaled;  // guarded by the wait lock
};

class SemaphoreObject final : public KernelObject {
public:
    SemaphoreObject(LONG count, LONG maximum) : m_count(count), m_maximum(maximum) {}
    bool IsWaitable() const override { return true; }
    bool IsSignaled() const override { return m_count > 0; }
    void TakeSignal() override { --m_count; }
    bool Release(LONG add, LONG* previous)
    {
        if (add <= 0 || add > m_maximum - m_count) return false;
        if (previous) *previous = m_count;
        m_count += add;
        return true;
    }

private:
    LONG m_count;  // guarded by the wait lock
    const LONG m_maximum;
};

}  // namespace

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR) noexcept
{
    return RegisterHandle(std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE));
}

static BOOL ChangeEvent(HANDLE handle, bool set)
{
    auto event = LookupHandleAs<EventObject>(handle);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> guard(WaitLock());
        set ? event->Set() : event->Reset();
    }
    if (set) WaitCondition().notify_all();
    return TRUE;
}

BOOL SetEvent(HANDLE event) noexcept { return ChangeEvent(event, true); }
BOOL ResetEvent(HANDLE event) noexcept { return ChangeEvent(event, false); }

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCSTR) noexcept
{
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return RegisterHandle(std::make_shared<SemaphoreObject>(initialCount, maximumCount));
}

BOOL ReleaseSemaphore(HANDLE handle, LONG releaseCount, LONG* previousCount) noexcept
{
    auto semaphore = LookupHandleAs<SemaphoreObject>(handle);
    if (!semaphore) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (releaseCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    bool released;
    {
        std::lock_guard<std::mutex> guard(WaitLock());
        released = semaphore->Release(releaseCount, previousCount);
    }
    if (!released) {
        SetLastError(ERROR_TOO_MANY_POSTS);
        return FALSE;
    }
    WaitCondition().notify_all();
    return TRUE;
}

// ---------------------------------------------------------------------------------------
// Threads

namespace {

class ThreadObject;
thread_local ThreadObject* t_currentThread = nullptr;

#define PSEUDO_CURRENT_THREAD (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)))

class ThreadObject final : public KernelObject {
public:
    ThreadObject(LPTHREAD_START_ROUTINE routine, LPVOID parameter, bool suspended)
        : m_routine(routine), m_parameter(parameter), m_suspendCount(suspended ? 1 : 0)
    {
    }
    bool IsWaitable() const override { return true; }
    bool IsSignaled() const override { return m_finished; }

    // Runs on the new thread; `self` keeps the object alive until the routine returns.
    static void Run(std::shared_ptr<ThreadObject> self)
    {
        t_currentThread = self.get();
        t_threadId = self->m_threadId;
        self->WaitWhileSuspended();
        const DWORD code = self->m_routine(self->m_parameter);
        {
            std::lock_guard<std::mutex> guard(WaitLock());
            self->m_exitCode = code;
            self->m_finished = true;
        }
        WaitCondition().notify_all();
        t_currentThread = nullptr;
    }

    DWORD Suspend()
    {
        std::unique_lock<std::mutex> guard(WaitLock());
        if (m_finished) return static_cast<DWORD>(-1);
        if (t_currentThread != this) {
            // Another thread may only add to the count before this one has started running
            // its routine (it is still created suspended); stopping a running thread at an
            // arbitrary point is not offered.
            if (m_suspendCount == 0) {
                SetLastError(ERROR_NOT_SUPPORTED);
                return static_cast<DWORD>(-1);
            }
            return m_suspendCount++;
        }
        if (m_pendingResume) {  // a resume arrived first: the wake-up is not lost
            m_pendingResume = false;
            return 0;
        }
        const DWORD previous = m_suspendCount++;
        WaitCondition().wait(guard, [this] { return m_suspendCount == 0; });
        return previous;
    }

    DWORD Resume()
    {
        DWORD previous;
        {
            std::lock_guard<std::mutex> guard(WaitLock());
            previous = m_suspendCount;
            if (m_suspendCount > 0) {
                --m_suspendCount;
            } else if (!m_finished) {
                m_pendingResume = true;
            }
        }
        WaitCondition().notify_all();
        return previous;
    }

    DWORD ExitCode() const
    {
        std::lock_guard<std::mutex> guard(WaitLock());
        return m_finished ? m_exitCode : STILL_ACTIVE;
    }
    DWORD ThreadId() const { return m_threadId; }

private:
    void WaitWhileSuspended()
    {
        std::unique_lock<std::mutex> guard(WaitLock());
        WaitCondition().wait(guard, [this] { return m_suspendCount == 0; });
    }

    LPTHREAD_START_ROUTINE m_routine;
    LPVOID m_parameter;
    const DWORD m_threadId = g_nextThreadId.fetch_add(1);
    // Guarded by the wait lock:
    DWORD m_suspendCount;
    bool m_pendingResume = false;
    bool m_finished = false;
    DWORD m_exitCode = STILL_ACTIVE;
};

std::shared_ptr<ThreadObject> ThreadFromHandle(HANDLE handle, std::shared_ptr<ThreadObject>& keep)
{
    if (handle == PSEUDO_CURRENT_THREAD) {
        if (!t_currentThread) return nullptr;
        // The current thread's object is alive while it runs; borrow it without the table.
        return std::shared_ptr<ThreadObject>(keep, t_currentThread);
    }
    keep = LookupHandleAs<ThreadObject>(handle);
    return keep;
}

}  // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, size_t, LPTHREAD_START_ROUTINE routine, LPVOID parameter,
                    DWORD flags, LPDWORD threadId) noexcept
{
    if (!routine) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto object = std::make_shared<ThreadObject>(routine, parameter, (flags & CREATE_SUSPENDED) != 0);
    HANDLE handle = RegisterHandle(object);
    try {
        std::thread(&ThreadObject::Run, object).detach();
    } catch (const std::system_error&) {
        kelm::platform::UnregisterHandle(handle);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (threadId) *threadId = object->ThreadId();
    return handle;
}

DWORD SuspendThread(HANDLE handle) noexcept
{
    std::shared_ptr<ThreadObject> keep;
    auto thread = ThreadFromHandle(handle, keep);
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return static_cast<DWORD>(-1);
    }
    return thread->Suspend();
}

DWORD ResumeThread(HANDLE handle) noexcept
{
    std::shared_ptr<ThreadObject> keep;
    auto thread = ThreadFromHandle(handle, keep);
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return static_cast<DWORD>(-1);
    }
    return thread->Resume();
}

BOOL SetThreadPriority(HANDLE handle, int) noexcept
{
    if (handle == PSEUDO_CURRENT_THREAD || LookupHandleAs<ThreadObject>(handle)) return TRUE;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

int GetThreadPriority(HANDLE) noexcept { return THREAD_PRIORITY_NORMAL; }

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exitCode) noexcept
{
    auto thread = LookupHandleAs<ThreadObject>(handle);
    if (!thread || !exitCode) {
        SetLastError(thread ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *exitCode = thread->ExitCode();
    return TRUE;
}

HANDLE GetCurrentThread() noexcept { return PSEUDO_CURRENT_THREAD; }

DWORD GetCurrentThreadId() noexcept
{
    if (t_threadId == 0) t_threadId = g_nextThreadId.fetch_add(1);
    return t_threadId;
}

// ---------------------------------------------------------------------------------------
// Waits

namespace {

DWORD WaitImpl(DWORD count, const HANDLE* handles, bool waitAll, DWORD timeoutMs)
{
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<KernelObject>> objects;
    objects.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        auto object = LookupHandle(handles[i]);
        if (!object || !object->IsWaitable()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        // Taking one semaphore unit twice for a single wait would drive its count below 0.
        if (waitAll && std::find(objects.begin(), objects.end(), object) != objects.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
        objects.push_back(std::move(object));
    }

    DWORD result = WAIT_TIMEOUT;
    auto satisfied = [&]() {
        if (waitAll) {
            for (auto& object : objects)
                if (!object->IsSignaled()) return false;
            for (auto& object : objects) object->TakeSignal();
            result = WAIT_OBJECT_0;
            return true;
        }
        for (DWORD i = 0; i < count; ++i) {
            if (objects[i]->IsSignaled()) {
                objects[i]->TakeSignal();
                result = WAIT_OBJECT_0 + i;
                return true;
            }
        }
        return false;
    };

    std::unique_lock<std::mutex> guard(WaitLock());
    if (timeoutMs == INFINITE) {
        WaitCondition().wait(guard, satisfied);
    } else {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        if (!WaitCondition().wait_until(guard, deadline, satisfied)) return WAIT_TIMEOUT;
    }
    return result;
}

}  // namespace

DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs) noexcept
{
    return WaitImpl(1, &handle, false, timeoutMs);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs) noexcept
{
    return WaitImpl(count, handles, waitAll != FALSE, timeoutMs);
}

BOOL CloseHandle(HANDLE handle) noexcept
{
    if (kelm::platform::UnregisterHandle(handle)) return TRUE;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

// ---------------------------------------------------------------------------------------
// Time and atomics

void Sleep(DWORD milliseconds) noexcept
{
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

DWORD GetTickCount() noexcept
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

DWORD timeGetTime() noexcept { return GetTickCount(); }

LONG InterlockedIncrement(LONG volatile* value) noexcept
{
    return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}

LONG InterlockedDecrement(LONG volatile* value) noexcept
{
    return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}

LONG InterlockedExchange(LONG volatile* target, LONG value) noexcept
{
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

LONG InterlockedExchangeAdd(LONG volatile* target, LONG value) noexcept
{
    return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}

LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) noexcept
{
    LONG expected = comparand;
    __atomic_compare_exchange_n(target, &expected, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return expected;
}
