// The main view's navigation over the harness on a project the book model makes: where each
// move lands and what it says, its notice when there is nowhere to go (also on a damaged
// book), the first and last rows, and the heading search with its case folding on CP932
// headings.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/dialogs/HeadingSearchDlg.h"
#include "app/shell/tests/ViewSession.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "platform/testing/TestSupport.h"
#include "plugins/resources-en/KvrIds.h"

namespace {

using namespace kelm::shell::viewtesting;
using Lines = std::vector<std::string>;

/// One phrase of the fixture: what it starts or carries.
enum Flags : unsigned { kPlain = 0, kNormalPage = 1, kFrontPage = 2, kSpecialPage = 4, kGroup = 8, kMark = 16 };

/// Four sections:
///   row 0 "Chapter 1" (level 1): normal page, group, mark, plain
///   row 1 "表紙" (level 2): no phrases
///   row 2 "ソフト" (level 2): plain, front page with a mark, group
///   row 3 "Chapter 2" (level 1): special page, plain, mark, group
/// Closed.
void MakeMoveFixture(const std::string& folder)
{
    CMyBook book;
    // Fatal assertions only return from the function they stand in, so this wrapper is what stops
    // the fixture when CreateBook fails; the callers of MakeMoveFixture need the same wrapper.
    ASSERT_NO_FATAL_FAILURE(CreateBook(book, folder));
    struct Section {
        const char* utf8Heading;
        int level;
        std::vector<unsigned> phrases;
    };
    // The expected rows in the tests below are positions in this table, so adding or reordering a
    // phrase or section shifts them. Section row 1 stays without phrases so that moves have an
    // empty section to cross.
    const std::vector<Section> sections{{"Chapter 1", 1, {kNormalPage, kGroup, kMark, kPlain}},
                                        {"表紙", 2, {}},
                                        {"ソフト", 2, {kPlain, kFrontPage | kMark, kGroup}},
                                        {"Chapter 2", 1, {kSpecialPage, kPlain, kMark, kGroup}}};
    for (const Section& s : sections) {
        IMDBOOK_SEC_INFO section;
        section.iLevel = s.level;
        section.strHeading = kelm::platform::Utf8ToCp932(s.utf8Heading).c_str();
        // iSectionID is never set here but is read for each phrase below, so the section has to be
        // appended before its phrases.
        ASSERT_GT(book.AppendSection(&section), 0);
        for (size_t p = 0; p < s.phrases.size(); ++p) {
            IMDBOOK_PHR_INFO phrase;
            // Phrases lie end to end, one second's worth of units each: the third one (p = 2) runs
            // from 2000 to 3000.
            phrase.dwStart = static_cast<DWORD>(p) * 1000;
            phrase.dwEnd = phrase.dwStart + 1000;
            phrase.strAudioName = "title.wav";
            const int id = book.AppendPhrase(section.iSectionID, &phrase);
            ASSERT_GT(id, 0);
            const unsigned flags = s.phrases[p];
            // The flags are bits tested one by one, not alternatives: kFrontPage | kMark is 18,
            // which sets both the front page and the mark on the same phrase.
            if (flags & kNormalPage) {
                ASSERT_EQ(book.SetNormalPage(section.iSectionID, id, 0, 1), 0);
            }
            if (flags & kFrontPage) {
                ASSERT_EQ(book.SetAbnormalPage(section.iSectionID, id, 0x04000000u, "i"), 0);
            }
            if (flags & kSpecialPage) {
                ASSERT_EQ(book.SetAbnormalPage(section.iSectionID, id, 0x02000000u, "S"), 0);
            }
            if (flags & kGroup) {
                ASSERT_EQ(book.SetGroup(section.iSectionID, id), 0);
            }
            if (flags & kMark) {
                ASSERT_EQ(book.SetPhraseMark(id, 0x80000000u), 0);
            }
        }
    }
    // The book is closed before the view opens the same folder, so the view starts from what was
    // stored and not from a book still open here.
    ASSERT_EQ(book.CloseBook(), 0);
}

/// The view started on the move fixture in a folder of its own.
class MyViewMoveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without the wrapper a failed assertion inside the fixture would only end that function,
        // and the view would then start on a half-made book.
        ASSERT_NO_FATAL_FAILURE(MakeMoveFixture(folder));
        ASSERT_TRUE(view.Start(NccPath(folder)));
    }

    kelm::testing::TempDir dir;
    // Initialised from dir, so it must be declared after it. Members are destroyed in reverse
    // order, which also ends the view before the temporary folder object goes.
    const std::string folder = dir.File("Book");
    ViewSession view;
};

/// Section row `section` current and phrase row `phrase` focused on the phrase list.
void StandOn(ViewSession& view, CMyView& v, int section, int phrase)
{
    // The section comes first because the phrase list holds the rows of the current section. Said
    // then drops what these two selections spoke, so a test sees only the speech of its own
    // command.
    SelectRow(view, v.SectionList(), section);
    SelectRow(view, v.PhraseList(), phrase);
    Said(view);
}

TEST_F(MyViewMoveTest, EachMoveLandsOnItsTargetAndSaysSoOrShowsThatThereIsNowhereToGo)
{
    struct Case {
        const char* name;
        int section, phrase;
        void (CMyView::*command)();
        int toSection, toPhrase;  // -1: the notice, nothing moved
        const char* said;         // the spoken result, or the notice's first line
    };
    constexpr const char* kUnable = "Unable to move.";
    // Pages, groups and marks are looked for across sections: from (0, 0) the next page passes the
    // unpaged rows 1 to 3 and the empty section and lands on the front page at (2, 1). Events
    // behave differently, as they also stop at the start of the empty section. They are not
    // symmetric either: next event goes from (2, 0) to row 1, while previous event goes from (3,
    // 3) straight to row 0.
    const Case cases[] = {
        {"next page over the empty section", 0, 0, &CMyView::OnNextPage, 2, 1, "Next page."},
        {"next page to a special page", 2, 1, &CMyView::OnNextPage, 3, 0, "Next page."},
        {"next page past the last", 3, 0, &CMyView::OnNextPage, -1, 0, kUnable},
        {"previous page back over the empty section", 3, 0, &CMyView::OnPrevPage, 2, 1, "Previous page."},
        {"previous page from the empty section", 1, 0, &CMyView::OnPrevPage, 0, 0, "Previous page."},
        {"previous page before the first", 0, 0, &CMyView::OnPrevPage, -1, 0, kUnable},
        {"next group from a section's last phrase", 0, 3, &CMyView::OnNextGroup, 2, 2, "Next group."},
        {"previous group on the first group start", 0, 1, &CMyView::OnPrevGroup, -1, 0, kUnable},
        {"previous group", 3, 3, &CMyView::OnPrevGroup, 2, 2, "Previous group."},
        {"next mark over the empty section", 0, 2, &CMyView::OnNextMark, 2, 1, "Next Mark."},
        {"previous mark", 2, 1, &CMyView::OnPrevMark, 0, 2, "Previous Mark."},
        {"next mark past the last", 3, 2, &CMyView::OnNextMark, -1, 0, kUnable},
        {"next event on a section's last phrase: the next section's start", 0, 3, &CMyView::OnNextEvent, 1, 0,
         "Next event."},
        {"next event from the empty section", 1, 0, &CMyView::OnNextEvent, 2, 0, "Next event."},
        {"next event within a section", 2, 0, &CMyView::OnNextEvent, 2, 1, "Next event."},
        {"next event on the last phrase of the book", 3, 3, &CMyView::OnNextEvent, -1, 0, kUnable},
        {"previous event above row 0: at least the section's start", 2, 1, &CMyView::OnPrevEvent, 2, 0,
         "Previous event."},
        {"previous event from a section's start: the empty section's start", 2, 0, &CMyView::OnPrevEvent, 1, 0,
         "Previous event."},
        {"previous event within a section", 3, 3, &CMyView::OnPrevEvent, 3, 0, "Previous event."},
        {"previous event on the first row of the book", 0, 0, &CMyView::OnPrevEvent, -1, 0, kUnable},
    };
    CMyView& v = *view.View();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandOn(view, v, c.section, c.phrase);
        Lines shown;
        // The answer has to be arranged before the command runs, since an unanswered notice would
        // keep the command waiting. Cases that should move arrange none.
        if (c.toSection < 0) AnswerNotices(view, &shown);
        (v.*c.command)();
        const Lines said = Said(view);
        if (c.toSection < 0) {
            // For a refused move the text is compared with the notice and not with the speech, and
            // both rows must still be where StandOn put them; toPhrase is not used.
            EXPECT_EQ(shown, Lines{c.said});
            EXPECT_EQ(v.GetSectionRow(), c.section);
            EXPECT_EQ(v.GetPhraseRow(), c.phrase);
            continue;
        }
        EXPECT_EQ(v.GetSectionRow(), c.toSection);
        EXPECT_EQ(v.GetPhraseRow(), c.toPhrase);
        // The selected row, the list's own focused row and the window with the keyboard focus are
        // separate states. All three are checked, because the arrow keys go on from the focused
        // row of the focused window.
        EXPECT_EQ(v.PhraseList().GetNextItem(-1, LVNI_FOCUSED), c.toPhrase);
        EXPECT_EQ(::GetFocus(), v.PhraseList().m_hWnd);
        EXPECT_TRUE(SaidContains(said, std::string("queued ") + c.said)) << ::testing::PrintToString(said);
    }
}

TEST_F(MyViewMoveTest, TopAndBottomMoveInTheFocusedListAndBottomNeverSelectsTheEndRow)
{
    CMyView& v = *view.View();

    // SelectRow also gives the list the focus, and the focused list is the one these two commands
    // act on.
    SelectRow(view, v.SectionList(), 0);
    v.OnMoveBottom();
    view.session.RunUntilIdle();
    // The four sections are rows 0 to 3 and the end row is row 4, so a move to the list's very
    // last row would give 4 here.
    EXPECT_EQ(v.GetSectionRow(), 3) << "the last section, not the end row";
    EXPECT_EQ(v.SectionList().GetNextItem(-1, LVNI_FOCUSED), 3);
    v.OnMoveTop();
    view.session.RunUntilIdle();
    EXPECT_EQ(v.GetSectionRow(), 0);

    // Section 0 is current again after the move to the top, so the phrase list has rows 0 to 3 and
    // its own end row 4.
    SelectRow(view, v.PhraseList(), 1);
    v.OnMoveBottom();
    view.session.RunUntilIdle();
    EXPECT_EQ(v.GetPhraseRow(), 3) << "the last phrase, not the end row";
    v.OnMoveTop();
    view.session.RunUntilIdle();
    EXPECT_EQ(v.GetPhraseRow(), 0);

    // Focus elsewhere: nothing moves.
    SelectRow(view, v.PhraseList(), 2);
    // Row 2 is neither the first nor the last phrase, so a move in either direction would show in
    // the checks below.
    FocusOn(view, v.RecordVolume().m_hWnd);
    v.OnMoveBottom();
    v.OnMoveTop();
    view.session.RunUntilIdle();
    EXPECT_EQ(v.GetPhraseRow(), 2);
    EXPECT_EQ(v.GetSectionRow(), 0);
}

TEST(MyViewMoveEdgeTest, AWalkOverADamagedBookEndsAndMovesNothing)
{
    namespace raw = kelm::book::testing;
    kelm::testing::TempDir dir;
    const std::string folder = dir.File("Book");
    ViewSession view;
    ASSERT_TRUE(StartOnRawBook(view, folder, {3, 2}));
    CMyView& v = *view.View();
    StandOn(view, v, 0, 0);

    // S1[2,3,4] S2[5,6], damaged while open: phrase 4 leads back to 2.
    raw::PatchLe32(raw::ProjectFile(folder, "ImdPhrInfo.imph"), raw::PhraseOffset(4) + raw::kPhrNext, 2);
    // Row (1, 1) is phrase 6, the last of the book. With the damage, following the first section's
    // chain gives 2, 3, 4, 2 and so on without an end, so the walk has to give up by itself; the
    // test would hang if it did not.
    for (auto command : {&CMyView::OnNextMark, &CMyView::OnPrevMark}) {
        StandOn(view, v, 1, 1);
        Lines shown;
        AnswerNotices(view, &shown);
        (v.*command)();
        view.session.RunUntilIdle();
        EXPECT_EQ(shown, Lines{"Unable to move."});
        EXPECT_EQ(v.GetSectionRow(), 1);
        EXPECT_EQ(v.GetPhraseRow(), 1);
    }
    // The section chain leading back: the walk of the sections fails too.
    raw::PatchLe32(NccPath(folder), raw::SectionOffset(2) + raw::kSecNext, 1);
    Lines shown;
    AnswerNotices(view, &shown);
    // The view stands on the last phrase of its section, so the next event can only come from
    // another section, which makes the command walk the damaged section chain.
    v.OnNextEvent();
    view.session.RunUntilIdle();
    EXPECT_EQ(shown, Lines{"Unable to move."});
    EXPECT_EQ(v.GetSectionRow(), 1);
}

TEST(MyViewMoveEdgeTest, ABookOfOneSectionHasNoNextEventAfterItsLastPhrase)
{
    kelm::testing::TempDir dir;
    const std::string folder = dir.File("Book");
    MakeBookOfSections(folder, {3}, 1000);
    ViewSession view;
    ASSERT_TRUE(view.Start(NccPath(folder)));
    CMyView& v = *view.View();
    // Row 2 is the last of three phrases, and there is no further section whose start could be the
    // target.
    StandOn(view, v, 0, 2);
    Lines shown;
    AnswerNotices(view, &shown);
    v.OnNextEvent();
    view.session.RunUntilIdle();
    EXPECT_EQ(shown, Lines{"Unable to move."});
    EXPECT_EQ(v.GetPhraseRow(), 2);
}

TEST_F(MyViewMoveTest, HeadingSearchFoldsAsciiCaseOnlyAndMatchesWholeCharacters)
{
    struct Case {
        const char* name;
        int from;
        const char* utf8Word;
        int found;  // the section row, or -1
    };
    // The search begins after the current row and reaches that row last, which is why "t" from row
    // 0 gives 3 although "Chapter 1" holds a t as well. In CP932 ソフト is 83 5C 83 74 83 67 and ソサエ
    // is 83 5C 83 54 83 47; folding single bytes would turn 54 into 74 and 47 into 67 and make the
    // two equal.
    const Case cases[] = {
        {"ASCII case folded, wrapping from the last section", 3, "chapter", 0},
        {"upper-case word", 0, "CHAPTER 2", 3},
        {"Japanese heading by its own text", 0, "表紙", 1},
        {"katakana heading by its own text", 0, "ソフト", 2},
        {"a word whose bytes fold to ソフト's is not ソフト", 0, "ソサエ", -1},
        {"a trail byte is no letter", 0, "t", 3},  // フ ends in 0x74
        {"a trail byte is no backslash", 0, "\\", -1},  // 表 and ソ end in 0x5C
        {"the level indent is not the heading", 0, " ", 3},  // only "Chapter 2" holds a blank
        {"an empty word finds no heading that has text", 0, "", -1},
    };
    CMyView& v = *view.View();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectRow(view, v.SectionList(), c.from);
        // Called after the row is selected, because the new search takes its starting point from
        // the current row.
        v.BeginFindHeading();
        const std::string word = kelm::platform::Utf8ToCp932(c.utf8Word);
        const int result = v.FindNextHeading(word.c_str());
        view.session.RunUntilIdle();
        // The result is only 0 for a hit or -1 for a miss. The row found is read from the view,
        // and a miss leaves the selection where it was.
        EXPECT_EQ(result, c.found < 0 ? -1 : 0);
        EXPECT_EQ(v.GetSectionRow(), c.found < 0 ? c.from : c.found);
    }

    // An empty word finds an empty heading.
    IMDBOOK_SEC_INFO section;
    // The row's data is the section's ID, which OpenSection needs in place of the row number.
    // Success is 0 here but 1 for SetSectionInfo below.
    ASSERT_EQ(v.GetBook()->OpenSection(v.SectionList().GetRowData(2), &section), 0);
    section.strHeading = "";
    ASSERT_EQ(v.GetBook()->SetSectionInfo(&section), 1);
    SelectRow(view, v.SectionList(), 0);
    v.BeginFindHeading();
    EXPECT_EQ(v.FindNextHeading(""), 0);
    EXPECT_EQ(v.GetSectionRow(), 2);
}

TEST_F(MyViewMoveTest, HeadingSearchVisitsEverySectionOnceUntilANewSearchBegins)
{
    CMyView& v = *view.View();
    SelectRow(view, v.SectionList(), 3);
    v.BeginFindHeading();
    // From row 3 the order is 0, 1, 2, 3. The first call stops at row 0, the second goes on from
    // there and reaches the starting row itself, and the third has nothing left to examine.
    EXPECT_EQ(v.FindNextHeading("chapter"), 0);
    EXPECT_EQ(v.GetSectionRow(), 0) << "wrapped from the last section";
    EXPECT_EQ(v.FindNextHeading("chapter"), 0);
    EXPECT_EQ(v.GetSectionRow(), 3);
    EXPECT_EQ(v.FindNextHeading("chapter"), -1) << "every section examined";
    EXPECT_EQ(v.FindNextHeading("chapter"), -1);
    EXPECT_EQ(v.GetSectionRow(), 3);
    // Only this makes the sections searchable again; repeating FindNextHeading kept returning -1
    // above.
    v.BeginFindHeading();
    EXPECT_EQ(v.FindNextHeading("chapter"), 0);
    EXPECT_EQ(v.GetSectionRow(), 0);

    // From the end row the search starts at the first section.
    SelectRow(view, v.SectionList(), 4);
    // Row 4 is the end row and holds no section, so the search has no current section to start
    // after.
    v.BeginFindHeading();
    EXPECT_EQ(v.FindNextHeading("chapter"), 0);
    EXPECT_EQ(v.GetSectionRow(), 0);
}

TEST_F(MyViewMoveTest, FindHeadingRunsTheDialogWhichTellsAMissAndAnExhaustedSearch)
{
    CMyView& v = *view.View();
    SelectRow(view, v.SectionList(), 0);

    Lines shown;
    // Two notices are expected, one for each search that ends without a hit.
    AnswerNotices(view, &shown, 2);
    Lines results;
    // The handler must be in place before OnFindHeading, which runs the dialog; the lambda is
    // called during that command and writes to the locals by reference.
    kelm::dialogs::AnswerNextRun(IDD_HEADING_SEARCH, [&](CStandInDialog& dialog) -> INT_PTR {
        auto& search = static_cast<CHeadingSearchDlg&>(dialog);
        // From row 0 "chapter" is found at 3, then at 0 as the starting row comes last, and then
        // the search is exhausted. "nowhere" never had a hit, so its notice is a different one.
        for (const char* word : {"chapter", "chapter", "chapter", "nowhere"}) {
            const bool found = search.Search(word) != FALSE;
            results.push_back(std::string(word) + (found ? " found" : " ended") + " at " +
                              std::to_string(v.GetSectionRow()));
        }
        return IDCANCEL;
    });
    v.OnFindHeading();
    view.session.RunUntilIdle();
    EXPECT_EQ(results, (Lines{"chapter found at 3", "chapter found at 0", "chapter ended at 0", "nowhere ended at 0"}));
    EXPECT_EQ(shown, (Lines{"Finished search.", "The search item was not found."}));
}

TEST(MyViewMoveEdgeTest, WithoutABookTheCommandsDoNothingAndSayNothing)
{
    ViewSession view;
    ASSERT_TRUE(view.Start());
    CMyView& v = *view.View();
    // Drops what starting the view said, so the final check covers the commands alone.
    Said(view);
    for (auto command : {&CMyView::OnMoveTop, &CMyView::OnMoveBottom, &CMyView::OnNextEvent, &CMyView::OnPrevEvent,
                         &CMyView::OnNextPage, &CMyView::OnPrevMark, &CMyView::OnNextGroup, &CMyView::OnFindHeading})
        (v.*command)();  // a notice or a dialog would wait here
    EXPECT_TRUE(Said(view).empty());
}

}  // namespace
