// Sampling-rate conversion: pass-through, output bounds, interpolation kinds, and quality
// against sox's `rate -v`.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "lib/audio/CKelmResample.h"
#include "lib/audio/CResample.h"
#include "lib/audio/tests/AudioTestSupport.h"

namespace {

using kelm::audiotest::MakeSine;
using kelm::audiotest::ToneAmplitude;
using kelm::testing::TempDir;

std::vector<short> Resample(int outRate, int inRate, const std::vector<short>& in, size_t callSize)
{
    CKelmResample resample;
    EXPECT_EQ(resample.Initialize(outRate, inRate), 1);
    std::vector<short> out(in.size() * outRate / inRate + in.size() / callSize * 2 + 16);
    int written = 0;
    for (size_t start = 0; start < in.size(); start += callSize) {
        const int count = int(std::min(callSize, in.size() - start));
        written += resample.Resampling(out.data() + written, in.data() + start, count);
    }
    out.resize(written);
    return out;
}

// Signal-to-noise ratio of `ours` against `reference` in dB, leaving out the edges.
double SnrdB(const std::vector<short>& ours, const std::vector<short>& reference, size_t edge)
{
    double signal = 0, noise = 0;
    const size_t end = std::min(ours.size(), reference.size()) - edge;
    for (size_t n = edge; n < end; ++n) {
        signal += double(reference[n]) * reference[n];
        noise += (double(ours[n]) - reference[n]) * (double(ours[n]) - reference[n]);
    }
    return 10.0 * std::log10(signal / std::max(noise, 1e-9));
}

TEST(ResampleTest, EqualRatesCopy)
{
    const std::vector<short> in = MakeSine(1000.0, 44100, 500, 20000.0);
    CKelmResample one;
    EXPECT_EQ(one.Initialize(44100, 44100), 0);
    std::vector<short> out(in.size());
    EXPECT_EQ(one.Resampling(out.data(), in.data(), int(in.size())), int(in.size()));
    EXPECT_EQ(out, in);

    CResample interleaved;
    EXPECT_EQ(interleaved.Initialize(22050, 22050, 2, 1000), 0);
    std::vector<short> copy(in.size());
    EXPECT_EQ(interleaved.Resampling(copy.data(), in.data(), 999), 999) << "bytes, not frames";
    EXPECT_EQ(std::vector<short>(copy.begin(), copy.begin() + 499), std::vector<short>(in.begin(), in.begin() + 499));

    CKelmResample broken;
    EXPECT_EQ(broken.Initialize(0, 44100), 0) << "no rate: nothing to divide by, data passes";
}

TEST(ResampleTest, InitializeBoundsEveryOutput)
{
    CResample resample;
    EXPECT_EQ(resample.Initialize(44100, 22050, 2, 36864), 2 * 2 * (18432 + 2));

    struct Case { int outRate; int inRate; int channels; };
    const Case cases[] = {{44100, 22050, 2}, {48000, 44100, 1}, {22050, 44100, 2}, {16000, 44100, 1},
                          {48000, 8000, 2},  {44100, 48000, 1}, {32000, 44100, 2}};
    std::mt19937 random(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.inRate << " -> " << c.outRate << " x" << c.channels);
        const int maxBytes = 4608 * c.channels;
        const int bound = resample.Initialize(c.outRate, c.inRate, c.channels, maxBytes);
        ASSERT_GT(bound, 0);
        const std::vector<short> in = MakeSine(440.0, c.inRate * c.channels, maxBytes / 2, 12000.0);
        std::vector<short> out(bound / 2 + 64, 0x5555);
        long long inFrames = 0, outFrames = 0;
        for (int call = 0; call < 60; ++call) {
            // Whole frames, from one up to the announced maximum, the maximum often.
            const int frames = call % 3 ? int(random() % (maxBytes / (2 * c.channels))) + 1 : maxBytes / (2 * c.channels);
            const int bytes = resample.Resampling(out.data(), in.data(), frames * 2 * c.channels);
            ASSERT_LE(bytes, bound) << "call " << call << " of " << frames << " frames";
            ASSERT_EQ(out[bound / 2], 0x5555) << "written past the bound";
            inFrames += frames;
            outFrames += bytes / (2 * c.channels);
        }
        // The output keeps pace with the input (the anti-alias filter holds back 49 samples).
        const double expected = double(inFrames) * c.outRate / c.inRate;
        EXPECT_NEAR(double(outFrames), expected, 50.0 * c.outRate / c.inRate + 3);
    }
}

// A cubic through the input is reproduced by the 4-point Lagrange interpolation, and a
// straight line between neighbours by the linear one: which one ran shows in the output.
TEST(ResampleTest, LinearWhenTheRatioOrItsInverseIsWholeElseCubic)
{
    std::vector<short> cubic(100);
    auto curve = [](double x) { return (x - 50) * (x - 50) * (x - 50) / 4.0; };
    for (size_t n = 0; n < cubic.size(); ++n) cubic[n] = short(std::lround(curve(double(n))));

    struct Case { int outRate; int inRate; bool linear; };
    const Case cases[] = {{44100, 22050, true}, {48000, 16000, true}, {48000, 44100, false}, {44100, 32000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.inRate << " -> " << c.outRate);
        const std::vector<short> out = Resample(c.outRate, c.inRate, cubic, cubic.size());
        const double ratio = double(float(double(c.inRate) / c.outRate));
        int offCubic = 0, offLine = 0;
        for (size_t i = 10; i < out.size() - 10; ++i) {
            const double x = i * ratio;
            const double j = std::floor(x);
            const double line = cubic[size_t(j)] + (x - j) * (cubic[size_t(j) + 1] - cubic[size_t(j)]);
            offCubic = std::max(offCubic, int(std::abs(out[i] - curve(x)) > 1.5));
            offLine = std::max(offLine, int(std::abs(out[i] - line) > 1.0));
        }
        EXPECT_EQ(offLine, c.linear ? 0 : 1);
        EXPECT_EQ(offCubic, c.linear ? 1 : 0);
    }
}

// Split calls give what one call gives, and stereo converts each channel as mono would.
TEST(ResampleTest, CallsAndChannelsRunOnSeamlessly)
{
    const std::vector<short> left = MakeSine(700.0, 44100, 6000, 20000.0);
    const std::vector<short> right = MakeSine(5000.0, 44100, 6000, -15000.0);
    for (int outRate : {48000, 22050}) {
        SCOPED_TRACE(outRate);
        const std::vector<short> whole = Resample(outRate, 44100, left, left.size());
        const std::vector<short> split = Resample(outRate, 44100, left, 333);
        ASSERT_EQ(split.size(), whole.size());
        for (size_t n = 0; n < whole.size(); ++n) ASSERT_NEAR(split[n], whole[n], 1) << n;

        std::vector<short> stereo;
        for (size_t n = 0; n < left.size(); ++n) {
            stereo.push_back(left[n]);
            stereo.push_back(right[n]);
        }
        CResample resample;
        const int bound = resample.Initialize(outRate, 44100, 2, 4000);
        ASSERT_GT(bound, 0);
        std::vector<short> out(stereo.size() * outRate / 44100 + 64);
        int written = 0;
        for (size_t start = 0; start < stereo.size(); start += 2000) {
            written += resample.Resampling(out.data() + written / 2, stereo.data() + start, 4000);
        }
        const std::vector<short> rightAlone = Resample(outRate, 44100, right, 1000);
        const std::vector<short> leftAlone = Resample(outRate, 44100, left, 1000);
        ASSERT_EQ(written / 4, int(leftAlone.size()));
        for (size_t n = 0; n < leftAlone.size(); ++n) {
            ASSERT_NEAR(out[2 * n], leftAlone[n], 1) << n;
            ASSERT_NEAR(out[2 * n + 1], rightAlone[n], 1) << n;
        }
    }
}

// sox's very-high-quality rate conversion is the reference. Bounds: a 1 kHz tone raised from
// 44.1 to 48 kHz and lowered to 22.05 kHz matches sox's with a signal-to-noise ratio above
// 70 dB and keeps its level within 0.01 dB; a 15 kHz tone lowered to 22.05 kHz leaves less
// than -70 dB at its alias, 7.05 kHz (without the low-pass it would fold back at full level).
TEST(ResampleTest, QualityAgainstSoxRate)
{
    ASSERT_TRUE(kelm::audiotest::HavePrograms({"sox"}));
    TempDir dir;
    constexpr double kAmplitude = 20000.0;
    struct Case { double frequency; int outRate; };
    for (const Case& c : {Case{1000.0, 48000}, Case{1000.0, 22050}}) {
        SCOPED_TRACE(c.outRate);
        const std::vector<short> in = MakeSine(c.frequency, 44100, 22050, kAmplitude);
        const std::vector<short> ours = Resample(c.outRate, 44100, in, 4410);
        const std::vector<short> fromSox = kelm::audiotest::SoxProcess(dir, in, 44100, c.outRate, "rate -v");
        const double snr = SnrdB(ours, fromSox, 200);
        RecordProperty("snr_dB_" + std::to_string(c.outRate), std::to_string(snr));
        EXPECT_GT(snr, 70.0);
        const double level = ToneAmplitude(ours, 200, ours.size() - 400, c.frequency, c.outRate) / kAmplitude;
        EXPECT_NEAR(20 * std::log10(level), 0.0, 0.01) << "the tone must stay at 1 kHz and its level";
    }

    // Near full scale, so that what leaks through the low-pass is more than the one step the
    // output truncates away.
    constexpr double kHighAmplitude = 32000.0;
    const std::vector<short> high = MakeSine(15000.0, 44100, 22050, kHighAmplitude);
    const std::vector<short> ours = Resample(22050, 44100, high, 4410);
    const std::vector<short> fromSox = kelm::audiotest::SoxProcess(dir, high, 44100, 22050, "rate -v");
    const double oursAlias = 20 * std::log10(ToneAmplitude(ours, 200, ours.size() - 400, 7050.0, 22050) / kHighAmplitude);
    const double soxAlias = 20 * std::log10(ToneAmplitude(fromSox, 200, fromSox.size() - 400, 7050.0, 22050) / kHighAmplitude);
    RecordProperty("alias_dB", std::to_string(oursAlias));
    RecordProperty("sox_alias_dB", std::to_string(soxAlias));
    EXPECT_LT(oursAlias, -70.0);
    EXPECT_LT(soxAlias, -90.0) << "the reference itself";
}

}  // namespace
