/*
 * Takes PCM data from a caller, filters it if asked, cuts it into phrases by voice detection and
 * passes it to an encoder, while a dispatcher hears of phrases, pauses and the end. The feeding
 * thread filters and detects, then queues copies of the data; a save thread encodes them in order,
 * and a message thread calls the dispatcher unless synchronous mode is on. InitFeedData comes
 * first, then FeedRecordData with data, then FeedRecordData with null to close the file and send
 * the ending message. Save errors travel back to the feeder in m_iEndReason, used elements through
 * the free pool.
 */
#include "lib/audio/CAudioDemand.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "lib/audio/CSConvert.h"
#include "lib/audio/WorkerThread.h"
#include "platform/Trace.h"

using kelm::platform::CriticalSectionGuard;
using kelm::platform::TraceFormat;

namespace {

constexpr kelm::platform::TraceTag kTrace("CAudioDemand");

constexpr DWORD kFinishPollMs = 50;
// Still an ordinary number of seconds (1,048,575, about 12 days), so CanRecordMore compares
// against it without a special case.
constexpr ULONG kNoTimeLimitSeconds = 0xFFFFF;

// Block size in bytes: a unit of samples (1,024 for PCM and the ".tvq" kind, 1,152, an MPEG
// frame, otherwise) times a factor of the rate, over all channels.
DWORD BlockBytesFor(const KELMSOUNDINFO& format)
{
    const DWORD unit =
        format.dwCodingKind == KELM_CODING_PCM || format.dwCodingKind == KELM_CODING_TVQ ? 1024 : 1152;
    // 44,100 Hz takes the default of 4, so stereo PCM gives 1024 * 4 * 2 = 8,192 bytes; 16,000 Hz
    // mono PCM gives 1,024. Voice detection judges one block at a time, so this size is also the
    // time resolution of phrase cuts.
    DWORD factor = 4;
    switch (format.dwSamplesPerSec) {
    case 11025:
    case 16000: factor = 1; break;
    case 22050: factor = 2; break;
    case 32000: factor = 3; break;
    case 88200: factor = 8; break;
    default: break;
    }
    return unit * factor * format.dwChannels;
}

// The time limit of a file of at most maxFileBytes: by the PCM byte rate for WAV, by the bit
// rate for the coded kinds, none (0xFFFFF s) for the rest or a rate that says nothing.
ULONG MediaSecondsFor(const CKelmQwords& maxFileBytes, const KELMSOUNDINFO& format)
{
    DWORD bytesPerSecond = 0;
    switch (format.dwCodingKind) {
    case KELM_CODING_PCM: bytesPerSecond = format.dwAvgBytesPerSec; break;
    case KELM_CODING_MP3:
    case KELM_CODING_TVQ: bytesPerSecond = format.dwBitRate / 8; break;
    default: return kNoTimeLimitSeconds;
    }
    // Also reached by a coded format whose bit rate is below 8, where the division above gave 0;
    // it keeps the next line from dividing by zero. For PCM at 176,400 bytes per second, a limit
    // of 2,147,483,647 bytes gives 12,173 s.
    if (bytesPerSecond == 0) return kNoTimeLimitSeconds;
    return static_cast<ULONG>(maxFileBytes / bytesPerSecond);  // saturates past 32 bits
}

bool IsUsableFormat(const KELMSOUNDINFO& format)
{
    return format.dwSamplesPerSec > 0 && format.dwChannels > 0 &&
           (format.dwBytesPerSample == 1 || format.dwBytesPerSample == 2);
}

// Unsigned subtraction that stops at 0: 120 less 150 is 0, not a huge time near 2^32.
ULONG Less(ULONG value, ULONG margin) { return value > margin ? value - margin : 0; }

// Converting a double that does not fit into a DWORD is undefined in C++, so large products are
// capped first. Callers pass values of 0 or more.
DWORD SaturatedProduct(double value)
{
    return value >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<DWORD>(value);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Elements

CSaveDataElement::CSaveDataElement(DWORD capacityBytes) { m_data.reserve(capacityBytes); }

// An element with both flags off and a length of 0 is what SaveElement takes as "finish the file",
// so a reused element must come through here before it is filled. The storage of m_data is left
// alone for the next block.
void CSaveDataElement::Reset() noexcept
{
    m_blOpen = 0;
    m_blDelete = 0;
    m_dwDataLength = 0;
    m_strPath.clear();
}

// Copies the bytes, so the caller's buffer is free again as soon as this returns. Up to the
// capacity reserved in the constructor, the copy needs no allocation.
void CSaveDataElement::SetData(const BYTE* data, DWORD bytes)
{
    m_data.assign(data, data + bytes);
    m_dwDataLength = bytes;
}

// ---------------------------------------------------------------------------------------------
// Life cycle and settings

CAudioDemand::CAudioDemand(IAudioDemandDispatcher* dispatcher, int, int threadStack)
    : m_pDispatcher(dispatcher),
      m_iThreadStack(threadStack),
      m_soundInfo{44100, 1, 2, 0, 88200, 2, 0, KELM_CODING_PCM, 64000}
{
    InitializeCriticalSection(&m_detectLock);
    InitializeCriticalSection(&m_stateLock);
    m_qwMaxFileSize = 2147483647u;
    // Manual-reset and initially unset: WaitForSaveThread resets it itself before it looks for
    // work done.
    m_hFreeEvent.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
}

CAudioDemand::~CAudioDemand()
{
    // The threads use the queues and locks below, so they must end first. Their loops stop once
    // m_bRunning is false without draining the queues, so a caller who needs the last data and
    // messages waits with WaitForProcessFinish before destroying the object.
    StopThread();
    m_messageQueue.RemoveAll(1);
    m_saveQueue.RemoveAll(1);
    m_freePool.RemoveAll(1);
    DeleteCriticalSection(&m_stateLock);
    DeleteCriticalSection(&m_detectLock);
}

int CAudioDemand::SetRecStockMills(int ms)
{
    m_iRecStockMills = ms;
    return 1;
}

// The reason is the kind of the ending message that EndProcess sends. Any value but
// PHRASE_STATE_END also makes FeedRecordData refuse further data; InitFeedData sets it back.
void CAudioDemand::SetEndReason(int reason) { m_iEndReason = reason; }

void CAudioDemand::SetMaxFileSize(ULONG low, ULONG high)
{
    // The limit and the running count change together under the lock that CanRecordMore holds, so
    // it cannot compare a new limit with an old count. The count restarts at 0, so the new limit
    // runs from this moment.
    const CriticalSectionGuard lock(m_stateLock);
    m_qwMaxFileSize.m_qwValue.dwLow = low;
    m_qwMaxFileSize.m_qwValue.dwHigh = high;
    m_dwMediaSeconds = MediaSecondsFor(m_qwMaxFileSize, m_soundInfo);
    m_qwLimitSamples = 0u;
    m_dwCurrentSecond = 0;
}

// InitFeedData and SetMaxFileSize compute this limit afresh from the file size, so a value set
// here counts only if set after them.
void CAudioDemand::SetMediaSecTime(ULONG seconds) { m_dwMediaSeconds = seconds; }

void CAudioDemand::SetNonVoiceNoticeMills(ULONG ms) { m_dwNonVoiceNotice = ms; }

void CAudioDemand::SetSynchronizeMode(int on) { m_bSyncMode = on != 0; }

void CAudioDemand::SetStartRecImmediate(int on) { m_bStartImmediate = on != 0; }

int CAudioDemand::IsMidstProcess() { return m_bProcessing ? 1 : 0; }

int CAudioDemand::IsMidstRecord() { return m_bRecording ? 1 : 0; }

int CAudioDemand::AddMediaTimeSec(int deltaSeconds)
{
    // A compare-and-swap loop, so that a limit stored by another thread in between is not lost: on
    // failure `seconds` is reloaded and the sum is made again. The 64-bit sum lets the clamp see
    // both ends: 10 s with a delta of -30 becomes 0 instead of wrapping.
    ULONG seconds = m_dwMediaSeconds.load();
    ULONG updated;
    do {
        const int64_t sum = int64_t(seconds) + deltaSeconds;
        updated = static_cast<ULONG>(std::clamp<int64_t>(sum, 0, 0xFFFFFFFF));
    } while (!m_dwMediaSeconds.compare_exchange_weak(seconds, updated));
    return 1;
}

int CAudioDemand::GetLastMaxPhrasedB(int* peakdB, int* thresholddB)
{
    const CriticalSectionGuard lock(m_detectLock);
    return m_voiceDetect.GetLastMaxPhrasedB(peakdB, thresholddB);
}

int CAudioDemand::GetCurRecSecond(ULONG* current, ULONG* limit)
{
    if (current) *current = m_bProcessing ? m_dwCurrentSecond.load() : 0;
    if (limit) *limit = m_dwMediaSeconds;
    return 1;
}

void CAudioDemand::GetMaxFileSize(ULONG* low, ULONG* high)
{
    const CriticalSectionGuard lock(m_stateLock);
    if (low) *low = m_qwMaxFileSize.m_qwValue.dwLow;
    if (high) *high = m_qwMaxFileSize.m_qwValue.dwHigh;
}

void CAudioDemand::GetLastRecFileSize(ULONG* low, ULONG* high)
{
    const CriticalSectionGuard lock(m_stateLock);
    if (low) *low = m_qwLastFileSize.m_qwValue.dwLow;
    if (high) *high = m_qwLastFileSize.m_qwValue.dwHigh;
}

int CAudioDemand::DetectPhraseCompulsory()
{
    // Ignored before a recording has begun. The request is only a flag that PhraseManagement takes
    // up at its next block, so the cut falls on a block boundary.
    if (m_bRecording) m_bCutRequested = true;
    return 1;
}

int CAudioDemand::WaitForProcessFinish(ULONG ms)
{
    const DWORD started = GetTickCount();
    // The order of the tests matters. EndProcess raises m_bFinishing before it lowers
    // m_bProcessing, and queues the ending message before it lowers m_bFinishing, so there is no
    // moment at which all of them look idle while the message is still to come.
    while (m_bProcessing || m_bFinishing || m_messageQueue.GetCount() > 0 || m_nPendingSaves > 0) {
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // is 32 ms. The timeout is tested once per poll, so the wait can overrun by about one poll
        // interval.
        if (ms != INFINITE && GetTickCount() - started >= ms) return -1;
        Sleep(kFinishPollMs);
    }
    return 1;
}

int CAudioDemand::WaitForSendCallBack(ULONG ms)
{
    const DWORD started = GetTickCount();
    // A message stays in the queue until its delivery has returned, so a dispatcher called on the
    // message thread must not wait here without a time limit: it would be waiting for itself.
    while (m_messageQueue.GetCount() > 0) {
        if (ms != INFINITE && GetTickCount() - started >= ms) return -1;
        Sleep(kFinishPollMs);
    }
    return 1;
}

int CAudioDemand::RequestShiftFile(const char* nextFile)
{
    // A shift needs data in the present file; InitFeedDataCore clears m_bDataFed, so two shifts
    // cannot follow each other with nothing fed between them.
    if (!m_bProcessing || !m_bDataFed) return -1;
    {
        const CriticalSectionGuard lock(m_stateLock);
        // Stored before the flag is raised, so the feeder finds the name once it sees the request.
        // The shift itself happens at the start of the next FeedRecordData, and a second request
        // before then replaces the name.
        m_strNextFile = nextFile ? nextFile : "";
    }
    m_bShiftRequested = true;
    return 1;
}

// Works once: EndProcess clears the flag when it has held back the ending message of a file that
// was fed nothing.
void CAudioDemand::SetNoNoticeIfEmptyData(int on) { m_bNoNoticeIfEmpty = on != 0; }

void CAudioDemand::SetEncodeQuality(int quality) { m_iEncodeQuality = quality; }

void CAudioDemand::GetDetectParam(VOICELESSINFO* params)
{
    const CriticalSectionGuard lock(m_detectLock);
    m_voiceDetect.GetVoiceLessInfo(params);
}

void CAudioDemand::GetSoundInfo(KELMSOUNDINFO* format)
{
    if (format) *format = m_soundInfo;
}

int CAudioDemand::SetDetectParam(VOICELESSINFO* params)
{
    // Kept here as well because PhraseManagement needs the pause length to date a pause back to
    // where it began.
    if (params) m_dwNonVoiceMills = params->NonVoiceMills;
    const CriticalSectionGuard lock(m_detectLock);
    return m_voiceDetect.SetDetectParam(params);
}

// Never negative, since the phrase times are unsigned and the margin is cast to ULONG.
void CAudioDemand::SetPhraseTailMargin(int ms) { m_iTailMargin = std::max(ms, 0); }

// InitFeedData turns detection on or off by the format, so a choice made here must come after it.
// A file shift keeps the choice.
void CAudioDemand::SetPhraseDetect(int on) { m_bPhraseDetect = on != 0; }

int CAudioDemand::GetPhraseTailMargin() { return m_iTailMargin; }

void CAudioDemand::SetMaxPhraseMills(ULONG ms) { m_dwMaxPhraseMills = ms; }

void CAudioDemand::SetADDispatcher(IAudioDemandDispatcher* dispatcher) { m_pDispatcher = dispatcher; }

void CAudioDemand::SetHiPassFilter(int on, int cutoffHz, int order)
{
    // Only stores the settings; InitFilter designs the filter when a file starts, so a change
    // takes effect at the next start or shift. The coefficient is reset first, so nothing of an
    // earlier setting remains.
    m_hiPass.bOn = on != 0;
    m_hiPass.coefficient = FilterCoefficient();
    m_hiPass.coefficient.dFirstFreq = cutoffHz;
    m_hiPass.coefficient.iOrder = order;
    m_hiPass.coefficient.iIirDesign = IIR_DESIGN_BUTTERWORTH;
    m_hiPass.coefficient.dIirDirection = IIR_HIGH_PASS;
}

void CAudioDemand::SetLoPassFilter(int on, int cutoffHz, int order)
{
    m_loPass.bOn = on != 0;
    m_loPass.coefficient = FilterCoefficient();
    m_loPass.coefficient.dFirstFreq = cutoffHz;
    m_loPass.coefficient.iOrder = order;
    m_loPass.coefficient.iIirDesign = IIR_DESIGN_BUTTERWORTH;
    m_loPass.coefficient.dIirDirection = IIR_LOW_PASS;
}

void CAudioDemand::SetBandFilter(int on, int stop, int lowHz, int highHz, int order, int attenuationdB)
{
    m_band.bOn = on != 0;
    m_band.coefficient = FilterCoefficient();
    m_band.coefficient.dFirstFreq = lowHz;
    m_band.coefficient.dSecondFreq = highHz;
    m_band.coefficient.iOrder = order;
    // This stage is the FIR one; DesignStage chooses the filter type by comparing the stage's
    // address with m_band.
    m_band.coefficient.iFirKind = stop != 0 ? FIR_BAND_STOP : FIR_BAND_PASS;
    m_band.coefficient.dFirAttenuation = attenuationdB;
}

// ---------------------------------------------------------------------------------------------
// Starting and feeding

int CAudioDemand::InitFeedData(const char* file, const KELMSOUNDINFO* format, CKelmAudioEncoder* encoder,
                               ULONG maxFeedBytes, int poolGrowth)
{
    if (m_bProcessing) return -3;
    // A rate, channel count or sample width of 0 would divide by zero in every time below.
    if (!format || !IsUsableFormat(*format)) return -7;

    // The save thread may still be using the encoder, the format and elements of the previous
    // recording, so all of them are replaced only after its queue has run dry. The pool is emptied
    // because its elements were reserved for the old block size.
    WaitForSaveQueue();
    m_freePool.RemoveAll(1);
    {
        const CriticalSectionGuard lock(m_stateLock);
        m_qwLastFileSize = 0u;
    }
    m_pEncoder = encoder;
    m_soundInfo = *format;
    m_bPoolGrowth = poolGrowth != 0;
    m_iEndReason = PHRASE_STATE_END;
    m_bShiftRequested = false;
    if (file && *file) {
        m_strCurrentFile = file;
    } else {
        m_strCurrentFile.clear();
        // Without a file the data is only measured, not written. The kind must change before the
        // block size and time limit are computed below: it selects the 1,152 unit and no time
        // limit.
        m_soundInfo.dwCodingKind = KELM_CODING_NOFILE;
        m_pEncoder = nullptr;
    }

    // Both derived fields are computed here whatever the caller put in them, since every time in
    // this class rests on them: 16-bit stereo at 44,100 Hz gives 4 and 176,400.
    m_soundInfo.dwBlockAlign = m_soundInfo.dwChannels * m_soundInfo.dwBytesPerSample;
    m_soundInfo.dwAvgBytesPerSec = m_soundInfo.dwBlockAlign * m_soundInfo.dwSamplesPerSec;
    m_dwBlockBytes = BlockBytesFor(m_soundInfo);
    {
        const CriticalSectionGuard lock(m_stateLock);
        m_dwMediaSeconds = MediaSecondsFor(m_qwMaxFileSize, m_soundInfo);
        m_qwLimitSamples = 0u;
        m_dwCurrentSecond = 0;
    }
    // The detector reads its blocks as 16-bit samples, so 8-bit sound goes without phrases.
    m_bPhraseDetect = m_dwBlockBytes > 0 && m_soundInfo.dwBytesPerSample == 2;
    const double bytesPerSecond = m_soundInfo.dwAvgBytesPerSec;
    m_dwMaxPhraseBytes = SaturatedProduct(bytesPerSecond * m_dwMaxPhraseMills * 0.001);
    // The stock is a number of blocks: 5,000 ms at 176,400 bytes per second is 882,000 bytes,
    // which over 8,192 gives 107, plus 1 is 108. The 1 keeps the stock above 0 for short times.
    // Like the phrase limit above, it is fixed here, so later changes to the settings wait for the
    // next InitFeedData.
    m_dwStockBlocks = SaturatedProduct(bytesPerSecond * std::max(m_iRecStockMills.load(), 0) * 0.001) / m_dwBlockBytes + 1;

    // Pieces of whole sample frames, at least one frame (a size of 0 means one block).
    const DWORD frame = m_soundInfo.dwBlockAlign;
    const DWORD piece = maxFeedBytes >= frame ? maxFeedBytes : m_dwBlockBytes;
    // With a frame of 4 bytes, a maximum of 10,001 becomes pieces of 10,000, so a piece boundary
    // never splits a frame between channels.
    m_dwPieceBytes = std::max(piece - piece % frame, frame);
    try {
        for (int i = 0; i < 2; ++i) m_freePool.AddTail(new CSaveDataElement(m_dwBlockBytes));
        // Room for the worst case in FeedPiece: a remainder of less than one block plus a whole
        // piece. The size counts 16-bit samples, and the 1 covers an odd number of bytes.
        m_walk.assign((m_dwBlockBytes + m_dwPieceBytes) / 2 + 1, 0);
        m_filterBuffer.assign(m_dwPieceBytes / 2 + 1, 0);
        const size_t planeSamples = m_soundInfo.dwChannels == 2 ? m_dwPieceBytes / 4 + 1 : 0;
        m_leftPlane.assign(planeSamples, 0);
        m_rightPlane.assign(planeSamples, 0);
    } catch (const std::bad_alloc&) {
        kTrace("no memory for the stream buffers");
        FreeStreamBuffers();
        return -1;
    }
    m_dwPartialBytes = 0;
    SetEvent(m_hFreeEvent.Get());

    // The threads stay up between recordings, so this does nothing after the first success. It
    // precedes InitFeedDataCore, which already queues the opening of the file.
    if (!StartThread(m_iThreadStack)) return -1;
    const int started = InitFeedDataCore();
    WakeSaveThread(false);  // the file opens at once
    return started;
}

// The part of starting that each file needs, called by InitFeedData for the first and by
// FeedRecordData for a shift. Format, block size, buffers and the time limit are left as they are.
int CAudioDemand::InitFeedDataCore()
{
    if (m_bProcessing) return -3;
    if (m_pEncoder && m_strCurrentFile.empty()) {
        kTrace("an encoder but no file name");
        return -1;
    }
    m_bRecording = false;
    m_bInPause = false;
    m_bVoiceSeen = false;
    m_bCutRequested = false;
    m_dwPhraseBytes = 0;
    m_qwFedSamples = 0u;
    m_bDataFed = false;
    m_qwPhraseStart = 0u;
    m_qwPosition = 0u;
    m_dwLastPhraseStart = 0;
    m_dwLastPhraseEnd = 0;
    m_dwLastNotice = 0;
    m_dwPartialBytes = 0;
    if (m_bPhraseDetect) {
        const CriticalSectionGuard lock(m_detectLock);
        // The length is in samples over all channels: 8,192 bytes are 4,096 samples.
        m_voiceDetect.InitVoiceDetect(int(m_dwBlockBytes / 2), &m_soundInfo, nullptr);
    }
    InitFilter();
    // Queued before any data can be fed; the save thread works in queue order, so the file is
    // opened before its first block arrives.
    if (m_pEncoder && !QueueFileOperation(true, false, m_strCurrentFile)) {
        kTrace("no element to open the file");
        return -1;
    }
    // Set last, so other threads see a recording under way only after its counters have been
    // reset.
    m_bProcessing = true;
    return 1;
}

// Returns 1 while more data is welcome and 0 when it should stop. After a time limit or write
// error the recording is still open, and the caller must feed null to close the file and get the
// ending message. On a normal pass *length becomes the bytes handed on for writing; with phrase
// detection these are whole blocks, so with blocks of 8,192 two voiced feeds of 5,000 report 0 and
// then 8,192.
int CAudioDemand::FeedRecordData(UCHAR* data, ULONG* length)
{
    if (!m_bProcessing) return 0;
    if (!data) {
        EndProcess(1);
        m_freePool.RemoveAll(1);
        return 0;
    }
    if (m_iEndReason != PHRASE_STATE_END || !length) return 0;

    if (m_bShiftRequested.exchange(false)) {
        // The 0 keeps the stream buffers for the next file. EndProcess waits for the save queue,
        // so the test that follows also sees a failure in closing the old file.
        EndProcess(0);
        if (m_iEndReason != PHRASE_STATE_END) return 0;  // the old file failed: no new one
        // Taken now because InitFeedDataCore sets the position back to 0.
        const ULONG oldEndMs = GetMillsFromQBytes(m_qwPosition);
        {
            const CriticalSectionGuard lock(m_stateLock);
            m_strCurrentFile = m_strNextFile;
        }
        if (InitFeedDataCore() != 1) {
            TraceFormat("ShiftFileError");
            // The old file has had its END; without this the caller would never learn that
            // the recording stopped.
            m_iEndReason = PHRASE_STATE_FILEERR;
            SendPhraseMessage(0, oldEndMs, PHRASE_STATE_FILEERR);
            return 0;
        }
    }

    const ULONG given = *length;
    *length = 0;
    m_qwFedSamples += given / m_soundInfo.dwBytesPerSample;
    if (given > 0) m_bDataFed = true;
    bool more = true;
    for (ULONG at = 0; at < given && more;) {
        const ULONG bytes = std::min<ULONG>(given - at, m_dwPieceBytes);
        ULONG encoded = 0;
        more = FeedPiece(data + at, bytes, encoded);
        *length += encoded;
        at += bytes;
    }
    WakeSaveThread(true);
    return more ? 1 : 0;
}

bool CAudioDemand::FeedPiece(const BYTE* data, ULONG bytes, ULONG& encodedBytes)
{
    // Filtered in a buffer of our own: the caller's block stays as it was, and needs no
    // particular alignment.
    const BYTE* filtered = data;
    if (AnyFilterOn()) {
        std::memcpy(m_filterBuffer.data(), data, bytes);
        // The count is in samples over all channels: 10,000 bytes with a frame of 4 and two
        // channels are 5,000. Reading them as 16-bit is right because DesignStage refuses other
        // widths.
        Filter(m_filterBuffer.data(), int(bytes / m_soundInfo.dwBlockAlign * m_soundInfo.dwChannels));
        filtered = reinterpret_cast<const BYTE*>(m_filterBuffer.data());
    }

    // Without detection the whole piece is written, with no START or phrase messages for it, and
    // it counts toward the time limit at once.
    if (!m_bPhraseDetect) {
        if (EncodeManagement(filtered, bytes) < 0) return false;
        encodedBytes += bytes;
        m_qwPosition += bytes;
        if (!CanRecordMore(bytes)) {
            m_iEndReason = PHRASE_STATE_TIMEUP;
            return false;
        }
        return true;
    }

    BYTE* walk = reinterpret_cast<BYTE*>(m_walk.data());
    // New bytes go behind the remainder of the last call, so blocks run on across calls of any
    // size. With blocks of 8,192, a remainder of 3,000 and a piece of 10,000 make 13,000: one
    // block is processed and 4,808 bytes stay.
    std::memcpy(walk + m_dwPartialBytes, filtered, bytes);
    const DWORD total = m_dwPartialBytes + bytes;
    DWORD at = 0;
    for (; total - at >= m_dwBlockBytes; at += m_dwBlockBytes) {
        if (!PhraseManagement(walk + at)) continue;  // leading silence is not written
        if (EncodeManagement(walk + at, m_dwBlockBytes) < 0) return false;
        encodedBytes += m_dwBlockBytes;
    }
    m_dwPartialBytes = total - at;
    // When no block was completed `at` is 0 and the source is the destination, which memcpy does
    // not permit.
    std::memmove(walk, walk + at, m_dwPartialBytes);

    // The time count runs only while recording, so leading silence uses up none of the limit.
    if (m_bRecording && !CanRecordMore(bytes)) {
        m_iEndReason = PHRASE_STATE_TIMEUP;
        return false;
    }
    return true;
}

int CAudioDemand::CanRecordMore(ULONG bytes)
{
    const CriticalSectionGuard lock(m_stateLock);
    // Counts samples over all channels, so the divisor below has the channel count in it: 176,400
    // bytes of 16-bit stereo at 44,100 Hz are 88,200 samples, or 1 s.
    m_qwLimitSamples += bytes / m_soundInfo.dwBytesPerSample;
    m_dwCurrentSecond = static_cast<ULONG>(m_qwLimitSamples / (m_soundInfo.dwChannels * m_soundInfo.dwSamplesPerSec));
    if (m_dwMediaSeconds >= m_dwCurrentSecond) return 1;
    if (m_pEncoder) return 0;
    m_qwLimitSamples = 0u;  // nothing is written: the count starts again
    return 1;
}

ULONG CAudioDemand::GetMillsFromQBytes(const CKelmQwords& bytes) const
{
    const DWORD perSecond = m_soundInfo.dwAvgBytesPerSec;
    if (perSecond == 0) return 0;
    const CKelmQwords seconds = bytes / perSecond;
    const DWORD remainder = static_cast<DWORD>(bytes % perSecond);
    // Whole seconds and remainder are converted separately to keep the products small, and the
    // remainder in 64 bits because times 1,000 it can pass 32 bits at very high byte rates. At
    // 176,400 bytes per second, 264,600 bytes are 1 s and 88,200 over, so 1,500 ms; fractions are
    // cut off.
    const CKelmQwords ms = seconds * 1000u + static_cast<DWORD>(uint64_t(remainder) * 1000 / perSecond);
    return static_cast<ULONG>(ms);
}

// Design note on the phrase decision: a pause is known only a pause length after it began,
// and a phrase is closed when the voice that opens the next one arrives, a tail margin
// before it. A forced cut (maximum phrase length, DetectPhraseCompulsory, start-immediately)
// cuts at the current block.
int CAudioDemand::PhraseManagement(const BYTE* block)
{
    // Returns 0 only for silence before the recording begins; pauses inside it are written like
    // voice. m_bInPause says that a pause is under way, m_bVoiceSeen that the present phrase holds
    // voice, and a phrase is closed below only when both are true.
    bool pause;
    {
        const CriticalSectionGuard lock(m_detectLock);
        pause = m_voiceDetect.IsVoiceLess(reinterpret_cast<const short*>(block)) == 1;
    }
    // Taken once, so that a request arriving during this block waits for the next one.
    bool cutRequested = m_bCutRequested.exchange(false);
    if (!m_bRecording && m_bStartImmediate) cutRequested = true;
    const ULONG margin = ULONG(m_iTailMargin.load());

    if (cutRequested || m_dwPhraseBytes >= m_dwMaxPhraseBytes) {
        // A forced cut poses as voice after a pause, so the code below closes the phrase here. If
        // nothing is being recorded yet, it only starts the recording, since that step clears
        // m_bInPause before the phrase test.
        m_bInPause = true;
        m_bVoiceSeen = true;
        pause = false;
    }

    if (pause) {
        if (!m_bRecording) return 0;
        const ULONG positionMs = GetMillsFromQBytes(m_qwPosition);
        if (m_bInPause) {
            const ULONG now = positionMs > margin ? positionMs - margin : positionMs;
            // The first comparison guards the unsigned subtraction: the margin can put `now`
            // before the last notice.
            if (now > m_dwLastNotice && now - m_dwLastNotice > m_dwNonVoiceNotice) {
                SendPhraseMessage(m_dwLastNotice, now, PHRASE_STATE_NOVOC_MID);
                m_dwLastNotice = now;
            }
        } else if (m_bVoiceSeen) {
            const ULONG pauseLength = m_dwNonVoiceMills;
            ULONG start = positionMs;
            // The detector reports the pause late, so its start is dated back by the pause length
            // and the margin: at 5,000 ms with 500 and 200 it is 4,300. Near the start of the file
            // only the margin, or nothing, is taken off, so the result cannot wrap.
            if (positionMs > pauseLength + margin) start = positionMs - pauseLength - margin;
            else if (positionMs > margin) start = positionMs - margin;
            start = std::max(start, m_dwLastPhraseEnd);
            SendPhraseMessage(m_dwLastPhraseEnd, start, PHRASE_STATE_NOVOC);
            m_dwLastNotice = start;
        }
        m_bInPause = true;
        m_qwPosition += m_dwBlockBytes;
        m_dwPhraseBytes += m_dwBlockBytes;
        return 1;
    }

    if (!m_bRecording) {
        m_bRecording = true;
        m_dwLastPhraseStart = 0;
        m_dwLastPhraseEnd = 0;
        SendPhraseMessage(0, 0, PHRASE_STATE_START);
        m_bInPause = false;
    }
    if (m_bInPause) {
        if (m_bVoiceSeen) {
            // Clamped so that a cut within the first tail margin of the file cannot wrap
            // below 0, and so that phrases never overlap or run backwards.
            const ULONG start = std::max(Less(GetMillsFromQBytes(m_qwPhraseStart), margin), m_dwLastPhraseEnd);
            // Both ends move back by the margin, so phrases meet without a gap: with a margin of
            // 200, a phrase from 10,000 to 15,000 is reported as 9,800 to 14,800, and the next one
            // begins at 14,800. m_qwPhraseStart keeps the position without the margin.
            const ULONG end = std::max(Less(GetMillsFromQBytes(m_qwPosition), margin), start);
            SendPhraseMessage(start, end, PHRASE_STATE_DETECT);
            m_dwLastPhraseStart = start;
            m_dwLastPhraseEnd = end;
            m_dwPhraseBytes = 0;
            m_qwPhraseStart = m_qwPosition;
        }
        m_bInPause = false;
    }
    // A block that was cut on request does not count as voice. Silence right after such a cut
    // therefore raises no pause message and closes no phrase of its own; it joins the next voice.
    m_bVoiceSeen = !cutRequested;
    m_qwPosition += m_dwBlockBytes;
    m_dwPhraseBytes += m_dwBlockBytes;
    return 1;
}

// Ends one file; `final` is 0 for a shift. The steps are in order: the last bytes, the closing of
// the file, the last phrase or the removal, and then the ending message.
void CAudioDemand::EndProcess(int final)
{
    // The partial block belongs to the phrase under way; without a recording it is leading
    // silence, which is never written.
    if (m_dwPartialBytes > 0 && m_bRecording) {
        EncodeManagement(reinterpret_cast<const BYTE*>(m_walk.data()), m_dwPartialBytes);
        m_qwPosition += m_dwPartialBytes;
        m_dwPhraseBytes += m_dwPartialBytes;
    }
    m_dwPartialBytes = 0;

    if (m_pEncoder) QueueFileOperation(false, false, m_strCurrentFile);
    if (m_bRecording) {
        const ULONG start =
            std::max(Less(GetMillsFromQBytes(m_qwPhraseStart), ULONG(m_iTailMargin.load())), m_dwLastPhraseEnd);
        // No margin is taken off the end, unlike in PhraseManagement: no later phrase needs it,
        // and the last phrase runs to the last byte.
        const ULONG end = std::max(GetMillsFromQBytes(m_qwPosition), start);
        SendPhraseMessage(start, end, PHRASE_STATE_DETECT);
    } else if (m_pEncoder && m_bPhraseDetect &&
               (m_soundInfo.dwCodingKind == KELM_CODING_PCM || m_soundInfo.dwCodingKind == KELM_CODING_MP3)) {
        // Queued after the closing, so the encoder has finished the file and its size is known
        // when SaveElement removes it.
        QueueFileOperation(false, true, m_strCurrentFile);  // a file that never received voice
    }
    // Safe for blocks still queued, since the elements hold their own copies.
    if (final) FreeStreamBuffers();
    // Raised before processing is seen to end: WaitForProcessFinish goes on waiting until
    // the ending message has been delivered (or queued), however late this thread runs.
    m_bFinishing = true;
    m_bProcessing = false;
    m_bRecording = false;

    // Design note 2: the ending message waits for the save thread.
    WaitForSaveQueue();
    if (m_qwFedSamples == 0u && m_bNoNoticeIfEmpty) {
        m_bNoNoticeIfEmpty = false;
    } else {
        SendPhraseMessage(0, GetMillsFromQBytes(m_qwPosition), m_iEndReason);
    }
    m_bFinishing = false;
}

void CAudioDemand::FreeStreamBuffers()
{
    m_walk = {};
    m_filterBuffer = {};
    m_leftPlane = {};
    m_rightPlane = {};
    m_dwPartialBytes = 0;
}

// ---------------------------------------------------------------------------------------------
// Messages

int CAudioDemand::SendPhraseMessage(ULONG startMs, ULONG endMs, int kind)
{
    // Read once, so the null test and the call use the same pointer even if SetADDispatcher runs
    // in between.
    IAudioDemandDispatcher* const dispatcher = m_pDispatcher;
    if (!dispatcher) return -1;  // callers may run without one (an import measuring pauses)
    if (m_bSyncMode) {
        // In synchronous mode the dispatcher runs on the feeding thread and holds up the feeding
        // until it returns.
        dispatcher->OnPhraseMessage(startMs, endMs, kind);
        return 1;
    }
    UINT queued = 0;
    try {
        queued = m_messageQueue.AddTail(new CPhrDetectEle(startMs, endMs, kind));
    } catch (const std::bad_alloc&) {
        kTrace("no memory for a phrase message");
        return -1;
    }
    if (queued == 1) SetEvent(m_hMessageEvent.Get());  // see ReaquestSaveData on wake-ups
    return 1;
}

void CAudioDemand::WaitForWork(CHrdList& queue, HANDLE event)
{
    // Reset, then look again: an item queued in between sets the event anew.
    ResetEvent(event);
    // m_bRunning is tested after the reset for the same reason: StopThread clears it before it
    // sets the event, so a stop is seen either here or by the wait.
    if (queue.GetCount() == 0 && m_bRunning) WaitForSingleObject(event, INFINITE);
}

DWORD WINAPI CAudioDemand::PhraseCallBackThread(LPVOID self)
{
    static_cast<CAudioDemand*>(self)->PhraseCallBackImplement();
    return 0;
}

void CAudioDemand::PhraseCallBackImplement()
{
    while (m_bRunning) {
        auto* message = static_cast<CPhrDetectEle*>(m_messageQueue.GetHead());
        if (!message) {
            WaitForWork(m_messageQueue, m_hMessageEvent.Get());
            continue;
        }
        // Delivered before it leaves the queue, so WaitForSendCallBack returns only after it.
        if (IAudioDemandDispatcher* const dispatcher = m_pDispatcher) {
            try {
                dispatcher->OnPhraseMessage(message->m_dwStart, message->m_dwEnd, message->m_iKind);
            } catch (...) {
                kTrace("the phrase dispatcher threw; the message is dropped");
            }
        }
        m_messageQueue.RemoveHead(1);
    }
}

// ---------------------------------------------------------------------------------------------
// Saving

int CAudioDemand::EncodeManagement(const BYTE* data, ULONG bytes)
{
    // Counts as success, so that detection and messages also work with no file.
    if (!m_pEncoder) return 1;
    if (!data) return QueueFileOperation(false, false, m_strCurrentFile) ? 1 : -1;
    // Elements hold one block; a larger piece (phrase cutting off) goes in several.
    for (ULONG at = 0; at < bytes;) {
        // With blocks of 8,192, a piece of 10,000 goes as 8,192 and 1,808.
        const ULONG chunk = std::min<ULONG>(bytes - at, m_dwBlockBytes);
        CSaveDataElement* element = GetFreeDataElement();
        if (!element) {
            kTrace("no element for the data");
            m_iEndReason = PHRASE_STATE_WERR;
            return -1;
        }
        element->SetData(data + at, chunk);
        ReaquestSaveData(element);
        at += chunk;
    }
    return 1;
}

bool CAudioDemand::QueueFileOperation(bool open, bool remove, const std::string& path)
{
    CSaveDataElement* element = GetFreeDataElement();
    if (!element) {
        m_iEndReason = PHRASE_STATE_WERR;
        return false;
    }
    // With both flags off and no data the element asks for the file to be closed. The path travels
    // in the element, so the save thread does not read m_strCurrentFile, which a shift changes.
    element->m_blOpen = open ? 1 : 0;
    element->m_blDelete = remove ? 1 : 0;
    element->m_strPath = path;
    ReaquestSaveData(element);
    return true;
}

// Takes a used element if there is one, else makes a new one while fewer blocks than the stock are
// pending, else waits for the save thread. A slow encoder thus holds back the feeder instead of
// filling the memory. Null comes back only when an allocation fails.
CSaveDataElement* CAudioDemand::GetFreeDataElement()
{
    for (;;) {
        if (auto* element = static_cast<CSaveDataElement*>(m_freePool.RemoveHead(0))) {
            element->Reset();
            return element;
        }
        const DWORD queued = DWORD(std::max(m_nPendingSaves.load(), 0));
        if (m_bPoolGrowth && queued < m_dwStockBlocks) {
            try {
                auto* element = new CSaveDataElement(m_dwBlockBytes);
                TraceFormat("SaveDataBufferCount %u/%u", queued + 1, m_dwStockBlocks);
                return element;
            } catch (const std::bad_alloc&) {
                return nullptr;
            }
        }
        WaitForSaveThread([this] { return m_freePool.GetCount() > 0; });
    }
}

template <class Done>
void CAudioDemand::WaitForSaveThread(Done done)
{
    // Blocks too few for a batch may be lying in the queue with the save thread asleep; without
    // this wake-up both threads would wait for each other.
    WakeSaveThread(false);
    // Raised before the condition is tested, because the save thread reads it after returning an
    // element and sets the event only if it is up. There is one flag and one event, so only one
    // thread at a time may wait here.
    m_bFeederWaiting = true;
    while (!done()) {
        ResetEvent(m_hFreeEvent.Get());
        // Tested again after the reset, so an element returned just before the reset is not
        // missed.
        if (!done()) WaitForSingleObject(m_hFreeEvent.Get(), INFINITE);
    }
    m_bFeederWaiting = false;
}

// Wake-ups: a thread waits only after it has reset its event and found nothing to do, so
// an event needs setting only when its thread may be waiting: the message thread when its
// queue becomes non-empty, the feeder only while it waits, and the save thread once a
// quarter of the record stock has gathered, or before the feeder waits for it. Waking the
// save thread for every block would cost more than writing the block.
void CAudioDemand::ReaquestSaveData(CSaveDataElement* element)
{
    // Counted before it is queued: the save thread could otherwise finish it first, and
    // WaitForSaveQueue could see 0 with an element still on its way.
    ++m_nPendingSaves;
    m_saveQueue.AddTail(element);
}

void CAudioDemand::WakeSaveThread(bool batchOnly)
{
    const UINT queued = m_saveQueue.GetCount();
    // A stock of 108 blocks wakes the thread at 27; the minimum of 1 serves stocks of fewer than
    // 4.
    if (queued > 0 && (!batchOnly || queued >= std::max<DWORD>(m_dwStockBlocks / 4, 1))) SetEvent(m_hSaveEvent.Get());
}

void CAudioDemand::WaitForSaveQueue()
{
    // Waits on the pending count because it falls only after an element is back in the pool, so
    // callers may empty the pool afterwards.
    WaitForSaveThread([this] { return m_nPendingSaves == 0; });
}

DWORD WINAPI CAudioDemand::SaveThread(LPVOID self)
{
    static_cast<CAudioDemand*>(self)->SaveImplement();
    return 0;
}

void CAudioDemand::SaveImplement()
{
    while (m_bRunning) {
        auto* element = static_cast<CSaveDataElement*>(m_saveQueue.GetHead());
        if (!element) {
            WaitForWork(m_saveQueue, m_hSaveEvent.Get());
            continue;
        }
        // A throw must not skip the lines after the catch: the element would stay pending and the
        // feeder would wait for it for good.
        try {
            SaveElement(*element);
        } catch (...) {
            kTrace("the encoder threw");
            m_iEndReason = PHRASE_STATE_WERR;
        }
        m_saveQueue.RemoveHead(0);
        // The pool and the count are updated before the feeder is woken, since it tests them as
        // soon as it wakes.
        m_freePool.AddTail(element);
        --m_nPendingSaves;
        if (m_bFeederWaiting) SetEvent(m_hFreeEvent.Get());
    }
}

// Tells the four kinds of element apart: open, delete, close (no flag and no data) and data. The
// encoder is called from this thread, in queue order.
void CAudioDemand::SaveElement(CSaveDataElement& element)
{
    CKelmAudioEncoder* const encoder = m_pEncoder;
    if (!encoder) return;
    if (element.m_blOpen) {
        encoder->SetQuality(m_iEncodeQuality);
        m_bSaveFileOpened = encoder->InitAudioEncode(element.m_strPath.c_str(), &m_soundInfo) == 0;
        m_strSaveFileOpened = element.m_strPath;
        // The blocks that follow then fail to encode, which ends the recording.
        if (!m_bSaveFileOpened) TraceFormat("!!!!! Error InitAudioEncode");
    } else if (element.m_blDelete) {
        // Only a regular file this thread created itself: never a device or a file that
        // failed to open under that name.
        const bool ours = m_bSaveFileOpened && m_strSaveFileOpened == element.m_strPath &&
                          kelm::platform::GetPathKind(element.m_strPath.c_str()) == kelm::platform::PathKind::File;
        if (ours && DeleteFileA(element.m_strPath.c_str())) {
            TraceFormat("FileDelete %s", element.m_strPath.c_str());
            const CriticalSectionGuard lock(m_stateLock);
            // Takes back what closing this file added below. The total runs over all files since
            // InitFeedData, so a removed file leaves it as it was before.
            m_qwLastFileSize -= m_qwSaveClosedSize;
        }
    } else if (element.m_dwDataLength == 0) {
        // A call without data finishes the file, and only then is its size asked for. This also
        // happens after a write error, so the file is closed in either case.
        const bool finished = encoder->Encode(nullptr, 0) == 0;
        ULONG low = 0, high = 0;
        encoder->GetLastFileSize(&low, &high);
        m_qwSaveClosedSize.m_qwValue.dwLow = low;
        m_qwSaveClosedSize.m_qwValue.dwHigh = high;
        {
            const CriticalSectionGuard lock(m_stateLock);
            m_qwLastFileSize += m_qwSaveClosedSize;
        }
        if (!finished) {
            kTrace("the file could not be finished");
            m_iEndReason = PHRASE_STATE_WERR;
        }
    } else if (m_iEndReason != PHRASE_STATE_WERR) {
        if (encoder->Encode(element.m_data.data(), element.m_dwDataLength) != 0) {
            kTrace("Encode error");
            m_iEndReason = PHRASE_STATE_WERR;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Threads

bool CAudioDemand::StartThread(int stackBytes)
{
    if (m_bRunning) return true;
    m_hMessageEvent.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    m_hSaveEvent.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!m_hMessageEvent || !m_hSaveEvent || !m_hFreeEvent) return false;
    // Set before the threads start, because their loops test it first and would end at once.
    m_bRunning = true;
    m_hSaveThread = kelm::audio::StartWorkerThread(SaveThread, this, stackBytes);
    m_hCallBackThread = kelm::audio::StartWorkerThread(PhraseCallBackThread, this, stackBytes);
    if (m_hSaveThread && m_hCallBackThread) return true;
    kTrace("the threads could not be started");
    StopThread();
    return false;
}

void CAudioDemand::StopThread()
{
    // Cleared before the events are set, so a woken thread finds it false and leaves its loop.
    m_bRunning = false;
    if (m_hSaveEvent) SetEvent(m_hSaveEvent.Get());
    if (m_hMessageEvent) SetEvent(m_hMessageEvent.Get());
    kelm::audio::EndWorkerThread(m_hSaveThread, "SaveThread not end");
    kelm::audio::EndWorkerThread(m_hCallBackThread, "PhraseCallBackThread not end");
}

// ---------------------------------------------------------------------------------------------
// Filters

bool CAudioDemand::AnyFilterOn() const
{
    // Tests the finished designs, not the switches, so a stage that was refused lets the sound
    // through unchanged.
    return m_hiPass.bDesigned || m_loPass.bDesigned || m_band.bDesigned;
}

void CAudioDemand::DesignStage(FilterStage& stage, const char* name)
{
    stage.bDesigned = false;
    if (!stage.bOn) return;
    const FilterCoefficient& c = stage.coefficient;
    if (m_soundInfo.dwBytesPerSample != 2 || m_soundInfo.dwChannels > 2) {
        TraceFormat("%s: left off, the filters take 16-bit mono or stereo only", name);
        return;
    }
    // The rate goes into a copy, so the stored settings hold for any format and are designed anew
    // for the next one.
    FilterCoefficient design = c;
    design.dSampleRate = m_soundInfo.dwSamplesPerSec;
    const int type = &stage == &m_band ? FILTER_TYPE_FIR : FILTER_TYPE_IIR;
    bool designed = true;
    // One filter per channel, so the left and right signals do not mix in a filter's history. One
    // refusal leaves the whole stage off.
    for (CDigitalFilter& filter : stage.filters) {
        filter.SetFilterType(type);
        designed = designed && filter.SetFilter(&design) == 1;
    }
    stage.bDesigned = designed;
    TraceFormat("%s: %.0f Hz %.0f Hz order %d at %u Hz%s", name, c.dFirstFreq, c.dSecondFreq, c.iOrder,
                m_soundInfo.dwSamplesPerSec, designed ? "" : ": refused, left off");
}

void CAudioDemand::InitFilter()
{
    DesignStage(m_hiPass, "HiPassFilter");
    DesignStage(m_loPass, "LoPassFilter");
    DesignStage(m_band, "BandFilter");
}

void CAudioDemand::Filter(short* samples, int count)
{
    if (!AnyFilterOn() || count <= 0) return;
    if (m_soundInfo.dwChannels == 1) {
        FilterChannel(0, samples, count);
        return;
    }
    // Stereo samples alternate, and a filter needs one channel in a row: 5,000 samples become two
    // planes of 2,500, are filtered and are woven together again. More than two channels do not
    // get here, since DesignStage refuses them.
    const int planeCount = CSConvert::Channel2toLR(m_leftPlane.data(), m_rightPlane.data(), samples, count) / 2;
    FilterChannel(0, m_leftPlane.data(), planeCount);
    FilterChannel(1, m_rightPlane.data(), planeCount);
    CSConvert::ChannelLRto2(samples, m_leftPlane.data(), m_rightPlane.data(), count);
}

void CAudioDemand::FilterChannel(int channel, short* plane, int count)
{
    // The stages run in place, one after another, each on the output of the one before: high-pass,
    // low-pass, then band.
    for (FilterStage* stage : {&m_hiPass, &m_loPass, &m_band}) {
        if (stage->bDesigned) stage->filters[channel].Filtering(plane, plane, count);
    }
}
