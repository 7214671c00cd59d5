// The DAISY export end to end: projects (several levels, the three page kinds, groups,
// empty sections, Shift_JIS and "&" in texts, WAV and MP3 audio shared between phrases)
// and audio CDs written as books that daisy202-check accepts and whose NCC says what the
// source holds; the audio copy (names, identity, failures), progress, cancel, failures
// that leave the source untouched, the worker thread's life and the bookmarks.
#include "lib/daisy/CDaisyExport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "lib/book/CIntermediateBook.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "lib/daisy/tests/ConversionTesting.h"
#include "lib/daisy/tests/DaisyCheck.h"
#include "lib/daisy/tests/DaisyTestText.h"
#include "platform/CodePage.h"
#include "platform/WinFile.h"
#include "platform/testing/CdImage.h"
#include "platform/testing/TestSupport.h"

using kelm::book::testing::FixtureBook;
using kelm::book::testing::SnapshotDirectory;
using kelm::book::testing::WriteFixtureProject;
using kelm::testing::BookmarkSink;
using kelm::testing::CdAudioBytes;
using kelm::testing::HaveProgram;
using kelm::testing::ProjectClip;
using kelm::testing::ProjectSection;
using kelm::testing::MakeAudio;
using kelm::testing::RecordingSink;
using kelm::testing::ReadFileBytes;
using kelm::testing::TempDir;
using kelm::testing::WriteFileBytes;
namespace fs = std::filesystem;

namespace {

using kelm::daisytest::Cp932;

// ---- Reading what was written ---------------------------------------------------------

struct NccLine {
    std::string tag;    ///< h1..h6, span, div
    std::string cls;
    std::string smil;   ///< the SMIL file the href names
    std::string text;
    bool operator==(const NccLine&) const = default;
};

// Lets GoogleTest print the differing lines in readable form when two NCC bodies do not match.
std::ostream& operator<<(std::ostream& out, const NccLine& line)
{
    return out << line.tag << "." << line.cls << " -> " << line.smil << " \"" << line.text << "\"";
}

// The metadata is looked up by name; the body keeps the order of the document, because the tests
// compare it as a sequence.
struct WrittenNcc {
    std::map<std::string, std::string> meta;
    std::vector<NccLine> body;
};

// Matches tags whose name attribute comes directly before content. Values stay as they stand in
// the file, so "&amp;" is not turned back into "&". When a name occurs twice, the later value
// replaces the earlier one.
std::map<std::string, std::string> MetasOf(const std::string& text)
{
    std::map<std::string, std::string> meta;
    static const std::regex metaPattern("<meta name=\"([^\"]+)\" content=\"([^\"]*)\"");
    for (std::sregex_iterator it(text.begin(), text.end(), metaPattern), end; it != end; ++it)
        meta[(*it)[1]] = (*it)[2];
    return meta;
}

// Reads headings, pages and groups with one pattern instead of an XML parser. A line such as <h1
// id="x" class="title"><a href="kmv000001.smil#y">Only</a> becomes {"h1", "title",
// "kmv000001.smil", "Only"}; the fragment after "#" is dropped. The tests fetch metadata with
// at(), which throws when a name is missing, so an absent entry fails the test instead of
// comparing as empty.
WrittenNcc ReadNcc(const std::string& path)
{
    const std::string text = ReadFileBytes(path);
    WrittenNcc ncc;
    ncc.meta = MetasOf(text);
    // The text group is non-greedy, so it ends at the first "</a>" and cannot swallow the next
    // element. The dot does not match a line break, so an element has to stand on one line to be
    // found.
    static const std::regex linePattern(
        "<(h[1-6]|span|div) id=\"[^\"]+\" class=\"([^\"]+)\"><a href=\"([^\"#]*)#[^\"]*\">(.*?)</a>");
    for (std::sregex_iterator it(text.begin(), text.end(), linePattern), end; it != end; ++it)
        ncc.body.push_back({(*it)[1], (*it)[2], (*it)[3], (*it)[4]});
    return ncc;
}

struct WrittenSmil {
    std::map<std::string, std::string> meta;
    std::string seqDur;
    std::vector<std::string> audioSources;
};

// Collects one audio source per audio element, in file order and with repeats, so that the tests
// can see which file each clip plays. The duration stays empty when the file has no matching seq
// element.
WrittenSmil ReadSmil(const std::string& path)
{
    const std::string text = ReadFileBytes(path);
    WrittenSmil smil;
    smil.meta = MetasOf(text);
    std::smatch dur;
    if (std::regex_search(text, dur, std::regex("<seq dur=\"([^\"]+)\">"))) smil.seqDur = dur[1];
    static const std::regex audioPattern("<audio src=\"([^\"]+)\"");
    for (std::sregex_iterator it(text.begin(), text.end(), audioPattern), end; it != end; ++it)
        smil.audioSources.push_back((*it)[1]);
    return smil;
}

// Sorts the names because a directory iterator gives them in no defined order, and the tests
// compare whole lists. A missing folder gives an empty list, which lets a test ask about a target
// that was not created.
std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// After a run that did not finish: no ncc.html, every SMIL file whole (a finished heading's),
// every other file a whole copy of the project's file of its name.
void ExpectNothingUnfinished(const std::string& book, const std::string& project)
{
    // The navigation file is what makes the folder a book, so after a failed or cancelled run its
    // absence is the first thing to hold.
    EXPECT_FALSE(fs::exists(book + "/ncc.html"));
    for (const std::string& name : FilesIn(book)) {
        SCOPED_TRACE(name);
        const std::string bytes = ReadFileBytes(book + "/" + name);
        if (name.ends_with(".smil")) {
            EXPECT_NE(bytes.find("</smil>"), std::string::npos);
        } else {
            // The source is looked up by the same name in the top folder of the project. This
            // helper therefore suits projects whose audio lies there and is copied without a new
            // name, not those with audio in subfolders.
            EXPECT_TRUE(bytes == ReadFileBytes(project + "/" + name));
        }
    }
}

// A book written into its project's folder (as building a book from a project does): the
// checker may only object to the project's own three files, which are no part of the book.
void ExpectBookValidBesideProject(const std::string& folder)
{
    // GTEST_SKIP returns from this helper alone: the test is marked as skipped, but the caller
    // goes on with its own checks of the book.
    const kelm::testing::DaisyCheckReport report = kelm::testing::RunDaisyCheck(folder);
    if (!report.available) GTEST_SKIP() << report.skipReason;
    for (const kelm::testing::DaisyCheckFinding& finding : report.findings) {
        if (finding.severity != "ERROR") continue;
        // Both the rule and the file name have to match. Another rule broken by one of these three
        // files, or another file of a wrong type, still fails the test, while warnings are passed
        // over above.
        const bool projectFile = finding.rule == "fileset/media-type" &&
                                 (finding.where == "Ncc.imdn" || finding.where == "ImdPhrInfo.imph" ||
                                  finding.where == "ImdTxtTabl.imtt");
        EXPECT_TRUE(projectFile) << report.output;
    }
}

// ---- The project of the export tests ----------------------------------------------------

// Texts as a project stores them: escaped once (SetSectionString and SetAbnormalPage
// escape), so "&amp;" stands for "&"; one page label carries a bare "&" the writer must
// escape itself. 表 and ソ end in the byte of "\".
FixtureBook ExportBook()
{
    // Built so that the awkward cases meet in one book: clips of one audio file spread over
    // several sections, phrases that go back and forth between two files, a phrase that is page
    // and group at once, and two sections without audio, one in the middle and one before a deeper
    // level.
    FixtureBook book;
    book.title = Cp932("表紙 &amp; ソース");
    book.sections = {
        ProjectSection(1, Cp932("表紙 &amp; ソース"),
                {ProjectClip(0, 1500, "a.wav"), ProjectClip(1500, 3000, "a.wav", IMD_PAGE_NORMAL | 1)}),
        ProjectSection(2, Cp932("第一章"),
                {ProjectClip(0, 2000, "b.mp3", IMD_PAGE_FRONT, "iii"), ProjectClip(2000, 3500, "b.mp3", IMD_PHRASE_GROUP),
                 ProjectClip(3000, 4500, "a.wav")}),
        ProjectSection(3, "Empty", {}),
        ProjectSection(2, "Sub &amp; more",
                {ProjectClip(4500, 6000, "a.wav", IMD_PAGE_SPECIAL, "A&B"),
                 ProjectClip(3500, 5000, "b.mp3", IMD_PAGE_NORMAL | 2 | IMD_PHRASE_GROUP)}),
        ProjectSection(1, "Volume 2", {ProjectClip(6000, 7000, "a.wav", IMD_PAGE_NORMAL | 3)}),
        ProjectSection(2, "Empty level 2", {}),
        ProjectSection(3, "Deep", {ProjectClip(0, 1000, "c.wav")}),
    };
    return book;
}

// What the NCC of ExportBook must hold, and the time of each SMIL file.
std::vector<NccLine> ExpectedNccBody()
{
    // Twelve lines come out: five headings, five pages and two groups, which is the "ncc:tocItems"
    // the test expects. A phrase that is both page and group gives two lines, the page first. The
    // SMIL numbers count only sections with audio, so "Volume 2", the fifth section of the
    // project, leads into file 4.
    return {
        {"h1", "title", "kmv000001.smil", Cp932("表紙 &amp; ソース")},
        {"span", "page-normal", "kmv000001.smil", "1"},
        {"h2", "chapter", "kmv000002.smil", Cp932("第一章")},
        {"span", "page-front", "kmv000002.smil", "iii"},
        {"div", "group", "kmv000002.smil", "!"},
        {"h2", "chapter", "kmv000003.smil", "Sub &amp; more"},
        {"span", "page-special", "kmv000003.smil", "A&amp;B"},
        {"span", "page-normal", "kmv000003.smil", "2"},
        {"div", "group", "kmv000003.smil", "!"},
        {"h1", "section", "kmv000004.smil", "Volume 2"},
        {"span", "page-normal", "kmv000004.smil", "3"},
        // Level 3 under a level 1 whose level 2 is left out: nested as h2.
        {"h2", "chapter", "kmv000005.smil", "Deep"},
    };
}
// Each value is the sum of the section's clips. The second section has 2000 + 1500 + 1500 = 5000
// ms. Together they make 13000 ms, the "0:00:13" expected as the total time. Change the clips of
// ExportBook and these numbers have to follow.
const std::vector<DWORD> kSmilDurationsMs = {3000, 5000, 3000, 1000, 1000};

// Gives each test a project folder and an empty output folder in a temporary directory of its own,
// since GoogleTest builds a new fixture object per test. A test writes its project with
// MakeProject, runs Export or a CDaisyExport of its own, and then inspects the files.
class ProjectExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so the tests need not ask for the two
        // programs themselves.
        if (!HaveProgram("sox") || !HaveProgram("lame")) GTEST_SKIP() << "sox and lame make the audio";
        fs::create_directories(m_project);
        fs::create_directories(m_out);
    }

    /// Writes the project and its audio (each name made once, a few seconds long).
    void MakeProject(const FixtureBook& book, const char* language = "en")
    {
        kelm::testing::WriteProjectWithAudio(m_project, book, language);
    }

    std::string ProjectPath() const { return m_project + "/Ncc.imdn"; }

    // Language and charset are left empty unless a test names them; the exporter then takes them
    // from the project or falls back on its defaults.
    STDE_EXPORT_INFO Info(const char* language = "", const char* charset = "") const
    {
        STDE_EXPORT_INFO info;
        info.dwDaisyVersion = 1;
        info.strGenerator = "kelm test";
        info.strLanguage = language;
        info.strCharset = charset;
        return info;
    }

    /// Runs an export on its thread and waits for its end; the code OnFinish gave.
    int Export(RecordingSink& sink, const std::string& target, int copyAudio, const STDE_EXPORT_INFO& info,
               const std::string& source = "")
    {
        // The exporter lives until the function returns, which is after the finish was reported. A
        // run that does not start gives 998 at once, because no OnFinish could be waited for. The
        // target serves as both book folder and work folder. Tests that need the warnings or want
        // to cancel create the exporter themselves.
        CDaisyExport exporter(&sink);
        const std::string from = source.empty() ? ProjectPath() : source;
        if (exporter.ExportDaisy(&info, from.c_str(), target.c_str(), target.c_str(), copyAudio, 0) != 0) return 998;
        return sink.WaitForFinish();
    }
    // For tests that look at the result code alone; the sink with its progress is dropped.
    int Export(const std::string& target, int copyAudio)
    {
        RecordingSink sink;
        return Export(sink, target, copyAudio, Info());
    }

    // Has to stay before the two paths: members are initialised in the order of their declaration,
    // and both paths are made from this object.
    TempDir m_dir;
    const std::string m_project = m_dir.File("project");
    const std::string m_out = m_dir.File("out");
};

// ---- Books that match their project ------------------------------------------------------

TEST_F(ProjectExportTest, BookPassesTheCheckerAndHoldsWhatTheProjectHolds)
{
    MakeProject(ExportBook());
    // Taken before the first export, so it holds the project's own files and none of the book
    // files that the first and third case write into the same folder.
    const auto projectBefore = SnapshotDirectory(m_project);
    struct Case {
        const char* name;
        bool intoProject;  ///< the book folder is the project folder (as building a book has it)
        int copyAudio;
    };
    // The order matters a little: the third case writes over the book that the first one left in
    // the project folder, while the second has the output folder to itself.
    const Case cases[] = {{"in the project, no copy", true, 0},
                          {"elsewhere, audio copied", false, 1},
                          {"in the project, copy finds every file in place", true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string book = c.intoProject ? m_project : m_out;
        ASSERT_EQ(Export(book, c.copyAudio), DACV_ERR_SUCCESS);
        ExpectBookValidBesideProject(book);

        const WrittenNcc ncc = ReadNcc(book + "/ncc.html");
        EXPECT_EQ(ncc.body, ExpectedNccBody());
        EXPECT_EQ(ncc.meta.at("ncc:tocItems"), "12");
        EXPECT_EQ(ncc.meta.at("ncc:pageNormal"), "3");
        EXPECT_EQ(ncc.meta.at("ncc:pageFront"), "1");
        EXPECT_EQ(ncc.meta.at("ncc:pageSpecial"), "1");
        EXPECT_EQ(ncc.meta.at("ncc:maxPageNormal"), "3");
        // The project goes down to level 3, but its sections of that level are either left out or
        // raised to h2, so the book is two levels deep.
        EXPECT_EQ(ncc.meta.at("ncc:depth"), "2");
        EXPECT_EQ(ncc.meta.at("ncc:totalTime"), "0:00:13");
        EXPECT_EQ(ncc.meta.at("dc:title"), Cp932("表紙 &amp; ソース"));
        EXPECT_EQ(ncc.meta.at("dc:language"), "en");

        // Holds the time before the current file, so it is increased only after the checks. The
        // files are expected to state 0, 3, 8, 11 and 12 seconds as their elapsed time.
        DWORD elapsedMs = 0;
        for (size_t i = 0; i < kSmilDurationsMs.size(); ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/kmv%06zu.smil", i + 1);
            SCOPED_TRACE(name);
            const WrittenSmil smil = ReadSmil(book + name);
            char clock[32];
            // The format writes whole seconds with zero hours and minutes. That fits these values,
            // which are multiples of 1000 ms and stay below one minute; other durations would need
            // a real clock conversion.
            std::snprintf(clock, sizeof clock, "0:00:%02u.000", kSmilDurationsMs[i] / 1000);
            EXPECT_EQ(smil.meta.at("ncc:timeInThisSmil"), clock);
            std::snprintf(clock, sizeof clock, "0:00:%02u.000", elapsedMs / 1000);
            EXPECT_EQ(smil.meta.at("ncc:totalElapsedTime"), clock);
            std::snprintf(clock, sizeof clock, "%u.000s", kSmilDurationsMs[i] / 1000);
            EXPECT_EQ(smil.seqDur, clock);
            elapsedMs += kSmilDurationsMs[i];
        }
        // Seven sections, two of them without audio, make five SMIL files. A sixth would mean that
        // an empty section got a file.
        EXPECT_FALSE(fs::exists(book + "/kmv000006.smil"));

        // The project and its audio are exactly as they were; copies equal their sources,
        // file times included.
        const auto projectAfter = SnapshotDirectory(m_project);
        // Walks the names known from before, so book files that were added to the project folder
        // are ignored, while a changed or vanished project file is reported by name.
        for (const auto& [name, bytes] : projectBefore) {
            ASSERT_TRUE(projectAfter.contains(name)) << name;
            EXPECT_TRUE(projectAfter.at(name) == bytes) << name << " changed";
        }
        if (!c.intoProject) {
            for (const char* audio : {"a.wav", "b.mp3", "c.wav"}) {
                SCOPED_TRACE(audio);
                EXPECT_TRUE(ReadFileBytes(book + "/" + audio) == projectBefore.at(audio));
                // File times are kept to the 100 ns of a FILETIME.
                const auto apart = fs::last_write_time(book + "/" + audio) - fs::last_write_time(m_project + "/" + audio);
                EXPECT_LT(std::chrono::abs(apart), std::chrono::microseconds(1));
            }
        }
    }
}

TEST_F(ProjectExportTest, LanguageAndCharsetComeFromTheCallerThenTheProjectThenTheDefaults)
{
    // The charset asked for (or the project's) holds only when the texts' bytes can be
    // in it; else the book declares the bytes' own, and says so.
    struct Case {
        const char* projectLanguage;
        const char* language;
        const char* charset;
        std::string heading;  ///< as the project stores it
        const char* expectedLanguage;
        const char* expectedCharset;
        std::string headingUtf8;  ///< the heading read in the declared charset
        bool warned;
        // Has a default and stands last, so the cases that do not care about the project's charset
        // can leave it out. The empty string in two cases means that the project names none.
        const char* projectCharset = "Shift_JIS";
    };
    const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC";  // 日本
    // Plain ASCII text fits the charsets asked for, so those cases bring no warning. With no
    // charset in the project, the bytes C3 A9 are declared as utf-8, whereas E9 followed by a
    // blank cannot be UTF-8 and gives iso-8859-1. The last case asks for utf-8 while the heading
    // is stored in Shift_JIS: the bytes win and one warning is expected.
    const Case cases[] = {{"en", "", "", "Only", "en", "Shift_JIS", "Only", false},
                          {"", "", "", "Only", "JA", "Shift_JIS", "Only", false},
                          {"en", "sv", "utf-8", "Only", "sv", "utf-8", "Only", false},
                          {"fr", "", "", "Caf\xC3\xA9", "fr", "utf-8", "Caf\xC3\xA9", false, ""},
                          {"fr", "", "", "Caf\xE9 cr\xE8me", "fr", "iso-8859-1", "Caf\xC3\xA9 cr\xC3\xA8me", false, ""},
                          {"fr", "", "", "Caf\xC3\xA9", "fr", "utf-8", "Caf\xC3\xA9", true},
                          {"ja", "", "", Cp932(japanese.c_str()), "ja", "Shift_JIS", japanese, false},
                          {"ja", "", "utf-8", Cp932(japanese.c_str()), "ja", "Shift_JIS", japanese, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.projectLanguage) + "/" + c.language + "/" + c.charset + "/" + c.headingUtf8);
        // Both folders start empty for each case, so neither a project nor a book of the case
        // before can make this one pass.
        fs::remove_all(m_project);
        fs::create_directories(m_project);
        fs::remove_all(m_out);
        fs::create_directories(m_out);
        FixtureBook book;
        book.sections = {ProjectSection(1, c.heading, {ProjectClip(0, 1000, "a.wav")})};
        MakeProject(book, c.projectLanguage);
        {
            // MakeProject takes a language but no charset, so the project is opened once more to
            // set it. The block closes the project and ends the object before the exporter opens
            // the same files. Note the differing success codes: 1 from OpenBook, 0 from the other
            // two calls.
            CIntermediateBook project;
            IMDBOOK_PRJ_INFO projectInfo;
            ASSERT_EQ(project.OpenBook(ProjectPath().c_str(), &projectInfo), 1);
            projectInfo.strCharset = c.projectCharset;
            ASSERT_EQ(project.SetProjectInfo(&projectInfo), 0);
            ASSERT_EQ(project.CloseBook(), 0);
        }
        RecordingSink sink;
        // Created here and not through Export, because the warnings are asked of the exporter
        // after its run.
        CDaisyExport exporter(&sink);
        const STDE_EXPORT_INFO info = Info(c.language, c.charset);
        ASSERT_EQ(exporter.ExportDaisy(&info, ProjectPath().c_str(), m_out.c_str(), m_out.c_str(), 1, 0), 0);
        ASSERT_EQ(sink.WaitForFinish(), DACV_ERR_SUCCESS);
        EXPECT_EQ(exporter.GetWarnings().size(), c.warned ? 1u : 0u);
        const WrittenNcc ncc = ReadNcc(m_out + "/ncc.html");
        EXPECT_EQ(ncc.meta.at("dc:language"), c.expectedLanguage);
        EXPECT_EQ(ncc.meta.at("ncc:charset"), c.expectedCharset);
        EXPECT_EQ(ncc.meta.at("ncc:generator"), "kelm test");
        // Reads the file in the charset the book declares. A wrong declaration shows either as a
        // failed conversion or as a heading with other characters. Without iconv the metadata
        // checks above still count.
        if (HaveProgram("iconv")) {
            const auto read = kelm::testing::RunCommand("iconv -f " + std::string(c.expectedCharset) + " -t UTF-8 " +
                                                        kelm::testing::ShellQuote(m_out + "/ncc.html"));
            EXPECT_EQ(read.exitCode, 0);
            EXPECT_NE(read.output.find(">" + c.headingUtf8 + "</a>"), std::string::npos) << read.output;
        }
        KELM_EXPECT_DAISY_BOOK_VALID(m_out);
    }
}

// ---- Which reader a source gets -------------------------------------------------------------

TEST_F(ProjectExportTest, ReaderIsChosenByTheFinalNameInAnyCase)
{
    // A project in a folder whose name holds ".htm", a DAISY book and a CD in folders whose
    // names hold ".imdn": only the final name decides (a folder given with its "/" has
    // none). Any other reader would fail on each.
    const std::string projectDir = m_dir.File("book.htm");
    const std::string daisyDir = m_dir.File("daisy.imdn");
    const std::string cdDir = m_dir.File("disc.imdn");
    fs::create_directories(projectDir);
    fs::create_directories(daisyDir);
    fs::create_directories(cdDir);
    FixtureBook book;
    // No title is set, so the book keeps the fixture's own, "Fixture book", which the cases below
    // look for.
    book.sections = {ProjectSection(1, "Only", {ProjectClip(0, 1000, "a.wav")})};
    WriteFixtureProject(projectDir, book);
    ASSERT_TRUE(MakeAudio(projectDir + "/a.wav", 2, 440));
    // The upper-case name makes the project case test the comparison without regard to case as
    // well; the DAISY book gets the same treatment further down.
    fs::rename(projectDir + "/Ncc.imdn", projectDir + "/NCC.IMDN");
    // One second of CD audio: 44,100 samples of 2 channels with 2 bytes each are 176,400 bytes.
    // Silence will do, since only the title of the resulting book is checked.
    WriteFileBytes(cdDir + "/Track01.cda", std::string(176400, '\0'));
    RecordingSink daisySink;
    // The DAISY source is made by exporting the project, so it carries the same title. The file
    // can be renamed only after this run has finished.
    ASSERT_EQ(Export(daisySink, daisyDir, 1, Info(), projectDir + "/NCC.IMDN"), DACV_ERR_SUCCESS);
    fs::rename(daisyDir + "/ncc.html", daisyDir + "/Ncc.HTM");

    struct Case {
        std::string source;
        const char* expectedTitle;
    };
    // The title tells which reader was at work. For the disc only the beginning is compared. The
    // last source ends in "/" and so has no final name at all, yet it has to be read as a disc
    // although the folder's name ends in ".imdn".
    const Case cases[] = {{projectDir + "/NCC.IMDN", "Fixture book"},
                          {daisyDir + "/Ncc.HTM", "Fixture book"},
                          {cdDir + "/Track01.cda", "Audio CD ("},
                          {cdDir + "/", "Audio CD ("}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        fs::remove_all(m_out);
        fs::create_directories(m_out);
        RecordingSink sink;
        ASSERT_EQ(Export(sink, m_out, 1, Info(), c.source), DACV_ERR_SUCCESS);
        EXPECT_TRUE(ReadNcc(m_out + "/ncc.html").meta.at("dc:title").starts_with(c.expectedTitle));
    }
}

// ---- The audio copy ---------------------------------------------------------------------------

TEST_F(ProjectExportTest, AudioOfOneNameInTwoFoldersBecomesTwoFiles)
{
    FixtureBook book;
    // The second section uses the two files in reverse order, so the test can tell a name bound to
    // the source file from one handed out anew by order of use.
    book.sections = {ProjectSection(1, "One", {ProjectClip(0, 1000, "x/0001.wav"), ProjectClip(0, 1000, "y/0001.wav")}),
                     ProjectSection(1, "Two", {ProjectClip(1000, 2000, "y/0001.wav"), ProjectClip(1000, 2000, "x/0001.wav")})};
    MakeProject(book);
    ASSERT_EQ(Export(m_out, 1), DACV_ERR_SUCCESS);
    KELM_EXPECT_DAISY_BOOK_VALID(m_out);
    // The file met first keeps its name, the second gets "_2" before the extension, and both keep
    // these names in the later section.
    EXPECT_EQ(ReadSmil(m_out + "/kmv000001.smil").audioSources, (std::vector<std::string>{"0001.wav", "0001_2.wav"}));
    EXPECT_EQ(ReadSmil(m_out + "/kmv000002.smil").audioSources, (std::vector<std::string>{"0001_2.wav", "0001.wav"}));
    // The names alone could be swapped without notice, so the bytes are compared with the source
    // each name is meant for.
    EXPECT_TRUE(ReadFileBytes(m_out + "/0001.wav") == ReadFileBytes(m_project + "/x/0001.wav"));
    EXPECT_TRUE(ReadFileBytes(m_out + "/0001_2.wav") == ReadFileBytes(m_project + "/y/0001.wav"));
}

TEST_F(ProjectExportTest, CopyIntoTheSourceFolderNeverWritesOverASource)
{
    // "a.wav" already is the book folder's file and stays; "sub/a.wav" must not land on it.
    // The book folder is reached through a link, so only identity tells it is the project.
    FixtureBook book;
    book.sections = {ProjectSection(1, "One", {ProjectClip(0, 1000, "a.wav"), ProjectClip(0, 1000, "sub/a.wav")})};
    MakeProject(book);
    const auto before = SnapshotDirectory(m_project);
    const std::string subBefore = ReadFileBytes(m_project + "/sub/a.wav");
    const std::string link = m_dir.File("link");
    fs::create_directory_symlink(m_project, link);

    ASSERT_EQ(Export(link, 1), DACV_ERR_SUCCESS);
    ExpectBookValidBesideProject(m_project);
    // The file already in the folder is used where it is, and the one from the subfolder is given
    // a free name. Had both been written as "a.wav", the copy would have destroyed a recording of
    // the project.
    EXPECT_EQ(ReadSmil(m_project + "/kmv000001.smil").audioSources, (std::vector<std::string>{"a.wav", "a_2.wav"}));
    EXPECT_TRUE(ReadFileBytes(m_project + "/a.wav") == before.at("a.wav"));
    EXPECT_TRUE(ReadFileBytes(m_project + "/sub/a.wav") == subBefore);
    EXPECT_TRUE(ReadFileBytes(m_project + "/a_2.wav") == subBefore);
}

TEST_F(ProjectExportTest, WithoutCopyAudioOutsideTheBookFolderFailsAndLeavesNoBook)
{
    // The audio lies in the project folder and the book elsewhere. Without a copy the book could
    // not reach its audio inside its own folder, so the run has to fail, and before it leaves a
    // single file.
    MakeProject(ExportBook());
    EXPECT_EQ(Export(m_out, 0), DACV_ERR_FAILED);
    EXPECT_EQ(FilesIn(m_out), std::vector<std::string>{});
}

TEST_F(ProjectExportTest, AReadErrorInTheCopyFailsAndLeavesNoPartialFile)
{
    FixtureBook book;
    // Two files, so that the failing read can hit the second copy while the first one is already
    // complete.
    book.sections = {ProjectSection(1, "One", {ProjectClip(0, 7000, "a.wav"), ProjectClip(0, 7000, "b.wav")})};
    MakeProject(book);
    // The n-th read fails: armed before the first phrase (the copy runs beside the walk of
    // the source), or when the source has been read and the writing begins.
    struct Case {
        const char* name;
        bool beforeTheWalk;
    };
    for (const Case c : {Case{"armed before the walk", true}, Case{"armed as the writing begins", false}}) {
        SCOPED_TRACE(c.name);
        // Fails the first read, then the second, and so on, until a run ends in which the failure
        // did not fire because there were fewer reads than n. That last run has to succeed, which
        // shows that the injected failure alone caused the earlier ones to fail.
        for (int n = 1;; ++n) {
            SCOPED_TRACE(n);
            fs::remove_all(m_out);
            fs::create_directories(m_out);
            // Armed from a callback inside the run rather than here, so that reads made before the
            // chosen moment do not count. It belongs to one pass of the loop and is gone before
            // the checker runs.
            std::unique_ptr<kelm::platform::FailNthRead> failure;
            RecordingSink sink;
            sink.onBookmarkStart = [&] {
                if (c.beforeTheWalk) failure = std::make_unique<kelm::platform::FailNthRead>(n);
                return 1;
            };
            sink.onProgress = [&](int done) {
                if (done == -1 && !c.beforeTheWalk) failure = std::make_unique<kelm::platform::FailNthRead>(n);
            };
            const int result = Export(sink, m_out, 1, Info());
            // If the callback had not come, the pointer would still be null, and the next line
            // would use it.
            ASSERT_TRUE(failure) << "the failure was never armed";
            if (!failure->Fired()) {
                EXPECT_EQ(result, DACV_ERR_SUCCESS);
                break;
            }
            ASSERT_EQ(result, DACV_ERR_FAILED);
            // A copy that was made is whole under its name; the one that failed and every
            // temporary one are gone.
            ExpectNothingUnfinished(m_out, m_project);
        }
        // The loop left through its successful run, so the output folder now holds a complete book
        // to judge.
        KELM_EXPECT_DAISY_BOOK_VALID(m_out);
    }
}

TEST_F(ProjectExportTest, ExportingAgainReplacesTheAudioAndLeavesNoTemporaryFile)
{
    MakeProject(ExportBook());
    ASSERT_EQ(Export(m_out, 1), DACV_ERR_SUCCESS);
    // The book's audio changed by hand since: the second export puts the project's back.
    kelm::testing::WriteFileBytes(m_out + "/a.wav", "stale");
    ASSERT_EQ(Export(m_out, 1), DACV_ERR_SUCCESS);
    KELM_EXPECT_DAISY_BOOK_VALID(m_out);
    for (const std::string name : {"a.wav", "b.mp3", "c.wav"})
        EXPECT_TRUE(ReadFileBytes(m_out + "/" + name) == ReadFileBytes(m_project + "/" + name)) << name;
    // Copies are made under a name ending in ".part" first; none may remain once the book is done.
    for (const std::string& name : FilesIn(m_out)) EXPECT_FALSE(name.ends_with(".part")) << name;
}

// The text files are made as new work files; an export that stopped may have left some behind,
// longer than the new ones: they are emptied and written over, and none stays.
TEST_F(ProjectExportTest, WorkFilesLeftByAStoppedExportAreWrittenOver)
{
    MakeProject(ExportBook());
    // Far longer than the new text files. If the exporter wrote over the old content without
    // shortening the file, a tail of these letters would remain behind the new end, which the
    // searches below would find.
    const std::string junk(200000, 'x');
    for (const char* name : {"~ncc.html.$$$", "~kmv000001.smil.$$$"}) kelm::testing::WriteFileBytes(m_out + "/" + name, junk);
    ASSERT_EQ(Export(m_out, 1), DACV_ERR_SUCCESS);
    KELM_EXPECT_DAISY_BOOK_VALID(m_out);
    EXPECT_EQ(ReadFileBytes(m_out + "/kmv000001.smil").find("xxxx"), std::string::npos);
    EXPECT_EQ(ReadFileBytes(m_out + "/ncc.html").find("xxxx"), std::string::npos);
    for (const std::string& name : FilesIn(m_out)) EXPECT_FALSE(name.ends_with(".$$$")) << name;
}

// ---- Failures and cancels ---------------------------------------------------------------------

// With the project's audio in the page cache (just recorded) and out of it (copied past
// the cache).
TEST_F(ProjectExportTest, EveryFailedWriteIsReportedAndLeavesTheProjectUntouched)
{
    MakeProject(ExportBook());
    const auto before = SnapshotDirectory(m_project);
    // Repeats the whole series for both ways the audio can be copied, since each has its own
    // sequence of writes that can fail.
    for (const bool cold : {false, true}) {
        for (int n = 1;; ++n) {
            SCOPED_TRACE(std::string(cold ? "cold audio, write " : "cached audio, write ") + std::to_string(n));
            fs::remove_all(m_out);
            fs::create_directories(m_out);
            if (cold) {
                // Done anew in each pass, because the comparison of the project at the end of the
                // last pass read the audio back into the cache. The outcome is deliberately not
                // tested.
                for (const char* name : {"a.wav", "b.mp3", "c.wav"}) (void)kelm::testing::DropCachedPages(m_project + "/" + name);
            }
            int result;
            bool fired;
            {
                // The block limits the injected failure to the export, so that the checks
                // afterwards run without it. Whether it fired has to be asked before the object is
                // gone.
                kelm::platform::FailNthWrite failure(n);
                result = Export(m_out, 1);
                fired = failure.Fired();
            }
            // Compared after the successful run as well as after the failed ones: an export into
            // another folder has no business in the project.
            EXPECT_TRUE(SnapshotDirectory(m_project) == before);
            if (!fired) {
                EXPECT_EQ(result, DACV_ERR_SUCCESS);
                break;
            }
            ASSERT_EQ(result, DACV_ERR_FAILED);
            ExpectNothingUnfinished(m_out, m_project);
        }
        KELM_EXPECT_DAISY_BOOK_VALID(m_out);
    }
}

TEST_F(ProjectExportTest, ARebuildFailingAtAnyWriteKeepsTheBookThatWasThere)
{
    MakeProject(ExportBook());
    ASSERT_EQ(Export(m_out, 1), DACV_ERR_SUCCESS);
    KELM_EXPECT_DAISY_BOOK_VALID(m_out);
    // The state that each failed rebuild has to leave behind. The folder is not emptied between
    // the passes, so each rebuild really meets a finished book.
    const auto book = SnapshotDirectory(m_out);
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        int result;
        bool fired;
        {
            kelm::platform::FailNthWrite failure(n);
            result = Export(m_out, 1);
            fired = failure.Fired();
        }
        if (!fired) {
            EXPECT_EQ(result, DACV_ERR_SUCCESS);
            break;
        }
        ASSERT_EQ(result, DACV_ERR_FAILED);
        // Its ncc.html and every SMIL file as they were, and no work file left beside them.
        const auto after = SnapshotDirectory(m_out);
        // Collects the names of files that are new or differ, and with a "-" those that vanished,
        // so a failure message lists what was touched instead of printing whole files.
        std::string changed;
        for (const auto& [name, bytes] : after)
            if (!book.contains(name) || book.at(name) != bytes) changed += name + " ";
        for (const auto& [name, bytes] : book)
            if (!after.contains(name)) changed += "-" + name + " ";
        EXPECT_EQ(changed, "") << "the book before the rebuild, byte for byte";
    }
    // Judges the result of the last pass, the rebuild that ran to its end over the old book.
    KELM_EXPECT_DAISY_BOOK_VALID(m_out);
}

TEST_F(ProjectExportTest, UnwritableTargetFailsAndLeavesTheSourceUntouched)
{
    MakeProject(ExportBook());
    const auto before = SnapshotDirectory(m_project);
    struct Case {
        const char* name;
        std::string target;
        std::string work;
    };
    // The third case names one of the project's recordings as the book folder, so the comparison
    // with the project also shows that this file was not replaced. In the second and third case
    // the work folder is usable, and nothing may be left in it.
    const Case cases[] = {{"missing book folder", m_dir.File("missing"), m_dir.File("missing")},
                          {"missing book folder, work folder there", m_dir.File("missing"), m_out},
                          {"book folder is a file", m_project + "/a.wav", m_out}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSink sink;
        CDaisyExport exporter(&sink);
        const STDE_EXPORT_INFO info = Info();
        // The start is accepted even for these targets; the failure is found on the worker thread
        // and comes through OnFinish.
        ASSERT_EQ(exporter.ExportDaisy(&info, ProjectPath().c_str(), c.target.c_str(), c.work.c_str(), 1, 0), 0);
        EXPECT_EQ(sink.WaitForFinish(), DACV_ERR_FAILED);
        EXPECT_TRUE(SnapshotDirectory(m_project) == before);
        EXPECT_EQ(FilesIn(m_out), std::vector<std::string>{});
    }
}

TEST_F(ProjectExportTest, CancelGivesCancelledWithEveryFileClosedAndNoUnfinishedFile)
{
    MakeProject(ExportBook());
    struct Case {
        const char* name;
        int cancelAtProgress;  ///< -2: from OnBookmarkStart, before the first phrase
    };
    // The walk through the source reports up to 1000 and the copy goes on from there, so 500 lies
    // in the walk and 1001 is the first value that can belong to the copy.
    const Case cases[] = {{"before the first phrase", -2}, {"in the walk", 500}, {"in the audio copy", 1001}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_out);
        fs::create_directories(m_out);
        RecordingSink sink;
        CDaisyExport exporter(&sink);
        if (c.cancelAtProgress == -2) {
            sink.onBookmarkStart = [&] {
                // Called from inside a callback of the running export, so Cancel must not wait for
                // the run to end; it would wait for itself.
                exporter.Cancel();
                return 1;
            };
        } else {
            sink.onProgress = [&](int done) {
                // Compares with "greater or equal" because progress may jump over the exact value.
                // Cancel can therefore be called more than once in a run.
                if (done >= c.cancelAtProgress) exporter.Cancel();
            };
        }
        const STDE_EXPORT_INFO info = Info();
        ASSERT_EQ(exporter.ExportDaisy(&info, ProjectPath().c_str(), m_out.c_str(), m_out.c_str(), 1, 0), 0);
        EXPECT_EQ(sink.WaitForFinish(), DACV_ERR_CANCELED);
        ExpectNothingUnfinished(m_out, m_project);
        // Every file is closed: each can be deleted (an open one refuses) and the project
        // opens for editing.
        for (const std::string& name : FilesIn(m_out)) EXPECT_TRUE(DeleteFileA((m_out + "/" + name).c_str())) << name;
        CIntermediateBook project;
        EXPECT_EQ(project.OpenBook(ProjectPath().c_str(), nullptr), 1);
        EXPECT_EQ(project.CloseBook(), 0);
    }
}

// ---- Progress -----------------------------------------------------------------------------------

TEST_F(ProjectExportTest, ProgressStartsAtMinusOneRisesAndEndsWhole)
{
    MakeProject(ExportBook());
    struct Case {
        const char* name;
        bool intoProject;
        int copyAudio;
    };
    // The third case asks for a copy while the audio is already in the book folder. With nothing
    // to copy, the progress still has to reach its total.
    const Case cases[] = {{"no copy", true, 0}, {"copy", false, 1}, {"copy with nothing to copy", true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSink sink;
        ASSERT_EQ(Export(sink, c.intoProject ? m_project : m_out, c.copyAudio, Info()), DACV_ERR_SUCCESS);
        const std::vector<int> progress = sink.Progress();
        EXPECT_FALSE(sink.BadTotal());
        ASSERT_GE(progress.size(), 3u);
        EXPECT_EQ(progress.front(), -1);
        EXPECT_EQ(progress.back(), DACV_PROGRESS_TOTAL);
        // Sorted and without equal neighbours together mean that the values rise strictly; the
        // sink is not told the same number twice.
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        EXPECT_EQ(std::adjacent_find(progress.begin(), progress.end()), progress.end());
        if (c.copyAudio && !c.intoProject) {
            // The walk ends at 1,000; the copy fills the rest by bytes.
            const auto walkEnd = std::find(progress.begin(), progress.end(), 1000);
            ASSERT_NE(walkEnd, progress.end());
            EXPECT_GT(progress.end() - walkEnd, 2);
        }
    }
}

// ---- The worker thread ----------------------------------------------------------------------------

TEST_F(ProjectExportTest, OnFinishMayStartTheNextExportAndASecondStartWhileBusyIsRefused)
{
    FixtureBook book;
    book.sections = {ProjectSection(1, "Only", {ProjectClip(0, 1000, "a.wav")})};
    MakeProject(book);
    const std::string second = m_dir.File("second");
    fs::create_directories(second);
    RecordingSink sink;
    const STDE_EXPORT_INFO info = Info();
    // Both start with values the test does not expect, so a callback that did not run fails the
    // comparison at the end.
    int busyResult = 0;
    int restartResult = -5;
    {
        CDaisyExport exporter(&sink);
        // The empty list of finishes limits this to the first run. In the second run one finish is
        // already recorded, so it is left undisturbed.
        sink.onProgress = [&](int done) {
            if (done == -1 && sink.Finishes().empty())
                busyResult = exporter.ExportDaisy(&info, ProjectPath().c_str(), second.c_str(), second.c_str(), 1, 0);
        };
        // Relies on the sink calling this before it records the code: at the first end the list is
        // still empty and the next export starts, at the second it holds one entry and the chain
        // stops.
        sink.onFinish = [&](int) {
            if (sink.Finishes().empty())
                restartResult = exporter.ExportDaisy(&info, ProjectPath().c_str(), second.c_str(), second.c_str(), 1, 0);
        };
        ASSERT_EQ(exporter.ExportDaisy(&info, ProjectPath().c_str(), m_out.c_str(), m_out.c_str(), 1, 0), 0);
        // Waits for two finishes, since the first one merely starts the second run.
        EXPECT_EQ(sink.WaitForFinish(2), DACV_ERR_SUCCESS);
    }  // the destructor waits for the second run's thread
    EXPECT_EQ(busyResult, -1);
    EXPECT_EQ(restartResult, 0);
    EXPECT_EQ(sink.Finishes(), (std::vector<int>{DACV_ERR_SUCCESS, DACV_ERR_SUCCESS}));
    KELM_EXPECT_DAISY_BOOK_VALID(m_out);
    KELM_EXPECT_DAISY_BOOK_VALID(second);
}

TEST_F(ProjectExportTest, DestroyingARunningExportCancelsItAndWaits)
{
    MakeProject(ExportBook());
    // Declared outside the block so that it outlives the exporter, whose thread may go on calling
    // it until the destructor has returned.
    RecordingSink sink;
    {
        CDaisyExport exporter(&sink);
        const STDE_EXPORT_INFO info = Info();
        ASSERT_EQ(exporter.ExportDaisy(&info, ProjectPath().c_str(), m_out.c_str(), m_out.c_str(), 1, 0), 0);
    }
    // The run ended before the destructor returned, cancelled or (when it was quick) done.
    ASSERT_EQ(sink.Finishes().size(), 1u);
    EXPECT_TRUE(sink.Finishes()[0] == DACV_ERR_CANCELED || sink.Finishes()[0] == DACV_ERR_SUCCESS);
}

TEST_F(ProjectExportTest, ExporterDestroyedFromOnFinishOnItsOwnThread)
{
    FixtureBook book;
    book.sections = {ProjectSection(1, "Only", {ProjectClip(0, 1000, "a.wav")})};
    MakeProject(book);
    RecordingSink sink;
    // Made with new because the callback deletes it on the export's own thread. After the start
    // the test no longer touches the pointer and waits on the sink alone.
    auto* exporter = new CDaisyExport(&sink);
    sink.onFinish = [&](int) { delete exporter; };  // the owner deletes it once it reported its end
    const STDE_EXPORT_INFO info = Info();
    ASSERT_EQ(exporter->ExportDaisy(&info, ProjectPath().c_str(), m_out.c_str(), m_out.c_str(), 1, 0), 0);
    EXPECT_EQ(sink.WaitForFinish(), DACV_ERR_SUCCESS);
}

TEST_F(ProjectExportTest, WhatTheBookRulesMakeTheExportChangeIsWarned)
{
    // The first heading opens the book at level 1, no heading skips a level, every heading
    // has a text and leads to audio: what the project holds otherwise is changed or left
    // out, and said.
    FixtureBook book;
    // "Start" is raised to level 1, and the heading without text stays at level 2 and is named
    // after its number. "Silent" is dropped. "Deep" then follows a level 2, so level 3 is the
    // deepest it may have.
    book.sections = {ProjectSection(2, "Start", {ProjectClip(0, 1000, "a.wav")}),
                     ProjectSection(2, "", {ProjectClip(1000, 2000, "a.wav")}),
                     ProjectSection(2, "Silent", {}),
                     ProjectSection(4, "Deep", {ProjectClip(2000, 3000, "a.wav")})};
    MakeProject(book);
    RecordingSink sink;
    CDaisyExport exporter(&sink);
    const STDE_EXPORT_INFO info = Info();
    // The last argument makes the call run to its end before it returns, so the warnings can be
    // read directly afterwards.
    ASSERT_EQ(exporter.ExportDaisy(&info, ProjectPath().c_str(), m_out.c_str(), m_out.c_str(), 1, 1), 0);
    EXPECT_EQ(exporter.GetWarnings(), (std::vector<std::string>{"heading \"Start\": level 2 written as level 1",
                                                                "heading 2: no text: written as \"Section 2\"",
                                                                "heading \"Silent\": no audio follows it: left out of the book",
                                                                "heading \"Deep\": level 4 written as level 3"}));
    const WrittenNcc ncc = ReadNcc(m_out + "/ncc.html");
    // Four sections less the silent one. The count is asserted first because the next lines index
    // into the list.
    ASSERT_EQ(ncc.body.size(), 3u);
    EXPECT_EQ(ncc.body[1].text, "Section 2");
    EXPECT_EQ(ncc.body[2].tag, "h3");
    KELM_EXPECT_DAISY_BOOK_VALID(m_out);
}

TEST_F(ProjectExportTest, ABookWithNothingToPlayIsRefusedAndNothingIsWritten)
{
    // Headings without a phrase, and no heading at all: an NCC without a heading is no
    // book a checker or player takes.
    for (const bool headings : {true, false}) {
        SCOPED_TRACE(headings ? "headings without audio" : "no heading");
        fs::remove_all(m_project);
        fs::create_directories(m_project);
        fs::remove_all(m_out);
        fs::create_directories(m_out);
        if (headings) {
            FixtureBook book;
            book.sections = {ProjectSection(1, "One", {}), ProjectSection(2, "Two", {})};
            MakeProject(book);
        } else {
            kelm::testing::MakeEmptyProject(m_project);
        }
        RecordingSink sink;
        CDaisyExport exporter(&sink);
        const STDE_EXPORT_INFO info = Info();
        // A synchronous run tells its failure twice: through the return value and through exactly
        // one OnFinish call.
        EXPECT_EQ(exporter.ExportDaisy(&info, ProjectPath().c_str(), m_out.c_str(), m_out.c_str(), 1, 1), -1);
        EXPECT_EQ(sink.Finishes(), std::vector<int>{DACV_ERR_FAILED});
        EXPECT_TRUE(FilesIn(m_out).empty());
        ASSERT_EQ(exporter.GetWarnings().size(), 1u);
        EXPECT_NE(exporter.GetWarnings()[0].find("nothing to play"), std::string::npos);
    }
}

TEST_F(ProjectExportTest, SynchronousRunReportsAndReturnsItsResult)
{
    MakeProject(ExportBook());
    RecordingSink sink;
    CDaisyExport exporter(&sink);
    const STDE_EXPORT_INFO info = Info();
    char path[MAX_PATH] = "";
    // Before the first run there is no book to name, so the call gives 0; after a successful run
    // it gives 1 and the path of the finished ncc.html.
    EXPECT_EQ(exporter.GetFilePath(path), 0);
    EXPECT_EQ(exporter.ExportDaisy(&info, ProjectPath().c_str(), m_out.c_str(), m_out.c_str(), 1, 1), 0);
    EXPECT_EQ(sink.Finishes(), std::vector<int>{DACV_ERR_SUCCESS});
    ASSERT_EQ(exporter.GetFilePath(path), 1);
    EXPECT_EQ(std::string(path), m_out + "/ncc.html");
    // Fails because the audio is neither in the book folder nor to be copied.
    EXPECT_EQ(exporter.ExportDaisy(&info, ProjectPath().c_str(), m_out.c_str(), m_out.c_str(), 0, 1), -1);
    EXPECT_EQ(sink.Finishes(), (std::vector<int>{DACV_ERR_SUCCESS, DACV_ERR_FAILED}));
    // MAX_PATH characters leave no room for the terminating zero. Such a path is refused before a
    // run exists, so no finish is reported and the count stays at 2.
    const std::string tooLong(MAX_PATH, 'a');
    EXPECT_EQ(exporter.ExportDaisy(&info, tooLong.c_str(), m_out.c_str(), m_out.c_str(), 1, 1), -1);
    EXPECT_EQ(sink.Finishes().size(), 2u);  // refused before any run
}

// ---- Bookmarks ------------------------------------------------------------------------------------

TEST_F(ProjectExportTest, BookmarksArePlacedAtTheirPlacesInTheNewBook)
{
    MakeProject(ExportBook());
    // Fixture ids: sections 1..7 in book order, phrases 2.. in book order. Marks 2 and 3
    // share one phrase; mark 4 names no place and is never placed.
    BookmarkSink sink({{1, 2}, {2, 5}, {2, 5}, {4, 99}});
    ASSERT_EQ(Export(sink, m_out, 1, Info()), DACV_ERR_SUCCESS);
    ASSERT_EQ(sink.placed.size(), 3u);
    EXPECT_EQ(sink.placed[0].first, 1);
    EXPECT_EQ(sink.placed[1].first, 2);
    EXPECT_EQ(sink.placed[2].first, 3);
    EXPECT_TRUE(sink.ended);
    EXPECT_EQ(sink.endCancelled, 0);
    // The size told at the end has to be that of the finished file, with its closing tags.
    EXPECT_EQ(sink.endSize, fs::file_size(m_out + "/ncc.html"));
    // Positions name the NCC line and the SMIL element last written before the place.
    const std::string ncc = ReadFileBytes(m_out + "/ncc.html");
    const std::string firstSmil = ReadFileBytes(m_out + "/kmv000001.smil");
    const CPhraseInfo& first = sink.placed[0].second;
    // Guards the comparison below: std::string::compare throws when the position lies beyond the
    // end.
    ASSERT_LT(first.m_dwSectionNo, ncc.size());
    EXPECT_EQ(ncc.compare(first.m_dwSectionNo, 4, "<h1 "), 0);
    EXPECT_EQ(first.m_dwElementNo, 1u);
    ASSERT_LT(first.m_dwPhraseNo, firstSmil.size());
    EXPECT_EQ(firstSmil.compare(first.m_dwPhraseNo, 7, "<audio "), 0);
    const CPhraseInfo& second = sink.placed[1].second;
    // The 21 characters compared are exactly the length of the expected beginning, so the position
    // must hit the start of the tag and the first group of the book.
    EXPECT_EQ(ncc.compare(second.m_dwSectionNo, 21, "<div id=\"group_000001"), 0);
    EXPECT_EQ(second.m_dwElementNo, 5u);  // h1, page, h2, page, group
}

// ---- DAISY books as the source ------------------------------------------------------------

// The SMIL files of a book in name order.
std::vector<std::string> SmilFilesIn(const std::string& book)
{
    // The list comes out sorted because FilesIn sorts. The numbers in the names are padded with
    // zeros, so name order is also the order of the book.
    std::vector<std::string> names;
    for (const std::string& name : FilesIn(book)) {
        if (name.ends_with(".smil")) names.push_back(name);
    }
    return names;
}

TEST_F(ProjectExportTest, OurOwnBookReadBackIsWrittenAsTheSameBook)
{
    MakeProject(ExportBook());
    ASSERT_EQ(Export(m_out, 1), DACV_ERR_SUCCESS);
    const std::string again = m_dir.File("again");
    fs::create_directories(again);
    RecordingSink sink;
    // The book just written becomes the source, so what the exporter writes is read back by the
    // DAISY reader and written a second time.
    ASSERT_EQ(Export(sink, again, 1, Info(), m_out + "/ncc.html"), DACV_ERR_SUCCESS);
    KELM_EXPECT_DAISY_BOOK_VALID(again);

    const WrittenNcc first = ReadNcc(m_out + "/ncc.html");
    const WrittenNcc second = ReadNcc(again + "/ncc.html");
    // Equal texts also show that the escaping survives the round trip: an "&amp;" escaped again
    // would come back as "&amp;amp;".
    EXPECT_EQ(second.body, first.body);
    for (const char* name : {"ncc:tocItems", "ncc:pageNormal", "ncc:pageFront", "ncc:pageSpecial",
                             "ncc:maxPageNormal", "ncc:depth", "ncc:totalTime", "dc:title", "dc:language"})
        EXPECT_EQ(second.meta.at(name), first.meta.at(name)) << name;
    // Asserted, because the loop opens the files of both books under the names of the first.
    ASSERT_EQ(SmilFilesIn(again), SmilFilesIn(m_out));
    for (const std::string& name : SmilFilesIn(m_out)) {
        SCOPED_TRACE(name);
        const WrittenSmil was = ReadSmil(m_out + "/" + name);
        const WrittenSmil is = ReadSmil(again + "/" + name);
        EXPECT_EQ(is.seqDur, was.seqDur);
        EXPECT_EQ(is.meta.at("ncc:timeInThisSmil"), was.meta.at("ncc:timeInThisSmil"));
        EXPECT_EQ(is.meta.at("ncc:totalElapsedTime"), was.meta.at("ncc:totalElapsedTime"));
        EXPECT_EQ(is.audioSources, was.audioSources);
    }
    for (const char* audio : {"a.wav", "b.mp3", "c.wav"})
        EXPECT_TRUE(ReadFileBytes(again + "/" + audio) == ReadFileBytes(m_out + "/" + audio)) << audio;
}

TEST_F(ProjectExportTest, ADaisyBookIsNeverWrittenIntoItsOwnFolder)
{
    MakeProject(ExportBook());
    ASSERT_EQ(Export(m_out, 1), DACV_ERR_SUCCESS);
    const auto before = SnapshotDirectory(m_out);
    const std::string link = m_dir.File("link");
    fs::create_directory_symlink(m_out, link);
    const std::string elsewhere = m_dir.File("elsewhere");
    fs::create_directories(elsewhere);
    struct Case {
        const char* name;
        std::string target;
        std::string work;
    };
    // The second case can be recognised only by the identity of the folder, as the path differs.
    // In the third the target is harmless, but the unfinished ncc.html would be worked on beside
    // the source's own.
    const Case cases[] = {{"its own folder", m_out, m_out},
                          {"its own folder through a link", link, elsewhere},
                          {"ncc.html worked on in its own folder", elsewhere, m_out}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Refused with and without copying: it is the text files, above all ncc.html, that would
        // replace the source while it is being read.
        for (int copyAudio : {0, 1}) {
            RecordingSink sink;
            CDaisyExport exporter(&sink);
            const STDE_EXPORT_INFO info = Info();
            ASSERT_EQ(exporter.ExportDaisy(&info, (m_out + "/ncc.html").c_str(), c.target.c_str(), c.work.c_str(),
                                           copyAudio, 0),
                      0);
            EXPECT_EQ(sink.WaitForFinish(), DACV_ERR_FAILED);
            EXPECT_TRUE(SnapshotDirectory(m_out) == before);
            EXPECT_EQ(FilesIn(elsewhere), std::vector<std::string>{});
        }
    }
}

TEST(DaisyBookExportTest, SampleBookPassesTheCheckerAndKeepsItsHeadings)
{
    const std::string shared = kelm::testing::SharedDir();
    if (shared.empty()) GTEST_SKIP() << "no shared folder with the sample books";
    const std::string sample = shared + "/data/daisy202/samples/dontworrybehappy";
    TempDir dir;
    const std::string book = dir.File("book");
    fs::create_directories(book);
    RecordingSink sink;
    CDaisyExport exporter(&sink);
    STDE_EXPORT_INFO info;
    info.strGenerator = "kelm test";
    ASSERT_EQ(exporter.ExportDaisy(&info, (sample + "/ncc.html").c_str(), book.c_str(), book.c_str(), 1, 0), 0);
    ASSERT_EQ(sink.WaitForFinish(), DACV_ERR_SUCCESS);
    KELM_EXPECT_DAISY_BOOK_VALID(book);

    // The headings and their levels stay; the note references are no element this book
    // writes, their audio plays in the heading's file before them.
    const WrittenNcc ncc = ReadNcc(book + "/ncc.html");
    std::vector<std::pair<std::string, std::string>> headings;
    // Takes each line of the body, not just headings, so a page or group that the sample does not
    // hold would also break the comparison.
    for (const NccLine& line : ncc.body) headings.emplace_back(line.tag, line.text);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"h1", "Don't Worry, Be Happy"}, {"h1", "Introductio"}, {"h1", "Versa media, pre peripetum"},
        {"h2", "Culmen interludiaris"},  {"h1", "Concludio"},   {"h2", "Repetitio ad nauseam"},
        {"h1", "Notes"}};
    EXPECT_EQ(headings, expected);
    EXPECT_EQ(ncc.meta.at("ncc:charset"), "utf-8");
    EXPECT_EQ(ncc.meta.at("dc:language"), "en-US");
    EXPECT_EQ(ncc.meta.at("ncc:narrator"), "Inl\xC3\xA4st med talsyntes.");
    for (const std::string& name : FilesIn(book)) {
        // Only the copied audio can be compared byte for byte; the text files are written anew.
        if (!name.ends_with(".mp3")) continue;
        EXPECT_TRUE(ReadFileBytes(book + "/" + name) == ReadFileBytes(sample + "/" + name)) << name;
    }
}

// ---- Audio CDs ---------------------------------------------------------------------------------------

TEST(CdExportTest, TracksBecomeWavFilesOfAValidBookWithOrWithoutCopy)
{
    TempDir dir;
    const std::string disc = dir.File("disc");
    fs::create_directories(disc);
    // A CD plays 75 sectors a second: 315 / 75 = 4.2 s and 188 / 75 = 2.507 s. Together that is
    // 6.707 s, which the total time, given in whole seconds, states as 0:00:07.
    WriteFileBytes(disc + "/Track01.cda", CdAudioBytes(315, 0));  // 4.2 s
    WriteFileBytes(disc + "/Track02.cda", CdAudioBytes(188, 1));  // 2.507 s
    // Unlike a project whose audio lies elsewhere, a disc has to succeed without the copy too,
    // since its tracks are written as new WAV files in either case.
    for (int copyAudio : {0, 1}) {
        SCOPED_TRACE(copyAudio);
        const std::string book = dir.File(copyAudio ? "copied" : "plain");
        fs::create_directories(book);
        RecordingSink sink;
        CDaisyExport exporter(&sink);
        STDE_EXPORT_INFO info;
        ASSERT_EQ(exporter.ExportDaisy(&info, (disc + "/").c_str(), book.c_str(), book.c_str(), copyAudio, 0), 0);
        ASSERT_EQ(sink.WaitForFinish(), DACV_ERR_SUCCESS);
        KELM_EXPECT_DAISY_BOOK_VALID(book);
        const WrittenNcc ncc = ReadNcc(book + "/ncc.html");
        EXPECT_EQ(ncc.body, (std::vector<NccLine>{{"h1", "title", "kmv000001.smil", "track01"},
                                                  {"h1", "section", "kmv000002.smil", "track02"}}));
        EXPECT_EQ(ncc.meta.at("ncc:totalTime"), "0:00:07");
        EXPECT_EQ(ReadSmil(book + "/kmv000002.smil").audioSources, std::vector<std::string>{"Track02.wav"});
        const std::string wav = ReadFileBytes(book + "/Track01.wav");
        // A header of 44 bytes and then the samples unchanged: 315 sectors of 2352 bytes are
        // 740,880, so the first file has 740,924 bytes.
        ASSERT_EQ(wav.size(), 44 + ReadFileBytes(disc + "/Track01.cda").size());
        EXPECT_TRUE(wav.substr(44) == ReadFileBytes(disc + "/Track01.cda"));
    }
}

}  // namespace
