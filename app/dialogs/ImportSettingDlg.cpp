/*
 * Lets the user name the files to import: a base dialog handles the window, the speech and the
 * path checks, while the variants supply their texts, file filter and test of one path. A path is
 * typed or comes from OnFileSelect, which writes it into the edit; OnOK then splits the edit's
 * text at blanks and tests the pieces again before it stores the text in m_strPathName. Alt+F is
 * caught by a message hook that posts a message, so the file dialog opens from the dialog's own
 * handler and not inside the hook. The hook finds its dialog through g_hookTarget, which
 * OnInitDialog sets and OnDestroy or the destructor clears.
 */
#include "app/dialogs/ImportSettingDlg.h"

#include <array>
#include <string_view>
#include <tuple>
#include <utility>

#include "app/shellbase/ShellUtil.h"
#include "app/speakui/SpeechText.h"
#include "platform/CodePage.h"
#include "platform/WinFile.h"
#include "platform/ui/CommDlg.h"
#include "platform/ui/Hooks.h"
#include "plugins/resources-en/KvrIds.h"

namespace {

/// The dialog Alt+F is for (one runs at a time).
CImportSettingDlg* g_hookTarget = nullptr;

// The set has no OFN_FILEMUSTEXIST: whether a chosen name exists is decided by AllValid in
// OnFileSelect, so that the variant's own notice is shown.
constexpr DWORD kOpenFlags = OFN_HIDEREADONLY | OFN_EXPLORER | OFN_ENABLESIZING;

// Gives an empty string for a control that has no window.
std::string WindowText(const CWnd& window)
{
    CString text;
    if (window.GetSafeHwnd()) window.GetWindowText(text);
    return std::string(static_cast<LPCSTR>(text));
}

// Without a dialog speaker the result is empty, so a caption or label goes blank and nothing
// fails.
CString StringOf(UINT id)
{
    CString text;
    if (CVoiceGuidance* speaker = kelm::speakui::GetDialogSpeaker()) speaker->LoadString(id, text);
    return text;
}

}  // namespace

// ---- CImportSettingDlg ----

BEGIN_MESSAGE_MAP(CImportSettingDlg, CStandInDialog)
    ON_WM_DESTROY()
    ON_CONTROL(EN_CHANGE, IDC_IMPORT_PATH, OnPathChange)
    ON_BN_CLICKED(IDC_SELECT_FILE, OnFileSelect)
    ON_MESSAGE(CImportSettingDlg::kFileSelectMessage, OnFileSelectMessage)
END_MESSAGE_MAP()

CImportSettingDlg::CImportSettingDlg(CWnd* parent) : CImportSettingDlg(IDD_IMPORT_SETTING, parent) {}

CImportSettingDlg::CImportSettingDlg(UINT templateId, CWnd* parent) : CStandInDialog(templateId, parent)
{
    m_bOwnLabels = true;
}

// Does the work of OnDestroy for a dialog whose window did not get that far; OnDestroy nulls
// m_hHook, so the hook is not removed twice.
CImportSettingDlg::~CImportSettingDlg()
{
    if (m_hHook) UnhookWindowsHookEx(m_hHook);
    if (g_hookTarget == this) g_hookTarget = nullptr;
}

BOOL CImportSettingDlg::OnInitDialog()
{
    CStandInDialog::OnInitDialog();
    // The hook covers this thread alone and sees a message before it is dispatched, so Alt+F works
    // whichever control has the focus. A failed call leaves m_hHook null, which both places that
    // remove it test for.
    m_hHook = SetWindowsHookExA(WH_GETMESSAGE, &MessageHook, nullptr, GetCurrentThreadId());
    g_hookTarget = this;

    UINT captionId = 0;
    UINT topTextId = 0;
    UINT labelId = 0;
    GetTextIds(captionId, topTextId, labelId);
    SetWindowText(StringOf(captionId));
    ::SetDlgItemTextA(GetSafeHwnd(), IDC_PROGRESS_TITLE, StringOf(topTextId));
    // Kept in a member because SpeakInformation says it again on request.
    m_strPathLabel = StringOf(labelId);

    SubclassDlgItem(IDC_IMPORT_PATH, &m_path);
    SubclassDlgItem(IDC_SELECT_FILE, &m_select);
    SubclassDlgItem(IDOK, &m_ok);
    SubclassDlgItem(IDCANCEL, &m_cancel);
    m_path.SetLabel(m_strPathLabel);
    m_select.SetSpeechText(StringOf(IDS_SELECT_FILE));
    // OK opens disabled because no path has been entered yet; OnPathChange enables it with the
    // first character.
    if (m_ok.GetSafeHwnd()) m_ok.EnableWindow(FALSE);
    return TRUE;
}

void CImportSettingDlg::EnableControlSpeech(BOOL on)
{
    if (m_path.GetSafeHwnd()) m_path.EnableSpeech(on, on);
    for (CSpeakButton* button : {&m_select, &m_ok, &m_cancel})
        if (button->GetSafeHwnd()) button->EnableSpeech(on);
}

void CImportSettingDlg::SpeakInformation(BOOL)
{
    if (PostponeFirstSaying()) return;
    if (!m_pGuidance || !GetSafeHwnd()) return;
    EnableControlSpeech(TRUE);
    if (!m_strPathLabel.IsEmpty()) m_pGuidance->SpeakQueued(m_strPathLabel);
    const std::string path = WindowText(m_path);
    if (!path.empty()) m_pGuidance->SpeakQueued(path.c_str());
    const HWND focus = ::GetFocus();
    // With the focus in the path edit nothing is added here, since its label and text have just
    // been queued.
    for (CSpeakButton* button : {&m_select, &m_ok, &m_cancel})
        if (focus && focus == button->GetSafeHwnd()) button->SpeakButtonQueued();
}

DWORD CImportSettingDlg::GetFileDialogFlags() const { return kOpenFlags; }

// A null or empty path fails, and so does a relative one: "book/a.wav" does not begin with a
// separator. A folder fails at the last step, as its kind is not File.
bool CImportSettingDlg::NamesRegularFile(LPCSTR path)
{
    const std::string_view text(path ? path : "");
    if (text.empty() || !kelm::platform::IsPathSeparator(text.front())) return false;
    // "*" and "?" are below every trail byte: a byte search finds only the characters.
    if (text.find_first_of("*?") != std::string_view::npos) return false;
    return kelm::platform::GetPathFacts(path).kind == kelm::platform::PathKind::File;
}

// With several set, /a/x.wav and /a/my y.wav become /a/x.wav "/a/my y.wav" and a closing blank.
// OnOK splits this text at blanks again, so without the quotes the second path would fall into two
// pieces.
CString CImportSettingDlg::MakePathText(const std::vector<CString>& paths, bool several)
{
    std::string text;
    for (const CString& path : paths) {
        const std::string_view one(static_cast<LPCSTR>(path));
        if (one.find(' ') != std::string_view::npos)
            text.append("\"").append(one).append("\"");
        else
            text.append(one);
        if (several) text += ' ';
    }
    return CString(text);
}

// An empty list fails, which is how text made of blanks is refused; the first path that fails ends
// the check.
bool CImportSettingDlg::AllValid(const std::vector<CString>& paths) const
{
    if (paths.empty()) return false;
    for (const CString& path : paths) {
        // A quote cannot travel inside the blank-separated path text.
        if (std::string_view(static_cast<LPCSTR>(path)).find('"') != std::string_view::npos) return false;
        if (!ValidatePath(path)) return false;
    }
    return true;
}

void CImportSettingDlg::ShowInvalidNotice()
{
    CNoticeDlg notice(CMessageDlg::kModeError, this);
    SetInvalidNotice(notice);
    notice.DoModal();
}

// Looks at the first path alone: /books/a/x.wav gives /books/a if that folder exists, and a path
// that is itself a folder is returned as it stands. An empty result makes OnFileSelect leave the
// starting folder unset.
std::string CImportSettingDlg::InitialFolder() const
{
    std::vector<CString> paths;
    if (SplitString(WindowText(m_path).c_str(), paths, ' ') == 0) return {};
    const std::string first(static_cast<LPCSTR>(paths.front()));
    if (kelm::platform::GetPathKind(first.c_str()) == kelm::platform::PathKind::Folder) return first;
    const std::string folder(kelm::platform::FolderOfPath(first));
    if (!folder.empty() && kelm::platform::GetPathKind(folder.c_str()) == kelm::platform::PathKind::Folder) return folder;
    return {};
}

void CImportSettingDlg::OnPathChange()
{
    // Blanks count as text here and enable OK; OnOK turns them away later.
    if (m_ok.GetSafeHwnd()) m_ok.EnableWindow(m_path.GetWindowTextLength() > 0 ? TRUE : FALSE);
}

LRESULT CImportSettingDlg::OnFileSelectMessage(WPARAM, LPARAM)
{
    OnFileSelect();
    return 0;
}

void CImportSettingDlg::OnFileSelect()
{
    if (m_pFileDialog) return;  // already open (a second Alt+F, or a click through its notice)
    const CString filter = GetFilter();
    const DWORD flags = GetFileDialogFlags();
    const bool several = (flags & OFN_ALLOWMULTISELECT) != 0;
    std::string folder = InitialFolder();
    CString pathText;
    bool chosen = false;
    // Goes round until the user cancels or every chosen path passes; a refused choice shows the
    // notice and opens a new file dialog.
    for (;;) {
        // The pointer stays set through the whole loop, notices included, and the test at the top
        // of the method relies on that to ignore a second request.
        m_pFileDialog = std::make_unique<CSpeakFileDialog>(TRUE, nullptr, nullptr, flags, filter, this);
        // The file dialog gets a pointer into folder and no copy, so folder is declared outside
        // the loop and changed only after DoModal has returned.
        if (!folder.empty()) m_pFileDialog->m_ofn.lpstrInitialDir = folder.c_str();
        if (m_pFileDialog->DoModal() != IDOK) break;
        std::vector<CString> paths;
        if (several) {
            POSITION position = m_pFileDialog->GetStartPosition();
            while (position) paths.push_back(m_pFileDialog->GetNextPathName(position));
        } else {
            paths.push_back(m_pFileDialog->GetPathName());
        }
        if (AllValid(paths)) {
            pathText = MakePathText(paths, several);
            chosen = true;
            break;
        }
        // Chosen again from the folder the user was in.
        if (!paths.empty()) folder = std::string(kelm::platform::FolderOfPath(static_cast<LPCSTR>(paths.front())));
        ShowInvalidNotice();
    }
    m_pFileDialog.reset();
    // After a cancel the path edit keeps the text it had.
    if (!chosen) return;

    m_path.SetWindowText(pathText);
    if (m_ok.GetSafeHwnd()) {
        // A disabled window cannot take the focus, so this comes before SetFocus.
        m_ok.EnableWindow(TRUE);
        // Speech is off just for the focus move; the button is then said once, by
        // SpeakButtonQueued after Stop has cut off earlier speech.
        m_ok.EnableSpeech(FALSE);
        m_ok.SetFocus();
        m_ok.EnableSpeech(TRUE);
    }
    if (m_pGuidance) m_pGuidance->Stop();
    // Selects the whole path, so that typing in the edit replaces it.
    m_path.SetSel(0, -1);
    m_ok.SpeakButtonQueued();
}

void CImportSettingDlg::OnOK()
{
    // While OK is disabled nothing is accepted, however the call arrives.
    if (!m_ok.GetSafeHwnd() || !m_ok.IsWindowEnabled()) return;
    SpeakCaptionNow(IDOK);
    const std::string text = WindowText(m_path);
    std::vector<CString> paths;
    // The text is tested here even if it came from the file dialog: it may have been edited since,
    // or a file may have gone.
    SplitString(text.c_str(), paths, ' ');
    // Text that holds no path (blanks only) is refused as a missing file is.
    if (!AllValid(paths)) {
        ShowInvalidNotice();
        return;
    }
    // Stores the text as it stands in the edit, quotes and blanks included, so whoever reads it
    // has to split it. No other place in the dialog sets it, and CDaisyImportSettingDlg::OnOK
    // takes an empty value as a refusal.
    m_strPathName = text.c_str();
    EnableControlSpeech(FALSE);  // the closing focus moves say nothing
    EndDialog(IDOK);
}

void CImportSettingDlg::OnCancel()
{
    EnableControlSpeech(FALSE);
    SpeakCaptionNow(IDCANCEL);
    EndDialog(IDCANCEL);
}

void CImportSettingDlg::OnDestroy()
{
    CStandInDialog::OnDestroy();
    if (m_hHook) UnhookWindowsHookEx(m_hHook);
    m_hHook = nullptr;
    if (g_hookTarget == this) g_hookTarget = nullptr;
}

LRESULT CALLBACK CImportSettingDlg::MessageHook(int code, WPARAM wParam, LPARAM lParam)
{
    CImportSettingDlg* const target = g_hookTarget;
    // A message that is merely peeked at passes the hook too; acting on PM_REMOVE alone gives one
    // post for one key message.
    if (target && code == HC_ACTION && wParam == PM_REMOVE && lParam) {
        // The hook may change the message in place. Bit 29 of its lParam is set while Alt is held,
        // and 'F' is the key's virtual code, the same with or without Shift.
        MSG& message = *reinterpret_cast<MSG*>(lParam);
        const HWND dialog = target->GetSafeHwnd();
        // Alt+F in this dialog, not in a dialog or notice over it.
        if (message.message == WM_SYSKEYDOWN && message.wParam == 'F' && (message.lParam & (LPARAM{1} << 29)) &&
            dialog && (message.hwnd == dialog || ::IsChild(dialog, message.hwnd))) {
            ::PostMessageA(dialog, kFileSelectMessage, 0, 0);
            message.message = WM_NULL;  // taken: File Select is its only meaning here
            return 0;
        }
    }
    return CallNextHookEx(target ? target->m_hHook : nullptr, code, wParam, lParam);
}

// ---- CAudioImportSettingDlg ----

DWORD CAudioImportSettingDlg::GetFileDialogFlags() const
{
    // The extra flag also makes OnFileSelect build the text with several set, so even a single
    // file is followed by a blank.
    return CImportSettingDlg::GetFileDialogFlags() | OFN_ALLOWMULTISELECT;
}

void CAudioImportSettingDlg::GetTextIds(UINT& captionId, UINT& topTextId, UINT& labelId) const
{
    captionId = IDS_SETTING_OF_THE_AUDIO_IMPORT;
    topTextId = IDS_SAY_SELECT_THE_AUDIO_FILE;
    labelId = IDS_SELECT_THE_AUDIO_FILE_TO;
}

CString CAudioImportSettingDlg::GetFilter() const
{
    // The part before the first bar is what the user sees, the part after it is the pattern, and
    // two bars end the list.
    return StringOf(IDS_AUDIO_FILE) + "(*.wav ; *.mp3)|*.wav;*.mp3||";
}

void CAudioImportSettingDlg::SetInvalidNotice(CNoticeDlg& notice) const
{
    notice.SetMessage(IDS_SAY_SELECTED_FILE_MISSING, IDS_SELECTED_FILE_DOES_NOT_EXIST_2, IDS_SELECT_AGAIN_2, IDS_CHECK);
}

// The filter does not bind the user, who can type any name, so the extension is tested here;
// "A.MP3" passes.
BOOL CAudioImportSettingDlg::ValidatePath(LPCSTR path) const
{
    if (!NamesRegularFile(path)) return FALSE;
    const std::string_view extension = kelm::platform::SplitPath(path).extension;
    return kelm::platform::EqualsNoCase(extension, ".wav") || kelm::platform::EqualsNoCase(extension, ".mp3");
}

// ---- CTextImportSettingDlg ----

void CTextImportSettingDlg::GetTextIds(UINT& captionId, UINT& topTextId, UINT& labelId) const
{
    captionId = IDS_SETTING_OF_THE_TEXT_IMPORT;
    // One string serves as both the top text and the path label.
    topTextId = IDS_SELECT_THE_TEXT_FILE_TO;
    labelId = IDS_SELECT_THE_TEXT_FILE_TO;
}

CString CTextImportSettingDlg::GetFilter() const { return StringOf(IDS_TEXT_FILE) + "(*.txt)|*.txt||"; }

void CTextImportSettingDlg::SetInvalidNotice(CNoticeDlg& notice) const
{
    notice.SetMessage(IDS_SAY_SELECTED_FILE_MISSING, IDS_SELECTED_FILE_DOES_NOT_EXIST_2, IDS_SELECT_AGAIN_2, IDS_CHECK);
}

BOOL CTextImportSettingDlg::ValidatePath(LPCSTR path) const
{
    return NamesRegularFile(path) && kelm::platform::EqualsNoCase(kelm::platform::SplitPath(path).extension, ".txt");
}

// ---- CDaisyImportSettingDlg ----

CDaisyImportSettingDlg::CDaisyImportSettingDlg(CWnd* parent) : CImportSettingDlg(IDD_IMPORT_SETTING_TEXT, parent) {}

BOOL CDaisyImportSettingDlg::OnInitDialog()
{
    // Must come first: it fills the top text read below and attaches m_path, whose label is then
    // replaced.
    CImportSettingDlg::OnInitDialog();
    CString topText;
    if (CWnd* top = GetDlgItem(IDC_PROGRESS_TITLE)) top->GetWindowText(topText);
    m_strPathLabel = topText;
    m_path.SetLabel(m_strPathLabel);
    const std::array<std::tuple<CSpeakCombo*, int, UINT, int>, 2> combos = {{
        {&m_audioConversion, IDC_AUDIO_CONVERSION, IDS_AUDIO_FORMAT_CONVERSION, m_nAudioConversion},
        {&m_pageConversion, IDC_PAGE_CONVERSION, IDS_AUTO_PAGE_CONVERSION, m_nPageConversion},
    }};
    for (const auto& [combo, id, labelId, row] : combos) {
        // A combo missing from the template is passed over; OnOK then leaves its choice unchanged.
        if (!SubclassDlgItem(id, combo)) continue;
        combo->SetLabel(StringOf(labelId));
        combo->SetCurSel(row);
        combo->EnableSpeech(TRUE);
    }
    return TRUE;
}

void CDaisyImportSettingDlg::SpeakInformation(BOOL now)
{
    const HWND focus = ::GetFocus();
    CSpeakCombo* combo = nullptr;
    for (CSpeakCombo* each : {&m_audioConversion, &m_pageConversion})
        if (focus && focus == each->GetSafeHwnd()) combo = each;
    // The base version handles the first saying, with its postponement, and a focus outside the
    // combos. It looks at buttons alone, so a focused combo has to be announced below.
    if (!IsFirstSayingPosted() || !combo || !m_pGuidance) {
        CImportSettingDlg::SpeakInformation(now);
        return;
    }
    EnableControlSpeech(TRUE);
    if (!m_strPathLabel.IsEmpty()) m_pGuidance->SpeakQueued(m_strPathLabel);
    combo->Announce(TRUE, TRUE);
}

void CDaisyImportSettingDlg::GetTextIds(UINT& captionId, UINT& topTextId, UINT& labelId) const
{
    captionId = IDS_SETTING_OF_THE_DAISY_IMPORT;
    topTextId = IDS_SAY_SELECT_THE_NCC_FILE;
    labelId = IDS_SELECT_THE_NCC_FILE_TO;
}

CString CDaisyImportSettingDlg::GetFilter() const
{
    return StringOf(IDS_NCC) + "(Ncc.html ; Ncc.htm)|Ncc.html;Ncc.htm||";
}

void CDaisyImportSettingDlg::SetInvalidNotice(CNoticeDlg& notice) const
{
    notice.SetMessage(IDS_SAY_SELECTED_NCC_FILE_MISSING, IDS_SELECTED_NCC_FILE_DOES_NOT, IDS_SELECT_AGAIN, IDS_CHECK);
}

// "NCC.HTM" passes; "ncc2.html" fails on its stem although its extension is accepted.
BOOL CDaisyImportSettingDlg::ValidatePath(LPCSTR path) const
{
    if (!NamesRegularFile(path)) return FALSE;
    const kelm::platform::PathPieces pieces = kelm::platform::SplitPath(path);
    return kelm::platform::EqualsNoCase(pieces.stem, "ncc") &&
           (kelm::platform::EqualsNoCase(pieces.extension, ".html") ||
            kelm::platform::EqualsNoCase(pieces.extension, ".htm"));
}

void CDaisyImportSettingDlg::OnOK()
{
    // EndDialog ends the modal loop but does not destroy the controls at once, so the combos can
    // still be read after this call.
    CImportSettingDlg::OnOK();
    if (GetPathName().IsEmpty()) return;  // refused: the dialog stays open
    // A combo without a row keeps what it opened on.
    for (auto [combo, row] : {std::pair{&m_audioConversion, &m_nAudioConversion}, std::pair{&m_pageConversion, &m_nPageConversion}})
        if (combo->GetSafeHwnd() && combo->GetCurSel() >= 0) *row = combo->GetCurSel();
}

// ---- CTocImportSettingDlg ----

CString CTocImportSettingDlg::MakeFilter()
{
    // Positional inserts, so that each pattern is written once.
    std::string filter = "ToC file(%1)|%1|TXT file(%2)|%2|HTML file(%3)|%3|CSV file(%4)|%4||";
    const std::pair<const char*, const char*> inserts[] = {
        {"%1", "*.txt;*.html;*.htm;*.csv"}, {"%2", "*.txt"}, {"%3", "*.html;*.htm"}, {"%4", "*.csv"}};
    // A marker such as %2 stands twice, in the visible text and as the pattern, giving TXT
    // file(*.txt)|*.txt. No insert contains a percent sign, so a later round cannot alter an
    // earlier one's text.
    for (const auto& [from, to] : inserts) kelm::speakui::ReplaceAtCharacters(filter, from, to);
    return CString(filter.c_str());
}

void CTocImportSettingDlg::GetTextIds(UINT& captionId, UINT& topTextId, UINT& labelId) const
{
    captionId = IDS_SETTING_OF_THE_TOC_IMPORT;
    topTextId = IDS_SAY_SELECT_THE_TOC_FILE;
    labelId = IDS_SELECT_THE_TOC_FILE_TO;
}

CString CTocImportSettingDlg::GetFilter() const { return MakeFilter(); }

void CTocImportSettingDlg::SetInvalidNotice(CNoticeDlg& notice) const
{
    notice.SetMessage(IDS_SAY_SELECTED_TOC_FILE_MISSING, IDS_SELECTED_FILE_DOES_NOT_EXIST_2, IDS_SELECT_AGAIN_2, IDS_CHECK);
}

// Judges by the extension and does not open the file: "toc.CSV" passes, "toc.doc" does not.
BOOL CTocImportSettingDlg::ValidatePath(LPCSTR path) const
{
    if (!NamesRegularFile(path)) return FALSE;
    const std::string_view extension = kelm::platform::SplitPath(path).extension;
    for (const char* accepted : {".html", ".htm", ".csv", ".txt"})
        if (kelm::platform::EqualsNoCase(extension, accepted)) return TRUE;
    return FALSE;
}
