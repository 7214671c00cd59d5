// What the recording control reads from the recorded blocks and the settings: the peak level
// of a block, the word the test recording says about a phrase's level, the phrase tail margin
// and the noise level and gain settings, each held to the range a recording can use.
#pragma once

#include <span>

#include "platform/WinTypes.h"

namespace kelm::shell {

/// The loudest sample of the first channel of each whole frame of `block`, in dB below the
/// largest sample (127 for 1 byte per sample, unsigned with silence at 128; 32767 for 2,
/// signed little-endian), never above 0 dB; -1000 when the block holds no sound or no frame.
float BlockPeakDb(std::span<const BYTE> block, int bytesPerSample, int channels) noexcept;

/// The test recording's word for a phrase whose peak was `peakDb`: "High." above -3 dB,
/// "Good." from -12 dB, "Low." above the noise level (string ids of the resource plug-in);
/// 0 at or below the noise level.
UINT TestLevelWord(float peakDb, float noiseDb) noexcept;

/// The recording gain: off (factor 1) without the setting, for 0 dB, and for a stored text
/// that is not a number from -20 to +20 dB (traced); else on with 10^(dB / 20).
struct RecordGain {
    int on;
    float factor;
};
RecordGain ReadRecordGain();

}  // namespace kelm::shell
