// The demonstration program in a real terminal: tmux runs it in a 120 x 40 window on a
// server of the test's own, the test types keys with send-keys and judges the pane
// (capture-pane), the cursor and the transcript of what was spoken (KELM_SPEECH_LOG).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/testing/TestSupport.h"

namespace {

using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;

constexpr auto kPatience = std::chrono::seconds(60);  // a loaded machine may be slow

/// Counts UTF-8 characters (every cell of the pane holds one here).
size_t Characters(const std::string& text)
{
    size_t count = 0;
    for (unsigned char c : text) count += (c & 0xC0u) != 0x80u;
    return count;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

class DemoInTmux : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kelm::testing::HaveProgram("tmux")) GTEST_SKIP() << "tmux is not installed";
        m_tmux = "tmux -L " + ShellQuote("kelm-uidemo-" + std::to_string(getpid())) + " -f /dev/null ";
        const std::string program = "cd " + ShellQuote(m_dir.Path()) + " && env LANG=C.UTF-8 TERM=screen KELM_AUDIO=test" +
                                    " KELM_SPEECH_LOG=" + ShellQuote(m_dir.File("speech.log")) +
                                    " XDG_CONFIG_HOME=" + ShellQuote(m_dir.File("config")) + " " + ShellQuote(KELM_UIDEMO) +
                                    " 2>" + ShellQuote(m_dir.File("errors")) + "; echo $? >" + ShellQuote(m_dir.File("status")) +
                                    "; sleep 600";
        ASSERT_EQ(RunCommand(m_tmux + "new-session -d -x 120 -y 40 " + ShellQuote(program)).exitCode, 0);
        m_started = true;
    }
    void TearDown() override
    {
        if (m_started) RunCommand(m_tmux + "kill-server");
    }

    void Keys(const std::string& keys) { ASSERT_EQ(RunCommand(m_tmux + "send-keys -t 0 " + keys).exitCode, 0); }
    std::string Pane() { return RunCommand(m_tmux + "capture-pane -p -t 0").output; }
    /// The cursor as "column,row".
    std::string Cursor() { return Lines(RunCommand(m_tmux + "display-message -p -t 0 '#{cursor_x},#{cursor_y}'").output).at(0); }

    /// Waits until the pane satisfies `good`; the last pane for the message when it never did.
    ::testing::AssertionResult PaneBecomes(const std::function<bool(const std::string&)>& good)
    {
        std::string pane;
        for (auto until = std::chrono::steady_clock::now() + kPatience; std::chrono::steady_clock::now() < until;) {
            pane = Pane();
            if (good(pane)) return ::testing::AssertionSuccess();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return ::testing::AssertionFailure() << "the pane stayed:\n" << pane
                                             << "errors: " << kelm::testing::ReadFileBytes(m_dir.File("errors"));
    }
    ::testing::AssertionResult PaneShows(const std::vector<std::string>& texts, const std::vector<std::string>& absent = {})
    {
        return PaneBecomes([&](const std::string& pane) {
            for (const std::string& text : texts)
                if (pane.find(text) == std::string::npos) return false;
            for (const std::string& text : absent)
                if (pane.find(text) != std::string::npos) return false;
            return true;
        });
    }

    /// The texts spoken since the last call, once there are `count` of them.
    std::vector<std::string> NextSpoken(size_t count)
    {
        std::vector<std::string> texts;
        for (auto until = std::chrono::steady_clock::now() + kPatience; std::chrono::steady_clock::now() < until;) {
            texts.clear();
            for (const std::string& line : Lines(kelm::testing::ReadFileBytes(m_dir.File("speech.log"))))
                if (line.rfind("TextData\t", 0) == 0) texts.push_back(line.substr(line.find('\t', 9) + 1));
            if (texts.size() >= m_heard + count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::vector<std::string> fresh(texts.begin() + static_cast<std::ptrdiff_t>(std::min(m_heard, texts.size())), texts.end());
        m_heard = texts.size();
        return fresh;
    }

    /// Exit from the menu: the program ends with status 0.
    void ExitByTheMenu()
    {
        Keys("F10 Down Down Enter");
        std::string status;
        for (auto until = std::chrono::steady_clock::now() + kPatience;
             status.empty() && std::chrono::steady_clock::now() < until;) {
            status = kelm::testing::ReadFileBytes(m_dir.File("status"));
            if (status.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(status, "0\n") << kelm::testing::ReadFileBytes(m_dir.File("errors"));
    }

    kelm::testing::TempDir m_dir;
    std::string m_tmux;
    bool m_started = false;
    size_t m_heard = 0;
};

using Spoken = std::vector<std::string>;

TEST_F(DemoInTmux, MenuDialogAndTypingShowOnThePaneAndAreSpokenInOrder)
{
    ASSERT_TRUE(PaneShows({"┌─ Kelm demo ─", "│ File ", "│ No.     Text", "│>1       Row 1", "│ 2       Row 2"}));
    EXPECT_EQ(NextSpoken(2), (Spoken{"Kelm demo", "Rows list"}));

    Keys("F10");
    EXPECT_EQ(NextSpoken(1), (Spoken{"File"}));
    Keys("Down");
    EXPECT_TRUE(PaneShows({"│  Open dialog...  │", "│  Exit            │"}));
    EXPECT_EQ(NextSpoken(1), (Spoken{"Open dialog..."}));

    Keys("Enter");
    // The focused edit's tooltip stands under it.
    ASSERT_TRUE(PaneShows({"┌─ Open ─", "Name:", " Type a name ", "[Alice", "] 40%", "[<OK>]", "[ Cancel ]"},
                          {"Open dialog..."}));
    EXPECT_EQ(NextSpoken(1), (Spoken{"Name: edit"}));

    // Tab moves the focus, and the cursor with it, to the combo box on the next line but one.
    const std::vector<std::string> lines = Lines(Pane());
    size_t voiceRow = 0;
    while (voiceRow < lines.size() && lines[voiceRow].find("Voice:") == std::string::npos) ++voiceRow;
    Keys("Tab");
    EXPECT_EQ(NextSpoken(1), (Spoken{"Voice: combo box Alice"}));
    EXPECT_TRUE(PaneShows({" Choose a voice "}, {"Type a name"}));
    EXPECT_TRUE(PaneBecomes([&](const std::string&) {
        const std::string cursor = Cursor();
        return cursor.substr(cursor.find(',') + 1) == std::to_string(voiceRow);
    })) << Cursor();

    // F4 drops the list over the controls below; Down and Enter choose and close it, and
    // the dialog stays.
    Keys("F4");
    EXPECT_TRUE(PaneShows({"│Alice ", "│Bob ", "│Carol ", "│Dave "}, {"] 40%"}));
    Keys("Down");
    Keys("Enter");
    EXPECT_TRUE(PaneShows({"[Bob ", "] 40%", "┌─ Open ─"}, {"│Dave "}));

    Keys("BTab");
    EXPECT_EQ(NextSpoken(1), (Spoken{"Name: edit"}));
    Keys("abc");
    Keys("-l 表");
    ASSERT_TRUE(PaneShows({"Name:    abc表___"}));
    // The cursor stands on the caret, after the wide character.
    const std::vector<std::string> typed = Lines(Pane());
    size_t nameRow = 0;
    while (nameRow < typed.size() && typed[nameRow].find("abc表") == std::string::npos) ++nameRow;
    ASSERT_LT(nameRow, typed.size());
    const size_t nameColumn = Characters(typed[nameRow].substr(0, typed[nameRow].find("abc表")));
    EXPECT_TRUE(PaneBecomes([&](const std::string&) { return Cursor() == std::to_string(nameColumn + 5) + "," + std::to_string(nameRow); }))
        << Cursor();

    Keys("Escape");
    EXPECT_TRUE(PaneShows({"│>1       Row 1"}, {"Open ─", "abc"}));
    EXPECT_EQ(NextSpoken(2), (Spoken{"Kelm demo", "Rows list"}));

    ExitByTheMenu();
    EXPECT_EQ(NextSpoken(3), (Spoken{"File", "Open dialog...", "Exit"}));
}

TEST_F(DemoInTmux, AResizedWindowIsRedrawnAtItsSizeAndTooSmallOneSaysSo)
{
    ASSERT_TRUE(PaneShows({"┌─ Kelm demo ─"}));
    // The frame fills the window whatever its size: its box's corners stand in the corners.
    const auto framed = [](size_t columns, size_t rows) {
        return [columns, rows](const std::string& pane) {
            const std::vector<std::string> lines = Lines(pane);
            return lines.size() == rows && Characters(lines.front()) == columns &&
                   lines.front().rfind("┌─ Kelm demo ─", 0) == 0 && lines.back().rfind("└", 0) == 0 &&
                   Characters(lines.back()) == columns && pane.find("too small") == std::string::npos;
        };
    };
    ASSERT_TRUE(PaneBecomes(framed(120, 40)));
    ASSERT_EQ(RunCommand(m_tmux + "resize-window -t 0 -x 100 -y 30").exitCode, 0);
    EXPECT_TRUE(PaneBecomes(framed(100, 30)));

    // Below 80 x 24 the screen is clipped and the last row says why.
    ASSERT_EQ(RunCommand(m_tmux + "resize-window -t 0 -x 60 -y 20").exitCode, 0);
    EXPECT_TRUE(PaneBecomes([](const std::string& pane) {
        const std::vector<std::string> lines = Lines(pane);
        return lines.size() == 20 && lines.back() == "The terminal is too small: it needs 80 x 24." &&
               lines.front().rfind("┌─ Kelm demo ─", 0) == 0 && Characters(lines.front()) == 60;
    }));

    // Grown again, the notice goes.
    ASSERT_EQ(RunCommand(m_tmux + "resize-window -t 0 -x 120 -y 40").exitCode, 0);
    EXPECT_TRUE(PaneBecomes(framed(120, 40)));
    ExitByTheMenu();
}

}  // namespace
