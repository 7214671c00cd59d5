// The wave player: plays PCM pulled from an IHrdAudioDispatcher through the default
// wave-output device, and in report mode hands the audio being heard back in pieces paced to
// the playback clock (for a level meter).
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "lib/audio/IHrdAudioDispatcher.h"
#include "lib/audio/KelmSoundInfo.h"
#include "platform/audio/WaveDevice.h"
#include "platform/WinFile.h"
#include "platform/WinSync.h"
#include "platform/WinTypes.h"

class CHrdPlayer;

/// One entry of the table of simultaneous players: its fixed device callback, the player
/// using it, and whether it is taken.
struct MULTI_PLAY_HEADER {
    LPWAVEOUTPROC lpWaveOutProc;
    std::atomic<CHrdPlayer*> pPlayer;
    int blInUse;
};

/// Plays PCM of a KELMSOUNDINFO through WAVE_MAPPER from a ring of device buffers that a
/// data thread keeps full by asking the dispatcher (OnRequestData); in report mode a report
/// thread hands the buffer being heard to OnNoticeData in pieces, one per piece of play time.
///
/// Design notes:
/// (1) States: idle -> PlayRequest (device open and paused, start request) -> the data thread
///     fills the first buffers and starts the device -> playing (<-> paused) -> the end of the
///     data comes back from the device, or PlayStop -> stop processing (reset, unprepare,
///     close, the end notice) -> idle.
/// (2) Every buffer the device has played reaches OnRequestData once more, with what it
///     played: refilled while playing, or once in the stop processing; then the end notice
///     (null, null, null) comes exactly once per request that started.
/// (3) A piece is never reported once its buffer is being refilled: the data thread passes
///     the report lock before it refills, and the report thread reports under that lock only
///     while the buffer has not come back.
/// (4) The device callbacks only count and signal. At most five players play at once; each
///     takes one of five table entries (and their callbacks) under one process-wide lock,
///     keeps it until it is destroyed, and gives it back then.
/// (5) The buffers are one allocation per request, reused by the next request while big
///     enough; nothing is allocated while playing.
/// (6) The device hands buffers back in the order they were written, so the data thread
///     takes them in that order (not by ring position): a buffer that failed to queue leaves
///     no gap. The extra buffers are filled as soon as the device runs.
///
/// Threads: the control calls may come from any thread, but not from the dispatcher's
/// callbacks (the data thread runs them). The destructor stops the device without calling
/// the dispatcher.
class CHrdPlayer {
public:
    /// The dispatcher given here is not used: each PlayRequest names its own.
    CHrdPlayer(IHrdAudioDispatcher* dispatcher, int ignored);
    /// Stops playing (reset, unprepare, close), ends both threads, frees the buffers and gives
    /// the table entry back. Calls no dispatcher.
    virtual ~CHrdPlayer();
    CHrdPlayer(const CHrdPlayer&) = delete;
    CHrdPlayer& operator=(const CHrdPlayer&) = delete;

    /// Buffers queued at the device (at most 100) and extra buffers filled once playing
    /// (device + extra at most 100). Ignored while playing.
    void SetBufferSize(int deviceBuffers, int extraBuffers);
    /// Starts playing `format` (16- or 8-bit PCM; the block length is the size of every
    /// buffer) from `dispatcher`. 1 accepted; 0 refused: no free table entry, already
    /// playing, no dispatcher, an unusable format, the device failed to open or to pause, no
    /// memory (nothing is left open then). retryOpen: up to 10 attempts 500 ms apart, ended
    /// early by success or MMSYSERR_NODRIVER. highPriority: a hint for the data thread.
    int PlayRequest(const KELMSOUNDINFO* format, IHrdAudioDispatcher* dispatcher, int highPriority, int retryOpen);
    /// As PlayRequest without retries, in report mode: pieces of pieceBytes (whole frames;
    /// less than a frame reports nothing), one every pieceBytes / bytes per second s.
    int PlayRequestEx(const KELMSOUNDINFO* format, IHrdAudioDispatcher* dispatcher, int highPriority, ULONG pieceBytes);
    /// 0 when not playing or already paused, -1 when the device refuses, else 1; no report
    /// follows once it returned.
    int PlayPause();
    /// 0 when not playing, 1 when not paused, -1 when the device refuses, else 1 (reports
    /// resume with the buffer now playing).
    int PlayRestart();
    /// Asks the data thread to stop (once); returns 1 at once. The end notice follows.
    int PlayStop();
    /// 0 while playing, else sets the dispatcher and returns 1.
    int SetHPDiaptcher(IHrdAudioDispatcher* dispatcher);

    /// Buffers written to the device and not yet played.
    int GetBufferNumInDevice();
    int IsMidstPause();
    /// 1 while a start request waits for the data thread.
    int IsMidstInitialize();
    /// 1 while playing.
    int IsMidstPlay();
    /// Fades the next buffer in.
    void SetSmoother();
    /// Makes the next request allocate its buffers anew.
    void RequestFreeMemory();
    /// Frees the buffers when not playing.
    void ClearMemory();

    /// Starts the data and report threads once; false when they cannot be started.
    bool StartThread(int stackBytes);
    /// Ends both threads (3,000 ms each before a trace, then waited for) and frees the buffers.
    void StopThread();

    static MULTI_PLAY_HEADER m_multiPlayHeader[5];
    /// 1 while a player retries opening the device.
    static std::atomic<int> m_blTringOpenDevice;

private:
    struct PlayBuffer {
        WAVEHDR header{};
        ULONG dwValue = 0;
        bool bLast = false;  // the end-of-data silence
    };

    static void CALLBACK waveOutProc0(HWAVEOUT, UINT message, DWORD_PTR, DWORD_PTR, DWORD_PTR);
    static void CALLBACK waveOutProc1(HWAVEOUT, UINT message, DWORD_PTR, DWORD_PTR, DWORD_PTR);
    static void CALLBACK waveOutProc2(HWAVEOUT, UINT message, DWORD_PTR, DWORD_PTR, DWORD_PTR);
    static void CALLBACK waveOutProc3(HWAVEOUT, UINT message, DWORD_PTR, DWORD_PTR, DWORD_PTR);
    static void CALLBACK waveOutProc4(HWAVEOUT, UINT message, DWORD_PTR, DWORD_PTR, DWORD_PTR);
    static void OnDeviceCallback(int entry, UINT message);

    int Request(const KELMSOUNDINFO* format, IHrdAudioDispatcher* dispatcher, int highPriority, int retryOpen,
                ULONG pieceBytes);
    bool TakeTableEntry();
    MMRESULT OpenDevice(bool retry);
    bool AllocateBuffers();
    void FreeBuffers();
    /// Resets, unprepares and closes the device if it is open; calls no dispatcher.
    void CloseDevice();
    MMRESULT Evaluate(MMRESULT result, const char* call);

    static DWORD WINAPI DataThread(LPVOID self);
    void DataImplement();
    void StartPlaying();
    void RefillReturned();
    int RequestDataAndAdd(PlayBuffer& buffer);
    /// One block from the dispatcher into `buffer`, prepared and written: 1 when written, 0 at
    /// the end or on a failure that ends playing, kRefused when the device would not prepare it.
    int FillAndQueue(PlayBuffer& buffer, IHrdAudioDispatcher* dispatcher, ULONG playedLength);
    static constexpr int kRefused = -1;
    static constexpr int kMaxRefusedBlocks = 3;
    bool PlayStart();
    /// The stop from the data thread itself (end of the data, a failed write).
    void RequestStop();
    void WakeForStop();
    void StopProcessing();

    static DWORD WINAPI ReportThread(LPVOID self);
    void ReportImplement();
    void ReportBuffer(int index, uint32_t returnedAtStart);
    /// Waits until `dueUs` (moved on by any pause); false when the buffer came back or play ended.
    bool WaitForNextPiece(ULONGLONG& dueUs, uint32_t returnedAtStart);

    BYTE SilenceByte() const { return m_soundInfo.dwBytesPerSample == 1 ? 128 : 0; }

    int m_iEntry = 5;  // 5: no table entry yet
    std::atomic<IHrdAudioDispatcher*> m_pDispatcher{nullptr};
    KELMSOUNDINFO m_soundInfo{};
    WAVEFORMATEX m_wfx{};
    CRITICAL_SECTION m_deviceLock;  // the device handle against the control calls
    HWAVEOUT m_hWaveOut = nullptr;

    // Buffers (design note 5).
    std::unique_ptr<BYTE[]> m_heap;
    std::vector<PlayBuffer> m_buffers;
    size_t m_nHeapBuffers = 0;
    DWORD m_dwHeapBufferBytes = 0;
    std::unique_ptr<std::atomic<int>[]> m_writeOrder;  // buffer of each write, by write count modulo total
    int m_iDeviceBuffers = 6;
    int m_iExtraBuffers = 0;
    int m_iTotalBuffers = 6;
    DWORD m_dwEndFillBytes = 0;

    // Counters: buffers written, handed back by the device (the callback counts them) and
    // handled by the data thread (refilled, or the end of the data), in write order.
    std::atomic<uint32_t> m_nDeviceReturned{0};
    std::atomic<uint32_t> m_nWritten{0};
    uint32_t m_nHandled = 0;
    std::atomic<uint32_t> m_nPlayGeneration{0};

    // Flags.
    std::atomic<bool> m_bThreadStarted{false};
    std::atomic<bool> m_bStopThread{false};
    std::atomic<bool> m_bPlaying{false};
    std::atomic<bool> m_bStopRequest{true};
    std::atomic<bool> m_bStopped{true};
    std::atomic<bool> m_bResetting{false};
    std::atomic<bool> m_bPaused{false};
    bool m_bEndOfData = false;
    std::atomic<bool> m_bStartRequest{false};
    std::atomic<bool> m_bHighPriority{false};
    std::atomic<bool> m_bFadeIn{false};
    bool m_bFreeMemory = false;
    std::atomic<bool> m_bReportMode{false};
    ULONG m_dwPieceBytes = 0;
    ULONGLONG m_ullPieceMicros = 0;  // the play time of one piece

    kelm::platform::ScopedHandle<CloseHandle> m_hDataEvent, m_hReportEvent;
    kelm::platform::ScopedHandle<CloseHandle> m_hDataThread, m_hReportThread;
    CRITICAL_SECTION m_reportLock;  // a report against the end notice and a refill (note 3)
    std::atomic<int> m_iErrorCount{0};
    int m_iThreadStack = 128000;
};
