// The layer's clock: ticks, sleeps and wait time-outs stepped on the fake clock, where
// every outcome is exact, and each timed call once on the real clock.
#include "platform/Clock.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/WinSync.h"
#include "platform/tests/ThreadTestSupport.h"

using kelm::platform::FakeClock;
using kelm::testing::ExitCodeOf;
using kelm::testing::Handle;
using kelm::testing::kHangMs;
using kelm::testing::NewEvent;
using kelm::testing::StartThread;

namespace {

// True while `thread` has not ended.
bool Runs(HANDLE thread) { return WaitForSingleObject(thread, 0) == WAIT_TIMEOUT; }

TEST(FakeClockTest, TimedWaitEndsExactlyAtItsTimeOutOrWhenSignalled)
{
    struct Case {
        const char* label;
        bool multiple;  // WaitForMultipleObjects on both events, else WaitForSingleObject on the first
        int eventToSet;  // -1: none
        // One field serves both kinds of case, since either way it is the moment at which the wait
        // must end.
        uint64_t atMs;  // when the event is set, or the time-out
        DWORD result;
    };
    const Case cases[] = {
        {"multiple, nothing set: times out at 3000", true, -1, 3000, WAIT_TIMEOUT},
        {"multiple, second event set at 1500", true, 1, 1500, WAIT_OBJECT_0 + 1},
        {"multiple, first event set at 2999", true, 0, 2999, WAIT_OBJECT_0},
        {"single, nothing set: times out at 3000", false, -1, 3000, WAIT_TIMEOUT},
        {"single, event set at 1", false, 0, 1, WAIT_OBJECT_0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A start other than 0 makes a time counted from zero differ from a true clock reading.
        constexpr uint64_t kStart = 70'000;
        FakeClock clock(kStart);
        Handle first(NewEvent(false, false));
        Handle second(NewEvent(false, false));
        DWORD result = 0;
        ULONGLONG endedAt = 0;
        auto body = [&]() -> DWORD {
            const HANDLE events[] = {first, second};
            result = c.multiple ? WaitForMultipleObjects(2, events, FALSE, 3000) : WaitForSingleObject(first, 3000);
            endedAt = GetTickCount64();
            return 0;
        };
        Handle thread(StartThread(body));
        // The time-out counts from the tick at which the wait begins, so the clock may move only
        // once the worker is waiting. Advancing by 2999 first would put the deadline at 75,999
        // instead of 73,000.
        ASSERT_TRUE(clock.WaitForWaiters(1));

        // Stops one millisecond short, where the wait must still be pending. For the event set at
        // 1 this advances by 0.
        clock.Advance(c.atMs - 1);
        EXPECT_TRUE(Runs(thread));
        EXPECT_EQ(clock.Waiters(), 1u);
        clock.Advance(1);
        // In the time-out cases the last millisecond alone ends the wait. In the others the worker
        // must still be waiting, and only the event set here releases it.
        if (c.eventToSet >= 0) {
            EXPECT_TRUE(Runs(thread)) << "the time-out is 3000 ms";
            ASSERT_TRUE(SetEvent(c.eventToSet == 0 ? first : second));
        }
        // The worker writes `result` and `endedAt`, so they are read only after its thread has
        // ended.
        ASSERT_EQ(WaitForSingleObject(thread, kHangMs), WAIT_OBJECT_0);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(endedAt, kStart + c.atMs);
        EXPECT_EQ(clock.Waiters(), 0u);
    }
}

TEST(FakeClockTest, WorkerLoopingOnSleepTakesEveryStepAtItsOwnTime)
{
    FakeClock clock(0);
    std::vector<ULONGLONG> steps;  // written by the worker while the test waits in Advance
    std::atomic<bool> quit{false};
    // The flag is looked at only between steps, so a sleep already begun is finished and recorded
    // before the worker can end.
    auto worker = [&]() -> DWORD {
        while (!quit) {
            Sleep(10);
            steps.push_back(GetTickCount64());
        }
        return 0;
    };
    Handle thread(StartThread(worker));
    ASSERT_TRUE(clock.WaitForWaiters(1));

    // Advance has to stop at each deadline and let the worker begin its next sleep before going
    // on. One jump to 100 would give a single step stamped 100.
    clock.Advance(100);
    EXPECT_EQ(steps, (std::vector<ULONGLONG>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
    // The clock reads 105 and the next deadline is 110, so no step may be added yet.
    clock.Advance(5);
    EXPECT_EQ(steps.size(), 10u);
    clock.Advance(5);
    EXPECT_EQ(steps.back(), 110u);

    // The worker is already in the sleep that ends at 120. It records that step, sees the flag and
    // leaves, which makes 12 steps and not 11.
    quit = true;
    clock.Advance(10);  // the last step sees the flag and ends the worker
    EXPECT_FALSE(Runs(thread));
    EXPECT_EQ(steps.size(), 12u);
    EXPECT_EQ(steps.back(), 120u);
}

TEST(FakeClockTest, WaitsWakeInDeadlineOrderAndAThreadWokenByOneRunsBeforeTimeMovesOn)
{
    FakeClock clock(500);
    CRITICAL_SECTION logLock;
    InitializeCriticalSection(&logLock);
    std::vector<std::string> log;
    auto note = [&](const char* who) {
        // Four threads append to the one log, and the time is read under the same lock, so entries
        // cannot interleave.
        kelm::platform::CriticalSectionGuard guard(logLock);
        log.push_back(std::string(who) + "@" + std::to_string(GetTickCount64()));
    };
    Handle relay(NewEvent(false, false));
    auto sleeper = [&](const char* who, DWORD ms) {
        // `who` and `ms` are copied because they are parameters that end when `sleeper` returns,
        // before the thread runs the inner lambda.
        return [&, who, ms]() -> DWORD {
            Sleep(ms);
            note(who);
            // B is logged before it sets the event, so D cannot get into the log ahead of it.
            if (std::string(who) == "B") SetEvent(relay);
            return 0;
        };
    };
    auto a = sleeper("A", 30);
    auto b = sleeper("B", 10);
    auto c = sleeper("C", 20);
    // D waits for B's event (long before its own time-out), then sleeps a little.
    auto d = [&]() -> DWORD {
        if (WaitForSingleObject(relay, 1000) != WAIT_OBJECT_0) return 1;
        Sleep(5);
        note("D");
        return 0;
    };
    Handle threads[] = {Handle(StartThread(a)), Handle(StartThread(b)), Handle(StartThread(c)), Handle(StartThread(d))};
    // All four must be waiting at tick 500, D on the event and the others in Sleep, or their
    // deadlines would start from a later tick.
    ASSERT_TRUE(clock.WaitForWaiters(4));

    // B wakes at 510 and frees D, whose Sleep(5) must be registered before time moves on, giving
    // 515. C follows at 520 and A at 530. Moving straight on from 510 would log D late.
    clock.Advance(50);
    EXPECT_EQ(log, (std::vector<std::string>{"B@510", "D@515", "C@520", "A@530"}));
    for (const Handle& thread : threads) {
        EXPECT_FALSE(Runs(thread));
        EXPECT_EQ(ExitCodeOf(thread), 0u);
    }
    // The lock may go only now that the loop above has checked that every thread using it has
    // ended.
    DeleteCriticalSection(&logLock);
}

TEST(FakeClockTest, TicksCrossThe32BitWrapWhile64BitTicksGoOn)
{
    constexpr uint64_t kWrap = uint64_t{1} << 32;
    // 5000 is 0x1388, so the low 32 bits start at 0xFFFFEC78 and reach 0 after exactly 5000 ms.
    FakeClock clock(kWrap - 5000);
    EXPECT_EQ(GetTickCount(), 0xFFFFEC78u);
    EXPECT_EQ(timeGetTime(), 0xFFFFEC78u);
    EXPECT_EQ(GetTickCount64(), kWrap - 5000);

    DWORD elapsed = 0;
    ULONGLONG wokeAt = 0;
    auto body = [&]() -> DWORD {
        const DWORD before = GetTickCount();
        Sleep(6000);
        // Here the tick is 1000 and `before` is 4,294,962,296; the subtraction modulo 2^32 gives
        // 6000.
        elapsed = GetTickCount() - before;  // unsigned difference: right across the wrap
        wokeAt = GetTickCount64();
        return 0;
    };
    Handle thread(StartThread(body));
    ASSERT_TRUE(clock.WaitForWaiters(1));

    clock.Advance(4999);
    EXPECT_EQ(GetTickCount(), 0xFFFFFFFFu);
    clock.Advance(1);
    EXPECT_EQ(GetTickCount(), 0u);
    EXPECT_EQ(timeGetTime(), 0u);
    EXPECT_EQ(GetTickCount64(), kWrap);
    EXPECT_TRUE(Runs(thread)) << "a deadline past the wrap is not taken as passed";

    // The sleep began 5000 ms before the wrap and lasts 6000, so its deadline is 1000 ms after it.
    clock.Advance(1000);
    EXPECT_FALSE(Runs(thread));
    EXPECT_EQ(elapsed, 6000u);
    EXPECT_EQ(wokeAt, kWrap + 1000);
    EXPECT_EQ(GetTickCount(), 1000u);
    EXPECT_EQ(timeGetTime(), 1000u);
}

TEST(FakeClockTest, EndingTheClockEndsPendingTimedWaitsAsTimedOut)
{
    Handle never(NewEvent(true, false));
    DWORD result = 0;
    auto body = [&]() -> DWORD {
        result = WaitForSingleObject(never, 60'000);
        Sleep(1);  // on the real clock again
        return 0;
    };
    // Kept outside the block because the thread has to outlive the fake clock, whose end is what
    // releases its wait.
    HANDLE started = nullptr;
    {
        FakeClock clock(0);
        started = StartThread(body);
        // EXPECT and not ASSERT: returning from here would skip the wait for the thread, which
        // still uses this function's locals, and leave its handle without an owner.
        EXPECT_TRUE(clock.WaitForWaiters(1));
    }
    Handle thread(started);
    ASSERT_EQ(WaitForSingleObject(thread, kHangMs), WAIT_OBJECT_0);
    // The fake clock never advanced, yet the 60-second wait reports an ordinary time-out.
    EXPECT_EQ(result, WAIT_TIMEOUT);
}

TEST(RealClockTest, EachTimedCallTakesAtLeastItsTime)
{
    Handle event(NewEvent(false, false));
    Handle owned(CreateMutexA(nullptr, FALSE, nullptr));
    Handle holding(NewEvent(true, false));
    Handle done(NewEvent(true, false));
    // A mutex can be taken again by the thread that owns it, so another thread must hold it for
    // the test's own wait to time out.
    auto holder = [&]() -> DWORD {
        WaitForSingleObject(owned, INFINITE);
        SetEvent(holding);
        WaitForSingleObject(done, INFINITE);
        ReleaseMutex(owned);
        return 0;
    };
    Handle holderThread(StartThread(holder));
    // Without this wait the cases could run before the holder owns the mutex, and the test would
    // acquire it instead of timing out.
    ASSERT_EQ(WaitForSingleObject(holding, kHangMs), WAIT_OBJECT_0);

    struct Case {
        const char* label;
        // A plain function pointer, so the lambdas below capture nothing and get both handles as
        // arguments.
        DWORD (*call)(HANDLE event, HANDLE mutex);
        DWORD result;
    };
    const Case cases[] = {
        {"Sleep", [](HANDLE, HANDLE) -> DWORD { Sleep(20); return WAIT_TIMEOUT; }, WAIT_TIMEOUT},
        {"WaitForSingleObject", [](HANDLE e, HANDLE) { return WaitForSingleObject(e, 20); }, WAIT_TIMEOUT},
        {"WaitForMultipleObjects, any",
         [](HANDLE e, HANDLE m) {
             const HANDLE both[] = {e, m};
             return WaitForMultipleObjects(2, both, FALSE, 20);
         },
         WAIT_TIMEOUT},
        {"WaitForMultipleObjects, all",
         [](HANDLE e, HANDLE m) {
             const HANDLE both[] = {e, m};
             return WaitForMultipleObjects(2, both, TRUE, 20);
         },
         WAIT_TIMEOUT},
        {"a mutex another thread owns", [](HANDLE, HANDLE m) { return WaitForSingleObject(m, 20); }, WAIT_TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const DWORD tick = GetTickCount();
        const DWORD mmTick = timeGetTime();
        const ULONGLONG tick64 = GetTickCount64();
        EXPECT_EQ(c.call(event, owned), c.result);
        // The lower bound leaves one millisecond of slack under the 20 asked for. There is no
        // upper bound, since a busy machine may wake the thread later.
        EXPECT_GE(static_cast<DWORD>(GetTickCount() - tick), 19u);
        EXPECT_GE(static_cast<DWORD>(timeGetTime() - mmTick), 19u);
        EXPECT_GE(GetTickCount64() - tick64, 19u);
    }
    // Lets the holder release the mutex and end; it is waited for because it uses this function's
    // locals by reference.
    SetEvent(done);
    EXPECT_EQ(WaitForSingleObject(holderThread, kHangMs), WAIT_OBJECT_0);
}

TEST(TimerPeriodTest, RequestsAreCountedPerPeriod)
{
    struct Step {
        const char* label;
        bool begin;
        UINT periodMs;
        MMRESULT result;
    };
    // The rows depend on their order, as the count carries over: period 1 goes to 1, then 2, is
    // untouched by the refused end of period 5, drops to 1 and 0, and then a further end is
    // refused.
    const Step steps[] = {
        {"first begin", true, 1, TIMERR_NOERROR},         {"second begin", true, 1, TIMERR_NOERROR},
        {"end of another period", false, 5, TIMERR_NOCANDO}, {"first end", false, 1, TIMERR_NOERROR},
        {"second end", false, 1, TIMERR_NOERROR},          {"end without a begin", false, 1, TIMERR_NOCANDO},
        {"period 0", true, 0, TIMERR_NOCANDO},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        EXPECT_EQ(step.begin ? timeBeginPeriod(step.periodMs) : timeEndPeriod(step.periodMs), step.result);
    }
}

}  // namespace
