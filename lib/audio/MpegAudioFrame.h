// MPEG audio frame headers and what the first frame of a stream says about the whole
// (Xing, Info and VBRI headers): enough to find frames, count them and estimate positions
// without decoding. Pure functions over bytes; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/WinTypes.h"

namespace kelm::audio {

/// One frame header of MPEG-1 or MPEG-2 audio, layer I, II or III.
struct MpegFrameHeader {
    bool mpeg1 = false;
    int layer = 0;                // 1, 2 or 3
    BYTE sampleRateIndex = 0;     // 0..2, compared between frames of one stream
    DWORD samplesPerSec = 0;
    DWORD channels = 0;           // 1 for the mono mode, else 2
    DWORD bitRate = 0;            // bits per second
    DWORD samplesPerFrame = 0;    // per channel: 384, 1,152 or (MPEG-2 layer III) 576
    DWORD slotBytes = 1;          // 4 in layer I
    DWORD frameBytes = 0;         // this frame, its padding slot included
};

/// Decodes the first four of `bytes`. False (header untouched) without the 12-bit sync and
/// an MPEG-1 or MPEG-2 version bit, for the reserved layer or rate, and for free format
/// (bit-rate index 0) or the bad index 15.
[[nodiscard]] bool ParseMpegFrameHeader(std::span<const BYTE> bytes, MpegFrameHeader* header) noexcept;

/// True when `next` can follow `first` in one stream: same version, layer and rate.
[[nodiscard]] bool SameMpegStream(const MpegFrameHeader& first, const MpegFrameHeader& next) noexcept;

/// Bytes that `frames` frames at the header's bit rate fill from the start of a constant-
/// bit-rate stream: whole slots, one more whenever the running remainder completes one.
/// Encoders pad by the same total, give or take one slot.
[[nodiscard]] uint64_t MpegConstantRateBytes(const MpegFrameHeader& header, uint64_t frames) noexcept;
/// The most frames whose MpegConstantRateBytes fits in `bytes`: every frame of a stream of
/// that size, whatever phase its encoder padded with.
[[nodiscard]] uint64_t MpegConstantRateFrames(const MpegFrameHeader& header, uint64_t bytes) noexcept;

inline constexpr size_t kMpegTocEntries = 100;

/// A variable-bit-rate header in the first frame. Each count is present only when its flag
/// says so (a VBRI header always carries both).
struct MpegVbrHeader {
    enum class Kind { None, Xing, Info, Vbri };
    Kind kind = Kind::None;
    bool hasFrames = false;
    bool hasBytes = false;
    bool hasToc = false;
    DWORD frames = 0;  // audio frames of the stream, the header's own frame not counted
    DWORD bytes = 0;   // bytes of the stream from the first frame's header
    /// Xing table of contents: entry i is the position of i % of the duration, in 256ths of
    /// the stream's bytes from the first frame's header.
    std::array<BYTE, kMpegTocEntries> toc{};

    /// A Xing or Info frame carries no audio; decoders skip it (VBRI frames are decoded).
    bool IsInfoFrame() const noexcept { return kind == Kind::Xing || kind == Kind::Info; }
    /// "Xing" or VBRI with a frame count: positions are estimated, not computed.
    bool IsVariableRate() const noexcept { return (kind == Kind::Xing || kind == Kind::Vbri) && hasFrames && frames > 0; }
};

/// Reads the header of the first frame, given as `frame` from its first byte: "Xing" or
/// "Info" right after the side information (layer III), "VBRI" 32 bytes after the frame
/// header. Fields beyond the given bytes are left absent.
[[nodiscard]] MpegVbrHeader ParseMpegVbrHeader(std::span<const BYTE> frame, const MpegFrameHeader& header) noexcept;

/// Where `timeFraction` (0..1) of the duration lies, as a fraction (0..1) of the stream's
/// bytes, interpolated between the entries of a Xing table of contents.
[[nodiscard]] double MpegTocByteFraction(const std::array<BYTE, kMpegTocEntries>& toc, double timeFraction) noexcept;

/// The whole size of an ID3v2 tag (header, body and footer) that starts `bytes` (at least
/// 10 bytes), 0 when they do not start one.
[[nodiscard]] DWORD Id3v2TagBytes(std::span<const BYTE> bytes) noexcept;

}  // namespace kelm::audio
