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
#include <algorithm>
#include <array>
#include <cstdio>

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
    kEventStreamEnded = 5,  // a recording's stream ended
};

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
        OnRecordStart(0, 0);
        if (m_nRecordState != REC_NON) SpeakString(IDS_RECORDING, true);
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
    VOICELESSINFO detect{};
    m_pRecorder->GetDetectParam(&detect);
    detect.NonVoiceLevel = kelm::shell::ReadNoiseLevel();
    detect.NonVoiceMills = ReadUserRegDword(kelm::shell::reg::kPauseTime, 400);
    m_pRecorder->SetDetectParam(&detect);
    const int margin = kelm::shell::PhraseTailMargin(detect.NonVoiceMills);
    m_pRecorder->SetPhraseTailMargin(margin);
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

LRESULT CMyView::OnRecordStart(WPARAM, LPARAM)
{
    if (!m_pBook || !m_pRecorder) return 0;
    WriteRecordLog("##### Recording #####\n");
    const ULONG maxBytes = GetRecordMaxFileSize();
    if (maxBytes == 0) {
        WriteRecordLog("NG : SetRecordMaxFileSize\n");
        {
            const RecordingLock hold(*this);
            m_nPendingStart = 0;
        }
        PostRecTimeup();
        return 0;
    }
    m_pRecorder->SetMaxFileSize(maxBytes, 0);
    m_pRecorder->SetNonVoiceNoticeMills(1000);
    m_pRecorder->SetEncodeQuality(static_cast<int>(ReadUserRegDword(kelm::shell::reg::kEncodeQuality, 1)));
    m_pRecorder->SetStartRecImmediate(ReadUserRegDword(kelm::shell::reg::kRecordStart, 1) != 1 ? 1 : 0);
    const CString path = GetRecordFilePath();
    if (ReadUserRegDword(kelm::shell::reg::kDcOffsetCancel, 1) != 0) m_pRecorder->SetHiPassFilter(1, 50, 2);
    {
        const RecordingLock hold(*this);
        m_bRecorderToStop = TRUE;
    }
    m_pRecorder->SetSynchronizeMode(0);
    const int speed = static_cast<int>(std::max<DWORD>(ReadUserRegDword(kelm::shell::reg::kRecordSpeed, 1), 1));
    int result = m_pRecorder->RecordPhraseInit(path, &m_recFormat, speed);
    if (result != 1) {
        CString line;
        line.Format("NG : RecordPhraseInit(%d)\n", result);
        WriteRecordLog(line);
    } else {
        SetDetectParamFromRegistry();
        if (m_pRecorder->RecordPhraseStart() != 1) {
            WriteRecordLog("NG : RecordPhraseStart\n");
            result = 0;
        }
    }
    if (result != 1) {
        {
            const RecordingLock hold(*this);
            m_nPendingStart = 0;
        }
        OnRecordError(result);
        return 0;
    }
    {
        const RecordingLock hold(*this);
        m_nRecordState = REC_PAUSE;
    }
    ControlEnableSetRecord();
    return 0;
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
    if (m_pRecorder->IsMidstPause()) return;
    switch (m_nRecordState) {
    case REC_TEST:
        OnTestPhraseMessage(startMs, endMs, kind);
        break;
    case REC_PAUSE:
    case REC_PROG:
        TracePhraseMessage(startMs, endMs, kind);
        if (kind == PHRASE_STATE_END)
            PostRecordEvent(kEventStreamEnded, 0);
        else if (kind == PHRASE_STATE_TIMEUP)
            PostRecTimeup();
        else if (kind < 0)
            RecordErrAudioDemand(kind);
        break;
    default:
        break;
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
    case kEventStreamEnded:
        if (m_nRecordState != REC_NON) GetRecordMassagePhraseEnd();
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
    if (const HWND button = m_hWnd ? ::GetDlgItem(m_hWnd, IDC_VIEW_NEW_SECTION) : nullptr) ::EnableWindow(button, FALSE);
    // Design note 2; the lock is not held: the recorder's end comes on its own thread.
    if (stop && m_pRecorder) m_pRecorder->RecordPhraseStop();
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
    if (m_nRecordState == REC_NON) return;  // the end came while waiting; its message follows
    // No end came (or it was for another state): the recording ends here.
    GetRecordMassagePhraseEnd();
}

void CMyView::EndRecordPhrases()
{
    const RecordingLock hold(*this);
    if (m_nPendingStart == static_cast<int>(kMsgRecordStart)) {
        WriteRecordLog(" Next section create\n");
        m_bNewSectionPending = TRUE;
        m_nRecordState = REC_PAUSE;
        return;
    }
    m_nRecordState = REC_NON;
    WriteRecordLog(nullptr);
}

int CMyView::GetRecordMassagePhraseEnd()
{
    EndRecordPhrases();
    ControlEnableSetRecord();
    const RecordingLock hold(*this);
    m_nPendingStart = 0;
    return -1;
}

LRESULT CMyView::OnRecTimeup(WPARAM timeup, LPARAM kind)
{
    {
        const RecordingLock hold(*this);
        // Only the first ending of a recording gives a notice (one per recording).
        if (!m_bErrorPosted) return 0;
        m_nPendingStart = 0;
    }
    EndRecordPhrases();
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
