/*
 * Measures, on a worker thread, where the closing pause of the book's phrases begins and stores
 * that time with each phrase it could analyse. The worker is created with the dialog but sleeps
 * until OnOK sets the start event; from then on it walks the book and reports through posted
 * messages, which OnRunProgress and OnRunFinished handle on the dialog's thread. Both events are
 * manual-reset, so a cancel stays visible to every later check. StopWorker has to join the thread
 * before the events are closed.
 */
#include "app/dialogs/CPauseDetectDlg.h"

#include <algorithm>
#include <memory>
#include <string>

#include "app/dialogs/CPauseDetector.h"
#include "app/dialogs/MessageDialogs.h"
#include "app/shellbase/CMyBook.h"
#include "app/shellbase/DialogView.h"
#include "platform/RuntimeHelpers.h"
#include "platform/Trace.h"
#include "platform/WinSync.h"
#include "platform/ui/WinUser.h"
#include "plugins/resources-en/KvrIds.h"

namespace {

constexpr kelm::platform::TraceTag kTrace("PauseDetectDlg");

}  // namespace

BEGIN_MESSAGE_MAP(CPauseDetectDlg, CImportProg)
    ON_WM_DESTROY()
    ON_MESSAGE(CPauseDetectDlg::kRunFinished, OnRunFinished)
    ON_MESSAGE(CPauseDetectDlg::kRunProgress, OnRunProgress)
END_MESSAGE_MAP()

CPauseDetectDlg::CPauseDetectDlg(CWnd* parent)
    : CImportProg(parent), m_hCancel(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      m_hStart(CreateEventA(nullptr, TRUE, FALSE, nullptr))
{
}

CPauseDetectDlg::~CPauseDetectDlg()
{
    // Never shown, or shown and destroyed: either way no worker may outlive the events.
    StopWorker();
    CloseHandle(m_hCancel);
    CloseHandle(m_hStart);
}

void CPauseDetectDlg::GetTitleIds(UINT& captionId, UINT& topTextId) const
{
    captionId = IDS_DETECTING_THE_PAUSE_TIME;
    topTextId = IDS_DETECTION_OF_THE_PAUSE_TIME;
}

BOOL CPauseDetectDlg::OnInitDialog()
{
    const BOOL result = CImportProg::OnInitDialog();
    SetStatusIds(IDS_SAY_RUN_DETECTING_PAUSE_TIME, IDS_RUN_DETECTING_PAUSE_TIME, TRUE);
    m_hNotify.store(GetSafeHwnd());
    // The window handle is stored before the thread exists, so its first post has a target. The
    // joinable test matters because assigning to a std::thread that is still joinable terminates
    // the process.
    if (!m_worker.joinable()) m_worker = std::thread([this] { WorkerMain(); });
    return result;
}

void CPauseDetectDlg::OnOK()
{
    if (m_bRunning || m_bFinished) return;
    CImportProg::OnOK();
    // The book is marked as changed before the run, since even a cancelled or failed run may
    // already have stored some times.
    if (IDialogView* view = kelm::shell::GetDialogView()) view->SetBookChanged();
    SetStatusIds(IDS_SAY_DETECTING_PAUSE_TIME, IDS_DETECTING_PAUSE_TIME_STATUS, TRUE);
    // Comes last: from here the worker may be reading and changing the book.
    SetEvent(m_hStart);
}

void CPauseDetectDlg::OnCancel()
{
    if (!m_bRunning) {
        // Before Start the worker is only waiting; this wakes it and it returns without posting a
        // finish.
        SetEvent(m_hCancel);
        CImportProg::OnCancel();
        return;
    }
    // m_pConfirm doubles as the "question open" flag. DoModal keeps handling messages, so Cancel
    // can arrive again while the question is showing.
    if (m_bFinished || m_pConfirm) return;
    m_pConfirm = std::make_unique<CConfirmDlg>(CMessageDlg::kModeNormal, this);
    m_pConfirm->SetMessage(IDS_CANCEL_DETECTING_THE_PAUSE_TIME, IDS_CANCEL_DETECTING_LINE1,
                           IDS_CANCEL_DETECTING_LINE2, IDS_STOP_2, IDS_CONTINUE);
    if (m_cancel.GetSafeHwnd()) m_cancel.EnableSpeech(FALSE);
    const INT_PTR answer = m_pConfirm->DoModal();
    m_pConfirm.reset();
    // The run may have finished or the window gone while the question was open; the controls are
    // then left alone.
    if (m_bFinished || !GetSafeHwnd()) return;
    // Every answer except IDCANCEL stops the run. The dialog stays open until the worker's finish
    // message arrives and closes it.
    if (answer != IDCANCEL) {
        if (m_cancel.GetSafeHwnd()) m_cancel.EnableWindow(FALSE);
        SetEvent(m_hCancel);
    } else if (m_cancel.GetSafeHwnd()) {
        m_cancel.SetFocus();
        m_cancel.EnableSpeech(TRUE);
    }
}

void CPauseDetectDlg::Post(UINT message, WPARAM wParam, LPARAM lParam)
{
    // The handle is loaded once, so the test and the post use the same value even if StopWorker
    // clears it in between.
    if (const HWND window = m_hNotify.load()) ::PostMessageA(window, message, wParam, lParam);
}

void CPauseDetectDlg::PostProgress(int percent) { Post(kRunProgress, static_cast<WPARAM>(percent), 0); }

void CPauseDetectDlg::PostFinished(int kind, int unanalysed)
{
    Post(kRunFinished, static_cast<WPARAM>(kind), static_cast<LPARAM>(unanalysed));
}

void CPauseDetectDlg::WorkerMain()
{
    const HANDLE either[2] = {m_hCancel, m_hStart};
    if (WaitForMultipleObjects(2, either, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
    // A cancel that came with Start (the dialog going at once) runs nothing.
    if (WaitForSingleObject(m_hCancel, 0) == WAIT_OBJECT_0) return;
    int unanalysed = 0;
    const int kind = DetectAll(unanalysed);
    PostFinished(kind, unanalysed);
}

// Goes through the sections twice: first to add up the phrase counts for the percentage, then to
// measure. Times are stored phrase by phrase and nothing here undoes them, so a run that is
// cancelled or fails midway keeps what it had stored.
int CPauseDetectDlg::DetectAll(int& unanalysed)
{
    CMyBook* const book = m_pBook;
    if (book == nullptr || book->OpenSection(0, nullptr) != 0) return kError;
    DWORD total = 0;
    IMDBOOK_SEC_INFO section;
    int stepped = 0;
    while ((stepped = book->RequestNextSection(&section)) == 0) total += section.dwPhraseCount;
    // The walk ends on any nonzero answer, and only -1 means an error. Reopening at section 0
    // rewinds the walk for the second pass.
    if (stepped == -1 || book->OpenSection(0, nullptr) != 0) {
        kTrace("the sections cannot be walked (%d)", book->GetImdLastError());
        return kError;
    }
    CPauseDetector detector;
    const std::string audioDir(book->GetAudioDir());
    DWORD count = 0;
    int lastPercent = 0;
    while ((stepped = book->RequestNextSection(&section)) == 0) {
        if (book->OpenPhrase(0, nullptr) != 0) {
            kTrace("the phrases of section %d cannot be opened (%d)", section.iSectionID, book->GetImdLastError());
            return kPhrasesUnreadable;
        }
        IMDBOOK_PHR_INFO phrase;
        int next = 0;
        while ((next = book->RequestNextPhrase(&phrase)) == 0) {
            // Counted before the skips below, so phrases that are not measured still move the bar
            // forward.
            ++count;
            // MulDiv rounds to the nearest whole number: with 250 phrases, the first gives 0 (0.4)
            // and the second 1 (0.8). Posting only on a change limits a long book to about a
            // hundred messages. The clamp covers a walk that meets more phrases than were counted.
            const int percent = total == 0 ? 100 : std::clamp(MulDiv(100, static_cast<int>(count), static_cast<int>(total)), 0, 100);
            if (percent != lastPercent) {
                PostProgress(percent);
                lastPercent = percent;
            }
            if (phrase.dwEnd <= phrase.dwStart) continue;  // nothing to measure: kept as it is
            // Cannot wrap, because the test above has excluded an end at or before the start.
            const DWORD length = phrase.dwEnd - phrase.dwStart;
            const std::string path = audioDir + static_cast<LPCSTR>(phrase.strAudioName);
            // The answer counts from the phrase's start, not from the start of the file. For a
            // phrase at 2000-5000 ms the length is 3000: an answer of 2600 is stored as it is,
            // while 3000 or more counts as not analysed.
            const DWORD pause = detector.DetectPhraseEnd(path.c_str(), phrase.dwStart, phrase.dwEnd, m_hCancel);
            // The phrase read when Stop came is left as it was.
            if (WaitForSingleObject(m_hCancel, 0) == WAIT_OBJECT_0) return kCancelled;
            if (pause >= length) {
                ++unanalysed;
                kTrace("phrase %d (%s, %lu-%lu ms) could not be analysed: its times are kept", phrase.iPhraseID,
                       path.c_str(), static_cast<unsigned long>(phrase.dwStart), static_cast<unsigned long>(phrase.dwEnd));
                continue;
            }
            if (book->ModifyPhraseTime(phrase.iPhraseID, phrase.dwStart, pause, phrase.dwEnd) != 0) {
                kTrace("the pause start of phrase %d was not stored (%d)", phrase.iPhraseID, book->GetImdLastError());
                return kError;
            }
        }
        // Tells a damaged list from its normal end; otherwise the rest of the section would be
        // skipped silently and the run reported as done.
        if (next == -1) {
            kTrace("the phrase list of section %d is damaged (%d)", section.iSectionID, book->GetImdLastError());
            return kPhrasesUnreadable;
        }
    }
    if (stepped == -1) {
        kTrace("the sections cannot be walked (%d)", book->GetImdLastError());
        return kError;
    }
    return kDone;
}

LRESULT CPauseDetectDlg::OnRunProgress(WPARAM wParam, LPARAM)
{
    if (!m_bFinished) SetProgress(static_cast<int>(wParam));
    return 0;
}

LRESULT CPauseDetectDlg::OnRunFinished(WPARAM wParam, LPARAM lParam)
{
    if (m_bFinished) return 0;
    // Checked before m_bFinished is set, so that a finish put off while the cancel question is
    // open is not dropped by the test above when it comes again.
    if (DeferWhileQuestionOpen(kRunFinished, wParam, lParam)) return 0;
    m_bFinished = TRUE;
    m_nFinishKind = static_cast<int>(wParam);
    m_nUnanalysed = static_cast<int>(lParam);
    StopRepeat();
    if (m_cancel.GetSafeHwnd()) m_cancel.EnableWindow(FALSE);
    if (m_nFinishKind == kCancelled) {
        if (m_pGuidance) m_pGuidance->SpeakNowString(IDS_CANCELLED);
        EndDialog(IDCANCEL);
        return 0;
    }
    if (m_nFinishKind == kDone) {
        SetProgress(100);
        // Phrases left as they were are told on a third line and at the end of the message.
        std::unique_ptr<CNoticeDlg> notice;
        if (m_nUnanalysed > 0) {
            auto three = std::make_unique<CWriteResultDlg>(CMessageDlg::kModeNormal, this);
            three->SetMessage(IDS_FINISH_DETECTING_THE_PAUSE_TIME, IDS_FINISH_DETECTING_LINE1,
                              IDS_FINISH_DETECTING_LINE2, IDS_CHECK);
            if (m_pGuidance) three->m_strLine3 = m_pGuidance->FormatString(IDS_PHRASES_NOT_ANALYSED, m_nUnanalysed);
            three->m_strMessage += " ";
            three->m_strMessage += three->m_strLine3;
            notice = std::move(three);
        } else {
            notice = std::make_unique<CNoticeDlg>(CMessageDlg::kModeNormal, this);
            notice->SetMessage(IDS_FINISH_DETECTING_THE_PAUSE_TIME, IDS_FINISH_DETECTING_LINE1,
                               IDS_FINISH_DETECTING_LINE2, IDS_CHECK);
        }
        notice->DoModal();
        // Phrases that could not be analysed do not make the run a failure; the caller still gets
        // IDOK.
        EndDialog(IDOK);
        return 0;
    }
    // kError and kPhrasesUnreadable share one notice; only the trace tells them apart.
    kTrace("the run ended with kind %d", m_nFinishKind);
    CNoticeDlg notice(CMessageDlg::kModeError, this);
    notice.SetMessage(IDS_UNKNOWN_ERROR, IDS_UNKNOWN_ERROR_2, IDS_UNKNOWN_ERROR_LINE2);
    notice.DoModal();
    EndDialog(IDCANCEL);
    return 0;
}

// Clears the window handle first so that nothing more is posted, then signals cancel and waits.
// The worker posts rather than sends, so it never waits for this thread and the join cannot
// deadlock on a message. A second call, from the destructor after OnDestroy, finds nothing to
// join.
void CPauseDetectDlg::StopWorker()
{
    m_hNotify.store(nullptr);
    if (m_hCancel) SetEvent(m_hCancel);
    if (m_worker.joinable()) m_worker.join();
}

void CPauseDetectDlg::OnDestroy()
{
    // No report may reach the dialog from here on; the worker stops before anything it uses
    // goes (a run under way ends after its current block).
    StopWorker();
    CImportProg::OnDestroy();
}
