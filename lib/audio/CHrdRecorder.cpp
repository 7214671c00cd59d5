/*
 * Captures PCM from the default wave-input device and hands it to an IHrdAudioDispatcher block by
 * block, in the order of capture. A buffer goes round from the stock list to a ring slot queued at
 * the device, then to the recorded list, to the dispatcher and back to the stock. The device
 * callback counts returned buffers, the prepare thread replaces them in the ring, and the dispatch
 * thread delivers them. All state is static, so all instances share one recording.
 * RecordInitialize must succeed before RecordStart; after RecordStop the dispatch thread delivers
 * what is left and then sends an end notice. Where both locks are needed, the flag lock is taken
 * before the list lock.
 */
#include "lib/audio/CHrdRecorder.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "platform/Trace.h"

using kelm::platform::TraceFormat;

namespace {

constexpr int kMaxRingBuffers = 1000;
constexpr int kPrepareThreadStack = 32000;
// Pause between two looks at an empty stock list while the dispatcher still holds buffers.
constexpr DWORD kStockWaitMs = 50;
constexpr size_t kBlockAlignment = 16;
// 2 GiB; AllocateMemory treats a larger request like a failed allocation.
constexpr uint64_t kMaxHeapBytes = uint64_t(1) << 31;

using FlagGuard = std::lock_guard<std::recursive_mutex>;
using ListGuard = std::lock_guard<std::mutex>;

// Rounds up to a multiple of unit, which must not be 0: RoundUp(100, 16) is 115 / 16 * 16 = 112.
size_t RoundUp(size_t value, size_t unit) { return (value + unit - 1) / unit * unit; }

// Every field but the data pointer cleared, the length set.
void ResetHeader(WAVEHDR& header, DWORD length)
{
    // The data pointer is set once, when the heap is divided up, so losing it here would lose the
    // block. The prepared flag and the list link are wiped too, so the header must already be
    // unprepared and off both lists.
    LPSTR const data = header.lpData;
    header = WAVEHDR{};
    header.lpData = data;
    header.dwBufferLength = length;
}

}  // namespace

// The one recorder of the process.
std::atomic<int> CHrdRecorder::m_iRecBufSize{10};
// Counts all buffers, those of the ring included: with 10 and 40, SetHeader leaves 30 on the stock
// list.
std::atomic<int> CHrdRecorder::m_iStockBufSize{40};
std::atomic<int> CHrdRecorder::m_iThreadStack{128000};
std::atomic<IHrdAudioDispatcher*> CHrdRecorder::m_pDispatcher{nullptr};
KELMSOUNDINFO CHrdRecorder::m_soundInfo{};
WAVEFORMATEX CHrdRecorder::m_wfx{};
std::unique_ptr<BYTE[]> CHrdRecorder::m_pHeap;
// Points into m_pHeap, as m_pWhd does, so both have to be cleared or set anew whenever the heap is
// replaced.
WAVEHDR* CHrdRecorder::m_pWhStore = nullptr;
WAVEHDR** CHrdRecorder::m_pWhd = nullptr;
// The slot whose buffer the device hands back next. The replacement goes into the same slot before
// the index moves on, which keeps ring order equal to capture order.
int CHrdRecorder::m_iCurrentWhd = 0;
int CHrdRecorder::m_iStoreIndex = 0;
int CHrdRecorder::m_iCurBufferSize = 0;
int CHrdRecorder::m_iCurBlockSize = 0;
int CHrdRecorder::m_iCurRingSize = 0;
// Slots used by the current recording. It can be smaller than m_iCurRingSize when a larger heap is
// reused.
int CHrdRecorder::m_iRingInUse = 0;
CHrdRecorder::HeaderList CHrdRecorder::m_recordedList;
CHrdRecorder::HeaderList CHrdRecorder::m_stockList;
// Buffers handed back by the device, except those returned by a reset. The difference from
// m_dwPrepareCount is the number still to be handled.
std::atomic<uint32_t> CHrdRecorder::m_dwCallBackCount{0};
std::atomic<uint32_t> CHrdRecorder::m_dwPrepareCount{0};
// Buffers queued since RecordInitialize. When it equals m_dwCallBackCount, the device holds none.
std::atomic<uint32_t> CHrdRecorder::m_dwQueuedCount{0};
std::atomic<int> CHrdRecorder::m_iErrorCount{0};
std::atomic<bool> CHrdRecorder::m_blStartThread{false};
std::atomic<bool> CHrdRecorder::m_blStopThread{false};
std::atomic<bool> CHrdRecorder::m_blInitialized{false};
// Stays true after a stop request until EndDispatch or StopThread clears it, so a recording still
// being delivered counts as running.
std::atomic<bool> CHrdRecorder::m_blMidstRecord{false};
std::atomic<bool> CHrdRecorder::m_blMidstPause{false};
std::atomic<bool> CHrdRecorder::m_blStopRecord{true};
// Makes WaveInProc ignore the buffers a reset hands back; those are collected directly from the
// ring. RecordInitialize clears it.
std::atomic<bool> CHrdRecorder::m_blWaveReset{false};
std::atomic<bool> CHrdRecorder::m_blCancelDispatch{false};
std::atomic<bool> CHrdRecorder::m_blEndOperation{true};
std::atomic<bool> CHrdRecorder::m_blMemoryShortage{false};
// Set once the ring has been emptied into the recorded list: from then on an empty recorded list
// means the end of the recording, not a wait for more.
std::atomic<bool> CHrdRecorder::m_blEndDispatchThread{true};
std::atomic<bool> CHrdRecorder::m_blDonotFreeMemory{false};
std::atomic<int> CHrdRecorder::m_iCurInstanceNum{0};
HWAVEIN CHrdRecorder::m_hWaveIn = nullptr;
kelm::audio::ThreadHandle CHrdRecorder::m_hPrepareThread;
kelm::audio::ThreadHandle CHrdRecorder::m_hDispatchThread;
kelm::platform::ScopedHandle<CloseHandle> CHrdRecorder::m_hCallBackEvent;
// Recursive because methods holding it call others that take it again, as RecordInitialize does
// with StartThread and AllocateMemory.
std::recursive_mutex CHrdRecorder::m_flagLock;
std::mutex CHrdRecorder::m_listLock;

// ---------------------------------------------------------------------------------------------
// Lists

void CHrdRecorder::HeaderList::Append(WAVEHDR* header)
{
    // The header's own link field serves the list. That is possible because headers on the lists
    // are not queued at the device.
    header->lpNext = nullptr;
    if (pTail) pTail->lpNext = header;
    else pTop = header;
    pTail = header;
    ++iSize;
}

WAVEHDR* CHrdRecorder::HeaderList::TakeHead()
{
    WAVEHDR* const header = pTop;
    if (!header) return nullptr;
    pTop = header->lpNext;
    // Without this the next Append would link its header behind one that has already left the
    // list.
    if (!pTop) pTail = nullptr;
    header->lpNext = nullptr;
    --iSize;
    return header;
}

// Takes the list lock itself, and that mutex is not recursive, so the caller must not hold it.
// Holding the flag lock is fine.
void CHrdRecorder::Give(HeaderList& list, WAVEHDR* header)
{
    const ListGuard lock(m_listLock);
    list.Append(header);
}

// ---------------------------------------------------------------------------------------------
// Instances and configuration

CHrdRecorder::CHrdRecorder(IHrdAudioDispatcher* dispatcher, int threadStack)
{
    ++m_iCurInstanceNum;
    // Takes effect when the threads are next created; threads already running keep their stack.
    m_iThreadStack = threadStack;
    const FlagGuard lock(m_flagLock);
    if (!BusyLocked()) m_pDispatcher = dispatcher;  // a running recording keeps its own
}

CHrdRecorder::~CHrdRecorder()
{
    // The threads and the device are shared, so they last until the final instance goes.
    if (--m_iCurInstanceNum == 0) StopThread();
}

void CHrdRecorder::SetAllocSize(int recBuffers, int stockBuffers)
{
    const FlagGuard lock(m_flagLock);
    if (BusyLocked()) return;  // the ring of the recording must keep its size
    const int ring = std::clamp(recBuffers, 1, kMaxRingBuffers);
    m_iRecBufSize = ring;
    // Keeps at least two buffers beyond the ring: with a ring of 10, a request for 11 gives 12,
    // and 12 stays 12.
    m_iStockBufSize = ring + 1 >= stockBuffers ? ring + 2 : stockBuffers;
}

int CHrdRecorder::SetHRDiaptcher(IHrdAudioDispatcher* dispatcher)
{
    const FlagGuard lock(m_flagLock);
    // A recording that is prepared but not started can still be given another dispatcher.
    if (m_blMidstRecord) return 0;
    m_pDispatcher = dispatcher;
    return 1;
}

void CHrdRecorder::SetDonotFreeMemory(int flag) { m_blDonotFreeMemory = flag != 0; }

// Just a mark: the dispatch thread acts on it at its next recorded buffer, which it drops before
// stopping the recording. RecordInitialize clears it.
void CHrdRecorder::SetCancelDispatch() { m_blCancelDispatch = true; }

// Both counts come from one moment under the list lock. Buffers in the ring and the one being
// dispatched appear in neither.
int CHrdRecorder::GetBufferSizeInfo(int* stockCount, int* recordedCount, int* blockLength)
{
    const ListGuard lock(m_listLock);
    if (stockCount) *stockCount = m_stockList.iSize;
    if (recordedCount) *recordedCount = m_recordedList.iSize;
    if (blockLength) *blockLength = int(m_soundInfo.dwBlockLength);
    return 1;
}

int CHrdRecorder::IsMidstRecord() { return m_blMidstRecord ? 1 : 0; }

int CHrdRecorder::IsMidstPause() { return m_blMidstPause ? 1 : 0; }

// Returns the code unchanged so that a device call can be wrapped inside a condition. The count it
// raises is what CloseDeviceLocked compares and EndDispatch traces.
MMRESULT CHrdRecorder::EvaluateRecError(MMRESULT code, const char* name)
{
    if (code != MMSYSERR_NOERROR) {
        TraceFormat("@%s. Error(%u) ", name, code);
        ++m_iErrorCount;
    }
    return code;
}

// ---------------------------------------------------------------------------------------------
// Memory

int CHrdRecorder::AllocateMemory(int count, int size)
{
    // Returns the number of buffers, or 0 on failure. While a recording runs, nothing is touched
    // and the current number is returned.
    const FlagGuard lock(m_flagLock);
    if (m_blMidstRecord) return m_iCurBufferSize;
    const int ring = m_iRecBufSize;
    // SetHeader takes a full ring from the stock without checking for null, so fewer buffers than
    // slots are refused here.
    if (count < ring || size <= 0) {
        TraceFormat("@Intialize Memory shortage. %d > %d buffers", ring, count);
        ClearAllocatedMemory(0);
        return 0;
    }
    const ListGuard listLock(m_listLock);
    // A heap that is large enough in all three respects is kept, so the result may be more buffers
    // than were asked for.
    if (m_pHeap && m_iCurBufferSize >= count && m_iCurBlockSize >= size && m_iCurRingSize >= ring) {
        TraceFormat("[ Reuse Record Memory ]");
    } else {
        m_pHeap.reset();
        m_iCurBufferSize = m_iCurBlockSize = m_iCurRingSize = m_iStoreIndex = 0;
        // One allocation: the ring, the headers, then the data blocks.
        const size_t ringBytes = RoundUp(size_t(ring) * sizeof(WAVEHDR*), alignof(WAVEHDR));
        const size_t headerBytes = RoundUp(size_t(count) * sizeof(WAVEHDR), kBlockAlignment);
        // Blocks are spaced by the rounded size while the header keeps the exact one: a block of
        // 1,000 bytes takes 1,008 but is offered to the device as 1,000.
        const size_t blockBytes = RoundUp(size_t(size), kBlockAlignment);
        // The blocks' product is formed in 64 bits so that it cannot wrap in a 32-bit build before
        // it is compared with the limit.
        const uint64_t total = uint64_t(ringBytes) + headerBytes + uint64_t(blockBytes) * uint64_t(count);
        if (total <= kMaxHeapBytes) m_pHeap.reset(new (std::nothrow) BYTE[size_t(total)]());
        if (!m_pHeap) {
            TraceFormat("@Fail to create heap");
            // The old heap is already freed, so the lists and pointers that led into it must go as
            // well.
            m_recordedList.Clear();
            m_stockList.Clear();
            m_pWhd = nullptr;
            m_pWhStore = nullptr;
            return 0;
        }
        BYTE* const heap = m_pHeap.get();
        m_pWhd = reinterpret_cast<WAVEHDR**>(heap);
        m_pWhStore = reinterpret_cast<WAVEHDR*>(heap + ringBytes);
        for (int i = 0; i < ring; ++i) new (&m_pWhd[i]) WAVEHDR*(nullptr);
        for (int i = 0; i < count; ++i) {
            new (&m_pWhStore[i]) WAVEHDR{};
            m_pWhStore[i].lpData = reinterpret_cast<LPSTR>(heap + ringBytes + headerBytes + size_t(i) * blockBytes);
        }
        m_iCurBufferSize = m_iStoreIndex = count;
        m_iCurBlockSize = size;
        m_iCurRingSize = ring;
    }
    // Every buffer free again, on the stock list in order.
    m_recordedList.Clear();
    m_stockList.Clear();
    for (int i = 0; i < m_iCurBufferSize; ++i) {
        ResetHeader(m_pWhStore[i], DWORD(size));
        m_stockList.Append(&m_pWhStore[i]);
    }
    std::fill_n(m_pWhd, m_iCurRingSize, nullptr);
    return m_iCurBufferSize;
}

void CHrdRecorder::ClearAllocatedMemory(int keep)
{
    const FlagGuard lock(m_flagLock);
    if (!m_pHeap) return;
    // Keeps the heap, the list links and the block lengths and clears the other header fields, so
    // the next AllocateMemory can reuse the buffers.
    if (keep) {
        TraceFormat("[ Don't ClearAllocatedMemory]");
        for (int i = 0; i < m_iCurBufferSize; ++i) {
            WAVEHDR& header = m_pWhStore[i];
            header.dwBytesRecorded = 0;
            header.dwUser = 0;
            header.dwFlags = 0;
            header.dwLoops = 0;
            header.reserved = 0;
        }
        return;
    }
    TraceFormat("[ ClearAllocatedMemory]");
    const ListGuard listLock(m_listLock);
    m_recordedList.Clear();
    m_stockList.Clear();
    m_pWhd = nullptr;
    m_pWhStore = nullptr;
    m_pHeap.reset();
    m_iCurBufferSize = m_iCurBlockSize = m_iCurRingSize = m_iStoreIndex = 0;
}

// ---------------------------------------------------------------------------------------------
// Preparing, starting and stopping

int CHrdRecorder::RecordInitialize(KELMSOUNDINFO* format, IHrdAudioDispatcher* dispatcher)
{
    // Returns 1 when the device is open with its ring queued, 0 when busy, -1 when the block
    // length or the memory fails, and -2 for a bad format, the threads or the device. The lock is
    // held throughout, so the buffer counts cannot change between allocation and queuing.
    const FlagGuard lock(m_flagLock);
    if (BusyLocked()) {
        TraceFormat("@Error MidstRecord");
        return 0;
    }
    if (!format || format->dwSamplesPerSec == 0 || format->dwChannels == 0 || format->dwChannels > 0xFFFF ||
        format->dwBytesPerSample == 0 || format->dwBytesPerSample > 4) {
        TraceFormat("@Error DeviceOpen");
        return -2;
    }
    // A null dispatcher leaves the one set earlier in place.
    if (dispatcher) m_pDispatcher = dispatcher;
    m_soundInfo = *format;
    m_dwCallBackCount = 0;
    m_dwPrepareCount = 0;
    m_dwQueuedCount = 0;
    m_iErrorCount = 0;
    m_blStopRecord = false;
    m_blMidstRecord = false;
    m_blMidstPause = false;
    m_blWaveReset = false;
    m_blCancelDispatch = false;
    m_blInitialized = false;
    // Does nothing when the threads already run; they serve one recording after another.
    if (!StartThread(m_iThreadStack)) {
        TraceFormat("@Error DeviceOpen");
        return -2;
    }
    // Must come before the cut below, which needs nBlockAlign. With 16-bit stereo (4 bytes a
    // frame) a block of 1,001 becomes 1,000, and one of 3 becomes 0 and is refused.
    SetFormat();
    // The device fills whole frames only: a block is cut to them.
    m_soundInfo.dwBlockLength -= m_soundInfo.dwBlockLength % m_wfx.nBlockAlign;
    if (m_soundInfo.dwBlockLength == 0 || m_soundInfo.dwBlockLength > 0x7FFFFFFF ||
        AllocateMemory(m_iStockBufSize, int(m_soundInfo.dwBlockLength)) == 0) {
        TraceFormat("@Error AllocateMemory");
        return -1;
    }
    SetHeader();
    if (RecordPrepare() != 1) {
        TraceFormat("@Error DeviceOpen");
        ClearAllocatedMemory(0);
        return -2;
    }
    // Set last, so that RecordStart finds either a fully queued device or none.
    m_blInitialized = true;
    return 1;
}

void CHrdRecorder::SetFormat()
{
    m_wfx = WAVEFORMATEX{};
    m_wfx.wFormatTag = WAVE_FORMAT_PCM;
    m_wfx.nChannels = WORD(m_soundInfo.dwChannels);
    m_wfx.nSamplesPerSec = m_soundInfo.dwSamplesPerSec;
    m_wfx.wBitsPerSample = WORD(m_soundInfo.dwBytesPerSample * 8);
    m_wfx.nBlockAlign = WORD(m_soundInfo.dwBytesPerSample * m_soundInfo.dwChannels);
    // For example, 44,100 frames of 4 bytes make 176,400 bytes per second.
    m_wfx.nAvgBytesPerSec = m_soundInfo.dwSamplesPerSec * m_wfx.nBlockAlign;
    m_soundInfo.dwAvgBytesPerSec = m_wfx.nAvgBytesPerSec;
}

void CHrdRecorder::SetHeader()
{
    const ListGuard lock(m_listLock);
    m_iRingInUse = m_iRecBufSize;
    for (int i = 0; i < m_iRingInUse; ++i) {
        // Cannot be null here: AllocateMemory has just put at least a ring's worth of buffers on
        // the stock list, under the flag lock still held by the caller.
        WAVEHDR* const header = m_stockList.TakeHead();
        ResetHeader(*header, m_soundInfo.dwBlockLength);
        m_pWhd[i] = header;
    }
    m_iCurrentWhd = 0;
}

int CHrdRecorder::RecordPrepare()
{
    HWAVEIN device = nullptr;
    if (EvaluateRecError(waveInOpen(&device, WAVE_MAPPER, &m_wfx, reinterpret_cast<DWORD_PTR>(&WaveInProc), 0,
                                    CALLBACK_FUNCTION),
                         "waveInOpen") != MMSYSERR_NOERROR) {
        CloseDeviceLocked();  // gives the ring back to the stock
        return -2;
    }
    m_hWaveIn = device;
    for (int i = 0; i < m_iRingInUse; ++i) {
        WAVEHDR* const header = m_pWhd[i];
        header->dwUser = 1;
        if (EvaluateRecError(waveInPrepareHeader(m_hWaveIn, header, sizeof(WAVEHDR)), "waveInPrepareHeader") !=
                MMSYSERR_NOERROR ||
            EvaluateRecError(waveInAddBuffer(m_hWaveIn, header, sizeof(WAVEHDR)), "waveInAddBuffer") !=
                MMSYSERR_NOERROR) {
            // Some slots may already be queued and others not even prepared; the close resets the
            // device and unprepares just the headers marked as prepared.
            CloseDeviceLocked();
            return -2;
        }
        ++m_dwQueuedCount;
    }
    m_blMemoryShortage = false;
    m_blEndOperation = false;
    return 1;
}

int CHrdRecorder::CloseDeviceLocked()
{
    // The caller holds the flag lock. Audio in the ring is dropped: the buffers go to the stock,
    // whereas FlushRingLocked passes them on for delivery. Returns 1 when no device call failed in
    // here.
    const int errorsBefore = m_iErrorCount;
    if (m_hWaveIn) {
        // Set before the reset, because the reset itself triggers the callbacks that must not be
        // counted.
        m_blWaveReset = true;
        EvaluateRecError(waveInReset(m_hWaveIn), "waveInReset");
    }
    for (int i = 0; m_pWhd && i < m_iRingInUse; ++i) {
        WAVEHDR* const header = std::exchange(m_pWhd[i], nullptr);
        if (!header) continue;
        if (m_hWaveIn && (header->dwFlags & WHDR_PREPARED))
            EvaluateRecError(waveInUnprepareHeader(m_hWaveIn, header, sizeof(WAVEHDR)), "waveInUnprepareHeader");
        ResetHeader(*header, header->dwBufferLength);
        Give(m_stockList, header);
    }
    // Comes after the reset and the unpreparing: waveInClose fails while buffers are still queued.
    if (m_hWaveIn) EvaluateRecError(waveInClose(m_hWaveIn), "waveInClose");
    m_hWaveIn = nullptr;
    return m_iErrorCount == errorsBefore ? 1 : 0;
}

int CHrdRecorder::RecordStart()
{
    const FlagGuard lock(m_flagLock);
    if (!m_blInitialized || m_blMidstRecord) return 0;
    m_blInitialized = false;
    m_blEndDispatchThread = false;
    // The state says recording before the device runs, so no buffer comes back to an idle
    // recorder. A failed start puts the flags back, so the call can be repeated or the preparation
    // cleared.
    m_blMidstRecord = true;
    if (EvaluateRecError(waveInStart(m_hWaveIn), "waveInStart") != MMSYSERR_NOERROR) {
        m_blMidstRecord = false;
        m_blEndDispatchThread = true;
        m_blInitialized = true;
        return 0;
    }
    return 1;
}

int CHrdRecorder::RecordPause() { return SwitchPause(true); }

int CHrdRecorder::RecordRestart() { return SwitchPause(false); }

int CHrdRecorder::SwitchPause(bool paused)
{
    // The device keeps running during a pause; HandleReturnedBuffer drops what comes back. The
    // exchange succeeds only on a real change, so a second pause in a row returns 0.
    bool current = !paused;
    return m_blMidstRecord && m_blMidstPause.compare_exchange_strong(current, paused) ? 1 : 0;
}

int CHrdRecorder::RecordStop()
{
    const FlagGuard lock(m_flagLock);
    // With no recording to stop, this still closes a device that was prepared but never started.
    // During a stop already under way, ClearRecordPrepare changes nothing.
    if (!m_blMidstRecord || m_blStopRecord) {
        ClearRecordPrepare();
        return 0;
    }
    // Every buffer comes back from the device before the stop is marked, so the prepare
    // thread queues nothing after the reset (design note 3).
    m_blWaveReset = true;
    if (m_hWaveIn) EvaluateRecError(waveInReset(m_hWaveIn), "waveInReset");
    m_blStopRecord = true;
    // The prepare thread does the rest; this call does not wait for it, which lets both worker
    // threads call it too.
    SetEvent(m_hCallBackEvent.Get());
    return 1;
}

int CHrdRecorder::ClearRecordPrepare()
{
    const FlagGuard lock(m_flagLock);
    if (!m_blInitialized || m_blMidstRecord) return 0;
    m_blInitialized = false;
    m_blStopRecord = true;
    m_blEndOperation = true;
    CloseDeviceLocked();
    ClearAllocatedMemory(0);
    // Counts errors since RecordInitialize, not just those of this close.
    return m_iErrorCount == 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Threads

bool CHrdRecorder::StartThread(int stackBytes)
{
    const FlagGuard lock(m_flagLock);
    if (m_blStartThread) return true;
    // Manual reset: PrepareImplement clears it itself before it looks at the state.
    m_hCallBackEvent.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!m_hCallBackEvent) return false;
    m_blStopThread = false;
    // The dispatch thread first: until it is resumed it takes no lock, so it can be ended
    // here, under the flag lock, when the prepare thread cannot be made.
    m_hDispatchThread = kelm::audio::StartWorkerThread(RecDispatchThread, nullptr,
                                                       stackBytes != 0 ? stackBytes : m_iThreadStack.load(),
                                                       CREATE_SUSPENDED);
    if (m_hDispatchThread) m_hPrepareThread = kelm::audio::StartWorkerThread(RecPrepareThread, nullptr, kPrepareThreadStack);
    if (!m_hPrepareThread) {
        TraceFormat("CHrdRecorder: the threads could not be started");
        // Set before the resume, so the dispatch thread leaves at its first check without reaching
        // a lock.
        m_blStopThread = true;
        ResumeDispatchThread();
        kelm::audio::EndWorkerThread(m_hDispatchThread, "RecDispatchThread not end\r\n");
        m_hCallBackEvent.Reset();
        return false;
    }
    // The device must never run dry while the consumer works.
    SetThreadPriority(m_hPrepareThread.Get(), THREAD_PRIORITY_HIGHEST);
    m_blStartThread = true;
    return true;
}

void CHrdRecorder::StopThread()
{
    if (!m_blStartThread) return;
    m_blStopThread = true;
    // The prepare thread may be waiting without a timeout and the dispatch thread may be
    // suspended, so each needs its own wake-up to see the stop flag.
    SetEvent(m_hCallBackEvent.Get());
    ResumeDispatchThread();
    kelm::audio::EndWorkerThread(m_hPrepareThread, "RecPrepareThread not end\r\n");
    kelm::audio::EndWorkerThread(m_hDispatchThread, "RecDispatchThread not end\r\n");
    // Taken only now because both threads use this lock on their way out. Audio not yet dispatched
    // is dropped, and no end notice is sent from here.
    const FlagGuard lock(m_flagLock);
    CloseDeviceLocked();
    ClearAllocatedMemory(0);
    m_hCallBackEvent.Reset();
    m_blInitialized = false;
    m_blMidstRecord = false;
    m_blMidstPause = false;
    m_blStopRecord = true;
    m_blEndOperation = true;
    m_blEndDispatchThread = true;
    m_blStartThread = false;
}

void CHrdRecorder::ResumeDispatchThread()
{
    if (m_hDispatchThread) ResumeThread(m_hDispatchThread.Get());
}

// Runs on the device thread: only counts and signals (design note 3).
void CALLBACK CHrdRecorder::WaveInProc(HWAVEIN, UINT message, DWORD_PTR, DWORD_PTR, DWORD_PTR)
{
    if (message != WIM_DATA || m_blWaveReset) return;
    // Counted before the signal, so that the woken thread finds the new count.
    ++m_dwCallBackCount;
    SetEvent(m_hCallBackEvent.Get());
}

DWORD WINAPI CHrdRecorder::RecPrepareThread(LPVOID)
{
    PrepareImplement();
    return 0;
}

void CHrdRecorder::PrepareImplement()
{
    for (;;) {
        // Reset, then look: a callback or a stop in between sets the event anew.
        ResetEvent(m_hCallBackEvent.Get());
        if (m_blStopThread) return;
        {
            const FlagGuard lock(m_flagLock);
            // The flush clears m_hWaveIn, so this branch runs once per recording.
            if (m_blMidstRecord && m_blStopRecord && m_hWaveIn) {
                FlushRingLocked();
                continue;
            }
        }
        // The counts, not the event, tell how much is pending, since several callbacks can merge
        // into one signal: with 7 returned and 5 handled, two passes follow without a wait.
        if (!m_blMidstRecord || m_blStopRecord || m_dwPrepareCount == m_dwCallBackCount) {
            WaitForSingleObject(m_hCallBackEvent.Get(), INFINITE);
            continue;
        }
        HandleReturnedBuffer();
    }
}

void CHrdRecorder::HandleReturnedBuffer()
{
    // Only this thread takes buffers out of the ring while recording, so the slot needs no
    // lock; the device handed it back, so it is no longer queued.
    WAVEHDR* const header = std::exchange(m_pWhd[m_iCurrentWhd], nullptr);
    ++m_dwPrepareCount;
    if (header) {
        if (header->dwFlags & WHDR_PREPARED)
            EvaluateRecError(waveInUnprepareHeader(m_hWaveIn, header, sizeof(WAVEHDR)), "waveInUnprepareHeader");
        header->dwUser = 0;
        if (m_blMidstPause) {
            header->dwBytesRecorded = 0;
            Give(m_stockList, header);
        } else {
            Give(m_recordedList, header);
        }
    }
    // After a failed requeue nothing more is queued; the recording is stopped below once the error
    // has been reported.
    const int error = m_blEndOperation ? 0 : RequeueCurrentSlot();
    // Reported before the buffer is dispatched, so that the dispatcher can refuse it.
    if (error != 0) {
        if (IHrdAudioDispatcher* const dispatcher = m_pDispatcher) dispatcher->OnAudioError(error);
    }
    ResumeDispatchThread();
    if (m_blEndOperation && !m_blStopRecord) RecordStop();
}

// Puts a fresh buffer from the stock into the slot just emptied, waiting for one if need be.
// Returns 0 when queued or when a stop makes it pointless, -3 when preparing fails, -4 when
// queuing fails, and -5 when the device has run out of buffers. A failure leaves the slot empty
// and the index where it was.
int CHrdRecorder::RequeueCurrentSlot()
{
    for (;;) {
        {
            const FlagGuard lock(m_flagLock);
            if (m_blStopRecord || !m_hWaveIn || m_blStopThread) return 0;
            WAVEHDR* header = nullptr;
            {
                const ListGuard listLock(m_listLock);
                header = m_stockList.TakeHead();
            }
            if (header) {
                ResetHeader(*header, m_soundInfo.dwBlockLength);
                header->dwUser = 1;
                if (EvaluateRecError(waveInPrepareHeader(m_hWaveIn, header, sizeof(WAVEHDR)),
                                     "waveInPrepareHeader") != MMSYSERR_NOERROR) {
                    header->dwUser = 0;
                    Give(m_stockList, header);
                    m_blEndOperation = true;
                    return -3;
                }
                if (EvaluateRecError(waveInAddBuffer(m_hWaveIn, header, sizeof(WAVEHDR)), "waveInAddBuffer") !=
                    MMSYSERR_NOERROR) {
                    // The refused header is still prepared, and its next ResetHeader would wipe
                    // the flag, so it is unprepared before it returns to the stock.
                    EvaluateRecError(waveInUnprepareHeader(m_hWaveIn, header, sizeof(WAVEHDR)),
                                     "waveInUnprepareHeader");
                    header->dwUser = 0;
                    Give(m_stockList, header);
                    m_blEndOperation = true;
                    return -4;
                }
                m_pWhd[m_iCurrentWhd] = header;
                ++m_dwQueuedCount;
                // With 10 slots, slot 9 is followed by slot 0.
                m_iCurrentWhd = (m_iCurrentWhd + 1) % m_iRingInUse;
                return 0;
            }
            // No free buffer, and the device has handed every one back: it captures into
            // nothing now.
            if (m_dwQueuedCount == m_dwCallBackCount) {
                m_blMemoryShortage = true;
                m_blEndOperation = true;
                return -5;
            }
        }
        // Both locks are free here; the dispatch thread needs them to give a buffer back, and
        // RecordStop needs the flag lock to end the wait.
        ResumeDispatchThread();  // the consumer gives buffers back
        Sleep(kStockWaitMs);
    }
}

void CHrdRecorder::FlushRingLocked()
{
    // The reset handed every buffer back: the one being filled with its bytes, the rest as
    // they were. Ring order from the current slot is the order of capture.
    for (int i = 0; i < m_iRingInUse; ++i) {
        // With 4 slots and slot 2 current, the order is 2, 3, 0, 1.
        const int slot = (m_iCurrentWhd + i) % m_iRingInUse;
        WAVEHDR* const header = std::exchange(m_pWhd[slot], nullptr);
        if (!header) continue;
        if (header->dwFlags & WHDR_PREPARED)
            EvaluateRecError(waveInUnprepareHeader(m_hWaveIn, header, sizeof(WAVEHDR)), "waveInUnprepareHeader");
        header->dwUser = 0;
        Give(m_recordedList, header);
    }
    EvaluateRecError(waveInClose(m_hWaveIn), "waveInClose");
    m_hWaveIn = nullptr;
    // Buffers counted but not yet handled were in the ring and have just been flushed, so they
    // must no longer appear as pending.
    m_dwPrepareCount = m_dwCallBackCount.load();
    m_blEndDispatchThread = true;
    ResumeDispatchThread();
}

DWORD WINAPI CHrdRecorder::RecDispatchThread(LPVOID)
{
    DispatchImplement();
    return 0;
}

void CHrdRecorder::DispatchImplement()
{
    for (;;) {
        if (m_blStopThread) return;
        // Design note 4: decided under the locks, suspended outside them; a resume that came
        // in between is kept, so the next self-suspension returns at once.
        WAVEHDR* header = nullptr;
        bool end = false;
        {
            const FlagGuard lock(m_flagLock);
            const ListGuard listLock(m_listLock);
            header = m_recordedList.TakeHead();
            // EndDispatch clears m_blMidstRecord, which keeps the end from being processed twice.
            end = !header && m_blEndDispatchThread && m_blMidstRecord;
        }
        if (end) {
            EndDispatch();
            continue;
        }
        if (!header) {
            SuspendThread(GetCurrentThread());
            continue;
        }
        IHrdAudioDispatcher* const dispatcher = m_pDispatcher;
        // Buffers the device never filled come back from the stop with 0 bytes and go straight to
        // the stock.
        if (!m_blCancelDispatch && dispatcher && header->dwBytesRecorded > 0) {
            // Runs without locks. The block returns to the stock after the call and may be
            // overwritten, so the dispatcher must copy what it wants to keep. A result of 0 ends
            // the recording, and blocks still listed are dropped.
            if (dispatcher->OnRecordedData(reinterpret_cast<UCHAR*>(header->lpData), header->dwBytesRecorded) == 0) {
                m_blCancelDispatch = true;
                if (!m_blStopRecord) RecordStop();
            }
        } else if (m_blCancelDispatch && !m_blStopRecord) {
            RecordStop();
        }
        header->dwBytesRecorded = 0;
        Give(m_stockList, header);
    }
}

void CHrdRecorder::EndDispatch()
{
    IHrdAudioDispatcher* dispatcher = nullptr;
    {
        const FlagGuard lock(m_flagLock);
        // The ring and the recorded list are both empty by now, so no block is in use. The
        // exchange makes the wish to keep the memory count for one recording only.
        ClearAllocatedMemory(m_blDonotFreeMemory.exchange(false) ? 1 : 0);
        // Taken before the recording is marked as ended: from then on a new one may set
        // another dispatcher.
        dispatcher = m_pDispatcher;
        m_blMidstRecord = false;
        m_blMidstPause = false;
        m_blStopRecord = true;
    }
    if (const int errors = m_iErrorCount; errors > 0) TraceFormat("%d rec error occured", errors);
    // The null block is the end notice. It is sent after the state is cleared and with no lock
    // held, also when the recording was cancelled.
    if (dispatcher) dispatcher->OnRecordedData(nullptr, 0);
}
