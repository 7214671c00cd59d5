// Pages of the three kinds, automatic page numbering, groups, marks, phrase strings and
// copyright marks, judged after every step by the raw-file walker: the section and book
// counters and highest pages equal to what the chains hold.
#include "lib/book/CIntermediateBook.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/book/tests/BookChecks.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "platform/Trace.h"
#include "platform/testing/TestSupport.h"

namespace {

using namespace kelm::book::testing;
using kelm::platform::TraceCapture;
using kelm::testing::TempDir;

using Operation = std::function<int(CIntermediateBook&)>;

// The 0 in the third argument marks an explicit number, the opposite of the 1 that Auto passes.
// Only the low 24 bits count as the number, so a caller may pass 0x01000007 and expect page 7.
Operation Normal(int section, int phrase, DWORD number)
{
    return [=](CIntermediateBook& b) { return b.SetNormalPage(section, phrase, 0, number); };
}
Operation Auto(int section, int phrase)
{
    // The 99 must have no effect beside the automatic flag: the table below expects the highest
    // page to stay 0 after such a step, until the numbering gives the page its number.
    return [=](CIntermediateBook& b) { return b.SetNormalPage(section, phrase, 1, 99); };
}
// Takes the kind as raw bits, so the tables can also pass kinds that SetAbnormalPage must refuse,
// such as 0 or IMD_PAGE_NORMAL.
Operation Abnormal(int section, int phrase, DWORD kind, const char* label = "i")
{
    return [=](CIntermediateBook& b) { return b.SetAbnormalPage(section, phrase, kind, label); };
}
Operation Delete(int section, int phrase)
{
    return [=](CIntermediateBook& b) { return b.DelPage(section, phrase); };
}
Operation Number()
{
    // Both outputs are null because a step looks only at the result. AssignPageNumberTable checks
    // what they receive.
    return [](CIntermediateBook& b) { return b.AssignPageNumber(nullptr, nullptr); };
}
Operation Group(int section, int phrase)
{
    return [=](CIntermediateBook& b) { return b.SetGroup(section, phrase); };
}
Operation Ungroup(int section, int phrase)
{
    return [=](CIntermediateBook& b) { return b.DelGroup(section, phrase); };
}

struct Step {
    const char* name;
    Operation run;
    // Any negative value makes RunSteps check the error and compare the files; for the other steps
    // the error column is not read.
    int result;        // 0, or -1 with error
    int error;
    DWORD maxPage;     // the book's highest page afterwards
};

/// Runs steps on an open book: after each the files pass the walker, the book's counters
/// and header equal the files, and the book's highest page is as expected. A refused
/// step leaves the files as they were.
void RunSteps(const std::string& dir, CIntermediateBook& book, const std::vector<Step>& steps)
{
    // Taken once, before the first step, and demanded after each one. A table run through here may
    // therefore hold only edits that leave the sections and phrases in their order, such as marks
    // and pages.
    const std::string order = WalkRawProject(dir).Order();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const auto before = SnapshotDirectory(dir);
        // Each step builds on the files the previous ones left, so the first wrong result ends the
        // run. The assertion returns from this function only; the calling test goes on to its
        // closing checks.
        ASSERT_EQ(step.run(book), step.result) << "error " << book.GetImdLastError();
        if (step.result < 0) {
            EXPECT_EQ(book.GetImdLastError(), step.error);
            EXPECT_EQ(SnapshotDirectory(dir), before);
        }
        ExpectWalk(dir, book, order);
        EXPECT_EQ(book.GetProjectData()->dwMaxPage, step.maxPage);
    }
}

TEST(CIntermediateBookMarksTest, PageKindsTable)
{
    // S1[2,3,4] S2[5,6,7] S3[8,9]
    const DWORD front = IMD_PAGE_FRONT, special = IMD_PAGE_SPECIAL;
    // The last column follows the highest number left in any section. After page 9 on phrase 9 it
    // is 9; deleting that page leaves 7 from phrase 6 in section 2, although phrase 8 still has a
    // front page. Deleting the page of phrase 6 leaves only front and special pages, which have no
    // number, so it drops to 0. The order of the steps matters, because each expectation rests on
    // all the edits before it.
    const std::vector<Step> steps = {
        {"a normal page", Normal(1, 3, 5), 0, 0, 5},
        {"a second page on the same phrase", Normal(1, 3, 6), -1, IMDERR_MARK_EXISTS, 5},
        {"a normal page takes the low 24 bits", Normal(2, 6, 0x01000007), 0, 0, 7},
        {"a front page replaces the normal page and its counts", Abnormal(1, 3, front), 0, 0, 7},
        {"the same kind twice counts once", Abnormal(1, 3, front, "ii"), 0, 0, 7},
        {"a special page replaces the front page", Abnormal(1, 3, special, "x"), 0, 0, 7},
        {"a normal page on a front page is refused", Normal(1, 3, 8), -1, IMDERR_MARK_EXISTS, 7},
        {"kind 0x08000000 is not an abnormal page", Abnormal(1, 4, IMD_PAGE_NORMAL), -1, IMDERR_OUT_OF_RANGE, 7},
        {"kind 0 is not an abnormal page", Abnormal(1, 4, 0), -1, IMDERR_OUT_OF_RANGE, 7},
        {"a page in the last section", Normal(3, 9, 9), 0, 0, 9},
        {"a front page beside it", Abnormal(3, 8, front), 0, 0, 9},
        {"deleting the highest page of a section left with a front page", Delete(3, 9), 0, 0, 7},
        {"a normal page again", Normal(3, 9, 9), 0, 0, 9},
        {"replacing the highest page with a front page", Abnormal(3, 9, front), 0, 0, 7},
        {"deleting a page that is not there", Delete(1, 2), -1, IMDERR_NO_MARK, 7},
        {"deleting the only page of the book's last paged section", Delete(2, 6), 0, 0, 0},
        {"an automatic page has no number yet", Auto(2, 6), 0, 0, 0},
        {"the numbering gives it 1", Number(), 0, 0, 1},
        {"a normal page on a front page of the last section", Normal(3, 9, 2), -1, IMDERR_MARK_EXISTS, 1},
        {"deleting the front page of a section", Delete(3, 8), 0, 0, 1},
        {"deleting a phrase's page twice", Delete(3, 8), -1, IMDERR_NO_MARK, 1},
        {"a page on a phrase of another section", Normal(1, 8, 3), -1, IMDERR_DELETED_PHRASE, 1},
        {"a page on the deleted phrase 1", Normal(1, 1, 3), -1, IMDERR_DELETED_PHRASE, 1},
    };
    TempDir dir;
    TraceCapture quiet;
    WriteFixtureProject(dir.Path(), SimpleBook({3, 3, 2}));
    CIntermediateBook book;
    ASSERT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 1);
    RunSteps(dir.Path(), book, steps);

    // What the edits left is what a fresh opening counts.
    const IMDBOOK_ITEM_INFO edited = *book.GetItemInfo();
    ASSERT_EQ(book.CloseBook(), 0);
    ASSERT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 1);
    // The steps leave one page of each kind: the automatic one on phrase 6, the front page on
    // phrase 9 and the special page on phrase 3.
    EXPECT_EQ(book.GetItemInfo()->dwNormalPages, edited.dwNormalPages);
    EXPECT_EQ(book.GetItemInfo()->dwFrontPages, edited.dwFrontPages);
    EXPECT_EQ(book.GetItemInfo()->dwSpecialPages, edited.dwSpecialPages);
    EXPECT_EQ(book.GetProjectData()->dwMaxPage, 1u);
}

TEST(CIntermediateBookMarksTest, PageMarksKeepTheGroupBitAndStoreTheLabelEscaped)
{
    TempDir dir;
    TraceCapture quiet;
    FixtureBook fixture = SimpleBook({3});
    // Index 1 is phrase 3. Fixture phrases are numbered from 2, since phrase 1 is the deleted one,
    // so the phrase at index k of the first section has the id k + 2.
    fixture.sections[0].phrases[1].flags = IMD_PHRASE_GROUP;
    fixture.sections[0].phrases[1].phraseString = "comment";
    WriteFixtureProject(dir.Path(), fixture);
    CIntermediateBook book;
    ASSERT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 1);

    // The group bit passed along with the kind is accepted and does not disturb the bit the phrase
    // already has. In the label the ampersand is stored as five characters and each angle bracket
    // as four, so 8 characters become 18.
    ASSERT_EQ(book.SetAbnormalPage(1, 3, IMD_PAGE_FRONT | IMD_PHRASE_GROUP, "i & <ii>"), 0);
    IMDBOOK_PHR_INFO info;
    ASSERT_EQ(book.OpenPhrase(3, &info), 0);
    EXPECT_EQ(info.dwFlags, IMD_PHRASE_GROUP | IMD_PAGE_FRONT);
    EXPECT_EQ(std::string(info.strPageText), "i &amp; &lt;ii&gt;");
    // Raw records are indexed by id - 1, so record 2 belongs to phrase 3. The offset is kept to
    // show below that the shorter label reuses the same entry.
    const uint32_t labelOffset = ReadRawProject(dir.Path()).phraseRecords[2].pageText;

    // A shorter label goes in place; a normal page after DelPage keeps group and comment.
    ASSERT_EQ(book.SetAbnormalPage(1, 3, IMD_PAGE_SPECIAL, "iii"), 0);
    EXPECT_EQ(ReadRawProject(dir.Path()).phraseRecords[2].pageText, labelOffset);
    // The page has to go first, because a normal page is refused on a phrase that has a front or
    // special page. The comparison of the whole flag word below then proves that no bit of the old
    // kind is left.
    ASSERT_EQ(book.DelPage(1, 3), 0);
    ASSERT_EQ(book.SetNormalPage(1, 3, 0, 4), 0);
    ASSERT_EQ(book.OpenPhrase(3, &info), 0);
    EXPECT_EQ(info.dwFlags, IMD_PHRASE_GROUP | IMD_PAGE_NORMAL | 4);
    EXPECT_EQ(std::string(info.strPageText), "");
    EXPECT_EQ(std::string(info.strPhraseString), "comment");
    ExpectWalk(dir.Path(), book, "S1[2,3,4]");
}

TEST(CIntermediateBookMarksTest, AssignPageNumberTable)
{
    const DWORD automatic = IMD_PAGE_NORMAL | IMD_PAGE_AUTO;
    auto page = [](DWORD number) { return IMD_PAGE_NORMAL | number; };
    struct Case {
        const char* name;
        std::vector<std::vector<DWORD>> flags;  // per section, the flags of its phrases
        // On failure badPhraseId is the phrase where the numbering stopped and expected is the
        // lowest number it would have accepted there. On success badPhraseId is 0.
        int result, badPhraseId, expected;
        std::vector<DWORD> numbers;             // the page numbers of phrases 2.. afterwards
        DWORD maxPage;
    };
    // The numbering runs through the sections with one counter. With 7 on phrase 2, the automatic
    // phrase 3 gets 8, phrase 4 has no page and phrase 5 gets 9. With two automatic pages before
    // an explicit 2, the counter stands at 2, so phrase 4 is refused and 3 is what it expected.
    // The numbers 1 and 2 given before the stop remain in the file, so a failed numbering, unlike
    // a refused step in RunSteps, can leave the files changed.
    const Case cases[] = {
        {"automatic pages after an explicit page 7 become 8, 9", {{page(7), automatic}, {0, automatic}}, 0, 0, 0,
         {7, 8, 0, 9}, 9},
        {"explicit pages 3, 2 stop at the second", {{page(3), 0, page(2)}}, -1, 4, 4, {3, 0, 2}, 0},
        {"automatic pages only, across an empty and a page-less section",
         {{automatic, automatic}, {}, {0}, {automatic}}, 0, 0, 0, {1, 2, 0, 3}, 3},
        {"front and special pages count but take no number",
         {{IMD_PAGE_FRONT, automatic, IMD_PAGE_SPECIAL}}, 0, 0, 0, {0, 1, 0}, 1},
        {"stale numbers of automatic pages are replaced", {{automatic | 50, automatic | 51}}, 0, 0, 0, {1, 2}, 2},
        {"an explicit page must exceed the automatic ones before it",
         {{automatic, automatic, page(2)}}, -1, 4, 3, {1, 2, 2}, 0},
        {"an explicit page above them passes", {{automatic, page(5), automatic}}, 0, 0, 0, {1, 5, 6}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TraceCapture quiet;
        FixtureBook fixture;
        for (const auto& sectionFlags : c.flags) {
            FixtureSection section;
            for (size_t k = 0; k < sectionFlags.size(); ++k) {
                // Clips of 1000 each that follow one another, so the third phrase of a section
                // runs from 2000 to 3000.
                const uint32_t start = static_cast<uint32_t>(k) * 1000;
                section.phrases.push_back(Phrase(start, start + 1000, "a.wav", sectionFlags[k]));
            }
            fixture.sections.push_back(section);
        }
        WriteFixtureProject(dir.Path(), fixture);
        CIntermediateBook book;
        ASSERT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 1);
        // Starts at -1 so that a success which fails to write the 0 shows up.
        int bad = -1;
        int expected = -1;
        EXPECT_EQ(book.AssignPageNumber(&bad, &expected), c.result);
        EXPECT_EQ(bad, c.badPhraseId);
        if (c.result < 0) {
            EXPECT_EQ(expected, c.expected);
        }
        const RawProject raw = ReadRawProject(dir.Path());
        // Record 0 is the deleted phrase 1, hence k + 1 for the record and k + 2 for the id. The
        // ids run on across sections, so the list is flat, and the mask takes away the kind and
        // automatic bits.
        for (size_t k = 0; k < c.numbers.size(); ++k)
            EXPECT_EQ(raw.phraseRecords[k + 1].flags & kPageNumberMask, c.numbers[k]) << "phrase " << k + 2;
        // The counters and the highest page are judged only after a complete numbering, so the
        // maxPage of the failing cases is not read.
        if (c.result == 0) {
            ExpectWalk(dir.Path(), book, WalkRawProject(raw).Order());
            EXPECT_EQ(book.GetProjectData()->dwMaxPage, c.maxPage);
            EXPECT_EQ(raw.maxPage, c.maxPage);
        }
    }
}

TEST(CIntermediateBookMarksTest, GroupsTable)
{
    // S1[2,3,4] S2[5,6]
    const std::vector<Step> steps = {
        {"the first phrase of a section", Group(1, 2), -1, IMDERR_GROUP_AT_FIRST, 0},
        {"a middle phrase", Group(1, 3), 0, 0, 0},
        {"the same phrase again", Group(1, 3), -1, IMDERR_MARK_EXISTS, 0},
        {"the last phrase", Group(1, 4), 0, 0, 0},
        {"another section's last phrase", Group(2, 6), 0, 0, 0},
        {"a phrase of another section", Group(2, 3), -1, IMDERR_DELETED_PHRASE, 0},
        {"delete one", Ungroup(1, 3), 0, 0, 0},
        {"delete it again", Ungroup(1, 3), -1, IMDERR_NO_MARK, 0},
        {"delete from the first phrase", Ungroup(2, 5), -1, IMDERR_NO_MARK, 0},
        {"a section past the file", Group(3, 5), -1, IMDERR_ID_BEYOND_END, 0},
    };
    TempDir dir;
    TraceCapture quiet;
    WriteFixtureProject(dir.Path(), SimpleBook({3, 2}));
    CIntermediateBook book;
    ASSERT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 1);
    RunSteps(dir.Path(), book, steps);
    // Phrases 4 and 6 are the ones still marked: two in the book, one of them in the first
    // section.
    EXPECT_EQ(book.GetItemInfo()->dwGroupStarts, 2u);
    EXPECT_EQ(ReadRawProject(dir.Path()).sections[0].groups, 1u);
}

TEST(CIntermediateBookMarksTest, MarksPhraseStringsAndCopyRightMarks)
{
    TempDir dir;
    TraceCapture quiet;
    FixtureBook fixture = SimpleBook({2, 1});
    fixture.sections[0].phrases[1].phraseString = "a long comment";
    fixture.sections[1].copyRight = 0x2;
    WriteFixtureProject(dir.Path(), fixture);
    CIntermediateBook book;
    ASSERT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 1);
    // Reads the files again at each call, so an offset is what is on disk at that moment and not
    // what the book holds in memory.
    auto stringOffset = [&](int id) { return ReadRawProject(dir.Path()).phraseRecords[id - 1].phraseString; };
    // Uses EXPECT because a gtest ASSERT cannot stand in a function that returns a value.
    auto phraseString = [&](int id) {
        IMDBOOK_PHR_INFO info;
        EXPECT_EQ(book.OpenPhrase(id, &info), 0);
        return std::string(info.strPhraseString);
    };

    ASSERT_EQ(book.SetPhraseMark(3, 0x12345678), 0);
    EXPECT_EQ(ReadRawProject(dir.Path()).phraseRecords[2].mark, 0x12345678u);
    EXPECT_EQ(book.SetPhraseMark(1, 1), -1);
    EXPECT_EQ(book.GetImdLastError(), IMDERR_DELETED_PHRASE);

    const uint32_t offset = stringOffset(3);
    ASSERT_EQ(book.SetPhraseString(3, "a & b"), 0);  // shorter: in place, unescaped
    EXPECT_EQ(stringOffset(3), offset);
    EXPECT_EQ(phraseString(3), "a & b");
    // 31 characters do not fit the entry made for the 14 of "a long comment", so the text must
    // move to a new offset.
    ASSERT_EQ(book.SetPhraseString(3, "a comment longer than the entry"), 0);
    EXPECT_NE(stringOffset(3), offset);
    EXPECT_EQ(phraseString(3), "a comment longer than the entry");
    const uint32_t longer = stringOffset(3);
    ASSERT_EQ(book.SetPhraseString(3, ""), 0);  // an empty text is a new entry
    EXPECT_NE(stringOffset(3), longer);
    EXPECT_EQ(phraseString(3), "");
    const auto before = SnapshotDirectory(dir.Path());
    ASSERT_EQ(book.SetPhraseString(3, nullptr), 0);  // null changes nothing
    EXPECT_EQ(SnapshotDirectory(dir.Path()), before);
    ASSERT_EQ(book.SetPhraseString(2, "new"), 0);   // a phrase without a string
    EXPECT_EQ(phraseString(2), "new");

    DWORD marks = 0;
    ASSERT_EQ(book.GetCopyRight(2, &marks), 0);
    EXPECT_EQ(marks, 0x2u);
    // With 1 as the last argument the bits are added to those present, 0x2 and 0x8 giving 0xA.
    // With 0, as in the next call, they replace them, leaving 0x4 alone.
    ASSERT_EQ(book.SetCopyRight(2, 0x8, 1), 0);
    ASSERT_EQ(book.GetCopyRight(2, &marks), 0);
    EXPECT_EQ(marks, 0xAu);
    ASSERT_EQ(book.SetCopyRight(2, 0x4, 0), 0);
    ASSERT_EQ(book.GetCopyRight(2, &marks), 0);
    EXPECT_EQ(marks, 0x4u);
    EXPECT_EQ(ReadRawProject(dir.Path()).sections[1].copyRight, 0x4u);
    EXPECT_EQ(book.GetCopyRight(5, &marks), -1);
    EXPECT_EQ(book.GetImdLastError(), IMDERR_ID_BEYOND_END);
    ExpectWalk(dir.Path(), book, "S1[2,3] S2[4]");
}

}  // namespace
