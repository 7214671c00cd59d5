// Voices that tovask4-mkvoice builds from labelled speech (a 120 Hz sawtooth and noise,
// written by tests/voice_builder_test.py) open in the reader, carry pitch marks where praat
// hears pulses, and speak through every stage at the pitch they measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "speech/testing/SpeechJudges.h"
#include "speech/unitsynth/tests/TestVoices.h"

using namespace kelm::unitsynth;
using kelm::testing::ShellQuote;
using kelm::unitsynth::testing::HeardTexts;

namespace {

constexpr DWORD kRate = 16000;
constexpr double kSourceF0 = 120;

class BuiltVoiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kelm::testing::HaveProgram(kelm::unitsynth::testing::kPython) || !kelm::testing::HaveProgram("sox"))
            GTEST_SKIP() << "needs Debian's python3 and sox";
        const auto made = kelm::testing::RunCommand(
            std::string(kelm::unitsynth::testing::kPython) + " " +
            ShellQuote(KELM_SOURCE_DIR "/speech/unitsynth/tests/voice_builder_test.py") + " folder " +
            ShellQuote(m_dir.File("speech")));
        ASSERT_EQ(made.exitCode, 0) << made.output;
    }

    // Builds the folder's voice in a coding and opens it.
    bool Build(CVoiceDatabase& db, int coding)
    {
        const std::string path = m_dir.File("c" + std::to_string(coding) + ".voice");
        const auto built = kelm::testing::RunCommand(ShellQuote(KELM_MKVOICE) + " build --rate 16000 --coding " +
                                                     std::to_string(coding) + " --type 2 " +
                                                     ShellQuote(m_dir.File("speech")) + " -o " + ShellQuote(path));
        EXPECT_EQ(built.exitCode, 0) << built.output;
        const int opened = db.Open(path.c_str());
        EXPECT_EQ(opened, CVoiceDatabase::kOk);
        return built.exitCode == 0 && opened == CVoiceDatabase::kOk;
    }

    std::string Wav(const std::string& name, std::span<const SHORT> pcm)
    {
        const std::string path = m_dir.File(name);
        EXPECT_TRUE(kelm::speechtest::WriteWavFile(path, {reinterpret_cast<const int16_t*>(pcm.data()), pcm.size()}, kRate));
        return path;
    }

    kelm::testing::TempDir m_dir;
};

// The voice's whole sample area, expanded a work area at a time for coded samples.
std::vector<SHORT> SampleArea(CVoiceDatabase& db)
{
    std::vector<SHORT> all;
    const DWORD step = db.GetSampleCoding() == 0 ? db.GetSampleCount() : db.GetWorkAreaBytes() / 2;
    for (DWORD first = 0; step && first < db.GetSampleCount(); first += step) {
        const std::span<const SHORT> part = db.GetSamples(first, std::min(step, db.GetSampleCount() - first));
        if (part.empty()) return {};
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// How the voice's pitch marks lie on the pulses praat hears in its sample area.
struct MarksOnPulses {
    size_t marks = 0;
    size_t near = 0;     ///< within a tenth of their period of a pulse
    size_t inPhase = 0;  ///< so, once each phoneme's marks are moved by their median distance to the pulses
};

// Nothing when praat is missing.
std::optional<MarksOnPulses> JudgeMarks(CVoiceDatabase& db, const std::string& wav)
{
    const std::vector<SHORT> samples = SampleArea(db);
    EXPECT_FALSE(samples.empty());
    EXPECT_TRUE(kelm::speechtest::WriteWavFile(wav, {reinterpret_cast<const int16_t*>(samples.data()), samples.size()},
                                               db.GetSampleRate()));
    const auto pulses = kelm::speechtest::PraatPulses(wav, 60, 400);
    if (!pulses) return std::nullopt;
    MarksOnPulses out;
    std::vector<VoicePiece> pieces;
    for (DWORD unit = 0; unit < db.GetUnitCount(); ++unit) {
        for (DWORD position = 0; position < db.GetUnitLength(unit); ++position) {
            EXPECT_TRUE(db.GetPieces(unit, position, pieces));
            std::vector<std::pair<double, double>> offsets;  // signed distance to the nearest pulse, period (samples)
            for (const VoicePiece& piece : pieces) {
                if (piece.kind != VoicePieceKind::PitchUnit) continue;
                const double mark = static_cast<double>(piece.position + piece.left) / db.GetSampleRate();
                const auto after = std::lower_bound(pulses->begin(), pulses->end(), mark);
                double offset = 1e9;
                if (after != pulses->end()) offset = *after - mark;
                if (after != pulses->begin() && mark - *(after - 1) < std::abs(offset)) offset = *(after - 1) - mark;
                offsets.emplace_back(offset * db.GetSampleRate(), piece.left);
            }
            if (offsets.empty()) continue;
            std::vector<double> sorted;
            for (const auto& o : offsets) sorted.push_back(o.first);
            std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
            const double median = sorted[sorted.size() / 2];
            for (const auto& [offset, period] : offsets) {
                ++out.marks;
                if (std::abs(offset) <= 0.1 * period) ++out.near;
                if (std::abs(offset - median) <= 0.1 * period) ++out.inPhase;
            }
        }
    }
    return out;
}

TEST_F(BuiltVoiceTest, PitchMarksLieOnPraatsPulses)
{
    CVoiceDatabase db;
    ASSERT_TRUE(Build(db, 0));
    const auto found = JudgeMarks(db, m_dir.File("area.wav"));
    if (!found) GTEST_SKIP() << "needs praat";
    std::printf("%zu of %zu marks within a tenth of a period of a pulse\n", found->near, found->marks);
    ASSERT_GT(found->marks, 50u);
    EXPECT_GE(found->near, found->marks * 95 / 100);
}

// The voices the build makes from espeak-ng's speech: their marks on praat's pulses, and
// their middle base pitch at praat's median F0 over the whole corpus. Praat's pulses keep
// the place in the cycle of one anchor per voiced stretch of the whole area, the marks
// that of each phoneme's strongest peak, so the marks are judged once each phoneme's are
// moved by their median distance: then they follow the pulses period by period.
TEST(BuiltVoices, PitchMarksFollowPraatsPulsesAndBasePitchIsTheMedianF0)
{
    kelm::testing::TempDir dir;
    for (const char* name : {"ja-m-11k", "ja-f-16k"}) {
        SCOPED_TRACE(name);
        CVoiceDatabase db;
        ASSERT_EQ(db.Open((std::string(KELM_VOICES) + "/" + name + ".voice").c_str()), CVoiceDatabase::kOk);
        const std::string wav = dir.File(std::string(name) + ".wav");
        const auto found = JudgeMarks(db, wav);
        if (!found) GTEST_SKIP() << "needs praat";
        const auto pitch = kelm::speechtest::PraatPitch(wav, 60, 400);
        ASSERT_TRUE(pitch);
        std::printf("%s: of %zu marks, %zu within a tenth of a period of a pulse, %zu once in phase; base pitch %.1f Hz, "
                    "praat median %.1f Hz\n",
                    name, found->marks, found->near, found->inPhase, db.GetBasePitchHz(3), pitch->medianHz);
        ASSERT_GT(found->marks, 5000u);
        EXPECT_GE(found->inPhase, found->marks * 95 / 100);
        EXPECT_NEAR(db.GetBasePitchHz(3), pitch->medianHz, 0.03 * pitch->medianHz);
    }
}

TEST_F(BuiltVoiceTest, BuiltVoicesSpeakAtTheirMeasuredPitchInEveryCoding)
{
    for (const int coding : {0, 1, 3}) {
        SCOPED_TRACE(coding);
        CVoiceDatabase db;
        ASSERT_TRUE(Build(db, coding));
        EXPECT_NEAR(db.GetBasePitchHz(3), kSourceF0, kSourceF0 * 0.03);
        VoiceSettings monotone;
        monotone.intonation = 0;  // the base pitch throughout
        for (const char* text : {"アカ。", "オッケン。", "ニス。"}) {
            SCOPED_TRACE(text);
            HeardTexts heard;
            CPieceStream stream;
            std::vector<Phoneme> phonemes;
            const std::vector<SHORT> pcm =
                kelm::unitsynth::testing::SpeakSentence(db, text, monotone, heard.diagnostics, stream, phonemes);
            ASSERT_FALSE(pcm.empty());
            const auto pitch = kelm::speechtest::PraatPitch(Wav("speech.wav", pcm), 75, 300);
            if (!pitch) GTEST_SKIP() << "needs praat";
            std::printf("coding %d, %s: praat median %.1f Hz\n", coding, text, pitch->medianHz);
            EXPECT_NEAR(pitch->medianHz, db.GetBasePitchHz(3), db.GetBasePitchHz(3) * 0.03);
        }
    }
}

}  // namespace
