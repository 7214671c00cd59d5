/*
 * Turns RIFF wave data, plain PCM or a block-coded IMA variant, into PCM bytes from a chosen start
 * time on. InitAudioDecodeCore has to succeed before GetNextPcmCore delivers data: it parses the
 * header, which fixes format and sizes, and then seeks. Positions come in two measures, bytes
 * within the data chunk (m_dwDataRead) and decoded bytes (m_dwStartOffset, m_dwDecodedBytes). For
 * PCM the two coincide; for ADPCM they are converted block by block. The playing time needs the
 * header parse but no seek.
 */
#include "lib/audio/CKelmWavDecoder.h"

#include <algorithm>
#include <cstring>

#include "lib/audio/ImaAdpcm.h"
#include "lib/audio/RiffWave.h"
#include "platform/Trace.h"

using namespace kelm::audio;

CKelmWavDecoder::CKelmWavDecoder() = default;

CKelmWavDecoder::~CKelmWavDecoder()
{
    CloseAudioFileCore();
}

bool CKelmWavDecoder::SearchHeader()
{
    if (m_bHeaderParsed) return true;
    RiffWaveLayout layout;
    const RiffStatus status = ReadRiffWave(
        [this](uint64_t offset, std::span<BYTE> buffer) { return ReadAt(offset, buffer); }, m_dwDataEnd, &layout);
    if (status != RiffStatus::Ok) return false;
    // Members are written only after this check, so an unsupported file leaves the earlier format
    // and sizes as they were.
    const WaveCoding coding = ClassifyWave(layout);
    if (coding == WaveCoding::Unsupported) return false;
    m_bAdpcm = coding == WaveCoding::ImaVariant;
    KELMSOUNDINFO format{};
    format.dwSamplesPerSec = layout.samplesPerSec;
    format.dwChannels = layout.channels;
    format.dwBytesPerSample = m_bAdpcm ? 2 : layout.bitsPerSample / 8u;
    format.dwBlockAlign = format.dwChannels * format.dwBytesPerSample;
    format.dwAvgBytesPerSec = format.dwBlockAlign * format.dwSamplesPerSec;
    const DWORD samplesPerBlock = m_bAdpcm ? ImaSamplesPerBlock(format.dwChannels) : 2048;
    format.dwBlockLength = 2 * samplesPerBlock;
    format.dwBitRate = 8 * format.dwAvgBytesPerSec / (m_bAdpcm ? 4 : 1);
    format.dwCodingKind = m_bAdpcm ? KELM_CODING_ADPCM : KELM_CODING_PCM;
    m_format = format;
    m_dwDataOffset = layout.dataOffset;
    m_dwDataBytes = layout.dataBytes;
    if (m_bAdpcm) {
        const DWORD wholeBlocks = m_dwDataBytes / kImaBlockBytes;
        const uint64_t samples = uint64_t{samplesPerBlock} * wholeBlocks +
                                 ImaSamplesInBlock(m_dwDataBytes % kImaBlockBytes, format.dwChannels);
        // The cap is the largest even 32-bit value, so it cannot cut a 16-bit sample in half.
        m_dwDecodedBytes = static_cast<DWORD>(std::min<uint64_t>(2 * samples, 0xFFFFFFFEu));
    } else {
        // A trailing partial sample frame is never handed out.
        m_dwDecodedBytes = m_dwDataBytes - m_dwDataBytes % format.dwBlockAlign;
    }
    m_bHeaderParsed = true;
    return true;
}

DWORD CKelmWavDecoder::InitAudioDecodeCore(const char* name, DWORD startMs, DWORD endMs, KELMSOUNDINFO* info)
{
    if (!OpenForDecode(name, [this] { return SearchHeader(); })) return kDecodeFailed;
    if (info != nullptr) *info = m_format;
    m_bMidstDecode = true;
    m_pFileStream->OnStartBuffering();
    // A failed seek has to undo the decoding state set above, or GetNextPcmCore would go on to
    // read from an undefined position.
    if (!DecodeSeek(startMs)) {
        EndDecodeCore();
        return kDecodeFailed;
    }
    // What the range holds from the start reached, not more than the file has left.
    const DWORD left = m_dwDecodedBytes - m_dwStartOffset;
    // An end of 0 is the end of the data, to the last byte (not the duration's whole ms).
    if (endMs == 0) return left;
    return std::min(left, RangeBytes(startMs, endMs, m_format.dwAvgBytesPerSec, m_format.dwBlockAlign));
}

// Rounds the start up to a whole sample frame: 3 ms of 16-bit stereo at 44,100 Hz is byte 529,
// moved to 532. A start past the end is clamped to it, which keeps the caller's subtraction from
// wrapping and leaves 0 bytes.
bool CKelmWavDecoder::DecodeSeek(DWORD startMs)
{
    const DWORD align = m_format.dwBlockAlign;
    uint64_t offset = uint64_t(startMs) * m_format.dwAvgBytesPerSec / 1000;
    if (offset % align != 0) offset += align - offset % align;
    offset = std::min<uint64_t>(offset, m_dwDecodedBytes);
    m_dwStartOffset = static_cast<DWORD>(offset);
    m_nBlockOffset = m_nBlockLength = 0;
    m_dwDropBytes = 0;
    DWORD dataPosition = static_cast<DWORD>(offset);
    if (m_bAdpcm) {
        const DWORD blockDecodedBytes = 2 * ImaSamplesPerBlock(m_format.dwChannels);
        const DWORD block = static_cast<DWORD>(offset / blockDecodedBytes);
        dataPosition = block * kImaBlockBytes;
        // ADPCM can be entered only at a block start. A target two and a half decoded blocks in
        // seeks to block 2 and leaves half a block to be dropped after decoding.
        m_dwDropBytes = static_cast<DWORD>(offset % blockDecodedBytes);
        if (dataPosition > m_dwDataBytes) dataPosition = m_dwDataBytes;
        m_blockBytes.resize(kImaBlockBytes);
        m_blockSamples.resize(ImaSamplesPerBlock(m_format.dwChannels));
    }
    m_dwDataRead = dataPosition;
    const DWORD target = m_dwDataOffset + dataPosition;
    return SetAudioFilePointer(target) == target;
}

DWORD CKelmWavDecoder::GetNextPcmCore(BYTE* buffer, DWORD bytes)
{
    if (!m_bMidstDecode || buffer == nullptr) return 0;
    return m_bAdpcm ? DecodeAdpcm(buffer, bytes) : DecodePcm(buffer, bytes);
}

DWORD CKelmWavDecoder::DecodePcm(BYTE* buffer, DWORD bytes)
{
    const DWORD align = m_format.dwBlockAlign;
    // The comparison keeps the unsigned subtraction from wrapping once the read position reaches
    // or passes the end.
    DWORD wanted = std::min(bytes, m_dwDecodedBytes > m_dwDataRead ? m_dwDecodedBytes - m_dwDataRead : 0);
    if (wanted % align != 0) {
        kelm::platform::TraceFormat("{B690C48D-7483-4083-8343-838B82CC8354}");
        wanted -= wanted % align;
    }
    DWORD done = 0;
    while (done < wanted) {
        const DWORD got = ReadAudioFile(buffer + done, wanted - done);
        if (got == 0) break;
        done += got;
    }
    m_dwDataRead += done;
    return done - done % align;
}

// Serves the request from the decoded block and refills it when used up; what the caller has no
// room for stays there for the next call.
DWORD CKelmWavDecoder::DecodeAdpcm(BYTE* buffer, DWORD bytes)
{
    const DWORD channels = m_format.dwChannels;
    bytes -= bytes % m_format.dwBlockAlign;
    DWORD done = 0;
    while (done < bytes) {
        if (m_nBlockOffset == m_nBlockLength) {
            // Decode the next block of the data chunk.
            const DWORD blockBytes = std::min(kImaBlockBytes, m_dwDataBytes - std::min(m_dwDataRead, m_dwDataBytes));
            if (blockBytes == 0) break;
            DWORD got = 0;
            while (got < blockBytes) {
                const DWORD read = ReadAudioFile(m_blockBytes.data() + got, blockBytes - got);
                if (read == 0) break;
                got += read;
            }
            m_dwDataRead += got;
            // A short block is discarded after a read error, but decoded as far as it goes when
            // the file simply ends.
            if (got < blockBytes && m_iReadError != 0) break;
            const size_t samples = DecodeImaVariantBlock(std::span<const BYTE>(m_blockBytes.data(), got), channels,
                                                         m_blockSamples);
            // Without this exit the loop would never end at the end of the file, where nothing
            // more is read and m_dwDataRead stands still.
            if (samples == 0) break;
            m_nBlockLength = samples * 2;
            // The drop applies to the first block after a seek only. If that block is shorter than
            // the drop, it counts as used up and the next one is read.
            m_nBlockOffset = std::min<size_t>(m_dwDropBytes, m_nBlockLength);
            m_dwDropBytes = 0;
            continue;
        }
        const size_t take = std::min<size_t>(bytes - done, m_nBlockLength - m_nBlockOffset);
        std::memcpy(buffer + done, reinterpret_cast<const BYTE*>(m_blockSamples.data()) + m_nBlockOffset, take);
        m_nBlockOffset += take;
        done += static_cast<DWORD>(take);
    }
    return done;
}

DWORD CKelmWavDecoder::GetPlayTimeCore(const char* name, DWORD dataStart, DWORD dataEnd)
{
    if (OpenAudioFile(name, dataStart, dataEnd) != 0 || !SearchHeader()) return 0;
    // The product needs 64 bits: times 1000, it passes 32 bits from about 4.3 million bytes on.
    return static_cast<DWORD>(uint64_t(m_dwDecodedBytes) * 1000 / m_format.dwAvgBytesPerSec);
}

void CKelmWavDecoder::EndDecodeCore()
{
    // Clearing alone would keep the capacity; DecodeSeek sizes both buffers again for the next
    // ADPCM decode.
    m_blockBytes.clear();
    m_blockBytes.shrink_to_fit();
    m_blockSamples.clear();
    m_blockSamples.shrink_to_fit();
    m_nBlockOffset = m_nBlockLength = 0;
    m_bMidstDecode = false;
}
