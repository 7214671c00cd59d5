// The cells on a real terminal: this test program draws a dialog through ncursesw inside a
// tmux pane of a fixed size, and tmux's copy of the pane is compared with the cells.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/CodePage.h"
#include "platform/ui/WinUI.h"
#include "platform/ui/terminal/TerminalOutput.h"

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

int Shell(const std::string& command) { return std::system(command.c_str()); }

std::string Capture(const std::string& tmux)
{
    const std::string command = tmux + "capture-pane -p -t 0 2>/dev/null";
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t got = 0;
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
        pclose(pipe);
    }
    return text;
}

TEST(TerminalOutputTest, ADialogOnAFixedSizeTerminalShowsAsItsCells)
{
    if (Shell("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    const std::string id = std::to_string(getpid());
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("kelm-output-" + id);
    std::filesystem::create_directories(folder);
    const std::string done = (folder / "done").string();
    // Its own server on a socket in the test's folder, so nothing is left behind.
    const std::string tmux = "tmux -S '" + (folder / "socket").string() + "' -f /dev/null ";
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    ASSERT_EQ(Shell(tmux + "new-session -d -x 50 -y 14 \"LANG=C.UTF-8 TERM=screen KELM_TERMINAL_DONE='" + done + "' '" +
                    self + "' --gtest_also_run_disabled_tests --gtest_filter=TerminalOutputHelper.*\""),
              0);
    std::string expected = DrawDialog().Text();
    std::string pane;
    // Generous: a loaded machine may be slow to start the helper.
    for (int wait = 0; wait < 1000 && pane != expected; ++wait) {
        pane = Capture(tmux);
        if (pane != expected) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(pane, expected);
    std::ofstream(done).close();
    Shell(tmux + "kill-server >/dev/null 2>&1");
    std::filesystem::remove_all(folder);
}

}  // namespace
