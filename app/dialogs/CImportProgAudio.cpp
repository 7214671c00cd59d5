/*
 * Converts a list of audio files on a worker thread and feeds them as one recording to the open
 * book through the view. The worker starts with the dialog but waits until Start or cancel sets
 * one of two events. For each file it reads converted blocks and feeds them to the demand object,
 * while phrase reports come back through OnPhraseMessage. Calls into the view are queued and run
 * on the dialog's thread, and progress, status and the finish reach it as posted messages. The
 * first finish posted decides how the dialog ends. On destruction the worker must be cancelled and
 * joined before the encoder and the events go.
 */
#include "app/dialogs/CImportProgAudio.h"

#include <vector>

#include "app/shellbase/CMyBook.h"
#include "app/shellbase/DialogView.h"
#include "app/shellbase/RecFormat.h"
#include "app/shellbase/RecordLog.h"
#include "app/shellbase/ShellUtil.h"
#include "lib/audio/CKelmAudioEncoder.h"
#include "platform/CodePage.h"
#include "platform/RuntimeHelpers.h"
#include "platform/Trace.h"
#include "platform/WinSync.h"
#include "plugins/resources-en/KvrIds.h"

namespace {

constexpr kelm::platform::TraceTag kTrace("AudioImportDlg");

/// Results of a finish with code 0.
constexpr int kDone = -1;
// These values share the finish message's lParam with negative results the view returned to
// OnPhraseMessage, so a -2 from either source shows the same notice in OnFinish.
constexpr int kAccessError = -2;
constexpr int kNoSpace = -3;

// Looked up at each use, not kept. It can be null, and callers test for that.
IDialogView* View() { return kelm::shell::GetDialogView(); }

}  // namespace

BEGIN_MESSAGE_MAP(CImportProgAudio, CImportProg)
    ON_WM_DESTROY()
    ON_MESSAGE(CImportProgAudio::kFinish, OnFinish)
    ON_MESSAGE(CImportProgAudio::kProgress, OnProgressMessage)
    ON_MESSAGE(CImportProgAudio::kStatus, OnStatusMessage)
    ON_MESSAGE(CImportProgAudio::kViewCall, OnViewCallMessage)
END_MESSAGE_MAP()

CImportProgAudio::CImportProgAudio(CWnd* parent)
    : CImportProg(parent),
      m_pDemand(std::make_unique<CAudioDemand>(nullptr, 0, 0)),
      m_dwDialogThread(GetCurrentThreadId())
{
}

CImportProgAudio::~CImportProgAudio()
{
    // Never shown, or shown and destroyed: either way no worker outlives what it uses.
    m_hNotify.store(nullptr);
    // A thread still joinable when its std::thread is destroyed ends the program, so the event is
    // set first to release the worker from its waits. After OnDestroy both lines do nothing.
    if (m_hCancel) SetEvent(m_hCancel.Get());
    if (m_worker.joinable()) m_worker.join();
}

void CImportProgAudio::GetTitleIds(UINT& captionId, UINT& topTextId) const
{
    captionId = IDS_AUDIO_IMPORT;
    topTextId = IDS_AUDIO_IMPORT_2;
}

BOOL CImportProgAudio::OnInitDialog()
{
    const BOOL result = CImportProg::OnInitDialog();
    PrepareStart();
    m_bFinished = FALSE;
    m_bFinishPosted.store(false);
    m_bCancelled.store(false);
    if (m_pBook) {
        m_strAudioDir = m_pBook->GetAudioDir();
        // Without a sound format no encoder is made, and the worker then finishes with kNoEncoder
        // once Start is pressed.
        m_bHaveSound = m_pBook->GetSoundInfo(&m_sound) ? TRUE : FALSE;
    }
    // Both events are manual-reset: cancel stays set once signalled, so each later wait or poll
    // sees it, on whichever thread.
    m_hCancel.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    m_hContinue.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    m_hNotify.store(GetSafeHwnd());
    // Started last, because the thread uses both events at once and posts to the window stored in
    // m_hNotify.
    m_worker = std::thread([this] { ConvertThreadMain(); });
    return result;
}

void CImportProgAudio::PrepareStart() { SetStatusIds(IDS_SAY_RUN_AUDIO_IMPORT, IDS_RUN_AUDIO_IMPORT_ARE_YOU, FALSE); }

void CImportProgAudio::ContinueStart()
{
    if (m_hContinue) SetEvent(m_hContinue.Get());
}

// The index counts from 0. The worker takes FALSE as a cancel, not as an error.
BOOL CImportProgAudio::GetSourceFile(int index, CString& path)
{
    if (index < 0 || index >= static_cast<int>(m_sourceFiles.size())) return FALSE;
    path = m_sourceFiles[static_cast<size_t>(index)];
    SetSourceName(path);
    return TRUE;
}

void CImportProgAudio::SetSourceName(const CString& path)
{
    m_strSourceName = std::string(kelm::platform::NameOfPath(static_cast<LPCSTR>(path)));
}

std::unique_ptr<CConfirmDlg> CImportProgAudio::CreateCancelConfirm()
{
    auto confirm = std::make_unique<CConfirmDlg>(CMessageDlg::kModeNormal, this);
    confirm->SetMessage(IDS_SAY_CANCEL_AUDIO_IMPORT, IDS_CANCEL_AUDIO_IMPORT_ARE_YOU, -1, IDS_STOP_2, IDS_CONTINUE);
    return confirm;
}

// FALSE leaves the notice to OnFinish. An override that returns TRUE has filled the notice itself,
// and the standard texts are skipped.
BOOL CImportProgAudio::OnResult(CNoticeDlg&, int, int) { return FALSE; }

LPCSTR CImportProgAudio::GetStartLogLine() const { return "##### Import audio start #####\n"; }

void CImportProgAudio::OnOK()
{
    if (m_bRunning || m_bFinished) return;
    WriteRecordLog(GetStartLogLine(), TRUE);
    CImportProg::OnOK();
    // A list of no file changes nothing: the worker ends it at once.
    if (!m_sourceFiles.empty())
        if (IDialogView* view = View()) view->SetBookChanged();
    // Releases the worker, which has been waiting since OnInitDialog.
    ContinueStart();
}

void CImportProgAudio::OnCancel()
{
    if (!m_bRunning) {
        // Nothing has been converted yet: the event lets the waiting worker leave, and the dialog
        // closes without a question.
        if (m_hCancel) SetEvent(m_hCancel.Get());
        CImportProg::OnCancel();
        return;
    }
    if (m_bFinished) return;
    if (m_pConfirm && m_pConfirm->GetSafeHwnd()) return;  // the question is up already
    if (!m_pConfirm) m_pConfirm = CreateCancelConfirm();
    if (m_cancel.GetSafeHwnd()) m_cancel.EnableSpeech(FALSE);
    const INT_PTR answer = m_pConfirm->DoModal();
    // DoModal runs a message loop, so the run may have finished or the window may have gone while
    // the question was up.
    if (m_bFinished || !GetSafeHwnd()) return;
    if (answer == IDOK) {
        if (m_cancel.GetSafeHwnd()) m_cancel.EnableWindow(FALSE);
        WriteRecordLog("Cancel\n");
        // Only asks the worker to stop. The dialog stays open until the worker's finish message
        // arrives, so the recording is closed in order.
        if (m_hCancel) SetEvent(m_hCancel.Get());
    } else if (m_cancel.GetSafeHwnd()) {
        m_cancel.SetFocus();
        m_cancel.EnableSpeech(TRUE);
    }
}

// Runs a call on the dialog's thread and returns its result, or -1 when there is no view or the
// wait ended by cancel. A cancelled wait leaves the job in the queue, where it may run later, so a
// call must capture by value or hold pointers that outlive the worker's stack frame.
int CImportProgAudio::CallView(std::function<int(IDialogView&)> call)
{
    IDialogView* view = View();
    if (!view) return -1;
    // Posting to its own thread and then waiting would block that thread for good.
    if (GetCurrentThreadId() == m_dwDialogThread) return call(*view);
    auto job = std::make_shared<ViewCall>();
    job->call = std::move(call);
    job->done.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    {
        const std::lock_guard<std::mutex> guard(m_viewCallLock);
        m_viewCalls.push_back(job);
    }
    Post(kViewCall, 0, 0);
    // The done event comes first: when both are set, the wait reports the lowest index, so a
    // result that is ready wins over a cancel.
    const HANDLE waits[2] = {job->done.Get(), m_hCancel.Get()};
    const DWORD woke = WaitForMultipleObjects(m_hCancel ? 2 : 1, waits, FALSE, INFINITE);
    if (woke != WAIT_OBJECT_0) return -1;
    const std::lock_guard<std::mutex> guard(m_viewCallLock);
    return job->result;
}

void CImportProgAudio::RunViewCalls()
{
    for (;;) {
        std::shared_ptr<ViewCall> job;
        {
            const std::lock_guard<std::mutex> guard(m_viewCallLock);
            if (m_viewCalls.empty()) return;
            // Taken out under the lock but run outside it, so other threads can queue more calls
            // while the view works.
            job = m_viewCalls.front();
            m_viewCalls.pop_front();
        }
        IDialogView* view = View();
        const int result = view ? job->call(*view) : -1;
        {
            const std::lock_guard<std::mutex> guard(m_viewCallLock);
            job->result = result;
        }
        // Set after the result is stored, since the waiting thread reads the result as soon as it
        // wakes.
        SetEvent(job->done.Get());
    }
}

LRESULT CImportProgAudio::OnViewCallMessage(WPARAM, LPARAM)
{
    RunViewCalls();
    return 0;
}

void CImportProgAudio::Post(UINT message, WPARAM wParam, LPARAM lParam)
{
    // A null handle means the dialog is going away, and the message is dropped.
    if (const HWND window = m_hNotify.load()) ::PostMessageA(window, message, wParam, lParam);
}

void CImportProgAudio::PostFinish(int code, int result)
{
    // The exchange lets one caller through even when two threads finish together. The worker
    // relies on it: after a failed feed its closing PostFinish is simply dropped.
    if (m_bFinishPosted.exchange(true)) {
        kTrace("a second finish (%d, %d) is dropped", code, result);
        return;
    }
    Post(kFinish, static_cast<WPARAM>(code), static_cast<LPARAM>(result));
}

void CImportProgAudio::ConvertThreadMain()
{
    const HANDLE waits[2] = {m_hCancel.Get(), m_hContinue.Get()};
    // Cancel is at index 0, so it wins when both events are set. Any result but "continue" ends
    // the thread before the recording starts.
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
        m_bCancelled.store(true);
        PostFinish(kCancelled, kDone);
        return;
    }
    const auto cancelled = [this] { return WaitForSingleObject(m_hCancel.Get(), 0) == WAIT_OBJECT_0; };
    const int count = static_cast<int>(m_sourceFiles.size());
    if (count == 0) {
        PostFinish(kSourceFailed, kDone);
        return;
    }
    const bool view = View() != nullptr;
    if (view) CallView([count](IDialogView& v) {
        v.InitRecordParam(count);
        return 0;
    });
    if (m_bHaveSound) m_pEncoder = CreateAudioEncoder(static_cast<int>(m_sound.dwCodingKind));
    if (!m_pEncoder) {
        PostFinish(kNoEncoder, kDone);
        return;
    }
    // Only 1 counts as started. Any other value, including 0 without a view, travels with
    // kStartFailed to the view's OnRecordError.
    const int started =
        view ? CallView([this](IDialogView& v) { return v.RecordStart(m_pDemand.get(), m_pEncoder.get(), this); }) : 0;
    if (started != 1) {
        PostFinish(kStartFailed, started);
        return;
    }
    m_pDemand->SetADDispatcher(this);
    m_pDemand->SetSynchronizeMode(1);

    const DWORD gapMs = GetEncodeDelayMs(&m_sound);
    // Zero bytes as long as the encoder's delay, fed between files and after the last. Three files
    // give three gaps: before the second, before the third and at the end.
    std::vector<BYTE> gap(static_cast<size_t>(SoundMsToBytes(&m_sound, gapMs, TRUE)), 0);
    std::vector<BYTE> transfer(kTransferBytes);
    bool stopped = false;
    // Design note 3: the first failed feed decides the finish.
    const auto feed = [&](BYTE* data, DWORD bytes) {
        ULONG length = bytes;
        if (bytes == 0 || m_pDemand->FeedRecordData(data, &length) == 1) return true;
        kTrace("a feed of %lu bytes failed", static_cast<unsigned long>(bytes));
        stopped = true;
        // The disk is checked at the moment of failure to tell a full disk from other write
        // errors.
        PostFinish(kEnded, IsDiskFull(m_strAudioDir) ? kNoSpace : kAccessError);
        return false;
    };
    const auto stopForCancel = [&] {
        m_bCancelled.store(true);
        stopped = true;
    };

    for (int i = 0; i < count && !stopped; ++i) {
        // Counted from 1 and stored before the status message is posted, because OnStatusMessage
        // copies it to the dialog's own field.
        m_nWorkerFile.store(i + 1);
        CString path;
        if (!GetSourceFile(i, path)) {
            stopForCancel();
            break;
        }
        Post(kStatus, IDS_SAY_RUNNING_IMPORT_AUDIO_FILE, IDS_RUNNING_IMPORT_AUDIO_FILE);
        Post(kProgress, 0, 0);
        m_nLastPercent = 0;
        const DWORD playMs = m_reader.GetPlayTime(path, 0, 0);
        KELMSOUNDINFO source{};
        // A fresh copy for each file, so that nothing written through the pointer changes m_sound
        // for the next one.
        KELMSOUNDINFO target = m_sound;
        // A play time of 0 is refused here too, as it is the divisor of the percentage below.
        if (playMs == 0 || m_reader.OpenConvert(path, &source, &target) == -1) {
            kTrace("%s cannot be read (play time %lu ms)", static_cast<LPCSTR>(path), static_cast<unsigned long>(playMs));
            stopped = true;
            PostFinish(kSourceFailed, kDone);
            break;
        }
        if (cancelled()) {
            m_reader.Close();
            stopForCancel();
            break;
        }
        if (i > 0) {
            if (!feed(gap.data(), static_cast<DWORD>(gap.size()))) {
                m_reader.Close();
                break;
            }
            if (view) CallView([](IDialogView& v) { return v.AutoSecAdd(0); });
        }
        for (;;) {
            const DWORD got = m_reader.Read(transfer.data(), kTransferBytes);
            if (got == 0) break;
            // A failed feed has set stopped and posted its finish, so leaving this loop ends the
            // outer one as well.
            if (!feed(transfer.data(), got)) break;
            if (cancelled()) {
                stopForCancel();
                break;
            }
            // A position of 15000 in a file of 60000 ms gives 25. Posting only changed values
            // keeps the message queue short, since many blocks fall within one percent.
            const int percent = MulDiv(100, static_cast<int>(m_reader.GetPosition()), static_cast<int>(playMs));
            if (percent != m_nLastPercent) {
                m_nLastPercent = percent;
                Post(kProgress, static_cast<WPARAM>(percent), 0);
            }
        }
        m_reader.Close();
    }
    if (!stopped) feed(gap.data(), static_cast<DWORD>(gap.size()));
    transfer = {};
    gap = {};
    if (view) CallView([](IDialogView& v) { return v.RecordFinish(); });
    // The finish is posted after this wait, because it leads to the dialog closing and the demand
    // object is still in use until then.
    m_pDemand->WaitForSendCallBack(INFINITE);
    if (!stopped) Post(kProgress, 100, 0);
    PostFinish(m_bCancelled.load() ? kCancelled : kEnded, kDone);
}

// Passes a phrase event to the view and stops the run when the answer is negative. The source name
// is the file in which the phrase began: one that starts in a.wav and is detected while b.wav is
// fed is reported as a.wav, and the next one as b.wav.
void CImportProgAudio::OnPhraseMessage(ULONG startMs, ULONG endMs, int kind)
{
    const bool view = View() != nullptr;
    int result = 0;
    if (kind == PHRASE_STATE_START) m_strPhraseSource = m_strSourceName;
    if (kind == PHRASE_STATE_TIMEUP) {
        result = CallView([](IDialogView& v) { return v.GetRecordMassagePhraseEnd(); });
    } else {
        const std::string source = m_strPhraseSource;
        result = view ? CallView([=](IDialogView& v) {
            return v.OnRecordPhraseMessage(static_cast<int>(startMs), static_cast<int>(endMs), kind, source.c_str());
        })
                      : kind;
        // Changed after the call, so the phrase just reported keeps its own file and the following
        // one takes the current file.
        if (kind == PHRASE_STATE_DETECT) m_strPhraseSource = m_strSourceName;
    }
    if (kind == PHRASE_STATE_END) m_bWorkDone.store(true);
    if (result < 0) {
        if (m_hCancel) SetEvent(m_hCancel.Get());
        // The view's result becomes the finish's result: -4 with kEnded shows the access error. At
        // the end of the recording the worker's own finish follows, so none is posted here.
        if (kind != PHRASE_STATE_END) PostFinish(m_bCancelled.load() ? kCancelled : kEnded, result);
    }
}

LRESULT CImportProgAudio::OnProgressMessage(WPARAM percent, LPARAM)
{
    // Progress still queued when the finish was handled is ignored.
    if (!m_bFinished) SetProgress(static_cast<int>(percent));
    return 0;
}

LRESULT CImportProgAudio::OnStatusMessage(WPARAM speechId, LPARAM displayId)
{
    if (m_bFinished) return 0;
    m_nCurrentFile = m_nWorkerFile.load();
    SetStatusIds(static_cast<UINT>(speechId), static_cast<UINT>(displayId), TRUE);
    return 0;
}

LRESULT CImportProgAudio::OnFinish(WPARAM wParam, LPARAM lParam)
{
    if (m_bFinished) return 0;
    const int code = static_cast<int>(wParam);
    const int result = static_cast<int>(lParam);
    // Must come before m_bFinished is set, or the finish would be ignored when it is handled again
    // after the question.
    if (DeferWhileQuestionOpen(kFinish, wParam, lParam)) return 0;
    m_bFinished = TRUE;
    StopRepeat();
    if (m_cancel.GetSafeHwnd()) m_cancel.EnableWindow(FALSE);

    // Both parts are needed, since kEnded also carries failed feeds and negative view results.
    const bool success = code == kEnded && result == kDone;
    // Every failure is titled "Error"; only the finished notice is not.
    auto notice = std::make_unique<CNoticeDlg>(success ? CMessageDlg::kModeNormal : CMessageDlg::kModeError, this);
    bool show = true;
    IDialogView* view = View();
    switch (code) {
    case kEnded:
        if (OnResult(*notice, code, result)) break;
        if (result == kDone) {
            SetProgress(100);
            notice->SetMessage(IDS_SAY_FINISHED_AUDIO_IMPORT, IDS_FINISHED_AUDIO_IMPORT, -1, IDS_CHECK);
        } else if (result == kNoSpace) {
            notice->SetMessage(IDS_NOT_ENOUGH_SPACE_AVAILABLE_2, IDS_NOT_ENOUGH_SPACE_AVAILABLE_3, -1, IDS_CHECK);
        } else if (result == kAccessError || result == -4) {
            notice->SetMessage(IDS_ACCESS_ERROR, IDS_ACCESS_ERROR_2, -1);
        } else {
            notice->SetMessage(IDS_UNKNOWN_ERROR, IDS_UNKNOWN_ERROR_2, -1);
        }
        break;
    case kCancelled:
        show = false;
        if (m_pGuidance) m_pGuidance->SpeakNowString(IDS_CANCELLED);
        WriteRecordLog("Canceled\n");
        break;
    case kStartFailed:
        // The view reports this error itself, so no notice is shown.
        show = false;
        if (view) view->OnRecordError(result);
        break;
    case kSubclassCode:
        if (OnResult(*notice, code, result)) break;
        notice->SetMessage(IDS_UNKNOWN_ERROR, IDS_UNKNOWN_ERROR_2, -1);
        break;
    // Reached for kSourceFailed and kNoEncoder, among others.
    default:
        notice->SetMessage(IDS_UNKNOWN_ERROR, IDS_UNKNOWN_ERROR_2, -1);
        break;
    }
    // A time-up has been reported by the view already.
    if (show && !(view && view->GetRecordTimeupMark())) {
        WriteRecordLog(notice->m_strLine1 + "\n");
        WriteRecordLog(notice->m_strLine2 + "\n");
        notice->DoModal();
    }
    // Anything but a full success returns IDCANCEL, a cancelled run included.
    EndDialog(success ? IDOK : IDCANCEL);
    return 0;
}

void CImportProgAudio::OnDestroy()
{
    // Design note 4.
    m_hNotify.store(nullptr);
    // Set before the join: the worker may be waiting in CallView for this very thread, and only
    // the cancel event can release it.
    if (m_hCancel) SetEvent(m_hCancel.Get());
    if (m_worker.joinable()) m_worker.join();
    // Design note 5: what the worker left queued still reaches the view, in order.
    RunViewCalls();
    CImportProg::OnDestroy();
    // Freed after the join and after the queued calls, since a queued RecordStart holds this
    // pointer.
    m_pEncoder.reset();
    m_hCancel.Reset();
    m_hContinue.Reset();
}
