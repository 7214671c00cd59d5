/*
 * Runs three long jobs behind one kind of progress dialog: the import of a DAISY book, the import
 * of a table of contents and the clearing of read-only flags. CImportProg holds what they share:
 * status texts, the repeated "running" speech, the stop question and the end notice. The work
 * reports by posted kRunProgress and kRunEnded messages, which the dialog's thread turns into the
 * bar and the end of the run. In both imports m_bRunning and m_bFinished decide which of these
 * messages and button presses still count. Workers are stopped or waited for before the base class
 * handles the window's destruction.
 */
#include "app/dialogs/ImportDialogs.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include "app/dialogs/BookSoundInfo.h"
#include "app/dialogs/CCsvTable.h"
#include "app/shellbase/CMyBook.h"
#include "app/shellbase/RecFormat.h"
#include "app/shellbase/RecordLog.h"
#include "app/shellbase/ShellUtil.h"
#include "app/speakui/SpeechText.h"
#include "lib/book/XmlEntities.h"
#include "lib/daisy/CDaisyAnalyze.h"
#include "lib/daisy/CDaisyImport.h"
#include "lib/daisy/CDaisyTocAnalyze.h"
#include "platform/CodePage.h"
#include "platform/RuntimeHelpers.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/WinUser.h"
#include "plugins/resources-en/KvrIds.h"

// ---- CImportProg ----

BEGIN_MESSAGE_MAP(CImportProg, CStandInDialog)
    ON_WM_DESTROY()
    ON_CONTROL(EN_SETFOCUS, IDC_PROGRESS_STATUS, OnStatusFocus)
END_MESSAGE_MAP()

CImportProg::CImportProg(CWnd* parent) : CImportProg(IDD_IMPORT, parent) {}

CImportProg::CImportProg(UINT templateId, CWnd* parent) : CStandInDialog(templateId, parent) { m_bOwnLabels = true; }

CImportProg::~CImportProg() { StopRepeat(); }

void CImportProg::SetSourceFile(LPCSTR path)
{
    m_strSource = path ? path : "";
    std::string text(m_strSource);
    // m_strSource keeps the text as given, while the list gets the path without its quotes. The
    // size test keeps a lone quote from being taken as both the opening and the closing one.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    m_sourceFiles.emplace_back(text);
    // With a count below two, SetStatus adds no "current/total" to the texts.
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
    // The derived class supplies both ids; an id left at 0 keeps the template's own text.
    UINT captionId = 0;
    UINT topTextId = 0;
    GetTitleIds(captionId, topTextId);
    CString caption;
    CString topText;
    if (m_pGuidance && captionId) m_pGuidance->LoadString(captionId, caption);
    if (m_pGuidance && topTextId) m_pGuidance->LoadString(topTextId, topText);
    if (captionId) SetWindowText(caption);
    if (topTextId) ::SetDlgItemTextA(GetSafeHwnd(), IDC_PROGRESS_TITLE, topText);
    if (m_progress.GetSafeHwnd()) m_progress.SetRange(0, 100);
    // Enter starts, and the user hears so once the dialog is shown.
    if (m_start.GetSafeHwnd() && m_start.IsWindowEnabled()) {
        m_start.SetFocus();
        // FALSE tells the dialog manager that the focus is already set; TRUE would move it to the
        // first control.
        return FALSE;
    }
    return TRUE;
}

void CImportProg::SetProgress(int percent)
{
    // An unchanged percentage is not painted again. A new one is painted at once by UpdateWindow,
    // without waiting for the message queue to run dry.
    if (!m_progress.GetSafeHwnd() || m_progress.GetPos() == percent) return;
    m_progress.SetPos(percent);
    ::UpdateWindow(m_progress.GetSafeHwnd());
}

void CImportProg::SetStatusIds(UINT speechId, UINT displayId, BOOL log)
{
    CString speech;
    CString display;
    // Without guidance both strings stay empty and the status line is cleared.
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
    // For file 2 of 5 the shown text gets " 2/5" appended, and the spoken one the IDS_M_OF_D text
    // with $M replaced by 2 and $D by 5.
    if (m_bRunning && m_nFileCount > 1) {
        // Large enough for any two int values: a blank, a slash, twice 11 characters and the
        // terminator make 25.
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
    // A dialog not yet visible stays silent; the text is kept in m_strSpeechStatus, and
    // SpeakInformation says it later.
    if (m_pGuidance && GetSafeHwnd() && IsWindowVisible()) m_pGuidance->SpeakQueued(m_strSpeechStatus);
}

void CImportProg::SpeakInformation(BOOL)
{
    if (PostponeFirstSaying()) return;
    if (!m_pGuidance || !GetSafeHwnd()) return;
    for (CSpeakButton* button : {&m_start, &m_cancel})
        if (button->GetSafeHwnd()) button->EnableSpeech(TRUE);
    if (!m_strSpeechStatus.IsEmpty()) m_pGuidance->SpeakQueued(m_strSpeechStatus);
    // During a run the percentage follows the status, 0 when there is no bar. Otherwise the
    // focused control is announced.
    if (m_bRunning) {
        const int position = m_progress.GetSafeHwnd() ? m_progress.GetPos() : 0;
        m_pGuidance->SpeakQueued(m_pGuidance->FormatString(IDS_PERCENT_FINISHED, position));
    } else {
        AnnounceFocusedControl();
    }
}

void CImportProg::OnOK()
{
    // A second Enter during the run must not start the work again.
    if (m_bRunning) return;
    // Start is disabled below: the focus leaves it first.
    if (CWnd* top = GetDlgItem(IDC_PROGRESS_TITLE)) top->SetFocus();
    m_bRunning = TRUE;
    if (m_cancel.GetSafeHwnd()) {
        // Cancel is muted only while it receives the focus, so that it does not announce itself;
        // after that it speaks as usual.
        m_cancel.EnableSpeech(FALSE);
        m_cancel.SetFocus();
        m_cancel.EnableSpeech(TRUE);
    }
    if (m_start.GetSafeHwnd()) m_start.EnableWindow(FALSE);
    SpeakCaptionNow(IDOK);
    StartRunning();
}

void CImportProg::StartRunning()
{
    // Set here as well, because CReadOnlyClearDlg calls this directly without going through OnOK.
    m_bRunning = TRUE;
    StartRepeat(IDS_RUNNING);
}

void CImportProg::OnCancel()
{
    // The base class closes only when nothing runs. Dialogs whose work can be stopped override
    // this and ask first.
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
    // The status field never keeps the focus; it passes it on to the title.
    if (CWnd* top = GetDlgItem(IDC_PROGRESS_TITLE)) top->SetFocus();
}

void CImportProg::StopRepeat()
{
    if (m_pRepeat && m_pGuidance) m_pGuidance->StopRepeat(m_pRepeat);
    // Cleared so that another call does nothing: EndRun, OnDestroy and the destructor each call
    // this.
    m_pRepeat = nullptr;
}

void CImportProg::StartRepeat(UINT id)
{
    // Ends the previous repetition first, otherwise its handle would be lost and it could not be
    // stopped.
    StopRepeat();
    if (m_pGuidance) m_pRepeat = m_pGuidance->StartRepeatString(id, kRunningIntervalMs);
}

// Asks whether to stop and returns true only when the user agreed and the run is still going; the
// caller then does the stopping. Nothing is asked after the run has ended or while a question is
// already open.
bool CImportProg::ConfirmStop(std::unique_ptr<CConfirmDlg> question)
{
    if (m_bFinished || m_pConfirm) return false;
    // Held in a member, not in a local, so that the handler of the run's end can find the open
    // question and close it.
    m_pConfirm = std::move(question);
    if (m_cancel.GetSafeHwnd()) m_cancel.EnableSpeech(FALSE);
    const INT_PTR answer = m_pConfirm->DoModal();
    m_pConfirm.reset();
    // The run may have ended while the question was open (it was closed for it).
    if (m_bFinished || !GetSafeHwnd()) return false;
    if (answer == IDOK) {
        // Once the stop is agreed, Cancel stays off and the run's own end closes the dialog.
        if (m_cancel.GetSafeHwnd()) m_cancel.EnableWindow(FALSE);
        return true;
    }
    if (m_cancel.GetSafeHwnd()) {
        m_cancel.SetFocus();
        m_cancel.EnableSpeech(TRUE);
    }
    return false;
}

// Closes an open stop question and posts the message again, because DoModal in ConfirmStop must
// return before the dialog may end. True means the message was put off and the caller must return
// at once. When it arrives again with the question gone, this returns false and the caller goes
// on.
bool CImportProg::DeferWhileQuestionOpen(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!m_pConfirm || !m_pConfirm->GetSafeHwnd()) return false;
    m_pConfirm->SendMessage(WM_COMMAND, IDCANCEL, 0);
    ::PostMessageA(GetSafeHwnd(), message, wParam, lParam);
    return true;
}

std::unique_ptr<CNoticeDlg> CImportProg::MakeNotice(int mode, int speechId, int line1Id, int line2Id, int okId)
{
    // The notice has this dialog as its parent, so it has to be shown while the dialog still
    // exists.
    auto notice = std::make_unique<CNoticeDlg>(mode, this);
    notice->SetMessage(speechId, line1Id, line2Id, okId);
    return notice;
}

void CImportProg::EndRun(INT_PTR result, std::unique_ptr<CNoticeDlg> notice)
{
    // Set before the notice opens: DoModal goes on delivering posted messages, and a late report
    // must find the run finished. A null notice ends the dialog without a word.
    m_bFinished = TRUE;
    StopRepeat();
    if (notice) {
        WriteRecordLog(notice->m_strLine1 + "\n");
        WriteRecordLog(notice->m_strLine2 + "\n");
        notice->DoModal();
    }
    EndDialog(static_cast<int>(result));
}

// ---- CImportProgDaisy ----

namespace {

constexpr kelm::platform::TraceTag kTrace("DaisyImportDlg");

}  // namespace

// True for a project without phrases that has no section, or a single one with empty texts.
// PrepareProject deletes the project on true, so whatever cannot be read counts as content. The
// project must be open.
bool ProjectHoldsNothing(CMyBook& project)
{
    if (project.GetPhraseCountFrom(0) != 0) return false;
    const DWORD sections = project.GetSectionCount();
    if (sections == 0) return true;
    // Two sections count as content even when both are blank.
    if (sections > 1) return false;
    IMDBOOK_SEC_INFO first;
    // A failed read answers false and so keeps the project from being deleted.
    if (project.OpenSection(0, nullptr) != 0 || project.RequestNextSection(&first) != 0) return false;
    return first.dwPhraseCount == 0 && first.strHeading.IsEmpty() && first.strSecond.IsEmpty();
}

BEGIN_MESSAGE_MAP(CImportProgDaisy, CImportProg)
    ON_WM_DESTROY()
    ON_MESSAGE(CImportProgDaisy::kRunEnded, OnRunEnded)
    ON_MESSAGE(CImportProgDaisy::kRunProgress, OnRunProgress)
END_MESSAGE_MAP()

CImportProgDaisy::CImportProgDaisy(CWnd* parent) : CImportProg(parent) {}

CImportProgDaisy::~CImportProgDaisy()
{
    // Never created, or created and destroyed: either way no worker may outlive the sink.
    m_hNotify.store(nullptr);
    // The import goes before the reader, since BookImport was handed a plain pointer to it.
    m_pImport.reset();
    m_pCleanup.reset();
    m_pReader.reset();
}

void CImportProgDaisy::GetTitleIds(UINT& captionId, UINT& topTextId) const
{
    captionId = IDS_DAISY_IMPORT;
    topTextId = IDS_DAISY_IMPORT_2;
}

BOOL CImportProgDaisy::OnInitDialog()
{
    const BOOL result = CImportProg::OnInitDialog();
    m_bStopped.store(false);
    m_bFinished = FALSE;
    if (m_pBook) {
        // Copied because OnOK closes the book, while PrepareProject, the import and the reopening
        // in OnDestroy still need the path.
        m_strProjectPath = m_pBook->GetBookPath();
        m_strAudioDir = m_pBook->GetAudioDir();
    }
    // Set before the workers exist, so that their first report already has a window to go to.
    m_hNotify.store(GetSafeHwnd());
    m_pReader = std::make_unique<CDaisyAnalyze>();
    m_pImport = std::make_unique<CDaisyImport>(this);
    m_pCleanup = std::make_unique<CCleanupAudio>(this, FALSE);
    // The callbacks use these plain pointers: reset() empties a unique_ptr before it destroys the
    // object, and a report made during that time still has to reach its worker.
    m_pImportWorker = m_pImport.get();
    m_pCleanupWorker = m_pCleanup.get();
    m_nPhase = 0;
    SetPhaseStatus();
    // Posted, not called, so that the dialog finishes its set-up before the run starts.
    if (m_bAutoStart) ::PostMessageA(GetSafeHwnd(), WM_COMMAND, IDOK, 0);
    return result;
}

// Phase 0 waits for Start, 1 imports, and 2 converts the audio or, with no conversion wanted, only
// leads to the end. Phase 0 is not logged, since no run has begun.
void CImportProgDaisy::SetPhaseStatus()
{
    // The plug-in has one text per phase: it is both shown and said.
    switch (m_nPhase) {
    case 0: SetStatusIds(IDS_SAY_IMPORT_DAISY_BOOK, IDS_SAY_IMPORT_DAISY_BOOK, FALSE); break;
    case 1: SetStatusIds(IDS_SAY_IMPORTING_DAISY_BOOK, IDS_SAY_IMPORTING_DAISY_BOOK, TRUE); break;
    case 2: SetStatusIds(IDS_SAY_CONVERTING_AUDIO, IDS_CONVERTING_AUDIO, TRUE); break;
    default: break;
    }
}

std::unique_ptr<CConfirmDlg> CImportProgDaisy::CreateCancelConfirm()
{
    auto confirm = std::make_unique<CConfirmDlg>(CMessageDlg::kModeNormal, this);
    confirm->SetMessage(IDS_CANCEL_IMPORT_DAISY_BOOK_ARE, IDS_CANCEL_IMPORT_DAISY_LINE1,
                        IDS_CANCEL_IMPORT_DAISY_LINE2, IDS_STOP_2, IDS_CONTINUE);
    return confirm;
}

// Readies the target project and leaves it closed. A project with playing time or content stays as
// it is, and so does any project under m_bAutoStart. An empty one is deleted and made again, and
// only then are the two numbers set to 0. False makes OnOK end the run with the access error.
bool CImportProgDaisy::PrepareProject(int& lastSectionId, int& lastAudioNumber)
{
    CMyBook project;
    IMDBOOK_PRJ_INFO info;
    if (project.Open(m_strProjectPath, &info) != 1) {
        kTrace("the project %s does not open (%d)", static_cast<LPCSTR>(m_strProjectPath), project.GetImdLastError());
        if (project.IsMidstParse()) project.CloseBook();
        return false;
    }
    const DWORD totalMs = project.GetTotalTime();
    KELMSOUNDINFO sound{};
    project.GetSoundInfo(&sound);
    // Asked while the project is still open; it is closed on the next line so that it can be
    // deleted and opened again by its path.
    const bool holdsNothing = ProjectHoldsNothing(project);
    project.CloseBook();
    m_bNewProject = m_bAutoStart;
    // The row matching the project's sound; a negative row means that none matches, and
    // OnSucceeded then stores no format.
    m_nFormat = FindRecFormat(&sound);
    if (m_bAutoStart || totalMs != 0 || !holdsNothing) return true;

    m_bNewProject = TRUE;
    KELMSOUNDINFO bookSound{};
    // A project made anew takes the format of the imported book, but only if that matches a known
    // row; otherwise the row found above stays.
    if (!m_sourceFiles.empty() && GetBookSoundInfo(m_sourceFiles.front(), &bookSound)) {
        if (const int row = FindRecFormat(&bookSound); row >= 0) m_nFormat = row;
    }
    if (project.DeleteBook(m_strProjectPath, 0) != 0) {
        kTrace("the empty project %s cannot be deleted (%d)", static_cast<LPCSTR>(m_strProjectPath),
               project.GetImdLastError());
        return false;
    }
    // 2 is the answer for a project that was just created, 1 (as tested above) for one that
    // existed. After the deletion only 2 is right.
    if (project.Open(m_strProjectPath, nullptr) != 2) {
        kTrace("the project %s cannot be made again (%d)", static_cast<LPCSTR>(m_strProjectPath),
               project.GetImdLastError());
        if (project.IsMidstParse()) project.CloseBook();
        return false;
    }
    // `info` was read before the deletion, so the new project gets its former information back.
    const int stored = project.SetProjectInfo(&info);
    project.CloseBook();
    if (stored != 0) {
        kTrace("the information of the new project %s cannot be stored", static_cast<LPCSTR>(m_strProjectPath));
        return false;
    }
    // The old sections and audio files are gone, so the clean-up starts from nothing.
    lastSectionId = 0;
    lastAudioNumber = 0;
    return true;
}

void CImportProgDaisy::OnOK()
{
    if (m_bRunning || m_bFinished) return;
    WriteRecordLog("##### Import DAISY start #####\n", TRUE);
    int lastSectionId = 0;
    int lastAudioNumber = 0;
    if (m_pBook && m_pBook->IsMidstParse()) {
        IMDBOOK_SEC_INFO last;
        // Both numbers have to be read before CloseBook. They mark where the project ended before
        // the import adds to it.
        if (m_pBook->OpenSection(-1, &last) == 0) lastSectionId = last.iSectionID;
        lastAudioNumber = m_pBook->GetLastAudioNumber();
        // The shared book is closed because PrepareProject and the import open the project by its
        // path; OnDestroy opens it again.
        m_pBook->CloseBook();
    }
    // Marks the run as started before the project is prepared, so a second Enter cannot get in
    // while that takes time.
    CImportProg::OnOK();
    if (!PrepareProject(lastSectionId, lastAudioNumber)) {
        EndRun(IDCANCEL, MakeNotice(CMessageDlg::kModeError, IDS_ACCESS_ERROR, IDS_ACCESS_ERROR_2,
                                    IDS_ACCESS_ERROR_3));
        return;
    }
    m_pCleanup->SetStartPoint(lastSectionId, lastAudioNumber);
    m_pImport->SetMaxImdNccSize(m_dwSizeLimit);
    m_nPhase = 1;
    SetPhaseStatus();
    const CString source = m_sourceFiles.empty() ? CString() : m_sourceFiles.front();
    const std::string line = "BookImport " + std::string(source) + " to " + std::string(m_strProjectPath) + "\n";
    WriteRecordLog(line.c_str());
    const int started = m_pImport->BookImport(m_pReader.get(), source, m_strProjectPath, 1, 0, m_bPageConvert ? 1 : 0);
    // A run that did not start reports nothing: its code goes the way a report's does.
    if (started != 0) Post(kRunEnded, started);
}

void CImportProgDaisy::OnCancel()
{
    // Without a run no end message will come, so the base class closes the dialog directly.
    if (!m_bRunning) {
        m_bStopped.store(true);
        CImportProg::OnCancel();
        return;
    }
    if (!ConfirmStop(CreateCancelConfirm())) return;
    // Set before the Cancel calls: a worker that reports after this sees the flag and cancels
    // itself. Both workers are told, whichever phase the run is in. The dialog stays open until
    // kRunEnded arrives.
    m_bStopped.store(true);
    WriteRecordLog("Cancel\n");
    m_pImport->Cancel();
    m_pCleanup->Cancel();
}

void CImportProgDaisy::Post(UINT message, int value)
{
    // The workers' threads read the handle, hence the atomic. Once OnDestroy has cleared it,
    // reports are dropped.
    if (const HWND window = m_hNotify.load()) ::PostMessageA(window, message, static_cast<WPARAM>(value), 0);
}

void CImportProgDaisy::PostProgress(int done, int total)
{
    // 30 of 120 is posted as 25. A total of 0 posts nothing, a negative count is taken as 0, and
    // MulDiv multiplies in 64 bits, so 100 * done cannot overflow.
    if (total > 0) Post(kRunProgress, std::clamp(MulDiv(100, std::max(done, 0), total), 0, 100));
    std::this_thread::yield();
}

// Each worker stops only itself: it is alive while it reports, whereas the other may be
// going away on the dialog's thread.
int CImportProgDaisy::OnProgress(int done, int total)
{
    PostProgress(done, total);
    if (m_bStopped.load()) m_pImportWorker->Cancel();
    return 0;
}

int CImportProgDaisy::OnFinish(int code)
{
    Post(kRunEnded, code);
    return 0;
}

void CImportProgDaisy::Progress(int done, int total)
{
    PostProgress(done, total);
    if (m_bStopped.load()) m_pCleanupWorker->Cancel();
}

// Both workers end with the same message; OnRunEnded tells them apart by m_nPhase.
void CImportProgDaisy::Finished(int code) { OnFinish(code); }

LRESULT CImportProgDaisy::OnRunProgress(WPARAM wParam, LPARAM)
{
    if (!m_bFinished) SetProgress(static_cast<int>(wParam));
    return 0;
}

// Takes the end of either phase. A successful import leads on to phase 2, and any other end
// finishes the dialog. Without audio conversion the success is posted once more and comes back as
// the end of phase 2, so both ways finish through the same lines.
LRESULT CImportProgDaisy::OnRunEnded(WPARAM wParam, LPARAM)
{
    const int code = static_cast<int>(wParam);
    // Just one end counts; a further one, such as a worker's answer after a failure, is ignored.
    if (m_bFinished) return 0;
    if (m_nPhase == 1 && code == DACV_ERR_SUCCESS) {
        m_nPhase = 2;
        // A stop confirmed as the import ended starts no conversion.
        if (m_bStopped.load()) {
            // Goes through the queue like a worker's report, so that the cancelled branch below
            // handles it.
            Post(kRunEnded, DACV_ERR_CANCELED);
        } else if (m_bAudioConvert) {
            SetPhaseStatus();
            if (!m_pCleanup->Start(m_strProjectPath)) Post(kRunEnded, DACV_ERR_FAILED);
        } else {
            Post(kRunEnded, DACV_ERR_SUCCESS);
        }
        return 0;
    }
    if (m_pConfirm && m_pConfirm->GetSafeHwnd()) {
        // The question is answered as Cancel would; the end is taken once it has gone.
        m_pConfirm->SendMessage(WM_COMMAND, IDCANCEL, 0);
        Post(kRunEnded, code);
        return 0;
    }
    m_bFinished = TRUE;
    StopRepeat();
    if (m_cancel.GetSafeHwnd()) m_cancel.EnableWindow(FALSE);
    if (m_nPhase == 2 && code == DACV_ERR_SUCCESS) {
        // Called under m_bAutoStart too, because it also stores the book's information; only its
        // notice is dropped there.
        std::unique_ptr<CNoticeDlg> notice = OnSucceeded();
        if (m_bAutoStart) {
            notice.reset();
            if (m_pGuidance) m_pGuidance->Stop();
        }
        EndRun(IDOK, std::move(notice));
    } else if (code == DACV_ERR_CANCELED) {
        if (m_pGuidance) m_pGuidance->SpeakNowString(IDS_CANCELLED);
        WriteRecordLog("Canceled\n");
        EndRun(IDCANCEL, nullptr);
    } else {
        // The flag makes a worker that still reports cancel itself while the notice is open.
        m_bStopped.store(true);
        kTrace("the run ended with %d in phase %d", code, m_nPhase);
        EndRun(IDCANCEL, ErrorNotice(code));
    }
    return 0;
}

// Chooses the notice by order as well as by code. The disk is checked before the access codes, so
// DACV_ERR_WRITE on a full disk speaks of missing space and only otherwise of an access error.
// Codes that match nothing get the unknown error.
std::unique_ptr<CNoticeDlg> CImportProgDaisy::ErrorNotice(int code) const
{
    // The notice needs a non-const parent window; the dialog's own state is not changed here.
    auto* parent = const_cast<CImportProgDaisy*>(this);
    const int mode = CMessageDlg::kModeError;
    if (code == DACV_ERR_SOURCE)
        return parent->MakeNotice(mode, IDS_INCORRECT_PROJECT_DATA, IDS_INCORRECT_PROJECT_DATA_LINE1,
                          IDS_INCORRECT_PROJECT_DATA_LINE2);
    if (code == -999)
        return parent->MakeNotice(mode, IDS_REACHED_MAXIMUM_SIZE_FOR_THE, IDS_REACHED_MAXIMUM_SIZE_LINE1,
                          IDS_REACHED_MAXIMUM_SIZE_LINE2);
    if (IsDiskFull(m_strAudioDir))
        return parent->MakeNotice(mode, IDS_NOT_ENOUGH_SPACE_AVAILABLE_2, IDS_NOT_ENOUGH_SPACE_AVAILABLE_3,
                          IDS_NOT_ENOUGH_SPACE_LINE2);
    if (code == DACV_ERR_TARGET || code == DACV_ERR_WRITE || code == DACV_ERR_READ || code == -6)
        return parent->MakeNotice(mode, IDS_ACCESS_ERROR, IDS_ACCESS_ERROR_2, IDS_ACCESS_ERROR_3);
    return parent->MakeNotice(mode, IDS_UNKNOWN_ERROR, IDS_UNKNOWN_ERROR_2, IDS_UNKNOWN_ERROR_LINE2);
}

std::unique_ptr<CNoticeDlg> CImportProgDaisy::OnSucceeded()
{
    // A project that already had content keeps its own title and information.
    if (m_bNewProject) {
        IPA_TITLE_INFO title;
        const CString source = m_sourceFiles.empty() ? CString() : m_sourceFiles.front();
        CMyBook project;
        IMDBOOK_PRJ_INFO info;
        bool stored = false;
        if (m_pReader->GetTitleInfo(source, &title) == 0 && project.Open(m_strProjectPath, &info) == 1) {
            TakeTitleTexts(title, info);
            // Without conversion the row found in PrepareProject is recorded as the project's
            // format.
            if (!m_bAudioConvert && m_nFormat >= 0) SetRecFormat(m_nFormat, &info);
            stored = project.SetProjectInfo(&info) == 0;
        }
        if (project.IsMidstParse()) project.CloseBook();
        // A failure here is only traced: the sections are already imported, so the run still
        // counts as finished.
        if (!stored) kTrace("the book's information did not reach %s", static_cast<LPCSTR>(m_strProjectPath));
    }
    return MakeNotice(CMessageDlg::kModeNormal, IDS_FINISHED_DAISY_IMPORT, IDS_FINISHED_DAISY_IMPORT_LINE1,
                      IDS_FINISHED_DAISY_IMPORT_LINE2, IDS_CHECK);
}

void CImportProgDaisy::OnDestroy()
{
    // No report may reach the dialog from here on; the workers stop before they are freed.
    m_hNotify.store(nullptr);
    m_bStopped.store(true);
    if (m_pImport) m_pImport->Cancel();
    if (m_pCleanup) m_pCleanup->Cancel();
    m_pImport.reset();
    m_pCleanup.reset();
    m_pReader.reset();
    CImportProg::OnDestroy();
    // Opens the shared book again after OnOK closed it, and only once the workers are gone, so
    // they no longer use the project. A book that was never closed is left alone.
    if (m_pBook && !m_strProjectPath.IsEmpty() && !m_pBook->IsMidstParse() &&
        m_pBook->Open(m_strProjectPath, nullptr) == -1)
        kTrace("the project %s does not open again", static_cast<LPCSTR>(m_strProjectPath));
}

// ---- CImportProgToc ----

namespace {

constexpr kelm::platform::TraceTag kTocTrace("TocImportDlg");

/// The run's end codes (kRunEnded's wParam).
constexpr int kTocDone = 0;
constexpr int kTocCancelled = 1;
constexpr int kTocUnreadable = 2;
constexpr int kTocFailed = -1;

/// A table field as the import takes it: one carriage return at the line's end dropped,
/// then one pair of enclosing double quotes. Empty when absent.
std::string TableText(const char* field, bool lastOfRow)
{
    std::string text(field ? field : "");
    // The carriage return has to go first: in "Chapter 1" with quotes and a trailing return, the
    // closing quote becomes the last character only then, and both quotes can be removed.
    if (lastOfRow && !text.empty() && text.back() == '\r') text.pop_back();
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    return text;
}

/// UTF-8 `text` cut after its n-th character (a character never split).
std::string FirstUtf8Characters(std::string_view text, int characters)
{
    // Each round takes one lead byte and then the bytes of the form 10xxxxxx that continue it. One
    // character of a text starting with C3 A9 sets `end` to 2, so both bytes are kept.
    size_t end = 0;
    for (int n = 0; n < characters && end < text.size(); ++n) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    return std::string(text.substr(0, end));
}

}  // namespace

BEGIN_MESSAGE_MAP(CImportProgToc, CImportProg)
    ON_WM_DESTROY()
    ON_MESSAGE(CImportProgToc::kRunEnded, OnRunEnded)
    ON_MESSAGE(CImportProgToc::kRunProgress, OnRunProgress)
END_MESSAGE_MAP()

CImportProgToc::CImportProgToc(CWnd* parent) : CImportProg(parent) {}

CImportProgToc::~CImportProgToc()
{
    // Never shown, or shown and gone: no worker may outlive the dialog either way.
    if (m_hCancel) SetEvent(m_hCancel);
    if (m_worker.joinable()) m_worker.join();
    // Closed after the join, because the worker waits on these handles.
    for (HANDLE event : {m_hCancel, m_hStart})
        if (event) CloseHandle(event);
}

void CImportProgToc::GetTitleIds(UINT& captionId, UINT& topTextId) const
{
    captionId = IDS_TOC_IMPORT;
    topTextId = IDS_TOC_IMPORT_2;
}

BOOL CImportProgToc::OnInitDialog()
{
    const BOOL result = CImportProg::OnInitDialog();
    SetStatusIds(IDS_SAY_RUN_TOC_IMPORT, IDS_RUN_TOC_IMPORT_ARE_YOU, FALSE);
    m_limit.SetLimit(kTextLimit);
    if (m_pGuidance) m_pGuidance->LoadString(IDS_HEADING, m_strHeadingWord);
    m_bFinished = FALSE;
    // No percentage equals -1, so the first report is posted even when it is 0.
    m_nLastPercent = -1;
    m_hNotify = GetSafeHwnd();
    // Both events are manual-reset (second argument TRUE): once set they stay set, so StopAsked
    // can test the cancel event any number of times without using it up.
    m_hCancel = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_hStart = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (m_hCancel && m_hStart) {
        // The worker starts with the dialog and waits in Work for one of the events. Handles,
        // limit and heading word are set before this line because the worker reads them without a
        // lock.
        m_worker = std::thread([this] { Work(); });
    } else {
        kTocTrace("the run's events cannot be made");
        PostEnd(kTocFailed, -1);
    }
    return result;
}

void CImportProgToc::OnOK()
{
    // Without a worker nobody would take the start event and the run would never end.
    if (m_bRunning || m_bFinished || !m_worker.joinable()) return;
    CImportProg::OnOK();
    SetStatusIds(IDS_SAY_RUNNING_IMPORT_TOC_FILE, IDS_RUNNING_IMPORT_TOC_FILE, FALSE);
    // Released last: from here on the worker uses the book and the file list on its own thread.
    SetEvent(m_hStart);
}

void CImportProgToc::OnCancel()
{
    if (m_bFinished || m_pConfirm) return;
    // Before Start the worker is still waiting, so the cancel event makes it post the cancelled
    // end, and OnRunEnded closes the dialog. Only without a worker is the dialog closed from here.
    if (!m_bRunning || !m_worker.joinable()) {
        // The waiting worker ends the run as cancelled.
        if (m_hCancel && m_worker.joinable()) {
            SetEvent(m_hCancel);
        } else {
            CImportProg::OnCancel();
        }
        return;
    }
    if (m_cancel.GetSafeHwnd()) {
        m_cancel.EnableSpeech(FALSE);
        // Off while the question is open, and switched on again below only if the user chooses to
        // continue.
        m_cancel.EnableWindow(FALSE);
    }
    m_pConfirm = std::make_unique<CConfirmDlg>(CMessageDlg::kModeNormal, this);
    m_pConfirm->SetMessage(IDS_SAY_CANCEL_TOC_IMPORT, IDS_CANCEL_TOC_IMPORT_ARE_YOU, -1, IDS_STOP_2, IDS_CONTINUE);
    const INT_PTR answer = m_pConfirm->DoModal();
    m_pConfirm.reset();
    // The run can end while the question is open, since DoModal keeps delivering messages; in that
    // case there is nothing left to stop.
    if (m_bFinished || !GetSafeHwnd()) return;
    if (answer == IDOK) {
        SetEvent(m_hCancel);  // Cancel stays off: the run ends by itself
    } else if (m_cancel.GetSafeHwnd()) {
        m_cancel.EnableWindow(TRUE);
        m_cancel.SetFocus();
        m_cancel.EnableSpeech(TRUE);
    }
}

void CImportProgToc::OnDestroy()
{
    if (m_hCancel) SetEvent(m_hCancel);
    // The wait ends because the import loops ask StopAsked before every heading or row. Reports
    // are posted, not sent, so the worker does not wait for this thread to take them. m_limit is
    // freed only afterwards, since the worker cuts texts with it.
    if (m_worker.joinable()) m_worker.join();
    m_limit.Free();
    CImportProg::OnDestroy();
}

void CImportProgToc::PostEnd(int code, int detail)
{
    ::PostMessageA(m_hNotify, kRunEnded, static_cast<WPARAM>(code), static_cast<LPARAM>(detail));
}

void CImportProgToc::ReportProgress(int done, int total)
{
    // MulDiv answers -1 for a total of 0, which the clamp turns into 0.
    const int percent = std::clamp(MulDiv(100, done, total), 0, 100);
    // Posts a percentage only when it changes: 1000 rows cause at most 101 messages, not 1000.
    if (percent == m_nLastPercent) return;
    m_nLastPercent = percent;
    ::PostMessageA(m_hNotify, kRunProgress, static_cast<WPARAM>(percent), 0);
    std::this_thread::yield();
}

// On a stop this posts the cancelled end itself, so the caller has to leave without posting
// another.
bool CImportProgToc::StopAsked()
{
    if (WaitForSingleObject(m_hCancel, 0) != WAIT_OBJECT_0) return false;
    PostEnd(kTocCancelled, -1);
    return true;
}

std::string CImportProgToc::Limit(const char* text)
{
    const LPCSTR limited = m_limit.Truncate(text ? text : "");
    return limited ? limited : "";
}

// Returns the id after `id`, where 0 asks for the first section. 0 comes back at the end of the
// book and on failure alike, and the loops over `id > 0` stop there.
int CImportProgToc::NextSection(int id)
{
    IMDBOOK_SEC_INFO next;
    if (m_pBook->OpenSection(id, nullptr) != 0 || m_pBook->RequestNextSection(&next) != 0) return 0;
    return next.iSectionID;
}

void CImportProgToc::Work()
{
    const HANDLE events[] = {m_hCancel, m_hStart};
    // When both events are set, WaitForMultipleObjects reports the lower index. Cancel stands
    // first in the array, so it wins over Start.
    if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
        PostEnd(kTocCancelled, -1);
        return;
    }
    const std::string path = m_sourceFiles.empty() ? std::string() : std::string(m_sourceFiles.front());
    const size_t dot = path.rfind('.');
    const size_t slash = path.find_last_of("/\\");
    // The name needs an extension in its last part: in "C:\a.b\toc" the dot comes before the last
    // slash, so the file is refused. The book has to be open too.
    if (!m_pBook || !m_pBook->IsMidstParse() || dot == std::string::npos || dot == 0 ||
        (slash != std::string::npos && dot < slash)) {
        PostEnd(kTocUnreadable, -1);
        return;
    }
    int firstSection = m_nStartSection;
    // Without a start section the import begins at the first one; 0 means an empty book, to which
    // everything is appended.
    if (firstSection <= 0) firstSection = NextSection(0);
    const std::string_view extension = std::string_view(path).substr(dot + 1);
    int result = 0;
    // The extension alone decides: html and htm are read as an NCC, csv as a table with commas,
    // and anything else as one heading per line.
    if (kelm::platform::EqualsNoCase(extension, "html") || kelm::platform::EqualsNoCase(extension, "htm"))
        result = ImportNcc(path, firstSection);
    else
        result = ImportTable(path, kelm::platform::EqualsNoCase(extension, "csv"), firstSection);
    // A failed or stopped import has already posted its end; a second one must not follow.
    if (result < 0) return;

    IMDBOOK_SEC_INFO first;
    IMDBOOK_PRJ_INFO info;
    if (m_pBook->OpenSection(0, nullptr) == 0 && m_pBook->RequestNextSection(&first) == 0 &&
        m_pBook->GetProjectInfo(&info) == 0) {
        // Read after the import, so the project's title becomes the new first heading, also where
        // ImportNcc has just stored the title of the book.
        info.strTitle = first.strHeading;
        if (m_pBook->SetProjectInfo(&info) != 0) kTocTrace("the title could not be stored");
    }
    // Brings the bar to 100 even when fewer headings were taken than the total promised.
    ReportProgress(1, 1);
    PostEnd(kTocDone, 0);
}

// Lays the headings of an NCC over the sections from firstSection on and appends what is left:
// with 10 sections and 12 headings, 10 are renamed and 2 added. Returns 0, or -1 after it has
// posted the end. Once ParseNcc has succeeded, every way out goes through EndParseNcc.
int CImportProgToc::ImportNcc(const std::string& path, int firstSection)
{
    CDaisyTocAnalyze toc;
    if (toc.ParseNcc(path.c_str()) != 0) {
        PostEnd(kTocUnreadable, -1);
        return -1;
    }
    IPA_TITLE_INFO title;
    if (toc.GetTitleInfo(&title) != 0 || toc.SetHeadingLevel(static_cast<int>(title.dwMaxDepth)) < 0 ||
        toc.JumpToHead() < 0) {
        toc.EndParseNcc();
        PostEnd(kTocUnreadable, -1);
        return -1;
    }
    IMDBOOK_PRJ_INFO info;
    // Stored before any heading, because the charset taken over here is the one the heading texts
    // are in.
    if (m_pBook->GetProjectInfo(&info) == 0) {
        TakeTitleTexts(title, info);
        if (m_pBook->SetProjectInfo(&info) != 0) kTocTrace("the book's information could not be stored");
    }
    const int total = static_cast<int>(title.dwSectionCount);
    int done = 0;
    // The texts come in the book's charset, which the project now has too: a UTF-8 book's
    // are cut by UTF-8 characters.
    const bool utf8 = kelm::book::CodePageOfCharset(std::string_view(title.strCharset)) == CP_UTF8;
    // The current heading's text (cut whole) and level.
    const auto current = [&](std::string& text, int& level) {
        CPhraseInfo heading;
        toc.GetCurPhrase(&heading);
        const char* characters = toc.GetCharacters(&heading);
        text = utf8 ? FirstUtf8Characters(characters ? characters : "", kTextLimit) : Limit(characters);
        // Section levels run from 1 to 6; anything outside is moved to the nearer end.
        level = std::clamp<int>(heading.m_wHeadingLevel, 1, 6);
    };
    std::string text;
    int level = 1;
    // An empty book skips the renaming: every heading is appended, as the other kinds do.
    for (int id = firstSection; id > 0; id = NextSection(id)) {
        if (StopAsked()) {
            toc.EndParseNcc();
            return -1;
        }
        // When the headings run out first, the remaining sections keep their own texts.
        if (toc.SkipHeading(1, nullptr) <= 0) break;
        current(text, level);
        m_pBook->SetSectionString(id, text.c_str(), nullptr, 0);
        m_pBook->SetLevelVal(id, level);
        ReportProgress(++done, total);
    }
    while (toc.SkipHeading(1, nullptr) > 0) {
        if (StopAsked()) {
            toc.EndParseNcc();
            return -1;
        }
        current(text, level);
        IMDBOOK_SEC_INFO section;
        section.iLevel = level;
        section.strHeading = text.c_str();
        // Ends the run as failed; the sections changed or added so far stay in the book.
        if (m_pBook->AppendSection(&section) == -1) {
            toc.EndParseNcc();
            PostEnd(kTocFailed, -1);
            return -1;
        }
        ReportProgress(++done, total);
    }
    toc.EndParseNcc();
    return 0;
}

// Lays the table's rows over the sections from firstSection on and appends the rest, as ImportNcc
// does with headings. Returns 0, or -1 after the end has been posted.
int CImportProgToc::ImportTable(const std::string& path, bool csv, int firstSection)
{
    CCsvTable table(csv ? ',' : '\n');
    if (!table.Load(path.c_str()) || table.GetRowCount() == 0) {
        PostEnd(kTocUnreadable, -1);
        return -1;
    }
    const int total = table.GetRowCount();
    // Level (0 when not given), heading and comment of a row; texts empty when absent.
    struct Item {
        int level = 0;
        std::string heading;
        std::string comment;
    };
    const auto read = [&](const CCsvTable::Row& row) {
        Item item;
        const int last = static_cast<int>(row.size()) - 1;
        // Only the last field of a row can carry the line's carriage return, so TableText has to
        // know which one that is.
        const auto field = [&](int index) { return TableText(table.GetField(&row, index), index == last); };
        if (csv) {
            // atoi gives 0 for an absent field or one that is no number, which means "no level".
            // The row 2,"Intro",note gives level 2, heading Intro and comment note.
            item.level = std::atoi(field(0).c_str());
            item.heading = Limit(field(1).c_str());
            item.comment = Limit(field(2).c_str());
        } else {
            item.heading = Limit(field(0).c_str());
        }
        return item;
    };
    int row = 0;
    if (firstSection > 0) {
        for (int id = firstSection; id > 0 && row < total; id = NextSection(id)) {
            if (StopAsked()) return -1;
            const CCsvTable::Row* fetched = table.GetRow(row);
            if (!fetched) break;
            const Item item = read(*fetched);
            // A level outside 1 to 6 leaves the section at the level it has.
            if (item.level >= 1 && item.level <= 6) m_pBook->SetLevelVal(id, item.level);
            // An absent text leaves the section's own.
            m_pBook->SetSectionString(id, item.heading.empty() ? nullptr : item.heading.c_str(),
                                      item.comment.empty() ? nullptr : item.comment.c_str(), 0);
            ReportProgress(++row, total);
        }
    }
    // Goes on at the first row not yet used; with an empty book that is row 0.
    while (row < total) {
        if (StopAsked()) return -1;
        const CCsvTable::Row* fetched = table.GetRow(row);
        if (!fetched) break;
        const Item item = read(*fetched);
        IMDBOOK_SEC_INFO section;
        // A new section has no level of its own to keep, so a missing or invalid one becomes 1,
        // and a missing heading becomes the word loaded in OnInitDialog.
        section.iLevel = item.level >= 1 && item.level <= 6 ? item.level : 1;
        section.strHeading = item.heading.empty() ? m_strHeadingWord : CString(item.heading.c_str());
        section.strSecond = item.comment.c_str();
        if (m_pBook->AppendSection(&section) == -1) {
            PostEnd(kTocFailed, -1);
            return -1;
        }
        ReportProgress(++row, total);
    }
    return 0;
}

LRESULT CImportProgToc::OnRunProgress(WPARAM wParam, LPARAM)
{
    if (!m_bFinished) SetProgress(static_cast<int>(wParam));
    return 0;
}

LRESULT CImportProgToc::OnRunEnded(WPARAM wParam, LPARAM)
{
    if (m_bFinished) return 0;
    // An open stop question is closed first; the same message then comes again and passes this
    // line.
    if (DeferWhileQuestionOpen(kRunEnded, wParam, 0)) return 0;
    m_bFinished = TRUE;
    StopRepeat();
    if (m_start.GetSafeHwnd()) m_start.EnableWindow(FALSE);
    // The cast restores the sign: kTocFailed travels as a large WPARAM and is -1 again here.
    const int code = static_cast<int>(wParam);
    if (code == kTocCancelled) {
        if (m_pGuidance) m_pGuidance->SpeakNowString(IDS_CANCELLED);
        EndDialog(IDCANCEL);
        return 0;
    }
    std::unique_ptr<CNoticeDlg> notice;
    if (code == kTocDone) {
        notice = MakeNotice(CMessageDlg::kModeNormal, IDS_SAY_FINISHED_TOC_IMPORT, IDS_FINISHED_TOC_IMPORT, -1,
                            IDS_CHECK);
    } else if (code == kTocUnreadable) {
        notice = MakeNotice(CMessageDlg::kModeError, IDS_SAY_UNABLE_TO_READ_TOC_FILE,
                            IDS_UNABLE_TO_READ_TOC_FILE, -1);
    } else {
        kTocTrace("the run ended with %d", code);
        notice = MakeNotice(CMessageDlg::kModeError, IDS_UNKNOWN_ERROR, IDS_UNKNOWN_ERROR_2,
                            IDS_UNKNOWN_ERROR_LINE2);
    }
    notice->DoModal();
    EndDialog(code == kTocDone ? IDOK : IDCANCEL);
    return 0;
}

// ---- CReadOnlyClearDlg ----

namespace {
constexpr kelm::platform::TraceTag kReadOnlyTrace("ReadOnlyClearDlg");
}  // namespace

BEGIN_MESSAGE_MAP(CReadOnlyClearDlg, CImportProg)
    ON_WM_DESTROY()
    ON_MESSAGE(CReadOnlyClearDlg::kStart, OnStart)
    ON_MESSAGE(CReadOnlyClearDlg::kRunEnded, OnRunEnded)
    ON_MESSAGE(CReadOnlyClearDlg::kRunProgress, OnRunProgress)
END_MESSAGE_MAP()

CReadOnlyClearDlg::~CReadOnlyClearDlg()
{
    // This worker has no cancel event, so the join lasts until the list is done.
    if (m_worker.joinable()) m_worker.join();
}

// Lists the read-only files directly inside `folder`, without its subfolders, and replaces the
// earlier list. Returns their number, or -1 when the folder cannot be searched. It has to run
// before the dialog opens, since the worker goes by this list.
int CReadOnlyClearDlg::CollectReadOnlyFiles(LPCSTR folder)
{
    m_files.clear();
    const std::string base(folder ? folder : "");
    WIN32_FIND_DATAA found{};
    const HANDLE search = FindFirstFileA(kelm::platform::JoinPath(base, "*.*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return -1;
    do {
        // In a do-while loop `continue` goes to the condition, so FindNextFileA still moves on to
        // the next entry.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
            m_files.emplace_back(kelm::platform::JoinPath(base, found.cFileName));
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return static_cast<int>(m_files.size());
}

bool CReadOnlyClearDlg::ClearOne(const CString& file)
{
    const DWORD attributes = GetFileAttributesA(file);
    // Tested before the change: the failure value has every bit set and would otherwise be written
    // back as attributes. Only the read-only bit is removed; hidden, archive and the others stay.
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    return SetFileAttributesA(file, attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) != FALSE;
}

// Does the same work without the dialog, on the caller's thread, and returns how many files were
// changed. A result below the list's size means that some refused.
int CReadOnlyClearDlg::ClearListed()
{
    return static_cast<int>(std::count_if(m_files.begin(), m_files.end(), ClearOne));
}

BOOL CReadOnlyClearDlg::OnInitDialog()
{
    CImportProg::OnInitDialog();
    SetStatusIds(IDS_RUNNING_UN_CHECK_READ_ONLY, IDS_RUNNING_UN_CHECK_READ_ONLY, FALSE);
    StartRunning();
    // No choice to make: the dialog ends above its button row, the buttons are off and the
    // work starts by itself.
    RECT dialog{};
    RECT button{};
    if (CWnd* start = GetDlgItem(IDOK)) {
        GetWindowRect(&dialog);
        start->GetWindowRect(&button);
        // Cuts the window just above the Start button: from top 100 to a button at 350 the height
        // becomes 250. A button outside the dialog's area changes nothing.
        if (button.top > dialog.top && button.top < dialog.bottom)
            MoveWindow(dialog.left, dialog.top, dialog.right - dialog.left, button.top - dialog.top, FALSE);
    }
    for (const int id : {IDOK, IDCANCEL})
        if (CWnd* item = GetDlgItem(id)) item->EnableWindow(FALSE);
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
    // A second kStart must not assign to a running thread, which would end the program.
    if (m_worker.joinable()) return 0;
    const HWND window = GetSafeHwnd();
    // The list is complete before the worker starts and only read by it.
    m_worker = std::thread([this, window] {
        const int count = static_cast<int>(m_files.size());
        int refused = 0;
        for (int i = 0; i < count; ++i) {
            // Counts the files done before this one: with three files the values are 0 (not
            // posted), 33 and 67, and the 100 follows after the loop. Inside the loop `count` is
            // at least 1, so there is no division by 0.
            if (const int percent = MulDiv(i, 100, count); percent > 0)
                ::PostMessageA(window, kRunProgress, static_cast<WPARAM>(percent), 0);
            if (!ClearOne(m_files[static_cast<size_t>(i)])) ++refused;
        }
        ::PostMessageA(window, kRunProgress, 100, 0);
        ::PostMessageA(window, kRunEnded, static_cast<WPARAM>(refused), 0);
    });
    return 0;
}

LRESULT CReadOnlyClearDlg::OnRunProgress(WPARAM wParam, LPARAM)
{
    SetProgress(static_cast<int>(wParam));
    return 0;
}

LRESULT CReadOnlyClearDlg::OnRunEnded(WPARAM wParam, LPARAM)
{
    StopRepeat();
    // Short, because kRunEnded is the last thing the worker does.
    if (m_worker.joinable()) m_worker.join();
    // A file that refused leaves the book read-only: saying "done" would be false.
    const bool refused = wParam != 0;
    if (refused) kReadOnlyTrace("%d read-only files refused the change", static_cast<int>(wParam));
    std::unique_ptr<CNoticeDlg> notice =
        refused ? MakeNotice(CMessageDlg::kModeError, IDS_ACCESS_ERROR, IDS_ACCESS_ERROR_2, IDS_ACCESS_ERROR_3)
                : MakeNotice(CMessageDlg::kModeNormal, IDS_UN_CHECKED_READ_ONLY, IDS_UN_CHECKED_READ_ONLY, -1,
                             IDS_CHECK);
    notice->DoModal();
    EndDialog(refused ? IDCANCEL : IDOK);
    return 0;
}

void CReadOnlyClearDlg::OnDestroy()
{
    // If the window goes away early, this waits for all listed files; the worker uses m_files,
    // which must outlast it.
    if (m_worker.joinable()) m_worker.join();
    CImportProg::OnDestroy();
}
