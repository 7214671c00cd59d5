// The table-of-contents reader over generated navigation files: the heading walk the
// table-of-contents import makes, element steps, skips at each heading level, jumps that
// fail, cursors made current again, and books with nothing to walk.
#include "lib/daisy/CDaisyTocAnalyze.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/book/tests/NavigationContract.h"
#include "lib/daisy/tests/NccFixture.h"
#include "platform/testing/TestSupport.h"

using namespace kelm::testing;
using Kind = NccItem::Kind;

namespace {

// Three heading levels with pages, groups and note spans between them:
//   1 h1 Book title   2 front i     3 h1 Chapter 1   4 page 1     5 h2 Section 1.1
//   6 group           7 page 2      8 h3 Item 1.1.1  9 noteref    10 h2 Section 1.2
//   11 special A      12 h1 Chapter 2  13 sidebar    14 h2 Section 2.1  15 page 3
//   16 h3 Item 2.1.1  17 group      18 h1 Appendix
std::vector<NccItem> MixedItems()
{
    // The list order fixes the numbers the tests use: elements count from 1 over the whole list,
    // headings over the headings alone. Section 1.2 is therefore element 10 but heading 5, so
    // inserting an item shifts the expectations in nearly every test below.
    return {NccHeading(1, "Book title"),   NccPage(Kind::PageFront, "i"),     NccHeading(1, "Chapter 1"),
            NccPage(Kind::PageNormal, "1"), NccHeading(2, "Section 1.1"),       NccGroup(),
            NccPage(Kind::PageNormal, "2"), NccHeading(3, "Item 1.1.1"),        NccNote(Kind::NoteRef, "1"),
            NccHeading(2, "Section 1.2"),   NccPage(Kind::PageSpecial, "A"),    NccHeading(1, "Chapter 2"),
            NccNote(Kind::Sidebar, "s"),    NccHeading(2, "Section 2.1"),       NccPage(Kind::PageNormal, "3"),
            NccHeading(3, "Item 2.1.1"),    NccGroup(),                         NccHeading(1, "Appendix")};
}

// A reader together with a generated ncc.html in its own folder. Construction only writes the file
// and Open() parses it, so a test can query the closed reader or replace the file's bytes first.
class TocBook {
public:
    // The write belongs in the body because Path() needs m_dir, which is constructed after toc.
    explicit TocBook(const std::vector<NccItem>& items) { WriteFileBytes(Path(), MakeNcc(items)); }
    std::string Path() const { return m_dir.File("ncc.html"); }
    int Open() { return toc.ParseNcc(Path().c_str()); }

    /// The cursor's element number (0 head, -1 tail).
    DWORD At()
    {
        CPhraseInfo cursor;
        EXPECT_EQ(toc.GetCurPhrase(&cursor), 0);
        // Head and tail are recognised by their flags, so the number returned for them does not
        // depend on what m_dwElementNo holds there.
        if (cursor.m_dwFlags & PHRINFO_HEAD) return 0;
        if (cursor.m_dwFlags & PHRINFO_TAIL) return 0xFFFFFFFF;
        return cursor.m_dwElementNo;
    }

    CDaisyTocAnalyze toc;

private:
    TempDir m_dir;
};

struct Heading {
    std::string text;
    int level;
    // Lets EXPECT_EQ compare a whole walk, text and level together, in one check.
    bool operator==(const Heading&) const = default;
};

// googletest prints mismatching headings through this, for example as "2 Section 1.1".
std::ostream& operator<<(std::ostream& out, const Heading& h) { return out << h.level << " " << h.text; }

/// The walk of the table-of-contents import: the depth the title information reports,
/// then forward heading skips from the head while one answers non-zero.
std::vector<Heading> ImportWalk(CDaisyTocAnalyze& toc, int level)
{
    std::vector<Heading> headings;
    IPA_TITLE_INFO title;
    EXPECT_EQ(toc.GetTitleInfo(&title), 0);
    (void)toc.SetHeadingLevel(level ? level : static_cast<int>(title.dwMaxDepth));
    // Starting from the head makes the walk repeatable on one reader, since the previous walk left
    // the cursor on the tail.
    EXPECT_EQ(toc.JumpToHead(), 0);
    // The cap ends the loop if a skip never answers 0. The longest expected walk has 9 headings,
    // so reaching 100 shows up as a list mismatch instead of a hang.
    while (toc.SkipHeading(1, nullptr) != 0 && headings.size() < 100) {
        CPhraseInfo cursor;
        EXPECT_EQ(toc.GetCurPhrase(&cursor), 0);
        EXPECT_EQ(cursor.m_dwFlags, PHRINFO_SECTION);
        // The text is copied into the Heading's own string, so the list does not depend on how
        // long the reader keeps its characters.
        headings.push_back({toc.GetCharacters(&cursor), cursor.m_wHeadingLevel});
    }
    return headings;
}

TEST(DaisyTocAnalyzeTest, ImportWalkGivesEveryHeadingWithItsLevel)
{
    TocBook book(MixedItems());
    ASSERT_EQ(book.Open(), 0);
    IPA_TITLE_INFO title;
    ASSERT_EQ(book.toc.GetTitleInfo(&title), 0);
    EXPECT_EQ(title.strTitle, CString("Generated"));
    EXPECT_EQ(title.dwMaxDepth, 3u);
    // Nine headings over all three levels. The group count takes in only elements 6 and 17,
    // although a group skip also stops on headings, and the highest normal page ignores front page
    // "i" and special page "A".
    EXPECT_EQ(title.dwSectionCount, 9u);
    EXPECT_EQ(title.dwGroupCount, 2u);
    EXPECT_EQ(title.dwMaxPageNormal, 3u);

    struct Case {
        int level;  // 0: the depth from the title information, as the import sets it
        std::vector<Heading> headings;
    };
    const std::vector<Heading> all = {{"Book title", 1}, {"Chapter 1", 1},  {"Section 1.1", 2},
                                      {"Item 1.1.1", 3}, {"Section 1.2", 2}, {"Chapter 2", 1},
                                      {"Section 2.1", 2}, {"Item 2.1.1", 3}, {"Appendix", 1}};
    const Case cases[] = {
        {0, all},
        {1, {{"Book title", 1}, {"Chapter 1", 1}, {"Chapter 2", 1}, {"Appendix", 1}}},
        {2,
         {{"Book title", 1}, {"Chapter 1", 1}, {"Section 1.1", 2}, {"Section 1.2", 2}, {"Chapter 2", 1},
          {"Section 2.1", 2}, {"Appendix", 1}}},
    };
    // All cases share one reader, and the level set by one walk stays until the next sets its own.
    // Going from 3 to 1 and then to 2 shows that a level can be lowered and raised again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(ImportWalk(book.toc, c.level), c.headings);
        EXPECT_EQ(book.At(), 0xFFFFFFFFu);  // the walk ends at the tail
        // Neither start value is a valid answer, so a call that succeeds without filling them in
        // fails the checks below.
        int level = -1;
        int depth = -1;
        ASSERT_EQ(book.toc.GetHeadingLevel(&level, &depth), 0);
        // Case 0 expects 3 because ImportWalk replaced the 0 with the title's depth. The depth
        // remains 3 under every level, as it describes the book and not the setting.
        EXPECT_EQ(level, c.level ? c.level : 3);
        EXPECT_EQ(depth, 3);
    }
}

TEST(DaisyTocAnalyzeTest, ElementStepsVisitEveryElementWithItsKind)
{
    TocBook book(MixedItems());
    ASSERT_EQ(book.Open(), 0);
    // The contract check runs on the same reader, and the loop below expects its first step to
    // give element 1, so the cursor has to be back at the head when the check returns.
    kelm::testing::ExpectNavigationContract(book.toc);

    // The expected cursor for one element. Level is non-zero only for headings and page only for
    // normal pages: "i" and "A" keep their label as text but have page 0. The noteref and the
    // sidebar share one flag.
    struct Step {
        DWORD flags;
        WORD level;
        WORD page;
        const char* text;
    };
    const Step steps[] = {
        {PHRINFO_SECTION, 1, 0, "Book title"},  {PHRINFO_PAGE_FRONT, 0, 0, "i"},
        {PHRINFO_SECTION, 1, 0, "Chapter 1"},   {PHRINFO_PAGE_NORMAL, 0, 1, "1"},
        {PHRINFO_SECTION, 2, 0, "Section 1.1"}, {PHRINFO_GROUP, 0, 0, "!"},
        {PHRINFO_PAGE_NORMAL, 0, 2, "2"},       {PHRINFO_SECTION, 3, 0, "Item 1.1.1"},
        {PHRINFO_OTHER_MARK, 0, 0, "1"},        {PHRINFO_SECTION, 2, 0, "Section 1.2"},
        {PHRINFO_PAGE_SPECIAL, 0, 0, "A"},      {PHRINFO_SECTION, 1, 0, "Chapter 2"},
        {PHRINFO_OTHER_MARK, 0, 0, "s"},        {PHRINFO_SECTION, 2, 0, "Section 2.1"},
        {PHRINFO_PAGE_NORMAL, 0, 3, "3"},       {PHRINFO_SECTION, 3, 0, "Item 2.1.1"},
        {PHRINFO_GROUP, 0, 0, "!"},             {PHRINFO_SECTION, 1, 0, "Appendix"},
    };
    std::vector<CPhraseInfo> forward;
    CPhraseInfo cursor;
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i + 1);
        ASSERT_EQ(book.toc.GetNextPhrase(&cursor), 0);
        EXPECT_EQ(cursor.m_dwFlags, steps[i].flags);
        EXPECT_EQ(cursor.m_wHeadingLevel, steps[i].level);
        EXPECT_EQ(cursor.m_wPageNo, steps[i].page);
        EXPECT_EQ(cursor.m_dwElementNo, i + 1);
        // The path carries the element's id in the generated file, so element 8 gives "e8".
        EXPECT_EQ(cursor.GetFilePath(), "e" + std::to_string(i + 1));
        EXPECT_STREQ(book.toc.GetCharacters(&cursor), steps[i].text);
        IPA_PHRASE_ABS_POS position;
        ASSERT_EQ(book.toc.GetPhraseAbsolutePos(&cursor, &position), 0);
        EXPECT_EQ(position.dwSectionPos, i + 1);
        // These copies serve the backward pass and the heading queries. The ASSERTs leave the test
        // on a failed step, so the indexing below is reached only with all 18 saved.
        forward.push_back(cursor);
    }
    // Stepping from element 18 onto the tail is still a successful move and answers 0. Only a step
    // that starts on the tail answers -2, and the head mirrors this on the way back.
    ASSERT_EQ(book.toc.GetNextPhrase(&cursor), 0);
    EXPECT_EQ(cursor.m_dwFlags, PHRINFO_TAIL);
    EXPECT_EQ(book.toc.GetNextPhrase(&cursor), -2);
    // The index is unsigned, so it is tested before it is decremented: the body sees 17 down to 0,
    // and the loop ends without using the wrapped value.
    for (size_t i = std::size(steps); i-- > 0;) {
        SCOPED_TRACE(i + 1);
        ASSERT_EQ(book.toc.GetPrevPhrase(&cursor), 0);
        EXPECT_TRUE(cursor == forward[i]);
    }
    ASSERT_EQ(book.toc.GetPrevPhrase(&cursor), 0);
    EXPECT_EQ(cursor.m_dwFlags, PHRINFO_HEAD);
    EXPECT_EQ(book.toc.GetPrevPhrase(&cursor), -2);

    IPA_HEADING_INFO heading;
    // The cursor now stands on the head, so the answer has to come from the cursor passed in.
    // Index 7 is element 8, the h3, and index 6 is element 7, a page.
    EXPECT_EQ(book.toc.GetHeadingInfo(&heading, &forward[7]), 0);
    EXPECT_EQ(heading.strCaption, CString("Item 1.1.1"));
    EXPECT_EQ(heading.dwLevel, 3u);
    EXPECT_EQ(heading.dwPhraseCount, 0xFFFFFFFFu);
    EXPECT_EQ(book.toc.GetHeadingInfo(&heading, &forward[6]), -1);  // a page
}

TEST(DaisyTocAnalyzeTest, SkipsVisitTheLandmarksOfTheLevelInBothDirections)
{
    TocBook book(MixedItems());
    ASSERT_EQ(book.Open(), 0);
    using SkipFn = int (CDaisyTocAnalyze::*)(int, int*);
    // One skip method under one level, with the elements it should stop on. Cases with level 0
    // must come first: they make no SetHeadingLevel call, so after a case that sets a level they
    // would run under that level.
    struct Case {
        const char* label;
        int level;  // 0: never set, every level visible
        SkipFn skip;
        std::vector<DWORD> elements;
    };
    // A landmark counts only if the heading it lies under is visible. At level 1, pages 7, 11 and
    // 15 drop out because they lie under h2 headings. At level 2, group 6 under an h2 stays, while
    // group 17 under the h3 at 16 goes.
    const Case cases[] = {
        {"pages", 0, &CDaisyTocAnalyze::SkipPage, {2, 4, 7, 11, 15}},
        {"groups", 0, &CDaisyTocAnalyze::SkipGroup, {1, 3, 5, 6, 8, 10, 12, 14, 16, 17, 18}},
        {"headings", 0, &CDaisyTocAnalyze::SkipHeading, {1, 3, 5, 8, 10, 12, 14, 16, 18}},
        {"headings to level 2", 2, &CDaisyTocAnalyze::SkipHeading, {1, 3, 5, 10, 12, 14, 18}},
        {"pages under level 1", 1, &CDaisyTocAnalyze::SkipPage, {2, 4}},
        {"groups under level 1", 1, &CDaisyTocAnalyze::SkipGroup, {1, 3, 12, 18}},
        {"groups under level 2", 2, &CDaisyTocAnalyze::SkipGroup, {1, 3, 5, 6, 10, 12, 14, 18}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.level) {
            ASSERT_EQ(book.toc.SetHeadingLevel(c.level), c.level);
        }
        std::vector<DWORD> visited;
        ASSERT_EQ(book.toc.JumpToHead(), 0);
        while ((book.toc.*c.skip)(1, nullptr) == 1 && visited.size() < 50) visited.push_back(book.At());
        EXPECT_EQ(visited, c.elements);
        // The skip that ended the loop found no further landmark but still moved the cursor onto
        // the tail, which is where the backward walk starts.
        EXPECT_EQ(book.At(), 0xFFFFFFFFu);
        EXPECT_EQ((book.toc.*c.skip)(1, nullptr), 0);  // nothing beyond the tail
        // Each stop is inserted at the front, so the backward walk can be compared with the same
        // ascending list.
        std::vector<DWORD> back;
        while ((book.toc.*c.skip)(-1, nullptr) == -1 && back.size() < 50) back.insert(back.begin(), book.At());
        EXPECT_EQ(back, c.elements);
        EXPECT_EQ(book.At(), 0u);
        EXPECT_EQ((book.toc.*c.skip)(-1, nullptr), 0);
        // Several at once, and running off the end with what was passed.
        if (c.elements.size() >= 2) {
            // The cursor is on the head again here. With the five pages, a skip of 2 lands on
            // element 4, then a skip of 100 passes the remaining three, answers 3 and ends on the
            // tail.
            EXPECT_EQ((book.toc.*c.skip)(2, nullptr), 2);
            EXPECT_EQ(book.At(), c.elements[1]);
            EXPECT_EQ((book.toc.*c.skip)(100, nullptr), static_cast<int>(c.elements.size()) - 2);
            EXPECT_EQ(book.At(), 0xFFFFFFFFu);
        }
    }
    DWORD level = 9;
    ASSERT_EQ(book.toc.JumpToHead(), 0);
    ASSERT_EQ(book.toc.GetCurHeadingLevel(&level), 0);
    EXPECT_EQ(level, 0u);
    CPhraseInfo cursor;
    // The last case left level 2 set, yet nine steps reach the noteref and the level reported is
    // that of the h3 above it. Neither element steps nor this query apply the level setting.
    for (int i = 0; i < 9; ++i) ASSERT_EQ(book.toc.GetNextPhrase(&cursor), 0);  // the noteref
    ASSERT_EQ(book.toc.GetCurHeadingLevel(&level), 0);
    EXPECT_EQ(level, 3u);
}

TEST(DaisyTocAnalyzeTest, JumpsReturnTheModelsFailureAndKeepTheCursor)
{
    std::vector<NccItem> items = MixedItems();
    items.push_back(NccHeading(1, "Broken"));
    items.back().href = "b.smil#" + std::string(300, 'x');  // its details cannot be read
    // Broken is heading 10 (element 19) and After is heading 11 (element 20). After comes last as
    // an h2, so that a jump to it finds no level-1 heading further on.
    items.push_back(NccHeading(2, "After"));
    TocBook book(items);
    ASSERT_EQ(book.Open(), 0);
    struct Case {
        const char* label;
        bool page;
        int number;
        int result;
        DWORD at;  // where the cursor stands afterwards (element 5 before each case)
    };
    // Numbers are heading ordinals over all levels, or page numbers. No level is set here, and a
    // target under a level-2 heading gives way to the next level-1 heading: heading 5 is element
    // 10, but the jump lands on 12 and still answers 5. A jump to the tail answers -1 just as a
    // failure does, so only the position tells them apart.
    const Case cases[] = {
        {"level-1 heading", false, 6, 6, 12},
        {"level-2 heading: the next level-1 one", false, 5, 5, 12},
        {"no such heading", false, 12, -1, 5},
        {"heading that cannot be read", false, 10, -1, 5},
        {"no level-1 heading after it", false, 11, -1, 0xFFFFFFFF},
        {"the head", false, 0, 0, 0},
        {"the tail", false, -1, -1, 0xFFFFFFFF},
        {"page under a level-1 heading", true, 1, 1, 4},
        {"page under a level-2 heading", true, 2, 2, 12},
        {"no such page", true, 9, -1, 5},
        {"negative page", true, -3, -1, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CPhraseInfo cursor;
        // Each case starts again from element 5, because several of them move the cursor, some as
        // far as the tail.
        ASSERT_EQ(book.toc.JumpToHead(), 0);
        for (int i = 0; i < 5; ++i) ASSERT_EQ(book.toc.GetNextPhrase(&cursor), 0);
        EXPECT_EQ(c.page ? book.toc.JumpPage(c.number) : book.toc.JumpHeading(c.number), c.result);
        EXPECT_EQ(book.At(), c.at);
    }
}

TEST(DaisyTocAnalyzeTest, SetCurPhraseMovesToTheGivenCursor)
{
    TocBook book(MixedItems());
    ASSERT_EQ(book.Open(), 0);
    CPhraseInfo cursor;
    for (int i = 0; i < 8; ++i) ASSERT_EQ(book.toc.GetNextPhrase(&cursor), 0);
    const CPhraseInfo saved = cursor;  // Item 1.1.1
    // Two more steps put the cursor on element 10, so returning to element 8 is a real move.
    ASSERT_EQ(book.toc.GetNextPhrase(&cursor), 0);
    ASSERT_EQ(book.toc.GetNextPhrase(&cursor), 0);

    CPhraseInfo given = saved;
    ASSERT_EQ(book.toc.SetCurPhrase(&given), 0);
    ASSERT_EQ(book.toc.GetCurPhrase(&cursor), 0);
    EXPECT_TRUE(cursor == saved);
    ASSERT_EQ(book.toc.GetNextPhrase(&cursor), 0);
    EXPECT_EQ(cursor.m_dwElementNo, 9u);  // after the given element, not after the old one
    // The cursor is on the noteref, element 9, inside the section of element 8. The skip passes
    // that section's own heading and lands on the h2 at 5; the -1 means one heading backwards, not
    // an error.
    EXPECT_EQ(book.toc.SkipHeading(-1, nullptr), -1);  // out of Item 1.1.1's section
    EXPECT_EQ(book.At(), 5u);

    // A cursor whose element no longer stands where it says (another book) is refused.
    CPhraseInfo stranger = saved;
    // The element number is still valid here and only the section number disagrees, so a range
    // check alone would not refuse this cursor.
    stranger.m_dwSectionNo += 1;
    EXPECT_EQ(book.toc.SetCurPhrase(&stranger), -1);
    CPhraseInfo beyond = saved;
    beyond.m_dwElementNo = 99;
    EXPECT_EQ(book.toc.SetCurPhrase(&beyond), -1);
    // Both refusals leave the cursor where the heading skip had put it.
    EXPECT_EQ(book.At(), 5u);
    CPhraseInfo end;
    // For the two ends the flag is enough: no element or section number is filled in.
    end.m_dwFlags = PHRINFO_TAIL;
    ASSERT_EQ(book.toc.SetCurPhrase(&end), 0);
    EXPECT_EQ(book.At(), 0xFFFFFFFFu);
    end.m_dwFlags = PHRINFO_HEAD;
    ASSERT_EQ(book.toc.SetCurPhrase(&end), 0);
    EXPECT_EQ(book.At(), 0u);
}

// An import loops while SkipHeading answers non-zero: over a book with no headings at all,
// or no elements, the first skip answers 0.
TEST(DaisyTocAnalyzeTest, BooksWithoutHeadingsEndTheWalkAtOnce)
{
    // One book has no elements at all; the other has a page, a group and a note but no heading to
    // stop on.
    const std::vector<std::vector<NccItem>> books = {
        {},
        {NccPage(Kind::PageNormal, "1"), NccGroup(), NccNote(Kind::ProdNote, "n")},
    };
    for (const auto& items : books) {
        SCOPED_TRACE(items.size());
        TocBook book(items);
        ASSERT_EQ(book.Open(), 0);
        kelm::testing::ExpectNavigationContract(book.toc);
        EXPECT_EQ(ImportWalk(book.toc, 0), std::vector<Heading>());
        EXPECT_EQ(book.toc.JumpHeading(1), -1);
        // Starting at 9 shows that the count of 0 was written by the call and not left over.
        DWORD current = 9;
        DWORD count = 9;
        ASSERT_EQ(book.toc.GetHeadingInfo(&current, &count), 0);
        EXPECT_EQ(count, 0u);
    }
}

TEST(DaisyTocAnalyzeTest, OpeningFailsCleanlyAndClosedReaderAnswersNothing)
{
    TocBook book(MixedItems());
    CPhraseInfo cursor;
    EXPECT_EQ(book.toc.GetCurPhrase(&cursor), -1);
    // A closed reader answers 0 here where the other calls give -1. The import loops while the
    // answer is non-zero, so -1 would keep it running.
    EXPECT_EQ(book.toc.SkipHeading(1, nullptr), 0);
    EXPECT_EQ(book.toc.GetNextPhrase(&cursor), -1);
    EXPECT_EQ(book.toc.GetCharacters(nullptr), nullptr);
    EXPECT_EQ(book.toc.ParseNcc((book.Path() + ".gone").c_str()), -1);
    EXPECT_EQ(book.toc.GetCurPhrase(&cursor), -1);

    // A body that breaks off is no book: no truncated table of contents.
    const std::string whole = MakeNcc(MixedItems());
    // The cut falls just before the tag of element 12, so the eleven elements ahead of it are
    // complete and only the missing end of the body can make the open fail.
    WriteFileBytes(book.Path(), whole.substr(0, whole.find("<h1 id=\"e12\"")));
    EXPECT_EQ(book.Open(), -1);
    EXPECT_EQ(book.toc.GetCurPhrase(&cursor), -1);

    WriteFileBytes(book.Path(), whole);
    // The same reader opens the restored file after two failed attempts, so a failed open must
    // leave nothing behind that blocks the next one.
    ASSERT_EQ(book.Open(), 0);
    EXPECT_EQ(book.Open(), -1);  // already open
    ASSERT_EQ(book.toc.EndParseNcc(), 0);
    EXPECT_EQ(book.toc.GetCurPhrase(&cursor), -1);
    // Closing makes the same object usable again, whereas a second open without EndParseNcc is
    // refused.
    EXPECT_EQ(book.Open(), 0);
}

}  // namespace
