// The speaking folder browser: thread hooks see the browser's activation, its focus changes
// and every message its thread takes, so the browser can be spoken like the program's own
// dialogs.
#include <string>
#include <utility>

#include "app/speakui/CBrowseForFolder.h"
#include "app/speakui/CSpeakDialog.h"
#include "app/speakui/GuidanceKey.h"
#include "platform/WinSync.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/TreeView.h"
#include "plugins/resources-en/KvrIds.h"

namespace {

// What the hooks serve; UI thread only, one browser at a time.
CSpeakBrowseForFolder* g_serving = nullptr;
HWND g_dialog = nullptr;   // the browser, once activated
HWND g_pending = nullptr;  // the first focus, said in place of the next one
HHOOK g_cbtHook = nullptr;
HHOOK g_messageHook = nullptr;

std::string ClassOf(HWND window)
{
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

CString TextOf(HWND window)
{
    CString text;
    if (CWnd* object = CWnd::FromHandle(window)) object->GetWindowText(text);
    return text;
}

// The Alt bit of a key message's lParam.
constexpr LPARAM kAltDown = LPARAM{1} << 29;

}  // namespace

CSpeakBrowseForFolder::CSpeakBrowseForFolder(CWnd* owner, LPCSTR title, UINT flags)
    : CBrowseForFolder(owner, title, flags), m_pGuidance(kelm::speakui::GetDialogSpeaker())
{
}

CSpeakBrowseForFolder::~CSpeakBrowseForFolder()
{
    if (g_serving == this) {
        RemoveHooks();
        g_serving = nullptr;
    }
}

void CSpeakBrowseForFolder::RemoveHooks() noexcept
{
    if (g_cbtHook) UnhookWindowsHookEx(g_cbtHook);
    if (g_messageHook) UnhookWindowsHookEx(g_messageHook);
    g_cbtHook = g_messageHook = nullptr;
    g_dialog = g_pending = nullptr;
}

int CSpeakBrowseForFolder::Browse()
{
    // A browser opened from inside another runs unspoken: the hooks serve one.
    if (g_serving) return CBrowseForFolder::Browse();
    g_serving = this;
    m_bFirstFocus = TRUE;
    m_bQueue = FALSE;
    g_cbtHook = SetWindowsHookExA(WH_CBT, &CbtHook, nullptr, GetCurrentThreadId());
    g_messageHook = SetWindowsHookExA(WH_GETMESSAGE, &MessageHook, nullptr, GetCurrentThreadId());
    const int result = CBrowseForFolder::Browse();
    RemoveHooks();
    g_serving = nullptr;
    return result;
}

void CSpeakBrowseForFolder::Say(LPCSTR text, BOOL now)
{
    if (!m_pGuidance) return;
    if (now)
        m_pGuidance->SpeakNow(text);
    else
        m_pGuidance->SpeakQueued(text);
}

void CSpeakBrowseForFolder::OnInitialized()
{
    CBrowseForFolder::OnInitialized();
    if (m_bFirstFocus) return;
    Say(m_strTitle, TRUE);
    m_bQueue = FALSE;
}

void CSpeakBrowseForFolder::OnSelChanged(std::span<const std::string> names)
{
    CBrowseForFolder::OnSelChanged(names);
    BuildSpokenPath(names);
    if (m_bFirstFocus) return;
    m_bQueue = TRUE;
    Say(m_strSpokenPath, TRUE);
}

void CSpeakBrowseForFolder::BuildSpokenPath(std::span<const std::string> names)
{
    CString separator;
    if (m_pGuidance) m_pGuidance->LoadString(IDS_PATH_SEPARATOR, separator);
    m_strSpokenPath.Empty();
    for (const std::string& name : names) {
        m_strSpokenPath += name.c_str();
        m_strSpokenPath += separator;
    }
}

void CSpeakBrowseForFolder::SpeakFocusedWindow(HWND window)
{
    if (m_bFirstFocus) {
        g_pending = window;
        m_bFirstFocus = FALSE;
        return;
    }
    if (g_pending) window = std::exchange(g_pending, nullptr);
    if (!window || !m_pGuidance) return;
    const std::string windowClass = ClassOf(window);
    CString text;
    if (windowClass == "Button") {
        text = m_pGuidance->FormatString(IDS_BUTTON, TextOf(window));
    } else if (windowClass == WC_TREEVIEWA) {
        CString separator;
        m_pGuidance->LoadString(IDS_NAME_SELECT_FOLDER, text);
        m_pGuidance->LoadString(IDS_PATH_SEPARATOR, separator);
        text += separator;
        text += m_strSpokenPath;
    } else {
        return;
    }
    Say(text, m_bQueue);
    m_bQueue = TRUE;
}

void CSpeakBrowseForFolder::ReAnnounce(BOOL withTitle)
{
    if (m_pGuidance) m_pGuidance->Stop();
    if (withTitle) Say(m_strTitle, FALSE);
    m_bQueue = FALSE;
    SpeakFocusedWindow(::GetFocus());
}

LRESULT CSpeakBrowseForFolder::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    const LRESULT result = CBrowseForFolder::WindowProc(message, wParam, lParam);
    // The activation is asked before the browser gives the focus back to a control (the
    // first time: the first focus, which only was remembered); it is announced after.
    if (message == WM_ACTIVATE && LOWORD(wParam) != WA_INACTIVE && g_serving == this && g_dialog == GetSafeHwnd() &&
        !m_bFirstFocus)
        ReAnnounce(TRUE);
    return result;
}

void CSpeakBrowseForFolder::SpeakButtonCaption(int id)
{
    if (GetSafeHwnd()) Say(TextOf(::GetDlgItem(GetSafeHwnd(), id)), TRUE);
    // The browser closes now: nothing more of it is spoken.
    RemoveHooks();
}

void CSpeakBrowseForFolder::OnOK()
{
    CBrowseForFolder::OnOK();
    SpeakButtonCaption(IDOK);
}

void CSpeakBrowseForFolder::OnCancel()
{
    CBrowseForFolder::OnCancel();
    SpeakButtonCaption(IDCANCEL);
}

LRESULT CALLBACK CSpeakBrowseForFolder::CbtHook(int code, WPARAM wParam, LPARAM lParam)
{
    if (CSpeakBrowseForFolder* self = g_serving) {
        const HWND window = reinterpret_cast<HWND>(wParam);
        if (code == HCBT_ACTIVATE) {
            // Said once the activation has put the focus back (WindowProc).
            if (!g_dialog) g_dialog = window;
        } else if (code == HCBT_SETFOCUS && window) {
            // The focus leaving every window (a disabled owner) names no control.
            self->SpeakFocusedWindow(window);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK CSpeakBrowseForFolder::MessageHook(int code, WPARAM wParam, LPARAM lParam)
{
    CSpeakBrowseForFolder* self = g_serving;
    // A message only looked at (PM_NOREMOVE) comes again when it is taken: act once.
    if (self && code == HC_ACTION && wParam == PM_REMOVE && g_dialog && IsWindow(g_dialog)) {
        MSG* message = reinterpret_cast<MSG*>(lParam);
        const UINT kind = message->message;
        if (kind == WM_SYSKEYDOWN && message->wParam == 'F' && (message->lParam & kAltDown) && self->m_hTreeView)
            ::SetFocus(self->m_hTreeView);
        if (CVoiceGuidance::IsKeyAnnouncementMessage(kind) && self->m_pGuidance) self->m_pGuidance->SpeakKey(message);
        if (kind == WM_GETTEXT) {
            self->m_bFirstFocus = FALSE;
            if (self->m_hTreeView) ::SetFocus(self->m_hTreeView);
            self->ReAnnounce(TRUE);
        }
        if (kind == WM_KEYUP && IsGuidanceKey(static_cast<UINT>(message->wParam)))
            self->ReAnnounce(TRUE);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}
