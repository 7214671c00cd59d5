#include "app/dialogs/ImportDialogs.h"

#include <cstdio>
#include <string>

#include "app/shellbase/RecordLog.h"
#include "app/shellbase/ShellUtil.h"
#include "app/speakui/SpeechText.h"
#include "platform/CodePage.h"
#include "platform/WinFile.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/WinUser.h"
#include "plugins/resources-en/KvrIds.h"

// ---- CImportProg ----

BEGIN_MESSAGE_MAP(CImportProg, CStandInDialog)
    ON_WM_DESTROY()
    ON_CONTROL(EN_SETFOCUS, IDC_PROGRESS_STATUS, OnStatusFocus)
END_MESSAGE_MAP()

CImportProg::CImportProg(CWnd* parent) : CStandInDialog(IDD_IMPORT, parent) { m_bOwnLabels = true; }

CImportProg::~CImportProg() { StopRepeat(); }

void CImportProg::SetSourceFile(LPCSTR path)
{
    m_strSource = path ? path : "";
    std::string text(m_strSource);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    m_sourceFiles.emplace_back(text);
    m_nFileCount = 0;
    m_nCurrentFile = 0;
}

void CImportProg::SetSourceFileList(LPCSTR text)
{
    m_strSource = text ? text : "";
    m_nFileCount = SplitString(text, m_sourceFiles, ' ');
    m_nCurrentFile = 0;
}

BOOL CImportProg::OnInitDialog()
{
    CStandInDialog::OnInitDialog();
    SubclassDlgItem(IDC_PROGRESS_STATUS, &m_status);
    SubclassDlgItem(IDC_PROGRESS_BAR, &m_progress);
    SubclassDlgItem(IDOK, &m_start);
    SubclassDlgItem(IDCANCEL, &m_cancel);
    UINT captionId = 0;
    UINT topTextId = 0;
    GetTitleIds(captionId, topTextId);
    CString caption;
    CString topText;
    if (m_pGuidance) {
        m_pGuidance->LoadString(captionId, caption);
        m_pGuidance->LoadString(topTextId, topText);
    }
    SetWindowText(caption);
    ::SetDlgItemTextA(GetSafeHwnd(), IDC_PROGRESS_TITLE, topText);
    if (m_progress.GetSafeHwnd()) m_progress.SetRange(0, 100);
    // Enter starts, and the user hears so once the dialog is shown.
    if (m_start.GetSafeHwnd() && m_start.IsWindowEnabled()) {
        m_start.SetFocus();
        return FALSE;
    }
    return TRUE;
}

void CImportProg::SetProgress(int percent)
{
    if (!m_progress.GetSafeHwnd() || m_progress.GetPos() == percent) return;
    m_progress.SetPos(percent);
    ::UpdateWindow(m_progress.GetSafeHwnd());
}

void CImportProg::SetStatusIds(UINT speechId, UINT displayId, BOOL log)
{
    CString speech;
    CString display;
    if (m_pGuidance) {
        m_pGuidance->LoadString(speechId, speech);
        m_pGuidance->LoadString(displayId, display);
    }
    SetStatus(speech, display, log);
}

void CImportProg::SetStatus(LPCSTR speech, LPCSTR display, BOOL log)
{
    std::string speechText(speech ? speech : "");
    std::string displayText(display ? display : "");
    if (m_bRunning && m_nFileCount > 1) {
        char numbers[32];
        std::snprintf(numbers, sizeof numbers, " %d/%d", m_nCurrentFile, m_nFileCount);
        displayText += numbers;
        CString suffix;
        if (m_pGuidance) m_pGuidance->LoadString(IDS_M_OF_D, suffix);
        std::string spokenSuffix(suffix);
        kelm::speakui::ReplaceAtCharacters(spokenSuffix, "$M", std::to_string(m_nCurrentFile));
        kelm::speakui::ReplaceAtCharacters(spokenSuffix, "$D", std::to_string(m_nFileCount));
        speechText += spokenSuffix;
    }
    ::SetDlgItemTextA(GetSafeHwnd(), IDC_PROGRESS_STATUS, displayText.c_str());
    if (log) {
        char line[32];
        std::snprintf(line, sizeof line, "%d/%d\n", m_nCurrentFile, m_nFileCount);
        WriteRecordLog(line);
    }
    // Held whole: a status naming a long file is spoken in pieces by the speaker.
    m_strSpeechStatus = speechText.c_str();
    if (m_pGuidance && GetSafeHwnd() && IsWindowVisible()) m_pGuidance->SpeakQueued(m_strSpeechStatus);
}

void CImportProg::SpeakInformation(BOOL)
{
    if (PostponeFirstSaying()) return;
    if (!m_pGuidance || !GetSafeHwnd()) return;
    for (CSpeakButton* button : {&m_start, &m_cancel})
        if (button->GetSafeHwnd()) button->EnableSpeech(TRUE);
    if (!m_strSpeechStatus.IsEmpty()) m_pGuidance->SpeakQueued(m_strSpeechStatus);
    if (m_bRunning) {
        const int position = m_progress.GetSafeHwnd() ? m_progress.GetPos() : 0;
        m_pGuidance->SpeakQueued(m_pGuidance->FormatString(IDS_PERCENT_FINISHED, position));
    } else {
        AnnounceFocusedControl();
    }
}

void CImportProg::OnOK()
{
    if (m_bRunning) return;
    // Start is disabled below: the focus leaves it first.
    if (CWnd* top = GetDlgItem(IDC_PROGRESS_TITLE)) top->SetFocus();
    m_bRunning = TRUE;
    if (m_cancel.GetSafeHwnd()) {
        m_cancel.EnableSpeech(FALSE);
        m_cancel.SetFocus();
        m_cancel.EnableSpeech(TRUE);
    }
    if (m_start.GetSafeHwnd()) m_start.EnableWindow(FALSE);
    SpeakCaptionNow(IDOK);
    StopRepeat();
    if (m_pGuidance) m_pRepeat = m_pGuidance->StartRepeatString(IDS_RUNNING, kRunningIntervalMs);
}

void CImportProg::OnCancel()
{
    if (m_bRunning) return;
    // The closing focus moves say nothing.
    for (CSpeakButton* button : {&m_start, &m_cancel})
        if (button->GetSafeHwnd()) button->EnableSpeech(FALSE);
    SpeakCaptionNow(IDCANCEL);
    EndDialog(IDCANCEL);
}

void CImportProg::OnDestroy()
{
    CStandInDialog::OnDestroy();
    StopRepeat();
    m_pConfirm.reset();
    WriteRecordLog("Finished\n");
    WriteRecordLog(nullptr);
}

void CImportProg::OnStatusFocus()
{
    if (CWnd* top = GetDlgItem(IDC_PROGRESS_TITLE)) top->SetFocus();
}

void CImportProg::StopRepeat()
{
    if (m_pRepeat && m_pGuidance) m_pGuidance->StopRepeat(m_pRepeat);
    m_pRepeat = nullptr;
}

// ---- CImportProgDaisy ----

void CImportProgDaisy::GetTitleIds(UINT& captionId, UINT& topTextId) const
{
    captionId = IDS_DAISY_IMPORT;
    topTextId = IDS_DAISY_IMPORT_2;
}

void CImportProgDaisy::OnOK()
{
    // The stand-in's run turns this into "Not available yet." and a cancel.
    EndDialog(IDOK);
}

// ---- CReadOnlyClearDlg ----

BEGIN_MESSAGE_MAP(CReadOnlyClearDlg, CImportProg)
    ON_MESSAGE(CReadOnlyClearDlg::kStart, OnStart)
END_MESSAGE_MAP()

int CReadOnlyClearDlg::CollectReadOnlyFiles(LPCSTR folder)
{
    m_files.clear();
    const std::string base(folder ? folder : "");
    WIN32_FIND_DATAA found{};
    const HANDLE search = FindFirstFileA(kelm::platform::JoinPath(base, "*.*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return -1;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
            m_files.emplace_back(kelm::platform::JoinPath(base, found.cFileName));
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return static_cast<int>(m_files.size());
}

int CReadOnlyClearDlg::ClearListed()
{
    int cleared = 0;
    for (const CString& file : m_files) {
        const DWORD attributes = GetFileAttributesA(file);
        if (attributes == INVALID_FILE_ATTRIBUTES) continue;
        if (SetFileAttributesA(file, attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) ++cleared;
    }
    return cleared;
}

BOOL CReadOnlyClearDlg::OnInitDialog()
{
    CImportProg::OnInitDialog();
    // No choice to make: the buttons are off and the work starts by itself.
    for (const int id : {IDOK, IDCANCEL})
        if (CWnd* button = GetDlgItem(id)) button->EnableWindow(FALSE);
    ::PostMessageA(GetSafeHwnd(), kStart, 0, 0);
    return TRUE;
}

void CReadOnlyClearDlg::GetTitleIds(UINT& captionId, UINT& topTextId) const
{
    captionId = IDS_READ_ONLY_PROJECT_LINE2;
    topTextId = IDS_READ_ONLY_PROJECT_LINE2;
}

LRESULT CReadOnlyClearDlg::OnStart(WPARAM, LPARAM)
{
    ClearListed();
    EndDialog(IDOK);
    return 0;
}
