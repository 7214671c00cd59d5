/*
 * Gives dialogs their voice. Each dialog keeps the speaker that was set when it was constructed,
 * so SetDialogSpeaker has to run first. DoModal swaps in the plug-in's resources and turns the
 * frame's accelerators off around the modal loop. OnInitDialog brings playback and speech to a
 * stop, and showing the dialog then speaks the title with the focused control queued behind it.
 * Keys come in through PreTranslateMessage and menu highlights through WM_MENUSELECT, and both end
 * at the same speaker.
 */
#include "app/speakui/CSpeakDialog.h"

#include <string>
#include <string_view>

#include "app/speakui/CSpeakControls.h"
#include "app/speakui/CSpeakEdit.h"
#include "app/speakui/GuidanceKey.h"
#include "app/speakui/SpeechText.h"
#include "platform/Module.h"
#include "platform/res/Resource.h"
#include "platform/res/ResourceDefs.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Input.h"
#include "platform/ui/Menus.h"

namespace {

// Borrowed. Dialogs and edits copy this pointer in their constructors, so a later change does not
// reach those that already exist.
CVoiceGuidance* g_dialogSpeaker = nullptr;

/// Puts the resource module and the frame's accelerators back however DoModal ends.
class ModalSwitches {
public:
    ModalSwitches(HINSTANCE plugin, ISpeakingHost* host) : m_host(host)
    {
        // Saved before the switch. A dialog opened from another dialog finds the plug-in's module
        // here and hands the same one back.
        m_program = AfxGetResourceHandle();
        if (plugin) AfxSetResourceHandle(plugin);
        if (m_host) {
            m_accelerators = m_host->GetAccelerators();
            m_host->SetAccelerators(nullptr);
        }
    }
    ~ModalSwitches()
    {
        if (m_host) m_host->SetAccelerators(m_accelerators);
        // Done even when no plug-in was set, because UpdateData also changes the resource module
        // while the dialog runs.
        AfxSetResourceHandle(m_program);
    }
    ModalSwitches(const ModalSwitches&) = delete;
    ModalSwitches& operator=(const ModalSwitches&) = delete;

private:
    ISpeakingHost* m_host;
    HINSTANCE m_program = nullptr;
    HACCEL m_accelerators = nullptr;
};

}  // namespace

void kelm::speakui::SetDialogSpeaker(CVoiceGuidance* speaker) noexcept { g_dialogSpeaker = speaker; }
CVoiceGuidance* kelm::speakui::GetDialogSpeaker() noexcept { return g_dialogSpeaker; }

BEGIN_MESSAGE_MAP(CSpeakDialog, CDialog)
    ON_WM_SHOWWINDOW()
    ON_MESSAGE(WM_MENUSELECT, OnMenuSelect)
END_MESSAGE_MAP()

CSpeakDialog::CSpeakDialog(UINT templateId, CWnd* parent)
    : CDialog(templateId, parent), m_pGuidance(kelm::speakui::GetDialogSpeaker())
{
}

// Null without a speaker as well as for a speaker without a host, so callers test only this
// result.
ISpeakingHost* CSpeakDialog::Host() const { return m_pGuidance ? m_pGuidance->GetHost() : nullptr; }

INT_PTR CSpeakDialog::DoModal()
{
    const HMODULE plugin =
        m_pGuidance ? CResourcePlugin::GetSafeHandle(m_pGuidance->GetResourcePlugin()) : nullptr;
    // A local, so its destructor runs after the modal loop has ended, also when an exception
    // leaves DoModal.
    ModalSwitches switches(plugin, Host());
    return CDialog::DoModal();
}

BOOL CSpeakDialog::UpdateData(BOOL saveAndValidate)
{
    // The module must be switched before the exchange, since a failed validation shows its message
    // box from inside CDialog::UpdateData.
    AfxSetResourceHandle(GetModuleHandleA(nullptr));
    const BOOL result = CDialog::UpdateData(saveAndValidate);
    const HMODULE plugin =
        m_pGuidance ? CResourcePlugin::GetSafeHandle(m_pGuidance->GetResourcePlugin()) : nullptr;
    if (plugin) AfxSetResourceHandle(plugin);
    return result;
}

BOOL CSpeakDialog::OnInitDialog()
{
    CDialog::OnInitDialog();
    if (ISpeakingHost* host = Host()) {
        host->StopPlayOrRecord();
        // Posted, not sent: the view handles it from the message loop, after this handler has
        // returned.
        if (host->IsBookOpen() && host->GetViewWindow())
            ::PostMessageA(host->GetViewWindow(), kelm::speakui::kViewStatusMessage, kelm::speakui::kStatusUpdateCommand,
                           0);
    }
    if (m_pGuidance) m_pGuidance->Stop();
    const ISpeakingHost* host = Host();
    // Without a host the font choice falls back to 2.
    m_font.Apply(GetSafeHwnd(), kelm::speakui::FontChoiceToPercent(host ? host->GetMessageFontChoice() : 2));
    return TRUE;
}

void CSpeakDialog::OnShowWindow(BOOL show, UINT status)
{
    CDialog::OnShowWindow(show, status);
    // The same message arrives with show FALSE when the dialog is hidden; nothing is said then.
    if (show) SpeakInformation(TRUE);
}

void CSpeakDialog::SpeakInformation(BOOL now)
{
    if (!m_pGuidance || !GetSafeHwnd()) return;
    // The plug-in speaks a title of its own templates in a form a voice reads well, under
    // the template's id; another template has only its caption.
    static_assert(IDS_SAY_ABOUTBOX == IDD_ABOUTBOX && IDS_SAY_OPERATION_SELECTION == IDD_OPERATION_SELECTION &&
                      IDS_SAY_TAPE_EXPORT == IDD_TAPE_EXPORT,
                  "a template's spoken title is the plug-in's string of the template's id");
    // The constructor takes a numeric id, which MFC keeps in the template name pointer, so the
    // cast gets the id back.
    const auto templateId = static_cast<UINT>(reinterpret_cast<uintptr_t>(m_lpszTemplateName));
    CString title;
    const bool pluginTemplate = templateId >= IDD_ABOUTBOX && templateId <= IDD_TAPE_EXPORT;
    // The range is tested first, so the id of another template is never looked up as a string,
    // where it could match an unrelated text. A missing or empty string falls back to the caption.
    if (!pluginTemplate || !m_pGuidance->LoadString(templateId, title) || title.IsEmpty()) {
        GetWindowText(title);
        title = kelm::speakui::WithoutAccessMarks(static_cast<LPCSTR>(title)).c_str();
    }
    // With an empty title nothing is interrupted, even when `now` is TRUE; the control's
    // announcement is still queued.
    if (!title.IsEmpty()) {
        if (now)
            m_pGuidance->SpeakNow(title);
        else
            m_pGuidance->SpeakQueued(title);
    }
    AnnounceFocusedControl();
}

void CSpeakDialog::AnnounceFocusedControl()
{
    const HWND focus = ::GetFocus();
    if (!focus || !::IsChild(GetSafeHwnd(), focus)) return;
    // Only windows attached to a C++ object are found. For others the result is null, every cast
    // below fails and nothing is said. The focus may also be in a combo's edit child: IsChild
    // accepts it, and a subclassed one is announced as an edit.
    CWnd* const control = CWnd::FromHandlePermanent(focus);
    if (auto* button = dynamic_cast<CSpeakButton*>(control))
        button->SpeakButtonQueued();
    else if (auto* combo = dynamic_cast<CSpeakCombo*>(control))
        combo->Announce(TRUE, TRUE);
    else if (auto* edit = dynamic_cast<CSpeakEdit*>(control))
        edit->Announce(TRUE, TRUE);
    else if (auto* scroll = dynamic_cast<CSpeakScrollBar*>(control))
        scroll->SpeakTextQueued();
}

BOOL CSpeakDialog::PreTranslateMessage(MSG* message)
{
    if (m_pGuidance && CVoiceGuidance::IsKeyAnnouncementMessage(message->message)) m_pGuidance->SpeakKey(message);
    // F10 arrives as WM_SYSKEYDOWN, so both key-down messages are tested.
    if (message->message == WM_KEYDOWN || message->message == WM_SYSKEYDOWN) {
        if (message->wParam == VK_TAB) {
            // A single tab stop: Tab would leave the focus where it is and nothing would be
            // said; through the dialog the control takes the focus again and speaks.
            const HWND focus = ::GetFocus();
            if (focus && ::IsChild(GetSafeHwnd(), focus) && GetNextDlgTabItem(GetSafeHwnd(), focus, FALSE) == focus)
                ::SetFocus(GetSafeHwnd());
        } else if (message->wParam == VK_F10) {
            return TRUE;  // no menu is opened from a dialog
        }
    }
    // Acts on the release, because a held key repeats its key-down but is released once.
    // SpeakInformation is virtual, so a derived dialog repeats its own text.
    if ((message->message == WM_KEYUP || message->message == WM_SYSKEYUP) &&
        IsGuidanceKey(static_cast<UINT>(message->wParam))) {
        if (m_pGuidance) m_pGuidance->Stop();
        SpeakInformation(TRUE);
    }
    return CDialog::PreTranslateMessage(message);
}

LRESULT CSpeakDialog::OnMenuSelect(WPARAM wParam, LPARAM lParam)
{
    Default();
    const UINT item = LOWORD(wParam);
    const UINT flags = HIWORD(wParam);
    const auto menu = reinterpret_cast<HMENU>(lParam);
    // Windows reports a closed menu with flags 0xFFFF and a null menu handle.
    if (flags == 0xFFFF && !menu) {
        if (ISpeakingHost* host = Host()) host->OnNoMenuOpen();
        return 0;
    }
    if (item == 0 || !m_pGuidance) return 0;
    // The first plain item is queued behind what is being said; each later item, and any submenu,
    // interrupts. For two plain items in a row, `now` is FALSE and then TRUE.
    const BOOL now = (m_bItemSpoken || (flags & MF_POPUP)) ? TRUE : FALSE;
    m_pGuidance->SpeakMenuItem(item, flags, now, menu);
    m_bItemSpoken = TRUE;
    return 0;
}

CString CSpeakDialog::UnescapeXml(LPCSTR text)
{
    std::string out(text ? text : "");
    static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    // The table's order matters. If the ampersand entity came first, "&amp;lt;" would turn into
    // "&lt;" and then into "<", decoding the text twice.
    for (const auto& [entity, character] : kEntities) kelm::speakui::ReplaceAtCharacters(out, entity, character);
    return CString(out);
}
