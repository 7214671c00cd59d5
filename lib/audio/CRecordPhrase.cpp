#include "lib/audio/CRecordPhrase.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "lib/audio/CVolumeLevel.h"
#include "platform/Trace.h"

using kelm::platform::TraceFormat;

namespace {

constexpr DWORD kDeviceRate = 44100;
constexpr DWORD kDeviceBlockBytesPerChannel = 9216;  // about 104 ms of 16-bit audio
constexpr int kRecBuffers = 10;
constexpr int kStockBuffers = 20;
constexpr int kMaxSpeed = 16;
constexpr uint64_t kTimingTraceSeconds = 30;

/// A device block of interleaved 16-bit frames read as channel planes, with the gain (when
/// on) applied as each sample is split off: the chain's source, so the block is copied once
/// on its way into the chain. Borrows the block for the one conversion.
class DeviceBlockSource : public kelm::audio::IFrameSource {
public:
    DeviceBlockSource(const BYTE* block, size_t frames, int channels, bool gainOn, float gain)
        : m_pBlock(reinterpret_cast<const short*>(block)), m_nFrames(frames), m_nChannels(channels),
          m_bGainOn(gainOn), m_gain(gain)
    {
    }

    int Channels() const override { return m_nFrames > m_nRead ? m_nChannels : 0; }
    size_t ReadFrames(kelm::audio::Frames out) override
    {
        const size_t count = std::min(out.Frames(), m_nFrames - m_nRead);
        const short* in = m_pBlock + m_nRead * static_cast<size_t>(m_nChannels);
        for (int c = 0; c < m_nChannels; ++c) {
            short* const plane = out.Plane(c);
            for (size_t n = 0; n < count; ++n) {
                const short sample = in[n * static_cast<size_t>(m_nChannels) + static_cast<size_t>(c)];
                plane[n] = m_bGainOn ? CVolumeLevel::ScaleSample16(sample, m_gain) : sample;
            }
        }
        m_nRead += count;
        return count;
    }

private:
    const short* m_pBlock;
    size_t m_nFrames;
    size_t m_nRead = 0;
    int m_nChannels;
    bool m_bGainOn;
    float m_gain;
};

}  // namespace

CRecordPhrase::CRecordPhrase(IRecordPhraseDispatcher* dispatcher, int codingKind, int threadStack)
    : CAudioDemand(dispatcher, 0, threadStack),
      m_pRPDispatcher(dispatcher),
      m_requested{22050, 1, 2, 0, 44100, 2, 0, static_cast<DWORD>(codingKind), 64000}
{
    m_pRecorder = std::make_unique<CHrdRecorder>(this, 0);
}

CRecordPhrase::~CRecordPhrase()
{
    // Nobody is told any more; a recording still running is stopped and its end awaited, so
    // that no thread works on this object once it is gone.
    m_pRPDispatcher = nullptr;
    SetADDispatcher(nullptr);
    bool running = false;
    {
        const std::lock_guard<std::mutex> lock(m_endLock);
        running = !m_bStreamEnded;
    }
    if (running) {
        RecordPhraseStop();
        std::unique_lock<std::mutex> lock(m_endLock);
        m_ended.wait(lock, [this] { return m_bStreamEnded; });
    }
    m_pRecorder.reset();
    if (IsMidstProcess()) {
        ULONG none = 0;
        FeedRecordData(nullptr, &none);  // the save thread lets go of the encoders
    }
}

CKelmAudioEncoder* CRecordPhrase::EncoderFor(DWORD codingKind)
{
    if (codingKind == KELM_CODING_PCM) return &m_wavEncoder;
    if (codingKind == KELM_CODING_MP3) return &m_mp3Encoder;
    return nullptr;  // phrases are still cut and reported
}

int CRecordPhrase::GetLastMaxPhrasedB(int* peakdB, int* thresholddB)
{
    if (m_bPaused) {
        const std::lock_guard<std::mutex> lock(m_pauseDetectLock);
        return m_pauseDetect.GetLastMaxPhrasedB(peakdB, thresholddB);
    }
    return CAudioDemand::GetLastMaxPhrasedB(peakdB, thresholddB);
}

// ---------------------------------------------------------------------------------------------
// Control

int CRecordPhrase::RecordPhraseInit(const char* file, KELMSOUNDINFO* format, int speed)
{
    if (!format) return -2;
    return RequestInitFeed(file, format, EncoderFor(format->dwCodingKind), speed);
}

int CRecordPhrase::RequestInitFeed(const char* file, KELMSOUNDINFO* format, CKelmAudioEncoder* encoder, int speed)
{
    {
        const std::lock_guard<std::mutex> lock(m_endLock);
        if (!m_bStreamEnded) return -2;
    }
    if (!format || InitFeedCore(file, format, encoder, speed) != 1) return -2;
    if (InitRecoder() != 1) {
        // Design note 1: the caller learns it from the result alone; a file opened for the
        // feed received no voice and is deleted.
        SetNoNoticeIfEmptyData(1);
        ULONG none = 0;
        FeedRecordData(nullptr, &none);
        FreeConversion();
        return -2;
    }
    BeginStream();
    return 1;
}

int CRecordPhrase::StartRecordPhraseEx(const char* file, KELMSOUNDINFO* format, int speed)
{
    {
        const std::lock_guard<std::mutex> lock(m_endLock);
        if (!m_bStreamEnded) return 0;
    }
    if (!format) return 0;
    m_pPendingEncoder = EncoderFor(format->dwCodingKind);
    m_bPendingHasFile = file != nullptr;
    m_strPendingFile = file ? file : "";
    m_pendingFormat = *format;
    m_iPendingSpeed = speed;
    // Prepared once without an encoder, so that the device format and the buffers are set;
    // that preparation ends at once and, having been fed nothing, says nothing.
    SetNoNoticeIfEmptyData(1);
    if (InitFeedCore(file, format, nullptr, speed) != 1) {
        SetNoNoticeIfEmptyData(0);
        return 0;
    }
    ULONG none = 0;
    FeedRecordData(nullptr, &none);
    if (InitRecoder() != 1) {
        FreeConversion();
        return -2;
    }
    BeginStream();
    m_bPendingStart = true;
    if (CHrdRecorder::RecordStart() != 1) {
        m_bPendingStart = false;
        CHrdRecorder::RecordStop();  // undoes the initialisation
        FreeConversion();
        const std::lock_guard<std::mutex> lock(m_endLock);
        m_bStreamEnded = true;
        return -2;
    }
    return 1;
}

void CRecordPhrase::BeginStream()
{
    m_iDeviceEndReason = PHRASE_STATE_END;
    m_bDeferredFailed = false;
    const std::lock_guard<std::mutex> lock(m_endLock);
    m_bStreamEnded = false;
}

int CRecordPhrase::RecordPhraseStart() { return CHrdRecorder::RecordStart(); }

int CRecordPhrase::RecordPhrasePause()
{
    m_bPaused = true;
    return 1;
}

int CRecordPhrase::RecordPhraseRestart()
{
    m_bPaused = false;
    return 0;
}

int CRecordPhrase::RecordPhraseStop()
{
    m_bPaused = false;
    const int stopped = CHrdRecorder::RecordStop();
    // Nothing was running (a preparation was undone, or the recording has just ended): no
    // null block will come for a stream still open, so it ends here.
    if (stopped == 0 && !CHrdRecorder::IsMidstRecord()) EndOfStream();
    return stopped;
}

int CRecordPhrase::IsMidstPause() { return m_bPaused ? 1 : 0; }

int CRecordPhrase::WaitForProcessFinish(ULONG ms)
{
    const DWORD started = GetTickCount();
    if (CAudioDemand::WaitForProcessFinish(ms) != 1) return -1;
    // The end of the stream sets m_bEnding before processing ends and clears it last.
    std::unique_lock<std::mutex> lock(m_endLock);
    const auto ended = [this] { return !m_bEnding; };
    if (ms == INFINITE) {
        m_ended.wait(lock, ended);
        return 1;
    }
    const DWORD spent = GetTickCount() - started;
    return m_ended.wait_for(lock, std::chrono::milliseconds(spent < ms ? ms - spent : 0), ended) ? 1 : -1;
}

void CRecordPhrase::SetRPDispatcher(IRecordPhraseDispatcher* dispatcher)
{
    SetADDispatcher(dispatcher);
    m_pRPDispatcher = dispatcher;
}

// ---------------------------------------------------------------------------------------------
// Starting the feed

int CRecordPhrase::InitFeedCore(const char* file, const KELMSOUNDINFO* format, CKelmAudioEncoder* encoder, int speed)
{
    if (!format) return -7;
    const DWORD channels = format->dwChannels, bytesPerSample = format->dwBytesPerSample;
    const DWORD times = static_cast<DWORD>(std::clamp(speed, 1, kMaxSpeed));
    const DWORD streamRate = format->dwSamplesPerSec * times;
    // The resampler takes 16-bit mono or stereo only.
    if (channels == 0 || channels > 2 || format->dwSamplesPerSec == 0 || format->dwSamplesPerSec > 0x1000000 ||
        (bytesPerSample != 2 && !(bytesPerSample == 1 && streamRate == kDeviceRate)))
        return -7;

    m_bPendingStart = false;
    m_bPaused = false;
    m_iLastPausedVerdict = -1;
    m_nTimedBytes = 0;
    m_nTimedMs = 0;
    m_requested = *format;
    m_device = m_requested;
    m_device.dwSamplesPerSec = kDeviceRate;
    m_device.dwBlockLength = channels * kDeviceBlockBytesPerChannel;
    m_device.dwBlockAlign = channels * bytesPerSample;
    m_device.dwAvgBytesPerSec = channels * bytesPerSample * kDeviceRate;

    const double rateFactor = m_requested.dwSamplesPerSec <= kDeviceRate
                                  ? 1.0
                                  : static_cast<double>(m_requested.dwSamplesPerSec) / kDeviceRate;
    const auto feedBytes = static_cast<ULONG>(static_cast<double>(m_device.dwBlockLength) * times * rateFactor);
    // The consumer keeps the book's rate: the speed only changes what the input becomes.
    if (const int started = InitFeedData(file, &m_requested, encoder, feedBytes, 1); started != 1) return started;

    m_dwStreamBytesPerSec = bytesPerSample * channels * streamRate;
    m_bResampling = streamRate != kDeviceRate;
    // Design note 3: the chain's bound for a whole block and for its flush, in whole frames.
    const size_t frame = m_device.dwBlockAlign;
    const size_t blockFrames = m_device.dwBlockLength / frame;
    m_nOutputFrames = 0;
    m_chain.Clear();
    bool prepared = true;
    if (m_bResampling) {
        m_resampleStage.Initialize(static_cast<int>(streamRate), static_cast<int>(kDeviceRate));
        m_chain.Append(m_resampleStage);
        prepared = m_chain.Prepare(blockFrames);
        m_nOutputFrames = std::max(m_chain.MaxOutputFrames(blockFrames), m_chain.MaxFlushFrames());
    }
    const size_t convertBytes =
        std::max(m_nOutputFrames * frame, (static_cast<size_t>(feedBytes) + frame - 1) / frame * frame);
    bool allocated = prepared;
    if (allocated) {
        try {
            m_gainBuffer.assign(m_device.dwBlockLength, 0);
            m_outputPlanes.assign(m_nOutputFrames * channels, 0);
            m_convertBuffer.assign(convertBytes, 0);
        } catch (const std::bad_alloc&) {
            allocated = false;
        }
    }
    if (!allocated) {
        TraceFormat("CRecordPhrase: no memory for the conversion buffers");
        SetNoNoticeIfEmptyData(1);
        ULONG none = 0;
        FeedRecordData(nullptr, &none);
        FreeConversion();
        return -1;
    }
    return 1;
}

int CRecordPhrase::InitRecoder()
{
    CHrdRecorder::SetAllocSize(kRecBuffers, kStockBuffers);
    const int initialized = CHrdRecorder::RecordInitialize(&m_device, this);
    if (initialized != 1) TraceFormat("Init Recorder Error");
    VOICELESSINFO params{};
    GetDetectParam(&params);
    const std::lock_guard<std::mutex> lock(m_pauseDetectLock);
    m_pauseDetect.InitVoiceDetect(static_cast<int>(m_device.dwBlockLength / m_device.dwBytesPerSample), &m_device,
                                  &params);
    return initialized;
}

void CRecordPhrase::FreeConversion()
{
    m_gainBuffer = {};
    m_outputPlanes = {};
    m_nOutputFrames = 0;
    m_convertBuffer = {};
    m_chain.Clear();
}

// ---------------------------------------------------------------------------------------------
// The device's buffers (dispatch thread)

int CRecordPhrase::OnRequestData(UCHAR*, ULONG*, ULONG*) { return 0; }

void CRecordPhrase::OnAudioError(int code)
{
    int reason = PHRASE_STATE_END;
    if (code == -5) reason = PHRASE_STATE_MEMERR;
    else if (code == -3 || code == -4) reason = PHRASE_STATE_DEVERR;
    else return;
    m_iDeviceEndReason = reason;
    SetEndReason(reason);  // the next block is refused, and the ending carries this kind
}

int CRecordPhrase::OnRecordedData(UCHAR* data, ULONG length)
{
    if (!data) return EndOfStream();
    const DWORD started = GetTickCount();
    if (length > m_gainBuffer.size()) {
        // Design note 4.
        TraceFormat("CRecordPhrase: a device block of %lu bytes cut to the %zu opened",
                    static_cast<unsigned long>(length), m_gainBuffer.size());
        length = static_cast<ULONG>(m_gainBuffer.size());
    }
    IRecordPhraseDispatcher* const owner = m_pRPDispatcher;

    if (m_bPaused) {
        const BYTE* const block = ApplyGain(data, length);
        if (owner) owner->OnRecordData(const_cast<UCHAR*>(block), length);
        ReportPausedVerdict(block, length);
        return 1;
    }
    if (m_bDeferredFailed) return 0;
    if (m_bPendingStart) {
        // A device error before the first block: the file is not started at all.
        if (m_iDeviceEndReason != PHRASE_STATE_END) return 0;
        if (InitFeedCore(m_bPendingHasFile ? m_strPendingFile.c_str() : nullptr, &m_pendingFormat,
                         m_pPendingEncoder, m_iPendingSpeed) != 1) {
            SetEndReason(PHRASE_STATE_FILEERR);
            m_bDeferredFailed = true;
            return 0;
        }
    }

    const BYTE* block = data;
    ULONG bytes = length;
    if (m_bResampling) {
        bytes = ConvertBlock(data, length);
        block = m_convertBuffer.data();
    } else {
        block = ApplyGain(data, length);
    }
    if (owner) owner->OnRecordData(const_cast<UCHAR*>(block), bytes);
    const int result = FeedRecordData(const_cast<UCHAR*>(block), &bytes);
    TraceTiming(length, GetTickCount() - started);
    return result;
}

const BYTE* CRecordPhrase::ApplyGain(const BYTE* data, ULONG length)
{
    if (m_iGainSwitch != 1) return data;
    const float gain = m_fGainFactor;
    CVolumeLevel::MultiplyLevel(m_gainBuffer.data(), data, static_cast<int>(length), gain, gain,
                                static_cast<int>(m_device.dwBytesPerSample));
    return m_gainBuffer.data();
}

ULONG CRecordPhrase::ConvertBlock(const BYTE* data, ULONG length)
{
    // Design note 3. The resampler takes 16-bit frames only (InitFeedCore sees to that).
    const size_t frames = length / m_device.dwBlockAlign;
    DeviceBlockSource source(data, frames, static_cast<int>(m_device.dwChannels), m_iGainSwitch == 1, m_fGainFactor);
    const kelm::audio::Frames out = OutputPlanes();
    size_t written = 0;
    while (source.Channels() != 0) {
        const kelm::audio::StageChain::Pulled pulled = m_chain.PullFrames(source, frames, out.From(written));
        if (pulled.inputFrames == 0) break;
        written += pulled.outputFrames;
    }
    return JoinOutput(written);
}

kelm::audio::Frames CRecordPhrase::OutputPlanes()
{
    short* const left = m_outputPlanes.data();
    return kelm::audio::Frames(left, m_device.dwChannels == 2 ? left + m_nOutputFrames : nullptr, m_nOutputFrames);
}

ULONG CRecordPhrase::JoinOutput(size_t frames)
{
    const size_t channels = m_device.dwChannels;
    short* const joined = reinterpret_cast<short*>(m_convertBuffer.data());
    for (size_t c = 0; c < channels; ++c) {
        const short* const plane = m_outputPlanes.data() + c * m_nOutputFrames;
        for (size_t n = 0; n < frames; ++n) joined[n * channels + c] = plane[n];
    }
    return static_cast<ULONG>(frames * channels * sizeof(short));
}

void CRecordPhrase::ReportPausedVerdict(const BYTE* data, ULONG length)
{
    if (length != m_device.dwBlockLength) return;  // the detector judges whole blocks only
    int verdict = 0;
    {
        const std::lock_guard<std::mutex> lock(m_pauseDetectLock);
        verdict = m_pauseDetect.IsVoiceLess(reinterpret_cast<const short*>(data));
    }
    if (verdict == m_iLastPausedVerdict) return;
    m_iLastPausedVerdict = verdict;
    SendPhraseMessage(0, 0, verdict == 1 ? PHRASE_STATE_NOVOC : PHRASE_STATE_DETECT);
}

void CRecordPhrase::FeedResampledTail()
{
    // The last samples the resampler's filter held back: without them the book's file would
    // end a little before the recording did.
    ULONG bytes = JoinOutput(m_chain.FlushFrames(OutputPlanes()));
    if (bytes == 0) return;
    if (IRecordPhraseDispatcher* const owner = m_pRPDispatcher) owner->OnRecordData(m_convertBuffer.data(), bytes);
    FeedRecordData(m_convertBuffer.data(), &bytes);
}

int CRecordPhrase::EndOfStream()
{
    {
        const std::lock_guard<std::mutex> lock(m_endLock);
        if (m_bStreamEnded || m_bEnding) return 0;
        m_bEnding = true;
    }
    // Outside the lock: in synchronous mode the ending message reaches the owner from here.
    if (m_bResampling && IsMidstProcess() && !m_bPendingStart) FeedResampledTail();
    FreeConversion();
    if (IRecordPhraseDispatcher* const owner = m_pRPDispatcher) owner->OnRecordData(nullptr, 0);
    if (IsMidstProcess()) {
        ULONG none = 0;
        FeedRecordData(nullptr, &none);  // the last DETECT, the file finished, the ending
    } else {
        // The deferred start never began its file: the stream still ends with one message.
        const int kind = m_bDeferredFailed ? PHRASE_STATE_FILEERR : m_iDeviceEndReason.load();
        SendPhraseMessage(0, 0, kind);
    }
    m_bPendingStart = false;
    // Notified under the lock: the destructor may be waiting, and goes once it is told.
    const std::lock_guard<std::mutex> lock(m_endLock);
    m_bEnding = false;
    m_bStreamEnded = true;
    m_ended.notify_all();
    return 0;
}

void CRecordPhrase::TraceTiming(ULONG deviceBytes, DWORD spentMs)
{
    m_nTimedBytes += deviceBytes;
    m_nTimedMs += spentMs;
    const uint64_t period = static_cast<uint64_t>(m_device.dwAvgBytesPerSec) * kTimingTraceSeconds;
    if (period == 0 || m_nTimedBytes < period) return;
    TraceFormat("RecordPhrase: %llu ms to handle %llu s of audio", static_cast<unsigned long long>(m_nTimedMs),
                static_cast<unsigned long long>(kTimingTraceSeconds));
    m_nTimedBytes -= period;
    m_nTimedMs = 0;
}
