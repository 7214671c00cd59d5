// The navigation contract check that the tests of every IKelmAnalyze reader run.
#include "lib/book/tests/NavigationContract.h"

#include <gtest/gtest.h>

namespace kelm::testing {

namespace {

// Serves both ends: the head is expected at absolute 0 and the tail at 0xFFFFFFFF, in section and
// phrase alike. The expectations are non-fatal, so one wrong answer does not hide the next.
void ExpectEndPosition(IKelmAnalyze& reader, CPhraseInfo& cursor, DWORD flag, DWORD absolute)
{
    EXPECT_EQ(cursor.m_dwFlags, flag);
    IPA_PHRASE_ABS_POS position;
    EXPECT_EQ(reader.GetPhraseAbsolutePos(&cursor, &position), 0);
    EXPECT_EQ(position.dwSectionPos, absolute);
    EXPECT_EQ(position.dwPhrasePos, absolute);
    // An end is an end: the position numbers do not count.
    CPhraseInfo other(cursor);
    other.m_dwElementNo += 7;
    other.m_dwSectionNo += 11;
    other.m_dwPhraseNo += 13;
    EXPECT_TRUE(other == cursor);
}

}  // namespace

// The blocks depend on their order: the head check needs the freshly opened position, and the walk
// starts from there. A failed ASSERT returns at once and leaves the cursor wherever it was.
void ExpectNavigationContract(IKelmAnalyze& reader, int maxSteps, bool noVolumes)
{
    CPhraseInfo cursor;
    ASSERT_EQ(reader.GetCurPhrase(&cursor), 0);
    {
        SCOPED_TRACE("head");
        ExpectEndPosition(reader, cursor, PHRINFO_HEAD, 0);
        CPhraseInfo stepped;
        EXPECT_EQ(reader.GetPrevPhrase(&stepped), -2);
        // A fresh record read back from the reader shows that the refused step did not move the
        // cursor.
        CPhraseInfo still;
        ASSERT_EQ(reader.GetCurPhrase(&still), 0);
        EXPECT_EQ(still.m_dwFlags, PHRINFO_HEAD);
    }
    {
        SCOPED_TRACE("walk to the tail");
        int steps = 0;
        CPhraseInfo last;
        int result = 0;
        // Keeps the last phrase delivered with 0, since the call that answers -2 delivers none.
        // The tail counts as a step, so a book of 5 phrases takes 6 steps and a seventh call that
        // answers -2; maxSteps must allow for it. If the limit is hit, result is still 0 and the
        // next check fails.
        while ((result = reader.GetNextPhrase(&cursor)) == 0 && steps < maxSteps) {
            last = cursor;
            ++steps;
        }
        EXPECT_EQ(result, -2) << "no tail within " << maxSteps << " phrases";
        ASSERT_GT(steps, 0) << "the tail is reported before -2";
        ExpectEndPosition(reader, last, PHRINFO_TAIL, 0xFFFFFFFF);
        CPhraseInfo still;
        ASSERT_EQ(reader.GetCurPhrase(&still), 0);
        EXPECT_EQ(still.m_dwFlags, PHRINFO_TAIL);
    }
    {
        SCOPED_TRACE("skips beyond the ends");
        using Skip = int (IKelmAnalyze::*)(int, int*);
        // (Page skips are left out: a project without normal pages answers -1 to them,
        // as its own rules have it.)
        for (const Skip skip : {Skip(&IKelmAnalyze::SkipHeading), Skip(&IKelmAnalyze::SkipGroup)}) {
            EXPECT_EQ(reader.JumpToTail(), 0);
            EXPECT_EQ((reader.*skip)(1, nullptr), 0);
            EXPECT_EQ(reader.JumpToHead(), 0);
            EXPECT_EQ((reader.*skip)(-1, nullptr), 0);
        }
        // The loop above ended with a jump to the head, so these skips cover the whole book.
        int skips = 0;
        while (skips < maxSteps && reader.SkipHeading(1, nullptr) != 0) ++skips;
        EXPECT_LT(skips, maxSteps) << "forward heading skips never answer 0";
    }
    if (noVolumes) {
        int volume = -1;
        int volumes = -1;
        EXPECT_EQ(reader.GetVolumeInfo(&volume, &volumes), 0);
        EXPECT_EQ(volume, 0);
        EXPECT_EQ(volumes, 0);
    }
    EXPECT_EQ(reader.JumpToHead(), 0);
}

}  // namespace kelm::testing
