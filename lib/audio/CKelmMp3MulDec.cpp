#include "lib/audio/CKelmMp3MulDec.h"

#include <algorithm>
#include <array>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "lib/audio/RiffWave.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"

using kelm::audio::MpegFrameHeader;
using kelm::audio::MpegVbrHeader;
using kelm::platform::CriticalSectionGuard;

namespace {

// Frames decoded and dropped before the wanted one after a seek: enough to refill the
// layer III bit reservoir and the filter banks. libmpg123's synthesis also keeps a ring
// position that moves on with every frame and changes the last bit of some samples, so
// decoding starts on a multiple of 8 frames, where a decode from the start has it too:
// the output then equals that decode to the bit.
constexpr uint64_t kPrimingFrames = 8;
constexpr uint64_t kSynthesisCycleFrames = 8;
// Bytes read at a time while looking for the first frame.
constexpr size_t kScanBlockBytes = 8192;
constexpr DWORD kId3v1Bytes = 128;

constexpr kelm::platform::TraceTag kTrace("CKelmMp3MulDec");

// "The decoding is already over", in CP932.
constexpr char kDecodeOverTrace[] =
    "!!!!!!\x82\xe0\x82\xa4\x82\xc5\x83\x52\x81\x5b\x83\x68\x8f\x49\x82\xed\x82\xc1\x82\xc4\x82\xe9";

// Layer I and II audio, and whatever a name calls other MPEG audio, is not MP3: a book
// that stores MP3 must not take it as such.
DWORD CodingKind(const char* name, const MpegFrameHeader& header)
{
    using kelm::platform::EndsNoCase;
    const std::string_view text = name != nullptr ? name : "";
    const bool otherMpegName = EndsNoCase(text, ".mp2") || EndsNoCase(text, ".mpg") || EndsNoCase(text, ".mpeg");
    return (header.layer == 3 && !otherMpegName) ? KELM_CODING_MP3 : KELM_CODING_MPEG;
}

DWORD ClampToDword(uint64_t value)
{
    return static_cast<DWORD>(std::min<uint64_t>(value, 0xFFFFFFFEu));
}

}  // namespace

CKelmMp3MulDec::CKelmMp3MulDec() : m_pHandleProvider(this)
{
}

CKelmMp3MulDec::~CKelmMp3MulDec()
{
    CloseAudioFileCore();
}

CKelmMp3MulHandle* CKelmMp3MulDec::OpenMp3Handle()
{
    auto* handle = new (std::nothrow) CKelmMp3MulHandle();
    if (handle != nullptr && !handle->IsUsable()) {
        delete handle;
        return nullptr;
    }
    return handle;
}

void CKelmMp3MulDec::CloseMp3Handle(CKelmMp3MulHandle* handle)
{
    // The default provider made it with new in OpenMp3Handle.
    delete handle;
}

void CKelmMp3MulDec::SetMp3HandleInterface(IKelmMp3MulDec* provider)
{
    CriticalSectionGuard lock(m_csLock);
    EndDecodeCore();
    m_pHandleProvider = provider != nullptr ? provider : this;
}

bool CKelmMp3MulDec::SearchWavHeader()
{
    using namespace kelm::audio;
    RiffWaveLayout layout;
    const RiffStatus status = ReadRiffWave(
        [this](uint64_t offset, std::span<BYTE> buffer) { return ReadAt(offset, buffer); }, m_dwDataEnd, &layout);
    if (status == RiffStatus::NotRiffWave) return true;
    if (status != RiffStatus::Ok || layout.formatTag != kWaveTagMpegLayer3) {
        kTrace("a RIFF file without MPEG audio");
        return false;
    }
    m_dwAudioOffset = layout.dataOffset;
    m_dwStreamEnd = layout.dataOffset + layout.dataBytes;
    return true;
}

bool CKelmMp3MulDec::IsConfirmedFrame(uint64_t at, const MpegFrameHeader& header)
{
    const uint64_t next = at + header.frameBytes;
    if (next == m_dwStreamEnd) return true;
    if (next + 4 > m_dwStreamEnd) return false;
    BYTE bytes[4];
    if (ReadAt(next, bytes) != 4) return false;
    MpegFrameHeader following;
    if (kelm::audio::ParseMpegFrameHeader(bytes, &following)) return kelm::audio::SameMpegStream(header, following);
    // The last frame, followed by an ID3v1 tag.
    return bytes[0] == 'T' && bytes[1] == 'A' && bytes[2] == 'G';
}

bool CKelmMp3MulDec::FindConfirmedFrame(uint64_t from, uint64_t* at, MpegFrameHeader* header)
{
    std::vector<BYTE> block(kScanBlockBytes);
    uint64_t blockStart = from;
    while (blockStart + 4 <= m_dwStreamEnd) {
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(block.size(), m_dwStreamEnd - blockStart));
        const int64_t got = ReadAt(blockStart, std::span<BYTE>(block.data(), wanted));
        if (got < 4) return false;
        for (size_t i = 0; i + 4 <= static_cast<size_t>(got); ++i) {
            MpegFrameHeader candidate;
            if (block[i] != 0xFF || !kelm::audio::ParseMpegFrameHeader(std::span<const BYTE>(&block[i], 4), &candidate))
                continue;
            // A header alone is often a false sync (in junk, in a tag's picture); the next
            // frame's header makes it a stream.
            if (IsConfirmedFrame(blockStart + i, candidate)) {
                *at = blockStart + i;
                *header = candidate;
                return true;
            }
        }
        if (static_cast<size_t>(got) < wanted) return false;
        blockStart += static_cast<uint64_t>(got) - 3;
    }
    return false;
}

bool CKelmMp3MulDec::ReadMp3Header()
{
    if (m_bHeaderParsed) return true;
    m_dwAudioOffset = 0;
    m_dwStreamEnd = m_dwDataEnd;
    if (m_strFileName.Find(".GDF") < 0 && !SearchWavHeader()) return false;

    // ID3v2 tags are skipped whole, so a picture inside them is never scanned.
    for (;;) {
        BYTE tag[10];
        if (m_dwStreamEnd - m_dwAudioOffset < sizeof tag || ReadAt(m_dwAudioOffset, tag) != sizeof tag) break;
        const DWORD tagBytes = kelm::audio::Id3v2TagBytes(tag);
        if (tagBytes == 0) break;
        if (tagBytes >= m_dwStreamEnd - m_dwAudioOffset) return false;
        m_dwAudioOffset += tagBytes;
    }

    uint64_t first = 0;
    MpegFrameHeader header;
    if (!FindConfirmedFrame(m_dwAudioOffset, &first, &header)) {
        kTrace("no MPEG audio frame found");
        return false;
    }
    m_dwAudioOffset = static_cast<DWORD>(first);
    // The first frame's opening bytes hold its VBR header (a Xing table ends at byte 152).
    std::array<BYTE, 192> headerBlock{};
    const size_t blockBytes = static_cast<size_t>(std::min<uint64_t>(headerBlock.size(), m_dwStreamEnd - first));
    const int64_t got = ReadAt(first, std::span<BYTE>(headerBlock.data(), blockBytes));
    if (got < 4) return false;
    m_firstHeader = header;
    m_vbr = kelm::audio::ParseMpegVbrHeader(std::span<const BYTE>(headerBlock.data(), size_t(got)), header);
    m_dwFirstAudioFrame = m_dwAudioOffset;
    if (m_vbr.IsInfoFrame()) m_dwFirstAudioFrame = static_cast<DWORD>(std::min<uint64_t>(first + header.frameBytes, m_dwStreamEnd));

    // An ID3v1 tag at the end is no audio.
    BYTE tail[3];
    if (m_dwStreamEnd - m_dwFirstAudioFrame >= kId3v1Bytes && ReadAt(m_dwStreamEnd - kId3v1Bytes, tail) == 3 &&
        tail[0] == 'T' && tail[1] == 'A' && tail[2] == 'G')
        m_dwStreamEnd -= kId3v1Bytes;

    // A frame count of 0 is an unfinished header (the encoder stopped before filling it).
    m_nTotalFrames = (m_vbr.hasFrames && m_vbr.frames > 0)
                         ? m_vbr.frames
                         : kelm::audio::MpegConstantRateFrames(header, m_dwStreamEnd - m_dwFirstAudioFrame);
    m_dwBitRate = header.bitRate;
    if (m_vbr.IsVariableRate()) {
        uint64_t dataBytes = m_dwStreamEnd - m_dwAudioOffset;
        if (m_vbr.hasBytes && m_vbr.bytes > 0) dataBytes = std::min<uint64_t>(dataBytes, m_vbr.bytes);
        m_dwBitRate = ClampToDword(8 * dataBytes * header.samplesPerSec / (uint64_t{m_vbr.frames} * header.samplesPerFrame));
    }
    m_bHeaderParsed = true;
    return true;
}

DWORD CKelmMp3MulDec::FrameOffset(uint64_t frame)
{
    // From the first frame, an information frame included: the decoder skips it itself.
    if (frame == 0) return m_dwAudioOffset;
    const MpegFrameHeader& header = m_firstHeader;
    if (!m_vbr.IsVariableRate()) {
        // Encoders pad with their own phase of the same rule: the frame starts within a
        // slot or two of the computed offset.
        const int64_t target = int64_t{m_dwFirstAudioFrame} + int64_t(kelm::audio::MpegConstantRateBytes(header, frame));
        const int64_t reach = 2 * int64_t{header.slotBytes};
        for (int64_t distance = 0; distance <= reach; ++distance) {
            for (const int64_t at : {target - distance, target + distance}) {
                BYTE bytes[4];
                MpegFrameHeader found;
                if (at < m_dwFirstAudioFrame || at + 4 > int64_t{m_dwStreamEnd} || ReadAt(uint64_t(at), bytes) != 4 ||
                    !kelm::audio::ParseMpegFrameHeader(bytes, &found) || !kelm::audio::SameMpegStream(header, found) ||
                    !IsConfirmedFrame(uint64_t(at), found))
                    continue;
                return static_cast<DWORD>(at);
            }
        }
        kTrace("no frame where the constant rate puts it; the decoder resyncs");
        return static_cast<DWORD>(std::min<int64_t>(target, m_dwStreamEnd));
    }
    // Variable bit rate: where the table of contents (else the average rate) puts the
    // frame's time, then the next frame from there.
    uint64_t streamBytes = m_dwStreamEnd - m_dwAudioOffset;
    if (m_vbr.hasBytes && m_vbr.bytes > 0) streamBytes = std::min<uint64_t>(streamBytes, m_vbr.bytes);
    const double timeFraction = double(frame) / double(m_nTotalFrames);
    const double byteFraction = m_vbr.hasToc ? kelm::audio::MpegTocByteFraction(m_vbr.toc, timeFraction) : timeFraction;
    uint64_t target = m_dwAudioOffset + static_cast<uint64_t>(byteFraction * double(streamBytes));
    target = std::clamp<uint64_t>(target, m_dwFirstAudioFrame, m_dwStreamEnd);
    uint64_t at = 0;
    MpegFrameHeader found;
    if (FindConfirmedFrame(target, &at, &found) && kelm::audio::SameMpegStream(header, found)) return static_cast<DWORD>(at);
    return static_cast<DWORD>(target);
}

DWORD CKelmMp3MulDec::InitAudioDecodeCore(const char* name, DWORD startMs, DWORD endMs, KELMSOUNDINFO* info)
{
    if (!OpenForDecode(name, [this] { return ReadMp3Header(); })) return kDecodeFailed;
    const MpegFrameHeader& header = m_firstHeader;
    KELMSOUNDINFO format{};
    format.dwSamplesPerSec = header.samplesPerSec;
    format.dwChannels = header.channels;
    format.dwBytesPerSample = 2;
    format.dwBlockAlign = 2 * header.channels;
    format.dwAvgBytesPerSec = format.dwBlockAlign * header.samplesPerSec;
    format.dwBlockLength = format.dwAvgBytesPerSec / 10;
    format.dwBitRate = m_dwBitRate;
    format.dwCodingKind = CodingKind(name, header);

    if (m_pMp3Handle == nullptr) m_pMp3Handle = m_pHandleProvider->OpenMp3Handle();
    if (m_pMp3Handle == nullptr || !m_pMp3Handle->Start(header.samplesPerSec, header.channels)) {
        kelm::platform::TraceFormat("Decoder init error");
        EndDecodeCore();
        return kDecodeFailed;
    }
    m_format = format;
    if (info != nullptr) *info = format;

    // The frame that holds the start, and the 8 to 15 frames before it that prime the
    // decoder. A start past the end positions at the end.
    const uint64_t samplesPerFrame = header.samplesPerFrame;
    const uint64_t wanted = uint64_t{startMs} * header.samplesPerSec / (1000 * samplesPerFrame);
    DWORD offset = m_dwStreamEnd;
    m_nFramesToDrop = 0;
    if (wanted < m_nTotalFrames) {
        const uint64_t first =
            wanted > kPrimingFrames ? (wanted - kPrimingFrames) / kSynthesisCycleFrames * kSynthesisCycleFrames : 0;
        offset = FrameOffset(first);
        m_nFramesToDrop = wanted - first;
    }
    m_bInputEnded = false;
    m_bMidstDecode = true;
    m_pFileStream->OnStartBuffering();
    if (SetAudioFilePointer(offset) != offset) {
        EndDecodeCore();
        return kDecodeFailed;
    }
    // An end of 0 (or past the stream) is the end of the stream, to its last frame.
    const uint64_t leftBytes = wanted < m_nTotalFrames ? (m_nTotalFrames - wanted) * samplesPerFrame * format.dwBlockAlign : 0;
    // A damaged stream can decode to more than its header counts (a resync onto frames of
    // another size, layer or rate); callers size their buffers from this count, so the
    // run never hands out more.
    m_nBytesLeft = leftBytes;
    if (endMs == 0) return ClampToDword(leftBytes);
    return ClampToDword(std::min<uint64_t>(leftBytes, RangeBytes(startMs, endMs, format.dwAvgBytesPerSec, format.dwBlockAlign)));
}

bool CKelmMp3MulDec::FeedNextPiece()
{
    const uint64_t position = uint64_t{m_dwDataStart} + m_dwReadPosition;
    if (position >= m_dwStreamEnd) {
        m_bInputEnded = true;
        return true;
    }
    const DWORD wanted = static_cast<DWORD>(std::min<uint64_t>(CKelmMp3MulHandle::kInputBytes, m_dwStreamEnd - position));
    // A failed read closes the file, which ends the run and gives the handle back.
    const DWORD got = ReadAudioFile(m_pMp3Handle->Input().data(), wanted);
    if (got == 0) {
        if (m_iReadError != 0 || m_pMp3Handle == nullptr) return false;
        m_bInputEnded = true;
        return true;
    }
    return m_pMp3Handle->FeedInput(got);
}

DWORD CKelmMp3MulDec::GetNextPcmCore(BYTE* buffer, DWORD bytes)
{
    if (!m_bMidstDecode || m_pMp3Handle == nullptr || buffer == nullptr) return 0;
    bytes = static_cast<DWORD>(std::min<uint64_t>(bytes, m_nBytesLeft));
    bytes -= bytes % m_format.dwBlockAlign;
    if (bytes == 0 && m_nBytesLeft < m_format.dwBlockAlign) {
        // The counted stream is all handed out.
        kelm::platform::TraceFormat("%s", kDecodeOverTrace);
        EndDecodeCore();
        return 0;
    }
    DWORD done = 0;
    while (done < bytes) {
        if (m_pMp3Handle->PendingBytes() > 0) {
            const DWORD taken = m_pMp3Handle->TakePcm(buffer + done, bytes - done);
            done += taken;
            m_nBytesLeft -= taken;
            continue;
        }
        const CKelmMp3MulHandle::Step step = m_pMp3Handle->DecodeFrame();
        if (step == CKelmMp3MulHandle::Step::Frame) {
            if (m_nFramesToDrop > 0) {
                --m_nFramesToDrop;
                m_pMp3Handle->DropPcm();
            }
            continue;
        }
        if (step == CKelmMp3MulHandle::Step::NeedMore && !m_bInputEnded) {
            if (!FeedNextPiece()) {
                EndDecodeCore();
                return done;
            }
            continue;
        }
        if (step == CKelmMp3MulHandle::Step::Failed) {
            // Hand out what came before the damage, then nothing more.
            EndDecodeCore();
            return done;
        }
        // The stream is over: this call hands out what it has; a call that finds nothing
        // left ends the run.
        if (done == 0) {
            kelm::platform::TraceFormat("%s", kDecodeOverTrace);
            EndDecodeCore();
        }
        return done;
    }
    return done;
}

DWORD CKelmMp3MulDec::GetPlayTimeCore(const char* name, DWORD dataStart, DWORD dataEnd)
{
    if (OpenAudioFile(name, dataStart, dataEnd) != 0 || !ReadMp3Header()) return 0;
    const uint64_t samples = m_nTotalFrames * m_firstHeader.samplesPerFrame;
    return ClampToDword(samples * 1000 / m_firstHeader.samplesPerSec);
}

void CKelmMp3MulDec::EndDecodeCore()
{
    if (m_pMp3Handle != nullptr) {
        CKelmMp3MulHandle* handle = m_pMp3Handle;
        m_pMp3Handle = nullptr;
        handle->Reset();
        m_pHandleProvider->CloseMp3Handle(handle);
    }
    m_bMidstDecode = false;
    m_bInputEnded = false;
    m_nFramesToDrop = 0;
    m_nBytesLeft = 0;
}
