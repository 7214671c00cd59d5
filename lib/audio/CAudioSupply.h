// The playback source: play lists of file ranges, decoded and converted (width, channels,
// rate, filters, volume, speed, tone, fast play) into blocks a device asks for, with messages
// to a listener about what is heard.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "lib/audio/AudioStages.h"
#include "lib/audio/CFilterInterface.h"
#include "lib/audio/IAudioSupplyDispatcher.h"
#include "lib/audio/KelmSoundInfo.h"
#include "lib/audio/ListenerCalls.h"
#include "lib/audio/StageChain.h"
#include "lib/audio/WorkerThread.h"
#include "lib/book/CHrdList.h"
#include "lib/book/CHrdQueue.h"
#include "lib/book/CProtoElement.h"
#include "platform/WinSync.h"
#include "platform/WinTypes.h"

class CKelmAudioDecoder;
class AS_TARGETINFO;

/// Flags of AS_AUDIO_FILE_INFO::dwFlags.
inline constexpr DWORD AS_ADD_TAIL = 1;       // add at the tail
inline constexpr DWORD AS_ADD_HEAD = 2;       // add at the head
inline constexpr DWORD AS_STOP_CURRENT = 4;   // with AS_ADD_HEAD: stop the list's current entry, keep it
inline constexpr DWORD AS_CLEAR_LIST = 8;     // with AS_ADD_HEAD: stop it and empty the list first

/// The caller's request to play one range of one file; read at once by SetAudioFile, not kept.
struct AS_AUDIO_FILE_INFO {
    const char* pszPath;          // copied
    CKelmAudioDecoder* pDecoder;  // lent: alive while the entry is queued
    DWORD dwStart;                // start of the range in the file, ms
    DWORD dwOffset;               // where playing begins inside the range, ms (0: at the start)
    DWORD dwEnd;                  // end of the range, ms
    DWORD dwUserData;             // returned in every message about the entry
    DWORD dwFlags;                // AS_ADD_* and AS_STOP_CURRENT / AS_CLEAR_LIST
    LONG lList;                   // 0 the normal list, 1 the other list
    BYTE bSingle;                 // 1: never joined to the entries behind it
    short sSpeed;                 // speed step 0 ... 10 for this entry; -1: the list's
    short sTone;                  // tone level 0 ... 12 for this entry; -1: the list's
};

/// An entry of a play list, of the list of entries handed to the device and not yet heard,
/// and of the message list. Owns its path. The volume, speed and tone may be read by the
/// converting thread while another changes them, so they are atomic.
class CASPlayInfo : public CProtoElement {
public:
    CASPlayInfo() = default;
    /// Copies every field and the path; the copy is in no list.
    CASPlayInfo(const CASPlayInfo& other);
    CASPlayInfo& operator=(const CASPlayInfo& other);
    ~CASPlayInfo() override = default;

    /// Copies `path` into the owned buffer (grown to its length + 2 when too small; null
    /// frees it) and resets the entry: kind 1, list 0, offset 0, byte count 0, volume rate
    /// 1.0, speed 2, tone 6, flags 1, status 1, position 0, user data `userData`.
    void SetInfo(const char* path, DWORD userData);
    /// The path, or null.
    const char* GetPath() const { return m_pszPath.get(); }

    DWORD m_dwPathCapacity = 0;
    CKelmAudioDecoder* m_pDecoder = nullptr;   // lent
    std::atomic<float> m_fVolumeRate{1.0f};    // -1: the list's
    std::atomic<short> m_sSpeed{2};            // -1: the list's
    std::atomic<short> m_sTone{6};             // -1: the list's
    short m_sKind = AS_MSG_END;                // 1 entry, 2 start notice, 3 file change, -1 empty, -2 read error
    bool m_bSingle = false;
    DWORD m_dwStart = 0;
    DWORD m_dwEnd = 0;
    DWORD m_dwOffset = 0;
    DWORD m_dwSavedOffset = 0;
    LONG m_lByteCount = 0;  // source bytes of the range now playing
    LONG m_lList = 0;
    DWORD m_dwFlags = AS_ADD_TAIL;
    std::unique_ptr<char[]> m_pszPath;
    AS_AUDIOINFO m_info{AS_STATUS_STOPPED, 0, 0};
    AS_TARGETINFO* m_pTarget = nullptr;  // the list whose pool the entry goes back to
};

/// One play list: a queue of CASPlayInfo entries with its pool, and the list's settings.
/// The settings are read by the supply's threads while callers change them, so they are
/// atomic. The destructor deletes every queued and pooled entry: a record lent to a supply
/// (the other list) must outlive the supply's use of it, including messages in flight.
class AS_TARGETINFO : public CHrdQueue {
public:
    explicit AS_TARGETINFO(IAudioSupplyDispatcher* dispatcher = nullptr) : pDispatcher(dispatcher) {}
    ~AS_TARGETINFO() override { ClearQueue(1); }

    std::atomic<IAudioSupplyDispatcher*> pDispatcher;  // none: messages are dropped
    std::atomic<int> iSpeed{2};                         // speed step 0 ... 10, 2 normal
    std::atomic<int> iTone{6};                          // tone level 0 ... 12, 6 flat
    std::atomic<int> iBitRate{0};                       // of the file last started
    std::atomic<float> fVolumeRate{1.0f};
    std::atomic<int> iPause{0};
    std::atomic<int> iContinue{1};  // the decoder runs on from one entry into the next
};

/// The library's PCM source for playing. Holds the normal play list (and points to another
/// list the caller owns), decodes the entry at the head of the current list through the
/// entry's decoder, converts it and hands blocks of fixed duration to a device that a
/// subclass drives (OnPlayStart, OnPlayStop); the device calls RequestAudioProcess for every
/// block it wants. Messages about the entries go to each list's listener.
///
/// Design notes:
/// (1) States: idle -> an entry starts on the list thread (opened, converter set up, device
///     started) -> playing: the device asks, the data thread decodes and converts one block
///     per request -> the data ends or a stop is asked -> the device's last call (a null
///     buffer) ends the play (EndPlayProcess) -> idle, and the list thread starts the next
///     entry unless the play was stopped or the list is paused.
/// (2) The play lock guards the lists, the current list index and the start of an entry.
///     The data thread and the device's last call take it only while no stop is asked: a
///     caller stopping a play holds it and waits for the device's last call, which then does
///     its work for the caller without the lock.
/// (3) The stop wait is bounded (kStopWaitMs): a device that never makes its last call is
///     ended by the stopping caller as the last call would, traced; a late last call then
///     finds nothing playing and does nothing.
/// (4) An entry's offset is its position inside its range; it advances by the source bytes
///     the device reports as played, and never passes the range's end.
/// (5) Messages go out on the message thread, in order. Entries removed at offset 0 get
///     their AS_MSG_RELEASE on the removing thread after the play lock is released.
/// (6) Work buffers are sized at each entry start from the chunk, the rate ratio and the
///     speed's growth (the stage chain's bounds), never fixed.
///
/// Threads: the list operations may come from any thread, including a listener's message
/// call, but not from the device's RequestAudioProcess. The message, list and data threads
/// start at the first SetAudioFile, ClearAudio, SkipToNext, StartOtherPlayList or
/// StartNormalPlayList. A subclass whose device may still play calls EndSupply first thing
/// in its destructor, while its device still exists.
class CAudioSupply {
public:
    /// Defaults: normal list current with `dispatcher` as its listener, blocks of 100 ms,
    /// output at 44,100 Hz. threadStack is a hint for the three threads.
    CAudioSupply(IAudioSupplyDispatcher* dispatcher, int threadStack);
    CAudioSupply(const CAudioSupply&) = delete;
    CAudioSupply& operator=(const CAudioSupply&) = delete;

    /// Called on the list thread just before the device is started for a new entry.
    virtual void OnJustPlayStart(KELMSOUNDINFO* output, CASPlayInfo* entry);
    /// Starts the device in `output`'s format; 1 = started. The device then calls
    /// RequestAudioProcess from its own thread until it returns 0, then once with a null buffer.
    virtual int OnPlayStart(KELMSOUNDINFO* output) = 0;
    /// Stops the device, which then makes its last call (null buffer). Comes on the thread
    /// that stops, with the play lock held.
    virtual int OnPlayStop() = 0;
    /// 1: no volume, speed and tone steps (the speed converter is not prepared).
    virtual void SetSimpleMode(int on);
    virtual int IsRewind();
    virtual int IsForward();
    /// Switches rewind; refused (returns the old value) while forward is on or when unchanged.
    virtual int SetRewind(int on);
    /// Switches fast forward; refused (returns the old value) while rewind is on or unchanged.
    virtual int SetForward(int on);
    /// The list's pause field; 0 for an unknown list.
    virtual int IsPause(ULONG list);
    /// 1 when the list is current and playing, or has entries.
    virtual int IsMidstPlayAudio(ULONG list);
    /// 1 when the list is current and playing.
    virtual int IsMidstPlayAudioNow(ULONG list);
    /// The device's data request, on the device's thread. On entry *length and *sourceBytes
    /// are those of the block the buffer last played (0 for a new buffer); on return the new
    /// block's. prepared 1: the block comes from the data thread (waiting at most twice a
    /// block's duration, else an empty block); 0: it is made on this thread. silence 1: a
    /// block of silence. 1 while there is data; 0 at the end, after a stop or when not
    /// playing. A null buffer is the device's last call (0).
    virtual int RequestAudioProcess(UCHAR* buffer, ULONG* length, ULONG* sourceBytes, int prepared, int silence);
    /// The current list index: 0 normal, 1 other.
    virtual int GetCurTarget();
    /// Back to the normal list when the other list is empty; 1 = switched.
    virtual int StartNormalPlayList();
    /// Entries queued in the list; 0 for an unknown list.
    virtual int GetListSize(ULONG list);
    /// Switches to the other list with `target` as its record; 1.
    virtual int StartOtherPlayList(AS_TARGETINFO* target);
    /// Sets the list's volume rate (0 or more); returns it.
    virtual float SetVolumeRate(float rate, ULONG list);
    virtual float GetCurVolumeRate(ULONG list);
    /// Stops the list's current entry and removes it (status 1); plays on with the next or
    /// sends list empty. Returns the entries left.
    virtual int SkipToNext(ULONG list);
    /// Recorded only: the threads keep the priorities they started with.
    virtual void SetPlayThreadPriority(int priority);
    /// Pauses the list; if it is current, stops the device keeping the entry and its position.
    virtual int PlayPause(ULONG list);
    /// Clears the pause; if the list is current, plays on where it stopped.
    virtual int PlayRestart(ULONG list);
    /// Replaces the other list's record pointer (lent).
    virtual void SetOtherTarget(AS_TARGETINFO* target);
    /// list 2: clears list 0, then list 1. Else: pause 1 pauses the list; its current entry is
    /// stopped and removed, every entry removed (AS_MSG_RELEASE at once for those at offset
    /// 0, AS_MSG_END then AS_MSG_RELEASE through the message thread for the others) and list
    /// empty is sent. 1, or 0 for an unknown list.
    virtual int ClearAudio(ULONG list, int pause);
    /// The normal list's listener. Returns once no other thread still calls a listener it
    /// began to call before (ListenerCalls), so the one replaced may be freed then; on a
    /// thread inside a listener's call it returns at once.
    virtual void SetASDispatcher(IAudioSupplyDispatcher* dispatcher);
    /// Output rate for entries started later; 0 keeps the source's rate.
    virtual void SetOutputFrequency(int hz);
    /// Copies the output and source formats of the entry last started (either may be null).
    virtual void GetSoundDetail(KELMSOUNDINFO* output, KELMSOUNDINFO* source);
    /// The AS_AUDIOINFO of the list's first entry (position: its offset), copied into a
    /// member; null when the list is empty.
    virtual AS_AUDIOINFO* GetCurAudioInfo(ULONG list);
    /// Queues a range: AS_ADD_TAIL at the tail, else AS_ADD_HEAD at the head (with
    /// AS_STOP_CURRENT or AS_CLEAR_LIST). The list's entry count, or 0 when nothing was
    /// queued (no record, neither flag, no list).
    virtual int SetAudioFile(AS_AUDIO_FILE_INFO* info);
    /// Accepted for 0 ... 12, else ignored; returns the list's level.
    virtual int SetToneLevel(int level, ULONG list);
    virtual int GetToneLevel(ULONG list);
    /// Accepted for 0 ... 10, else ignored; returns the list's step.
    virtual int SetPlaySpeed(int step, ULONG list);
    virtual int GetPlaySpeed(ULONG list);
    /// The list's record; null for an unknown list or an other list not set.
    virtual AS_TARGETINFO* GetTargetInfo(ULONG list);
    /// Switches the high-pass filter (Butterworth of `order`, cut-off held inside the output
    /// rate's usable band); applied from the next chunk. 1, or 0 when the design is refused.
    virtual int SetHighPassFilter(int on, int cutoffHz, int order);
    /// The same for the low-pass filter.
    virtual int SetLowPassFilter(int on, int cutoffHz, int order);
    /// Block duration for entries started later (0 counts as 1).
    virtual void SetPCMBlockSizeMills(ULONG ms);
    /// Removes every entry of the normal list (with messages) and stops the threads.
    virtual ~CAudioSupply();

    /// Sets the list's continue field; returns it.
    int SetPlayContinue(int on, ULONG list);
    void SetConvertVolume(int on) { m_bConvertVolume = on != 0; }
    int GetConvertVolumeSet() const { return m_bConvertVolume ? 1 : 0; }
    void SetSeamLessPlay(int on) { m_bSeamless = on != 0; }
    /// Accelerated fast play: the factor (at least 1) doubles at most maxDoublings times, once
    /// per stepMs of output.
    void SetFastPlayParam(int accelerate, int factor, int maxDoublings, int stepMs);

    /// How long a stop waits for the device's last call.
    static constexpr DWORD kStopWaitMs = 5000;

protected:
    /// Every call to a listener goes through these, the subclass's too.
    kelm::audio::ListenerCalls& ListenerCallsInFlight() { return m_listenerCalls; }
    /// Stops what is playing, removes the normal list's entries (with messages) and ends the
    /// threads. For a subclass's destructor, while its device still exists; then again
    /// harmless.
    void EndSupply();

private:
    class ReleaseBatch;
    enum class StartResult { Started, Idle, PlayedOut, Failed, DeviceFailed };

    AS_TARGETINFO* TargetFor(ULONG list) const;  // under the play lock
    bool StartThread();
    void StopThread();
    static DWORD WINAPI SendCallBackThread(LPVOID self);
    static DWORD WINAPI PlayListThread(LPVOID self);
    static DWORD WINAPI DataPrepareThread(LPVOID self);
    void SendCallBackImplement();
    void PlayListImplement();
    void DataPrepareImplement();
    /// Takes the play lock unless a stop is asked meanwhile (design note 2); true when taken.
    bool LockPlayUnlessStopping();

    // Lists (under the play lock).
    int Add2Tail(CASPlayInfo* entry);
    int Add2Head(CASPlayInfo* entry, DWORD flags, ReleaseBatch& batch);
    void ResumePlayListThread(int list);
    StartResult PlayFromQueue();
    void WaitForStopPlay(bool remove, int list);
    void RemoveAllEx(AS_TARGETINFO* target, ReleaseBatch& batch);
    static void UnlinkEntry(AS_TARGETINFO* target, CASPlayInfo* entry);
    /// Takes the entry out of its list: with a batch and offset 0 only AS_MSG_RELEASE (sent by
    /// the batch); else AS_MSG_END with `status`, then AS_MSG_RELEASE, through the message
    /// thread. List empty follows when announceEmpty and the list emptied.
    void ReleaseEntry(AS_TARGETINFO* target, CASPlayInfo* entry, LONG status, ReleaseBatch* batch, bool announceEmpty);
    CASPlayInfo* NewElement(AS_TARGETINFO* target);

    // Messages.
    void AddToCBList(CASPlayInfo* element);
    void SendPlayMessage(CASPlayInfo* entry, short kind);
    void SendEmptyCallback(AS_TARGETINFO* target, int list);

    // Decoding and converting.
    DWORD Seek2StartPos(CASPlayInfo* entry, bool reopen);
    void ConvertSetting();
    /// Designs both filters from their settings for the output rate; false when one refused.
    bool ApplyFilterDesigns();
    /// Reads the next chunk of the current range into the chunk planes; false at its end.
    bool PrepareAudioData(size_t& frames);
    /// Converts `frames` frames of the chunk planes; at the end of the stream (no range runs
    /// on in it) the chain then gives out what its stages hold back.
    void ConvertSound(size_t frames, uint64_t sourceBytes, bool streamEnd);
    ULONG RequestAudioData(BYTE* buffer, ULONG* sourceBytes);
    /// How the decoding went on into the next entry: not at all, in the same stream (the
    /// chunk's surplus is the next entry's), or from a range opened anew (the rest of the
    /// chunk is dropped).
    enum class Continuation { None, SameStream, Reopened };
    /// At the end of the current range (afterEnd: the file ended before it), joins the next
    /// usable entry of the list under the continuation rules.
    Continuation Continue2Next(bool afterEnd);

    // The device side.
    void ManagePlayedData(ULONG sourceBytes, ULONG outputBytes);
    void WaitForDataIdle();
    void EndPlayProcess();
    void ManageCallBackInfo(bool stopped);
    int SilenceRequest(UCHAR* buffer, ULONG* length, ULONG* sourceBytes);

    struct FilterSetting {
        bool bOn = false;
        int iCutoffHz = 0;
        int iOrder = 2;
    };
    int SetFilterSetting(FilterSetting& setting, bool highPass, int on, int cutoffHz, int order);
    int SwitchFastPlay(std::atomic<int>& mode, const std::atomic<int>& other, int on);

    // Settings.
    int m_iThreadStack;
    int m_iThreadPriority = 0;
    std::atomic<ULONG> m_dwBlockMs{100};
    std::atomic<int> m_iOutputFrequency{44100};
    std::atomic<bool> m_bSimpleMode{false};
    std::atomic<bool> m_bConvertVolume{true};
    std::atomic<bool> m_bSeamless{false};
    std::atomic<int> m_iRewind{0};
    std::atomic<int> m_iForward{0};
    std::atomic<int> m_iAccelerate{0};
    std::atomic<int> m_iInitialFactor{2};
    std::atomic<int> m_iMaxDoublings{2};
    std::atomic<int> m_iFastStepMs{3000};

    kelm::audio::ListenerCalls m_listenerCalls;

    // Filter settings, taken over by the data thread at its next chunk.
    CRITICAL_SECTION m_csFilter;
    FilterSetting m_highPassSetting, m_lowPassSetting;
    std::atomic<unsigned> m_nFilterGeneration{0};
    unsigned m_nFilterApplied = 0;  // data thread

    // Lists (under the play lock).
    AS_TARGETINFO m_normalTarget;
    AS_TARGETINFO* m_pTargets[2] = {&m_normalTarget, nullptr};
    int m_iCurTarget = 0;
    AS_AUDIOINFO m_curAudioInfo{};
    CHrdList m_inFlight;  // handed to the device, not yet heard
    CHrdList m_messages;  // pending messages

    // The entry now played: set by the list thread before the device starts, then the
    // data thread's (continuation) and the device's last call's.
    CASPlayInfo* m_pCurPlay = nullptr;
    AS_TARGETINFO* m_pPlayTarget = nullptr;
    int m_iPlayList = 0;
    KELMSOUNDINFO m_srcInfo{};
    KELMSOUNDINFO m_outInfo{};
    DWORD m_dwSrcBlockLength = 0;
    DWORD m_dwChunkBytes = 0;
    DWORD m_dwHandoffWaitMs = 200;
    DWORD m_dwFastStepBytes = 0;
    LONG m_lCurByteCount = 0;      // source bytes of the current range
    uint64_t m_ullBytesRead = 0;   // source bytes read of it
    std::atomic<bool> m_bRangeEnd{false};  // its last chunk was read
    std::atomic<uint64_t> m_ullSourceTotal{0};   // source bytes decoded in this play
    std::atomic<uint64_t> m_ullPlayedSource{0};  // source bytes heard of the current entry
    std::atomic<uint64_t> m_ullPlayedOutput{0};  // output bytes heard towards the next doubling
    std::atomic<int> m_iDoublings{0};
    std::atomic<int> m_iThinFactor{2};
    int m_iSilenceCalls = 0;  // device thread

    // Conversion (data thread).
    kelm::audio::DecoderFrameSource m_source;
    kelm::audio::ResampleStage m_resample;
    kelm::audio::FilterStage m_highPass;
    kelm::audio::FilterStage m_lowPass;
    kelm::audio::VolumeStage m_volume;
    kelm::audio::SpeedStage m_speed;
    kelm::audio::ToneStage m_tone;
    kelm::audio::ThinStage m_thin;
    kelm::audio::StageChain m_chain;
    size_t m_nChunkFrames = 0;
    size_t m_nConvertedFrames = 0;     // room of each converted plane
    std::vector<short> m_chunkPlanes;  // two planes of m_nChunkFrames
    std::vector<short> m_convertedPlanes;
    std::vector<BYTE> m_converted;     // interleaved output not yet handed out
    size_t m_nConvertedPos = 0;
    size_t m_nConvertedLen = 0;
    uint64_t m_ullConvertedSource = 0;  // source bytes behind the converted data left

    // The block hand-off (under m_csHandoff).
    CRITICAL_SECTION m_csHandoff;
    bool m_bPending = false;
    bool m_bReady = false;
    std::vector<BYTE> m_prepared;
    ULONG m_dwPreparedLength = 0;
    ULONG m_dwPreparedSource = 0;

    // Play state.
    CRITICAL_SECTION m_csPlay;
    std::atomic<bool> m_bPlaying{false};
    std::atomic<bool> m_bStopRequest{false};
    std::atomic<bool> m_bRemoveRequest{false};
    std::atomic<bool> m_bEnded{false};
    std::atomic<bool> m_bEnding{false};
    std::atomic<bool> m_bQuit{false};
    bool m_bThreadsStarted = false;  // under the play lock
    bool m_bSupplyEnded = false;

    // Events (manual reset) and threads, last: the threads work on everything above.
    kelm::audio::ThreadHandle m_hStopEvent, m_hPlayListEvent, m_hMessageEvent, m_hPrepareEvent, m_hReadyEvent;
    kelm::audio::ThreadHandle m_hSendThread, m_hListThread, m_hPrepareThread;
};
