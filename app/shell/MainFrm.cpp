#include "app/shell/MainFrm.h"

#include <algorithm>

#include "app/dialogs/CGuidanceSettingDlg.h"
#include "app/dialogs/MessageDialogs.h"
#include "app/shellbase/Settings.h"
#include "app/shellbase/ShellUtil.h"
#include "app/speakui/CSpeakDialog.h"
#include "platform/Trace.h"
#include "platform/res/Menu.h"
#include "platform/res/Resource.h"
#include "platform/ui/CWinApp.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Menus.h"
#include "platform/ui/ToolTips.h"
#include "plugins/resources-en/KvrIds.h"

namespace {

constexpr kelm::platform::TraceTag kTrace("Main frame");

constexpr UINT kExitCommand = ID_EXIT;
constexpr UINT kListFontFirst = ID_LIST_FONT_LARGEST;
constexpr UINT kListFontLast = ID_LIST_FONT_SMALLEST;
constexpr UINT kMsgFontFirst = ID_MESSAGE_FONT_LARGEST;
constexpr UINT kMsgFontLast = ID_MESSAGE_FONT_SMALLEST;
constexpr DWORD kToolBarStyle = 0x50402834;
constexpr int kMenuBarTitles = 7;

/// A font index setting: 0-3, anything else (or none) 2.
int ReadFontIndex(LPCSTR name)
{
    const DWORD value = ReadUserRegDword(name, 2);
    return value <= 3 ? static_cast<int>(value) : 2;
}

/// The window property the search for a running program looks for: the application title.
CString PropertyName() { return CResourcePlugin::LoadModuleString(nullptr, IDS_APP_TITLE); }

}  // namespace

CMainFrame* g_pMainFrame = nullptr;
IMainView* g_pMainView = nullptr;

IMPLEMENT_DYNCREATE(CMainFrame, CFrameWnd)

BEGIN_MESSAGE_MAP(CMainFrame, CFrameWnd)
    ON_WM_CREATE()
    ON_WM_DESTROY()
    ON_WM_CLOSE()
    ON_WM_GETMINMAXINFO()
    ON_WM_MENUSELECT()
    ON_WM_SYSCOLORCHANGE()
    ON_COMMAND(kExitCommand, OnExit)
    ON_COMMAND_RANGE(kListFontFirst, kListFontLast, OnListFont)
    ON_COMMAND_RANGE(kMsgFontFirst, kMsgFontLast, OnMsgFont)
    ON_COMMAND(ID_VOICE_GUIDANCE, OnVoiceGuidance)
    ON_NOTIFY_EX_RANGE(TTN_NEEDTEXTA, 0, 0xFFFFFFFFu, OnToolTipText)
    ON_NOTIFY_EX_RANGE(TTN_NEEDTEXTW, 0, 0xFFFFFFFFu, OnToolTipText)
    ON_MESSAGE(WM_FRAME_BRING_FORWARD, OnBringForward)
    ON_MESSAGE(WM_FRAME_CLOSE_REQUEST, OnCloseRequest)
END_MESSAGE_MAP()

CMainFrame::CMainFrame() = default;

namespace {

/// Whether the focused control has a use for `key` by what it asks of a dialog.
bool FocusTakesKey(UINT key)
{
    const HWND focus = ::GetFocus();
    if (!focus) return false;
    const auto wants = static_cast<UINT>(::SendMessageA(focus, WM_GETDLGCODE, key, 0));
    if (wants & DLGC_WANTALLKEYS) return true;
    if ((wants & DLGC_BUTTON) && (key == VK_RETURN || key == VK_SPACE)) return true;
    const bool moving = key == VK_LEFT || key == VK_RIGHT || key == VK_UP || key == VK_DOWN || key == VK_HOME ||
                        key == VK_END || key == VK_PRIOR || key == VK_NEXT;
    return moving && (wants & DLGC_WANTARROWS);
}

}  // namespace

BOOL CMainFrame::PreTranslateMessage(MSG* message)
{
    if ((message->message == WM_KEYDOWN || message->message == WM_SYSKEYDOWN) && m_hAccelTable) {
        const kelm::ui::AcceleratorMatch match = kelm::ui::MatchAccelerator(m_hWnd, m_hAccelTable, message);
        if (match.command != 0 && !match.available) {
            const auto key = static_cast<UINT>(message->wParam);
            // Enter on a push button presses it, as in a dialog; the form's dialog manager
            // would give it to the form's default button instead.
            const HWND focus = ::GetFocus();
            if (key == VK_RETURN && focus && message->message == WM_KEYDOWN &&
                (::SendMessageA(focus, WM_GETDLGCODE, key, 0) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))) {
                ::SendMessageA(focus, BM_CLICK, 0, 0);
                return TRUE;
            }
            if (!FocusTakesKey(key) && m_pGuidance) {
                if (const HMENU bar = ::GetMenu(m_hWnd)) m_pGuidance->SpeakMenuItem(match.command, MF_GRAYED, TRUE, bar);
            }
            return FALSE;
        }
    }
    return CFrameWnd::PreTranslateMessage(message);
}

CMainFrame::~CMainFrame()
{
    if (g_pMainFrame == this) g_pMainFrame = nullptr;
}

BOOL CMainFrame::PreCreateWindow(CREATESTRUCTA& create)
{
    if (!CFrameWnd::PreCreateWindow(create)) return FALSE;
    create.x = 50;
    create.y = 50;
    create.cx = 1024;
    create.cy = 768;
    return TRUE;
}

int CMainFrame::OnCreate(LPCREATESTRUCTA create)
{
    if (CFrameWnd::OnCreate(create) == -1) return -1;

    const CString property = PropertyName();
    if (!property.IsEmpty()) ::SetPropA(GetSafeHwnd(), property, reinterpret_cast<HANDLE>(intptr_t{1}));

    if (!m_wndToolBar.CreateEx(this, 0, kToolBarStyle, RECT{0, 0, 0, 0}, AFX_IDW_TOOLBAR) ||
        !m_wndToolBar.LoadToolBar(ToolBarId())) {
        kTrace("the toolbar %u could not be made", ToolBarId());
        return -1;
    }
    m_wndToolBar.SetBarStyle(m_wndToolBar.GetBarStyle() | CBRS_TOOLTIPS | CBRS_FLYBY);
    m_wndToolBar.ModifyStyle(0, TBSTYLE_FLAT);
    EnableToolTips(TRUE);
    m_wndToolBar.EnableDocking(CBRS_ALIGN_ANY);
    EnableDocking(CBRS_ALIGN_ANY);
    DockControlBar(&m_wndToolBar);

    ResetMenuSpeech();

    // Guidance is on when the setting says 0; a missing setting counts as off.
    const BOOL guidanceOn = ReadUserRegDword("VoiceGuidance", 1) == 0 ? TRUE : FALSE;
    m_pGuidance = std::make_unique<CVoiceGuidance>(this, guidanceOn);
    m_pGuidance->SetHost(this);
    if (!m_pGuidance->OpenVoice(GetSafeHwnd())) {
        // Silent for this run only: a device busy at start or a plug-in missing today must
        // not silence every later start, where a blind user could not switch it back on.
        kTrace("the voice did not open: this run is silent");
        m_pGuidance->SetGuidanceOn(FALSE);
    }
    if (IMainView* view = MainView()) view->SetGuidance(m_pGuidance.get());

    m_hImc = ImmGetContext(GetSafeHwnd());

    m_nListFontID = ReadFontIndex("ListFontID");
    m_nMsgFontID = ReadFontIndex("MsgFontID");
    CheckFontItems();
    g_pMainFrame = this;
    if (auto* observer = dynamic_cast<IMainFrameObserver*>(AfxGetApp()); observer && !observer->OnMainFrameCreated(*this)) {
        kTrace("the application refused the frame");
        return -1;
    }
    return 0;
}

LRESULT CMainFrame::OnBringForward(WPARAM, LPARAM)
{
    if (::IsIconic(m_hWnd)) ShowWindow(SW_RESTORE);
    const HWND front = ::GetLastActivePopup(m_hWnd);
    ::SetForegroundWindow(front);
    // A listener hears which window came forward, after what is being said.
    if (m_pGuidance) {
        char caption[256] = {};
        ::GetWindowTextA(front, caption, sizeof caption);
        m_pGuidance->SpeakQueued(caption);
    }
    return 0;
}

void CMainFrame::OnDestroy()
{
    const CString property = PropertyName();
    if (!property.IsEmpty()) ::RemovePropA(GetSafeHwnd(), property);
    if (m_pGuidance) {
        m_pGuidance->CloseVoice(TRUE);
        if (kelm::speakui::GetDialogSpeaker() == m_pGuidance.get()) kelm::speakui::SetDialogSpeaker(nullptr);
        if (IMainView* view = MainView()) view->SetGuidance(nullptr);
        m_pGuidance.reset();
    }
    if (m_hImc) {
        ImmReleaseContext(GetSafeHwnd(), m_hImc);
        m_hImc = nullptr;
    }
    if (g_pMainFrame == this) g_pMainFrame = nullptr;
    CFrameWnd::OnDestroy();
}

LRESULT CMainFrame::OnCloseRequest(WPARAM signal, LPARAM)
{
    kTrace("the system asks the program to end (signal %d)", static_cast<int>(signal));
    m_bCloseRequested = TRUE;
    // A menu being walked closes as Escape would close it, choosing nothing.
    ::EndMenu();
    EndTopDialog();
    // Handled once the loops of the menu and the dialogs ended here have returned.
    PostMessage(WM_CLOSE, 0, 0);
    return 0;
}

bool CMainFrame::EndTopDialog()
{
    // Bounded: a dialog that does not go when ended must not hold the program forever.
    if (++m_nDialogsEnded > kDialogsEndedLimit) return false;
    const HWND top = ::GetLastActivePopup(m_hWnd);
    if (!top || top == m_hWnd || !::IsWindowVisible(top)) return false;
    // Ended as a Cancel that is never asked about: the dialog's own going stops its work
    // and waits for it, which a click on its Cancel button would first question. A
    // question of Yes and No alone has no Cancel: it is answered No, which changes nothing.
    const bool noInsteadOfCancel = !::GetDlgItem(top, IDCANCEL) && ::GetDlgItem(top, IDNO);
    return ::EndDialog(top, noInsteadOfCancel ? IDNO : IDCANCEL) != FALSE;
}

void CMainFrame::OnClose()
{
    // A command that ran the dialog just ended may have opened another: that one goes
    // first, and the close comes again after it.
    if (m_bCloseRequested && EndTopDialog()) {
        PostMessage(WM_CLOSE, 0, 0);
        return;
    }
    IMainView* view = MainView();
    if (!view || !view->IsForcedClose()) {
        if (CView* active = MainViewWindow()) active->SendMessage(WM_VIEW_BEFORE_CLOSE, 0, 0);
        // Nobody may be there to answer: the system asked.
        if (!m_bCloseRequested && m_pGuidance && m_pGuidance->GetResourcePlugin()) {
            CConfirmDlg question(CMessageDlg::kModeNormal, this);
            question.SetMessage(IDS_EXIT_QUESTION, IDS_EXIT_QUESTION_LINE1, IDS_EXIT_QUESTION_LINE2, IDS_EXIT, -1);
            // A close the system asks for while the question is up ends it, and closes.
            if (question.DoModal() != IDOK && !m_bCloseRequested) return;
        }
    }
    CFrameWnd::OnClose();
}

void CMainFrame::OnExit() { SendMessage(WM_CLOSE, 0, 0); }

void CMainFrame::OnGetMinMaxInfo(MINMAXINFO* info)
{
    CFrameWnd::OnGetMinMaxInfo(info);
    // Never larger than the work area: on a terminal of 80 x 24 the frame must fit it, or
    // the transport buttons and sliders would lie off screen (the view lays itself out
    // compactly there).
    RECT work{};
    const bool haveWork = ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0) && work.right > work.left;
    info->ptMinTrackSize.x = haveWork ? std::min<LONG>(kMinWidth, work.right - work.left) : kMinWidth;
    info->ptMinTrackSize.y = haveWork ? std::min<LONG>(kMinHeight, work.bottom - work.top) : kMinHeight;
}

void CMainFrame::OnSysColorChange()
{
    CFrameWnd::OnSysColorChange();
    if (CView* view = MainViewWindow()) view->SendMessage(WM_VIEW_COLORS_CHANGED, 0, 0);
}

void CMainFrame::RecalcLayout(BOOL notify)
{
    CFrameWnd::RecalcLayout(notify);
    if (CView* view = MainViewWindow()) view->Invalidate();
}

CView* CMainFrame::MainViewWindow() const
{
    if (auto* view = dynamic_cast<CView*>(g_pMainView)) return view;
    return GetActiveView();
}

kelm::shell::IShellPlayer* CMainFrame::Player() const
{
    IMainView* view = MainView();
    return view ? view->GetPlayer() : nullptr;
}

// ---- Pausing the player ----

void CMainFrame::PausePlayer(unsigned reason)
{
    kelm::shell::IShellPlayer* player = Player();
    if (!player) return;
    if (m_nPauseReasons == 0) player->PlayPause(0);
    m_nPauseReasons |= reason;
}

void CMainFrame::ResumePlayer(unsigned reason)
{
    if (!(m_nPauseReasons & reason)) return;
    m_nPauseReasons &= ~reason;
    if (m_nPauseReasons != 0) return;
    if (kelm::shell::IShellPlayer* player = Player()) player->PlayRestart(0);
}

void CMainFrame::PauseForGuidance()
{
    if (m_pGuidance && m_pGuidance->IsGuidanceOn()) PausePlayer(kPauseGuidance);
}

LRESULT CMainFrame::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Speech is over (the voice's notice, or the speaker's own when it said nothing): what
    // guidance paused may play again; a pause of the user's stays.
    if (message == kVoiceDoneMessage && m_pGuidance && !m_pGuidance->IsBusy()) ResumePlayer(kPauseGuidance);
    return CFrameWnd::WindowProc(message, wParam, lParam);
}

// ---- The speaking host ----

void CMainFrame::StopPlayOrRecord()
{
    if (IMainView* view = MainView()) view->StopPlayOrRecord();
}

BOOL CMainFrame::IsBookOpen() const
{
    IMainView* view = MainView();
    return view ? view->IsBookOpen() : FALSE;
}

HWND CMainFrame::GetViewWindow() const
{
    CView* view = MainViewWindow();
    return view ? view->GetSafeHwnd() : nullptr;
}

void CMainFrame::OnNoMenuOpen() { ResetMenuSpeech(); }

// ---- Fonts ----

void CMainFrame::CheckFontItems()
{
    const HMENU menu = ::GetMenu(GetSafeHwnd());
    if (!menu) return;
    CheckMenuRadioItem(menu, kListFontFirst, kListFontLast, kListFontFirst + static_cast<UINT>(m_nListFontID),
                       MF_BYCOMMAND);
    CheckMenuRadioItem(menu, kMsgFontFirst, kMsgFontLast, kMsgFontFirst + static_cast<UINT>(m_nMsgFontID),
                       MF_BYCOMMAND);
}

void CMainFrame::OnListFont(UINT id)
{
    m_nListFontID = static_cast<int>(id - kListFontFirst);
    if (WriteUserRegDword("ListFontID", static_cast<DWORD>(m_nListFontID)) != ERROR_SUCCESS)
        kTrace("ListFontID was not saved");
    CheckFontItems();
    if (CView* view = MainViewWindow()) view->SendMessage(WM_SETTINGCHANGE, 0, 0);
}

void CMainFrame::OnMsgFont(UINT id)
{
    m_nMsgFontID = static_cast<int>(id - kMsgFontFirst);
    if (WriteUserRegDword("MsgFontID", static_cast<DWORD>(m_nMsgFontID)) != ERROR_SUCCESS)
        kTrace("MsgFontID was not saved");
    CheckFontItems();
}

// ---- Voice guidance ----

// The frame owns the speaker whose guidance the dialog switches.
void CMainFrame::OnVoiceGuidance()
{
    CGuidanceSettingDlg dialog(this);
    dialog.DoModal();
}

// ---- Tooltips ----

BOOL CMainFrame::OnToolTipText(UINT id, NMHDR* header, LRESULT* result)
{
    const bool wide = header->code == TTN_NEEDTEXTW;
    const UINT flags = wide ? reinterpret_cast<NMTTDISPINFOW*>(header)->uFlags
                            : reinterpret_cast<NMTTDISPINFOA*>(header)->uFlags;
    if (flags & TTF_IDISHWND) return FALSE;  // a tool named by its window has no text here
    const HMODULE plugin = m_pGuidance ? CResourcePlugin::GetSafeHandle(m_pGuidance->GetResourcePlugin()) : nullptr;
    const HINSTANCE program = AfxGetResourceHandle();
    AfxSetResourceHandle(plugin ? plugin : program);
    const BOOL answered = CFrameWnd::OnToolTipText(id, header, result);
    AfxSetResourceHandle(program);
    return answered;
}

// ---- Menu speech ----

void CMainFrame::ResetMenuSpeech()
{
    m_bFirstSelect = TRUE;
    m_bAnnounced.fill(FALSE);
    m_bQueueNext = FALSE;
    m_bTitleSaid = FALSE;
    m_bContextItemSaid = FALSE;
}

void CMainFrame::AnnounceMenuItem(UINT item, UINT flags, HMENU menu, bool barTitle)
{
    // Queued when it follows "Menu." or a menu-bar title; anything else, and any choice of
    // the mouse, at once.
    const bool follows = m_bQueueNext || (m_bTitleSaid && !(flags & MF_POPUP));
    const BOOL now = (!follows || (flags & MF_MOUSESELECT)) ? TRUE : FALSE;
    m_pGuidance->SpeakMenuItem(item, flags, now, menu);
    m_bQueueNext = FALSE;
    m_bTitleSaid = barTitle ? TRUE : FALSE;
}

void CMainFrame::OnMenuSelect(UINT item, UINT flags, HMENU menu)
{
    CFrameWnd::OnMenuSelect(item, flags, menu);
    if (flags == 0xFFFF && !menu) {
        ResetMenuSpeech();
        return;
    }
    if (!m_pGuidance) return;
    if (m_bFirstSelect) {
        PauseForGuidance();
        if (!m_bContextMenu) m_pGuidance->SpeakQueuedString(IDS_MENU);
        m_bFirstSelect = FALSE;
        m_bQueueNext = TRUE;
    }
    if (m_bContextMenu) {
        const BOOL now = (m_bContextItemSaid || (flags & MF_MOUSESELECT)) ? TRUE : FALSE;
        m_pGuidance->SpeakMenuItem(item, flags, now, menu);
        m_bContextItemSaid = TRUE;
        m_bQueueNext = FALSE;
        return;
    }
    if (flags & MF_POPUP) {
        if (flags & MF_SYSMENU) {
            m_bAnnounced.fill(FALSE);
            AnnounceMenuItem(item, flags, menu, false);
            return;
        }
        const HMENU bar = ::GetMenu(GetSafeHwnd());
        if (menu && menu == bar && item < static_cast<UINT>(kMenuBarTitles)) {
            if (m_bAnnounced[item]) return;  // moving inside its own submenu and back
            m_bAnnounced.fill(FALSE);
            m_bAnnounced[item] = TRUE;
            AnnounceMenuItem(item, flags, menu, true);
            return;
        }
    }
    AnnounceMenuItem(item, flags, menu, false);
}
