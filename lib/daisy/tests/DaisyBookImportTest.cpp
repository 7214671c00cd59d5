// The DAISY import of real DAISY books, read by the DAISY book reader: a project exported
// and imported again holds what it held; the three sample books import as far as their
// audio allows; hostile books (references out of the book, an absolute path, FIFOs inside
// and out, a link out) import without reading outside the book folder.
#include "lib/daisy/CDaisyImport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/book/CIntermediateBook.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "lib/daisy/CDaisyAnalyze.h"
#include "lib/daisy/CDaisyExport.h"
#include "lib/daisy/tests/ConversionTesting.h"
#include "lib/daisy/tests/DaisyBookFixture.h"
#include "lib/daisy/tests/DaisyCheck.h"
#include "lib/daisy/tests/DaisyTestText.h"
#include "platform/CodePage.h"
#include "platform/testing/TestSupport.h"

using kelm::book::testing::FixtureBook;
using kelm::testing::BookLayout;
using kelm::testing::Clip;
using kelm::testing::HaveProgram;
using kelm::testing::Heading;
using kelm::testing::MakeAudio;
using kelm::testing::MakeEmptyProject;
using kelm::testing::Page;
using kelm::testing::ProjectClip;
using kelm::testing::ProjectSection;
using kelm::testing::ProjectTable;
using kelm::testing::ReadFileBytes;
using kelm::testing::ReadProjectTable;
using kelm::testing::RecordingSink;
using kelm::testing::SectionRow;
using kelm::testing::TempDir;
using kelm::testing::WriteFileBytes;
namespace fs = std::filesystem;

namespace {

using kelm::daisytest::Cp932;

// Imports the DAISY book at nccPath into the project folder (made empty first) on the
// importer's thread, so that a blocking open shows as a time-out; the result.
int ImportBook(const std::string& nccPath, const std::string& project, int copyAudio,
               std::vector<std::string>* warnings = nullptr)
{
    fs::remove_all(project);
    MakeEmptyProject(project);
    CDaisyAnalyze reader;
    RecordingSink sink;
    CDaisyImport importer(&sink);
    if (importer.BookImport(&reader, nccPath.c_str(), (project + "/Ncc.imdn").c_str(), copyAudio, 0, 0) != 0)
        return 998;
    const int result = sink.WaitForFinish();
    if (warnings) *warnings = importer.GetWarnings();
    return result;
}

// Levels 1-3, the three page kinds (a normal page beyond 16 bits), groups, escaped texts,
// Shift_JIS headings, WAV and MP3 audio shared between phrases, and a section without
// audio, which the book leaves out.
FixtureBook RoundTripBook()
{
    FixtureBook book;
    book.title = Cp932("表紙 &amp; ソース");
    book.sections = {
        ProjectSection(1, Cp932("表紙 &amp; ソース"),
                       {ProjectClip(0, 1500, "a.wav"), ProjectClip(1500, 3000, "a.wav", IMD_PAGE_NORMAL | 1)}),
        ProjectSection(2, Cp932("第一章"),
                       {ProjectClip(0, 2000, "b.mp3", IMD_PAGE_FRONT, "iii"),
                        ProjectClip(2000, 3500, "b.mp3", IMD_PHRASE_GROUP), ProjectClip(3000, 4500, "a.wav")}),
        ProjectSection(3, "Empty", {}),
        ProjectSection(3, "Sub &amp; more",
                       {ProjectClip(4500, 6000, "a.wav", IMD_PAGE_SPECIAL, "A&amp;B"),
                        ProjectClip(3500, 5000, "b.mp3", IMD_PAGE_NORMAL | 70000 | IMD_PHRASE_GROUP)}),
        ProjectSection(1, "Volume 2", {ProjectClip(6000, 7000, "c.wav", IMD_PAGE_NORMAL | 70001)}),
    };
    return book;
}

TEST(DaisyBookImportTest, ProjectExportedAndImportedAgainHoldsWhatItHeld)
{
    if (!HaveProgram("sox") || !HaveProgram("lame")) GTEST_SKIP() << "sox and lame make the audio";
    TempDir dir;
    const std::string source = dir.File("source");
    const std::string book = dir.File("book");
    fs::create_directories(source);
    fs::create_directories(book);
    kelm::testing::WriteProjectWithAudio(source, RoundTripBook(), "en");
    {
        RecordingSink sink;
        CDaisyExport exporter(&sink);
        STDE_EXPORT_INFO info;
        info.strGenerator = "kelm test";
        ASSERT_EQ(exporter.ExportDaisy(&info, (source + "/Ncc.imdn").c_str(), book.c_str(), book.c_str(), 1, 1), 0);
    }

    // The book leaves out the section without audio; everything else comes back.
    const auto bookBefore = kelm::book::testing::SnapshotDirectory(book);
    std::vector<SectionRow> expected = ReadProjectTable(source).sections;
    std::erase_if(expected, [](const SectionRow& section) { return section.phrases.empty(); });
    for (int copyAudio : {1, 0}) {
        SCOPED_TRACE(copyAudio);
        const std::string project = dir.File(copyAudio ? "copied" : "inplace");
        std::vector<std::string> warnings;
        ASSERT_EQ(ImportBook(book + "/ncc.html", project, copyAudio, &warnings), DACV_ERR_SUCCESS);
        EXPECT_TRUE(warnings.empty()) << warnings.front();
        const ProjectTable imported = ReadProjectTable(project);
        EXPECT_EQ(imported.faults, "");
        EXPECT_EQ(imported.sections, expected);
        EXPECT_EQ(imported.audioDir, "");
        for (const std::string& path : imported.audioPaths) {
            const std::string folder = fs::path(path).parent_path().string();
            EXPECT_TRUE(copyAudio ? folder == project : folder == project + "/../book") << path;
        }
    }
    // The book in between is one the checker accepts, and the import left it as it was.
    EXPECT_TRUE(kelm::book::testing::SnapshotDirectory(book) == bookBefore);
    KELM_EXPECT_DAISY_BOOK_VALID(book);
}

TEST(DaisyBookImportTest, SampleBooksImportAsFarAsTheirAudioAllows)
{
    const std::string shared = kelm::testing::SharedDir();
    if (shared.empty()) GTEST_SKIP() << "no shared folder with the sample books";
    const std::string samples = shared + "/data/daisy202/samples";
    TempDir dir;
    struct Case {
        const char* book;
        size_t sections;
        bool audio;  ///< every audio file holds audio
    };
    for (const Case& c : {Case{"dontworrybehappy", 7, true}, Case{"book1", 7, false}, Case{"minimal", 1, false}}) {
        SCOPED_TRACE(c.book);
        const std::string project = dir.File(c.book);
        std::vector<std::string> warnings;
        ASSERT_EQ(ImportBook(samples + "/" + c.book + "/ncc.html", project, 1, &warnings), DACV_ERR_SUCCESS);
        const ProjectTable imported = ReadProjectTable(project);
        EXPECT_EQ(imported.faults, "");
        EXPECT_EQ(imported.sections.size(), c.sections);
        if (c.audio) {
            EXPECT_TRUE(warnings.empty()) << warnings.front();
            for (const SectionRow& section : imported.sections) EXPECT_FALSE(section.phrases.empty()) << section;
            // Each copy holds the bytes of the book's file.
            for (const std::string& path : imported.audioPaths) {
                const std::string bytes = ReadFileBytes(path);
                bool found = false;
                for (const auto& entry : fs::directory_iterator(samples + "/" + c.book)) {
                    found = found || (entry.path().extension() == ".mp3" && ReadFileBytes(entry.path()) == bytes);
                }
                EXPECT_TRUE(found) << path;
            }
        } else {
            // Empty audio files: no phrases, and each file named once in the warnings.
            EXPECT_TRUE(imported.audioPaths.empty());
            EXPECT_FALSE(warnings.empty());
            for (const std::string& warning : warnings) EXPECT_NE(warning.find("empty"), std::string::npos) << warning;
        }
    }
}

TEST(DaisyBookImportTest, HostileBooksNeverReadOutsideTheirFolder)
{
    if (!HaveProgram("sox")) GTEST_SKIP() << "sox makes the audio";
    TempDir dir;
    const std::string book = dir.File("book");
    fs::create_directories(book);
    ASSERT_TRUE(MakeAudio(book + "/ok.wav", 3, 440));
    // A decoy of known bytes and a FIFO outside; a FIFO and a link out inside.
    const std::string decoy = ReadFileBytes(book + "/ok.wav") + "decoy";
    WriteFileBytes(dir.File("decoy.wav"), decoy);
    ASSERT_EQ(mkfifo(dir.File("fifo.wav").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((book + "/fifo.wav").c_str(), 0600), 0);
    fs::create_symlink("../decoy.wav", book + "/link.wav");
    const std::vector<std::string> hostile = {"../decoy.wav", "/etc/passwd", "fifo.wav", "../fifo.wav", "link.wav",
                                              "sub/../../decoy.wav"};
    BookLayout layout;
    layout.title.strTitle = "Hostile";
    layout.steps = {Heading(1, "Title"), Clip("ok.wav", 0, 1000)};
    // Written with stand-in names, then each SMIL file's src set to the hostile text itself
    // (the writer keeps only a file name).
    for (size_t i = 0; i < hostile.size(); ++i) {
        layout.steps.push_back(Heading(1, "H" + std::to_string(i)));
        layout.steps.push_back(Clip("ok.wav", 1000, 1500));
        layout.steps.push_back(Clip("hostile" + std::to_string(i) + ".wav", 0, 1000));
    }
    layout.steps.push_back(Heading(1, "Last"));
    layout.steps.push_back(Page(PHRINFO_PAGE_NORMAL, "1"));
    layout.steps.push_back(Clip("ok.wav", 1500, 2000));
    kelm::testing::FillTitleNumbers(layout);
    const kelm::testing::WrittenBook written = kelm::testing::WriteBook(layout, book, book);
    ASSERT_EQ(written.result, 0);
    size_t replaced = 0;
    for (const std::string& name : written.smilNames) {
        std::string smil = ReadFileBytes(book + "/" + name);
        for (size_t i = 0; i < hostile.size(); ++i) {
            const std::string standIn = "src=\"hostile" + std::to_string(i) + ".wav\"";
            if (const size_t at = smil.find(standIn); at != std::string::npos) {
                smil.replace(at, standIn.size(), "src=\"" + hostile[i] + "\"");
                ++replaced;
            }
        }
        WriteFileBytes(book + "/" + name, smil);
    }
    ASSERT_EQ(replaced, hostile.size());

    for (int copyAudio : {1, 0}) {
        SCOPED_TRACE(copyAudio);
        const std::string project = dir.File("project");
        std::vector<std::string> warnings;
        ASSERT_EQ(ImportBook(book + "/ncc.html", project, copyAudio, &warnings), DACV_ERR_SUCCESS);
        // Each refused reference is reported once, by its name; only its clip is left out.
        EXPECT_EQ(warnings.size(), hostile.size());
        for (const std::string& reference : hostile)
            EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(),
                                    [&](const std::string& warning) { return warning.starts_with(reference + ": "); }))
                << reference;
        const ProjectTable imported = ReadProjectTable(project);
        ASSERT_EQ(imported.sections.size(), hostile.size() + 2);
        for (const SectionRow& section : imported.sections) {
            ASSERT_EQ(section.phrases.size(), 1u) << section;
            EXPECT_TRUE(section.phrases[0].audio == ReadFileBytes(book + "/ok.wav"));
        }
        for (const auto& entry : fs::recursive_directory_iterator(project)) {
            if (entry.is_regular_file()) {
                EXPECT_NE(ReadFileBytes(entry.path().string()), decoy) << entry.path();
            }
        }
    }
}

// One link of the navigation file names no place of its SMIL file: the marks after it in
// that file (a group, a special page) and the next heading are still imported, and the
// import says what it passed.
TEST(DaisyBookImportTest, AWrongLinkFragmentLosesOnlyItsOwnMarkAndIsWarned)
{
    if (!HaveProgram("sox")) GTEST_SKIP() << "sox makes the audio";
    TempDir dir;
    const std::string book = dir.File("book");
    fs::create_directories(book);
    ASSERT_TRUE(MakeAudio(book + "/ok.wav", 3, 440));
    BookLayout layout;
    layout.title.strTitle = "Wrong link";
    layout.steps = {Heading(1, "A"),      Clip("ok.wav", 0, 500),    Page(PHRINFO_PAGE_NORMAL, "1"),
                    Clip("ok.wav", 500, 1000), kelm::testing::Group(), Clip("ok.wav", 1000, 1500),
                    Page(PHRINFO_PAGE_SPECIAL, "i"), Clip("ok.wav", 1500, 2000), Heading(1, "B"),
                    Clip("ok.wav", 2000, 2500)};
    kelm::testing::FillTitleNumbers(layout);
    ASSERT_EQ(kelm::testing::WriteBook(layout, book, book).result, 0);
    std::string ncc = ReadFileBytes(book + "/ncc.html");
    const std::string link = "#bookid_000002\"";  // the normal page's
    const size_t at = ncc.find(link);
    ASSERT_NE(at, std::string::npos);
    ncc.replace(at, link.size(), "#nosuchid\"");
    WriteFileBytes(book + "/ncc.html", ncc);

    const std::string project = dir.File("project");
    std::vector<std::string> warnings;
    ASSERT_EQ(ImportBook(book + "/ncc.html", project, 1, &warnings), DACV_ERR_SUCCESS);
    EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [](const std::string& warning) {
        return warning.find("1 element(s) of the navigation file link to no place") != std::string::npos;
    })) << ::testing::PrintToString(warnings);
    const ProjectTable imported = ReadProjectTable(project);
    ASSERT_EQ(imported.sections.size(), 2u);
    std::vector<uint32_t> marks;
    for (const auto& phrase : imported.sections[0].phrases)
        marks.push_back(phrase.flags & (IMD_PHRASE_GROUP | IMD_PAGE_KIND_MASK));
    EXPECT_EQ(marks, (std::vector<uint32_t>{0, 0, IMD_PHRASE_GROUP, IMD_PAGE_SPECIAL}));
    EXPECT_EQ(imported.sections[1].phrases.size(), 1u);
}

}  // namespace
