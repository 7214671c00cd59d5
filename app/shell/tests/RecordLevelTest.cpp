// The level of recorded blocks and the word the test recording says about it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/RecordLevel.h"
#include "plugins/resources-en/KvrIds.h"

namespace {

using kelm::shell::BlockPeakDb;
using kelm::shell::TestLevelWord;

TEST(RecordLevelTest, EightBitSamplesAreUnsignedAndOnlyTheFirstChannelCounts)
{
    struct Case {
        std::vector<BYTE> block;
        int channels;
        float db;  // -1000: no sound
    };
    const Case cases[] = {
        {{128, 128, 128, 128}, 1, -1000.0F},  // silence: no level at all, not full scale
        {{128 + 90, 128}, 1, -2.991F},
        {{128 + 89, 128 - 20}, 1, -3.088F},
        {{128 - 32, 128}, 1, -11.973F},
        {{128 + 31}, 1, -12.249F},
        {{0, 128}, 1, 0.0F},    // 128 below silence is above the largest sample: held at 0 dB
        {{255}, 1, 0.0F},
        {{128, 255, 128 + 31, 0}, 2, -12.249F},  // the second channel is not taken
        {{128 + 90, 128 + 90, 128 + 90}, 2, -2.991F},  // a frame cut short is not read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.block));
        EXPECT_NEAR(BlockPeakDb(c.block, 1, c.channels), c.db, 0.001F);
    }
}

TEST(RecordLevelTest, SixteenBitSamplesAreSignedLittleEndianAndHeldAtZeroDecibels)
{
    struct Case {
        std::vector<BYTE> block;
        float db;
    };
    const Case cases[] = {
        {{0x00, 0x00, 0x00, 0x00}, -1000.0F},
        {{0xFF, 0x7F}, 0.0F},  // 32767
        {{0x00, 0x80}, 0.0F},  // -32768
        {{0x27, 0x20, 0x00, 0x00}, -12.0F},  // 8231 then silence
        {{0x27, 0x20, 0xFF}, -12.0F},        // the odd byte is no sample
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.block));
        EXPECT_NEAR(BlockPeakDb(c.block, 2, 1), c.db, 0.001F);
    }
    EXPECT_EQ(BlockPeakDb(std::vector<BYTE>{0xFF, 0x7F}, 3, 1), -1000.0F);
    EXPECT_EQ(BlockPeakDb(std::vector<BYTE>{0xFF, 0x7F}, 2, 0), -1000.0F);
}

TEST(RecordLevelTest, TheWordsSplitAtThreeAndTwelveDecibelsAndTheNoiseLevel)
{
    struct Case {
        float db;
        float noise;
        UINT word;
    };
    const Case cases[] = {{0.0F, -31.0F, IDS_HIGH},    {-2.9F, -31.0F, IDS_HIGH},   {-3.0F, -31.0F, IDS_GOOD},
                          {-12.0F, -31.0F, IDS_GOOD},  {-12.1F, -31.0F, IDS_LOW},   {-30.9F, -31.0F, IDS_LOW},
                          {-31.0F, -31.0F, 0},         {-1000.0F, -31.0F, 0},       {-20.0F, -20.0F, 0},
                          {-19.9F, -20.0F, IDS_LOW}};
    for (const Case& c : cases) EXPECT_EQ(TestLevelWord(c.db, c.noise), c.word) << c.db << " " << c.noise;
}

}  // namespace
