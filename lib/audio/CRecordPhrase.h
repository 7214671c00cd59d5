// The microphone recorder of the main program: the wave recorder's buffers, with gain and
// rate conversion, fed to the recording consumer that cuts phrases and writes the book's
// audio file.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/audio/AudioStages.h"
#include "lib/audio/CAudioDemand.h"
#include "lib/audio/CHrdRecorder.h"
#include "lib/audio/CKelmMp3UchEnc.h"
#include "lib/audio/CKelmWavEncoder.h"
#include "lib/audio/CVoiceDetect.h"
#include "lib/audio/IAudioDemandDispatcher.h"
#include "lib/audio/IHrdAudioDispatcher.h"
#include "lib/audio/KelmSoundInfo.h"
#include "lib/audio/StageChain.h"
#include "platform/WinTypes.h"

/// The owner of a phrase recorder (the main program's view): the phrase messages of
/// IAudioDemandDispatcher, and every block as recorded, for the level meter.
///
/// Threads: OnRecordData always comes on the wave recorder's dispatch thread;
/// OnPhraseMessage on the consumer's call-back thread, or in synchronous mode on the
/// dispatch thread. Neither may block for long: the recorder ends the recording with
/// PHRASE_STATE_MEMERR when a whole ring of buffers waits.
class IRecordPhraseDispatcher : public IAudioDemandDispatcher {
public:
    /// A block after gain and rate conversion, `length` bytes of the book's format (lent
    /// for the call); (null, 0) once when the stream has ended. The result is not used.
    virtual int OnRecordData(UCHAR* data, ULONG length) = 0;
    virtual ~IRecordPhraseDispatcher() = default;
};

/// Records from the wave-input device at 44,100 Hz whatever the book's rate, applies the
/// gain, converts to the book's rate (times the speed, for recording from a source played
/// faster: the file keeps the book's rate and plays the input slower), shows each block to
/// the owner and feeds the consumer, which cuts phrases and writes the file with the WAV
/// (coding kind 0) or MP3 (kind 2) encoder; other kinds write no file but still report
/// phrases. While paused the device keeps running: blocks are shown and only voice (0, 0, 1)
/// and silence (0, 0, 2) are reported, nothing is fed.
///
/// Design notes:
/// (1) Every stream that RecordPhraseInit, RequestInitFeed or StartRecordPhraseEx started
///     (result 1) ends with exactly one ending message, also when RecordPhraseStop comes
///     before RecordPhraseStart or the deferred start fails (PHRASE_STATE_FILEERR); a start
///     that fails reports only its result.
/// (2) The end of a stream (the recorder's null block, or a stop that undid a preparation)
///     runs once: it frees the conversion buffers and the resampler and ends the consumer,
///     which waits for the file before it sends the ending message.
/// (3) A block to convert is split into channel planes as it is read, the gain applied on
///     the way (no copy of its own), run through the stage chain (the resampler) and joined
///     into the conversion buffer. The chain's output planes and that buffer are sized from
///     the chain's bound for a whole device block and for its flush, so a fractional ratio
///     that gives a frame more on some blocks never writes past them. A block that passes
///     unconverted keeps its bytes: the gain, if on, writes it once into the gain buffer.
/// (4) A device block longer than the one the device was opened with is cut to it (traced):
///     the buffers are sized for that block.
///
/// Threads: the control calls come from the owner's thread (not from its callbacks); the
/// gain members and the pause flag may be set while recording. One recorder per process:
/// a second phrase recorder cannot initialise the device while another records.
class CRecordPhrase : public CAudioDemand, public IHrdAudioDispatcher {
public:
    /// codingKind goes into the default requested format (22,050 Hz mono 16-bit, 64 kbit/s).
    CRecordPhrase(IRecordPhraseDispatcher* dispatcher, int codingKind, int threadStack);
    /// Stops a recording still running (its messages go to nobody), then frees everything.
    ~CRecordPhrase() override;

    /// Gain in the recorded blocks: on when the switch is 1, by the factor (10^(dB / 20)).
    std::atomic<int> m_iGainSwitch{0};
    std::atomic<float> m_fGainFactor{1.0f};

    int GetLastMaxPhrasedB(int* peakdB, int* thresholddB) override;

    /// Prepares a recording into `file` (null: none) in `format` at `speed` (1 or more) and
    /// opens the device: 1; -2 when the feed could not start (already recording, a bad
    /// format) or the device could not be initialised (then nothing is left: no file, no
    /// message).
    virtual int RecordPhraseInit(const char* file, KELMSOUNDINFO* format, int speed);
    /// Starts the device: 1, else 0.
    virtual int RecordPhraseStart();
    /// 1: blocks are no longer fed (see the class comment).
    virtual int RecordPhrasePause();
    /// Feeding again; returns 0.
    virtual int RecordPhraseRestart();
    /// Ends the recording: the device hands back what it holds, then the stream ends. Before
    /// RecordPhraseStart it undoes the preparation and ends the stream at once. The
    /// recorder's result (1 when a running recording was stopped).
    virtual int RecordPhraseStop();
    virtual int IsMidstPause();
    /// As the consumer's wait, and also until the end of the stream has run (design note 2):
    /// when it returns 1 the owner has had the ending message and a new stream can be
    /// prepared at once.
    int WaitForProcessFinish(ULONG ms) override;
    /// The owner for both the phrase messages and the blocks.
    virtual void SetRPDispatcher(IRecordPhraseDispatcher* dispatcher);
    /// As RecordPhraseInit with the encoder given (null: no file).
    virtual int RequestInitFeed(const char* file, KELMSOUNDINFO* format, CKelmAudioEncoder* encoder, int speed);
    /// Opens the device and starts it at once; the file starts with the first block (its
    /// failure ends the stream with PHRASE_STATE_FILEERR). 1 started; 0 the feed could not
    /// be prepared; -2 the device could not be initialised or started.
    virtual int StartRecordPhraseEx(const char* file, KELMSOUNDINFO* format, int speed);

    int OnRequestData(UCHAR* buffer, ULONG* length, ULONG* value) override;
    /// One buffer of the device (dispatch thread): 1 to go on, 0 to stop; (null, 0) ends
    /// the stream.
    int OnRecordedData(UCHAR* data, ULONG length) override;
    /// Device errors end the recording: -5 with PHRASE_STATE_MEMERR, -3 and -4 with
    /// PHRASE_STATE_DEVERR.
    void OnAudioError(int code) override;

protected:
    /// Takes the format, derives the device format and the feed, starts the consumer, sizes
    /// the conversion buffers and the resampler: 1, or the consumer's result.
    virtual int InitFeedCore(const char* file, const KELMSOUNDINFO* format, CKelmAudioEncoder* encoder, int speed);
    /// Initialises the wave recorder for the device format: its result.
    int InitRecoder();

private:
    CKelmAudioEncoder* EncoderFor(DWORD codingKind);
    /// The gain into the gain buffer; returns the data to go on with.
    const BYTE* ApplyGain(const BYTE* data, ULONG length);
    /// Design note 3: the block (gain applied) through the chain into the conversion buffer;
    /// returns its bytes.
    ULONG ConvertBlock(const BYTE* data, ULONG length);
    /// The chain's output planes (the device's channels).
    kelm::audio::Frames OutputPlanes();
    /// `frames` of the chain's output planes, joined into the conversion buffer; their bytes.
    ULONG JoinOutput(size_t frames);
    void ReportPausedVerdict(const BYTE* data, ULONG length);
    /// The device is initialised for a new stream, which must now end once (design note 1).
    void BeginStream();
    /// Design note 2; returns 0.
    int EndOfStream();
    /// Shows and feeds what the resampler still holds at the end of the recording.
    void FeedResampledTail();
    void FreeConversion();
    void TraceTiming(ULONG deviceBytes, DWORD spentMs);

    std::unique_ptr<CHrdRecorder> m_pRecorder;
    kelm::audio::ResampleStage m_resampleStage;
    kelm::audio::StageChain m_chain;           // the resampler; design note 3
    CKelmMp3UchEnc m_mp3Encoder;
    CKelmWavEncoder m_wavEncoder;
    std::atomic<IRecordPhraseDispatcher*> m_pRPDispatcher;

    KELMSOUNDINFO m_requested;
    KELMSOUNDINFO m_device{};
    DWORD m_dwStreamBytesPerSec = 0;
    bool m_bResampling = false;
    std::vector<BYTE> m_gainBuffer;     // one device block
    std::vector<short> m_outputPlanes;  // the chain's output for one device block, by channel
    size_t m_nOutputFrames = 0;         // frames of each output plane
    std::vector<BYTE> m_convertBuffer;  // the chain's output for one device block, joined

    std::mutex m_pauseDetectLock;       // the paused-state detector against GetLastMaxPhrasedB
    CVoiceDetect m_pauseDetect;
    std::atomic<bool> m_bPaused{false};
    int m_iLastPausedVerdict = -1;      // -1: none reported yet

    // The stream (design notes 1 and 2), under m_endLock.
    std::mutex m_endLock;
    std::condition_variable m_ended;
    bool m_bStreamEnded = true;
    bool m_bEnding = false;
    std::atomic<int> m_iDeviceEndReason{PHRASE_STATE_END};

    // A deferred start (StartRecordPhraseEx).
    std::atomic<bool> m_bPendingStart{false};
    std::atomic<bool> m_bDeferredFailed{false};
    std::string m_strPendingFile;
    bool m_bPendingHasFile = false;
    KELMSOUNDINFO m_pendingFormat{};
    CKelmAudioEncoder* m_pPendingEncoder = nullptr;
    int m_iPendingSpeed = 1;

    // The timing trace, every 30 seconds of audio.
    uint64_t m_nTimedBytes = 0;
    uint64_t m_nTimedMs = 0;
};
