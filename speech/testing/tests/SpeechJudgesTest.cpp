// The judges validated on signals whose figures are known before anything of ours is
// judged: sox tones for praat, hand-made WAV files for sox's figures, and the espeak-ng
// reference for the vocabulary judge.
#include "speech/testing/SpeechJudges.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

using kelm::speechtest::ClosedVocabularyJudge;
using kelm::speechtest::JudgeAnchors;
using kelm::speechtest::JudgeScore;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;

namespace {

// A tone made by sox without dither, so every run measures the same samples.
std::string SoxTone(const TempDir& dir, const std::string& name, const std::string& synth)
{
    const std::string path = dir.File(name);
    // The path is quoted, but the synth text goes in bare so that the shell splits it into an
    // effect and its arguments. With -n sox has no input file: "synth 1 sine 100" makes its own
    // signal, and "trim 0 0.5" cuts half a second out of endless digital silence.
    const auto result = RunCommand("sox -D -n -r 16000 -b 16 -c 1 " + ShellQuote(path) + " " + synth);
    // EXPECT, since gtest's ASSERT macros return void and can't stand in a function that returns a
    // string. After a failed run the caller still gets the path.
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return path;
}

class SpeechJudgesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps gtest from running the test body, so the tests of this fixture can
        // call sox without asking again.
        if (!kelm::testing::HaveProgram("sox")) GTEST_SKIP() << "needs sox";
    }
    TempDir m_dir;
};

TEST_F(SpeechJudgesTest, PraatPitchMeasuresSineTones)
{
    for (const double hz : {100.0, 150.0, 220.0}) {
        SCOPED_TRACE(hz);
        const std::string tone = SoxTone(m_dir, "sine.wav", "synth 1 sine " + std::to_string(hz));
        const auto pitch = kelm::speechtest::PraatPitch(tone, 75, 600);
        // An empty result ends the whole test without a failure here; the remaining tones and the
        // silence check are then not run.
        if (!pitch) return;
        // Half a percent either way: 0.5 Hz at 100 Hz, 1.1 Hz at 220 Hz.
        EXPECT_NEAR(pitch->medianHz, hz, hz * 0.005);
        EXPECT_NEAR(pitch->meanHz, hz, hz * 0.005);
        EXPECT_LT(pitch->deviationHz, hz * 0.005);
        EXPECT_GT(pitch->voicedFraction, 0.9);
        // One second at 10 ms a frame gives about 100 frames; the bound leaves room for some
        // missing at the ends. It must be an ASSERT, because the next line indexes the contour.
        ASSERT_GT(pitch->contourHz.size(), 90u) << "a frame every 10 ms";
        EXPECT_NEAR(pitch->contourHz[pitch->contourHz.size() / 2], hz, hz * 0.005);
    }
    const std::string silence = SoxTone(m_dir, "silence.wav", "trim 0 0.5");
    const auto none = kelm::speechtest::PraatPitch(silence, 75, 600);
    if (!none) return;
    EXPECT_EQ(none->voicedFraction, 0);
    EXPECT_EQ(none->medianHz, 0) << "praat's undefined median reads as 0";
}

TEST_F(SpeechJudgesTest, PraatPulsesOfASawtoothComeEveryPeriod)
{
    const std::string saw = SoxTone(m_dir, "saw.wav", "synth 1 sawtooth 120");
    const auto pulses = kelm::speechtest::PraatPulses(saw);
    if (!pulses) return;
    // A second at 120 Hz holds about 120 periods. Stopping here on a short list also keeps
    // front(), back() and the division below valid.
    ASSERT_GT(pulses->size(), 100u);
    // n pulses enclose n - 1 periods. Only the first and last pulse count, so an error in either
    // is divided by at least 100.
    const double meanSpacing = (pulses->back() - pulses->front()) / static_cast<double>(pulses->size() - 1);
    // A tenth of a percent of the period: about 8.3 microseconds in 8.33 ms.
    EXPECT_NEAR(meanSpacing, 1.0 / 120, 0.001 / 120);
}

TEST_F(SpeechJudgesTest, PraatSilencesFindThePauseBetweenTones)
{
    // The three pieces differ in length, so intervals in the wrong order would miss the expected
    // bounds: 0.5, then 0.5 + 0.3 = 0.8, then 0.8 + 0.7 = 1.5 seconds.
    SoxTone(m_dir, "a.wav", "synth 0.5 sine 200");
    SoxTone(m_dir, "b.wav", "trim 0 0.3");
    SoxTone(m_dir, "c.wav", "synth 0.7 sine 200");
    const std::string joined = m_dir.File("joined.wav");
    // Given several inputs, sox joins them end to end in the order named.
    ASSERT_EQ(RunCommand("sox " + ShellQuote(m_dir.File("a.wav")) + " " + ShellQuote(m_dir.File("b.wav")) + " " +
                         ShellQuote(m_dir.File("c.wav")) + " " + ShellQuote(joined))
                  .exitCode,
              0);
    const auto intervals = kelm::speechtest::PraatSilences(joined);
    if (!intervals) return;
    // The loop below reads exactly three intervals, so any other number has to stop the test.
    ASSERT_EQ(intervals->size(), 3u);
    const double expected[][2] = {{0, 0.5}, {0.5, 0.8}, {0.8, 1.5}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ((*intervals)[i].sounding, i != 1);
        EXPECT_NEAR((*intervals)[i].startSeconds, expected[i][0], 0.030);
        EXPECT_NEAR((*intervals)[i].endSeconds, expected[i][1], 0.030);
    }
}

TEST_F(SpeechJudgesTest, EspeakJapaneseVoicesLieAnOctaveApart)
{
    if (!kelm::testing::HaveProgram("espeak-ng")) GTEST_SKIP() << "needs espeak-ng";
    double medians[2] = {0, 0};
    const char* voices[2] = {"ja", "ja+f3"};
    for (int v = 0; v < 2; ++v) {
        const std::string wav = m_dir.File(std::string(voices[v]) + ".wav");
        ASSERT_EQ(RunCommand("espeak-ng -v " + std::string(voices[v]) + " -w " + ShellQuote(wav) + " " +
                             ShellQuote("さくらがさいた"))
                      .exitCode,
                  0);
        const auto pitch = kelm::speechtest::PraatPitch(wav, 50, 500);
        if (!pitch) return;
        medians[v] = pitch->medianHz;
    }
    // log2 of the ratio counts octaves: 1.0 is a doubling, and the tolerance admits ratios from
    // about 1.68 to 2.38. A median of zero gives an infinity or NaN, which fails.
    EXPECT_NEAR(std::log2(medians[1] / medians[0]), 1.0, 0.25) << medians[0] << " Hz and " << medians[1] << " Hz";
}

TEST_F(SpeechJudgesTest, SoxStatsReportsTheFiguresOfKnownFiles)
{
    struct Case {
        const char* label;
        std::vector<int16_t> samples;
        double rmsDb, peakDb, dc;
    };
    // 8192 / 32768 is 0.25, or -12.04 dB, for both RMS and peak. The lengths differ as well,
    // giving 1, 0.5 and 0.25 seconds at 16 kHz.
    std::vector<int16_t> sine(16000), constant(8000, 8192), silence(4000, 0);
    // 1000 Hz at 16 kHz is 16 samples a cycle, so the second holds 1000 whole cycles and its mean
    // is 0. Sample 4 of each cycle reaches 32767, within 0.001 dB of full scale.
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = static_cast<int16_t>(std::lround(32767 * std::sin(2 * std::numbers::pi * 1000 * i / 16000.0)));
    const Case cases[] = {
        // A full-scale sine lies 3 dB below its peak.
        {"full-scale sine", sine, 20 * std::log10(32767 / 32768.0 / std::sqrt(2.0)), 0, 0},
        {"a quarter of full scale", constant, 20 * std::log10(0.25), 20 * std::log10(0.25), 0.25},
        {"digital silence", silence, -INFINITY, -INFINITY, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = m_dir.File("known.wav");
        ASSERT_TRUE(kelm::speechtest::WriteWavFile(path, c.samples, 16000));
        const auto figures = kelm::speechtest::SoxStats(path);
        if (!figures) return;
        // Silence gets its own branch because the difference of two infinities is NaN, which no
        // tolerance covers.
        if (std::isinf(c.rmsDb)) {
            EXPECT_TRUE(std::isinf(figures->rmsDb) && figures->rmsDb < 0);
            EXPECT_EQ(figures->rms, 0);
        } else {
            EXPECT_NEAR(figures->rmsDb, c.rmsDb, 0.01);  // sox prints two decimals
            EXPECT_NEAR(figures->peakDb, c.peakDb, 0.01);
            // Turns decibels back into a linear amplitude: -12.04 dB gives 10^(-0.602) = 0.25.
            EXPECT_NEAR(figures->rms, std::pow(10, c.rmsDb / 20), 0.002);
        }
        EXPECT_NEAR(figures->dcOffset, c.dc, 1e-5);
        EXPECT_EQ(figures->frames, c.samples.size());
        EXPECT_EQ(figures->sampleRate, 16000u);
        EXPECT_NEAR(figures->lengthSeconds, c.samples.size() / 16000.0, 1e-6);
    }
}

TEST(SpeechJudgesVocabularyTest, CalibratedVocabularyIsHeardAboveItsControls)
{
    ClosedVocabularyJudge judge;
    std::string error;
    if (!judge.Load(ClosedVocabularyJudge::DefaultVocabularyPath(), error)) {
        // A false return counts as a failure only if the test has not been marked as skipped by
        // then.
        if (!::testing::Test::IsSkipped()) ADD_FAILURE() << error;
        return;
    }
    ASSERT_EQ(judge.Words().size(), 30u);
    for (const auto& word : judge.Words()) {
        const size_t morae = kelm::speechtest::SplitMorae(word.hiragana).size();
        EXPECT_GE(morae, 2u) << word.key;
        EXPECT_LE(morae, 4u) << word.key;
    }
    const auto anchors = judge.MeasureAnchors();
    if (!anchors) return;
    ClosedVocabularyJudge::Record("espeak-ng reference", anchors->reference, *anchors);
    // Out of 30 words the reference must get at least 80 % right and the reversed one at most 30
    // %. Scores of 25, 18 and 6 would pass all three checks.
    EXPECT_GE(anchors->reference.correct, 24);
    EXPECT_LE(anchors->reversed.correct, 9);
    EXPECT_GT(anchors->reference.correct, anchors->crude.correct) << "the crude baseline is no reference";
}

TEST(SpeechJudgesVocabularyTest, BadVocabularyLinesFailNamingTheLine)
{
    struct Case {
        const char* label;
        std::string line;
        const char* why;
    };
    // The repeated key and "arukas" depend on the sakura line written before them: AA R UW K AA S
    // read backwards is S AA K UW R AA. The palindrome clashes with itself.
    const Case cases[] = {
        {"a phone the model lacks", "kawa\tかわ\tカワ’\tK AA W AX", "phone AX is not in the en-us phone set"},
        {"three fields", "kawa\tかわ\tK AA W AA", "not four tab-separated fields"},
        {"an upper-case key", "Kawa\tかわ\tカワ’\tK AA W AA", "the key is not lower-case letters"},
        {"a key twice", "sakura\tさくら\tサクラ\tS AA K UW R AA", "the key is given twice"},
        {"phones backwards another word's", "arukas\tあるかす\tアルカス\tAA R UW K AA S", "backwards are those of"},
        {"a palindrome", "tot\tとっと\tトット\tT OW T", "backwards are those of tot"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir.File("words.tsv");
        kelm::testing::WriteFileBytes(path, "# two good words, then the one under test\nsakura\tさくら\tサクラ\tS AA K UW R AA  # comment\n"
                                            "\nneko\tねこ\tネ’コ\tN EH K OW\n" +
                                                c.line + "\n");
        ClosedVocabularyJudge judge;
        std::string error;
        EXPECT_FALSE(judge.Load(path, error));
        // A skipped load returns false too, so the message is examined only when the test was not
        // skipped.
        if (::testing::Test::IsSkipped()) return;
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
        EXPECT_NE(error.find(":5: "), std::string::npos) << "names the line: " << error;
        // The two good words come before the bad line, yet a failed load must leave none of them
        // behind.
        EXPECT_TRUE(judge.Words().empty());
    }
}

TEST(SpeechJudgesVocabularyTest, ReportShowsTheScoreBesideItsAnchors)
{
    // The scores stand in the order reference, crude, reversed, each as correct answers out of the
    // total.
    const JudgeAnchors anchors{{25, 30}, {18, 30}, {6, 30}};
    EXPECT_EQ(ClosedVocabularyJudge::Report("unit voice", JudgeScore{19, 30}, anchors),
              "judge unit voice: 19/30 (reference 25/30, crude 18/30, reversed 6/30)");
}

TEST(SpeechJudgesVocabularyTest, HiraganaSplitsIntoMorae)
{
    EXPECT_EQ(kelm::speechtest::SplitMorae("ともだち"), (std::vector<std::string>{"と", "も", "だ", "ち"}));
    // A small ょ belongs to the kana before it, so four kana make three morae, whereas ん in the
    // next case counts as one by itself.
    EXPECT_EQ(kelm::speechtest::SplitMorae("きょうと"), (std::vector<std::string>{"きょ", "う", "と"}));
    EXPECT_EQ(kelm::speechtest::SplitMorae("りんご"), (std::vector<std::string>{"り", "ん", "ご"}));
}

}  // namespace
