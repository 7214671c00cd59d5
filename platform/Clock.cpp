#include "platform/Clock.h"

#include <atomic>
#include <cassert>
#include <chrono>
#include <map>
#include <set>
#include <utility>

#include "platform/KernelObject.h"
#include "platform/Trace.h"
#include "platform/WinSync.h"

namespace kelm::platform {
namespace {

// How long one step of Advance waits for a woken thread to block again (design note 4).
constexpr std::chrono::seconds kSettleLimit{30};

// One sleep or timed wait pending on the fake clock; lives on the waiting thread's stack.
struct ClockWaiter {
    uint64_t deadlineMs;
    DWORD threadId;
    bool released = false;  // Advance reached its deadline
};

// The fake clock's bookkeeping, guarded by the wait lock.
struct FakeClockState {
    // Pending timed waits by (deadline, order of arrival).
    std::map<std::pair<uint64_t, uint64_t>, ClockWaiter*> waiters;
    uint64_t arrivals = 0;
    std::set<DWORD> blocked;  // threads blocked in a wait of the layer
    std::set<DWORD> running;  // threads the current step of Advance waits for
    bool stepping = false;
};

FakeClockState* g_fake = nullptr;  // guarded by the wait lock
uint64_t g_generation = 0;         // guarded by the wait lock; changes with each install and removal
std::atomic<bool> g_fakeInstalled{false};
std::atomic<uint64_t> g_fakeNowMs{0};  // written under the wait lock

uint64_t MonotonicMs() noexcept
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// The calling thread has become blocked; a step waiting for it may go on.
void MarkBlocked(FakeClockState& fake, DWORD self)
{
    fake.blocked.insert(self);
    if (fake.running.erase(self) != 0) WaitCondition().notify_all();
}

}  // namespace

uint64_t ClockNowMs() noexcept
{
    return g_fakeInstalled.load() ? g_fakeNowMs.load() : MonotonicMs();
}

bool ClockIsFake() { return g_fake != nullptr; }

bool WaitOnClock(std::unique_lock<std::mutex>& guard, DWORD timeoutMs, const std::function<bool()>& satisfied)
{
    std::condition_variable& condition = WaitCondition();
    const bool timed = timeoutMs != INFINITE;
    if (!g_fake) {
        if (!timed) {
            condition.wait(guard, satisfied);
            return true;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        return condition.wait_until(guard, deadline, satisfied);
    }

    WatchThreadExit();  // a thread the layer did not start may end while a step waits for it
    FakeClockState& fake = *g_fake;
    const uint64_t generation = g_generation;
    const DWORD self = GetCurrentThreadId();
    ClockWaiter waiter{g_fakeNowMs.load() + timeoutMs, self};
    std::pair<uint64_t, uint64_t> key{waiter.deadlineMs, fake.arrivals++};
    if (timed) {
        fake.waiters.emplace(key, &waiter);
        condition.notify_all();  // for WaitForWaiters
    }
    bool result = false;
    for (;;) {
        if (satisfied()) {
            result = true;
            break;
        }
        if (waiter.released) break;
        if (g_generation != generation) {
            // The fake clock has gone: a timed wait ends as timed out, others wait on.
            if (!timed) {
                condition.wait(guard, satisfied);
                result = true;
            }
            return result;
        }
        MarkBlocked(fake, self);
        condition.wait(guard);
        if (g_generation == generation) fake.blocked.erase(self);
    }
    if (g_generation == generation) {
        if (timed && !waiter.released) fake.waiters.erase(key);
        if (result && fake.stepping) fake.running.insert(self);
    }
    return result;
}

void NoteSignal()
{
    if (g_fake && g_fake->stepping) g_fake->running.insert(g_fake->blocked.begin(), g_fake->blocked.end());
}

void NoteThreadRuns(DWORD threadId)
{
    if (g_fake && g_fake->stepping) g_fake->running.insert(threadId);
}

void NoteThreadEnds()
{
    if (!g_fake) return;
    const DWORD self = GetCurrentThreadId();
    g_fake->blocked.erase(self);
    if (g_fake->running.erase(self) != 0) WaitCondition().notify_all();
}

// ---------------------------------------------------------------------------------------
// FakeClock

FakeClock::FakeClock(uint64_t startMs)
{
    auto state = new FakeClockState;
    {
        std::lock_guard<std::mutex> guard(WaitLock());
        assert(!g_fake && "one FakeClock at a time");
        g_fakeNowMs.store(startMs);
        g_fake = state;
        ++g_generation;
        g_fakeInstalled.store(true);
    }
}

FakeClock::~FakeClock()
{
    FakeClockState* state = nullptr;
    {
        std::lock_guard<std::mutex> guard(WaitLock());
        state = std::exchange(g_fake, nullptr);
        ++g_generation;
        g_fakeInstalled.store(false);
    }
    WaitCondition().notify_all();
    delete state;  // no waiter touches it once the generation has changed
}

uint64_t FakeClock::Now() const noexcept { return g_fakeNowMs.load(); }

void FakeClock::Advance(uint64_t ms)
{
    std::unique_lock<std::mutex> guard(WaitLock());
    FakeClockState& fake = *g_fake;
    std::condition_variable& condition = WaitCondition();
    const uint64_t target = g_fakeNowMs.load() + ms;
    fake.stepping = true;
    while (!fake.waiters.empty() && fake.waiters.begin()->first.first <= target) {
        ClockWaiter& waiter = *fake.waiters.begin()->second;
        fake.waiters.erase(fake.waiters.begin());
        g_fakeNowMs.store(waiter.deadlineMs);
        waiter.released = true;
        fake.running.insert(waiter.threadId);
        condition.notify_all();
        const auto limit = std::chrono::steady_clock::now() + kSettleLimit;
        if (!condition.wait_until(guard, limit, [&] { return fake.running.empty(); })) {
            TraceFormat("@FakeClock: %zu woken thread(s) did not block again within %lld s at %llu ms; time goes on",
                        fake.running.size(), static_cast<long long>(kSettleLimit.count()),
                        static_cast<unsigned long long>(waiter.deadlineMs));
            fake.running.clear();
        }
    }
    g_fakeNowMs.store(target);
    fake.stepping = false;
    fake.running.clear();
}

bool FakeClock::WaitForWaiters(size_t count, DWORD realTimeoutMs) const
{
    std::unique_lock<std::mutex> guard(WaitLock());
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeoutMs);
    return WaitCondition().wait_until(guard, limit, [&] { return g_fake->waiters.size() >= count; });
}

size_t FakeClock::Waiters() const
{
    std::lock_guard<std::mutex> guard(WaitLock());
    return g_fake->waiters.size();
}

}  // namespace kelm::platform
