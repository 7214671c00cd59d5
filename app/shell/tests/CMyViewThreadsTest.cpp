// The main view and the library's threads: the view's window goes while the player delivers
// its notices from a thread of its own, and a second thread shares the selection flag and
// the recording lock with the UI thread. Run under ThreadSanitizer and AddressSanitizer.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/tests/ViewSession.h"
#include "platform/testing/TestSupport.h"

namespace {

using namespace kelm::shell::viewtesting;
using Lines = std::vector<std::string>;

TEST(MyViewThreadsTest, TheViewGoesWhileThePlayerDeliversStartNotices)
{
    kelm::testing::TempDir dir;
    const std::string folder = dir.File("Book");
    MakeBookOfSections(folder, {3}, 1000);
    for (const size_t notices : {1u, 100u, 20000u}) {
        SCOPED_TRACE(notices);
        ViewSession view;
        ASSERT_TRUE(view.Start(NccPath(folder)));
        LifecycleLog().TakeLog();
        // Code 2 (an entry starts to be heard) releases the play semaphore on the player's
        // thread while the UI thread closes the frame.
        view.doubles.LastPlayer()->Deliver(std::vector<kelm::shell::testing::PlayMessage>(notices, {2, 0}));
        view.Close();
        EXPECT_EQ(g_pMyView, nullptr);
        // The player went first, with the view's window; the rest with the view.
        const Lines gone = LifecycleLog().TakeLog();
        ASSERT_FALSE(gone.empty());
        EXPECT_EQ(gone.front(), "player deleted");
    }
}

TEST(MyViewThreadsTest, StopWhileTwentyThousandStartNoticesArriveLeavesNoWorkerAndNoRecord)
{
    kelm::testing::TempDir dir;
    const std::string folder = dir.File("Book");
    MakeBookOfSections(folder, {40}, 1000);
    ViewSession view;
    ASSERT_TRUE(view.Start(NccPath(folder)));
    CMyView& v = *view.View();
    auto* player = view.doubles.LastPlayer();
    SelectRow(view, v.PhraseList(), 0);
    const size_t before = player->QueuedTotal();
    Press(view, VK_F5);
    ASSERT_TRUE(player->WaitForQueuedTotal(before + 10));
    // Each notice names a file queued: it frees a slot, the worker queues on, and the
    // rows heard are handed to the window, while the UI thread stops everything.
    const std::vector<ULONG> queued = player->Queued();
    std::vector<kelm::shell::testing::PlayMessage> notices;
    for (size_t i = 0; i < 20000; ++i) notices.push_back({2, queued[i % queued.size()]});
    player->Deliver(notices);
    Press(view, VK_SPACE);
    EXPECT_FALSE(v.HasPlayWorker());
    player->WaitDelivered();
    view.session.RunUntilIdle();
    EXPECT_FALSE(v.HasPlayWorker());
    EXPECT_EQ(v.PendingPlayRecords(), 0u);
    EXPECT_EQ(player->Queued(), std::vector<ULONG>{});
}

TEST(MyViewThreadsTest, TheSelectionFlagAndTheRecordingLockServeASecondThread)
{
    ViewSession view;
    ASSERT_TRUE(view.Start());
    CMyView& v = *view.View();
    constexpr int kRounds = 2000;
    int changes = 0;  // guarded by the recording lock alone
    std::thread library([&] {
        for (int i = 0; i < kRounds; ++i) {
            v.SetPlayerSelecting((i & 1) ? TRUE : FALSE);
            v.LockRecording(TRUE);
            ++changes;
            v.LockRecording(FALSE);
        }
        v.SetPlayerSelecting(TRUE);
    });
    int seen = 0;
    for (int i = 0; i < kRounds; ++i) {
        seen += v.IsPlayerSelecting() ? 1 : 0;
        v.LockRecording(TRUE);
        ++changes;
        v.LockRecording(FALSE);
    }
    library.join();
    EXPECT_EQ(changes, 2 * kRounds);
    EXPECT_LE(seen, kRounds);
    EXPECT_TRUE(v.IsPlayerSelecting());
    v.SetPlayerSelecting(FALSE);
    EXPECT_FALSE(v.IsPlayerSelecting());
}

}  // namespace
