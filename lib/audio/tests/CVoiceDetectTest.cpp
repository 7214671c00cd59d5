// Pause detection: thresholds, pause counts, the level report, and block peaks judged by sox.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "lib/audio/CVoiceDetect.h"
#include "platform/Trace.h"
#include "lib/audio/tests/AudioTestSupport.h"

namespace {

using kelm::testing::ShellQuote;
using kelm::testing::TempDir;

KELMSOUNDINFO Format(DWORD rate, DWORD channels, DWORD bytesPerSample = 2)
{
    return {rate, channels, bytesPerSample, 0, rate * channels * bytesPerSample, channels * bytesPerSample, 0,
            KELM_CODING_PCM, 64000};
}

// Quiet blocks needed after a loud block before the detector reports a pause.
int QuietBlocksToPause(CVoiceDetect& detector, int blockSamples)
{
    const std::vector<short> loud(blockSamples, 20000), quiet(blockSamples, 0);
    EXPECT_EQ(detector.IsVoiceLess(loud.data()), 0);
    for (int blocks = 1; blocks < 1000; ++blocks) {
        if (detector.IsVoiceLess(quiet.data())) return blocks;
    }
    return -1;
}

TEST(CVoiceDetectTest, SilenceRightAfterInitIsAPause)
{
    CVoiceDetect detector;
    const KELMSOUNDINFO format = Format(22050, 1);
    ASSERT_EQ(detector.InitVoiceDetect(2048, &format, nullptr), 1);
    const std::vector<short> silence(2048, 0);
    EXPECT_EQ(detector.IsVoiceLess(silence.data()), 1);
}

TEST(CVoiceDetectTest, PauseCountForBlockSizes)
{
    // blocks = the fewest whole blocks lasting NonVoiceMills, a block lasting
    // block / (channels x rate) s: never a pause shorter than asked.
    struct Case { DWORD rate; DWORD channels; int block; DWORD mills; int blocks; };
    const Case cases[] = {
        {44100, 1, 2304, 400, 8},   // the consumer's MP3 block: 52.2 ms, 7 would be 366 ms
        {44100, 1, 2304, 200, 4},   // 3 would be 157 ms
        {22050, 1, 2048, 400, 5},   // the default block: 92.9 ms
        {44100, 2, 4608, 400, 8},   // stereo: 2,304 frames, 52.2 ms
        {16000, 1, 1024, 400, 7},   // 64 ms: 6 would be 384 ms
        {16000, 1, 1024, 384, 6},   // exactly six blocks
        {22050, 1, 2048, 50, 1},    // shorter than a block: one quiet block is a pause
        {22050, 1, 2048, 0, 0},     // none asked: every quiet block is a pause
        {44100, 1, 45, 400, 392},   // the shortest block taken: 1.02 ms
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz x" << c.channels << ", block " << c.block);
        CVoiceDetect detector;
        const KELMSOUNDINFO format = Format(c.rate, c.channels);
        const VOICELESSINFO params = {c.mills, 50, -31.0f};
        ASSERT_EQ(detector.InitVoiceDetect(c.block, &format, &params), 1);
        EXPECT_EQ(QuietBlocksToPause(detector, c.block), std::max(c.blocks, 1));
        EXPECT_EQ(QuietBlocksToPause(detector, c.block), std::max(c.blocks, 1)) << "again after another loud block";
    }
}

TEST(CVoiceDetectTest, BlockAtTheThresholdIsQuiet)
{
    // -31 dB of 32,767 is 923 (whole part).
    CVoiceDetect detector;
    const KELMSOUNDINFO format = Format(44100, 1);
    ASSERT_EQ(detector.InitVoiceDetect(2304, &format, nullptr), 1);
    std::vector<short> atThreshold(2304, 0), above(2304, 0), negativeAbove(2304, 0);
    atThreshold[100] = -923;
    above[100] = 924;
    negativeAbove[7] = -924;
    EXPECT_EQ(detector.IsVoiceLess(atThreshold.data()), 1);
    EXPECT_EQ(detector.IsVoiceLess(above.data()), 0);
    // 400 ms take eight blocks of 52.2 ms: the eighth quiet one is the first to report.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(detector.IsVoiceLess(atThreshold.data()), 0) << i;
    EXPECT_EQ(detector.IsVoiceLess(atThreshold.data()), 1);
    EXPECT_EQ(detector.IsVoiceLess(negativeAbove.data()), 0);
}

TEST(CVoiceDetectTest, LastPhraseLevel)
{
    CVoiceDetect detector;
    const KELMSOUNDINFO format = Format(22050, 1);
    ASSERT_EQ(detector.InitVoiceDetect(2048, &format, nullptr), 1);
    int peakdB = 0, thresholddB = 0;
    EXPECT_EQ(detector.GetLastMaxPhrasedB(&peakdB, &thresholddB), 1);
    EXPECT_EQ(peakdB, -100);
    EXPECT_EQ(thresholddB, -31);

    std::vector<short> block(2048, 0);
    block[5] = 16384;
    EXPECT_EQ(detector.IsVoiceLess(block.data()), 0);
    block[5] = 100;
    detector.IsVoiceLess(block.data());  // the loudest block counts, not the last
    detector.GetLastMaxPhrasedB(&peakdB, &thresholddB);
    EXPECT_EQ(peakdB, -6);
    detector.GetLastMaxPhrasedB(&peakdB, nullptr);
    EXPECT_EQ(peakdB, -100) << "the query clears the peak";

    block[5] = -32768;
    detector.IsVoiceLess(block.data());
    detector.GetLastMaxPhrasedB(&peakdB, nullptr);
    EXPECT_EQ(peakdB, 0);
    std::vector<short> silence(2048, 0);
    detector.IsVoiceLess(silence.data());
    detector.GetLastMaxPhrasedB(&peakdB, nullptr);
    EXPECT_EQ(peakdB, -100) << "digital silence has no level in dB";
}

TEST(CVoiceDetectTest, RefusedFormatsAndBlocksDisableTheDetector)
{
    struct Case { const char* why; int block; KELMSOUNDINFO format; };
    const Case cases[] = {
        {"8-bit samples", 2048, Format(22050, 1, 1)},
        {"negative block", -1, Format(22050, 1)},
        {"empty block", 0, Format(22050, 1)},
        {"block under 1 ms", 44, Format(44100, 1)},
        {"rate 0", 2048, Format(0, 1)},
        {"no channels", 2048, Format(22050, 0)},
    };
    const std::vector<short> silence(4096, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        CVoiceDetect detector;
        const KELMSOUNDINFO good = Format(22050, 1);
        ASSERT_EQ(detector.InitVoiceDetect(2048, &good, nullptr), 1);
        EXPECT_EQ(detector.InitVoiceDetect(c.block, &c.format, nullptr), 0);
        EXPECT_EQ(detector.IsVoiceLess(silence.data()), 0);
        EXPECT_EQ(detector.SetDetectParam(nullptr), 1);
        EXPECT_EQ(detector.IsVoiceLess(silence.data()), 0) << "parameters do not enable it";
    }
    CVoiceDetect detector;
    const KELMSOUNDINFO good = Format(22050, 1);
    ASSERT_EQ(detector.InitVoiceDetect(2048, &good, nullptr), 1);
    detector.Delete();
    EXPECT_EQ(detector.IsVoiceLess(silence.data()), 0);
}

TEST(CVoiceDetectTest, NewParametersTakeEffectAndAreTraced)
{
    CVoiceDetect detector;
    const KELMSOUNDINFO format = Format(22050, 1);
    ASSERT_EQ(detector.InitVoiceDetect(2048, &format, nullptr), 1);
    kelm::platform::TraceCapture trace;
    const VOICELESSINFO params = {1000, 60, -40.0f};
    EXPECT_EQ(detector.SetDetectParam(&params), 1);
    EXPECT_TRUE(trace.Contains("NonVoiceMills  1000 ms\r\nNonVoiceLevel -40.000000 dB\r\nNonVoiceFreq  60 Hz\r\n"));
    VOICELESSINFO read = {};
    detector.GetVoiceLessInfo(&read);
    EXPECT_EQ(read.NonVoiceMills, 1000u);
    EXPECT_EQ(read.NonVoiceFreq, 60u);
    EXPECT_EQ(read.NonVoiceLevel, -40.0f);
    EXPECT_EQ(QuietBlocksToPause(detector, 2048), 11);  // 1000 / 92.9, rounded up
    std::vector<short> block(2048, 0);
    block[0] = 400;  // above -40 dB (327), below -31 dB
    EXPECT_EQ(detector.IsVoiceLess(block.data()), 0);
}

// One block's largest magnitude as sox reports it ("stat": maximum and minimum amplitude as
// fractions of 32,768), -1 when sox fails.
int SoxBlockPeak(const std::string& raw, int rate, size_t first, int count)
{
    const kelm::testing::CommandResult stat =
        kelm::testing::RunCommand("sox -D " + kelm::audiotest::RawFormat16(rate) + " " + ShellQuote(raw) + " -n trim " +
                                  std::to_string(first) + "s " + std::to_string(count) + "s stat");
    if (stat.exitCode != 0) return -1;
    double maximum = 0.0, minimum = 0.0;
    std::istringstream lines(stat.output);
    for (std::string line; std::getline(lines, line);) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        if (line.rfind("Maximum amplitude", 0) == 0) maximum = std::stod(line.substr(colon + 1));
        if (line.rfind("Minimum amplitude", 0) == 0) minimum = std::stod(line.substr(colon + 1));
    }
    return int(std::lround(std::max(maximum, -minimum) * 32768.0));
}

// Silence, then two spoken phrases with a second of low noise between them: the detector's level of every
// block equals the one sox measures on the same file, and its pause answers follow from
// sox's peaks by the rule "a pause after enough quiet blocks".
TEST(CVoiceDetectTest, BlockPeaksEqualSoxOnSpeech)
{
    ASSERT_TRUE(kelm::audiotest::HavePrograms({"sox", "espeak-ng"}));
    constexpr int kRate = 22050, kBlock = 2048;
    TempDir dir;
    const std::vector<short> first = kelm::audiotest::MakeSpeech(dir, "First phrase.", kRate);
    const std::vector<short> second = kelm::audiotest::MakeSpeech(dir, "And the second one.", kRate);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    std::vector<short> recording(kRate / 2, 0);  // half a second of digital silence first
    recording.insert(recording.end(), first.begin(), first.end());
    unsigned seed = 7;
    for (int n = 0; n < kRate; ++n) recording.push_back(short(int((seed = seed * 1103515245u + 12345u) >> 23) - 256));
    recording.insert(recording.end(), second.begin(), second.end());
    recording.resize(recording.size() / kBlock * kBlock);
    const std::string raw = dir.File("recording.raw");
    kelm::audiotest::WriteRaw16(raw, recording);

    CVoiceDetect detector;
    const KELMSOUNDINFO format = Format(kRate, 1);
    ASSERT_EQ(detector.InitVoiceDetect(kBlock, &format, nullptr), 1);
    const int pauseBlocks = (400 * kRate + kBlock * 1000 - 1) / (kBlock * 1000);  // 400 / 92.9 ms, up
    const int threshold = 923;
    int quietRun = pauseBlocks, pausesStarted = 0, loudBlocks = 0;
    bool inPause = false;
    for (size_t first = 0; first < recording.size(); first += kBlock) {
        SCOPED_TRACE(first / kBlock);
        const int soxPeak = SoxBlockPeak(raw, kRate, first, kBlock);
        ASSERT_GE(soxPeak, 0);
        quietRun = soxPeak <= threshold ? quietRun + 1 : 0;
        loudBlocks += soxPeak > threshold;
        const int expectPause = quietRun >= pauseBlocks ? 1 : 0;
        const int pause = detector.IsVoiceLess(recording.data() + first);
        EXPECT_EQ(pause, expectPause);
        int peakdB = 0;
        detector.GetLastMaxPhrasedB(&peakdB, nullptr);
        EXPECT_EQ(peakdB, soxPeak > 0 ? int(20.0 * std::log10(soxPeak / 32767.0)) : -100) << "sox peak " << soxPeak;
        if (pause && !inPause) ++pausesStarted;
        inPause = pause;
    }
    EXPECT_GT(loudBlocks, 4) << "the speech must be heard";
    EXPECT_GE(pausesStarted, 2) << "the leading silence and the pause between the phrases";
}

// Tones of 300 ms with sox-made silences between them of 150, 199, 200, 201 and 260 ms, and a
// pause asked of 200 ms. In blocks of 1 ms that fall on the tones' edges (48 kHz) exactly the
// silences of at least 200 ms are reported. In the consumer's blocks of 52.2 ms (44.1 kHz),
// which fall anywhere, a silence shorter than asked is still never reported, and one a block
// longer than asked always is.
TEST(CVoiceDetectTest, PausesOfAtLeastTheLengthAskedAreReported)
{
    ASSERT_TRUE(kelm::audiotest::HavePrograms({"sox"}));
    TempDir dir;
    const int silencesMs[] = {150, 199, 200, 201, 260};
    enum class Reported { Never, Always, Either };
    struct Case {
        int rate;
        int block;
        Reported expected[5];
    };
    const Case cases[] = {
        {48000, 48, {Reported::Never, Reported::Never, Reported::Always, Reported::Always, Reported::Always}},
        {44100, 2304, {Reported::Never, Reported::Never, Reported::Either, Reported::Either, Reported::Always}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const std::string rate = std::to_string(c.rate);
        const std::string tone = dir.File("tone.wav");
        ASSERT_TRUE(kelm::audiotest::RunSox("-n -r " + rate + " -c 1 -b 16 " + ShellQuote(tone) + " synth 0.3 sine 1000 vol 0.5"));
        std::string parts = ShellQuote(tone);
        for (int ms : silencesMs) {
            const std::string silence = dir.File("silence" + std::to_string(ms) + ".wav");
            ASSERT_TRUE(kelm::audiotest::RunSox("-n -r " + rate + " -c 1 -b 16 " + ShellQuote(silence) + " trim 0 0." +
                                                std::to_string(ms / 100 % 10) + std::to_string(ms / 10 % 10) +
                                                std::to_string(ms % 10)));
            parts += " " + ShellQuote(silence) + " " + ShellQuote(tone);
        }
        const std::string raw = dir.File("pauses.raw");
        ASSERT_TRUE(kelm::audiotest::RunSox(parts + " " + kelm::audiotest::RawFormat16(c.rate) + " " + ShellQuote(raw)));
        const std::vector<short> recording = kelm::audiotest::ReadRaw16(raw);
        const size_t toneSamples = size_t(c.rate) * 3 / 10;
        ASSERT_GT(recording.size(), 6 * toneSamples);

        CVoiceDetect detector;
        const KELMSOUNDINFO format = Format(DWORD(c.rate), 1);
        const VOICELESSINFO params = {200, 50, -31.0f};
        ASSERT_EQ(detector.InitVoiceDetect(c.block, &format, &params), 1);
        // Which silence each block lies in (by its first sample), and whether a pause was
        // reported within it.
        bool reported[5] = {};
        size_t silenceStart = toneSamples;
        std::vector<std::pair<size_t, size_t>> silences;
        for (int ms : silencesMs) {
            const size_t length = size_t(c.rate) * size_t(ms) / 1000;
            silences.emplace_back(silenceStart, silenceStart + length);
            silenceStart += length + toneSamples;
        }
        for (size_t first = 0; first + size_t(c.block) <= recording.size(); first += size_t(c.block)) {
            if (!detector.IsVoiceLess(recording.data() + first)) continue;
            bool inSilence = false;
            for (size_t s = 0; s < silences.size(); ++s) {
                if (first >= silences[s].first && first + size_t(c.block) <= silences[s].second) {
                    reported[s] = inSilence = true;
                }
            }
            EXPECT_TRUE(inSilence) << "a pause reported at sample " << first << ", within a tone";
        }
        for (size_t s = 0; s < silences.size(); ++s) {
            SCOPED_TRACE(silencesMs[s]);
            if (c.expected[s] == Reported::Always) {
                EXPECT_TRUE(reported[s]);
            } else if (c.expected[s] == Reported::Never) {
                EXPECT_FALSE(reported[s]);
            }
        }
    }
}

}  // namespace
