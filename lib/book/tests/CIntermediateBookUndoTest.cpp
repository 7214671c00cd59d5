// Undo of the project model: every changing operation, undone, leaves the bytes of the
// three project files as they were (records and texts appended meanwhile stay behind them,
// unreachable), the book's totals as they were and the cursor where the step said.
#include "lib/book/CIntermediateBook.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/book/tests/BookChecks.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"
#include "platform/testing/TestSupport.h"

namespace {

using namespace kelm::book::testing;
using kelm::platform::TraceCapture;
using kelm::testing::TempDir;

using Operation = std::function<int(CIntermediateBook&)>;

/// S1[2,3,4,5] S2[6,7,8] S3[] S4[9,10]: groups, pages of the three kinds (phrase 9 an
/// automatic page not numbered yet), texts.
FixtureBook RichBook()
{
    // Page 7 on phrase 10 is the highest number in the book, above 3 and 5, so operations on
    // phrase 10 can lower the book's maximum. Changes() names sections and phrases by the ids this
    // layout yields, so moving a phrase here changes what those operations act on.
    FixtureBook book;
    FixtureSection s1{1, "One", 0x2, {}};
    s1.phrases = {Phrase(0, 1000, "a.wav"), Phrase(1000, 2000, "a.wav", IMD_PHRASE_GROUP),
                  Phrase(2000, 3000, "a.wav", IMD_PAGE_NORMAL | 3), Phrase(3000, 4000, "a.wav")};
    // This gives phrase 3 a text of 9 bytes, long enough for "a note" to be rewritten in place
    // later. Phrase 2 has none, so setting its string has to append an entry.
    s1.phrases[1].phraseString = "a comment";
    FixtureSection s2{2, "Two", 0, {}};
    s2.phrases = {Phrase(0, 500, "b.wav", IMD_PAGE_FRONT), Phrase(500, 900, "b.wav", IMD_PAGE_SPECIAL),
                  Phrase(900, 1500, "b.wav", IMD_PAGE_NORMAL | 5)};
    // The label "front" leaves room for "fr", which the relabelling case stores in place.
    s2.phrases[0].pageText = "front";
    s2.phrases[1].pageText = "cover";
    // The empty section serves the edge cases: joining with a section that has no phrases, and
    // appending the first phrase to one.
    FixtureSection s3{1, "Three", 0, {}};
    FixtureSection s4{2, "Four", 0, {}};
    s4.phrases = {Phrase(0, 1000, "c.wav", IMD_PAGE_NORMAL | IMD_PAGE_AUTO),
                  Phrase(1000, 2000, "c.wav", IMD_PAGE_NORMAL | 7)};
    book.sections = {s1, s2, s3, s4};
    return book;
}

int HighestLevel(CIntermediateBook& book)
{
    int level = 0;
    // Both levels start at 0 and the call's result is dropped, so a refused call yields a fixed
    // value instead of an uninitialised one.
    int highest = 0;
    (void)book.GetHeadingLevel(&level, &highest);
    return highest;
}

/// What undo must give back besides the file bytes: the totals and header kept in memory.
std::string MemoryState(CIntermediateBook& book)
{
    // All values go into one labelled string, so a single comparison covers them and a failure
    // message shows which total differs. A total missing here is not checked by any undo test, so
    // a new one kept by the book needs adding.
    const IMDBOOK_ITEM_INFO& items = *book.GetItemInfo();
    const IMD_PROJECT_DATA& header = *book.GetProjectData();
    return "time " + std::to_string(items.dwTotalTime) + " normal " + std::to_string(items.dwNormalPages) +
           " special " + std::to_string(items.dwSpecialPages) + " front " + std::to_string(items.dwFrontPages) +
           " groups " + std::to_string(items.dwGroupStarts) + " phrases " + std::to_string(items.dwPhrases) +
           " sections " + std::to_string(header.dwSectionCount) + " first " + std::to_string(header.iFirstSecID) +
           " last " + std::to_string(header.iLastSecID) + " max page " + std::to_string(header.dwMaxPage) +
           " audio number " + std::to_string(header.dwLastAudioNo) + " audio dir " + book.GetAudioDir() +
           " highest level " + std::to_string(HighestLevel(book));
}

struct Change {
    // The name labels the failures of a case through SCOPED_TRACE. The operation returns the
    // book's own answer: a negative number is a refusal, while some operations answer 0 and others
    // a new id, so callers test for 0 or more.
    const char* name;
    Operation run;
};

IMDBOOK_PRJ_INFO ProjectInfo(const char* title)
{
    IMDBOOK_PRJ_INFO info;
    info.dwFormat = 4;
    info.strTitle = title;
    // The ampersand makes the author text pass through the escaping on its way into the table.
    info.strAuthor = "Someone & co";
    info.strLanguage = "ja";
    return info;
}

/// Every changing operation of the book model, each from the rich book.
std::vector<Change> Changes()
{
    // The order matters to the test that runs the whole list on one book. There are 46 entries and
    // the default depth is 10, so that test undoes only the last ten, from "SetPhraseString in
    // place" on. An operation added at the end pushes an older one out of its reach.
    return {
        {"AppendSection", [](CIntermediateBook& b) { return b.AppendSection(3, 0x8); }},
        {"InsertSecFront the first", [](CIntermediateBook& b) { return b.InsertSecFront(1, 1, 0); }},
        {"InsertSecBehind a middle one", [](CIntermediateBook& b) { return b.InsertSecBehind(2, 2, 0); }},
        {"RemoveSection the first", [](CIntermediateBook& b) { return b.RemoveSection(1); }},
        {"RemoveSection the last", [](CIntermediateBook& b) { return b.RemoveSection(4); }},
        {"DivideSection", [](CIntermediateBook& b) { return b.DivideSection(1, 4, 0); }},
        {"DivideSection at the first phrase", [](CIntermediateBook& b) { return b.DivideSection(2, 6, 1); }},
        {"JointSection", [](CIntermediateBook& b) { return b.JointSection(2, 1); }},
        {"JointSection with an empty one", [](CIntermediateBook& b) { return b.JointSection(2, 3); }},
        {"EditHeadingLevel", [](CIntermediateBook& b) { return b.EditHeadingLevel(3, 4); }},
        {"SetLevelVal", [](CIntermediateBook& b) { return b.SetLevelVal(4, 1); }},
        {"SetSectionString in place", [](CIntermediateBook& b) { return b.SetSectionString(1, "On", nullptr, 0); }},
        {"SetSectionString as new texts",
         [](CIntermediateBook& b) { return b.SetSectionString(2, "A new heading", "second", 1); }},
        {"AppendPhrase to an empty section",
         [](CIntermediateBook& b) {
             // Section 3 has no phrases, so the new one becomes both its first and its last. Undo
             // has to make the section empty again.
             IMDBOOK_PHR_INFO info = Info(0, 700, "d.wav", IMD_PAGE_NORMAL | 6);
             return b.AppendPhrase(3, &info);
         }},
        {"AppendPhrase with a higher page",
         [](CIntermediateBook& b) {
             // Page 40 is above the fixture's highest page, 7, so the append raises the book's
             // maximum and adds a group start as well. Undo must bring back both totals along with
             // the chain.
             IMDBOOK_PHR_INFO info = Info(4000, 4500, "a.wav", IMD_PAGE_NORMAL | 40 | IMD_PHRASE_GROUP);
             return b.AppendPhrase(4, &info);
         }},
        {"InsertPhrFront the first",
         [](CIntermediateBook& b) {
             // The new phrase goes in front of phrase 2, so the section's first phrase changes.
             // Its label also adds an entry to the text table.
             IMDBOOK_PHR_INFO info = Info(0, 10, "e.wav", IMD_PAGE_FRONT, "label");
             return b.InsertPhrFront(1, 2, &info);
         }},
        {"InsertPhrBehind a middle one",
         [](CIntermediateBook& b) {
             IMDBOOK_PHR_INFO info = Info(0, 10, "e.wav", IMD_PHRASE_GROUP);
             return b.InsertPhrBehind(2, 6, &info);
         }},
        {"RemovePhrase the first", [](CIntermediateBook& b) { return b.RemovePhrase(1, 2); }},
        {"RemovePhrase the last page", [](CIntermediateBook& b) { return b.RemovePhrase(4, 10); }},
        {"DividePhrase", [](CIntermediateBook& b) { return b.DividePhrase(1, 3, 300); }},
        {"JointPhrase", [](CIntermediateBook& b) { return b.JointPhrase(1, 4, 5); }},
        {"JointPhrase of a later page", [](CIntermediateBook& b) { return b.JointPhrase(4, 10, 9); }},
        {"ModifyPhraseTime", [](CIntermediateBook& b) { return b.ModifyPhraseTime(2, 100, 50, 900); }},
        {"ModifyPhraseAudioString in place",
         [](CIntermediateBook& b) { return b.ModifyPhraseAudioString(2, "x", 0, 1); }},
        {"ModifyPhraseAudioString as new", [](CIntermediateBook& b) { return b.ModifyPhraseAudioString(2, "y", 0, 0); }},
        {"SetNormalPage", [](CIntermediateBook& b) { return b.SetNormalPage(1, 5, 0, 4); }},
        {"SetNormalPage automatic", [](CIntermediateBook& b) { return b.SetNormalPage(1, 5, 1, 0); }},
        {"SetNormalPage above the book's highest", [](CIntermediateBook& b) { return b.SetNormalPage(1, 3, 0, 80); }},
        {"SetAbnormalPage replacing the highest page",
         [](CIntermediateBook& b) { return b.SetAbnormalPage(4, 10, IMD_PAGE_SPECIAL, "s"); }},
        {"SetAbnormalPage relabelling in place",
         [](CIntermediateBook& b) { return b.SetAbnormalPage(2, 6, IMD_PAGE_FRONT, "fr"); }},
        {"DelPage renumbering the book", [](CIntermediateBook& b) { return b.DelPage(4, 10); }},
        {"DelPage of a front page", [](CIntermediateBook& b) { return b.DelPage(2, 6); }},
        {"AssignPageNumber", [](CIntermediateBook& b) { return b.AssignPageNumber(nullptr, nullptr); }},
        {"SetGroup", [](CIntermediateBook& b) { return b.SetGroup(1, 4); }},
        {"DelGroup", [](CIntermediateBook& b) { return b.DelGroup(1, 3); }},
        {"SetPhraseMark", [](CIntermediateBook& b) { return b.SetPhraseMark(2, 7); }},
        {"SetPhraseString in place", [](CIntermediateBook& b) { return b.SetPhraseString(3, "a note"); }},
        {"SetPhraseString new", [](CIntermediateBook& b) { return b.SetPhraseString(2, "new"); }},
        {"SetCopyRight", [](CIntermediateBook& b) { return b.SetCopyRight(1, 0x8, 1); }},
        {"SetProjectInfo texts",
         [](CIntermediateBook& b) {
             // SetProjectInfo writes the escaped texts back into the record it is given, so each
             // run builds its own.
             IMDBOOK_PRJ_INFO info = ProjectInfo("T");
             return b.SetProjectInfo(&info);
         }},
        {"SetProjectInfo header",
         [](CIntermediateBook& b) {
             // This is the overload that takes the raw header. Starting from a copy of the book's
             // current header keeps the bit rate the only difference.
             IMD_PROJECT_DATA header = *b.GetProjectData();
             header.dwBitRate = 128000;
             return b.SetProjectInfo(&header);
         }},
        {"SetAudioDir", [](CIntermediateBook& b) { return b.SetAudioDir("/elsewhere/") ? 0 : -1; }},
        {"GetNextAudioName",
         [](CIntermediateBook& b) {
             // Despite its name this call changes the book, which is why it belongs in the list of
             // operations to undo.
             CString name;
             return b.GetNextAudioName(name);
         }},
        {"SetLastAudioNumber", [](CIntermediateBook& b) { return b.SetLastAudioNumber(41); }},
        {"SetTotalAudioSize", [](CIntermediateBook& b) { return b.SetTotalAudioSize(1234, 5); }},
        {"ModifyEllapsedMills", [](CIntermediateBook& b) { return b.ModifyEllapsedMills(); }},
    };
}

class CIntermediateBookUndoTest : public ::testing::Test {
protected:
    void Open(const FixtureBook& fixture = RichBook())
    {
        // The fixture files are written over whatever the folder holds, so a book that is already
        // open must be closed before this is called. An existing project opens with 1.
        WriteFixtureProject(m_dir.Path(), fixture);
        ASSERT_EQ(m_book.OpenBook(NccPath(m_dir.Path()).c_str(), nullptr), 1);
    }
    /// The files and the book's memory, to compare after an undo.
    struct State {
        // Three views are kept because none is enough alone. The bytes prove the old records are
        // back, the memory string covers totals that are not reread from disk, and the order shows
        // which records the chains still reach.
        std::map<std::string, std::string> files;
        std::string memory;
        std::string order;
    };
    State Take() { return {SnapshotDirectory(m_dir.Path()), MemoryState(m_book), WalkRawProject(m_dir.Path()).Order()}; }
    void ExpectRestored(const State& before)
    {
        // Only the former length of each file is compared, because records and texts appended by
        // the undone change stay behind it. The walk below then shows that no chain reaches them.
        EXPECT_EQ(ChangedPrefixes(before.files, SnapshotDirectory(m_dir.Path())), "");
        EXPECT_EQ(MemoryState(m_book), before.memory);
        ExpectWalk(m_dir.Path(), m_book, before.order);
    }

    TempDir m_dir;
    TraceCapture m_quiet;
    CIntermediateBook m_book;
};

TEST_F(CIntermediateBookUndoTest, EveryChangeUndoesToTheBytesItStartedFrom)
{
    for (const Change& change : Changes()) {
        SCOPED_TRACE(change.name);
        // Every change gets its own folder and book, so an undo that goes wrong cannot spoil the
        // cases after it.
        TempDir dir;
        WriteFixtureProject(dir.Path(), RichBook());
        CIntermediateBook book;
        ASSERT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 1);
        const auto files = SnapshotDirectory(dir.Path());
        const std::string memory = MemoryState(book);
        const std::string order = WalkRawProject(dir.Path()).Order();

        // The step has to be opened before the change, since edits are recorded into the step that
        // is open. Section 1 and phrase 3 are the position that Undo must report and move the
        // cursor to.
        ASSERT_EQ(book.SetNextUndo(1, 3), 1);
        ASSERT_GE(change.run(book), 0) << "error " << book.GetImdLastError();
        // A change that did nothing would make the comparison after the undo pass without proving
        // anything. Either the files or the memory may differ.
        ASSERT_TRUE(SnapshotDirectory(dir.Path()) != files || MemoryState(book) != memory)
            << "the change changed nothing";
        // However many records the operation wrote, they make up one step, so a single Undo takes
        // all of them back.
        EXPECT_EQ(book.GetCurUndoSize(), 1u);

        DWORD section = 0;
        DWORD phrase = 0;
        EXPECT_EQ(book.Undo(&section, &phrase), 1);
        EXPECT_EQ(section, 1u);
        EXPECT_EQ(phrase, 3u);
        EXPECT_EQ(Cursor(book), "S1:P3");
        EXPECT_EQ(book.GetCurUndoSize(), 0u);
        EXPECT_EQ(ChangedPrefixes(files, SnapshotDirectory(dir.Path())), "");
        EXPECT_EQ(MemoryState(book), memory);
        ExpectWalk(dir.Path(), book, order);

        // What the undo left is what a fresh opening counts.
        ASSERT_EQ(book.EndParseNcc(), 0);
        // ParseNcc counts the totals afresh from the files, so this catches an undo that restores
        // memory and disk to values that do not agree. It answers 0 for success, where OpenBook
        // answers 1 for an existing project.
        ASSERT_EQ(book.ParseNcc(NccPath(dir.Path()).c_str()), 0);
        EXPECT_EQ(MemoryState(book), memory);
    }
}

TEST_F(CIntermediateBookUndoTest, StepsUndoOneByOneNewestFirst)
{
    Open();
    std::vector<State> states;
    for (const Change& change : Changes()) {
        // The state is taken before the change and the step's section number is the list size
        // after the push. The state at index 2 therefore belongs to the step with section number
        // 3, which lets the loop below match the steps by number.
        states.push_back(Take());
        ASSERT_EQ(m_book.SetNextUndo(static_cast<DWORD>(states.size()), 0), 1);
        // Later changes may find what they need gone; a refusal is a step all the same.
        (void)change.run(m_book);
    }
    // The limit is raised only after the steps were recorded. Steps already dropped at the default
    // depth do not come back, so the count stays 10.
    m_book.SetMaxUndoSize(100);
    const size_t held = m_book.GetCurUndoSize();
    EXPECT_EQ(held, 10u);  // the default depth
    for (size_t undone = 0; undone < held; ++undone) {
        // The newest step comes first. With 46 states the first undo gives index 45, the state
        // before the last change, and the tenth gives index 36.
        const size_t index = states.size() - 1 - undone;
        SCOPED_TRACE(Changes()[index].name);
        DWORD section = 0;
        EXPECT_EQ(m_book.Undo(&section, nullptr), 1);
        EXPECT_EQ(section, index + 1);
        ExpectRestored(states[index]);
    }
    DWORD section = 99;
    DWORD phrase = 99;
    const State last = Take();
    // The last step undone carried section number 37, which the book does not have, so the cursor
    // went to the head. With no step left, Undo reports that position as 0 and 0 and leaves the
    // files alone.
    EXPECT_EQ(m_book.Undo(&section, &phrase), 2);  // nothing left: the cursor's position
    EXPECT_EQ(section, 0u);
    EXPECT_EQ(phrase, 0u);
    EXPECT_EQ(SnapshotDirectory(m_dir.Path()), last.files);
}

TEST_F(CIntermediateBookUndoTest, DepthLimitTable)
{
    struct Case {
        const char* name;
        DWORD depth;       // set before the steps
        int steps;         // steps opened, each appending one section
        DWORD lowerTo;     // SetMaxUndoSize afterwards (0: not lowered)
        DWORD held;        // steps held at the end
    };
    // Opening steps fills the history up to the depth, so depth 3 holds three of five. Lowering
    // the limit leaves one fewer than the new limit: lowering to 3 leaves 2. At least the step
    // being recorded is kept, so lowering to 1 leaves 1 and not 0. A depth of 0 holds nothing from
    // the start.
    const Case cases[] = {
        {"the eleventh step destroys the oldest", 10, 11, 0, 10},
        {"depth 3 keeps three", 3, 5, 0, 3},
        {"lowering to 3 with 5 held leaves 2", 10, 5, 3, 2},
        {"lowering to 1 keeps the step being recorded", 10, 5, 1, 1},
        {"depth 1", 1, 4, 0, 1},
        {"depth 0 keeps none", 0, 3, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFixtureProject(dir.Path(), SimpleBook({1}));
        CIntermediateBook book;
        ASSERT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 1);
        book.SetMaxUndoSize(c.depth);
        std::vector<std::map<std::string, std::string>> before;
        for (int i = 0; i < c.steps; ++i) {
            // Each snapshot is taken ahead of its step, so the k-th undo, counted from 0, must
            // match the k-th snapshot from the end.
            before.push_back(SnapshotDirectory(dir.Path()));
            ASSERT_EQ(book.SetNextUndo(0, 0), 1);
            ASSERT_GT(book.AppendSection(1, 0), 0);
        }
        if (c.lowerTo != 0) {
            book.SetMaxUndoSize(c.lowerTo);
            // The step being recorded (if kept) still records.
            ASSERT_GT(book.AppendSection(2, 0), 0);
        }
        EXPECT_EQ(book.GetCurUndoSize(), c.held);
        for (DWORD k = 0; k < c.held; ++k) {
            EXPECT_EQ(book.Undo(nullptr, nullptr), 1);
            EXPECT_EQ(ChangedPrefixes(before[before.size() - 1 - k], SnapshotDirectory(dir.Path())), "");
            EXPECT_EQ(WalkRawProject(dir.Path()).Faults(), "");
        }
        // The answer is 2 even at depth 0, because steps were opened although none is held.
        EXPECT_EQ(book.Undo(nullptr, nullptr), 2);
        // The book starts with one section, each step added one and each undo took one away. Five
        // steps at depth 3 leave 1 + 5 - 3 = 3. Lowered to 3, the result is 1 + 5 - 2 = 4: the
        // section added after the lowering belongs to the newest step and goes with it.
        EXPECT_EQ(book.GetProjectData()->dwSectionCount, static_cast<DWORD>(1 + c.steps - c.held) +
                                                            (c.lowerTo != 0 && c.held == 0 ? 1 : 0));
    }
}

TEST_F(CIntermediateBookUndoTest, ZeroDepthWhileRecordingStopsRecordingSafely)
{
    Open();
    ASSERT_EQ(m_book.SetNextUndo(1, 0), 1);
    ASSERT_EQ(m_book.SetGroup(1, 4), 0);
    // This drops the step that is recording at that moment, so the two edits that follow have no
    // step to write their old bytes to.
    m_book.SetMaxUndoSize(0);
    EXPECT_EQ(m_book.GetCurUndoSize(), 0u);
    ASSERT_EQ(m_book.DelGroup(1, 4), 0);  // nothing records it, nothing breaks
    ASSERT_GT(m_book.AppendSection(1, 0), 0);
    EXPECT_EQ(m_book.Undo(nullptr, nullptr), 2);
    // Section 5 is still there, because neither the append nor the group edits could be undone.
    EXPECT_EQ(WalkRawProject(m_dir.Path()).Order(), "S1[2,3,4,5] S2[6,7,8] S3[] S4[9,10] S5[]");
}

TEST_F(CIntermediateBookUndoTest, UndoPutsTheCursorWhereTheStepSays)
{
    Open();
    struct Case {
        DWORD section, phrase;
        const char* cursor;
    };
    // Section 0 stands for the head and -2, taken as a DWORD, for the tail. A position that does
    // not exist falls back to the nearest valid one: the section if the phrase is not in it, the
    // head if the section is unknown.
    const Case cases[] = {
        {0, 0, "Head"}, {static_cast<DWORD>(-2), 0, "Tail"}, {2, 0, "S2"}, {2, 7, "S2:P7"},
        {2, 3, "S2"},   // a phrase of another section: the section
        {99, 1, "Head"}, // no such section
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cursor);
        ASSERT_EQ(m_book.SetNextUndo(c.section, c.phrase), 1);
        // Setting a mark changes a phrase record but no chain, so where the cursor ends up depends
        // only on the numbers given to the step.
        ASSERT_EQ(m_book.SetPhraseMark(2, 5), 0);
        DWORD section = 1;
        DWORD phrase = 1;
        EXPECT_EQ(m_book.Undo(&section, &phrase), 1);
        // The outputs repeat the step's own numbers even where the cursor could not follow them:
        // 99 and 1 come back although the cursor is at the head.
        EXPECT_EQ(section, c.section);
        EXPECT_EQ(phrase, c.phrase);
        EXPECT_EQ(Cursor(m_book), c.cursor);
    }
    // Nothing to undo: the outputs receive the cursor's position.
    const std::pair<Operation, std::pair<DWORD, DWORD>> positions[] = {
        {[](CIntermediateBook& b) { return b.JumpToTail(); }, {static_cast<DWORD>(-2), 0}},
        {[](CIntermediateBook& b) { return b.JumpToHead(); }, {0, 0}},
        {[](CIntermediateBook& b) { return b.RemovePhrase(2, 7); }, {2, 8}},
        {[](CIntermediateBook& b) { return b.AppendSection(1, 0) > 0 ? 0 : -1; }, {5, 0}},
    };
    // The moves run one after another on the same book. Removing phrase 7 leaves the cursor on
    // phrase 8, and the appended section gets id 5. No step is open, so none of this is recorded
    // and the history stays empty.
    for (const auto& [move, position] : positions) {
        ASSERT_EQ(move(m_book), 0);
        ASSERT_EQ(m_book.GetCurUndoSize(), 0u);
        // The start values match none of the expected positions, so an output that was not written
        // shows up.
        DWORD section = 77;
        DWORD phrase = 77;
        EXPECT_EQ(m_book.Undo(&section, &phrase), 2);
        EXPECT_EQ(section, position.first);
        EXPECT_EQ(phrase, position.second);
    }
}

TEST_F(CIntermediateBookUndoTest, UndoAnswersZeroUntilAStepWasOpened)
{
    CIntermediateBook closed;
    // Undo has three answers: 1 when a step was undone, 2 when steps were opened but none is left,
    // and 0 when no step was opened or the undo failed.
    DWORD section = 5;
    EXPECT_EQ(closed.SetNextUndo(0, 0), 0);
    EXPECT_EQ(closed.Undo(&section, nullptr), 0);
    EXPECT_EQ(closed.GetImdLastError(), IMDERR_NOT_OPEN);

    Open();
    EXPECT_EQ(m_book.Undo(nullptr, nullptr), 0);  // no step since opening
    ASSERT_EQ(m_book.SetNextUndo(0, 0), 1);
    ASSERT_EQ(m_book.SetGroup(1, 4), 0);
    // Clearing also forgets that a step was ever opened, so the next Undo answers 0 and not 2. The
    // group set before stays in the files, which is why the snapshot is taken only afterwards.
    m_book.ClearUndo();
    const auto files = SnapshotDirectory(m_dir.Path());
    EXPECT_EQ(m_book.Undo(nullptr, nullptr), 0);
    EXPECT_EQ(SnapshotDirectory(m_dir.Path()), files);

    // Closing clears the history too.
    ASSERT_EQ(m_book.SetNextUndo(0, 0), 1);
    ASSERT_EQ(m_book.DelGroup(1, 4), 0);
    ASSERT_EQ(m_book.CloseBook(), 0);
    ASSERT_EQ(m_book.OpenBook(NccPath(m_dir.Path()).c_str(), nullptr), 1);
    EXPECT_EQ(m_book.GetCurUndoSize(), 0u);
    EXPECT_EQ(m_book.Undo(nullptr, nullptr), 0);
}

TEST_F(CIntermediateBookUndoTest, AReadOnlyBookOpensStepsThatHoldNothing)
{
    WriteFixtureProject(m_dir.Path(), RichBook());
    // The second argument, 1, opens the project read-only, so the edit below is refused with -1.
    ASSERT_EQ(m_book.ImdParseNcc(NccPath(m_dir.Path()).c_str(), 1), 0);
    const auto files = SnapshotDirectory(m_dir.Path());
    ASSERT_EQ(m_book.SetNextUndo(2, 6), 1);
    EXPECT_EQ(m_book.SetGroup(1, 4), -1);
    // The refused edit left nothing to restore, but the step exists all the same: Undo answers 1
    // and moves the cursor to its position.
    EXPECT_EQ(m_book.Undo(nullptr, nullptr), 1);
    EXPECT_EQ(Cursor(m_book), "S2:P6");
    EXPECT_EQ(SnapshotDirectory(m_dir.Path()), files);
}

TEST_F(CIntermediateBookUndoTest, AnEditThatFailedHalfWayUndoesToTheBytesItStartedFrom)
{
    // The n-th write of each division and join fails (n = 1, 2, ... until the edit
    // completes). Opened as the failure left it, the book is the one before the edit or the
    // one after it, every chain sound (nothing unreachable, every count the chains'); and
    // undoing the step puts back every byte the edit wrote before it failed, and the
    // totals, so the book is the one the step began with.
    const Change edits[] = {
        {"DivideSection", [](CIntermediateBook& b) { return b.DivideSection(1, 4, 0); }},
        {"DivideSection of the last section", [](CIntermediateBook& b) { return b.DivideSection(4, 10, 0); }},
        {"JointSection", [](CIntermediateBook& b) { return b.JointSection(2, 1); }},
        {"JointSection with an empty one", [](CIntermediateBook& b) { return b.JointSection(2, 3); }},
        {"JointSection of the last two", [](CIntermediateBook& b) { return b.JointSection(3, 4); }},
        {"DividePhrase", [](CIntermediateBook& b) { return b.DividePhrase(1, 3, 300); }},
        {"JointPhrase", [](CIntermediateBook& b) { return b.JointPhrase(1, 4, 5); }},
        {"JointPhrase of a later page", [](CIntermediateBook& b) { return b.JointPhrase(4, 10, 9); }},
        {"JointPhrase into a first phrase", [](CIntermediateBook& b) { return b.JointPhrase(1, 2, 3); }},
    };
    for (const Change& edit : edits) {
        Open();
        // The edit first runs once without a failure, only to learn the chain order it leaves.
        // That is one of the two orders accepted after a failed write.
        ASSERT_GE(edit.run(m_book), 0);
        const std::string orderAfter = WalkRawProject(m_dir.Path()).Order();
        // The number of writes in an edit is not known beforehand, so n grows until a run ends
        // without the failure firing. The check against 40 stops the loop if that never happens.
        for (int n = 1;; ++n) {
            SCOPED_TRACE(std::string(edit.name) + ", write " + std::to_string(n) + " fails");
            ASSERT_LT(n, 40) << "the edit never completes";
            // The book is closed before Open writes the fixture files anew. Closing also clears
            // the undo history of the previous round.
            ASSERT_EQ(m_book.CloseBook(), 0);
            Open();
            const State before = Take();
            ASSERT_EQ(m_book.SetNextUndo(1, 3), 1);
            bool fired = false;
            {
                // The failure is armed after the step was opened, so n counts the edit's own
                // writes. The inner block ends it before the files are copied and the step undone,
                // as those writes must go through.
                kelm::platform::FailNthWrite failure(n);
                const int result = edit.run(m_book);
                fired = failure.Fired();
                // The edit must report an error exactly when a write failed, so a failure is
                // neither swallowed nor made up.
                EXPECT_EQ(result >= 0, !fired);
            }
            {
                // The half-written files are examined as a copy in another folder. Whatever a
                // second book writes while opening and closing them cannot touch the files that
                // the first book still has to undo.
                TempDir left;
                for (const auto& [name, bytes] : SnapshotDirectory(m_dir.Path()))
                    kelm::testing::WriteFileBytes(left.File(name), bytes);
                CIntermediateBook reopened;
                ASSERT_EQ(reopened.OpenBook(NccPath(left.Path()).c_str(), nullptr), 1);
                ASSERT_EQ(reopened.CloseBook(), 0);
                const WalkResult walk = WalkRawProject(left.Path());
                EXPECT_EQ(walk.Faults(), "");
                // The chains must show the book either before or after the edit. A mixture of
                // both, such as a phrase in two sections or in none, is not accepted.
                EXPECT_TRUE(walk.Order() == before.order || walk.Order() == orderAfter) << walk.Order();
            }
            EXPECT_EQ(m_book.Undo(nullptr, nullptr), 1);
            ExpectRestored(before);
            // Leaving only here means that the round in which the edit completed is undone and
            // compared as well.
            if (!fired) break;
        }
        ASSERT_EQ(m_book.CloseBook(), 0);
    }
}

TEST_F(CIntermediateBookUndoTest, AFailedRestoringWriteIsReportedAndTheOthersStillGoBack)
{
    Open();
    const State before = Take();
    ASSERT_EQ(m_book.SetNextUndo(0, 0), 1);
    ASSERT_EQ(m_book.SetPhraseMark(2, 1), 0);
    ASSERT_EQ(m_book.SetPhraseMark(3, 1), 0);
    {
        // Undo puts the copies back newest first, so the first write it makes is the one for
        // phrase 3, and that one fails. The write for phrase 2 comes later and is still made.
        kelm::platform::FailNthWrite failure(1);  // the newest copy (phrase 3) fails
        EXPECT_EQ(m_book.Undo(nullptr, nullptr), 0);
        EXPECT_TRUE(failure.Fired());
    }
    EXPECT_EQ(m_book.GetImdLastError(), IMDERR_WRITE);
    const RawProject raw = ReadRawProject(m_dir.Path());
    // Records are indexed from 0 while phrase ids start at 1, so phrase 2 is record 1 and phrase 3
    // is record 2, which keeps the mark 1 that could not be taken back.
    EXPECT_EQ(raw.phraseRecords[1].mark, 0u);  // phrase 2 went back
    EXPECT_EQ(raw.phraseRecords[2].mark, 1u);
    // The totals in memory are restored even though one record could not be written.
    EXPECT_EQ(MemoryState(m_book), before.memory);
}

}  // namespace
