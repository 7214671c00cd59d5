// The sentence analysis over a small dictionary of its own: segments, chunk ends, pauses,
// the output limits, candidate changes and learning, literal passages, the single-character
// path, prefixes and phrase joining; over the generated dictionary, the chunk loop against
// mode 1 on the corpora; and random text.
#include "speech/textanalysis/SentenceAnalysis.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <vector>

#include "platform/CodePage.h"
#include "platform/testing/TestSupport.h"
#include "speech/textanalysis/DictStore.h"
#include "speech/textanalysis/PhraseJoining.h"
#include "speech/textanalysis/tests/AnalysisFixture.h"
#include "speech/textanalysis/tests/DictTestSupport.h"
#include "speech/textanalysis/UserDict.h"

namespace kelm::speech {
namespace {

using dicttest::Sjis;

constexpr int kGroupsBytes = 256;

// One call's outputs.
struct Analysis {
    int result = 0;
    std::string groups;
    std::string reading;
    std::vector<SegmentRecord> records;  // the filled ones
    const SegmentTable* table = nullptr;
};

Analysis Analyze(const std::string& text, int mode, int flags = 1, int capacity = kGroupsBytes, int length = -1)
{
    char groups[kGroupsBytes] = {};
    char reading[kAnalysisReadingBytes] = {};
    Analysis out;
    out.result = AnalyzeText(text.c_str(), length < 0 ? static_cast<int>(text.size()) : length, groups, capacity, reading, &out.table,
                             mode, flags);
    out.groups = groups;
    out.reading = reading;
    if (out.table)
        for (const SegmentRecord& record : *out.table) {
            if (!record.Filled()) break;
            out.records.push_back(record);
        }
    return out;
}

// The chunk loop of a conversion: mode 6, then 7 while it grows and has not taken `length`.
Analysis ChunkLoop(const std::string& text, int length)
{
    Analysis last = Analyze(text, 6, 1, kGroupsBytes, length);
    for (int previous = -1; last.result < length && last.result != previous;) {
        previous = last.result;
        last = Analyze(text, 7, 1, kGroupsBytes, length);
    }
    return last;
}

// The same loop as the conversion runs it: mode 6, then ContinueChunk; mode 0 only copies
// the groups and the table out.
Analysis ChunkAtOnce(const std::string& text, int length)
{
    Analysis first = Analyze(text, 6, 1, kGroupsBytes, length);
    if (first.result == 0 || first.result >= length) return first;
    const int covered = ContinueChunk(text.c_str(), length, kGroupsBytes);
    Analysis last = Analyze(text, 0, 1, kGroupsBytes, length);
    last.result = covered;
    return last;
}

std::vector<int> SourceLengths(const Analysis& analysis)
{
    std::vector<int> lengths;
    for (const SegmentRecord& record : analysis.records) lengths.push_back(record.sourceLength);
    return lengths;
}

// Mode 1 on `text` (UTF-8): its groups checked against `groups`, its first record returned
// (an empty one when there is none).
SegmentRecord FirstRecordOfModeOne(const char* text, const char* groups)
{
    const Analysis a = Analyze(Sjis(text), 1);
    EXPECT_EQ(a.groups, Sjis(groups));
    EXPECT_FALSE(a.records.empty());
    return a.records.empty() ? SegmentRecord{} : a.records[0];
}

using SentenceAnalysisTest = AnalysisDictionaryTest;

TEST_F(SentenceAnalysisTest, WordsBecomeRecordsAndGroups)
{
    const Analysis a = Analyze(Sjis("東京の今日は"), 1);
    EXPECT_EQ(a.result, 12);
    EXPECT_EQ(a.groups, Sjis("(ﾄｰｷｮｰ)(ﾉ)(ｷｮ^ｰ)(ﾜ)"));
    ASSERT_EQ(a.records.size(), 4u);
    EXPECT_EQ(SourceLengths(a), (std::vector<int>{4, 2, 4, 2}));
    const SegmentRecord& today = a.records[2];
    EXPECT_EQ(today.readingLength, 6);
    EXPECT_EQ(today.stemLength, 4);
    EXPECT_EQ(today.state, kSegmentFilled | kSegmentCandidates);
    EXPECT_EQ(today.candidateCount, 2);
    EXPECT_EQ(today.candidateIndex, 0);
    EXPECT_EQ(today.flags, 0x20);
    EXPECT_EQ(a.records[1].flags, 0x02);

    // The raw table: nine little-endian 32-bit fields a record, in the record's order.
    const auto bytes = SegmentTableBytes(*a.table);
    EXPECT_EQ(platform::LoadLe32(bytes.data() + 2 * 36 + 0), 4u);   // 今日: source length
    EXPECT_EQ(platform::LoadLe32(bytes.data() + 2 * 36 + 8), 3u);   // state
    EXPECT_EQ(platform::LoadLe32(bytes.data() + 2 * 36 + 28), 2u);  // candidates
    EXPECT_EQ(platform::LoadLe32(bytes.data() + 4 * 36), 0u);       // the first empty record
}

TEST_F(SentenceAnalysisTest, PunctuationAndLineEndsEndTheChunkWithARecordOfTheirOwn)
{
    struct Case { const char* text; int taken; int endBytes; };
    const Case cases[] = {
        {"今日、東京", 6, 2},
        {"今日。東京", 6, 2},
        {"今日\r\n東京", 6, 2},
        {"今日\n\r東京", 6, 2},
        {"今日\r東京", 5, 1},
        {"今日,東京", 5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        for (const bool chunkLoop : {false, true}) {
            const std::string text = Sjis(c.text);
            const Analysis a = chunkLoop ? ChunkLoop(text, static_cast<int>(text.size())) : Analyze(text, 1);
            EXPECT_EQ(a.result, c.taken);
            ASSERT_EQ(a.records.size(), 2u);
            EXPECT_EQ(a.records[1].sourceLength, c.endBytes);
            EXPECT_TRUE(a.records[1].flags & kSegChunkEnd);
            // The rest is the next chunk.
            const Analysis rest = Analyze(text.substr(static_cast<size_t>(c.taken)), 1);
            EXPECT_EQ(rest.groups, Sjis("(ﾄｰｷｮｰ)"));
        }
    }
}

TEST_F(SentenceAnalysisTest, AWordThatAsksForAPauseIsFollowedByAPauseRecord)
{
    const Analysis a = Analyze(Sjis("書いて東京"), 1);
    EXPECT_EQ(a.result, 10);
    ASSERT_EQ(a.records.size(), 3u);
    EXPECT_TRUE(a.records[0].flags & kSegPause);
    EXPECT_EQ(a.records[0].sourceLength, 6);
    EXPECT_EQ(a.records[0].stemLength, 2);
    const SegmentRecord& pause = a.records[1];
    EXPECT_EQ(pause.sourceLength, 0);
    EXPECT_EQ(pause.readingLength, 3);
    EXPECT_EQ(pause.stemLength, 0);
    EXPECT_EQ(pause.markCount, 1);
    EXPECT_EQ(pause.flags, 0x4000);
    EXPECT_EQ(pause.state, 9);
    EXPECT_NE(a.groups.find(")(;)(" + Sjis("ﾄｰｷｮｰ") + ")"), std::string::npos) << a.groups;
    // The chunk loop takes the word and its pause in one step.
    const Analysis loop = ChunkLoop(Sjis("書いて東京"), 10);
    EXPECT_EQ(loop.groups, a.groups);
}

TEST_F(SentenceAnalysisTest, GroupsStopAtTheLastWholeGroupThatFits)
{
    std::string text;
    for (int i = 0; i < 10; ++i) text += Sjis("寿限無");
    const std::string group = "(" + Sjis(kLongReading) + ")";  // 32 bytes
    struct Case { int capacity; int groups; };
    for (const Case c : {Case{kGroupsBytes, 7}, Case{100, 3}, Case{33, 1}, Case{32, 0}}) {
        SCOPED_TRACE(c.capacity);
        const Analysis a = Analyze(text, 1, 1, c.capacity);
        EXPECT_EQ(a.result, 6 * c.groups);
        std::string expected;
        for (int i = 0; i < c.groups; ++i) expected += group;
        EXPECT_EQ(a.groups, expected);
        EXPECT_EQ(static_cast<int>(a.records.size()), c.groups);
    }
}

TEST_F(SentenceAnalysisTest, TextWithoutKnownWordsIsStillConsumedSegmentBySegment)
{
    std::string unknown;
    for (int i = 0; i < 20; ++i) unknown += Sjis("鬱");  // 40 bytes, no word
    const Analysis a = Analyze(unknown, 1);
    EXPECT_EQ(a.result, 40);
    ASSERT_EQ(a.records.size(), 20u);
    for (const SegmentRecord& record : a.records) {
        EXPECT_EQ(record.sourceLength, 2);
        EXPECT_EQ(record.flags, 0x820);
    }
    // Thirty records end a chunk; the rest is read by the next.
    const Analysis longer = Analyze(unknown + unknown, 1);
    EXPECT_EQ(longer.result, 60);
    EXPECT_EQ(longer.records.size(), 30u);
}

TEST_F(SentenceAnalysisTest, CandidateModesCycleTheFirstMultiCandidateWordBothWays)
{
    const std::string text = Sjis("東京の今日は");
    ASSERT_EQ(Analyze(text, 1).groups, Sjis("(ﾄｰｷｮｰ)(ﾉ)(ｷｮ^ｰ)(ﾜ)"));
    struct Step { int mode; const char* today; int index; };
    const Step steps[] = {{2, "ｺﾝﾆﾁ", 1}, {2, "ｷｮ^ｰ", 0}, {3, "ｺﾝﾆﾁ", 1}, {3, "ｷｮ^ｰ", 0}, {3, "ｺﾝﾆﾁ", 1}};
    for (const Step& step : steps) {
        const Analysis a = Analyze(text, step.mode);
        EXPECT_EQ(a.result, 12);
        EXPECT_EQ(a.groups, Sjis(std::string("(ﾄｰｷｮｰ)(ﾉ)(") + step.today + ")(ﾜ)"));
        ASSERT_EQ(a.records.size(), 4u);
        EXPECT_EQ(a.records[2].candidateIndex, step.index);
    }

    // A prefix is read again as a prefix ("!" headword) with its next reading.
    const std::string prefixed = Sjis("御東京");
    EXPECT_EQ(Analyze(prefixed, 1).groups, Sjis("(ｺﾞ)(ﾄｰｷｮｰ)"));
    const Analysis other = Analyze(prefixed, 2);
    EXPECT_EQ(other.groups, Sjis("(ｵﾝ)(ﾄｰｷｮｰ)"));
    ASSERT_FALSE(other.records.empty());
    EXPECT_EQ(other.records[0].flags, kSegPrefix);
    EXPECT_EQ(other.records[0].state, kSegmentFilled | kSegmentCandidates);

    // Single-candidate words only: nothing is re-analysed; the total comes back.
    const std::string plain = Sjis("東京の駅");
    const Analysis before = Analyze(plain, 1);
    for (const int mode : {2, 3}) {
        const Analysis after = Analyze(plain, mode);
        EXPECT_EQ(after.result, 8);
        EXPECT_EQ(after.groups, before.groups);
        EXPECT_EQ(SourceLengths(after), SourceLengths(before));
    }
}

// A word whose first reading takes no ending there is read with the first of its stems that
// takes it (帰: the noun ｷ, then the stems of 帰す and 帰る); its record keeps that index.
TEST_F(SentenceAnalysisTest, AnEndingPicksTheCandidateThatTakesIt)
{
    struct Case { const char* text; const char* groups; int index; int sourceLength; };
    const Case cases[] = {
        {"帰", "(ｷ)", 0, 2},
        {"帰の", "(ｷ)(ﾉ)", 0, 2},
        {"帰す", "(ｶ^ｴｽ)", 1, 4},
        {"帰った", "(ｶ^ｴｯﾀ)", 2, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const SegmentRecord first = FirstRecordOfModeOne(c.text, c.groups);
        EXPECT_EQ(first.candidateIndex, c.index);
        EXPECT_EQ(first.candidateCount, 3);
        EXPECT_EQ(first.sourceLength, c.sourceLength);
    }

    // A candidate the caller chooses stays chosen, even one that takes no ending: modes 2
    // and 3 cycle on from the index the ending picked.
    const std::string text = Sjis("帰った");
    struct Step { int mode; int index; bool inflected; };
    const Step steps[] = {{2, 0, false}, {2, 1, false}, {2, 2, true}, {3, 1, false}};
    for (const Step& step : steps) {
        const Analysis a = Analyze(text, step.mode);
        EXPECT_EQ(a.result, 6);
        ASSERT_FALSE(a.records.empty());
        EXPECT_EQ(a.records[0].candidateIndex, step.index) << "mode " << step.mode;
        EXPECT_EQ(a.records[0].sourceLength == 6, step.inflected) << "mode " << step.mode;
    }
}

TEST_F(SentenceAnalysisTest, LearningPromotesTheChosenReadingsInTheUserDictionary)
{
    const std::string basicBefore = kelm::testing::ReadFileBytes(m_basic.File("VC1.DIC"));
    const std::string text = Sjis("今日の明日");
    Analyze(text, 1);
    Analyze(text, 2);  // 今日 ｺﾝﾆﾁ
    Analysis a = Analyze(text, 5);
    EXPECT_EQ(a.result, 10);
    ASSERT_EQ(a.records.size(), 3u);
    EXPECT_TRUE(a.records[0].state & kSegmentLearned);
    EXPECT_TRUE(a.records[2].state & kSegmentLearned) << "handled, though nothing is reported for a first candidate";
    const std::string reversed = Sjis("明日の今日");
    EXPECT_EQ(Analyze(reversed, 1).groups, Sjis("(ｱｼ^ﾀ)(ﾉ)(ｺﾝﾆﾁ)"));
    EXPECT_EQ(Analyze(reversed, 2).groups, Sjis("(ｱｽ)(ﾉ)(ｺﾝﾆﾁ)"));
    a = Analyze(reversed, 4);
    EXPECT_TRUE(a.records[0].state & kSegmentLearned);

    // A new analysis reads both promoted readings first; the basic dictionary is untouched.
    a = Analyze(text, 1);
    EXPECT_EQ(a.groups, Sjis("(ｺﾝﾆﾁ)(ﾉ)(ｱｽ)"));
    EXPECT_EQ(a.records[0].candidateIndex, 0);
    EXPECT_EQ(kelm::testing::ReadFileBytes(m_basic.File("VC1.DIC")), basicBefore);
    const std::string user = kelm::testing::ReadFileBytes(m_user.File("VC2.DIC"));
    EXPECT_NE(user.find(Sjis("今日")), std::string::npos);
    EXPECT_NE(user.find(Sjis("明日")), std::string::npos);

    // Mode 4 stops at the first record using its first candidate; mode 5 goes on.
    Analyze(text, 1);
    a = Analyze(text, 4);
    EXPECT_TRUE(a.records[0].state & kSegmentLearned);
    EXPECT_FALSE(a.records[2].state & kSegmentLearned);
    Analyze(text, 1);
    a = Analyze(text, 5);
    EXPECT_TRUE(a.records[0].state & kSegmentLearned);
    EXPECT_TRUE(a.records[2].state & kSegmentLearned);
}

TEST_F(SentenceAnalysisTest, ALiteralPassageIsCopiedUpToItsMarkerAndEndsWithItsConversion)
{
    const std::string text = Sjis("［原文］=S5=漢字［原文］今日");
    for (const bool chunkLoop : {false, true}) {
        SCOPED_TRACE(chunkLoop ? "chunk loop" : "mode 1");
        const Analysis a = chunkLoop ? ChunkLoop(text, static_cast<int>(text.size())) : Analyze(text, 1);
        EXPECT_EQ(a.result, static_cast<int>(text.size()));
        EXPECT_EQ(a.groups, Sjis("(=S5=漢字ｵﾜﾘ)(ｷｮ^ｰ)"));
        ASSERT_EQ(a.records.size(), 3u);
        EXPECT_EQ(a.records[0].sourceLength, 8);  // the control word, no group of its own
        EXPECT_EQ(a.records[0].readingLength, 0);
        EXPECT_EQ(a.records[1].sourceLength, 16);  // the copy and its marker
        EXPECT_EQ(a.records[1].candidateIndex, 1);
    }

    // Unterminated: the rest of the text is copied, and the next conversion reads normally.
    const std::string open = Sjis("［原文］=S5=ABC");
    EXPECT_EQ(ChunkLoop(open, static_cast<int>(open.size())).groups, "(=S5=ABC)");
    EXPECT_EQ(Analyze(Sjis("今日"), 6).groups, Sjis("(ｷｮ^ｰ)"));
    Analyze(open, 1);
    EXPECT_EQ(Analyze(Sjis("今日"), 1).groups, Sjis("(ｷｮ^ｰ)"));
}

TEST_F(SentenceAnalysisTest, SingleHiraganaWordsAndPrefixes)
{
    struct Case { const char* text; const char* groups; int flags0; };
    const Case cases[] = {
        // A one-hiragana noun inside hiragana: the run read character by character, up to a particle.
        {"さくらは", "(ｻｸﾗ )(ﾜ)", kSegKeepScanning},
        // A particle keeps its reading before hiragana.
        {"はさ", "(ﾜ)(ｻ)", 0x02},
        // A prefix before a noun; not before anything else.
        {"御東京", "(ｺﾞ)(ﾄｰｷｮｰ)", kSegPrefix},
        {"御は", "()(ﾜ)", 0x820},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FirstRecordOfModeOne(c.text, c.groups).flags, c.flags0);
    }
    const Analysis run = Analyze(Sjis("さくら"), 1);
    ASSERT_EQ(run.records.size(), 1u);
    EXPECT_EQ(run.records[0].kind, 1);
    EXPECT_EQ(run.records[0].candidateIndex, 1);
}

// A prefix is looked up only where one may be longer than the word found at its place:
// a two-character prefix whose first character is a word of its own must still be found,
// and a one-character prefix no longer than that word still gives way to it.
TEST_F(SentenceAnalysisTest, APrefixLongerThanTheWordAtItsPlaceIsStillFound)
{
    ASSERT_EQ(AddWord(Sjis("超"), Sjis("`0ﾁｮ^ｰ")), 1);
    ASSERT_EQ(AddWord(Sjis("!超大"), Sjis("@0ﾁｮｰﾀﾞｲ")), 1);
    ASSERT_EQ(AddWord(Sjis("!超"), Sjis("@0ｼﾞｮｰ")), 1);
    struct Case { const char* text; const char* groups; int flags0; };
    const Case cases[] = {
        {"超大東京", "(ﾁｮｰﾀﾞｲ)(ﾄｰｷｮｰ)", kSegPrefix},
        {"超東京", "(ﾁｮ^ｰ)(ﾄｰｷｮｰ)", 0x20},  // the noun
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FirstRecordOfModeOne(c.text, c.groups).flags, c.flags0);
    }
}

TEST_F(SentenceAnalysisTest, JoiningMergesCompoundsAndKeepsTheJoinedTable)
{
    struct Case { const char* text; const char* reading; };
    const Case cases[] = {
        {"東京大学", "(ﾄｰｷｮｰﾀﾞ^ｲｶﾞｸ)"},  // a long right part: the fall after its first mora
        {"東京駅", "(ﾄｰｷｮ^ｰｴｷ)"},       // a short one: the fall at the end of the left, off "ｰ"
        {"御東京", "(ｺﾞﾄ^ｰｷｮｰ)"},      // a prefix with its noun
        {"東京の駅", "(ﾄｰｷｮｰ)(ﾉ)(ｴ^ｷ)"},  // a particle between: no compound
        {"書いて東京", "(ｶ^ｲﾃ)(;)(ﾄｰｷｮｰ)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Analyze(Sjis(c.text), 1, 0).reading, Sjis(c.reading));
    }
    const Analysis joined = Analyze(Sjis("東京大学"), 1, 2);
    ASSERT_EQ(joined.records.size(), 1u);
    EXPECT_EQ(joined.records[0].sourceLength, 8);
    EXPECT_EQ(joined.records[0].readingLength, static_cast<int>(Sjis("(ﾄｰｷｮｰﾀﾞ^ｲｶﾞｸ)").size()));
    const Analysis live = Analyze(Sjis("東京大学"), 1, 0);
    EXPECT_EQ(live.records.size(), 2u) << "without bit 1 the table is the live one";
    EXPECT_EQ(live.groups, Sjis("(ﾄｰｷｮｰ)(ﾀﾞｲｶﾞｸ)"));

    // Mode 0 is the joining alone over the table the last pass left.
    Analyze(Sjis("東京大学"), 6);
    Analyze(Sjis("東京大学"), 7);
    EXPECT_EQ(Analyze(Sjis("東京大学"), 0, 0).reading, Sjis("(ﾄｰｷｮｰﾀﾞ^ｲｶﾞｸ)"));
}

TEST_F(SentenceAnalysisTest, BadInputAnalysesNothingAndLeavesTheOutputsAlone)
{
    const std::string text = Sjis("東京");
    char groups[kGroupsBytes];
    char reading[kAnalysisReadingBytes];
    struct Case { const char* name; const char* text; int length; char* groups; int capacity; char* reading; bool table; int mode; };
    const Case cases[] = {
        {"null text", nullptr, 4, groups, kGroupsBytes, reading, true, 1},
        {"null groups", text.c_str(), 4, nullptr, kGroupsBytes, reading, true, 1},
        {"null reading", text.c_str(), 4, groups, kGroupsBytes, nullptr, true, 1},
        {"null table", text.c_str(), 4, groups, kGroupsBytes, reading, false, 1},
        {"length 0", text.c_str(), 0, groups, kGroupsBytes, reading, true, 1},
        {"length past the text", text.c_str(), 5, groups, kGroupsBytes, reading, true, 1},
        {"capacity 3", text.c_str(), 4, groups, 3, reading, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(groups, 'x', sizeof groups);
        std::memset(reading, 'y', sizeof reading);
        const SegmentTable* table = nullptr;
        EXPECT_EQ(AnalyzeText(c.text, c.length, c.groups, c.capacity, c.reading, c.table ? &table : nullptr, c.mode, 0), 0);
        EXPECT_EQ(groups[0], 'x');
        EXPECT_EQ(reading[0], 'y');
        EXPECT_EQ(table, nullptr);
    }
    // Modes outside 0-7 analyse nothing; the joining still runs unless bit 0 is set.
    Analyze(text, 1);
    for (const int mode : {8, -1, 100}) {
        EXPECT_EQ(Analyze(text, mode, 0).result, 0);
        EXPECT_EQ(Analyze(text, mode, 0).reading, Sjis("(ﾄｰｷｮｰ)"));
        EXPECT_EQ(Analyze(text, mode, 1).reading, "");
    }
}

TEST_F(SentenceAnalysisTest, RandomTextsAlwaysProgressInsideTheText)
{
    std::mt19937 random(112);
    for (int round = 0; round < 300; ++round) {
        std::string text(std::uniform_int_distribution<size_t>(1, 400)(random), '\0');
        for (char& c : text) c = static_cast<char>(std::uniform_int_distribution<int>(1, 255)(random));
        const int length = static_cast<int>(text.size());
        for (const bool chunkLoop : {false, true}) {
            int at = 0;
            int calls = 0;
            while (at < length) {
                const std::string rest = text.substr(static_cast<size_t>(at));
                const Analysis a = chunkLoop ? ChunkLoop(rest, length - at) : Analyze(rest, 1, 0);
                ASSERT_GT(a.result, 0) << "round " << round << " at " << at;
                ASSERT_LE(a.result, length - at);
                ASSERT_LT(a.groups.size(), static_cast<size_t>(kGroupsLimit));
                at += a.result;
                ASSERT_LT(++calls, 1000);
            }
        }
        const int mode = std::uniform_int_distribution<int>(2, 5)(random);
        EXPECT_GE(Analyze(text, mode, 0).result, 0);
    }
}

// The chunk loop of a conversion (mode 6, then 7 while it grows) and mode 1 segment every
// sentence of both corpora alike, chunk after chunk: the pass clears what it fills, so the
// acceptance rule meets no filled record in either.
TEST(SentenceAnalysisCorpusTest, ChunkLoopInOneCallAndModeOneSegmentTheCorporaAlike)
{
    if (std::string(KELM_BASIC_DICT_MISSING).size() != 0) GTEST_SKIP() << KELM_BASIC_DICT_MISSING;
    const kelm::testing::TempDir runtime;
    const kelm::testing::ScopedEnvironment environment("XDG_RUNTIME_DIR", runtime.Path().c_str());
    const kelm::testing::TempDir user;
    ASSERT_EQ(DictStore::Instance().Open(dicttest::DictPath("basic").c_str(), user.Path().c_str()), kDictOpened);
    int sentences = 0;
    int differences = 0;
    for (const std::string& path : {std::string(KELM_TESTDATA_DIR) + "/corpus-ja.txt", dicttest::DictPath("../corpus/generated.txt")}) {
        std::ifstream corpus(path);
        if (!corpus) continue;  // the generated corpus comes with the agreement harness
        for (std::string line; std::getline(corpus, line);) {
            if (line.empty() || line[0] == '#') continue;
            const std::string text = platform::Utf8ToCp932(line);
            ++sentences;
            for (size_t at = 0; at < text.size();) {
                const std::string rest = text.substr(at);
                const Analysis loop = ChunkLoop(rest, static_cast<int>(rest.size()));
                const std::array<uint8_t, kSegmentTableBytes> loopTable = SegmentTableBytes(*loop.table);
                const Analysis once = ChunkAtOnce(rest, static_cast<int>(rest.size()));
                if ((once.result != loop.result || once.groups != loop.groups || SegmentTableBytes(*once.table) != loopTable) &&
                    ++differences <= 10)
                    ADD_FAILURE() << line << " at " << at << ", in one call: " << platform::Cp932ToUtf8(once.groups) << " / "
                                  << platform::Cp932ToUtf8(loop.groups);
                const Analysis full = Analyze(rest, 1);
                if ((loop.groups != full.groups || SourceLengths(loop) != SourceLengths(full)) && ++differences <= 10)
                    ADD_FAILURE() << line << " at " << at << ": " << platform::Cp932ToUtf8(loop.groups) << " / "
                                  << platform::Cp932ToUtf8(full.groups);
                ASSERT_GT(full.result, 0) << line;
                at += static_cast<size_t>(full.result);
            }
        }
    }
    DictStore::Instance().CloseAll();
    EXPECT_EQ(differences, 0);
    EXPECT_GT(sentences, 200);
}

// The single-character phrase states of the analysis's rules, by name, and the acceptance
// rule they feed.
TEST(SentencePhraseRulesTest, SingleCharacterPhraseStates)
{
    enum PhraseState { kOther = 0, kAfterPhraseFinal = 1, kAfterNoun = 2, kAfterSingleCharacter = 3, kFirstInChunk = 4 };
    constexpr int kNoun = 0x20, kParticle = 0x02;  // part-of-speech bits of the word flags
    constexpr int kOneCharacter = 2, kTwoCharacters = 4;  // double-byte characters
    SegmentRecord finalNoun;
    finalNoun.flags = kSegPhraseFinal | kNoun;
    SegmentRecord noun;
    noun.flags = kNoun;
    SegmentRecord particle;
    particle.flags = kParticle;
    struct Case {
        const char* name;
        bool ruleOn;
        int bytes;
        const SegmentRecord* previous;
        int previousState;
        int state;
    };
    const Case cases[] = {
        {"first in its chunk", true, kOneCharacter, nullptr, kOther, kFirstInChunk},
        {"after a phrase-final word (even a noun)", true, kOneCharacter, &finalNoun, kOther, kAfterPhraseFinal},
        {"after a noun", true, kOneCharacter, &noun, kOther, kAfterNoun},
        {"after another single character", true, kOneCharacter, &particle, kAfterPhraseFinal, kAfterSingleCharacter},
        {"after a particle of no state", true, kOneCharacter, &particle, kOther, kOther},
        {"two characters are no single character", true, kTwoCharacters, &noun, kOther, kOther},
        {"the rule off", false, kOneCharacter, &finalNoun, kOther, kOther},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SingleCharacterPhraseState(c.ruleOn, c.bytes, c.previous, c.previousState), c.state) << c.name;

    struct Accept {
        const char* name;
        int oldLength;
        int newLength;
        int state;
        bool lookAheadStop;
        bool replaces;
    };
    const Accept accepts[] = {
        {"a shorter find stays out", 4, 2, kOther, false, false},
        {"an equal find stays out", 4, 4, kOther, false, false},
        {"an equal find after a phrase-final word replaces", 4, 4, kAfterPhraseFinal, false, true},
        {"an equal find after a noun replaces", 4, 4, kAfterNoun, false, true},
        {"an equal find after a single character stays out", 4, 4, kAfterSingleCharacter, false, false},
        {"a longer find replaces", 2, 4, kOther, false, true},
        {"a find the look-ahead stopped always replaces", 6, 2, kOther, true, true},
    };
    for (const Accept& a : accepts)
        EXPECT_EQ(ReplacesFilledSegment(a.oldLength, a.newLength, a.state, a.lookAheadStop), a.replaces) << a.name;
}

SegmentRecord Word(int flags, int kind = 0, int source = 2)
{
    SegmentRecord record;
    record.flags = flags;
    record.kind = kind;
    record.sourceLength = source;
    record.state = kSegmentFilled;
    return record;
}

TEST(SentencePhraseRulesTest, PairConditionsAndExclusions)
{
    struct Case { const char* name; SegmentRecord left; SegmentRecord right; bool joins; };
    const Case cases[] = {
        {"noun noun", Word(0x20), Word(0x20), true},
        {"suru noun noun", Word(0x10), Word(0x20), true},
        {"prefix noun", Word(0x100), Word(0x20), true},
        {"no part of speech left", Word(0x4000), Word(0x20), false},
        {"no part of speech right", Word(0x20), Word(0x8000), false},
        {"phrase bits left", Word(0x1020), Word(0x20), false},
        {"verb left", Word(0x01), Word(0x20), false},
        {"particle right", Word(0x20), Word(0x02), false},
        {"both phrase-final", Word(0x820), Word(0x820), false},
        {"prefix of kind 2", Word(0x100, 2), Word(0x20), false},
        {"numeral left", Word(0x20, 8), Word(0x20), false},
        {"noun before a proper noun", Word(0x20), Word(0x20, 1), false},
        {"noun before a numeral", Word(0x10), Word(0x20, 8), false},
    };
    for (const Case& c : cases) EXPECT_EQ(PhrasesJoin(c.left, c.right), c.joins) << c.name;

    struct Type { SegmentRecord left; SegmentRecord right; size_t bytes; int type; };
    const Type types[] = {
        {Word(0x100, 1), Word(0x20), 10, 3}, {Word(0x20), Word(0xA0, 1), 10, 1}, {Word(0x420), Word(0x420), 10, 3},
        {Word(0x420), Word(0x420), 128, 1},  {Word(0x20), Word(0x20), 10, 0},
    };
    for (const Type& t : types) EXPECT_EQ(PhraseJoinType(t.left, t.right, t.bytes), t.type);
}

TEST(SentencePhraseRulesTest, JoinedReadings)
{
    struct Case { const char* name; SegmentRecord left; const char* l; SegmentRecord right; const char* r; int type; const char* joined; };
    const Case cases[] = {
        {"(a) no joinable bits", Word(0x4000), "ｱ^ｲ", Word(0x20), "ｳｴ", 0, "ｱ^ｲｳｴ"},
        {"(b) flat right", Word(0x80), "ｱ^ｲ", Word(0x20), "ｳｴｵ", 0, "ｱｲｳ^ｴｵ"},
        {"(b) accented right", Word(0x80), "ｱ^ｲ", Word(0x20), "ｳｴ^ｵ", 0, "ｱｲｳｴ^ｵ"},
        {"(c) type 1", Word(0x20), "ｱ^ｲ", Word(0xA0, 1), "ｳ^ｴ", 1, "ｱ^ｲｳｴ"},
        {"(c) type 3 leading fall", Word(0x100, 1), "ｺﾞ", Word(0x20), "^ｼﾝ", 3, "ｺﾞ^ｼﾝ"},
        {"(c) short right", Word(0x20), "ﾄｰｷｮｰ", Word(0x20), "ｴ^ｷ", 0, "ﾄｰｷｮ^ｰｴｷ"},
        {"(c) short right after ﾝ", Word(0x20), "ﾆﾎﾝ", Word(0x20), "ｼﾞﾝ", 0, "ﾆﾎ^ﾝｼﾞﾝ"},
        {"(c) right on its last mora", Word(0x20), "ﾄｰｷｮｰ", Word(0x20), "ﾀﾞｲｶﾞｸ^", 0, "ﾄｰｷｮ^ｰﾀﾞｲｶﾞｸ"},
        {"(c) small kana first", Word(0x20), "ﾄｰｷｮｰ", Word(0x20), "ｬﾏ", 0, "ﾄｰｷｮｰｬﾏ"},
        {"(c) long right", Word(0x20), "ﾄｰｷｮ^ｰ", Word(0x20), "ﾀﾞｲｶﾞｸ", 0, "ﾄｰｷｮｰﾀﾞ^ｲｶﾞｸ"},
        {"(d) right other", Word(0x20), "ﾎ^ﾝ", Word(0x402), "ﾀﾞ^ｹ", 0, "ﾎ^ﾝﾀﾞｹ"},
        {"(e) otherwise", Word(0x20), "ﾎ^ﾝ", Word(0x01), "ﾖ^ﾑ", 0, "ﾎ^ﾝ ﾖ^ﾑ"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JoinedReading(c.left, Sjis(c.l), c.right, Sjis(c.r), c.type), Sjis(c.joined)) << c.name;
}

TEST(SentencePhraseRulesTest, AJoinedCompoundIsMatchedOnceMore)
{
    // 東京 大学 だ: the compound takes the copula that the third record read alone.
    const std::string text = Sjis("東京大学だ");
    SegmentTable table{};
    table[0] = Word(0x20, 1, 4);
    table[1] = Word(0x20, 0, 4);
    table[2] = Word(0x02, 0, 2);
    for (int i = 0; i < 3; ++i) table[static_cast<size_t>(i)].readingLength = i == 2 ? 4 : (i == 0 ? 7 : 8);
    const std::string groups = Sjis("(ﾄｰｷｮｰ)(ﾀﾞｲｶﾞｸ)(ﾀﾞ)");
    SegmentTable joined{};
    std::string reading;
    JoinPhrases(text.c_str(), static_cast<int>(text.size()), table, groups, joined, reading, kAnalysisReadingBytes, nullptr);
    EXPECT_EQ(reading, Sjis("(ﾄｰｷｮｰﾀﾞ^ｲｶﾞｸﾀﾞ)"));
    EXPECT_EQ(joined[0].sourceLength, 10);
    EXPECT_FALSE(joined[1].Filled());

    // An ending that does not cover whole records is not taken.
    const std::string partial = Sjis("東京大学だった東京");
    table[3] = Word(0x02, 0, 8);
    table[3].readingLength = 11;
    JoinPhrases(partial.c_str(), static_cast<int>(partial.size()), table, Sjis("(ﾄｰｷｮｰ)(ﾀﾞｲｶﾞｸ)(ﾀﾞ)(ｯﾀﾄｰｷｮｰ)"), joined, reading,
                kAnalysisReadingBytes, nullptr);
    EXPECT_EQ(reading, Sjis("(ﾄｰｷｮｰﾀﾞ^ｲｶﾞｸ)(ﾀﾞ)(ｯﾀﾄｰｷｮｰ)"));
}

}  // namespace
}  // namespace kelm::speech
