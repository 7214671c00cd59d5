/*
 * Reads MPEG audio frame headers and the tags around them with bit tests and table look-ups,
 * keeping no state between calls. ParseMpegFrameHeader comes first: the constant-rate conversions
 * use its rates and slot size, and ParseMpegVbrHeader needs its version and channels to find a
 * Xing tag. The table of contents found there is what MpegTocByteFraction turns into a byte
 * position. Id3v2TagBytes stands apart and measures a tag from its own ten-byte header.
 */
#include "lib/audio/MpegAudioFrame.h"

#include <algorithm>
#include <cmath>

#include "platform/ByteCodec.h"

namespace kelm::audio {

using kelm::platform::ByteReader;

namespace {

// Kilobits per second by [MPEG-1?][layer - 1][index] (ISO/IEC 11172-3 and 13818-3).
constexpr WORD kBitRatesKbps[2][3][15] = {
    {
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},  // MPEG-2 layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},       // layer II
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},       // layer III
    },
    {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // layer III
    },
};

// Indexed by the mpeg1 flag, so the MPEG-2 row comes first, then by the header's two-bit rate
// index.
constexpr DWORD kSampleRates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};

// Bytes of side information after the frame header of a layer III frame.
size_t SideInfoBytes(const MpegFrameHeader& header)
{
    if (header.mpeg1) return header.channels == 1 ? 17 : 32;
    return header.channels == 1 ? 9 : 17;
}

constexpr char kXing[4] = {'X', 'i', 'n', 'g'};
constexpr char kInfo[4] = {'I', 'n', 'f', 'o'};
constexpr char kVbri[4] = {'V', 'B', 'R', 'I'};
constexpr DWORD kXingFramesFlag = 1;
constexpr DWORD kXingBytesFlag = 2;
constexpr DWORD kXingTocFlag = 4;
// Fixed whatever the channel mode, unlike the Xing position, which follows the side information.
constexpr size_t kVbriOffset = 4 + 32;

}  // namespace

bool ParseMpegFrameHeader(std::span<const BYTE> bytes, MpegFrameHeader* header) noexcept
{
    if (bytes.size() < 4) return false;
    const BYTE b1 = bytes[1], b2 = bytes[2], b3 = bytes[3];
    // Sync, and a version of MPEG-1 or MPEG-2 (the sync's last bit is the MPEG-2.5 marker).
    if (bytes[0] != 0xFF || (b1 & 0xF0) != 0xF0) return false;
    const int layerBits = (b1 >> 1) & 3;
    const int rateIndex = (b2 >> 2) & 3;
    const int bitRateIndex = b2 >> 4;
    // Besides refusing such headers, this keeps the look-ups below in range: layer bits 0 would
    // give layer 4, and rate index 3 or bit-rate index 15 would read past a table row.
    if (layerBits == 0 || rateIndex == 3 || bitRateIndex == 0 || bitRateIndex == 15) return false;
    MpegFrameHeader parsed;
    parsed.mpeg1 = (b1 & 0x08) != 0;
    // The bits count backwards: 3 is layer I, 2 is layer II, 1 is layer III.
    parsed.layer = 4 - layerBits;
    parsed.sampleRateIndex = static_cast<BYTE>(rateIndex);
    parsed.samplesPerSec = kSampleRates[parsed.mpeg1][rateIndex];
    parsed.channels = (b3 >> 6) == 3 ? 1 : 2;
    parsed.bitRate = 1000u * kBitRatesKbps[parsed.mpeg1][parsed.layer - 1][bitRateIndex];
    if (parsed.layer == 1) {
        parsed.samplesPerFrame = 384;
        parsed.slotBytes = 4;
    } else {
        parsed.samplesPerFrame = (parsed.layer == 3 && !parsed.mpeg1) ? 576 : 1152;
        parsed.slotBytes = 1;
    }
    const bool padding = (b2 & 0x02) != 0;
    // For MPEG-1 layer III at 128 kbit/s and 44,100 Hz: 1,152 / 8 x 128,000 / 44,100 = 417 slots,
    // 418 bytes with padding. The largest product, 144 x 384,000, fits in 32 bits.
    const DWORD slots = parsed.samplesPerFrame / 8 * parsed.bitRate / parsed.slotBytes / parsed.samplesPerSec;
    parsed.frameBytes = (slots + (padding ? 1 : 0)) * parsed.slotBytes;
    *header = parsed;
    return true;
}

bool SameMpegStream(const MpegFrameHeader& first, const MpegFrameHeader& next) noexcept
{
    // Bit rate and channels are not compared, so frames of a variable-rate stream still match.
    return first.mpeg1 == next.mpeg1 && first.layer == next.layer && first.sampleRateIndex == next.sampleRateIndex;
}

uint64_t MpegConstantRateBytes(const MpegFrameHeader& header, uint64_t frames) noexcept
{
    if (header.samplesPerSec == 0) return 0;
    const uint64_t slotNumerator = uint64_t{header.samplesPerFrame} / 8 * header.bitRate / header.slotBytes;
    // Multiplying by the frames before dividing keeps the fractions: 100 frames of 417.96 slots
    // give 41,795, not 41,700.
    return frames * slotNumerator / header.samplesPerSec * header.slotBytes;
}

uint64_t MpegConstantRateFrames(const MpegFrameHeader& header, uint64_t bytes) noexcept
{
    // The most frames n whose running total floor(n x slots a frame) fits in the slots held.
    const uint64_t slotNumerator = uint64_t{header.samplesPerFrame} / 8 * header.bitRate / header.slotBytes;
    if (slotNumerator == 0 || header.samplesPerSec == 0) return 0;
    const uint64_t slots = bytes / header.slotBytes;
    // floor(n x numerator / rate) <= slots means n x numerator < (slots + 1) x rate; the -1 makes
    // that strict. At 128 kbit/s and 44,100 Hz, 417 bytes hold one frame and 416 none.
    return ((slots + 1) * header.samplesPerSec - 1) / slotNumerator;
}

MpegVbrHeader ParseMpegVbrHeader(std::span<const BYTE> frame, const MpegFrameHeader& header) noexcept
{
    MpegVbrHeader vbr;
    if (header.layer != 3) return vbr;
    ByteReader vbri(frame, kVbriOffset);
    if (vbri.LooksAt(kVbri)) {
        // Tag, version, delay and quality, then the byte and frame counts.
        vbri.Skip(4 + 2 + 2 + 2);
        const DWORD bytes = vbri.Be32();
        const DWORD frames = vbri.Be32();
        // A VBRI header cut short leaves the kind at None, whereas a Xing or Info tag keeps its
        // kind even when its fields are missing.
        if (vbri.Ok()) {
            vbr.kind = MpegVbrHeader::Kind::Vbri;
            vbr.bytes = bytes;
            vbr.frames = frames;
            vbr.hasBytes = vbr.hasFrames = true;
        }
        return vbr;
    }
    ByteReader xing(frame, 4 + SideInfoBytes(header));
    if (xing.LooksAt(kXing)) {
        vbr.kind = MpegVbrHeader::Kind::Xing;
    } else if (xing.LooksAt(kInfo)) {
        vbr.kind = MpegVbrHeader::Kind::Info;
    } else {
        return vbr;
    }
    xing.Skip(4);
    const DWORD flags = xing.Be32();
    if (!xing.Ok()) return vbr;
    // The fields stand in this order and only where flagged, so each must be read in turn for the
    // next to be found. The has flags, not the values, tell whether a field was there.
    if ((flags & kXingFramesFlag) != 0) {
        vbr.frames = xing.Be32();
        vbr.hasFrames = xing.Ok();
    }
    if ((flags & kXingBytesFlag) != 0) {
        vbr.bytes = xing.Be32();
        vbr.hasBytes = xing.Ok();
    }
    if ((flags & kXingTocFlag) != 0) {
        for (BYTE& entry : vbr.toc) entry = xing.U8();
        vbr.hasToc = xing.Ok();
        if (!vbr.hasToc) vbr.toc.fill(0);
    }
    return vbr;
}

double MpegTocByteFraction(const std::array<BYTE, kMpegTocEntries>& toc, double timeFraction) noexcept
{
    const double percent = std::clamp(timeFraction, 0.0, 1.0) * 100.0;
    // At fraction 1.0 percent is 100; held to entry 99, it interpolates fully to the implied end
    // value 256 and gives 1.0.
    const size_t entry = std::min<size_t>(static_cast<size_t>(percent), kMpegTocEntries - 1);
    const double from = toc[entry];
    const double to = entry + 1 < kMpegTocEntries ? toc[entry + 1] : 256.0;
    // With entries 50 and 51 at 120 and 124, a fraction of 0.505 gives 122 / 256, about 0.477.
    return (from + (to - from) * (percent - static_cast<double>(entry))) / 256.0;
}

DWORD Id3v2TagBytes(std::span<const BYTE> bytes) noexcept
{
    if (bytes.size() < 10 || bytes[0] != 'I' || bytes[1] != 'D' || bytes[2] != '3') return 0;
    // Version bytes are never 0xFF; the size is 28 bits, seven to a byte.
    if (bytes[3] == 0xFF || bytes[4] == 0xFF) return 0;
    DWORD size = 0;
    for (size_t i = 6; i < 10; ++i) {
        if ((bytes[i] & 0x80) != 0) return 0;
        // Size bytes 0, 0, 2, 1 give 2 x 128 + 1 = 257, so the tag takes 267 bytes, or 277 with a
        // footer.
        size = (size << 7) | bytes[i];
    }
    const bool footer = (bytes[5] & 0x10) != 0;
    return 10 + size + (footer ? 10 : 0);
}

}  // namespace kelm::audio
