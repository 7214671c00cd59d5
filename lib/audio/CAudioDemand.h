// The recording consumer: turns a stream of PCM blocks into phrases (cut at pauses) and one
// audio file, written by an encoder on a save thread of its own.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "lib/audio/CDigitalFilter.h"
#include "lib/audio/CKelmAudioEncoder.h"
#include "lib/audio/CVoiceDetect.h"
#include "lib/audio/IAudioDemandDispatcher.h"
#include "lib/audio/KelmSoundInfo.h"
#include "lib/book/CHrdList.h"
#include "lib/book/CKelmQwords.h"
#include "lib/book/CProtoElement.h"
#include "platform/WinFile.h"
#include "platform/WinSync.h"
#include "platform/WinTypes.h"

/// One queued phrase message.
class CPhrDetectEle : public CProtoElement {
public:
    CPhrDetectEle(ULONG startMs, ULONG endMs, int kind) noexcept : m_dwStart(startMs), m_dwEnd(endMs), m_iKind(kind) {}

    ULONG m_dwStart;
    ULONG m_dwEnd;
    int m_iKind;
};

/// One unit of work for the save thread: open a file, write a block, close the file, or
/// delete it. Each file operation names its own file, so a shift to a new file on the
/// feeding thread never redirects work still queued for the old one.
class CSaveDataElement : public CProtoElement {
public:
    /// capacityBytes: the block size; the buffer grows only for a larger block.
    explicit CSaveDataElement(DWORD capacityBytes);

    /// Clears both flags, the length and the path; keeps the buffer.
    void Reset() noexcept;
    /// Copies a block in as the data to write.
    void SetData(const BYTE* data, DWORD bytes);

    int m_blOpen = 0;                  ///< open m_strPath for writing
    int m_blDelete = 0;                ///< delete m_strPath (closed just before)
    std::vector<BYTE> m_data;          ///< capacity: one block
    DWORD m_dwDataLength = 0;          ///< 0 with neither flag: close m_strPath
    std::string m_strPath;             ///< the file of an open, close or delete
};

/// Consumes 16-bit (or 8-bit) PCM blocks: filters them, cuts them into phrases at pauses with
/// a CVoiceDetect, hands what lies inside the recording to an encoder on its save thread and
/// reports each phrase event through an IAudioDemandDispatcher. Phrase times are positions
/// in the written file.
///
/// Design notes:
/// (1) States: idle -> InitFeedData -> processing (the first voice block sends START and
///     recording begins) -> a null feed, an end reason or a shift -> EndProcess -> idle, or
///     processing again with a new file for a shift. Leading silence is never written.
/// (2) Every ending sends exactly one message of an ending kind, after the save thread has
///     finished every block and closed the file, so a failed write or close shows as
///     PHRASE_STATE_WERR, never as a silent truncation.
/// (3) Phrase times never go backwards: each start is at or after the end of the phrase
///     before it, each end at or after its start, and no time is below 0.
/// (4) A feed is processed in pieces of at most the maxFeedBytes given to InitFeedData, the
///     size the filter buffers are made for, whatever length the caller hands over.
/// (5) The save queue holds at most the record stock of audio (SetRecStockMills); past it
///     the feeding thread waits until the save thread has written a block. The save thread
///     writes in batches of a quarter of that stock, and everything before an ending.
///
/// Threads: one thread feeds (FeedRecordData, InitFeedData, the setters before a run); the
/// control calls that a running recording expects from elsewhere (SetEndReason,
/// DetectPhraseCompulsory, RequestShiftFile, the Get and Is calls, AddMediaTimeSec,
/// SetMaxFileSize, SetADDispatcher) may come from any thread. The encoder and the
/// dispatcher are lent and must outlive the object. The save thread and the phrase
/// call-back thread start with the first InitFeedData and end with the object.
class CAudioDemand {
public:
    /// threadStack is a hint for both threads; the second argument is not used.
    CAudioDemand(IAudioDemandDispatcher* dispatcher, int ignored, int threadStack);
    /// Stops both threads (waiting for the block being written) and frees every queued item.
    /// A file still open is left unfinished.
    virtual ~CAudioDemand();
    CAudioDemand(const CAudioDemand&) = delete;
    CAudioDemand& operator=(const CAudioDemand&) = delete;

    /// Capacity of the save queue as audio time, used by the next InitFeedData; returns 1.
    virtual int SetRecStockMills(int ms);
    /// Sets the end reason; any value other than -1 refuses the next feed, and the null feed
    /// that follows sends the ending message with this kind.
    virtual void SetEndReason(int reason);
    /// 64-bit maximum file size, low word first; recomputes the time limit from the format
    /// (see SetMediaSecTime) and restarts its count.
    virtual void SetMaxFileSize(ULONG low, ULONG high);
    /// The time limit in seconds of recording.
    virtual void SetMediaSecTime(ULONG seconds);
    /// Interval of PHRASE_STATE_NOVOC_MID in ms.
    virtual void SetNonVoiceNoticeMills(ULONG ms);
    /// 1: messages are delivered on the feeding thread during the feed call; 0: on the
    /// phrase call-back thread.
    virtual void SetSynchronizeMode(int on);
    /// 1: the recording starts with the first block, voice or not.
    virtual void SetStartRecImmediate(int on);
    /// 1 between InitFeedData and the end of the stream.
    virtual int IsMidstProcess();
    /// 1 while a recording is under way (START has been sent).
    virtual int IsMidstRecord();
    /// Adds to the time limit; a negative delta larger than it gives 0. Returns 1.
    virtual int AddMediaTimeSec(int deltaSeconds);
    /// Feeds `*length` bytes; null data ends the stream (waits until the file is finished,
    /// then sends the ending message). `*length` comes back as the bytes handed to the
    /// encoder. Returns 1 to go on, 0 to stop: not processing, an end reason set (an
    /// encoder failure, the time limit, SetEndReason) or a failed shift.
    virtual int FeedRecordData(UCHAR* data, ULONG* length);
    /// The loudest peak since the last query and the threshold, in whole dB; returns 1.
    virtual int GetLastMaxPhrasedB(int* peakdB, int* thresholddB);
    /// Seconds recorded towards the time limit (0 when not processing) and the limit.
    virtual int GetCurRecSecond(ULONG* current, ULONG* limit);
    /// Low word first; either pointer may be null.
    virtual void GetMaxFileSize(ULONG* low, ULONG* high);
    /// Sum of the sizes of the audio files finished since InitFeedData (a file deleted for
    /// holding no voice does not count), low word first.
    virtual void GetLastRecFileSize(ULONG* low, ULONG* high);
    /// While recording, cuts a phrase at the next block; returns 1.
    virtual int DetectPhraseCompulsory();
    /// Waits until processing has ended, its ending message has been delivered and both
    /// queues are empty: 1, or -1 after ms (INFINITE waits for ever). Must not be called
    /// from the dispatcher.
    virtual int WaitForProcessFinish(ULONG ms);
    /// The same for the message queue alone (every queued message delivered).
    virtual int WaitForSendCallBack(ULONG ms);
    /// Starts processing into `file` (null or "": no file, coding kind 8) written by the
    /// lent `encoder`. 1 started; -3 already processing; -7 no format, a rate of 0, no
    /// channels or samples other than 1 or 2 bytes; -1 the threads or the opening element
    /// could not be made.
    virtual int InitFeedData(const char* file, const KELMSOUNDINFO* format, CKelmAudioEncoder* encoder,
                             ULONG maxFeedBytes, int poolGrowth);
    /// Ends the current file at the next feed and goes on in `nextFile`: -1 when not
    /// processing or nothing has been fed since the file began, else 1. With an encoder a
    /// null or empty name fails at the shift (PHRASE_STATE_FILEERR after the old file's END).
    virtual int RequestShiftFile(const char* nextFile);
    /// 1: an ending with nothing fed sends no message (the setting then clears itself).
    virtual void SetNoNoticeIfEmptyData(int on);
    /// Handed to the encoder's SetQuality when a file is opened.
    virtual void SetEncodeQuality(int quality);
    /// The detector's parameters.
    virtual void GetDetectParam(VOICELESSINFO* params);
    /// A copy of the stream's format (block align and bytes per second as InitFeedData set).
    virtual void GetSoundInfo(KELMSOUNDINFO* format);
    /// Keeps the pause length and passes the record to the detector; returns its result.
    virtual int SetDetectParam(VOICELESSINFO* params);
    virtual void SetPhraseTailMargin(int ms);
    /// Phrase cutting on or off; InitFeedData sets it (on for 16-bit samples), so call it after.
    virtual void SetPhraseDetect(int on);
    virtual int GetPhraseTailMargin();
    virtual void SetMaxPhraseMills(ULONG ms);
    virtual void SetADDispatcher(IAudioDemandDispatcher* dispatcher);

    /// Filter stages for the next InitFeedData (designed for the stream's rate, one per
    /// channel; 16-bit mono or stereo only). The high- and low-pass are Butterworth IIRs of
    /// `order`; the band is an FIR band-stop (stop != 0) or band-pass between its edges with
    /// `attenuationdB` of stop-band attenuation. A design the filter refuses leaves the stage off.
    void SetHiPassFilter(int on, int cutoffHz, int order);
    void SetLoPassFilter(int on, int cutoffHz, int order);
    void SetBandFilter(int on, int stop, int lowHz, int highHz, int order, int attenuationdB);

protected:
    /// Starts a file with fresh phrase state: -3 processing, -1 an encoder without a file
    /// name or no element for the opening; 1.
    int InitFeedDataCore();
    /// Ends the current file: the partial block, the close, the last DETECT (or the delete
    /// of a file without voice), the wait for the save thread, the ending message. final:
    /// also frees the stream buffers.
    void EndProcess(int final);
    /// Counts bytes towards the time limit; 0 when a file is written and the limit is passed.
    int CanRecordMore(ULONG bytes);
    /// The phrase decision for one block (block size bytes); returns the recording flag after it.
    int PhraseManagement(const BYTE* block);
    /// Delivers or queues a message: 1, or -1 when no dispatcher is set (the message is dropped).
    int SendPhraseMessage(ULONG startMs, ULONG endMs, int kind);
    /// Queues data for the encoder (null: the close); 1, or -1 with the end reason
    /// PHRASE_STATE_WERR when no element can be had.
    int EncodeManagement(const BYTE* data, ULONG bytes);
    /// Milliseconds of `bytes` of the stream, truncated; saturates at 0xFFFFFFFF.
    ULONG GetMillsFromQBytes(const CKelmQwords& bytes) const;
    /// Designs the stages that are on for the stream's rate.
    void InitFilter();
    /// Filters `count` interleaved samples in place (aligned 16-bit samples).
    void Filter(short* samples, int count);
    /// Runs the stage chain of one channel in place on a plane of `count` samples.
    void FilterChannel(int channel, short* plane, int count);
    /// Starts the save and call-back threads once; false when a thread cannot be made.
    bool StartThread(int stackBytes);
    /// Ends both threads; each gets 3,000 ms before it is traced, then is waited for.
    void StopThread();
    static DWORD WINAPI PhraseCallBackThread(LPVOID self);
    void PhraseCallBackImplement();
    static DWORD WINAPI SaveThread(LPVOID self);
    void SaveImplement();
    /// A reset element from the free pool, a new one while the save queue is under the
    /// record stock (with pool growth), else waits for the save thread; null only when no
    /// memory can be had.
    CSaveDataElement* GetFreeDataElement();
    /// Appends to the save queue and wakes the save thread.
    void ReaquestSaveData(CSaveDataElement* element);

private:
    struct FilterStage {
        bool bOn = false;         // asked for
        bool bDesigned = false;   // designed for the current stream
        FilterCoefficient coefficient;
        CDigitalFilter filters[2] = {CDigitalFilter(FILTER_TYPE_IIR), CDigitalFilter(FILTER_TYPE_IIR)};
    };

    bool FeedPiece(const BYTE* data, ULONG bytes, ULONG& encodedBytes);
    bool QueueFileOperation(bool open, bool remove, const std::string& path);
    void SaveElement(CSaveDataElement& element);
    /// A thread's wait for its queue to receive an item (or for the threads to stop).
    void WaitForWork(CHrdList& queue, HANDLE event);
    /// Waits until the save thread has taken and finished every queued element.
    void WaitForSaveQueue();
    /// Wakes the save thread, then waits (on the free event) until done() holds.
    template <class Done>
    void WaitForSaveThread(Done done);
    /// Sets the save event when anything is queued (batchOnly: a batch of blocks).
    void WakeSaveThread(bool batchOnly);
    bool AnyFilterOn() const;
    void FreeStreamBuffers();
    void DesignStage(FilterStage& stage, const char* name);

    // The lent objects.
    std::atomic<IAudioDemandDispatcher*> m_pDispatcher;
    CKelmAudioEncoder* m_pEncoder = nullptr;
    int m_iThreadStack;

    // The stream (feeding thread).
    std::string m_strCurrentFile;
    KELMSOUNDINFO m_soundInfo;
    DWORD m_dwBlockBytes = 0;
    DWORD m_dwPieceBytes = 0;              // at most maxFeedBytes, whole sample frames
    std::vector<short> m_walk;             // the partial block, then the piece being cut
    DWORD m_dwPartialBytes = 0;
    std::vector<short> m_filterBuffer;     // one piece
    std::vector<short> m_leftPlane, m_rightPlane;

    CRITICAL_SECTION m_detectLock;         // the detector: feeding thread against queries
    CVoiceDetect m_voiceDetect;
    std::atomic<ULONG> m_dwNonVoiceMills{400};

    CHrdList m_messageQueue;               // CPhrDetectEle
    CHrdList m_saveQueue;                  // CSaveDataElement, oldest first
    CHrdList m_freePool;                   // CSaveDataElement
    std::atomic<int> m_nPendingSaves{0};   // queued and not yet finished by the save thread
    std::atomic<bool> m_bFeederWaiting{false};  // the feeding thread waits on the free event
    kelm::platform::ScopedHandle<CloseHandle> m_hMessageEvent, m_hSaveEvent, m_hFreeEvent;
    kelm::platform::ScopedHandle<CloseHandle> m_hCallBackThread, m_hSaveThread;
    std::atomic<bool> m_bRunning{false};

    FilterStage m_hiPass, m_loPass, m_band;

    // Settings.
    std::atomic<ULONG> m_dwMaxPhraseMills{4800000};
    std::atomic<int> m_iRecStockMills{3000};
    std::atomic<int> m_iTailMargin{100};
    std::atomic<ULONG> m_dwNonVoiceNotice{1000};
    std::atomic<int> m_iEncodeQuality{0};
    std::atomic<bool> m_bSyncMode{false};
    std::atomic<bool> m_bStartImmediate{false};
    std::atomic<bool> m_bNoNoticeIfEmpty{false};
    std::atomic<bool> m_bPhraseDetect{false};
    bool m_bPoolGrowth = true;

    // Shared with the control calls and the save thread, under m_stateLock.
    CRITICAL_SECTION m_stateLock;
    CKelmQwords m_qwMaxFileSize;
    CKelmQwords m_qwLimitSamples;
    CKelmQwords m_qwLastFileSize;
    std::string m_strNextFile;
    std::atomic<ULONG> m_dwMediaSeconds{0};
    std::atomic<ULONG> m_dwCurrentSecond{0};

    // Counters of the feeding thread.
    CKelmQwords m_qwFedSamples;
    std::atomic<bool> m_bDataFed{false};   // since the current file began (RequestShiftFile)
    CKelmQwords m_qwPhraseStart;           // bytes
    CKelmQwords m_qwPosition;              // bytes written into the current file
    DWORD m_dwMaxPhraseBytes = 0;
    DWORD m_dwStockBlocks = 0;
    DWORD m_dwPhraseBytes = 0;

    // Phrase state.
    std::atomic<bool> m_bProcessing{false};
    std::atomic<bool> m_bFinishing{false};  // from the end of processing to its ending message
    std::atomic<bool> m_bRecording{false};
    bool m_bInPause = false;
    bool m_bVoiceSeen = false;
    std::atomic<bool> m_bCutRequested{false};
    std::atomic<bool> m_bShiftRequested{false};
    std::atomic<int> m_iEndReason{PHRASE_STATE_END};
    ULONG m_dwLastPhraseStart = 0;
    ULONG m_dwLastPhraseEnd = 0;
    ULONG m_dwLastNotice = 0;

    // The save thread's own: whether the file it opened last really opened, and the size
    // counted at its close (taken back when the file is deleted).
    bool m_bSaveFileOpened = false;
    std::string m_strSaveFileOpened;
    CKelmQwords m_qwSaveClosedSize;
};
