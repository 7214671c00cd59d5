// The wave recorder: captures PCM from the default wave-input device into a ring of device
// buffers and hands every filled buffer, in order, to one IHrdAudioDispatcher.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "lib/audio/IHrdAudioDispatcher.h"
#include "lib/audio/KelmSoundInfo.h"
#include "lib/audio/WorkerThread.h"
#include "platform/audio/WaveDevice.h"
#include "platform/WinFile.h"
#include "platform/WinSync.h"
#include "platform/WinTypes.h"

/// One recorder per process: all state is static, and the objects only count instances and
/// set the dispatcher and the dispatch thread's stack. Buffers come from one allocation made
/// by AllocateMemory and reused by later recordings while big enough; nothing is allocated
/// while recording.
///
/// Design notes:
/// (1) States: idle -> RecordInitialize (device open, ring queued, threads running, dispatch
///     suspended) -> RecordStart -> recording (<-> paused) -> RecordStop -> stopping (the
///     device reset; the prepare thread moves every ring buffer to the recorded list and
///     closes the device) -> the dispatch thread delivers what waits, then (null, 0) ->
///     idle. RecordStop before RecordStart undoes the initialisation (ClearRecordPrepare).
/// (2) A buffer is in exactly one place: a ring slot (at the device, or back from it and not
///     yet handled), the recorded list (waiting for dispatch, oldest first) or the stock
///     list. The device hands buffers back in ring order, so the recorded list keeps the
///     order of capture; a slot is refilled before the ring index moves on.
/// (3) The device callback only counts and signals. The prepare thread alone moves buffers
///     out of the ring and queues new ones, under the flag lock, which RecordStop also holds
///     while it resets the device: no buffer is queued after a reset.
/// (4) The dispatch thread suspends itself when it finds nothing to do, and the prepare thread
///     resumes it after every buffer it moved. A resume that comes while it still runs is
///     kept by the platform, so deciding to suspend (under the locks), releasing them and
///     suspending loses no wake-up.
/// (5) Every recording that started ends with exactly one (null, 0), after the last buffer.
///     A buffer is delivered with the bytes recorded (a reset leaves the last one partly
///     filled); buffers that came back empty are not delivered.
///
/// Threads: the control calls may come from any thread, RecordStop and SetCancelDispatch
/// also from the dispatcher's callbacks. OnRecordedData runs on the dispatch thread,
/// OnAudioError on the prepare thread; the dispatcher is lent and must outlive the
/// recording.
class CHrdRecorder {
public:
    /// Counts the instance, keeps threadStack for the dispatch thread and, unless a
    /// recording is under way, the dispatcher.
    CHrdRecorder(IHrdAudioDispatcher* dispatcher, int threadStack);
    /// The last instance stops the threads (and closes a device still open, calling no
    /// dispatcher).
    virtual ~CHrdRecorder();
    CHrdRecorder(const CHrdRecorder&) = delete;
    CHrdRecorder& operator=(const CHrdRecorder&) = delete;

    /// Buffers queued at the device and buffers in all, for the next RecordInitialize; the
    /// stock becomes recBuffers + 2 when recBuffers + 1 >= stockBuffers. Ignored while a
    /// recording is initialised or under way.
    static void SetAllocSize(int recBuffers, int stockBuffers);
    /// Opens the device for `format` (8- or 16-bit PCM; its block length, cut to whole
    /// frames, is the size of every buffer) and queues the ring; the dispatch thread waits
    /// for RecordStart. 1 ready; 0 initialised or recording already (nothing changes);
    /// -1 no buffers (the block length holds no frame, or no memory); -2 no format, or the
    /// device could not be opened or a buffer prepared or queued.
    static int RecordInitialize(KELMSOUNDINFO* format, IHrdAudioDispatcher* dispatcher);
    /// Starts capturing: 1; 0 when not initialised, already recording, or the device refused
    /// (the initialisation stays; RecordStop undoes it).
    static int RecordStart();
    /// While paused, filled buffers go straight back to the stock. 0 when not recording or
    /// already in the requested state, else 1.
    static int RecordPause();
    static int RecordRestart();
    /// Resets the device and lets the recording end (design note 1): 1. When not recording
    /// or already stopping: undoes an initialisation never started and returns 0.
    static int RecordStop();
    /// Only when initialised and not started: closes the device and frees the buffers;
    /// 1 when no device call failed, else 0.
    static int ClearRecordPrepare();
    /// count buffers of `size` bytes in one allocation, all on the stock list, reusing the
    /// current one when big enough. The number of buffers, or 0 (fewer than the ring needs,
    /// or no memory). While recording: the current number, nothing changes.
    static int AllocateMemory(int count, int size);
    /// keep != 0: clears the headers' fields and keeps the memory; else frees it.
    static void ClearAllocatedMemory(int keep);
    /// The next end of recording keeps the buffers (the request then clears itself).
    static void SetDonotFreeMemory(int flag);
    /// Delivers nothing more; the dispatch thread stops the recording at its next buffer.
    static void SetCancelDispatch();
    /// 0 while recording, else sets the dispatcher and returns 1.
    static int SetHRDiaptcher(IHrdAudioDispatcher* dispatcher);
    /// Buffers on the stock and recorded lists and the block length; any pointer may be
    /// null. Returns 1.
    static int GetBufferSizeInfo(int* stockCount, int* recordedCount, int* blockLength);
    /// 1 from RecordStart until (null, 0) has been delivered.
    static int IsMidstRecord();
    static int IsMidstPause();
    /// Traces and counts a device result other than MMSYSERR_NOERROR; returns it.
    static MMRESULT EvaluateRecError(MMRESULT code, const char* name);
    /// Starts the prepare and dispatch threads once (the dispatch thread suspended);
    /// stackBytes 0 takes the one the constructor kept. False when they cannot be made.
    static bool StartThread(int stackBytes);
    /// Ends both threads (3,000 ms each before a trace, then waited for) and closes a device
    /// still open.
    static void StopThread();

protected:
    static void SetFormat();
    static void SetHeader();
    static int RecordPrepare();

private:
    static void CALLBACK WaveInProc(HWAVEIN device, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                                    DWORD_PTR param2);
    static DWORD WINAPI RecPrepareThread(LPVOID);
    static DWORD WINAPI RecDispatchThread(LPVOID);
    static void PrepareImplement();
    static void DispatchImplement();
    static void HandleReturnedBuffer();
    /// Puts a stock buffer into the current ring slot and queues it: 0, or the error code
    /// for OnAudioError (-3, -4, -5); also 0 when a stop came first.
    static int RequeueCurrentSlot();
    /// Stopping: every ring buffer to the recorded list in ring order, the device closed.
    static void FlushRingLocked();
    static void EndDispatch();
    static void ResumeDispatchThread();
    /// 1 when recording and the pause changed to `paused`.
    static int SwitchPause(bool paused);
    /// Resets, unprepares every ring buffer, puts them back on the stock and closes.
    static int CloseDeviceLocked();
    static bool BusyLocked() { return m_blInitialized || m_blMidstRecord; }

    // A singly linked list through WAVEHDR::lpNext; the callers hold m_listLock.
    struct HeaderList {
        WAVEHDR* pTop = nullptr;
        WAVEHDR* pTail = nullptr;
        int iSize = 0;
        void Append(WAVEHDR* header);
        WAVEHDR* TakeHead();
        void Clear() { *this = HeaderList{}; }
    };
    /// Appends under the list lock.
    static void Give(HeaderList& list, WAVEHDR* header);

    // Configuration.
    static std::atomic<int> m_iRecBufSize;
    static std::atomic<int> m_iStockBufSize;
    static std::atomic<int> m_iThreadStack;
    static std::atomic<IHrdAudioDispatcher*> m_pDispatcher;
    static KELMSOUNDINFO m_soundInfo;
    static WAVEFORMATEX m_wfx;

    // Buffers (design note 2): one allocation holding the ring, the headers and the data.
    static std::unique_ptr<BYTE[]> m_pHeap;
    static WAVEHDR* m_pWhStore;
    static WAVEHDR** m_pWhd;
    static int m_iCurrentWhd;
    static int m_iStoreIndex;
    static int m_iCurBufferSize;
    static int m_iCurBlockSize;
    static int m_iCurRingSize;   // ring slots the allocation holds
    static int m_iRingInUse;     // ring slots of this recording
    static HeaderList m_recordedList;
    static HeaderList m_stockList;

    // Counters: buffers the device handed back (the callback counts them), buffers the
    // prepare thread handled, and buffers queued at the device since it was opened.
    static std::atomic<uint32_t> m_dwCallBackCount;
    static std::atomic<uint32_t> m_dwPrepareCount;
    static std::atomic<uint32_t> m_dwQueuedCount;
    static std::atomic<int> m_iErrorCount;

    // Flags.
    static std::atomic<bool> m_blStartThread;
    static std::atomic<bool> m_blStopThread;
    static std::atomic<bool> m_blInitialized;
    static std::atomic<bool> m_blMidstRecord;
    static std::atomic<bool> m_blMidstPause;
    static std::atomic<bool> m_blStopRecord;
    static std::atomic<bool> m_blWaveReset;
    static std::atomic<bool> m_blCancelDispatch;
    static std::atomic<bool> m_blEndOperation;
    static std::atomic<bool> m_blMemoryShortage;
    static std::atomic<bool> m_blEndDispatchThread;
    static std::atomic<bool> m_blDonotFreeMemory;
    static std::atomic<int> m_iCurInstanceNum;

    // Threads and locks.
    static HWAVEIN m_hWaveIn;  // under m_flagLock
    static kelm::audio::ThreadHandle m_hPrepareThread;
    static kelm::audio::ThreadHandle m_hDispatchThread;
    static kelm::platform::ScopedHandle<CloseHandle> m_hCallBackEvent;
    static std::recursive_mutex m_flagLock;  // the stop and end flags, the device, the ring
    static std::mutex m_listLock;            // both lists
};
