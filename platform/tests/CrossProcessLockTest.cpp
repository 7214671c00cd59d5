// Cross-process locks: shared and exclusive holds, conversion, time-outs on the layer's clock,
// and holders in other processes that end or get killed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/Clock.h"
#include "platform/LockFile.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/TestSupport.h"
#include "platform/tests/ThreadTestSupport.h"

using kelm::platform::CrossProcessLock;
using kelm::platform::FakeClock;
using kelm::platform::LockMode;
using kelm::testing::ChildChannel;
using kelm::testing::ChildProcess;
using kelm::testing::Handle;
using kelm::testing::kHangMs;
using kelm::testing::ScopedEnvironment;
using kelm::testing::TempDir;

namespace {

// Each test gets a runtime folder of its own, so locks taken here can't meet those of a running
// program or of another test. Tests mostly set two lock objects with the same folder and name
// against each other, in one process, across threads or across processes, and judge a refusal by
// both its result and its last error.
class CrossProcessLockTest : public ::testing::Test {
protected:
    TempDir m_runtime;
    // Declared after m_runtime because it takes its path from it. Members are destroyed in
    // reverse, so the variable is dealt with before the folder.
    ScopedEnvironment m_environment{"XDG_RUNTIME_DIR", m_runtime.Path().c_str()};
};

TEST_F(CrossProcessLockTest, SharedHoldsStandTogetherAndKeepExclusiveOnesOut)
{
    struct Case {
        LockMode held;
        LockMode wanted;
        bool granted;
    };
    const Case cases[] = {
        {LockMode::Shared, LockMode::Shared, true},
        {LockMode::Shared, LockMode::Exclusive, false},
        {LockMode::Exclusive, LockMode::Shared, false},
        {LockMode::Exclusive, LockMode::Exclusive, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.held) * 2 + static_cast<int>(c.wanted));
        // Both objects live in one process and must still conflict, so a hold has to belong to the
        // object, not to the process.
        CrossProcessLock holder("quolib", "busy");
        CrossProcessLock other("quolib", "busy");
        ASSERT_TRUE(holder.TryLock(c.held));
        EXPECT_EQ(other.TryLock(c.wanted), c.granted);
        if (!c.granted) {
            EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
        }
        EXPECT_EQ(other.IsHeld(), c.granted);
        holder.Unlock();
        // In the shared/shared row the other object already holds the lock, so here it asks again
        // for the mode it has, which must succeed too.
        EXPECT_TRUE(other.TryLock(c.wanted)) << "free once the holder lets go";
    }
    // The locks of the loop are destroyed by now, so the file outlasts its holders. Its existence
    // alone doesn't mean that the lock is held.
    EXPECT_TRUE(std::filesystem::exists(m_runtime.File("kelmrec/quolib/busy.lock")));
    CrossProcessLock elsewhere(nullptr, "busy");
    EXPECT_TRUE(elsewhere.TryLock(LockMode::Exclusive)) << "another folder, another lock";
}

TEST_F(CrossProcessLockTest, FailedConversionHoldsNothing)
{
    CrossProcessLock mine("quolib", "open");
    CrossProcessLock theirs("quolib", "open");
    ASSERT_TRUE(mine.TryLock(LockMode::Shared));
    ASSERT_TRUE(theirs.TryLock(LockMode::Shared));
    // Going from shared to exclusive fails while another shared hold stands, and the shared hold
    // is lost with it. A caller must take the lock anew after a failed conversion.
    EXPECT_FALSE(mine.TryLock(LockMode::Exclusive));
    EXPECT_FALSE(mine.IsHeld());
    theirs.Unlock();
    EXPECT_TRUE(mine.TryLock(LockMode::Exclusive));
    EXPECT_EQ(mine.Mode(), LockMode::Exclusive);
    EXPECT_TRUE(mine.TryLock(LockMode::Shared)) << "down to shared";
    // Proves that the step down really gave up exclusivity: this shared hold would be refused
    // otherwise.
    EXPECT_TRUE(theirs.TryLock(LockMode::Shared));
}

TEST_F(CrossProcessLockTest, SubfoldersArePrivateAndPlainlyNamed)
{
    std::string folder;
    ASSERT_TRUE(kelm::platform::GetRuntimeSubfolder("quolib", folder));
    EXPECT_EQ(folder, m_runtime.File("kelmrec/quolib"));
    // The mask keeps the nine read, write and execute bits, which must come to 0700.
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    for (const char* bad : {"", "a/b", "..", ".hidden", "quo lib"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(kelm::platform::GetRuntimeSubfolder(bad, folder));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // The folder exists from the call above. Group read turns its mode from 0700 into 0740, and
    // that one bit is enough for the lock to be refused.
    std::filesystem::permissions(m_runtime.File("kelmrec/quolib"), std::filesystem::perms::group_read,
                                 std::filesystem::perm_options::add);
    CrossProcessLock lock("quolib", "busy");
    EXPECT_FALSE(lock.TryLock(LockMode::Exclusive)) << "a folder others may read";
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(CrossProcessLockTest, TimedLockTriesUntilItsTimeOutOnTheLayersClock)
{
    CrossProcessLock holder("quolib", "busy");
    ASSERT_TRUE(holder.TryLock(LockMode::Exclusive));
    FakeClock clock;
    CrossProcessLock waiter("quolib", "busy");
    DWORD error = 0;
    // Runs on the waiter's thread. The last error belongs to a thread, so it is copied here, and
    // the main thread reads the copy only after the thread has ended.
    auto wait = [&]() -> DWORD {
        const bool had = waiter.Lock(LockMode::Exclusive, 10'000);
        error = GetLastError();
        return had ? 1 : 0;
    };
    {
        Handle thread(kelm::testing::StartThread(wait));
        // The clock may move only once the waiter sleeps on it. Advanced earlier, the time would
        // pass before the wait began and the deadline would lie later than the test counts.
        ASSERT_TRUE(clock.WaitForWaiters(1));
        clock.Advance(9'999);
        EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "no sooner than 10 s";
        clock.Advance(1);
        ASSERT_EQ(WaitForSingleObject(thread, kHangMs), WAIT_OBJECT_0);
        EXPECT_EQ(kelm::testing::ExitCodeOf(thread), 0u);
        EXPECT_EQ(error, ERROR_TIMEOUT);
    }
    {
        Handle thread(kelm::testing::StartThread(wait));
        ASSERT_TRUE(clock.WaitForWaiters(1));
        clock.Advance(500);
        // The waiter sleeps until the clock moves, so the release shows only after the next
        // advance, long before the 10 s are up.
        holder.Unlock();
        clock.Advance(1);
        ASSERT_EQ(WaitForSingleObject(thread, kHangMs), WAIT_OBJECT_0);
        EXPECT_EQ(kelm::testing::ExitCodeOf(thread), 1u) << "taken at the next try";
        // The sum of all advances: 9,999 + 1 + 500 + 1.
        EXPECT_EQ(clock.Now(), 10'501u);
    }
}

TEST_F(CrossProcessLockTest, HoldOfAKilledProcessIsGoneAtOnce)
{
    for (const LockMode mode : {LockMode::Shared, LockMode::Exclusive}) {
        SCOPED_TRACE(static_cast<int>(mode));
        ChildProcess child([mode](ChildChannel& parent) {
            CrossProcessLock lock("quolib", "open");
            if (!lock.TryLock(mode)) return 1;
            // Sent only once the lock is held, so the parent's attempts below can't run ahead of
            // the child.
            parent.Send("held");
            parent.ReadLine();  // until killed
            return 0;
        });
        ASSERT_TRUE(child.Started());
        ASSERT_EQ(child.Channel().ReadLine(), "held");
        CrossProcessLock mine("quolib", "open");
        // The refused attempt leaves nothing held, so the shared attempt on the next line starts
        // afresh and succeeds only beside a shared hold.
        EXPECT_FALSE(mine.TryLock(LockMode::Exclusive));
        EXPECT_EQ(mine.TryLock(LockMode::Shared), mode == LockMode::Shared);
        child.Kill();
        // A killed child runs no destructor, so the system itself must drop the hold. There is no
        // retry here: the first attempt must succeed. In the shared round it also converts the
        // hold taken above.
        EXPECT_TRUE(mine.TryLock(LockMode::Exclusive));
    }
}

}  // namespace
