// The navigation contract check, run on a small reader that keeps the contract and on
// readers that break one rule each. (The project and the DAISY readers run the same
// check on books of their own.)
#include "lib/book/tests/NavigationContract.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace {

/// A book of `length` audio phrases between the head and the tail; `fault` breaks a rule.
class ListReader : public IKelmAnalyze {
public:
    // Apart from None, each value changes one answer of the reader, and ExpectNavigationContract
    // has to notice it.
    enum class Fault { None, TailAnswersMinusOne, TailPositionZero, NoTailBeforeEnd, SkipAtEndNotZero };
    explicit ListReader(int length, Fault fault = Fault::None) : m_length(length), m_fault(fault) {}

    int ParseNcc(const char*) override { return JumpToHead(); }
    int EndParseNcc() override { return 0; }
    // m_position is the whole state: 0 is the head, 1 to m_length are the phrases and m_length + 1
    // is the tail.
    int JumpToHead() override { m_position = 0; return 0; }
    int JumpToTail() override { m_position = m_length + 1; return 0; }
    int GetCurPhrase(CPhraseInfo* phrase) override { Describe(phrase); return 0; }
    int GetNextPhrase(CPhraseInfo* phrase) override
    {
        // With NoTailBeforeEnd the walk stops one step early: in a book of 3 phrases, position 3
        // answers -2 and the tail is never delivered.
        const int end = m_fault == Fault::NoTailBeforeEnd ? m_length : m_length + 1;
        if (m_position >= end) return m_fault == Fault::TailAnswersMinusOne ? -1 : -2;
        ++m_position;
        Describe(phrase);
        return 0;
    }
    int GetPrevPhrase(CPhraseInfo* phrase) override
    {
        if (m_position == 0) return -2;
        --m_position;
        Describe(phrase);
        return 0;
    }
    int GetPhraseAbsolutePos(CPhraseInfo* phrase, IPA_PHRASE_ABS_POS* pos) override
    {
        // Under TailPositionZero the tail is treated like a phrase and answers its own number,
        // which is 4 in a book of 3 phrases, where the contract wants 0xFFFFFFFF. The head needs
        // no case of its own, as its phrase number is 0.
        const bool tail = phrase->m_dwFlags == PHRINFO_TAIL && m_fault != Fault::TailPositionZero;
        pos->dwSectionPos = pos->dwPhrasePos = tail ? 0xFFFFFFFF : phrase->m_dwPhraseNo;
        return 0;
    }

    // The contract check uses none of the members that answer -1 here. It does ask for
    // GetVolumeInfo, which this class does not override, so the answer of volume 0 of 0 comes from
    // IKelmAnalyze itself.
    int SetHeadingLevel(int level) override { return level; }
    int GetHeadingLevel(int*, int*) override { return -1; }
    // Nothing to skip over; the fault answers as if an empty list were an error.
    int SkipHeading(int count, int*) override
    {
        // Both directions answer nonzero, so the skips at the two ends fail, and so does the
        // repeated forward skip, which runs until maxSteps stops it.
        return m_fault == Fault::SkipAtEndNotZero ? (count > 0 ? -2 : 2) : 0;
    }
    int SkipGroup(int, int*) override { return 0; }
    int SkipPage(int, int*) override { return 0; }
    int JumpHeading(int) override { return -1; }
    int JumpPage(int) override { return -1; }
    int JumpToEffectiveHead() override { return -1; }
    int JumpToEffectiveTail() override { return -1; }
    int SetCurPhrase(CPhraseInfo*) override { return -1; }
    int GetTitlePhrase(CPhraseInfo*) override { return -1; }
    int GetHeadingPhrase(CPhraseInfo*) override { return -1; }
    int GetHeadingInfo(IPA_HEADING_INFO*, CPhraseInfo*) override { return -1; }
    int GetHeadingInfo(DWORD*, DWORD*) override { return -1; }
    int GetCurHeadingLevel(DWORD*) override { return -1; }
    int GetPageInfo(DWORD*, DWORD*, DWORD*, DWORD*, DWORD*) override { return -1; }
    int CheckExistPage(DWORD, int*) override { return -1; }
    int GetTimeInfo(DWORD*, DWORD*, DWORD*, DWORD*) override { return -1; }
    int GetTitleInfo(const char*, IPA_TITLE_INFO*) override { return -1; }
    int GetTitleInfo(IPA_TITLE_INFO*) override { return -1; }
    const char* GetCharacters(CPhraseInfo*) override { return ""; }
    int GetNccCreatationFileTime(DWORD*, DWORD*) override { return -1; }
    int GetGroupInfo(DWORD*) override { return -1; }

private:
    void Describe(CPhraseInfo* phrase) const
    {
        // Clears what the caller's record held before, so that nothing from an earlier position
        // remains.
        phrase->Delete();
        phrase->m_dwPhraseNo = static_cast<DWORD>(m_position);
        // The head is tested first, so an empty book still has two positions: 0 is the head and 1
        // the tail.
        phrase->m_dwFlags = m_position == 0 ? PHRINFO_HEAD : m_position > m_length ? PHRINFO_TAIL : PHRINFO_AUDIO;
    }

    int m_length;
    Fault m_fault;
    int m_position = 0;
};

TEST(NavigationContractTest, AReaderThatKeepsTheContractPasses)
{
    // Length 0 is the edge case: the first step from the head must already deliver the tail.
    for (int length : {0, 1, 5}) {
        SCOPED_TRACE(length);
        ListReader reader(length);
        ASSERT_EQ(reader.ParseNcc("book"), 0);
        kelm::testing::ExpectNavigationContract(reader);
    }
}

TEST(NavigationContractTest, EachBrokenRuleIsReported)
{
    using Fault = ListReader::Fault;
    for (Fault fault : {Fault::TailAnswersMinusOne, Fault::TailPositionZero, Fault::NoTailBeforeEnd,
                        Fault::SkipAtEndNotZero}) {
        SCOPED_TRACE(static_cast<int>(fault));
        ListReader reader(3, fault);
        ASSERT_EQ(reader.ParseNcc("book"), 0);
        ::testing::TestPartResultArray failures;
        {
            ::testing::ScopedFakeTestPartResultReporter intercept(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
            // While the reporter lives, failures on this thread go into the array and do not fail
            // this test. A failed ASSERT inside the check returns only from that function.
            kelm::testing::ExpectNavigationContract(reader);
        }
        // Stands outside the inner scope on purpose: with the reporter still in place, its own
        // failure would be collected too and go unseen.
        EXPECT_GT(failures.size(), 0);
    }
}

}  // namespace
