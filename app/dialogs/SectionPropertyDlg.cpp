/*
 * Runs one load, edit, save cycle per section. Fill copies the view's current section into the
 * controls and keeps the same values in members as a baseline; Save compares the controls with
 * that baseline and writes only a difference. Step joins the two: it must save before it moves the
 * view's selection, and load after it, because Fill reads whichever row the view has selected by
 * then. The buttons, Alt with an arrow key and the browser keys all end in Step.
 */
#include "app/dialogs/SectionPropertyDlg.h"

#include "app/shellbase/DialogView.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Input.h"
#include "plugins/resources-en/KvrIds.h"

namespace {

// The browser commands of a keyboard's or mouse's back and forward keys.
constexpr UINT kAppCommandMessage = 0x0319;
constexpr int kBrowserBackward = 1;
constexpr int kBrowserForward = 2;

// The command is in the low 12 bits of the high word; the top four bits name the input device and
// are masked off. An lParam of 0x80010000 gives 0x8001, then 1, which is kBrowserBackward.
int AppCommandOf(LPARAM lParam) { return static_cast<int>((static_cast<DWORD>(lParam) >> 16) & 0x0FFF); }

/// The text with carriage returns and line feeds taken out.
CString WithoutLineBreaks(CString text)
{
    text.Replace("\r", "");
    text.Replace("\n", "");
    return text;
}

}  // namespace

BEGIN_MESSAGE_MAP(CSectionPropertyDlg, CSettingDlg)
    ON_WM_DESTROY()
    ON_BN_CLICKED(IDC_PREVIOUS_SECTION, OnPrev)
    ON_BN_CLICKED(IDC_NEXT_SECTION, OnNext)
    ON_BN_CLICKED(IDC_PLAY, OnPlay)
    ON_MESSAGE(CSectionPropertyDlg::kPlayState, OnPlayStateMessage)
    ON_MESSAGE(kAppCommandMessage, OnAppCommand)
END_MESSAGE_MAP()

CSectionPropertyDlg::CSectionPropertyDlg(CWnd* parent) : CSettingDlg(IDD_SECTION_PROPERTY, parent) {}

// The controls are attached and the relay is listening before Load runs, since Load enables
// buttons, fills the edits and can already start playback.
BOOL CSectionPropertyDlg::OnInitDialog()
{
    CSettingDlg::OnInitDialog();
    const auto text = [this](UINT id) {
        CString loaded;
        if (m_pGuidance) m_pGuidance->LoadString(id, loaded);
        return loaded;
    };
    TakeLists({{&m_level, IDC_SECTION_LEVEL, IDS_NAME_LEVEL}});
    if (m_level.GetSafeHwnd()) {
        m_level.ResetContent();
        // The entries go in by ascending level, so the selected index is the level minus one; Fill
        // and Save convert on that basis. All six are added even without guidance, as empty texts,
        // to keep the indexes right.
        for (int level = 1; level <= 6; ++level)
            m_level.AddString(m_pGuidance ? m_pGuidance->FormatString(IDS_LEVEL_ENTRY, level) : CString());
    }
    const struct {
        int id;
        CSpeakLimitEdit* edit;
        UINT label;
    } edits[] = {{IDC_SECTION_HEADING, &m_heading, IDS_NAME_HEADING},
                 {IDC_SECTION_COMMENT, &m_comment, IDS_NAME_PHRASE_COMMENT}};
    for (const auto& e : edits) {
        if (!SubclassDlgItem(e.id, e.edit)) continue;
        e.edit->SetLabel(text(e.label));
        e.edit->SetCharLimit(kTextLimit);
    }
    if (SubclassDlgItem(IDC_PREVIOUS_SECTION, &m_prev)) m_prev.SetSpeechText(text(IDS_NAME_PREVIOUS_SECTION));
    if (SubclassDlgItem(IDC_NEXT_SECTION, &m_next)) m_next.SetSpeechText(text(IDS_NAME_NEXT_SECTION));
    SubclassDlgItem(IDC_PLAY, &m_play);
    if (m_relay.Take()) m_relay.Listen(GetSafeHwnd(), kPlayState);
    // PLAY starts out in its ended state, as no play message has arrived yet.
    ShowPlayState(m_play, m_pGuidance, AS_MSG_END);
    Load();
    return TRUE;
}

void CSectionPropertyDlg::SpeakInformation(BOOL now)
{
    // Re-arming comes before the base call, because the base speaks the focused control and that
    // may be one of these edits.
    m_heading.ReArm();
    m_comment.ReArm();
    CSettingDlg::SpeakInformation(now);
}

void CSectionPropertyDlg::Load()
{
    // The focus is read before Fill, which may disable the very button that holds it.
    const HWND focus = ::GetFocus();
    Fill();
    // A button that was just disabled cannot keep the focus: PLAY takes it, or the level
    // when PLAY is off too.
    for (CSpeakButton* button : {&m_prev, &m_next, &m_play}) {
        // The null test matters: a button that was never attached has a null handle too and would
        // otherwise match a missing focus.
        if (!focus || focus != button->GetSafeHwnd() || button->IsWindowEnabled()) continue;
        if (m_play.GetSafeHwnd() && m_play.IsWindowEnabled())
            m_play.SetFocus();
        else if (m_level.GetSafeHwnd())
            m_level.SetFocus();
    }
}

// Without a view nothing changes. If the section can't be opened, the two step buttons already
// follow the new row, but the fields and the baseline still hold the section loaded before.
void CSectionPropertyDlg::Fill()
{
    IDialogView* view = kelm::shell::GetDialogView();
    if (!view) return;
    const int row = view->GetCurrentSectionRow();
    const int rows = view->GetSectionRowCount();
    m_prev.EnableWindow(row > 0);
    m_next.EnableWindow(row < rows - 2);

    IMDBOOK_SEC_INFO section;
    if (view->OpenSectionAt(row, &section) != 0) return;
    // The whole record is kept so that Save can change three fields and hand the rest back as it
    // was read.
    m_section = section;
    m_nSectionRow = row;
    m_nLevel = section.iLevel - 1;
    // The baseline is the decoded text, while m_section keeps the stored form. A stored "A &amp;
    // B" is shown and compared as "A & B".
    m_strHeading = UnescapeXml(section.strHeading);
    m_strComment = section.strSecond;
    m_heading.ReArm();
    m_comment.ReArm();
    if (m_level.GetSafeHwnd()) m_level.SetCurSel(m_nLevel);
    if (m_heading.GetSafeHwnd()) m_heading.SetWindowText(m_strHeading);
    if (m_comment.GetSafeHwnd()) m_comment.SetWindowText(m_strComment);

    // A section without a phrase to hear (an empty one, or a phrase without audio) leaves
    // nothing for PLAY or F5: the view would play whatever else it has selected.
    m_strPhrasePath.Empty();
    IMDBOOK_PHR_INFO phrase;
    // The checks run left to right, so the phrase's fields are looked at only once it has been
    // opened. It needs an ID of at least 1 and an audio name.
    const bool audio = view->OpenPhraseAt(0, &phrase) == 0 && phrase.iPhraseID >= 1 && !phrase.strAudioName.IsEmpty();
    if (!audio) {
        m_play.EnableWindow(FALSE);
        return;
    }
    m_play.EnableWindow(TRUE);
    m_firstPhrase = phrase;
    m_strPhrasePath = view->GetAudioFolder() + phrase.strAudioName;
    // This is the same request OnPlay makes, so a section with audio is heard as soon as it is
    // loaded.
    view->PostPlayControl(-1);
}

CSectionPropertyDlg::SaveResult CSectionPropertyDlg::Save()
{
    if (m_nSectionRow < 0) return SaveResult::Accepted;  // nothing was loaded to change
    // A control that was never attached answers with its baseline value, so it can't count as a
    // change.
    const int level = m_level.GetSafeHwnd() ? m_level.GetCurSel() : m_nLevel;
    const CString heading = WithoutLineBreaks(m_heading.GetSafeHwnd() ? m_heading.GetLimitedText() : m_strHeading);
    const CString comment = WithoutLineBreaks(m_comment.GetSafeHwnd() ? m_comment.GetLimitedText() : m_strComment);
    // The heading is compared as shown: a stored "&amp;" is the "&" on the screen.
    if (level == m_nLevel && heading == m_strHeading && comment == WithoutLineBreaks(m_strComment))
        return SaveResult::Accepted;
    IDialogView* view = kelm::shell::GetDialogView();
    if (!view) return SaveResult::Accepted;
    // The read-only check comes after the comparison, so leaving an unedited section of a
    // read-only book is accepted, not refused.
    if (view->CheckReadOnly() != 0) return SaveResult::Refused;
    // The typed heading: the book stores it escaped once.
    m_section.iLevel = level + 1;
    m_section.strHeading = heading;
    m_section.strSecond = comment;
    view->SetSectionInfo(&m_section);
    // The baseline moves to what was just written, so another Save without further typing writes
    // nothing.
    m_nLevel = level;
    m_strHeading = heading;
    m_strComment = comment;
    return SaveResult::Accepted;
}

void CSectionPropertyDlg::OnOK()
{
    SilenceControls();
    // The edit, if any, is applied already: the caller has nothing to take, so Cancel.
    if (Save() == SaveResult::Refused) {
        EndDialog(IDOK);
        return;
    }
    if (m_pGuidance) m_pGuidance->SpeakNowString(IDS_DONE);
    EndDialog(IDCANCEL);
}

void CSectionPropertyDlg::Step(int step)
{
    CSpeakButton& button = step < 0 ? m_prev : m_next;
    // The keys reach this point without going through the button, so its enabled state is tested
    // here; this is what stops a step past either end.
    if (!button.GetSafeHwnd() || !button.IsWindowEnabled()) return;
    if (m_pGuidance) m_pGuidance->SpeakNowString(step < 0 ? IDS_NAME_PREVIOUS_SECTION : IDS_NAME_NEXT_SECTION);
    Save();
    IDialogView* view = kelm::shell::GetDialogView();
    if (!view) return;
    view->MoveSectionSelection(step);
    Load();
    view->PostPlayControl(0);
    view->PostPlayControl(1);
}

void CSectionPropertyDlg::OnPrev() { Step(-1); }
void CSectionPropertyDlg::OnNext() { Step(+1); }

void CSectionPropertyDlg::OnPlay()
{
    if (!m_play.GetSafeHwnd() || !m_play.IsWindowEnabled()) return;
    if (IDialogView* view = kelm::shell::GetDialogView()) view->PostPlayControl(-1);
}

LRESULT CSectionPropertyDlg::OnPlayStateMessage(WPARAM kind, LPARAM)
{
    ShowPlayState(m_play, m_pGuidance, static_cast<int>(kind));
    return 0;
}

// Returns TRUE for the two browser commands even when Step had nothing to do, and FALSE for other
// commands, which PreTranslateMessage then passes on.
LRESULT CSectionPropertyDlg::OnAppCommand(WPARAM, LPARAM lParam)
{
    const int command = AppCommandOf(lParam);
    if (command == kBrowserBackward) Step(-1);
    if (command == kBrowserForward) Step(+1);
    return command == kBrowserBackward || command == kBrowserForward ? TRUE : FALSE;
}

BOOL CSectionPropertyDlg::PreTranslateMessage(MSG* message)
{
    // Alt with an arrow key arrives as a system key message. It is consumed even when the button
    // is disabled, so the focused control doesn't see it.
    if (message->message == WM_SYSKEYDOWN && (message->wParam == VK_LEFT || message->wParam == VK_RIGHT)) {
        Step(message->wParam == VK_LEFT ? -1 : +1);
        return TRUE;
    }
    if (message->message == WM_KEYDOWN && message->wParam == VK_F5) {
        OnPlay();
        return TRUE;
    }
    // A TRUE here ends the handling, so the message map doesn't step a second time for the same
    // message.
    if (message->message == kAppCommandMessage && OnAppCommand(message->wParam, message->lParam)) return TRUE;
    return CSettingDlg::PreTranslateMessage(message);
}

void CSectionPropertyDlg::OnDestroy()
{
    // The relay is given back while the window still exists, before the view is asked to stop.
    m_relay.GiveBack();
    if (IDialogView* view = kelm::shell::GetDialogView()) view->PostPlayControl(0);
}
