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
    // blocks = channels x (NonVoiceMills / block ms over all channels), both truncating.
    struct Case { DWORD rate; DWORD channels; int block; DWORD mills; int blocks; };
    const Case cases[] = {
        {44100, 1, 2304, 400, 7},   // the consumer's MP3 block: 52 ms
        {22050, 1, 2048, 400, 4},   // the default block: 92 ms
        {44100, 2, 4608, 400, 6},   // stereo: 104 ms over both channels, 3 x 2
        {16000, 1, 1024, 400, 6},   // 64 ms
        {22050, 1, 2048, 50, 0},    // shorter than a block: every quiet block is a pause
        {44100, 1, 45, 400, 400},   // the shortest block taken: 1 ms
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
    for (int i = 0; i < 6; ++i) EXPECT_EQ(detector.IsVoiceLess(atThreshold.data()), 0) << i;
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
    EXPECT_EQ(QuietBlocksToPause(detector, 2048), 10);  // 1000 / 92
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
    const int pauseBlocks = 400 / (kBlock * 1000 / kRate);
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

}  // namespace
