// The ncc.html writer and its export holder: the files of two small books byte for byte,
// element offsets, the head's language and total time, headings that would make the file
// invalid (first heading not h1, skipped levels, empty text), escaping, and moving the
// finished file to the book folder without ever losing it.
#include "lib/daisy/CNccFileCreate.h"
#include "lib/daisy/CSecFileExport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lib/daisy/tests/DaisyBookFixture.h"
#include "lib/daisy/tests/DaisyCheck.h"
#include "lib/daisy/tests/GoldenBooks.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"
#include "platform/testing/TestSupport.h"

using namespace kelm::testing;

namespace {

// The first byte where two texts differ, for a readable failure.
std::string FirstDifference(const std::string& actual, const std::string& expected)
{
    // Both bounds are tested before the bytes, so a text that is a prefix of the other stops the
    // count at the shorter length. "abc" against "abd" gives 2, "ab" against "abc" also gives 2.
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    // The position is at most the size of either text, so substr cannot throw; past the end of the
    // shorter text it gives an empty excerpt.
    return "first difference at byte " + std::to_string(at) + ": written \"" + actual.substr(at, 60) +
           "\", expected \"" + expected.substr(at, 60) + "\"";
}

// An ASSERT in here returns from this helper alone: the calling test goes on with its next check.
void ExpectSameBytes(const std::string& actual, const std::string& goldenPath)
{
    const std::string expected = ReadFileBytes(goldenPath);
    // An empty expected text would let an empty written file pass as equal, so it stops the
    // comparison first.
    ASSERT_FALSE(expected.empty()) << goldenPath;
    // The texts are compared inside EXPECT_TRUE because EXPECT_EQ would print both whole files on
    // a failure; this way the message holds 60 bytes of each from the first difference on.
    EXPECT_TRUE(actual == expected) << goldenPath << ": " << FirstDifference(actual, expected);
}

TEST(NccWriterTest, GoldenBooksAreWrittenByteForByteAndElementOffsetsPointAtTheirTags)
{
    for (const GoldenBook& golden : GoldenBooks()) {
        SCOPED_TRACE(golden.name);
        TempDir dir;
        const BookLayout layout = golden.layout();
        const WrittenBook book = WriteBook(layout, dir.Path(), dir.Path());
        ASSERT_EQ(book.result, 0);
        EXPECT_NE(book.nccClosed, 0);
        const std::string ncc = ReadFileBytes(dir.File("ncc.html"));
        // Size and offsets are checked against the bytes as they lie on disk; the text passed
        // through WithFixedDate serves the golden comparison alone.
        EXPECT_EQ(book.nccSize, ncc.size());
        ExpectSameBytes(WithFixedDate(ncc), GoldenFolder(golden.name) + "/ncc.html");

        // Every offset the holder reported is the "<" of the start tag of its line, in
        // order: heading, page and group lines alike.
        size_t searchFrom = ncc.find("<body>");
        // The loop below looks at reported offsets only, so a line that was written but not
        // reported would go unseen without this count.
        ASSERT_EQ(book.nccElementOffsets.size(), layout.title.dwTocItems);
        for (DWORD offset : book.nccElementOffsets) {
            SCOPED_TRACE(offset);
            // Head lines such as the meta elements also start with a tab, which is why the search
            // begins at the body tag and not at the start of the file.
            const size_t line = ncc.find("\r\n\t<", searchFrom);
            ASSERT_NE(line, std::string::npos);
            // The pattern is four bytes long with "<" as its last: found at 100, the CR is at 100,
            // the LF at 101, the tab at 102 and the tag at 103, so the offset must be 103.
            EXPECT_EQ(offset, line + 3);
            EXPECT_EQ(ncc.substr(offset, 2) == "<h" || ncc.substr(offset, 5) == "<span" || ncc.substr(offset, 4) == "<div",
                      true);
            // Going on from the "<" leaves this line's CR LF behind; searching from the old
            // position would find the same line again.
            searchFrom = line + 3;
        }
    }
}

TEST(NccWriterTest, DaisyTwoZeroFileIsWellFormedInItsOwnCharset)
{
    // A DAISY 2.0 navigation file is HTML without an XML declaration; read in the charset
    // it names, it is well-formed all the same.
    if (!HaveProgram("xmllint") || !HaveProgram("iconv")) GTEST_SKIP() << "xmllint and iconv are needed";
    TempDir dir;
    ASSERT_EQ(WriteBook(LatinBook20(), dir.Path(), dir.Path()).result, 0);
    // An XML parser takes a text without a declaration for UTF-8, so the file is converted before
    // xmllint reads it. The pipeline's exit code is that of xmllint, and --nonet keeps it from
    // loading a DTD over the network.
    const CommandResult result =
        RunCommand("iconv -f ISO-8859-1 -t UTF-8 " + ShellQuote(dir.File("ncc.html")) + " | xmllint --noout --nonet -");
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

// Writes a head (and nothing else) for the given book information; returns the file.
std::string HeadFor(const CBookInformation& info, int version)
{
    TempDir dir;
    // CREATE_ALWAYS starts from an empty file, and share mode 0 admits no second open while this
    // handle lives.
    kelm::platform::FileHandle file(
        CreateFileA(dir.File("ncc.html").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    // ASSERT macros return without a value and so cannot be used in a function that returns a
    // string; these checks report a failure and go on.
    EXPECT_TRUE(file);
    CNccFileCreate writer;
    writer.SetDaisyVersion(version);
    EXPECT_EQ(writer.CreateHead(file.Get(), &info), 0);
    EXPECT_EQ(writer.CreateTail(file.Get()), 0);
    // The handle is closed before the file is read back, since it was opened without sharing.
    file.Reset();
    return ReadFileBytes(dir.File("ncc.html"));
}

TEST(NccWriterTest, HtmlLanguageIsThePrimarySubtagAndNeverEmpty)
{
    // The language is a std::string because the CP932 case is built at run time: a plain pointer
    // into that temporary would dangle once the array is set up.
    struct Case {
        std::string language;
        const char* htmlLine;
    };
    // The primary subtag ends at "-" or "_" and is put in lower case, whether it has two letters
    // or three. A language that is empty or not made of ASCII letters drops both attributes
    // instead of leaving them empty.
    const Case cases[] = {
        {"JA", "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"ja\" lang=\"ja\">"},
        {"en-US", "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\" lang=\"en\">"},
        {"jpn", "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"jpn\" lang=\"jpn\">"},
        {"zh_TW", "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"zh\" lang=\"zh\">"},
        {"", "<html xmlns=\"http://www.w3.org/1999/xhtml\">"},
        {kelm::platform::Utf8ToCp932("日本語"), "<html xmlns=\"http://www.w3.org/1999/xhtml\">"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        CBookInformation info;
        info.SetLanguage(c.language.c_str());
        info.SetCharset("Shift_JIS");
        const std::string ncc = HeadFor(info, 1);
        // The line break before and the head tag after tie the match to the whole line, so an
        // extra attribute would fail too.
        EXPECT_NE(ncc.find(std::string("\r\n") + c.htmlLine + "\r\n<head>\r\n"), std::string::npos) << ncc.substr(0, 300);
        // This text is also the tail of an empty xml:lang, so one search covers both attributes.
        EXPECT_EQ(ncc.find("lang=\"\""), std::string::npos);
    }
}

TEST(NccWriterTest, TotalTimeIsRoundedToTheNearestSecond)
{
    struct Case {
        DWORD ms;
        const char* text;
    };
    // Half a second rounds up and carries through minutes and hours: 3599499 ms is 3599 s, or
    // 0:59:59, while 3599500 ms is 3600 s, or 1:00:00. The largest DWORD, 4294967295 ms, is
    // 4294967 s, or 1193:02:47; adding 500 in 32 bits would wrap to 499 and give 0:00:00.
    const Case cases[] = {
        {0, "0:00:00"},          {499, "0:00:00"},         {500, "0:00:01"},
        {2707000, "0:45:07"},    {3599499, "0:59:59"},     {3599500, "1:00:00"},
        {3599999, "1:00:00"},    {43439000, "12:03:59"},   {0xFFFFFFFF, "1193:02:47"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        CBookInformation info;
        info.m_dwTotalTime = c.ms;
        const std::string ncc = HeadFor(info, 1);
        EXPECT_NE(ncc.find(std::string("name=\"ncc:totalTime\" content=\"") + c.text + "\" scheme=\"hh:mm:ss\"/>"),
                  std::string::npos);
    }
}

// A book a foreign source could hand over: the first heading of level 2, a level skipped,
// headings without text, a depth the headings never reach, texts with "&", "<" and quotes.
BookLayout HostileBook()
{
    BookLayout layout;
    layout.title.strTitle = "Tom & Jerry <\"uncut\">";
    // References to a character XML allows and the predefined "&amp;" must come through as they
    // are. An unknown entity, a lone "&" and a reference to character 0 must have their "&"
    // escaped.
    layout.title.strAuthor = "&#x41;&amp;&bogus; & &#0; &#65;";
    layout.title.strLanguage = "en";
    layout.title.strCharset = "utf-8";
    // The hexadecimal escape ends at "w", which is no hexadecimal digit. XML 1.0 does not allow
    // this control character, and the test expects a space in its place.
    layout.title.strIdentifier = "id\x01with control";
    // The levels 2, 4, 1, 3 must come out as 1, 2, 1, 2: the first heading becomes 1, and a later
    // one may go at most one level below the heading written before it.
    layout.steps = {
        Heading(2, "Opening"),        Clip("a.wav", 0, 1000),
        Heading(4, ""),               Clip("a.wav", 1000, 2000),
        Heading(1, " \t "),           Clip("a.wav", 2000, 3000),
        Heading(3, "Deep"),           Clip("a.wav", 3000, 4000),
        Page(PHRINFO_PAGE_NORMAL, "7"), Clip("a.wav", 4000, 5000),
    };
    FillTitleNumbers(layout);
    // Set after FillTitleNumbers so that the call cannot replace it; 5 is deeper than any heading
    // of this book.
    layout.title.dwMaxDepth = 5;
    return layout;
}

TEST(NccWriterTest, HeadingsAreNestedFromAnH1TitleAndEmptyOnesGetAReportedPlaceholder)
{
    TempDir dir;
    const BookLayout layout = HostileBook();
    // The capture has to exist before the book is written, or the messages checked below would be
    // missed.
    kelm::platform::TraceCapture trace;
    ASSERT_EQ(WriteBook(layout, dir.Path(), dir.Path()).result, 0);
    const std::string ncc = ReadFileBytes(dir.File("ncc.html"));

    const char* expectedLines[] = {
        "\t<h1 id=\"heading_000001\" class=\"title\"><a href=\"kmv000001.smil#bookid_000001\">Opening</a></h1>\r\n",
        "\t<h2 id=\"heading_000002\" class=\"chapter\"><a href=\"kmv000002.smil#bookid_000002\">Section 2</a></h2>\r\n",
        "\t<h1 id=\"heading_000003\" class=\"section\"><a href=\"kmv000003.smil#bookid_000003\">Section 3</a></h1>\r\n",
        "\t<h2 id=\"heading_000004\" class=\"chapter\"><a href=\"kmv000004.smil#bookid_000004\">Deep</a></h2>\r\n",
        // The deepest level written settles ncc:depth, whatever the title information said.
        "\t<meta name=\"ncc:depth\" content=\"2\"/>\r\n",
        "\t<title>Tom &amp; Jerry &lt;&quot;uncut&quot;&gt;</title>\r\n",
        "name=\"dc:creator\" content=\"&#x41;&amp;&amp;bogus; &amp; &amp;#0; &#65;\"",
        "name=\"dc:identifier\" content=\"id with control\"",
    };
    for (const char* line : expectedLines) EXPECT_NE(ncc.find(line), std::string::npos) << line;
    EXPECT_TRUE(trace.Contains("heading 2 has no text; written as \"Section 2\""));
    EXPECT_TRUE(trace.Contains("heading 3 has no text"));
    EXPECT_TRUE(trace.Contains("heading 1 of level 2 written as h1"));

    // The checker needs the audio the book refers to. Skipping only here lets the checks of the
    // text run on a machine without sox as well.
    if (!MakeClipAudio(layout, dir.Path())) GTEST_SKIP() << "sox is needed to make the book's audio";
    KELM_EXPECT_DAISY_BOOK_VALID(dir.Path());
}

TEST(NccWriterTest, VariantsOfTheHeadPassTheCheckerTogether)
{
    // Several books in one disc folder, judged by one run of the checker (the Japanese book
    // in Shift_JIS is judged on its own by DaisyBookTest).
    TempDir disc;
    struct Variant {
        const char* folder;
        const char* language;
        const char* charset;
    };
    const Variant variants[] = {{"enus", "en-US", "iso-8859-1"}, {"jpn", "jpn", "Shift_JIS"}, {"nolang", "", "utf-8"}};
    std::vector<std::string> books;
    for (const Variant& variant : variants) {
        SCOPED_TRACE(variant.folder);
        BookLayout layout = JapaneseBook202();
        layout.title.strLanguage = variant.language;
        layout.title.strCharset = variant.charset;
        // ASCII has the same bytes in iso-8859-1 and utf-8, so Japanese text is not put under a
        // charset that does not fit it.
        if (std::string(variant.charset) != "Shift_JIS") {
            layout.title.strTitle = layout.title.strAuthor = layout.title.strPublisher = layout.title.strNarrator = "Plain";
            layout.title.strProducer = layout.title.strGenre = "Plain";
            for (BookStep& step : layout.steps) {
                // Steps without a caption stay without one.
                if (!step.caption.empty()) step.caption = "Heading";
                if (step.flags & PHRINFO_PAGE_SPECIAL) step.label = "Plate";
            }
        }
        const std::string folder = disc.File(variant.folder);
        std::filesystem::create_directory(folder);
        ASSERT_EQ(WriteBook(layout, folder, folder).result, 0);
        if (!MakeClipAudio(layout, folder)) GTEST_SKIP() << "sox is needed to make the book's audio";
        books.push_back(variant.folder);
    }
    // The page is written once every book folder is complete, because it is given the list of
    // them.
    WriteDiscInfoPage(disc.Path(), books);
    const DaisyCheckReport report = RunDaisyCheck(disc.Path());
    if (!report.available) GTEST_SKIP() << report.skipReason;
    // A book without any language may be flagged for its empty dc:language (the export
    // always gives one); nothing else may be wrong with any of them.
    for (const DaisyCheckFinding& finding : report.findings) {
        if (finding.severity != "ERROR") continue;
        // rfind with position 0 matches only at the start, so the exception holds for findings
        // inside the nolang folder and for this one rule; both conditions must be met.
        EXPECT_TRUE(finding.where.rfind("nolang/", 0) == 0 && finding.rule == "rng/ncc")
            << finding.where << " [" << finding.rule << "] " << finding.message;
    }
}

TEST(NccWriterTest, WritesWithoutAnOpenFileFailAndNothingReachesTheNextFile)
{
    TempDir dir;
    CSecFileExport ncc;
    CPhraseInfo heading;
    heading.m_dwFlags = PHRINFO_SECTION;
    heading.m_dwExtraNo = 1;
    IPA_TITLE_INFO title;
    // Without an open file both writes give -61, whereas closing is harmless and gives 0.
    EXPECT_EQ(ncc.WriteHead(&title), -61);
    EXPECT_EQ(ncc.WriteElement("kmv000001.smil", &heading, "Stray", 1), -61);
    EXPECT_EQ(ncc.CloseFile(nullptr), 0);

    char name[MAX_PATH] = "";
    ASSERT_EQ(ncc.OpenFile(dir.Path().c_str(), dir.Path().c_str(), name, 1), 0);
    EXPECT_STREQ(name, "ncc.html");
    ASSERT_EQ(ncc.WriteHead(&title), 0);
    ASSERT_EQ(ncc.WriteElement("kmv000001.smil", &heading, "Real", 1), 0);
    EXPECT_NE(ncc.CloseFile(nullptr), 0);
    const std::string written = ReadFileBytes(dir.File("ncc.html"));
    // The same object is used for the failed and the good writes, so a stray element kept in a
    // buffer would show up in this file.
    EXPECT_EQ(written.find("Stray"), std::string::npos);
    EXPECT_EQ(written.rfind("<?xml", 0), 0u);

    // A phrase that bears no NCC kind writes nothing.
    ASSERT_EQ(ncc.OpenFile(dir.Path().c_str(), dir.Path().c_str(), nullptr, 1), 0);
    CPhraseInfo audio;
    audio.m_dwFlags = PHRINFO_AUDIO;
    // -67 tells a phrase of the wrong kind from the -61 of a missing file.
    EXPECT_EQ(ncc.WriteElement("kmv000001.smil", &audio, "x", 1), -67);
}

TEST(NccWriterTest, PathsAreJoinedWithSlashAndRefusedWhenTooLong)
{
    CNccFileCreate writer;
    char path[MAX_PATH] = "stale";
    char name[MAX_PATH] = "";
    writer.GetNccFileName("/books/proj", path, name);
    EXPECT_STREQ(path, "/books/proj/ncc.html");
    EXPECT_STREQ(name, "ncc.html");
    writer.GetNccFileName("/books/proj/", path, nullptr);
    EXPECT_STREQ(path, "/books/proj/ncc.html");
    // With "/ncc.html" added the path would have 309 characters, more than the buffer holds. The
    // buffer still has the path of the call before, so the empty result shows that a refusal
    // clears it.
    writer.GetNccFileName(std::string(300, 'd').c_str(), path, nullptr);
    EXPECT_STREQ(path, "");

    CSecFileExport ncc;
    EXPECT_EQ(ncc.OpenFile(std::string(300, 'd').c_str(), "/tmp", nullptr, 1), -1);
}

// Each test gets its own fixture object and thus a fresh work folder. The tests differ in the
// final folder they hand to WriteAndClose, then look at its result, the last error and where the
// file ended up.
class NccCommitTest : public ::testing::Test {
protected:
    // Writes a one-heading ncc.html in work/ and closes it towards `finalFolder`.
    int WriteAndClose(const std::string& finalFolder)
    {
        CSecFileExport ncc;
        // -1 stands for a file that did not get as far as being closed; CloseFile itself gives 0
        // when the move fails.
        if (ncc.OpenFile(m_work.c_str(), finalFolder.c_str(), nullptr, 1) != 0) return -1;
        IPA_TITLE_INFO title;
        title.strTitle = "Kept";
        CPhraseInfo heading;
        heading.m_dwFlags = PHRINFO_SECTION;
        heading.m_dwExtraNo = 1;
        if (ncc.WriteHead(&title) != 0 || ncc.WriteElement("kmv000001.smil", &heading, "Kept", 1) != 0) return -1;
        // The exporter is destroyed after this result is formed and before the caller asks for
        // GetLastError, so its destructor must leave the last error alone.
        return ncc.CloseFile(nullptr);
    }
    std::string WorkFile() const { return m_work + "/ncc.html"; }

    void SetUp() override
    {
        m_work = m_dir.File("work");
        std::filesystem::create_directory(m_work);
    }

    TempDir m_dir;
    std::string m_work;
};

TEST_F(NccCommitTest, AFinishedFileMovesToTheBookFolder)
{
    const std::string book = m_dir.File("book");
    std::filesystem::create_directory(book);
    // An older file in the book folder must be replaced by the move, not block it.
    WriteFileBytes(book + "/ncc.html", "old");
    EXPECT_NE(WriteAndClose(book), 0);
    EXPECT_FALSE(std::filesystem::exists(WorkFile()));
    EXPECT_NE(ReadFileBytes(book + "/ncc.html").find(">Kept</a>"), std::string::npos);
}

TEST_F(NccCommitTest, TheSameFileUnderAnyNameStaysWhereItIs)
{
    // The work folder itself, reached through a second name.
    std::filesystem::create_directory_symlink(m_work, m_dir.File("alias"));
    // The two paths differ as text but name one file. Treating them as different could delete the
    // only copy while making room for the move.
    EXPECT_EQ(WriteAndClose(m_dir.File("alias")), 1);
    EXPECT_NE(ReadFileBytes(WorkFile()).find(">Kept</a>"), std::string::npos);
}

TEST_F(NccCommitTest, AFailedMoveKeepsTheWorkFileAndReportsTheError)
{
    struct Case {
        const char* label;
        std::string finalFolder;
        // Lambdas without captures convert to this plain function pointer, so the folder is passed
        // in as an argument.
        void (*prepare)(const std::string& folder);
        DWORD error;
    };
    const std::string missing = m_dir.File("missing/book");
    const std::string readOnly = m_dir.File("readonly");
    const Case cases[] = {
        {"missing folder", missing, [](const std::string&) {}, ERROR_PATH_NOT_FOUND},
        {"read-only ncc.html", readOnly,
         [](const std::string& folder) {
             std::filesystem::create_directory(folder);
             WriteFileBytes(folder + "/ncc.html", "old");
             // The old content has to be written before the write permission is taken away. The
             // call replaces the whole permission set, leaving read access for owner and group.
             std::filesystem::permissions(folder + "/ncc.html", std::filesystem::perms::owner_read |
                                                                   std::filesystem::perms::group_read);
         },
         ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        c.prepare(c.finalFolder);
        EXPECT_EQ(WriteAndClose(c.finalFolder), 0);
        // Read straight after the close, before the file functions below can set another error.
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_NE(ReadFileBytes(WorkFile()).find(">Kept</a>"), std::string::npos);
    }
    // The refused move must also leave the older book file as it was.
    EXPECT_EQ(ReadFileBytes(readOnly + "/ncc.html"), "old");
}

TEST_F(NccCommitTest, AFolderWithoutWritePermissionKeepsTheWorkFile)
{
    const std::string locked = m_dir.File("locked");
    std::filesystem::create_directory(locked);
    // Without the execute bit the folder could not even be entered; leaving it in makes writing
    // the one thing that fails.
    std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // A privileged user writes into such a folder all the same; then there is no failure
    // to see here.
    bool probeWritten = true;
    // The probe tries the write itself instead of asking for the user's rights, so it gives the
    // right answer for any reason the write may succeed.
    try {
        WriteFileBytes(locked + "/probe", "x");
    } catch (const std::exception&) {
        probeWritten = false;
    }
    if (probeWritten) GTEST_SKIP() << "this user may write into a folder without write permission";
    EXPECT_EQ(WriteAndClose(locked), 0);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_NE(ReadFileBytes(WorkFile()).find(">Kept</a>"), std::string::npos);
}

}  // namespace
