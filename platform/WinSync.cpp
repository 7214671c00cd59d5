/*
 * Implements Win32 last error, handles, events, semaphores, mutexes, threads, waits, timing and
 * interlocked calls on the C++ runtime. A handle is a number looked up in one table, which shares
 * ownership of the object behind it. The state of waitable objects is guarded by a single wait
 * lock, and their waiters share one condition. Code that may make an object signalled changes it
 * under that lock, calls NoteSignal, leaves the lock and wakes the waiters, which test their own
 * objects again. WaitImpl tests and takes signals in one locked step; a thread's end feeds the
 * same path by abandoning its mutexes.
 */
#include "platform/WinSync.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/KernelObject.h"
#include "platform/LockFile.h"
#include "platform/NoThrow.h"
#include "platform/Trace.h"

// ---------------------------------------------------------------------------------------
// Last error

namespace {
thread_local DWORD t_lastError = 0;
thread_local DWORD t_threadId = 0;  // 0 until first asked; ids are never reused
// Starts at 1 because 0 has two meanings here: no id asked for yet in t_threadId, and a free mutex
// in MutexObject.
std::atomic<DWORD> g_nextThreadId{1};
}

DWORD GetLastError() noexcept { return t_lastError; }
void SetLastError(DWORD code) noexcept { t_lastError = code; }

// ---------------------------------------------------------------------------------------
// Handle table

namespace kelm::platform {
namespace {

// Numbers go up by 4 from 0x1000 (0x1000, 0x1004, ...) and are not handed out again after a close,
// so a stale handle fails its lookup instead of reaching a newer object. Both fields after the
// lock are guarded by it.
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

// Takes a number from the same sequence without making a table entry: it cannot equal a registered
// handle, and LookupHandle does not find it.
uintptr_t NewHandleNumber()
{
    HandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    return std::exchange(table.next, table.next + 4);
}

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object)
{
    HandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    const uintptr_t id = std::exchange(table.next, table.next + 4);
    table.objects.emplace(id, std::move(object));
    return reinterpret_cast<HANDLE>(id);
}

// The reference returned keeps the object alive after the table lock is left, even if another
// thread closes the handle meanwhile. Only a miss touches the last error.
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

// Locals are destroyed in reverse order, so the guard goes before `released`. An object's
// destructor may take other locks (a mutex takes the wait lock), and it must not do so inside the
// table lock. A miss returns false and leaves the error code to the caller.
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

// One lock for all waitable objects is what lets a wait for several of them test and take them as
// a single step.
std::mutex& WaitLock()
{
    static std::mutex* lock = new std::mutex;
    return *lock;
}

// Waiters for different objects sleep on this one condition, so signalling needs notify_all:
// notify_one could wake a thread that waits for something else and leave the right one asleep.
std::condition_variable& WaitCondition()
{
    static std::condition_variable* condition = new std::condition_variable;
    return *condition;
}

}  // namespace kelm::platform

using kelm::platform::FailWith;
using kelm::platform::KernelObject;
using kelm::platform::LookupHandle;
using kelm::platform::LookupHandleAs;
using kelm::platform::NoteSignal;
using kelm::platform::NoteThreadRuns;
using kelm::platform::RegisterHandle;
using kelm::platform::WaitCondition;
using kelm::platform::WaitLock;
using kelm::platform::WaitOnClock;

// ---------------------------------------------------------------------------------------
// Critical sections

void InitializeCriticalSection(LPCRITICAL_SECTION) noexcept {}
// The lock is a member of the section itself, so there is nothing to set up or free in these two
// calls.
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

// A manual-reset event stays signalled until Reset; an auto-reset one is cleared by the wait that
// takes it, so one Set lets one waiter through.
class EventObject final : public KernelObject {
public:
    EventObject(bool manualReset, bool signaled) : m_manualReset(manualReset), m_signaled(signaled) {}
    bool IsWaitable() const override { return true; }
    bool IsSignaled() const override { return m_signaled; }
    // The result tells the wait whether the object was abandoned, which an event cannot be. Must
    // run under the same hold of the wait lock as the IsSignaled test, or two waiters could both
    // pass on one signal.
    bool TakeSignal() override
    {
        if (!m_manualReset) m_signaled = false;
        return false;
    }
    void Set() { m_signaled = true; }
    void Reset() { m_signaled = false; }

private:
    const bool m_manualReset;
    bool m_signaled;  // guarded by the wait lock
};

// Keeps 0 <= m_count <= m_maximum: CreateSemaphoreA checks the starting values, Release refuses to
// pass the maximum, and TakeSignal may be called only after IsSignaled returned true under the
// same lock.
class SemaphoreObject final : public KernelObject {
public:
    SemaphoreObject(LONG count, LONG maximum) : m_count(count), m_maximum(maximum) {}
    bool IsWaitable() const override { return true; }
    bool IsSignaled() const override { return m_count > 0; }
    bool TakeSignal() override
    {
        --m_count;
        return false;
    }
    bool Release(LONG add, LONG* previous)
    {
        // Comparing with the room left avoids the overflow that m_count + add could cause. With
        // count 3 and maximum 5, adding 3 is refused because 3 > 2; the count and *previous are
        // then left as they were.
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

// The security attributes and the name are ignored: each call makes a separate event.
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
    // Only an event that becomes signalled can release a waiter: setting one that is set
    // already wakes nobody (every thread waits on the one condition).
    bool becameSet = false;
    {
        std::lock_guard<std::mutex> guard(WaitLock());
        // Must be read before Set, after which the event would look as if it had been signalled
        // all along and nobody would be woken.
        becameSet = set && !event->IsSignaled();
        set ? event->Set() : event->Reset();
        if (becameSet) NoteSignal();
    }
    // Notified after the lock is left, so that woken threads do not run straight into a lock still
    // held here.
    if (becameSet) WaitCondition().notify_all();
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
    // Checked here so that a refusal by Release below can only mean that the count would pass the
    // maximum; the two cases have different error codes.
    if (releaseCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    bool released;
    {
        std::lock_guard<std::mutex> guard(WaitLock());
        released = semaphore->Release(releaseCount, previousCount);
        if (released) NoteSignal();
    }
    if (!released) {
        SetLastError(ERROR_TOO_MANY_POSTS);
        return FALSE;
    }
    WaitCondition().notify_all();
    return TRUE;
}

// ---------------------------------------------------------------------------------------
// Mutexes

namespace {

class MutexObject;

// Every live mutex, so that a thread's end can abandon what it owns. Guarded by the wait
// lock.
std::set<MutexObject*>& LiveMutexes()
{
    static auto* mutexes = new std::set<MutexObject*>;  // never destroyed: threads may outlive main
    return *mutexes;
}

// A recursive mutex owned by thread id. Thread 7 waiting on it twice gives owner 7 and depth 2,
// and it becomes free at the second Release. While m_owner is 0, m_depth is 0 too.
class MutexObject final : public KernelObject {
public:
    explicit MutexObject(std::unique_ptr<kelm::platform::LockFile> nameLock) : m_nameLock(std::move(nameLock))
    {
        std::lock_guard<std::mutex> guard(WaitLock());
        LiveMutexes().insert(this);
    }
    // Takes the wait lock, so the last reference to a mutex must not be dropped by code that holds
    // that lock: std::mutex is not recursive and the thread would block on itself.
    ~MutexObject() override
    {
        std::lock_guard<std::mutex> guard(WaitLock());
        LiveMutexes().erase(this);
    }
    MutexObject(const MutexObject&) = delete;
    MutexObject& operator=(const MutexObject&) = delete;

    bool IsWaitable() const override { return true; }
    // Signalled for its owner as well, so a thread that waits again on a mutex it holds goes one
    // level deeper instead of blocking.
    bool IsSignaled() const override { return m_owner == 0 || m_owner == GetCurrentThreadId(); }
    bool TakeSignal() override
    {
        kelm::platform::WatchThreadExit();  // so that the owner's end abandons it
        m_owner = GetCurrentThreadId();
        ++m_depth;
        // Reports the abandonment once: the first wait to take the mutex after its owner ended
        // gets true, later ones false.
        return std::exchange(m_abandoned, false);
    }
    /// One level less; false when the calling thread is not the owner.
    bool Release()
    {
        if (m_owner == 0 || m_owner != GetCurrentThreadId()) return false;
        if (--m_depth == 0) m_owner = 0;
        return true;
    }
    /// Frees the mutex of an owner thread that ended; true when it owned it.
    bool AbandonIfOwnedBy(DWORD threadId)
    {
        // A free mutex has nothing to abandon. For an owned one the depth is dropped whole,
        // however many times the ended thread had taken it.
        if (m_owner == 0 || m_owner != threadId) return false;
        m_owner = 0;
        m_depth = 0;
        m_abandoned = true;
        return true;
    }

private:
    const std::unique_ptr<kelm::platform::LockFile> m_nameLock;  // held for the mutex's life; null when unnamed
    // Guarded by the wait lock:
    DWORD m_owner = 0;  // thread id; 0 when free
    DWORD m_depth = 0;
    bool m_abandoned = false;
};

// Named mutexes of this process; an expired entry is a name no handle uses any more.
struct MutexNames {
    std::mutex lock;  // held across the lock file's creation, so one name gives one mutex
    // Weak references, so a name does not keep its mutex alive; the handles and the calls in
    // progress do.
    std::map<std::string, std::weak_ptr<MutexObject>> byName;
};

MutexNames& Names()
{
    static auto* names = new MutexNames;
    return *names;
}

// Under the wait lock: frees what `threadId` owned and tells the fake clock it ended.
void OnThreadEnds(DWORD threadId)
{
    bool abandoned = false;
    // The call stands left of || on purpose: the other way round, the first abandoned mutex would
    // short-circuit the rest and leave them owned by a thread that is gone.
    for (MutexObject* mutex : LiveMutexes()) abandoned = mutex->AbandonIfOwnedBy(threadId) || abandoned;
    if (abandoned) NoteSignal();
    kelm::platform::NoteThreadEnds();
}

// Work each thread of the layer does on itself when its routine has returned.
struct ThreadEndHandlers {
    std::mutex lock;
    std::vector<void (*)()> handlers;  // only grows
};

ThreadEndHandlers& EndHandlers()
{
    static auto* handlers = new ThreadEndHandlers;  // never destroyed: threads may end at exit
    return *handlers;
}

// Runs the end-of-thread work for threads the layer did not start (the main thread, a
// std::thread), when the C++ runtime ends them.
struct ThreadExitWatch {
    // Runs as a thread-local destructor. The thread id is a plain DWORD with no destructor of its
    // own, so it can still be read here.
    ~ThreadExitWatch()
    {
        {
            std::lock_guard<std::mutex> guard(WaitLock());
            OnThreadEnds(GetCurrentThreadId());
        }
        WaitCondition().notify_all();
    }
};

}  // namespace

// A handler also runs on threads already started, provided they have not yet copied the list in
// RunThreadEndHandlers.
void kelm::platform::AddThreadEndHandler(void (*handler)())
{
    std::lock_guard<std::mutex> guard(EndHandlers().lock);
    EndHandlers().handlers.push_back(handler);
}

// The watch is built the first time a thread passes here and destroyed when that thread ends;
// further calls on the same thread add nothing.
void kelm::platform::WatchThreadExit()
{
    thread_local ThreadExitWatch watch;
    (void)watch;
}

// A null or empty name gives a private mutex. A named one is looked up in this process first; if
// none is alive, a lock file taken under the name shows whether another process has it. An
// exception on the way ends in a null handle through NoThrow.
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) noexcept
{
    return kelm::platform::NoThrow<HANDLE>(nullptr, [&]() -> HANDLE {
        std::shared_ptr<MutexObject> mutex;
        bool exists = false;
        if (name && *name) {
            MutexNames& names = Names();
            std::lock_guard<std::mutex> guard(names.lock);
            std::weak_ptr<MutexObject>& entry = names.byName[name];
            // An entry whose mutex has died yields null here and is filled again below, just like
            // a name seen for the first time.
            mutex = entry.lock();
            exists = mutex != nullptr;
            if (!mutex) {
                auto nameLock = std::make_unique<kelm::platform::LockFile>(name);
                if (!nameLock->TryLock()) {
                    // Read at once, before the trace call or anything else can replace the last
                    // error.
                    const DWORD error = GetLastError();
                    if (error == ERROR_LOCK_VIOLATION) {
                        exists = true;  // another process holds the name
                    } else {
                        kelm::platform::TraceFormat(
                            "@CreateMutexA: no lock file for \"%s\" (error %u); the name stays in this process", name,
                            static_cast<unsigned>(error));
                    }
                    // A lock that was not obtained is not kept, so a mutex with a non-null
                    // m_nameLock does hold its name.
                    nameLock.reset();
                }
                // The constructor takes the wait lock while the names lock is held. The order is
                // therefore names lock first, then wait lock; taking them the other way round
                // elsewhere could deadlock.
                mutex = std::make_shared<MutexObject>(std::move(nameLock));
                entry = mutex;
            }
        } else {
            mutex = std::make_shared<MutexObject>(nullptr);
        }
        // As in Win32, a request for initial ownership is ignored when the name already existed:
        // the caller sees ERROR_ALREADY_EXISTS and has to wait for the mutex.
        if (initialOwner && !exists) {
            std::lock_guard<std::mutex> guard(WaitLock());
            mutex->TakeSignal();
        }
        const HANDLE handle = RegisterHandle(std::move(mutex));
        // Set last, because the lock file and the calls above may have changed the last error, and
        // this code is how the caller tells a new mutex from an existing one.
        SetLastError(exists ? ERROR_ALREADY_EXISTS : NO_ERROR);
        return handle;
    });
}

// Waiters are woken after any successful release, even one that only lowers the depth; they find
// the mutex still owned and go back to sleep.
BOOL ReleaseMutex(HANDLE handle) noexcept
{
    auto mutex = LookupHandleAs<MutexObject>(handle);
    if (!mutex) return FailWith(ERROR_INVALID_HANDLE, FALSE);
    {
        std::lock_guard<std::mutex> guard(WaitLock());
        if (!mutex->Release()) return FailWith(ERROR_NOT_OWNER, FALSE);
        NoteSignal();
    }
    WaitCondition().notify_all();
    return TRUE;
}

// ---------------------------------------------------------------------------------------
// Threads

namespace {

class ThreadObject;
// Null on threads that CreateThread did not start; for those, the pseudo handle resolves to no
// thread object.
thread_local ThreadObject* t_currentThread = nullptr;

// Works on a copy so that the handlers run without the list's lock: one that calls
// AddThreadEndHandler would otherwise block on itself.
void RunThreadEndHandlers()
{
    std::vector<void (*)()> handlers;
    {
        std::lock_guard<std::mutex> guard(EndHandlers().lock);
        handlers = EndHandlers().handlers;
    }
    for (void (*handler)() : handlers) handler();
}

#define PSEUDO_CURRENT_THREAD (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)))

// Holds a thread's start routine, suspend count and exit code. It becomes signalled when the
// routine and the end handlers are done and stays so, which is how other threads join it, since
// the std::thread itself is detached.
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
        // Both thread-locals are set before the routine can run, so GetCurrentThreadId inside it
        // gives the id that CreateThread reports.
        t_currentThread = self.get();
        t_threadId = self->m_threadId;
        self->WaitWhileSuspended();
        const DWORD code = self->m_routine(self->m_parameter);
        // Runs before m_finished is set, so whoever waits for the thread finds the handlers' work
        // complete.
        RunThreadEndHandlers();
        {
            // Exit code, finished flag and abandoned mutexes change under one hold of the lock: a
            // waiter that sees the thread finished also sees its code and can take the mutexes it
            // left.
            std::lock_guard<std::mutex> guard(WaitLock());
            self->m_exitCode = code;
            self->m_finished = true;
            NoteSignal();
            OnThreadEnds(self->m_threadId);
        }
        WaitCondition().notify_all();
        t_currentThread = nullptr;
    }

    // Returns the count before the call, or -1 on failure. A thread that suspends itself sleeps
    // inside this call until Resume brings the count back to 0.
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
        // If Resume came while the count was 0, it set this flag and returned 0; the thread's next
        // suspend of itself uses the flag up and returns 0 without sleeping. Several early resumes
        // count as one.
        if (m_pendingResume) {  // a resume arrived first: the wake-up is not lost
            m_pendingResume = false;
            return 0;
        }
        const DWORD previous = m_suspendCount++;
        WaitOnClock(guard, INFINITE, [this] { return m_suspendCount == 0; });
        return previous;
    }

    // Returns the count before the call, so 1 means that the thread is let go now. Created
    // suspended and suspended once more, the count is 2: the first call returns 2, the second
    // returns 1 and the routine starts.
    DWORD Resume()
    {
        DWORD previous;
        {
            std::lock_guard<std::mutex> guard(WaitLock());
            previous = m_suspendCount;
            if (m_suspendCount > 0) {
                --m_suspendCount;
                NoteSignal();
            } else if (!m_finished) {
                m_pendingResume = true;
            }
        }
        WaitCondition().notify_all();
        return previous;
    }

    // The lock pairs this with the end of Run: the caller gets either STILL_ACTIVE or the final
    // code.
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
        if (m_suspendCount != 0) WaitOnClock(guard, INFINITE, [this] { return m_suspendCount == 0; });
    }

    LPTHREAD_START_ROUTINE m_routine;
    LPVOID m_parameter;
    // Drawn from the counter that GetCurrentThreadId uses for other threads, so ids do not clash
    // between the two kinds. Fixed at construction, so it is known before the thread runs and
    // needs no lock.
    const DWORD m_threadId = g_nextThreadId.fetch_add(1);
    // Guarded by the wait lock:
    DWORD m_suspendCount;
    bool m_pendingResume = false;
    bool m_finished = false;
    DWORD m_exitCode = STILL_ACTIVE;
};

// `keep` must be empty on entry. For the pseudo handle the result points at the running thread's
// object but owns nothing, which is enough because Run holds a reference for as long as the thread
// executes its routine.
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
    const bool suspended = (flags & CREATE_SUSPENDED) != 0;
    auto object = std::make_shared<ThreadObject>(routine, parameter, suspended);
    HANDLE handle = RegisterHandle(object);
    // Noted before the std::thread exists, so the end of a very short thread cannot be noted ahead
    // of its start. A thread created suspended is not noted here.
    if (!suspended) {
        std::lock_guard<std::mutex> guard(WaitLock());
        NoteThreadRuns(object->ThreadId());
    }
    try {
        // The thread gets its own reference to the object, so closing the handle neither stops it
        // nor frees what it uses.
        std::thread(&ThreadObject::Run, object).detach();
    } catch (const std::system_error&) {
        kelm::platform::UnregisterHandle(handle);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (threadId) *threadId = object->ThreadId();
    return handle;
}

// Returns 0 on failure, and *threadId is then 0 as well, since `id` is filled only by a successful
// CreateThread.
uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned(WINAPI* routine)(void*), void* parameter,
                         unsigned flags, unsigned* threadId) noexcept
{
    static_assert(std::is_same_v<unsigned(WINAPI*)(void*), LPTHREAD_START_ROUTINE>,
                  "the C runtime's thread routine is CreateThread's");
    DWORD id = 0;
    const HANDLE thread =
        CreateThread(static_cast<LPSECURITY_ATTRIBUTES>(security), stackSize, routine, parameter, flags, &id);
    if (threadId) *threadId = id;
    return reinterpret_cast<uintptr_t>(thread);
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

// The priority is ignored; only the handle is checked. GetThreadPriority accordingly reports
// normal for every thread.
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
        // The handle is judged first: a bad handle together with a null exitCode gives
        // ERROR_INVALID_HANDLE.
        SetLastError(thread ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *exitCode = thread->ExitCode();
    return TRUE;
}

HANDLE GetCurrentThread() noexcept { return PSEUDO_CURRENT_THREAD; }

// A thread not started by CreateThread gets its id at its first call here and keeps it.
DWORD GetCurrentThreadId() noexcept
{
    if (t_threadId == 0) t_threadId = g_nextThreadId.fetch_add(1);
    return t_threadId;
}

DWORD GetCurrentProcessId() noexcept { return static_cast<DWORD>(::getpid()); }

// ---------------------------------------------------------------------------------------
// Waits

namespace {

// Resolves all handles to references first, so closing one during the wait does not free its
// object. `objects` is declared before the guard and so released after it, which matters because a
// mutex's destructor takes the wait lock.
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
    // Tests and takes in one go, so it must run under the wait lock and its true result must be
    // used: by then the signals are consumed.
    auto satisfied = [&]() {
        if (waitAll) {
            // Nothing is taken until every object is ready; otherwise a wait could hold some of
            // them while it sleeps for the rest.
            for (auto& object : objects)
                if (!object->IsSignaled()) return false;
            result = WAIT_OBJECT_0;
            for (DWORD i = 0; i < count; ++i) {
                // TakeSignal stands first so that it runs for every object, even once the result
                // is decided. The lowest abandoned index is reported: if 1 and 2 were abandoned,
                // the result is WAIT_ABANDONED_0 + 1.
                if (objects[i]->TakeSignal() && result == WAIT_OBJECT_0) result = WAIT_ABANDONED_0 + i;
            }
            return true;
        }
        // The lowest signalled index wins and only that object is taken: with 1 and 2 signalled
        // the result is WAIT_OBJECT_0 + 1, and 2 stays signalled for others.
        for (DWORD i = 0; i < count; ++i) {
            if (objects[i]->IsSignaled()) {
                result = (objects[i]->TakeSignal() ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
                return true;
            }
        }
        return false;
    };

    std::unique_lock<std::mutex> guard(WaitLock());
    // Tried before the timeout is looked at, so a timeout of 0 is a poll that still takes an
    // object that is ready.
    if (satisfied()) return result;
    if (timeoutMs == 0) return WAIT_TIMEOUT;
    return WaitOnClock(guard, timeoutMs, satisfied) ? result : WAIT_TIMEOUT;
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

// Drops only the table's reference. A thread goes on running, a wait in progress keeps its
// objects, and closing a mutex handle does not release the mutex.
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
    {
        std::unique_lock<std::mutex> guard(WaitLock());
        if (kelm::platform::ClockIsFake()) {
            // The condition is never true, so the sleep lasts until the fake clock has passed the
            // timeout.
            WaitOnClock(guard, milliseconds, [] { return false; });
            return;
        }
    }
    // Outside the lock: sleeping with the wait lock held would stall every wait and signal in the
    // process.
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// The low 32 bits of the clock, back to 0 after 4294967296 ms (about 49.7 days). Intervals come
// out right across the wrap when subtracted as DWORDs.
DWORD GetTickCount() noexcept { return static_cast<DWORD>(kelm::platform::ClockNowMs()); }

ULONGLONG GetTickCount64() noexcept { return kelm::platform::ClockNowMs(); }

DWORD timeGetTime() noexcept { return GetTickCount(); }

namespace {

// Outstanding timeBeginPeriod requests by period.
struct TimerPeriods {
    std::mutex lock;
    std::map<UINT, unsigned> requests;
};

TimerPeriods& Periods()
{
    static auto* periods = new TimerPeriods;
    return *periods;
}

}  // namespace

// Only keeps count of requests so that timeEndPeriod can check its match; no timer resolution is
// changed here.
MMRESULT timeBeginPeriod(UINT periodMs) noexcept
{
    if (periodMs == 0) return TIMERR_NOCANDO;
    return kelm::platform::NoThrow<MMRESULT>(TIMERR_NOCANDO, [&]() -> MMRESULT {
        TimerPeriods& periods = Periods();
        std::lock_guard<std::mutex> guard(periods.lock);
        ++periods.requests[periodMs];
        return TIMERR_NOERROR;
    });
}

MMRESULT timeEndPeriod(UINT periodMs) noexcept
{
    TimerPeriods& periods = Periods();
    std::lock_guard<std::mutex> guard(periods.lock);
    const auto it = periods.requests.find(periodMs);
    if (it == periods.requests.end()) return TIMERR_NOCANDO;
    // Erased at 0 so that a surplus call is refused: after two begins of period 1, two ends
    // succeed and a third gives TIMERR_NOCANDO.
    if (--it->second == 0) periods.requests.erase(it);
    return TIMERR_NOERROR;
}

// Returns the new value, as InterlockedDecrement does; the exchange calls below return the old
// one.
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

// Returns the value before the addition: 5 with 3 added gives 5 and leaves 8 in the target.
LONG InterlockedExchangeAdd(LONG volatile* target, LONG value) noexcept
{
    return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}

// Returns what the target held in either case, since a failed compare writes the value it found
// into `expected`. With 4 in the target, comparand 4 and exchange 9 return 4 and store 9;
// comparand 5 returns 4 and stores nothing. The caller detects success by a result equal to
// comparand. The `false` asks for the strong form, which does not fail spuriously.
LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) noexcept
{
    LONG expected = comparand;
    __atomic_compare_exchange_n(target, &expected, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return expected;
}
