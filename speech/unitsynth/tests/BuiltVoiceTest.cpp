// Voices that tovask4-mkvoice builds from labelled speech (a 120 Hz sawtooth and noise,
// written by tests/voice_builder_test.py) open in the reader, carry pitch marks where praat
// hears pulses, and speak through every stage at the pitch they measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

TEST_F(BuiltVoiceTest, PitchMarksLieOnPraatsPulses)
{
    CVoiceDatabase db;
    ASSERT_TRUE(Build(db, 0));
    const std::string manifest = kelm::testing::ReadFileBytes(m_dir.File("c0.voice.json"));
    std::smatch count;
    ASSERT_TRUE(std::regex_search(manifest, count, std::regex("\"sample_count\": ([0-9]+)")));
    const std::span<const SHORT> area = db.GetSamples(0, static_cast<DWORD>(std::stoul(count[1])));
    ASSERT_FALSE(area.empty());
    const std::vector<SHORT> samples(area.begin(), area.end());
    const auto pulses = kelm::speechtest::PraatPulses(Wav("area.wav", samples), 75, 300);
    if (!pulses) GTEST_SKIP() << "needs praat";

    size_t marks = 0, near = 0;
    std::vector<VoicePiece> pieces;
    for (DWORD unit = 0; unit < db.GetUnitCount(); ++unit) {
        for (DWORD position = 0; position < db.GetUnitLength(unit); ++position) {
            ASSERT_TRUE(db.GetPieces(unit, position, pieces));
            for (const VoicePiece& piece : pieces) {
                if (piece.kind != VoicePieceKind::PitchUnit) continue;
                const double mark = static_cast<double>(piece.position + piece.left) / kRate;
                const auto nearest = std::min_element(pulses->begin(), pulses->end(), [&](double a, double b) {
                    return std::abs(a - mark) < std::abs(b - mark);
                });
                ++marks;
                if (nearest != pulses->end() && std::abs(*nearest - mark) * kRate <= 0.1 * piece.left) ++near;
            }
        }
    }
    std::printf("%zu of %zu marks within a tenth of a period of a pulse\n", near, marks);
    ASSERT_GT(marks, 50u);
    EXPECT_GE(near, marks * 95 / 100);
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
