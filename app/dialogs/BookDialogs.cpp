/*
 * Fills, speaks and closes the book dialogs on a shared base. Each OnInitDialog runs the base's
 * first, then takes over the template's controls and gives them labels and contents; each OnOK
 * stores its result in members before EndDone closes the dialog. The book information travels
 * further: SetBookInfo loads members from a record, OnInitDialog shows them, OnOK reads the
 * controls back and GetBookInfo writes them to a record. The code here tests m_pGuidance before
 * using it, so the dialogs also run without a voice.
 */
#include "app/dialogs/BookDialogs.h"

#include "app/shellbase/DialogView.h"
#include "app/shellbase/RecFormat.h"
#include "app/speakui/CBrowseForFolder.h"
#include "app/speakui/SpeechText.h"
#include "platform/CodePage.h"
#include "platform/Locale.h"
#include "platform/ui/ComboTrackbar.h"
#include "platform/ui/Dialog.h"
#include "plugins/resources-en/KvrIds.h"

// ---- CSettingDlg ----

CSettingDlg::CSettingDlg(UINT templateId, CWnd* parent) : CStandInDialog(templateId, parent) { m_bOwnLabels = true; }

BOOL CSettingDlg::OnInitDialog()
{
    CStandInDialog::OnInitDialog();
    // The plug-in says the title of each of its templates under the template's id.
    char title[256] = {};
    // A template named by number carries that number in the name pointer itself, so the pointer is
    // read as a value and not followed.
    const auto templateId = static_cast<UINT>(reinterpret_cast<uintptr_t>(m_lpszTemplateName));
    if (m_pGuidance) m_pGuidance->LoadString(templateId, title, static_cast<int>(sizeof title));
    m_strSpeakTitle = title;
    return TRUE;
}

void CSettingDlg::SpeakInformation(BOOL now)
{
    // The controls stay silent until the first focus has been given: the title comes first,
    // then the focused control once.
    if (PostponeFirstSaying()) return;
    if (!m_pGuidance || !GetSafeHwnd()) return;
    // The first call that gets this far uses up the greeting, even an empty one, so a dialog must
    // set m_strGreeting before then.
    if (!m_bGreeted && !m_strGreeting.IsEmpty()) m_pGuidance->SpeakQueued(m_strGreeting);
    m_bGreeted = true;
    if (!m_strSpeakTitle.IsEmpty()) m_pGuidance->SpeakQueued(m_strSpeakTitle);
    // Speech comes on after the title is queued and before the focused control is announced, which
    // keeps the title ahead of the control.
    GiveControlsSpeech();
    AnnounceFocusedControl();
}

CString CSettingDlg::LoadText(UINT id) const
{
    CString text;
    if (m_pGuidance) m_pGuidance->LoadString(id, text);
    return text;
}

void CSettingDlg::SetButtonCaption(CSpeakButton& button, UINT id)
{
    if (!button.GetSafeHwnd()) return;
    const CString text = LoadText(id);
    // The shown and the spoken caption are set together so that they cannot differ.
    button.SetWindowText(text);
    button.SetSpeechText(text);
}

void CSettingDlg::SilenceControls()
{
    for (HWND child = ::GetWindow(GetSafeHwnd(), GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        // The permanent map knows only controls attached to a C++ object. For the others it gives
        // null, every cast below then fails, and the control is passed over.
        CWnd* control = CWnd::FromHandlePermanent(child);
        if (auto* button = dynamic_cast<CSpeakButton*>(control))
            button->EnableSpeech(FALSE);
        else if (auto* combo = dynamic_cast<CSpeakCombo*>(control))
            combo->EnableSpeech(FALSE);
        else if (auto* edit = dynamic_cast<CSpeakEdit*>(control))
            edit->EnableSpeech(FALSE, FALSE);
    }
}

void CSettingDlg::TakeLists(std::initializer_list<SpokenList> lists)
{
    for (const SpokenList& taken : lists) {
        // Without its control a list gets no window, which is why later code tests GetSafeHwnd
        // before using one.
        if (!SubclassDlgItem(taken.controlId, taken.list)) continue;
        CString label;
        if (m_pGuidance) m_pGuidance->LoadString(taken.labelId, label);
        taken.list->SetLabel(label);
    }
}

void CSettingDlg::AskForChoice(CSpeakCombo& list)
{
    if (!list.GetSafeHwnd()) return;
    // SetFocus delivers its messages before it returns, so speech has to be off only around this
    // one call.
    list.EnableSpeech(FALSE);
    list.SetFocus();
    list.EnableSpeech(TRUE);
    if (m_pGuidance) m_pGuidance->SpeakQueued(list.GetLabel());
}

void CSettingDlg::BrowseIntoEdit(CSpeakEdit& folder, UINT titleId)
{
    CString start;
    if (folder.GetSafeHwnd()) folder.GetWindowText(start);
    CSpeakBrowseForFolder browser(this, LoadText(titleId), BIF_RETURNONLYFSDIRS);
    browser.SetInitialFolder(start);
    if (!browser.Browse()) return;  // cancelled: the edit keeps its text
    // The earlier test only skipped reading the start folder. Here an edit without a window ends
    // the method, and the chosen folder is dropped.
    if (!folder.GetSafeHwnd()) return;
    folder.SetWindowText(browser.GetFolderPath());
    CWnd* ok = GetDlgItem(IDOK);
    if (ok) ok->SetFocus();
    // What the focus move said is cut: the new folder and the button follow.
    if (m_pGuidance) {
        m_pGuidance->Stop();
        m_pGuidance->Wait();
    }
    folder.Announce(TRUE, TRUE);
    // The cast succeeds only for an OK button that a CSpeakButton has taken over; with a plain or
    // missing button just the folder is said.
    if (auto* button = ok ? dynamic_cast<CSpeakButton*>(CWnd::FromHandlePermanent(ok->GetSafeHwnd())) : nullptr)
        button->SpeakButtonQueued();
}

bool CSettingDlg::IsAltF(const MSG* message) noexcept
{
    // wParam is a virtual key code, so 'F' matches with or without Shift. Bit 29 is set while Alt
    // is down; it is tested because WM_SYSKEYDOWN also arrives without Alt when no window has the
    // keyboard focus.
    return message->message == WM_SYSKEYDOWN && message->wParam == 'F' && (message->lParam & (1 << 29));
}

void CSettingDlg::EndDone()
{
    SilenceControls();
    if (m_pGuidance) m_pGuidance->SpeakNowString(IDS_DONE);
    EndDialog(IDOK);
}

void CSettingDlg::OnCancel()
{
    // A template without a Cancel button counts as one that may be left.
    CWnd* cancel = GetDlgItem(IDCANCEL);
    // A dialog whose caller must have an answer cannot be left by Escape either.
    if (cancel && !cancel->IsWindowEnabled()) return;
    SilenceControls();
    SpeakCaptionNow(IDCANCEL);
    EndDialog(IDCANCEL);
}

// ---- COperationSelectDlg ----

COperationSelectDlg::COperationSelectDlg(CWnd* parent) : CSettingDlg(IDD_OPERATION_SELECTION, parent) {}

BOOL COperationSelectDlg::OnInitDialog()
{
    CSettingDlg::OnInitDialog();
    // Set after the base's initialisation but before anything is spoken, as SpeakInformation
    // greets once only.
    m_strGreeting = kGreeting;
    if (SubclassDlgItem(IDC_OPERATION, &m_list)) {
        CString label;
        if (m_pGuidance) m_pGuidance->LoadString(IDS_NAME_OPERATION, label);
        m_list.SetLabel(label);
        // The rows are not filled here but come with the template, and their order must match
        // Choice because OnOK stores the bare row index.
        m_list.SetCurSel(kOpen);
    }
    return TRUE;
}

void COperationSelectDlg::OnOK()
{
    // GetCurSel answers -1 when no row is selected, the same value as for a missing list.
    m_nChoice = m_list.GetSafeHwnd() ? m_list.GetCurSel() : -1;
    EndDone();
}

// ---- CRecFormatDlg ----

CRecFormatDlg::CRecFormatDlg(CWnd* parent) : CSettingDlg(IDD_RECORDING_FORMAT, parent) {}

BOOL CRecFormatDlg::OnInitDialog()
{
    CSettingDlg::OnInitDialog();
    if (SubclassDlgItem(IDC_RECORDING_FORMAT, &m_list)) {
        CString label;
        if (m_pGuidance) m_pGuidance->LoadString(IDS_SELECT_THE_RECORDING_FORMAT, label);
        m_list.SetLabel(label);
        // Rows already in the list are removed first, so that the index OnOK stores counts only
        // the rows of the format table.
        m_list.ResetContent();
        // Always the default row, whatever format the book had.
        m_list.SetCurSel(FillRecFormatCombo(&m_list));
    }
    // OnCancel looks at this button's state, so disabling it also blocks Escape.
    if (CWnd* cancel = GetDlgItem(IDCANCEL)) cancel->EnableWindow(m_bCancelEnabled);
    return TRUE;
}

void CRecFormatDlg::OnOK()
{
    m_nFormat = m_list.GetSafeHwnd() ? m_list.GetCurSel() : -1;
    EndDone();
}

// ---- CBookInfoDlg ----

// ISO 639 codes in the order of the language names' strings.
const std::array<BookLanguage, kBookLanguageCount> g_bookLanguages = [] {
    static constexpr const char* kCodes[kBookLanguageCount] = {
        "aa", "ab", "af", "am", "ar", "as", "ay", "az", "ba", "be", "bg", "bh", "bi", "bn", "bo", "br", "ca", "co",
        "cs", "cy", "da", "de", "dz", "el", "en", "eo", "es", "et", "eu", "fa", "fi", "fj", "fo", "fr", "fy", "ga",
        "gd", "gl", "gn", "gu", "ha", "he", "hi", "hr", "hu", "hy", "ia", "id", "ie", "ik", "is", "it", "iu", "ja",
        "jv", "ka", "kk", "kl", "km", "kn", "ko", "ks", "ku", "ky", "la", "ln", "lo", "lt", "lv", "mg", "mi", "mk",
        "ml", "mn", "mo", "mr", "ms", "mt", "my", "na", "ne", "nl", "no", "oc", "om", "or", "pa", "pl", "ps", "pt",
        "qu", "rm", "rn", "ro", "ru", "rw", "sa", "sd", "sg", "sh", "si", "sk", "sl", "sm", "sn", "so", "sq", "sr",
        "ss", "st", "su", "sv", "sw", "ta", "te", "tg", "th", "ti", "tk", "tl", "tn", "to", "tr", "ts", "tt", "tw",
        "ug", "uk", "ur", "uz", "vi", "vo", "wo", "xh", "yi", "yo", "za", "zh", "zu"};
    std::array<BookLanguage, kBookLanguageCount> rows{};
    // The name strings must be numbered without gaps in the order of the codes: "aa" is row 0 and
    // IDS_LANGUAGE_AA, "de" is row 21 and IDS_LANGUAGE_AA + 21. A code put in the middle shifts
    // the name of every later row.
    for (int row = 0; row < kBookLanguageCount; ++row) rows[row] = {kCodes[row], IDS_LANGUAGE_AA + static_cast<UINT>(row)};
    return rows;
}();

// Loading, showing, reading back and comparing all walk this table, so a text added here takes
// part in each of them. Every row except the character set uses up one element of m_edits, which
// must grow with it.
const CBookInfoDlg::Field CBookInfoDlg::kFields[10] = {
    {IDC_BOOK_TITLE, &CBookInfoDlg::m_strTitle, &IMDBOOK_PRJ_INFO::strTitle, IDS_TITLE_2},
    {IDC_BOOK_AUTHOR, &CBookInfoDlg::m_strAuthor, &IMDBOOK_PRJ_INFO::strAuthor, IDS_AUTHOR},
    {IDC_BOOK_SOURCE, &CBookInfoDlg::m_strSource, &IMDBOOK_PRJ_INFO::strSource, IDS_ISBN},
    {IDC_BOOK_IDENTIFIER, &CBookInfoDlg::m_strIdentifier, &IMDBOOK_PRJ_INFO::strIdentifier, IDS_IDENTIFIER},
    {IDC_BOOK_PUBLISHER, &CBookInfoDlg::m_strPublisher, &IMDBOOK_PRJ_INFO::strPublisher, IDS_PUBLISHER},
    {IDC_BOOK_NARRATOR, &CBookInfoDlg::m_strNarrator, &IMDBOOK_PRJ_INFO::strNarrator, IDS_NARRATOR},
    {IDC_BOOK_CHARSET, &CBookInfoDlg::m_strCharset, &IMDBOOK_PRJ_INFO::strCharset, IDS_CHARACTER_SET},
    {IDC_BOOK_SUBJECT, &CBookInfoDlg::m_strGenre, &IMDBOOK_PRJ_INFO::strGenre, IDS_SUBJECT},
    {IDC_BOOK_SUBJECT_SCHEME, &CBookInfoDlg::m_strGenreScheme, &IMDBOOK_PRJ_INFO::strGenreScheme, IDS_SCHEME_OF_SUBJECT},
    {IDC_BOOK_PRODUCER, &CBookInfoDlg::m_strProducer, &IMDBOOK_PRJ_INFO::strProducer, IDS_D_T_B_PRODUCER},
};

CBookInfoDlg::CBookInfoDlg(CWnd* parent) : CSettingDlg(IDD_BOOK_INFORMATION, parent) {}

WORD CBookInfoDlg::PrimaryLanguageOf(int row)
{
    if (row < 0 || row >= kBookLanguageCount) return 0;
    // The low 10 bits drop the country: German as 0x0407 and as 0x0807 both give 7.
    return static_cast<WORD>(kelm::platform::LangIdFromTag(g_bookLanguages[row].code) & 0x3FF);
}

int CBookInfoDlg::FindLanguage(WORD primary)
{
    // Rows without a Windows language number also answer 0, so a search for 0 would find the first
    // of those.
    if (primary == 0) return -1;
    for (int row = 0; row < kBookLanguageCount; ++row)
        if (PrimaryLanguageOf(row) == primary) return row;
    return -1;
}

int CBookInfoDlg::FindLanguageCode(LPCSTR code)
{
    // An empty code means that the record names no language; the -1 sends SetBookInfo on to its
    // other sources.
    if (!code || !*code) return -1;
    for (int row = 0; row < kBookLanguageCount; ++row)
        if (kelm::platform::EqualsNoCase(code, g_bookLanguages[row].code)) return row;
    return -1;
}

void CBookInfoDlg::SetBookInfo(IMDBOOK_PRJ_INFO* info, BOOL newBook)
{
    if (!info) return;
    if (newBook) {
        // The character set is replaced even if the record had one, while a title already there is
        // kept.
        info->strCharset = CResourcePlugin::LoadString(m_pGuidance ? m_pGuidance->GetResourcePlugin() : nullptr,
                                                       IDS_ISO_8859_1);
        if (info->strTitle.IsEmpty())
            info->strTitle = CResourcePlugin::LoadString(m_pGuidance ? m_pGuidance->GetResourcePlugin() : nullptr,
                                                         IDS_TITLE);
    }
    for (const Field& field : kFields) this->*field.text = UnescapeXml(info->*field.record);
    // The whole code must match, so "de-AT" finds no row. The voice's 0xFFFF is ruled out before
    // masking, as it would otherwise become the primary id 0x3FF.
    m_nLanguage = FindLanguageCode(info->strLanguage);
    // Else the language of the guidance voice, else the user's (the primary id is a
    // language id's low 10 bits; a voice without one answers 0xFFFF).
    if (m_nLanguage < 0 && m_pGuidance && m_pGuidance->GetLangID() != 0xFFFF)
        m_nLanguage = FindLanguage(static_cast<WORD>(m_pGuidance->GetLangID() & 0x3FF));
    // This too can leave -1, when the table lacks the user's language; the list then opens without
    // a selection.
    if (m_nLanguage < 0) m_nLanguage = FindLanguage(static_cast<WORD>(GetUserDefaultLangID() & 0x3FF));
}

void CBookInfoDlg::GetBookInfo(IMDBOOK_PRJ_INFO* info) const
{
    if (!info) return;
    for (const Field& field : kFields) info->*field.record = this->*field.text;
    if (m_nLanguage >= 0 && m_nLanguage < kBookLanguageCount) info->strLanguage = g_bookLanguages[m_nLanguage].code;
}

BOOL CBookInfoDlg::OnInitDialog()
{
    CSettingDlg::OnInitDialog();
    const auto label = [this](UINT id) {
        CString text;
        if (m_pGuidance) m_pGuidance->LoadString(id, text);
        return text;
    };
    size_t edit = 0;
    for (const Field& field : kFields) {
        ::SetDlgItemTextA(GetSafeHwnd(), field.controlId, this->*field.text);
        if (field.controlId == IDC_BOOK_CHARSET) {
            // The combo first: its edit is taken with it.
            if (!SubclassDlgItem(field.controlId, &m_charset)) continue;
            m_charset.SetLabel(label(field.labelId));
            m_charset.LimitText(kTextLimit);
            // A start of -1 takes the selection off, so the first key typed does not replace the
            // whole text.
            m_charset.GetEdit().SetSel(-1, 0);
            continue;
        }
        // The index advances even if the control is missing, so each text keeps its own box. at()
        // throws if the table has more plain boxes than the array.
        CSpeakEdit& box = m_edits.at(edit++);
        if (!SubclassDlgItem(field.controlId, &box)) continue;
        box.SetLabel(label(field.labelId));
        box.LimitText(kTextLimit);
    }
    if (SubclassDlgItem(IDC_BOOK_LANGUAGE, &m_language)) {
        m_language.SetLabel(label(IDS_LANGUAGE));
        m_language.ResetContent();
        const CResourcePlugin* plugin = m_pGuidance ? m_pGuidance->GetResourcePlugin() : nullptr;
        int selected = -1;
        for (int row = 0; row < kBookLanguageCount; ++row) {
            const int item = m_language.AddString(CResourcePlugin::LoadString(plugin, g_bookLanguages[row].nameId));
            // The table row is kept with the item, so OnOK does not depend on the item's position
            // in the list.
            m_language.SetItemData(item, static_cast<DWORD_PTR>(row));
            if (row == m_nLanguage) selected = item;
        }
        // No row: no selection, and the record's language stays as it was.
        m_language.SetCurSel(selected);
    }
    return TRUE;
}

void CBookInfoDlg::OnOK()
{
    IMDBOOK_PRJ_INFO before;
    // Taken before the loop below overwrites the members; it serves both the comparison and the
    // way back.
    GetBookInfo(&before);
    const int rowBefore = m_nLanguage;
    for (const Field& field : kFields) {
        CWnd* control = GetDlgItem(field.controlId);
        if (control) control->GetWindowText(this->*field.text);
    }
    // With nothing selected m_nLanguage stays as it was, and so does the language in the
    // comparison.
    if (m_language.GetSafeHwnd() && m_language.GetCurSel() >= 0)
        m_nLanguage = static_cast<int>(m_language.GetItemData(m_language.GetCurSel()));
    IMDBOOK_PRJ_INFO after;
    GetBookInfo(&after);
    bool changed = before.strLanguage != after.strLanguage;
    for (const Field& field : kFields) changed = changed || before.*field.record != after.*field.record;
    IDialogView* view = kelm::shell::GetDialogView();
    // The guard is asked only about a real change, so OK on untouched texts closes normally even
    // for a read-only book. Without a view the change is accepted.
    if (changed && view && view->CheckReadOnly() != 0) {
        // The book may not be changed (the guard told the user why): nothing is taken.
        for (const Field& field : kFields) this->*field.text = before.*field.record;
        // The members go back too, so that GetBookInfo after a refusal gives the old values.
        m_nLanguage = rowBefore;
        SilenceControls();
        // Ended directly, since EndDone would say "Done" and OnCancel the Cancel caption after the
        // guard's message.
        EndDialog(IDCANCEL);
        return;
    }
    EndDone();
}
