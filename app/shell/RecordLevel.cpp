/*
 * Turns raw recorded bytes into a peak in dB, a peak into the string id of a word, and a stored dB
 * setting into a linear gain. The functions keep no state, so calls may come in any order. The
 * peak scale tops out at 0 dB, which is why the word limits are negative.
 */
#include "app/shell/RecordLevel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "app/shellbase/Settings.h"
#include "platform/Trace.h"
#include "plugins/resources-en/KvrIds.h"

namespace kelm::shell {

namespace {

constexpr kelm::platform::TraceTag kTrace("View record");

constexpr float kSilentDb = -1000.0F;

/// A real setting within [low, high]; NaN when absent, and when unreadable or out of range
/// (then traced).
double ReadRealSetting(LPCSTR name, double low, double high)
{
    constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();
    char stored[64] = {};
    // The text is read first so that an absent setting falls back without a trace line, while an
    // unreadable one is traced with the text found.
    if (ReadUserRegValue(name, stored, sizeof stored, REG_SZ) != 0) return kMissing;
    const double value = ReadUserRegReal(name, kMissing);
    // NaN fails both range comparisons, so it needs its own test.
    if (std::isnan(value) || value < low || value > high) {
        kTrace("setting %s \"%s\" is not a number from %.1f to %.1f: the default is used", name, stored, low, high);
        return kMissing;
    }
    return value;
}

}  // namespace

float BlockPeakDb(std::span<const BYTE> block, int bytesPerSample, int channels) noexcept
{
    if (channels < 1 || (bytesPerSample != 1 && bytesPerSample != 2)) return kSilentDb;
    const size_t frameBytes = static_cast<size_t>(channels) * static_cast<size_t>(bytesPerSample);
    const int maxSample = bytesPerSample == 1 ? 127 : 32767;
    int peak = 0;
    // A partial frame at the end is skipped, which also keeps the second byte read below inside
    // the block: 10 bytes of 16-bit stereo give frames at 0 and 4 only.
    for (size_t at = 0; at + frameBytes <= block.size(); at += frameBytes) {
        int sample = 0;
        if (bytesPerSample == 1) {
            sample = std::abs(static_cast<int>(block[at]) - 128);  // unsigned: silence is 128
        } else {
            const auto word = static_cast<uint16_t>(block[at] | (block[at + 1] << 8));
            // Widened to int before abs, because 32768, the magnitude of the lowest sample, does
            // not fit in 16 bits.
            sample = std::abs(static_cast<int>(static_cast<int16_t>(word)));
        }
        peak = std::max(peak, sample);
    }
    // The logarithm of 0 is minus infinity, so silence gets the fixed floor. A 16-bit peak of
    // 16384 gives about -6 dB.
    if (peak == 0) return kSilentDb;
    // The most negative sample is one above the largest positive one: held at 0 dB.
    return std::min(0.0F, static_cast<float>(20.0 * std::log10(static_cast<double>(peak) / maxSample)));
}

UINT TestLevelWord(float peakDb, float noiseDb) noexcept
{
    if (peakDb > -3.0F) return IDS_HIGH;
    if (peakDb >= -12.0F) return IDS_GOOD;
    // The noise level counts only below -12 dB: a peak of -10 is IDS_GOOD even with noise at -5.
    if (peakDb > noiseDb) return IDS_LOW;
    return 0;
}

RecordGain ReadRecordGain()
{
    const double value = ReadRealSetting(reg::kSoundBoost, -20.0, 20.0);
    if (std::isnan(value)) return {0, 1.0F};
    const auto factor = static_cast<float>(std::pow(10.0, value / 20.0));
    return {factor == 1.0F ? 0 : 1, factor};
}

}  // namespace kelm::shell
