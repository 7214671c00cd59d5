// The project files and the life cycle of CIntermediateBook, judged on the bytes on disk.
#include "lib/book/CIntermediateBook.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "lib/book/tests/RawProjectFiles.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/WinTime.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/TestSupport.h"

namespace {

using namespace kelm::book::testing;
using kelm::platform::TraceCapture;
using kelm::platform::Utf8ToCp932;
using kelm::testing::ReadFileBytes;
using kelm::testing::TempDir;
using kelm::testing::WriteFileBytes;

// The two 32-bit halves are joined into one count of 100-nanosecond ticks so that times compare
// with a plain less-or-equal. No time zone is applied, so results compare only with others made
// from local times. If the conversion fails, the expectation records it and the result is 0.
uint64_t LocalTicks(const SYSTEMTIME& time)
{
    FILETIME file{};
    EXPECT_TRUE(SystemTimeToFileTime(&time, &file));
    return static_cast<uint64_t>(file.dwHighDateTime) << 32 | file.dwLowDateTime;
}

// "Ncc.imdn" is marked in both modes and allThree adds the phrase file and the text table, so a
// caller can tell a project with one write-protected file from one fully protected. The results of
// the calls are not checked.
void MakeReadOnly(const std::string& dir, bool allThree)
{
    SetFileAttributesA(NccPath(dir).c_str(), FILE_ATTRIBUTE_READONLY);
    if (!allThree) return;
    SetFileAttributesA(ProjectFile(dir, "ImdPhrInfo.imph").c_str(), FILE_ATTRIBUTE_READONLY);
    SetFileAttributesA(ProjectFile(dir, "ImdTxtTabl.imtt").c_str(), FILE_ATTRIBUTE_READONLY);
}

TEST(CIntermediateBookFilesTest, NewProjectIsTheHandComputedImage)
{
    TempDir dir;
    TraceCapture quiet;
    SYSTEMTIME before{};
    SYSTEMTIME after{};
    // The clock is read just before and just after the open, so the creation time in the title can
    // be checked without knowing it beforehand.
    GetLocalTime(&before);
    CIntermediateBook book;
    IMDBOOK_PRJ_INFO info;
    // The result 2 stands for a project that was created; an existing one gives 1 and a failure
    // -1.
    ASSERT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), &info), 2);
    GetLocalTime(&after);
    EXPECT_EQ(book.IsCreateNewBook(), 1);
    EXPECT_EQ(book.IsEditableBook(), 1);
    EXPECT_EQ(book.IsMidstParse(), 1);
    EXPECT_EQ(std::string(book.GetAudioDir()), dir.Path() + "/");
    ASSERT_EQ(book.CloseBook(), 0);

    // The title is the local creation time, "%d/%02d/%02d/%d:%d:%02d.%03d".
    const std::string texts = ReadFileBytes(dir.File("ImdTxtTabl.imtt"));
    // The title is the first entry of the text table: four bytes of length, then the text. The
    // length counts one byte more than the title has characters, hence the minus 1.
    const std::string title = texts.substr(4, Le32(texts, 0) - 1);
    SYSTEMTIME created{};
    int year, month, day, hour, minute, second, millis;
    // All seven numbers must be read before they are used below; a title of another shape ends the
    // test here and is printed.
    ASSERT_EQ(std::sscanf(title.c_str(), "%d/%d/%d/%d:%d:%d.%d", &year, &month, &day, &hour, &minute, &second,
                          &millis), 7) << title;
    char formatted[64];
    // Reading numbers back ignores leading zeros, so "2024/3/5" would pass the scan. Printing the
    // numbers again in the expected format gives "2024/03/05" and so also checks the padding,
    // which hour and minute do not have.
    std::snprintf(formatted, sizeof formatted, "%d/%02d/%02d/%d:%d:%02d.%03d", year, month, day, hour, minute,
                  second, millis);
    EXPECT_EQ(title, formatted);
    // The third member is the day of the week. It can stay 0 because the conversion to FILETIME
    // ignores it.
    created = SYSTEMTIME{static_cast<WORD>(year), static_cast<WORD>(month), 0, static_cast<WORD>(day),
                         static_cast<WORD>(hour), static_cast<WORD>(minute), static_cast<WORD>(second),
                         static_cast<WORD>(millis)};
    EXPECT_LE(LocalTicks(before), LocalTicks(created));
    EXPECT_LE(LocalTicks(created), LocalTicks(after));
    EXPECT_EQ(std::string(info.strTitle), title);
    EXPECT_EQ(std::string(info.strLanguage), "en");
    EXPECT_EQ(std::string(info.strCharset), "iso-8859-1");

    // The order of the three entries matters: title, language, charset. Each offset below is the
    // sum of the sizes of the entries before it, so another order would change both the table and
    // the header.
    const std::string expectedTexts = TextEntry(title) + TextEntry("en") + TextEntry("iso-8859-1");
    const uint32_t languageOffset = static_cast<uint32_t>(TextEntry(title).size());
    const uint32_t charsetOffset = languageOffset + static_cast<uint32_t>(TextEntry("en").size());

    // The header is built byte by byte from numbers instead of from the structures of the library,
    // so a change of layout or packing there shows up as a difference. The new file is this header
    // alone, with no section record behind it.
    std::string header(212, '\0');
    PutLe32(header, 0, 0xFF00FF01u);
    // These four values are sizes: the header itself with 212 bytes, a section record with 60, a
    // phrase record with 44, and one more of 20.
    PutLe32(header, 4, 212);
    PutLe32(header, 8, 60);
    PutLe32(header, 12, 44);
    PutLe32(header, 16, 20);
    // Exactly 15 bytes are replaced by 15 characters, which keeps the header at 212 bytes and
    // leaves the rest of the name field zero, so the name is terminated. The next name starts at
    // 68, 32 bytes further on.
    header.replace(36, 15, "ImdTxtTabl.imtt");
    header.replace(68, 15, "ImdPhrInfo.imph");
    // These fields hold 0xFFFFFFFF for "none". Zero cannot serve for that, since 0 is a valid text
    // offset: the title lies there.
    for (uint32_t offset : {156u, 164u, 168u, 172u, 184u, 192u, 196u, 200u, 204u}) PutLe32(header, offset, 0xFFFFFFFFu);
    PutLe32(header, 160, 0);  // title
    PutLe32(header, 176, languageOffset);
    PutLe32(header, 188, charsetOffset);

    std::string phrases(44, '\0');  // phrase record 1: deleted, its three texts none
    for (uint32_t offset : {32u, 36u, 40u}) PutLe32(phrases, offset, 0xFFFFFFFFu);

    EXPECT_EQ(ReadFileBytes(NccPath(dir.Path())), header);
    EXPECT_EQ(ReadFileBytes(dir.File("ImdPhrInfo.imph")), phrases);
    EXPECT_EQ(texts, expectedTexts);
    // The byte comparison shows that the image is the expected one; the walk shows in addition
    // that its links and offsets agree with each other. An empty string means no fault was found.
    EXPECT_EQ(WalkRawProject(dir.Path()).Faults(), "");
}

// One row of the open table. A result of 1 is an existing project, 2 a created one and -1 a
// refusal; error and editable are the state of the book right after the attempt.
struct OpenCase {
    const char* name;
    std::function<void(const std::string& dir)> setup;
    const char* file;  // relative to the folder
    int readOnly;
    int result;        // of OpenBook
    int error;
    int editable;
};

TEST(CIntermediateBookFilesTest, OpenAndCreateTable)
{
    // The list given to SimpleBook holds the number of phrases of each section, so this is one
    // section with two phrases, which get the ids 2 and 3.
    auto fixture = [](const std::string& dir) { WriteFixtureProject(dir, SimpleBook({2})); };
    // Creation needs both a missing or empty "Ncc.imdn" and an open that may write; the same
    // folder asked read-only gives IMDERR_OPEN. A write-protected "Ncc.imdn" is no failure: the
    // project opens, but is not editable.
    const OpenCase cases[] = {
        {"missing Ncc.imdn creates a project", [](const std::string&) {}, "Ncc.imdn", 0, 2, 0, 1},
        {"empty Ncc.imdn creates a project", [](const std::string& d) { WriteFileBytes(NccPath(d), ""); },
         "Ncc.imdn", 0, 2, 0, 1},
        {"existing project opens editable", fixture, "Ncc.imdn", 0, 1, 0, 1},
        {"asked read-only", fixture, "Ncc.imdn", 1, 1, 0, 0},
        {"Ncc.imdn without write bits", [&](const std::string& d) { fixture(d); MakeReadOnly(d, false); },
         "Ncc.imdn", 0, 1, 0, 0},
        {"no file with write bits", [&](const std::string& d) { fixture(d); MakeReadOnly(d, true); },
         "Ncc.imdn", 0, 1, 0, 0},
        {"missing folder", [](const std::string&) {}, "no/such/Ncc.imdn", 0, -1, IMDERR_OPEN, 0},
        {"read-only request of a missing project", [](const std::string&) {}, "Ncc.imdn", 1, -1, IMDERR_OPEN, 0},
        {"empty Ncc.imdn asked read-only", [](const std::string& d) { WriteFileBytes(NccPath(d), ""); },
         "Ncc.imdn", 1, -1, IMDERR_OPEN, 0},
        {"missing phrase file",
         [&](const std::string& d) { fixture(d); std::filesystem::remove(ProjectFile(d, "ImdPhrInfo.imph")); },
         "Ncc.imdn", 0, -1, IMDERR_OPEN, 0},
        {"a folder named Ncc.imdn", [](const std::string& d) { std::filesystem::create_directory(NccPath(d)); },
         "Ncc.imdn", 0, -1, IMDERR_OPEN, 0},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TraceCapture quiet;
        c.setup(dir.Path());
        // Taken after the setup, so a refused open is compared with the folder exactly as the case
        // left it.
        const auto before = SnapshotDirectory(dir.Path());
        CIntermediateBook book;
        const std::string path = ProjectFile(dir.Path(), c.file);
        // ImdParseNcc answers 0 for success, where OpenBook answers 1 or 2. The mapping to 1 and
        // -1 lets both share the result column; a read-only row therefore cannot tell an opened
        // project from a created one.
        const int result = c.readOnly ? (book.ImdParseNcc(path.c_str(), 1) == 0 ? 1 : -1)
                                      : book.OpenBook(path.c_str(), nullptr);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(book.GetImdLastError(), c.error);
        EXPECT_EQ(book.IsEditableBook(), c.editable);
        EXPECT_EQ(book.IsMidstParse(), c.result > 0 ? 1 : 0);
        // A refused open must leave nothing behind, for instance no half-made project in the
        // folder that lacked one.
        if (c.result < 0) {
            EXPECT_EQ(SnapshotDirectory(dir.Path()), before);
        }
        if (c.result > 0) {
            EXPECT_EQ(book.CloseBook(), 0);
            EXPECT_EQ(WalkRawProject(dir.Path()).Faults(), "");
        }
        // Write access to "Ncc.imdn" is given back before the temporary folder goes out of scope.
        // In the rows without such a file the call has nothing to act on, and its result is
        // ignored.
        SetFileAttributesA(NccPath(dir.Path()).c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

TEST(CIntermediateBookFilesTest, EmptyNccKeepsWhatTheOtherFilesHold)
{
    // A crash can leave "Ncc.imdn" empty; the phrases and texts of the book must survive.
    TempDir dir;
    TraceCapture quiet;
    WriteFixtureProject(dir.Path(), SimpleBook({3}));
    const std::string phrases = ReadFileBytes(dir.File("ImdPhrInfo.imph"));
    const std::string texts = ReadFileBytes(dir.File("ImdTxtTabl.imtt"));
    // Only the header file is emptied; the phrase file and the text table keep their fixture
    // contents, which were read just above for the comparison.
    WriteFileBytes(NccPath(dir.Path()), "");

    CIntermediateBook book;
    ASSERT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 2);
    // Record 1 is the deleted one and the three phrases hold 2, 3 and 4, so 5 is next. A phrase
    // file started afresh would hold one record and give 2.
    EXPECT_EQ(book.GetNewPhrID(), 5);  // the old records keep their ids
    ASSERT_EQ(book.CloseBook(), 0);
    EXPECT_EQ(ReadFileBytes(dir.File("ImdPhrInfo.imph")), phrases);
    const std::string after = ReadFileBytes(dir.File("ImdTxtTabl.imtt"));
    ASSERT_GT(after.size(), texts.size());
    // The old table must be an unchanged prefix of the new one. Phrase records refer to texts by
    // their offset, so moving even one entry would make them point at the wrong text.
    EXPECT_EQ(after.substr(0, texts.size()), texts);
    const RawProject raw = ReadRawProject(dir.Path());
    // The new title was appended first, so its offset equals the old size of the table.
    EXPECT_EQ(Le32(raw.ncc, kHdrTitle), texts.size());
    EXPECT_EQ(WalkRawProject(raw).Faults(), "");
    // The header has been rebuilt, so the same path now counts as an existing project and gives 1
    // instead of 2.
    EXPECT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 1);
    ASSERT_EQ(book.CloseBook(), 0);

    // A creation whose write fails (a disk that fills up part way) leaves the kept files
    // and the empty "Ncc.imdn" as they were, so the next open tries again.
    for (int n = 1; n <= 4; ++n) {
        // Each round uses a folder of its own, so every write position meets the same starting
        // state: full phrase and text files beside an empty "Ncc.imdn".
        SCOPED_TRACE("write " + std::to_string(n) + " fails");
        TempDir failing;
        WriteFixtureProject(failing.Path(), SimpleBook({3}));
        WriteFileBytes(NccPath(failing.Path()), "");
        const auto before = SnapshotDirectory(failing.Path());
        {
            // The failure lives only inside this block. The retry below must run after its end, or
            // it could meet the same injected failure.
            kelm::platform::FailNthWrite failure(n, ERROR_DISK_FULL, 3);
            EXPECT_EQ(book.OpenBook(NccPath(failing.Path()).c_str(), nullptr), -1);
            // Without this check a round would prove nothing if the creation made fewer than n
            // writes. With n running to 4, it also shows that the creation makes at least four.
            EXPECT_TRUE(failure.Fired());
        }
        EXPECT_EQ(book.GetImdLastError(), IMDERR_WRITE);
        EXPECT_EQ(SnapshotDirectory(failing.Path()), before);
        // The same object is used again on purpose: a failed open must not leave it half open,
        // since an open book refuses a further OpenBook. The result 2 shows that the project is
        // created on this try.
        ASSERT_EQ(book.OpenBook(NccPath(failing.Path()).c_str(), nullptr), 2);
        ASSERT_EQ(book.CloseBook(), 0);
    }
}

TEST(CIntermediateBookFilesTest, SecondOpenIsRefusedAndLeavesTheOpenProject)
{
    TempDir dir;
    TempDir other;
    TraceCapture quiet;
    WriteFixtureProject(dir.Path(), SimpleBook({2}));
    CIntermediateBook book;
    ASSERT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 1);
    // The second path lies in an empty folder, where an accepted open would create a project. The
    // missing file checked below shows that the refusal comes before anything is created.
    EXPECT_EQ(book.OpenBook(NccPath(other.Path()).c_str(), nullptr), -1);
    EXPECT_EQ(book.GetImdLastError(), IMDERR_ALREADY_OPEN);
    EXPECT_FALSE(std::filesystem::exists(NccPath(other.Path())));
    IMD_SECTION_DATA section;
    // The refusal must not disturb the project opened first: its records can still be read and its
    // paths still name the first folder.
    EXPECT_EQ(book.ReadSectionData(1, &section, 1), 1);
    EXPECT_EQ(std::string(book.GetPhraseFilePath()), dir.File("ImdPhrInfo.imph"));
}

// One way to damage a valid project. The error is expected from parsing as well as from deleting,
// and messageBox tells whether each of the two calls shows a box.
struct Damage {
    const char* name;
    std::function<void(const std::string& dir)> apply;
    int error;
    bool messageBox;
};

TEST(CIntermediateBookFilesTest, DamagedHeadersAreRefusedWithoutChange)
{
    // The helpers return a function that runs later, once the folder exists. They capture by value
    // because their parameters are gone by then.
    auto patch = [](uint32_t offset, uint32_t value) {
        return [=](const std::string& d) { PatchLe32(NccPath(d), offset, value); };
    };
    // The text is a std::string since it may carry a NUL inside. The rows below pass the length
    // explicitly, for example 19 for the 18 characters of "../ImdPhrInfo.imph" and its NUL;
    // without it the string would stop before the NUL.
    auto name = [](uint32_t offset, std::string text) {
        return [=](const std::string& d) { PatchBytes(NccPath(d), offset, text); };
    };
    auto truncate = [](uintmax_t size) {
        return [=](const std::string& d) { std::filesystem::resize_file(NccPath(d), size); };
    };
    // A wrong magic gives IMDERR_OLD_VERSION, even when all other bytes are random too; a right
    // magic with bad sizes, names or length gives IMDERR_READ. A well-formed name of a file that
    // is not there gives IMDERR_OPEN. The random bytes come from a fixed seed, so every run sees
    // the same ones. The 32 letters fill the name field to its end and leave no room for a
    // terminator.
    const Damage cases[] = {
        {"older magic", patch(kHdrMagic, 0x12345678u), IMDERR_OLD_VERSION, false},
        {"random bytes",
         [](const std::string& d) {
             std::string bytes(4096, '\0');
             uint32_t seed = 7;
             for (char& c : bytes) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
             WriteFileBytes(NccPath(d), bytes);
         },
         IMDERR_OLD_VERSION, false},
        {"header size 300", patch(kHdrHeaderSize, 300), IMDERR_READ, false},
        {"header size 0", patch(kHdrHeaderSize, 0), IMDERR_READ, false},
        {"section size 61", patch(kHdrSectionSize, 61), IMDERR_READ, false},
        {"phrase size 4096", patch(kHdrPhraseSize, 4096), IMDERR_READ, false},
        {"text table name without NUL", name(kHdrTextName, std::string(32, 'A')), IMDERR_READ, false},
        {"phrase file name climbing out", name(kHdrPhraseName, std::string("../ImdPhrInfo.imph\0", 19)),
         IMDERR_READ, false},
        {"text table name with a folder", name(kHdrTextName, std::string("sub/x\0", 6)), IMDERR_READ, false},
        {"text table name empty", name(kHdrTextName, std::string(1, '\0')), IMDERR_READ, false},
        {"text table name of a missing file", name(kHdrTextName, std::string("Other.imtt\0", 11)), IMDERR_OPEN,
         false},
        {"Ncc.imdn cut inside the header", truncate(100), IMDERR_READ, false},
        {"Ncc.imdn of 4 bytes", truncate(4), IMDERR_READ, false},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TraceCapture capture;
        WriteFixtureProject(dir.Path(), SimpleBook({2, 1}));
        // The audio file gives the deletion below something it could remove by mistake.
        WriteFileBytes(dir.File("s1.wav"), "audio");
        c.apply(dir.Path());
        const auto before = SnapshotDirectory(dir.Path());

        CIntermediateBook book;
        EXPECT_EQ(book.ImdParseNcc(NccPath(dir.Path()).c_str(), 0), -1);
        EXPECT_EQ(book.GetImdLastError(), c.error);
        EXPECT_EQ(book.IsMidstParse(), 0);
        // Deletion takes the names of the files to remove from the project, so it must refuse a
        // header it cannot accept instead of removing a part. Audio deletion is asked for, to
        // include "s1.wav" in that rule.
        EXPECT_EQ(book.DeleteBook(NccPath(dir.Path()).c_str(), 1), -1);
        EXPECT_EQ(book.GetImdLastError(), c.error);
        EXPECT_EQ(SnapshotDirectory(dir.Path()), before);
        // Two boxes are expected because the parse and the deletion would each show one.
        EXPECT_EQ(capture.MessageBoxes().size(), c.messageBox ? 2u : 0u);
    }
}

TEST(CIntermediateBookFilesTest, ReadOnlyProjectRefusesEveryChangeAndStaysUnchanged)
{
    TempDir dir;
    TraceCapture quiet;
    WriteFixtureProject(dir.Path(), SimpleBook({2, 1}));
    MakeReadOnly(dir.Path(), true);
    const auto before = SnapshotDirectory(dir.Path());

    CIntermediateBook book;
    ASSERT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 1);
    ASSERT_EQ(book.IsEditableBook(), 0);
    IMD_SECTION_DATA section;
    IMD_PHRASE_DATA phrase;
    // The records, the project information and the header are read first, so the changes below are
    // handed valid data and the write protection is the reason left for refusing them.
    ASSERT_EQ(book.ReadSectionData(1, &section, 1), 1);
    ASSERT_EQ(book.ReadPhraseData(2, &phrase, 1), 1);
    IMDBOOK_PRJ_INFO info;
    ASSERT_EQ(book.GetProjectInfo(&info), 0);
    EXPECT_EQ(std::string(info.strTitle), "Fixture book");
    IMD_PROJECT_DATA header = *book.GetProjectData();
    CString name;
    CString text("text");

    // The methods report success in different ways: 0, 1, a non-null pointer, or an offset other
    // than IMD_NO_TEXT. Each entry turns its own way into true for "the change was accepted", so
    // the loop can treat them alike.
    const std::pair<const char*, std::function<bool()>> changes[] = {
        {"SetAudioDir", [&] { return book.SetAudioDir("elsewhere") != nullptr; }},
        {"GetNextAudioName", [&] { return book.GetNextAudioName(name) == 0; }},
        {"SetLastAudioNumber", [&] { return book.SetLastAudioNumber(9) == 0; }},
        {"SetProjectInfo", [&] { return book.SetProjectInfo(&info) == 0; }},
        {"SetProjectInfo(header)", [&] { return book.SetProjectInfo(&header) == 0; }},
        {"SaveTextToTable", [&] { return book.SaveTextToTable(text, IMD_NO_TEXT) != IMD_NO_TEXT; }},
        {"SetTotalAudioSize", [&] { return book.SetTotalAudioSize(1, 0) == 1; }},
        {"WriteSectionData", [&] { return book.WriteSectionData(1, &section) == 1; }},
        {"WritePhraseData", [&] { return book.WritePhraseData(2, &phrase) == 1; }},
        {"WriteProjectData", [&] { return book.WriteProjectData() == 1; }},
    };
    for (const auto& [operation, change] : changes) {
        SCOPED_TRACE(operation);
        EXPECT_FALSE(change());
        EXPECT_EQ(book.GetImdLastError(), IMDERR_READ_ONLY);
    }
    // Closing and opening again changes nothing on disk, so it is allowed for a read-only project
    // and is not among the refused calls above.
    EXPECT_EQ(book.CloseBookAndCreateAgain(), 1);
    EXPECT_EQ(book.CloseBook(), 0);
    EXPECT_EQ(SnapshotDirectory(dir.Path()), before);
    MakeReadOnly(dir.Path(), false);
    SetFileAttributesA(NccPath(dir.Path()).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(CIntermediateBookFilesTest, ClosedBookAnswersNotOpen)
{
    TempDir dir;
    TraceCapture quiet;
    WriteFixtureProject(dir.Path(), SimpleBook({3}));
    CIntermediateBook book;
    // On a book that was never opened the two ways to close answer -1, but CloseBookAndCreateAgain
    // answers 0, which is its value for failure.
    EXPECT_EQ(book.CloseBook(), -1);
    EXPECT_EQ(book.EndParseNcc(), -1);
    EXPECT_EQ(book.CloseBookAndCreateAgain(), 0);
    ASSERT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 1);
    EXPECT_EQ(book.GetItemInfo()->dwPhrases, 3u);
    // Three phrases of 1000 each give the 3000.
    EXPECT_EQ(book.GetItemInfo()->dwTotalTime, 3000u);
    ASSERT_EQ(book.CloseBook(), 0);

    EXPECT_EQ(book.IsMidstParse(), 0);
    // Closing clears the counts, but GetItemInfo must still return a usable pointer, because
    // callers read through it without a check.
    EXPECT_EQ(book.GetItemInfo()->dwPhrases, 0u);
    EXPECT_EQ(book.GetItemInfo()->dwTotalTime, 0u);
    // The path of the text table outlives the close, unlike the counts.
    EXPECT_EQ(std::string(book.GetTextTablePath()), dir.File("ImdTxtTabl.imtt"));
    EXPECT_EQ(book.FirstCheckState(0), -1);
    EXPECT_EQ(book.GetImdLastError(), IMDERR_NOT_OPEN);
    CString name;
    EXPECT_EQ(book.GetNextAudioName(name), -1);
    EXPECT_EQ(book.GetImdLastError(), IMDERR_NOT_OPEN);
    CPhraseInfo cursor;
    EXPECT_EQ(book.GetCurPhrase(&cursor), -1);
    // The refused calls on the closed book must not keep it from being opened again.
    EXPECT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 1);
}

TEST(CIntermediateBookFilesTest, OpeningAndClosingResetTheStoredAudioTotalOfAnEditableProject)
{
    TempDir dir;
    TraceCapture quiet;
    WriteFixtureProject(dir.Path(), SimpleBook({1}));
    // The total is one 64-bit number in two halves: 1 in the high half and 5000 in the low one
    // make 4294972296. Using both halves shows that neither is forgotten by the read or by the
    // reset.
    PatchLe32(NccPath(dir.Path()), kHdrAudioSizeLow, 5000);
    PatchLe32(NccPath(dir.Path()), kHdrAudioSizeHigh, 1);
    {
        CIntermediateBook book;
        // The second argument 1 asks for read-only. Such an open reports the stored total and
        // leaves it on disk, as the check after this block confirms once the book is gone.
        ASSERT_EQ(book.ImdParseNcc(NccPath(dir.Path()).c_str(), 1), 0);
        DWORD low = 0, high = 0;
        EXPECT_EQ(book.GetTotalAudioSize(&low, &high), 1);
        EXPECT_EQ(low, 5000u);
        EXPECT_EQ(high, 1u);
    }
    EXPECT_EQ(Le32(ReadFileBytes(NccPath(dir.Path())), kHdrAudioSizeLow), 5000u);
    CIntermediateBook book;
    ASSERT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 1);
    // The file is read while the book is still open, so the zero comes from opening and not from
    // closing.
    EXPECT_EQ(Le32(ReadFileBytes(NccPath(dir.Path())), kHdrAudioSizeLow), 0u);
    EXPECT_EQ(Le32(ReadFileBytes(NccPath(dir.Path())), kHdrAudioSizeHigh), 0u);
    // A new total of 7 gives the close something to reset; without it the zero found at the end
    // could still be the one written by the open.
    EXPECT_EQ(book.SetTotalAudioSize(7, 0), 1);
    ASSERT_EQ(book.CloseBook(), 0);
    EXPECT_EQ(Le32(ReadFileBytes(NccPath(dir.Path())), kHdrAudioSizeLow), 0u);
}

TEST(CIntermediateBookFilesTest, CloseAndCreateAgainReopensAsExistingFiles)
{
    TempDir dir;
    TraceCapture quiet;
    CIntermediateBook book;
    ASSERT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 2);
    const DWORD offset = book.SaveTextToTable(CString("kept"), IMD_NO_TEXT);
    ASSERT_NE(offset, IMD_NO_TEXT);
    // Taken after the text was saved, so the snapshot includes it and a lost entry would show.
    const auto before = SnapshotDirectory(dir.Path());

    ASSERT_NE(book.CloseBookAndCreateAgain(), 0);
    EXPECT_EQ(SnapshotDirectory(dir.Path()), before);  // nothing truncated
    CString text;
    // The offset was handed out before the reopen and must still lead to the same text.
    EXPECT_EQ(book.GetTextFromTable(text, offset), 1);
    EXPECT_EQ(std::string(text), "kept");
    CString name;
    // An audio name can only be handed out by an editable project, so this shows that the reopened
    // book kept its write access.
    EXPECT_EQ(book.GetNextAudioName(name), 0);

    // A file that vanished while open: the project closes instead of using a dead handle.
    std::filesystem::remove(dir.File("ImdPhrInfo.imph"));
    // This time one of the three files cannot be opened again. The answer is 0 and the whole
    // project ends up closed, not left with only some of its files.
    EXPECT_EQ(book.CloseBookAndCreateAgain(), 0);
    EXPECT_EQ(book.GetImdLastError(), IMDERR_OPEN);
    EXPECT_EQ(book.IsMidstParse(), 0);
}

// One access to one record. The two ids are those the error query reports; the kind of record that
// the call did not concern is reported as -1.
struct RecordCase {
    const char* name;
    std::function<void(const std::string& dir)> damage;
    std::function<int(CIntermediateBook&)> access;
    int result;
    int error;
    int sectionId;  // reported by GetImdLastError
    int phraseId;
    bool messageBox;
};

TEST(CIntermediateBookFilesTest, RecordAccessTable)
{
    // Sections 1 (phrases 2, 3) and 2 (phrase 4); phrase record 1 is deleted.
    auto none = [](const std::string&) {};
    // With mustExist 1 a deleted record counts as an error; with 0 it is delivered like any other.
    // The record is local to the function, since only the result and the reported error matter
    // here.
    auto readSection = [](int id, int mustExist) {
        return [=](CIntermediateBook& b) { IMD_SECTION_DATA r; return b.ReadSectionData(id, &r, mustExist); };
    };
    auto readPhrase = [](int id, int mustExist) {
        return [=](CIntermediateBook& b) { IMD_PHRASE_DATA r; return b.ReadPhraseData(id, &r, mustExist); };
    };
    auto writeSection = [](int id) {
        // A valid record is read from section 1 first, so the target id is the only thing wrong
        // with the write. The same is done with phrase 2 below.
        return [=](CIntermediateBook& b) {
            IMD_SECTION_DATA r;
            (void)b.ReadSectionData(1, &r, 1);
            return b.WriteSectionData(id, &r);
        };
    };
    auto writePhrase = [](int id) {
        return [=](CIntermediateBook& b) {
            IMD_PHRASE_DATA r;
            (void)b.ReadPhraseData(2, &r, 1);
            return b.WritePhraseData(id, &r);
        };
    };
    // The files hold sections 1 and 2 and phrases 1 to 4. Reading may not pass the last record, so
    // 3 and 5 fail; writing may also use the next new id, so the first refused ids are 4 and 6.
    // Only reads past the end show a message box. A record whose own id differs from its position
    // counts as deleted. The short phrase file has 142 bytes: record 4 starts at 132 and has 10 of
    // its 44 bytes.
    const RecordCase cases[] = {
        {"section 1", none, readSection(1, 1), 1, 0, 1, -1, false},
        {"section 0", none, readSection(0, 1), 0, IMDERR_BAD_ID, 0, -1, false},
        {"section -1", none, readSection(-1, 0), 0, IMDERR_BAD_ID, -1, -1, false},
        {"section past the file", none, readSection(3, 0), 0, IMDERR_ID_BEYOND_END, 3, -1, true},
        {"deleted section must exist", [](const std::string& d) { PatchLe32(NccPath(d), SectionOffset(2), 0); },
         readSection(2, 1), 0, IMDERR_DELETED_SECTION, 2, -1, false},
        {"deleted phrase 1 must exist", none, readPhrase(1, 1), 0, IMDERR_DELETED_PHRASE, -1, 1, false},
        {"deleted phrase 1 may be read", none, readPhrase(1, 0), 1, 0, -1, 1, false},
        {"phrase 0", none, readPhrase(0, 0), 0, IMDERR_BAD_ID, -1, 0, false},
        {"phrase past the file", none, readPhrase(5, 0), 0, IMDERR_ID_BEYOND_END, -1, 5, true},
        {"phrase naming another id must exist",
         [](const std::string& d) { PatchLe32(ProjectFile(d, "ImdPhrInfo.imph"), PhraseOffset(3) + kPhrOwn, 2); },
         readPhrase(3, 1), 0, IMDERR_DELETED_PHRASE, -1, 3, false},
        {"phrase naming another id may be read",
         [](const std::string& d) { PatchLe32(ProjectFile(d, "ImdPhrInfo.imph"), PhraseOffset(3) + kPhrOwn, 2); },
         readPhrase(3, 0), 1, 0, -1, 3, false},
        {"section naming another id must exist",
         [](const std::string& d) { PatchLe32(NccPath(d), SectionOffset(2) + kSecOwn, 1); }, readSection(2, 1), 0,
         IMDERR_DELETED_SECTION, 2, -1, false},
        {"phrase cut short",
         [](const std::string& d) { std::filesystem::resize_file(ProjectFile(d, "ImdPhrInfo.imph"), 3 * 44 + 10); },
         readPhrase(4, 0), 0, IMDERR_SHORT_READ, -1, 4, false},
        {"write section 0", none, writeSection(0), 0, IMDERR_BAD_ID, 0, -1, false},
        {"write section past the next new id", none, writeSection(4), 0, IMDERR_ID_BEYOND_END, 4, -1, false},
        {"write phrase past the next new id", none, writePhrase(6), 0, IMDERR_ID_BEYOND_END, -1, 6, false},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TraceCapture capture;
        WriteFixtureProject(dir.Path(), SimpleBook({2, 1}));
        CIntermediateBook book;
        ASSERT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 1);
        c.damage(dir.Path());  // while open: the opening pass would have repaired it
        const auto before = SnapshotDirectory(dir.Path());
        // Boxes are counted from here, so one shown while opening would not be charged to the
        // access.
        const size_t boxes = capture.MessageBoxes().size();
        ASSERT_EQ(book.FirstCheckState(0), 0);
        EXPECT_EQ(c.access(book), c.result);
        // Both start at 0, a value the query must replace: the rows expect -1 for the kind of
        // record not concerned.
        int sectionId = 0, phraseId = 0;
        EXPECT_EQ(book.GetImdLastError(&sectionId, &phraseId), c.error);
        EXPECT_EQ(sectionId, c.sectionId);
        EXPECT_EQ(phraseId, c.phraseId);
        EXPECT_EQ(capture.MessageBoxes().size() - boxes, c.messageBox ? 1u : 0u);
        // A refused access, a write above all, must not have changed a byte in the folder.
        if (c.result == 0) {
            EXPECT_EQ(SnapshotDirectory(dir.Path()), before);
        }
    }
}

TEST(CIntermediateBookFilesTest, RecordsAreWrittenInPlaceOrAppendedAsTheNextId)
{
    TempDir dir;
    TraceCapture quiet;
    WriteFixtureProject(dir.Path(), SimpleBook({2}));
    CIntermediateBook book;
    ASSERT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 1);
    // One section and phrase records 1 to 3 exist, so the next ids are 2 and 4.
    EXPECT_EQ(book.GetNewSecID(), 2);
    EXPECT_EQ(book.GetNewPhrID(), 4);
    IMD_PHRASE_DATA phrase;
    ASSERT_EQ(book.ReadPhraseData(3, &phrase, 1), 1);
    phrase.dwMark = 0x12345678u;
    ASSERT_EQ(book.WritePhraseData(3, &phrase), 1);
    EXPECT_EQ(book.IsEditedBook(), 1);
    const std::string phrases = ReadFileBytes(dir.File("ImdPhrInfo.imph"));
    // Three records of 44 bytes, 132 in all: the write replaced record 3 and did not append
    // another.
    EXPECT_EQ(phrases.size(), 3u * 44);
    EXPECT_EQ(Le32(phrases, PhraseOffset(3) + kPhrMark), 0x12345678u);
    EXPECT_EQ(Le32(phrases, PhraseOffset(3) + kPhrOwn), 3u);
    IMD_SECTION_DATA section;
    ASSERT_EQ(book.ReadSectionData(1, &section, 1), 1);
    section.iOwnID = 0;  // a record appended as the next id, unlinked
    ASSERT_EQ(book.WriteSectionData(2, &section), 1);
    // The header of 212 bytes and two sections of 60 make 332. The book is still open, so the
    // appended record reaches the file without waiting for the close.
    EXPECT_EQ(ReadFileBytes(NccPath(dir.Path())).size(), 212u + 2 * 60);
    EXPECT_EQ(book.GetNewSecID(), 3);
}

// One deletion with the files before and after it. A result of 0 is full success; -2 means that
// the project files are gone but some audio name was refused or could not be removed.
struct DeleteCase {
    const char* name;
    std::vector<std::string> audioNames;     // one phrase each (CP932 given as UTF-8)
    std::vector<std::string> filesOnDisk;    // audio files present before (UTF-8)
    int withAudio;
    int result;
    std::vector<std::string> remaining;      // files left in the folder (UTF-8)
};

TEST(CIntermediateBookFilesTest, DeleteBookTable)
{
    // Two phrases sharing a file, or a file already missing, are no failure. One refused name does
    // not stop the rest: "a.wav" is removed although three names beside it are refused. The second
    // byte of 表 and of ソ in CP932 is 5C, the code of the backslash, so a search for separators
    // byte by byte would take these names for paths.
    const DeleteCase cases[] = {
        {"shared audio goes once", {"a.wav", "a.wav", "b.wav"}, {"a.wav", "b.wav", "unrelated.txt"}, 1, 0,
         {"unrelated.txt"}},
        {"without audio", {"a.wav", "b.wav"}, {"a.wav", "b.wav"}, 0, 0, {"a.wav", "b.wav"}},
        {"missing audio is no failure", {"a.wav", "gone.wav"}, {"a.wav"}, 1, 0, {}},
        {"names with 表 and ソ", {"表.wav", "ソ.wav"}, {"表.wav", "ソ.wav", "keep.wav"}, 1, 0, {"keep.wav"}},
        {"names leaving the folder are refused", {"../outside.wav", "sub/inner.wav", "..", "a.wav"},
         {"a.wav", "sub/inner.wav"}, 1, -2, {"sub/inner.wav"}},
        {"an audio name that is a folder", {"folder.wav", "a.wav"}, {"a.wav"}, 1, -2, {}},
    };
    for (const DeleteCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir parent;
        TraceCapture quiet;
        // The project lies one level below the temporary folder, so "../outside.wav" names a real
        // file that a careless deletion would reach.
        const std::string dir = parent.File("book");
        std::filesystem::create_directory(dir);
        WriteFileBytes(parent.File("outside.wav"), "outside");
        FixtureBook fixture;
        fixture.sections.push_back(FixtureSection{});
        for (const std::string& audio : c.audioNames) {
            FixturePhrase phrase;
            // The project stores names in CP932, while the files on disk are created under their
            // UTF-8 names. Deletion has to convert between the two to find them.
            phrase.audio = Utf8ToCp932(audio);
            fixture.sections[0].phrases.push_back(phrase);
        }
        WriteFixtureProject(dir, fixture);
        for (const std::string& file : c.filesOnDisk) {
            // A name such as "sub/inner.wav" needs its folder first, or the file could not be
            // written.
            std::filesystem::create_directories(std::filesystem::path(ProjectFile(dir, file)).parent_path());
            WriteFileBytes(ProjectFile(dir, file), "audio");
        }
        // Two case names contain the word "folder", so both get this directory. It does not
        // disturb the comparison, because the listing below counts regular files only.
        if (std::string(c.name).find("folder") != std::string::npos)
            std::filesystem::create_directory(ProjectFile(dir, "folder.wav"));

        CIntermediateBook book;
        EXPECT_EQ(book.DeleteBook(NccPath(dir).c_str(), c.withAudio), c.result);
        std::vector<std::string> remaining;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
            if (entry.is_regular_file())
                remaining.push_back(std::filesystem::relative(entry.path(), dir).string());
        // The directory iterator promises no order, so both lists are sorted before they are
        // compared.
        std::sort(remaining.begin(), remaining.end());
        std::vector<std::string> expected = c.remaining;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(remaining, expected);
        EXPECT_TRUE(std::filesystem::exists(parent.File("outside.wav")));
        // Only files are removed; the project folder itself stays.
        EXPECT_TRUE(std::filesystem::exists(dir));
    }
}

TEST(CIntermediateBookFilesTest, DeleteBookFollowsTheAudioDirectoryAndRefusesAnOpenProject)
{
    TempDir dir;
    TraceCapture quiet;
    FixtureBook fixture = SimpleBook({2});
    // Since the separator is missing in the stored text, deletion must add it before the file
    // name; otherwise it would look for "audios1.wav" beside the folder.
    fixture.audioDir = dir.File("audio");  // stored without its separator
    WriteFixtureProject(dir.Path(), fixture);
    std::filesystem::create_directory(dir.File("audio"));
    WriteFileBytes(dir.File("audio/s1.wav"), "audio");
    // Write protection forbids changes to an open project, but it does not stop the deletion of
    // the files.
    MakeReadOnly(dir.Path(), true);

    CIntermediateBook open;
    ASSERT_EQ(open.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 1);
    // The refusal comes from the book having a project open, and the close below lifts it for
    // good.
    EXPECT_EQ(open.DeleteBook(NccPath(dir.Path()).c_str(), 1), -1);
    EXPECT_EQ(open.GetImdLastError(), IMDERR_ALREADY_OPEN);
    ASSERT_EQ(open.CloseBook(), 0);

    CIntermediateBook book;
    EXPECT_EQ(book.DeleteBook(NccPath(dir.Path()).c_str(), 1), 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("audio")));
    // The emptied audio folder still exists, as the line above needs it, yet the snapshot has no
    // entries: it lists files, not folders.
    EXPECT_EQ(SnapshotDirectory(dir.Path()).size(), 0u);
}

TEST(CIntermediateBookFilesTest, AudioNamesCountUpAndAFailedHeaderWriteHandsOutNothing)
{
    TempDir dir;
    TraceCapture quiet;
    CIntermediateBook book;
    ASSERT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 2);
    CString name;
    ASSERT_EQ(book.GetNextAudioName(name), 0);
    EXPECT_EQ(std::string(name), "a000001");
    ASSERT_EQ(book.GetNextAudioName(name), 0);
    EXPECT_EQ(std::string(name), "a000002");
    // The header on disk is already at 2 while the book is open. A number is stored as soon as its
    // name is handed out, so a program that ends early does not give the same name twice.
    EXPECT_EQ(Le32(ReadFileBytes(NccPath(dir.Path())), kHdrLastAudio), 2u);
    ASSERT_EQ(book.SetLastAudioNumber(41), 0);
    EXPECT_EQ(book.GetLastAudioNumber(), 41);

    {
        // The first write after this point fails, which is the one that stores the raised number
        // in the header.
        kelm::platform::FailNthWrite failure(1);
        name = "unchanged";
        EXPECT_EQ(book.GetNextAudioName(name), -1);
        EXPECT_TRUE(failure.Fired());
        EXPECT_EQ(book.GetImdLastError(), IMDERR_WRITE);
    }
    // The failed call must take its count back in memory as well as on disk. If 42 stayed in
    // memory, the next name would be "a000043" and leave a gap.
    EXPECT_EQ(book.GetLastAudioNumber(), 41);
    EXPECT_EQ(Le32(ReadFileBytes(NccPath(dir.Path())), kHdrLastAudio), 41u);
    ASSERT_EQ(book.GetNextAudioName(name), 0);
    EXPECT_EQ(std::string(name), "a000042");
    ASSERT_EQ(book.CloseBook(), 0);
    ASSERT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 1);
    // The number survives closing and opening, so names go on counting from 42 in a later session.
    EXPECT_EQ(book.GetLastAudioNumber(), 42);
}

TEST(CIntermediateBookFilesTest, AudioDirectoryAlwaysEndsWithASeparator)
{
    const std::string hyo = Utf8ToCp932("表");  // 95 5C: its trail byte is not a separator
    struct Case {
        std::string given;
        std::string stored;
    };
    // A path that already ends in a slash or a backslash stays as it is, and others get a slash.
    // In the last row the final byte is 5C but belongs to 表; a look at that byte alone would take
    // it for a backslash and add nothing.
    const Case cases[] = {{"/books/audio", "/books/audio/"}, {"/books/audio/", "/books/audio/"},
                          {"C:\\audio\\", "C:\\audio\\"}, {"/books/" + hyo, "/books/" + hyo + "/"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        TempDir dir;
        TraceCapture quiet;
        CIntermediateBook book;
        ASSERT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 2);
        const char* result = book.SetAudioDir(c.given.c_str());
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(std::string(result), c.stored);
        ASSERT_EQ(book.CloseBook(), 0);
        const RawProject raw = ReadRawProject(dir.Path());
        std::string stored;
        // The header holds only an offset, so the stored path is looked up in the raw text table,
        // without help from the class under test.
        ASSERT_TRUE(raw.Text(raw.audioDir, &stored));
        EXPECT_EQ(stored, c.stored);
        ASSERT_EQ(book.OpenBook(NccPath(dir.Path()).c_str(), nullptr), 1);
        EXPECT_EQ(std::string(book.GetAudioDir()), c.stored);
        // A null argument returns to the default, the project folder, and the answer is null as
        // well. A refused SetAudioDir also gives null, so only the error of 0 tells the two apart.
        EXPECT_EQ(book.SetAudioDir(nullptr), nullptr);
        EXPECT_EQ(book.GetImdLastError(), 0);
        EXPECT_EQ(std::string(book.GetAudioDir()), dir.Path() + "/");
        EXPECT_EQ(book.GetProjectData()->dwAudioDirOfs, IMD_NO_TEXT);
    }
}

TEST(CIntermediateBookFilesTest, PhraseReadsRepairImpossibleTimesWithoutWriting)
{
    // The expected start, inner position and end after one read. Record 1 is the deleted one, so
    // the first phrase has id 2 and the second id 3.
    struct Case {
        const char* name;
        std::vector<FixturePhrase> phrases;
        int readId;
        uint32_t start, inner, end;
    };
    // An end before the start moves the start: back to the end of the previous phrase if that uses
    // the same file, so 6000 to 5000 becomes 3000 to 5000, else to the phrase's own end, leaving
    // it empty. A length of 4800001 is too long, and the end becomes the start of the next phrase
    // of the same file, here 4000000. If that start is too far away as well, or the file differs,
    // the end becomes 0. An inner position of 1500 is cut to the end at 1000.
    const Case cases[] = {
        {"end before start", {Phrase(6000, 5000)}, 2, 5000, 0, 5000},
        {"end before start after an earlier end of the same file", {Phrase(0, 3000), Phrase(6000, 5000)}, 3, 3000,
         0, 5000},
        {"another file before", {Phrase(0, 3000, "x.wav"), Phrase(6000, 5000)}, 3, 5000, 0, 5000},
        {"longer than allowed", {Phrase(0, 4800001), Phrase(4000000, 4800002)}, 2, 0, 0, 4000000},
        {"longer than allowed, next starting past the limit", {Phrase(0, 4800001), Phrase(4800001, 4800002)}, 2, 0,
         0, 0},
        {"longer than allowed, next of another file", {Phrase(0, 4800001), Phrase(6000, 7000, "x.wav")}, 2, 0, 0,
         0},
        {"inner position past the end", {Phrase(0, 1000, "a000001.wav", 0, 1500)}, 2, 0, 1000, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TraceCapture quiet;
        FixtureBook fixture;
        fixture.sections.push_back(FixtureSection{1, "", 0, c.phrases});
        WriteFixtureProject(dir.Path(), fixture);
        const auto before = SnapshotDirectory(dir.Path());
        CIntermediateBook book;
        ASSERT_EQ(book.ImdParseNcc(NccPath(dir.Path()).c_str(), 1), 0);
        IMD_PHRASE_DATA phrase;
        ASSERT_EQ(book.ReadPhraseData(c.readId, &phrase, 1), 1);
        EXPECT_EQ(phrase.dwStart, c.start);
        EXPECT_EQ(phrase.dwInner, c.inner);
        EXPECT_EQ(phrase.dwEnd, c.end);
        // A repaired time is not reported as an error, so a caller cannot learn from the result
        // that the record was corrected.
        EXPECT_EQ(book.GetImdLastError(), 0);
        ASSERT_EQ(book.EndParseNcc(), 0);
        // The repair exists only in the record handed out; the files keep their impossible times.
        EXPECT_EQ(SnapshotDirectory(dir.Path()), before);
    }
}

TEST(CIntermediateBookFilesTest, AWalkSeesAnotherBooksChangeAtOnceAndAnotherProcesssFromTheNextMillisecond)
{
    TempDir dir;
    FixtureBook fixture;
    fixture.sections.push_back(FixtureSection{1, "Alpha", 0, {Phrase(0, 1000), Phrase(1000, 2000)}});
    WriteFixtureProject(dir.Path(), fixture);
    const std::string ncc = NccPath(dir.Path());
    // The layer's clock moves only when the test says so: before it does, only a write of
    // this process can make the walk look again.
    kelm::platform::FakeClock clock(1000);
    CIntermediateBook reader;  // open for editing, as the program's book: others may write
    ASSERT_EQ(reader.ImdParseNcc(ncc.c_str(), 0), 0);
    ASSERT_EQ(reader.JumpToHead(), 0);
    CPhraseInfo heading;
    // The walk goes forward until it stands on a section heading. If the book ended first,
    // GetNextPhrase would not return 0 and the assertion would end the test, so the loop cannot
    // run on.
    do {
        ASSERT_EQ(reader.GetNextPhrase(&heading), 0);
    } while (!(heading.m_dwFlags & PHRINFO_SECTION));
    // A walk step: the caption of the heading the walk stands on.
    const auto caption = [&] {
        // Each call starts from the same saved cursor, so a changed caption can only come from
        // changed data, not from a moved position. EXPECT is used because ASSERT cannot appear in
        // a function that returns a value.
        IPA_HEADING_INFO info;
        EXPECT_EQ(reader.GetHeadingInfo(&info, &heading), 0);
        return std::string(static_cast<LPCSTR>(info.strCaption));
    };
    ASSERT_EQ(caption(), "Alpha");  // its blocks are cached now

    // Another book of this process writes through the file layer: seen by the next step.
    {
        // The editor is a second object on the same files, and it is finished before the reader
        // looks again. The clock has not moved meanwhile.
        CIntermediateBook editor;
        ASSERT_EQ(editor.ImdParseNcc(ncc.c_str(), 0), 0);
        ASSERT_EQ(editor.SetSectionString(1, "Bravo", "", 0), 0);
        ASSERT_EQ(editor.EndParseNcc(), 0);
    }
    EXPECT_EQ(caption(), "Bravo");

    // Another process rewrites the text in place with plain file calls: seen from the next
    // millisecond of the layer's clock on.
    const std::string table = ProjectFile(dir.Path(), "ImdTxtTabl.imtt");
    // The last occurrence is taken as the place to overwrite. "Delta" has five letters like
    // "Bravo", so the length stored with the entry stays right and no offset moves.
    const size_t at = ReadFileBytes(table).rfind("Bravo");
    ASSERT_NE(at, std::string::npos);
    kelm::testing::ChildProcess child([&](kelm::testing::ChildChannel&) {
        // Opening for both reading and writing keeps the contents; opening for writing alone would
        // empty the table. The standard stream bypasses the file layer, so the reader's process is
        // not told of this write.
        std::fstream file(table, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(at));
        file.write("Delta", 5);
        return file ? 0 : 1;
    });
    ASSERT_TRUE(child.Started());
    // The child must have finished before the clock moves, or the reader could look before the new
    // text is there.
    ASSERT_EQ(child.Wait(), 0);
    // One millisecond is the smallest step of this clock and is enough to make the walk look at
    // the file again.
    clock.Advance(1);
    EXPECT_EQ(caption(), "Delta");
    EXPECT_EQ(reader.EndParseNcc(), 0);
}

}  // namespace
