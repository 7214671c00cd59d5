// The ring of waiting texts: its two limits and texts that wrap past the ring's end.
#include "plugins/voice-sapi4/CTextQueue.h"

#include <string>

#include <gtest/gtest.h>

namespace {

int PutText(CTextQueue& queue, const std::string& text)
{
    return queue.Put(text.c_str(), static_cast<int>(text.size()) + 1);
}

std::string GetText(CTextQueue& queue)
{
    char buffer[kVoiceQueueBytes];
    if (queue.Get(buffer, sizeof buffer) < 0) return "<none>";
    return buffer;
}

TEST(TextQueueTest, RefusesTheTwentyFirstTextAndAnyByteBeyondTheRing)
{
    CTextQueue queue;
    for (int i = 0; i < kVoiceQueueTexts; ++i) ASSERT_EQ(PutText(queue, "t" + std::to_string(i)), i < 10 ? 3 : 4);
    EXPECT_EQ(PutText(queue, "one more"), -1);
    EXPECT_EQ(queue.Count(), kVoiceQueueTexts);

    queue.Clear();
    EXPECT_EQ(queue.Count(), 0);
    // Ten texts of 255 bytes with their NULs fill 2,550 bytes: 10 more fit, 11 do not.
    const std::string long254(254, 'x');
    for (int i = 0; i < 10; ++i) ASSERT_EQ(PutText(queue, long254), 255);
    EXPECT_EQ(PutText(queue, std::string(10, 'y')), -1) << "2,561 bytes";
    EXPECT_EQ(PutText(queue, std::string(9, 'y')), 10) << "exactly 2,560 bytes";
    EXPECT_EQ(GetText(queue), long254);
}

TEST(TextQueueTest, TextsWrappingPastTheEndComeOutWholeAndInOrder)
{
    CTextQueue queue;
    int next = 0;
    int expected = 0;
    // 700-byte texts: the write position moves 701 at a time, so texts straddle the end.
    auto text = [](int n) { return std::to_string(n) + std::string(697, static_cast<char>('a' + n % 26)) + "!"; };
    for (int round = 0; round < 12; ++round) {
        while (PutText(queue, text(next)) > 0) ++next;
        ASSERT_EQ(queue.Count(), 3);
        ASSERT_EQ(GetText(queue), text(expected++)) << "round " << round;
        ASSERT_EQ(GetText(queue), text(expected++)) << "round " << round;
    }
    EXPECT_GT(next * 701, 4 * kVoiceQueueBytes) << "the ring went round several times";
}

TEST(TextQueueTest, AGetIntoASmallBufferOrAnEmptyQueueTakesNothing)
{
    CTextQueue queue;
    char small[4];
    EXPECT_EQ(queue.Get(small, sizeof small), -1);
    ASSERT_EQ(PutText(queue, "four"), 5);
    EXPECT_EQ(queue.Get(small, sizeof small), -1);
    EXPECT_EQ(queue.Count(), 1);
    EXPECT_EQ(GetText(queue), "four");
    EXPECT_EQ(queue.Put("x", 0), -1);
}

}  // namespace
