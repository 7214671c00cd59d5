// Tone shelving: gains against the first-order response, and the gain that keeps it from
// clipping.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "lib/audio/CKelmToneCtrl.h"
#include "lib/audio/tests/AudioTestSupport.h"

namespace {

using kelm::audiotest::MakeSine;
using kelm::audiotest::ToneAmplitude;

// The shelves as designed: y[n] = c0 x[n] + c1 x[n-1] - c2 y[n-1] (level 6 is flat).
struct Shelf {
    double c0, c1, c2;
};
const Shelf kShelves44100[13] = {
    {1.020927319, -0.937218043, -0.958145362}, {1.016360924, -0.941784437, -0.958145362},
    {1.012292729, -0.945852632, -0.958145362}, {1.008668379, -0.949476982, -0.958145362},
    {1.005439451, -0.952705911, -0.958145362}, {1.002562802, -0.955582559, -0.958145362},
    {1, 0, 0},
    {1.097607998, -0.691701832, -0.594093834}, {1.207169271, -0.801263105, -0.594093834},
    {1.330147643, -0.924241477, -0.594093834}, {1.468186197, -1.062280031, -0.594093834},
    {1.623129236, -1.217223070, -0.594093834}, {1.797046917, -1.391140751, -0.594093834}};
const Shelf kShelves32000[13] = {
    {1.028617841, -0.914146476, -0.942764317}, {1.022373355, -0.920390962, -0.942764317},
    {1.016810150, -0.925954167, -0.942764317}, {1.011853898, -0.930910419, -0.942764317},
    {1.007438379, -0.935325938, -0.942764317}, {1.003504599, -0.939259718, -0.942764317},
    {1, 0, 0},
    {1.090191142, -0.563155918, -0.472964776}, {1.191427276, -0.664392051, -0.472964776},
    {1.305060994, -0.778025769, -0.472964776}, {1.432610529, -0.905575305, -0.472964776},
    {1.575780043, -1.048744819, -0.472964776}, {1.736482388, -1.209447164, -0.472964776}};

double FirstOrderGain(const Shelf& shelf, double frequency, int rate)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * frequency / rate);
    return std::abs((shelf.c0 + shelf.c1 * z1) / (1.0 + shelf.c2 * z1));
}

std::vector<short> Tone(CKelmToneCtrl& tone, std::vector<short> samples, int level, size_t callSize)
{
    for (size_t start = 0; start < samples.size(); start += callSize) {
        const int count = int(std::min(callSize, samples.size() - start));
        tone.CtrlTone(samples.data() + start, samples.data() + start, count, level);  // in place
    }
    return samples;
}

TEST(CKelmToneCtrlTest, GainsEqualTheFirstOrderResponse)
{
    struct Rate { int rate; const Shelf* shelves; };
    for (const Rate& r : {Rate{44100, kShelves44100}, Rate{32000, kShelves32000}}) {
        for (int level = 0; level <= 12; ++level) {
            for (double frequency : {100.0, 1000.0, 10000.0}) {
                SCOPED_TRACE(testing::Message() << r.rate << " Hz, level " << level << ", " << frequency << " Hz");
                CKelmToneCtrl tone;
                ASSERT_EQ(tone.Initialize(r.rate), 1);
                // Quiet enough that a 6 dB lift stays below full scale: no limiting.
                const std::vector<short> out = Tone(tone, MakeSine(frequency, r.rate, 12288, 8000.0), level, 1000);
                const double measured = ToneAmplitude(out, 4096, 8192, frequency, r.rate) / 8000.0;
                EXPECT_NEAR(measured, FirstOrderGain(r.shelves[level], frequency, r.rate), 1e-3);
            }
        }
    }
    // The shelves lift what they promise: 6 dB of bass at level 0, of treble at level 12.
    EXPECT_NEAR(20 * std::log10(FirstOrderGain(kShelves44100[0], 100.0, 44100)), 5.7, 0.3);
    EXPECT_NEAR(20 * std::log10(FirstOrderGain(kShelves44100[12], 10000.0, 44100)), 5.6, 0.4);
}

TEST(CKelmToneCtrlTest, FlatLevelOtherRatesAndUnknownLevelsPassUnchanged)
{
    const std::vector<short> input = MakeSine(440.0, 48000, 3000, 30000.0);
    CKelmToneCtrl at48000;
    EXPECT_EQ(at48000.Initialize(48000), 0);
    for (int level = 0; level <= 12; ++level) EXPECT_EQ(Tone(at48000, input, level, 700), input) << level;

    CKelmToneCtrl at44100;
    ASSERT_EQ(at44100.Initialize(44100), 1);
    for (int level : {6, -1, 13}) EXPECT_EQ(Tone(at44100, input, level, 700), input) << level;
    std::vector<short> out(input.size());
    at44100.tone_ctrl(out.data(), input.data(), int(input.size()), 1, 0);  // no such selector
    EXPECT_EQ(out, input);
}

// A full-scale square lifted by 6 dB would clip; the gain drops below 1.0 instead, moving
// smoothly. The gain on each sample is read back as output / (the shelf's own output,
// computed here) where that is large enough to measure; a clipped sample would show as a
// dip, a step as a jump between neighbours.
TEST(CKelmToneCtrlTest, FullScaleSquareNeverClipsAndTheGainRampsWithoutAStep)
{
    struct Case { int rate; int level; double frequency; size_t callSize; };
    const Case cases[] = {{44100, 0, 50.0, 4410}, {44100, 0, 440.0, 1000}, {44100, 12, 1000.0, 4410},
                          {44100, 12, 3000.0, 777}, {32000, 0, 100.0, 3200}, {32000, 12, 2000.0, 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, level " << c.level << ", " << c.frequency << " Hz square");
        std::vector<short> square(c.rate);
        for (size_t n = 0; n < square.size(); ++n)
            square[n] = std::fmod(n * c.frequency / c.rate, 1.0) < 0.5 ? 32767 : -32768;
        CKelmToneCtrl tone;
        ASSERT_EQ(tone.Initialize(c.rate), 1);
        const std::vector<short> out = Tone(tone, square, c.level, c.callSize);

        const Shelf& shelf = (c.rate == 44100 ? kShelves44100 : kShelves32000)[c.level];
        double previousInput = 0, previousOutput = 0;
        double lowestGain = 2.0, previousGain = -1.0, previousMagnitude = 0, worstJump = 0;
        for (size_t n = 0; n < square.size(); ++n) {
            const double lifted = shelf.c0 * square[n] + shelf.c1 * previousInput - shelf.c2 * previousOutput;
            previousInput = square[n];
            previousOutput = lifted;
            const double magnitude = std::abs(std::trunc(lifted));
            if (magnitude < 8192) {
                previousGain = -1.0;
                continue;
            }
            const double gain = out[n] / std::trunc(lifted);
            lowestGain = std::min(lowestGain, gain);
            EXPECT_LE(gain, 1.0 + 1.0 / magnitude) << n;
            if (previousGain >= 0) {
                // Each reading is good to 1 / magnitude; a ramp moves at most 1/512 a sample.
                const double jump = std::abs(gain - previousGain) - 1.0 / magnitude - 1.0 / previousMagnitude;
                worstJump = std::max(worstJump, jump);
            }
            previousGain = gain;
            previousMagnitude = magnitude;
        }
        EXPECT_LT(lowestGain, 0.9) << "the lift must have called for a gain below 1";
        EXPECT_LE(worstJump, 1.0 / 512) << "the gain must move in ramps, not steps";
    }
}

}  // namespace
