// The book dialogs by keys through the harness, and the book information's data functions
// without showing the dialog.
#include "app/dialogs/BookDialogs.h"

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/dialogs/ImportDialogs.h"
#include "app/dialogs/tests/DialogSession.h"
#include "app/shellbase/RecFormat.h"
#include "platform/ui/ComboTrackbar.h"
#include "platform/ui/Input.h"
#include "plugins/resources-en/KvrIds.h"

using kelm::dialogs::testing::DialogSession;
using kelm::dialogs::testing::Lines;

TEST(COperationSelectDlgTest, GivesTheChosenRowOrNothing)
{
    struct Case {
        const char* name;
        std::vector<std::pair<UINT, UINT>> keys;
        INT_PTR result;
        int choice;
    };
    const Case cases[] = {
        {"Enter", {{VK_RETURN, 0}}, IDOK, COperationSelectDlg::kOpen},
        {"Down, Enter", {{VK_DOWN, 0}, {VK_RETURN, 0}}, IDOK, COperationSelectDlg::kNew},
        {"Down, Down, Enter", {{VK_DOWN, 0}, {VK_DOWN, 0}, {VK_RETURN, 0}}, IDOK, COperationSelectDlg::kDaisyImport},
        {"Down, Escape", {{VK_DOWN, 0}, {VK_ESCAPE, 0}}, IDCANCEL, -1},
    };
    DialogSession s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        COperationSelectDlg dialog;
        EXPECT_EQ(s.Run(dialog, IDD_OPERATION_SELECTION, c.keys), c.result);
        EXPECT_EQ(dialog.m_nChoice, c.choice);
    }
}

TEST(CRecFormatDlgTest, ListsTheTenFormatsOnceAndOpensOnTheDefaultRow)
{
    DialogSession s;
    CRecFormatDlg dialog;
    dialog.m_nFormat = 0;  // what the book had does not matter: the dialog opens on the default
    std::vector<std::string> items;
    int opened = -2;
    BOOL cancelEnabled = FALSE;
    EXPECT_EQ(s.Run(dialog, IDD_RECORDING_FORMAT, {{VK_RETURN, 0}},
                    [&](HWND window) {
                        const HWND list = GetDlgItem(window, IDC_RECORDING_FORMAT);
                        const int count = static_cast<int>(SendMessageA(list, CB_GETCOUNT, 0, 0));
                        for (int i = 0; i < count; ++i) {
                            char text[64] = {};
                            SendMessageA(list, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
                            items.emplace_back(text);
                        }
                        opened = static_cast<int>(SendMessageA(list, CB_GETCURSEL, 0, 0));
                        cancelEnabled = IsWindowEnabled(GetDlgItem(window, IDCANCEL));
                    }),
              IDOK);
    std::vector<std::string> wanted;
    for (const RecFormatRow& row : g_recFormats) wanted.emplace_back(row.name);
    EXPECT_EQ(items, wanted);
    EXPECT_EQ(opened, REC_FORMAT_DEFAULT);
    EXPECT_EQ(items.at(REC_FORMAT_DEFAULT), "MP3 32kbps Mono");
    EXPECT_TRUE(cancelEnabled);
    EXPECT_EQ(dialog.m_nFormat, REC_FORMAT_DEFAULT);
}

// What each key run gives and says: OK says "Done" at once, Cancel its caption; a caller that
// must have a format clears the Cancel flag, and then Escape leaves the dialog open.
TEST(CRecFormatDlgTest, KeysGiveTheRowAndSayDoneOrCancel)
{
    struct Case {
        const char* name;
        BOOL cancelFlag;
        std::vector<std::pair<UINT, UINT>> keys;
        INT_PTR result;
        int row;
        const char* last;  // the last thing said
    };
    const Case cases[] = {
        {"Down, Enter", TRUE, {{VK_DOWN, 0}, {VK_RETURN, 0}}, IDOK, REC_FORMAT_DEFAULT + 1, "now Done"},
        {"Escape", TRUE, {{VK_ESCAPE, 0}}, IDCANCEL, -1, "now Cancel"},
        {"no Cancel: Escape, Enter", FALSE, {{VK_ESCAPE, 0}, {VK_RETURN, 0}}, IDOK, REC_FORMAT_DEFAULT, "now Done"},
    };
    DialogSession s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRecFormatDlg dialog;
        dialog.m_bCancelEnabled = c.cancelFlag;
        BOOL cancelEnabled = !c.cancelFlag;
        EXPECT_EQ(s.Run(dialog, IDD_RECORDING_FORMAT, c.keys,
                        [&](HWND window) { cancelEnabled = IsWindowEnabled(GetDlgItem(window, IDCANCEL)); }),
                  c.result);
        EXPECT_EQ(cancelEnabled, c.cancelFlag);
        EXPECT_EQ(dialog.m_nFormat, c.row);
        const Lines said = s.Said();
        ASSERT_FALSE(said.empty());
        EXPECT_EQ(said.back(), c.last) << ::testing::PrintToString(said);
    }
}

TEST(CRecFormatDlgTest, SpeaksItsTitleAndTheFormatAsItOpensAndOnF9)
{
    DialogSession s;
    CRecFormatDlg dialog;
    Lines opened, repeated;
    s.session.WhenModal({"", false, IDD_RECORDING_FORMAT}, [&](HWND) {
        opened = s.Said();
        kelm::ui::InjectKey(VK_F9);
    });
    s.session.WhenModal({"", false, IDD_RECORDING_FORMAT}, [&](HWND) {
        repeated = s.Said();
        kelm::ui::InjectKey(VK_RETURN);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    // The title once, then the combo's label and its choice, which the format combo reads
    // as words.
    const Lines information = {"stop", "queued Setting of the recording format.", "queued select the recording format.",
                               "queued M P 3 32K B P S mono"};
    EXPECT_EQ(opened, information);
    EXPECT_EQ(repeated, information);
}

TEST(CRecFormatDlgTest, WithoutAPluginThereIsNoDialog)
{
    DialogSession s;
    kelm::speakui::SetDialogSpeaker(nullptr);
    CRecFormatDlg dialog;
    EXPECT_EQ(dialog.DoModal(), -1);
    EXPECT_EQ(dialog.m_nFormat, -1);
}

TEST(CBookInfoDlgTest, SetAndGetBookInfo)
{
    struct Case {
        const char* name;
        const char* title;
        const char* language;
        const char* charset;
        BOOL newBook;
        const char* wantTitle;
        const char* wantLanguage;  // after GetBookInfo
        const char* wantCharset;
    };
    const Case cases[] = {
        {"new untitled book", "", "", "", TRUE, "Title", "en", "iso-8859-1"},
        {"new book keeps its title", "Moby Dick", "fr", "utf-8", TRUE, "Moby Dick", "fr", "iso-8859-1"},
        {"language case ignored", "A", "EN", "utf-8", FALSE, "A", "en", "utf-8"},
        {"unknown language: the plug-in's", "A", "xx", "", FALSE, "A", "en", ""},
        {"entities turned back", "Tom &amp; Jerry &lt;1&gt;", "ja", "", FALSE, "Tom & Jerry <1>", "ja", ""},
    };
    DialogSession s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IMDBOOK_PRJ_INFO info;
        info.strTitle = c.title;
        info.strLanguage = c.language;
        info.strCharset = c.charset;
        info.strNarrator = "Ishmael";
        CBookInfoDlg dialog;
        dialog.SetBookInfo(&info, c.newBook);
        if (c.newBook) {
            EXPECT_STREQ(info.strTitle, c.wantTitle);  // written into the record too
            EXPECT_STREQ(info.strCharset, "iso-8859-1");
        }
        IMDBOOK_PRJ_INFO back;
        dialog.GetBookInfo(&back);
        EXPECT_STREQ(back.strTitle, c.wantTitle);
        EXPECT_STREQ(back.strLanguage, c.wantLanguage);
        EXPECT_STREQ(back.strCharset, c.wantCharset);
        EXPECT_STREQ(back.strNarrator, "Ishmael");
    }
}

/// The two-letter codes of ISO 639 as the iso-codes package lists them (empty without it).
std::set<std::string> Iso639TwoLetterCodes()
{
    std::ifstream file("/usr/share/iso-codes/json/iso_639-2.json");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::set<std::string> codes;
    const std::regex code("\"alpha_2\":\\s*\"([a-z]{2})\"");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), code); it != std::sregex_iterator(); ++it)
        codes.insert((*it)[1]);
    return codes;
}

// The book's language table judged by ISO 639 (the iso-codes package): every row a two-letter
// code of the standard, once each, in the standard's order, except the two the standard has
// withdrawn since (Moldavian and Serbo-Croatian), which stored books may carry. Each code is
// found in its row, and Windows' primary language ids find their languages.
TEST(CBookInfoDlgTest, TheLanguageTableHoldsIso639Codes)
{
    const std::set<std::string> iso = Iso639TwoLetterCodes();
    if (iso.size() < 150) GTEST_SKIP() << "no ISO 639 list (Debian package iso-codes)";
    const std::set<std::string> withdrawn = {"mo", "sh"};
    std::string previous;
    for (int row = 0; row < kBookLanguageCount; ++row) {
        const std::string code = g_bookLanguages[row].code;
        SCOPED_TRACE(code);
        EXPECT_TRUE(iso.count(code) || withdrawn.count(code)) << "not an ISO 639 code";
        EXPECT_LT(previous, code) << "out of order or twice";
        EXPECT_EQ(CBookInfoDlg::FindLanguageCode(code.c_str()), row);
        previous = code;
    }
    struct Primary {
        const char* code;
        WORD id;  // Windows' primary language id
    };
    const Primary primaries[] = {{"af", 0x36}, {"ar", 0x01}, {"de", 0x07}, {"en", 0x09},
                                 {"fr", 0x0C}, {"ja", 0x11}, {"ko", 0x12}, {"zh", 0x04}};
    for (const Primary& p : primaries)
        EXPECT_EQ(CBookInfoDlg::FindLanguage(p.id), CBookInfoDlg::FindLanguageCode(p.code)) << p.code;
    EXPECT_EQ(CBookInfoDlg::FindLanguage(0), -1);
    EXPECT_EQ(CBookInfoDlg::PrimaryLanguageOf(CBookInfoDlg::FindLanguageCode("sh")), 0) << "Serbo-Croatian has none";
    EXPECT_EQ(CBookInfoDlg::FindLanguageCode(nullptr), -1);
}

TEST(CBookInfoDlgTest, TheDialogShowsAndTakesBackTheTexts)
{
    DialogSession s;
    IMDBOOK_PRJ_INFO info;
    info.strTitle = "Emma";
    info.strLanguage = "de";
    CBookInfoDlg dialog;
    dialog.SetBookInfo(&info, FALSE);
    std::string language;
    EXPECT_EQ(s.Run(dialog, IDD_BOOK_INFORMATION, {},
                    [&](HWND window) {
                        char text[64] = {};
                        GetDlgItemTextA(window, IDC_BOOK_LANGUAGE, text, sizeof text);
                        language = text;
                        SetDlgItemTextA(window, IDC_BOOK_NARRATOR, "Jane");
                        PostMessageA(window, WM_COMMAND, IDOK, 0);
                    }),
              IDOK);
    EXPECT_EQ(language, "German");
    IMDBOOK_PRJ_INFO back;
    dialog.GetBookInfo(&back);
    EXPECT_STREQ(back.strTitle, "Emma");
    EXPECT_STREQ(back.strNarrator, "Jane");
    EXPECT_STREQ(back.strLanguage, "de");
}

TEST(StandInDialogTest, AnAnswerGivenInAdvanceRunsInsteadOfTheDialogOnce)
{
    DialogSession s;
    kelm::dialogs::AnswerNextRun(IDD_OPERATION_SELECTION, [](CStandInDialog& dialog) -> INT_PTR {
        static_cast<COperationSelectDlg&>(dialog).m_nChoice = COperationSelectDlg::kDaisyImport;
        return IDOK;
    });
    COperationSelectDlg first;
    EXPECT_EQ(first.DoModal(), IDOK);
    EXPECT_EQ(first.m_nChoice, COperationSelectDlg::kDaisyImport);
    COperationSelectDlg second;  // the answer is used up: this one shows
    EXPECT_EQ(s.Run(second, IDD_OPERATION_SELECTION, {{VK_ESCAPE, 0}}), IDCANCEL);
}

// A dialog opening speaks its title and its focused control, F9 says them again, and each
// control speaks as Tab reaches it; a stand-in that cannot do its work says so at its OK and
// ends as a cancel, so no caller goes on as if it had worked.
TEST(StandInDialogTest, SpeaksItsTitleAndControlsAndOneThatCannotWorkSaysSoAndCancels)
{
    const auto holds = [](const kelm::dialogs::testing::Lines& lines, const std::string& text) {
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    };
    DialogSession s;
    COperationSelectDlg choice;
    kelm::dialogs::testing::Lines opened, repeated, tabbed;
    // Each visit takes what was said since the last, then presses the next key.
    for (const auto& [lines, key] : {std::pair{&opened, UINT(VK_F9)}, std::pair{&repeated, UINT(VK_TAB)},
                                     std::pair{&tabbed, UINT(VK_ESCAPE)}}) {
        s.session.WhenModal({"", false, IDD_OPERATION_SELECTION}, [&s, lines, key](HWND) {
            *lines = s.Said();
            kelm::ui::InjectKey(key);
        });
    }
    EXPECT_EQ(choice.DoModal(), IDCANCEL);
    for (const auto& [name, lines] : {std::pair{"opened", opened}, std::pair{"F9", repeated}}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(holds(lines, "Select the operation.")) << ::testing::PrintToString(lines);
        EXPECT_TRUE(holds(lines, "Open")) << "the focused choice: " << ::testing::PrintToString(lines);
    }
    EXPECT_TRUE(holds(tabbed, "O.K. button.")) << "Tab to the OK button: " << ::testing::PrintToString(tabbed);

    CImportProgDaisy import;
    EXPECT_EQ(s.Run(import, IDD_IMPORT, {{VK_RETURN, 0}}), IDCANCEL);
    EXPECT_TRUE(holds(s.Said(), CStandInDialog::kNotAvailable));
}
