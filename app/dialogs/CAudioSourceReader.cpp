#include "app/dialogs/CAudioSourceReader.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "app/shellbase/RecordLog.h"
#include "lib/audio/CKelmMp3MulDec.h"
#include "lib/audio/CKelmMp3UchEnc.h"
#include "lib/audio/CKelmWavDecoder.h"
#include "lib/audio/CKelmWavEncoder.h"
#include "lib/audio/CSConvert.h"
#include "platform/CodePage.h"

namespace {

bool IsMpegName(std::string_view name)
{
    using kelm::platform::EndsNoCase;
    return EndsNoCase(name, ".mp3") || EndsNoCase(name, ".mp2") || EndsNoCase(name, ".mpg");
}

bool IsMpegKind(DWORD kind) { return kind == KELM_CODING_MP3 || kind == KELM_CODING_MPEG; }

/// value x numerator / denominator, rounded half away from zero, in 64 bits.
int64_t ScaleRounded(int64_t value, int64_t numerator, int64_t denominator)
{
    const int64_t product = value * numerator;
    const bool negative = (product < 0) != (denominator < 0);
    const uint64_t top = product < 0 ? uint64_t(-product) : uint64_t(product);
    const uint64_t bottom = denominator < 0 ? uint64_t(-denominator) : uint64_t(denominator);
    const uint64_t rounded = (top + bottom / 2) / bottom;
    return negative ? -int64_t(rounded) : int64_t(rounded);
}

short* Samples(BYTE* bytes) { return reinterpret_cast<short*>(bytes); }

bool IsMonoOrStereo(DWORD channels) { return channels == 1 || channels == 2; }

constexpr DWORD kMaxLowering = 64;

}  // namespace

CAudioSourceReader::CAudioSourceReader()
    : m_pMp3Decoder(std::make_unique<CKelmMp3MulDec>()), m_pWavDecoder(std::make_unique<CKelmWavDecoder>())
{
}

CAudioSourceReader::~CAudioSourceReader() { Close(); }

CKelmAudioDecoder* CAudioSourceReader::SelectDecoder(LPCSTR path)
{
    Close();
    m_bWiden = false;
    m_bResample = false;
    m_dwChannelChange = 0;
    const std::string_view name(path ? path : "");
    if (IsMpegName(name)) return m_pMp3Decoder.get();
    if (!kelm::platform::EndsNoCase(name, ".wav")) return nullptr;
    if (m_pWavDecoder->GetPlayTime(path, 0, 0) != 0) return m_pWavDecoder.get();
    // A ".wav" the WAV decoder cannot time may hold MPEG audio in RIFF.
    if (m_pMp3Decoder->GetPlayTime(path, 0, 0) != 0) return m_pMp3Decoder.get();
    m_pMp3Decoder->EndDecode();
    m_pMp3Decoder->CloseAudioFile();
    return m_pWavDecoder.get();
}

void CAudioSourceReader::ApplyGain(short* samples, DWORD bytes)
{
    if (!samples || m_iGainNumerator == m_iGainDenominator) return;
    for (DWORD i = 0; i < bytes / 2; ++i) {
        const int64_t scaled = ScaleRounded(samples[i], m_iGainNumerator, m_iGainDenominator);
        samples[i] = short(std::clamp<int64_t>(scaled, SHRT_MIN, SHRT_MAX));
    }
}

DWORD CAudioSourceReader::GetPlayTime(LPCSTR path, DWORD startMs, DWORD endMs)
{
    CKelmAudioDecoder* decoder = SelectDecoder(path);
    if (!decoder) return 0;
    const DWORD ms = decoder->GetPlayTime(path, startMs, endMs);
    decoder->EndDecode();
    decoder->CloseAudioFile();
    return ms;
}

DWORD CAudioSourceReader::GetPosition()
{
    const DWORD bytesPerSec = m_source.dwAvgBytesPerSec;
    if (!m_pDecoder || bytesPerSec == 0) return 0;
    const uint64_t rounded = (m_qwDecoded * 1000 + bytesPerSec / 2) / bytesPerSec;
    // Rounding up must not carry the position past the duration of what the open found (the
    // whole ms the decoder times) nor past the window: a player would show more time than
    // the file holds.
    uint64_t limit = std::max(m_qwReported, m_qwDecoded) * 1000 / bytesPerSec;
    if (m_bWindow && m_dwWindowMs != 0) limit = std::min<uint64_t>(limit, m_dwWindowMs);
    return DWORD(std::min({rounded, limit, uint64_t(0xFFFFFFFFu)}));
}

int CAudioSourceReader::Open(LPCSTR path, KELMSOUNDINFO* source, DWORD startMs, DWORD endMs)
{
    return OpenConvert(path, source, nullptr, startMs, endMs);
}

int CAudioSourceReader::OpenConvert(LPCSTR path, KELMSOUNDINFO* source, KELMSOUNDINFO* target, DWORD startMs,
                                    DWORD endMs)
{
    m_pPending = nullptr;
    m_dwPending = 0;
    m_qwDecoded = 0;
    // An abandoned file's output must not count against the next one's padding.
    m_qwOutput = 0;
    m_bEnded = false;
    m_strPath = path ? path : "";
    if (source) *source = KELMSOUNDINFO{};

    CKelmAudioDecoder* decoder = SelectDecoder(path);
    if (!decoder) return -1;
    KELMSOUNDINFO format{};
    const DWORD bytes = decoder->InitAudioDecode(path, startMs, endMs, &format);
    if (bytes == CKelmAudioDecoder::kDecodeFailed) {
        decoder->EndDecode();
        decoder->CloseAudioFile();
        return -1;
    }
    m_pDecoder = decoder;
    if (source) *source = format;
    m_source = format;
    m_qwReported = bytes;

    // The conversion steps handle mono and stereo of 8 or 16 bits only; anything else would
    // be read as garbage, so it is refused with nothing left open.
    const DWORD frame = format.dwChannels * format.dwBytesPerSample;
    if (!IsMonoOrStereo(format.dwChannels) || (format.dwBytesPerSample != 1 && format.dwBytesPerSample != 2) ||
        format.dwSamplesPerSec == 0 || format.dwAvgBytesPerSec == 0) {
        Close();
        return -1;
    }
    const DWORD align = format.dwBlockAlign != 0 ? format.dwBlockAlign : frame;

    // The window in 64 bits and to the millisecond: whole seconds first would drop up to a
    // second of every span.
    m_bWindow = startMs != 0 || endMs != 0;
    m_qwWindow = 0;
    m_dwWindowMs = endMs > startMs ? endMs - startMs : 0;
    if (m_bWindow) {
        if (endMs == 0)
            m_qwWindow = bytes;
        else if (endMs > startMs)
            m_qwWindow = uint64_t(endMs - startMs) * format.dwAvgBytesPerSec / 1000;
        if (m_qwWindow % align != 0) m_qwWindow += align - m_qwWindow % align;
    }

    uint64_t factor = 1;
    if (format.dwBytesPerSample == 1) {
        m_bWiden = true;
        factor *= 2;
    }
    m_target = KELMSOUNDINFO{};
    m_dRatio = 0.0;
    if (target) {
        // A header may claim any rate; the resampler is made for lowering by 64 at most (and
        // raising far is refused below, by the block it leaves).
        if (!IsMonoOrStereo(target->dwChannels) || target->dwSamplesPerSec == 0 ||
            format.dwSamplesPerSec / kMaxLowering > target->dwSamplesPerSec || target->dwSamplesPerSec > INT_MAX ||
            format.dwSamplesPerSec > INT_MAX) {
            Close();
            return -1;
        }
        m_target = *target;
        const DWORD inRate = format.dwSamplesPerSec, outRate = target->dwSamplesPerSec;
        m_dRatio = double(outRate) / double(inRate);
        if (target->dwChannels != format.dwChannels) {
            m_dwChannelChange = format.dwChannels;
            if (format.dwChannels == 1) factor *= 2;
        }
        if (outRate != inRate) {
            m_bResample = true;
            if (outRate > inRate) factor = uint64_t(ScaleRounded(int64_t(factor), outRate, inRate)) + 1;
            if (m_dwChannelChange == 1) m_dRatio *= 2.0;
            if (m_dwChannelChange == 2) m_dRatio /= 2.0;
        }
        if (target->dwAvgBytesPerSec == 0) target->dwAvgBytesPerSec = outRate * target->dwChannels * 2;
    }
    m_dwFactor = DWORD(std::min<uint64_t>(factor, kHalfBytes + 1));
    m_dwBlockSize = (kHalfBytes / m_dwFactor / 2) & ~DWORD(1);
    // A block smaller than a frame would ask the decoder for nothing for ever.
    if (m_dwBlockSize < frame) {
        Close();
        return -1;
    }
    if (m_bResample) {
        m_resample.Initialize(int(m_target.dwSamplesPerSec), int(format.dwSamplesPerSec), int(format.dwChannels),
                              int(kHalfBytes));
        // The frames the resampler holds back come out at the end and go through the channel
        // step in one half.
        const DWORD flushBytes = DWORD(m_resample.FlushBound()) * (m_dwChannelChange == 1 ? 2 : 1);
        if (flushBytes > kHalfBytes / 2) {
            Close();
            return -1;
        }
    }

    if (!m_bWindow) return bytes > DWORD(INT_MAX) ? INT_MAX : int(bytes);
    return m_qwWindow > uint64_t(INT_MAX) ? INT_MAX : int(m_qwWindow);
}

DWORD CAudioSourceReader::Convert(BYTE*& from, DWORD bytes)
{
    BYTE* const halves[2] = {m_work, m_work + kHalfBytes};
    auto other = [&] { return from == halves[0] ? halves[1] : halves[0]; };
    if (m_bWiden) {
        BYTE* to = other();
        bytes = DWORD(CSConvert::Quantum8to16(Samples(to), from, int(bytes))) * 2;
        from = to;
    }
    if (m_bResample) {
        BYTE* to = other();
        bytes = DWORD(m_resample.Resampling(Samples(to), Samples(from), int(bytes)));
        from = to;
    }
    if (m_dwChannelChange == 1) {
        BYTE* to = other();
        bytes = DWORD(CSConvert::Channel1to2(Samples(to), Samples(from), int(bytes / 2))) * 2;
        from = to;
    } else if (m_dwChannelChange == 2) {
        BYTE* to = other();
        bytes = DWORD(CSConvert::Channel2to1(Samples(to), Samples(from), int(bytes / 2))) * 2;
        from = to;
    }
    return bytes;
}

DWORD CAudioSourceReader::PadEnd(BYTE* block, DWORD bytes)
{
    const DWORD frame = m_target.dwChannels * 2;
    // The ratio is of 16-bit bytes: an 8-bit source's bytes count twice.
    const double sourceBytes = double(m_qwDecoded) * (m_bWiden ? 2.0 : 1.0);
    const uint64_t expected = uint64_t(sourceBytes * m_dRatio);
    const uint64_t produced = m_qwOutput + bytes;
    uint64_t pad = expected > produced ? expected - produced : 0;
    if (pad % frame != 0) {
        m_dwPadRemainder += DWORD(pad % frame);
        pad -= pad % frame;
    }
    if (m_dwPadRemainder >= frame) {
        pad += m_dwPadRemainder - m_dwPadRemainder % frame;
        m_dwPadRemainder %= frame;
    }
    const DWORD room = (kHalfBytes - bytes) / frame * frame;
    pad = std::min<uint64_t>(pad, room);
    std::memset(block + bytes, 0, size_t(pad));
    return bytes + DWORD(pad);
}

DWORD CAudioSourceReader::DecodeBlock(BYTE** block)
{
    if (block) *block = nullptr;
    if (!m_pDecoder || m_bEnded) return 0;
    BYTE* at = m_work;
    DWORD count = 0;
    DWORD bytes = 0;
    do {
        // A block the resampler keeps whole, its filter waiting for more input than a block
        // holds, is not the end: read on.
        at = m_work;
        count = 0;
        if (!m_bWindow || m_qwDecoded < m_qwWindow) {
            count = m_pDecoder->GetNextPcm(at, m_dwBlockSize);
            m_qwDecoded += count;
            if (m_bWindow && m_qwDecoded > m_qwWindow) {
                count -= DWORD(m_qwDecoded - m_qwWindow);
                m_qwDecoded = m_qwWindow;
            }
        }
        if (count != 0) bytes = Convert(at, count);
    } while (count != 0 && bytes == 0);
    if (count == 0) {
        // The end of the data: what the resampler still holds, then the padding that keeps
        // the output as long as the source times the rate ratio.
        m_bEnded = true;
        if (m_bResample) {
            at = m_work + kHalfBytes;
            bytes = DWORD(m_resample.Flush(Samples(at)));
            const bool resample = m_bResample, widen = m_bWiden;
            m_bResample = m_bWiden = false;  // only the channel step is left for these frames
            bytes = Convert(at, bytes);
            m_bResample = resample;
            m_bWiden = widen;
            bytes = PadEnd(at, bytes);
        }
        m_qwOutput = 0;
        if (bytes == 0) return 0;
    }
    ApplyGain(Samples(at), bytes);
    if (count != 0) m_qwOutput += bytes;
    m_pPending = at;
    m_dwPending = bytes;
    if (block) *block = at;
    return bytes;
}

DWORD CAudioSourceReader::Read(BYTE* buffer, DWORD length)
{
    if (!m_pDecoder || !buffer) return 0;
    DWORD copied = 0;
    while (copied < length) {
        if (m_dwPending == 0 && DecodeBlock(nullptr) == 0) break;
        const DWORD take = std::min(m_dwPending, length - copied);
        std::memcpy(buffer + copied, m_pPending, take);
        m_pPending += take;
        m_dwPending -= take;
        copied += take;
    }
    return copied;
}

void CAudioSourceReader::Close()
{
    if (!m_pDecoder) return;
    if (m_bResample) m_resample.Delete();
    m_pDecoder->EndDecode();
    m_pDecoder->CloseAudioFile();
    m_pDecoder = nullptr;
    m_source = KELMSOUNDINFO{};
    m_pPending = nullptr;
    m_dwPending = 0;
    m_dwBlockSize = 0;
}

int CAudioSourceReader::IsSameFormat(const KELMSOUNDINFO* info) const
{
    if (!m_pDecoder || !info) return 0;
    const bool same = info->dwCodingKind == m_source.dwCodingKind &&
                      info->dwSamplesPerSec == m_source.dwSamplesPerSec &&
                      info->dwChannels == m_source.dwChannels &&
                      info->dwBytesPerSample == m_source.dwBytesPerSample &&
                      (!IsMpegKind(m_source.dwCodingKind) || info->dwBitRate == m_source.dwBitRate);
    return same ? 1 : 0;
}

BOOL CAudioSourceReader::SetGain(int numerator, int denominator)
{
    if (denominator == 0) return FALSE;
    m_iGainNumerator = numerator;
    m_iGainDenominator = denominator;
    return TRUE;
}

DWORD CAudioSourceReader::GetPeakLevel(LPCSTR path, DWORD startMs, DWORD endMs)
{
    if (Open(path, nullptr, startMs, endMs) < 0) {
        WriteRecordLog("  NG : Decode Start!!!\n");
        return 0;
    }
    int lowest = 0, highest = 0;
    BYTE* block = nullptr;
    for (DWORD bytes; (bytes = DecodeBlock(&block)) != 0;) {
        const short* samples = Samples(block);
        for (DWORD i = 0; i < bytes / 2; ++i) {
            lowest = std::min<int>(lowest, samples[i]);
            highest = std::max<int>(highest, samples[i]);
        }
    }
    Close();
    // The magnitude in 32 bits: -32,768 has no 16-bit magnitude.
    return DWORD(std::max(highest, std::min(-lowest, int(SHRT_MAX))));
}

std::unique_ptr<CKelmAudioEncoder> CreateAudioEncoder(int codingKind)
{
    switch (codingKind) {
    case int(KELM_CODING_PCM):
    case int(KELM_CODING_ADPCM):
        return std::make_unique<CKelmWavEncoder>();
    case int(KELM_CODING_MP3):
        return std::make_unique<CKelmMp3UchEnc>();
    default:
        return nullptr;
    }
}
