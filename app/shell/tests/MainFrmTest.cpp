// The main frame made as the program makes it (application, document template, a fixture
// form view that records what the frame sends it) over the harness with the test voice and
// the English plug-in: its creation and failures, the voice that does not open, the font
// commands, the close question, the pauses of the player and the menu speech.
#include "app/shell/MainFrm.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/dialogs/MessageDialogs.h"
#include "app/shell/tests/data/mainframe_ids.h"
#include "app/shellbase/Settings.h"
#include "app/shellbase/testing/ShellAudioDouble.h"
#include "app/speakui/CSpeakDialog.h"
#include "platform/CodePage.h"
#include "platform/Module.h"
#include "platform/res/Menu.h"
#include "platform/ui/CWinApp.h"
#include "platform/ui/Menus.h"
#include "platform/ui/ToolTips.h"
#include "platform/ui/WinUI.h"
#include "platform/ui/testing/UiHarness.h"
#include "platform/ui/testing/voice/TestVoiceControl.h"
#include "plugins/resources-en/KvrIds.h"

using kelm::shell::testing::PlayerDouble;
using kelm::shell::testing::ScopedAudioDoubles;
using Lines = std::vector<std::string>;

namespace {

// The English plug-in's menu bar and its "Check" question (its id header clashes with the
// framework's command names, so the two ids are named here).
constexpr UINT kPluginMainMenu = 102;
constexpr int kCheckTemplate = 108;
constexpr int kNoticeTemplate = 117;

std::string g_pluginPath;                // the English plug-in beside the program (CP932)
HMODULE g_voice = nullptr;               // the test voice
std::vector<UINT> g_viewMessages;        // WM_USER+4106, +4107 and WM_SETTINGCHANGE, in order
CVoiceGuidance* g_viewGuidance = nullptr;

class CFixtureDoc : public CDocument {
    DECLARE_DYNCREATE(CFixtureDoc)
};
IMPLEMENT_DYNCREATE(CFixtureDoc, CDocument)

/// Stands in for the main view: takes the speaker, binds the plug-in at its first update,
/// owns a player, and records what the frame sends it.
class CFixtureView : public CFormView, public IMainView {
    DECLARE_DYNCREATE(CFixtureView)

public:
    CFixtureView() : CFormView(IDD_TEST_FORM) { g_pMainView = this; }
    ~CFixtureView() override
    {
        kelm::speakui::SetDialogSpeaker(nullptr);
        if (g_pMainView == this) g_pMainView = nullptr;
    }

    void SetGuidance(CVoiceGuidance* guidance) override { g_viewGuidance = guidance; }
    kelm::shell::IShellPlayer* GetPlayer() override { return m_player.get(); }
    BOOL IsForcedClose() const override { return FALSE; }

    void OnInitialUpdate() override
    {
        CFormView::OnInitialUpdate();
        m_player = kelm::shell::GetShellAudioFactory().CreatePlayer(nullptr);
        if (g_viewGuidance && !g_pluginPath.empty()) {
            auto binding = std::make_unique<CResourcePlugin>();
            if (binding->Load(g_pluginPath.c_str())) g_viewGuidance->SetResourcePlugin(std::move(binding));
        }
        kelm::speakui::SetDialogSpeaker(g_viewGuidance);
    }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        // The view goes just before the frame closes the voice and waits for it: what is
        // being said has been heard by then (the harness's clock stands still meanwhile).
        if (message == WM_DESTROY && g_voice) {
            if (auto release = reinterpret_cast<PFN_TestVoiceRelease>(GetProcAddress(g_voice, "TestVoiceRelease")))
                release(0);
        }
        if (message == WM_VIEW_COLORS_CHANGED || message == WM_VIEW_BEFORE_CLOSE || message == WM_SETTINGCHANGE)
            g_viewMessages.push_back(message);
        return CFormView::WindowProc(message, wParam, lParam);
    }

private:
    std::unique_ptr<kelm::shell::IShellPlayer> m_player;
};
IMPLEMENT_DYNCREATE(CFixtureView, CFormView)

/// A frame whose toolbar resource is missing.
class CNoToolBarFrame : public CMainFrame {
    DECLARE_DYNCREATE(CNoToolBarFrame)

protected:
    UINT ToolBarId() const override { return IDR_TEST_NO_TOOLBAR; }
};
IMPLEMENT_DYNCREATE(CNoToolBarFrame, CMainFrame)

class CFixtureApp : public CWinApp {
public:
    explicit CFixtureApp(UINT templateId) : m_templateId(templateId) {}
    BOOL InitInstance() override
    {
        CRuntimeClass* frame =
            m_templateId == IDR_TEST_NO_TOOLBAR ? RUNTIME_CLASS(CNoToolBarFrame) : RUNTIME_CLASS(CMainFrame);
        AddDocTemplate(new CSingleDocTemplate(m_templateId, RUNTIME_CLASS(CFixtureDoc), frame,
                                              RUNTIME_CLASS(CFixtureView)));
        CCommandLineInfo info;
        ParseCommandLine(info);
        return ProcessShellCommand(info);
    }
    CMainFrame* Frame() const { return dynamic_cast<CMainFrame*>(m_pMainWnd); }

private:
    UINT m_templateId;
};

kelm::uitesting::SessionOptions Options(const char* voice, bool plugin)
{
    kelm::uitesting::SessionOptions options;
    if (plugin) options.programFiles = {KELM_KVR_ENG};
    options.voiceVariant = voice;
    return options;
}

/// A harness session with the voice and (optionally) the English plug-in, the audio
/// doubles, and the settings given before the frame is made.
class FrameSession {
public:
    explicit FrameSession(const char* voice = "TestVoiceAll", bool plugin = true)
        : session(Options(voice, plugin))
    {
        g_viewMessages.clear();
        g_viewGuidance = nullptr;
        g_voice = session.Voice();
        g_pluginPath = plugin ? kelm::platform::Utf8ToCp932(
                                    session.ProgramFolder() + "/" +
                                    std::filesystem::path(KELM_KVR_ENG).filename().string())
                              : std::string();
    }
    ~FrameSession()
    {
        if (app && app->Frame() && ::IsWindow(app->Frame()->GetSafeHwnd())) app->Frame()->DestroyWindow();
        session.RunUntilIdle();
    }

    /// Makes application, document, frame and view with template `id`.
    bool Start(UINT id = IDR_TEST_MAIN)
    {
        app = std::make_unique<CFixtureApp>(id);
        const bool made = app->InitInstance() != FALSE;
        session.RunUntilIdle();
        session.ReleaseSpeech();
        session.Speech().Take();
        return made;
    }
    CMainFrame* Frame() const { return app ? app->Frame() : nullptr; }
    PlayerDouble* Player() const { return doubles.LastPlayer(); }

    /// The voice's calls since the last take, every text let end: "now Text", "queued
    /// Text", "stop", "wait", "close".
    Lines Said()
    {
        session.RunUntilIdle();
        Lines said;
        for (const std::string& entry : session.Speech().Take()) {
            const std::string verb = entry.substr(0, entry.find('\t'));
            if (verb == "now" || verb == "queued")
                said.push_back(verb + " " + entry.substr(entry.rfind('\t') + 1));
            else if (verb == "stop" || verb == "wait" || verb == "close")
                said.push_back(verb);
        }
        session.ReleaseSpeech();
        session.Speech().Take();
        return said;
    }

    ScopedAudioDoubles doubles;
    kelm::uitesting::UiSession session;
    std::unique_ptr<CFixtureApp> app;
};

/// Whether `wanted` stands in `lines` in this order, next to each other.
bool InOrder(const Lines& lines, const Lines& wanted)
{
    return std::search(lines.begin(), lines.end(), wanted.begin(), wanted.end()) != lines.end();
}

}  // namespace

TEST(CMainFrameTest, IsMadeWithItsToolbarPropertyAndPlace)
{
    FrameSession s;
    ASSERT_TRUE(s.Start());
    CMainFrame* frame = s.Frame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(g_pMainFrame, frame);
    EXPECT_EQ(::GetPropA(frame->GetSafeHwnd(), "KELMREC"), reinterpret_cast<HANDLE>(intptr_t{1}));
    EXPECT_EQ(frame->GetToolBar().GetCount(), 3);
    EXPECT_EQ(frame->GetToolBar().GetDlgCtrlID(), static_cast<int>(AFX_IDW_TOOLBAR));
    EXPECT_NE(frame->GetInputContext(), nullptr);
    EXPECT_EQ(g_viewGuidance, frame->GetGuidance());
    RECT place{};
    ::GetWindowRect(frame->GetSafeHwnd(), &place);
    EXPECT_EQ(place.left, 50);
    EXPECT_EQ(place.top, 50);
    EXPECT_EQ(place.right - place.left, 1024);
    EXPECT_EQ(place.bottom - place.top, 768);

    // Never smaller than 792 x 592.
    ::SetWindowPos(frame->GetSafeHwnd(), nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER);
    ::GetWindowRect(frame->GetSafeHwnd(), &place);
    EXPECT_EQ(place.right - place.left, CMainFrame::kMinWidth);
    EXPECT_EQ(place.bottom - place.top, CMainFrame::kMinHeight);
    // Unless the work area is smaller (a terminal of 80 x 24): then the frame fits it.
    RECT work{};
    ASSERT_TRUE(::SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0));
    RECT terminal{0, 0, 640, 384};
    ::SystemParametersInfoA(SPI_SETWORKAREA, 0, &terminal, 0);
    ::SetWindowPos(frame->GetSafeHwnd(), nullptr, 0, 0, 640, 384, SWP_NOZORDER);
    ::GetWindowRect(frame->GetSafeHwnd(), &place);
    ::SystemParametersInfoA(SPI_SETWORKAREA, 0, &work, 0);
    EXPECT_EQ(place.right - place.left, 640);
    EXPECT_EQ(place.bottom - place.top, 384);

    // The toolbar button's tip is the plug-in's; a tool named by its window gets none.
    EXPECT_EQ(frame->GetToolBar().GetButtonTipText(0), "Book information");
    NMTTDISPINFOA byWindow{};
    byWindow.hdr.hwndFrom = frame->GetSafeHwnd();
    byWindow.hdr.idFrom = reinterpret_cast<UINT_PTR>(frame->GetToolBar().GetSafeHwnd());
    byWindow.hdr.code = TTN_NEEDTEXTA;
    byWindow.uFlags = TTF_IDISHWND;
    frame->SendMessage(WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&byWindow));
    EXPECT_STREQ(byWindow.szText, "");

    // Colours changed: passed on to the view.
    frame->SendMessage(WM_SYSCOLORCHANGE, 0, 0);
    EXPECT_EQ(g_viewMessages, (std::vector<UINT>{WM_VIEW_COLORS_CHANGED}));
}

TEST(CMainFrameTest, WithoutItsToolbarThereIsNoFrame)
{
    FrameSession s;
    EXPECT_FALSE(s.Start(IDR_TEST_NO_TOOLBAR));
    EXPECT_EQ(s.Frame(), nullptr);
    EXPECT_EQ(g_pMainFrame, nullptr);
}

TEST(CMainFrameTest, GuidanceFollowsTheSettingAndAVoiceThatFailsSilencesOnlyThisRun)
{
    struct Case {
        const char* name;
        const char* voice;
        int setting;  // -1: absent
        BOOL guidance;
    };
    const Case cases[] = {
        {"setting 0: on", "TestVoiceAll", 0, TRUE},
        {"setting 1: off", "TestVoiceAll", 1, FALSE},
        {"absent: off", "TestVoiceAll", -1, FALSE},
        {"the voice does not open", "TestVoiceOpenFails", 0, FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameSession s(c.voice);
        if (c.setting >= 0) {
            ASSERT_EQ(WriteUserRegDword("VoiceGuidance", static_cast<DWORD>(c.setting)), ERROR_SUCCESS);
        }
        ASSERT_TRUE(s.Start());
        EXPECT_EQ(s.Frame()->GetGuidance()->IsGuidanceOn(), c.guidance);
        DWORD stored = 7;
        const bool present = ReadUserRegValue("VoiceGuidance", &stored, sizeof stored) == ERROR_SUCCESS;
        EXPECT_EQ(present, c.setting >= 0);  // the failure wrote nothing
        if (present) {
            EXPECT_EQ(stored, static_cast<DWORD>(c.setting));
        }
    }
    // The next start, with a voice that opens, speaks again.
    FrameSession s;
    ASSERT_EQ(WriteUserRegDword("VoiceGuidance", 0), ERROR_SUCCESS);
    ASSERT_TRUE(s.Start());
    EXPECT_TRUE(s.Frame()->GetGuidance()->IsGuidanceOn());
}

TEST(CMainFrameTest, FontCommandsStoreTheChoiceAndCheckOneItem)
{
    FrameSession s;
    ASSERT_TRUE(s.Start());
    CMainFrame* frame = s.Frame();
    EXPECT_EQ(frame->GetListFontID(), 2);  // nothing stored yet
    EXPECT_EQ(frame->GetMsgFontID(), 2);
    const HMENU menu = ::GetMenu(frame->GetSafeHwnd());
    auto checked = [menu](UINT first, UINT last) {
        std::vector<UINT> ids;
        for (UINT id = first; id <= last; ++id)
            if (GetMenuState(menu, id, MF_BYCOMMAND) & MF_CHECKED) ids.push_back(id);
        return ids;
    };
    EXPECT_EQ(checked(ID_TEST_LIST_LARGEST, ID_TEST_LIST_SMALLEST), std::vector<UINT>{ID_TEST_LIST_SMALLER});

    s.session.Command(ID_TEST_LIST_SMALLEST, frame->GetSafeHwnd());
    EXPECT_EQ(ReadUserRegDword("ListFontID", 9), 3u);
    EXPECT_EQ(checked(ID_TEST_LIST_LARGEST, ID_TEST_LIST_SMALLEST), std::vector<UINT>{ID_TEST_LIST_SMALLEST});
    EXPECT_EQ(g_viewMessages, (std::vector<UINT>{WM_SETTINGCHANGE}));

    g_viewMessages.clear();
    s.session.Command(ID_TEST_MSG_LARGEST, frame->GetSafeHwnd());
    EXPECT_EQ(ReadUserRegDword("MsgFontID", 9), 0u);
    EXPECT_EQ(checked(ID_TEST_MSG_LARGEST, ID_TEST_MSG_SMALLEST), std::vector<UINT>{ID_TEST_MSG_LARGEST});
    EXPECT_TRUE(g_viewMessages.empty());
    EXPECT_EQ(frame->GetMessageFontChoice(), 0);

    // The next dialog opens at the largest size: 250 %, against 100 % for the smallest.
    auto noticeWidth = [&s] {
        int width = 0;
        s.session.WhenModal({"", false, kNoticeTemplate}, [&width](HWND dialog) {
            RECT place{};
            ::GetWindowRect(dialog, &place);
            width = place.right - place.left;
            ::PostMessageA(dialog, WM_COMMAND, IDOK, 0);
        });
        CNoticeDlg notice;
        EXPECT_EQ(notice.DoModal(), IDOK);
        return width;
    };
    const int largest = noticeWidth();
    s.session.Command(ID_TEST_MSG_SMALLEST, frame->GetSafeHwnd());
    const int smallest = noticeWidth();
    ASSERT_GT(smallest, 0);
    EXPECT_NEAR(double(largest) / smallest, 2.5, 0.1);
}

TEST(CMainFrameTest, FontChoicesAreReadAtCreationAndABadValueIsTheMiddleSize)
{
    FrameSession s;
    ASSERT_EQ(WriteUserRegDword("ListFontID", 1), ERROR_SUCCESS);
    ASSERT_EQ(WriteUserRegDword("MsgFontID", 17), ERROR_SUCCESS);
    ASSERT_TRUE(s.Start());
    EXPECT_EQ(s.Frame()->GetListFontID(), 1);
    EXPECT_EQ(s.Frame()->GetMsgFontID(), 2);
}

TEST(CMainFrameTest, CloseAsksFirstAndOnlyOkEndsTheProgram)
{
    FrameSession s;
    ASSERT_EQ(WriteUserRegDword("VoiceGuidance", 0), ERROR_SUCCESS);
    ASSERT_TRUE(s.Start());
    const HWND frame = s.Frame()->GetSafeHwnd();
    for (const UINT key : {VK_ESCAPE, VK_TAB}) {  // Escape, or Tab to Cancel and Enter
        SCOPED_TRACE(key);
        g_viewMessages.clear();
        if (key == VK_TAB)
            s.session.WhenModal({"", false, kCheckTemplate}, {{VK_TAB, 0}, {VK_RETURN, 0}});
        else
            s.session.WhenModal({"", false, kCheckTemplate}, {{VK_ESCAPE, 0}});
        ::SendMessageA(frame, WM_CLOSE, 0, 0);
        EXPECT_TRUE(::IsWindow(frame));
        EXPECT_EQ(g_viewMessages, (std::vector<UINT>{WM_VIEW_BEFORE_CLOSE}));
        const Lines said = s.Said();
        ASSERT_FALSE(said.empty());
        EXPECT_EQ(said.back(), "now Cancel");
    }
    g_viewMessages.clear();
    s.session.WhenModal({"", false, kCheckTemplate}, {{VK_RETURN, 0}});
    s.session.Command(ID_TEST_EXIT, frame);
    EXPECT_EQ(g_viewMessages, (std::vector<UINT>{WM_VIEW_BEFORE_CLOSE}));
    EXPECT_FALSE(::IsWindow(frame));
    // OK says "Exit"; then the voice is closed after it.
    EXPECT_TRUE(InOrder(s.Said(), {"now Exit", "wait", "stop", "close"}));
}

// The Option menu's Voice guidance runs the settings dialog over the frame's own speaker:
// editing guidance Off stores both choices Off and silences the speaker at once.
TEST(CMainFrameTest, VoiceGuidanceSwitchesTheFramesSpeaker)
{
    FrameSession s;
    ASSERT_EQ(WriteUserRegDword("VoiceGuidance", 0), ERROR_SUCCESS);
    ASSERT_TRUE(s.Start());
    CVoiceGuidance* speaker = s.Frame()->GetGuidance();
    ASSERT_TRUE(speaker->IsGuidanceOn());
    s.session.WhenModal({"", false, IDD_VOICE_GUIDANCE}, {{VK_DOWN, 0}, {VK_RETURN, 0}});
    s.session.Command(ID_VOICE_GUIDANCE, s.Frame()->GetSafeHwnd());
    EXPECT_FALSE(speaker->IsGuidanceOn());
    EXPECT_EQ(ReadUserRegDword("VoiceGuidance", 9), 1u);
    EXPECT_EQ(ReadUserRegDword("RecordingGuidance", 9), 1u);
}

TEST(CMainFrameTest, WithoutAPluginTheProgramClosesAtOnce)
{
    FrameSession s("TestVoiceAll", false);
    ASSERT_TRUE(s.Start());
    const HWND frame = s.Frame()->GetSafeHwnd();
    ::SendMessageA(frame, WM_CLOSE, 0, 0);
    EXPECT_FALSE(::IsWindow(frame));
}

TEST(CMainFrameTest, GuidancePausesThePlayerOnceAndItsEndResumesOnlyThatPause)
{
    FrameSession s;
    ASSERT_EQ(WriteUserRegDword("VoiceGuidance", 0), ERROR_SUCCESS);
    ASSERT_TRUE(s.Start());
    CMainFrame* frame = s.Frame();
    CVoiceGuidance* speaker = frame->GetGuidance();
    PlayerDouble* player = s.Player();
    ASSERT_NE(player, nullptr);
    player->TakeLog();

    // Two texts pause once; their end resumes once.
    speaker->SpeakQueued("one");
    speaker->SpeakQueued("two");
    s.session.RunUntilIdle();
    EXPECT_EQ(player->TakeLog(), Lines{"PlayPause 0"});
    s.session.ReleaseSpeech();
    EXPECT_EQ(player->TakeLog(), Lines{"PlayRestart 0"});
    EXPECT_EQ(frame->GetPauseReasons(), 0u);

    // The user's pause (a held key) outlasts guidance.
    frame->PausePlayer(CMainFrame::kPauseHeldKey);
    speaker->SpeakQueued("three");
    s.session.RunUntilIdle();
    s.session.ReleaseSpeech();
    EXPECT_EQ(player->TakeLog(), Lines{"PlayPause 0"});
    EXPECT_EQ(frame->GetPauseReasons(), static_cast<unsigned>(CMainFrame::kPauseHeldKey));
    frame->ResumePlayer(CMainFrame::kPauseHeldKey);
    EXPECT_EQ(player->TakeLog(), Lines{"PlayRestart 0"});

    // With guidance off the speaker's notices restart nothing.
    speaker->SetGuidanceOn(FALSE);
    frame->PausePlayer(CMainFrame::kPauseHeldKey);
    speaker->SpeakQueued("four");
    s.session.RunUntilIdle();
    EXPECT_EQ(player->TakeLog(), Lines{"PlayPause 0"});
    frame->ResumePlayer(CMainFrame::kPauseHeldKey);
    EXPECT_EQ(player->TakeLog(), Lines{"PlayRestart 0"});
}

TEST(CMainFrameTest, DestroyingClosesTheVoiceAfterItsTextAndReleasesWhatItHeld)
{
    FrameSession s;
    ASSERT_EQ(WriteUserRegDword("VoiceGuidance", 0), ERROR_SUCCESS);
    ASSERT_TRUE(s.Start());
    const HWND frame = s.Frame()->GetSafeHwnd();
    s.Frame()->GetGuidance()->SpeakQueued("Goodbye.");
    s.Frame()->DestroyWindow();
    EXPECT_EQ(::GetPropA(frame, "KELMREC"), nullptr);
    EXPECT_EQ(g_pMainFrame, nullptr);
    EXPECT_EQ(kelm::speakui::GetDialogSpeaker(), nullptr);
    const Lines said = s.Said();
    ASSERT_GE(said.size(), 4u);
    EXPECT_EQ(Lines(said.begin(), said.begin() + 4), (Lines{"queued Goodbye.", "wait", "stop", "close"}));
}

TEST(CMainFrameTest, MenuWalkSpeaksTitlesOnceAndItemsQueuedOrNow)
{
    // Alt, Right, Right, Left, Right, Right to Control, Down into it, Up to its last item (a
    // submenu), Right into that, Left back, Escape, Escape.
    const UINT keys[] = {VK_MENU, VK_RIGHT, VK_RIGHT, VK_LEFT,  VK_RIGHT,  VK_RIGHT,
                         VK_DOWN, VK_UP,    VK_RIGHT, VK_LEFT, VK_ESCAPE, VK_ESCAPE};
    struct Case {
        const char* name;
        BOOL contextMenu;
        Lines said;
    };
    const Case cases[] = {
        {"the menu bar", FALSE,
         {"queued Menu.", "queued File, F", "now Edit, E", "now Move, M", "now Edit, E", "now Move, M",
          "now Control, C", "queued Grayed Play continuously, F5, P.",
          "now Play volume mute of selected rec control, t", "now Grayed Off, f.",
          "now Play volume mute of selected rec control, t"}},
        {"the view's context menu open", TRUE,
         {"queued File, F", "now Edit, E", "now Move, M", "now Edit, E", "now Move, M", "now Control, C",
          "now Grayed Play continuously, F5, P.", "now Play volume mute of selected rec control, t",
          "now Grayed Off, f.", "now Play volume mute of selected rec control, t", "now Control, C"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameSession s;
        ASSERT_EQ(WriteUserRegDword("VoiceGuidance", 0), ERROR_SUCCESS);
        ASSERT_TRUE(s.Start());
        CMainFrame* frame = s.Frame();
        const HMENU menu = CResourcePlugin::LoadMenu(frame->GetGuidance()->GetResourcePlugin(), kPluginMainMenu);
        ASSERT_NE(menu, nullptr);
        ::SetMenu(frame->GetSafeHwnd(), menu);
        ::SetForegroundWindow(frame->GetSafeHwnd());
        s.session.RunUntilIdle();
        s.Said();
        frame->SetContextMenuOpen(c.contextMenu);
        for (const UINT key : keys) kelm::ui::InjectKey(key);
        EXPECT_EQ(s.Said(), c.said);
        // The first selection paused the player for guidance.
        EXPECT_EQ(s.Player()->TakeLog().front(), "PlayPause 0");
    }
}

// A close the system asks for (a signal, posted to the frame) while a dialog runs: the
// dialog is ended with Cancel in its own loop, without the question its Cancel button
// may ask; the frame stays until the code that ran the dialog has returned (there the
// dialog's work is waited for), then the view is told and the program closes without the
// exit question: nobody may be there to answer it.
TEST(CMainFrameTest, ACloseRequestEndsTheOpenDialogThenClosesWithoutAsking)
{
    FrameSession s;
    ASSERT_EQ(WriteUserRegDword("VoiceGuidance", 0), ERROR_SUCCESS);
    ASSERT_TRUE(s.Start());
    const HWND frame = s.Frame()->GetSafeHwnd();
    g_viewMessages.clear();
    int shown = 0;
    s.session.WhenModal({"", false, kCheckTemplate}, [&](HWND) {
        ++shown;
        ::PostMessageA(frame, WM_FRAME_CLOSE_REQUEST, SIGTERM, 0);
    });
    {
        CConfirmDlg work(CMessageDlg::kModeNormal, s.Frame());
        work.SetMessage(IDS_EXIT_QUESTION, IDS_EXIT_QUESTION_LINE1, IDS_EXIT_QUESTION_LINE2);
        EXPECT_EQ(work.DoModal(), IDCANCEL);
    }
    EXPECT_TRUE(::IsWindow(frame)) << "the close waits for the command that ran the dialog";
    EXPECT_EQ(g_viewMessages, std::vector<UINT>{});
    s.session.RunUntilIdle();
    EXPECT_FALSE(::IsWindow(frame));
    EXPECT_EQ(shown, 1) << "the exit question was asked";
    EXPECT_EQ(g_viewMessages, (std::vector<UINT>{WM_VIEW_BEFORE_CLOSE}));
}

namespace {

// What the frame's menu loop showed when it went idle, and whether the frame was still
// there when the loop ended.
struct MenuWatch {
    HWND frame = nullptr;
    size_t openAtIdle = 0;
    bool idled = false;
    bool frameAtLoopEnd = false;
};
MenuWatch g_menuWatch;
HHOOK g_menuHook = nullptr;

LRESULT CALLBACK WatchMenuLoop(int code, WPARAM wParam, LPARAM lParam)
{
    const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code >= 0 && sent->hwnd == g_menuWatch.frame) {
        if (sent->message == WM_ENTERIDLE && sent->wParam == MSGF_MENU && !g_menuWatch.idled) {
            g_menuWatch.idled = true;
            g_menuWatch.openAtIdle = kelm::ui::MenuStateOf().open.size();
            ::PostMessageA(g_menuWatch.frame, WM_FRAME_CLOSE_REQUEST, SIGTERM, 0);
        }
        if (sent->message == WM_EXITMENULOOP) g_menuWatch.frameAtLoopEnd = ::IsWindow(g_menuWatch.frame) != FALSE;
    }
    return ::CallNextHookEx(g_menuHook, code, wParam, lParam);
}

}  // namespace

// A close the system asks for while the program itself waits on the user: the exit
// question, a question of Yes and No, a menu walked by keys. Each ends as its safe answer
// would (Cancel, No, Escape) in its own loop, and the program then closes once, in order,
// without asking.
TEST(CMainFrameTest, ACloseRequestEndsAQuestionOrAMenuAsItsSafeAnswerThenCloses)
{
    struct Case {
        const char* name;
        void (*run)(FrameSession& s, HWND frame);
        int exitQuestions;  // how often the exit question came up
    };
    const Case cases[] = {
        {"the exit question up", [](FrameSession&, HWND frame) { ::SendMessageA(frame, WM_CLOSE, 0, 0); }, 1},
        {"a Yes/No message box up",
         [](FrameSession&, HWND frame) {
             EXPECT_EQ(::MessageBoxA(frame, "Delete the phrase?", "KelmRec", MB_YESNO), IDNO);
             EXPECT_TRUE(::IsWindow(frame)) << "the close waits for the code that asked";
         },
         0},
        {"a menu walked",
         [](FrameSession& s, HWND frame) {
             const HMENU menu =
                 CResourcePlugin::LoadMenu(s.Frame()->GetGuidance()->GetResourcePlugin(), kPluginMainMenu);
             ASSERT_NE(menu, nullptr);
             ::SetMenu(frame, menu);
             ::SetForegroundWindow(frame);
             s.session.RunUntilIdle();
             g_menuWatch = MenuWatch{frame};
             g_menuHook = ::SetWindowsHookExA(WH_CALLWNDPROC, &WatchMenuLoop, nullptr, ::GetCurrentThreadId());
             ASSERT_NE(g_menuHook, nullptr);
             kelm::ui::InjectKey(VK_MENU);
             kelm::ui::InjectKey(VK_DOWN);  // the File menu open
             s.session.RunUntilIdle();
             ::UnhookWindowsHookEx(g_menuHook);
             g_menuHook = nullptr;
             EXPECT_TRUE(g_menuWatch.idled);
             EXPECT_EQ(g_menuWatch.openAtIdle, 1u);
             EXPECT_TRUE(g_menuWatch.frameAtLoopEnd) << "the frame went inside the menu's loop";
             EXPECT_FALSE(kelm::ui::MenuStateOf().active);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameSession s;
        ASSERT_EQ(WriteUserRegDword("VoiceGuidance", 0), ERROR_SUCCESS);
        ASSERT_TRUE(s.Start());
        const HWND frame = s.Frame()->GetSafeHwnd();
        g_viewMessages.clear();
        int exitQuestions = 0;
        s.session.WhenModal({"", false, kCheckTemplate}, [&](HWND) {
            ++exitQuestions;
            ::PostMessageA(frame, WM_FRAME_CLOSE_REQUEST, SIGTERM, 0);
        });
        s.session.WhenModal({"", true, 0}, [&](HWND) { ::PostMessageA(frame, WM_FRAME_CLOSE_REQUEST, SIGTERM, 0); });
        c.run(s, frame);
        s.session.RunUntilIdle();
        EXPECT_FALSE(::IsWindow(frame));
        EXPECT_EQ(exitQuestions, c.exitQuestions);
        EXPECT_EQ(g_viewMessages, (std::vector<UINT>{WM_VIEW_BEFORE_CLOSE})) << "the view is told once";
    }
}
