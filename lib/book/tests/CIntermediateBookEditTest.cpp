// Editing sections and phrases, judged after every step by the raw-file walker: chains
// closed both ways, totals equal to what the chains hold, no record owned twice, the
// header's ends right, and the expected book order.
#include "lib/book/CIntermediateBook.h"

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>

#include "lib/book/tests/BookChecks.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/TestSupport.h"

namespace {

using namespace kelm::book::testing;
using kelm::platform::TraceCapture;
using kelm::testing::TempDir;

using Operation = std::function<int(CIntermediateBook&)>;

// One edit and the state expected after it. Steps of a scenario share one book, so the ids a step
// uses or returns depend on all steps before it, and inserting a step shifts the ids of new
// records in those that follow.
struct Step {
    const char* name;
    Operation run;
    // What the call returns: the id of the new record for an append, insert or section division, 0
    // for a removal, and the id of the surviving record for a phrase division or a join.
    int result;
    std::string order;   // after the step
    std::string cursor;  // after the step ("" : not checked)
};

struct Scenario {
    const char* name;
    std::vector<int> book;  // phrases per section of the starting book
    std::vector<Step> steps;
};

Operation Append(int section, IMDBOOK_PHR_INFO info)
{
    // The info is captured by value and the lambda is mutable because the call takes a pointer to
    // a modifiable info. The operation thus owns its data and can outlive the table row that built
    // it, and the caller's constant stays untouched.
    return [=](CIntermediateBook& b) mutable { return b.AppendPhrase(section, &info); };
}
Operation Front(int section, int phrase, IMDBOOK_PHR_INFO info)
{
    return [=](CIntermediateBook& b) mutable { return b.InsertPhrFront(section, phrase, &info); };
}
Operation Behind(int section, int phrase, IMDBOOK_PHR_INFO info)
{
    return [=](CIntermediateBook& b) mutable { return b.InsertPhrBehind(section, phrase, &info); };
}
Operation Remove(int section, int phrase)
{
    return [=](CIntermediateBook& b) { return b.RemovePhrase(section, phrase); };
}
Operation Divide(int section, int phrase, DWORD ms)
{
    // The cut is counted in milliseconds from the start of the phrase, not from the start of the
    // audio file: 400 in a phrase that starts at 3000 cuts at 3400.
    return [=](CIntermediateBook& b) { return b.DividePhrase(section, phrase, ms); };
}
Operation Join(int section, int a, int c)
{
    // The two ids may come in either order. The phrase that stands earlier in the chain survives,
    // so joining 11 with 3 in S1[6,2,3,11,...] returns 3.
    return [=](CIntermediateBook& b) { return b.JointPhrase(section, a, c); };
}
Operation DivideSec(int section, int phrase, int allowAtFirst)
{
    // The last argument decides whether the cut may fall on the section's first phrase. With 1 the
    // earlier part becomes an empty section of its own, with 0 such a cut is refused.
    return [=](CIntermediateBook& b) { return b.DivideSection(section, phrase, allowAtFirst); };
}
Operation JoinSec(int a, int c)
{
    // As with phrases, the order of the ids does not matter and the section earlier in the book
    // survives. This goes by position, not by number: in S3[] S7[] joining 7 and 3 keeps 3.
    return [=](CIntermediateBook& b) { return b.JointSection(a, c); };
}
Operation AppendSec(int level)
{
    return [=](CIntermediateBook& b) { return b.AppendSection(level, 0); };
}
Operation SecFront(int id)
{
    return [=](CIntermediateBook& b) { return b.InsertSecFront(id, 1, 0); };
}
Operation SecBehind(int id)
{
    return [=](CIntermediateBook& b) { return b.InsertSecBehind(id, 1, 0); };
}
Operation RemoveSec(int id)
{
    return [=](CIntermediateBook& b) { return b.RemoveSection(id); };
}

// Runs long chains of edits on one open book and checks the files after each step, so damage shows
// at the edit that caused it and not at the end.
TEST(CIntermediateBookEditTest, ScenarioTable)
{
    const IMDBOOK_PHR_INFO plain = Info(5000, 5500);
    const IMDBOOK_PHR_INFO grouped = Info(6000, 6400, "s1.wav", IMD_PHRASE_GROUP);
    const IMDBOOK_PHR_INFO paged = Info(7000, 7300, "s1.wav", IMD_PAGE_NORMAL | 12);
    const IMDBOOK_PHR_INFO front = Info(8000, 8100, "s1.wav", IMD_PAGE_FRONT, "i & ii");
    // Two rules explain most expected values. Ids of removed records are not reused: after 8, 9
    // and 10 are removed, the next phrase is 11. After a removal the cursor moves to the
    // successor, from phrase 10 to 7, or to the next section when the last phrase of a section
    // with a follower goes; with nothing behind it becomes "Tail". After an insertion it stands on
    // the new record.
    const Scenario scenarios[] = {
        {"phrases at first, middle and last positions in a one-section book",
         {3},
         {
             {"append", Append(1, grouped), 5, "S1[2,3,4,5]", "S1:P5"},
             {"insert in front of the first", Front(1, 2, grouped), 6, "S1[6,2,3,4,5]", "S1:P6"},
             {"insert behind a middle phrase", Behind(1, 3, paged), 7, "S1[6,2,3,7,4,5]", "S1:P7"},
             {"insert behind the last appends", Behind(1, 5, front), 8, "S1[6,2,3,7,4,5,8]", "S1:P8"},
             {"insert behind 0 goes in front", Behind(1, 0, plain), 9, "S1[9,6,2,3,7,4,5,8]", "S1:P9"},
             {"insert in front of a middle phrase", Front(1, 7, plain), 10, "S1[9,6,2,3,10,7,4,5,8]", "S1:P10"},
             {"remove the first", Remove(1, 9), 0, "S1[6,2,3,10,7,4,5,8]", "S1:P6"},
             {"remove a middle one", Remove(1, 10), 0, "S1[6,2,3,7,4,5,8]", "S1:P7"},
             {"remove the last", Remove(1, 8), 0, "S1[6,2,3,7,4,5]", "Tail"},
             {"divide a phrase", Divide(1, 3, 400), 3, "S1[6,2,3,11,7,4,5]", "S1:P3"},
             {"divide at 0 changes nothing", Divide(1, 3, 0), 3, "S1[6,2,3,11,7,4,5]", ""},
             {"join given later first", Join(1, 11, 3), 3, "S1[6,2,3,7,4,5]", "S1:P3"},
             {"divide the last phrase", Divide(1, 5, 100), 5, "S1[6,2,3,7,4,5,12]", "S1:P5"},
             {"join the last two", Join(1, 5, 12), 5, "S1[6,2,3,7,4,5]", "S1:P5"},
             {"divide the first phrase", Divide(1, 6, 150), 6, "S1[6,13,2,3,7,4,5]", "S1:P6"},
             {"join the first two", Join(1, 6, 13), 6, "S1[6,2,3,7,4,5]", "S1:P6"},
         }},
        {"sections at first, middle and last positions",
         {2},
         {
             {"append a section", AppendSec(2), 2, "S1[2,3] S2[]", "S2"},
             {"insert in front of the first", SecFront(1), 3, "S3[] S1[2,3] S2[]", "S3"},
             {"insert behind 0 goes in front", SecBehind(0), 4, "S4[] S3[] S1[2,3] S2[]", "S4"},
             {"insert behind the last appends", SecBehind(2), 5, "S4[] S3[] S1[2,3] S2[] S5[]", "S5"},
             {"insert behind a middle one", SecBehind(3), 6, "S4[] S3[] S6[] S1[2,3] S2[] S5[]", "S6"},
             {"insert in front of a middle one", SecFront(1), 7, "S4[] S3[] S6[] S7[] S1[2,3] S2[] S5[]", "S7"},
             {"remove the first", RemoveSec(4), 0, "S3[] S6[] S7[] S1[2,3] S2[] S5[]", "S3"},
             {"remove a middle one", RemoveSec(6), 0, "S3[] S7[] S1[2,3] S2[] S5[]", "S7"},
             {"remove the last", RemoveSec(5), 0, "S3[] S7[] S1[2,3] S2[]", "Tail"},
             {"join an empty later section keeps the last phrase", JoinSec(1, 2), 1, "S3[] S7[] S1[2,3]", "S1"},
             {"join two empty sections", JoinSec(7, 3), 3, "S3[] S1[2,3]", "S3"},
             {"an empty earlier section takes the chain", JoinSec(1, 3), 3, "S3[2,3]", "S3"},
             {"divide at the first phrase, allowed", DivideSec(3, 2, 1), 8, "S8[] S3[2,3]", "S8"},
             {"divide at the last phrase", DivideSec(3, 3, 0), 9, "S8[] S3[2] S9[3]", "S9"},
             {"remove a section with phrases", RemoveSec(3), 0, "S8[] S9[3]", "S9"},
             {"remove its last phrase", Remove(9, 3), 0, "S8[] S9[]", "Tail"},
             {"remove every section", RemoveSec(9), 0, "S8[]", "Tail"},
             {"the empty book", RemoveSec(8), 0, "", "Tail"},
             {"append to the empty book", AppendSec(1), 10, "S10[]", "S10"},
             {"the first phrase of a section starts no group", Append(10, grouped), 4, "S10[4]", "S10:P4"},
         }},
        {"moving phrases between two sections",
         {3, 2},
         {
             {"take a middle phrase out", Remove(1, 3), 0, "S1[2,4] S2[5,6]", "S1:P4"},
             {"put it behind another section's first", Behind(2, 5, Info(1000, 2000)), 7, "S1[2,4] S2[5,7,6]",
              "S2:P7"},
             {"take the first phrase out", Remove(2, 5), 0, "S1[2,4] S2[7,6]", "S2:P7"},
             {"put it in front of the first", Front(1, 2, Info(0, 1000, "s2.wav")), 8, "S1[8,2,4] S2[7,6]", "S1:P8"},
             {"join the sections", JoinSec(2, 1), 1, "S1[8,2,4,7,6]", "S1"},
             {"divide them in the middle", DivideSec(1, 4, 0), 3, "S1[8,2] S3[4,7,6]", "S3"},
             {"divide the new section again", DivideSec(3, 6, 0), 4, "S1[8,2] S3[4,7] S4[6]", "S4"},
             {"join the last two sections", JoinSec(3, 4), 3, "S1[8,2] S3[4,7,6]", "S3"},
             {"remove the first section's phrases", Remove(1, 8), 0, "S1[2] S3[4,7,6]", "S1:P2"},
             {"and its last", Remove(1, 2), 0, "S1[] S3[4,7,6]", "S3"},
         }},
        {"groups and pages follow the edits",
         {2},
         {
             {"a group start in the middle", Behind(1, 2, grouped), 4, "S1[2,4,3]", "S1:P4"},
             {"a normal page at the end", Append(1, paged), 5, "S1[2,4,3,5]", "S1:P5"},
             {"a front page in front of it", Front(1, 5, front), 6, "S1[2,4,3,6,5]", "S1:P6"},
             {"divide the section at the group start", DivideSec(1, 4, 0), 2, "S1[2] S2[4,3,6,5]", "S2"},
             {"join them again", JoinSec(1, 2), 1, "S1[2,4,3,6,5]", "S1"},
             {"remove the first", Remove(1, 2), 0, "S1[4,3,6,5]", "S1:P4"},
             {"remove the paged phrase", Remove(1, 5), 0, "S1[4,3,6]", "Tail"},
             {"remove the front page", Remove(1, 6), 0, "S1[4,3]", "Tail"},
         }},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        TempDir dir;
        TraceCapture quiet;
        WriteFixtureProject(dir.Path(), SimpleBook(scenario.book));
        CIntermediateBook book;
        ASSERT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 1);
        for (const Step& step : scenario.steps) {
            SCOPED_TRACE(step.name);
            // Taken before every step so that a step which fails unexpectedly also shows whether
            // it had already written something.
            const auto before = SnapshotDirectory(dir.Path());
            const int result = step.run(book);
            EXPECT_EQ(result, step.result) << "error " << book.GetImdLastError();
            if (result < 0) {
                EXPECT_EQ(SnapshotDirectory(dir.Path()), before);
            }
            // The walker reads the files while the book is still open, so each edit must have
            // reached them by the time its call returns.
            ExpectWalk(dir.Path(), book, step.order);
            if (!step.cursor.empty()) {
                EXPECT_EQ(Cursor(book), step.cursor);
            }
        }
        // What the edits left is what a fresh opening counts.
        const IMDBOOK_ITEM_INFO edited = *book.GetItemInfo();
        ASSERT_EQ(book.CloseBook(), 0);
        ASSERT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 1);
        EXPECT_EQ(book.GetItemInfo()->dwPhrases, edited.dwPhrases);
        EXPECT_EQ(book.GetItemInfo()->dwTotalTime, edited.dwTotalTime);
        EXPECT_EQ(book.GetItemInfo()->dwGroupStarts, edited.dwGroupStarts);
        EXPECT_EQ(book.GetItemInfo()->dwNormalPages, edited.dwNormalPages);
        EXPECT_EQ(book.GetItemInfo()->dwFrontPages, edited.dwFrontPages);
    }
}

// An edit that must return -1, with the error it must leave. Each one gets a fresh book, so the
// order of the table has no influence.
struct Refusal {
    const char* name;
    Operation run;
    int error;
};

TEST(CIntermediateBookEditTest, RefusalsLeaveTheFilesUnchanged)
{
    // S1[2,3,4] S2[5,6]; phrase record 1 is deleted.
    const Refusal refusals[] = {
        {"append to section 0", Append(0, Info(0, 10)), IMDERR_BAD_ID},
        {"append to a section past the file", Append(9, Info(0, 10)), IMDERR_ID_BEYOND_END},
        {"insert in front of another section's phrase", Front(1, 5, Info(0, 10)), IMDERR_DELETED_PHRASE},
        {"insert behind another section's phrase", Behind(2, 3, Info(0, 10)), IMDERR_DELETED_PHRASE},
        {"insert behind the deleted phrase 1", Behind(1, 1, Info(0, 10)), IMDERR_DELETED_PHRASE},
        {"remove another section's phrase", Remove(1, 6), IMDERR_DELETED_PHRASE},
        {"remove phrase 0", Remove(1, 0), IMDERR_BAD_ID},
        {"divide a section at another section's phrase", DivideSec(1, 5, 0), IMDERR_DELETED_PHRASE},
        {"divide a section at its first phrase", DivideSec(1, 2, 0), IMDERR_MARK_EXISTS},
        {"divide a phrase at its length", Divide(1, 3, 1000), IMDERR_OUT_OF_RANGE},
        {"divide another section's phrase", Divide(2, 3, 10), IMDERR_DELETED_PHRASE},
        {"join phrases of two sections", Join(1, 4, 5), IMDERR_DELETED_PHRASE},
        {"join phrases that are not neighbours", Join(1, 2, 4), IMDERR_NOT_JOINABLE},
        {"join a phrase with itself", Join(1, 3, 3), IMDERR_NOT_JOINABLE},
        {"join sections that are not neighbours", JoinSec(1, 1), IMDERR_NOT_NEIGHBOURS},
        {"join a section past the file", JoinSec(1, 3), IMDERR_ID_BEYOND_END},
        {"remove section -1", RemoveSec(-1), IMDERR_BAD_ID},
        {"insert in front of a section past the file", SecFront(7), IMDERR_ID_BEYOND_END},
        {"set the level of section 0", [](CIntermediateBook& b) { return b.SetLevelVal(0, 2); }, IMDERR_BAD_ID},
        {"edit the level of the third section",
         [](CIntermediateBook& b) { return b.EditHeadingLevel(3, 2); }, IMDERR_DELETED_SECTION},
        {"move a phrase to an end before its start",
         [](CIntermediateBook& b) { return b.ModifyPhraseTime(2, 500, 0, 400); }, IMDERR_OUT_OF_RANGE},
        {"delete a page that is not there", [](CIntermediateBook& b) { return b.DelPage(1, 2); }, IMDERR_NO_MARK},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        TempDir dir;
        TraceCapture quiet;
        WriteFixtureProject(dir.Path(), SimpleBook({3, 2}));
        CIntermediateBook book;
        ASSERT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 1);
        const auto before = SnapshotDirectory(dir.Path());
        // A copy, since the pointer leads to the live counts. Comparing through it after the call
        // would compare the values with themselves.
        const IMDBOOK_ITEM_INFO items = *book.GetItemInfo();
        EXPECT_EQ(refusal.run(book), -1);
        EXPECT_EQ(book.GetImdLastError(), refusal.error);
        EXPECT_EQ(SnapshotDirectory(dir.Path()), before);
        // Unchanged files are not enough. An edit that adjusted the counts in memory before it was
        // refused would hand wrong totals to later calls.
        EXPECT_EQ(book.GetItemInfo()->dwPhrases, items.dwPhrases);
        EXPECT_EQ(book.GetItemInfo()->dwTotalTime, items.dwTotalTime);
        EXPECT_EQ(book.GetProjectData()->dwSectionCount, 2u);
    }
}

TEST(CIntermediateBookEditTest, WalksOfADamagedLoopingChainEndAtTheNumberOfRecords)
{
    // S1[2,3,4] S2[5,6], damaged: phrase 4 leads back to 2 and section 1 claims 2^32 - 1
    // phrases. A walk bounded by that count would read the loop for hours; bounded by the
    // records the file holds, every question about a phrase outside the loop is answered
    // at once.
    TempDir dir;
    TraceCapture quiet;
    WriteFixtureProject(dir.Path(), SimpleBook({3, 2}));
    CIntermediateBook book;
    // The second argument 0 opens for editing, which the refused edits below need: on a read-only
    // book they would end with another error before any walk.
    ASSERT_EQ(book.ImdParseNcc(NccPath(dir.Path()).c_str(), 0), 0);
    // Damaged while open: the opening pass would have cut the loop.
    PatchLe32(ProjectFile(dir.Path(), "ImdPhrInfo.imph"), PhraseOffset(4) + kPhrNext, 2);
    PatchLe32(NccPath(dir.Path()), SectionOffset(1) + kSecCount, 0xFFFFFFFFu);
    // Taken after the damage, so the comparison at the end shows that none of the calls wrote
    // anything, not even a repair.
    const auto before = SnapshotDirectory(dir.Path());

    // Phrase 4 is met on the first pass through the loop, after 2 at position 0 and 3 at position
    // 1, so the damage behind it does not matter.
    EXPECT_EQ(book.GetPhrSequenceFromID(1, 4), 2);
    // Phrase 5 is never met in 2, 3, 4, 2, 3, ... and only the bound on the number of steps ends
    // this search.
    EXPECT_EQ(book.GetPhrSequenceFromID(1, 5), -1);
    DWORD fromStart = 0;
    DWORD inSection = 0;
    EXPECT_EQ(book.GetElapsedTime(1, 5, &fromStart, &inSection), -1);
    const std::pair<const char*, Operation> refused[] = {
        {"insert behind another section's phrase", Behind(1, 5, Info(0, 10))},
        {"remove another section's phrase", Remove(1, 6)},
        {"divide the section at another section's phrase", DivideSec(1, 5, 0)},
    };
    for (const auto& [name, edit] : refused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(edit(book), -1);
        EXPECT_EQ(book.GetImdLastError(), IMDERR_DELETED_PHRASE);
    }
    EXPECT_EQ(SnapshotDirectory(dir.Path()), before);
}

/// S1[2,3,4] S2[5,6] opened for editing in `dir`, then one field of Ncc.imdn (`inNcc`) or
/// of the phrase file damaged behind the book's back: the opening pass would have repaired
/// it.
void OpenThenDamage(CIntermediateBook& book, const TempDir& dir, bool inNcc, uint32_t offset, uint32_t value)
{
    WriteFixtureProject(dir.Path(), SimpleBook({3, 2}));
    ASSERT_EQ(book.ImdParseNcc(NccPath(dir.Path()).c_str(), 0), 0);
    // The offset counts from the start of the file that inNcc selects, so the flag and the offset
    // must match: section offsets go with true, phrase offsets with false.
    PatchLe32(inNcc ? NccPath(dir.Path()) : ProjectFile(dir.Path(), "ImdPhrInfo.imph"), offset, value);
}

TEST(CIntermediateBookEditTest, IterationWalksOverALoopingChainEndAfterTheRecordsTheFileHolds)
{
    // S1[2,3,4] S2[5,6], damaged while open (the opening pass would have cut the loops):
    // phrase 4 leads back to 2, or section 2 back to 1. A walk with RequestNext* from one
    // Open* ends with error 1 once it has taken as many steps as the file holds records.
    struct Case {
        const char* name;
        bool sections;
        uint32_t offset;
        uint32_t next;
        // The number of steps the walk may take. For phrases this is 6: the live records 2 to 6
        // and the deleted record 1, which takes up a place in the file although no chain reaches
        // it.
        int records;  // phrase record 1 is the deleted one of every new project
    };
    const Case cases[] = {
        {"phrase chain", false, PhraseOffset(4) + kPhrNext, 2, 6},
        {"section chain", true, SectionOffset(2) + kSecNext, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TraceCapture quiet;
        CIntermediateBook book;
        // An ASSERT inside the helper leaves only the helper. This wrapper ends the test as well,
        // so that no walk starts on a book that was not opened or damaged.
        ASSERT_NO_FATAL_FAILURE(OpenThenDamage(book, dir, c.sections, c.offset, c.next));
        // Twice: a new Open starts a new count.
        for (int walk = 0; walk < 2; ++walk) {
            // Opening 0 places the walk in front of the first record, so the first request returns
            // that record. The phrase case needs section 1 open because its damaged chain belongs
            // to that section.
            ASSERT_EQ(book.OpenSection(c.sections ? 0 : 1, nullptr), 0);
            ASSERT_EQ(book.OpenPhrase(0, nullptr), 0);
            int steps = 0;
            int result = 0;
            // The limit of 100 belongs to the test. If the book did not stop by itself, the test
            // would report a wrong number of steps instead of running for ever.
            for (; steps < 100; ++steps) {
                IMDBOOK_SEC_INFO section;
                IMDBOOK_PHR_INFO phrase;
                result = c.sections ? book.RequestNextSection(&section) : book.RequestNextPhrase(&phrase);
                if (result != 0) break;
            }
            // The phrase walk returns 2, 3, 4, 2, 3, 4 and fails on the seventh request. The
            // section walk returns 1, 2 and fails on the third.
            EXPECT_EQ(steps, c.records);
            // A chain that ends properly answers -2. The -1 with IMDERR_READ lets a caller tell a
            // damaged chain from the end of the book.
            EXPECT_EQ(result, -1);
            EXPECT_EQ(book.GetImdLastError(), IMDERR_READ);
        }
    }
}

TEST(CIntermediateBookEditTest, RecordsNamingAnotherIdAreRefusedNotWrittenOverIt)
{
    // S1[2,3,4] S2[5,6]. A damaged record whose own id names another record would be
    // written back, and linked to, under that id: over a sound record of the book.
    struct Case {
        const char* name;
        bool inNcc;  // else in the phrase file
        uint32_t offset;
        uint32_t ownId;
        Operation edit;
        int error;
    };
    // In each case the damaged record is a neighbour that the edit has to relink, not the record
    // the caller names. For the first, appending to S1[2,3,4] must change the link of phrase 4,
    // whose own id now reads 2; writing it back under that id would destroy phrase 2.
    const Case cases[] = {
        {"append behind a last phrase naming the first", false, PhraseOffset(4) + kPhrOwn, 2, Append(1, Info(0, 10)),
         IMDERR_DELETED_PHRASE},
        {"remove a phrase whose next names another", false, PhraseOffset(3) + kPhrOwn, 5, Remove(1, 2),
         IMDERR_DELETED_PHRASE},
        {"insert behind a section whose next names it", true, SectionOffset(2) + kSecOwn, 1, SecBehind(1),
         IMDERR_DELETED_SECTION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TraceCapture quiet;
        CIntermediateBook book;
        ASSERT_NO_FATAL_FAILURE(OpenThenDamage(book, dir, c.inNcc, c.offset, c.ownId));
        // The wrong id is already in the files at this point. The edit must neither spread it nor
        // correct it.
        const auto before = SnapshotDirectory(dir.Path());
        EXPECT_EQ(c.edit(book), -1);
        EXPECT_EQ(book.GetImdLastError(), c.error);
        EXPECT_EQ(SnapshotDirectory(dir.Path()), before);
    }
}

// Runs the same list of edits on a book that was never opened and on one opened read-only. The two
// states have different errors, and neither run may change a byte.
TEST(CIntermediateBookEditTest, EveryEditIsRefusedOnAReadOnlyOrClosedBook)
{
    const std::pair<const char*, Operation> edits[] = {
        {"AppendSection", AppendSec(1)},
        {"InsertSecFront", SecFront(1)},
        {"InsertSecBehind", SecBehind(1)},
        {"RemoveSection", RemoveSec(1)},
        {"DivideSection", DivideSec(1, 3, 0)},
        {"JointSection", JoinSec(1, 2)},
        {"AppendPhrase", Append(1, Info(0, 10))},
        {"InsertPhrFront", Front(1, 3, Info(0, 10))},
        {"InsertPhrBehind", Behind(1, 3, Info(0, 10))},
        {"RemovePhrase", Remove(1, 3)},
        {"DividePhrase", Divide(1, 3, 10)},
        {"JointPhrase", Join(1, 2, 3)},
        {"EditHeadingLevel", [](CIntermediateBook& b) { return b.EditHeadingLevel(1, 2); }},
        {"SetLevelVal", [](CIntermediateBook& b) { return b.SetLevelVal(1, 2); }},
        {"SetSectionString", [](CIntermediateBook& b) { return b.SetSectionString(1, "h", "s", 0); }},
        {"ModifyPhraseTime", [](CIntermediateBook& b) { return b.ModifyPhraseTime(2, 0, 0, 10); }},
        {"ModifyPhraseAudioString", [](CIntermediateBook& b) { return b.ModifyPhraseAudioString(2, "x", 0, 1); }},
        {"DelPage", [](CIntermediateBook& b) { return b.DelPage(1, 2); }},
        {"AssignPageNumber", [](CIntermediateBook& b) { return b.AssignPageNumber(nullptr, nullptr); }},
        {"SetNormalPage", [](CIntermediateBook& b) { return b.SetNormalPage(1, 3, 0, 2); }},
        {"SetAbnormalPage", [](CIntermediateBook& b) { return b.SetAbnormalPage(1, 3, IMD_PAGE_FRONT, "i"); }},
        {"SetGroup", [](CIntermediateBook& b) { return b.SetGroup(1, 3); }},
        {"DelGroup", [](CIntermediateBook& b) { return b.DelGroup(1, 3); }},
        {"SetPhraseMark", [](CIntermediateBook& b) { return b.SetPhraseMark(2, 1); }},
        {"SetPhraseString", [](CIntermediateBook& b) { return b.SetPhraseString(2, "s"); }},
        {"SetCopyRight", [](CIntermediateBook& b) { return b.SetCopyRight(1, 2, 0); }},
    };
    TempDir dir;
    TraceCapture quiet;
    WriteFixtureProject(dir.Path(), SimpleBook({3, 2}));
    // One folder and one snapshot serve both lists, since no edit may write. A single write
    // anywhere would show in the comparison at the end.
    const auto before = SnapshotDirectory(dir.Path());
    CIntermediateBook book;
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        // The state of the book has to be tested before the arguments are used: AssignPageNumber
        // gets null pointers here and must still answer with the error for a closed book.
        EXPECT_EQ(edit(book), -1);
        EXPECT_EQ(book.GetImdLastError(), IMDERR_NOT_OPEN);
    }
    ASSERT_EQ(book.ImdParseNcc(NccPath(dir.Path()).c_str(), 1), 0);
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        EXPECT_EQ(edit(book), -1);
        EXPECT_EQ(book.GetImdLastError(), IMDERR_READ_ONLY);
    }
    // Reading works on a read-only book.
    IMDBOOK_SEC_INFO section;
    EXPECT_EQ(book.OpenSection(0, nullptr), 0);
    EXPECT_EQ(book.RequestNextSection(&section), 0);
    EXPECT_EQ(section.iSectionID, 1);
    EXPECT_EQ(book.GetPhrSequenceFromID(1, 4), 2);
    ASSERT_EQ(book.EndParseNcc(), 0);
    EXPECT_EQ(SnapshotDirectory(dir.Path()), before);
}

// Covers when two neighbouring phrases may be joined and what the surviving phrase then holds. It
// is always phrase 2, the earlier one, whichever id is given first.
TEST(CIntermediateBookEditTest, JointPhraseTable)
{
    struct Case {
        const char* name;
        std::vector<FixturePhrase> phrases;  // phrases 2, 3 of section 1
        int a, b;
        int result;
        // For a refused join these are the values phrase 2 had from the start, for instance end
        // 1000, which shows that the refusal did not change it halfway.
        DWORD start, inner, end, flags;      // of phrase 2 afterwards
    };
    const DWORD page5 = IMD_PAGE_NORMAL | 5, page6 = IMD_PAGE_NORMAL | 6;
    // A gap of up to 10 ms is accepted: 1000 to 1010 joins, 1000 to 1011 does not. An overlap is
    // accepted too, and the end becomes the larger of the two. The inner position is kept relative
    // to the start of the joined phrase: a second phrase at 1005 with inner position 300 gives
    // 1005 + 300 = 1305 when the first starts at 0.
    const Case cases[] = {
        {"contiguous", {Phrase(0, 1000), Phrase(1000, 2000)}, 2, 3, 2, 0, 0, 2000, 0},
        {"10 ms apart join", {Phrase(0, 1000), Phrase(1010, 2000)}, 2, 3, 2, 0, 0, 2000, 0},
        {"11 ms apart do not", {Phrase(0, 1000), Phrase(1011, 2000)}, 2, 3, -1, 0, 0, 1000, 0},
        {"an overlap joins and keeps the later end", {Phrase(0, 1000), Phrase(900, 2000)}, 3, 2, 2, 0, 0, 2000, 0},
        {"a later phrase inside the earlier keeps the earlier end", {Phrase(0, 1000), Phrase(200, 500)}, 2, 3, 2, 0,
         0, 1000, 0},
        {"other audio files", {Phrase(0, 1000), Phrase(1000, 2000, "b.wav")}, 2, 3, -1, 0, 0, 1000, 0},
        {"the inner position counts across the gap", {Phrase(0, 1000), Phrase(1005, 2000, "a000001.wav", 0, 300)},
         2, 3, 2, 0, 1305, 2000, 0},
        {"the earlier keeps its page, the later's goes (b earlier)",
         {Phrase(0, 1000, "a000001.wav", page5), Phrase(1000, 2000, "a000001.wav", page6)}, 3, 2, 2, 0, 0, 2000,
         page5},
        {"the earlier keeps its page, the later's goes (b later)",
         {Phrase(0, 1000, "a000001.wav", page5), Phrase(1000, 2000, "a000001.wav", page6)}, 2, 3, 2, 0, 0, 2000,
         page5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TraceCapture quiet;
        FixtureBook fixture;
        FixtureSection section;
        section.phrases = c.phrases;
        fixture.sections.push_back(section);
        WriteFixtureProject(dir.Path(), fixture);
        CIntermediateBook book;
        ASSERT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 1);
        EXPECT_EQ(book.JointPhrase(1, c.a, c.b), c.result);
        if (c.result < 0) {
            EXPECT_EQ(book.GetImdLastError(), IMDERR_NOT_JOINABLE);
        }
        ExpectWalk(dir.Path(), book, c.result < 0 ? "S1[2,3]" : "S1[2]");
        // Index 1 is phrase 2. It is read from the file, so the check does not depend on what the
        // open book has in memory.
        const RawPhrase kept = ReadRawProject(dir.Path()).phraseRecords[1];
        EXPECT_EQ(kept.start, c.start);
        EXPECT_EQ(kept.inner, c.inner);
        EXPECT_EQ(kept.end, c.end);
        EXPECT_EQ(kept.flags, c.flags);
        if (c.flags & IMD_PAGE_NORMAL) {
            // In the cases with pages the highest page was 6 and left with the later phrase. The
            // book's maximum must come down to 5, or later page numbers would be checked against a
            // page that no longer exists.
            EXPECT_EQ(book.GetProjectData()->dwMaxPage, 5u);
        }
    }
}

// Divides one phrase twice and another one once, and checks how times, group start, audio name and
// inner position are shared out between the parts.
TEST(CIntermediateBookEditTest, DividePhraseSplitsTimesAndSharesTheAudioName)
{
    TempDir dir;
    TraceCapture quiet;
    FixtureBook fixture;
    fixture.sections.push_back(FixtureSection{1, "", 0, {Phrase(1000, 3000, "a000001.wav", IMD_PHRASE_GROUP, 1500),
                                                         Phrase(3000, 4000, "a000001.wav", IMD_PHRASE_GROUP, 0)}});
    WriteFixtureProject(dir.Path(), fixture);
    CIntermediateBook book;
    ASSERT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 1);
    // Phrase 3 covers 3000 to 4000. The first cut makes phrase 4 from 3400 to 4000, the second
    // makes phrase 5 from 3100 to 3400. Each new part goes directly behind the phrase it was cut
    // from, hence 3, 5, 4 in the chain.
    ASSERT_EQ(book.DividePhrase(1, 3, 400), 3);
    ASSERT_EQ(book.DividePhrase(1, 3, 100), 3);
    ExpectWalk(dir.Path(), book, "S1[2,3,5,4]");
    const RawProject raw = ReadRawProject(dir.Path());
    const RawPhrase& first = raw.phraseRecords[2];
    const RawPhrase& middle = raw.phraseRecords[4];
    const RawPhrase& last = raw.phraseRecords[3];
    EXPECT_EQ(first.start, 3000u);
    EXPECT_EQ(first.end, 3100u);
    EXPECT_EQ(middle.start, 3100u);
    EXPECT_EQ(middle.end, 3400u);
    EXPECT_EQ(last.start, 3400u);
    EXPECT_EQ(last.end, 4000u);
    EXPECT_EQ(first.audio, last.audio);  // one entry for the one file
    // The group start stays with the first part. Copying the flags to the new part would start an
    // additional group in the middle of what was one phrase.
    EXPECT_EQ(middle.flags, 0u);
    EXPECT_EQ(first.flags, IMD_PHRASE_GROUP);

    // The inner position follows into the part that holds it.
    ASSERT_EQ(book.DividePhrase(1, 2, 1000), 2);
    // The files are read again because the earlier RawProject holds their content from before this
    // division.
    const RawProject after = ReadRawProject(dir.Path());
    EXPECT_EQ(after.phraseRecords[1].inner, 1000u);      // limited to the first part
    EXPECT_EQ(after.phraseRecords[5].inner, 500u);       // 1500 - 1000 in the second
    ExpectWalk(dir.Path(), book, "S1[2,6,3,5,4]");
}

TEST(CIntermediateBookEditTest, PhrasePositionsAreConsecutive)
{
    TempDir dir;
    TraceCapture quiet;
    // Gives S1[2,3,4] S2[] S3[5], each phrase 1000 ms long. The empty section in the middle checks
    // that positions and times carry across it.
    WriteFixtureProject(dir.Path(), SimpleBook({3, 0, 1}));
    CIntermediateBook book;
    ASSERT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 1);
    // Each row is section, phrase and expected position. Phrase positions start at 0 and -1 means
    // that the phrase is not in that section, but a section without phrases answers 0 for the ids
    // tried here, 5 of another section included.
    const std::tuple<int, int, int> cases[] = {
        {1, 2, 0}, {1, 3, 1}, {1, 4, 2},  // the last phrase is n - 1, not n
        {2, 0, 0}, {2, 5, 0},             // a section without phrases
        {3, 5, 0}, {1, 5, -1}, {3, 2, -1},
    };
    for (const auto& [section, phrase, position] : cases) {
        SCOPED_TRACE(std::to_string(section) + "/" + std::to_string(phrase));
        EXPECT_EQ(book.GetPhrSequenceFromID(section, phrase), position);
    }
    // Section positions start at 1, unlike those of phrases, so 0 is free to mean that there is no
    // such section. The reverse lookup follows the same rule.
    EXPECT_EQ(book.GetSecSequenceFromID(3), 3);
    EXPECT_EQ(book.GetSecSequenceFromID(4), 0);
    EXPECT_EQ(book.GetSecIDFromSequence(2), 2);
    EXPECT_EQ(book.GetSecIDFromSequence(4), 0);
    IMD_SECTION_DATA record;
    EXPECT_EQ(book.GetSectionData(3, &record, 1), 3);
    EXPECT_EQ(record.iFirstPhrID, 5);
    EXPECT_EQ(book.GetSectionData(0, &record, 1), 0);

    DWORD fromStart = 1, inSection = 1;
    EXPECT_EQ(book.GetElapsedTime(1, 4, &fromStart, &inSection), 0);
    // Elapsed time is the sum of the phrases in front of the given one: 2 and 3 with 1000 ms each.
    // The length of phrase 4 itself is not included.
    EXPECT_EQ(fromStart, 2000u);
    EXPECT_EQ(inSection, 2000u);
    EXPECT_EQ(book.GetElapsedTime(3, 5, &fromStart, &inSection), 0);
    EXPECT_EQ(fromStart, 3000u);
    EXPECT_EQ(inSection, 0u);
    // Phrase 0 asks for the start of the section: the 3000 ms of section 1 plus nothing from the
    // empty section 2.
    EXPECT_EQ(book.GetElapsedTime(3, 0, &fromStart, &inSection), 0);
    EXPECT_EQ(fromStart, 3000u);
    EXPECT_EQ(book.GetElapsedTime(1, 5, &fromStart, &inSection), -1);
}

TEST(CIntermediateBookEditTest, IterationReportsSectionsAndPhrasesWithoutWriting)
{
    TempDir dir;
    TraceCapture quiet;
    FixtureBook fixture = SimpleBook({2, 1});
    fixture.sections[0].phrases[0].flags = IMD_PHRASE_GROUP;  // left on a first phrase by an old edit
    fixture.sections[0].phrases[1].phraseString = "comment";
    WriteFixtureProject(dir.Path(), fixture);
    // A first phrase carrying a group bit and a phrase string offset past the table.
    PatchLe32(ProjectFile(dir.Path(), "ImdPhrInfo.imph"), PhraseOffset(2) + kPhrFlags, IMD_PHRASE_GROUP);
    // This offset lies far behind the end of the text table. The phrase is still to be reported,
    // with an empty string, instead of ending the iteration.
    PatchLe32(ProjectFile(dir.Path(), "ImdPhrInfo.imph"), PhraseOffset(4) + kPhrString, 0x7FFFFFF0u);

    CIntermediateBook book;
    ASSERT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 1);
    // Taken after the opening, because opening for editing may write repairs. The claim tested is
    // that the iteration after it does not write.
    const auto opened = SnapshotDirectory(dir.Path());
    IMDBOOK_SEC_INFO section;
    IMDBOOK_PHR_INFO phrase;
    std::string seen;
    ASSERT_EQ(book.OpenSection(0, &section), 0);
    while (book.RequestNextSection(&section) == 0) {
        seen += "S" + std::to_string(section.iSectionID) + "(" + std::string(section.strHeading) + ")";
        // The phrase walk belongs to the section reached last, so it has to be started again for
        // each one.
        ASSERT_EQ(book.OpenPhrase(0, nullptr), 0);
        while (book.RequestNextPhrase(&phrase) == 0) {
            seen += " P" + std::to_string(phrase.iPhraseID) + "[" + std::string(phrase.strPhraseString) + "]";
            // The expected string contains no "g", so the group bit patched into phrase 2 must not
            // be reported: the first phrase of a section starts no group.
            if (phrase.dwFlags & IMD_PHRASE_GROUP) seen += "g";
        }
        seen += ";";
    }
    EXPECT_EQ(seen, "S1(H1) P2[] P3[comment];S2(H2) P4[];");
    // -1 opens the last record, of the book for sections and of the current section for phrases. A
    // request from there finds nothing more and answers -2, while an id that does not exist
    // answers -1.
    ASSERT_EQ(book.OpenSection(-1, &section), 0);
    EXPECT_EQ(section.iSectionID, 2);
    ASSERT_EQ(book.OpenPhrase(-1, &phrase), 0);
    EXPECT_EQ(phrase.iPhraseID, 4);
    EXPECT_EQ(book.RequestNextPhrase(&phrase), -2);
    EXPECT_EQ(book.RequestNextSection(&section), -2);
    EXPECT_EQ(book.OpenSection(7, &section), -1);
    EXPECT_EQ(SnapshotDirectory(dir.Path()), opened);  // reading wrote nothing
}

TEST(CIntermediateBookEditTest, TextsAndTimesOfSectionsAndPhrases)
{
    TempDir dir;
    TraceCapture quiet;
    WriteFixtureProject(dir.Path(), SimpleBook({2, 1}));
    CIntermediateBook book;
    ASSERT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 1);
    // The two texts are treated differently, as the reading below shows: the heading is escaped on
    // the way in, the second text is stored as given. Passing an already escaped heading would
    // escape it twice.
    ASSERT_EQ(book.SetSectionString(1, "A & B", "raw & text", 0), 0);
    IMDBOOK_SEC_INFO section;
    ASSERT_EQ(book.OpenSection(1, &section), 0);
    EXPECT_EQ(std::string(section.strHeading), "A &amp; B");
    EXPECT_EQ(std::string(section.strSecond), "raw & text");
    ASSERT_EQ(book.EditHeadingLevel(2, 3), 0);
    ASSERT_EQ(book.SetLevelVal(1, 2), 0);
    ASSERT_EQ(book.OpenSection(2, &section), 0);
    EXPECT_EQ(section.iLevel, 3);

    // A new length moves the section's duration and the book's total time.
    ASSERT_EQ(book.ModifyPhraseTime(3, 1000, 700, 1500), 0);
    ExpectWalk(dir.Path(), book, "S1[2,3] S2[4]");
    EXPECT_EQ(book.GetItemInfo()->dwTotalTime, 2500u);
    IMD_PHRASE_DATA phrase;
    ASSERT_EQ(book.ReadPhraseData(3, &phrase, 1), 1);
    EXPECT_EQ(phrase.dwInner, 500u);  // limited to the phrase

    ASSERT_EQ(book.ModifyPhraseAudioString(4, "x.wav", 0, 1), 0);
    IMDBOOK_PHR_INFO info;
    ASSERT_EQ(book.OpenPhrase(4, &info), 0);
    EXPECT_EQ(std::string(info.strAudioName), "x.wav");
    ASSERT_EQ(book.CloseBook(), 0);
    EXPECT_EQ(WalkRawProject(dir.Path()).Faults(), "");
}

TEST(CIntermediateBookEditTest, NewPhrasesKeepTheirTimesAndTexts)
{
    TempDir dir;
    TraceCapture capture;
    CIntermediateBook book;
    // The folder is empty, so this call creates the project. It returns 2 for that and 1 for a
    // project that already existed.
    ASSERT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 2);
    ASSERT_EQ(book.AppendSection(1, 8), 1);
    // An end before the start is corrected, not refused: the phrase is kept with no length,
    // starting and ending at 2000, and the trace names the two times that were given.
    IMDBOOK_PHR_INFO info = Info(2000, 1000, "a000001.wav", IMD_PAGE_SPECIAL, "<cover>");  // ends before it starts
    info.dwMark = 77;
    info.strPhraseString = "said";
    ASSERT_EQ(book.AppendPhrase(1, &info), 2);  // the first live phrase of a new project is 2
    EXPECT_TRUE(capture.Contains("(2000ms,1000ms)"));
    IMDBOOK_PHR_INFO back;
    ASSERT_EQ(book.OpenPhrase(2, &back), 0);
    EXPECT_EQ(back.dwStart, 2000u);
    EXPECT_EQ(back.dwEnd, 2000u);
    EXPECT_EQ(back.dwMark, 77u);
    EXPECT_EQ(std::string(back.strPageText), "&lt;cover&gt;");
    EXPECT_EQ(std::string(back.strPhraseString), "said");
    EXPECT_EQ(std::string(back.strAudioName), "a000001.wav");
    ExpectWalk(dir.Path(), book, "S1[2]");
    const RawProject raw = ReadRawProject(dir.Path());
    EXPECT_EQ(raw.sections[0].copyRight, 8u);
    // Only normal pages carry a number, so a special page leaves the highest page of the section
    // at 0.
    EXPECT_EQ(raw.sections[0].maxPage, 0);
}

TEST(CIntermediateBookEditTest, DelPageKeepsThePhraseStringAndTheBookHighestPage)
{
    TempDir dir;
    TraceCapture quiet;
    FixtureBook fixture = SimpleBook({2, 2});
    fixture.sections[0].phrases[1].flags = IMD_PAGE_NORMAL | 3;
    fixture.sections[1].phrases[1].flags = IMD_PAGE_NORMAL | IMD_PAGE_AUTO;  // numbered 4 by the pass
    fixture.sections[1].phrases[1].phraseString = "keep me";
    WriteFixtureProject(dir.Path(), fixture);
    CIntermediateBook book;
    ASSERT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 1);
    // Both start at -1 so that the 0 expected in bad after a successful run can only come from the
    // call.
    int bad = -1, expected = -1;
    ASSERT_EQ(book.AssignPageNumber(&bad, &expected), 0);
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(book.GetProjectData()->dwMaxPage, 4u);
    ExpectWalk(dir.Path(), book, "S1[2,3] S2[4,5]");

    ASSERT_EQ(book.DelPage(2, 5), 0);
    EXPECT_EQ(book.GetProjectData()->dwMaxPage, 3u);  // the section held the highest: renumbered
    IMDBOOK_PHR_INFO info;
    ASSERT_EQ(book.OpenPhrase(5, &info), 0);
    EXPECT_EQ(std::string(info.strPhraseString), "keep me");
    // Removing a page clears the kind of page in the flags. The phrase and its other texts stay,
    // so the chain is the same as before.
    EXPECT_EQ(info.dwFlags & IMD_PAGE_KIND_MASK, 0u);
    ExpectWalk(dir.Path(), book, "S1[2,3] S2[4,5]");

    // An explicit page not above the pages before it stops the numbering.
    PatchLe32(ProjectFile(dir.Path(), "ImdPhrInfo.imph"), PhraseOffset(4) + kPhrFlags, IMD_PAGE_NORMAL | 2);
    // The section record keeps its own highest page, so it is changed along with the phrase and
    // the two files agree with each other.
    PatchLe32(NccPath(dir.Path()), SectionOffset(2) + kSecMaxPage, 2);
    ASSERT_EQ(book.AssignPageNumber(&bad, &expected), -1);
    // The equal values mean different things. The first 4 is the id of the phrase at fault, the
    // second is the page that should stand there: phrase 3 holds page 3, so 4 is the lowest page
    // that can follow, and phrase 4 holds 2.
    EXPECT_EQ(bad, 4);
    EXPECT_EQ(expected, 4);
}

/// The book the write failures meet: sections of 3 and 2 phrases, a normal page 4 on the
/// second section's second phrase, written into dir and opened for editing.
bool OpenPagedBook(const TempDir& dir, CIntermediateBook& book)
{
    FixtureBook fixture = SimpleBook({3, 2});
    fixture.sections[1].phrases[1].flags = IMD_PAGE_NORMAL | 4;
    WriteFixtureProject(dir.Path(), fixture);
    // Returns a bool so that the caller can stop its test with ASSERT_TRUE. The page sits on
    // phrase 6, so edits of that phrase must also update the highest page of section and book.
    return book.OpenBook(NccPath(dir.Path()).c_str(), nullptr) == 1;
}

TEST(CIntermediateBookEditTest, AFailedWriteIsReportedAndTheHeaderInMemoryStaysTheFilesOwn)
{
    // Fail the n-th write of each edit, n = 1, 2, ... until it succeeds. Every failure is
    // reported, and the header kept in memory is the one on disk, so that the next header
    // write cannot carry half of the failed edit.
    const std::pair<const char*, Operation> edits[] = {
        {"AppendSection", AppendSec(1)},
        {"InsertSecBehind", SecBehind(1)},
        {"RemoveSection", RemoveSec(1)},
        {"DivideSection", DivideSec(1, 3, 0)},
        {"JointSection", JoinSec(1, 2)},
        {"AppendPhrase", Append(2, Info(0, 10, "s2.wav", IMD_PAGE_NORMAL | 9))},
        {"RemovePhrase", Remove(1, 3)},
        {"DividePhrase", Divide(1, 3, 10)},
        {"JointPhrase with a page", Join(2, 6, 5)},
        {"SetNormalPage above the highest", [](CIntermediateBook& b) { return b.SetNormalPage(1, 3, 0, 9); }},
        {"SetAbnormalPage over the highest",
         [](CIntermediateBook& b) { return b.SetAbnormalPage(2, 6, IMD_PAGE_FRONT, "f"); }},
    };
    for (const auto& [name, edit] : edits) {
        for (int n = 1;; ++n) {
            SCOPED_TRACE(std::string(name) + ", write " + std::to_string(n));
            TempDir dir;
            TraceCapture quiet;
            CIntermediateBook book;
            ASSERT_TRUE(OpenPagedBook(dir, book));
            // Armed after the book is open, so n counts the writes of the edit and not those of
            // the fixture or the opening.
            kelm::platform::FailNthWrite failure(n);
            const int result = edit(book);
            if (!failure.Fired()) {
                EXPECT_GE(result, 0);
                // The order comes from the same files, so it says nothing new. What this checks is
                // that the chains are sound and agree with the totals of the open book.
                ExpectWalk(dir.Path(), book, WalkRawProject(dir.Path()).Order());
                break;
            }
            EXPECT_EQ(result, -1);
            EXPECT_TRUE(book.GetImdLastError() == IMDERR_WRITE || book.GetImdLastError() == IMDERR_SHORT_WRITE)
                << book.GetImdLastError();
            const RawProject raw = ReadRawProject(dir.Path());
            // These three fields describe the chain of sections. If an edit changed them in memory
            // and its header write then failed, the next successful header write would publish a
            // chain that the section records do not form.
            EXPECT_EQ(book.GetProjectData()->iFirstSecID, raw.firstSection);
            EXPECT_EQ(book.GetProjectData()->iLastSecID, raw.lastSection);
            EXPECT_EQ(book.GetProjectData()->dwSectionCount, raw.sectionCount);
            ASSERT_LT(n, 40) << "the edit never succeeds";
        }
    }
}

TEST(CIntermediateBookEditTest, AFailedWriteLeavesTheFilesAsBeforeTheCall)
{
    // The n-th write of each call fails (n = 1, 2, ... until the call succeeds), writing
    // nothing or, as a disk that fills up part way, a few bytes of a record or a text. The
    // call reports it, the three files are byte for byte as before the call (no partial
    // record or text at an end, no earlier write of the call left behind), and the same
    // call then succeeds on the same book object into a sound book.
    using Call = std::function<bool(CIntermediateBook&)>;
    // The calls report success in different ways: an id, 0, 1 or a pointer. Wrapping each into a
    // bool lets one loop treat them alike; for the plain edits any result from 0 upward is a
    // success.
    const auto edit = [](Operation op) -> Call { return [op](CIntermediateBook& b) { return op(b) >= 0; }; };
    const std::pair<const char*, Call> calls[] = {
        {"AppendSection", edit(AppendSec(1))},
        {"RemoveSection", edit(RemoveSec(1))},
        {"DivideSection", edit(DivideSec(1, 3, 0))},
        {"JointSection", edit(JoinSec(1, 2))},
        {"AppendPhrase with a new audio name", edit(Append(2, Info(0, 10, "new.wav", IMD_PAGE_NORMAL | 9)))},
        {"InsertPhrFront", edit(Front(1, 2, Info(0, 10)))},
        {"RemovePhrase", edit(Remove(1, 3))},
        {"DividePhrase", edit(Divide(1, 3, 10))},
        {"JointPhrase", edit(Join(2, 6, 5))},
        {"SetAbnormalPage with a label", edit([](CIntermediateBook& b) {
             return b.SetAbnormalPage(2, 6, IMD_PAGE_FRONT, "front matter");
         })},
        {"SetSectionString", edit([](CIntermediateBook& b) { return b.SetSectionString(1, "Chapter one", "", 0); })},
        {"ModifyPhraseAudioString", edit([](CIntermediateBook& b) {
             return b.ModifyPhraseAudioString(3, "a000042.wav", 0, 0);
         })},
        {"GetNextAudioName", [](CIntermediateBook& b) {
             CString name;
             return b.GetNextAudioName(name) >= 0;
         }},
        {"SetAudioDir", [](CIntermediateBook& b) { return b.SetAudioDir("sounds/") != nullptr; }},
        {"SetProjectInfo", [](CIntermediateBook& b) {
             IMDBOOK_PRJ_INFO info{};
             // Starting from the stored info means that only the title and author differ. The
             // title is longer than the old one, which makes the call add text at the end of the
             // table.
             if (b.GetProjectInfo(&info) != 0) return false;
             info.strTitle = "A title longer than the one the project was made with";
             info.strAuthor = "An author";
             return b.SetProjectInfo(&info) == 0;
         }},
        {"WritePhraseData", [](CIntermediateBook& b) {
             IMD_PHRASE_DATA phrase{};
             if (b.ReadPhraseData(3, &phrase, 1) != 1) return false;
             phrase.dwMark = 7;
             return b.WritePhraseData(3, &phrase) == 1;
         }},
    };
    for (const auto& [name, call] : calls) {
        // With 0 the failing write leaves nothing behind. With 5 the file has already grown or
        // been partly overwritten when the error comes, so the call must restore bytes and not
        // merely skip the rest of its work.
        for (const DWORD partBytes : {0u, 5u}) {
            for (int n = 1;; ++n) {
                SCOPED_TRACE(std::string(name) + ", write " + std::to_string(n) + " fails after " +
                             std::to_string(partBytes) + " bytes");
                ASSERT_LT(n, 40) << "the call never succeeds";
                TempDir dir;
                TraceCapture quiet;
                CIntermediateBook book;
                ASSERT_TRUE(OpenPagedBook(dir, book));
                const auto before = SnapshotDirectory(dir.Path());
                bool done = false;
                bool fired = false;
                {
                    kelm::platform::FailNthWrite failure(n, ERROR_DISK_FULL, partBytes);
                    done = call(book);
                    fired = failure.Fired();
                }
                if (!fired) {
                    EXPECT_TRUE(done);
                    break;
                }
                EXPECT_FALSE(done);
                EXPECT_TRUE(book.GetImdLastError() == IMDERR_WRITE || book.GetImdLastError() == IMDERR_SHORT_WRITE)
                    << book.GetImdLastError();
                EXPECT_EQ(SnapshotDirectory(dir.Path()), before);
                // The same object is used on purpose. If it still held a record number, a file end
                // or a count from the failed attempt, the repeated call would write in the wrong
                // place or give totals that the walk contradicts.
                ASSERT_TRUE(call(book));
                ExpectWalk(dir.Path(), book, WalkRawProject(dir.Path()).Order());
            }
        }
    }
}

/// What a book holds that an edit may change or lose, in book order: each section with
/// its level and copyright marks, each phrase with its times, flags and audio name.
std::string BookContent(const std::string& dir)
{
    // The content is built from the raw files and not through the class, so it can also be taken
    // from a project that no book has opened yet.
    const RawProject raw = ReadRawProject(dir);
    const WalkResult walk = WalkRawProject(raw);
    std::string content;
    for (int sectionId : walk.sectionOrder) {
        const RawSection& section = raw.sections[static_cast<size_t>(sectionId - 1)];
        content += "S" + std::to_string(sectionId) + " L" + std::to_string(section.level) + " C" +
                   std::to_string(section.copyRight) + " [";
        const auto phrases = walk.phrases.find(sectionId);
        // A section without an entry in the map counts as empty. Both branches give a vector by
        // value, and the loop keeps that temporary alive until it ends.
        for (int phraseId : phrases == walk.phrases.end() ? std::vector<int>{} : phrases->second) {
            const RawPhrase& phrase = raw.phraseRecords[static_cast<size_t>(phraseId - 1)];
            std::string audio;
            (void)raw.Text(phrase.audio, &audio);
            content += " " + std::to_string(phraseId) + ":" + std::to_string(phrase.start) + "-" +
                       std::to_string(phrase.end) + "/" + std::to_string(phrase.flags) + "/" + audio;
        }
        content += " ]\n";
    }
    return content;
}

/// A child process opens the book, starts the edit and is ended before its n-th write
/// (n = 1, 2, ... until the edit completes). Opened again, the book is repaired into the
/// book before the edit or the one after it, whole: no phrase, time or mark lost, legal,
/// and sound enough that a further opening writes nothing.
void ExpectEveryKillLeavesTheBookBeforeOrAfter(std::span<const std::pair<const char*, Operation>> edits,
                                               const std::function<FixtureBook()>& fixture)
{
    // This exit code differs from those the child returns itself: 0 for completed, 1 for a failed
    // open and 2 for a failed edit. The last two end the test, since they would not be the result
    // of the kill.
    constexpr int kKilled = 77;
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        TraceCapture quiet;
        // One uninterrupted run supplies the two contents a killed run may end in, and whether the
        // book is legal in each of them.
        TempDir reference;
        WriteFixtureProject(reference.Path(), fixture());
        const std::string before = BookContent(reference.Path());
        int legalBefore = 0;
        int legalAfter = 0;
        {
            CIntermediateBook book;
            ASSERT_EQ(book.OpenBook(NccPath(reference.Path()).c_str(), nullptr), 1);
            legalBefore = book.CheckBookLegal();
            ASSERT_GE(edit(book), 0);
            legalAfter = book.CheckBookLegal();  // 0 after an edit that adds an empty section
        }
        const std::string after = BookContent(reference.Path());
        // If an edit left the content equal, every killed run would match and the case would prove
        // nothing.
        ASSERT_NE(after, before);

        for (int n = 1;; ++n) {
            SCOPED_TRACE("killed before write " + std::to_string(n));
            ASSERT_LT(n, 40) << "the edit never completes";
            // Every kill gets a new folder, because the repair of the round before may have moved
            // the book on to its edited state.
            TempDir dir;
            WriteFixtureProject(dir.Path(), fixture());
            kelm::testing::ChildProcess child([&](kelm::testing::ChildChannel&) {
                CIntermediateBook book;
                if (book.OpenBook(NccPath(dir.Path()).c_str(), nullptr) != 1) return 1;
                // Armed after the open, so n = 1 is the first write of the edit. When the edit has
                // fewer than n writes the child ends with 0, and that round is checked like the
                // others before the loop stops.
                kelm::platform::ExitAtNthWrite kill(n, kKilled);
                return edit(book) >= 0 ? 0 : 2;
            });
            ASSERT_TRUE(child.Started());
            const int code = child.Wait();
            ASSERT_TRUE(code == 0 || code == kKilled) << code;

            CIntermediateBook book;
            // Opening for editing is what repairs the book, so this call is the thing under test
            // and not mere preparation. It must return 1, that is, recognise the interrupted
            // project as an existing one.
            ASSERT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 1);
            const int legal = book.CheckBookLegal();
            ASSERT_EQ(book.CloseBook(), 0);
            EXPECT_EQ(WalkRawProject(dir.Path()).Faults(), "");
            const std::string content = BookContent(dir.Path());
            // Legality must belong to the content found. Adding an empty section makes a book
            // illegal, and that is correct only when the repair arrived at the state after the
            // edit.
            EXPECT_EQ(legal, content == after ? legalAfter : legalBefore);
            EXPECT_TRUE(content == before || content == after) << "before:\n"
                                                               << before << "after:\n"
                                                               << after << "repaired:\n"
                                                               << content;
            // The repair has to be complete in one go. A second opening that still changed
            // something would mean that the first left a state it did not itself regard as
            // finished.
            const auto repaired = SnapshotDirectory(dir.Path());
            ASSERT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 1);
            ASSERT_EQ(book.CloseBook(), 0);
            EXPECT_EQ(SnapshotDirectory(dir.Path()), repaired);
            if (code == 0) break;
        }
    }
}

TEST(CIntermediateBookEditTest, AKillBeforeAnyWriteOfAnEditLeavesTheBookBeforeOrAfterIt)
{
    // Edits of first, middle and last records are listed separately because they touch different
    // places: the ends are also named in the section record or the header, so a kill can fall
    // between more writes that depend on each other.
    const std::pair<const char*, Operation> edits[] = {
        {"AppendSection", AppendSec(1)},
        {"InsertSecFront", SecFront(2)},
        {"InsertSecBehind", SecBehind(1)},
        {"RemoveSection", RemoveSec(2)},
        {"DivideSection", DivideSec(1, 3, 0)},
        {"DivideSection of a last section", DivideSec(2, 6, 0)},
        {"JointSection", JoinSec(1, 2)},
        {"EditHeadingLevel", [](CIntermediateBook& b) { return b.EditHeadingLevel(2, 2); }},
        {"AppendPhrase with a page", Append(2, Info(2000, 3000, "s2.wav", IMD_PAGE_NORMAL | 9))},
        {"InsertPhrFront of a first phrase", Front(1, 2, Info(0, 10, "s1.wav", IMD_PHRASE_GROUP))},
        {"InsertPhrBehind", Behind(1, 3, Info(0, 10, "s1.wav"))},
        {"RemovePhrase", Remove(1, 3)},
        {"RemovePhrase of a last phrase", Remove(1, 4)},
        {"RemovePhrase of a first phrase", Remove(1, 2)},
        {"DividePhrase", Divide(1, 3, 10)},
        {"JointPhrase", Join(1, 2, 3)},
        {"JointPhrase of a last phrase", Join(1, 3, 4)},
        {"JointPhrase with a page", Join(2, 5, 6)},
        {"SetNormalPage above the highest", [](CIntermediateBook& b) { return b.SetNormalPage(1, 3, 0, 9); }},
        {"SetAbnormalPage", [](CIntermediateBook& b) { return b.SetAbnormalPage(2, 6, IMD_PAGE_FRONT, "f"); }},
        {"DelPage", [](CIntermediateBook& b) { return b.DelPage(2, 6); }},
        {"SetGroup", [](CIntermediateBook& b) { return b.SetGroup(1, 3); }},
        {"ModifyPhraseTime", [](CIntermediateBook& b) { return b.ModifyPhraseTime(3, 1000, 0, 1500); }},
    };
    // The fixture is a function because every round writes the book anew. Phrase 6 carries page 4,
    // which makes the joins and page edits change the recorded maximum as well.
    auto fixture = [] {
        FixtureBook book = SimpleBook({3, 2});
        book.sections[1].phrases[1].flags = IMD_PAGE_NORMAL | 4;
        return book;
    };
    ExpectEveryKillLeavesTheBookBeforeOrAfter(edits, fixture);
}

TEST(CIntermediateBookEditTest, AKillInsideADivisionOrJoinKeepsEveryGroupStart)
{
    // Divisions and joins that move a chain's first phrase or an end of a chain, in a book
    // of group starts and an empty section: a phrase that becomes first gives up its group
    // start only together with the edit that makes it first.
    const std::pair<const char*, Operation> edits[] = {
        {"DivideSection at a group start", DivideSec(1, 3, 0)},
        {"DivideSection of the last section at a group start", DivideSec(3, 7, 0)},
        {"JointSection with an empty later section", JoinSec(1, 2)},
        {"JointSection into an empty section, of the last section", JoinSec(2, 3)},
        {"RemovePhrase of a first phrase before a group start", Remove(1, 2)},
        {"RemovePhrase of a last phrase", Remove(3, 8)},
        {"JointPhrase of a group start into a first phrase", Join(1, 2, 3)},
        {"JointPhrase of a last phrase starting a group", Join(3, 7, 8)},
    };
    auto fixture = [] {
        FixtureBook book = SimpleBook({4, 0, 3});  // S1[2,3,4,5] S2[] S3[6,7,8]
        // The group starts fall on phrases 3, 4, 7 and 8. Phrase 8 also carries page 2: page kind,
        // page number and group bit share one flags value, so clearing the group must leave the
        // other bits alone.
        book.sections[0].phrases[1].flags = IMD_PHRASE_GROUP;
        book.sections[0].phrases[2].flags = IMD_PHRASE_GROUP;
        book.sections[2].phrases[1].flags = IMD_PHRASE_GROUP;
        book.sections[2].phrases[2].flags = IMD_PHRASE_GROUP | IMD_PAGE_NORMAL | 2;
        return book;
    };
    ExpectEveryKillLeavesTheBookBeforeOrAfter(edits, fixture);
}

}  // namespace
