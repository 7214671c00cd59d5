/*
 * Finds the format fields and the sample bytes of a RIFF WAVE file, decides whether the samples
 * can be decoded, and builds the PCM header for writing. File access goes through the caller's
 * read function, and the result collects in one RiffWaveLayout, which the walk fills and the
 * classification then reads. A successful walk says only that both chunks were found, so
 * ClassifyWave must still pass the layout before its rate and channels are used in arithmetic.
 */
#include "lib/audio/RiffWave.h"

#include <algorithm>
#include <cstring>

#include "platform/ByteCodec.h"

namespace kelm::audio {

using kelm::platform::ByteReader;
using kelm::platform::StoreLe16;
using kelm::platform::StoreLe32;

namespace {

// Matches either whole spelling, so a mixed-case id such as "Data" is taken as unknown.
bool IdIs(const BYTE* id, const char* upper, const char* lower, size_t length)
{
    return std::memcmp(id, upper, length) == 0 || std::memcmp(id, lower, length) == 0;
}

// The tail shared by every standard sub-format GUID: xxxxxxxx-0000-0010-8000-00aa00389b71.
constexpr BYTE kSubFormatTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Reads exactly buffer.size() bytes at offset; false on a failed or short read.
bool ReadExactly(const ReadAtFunction& readAt, uint64_t offset, std::span<BYTE> buffer)
{
    const int64_t got = readAt(offset, buffer);
    // Compared as signed numbers, so the -1 of a failed read can't match a length.
    return got == static_cast<int64_t>(buffer.size());
}

bool ParseFormatChunk(std::span<const BYTE> body, RiffWaveLayout* layout)
{
    ByteReader reader(body);
    layout->formatTag = reader.Le16();
    layout->channels = reader.Le16();
    layout->samplesPerSec = reader.Le32();
    layout->avgBytesPerSec = reader.Le32();
    layout->blockAlign = reader.Le16();
    layout->bitsPerSample = reader.Le16();
    if (!reader.Ok()) return false;
    layout->subFormatTag = 0;
    // The 40 bytes are 16 of common fields, 8 skipped and a 16-byte GUID at offset 24. A shorter
    // extensible body still parses, but its subFormatTag stays 0 and ClassifyWave answers
    // Unsupported.
    if (layout->formatTag == kWaveTagExtensible && body.size() >= 40) {
        // cbSize, valid bits, channel mask, then the sub-format GUID.
        reader.Skip(8);
        const DWORD guidData1 = reader.Le32();
        // Without the range test, a first GUID field of 0x00010001 would be cut to 1 and pass as
        // PCM.
        if (reader.Ok() && guidData1 <= 0xFFFF &&
            std::memcmp(body.data() + 28, kSubFormatTail, sizeof kSubFormatTail) == 0)
            layout->subFormatTag = static_cast<WORD>(guidData1);
    }
    return true;
}

}  // namespace

// The layout is cleared first and filled as chunks turn up, so after NoData, for instance, it can
// hold a format without data. Use it only on Ok.
RiffStatus ReadRiffWave(const ReadAtFunction& readAt, uint64_t fileBytes, RiffWaveLayout* layout)
{
    *layout = RiffWaveLayout{};
    BYTE riff[12];
    if (!ReadExactly(readAt, 0, riff)) return RiffStatus::NotRiffWave;
    if (!IdIs(riff, "RIFF", "riff", 4) || !IdIs(riff + 8, "WAVE", "wave", 4)) return RiffStatus::NotRiffWave;

    bool haveFormat = false;
    bool haveData = false;
    uint64_t offset = 12;
    // The RIFF size is not trusted (an unfinished recording leaves 36 there): the walk goes
    // by the chunk sizes until the end of the file.
    while (offset + 8 <= fileBytes) {
        BYTE chunk[8];
        if (!ReadExactly(readAt, offset, chunk)) return RiffStatus::ReadFailed;
        ByteReader sizeReader(std::span<const BYTE>(chunk + 4, 4));
        const DWORD chunkBytes = sizeReader.Le32();
        const uint64_t body = offset + 8;
        if (IdIs(chunk, "fmt", "FMT", 3) && !haveFormat) {
            if (chunkBytes < 16) return RiffStatus::NoFormat;
            // Only the first 40 bytes (PCM, extensible) matter; the rest is skipped.
            BYTE format[40] = {};
            const size_t wanted = std::min<size_t>(chunkBytes, sizeof format);
            if (!ReadExactly(readAt, body, std::span<BYTE>(format, wanted))) return RiffStatus::ReadFailed;
            if (!ParseFormatChunk(std::span<const BYTE>(format, wanted), layout)) return RiffStatus::NoFormat;
            haveFormat = true;
        } else if (IdIs(chunk, "data", "DATA", 4) && !haveData) {
            // dataOffset has 32 bits; a larger offset would be cut and point at other bytes.
            if (body > 0xFFFFFFFFu) return RiffStatus::NoData;
            layout->dataOffset = static_cast<DWORD>(body);
            const uint64_t held = fileBytes > body ? fileBytes - body : 0;
            // A chunk declaring 1,000 bytes at offset 44 of a 500-byte file gets 456.
            layout->dataBytes = static_cast<DWORD>(std::min<uint64_t>(chunkBytes, held));
            haveData = true;
        }
        if (haveFormat && haveData) return RiffStatus::Ok;
        // Steps by the declared size, not the clipped dataBytes. A 5-byte chunk at 12 has its body
        // at 20 and the next chunk at 26. The 64-bit offset grows by at least 8 each round, so
        // empty chunks can't stall the walk.
        offset = body + chunkBytes + (chunkBytes & 1u);
    }
    if (!haveFormat) return RiffStatus::NoFormat;
    return RiffStatus::NoData;
}

WaveCoding ClassifyWave(const RiffWaveLayout& layout) noexcept
{
    if (layout.channels == 0 || layout.samplesPerSec == 0) return WaveCoding::Unsupported;
    const bool pcmTag = layout.formatTag == kWaveTagPcm || layout.formatTag == kWaveTagPcmOld ||
                        (layout.formatTag == kWaveTagExtensible && layout.subFormatTag == kWaveTagPcm);
    WaveCoding coding = WaveCoding::Unsupported;
    if (pcmTag && (layout.bitsPerSample == 8 || layout.bitsPerSample == 16))
        coding = WaveCoding::Pcm;
    else if (layout.formatTag == kWaveTagImaVariant && (layout.channels == 1 || layout.channels == 2))
        coding = WaveCoding::ImaVariant;
    if (coding == WaveCoding::Unsupported) return coding;
    // Every user divides by the decoded byte rate and multiplies it by 8 for the bit rate:
    // a header whose rate does not fit 32 bits that way (it can wrap to 0) is refused.
    const uint64_t bytesPerSample = coding == WaveCoding::Pcm ? layout.bitsPerSample / 8u : 2u;
    // Worked out in 64 bits so the product can't wrap before the test: 16-bit stereo at
    // 134,217,728 Hz gives exactly 2^32, which would be 0 in 32 bits.
    const uint64_t bitRate = 8 * bytesPerSample * layout.channels * uint64_t{layout.samplesPerSec};
    return bitRate <= 0xFFFFFFFFu ? coding : WaveCoding::Unsupported;
}

// Both sizes are stored as passed, neither checked against the other.
std::array<BYTE, kWavHeaderBytes> MakeWavHeader(const KELMSOUNDINFO& format, DWORD riffBytes, DWORD dataBytes) noexcept
{
    std::array<BYTE, kWavHeaderBytes> header{};
    BYTE* at = header.data();
    const DWORD blockAlign = format.dwChannels * format.dwBytesPerSample;
    std::memcpy(at, "RIFF", 4);
    StoreLe32(at + 4, riffBytes);
    std::memcpy(at + 8, "WAVEfmt ", 8);
    // The format body's length, which puts the "data" id at 20 + 16 = 36.
    StoreLe32(at + 16, 16);
    StoreLe16(at + 20, kWaveTagPcm);
    StoreLe16(at + 22, static_cast<WORD>(format.dwChannels));
    StoreLe32(at + 24, format.dwSamplesPerSec);
    StoreLe32(at + 28, format.dwSamplesPerSec * blockAlign);
    StoreLe16(at + 32, static_cast<WORD>(blockAlign));
    StoreLe16(at + 34, static_cast<WORD>(format.dwBytesPerSample * 8));
    std::memcpy(at + 36, "data", 4);
    StoreLe32(at + 40, dataBytes);
    return header;
}

}  // namespace kelm::audio
