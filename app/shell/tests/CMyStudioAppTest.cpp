// The program's start-up and shut-down over the harness on a temporary registry: the
// settings' defaults and the values reset at every start, the CD drive letter, the title,
// a missing resource plug-in, the single-instance lock and its activation, and the order in
// which the program goes.
#include "app/shell/CMyStudioApp.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/CMyView.h"
#include "app/shell/KelmRecIds.h"
#include "app/shell/tests/AppSession.h"
#include "app/shellbase/Settings.h"
#include "app/shellbase/ShellUtil.h"
#include "app/shellbase/tests/BookFixture.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "platform/Activation.h"
#include "platform/LockFile.h"
#include "platform/Registry.h"
#include "platform/WinSync.h"
#include "platform/testing/TestSupport.h"

namespace {

using kelm::shell::testing::AppSession;
using kelm::shell::testing::kCheckTemplate;
using Lines = std::vector<std::string>;
namespace reg = kelm::shell::reg;

/// A setting as text: "dword N", "sz TEXT" (the stored bytes, whatever their end),
/// "absent", or "other".
std::string Setting(const char* name)
{
    // A text over 64 bytes makes the query below fail with ERROR_MORE_DATA, so it would read as
    // "absent"; the texts stored here are a few bytes long.
    BYTE bytes[64] = {};
    const DWORD size = sizeof bytes;
    DWORD value = 0;
    // The typed reader goes first and settles the DWORD settings. A failure here covers both a
    // missing value and one of another type, so the raw registry calls below tell those two apart.
    if (ReadUserRegValue(name, &value, sizeof value, REG_DWORD) == 0) return "dword " + std::to_string(value);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, KELMREC_SETTINGS_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return "absent";
    DWORD type = 0;
    // In and out: the capacity goes in, the count of stored bytes comes out. The text is built
    // from that count and not up to a terminator, so "E" stored as one byte gives "sz E", while
    // "G" stored with its end gives "sz G" and a NUL.
    DWORD length = size;
    const LONG read = RegQueryValueExA(key, name, nullptr, &type, bytes, &length);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS) return "absent";
    if (type != REG_SZ) return "other";
    return "sz " + std::string(reinterpret_cast<const char*>(bytes), length);
}

// The size passed includes the terminator, so "G" is stored as two bytes and Setting shows the NUL
// at its end.
void StoreText(const char* name, const std::string& text)
{
    ASSERT_EQ(WriteUserRegValue(name, text.c_str(), static_cast<DWORD>(text.size() + 1), REG_SZ), 0);
}

TEST(CMyStudioAppTest, StartUpWritesAbsentDefaultsAndResetsTheStartValues)
{
    // The text decides the type: when it is set the value is ignored, when it is null the value is
    // written as a REG_DWORD.
    struct Stored {
        const char* name;
        const char* text;  // REG_SZ when set
        DWORD value;
    };
    // `after` names just the settings a case is about; one that is left out is not checked.
    struct Case {
        const char* name;
        std::vector<Stored> before;
        std::vector<std::pair<const char*, std::string>> after;
    };
    // Appended as a string of its own, because a NUL written inside a literal would end the text
    // when it is turned into a std::string.
    const std::string nul(1, '\0');
    // The two guidance settings count 0 as on and 1 as off. The link between them goes one way:
    // voice guidance 1 turns a stored recording guidance 0 into 1, but recording guidance 1 leaves
    // voice guidance at 0. Of the CD settings the make kind goes back from 3 to 0, while
    // on-the-fly keeps its 1.
    const Case cases[] = {
        {"an empty registry",
         {},
         {{reg::kNoiseLevel, "sz -31.0" + nul}, {reg::kPauseTime, "dword 400"}, {reg::kAutoAddSection, "dword 0"},
          {reg::kAutoCreateFile, "dword 1"}, {reg::kAutoRecordStop, "dword 0"}, {reg::kRecordSpeed, "dword 1"},
          {reg::kSoundBoost, "sz 0.0" + nul}, {reg::kCdOnTheFly, "dword 0"}, {reg::kCdMakeKind, "dword 0"},
          {reg::kSessionInfo, "dword 0"}, {reg::kVoiceGuidance, "dword 0"}, {reg::kRecordingGuidance, "dword 0"},
          {reg::kCdDriveLetter, "absent"}}},
        {"the user's values stay; the start values are reset",
         {{reg::kNoiseLevel, "-40.0", 0}, {reg::kPauseTime, nullptr, 900}, {reg::kAutoCreateFile, nullptr, 0},
          {reg::kSoundBoost, "3.5", 0}, {reg::kCdOnTheFly, nullptr, 1}, {reg::kCdMakeKind, nullptr, 3},
          {reg::kSessionInfo, nullptr, 1}, {reg::kRecordingGuidance, nullptr, 1}},
         {{reg::kNoiseLevel, "sz -40.0" + nul}, {reg::kPauseTime, "dword 900"}, {reg::kAutoCreateFile, "dword 0"},
          {reg::kSoundBoost, "sz 3.5" + nul}, {reg::kCdOnTheFly, "dword 1"}, {reg::kCdMakeKind, "dword 0"},
          {reg::kSessionInfo, "dword 0"}, {reg::kVoiceGuidance, "dword 0"}, {reg::kRecordingGuidance, "dword 1"}}},
        {"guidance off switches recording guidance off with it",
         {{reg::kVoiceGuidance, nullptr, 1}, {reg::kRecordingGuidance, nullptr, 0}},
         {{reg::kVoiceGuidance, "dword 1"}, {reg::kRecordingGuidance, "dword 1"}}},
        {"a value of the wrong type counts as absent",
         {{reg::kPauseTime, "400", 0}, {reg::kNoiseLevel, nullptr, 31}},
         {{reg::kPauseTime, "dword 400"}, {reg::kNoiseLevel, "sz -31.0" + nul}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A session for each case, so that no setting carries over. The stored values must be
        // written before Start, which is where defaults and resets are applied.
        AppSession s;
        for (const Stored& stored : c.before) {
            if (stored.text)
                StoreText(stored.name, stored.text);
            else
                ASSERT_EQ(WriteUserRegDword(stored.name, stored.value), 0);
        }
        ASSERT_TRUE(s.Start());
        for (const auto& [name, expected] : c.after) EXPECT_EQ(Setting(name), expected) << name;
    }
}

TEST(CMyStudioAppTest, TheDriveLetterIsSearchedOnlyWhenAbsentAndStoredAsOneByte)
{
    struct Case {
        const char* name;
        const char* stored;  // CdDriveLetter before; null: absent
        char found;
        std::string after;
        int searches;
    };
    // The found letter goes in without a terminator, the letter from StoreText with one, so the
    // stored bytes show who wrote them. In the last case the drive E is there to be found, yet G
    // stays and the search count is 0. Finding no drive stores nothing.
    const Case cases[] = {
        {"a drive E", nullptr, 'E', "sz E", 1},
        {"no drive", nullptr, 0, "absent", 1},
        {"a letter stored", "G", 'E', std::string("sz G") + '\0', 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppSession s;
        // Must be set before Start, which does the search; 0 stands for no drive.
        s.drives.letter = c.found;
        if (c.stored) StoreText(reg::kCdDriveLetter, c.stored);
        ASSERT_TRUE(s.Start());
        EXPECT_EQ(Setting(reg::kCdDriveLetter), c.after);
        EXPECT_EQ(s.drives.searches, c.searches);
        // The reader gives the one byte terminated.
        char letter[4] = {'x', 'x', 'x', 'x'};
        // The buffer is filled with 'x' beforehand, so a copy without a terminator could not
        // compare equal to one letter. In "sz E" the letter is at index 3, after the type and the
        // blank.
        if (c.after != "absent") {
            ASSERT_EQ(ReadUserRegValue(reg::kCdDriveLetter, letter, sizeof letter, REG_SZ), 0);
            EXPECT_EQ(std::string(letter), c.after.substr(3, 1));
        }
    }
}

TEST(CMyStudioAppTest, TheWindowIsTitledWithTheVersionOrTheBooksPathAndMaximised)
{
    {
        AppSession s;
        ASSERT_TRUE(s.Start());
        // With an empty version the title check below would pass on a bare "KELMREC V".
        ASSERT_FALSE(std::string(GetFileVersionText()).empty());
        EXPECT_EQ(s.Title(), "KELMREC V" + std::string(GetFileVersionText()));
        EXPECT_TRUE(::IsWindowVisible(s.Frame()));
        EXPECT_TRUE(::GetWindowLongPtrA(s.Frame(), GWL_STYLE) & WS_MAXIMIZE);
        // The application's own title stays without the version. The same text names the lock, the
        // activation and the frame's property in the tests below.
        EXPECT_EQ(std::string(s.app->m_strTitle), "KELMREC");
    }
    {
        // A book from the command line keeps the title with its path.
        kelm::testing::TempDir books;
        const std::string folder = books.File("Book");
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        kelm::shell::testing::MakeLibraryBook(folder, {1, 1, 1});
        AppSession s;
        ASSERT_TRUE(s.Start({kelm::book::testing::NccPath(folder)}));
        ASSERT_NE(g_pMyView, nullptr);
        EXPECT_TRUE(g_pMyView->IsBookOpen());
        EXPECT_EQ(s.Title(), "KELMREC - " + kelm::book::testing::NccPath(folder));
    }
}

TEST(CMyStudioAppTest, WithoutAResourcePluginTheMaximisedWindowSaysResourceErrorAndStartUpFails)
{
    AppSession s(false);
    bool maximised = false;
    std::string text;
    // Set before Start because the box is modal inside it: Start does not return until the handler
    // has sent IDOK. The window's state is taken while the box is up, since start-up fails
    // afterwards.
    s.session.WhenModal({"", true, 0}, [&](HWND box) {
        maximised = AfxGetMainWnd() && ::IsWindowVisible(AfxGetMainWnd()->GetSafeHwnd()) &&
                    (::GetWindowLongPtrA(AfxGetMainWnd()->GetSafeHwnd(), GWL_STYLE) & WS_MAXIMIZE);
        text = kelm::uitesting::Snapshot(box);
        ::SendMessageA(box, WM_COMMAND, IDOK, 0);
    });
    EXPECT_FALSE(s.Start());
    EXPECT_TRUE(maximised);
    EXPECT_NE(text.find("Resource Error"), std::string::npos) << text;
}

TEST(CMyStudioAppTest, AnUnwritableSettingsFolderKeepsTheDefaultsInMemoryAndTheProgramRunsAndSpeaks)
{
    AppSession s;
    // The settings folder is a file: nothing can be saved.
    const std::string folder = s.session.RegistryFolder();
    // A plain file where a directory is expected makes every path below it fail, for root as well,
    // whom permission bits would not stop.
    std::filesystem::remove_all(folder);
    kelm::testing::WriteFileBytes(folder, "not a folder\n");
    ASSERT_TRUE(s.Start());
    EXPECT_TRUE(::IsWindowVisible(s.Frame()));
    // The fallback 77 equals none of the expected values, so a setting that was not kept in memory
    // would show as 77.
    for (const auto& [name, expected] : std::vector<std::pair<const char*, DWORD>>{
             {reg::kPauseTime, 400}, {reg::kAutoCreateFile, 1}, {reg::kRecordSpeed, 1}, {reg::kVoiceGuidance, 0}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadUserRegDword(name, 77), expected);
    }
    char noise[16] = {};
    ASSERT_EQ(ReadUserRegValue(reg::kNoiseLevel, noise, sizeof noise, REG_SZ), 0);
    EXPECT_STREQ(noise, "-31.0");
    // Guidance is on as the default says, so a listener hears the program.
    const auto* frame = dynamic_cast<CMainFrame*>(s.app->m_pMainWnd);
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->GetGuidance()->IsGuidanceOn());
    bool traced = false;
    // Start-up succeeds in spite of the failed writes, so the trace is where they show; one
    // setting's line stands as the sample.
    for (const std::string& line : s.session.TraceLines())
        traced = traced || line.find("PauseTime could not be written") != std::string::npos;
    EXPECT_TRUE(traced);
}

TEST(CMyStudioAppTest, ADamagedProjectOnTheCommandLineGivesTheDocumentsNoticeThenTheProgramWithoutABook)
{
    kelm::testing::TempDir books;
    const std::string folder = books.File("Book");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    kelm::shell::testing::MakeLibraryBook(folder, {1});
    // Written over the finished book, so the rest of the project is intact and the damage is in
    // this one file.
    kelm::testing::WriteFileBytes(kelm::book::testing::NccPath(folder), "damaged");
    AppSession s;
    std::string notice;
    s.session.WhenModal({"", false, kelm::shell::testing::kNoticeTemplate}, [&](HWND box) {
        notice = kelm::uitesting::Snapshot(box);
        kelm::ui::InjectKey(VK_RETURN);
    });
    // A book that cannot be opened does not fail start-up: Start still gives true, and the title
    // takes the form it has without a book.
    ASSERT_TRUE(s.Start({kelm::book::testing::NccPath(folder)}));
    EXPECT_FALSE(notice.empty()) << "the document said why";
    ASSERT_NE(g_pMyView, nullptr);
    EXPECT_FALSE(g_pMyView->IsBookOpen());
    EXPECT_EQ(s.Title(), "KELMREC V" + std::string(GetFileVersionText()));
}

TEST(CMyStudioAppTest, ALockThatCannotBeMadeEndsStartUpWithTheReason)
{
    AppSession s;
    // The lock's folder beside the settings, made so that others may write to it, is
    // refused for locks.
    const std::string folder = kelm::platform::GetRegistryFolder() + "run";
    mkdir(folder.c_str(), 0777);
    // The mode given to mkdir is cut by the umask, for example 0777 to 0755 under 022. chmod is
    // not, so this call is what makes the folder writable to others.
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    EXPECT_FALSE(s.Start());
    EXPECT_EQ(s.Frame(), nullptr);
    bool traced = false;
    for (const std::string& line : s.session.TraceLines())
        traced = traced || line.find("the single-instance lock could not be made in " + folder) != std::string::npos;
    EXPECT_TRUE(traced);
    // The status handed in comes back unchanged here; the next test shows the case where 1 becomes
    // 0.
    EXPECT_EQ(s.app->ExitStatus(1), 1);
}

TEST(CMyStudioAppTest, ASecondStartAsksTheHolderAndEndsWithStatusZeroOnlyWhenItAnswered)
{
    struct Case {
        const char* name;
        bool listening;
        int status;
    };
    for (const Case& c : {Case{"the holder answers", true, 0}, Case{"nobody answers", false, 1}}) {
        SCOPED_TRACE(c.name);
        AppSession s;
        // The first instance: the lock of the title, and its listener, beside the settings.
        CMyStudioApp::PlaceLocksBesideSettings();
        // Made after the locks are placed, so that Start looks for its lock where this one is. The
        // handle stays open across Start, which makes this test the running first instance.
        const HANDLE first = CreateMutexA(nullptr, TRUE, "KELMREC");
        ASSERT_NE(first, nullptr);
        int requests = 0;
        // Without a listener the lock is still held but nobody takes the request, which is the
        // case that must keep status 1.
        auto listener = c.listening ? kelm::platform::ListenForActivation("KELMREC", [&] { ++requests; }) : nullptr;
        EXPECT_FALSE(s.Start());
        EXPECT_EQ(s.Frame(), nullptr) << "no second program";
        EXPECT_EQ(requests, c.listening ? 1 : 0);
        EXPECT_EQ(s.app->ExitStatus(1), c.status);
        // Listener and lock both go before the next case, which sets up a holder of its own.
        listener.reset();
        CloseHandle(first);
    }
}

TEST(CMyStudioAppTest, AnActivationRestoresTheFrameAndSpeaksTheCaptionOfTheWindowInFront)
{
    AppSession s;
    ASSERT_EQ(WriteUserRegDword(reg::kVoiceGuidance, 0), 0);
    ASSERT_TRUE(s.Start());
    s.session.ReleaseSpeech();
    // Empties what start-up said, so the last line read below belongs to the activation.
    s.session.Speech().Take();
    ::ShowWindow(s.Frame(), SW_MINIMIZE);
    ASSERT_TRUE(::IsIconic(s.Frame()));

    // Another start asks from another thread; the frame comes forward on the UI thread.
    ASSERT_TRUE(kelm::platform::ActivateOtherInstance("KELMREC", 5000));
    // The request alone does not move the frame; the UI thread has to run its loop before the
    // window is restored and the caption spoken.
    s.session.RunUntilIdle();
    EXPECT_FALSE(::IsIconic(s.Frame()));
    EXPECT_EQ(::GetForegroundWindow(), s.Frame());
    const Lines spoken = s.session.Speech().TakeSpoken();
    ASSERT_FALSE(spoken.empty());
    EXPECT_EQ(spoken.back(), s.Title());

    // With a dialog open, the dialog is what comes forward and is named: the request
    // comes while it waits, its loop takes the frame's message.
    std::string caption;
    Lines said;
    // Two handlers for one dialog, both set before WM_CLOSE, as that call blocks until the dialog
    // ends. This one asks for the activation and returns with the dialog open, so that its loop
    // can take the message; the second then reads the speech and cancels.
    s.session.WhenModal({"", false, kCheckTemplate}, [&](HWND dialog) {
        s.session.Speech().Take();
        char text[128] = {};
        ::GetWindowTextA(dialog, text, sizeof text);
        // Window text is in code page 932 and the recorded speech is compared as UTF-8, so the
        // caption is converted first.
        caption = kelm::platform::Cp932ToUtf8(text);
        EXPECT_TRUE(kelm::platform::ActivateOtherInstance("KELMREC", 5000));
    });
    s.session.WhenModal({"", false, kCheckTemplate}, [&](HWND dialog) {
        said = s.session.Speech().TakeSpoken();
        ::SendMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    });
    ::SendMessageA(s.Frame(), WM_CLOSE, 0, 0);
    ASSERT_FALSE(caption.empty());
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.back(), caption);
    EXPECT_TRUE(::IsWindow(s.Frame())) << "the question was cancelled";
}

// ---- Shut-down order ----

std::vector<std::string> g_order;

// The doubles below note their moments in g_order and leave the work to their base classes. The
// view's entry is made before the base handles WM_DESTROY, and its deletion is noted before the
// base destructor runs.
class COrderView : public CMyView {
    DECLARE_DYNCREATE(COrderView)

public:
    ~COrderView() override { g_order.push_back("view deleted"); }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_DESTROY) g_order.push_back("view WM_DESTROY");
        return CMyView::WindowProc(message, wParam, lParam);
    }
};
// The application gets these classes as RUNTIME_CLASS and the framework creates the objects from
// that, which needs the DYNCREATE macros and a default constructor.
IMPLEMENT_DYNCREATE(COrderView, CMyView)

class COrderFrame : public CMainFrame {
    DECLARE_DYNCREATE(COrderFrame)

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message != WM_DESTROY) return CMainFrame::WindowProc(message, wParam, lParam);
        // The base runs first, the reverse of the view, so the entry marks the end of the frame's
        // handling. A property or speaker still there adds a suffix to the entry, and the
        // comparison in the test fails.
        const LRESULT result = CMainFrame::WindowProc(message, wParam, lParam);
        // Its own work is done: the property is gone and so is the speaker.
        g_order.push_back(std::string("frame WM_DESTROY") + (::GetPropA(m_hWnd, "KELMREC") ? " (property kept)" : "") +
                          (GetGuidance() ? " (speaker kept)" : ""));
        return result;
    }
};
IMPLEMENT_DYNCREATE(COrderFrame, CMainFrame)

class COrderDoc : public CMyDoc {
    DECLARE_DYNCREATE(COrderDoc)

public:
    ~COrderDoc() override { g_order.push_back("document deleted"); }
};
IMPLEMENT_DYNCREATE(COrderDoc, CMyDoc)

class COrderApp : public CMyStudioApp {
public:
    COrderApp() : CMyStudioApp(RUNTIME_CLASS(COrderDoc), RUNTIME_CLASS(COrderFrame), RUNTIME_CLASS(COrderView)) {}
    int ExitInstance() override
    {
        // The base must finish before the probe, which asks whether the lock has been let go by
        // then.
        const int result = CMyStudioApp::ExitInstance();
        // The lock is free again: a new start would get it.
        const HANDLE probe = CreateMutexA(nullptr, TRUE, "KELMREC");
        // CreateMutexA gives a valid handle even when the mutex exists, so the last error tells
        // the two apart and has to be read before another call can change it.
        g_order.push_back(GetLastError() == ERROR_ALREADY_EXISTS ? "lock kept" : "lock closed");
        // Closed at once, or the probe itself would hold the lock.
        CloseHandle(probe);
        return result;
    }
};

TEST(CMyStudioAppTest, ShutDownRunsInTheProgramsOrder)
{
    // The list is global and outlives a test, so a repeated run in the same process would add to
    // the old entries.
    g_order.clear();
    AppSession s;
    ASSERT_TRUE(s.Start<COrderApp>());
    ASSERT_NE(::GetPropA(s.Frame(), "KELMREC"), nullptr) << "the frame carries the title's property";
    s.session.WhenModal({"", false, kCheckTemplate}, [&s](HWND question) {
        g_order.push_back("exit question");
        s.AnswerOk(question);
    });
    s.Close(false);
    // Compared while the session is still alive, so the entries come from closing the program and
    // not from the fixture's own clean-up.
    EXPECT_EQ(g_order, (Lines{"exit question", "view WM_DESTROY", "frame WM_DESTROY", "view deleted",
                              "document deleted", "lock closed"}));
}

}  // namespace
