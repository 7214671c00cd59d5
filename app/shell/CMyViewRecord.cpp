// The main view's recording control: the Record button by record state, the test recording
// (the recorder runs without a file: the level meter, the phrase counter and a spoken level
// word for each phrase), the start of the real recording after it, the controls of each
// record state, and every way a recording ends (Stop, the recorder's end, a time-up, a
// device, disk or encoder error), each with at most one notice.
//
// Design notes:
// (1) The recorder's call-backs (OnPhraseMessage, OnRecordData) run on its threads. They
//     change only the recording members, under the recording lock, and post one message per
//     event with its data (WM_USER+4097, WM_USER+4104, WM_USER+4110); every window, meter,
//     focus and speech call is the UI thread's. The UI thread never holds the recording lock
//     while it waits for the recorder, and the wait is bounded (kRecorderWaitMs): a recorder
//     that does not finish is traced and the recording ends with "Unknown error.".
// (2) RecordFinish stops the recorder once per recording, whichever ending reaches it first
//     (Stop, an error, a time-up, a failed start); later calls stop nothing.
// (3) The record state is also written by the call-backs (the end of the test), so it is
//     atomic. A state change posted by them carries the state it was made for: the UI thread
//     applies it only while that state still holds, so a late end changes nothing twice.
// (4) A level is taken from the first channel's samples; 8-bit samples are unsigned (silence
//     is 128), and the level is held at 0 dB (the most negative sample is one above the
//     largest positive one).
// (5) The real recording's phrase messages are queued by the recorder's thread in order and
//     handled by the UI thread (OnRecordPhraseMessage), which alone edits the book and the
//     lists; the ending messages follow the same way, and Stop and the error handler take
//     the queue first, so no phrase is lost or stored after the end. What the automatic stop
//     must see at once (voice, a pause beginning) is told to the watcher as it arrives.
// (6) A recording that stored nothing gives the book back as it was: only the undo point its
//     own removal made is undone, and the undo steps before it stay. One that stored phrases
//     empties the clipboard and the undo steps (the phrases' audio cannot be taken back).
// (7) A write error of the audio file drops the phrase stored from the message just before
//     it: its audio is what the full disk cut.
#include <algorithm>
#include <array>
#include <cstdio>

#include "app/dialogs/CPauseDetector.h"
#include "app/dialogs/CRecSettingDlg.h"
#include "app/dialogs/PhraseDialogs.h"
#include "app/shell/CMyView.h"
#include "app/shell/ViewEditing.h"
#include "app/shell/RecordLevel.h"
#include "app/shell/ShellNotice.h"
#include "app/shellbase/RecordLog.h"
#include "app/shellbase/Settings.h"
#include "app/shellbase/ShellUtil.h"
#include "app/speakui/CResourcePlugin.h"
#include "lib/audio/IAudioDemandDispatcher.h"
#include "platform/Trace.h"
#include "platform/ui/Menus.h"
#include "platform/ui/WinUI.h"

using kelm::shell::editing::RecordingLock;

namespace {

constexpr kelm::platform::TraceTag kTrace("View record");

// Private messages.
constexpr UINT kMsgSetStatusText = WM_USER + 4097;
constexpr UINT kMsgRecordButton = WM_USER + 4098;
constexpr UINT kMsgTestRecordStart = WM_USER + 4099;
constexpr UINT kMsgRecordStart = WM_USER + 4100;
constexpr UINT kMsgRecTimeup = WM_USER + 4104;
constexpr UINT kMsgFocusPlay = WM_USER + 4105;
constexpr UINT kMsgRecordEvent = WM_USER + 4110;

/// Events of WM_USER+4110 (design note 1).
enum RecordEvent : int {
    kEventSpeak = 1,        // value: a string id, queued
    kEventStateChanged = 2, // value: the state it was made for (design note 3)
    kEventMeter = 3,        // the last block to the level meter
    kEventMeterClear = 4,   // the stream ended: the meter cleared
    kEventPhrases = 5,      // phrase messages queued (design note 5)
    kEventAutoStop = 6,     // value: the generation of the silence the watcher timed
};

/// WM_USER+4104's wParam for a phrase the book could not take.
constexpr WPARAM kBookWriteFailed = 2;

/// Design note 1.
constexpr DWORD kRecorderWaitMs = 10000;
/// A failure code no table names: "Unknown error.".
constexpr int kUnknownFailure = -1000;

/// The panel buttons a test recording disables and REC_NON enables again.
constexpr std::array<UINT, 10> kPanelIds{IDC_VIEW_LEVEL_UP, IDC_VIEW_LEVEL_DOWN, IDC_VIEW_GROUP, IDC_VIEW_PAGE,
                                         IDC_VIEW_MARK,     IDC_VIEW_FIRST,      IDC_VIEW_BACK,  IDC_VIEW_PLAY,
                                         IDC_VIEW_FORWARD,  IDC_VIEW_LAST};
/// The main menu's top-level items (by position) closed while recording.
constexpr std::array<UINT, 5> kRecordingMenus{0, 2, 4, 5, 6};

constexpr ULONGLONG kRefuseFreeBytes = 11534336;  // 11 MiB
constexpr ULONGLONG kKeepFreeBytes = 10485760;    // 10 MiB
constexpr ULONGLONG kLargestFile = 2147483647;

const char* StateName(int state)
{
    switch (state) {
    case CMyView::REC_NON: return "REC_NON";
    case CMyView::REC_TEST: return "REC_TEST";
    case CMyView::REC_PAUSE: return "REC_PAUSE";
    case CMyView::REC_PROG: return "REC_PROG";
    default: return "REC_?";
    }
}

/// The trace line of a phrase message, its name padded to the widest.
void TracePhraseMessage(ULONG startMs, ULONG endMs, int kind)
{
    const char* name = nullptr;
    switch (kind) {
    case PHRASE_STATE_START:
    case PHRASE_STATE_DETECT: name = "\nPHRASE_STATE_DETECT or \nPHRASE_STATE_START    "; break;
    case PHRASE_STATE_NOVOC: name = "PHRASE_STATE_NOVOC    "; break;
    case PHRASE_STATE_NOVOC_MID: name = "PHRASE_STATE_NOVOC_MID"; break;
    case PHRASE_STATE_END: name = "PHRASE_STATE_END      "; break;
    case PHRASE_STATE_WERR: name = "PHRASE_STATE_WERR     "; break;
    case PHRASE_STATE_TIMEUP: name = "PHRASE_STATE_TIMEUP   "; break;
    case PHRASE_STATE_MEMERR: name = "PHRASE_STATE_MEMERR   "; break;
    default: break;
    }
    char line[128];
    if (name)
        std::snprintf(line, sizeof line, "%s S:%d, E:%d\n", name, static_cast<int>(startMs), static_cast<int>(endMs));
    else
        std::snprintf(line, sizeof line, "Other error(%3d)       S:%d, E:%d\n", kind, static_cast<int>(startMs),
                      static_cast<int>(endMs));
    WriteRecordLog(line);
}

/// The notice of a start's failure code (`diskFull`: 11 MiB or less free on the audio disk).
kelm::shell::NoticeText StartFailureNotice(int code, bool diskFull)
{
    switch (code) {
    case 0:
        return {IDS_UNABLE_TO_INIT_RECORDED_PHRASE, IDS_UNABLE_TO_INIT_RECORDED_PHRASE_LINE1,
                IDS_UNABLE_TO_INIT_RECORDED_PHRASE_LINE2};
    case -5:
    case -6:
        return {IDS_UNABLE_TO_INIT_RECORDING_FILE, IDS_UNABLE_TO_INIT_RECORDING_FILE_LINE1,
                IDS_UNABLE_TO_INIT_RECORDING_FILE_LINE2};
    case -4:
        if (diskFull)
            return {IDS_NOT_ENOUGH_SPACE_AVAILABLE_2, IDS_NOT_ENOUGH_SPACE_AVAILABLE_3, IDS_NOT_ENOUGH_SPACE_LINE2};
        return {IDS_REACHED_MAXIMUM_SIZE_FOR_THE, IDS_REACHED_MAXIMUM_SIZE_LINE1, IDS_REACHED_MAXIMUM_SIZE_LINE2};
    case -2:
        return {IDS_UNABLE_TO_INIT_RECORDING_DEVICE, IDS_UNABLE_TO_INIT_RECORDING_DEVICE_LINE1,
                IDS_UNABLE_TO_INIT_RECORDING_DEVICE_LINE2};
    default: return {IDS_UNKNOWN_ERROR, IDS_UNKNOWN_ERROR_2, IDS_UNKNOWN_ERROR_LINE2};
    }
}

}  // namespace

// ---- The Record button ---------------------------------------------------------------

void CMyView::OnRecordButtonDblClk() { PostMessage(kMsgRecordButton, 1, 0); }

LRESULT CMyView::OnRecordButton(WPARAM immediate, LPARAM)
{
    if (!m_pBook || !m_pRecorder) return 0;
    if (CheckReadOnly() != 0) return 0;
    if (m_nRecordState == REC_NON && m_lstSection.GetRowData(m_nSectionRow) <= 0) {
        // No current section: one is made first, without guidance saying so.
        const BOOL guidance = m_pGuidance ? m_pGuidance->IsGuidanceOn() : FALSE;
        if (m_pGuidance) m_pGuidance->SetGuidanceOn(FALSE);
        InsertHeadingSection(FALSE);
        if (m_pGuidance) m_pGuidance->SetGuidanceOn(guidance);
        if (m_lstPhrase.GetSafeHwnd()) m_lstPhrase.SelectItem(m_nPhraseRow, -1);
    }
    if (!m_lstPhrase.IsSelected(m_nPhraseRow, FALSE)) {
        SetFocus();
        return 0;
    }
    switch (m_nRecordState) {
    case REC_NON:
        {
            const RecordingLock hold(*this);
            m_nPendingStart = 0;
        }
        // An immediate start is honoured in overwrite mode only.
        PrepareTestRecord(immediate && m_nRecordMode ? TRUE : FALSE);
        break;
    case REC_TEST: {
        if (CMyDoc* document = GetDocument()) document->SetBookChanged(TRUE);
        {
            const RecordingLock hold(*this);
            m_nPendingStart = static_cast<int>(kMsgRecordStart);
            m_bRecorderToStop = FALSE;  // stopped here: RecordFinish has nothing left to stop
        }
        // The test's end comes on the recorder's thread while this one waits (design note 1).
        m_pRecorder->RecordPhraseStop();
        if (m_pRecorder->WaitForProcessFinish(kRecorderWaitMs) != 1) {
            kTrace("the test recording did not end within %lu ms", static_cast<unsigned long>(kRecorderWaitMs));
            WriteRecordLog("NG : WaitForProcessFinish\n");
            OnRecordError(kUnknownFailure);
            break;
        }
        if (m_nRecordState == REC_TEST) {
            {
                const RecordingLock hold(*this);
                if (m_bErrorPosted) break;  // the recorder's error ends the test with its notice
            }
            // The stream ended without its end message: nothing can follow it.
            WriteRecordLog("NG : no end of the test recording\n");
            OnRecordError(kUnknownFailure);
            break;
        }
        if (m_nRecordState != REC_PAUSE) break;  // an error ended the test
        PrepareRecordStart();
        break;
    }
    case REC_PROG:
        WriteRecordLog("<New phrase button>\n");
        SpeakString(IDS_ADD_PHRASE, true);
        m_pRecorder->DetectPhraseCompulsory();
        break;
    default:  // REC_PAUSE: waiting for voice
        break;
    }
    return 0;
}

void CMyView::PrepareTestRecord(BOOL immediate)
{
    if (m_pGuidance) m_pGuidance->Stop();
    StopPlayOrRecord();
    if (m_nRecordMode == 0) {
        CPunchInDlg dialog(this);
        dialog.m_nFirstNumber = m_nPhraseRow + 1;
        dialog.m_nLastNumber = m_lstPhrase.GetRowCount() - 1;
        if (dialog.DoModal() != IDOK) return;
        m_nPunchInChoice = std::max(dialog.m_nSelection, 0);
    }
    PostMessage(kMsgTestRecordStart, immediate ? 1 : 0, 0);
}

// ---- The test recording --------------------------------------------------------------

LRESULT CMyView::OnTestRecordStart(WPARAM immediate, LPARAM)
{
    if (!m_pBook || !m_pRecorder || m_nRecordState != REC_NON) return 0;
    CString head;
    head.Format("##### Test recording #####\n[%s]\n", m_nRecordMode ? "Over write" : "Punch in");
    WriteRecordLog(head, TRUE);
    InitRecordParam(0);
    {
        const RecordingLock hold(*this);
        m_hRecordWindow = m_hWnd;
        m_bRecorderToStop = TRUE;  // design note 2: from here on the recorder may hold a stream
        m_bErrorPosted = FALSE;
    }
    m_pRecorder->SetSynchronizeMode(1);
    const int result = m_pRecorder->RecordPhraseInit(nullptr, &m_recFormat, 1);
    if (result != 1) {
        WriteRecordLog("NG : RecordPhraseInit\n");
        OnRecordError(result);
        return 0;
    }
    SetDetectParamFromRegistry();
    const kelm::shell::RecordGain gain = kelm::shell::ReadRecordGain();
    m_pRecorder->SetGain(gain.on, gain.factor);
    {
        const RecordingLock hold(*this);
        m_nTestCount = 0;
        m_nRecordState = REC_TEST;
    }
    ControlEnableSetRecord();
    if (m_pRecorder->RecordPhraseStart() != 1) {
        WriteRecordLog("NG : RecordPhraseStart\n");
        OnRecordError(-2);
        return 0;
    }
    if (immediate)
        OnRecordButton(1, 0);
    else
        SpeakString(IDS_PREPARE_FOR_RECORDING, true);
    return 0;
}

void CMyView::InitRecordParam(int mode)
{
    BOOL useSettings = FALSE;
    if (m_pGuidance && !m_bGuidanceSaved) {
        m_bSavedGuidance = m_pGuidance->IsGuidanceOn();
        m_bGuidanceSaved = TRUE;
    }
    const RecordingLock hold(*this);
    m_bTimeupMark = FALSE;
    m_bNewSectionPending = FALSE;
    if (mode > 0) {
        // An import into a section that has phrases keeps it whole unless it may split it.
        IMDBOOK_SEC_INFO section;
        const bool hasPhrases = OpenSectionAt(m_nSectionRow, &section) == 0 && section.dwPhraseCount > 0;
        useSettings = hasPhrases ? FALSE : TRUE;
        if (hasPhrases && mode > 1 && static_cast<int>(section.dwPhraseCount) > m_nPhraseRow)
            m_bNewSectionPending = TRUE;
    } else {
        if (m_pGuidance)
            m_pGuidance->SetGuidanceOn(ReadUserRegDword(kelm::shell::reg::kRecordingGuidance, 0) == 0 ? TRUE : FALSE);
        useSettings = m_nRecordMode ? TRUE : FALSE;
    }
    if (!GetSoundInfo(&m_recFormat)) kTrace("the book's recording format cannot be read");
    if (m_pLevelMeter)
        m_pLevelMeter->SetSoundParam(static_cast<int>(m_recFormat.dwChannels),
                                     static_cast<int>(m_recFormat.dwSamplesPerSec),
                                     static_cast<int>(m_recFormat.dwBytesPerSample));
    if (useSettings) {
        m_dwAutoSectionMs = ReadUserRegDword(kelm::shell::reg::kAutoAddSection, m_dwAutoSectionMs);
        m_bNewFilePerSection = ReadUserRegDword(kelm::shell::reg::kAutoCreateFile, 1) != 0 ? TRUE : FALSE;
    } else {
        m_dwAutoSectionMs = 0;
        m_bNewFilePerSection = TRUE;
    }
    m_dwAutoStopMs = 0;
    m_nStartSectionRow = m_nSectionRow;
    m_nStartPhraseRow = m_nPhraseRow;
}

void CMyView::SetDetectParamFromRegistry()
{
    // The same reading as pause detection's, so a damaged pause length never cuts at
    // every quiet block.
    const PauseDetectSettings settings = ReadPauseDetectSettings();
    VOICELESSINFO detect{};
    const auto apply = [&detect, &settings](auto& demand) {
        demand.GetDetectParam(&detect);
        detect.NonVoiceLevel = settings.levelDb;
        detect.NonVoiceMills = settings.pauseMs;
        demand.SetDetectParam(&detect);
        demand.SetPhraseTailMargin(settings.tailMarginMs);
        return settings.tailMarginMs;
    };
    const int margin = m_pImportDemand ? apply(*m_pImportDemand) : apply(*m_pRecorder);
    const RecordingLock hold(*this);
    m_recDetect = detect;
    m_fPeakLevel = detect.NonVoiceLevel;
    m_nTailMargin = margin;
    m_dwAutoStopMs = ReadUserRegDword(kelm::shell::reg::kAutoRecordStop, 0);
}

int CMyView::GetPendingStart()
{
    const RecordingLock hold(*this);
    return m_nPendingStart;
}

float CMyView::GetPeakLevel()
{
    const RecordingLock hold(*this);
    return m_fPeakLevel;
}

// ---- The real recording's start ------------------------------------------------------

void CMyView::PrepareRecordStart()
{
    {
        const RecordingLock hold(*this);
        m_bRecordUndoPoint = FALSE;
        m_nPhrasesStored = 0;
    }
    // No room for a file: refused before anything is removed.
    if (GetRecordMaxFileSize() == 0) {
        WriteRecordLog("NG : SetRecordMaxFileSize\n");
        {
            const RecordingLock hold(*this);
            m_nPendingStart = 0;
        }
        PostRecTimeup();
        return;
    }
    // Design note 6: what this recording removes is its own undo point.
    const int rows = m_lstPhrase.GetRowCount();
    const int last = std::min(m_nRecordMode ? rows - 2 : m_nPhraseRow + m_nPunchInChoice - 1, rows - 2);
    const BOOL removing = last >= m_nPhraseRow && m_nPhraseRow >= 0 ? TRUE : FALSE;
    if (removing) RemovePhraseRange(m_nPhraseRow, last);
    {
        const RecordingLock hold(*this);
        m_bRecordUndoPoint = removing;
        m_livePhrase[0].dwMark = 0;
        m_livePhrase[0].dwFlags = 0;
    }
    m_nSectionId = m_lstSection.GetRowData(m_nSectionRow);
    RedisplayRecordingRows();
    OnRecordStart(0, 0);
    if (m_nRecordState != REC_NON) SpeakString(IDS_RECORDING, true);
}

LRESULT CMyView::OnRecordStart(WPARAM, LPARAM)
{
    if (!m_pBook || !m_pRecorder) return 0;
    const int result = RecordStart(nullptr, nullptr, nullptr);
    if (result == 1) {
        {
            const RecordingLock hold(*this);
            m_nRecordState = REC_PAUSE;
        }
        ControlEnableSetRecord();
        return 0;
    }
    {
        const RecordingLock hold(*this);
        m_nPendingStart = 0;
    }
    if (result == -4) {
        PostRecTimeup();
        return 0;
    }
    EndRecordPhrases();
    OnRecordError(result);
    return 0;
}

int CMyView::RecordStart(CAudioDemand* demand, CKelmAudioEncoder* encoder, IAudioDemandDispatcher* sink)
{
    if (!m_pBook || (!sink && !m_pRecorder) || (sink && !demand)) return 0;
    {
        const RecordingLock hold(*this);
        m_nAnchor = -m_nPhraseId;  // in front of the current phrase (0 on the end row: appended)
        m_nPhrasesStored = 0;
        m_nTrailingPhraseId = 0;
        m_bBookWriteFailed = FALSE;
        m_bSectionRequested = FALSE;
        m_bAutoSectionDone = FALSE;
        m_nAutoSectionReason = 0;
        m_nSilenceStart = 0;
        m_phraseEvents.clear();
        m_strRecordingFile.Empty();
        m_hRecordWindow = m_hWnd;
    }
    if (sink) {
        WriteRecordLog("##### Aoudio import #####\n", TRUE);
        BOOL divide = FALSE;
        {
            const RecordingLock hold(*this);
            m_pImportSink = sink;
            m_pImportDemand = demand;
            m_pImportEncoder = encoder;
            divide = m_bNewSectionPending;
            m_bNewSectionPending = FALSE;
        }
        if (divide) {
            // The import goes between the two parts: at the end of the first (at the first
            // phrase, the empty section put in front of the section).
            const int second = m_pBook->DivideSection(m_nSectionId, m_nPhraseId, 1);
            if (second < 0) kTrace("the section was not divided: error %d", m_pBook->GetImdLastError());
            const CString heading =
                CResourcePlugin::LoadString(m_pGuidance ? m_pGuidance->GetResourcePlugin() : nullptr, IDS_HEADING);
            for (const int id : {m_nSectionId, second}) {
                IMDBOOK_SEC_INFO info;
                if (id <= 0 || m_pBook->OpenSection(id, &info) != 0 || !info.strHeading.IsEmpty()) continue;
                info.strHeading = heading;
                m_pBook->SetSectionInfo(&info);
            }
            m_nPhraseRowToShow = 0;
            DispSectionList(m_nSectionRow);
            m_nPhraseRow = INT_MAX;  // the end row of the first part
            RedisplayRecordingRows();
            const RecordingLock hold(*this);
            m_nAnchor = 0;
        }
    } else {
        WriteRecordLog("##### Recording #####\n");
        const RecordingLock hold(*this);
        if (m_nRecordMode) m_nAnchor = 0;
    }

    const ULONG maxBytes = GetRecordMaxFileSize();
    if (maxBytes == 0) {
        WriteRecordLog("NG : SetRecordMaxFileSize\n");
        return -4;
    }
    const int quality = static_cast<int>(ReadUserRegDword(kelm::shell::reg::kEncodeQuality, 1));
    const int immediate = ReadUserRegDword(kelm::shell::reg::kRecordStart, 1) != 1 ? 1 : 0;
    const bool highPass = ReadUserRegDword(kelm::shell::reg::kDcOffsetCancel, 1) != 0;
    const auto configure = [&](auto& target) {
        target.SetMaxFileSize(maxBytes, 0);
        target.SetNonVoiceNoticeMills(1000);
        target.SetEncodeQuality(quality);
        target.SetStartRecImmediate(immediate);
    };
    const CString path = GetRecordFilePath();
    int result = 1;
    if (sink) {
        configure(*demand);
        if (highPass) demand->SetHiPassFilter(1, 50, 2);
        result = demand->InitFeedData(path, &m_recFormat, encoder, 8192, 0);
        if (result != 1) {
            CString line;
            line.Format("NG : InitFeedData(%d)\n", result);
            WriteRecordLog(line);
            return result;
        }
    } else {
        configure(*m_pRecorder);
        if (highPass) m_pRecorder->SetHiPassFilter(1, 50, 2);
        {
            const RecordingLock hold(*this);
            m_bRecorderToStop = TRUE;
        }
        m_pRecorder->SetSynchronizeMode(0);
        const int speed = static_cast<int>(std::max<DWORD>(ReadUserRegDword(kelm::shell::reg::kRecordSpeed, 1), 1));
        result = m_pRecorder->RecordPhraseInit(path, &m_recFormat, speed);
        if (result != 1) {
            CString line;
            line.Format("NG : RecordPhraseInit(%d)\n", result);
            WriteRecordLog(line);
            return result;
        }
    }
    SetDetectParamFromRegistry();
    {
        CString line;
        const RecordingLock hold(*this);
        line.Format(" BitRate            %lu\n Frequency          %lu\n VoiceLessdB        %f\n Phrase pause time  %lu\n"
                    " Section pause time %lu\n Create new file    %s\n Stop recording     %lu\n"
                    " Phrase tail margin %d\n",
                    static_cast<unsigned long>(m_recFormat.dwBitRate),
                    static_cast<unsigned long>(m_recFormat.dwSamplesPerSec), static_cast<double>(m_recDetect.NonVoiceLevel),
                    static_cast<unsigned long>(m_recDetect.NonVoiceMills), static_cast<unsigned long>(m_dwAutoSectionMs),
                    m_bNewFilePerSection ? "Yes" : "No", static_cast<unsigned long>(m_dwAutoStopMs), m_nTailMargin);
        WriteRecordLog(line);
        WriteRecordLog(quality == 0 ? " Quality            High\n"
                       : quality == 2 ? " Quality            Fast\n"
                                      : " Quality            Midle\n");
    }
    if (!sink && m_pRecorder->RecordPhraseStart() != 1) {
        WriteRecordLog("NG : RecordPhraseStart\n");
        return 0;
    }
    return 1;
}

ULONG CMyView::GetRecordMaxFileSize()
{
    ULONGLONG freeBytes = 0;
    if (!GetDiskFreeBytes(GetAudioFolder(), &freeBytes)) freeBytes = 0;
    CString line;
    line.Format(" FreeFileSize = %llu\n", static_cast<unsigned long long>(freeBytes));
    WriteRecordLog(line);
    if (freeBytes <= kRefuseFreeBytes) {
        line.Format("NG : FreeFileSize <= %lu\n", static_cast<unsigned long>(kRefuseFreeBytes));
        WriteRecordLog(line);
        return 0;
    }
    const auto size = static_cast<ULONG>(std::min(freeBytes - kKeepFreeBytes, kLargestFile));
    line.Format(" MaxFileSize  = %lu(%lx)\n", static_cast<unsigned long>(size), static_cast<unsigned long>(size));
    WriteRecordLog(line);
    return size;
}

CString CMyView::GetRecordFilePath()
{
    if (m_strReservedFile.IsEmpty() && m_pBook) {
        CString name;
        if (m_pBook->GetNextAudioName(name) == 0) {
            KELMSOUNDINFO sound{};
            GetSoundInfo(&sound);
            const char* extension = sound.dwCodingKind == 2 ? ".mp3"
                                    : sound.dwCodingKind == 3 ? ".tvq"
                                    : sound.dwCodingKind <= 1 ? ".wav"
                                                              : "";
            m_strReservedFile = name + extension;
        } else {
            kTrace("no audio name could be reserved: error %d", m_pBook->GetImdLastError());
        }
    }
    return GetAudioFolder() + m_strReservedFile;
}

// ---- The call-backs (the recorder's threads) -----------------------------------------

void CMyView::OnPhraseMessage(ULONG startMs, ULONG endMs, int kind)
{
    if (!m_pRecorder) return;
    const RecordingLock hold(*this);
    if (m_pImportSink) {
        m_pImportSink->OnPhraseMessage(startMs, endMs, kind);
        return;
    }
    if (m_pRecorder->IsMidstPause()) return;
    switch (m_nRecordState) {
    case REC_TEST:
        OnTestPhraseMessage(startMs, endMs, kind);
        break;
    case REC_PAUSE:
    case REC_PROG:
        if (kind == PHRASE_STATE_TIMEUP) {
            TracePhraseMessage(startMs, endMs, kind);
            PostRecTimeup();
            break;
        }
        if (kind < 0 && kind != PHRASE_STATE_END) {
            TracePhraseMessage(startMs, endMs, kind);
            RecordErrAudioDemand(kind);
            break;
        }
        // Design note 5: the watcher hears of voice and pauses at once.
        if (kind == PHRASE_STATE_START || kind == PHRASE_STATE_DETECT)
            m_pWatcher->Disarm();
        else if (kind == PHRASE_STATE_NOVOC && static_cast<int>(startMs) >= 0 &&
                 static_cast<int>(endMs) >= static_cast<int>(startMs))
            ArmAutoRecordStop();
        m_phraseEvents.push_back({startMs, endMs, kind});
        if (!m_bPhraseEventsPosted) {
            m_bPhraseEventsPosted = TRUE;
            PostRecordEvent(kEventPhrases, 0);
        }
        break;
    default:
        break;
    }
}

void CMyView::ArmAutoRecordStop()
{
    const RecordingLock hold(*this);
    m_pWatcher->Arm(m_dwAutoStopMs);
}

void CMyView::PostAutoStop(uint32_t generation)
{
    const RecordingLock hold(*this);
    if (m_hRecordWindow)
        ::PostMessageA(m_hRecordWindow, kMsgRecordEvent, kEventAutoStop, static_cast<LPARAM>(generation));
}

// ---- Phrases into the book (UI thread) -----------------------------------------------

void CMyView::DrainPhraseEvents()
{
    for (;;) {
        PhraseEvent event{};
        {
            const RecordingLock hold(*this);
            if (m_phraseEvents.empty()) {
                m_bPhraseEventsPosted = FALSE;
                return;
            }
            event = m_phraseEvents.front();
            m_phraseEvents.erase(m_phraseEvents.begin());
        }
        // Messages that come after the recording ended (or the book failed) are dropped.
        if (m_nRecordState != REC_PAUSE && m_nRecordState != REC_PROG) continue;
        if (m_bBookWriteFailed) continue;
        OnRecordPhraseMessage(static_cast<int>(event.startMs), static_cast<int>(event.endMs), event.kind, nullptr);
    }
}

int CMyView::OnRecordPhraseMessage(int startMs, int endMs, int kind, LPCSTR comment)
{
    TracePhraseMessage(static_cast<ULONG>(startMs), static_cast<ULONG>(endMs), kind);
    const bool timed = kind == PHRASE_STATE_DETECT || kind == PHRASE_STATE_NOVOC || kind == PHRASE_STATE_NOVOC_MID;
    if (timed && (startMs < 0 || endMs < 0 || endMs < startMs)) {
        WriteRecordLog(kind == PHRASE_STATE_DETECT ? "PHRASE_STATE_DETECT    TimeError\n"
                       : kind == PHRASE_STATE_NOVOC ? "PHRASE_STATE_NOVOC     TimeError\n"
                                                    : "PHRASE_STATE_NOVOC_MID TimeError\n");
        return kind;
    }
    const bool import = m_pImportSink != nullptr;
    switch (kind) {
    case PHRASE_STATE_START: {
        const RecordingLock hold(*this);
        m_nTrailingPhraseId = 0;
    }
        GetRecordMassagePhraseStart(TRUE, comment);
        return kind;
    case PHRASE_STATE_DETECT: {
        BOOL sectionFirst = FALSE;
        {
            const RecordingLock hold(*this);
            if (m_nSilenceStart == 0) m_livePhrase[0].dwInner = endMs > startMs ? endMs - startMs - 1 : 0;
            sectionFirst = m_bNewSectionPending;
        }
        if (sectionFirst) {
            // A new section asked for without a file of its own opens before this phrase;
            // the flags given to the phrase meanwhile stay with it.
            IMDBOOK_PHR_INFO live;
            {
                const RecordingLock hold(*this);
                live = m_livePhrase[0];
            }
            GetRecordMassagePhraseStart(FALSE, comment);
            const RecordingLock hold(*this);
            m_livePhrase[0] = live;
        }
        BOOL goOn = TRUE;
        BOOL sectionAfter = FALSE;
        {
            const RecordingLock hold(*this);
            // A file shift under way: the next phrase opens its section in the new file.
            if (m_nPendingStart == static_cast<int>(kMsgRecordStart)) goOn = FALSE;
            if (m_bAutoSectionDone) {
                m_bAutoSectionDone = FALSE;
                if (!m_bNewFilePerSection) sectionAfter = TRUE;
            }
        }
        WriteRecordLog(" RecFile:" + m_strRecordingFile + "\n");
        if (!AddRecordedPhrase(static_cast<ULONG>(startMs), static_cast<ULONG>(endMs))) {
            if (import) return -2;
            {
                const RecordingLock hold(*this);
                m_bBookWriteFailed = TRUE;
                m_bErrorPosted = TRUE;
            }
            PostMessage(kMsgRecTimeup, kBookWriteFailed, 0);
            return -2;
        }
        ++m_nPhraseRow;
        if (sectionAfter) {
            const RecordingLock hold(*this);
            m_bNewSectionPending = TRUE;
        }
        if (goOn)
            GetRecordMassagePhraseStart(TRUE, comment);
        else
            RedisplayRecordingRows();
        return kind;
    }
    case PHRASE_STATE_NOVOC: {
        const RecordingLock hold(*this);
        m_livePhrase[0].dwInner = static_cast<DWORD>(endMs - startMs);
        m_nSilenceStart = static_cast<ULONG>(endMs);
        m_nTrailingPhraseId = 0;
        if (import) ArmAutoRecordStop();
        return kind;
    }
    case PHRASE_STATE_NOVOC_MID: {
        BOOL autoSection = FALSE;
        BOOL newFile = FALSE;
        {
            const RecordingLock hold(*this);
            m_nTrailingPhraseId = 0;
            const ULONG silence = static_cast<ULONG>(endMs) - std::min<ULONG>(m_nSilenceStart, endMs);
            CString line;
            line.Format(" Silence %lu ms\n", static_cast<unsigned long>(silence));
            WriteRecordLog(line);
            if (m_dwAutoSectionMs != 0 && !m_bAutoSectionDone && m_nSilenceStart != 0 && silence >= m_dwAutoSectionMs) {
                m_bAutoSectionDone = TRUE;
                autoSection = TRUE;
                newFile = m_bNewFilePerSection;
            }
        }
        if (!autoSection) return kind;
        if (newFile) {
            WriteRecordLog(" Auto add section new file\n");
            if (!AutoSecAdd(1)) return -3;
        } else {
            WriteRecordLog(" Auto add section no new file\n");
            SetFocus();
            if (!import) {
                // Until the next phrase, which opens the new section.
                for (const UINT id : {IDC_VIEW_NEW_SECTION, IDC_VIEW_RECORD})
                    if (const HWND button = ::GetDlgItem(m_hWnd, static_cast<int>(id))) ::EnableWindow(button, FALSE);
            }
        }
        return kind;
    }
    case PHRASE_STATE_END: {
        {
            const RecordingLock hold(*this);
            if (m_bErrorPosted) return kind;  // the error's notice ends the recording
        }
        return GetRecordMassagePhraseEnd();
    }
    case PHRASE_STATE_TIMEUP:
        PostRecTimeup();
        return kind;
    default:
        RecordErrAudioDemand(kind);
        return kind;
    }
}

void CMyView::GetRecordMassagePhraseStart(BOOL takeFile, LPCSTR comment)
{
    BOOL newSection = FALSE;
    int reason = 0;
    {
        const RecordingLock hold(*this);
        if (takeFile && !m_strReservedFile.IsEmpty()) {
            m_strRecordingFile = m_strReservedFile;
            m_strReservedFile.Empty();
        }
        m_livePhrase[0].dwMark = 0;
        m_livePhrase[0].dwFlags = 0;
        m_livePhrase[0].dwInner = 0;
        newSection = m_bNewSectionPending;
        reason = m_nAutoSectionReason;
    }
    CString line;
    if (newSection) {
        line.Format(" New section %d : %d to ", m_nSectionRow, m_nPhraseRow);
        WriteRecordLog(line);
        if (reason) SpeakString(IDS_CREATE_SECTION, true);
        // The lists' focus stays where the user had it.
        const BOOL sectionFocus = m_bSectionFocus;
        const int id = InsertHeadingSection(TRUE);
        m_bSectionFocus = sectionFocus;
        if (id < 0) kTrace("no new section while recording: error %d", m_pBook->GetImdLastError());
        m_nPhraseRow = 0;
        RedisplayRecordingRows();
        const RecordingLock hold(*this);
        m_bNewSectionPending = FALSE;
        m_bSectionRequested = FALSE;
        m_nAnchor = 0;
    } else {
        WriteRecordLog(" Add phrase ");
        RedisplayRecordingRows();
    }
    line.Format(" %d : %d\n", m_nSectionRow, m_nPhraseRow);
    WriteRecordLog(line);
    if (comment && *comment) {
        IMDBOOK_SEC_INFO section;
        if (OpenSectionAt(m_nSectionRow, &section) == 0 && section.dwPhraseCount == 0) {
            section.strSecond = comment;
            m_pBook->SetSectionInfo(&section);
        }
    }
    const bool import = m_pImportSink != nullptr;
    {
        const RecordingLock hold(*this);
        if (!import) m_nRecordState = REC_PROG;
        m_bAutoSectionDone = FALSE;
        m_nSilenceStart = 0;
    }
    m_pWatcher->Disarm();
    if (import) {
        if (const HWND button = ::GetDlgItem(m_hWnd, IDC_VIEW_NEW_SECTION)) ::EnableWindow(button, TRUE);
    } else {
        ControlEnableSetRecord();
    }
    RedrawPhraseRow(m_nPhraseRow);
}

int CMyView::AddRecordedPhrase(ULONG startMs, ULONG endMs)
{
    IMDBOOK_PHR_INFO phrase;
    int anchor = 0;
    {
        const RecordingLock hold(*this);
        phrase = m_livePhrase[0];
        anchor = m_nAnchor;
    }
    phrase.iPhraseID = 0;
    phrase.dwStart = startMs;
    phrase.dwEnd = endMs;
    phrase.dwInner = std::min<DWORD>(phrase.dwInner, endMs - startMs);
    phrase.strAudioName = m_strRecordingFile;
    int id = -1;
    if (anchor == 0)
        id = m_pBook->AppendPhrase(m_nSectionId, &phrase);
    else if (anchor < 0)
        id = m_pBook->InsertPhraseBefore(m_nSectionId, -anchor, &phrase);
    else
        id = m_pBook->InsertPhraseAfter(m_nSectionId, anchor, &phrase);
    if (id <= 0) {
        kTrace("a recorded phrase was not stored: error %d", m_pBook->GetImdLastError());
        WriteRecordLog("NG : AddRecordedPhrase\n");
        return 0;
    }
    if (CMyDoc* document = GetDocument()) document->SetBookChanged(TRUE);
    const RecordingLock hold(*this);
    m_nAnchor = id;
    m_nPhraseId = id;
    ++m_nPhrasesStored;
    m_nTrailingPhraseId = id;
    return 1;
}

void CMyView::RedisplayRecordingRows()
{
    // The list reactions are off while recording: both lists are shown here.
    m_nPhraseRowToShow = m_nPhraseRow;
    DispSectionList(m_nSectionRow);
    m_nPhraseRowToShow = m_nPhraseRow;
    DispPhraseList(FALSE);
}

int CMyView::AutoSecAdd(int reason)
{
    {
        const RecordingLock hold(*this);
        if (m_bSectionRequested) return 1;  // the one asked for before has not opened yet
    }
    const ULONG maxBytes = GetRecordMaxFileSize();
    if (maxBytes == 0) {
        {
            const RecordingLock hold(*this);
            m_nPendingStart = 0;
        }
        PostRecTimeup();
        RecordFinish();
        return 0;
    }
    if (const HWND button = ::GetDlgItem(m_hWnd, IDC_VIEW_NEW_SECTION)) ::EnableWindow(button, FALSE);
    const RecordingLock hold(*this);
    m_nAutoSectionReason = reason;
    m_bSectionRequested = TRUE;
    if (m_bNewSectionPending) m_bAutoSectionDone = FALSE;
    const auto request = [&](auto& demand) {
        demand.SetMaxFileSize(maxBytes, 0);
        if (!m_strReservedFile.IsEmpty()) return;
        const CString path = GetRecordFilePath();
        m_nPendingStart = static_cast<int>(kMsgRecordStart);
        if (demand.RequestShiftFile(path) != 1) {
            // No file to end yet: the next phrase opens the section in this file.
            kTrace("the file shift was refused");
            m_nPendingStart = 0;
            m_bNewSectionPending = TRUE;
            return;
        }
        WriteRecordLog(" RequestShiftFile " + path + "\n");
    };
    if (m_pImportDemand)
        request(*m_pImportDemand);
    else if (m_pRecorder)
        request(*m_pRecorder);
    return 1;
}

LRESULT CMyView::OnAutoSecAddMessage(WPARAM, LPARAM)
{
    AutoSecAdd(1);
    return 1;
}

void CMyView::OnNewSectionButton()
{
    if (m_nRecordState == REC_PROG) {
        WriteRecordLog("<New section button>\n");
        AutoSecAdd(1);
    } else if (m_nRecordState == REC_NON) {
        OnInsertSection();
        SetFocus();
    }
}

void CMyView::OnTestPhraseMessage(ULONG startMs, ULONG endMs, int kind)
{
    TracePhraseMessage(startMs, endMs, kind);
    switch (kind) {
    case PHRASE_STATE_START:
    case PHRASE_STATE_DETECT:
        m_nSilenceStart = 0;
        m_nTestCount = m_nTestCount >= 99 ? 1 : m_nTestCount + 1;
        if (m_hRecordWindow) ::PostMessageA(m_hRecordWindow, kMsgSetStatusText, IDS_TEST, m_nTestCount);
        break;
    case PHRASE_STATE_NOVOC:
        if (const UINT word = kelm::shell::TestLevelWord(m_fPeakLevel, m_recDetect.NonVoiceLevel); word != 0)
            PostRecordEvent(kEventSpeak, static_cast<LPARAM>(word));
        m_fPeakLevel = m_recDetect.NonVoiceLevel;
        m_nSilenceStart = endMs;
        break;
    case PHRASE_STATE_NOVOC_MID: {
        CString line;
        line.Format(" Silence %lu ms\n", static_cast<unsigned long>(endMs - m_nSilenceStart));
        WriteRecordLog(line);
        break;
    }
    case PHRASE_STATE_END: {
        if (m_bErrorPosted) break;  // the error's notice ends the test
        const int next = m_nPendingStart == static_cast<int>(kMsgRecordStart) ? REC_PAUSE : REC_NON;
        m_nPendingStart = 0;
        m_nRecordState = next;
        PostRecordEvent(kEventStateChanged, next);
        break;
    }
    case PHRASE_STATE_TIMEUP:
        PostRecTimeup();
        break;
    default:  // WERR, MEMERR and any other error
        RecordErrAudioDemand(kind);
        break;
    }
}

int CMyView::OnRecordData(UCHAR* data, ULONG length)
{
    if (!data) {
        PostRecordEvent(kEventMeterClear, 0);
        return 1;
    }
    const RecordingLock hold(*this);
    m_meterBlock.assign(data, data + length);
    if (!m_bMeterPosted) {
        m_bMeterPosted = TRUE;
        PostRecordEvent(kEventMeter, 0);
    }
    if (m_pRecorder && !m_pRecorder->IsMidstPause()) {
        const float level = kelm::shell::BlockPeakDb({data, length}, static_cast<int>(m_recFormat.dwBytesPerSample),
                                                     static_cast<int>(m_recFormat.dwChannels));
        m_fPeakLevel = std::max(m_fPeakLevel, level);
    }
    return 1;
}

void CMyView::PostRecordEvent(int event, LPARAM value)
{
    const RecordingLock hold(*this);
    if (m_hRecordWindow) ::PostMessageA(m_hRecordWindow, kMsgRecordEvent, static_cast<WPARAM>(event), value);
}

int CMyView::DoRecordSetting()
{
    CRecSettingExDlg dialog(this);
    return dialog.DoModal() == IDOK ? 1 : 0;
}

BOOL CMyView::GetRecordTimeupMark()
{
    const RecordingLock hold(*this);
    return m_bTimeupMark;
}

void CMyView::SetBookChanged()
{
    if (CMyDoc* document = GetDocument()) document->SetBookChanged(TRUE);
}

void CMyView::PostRecTimeup()
{
    const RecordingLock hold(*this);
    m_bTimeupMark = TRUE;
    m_bErrorPosted = TRUE;
    if (m_hRecordWindow) ::PostMessageA(m_hRecordWindow, kMsgRecTimeup, 1, 0);
}

void CMyView::RecordErrAudioDemand(int kind)
{
    const RecordingLock hold(*this);
    m_bErrorPosted = TRUE;
    if (m_hRecordWindow) ::PostMessageA(m_hRecordWindow, kMsgRecTimeup, 0, kind);
}

// ---- The UI thread's side ------------------------------------------------------------

LRESULT CMyView::OnRecordEvent(WPARAM event, LPARAM value)
{
    switch (static_cast<int>(event)) {
    case kEventSpeak:
        SpeakString(static_cast<UINT>(value), false);
        break;
    case kEventStateChanged:
        if (m_nRecordState == static_cast<int>(value)) ControlEnableSetRecord();
        break;
    case kEventMeter: {
        std::vector<BYTE> block;
        {
            const RecordingLock hold(*this);
            block.swap(m_meterBlock);
            m_bMeterPosted = FALSE;
        }
        if (m_pLevelMeter && !block.empty())
            m_pLevelMeter->DisplayLevelMeter(block.data(), static_cast<int>(block.size()));
        break;
    }
    case kEventMeterClear:
        if (m_pLevelMeter) m_pLevelMeter->ClearValue();
        break;
    case kEventPhrases:
        DrainPhraseEvents();
        break;
    case kEventAutoStop:
        // The silence is checked again: voice that came after the watcher asked keeps the
        // recording going.
        if ((m_nRecordState == REC_PAUSE || m_nRecordState == REC_PROG) &&
            m_pWatcher->StillSilent(static_cast<uint32_t>(value))) {
            WriteRecordLog(" Auto record stop\n");
            OnStop();
        }
        break;
    default:
        break;
    }
    return 0;
}

void CMyView::ControlEnableSetRecord()
{
    const int state = m_nRecordState;
    kTrace("ControlEnableSetRecord %s", StateName(state));
    const auto enable = [this](UINT id, BOOL on) {
        if (const HWND control = ::GetDlgItem(m_hWnd, static_cast<int>(id))) ::EnableWindow(control, on);
    };
    CFrameWnd* frame = GetParentFrame();
    const HWND frameWindow = frame ? frame->GetSafeHwnd() : nullptr;
    const auto menus = [&](BOOL on) {
        if (const HMENU menu = frameWindow ? ::GetMenu(frameWindow) : nullptr) {
            for (const UINT position : kRecordingMenus)
                EnableMenuItem(menu, position, MF_BYPOSITION | (on ? MF_ENABLED : MF_GRAYED));
            ::DrawMenuBar(frameWindow);
        }
        if (const HMENU system = frameWindow ? GetSystemMenu(frameWindow, FALSE) : nullptr)
            EnableMenuItem(system, SC_CLOSE, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
    };
    switch (state) {
    case REC_NON:
        for (const UINT id : kPanelIds) enable(id, TRUE);
        for (const UINT id : {IDC_VIEW_RECORD, IDC_VIEW_RECORD_MODE, IDC_VIEW_PLAY_SPEED, IDC_VIEW_NEW_SECTION,
                              IDC_VIEW_SECTION_LIST, IDC_VIEW_PHRASE_LIST})
            enable(id, TRUE);
        menus(TRUE);
        if (m_pLevelMeter) m_pLevelMeter->ClearValue();
        PostMessage(kMsgSetStatusText, IDS_STATUS_STOP, 0);
        PostMessage(kMsgFocusPlay, reinterpret_cast<WPARAM>(m_lstPhrase.GetSafeHwnd()), 0);
        if (m_bGuidanceSaved && m_pGuidance) m_pGuidance->SetGuidanceOn(m_bSavedGuidance);
        m_bGuidanceSaved = FALSE;
        break;
    case REC_TEST:
        SetFocus();
        for (const UINT id : kPanelIds) enable(id, FALSE);
        for (const UINT id : {IDC_VIEW_RECORD_MODE, IDC_VIEW_PLAY_SPEED, IDC_VIEW_NEW_SECTION, IDC_VIEW_SECTION_LIST,
                              IDC_VIEW_PHRASE_LIST})
            enable(id, FALSE);
        menus(FALSE);
        PostMessage(kMsgSetStatusText, IDS_TEST, 0);
        break;
    case REC_PAUSE:
        SetFocus();
        enable(IDC_VIEW_RECORD, FALSE);
        PostMessage(kMsgSetStatusText, IDS_PAUSE_2, 0);
        break;
    case REC_PROG:
        enable(IDC_VIEW_RECORD, TRUE);
        enable(IDC_VIEW_GROUP, m_nPhraseRow != 0 ? TRUE : FALSE);
        enable(IDC_VIEW_PAGE, TRUE);
        enable(IDC_VIEW_MARK, TRUE);
        enable(IDC_VIEW_NEW_SECTION, m_nRecordMode ? TRUE : FALSE);
        PostMessage(kMsgSetStatusText, IDS_REC, 0);
        break;
    default:
        break;
    }
}

// ---- How a recording ends ------------------------------------------------------------

int CMyView::RecordFinish()
{
    BOOL stop = FALSE;
    {
        const RecordingLock hold(*this);
        m_nPendingStart = 0;
        stop = m_bRecorderToStop;
        m_bRecorderToStop = FALSE;
    }
    m_pWatcher->Disarm();
    if (const HWND button = m_hWnd ? ::GetDlgItem(m_hWnd, IDC_VIEW_NEW_SECTION) : nullptr) ::EnableWindow(button, FALSE);
    if (m_pImportDemand) {
        ULONG zero = 0;
        m_pImportDemand->FeedRecordData(nullptr, &zero);
    } else if (stop && m_pRecorder) {
        // Design note 2; the lock is not held: the recorder's end comes on its own thread.
        m_pRecorder->RecordPhraseStop();
    }
    if (!m_strReservedFile.IsEmpty() && m_pBook) {
        // The number reserved for a file that was never written is given back.
        m_pBook->SetLastAudioNumber(m_pBook->GetLastAudioNumber() - 1);
        m_strReservedFile.Empty();
    }
    return 1;
}

void CMyView::StopRecording()
{
    RecordFinish();
    if (m_pRecorder && m_pRecorder->WaitForProcessFinish(kRecorderWaitMs) != 1)
        kTrace("the recorder did not end within %lu ms", static_cast<unsigned long>(kRecorderWaitMs));
    // Design note 5: the phrases before the end are stored, then the end is handled.
    DrainPhraseEvents();
    if (m_nRecordState == REC_NON) return;
    {
        const RecordingLock hold(*this);
        if (m_bErrorPosted) return;  // the error's notice ends it
    }
    // No end came (or it was for another state): the recording ends here.
    GetRecordMassagePhraseEnd();
}

int CMyView::EndRecordPhrases()
{
    int previous = REC_NON;
    BOOL recording = TRUE;
    {
        const RecordingLock hold(*this);
        m_pWatcher->Disarm();
        recording = m_pImportSink == nullptr ? TRUE : FALSE;
        if (m_nPendingStart == static_cast<int>(kMsgRecordStart)) {
            // A file shift: the recording goes on and the next phrase opens a new section.
            WriteRecordLog(" Next section create\n");
            m_bNewSectionPending = TRUE;
            if (recording) m_nRecordState = REC_PAUSE;
            ArmAutoRecordStop();
            return recording ? -1 : 1;
        }
        previous = m_nRecordState;
        m_nRecordState = REC_NON;
        m_pImportSink = nullptr;
        m_pImportDemand = nullptr;
        m_pImportEncoder = nullptr;
        m_phraseEvents.clear();
    }
    if (previous == REC_PAUSE || previous == REC_PROG) EndRecordingBook(recording);
    WriteRecordLog(nullptr);
    return -1;
}

void CMyView::EndRecordingBook(BOOL recording)
{
    if (!m_pBook) return;
    int stored = 0;
    BOOL undoPoint = FALSE;
    {
        const RecordingLock hold(*this);
        stored = m_nPhrasesStored;
        undoPoint = m_bRecordUndoPoint;
        m_bRecordUndoPoint = FALSE;
        m_nPhrasesStored = 0;
        m_nTrailingPhraseId = 0;
    }
    int sectionRow = m_nSectionRow;
    int phraseRow = m_nPhraseRow;
    if (recording && stored == 0) {
        // Design note 6.
        WriteRecordLog(" No record\n");
        if (undoPoint) {
            DWORD sectionId = 0;
            DWORD phraseId = 0;
            if (m_pBook->Undo(&sectionId, &phraseId) != 1)
                kTrace("the phrases removed for the recording were not all put back: error %d",
                       m_pBook->GetImdLastError());
        }
        sectionRow = m_nStartSectionRow;
        phraseRow = m_nStartPhraseRow;
    } else {
        if (phraseRow > 0) --phraseRow;  // the last phrase stored
        m_clipboard.Clear();
        m_pBook->ClearUndo();
    }
    m_nPhraseRowToShow = phraseRow;
    DispSectionList(sectionRow);
}

void CMyView::DropTrailingPhrase()
{
    int id = 0;
    {
        const RecordingLock hold(*this);
        id = m_nTrailingPhraseId;
        m_nTrailingPhraseId = 0;
        if (id > 0) --m_nPhrasesStored;
    }
    if (id <= 0 || !m_pBook) return;
    // Design note 7. The phrase is in the current section, unless a new one opened after it.
    for (const int row : {m_nSectionRow, m_nSectionRow - 1}) {
        const int section = m_lstSection.GetRowData(row);
        if (section > 0 && m_pBook->RemovePhrase(section, id) == 0) {
            WriteRecordLog(" Last phrase dropped\n");
            return;
        }
    }
    kTrace("the phrase cut by the write error was not removed: error %d", m_pBook->GetImdLastError());
}

int CMyView::GetRecordMassagePhraseEnd()
{
    const bool import = m_pImportSink != nullptr;
    const int result = EndRecordPhrases();
    if (!import)
        ControlEnableSetRecord();
    else if (const HWND button = ::GetDlgItem(m_hWnd, IDC_VIEW_NEW_SECTION))
        ::EnableWindow(button, TRUE);
    const RecordingLock hold(*this);
    m_nPendingStart = 0;
    return result;
}

LRESULT CMyView::OnRecTimeup(WPARAM timeup, LPARAM kind)
{
    {
        const RecordingLock hold(*this);
        // Only the first ending of a recording gives a notice (one per recording).
        if (!m_bErrorPosted) return 0;
        m_nPendingStart = 0;
    }
    // The phrases that came before the ending are stored first (design note 5).
    DrainPhraseEvents();
    if (timeup == 0 && kind == PHRASE_STATE_WERR) DropTrailingPhrase();
    EndRecordPhrases();
    m_bBookWriteFailed = FALSE;
    if (timeup == kBookWriteFailed) {
        EndRecordingWithNotice(IDS_ACCESS_ERROR, IDS_ACCESS_ERROR_2, IDS_ACCESS_ERROR_3);
        return 0;
    }
    if (timeup == 1) {
        OnRecordError(-4);
        return 0;
    }
    const int code = static_cast<int>(kind);
    if (code >= -6 && code <= -2)
        EndRecordingWithNotice(IDS_ACCESS_ERROR, IDS_ACCESS_ERROR_2, IDS_ACCESS_ERROR_3);
    else
        EndRecordingWithNotice(IDS_UNKNOWN_ERROR, IDS_UNKNOWN_ERROR_2, IDS_UNKNOWN_ERROR_LINE2);
    return 0;
}

void CMyView::OnRecordError(int code)
{
    const bool diskFull = code == -4 && IsDiskFull(GetAudioFolder()) != 0;
    const kelm::shell::NoticeText text = StartFailureNotice(code, diskFull);
    EndRecordingWithNotice(text.speech, text.line1, text.line2);
}

void CMyView::EndRecordingWithNotice(UINT speech, UINT line1, UINT line2)
{
    RecordFinish();
    {
        const RecordingLock hold(*this);
        m_nRecordState = REC_NON;
        m_nPendingStart = 0;
        m_bErrorPosted = FALSE;  // a notice already on its way is not shown as well
    }
    const CResourcePlugin* plugin = m_pGuidance ? m_pGuidance->GetResourcePlugin() : nullptr;
    WriteRecordLog(CResourcePlugin::LoadString(plugin, line1) + "\n");
    WriteRecordLog(CResourcePlugin::LoadString(plugin, line2) + "\n");
    WriteRecordLog(nullptr);
    kelm::shell::ShowNotice({speech, line1, line2});
    ControlEnableSetRecord();
}
