// What the front end puts on the terminal: every top-level window with the active one on
// top, the notice of a terminal that is too small, and the work area it gives the frame.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/WinSync.h"
#include "platform/testing/TestSupport.h"
#include "platform/ui/WinUI.h"
#include "platform/ui/terminal/FrontEnd.h"

namespace {

using kelm::ui::terminal::CellScreen;
using kelm::ui::terminal::ComposeScreen;

TEST(FrontEndTest, TheWorkAreaIsTheTerminalButNeverBelowEightyByTwentyFour)
{
    const struct {
        int columns, rows;
        RECT expected;
    } cases[] = {
        {120, 40, {0, 0, 960, 640}},
        {80, 24, {0, 0, 640, 384}},
        {60, 20, {0, 0, 640, 384}},
        {200, 10, {0, 0, 1600, 384}},
    };
    for (const auto& test : cases) {
        const RECT area = kelm::ui::terminal::WorkAreaFor(test.columns, test.rows);
        EXPECT_EQ(area.right, test.expected.right) << test.columns << " x " << test.rows;
        EXPECT_EQ(area.bottom, test.expected.bottom) << test.columns << " x " << test.rows;
        EXPECT_EQ(area.left, 0);
        EXPECT_EQ(area.top, 0);
    }
}

TEST(FrontEndTest, TheActiveDialogLiesOverItsFrameAndASmallTerminalIsTold)
{
    WNDCLASSA frameClass{};
    frameClass.lpfnWndProc = &DefWindowProcA;
    frameClass.lpszClassName = "KelmComposeFrame";
    RegisterClassA(&frameClass);
    const HWND frame = CreateWindowExA(0, "KelmComposeFrame", "Book", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 80 * 8,
                                       24 * 16, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(frame, nullptr);
    SetForegroundWindow(frame);
    const HWND dialog = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(100), frame, nullptr, 0);
    ASSERT_NE(dialog, nullptr);
    SetWindowPos(dialog, nullptr, 16, 16, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    SetActiveWindow(dialog);
    SetFocus(GetDlgItem(dialog, 1001));

    CellScreen screen(80, 24);
    ComposeScreen(screen, "", 80, 24);
    // The frame's box fills the screen; the dialog's box lies over it at its place.
    EXPECT_EQ(screen.Row(0).rfind("┌─ Book ─", 0), 0u) << screen.Text();
    EXPECT_EQ(screen.CellText(79, 0), "┐");
    EXPECT_EQ(screen.Row(1).rfind("│ ┌─ Open 表 ─", 0), 0u) << screen.Text();
    EXPECT_EQ(screen.CellText(0, 23), "└");
    EXPECT_EQ(screen.CellText(79, 23), "┘");
    EXPECT_EQ(screen.CursorRow(), 2);  // on the dialog's edit

    // The frame made active goes on top.
    SetActiveWindow(frame);
    ComposeScreen(screen, "", 80, 24);
    EXPECT_EQ(screen.Text().find("Open"), std::string::npos);

    // A terminal of 60 x 20 sees the top left; its last row holds the notice, reversed.
    ComposeScreen(screen, "", 60, 20);
    EXPECT_EQ(screen.Row(19), std::string(kelm::ui::terminal::kTooSmallNotice) + std::string(16 + 19, ' ') + "│");
    EXPECT_EQ(screen.StyleAt(0, 19), kelm::ui::terminal::kReverse);
    EXPECT_EQ(screen.StyleAt(59, 19), kelm::ui::terminal::kReverse);
    EXPECT_EQ(screen.StyleAt(60, 19), kelm::ui::terminal::kPlain);
    ComposeScreen(screen, "", 80, 24);
    EXPECT_EQ(screen.Text().find("too small"), std::string::npos);

    // The dialog low on the screen, its focused edit below what 60 x 20 shows: the part
    // shown scrolls so the edit is in view above the notice.
    SetActiveWindow(dialog);
    SetWindowPos(dialog, nullptr, 16, 18 * 16, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    SetFocus(GetDlgItem(dialog, 1001));
    ComposeScreen(screen, "", 60, 20);
    ASSERT_GT(screen.CursorRow(), 18) << screen.Text();
    EXPECT_EQ(screen.ViewRow(), screen.CursorRow() - 18);
    EXPECT_EQ(screen.ViewColumn(), 0);
    EXPECT_EQ(screen.Row(screen.ViewRow() + 19).rfind(kelm::ui::terminal::kTooSmallNotice, 0), 0u) << screen.Text();
    ComposeScreen(screen, "", 80, 24);
    EXPECT_EQ(screen.ViewRow(), 0);
    DestroyWindow(frame);
}

// The cell a small terminal shows at its top left keeps the cursor in view above the
// notice row, and never scrolls past the screen's end.
TEST(FrontEndTest, ASmallTerminalScrollsToTheCursor)
{
    const struct {
        int cursorColumn, cursorRow, terminalColumns, terminalRows;
        LONG x, y;
    } cases[] = {
        {5, 5, 80, 24, 0, 0},     // the whole screen fits
        {5, 5, 60, 20, 0, 0},     // in view already
        {5, 18, 60, 20, 0, 0},    // the last row above the notice
        {5, 19, 60, 20, 0, 1},    // under it: one row on
        {5, 22, 60, 20, 0, 4},    // the row above the screen's last, which the notice covers
        {70, 2, 60, 20, 11, 0},   // beyond the right edge
        {79, 22, 40, 10, 40, 14}, // both
    };
    for (const auto& c : cases) {
        const POINT origin =
            kelm::ui::terminal::ViewOriginFor(c.cursorColumn, c.cursorRow, 80, 24, c.terminalColumns, c.terminalRows);
        EXPECT_EQ(origin.x, c.x) << c.cursorColumn << "," << c.cursorRow << " on " << c.terminalColumns << " x "
                                 << c.terminalRows;
        EXPECT_EQ(origin.y, c.y) << c.cursorColumn << "," << c.cursorRow << " on " << c.terminalColumns << " x "
                                 << c.terminalRows;
    }
}

/// What the pseudo-terminal test's frame was sent.
struct FrameLog {
    std::vector<std::pair<UINT, WPARAM>> keys;  // WM_KEYDOWN (repeats as key | 0x10000) and WM_KEYUP
    int closes = 0;
};
FrameLog g_frameLog;

LRESULT CALLBACK LoggingFrame(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_KEYDOWN || message == WM_KEYUP)
        g_frameLog.keys.emplace_back(message, wParam | ((lParam & (1L << 30)) && message == WM_KEYDOWN ? 0x10000u : 0u));
    if (message == WM_CLOSE) {
        ++g_frameLog.closes;
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

/// Runs the calling thread's messages until `done` holds (or a minute passed); false then.
bool PumpUntil(const std::function<bool()>& done)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        MSG message;
        if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        } else {
            Sleep(5);
        }
    }
    return true;
}

RECT SizeOf(HWND window)
{
    RECT rect{};
    GetWindowRect(window, &rect);
    return RECT{0, 0, rect.right - rect.left, rect.bottom - rect.top};
}

TEST(FrontEndTest, OnAPseudoTerminalKeysReachTheFocusResizesFitTheFrameAndAHangUpClosesIt)
{
    kelm::testing::ScopedEnvironment term("TERM", "xterm");
    int master = -1;
    int slave = -1;
    winsize size{24, 80, 0, 0};
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    // Whatever the front end writes is read off, so it never blocks on a full terminal;
    // asked to hang up, this thread closes the terminal's far end.
    std::mutex shownLock;
    std::string shown;
    std::atomic<bool> hangUp{false};
    std::thread drain([&] {
        char bytes[4096];
        while (!hangUp) {
            pollfd ready{master, POLLIN, 0};
            if (poll(&ready, 1, 20) <= 0) continue;
            const ssize_t got = read(master, bytes, sizeof bytes);
            if (got <= 0) break;
            std::lock_guard<std::mutex> guard(shownLock);
            shown.append(bytes, static_cast<size_t>(got));
        }
        close(master);
    });

    WNDCLASSA frameClass{};
    frameClass.lpfnWndProc = &LoggingFrame;
    frameClass.lpszClassName = "KelmPtyFrame";
    RegisterClassA(&frameClass);
    const HWND frame = CreateWindowExA(0, "KelmPtyFrame", "Pty book", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100,
                                       nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(frame, nullptr);
    SetForegroundWindow(frame);
    SetFocus(frame);
    g_frameLog = FrameLog{};
    {
        // A pipe or /dev/null is no terminal: nothing starts.
        int pipeFds[2] = {-1, -1};
        ASSERT_EQ(pipe(pipeFds), 0);
        const int null = open("/dev/null", O_RDWR);
        EXPECT_EQ(kelm::ui::terminal::FrontEnd::Start(frame, {pipeFds[0], slave, 25, 120, {}}), nullptr);
        EXPECT_EQ(kelm::ui::terminal::FrontEnd::Start(frame, {slave, null, 25, 120, {}}), nullptr);
        close(pipeFds[0]);
        close(pipeFds[1]);
        close(null);
    }
    {
        auto front = kelm::ui::terminal::FrontEnd::Start(frame, {slave, slave, 25, 120, {}});
        ASSERT_NE(front, nullptr);
        EXPECT_EQ(kelm::ui::terminal::FrontEnd::Start(frame, {slave, slave, 25, 120, {}}), nullptr) << "one at a time";
        EXPECT_EQ(SizeOf(frame).right, 80 * 8);
        EXPECT_EQ(SizeOf(frame).bottom, 24 * 16);
        EXPECT_TRUE(PumpUntil([&] {
            std::lock_guard<std::mutex> guard(shownLock);
            return shown.find("Pty book") != std::string::npos;
        }));

        // Up twice in one read: down, down again with the repeat bit, then one release.
        ASSERT_EQ(write(master, "\x1b[A\x1b[A", 6), 6);
        EXPECT_TRUE(PumpUntil([] { return g_frameLog.keys.size() >= 3; }));
        using Key = std::pair<UINT, WPARAM>;
        EXPECT_EQ(g_frameLog.keys, (std::vector<Key>{{WM_KEYDOWN, VK_UP}, {WM_KEYDOWN, VK_UP | 0x10000u}, {WM_KEYUP, VK_UP}}));

        // A resize: the work area and the frame follow the terminal.
        size = winsize{30, 100, 0, 0};
        ASSERT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);
        std::raise(SIGWINCH);
        EXPECT_TRUE(PumpUntil([&] { return SizeOf(frame).right == 100 * 8 && SizeOf(frame).bottom == 30 * 16; }))
            << SizeOf(frame).right << " x " << SizeOf(frame).bottom;
        RECT area{};
        SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
        EXPECT_EQ(area.right, 100 * 8);
        EXPECT_EQ(area.bottom, 30 * 16);

        // The terminal goes: the frame is asked to close.
        hangUp = true;
        EXPECT_TRUE(PumpUntil([] { return g_frameLog.closes == 1; }));
    }
    drain.join();
    close(slave);
    DestroyWindow(frame);
}

}  // namespace
