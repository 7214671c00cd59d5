// The disc information page: the bytes of both page kinds, judged by xmllint (XHTML 1.0),
// onsgmls (HTML 4.0) and daisy202-check (a disc of real books); links from the page's
// folder to books at any depth; books that cannot be added; and a page that a failure
// never leaves short.
#include "lib/daisy/CDiscinfoAnalyze.h"

#include <gtest/gtest.h>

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

const std::string kJapaneseTitle = kelm::platform::Utf8ToCp932("日本語の本");
const std::string kTrail5CTitle = kelm::platform::Utf8ToCp932("表ソ");  // both end in the byte of "\"

struct Book {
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
    page.replace(page.find("@J"), 2, kJapaneseTitle);
    page.replace(page.find("@T"), 2, kTrail5CTitle);
    return page;
}

std::string NavigationPath(const std::string& pageFolder, const Book& book)
{
    return pageFolder + (book.folder.empty() ? "" : "/" + book.folder) + "/ncc.html";
}

// Files of the folder whose names begin with "~" (work files and backups).
std::vector<std::string> LeftoverFiles(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name[0] == '~') names.push_back(name);
    }
    return names;
}

INFO_CREATE_TITLE Request(int kind, const std::string& pagePath)
{
    INFO_CREATE_TITLE request;
    request.nKind = kind;
    request.pszFilePath = pagePath.c_str();
    return request;
}

TEST(DiscinfoPageTest, BothKindsAreWrittenAsExpectedAndPassTheirValidators)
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
        TempDir dir;
        CDiscinfoAnalyze page;
        for (const Book& book : kBooks)
            ASSERT_EQ(page.AddTitle(NavigationPath(dir.Path(), book).c_str(), book.title.c_str()), 0) << book.folder;
        const std::string pagePath = dir.File("discinfo.html");
        INFO_CREATE_TITLE request = Request(c.kind, pagePath);
        request.pszTitle = c.title;
        request.pszLanguage = "ja";
        request.pszCharset = "Shift_JIS";
        request.bCreator = 1;
        request.pszCreator = c.creator;
        ASSERT_EQ(page.CreateDiscInfo(&request, 1), 1);
        EXPECT_EQ(ReadFileBytes(pagePath), Expected(c.expected));
        EXPECT_TRUE(LeftoverFiles(dir.Path()).empty());

        if (c.kind == 1 && HaveProgram("xmllint")) {
            const CommandResult valid = RunCommand("xmllint --noout --valid --nonet " + ShellQuote(pagePath));
            EXPECT_EQ(valid.exitCode, 0) << valid.output;
        }
        if (c.kind == 0 && HaveProgram("onsgmls")) {
            const std::string catalog = "/usr/share/xml/w3c-sgml-lib/schema/dtd/sgml.soc";
            if (std::filesystem::exists(catalog)) {
                const CommandResult valid = RunCommand("SP_CHARSET_FIXED=YES SP_ENCODING=Shift_JIS onsgmls -s -c " +
                                                       ShellQuote(catalog) + " " + ShellQuote(pagePath));
                EXPECT_EQ(valid.exitCode, 0) << valid.output;
            }
        }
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
    EXPECT_EQ(written.substr(0, written.find("<head>")),
              "<?xml version=\"1.0\"?>\r\n"
              "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
              "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n"
              "<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n");
    EXPECT_NE(written.find("<meta http-equiv=\"Content-type\" content=\"text/html\"/>\r\n</head>"), std::string::npos);
    if (HaveProgram("xmllint")) {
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
        const BookSpec spec = JapaneseBook202();
        ASSERT_EQ(WriteBook(spec, folder, folder).result, 0);
        if (!MakeClipAudio(spec, folder)) GTEST_SKIP() << "sox is needed to make the books' audio";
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

TEST(DiscinfoPageTest, OnlyAbsolutePathsAreAddedAndNotAddingIsAnError)
{
    struct Case {
        const char* pagePath;  ///< null: the two-argument AddTitle
        const char* path;
        int result;
        const char* stored;
    };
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
            EXPECT_EQ(page.GetNccPath(1), nullptr);
        }
        EXPECT_EQ(page.GetNccPath(2), nullptr);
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
        if (c.backupIsFolder) std::filesystem::create_directories(dir.File("~discinfo.html.bak/x"));
        CDiscinfoAnalyze page;
        ASSERT_EQ(page.AddTitle(dir.File("b/ncc.html").c_str(), "B"), 0);
        const INFO_CREATE_TITLE request = Request(c.kind, pagePath);
        EXPECT_EQ(page.CreateDiscInfo(&request, 1), 0);
        EXPECT_EQ(ReadFileBytes(pagePath), oldPage);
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
    for (const std::string& path : {std::string("/dev/full"), dir.Path(), notThere}) {
        SCOPED_TRACE(path);
        const INFO_CREATE_TITLE request = Request(1, path);
        EXPECT_EQ(page.CreateDiscInfo(&request, 1), 0);
    }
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
    EXPECT_GE(failures, 2);
    const std::string written = ReadFileBytes(pagePath);
    EXPECT_NE(written.find("./book399/ncc.html"), std::string::npos);
    EXPECT_EQ(written.substr(written.size() - 9), "</html>\r\n");
    EXPECT_TRUE(LeftoverFiles(dir.Path()).empty());
}

}  // namespace
