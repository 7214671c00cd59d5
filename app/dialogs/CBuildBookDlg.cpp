/*
 * Runs a build as a chain of asynchronous steps decided on the dialog's thread. OnOK rewrites the
 * text table and starts the check; OnScanFinished leads from the check to the deletion, then to
 * the pages and the audio joining; OnRunEnded leads from the joining to the export and ends in
 * Finish. Progress and end reports of the joining and the export go through Post, so they arrive
 * as messages. Both end with the same message, and m_nExportPhase tells which of them it was. The
 * handlers drop end messages unless m_bRunning is set and m_bFinished is not.
 */
#include "app/dialogs/CBuildBookDlg.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/shellbase/CBookFileScan.h"
#include "app/shellbase/CMyBook.h"
#include "app/shellbase/DiscInfoPages.h"
#include "app/shellbase/RecordLog.h"
#include "app/shellbase/ShellUtil.h"
#include "lib/daisy/CDaisyExport.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/WinSync.h"
#include "platform/WinTime.h"
#include "platform/ui/WinUser.h"
#include "plugins/resources-en/KvrIds.h"

namespace {

constexpr kelm::platform::TraceTag kTrace("BuildBookDlg");

/// The program's own workers: the book information worker (check and deletion), the audio
/// clean-up in strict mode (a book of PCM only is joined) and the DAISY export.
class CBuildBookWorkers final : public IBuildBookWorkers {
public:
    CBuildBookWorkers(HWND owner, IDaisyConvert* exportSink, ICleanupAudioSink* joinSink)
        : m_scan(owner), m_join(joinSink, TRUE), m_export(exportSink)
    {
    }
    // The class is final, so the virtual call reaches the Cancel below. All three are told to stop
    // before the first wait begins; the members then go in reverse order, the export first and the
    // scan last.
    ~CBuildBookWorkers() override { Cancel(); }  // then each member waits for its thread

    bool StartCheck(LPCSTR projectPath) override
    {
        // The thread is kept because StartDeleteStale has to wait for it; null means the check did
        // not start.
        m_pCheckThread = m_scan.StartGetBookInfo(projectPath);
        return m_pCheckThread != nullptr;
    }
    void StartDeleteStale() override
    {
        // The check posted its end as its thread's last act; until that thread has
        // returned the worker would take the deletion for a second scan and refuse it
        // without a word.
        if (m_pCheckThread) ::WaitForSingleObject(m_pCheckThread->m_hThread, INFINITE);
        // The object belongs to the worker, so the pointer is dropped before the next start could
        // make it dangle. A further call then skips the wait.
        m_pCheckThread = nullptr;
        if (!m_scan.StartCleanUpFiles()) kTrace("the stale files were not deleted");
    }
    int GetSectionIndex() const override { return m_scan.GetSectionIndex(); }
    void SetSectionIndex(int index) override { m_scan.SetSectionIndex(index); }
    // Start counts 1 as started while ExportDaisy below counts 0; both are turned into true here.
    bool StartJoinAudio(LPCSTR projectPath) override { return m_join.Start(projectPath) == 1; }
    bool StartExport(const STDE_EXPORT_INFO& info, LPCSTR projectPath, LPCSTR folder) override
    {
        return m_export.ExportDaisy(&info, projectPath, folder, folder, 0, 0) == 0;
    }
    int GetExportError(int* sectionId, int* phraseId) const override
    {
        return m_export.GetImdLastError(sectionId, phraseId);
    }
    // No record is kept of which worker runs, so all three are told.
    void Cancel() override
    {
        ::SetEvent(m_scan.Scanner().GetCancelEvent());
        m_join.Cancel();
        m_export.Cancel();
    }

private:
    CBookInfoWorker m_scan;
    CCleanupAudio m_join;
    CDaisyExport m_export;
    CWinThread* m_pCheckThread = nullptr;  // the worker's own, deleted by it
};

/// The trace line of a run's end code.
std::string CodeLine(int code)
{
    // Codes outside 0 to -6 keep this name and are told apart by their number: -9 gives
    // "UNKNOWN(-9)".
    const char* name = "UNKNOWN";
    switch (code) {
    case 0: name = "DACV_ERR_SUCCES"; break;
    case -1: name = "DACV_ERR_PARSE_NCC"; break;
    case -2: name = "DACV_ERR_CREATE_IMD"; break;
    case -3: name = "DACV_ERR_CANCELED"; break;
    case -4: name = "DACV_ERR_WRITE"; break;
    case -5: name = "DACV_ERR_READ"; break;
    case -6: name = "DACV_ERR_ANALYZE"; break;
    default: break;
    }
    char line[64];
    std::snprintf(line, sizeof line, "%s(%d)\n", name, code);
    return line;
}

}  // namespace

// The scan messages carry the phase in wParam and the result or percentage in lParam. The two run
// messages carry their single value in wParam and leave lParam 0.
BEGIN_MESSAGE_MAP(CBuildBookDlg, CImportProg)
    ON_WM_DESTROY()
    ON_MESSAGE(WM_BOOKSCAN_PROGRESS, OnScanProgress)
    ON_MESSAGE(WM_BOOKSCAN_FINISHED, OnScanFinished)
    ON_MESSAGE(CBuildBookDlg::kRunEnded, OnRunEnded)
    ON_MESSAGE(CBuildBookDlg::kRunProgress, OnRunProgress)
END_MESSAGE_MAP()

CBuildBookDlg::CBuildBookDlg(int mayClose, CWnd* parent)
    : CImportProg(IDD_BUILD_BOOK, parent), m_bMayClose(mayClose != 0)
{
}

CBuildBookDlg::~CBuildBookDlg()
{
    // Never created, or created and destroyed: either way no worker may outlive the sinks.
    m_hNotify.store(nullptr);
    // After OnDestroy has run the pointer is already null and this does nothing.
    m_pWorkers.reset();
}

void CBuildBookDlg::GetTitleIds(UINT& captionId, UINT& topTextId) const
{
    // The template's "Build book" stays: the plug-in's spoken title ends in a full stop.
    captionId = 0;
    topTextId = 0;
}

std::unique_ptr<IBuildBookWorkers> CBuildBookDlg::CreateWorkers(HWND owner)
{
    // The dialog is both sinks: the first `this` converts to IDaisyConvert for the export, the
    // second to ICleanupAudioSink for the joining.
    return std::make_unique<CBuildBookWorkers>(owner, this, this);
}

void CBuildBookDlg::ReadProjectInfo()
{
    CMyBook own;
    // A lent book that is already open is read in place; otherwise a local one is opened and
    // closed again before returning. IsMidstParse serves throughout as the test for an open book.
    CMyBook* book = m_pBook && m_pBook->IsMidstParse() ? m_pBook : &own;
    // The path must be settled before the local open below. The later steps and the reopening in
    // OnDestroy also rely on it once the lent book is closed.
    if (m_strProjectPath.IsEmpty() && m_pBook) m_strProjectPath = m_pBook->GetBookPath();
    IMDBOOK_PRJ_INFO info;
    if (book == &own && own.Open(m_strProjectPath, nullptr) != 1) {
        kTrace("the project %s does not open", static_cast<LPCSTR>(m_strProjectPath));
        if (own.IsMidstParse()) own.CloseBook();
        return;
    }
    if (book->GetProjectInfo(&info) != 0) {
        kTrace("the information of %s cannot be read", static_cast<LPCSTR>(m_strProjectPath));
    } else {
        if (info.strIdentifier.IsEmpty()) {
            SYSTEMTIME now{};
            GetLocalTime(&now);
            char identifier[32];
            // Twelve digits, year to second: 7 March 2024, 09:05:30 gives "240307090530".
            std::snprintf(identifier, sizeof identifier, "%02u%02u%02u%02u%02u%02u", now.wYear % 100u,
                          static_cast<unsigned>(now.wMonth), static_cast<unsigned>(now.wDay),
                          static_cast<unsigned>(now.wHour), static_cast<unsigned>(now.wMinute),
                          static_cast<unsigned>(now.wSecond));
            info.strIdentifier = identifier;
            // The book is written with it either way; only the project may lack it.
            if (book->SetProjectInfo(&info) != 0)
                kTrace("the identifier %s is not stored in %s", identifier, static_cast<LPCSTR>(m_strProjectPath));
        }
        // Kept in members because the book is closed by the time the pages and the export need
        // them.
        m_strTitle = info.strTitle;
        m_strLanguage = info.strLanguage;
        m_strCharset = info.strCharset;
    }
    // Set even when the information could not be read, since ErrorNotice tests this folder for a
    // full disk.
    m_strAudioDir = book->GetBookFolder();
    if (book == &own) own.CloseBook();
}

BOOL CBuildBookDlg::OnInitDialog()
{
    const BOOL result = CImportProg::OnInitDialog();
    ReadProjectInfo();
    // Set before the workers exist, so that no report of theirs can meet a null handle and be
    // lost.
    m_hNotify.store(GetSafeHwnd());
    m_pWorkers = CreateWorkers(GetSafeHwnd());
    m_pWorkers->SetSectionIndex(m_iCurrentSection);
    m_nExportPhase = 1;
    m_bRunning = FALSE;
    m_bFinished = FALSE;
    m_bCancelling.store(false);
    SetStep(IDS_RUN_BUILD_BOOK_ARE_YOU, IDS_RUN_BUILD_BOOK_ARE_YOU, false);
    // Posted rather than called, so the run starts only after this handler has returned, by the
    // same way as pressing OK.
    if (m_bAutoStart) ::PostMessageA(GetSafeHwnd(), WM_COMMAND, IDOK, 0);
    return result;
}

void CBuildBookDlg::SetStep(UINT speechId, UINT displayId, bool log)
{
    SetStatusIds(speechId, displayId, FALSE);
    if (!log) return;
    CString display;
    // Without guidance the text stays empty and only the line break is logged.
    if (m_pGuidance) m_pGuidance->LoadString(displayId, display);
    WriteRecordLog(display + "\n");
}

void CBuildBookDlg::OnOK()
{
    if (m_bRunning || m_bFinished) return;
    WriteRecordLog("##### Build book start #####\n", TRUE);
    // The lent book must be closed before the table is rewritten and the workers open the project;
    // OnDestroy opens it again.
    if (m_pBook && m_pBook->IsMidstParse()) m_pBook->CloseBook();
    CImportProg::OnOK();
    SetStep(IDS_SAY_CHECKING_THE_PROJECT, IDS_CHECKING_THE_PROJECT, true);

    // A compaction that fails leaves the project as it was; a book with an empty section
    // is refused by it (its chains end early) and is left to the check, which asks.
    CMyBook compactor;
    if (compactor.CreateNewTextTable(m_strProjectPath) == -1 &&
        compactor.GetImdLastError() != IMDERR_DELETED_PHRASE) {
        kTrace("the text table of %s was not written anew (%d)", static_cast<LPCSTR>(m_strProjectPath),
               compactor.GetImdLastError());
        EndRun(IDCANCEL, ErrorNotice(IDS_ACCESS_ERROR, IDS_ACCESS_ERROR_2, IDS_ACCESS_ERROR_3));
        return;
    }
    // A check that cannot start reports nothing, so its end is posted for it. Phase 0 with -2
    // takes the access error branch of OnScanFinished.
    if (!m_pWorkers->StartCheck(m_strProjectPath)) ::PostMessageA(GetSafeHwnd(), WM_BOOKSCAN_FINISHED, 0, -2);
}

void CBuildBookDlg::OnCancel()
{
    if (!m_bRunning) {
        if (m_bFinished) return;
        m_bCancelling.store(true);
        CImportProg::OnCancel();
        return;
    }
    // While the question is already showing, a second Cancel must not open another.
    if (m_bFinished || m_pConfirm) return;
    auto question = std::make_unique<CConfirmDlg>(CMessageDlg::kModeNormal, this);
    question->SetMessage(IDS_CANCEL_BUILD_BOOK_ARE_YOU, IDS_CANCEL_BUILD_BOOK_LINE1, IDS_CANCEL_BUILD_BOOK_LINE2,
                         IDS_STOP_2, IDS_CONTINUE);
    if (!ConfirmStop(std::move(question))) {
        // Going on (or the run ended meanwhile): nothing changes but the flag.
        m_bMayClose = TRUE;
        return;
    }
    // The flag is needed besides the workers' Cancel: a step may already have posted its success,
    // and the handlers then see the flag and start nothing further. The dialog stays open until
    // the end message arrives, and Finish stops the repeated announcement.
    m_bCancelling.store(true);
    WriteRecordLog("Cancel \n");
    m_pWorkers->Cancel();
    StartRepeat(IDS_CANCELING);
}

LRESULT CBuildBookDlg::OnScanProgress(WPARAM, LPARAM lParam)
{
    // Values outside the bar's range are clamped: 130 shows as 100.
    if (!m_bFinished) SetProgress(std::clamp(static_cast<int>(lParam), 0, 100));
    return 0;
}

LRESULT CBuildBookDlg::OnScanFinished(WPARAM wParam, LPARAM lParam)
{
    if (m_bFinished || !m_bRunning) return 0;
    const int phase = static_cast<int>(wParam);
    const int result = static_cast<int>(lParam);
    // Tested before the result itself, so that a step which succeeded after the stop was confirmed
    // still ends the run as cancelled.
    if (result == -3 || m_bCancelling.load()) {
        Finish(DACV_ERR_CANCELED);
        return 0;
    }
    // -1 is the good end of both phases. In phase 0 a result of 0 or more is the index of an empty
    // section, so (0, 4) goes on to the question, while (0, -2), (1, -2) and even (1, 0) end here.
    if (result != -1 && (phase != 0 || result < 0)) {
        // The project cannot be read, or the deletion was refused.
        EndRun(IDCANCEL, MakeNotice(CMessageDlg::kModeError, IDS_ACCESS_ERROR, IDS_ACCESS_ERROR_2,
                                    IDS_ACCESS_ERROR_3, IDS_CHECK));
        return 0;
    }
    if (phase == 1) {
        StartPagesAndJoin();
        return 0;
    }
    if (result >= 0) {
        auto question = std::make_unique<CConfirmDlg>(CMessageDlg::kModeError, this);
        question->SetMessage(IDS_EMPTY_SECTION_EXISTS_DELETE_ARE, IDS_EMPTY_SECTION_EXISTS, IDS_DELETE_ARE_YOU_SURE);
        const INT_PTR answer = question->DoModal();
        // DoModal handles messages while the question shows, so the run may have ended or the
        // window gone before it returns.
        if (m_bFinished || !GetSafeHwnd()) return 0;
        if (answer != IDOK) {
            // The refused section is left for the caller to read through GetCurrentSection.
            m_iCurrentSection = result;
            EndRun(IDCANCEL, nullptr);
            return 0;
        }
        m_iCurrentSection = m_pWorkers->GetSectionIndex();
    }
    // Reached when no section is empty or the user agreed to go on. The deletion's end comes back
    // to this handler as phase 1.
    m_pWorkers->StartDeleteStale();
    return 0;
}

void CBuildBookDlg::StartPagesAndJoin()
{
    WriteRecordLog("##### Create discinfo #####\n");
    // Runs on the dialog's thread, not in a worker, so its result is known at once and no end
    // message follows.
    if (!WriteBookInfoPages(m_strProjectPath, m_strTitle, m_strLanguage, m_strCharset)) {
        kTrace("the information pages of %s were not written", static_cast<LPCSTR>(m_strProjectPath));
        EndRun(IDCANCEL, ErrorNotice(IDS_ACCESS_ERROR, IDS_ACCESS_ERROR_2, IDS_ACCESS_ERROR_3));
        return;
    }
    SetStep(IDS_SAY_RUNNING_BUILD_BOOK, IDS_RUNNING_BUILD_BOOK_PROCESS, false);
    // OnRunProgress only raises the bar, so without this reset the joining's reports would be
    // ignored until they passed the position the scan left.
    SetProgress(0);
    // Set before the start, so that the joining's success is taken as the cue for the export and
    // not as the end of the run.
    m_nExportPhase = 0;
    // A failed start reports nothing by itself; the posted code brings the run to Finish.
    if (!m_pWorkers->StartJoinAudio(m_strProjectPath)) Post(kRunEnded, DACV_ERR_FAILED);
}

void CBuildBookDlg::StartExport()
{
    // From here a success code means the whole build is done.
    m_nExportPhase = 1;
    SetStep(IDS_SAY_WRITING_THE_BOOK_INFORMATION, IDS_WRITING_THE_BOOK_INFORMATION, true);
    std::string folder(kelm::platform::FolderOfPath(static_cast<LPCSTR>(m_strProjectPath)));
    if (folder.size() > 1 && kelm::platform::EndsWithPathSeparator(folder)) folder.pop_back();
    STDE_EXPORT_INFO info;
    info.dwDaisyVersion = 1;
    info.strGenerator = GetAppTitleVersion();
    info.strLanguage = m_strLanguage;
    info.strCharset = m_strCharset;
    WriteRecordLog("##### ExportDaisy #####\n");
    SetProgress(0);
    if (!m_pWorkers->StartExport(info, m_strProjectPath, folder.c_str())) Post(kRunEnded, DACV_ERR_FAILED);
}

LRESULT CBuildBookDlg::OnRunEnded(WPARAM wParam, LPARAM)
{
    if (m_bFinished || !m_bRunning) return 0;
    const int code = static_cast<int>(wParam);
    // Code 0 in phase 0 starts the export; code 0 in phase 1, like a failure in either phase, goes
    // to Finish.
    if (code == DACV_ERR_SUCCESS && m_nExportPhase == 0) {
        if (m_bCancelling.load())
            Finish(DACV_ERR_CANCELED);
        else
            StartExport();
        return 0;
    }
    Finish(code);
    return 0;
}

LRESULT CBuildBookDlg::OnRunProgress(WPARAM wParam, LPARAM)
{
    const int percent = static_cast<int>(wParam);
    // A report at or below the current position is dropped: with the bar at 40, 35 changes
    // nothing.
    if (!m_bFinished && m_progress.GetSafeHwnd() && percent > m_progress.GetPos()) SetProgress(percent);
    return 0;
}

std::unique_ptr<CNoticeDlg> CBuildBookDlg::ErrorNotice(int speechId, int line1Id, int line2Id)
{
    // The disk is looked at after the failure, and a full one takes precedence over the texts
    // passed in.
    if (IsDiskFull(m_strAudioDir))
        return MakeNotice(CMessageDlg::kModeError, IDS_NOT_ENOUGH_SPACE_AVAILABLE_2, IDS_NOT_ENOUGH_SPACE_AVAILABLE_3,
                          IDS_NOT_ENOUGH_SPACE_LINE2, IDS_CHECK);
    return MakeNotice(CMessageDlg::kModeError, speechId, line1Id, line2Id, IDS_CHECK);
}

void CBuildBookDlg::Finish(int code)
{
    if (m_pConfirm && m_pConfirm->GetSafeHwnd()) {
        // The question is answered as Cancel would; the end is taken once it has gone.
        m_pConfirm->SendMessage(WM_COMMAND, IDCANCEL, 0);
        // Posting lets ConfirmStop in OnCancel return before the run is torn down. m_bRunning
        // stays set until then, because OnRunEnded would otherwise drop the code.
        Post(kRunEnded, code);
        return;
    }
    // Set before any notice is shown, so that messages still in the queue no longer act on the
    // run.
    m_bFinished = TRUE;
    m_bRunning = FALSE;
    StopRepeat();
    if (m_cancel.GetSafeHwnd()) m_cancel.EnableWindow(FALSE);
    WriteRecordLog(CodeLine(code).c_str());
    if (code != DACV_ERR_SUCCESS && code != DACV_ERR_CANCELED) {
        int sectionId = -1;
        int phraseId = -1;
        m_iExportError = m_pWorkers->GetExportError(&sectionId, &phraseId);
        // The -1 that stands for no phrase becomes 0, the value GetErrorPhraseId gives for none.
        m_iErrorPhraseId = phraseId > 0 ? phraseId : 0;
    }
    m_bMayClose = TRUE;
    std::unique_ptr<CNoticeDlg> notice;
    switch (code) {
    case DACV_ERR_SUCCESS:
        // With auto start the notice stays null and EndRun gets none.
        if (!m_bAutoStart)
            notice = MakeNotice(CMessageDlg::kModeNormal, IDS_FINISHED_BUILD_BOOK_PROCESS,
                                IDS_FINISHED_BUILD_BOOK_LINE1, IDS_FINISHED_BUILD_BOOK_LINE2, IDS_CHECK);
        EndRun(IDOK, std::move(notice));
        return;
    case DACV_ERR_CANCELED:
        WriteRecordLog(" Cenceled\n");
        if (m_pGuidance) {
            m_pGuidance->Wait();
            m_pGuidance->SpeakNowString(IDS_CANCELLED);
        }
        EndRun(IDCANCEL, nullptr);
        return;
    // Bad project data is reported as such without a look at the disk; the failures below go
    // through ErrorNotice. Codes such as -2, -4 and -5 share the unknown error text.
    case -1:
        notice = MakeNotice(CMessageDlg::kModeError, IDS_INCORRECT_PROJECT_DATA, IDS_INCORRECT_PROJECT_DATA_LINE1,
                            IDS_INCORRECT_PROJECT_DATA_LINE2, IDS_CHECK);
        break;
    case -6: notice = ErrorNotice(IDS_ACCESS_ERROR, IDS_ACCESS_ERROR_2, IDS_ACCESS_ERROR_3); break;
    default: notice = ErrorNotice(IDS_UNKNOWN_ERROR, IDS_UNKNOWN_ERROR_2, IDS_UNKNOWN_ERROR_LINE2); break;
    }
    kTrace("the build of %s ended with %d", static_cast<LPCSTR>(m_strProjectPath), code);
    EndRun(IDCANCEL, std::move(notice));
}

void CBuildBookDlg::Post(UINT message, int value)
{
    // The handle is loaded once, so the value tested is the value used even if OnDestroy clears it
    // meanwhile. A negative code survives the trip through WPARAM: OnRunEnded casts it back to
    // int, and -3 is -3 again.
    if (const HWND window = m_hNotify.load()) ::PostMessageA(window, message, static_cast<WPARAM>(value), 0);
}

void CBuildBookDlg::ReportProgress(ULONGLONG done, ULONGLONG total)
{
    // `done` is capped at `total`, so 150 of 100 gives 100, and the division rounds down: 2 of 3
    // gives 66.
    const ULONGLONG percent = total == 0 ? 0 : std::min(done, total) * 100 / total;
    Post(kRunProgress, static_cast<int>(percent));
}

// Negative values must be raised to 0 before the unsigned cast. A -1 would become a huge number,
// be capped to `total` and show 100, and the bar would never come back down.
int CBuildBookDlg::OnProgress(int done, int total)
{
    // The export's first report is -1: nothing done yet.
    ReportProgress(static_cast<ULONGLONG>(std::max(done, 0)), static_cast<ULONGLONG>(std::max(total, 0)));
    return 0;
}

int CBuildBookDlg::OnFinish(int code)
{
    Post(kRunEnded, code);
    return 0;
}

// The joining's reports are forwarded to the export's handlers, so both post the same messages.
void CBuildBookDlg::Progress(int done, int total) { OnProgress(done, total); }

void CBuildBookDlg::Finished(int code) { OnFinish(code); }

void CBuildBookDlg::OnDestroy()
{
    // No report may reach the dialog from here on; the workers stop before they are freed.
    m_hNotify.store(nullptr);
    m_bCancelling.store(true);
    if (m_pWorkers) m_pWorkers->Cancel();
    // The workers must be gone before the project is opened again below, since they use the same
    // file.
    m_pWorkers.reset();
    CImportProg::OnDestroy();
    // When no run was started the lent book is still open and is left as it is.
    if (m_pBook && !m_strProjectPath.IsEmpty() && !m_pBook->IsMidstParse() &&
        m_pBook->Open(m_strProjectPath, nullptr) == -1)
        kTrace("the project %s does not open again", static_cast<LPCSTR>(m_strProjectPath));
}
