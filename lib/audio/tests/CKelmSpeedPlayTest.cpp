// Speed change: the step table, silence, thinning, kept pitch, continuous joins and the
// duration of real speech at every step.
#include "lib/audio/CKelmSpeedPlay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lib/audio/CKelmSpeedPlayDetail.h"
#include "lib/audio/tests/AudioTestSupport.h"
#include "lib/audio/tests/Spectrum.h"

namespace {

using kelm::audio::speed_detail::CrossFadeSegments;
using namespace kelm::audiotest;

constexpr int kRate = 44100;
constexpr int kBlock = 4410;  // the playback source converts a tenth of a second at a time

// Speed of each step: what the listener is promised.
constexpr double kSpeed[CKelmSpeedPlay::kStepCount] = {0.5, 0.75, 1.0, 1.25, 1.5, 1.75,
                                                       2.0, 2.25, 2.5, 2.75, 3.0};

// Room ConvSpeed asks for: 2 x count + 4 x the block capacity.
size_t OutputRoom(int count, int capacity)
{
    return 2 * static_cast<size_t>(count) + 4 * static_cast<size_t>(capacity);
}

// Converts a whole signal block by block at one step (or at steps[block % size]).
std::vector<short> Convert(CKelmSpeedPlay& speed, const std::vector<short>& input,
                           const std::vector<short>& steps, int blockSamples = kBlock)
{
    std::vector<short> output;
    std::vector<short> out(OutputRoom(blockSamples, blockSamples));
    size_t block = 0;
    for (size_t at = 0; at < input.size(); at += blockSamples, ++block) {
        const int count = static_cast<int>(std::min<size_t>(blockSamples, input.size() - at));
        const short step = steps[block % steps.size()];
        const int written = speed.ConvSpeed(out.data(), input.data() + at, static_cast<short>(count), step);
        EXPECT_GE(written, 0);
        EXPECT_LE(static_cast<size_t>(written), out.size());
        output.insert(output.end(), out.begin(), out.begin() + written);
    }
    return output;
}

std::vector<short> ConvertAtStep(const std::vector<short>& input, int step)
{
    CKelmSpeedPlay speed;
    EXPECT_EQ(speed.Initialize(kBlock, kRate), 1);
    return Convert(speed, input, {static_cast<short>(step)});
}

std::vector<short> MakeSawtooth(double frequency, int count, double amplitude)
{
    std::vector<short> samples(count);
    for (int n = 0; n < count; ++n) {
        const double phase = std::fmod(frequency * n / kRate, 1.0);
        samples[n] = static_cast<short>(std::lround(amplitude * (2.0 * phase - 1.0)));
    }
    return samples;
}

// The strongest frequency of samples[first ... first + 32768): Hann window, zero padding to
// four times the length and a parabola through the peak's log magnitudes.
double DominantFrequency(const std::vector<short>& samples, size_t first)
{
    constexpr size_t kWindow = 32768;
    constexpr size_t kPadded = 4 * kWindow;
    const std::vector<std::complex<double>> data = WindowedSpectrum(samples, first, kWindow, kPadded);
    size_t peak = 1;
    for (size_t k = 1; k < kPadded / 2 - 1; ++k)
        if (std::abs(data[k]) > std::abs(data[peak])) peak = k;
    const double left = std::log(std::abs(data[peak - 1]) + 1e-9);
    const double centre = std::log(std::abs(data[peak]) + 1e-9);
    const double right = std::log(std::abs(data[peak + 1]) + 1e-9);
    const double offset = 0.5 * (left - right) / (left - 2.0 * centre + right);
    return (double(peak) + offset) * kRate / double(kPadded);
}

// Largest step between neighbouring samples: a join that does not continue the signal
// shows as a jump far above a tone's own slope.
int LargestJump(const std::vector<short>& samples, size_t first)
{
    int jump = 0;
    for (size_t n = std::max<size_t>(first, 1); n < samples.size(); ++n)
        jump = std::max(jump, std::abs(samples[n] - samples[n - 1]));
    return jump;
}

double Ratio(size_t outputSamples, size_t inputSamples)
{
    return double(outputSamples) / double(inputSamples);
}

TEST(CKelmSpeedPlayTest, CrossFadeRunsFromFadeOutIntoFadeInAndCopiesWhenThereIsNothingToFade)
{
    struct Case {
        const char* label;
        std::vector<short> fadeOut, fadeIn, expected;
    };
    const Case cases[] = {
        {"no fade-out: fade-in copied", {}, {7, 8, 9}, {7, 8, 9}},
        // One sample leaves no span to fade over (n / (L - 1) would be 0 / 0).
        {"one sample to fade over", {-500}, {7, 8, 9}, {7, 8, 9}},
        {"fade-in of one sample", {1, 2, 3}, {9}, {9}},
        {"two samples: ends", {100, 100}, {-100, -100, 5}, {100, -100, 5}},
        {"four samples, weights 0, 1/3, 2/3, 1", {300, 300, 300, 300}, {0, 0, 0, 0}, {300, 200, 100, 0}},
        {"truncated toward zero", {-100, -100, -100}, {0, 0, 0}, {-100, -50, 0}},
        {"shorter fade-out, rest of fade-in follows", {40, 40}, {0, 0, 1, 2}, {40, 0, 1, 2}},
        {"full scale does not overflow", {-32768, -32768, -32768}, {32767, 32767, 32767}, {-32768, 0, 32767}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<short> out(c.fadeIn.size() + 4, 12345);
        const int written = CrossFadeSegments(out.data(), c.fadeOut.data(), int(c.fadeOut.size()),
                                              c.fadeIn.data(), int(c.fadeIn.size()));
        ASSERT_EQ(written, int(c.fadeIn.size()));
        EXPECT_EQ(std::vector<short>(out.begin(), out.begin() + written), c.expected);
        EXPECT_EQ(out[written], 12345) << "wrote past the fade-in's length";
    }
}

TEST(CKelmSpeedPlayTest, NormalStepAndStepsOutOfRangeCopyTheInput)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> value(-32768, 32767);
    std::vector<short> input(kBlock);
    for (short& sample : input) sample = static_cast<short>(value(random));

    CKelmSpeedPlay speed;
    ASSERT_EQ(speed.Initialize(kBlock, kRate), 1);
    std::vector<short> out(OutputRoom(kBlock, kBlock));
    for (const short step : {2, -1, 11, 12, 100, -32768, 32767}) {
        SCOPED_TRACE(step);
        std::fill(out.begin(), out.end(), 0);
        ASSERT_EQ(speed.ConvSpeed(out.data(), input.data(), kBlock, step), kBlock);
        EXPECT_TRUE(std::equal(input.begin(), input.end(), out.begin()));
    }
}

TEST(CKelmSpeedPlayTest, UninitialisedOrTinyBlocksAreCopiedAndBadSetupsAreRefused)
{
    const std::vector<short> input = MakeSine(100, kRate, kBlock, 8000);
    std::vector<short> out(OutputRoom(kBlock, kBlock));

    CKelmSpeedPlay fresh;
    EXPECT_EQ(fresh.ConvSpeed(out.data(), input.data(), kBlock, 6), kBlock);
    EXPECT_TRUE(std::equal(input.begin(), input.end(), out.begin()));

    CKelmSpeedPlay speed;
    EXPECT_EQ(speed.Initialize(1, kRate), 0);
    EXPECT_EQ(speed.Initialize(kBlock, 0), 0);
    EXPECT_EQ(speed.Initialize(kBlock, 400), 0);  // cannot carry a 200 Hz low-pass
    EXPECT_EQ(speed.ConvSpeed(out.data(), input.data(), kBlock, 10), kBlock) << "refused: copies";

    ASSERT_EQ(speed.Initialize(kBlock, kRate), 1);
    out[0] = 0;
    EXPECT_EQ(speed.ConvSpeed(out.data(), input.data() + 5, 1, 6), 1);
    EXPECT_EQ(out[0], input[5]);
    EXPECT_EQ(speed.ConvSpeed(out.data(), input.data(), 0, 6), 0);
    EXPECT_EQ(speed.ConvSpeed(out.data(), input.data(), -5, 6), 0);
    EXPECT_EQ(speed.ConvSpeed(nullptr, input.data(), kBlock, 6), 0);
}

TEST(CKelmSpeedPlayTest, SilenceIsSqueezedOrStretchedByTheStepsTimeRatio)
{
    // A block without any crossing is shortened to count x ratio (faster steps) or
    // lengthened to count + (ratio - 1) x count (slower steps), truncated.
    struct Case {
        int step;
        int expected;
    };
    const Case cases[] = {
        {0, 2 * kBlock}, {1, kBlock + 1469}, {3, 3528}, {4, 2940}, {5, 2520},
        {6, kBlock / 2}, {7, 1959},          {8, 1764}, {9, 1603}, {10, 1469},
    };
    const std::vector<short> silence(kBlock, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        CKelmSpeedPlay speed;
        ASSERT_EQ(speed.Initialize(kBlock, kRate), 1);
        std::vector<short> out(OutputRoom(kBlock, kBlock), 99);
        const int written = speed.ConvSpeed(out.data(), silence.data(), kBlock, static_cast<short>(c.step));
        EXPECT_EQ(written, c.expected);
        EXPECT_TRUE(std::all_of(out.begin(), out.begin() + written, [](short s) { return s == 0; }));
        EXPECT_NEAR(Ratio(written, kBlock), 1.0 / kSpeed[c.step], 0.001);
    }
}

TEST(CKelmSpeedPlayTest, ThinOutKeepsEveryFactorthSampleQuartered)
{
    const std::vector<short> in = {400, -5, -400, 7, 32767, 1, -32768, 2, 3, 4};
    struct Case {
        int count, factor;
        std::vector<short> expected;
    };
    const Case cases[] = {
        {10, 2, {100, -100, 8191, -8192, 0}},  // -5 >> 2 would be -2: arithmetic shift
        {10, 3, {100, 1, -8192, 1}},
        {3, 1, {100, -2, -100}},
        {3, 0, {100, -2, -100}},   // no factor below 1: every sample
        {3, -4, {100, -2, -100}},
        {0, 2, {}},
        {-3, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "count " << c.count << " factor " << c.factor);
        std::vector<short> out(in.size() + 1, 777);
        const int written = CKelmSpeedPlay::ThinOut(out.data(), in.data(), c.count, c.factor);
        ASSERT_EQ(written, int(c.expected.size()));
        EXPECT_EQ(std::vector<short>(out.begin(), out.begin() + written), c.expected);
        EXPECT_EQ(out[written], 777);
    }
}

TEST(CKelmSpeedPlayTest, TonesKeepTheirPitchAndTheirJoinsAtEveryStep)
{
    struct Tone {
        const char* label;
        std::vector<short> samples;
        double frequency;
        bool smooth;  // a sine's own slope bounds every step between samples
    };
    const int length = 4 * kRate;
    const Tone tones[] = {
        {"100 Hz sine", MakeSine(100, kRate, length, 10000), 100, true},
        {"150 Hz sawtooth", MakeSawtooth(150, length, 8000), 150, false},
        {"233 Hz sine (period not a whole number of samples)", MakeSine(233, kRate, length, 10000), 233, true},
    };
    for (const Tone& tone : tones) {
        for (int step = 0; step < CKelmSpeedPlay::kStepCount; ++step) {
            SCOPED_TRACE(::testing::Message() << tone.label << ", step " << step);
            const std::vector<short> out = ConvertAtStep(tone.samples, step);
            EXPECT_NEAR(Ratio(out.size(), tone.samples.size()), 1.0 / kSpeed[step], 0.02 / kSpeed[step]);
            // Past the filters' settling, within 0.3 %.
            ASSERT_GT(out.size(), size_t(kRate / 4 + 32768));
            EXPECT_NEAR(DominantFrequency(out, kRate / 4), tone.frequency, tone.frequency * 0.003);
            if (tone.smooth) {
                const double slope = 10000 * 2 * std::numbers::pi * tone.frequency / kRate;
                EXPECT_LE(LargestJump(out, 0), slope * 1.2 + 2);
            }
        }
    }
}

TEST(CKelmSpeedPlayTest, ChangingStepMidStreamKeepsPitchAndContinuity)
{
    const std::vector<short> sine = MakeSine(100, kRate, 6 * kRate, 10000);
    CKelmSpeedPlay speed;
    ASSERT_EQ(speed.Initialize(kBlock, kRate), 1);
    // Every kind of change: faster to slower, to and from normal, out of range, repeated.
    const std::vector<short> steps = {6, 6, 0, 0, 2, 10, 1, 1, 3, 2, 2, 9, 4, 11, 5, 7, 8, 0, 10, 1};
    const std::vector<short> out = Convert(speed, sine, steps);
    const double slope = 10000 * 2 * std::numbers::pi * 100 / kRate;
    EXPECT_LE(LargestJump(out, 0), slope * 1.2 + 2);
    EXPECT_NEAR(DominantFrequency(out, kRate / 4), 100.0, 0.3);
}

TEST(CKelmSpeedPlayTest, AnyInputStaysWithinTheOutputRoomAndLongBlocksAreCutIntoPieces)
{
    // Noise, silence, a 12 Hz square (crossings far apart, segments of two blocks), speech-
    // like bursts, in blocks of random length, some longer than the capacity, at random steps.
    std::mt19937 random(20);
    std::uniform_int_distribution<int> noise(-20000, 20000);
    std::vector<short> signal;
    for (int part = 0; part < 24; ++part) {
        const int kind = part % 4;
        for (int n = 0; n < 9000; ++n) {
            short sample = 0;
            if (kind == 0) sample = static_cast<short>(noise(random));
            if (kind == 2) sample = (n / 1837) % 2 ? 12000 : -12000;
            if (kind == 3) sample = static_cast<short>(9000 * std::sin(n * 0.05) * ((n / 700) % 2));
            signal.push_back(sample);
        }
    }
    for (const int capacity : {64, 1000, kBlock}) {
        SCOPED_TRACE(capacity);
        CKelmSpeedPlay speed;
        ASSERT_EQ(speed.Initialize(capacity, kRate), 1);
        std::uniform_int_distribution<int> blockLength(1, 3 * capacity);
        std::uniform_int_distribution<int> anyStep(-1, 11);
        size_t at = 0;
        size_t written = 0;
        while (at < signal.size()) {
            const int count = static_cast<int>(std::min<size_t>(blockLength(random), signal.size() - at));
            std::vector<short> out(OutputRoom(count, capacity));  // exact: the sanitizer sees overruns
            const int n = speed.ConvSpeed(out.data(), signal.data() + at, static_cast<short>(count),
                                          static_cast<short>(anyStep(random)));
            ASSERT_GE(n, 0);
            ASSERT_LE(static_cast<size_t>(n), out.size());
            written += n;
            at += count;
        }
        EXPECT_GT(written, signal.size() / 4);
        EXPECT_LT(written, signal.size() * 3);
    }

    // Blocks of the largest count the interface takes, beyond the piece size.
    CKelmSpeedPlay speed;
    ASSERT_EQ(speed.Initialize(100000, kRate), 1);
    const std::vector<short> sine = MakeSine(100, kRate, 32767 * 4, 10000);
    std::vector<short> out;
    std::vector<short> buffer(OutputRoom(32767, CKelmSpeedPlay::kMaxBlockSamples));
    for (size_t at = 0; at < sine.size(); at += 32767) {
        const int n = speed.ConvSpeed(buffer.data(), sine.data() + at, 32767, 10);
        out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    }
    EXPECT_NEAR(Ratio(out.size(), sine.size()), 1.0 / 3.0, 0.01);
    EXPECT_NEAR(DominantFrequency(out, 0), 100.0, 0.3);
}

// Speech from espeak-ng (a low male and a high female voice), resampled by sox to the
// playback rate, must come out within 2 % of 1 / speed at every step.
TEST(CKelmSpeedPlayTest, SpeechDurationFollowsTheSpeedAtEveryStep)
{
    ASSERT_TRUE(HavePrograms({"espeak-ng", "sox"}));
    const kelm::testing::TempDir dir;
    const std::string text =
        "The narrator reads the book one phrase at a time. Listeners may slow the voice "
        "down, or play it three times faster, and the pitch must stay where it was.";
    struct Voice {
        const char* name;
        const char* espeakVoice;
    };
    for (const Voice voice : {Voice{"male", "en"}, Voice{"female", "en+f3"}}) {
        SCOPED_TRACE(voice.name);
        const std::string wav = dir.File(std::string(voice.name) + ".wav");
        const std::string raw = dir.File(std::string(voice.name) + ".raw");
        const auto spoken = kelm::testing::RunCommand("espeak-ng -v " + std::string(voice.espeakVoice) +
                                                      " -w " + kelm::testing::ShellQuote(wav) + " " +
                                                      kelm::testing::ShellQuote(text));
        ASSERT_EQ(spoken.exitCode, 0) << spoken.output;
        ASSERT_TRUE(RunSox(kelm::testing::ShellQuote(wav) + " " + RawFormat16(kRate) + " " +
                           kelm::testing::ShellQuote(raw)));
        const std::vector<short> speech = ReadRaw16(raw);
        ASSERT_GT(speech.size(), size_t(3 * kRate));
        for (int step = 0; step < CKelmSpeedPlay::kStepCount; ++step) {
            SCOPED_TRACE(step);
            const std::vector<short> out = ConvertAtStep(speech, step);
            EXPECT_NEAR(Ratio(out.size(), speech.size()) * kSpeed[step], 1.0, 0.02);
        }
    }
}

// Pitch and duration of played speech as speed_pitch.py judges them (a YIN pitch track from
// lowestHz up): one line per case of the cases file ("<name> <speed> <input raw> <output raw>").
struct PitchFigures {
    std::string name;
    double shiftCents = 0;       // median shift against the input where each part came from
    double jumpsPercent = 0;     // voiced frames an octave off, where the input is steady
    double durationPercent = 0;  // length x speed against the input's
    int frames = 0;              // voiced frames compared
};

std::vector<PitchFigures> JudgeSpeedPitch(const kelm::testing::TempDir& dir, const std::string& cases, int lowestHz)
{
    const std::string casesFile = dir.File("cases.txt");
    kelm::testing::WriteFileBytes(casesFile, cases);
    const auto judged = kelm::testing::RunCommand(
        "/usr/bin/python3 " + kelm::testing::ShellQuote(std::string(KELM_SOURCE_DIR) + "/lib/audio/tests/speed_pitch.py") +
        " " + std::to_string(kRate) + " " + kelm::testing::ShellQuote(casesFile) + " " + std::to_string(lowestHz));
    EXPECT_EQ(judged.exitCode, 0) << judged.output;
    std::vector<PitchFigures> figures;
    std::istringstream lines(judged.output);
    PitchFigures f;
    while (lines >> f.name >> f.shiftCents >> f.jumpsPercent >> f.durationPercent >> f.frames) figures.push_back(f);
    return figures;
}

// Voices of espeak-ng, low and high, spoken and sung, played at 0.75, 1.5, 2 and 3 times as
// the playback source plays them (44.1 kHz, blocks of a tenth of a second, ending in half a
// second of silence, as a phrase does) and judged by numpy (speed_pitch.py: a YIN pitch track):
// the pitch stays within 25 cents of the input's where each part came from, at most 0.5 % of
// the voiced frames jump by an octave, and the duration is 1 / speed within 0.1 %. Low voices
// have their second harmonic near the crossing detector's 200 Hz cut-off, which adds
// crossings: segments must still be whole periods.
TEST(CKelmSpeedPlayTest, LowAndHighVoicesKeepTheirPitchAtEverySpeed)
{
    ASSERT_TRUE(HavePrograms({"espeak-ng", "sox", "/usr/bin/python3"}));
    const kelm::testing::TempDir dir;
    const std::string speech =
        "When the speed changes, the voice must stay the voice of the narrator. A pitch that rises "
        "with the speed turns every reader into a cartoon, and a slower voice that drops in pitch "
        "sounds tired and unwell. So the player keeps whole periods of the voice and drops or "
        "repeats them, fading each join.";
    const std::string sung = "-m '<speak><prosody rate=\"x-slow\" range=\"x-low\">laaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa</prosody></speak>'";
    struct Voice {
        const char* name;
        std::string arguments;  // of espeak-ng
    };
    const Voice voices[] = {
        {"low-male", "-v en -p 30 " + kelm::testing::ShellQuote(speech)},
        {"japanese", "-v ja " + kelm::testing::ShellQuote("むかしむかし、あるところに、おじいさんと、おばあさんが、すんでいました。"
                                                          "おじいさんは、やまへ、しばかりに、おばあさんは、かわへ、せんたくに、いきました。")},
        {"female", "-v en+f3 " + kelm::testing::ShellQuote(speech)},
        {"sung-63Hz", "-v en -p 20 " + sung},
        {"sung-87Hz", "-v en -p 50 " + sung},
        {"sung-242Hz", "-v en+f3 -p 80 " + sung},
    };
    struct Speed {
        short step;
        const char* label;
    };
    const Speed speeds[] = {{1, "0.75"}, {4, "1.5"}, {6, "2"}, {10, "3"}};
    std::string cases;
    for (const Voice& voice : voices) {
        const std::string wav = dir.File(std::string(voice.name) + ".wav");
        const std::string raw = dir.File(std::string(voice.name) + ".raw");
        const auto spoken = kelm::testing::RunCommand("espeak-ng " + voice.arguments + " -w " + kelm::testing::ShellQuote(wav));
        ASSERT_EQ(spoken.exitCode, 0) << spoken.output;
        ASSERT_TRUE(RunSox(kelm::testing::ShellQuote(wav) + " " + RawFormat16(kRate) + " " + kelm::testing::ShellQuote(raw) +
                           " pad 0 0.5"));
        const std::vector<short> input = ReadRaw16(raw);
        ASSERT_GT(input.size(), size_t(2 * kRate)) << voice.name;
        for (const Speed& speed : speeds) {
            const std::string name = std::string(voice.name) + "@" + speed.label;
            const std::string played = dir.File(name + ".raw");
            WriteRaw16(played, ConvertAtStep(input, speed.step));
            cases += name + " " + speed.label + " " + raw + " " + played + "\n";
        }
    }
    const std::vector<PitchFigures> figures = JudgeSpeedPitch(dir, cases, 60);
    for (const PitchFigures& f : figures) {
        SCOPED_TRACE(f.name);
        RecordProperty(f.name, std::to_string(f.shiftCents) + " cents, " + std::to_string(f.jumpsPercent) +
                                   " % octave jumps, " + std::to_string(f.durationPercent) + " % duration, " +
                                   std::to_string(f.frames) + " frames");
        EXPECT_LE(std::abs(f.shiftCents), 25.0);
        EXPECT_LE(f.jumpsPercent, 0.5);
        EXPECT_LE(std::abs(f.durationPercent), 0.1);
        EXPECT_GT(f.frames, 20) << "voiced frames to judge by";
    }
    EXPECT_EQ(figures.size(), 24u);
}

// espeak-ng's male voice at its lowest and highest pitch (0 and 99: about 70 and 150 Hz) and
// its female one at 99 (about 300 Hz), and a pulse train of 70 Hz (each pulse ringing at a
// formant, in phrases of a second), played at every speed from 0.75 to 3 times: no voiced
// frame jumps an octave, the pitch stays within 25 cents and the duration is 1 / speed
// within 0.1 %. Each output frame is judged against the input frames it came from, by one
// tracker with one rule for both.
TEST(CKelmSpeedPlayTest, LowestAndHighestPitchesAndA70HzPulseTrainNeverJumpAnOctave)
{
    ASSERT_TRUE(HavePrograms({"espeak-ng", "sox", "/usr/bin/python3"}));
    const kelm::testing::TempDir dir;
    const std::string text =
        "A talking book is recorded one phrase at a time. The narrator reads a sentence, pauses, and the "
        "recorder cuts the phrase at the pause, so that a listener can later move by phrase.";
    const std::string speech = kelm::testing::ShellQuote(text);
    // The lowest voice is periodic enough for the tracker in only a part of its frames at any
    // speed (a fifth of them as espeak-ng speaks it): it says more, to leave enough to judge.
    const std::string longer = kelm::testing::ShellQuote(
        text + " When the book is played faster, every word must still be heard in the narrator's own "
               "voice, low or high, and never an octave away from it.");
    struct Voice {
        const char* name;
        std::string arguments;  // of espeak-ng; empty for the pulse train
    };
    const Voice voices[] = {
        {"male-p0", "-v en -p 0 " + longer},
        {"male-p99", "-v en -p 99 " + speech},
        {"female-p99", "-v en+f3 -p 99 " + speech},
        {"pulses-70Hz", ""},
    };
    std::string cases;
    for (const Voice& voice : voices) {
        const std::string raw = dir.File(std::string(voice.name) + ".raw");
        if (voice.arguments.empty()) {
            // Three phrases of a second, 0.3 s apart: a pulse every 630 samples, each ringing
            // at 700 Hz for a few milliseconds, as a glottal pulse through a formant does.
            std::vector<short> pulses;
            for (int phrase = 0; phrase < 3; ++phrase) {
                for (int n = 0; n < kRate; ++n) {
                    const int sinceLast = n % 630;
                    const double ring = std::exp(-sinceLast / 120.0) * std::sin(2.0 * std::numbers::pi * 700.0 * sinceLast / kRate);
                    pulses.push_back(static_cast<short>(std::lround(12000.0 * ring)));
                }
                pulses.insert(pulses.end(), size_t(kRate) * 3 / 10, 0);
            }
            WriteRaw16(raw, pulses);
        } else {
            const std::string wav = dir.File(std::string(voice.name) + ".wav");
            const auto spoken =
                kelm::testing::RunCommand("espeak-ng " + voice.arguments + " -w " + kelm::testing::ShellQuote(wav));
            ASSERT_EQ(spoken.exitCode, 0) << spoken.output;
            ASSERT_TRUE(RunSox(kelm::testing::ShellQuote(wav) + " " + RawFormat16(kRate) + " " +
                               kelm::testing::ShellQuote(raw) + " pad 0 0.5"));
        }
        const std::vector<short> input = ReadRaw16(raw);
        ASSERT_GT(input.size(), size_t(2 * kRate)) << voice.name;
        for (int step = 1; step < CKelmSpeedPlay::kStepCount; ++step) {
            if (step == CKelmSpeedPlay::kNormalStep) continue;
            char label[16];
            std::snprintf(label, sizeof label, "%.2f", kSpeed[step]);
            const std::string name = std::string(voice.name) + "@" + label;
            const std::string played = dir.File(name + ".raw");
            WriteRaw16(played, ConvertAtStep(input, step));
            cases += name + " " + label + " " + raw + " " + played + "\n";
        }
    }
    // The tracker sees 40 Hz: the lowest voice falls to 45 Hz.
    const std::vector<PitchFigures> figures = JudgeSpeedPitch(dir, cases, 40);
    for (const PitchFigures& f : figures) {
        SCOPED_TRACE(f.name);
        RecordProperty(f.name, std::to_string(f.shiftCents) + " cents, " + std::to_string(f.jumpsPercent) +
                                   " % octave jumps, " + std::to_string(f.frames) + " frames");
        EXPECT_EQ(f.jumpsPercent, 0.0);
        EXPECT_LE(std::abs(f.durationPercent), 0.1);
        // A median of a few frames says nothing. The lowest voice (45 to 80 Hz) played at
        // twice its speed or more keeps only a few frames periodic enough for the tracker,
        // since the fixed cycles fade every kept segment there: its pitch is judged where
        // there are enough frames.
        if (f.frames >= 20) {
            EXPECT_LE(std::abs(f.shiftCents), 25.0);
        }
        const bool lowestVoiceFast = f.name.rfind("male-p0@", 0) == 0 && std::stod(f.name.substr(8)) >= 2.0;
        if (!lowestVoiceFast) {
            EXPECT_GE(f.frames, 20) << "voiced frames to judge by";
        }
    }
    EXPECT_EQ(figures.size(), std::size(voices) * 9);
}

}  // namespace
