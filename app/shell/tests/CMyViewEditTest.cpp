// The main view's edit commands over the harness on projects the book model makes: each
// change taken back whole by one Undo (the project files judged by the raw reader), the
// order a paste restores, the refusals and their spoken notices, and when each command may
// run.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/tests/EditFixture.h"
#include "app/shell/tests/ViewSession.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "platform/testing/TestSupport.h"
#include "plugins/resources-en/KvrIds.h"

namespace {

using namespace kelm::shell::viewtesting;
using namespace kelm::shell::edittesting;
using kelm::book::testing::ChangedPrefixes;
using kelm::book::testing::SnapshotDirectory;
using kelm::book::testing::WalkRawProject;

// Each case runs on a fresh book. The outline and the files are captured before the selection, the
// command runs, the outline must differ, and one Undo must bring both back. A case that pastes
// counts its copy and paste together as the change to take back.
TEST(MyViewEditTest, EveryChangeIsTakenBackWholeByOneUndo)
{
    // A case needs either a command or a call. The call wins when both are set, and a null command
    // without a call would be dereferenced.
    struct Case {
        const char* name;
        Rows rows;
        void (CMyView::*command)();  // answered with OK when it asks
        Rows pasteAt;                // a copy first, then the paste at these rows
        std::function<void(CMyView&)> call;  // instead of a command
    };
    // Section -2 marks "no paste". In the other rows -1 selects on the section list and 0 or more
    // selects on that section's phrase list, so {0, 1, 2} is rows 1 to 2 of the first section.
    constexpr Rows kNone{-2, 0, 0};
    const Case cases[] = {
        {"cut of two sections", {-1, 0, 1}, &CMyView::OnEditCut, kNone, {}},
        {"cut of two phrases", {0, 1, 2}, &CMyView::OnEditCut, kNone, {}},
        {"paste of two sections with their phrases", {-1, 0, 1}, &CMyView::OnEditCopy, {-1, 2, 2}, {}},
        {"paste of phrases", {0, 0, 1}, &CMyView::OnEditCopy, {2, 1, 1}, {}},
        {"delete of a section", {-1, 1, 1}, &CMyView::OnEditClear, kNone, {}},
        {"delete of phrases", {1, 0, 1}, &CMyView::OnEditClear, kNone, {}},
        {"all delete of the sections", {-1, 0, 0}, &CMyView::OnEditClearAll, kNone, {}},
        {"all delete of a section's phrases", {0, 0, 0}, &CMyView::OnEditClearAll, kNone, {}},
        {"insert section", {-1, 1, 1}, &CMyView::OnInsertSection, kNone, {}},
        {"insert section after, not on an empty one", {-1, 2, 2}, nullptr, kNone,
         [](CMyView& v) { EXPECT_GT(v.InsertHeadingSection(TRUE), 0); }},
        {"the phrase-range removal", {0, 1, 1}, nullptr, kNone,
         [](CMyView& v) { EXPECT_EQ(v.RemovePhraseRange(1, 2), 2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditBook book;
        ASSERT_TRUE(book.started);
        auto [folder, view, v] = book.Parts();
        // Taken before the selection, so selecting rows and copying may not leave a difference in
        // the files either.
        const BookBefore before(folder);
        const std::string outline = Outline(*v.GetBook());

        Select(view, v, c.rows);
        if (c.call) {
            c.call(v);
        } else {
            // Cut and Copy run with no answer prepared. The other commands get OK, because a
            // delete goes on only after its question is accepted.
            if (c.command != &CMyView::OnEditCut && c.command != &CMyView::OnEditCopy) AnswerQuestions(view, IDOK);
            (v.*c.command)();
        }
        // Only the copy cases come here. The copy alone leaves the outline as it was, so the
        // change checked below comes from the paste.
        if (c.pasteAt.section != kNone.section) {
            Select(view, v, c.pasteAt);
            v.OnEditPaste();
        }
        view.session.RunUntilIdle();
        // Without this check a command that did nothing could pass, as there would be nothing to
        // restore.
        EXPECT_NE(Outline(*v.GetBook()), outline) << "the command changed nothing";
        EXPECT_EQ(WalkRawProject(folder).Faults(), "");
        ExpectOneUndoRestores(view, v, folder, before);
        EXPECT_EQ(Outline(*v.GetBook()), outline);
    }
}

using MyViewEditOnBookTest = EditOnBookTest;

// Follows one book through three edits, so each expected outline builds on the one before it. A
// stays the full source text of its section, which makes a misplaced phrase show up in the
// comparison.
TEST_F(MyViewEditOnBookTest, PastedSectionsKeepTheirOrderAndPhrasesAndEachPasteAddsThemAgain)
{
    CMyView& v = *view.View();
    const std::string a = "A[a0p a1000g a2000m]";
    const std::string b = "B[b0p b1000gm]";
    const std::string c = "C[c0 c1000]";
    ASSERT_EQ(Outline(*v.GetBook()), a + " " + b + " " + c);

    // Two sections with their phrases pasted in front of the third: each phrase goes to
    // its own new section, so every chain walks clean.
    SelectRows(view, v.SectionList(), 0, 1);
    // Reading the spoken texts also empties them. What was said while selecting is dropped here,
    // so the next read can be compared exactly with the copy's one text.
    Said(view);
    v.OnEditCopy();
    EXPECT_EQ(Said(view), Lines{"now Copy"});
    SelectRow(view, v.SectionList(), 2);
    v.OnEditPaste();
    EXPECT_TRUE(SaidContains(Said(view), "now Paste"));
    // The paste goes in front of the selected row 2, so the copies of A and B stand between the
    // originals and C, in the order they were copied.
    EXPECT_EQ(Outline(*v.GetBook()), a + " " + b + " " + a + " " + b + " " + c);
    EXPECT_EQ(WalkRawProject(folder).Faults(), "");

    // Again, at the end of the book: the clipboard stays as it was copied.
    v.SectionList().SelectItem(v.SectionList().GetRowCount() - 1, -1);
    view.session.RunUntilIdle();
    v.OnEditPaste();
    view.session.RunUntilIdle();
    EXPECT_EQ(Outline(*v.GetBook()), a + " " + b + " " + a + " " + b + " " + c + " " + a + " " + b);
    EXPECT_EQ(WalkRawProject(folder).Faults(), "");
    // One undo step for each paste, although each paste adds two sections and five phrases.
    EXPECT_EQ(v.GetBook()->GetCurUndoSize(), 2u);

    // Phrases cut and pasted in front of another section's last phrase move there.
    SelectRow(view, v.SectionList(), 4);
    // The sections are now A B A B C A B, so row 4 is C and rows 0 to 1 are its two phrases, c0
    // and c1000.
    SelectRows(view, v.PhraseList(), 0, 1);
    v.OnEditCut();
    EXPECT_TRUE(SaidContains(Said(view), "now Cut"));
    SelectRow(view, v.SectionList(), 0);
    SelectRow(view, v.PhraseList(), 2);
    v.OnEditPaste();
    view.session.RunUntilIdle();
    // Row 2 of the first section was a2000m, so c0 and c1000 land between a1000g and it. C itself
    // stays in the book as an empty section, since only its phrases were cut.
    EXPECT_EQ(Outline(*v.GetBook()),
              "A[a0p a1000g c0 c1000 a2000m] " + b + " " + a + " " + b + " C[] " + a + " " + b);
    EXPECT_EQ(WalkRawProject(folder).Faults(), "");
}

// Every case starts with one real undo step on the book. The refused or cancelled command must
// leave the files, the outline and the number of undo steps as they were, and the next Undo must
// reach that real step.
TEST(MyViewEditTest, RefusalsSayWhyAndWriteNothing)
{
    struct Case {
        const char* name;
        Rows copyFrom;  // copied first, unless its section is -2
        Rows at;
        void (CMyView::*command)();  // any question is answered with Cancel
        std::string notice;          // its spoken text and first line; "" none
    };
    // Compared by its section only. Cases with this value run without a copy of their own, so the
    // clipboard still holds what the setup cut.
    constexpr Rows kNoCopy{-2, 0, 0};
    const Case cases[] = {
        {"phrases pasted on the section list", {0, 0, 0}, {-1, 1, 1}, &CMyView::OnEditPaste,
         "Paste after selecting phrase list."},
        {"sections pasted on the phrase list", {-1, 0, 0}, {0, 0, 0}, &CMyView::OnEditPaste,
         "Select the section list and paste it."},
        {"all delete in a section without phrases", kNoCopy, {2, 0, 0}, &CMyView::OnEditClearAll,
         "No phrase for deleting."},
        {"delete on the end row of the phrases", kNoCopy, {0, -1, -1}, &CMyView::OnEditClear,
         "Select another position."},
        {"delete on the end row of the sections", kNoCopy, {-1, -1, -1}, &CMyView::OnEditClear,
         "Select another position."},
        {"insert section without a selection", kNoCopy, {-1, -2, -2}, &CMyView::OnInsertSection,
         "Select another position."},
        {"a cancelled delete", kNoCopy, {-1, 0, 0}, &CMyView::OnEditClear, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditBook book;
        ASSERT_TRUE(book.started);
        auto [folder, view, v] = book.Parts();
        // An earlier step the refusal must leave alone: section C emptied.
        SelectRow(view, v.SectionList(), 2);
        // These are both of C's phrases. The cut also provides the section without phrases that
        // the "all delete" case at {2, 0, 0} needs.
        SelectRows(view, v.PhraseList(), 0, 1);
        v.OnEditCut();
        Said(view);
        // The reference is taken after the setup cut but before the copy, so a copy that wrote to
        // the project would fail the comparison too.
        const auto files = SnapshotDirectory(folder);
        const std::string outline = Outline(*v.GetBook());
        const DWORD undo = v.GetBook()->GetCurUndoSize();

        Lines shown;
        AnswerNotices(view, &shown);
        // Only the cancelled delete depends on this answer. The other cases are expected to stop
        // with a notice.
        AnswerQuestions(view, IDCANCEL);
        if (c.copyFrom.section != kNoCopy.section) {
            Select(view, v, c.copyFrom);
            v.OnEditCopy();
        }
        Select(view, v, c.at);
        (v.*c.command)();
        const Lines said = Said(view);
        const auto after = SnapshotDirectory(folder);
        if (!c.notice.empty()) {
            EXPECT_EQ(shown, Lines{c.notice});
            EXPECT_TRUE(SaidContains(said, c.notice)) << ::testing::PrintToString(said);
        } else {
            // A cancelled question is not a refusal, so no notice may follow it.
            EXPECT_EQ(shown, Lines{});
        }
        EXPECT_EQ(after, files);
        EXPECT_EQ(Outline(*v.GetBook()), outline);
        EXPECT_EQ(v.GetBook()->GetCurUndoSize(), undo) << "no undo point for a refusal";
        // Undo takes back the earlier step, not a refused one.
        v.OnEditUndo();
        // If the refusal had added an empty undo step, this Undo would use it up and the outline
        // would stay the same. A difference shows that C's phrases came back.
        EXPECT_NE(Outline(*v.GetBook()), outline);
    }
}

// A file size limit makes an append fail partway through a paste of all three sections. What was
// written before the failure must form a sound project and belong to a single undo step.
TEST_F(MyViewEditOnBookTest, AWriteThatFailsInTheMiddleOfAPasteStopsItAndOneUndoTakesItBack)
{
    CMyView& v = *view.View();
    Select(view, v, {-1, 0, 2});
    v.OnEditCopy();
    SelectRow(view, v.SectionList(), 0);
    Said(view);
    const auto files = SnapshotDirectory(folder);
    const std::string outline = Outline(*v.GetBook());
    // The section file (392 bytes) takes exactly three section records more and the phrase
    // file (352 bytes) five phrase records: pasting A, B and C fails as C's first phrase
    // is appended, with no record written in part.
    ASSERT_EQ(files.at("Ncc.imdn").size(), 392u);
    // The sizes fix the arithmetic of the limit: 392 + 3 * 60 = 572 bytes, and 572 - 352 = 220
    // bytes hold five phrase records of 44. A and B use those five (3 + 2), so the sixth, c0, does
    // not fit. A change to the fixture's book or to a record size means working this out again.
    ASSERT_EQ(files.at("ImdPhrInfo.imph").size(), 352u);
    {
        // The limit lasts only for this block. It must be gone before the Undo, which has to write
        // to the same files.
        const ScopedFileSizeLimit limit(392 + 3 * 60);
        v.OnEditPaste();
    }
    view.session.RunUntilIdle();
    // The pasted C is there without phrases: its section record fitted, its first phrase did not.
    // The original three sections follow, because the paste was made in front of row 0.
    EXPECT_EQ(Outline(*v.GetBook()), "A[a0p a1000g a2000m] B[b0p b1000gm] C[] " + outline);
    EXPECT_EQ(WalkRawProject(folder).Faults(), "");
    EXPECT_EQ(v.GetBook()->GetCurUndoSize(), 1u);

    v.OnEditUndo();
    EXPECT_EQ(ChangedPrefixes(files, SnapshotDirectory(folder)), "");
    EXPECT_EQ(WalkRawProject(folder).Faults(), "");
    EXPECT_EQ(Outline(*v.GetBook()), outline);
}

// Undo speaks "now Undo" first and queues the position last. Texts in between are not checked.
TEST(MyViewEditTest, UndoSaysWhereItLeavesTheFocus)
{
    struct Case {
        const char* name;
        Rows copyFrom;
        Rows pasteAt;
        std::string position;  // queued after "Undo"
    };
    // A row of -1 is the end row of the list, so the pasted items are the last ones and Undo
    // leaves the focus behind the remaining rows. In section 3, which is empty, the end row is the
    // only place left, and it has a text of its own.
    const Case cases[] = {
        {"sections pasted at the end of the book", {-1, 0, 0}, {-1, -1, -1}, "End of book."},
        {"phrases pasted at the end of a section", {0, 0, 0}, {1, -1, -1}, "End of section."},
        {"phrases pasted into an empty section", {0, 0, 0}, {3, -1, -1}, "Empty section."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditBook book;
        ASSERT_TRUE(book.started);
        auto [folder, view, v] = book.Parts();
        // An empty fourth section, made without an undo step.
        Select(view, v, {-1, 2, 2});
        // C is the last section, so nothing can be reused and a new section is made as row 3.
        ASSERT_GT(v.InsertHeadingSection(TRUE), 0);
        // Leaves the paste as the only step for the Undo below.
        v.GetBook()->ClearUndo();
        Select(view, v, c.copyFrom);
        v.OnEditCopy();
        Select(view, v, c.pasteAt);
        v.OnEditPaste();
        Said(view);
        v.OnEditUndo();
        const Lines said = Said(view);
        ASSERT_FALSE(said.empty());
        EXPECT_EQ(said.front(), "now Undo");
        EXPECT_EQ(said.back(), "queued " + c.position) << ::testing::PrintToString(said);
    }
}

// InsertHeadingSection(TRUE) is called twice in a row. The first call finds an empty section
// behind the current one and only moves to it; the second has none behind and must create one.
TEST_F(MyViewEditOnBookTest, AHeadingSectionAfterTheCurrentOneReusesAFollowingEmptySection)
{
    CMyView& v = *view.View();
    Select(view, v, {2, 0, 1});
    v.OnEditCut();  // section C left empty
    const auto files = SnapshotDirectory(folder);
    const DWORD undo = v.GetBook()->GetCurUndoSize();
    SelectRow(view, v.SectionList(), 1);
    // The row data is the section's id, the same value InsertHeadingSection returns, so the reuse
    // can be checked by identity and not only by position.
    const int emptyId = v.SectionList().GetRowData(2);

    EXPECT_EQ(v.InsertHeadingSection(TRUE), emptyId);
    EXPECT_EQ(v.GetSectionRow(), 2);
    // Reusing a section is a move of the selection, so it writes nothing and adds no undo step.
    EXPECT_EQ(SnapshotDirectory(folder), files);
    EXPECT_EQ(v.GetBook()->GetCurUndoSize(), undo);

    // Behind the last section nothing follows: a new one is made and shown.
    const int made = v.InsertHeadingSection(TRUE);
    EXPECT_GT(made, 0);
    EXPECT_EQ(v.GetSectionRow(), 3);
    EXPECT_EQ(v.GetSectionId(), made);
    // The current section C is itself empty, yet a new one is made: only the section that follows
    // is considered for reuse.
    EXPECT_EQ(Outline(*v.GetBook()), "A[a0p a1000g a2000m] B[b0p b1000gm] C[] Heading[]");
    EXPECT_TRUE(v.GetSectionFocusFlag());
}

// Cut, delete and insert are each refused with the same notice on a project whose folder and one
// of whose files are read only.
TEST_F(MyViewEditOnBookTest, AReadOnlyBookRefusesWithoutSayingItCutAndWritesNothing)
{
    CMyView& v = *view.View();
    kelm::testing::WriteFileBytes(folder + "/a.wav", "RIFF");
    ASSERT_TRUE(SetFileAttributesA((folder + "/a.wav").c_str(), FILE_ATTRIBUTE_READONLY));
    namespace fs = std::filesystem;
    // Checks from here to the end use EXPECT and not ASSERT, since an early return would skip the
    // line that makes the folder writable again.
    fs::permissions(folder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const auto files = SnapshotDirectory(folder);
    SelectRows(view, v.SectionList(), 0, 1);
    Said(view);
    Lines shown;
    AnswerNotices(view, &shown, 3);
    v.OnEditCut();
    const Lines said = Said(view);
    // The command's name is spoken only when the cut goes ahead, so the refusal must come before
    // it.
    EXPECT_FALSE(SaidContains(said, "Cut")) << ::testing::PrintToString(said);
    SelectRow(view, v.PhraseList(), 0);
    v.OnEditClear();
    v.OnInsertSection();
    EXPECT_EQ(shown.size(), 3u);
    for (const std::string& line : shown) EXPECT_EQ(line, "Project of read only attribute.");
    EXPECT_EQ(SnapshotDirectory(folder), files);
    EXPECT_EQ(v.GetBook()->GetCurUndoSize(), 0u);
    // Files cannot be removed from a folder without write permission on it, so the owner's is
    // restored for the cleanup.
    fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
}

/// A command's update answer, as the frame asks it before a command runs.
bool Enabled(CMyView& view, UINT id)
{
    struct Probe : CCmdUI {
        // Starts as true because an update handler may leave the state alone. A command for which
        // Enable is never called therefore counts as enabled.
        bool enabled = true;
        void Enable(BOOL on) override
        {
            enabled = on != FALSE;
            CCmdUI::Enable(on);
        }
    } probe;
    probe.m_nID = id;
    // Sent through the view's own command routing, so the handler that answers is the one its
    // message map finds. The return value is not used.
    view.OnCmdMsg(id, CN_UPDATE_COMMAND_UI, &probe, nullptr);
    return probe.enabled;
}

// Builds a list of the enabled commands' names for each state and compares it as one string, so a
// command wrongly enabled shows as clearly as one wrongly disabled.
TEST(MyViewEditTest, UpdateRulesEnableEachCommandOnlyWhenItMayRun)
{
    struct Probe {
        const char* name;
        UINT id;
    };
    // The order here is the order of the names in every expected string. A new probe has to be
    // added to those strings at the same place.
    const Probe probes[] = {{"record", ID_RECORD},       {"new", ID_FILE_NEW},         {"delete", ID_EDIT_CLEAR},
                            {"cut", ID_EDIT_CUT},        {"play", ID_PLAY},            {"group", ID_GROUP},
                            {"undo", ID_EDIT_UNDO},      {"tts", ID_TTS_ENGINE},       {"mute", ID_PLAY_MUTE_ON},
                            {"mark", ID_NEXT_MARK},      {"insert", ID_INSERT_SECTION}, {"book info", ID_BOOK_INFORMATION}};
    const auto enabled = [&](CMyView& v) {
        std::string text;
        for (const Probe& probe : probes)
            if (Enabled(v, probe.id)) text += std::string(text.empty() ? "" : " ") + probe.name;
        return text;
    };
    {
        SCOPED_TRACE("without a book");
        ViewSession view;
        ASSERT_TRUE(view.Start());
        EXPECT_EQ(enabled(*view.View()), "new delete tts insert");
    }
    kelm::testing::TempDir dir;
    const std::string folder = dir.File("Book");
    ViewSession view;
    ASSERT_TRUE(StartOnEditFixture(view, folder));
    CMyView& v = *view.View();
    struct Case {
        const char* name;
        int recordState;
        bool undoStep;
        DWORD guidanceSetting;
        std::string enabled;
    };
    // Split in two because "undo" and "tts", which vary between the idle cases, stand between the
    // parts in probe order.
    const std::string idle = "record new delete cut play group";
    const std::string rest = "mute mark insert book info";
    // The cases share one view, and the undo step once made stays, so the case with nothing to
    // undo must come first. Each of the recording cases has a step to undo and still expects
    // "undo" to be disabled.
    const Case cases[] = {
        {"idle, nothing to undo", 0, false, 0, idle + " tts " + rest},
        {"idle, a step to undo", 0, true, 0, idle + " undo tts " + rest},
        {"idle, guidance off", 0, true, 1, idle + " undo " + rest},
        {"test recording", 1, true, 0, "record tts mute"},
        {"paused recording", 2, true, 0, "record group tts mute"},
        {"recording", 3, true, 0, "record group tts mute"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made once, by the first case that wants a step. The later ones find the count above 0
        // and skip it.
        if (c.undoStep && v.GetBook()->GetCurUndoSize() == 0) {
            SelectRow(view, v.SectionList(), 2);
            AnswerQuestions(view, IDOK);
            v.OnInsertSection();
            view.session.RunUntilIdle();
        }
        // Written for every case, so the 1 that removes "tts" is set back to 0 by the case after
        // it.
        ASSERT_EQ(WriteUserRegDword(kelm::shell::reg::kVoiceGuidance, c.guidanceSetting), 0);
        v.SetRecordState(c.recordState);
        EXPECT_EQ(enabled(v), c.enabled);
        // Back to idle, so that the next case could make its undo step; inserting a section is
        // disabled in the recording states.
        v.SetRecordState(0);
    }
    // A disabled command's key runs nothing.
    const std::string outline = Outline(*v.GetBook());
    SelectRow(view, v.SectionList(), 0);
    v.SetRecordState(1);
    Press(view, 'X', kelm::ui::kControl);
    Press(view, 'Z', kelm::ui::kControl);
    v.SetRecordState(0);
    EXPECT_EQ(Outline(*v.GetBook()), outline);
    // The same keys idle cut the section and bring it back.
    Said(view);
    // The same two keys now take effect, which shows that the record state stopped them above and
    // not a missing key binding. Ctrl+Z takes back this cut and leaves the section inserted
    // earlier in place.
    Press(view, 'X', kelm::ui::kControl);
    EXPECT_NE(Outline(*v.GetBook()), outline);
    Press(view, 'Z', kelm::ui::kControl);
    EXPECT_EQ(Outline(*v.GetBook()), outline);
    const Lines said = Said(view);
    EXPECT_TRUE(SaidContains(said, "now Cut") && SaidContains(said, "now Undo")) << ::testing::PrintToString(said);
}

// Each delete key acts on its own list wherever the focus is, and each asks its own question
// first.
TEST_F(MyViewEditOnBookTest, TheDeleteKeysDeleteOnTheirListAfterTheQuestion)
{
    CMyView& v = *view.View();
    SelectRow(view, v.SectionList(), 1);
    SelectRow(view, v.PhraseList(), 0);
    Lines asked;
    AnswerQuestions(view, IDOK, &asked, 1);
    Press(view, 220);  // the phrase list's delete key
    // With b0p gone, the phrase after it is expected as b1000m, without the g it had in b1000gm.
    EXPECT_EQ(Outline(*v.GetBook()), "A[a0p a1000g a2000m] B[b1000m] C[c0 c1000]");
    EXPECT_TRUE(SaidContains(Said(view), "queued Finished."));
    AnswerQuestions(view, IDOK, &asked, 1);
    Press(view, 222);  // the section list's, with the focus on the phrase list
    // The whole of section B goes, with its remaining phrase, as B is still the selected section.
    EXPECT_EQ(Outline(*v.GetBook()), "A[a0p a1000g a2000m] C[c0 c1000]");
    // Both calls to AnswerQuestions add to the same list, so it holds one question for each key,
    // in the order pressed.
    EXPECT_EQ(asked, (Lines{"Delete the phrase,", "Delete the section,"}));
    EXPECT_EQ(WalkRawProject(folder).Faults(), "");
}

}  // namespace
