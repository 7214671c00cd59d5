// Windows and queues across threads: senders' orders, calls refused off a window's thread,
// windows that end with their thread, queues and WM_QUIT per thread, owners on another
// thread, and owned texts of several senders. Run under ThreadSanitizer too.
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Trace.h"
#include "platform/WinSync.h"
#include "platform/ui/tests/UiTestSupport.h"

using kelm::uitest::Log;
using kelm::uitest::MakeWindow;
using Strings = std::vector<std::string>;

namespace {

// Checks a Win32-style window layer from several threads at once: which calls may cross a thread
// boundary and what happens to windows and queues when a thread ends. The test thread makes and
// pumps its own windows while workers post to them, call into them or make windows themselves.
// Window procedures are plain callbacks, so their results come back through a file-level struct, a
// static pointer or the shared log. An event, a join or a wait on a thread handle comes before the
// checks of what a worker wrote.
class WindowThreadTest : public kelm::uitest::UiTest {};

constexpr int kSenders = 4;
// Must stay below 1,048,576, because CountsArrivals takes the index from the low 20 bits of
// wParam.
constexpr int kPerSender = 2000;
// Bounds the waits on events and thread handles, so that a signal that never comes fails an
// assertion after a minute instead of blocking the run.
constexpr DWORD kHangMs = 60'000;

// Written by CountsArrivals during dispatch on the window's own thread, so it needs no lock
// although four threads post.
struct Arrivals {
    int next[kSenders] = {};
    // Counts mismatches, not lost messages: from one sender, 0, 2, 3 adds one, while 0, 2, 1, 3
    // adds three, as the expected index follows whatever arrived last.
    int outOfOrder = 0;
    int total = 0;
};
Arrivals g_arrivals;

LRESULT CALLBACK CountsArrivals(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_USER) {
        // The sender sits above bit 20 and the index below it: 3,145,733 is 3 * 1,048,576 + 5, so
        // sender 3, index 5.
        const int sender = static_cast<int>(wParam >> 20);
        const int index = static_cast<int>(wParam & 0xFFFFF);
        if (index != g_arrivals.next[sender]) ++g_arrivals.outOfOrder;
        g_arrivals.next[sender] = index + 1;
        ++g_arrivals.total;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

TEST_F(WindowThreadTest, FourThreadsPostToOneWindowAndEachArrivesInItsSendersOrder)
{
    const HWND window = MakeWindow("target");
    // The procedure is swapped in and the counters cleared before the first sender starts, so that
    // no WM_USER goes uncounted.
    SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CountsArrivals));
    g_arrivals = {};
    std::vector<std::thread> senders;
    for (int sender = 0; sender < kSenders; ++sender) {
        senders.emplace_back([window, sender] {
            for (int i = 0; i < kPerSender; ++i)
                ASSERT_TRUE(PostMessageA(window, WM_USER, (static_cast<WPARAM>(sender) << 20) | i, 0));
        });
    }
    // The total is tested before GetMessageA, which blocks on an empty queue: after the 8,000th
    // dispatch nothing more would come to wake it.
    MSG msg;
    while (g_arrivals.total < kSenders * kPerSender && GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    for (std::thread& sender : senders) sender.join();
    EXPECT_EQ(g_arrivals.total, kSenders * kPerSender);
    EXPECT_EQ(g_arrivals.outOfOrder, 0);
    for (int sender = 0; sender < kSenders; ++sender) EXPECT_EQ(g_arrivals.next[sender], kPerSender);
}

TEST_F(WindowThreadTest, CallsThatChangeOrSendOffTheWindowsThreadAreRefusedAndReported)
{
    const HWND window = MakeWindow("ui");
    SetWindowTextA(window, "\x95\x5c");
    std::vector<std::string> reported;
    const DWORD uiThread = GetCurrentThreadId();
    // The handler runs on the refused caller's thread, so it fills the vector there; the test
    // reads it after the join.
    kelm::ui::SetOffThreadHandler([&](std::string_view call, HWND refused, DWORD windowThread, DWORD caller) {
        EXPECT_EQ(refused, window);
        EXPECT_EQ(windowThread, uiThread);
        EXPECT_EQ(caller, GetCurrentThreadId());
        EXPECT_NE(caller, uiThread);
        reported.emplace_back(call);
    });

    std::thread library([&] {
        // Each lambda returns true if its call reports success or a previous state. For
        // EnableWindow or SetWindowLongPtrA a zero result may also be the old value, so the last
        // error is what proves the refusal.
        const std::vector<std::pair<const char*, std::function<bool()>>> changes = {
            {"EnableWindow", [&] { return EnableWindow(window, FALSE) != FALSE; }},
            {"SendMessageA", [&] { return SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("x")) != 0; }},
            {"SetWindowTextA", [&] { return SetWindowTextA(window, "x") != FALSE; }},
            {"ShowWindow", [&] { return ShowWindow(window, SW_SHOW) != FALSE; }},
            {"SetFocus", [&] { return SetFocus(window) != nullptr; }},
            {"SetPropA", [&] { return SetPropA(window, "p", window) != FALSE; }},
            {"SetWindowLongPtrA", [&] { return SetWindowLongPtrA(window, GWLP_USERDATA, 1) != 0; }},
            {"DestroyWindow", [&] { return DestroyWindow(window) != FALSE; }},
            {"CreateWindowExA",
             [&] {
                 // A child of another thread's window is refused; the owned popup made across
                 // threads in a later test is allowed.
                 return CreateWindowExA(0, "Static", "", WS_CHILD, 0, 0, 1, 1, window, nullptr, nullptr, nullptr) !=
                        nullptr;
             }},
        };
        for (const auto& [name, call] : changes) {
            SCOPED_TRACE(name);
            // Cleared for each call, so that the code left by the previous refusal cannot satisfy
            // the check.
            SetLastError(0);
            EXPECT_FALSE(call());
            EXPECT_EQ(GetLastError(), ERROR_WINDOW_OF_OTHER_THREAD);
        }
        // Reading stored state works anywhere, and posting is how other threads talk to it.
        EXPECT_TRUE(IsWindowEnabled(window));
        char text[8];
        EXPECT_EQ(GetWindowTextA(window, text, sizeof text), 2);
        EXPECT_STREQ(text, "\x95\x5c");
        EXPECT_EQ(GetWindowTextLengthA(window), 2);
        EXPECT_TRUE(PostMessageA(window, WM_USER + 5, 0, 0));
    });
    library.join();
    // The order is that of the table, with one report per call; the reads and the post that follow
    // on the same thread add none.
    EXPECT_EQ(reported, (Strings{"EnableWindow", "SendMessageA", "SetWindowTextA", "ShowWindow", "SetFocus",
                                 "SetPropA", "SetWindowLongPtrA", "DestroyWindow", "CreateWindowExA"}));
    EXPECT_TRUE(IsWindow(window));
    EXPECT_TRUE(IsWindowEnabled(window));
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, window, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 5u);

    // By default a refused call is traced.
    kelm::ui::SetOffThreadHandler(nullptr);
    kelm::platform::TraceCapture trace;
    std::thread([&] { EnableWindow(window, FALSE); }).join();
    EXPECT_TRUE(trace.Contains("EnableWindow: window"));
    EXPECT_TRUE(IsWindowEnabled(window));
}

// Shared by the test and its worker. The worker fills window and threadId before it signals made,
// and the test reads them after that wait. The destructor closes both events, so the struct must
// outlive the thread that waits on finish.
struct ThreadWindow {
    HWND window = nullptr;
    DWORD threadId = 0;
    HANDLE made = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE finish = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ~ThreadWindow()
    {
        CloseHandle(made);
        CloseHandle(finish);
    }
};

DWORD WINAPI MakesAWindowAndEnds(LPVOID parameter)
{
    auto* state = static_cast<ThreadWindow*>(parameter);
    state->threadId = GetCurrentThreadId();
    state->window = MakeWindow("worker's");
    SetEvent(state->made);
    // The thread neither pumps nor destroys its window: returning from here is what must take the
    // window and the queue away.
    WaitForSingleObject(state->finish, INFINITE);
    return 0;
}

TEST_F(WindowThreadTest, AThreadThatEndsDestroysItsWindowsAndItsQueue)
{
    Log().Ignore({WM_GETTEXT, WM_GETTEXTLENGTH, WM_SETTEXT, WM_ACTIVATE, WM_SETFOCUS, WM_KILLFOCUS});
    // A thread of the layer: its windows are gone when its handle is signalled.
    ThreadWindow state;
    const HANDLE thread = CreateThread(nullptr, 0, &MakesAWindowAndEnds, &state, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(state.made, kHangMs), WAIT_OBJECT_0);
    ASSERT_TRUE(IsWindow(state.window));
    // Drops the messages logged while the window was made, so that the next Take holds what the
    // thread's end sent.
    Log().Take();
    SetEvent(state.finish);
    ASSERT_EQ(WaitForSingleObject(thread, kHangMs), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_FALSE(IsWindow(state.window));
    EXPECT_EQ(Log().Take(), (Strings{"worker's:WM_DESTROY", "worker's:WM_NCDESTROY"}));
    EXPECT_FALSE(PostThreadMessageA(state.threadId, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);

    // Any other thread: when the C++ runtime ends it.
    HWND window = nullptr;
    std::thread([&] { window = MakeWindow("std thread's"); }).join();
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(WindowThreadTest, EachThreadHasItsOwnQueueQuitAndOwnedWindowsMayLiveElsewhere)
{
    const HWND main = MakeWindow("main");
    HWND worker = nullptr;
    DWORD workerThread = 0;
    std::atomic<int> handled{0};
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread plugin([&] {
        // A lambda converts to WNDPROC only if it captures nothing, so the counter is reached
        // through a static pointer, set before the procedure is installed.
        static std::atomic<int>* counter;
        counter = &handled;
        workerThread = GetCurrentThreadId();
        // A plug-in's hidden window on its own thread, owned by the program's window.
        worker = CreateWindowExA(0, "#32770", "VOICE I/F", WS_POPUP, 0, 0, 1, 1, main, nullptr, nullptr, nullptr);
        const WNDPROC counting = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
            if (m == WM_USER) counter->fetch_add(1);
            return DefWindowProcA(h, m, w, l);
        };
        SetWindowLongPtrA(worker, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(counting));
        SetEvent(ready);
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
        // GetMessageA returned 0, which leaves the quit message in msg; its wParam is the 9 given
        // to PostThreadMessageA.
        EXPECT_EQ(msg.message, WM_QUIT);
        EXPECT_EQ(msg.wParam, 9u);
    });
    ASSERT_EQ(WaitForSingleObject(ready, kHangMs), WAIT_OBJECT_0);
    CloseHandle(ready);
    EXPECT_EQ(GetWindow(worker, GW_OWNER), main);
    EXPECT_EQ(GetWindowThreadProcessId(worker, nullptr), workerThread);

    // The program's window goes; the plug-in's, on its own thread, loses its owner only.
    DestroyWindow(main);
    EXPECT_TRUE(IsWindow(worker));
    EXPECT_EQ(GetWindow(worker, GW_OWNER), nullptr);

    // Posted before the quit, so the worker must handle it before its loop ends: the count is 1
    // after the join.
    ASSERT_TRUE(PostMessageA(worker, WM_USER, 0, 0));
    ASSERT_TRUE(PostThreadMessageA(workerThread, WM_QUIT, 9, 0));
    plugin.join();
    EXPECT_EQ(handled.load(), 1);
    EXPECT_FALSE(IsWindow(worker));
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) << "the other thread's quit is not this one's";
}

TEST_F(WindowThreadTest, TextsPostedByManyThreadsAreFreedAfterDispatchOrWithTheirWindow)
{
    const HWND window = MakeWindow("target");
    std::atomic<int> posted{0};
    std::vector<std::thread> senders;
    for (int sender = 0; sender < kSenders; ++sender) {
        senders.emplace_back([&, sender] {
            for (int i = 0; i < 200; ++i)
                if (kelm::ui::PostMessageText(window, WM_USER, 0, std::string(64, static_cast<char>('a' + sender))))
                    posted.fetch_add(1);
        });
    }
    // Some are dispatched, the rest go with the window, which is destroyed while they come.
    MSG msg;
    // Takes 100 of up to 800 texts while the senders still run, so DestroyWindow meets both queued
    // texts and posts under way.
    for (int i = 0; i < 100 && GetMessageA(&msg, nullptr, 0, 0) > 0; ++i) DispatchMessageA(&msg);
    DestroyWindow(window);
    // A post that returns false is not counted, so the total lies between the 100 dispatched and
    // 800, depending on when the window went.
    for (std::thread& sender : senders) sender.join();
    EXPECT_GE(posted.load(), 100);
    EXPECT_EQ(kelm::uitest::PumpAll(), 0) << "nothing is left for the destroyed window";
}

}  // namespace
