// The view's tool commands: the checks before a book is built, building it, Refresh, and
// the information and settings dialogs of the Tool and Option menus.
//
// Design notes:
// (1) The empty sections a check removes are part of the user's book history: one undo
//     point is set before the first removal, so one Undo brings them back whole and never
//     folds them into the command the user made before.
// (2) Building rewrites the project's audio files outside the undo record: afterwards
//     the undo steps and the clipboard (whose phrases name those files) are emptied.
// (3) The voice-setting call of the TTS engine selection runs with the main window
//     disabled; the window is enabled again on every way out of it, a failure or an
//     exception of the plug-in included, or the program could not be used any more.
// (4) Every worker that changes the book (the imports, pause-time detection) does so
//     outside the undo record, as building does: after it the undo steps and the clipboard
//     are emptied (note 2), or the next Undo would mix the book before with its work.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/dialogs/BookDialogs.h"
#include "app/dialogs/CBuildBookDlg.h"
#include "app/dialogs/CDDialogs.h"
#include "app/dialogs/CExportProgAudio.h"
#include "app/dialogs/CGuidanceSettingDlg.h"
#include "app/dialogs/CImportProgAudio.h"
#include "app/dialogs/CImportProgText.h"
#include "app/dialogs/CPauseDetectDlg.h"
#include "app/dialogs/CTapeExportDlg.h"
#include "app/dialogs/CTapeLayout.h"
#include "app/dialogs/CTapeSettingDlg.h"
#include "app/dialogs/ImportDialogs.h"
#include "app/dialogs/ImportSettingDlg.h"
#include "app/dialogs/MessageDialogs.h"
#include "app/dialogs/StorageInfoDlg.h"
#include "app/shell/CMyView.h"
#include "app/shell/ShellNotice.h"
#include "app/shellbase/RecFormat.h"
#include "app/shellbase/RecordLog.h"
#include "app/speakui/CDialogFont.h"
#include "app/speakui/CResourcePlugin.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"
#include "platform/ui/CWinApp.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Window.h"

namespace {

constexpr kelm::platform::TraceTag kTrace("Main view");

constexpr kelm::shell::NoticeText kNoRecordedContents{IDS_NO_RECORDED_CONTENTS, IDS_NO_RECORDED_CONTENTS_LINE1,
                                                      IDS_NO_RECORDED_CONTENTS_LINE2};
constexpr kelm::shell::NoticeText kWrongLevel{IDS_CORRECT_LEVEL_SETTING_OF_THE, IDS_CORRECT_LEVEL_SETTING_OF_THE_2,
                                              IDS_SECTION_NUMBER};
constexpr kelm::shell::NoticeText kWrongPage{IDS_CORRECT_A_PAGE_NUMBER_OVER, IDS_CORRECT_PAGE_NUMBER_LINE2,
                                             IDS_CORRECT_PAGE_NUMBER_LINE3};
constexpr kelm::shell::NoticeText kTooManyPages{IDS_EXCEEDED_999_999_MAXIMUM_PAGES, IDS_EXCEEDED_MAXIMUM_PAGES_LINE2,
                                                IDS_EXCEEDED_MAXIMUM_PAGES_LINE3};
constexpr kelm::shell::NoticeText kUnknownError{IDS_UNKNOWN_ERROR, IDS_UNKNOWN_ERROR_2, IDS_UNKNOWN_ERROR_LINE2};

/// The highest page number a book may carry.
constexpr DWORD kPageLimit = 999999;

/// "%02d:%02d:%02d" of whole seconds.
CString ClockText(ULONGLONG seconds)
{
    char text[40];
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu", static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned long long>(seconds / 60 % 60), static_cast<unsigned long long>(seconds % 60));
    return text;
}

/// The sum of the sizes of the files (not folders) directly in `folder`; 0 when it cannot
/// be listed.
ULONGLONG FolderFilesSize(const CString& folder)
{
    CString pattern = folder;
    if (!pattern.IsEmpty() && pattern[pattern.GetLength() - 1] != '/' && pattern[pattern.GetLength() - 1] != '\\')
        pattern += "/";
    pattern += "*.*";
    WIN32_FIND_DATAA entry{};
    const HANDLE search = FindFirstFileA(pattern, &entry);
    if (search == INVALID_HANDLE_VALUE) return 0;
    ULONGLONG total = 0;
    do {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        total += (static_cast<ULONGLONG>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    return total;
}

/// Bytes one second of the format takes: PCM by its samples, MP3 by its bit rate; 0 for
/// every other kind and for a format whose rates are 0.
ULONGLONG BytesPerSecond(const KELMSOUNDINFO& sound)
{
    if (sound.dwCodingKind == KELM_CODING_PCM)
        return static_cast<ULONGLONG>(sound.dwSamplesPerSec) * sound.dwChannels * sound.dwBytesPerSample;
    if (sound.dwCodingKind == KELM_CODING_MP3) return sound.dwBitRate / 8;
    return 0;
}

/// Enables the main window again as it goes (design note 3).
class MainWindowDisabled {
public:
    explicit MainWindowDisabled(HWND window) : m_hWindow(window)
    {
        if (m_hWindow) ::EnableWindow(m_hWindow, FALSE);
    }
    ~MainWindowDisabled()
    {
        if (m_hWindow) ::EnableWindow(m_hWindow, TRUE);
    }
    MainWindowDisabled(const MainWindowDisabled&) = delete;
    MainWindowDisabled& operator=(const MainWindowDisabled&) = delete;

private:
    HWND m_hWindow;
};

}  // namespace

// ---- Checks before building --------------------------------------------------------------

int CMyView::CheckBeforeBuild()
{
    const int passed = CheckEmptySections() && CheckSectionLevels() && CheckPageNumbers() ? 1 : 0;
    StopPlayOrRecord();
    return passed;
}

int CMyView::CheckEmptySections()
{
    if (!m_pBook) return 0;
    std::vector<int> ids;
    if (!SectionIdsInOrder(ids)) {
        kTrace("the sections could not be walked: error %d", m_pBook->GetImdLastError());
        kelm::shell::ShowNotice(kUnknownError);
        return 0;
    }
    std::vector<int> empty;
    int firstRow = -1;
    int above = 0;
    for (int row = 0; row < static_cast<int>(ids.size()); ++row) {
        IMDBOOK_SEC_INFO section;
        if (m_pBook->OpenSection(ids[static_cast<size_t>(row)], &section) != 0 || section.dwPhraseCount != 0) continue;
        empty.push_back(section.iSectionID);
        if (firstRow < 0) firstRow = row;
        if (row < m_nSectionRow) ++above;
    }
    if (empty.empty()) return 1;

    CConfirmDlg question(CMessageDlg::kModeError, AfxGetMainWnd());
    question.SetMessage(IDS_EMPTY_SECTION_EXISTS_DELETE_ARE, IDS_EMPTY_SECTION_EXISTS, IDS_DELETE_ARE_YOU_SURE);
    if (question.DoModal() != IDOK) {
        m_nPhraseRowToShow = 0;
        DispSectionList(firstRow);
        return 0;
    }
    // Design note 1.
    SetUndoPoint();
    for (const int id : empty) {
        if (m_pBook->RemoveSection(id) != 0) {
            kTrace("removal of empty section %d failed: error %d", id, m_pBook->GetImdLastError());
            break;
        }
    }
    SetBookChanged();
    m_nPhraseRowToShow = m_nPhraseRow;
    DispSectionList(std::max(m_nSectionRow - above, 0));
    return 1;
}

int CMyView::CheckSectionLevels()
{
    if (!m_pBook) return 0;
    int bad = 0;
    const int result = m_pBook->CheckSectionLevel(&bad);
    if (result == 1) return 1;
    const int sequence = result == 0 ? m_pBook->GetSecSequenceFromID(bad) : 0;
    if (sequence <= 0) {
        kTrace("the section levels could not be checked: error %d", m_pBook->GetImdLastError());
        kelm::shell::ShowNotice(kUnknownError);
        return 0;
    }
    m_nPhraseRowToShow = 0;
    DispSectionList(sequence - 1);
    kelm::shell::ShowNotice(kWrongLevel, sequence);
    return 0;
}

bool CMyView::BookChainsWhole()
{
    std::vector<int> ids;
    if (!SectionIdsInOrder(ids)) return false;
    for (const int id : ids) {
        if (m_pBook->OpenSection(id, nullptr) != 0 || m_pBook->OpenPhrase(0, nullptr) != 0) return false;
        IMDBOOK_PHR_INFO phrase;
        int step = 0;
        while ((step = m_pBook->RequestNextPhrase(&phrase)) == 0) {
        }
        if (step != -2) return false;
    }
    return true;
}

int CMyView::CheckPageNumbers()
{
    if (!m_pBook) return 0;
    // The numbering's own walks end quietly at their bound: a damaged chain is found by the
    // book's bounded walks first, before any page is written.
    if (!BookChainsWhole()) {
        kTrace("the book's chains could not be walked: error %d", m_pBook->GetImdLastError());
        kelm::shell::ShowNotice(kUnknownError);
        return 0;
    }
    int badPhrase = 0;
    int number = 0;
    int section = 0;
    int phrase = 0;
    if (m_pBook->AssignPageNumber(&badPhrase, &number) != 0) {
        if (badPhrase <= 0 || m_pBook->FindPhrasePosition(badPhrase, &section, &phrase) != 1) {
            kTrace("the pages could not be numbered: error %d", m_pBook->GetImdLastError());
            kelm::shell::ShowNotice(kUnknownError);
            return 0;
        }
        GoToRows(section, phrase);
        if (static_cast<DWORD>(number) > kPageLimit)
            kelm::shell::ShowNotice(kTooManyPages);
        else
            kelm::shell::ShowNotice(kWrongPage, number);
        return 0;
    }
    if (m_pBook->FixEntityTexts(kPageLimit, &section, &phrase) != 0) return 1;
    GoToRows(section, phrase);
    kelm::shell::ShowNotice(kTooManyPages);
    return 0;
}

// ---- Build book ------------------------------------------------------------------------

void CMyView::OnBuildBook()
{
    WriteRecordLog("##### BuildBook #####\n", TRUE);
    BuildBook(FALSE);
}

int CMyView::BuildBook(BOOL autoStart)
{
    CMyDoc* document = GetDocument();
    if (!m_pBook || !document || document->GetPathName().IsEmpty() || CheckReadOnly() != 0) return 0;
    if (m_pBook->GetTotalTime() == 0) {
        kelm::shell::ShowNotice(kNoRecordedContents);
        return 0;
    }
    if (!CheckBeforeBuild()) return 0;

    CBuildBookDlg dialog(0, this);
    dialog.SetBook(m_pBook);
    dialog.SetAutoStart(autoStart);
    dialog.SetProjectPath(document->GetPathName());
    dialog.SetCurrentSection(m_nSectionRow);
    const int built = dialog.DoModal() == IDOK ? 1 : 0;
    if (!ReopenAfterBookWork()) return 0;

    // The redisplay's own announcements are not wanted after the dialog's last words.
    const BOOL guidanceOn = m_pGuidance && m_pGuidance->IsGuidanceOn();
    if (guidanceOn) m_pGuidance->SetGuidanceOn(FALSE);
    int section = std::max(dialog.GetCurrentSection(), 0);
    int phrase = m_nPhraseRow;
    if (const int id = dialog.GetErrorPhraseId(); id > 0) m_pBook->FindPhrasePosition(id, &section, &phrase);
    m_nPhraseRowToShow = phrase;
    DispSectionList(section);
    if (guidanceOn) m_pGuidance->SetGuidanceOn(TRUE);
    // Design note 2.
    m_clipboard.Clear();
    m_pBook->ClearUndo();
    return built;
}

// ---- Refresh ---------------------------------------------------------------------------

void CMyView::OnRefresh()
{
    SpeakOwnWord(IDS_SAY_REFRESH, true);
    RefreshBook();
}

void CMyView::RefreshBook()
{
    if (!m_pBook) return;
    if (!m_pBook->IsReadOnly()) {
        CheckPageNumbers();
        RefreshTapeLayout();
    }
    m_nPhraseRowToShow = m_nPhraseRow;
    DispSectionList(m_nSectionRow);
}

void CMyView::RefreshTapeLayout()
{
    if (!m_pBook) return;
    CTapeLayout layout;
    layout.LoadSettings();
    if (layout.LoadTitlePhrase(*m_pBook) < 0) kTrace("the title phrase could not be read for the tape layout");
    if (const int result = layout.LayoutSides(*m_pBook); result != 0) kTrace("the tape layout ended with %d", result);
}

// ---- Information and settings -----------------------------------------------------------

void CMyView::FillStorageInfo(CStorageInfoDlg& dialog)
{
    KELMSOUNDINFO sound{};
    CString format;
    if (!m_pBook->GetSoundInfo(&sound) || !GetAudioFormatText(&sound, format)) format.Empty();
    format.TrimLeft();
    dialog.m_strFormat = format;
    dialog.m_strRecordedTime = ClockText(m_pBook->GetTotalTime() / 1000);

    const CString folder = m_pBook->GetBookFolder();
    dialog.m_strRecordedSize = CVoiceGuidance::FormatSize(FolderFilesSize(folder));
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExA(folder, &available, nullptr, nullptr)) available.QuadPart = 0;
    dialog.m_strRemainingSize = CVoiceGuidance::FormatSize(available.QuadPart);
    // A record of rate 0 has no time left to show, not a division by zero.
    const ULONGLONG rate = BytesPerSecond(sound);
    dialog.m_strRemainingTime = ClockText(rate ? available.QuadPart / rate : 0);
}

void CMyView::OnStorageInfo()
{
    if (!m_pBook) return;
    CStorageInfoDlg dialog(this);
    FillStorageInfo(dialog);
    dialog.DoModal();
}

void CMyView::OnBookInfo()
{
    if (!m_pBook) return;
    IMDBOOK_PRJ_INFO project;
    if (m_pBook->GetProjectInfo(&project) != 0) return;
    CBookInfoDlg dialog(this);
    dialog.SetBookInfo(&project, FALSE);
    if (dialog.DoModal() != IDOK) return;
    if (CMyDoc* document = GetDocument()) document->SetModifiedFlag(TRUE);
    dialog.GetBookInfo(&project);
    if (m_pBook->SetProjectInfo(&project) != 0)
        kTrace("the book information was not stored: error %d", m_pBook->GetImdLastError());
}

void CMyView::OnRecordingSetting() { DoRecordSetting(); }

void CMyView::OnCdDrive()
{
    CCDDriveDlg dialog(this);
    dialog.DoModal();
}

void CMyView::OnVoiceGuidanceSetting()
{
    CGuidanceSettingDlg dialog(this);
    dialog.DoModal();
}

void CMyView::OnTtsEngine()
{
    StopPlayOrRecord();
    if (m_pGuidance) m_pGuidance->Stop();
    RECT client{};
    GetClientRect(&client);
    const HWND cover = ::CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE, 0, 0, client.right - client.left,
                                         client.bottom - client.top, m_hWnd, nullptr, nullptr, nullptr);
    {
        CDialogFont font;
        if (cover) {
            const auto* host = m_pGuidance ? m_pGuidance->GetHost() : nullptr;
            font.Apply(cover, kelm::speakui::FontChoiceToPercent(host ? host->GetMessageFontChoice() : 2));
        }
        CWnd* main = AfxGetMainWnd();
        {
            const MainWindowDisabled disabled(main ? main->GetSafeHwnd() : nullptr);
            try {
                if (m_pGuidance) {
                    const HMODULE resources = CResourcePlugin::GetSafeHandle(m_pGuidance->GetResourcePlugin());
                    if (m_pGuidance->Setting(cover, resources) <= 0) kTrace("the voice setting ended without a choice");
                }
            } catch (...) {
                kTrace("the voice setting failed with an exception");
            }
        }
        ::UpdateWindow(m_hWnd);
        if (cover) ::DestroyWindow(cover);
    }
}

// ---- Imports and exports ----------------------------------------------------------------

int CMyView::PrepareImport(BOOL askSettings)
{
    if (!m_pBook || CheckReadOnly() != 0) return 0;
    StopPlayOrRecord();
    // The imported audio takes the recording format.
    if (askSettings && !DoRecordSetting()) return 0;
    if (m_lstSection.GetRowData(m_nSectionRow) > 0) return 1;
    SpeakString(IDS_END_OF_BOOK, false);
    CConfirmDlg question(CMessageDlg::kModeNormal, AfxGetMainWnd());
    question.SetMessage(IDS_CREATE_A_NEW_SECTION_AND, IDS_CREATE_SECTION_AND_IMPORT_LINE1,
                        IDS_CREATE_SECTION_AND_IMPORT_LINE2);
    if (question.DoModal() != IDOK) return 0;
    return InsertHeadingSection(FALSE) > 0 ? 1 : 0;
}

void CMyView::OnDaisyImport()
{
    if (!m_pBook || CheckReadOnly() != 0) return;
    StopPlayOrRecord();
    CDaisyImportSettingDlg setting(this);
    if (setting.DoModal() != IDOK) return;
    {
        CImportProgDaisy dialog(this);
        dialog.SetBook(m_pBook);
        dialog.SetSourceFile(setting.GetPathName());
        dialog.m_bAudioConvert = setting.GetAudioConversion();
        dialog.m_bPageConvert = setting.GetPageConversion();
        dialog.DoModal();
    }
    if (!ReopenAfterBookWork()) return;
    // The book's information passes the book information dialog's rules, as when it is
    // edited there.
    IMDBOOK_PRJ_INFO project;
    if (m_pBook->GetProjectInfo(&project) == 0) {
        CBookInfoDlg information(this);
        information.SetBookInfo(&project, FALSE);
        information.GetBookInfo(&project);
        if (m_pBook->SetProjectInfo(&project) != 0)
            kTrace("the imported book information was not stored: error %d", m_pBook->GetImdLastError());
    }
    ShowSoundFormat();
    RefreshTapeLayout();
    m_nPhraseRowToShow = m_nPhraseRow;
    DispSectionList(m_nSectionRow);
    // Design note 4.
    m_clipboard.Clear();
    m_pBook->ClearUndo();
}

void CMyView::OnAudioImport()
{
    if (!PrepareImport(TRUE)) return;
    CAudioImportSettingDlg setting(this);
    if (setting.DoModal() == IDOK) {
        CImportProgAudio dialog(this);
        dialog.SetBook(m_pBook);
        dialog.SetSourceFileList(setting.GetPathName());
        // Design note 4.
        m_clipboard.Clear();
        m_pBook->ClearUndo();
        dialog.DoModal();
    }
    if (m_btnRecord.GetSafeHwnd()) m_btnRecord.EnableWindow(TRUE);
}

void CMyView::OnTextImport()
{
    if (!PrepareImport(TRUE)) return;
    CTextImportSettingDlg setting(this);
    if (setting.DoModal() == IDOK) {
        CImportProgText dialog(this);
        dialog.SetBook(m_pBook);
        dialog.SetSourceFile(setting.GetPathName());
        // Design note 4.
        m_clipboard.Clear();
        m_pBook->ClearUndo();
        dialog.DoModal();
    }
    SetFocus();
}

void CMyView::OnTocImport()
{
    if (!m_pBook || CheckReadOnly() != 0) return;
    // The section list's last row is the end row.
    const int sections = m_lstSection.GetRowCount() - 1;
    if (m_pBook->GetTotalTime() != 0 && m_nSectionRow < sections) {
        CConfirmDlg question(CMessageDlg::kModeNormal, AfxGetMainWnd());
        question.SetMessage(IDS_OVERWRITE_THE_TOC_FROM_THE, IDS_OVERWRITE_THE_TOC_FROM_THE_2, IDS_ARE_YOU_SURE_2);
        for (CString* part : {&question.m_strMessage, &question.m_strLine1, &question.m_strLine2}) {
            if (part->Find('%') < 0) continue;
            CString filled;
            filled.Format(*part, m_nSectionRow + 1);
            *part = filled;
        }
        if (question.DoModal() != IDOK) return;
    }
    if (!PrepareImport(FALSE)) return;
    CTocImportSettingDlg setting(this);
    if (setting.DoModal() != IDOK) return;
    CImportProgToc dialog(this);
    dialog.SetBook(m_pBook);
    dialog.SetSourceFile(setting.GetPathName());
    dialog.SetStartSection(m_lstSection.GetRowData(m_nSectionRow));
    // Design note 4.
    m_clipboard.Clear();
    m_pBook->ClearUndo();
    dialog.DoModal();
    m_nPhraseRowToShow = m_nPhraseRow;
    DispSectionList(m_nSectionRow);
}

void CMyView::OnAudioExport()
{
    if (!m_pBook) return;
    StopPlayOrRecord();
    if (m_pBook->GetTotalTime() == 0) {
        kelm::shell::ShowNotice(kNoRecordedContents);
        return;
    }
    if (!m_pBook->IsReadOnly() && !CheckBeforeBuild()) return;
    CMyDoc* document = GetDocument();
    if (!document) return;
    std::unique_ptr<CMyBook> target = document->CreateNewBook(-1);
    if (!target) return;
    const CString targetPath = target->GetBookPath();
    // The export opens the new project itself.
    target->CloseBook();
    target.reset();
    INT_PTR result = IDCANCEL;
    {
        CExportProgAudio dialog(this);
        dialog.SetBook(m_pBook);
        dialog.SetSourceFile(targetPath);
        result = dialog.DoModal();
    }
    // The user may have chosen to go on in the export: the lent book holds it now, and the
    // document and the view follow.
    const bool moved = m_pBook->GetBookPath() != document->GetPathName();
    if (moved) document->SetPathName(m_pBook->GetBookPath(), FALSE);
    if (!ReopenAfterBookWork()) return;
    if (moved) {
        document->UpdateAllViews(nullptr, CMyDoc::kHintLoadBook);
        return;
    }
    if (result == IDCANCEL) return;
    m_nPhraseRowToShow = m_nPhraseRow;
    DispSectionList(m_nSectionRow);
}

void CMyView::OnDetectPauseTime()
{
    if (!m_pBook || CheckReadOnly() != 0) return;
    CMyDoc* document = GetDocument();
    if (!document || document->GetPathName().IsEmpty()) return;
    StopPlayOrRecord();
    if (m_pBook->GetTotalTime() == 0) {
        kelm::shell::ShowNotice(kNoRecordedContents);
        return;
    }
    CPauseDetectDlg dialog(this);
    dialog.SetBook(m_pBook);
    dialog.DoModal();
    // Design note 4: the phrases' times were rewritten, unless the run never started.
    if (dialog.GetFinishKind() >= 0) {
        m_clipboard.Clear();
        m_pBook->ClearUndo();
    }
    m_nPhraseRowToShow = m_nPhraseRow;
    DispSectionList(m_nSectionRow);
}

void CMyView::OnTapeExport()
{
    if (!m_pBook) return;
    StopPlayOrRecord();
    if (m_pBook->GetTotalTime() == 0) {
        kelm::shell::ShowNotice(kNoRecordedContents);
        return;
    }
    // The layout and the export write every phrase's side into the project: a book that may
    // not be written is refused as the imports refuse it.
    if (CheckReadOnly() != 0) return;
    RefreshTapeLayout();
    CTapeSettingDlg setting(this);
    if (setting.DoModal() != IDOK) return;
    int overflow = 0;
    {
        CTapeExportDlg dialog(this);
        dialog.SetBook(m_pBook);
        dialog.m_strOutputFolder = setting.m_strOutputFolder;
        dialog.m_strPrefix = setting.m_strPrefix;
        dialog.m_SoundInfo = setting.m_SoundInfo;
        if (dialog.DoModal() != IDOK) overflow = dialog.m_Layout.GetOverflowPhrase();
    }
    if (!ReopenAfterBookWork()) return;
    int section = m_nSectionRow;
    int phrase = m_nPhraseRow;
    if (overflow > 0 && m_pBook->FindPhrasePosition(overflow, &section, &phrase) != 1) {
        section = m_nSectionRow;
        phrase = m_nPhraseRow;
    }
    m_nPhraseRowToShow = phrase;
    DispSectionList(section);
}
