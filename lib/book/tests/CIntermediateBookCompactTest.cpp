// Compaction of the text table, judged on the bytes on disk: every text a record of the
// chains names reads the same before and after, the garbage is gone, and a compaction
// that fails at any write, or is refused, leaves the project byte for byte as it was.
#include "lib/book/CIntermediateBook.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lib/book/tests/BookChecks.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/TestSupport.h"

namespace {

using namespace kelm::book::testing;
using kelm::platform::FailNthWrite;
using kelm::platform::TraceCapture;
using kelm::platform::Utf8ToCp932;
using kelm::testing::TempDir;
using kelm::testing::WriteFileBytes;

/// Every text the chains name, in chain order, one line each ("<none>" for no text).
std::vector<std::string> ChainTexts(const std::string& dir)
{
    const RawProject raw = ReadRawProject(dir);
    const WalkResult walk = WalkRawProject(raw);
    std::vector<std::string> lines;
    // Each offset gives exactly one line, even when there is no text or it cannot be read, so the
    // lists taken before and after a compaction stay aligned and a mismatch points at the field
    // that changed. Offsets themselves are left out because a compaction may move a text.
    auto add = [&](const std::string& where, uint32_t offset) {
        std::string text;
        if (offset == kNoText) text = "<none>";
        else if (!raw.Text(offset, &text)) text = "<unreadable>";
        lines.push_back(where + "=" + text);
    };
    // The text offsets of the header lie four bytes apart, so stepping by 4 reaches them all.
    // kHdrAudioSizeLow falls inside that range but is not a text offset, and reading it as one
    // would put a meaningless line into the list.
    for (uint32_t field = kHdrAudioDir; field <= kHdrProducer; field += 4)
        if (field != kHdrAudioSizeLow) add("header " + std::to_string(field), Le32(raw.ncc, field));
    // Only records reached through the chains are listed, so texts of deleted records do not
    // count. Ids start at 1 and the vectors at 0, hence the "- 1" when a record is fetched.
    for (int sectionId : walk.sectionOrder) {
        const RawSection& section = raw.sections[sectionId - 1];
        const std::string where = "S" + std::to_string(sectionId);
        add(where + " heading", section.heading);
        add(where + " second", section.second);
        add(where + " third", section.third);
        for (int phraseId : walk.phrases.at(sectionId)) {
            const RawPhrase& phrase = raw.phraseRecords[phraseId - 1];
            const std::string at = where + " P" + std::to_string(phraseId);
            add(at + " audio", phrase.audio);
            add(at + " page", phrase.pageText);
            add(at + " string", phrase.phraseString);
        }
    }
    return lines;
}

/// A project whose texts went through the book's own edits: escaped project texts and
/// headings, raw audio names, second texts and phrase strings (with "&"), Shift-JIS, a
/// page label, an audio name shared by a divided phrase, and garbage from rewrites.
void WriteEditedProject(const std::string& dir)
{
    // The phrases get ids 2, 3, 4 in section 1 and 5, 6 in section 2, because phrase record 1 of a
    // project is a deleted one. The next new phrase is therefore 7.
    FixtureBook fixture = SimpleBook({3, 2});
    fixture.sections[0].phrases[0].audio = "a&b.wav";
    fixture.sections[0].phrases[1].audio = Utf8ToCp932("表&.wav");
    WriteFixtureProject(dir, fixture);
    TraceCapture quiet;
    CIntermediateBook book;
    ASSERT_EQ(book.OpenBook(NccPath(dir).c_str(), nullptr), 1);
    IMDBOOK_PRJ_INFO info;
    // The whole info is read first and then handed back, so the fields not assigned below return
    // to the project with the values it already had.
    ASSERT_EQ(book.GetProjectInfo(&info), 0);
    info.strTitle = "Tom & Jerry <2>";
    info.strAuthor = Utf8ToCp932("作者 & 語り").c_str();
    ASSERT_EQ(book.SetProjectInfo(&info), 0);
    info.strTitle = "A longer title that no longer fits & is appended";
    ASSERT_EQ(book.SetProjectInfo(&info), 0);
    ASSERT_EQ(book.SetSectionString(1, "Heading & one", "raw <second> & text", 0), 0);
    ASSERT_EQ(book.SetSectionString(1, "Heading & one, rewritten longer", nullptr, 1), 0);
    ASSERT_EQ(book.SetPhraseString(3, "&amp; stays as given"), 0);
    ASSERT_EQ(book.SetAbnormalPage(2, 5, IMD_PAGE_FRONT, "i & ii"), 0);
    // The cut at 400 ms lies inside phrase 2, which is 1000 ms long. The order becomes S1[2,7,3,4]
    // S2[5,6], which gives the compaction two records that name one text entry.
    ASSERT_NE(book.DividePhrase(1, 2, 400), -1);  // phrase 7 shares the audio name of 2
    ASSERT_NE(book.SetAudioDir("audio&more/"), nullptr);
    ASSERT_EQ(book.CloseBook(), 0);
}

// Compares the project before and after a successful compaction: texts by value, chains by order,
// files by name and size. It then opens the result through the class, because sound files alone
// would not show that the book accepts them.
TEST(CIntermediateBookCompactTest, EveryTextIsKeptByteForByteAndTheGarbageGoes)
{
    TempDir dir;
    TraceCapture quiet;
    WriteEditedProject(dir.Path());
    const std::vector<std::string> texts = ChainTexts(dir.Path());
    const std::string order = WalkRawProject(dir.Path()).Order();
    const auto before = SnapshotDirectory(dir.Path());
    const size_t tableBefore = before.at("ImdTxtTabl.imtt").size();

    CIntermediateBook book;
    // The compaction takes a path and runs on an object with no project open. It has to leave the
    // object closed again, otherwise the OpenBook further down would meet a project still in use.
    ASSERT_EQ(book.CreateNewTextTable(NccPath(dir.Path()).c_str()), 0);
    EXPECT_EQ(book.IsMidstParse(), 0);

    EXPECT_EQ(ChainTexts(dir.Path()), texts);
    const RawProject raw = ReadRawProject(dir.Path());
    const WalkResult walk = WalkRawProject(raw);
    EXPECT_EQ(walk.Faults(), "");
    EXPECT_EQ(walk.Order(), order);
    EXPECT_LT(raw.texts.size(), tableBefore);
    // The offsets of phrases 7 and 2 are compared, not their texts. A compaction that copied the
    // name once per phrase would pass the text comparison and still store it twice.
    EXPECT_EQ(raw.phraseRecords[6].audio, raw.phraseRecords[1].audio);  // still one shared entry
    // Only the three project files: no backup and no work table is left behind.
    const auto after = SnapshotDirectory(dir.Path());
    // Equal counts together with every old name still present mean that the set of files is the
    // same, so an extra file of any name is noticed.
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [name, bytes] : before) EXPECT_EQ(after.count(name), 1u) << name;
    // A compaction changes the text offsets inside the records, not the number of records, so both
    // record files must keep their sizes.
    EXPECT_EQ(after.at("Ncc.imdn").size(), before.at("Ncc.imdn").size());
    EXPECT_EQ(after.at("ImdPhrInfo.imph").size(), before.at("ImdPhrInfo.imph").size());

    ASSERT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 1);
    EXPECT_EQ(book.CheckBookLegal(), 1);
    EXPECT_EQ(std::string(book.GetAudioDir()), "audio&more/");
    IMDBOOK_PRJ_INFO info;
    ASSERT_EQ(book.GetProjectInfo(&info), 0);
    // The title was escaped once when it was set. A compaction that passed texts through the
    // escaping setters again would turn "&amp;" into "&amp;amp;" here.
    EXPECT_EQ(std::string(info.strTitle), "A longer title that no longer fits &amp; is appended");
}

TEST(CIntermediateBookCompactTest, AFailedWriteAtAnyStepRestoresTheProjectByteForByte)
{
    TempDir dir;
    TraceCapture quiet;
    WriteEditedProject(dir.Path());
    const auto before = SnapshotDirectory(dir.Path());
    const std::vector<std::string> texts = ChainTexts(dir.Path());
    int failures = 0;
    // One folder serves all rounds. That works because each failed round must restore it exactly,
    // which the snapshot comparison checks before the next round starts. The round in which no
    // write fails is the one that had fewer than n writes, and it ends the loop.
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        ASSERT_LT(n, 200) << "the compaction never succeeds";
        CIntermediateBook book;
        int result = 0;
        bool fired = false;
        {
            FailNthWrite failure(n);
            result = book.CreateNewTextTable(NccPath(dir.Path()).c_str());
            fired = failure.Fired();
        }
        EXPECT_EQ(book.IsMidstParse(), 0);
        if (!fired) {
            EXPECT_EQ(result, 0);
            break;
        }
        ++failures;
        EXPECT_EQ(result, -1);
        EXPECT_EQ(book.GetImdLastError(), IMDERR_WRITE);
        EXPECT_EQ(SnapshotDirectory(dir.Path()), before);
    }
    // Backups of three files, the texts, the header and every record: many steps failed.
    EXPECT_GT(failures, 10);
    EXPECT_EQ(ChainTexts(dir.Path()), texts);
    EXPECT_EQ(WalkRawProject(dir.Path()).Faults(), "");
}

// Each case prepares a sound project, brings in one reason to refuse, and expects -1, the matching
// error code and untouched files. Cases with a damaged chain are included: a compaction must not
// write a new table from chains it cannot follow to a proper end.
TEST(CIntermediateBookCompactTest, RefusalsChangeNothing)
{
    struct Case {
        const char* name;
        FixtureBook book;
        std::function<void(const std::string&)> prepare;
        bool keepOpen;  // the compacting object has a project open
        int error;
        bool messageBox;
    };
    const auto none = [](const std::string&) {};
    // The looping case sends phrase 4, the last of S1[2,3,4], back to phrase 2. No case expects a
    // message box, so a refusal is reported through the error code alone.
    const Case cases[] = {
        {"a project is open here", SimpleBook({2}), none, true, IMDERR_ALREADY_OPEN, false},
        {"no project", SimpleBook({2}),
         [](const std::string& d) {
             for (const char* name : {"Ncc.imdn", "ImdPhrInfo.imph", "ImdTxtTabl.imtt"})
                 std::filesystem::remove(ProjectFile(d, name));
         },
         false, IMDERR_OPEN, false},
        {"read-only project", SimpleBook({2}),
         [](const std::string& d) { SetFileAttributesA(NccPath(d).c_str(), FILE_ATTRIBUTE_READONLY); }, false,
         IMDERR_READ_ONLY, false},
        {"older project", SimpleBook({2}), [](const std::string& d) { PatchLe32(NccPath(d), kHdrMagic, 0x12345678); },
         false, IMDERR_OLD_VERSION, false},
        {"a backup left by an earlier compaction", SimpleBook({2}),
         [](const std::string& d) { WriteFileBytes(ProjectFile(d, "Ncc"), "the only sound copy"); }, false,
         IMDERR_OPEN, false},
        {"a new table left by an earlier compaction", SimpleBook({2}),
         [](const std::string& d) { WriteFileBytes(ProjectFile(d, "ImdTxtTabl.txt"), "texts"); }, false, IMDERR_OPEN,
         false},
        {"a text table without an extension has no backup name", SimpleBook({2}),
         [](const std::string& d) {
             std::filesystem::rename(ProjectFile(d, "ImdTxtTabl.imtt"), ProjectFile(d, "Texts"));
             // The length 6 is given so that the terminating zero is part of the patch. Without it
             // the shorter name would be followed by the tail of the longer old one, and the
             // header would name a file that does not exist.
             PatchBytes(NccPath(d), kHdrTextName, std::string("Texts\0", 6));
         },
         false, IMDERR_OPEN, false},
        {"empty section", SimpleBook({2, 0, 1}), none, false, IMDERR_DELETED_PHRASE, false},
        {"looping phrase chain", SimpleBook({3}),
         [](const std::string& d) { PatchLe32(ProjectFile(d, "ImdPhrInfo.imph"), PhraseOffset(4) + kPhrNext, 2); },
         false, IMDERR_DELETED_PHRASE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TraceCapture capture;
        WriteFixtureProject(dir.Path(), c.book);
        c.prepare(dir.Path());
        CIntermediateBook book;
        if (c.keepOpen) {
            // The second argument 1 opens the project read-only. An open project of either kind is
            // enough for the refusal, and it must still be open afterwards.
            ASSERT_EQ(book.ImdParseNcc(NccPath(dir.Path()).c_str(), 1), 0);
        }
        // Taken after the preparation and the opening, so the damage or leftover file of the case
        // belongs to the state that has to be preserved.
        const auto before = SnapshotDirectory(dir.Path());
        EXPECT_EQ(book.CreateNewTextTable(NccPath(dir.Path()).c_str()), -1);
        EXPECT_EQ(book.GetImdLastError(), c.error);
        EXPECT_EQ(book.IsMidstParse(), c.keepOpen ? 1 : 0);
        EXPECT_EQ(SnapshotDirectory(dir.Path()), before);
        EXPECT_EQ(capture.MessageBoxes().size(), c.messageBox ? 1u : 0u);
        // Windows does not delete a read-only file, so the attribute is cleared before TempDir
        // removes the folder. For the other cases this changes nothing that matters.
        SetFileAttributesA(NccPath(dir.Path()).c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

/// The folder after an editable open and close, as a user finds it.
std::map<std::string, std::string> OpenedAndClosed(const std::string& dir)
{
    CIntermediateBook book;
    // EXPECT is used because an ASSERT can only stand in a function returning void, and this one
    // returns the snapshot.
    EXPECT_EQ(book.OpenBook(NccPath(dir).c_str(), nullptr), 1);
    EXPECT_EQ(book.CloseBook(), 0);
    return SnapshotDirectory(dir);
}

// The old and the new project are first produced without any interruption. Then the compaction is
// ended before its first name change, its second, and so on, each time in a fresh folder, and the
// next editable open must arrive at exactly one of those two states.
TEST(CIntermediateBookCompactTest, AKillAtAnyMoveOfTheCommitLeavesTheOldOrTheNewProjectWholeAtTheNextOpen)
{
    constexpr int kKilled = 77;
    TraceCapture quiet;
    TempDir reference;
    WriteEditedProject(reference.Path());
    // The reference states are taken after an open and close, since an editable open may itself
    // write. Comparing with the files straight after the edits could report a difference that has
    // nothing to do with the compaction.
    const auto before = OpenedAndClosed(reference.Path());
    {
        CIntermediateBook book;
        ASSERT_EQ(book.CreateNewTextTable(NccPath(reference.Path()).c_str()), 0);
    }
    const auto after = OpenedAndClosed(reference.Path());
    ASSERT_NE(after, before);

    bool sawOld = false;
    bool sawNew = false;
    for (int n = 1;; ++n) {
        SCOPED_TRACE("killed before name change " + std::to_string(n));
        ASSERT_LT(n, 40) << "the compaction never completes";
        TempDir dir;
        WriteEditedProject(dir.Path());
        (void)OpenedAndClosed(dir.Path());
        // The compaction runs in a child because the kill ends the whole process, with no
        // destructor or error path to tidy up. Exit code 77 means killed, 0 completed and 2
        // refused or failed, and the last one ends the test.
        kelm::testing::ChildProcess child([&](kelm::testing::ChildChannel&) {
            CIntermediateBook book;
            kelm::platform::ExitAtNthNameChange kill(n, kKilled);
            return book.CreateNewTextTable(NccPath(dir.Path()).c_str()) == 0 ? 0 : 2;
        });
        ASSERT_TRUE(child.Started());
        const int code = child.Wait();
        ASSERT_TRUE(code == 0 || code == kKilled) << code;

        // Nothing may be read before the interrupted save is settled.
        {
            const auto left = SnapshotDirectory(dir.Path());
            CIntermediateBook readOnly;
            // While the journal exists the three files may belong to different states. A read-only
            // open may not write, so it cannot settle them and has to refuse, leaving every file
            // as found.
            if (left.count("~Ncc.imdn.commit") != 0) {
                EXPECT_EQ(readOnly.ImdParseNcc(NccPath(dir.Path()).c_str(), 1), -1);
                EXPECT_EQ(readOnly.GetImdLastError(), IMDERR_OPEN);
                EXPECT_EQ(SnapshotDirectory(dir.Path()), left);
            }
        }
        // A kill before the journal was in place leaves the old project and the work files
        // of the compaction, which the next compaction refuses to overwrite.
        auto settled = OpenedAndClosed(dir.Path());
        // erase returns 1 only when the name was there, so this both proves that the work files
        // exist and takes them out of the comparison below. For later kills they stay in the map,
        // and a leftover would fail the test.
        if (n == 1) {
            for (const char* work : {"Ncc", "ImdPhrInfo", "ImdTxtTabl.txt"}) EXPECT_EQ(settled.erase(work), 1u);
        }
        EXPECT_TRUE(settled == before || settled == after) << "files left: " << [&] {
            std::string names;
            for (const auto& [name, bytes] : settled) names += name + " ";
            return names;
        }();
        sawOld = sawOld || settled == before;
        sawNew = sawNew || settled == after;
        EXPECT_EQ(WalkRawProject(dir.Path()).Faults(), "");
        // The first kill is excluded because its work files were erased from the map but still lie
        // in the folder, so the two snapshots could not be equal.
        if (n > 1) {
            EXPECT_EQ(OpenedAndClosed(dir.Path()), settled);  // settled once for good
        }
        if (code == 0) break;
    }
    // Both outcomes must have occurred. If every kill led to the same state, the loop would not
    // have exercised both undoing and completing a commit.
    EXPECT_TRUE(sawOld);
    EXPECT_TRUE(sawNew);
}

// Every journal here is malformed or names something outside the book's folder. Opening must
// discard it and carry on with the project as it stands, because following it could replace or
// delete files that the commit never created.
TEST(CIntermediateBookCompactTest, AJournalThatIsNotOursIsDeletedWithoutTouchingWhatItNames)
{
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"a name outside the folder", "kelm project commit 1\nncc\t~Ncc.imdn.$$$\nside\tImdTxtTabl.imtt\t../victim\t~x\n"},
        {"an absolute name", "kelm project commit 1\nncc\t/tmp\nside\tImdTxtTabl.imtt\tkeep.txt\t~x\n"},
        {"no ncc line", "kelm project commit 1\nside\tImdTxtTabl.imtt\tkeep.txt\t~x\n"},
        {"another format", "kelm project commit 9\nncc\tkeep.txt\n"},
        {"cut short", "kelm project commit 1\nncc\tkeep.txt"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture quiet;
        // The book lies one level below the temporary folder, so "../victim" is a real file that
        // the test owns and can check, yet outside the folder of the project.
        TempDir top;
        const std::string dir = top.File("book");
        std::filesystem::create_directories(dir);
        WriteFixtureProject(dir, SimpleBook({2}));
        WriteFileBytes(top.File("victim"), "outside");
        WriteFileBytes(dir + "/keep.txt", "kept");
        const auto clean = OpenedAndClosed(dir);
        WriteFileBytes(dir + "/~Ncc.imdn.commit", c.text);
        // Equality with the clean snapshot covers three things at once: the project is unchanged,
        // keep.txt survives although some journals name it, and the journal itself is gone.
        EXPECT_EQ(OpenedAndClosed(dir), clean);
        EXPECT_EQ(kelm::testing::ReadFileBytes(top.File("victim")), "outside");
    }
}

// Settling an interrupted commit can itself be blocked, here by another handle on the text table.
// The open must then fail without using up the backup or the journal, so that a later open can
// still finish the work.
TEST(CIntermediateBookCompactTest, AnUndoingThatCannotFinishKeepsEverythingForTheNextOpen)
{
    TraceCapture quiet;
    TempDir dir;
    WriteEditedProject(dir.Path());
    const auto before = OpenedAndClosed(dir.Path());
    // A kill after the text table was replaced: the old header with the new table.
    kelm::testing::ChildProcess child([&](kelm::testing::ChildChannel&) {
        CIntermediateBook book;
        // Three name changes are carried out and the fourth is not. The assertion on the backup
        // below confirms that this is the point where the old table has been set aside.
        kelm::platform::ExitAtNthNameChange kill(4, 77);
        return book.CreateNewTextTable(NccPath(dir.Path()).c_str());
    });
    ASSERT_TRUE(child.Started());
    ASSERT_EQ(child.Wait(), 77);
    const auto interrupted = SnapshotDirectory(dir.Path());
    ASSERT_EQ(interrupted.count("~ImdTxtTabl.imtt.bak"), 1u);

    {
        // The new table held open without delete sharing: the old one cannot go back.
        kelm::platform::FileHandle held(CreateFileA(ProjectFile(dir.Path(), "ImdTxtTabl.imtt").c_str(), GENERIC_READ,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held);
        CIntermediateBook book;
        EXPECT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), nullptr), -1);
        EXPECT_EQ(book.GetImdLastError(), IMDERR_OPEN);
        EXPECT_EQ(SnapshotDirectory(dir.Path()), interrupted);
    }
    // The handle was closed at the end of the block above, so the same undoing now goes through
    // and gives back the project as it was before the compaction.
    EXPECT_EQ(OpenedAndClosed(dir.Path()), before);
}

}  // namespace
