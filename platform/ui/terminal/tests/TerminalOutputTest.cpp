// The cells on a real terminal: this test program draws a dialog through ncursesw inside a
// tmux pane of a fixed size, and tmux's copy of the pane is compared with the cells.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/CodePage.h"
#include "platform/ui/WinUI.h"
#include "platform/testing/TestSupport.h"
#include "platform/ui/terminal/TerminalOutput.h"
#include "platform/ui/testing/TmuxPane.h"

namespace {

using kelm::ui::terminal::CellScreen;

/// The dialog of the test script, drawn into cells of the pane's size.
CellScreen DrawDialog()
{
    const HWND dialog = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(100), nullptr, nullptr, 0);
    SetWindowPos(dialog, nullptr, 16, 16, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    SetDlgItemTextA(dialog, 1001, kelm::platform::Utf8ToCp932("abc表").c_str());
    SendDlgItemMessageA(dialog, 1004, PBM_SETPOS, 40, 0);
    SetFocus(GetDlgItem(dialog, 1001));
    CellScreen screen(50, 14);
    kelm::ui::terminal::DrawWindow(screen, dialog);
    DestroyWindow(dialog);
    return screen;
}

// Run by the test below inside tmux, not on its own: draws, then waits for the file the
// test names in KELM_TERMINAL_DONE.
TEST(TerminalOutputHelper, DISABLED_DrawInThisTerminal)
{
    std::setlocale(LC_CTYPE, "");
    auto output = kelm::ui::terminal::TerminalOutput::Open(0, 1);
    ASSERT_NE(output, nullptr);
    output->Show(DrawDialog());
    const char* done = std::getenv("KELM_TERMINAL_DONE");
    for (int wait = 0; wait < 3000 && done && !std::filesystem::exists(done); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST(TerminalOutputTest, ADialogOnAFixedSizeTerminalShowsAsItsCells)
{
    if (!kelm::uitesting::TmuxPane::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    kelm::testing::TempDir folder;
    const std::string done = folder.File("done");
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    kelm::uitesting::TmuxPane::Options options;
    options.folder = folder.Path();
    options.environment = {"KELM_TERMINAL_DONE=" + done};
    options.columns = 50;
    options.rows = 14;
    kelm::uitesting::TmuxPane pane(options, self,
                                   {"--gtest_also_run_disabled_tests", "--gtest_filter=TerminalOutputHelper.*"});
    ASSERT_TRUE(pane.Started());
    const std::string expected = DrawDialog().Text();
    EXPECT_TRUE(pane.Becomes([&](const std::string& screen) { return screen == expected; }))
        << "expected:\n" << expected;
    std::ofstream(done).close();
}

}  // namespace
