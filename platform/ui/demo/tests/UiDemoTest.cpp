// The demonstration program in a real terminal: tmux runs it in a 120 x 40 window on a
// server of the test's own, the test types keys with send-keys and judges the pane
// (capture-pane), the cursor and the transcript of what was spoken (KELM_SPEECH_LOG).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/TestSupport.h"
#include "platform/ui/testing/TmuxPane.h"

namespace {

using kelm::uitesting::TextLines;
using kelm::uitesting::TmuxPane;
using kelm::uitesting::Utf8Characters;

class DemoInTmux : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TmuxPane::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
        TmuxPane::Options options;
        options.folder = m_dir.Path();
        options.environment = {"KELM_AUDIO=test", "KELM_SPEECH_LOG=" + m_dir.File("speech.log"),
                               "XDG_CONFIG_HOME=" + m_dir.File("config")};
        m_pane = std::make_unique<TmuxPane>(options, KELM_UIDEMO);
        ASSERT_TRUE(m_pane->Started());
    }

    void Keys(const std::string& keys) { ASSERT_TRUE(m_pane->Keys(keys)); }
    std::string Pane() { return m_pane->Capture(); }
    std::string Cursor() { return m_pane->Cursor(); }
    ::testing::AssertionResult PaneBecomes(const std::function<bool(const std::string&)>& good) { return m_pane->Becomes(good); }
    ::testing::AssertionResult PaneShows(const std::vector<std::string>& texts, const std::vector<std::string>& absent = {})
    {
        return m_pane->Shows(texts, absent);
    }
    std::vector<std::string> NextSpoken(size_t count) { return m_speech.Next(count); }

    /// Exit from the menu: the program ends with status 0.
    void ExitByTheMenu()
    {
        Keys("F10 Down Down Down Enter");
        EXPECT_EQ(m_pane->ExitStatus(), "0") << m_pane->Errors();
    }

    kelm::testing::TempDir m_dir;
    std::unique_ptr<TmuxPane> m_pane;
    kelm::uitesting::SpeechTranscript m_speech{m_dir.File("speech.log")};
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
    const std::vector<std::string> lines = TextLines(Pane());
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
    const std::vector<std::string> typed = TextLines(Pane());
    size_t nameRow = 0;
    while (nameRow < typed.size() && typed[nameRow].find("abc表") == std::string::npos) ++nameRow;
    ASSERT_LT(nameRow, typed.size());
    const size_t nameColumn = Utf8Characters(typed[nameRow].substr(0, typed[nameRow].find("abc表")));
    EXPECT_TRUE(PaneBecomes([&](const std::string&) { return Cursor() == std::to_string(nameColumn + 5) + "," + std::to_string(nameRow); }))
        << Cursor();

    Keys("Escape");
    EXPECT_TRUE(PaneShows({"│>1       Row 1"}, {"Open ─", "abc"}));
    EXPECT_EQ(NextSpoken(2), (Spoken{"Kelm demo", "Rows list"}));

    ExitByTheMenu();
    EXPECT_EQ(NextSpoken(4), (Spoken{"File", "Open dialog...", "Sheet...", "Exit"}));
}

TEST_F(DemoInTmux, ASheetOfTwoPagesWithAListBoxAndAnUpDownIsMovedThroughByKeys)
{
    ASSERT_TRUE(PaneShows({"│>1       Row 1"}));
    Keys("F10 Down Down Enter");
    // The first page: its tab lit, the list box focused, the slider at 0.
    ASSERT_TRUE(PaneShows({"┌─ Settings ─", "[Words]  Options ", "alpha", "echo", "] 0", "^v", "[<OK>]", "[ キャンセル ]"}));
    Keys("Down Down Down");
    EXPECT_TRUE(PaneShows({"] 2"})) << "the third word moved the slider";
    // Tab twice reaches the up-down; Down steps the slider and the word on, Up back.
    Keys("Tab Tab Down");
    EXPECT_TRUE(PaneShows({"] 3"}));
    Keys("Up Up");
    EXPECT_TRUE(PaneShows({"] 1"}));
    // Ctrl+Page Down shows the second page, Ctrl+Page Up the first again.
    Keys("C-NPage");
    EXPECT_TRUE(PaneShows({" Words  [Options]", "Note:"}, {"alpha"}));
    Keys("C-PPage");
    EXPECT_TRUE(PaneShows({"[Words]  Options ", "alpha", "] 1"}, {"Note:"}));
    Keys("Escape");
    EXPECT_TRUE(PaneShows({"│>1       Row 1"}, {"Settings ─"}));
    ExitByTheMenu();
}

TEST_F(DemoInTmux, AResizedWindowIsRedrawnAtItsSizeAndTooSmallOneSaysSo)
{
    ASSERT_TRUE(PaneShows({"┌─ Kelm demo ─"}));
    // The frame fills the window whatever its size: its box's corners stand in the corners.
    const auto framed = [](size_t columns, size_t rows) {
        return [columns, rows](const std::string& pane) {
            const std::vector<std::string> lines = TextLines(pane);
            return lines.size() == rows && Utf8Characters(lines.front()) == columns &&
                   lines.front().rfind("┌─ Kelm demo ─", 0) == 0 && lines.back().rfind("└", 0) == 0 &&
                   Utf8Characters(lines.back()) == columns && pane.find("too small") == std::string::npos;
        };
    };
    ASSERT_TRUE(PaneBecomes(framed(120, 40)));
    ASSERT_TRUE(m_pane->Resize(100, 30));
    EXPECT_TRUE(PaneBecomes(framed(100, 30)));

    // Below 80 x 24 the screen is clipped and the last row says why.
    ASSERT_TRUE(m_pane->Resize(60, 20));
    EXPECT_TRUE(PaneBecomes([](const std::string& pane) {
        const std::vector<std::string> lines = TextLines(pane);
        return lines.size() == 20 && lines.back() == "The terminal is too small: it needs 80 x 24." &&
               lines.front().rfind("┌─ Kelm demo ─", 0) == 0 && Utf8Characters(lines.front()) == 60;
    }));

    // Grown again, the notice goes.
    ASSERT_TRUE(m_pane->Resize(120, 40));
    EXPECT_TRUE(PaneBecomes(framed(120, 40)));
    ExitByTheMenu();
}

}  // namespace
