// The stages from phonemes to PCM on a voice cut from sox's 100 Hz sawtooth at 16,000 Hz
// (tests/unitvoices.py), judged from outside: praat for pitch and sounding length, sox
// for level, and the sample-exact comparison of twins of one voice in other codings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/Trace.h"
#include "speech/testing/SpeechJudges.h"
#include "speech/unitsynth/CWaveMake.h"
#include "speech/unitsynth/Placement.h"
#include "speech/unitsynth/UnitSearch.h"
#include "speech/unitsynth/tests/TestVoices.h"

using namespace kelm::unitsynth;
using kelm::testing::ShellQuote;
using kelm::unitsynth::testing::FlatPeriods;
using kelm::unitsynth::testing::HeardTexts;
using kelm::unitsynth::testing::PhonemesOf;

namespace {

constexpr DWORD kRate = 16000;

class SawtoothVoiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kelm::testing::HaveProgram(kelm::unitsynth::testing::kPython) || !kelm::testing::HaveProgram("sox"))
            GTEST_SKIP() << "needs Debian's python3 and sox";
    }

    /// Writes a sawtooth voice with these unitvoices.py options and opens it.
    bool Open(CVoiceDatabase& db, const std::string& name, const std::string& options)
    {
        const std::string path = m_dir.File(name);
        if (!kelm::unitsynth::testing::RunUnitVoices("sawtooth " + ShellQuote(path) + " " + options)) return false;
        const int opened = db.Open(path.c_str());
        EXPECT_EQ(opened, CVoiceDatabase::kOk);
        return opened == CVoiceDatabase::kOk;
    }

    /// Silence, an "a" of `vowelMs`, the final silence (300 ms each): searched, placed and
    /// made.
    std::vector<SHORT> Speak(CVoiceDatabase& db, int vowelMs, const PeriodRow& periods, int tone = 0)
    {
        std::vector<Phoneme> phonemes = PhonemesOf("67^", kRate * 3 / 10);
        phonemes[1].samples = kRate * vowelMs / 1000;
        HeardTexts heard;
        CUnitSearch search(db);
        CPieceStream stream;
        CWaveMake maker(db);
        EXPECT_EQ(search.Search(phonemes, heard.diagnostics), SentenceResult::Ok);
        EXPECT_EQ(PlaceSentence(db, phonemes, search.GetUnitSequence(), periods, 7, stream, heard.diagnostics),
                  SentenceResult::Ok);
        EXPECT_EQ(maker.MakeWave(stream.Bytes(), tone, heard.diagnostics), SentenceResult::Ok);
        EXPECT_TRUE(heard.texts.empty()) << heard.texts.front();
        return {maker.GetPcm().begin(), maker.GetPcm().end()};
    }

    std::string Wav(const std::string& name, std::span<const SHORT> pcm)
    {
        const std::string path = m_dir.File(name);
        EXPECT_TRUE(kelm::speechtest::WriteWavFile(path, {reinterpret_cast<const int16_t*>(pcm.data()), pcm.size()}, kRate));
        return path;
    }

    kelm::testing::TempDir m_dir;
};

// Periods of a flat contour at `hz`, through the step scale.
PeriodRow StepPeriods(double hz)
{
    PitchRow flat;
    flat.baseLevel = static_cast<int>(std::lround((std::log(hz) - 3.8) * 8192));
    flat.accent.assign(400, 0);
    flat.phrase.assign(400, 0);
    return MakePeriodRow(flat, kRate);
}

// The samples between the first and the last that are not 0.
std::span<const SHORT> Sounding(std::span<const SHORT> pcm)
{
    const auto first = std::find_if(pcm.begin(), pcm.end(), [](SHORT s) { return s != 0; });
    const auto last = std::find_if(pcm.rbegin(), pcm.rend(), [](SHORT s) { return s != 0; }).base();
    return first < last ? std::span<const SHORT>(first, last) : std::span<const SHORT>();
}

double SnrDb(std::span<const SHORT> reference, std::span<const SHORT> other)
{
    double signal = 0, noise = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
        const double wanted = reference[i];
        const double difference = static_cast<double>(other[i]) - wanted;
        signal += wanted * wanted;
        noise += difference * difference;
    }
    return noise > 0 ? 10 * std::log10(signal / noise) : 999;
}

TEST_F(SawtoothVoiceTest, TargetPitchesAreHeardByPraat)
{
    CVoiceDatabase db;
    ASSERT_TRUE(Open(db, "saw.voice", ""));
    for (const double hz : {80.0, 150.0}) {
        SCOPED_TRACE(hz);
        const std::vector<SHORT> pcm = Speak(db, 500, StepPeriods(hz));
        const auto pitch = kelm::speechtest::PraatPitch(Wav("pitch.wav", pcm), 50, 300);
        if (!pitch) return;
        std::printf("target %.0f Hz: praat median %.2f Hz\n", hz, pitch->medianHz);
        EXPECT_NEAR(pitch->medianHz, hz, hz * 0.02);
    }
}

TEST_F(SawtoothVoiceTest, ADoubledDurationDoublesTheSoundingLength)
{
    CVoiceDatabase db;
    ASSERT_TRUE(Open(db, "saw.voice", ""));
    const PeriodRow recorded = FlatPeriods(kRate, 160);
    // praat's edges lie a few ms outside the sound (its intensity window: 3.2 / 400 Hz);
    // the same edges in both files cancel in the difference.
    double sounding[2] = {};
    for (int i = 0; i < 2; ++i) {
        const int ms = 250 * (i + 1);
        const auto intervals = kelm::speechtest::PraatSilences(Wav("length.wav", Speak(db, ms, recorded)), 400);
        if (!intervals) return;
        for (const auto& interval : *intervals)
            if (interval.sounding) sounding[i] += interval.endSeconds - interval.startSeconds;
        std::printf("%d ms: sounding %.4f s\n", ms, sounding[i]);
    }
    EXPECT_NEAR(sounding[1] - sounding[0], 0.250, 0.0099) << "the second 250 ms sound as long as the first";
}

TEST_F(SawtoothVoiceTest, VowelsComeOutAtTheirLevelTargetWithTheGainCapped)
{
    struct Case {
        int level;
        double rms;
    };
    // An "a" of RMS 1,500: level 1,500 gives 2,470 / 1,500; level 500 would give 4.94,
    // capped at 2.0.
    const Case cases[] = {{1500, 2470}, {500, 3000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        CVoiceDatabase db;
        ASSERT_TRUE(Open(db, "level.voice", "--level " + std::to_string(c.level)));
        const std::vector<SHORT> pcm = Speak(db, 1000, FlatPeriods(kRate, 160));
        const auto stats = kelm::speechtest::SoxStats(Wav("level.wav", Sounding(pcm)));
        if (!stats) return;
        const double rms = stats->rms * 32768;
        std::printf("level %d: RMS %.0f (wanted %.0f)\n", c.level, rms, c.rms);
        EXPECT_NEAR(20 * std::log10(rms / c.rms), 0, 1.0);
    }
}

TEST_F(SawtoothVoiceTest, TwinsInOtherCodingsSoundTheSame)
{
    // At the recorded pitch, the whole recording: the twins' samples differ by their
    // coding only. (Coding 3's filter runs over the finished block, so each cut of a
    // pitch unit leaves a short transient of the other samples' history; at other
    // pitches the twins drift further apart.)
    const PeriodRow periods = FlatPeriods(kRate, 160);
    CVoiceDatabase linear, mulaw, emphasised, plainSwapped;
    ASSERT_TRUE(Open(linear, "c0.voice", "--coding 0"));
    ASSERT_TRUE(Open(mulaw, "c1.voice", "--coding 1"));
    ASSERT_TRUE(Open(emphasised, "c3.voice", "--coding 3 --preemphasis 0.9 --value98 58982"));
    ASSERT_TRUE(Open(plainSwapped, "c3plain.voice", "--coding 3 --value98 0"));
    const int ms = 1000;
    const std::vector<SHORT> reference = Speak(linear, ms, periods);
    for (CVoiceDatabase* twin : {&mulaw, &emphasised}) {
        const std::vector<SHORT> pcm = Speak(*twin, ms, periods);
        ASSERT_EQ(pcm.size(), reference.size());
        const double snr = SnrDb(reference, pcm);
        std::printf("coding %d: SNR %.1f dB\n", twin->GetSampleCoding(), snr);
        EXPECT_GE(snr, 25) << "coding " << int{twin->GetSampleCoding()};
    }
    EXPECT_EQ(Speak(plainSwapped, ms, periods), Speak(mulaw, ms, periods))
        << "coding 3 without feedback is coding 1 with the halves exchanged";
}

TEST_F(SawtoothVoiceTest, AFeedbackNearInstabilityIsHeldAndTraced)
{
    struct Case {
        int value98;
        DWORD feedback;
        bool traced;
    };
    // Offset 98 read unsigned: 64,536 (which read signed is -1,000) would make 0.985.
    const Case cases[] = {{58982, 58982, false}, {62259, 62259, false}, {64536, kMaxFeedback, true}, {65535, kMaxFeedback, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value98);
        CVoiceDatabase db;
        ASSERT_TRUE(Open(db, "feedback.voice", "--coding 3 --value98 " + std::to_string(c.value98)));
        kelm::platform::TraceCapture trace;
        CWaveMake maker(db);
        EXPECT_EQ(maker.GetFeedback(), c.feedback);
        EXPECT_EQ(trace.Contains("is held at 62259"), c.traced);
    }
}

}  // namespace
