// The disc information page: the bytes of both page kinds, judged by xmllint (XHTML 1.0),
// onsgmls (HTML 4.0) and daisy202-check (a disc of real books), and read back; links from
// the page's folder to books at any depth; books that cannot be added; a page that a
// failure never leaves short; the page form as a player's disc has it, and hostile or
// broken pages.
#include "lib/daisy/CDiscinfoAnalyze.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/daisy/tests/DaisyBookFixture.h"
#include "lib/daisy/tests/DaisyCheck.h"
#include "lib/daisy/tests/GoldenBooks.h"
#include "platform/CodePage.h"
#include "platform/WinFile.h"
#include "platform/testing/TestSupport.h"

using namespace kelm::testing;

namespace {

// Must stay above kBooks. Within one source file, globals that need code to build them are
// initialised in order of definition, and kBooks copies both titles.
const std::string kJapaneseTitle = kelm::platform::Utf8ToCp932("日本語の本");
// The bytes are 95 5C 83 5C. Code that goes byte by byte and takes 5C for a separator or an escape
// would break both characters, so this title shows whether the page code leaves trail bytes alone.
const std::string kTrail5CTitle = kelm::platform::Utf8ToCp932("表ソ");  // both end in the byte of "\"

struct Book {
    // The literal name on the file system, not markup. The folder "a&amp;b" really has "&amp;" in
    // its name, so its link must read "a&amp;amp;b"; a title stored as "Tom &amp; Jerry" is
    // already escaped text and goes into the page unchanged.
    std::string folder;  ///< below the page's folder
    std::string title;   ///< CP932
};

// Books one and two folders deep, one beside the page, and names and titles that need
// escaping: a raw "&", a title stored escaped, an apostrophe stored as "&apos;".
const std::vector<Book> kBooks = {
    {"one", kJapaneseTitle},
    {"two/deep", "R&D <draft>"},
    {"a&amp;b", kTrail5CTitle},
    {"", "Tom &amp; Jerry&apos;s"},
};

// The bytes are compared exactly, so the CRLF line ends, the attribute order and the "/>" endings
// all count. Expected() puts the CP932 titles in for @J and @T before the comparison.
const char kXhtmlPage[] =
    "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n"
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"ja\" lang=\"ja\">\r\n"
    "<head>\r\n"
    "<title>CD Information</title>\r\n"
    "<meta http-equiv=\"Content-type\" content=\"text/html; charset=Shift_JIS\"/>\r\n"
    "<meta name=\"dc:creator\" content=\"Kelmvoce Recorder\"/>\r\n"
    "</head>\r\n"
    "<body>\r\n"
    "<a href=\"./one/ncc.html\">@J</a>\r\n"
    "<a href=\"./two/deep/ncc.html\">R&amp;D &lt;draft&gt;</a>\r\n"
    "<a href=\"./a&amp;amp;b/ncc.html\">@T</a>\r\n"
    "<a href=\"./ncc.html\">Tom &amp; Jerry&apos;s</a>\r\n"
    "</body>\r\n"
    "</html>\r\n";

// The request carries the same language and charset as for the XHTML page, yet this form shows
// neither. Its meta tag ends in ">" and the apostrophe becomes "&#39;", because HTML 4.0 does not
// define the entity "&apos;".
const char kHtml4Page[] =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\" "
    "\"http://www.w3.org/TR/REC-html40/loose.dtd\">\r\n"
    "<html>\r\n"
    "<head>\r\n"
    "<title>Projects &amp; more</title>\r\n"
    "<meta name=\"dc:creator\" content=\"Studio &#39;A&#39;\">\r\n"
    "</head>\r\n"
    "<body>\r\n"
    "<a href=\"./one/ncc.html\">@J</a>\r\n"
    "<a href=\"./two/deep/ncc.html\">R&amp;D &lt;draft&gt;</a>\r\n"
    "<a href=\"./a&amp;amp;b/ncc.html\">@T</a>\r\n"
    "<a href=\"./ncc.html\">Tom &amp; Jerry&#39;s</a>\r\n"
    "</body>\r\n"
    "</html>\r\n";

// The expected page with the placeholders for the two Japanese titles filled in.
std::string Expected(std::string page)
{
    // Replaces the first "@J" only. A page without the marker makes find return npos, and replace
    // then throws std::out_of_range, so each expected page needs both markers.
    page.replace(page.find("@J"), 2, kJapaneseTitle);
    page.replace(page.find("@T"), 2, kTrail5CTitle);
    return page;
}

std::string NavigationPath(const std::string& pageFolder, const Book& book)
{
    // A book beside the page must not get a second slash, because the tests compare this text
    // exactly with what GetNccPath returns. "two/deep" gives "<page folder>/two/deep/ncc.html", an
    // empty folder "<page folder>/ncc.html".
    return pageFolder + (book.folder.empty() ? "" : "/" + book.folder) + "/ncc.html";
}

// The navigation files of the books, so that their links can be read back.
void MakeBookFiles(const std::string& pageFolder)
{
    // The reader lists only links whose file is there, so these files must exist before a written
    // page is parsed. For the empty folder create_directories meets a directory that exists
    // already, which is no error.
    for (const Book& book : kBooks) {
        std::filesystem::create_directories(pageFolder + "/" + book.folder);
        WriteFileBytes(NavigationPath(pageFolder, book), "<html/>");
    }
}

// Files of the folder whose names begin with "~" (work files and backups).
std::vector<std::string> LeftoverFiles(const std::string& folder)
{
    // Folders count as well as files, which the test with a folder under the backup name relies
    // on. The directory order is unspecified, so a caller that expects more than one name would
    // have to sort first.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name[0] == '~') names.push_back(name);
    }
    return names;
}

// The request borrows the characters of `pagePath`. The string must outlive the request and stay
// unchanged, so pass a named string and not a temporary. The fields not set here keep what the
// struct's default construction gives them.
INFO_CREATE_TITLE Request(int kind, const std::string& pagePath)
{
    INFO_CREATE_TITLE request;
    request.nKind = kind;
    request.pszFilePath = pagePath.c_str();
    return request;
}

// Runs the full circle for each kind: add four books, write the page, compare the bytes, ask a
// validator, then parse the page with a second object and compare paths and titles with what went
// in.
TEST(DiscinfoPageTest, BothKindsAreWrittenAsExpectedPassTheirValidatorsAndReadBack)
{
    struct Case {
        int kind;
        const char* title;
        const char* creator;
        const char* expected;
    };
    const Case cases[] = {
        {1, nullptr, nullptr, kXhtmlPage},                             // the disc page, defaults
        {0, "Projects &amp; more", "Studio &apos;A&apos;", kHtml4Page}, // the project list page
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // A fresh folder for each case, so that no page, backup or book file of the first kind can
        // influence the second.
        TempDir dir;
        CDiscinfoAnalyze page;
        for (const Book& book : kBooks)
            ASSERT_EQ(page.AddTitle(NavigationPath(dir.Path(), book).c_str(), book.title.c_str()), 0) << book.folder;
        const std::string pagePath = dir.File("discinfo.html");
        INFO_CREATE_TITLE request = Request(c.kind, pagePath);
        request.pszTitle = c.title;
        request.pszLanguage = "ja";
        request.pszCharset = "Shift_JIS";
        // Asks for the creator line. With a null pszCreator the page gets the default name;
        // without this flag the line is missing altogether, as the test without language and
        // charset shows.
        request.bCreator = 1;
        request.pszCreator = c.creator;
        // The two calls report success in opposite ways: AddTitle returns 0 and -1 on failure,
        // CreateDiscInfo returns 1 and 0 on failure.
        ASSERT_EQ(page.CreateDiscInfo(&request, 1), 1);
        EXPECT_EQ(ReadFileBytes(pagePath), Expected(c.expected));
        EXPECT_TRUE(LeftoverFiles(dir.Path()).empty());

        // The validators are optional: where the program is not installed, the byte comparison
        // above still decides. With --nonet xmllint does not fetch the DTD over the network, so it
        // has to be found on the machine.
        if (c.kind == 1 && HaveProgram("xmllint")) {
            const CommandResult valid = RunCommand("xmllint --noout --valid --nonet " + ShellQuote(pagePath));
            EXPECT_EQ(valid.exitCode, 0) << valid.output;
        }
        if (c.kind == 0 && HaveProgram("onsgmls")) {
            const std::string catalog = "/usr/share/xml/w3c-sgml-lib/schema/dtd/sgml.soc";
            if (std::filesystem::exists(catalog)) {
                // The two variables make onsgmls decode the page as Shift_JIS, which the page
                // itself does not declare. With -s it prints only its messages, so the output
                // shown on failure is the list of errors.
                const CommandResult valid = RunCommand("SP_CHARSET_FIXED=YES SP_ENCODING=Shift_JIS onsgmls -s -c " +
                                                       ShellQuote(catalog) + " " + ShellQuote(pagePath));
                EXPECT_EQ(valid.exitCode, 0) << valid.output;
            }
        }

        // Read back: every link leads to its book, every title is the text meant.
        MakeBookFiles(dir.Path());
        // The texts as a user should see them, with each reference resolved. The stored "Tom &amp;
        // Jerry&apos;s" comes back as "Tom & Jerry's", whether the page carried "&apos;" or
        // "&#39;".
        const std::string titles[] = {kJapaneseTitle, "R&D <draft>", kTrail5CTitle, "Tom & Jerry's"};
        CDiscinfoAnalyze reader;
        ULONG size = 0;
        SYSTEMTIME created{};
        // The result is the number of books kept. It is asserted, because the loop below builds
        // strings from GetNccPath and GetTitle, and a null pointer there would be undefined
        // behaviour.
        ASSERT_EQ(reader.ParseDiscInfo(pagePath.c_str(), &size, &created), 4);
        EXPECT_EQ(size, ReadFileBytes(pagePath).size());
        // The creation time in UTC, as stored: within a minute of now in UTC.
        FILETIME createdTime{};
        FILETIME now{};
        ASSERT_TRUE(SystemTimeToFileTime(&created, &createdTime));
        // Must be read after the page was written and parsed. The subtraction below is unsigned,
        // so a creation time later than `now` would wrap to a huge number and fail.
        GetSystemTimeAsFileTime(&now);
        const auto ticks = [](const FILETIME& t) { return (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; };
        // A FILETIME counts units of 100 ns, so a minute is 600,000,000 of them. Local time in
        // place of UTC would be noticed: nine hours are 324,000,000,000 units, and an offset in
        // the other direction wraps.
        EXPECT_LT(ticks(now) - ticks(createdTime), uint64_t{60} * 10'000'000);
        // Books are numbered from 1 in the order they were added, while the arrays here start at
        // 0. A number past the last book gives null.
        for (int n = 1; n <= 4; ++n) {
            SCOPED_TRACE(n);
            EXPECT_EQ(std::string(reader.GetNccPath(n)), NavigationPath(dir.Path(), kBooks[n - 1]));
            EXPECT_EQ(std::string(reader.GetTitle(n)), titles[n - 1]);
        }
        EXPECT_EQ(reader.GetNccPath(5), nullptr);
        EXPECT_STREQ(reader.GetMetaInfo()->strCreator, c.creator ? "Studio 'A'" : "Kelmvoce Recorder");
    }
}

TEST(DiscinfoPageTest, WithoutLanguageOrCharsetThePageLeavesThemOut)
{
    TempDir dir;
    CDiscinfoAnalyze page;
    ASSERT_EQ(page.AddTitle(dir.File("b/ncc.html").c_str(), "B"), 0);
    const std::string pagePath = dir.File("discinfo.html");
    const INFO_CREATE_TITLE request = Request(1, pagePath);
    ASSERT_EQ(page.CreateDiscInfo(&request, 0), 1);
    const std::string written = ReadFileBytes(pagePath);
    // Everything before the head is compared, so an empty encoding="" or lang="" would fail too.
    // If "<head>" were missing, substr would return the whole page and the comparison would fail
    // without an exception.
    EXPECT_EQ(written.substr(0, written.find("<head>")),
              "<?xml version=\"1.0\"?>\r\n"
              "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
              "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n"
              "<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n");
    // The "</head>" directly after the content type also proves that no creator line was written,
    // since the request did not ask for one.
    EXPECT_NE(written.find("<meta http-equiv=\"Content-type\" content=\"text/html\"/>\r\n</head>"), std::string::npos);
    if (HaveProgram("xmllint")) {
        // XML without a declared encoding is read as UTF-8. The page is still valid because its
        // only title, "B", is plain ASCII.
        const CommandResult valid = RunCommand("xmllint --noout --valid --nonet " + ShellQuote(pagePath));
        EXPECT_EQ(valid.exitCode, 0) << valid.output;
    }
}

TEST(DiscinfoPageTest, ADiscOfBooksPassesTheChecker)
{
    TempDir disc;
    CDiscinfoAnalyze page;
    const Book books[] = {{"jbook", kJapaneseTitle}, {"rnd", "R&D"}};
    for (const Book& book : books) {
        SCOPED_TRACE(book.folder);
        const std::string folder = disc.File(book.folder);
        std::filesystem::create_directory(folder);
        const BookLayout layout = JapaneseBook202();
        ASSERT_EQ(WriteBook(layout, folder, folder).result, 0);
        // The checker looks at the whole disc and not just the page, so each book needs its audio.
        // Without sox the test ends here as skipped, before any page is written.
        if (!MakeClipAudio(layout, folder)) GTEST_SKIP() << "sox is needed to make the books' audio";
        ASSERT_EQ(page.AddTitle(NavigationPath(disc.Path(), book).c_str(), book.title.c_str()), 0);
    }
    const std::string pagePath = disc.File("discinfo.html");
    INFO_CREATE_TITLE request = Request(1, pagePath);
    request.pszLanguage = "ja";
    request.pszCharset = "Shift_JIS";
    ASSERT_EQ(page.CreateDiscInfo(&request, 1), 1);
    const DaisyCheckReport report = RunDaisyCheck(disc.Path());
    if (!report.available) GTEST_SKIP() << report.skipReason;
    EXPECT_EQ(report.errors, 0) << report.output;
    EXPECT_FALSE(report.HasRule("discinfo/href")) << report.output;
}

// The stored path is always absolute, with forward slashes and without dot segments, or nothing is
// stored at all. The paths are worked out as text; no file under these names is created for the
// test.
TEST(DiscinfoPageTest, OnlyAbsolutePathsAreAddedAndNotAddingIsAnError)
{
    struct Case {
        const char* pagePath;  ///< null: the two-argument AddTitle
        const char* path;
        int result;
        const char* stored;
    };
    // The three-argument form resolves a relative path against the folder of its first argument:
    // "/disc/discinfo.html" with "./a/../b/ncc.html" gives "/disc/b/ncc.html". An absolute second
    // path wins over the first argument. If both are relative, no absolute path can result and the
    // call returns -1.
    const Case cases[] = {
        {nullptr, "/disc/book/ncc.html", 0, "/disc/book/ncc.html"},
        {nullptr, "\\disc\\book\\ncc.html", 0, "/disc/book/ncc.html"},
        {nullptr, "book/ncc.html", -1, nullptr},       // no drive letters on Linux: relative is refused
        {nullptr, "C:\\book\\ncc.html", -1, nullptr},  // nor is a drive a root here
        {nullptr, "", -1, nullptr},
        {nullptr, nullptr, -1, nullptr},
        {"/disc/discinfo.html", "book/ncc.html", 0, "/disc/book/ncc.html"},
        {"/disc/discinfo.html", "./a/../b/ncc.html", 0, "/disc/b/ncc.html"},
        {"/disc/discinfo.html", "book\\ncc.html", 0, "/disc/book/ncc.html"},
        {"/disc/discinfo.html", "/elsewhere/ncc.html", 0, "/elsewhere/ncc.html"},
        {"book/", "/disc/book/ncc.html", 0, "/disc/book/ncc.html"},  // a book folder name and a full path
        {"book/", "ncc.html", -1, nullptr},                          // relative to a relative folder
        {"/disc/discinfo.html", "", -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pagePath ? c.pagePath : "-") + " + " + (c.path ? c.path : "null"));
        CDiscinfoAnalyze page;
        const int result = c.pagePath ? page.AddTitle(c.pagePath, c.path, "Title") : page.AddTitle(c.path, "Title");
        EXPECT_EQ(result, c.result);
        if (c.stored) {
            EXPECT_STREQ(page.GetNccPath(1), c.stored);
            EXPECT_STREQ(page.GetTitle(1), "Title");
        } else {
            // A refused book must leave no entry behind, or a later page would list it.
            EXPECT_EQ(page.GetNccPath(1), nullptr);
        }
        EXPECT_EQ(page.GetNccPath(2), nullptr);
        // Numbers start at 1, so 0 lies below the range and must give null, not the first book.
        EXPECT_EQ(page.GetNccPath(0), nullptr);
    }
}

TEST(DiscinfoPageTest, ABookOutsideThePageFolderIsLinkedByItsLastFolder)
{
    // A page made for a disc lists the books read from the disc at its own place; on the
    // disc they lie beside the page.
    TempDir dir;
    CDiscinfoAnalyze page;
    ASSERT_EQ(page.AddTitle("/media/cdrom/book1/ncc.html", "One"), 0);
    ASSERT_EQ(page.AddTitle("/ncc.html", "Root"), 0);
    // This path begins with the page's folder as text but leaves it once ".." is resolved.
    // Comparing prefixes before resolving would take it for an inside book and write
    // "./../elsewhere/b/ncc.html".
    ASSERT_EQ(page.AddTitle((dir.Path() + "/../elsewhere/b/ncc.html").c_str(), "Up"), 0);
    const std::string pagePath = dir.File("discinfo.html");
    const INFO_CREATE_TITLE request = Request(1, pagePath);
    ASSERT_EQ(page.CreateDiscInfo(&request, 1), 1);
    const std::string written = ReadFileBytes(pagePath);
    EXPECT_NE(written.find("<a href=\"./book1/ncc.html\">One</a>\r\n"
                           "<a href=\"./ncc.html\">Root</a>\r\n"
                           "<a href=\"./b/ncc.html\">Up</a>\r\n"),
              std::string::npos)
        << written;
}

TEST(DiscinfoPageTest, ARequestThatCannotBeWrittenReturnsZeroAndKeepsTheOldPage)
{
    const std::string oldPage = "<html>the old page</html>\r\n";
    struct Case {
        const char* label;
        int kind;
        bool readOnly;
        bool backupIsFolder;
    };
    const Case cases[] = {
        {"unknown kind", 2, false, false},
        {"read-only page", 1, true, false},
        {"backup name taken by a folder", 1, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string pagePath = dir.File("discinfo.html");
        WriteFileBytes(pagePath, oldPage);
        if (c.readOnly) {
            ASSERT_TRUE(SetFileAttributesA(pagePath.c_str(), FILE_ATTRIBUTE_READONLY));
        }
        // A folder that is not empty can neither be deleted like a file nor be replaced by a
        // rename, so the old page cannot be set aside under this name. The writer has to give up
        // with the old page still in place.
        if (c.backupIsFolder) std::filesystem::create_directories(dir.File("~discinfo.html.bak/x"));
        CDiscinfoAnalyze page;
        ASSERT_EQ(page.AddTitle(dir.File("b/ncc.html").c_str(), "B"), 0);
        const INFO_CREATE_TITLE request = Request(c.kind, pagePath);
        EXPECT_EQ(page.CreateDiscInfo(&request, 1), 0);
        EXPECT_EQ(ReadFileBytes(pagePath), oldPage);
        // The blocking folder was there before the call and must survive it. In the other cases
        // nothing beginning with "~" may remain, so a work file has to be removed on failure too.
        const std::vector<std::string> expectedLeft = c.backupIsFolder ? std::vector<std::string>{"~discinfo.html.bak"}
                                                                       : std::vector<std::string>{};
        EXPECT_EQ(LeftoverFiles(dir.Path()), expectedLeft);
        if (c.readOnly) {
            ASSERT_TRUE(SetFileAttributesA(pagePath.c_str(), FILE_ATTRIBUTE_NORMAL));
        }
    }

    CDiscinfoAnalyze page;
    ASSERT_EQ(page.AddTitle("/disc/b/ncc.html", "B"), 0);
    TempDir dir;
    const std::string notThere = dir.File("missing/discinfo.html");
    // Three targets that fail at different points: the device opens but refuses each write as if
    // the disk were full, the second path is a folder, and the third lies in a folder that does
    // not exist.
    for (const std::string& path : {std::string("/dev/full"), dir.Path(), notThere}) {
        SCOPED_TRACE(path);
        const INFO_CREATE_TITLE request = Request(1, path);
        EXPECT_EQ(page.CreateDiscInfo(&request, 1), 0);
    }
    // The device must still be a device. A writer that renamed its finished work file over the
    // target could replace it with an ordinary file when the test runs with enough rights.
    EXPECT_EQ(kelm::platform::GetPathKind("/dev/full"), kelm::platform::PathKind::Other);
    EXPECT_EQ(page.CreateDiscInfo(nullptr, 1), 0);
}

TEST(DiscinfoPageTest, AFailedWriteAtAnyPointKeepsTheOldPageWhole)
{
    TempDir dir;
    const std::string pagePath = dir.File("discinfo.html");
    const std::string oldPage = "<html>the old page</html>\r\n";
    WriteFileBytes(pagePath, oldPage);
    // Enough books that the page passes through the writer's buffer several times.
    CDiscinfoAnalyze page;
    for (int i = 0; i < 400; ++i) {
        const std::string folder = "book" + std::to_string(i);
        ASSERT_EQ(page.AddTitle(dir.File(folder + "/ncc.html").c_str(), (kJapaneseTitle + " " + folder).c_str()), 0);
    }
    INFO_CREATE_TITLE request = Request(1, pagePath);
    request.pszCharset = "Shift_JIS";
    int failures = 0;
    // Lets the first write fail, then the second, and so on, until a run needs fewer than n writes
    // and the failure does not fire. If a page takes three writes, runs 1 to 3 fail and run 4
    // succeeds. The same page object serves all runs, so a failure must not lose its books.
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        kelm::platform::FailNthWrite failure(n);
        const int result = page.CreateDiscInfo(&request, 1);
        if (!failure.Fired()) {
            EXPECT_EQ(result, 1);
            break;
        }
        ++failures;
        EXPECT_EQ(result, 0);
        EXPECT_EQ(ReadFileBytes(pagePath), oldPage);
        EXPECT_TRUE(LeftoverFiles(dir.Path()).empty());
    }
    // Guards the test itself: with a single write there would be no failure in the middle of a
    // page, and the loop would prove little.
    EXPECT_GE(failures, 2);
    const std::string written = ReadFileBytes(pagePath);
    EXPECT_NE(written.find("./book399/ncc.html"), std::string::npos);
    // "</html>" and CRLF are 9 bytes. Together with the link to the last book, number 399, they
    // show that the page was written to its end.
    EXPECT_EQ(written.substr(written.size() - 9), "</html>\r\n");
    EXPECT_TRUE(LeftoverFiles(dir.Path()).empty());

    // A backup left by an interrupted run is stale once a page stands under the name.
    WriteFileBytes(dir.File("~discinfo.html.bak"), "stale");
    // The stale text must not be restored over the good page, and the backup must be gone
    // afterwards. The second argument is 0 here and 1 above, and the bytes are the same.
    EXPECT_EQ(page.CreateDiscInfo(&request, 0), 1);
    EXPECT_EQ(ReadFileBytes(pagePath), written);
    EXPECT_TRUE(LeftoverFiles(dir.Path()).empty());
}

// The page form as a disc made elsewhere may carry it: guide files in the head, capitals,
// a link whose text an inline element splits, and texts with references.
const char kPlayerPage[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\" lang=\"en\">\r\n"
    "<head>\r\n"
    "<title>CD Information</title>\r\n"
    "<meta http-equiv=\"Content-type\" content=\"text/html; charset=utf-8\"/>\r\n"
    "<META NAME=\"DC:Creator\" CONTENT=\"Disc &amp; Co &#x263A;\"/>\r\n"
    "<meta name=\"prod:ProgTextPath\" content=\"..\\prog\\text.txt\" scheme=\"plain\"/>\r\n"
    "<meta name=\"qzv:Guide\" content=\"guide/en.wav\" scheme=\"en\"/>\r\n"
    "<meta name=\"qzv:Guide\" content=\"./guide/ja.wav\" scheme=\"ja\"/>\r\n"
    "<meta name=\"qzv:HardAndGuide\" content=\"guide/player-en.wav\" scheme=\"Player\" class=\"en\"/>\r\n"
    "<meta name=\"qzv:HardAndGuide\" content=\"guide\\any-ja.wav\" scheme=\"\" class=\"ja\"/>\r\n"
    "<meta name=\"other\" content=\"ignored\"/>\r\n"
    "</head>\r\n"
    "<body>\r\n"
    "<a href=\"./mybook/ncc.html\">My book</a>\r\n"
    "<A HREF=\"Second/NCC.HTML\">Second <b>book</b> &lt;2&gt;</A>\r\n"
    "<a name=\"anchor\">no link</a>\r\n"
    "<a hreflang=\"en\" href=\"deep/third/ncc.html#top\" >Third</a>\r\n"
    "</body>\r\n"
    "</html>\r\n"
    "<a href=\"./after/ncc.html\">after the body</a>\r\n";

// Builds a small disc in a subfolder of the temporary folder, so that a test can put files beside
// the disc and check that links do not reach them.
class DiscPageFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_disc = m_dir.File("disc");
        // Each file that kPlayerPage links to exists, even "after/ncc.html". That link is
        // therefore left out for standing after the body, not because its target is missing.
        for (const char* file : {"mybook/ncc.html", "Second/NCC.HTML", "deep/third/ncc.html", "after/ncc.html",
                                 "guide/en.wav", "guide/ja.wav", "guide/player-en.wav", "guide/any-ja.wav"}) {
            const std::string path = m_disc + "/" + file;
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            WriteFileBytes(path, "x");
        }
    }

    std::string WritePage(const std::string& bytes) const
    {
        // The name is the same on each call, so a new page replaces the one before it. Tests use
        // this to let one reader parse several pages in turn.
        const std::string path = m_disc + "/discinfo.html";
        WriteFileBytes(path, bytes);
        return path;
    }

    TempDir m_dir;
    std::string m_disc;
};

TEST_F(DiscPageFixture, ThePageFormIsReadWithItsMetaLinesAndGuides)
{
    CDiscinfoAnalyze page;
    // Five anchors give three books: the one without href and the one after the body do not count.
    // Tag and attribute names match in any case, but "hreflang" must not be taken for "href".
    ASSERT_EQ(page.ParseDiscInfo(WritePage(kPlayerPage).c_str(), nullptr, nullptr), 3);
    const struct {
        const char* path;
        // The title joins the text around and inside the <b> element and then resolves references,
        // so "&lt;2&gt;" becomes "<2>". In the third link "#top" is cut off before the file is
        // looked for.
        const char* title;
    } expected[] = {{"mybook/ncc.html", "My book"}, {"Second/NCC.HTML", "Second book <2>"}, {"deep/third/ncc.html", "Third"}};
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(std::string(page.GetNccPath(n)), m_disc + "/" + expected[n - 1].path);
        EXPECT_STREQ(page.GetTitle(n), expected[n - 1].title);
    }
    const INFO_METAINFO& meta = *page.GetMetaInfo();
    // The page is UTF-8, so the reference to U+263A turns into its three UTF-8 bytes.
    EXPECT_STREQ(meta.strCreator, "Disc & Co \xE2\x98\xBA");
    EXPECT_STREQ(meta.strProgTextPath, "..\\prog\\text.txt");  // kept as written, never opened
    EXPECT_STREQ(meta.strProgTextScheme, "plain");

    EXPECT_EQ(page.GetLangCount(), 2);
    EXPECT_EQ(page.GetHardAndLangCount(), 2);
    struct Lookup {
        const char* hardware;  ///< null: the language-only guides
        const char* language;
        const char* file;      ///< null: none
    };
    // Hardware and language match in any case. The English entry belongs to "Player" only, so
    // "Other" with "en" finds nothing, while the Japanese entry has an empty scheme and serves any
    // hardware. Paths come back absolute, with "./" and backslashes resolved.
    const Lookup lookups[] = {
        {nullptr, "EN", "guide/en.wav"},
        {nullptr, "ja", "guide/ja.wav"},
        {nullptr, "fr", nullptr},
        {"player", "en", "guide/player-en.wav"},
        {"Other", "ja", "guide/any-ja.wav"},  // an empty hardware matches any
        {"Other", "en", nullptr},
    };
    for (const Lookup& lookup : lookups) {
        SCOPED_TRACE(std::string(lookup.hardware ? lookup.hardware : "-") + " " + lookup.language);
        const LPCSTR found =
            lookup.hardware ? page.GetHardAndLangPath(lookup.hardware, lookup.language) : page.GetLangPath(lookup.language);
        if (lookup.file) {
            // Stops before the next line, where building a std::string from a null pointer would
            // be undefined behaviour.
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(std::string(found), m_disc + "/" + lookup.file);
        } else {
            EXPECT_EQ(found, nullptr);
        }
    }

    EXPECT_EQ(page.EndParseDiscInfo(), 0);
    EXPECT_EQ(page.GetNccPath(1), nullptr);
    EXPECT_EQ(page.GetLangCount(), 0);
    EXPECT_EQ(page.GetHardAndLangCount(), 0);
    // GetMetaInfo still returns a structure after the end of a parse, with empty texts rather than
    // a null pointer.
    EXPECT_STREQ(page.GetMetaInfo()->strCreator, "");
}

TEST_F(DiscPageFixture, LinksAndGuidesLeadingOutsideTheDiscAreLeftOut)
{
    std::filesystem::create_directories(m_dir.File("outside"));  // a real book beside the disc
    // The targets outside are real files, so a check for existence alone would accept them. Only
    // the check against the disc's folder can leave them out.
    WriteFileBytes(m_dir.File("outside/ncc.html"), "x");
    WriteFileBytes(m_dir.File("outside/guide.wav"), "x");
    // A relative link target counts from the folder that holds the link, so this leads from the
    // disc to the folder beside it. The path as text stays inside the disc; only resolving the
    // link shows where it goes.
    std::filesystem::create_directory_symlink("../outside", m_disc + "/linked");
    // Opening a FIFO for reading normally waits until someone writes to it. The reader must find
    // out what kind of file it is before opening it, or the test would hang here.
    ASSERT_EQ(::mkfifo((m_disc + "/fifo.html").c_str(), 0600), 0);
    const std::string page =
        "<html><head><title>t</title>"
        "<meta name=\"qzv:Guide\" content=\"../outside/guide.wav\" scheme=\"en\"/>"
        "<meta name=\"qzv:Guide\" content=\"" + m_dir.File("outside/guide.wav") + "\" scheme=\"de\"/>"
        "<meta name=\"qzv:HardAndGuide\" content=\"linked/guide.wav\" scheme=\"\" class=\"\"/>"
        "<meta name=\"qzv:Guide\" content=\"guide/ja.wav\" scheme=\"ja\"/>"
        "</head><body>\r\n"
        "<a href=\"mybook/../../outside/ncc.html\">climbs out</a>\r\n"
        "<a href=\"../outside/ncc.html\">dot-dot at the start (dropped, so looked for on the disc)</a>\r\n"
        "<a href=\"" + m_dir.File("outside/ncc.html") + "\">absolute (made disc-relative)</a>\r\n"
        "<a href=\"linked/ncc.html\">through a link</a>\r\n"
        "<a href=\"http://example.org/ncc.html\">a scheme</a>\r\n"
        "<a href=\"fifo.html\">a FIFO</a>\r\n"
        "<a href=\"mybook\">a folder</a>\r\n"
        "<a href=\"missing/ncc.html\">missing</a>\r\n"
        "<a href=\"mybook/ncc.html\">the one book</a>\r\n"
        "</body></html>";
    CDiscinfoAnalyze reader;
    // Nine links, one book. "mybook/../../outside" goes one level down and two up and so ends
    // above the disc, whereas a leading "../" is dropped and the rest is looked for on the disc,
    // where it does not exist.
    ASSERT_EQ(reader.ParseDiscInfo(WritePage(page).c_str(), nullptr, nullptr), 1);
    EXPECT_EQ(std::string(reader.GetNccPath(1)), m_disc + "/mybook/ncc.html");
    EXPECT_STREQ(reader.GetTitle(1), "the one book");
    EXPECT_EQ(reader.GetLangCount(), 1);
    EXPECT_EQ(reader.GetHardAndLangCount(), 0);
    EXPECT_EQ(std::string(reader.GetLangPath("ja")), m_disc + "/guide/ja.wav");
    EXPECT_EQ(reader.GetLangPath("en"), nullptr);
}

TEST_F(DiscPageFixture, BrokenPagesGiveNoBooksAndDropAnEarlierParse)
{
    const std::string head = "<html><head><title>t</title><meta name=\"dc:creator\" content=\"c\"/>";
    const std::string link = "<a href=\"mybook/ncc.html\">My book</a>";
    struct Case {
        const char* label;
        std::string bytes;
        int result;
    };
    // Where a page breaks off matters. Ending inside a tag discards even the complete book before
    // it, while ending in the text of a link keeps both books, the second with the title read so
    // far, "Sec".
    const Case cases[] = {
        {"no body", head + "</html>", 0},
        {"ends in the head", head, 0},
        {"a tag without its end", head + "</head><body>" + link + "<a href=\"x", 0},
        {"a tag without a name", head + "</head><body>" + link + "< >", 0},
        {"empty file", "", 0},
        {"ends in the body: the books so far", head + "</head><body>" + link + "<a href=\"Second/NCC.HTML\">Sec", 2},
        {"body without a head", "<html><body>" + link + "</body></html>", 1},
    };
    CDiscinfoAnalyze reader;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Fills the reader with three books, two guides and a creator first, so that anything left
        // over from this parse shows in the checks below.
        ASSERT_EQ(reader.ParseDiscInfo(WritePage(kPlayerPage).c_str(), nullptr, nullptr), 3);
        // A value that no case has as its size, so a call that leaves the size unset is noticed.
        // The size is reported even when the result is 0, and it is 0 for the empty file.
        ULONG size = 1234;
        EXPECT_EQ(reader.ParseDiscInfo(WritePage(c.bytes).c_str(), &size, nullptr), c.result);
        EXPECT_EQ(size, c.bytes.size());
        EXPECT_EQ(reader.GetNccPath(c.result + 1), nullptr);
        EXPECT_EQ(reader.GetLangCount(), 0);
        if (c.result == 0) {
            // The head of most of these pages has a creator, "c", that was read before the fault.
            // A parse that gives no books must drop it too.
            EXPECT_STREQ(reader.GetMetaInfo()->strCreator, "");
        }
        if (c.result == 2) {
            EXPECT_STREQ(reader.GetTitle(2), "Sec");
        }
    }
    // A page that cannot be opened gives -1, which sets it apart from a page without books. A null
    // path gives 0.
    EXPECT_EQ(reader.ParseDiscInfo((m_disc + "/missing.html").c_str(), nullptr, nullptr), -1);
    EXPECT_EQ(reader.ParseDiscInfo(m_disc.c_str(), nullptr, nullptr), -1);  // a folder
    EXPECT_EQ(reader.ParseDiscInfo(nullptr, nullptr, nullptr), 0);
}

TEST_F(DiscPageFixture, LongLinksTitlesAndMetaTextsAreReadWhole)
{
    // Past the 255 bytes the scanner keeps of a value or of a text run.
    const std::string title = "R&D " + std::string(300, 't') + kJapaneseTitle;
    const std::string bookPath = m_disc + "/mybook/ncc.html";
    CDiscinfoAnalyze page;
    ASSERT_EQ(page.AddTitle(bookPath.c_str(), title.c_str()), 0);
    const std::string pagePath = m_disc + "/discinfo.html";
    INFO_CREATE_TITLE request = Request(1, pagePath);
    request.pszCharset = "Shift_JIS";
    request.bCreator = 1;
    // Kept in a named string because the request stores only the pointer, which must stay valid
    // until CreateDiscInfo has returned.
    const std::string creator = std::string(300, 'c') + "&amp;";
    request.pszCreator = creator.c_str();
    ASSERT_EQ(page.CreateDiscInfo(&request, 1), 1);
    CDiscinfoAnalyze reader;
    ASSERT_EQ(reader.ParseDiscInfo(pagePath.c_str(), nullptr, nullptr), 1);
    EXPECT_EQ(std::string(reader.GetNccPath(1)), bookPath);
    EXPECT_EQ(std::string(reader.GetTitle(1)), title);
    EXPECT_EQ(std::string(reader.GetMetaInfo()->strCreator), std::string(300, 'c') + "&");

    // A link of 300 bytes that leads to a short path: read whole, never cut to another.
    std::string padded = "mybook/";
    while (padded.size() < 300) padded += "./";
    WritePage("<html><head></head><body><a href=\"" + padded + "ncc.html\">padded</a></body></html>");
    ASSERT_EQ(reader.ParseDiscInfo(pagePath.c_str(), nullptr, nullptr), 1);
    EXPECT_EQ(std::string(reader.GetNccPath(1)), bookPath);
}

TEST_F(DiscPageFixture, EveryTruncationOfAPageIsReadWithoutHarm)
{
    // A page cut anywhere (a disc read short): never more books than the page lists, each
    // one a book of the disc, and nothing read past what is there (the sanitizers watch).
    const std::string whole = kPlayerPage;
    CDiscinfoAnalyze reader;
    // Runs up to and including the full length, so the last round reads the uncut page and the
    // first an empty file.
    for (size_t length = 0; length <= whole.size(); ++length) {
        SCOPED_TRACE(length);
        const int books = reader.ParseDiscInfo(WritePage(whole.substr(0, length)).c_str(), nullptr, nullptr);
        // Even an empty file can be opened, so -1 must not appear at any length.
        ASSERT_GE(books, 0);
        ASSERT_LE(books, 3);
        // rfind with position 0 looks only at the start, so this asks whether the path begins with
        // the disc's folder. The slash keeps a neighbour such as "disc2" from passing.
        for (int n = 1; n <= books; ++n) EXPECT_EQ(std::string(reader.GetNccPath(n)).rfind(m_disc + "/", 0), 0u);
        if (length < whole.find("<body>")) {
            EXPECT_EQ(books, 0);
        }
    }
}

}  // namespace
