/*
 * Renders the chosen text files one at a time into a single reused wave file, which the inherited
 * audio worker imports before it asks for the next. Control passes between two threads. The
 * worker, in GetSourceFile, posts kConvertSource and blocks. The dialog's thread starts the voice
 * in OnConvertSource, and each line-done message in OnText2Audio requests another line until none
 * is left. Then m_hContinue is set and the worker reads the file; setting m_hCancel ends its wait
 * without a source.
 */
#include "app/dialogs/CImportProgText.h"

#include <algorithm>

#include "app/shellbase/DialogView.h"
#include "app/speakui/CResourcePlugin.h"
#include "app/speakui/CVoiceGuidance.h"
#include "platform/Trace.h"
#include "platform/VoicePluginAbi.h"
#include "platform/WinFile.h"
#include "platform/WinSync.h"
#include "plugins/resources-en/KvrIds.h"

namespace {

constexpr kelm::platform::TraceTag kTrace("TextImportDlg");

/// The detail of a finish that needs none.
constexpr int kNoDetail = -1;

IDialogView* View() { return kelm::shell::GetDialogView(); }

}  // namespace

// OnDestroy is not virtual, so it needs its own entry here; otherwise the base's handler would run
// alone and the voice's job and work file would stay.
BEGIN_MESSAGE_MAP(CImportProgText, CImportProgAudio)
    ON_WM_DESTROY()
    ON_MESSAGE(CImportProgText::kConvertSource, OnConvertSource)
    ON_MESSAGE(kText2AudioMessage, OnText2Audio)
END_MESSAGE_MAP()

CImportProgText::CImportProgText(CWnd* parent) : CImportProgAudio(parent) {}

void CImportProgText::GetTitleIds(UINT& captionId, UINT& topTextId) const
{
    captionId = IDS_TEXT_IMPORT;
    topTextId = IDS_TEXT_IMPORT_2;
}

void CImportProgText::PrepareStart() { SetStatusIds(IDS_SAY_RUN_TEXT_IMPORT, IDS_RUN_TEXT_IMPORT_ARE_YOU, FALSE); }

LPCSTR CImportProgText::GetStartLogLine() const { return "##### Import text start #####\n"; }

std::unique_ptr<CConfirmDlg> CImportProgText::CreateCancelConfirm()
{
    auto confirm = std::make_unique<CConfirmDlg>(CMessageDlg::kModeNormal, this);
    confirm->SetMessage(IDS_SAY_CANCEL_TEXT_IMPORT, IDS_CANCEL_TEXT_IMPORT_ARE_YOU, -1, IDS_STOP_2, IDS_CONTINUE);
    return confirm;
}

// Claims only results equal to kNoDetail: kEnded with -1 is the success notice, while kEnded with
// another result, or a cancel, returns FALSE and is left to the caller.
BOOL CImportProgText::OnResult(CNoticeDlg& notice, int code, int result)
{
    if (result != kNoDetail) return FALSE;
    if (code == kEnded) {
        SetProgress(100);
        notice.SetMessage(IDS_SAY_FINISHED_TEXT_IMPORT, IDS_FINISHED_TEXT_IMPORT, -1, IDS_CHECK);
        return TRUE;
    }
    if (code == kSubclassCode) {
        notice.SetMessage(IDS_SAY_UNABLE_TO_TEXT_IMPORT, IDS_UNABLE_TO_TEXT_IMPORT_WITH, IDS_SELECTED_AUDIO_FORMAT);
        return TRUE;
    }
    return FALSE;
}

BOOL CImportProgText::OnInitDialog()
{
    const BOOL result = CImportProgAudio::OnInitDialog();
    // Starting at -1 makes a missing guidance object take the same exit as a voice that did not
    // open; only 0 keeps the dialog up.
    int opened = -1;
    if (m_pGuidance) {
        // The voice choice speaks: nothing of the dialog's own may still be speaking.
        m_pGuidance->Wait();
        opened = m_pGuidance->OpenText2Audio(m_start.GetSafeHwnd(),
                                             CResourcePlugin::GetSafeHandle(m_pGuidance->GetResourcePlugin()));
    }
    if (opened != 0) {
        kTrace("no voice for the text import (%d)", opened);
        EndDialog(IDCANCEL);
    }
    return result;
}

void CImportProgText::ContinueStart()
{
    if (IDialogView* view = View()) {
        view->SetBusy(TRUE);
        m_bBusySet = TRUE;
    }
    // Design note 1: the path is whole before the worker can read it. Without a book there
    // is no folder, and the worker stops before it asks for a source.
    if (!m_strAudioDir.IsEmpty()) {
        m_strWorkPath = m_strAudioDir;
        // A folder "Book/Audio" gives "Book/Audio/Temp.wav", and "Book/Audio/" gives the same. The
        // emptiness test above keeps the index from being -1.
        if (m_strWorkPath[m_strWorkPath.GetLength() - 1] != '/') m_strWorkPath += '/';
        m_strWorkPath += kWorkFileName;
    }
    CImportProgAudio::ContinueStart();
}

void CImportProgText::PostSourceRequest(int index) { Post(kConvertSource, static_cast<WPARAM>(index), 0); }

BOOL CImportProgText::GetSourceFile(int index, CString& path)
{
    // Running past the list is the normal end: with two files, indexes 0 and 1 are rendered and 2
    // returns FALSE.
    if (index < 0 || index >= static_cast<int>(m_sourceFiles.size()) || m_strWorkPath.IsEmpty()) return FALSE;
    // Design note 2.
    ResetEvent(m_hContinue.Get());
    PostSourceRequest(index);
    const HANDLE waits[2] = {m_hCancel.Get(), m_hContinue.Get()};
    // Cancel stands first because the wait reports the lowest signalled index, so it wins when
    // both events are set. A failed wait is treated as a cancel too.
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
        m_bCancelled.store(true);
        PostFinish(kCancelled, kNoDetail);
        return FALSE;
    }
    path = m_strWorkPath;
    // The phrases are named after the text they were spoken from.
    SetSourceName(m_sourceFiles[static_cast<size_t>(index)]);
    return TRUE;
}

LRESULT CImportProgText::OnConvertSource(WPARAM wParam, LPARAM)
{
    const int index = static_cast<int>(wParam);
    // A request can still be queued when the run ends or is cancelled; it must not start a new
    // voice job.
    if (m_bFinished || WaitForSingleObject(m_hCancel.Get(), 0) == WAIT_OBJECT_0) return 0;
    if (index < 0 || index >= static_cast<int>(m_sourceFiles.size())) return 0;
    OnProgressMessage(0, 0);
    m_nCurrentFile = m_nWorkerFile.load();
    SetStatusIds(IDS_SAY_CONVERTING_TEXT_FILE, IDS_CONVERTING_TEXT_FILE, FALSE);
    DeleteFileA(m_strWorkPath);
    const int started =
        m_pGuidance ? m_pGuidance->StartText2Audio(GetSafeHwnd(), m_sourceFiles[static_cast<size_t>(index)], m_strWorkPath)
                    : -1;
    if (started < 0) {
        FailConversion(started);
        return 0;
    }
    // Set only once the voice has accepted the job, so a failed start leaves OnText2Audio ignoring
    // its messages.
    m_bConverting = TRUE;
    return 0;
}

LRESULT CImportProgText::OnText2Audio(WPARAM what, LPARAM value)
{
    // Design note 4.
    if (!m_bConverting) return 0;
    if (what == kText2AudioProgress) {
        // Clamped while still signed: -5 becomes 0 and 130 becomes 100, whereas a negative value
        // cast first would turn into a huge position.
        OnProgressMessage(static_cast<WPARAM>(std::clamp<LPARAM>(value, 0, 100)), 0);
        return 0;
    }
    if (what != kText2AudioLineDone) return 0;
    if (WaitForSingleObject(m_hCancel.Get(), 0) == WAIT_OBJECT_0) {
        m_bConverting = FALSE;
        m_bCancelled.store(true);
        PostFinish(kCancelled, 0);
        return 0;
    }
    // Above zero another line is under way, zero means the text is complete, and below zero the
    // voice failed.
    const int more = m_pGuidance->NextText2Audio();
    if (more > 0) return 0;
    if (more < 0) {
        FailConversion(more);
        return 0;
    }
    // The file is closed before the event is set, because the worker may open it as soon as it
    // wakes.
    m_pGuidance->CloseFileText2Audio();
    m_bConverting = FALSE;
    SetEvent(m_hContinue.Get());
    return 0;
}

void CImportProgText::FailConversion(int code)
{
    // Design note 3: whatever the voice's reason, one notice.
    kTrace("the voice cannot render the text (%d)", code);
    m_bConverting = FALSE;
    // Posted before the cancel event is set: the woken worker posts kCancelled itself, and since
    // the first finish wins, the reverse order could hide the voice's notice.
    PostFinish(kSubclassCode, kNoDetail);
    SetEvent(m_hCancel.Get());
}

void CImportProgText::OnDestroy()
{
    // Design note 5.
    CImportProgAudio::OnDestroy();
    m_bConverting = FALSE;
    if (m_pGuidance) m_pGuidance->CloseText2Audio();
    if (!m_strWorkPath.IsEmpty()) DeleteFileA(m_strWorkPath);
    if (m_bBusySet) {
        if (IDialogView* view = View()) view->SetBusy(FALSE);
        m_bBusySet = FALSE;
    }
}
