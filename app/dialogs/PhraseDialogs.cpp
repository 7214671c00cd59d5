/*
 * Lets the user pick how many phrases to replace while hearing them, and edit one phrase's page,
 * group, mark and comment. In the punch-in dialog, combo, button and keys all lead to PlayPhrase,
 * which asks the view for the phrase and hands its audio range to the player; play messages come
 * back to the window and update the button. The player's speed is changed on opening and put back
 * on destruction. The property dialog loads its members into controls and writes them back only
 * after OK has passed the change, page and read-only checks.
 */
#include "app/dialogs/PhraseDialogs.h"

#include <string_view>

#include "app/dialogs/MessageDialogs.h"
#include "app/shellbase/DialogView.h"
#include "app/shellbase/ShellAudio.h"
#include "platform/ui/ComboTrackbar.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Input.h"
#include "plugins/resources-en/KvrIds.h"

namespace {

/// The view's play control message.
constexpr UINT kViewPlayControl = WM_USER + 4103;

}  // namespace

// ---- CPunchInDlg ----

BEGIN_MESSAGE_MAP(CPunchInDlg, CSettingDlg)
    ON_WM_DESTROY()
    ON_CBN_SELCHANGE(IDC_PUNCH_IN_PHRASES, OnSelectionChange)
    ON_BN_CLICKED(IDC_PLAY, OnPlayButton)
    ON_CONTROL(BN_DOUBLECLICKED, IDC_PLAY, OnPlayAll)
    ON_MESSAGE(CPunchInDlg::kPlayState, OnPlayStateMessage)
END_MESSAGE_MAP()

CPunchInDlg::CPunchInDlg(CWnd* parent) : CSettingDlg(IDD_PUNCH_IN, parent) {}

BOOL CPunchInDlg::OnInitDialog()
{
    CSettingDlg::OnInitDialog();
    // The player can be null; the uses below test for it, and the dialog then still offers its
    // choices without sound.
    m_pPlayer = m_relay.Take();
    if (SubclassDlgItem(IDC_PUNCH_IN_PHRASES, &m_phrases)) {
        m_phrases.SetLabel(LoadText(IDS_NAME_PUNCH_IN_PHRASES));
        m_phrases.ResetContent();
        m_phrases.AddString(LoadText(IDS_NOTHING_2));
        // Entry 0 is "Nothing", so entry k stands for phrase first + k - 1: with first 5 and last
        // 8, entries 1 to 4 read 5, 6, 7, 8. An unset first number of 0 adds no phrase.
        for (int number = m_nFirstNumber; number >= 1 && number <= m_nLastNumber; ++number) {
            CString entry;
            entry.Format("%d", number);
            m_phrases.AddString(entry);
        }
        m_phrases.SetCurSel(0);
    }
    // A double click on PLAY plays the whole choice: the button must tell it.
    if (SubclassDlgItem(IDC_PLAY, &m_play)) m_play.ModifyStyle(0, BS_NOTIFY);
    if (m_pPlayer) {
        // The value returned for -1 is kept as the old speed, and OnDestroy sets it again. It has
        // to be read before the normal speed is set.
        m_nOldSpeed = m_pPlayer->SetPlaySpeed(-1, 0);
        m_pPlayer->SetPlaySpeed(kNormalSpeed, 0);
        m_relay.Listen(GetSafeHwnd(), kPlayState);
    }
    // The button starts in the same state as after a finished play.
    ShowPlayState(m_play, m_pGuidance, AS_MSG_END);
    return TRUE;
}

void CPunchInDlg::OnDestroy()
{
    m_relay.GiveBack();
    // A negative old speed means none was read, so there is nothing to restore.
    if (m_pPlayer && m_nOldSpeed >= 0) m_pPlayer->SetPlaySpeed(m_nOldSpeed, 0);
}

LRESULT CPunchInDlg::OnPlayStateMessage(WPARAM kind, LPARAM)
{
    ShowPlayState(m_play, m_pGuidance, static_cast<int>(kind));
    return 0;
}

int CPunchInDlg::Selection()
{
    const int selection = m_phrases.GetSafeHwnd() ? m_phrases.GetCurSel() : 0;
    // GetCurSel gives -1 when nothing is selected; that counts as entry 0, "Nothing".
    return selection > 0 ? selection : 0;
}

void CPunchInDlg::Stop()
{
    if (m_pPlayer && m_pPlayer->IsMidstPlay()) m_pPlayer->ClearAudio(0, 0);
}

bool CPunchInDlg::PlayPhrase(int k)
{
    IDialogView* view = kelm::shell::GetDialogView();
    IMDBOOK_PHR_INFO phrase;
    // The index passed is zero-based while both numbers are 1-based, hence the - 2: with first
    // number 5, k = 1 opens index 4, which is phrase 5.
    if (!view || !m_pPlayer || view->OpenPhraseAt(m_nFirstNumber + k - 2, &phrase) != 0) {
        if (m_pGuidance) m_pGuidance->SpeakNowString(IDS_NOTHING);
        return false;
    }
    const CString path = view->GetAudioFolder() + phrase.strAudioName;
    m_pPlayer->PlayAudioFile(path, phrase.dwStart, phrase.dwEnd, 0);
    return true;
}

void CPunchInDlg::Toggle()
{
    // "Nothing" also stops a running play before it is announced, so the button never leaves old
    // audio going under that choice.
    const int selection = Selection();
    if (selection == 0) {
        Stop();
        if (m_pGuidance) m_pGuidance->SpeakNowString(IDS_NOTHING);
    } else if (m_pPlayer && m_pPlayer->IsMidstPlay()) {
        m_pPlayer->ClearAudio(0, 0);
    } else {
        PlayPhrase(selection);
    }
}

void CPunchInDlg::OnSelectionChange()
{
    // A new choice is heard at once, cutting the one playing.
    if (m_pPlayer) m_pPlayer->ClearAudio(0, 0);
    m_nSelection = Selection();
    // Choosing "Nothing" only stops the sound; the saying of that name belongs to the play
    // commands.
    if (m_nSelection > 0) PlayPhrase(m_nSelection);
}

void CPunchInDlg::OnPlayButton()
{
    m_nSelection = Selection();
    Toggle();
}

void CPunchInDlg::OnPlayAll()
{
    // A double click arrives after its first click has already run OnPlayButton, so whatever that
    // started is cleared before the whole range is queued.
    Stop();
    m_nSelection = Selection();
    if (m_nSelection == 0) {
        if (m_pGuidance) m_pGuidance->SpeakNowString(IDS_NOTHING);
        return;
    }
    // The phrases are queued in order from the current one; the first that cannot be opened ends
    // the run, so "Nothing." is said once and not for each later phrase.
    for (int k = 1; k <= m_nSelection; ++k)
        if (!PlayPhrase(k)) break;
}

BOOL CPunchInDlg::PreTranslateMessage(MSG* message)
{
    // Keys are caught before the combo sees them, since letters would otherwise go to its own item
    // search. Without a subclassed combo they all go to the base.
    if (message->message == WM_KEYDOWN && m_phrases.GetSafeHwnd()) {
        const auto key = static_cast<UINT>(message->wParam);
        if (key == VK_F5) {
            if (::GetKeyState(VK_SHIFT) < 0)
                OnPlayAll();
            else
                OnPlayButton();
            return TRUE;
        }
        const int count = m_phrases.GetCount();
        const int current = m_phrases.GetCurSel();
        int target = -1;
        if (key == 'F') target = 0;
        if (key == 'G') target = current - 1;
        if (key == 'H') target = current + 1;
        if (key == 'J') target = count - 1;
        // A move past either end, or to the entry already chosen, is not taken: G on entry 0 gives
        // target -1 and the key goes on to the base.
        if ((key == 'F' || key == 'G' || key == 'H' || key == 'J') && target >= 0 && target < count &&
            target != current) {
            m_phrases.SetCurSel(target);
            m_phrases.AnnounceItemNow();
            // SetCurSel sends no CBN_SELCHANGE, so OnSelectionChange does not run; this call
            // records the new choice and acts on it.
            OnPlayButton();
            return TRUE;
        }
    }
    return CSettingDlg::PreTranslateMessage(message);
}

void CPunchInDlg::OnOK()
{
    // Read again from the combo, so the caller gets the entry shown at OK even if no change was
    // ever notified.
    m_nSelection = Selection();
    IDialogView* view = kelm::shell::GetDialogView();
    if (view) view->PostPlayControl(0);
    EndDone();
}

void CPunchInDlg::OnCancel()
{
    IDialogView* view = kelm::shell::GetDialogView();
    if (view) view->PostPlayControl(0);
    CSettingDlg::OnCancel();
}

// ---- CPhrasePropertyDlg ----

BEGIN_MESSAGE_MAP(CPhrasePropertyDlg, CSettingDlg)
    ON_CBN_SELCHANGE(IDC_PAGE_KIND, OnPageKindChange)
    ON_CONTROL(CBN_SETFOCUS, IDC_PAGE_KIND, OnPageKindChange)
END_MESSAGE_MAP()

CPhrasePropertyDlg::CPhrasePropertyDlg(CWnd* parent) : CSettingDlg(IDD_PHRASE_PROPERTY, parent) {}

// The fill pattern has bit 31 set too, so it must be ruled out before the bit is tested. For
// example 0x80000005 gives 1, and 5 gives 0.
int CPhrasePropertyDlg::MarkIndexOf(DWORD word) { return word != kMarkNeverSet && (word & 0x80000000u) ? 1 : 0; }

DWORD CPhrasePropertyDlg::MarkWordOf(DWORD word, int index)
{
    // The side and time bits below stay for the view to speak; a word never written has
    // none to keep.
    if (word == kMarkNeverSet) return index == 1 ? 0x80000000u : word;
    // Only bit 31 changes: 0x80000005 with index 0 becomes 5, and 5 with index 1 becomes
    // 0x80000005.
    return index == 1 ? (word | 0x80000000u) : (word & ~0x80000000u);
}

// Turns a typed page into its number by trimming spaces at both ends and adding up the digits.
// Blank text gives 0 and anything else that is not a page number gives -1, so " 12 " is 12 while
// "1 2", "0" and "a" are -1.
int CPhrasePropertyDlg::PageNumberOf(const CString& text)
{
    std::string_view digits(static_cast<LPCSTR>(text));
    while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
    while (!digits.empty() && digits.back() == ' ') digits.remove_suffix(1);
    if (digits.empty()) return 0;
    // Seven digits are past the limit whatever they are, so the sum never overflows.
    if (digits.size() > 7) return -1;
    int value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= kMaxPageNumber ? value : -1;
}

void CPhrasePropertyDlg::ShowPageRefusal(CWnd* parent)
{
    CNoticeDlg notice(CMessageDlg::kModeError, parent);
    // The three -1 ids leave message and lines alone, as they are filled from a fixed text below;
    // only the OK speech is loaded.
    notice.SetMessage(-1, -1, -1, IDS_CHECK);
    notice.m_strMessage = kSelectAnotherNumber;
    notice.m_strLine1 = kSelectAnotherNumber;
    notice.DoModal();
}

BOOL CPhrasePropertyDlg::OnInitDialog()
{
    CSettingDlg::OnInitDialog();
    m_nMark = MarkIndexOf(m_dwMark);
    // Decoded before it is shown, so OnOK compares the edit's text with the same form and an
    // untouched page does not count as changed.
    m_strPage = UnescapeXml(m_strPage);
    const struct {
        int id;
        CWnd* control;
        UINT label;
    } controls[] = {{IDC_PAGE_KIND, &m_pageKind, IDS_NAME_PAGE_KIND},
                    {IDC_PAGE_TEXT, &m_page, IDS_NAME_PAGE_NUMBER},
                    {IDC_PHRASE_GROUP, &m_group, IDS_NAME_PHRASE_GROUP},
                    {IDC_PHRASE_MARK, &m_mark, IDS_MARK_2},
                    {IDC_PHRASE_COMMENT, &m_comment, IDS_NAME_PHRASE_COMMENT}};
    for (const auto& c : controls) {
        // A control missing from the template is skipped and keeps a null handle; the later handle
        // tests then fall back to the member's value.
        if (!SubclassDlgItem(c.id, c.control)) continue;
        const CString label = LoadText(c.label);
        if (auto* combo = dynamic_cast<CSpeakCombo*>(c.control)) combo->SetLabel(label);
        if (auto* edit = dynamic_cast<CSpeakEdit*>(c.control)) edit->SetLabel(label);
    }
    if (m_pageKind.GetSafeHwnd()) m_pageKind.SetCurSel(m_nPageKind);
    if (m_group.GetSafeHwnd()) {
        m_group.SetCurSel(m_nGroup);
        m_group.EnableWindow(m_bGroupEnabled);
    }
    if (m_mark.GetSafeHwnd()) m_mark.SetCurSel(m_nMark);
    if (m_page.GetSafeHwnd()) {
        m_page.SetCharLimit(kPageLimit);
        m_page.SetWindowText(m_strPage);
    }
    if (m_comment.GetSafeHwnd()) {
        m_comment.SetCharLimit(kCommentLimit);
        m_comment.SetWindowText(m_strComment);
    }
    // Setting the combo's selection from code sends no notification, so the page edit's enabled
    // state is worked out here once.
    OnPageKindChange();
    return TRUE;
}

void CPhrasePropertyDlg::OnPageKindChange()
{
    if (!m_page.GetSafeHwnd()) return;
    // Without a selection the kind is -1 and the edit stays enabled; only "No Page" and "Auto
    // Page" need no text.
    const int kind = m_pageKind.GetSafeHwnd() ? m_pageKind.GetCurSel() : -1;
    m_page.EnableWindow(kind == kNoPage || kind == kAutoPage ? FALSE : TRUE);
}

void CPhrasePropertyDlg::OnOK()
{
    // Line breaks are taken out of the old comment before the comparison and do not count as part
    // of it.
    CString comment = m_strComment;
    comment.Replace("\r", "");
    comment.Replace("\n", "");
    const int kind = m_pageKind.GetSafeHwnd() ? m_pageKind.GetCurSel() : m_nPageKind;
    const int group = m_group.GetSafeHwnd() ? m_group.GetCurSel() : m_nGroup;
    const int mark = m_mark.GetSafeHwnd() ? m_mark.GetCurSel() : m_nMark;
    // OK may come with the focus still inside a limit edit, which has not cut its text yet.
    const CString page = m_page.GetSafeHwnd() ? m_page.GetLimitedText() : m_strPage;
    const CString newComment = m_comment.GetSafeHwnd() ? m_comment.GetLimitedText() : comment;
    const bool changed =
        kind != m_nPageKind || group != m_nGroup || mark != m_nMark || page != m_strPage || newComment != comment;
    if (!changed) {
        // An unchanged phrase closes as a cancel, so the caller has nothing to write. The controls
        // are silenced first to keep the closing focus move quiet.
        SilenceControls();
        EndDialog(IDCANCEL);
        return;
    }
    // A page that is no number is refused before the book is asked about: the user fixes
    // it first, and hears no "Done" for a change that was not taken.
    if (kind == kManualPage && !IsPageNumber(page)) {
        ShowPageRefusal(this);
        if (m_page.GetSafeHwnd()) {
            // The whole text is selected so that the next typing replaces the refused page; the
            // dialog stays open and no member has been changed.
            m_page.SetSel(0, -1);
            m_page.SetFocus();
        }
        return;
    }
    IDialogView* view = kelm::shell::GetDialogView();
    if (view && view->CheckReadOnly() != 0) {
        SilenceControls();
        EndDialog(IDCANCEL);
        return;
    }
    // Choices reach the members only after the checks above; a refusal or a read-only book leaves
    // them as they were when the dialog opened.
    m_nPageKind = kind;
    m_nGroup = group;
    m_dwMark = MarkWordOf(m_dwMark, mark);
    m_nMark = mark;
    m_strPage = page;
    m_strComment = newComment;
    EndDone();
}
