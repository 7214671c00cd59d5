// Voices that tovask4-mkvoice builds from labelled speech (a 120 Hz sawtooth and noise,
// written by tests/voice_builder_test.py) open in the reader, carry pitch marks where praat
// hears pulses, and speak through every stage at the pitch they measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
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

// The normalised correlation of two equally long stretches; 0 when one is silent.
double Correlation(std::span<const double> a, std::span<const double> b)
{
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        ab += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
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

// The marks of the voices the build makes keep one place in the cycle: where two
// pitch-marked phonemes of one unit meet, the second's first mark lies within a tenth of a
// period of where the first's last period puts it (marked phoneme by phoneme, each took
// its own strongest peak, positive or negative: 70 % of these meetings in the male voice
// and 44 % in the female one); and a vowel's marks from different units lie at one place,
// so units joined in speech meet in phase: the samples a quarter period around the middle
// mark of one occurrence correlate with those of the next (marked phoneme by phoneme, 0.37
// in the male voice and 0.24 in the female one, a quarter to a third of the pairs in
// opposite phase).
TEST(BuiltVoices, MarksKeepOnePlaceInTheCycleAcrossPhonemesAndUnits)
{
    for (const char* name : {"ja-m-11k", "ja-f-16k"}) {
        SCOPED_TRACE(name);
        CVoiceDatabase db;
        ASSERT_EQ(db.Open((std::string(KELM_VOICES) + "/" + name + ".voice").c_str()), CVoiceDatabase::kOk);
        const std::vector<SHORT> samples = SampleArea(db);
        ASSERT_EQ(samples.size(), db.GetSampleCount());
        size_t meetings = 0, continued = 0;
        std::map<BYTE, std::vector<std::vector<double>>> vowelCycles;  // per vowel: samples around a middle mark
        std::vector<VoicePiece> before, pieces;
        for (DWORD unit = 0; unit < db.GetUnitCount(); ++unit) {
            before.clear();
            for (DWORD position = 0; position < db.GetUnitLength(unit); ++position) {
                ASSERT_TRUE(db.GetPieces(unit, position, pieces));
                const bool marked = std::all_of(pieces.begin(), pieces.end(),
                                                [](const VoicePiece& p) { return p.kind == VoicePieceKind::PitchUnit; });
                if (marked && !before.empty()) {
                    const VoicePiece& last = before.back();
                    const VoicePiece& first = pieces.front();
                    const DWORD gap = first.position + first.left - (last.position + last.left);
                    if (2 * gap < 3 * last.left) {  // no cycle missing between them
                        ++meetings;
                        continued += 10 * static_cast<DWORD>(std::abs(static_cast<int>(gap) - static_cast<int>(last.right))) <=
                                     last.right;
                    }
                }
                const BYTE symbol = db.GetUnitString(unit)[position];
                if (marked && symbol >= '7' && symbol <= ';') {
                    const VoicePiece& middle = pieces[pieces.size() / 2];
                    const DWORD mark = middle.position + middle.left, half = middle.left / 4;
                    vowelCycles[symbol].emplace_back(samples.begin() + (mark - half), samples.begin() + (mark + half));
                }
                before = marked ? pieces : std::vector<VoicePiece>{};
            }
        }
        double correlationSum = 0;
        size_t pairs = 0;
        for (const auto& [symbol, cycles] : vowelCycles) {
            for (size_t k = 1; k < cycles.size(); ++k, ++pairs) {
                // Centred on the mark, over the shorter of the two.
                const std::vector<double>& a = cycles[k - 1];
                const std::vector<double>& b = cycles[k];
                const size_t n = std::min(a.size(), b.size());
                correlationSum += Correlation({a.data() + (a.size() - n) / 2, n}, {b.data() + (b.size() - n) / 2, n});
            }
        }
        const double meanCorrelation = pairs ? correlationSum / static_cast<double>(pairs) : 0;
        std::printf("%s: %zu of %zu meetings of pitch-marked phonemes continue the cycle; a vowel's marks in two "
                    "units: mean correlation %.2f over %zu pairs\n",
                    name, continued, meetings, meanCorrelation, pairs);
        ASSERT_GT(meetings, 300u);
        EXPECT_GE(continued, meetings * 97 / 100);
        ASSERT_GT(pairs, 500u);
        EXPECT_GT(meanCorrelation, 0.6);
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
