// The main view's playing: one phrase, or from the focused phrase to the end of the book
// through a worker that keeps at most ten files queued ahead; Stop, Record and Record mode;
// the input and output volumes in steps of 5 %, the sliders, the recording source and its
// play mute; and the player's call-backs (design note 7 of the header).
//
// Design notes:
// (1) The worker only reads the play array and queues files. It waits on the stop event
//     first and the play semaphore second, so a Stop wins over a free slot; each file heard
//     (message 2) gives one slot back. The semaphore starts full (ten) at every Play.
// (2) Stop waits for the worker at most kWorkerStopMs. The worker blocks on nothing but its
//     two objects and the player's queueing, so the wait ends at once in practice; when it
//     does not, the worker is traced and kept, and no new continuous play starts until it
//     has ended.
// (3) A file's records leave with message 0. The engine sends it for every entry a Stop
//     removes, but the file being heard is released later from its message thread; Stop
//     drops the records left itself, and a message about a record no longer kept is ignored,
//     so a stop leaves none behind and a late "heard" selects nothing.
#include <algorithm>
#include <functional>
#include <utility>

#include "app/shell/CMyView.h"
#include "app/shell/KelmRecIds.h"
#include "app/shellbase/RecFormat.h"
#include "app/shellbase/RecordLog.h"
#include "app/speakui/CResourcePlugin.h"
#include "platform/Trace.h"
#include "platform/res/Menu.h"
#include "platform/ui/CWinApp.h"
#include "platform/ui/Input.h"
#include "platform/ui/WinUI.h"

namespace {

constexpr kelm::platform::TraceTag kTrace("View play");

// Strings of the resource plug-ins (plugins/resources-en/KvrIds.h).
constexpr UINT kStringEndOfBook = IDS_END_OF_BOOK;
constexpr UINT kStringEndOfSection = IDS_END_OF_SECTION;
constexpr UINT kStringEmptySection = IDS_EMPTY_SECTION;
constexpr UINT kStringPunchIn = IDS_PUNCH_IN;
constexpr UINT kStringOverWrite = IDS_OVER_WRITE;
constexpr UINT kStringVolume = IDS_VOLUME;
constexpr UINT kStringStatusPlay = IDS_PLAY_2;
constexpr UINT kStringStatusStop = IDS_STATUS_STOP;
// The source's name beside the input slider, and the names spoken with a volume.
constexpr UINT kLabelLineIn = IDS_LINE_IN_2;
constexpr UINT kLabelMicIn = IDS_MIC_IN;
constexpr UINT kLabelOtherIn = IDS_OTHER_IN_2;
constexpr UINT kSpokenLineIn = IDS_LINE_IN;
constexpr UINT kSpokenMikeIn = IDS_MIKE_IN;
constexpr UINT kSpokenOtherIn = IDS_OTHER_IN;
constexpr UINT kSpokenWaveOut = IDS_WAVE_OUT_2;

// AnnounceVolume's line of the wave output.
constexpr int kWaveOut = -1;

constexpr UINT kRecordModeOverwriteImage = 214;
constexpr UINT kRecordModePunchInImage = 218;

// Private messages.
constexpr UINT kMsgSetStatusText = WM_USER + 4097;
constexpr UINT kMsgRecord = WM_USER + 4098;
constexpr UINT kMsgPlayEvents = WM_USER + 4109;

/// Design note 2.
constexpr DWORD kWorkerStopMs = 5000;
constexpr LONG kPlaySlots = 10;

/// The mixer's 0-65535 as a slider's percent, whatever the mixer read.
int Percent(UINT value) { return static_cast<int>(std::min<UINT>(value, 65535) * 100 / 65535); }
UINT MixerValue(int percent) { return static_cast<UINT>(std::clamp(percent, 0, 100)) * 65535 / 100; }

HMENU FrameMenu(CView* view)
{
    CFrameWnd* frame = view ? view->GetParentFrame() : nullptr;
    return frame ? ::GetMenu(frame->GetSafeHwnd()) : nullptr;
}

}  // namespace

// ---- Play records and call-backs -----------------------------------------------------

ULONG CMyView::NewPlayRecord(int sectionRow, int phraseRow)
{
    const std::lock_guard<std::mutex> lock(m_playRecordLock);
    ULONG key = 0;
    do key = ++m_nNextPlayRecord; while (key == 0 || m_playRecords.count(key));
    m_playRecords[key] = {sectionRow, phraseRow};
    return key;
}

size_t CMyView::PendingPlayRecords()
{
    const std::lock_guard<std::mutex> lock(m_playRecordLock);
    return m_playRecords.size();
}

void CMyView::ReleasePlaySlot()
{
    // A count already at its maximum refuses the release: nothing waits for a slot then.
    if (m_hPlaySemaphore) ReleaseSemaphore(m_hPlaySemaphore, 1, nullptr);
}

void CMyView::OnPlayMessage(int kind, AS_AUDIOINFO* info)
{
    // Any thread (the player's message thread, or the one clearing the list). Design note 7
    // of the header: no window is touched here.
    PlayEvent event{kind, 0, 0, {}};
    if (kind == AS_MSG_START) {
        KELMSOUNDINFO source{};
        if (m_pCallbackPlayer) m_pCallbackPlayer->GetSoundDetail(nullptr, &source);
        if (source.dwSamplesPerSec == 0 || !GetAudioFormatText(&source, event.format)) event.format.Empty();
    }
    HWND post = nullptr;
    {
        const std::lock_guard<std::mutex> lock(m_playRecordLock);
        if (kind == AS_MSG_RELEASE || kind == AS_MSG_END || kind == AS_MSG_START) {
            const auto found = info ? m_playRecords.find(info->dwUserData) : m_playRecords.end();
            if (found == m_playRecords.end()) return;  // not the view's, or dropped by a Stop
            if (kind == AS_MSG_RELEASE) {
                m_playRecords.erase(found);
                return;
            }
            event.sectionRow = found->second.first;
            event.phraseRow = found->second.second;
        } else if (kind != AS_MSG_EMPTY && kind != AS_MSG_READERROR) {
            return;
        }
        if (m_playEvents.empty()) post = m_hPlayEventWindow;
        m_playEvents.push_back(std::move(event));
    }
    if (kind == AS_MSG_START) ReleasePlaySlot();
    if (post) ::PostMessageA(post, kMsgPlayEvents, 0, 0);
}

LRESULT CMyView::OnPlayEvents(WPARAM, LPARAM)
{
    std::vector<PlayEvent> events;
    {
        const std::lock_guard<std::mutex> lock(m_playRecordLock);
        events.swap(m_playEvents);
    }
    for (const PlayEvent& event : events) {
        switch (event.kind) {
        case AS_MSG_START:
            if (m_nRecordState == 0) {
                SetPlayerSelecting(TRUE);
                if (event.sectionRow != m_nSectionRow && event.sectionRow < m_lstSection.GetRowCount())
                    m_lstSection.SelectItem(event.sectionRow, -1);
                if (event.sectionRow == m_nSectionRow && event.phraseRow != m_nPhraseRow &&
                    event.phraseRow < m_lstPhrase.GetRowCount())
                    m_lstPhrase.SelectItem(event.phraseRow, -1);
                SetPlayerSelecting(FALSE);
            }
            OnSetStatusText(kStringStatusPlay, 0);
            ::SetDlgItemTextA(m_hWnd, IDC_VIEW_RECORDED_FORMAT, event.format);
            break;
        case AS_MSG_END:
            OnSetStatusText(kStringStatusStop, 0);
            break;
        case AS_MSG_READERROR:
            // A file that cannot be read ends continuous play: the rest would only fail on.
            kTrace("a file could not be read; playing stops");
            StopPlayOrRecord();
            OnSetStatusText(kStringStatusStop, 0);
            break;
        case AS_MSG_EMPTY:
            // The list ran out: once the worker has queued everything, continuous play is over.
            if (m_hPlayThread && WaitForSingleObject(m_hPlayThread, 0) == WAIT_OBJECT_0) EndPlayWorker();
            break;
        default:
            break;
        }
    }
    return 0;
}

void CMyView::OnPlayData(UCHAR* data, ULONG length)
{
    // The wave player's data thread; the level meter takes its calls from there.
    if (!m_pLevelMeter) return;
    if (!data) {
        m_pLevelMeter->ClearValue();
        m_bPlayFormatPending = true;
        return;
    }
    if (m_bPlayFormatPending.exchange(false) && m_pCallbackPlayer) {
        KELMSOUNDINFO output{};
        m_pCallbackPlayer->GetSoundDetail(&output, nullptr);
        m_pLevelMeter->SetSoundParam(static_cast<int>(output.dwChannels), static_cast<int>(output.dwSamplesPerSec),
                                     static_cast<int>(output.dwBytesPerSample));
    }
    m_pLevelMeter->DisplayLevelMeter(data, static_cast<int>(length));
}

// ---- Playing -------------------------------------------------------------------------

CString CMyView::PhrasePath(const IMDBOOK_PHR_INFO& phrase) const
{
    CString path = m_pBook ? m_pBook->GetBookFolder() : CString();
    if (!path.IsEmpty() && path[path.GetLength() - 1] != '/' && path[path.GetLength() - 1] != '\\') path += "/";
    path += phrase.strAudioName;
    return path;
}

CString CMyView::GetAudioFolder()
{
    IMDBOOK_PHR_INFO none;
    return m_pBook ? PhrasePath(none) : CString();
}

void CMyView::PostPlayControl(int mode)
{
    if (GetSafeHwnd()) ::PostMessageA(GetSafeHwnd(), WM_USER + 4103, static_cast<WPARAM>(mode), 0);
}

void CMyView::PlayCurrentPhrase()
{
    if (!m_pPlayer || !m_lstPhrase.GetSafeHwnd()) return;
    if (!m_lstPhrase.IsSelected(-1, FALSE) || m_pPlayer->IsRewind() || m_pPlayer->IsForward()) return;
    StopPlayOrRecord();
    // The view takes the focus from outside it; a control of its own keeps it, since the view's
    // own focus would hand it back to the control that last had it when the view was left
    // (Tab plays first and then moves on from the focused control).
    const HWND focus = ::GetFocus();
    if (focus != m_hWnd && !::IsChild(m_hWnd, focus)) SetFocus();
    if (m_nPhraseId < 1) {
        if (m_lstSection.GetRowData(m_nSectionRow) < 1)
            SpeakString(kStringEndOfBook, true);
        else
            SpeakString(m_lstPhrase.GetRowCount() > 1 ? kStringEndOfSection : kStringEmptySection, true);
        return;
    }
    IMDBOOK_PHR_INFO info;
    if (!m_pBook || m_pBook->OpenSection(m_nSectionId, nullptr) != 0 || m_pBook->OpenPhrase(m_nPhraseId, &info) != 0)
        return;
    const ULONG key = NewPlayRecord(m_nSectionRow, m_nPhraseRow);
    if (m_pPlayer->PlayAudioFile(PhrasePath(info), info.dwStart, info.dwEnd, key) == 0) {
        const std::lock_guard<std::mutex> lock(m_playRecordLock);
        m_playRecords.erase(key);
    }
}

bool CMyView::BuildPlayArray(int sectionRow, int phraseRow)
{
    m_playArray.clear();
    if (!m_pBook) return false;
    // One walk: the start section from the start phrase, then each following section whole,
    // up to the end of the book or the first following section without phrases.
    const int sections = m_lstSection.GetRowCount();
    for (int row = sectionRow; row < sections; ++row) {
        const int id = m_lstSection.GetRowData(row);
        IMDBOOK_SEC_INFO section;
        if (id < 1 || m_pBook->OpenSection(id, &section) != 0 || section.dwPhraseCount == 0) break;
        IMDBOOK_PHR_INFO phrase;
        m_pBook->OpenPhrase(0, nullptr);
        int phraseIndex = 0;
        while (m_pBook->RequestNextPhrase(&phrase) == 0) {
            if (row == sectionRow && phraseIndex < phraseRow) {
                ++phraseIndex;
                continue;
            }
            m_playArray.push_back({row, phraseIndex, phrase.dwStart, phrase.dwEnd, PhrasePath(phrase)});
            ++phraseIndex;
        }
    }
    return !m_playArray.empty();
}

void CMyView::OnPlay()
{
    if (m_pGuidance) m_pGuidance->Stop();
    if (!m_pPlayer || !m_lstPhrase.GetSafeHwnd()) return;
    // Without a book, or on the end row of the book, the user hears where the focus is.
    if (!m_pBook || m_lstSection.GetRowData(m_nSectionRow) < 1) {
        SpeakString(kStringEndOfBook, true);
        return;
    }
    if (!m_lstPhrase.IsSelected(-1, FALSE)) return;
    OnStop();
    if (m_hPlayThread) return;  // an earlier worker has not ended (design note 2)

    IMDBOOK_SEC_INFO section;
    if (m_pBook->OpenSection(m_nSectionId, &section) != 0) return;
    if (section.dwPhraseCount == 0) {
        SpeakString(kStringEmptySection, true);
        return;
    }
    int sectionRow = m_nSectionRow;
    int phraseRow = m_nPhraseRow;
    if (m_nPhraseId < 1) {
        // The end row of a section: the next section's first phrase, when it has one.
        const int next = m_lstSection.GetRowData(sectionRow + 1);
        if (next < 1) {
            SpeakString(kStringEndOfSection, true);
            return;
        }
        ++sectionRow;
        phraseRow = 0;
    }
    if (!BuildPlayArray(sectionRow, phraseRow)) return;

    ResetEvent(m_hPlayEvent);
    for (LONG i = 0; i < kPlaySlots && ReleaseSemaphore(m_hPlaySemaphore, 1, nullptr); ++i) {
    }
    EnterCriticalSection(&m_csPlayState);
    m_bContinuousPlay = TRUE;
    LeaveCriticalSection(&m_csPlayState);
    m_hPlayThread = CreateThread(nullptr, 0, &CMyView::ContinuousPlayThread, this, CREATE_SUSPENDED, nullptr);
    if (!m_hPlayThread) {
        kTrace("the continuous-play worker could not start");
        EnterCriticalSection(&m_csPlayState);
        m_bContinuousPlay = FALSE;
        LeaveCriticalSection(&m_csPlayState);
        return;
    }
    ResumeThread(m_hPlayThread);
}

DWORD WINAPI CMyView::ContinuousPlayThread(LPVOID parameter)
{
    auto* view = static_cast<CMyView*>(parameter);
    const HANDLE objects[2] = {view->m_hPlayEvent, view->m_hPlaySemaphore};  // design note 1
    for (const PlayEntry& entry : view->m_playArray) {
        if (WaitForMultipleObjects(2, objects, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) break;
        const ULONG key = view->NewPlayRecord(entry.sectionRow, entry.phraseRow);
        if (view->m_pCallbackPlayer->PlayAudioFile(entry.path, entry.startMs, entry.endMs, key) == 0) {
            const std::lock_guard<std::mutex> lock(view->m_playRecordLock);
            view->m_playRecords.erase(key);
        }
    }
    return 0;
}

void CMyView::EndPlayWorker()
{
    if (m_hPlayThread) {
        if (m_hPlayEvent) SetEvent(m_hPlayEvent);
        if (WaitForSingleObject(m_hPlayThread, kWorkerStopMs) != WAIT_OBJECT_0) {
            kTrace("the continuous-play worker did not end within %lu ms; it is left to end",
                   static_cast<unsigned long>(kWorkerStopMs));
            return;
        }
        CloseHandle(m_hPlayThread);
        m_hPlayThread = nullptr;
    }
    EnterCriticalSection(&m_csPlayState);
    m_bContinuousPlay = FALSE;
    LeaveCriticalSection(&m_csPlayState);
}

void CMyView::StopPlayOrRecord()
{
    if (m_nRecordState != REC_NON) {
        StopRecording();
        return;
    }
    if (m_hPlayEvent) SetEvent(m_hPlayEvent);
    EndPlayWorker();
    if (!m_pPlayer) return;
    m_pPlayer->ClearAudio(2, 0);
    m_pPlayer->CloseAudioFile();
    // Design note 3.
    const std::lock_guard<std::mutex> lock(m_playRecordLock);
    m_playRecords.clear();
    m_playEvents.clear();
}

void CMyView::OnStop()
{
    if (m_pGuidance) m_pGuidance->Stop();
    StopPlayOrRecord();
    WriteRecordLog(nullptr);
    SetFocus();
}

void CMyView::StopAndFocus()
{
    StopPlayOrRecord();
    SetFocus();
}

void CMyView::OnRecord()
{
    if (m_pGuidance) m_pGuidance->Stop();
    PostMessage(kMsgRecord, (GetKeyState(VK_SHIFT) & 0x8000) ? 1 : 0, 0);
}

void CMyView::SetPanelImage(UINT id, UINT image)
{
    CPanelButton* button = PanelButton(id);
    const CResourcePlugin* plugin = m_pGuidance ? m_pGuidance->GetResourcePlugin() : nullptr;
    const HMODULE module = CResourcePlugin::GetSafeHandle(plugin);
    if (!module || !button || !button->GetSafeHwnd()) return;
    const HINSTANCE own = AfxGetResourceHandle();
    AfxSetResourceHandle(module);
    button->SetImage(image);
    AfxSetResourceHandle(own);
    button->Invalidate();
    ::UpdateWindow(button->m_hWnd);
}

void CMyView::OnRecordMode()
{
    if (m_nRecordState != 0) return;
    m_nRecordMode = m_nRecordMode ? 0 : 1;
    SpeakString(m_nRecordMode ? kStringOverWrite : kStringPunchIn, true);
    SetPanelImage(IDC_VIEW_RECORD_MODE, m_nRecordMode ? kRecordModeOverwriteImage : kRecordModePunchInImage);
    SetFocus();
}

// ---- Volumes and the recording source ------------------------------------------------

int CMyView::StepVolume(int percent, bool up) noexcept
{
    const int v = std::clamp(percent, 0, 100);
    if (up) return std::min(v + 5 - (v + 5) % 5, 100);
    return std::max(v % 5 ? v - v % 5 : v - 5, 0);
}

CString CMyView::VolumeText(int line, int percent)
{
    if (!m_pGuidance) return {};
    const UINT name = line == kWaveOut                          ? kSpokenWaveOut
                      : line == static_cast<int>(kLineInput)  ? kSpokenLineIn
                      : line == static_cast<int>(kMicrophone) ? kSpokenMikeIn
                                                              : kSpokenOtherIn;
    CString text;
    m_pGuidance->LoadString(name, text);
    return text + m_pGuidance->FormatString(kStringVolume, percent);
}

UINT CMyView::GetRecordSource()
{
    if (!MixerReady()) return 0;
    if (const UINT line = SelectedRecordLine(); line != 0) return line;
    if (const HMENU menu = FrameMenu(this)) {
        if (GetMenuState(menu, ID_RECORD_LINE, MF_BYCOMMAND) & MF_CHECKED) return kLineInput;
        if (GetMenuState(menu, ID_RECORD_MICROPHONE, MF_BYCOMMAND) & MF_CHECKED) return kMicrophone;
    }
    return kFirstRecordLine;
}

void CMyView::AnnounceVolume(int line, int percent, BOOL now)
{
    if (!MixerReady()) return;
    percent = std::clamp(percent, 0, 100);
    const UINT source = GetRecordSource();
    const UINT label = source == kLineInput ? kLabelLineIn : source == kMicrophone ? kLabelMicIn : kLabelOtherIn;
    CString labelText;
    if (m_pGuidance) m_pGuidance->LoadString(label, labelText);
    ::SetDlgItemTextA(m_hWnd, IDC_VIEW_SOURCE_LABEL, labelText);
    if (line == kWaveOut)
        m_pMixer->SetPlayVolume(kWaveOutLine, MixerValue(percent));
    else
        m_pMixer->SetRecVolume(static_cast<UINT>(line), MixerValue(percent));
    if (!m_pGuidance) return;
    const CString text = VolumeText(line, percent);
    if (now)
        m_pGuidance->SpeakNow(text);
    else
        m_pGuidance->SpeakQueued(text);
}

namespace {

void StepSlider(CSliderCtrl& slider, bool up, const std::function<void(int)>& announce)
{
    if (!slider.GetSafeHwnd()) return;
    const int percent = CMyView::StepVolume(slider.GetPos(), up);
    slider.SetPos(percent);
    announce(percent);
}

}  // namespace

void CMyView::OnInputVolumeUp()
{
    if (MixerReady())
        StepSlider(m_sldRecordVolume, true,
                   [this](int percent) { AnnounceVolume(static_cast<int>(GetRecordSource()), percent, TRUE); });
}

void CMyView::OnInputVolumeDown()
{
    if (MixerReady())
        StepSlider(m_sldRecordVolume, false,
                   [this](int percent) { AnnounceVolume(static_cast<int>(GetRecordSource()), percent, TRUE); });
}

void CMyView::OnOutputVolumeUp()
{
    if (MixerReady()) StepSlider(m_sldWaveOutVolume, true, [this](int percent) { AnnounceVolume(kWaveOut, percent, TRUE); });
}

void CMyView::OnOutputVolumeDown()
{
    if (MixerReady())
        StepSlider(m_sldWaveOutVolume, false, [this](int percent) { AnnounceVolume(kWaveOut, percent, TRUE); });
}

void CMyView::OnInputVolumeScroll(UINT code, int position)
{
    if (!MixerReady()) return;
    const UINT line = GetRecordSource();
    m_pMixer->SetRecVolume(line, MixerValue(position));
    if (code != SB_ENDSCROLL) return;
    AnnounceVolume(static_cast<int>(line), position, TRUE);
    SetFocus();
}

void CMyView::OnOutputVolumeScroll(UINT code, int position)
{
    if (!MixerReady()) return;
    m_pMixer->SetPlayVolume(kWaveOutLine, MixerValue(position));
    if (code != SB_ENDSCROLL) return;
    AnnounceVolume(kWaveOut, position, TRUE);
    SetFocus();
}

void CMyView::SelectRecordSource(UINT line)
{
    if (!MixerReady()) return;
    for (UINT other = kFirstRecordLine; other <= kLastRecordLine; ++other)
        m_pMixer->SetRecSelect(other, other == line ? 1 : 0);
    LONG mute = 0;
    if (m_pMixer->GetRecMute(line, &mute) && mute == 1) m_pMixer->SetRecMute(line, 0);
    // A volume that cannot be read changes nothing and is not announced.
    UINT volume = 0;
    if (!m_pMixer->GetRecVolume(line, &volume)) return;
    const int percent = Percent(volume);
    if (m_sldRecordVolume.GetSafeHwnd()) m_sldRecordVolume.SetPos(percent);
    AnnounceVolume(static_cast<int>(line), percent, TRUE);
}

void CMyView::OnRecordSource(UINT id)
{
    if (!MixerReady()) return;
    if (const HMENU menu = FrameMenu(this)) CheckMenuRadioItem(menu, ID_RECORD_LINE, ID_RECORD_MICROPHONE, id, MF_BYCOMMAND);
    SelectRecordSource(id == ID_RECORD_LINE ? kLineInput : kMicrophone);
}

void CMyView::OnPlayMute(UINT id)
{
    if (!MixerReady()) return;
    if (const HMENU menu = FrameMenu(this))
        CheckMenuRadioItem(menu, ID_PLAY_MUTE_OFF, ID_PLAY_MUTE_ON, id, MF_BYCOMMAND);
    m_pMixer->SetPlayMute(GetRecordSource(), id == ID_PLAY_MUTE_ON ? 1 : 0);
}
