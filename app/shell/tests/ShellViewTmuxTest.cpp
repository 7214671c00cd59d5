// The main frame, document and view on a real terminal: tmux runs the view program on a
// project the book model makes, the test types keys and judges the pane and the transcript
// of what was spoken (KELM_SPEECH_LOG).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/tests/BookFixture.h"
#include "platform/testing/TestSupport.h"
#include "platform/ui/testing/TmuxPane.h"

namespace {

using kelm::testing::ShellQuote;
using kelm::uitesting::TmuxPane;

class ShellViewInTmux : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TmuxPane::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
        if (!kelm::testing::HaveProgram("sox")) GTEST_SKIP() << "sox is not installed";
        // Two sections of three and two phrases of a second each, in silent WAV files.
        const std::string book = m_dir.File("Book");
        std::filesystem::create_directories(book);
        ASSERT_NO_FATAL_FAILURE(kelm::shell::testing::MakeLibraryBook(book, {3, 2}));
        for (const char* audio : {"s1.wav", "s2.wav"})
            ASSERT_EQ(kelm::testing::RunCommand("sox -n -r 22050 -c 1 -b 16 " + ShellQuote(book + "/" + audio) + " trim 0 5")
                          .exitCode,
                      0);
        // Guidance on, as the user's setting says.
        std::filesystem::create_directories(m_dir.File("config/kelmrec"));
        kelm::testing::WriteFileBytes(m_dir.File("config/kelmrec/user.reg"),
                                      "Windows Registry Editor Version 5.00\n\n"
                                      "[HKEY_CURRENT_USER\\Software\\Kelmvoce_RS\\KELMREC]\n"
                                      "\"VoiceGuidance\"=dword:00000000\n");
        TmuxPane::Options options;
        options.folder = m_dir.Path();
        options.environment = {"KELM_AUDIO=test", "KELM_SPEECH_LOG=" + m_dir.File("speech.log"),
                               "XDG_CONFIG_HOME=" + m_dir.File("config")};
        m_pane = std::make_unique<TmuxPane>(options, KELM_SHELL_VIEW_PROGRAM,
                                            std::vector<std::string>{kelm::book::testing::NccPath(book)});
        ASSERT_TRUE(m_pane->Started());
    }

    kelm::testing::TempDir m_dir;
    std::unique_ptr<TmuxPane> m_pane;
    kelm::uitesting::SpeechTranscript m_speech{m_dir.File("speech.log")};
};

/// The row of the first line of `screen` that holds `text`; -1 when none does.
int RowOf(const std::string& screen, const std::string& text)
{
    const std::vector<std::string> lines = kelm::uitesting::TextLines(screen);
    for (size_t row = 0; row < lines.size(); ++row)
        if (lines[row].find(text) != std::string::npos) return static_cast<int>(row);
    return -1;
}

TEST_F(ShellViewInTmux, ListsShowTheBookThePhraseListSpeaksItsEndAndTheProgramExits)
{
    // The sections above with their headings, the first section's phrases below.
    ASSERT_TRUE(m_pane->Shows({"│  Section  Level   Heading             Phrase  Length     Page",
                               "│ >1        1       H1                  3       00:00:03",
                               "│  2        1       H2                  2       00:00:02",
                               "│  Phrase   Length  Pause  Group   Page   Mark   Audio file",
                               "│ >1        1.0     1.0                          s1.wav",
                               "│  3        1.0     1.0                          s1.wav", "Section 1     / 2",
                               "Phrase  1     / 3"}));
    EXPECT_TRUE(m_speech.WaitFor("Section")) << "the section list has the focus";

    // Tab goes through the form's order (the section list, the panel buttons, the phrase
    // list) until the cursor stands on the phrase list's focused row.
    const std::string phraseRow = "2," + std::to_string(RowOf(m_pane->Capture(), "│ >1        1.0"));
    for (int tab = 0; tab < 20 && m_pane->Cursor() != phraseRow; ++tab) {
        const std::string before = m_pane->Cursor();
        ASSERT_TRUE(m_pane->Keys("Tab"));
        ASSERT_TRUE(m_pane->Becomes([&](const std::string&) { return m_pane->Cursor() != before; }));
    }
    ASSERT_EQ(m_pane->Cursor(), phraseRow);
    EXPECT_TRUE(m_speech.WaitFor("Phrase"));

    ASSERT_TRUE(m_pane->Keys("Down"));
    EXPECT_TRUE(m_pane->Shows({"│  1        1.0", "│ >2        1.0     1.0                          s1.wav", "Phrase  2     / 3"}));
    // End is the frame's accelerator of the Move menu's last-item command, which takes it
    // before the list; Page Down reaches the list and goes to its empty end row here.
    ASSERT_TRUE(m_pane->Keys("PageDown"));
    EXPECT_TRUE(m_pane->Shows({"│  2        1.0", "│  3        1.0", "Phrase  3     / 3"}));
    EXPECT_TRUE(m_speech.WaitFor("End of section."));

    // Exit from the File menu, confirmed: the program ends with status 0.
    ASSERT_TRUE(m_pane->Keys("F10 Down Up Enter"));
    ASSERT_TRUE(m_pane->Shows({"Exit the program,", "[<OK>]"}));
    ASSERT_TRUE(m_pane->Keys("Enter"));
    EXPECT_EQ(m_pane->ExitStatus(), "0");
    EXPECT_EQ(m_pane->Errors(), "");
}

}  // namespace
