#include "lib/audio/CHrdPlayer.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "lib/audio/CVolumeLevel.h"
#include "lib/audio/WorkerThread.h"
#include "platform/Trace.h"

using kelm::platform::CriticalSectionGuard;
using kelm::platform::TraceFormat;

namespace {

constexpr kelm::platform::TraceTag kTrace("CHrdPlayer");

constexpr int kNoEntry = 5;
constexpr int kMaxBuffers = 100;
constexpr DWORD kMinBlockBytes = 256;    // a shorter block is padded with silence to this
constexpr DWORD kBufferSlackBytes = 32;
constexpr DWORD kMaxEndFillBytes = 4096;
constexpr DWORD kFadeInBytes = 256;
constexpr int kOpenAttempts = 10;
constexpr DWORD kOpenRetryMs = 500;
constexpr DWORD kStartWaitStepMs = 10;
constexpr DWORD kStartWaitLimitMs = 3000;

// Taking and giving back table entries: players may start on several threads at once.
std::mutex& TableLock()
{
    static std::mutex lock;
    return lock;
}

}  // namespace

MULTI_PLAY_HEADER CHrdPlayer::m_multiPlayHeader[5] = {
    {&CHrdPlayer::waveOutProc0, nullptr, 0}, {&CHrdPlayer::waveOutProc1, nullptr, 0},
    {&CHrdPlayer::waveOutProc2, nullptr, 0}, {&CHrdPlayer::waveOutProc3, nullptr, 0},
    {&CHrdPlayer::waveOutProc4, nullptr, 0},
};

std::atomic<int> CHrdPlayer::m_blTringOpenDevice{0};

// ---------------------------------------------------------------------------------------------
// Device callbacks: they only count and signal (design note 4).

void CALLBACK CHrdPlayer::waveOutProc0(HWAVEOUT, UINT message, DWORD_PTR, DWORD_PTR, DWORD_PTR) { OnDeviceCallback(0, message); }
void CALLBACK CHrdPlayer::waveOutProc1(HWAVEOUT, UINT message, DWORD_PTR, DWORD_PTR, DWORD_PTR) { OnDeviceCallback(1, message); }
void CALLBACK CHrdPlayer::waveOutProc2(HWAVEOUT, UINT message, DWORD_PTR, DWORD_PTR, DWORD_PTR) { OnDeviceCallback(2, message); }
void CALLBACK CHrdPlayer::waveOutProc3(HWAVEOUT, UINT message, DWORD_PTR, DWORD_PTR, DWORD_PTR) { OnDeviceCallback(3, message); }
void CALLBACK CHrdPlayer::waveOutProc4(HWAVEOUT, UINT message, DWORD_PTR, DWORD_PTR, DWORD_PTR) { OnDeviceCallback(4, message); }

void CHrdPlayer::OnDeviceCallback(int entry, UINT message)
{
    if (message != WOM_DONE) return;
    CHrdPlayer* const player = m_multiPlayHeader[entry].pPlayer;
    if (!player || player->m_bResetting) return;
    ++player->m_nDeviceReturned;
    SetEvent(player->m_hDataEvent.Get());
    if (player->m_bReportMode) SetEvent(player->m_hReportEvent.Get());
}

// ---------------------------------------------------------------------------------------------
// Life cycle and control

CHrdPlayer::CHrdPlayer(IHrdAudioDispatcher*, int)
{
    InitializeCriticalSection(&m_deviceLock);
    InitializeCriticalSection(&m_reportLock);
    // Made once, so that a request allocates nothing but the buffers' memory.
    m_buffers.resize(kMaxBuffers);
    m_writeOrder.reset(new std::atomic<int>[kMaxBuffers]);
}

CHrdPlayer::~CHrdPlayer()
{
    StopThread();
    {
        const std::lock_guard<std::mutex> lock(TableLock());
        if (m_iEntry != kNoEntry) {
            m_multiPlayHeader[m_iEntry].pPlayer = nullptr;
            m_multiPlayHeader[m_iEntry].blInUse = 0;
        }
    }
    DeleteCriticalSection(&m_reportLock);
    DeleteCriticalSection(&m_deviceLock);
}

void CHrdPlayer::SetBufferSize(int deviceBuffers, int extraBuffers)
{
    if (m_bPlaying) return;
    m_iDeviceBuffers = std::clamp(deviceBuffers, 1, kMaxBuffers);
    m_iExtraBuffers = std::clamp(extraBuffers, 0, kMaxBuffers - m_iDeviceBuffers);
}

int CHrdPlayer::PlayRequest(const KELMSOUNDINFO* format, IHrdAudioDispatcher* dispatcher, int highPriority,
                            int retryOpen)
{
    return Request(format, dispatcher, highPriority, retryOpen, 0);
}

int CHrdPlayer::PlayRequestEx(const KELMSOUNDINFO* format, IHrdAudioDispatcher* dispatcher, int highPriority,
                              ULONG pieceBytes)
{
    return Request(format, dispatcher, highPriority, 0, pieceBytes);
}

int CHrdPlayer::Request(const KELMSOUNDINFO* format, IHrdAudioDispatcher* dispatcher, int highPriority,
                        int retryOpen, ULONG pieceBytes)
{
    if (!TakeTableEntry() || m_bPlaying) return 0;
    if (!StartThread(m_iThreadStack) || !dispatcher) return 0;
    m_pDispatcher = dispatcher;
    m_bHighPriority = highPriority != 0;
    SetThreadPriority(m_hDataThread.Get(), highPriority ? THREAD_PRIORITY_HIGHEST : THREAD_PRIORITY_NORMAL);
    for (DWORD waited = 0; m_bStartRequest; waited += kStartWaitStepMs) {
        if (waited >= kStartWaitLimitMs) return 0;
        Sleep(kStartWaitStepMs);
    }
    if (m_bPlaying) return 0;  // the request waited for has started: a second device would leak
    if (!format || format->dwSamplesPerSec == 0 || format->dwChannels == 0 || format->dwChannels > 0xFFFF ||
        (format->dwBytesPerSample != 1 && format->dwBytesPerSample != 2) || format->dwBlockLength == 0)
        return 0;

    m_iTotalBuffers = m_iDeviceBuffers + m_iExtraBuffers;
    m_soundInfo = *format;
    m_wfx = WAVEFORMATEX{};
    m_wfx.wFormatTag = WAVE_FORMAT_PCM;
    m_wfx.nChannels = WORD(format->dwChannels);
    m_wfx.nSamplesPerSec = format->dwSamplesPerSec;
    m_wfx.wBitsPerSample = WORD(format->dwBytesPerSample * 8);
    m_wfx.nBlockAlign = WORD(format->dwChannels * format->dwBytesPerSample);
    m_wfx.nAvgBytesPerSec = format->dwSamplesPerSec * m_wfx.nBlockAlign;
    m_dwEndFillBytes = std::min(kMaxEndFillBytes, format->dwBlockLength);

    if (OpenDevice(retryOpen != 0) != MMSYSERR_NOERROR) return 0;
    if (!AllocateBuffers()) {
        CloseDevice();
        return 0;
    }

    m_nDeviceReturned = 0;
    m_nWritten = 0;
    m_nHandled = 0;
    m_bStopRequest = false;
    m_bStopped = false;
    m_bResetting = false;
    m_bPaused = false;
    m_bEndOfData = false;
    m_bFadeIn = true;
    m_iErrorCount = 0;
    m_dwPieceBytes = pieceBytes - pieceBytes % m_wfx.nBlockAlign;
    m_ullPieceMicros = ULONGLONG(m_dwPieceBytes) * 1000000 / m_wfx.nAvgBytesPerSec;
    m_bReportMode = m_dwPieceBytes > 0;
    m_bStartRequest = true;
    SetEvent(m_hDataEvent.Get());
    return 1;
}

bool CHrdPlayer::TakeTableEntry()
{
    if (m_iEntry != kNoEntry) return true;
    const std::lock_guard<std::mutex> lock(TableLock());
    for (int entry = 0; entry < kNoEntry; ++entry) {
        if (m_multiPlayHeader[entry].blInUse) continue;
        m_multiPlayHeader[entry].blInUse = 1;
        m_multiPlayHeader[entry].pPlayer = this;
        m_iEntry = entry;
        return true;
    }
    kTrace("five players are in use");
    return false;
}

MMRESULT CHrdPlayer::OpenDevice(bool retry)
{
    HWAVEOUT device = nullptr;
    MMRESULT opened = MMSYSERR_ERROR;
    m_blTringOpenDevice = retry ? 1 : 0;
    const int attempts = retry ? kOpenAttempts : 1;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        opened = Evaluate(waveOutOpen(&device, WAVE_MAPPER, &m_wfx,
                                      reinterpret_cast<DWORD_PTR>(m_multiPlayHeader[m_iEntry].lpWaveOutProc), 0,
                                      CALLBACK_FUNCTION),
                          "waveOutOpen");
        if (opened == MMSYSERR_NOERROR || opened == MMSYSERR_NODRIVER) break;
        if (attempt < attempts) Sleep(kOpenRetryMs);
    }
    m_blTringOpenDevice = 0;
    if (opened != MMSYSERR_NOERROR) return opened;

    const CriticalSectionGuard lock(m_deviceLock);
    m_hWaveOut = device;
    // Nothing is heard until the first buffers are queued and PlayStart restarts it.
    if (const MMRESULT paused = Evaluate(waveOutPause(m_hWaveOut), "waveOutPause"); paused != MMSYSERR_NOERROR) {
        CloseDevice();
        return paused;
    }
    return MMSYSERR_NOERROR;
}

bool CHrdPlayer::AllocateBuffers()
{
    // At least 256 bytes of room: a short block is padded to that.
    const DWORD bufferBytes = std::max(m_soundInfo.dwBlockLength, kMinBlockBytes) + kBufferSlackBytes;
    const size_t count = size_t(m_iTotalBuffers);
    if (m_bFreeMemory || !m_heap || m_nHeapBuffers < count || m_dwHeapBufferBytes < bufferBytes) {
        FreeBuffers();
        m_heap.reset(new (std::nothrow) BYTE[count * bufferBytes]);
        if (!m_heap) {
            TraceFormat("@Fail to create heap");
            return false;
        }
        m_nHeapBuffers = count;
        m_dwHeapBufferBytes = bufferBytes;
    }
    m_bFreeMemory = false;
    std::memset(m_heap.get(), 0, m_nHeapBuffers * m_dwHeapBufferBytes);
    for (size_t i = 0; i < m_buffers.size(); ++i) {
        m_buffers[i] = PlayBuffer{};
        if (i < count) m_buffers[i].header.lpData = reinterpret_cast<LPSTR>(m_heap.get() + i * m_dwHeapBufferBytes);
    }
    return true;
}

void CHrdPlayer::FreeBuffers()
{
    m_heap.reset();
    m_nHeapBuffers = 0;
    m_dwHeapBufferBytes = 0;
    for (PlayBuffer& buffer : m_buffers) buffer = PlayBuffer{};
}

void CHrdPlayer::CloseDevice()
{
    const CriticalSectionGuard lock(m_deviceLock);
    if (!m_hWaveOut) return;
    m_bResetting = true;
    Evaluate(waveOutReset(m_hWaveOut), "waveOutReset");
    for (PlayBuffer& buffer : m_buffers) {
        if (buffer.header.dwFlags & WHDR_PREPARED)
            Evaluate(waveOutUnprepareHeader(m_hWaveOut, &buffer.header, sizeof(WAVEHDR)), "waveOutUnprepareHeader");
    }
    Evaluate(waveOutClose(m_hWaveOut), "waveOutClose");
    m_hWaveOut = nullptr;
}

MMRESULT CHrdPlayer::Evaluate(MMRESULT result, const char* call)
{
    if (result != MMSYSERR_NOERROR) {
        ++m_iErrorCount;
        TraceFormat("%s. Error(%u) ", call, result);
    }
    return result;
}

int CHrdPlayer::PlayPause()
{
    if (!m_bPlaying || m_bPaused) return 0;
    const CriticalSectionGuard lock(m_deviceLock);
    if (!m_hWaveOut) return 0;
    if (Evaluate(waveOutPause(m_hWaveOut), "waveOutPause") != MMSYSERR_NOERROR) return -1;
    {
        const CriticalSectionGuard report(m_reportLock);  // no report once this returns
        m_bPaused = true;
    }
    SetEvent(m_hReportEvent.Get());  // the report thread counts the pause from now
    return 1;
}

int CHrdPlayer::PlayRestart()
{
    if (!m_bPlaying) return 0;
    if (!m_bPaused) return 1;
    {
        const CriticalSectionGuard lock(m_deviceLock);
        if (!m_hWaveOut) return 0;
        if (Evaluate(waveOutRestart(m_hWaveOut), "waveOutRestart") != MMSYSERR_NOERROR) return -1;
        m_bPaused = false;
    }
    SetEvent(m_hReportEvent.Get());
    return 1;
}

int CHrdPlayer::PlayStop()
{
    if (m_bStopRequest.exchange(true)) return 1;  // once
    // A start request still being filled ends at this stop; let it finish first.
    for (DWORD waited = 0; m_bStartRequest && waited < kStartWaitLimitMs; waited += kStartWaitStepMs)
        Sleep(kStartWaitStepMs);
    WakeForStop();
    return 1;
}

void CHrdPlayer::RequestStop()
{
    if (!m_bStopRequest.exchange(true)) WakeForStop();
}

void CHrdPlayer::WakeForStop()
{
    m_bPaused = false;
    SetEvent(m_hDataEvent.Get());
    SetEvent(m_hReportEvent.Get());
}

int CHrdPlayer::SetHPDiaptcher(IHrdAudioDispatcher* dispatcher)
{
    if (m_bPlaying) return 0;
    m_pDispatcher = dispatcher;
    return 1;
}

int CHrdPlayer::GetBufferNumInDevice()
{
    const uint32_t written = m_nWritten, returned = m_nDeviceReturned;
    return written > returned ? int(written - returned) : 0;
}

int CHrdPlayer::IsMidstPause() { return m_bPaused ? 1 : 0; }

int CHrdPlayer::IsMidstInitialize() { return m_bStartRequest ? 1 : 0; }

int CHrdPlayer::IsMidstPlay() { return m_bPlaying ? 1 : 0; }

void CHrdPlayer::SetSmoother() { m_bFadeIn = true; }

void CHrdPlayer::RequestFreeMemory() { m_bFreeMemory = true; }

void CHrdPlayer::ClearMemory()
{
    if (!m_bPlaying && !m_bStartRequest) FreeBuffers();
}

// ---------------------------------------------------------------------------------------------
// Threads

bool CHrdPlayer::StartThread(int stackBytes)
{
    if (m_bThreadStarted) return true;
    m_hDataEvent.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    m_hReportEvent.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!m_hDataEvent || !m_hReportEvent) return false;
    m_bStopThread = false;
    m_hDataThread = kelm::audio::StartWorkerThread(DataThread, this, stackBytes);
    m_hReportThread = kelm::audio::StartWorkerThread(ReportThread, this, stackBytes);
    m_bThreadStarted = true;
    if (m_hDataThread && m_hReportThread) return true;
    kTrace("the threads could not be started");
    StopThread();
    return false;
}

void CHrdPlayer::StopThread()
{
    if (m_bThreadStarted) {
        m_bStopThread = true;
        m_bStopRequest = true;
        SetEvent(m_hDataEvent.Get());
        SetEvent(m_hReportEvent.Get());
        kelm::audio::EndWorkerThread(m_hDataThread, "PrepareThread not end");
        kelm::audio::EndWorkerThread(m_hReportThread, "NoticeThread not end");
        m_bThreadStarted = false;
    }
    // The device may still hold queued buffers: it stops before they are freed.
    CloseDevice();
    FreeBuffers();
    m_bPlaying = false;
    m_bStopped = true;
    m_bStartRequest = false;
}

DWORD WINAPI CHrdPlayer::DataThread(LPVOID self)
{
    static_cast<CHrdPlayer*>(self)->DataImplement();
    return 0;
}

void CHrdPlayer::DataImplement()
{
    while (!m_bStopThread) {
        // Reset, then look again: a callback or request in between sets the event anew. The
        // stop flag too: a stop set between the loop's test and the reset would be lost.
        ResetEvent(m_hDataEvent.Get());
        if (m_bStopThread) break;
        const bool stopDue = m_bStopRequest && !m_bStopped;
        if (!m_bStartRequest && !stopDue && (m_bStopped || m_nHandled == m_nDeviceReturned)) {
            WaitForSingleObject(m_hDataEvent.Get(), INFINITE);
            continue;
        }
        if (m_bStopThread) break;
        if (m_bStartRequest) StartPlaying();
        else if (stopDue) StopProcessing();
        else RefillReturned();
    }
}

void CHrdPlayer::StartPlaying()
{
    m_nDeviceReturned = 0;
    m_nWritten = 0;
    m_nHandled = 0;
    int queued = 0;
    for (int i = 0; i < m_iDeviceBuffers && !m_bStopRequest; ++i) {
        if (!RequestDataAndAdd(m_buffers[size_t(i)])) break;
        ++queued;
    }
    if (queued == 0 || !PlayStart()) {
        StopProcessing();
    } else {
        // The extra buffers are filled once the device runs.
        for (int i = m_iDeviceBuffers; i < m_iTotalBuffers && !m_bStopRequest; ++i) {
            if (!RequestDataAndAdd(m_buffers[size_t(i)])) break;
        }
    }
    m_bStartRequest = false;
}

bool CHrdPlayer::PlayStart()
{
    if (m_bPlaying || m_bStopRequest) return false;
    m_bPlaying = true;
    ++m_nPlayGeneration;
    if (IHrdAudioDispatcher* const dispatcher = m_pDispatcher) dispatcher->OnDevicePlayStart();
    {
        const CriticalSectionGuard lock(m_deviceLock);
        if (Evaluate(waveOutRestart(m_hWaveOut), "waveOutRestart") != MMSYSERR_NOERROR) return false;
    }
    if (m_bReportMode) SetEvent(m_hReportEvent.Get());
    return true;
}

void CHrdPlayer::RefillReturned()
{
    // The device hands buffers back in the order they were written.
    while (m_nHandled != m_nDeviceReturned && !m_bStopRequest) {
        PlayBuffer& buffer = m_buffers[size_t(m_writeOrder[m_nHandled % uint32_t(m_iTotalBuffers)].load())];
        if (buffer.bLast) {
            RequestStop();  // the end of the data has been heard; the stop hands it back
            return;
        }
        RequestDataAndAdd(buffer);
        ++m_nHandled;
    }
}

int CHrdPlayer::RequestDataAndAdd(PlayBuffer& buffer)
{
    {
        // Design note 3: a report of this buffer still running ends before it is refilled.
        const CriticalSectionGuard pass(m_reportLock);
    }
    if (buffer.header.dwFlags & WHDR_PREPARED)
        Evaluate(waveOutUnprepareHeader(m_hWaveOut, &buffer.header, sizeof(WAVEHDR)), "waveOutUnprepareHeader");
    ULONG length = buffer.header.dwBufferLength;
    IHrdAudioDispatcher* const dispatcher = m_pDispatcher;
    // A block the device refused to prepare is skipped: the next one goes into the same buffer
    // at once, so the buffer stays in the rotation and playing goes on, whether or not other
    // buffers are still at the device. Only the end of the data or a failed write ends playing.
    for (int refused = 0;; ++refused, length = 0) {
        if (refused > 0 && m_bStopRequest) return 0;
        if (refused > kMaxRefusedBlocks) {
            RequestStop();  // a device that refuses block after block will not play
            return 0;
        }
        const int queued = FillAndQueue(buffer, dispatcher, length);
        if (queued != kRefused) return queued;
    }
}

int CHrdPlayer::FillAndQueue(PlayBuffer& buffer, IHrdAudioDispatcher* dispatcher, ULONG playedLength)
{
    BYTE* const data = reinterpret_cast<BYTE*>(buffer.header.lpData);
    ULONG length = playedLength;  // in: what the buffer last played; out: the block now in it
    ULONG value = buffer.dwValue;
    int more = 0;
    for (;;) {
        more = dispatcher ? dispatcher->OnRequestData(data, &length, &value) : 0;
        if (!more || length > 0) break;
        if (m_bStopRequest) return 0;  // a source that keeps saying "not yet" must not hold a stop
    }
    buffer.dwValue = value;
    buffer.header.dwBufferLength = 0;
    // Past the end of the data the source is only told what was played.
    if (m_bEndOfData) return 0;
    buffer.bLast = !more;
    const int bytesPerSample = int(m_soundInfo.dwBytesPerSample);
    if (!more) {
        m_bEndOfData = true;
        std::memset(data, SilenceByte(), m_dwEndFillBytes);
        length = m_dwEndFillBytes;
    } else {
        length = std::min<ULONG>(length, m_soundInfo.dwBlockLength);  // never past the buffer
        if (m_bFadeIn.exchange(false))
            CVolumeLevel::MultiplyLevel(data, data, int(std::min(length, kFadeInBytes)), 0.0f, 1.0f, bytesPerSample);
        if (length < kMinBlockBytes) {
            // Silence of the format: 8-bit samples are unsigned bytes centred on 128.
            std::memset(data + length, SilenceByte(), kMinBlockBytes - length);
            length = kMinBlockBytes;
        }
    }
    buffer.header.dwBufferLength = length;
    buffer.header.dwBytesRecorded = 0;
    buffer.header.dwFlags = 0;
    buffer.header.dwLoops = 0;

    int error = 0;
    if (waveOutPrepareHeader(m_hWaveOut, &buffer.header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
        TraceFormat("waveOutPrepareHeader Error");
        error = -1;
    } else {
        m_writeOrder[m_nWritten % uint32_t(m_iTotalBuffers)] = int(&buffer - m_buffers.data());
        if (waveOutWrite(m_hWaveOut, &buffer.header, sizeof(WAVEHDR)) == MMSYSERR_NOERROR) {
            ++m_nWritten;
            return 1;
        }
        TraceFormat("waveOutWrite Error");
        error = -2;
    }
    ++m_iErrorCount;
    buffer.header.dwBufferLength = 0;  // nothing of it is played
    if (IHrdAudioDispatcher* const listener = m_pDispatcher) listener->OnAudioError(error);
    if (error == -1 && !buffer.bLast) return kRefused;
    // A failed write ends playing; so does a refused last block, since nothing else would come
    // back from the device to end it.
    RequestStop();
    return 0;
}

void CHrdPlayer::StopProcessing()
{
    m_bStopped = true;
    m_bResetting = true;
    m_bStopRequest = true;
    m_bPaused = false;
    SetEvent(m_hReportEvent.Get());
    if (m_hWaveOut) {
        const CriticalSectionGuard lock(m_deviceLock);
        Evaluate(waveOutReset(m_hWaveOut), "waveOutReset");
        for (int i = 0; i < m_iTotalBuffers; ++i) {
            WAVEHDR& header = m_buffers[size_t(i)].header;
            if (header.dwFlags & WHDR_PREPARED)
                Evaluate(waveOutUnprepareHeader(m_hWaveOut, &header, sizeof(WAVEHDR)), "waveOutUnprepareHeader");
        }
    }
    IHrdAudioDispatcher* const dispatcher = m_pDispatcher;
    // Design note 2: the buffers played and not refilled reach the dispatcher once more.
    for (; m_nHandled != m_nDeviceReturned && dispatcher; ++m_nHandled) {
        PlayBuffer& buffer = m_buffers[size_t(m_writeOrder[m_nHandled % uint32_t(m_iTotalBuffers)].load())];
        ULONG length = buffer.header.dwBufferLength;
        ULONG value = buffer.dwValue;
        dispatcher->OnRequestData(reinterpret_cast<UCHAR*>(buffer.header.lpData), &length, &value);
    }
    if (m_hWaveOut) {
        const CriticalSectionGuard lock(m_deviceLock);
        Evaluate(waveOutClose(m_hWaveOut), "waveOutClose");
        m_hWaveOut = nullptr;
    }
    const int errors = m_iErrorCount;
    const bool reportMode = m_bReportMode;
    m_nDeviceReturned = 0;
    m_nWritten = 0;
    m_nHandled = 0;
    if (errors > 0) TraceFormat("%d play error occured", errors);
    // From here on a new request may start (design note 1): only the end notices follow.
    m_bPlaying = false;
    if (dispatcher) {
        dispatcher->OnRequestData(nullptr, nullptr, nullptr);
        if (reportMode) {
            const CriticalSectionGuard lock(m_reportLock);
            dispatcher->OnNoticeData(nullptr, 0);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Reports

DWORD WINAPI CHrdPlayer::ReportThread(LPVOID self)
{
    static_cast<CHrdPlayer*>(self)->ReportImplement();
    return 0;
}

void CHrdPlayer::ReportImplement()
{
    uint32_t reportedGeneration = 0;
    uint32_t reportedReturn = 0xFFFFFFFF;
    while (!m_bStopThread) {
        ResetEvent(m_hReportEvent.Get());
        if (m_bStopThread) break;  // a stop set before the reset must not be waited past
        const uint32_t generation = m_nPlayGeneration;
        const uint32_t returned = m_nDeviceReturned;
        const bool fresh = generation != reportedGeneration || returned != reportedReturn;
        // Only the buffer now playing: those played in the meantime are not reported.
        if (!m_bReportMode || !m_bPlaying || m_bStopped || m_bPaused || !fresh || returned >= m_nWritten) {
            WaitForSingleObject(m_hReportEvent.Get(), INFINITE);
            continue;
        }
        reportedGeneration = generation;
        reportedReturn = returned;
        ReportBuffer(m_writeOrder[returned % uint32_t(m_iTotalBuffers)], returned);
    }
}

void CHrdPlayer::ReportBuffer(int index, uint32_t returnedAtStart)
{
    IHrdAudioDispatcher* const dispatcher = m_pDispatcher;
    if (!dispatcher) return;
    // Due times in microseconds of the layer's clock, so that pieces do not drift.
    ULONGLONG dueUs = GetTickCount64() * 1000;
    for (ULONG offset = 0;;) {
        {
            const CriticalSectionGuard lock(m_reportLock);
            if (m_bStopped || m_bStopThread || m_nDeviceReturned != returnedAtStart) return;
            if (!m_bPaused) {
                const WAVEHDR& header = m_buffers[size_t(index)].header;
                if (offset + m_dwPieceBytes > header.dwBufferLength) return;
                dispatcher->OnNoticeData(reinterpret_cast<UCHAR*>(header.lpData) + offset, m_dwPieceBytes);
                offset += m_dwPieceBytes;
                dueUs += m_ullPieceMicros;
            }
        }
        if (!WaitForNextPiece(dueUs, returnedAtStart)) return;
    }
}

bool CHrdPlayer::WaitForNextPiece(ULONGLONG& dueUs, uint32_t returnedAtStart)
{
    for (;;) {
        ResetEvent(m_hReportEvent.Get());
        if (m_bStopped || m_bStopThread || m_nDeviceReturned != returnedAtStart) return false;
        const ULONGLONG nowUs = GetTickCount64() * 1000;
        if (m_bPaused) {
            WaitForSingleObject(m_hReportEvent.Get(), INFINITE);  // PlayRestart and stops wake it
            dueUs += GetTickCount64() * 1000 - nowUs;             // a pause is no play time
            continue;
        }
        // A report that took longer than its piece leaves nothing to wait for.
        if (nowUs >= dueUs) return true;
        WaitForSingleObject(m_hReportEvent.Get(), DWORD((dueUs - nowUs + 999) / 1000));
    }
}
