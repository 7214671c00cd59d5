// The import family's progress base through a small import whose worker posts its status,
// progress and end from its own thread, by keys over the harness with the test voice and the
// English plug-in: the status shown, spoken and logged, F9, Start, Cancel and "Running.";
// and the read-only guard's listing and clearing on real files.
#include "app/dialogs/ImportDialogs.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/dialogs/tests/DialogSession.h"
#include "app/shellbase/ShellUtil.h"
#include "platform/CodePage.h"
#include "platform/WinFile.h"
#include "platform/ui/Input.h"
#include "platform/testing/TestSupport.h"
#include "plugins/resources-en/KvrIds.h"

using kelm::dialogs::testing::DialogSession;
using kelm::dialogs::testing::Lines;
using kelm::testing::TempDir;

namespace {

std::vector<std::string> Texts(const std::vector<CString>& list)
{
    std::vector<std::string> texts;
    for (const CString& item : list) texts.emplace_back(static_cast<LPCSTR>(item));
    return texts;
}

/// An import whose worker is the test: each Post comes from a thread of its own, as a
/// worker's message does. UI thread otherwise.
class FakeImport : public CImportProg {
public:
    static constexpr UINT kFileStarted = WM_USER + 1;  ///< wParam: the file's number
    static constexpr UINT kProgress = WM_USER + 2;     ///< wParam: percent
    static constexpr UINT kStatusText = WM_USER + 3;   ///< the status `status`
    static constexpr UINT kFinished = WM_USER + 4;

    void Post(UINT message, WPARAM wParam = 0)
    {
        const HWND window = GetSafeHwnd();
        std::thread([window, message, wParam] { ::PostMessageA(window, message, wParam, 0); }).join();
    }

    std::string status;  // CP932

protected:
    void GetTitleIds(UINT& captionId, UINT& topTextId) const override
    {
        captionId = IDS_AUDIO_IMPORT;
        topTextId = IDS_AUDIO_IMPORT_2;
    }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        switch (message) {
        case kFileStarted:
            m_nCurrentFile = static_cast<int>(wParam);
            SetStatusIds(IDS_SAY_RUNNING_IMPORT_AUDIO_FILE, IDS_RUNNING_IMPORT_AUDIO_FILE, TRUE);
            return 0;
        case kProgress:
            SetProgress(static_cast<int>(wParam));
            return 0;
        case kStatusText:
            SetStatus(status.c_str(), status.c_str(), FALSE);
            return 0;
        case kFinished:  // "Running." is left on: the dialog's end stops it
            EndDialog(IDOK);
            return 0;
        default:
            return CImportProg::WindowProc(message, wParam, lParam);
        }
    }
};

std::string TextOf(HWND dialog, int id)
{
    char text[2048] = {};
    GetDlgItemTextA(dialog, id, text, sizeof text);
    return kelm::platform::Cp932ToUtf8(text);
}

bool HasFocus(HWND dialog, int id) { return GetFocus() == GetDlgItem(dialog, id); }

/// The texts of `said` without their verbs, blanks removed, joined: what was spoken,
/// however the speaker cut it into pieces.
std::string Joined(const Lines& said)
{
    std::string joined;
    for (const std::string& line : said) {
        if (line.rfind("queued ", 0) == 0) joined += line.substr(7);
    }
    joined.erase(std::remove(joined.begin(), joined.end(), ' '), joined.end());
    return joined;
}

bool ReadOnly(const std::string& path) { return (GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY) != 0; }

}  // namespace

TEST(CImportProgTest, SourceFiles)
{
    struct Case {
        const char* text;
        bool list;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"\"/books/my book/ncc.html\"", false, {"/books/my book/ncc.html"}},
        {"/books/a/ncc.html", false, {"/books/a/ncc.html"}},
        {"a.wav  \"b c.wav\" d.mp3", true, {"a.wav", "b c.wav", "d.mp3"}},
        {"\"/t/b c.wav\" /t/d.mp3", true, {"/t/b c.wav", "/t/d.mp3"}},
        {"", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CImportProgDaisy dialog;
        if (c.list)
            dialog.SetSourceFileList(c.text);
        else
            dialog.SetSourceFile(c.text);
        EXPECT_EQ(Texts(dialog.GetSourceFiles()), c.files);
    }
    CImportProgDaisy daisy;
    EXPECT_TRUE(daisy.m_bAudioConvert);
    EXPECT_TRUE(daisy.m_bPageConvert);
    EXPECT_FALSE(daisy.m_bAutoStart);
}

// Start, then the worker reports the second file: the status shows and says its number only
// when several files run, and the log gets it.
TEST(CImportProgTest, TheStatusNamesTheFileNumberWhileSeveralFilesRun)
{
    struct Case {
        const char* name;
        const char* source;
        bool list;
        bool start;
        std::string shown;
        std::string said;
    };
    const std::string status = "Running import audio file.";
    const Case cases[] = {
        {"three files, the second read", "/t/a.wav \"/t/b c.wav\" /t/d.mp3", true, true, status + " 2/3",
         status + " 2 of 3."},
        {"one file of a list", "/t/a.wav", true, true, status, status},
        {"one file", "\"/t/b c.wav\"", false, true, status, status},
        {"three files before Start", "/t/a.wav /t/b.wav /t/d.mp3", true, false, status, status},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogSession s;
        FakeImport dialog;
        if (c.list)
            dialog.SetSourceFileList(c.source);
        else
            dialog.SetSourceFile(c.source);
        std::string shown;
        Lines said;
        if (c.start) s.session.WhenModal({"", false, IDD_IMPORT}, {{VK_RETURN, 0}});
        s.session.WhenModal({"", false, IDD_IMPORT}, [&](HWND) {
            s.Said();
            dialog.Post(FakeImport::kFileStarted, 2);
        });
        s.session.WhenModal({"", false, IDD_IMPORT}, [&](HWND w) {
            shown = TextOf(w, IDC_PROGRESS_STATUS);
            said = s.Said();
            // "Running." comes whenever the voice is idle; it is not what this case is about.
            std::erase(said, "queued Running.");
            dialog.Post(FakeImport::kFinished);
        });
        EXPECT_EQ(dialog.DoModal(), IDOK);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(said, Lines{"queued " + c.said});
        const std::string log = kelm::testing::ReadFileBytes(GetProgramFolderFile("Record.log"));
        if (c.list && c.start && std::string(c.name).starts_with("three")) {
            EXPECT_EQ(log, "2/3\nFinished\n");
        }
        EXPECT_TRUE(log.ends_with("Finished\n")) << log;
    }
}

// Start: Start is disabled and says its caption, the focus goes to Cancel without a word,
// and "Running." comes every 6 s of the fake clock while the voice is idle, never after the
// dialog is gone. F9 says the status, then the bar's percentage. The repeating job's first
// notice comes at once from its own thread: it is let arrive while "Start" is still being
// said (so it is passed over), since arriving before or after the voice ends is a race.
TEST(CImportProgTest, StartRunsWithRunningRepeatedAndF9SaysStatusAndPercent)
{
    DialogSession s;
    FakeImport dialog;
    dialog.SetSourceFileList("/t/a.wav /t/b.wav /t/c.wav");
    Lines opened, started, atOnce, early, due, f9;
    bool startEnabled = true, cancelFocused = false;
    s.session.WhenModal({"", false, IDD_IMPORT}, [&](HWND) {
        opened = s.Said();
        kelm::ui::InjectKey(VK_RETURN);
    });
    s.session.WhenModal({"", false, IDD_IMPORT}, [&](HWND w) {
        s.session.RunFor(0, 1);
        started = s.Said();
        startEnabled = IsWindowEnabled(GetDlgItem(w, IDOK)) != FALSE;
        cancelFocused = HasFocus(w, IDCANCEL);
        s.session.RunFor(0);
        atOnce = s.Said();
        s.session.RunFor(FakeImport::kRunningIntervalMs - 1, 1);
        early = s.Said();
        s.session.RunFor(1, 1);
        due = s.Said();
        dialog.Post(FakeImport::kFileStarted, 2);
        dialog.Post(FakeImport::kProgress, 42);
        s.Said();
        kelm::ui::InjectKey(VK_F9);
    });
    s.session.WhenModal({"", false, IDD_IMPORT}, [&](HWND) {
        f9 = s.Said();
        dialog.Post(FakeImport::kFinished);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(opened, (Lines{"stop", "queued start button."}));
    EXPECT_EQ(started, (Lines{"now Start"}));
    EXPECT_FALSE(startEnabled);
    EXPECT_TRUE(cancelFocused);
    EXPECT_EQ(atOnce, Lines{});
    EXPECT_EQ(early, Lines{});
    EXPECT_EQ(due, (Lines{"queued Running."}));
    EXPECT_EQ(f9, (Lines{"stop", "queued Running import audio file. 2 of 3.", "queued 42 Percent Finished."}));
    s.session.RunFor(3 * FakeImport::kRunningIntervalMs);
    EXPECT_EQ(s.Said(), Lines{});
}

TEST(CImportProgTest, IdleCancelSaysCancelAndEnds)
{
    DialogSession s;
    FakeImport dialog;
    dialog.SetSourceFile("/t/a.wav");
    Lines f9;
    s.session.WhenModal({"", false, IDD_IMPORT}, [&](HWND) {
        s.Said();
        kelm::ui::InjectKey(VK_F9);
    });
    int focusFromStatus = 0;
    s.session.WhenModal({"", false, IDD_IMPORT}, [&](HWND w) {
        f9 = s.Said();
        // The status line does not keep the focus: it goes on to the top text.
        ::SetFocus(GetDlgItem(w, IDC_PROGRESS_STATUS));
        focusFromStatus = GetDlgCtrlID(GetFocus());
        kelm::ui::InjectKey(VK_ESCAPE);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(f9, (Lines{"stop", "queued start button."}));
    EXPECT_EQ(focusFromStatus, IDC_PROGRESS_TITLE);
    EXPECT_EQ(s.Said(), (Lines{"now Cancel"}));
    s.session.RunFor(FakeImport::kRunningIntervalMs);
    EXPECT_EQ(s.Said(), Lines{});
}

// A status naming a long file is shown and spoken whole, a double-byte character included.
TEST(CImportProgTest, ALongStatusIsShownAndSpokenWhole)
{
    DialogSession s;
    FakeImport dialog;
    std::string utf8 = "Running import audio file ";
    while (utf8.size() < 250) utf8 += "folder/";
    utf8 += "日本語";  // across the 255th byte
    while (utf8.size() < 600) utf8 += " part";
    dialog.status = kelm::platform::Utf8ToCp932(utf8);
    std::string shown;
    Lines said;
    s.session.WhenModal({"", false, IDD_IMPORT}, [&](HWND w) {
        s.Said();
        dialog.Post(FakeImport::kStatusText);
        s.session.RunUntilIdle();
        shown = TextOf(w, IDC_PROGRESS_STATUS);
        said = s.Spoken();  // UTF-8 as the voice logged it
        kelm::ui::InjectKey(VK_ESCAPE);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(shown, utf8);
    EXPECT_EQ(Joined(said), Joined({"queued " + utf8})) << ::testing::PrintToString(said);
}

/// The clearing dialog keeping every bar position it was sent and where it stood on the
/// screen against its button row once it had opened.
class RecordingClear : public CReadOnlyClearDlg {
public:
    std::vector<int> positions;
    RECT window{};
    RECT buttons{};
    bool startEnabled = true;

    BOOL OnInitDialog() override
    {
        const BOOL result = CReadOnlyClearDlg::OnInitDialog();
        GetWindowRect(&window);
        ::GetWindowRect(::GetDlgItem(GetSafeHwnd(), IDOK), &buttons);
        startEnabled = ::IsWindowEnabled(::GetDlgItem(GetSafeHwnd(), IDOK)) != FALSE;
        return result;
    }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == kRunProgress) positions.push_back(static_cast<int>(wParam));
        return CReadOnlyClearDlg::WindowProc(message, wParam, lParam);
    }
};

TEST(CReadOnlyClearDlgTest, ClearsTheFolderReadOnlyFilesAndNothingBelow)
{
    TempDir folder;
    for (const char* name : {"ncc.html", "a.smil", ".hidden.mp3", "c.wav"})
        kelm::testing::WriteFileBytes(folder.File(name), "x");
    ASSERT_TRUE(CreateDirectoryA(folder.File("BackUp").c_str(), nullptr));
    kelm::testing::WriteFileBytes(folder.File("BackUp/old.imdn"), "x");
    for (const char* name : {"a.smil", ".hidden.mp3", "c.wav", "BackUp/old.imdn"})
        ASSERT_TRUE(SetFileAttributesA(folder.File(name).c_str(), FILE_ATTRIBUTE_READONLY));
    // What a Linux file has besides its write bits (the hidden one's execute bits) survives.
    namespace fs = std::filesystem;
    fs::permissions(folder.File(".hidden.mp3"), fs::perms::owner_exec | fs::perms::group_exec, fs::perm_options::add);

    DialogSession s;
    RecordingClear dialog;
    EXPECT_EQ(dialog.CollectReadOnlyFiles(folder.Path().c_str()), 3);
    std::vector<std::string> files = Texts(dialog.GetFiles());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{folder.File(".hidden.mp3"), folder.File("a.smil"), folder.File("c.wav")}));
    // A trailing separator changes nothing.
    EXPECT_EQ(dialog.CollectReadOnlyFiles((folder.Path() + "/").c_str()), 3);

    // The run starts by itself and ends with its notice and OK; the subfolder is left alone.
    std::string notice;
    s.session.WhenModal({"", false, IDD_END_CONFIRM}, [&](HWND box) {
        notice = TextOf(box, IDC_MESSAGE_LINE1);
        kelm::ui::InjectKey(VK_RETURN);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    const Lines said = s.Said();
    EXPECT_EQ(notice, "Un-checked read only attribute.");
    EXPECT_TRUE(std::find(said.begin(), said.end(), "now Un-checked read only attribute.") != said.end())
        << ::testing::PrintToString(said);
    EXPECT_TRUE(std::find(said.begin(), said.end(), "queued Running un-check read only attribute.") != said.end())
        << ::testing::PrintToString(said);
    EXPECT_EQ(dialog.positions, (std::vector<int>{33, 67, 100}));
    EXPECT_LE(dialog.window.bottom, dialog.buttons.top) << "the dialog ends above its buttons";
    EXPECT_FALSE(dialog.startEnabled);
    for (const char* name : {"a.smil", ".hidden.mp3", "c.wav"}) EXPECT_FALSE(ReadOnly(folder.File(name))) << name;
    EXPECT_TRUE((fs::status(folder.File(".hidden.mp3")).permissions() & fs::perms::group_exec) != fs::perms::none);
    EXPECT_TRUE(ReadOnly(folder.File("BackUp/old.imdn")));
    EXPECT_EQ(dialog.CollectReadOnlyFiles(folder.Path().c_str()), 0);
    SetFileAttributesA(folder.File("BackUp/old.imdn").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A listed file whose change fails (here: gone before its turn): the others are cleared, and
// the dialog says "Access error." in error mode and ends with IDCANCEL instead of "done".
TEST(CReadOnlyClearDlgTest, AFileThatRefusesGivesAccessErrorAndCancel)
{
    TempDir folder;
    for (const char* name : {"a.smil", "b.wav"}) {
        kelm::testing::WriteFileBytes(folder.File(name), "x");
        ASSERT_TRUE(SetFileAttributesA(folder.File(name).c_str(), FILE_ATTRIBUTE_READONLY));
    }
    DialogSession s;
    RecordingClear dialog;
    ASSERT_EQ(dialog.CollectReadOnlyFiles(folder.Path().c_str()), 2);
    std::filesystem::remove(folder.File("b.wav"));
    std::string shown;
    s.session.WhenModal({"", false, IDD_END_CONFIRM}, [&](HWND box) {
        char caption[64] = {};
        GetWindowTextA(box, caption, sizeof caption);
        shown = std::string(caption) + "|" + TextOf(box, IDC_MESSAGE_LINE1);
        kelm::ui::InjectKey(VK_RETURN);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(shown, "Error|Access error.");
    EXPECT_FALSE(ReadOnly(folder.File("a.smil")));
}

TEST(CReadOnlyClearDlgTest, AFolderThatYieldsNoFileGivesMinusOne)
{
    TempDir folder;
    CReadOnlyClearDlg dialog;
    EXPECT_EQ(dialog.CollectReadOnlyFiles(folder.File("missing").c_str()), -1);
    ASSERT_TRUE(CreateDirectoryA(folder.File("empty").c_str(), nullptr));
    // An empty folder still yields itself and its parent, which are folders: no file.
    EXPECT_EQ(dialog.CollectReadOnlyFiles(folder.File("empty").c_str()), 0);
    EXPECT_TRUE(dialog.GetFiles().empty());
}
