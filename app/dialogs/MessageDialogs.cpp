/*
 * Loads message texts, shows them on the box's lines, speaks them, and turns OK, Cancel or Escape
 * into a dialog result. A caller fills the texts before the box opens, because OnInitDialog copies
 * the lines to the controls once. The shared base speaks through SpeakMessage and closes through
 * Finish, and reaches a derived box's second button through the virtual EnableButtonSpeech and
 * FocusedButton. Question boxes post their speech to themselves, while notices speak directly.
 */
#include "app/dialogs/MessageDialogs.h"

#include "app/speakui/CSpeakEdit.h"
#include "platform/ui/WinUser.h"
#include "plugins/resources-en/KvrIds.h"

// ---- CMessageDlg ----

CMessageDlg::CMessageDlg(UINT templateId, int mode, CWnd* parent) : CSpeakDialog(templateId, parent), m_nMode(mode)
{
    LoadInto(IDS_OK_2, m_strOkSpeech);
}

void CMessageDlg::LoadInto(int id, CString& text) const
{
    // Here -1 means "keep what is there", so a default loaded by a constructor survives
    // SetMessage. With a real id the text is emptied first, so without a guidance object it ends
    // up empty, not stale.
    if (id == -1) return;
    text.Empty();
    if (m_pGuidance) m_pGuidance->LoadString(static_cast<UINT>(id), text);
}

BOOL CMessageDlg::OnInitDialog()
{
    CSpeakDialog::OnInitDialog();
    // Subclassing comes before SetFocus below and before FocusedButton, as both use the window
    // handle m_okButton gets here.
    SubclassDlgItem(IDOK, &m_okButton);
    ::SetDlgItemTextA(GetSafeHwnd(), IDC_MESSAGE_LINE1, m_strLine1);
    ::SetDlgItemTextA(GetSafeHwnd(), IDC_MESSAGE_LINE2, m_strLine2);
    if (m_nMode == kModeError) SetWindowText("Error");
    // The focus is on OK before the box shows, so the message spoken as it appears is
    // followed, not cut, by the button's name.
    m_okButton.SetFocus();
    // FALSE tells Windows that the focus was set by hand; TRUE would let it choose the first
    // control itself.
    return FALSE;
}

void CMessageDlg::EnableButtonSpeech(BOOL on) { m_okButton.EnableSpeech(on); }

CSpeakButton* CMessageDlg::FocusedButton()
{
    return ::GetFocus() == m_okButton.GetSafeHwnd() ? &m_okButton : nullptr;
}

void CMessageDlg::SpeakMessage(BOOL appearing)
{
    EnableButtonSpeech(TRUE);
    if (m_pGuidance && !m_strMessage.IsEmpty()) {
        // Both flags are needed to interrupt: with m_bSpeakNow FALSE the message is queued even
        // while the box appears.
        if (appearing && m_bSpeakNow)
            m_pGuidance->SpeakNow(m_strMessage);
        else
            m_pGuidance->SpeakQueued(m_strMessage);
    }
    if (CSpeakButton* button = FocusedButton()) button->SpeakButtonQueued();
}

void CMessageDlg::Finish(const CString& text, int result)
{
    // The closing text goes out before the buttons are silenced and the dialog ends; an empty text
    // closes the box without a word.
    if (m_pGuidance && !text.IsEmpty()) m_pGuidance->SpeakNow(text);
    EnableButtonSpeech(FALSE);
    EndDialog(result);
}

// ---- CConfirmDlg ----

BEGIN_MESSAGE_MAP(CConfirmDlg, CMessageDlg)
    ON_MESSAGE(CConfirmDlg::kSpeakMessage, OnSpeakMessage)
END_MESSAGE_MAP()

CConfirmDlg::CConfirmDlg(int mode, CWnd* parent) : CConfirmDlg(IDD_CHECK, mode, parent) {}

CConfirmDlg::CConfirmDlg(UINT templateId, int mode, CWnd* parent) : CMessageDlg(templateId, mode, parent)
{
    LoadInto(IDS_CANCEL, m_strCancelSpeech);
}

void CConfirmDlg::SetMessage(int speechId, int line1Id, int line2Id, int okId, int cancelId)
{
    LoadInto(speechId, m_strMessage);
    LoadInto(line1Id, m_strLine1);
    LoadInto(line2Id, m_strLine2);
    LoadInto(okId, m_strOkSpeech);
    LoadInto(cancelId, m_strCancelSpeech);
}

BOOL CConfirmDlg::OnInitDialog()
{
    const BOOL result = CMessageDlg::OnInitDialog();
    SubclassDlgItem(IDCANCEL, &m_cancelButton);
    // The base's FALSE is passed on so that the focus stays on OK.
    return result;
}

void CConfirmDlg::EnableButtonSpeech(BOOL on)
{
    CMessageDlg::EnableButtonSpeech(on);
    m_cancelButton.EnableSpeech(on);
}

CSpeakButton* CConfirmDlg::FocusedButton()
{
    // Cancel is tested first, then the base tests OK, so SpeakMessage names whichever of the two
    // has the focus.
    if (::GetFocus() == m_cancelButton.GetSafeHwnd()) return &m_cancelButton;
    return CMessageDlg::FocusedButton();
}

void CConfirmDlg::SpeakInformation(BOOL now)
{
    // Spoken once the box has settled: its showing and first focus come before.
    ::PostMessageA(GetSafeHwnd(), kSpeakMessage, now ? 1 : 0, 0);
}

LRESULT CConfirmDlg::OnSpeakMessage(WPARAM wParam, LPARAM)
{
    SpeakMessage(wParam != 0 ? TRUE : FALSE);
    return 0;
}

void CConfirmDlg::OnOK() { Finish(m_strOkSpeech, IDOK); }
void CConfirmDlg::OnCancel() { Finish(m_strCancelSpeech, IDCANCEL); }

// ---- CNoticeDlg ----

CNoticeDlg::CNoticeDlg(int mode, CWnd* parent) : CMessageDlg(IDD_END_CONFIRM, mode, parent) {}
CNoticeDlg::CNoticeDlg(UINT templateId, int mode, CWnd* parent) : CMessageDlg(templateId, mode, parent) {}

void CNoticeDlg::SetMessage(int speechId, int line1Id, int line2Id, int okId)
{
    LoadInto(speechId, m_strMessage);
    LoadInto(line1Id, m_strLine1);
    LoadInto(line2Id, m_strLine2);
    LoadInto(okId, m_strOkSpeech);
}

// Spoken within the call, unlike the question box, which posts a message to itself first.
void CNoticeDlg::SpeakInformation(BOOL now) { SpeakMessage(now); }

void CNoticeDlg::OnOK() { Finish(m_strOkSpeech, IDOK); }
// A notice has nothing to cancel: Escape acknowledges it.
void CNoticeDlg::OnCancel() { Finish(m_strOkSpeech, IDOK); }

// ---- CWriteResultDlg ----

CWriteResultDlg::CWriteResultDlg(int mode, CWnd* parent) : CNoticeDlg(IDD_END_CONFIRM_BOOK, mode, parent) {}

BOOL CWriteResultDlg::OnInitDialog()
{
    const BOOL result = CNoticeDlg::OnInitDialog();
    ::SetDlgItemTextA(GetSafeHwnd(), IDC_MESSAGE_LINE3, m_strLine3);
    return result;
}

// ---- CCheckDlg ----

CCheckDlg::CCheckDlg(int mode, CWnd* parent) : CConfirmDlg(IDD_TAPE_CHECK, mode, parent) {}

void CCheckDlg::SetSpokenMessage(const CString& text)
{
    CTextLimitBuffer limit;
    limit.SetLimit(kMessageLimit);
    const LPCSTR cut = limit.Truncate(static_cast<LPCSTR>(text));
    // A null from Truncate means the whole text is used. The cut text is taken over while the
    // local limit object still exists.
    m_strMessage = cut ? cut : static_cast<LPCSTR>(text);
}

BOOL CCheckDlg::OnInitDialog()
{
    const BOOL result = CConfirmDlg::OnInitDialog();
    ::SetDlgItemTextA(GetSafeHwnd(), IDC_MESSAGE_LINE3, m_strLine3);
    return result;
}
