// The recording control and the recorder's threads: Record during the test while the
// recorder delivers phrases and blocks from its own thread and ends the test there while the
// UI thread waits for it; the automatic stop's watcher on the fake clock. Run under
// ThreadSanitizer and AddressSanitizer.
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/tests/ViewSession.h"
#include "app/shellbase/Settings.h"
#include "lib/audio/IAudioDemandDispatcher.h"
#include "platform/WinFile.h"
#include "platform/testing/TestSupport.h"

namespace {

using namespace kelm::shell::viewtesting;
using kelm::shell::testing::RecorderEvent;

RecorderEvent Block(UCHAR loud)
{
    RecorderEvent block;
    block.block = true;
    block.data = {0, loud, 0, 0, 0, 0x10, 0, 0};  // two 16-bit stereo frames
    return block;
}

/// The view on a book of one section of `phrases` phrases with room on its disk, the phrase
/// row `row` focused.
struct RecordingBook {
    RecordingBook(int phrases, int row)
    {
        MakeBookOfSections(folder, {phrases}, 1000);
        space = std::make_unique<kelm::platform::ScopedFreeSpace>(folder.c_str(), 64ull << 20);
        started = view.Start(NccPath(folder));
        if (!started) return;
        recorder = view.doubles.LastRecorder();
        SelectRow(view, view.View()->PhraseList(), row);
    }

    kelm::testing::TempDir dir;
    const std::string folder = dir.File("Book");
    std::unique_ptr<kelm::platform::ScopedFreeSpace> space;
    ViewSession view;
    bool started = false;
    kelm::shell::testing::RecorderDouble* recorder = nullptr;
};

TEST(MyViewRecordThreadsTest, RecordDuringTheTestWaitsForTheRecordersEndWithoutDeadlockOrWindowCallsOffTheUiThread)
{
    RecordingBook book(3, 0);
    ASSERT_TRUE(book.started);
    ViewSession& view = book.view;
    CMyView& v = *view.View();
    auto* recorder = book.recorder;
    Press(view, VK_F8);
    view.session.RunUntilIdle();
    ASSERT_EQ(v.GetRecordState(), CMyView::REC_TEST);

    // Phrases and blocks keep coming from the recorder's thread while Record is handled;
    // the stop ends the test there with more blocks, a pause and the end.
    std::vector<RecorderEvent> script;
    for (int i = 0; i < 3000; ++i) {
        script.push_back(Block(static_cast<UCHAR>(i % 128)));
        if (i % 10 == 0) script.push_back({0, 0, PHRASE_STATE_DETECT, false, {}});
        if (i % 10 == 5) script.push_back({static_cast<ULONG>(i), static_cast<ULONG>(i + 5), PHRASE_STATE_NOVOC, false, {}});
    }
    std::vector<RecorderEvent> ending(200, Block(0x40));
    ending.push_back({0, 0, PHRASE_STATE_NOVOC, false, {}});
    ending.push_back({0, 0, PHRASE_STATE_END, false, {}});
    recorder->SetStopEvents(ending);
    recorder->Deliver(script);
    Press(view, VK_F8);
    view.session.RunUntilIdle();
    EXPECT_EQ(v.GetRecordState(), CMyView::REC_PAUSE);
    EXPECT_EQ(v.GetPendingStart(), 0);

    recorder->SetStopEvents({{0, 0, PHRASE_STATE_END, false, {}}});
    Press(view, VK_SPACE);
    recorder->WaitDelivered();
    view.session.RunUntilIdle();
    EXPECT_EQ(v.GetRecordState(), CMyView::REC_NON);
    // The level meter was drawn and cleared by the UI thread alone.
    EXPECT_EQ(view.doubles.LastLevelMeter()->Callers(), std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST(MyViewRecordThreadsTest, ASilenceLongerThanAutoRecordStopStopsTheRecordingButVoiceAtThePauseKeepsItGoing)
{
    RecordingBook book(1, 1);
    ASSERT_TRUE(book.started);
    ASSERT_EQ(WriteUserRegDword(kelm::shell::reg::kAutoRecordStop, 3000), 0);
    ViewSession& view = book.view;
    CMyView& v = *view.View();
    auto* recorder = book.recorder;
    // The watcher waits on the session's fake clock from its first pause on.
    recorder->SetStopEvents({{0, 0, PHRASE_STATE_END, false, {}}});
    for (int press = 0; press < 2; ++press) {
        Press(view, VK_F8);
        view.session.RunUntilIdle();
    }
    ASSERT_EQ(v.GetRecordState(), CMyView::REC_PAUSE);
    recorder->SetStopEvents({});
    const auto deliver = [&](std::vector<RecorderEvent> events) {
        recorder->Deliver(std::move(events));
        recorder->WaitDelivered();
        view.session.RunUntilIdle();
    };

    // Voice comes as the pause is armed: no stop, however long the clock runs.
    deliver({{0, 0, PHRASE_STATE_START, false, {}}, {0, 900, PHRASE_STATE_NOVOC, false, {}},
             {0, 1000, PHRASE_STATE_DETECT, false, {}}});
    view.session.RunFor(5000);
    EXPECT_EQ(v.GetRecordState(), CMyView::REC_PROG);

    // A pause: 3 s of it is not yet too long, 3.02 s is.
    deliver({{1000, 1900, PHRASE_STATE_NOVOC, false, {}}});
    view.session.RunFor(3000, 1);
    EXPECT_EQ(v.GetRecordState(), CMyView::REC_PROG);
    recorder->SetStopEvents({{1000, 4900, PHRASE_STATE_DETECT, false, {}}, {0, 0, PHRASE_STATE_END, false, {}}});
    view.session.RunFor(20);
    recorder->WaitDelivered();
    view.session.RunUntilIdle();
    EXPECT_EQ(v.GetRecordState(), CMyView::REC_NON);
    EXPECT_EQ(v.GetBook()->GetSectionCount(), 1u);
    IMDBOOK_SEC_INFO section;
    ASSERT_EQ(v.OpenSectionAt(0, &section), 0);
    EXPECT_EQ(section.dwPhraseCount, 3u);  // the one before and the two recorded
}

}  // namespace
