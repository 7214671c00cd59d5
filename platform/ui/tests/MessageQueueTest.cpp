// Message queues on one thread: the order messages come out in, the filters of GetMessageA
// and PeekMessageA, the bounded wait for one window, the queue's limit, WM_QUIT, texts the
// queue owns and the message hook.
#include "platform/ui/MessageQueue.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/Trace.h"
#include "platform/ui/tests/UiTestSupport.h"

using kelm::uitest::Log;
using kelm::uitest::MakeWindow;
using Strings = std::vector<std::string>;

namespace {

class MessageQueueTest : public kelm::uitest::UiTest {};

// Gives "name:message/wParam": WM_USER + 1 with wParam 1 to window "w" becomes "w:1025/1". A
// thread message has a null window, which is named "0".
std::string Describe(const MSG& msg)
{
    return Log().NameOf(msg.hwnd) + ":" + std::to_string(msg.message) + "/" + std::to_string(msg.wParam);
}

/// Takes every message out with GetMessageA, up to and with WM_QUIT or `limit` messages.
Strings TakeAll(size_t limit = 20)
{
    Strings taken;
    MSG msg;
    // GetMessageA blocks on an empty queue, so a caller needs a pending WM_QUIT or at least
    // `limit` messages queued.
    while (taken.size() < limit) {
        const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        // Noted before the result is tested, so WM_QUIT itself becomes the last entry.
        taken.push_back(Describe(msg));
        if (got == 0) break;
    }
    return taken;
}

TEST_F(MessageQueueTest, PostedMessagesComeFirstThenInputThenQuit)
{
    const HWND window = MakeWindow("w");
    // Injected keys go to the focus window, so the focus must be set before the key is injected.
    SetFocus(window);
    // Called first on purpose: the quit still comes out last, after the posted messages and the
    // input.
    PostQuitMessage(3);
    kelm::ui::InjectKey('A');
    PostMessageA(window, WM_USER + 1, 1, 0);
    PostThreadMessageA(GetCurrentThreadId(), WM_USER + 2, 2, 0);
    PostMessageA(nullptr, WM_USER + 3, 3, 0);  // null: a thread message to the caller
    PostMessageA(window, WM_USER + 4, 4, 0);

    const std::string keyDown = "w:" + std::to_string(WM_KEYDOWN) + "/65";
    const std::string keyUp = "w:" + std::to_string(WM_KEYUP) + "/65";
    // The four posts keep their order whether they went to the window or to the thread. One
    // injected key gives a key down and a key up, both with 65 for 'A', and the quit closes the
    // list as message 18 with its exit code 3.
    EXPECT_EQ(TakeAll(), (Strings{"w:1025/1", "0:1026/2", "0:1027/3", "w:1028/4", keyDown, keyUp, "0:18/3"}));
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) << "WM_QUIT is handed out once";
}

// A bounded wait for one window's messages: another window's message does not end it, the
// time-out does (on the layer's clock), a post from another thread or a quit does; nothing
// is taken out.
TEST_F(MessageQueueTest, WaitForMessageWaitsBoundedForOneWindow)
{
    const HWND window = MakeWindow("w");
    const HWND other = MakeWindow("o");
    kelm::platform::FakeClock clock;
    // Already queued when the first wait starts, so that wait would return true at once if it did
    // not look at the window.
    PostMessageA(other, WM_USER, 0, 0);
    // The helper moves the clock past the first wait's deadline, then posts during the
    // second; each of this thread's waits is one of the layer's, so Advance returns.
    std::thread helper([&] {
        // Advancing before the main thread is waiting could move the clock before the deadline is
        // set, and the wait would then never end.
        ASSERT_TRUE(clock.WaitForWaiters(1));
        clock.Advance(500);
        ASSERT_TRUE(clock.WaitForWaiters(1));
        PostMessageA(window, WM_USER + 1, 0, 0);
    });
    EXPECT_FALSE(kelm::ui::WaitForMessage(window, 500)) << "another window's message does not count";
    // The clock is not moved again, so only the helper's post can end this wait.
    EXPECT_TRUE(kelm::ui::WaitForMessage(window, 10000));
    helper.join();
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, window, 0, 0, PM_REMOVE)) << "left in the queue";
    EXPECT_EQ(msg.message, WM_USER + 1u);
    // A time-out of zero just looks. The message to "o" is still queued, and it still does not
    // count.
    EXPECT_FALSE(kelm::ui::WaitForMessage(window, 0));
    PostQuitMessage(0);
    EXPECT_TRUE(kelm::ui::WaitForMessage(window, 0)) << "a quit ends the wait";
    // The quit is still pending and nobody moves the clock any more, so a handle unknown to the
    // thread has to give false without waiting.
    EXPECT_FALSE(kelm::ui::WaitForMessage(reinterpret_cast<HWND>(static_cast<intptr_t>(0x7777)), 10))
        << "not a window of this thread";
    // Takes out the message to "o" and the quit, which the waits have left in this thread's queue.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

TEST_F(MessageQueueTest, FiltersChooseByWindowAndRangeAndPeekingLeavesMessagesInPlace)
{
    const HWND window = MakeWindow("w");
    const HWND child = MakeWindow("c", WS_CHILD, window, 1);
    const HWND other = MakeWindow("o");
    SetFocus(other);
    PostMessageA(window, WM_USER + 1, 0, 0);
    PostMessageA(child, WM_USER + 2, 0, 0);
    PostThreadMessageA(GetCurrentThreadId(), WM_USER + 3, 0, 0);
    PostMessageA(window, WM_APP, 0, 0);
    kelm::ui::InjectKey(VK_F5);  // to the focus window, "o"

    struct Case {
        HWND window;
        UINT first;
        UINT last;
        const char* expected;  // null: none
    };
    // The handle value -1 selects messages posted to the thread itself, those with a null window.
    const HWND threadOnly = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));
    // A range of 0 to 0 means no range filter. Numbers in the expected texts are decimal: 1025 is
    // WM_USER + 1, 256 is WM_KEYDOWN and 116 is VK_F5. The key range gives nothing for "w",
    // because the key went to "o".
    const Case cases[] = {
        {nullptr, 0, 0, "w:1025/0"},
        {nullptr, WM_USER + 2, WM_USER + 3, "c:1026/0"},
        {window, WM_USER + 2, WM_USER + 2, "c:1026/0"},  // a window's filter takes its children too
        {child, 0, 0, "c:1026/0"},
        {other, 0, 0, "o:256/116"},
        {threadOnly, 0, 0, "0:1027/0"},
        {nullptr, WM_KEYFIRST, WM_KEYLAST, "o:256/116"},
        {window, WM_KEYFIRST, WM_KEYLAST, nullptr},
        {nullptr, WM_APP, WM_APP, "w:32768/0"},
        {nullptr, WM_USER + 50, WM_USER + 60, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + "-" + std::to_string(c.last) + " " + Log().NameOf(c.window));
        MSG msg{};
        // PM_NOREMOVE leaves the queue as it was, so all cases see the same messages and their
        // order does not matter.
        const BOOL found = PeekMessageA(&msg, c.window, c.first, c.last, PM_NOREMOVE);
        EXPECT_EQ(found != FALSE, c.expected != nullptr);
        if (c.expected) {
            EXPECT_EQ(Describe(msg), c.expected);
        }
    }

    // Taking one out of the middle leaves the others in their order.
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_APP, WM_APP, PM_REMOVE));
    // Gives TakeAll its end; without a quit its GetMessageA would block once the queue was empty.
    PostQuitMessage(0);
    const std::string keyDown = "o:" + std::to_string(WM_KEYDOWN) + "/116";
    const std::string keyUp = "o:" + std::to_string(WM_KEYUP) + "/116";
    EXPECT_EQ(TakeAll(), (Strings{"w:1025/0", "c:1026/0", "0:1027/0", keyDown, keyUp, "0:18/0"}));

    DestroyWindow(child);
    // Cleared first, so that the error read below can only come from GetMessageA.
    SetLastError(0);
    EXPECT_EQ(GetMessageA(&msg, child, 0, 0), -1) << "a stale window cannot be waited for";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(MessageQueueTest, AFullQueueRefusesAndTraces)
{
    const DWORD self = GetCurrentThreadId();
    // Fills the queue exactly to its limit of 10,000. The index travels in wParam, so the order
    // can be checked on the way out.
    for (int i = 0; i < 10'000; ++i) ASSERT_TRUE(PostThreadMessageA(self, WM_USER, static_cast<WPARAM>(i), 0)) << i;
    {
        kelm::platform::TraceCapture trace;
        EXPECT_FALSE(PostThreadMessageA(self, WM_USER, 10'000, 0));
        EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
        // Input counts against the same limit as posted messages.
        EXPECT_FALSE(kelm::ui::InjectKey('A'));
        EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
        EXPECT_TRUE(trace.Contains("is full"));
    }
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 0u);
    EXPECT_TRUE(PostThreadMessageA(self, WM_USER, 10'000, 0)) << "one taken out, one fits again";
    // Starts at 1 for the message taken above: 1 + the 9,999 left + the one posted since = 10,001.
    int count = 1;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) ++count;
    EXPECT_EQ(count, 10'001);
    // The last peek finds nothing and leaves msg as it was, so msg still holds the last message
    // taken.
    EXPECT_EQ(msg.wParam, 10'000u) << "in the order posted";
}

TEST_F(MessageQueueTest, AQuitPostedToAWindowIsTracedAndEndsTheLoopInstead)
{
    const HWND window = MakeWindow("w");
    kelm::platform::TraceCapture trace;
    ASSERT_TRUE(PostMessageA(window, WM_QUIT, 5, 0));
    EXPECT_TRUE(trace.Contains("WM_QUIT posted to window"));
    MSG msg;
    // The return value is 0 for WM_QUIT even when it came as a window message, so a usual loop
    // ends here and the message is not dispatched to the window.
    EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), 0);
    EXPECT_EQ(msg.hwnd, window);
    EXPECT_EQ(msg.wParam, 5u);
}

// Filled by both window procedures below; each test clears it before use.
std::vector<std::string> g_received;

LRESULT CALLBACK ReadsText(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Copies the text while the message is being handled, because the queue's copy is gone after
    // dispatch.
    if (message == WM_USER) g_received.emplace_back(reinterpret_cast<LPCSTR>(lParam));
    return DefWindowProcA(window, message, wParam, lParam);
}

TEST_F(MessageQueueTest, TextsTheQueueOwnsOutliveTheSendersBufferAndGoWithDispatchOrWindow)
{
    const HWND window = MakeWindow("w");
    // Replaces the procedure MakeWindow gave the window, so the test can read lParam as a text.
    SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ReadsText));
    g_received.clear();
    {
        std::string sender = "plug-in \x95\x5c";  // the sender's buffer, gone before the message is handled
        ASSERT_TRUE(kelm::ui::PostMessageText(window, WM_USER, 0, sender));
        // Overwrites the buffer before it goes. Had the queue kept only a pointer, the procedure
        // would not see the text that was posted.
        sender.assign(sender.size(), 'x');
    }
    EXPECT_EQ(kelm::uitest::PumpAll(), 1);
    EXPECT_EQ(g_received, (Strings{"plug-in \x95\x5c"}));

    // A text never dispatched lives until the thread takes its next message.
    ASSERT_TRUE(kelm::ui::PostMessageText(nullptr, WM_USER + 1, 0, "thread"));
    // A second message, there to be taken later: that take is what ends the life of the first
    // text.
    PostThreadMessageA(GetCurrentThreadId(), WM_USER + 2, 0, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_STREQ(reinterpret_cast<LPCSTR>(msg.lParam), "thread");
    // With a null window there is no procedure to call, so dispatching neither handles the message
    // nor releases its text.
    EXPECT_EQ(DispatchMessageA(&msg), 0) << "a thread message is not dispatched";
    EXPECT_STREQ(reinterpret_cast<LPCSTR>(msg.lParam), "thread") << "still the thread's current message";
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));

    // Texts still queued go with their window (LeakSanitizer sees any left behind).
    for (int i = 0; i < 3; ++i) kelm::ui::PostMessageText(window, WM_USER, 0, std::string(100, 'a'));
    // Destroying the window drops its three queued messages, so the pump below finds nothing and
    // g_received keeps its single entry from the first part.
    DestroyWindow(window);
    EXPECT_EQ(kelm::uitest::PumpAll(), 0);
    EXPECT_EQ(g_received.size(), 1u);
}

// Notes "dwData:wParam:bytes". The bytes are read by cbData and not up to a NUL, since the data
// may itself contain NULs.
LRESULT CALLBACK ReadsCopyData(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COPYDATA) {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        g_received.push_back(std::to_string(data->dwData) + ":" + std::to_string(wParam) + ":" +
                             std::string(static_cast<const char*>(data->lpData), data->cbData));
        return TRUE;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

TEST_F(MessageQueueTest, CopyDataPostedFromAnotherThreadIsTheQueuesOwnAndKeepsItsOrder)
{
    const HWND window = MakeWindow("w");
    SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ReadsCopyData));
    g_received.clear();
    std::thread([&] {
        for (int i = 0; i < 3; ++i) {
            // Puts i NULs in front, so the three records are 3, 4 and 5 bytes long and two of them
            // begin with a NUL.
            std::string sender(i, '\0');  // bytes, not a text: NULs and lengths are kept
            sender += "\x8a\xbf" + std::to_string(i);
            ASSERT_TRUE(kelm::ui::PostCopyData(window, reinterpret_cast<HWND>(7), 1000 + i, sender));
            sender.assign(sender.size(), 'x');
        }
        // A null window is refused here, unlike in PostMessageA, where it means a message to the
        // calling thread.
        EXPECT_FALSE(kelm::ui::PostCopyData(nullptr, nullptr, 1, "x"));
    }).join();
    // The join above has ended the posting thread, so all three records are queued before the pump
    // starts.
    EXPECT_EQ(kelm::uitest::PumpAll(), 3);
    // Texts with NULs need their length given: "1001:7:" is 7 bytes, and one NUL, two bytes and a
    // digit make 11; with two NULs it is 12. The literals are split before the digit because a hex
    // escape would otherwise take the digit in as part of itself.
    EXPECT_EQ(g_received, (Strings{std::string("1000:7:\x8a\xbf" "0"), std::string("1001:7:\0\x8a\xbf" "1", 11),
                                   std::string("1002:7:\0\0\x8a\xbf" "2", 12)}));

    // Records still queued go with their window (LeakSanitizer sees any left behind).
    ASSERT_TRUE(kelm::ui::PostCopyData(window, nullptr, 1, std::string(100, 'a')));
    DestroyWindow(window);
    EXPECT_EQ(kelm::uitest::PumpAll(), 0);
    EXPECT_FALSE(kelm::ui::PostCopyData(window, nullptr, 1, "late")) << "a window that is gone";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

std::vector<std::string> g_hookCalls;
// Global because ChangingHook needs its own handle to remove itself, and a hook procedure has no
// parameter for it.
HHOOK g_changer = nullptr;

LRESULT CALLBACK WatchingHook(int code, WPARAM wParam, LPARAM lParam)
{
    const auto* msg = reinterpret_cast<const MSG*>(lParam);
    // For WH_GETMESSAGE, wParam tells whether the message is being taken out or only looked at.
    g_hookCalls.push_back("watch " + std::to_string(msg->message) + (wParam == PM_REMOVE ? " remove" : " peek"));
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK ChangingHook(int code, WPARAM wParam, LPARAM lParam)
{
    auto* msg = reinterpret_cast<MSG*>(lParam);
    g_hookCalls.push_back("change " + std::to_string(msg->message));
    // Writes into the MSG that is passed along, so hooks later in the chain and finally the caller
    // see the new number.
    if (msg->message == WM_USER + 1) msg->message = WM_USER + 2;
    if (msg->message == WM_USER + 9) UnhookWindowsHookEx(g_changer);  // removes itself while it runs
    // Still passes the call on after removing itself, so the older hook gets to see that message
    // too.
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST_F(MessageQueueTest, TheMessageHookSeesEachMessageTakenOrPeekedNewestHookFirst)
{
    const DWORD self = GetCurrentThreadId();
    const HHOOK watcher = SetWindowsHookExA(WH_GETMESSAGE, &WatchingHook, nullptr, self);
    // Installed second, so it runs before the watcher, and the watcher sees the message as already
    // changed.
    g_changer = SetWindowsHookExA(WH_GETMESSAGE, &ChangingHook, nullptr, self);
    ASSERT_NE(watcher, nullptr);
    ASSERT_NE(g_changer, nullptr);
    g_hookCalls.clear();

    PostThreadMessageA(self, WM_USER + 1, 0, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
    ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, WM_USER + 2) << "the hook changed what the caller gets";
    PostThreadMessageA(self, WM_USER + 9, 0, 0);
    GetMessageA(&msg, nullptr, 0, 0);
    PostThreadMessageA(self, WM_USER + 3, 0, 0);
    GetMessageA(&msg, nullptr, 0, 0);
    // The peek changes only the copy handed out: the queued message is still 1025, so the take
    // that follows starts again with "change 1025". Message 1033 is the one on which the changer
    // removes itself, and 1027 then reaches the watcher alone.
    EXPECT_EQ(g_hookCalls, (Strings{"change 1025", "watch 1026 peek", "change 1025", "watch 1026 remove",
                                    "change 1033", "watch 1033 remove", "watch 1027 remove"}));

    // Only the watcher is left to remove, as the changer has already gone; a second removal of the
    // same handle fails.
    EXPECT_TRUE(UnhookWindowsHookEx(watcher));
    EXPECT_FALSE(UnhookWindowsHookEx(watcher));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HOOK_HANDLE);
    struct Bad {
        int kind;
        HOOKPROC procedure;
        DWORD thread;
        DWORD error;
    };
    // In the second row only the kind is wrong and in the third only the thread, so each error can
    // be tied to its argument. A refused call returns null and sets the last error.
    for (const Bad bad : {Bad{WH_GETMESSAGE, nullptr, 0, ERROR_INVALID_PARAMETER},
                          Bad{1, &WatchingHook, self, ERROR_INVALID_HOOK_FILTER},
                          Bad{WH_CBT, &WatchingHook, 0x7FFFFFF0, ERROR_INVALID_THREAD_ID}}) {
        SCOPED_TRACE(bad.error);
        EXPECT_EQ(SetWindowsHookExA(bad.kind, bad.procedure, nullptr, bad.thread), nullptr);
        EXPECT_EQ(GetLastError(), bad.error);
    }
}

}  // namespace
