// Compaction of the text table, judged on the bytes on disk: every text a record of the
// chains names reads the same before and after, the garbage is gone, and a compaction
// that fails at any write, or is refused, leaves the project byte for byte as it was.
#include "lib/book/CIntermediateBook.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lib/book/tests/BookChecks.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"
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
    auto add = [&](const std::string& where, uint32_t offset) {
        std::string text;
        if (offset == kNoText) text = "<none>";
        else if (!raw.Text(offset, &text)) text = "<unreadable>";
        lines.push_back(where + "=" + text);
    };
    for (uint32_t field = kHdrAudioDir; field <= kHdrProducer; field += 4)
        if (field != kHdrAudioSizeLow) add("header " + std::to_string(field), Le32(raw.ncc, field));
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
    FixtureBook fixture = SimpleBook({3, 2});
    fixture.sections[0].phrases[0].audio = "a&b.wav";
    fixture.sections[0].phrases[1].audio = Utf8ToCp932("表&.wav");
    WriteFixtureProject(dir, fixture);
    TraceCapture quiet;
    CIntermediateBook book;
    ASSERT_EQ(book.OpenBook(NccPath(dir).c_str(), nullptr), 1);
    IMDBOOK_PRJ_INFO info;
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
    ASSERT_NE(book.DividePhrase(1, 2, 400), -1);  // phrase 7 shares the audio name of 2
    ASSERT_NE(book.SetAudioDir("audio&more/"), nullptr);
    ASSERT_EQ(book.CloseBook(), 0);
}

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
    ASSERT_EQ(book.CreateNewTextTable(NccPath(dir.Path()).c_str()), 0);
    EXPECT_EQ(book.IsMidstParse(), 0);

    EXPECT_EQ(ChainTexts(dir.Path()), texts);
    const RawProject raw = ReadRawProject(dir.Path());
    const WalkResult walk = WalkRawProject(raw);
    EXPECT_EQ(walk.Faults(), "");
    EXPECT_EQ(walk.Order(), order);
    EXPECT_LT(raw.texts.size(), tableBefore);
    EXPECT_EQ(raw.phraseRecords[6].audio, raw.phraseRecords[1].audio);  // still one shared entry
    // Only the three project files: no backup and no work table is left behind.
    const auto after = SnapshotDirectory(dir.Path());
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [name, bytes] : before) EXPECT_EQ(after.count(name), 1u) << name;
    EXPECT_EQ(after.at("Ncc.imdn").size(), before.at("Ncc.imdn").size());
    EXPECT_EQ(after.at("ImdPhrInfo.imph").size(), before.at("ImdPhrInfo.imph").size());

    ASSERT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 1);
    EXPECT_EQ(book.CheckBookLegal(), 1);
    EXPECT_EQ(std::string(book.GetAudioDir()), "audio&more/");
    IMDBOOK_PRJ_INFO info;
    ASSERT_EQ(book.GetProjectInfo(&info), 0);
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
         false, IMDERR_OLD_VERSION, true},
        {"a backup left by an earlier compaction", SimpleBook({2}),
         [](const std::string& d) { WriteFileBytes(ProjectFile(d, "Ncc"), "the only sound copy"); }, false,
         IMDERR_OPEN, false},
        {"a new table left by an earlier compaction", SimpleBook({2}),
         [](const std::string& d) { WriteFileBytes(ProjectFile(d, "ImdTxtTabl.txt"), "texts"); }, false, IMDERR_OPEN,
         false},
        {"a text table without an extension has no backup name", SimpleBook({2}),
         [](const std::string& d) {
             std::filesystem::rename(ProjectFile(d, "ImdTxtTabl.imtt"), ProjectFile(d, "Texts"));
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
            ASSERT_EQ(book.ImdParseNcc(NccPath(dir.Path()).c_str(), 1), 0);
        }
        const auto before = SnapshotDirectory(dir.Path());
        EXPECT_EQ(book.CreateNewTextTable(NccPath(dir.Path()).c_str()), -1);
        EXPECT_EQ(book.GetImdLastError(), c.error);
        EXPECT_EQ(book.IsMidstParse(), c.keepOpen ? 1 : 0);
        EXPECT_EQ(SnapshotDirectory(dir.Path()), before);
        EXPECT_EQ(capture.MessageBoxes().size(), c.messageBox ? 1u : 0u);
        SetFileAttributesA(NccPath(dir.Path()).c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

}  // namespace
