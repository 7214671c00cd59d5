// The book dialogs by keys through the harness, and the book information's data functions
// without showing the dialog.
#include "app/dialogs/BookDialogs.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/dialogs/CGuidanceSettingDlg.h"
#include "app/dialogs/CRecSettingDlg.h"
#include "app/dialogs/MessageDialogs.h"
#include "app/dialogs/tests/DialogSession.h"
#include "app/dialogs/tests/FakeView.h"
#include "app/shellbase/DialogView.h"
#include "app/shellbase/RecFormat.h"
#include "app/shellbase/Settings.h"
#include "platform/CodePage.h"
#include "platform/testing/TestSupport.h"
#include "platform/ui/ComboTrackbar.h"
#include "platform/ui/Input.h"
#include "plugins/resources-en/KvrIds.h"

using kelm::dialogs::testing::DialogSession;
using kelm::dialogs::testing::Lines;

// It greets the user before saying what to do, opens on "Open", and ends with "Done" said at
// once or with the Cancel button's caption.
TEST(COperationSelectDlgTest, GreetsThenGivesTheChosenRowOrNothing)
{
    struct Case {
        const char* name;
        std::vector<std::pair<UINT, UINT>> keys;
        INT_PTR result;
        int choice;
        const char* last;  // the last thing said
    };
    const Case cases[] = {
        {"Enter", {{VK_RETURN, 0}}, IDOK, COperationSelectDlg::kOpen, "now Done"},
        {"Down, Enter", {{VK_DOWN, 0}, {VK_RETURN, 0}}, IDOK, COperationSelectDlg::kNew, "now Done"},
        {"Down, Down, Enter", {{VK_DOWN, 0}, {VK_DOWN, 0}, {VK_RETURN, 0}}, IDOK, COperationSelectDlg::kDaisyImport,
         "now Done"},
        {"Down, Escape", {{VK_DOWN, 0}, {VK_ESCAPE, 0}}, IDCANCEL, -1, "now Cancel"},
        {"Escape", {{VK_ESCAPE, 0}}, IDCANCEL, -1, "now Cancel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogSession s;
        COperationSelectDlg dialog;
        Lines opened;
        int shown = -2;
        EXPECT_EQ(s.Run(dialog, IDD_OPERATION_SELECTION, c.keys,
                        [&](HWND w) {
                            opened = s.Said();
                            shown = static_cast<int>(SendDlgItemMessageA(w, IDC_OPERATION, CB_GETCURSEL, 0, 0));
                        }),
                  c.result);
        EXPECT_EQ(dialog.m_nChoice, c.choice);
        EXPECT_EQ(shown, COperationSelectDlg::kOpen);
        EXPECT_EQ(opened, (Lines{"stop", "queued Welcome to Kelm voce Recording Software!",
                                 "queued Select the operation.", "queued Operation.", "queued Open"}));
        const Lines said = s.Said();
        ASSERT_FALSE(said.empty());
        EXPECT_EQ(said.back(), c.last) << ::testing::PrintToString(said);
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

TEST(SettingDialogsTest, WithoutAPluginThereIsNoDialog)
{
    DialogSession s;
    kelm::speakui::SetDialogSpeaker(nullptr);  // no speaker, no plug-in: no template
    CRecFormatDlg format;
    EXPECT_EQ(format.DoModal(), -1);
    EXPECT_EQ(format.m_nFormat, -1);
    CBookInfoDlg book;
    EXPECT_EQ(book.DoModal(), -1);
    CGuidanceSettingDlg guidance;
    EXPECT_EQ(guidance.DoModal(), -1);
    EXPECT_EQ(guidance.m_nEditing, -1);
    EXPECT_EQ(ReadUserRegDword(kelm::shell::reg::kVoiceGuidance, 99), 99u) << "nothing stored";
    COperationSelectDlg operation;
    EXPECT_EQ(operation.DoModal(), -1);
    EXPECT_EQ(operation.m_nChoice, -1);
    CRecSettingExDlg recording;
    EXPECT_EQ(recording.DoModal(), -1);
    EXPECT_EQ(ReadUserRegDword(kelm::shell::reg::kPauseTime, 99), 99u) << "nothing stored";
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

namespace {

/// The text of a control of the dialog (the character set's combo: its edit's).
std::string TextOf(HWND dialog, int id)
{
    char text[512] = {};
    GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}

/// The ten text boxes of the book information, in the order Tab reaches them.
constexpr int kTextBoxes[] = {IDC_BOOK_TITLE,    IDC_BOOK_AUTHOR,  IDC_BOOK_SOURCE,         IDC_BOOK_IDENTIFIER,
                              IDC_BOOK_PUBLISHER, IDC_BOOK_NARRATOR, IDC_BOOK_CHARSET,        IDC_BOOK_SUBJECT,
                              IDC_BOOK_SUBJECT_SCHEME, IDC_BOOK_PRODUCER};

using kelm::dialogs::testing::FakeView;

}  // namespace

// What the dialog shows and says as it opens from a record: the language found without
// regard to case, a new book's character set and title, entities shown and said as the
// characters they stand for; its title and the focused box's label and text are said.
TEST(CBookInfoDlgTest, ShowsAndSaysTheRecordAsItOpens)
{
    struct Case {
        const char* name;
        const char* title;
        const char* language;
        BOOL newBook;
        const char* shownTitle;
        const char* shownLanguage;
        const char* shownCharset;
        const char* spokenTitle;  // the focused title box's text, as said
    };
    const Case cases[] = {
        {"EN", "Emma", "EN", FALSE, "Emma", "English", "utf-8", "queued Emma"},
        {"a new book", "", "de", TRUE, "Title", "German", "iso-8859-1", "queued Title"},
        {"entities", "Tom &amp; Jerry &lt;1&gt;", "fr", FALSE, "Tom & Jerry <1>", "French", "utf-8",
         "queued Tom & Jerry <1>"},
    };
    DialogSession s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.Said();  // what the last run said
        IMDBOOK_PRJ_INFO info;
        info.strTitle = c.title;
        info.strLanguage = c.language;
        info.strCharset = "utf-8";
        CBookInfoDlg dialog;
        dialog.SetBookInfo(&info, c.newBook);
        std::string title, language, charset;
        Lines opened;
        EXPECT_EQ(s.Run(dialog, IDD_BOOK_INFORMATION, {{VK_ESCAPE, 0}},
                        [&](HWND window) {
                            opened = s.Said();
                            title = TextOf(window, IDC_BOOK_TITLE);
                            language = TextOf(window, IDC_BOOK_LANGUAGE);
                            charset = TextOf(window, IDC_BOOK_CHARSET);
                        }),
                  IDCANCEL);
        EXPECT_EQ(title, c.shownTitle);
        EXPECT_EQ(language, c.shownLanguage);
        EXPECT_EQ(charset, c.shownCharset);
        EXPECT_EQ(opened, (Lines{"stop", "queued Set the book information.", "queued Title.", c.spokenTitle}));
    }
}

// Each text box, the character set's included, takes 127 characters: a 128th typed is
// refused, and a longer text pasted is cut after the 127th character, a double-byte one
// kept whole.
TEST(CBookInfoDlgTest, EveryTextBoxTakes127Characters)
{
    DialogSession s;
    IMDBOOK_PRJ_INFO info;
    CBookInfoDlg dialog;
    dialog.SetBookInfo(&info, FALSE);
    const std::string almost(CBookInfoDlg::kTextLimit - 1, 'a');
    std::vector<std::string> typed;
    std::string pasted;
    s.session.WhenModal({"", false, IDD_BOOK_INFORMATION}, [&](HWND window) {
        for (const int id : kTextBoxes) SetDlgItemTextA(window, id, almost.c_str());
    });
    // End, x, y, Tab through the boxes: x is the 127th character, y is refused. The
    // language list between is passed by one more Tab.
    for (const int id : kTextBoxes) {
        for (const UINT key : {UINT(VK_END), UINT('X'), UINT('Y'), UINT(VK_TAB)})
            s.session.WhenModal({"", false, IDD_BOOK_INFORMATION}, {{key, 0}});
        if (id == IDC_BOOK_PUBLISHER) s.session.WhenModal({"", false, IDD_BOOK_INFORMATION}, {{VK_TAB, 0}});
    }
    s.session.WhenModal({"", false, IDD_BOOK_INFORMATION}, [&](HWND window) {
        for (const int id : kTextBoxes) typed.push_back(TextOf(window, id));
        // A paste into the emptied title box: 126 letters, then two double-byte characters.
        const HWND title = GetDlgItem(window, IDC_BOOK_TITLE);
        SetWindowTextA(title, "");
        const std::string clip = std::string(126, 'b') + kelm::platform::Utf8ToCp932("日本");
        SendMessageA(title, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(clip.c_str()));
        pasted = TextOf(window, IDC_BOOK_TITLE);
        kelm::ui::InjectKey(VK_ESCAPE);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(typed, std::vector<std::string>(std::size(kTextBoxes), almost + "x"));
    EXPECT_EQ(pasted, std::string(126, 'b') + kelm::platform::Utf8ToCp932("日"));
}

// OK asks the view's read-only guard only when something changed (texts with case, the
// language): without a change a read-only book ends with OK and "Done"; with one, the
// guard's question is heard and a refusal ends with Cancel and takes nothing.
TEST(CBookInfoDlgTest, OkAsksTheReadOnlyGuardOnlyForAChange)
{
    struct Case {
        const char* name;
        bool readOnly;
        std::function<void(HWND)> change;
        std::vector<std::pair<UINT, UINT>> keys;  // after the change
        int guardCalls;
        INT_PTR result;
        const char* narrator;  // GetBookInfo's after the run
        const char* language;
    };
    const auto setNarrator = [](HWND w) { SetDlgItemTextA(w, IDC_BOOK_NARRATOR, "Jane"); };
    const auto setTitleCase = [](HWND w) { SetDlgItemTextA(w, IDC_BOOK_TITLE, "EMMA"); };
    const auto nothing = [](HWND) {};
    const Case cases[] = {
        {"no change, read-only", true, nothing, {{VK_RETURN, 0}}, 0, IDOK, "Ishmael", "de"},
        {"narrator, read-only, refused", true, setNarrator, {{VK_RETURN, 0}, {VK_ESCAPE, 0}}, 1, IDCANCEL, "Ishmael",
         "de"},
        {"narrator, may be changed", false, setNarrator, {{VK_RETURN, 0}}, 1, IDOK, "Jane", "de"},
        {"title case, read-only, refused", true, setTitleCase, {{VK_RETURN, 0}, {VK_ESCAPE, 0}}, 1, IDCANCEL,
         "Ishmael", "de"},
        {"language, may be changed", false, nothing,
         {{VK_TAB, 0}, {VK_TAB, 0}, {VK_TAB, 0}, {VK_TAB, 0}, {VK_TAB, 0}, {VK_DOWN, 0}, {VK_RETURN, 0}}, 1, IDOK,
         "Ishmael", "dz"},
    };
    DialogSession s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeView view(c.readOnly);
        IMDBOOK_PRJ_INFO info;
        info.strTitle = "Emma";
        info.strLanguage = "de";
        info.strNarrator = "Ishmael";
        CBookInfoDlg dialog;
        dialog.SetBookInfo(&info, FALSE);
        s.session.WhenModal({"", false, IDD_BOOK_INFORMATION}, c.change);
        // The keys go to whichever dialog is idle: the question's Escape is the guard's refusal.
        for (const auto& key : c.keys) s.session.WhenModal({"", false, 0}, {key});
        EXPECT_EQ(dialog.DoModal(), c.result);
        EXPECT_EQ(view.calls, c.guardCalls);
        const Lines said = s.Said();
        const bool asked = std::find(said.begin(), said.end(),
                                     "now Project of read only attribute. Un-check read only attribute, are you sure?") !=
                           said.end();
        EXPECT_EQ(asked, c.readOnly && c.guardCalls > 0) << ::testing::PrintToString(said);
        ASSERT_FALSE(said.empty());
        EXPECT_EQ(said.back(), c.result == IDOK ? "now Done" : "now Cancel") << ::testing::PrintToString(said);
        IMDBOOK_PRJ_INFO back;
        dialog.GetBookInfo(&back);
        EXPECT_STREQ(back.strNarrator, c.narrator);
        EXPECT_STREQ(back.strTitle, "Emma");
        EXPECT_STREQ(back.strLanguage, c.language);
    }
}

// A record whose language matches no row, with neither the voice's nor the user's language
// in the table: the list shows no language and the record keeps its own.
TEST(CBookInfoDlgTest, NoMatchingLanguageLeavesTheListEmptyAndTheLanguageKept)
{
    DialogSession s;
    kelm::testing::ScopedEnvironment lang("LANG", "se_NO.UTF-8");  // Northern Sami: no row of the table
    kelm::testing::ScopedEnvironment all("LC_ALL", nullptr);
    kelm::testing::ScopedEnvironment messages("LC_MESSAGES", nullptr);
    IMDBOOK_PRJ_INFO info;
    info.strLanguage = "xx";
    {
        kelm::speakui::SetDialogSpeaker(nullptr);  // no voice
        CBookInfoDlg voiceless;
        voiceless.SetBookInfo(&info, FALSE);
        EXPECT_EQ(voiceless.m_nLanguage, -1);
        kelm::speakui::SetDialogSpeaker(&s.speaker);
    }
    CBookInfoDlg dialog;
    dialog.SetBookInfo(&info, FALSE);
    dialog.m_nLanguage = -1;  // as without a voice
    int selected = -2;
    EXPECT_EQ(s.Run(dialog, IDD_BOOK_INFORMATION, {{VK_RETURN, 0}},
                    [&](HWND window) {
                        selected = static_cast<int>(SendDlgItemMessageA(window, IDC_BOOK_LANGUAGE, CB_GETCURSEL, 0, 0));
                    }),
              IDOK);
    EXPECT_EQ(selected, -1);
    dialog.GetBookInfo(&info);
    EXPECT_STREQ(info.strLanguage, "xx");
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

    // A stand-in whose work is not built, on a template whose Enter is OK.
    class NotBuilt : public CStandInDialog {
    public:
        NotBuilt() : CStandInDialog(IDD_IMPORT) {}

    protected:
        bool DoesWork() const override { return false; }
    };
    NotBuilt notBuilt;
    EXPECT_EQ(s.Run(notBuilt, IDD_IMPORT, {{VK_RETURN, 0}}), IDCANCEL);
    EXPECT_TRUE(holds(s.Said(), CStandInDialog::kNotAvailable));
}
