// Level, gain, sample-width, channel-layout and volume-table arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "lib/audio/CCalcVolumeTable.h"
#include "lib/audio/CSConvert.h"
#include "lib/audio/CVolumeLevel.h"
#include "lib/audio/tests/AudioTestSupport.h"

namespace {

using kelm::audiotest::RunSox;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;

// Takes the samples by value, so the scaling runs in place on a copy and the caller's vector stays
// as it was. The length goes in as bytes, two per sample, and the last argument is the sample
// width in bytes.
std::vector<short> Multiply16(std::vector<short> samples, float fromGain, float toGain)
{
    CVolumeLevel::MultiplyLevel(samples.data(), samples.data(), int(samples.size() * 2), fromGain, toGain, 2);
    return samples;
}

TEST(CVolumeLevelTest, SixteenBitPeaksGainsAndRamps)
{
    // A negative value counts one less than its magnitude, so -32768 gives 32767, which still fits
    // a short.
    const std::vector<short> fullNegative = {0, 12, -32768, 5};
    EXPECT_EQ(CVolumeLevel::GetMaxVolume(fullNegative.data(), 8, 2), 32767);
    const std::vector<short> mixed = {-100, 99, 0};
    EXPECT_EQ(CVolumeLevel::GetMaxVolume(mixed.data(), 6, 2), 99);  // -100 counts as 99
    EXPECT_EQ(CVolumeLevel::GetMaxVolume(mixed.data(), 0, 2), 0);

    // 20000 * 2 is 40000, past the range of a short: the result must stop at the rail instead of
    // wrapping to a negative value.
    EXPECT_EQ(Multiply16({20000, -20000}, 2.0f, 2.0f), (std::vector<short>{32767, -32768}));
    EXPECT_EQ(Multiply16({-7, 7}, 0.5f, 0.5f), (std::vector<short>{-3, 3}));  // toward zero
    // The ramp stops one step short of its end gain.
    EXPECT_EQ(Multiply16({1000, 1000, 1000, 1000}, 0.0f, 1.0f), (std::vector<short>{0, 250, 500, 750}));
    // dst and src distinct, odd byte count: the partial sample is left alone.
    const std::vector<short> source = {100, 200};
    std::vector<short> target = {-1, -1};
    // Three bytes hold one whole sample: 100 * 3 gives 300, and target[1] keeps its -1.
    CVolumeLevel::MultiplyLevel(target.data(), source.data(), 3, 3.0f, 3.0f, 2);
    EXPECT_EQ(target, (std::vector<short>{300, -1}));

    const std::vector<int> wide = {40000, -40000, 32768, -32768, 1001};
    std::vector<short> narrow(wide.size());
    // Here the length counts samples, not bytes. Even at unity gain the 32-bit input has to be
    // clamped to 16 bits, from 32768 on.
    CVolumeLevel::MultiplyLevelEx(narrow.data(), wide.data(), int(wide.size()), 1.0f, 1.0f);
    EXPECT_EQ(narrow, (std::vector<short>{32767, -32768, 32767, -32768, 1001}));
}

TEST(CVolumeLevelTest, PeakRateOfSilenceKeepsUnityGain)
{
    // A peak of zero or below cannot serve as a divisor, so the gain falls back to 1.0.
    EXPECT_FLOAT_EQ(CVolumeLevel::GetPeekRate(-6.0f, 0, 2), 1.0f);
    EXPECT_FLOAT_EQ(CVolumeLevel::GetPeekRate(-6.0f, -3, 1), 1.0f);
    // -6 dB of 32,767 is 16,422 (whole part), over a peak of 16,384.
    EXPECT_FLOAT_EQ(CVolumeLevel::GetPeekRate(-6.0f, 16384, 2), 16422.0f / 16384.0f);
    EXPECT_FLOAT_EQ(CVolumeLevel::GetPeekRate(0.0f, 100, 1), 127.0f / 100.0f);

    std::vector<short> silence = {0, 0, 3, -3};
    // The gain follows from the peak passed in, not from the buffer: with a stated peak of 0, even
    // the samples 3 and -3 stay as they are.
    CVolumeLevel::AlignPeek(silence.data(), silence.data(), 8, 0, -1.0f, 2);
    EXPECT_EQ(silence, (std::vector<short>{0, 0, 3, -3}));
    std::vector<short> quiet = {1, -1};
    // Peak 1 raised to 0 dB means a gain of 32767, so -1 becomes -32767 and not -32768.
    CVolumeLevel::AlignPeek(quiet.data(), quiet.data(), 4, 1, 0.0f, 2);
    EXPECT_EQ(quiet, (std::vector<short>{32767, -32767}));
}

// 8-bit samples are WAV's: unsigned, 128 is silence.
TEST(CVolumeLevelTest, EightBitSamplesAreCentredOn128)
{
    const std::vector<BYTE> bytes = {128, 127, 129};
    EXPECT_EQ(CVolumeLevel::GetMaxVolume(bytes.data(), 3, 1), 1);
    const std::vector<BYTE> extremes = {0, 128};
    EXPECT_EQ(CVolumeLevel::GetMaxVolume(extremes.data(), 2, 1), 127);  // -128 counts as 127
    const std::vector<BYTE> top = {255};
    EXPECT_EQ(CVolumeLevel::GetMaxVolume(top.data(), 1, 1), 127);

    std::vector<BYTE> every(256);
    // The counter is an int because a BYTE would wrap from 255 to 0 and the loop would not end.
    for (int b = 0; b < 256; ++b) every[b] = BYTE(b);
    std::vector<BYTE> unity(256);
    CVolumeLevel::MultiplyLevel(unity.data(), every.data(), 256, 1.0f, 1.0f, 1);
    EXPECT_EQ(unity, every) << "a gain of 1.0 must leave every byte alone";

    // The gain applies to the distance from 128: 160 is +32, doubled +64, so 192; 96 is -32, so
    // 64. 250 is +122 and 5 is -123, which double past the range and stop at 255 and 0.
    std::vector<BYTE> doubled = {128, 160, 96, 250, 5, 127};
    CVolumeLevel::MultiplyLevel(doubled.data(), doubled.data(), 6, 2.0f, 2.0f, 1);
    EXPECT_EQ(doubled, (std::vector<BYTE>{128, 192, 64, 255, 0, 126}));
}

TEST(CSConvertTest, ChannelLayouts)
{
    // Each pair folds to its larger value, neither the mean nor the louder one: (-5, 3) gives 3,
    // and (-5, -7) gives -5 where the mean would be -6.
    const short pairs[] = {-5, 3, -5, -7};
    short mono[2] = {};
    EXPECT_EQ(CSConvert::Channel2to1(mono, pairs, 4), 2);
    EXPECT_EQ(mono[0], 3);
    EXPECT_EQ(mono[1], -5);
    // A single sample is no whole pair, so nothing is converted.
    EXPECT_EQ(CSConvert::Channel2to1(mono, pairs, 1), 0);

    // Mono to stereo in place: the buffer holds room for the pairs.
    short grow[6] = {1, 2, 3};
    // Expanding from the front would overwrite the 2 with the second copy of the 1 before it was
    // read. The result counts the samples written, 6 for 3 read.
    EXPECT_EQ(CSConvert::Channel1to2(grow, grow, 3), 6);
    EXPECT_EQ(std::vector<short>(grow, grow + 6), (std::vector<short>{1, 1, 2, 2, 3, 3}));

    const short interleaved[] = {1, -1, 2, -2, 3, -3};
    // The 9s make an element that was not written show up in the comparison.
    short left[3] = {9, 9, 9}, right[3] = {9, 9, 9};
    // The length and the result count samples of both channels together: 6 for planes of three.
    EXPECT_EQ(CSConvert::Channel2toLR(left, right, interleaved, 6), 6);
    EXPECT_EQ(std::vector<short>(left, left + 3), (std::vector<short>{1, 2, 3}));
    EXPECT_EQ(std::vector<short>(right, right + 3), (std::vector<short>{-1, -2, -3}));
    short back[6] = {};
    EXPECT_EQ(CSConvert::ChannelLRto2(back, left, right, 6), 6);
    EXPECT_EQ(std::vector<short>(back, back + 6), std::vector<short>(interleaved, interleaved + 6));
    short folded[3] = {};
    // The negative plane goes first, so copying the first plane would fail here; taking the larger
    // of each pair gives 1, 2, 3.
    EXPECT_EQ(CSConvert::ChannelLRto1(folded, right, left, 6), 3);
    EXPECT_EQ(std::vector<short>(folded, folded + 3), (std::vector<short>{1, 2, 3}));

    const short source[] = {4, -4};
    short l2[2] = {}, r2[2] = {};
    EXPECT_EQ(CSConvert::Channel1toLR(l2, r2, source, 2), 4);
    EXPECT_EQ(l2[1], -4);
    EXPECT_EQ(r2[0], 4);

    // Below one pair the plane operations write nothing.
    short untouched[2] = {7, 7};
    EXPECT_EQ(CSConvert::Channel2toLR(untouched, untouched + 1, interleaved, 1), 0);
    EXPECT_EQ(CSConvert::ChannelLRto2(untouched, left, right, 1), 0);
    EXPECT_EQ(untouched[0], 7);
    EXPECT_EQ(untouched[1], 7);
}

// sox is the judge of 8-bit WAV conversions: every 16-bit value to 8 bits and every byte
// back to 16 bits must come out as sox writes them (without dither).
TEST(CSConvertTest, EightBitConversionsMatchSox)
{
    ASSERT_TRUE(kelm::audiotest::HavePrograms({"sox"}));
    TempDir dir;
    std::vector<short> every16(65536);
    // An int counter can pass 32767 and end the loop. Adding 32768 turns the value into its index,
    // so -32768 lands at 0.
    for (int v = -32768; v <= 32767; ++v) every16[v + 32768] = short(v);
    kelm::audiotest::WriteRaw16(dir.File("in16.raw"), every16);
    // Both sides of each conversion use 8000 Hz and the same raw formats, so sox has only the
    // sample width to change.
    const std::string raw8 = "-t raw -r 8000 -e unsigned-integer -b 8 -c 1";
    ASSERT_TRUE(RunSox(kelm::audiotest::RawFormat16(8000) + " " + ShellQuote(dir.File("in16.raw")) + " " + raw8 +
                       " " + ShellQuote(dir.File("sox8.raw"))));
    const std::string sox8 = kelm::testing::ReadFileBytes(dir.File("sox8.raw"));
    // The loop below indexes sox8 by the size of ours8, so a shorter sox output must end the test
    // here.
    ASSERT_EQ(sox8.size(), every16.size());
    std::vector<BYTE> ours8(every16.size());
    EXPECT_EQ(CSConvert::Quantum16to8(ours8.data(), every16.data(), int(every16.size())), 65536);
    int mismatches = 0;
    for (size_t i = 0; i < ours8.size(); ++i) {
        // The cast matters where char is signed: byte 200 would read as -56 and never match. Every
        // mismatch is counted, but only the first five are printed.
        if (ours8[i] != static_cast<BYTE>(sox8[i]) && ++mismatches <= 5)
            ADD_FAILURE() << "16-bit " << every16[i] << ": ours " << int(ours8[i]) << ", sox " << int(BYTE(sox8[i]));
    }
    EXPECT_EQ(mismatches, 0);

    std::string every8(256, '\0');
    for (int b = 0; b < 256; ++b) every8[b] = char(b);
    kelm::testing::WriteFileBytes(dir.File("in8.raw"), every8);
    ASSERT_TRUE(RunSox(raw8 + " " + ShellQuote(dir.File("in8.raw")) + " " + kelm::audiotest::RawFormat16(8000) + " " +
                       ShellQuote(dir.File("sox16.raw"))));
    const std::vector<short> sox16 = kelm::audiotest::ReadRaw16(dir.File("sox16.raw"));
    std::vector<short> ours16(256);
    EXPECT_EQ(CSConvert::Quantum8to16(ours16.data(), reinterpret_cast<const BYTE*>(every8.data()), 256), 256);
    EXPECT_EQ(ours16, sox16);
    // And every byte survives the round trip.
    std::vector<BYTE> again(256);
    CSConvert::Quantum16to8(again.data(), ours16.data(), 256);
    EXPECT_EQ(std::string(again.begin(), again.end()), every8);
}

TEST(CCalcVolumeTableTest, TwoLineTable)
{
    CCalcVolumeTable table;
    ASSERT_EQ(table.Init2LineParam(10, 5, 0.2f), 1);
    struct Case { int step; float factor; };
    // Steps 0 to 5 climb evenly to 0.2, 0.04 each; the other five share the remaining 0.8, 0.16
    // each, so step 6 is 0.36 and step 9 is 0.84. Steps outside the table take the value of the
    // nearer end.
    const Case cases[] = {{-1, 0.0f}, {0, 0.0f}, {1, 0.04f}, {5, 0.2f}, {6, 0.36f}, {9, 0.84f}, {10, 1.0f}, {11, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        EXPECT_NEAR(table.Get2LineTblVal(c.step), c.factor, 1e-6);
    }
    // Refused: the table stays as it was.
    struct Bad { int steps; int knee; float level; };
    // The level must lie within 0 to 1 and the knee strictly between 0 and the step count.
    const Bad refused[] = {{10, 5, 1.5f}, {10, 5, -0.1f}, {10, 0, 0.5f}, {10, 10, 0.5f}, {10, 12, 0.5f}, {0, 0, 0.5f}};
    for (const Bad& b : refused) {
        SCOPED_TRACE(testing::Message() << b.steps << " " << b.knee << " " << b.level);
        EXPECT_EQ(table.Init2LineParam(b.steps, b.knee, b.level), 0);
        EXPECT_NEAR(table.Get2LineTblVal(6), 0.36f, 1e-6);
    }
}

TEST(CCalcVolumeTableTest, ThreeBanddBTable)
{
    CCalcVolumeTable table;
    // 10 steps: the top 3 steps 2 dB apart, the middle 3 steps 4 dB apart, then 6 dB.
    table.Init3TypedBParam(10, 2.0f, 4.0f, 6.0f, 3, 3);
    struct Case { int step; double attenuationdB; };
    // Attenuation adds up from the top: step 7 is 3 * 2 = 6 dB, step 4 is 6 + 3 * 4 = 18 dB, and
    // step 1 is 18 + 3 * 6 = 36 dB.
    const Case cases[] = {{10, 0}, {9, 2}, {7, 6}, {6, 10}, {4, 18}, {3, 24}, {1, 36}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        EXPECT_NEAR(table.Get3TypedBTblVal(c.step), std::pow(10.0, -c.attenuationdB / 20.0), 1e-6);
    }
    // Step 0 is true silence, not one more 6 dB step, which would leave a factor of about 0.008.
    EXPECT_EQ(table.Get3TypedBTblVal(0), 0.0f);
    EXPECT_EQ(table.Get3TypedBTblVal(-2), 0.0f);
    EXPECT_EQ(table.Get3TypedBTblVal(10), 1.0f);
}

}  // namespace
