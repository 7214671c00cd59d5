// The spoken message boxes run through the harness with the test voice and the English
// texts: what each says as it appears and as it closes, by which key, what it shows, and
// what a missing template or text gives.
#include "app/dialogs/MessageDialogs.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/dialogs/tests/DialogSession.h"
#include "plugins/resources-en/KvrIds.h"

using kelm::dialogs::testing::DialogSession;
using kelm::dialogs::testing::Lines;

namespace {

constexpr const char* kQuestion = "Project of read only attribute. Un-check read only attribute, are you sure?";

}  // namespace

// The first id is the spoken question, the last two are the words said on closing by OK and by
// Cancel; -1 leaves the standard "OK" and "Cancel". With IDS_STOP_2 the box closes with "now
// Stop", but the focused button is still read as "O.K. button.", so the ids change the closing
// words and not the button's speech.
TEST(CConfirmDlgTest, EachButtonSaysItsOwnTextAndGivesItsResult)
{
    struct Case {
        const char* name;
        int okId;
        int cancelId;
        UINT key;
        INT_PTR result;
        const char* closing;
    };
    const Case cases[] = {
        {"defaults, Enter", -1, -1, VK_RETURN, IDOK, "now OK"},
        {"defaults, Escape", -1, -1, VK_ESCAPE, IDCANCEL, "now Cancel"},
        {"stop or continue, Enter", IDS_STOP_2, IDS_CONTINUE, VK_RETURN, IDOK, "now Stop"},
        {"stop or continue, Escape", IDS_STOP_2, IDS_CONTINUE, VK_ESCAPE, IDCANCEL, "now Continue"},
    };
    DialogSession s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CConfirmDlg box;
        box.SetMessage(IDS_PROJECT_OF_READ_ONLY_ATTRIBUTE_2, IDS_PROJECT_OF_READ_ONLY_ATTRIBUTE_2, -1, c.okId,
                       c.cancelId);
        EXPECT_EQ(s.Run(box, IDD_CHECK, {{c.key, 0}}), c.result);
        EXPECT_EQ(s.Said(), (Lines{"stop", std::string("now ") + kQuestion, "queued O.K. button.", c.closing}));
    }
}

// Tab moves the focus from OK to Cancel, so Enter presses Cancel and not the default button. The
// first button is queued behind the question, while the one reached by Tab is spoken as "now".
TEST(CConfirmDlgTest, TheCloseIsSilentAndTabbingSpeaksTheButtons)
{
    DialogSession s;
    CConfirmDlg box;
    box.SetMessage(IDS_PROJECT_OF_READ_ONLY_ATTRIBUTE_2, -1, -1);
    EXPECT_EQ(s.Run(box, IDD_CHECK, {{VK_TAB, 0}, {VK_RETURN, 0}}), IDCANCEL);  // Enter on the focused Cancel
    EXPECT_EQ(s.Said(), (Lines{"stop", std::string("now ") + kQuestion, "queued O.K. button.", "now cancel button.",
                               "now Cancel"}));
}

// The box has a single outcome: Escape gives IDOK and the words "now OK", just as Enter does.
// m_bSpeakNow changes only the message's own line, from "now Done" to "queued Done".
TEST(CNoticeDlgTest, SaysTheMessageAndClosesAsOkByEitherKey)
{
    struct Case {
        const char* name;
        BOOL speakNow;
        UINT key;
        const char* message;
    };
    const Case cases[] = {
        {"Enter", TRUE, VK_RETURN, "now Done"},
        {"Escape closes as OK", TRUE, VK_ESCAPE, "now Done"},
        {"queued behind other speech", FALSE, VK_RETURN, "queued Done"},
    };
    DialogSession s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CNoticeDlg box;
        box.SetMessage(IDS_DONE, IDS_DONE, -1, -1);
        box.m_bSpeakNow = c.speakNow;
        EXPECT_EQ(s.Run(box, IDD_END_CONFIRM, {{c.key, 0}}), IDOK);
        EXPECT_EQ(s.Said(), (Lines{"stop", c.message, "queued O.K. button.", "now OK"}));
    }
}

TEST(CNoticeDlgTest, RepeatsTheMessageQueuedOnF12)
{
    DialogSession s;
    CNoticeDlg box;
    // The fourth id is the closing word, so this box ends with "now Check" in place of "now OK".
    box.SetMessage(IDS_DONE, -1, -1, IDS_CHECK);
    EXPECT_EQ(s.Run(box, IDD_END_CONFIRM, {{VK_F12, 0}, {VK_RETURN, 0}}), IDOK);
    const Lines said = s.Said();
    ASSERT_GE(said.size(), 4u);
    EXPECT_EQ(said.back(), "now Check");
    // The opening takes the first three lines, with the first "now Done" among them; starting the
    // search after them finds only the repeat. The size check above keeps begin() + 3 within the
    // list.
    EXPECT_NE(std::find(said.begin() + 3, said.end(), "now Done"), said.end());
}

// The mode picks the caption and leaves the speech alone. Spoken and shown text are separate
// fields: m_strMessage is said, the three lines are just displayed, so a caller sets both.
TEST(MessageBoxTest, ShowsTheCaptionOfItsModeAndItsLines)
{
    struct Case {
        const char* name;
        int mode;
        const char* caption;
    };
    const Case cases[] = {{"normal", CMessageDlg::kModeNormal, "\"End Confirm\""},
                          {"error", CMessageDlg::kModeError, "\"Error\""}};
    DialogSession s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWriteResultDlg box(c.mode);
        box.m_strMessage = "Written.";
        box.m_strLine1 = "First line";
        box.m_strLine2 = "Second line";
        box.m_strLine3 = "Third line";
        std::string shown;
        EXPECT_EQ(s.Run(box, IDD_END_CONFIRM_BOOK, {{VK_RETURN, 0}},
                        [&](HWND dialog) { shown = kelm::uitesting::Snapshot(dialog); }),
                  IDOK);
        EXPECT_NE(shown.find(c.caption), std::string::npos) << shown;
        for (const char* line : {"\"First line\"", "\"Second line\"", "\"Third line\""})
            EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
        EXPECT_EQ(s.Said(), (Lines{"stop", "now Written.", "queued O.K. button.", "now OK"}));
    }
}

TEST(MessageBoxTest, ALongMessageIsShownAndSpokenWhole)
{
    // Names and paths make messages longer than any fixed field.
    std::string message = "The file ";
    while (message.size() < 590) message += "/book/chapter/part ";
    message += "is missing.";
    // 9 characters, 31 pieces of 19 and the last 11 make 609: the loop goes on at 579 and stops at
    // 598.
    ASSERT_GT(message.size(), 600u);
    DialogSession s;
    CNoticeDlg box;
    box.m_strMessage = message.c_str();
    box.m_strLine1 = message.c_str();
    std::string shown;
    EXPECT_EQ(s.Run(box, IDD_END_CONFIRM, {{VK_RETURN, 0}},
                    [&](HWND dialog) {
                        char text[1024] = {};
                        GetDlgItemTextA(dialog, IDC_MESSAGE_LINE1, text, sizeof text);
                        shown = text;
                    }),
              IDOK);
    EXPECT_EQ(shown, message);
    std::string spoken;
    for (const std::string& line : s.Said()) {
        // Leaves out "stop"; the next lines take off the "now " or "queued " prefix and skip the
        // button and closing words, so only the pieces of the message are joined.
        if (line.rfind("now ", 0) != 0 && line.rfind("queued ", 0) != 0) continue;
        const std::string text = line.substr(line.find(' ') + 1);
        if (text == "O.K. button." || text == "OK") continue;
        spoken += text;
    }
    // The voice gets it in pieces cut at blanks; together they are the message.
    std::string wanted = message;
    // Blanks go from both sides, so the result does not depend on which piece, if any, keeps the
    // blank at a cut.
    std::erase(wanted, ' ');
    std::erase(spoken, ' ');
    EXPECT_EQ(spoken, wanted);
}

TEST(MessageBoxTest, AnEmptyMessageIsNotSpokenAndAMissingTemplateGivesMinusOne)
{
    DialogSession s;
    CNoticeDlg empty;
    // With -1 for its texts the box has an empty message; the message line is left out, while the
    // "stop", the button and the closing word are still spoken.
    empty.SetMessage(-1, -1, -1);
    EXPECT_EQ(s.Run(empty, IDD_END_CONFIRM, {{VK_RETURN, 0}}), IDOK);
    EXPECT_EQ(s.Said(), (Lines{"stop", "queued O.K. button.", "now OK"}));

    // Without a speaker there is no plug-in: the program's own module has no template.
    kelm::speakui::SetDialogSpeaker(nullptr);
    CConfirmDlg orphan;
    // DoModal's -1 means the dialog could not be made, which differs from both IDOK and IDCANCEL;
    // a caller that tests only for IDCANCEL would miss it.
    EXPECT_EQ(orphan.DoModal(), -1);
    EXPECT_TRUE(orphan.m_strOkSpeech.IsEmpty());
}

// Error mode changes the caption only: Escape still gives IDCANCEL and "now Cancel". The question
// goes in by SetSpokenMessage and is not one of the three shown lines.
TEST(CCheckDlgTest, ShowsThreeLinesInItsModesCaptionAndEachButtonSaysItsText)
{
    struct Case {
        const char* name;
        int mode;
        UINT key;
        INT_PTR result;
        const char* caption;
        const char* closing;
    };
    const Case cases[] = {
        {"OK", CMessageDlg::kModeNormal, VK_RETURN, IDOK, "\"Check\"", "now OK"},
        {"Cancel", CMessageDlg::kModeNormal, VK_ESCAPE, IDCANCEL, "\"Check\"", "now Cancel"},
        {"error mode", CMessageDlg::kModeError, VK_ESCAPE, IDCANCEL, "\"Error\"", "now Cancel"},
    };
    DialogSession s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCheckDlg box(c.mode);
        box.SetSpokenMessage("Run the automatic division?");
        box.m_strLine1 = "First line";
        box.m_strLine2 = "Second line";
        box.m_strLine3 = "Third line";
        std::string shown;
        EXPECT_EQ(s.Run(box, IDD_TAPE_CHECK, {{c.key, 0}},
                        [&](HWND dialog) { shown = kelm::uitesting::Snapshot(dialog); }),
                  c.result);
        EXPECT_NE(shown.find(c.caption), std::string::npos) << shown;
        for (const char* line : {"\"First line\"", "\"Second line\"", "\"Third line\""})
            EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
        EXPECT_EQ(s.Said(), (Lines{"stop", "now Run the automatic division?", "queued O.K. button.", c.closing}));
    }
}

TEST(CCheckDlgTest, TheSpokenMessageIsKeptTo256CharactersWithoutSplittingOne)
{
    DialogSession s;
    CCheckDlg box;
    // 255 single-byte characters, then a double-byte one: the 256th is kept whole.
    std::string text(255, 'a');
    // These two bytes are one character in code page 932. The text kept is 256 characters but 255
    // + 2 = 257 bytes; a cut at 256 bytes would leave the lead byte 0x82 alone at the end.
    text += "\x82\xa0";
    text += "tail";
    box.SetSpokenMessage(text.c_str());
    EXPECT_EQ(std::string(box.m_strMessage), std::string(255, 'a') + "\x82\xa0");
    box.SetSpokenMessage("short");
    EXPECT_EQ(std::string(box.m_strMessage), "short");
}
