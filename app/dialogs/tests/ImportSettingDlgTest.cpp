// The import setting dialogs by keys over the harness with the test voice and the English
// plug-in, on files the test makes: which typed paths OK takes and which bring the "does not
// exist" notice, OK following the edit, Alt+F and the file dialog's path text, and the DAISY
// dialog's two choices.
#include "app/dialogs/ImportSettingDlg.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/dialogs/tests/DialogSession.h"
#include "platform/CodePage.h"
#include "platform/testing/TestSupport.h"
#include "platform/ui/Input.h"
#include "platform/ui/testing/UiHarness.h"
#include "plugins/resources-en/KvrIds.h"

using kelm::dialogs::testing::DialogSession;
using kelm::dialogs::testing::Lines;
using kelm::testing::TempDir;

namespace {

constexpr UINT kAlt = kelm::ui::kAlt;

// The control gives its text in code page 932; converting it to UTF-8 lets it be compared with
// this file's literals. The zeroed buffer makes a control that is not there read as an empty
// string.
std::string TextOf(HWND dialog, int id)
{
    char text[2048] = {};
    GetDlgItemTextA(dialog, id, text, sizeof text);
    return kelm::platform::Cp932ToUtf8(text);
}

bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }

// Compares whole lines, so the "now " or "queued " in front must match too; where in the speech
// the line stands does not matter.
bool Holds(const Lines& said, const std::string& line)
{
    return std::find(said.begin(), said.end(), line) != said.end();
}

/// A folder of sources: audio files, NCC files, things that only look like them.
struct Sources {
    // The files hold the single byte "x", so a path that OK takes got through by its name and file
    // type, not by real audio or NCC content.
    Sources()
    {
        for (const char* name : {"a.WAV", "b c.wav", "d.mp3", "e.wma", "ncc.HTM", "index.html", "q\"x.wav", "t.TXT",
                                 "t.text", "toc.TXT", "toc.Csv", "toc.text", "toc"})
            kelm::testing::WriteFileBytes(folder.File(name), "x");
        // Two folders whose names end like wanted files: the ending fits, but they are not files.
        std::filesystem::create_directory(folder.File("dir.wav"));
        std::filesystem::create_directory(folder.File("x.txt"));
        // Two links with a fitting ending: device.wav leads to a character device, which exists
        // but is no regular file, and dangling.wav leads to gone.wav, which is not created.
        std::filesystem::create_symlink("/dev/null", folder.File("device.wav"));
        std::filesystem::create_symlink(folder.File("gone.wav"), folder.File("dangling.wav"));
    }
    std::string File(const std::string& name) const { return folder.File(name); }
    TempDir folder;
};

enum class Variant { Audio, Daisy, Text, Toc };

// Returns the common base, so one test body can drive the variants. Daisy is the fall-through: a
// variant added to the enum without a line here would get the DAISY dialog.
std::unique_ptr<CImportSettingDlg> Make(Variant variant)
{
    if (variant == Variant::Audio) return std::make_unique<CAudioImportSettingDlg>();
    if (variant == Variant::Text) return std::make_unique<CTextImportSettingDlg>();
    if (variant == Variant::Toc) return std::make_unique<CTocImportSettingDlg>();
    return std::make_unique<CDaisyImportSettingDlg>();
}

// Steps are matched by this template, so it must agree with Make. The Text variant uses
// IDD_IMPORT_SETTING like audio and ToC, in spite of the other template's name; only Daisy has
// IDD_IMPORT_SETTING_TEXT.
int TemplateOf(Variant variant) { return variant == Variant::Daisy ? IDD_IMPORT_SETTING_TEXT : IDD_IMPORT_SETTING; }

}  // namespace

// Runs the same keys through one variant of each template. A step looks at OK first and then
// injects, so each value in the list shows the effect of the step before: empty gives false, "/x"
// true, "/" after one Backspace still true, empty again false.
TEST(CImportSettingDlgTest, TypingEnablesOkAndClearingDisablesIt)
{
    for (const Variant variant : {Variant::Audio, Variant::Daisy}) {
        SCOPED_TRACE(variant == Variant::Audio ? "audio" : "DAISY");
        DialogSession s;
        auto dialog = Make(variant);
        std::vector<bool> ok;
        const int form = TemplateOf(variant);
        // DoModal returns only when the dialog has ended, so the steps are queued up before it and
        // are used in this order.
        s.session.WhenModal({"", false, form}, [&](HWND w) {
            ok.push_back(Enabled(w, IDOK));
            kelm::uitesting::InjectText("/x");
        });
        s.session.WhenModal({"", false, form}, [&](HWND w) {
            ok.push_back(Enabled(w, IDOK));
            kelm::ui::InjectKey(VK_BACK);
        });
        s.session.WhenModal({"", false, form}, [&](HWND w) {
            ok.push_back(Enabled(w, IDOK));
            kelm::ui::InjectKey(VK_BACK);
        });
        s.session.WhenModal({"", false, form}, [&](HWND w) {
            ok.push_back(Enabled(w, IDOK));
            kelm::ui::InjectKey(VK_RETURN);  // nothing: OK is off
        });
        s.session.WhenModal({"", false, form}, [&](HWND) { kelm::ui::InjectKey(VK_ESCAPE); });
        EXPECT_EQ(dialog->DoModal(), IDCANCEL);
        EXPECT_EQ(ok, (std::vector<bool>{false, true, true, false}));
        EXPECT_EQ(s.Said().back(), "now Cancel");
        EXPECT_EQ(std::string(dialog->GetPathName()), "");
    }
}

// A typed path OK takes ends the dialog with that text; any other brings the variant's
// notice, spoken and shown on two lines, and the dialog stays open.
TEST(CImportSettingDlgTest, OkTakesOnlyPathsThatPassTheVariantsTest)
{
    Sources f;
    const std::string dir = f.folder.Path();
    struct Case {
        Variant variant;
        std::string typed;
        bool accepted;
    };
    // Audio takes regular files ending in .wav or .mp3. The case of the ending is free, but the
    // name must match the one on disk. Several paths go in one line, parted by blanks and quoted
    // when they hold one; a single bad one, as in a.WAV with e.wma, refuses the whole line. A
    // pattern such as *.wav is refused though names match it. Three blanks are not an empty edit,
    // so OK is on and the notice comes.
    const Case cases[] = {
        {Variant::Audio, dir + "/a.WAV", true},
        {Variant::Audio, dir + "/d.mp3 \"" + dir + "/b c.wav\" ", true},
        {Variant::Audio, dir + "/e.wma", false},
        {Variant::Audio, dir + "/missing.mp3", false},
        {Variant::Audio, dir + "/A.wav", false},  // names are case-sensitive
        {Variant::Audio, "a.WAV", false},
        {Variant::Audio, dir + "/../" + std::filesystem::path(dir).filename().string() + "/*.wav", false},
        {Variant::Audio, dir + "/dir.wav", false},
        {Variant::Audio, dir + "/device.wav", false},
        {Variant::Audio, dir + "/dangling.wav", false},
        {Variant::Audio, dir + "/q\"x.wav", false},
        {Variant::Audio, dir + "/a.WAV " + dir + "/e.wma", false},
        {Variant::Audio, "   ", false},
        {Variant::Daisy, dir + "/ncc.HTM", true},
        {Variant::Daisy, dir + "/index.html", false},
        {Variant::Daisy, dir + "/a.WAV", false},
        {Variant::Daisy, "   ", false},
        {Variant::Text, dir + "/t.TXT", true},
        {Variant::Text, dir + "/t.text", false},
        {Variant::Text, dir + "/*.txt", false},
        {Variant::Text, "t.TXT", false},
        {Variant::Text, dir + "/x.txt", false},
        {Variant::Text, dir + "/missing.txt", false},
        {Variant::Text, dir + "/T.TXT", false},  // names are case-sensitive
        {Variant::Toc, dir + "/toc.TXT", true},
        {Variant::Toc, dir + "/toc.Csv", true},
        {Variant::Toc, dir + "/index.html", true},
        {Variant::Toc, dir + "/ncc.HTM", true},
        {Variant::Toc, dir + "/toc.text", false},
        {Variant::Toc, dir + "/toc", false},
        {Variant::Toc, dir + "/a.WAV", false},
        {Variant::Toc, dir + "/*.txt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        DialogSession s;
        auto dialog = Make(c.variant);
        const int form = TemplateOf(c.variant);
        Lines atNotice;
        std::string line1, line2;
        bool stillOpen = false;
        s.session.WhenModal({"", false, form}, [&](HWND) {
            kelm::uitesting::InjectText(c.typed);
            kelm::ui::InjectKey(VK_RETURN);
        });
        // Queued only for refused paths: an accepted one ends the dialog at the first Enter, so no
        // notice and no second form step would come.
        if (!c.accepted) {
            s.session.WhenModal({"", false, IDD_END_CONFIRM}, [&](HWND w) {
                atNotice = s.Said();
                line1 = TextOf(w, IDC_MESSAGE_LINE1);
                line2 = TextOf(w, IDC_MESSAGE_LINE2);
                kelm::ui::InjectKey(VK_RETURN);
            });
            s.session.WhenModal({"", false, form}, [&](HWND) {
                stillOpen = true;
                kelm::ui::InjectKey(VK_ESCAPE);
            });
        }
        const INT_PTR result = dialog->DoModal();
        if (c.accepted) {
            EXPECT_EQ(result, IDOK);
            // The text comes back as typed, with its quotes and closing blank, not as a tidied
            // list of paths.
            EXPECT_EQ(std::string(dialog->GetPathName()), c.typed);
            continue;
        }
        EXPECT_EQ(result, IDCANCEL);
        EXPECT_TRUE(stillOpen);
        EXPECT_EQ(std::string(dialog->GetPathName()), "");
        const std::string missing =
            c.variant == Variant::Daisy ? "Selected NCC file does not exist." : "Selected file does not exist.";
        const std::string spoken = c.variant == Variant::Toc ? missing + " Select again." : missing;
        EXPECT_TRUE(Holds(atNotice, "now " + spoken)) << ::testing::PrintToString(atNotice);
        EXPECT_EQ(line1, missing);
        EXPECT_EQ(line2, "Select again.");
    }
}

// Alt+F opens the file dialog; a second Alt+F while it is open opens no other.
TEST(CImportSettingDlgTest, AltFOpensTheFileDialogOnce)
{
    DialogSession s;
    CAudioImportSettingDlg dialog;
    const std::string fileDialog = "Open file.";
    int fileDialogs = 0;
    // Counts how often the text stands in the snapshot taken without a window, and keeps the
    // highest count of the two steps. One open file dialog gives 1; a second one opened by the
    // other Alt+F would give 2.
    auto countOpen = [&] {
        const std::string tree = kelm::uitesting::Snapshot();
        int open = 0;
        for (size_t at = tree.find(fileDialog); at != std::string::npos; at = tree.find(fileDialog, at + 1)) ++open;
        fileDialogs = std::max(fileDialogs, open);
    };
    s.session.WhenModal({"", false, IDD_IMPORT_SETTING}, {{'F', kAlt}});
    s.session.WhenModal({fileDialog, false, 0}, [&](HWND) {
        countOpen();
        kelm::ui::InjectKey('F', kAlt);
    });
    s.session.WhenModal({fileDialog, false, 0}, [&](HWND) {
        countOpen();
        kelm::ui::InjectKey(VK_ESCAPE);
    });
    bool back = false;
    s.session.WhenModal({"", false, IDD_IMPORT_SETTING}, [&](HWND) {
        back = true;
        kelm::ui::InjectKey(VK_ESCAPE);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(fileDialogs, 1);
    EXPECT_TRUE(back);
}

// Files chosen in the file dialog: a choice that fails brings the notice and the file dialog
// again, in the same folder; three that pass become the path text, the one with a blank in
// quotes and each followed by a blank, and OK takes the focus.
TEST(CImportSettingDlgTest, ChosenFilesBecomeThePathText)
{
    Sources f;
    const std::string dir = f.folder.Path();
    DialogSession s;
    CAudioImportSettingDlg dialog;
    const std::string fileDialog = "Open file.";
    Lines atNotice, chosen;
    std::string shown;
    bool okFocused = false;
    s.session.WhenModal({"", false, IDD_IMPORT_SETTING}, [&](HWND) {
        kelm::uitesting::InjectText(dir + "/");  // the file dialog opens there
        kelm::ui::InjectKey('F', kAlt);
    });
    s.session.WhenModal({fileDialog, false, 0}, [&](HWND) {
        // e.wma is there but is no kind the audio dialog takes, so the good a.WAV beside it is
        // refused as well.
        kelm::uitesting::InjectText("\"a.WAV\" \"e.wma\"");
        kelm::ui::InjectKey(VK_RETURN);
    });
    s.session.WhenModal({"", false, IDD_END_CONFIRM}, [&](HWND) {
        atNotice = s.Said();
        kelm::ui::InjectKey(VK_RETURN);
    });
    s.session.WhenModal({fileDialog, false, 0}, [&](HWND) {
        // Bare names again: they can be found only if the file dialog has come back in the same
        // folder.
        kelm::uitesting::InjectText("\"a.WAV\" \"b c.wav\" \"d.mp3\"");
        kelm::ui::InjectKey(VK_RETURN);
    });
    s.session.WhenModal({"", false, IDD_IMPORT_SETTING}, [&](HWND w) {
        shown = TextOf(w, IDC_IMPORT_PATH);
        okFocused = GetFocus() == GetDlgItem(w, IDOK);
        chosen = s.Said();
        kelm::ui::InjectKey(VK_RETURN);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_TRUE(Holds(atNotice, "now Selected file does not exist."))
        << ::testing::PrintToString(atNotice);
    // With a folder /t this is /t/a.WAV "/t/b c.wav" /t/d.mp3 and a last blank. It relies on the
    // temporary folder's path having no blank, or the other two would need quotes as well.
    const std::string expected = dir + "/a.WAV \"" + dir + "/b c.wav\" " + dir + "/d.mp3 ";
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(std::string(dialog.GetPathName()), expected);
    EXPECT_TRUE(okFocused);
    ASSERT_FALSE(chosen.empty());
    EXPECT_EQ(chosen.back(), "queued O.K. button.") << ::testing::PrintToString(chosen);
}

// The DAISY dialog: both choices start at Off; on a combo F9 says the path label, then the
// combo's label and choice; OK gives On as 1.
TEST(CDaisyImportSettingDlgTest, ChoicesStartOffAndAreSpokenWithThePathLabel)
{
    Sources f;
    DialogSession s;
    CDaisyImportSettingDlg dialog;
    const std::string label = "Select the NCC file to import.";
    Lines opened, onAudio, f9, onPage;
    s.session.WhenModal({"", false, IDD_IMPORT_SETTING_TEXT}, [&](HWND) {
        // Said() gives what was spoken since the last call, so taking it in each step splits the
        // speech by the keys that caused it.
        opened = s.Said();
        kelm::uitesting::InjectText(f.File("ncc.HTM"));
        kelm::ui::InjectKey(VK_TAB);  // File Select
        kelm::ui::InjectKey(VK_TAB);
    });
    s.session.WhenModal({"", false, IDD_IMPORT_SETTING_TEXT}, [&](HWND) {
        onAudio = s.Said();
        kelm::ui::InjectKey(VK_F9);
    });
    s.session.WhenModal({"", false, IDD_IMPORT_SETTING_TEXT}, [&](HWND) {
        f9 = s.Said();
        // On stands above Off in the list, so Up picks it; Tab then goes on to the page choice,
        // which is left alone.
        kelm::ui::InjectKey(VK_UP);
        kelm::ui::InjectKey(VK_TAB);
    });
    s.session.WhenModal({"", false, IDD_IMPORT_SETTING_TEXT}, [&](HWND) {
        onPage = s.Said();
        kelm::ui::InjectKey(VK_RETURN);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    // Opening speaks the path label only; a combo's label and choice come when the focus reaches
    // it.
    EXPECT_EQ(opened, (Lines{"stop", "queued " + label}));
    EXPECT_TRUE(Holds(onAudio, "queued Audio format conversion.")) << ::testing::PrintToString(onAudio);
    EXPECT_EQ(onAudio.back(), "queued Off");
    EXPECT_EQ(f9, (Lines{"stop", "queued " + label, "queued Audio format conversion.", "queued Off"}));
    EXPECT_TRUE(Holds(onPage, "queued Auto page conversion.")) << ::testing::PrintToString(onPage);
    EXPECT_EQ(onPage.back(), "queued Off");
    // One choice is changed and the other not, so two mixed-up fields would show here.
    EXPECT_EQ(dialog.m_nAudioConversion, CDaisyImportSettingDlg::kOn);
    EXPECT_EQ(dialog.m_nPageConversion, CDaisyImportSettingDlg::kOff);
    EXPECT_TRUE(dialog.GetAudioConversion());
    EXPECT_FALSE(dialog.GetPageConversion());
    EXPECT_EQ(std::string(dialog.GetPathName()), f.File("ncc.HTM"));
}

// The table-of-contents file dialog offers every kind together first, then each alone.
TEST(CTocImportSettingDlgTest, TheFilterNamesEveryKindThenEachAlone)
{
    // Each entry is a shown name and its patterns, parted by a bar; the double bar ends the
    // string. The first entry joins the patterns of the three after it, so a new kind must go in
    // twice.
    EXPECT_EQ(std::string(CTocImportSettingDlg::MakeFilter()),
              "ToC file(*.txt;*.html;*.htm;*.csv)|*.txt;*.html;*.htm;*.csv|TXT file(*.txt)|*.txt|"
              "HTML file(*.html;*.htm)|*.html;*.htm|CSV file(*.csv)|*.csv||");
}
