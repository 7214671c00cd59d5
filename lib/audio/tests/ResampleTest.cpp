// Sampling-rate conversion: pass-through, output bounds, interpolation kinds, and quality
// against sox's `rate -v`.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lib/audio/CKelmResample.h"
#include "lib/audio/CResample.h"
#include "lib/audio/tests/AudioTestSupport.h"

namespace {

using kelm::audiotest::MakeSine;
using kelm::audiotest::ToneAmplitude;
using kelm::testing::TempDir;

// `in` converted in calls of `callSize`, and with `flush` what the filter holds back at its end.
std::vector<short> Resample(int outRate, int inRate, const std::vector<short>& in, size_t callSize, bool flush = false)
{
    CKelmResample resample;
    EXPECT_EQ(resample.Initialize(outRate, inRate), 1);
    std::vector<short> out(in.size() * outRate / inRate + in.size() / callSize * 2 + 16 + size_t(resample.FlushBound()));
    int written = 0;
    for (size_t start = 0; start < in.size(); start += callSize) {
        const int count = int(std::min(callSize, in.size() - start));
        written += resample.Resampling(out.data() + written, in.data() + start, count);
    }
    if (flush) written += resample.Flush(out.data() + written);
    out.resize(written);
    return out;
}

double RmsOf(const std::vector<short>& samples, size_t first, size_t count)
{
    double sum = 0;
    for (size_t n = first; n < first + count; ++n) sum += double(samples[n]) * samples[n];
    return std::sqrt(sum / double(count));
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

    // ahead: the input samples the filters read ahead of an output, at most: 70 to 90 raising
    // by more than two; 455 raising by two or less, through a fast doubling that waits for its
    // window; lowering, what the sharp filter waits for its pair of windows besides.
    struct Case { int outRate; int inRate; int channels; double ahead; };
    const Case cases[] = {{44100, 22050, 2, 455}, {48000, 44100, 1, 455}, {22050, 44100, 2, 1640}, {16000, 44100, 1, 1540},
                          {48000, 8000, 2, 88},  {44100, 48000, 1, 850}, {32000, 44100, 2, 760}};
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
        // The output keeps pace with the input, less what the filters read ahead.
        const double expected = double(inFrames) * c.outRate / c.inRate;
        EXPECT_NEAR(double(outFrames), expected, c.ahead * c.outRate / c.inRate + 3);
    }
}

// Initialized again with more channels or a higher output rate but no larger input, the
// interleaved converter grows the buffers the new setup needs (AddressSanitizer shows a
// write past them), and converts as a fresh one does.
TEST(ResampleTest, ReinitializedWithMoreChannelsOrAHigherRateConvertsAsAFreshOne)
{
    struct Setup { int outRate; int inRate; int channels; int maxBytes; };
    const Setup first = {22050, 44100, 1, 8000};
    const Setup nexts[] = {{22050, 44100, 2, 4000}, {48000, 8000, 1, 4000}};
    for (const Setup& next : nexts) {
        SCOPED_TRACE(testing::Message() << next.inRate << " -> " << next.outRate << " x" << next.channels);
        CResample reused, fresh;
        ASSERT_GT(reused.Initialize(first.outRate, first.inRate, first.channels, first.maxBytes), 0);
        const int bound = reused.Initialize(next.outRate, next.inRate, next.channels, next.maxBytes);
        ASSERT_EQ(fresh.Initialize(next.outRate, next.inRate, next.channels, next.maxBytes), bound);
        const std::vector<short> in = MakeSine(300.0, next.inRate * next.channels, next.maxBytes / 2, 9000.0);
        std::vector<short> ours(size_t(bound + reused.FlushBound()) / 2), theirs(ours.size());
        int oursBytes = reused.Resampling(ours.data(), in.data(), next.maxBytes);
        oursBytes += reused.Flush(ours.data() + oursBytes / 2);
        int theirBytes = fresh.Resampling(theirs.data(), in.data(), next.maxBytes);
        theirBytes += fresh.Flush(theirs.data() + theirBytes / 2);
        ASSERT_EQ(oursBytes, theirBytes);
        EXPECT_EQ(ours, theirs);
    }
}

// Between the input samples every ratio follows the band-limited signal: ratios of small
// terms compute each output at its exact time from the polyphase rows; others (44.1 to
// 44.056 kHz reduces to 11,014 / 11,025) interpolate a filtered grid with the cubic. Linear
// interpolation of the input itself, which 1:2 once used, cuts the corners of a tone (and
// leaves its images in the output); a cubic through four input samples misses a high tone by
// much less, but still by far more than one step.
TEST(ResampleTest, EveryRatioFollowsTheSignalBetweenTheInputSamples)
{
    struct Case { int outRate; int inRate; };
    const Case cases[] = {{44100, 22050}, {48000, 16000}, {48000, 44100}, {44100, 32000}, {44056, 44100}};
    constexpr double kAmplitude = 20000.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.inRate << " -> " << c.outRate);
        const double frequency = 0.2 * c.inRate;
        const std::vector<short> in = MakeSine(frequency, c.inRate, 2000, kAmplitude);
        const std::vector<short> out = Resample(c.outRate, c.inRate, in, in.size());
        const double ratio = double(c.inRate) / c.outRate;  // output i lies at input time i x ratio
        double offSignal = 0, offLine = 0;
        // Away from the start, where the filter meets the silence before the input.
        for (size_t i = size_t(100 / ratio); i < out.size(); ++i) {
            const double x = i * ratio;
            const double j = std::floor(x);
            const double line = in[size_t(j)] + (x - j) * (in[size_t(j) + 1] - in[size_t(j)]);
            const double signal = kAmplitude * std::sin(2.0 * std::numbers::pi * frequency * x / c.inRate);
            offSignal = std::max(offSignal, std::abs(out[i] - signal));
            offLine = std::max(offLine, std::abs(out[i] - line));
        }
        EXPECT_LT(offSignal, 20.0) << "within -60 dB of the tone";
        EXPECT_GT(offLine, 1000.0);
    }
}

// A stream gives one output per ratio of input (output n lies at input time n x in / out),
// less those whose filters read past the input so far, however the input is cut into calls:
// mostly what a fast convolution waits for. Lowering, the sharp filter waits for its pair of
// windows (790 input samples from 48 to 44.1 kHz, 731 from 32 to 22.05 kHz, 1,562 lowering by
// two, every other output of the filter kept; 1,495 from 44.1 to 16 kHz, the fast filter at
// 22.05 kHz after a half-band halving); raising by less than two, the doubling waits for its
// window (434); from 32 to 48 kHz, a polyphase filter alone, 75; raising by more than two,
// the doubling's FIRs and what follows them, 85-86 (by a whole 4 a second, half-band doubling;
// by 3 the three phases' runs interleaved; 11.025 to 32 kHz, bands of eight outputs). A
// halving gives its outputs out in whole pairs of input samples, so the count may fall one
// short of the share. The input is two tones, so that an output computed from the wrong
// samples or taps in some cut of the calls shows.
TEST(ResampleTest, StreamsGiveAsManyOutputsAsTheirFiltersWaitFor)
{
    struct Case { int outRate; int inRate; long long heldBack; };
    for (const Case& c : {Case{44100, 48000, 790}, Case{22050, 44100, 1562}, Case{16000, 44100, 1495}, Case{22050, 32000, 731},
                          Case{44100, 32000, 434}, Case{11025, 8000, 434}, Case{16000, 11025, 434}, Case{48000, 32000, 75},
                          Case{44100, 11025, 86}, Case{48000, 16000, 85}, Case{32000, 11025, 85}}) {
        for (int count : {5000, 100003}) {
            std::vector<short> in = MakeSine(440.0, c.inRate, count, 9000.0);
            const std::vector<short> high = MakeSine(1700.3, c.inRate, count, 6000.0);
            for (size_t n = 0; n < in.size(); ++n) in[n] = short(in[n] + high[n]);
            const std::vector<short> whole = Resample(c.outRate, c.inRate, in, in.size());
            for (int calls : {7, 613}) {
                SCOPED_TRACE(testing::Message() << c.inRate << " -> " << c.outRate << ", " << count << " in " << calls);
                const std::vector<short> out = Resample(c.outRate, c.inRate, in, size_t((count + calls - 1) / calls));
                EXPECT_EQ(out, whole) << "the same outputs however the input is cut";
                // ceil((count - heldBack) x out / in)
                const long long due = ((count - c.heldBack) * c.outRate + c.inRate - 1) / c.inRate;
                EXPECT_NEAR(double(out.size()), double(due), 1.0);
            }
        }
    }
}

// A whole stream, flushed at its end, is as long as sox makes it (sox in.wav -r R out.wav,
// counted by soxi): round(n x R / r), up or down, of a length that is not a whole number of
// outputs. Its last 10 ms carry the tones to the end as sox's do, where a flush of silence
// or of stale samples would show. After the flush the converter starts a new stream: the
// same input again gives the same output.
TEST(ResampleTest, FlushedStreamIsAsLongAsSoxMakesItAndEndsWithTheSound)
{
    ASSERT_TRUE(kelm::audiotest::HavePrograms({"sox", "soxi"}));
    TempDir dir;
    struct Case { int inRate; int outRate; };
    const Case cases[] = {{44100, 22050}, {22050, 44100}, {48000, 44100}, {44100, 48000},
                          {11025, 44100}, {32000, 22050}, {16000, 48000}, {8000, 48000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.inRate << " -> " << c.outRate);
        // Half a second and a bit: 440 Hz and 1.7 kHz, both inside every pair's pass band.
        const int count = c.inRate / 2 + 37;
        std::vector<short> in = MakeSine(440.0, c.inRate, count, 9000.0);
        const std::vector<short> high = MakeSine(1700.0, c.inRate, count, 6000.0);
        for (size_t n = 0; n < in.size(); ++n) in[n] = short(in[n] + high[n]);
        kelm::audiotest::WriteRaw16(dir.File("in.raw"), in);
        const std::string wav = kelm::testing::ShellQuote(dir.File("in.wav"));
        const std::string soxWav = kelm::testing::ShellQuote(dir.File("sox.wav"));
        ASSERT_TRUE(kelm::audiotest::RunSox(kelm::audiotest::RawFormat16(c.inRate) + " " +
                                            kelm::testing::ShellQuote(dir.File("in.raw")) + " " + wav));
        ASSERT_TRUE(kelm::audiotest::RunSox(wav + " -r " + std::to_string(c.outRate) + " " + soxWav));
        const kelm::testing::CommandResult counted = kelm::testing::RunCommand("soxi -s " + soxWav);
        ASSERT_EQ(counted.exitCode, 0) << counted.output;
        const long soxCount = std::stol(counted.output);
        ASSERT_TRUE(kelm::audiotest::RunSox(soxWav + " -t raw -e signed -b 16 " + kelm::testing::ShellQuote(dir.File("sox.raw"))));
        const std::vector<short> fromSox = kelm::audiotest::ReadRaw16(dir.File("sox.raw"));
        ASSERT_EQ(long(fromSox.size()), soxCount);

        // In the playback source's calls of a tenth of a second.
        const std::vector<short> ours = Resample(c.outRate, c.inRate, in, size_t(c.inRate / 10), true);
        EXPECT_EQ(long(ours.size()), (2L * count * c.outRate + c.inRate) / (2L * c.inRate)) << "round(n x R / r)";
        EXPECT_NEAR(double(ours.size()), double(soxCount), 1.0);

        const size_t tail = size_t(c.outRate / 100);
        const size_t length = std::min(ours.size(), fromSox.size());
        const double oursDb = 20 * std::log10(RmsOf(ours, length - tail, tail));
        const double soxDb = 20 * std::log10(RmsOf(fromSox, length - tail, tail));
        RecordProperty("tail_dB_" + std::to_string(c.inRate) + "_" + std::to_string(c.outRate),
                       std::to_string(oursDb) + " (sox " + std::to_string(soxDb) + ")");
        EXPECT_NEAR(oursDb, soxDb, 0.5) << "the last 10 ms";
        EXPECT_GT(SnrdB(std::vector<short>(ours.end() - long(tail), ours.end()),
                        std::vector<short>(fromSox.end() - long(tail), fromSox.end()), 0), 30.0) << "the last 10 ms, sample by sample";

        CKelmResample again;
        ASSERT_EQ(again.Initialize(c.outRate, c.inRate), 1);
        std::vector<short> first(ours.size() + size_t(again.FlushBound())), second(first.size());
        for (std::vector<short>* out : {&first, &second}) {
            const int written = again.Resampling(out->data(), in.data(), count);
            out->resize(size_t(written + again.Flush(out->data() + written)));
        }
        EXPECT_EQ(second, first) << "a flushed converter starts afresh";
        // Split calls round the carried time apart from one call: within one step.
        ASSERT_EQ(first.size(), ours.size()) << "one call and calls of a tenth of a second";
        for (size_t n = 0; n < ours.size(); ++n) ASSERT_NEAR(first[n], ours[n], 1) << n;
        EXPECT_EQ(again.Flush(first.data()), 0) << "nothing held after a flush";
    }
}

// Split calls give what one call gives, and stereo converts each channel as mono would, to
// the end of the stream.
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
        std::vector<short> out(stereo.size() * outRate / 44100 + 64 + size_t(resample.FlushBound()));
        int written = 0;
        for (size_t start = 0; start < stereo.size(); start += 2000) {
            written += resample.Resampling(out.data() + written / 2, stereo.data() + start, 4000);
        }
        const int flushed = resample.Flush(out.data() + written / 2);
        ASSERT_LE(flushed, resample.FlushBound());
        written += flushed;
        // To the end of the stream, the held-back frames given out.
        const std::vector<short> rightAlone = Resample(outRate, 44100, right, 1000, true);
        const std::vector<short> leftAlone = Resample(outRate, 44100, left, 1000, true);
        EXPECT_EQ(leftAlone.size(), size_t(std::lround(double(left.size()) * outRate / 44100)));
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

// Judged by numpy (resample_quality.py) beside the engine of `sox rate -v`, at the rate pairs
// the playback source and the recorder meet: tones at 1, 4 and 8 kHz (where both rates carry
// them) keep at least the signal-to-noise ratio against the exact tone of sox's 16-bit file
// (written with its default dither, 85-87 dB), and within 0.5 dB of sox's undithered output
// (both then sit at the 16-bit rounding's floor, where which samples round which way moves the
// figure by a few tenths), a tone at 0.9 of the lower Nyquist keeps its level within 0.05 dB,
// and what a tone or a sweep leaves where it does not belong (aliases of what lies above the
// output's Nyquist, images of the input's spectrum) stays 95 dB down. Lowering by four or more keeps its 4 kHz
// tone too (a pass band narrowed to fit a fixed hold-back once left it 8 to 20 dB of
// signal-to-noise).
TEST(ResampleTest, TonesAndSweepsAreCleanAtEveryRatePair)
{
    ASSERT_TRUE(kelm::audiotest::HavePrograms({"sox", "/usr/bin/python3"}));
    TempDir dir;
    const std::string script = kelm::testing::ShellQuote(std::string(KELM_SOURCE_DIR) + "/lib/audio/tests/resample_quality.py");
    const kelm::testing::CommandResult made = kelm::testing::RunCommand(
        "/usr/bin/python3 " + script + " make " + kelm::testing::ShellQuote(dir.Path()) +
        " 44100:48000 48000:44100 44100:22050 22050:44100 44100:16000 16000:44100 16000:48000"
        " 44100:11025 48000:11025 48000:8000");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const std::string cases = dir.File("cases.txt");
    kelm::testing::WriteFileBytes(cases, made.output);

    std::istringstream lines(made.output);
    std::string name, kind, input;
    int inRate = 0, outRate = 0;
    double parameter = 0;
    while (lines >> name >> inRate >> outRate >> kind >> parameter >> input) {
        const std::vector<short> in = kelm::audiotest::ReadRaw16(input);
        // Ours in the playback source's calls of a tenth of a second.
        CKelmResample resample;
        ASSERT_EQ(resample.Initialize(outRate, inRate), 1);
        std::vector<short> out(in.size() * outRate / inRate + 64);
        int written = 0;
        for (size_t start = 0; start < in.size(); start += size_t(inRate / 10)) {
            const int count = int(std::min(size_t(inRate / 10), in.size() - start));
            written += resample.Resampling(out.data() + written, in.data() + start, count);
        }
        out.resize(written);
        kelm::audiotest::WriteRaw16(dir.File(name + ".ours.raw"), out);
        const std::string files = kelm::audiotest::RawFormat16(inRate) + " " + kelm::testing::ShellQuote(input) + " " +
                                  kelm::audiotest::RawFormat16(outRate) + " ";
        ASSERT_TRUE(kelm::audiotest::RunSox(files + kelm::testing::ShellQuote(dir.File(name + ".peer.raw")) + " rate -v"));
        ASSERT_TRUE(kelm::audiotest::RunShell("sox " + files + kelm::testing::ShellQuote(dir.File(name + ".written.raw")) +
                                              " rate -v"));
    }
    const kelm::testing::CommandResult judged = kelm::testing::RunCommand(
        "/usr/bin/python3 " + script + " judge " + kelm::testing::ShellQuote(dir.Path()) + " " +
        kelm::testing::ShellQuote(cases) + " ours peer written");
    ASSERT_EQ(judged.exitCode, 0) << judged.output;
    std::istringstream figures(judged.output);
    double ours = 0, peer = 0, written = 0;
    int judgedCases = 0;
    while (figures >> name >> kind >> ours >> peer >> written) {
        SCOPED_TRACE(name);
        ++judgedCases;
        RecordProperty(name, std::to_string(ours) + " dB (sox rate -v: " + std::to_string(peer) + " dB undithered, " +
                                 std::to_string(written) + " dB dithered)");
        if (kind == "pass") {
            EXPECT_NEAR(ours, 0.0, 0.05) << "the level at 0.9 of the lower Nyquist";
        } else if (kind == "tone") {
            EXPECT_GE(ours, written) << "signal-to-noise of an in-band tone, against sox's 16-bit file";
            EXPECT_GE(ours, peer - 0.5) << "signal-to-noise of an in-band tone, against sox undithered";
        } else {
            EXPECT_LE(ours, -95.0) << "what is left where nothing belongs";
        }
    }
    EXPECT_GT(judgedCases, 20) << judged.output;
}

}  // namespace
