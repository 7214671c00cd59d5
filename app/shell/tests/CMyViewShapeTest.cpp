// The view's commands that shape a book, over the harness on projects the book model makes:
// each change taken back whole by one Undo (the project files judged by the raw reader),
// the heading levels and the phrase property's pages as tables, the refusals and their
// notices, the flags of the phrase being recorded, and splitting a phrase of real audio.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/dialogs/PhraseSplitDlg.h"
#include "app/dialogs/PhraseDialogs.h"
#include "app/shell/tests/EditFixture.h"
#include "app/shell/tests/ViewSession.h"
#include "app/shellbase/PhraseBits.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "platform/WinFile.h"
#include "platform/testing/TestSupport.h"
#include "plugins/resources-en/KvrIds.h"

namespace {

using namespace kelm::shell::viewtesting;
using namespace kelm::shell::edittesting;
using kelm::book::testing::ChangedPrefixes;
using kelm::book::testing::ReadRawProject;
using kelm::book::testing::SnapshotDirectory;
using kelm::book::testing::WalkRawProject;

/// The phrase ids of a section of the book, in order.
std::vector<int> PhraseIds(CMyBook& book, int sectionRow)
{
    std::vector<int> ids;
    // Rows count from 0 and sequence numbers from 1, so row 0 asks for sequence 1.
    const int sectionId = book.GetSecIDFromSequence(static_cast<DWORD>(sectionRow + 1));
    IMDBOOK_PHR_INFO phrase;
    // A section that does not open gives an empty list. Callers that index the result directly
    // therefore need a section row that exists and has enough phrases.
    if (book.OpenSection(sectionId, nullptr) != 0) return ids;
    // Opening id 0 first puts the reading position ahead of the first phrase, so the loop below
    // starts at the beginning of the section.
    book.OpenPhrase(0, nullptr);
    while (book.RequestNextPhrase(&phrase) == 0) ids.push_back(phrase.iPhraseID);
    return ids;
}

/// The levels of the sections in order, "1 3 6".
std::string Levels(CMyBook& book)
{
    std::string text;
    IMDBOOK_SEC_INFO section;
    // As with the phrases above, id 0 sets the position before the first section. The loop then
    // ends at the first non-zero answer, and the separating space is added just when there is text
    // before it.
    book.OpenSection(0, nullptr);
    while (book.RequestNextSection(&section) == 0) text += (text.empty() ? "" : " ") + std::to_string(section.iLevel);
    return text;
}

/// The next phrase property run answered with OK: the page kind and text chosen.
void AnswerPhraseProperty(int kind, const char* page)
{
    // The answer has to be registered before the command that runs the dialog. The lambda copies
    // the pointer `page` and not its text, so the text must live until the dialog has run; the
    // callers pass string literals.
    kelm::dialogs::AnswerNextRun(IDD_PHRASE_PROPERTY, [=](CStandInDialog& dialog) {
        // A cast to a reference throws std::bad_cast if some other dialog runs under this id, so a
        // mix-up cannot pass unnoticed.
        auto& property = dynamic_cast<CPhrasePropertyDlg&>(dialog);
        property.m_nPageKind = kind;
        property.m_strPage = page;
        return static_cast<INT_PTR>(IDOK);
    });
}

// Runs each command of the table on a new book, checks that it changed the files and left a
// well-formed project, then checks that one Undo brings back the state recorded before it.
// Preparation a case needs is done first and removed from the undo history.
TEST(MyViewShapeTest, EveryShapingCommandIsTakenBackWholeByOneUndo)
{
    struct Case {
        const char* name;
        std::function<void(CMyBook&)> before;  // made without an undo step
        // The section row, then the first and last row selected. -1 as the section row selects in
        // the section list itself: {-1, 0, 2} is the first three sections, {0, 1, 1} the second
        // phrase of the first section.
        Rows rows;
        std::function<void(CMyView&)> command;  // its question answered with OK
    };
    // Level up does not go below 1, where the first section starts. Raising three sections to 2
    // gives the command something to change in each selected row.
    const auto levelsTwo = [](CMyBook& book) {
        // A failed ASSERT leaves just this lambda; ASSERT_NO_FATAL_FAILURE around the call in the
        // loop is what ends the test.
        for (DWORD i = 1; i <= 3; ++i) ASSERT_EQ(book.SetLevelVal(book.GetSecIDFromSequence(i), 2), 0);
    };
    // Puts a comment on a section and on phrases of two different sections, so that deleting all
    // comments has to reach both kinds and go beyond the section shown.
    const auto comments = [](CMyBook& book) {
        ASSERT_EQ(book.SetSectionString(book.GetSecIDFromSequence(2), nullptr, "note", 0), 0);
        ASSERT_EQ(book.SetPhraseString(PhraseIds(book, 0)[1], "cough"), 0);
        ASSERT_EQ(book.SetPhraseString(PhraseIds(book, 2)[0], "retake"), 0);
    };
    // Returns a command that registers the dialog's answer immediately before OnProperty, because
    // the answer serves the next run of that dialog.
    const auto property = [](int kind, const char* page) {
        return [=](CMyView& v) {
            AnswerPhraseProperty(kind, page);
            v.OnProperty();
        };
    };
    const Case cases[] = {
        {"join of sections", {}, {-1, 0, 2}, [](CMyView& v) { v.OnJoin(); }},
        {"join of phrases", {}, {0, 0, 2}, [](CMyView& v) { v.OnJoin(); }},
        {"split section", {}, {0, 1, 1}, [](CMyView& v) { v.OnSplitSection(); }},
        {"level up over a selection", levelsTwo, {-1, 0, 2}, [](CMyView& v) { v.OnLevelUp(); }},
        {"level down over a selection", {}, {-1, 1, 2}, [](CMyView& v) { v.OnLevelDown(); }},
        {"page on a selection", {}, {0, 0, 2}, [](CMyView& v) { v.OnPage(); }},
        {"group on a selection", {}, {0, 0, 2}, [](CMyView& v) { v.OnGroup(); }},
        {"mark on a selection", {}, {0, 0, 2}, [](CMyView& v) { v.OnMark(); }},
        {"property: no page", {}, {0, 0, 0}, property(CPhrasePropertyDlg::kNoPage, "")},
        {"property: auto page", {}, {0, 1, 1}, property(CPhrasePropertyDlg::kAutoPage, "")},
        {"property: manual page", {}, {0, 0, 0}, property(CPhrasePropertyDlg::kManualPage, "7")},
        {"property: front page", {}, {0, 2, 2}, property(CPhrasePropertyDlg::kFrontPage, "iv")},
        {"property: special page", {}, {1, 0, 0}, property(CPhrasePropertyDlg::kSpecialPage, "A&B")},
        {"delete all pages", {}, {0, 0, 0}, [](CMyView& v) { v.OnDeleteAllPages(); }},
        {"delete all marks", {}, {0, 0, 0}, [](CMyView& v) { v.OnDeleteAllMarks(); }},
        {"delete all comments", comments, {0, 0, 0}, [](CMyView& v) { v.OnDeleteAllComments(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new book per case keeps one command's changes out of the next case.
        EditBook book;
        ASSERT_TRUE(book.started);
        auto [folder, view, v] = book.Parts();
        if (c.before) {
            ASSERT_NO_FATAL_FAILURE(c.before(*v.GetBook()));
            // Without this the preparation would stand in the undo history beside the command's
            // own step.
            v.GetBook()->ClearUndo();
            // The preparation changed the book behind the view's back, so the view is told to load
            // it again before rows are selected.
            view.Update(CMyDoc::kHintLoadBook);
        }
        // Taken after the preparation: this is the state the one Undo must restore, comments and
        // raised levels included.
        const BookBefore before(folder);

        Select(view, v, c.rows);
        AnswerQuestions(view, IDOK);
        c.command(v);
        view.session.RunUntilIdle();
        // Without this check a command that did nothing would pass, since undoing nothing also
        // restores the files.
        EXPECT_NE(SnapshotDirectory(folder), before.files) << "the command changed nothing";
        EXPECT_EQ(WalkRawProject(folder).Faults(), "");
        ExpectOneUndoRestores(view, v, folder, before);
    }
}

// Lets the disk fill up in the middle of writing the new section and expects the partial write to
// be taken back, with a notice in place of the success message.
TEST(MyViewShapeTest, ASplitSectionThatCannotWriteTheBookSaysAccessErrorAndLeavesTheBook)
{
    EditBook book;
    ASSERT_TRUE(book.started);
    auto [folder, view, v] = book.Parts();
    const auto before = SnapshotDirectory(folder);
    Select(view, v, {0, 1, 1});
    AnswerQuestions(view, IDOK);
    Lines shown;
    AnswerNotices(view, &shown);
    {
        // The new section record reaches 20 of its bytes before the disk is full.
        const ScopedFileSizeLimit full(std::filesystem::file_size(NccPath(folder)) + 20);
        // The size limit holds for this block alone, so it is lifted before the files are read for
        // the checks below.
        v.OnSplitSection();
        view.session.RunUntilIdle();
    }
    EXPECT_EQ(shown, Lines{"Access error."});
    // Equal snapshots mean that the 20 bytes which did reach the file are gone again.
    EXPECT_EQ(SnapshotDirectory(folder), before);
    EXPECT_FALSE(SaidContains(Said(view), "queued Finished."));
}

using MyViewShapeOnBookTest = EditOnBookTest;

// Carries out a join of phrases, a split and a join of sections one after the other on the same
// book. Each step starts from the outline the previous one left, so their order matters.
TEST_F(MyViewShapeOnBookTest, JoinAndSplitShapeTheOutlineAndSayFinished)
{
    // After a phrase's name, p stands for a page, g for a group and m for a mark: b1000gm starts a
    // group and is marked, and has no page.
    ASSERT_EQ(Outline(*v.GetBook()), "A[a0p a1000g a2000m] B[b0p b1000gm] C[c0 c1000]");
    Lines asked;
    Select(view, v, {0, 1, 2});
    // Reading the lines and dropping them removes what the selection said, so the later check sees
    // the command's own speech.
    Said(view);
    AnswerQuestions(view, IDOK, &asked);
    v.OnJoin();
    // The joined phrase keeps the flags of its first part: a1000g and a2000m become a1000g, and
    // the mark of the second part is gone.
    EXPECT_EQ(Outline(*v.GetBook()), "A[a0p a1000g] B[b0p b1000gm] C[c0 c1000]");
    EXPECT_TRUE(SaidContains(Said(view), "queued Finished."));

    // The section split at its second phrase: a new "Heading" section behind it, shown.
    Select(view, v, {1, 1, 1});
    AnswerQuestions(view, IDOK, &asked);
    v.OnSplitSection();
    // b1000gm becomes the first phrase of the new section and loses its group flag there, while
    // its mark stays. This agrees with Group being refused on a first row.
    EXPECT_EQ(Outline(*v.GetBook()), "A[a0p a1000g] B[b0p] Heading[b1000m] C[c0 c1000]");
    EXPECT_EQ(v.GetSectionRow(), 2);
    EXPECT_TRUE(SaidContains(Said(view), "queued Finished."));

    // The split has made four sections, so rows 1 to 3 are B, Heading and C. The result keeps the
    // heading of the first of them.
    Select(view, v, {-1, 1, 3});
    AnswerQuestions(view, IDOK, &asked);
    v.OnJoin();
    EXPECT_EQ(Outline(*v.GetBook()), "A[a0p a1000g] B[b0p b1000m c0 c1000]");
    // The same list was passed to three AnswerQuestions calls and collects one question from each
    // command, in order.
    EXPECT_EQ(asked, (Lines{"Join the phrase,", "Split the section,", "Join the section,"}));
    EXPECT_EQ(WalkRawProject(folder).Faults(), "");
    EXPECT_EQ(v.GetBook()->GetCurUndoSize(), 3u);
}

// A join over three phrases gets through the first pair and fails at the third. The finished part
// stays in the book as a single undo step, and undoing it must restore files and outline.
TEST_F(MyViewShapeOnBookTest, AJoinThatFailsPartWayKeepsWhatWasJoinedUnderOneUndo)
{
    // The third phrase of A lies in another file: it cannot join the first two.
    const std::vector<int> ids = PhraseIds(*v.GetBook(), 0);
    ASSERT_EQ(v.GetBook()->ModifyPhraseAudioString(ids[2], "x.wav", 0, 0), 0);
    // The change of audio file is preparation. Clearing it makes the undo count below that of the
    // join alone.
    v.GetBook()->ClearUndo();
    view.Update(CMyDoc::kHintLoadBook);
    const auto files = SnapshotDirectory(folder);
    const std::string outline = Outline(*v.GetBook());

    Select(view, v, {0, 0, 2});
    Lines shown;
    AnswerNotices(view, &shown);
    AnswerQuestions(view, IDOK);
    v.OnJoin();
    EXPECT_EQ(shown, Lines{"Unable to join these phrases."});
    // a0p has taken in a1000g, while the phrase in the other file stands unjoined with its mark.
    EXPECT_EQ(Outline(*v.GetBook()), "A[a0p x2000m] B[b0p b1000gm] C[c0 c1000]");
    EXPECT_EQ(v.GetBook()->GetCurUndoSize(), 1u);

    v.OnEditUndo();
    // An empty string here means that no project file differs from the snapshot taken before the
    // join.
    EXPECT_EQ(ChangedPrefixes(files, SnapshotDirectory(folder)), "");
    EXPECT_EQ(Outline(*v.GetBook()), outline);
    EXPECT_EQ(WalkRawProject(folder).Faults(), "");
}

// Sets the levels to 1, 3 and 6 and moves selections up or down. Rows already at a limit stay
// there while the others move, and the level spoken is that of the last selected row.
TEST(MyViewShapeTest, LevelsStopAtOneAndSixAndTheLastSelectedRowsLevelIsSaid)
{
    struct Case {
        const char* name;
        Rows rows;
        bool up;
        std::string levels;  // after, from "1 3 6"
        std::string said;
        DWORD undoSteps;
    };
    // Up over 1 3 6 gives 1 2 5: the first row stays at 1 and the last is said as Level 5. Down
    // gives 2 4 6: the last row stays at 6, yet there is one undo step because the others moved. A
    // row alone at its limit adds no step.
    const Case cases[] = {
        {"up over all", {-1, 0, 2}, true, "1 2 5", "now Level 5.", 1},
        {"down over all", {-1, 0, 2}, false, "2 4 6", "now Level 6.", 1},
        {"up on level 1 alone", {-1, 0, 0}, true, "1 3 6", "now Level 1.", 0},
        {"down on level 6 alone", {-1, 2, 2}, false, "1 3 6", "now Level 6.", 0},
        {"up, the last row at 6", {-1, 1, 2}, true, "1 2 5", "now Level 5.", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditBook book;
        ASSERT_TRUE(book.started);
        auto [folder, view, v] = book.Parts();
        CMyBook& b = *v.GetBook();
        ASSERT_EQ(b.SetLevelVal(b.GetSecIDFromSequence(2), 3), 0);
        ASSERT_EQ(b.SetLevelVal(b.GetSecIDFromSequence(3), 6), 0);
        // The undo steps in the table are counted from here, without the two level changes above.
        b.ClearUndo();
        view.Update(CMyDoc::kHintLoadBook);
        const auto files = SnapshotDirectory(folder);
        Select(view, v, c.rows);
        Said(view);
        if (c.up)
            v.OnLevelUp();
        else
            v.OnLevelDown();
        EXPECT_EQ(Levels(b), c.levels);
        const Lines said = Said(view);
        EXPECT_TRUE(SaidContains(said, c.said)) << ::testing::PrintToString(said);
        EXPECT_EQ(b.GetCurUndoSize(), c.undoSteps);
        // When no step is expected the files must be untouched too, so a write that changes
        // nothing visible would still be caught.
        if (c.undoSteps == 0) {
            EXPECT_EQ(SnapshotDirectory(folder), files);
        }
    }
}

// Feeds page kinds and texts to the property dialog on a phrase that has a group flag and a mark
// but no page. Accepted input must replace the page bits and leave group and mark alone; refused
// input must leave the files as they were.
TEST(MyViewShapeTest, PhrasePropertyPageKindsAndNumbers)
{
    struct Case {
        const char* name;
        int kind;
        const char* page;
        bool taken;
        DWORD pageBits;  // the flags' page kind, automatic bit and number
        std::string label;
    };
    // Manual numbers are taken at both ends of 1 to 999999 and refused just outside, at 0 and
    // 1000000. An accepted number is stored in the flags beside the page kind, whereas front and
    // special pages keep their text as a label. An automatic page may be blank, but a number that
    // is too large is refused there as well.
    const Case cases[] = {
        {"no page", CPhrasePropertyDlg::kNoPage, "", true, 0, ""},
        {"auto page", CPhrasePropertyDlg::kAutoPage, "", true, IMD_PAGE_NORMAL | IMD_PAGE_AUTO, ""},
        {"manual 1", CPhrasePropertyDlg::kManualPage, "1", true, IMD_PAGE_NORMAL | 1u, ""},
        {"manual 999999", CPhrasePropertyDlg::kManualPage, "999999", true, IMD_PAGE_NORMAL | 999999u, ""},
        {"front", CPhrasePropertyDlg::kFrontPage, "iv", true, IMD_PAGE_FRONT, "iv"},
        {"special", CPhrasePropertyDlg::kSpecialPage, "A-1", true, IMD_PAGE_SPECIAL, "A-1"},
        {"manual 0", CPhrasePropertyDlg::kManualPage, "0", false, 0, ""},
        {"manual 1000000", CPhrasePropertyDlg::kManualPage, "1000000", false, 0, ""},
        {"manual 16777215", CPhrasePropertyDlg::kManualPage, "16777215", false, 0, ""},
        {"manual abc", CPhrasePropertyDlg::kManualPage, "abc", false, 0, ""},
        {"auto 16777216", CPhrasePropertyDlg::kAutoPage, "16777216", false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditBook book;
        ASSERT_TRUE(book.started);
        auto [folder, view, v] = book.Parts();
        const auto files = SnapshotDirectory(folder);
        Select(view, v, {1, 1, 1});  // b1000: a group start and a mark, no page
        Said(view);
        Lines shown;
        AnswerNotices(view, &shown);
        AnswerPhraseProperty(c.kind, c.page);
        v.OnProperty();
        const Lines said = Said(view);
        IMDBOOK_PHR_INFO phrase;
        // Reads the phrase back from the book by its row, the second phrase of the section
        // selected above.
        ASSERT_EQ(v.OpenPhraseAt(1, &phrase), 0);
        if (!c.taken) {
            EXPECT_EQ(shown, Lines{"Select another number."});
            EXPECT_TRUE(SaidContains(said, "Select another number."));
            EXPECT_EQ(SnapshotDirectory(folder), files);
            EXPECT_EQ(v.GetBook()->GetCurUndoSize(), 0u);
            continue;
        }
        EXPECT_EQ(shown, Lines{});
        // The comparison is exact, so a leftover bit from a page number or kind would fail it; the
        // group flag has to survive the change.
        EXPECT_EQ(phrase.dwFlags, c.pageBits | IMD_PHRASE_GROUP);
        // The user's mark stays; the tape layout of the load keeps its time beside it.
        EXPECT_NE(phrase.dwMark & MARK_SET, 0u);
        EXPECT_EQ(std::string(static_cast<LPCSTR>(CSpeakDialog::UnescapeXml(phrase.strPageText))), c.label);
        EXPECT_EQ(WalkRawProject(folder).Faults(), "");
    }
}

// Each case must show exactly one notice, say it too, and leave neither a changed file nor an undo
// step.
TEST(MyViewShapeTest, RefusalsSayWhyAndWriteNothing)
{
    struct Case {
        const char* name;
        Rows rows;
        void (CMyView::*command)();  // any question answered with OK
        std::string notice;
    };
    // In these rows -1 for first and last is the end row behind the last item, and -2 is no
    // selection at all. The cases show that these get a different notice from a real selection
    // that is merely too small to join.
    const Case cases[] = {
        {"join of one section", {-1, 1, 1}, &CMyView::OnJoin, "No join section or phrase."},
        {"join of one phrase", {0, 1, 1}, &CMyView::OnJoin, "No join section or phrase."},
        {"join on the end row", {0, -1, -1}, &CMyView::OnJoin, "Select another position."},
        {"join without a selection", {-1, -2, -2}, &CMyView::OnJoin, "Select another position."},
        {"split section at its first phrase", {0, 0, 0}, &CMyView::OnSplitSection,
         "Unable to split the section due to first phrase."},
        {"split section on the end row", {0, -1, -1}, &CMyView::OnSplitSection, "Select another position."},
        {"group on the first row alone", {1, 0, 0}, &CMyView::OnGroup, "Unable to set the group here."},
        {"split phrase on the end row", {0, -1, -1}, &CMyView::OnSplitPhrase, "Select another position."},
        {"split phrase of two phrases", {0, 0, 1}, &CMyView::OnSplitPhrase, "Running after selecting one phrase."},
        {"split phrase without its audio", {0, 1, 1}, &CMyView::OnSplitPhrase, "Problem with the phrase."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditBook book;
        ASSERT_TRUE(book.started);
        auto [folder, view, v] = book.Parts();
        const auto files = SnapshotDirectory(folder);
        Select(view, v, c.rows);
        Said(view);
        Lines shown;
        AnswerNotices(view, &shown);
        // An answer stands ready in case a command asks its question before it refuses; otherwise
        // nothing would close the question.
        AnswerQuestions(view, IDOK);
        (v.*c.command)();
        const Lines said = Said(view);
        EXPECT_EQ(shown, Lines{c.notice});
        EXPECT_TRUE(SaidContains(said, c.notice)) << ::testing::PrintToString(said);
        EXPECT_EQ(SnapshotDirectory(folder), files) << "nothing written, no work file left";
        EXPECT_EQ(v.GetBook()->GetCurUndoSize(), 0u);
    }
}

TEST_F(MyViewShapeOnBookTest, AReadOnlyBookRefusesEveryShapingCommand)
{
    namespace fs = std::filesystem;
    kelm::testing::WriteFileBytes(folder + "/a.wav", "RIFF");
    ASSERT_TRUE(SetFileAttributesA((folder + "/a.wav").c_str(), FILE_ATTRIBUTE_READONLY));
    // Without write permission on the folder, files can be neither created nor removed in it,
    // which adds to the read-only attribute set on a.wav.
    fs::permissions(folder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // Taken after a.wav has been added, so that file is part of the expected state.
    const auto files = SnapshotDirectory(folder);
    const std::vector<void (CMyView::*)()> commands{
        &CMyView::OnJoin,     &CMyView::OnSplitSection,   &CMyView::OnSplitPhrase,    &CMyView::OnPage,
        &CMyView::OnGroup,    &CMyView::OnMark,           &CMyView::OnDeleteAllPages, &CMyView::OnDeleteAllMarks,
        &CMyView::OnDeleteAllComments};
    Lines shown;
    CMyView& target = v;  // GCC's UBSan takes a call through a member reference for a misaligned access
    for (auto command : commands) {
        Select(view, target, {0, 1, 2});
        AnswerNotices(view, &shown);
        (target.*command)();
    }
    // Level down works on sections, so it gets a selection in the section list and runs outside
    // the loop.
    Select(view, v, {-1, 0, 1});
    AnswerNotices(view, &shown);
    v.OnLevelDown();
    // The list gathers the notices of the whole test: nine commands in the loop and the level
    // change make ten.
    EXPECT_EQ(shown, Lines(commands.size() + 1, "Project of read only attribute."));
    EXPECT_EQ(SnapshotDirectory(folder), files);
    EXPECT_EQ(v.GetBook()->GetCurUndoSize(), 0u);
    // Entries can be removed from the folder again once its owner may write to it. The checks
    // since the permission was taken away are EXPECTs, which do not return early, so a failed one
    // does not skip this line.
    fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
}

// During a recording, Page, Group and Mark switch flags of the phrase held in memory by
// LivePhrase. The selected row, the files and the undo history must stay untouched.
TEST_F(MyViewShapeOnBookTest, WhileRecordingTheFlagsGoToThePhraseBeingRecorded)
{
    const auto files = SnapshotDirectory(folder);
    Select(view, v, {2, 1, 1});
    v.SetRecordState(3);
    // The steps below state exact flag values, so the phrase has to start with none set.
    v.LivePhrase() = IMDBOOK_PHR_INFO{};
    Said(view);
    struct Step {
        void (CMyView::*command)();
        std::string said;
        DWORD flags;
        DWORD mark;
    };
    const DWORD autoPage = IMD_PAGE_NORMAL | IMD_PAGE_AUTO;
    // The steps build on one another: the flags in each row are the total so far. Repeating Page
    // clears its two bits and leaves the group; Mark changes dwMark and not dwFlags.
    const Step steps[] = {
        {&CMyView::OnPage, "now Page.|queued Checked.", autoPage, 0},
        {&CMyView::OnGroup, "now Group.|queued Checked.", autoPage | IMD_PHRASE_GROUP, 0},
        {&CMyView::OnMark, "now Mark.|queued Checked.", autoPage | IMD_PHRASE_GROUP, MARK_SET},
        {&CMyView::OnPage, "now Page.|queued Un-check.", IMD_PHRASE_GROUP, MARK_SET},
        {&CMyView::OnMark, "now Mark.|queued Un-check.", IMD_PHRASE_GROUP, 0},
    };
    CMyView& target = v;  // as above
    for (const Step& step : steps) {
        (target.*step.command)();
        std::string said;
        // Lines that stop earlier speech are left out, and the rest are joined with a bar so that
        // wording and order are compared in one string.
        for (const std::string& line : Said(view))
            if (line != "stop") said += (said.empty() ? "" : "|") + line;
        EXPECT_EQ(said, step.said);
        EXPECT_EQ(v.LivePhrase().dwFlags, step.flags);
        EXPECT_EQ(v.LivePhrase().dwMark, step.mark);
    }
    // On the first row Group only says its name.
    v.SetRecordState(0);
    SelectRow(view, v.PhraseList(), 0);
    v.SetRecordState(3);
    Said(view);
    v.OnGroup();
    EXPECT_EQ(Said(view), Lines{"now Group."});
    // The flag is still set from the steps above: on the first row the command neither sets nor
    // clears it.
    EXPECT_EQ(v.LivePhrase().dwFlags, IMD_PHRASE_GROUP);
    v.SetRecordState(0);
    EXPECT_EQ(SnapshotDirectory(folder), files);
    EXPECT_EQ(v.GetBook()->GetCurUndoSize(), 0u);
}

// ---- Splitting a phrase of real audio -------------------------------------------------

/// A book of one section holding one phrase of all of "t.wav" (3 s at the book's 44.1 kHz
/// mono: 1 s tone, 0.5 s silence, 1.5 s tone, made by sox), its voice to its end.
bool MakeToneBook(const std::string& folder)
{
    CMyBook book;
    CreateBook(book, folder);
    IMDBOOK_SEC_INFO section;
    section.iLevel = 1;
    section.strHeading = "T";
    if (book.AppendSection(&section) <= 0) return false;
    IMDBOOK_PHR_INFO phrase;
    phrase.dwEnd = 3000;
    // The voice is entered as lasting to the end although the audio has a silence in the middle. A
    // voice end near 1000 ms after a split must therefore have been found in the audio, not copied
    // from here.
    phrase.dwInner = 3000;
    phrase.strAudioName = "t.wav";
    // The book is closed here so that the view can open it from its files. The audio file it names
    // is made afterwards.
    if (book.AppendPhrase(section.iSectionID, &phrase) <= 0 || book.CloseBook() != 0) return false;
    // 1 s of tone padded with 0.5 s of silence, then 1.5 s of tone.
    const std::string base = "sox -n -r 44100 -c 1 -b 16 '" + folder;
    // The pieces last 1 + 0.5 s and 1.5 s, together the 3000 ms entered above. The && chain stops
    // at the first failure, and the single quotes keep a folder name with spaces in one piece.
    // Removing both pieces leaves t.wav as the only audio in the folder.
    const std::string pieces = base + "/p1.wav' synth 1 sine 440 pad 0 0.5 && " + base +
                               "/p2.wav' synth 1.5 sine 440 && sox '" + folder + "/p1.wav' '" + folder + "/p2.wav' '" +
                               folder + "/t.wav' && rm '" + folder + "/p1.wav' '" + folder + "/p2.wav'";
    // A missing sox gives a non-zero status as well, which makes SetUp fail and not the tests
    // themselves.
    return std::system(pieces.c_str()) == 0;
}

/// The next splitting run answered: the split line moved to `ms` of the work file (100 ms a
/// step; 3000 or more: the end), then OK (the Check question answered yes) or Escape.
/// `workFileSeen` notes whether the work file was there while the dialog ran.
void AnswerSplit(ViewSession& view, const std::string& folder, DWORD ms, bool ok, bool* workFileSeen,
                 const std::function<void()>& atCheck = {})
{
    // Handlers are registered before the command runs and are used in order: this one moves the
    // line, the next presses the closing key. `workFileSeen` is written during the dialog, so it
    // must outlive that run.
    view.session.WhenModal({"", false, IDD_PHRASE_SPLITTING}, [=](HWND dialog) {
        *workFileSeen = std::filesystem::exists(folder + "/Temp.wav");
        ::SetFocus(::GetDlgItem(dialog, IDC_SPLIT_POSITION));
        if (ms >= 3000) {
            kelm::ui::InjectKey(VK_END, 0);
        } else {
            // One Right key per 100 ms: 1500 ms takes 15 key presses from the start.
            for (DWORD step = 0; step < ms / 100; ++step) kelm::ui::InjectKey(VK_RIGHT, 0);
        }
    });
    view.session.WhenModal({"", false, IDD_PHRASE_SPLITTING}, {{ok ? VK_RETURN : VK_ESCAPE, 0}});
    // The Check question comes just for a point inside the phrase. Registering its answer in the
    // other cases would leave a handler waiting for a dialog that does not open.
    if (ok && ms > 0 && ms < 3000) {
        // Registered ahead of the Enter key, so `atCheck` runs while the question is still open
        // and before the split goes on.
        if (atCheck) view.session.WhenModal({"", false, IDD_CHECK}, [=](HWND) { atCheck(); });
        view.session.WhenModal({"", false, IDD_CHECK}, {{VK_RETURN, 0}});
    }
}

// Gives each test its own tone book opened in a view with its one phrase selected. A failed ASSERT
// in SetUp keeps the test body from running, so the tests may use `v` unchecked.
class MyViewSplitPhraseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(MakeToneBook(folder));
        ASSERT_TRUE(view.Start(NccPath(folder)));
        v = view.View();
        Select(view, *v, {0, 0, 0});
    }

    // Members are built in this order and destroyed in reverse: `folder` needs `dir`, and the view
    // is gone before the directory object is.
    kelm::testing::TempDir dir;
    const std::string folder = dir.File("Book");
    ViewSession view;
    CMyView* v = nullptr;
};

// Splits the 3 s phrase in its middle and reads both records with the raw reader, then undoes the
// split. The work file must exist during the dialog and be gone afterwards.
TEST_F(MyViewSplitPhraseTest, SplitsAtThePointChosenAndFindsTheFirstPartsVoiceEnd)
{
    const BookBefore before(folder);
    bool workFileSeen = false;
    AnswerSplit(view, folder, 1500, true, &workFileSeen);
    Said(view);
    v->OnSplitPhrase();
    view.session.RunUntilIdle();
    EXPECT_TRUE(SaidContains(Said(view), "queued Finished."));
    EXPECT_TRUE(workFileSeen);
    EXPECT_FALSE(std::filesystem::exists(folder + "/Temp.wav"));

    const auto raw = ReadRawProject(folder);
    const auto walk = WalkRawProject(raw);
    EXPECT_EQ(walk.Faults(), "");
    ASSERT_EQ(walk.phrases.begin()->second.size(), 2u);
    // Record ids count from 1 and the vector from 0, so id 1 is at index 0.
    const auto& first = raw.phraseRecords.at(static_cast<size_t>(walk.phrases.begin()->second[0] - 1));
    const auto& second = raw.phraseRecords.at(static_cast<size_t>(walk.phrases.begin()->second[1] - 1));
    EXPECT_EQ(first.end - first.start, 1500u);
    EXPECT_EQ(second.end - second.start, 1500u);
    EXPECT_EQ(second.start, 1500u);
    // The first part runs to 1500 ms, but its tone ends at 1000 ms and silence follows. The
    // tolerance of 100 ms leaves room for how finely the end is detected.
    EXPECT_NEAR(static_cast<double>(first.inner), 1000.0, 100.0);

    ExpectOneUndoRestores(view, *v, folder, before);
}

// Goes through cancelling, splits at either end and failures of disk or source. The cases share
// one book, so each must leave it as it was for the next.
TEST_F(MyViewSplitPhraseTest, AnyOtherEndLeavesTheBookAndNoWorkFile)
{
    struct Case {
        const char* name;
        DWORD ms;
        bool ok;
        std::function<void(const std::string&)> damage;
        rlim_t fileLimit;  // 0: none
        std::string notice;  // "" none
        bool bookFull = false;  // the book's first write after the dialog fails part way
    };
    // The damage lasts beyond its own case, so this case has to stay last in the table. 30 bytes
    // is less than the 44-byte header of a plain PCM WAV file.
    const auto truncate = [](const std::string& folder) {
        std::filesystem::resize_file(folder + "/t.wav", 30);
    };
    const Case cases[] = {
        {"cancelled", 1500, false, {}, 0, ""},
        // The dialog itself answers a split at either end as no split.
        {"split at the start", 0, true, {}, 0, ""},
        {"split at the end", 3000, true, {}, 0, ""},
        {"a full disk", 1500, true, {}, 100000, "Not enough space available."},
        {"a full disk for the book", 1500, true, {}, 0, "Access error.", true},
        {"a truncated source", 1500, true, truncate, 0, "Problem with the phrase."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.damage) c.damage(folder);
        // Taken after the damage, which belongs to the expected state.
        const auto before = SnapshotDirectory(folder);
        // Without a work file the dialog never opens.
        bool workFileSeen = false;
        std::shared_ptr<kelm::platform::FailNthWrite> bookFull;
        // Created when the Check question opens, after the work file has been written, so the
        // first write counted is one to the book.
        const auto fillDisk = [&bookFull] {
            bookFull = std::make_shared<kelm::platform::FailNthWrite>(1, ERROR_DISK_FULL, 7);
        };
        // In the cases left out here the dialog does not open, and its handlers would stay
        // registered with nothing to use them up.
        if (!c.damage && c.fileLimit == 0)
            AnswerSplit(view, folder, c.ms, c.ok, &workFileSeen, c.bookFull ? fillDisk : std::function<void()>{});
        Lines shown;
        AnswerNotices(view, &shown);
        {
            std::unique_ptr<ScopedFileSizeLimit> limit;
            // The phrase's 3 s take 3 x 44100 x 2 = 264600 bytes as 16-bit mono samples, so a
            // limit of 100000 is reached while the work file is being written.
            if (c.fileLimit) limit = std::make_unique<ScopedFileSizeLimit>(c.fileLimit);
            v->OnSplitPhrase();
        }
        view.session.RunUntilIdle();
        // Proves that the write failure really took place in the case that asks for it, and that
        // it was not set up in the others.
        EXPECT_EQ(bookFull && bookFull->Fired(), c.bookFull);
        // Ends the write failure before the next case uses the same book.
        bookFull.reset();
        EXPECT_EQ(shown, c.notice.empty() ? Lines{} : Lines{c.notice});
        EXPECT_EQ(SnapshotDirectory(folder), before);
        EXPECT_FALSE(std::filesystem::exists(folder + "/Temp.wav"));
        // A split that could not be written leaves an empty undo step, which changes nothing.
        EXPECT_EQ(v->GetBook()->GetCurUndoSize(), c.bookFull ? 1u : 0u);
        // Drops the empty step, so the next case counts its undo steps from zero.
        v->GetBook()->ClearUndo();
    }
}

}  // namespace
