// The DAISY import end to end over the readers that can be its source: a project (levels,
// pages of every kind with numbers beyond 16 bits, groups, empty sections, audio of one name
// in two folders), an audio CD, and a scripted reader that gives paths the way a DAISY
// book's reader does (its folder joined with each reference), so that hostile references,
// loops, marks and bookmarks can be set out step by step. What the target holds is read
// from its files with the raw project reader, and audio is compared byte for byte.
#include "lib/daisy/CDaisyImport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "lib/book/CIntermediateBook.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "lib/daisy/CCDDAAnalyze.h"
#include "lib/daisy/tests/ConversionTesting.h"
#include "lib/daisy/tests/DaisyBookFixture.h"
#include "lib/daisy/tests/DaisyTestText.h"
#include "platform/CodePage.h"
#include "platform/WinFile.h"
#include "platform/testing/CdImage.h"
#include "platform/testing/TestSupport.h"

using kelm::book::testing::FixtureBook;
using kelm::book::testing::SnapshotDirectory;
using kelm::testing::BookmarkSink;
using kelm::testing::BookStep;
using kelm::testing::CdAudioBytes;
using kelm::testing::HaveProgram;
using kelm::testing::ProjectClip;
using kelm::testing::ProjectSection;
using kelm::testing::MakeAudio;
using kelm::testing::MakeEmptyProject;
using kelm::testing::PhraseRow;
using kelm::testing::ProjectTable;
using kelm::testing::ReadProjectTable;
using kelm::testing::SectionRow;
using kelm::testing::ReadFileBytes;
using kelm::testing::RecordingSink;
using kelm::testing::TempDir;
using kelm::testing::WriteFileBytes;
namespace fs = std::filesystem;

namespace {

using kelm::daisytest::Cp932;

// Levels 1-3, normal pages (one numbered beyond 16 bits), a front and a special page with
// labels, groups, a section without phrases, a file shared by phrases, and one name in two
// folders. Texts as a project stores them: escaped once.
FixtureBook SourceBook()
{
    // The page number is ORed into the same word as the page kind and the group mark. 70000 is
    // above 65535, so a reader or writer that kept 16 bits would turn it into 70000 - 65536 = 4464
    // and the row comparison would show it.
    FixtureBook book;
    book.title = Cp932("表紙 &amp; ソース");
    // Five sections with seven phrases over four files. In order of first use the files are a.wav,
    // one/x.wav, two/x.wav and b.mp3, and the numbers of the expected copies follow that order.
    // Moving a phrase here changes the names the first test expects.
    book.sections = {
        ProjectSection(1, Cp932("表紙 &amp; ソース"),
                {ProjectClip(0, 1500, "a.wav"), ProjectClip(1500, 3000, "a.wav", IMD_PAGE_NORMAL | 1)}),
        ProjectSection(2, Cp932("第一章"),
                {ProjectClip(0, 2000, "one/x.wav", IMD_PAGE_FRONT, "iii"),
                 ProjectClip(2000, 3500, "two/x.wav", IMD_PHRASE_GROUP)}),
        ProjectSection(3, "Empty", {}),
        ProjectSection(2, "Sub &amp; more",
                {ProjectClip(4500, 6000, "a.wav", IMD_PAGE_SPECIAL, "A&amp;B"),
                 ProjectClip(3500, 5000, "b.mp3", IMD_PAGE_NORMAL | 70000 | IMD_PHRASE_GROUP)}),
        ProjectSection(1, "Volume 2", {ProjectClip(6000, 7000, "a.wav", IMD_PAGE_NORMAL | 70001)}),
    };
    return book;
}

// Gives each test a source and a target folder inside one temporary folder. Neither folder exists
// at the start: MakeSource makes the first, and a test makes the second itself, with or without an
// empty project in it.
class ImportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so a machine without the two programs
        // reports skipped tests instead of failures.
        if (!HaveProgram("sox") || !HaveProgram("lame")) GTEST_SKIP() << "sox and lame make the audio";
    }

    /// Writes the source project and its audio (each name once, of its own tone).
    void MakeSource(const FixtureBook& book)
    {
        fs::create_directories(m_source);
        kelm::testing::WriteProjectWithAudio(m_source, book, "en");
    }

    std::string SourcePath() const { return m_source + "/Ncc.imdn"; }
    std::string TargetPath() const { return m_target + "/Ncc.imdn"; }

    /// Imports synchronously with a recording sink; the run's result.
    int Import(IKelmAnalyze& source, const std::string& sourcePath, int copyAudio, int autoPage = 0,
               CDaisyImport* importer = nullptr)
    {
        // The sink is declared before the importer so that it is destroyed after it. When the
        // caller passes its own importer, this sink and the local importer stay idle, and warnings
        // can be read from the caller's object afterwards.
        RecordingSink sink;
        CDaisyImport own(&sink);
        CDaisyImport& run = importer ? *importer : own;
        // The 1 before autoPage makes BookImport run to its end before it returns, so the return
        // value is the run's result. Tests that pass 0 there get 0 for a started run and must take
        // the result from their sink.
        return run.BookImport(&source, sourcePath.c_str(), TargetPath().c_str(), copyAudio, 1, autoPage);
    }

    // Must stay the first member: the two paths below are initialised from it, and members are
    // initialised in the order of their declaration.
    TempDir m_dir;
    const std::string m_source = m_dir.File("source");
    const std::string m_target = m_dir.File("target");
};

// ---- A project as the source --------------------------------------------------------------

TEST_F(ImportTest, ProjectImportsWithItsSectionsPagesGroupsAndAudioWithOrWithoutCopy)
{
    MakeSource(SourceBook());
    // Taken before the first import and compared after each one, so that an import which writes
    // into the source's folder, with or without copying, is noticed.
    const auto sourceBefore = SnapshotDirectory(m_source);
    const ProjectTable expected = ReadProjectTable(m_source);
    ASSERT_EQ(expected.faults, "");
    struct Case {
        const char* name;
        int copyAudio;
        int autoPage;
    };
    for (const Case& c : {Case{"copied", 1, 0}, Case{"in place", 0, 0}, Case{"copied, pages numbered", 1, 1}}) {
        SCOPED_TRACE(c.name);
        // Imports append to what the project holds, so each case needs an empty target; otherwise
        // the second case would find ten sections instead of five.
        fs::remove_all(m_target);
        MakeEmptyProject(m_target);
        CIntermediateBook source;
        CDaisyImport importer(nullptr);
        ASSERT_EQ(Import(source, SourcePath(), c.copyAudio, c.autoPage, &importer), DACV_ERR_SUCCESS);
        EXPECT_TRUE(importer.GetWarnings().empty()) << importer.GetWarnings().front();
        EXPECT_TRUE(SnapshotDirectory(m_source) == sourceBefore);

        const ProjectTable imported = ReadProjectTable(m_target);
        EXPECT_EQ(imported.faults, "");
        // What the source holds is also what the target must hold, except for the one flag that
        // numbering adds below.
        std::vector<SectionRow> want = expected.sections;
        for (SectionRow& section : want) {
            for (PhraseRow& phrase : section.phrases) {
                // Numbering marks normal pages and leaves front and special ones as they were. The
                // phrase with page 70000 keeps its number and its group flag and gains
                // IMD_PAGE_AUTO; the page "iii" stays as it is.
                if (c.autoPage && (phrase.flags & IMD_PAGE_NORMAL)) phrase.flags |= IMD_PAGE_AUTO;
            }
        }
        EXPECT_EQ(imported.sections, want);
        for (uint32_t marks : imported.copyRights) EXPECT_EQ(marks, 8u);
        // The project's audio folder stays its own: copies lie in it, and without copying
        // each phrase names its file by the way from there.
        EXPECT_EQ(imported.audioDir, "");
        std::vector<std::string> copies;
        for (const auto& entry : fs::directory_iterator(m_target)) {
            const std::string name = entry.path().filename().string();
            // Copies are named "a" and a six-digit number, so the prefix "a0" picks them out from
            // the project's own files in the same folder.
            if (name.starts_with("a0")) copies.push_back(name);
        }
        // A directory iterator gives entries in no fixed order, so the names are sorted before
        // they are compared with the list.
        std::sort(copies.begin(), copies.end());
        if (c.copyAudio) {
            // One copy per file, however many phrases and names lead to it.
            EXPECT_EQ(copies, (std::vector<std::string>{"a000001.wav", "a000002.wav", "a000003.wav", "a000004.mp3"}));
            // audioPaths has an entry for each phrase with audio, so this looks at where every
            // phrase leads, not just at the files in the folder.
            for (const std::string& path : imported.audioPaths) EXPECT_EQ(fs::path(path).parent_path(), m_target);
        } else {
            EXPECT_TRUE(copies.empty());
            for (const std::string& path : imported.audioPaths) EXPECT_TRUE(path.starts_with(m_target + "/../source/"));
        }
        // Opens the result with the library's own reader as well, as a cross-check on the raw
        // reader used above.
        CIntermediateBook target;
        ASSERT_EQ(target.ImdParseNcc(TargetPath().c_str(), 1), 0);
        DWORD low = 0;
        DWORD high = 0;
        ASSERT_TRUE(target.GetTotalAudioSize(&low, &high));
        uintmax_t audioBytes = 0;
        // Each file counts once in the total, although four phrases play parts of a.wav. The sum
        // is the same for copies and for files left in place, so one expectation serves the three
        // cases.
        for (const char* name : {"a.wav", "one/x.wav", "two/x.wav", "b.mp3"}) audioBytes += fs::file_size(m_source + "/" + name);
        // The high half is widened to 64 bits before the shift; shifting a 32-bit value by 32
        // would be undefined.
        EXPECT_EQ((uint64_t{high} << 32) | low, audioBytes);
    }
}

TEST_F(ImportTest, ProjectImportedTwiceAppendsAndNeverReusesAnAudioName)
{
    MakeSource(kelm::book::testing::SimpleBook({2, 1}));
    MakeEmptyProject(m_target);
    // The same target is kept for both rounds, with a new reader for each. The second round
    // therefore meets the names a000001 and up already taken by the first.
    for (int round = 0; round < 2; ++round) {
        CIntermediateBook source;
        ASSERT_EQ(Import(source, SourcePath(), 1), DACV_ERR_SUCCESS);
    }
    const ProjectTable imported = ReadProjectTable(m_target);
    EXPECT_EQ(imported.faults, "");
    ASSERT_EQ(imported.sections.size(), 4u);
    // Two sections came from the first round, so index 2 is the first section of the second round.
    // Equal rows show that appending changed nothing in the content.
    EXPECT_EQ(imported.sections[2], imported.sections[0]);
    // The two rounds give six phrases, three each, but the two phrases of the first section share
    // a file. Four distinct paths remain; fewer would mean that a later copy took over an earlier
    // name.
    std::set<std::string> paths(imported.audioPaths.begin(), imported.audioPaths.end());
    EXPECT_EQ(paths.size(), 4u);  // s1 and s2 copied in each round, under new names
}

TEST_F(ImportTest, ImportIntoAMissingProjectCreatesItWithTheSourcesTitle)
{
    MakeSource(kelm::book::testing::SimpleBook({1}));
    // Makes the folder alone, without MakeEmptyProject, so that the import itself has to create
    // the project.
    fs::create_directories(m_target);
    CIntermediateBook source;
    ASSERT_EQ(Import(source, SourcePath(), 1), DACV_ERR_SUCCESS);
    CIntermediateBook target;
    IMDBOOK_PRJ_INFO info;
    ASSERT_EQ(target.OpenBook(TargetPath().c_str(), &info), 1);
    EXPECT_EQ(std::string(info.strTitle), "Fixture book");
    EXPECT_EQ(std::string(info.strAuthor), "Author");
    EXPECT_EQ(std::string(info.strLanguage), "en");
    EXPECT_EQ(info.dwSectionCount, 1u);
}

TEST_F(ImportTest, TargetThatCannotBeWrittenIsRefusedBeforeAnythingIsWritten)
{
    MakeSource(kelm::book::testing::SimpleBook({2}));
    MakeEmptyProject(m_target);
    ASSERT_TRUE(SetFileAttributesA(TargetPath().c_str(), FILE_ATTRIBUTE_READONLY));
    // Taken after the attribute is set, so that the comparison sees nothing but what the import
    // did.
    const auto before = SnapshotDirectory(m_target);
    CIntermediateBook source;
    EXPECT_EQ(Import(source, SourcePath(), 1), DACV_ERR_TARGET);
    EXPECT_TRUE(SnapshotDirectory(m_target) == before);
    // The next import uses this target again. It has to be writable, so that the failure expected
    // there comes from the source and not from the target.
    ASSERT_TRUE(SetFileAttributesA(TargetPath().c_str(), FILE_ATTRIBUTE_NORMAL));
    // A source that cannot be opened, and the source itself as the target.
    CIntermediateBook missing;
    EXPECT_EQ(Import(missing, m_dir.File("none/Ncc.imdn"), 1), DACV_ERR_SOURCE);
    // A failed open must not leave a new folder or project behind at the source's path.
    EXPECT_FALSE(fs::exists(m_dir.File("none")));
    CIntermediateBook same;
    CDaisyImport importer(nullptr);
    // Called directly because the Import helper fixes the target to the target folder, while here
    // both paths have to be the same file.
    EXPECT_EQ(importer.BookImport(&same, SourcePath().c_str(), SourcePath().c_str(), 1, 1, 0), DACV_ERR_TARGET);
}

TEST_F(ImportTest, EveryFailedWriteIsReportedAndKeepsWhatWasImportedBefore)
{
    MakeSource(kelm::book::testing::SimpleBook({2, 1, 2}));
    const auto sourceBefore = SnapshotDirectory(m_source);
    // Fails the first write, then the second, and so on, with a fresh target each time. The loop
    // has no upper bound: it ends at the first n that is larger than the number of writes an
    // import makes, which is the run that succeeds.
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        fs::remove_all(m_target);
        MakeEmptyProject(m_target);
        int result;
        bool fired;
        {
            // The inner scope ends the failure injection and closes the source before the checks,
            // so that reading the target below runs under normal conditions.
            CIntermediateBook source;
            kelm::platform::FailNthWrite failure(n);
            result = Import(source, SourcePath(), 1);
            // Has to be read while the injector still exists. It tells whether the import got as
            // far as the n-th write at all.
            fired = failure.Fired();
        }
        EXPECT_TRUE(SnapshotDirectory(m_source) == sourceBefore);
        // Whatever was written opens as a project.
        CIntermediateBook target;
        EXPECT_EQ(target.ParseNcc(TargetPath().c_str()), 0);
        if (!fired) {
            EXPECT_EQ(result, DACV_ERR_SUCCESS);
            // The run without a failure is complete: 2 + 1 + 2 phrases.
            EXPECT_EQ(target.GetItemInfo()->dwPhrases, 5u);
            break;
        }
        // Whenever an injected failure took effect the result must be the write error, so a write
        // whose outcome the import ignored would show up here as a success.
        EXPECT_EQ(result, DACV_ERR_WRITE);
        // No partial audio copy is left behind.
        for (const auto& entry : fs::directory_iterator(m_target)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("a0")) {
                // A copy cut short would be smaller than its source. Comparing with s1.wav alone
                // relies on the fixture's audio files having the same size, since the copy may be
                // of another section's file.
                EXPECT_EQ(fs::file_size(entry.path()), fs::file_size(m_source + "/s1.wav"));
            }
        }
    }
}

TEST_F(ImportTest, SizeLimitCancelAndProgress)
{
    MakeSource(kelm::book::testing::SimpleBook({2, 1, 2}));
    // The limit: checked at each heading against the project files' size.
    MakeEmptyProject(m_target);
    // The size of an empty project's files is the base for the limit below. Measuring it keeps the
    // test independent of how large the project format's fixed part is.
    DWORD emptySize = 0;
    {
        CIntermediateBook target;
        ASSERT_EQ(target.ImdParseNcc(TargetPath().c_str(), 1), 0);
        ASSERT_TRUE(target.GetBookNccSize(&emptySize));
    }
    {
        CIntermediateBook source;
        CDaisyImport importer(nullptr);
        // One byte above the empty size lets the first heading through, since the project is still
        // under the limit. With the first section written the size is past it, so the import stops
        // at the second heading.
        importer.SetMaxImdNccSize(emptySize + 1);
        EXPECT_EQ(Import(source, SourcePath(), 1, 0, &importer), DACV_ERR_LIMIT);
        const ProjectTable imported = ReadProjectTable(m_target);
        // Reaching the limit ends the run but undoes nothing: the first section stays with both
        // its phrases.
        ASSERT_EQ(imported.sections.size(), 1u);
        EXPECT_EQ(imported.sections[0].phrases.size(), 2u);
    }
    // Cancel at the second heading keeps the first section.
    fs::remove_all(m_target);
    MakeEmptyProject(m_target);
    {
        RecordingSink sink;
        CDaisyImport importer(&sink);
        int reports = 0;
        sink.onProgress = [&](int done) {
            // The order of the test matters: the opening report of -1 fails done >= 0 and is not
            // counted. Cancel is thus called from within the second report that carries real
            // progress, while the run is going on.
            if (done >= 0 && ++reports == 2) importer.Cancel();
        };
        CIntermediateBook source;
        // Started without waiting, so the return value 0 says just that the run began; how it
        // ended comes through the sink.
        ASSERT_EQ(importer.BookImport(&source, SourcePath().c_str(), TargetPath().c_str(), 0, 0, 0), 0);
        EXPECT_EQ(sink.WaitForFinish(), DACV_ERR_CANCELED);
        // Two of the source's three sections are in the project after the cancel, and it still
        // reads as a project.
        EXPECT_EQ(ReadProjectTable(m_target).sections.size(), 2u);
    }
    // Progress: -1 first, rising, 10,000 last, on the scale of 10,000.
    fs::remove_all(m_target);
    MakeEmptyProject(m_target);
    // The second pass appends to the project filled by the first. That is harmless here because
    // the checks look at the reports and not at the content.
    for (int copyAudio : {1, 0}) {
        SCOPED_TRACE(copyAudio);
        RecordingSink sink;
        CDaisyImport importer(&sink);
        CIntermediateBook source;
        ASSERT_EQ(importer.BookImport(&source, SourcePath().c_str(), TargetPath().c_str(), copyAudio, 0, 0), 0);
        ASSERT_EQ(sink.WaitForFinish(), DACV_ERR_SUCCESS);
        const std::vector<int> progress = sink.Progress();
        ASSERT_GE(progress.size(), 3u);
        EXPECT_EQ(progress.front(), -1);
        EXPECT_EQ(progress.back(), DACV_PROGRESS_TOTAL);
        // The leading -1 takes part in this check too, being smaller than any progress value.
        // Equal neighbours are accepted, so reports may repeat a value but not fall back.
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        EXPECT_FALSE(sink.BadTotal());
    }
}

TEST_F(ImportTest, ASecondStartWhileBusyIsRefusedAndDestructionWaits)
{
    MakeSource(kelm::book::testing::SimpleBook({3, 3}));
    MakeEmptyProject(m_target);
    RecordingSink sink;
    // Both readers live outside the inner block, so they outlast the importer, whose destructor
    // waits for a run that is still reading from the source.
    CIntermediateBook source;
    CIntermediateBook other;
    {
        CDaisyImport importer(&sink);
        // Atomic because it is set in the progress hook during the run and read by the test
        // afterwards.
        std::atomic<bool> refused{false};
        sink.onProgress = [&](int done) {
            // The -1 report comes when a run has begun, so both calls meet a busy importer. Making
            // them from inside the hook guarantees that moment without any sleeping or timing.
            if (done == -1)
                refused = importer.BookImport(&other, SourcePath().c_str(), TargetPath().c_str(), 1, 0, 0) == -1 &&
                          importer.ImdCopy(SourcePath().c_str(), TargetPath().c_str(), 0) == -1;
        };
        ASSERT_EQ(importer.BookImport(&source, SourcePath().c_str(), TargetPath().c_str(), 1, 0, 0), 0);
        EXPECT_EQ(sink.WaitForFinish(), DACV_ERR_SUCCESS);
        EXPECT_TRUE(refused);
        // Refused before any run: nothing reported.
        EXPECT_EQ(importer.BookImport(nullptr, SourcePath().c_str(), TargetPath().c_str(), 1, 1, 0), -1);
        EXPECT_EQ(importer.BookImport(&source, "", TargetPath().c_str(), 1, 1, 0), -1);
        // A run left running when the importer goes is cancelled and waited for.
        sink.onProgress = nullptr;
        // The hook is switched off because it writes to refused, which is destroyed before the
        // importer declared above it. The importer's destructor still waits for this run, and a
        // late report would touch a dead object.
        ASSERT_EQ(importer.BookImport(&source, SourcePath().c_str(), TargetPath().c_str(), 1, 0, 0), 0);
    }
    // One finish for the first run and one for the run ended by the destructor. The refused starts
    // must not add a finish, and the destructor must not return before the second one is
    // delivered.
    EXPECT_EQ(sink.Finishes().size(), 2u);
}

// ---- An audio CD as the source ----------------------------------------------------------------

TEST(CdImportTest, TracksBecomeSectionsOfWavCopies)
{
    TempDir dir;
    const std::string disc = dir.File("disc");
    const std::string project = dir.File("project");
    fs::create_directories(disc);
    // Audio CDs hold 75 sectors a second, so 315 sectors are 4.2 s and 188 are about 2.507 s.
    WriteFileBytes(disc + "/Track01.cda", CdAudioBytes(315, 0));  // 4.2 s
    WriteFileBytes(disc + "/Track02.cda", CdAudioBytes(188, 1));  // 2.507 s
    MakeEmptyProject(project);
    // Both passes import into the same project, which is why four sections are expected from two
    // tracks.
    for (int copyAudio : {1, 0}) {
        SCOPED_TRACE(copyAudio);
        CCDDAAnalyze cd;
        CDaisyImport importer(nullptr);
        // A disc cannot be named where it lies: its tracks are copied either way.
        ASSERT_EQ(importer.BookImport(&cd, (disc + "/").c_str(), (project + "/Ncc.imdn").c_str(), copyAudio, 1, 0),
                  DACV_ERR_SUCCESS);
    }
    const ProjectTable imported = ReadProjectTable(project);
    EXPECT_EQ(imported.faults, "");
    ASSERT_EQ(imported.sections.size(), 4u);
    const SectionRow& first = imported.sections[0];
    // The heading is the track file's name in lower case without its extension.
    EXPECT_EQ(first.heading, "track01");
    // The track is cut into 0 to 3000 and 3000 to 4200 ms; the last slice is simply what remains
    // and is not padded to the full length.
    ASSERT_EQ(first.phrases.size(), 2u);  // 3,000 ms slices of 4.2 s
    EXPECT_EQ(first.phrases[0].flags, 0u);
    EXPECT_EQ(first.phrases[1].start, 3000u);
    EXPECT_EQ(first.phrases[1].end, 4200u);
    const std::string wav = first.phrases[0].audio;
    // A plain WAV header takes 44 bytes, and the track's samples must follow it unchanged. Both
    // the total size and the bytes after the header are checked.
    ASSERT_EQ(wav.size(), 44 + fs::file_size(disc + "/Track01.cda"));
    EXPECT_TRUE(wav.substr(44) == ReadFileBytes(disc + "/Track01.cda"));
    EXPECT_TRUE(imported.audioPaths[0].ends_with(".wav"));
}

// ---- A book read the way a DAISY reader gives it ---------------------------------------------

// A reader over a list of steps: the head, the steps, the tail. Audio paths are the book
// folder joined with each clip's reference, as a DAISY book's reader gives them; position
// numbers are the step's place (1-based). `jumps` sends the walk from one step back to
// another, as a book whose phrases cycle does; a step of `unreadable` cannot be stepped
// onto (GetNextPhrase answers -1 and stays), as a reader does with a reference it refuses.
class ScriptedBook : public IKelmAnalyze {
public:
    // Jumps map the step being left to the step that comes next, and the numbers in both
    // containers are 1-based step positions.
    ScriptedBook(std::string folder, std::vector<BookStep> steps, std::map<int, int> jumps = {},
                 std::set<int> unreadable = {})
        : m_folder(std::move(folder)),
          m_steps(std::move(steps)),
          m_jumps(std::move(jumps)),
          m_unreadable(std::move(unreadable))
    {
    }

    // Ignores the path and puts the cursor on the head. The heading level in force is left as it
    // was.
    int ParseNcc(const char*) override
    {
        m_position = 0;
        return 0;
    }
    int EndParseNcc() override { return 0; }
    int GetNextPhrase(CPhraseInfo* phrase) override
    {
        // The cursor may rest on the tail at Count() + 1; a further step from there answers -2 and
        // does not move, so a walk over a book without jumps ends.
        if (m_position > Count()) return -2;
        // The lookup uses the current step, so with the jump {4, 2} leaving step 4 leads to step 2
        // and step 5 cannot be reached this way, only through SkipHeading.
        const auto jump = m_jumps.find(m_position);
        const int next = jump != m_jumps.end() ? jump->second : m_position + 1;
        // Checked before the cursor moves. Calling again gives -1 again, so a caller that merely
        // retried would loop for ever and has to skip to a heading instead.
        if (m_unreadable.contains(next)) return -1;
        m_position = next;
        return GetCurPhrase(phrase);
    }
    int GetCurPhrase(CPhraseInfo* phrase) override
    {
        phrase->Delete();
        // The three numbers are the same step position. GetHeadingInfo and GetCharacters find the
        // step again through m_dwPhraseNo, so a phrase stays usable after the cursor has moved on.
        phrase->m_dwElementNo = phrase->m_dwSectionNo = phrase->m_dwPhraseNo = static_cast<DWORD>(m_position);
        if (m_position == 0) {
            phrase->m_dwFlags = PHRINFO_HEAD;
        } else if (m_position > Count()) {
            phrase->m_dwFlags = PHRINFO_TAIL;
        } else {
            const BookStep& step = Step(m_position);
            phrase->m_dwFlags = step.flags;
            if (step.flags & PHRINFO_AUDIO) {
                // Plain joining with no clean-up: the reference "../decoy.wav" goes out as the
                // book's folder followed by "/../decoy.wav". Judging the path is left wholly to
                // the importer.
                phrase->SetFilePath((m_folder + step.audio).c_str());
                phrase->m_dwClipBegin = step.beginMs;
                phrase->m_dwClipEnd = step.endMs;
            }
            if (step.flags & PHRINFO_SECTION) phrase->m_wHeadingLevel = static_cast<WORD>(step.level);
        }
        return 0;
    }
    int SkipHeading(int count, int*) override
    {
        // Moves by one heading at the most, whatever positive count is asked for, and returns how
        // many were passed: 1 or 0. The search starts after the cursor, so a heading the cursor
        // stands on is not found again.
        for (int position = m_position + 1; count > 0 && position <= Count(); ++position) {
            // Headings deeper than the level in force are passed over, as readers do.
            if ((Step(position).flags & PHRINFO_SECTION) && Step(position).level <= m_level) {
                // An unreadable heading ends the search with the cursor unmoved; later headings
                // are not tried.
                if (m_unreadable.contains(position)) return 0;
                m_position = position;
                return 1;
            }
        }
        return 0;
    }
    int GetHeadingInfo(IPA_HEADING_INFO* info, CPhraseInfo* phrase) override
    {
        const int position = static_cast<int>(phrase->m_dwPhraseNo);
        if (position < 1 || position > Count() || !(Step(position).flags & PHRINFO_SECTION)) return -1;
        // The caption pointer leads into the stored steps, so it stays valid as long as the book
        // does.
        info->strCaption = Step(position).caption.c_str();
        info->dwLevel = static_cast<DWORD>(Step(position).level);
        return 0;
    }
    int GetHeadingInfo(DWORD* current, DWORD* count) override
    {
        *current = *count = 0;
        // Counts the headings in the whole book and, among them, those at or before the cursor. At
        // the head the current count is 0.
        for (int position = 1; position <= Count(); ++position) {
            if (!(Step(position).flags & PHRINFO_SECTION)) continue;
            ++*count;
            if (position <= m_position) ++*current;
        }
        return 0;
    }
    int GetPageInfo(DWORD* current, DWORD*, DWORD*, DWORD*, DWORD*) override
    {
        // The normal page in force: the last one at or before the cursor.
        if (current) *current = 0;
        // On the tail the cursor is one past the last step, so it is clamped before Step is
        // called. The test of current ends the loop at once when the caller did not ask for the
        // page.
        for (int position = std::min(m_position, Count()); position >= 1 && current; --position) {
            if (Step(position).flags & PHRINFO_PAGE_NORMAL) {
                *current = static_cast<DWORD>(std::stoull(Step(position).label));
                break;
            }
        }
        return 0;
    }
    // Gives a page mark its label and a step without a label its caption. The text is kept in a
    // member because the caller receives a bare pointer, which holds until the next call.
    const char* GetCharacters(CPhraseInfo* phrase) override
    {
        const int position = static_cast<int>(phrase->m_dwPhraseNo);
        if (position < 1 || position > Count()) return "";
        m_text = Step(position).label.empty() ? Step(position).caption : Step(position).label;
        return m_text.c_str();
    }
    int GetTitleInfo(IPA_TITLE_INFO* info) override
    {
        *info = IPA_TITLE_INFO();
        info->strTitle = "Scripted";
        return 0;
    }
    int GetNccCreatationFileTime(DWORD* high, DWORD* low) override
    {
        *high = *low = 0;
        return 0;
    }

    int SetHeadingLevel(int level) override
    {
        // A level outside 1 to 6 changes nothing, and the return value is the level then in force.
        if (level >= 1 && level <= 6) m_level = level;
        return m_level;
    }
    int GetHeadingLevel(int* level, int* maxDepth) override
    {
        *level = m_level;
        *maxDepth = 1;
        for (const BookStep& step : m_steps) {
            if (step.flags & PHRINFO_SECTION) *maxDepth = std::max(*maxDepth, step.level);
        }
        return 0;
    }
    // Skips that move nothing answer 0. The jumps and queries below answer -1, so an import that
    // came to depend on one of them would see a failure here rather than invented data.
    int SkipGroup(int, int*) override { return 0; }
    int SkipPage(int, int*) override { return 0; }
    int JumpHeading(int) override { return -1; }
    int JumpPage(int) override { return -1; }
    int JumpToHead() override { return -1; }
    int JumpToTail() override { return -1; }
    int JumpToEffectiveHead() override { return -1; }
    int JumpToEffectiveTail() override { return -1; }
    int SetCurPhrase(CPhraseInfo*) override { return -1; }
    int GetPrevPhrase(CPhraseInfo*) override { return -1; }
    int GetTitlePhrase(CPhraseInfo*) override { return -1; }
    int GetHeadingPhrase(CPhraseInfo*) override { return -1; }
    int GetCurHeadingLevel(DWORD*) override { return -1; }
    int CheckExistPage(DWORD, int*) override { return -1; }
    int GetTimeInfo(DWORD*, DWORD*, DWORD*, DWORD*) override { return -1; }
    int GetTitleInfo(const char*, IPA_TITLE_INFO*) override { return -1; }
    int GetPhraseAbsolutePos(CPhraseInfo*, IPA_PHRASE_ABS_POS*) override { return -1; }
    int GetGroupInfo(DWORD*) override { return -1; }

private:
    int Count() const { return static_cast<int>(m_steps.size()); }
    // Positions start at 1 and the vector at 0. Callers must have checked for 1 to Count(), since
    // head and tail have no step behind them.
    const BookStep& Step(int position) const { return m_steps[static_cast<size_t>(position - 1)]; }

    std::string m_folder;
    std::vector<BookStep> m_steps;
    std::map<int, int> m_jumps;
    std::set<int> m_unreadable;
    // 0 is the head, 1 to Count() are the steps and Count() + 1 is the tail.
    int m_position = 0;
    // Starts at 1, so SkipHeading finds top-level headings alone until a caller raises the level.
    int m_level = 1;
    std::string m_text;
};

using kelm::testing::Clip;
using kelm::testing::Group;
using kelm::testing::Heading;
using kelm::testing::Page;

// Sets up a book folder with one playable file and an empty project beside it, not inside it. The
// book's structure comes from the ScriptedBook a test builds.
class ScriptedImportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveProgram("sox")) GTEST_SKIP() << "sox makes the audio";
        fs::create_directories(m_book);
        ASSERT_TRUE(MakeAudio(m_book + "/ok.wav", 6, 440));
        MakeEmptyProject(m_project);
    }

    int Import(ScriptedBook& book, int copyAudio, CDaisyImport& importer, int autoPage = 0)
    {
        // SetUp writes no ncc.html. The scripted reader ignores the path it is given, so here the
        // path serves to say which folder is the book's.
        return importer.BookImport(&book, (m_book + "/ncc.html").c_str(), (m_project + "/Ncc.imdn").c_str(), copyAudio,
                                   1, autoPage);
    }

    TempDir m_dir;
    const std::string m_book = m_dir.File("book");
    const std::string m_project = m_dir.File("project");
};

TEST_F(ScriptedImportTest, HostileReferencesAreRefusedAndReportedWithoutReadingOutsideTheBook)
{
    // Outside the book: a decoy of known bytes, a FIFO; inside: a FIFO, a link out, a
    // folder, an empty file.
    const std::string decoy = "decoy bytes that must never reach the project";
    WriteFileBytes(m_dir.File("decoy.wav"), decoy);
    // Opening a FIFO to read blocks until somebody writes to it, and nobody does here. An importer
    // that opened it like a regular file would hang.
    ASSERT_EQ(mkfifo(m_dir.File("fifo.wav").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((m_book + "/fifo.wav").c_str(), 0600), 0);
    // The link's target is relative to the folder the link lies in, so it leads from the book's
    // folder to the decoy next to it, although the link's own path looks harmless.
    fs::create_symlink("../decoy.wav", m_book + "/link.wav");
    fs::create_directories(m_book + "/folder.wav");
    // Has to exist, because "sub/../ok.wav" can be opened only if the folder named on the way is
    // there.
    fs::create_directories(m_book + "/sub");
    WriteFileBytes(m_book + "/empty.wav", "");
    const std::vector<std::string> hostile = {
        "../decoy.wav", "/etc/passwd",  "sub/../../decoy.wav", "fifo.wav",  "../fifo.wav",
        "link.wav",     "folder.wav",   "C:decoy.wav",         "missing.wav", "empty.wav",
    };
    std::vector<BookStep> steps = {Heading(1, "Title"), Clip("ok.wav", 0, 1000)};
    for (const std::string& reference : hostile) steps.push_back(Clip(reference, 0, 1000));
    // Contains ".." and yet ends inside the book, so it must be accepted. This shows that
    // references are judged by where they lead and not by how they are spelt.
    steps.push_back(Clip("sub/../ok.wav", 1000, 2000));

    for (int copyAudio : {1, 0}) {
        SCOPED_TRACE(copyAudio);
        ScriptedBook book(m_book + "/", steps);
        RecordingSink sink;
        CDaisyImport importer(&sink);
        // On the importer's thread, so that a blocking open would show as a time-out.
        ASSERT_EQ(importer.BookImport(&book, (m_book + "/ncc.html").c_str(), (m_project + "/Ncc.imdn").c_str(),
                                      copyAudio, 0, 0),
                  0);
        ASSERT_EQ(sink.WaitForFinish(), DACV_ERR_SUCCESS);
        const std::vector<std::string>& warnings = importer.GetWarnings();
        for (const std::string& reference : hostile) {
            SCOPED_TRACE(reference);
            // A warning begins with the path exactly as the reader gave it, followed by a colon.
            // The path is not normalised, so the spelling in the list can be searched for.
            const bool reported = std::any_of(warnings.begin(), warnings.end(), [&](const std::string& line) {
                return line.starts_with(m_book + "/" + reference + ": ");
            });
            EXPECT_TRUE(reported);
        }
        // With each reference found above, an equal count means one warning apiece and none for
        // the two good clips.
        EXPECT_EQ(warnings.size(), hostile.size());
        // Searches subfolders too, so the decoy's bytes would be found wherever in the project a
        // copy had been put.
        for (const auto& entry : fs::recursive_directory_iterator(m_project)) {
            if (entry.is_regular_file()) {
                EXPECT_NE(ReadFileBytes(entry.path().string()), decoy) << entry.path();
            }
        }
    }
    // Both imports took the two clips of ok.wav, and only those.
    const ProjectTable imported = ReadProjectTable(m_project);
    // The copying run and the run in place appended to the same project, one section each.
    ASSERT_EQ(imported.sections.size(), 2u);
    for (const SectionRow& section : imported.sections) {
        ASSERT_EQ(section.phrases.size(), 2u);
        for (const PhraseRow& phrase : section.phrases) EXPECT_TRUE(phrase.audio == ReadFileBytes(m_book + "/ok.wav"));
    }
}

TEST_F(ScriptedImportTest, ProjectInsideTheBooksFolderGetsAnAudioFolderOfItsOwn)
{
    // The project's audio folder would be the book's, whose ncc.html, SMIL files and other
    // audio a clean-up of the project would delete.
    for (int copyAudio : {1, 0}) {
        SCOPED_TRACE(copyAudio);
        const std::string folder = m_dir.File("inside" + std::to_string(copyAudio));
        fs::create_directories(folder + "/audio");  // the book's own: the project takes "audio_2"
        fs::copy_file(m_book + "/ok.wav", folder + "/ok.wav");
        WriteFileBytes(folder + "/ncc.html", "<html/>");
        WriteFileBytes(folder + "/audio/other.wav", "other");
        MakeEmptyProject(folder);
        // Taken after the empty project was made in the book's folder, so it lists the book's
        // files and the project's own ones together.
        const auto before = SnapshotDirectory(folder);
        ScriptedBook book(folder + "/", {Heading(1, "One"), Clip("ok.wav", 0, 500), Clip("ok.wav", 500, 1000)});
        CDaisyImport importer(nullptr);
        ASSERT_EQ(importer.BookImport(&book, (folder + "/ncc.html").c_str(), (folder + "/Ncc.imdn").c_str(), copyAudio,
                                      1, 0),
                  DACV_ERR_SUCCESS);
        const ProjectTable imported = ReadProjectTable(folder);
        // The project stores its audio folder in code page 932 with a closing slash, so the
        // expected path is converted before it is compared.
        EXPECT_EQ(imported.audioDir, kelm::platform::Utf8ToCp932(folder + "/audio_2/"));
        ASSERT_EQ(imported.audioPaths.size(), 2u);
        // Holds for both passes: even with copyAudio 0 the phrases' files lie in the project's new
        // folder and not among the book's.
        for (const std::string& path : imported.audioPaths) EXPECT_EQ(fs::path(path).parent_path(), folder + "/audio_2");
        EXPECT_TRUE(imported.sections[0].phrases[0].audio == ReadFileBytes(folder + "/ok.wav"));
        // The book's files are all there and unchanged.
        const auto after = SnapshotDirectory(folder);
        for (const auto& [name, bytes] : before) {
            // The project's own files are expected to change during the import and are left out.
            // For the rest, at() throws if a file has gone, which fails the test as surely as
            // changed bytes do.
            if (!name.starts_with("Imd") && name != "Ncc.imdn") {
                EXPECT_TRUE(after.at(name) == bytes) << name;
            }
        }
        EXPECT_EQ(ReadFileBytes(folder + "/audio/other.wav"), "other");
    }
}

TEST_F(ScriptedImportTest, CopiesTakeTheExtensionOfTheFilesOwnName)
{
    // The dots in these folder names are the point: taking what follows the last dot of the whole
    // path would make the extension of "audio.v2/track" into ".v2/track".
    fs::create_directories(m_book + "/audio.v2");
    fs::create_directories(m_book + "/sub.dir");
    fs::copy_file(m_book + "/ok.wav", m_book + "/audio.v2/track");
    // The content is WAV while the name says MP3, so the expected name below shows that the
    // extension comes from the name, with its capitals kept, and not from the data.
    fs::copy_file(m_book + "/ok.wav", m_book + "/sub.dir/x.MP3");
    ScriptedBook book(m_book + "/",
                      {Heading(1, "H"), Clip("audio.v2/track", 0, 500), Clip("sub.dir/x.MP3", 0, 500)});
    CDaisyImport importer(nullptr);
    ASSERT_EQ(Import(book, 1, importer), DACV_ERR_SUCCESS);
    const ProjectTable imported = ReadProjectTable(m_project);
    ASSERT_EQ(imported.audioPaths.size(), 2u);
    EXPECT_EQ(fs::path(imported.audioPaths[0]).filename(), "a000001");
    EXPECT_EQ(fs::path(imported.audioPaths[1]).filename(), "a000002.MP3");
}

TEST_F(ScriptedImportTest, AReadErrorFailsTheImportAndLeavesNoPartialCopy)
{
    // Larger than one copy block, so that reads fail inside the file too.
    ASSERT_TRUE(MakeAudio(m_book + "/long.wav", 20, 330));
    const std::string audio = ReadFileBytes(m_book + "/long.wav");
    // Remembers whether some round really hit the audio copy. Without the check at the end the
    // test would pass even if no read of the audio had ever been made to fail.
    bool readFailed = false;
    // Works like the loop over failing writes: n grows until an import finishes without reaching
    // the n-th read.
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        fs::remove_all(m_project);
        MakeEmptyProject(m_project);
        ScriptedBook book(m_book + "/", {Heading(1, "H"), Clip("long.wav", 0, 5000), Clip("long.wav", 5000, 9000)});
        CDaisyImport importer(nullptr);
        int result;
        bool fired;
        {
            kelm::platform::FailNthRead failure(n);
            result = Import(book, 1, importer);
            fired = failure.Fired();
        }
        // The audio read fails the import (-5); so does a read of the target project where
        // it is opened (-2) or appended to (-4); reads of its texts for the sink at the end
        // change nothing. Whatever the outcome, the import's result says what it holds.
        EXPECT_TRUE(result == DACV_ERR_SUCCESS || result == DACV_ERR_READ || result == DACV_ERR_WRITE ||
                    result == DACV_ERR_TARGET)
            << result;
        readFailed = readFailed || result == DACV_ERR_READ;
        // Success is possible even when a read failed, so it is checked by content: a run that
        // claims success must hold both clips.
        if (result == DACV_ERR_SUCCESS) {
            EXPECT_EQ(ReadProjectTable(m_project).sections.at(0).phrases.size(), 2u);
        }
        if (!fired) break;
        for (const auto& entry : fs::directory_iterator(m_project)) {
            if (entry.path().filename().string().starts_with("a0")) {
                // A copy that is present must be complete. Having no copy at all is accepted,
                // since the failure may have come before one was made or the partial file was
                // removed.
                EXPECT_TRUE(ReadFileBytes(entry.path().string()) == audio);
            }
        }
    }
    EXPECT_TRUE(readFailed);
}

TEST_F(ScriptedImportTest, MarksGoOnTheNextClipAndTheLastPageMarkWins)
{
    struct Case {
        const char* name;
        std::vector<BookStep> steps;
        std::vector<uint32_t> flags;  ///< of the phrases, in order
        std::vector<std::string> pageTexts;
        // How many warnings the import must give. A clip or page number that is dropped counts,
        // while a mark replaced by a later one does not.
        size_t warnings;
    };
    // The limit case uses 16777216, which is 2 to the power 24 and so the first number that does
    // not fit. In the last case the two warnings are for the missing file and for the clip running
    // from 900 back to 700; the page mark passes over both and lands on the clip from 500 to 900.
    const Case cases[] = {
        {"normal page numbers beyond 16 bits",
         {Heading(1, "H"), Page(PHRINFO_PAGE_NORMAL, "70000"), Clip("ok.wav", 0, 500), Clip("ok.wav", 500, 900)},
         {IMD_PAGE_NORMAL | 70000, 0},
         {"", ""},
         0},
        {"a page number beyond the project's 24 bits is left out and reported",
         {Heading(1, "H"), Page(PHRINFO_PAGE_NORMAL, "16777216"), Clip("ok.wav", 0, 500)},
         {0},
         {""},
         1},
        {"two page marks before one clip: the later one",
         {Heading(1, "H"), Clip("ok.wav", 0, 500), Page(PHRINFO_PAGE_NORMAL, "3"), Page(PHRINFO_PAGE_FRONT, "iv"),
          Group(), Clip("ok.wav", 500, 900)},
         {0, IMD_PAGE_FRONT | IMD_PHRASE_GROUP},
         {"", "iv"},
         0},
        {"marks before a clip left out go to the next clip",
         {Heading(1, "H"), Clip("ok.wav", 0, 500), Page(PHRINFO_PAGE_SPECIAL, "A&B"), Clip("missing.wav", 0, 100),
          Clip("ok.wav", 900, 700), Clip("ok.wav", 500, 900)},
         {0, IMD_PAGE_SPECIAL},
         {"", "A&amp;B"},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_project);
        MakeEmptyProject(m_project);
        ScriptedBook book(m_book + "/", c.steps);
        CDaisyImport importer(nullptr);
        ASSERT_EQ(Import(book, 1, importer), DACV_ERR_SUCCESS);
        EXPECT_EQ(importer.GetWarnings().size(), c.warnings);
        const ProjectTable imported = ReadProjectTable(m_project);
        ASSERT_EQ(imported.sections.size(), 1u);
        // Flags and texts are gathered into lists so that a mark on the wrong phrase, or a phrase
        // too many, fails the comparison as a whole.
        std::vector<uint32_t> flags;
        std::vector<std::string> texts;
        for (const PhraseRow& phrase : imported.sections[0].phrases) {
            flags.push_back(phrase.flags);
            texts.push_back(phrase.pageText);
        }
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(texts, c.pageTexts);
    }
}

TEST_F(ScriptedImportTest, BookThatCyclesIsCutAndGoesOnAtTheNextHeading)
{
    // Step 4 leads back to step 2, the first clip of the first heading, for ever; at the
    // last heading there is nowhere to go on to.
    const std::vector<BookStep> steps = {Heading(1, "One"), Clip("ok.wav", 0, 500), Clip("ok.wav", 500, 1000),
                                         Clip("ok.wav", 1000, 1500), Heading(1, "Two"), Clip("ok.wav", 2000, 2500),
                                         Clip("ok.wav", 2500, 3000)};
    // The second jump traps the walk between steps 6 and 7, so the tail is never reached by
    // stepping. The import has to notice by itself that it has been at a step before.
    ScriptedBook book(m_book + "/", steps, {{4, 2}, {7, 6}});
    CDaisyImport importer(nullptr);
    ASSERT_EQ(Import(book, 1, importer), DACV_ERR_SUCCESS);
    const ProjectTable imported = ReadProjectTable(m_project);
    ASSERT_EQ(imported.sections.size(), 2u);
    // Steps 2, 3 and 4 were taken once each; the return to step 2 ended the section instead of
    // adding its clips again.
    EXPECT_EQ(imported.sections[0].phrases.size(), 3u);
    EXPECT_EQ(imported.sections[1].phrases.size(), 2u);
    // One copy of the one file.
    std::set<std::string> paths(imported.audioPaths.begin(), imported.audioPaths.end());
    EXPECT_EQ(paths.size(), 1u);
}

TEST_F(ScriptedImportTest, WhatTheReaderCannotStepOntoCostsTheRestOfItsSectionOnly)
{
    // The walk goes on at the very next heading, whatever its level.
    const std::vector<BookStep> steps = {Heading(1, "One"),        Clip("ok.wav", 0, 500),
                                         Clip("ok.wav", 500, 1000), Clip("ok.wav", 1000, 1500),
                                         Heading(2, "Two"),        Clip("ok.wav", 2000, 2500),
                                         Heading(1, "Three"),      Clip("ok.wav", 2500, 3000),
                                         Clip("ok.wav", 3000, 3500)};
    // Step 3 is the second clip of "One" and step 9 the last clip of "Three". Step 4 could be read
    // but is lost with the rest of its section, so "One" keeps just the clip of step 2.
    ScriptedBook book(m_book + "/", steps, {}, {3, 9});
    CDaisyImport importer(nullptr);
    ASSERT_EQ(Import(book, 1, importer), DACV_ERR_SUCCESS);
    const ProjectTable imported = ReadProjectTable(m_project);
    ASSERT_EQ(imported.sections.size(), 3u);
    EXPECT_EQ(imported.sections[0].phrases.size(), 1u);
    // "Two" is at level 2, and this reader's SkipHeading passes over headings deeper than the
    // level in force. The section is found only if the importer has raised that level first.
    EXPECT_EQ(imported.sections[1].phrases.size(), 1u);
    EXPECT_EQ(imported.sections[2].phrases.size(), 1u);
    const std::vector<std::string>& warnings = importer.GetWarnings();
    ASSERT_EQ(warnings.size(), 2u);
    // The warnings name the heading whose section was cut, in book order. "Two" has none because
    // it was read to its end.
    EXPECT_TRUE(warnings[0].starts_with("heading \"One\": ")) << warnings[0];
    EXPECT_TRUE(warnings[1].starts_with("heading \"Three\": ")) << warnings[1];
    // A book that cannot be walked at all (its headings show, their clips do not) failed.
    fs::remove_all(m_project);
    MakeEmptyProject(m_project);
    // These are the first clips after the three headings, so no section yields audio. The result
    // must then be a failure and not a success with three empty sections.
    ScriptedBook unreadable(m_book + "/", steps, {}, {2, 6, 8});
    EXPECT_EQ(Import(unreadable, 1, importer), DACV_ERR_FAILED);
}

TEST_F(ScriptedImportTest, BookWithoutHeadingsIsRefusedAndChangesNothing)
{
    const auto before = SnapshotDirectory(m_project);
    ScriptedBook book(m_book + "/", {Clip("ok.wav", 0, 500), Page(PHRINFO_PAGE_NORMAL, "1")});
    RecordingSink sink;
    CDaisyImport importer(&sink);
    // The start itself succeeds with 0, because the lack of headings is found during the run and
    // comes out as the result given to the sink.
    ASSERT_EQ(importer.BookImport(&book, (m_book + "/ncc.html").c_str(), (m_project + "/Ncc.imdn").c_str(), 1, 0, 0),
              0);
    EXPECT_EQ(sink.WaitForFinish(), DACV_ERR_SOURCE);
    ASSERT_EQ(importer.GetWarnings().size(), 1u);
    EXPECT_NE(importer.GetWarnings()[0].find("no headings"), std::string::npos);
    EXPECT_TRUE(SnapshotDirectory(m_project) == before);
    // Even a refused book ends its progress at the full total, so a display that waits for that
    // value is not left hanging.
    EXPECT_EQ(sink.Progress().back(), DACV_PROGRESS_TOTAL);
}

TEST_F(ScriptedImportTest, BookmarksGoToTheClipOfTheirPlaceOrTheOneAfterTheirMark)
{
    // Positions are step numbers: mark 1 on the second clip, marks 2 and 3 on a page mark
    // (placed with the clip after it), mark 4 on the second heading, mark 5 nowhere.
    const std::vector<BookStep> steps = {Heading(1, "One"), Clip("ok.wav", 0, 500), Clip("ok.wav", 500, 1000),
                                         Page(PHRINFO_PAGE_NORMAL, "2"), Clip("ok.wav", 1000, 1500),
                                         Heading(1, "Two"), Clip("ok.wav", 1500, 2000)};
    // Both numbers of a pair are the same step, matching the reader, which puts the step's
    // position into each of its number fields. The marks are numbered from 1 in the order of this
    // list.
    BookmarkSink sink({{3, 3}, {4, 4}, {4, 4}, {6, 6}, {99, 99}});
    CDaisyImport importer(&sink);
    ScriptedBook book(m_book + "/", steps);
    ASSERT_EQ(Import(book, 0, importer), DACV_ERR_SUCCESS);
    // The fifth mark names step 99, which the book does not have. It is left out without failing
    // the import.
    ASSERT_EQ(sink.placed.size(), 4u);
    CIntermediateBook project;
    ASSERT_EQ(project.ImdParseNcc((m_project + "/Ncc.imdn").c_str(), 1), 0);
    const int first = project.GetSecIDFromSequence(1);
    const int second = project.GetSecIDFromSequence(2);
    std::vector<int> phrases;  // phrase ids in book order
    CPhraseInfo cursor;
    // Walks the finished project to learn the ids its phrases were given, since the bookmarks
    // carry ids and not places in the book. Headings are passed over by the test for audio.
    while (project.GetNextPhrase(&cursor) == 0 && !(cursor.m_dwFlags & PHRINFO_TAIL)) {
        if (cursor.m_dwFlags & PHRINFO_AUDIO) phrases.push_back(static_cast<int>(cursor.m_dwPhraseNo));
    }
    ASSERT_EQ(phrases.size(), 4u);
    struct Placed {
        int index, section, phrase;
    };
    // Step 3 is the second clip, phrases[1]. Step 4 is the page mark, so both of its bookmarks go
    // to the clip of step 5, phrases[2]. Step 6 is a heading, and its bookmark gets the section's
    // id with phrase 0.
    const Placed expected[] = {{1, first, phrases[1]}, {2, first, phrases[2]}, {3, first, phrases[2]}, {4, second, 0}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sink.placed[i].first, expected[i].index);
        EXPECT_EQ(static_cast<int>(sink.placed[i].second.m_dwSectionNo), expected[i].section);
        EXPECT_EQ(static_cast<int>(sink.placed[i].second.m_dwElementNo), expected[i].section);
        EXPECT_EQ(static_cast<int>(sink.placed[i].second.m_dwPhraseNo), expected[i].phrase);
    }
    EXPECT_TRUE(sink.ended);
    EXPECT_EQ(sink.endCancelled, 0);
}

}  // namespace
