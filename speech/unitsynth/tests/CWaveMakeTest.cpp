// The waveform maker on hand-made piece streams: fades, filters, silences, the overlap of
// pitch units at their recorded spacing, volume levels, and streams it must refuse.
#include "speech/unitsynth/CWaveMake.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "speech/unitsynth/CPieceStream.h"
#include "speech/unitsynth/tests/TestVoices.h"

using namespace kelm::unitsynth;
using kelm::unitsynth::testing::HeardTexts;

namespace {

TEST(WaveMakeFadeTest, FadesAreRaisedCosinesInTenBitFixedPoint)
{
    const std::vector<WORD> eight(FadeTable(8).begin(), FadeTable(8).end());
    EXPECT_EQ(eight, (std::vector<WORD>{1024, 985, 874, 708, 512, 316, 150, 39}));
    for (const int steps : {8, 16, 32, 48, 64, 79, 95}) EXPECT_EQ(FadeTable(steps).size(), static_cast<size_t>(steps));
    EXPECT_EQ(FadeTable(20).size(), 16u) << "the longest table not above";
    EXPECT_EQ(FadeTable(0).size(), 8u);
    EXPECT_EQ(FadeTable(1000).size(), 95u);
}

TEST(WaveMakeFilterTest, ToneAndCodingFiltersOverTheBlock)
{
    struct Case {
        const char* label;
        std::vector<SHORT> block;
        int tone;
        BYTE coding;
        DWORD feedback;
        std::vector<SHORT> expected;
    };
    const Case cases[] = {
        // Tone 1 leaves about a fifth of a constant level after the first sample.
        {"tone 1 on a constant", {10000, 10000, 10000, 10000}, 1, 0, 0, {10000, 2002, 2002, 2002}},
        {"tone 1 clamps", {-32768, 32767}, 1, 0, 0, {-32768, 32767}},
        // Coding 3 restores a pre-emphasised block: y[i] = x[i] + c y[i-1] / 65,536.
        {"coding 3", {1000, 0, 0, 0}, 0, 3, 32768, {1000, 500, 250, 125}},
        {"coding 3 clamps", {30000, 30000}, 0, 3, 62259, {30000, 32767}},
        {"coding 3 with tone 1 emphasises", {1000, 0}, 1, 3, 32768, {1000, -799}},
        {"coding 1 is left", {1000, 0}, 0, 1, 32768, {1000, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<SHORT> block = c.block;
        ApplyToneFilter(block, c.tone, c.coding, c.feedback);
        EXPECT_EQ(block, c.expected);
    }
}

class WaveMakeTest : public kelm::unitsynth::testing::StringsVoiceTest {
protected:
    void SetUp() override
    {
        StringsVoiceTest::SetUp();
        if (IsSkipped()) return;
        // "a": a pitch-marked stretch of four 80-sample periods from sample 0.
        ASSERT_TRUE(OpenVoice({"676"}));
    }

    SentenceResult Make(int tone = 0)
    {
        m_maker = std::make_unique<CWaveMake>(m_db);
        return m_maker->MakeWave(m_stream.Bytes(), tone, m_heard.diagnostics);
    }
    std::vector<SHORT> Pcm() const { return {m_maker->GetPcm().begin(), m_maker->GetPcm().end()}; }

    CPieceStream m_stream;
    HeardTexts m_heard;
    std::unique_ptr<CWaveMake> m_maker;
};

TEST_F(WaveMakeTest, ASilenceGivesExactlyItsLengthOfZeros)
{
    ASSERT_TRUE(m_stream.WriteSilence(1234));
    ASSERT_TRUE(m_stream.WriteEnd());
    ASSERT_EQ(Make(), SentenceResult::Ok);
    EXPECT_EQ(Pcm(), std::vector<SHORT>(1234, 0));
}

TEST_F(WaveMakeTest, PitchUnitsAtTheirRecordedSpacingGiveTheRecordingBack)
{
    // Units at 0, 80, 160 (each a period either side of its mark) laid 80 apart: every
    // crossfade mixes a sample with itself, so the output is the recording, shifted by
    // the first unit's left half, within rounding, whatever the fade (the voice's own 16
    // steps, or 48 from code 194 for the last join).
    for (const WORD joinFade : {0, 48}) {
        SCOPED_TRACE(joinFade);
        m_stream.Reset();
        for (const WORD offset : {0, 80}) ASSERT_TRUE(m_stream.WritePiece(piece::kPitchUnit, 1024, 2u * offset, 80, 80, 80));
        ASSERT_TRUE(m_stream.WriteValue(piece::kFade, joinFade));
        ASSERT_TRUE(m_stream.WritePiece(piece::kPitchUnit, 1024, 2u * 160, 80, 80, 80));
        ASSERT_TRUE(m_stream.WriteEnd());
        ASSERT_EQ(Make(), SentenceResult::Ok);
        const std::vector<SHORT> pcm = Pcm();
        const std::span<const SHORT> recorded = m_db.GetSamples(0, 320);
        const size_t lead = 16;  // the first unit's fade-in before its mark (16 steps at 16,000 Hz)
        const size_t tail = joinFade ? joinFade : 16;  // the last unit's own fade-out
        ASSERT_EQ(pcm.size(), lead + 240);
        for (size_t t = 0; t + tail < 240; ++t) EXPECT_NEAR(pcm[lead + t], recorded[80 + t], 1) << t;
    }
}

TEST_F(WaveMakeTest, VolumeLevelsAboveNinePlayAsNineAndBelowZeroAsSeven)
{
    auto level = [&](std::vector<std::pair<WORD, WORD>> values) {
        m_stream.Reset();
        for (const auto& [code, value] : values) EXPECT_TRUE(m_stream.WriteValue(code, value));
        EXPECT_TRUE(m_stream.WritePiece(piece::kVoiced, 1024, 0, 40, 40, 80));
        EXPECT_TRUE(m_stream.WriteEnd());
        EXPECT_EQ(Make(), SentenceResult::Ok);
        return Pcm();
    };
    const std::vector<SHORT> nine = level({{piece::kVolumeBase, 9}});
    const std::vector<SHORT> seven = level({{piece::kVolumeBase, 7}});
    EXPECT_EQ(level({{piece::kVolumeBase, 9}, {piece::kVolumeOffset, 3}}), nine) << "12 plays as 9";
    EXPECT_EQ(level({{piece::kVolumeBase, 0}, {piece::kVolumeOffset, 0xFFFF}}), seven) << "-1 plays as 7";
    EXPECT_EQ(level({}), seven) << "without a level, 7";
    // Seven is the level as normalised; nine is 6 dB above it.
    // (The piece sounds whole, its first and last 16 samples faded, then its spacing's
    // rest as silence: 80 samples from its centre.)
    const std::span<const SHORT> recorded = m_db.GetSamples(0, 80);
    ASSERT_EQ(seven.size(), 120u);
    ASSERT_NE(recorded[30], 0);
    EXPECT_EQ(seven[30], recorded[30]);
    EXPECT_NEAR(nine[30], recorded[30] * 2043 / 1024.0, 1);
    const std::vector<SHORT> one = level({{piece::kVolumeBase, 1}});
    EXPECT_NEAR(one[30], recorded[30] * 129 / 1024.0, 1) << "3 dB a step";
}

TEST_F(WaveMakeTest, StreamsItCannotReadFailTheSentence)
{
    struct Case {
        const char* label;
        std::function<void(CPieceStream&)> write;
        const char* text;
    };
    const Case cases[] = {
        {"unknown record", [](CPieceStream& s) { EXPECT_TRUE(s.WriteValue(300, 0)); },
         "CWaveMake:;unreadable piece record 300"},
        {"no end record", [](CPieceStream& s) { EXPECT_TRUE(s.WriteSilence(10)); }, "CWaveMake:;unreadable piece record 0"},
        {"piece past the samples", [](CPieceStream& s) { EXPECT_TRUE(s.WritePiece(piece::kVoiced, 1024, 2 * 600, 40, 40, 80)); },
         "CWaveMake:;SohenGet abnormal end."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        m_stream.Reset();
        c.write(m_stream);
        if (std::string(c.label) != "no end record") {
            ASSERT_TRUE(m_stream.WriteEnd());
        }
        m_heard.texts.clear();
        EXPECT_EQ(Make(), SentenceResult::Failed);
        EXPECT_EQ(m_heard.texts, std::vector<std::string>{c.text});
        EXPECT_TRUE(m_maker->GetPcm().empty());
    }
}

TEST_F(WaveMakeTest, PiecesOfSixteenBitLengthsAreMadeWhole)
{
    // A voiced piece of 65,535 samples, twice over, 40,000 apart: far more than a fixed
    // work buffer of 32 KiB would hold.
    ASSERT_TRUE(OpenVoice({"676"}, 3,
                          "\"sample_count\": 65535, \"overrides\": [[0, 1, {\"segments\": [[\"voiced\", 0, 65535]]}]]"));
    ASSERT_TRUE(m_stream.WritePiece(piece::kVoiced, 1024, 0, 32767, 32768, 40000));
    ASSERT_TRUE(m_stream.WritePiece(piece::kVoiced, 1024, 0, 32767, 32768, 40000));
    ASSERT_TRUE(m_stream.WriteEnd());
    ASSERT_EQ(Make(), SentenceResult::Ok);
    const std::vector<SHORT> pcm = Pcm();
    ASSERT_EQ(pcm.size(), 32767u + 40000 + 40000);
    const std::span<const SHORT> recorded = m_db.GetSamples(0, 65535);
    // The first plays alone up to where the second takes over (with its fade).
    for (size_t t = 16; t < 40000; t += 997) EXPECT_EQ(pcm[t], recorded[t]) << t;
    EXPECT_EQ(pcm[40000 + 20000], recorded[20000]);
}

}  // namespace
