// The glue between the MP3 encoder and libmp3lame: the parameter check, the library's
// set-up (the settings the lame command line gives for "-r -s <kHz> -m <mode> -b <kbps>
// [-h|-f] -t") and the frame-by-frame feeding. Internal to the audio engine.
#pragma once

#include <functional>
#include <memory>
#include <span>

#include "platform/WinTypes.h"

namespace kelm::audio {

/// Results of CheckMp3EncodeParams.
inline constexpr int kMp3ParamsOk = 0;
inline constexpr int kMp3BadMode = 1;
inline constexpr int kMp3BadRate = 2;
inline constexpr int kMp3BadBitRate = 3;

/// Channel modes, numbered as the command line's letters are listed: s, j, d, m, f.
inline constexpr int kMp3ModeStereo = 0;
inline constexpr int kMp3ModeJoint = 1;
inline constexpr int kMp3ModeDual = 2;
inline constexpr int kMp3ModeMono = 4;
inline constexpr int kMp3ModeForcedMs = 6;

/// Qualities: 0 high ("-h"), 1 middle (the library's default), 2 fast ("-f").
inline constexpr int kMp3QualityHigh = 0;
inline constexpr int kMp3QualityMiddle = 1;
inline constexpr int kMp3QualityFast = 2;

/// Checks a mode, a rate in Hz (MPEG-1 32,000/44,100/48,000, MPEG-2 16,000/22,050/24,000)
/// and a bit rate in bit/s valid for that rate's MPEG version: kMp3ParamsOk, kMp3BadMode,
/// kMp3BadRate or kMp3BadBitRate, checked in that order. On success *chunkBytes (when given)
/// is the input chunk the glue encodes at once: one frame's samples of 16-bit input.
[[nodiscard]] int CheckMp3EncodeParams(DWORD samplesPerSec, DWORD bitRate, int mode, DWORD* chunkBytes);

/// One libmp3lame encoder state (one per encoder object, so several files can be encoded at
/// once). Takes 16-bit little-endian PCM, interleaved for two channels, collects it into
/// chunks and hands each chunk's MP3 bytes to a sink. Not thread-safe: one thread at a time.
class Mp3EncodeGlue {
public:
    /// Receives MP3 bytes; returns false when they could not be written.
    using Sink = std::function<bool(std::span<const BYTE>)>;

    Mp3EncodeGlue();
    ~Mp3EncodeGlue();
    Mp3EncodeGlue(const Mp3EncodeGlue&) = delete;
    Mp3EncodeGlue& operator=(const Mp3EncodeGlue&) = delete;

    /// Sets the library up; the output rate is the library's choice, as on the command line
    /// (44,100 Hz at 32 kbit/s is coded at 22,050 Hz). kMp3ParamsOk, a parameter code, or -1
    /// when the library refuses. A state set up before is released first.
    [[nodiscard]] int Setup(DWORD samplesPerSec, DWORD bitRate, int mode, int quality);
    /// Encodes the input, chunk by chunk, handing each chunk's MP3 bytes to the sink; a
    /// partial chunk waits for more. False on a library error or a failed sink (the state
    /// is then released); also false when not set up.
    [[nodiscard]] bool Feed(std::span<const BYTE> pcm, const Sink& sink);
    /// Encodes what waits, flushes the library and releases the state; false on any error.
    [[nodiscard]] bool Finish(const Sink& sink);
    /// Releases the state without finishing.
    void Release() noexcept;

private:
    struct State;
    /// Encodes the collected input (a final chunk may be short) and empties it.
    [[nodiscard]] bool EncodeChunk(const Sink& sink);

    std::unique_ptr<State> m_state;
};

}  // namespace kelm::audio
