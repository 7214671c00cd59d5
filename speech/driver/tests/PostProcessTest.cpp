// The sample transforms and the sample format settings: echo taps and rails, halving,
// resampling by both steps (counts, rounding, and a 441 Hz sine still 441 Hz by praat),
// stereo blocks, and one utterance cut into blocks coming out as one block.
#include "speech/driver/PostProcess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/testing/TestSupport.h"
#include "platform/ui/Clipboard.h"
#include "speech/driver/quodrv32.h"
#include "speech/testing/SpeechJudges.h"

using kelm::driver::CEcho;
using kelm::driver::CHalver;
using kelm::driver::CStepResampler;

namespace {

// The values run from -3700 to 3663 and repeat every 200 samples. Since 200 divides 1000, a sample
// and the one an echo delay before it have the same dry value. Repeated taps of 0.6 add up to at
// most 2.5 times the peak, 9250, so a plain ramp never reaches a rail.
std::vector<short> Ramp(size_t count)
{
    std::vector<short> samples(count);
    for (size_t i = 0; i < count; ++i) samples[i] = static_cast<short>(static_cast<int>(i % 200) * 37 - 3700);
    return samples;
}

TEST(PostProcessTest, EchoLeavesTheFirstThousandSamplesAndFeedsEchoesForward)
{
    // The sizes bracket the delay: 0 and 1000 samples must come back unchanged, 1001 has a single
    // echoed sample, and 2000 echoes its whole second half.
    for (size_t n : {size_t{0}, size_t{1000}, size_t{1001}, size_t{2000}}) {
        SCOPED_TRACE(n);
        std::vector<short> block = Ramp(n);
        const std::vector<short> dry = block;
        CEcho echo;
        echo.Process(block);
        for (size_t i = 0; i < n; ++i) {
            // The tap reads the processed block, not the dry copy, so echoes feed later echoes.
            // Integer division truncates toward zero. At i = 1000 the dry value is -3700 and the
            // result is -3700 - 2220 = -5920.
            const int expected = i < 1000 ? dry[i] : dry[i] + 6 * block[i - 1000] / 10;
            ASSERT_EQ(block[i], expected) << i;
        }
    }
    // An impulse: taps every 1,000 samples, each 0.6 of the one before (truncated).
    std::vector<short> impulse(5000, 0);
    impulse[0] = 10000;
    CEcho echo;
    echo.Process(impulse);
    const int taps[] = {10000, 6000, 3600, 2160, 1296};
    for (size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(impulse[1000 * k], taps[k]);
        EXPECT_NEAR(impulse[1000 * k], 10000 * std::pow(0.6, static_cast<double>(k)), 1.0);
    }
    // Only the five taps are nonzero, so 5000 - 5 samples must still be silent.
    EXPECT_EQ(std::count(impulse.begin(), impulse.end(), 0), 4995);
    // Both rails.
    std::vector<short> loud(2000, 30000);
    std::fill(loud.begin() + 1000, loud.end(), -30000);
    std::vector<short> rails = {30000};
    rails.resize(1001, 30000);
    CEcho high;
    high.Process(rails);
    // 30000 + 6 * 30000 / 10 is 48000, which a short cannot hold. The sum has to be clamped, as
    // wrapping would turn a loud peak into a negative sample.
    EXPECT_EQ(rails[1000], 32767);
    std::vector<short> low(1001, -30000);
    // A new echo is needed because one keeps its past samples between calls, and the earlier loud
    // block would otherwise leak into this one.
    CEcho lowEcho;
    lowEcho.Process(low);
    EXPECT_EQ(low[1000], -32768);
}

TEST(PostProcessTest, ResamplingCountsAndRoundsHalfAwayFromZero)
{
    std::vector<short> five = {0, 100, 200, 300, 400};
    CStepResampler down = CStepResampler::By1_25();
    // Outputs sit at input positions 0, 1.25, 2.5 and 3.75. The next would be at 5, past the last
    // sample, so the count is 4. Results overwrite the front of the block, and only that many
    // samples of it count as output.
    ASSERT_EQ(down.Process(five), 4u);
    EXPECT_EQ(std::vector<short>(five.begin(), five.begin() + 4), (std::vector<short>{0, 125, 250, 375}));
    // Position 2.5 halfway between 1 and 2 (up) and between -1 and -2 (down).
    struct Case {
        std::vector<short> in;
        short at2;
    };
    const Case cases[] = {{{0, 1, 2, 3, 4}, 3}, {{0, -1, -2, -3, -4}, -3}, {{0, 3, 4, 0, 0}, 4}, {{0, -3, -4, 0, 0}, -4}};
    for (const Case& c : cases) {
        std::vector<short> in = c.in;
        CStepResampler step = CStepResampler::By1_25();
        ASSERT_EQ(step.Process(in), 4u);
        // out[2] interpolates at 2.5: (s2 + s3) / 2.
        EXPECT_EQ(in[2], static_cast<short>(std::lround((c.in[2] + c.in[3]) / 2.0))) << c.in[2] << ' ' << c.in[3];
    }
    std::vector<short> one = {7};
    CStepResampler empty = CStepResampler::By1_378125();
    // Interpolation needs a sample and its successor, so a lone sample yields nothing yet.
    EXPECT_EQ(empty.Process(one), 0u);
}

// 1 s of a 441 Hz sine at 11,025 Hz by sox.
std::vector<short> SoxSine(const kelm::testing::TempDir& dir)
{
    const std::string raw = dir.File("sine.raw");
    // The raw file has no header, so the format asked for here must match how the bytes are copied
    // into shorts below: 16-bit signed, little-endian, one channel. One second is 22050 bytes, or
    // 11025 samples.
    const auto made = kelm::testing::RunCommand("sox -V1 -n -r 11025 -c 1 -t raw -e signed-integer -b 16 -L " +
                                                kelm::testing::ShellQuote(raw) + " synth 1 sine 441 vol 0.5");
    EXPECT_EQ(made.exitCode, 0) << made.output;
    const std::string bytes = kelm::testing::ReadFileBytes(raw);
    std::vector<short> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), 2 * samples.size());
    return samples;
}

TEST(PostProcessTest, ASineResampledByEitherStepKeepsItsPitch)
{
    if (!kelm::testing::HaveProgram("sox") || !kelm::testing::HaveProgram("praat")) GTEST_SKIP() << "needs sox and praat";
    kelm::testing::TempDir dir;
    const std::vector<short> sine = SoxSine(dir);
    ASSERT_EQ(sine.size(), 11025u);
    struct Case {
        const char* name;
        CStepResampler resampler;
        double step;
    };
    Case cases[] = {{"1.25", CStepResampler::By1_25(), 1.25}, {"1.378125", CStepResampler::By1_378125(), 1.378125}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<short> block = sine;
        const size_t count = c.resampler.Process(block);
        // The first i with floor(step i) + 1 >= n.
        size_t expected = 0;
        while (static_cast<size_t>(std::floor(c.step * static_cast<double>(expected))) + 1 < sine.size()) ++expected;
        // For step 1.25 the last usable index is 8819 (position 11023.75), giving 8820 samples.
        // For 1.378125 it is 7999, giving 8000.
        EXPECT_EQ(count, expected);
        block.resize(count);
        // Fewer samples cover the same second, so the file's rate must drop by the same factor:
        // 8820 Hz or 8000 Hz. Labelled 11025 Hz, the output of step 1.25 would sound at about 551
        // Hz.
        const unsigned rate = static_cast<unsigned>(std::lround(11025 / c.step));
        const std::string wav = dir.File(std::string("out") + c.name + ".wav");
        ASSERT_TRUE(kelm::speechtest::WriteWavFile(wav, block, rate));
        const auto pitch = kelm::speechtest::PraatPitch(wav, 75, 600);
        ASSERT_TRUE(pitch.has_value());
        std::printf("sine resampled by %s at %u Hz: praat median %.2f Hz\n", c.name, rate, pitch->medianHz);
        EXPECT_NEAR(pitch->medianHz, 441.0, 1.0);
    }
}

TEST(PostProcessTest, AnUtteranceCutIntoBlocksComesOutAsOneBlock)
{
    kelm::testing::TempDir dir;
    std::vector<short> utterance = Ramp(30011);
    // The louder samples drive the echo into its rail, so clamping is covered too. At index 3000
    // the dry value is -25900 and the echo adds -9146, which is below -32768.
    for (size_t i = 0; i < utterance.size(); i += 3) utterance[i] = static_cast<short>(utterance[i] * 7);
    // Each chain of transforms, run as the driver runs them on each block.
    struct Chain {
        const char* name;
        // Works in place and returns how many samples at the front of the block are output. The
        // resamplers and the halver return fewer than they were given.
        std::function<size_t(std::span<short>)> process;
        std::function<void()> reset;
    };
    CEcho echo;
    CStepResampler by125 = CStepResampler::By1_25();
    CStepResampler by1378 = CStepResampler::By1_378125();
    CHalver halver;
    Chain chains[] = {
        {"echo",
         [&](std::span<short> b) {
             echo.Process(b);
             return b.size();
         },
         [&] { echo.Reset(); }},
        {"resample 1.25", [&](std::span<short> b) { return by125.Process(b); }, [&] { by125.Reset(); }},
        {"resample 1.378125", [&](std::span<short> b) { return by1378.Process(b); }, [&] { by1378.Reset(); }},
        {"halving", [&](std::span<short> b) { return halver.Process(b); }, [&] { halver.Reset(); }},
        {"echo then 1.25",
         [&](std::span<short> b) {
             echo.Process(b);
             return by125.Process(b);
         },
         [&] {
             echo.Reset();
             by125.Reset();
         }},
    };
    for (Chain& chain : chains) {
        SCOPED_TRACE(chain.name);
        auto run = [&](size_t blockSize) {
            // Some transforms are shared between chains and all keep state between blocks, so each
            // run must start from a reset.
            chain.reset();
            std::vector<short> out;
            for (size_t at = 0; at < utterance.size(); at += blockSize) {
                std::vector<short> block(utterance.begin() + static_cast<std::ptrdiff_t>(at),
                                         utterance.begin() + static_cast<std::ptrdiff_t>(std::min(at + blockSize, utterance.size())));
                const size_t count = chain.process(block);
                // A small block may give no output at all, its sample being held until the next
                // one arrives.
                out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(count));
            }
            return out;
        };
        const std::vector<short> whole = run(utterance.size());
        // Without this, a chain that produced nothing would pass every comparison below.
        EXPECT_FALSE(whole.empty());
        // Blocks of 100 are shorter than the echo delay, 1000 equals it and 8572 exceeds it.
        // Blocks of one sample put every interpolation and every halved pair across a block
        // boundary.
        for (size_t size : {size_t{100}, size_t{1000}, size_t{8572}, size_t{1}}) {
            SCOPED_TRACE(size);
            EXPECT_EQ(run(size), whole);
        }
        // A reset starts the next utterance clean: the same again.
        EXPECT_EQ(run(777), whole);
    }
}

TEST(PostProcessTest, HalvingKeepsEverySecondSample)
{
    std::vector<short> five = {1, 2, 3, 4, 5};
    CHalver halver;
    // Five samples make two pairs, and each gives its first. The fifth has no partner, so it is
    // not counted in this call.
    ASSERT_EQ(halver.Process(five), 2u);
    EXPECT_EQ(five[0], 1);
    EXPECT_EQ(five[1], 3);
}

TEST(PostProcessTest, MonoToStereoPutsTheSamplesOnTheChosenSides)
{
    const std::vector<short> mono = {1000, -2, 32767};
    struct Case {
        int stereo;
        std::vector<short> frames;
    };
    const Case cases[] = {{1, {1000, 0, -2, 0, 32767, 0}},
                          {2, {0, 1000, 0, -2, 0, 32767}},
                          {3, {1000, 1000, -2, -2, 32767, 32767}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stereo);
        const HGLOBAL block = kelm::driver::MonoToStereo(mono, c.stereo);
        ASSERT_NE(block, nullptr);
        // Three samples times two channels times two bytes.
        ASSERT_EQ(GlobalSize(block), 12u);
        std::vector<short> frames(6);
        std::memcpy(frames.data(), GlobalLock(block), 12);
        GlobalUnlock(block);
        EXPECT_EQ(frames, c.frames);
        // The caller owns the returned block and must free it. GlobalFree returns null on success.
        EXPECT_EQ(GlobalFree(block), nullptr);
    }
    EXPECT_EQ(kelm::driver::MonoToStereo(mono, 0), nullptr);
    EXPECT_EQ(kelm::driver::MonoToStereo(mono, 4), nullptr);
    EXPECT_EQ(kelm::driver::MonoToStereo({}, 3), nullptr);
}

TEST(PostProcessTest, SampleFormatSettings)
{
    struct Case {
        bool possible;
        int value;
        int stored;
    };
    const Case cases[] = {{true, 0, 0}, {true, 1, 1}, {true, 2, 2}, {true, 3, 3}, {true, 4, 0},
                          {true, -1, 0}, {false, 2, 0}, {false, 3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.possible) + " " + std::to_string(c.value));
        kelm::driver::SetStereoPossible(c.possible);
        // The setter returns what was stored, not what was asked: values outside 0 to 3 become 0,
        // as does any mode while stereo is impossible.
        EXPECT_EQ(SetWaveDataStereo(c.value), c.stored);
        EXPECT_EQ(GetWaveDataStereo(), c.stored);
    }
    kelm::driver::SetStereoPossible(true);
    ASSERT_EQ(SetWaveDataStereo(3), 3);
    kelm::driver::SetStereoPossible(false);  // a device without stereo takes the setting back
    EXPECT_EQ(GetWaveDataStereo(), 0);

    EXPECT_EQ(VMGetSampleSize(), 16);
    for (int bits : {8, 12, 0, 16, 24}) VMSetSampleSize(bits);
    // The unsupported 24 comes last, so reading 16 shows that it was ignored and did not replace
    // the earlier request.
    EXPECT_EQ(kelm::driver::RequestedSampleSize(), 16);
    VMSetSampleSize(8);
    EXPECT_EQ(kelm::driver::RequestedSampleSize(), 8);
    kelm::driver::SetDeviceSampleSize(8);
    EXPECT_EQ(VMGetSampleSize(), 8);
    // The device size outlives this test, so the 16 it began with is put back.
    kelm::driver::SetDeviceSampleSize(16);
}

}  // namespace
