// What the front end puts on the terminal: every top-level window with the active one on
// top, the notice of a terminal that is too small, and the work area it gives the frame.
#include <gtest/gtest.h>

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
    DestroyWindow(frame);
}

}  // namespace
