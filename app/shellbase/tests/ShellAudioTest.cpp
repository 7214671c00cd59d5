// The seam to the player: the program's factory makes the engine's player, an installed
// double replaces it for its scope, and the double's play messages, delivered from its own
// thread, reach a window in the order scripted.
#include "app/shellbase/ShellAudio.h"

#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "app/shellbase/testing/ShellAudioDouble.h"
#include "platform/ui/WinUI.h"

using kelm::shell::testing::PlayerDouble;
using kelm::shell::testing::PlayMessage;
using kelm::shell::testing::RecorderEvent;
using kelm::shell::testing::ScopedAudioDoubles;
using Lines = std::vector<std::string>;

namespace {

// Numbers from WM_USER up are left to a window class for its own messages, so passing this one on
// to DefWindowProcA sets nothing off.
constexpr UINT kPlayMessage = WM_USER + 1;

/// Posts each play message to a window, as the view does from the engine's thread.
class PostingDispatcher final : public IAudioPlayDispatcher {
public:
    explicit PostingDispatcher(HWND window) : m_window(window) {}
    void OnPlayMessage(int kind, AS_AUDIOINFO* info) override
    {
        // Posting puts the two numbers in the queue and returns at once. So info is not needed
        // after the call, and the delivering thread does not wait for the test's thread, which
        // handles no messages while it is in WaitDelivered.
        PostMessageA(m_window, kPlayMessage, static_cast<WPARAM>(kind), static_cast<LPARAM>(info->dwUserData));
    }
    void OnPlayData(UCHAR*, ULONG) override {}

private:
    HWND m_window;
};

// Filled by FixtureProc while the test dispatches its queue, hence on the test's own thread and
// without a lock. It stands at file scope because the window procedure is given no pointer to the
// test.
std::vector<std::pair<int, ULONG>> g_received;

LRESULT CALLBACK FixtureProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The casts undo those of OnPlayMessage: kind -2 is sign-extended into WPARAM and cut back to
    // -2 here.
    if (message == kPlayMessage) g_received.emplace_back(static_cast<int>(wParam), static_cast<ULONG>(lParam));
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

TEST(ShellAudioTest, ThePlayerDoublesMessagesReachTheWindowInOrder)
{
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = FixtureProc;
    windowClass.lpszClassName = "PlayMessageFixture";
    RegisterClassA(&windowClass);
    const HWND window =
        CreateWindowExA(0, "PlayMessageFixture", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    // The vector outlives the test, so a repeated run in the same process would otherwise start
    // with the pairs of the run before.
    g_received.clear();

    // Must come before CreatePlayer: the factory hands out the double only while this object is in
    // scope.
    ScopedAudioDoubles doubles;
    PostingDispatcher dispatcher(window);
    const auto player = kelm::shell::GetShellAudioFactory().CreatePlayer(&dispatcher);
    ASSERT_EQ(doubles.LastPlayer(), player.get());
    auto* fake = doubles.LastPlayer();
    const std::vector<PlayMessage> first = {{3, 7}, {2, 7}, {1, 7}, {0, 7}};
    const std::vector<PlayMessage> second = {{3, 8}, {-2, 8}, {0, 8}, {-1, 0}};
    fake->Deliver(first);
    fake->Deliver(second);  // after the first, from another thread
    // The loop below ends as soon as it finds the queue empty, so both scripts must be posted in
    // full before it starts; a message posted later would be missed.
    fake->WaitDelivered();

    MSG message{};
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    const std::vector<std::pair<int, ULONG>> wanted = {{3, 7}, {2, 7}, {1, 7},  {0, 7},
                                                       {3, 8}, {-2, 8}, {0, 8}, {-1, 0}};
    EXPECT_EQ(g_received, wanted);

    player->PlayAudioFile("a.wav", 0, 1500, 7);
    player->PlayPause(0);
    player->SetForward(1);
    EXPECT_EQ(player->IsForward(), 1);
    player->PlayRestart(0);
    player->ClearAudio(0, 0);
    player->CloseAudioFile();
    // IsForward leaves no entry: the log goes straight from SetForward to PlayRestart.
    EXPECT_EQ(fake->TakeLog(), (std::vector<std::string>{"PlayAudioFile a.wav 0 1500 7", "PlayPause 0",
                                                         "SetForward 1", "PlayRestart 0", "ClearAudio 0 0",
                                                         "CloseAudioFile"}));
    DestroyWindow(window);
}

TEST(ShellAudioTest, WithoutADoubleThePlayerIsTheEngines)
{
    const auto player = kelm::shell::GetShellAudioFactory().CreatePlayer(nullptr);
    ASSERT_NE(player, nullptr);
    // The cast gives null for a null pointer as well, so this proves something only after the
    // assertion above it.
    EXPECT_EQ(dynamic_cast<PlayerDouble*>(player.get()), nullptr);
    EXPECT_EQ(player->IsMidstPlay(), 0);
    EXPECT_EQ(player->IsRewind(), 0);
}

namespace {

/// Keeps what the recorder's thread hands over: phrase messages and block sizes, in order.
class RecordingOwner final : public IRecordPhraseDispatcher {
public:
    void OnPhraseMessage(ULONG startMs, ULONG endMs, int kind) override
    {
        // The callbacks run on the recorder's thread. The test reads events without the lock,
        // which holds only because it calls WaitDelivered first.
        const std::lock_guard<std::mutex> hold(lock);
        events.push_back("phrase " + std::to_string(startMs) + " " + std::to_string(endMs) + " " +
                         std::to_string(kind));
    }
    int OnRecordData(UCHAR* data, ULONG length) override
    {
        const std::lock_guard<std::mutex> hold(lock);
        // A null pointer marks the end of the data. A block that is not null must hold at least
        // one byte, since its first is logged: {9, 8, 7, 6} gives "data 4 9".
        events.push_back(data ? "data " + std::to_string(length) + " " + std::to_string(data[0]) : "data end");
        return 1;
    }

    std::mutex lock;
    Lines events;
};

}  // namespace

TEST(ShellAudioTest, TheRecorderDoubleLogsTheViewsCallsAndDeliversItsScript)
{
    ScopedAudioDoubles doubles;
    RecordingOwner owner;
    const auto recorder = kelm::shell::GetShellAudioFactory().CreateRecorder(&owner, 2, 0);
    auto* fake = doubles.LastRecorder();
    ASSERT_EQ(fake, recorder.get());

    RecorderEvent block;
    block.block = true;
    block.data = {9, 8, 7, 6};
    // A block event with no bytes reaches the owner as a null pointer, hence "data end" in the
    // expected list.
    RecorderEvent end;
    end.block = true;
    fake->Deliver({{0, 0, 0, false, {}}, block, {0, 1200, 1, false, {}}, {1200, 2400, -1, false, {}}, end});
    fake->WaitDelivered();
    EXPECT_EQ(owner.events, (Lines{"phrase 0 0 0", "data 4 9", "phrase 0 1200 1", "phrase 1200 2400 -1", "data end"}));

    KELMSOUNDINFO format{};
    VOICELESSINFO detect{};
    recorder->SetSynchronizeMode(0);
    // Read, change one field, write back: the other detection values stay as the recorder reported
    // them.
    recorder->GetDetectParam(&detect);
    detect.NonVoiceMills = 700;
    recorder->SetDetectParam(&detect);
    recorder->RecordPhraseInit("0001.mp3", &format, 1);
    recorder->RecordPhraseStart();
    recorder->RecordPhraseStop();
    recorder->FeedRecordData(nullptr, nullptr);
    // A fresh, zeroed structure, so the 700 found below can only have come out of the double.
    VOICELESSINFO back{};
    recorder->GetDetectParam(&back);
    EXPECT_EQ(back.NonVoiceMills, 700u);
    EXPECT_EQ(fake->TakeLog(), (Lines{"SetSynchronizeMode 0", "GetDetectParam", "SetDetectParam",
                                      "RecordPhraseInit 0001.mp3 1", "RecordPhraseStart", "RecordPhraseStop",
                                      "FeedRecordData end", "GetDetectParam"}));
}

TEST(ShellAudioTest, TheMixerDoubleReadsBackWhatWasSet)
{
    ScopedAudioDoubles doubles;
    const auto mixer = kelm::shell::GetShellAudioFactory().CreateMixer();
    // Eight bytes hold seven characters and the terminating zero, which is why "Test mi" is
    // expected.
    char name[8] = {};
    EXPECT_EQ(mixer->OpenMixerControls(0, name, sizeof name), 1);
    EXPECT_STREQ(name, "Test mi");  // cut to the buffer
    // Starts at a value the double does not report, so the 0 expected below shows that the call
    // wrote it.
    LONG selected = -1;
    EXPECT_EQ(mixer->GetRecSelect(4099, &selected), 1);
    EXPECT_EQ(selected, 0);
    mixer->SetRecSelect(4099, 1);
    mixer->SetPlayVolume(4104, 32768);
    UINT volume = 0;
    mixer->GetRecSelect(4099, &selected);
    mixer->GetPlayVolume(4104, &volume);
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(volume, 32768u);
    // Only opening and setting are logged; the GetRecSelect and GetPlayVolume calls above leave no
    // entries.
    EXPECT_EQ(doubles.LastMixer()->TakeLog(),
              (Lines{"OpenMixerControls 0", "SetRecSelect 4099 1", "SetPlayVolume 4104 32768"}));

    const auto meter = kelm::shell::GetShellAudioFactory().CreateLevelMeter();
    CRect rect(10, 20, 40, 90);
    meter->Create(nullptr, &rect, 1, 22050, 2);
    meter->DisplayLevelMeter(nullptr, 512);
    meter->ClearValue();
    // Of the rectangle the log keeps just the left and top, 10,20; its right and bottom are not
    // checked here.
    EXPECT_EQ(doubles.LastLevelMeter()->TakeLog(), (Lines{"Create 10,20 1 22050 2", "DisplayLevelMeter 512", "ClearValue"}));
}
