// The seam to the player: the program's factory makes the engine's player, an installed
// double replaces it for its scope, and the double's play messages, delivered from its own
// thread, reach a window in the order scripted.
#include "app/shell/ShellAudio.h"

#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/testing/ShellAudioDouble.h"
#include "platform/ui/WinUI.h"

using kelm::shell::testing::PlayerDouble;
using kelm::shell::testing::PlayMessage;
using kelm::shell::testing::ScopedAudioDoubles;

namespace {

constexpr UINT kPlayMessage = WM_USER + 1;

/// Posts each play message to a window, as the view does from the engine's thread.
class PostingDispatcher final : public IAudioPlayDispatcher {
public:
    // The window is borrowed: the test that made it also destroys it.
    explicit PostingDispatcher(HWND window) : m_window(window) {}
    void OnPlayMessage(int kind, AS_AUDIOINFO* info) override
    {
        // Posting queues the message and returns, so the player's thread does not wait for the
        // window. The user value is read here, so `info` need not outlive the call.
        PostMessageA(m_window, kPlayMessage, static_cast<WPARAM>(kind), static_cast<LPARAM>(info->dwUserData));
    }
    void OnPlayData(UCHAR*, ULONG) override {}

private:
    HWND m_window;
};

// Windows runs a window's procedure on the thread that created it, here the test's, so the
// double's thread does not touch this list.
std::vector<std::pair<int, ULONG>> g_received;

LRESULT CALLBACK FixtureProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The cast back to int restores negative kinds: -2 is widened to fill WPARAM when posted and
    // comes out as -2 again.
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
    g_received.clear();

    // Installed before the factory is asked for a player, or the engine's would be made. The
    // dispatcher is declared ahead of the player, so it is still there when the player goes.
    ScopedAudioDoubles doubles;
    PostingDispatcher dispatcher(window);
    const auto player = kelm::shell::GetShellAudioFactory().CreatePlayer(&dispatcher);
    ASSERT_EQ(doubles.LastPlayer(), player.get());
    auto* fake = doubles.LastPlayer();
    const std::vector<PlayMessage> first = {{3, 7}, {2, 7}, {1, 7}, {0, 7}};
    const std::vector<PlayMessage> second = {{3, 8}, {-2, 8}, {0, 8}, {-1, 0}};
    fake->Deliver(first);
    fake->Deliver(second);  // after the first, from another thread
    // The loop below ends at the first empty queue, so both batches must be posted before it
    // starts.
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
    // The whole log is compared, so the IsForward query above must leave no entry.
    EXPECT_EQ(fake->TakeLog(), (std::vector<std::string>{"PlayAudioFile a.wav 0 1500 7", "PlayPause 0",
                                                         "SetForward 1", "PlayRestart 0", "ClearAudio 0 0",
                                                         "CloseAudioFile"}));
    DestroyWindow(window);
}

TEST(ShellAudioTest, WithoutADoubleThePlayerIsTheEngines)
{
    // No double is in scope here, so the program's own factory answers.
    const auto player = kelm::shell::GetShellAudioFactory().CreatePlayer(nullptr);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(dynamic_cast<PlayerDouble*>(player.get()), nullptr);
    EXPECT_EQ(player->IsMidstPlay(), 0);
    EXPECT_EQ(player->IsRewind(), 0);
}
