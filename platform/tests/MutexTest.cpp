// Mutexes: recursive ownership, abandonment by an owner that ends, and refusals. Named
// mutexes are tested with the lock files (SingleInstanceTest.cpp).
#include "platform/WinSync.h"

#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/tests/ThreadTestSupport.h"

using kelm::testing::Handle;
using kelm::testing::kHangMs;
using kelm::testing::NewEvent;
using kelm::testing::WaitFromAnotherThread;

namespace {

// CreateMutexA with TRUE gives the creating thread level one and the zero wait adds level two, so
// it takes two releases to free the mutex. The waits from another thread after each release show
// the count going down, and a third release must fail.
TEST(MutexTest, TheOwnerMayTakeItAgainAndOthersWaitUntilEveryLevelIsReleased)
{
    Handle mutex(CreateMutexA(nullptr, TRUE, nullptr));
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(GetLastError(), NO_ERROR);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // second level
    EXPECT_EQ(WaitFromAnotherThread(mutex, 10), WAIT_TIMEOUT);

    // The last error belongs to the thread that made the call, so the lambda returns it as the
    // thread's exit code and the test reads it from there.
    auto foreignRelease = [&]() -> DWORD { return ReleaseMutex(mutex) ? 0 : GetLastError(); };
    Handle thread(kelm::testing::StartThread(foreignRelease));
    ASSERT_EQ(WaitForSingleObject(thread, kHangMs), WAIT_OBJECT_0);
    EXPECT_EQ(kelm::testing::ExitCodeOf(thread), ERROR_NOT_OWNER);

    ASSERT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitFromAnotherThread(mutex, 10), WAIT_TIMEOUT) << "one level is still held";
    ASSERT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitFromAnotherThread(mutex, kHangMs), WAIT_OBJECT_0);
    // Clearing the last error first makes sure that ERROR_NOT_OWNER comes from this release and
    // not from an earlier call.
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
}

TEST(MutexTest, AnOwnerThatEndsAbandonsTheMutexToTheNextWaiterOnce)
{
    struct Case {
        const char* label;
        bool layerThread;     // CreateThread, else a std::thread
        bool waiterBlocked;   // a waiter is already blocked when the owner ends
    };
    const Case cases[] = {
        {"thread of the layer, taken afterwards", true, false},
        {"std::thread, taken afterwards", false, false},
        {"thread of the layer, waiter blocked", true, true},
        {"std::thread, waiter blocked", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Handle mutex(CreateMutexA(nullptr, FALSE, nullptr));
        // This event is never set. It sits at index 0 of the waits below, so the abandoned mutex
        // is found at index 1 and the result must carry that index: 0x80 + 1 = 0x81.
        Handle unset(NewEvent(true, false));
        Handle taken(NewEvent(true, false));
        Handle end(NewEvent(true, false));
        auto owner = [&]() -> DWORD {
            WaitForSingleObject(mutex, INFINITE);
            WaitForSingleObject(mutex, INFINITE);  // two levels, neither released
            SetEvent(taken);
            WaitForSingleObject(end, INFINITE);
            return 0;
        };
        Handle layerThread(c.layerThread ? kelm::testing::StartThread(owner) : nullptr);
        std::thread plainThread;
        if (!c.layerThread) plainThread = std::thread(owner);
        ASSERT_EQ(WaitForSingleObject(taken, kHangMs), WAIT_OBJECT_0);

        // The waiter thread writes this and the test reads it only after the join, so no lock is
        // needed. WAIT_FAILED stays in place if no wait ever ran.
        DWORD blockedResult = WAIT_FAILED;
        std::thread waiter;
        if (c.waiterBlocked) {
            Handle waiting(NewEvent(true, false));
            waiter = std::thread([&] {
                const HANDLE handles[] = {unset, mutex};
                SetEvent(waiting);
                blockedResult = WaitForMultipleObjects(2, handles, FALSE, kHangMs);
                // The abandoned wait made this thread the owner. Without the release, the zero
                // wait at the end of the loop could not get a clean WAIT_OBJECT_0.
                if (blockedResult == WAIT_ABANDONED_0 + 1) ReleaseMutex(mutex);
            });
            ASSERT_EQ(WaitForSingleObject(waiting, kHangMs), WAIT_OBJECT_0);
        }
        SetEvent(end);
        if (c.layerThread) {
            // The owner must be gone before the mutex is tried, since the wait below has a timeout
            // of 0 and would give WAIT_TIMEOUT while the owner still runs.
            ASSERT_EQ(WaitForSingleObject(layerThread, kHangMs), WAIT_OBJECT_0);
        } else {
            plainThread.join();
        }
        if (c.waiterBlocked) {
            waiter.join();
            EXPECT_EQ(blockedResult, WAIT_ABANDONED_0 + 1);
        } else {
            const HANDLE handles[] = {unset, mutex};
            EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_ABANDONED_0 + 1);
            EXPECT_TRUE(ReleaseMutex(mutex)) << "the waiter owns it, once";
            // The dead owner held two levels, but the new owner starts with one: a second release
            // is refused.
            EXPECT_FALSE(ReleaseMutex(mutex));
        }
        EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "abandoned only once";
        EXPECT_TRUE(ReleaseMutex(mutex));
    }
}

TEST(MutexTest, BadHandlesAndNonOwnersAreRefused)
{
    Handle event(NewEvent(false, false));
    Handle unowned(CreateMutexA(nullptr, FALSE, nullptr));
    // The variable keeps its value after the close, which gives the table a handle that was once a
    // real mutex.
    HANDLE closed = CreateMutexA(nullptr, TRUE, nullptr);
    ASSERT_TRUE(CloseHandle(closed));
    const HANDLE withClosed[] = {event, closed};
    struct Case {
        const char* label;
        // The calls are stored and run in the loop, so that each starts with a cleared last error
        // and its own error can be read straight after it.
        std::function<bool()> succeeds;
        DWORD error;
    };
    const Case cases[] = {
        {"release of a closed mutex", [&] { return ReleaseMutex(closed) != FALSE; }, ERROR_INVALID_HANDLE},
        {"release of an event", [&] { return ReleaseMutex(event) != FALSE; }, ERROR_INVALID_HANDLE},
        {"release of a mutex nobody owns", [&] { return ReleaseMutex(unowned) != FALSE; }, ERROR_NOT_OWNER},
        {"wait on a closed mutex", [&] { return WaitForSingleObject(closed, 0) != WAIT_FAILED; }, ERROR_INVALID_HANDLE},
        {"wait on several, one closed",
         [&] { return WaitForMultipleObjects(2, withClosed, FALSE, 0) != WAIT_FAILED; }, ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SetLastError(0);
        EXPECT_FALSE(c.succeeds());
        EXPECT_EQ(GetLastError(), c.error);
    }
}

}  // namespace
