/*
 * Exercises Win32-style events, single and multiple waits, semaphores, threads with suspend and
 * resume, critical sections and interlocked operations. Most tests that need a second thread start
 * it from a lambda that captures the test's locals by reference, steer it with events and read its
 * verdict from the thread's exit code. The test side bounds its waits for a worker by kHangMs, so
 * a lost wake-up shows up as a failed check and not as an endless run. A wait with a timeout of
 * zero serves as a probe: it tells whether an object is signalled, and on an auto-reset event or a
 * semaphore it also takes the signal.
 */
#include "platform/WinSync.h"

#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "platform/tests/ThreadTestSupport.h"

using kelm::testing::Handle;
using kelm::testing::kHangMs;
using kelm::testing::NewEvent;
using kelm::testing::StartThread;

namespace {

TEST(WinSyncTest, EventResetModesAndSignalsSentBeforeTheWait)
{
    struct Case {
        const char* label;
        bool manualReset;
        bool initiallySet;
        bool setBeforeWait;
        // Expected results of two waits in a row with no SetEvent between them, which is what
        // tells the modes apart: the first wait uses up an auto-reset event, so the second times
        // out, while a manual-reset event satisfies both.
        DWORD first;
        DWORD second;
    };
    const Case cases[] = {
        {"auto, set before the wait", false, false, true, WAIT_OBJECT_0, WAIT_TIMEOUT},
        {"auto, created set", false, true, false, WAIT_OBJECT_0, WAIT_TIMEOUT},
        {"manual, set before the wait", true, false, true, WAIT_OBJECT_0, WAIT_OBJECT_0},
        {"manual, created set", true, true, false, WAIT_OBJECT_0, WAIT_OBJECT_0},
        {"never set", true, false, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Handle event(NewEvent(c.manualReset, c.initiallySet));
        ASSERT_NE(event, nullptr);
        if (c.setBeforeWait) {
            ASSERT_TRUE(SetEvent(event));
        }
        EXPECT_EQ(WaitForSingleObject(event, 0), c.first);
        EXPECT_EQ(WaitForSingleObject(event, 10), c.second);
        // The event may be set or already unset here, depending on the row. The reset must succeed
        // from both states and leave the event unset.
        ASSERT_TRUE(ResetEvent(event));
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    }
}

TEST(WinSyncTest, ClosedAndForeignHandlesAreRefused)
{
    // A raw HANDLE, because the test closes it by hand and then goes on using the stale value.
    HANDLE event = NewEvent(false, false);
    ASSERT_TRUE(CloseHandle(event));
    EXPECT_FALSE(CloseHandle(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);

    Handle semaphore(CreateSemaphoreA(nullptr, 1, 1, nullptr));
    // Clears the error left by the calls above, which is the same code, so that the check below
    // can only be met by this SetEvent.
    SetLastError(0);
    EXPECT_FALSE(SetEvent(semaphore));  // not an event
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // An empty handle list is a failure, not a wait that is satisfied at once.
    EXPECT_EQ(WaitForMultipleObjects(0, nullptr, FALSE, 0), WAIT_FAILED);
}

TEST(WinSyncTest, SetEventWakesAWaitingThread)
{
    Handle event(NewEvent(false, false));
    Handle waiting(NewEvent(true, false));
    auto body = [&]() -> DWORD {
        // Tells the test that the worker is about to block. SetEvent may still run before the wait
        // has begun; that does no harm, since an auto-reset event stays set until a wait takes it.
        SetEvent(waiting);
        // 7 is returned only after a successful wait, and it differs both from the failure code 1
        // and from the 0 that the test puts into its variable beforehand.
        return WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0 ? 7 : 1;
    };
    Handle thread(StartThread(body));
    ASSERT_EQ(WaitForSingleObject(waiting, kHangMs), WAIT_OBJECT_0);
    ASSERT_TRUE(SetEvent(event));
    ASSERT_EQ(WaitForSingleObject(thread, kHangMs), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // the thread took the auto-reset signal
}

TEST(WinSyncTest, ManualResetEventReleasesEveryWaiter)
{
    constexpr int kThreads = 6;
    Handle gate(NewEvent(true, false));
    auto body = [&]() -> DWORD { return WaitForSingleObject(gate, INFINITE); };
    std::vector<HANDLE> threads;
    for (int i = 0; i < kThreads; ++i) threads.push_back(StartThread(body));
    // There is no handshake with the workers, so some may reach their wait only after this call.
    // They still pass, because a manual-reset event stays set, and each hands its wait result back
    // as the exit code.
    ASSERT_TRUE(SetEvent(gate));
    EXPECT_EQ(WaitForMultipleObjects(kThreads, threads.data(), TRUE, kHangMs), WAIT_OBJECT_0);
    for (HANDLE thread : threads) {
        // Starts at 1 because WAIT_OBJECT_0 is 0: a query that left the variable alone must not
        // pass for success.
        DWORD code = 1;
        EXPECT_TRUE(GetExitCodeThread(thread, &code));
        EXPECT_EQ(code, WAIT_OBJECT_0);
        CloseHandle(thread);
    }
}

TEST(WinSyncTest, WaitForAnyTakesOnlyTheFirstSignalledObject)
{
    Handle unset(NewEvent(false, false));
    Handle first(NewEvent(false, true));
    Handle second(NewEvent(false, true));
    const HANDLE handles[] = {unset, first, second};
    // With several objects signalled, the lowest index wins. Index 0 is unset and 1 and 2 are set,
    // so the result is WAIT_OBJECT_0 + 1.
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT);     // taken
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);   // left alone until now
    // Both signals have been used up by the waits above, so nothing in the array is left to take.
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 10), WAIT_TIMEOUT);
}

TEST(WinSyncTest, WaitForAllTakesNothingUntilEveryObjectIsSignalled)
{
    Handle ready(NewEvent(false, true));
    Handle late(NewEvent(false, false));
    Handle semaphore(CreateSemaphoreA(nullptr, 1, 5, nullptr));
    const HANDLE handles[] = {ready, late, semaphore};
    // One object is unset, so the wait for all three must time out without using up the signal of
    // the set event or the semaphore's unit.
    EXPECT_EQ(WaitForMultipleObjects(3, handles, TRUE, 10), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(ready, 0), WAIT_OBJECT_0);  // was not taken by the failed wait
    // The probe above took the auto-reset signal, so it has to be given again before the full
    // wait.
    ASSERT_TRUE(SetEvent(ready));

    // Supplies the one missing signal. The test may or may not be blocked in its wait by then, and
    // the wait must succeed in both cases.
    auto body = [&]() -> DWORD { return SetEvent(late) ? 0 : 1; };
    Handle thread(StartThread(body));
    EXPECT_EQ(WaitForMultipleObjects(3, handles, TRUE, kHangMs), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(ready, 0), WAIT_TIMEOUT);  // all three taken together
    EXPECT_EQ(WaitForSingleObject(late, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);

    // One semaphore unit cannot satisfy the same handle twice in one wait.
    ASSERT_TRUE(ReleaseSemaphore(semaphore, 1, nullptr));
    // The duplicate is refused as a bad parameter even with a zero timeout. The two probes at the
    // end show that the unit released above is still there, exactly once.
    const HANDLE twice[] = {semaphore, semaphore};
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
}

TEST(WinSyncTest, SemaphoreCountsUpToItsMaximum)
{
    // Three refused pairs of counts: an initial count above the maximum, a maximum of zero, and a
    // negative initial count.
    EXPECT_EQ(CreateSemaphoreA(nullptr, 3, 2, nullptr), nullptr);
    EXPECT_EQ(CreateSemaphoreA(nullptr, 0, 0, nullptr), nullptr);
    EXPECT_EQ(CreateSemaphoreA(nullptr, -1, 2, nullptr), nullptr);

    Handle semaphore(CreateSemaphoreA(nullptr, 0, 2, nullptr));
    ASSERT_NE(semaphore, nullptr);
    EXPECT_EQ(WaitForSingleObject(semaphore, 10), WAIT_TIMEOUT);
    LONG previous = -1;
    ASSERT_TRUE(ReleaseSemaphore(semaphore, 1, &previous));
    EXPECT_EQ(previous, 0);
    SetLastError(0);
    // A count is never negative, so finding -1 again shows that the refused release did not write
    // its output.
    previous = -1;
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 2, &previous));  // 1 + 2 passes the maximum
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    EXPECT_EQ(previous, -1);
    SetLastError(0);
    // A release must add at least one unit; zero is an error and not a call without effect.
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(ReleaseSemaphore(semaphore, 1, &previous));  // the refused posts left it at 1
    EXPECT_EQ(previous, 1);
    // The count went from 0 to 1, stayed there through the refused calls and rose to 2, so exactly
    // two probes succeed.
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
}

TEST(WinSyncTest, SemaphoreHandsEveryItemToAConsumerInOrder)
{
    constexpr int kItems = 2000;
    constexpr LONG kSlots = 4;
    // One semaphore counts items ready to be read, the other free places, and each unit taken from
    // one is given back to the other. The producer therefore gets at most four items ahead and
    // never overwrites an unread slot: item 5 goes to slot 5 % 4 = 1 only after item 1 has been
    // read and its place released.
    Handle filled(CreateSemaphoreA(nullptr, 0, kSlots, nullptr));
    Handle emptySlots(CreateSemaphoreA(nullptr, kSlots, kSlots, nullptr));
    int ring[kSlots] = {};  // guarded by the two semaphores
    auto consumer = [&]() -> DWORD {
        for (int expected = 0; expected < kItems; ++expected) {
            // The exit code names the step that failed: 1 for a wait that did not succeed, 2 for a
            // wrong or misplaced item, 3 for a refused release.
            if (WaitForSingleObject(filled, kHangMs) != WAIT_OBJECT_0) return 1;
            if (ring[expected % kSlots] != expected) return 2;
            if (!ReleaseSemaphore(emptySlots, 1, nullptr)) return 3;
        }
        return 0;
    };
    Handle thread(StartThread(consumer));
    for (int item = 0; item < kItems; ++item) {
        ASSERT_EQ(WaitForSingleObject(emptySlots, kHangMs), WAIT_OBJECT_0);
        // The slot must be written before the release, since that release is what allows the
        // consumer to read it.
        ring[item % kSlots] = item;
        ASSERT_TRUE(ReleaseSemaphore(filled, 1, nullptr));
    }
    ASSERT_EQ(WaitForSingleObject(thread, kHangMs), WAIT_OBJECT_0);
    DWORD code = 99;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 0u);
}

TEST(WinSyncTest, SuspendedThreadRunsOnlyAfterResume)
{
    std::atomic<bool> resumed{false};
    // The result records when the body ran: if it started before the resume, it would read false
    // and return 1.
    auto body = [&]() -> DWORD { return resumed.load() ? 42 : 1; };
    DWORD threadId = 0;
    // The address of the local lambda travels as the thread parameter, and the captureless lambda
    // turns it back into a call. The local must therefore live until the thread has ended, which
    // the later wait on the thread sees to.
    Handle thread(CreateThread(
        nullptr, 32000, [](LPVOID p) -> DWORD { return (*static_cast<decltype(body)*>(p))(); }, &body,
        CREATE_SUSPENDED, &threadId));
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(threadId, 0u);
    EXPECT_NE(threadId, GetCurrentThreadId());
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread, 10), WAIT_TIMEOUT);
    EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST));  // accepted as a hint

    // Must come before ResumeThread; in the other order the thread could read the flag too early
    // and return 1.
    resumed = true;
    EXPECT_EQ(ResumeThread(thread), 1u);  // previous suspend count
    ASSERT_EQ(WaitForSingleObject(thread, kHangMs), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(ResumeThread(thread), 0u);  // a finished thread has nothing to resume
}

TEST(WinSyncTest, ThreadSuspendingItselfNeverLosesAResume)
{
    // The worker announces each suspension and then suspends; the test resumes it once per
    // announcement. The resume races the suspension: it may come before the worker is
    // suspended (it must then be kept) or after. A lost wake-up hangs the worker.
    constexpr int kRounds = 3000;
    // Auto-reset, so that one announcement is taken exactly once and leads to exactly one resume.
    Handle announced(NewEvent(false, false));
    std::atomic<int> rounds{0};
    auto body = [&]() -> DWORD {
        for (int i = 0; i < kRounds; ++i) {
            // Has to come before the suspension, because a suspended worker could not tell the
            // test to resume it.
            SetEvent(announced);
            if (SuspendThread(GetCurrentThread()) == static_cast<DWORD>(-1)) return 1;
            rounds.fetch_add(1);
        }
        return 0;
    };
    Handle thread(StartThread(body));
    for (int i = 0; i < kRounds; ++i) {
        ASSERT_EQ(WaitForSingleObject(announced, kHangMs), WAIT_OBJECT_0) << "round " << i;
        // The worker cannot announce again until this resume has ended its current suspension, so
        // two announcements never merge into one signal.
        ASSERT_NE(ResumeThread(thread), static_cast<DWORD>(-1));
    }
    ASSERT_EQ(WaitForSingleObject(thread, kHangMs), WAIT_OBJECT_0) << "a resume was lost";
    DWORD code = 99;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(rounds.load(), kRounds);
}

TEST(WinSyncTest, OneResumeEndsOnlyOneSelfSuspension)
{
    // Two suspensions need two resumes: a kept resume is not a licence to skip the next one.
    Handle firstDone(NewEvent(true, false));
    auto body = [&]() -> DWORD {
        SuspendThread(GetCurrentThread());
        SetEvent(firstDone);
        SuspendThread(GetCurrentThread());
        return 5;
    };
    Handle thread(StartThread(body));
    // Sent without waiting for the worker, so it may arrive before the first suspension has begun;
    // the test then depends on its being kept.
    ResumeThread(thread);
    ASSERT_EQ(WaitForSingleObject(firstDone, kHangMs), WAIT_OBJECT_0);
    // Gives a worker that wrongly skipped its second suspension 20 ms to finish and so be noticed.
    EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);  // still in its second suspension
    ResumeThread(thread);
    ASSERT_EQ(WaitForSingleObject(thread, kHangMs), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 5u);
}

TEST(WinSyncTest, ClosingAThreadHandleLetsTheThreadFinish)
{
    Handle go(NewEvent(true, false));
    Handle done(NewEvent(true, false));
    auto body = [&]() -> DWORD {
        WaitForSingleObject(go, INFINITE);
        SetEvent(done);
        return 0;
    };
    HANDLE thread = StartThread(body);
    // The thread is still held back by the unset event at this point. Closing the handle must end
    // only the use of the handle, not the thread.
    ASSERT_TRUE(CloseHandle(thread));
    DWORD code = 0;
    EXPECT_FALSE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetEvent(go);
    // No thread handle is left to wait on, so this event is the sign that the body ran on after
    // the close.
    EXPECT_EQ(WaitForSingleObject(done, kHangMs), WAIT_OBJECT_0);
}

TEST(WinSyncTest, CriticalSectionIsRecursiveAndExcludesOtherThreads)
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    // Both events are auto-reset and work as a turnstile: one step allows one attempt and one
    // answer hands control back, so each result is read only after it has been written.
    Handle step(NewEvent(false, false));
    Handle answered(NewEvent(false, false));
    // -1 means that no attempt was made yet, which cannot be mistaken for FALSE or for a
    // successful entry.
    std::atomic<int> attempts[3] = {-1, -1, -1};
    auto other = [&]() -> DWORD {
        for (int i = 0; i < 2; ++i) {
            WaitForSingleObject(step, INFINITE);
            attempts[i] = TryEnterCriticalSection(&section);
            if (attempts[i]) LeaveCriticalSection(&section);
            SetEvent(answered);
        }
        WaitForSingleObject(step, INFINITE);
        EnterCriticalSection(&section);  // blocks until the owner has left both levels
        attempts[2] = 1;
        LeaveCriticalSection(&section);
        return 0;
    };

    EnterCriticalSection(&section);
    EnterCriticalSection(&section);  // the owner may enter again
    // This makes three levels and the leave below brings it back to two, which are held when the
    // other thread starts.
    EXPECT_TRUE(TryEnterCriticalSection(&section));
    LeaveCriticalSection(&section);
    Handle thread(StartThread(other));
    SetEvent(step);
    ASSERT_EQ(WaitForSingleObject(answered, kHangMs), WAIT_OBJECT_0);
    EXPECT_EQ(attempts[0], FALSE);
    LeaveCriticalSection(&section);  // one level still held
    SetEvent(step);
    ASSERT_EQ(WaitForSingleObject(answered, kHangMs), WAIT_OBJECT_0);
    EXPECT_EQ(attempts[1], FALSE);
    // Sent while one level is still held. The other thread may reach its blocking enter before or
    // after the last leave, and must get in either way.
    SetEvent(step);
    LeaveCriticalSection(&section);
    ASSERT_EQ(WaitForSingleObject(thread, kHangMs), WAIT_OBJECT_0);
    EXPECT_EQ(attempts[2], 1);
    DeleteCriticalSection(&section);
}

TEST(WinSyncTest, CriticalSectionAndInterlockedKeepCountsAcrossThreads)
{
    constexpr int kThreads = 4;
    constexpr int kIncrements = 20000;
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    int guarded = 0;
    LONG volatile counter = 0;
    auto body = [&]() -> DWORD {
        for (int i = 0; i < kIncrements; ++i) {
            // Nesting two guards on the same section makes every pass depend on recursive entry.
            // The plain int is correct only if the inner guard's exit does not yet let other
            // threads in.
            kelm::platform::CriticalSectionGuard outer(section);
            kelm::platform::CriticalSectionGuard inner(section);
            ++guarded;
            InterlockedIncrement(&counter);
        }
        return 0;
    };
    std::vector<HANDLE> threads;
    for (int i = 0; i < kThreads; ++i) threads.push_back(StartThread(body));
    ASSERT_EQ(WaitForMultipleObjects(kThreads, threads.data(), TRUE, kHangMs), WAIT_OBJECT_0);
    for (HANDLE thread : threads) CloseHandle(thread);
    // 4 * 20000 = 80000 for both counters; a lost update would leave one of them lower.
    EXPECT_EQ(guarded, kThreads * kIncrements);
    EXPECT_EQ(counter, kThreads * kIncrements);
    DeleteCriticalSection(&section);

    // Single-threaded from here on. The calls return the value from before the change, except
    // InterlockedDecrement, which returns the new one. The variable goes 5, 9, -1, 2, 1.
    LONG volatile value = 5;
    EXPECT_EQ(InterlockedCompareExchange(&value, 9, 4), 5);  // no match: unchanged
    EXPECT_EQ(value, 5);
    EXPECT_EQ(InterlockedCompareExchange(&value, 9, 5), 5);
    EXPECT_EQ(value, 9);
    EXPECT_EQ(InterlockedExchange(&value, -1), 9);
    EXPECT_EQ(InterlockedExchangeAdd(&value, 3), -1);
    EXPECT_EQ(InterlockedDecrement(&value), 1);
}

TEST(WinSyncTest, TickCountAdvancesAcrossASleep)
{
    const DWORD start = GetTickCount();
    Sleep(20);
    // Unsigned subtraction stays right when the counter wraps between the readings: from
    // 0xFFFFFFF0 to 4 gives 20. The bound is one below the sleep because both readings are whole
    // milliseconds.
    EXPECT_GE(static_cast<DWORD>(GetTickCount() - start), 19u);  // wrap-safe difference
}

}  // namespace
