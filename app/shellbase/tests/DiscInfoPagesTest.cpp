// The index pages of a folder of books: DAISY books the library's writers make (audio by
// sox) and projects the book model makes, beside an unreadable book and an old page that
// names folders that are gone or lie outside; judged by xmllint and daisy202-check.
#include "app/shellbase/DiscInfoPages.h"

#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/shellbase/tests/BookFixture.h"
#include "lib/daisy/CDaisyAnalyze.h"
#include "lib/daisy/tests/DaisyBookFixture.h"
#include "lib/daisy/tests/DaisyCheck.h"
#include "lib/daisy/tests/GoldenBooks.h"
#include "lib/disc/tests/NormalCDWriteFixture.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"
#include "platform/testing/TestSupport.h"

namespace {

using kelm::platform::Utf8ToCp932;
using kelm::testing::ReadFileBytes;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;
using kelm::testing::WriteFileBytes;
using Links = std::vector<std::pair<std::string, std::string>>;

/// Every link of a page: its target and its text, bytes as written.
Links LinksOf(const std::string& page)
{
    Links links;
    static const std::regex link("<a href=\"([^\"]*)\">([^<]*)</a>");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), link); it != std::sregex_iterator(); ++it)
        links.emplace_back((*it)[1].str(), (*it)[2].str());
    return links;
}

/// A DAISY book with the golden book's content and the title given, audio by sox.
void WriteDaisyBook(const std::string& folder, const std::string& cp932Title)
{
    kelm::testing::BookLayout layout = kelm::testing::JapaneseBook202();
    layout.title.strTitle = cp932Title.c_str();
    std::filesystem::create_directories(folder);
    ASSERT_EQ(kelm::testing::WriteBook(layout, folder, folder).result, 0);
    if (!kelm::testing::MakeClipAudio(layout, folder)) GTEST_SKIP() << "sox is needed to make the books' audio";
}

const char* const kOldPage =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n<head>\r\n<title>CD Information</title>\r\n</head>\r\n<body>\r\n"
    "<a href=\"./b10/ncc.html\">Ten</a>\r\n"
    "<a href=\"./gone/ncc.html\">Gone</a>\r\n"
    "<a href=\"../x/ncc.html\">Outside</a>\r\n"
    "<a href=\"./b9/inner/ncc.html\">Inner</a>\r\n"
    "</body>\r\n</html>\r\n";

/// A folder of books: b9 and b10 (each a project and the DAISY book built from it), p1 (a
/// project only), "broken" (an ncc.html no reader opens), b9/inner (a second navigation
/// file below a book), a book "x" beside the folder, and a read-only old "discinfo.html"
/// listing b10, a folder that is gone, "../x" and "b9/inner".
class DiscInfoPagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_base = m_dir.File("shelf");
        for (const char* project : {"b9", "b10", "p1"}) {
            std::filesystem::create_directories(Folder(project));
            kelm::shell::testing::MakeLibraryBookOf(Folder(project), {{"a.wav"}});
        }
        WriteDaisyBook(Folder("b9"), m_title9);
        WriteDaisyBook(Folder("b10"), "Ten");
        WriteDaisyBook(m_dir.File("x"), "Outside");
        std::filesystem::create_directories(Folder("b9/inner"));
        std::filesystem::copy_file(Folder("b9") + "/ncc.html", Folder("b9/inner") + "/ncc.html");
        std::filesystem::create_directories(Folder("broken"));
        WriteFileBytes(Folder("broken") + "/ncc.html", "<html><head><title>Broken</title></head><body><h1>");
    }
    /// The old page, read-only.
    void PutOldPage() const
    {
        SetFileAttributesA(Page().c_str(), FILE_ATTRIBUTE_NORMAL);
        WriteFileBytes(Page(), kOldPage);
        ASSERT_TRUE(SetFileAttributesA(Page().c_str(), FILE_ATTRIBUTE_READONLY));
    }

    std::string Folder(const std::string& name) const { return m_base + "/" + name; }
    std::string Page(const char* name = "discinfo.html") const { return m_base + "/" + name; }

    kelm::testing::TempDir m_dir;
    std::string m_base;
    const std::string m_title9 = Utf8ToCp932("九 &amp; 猫");
};

TEST_F(DiscInfoPagesTest, TheFolderPageListsTheReadableBooksInOrderWithTheirTitles)
{
    if (!kelm::testing::HaveProgram("xmllint")) GTEST_SKIP() << "xmllint is missing";
    struct Case {
        const char* charset;
        std::string title9;  // b9's link text as the page holds it
    };
    const Case cases[] = {
        {"Shift_JIS", m_title9},
        {"utf-8", "\xE4\xB9\x9D &amp; \xE7\x8C\xAB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset);
        PutOldPage();
        kelm::platform::TraceCapture trace;
        ASSERT_EQ(WriteBookInfoPages((Folder("b9") + "/Ncc.imdn").c_str(), m_title9.c_str(), "ja", c.charset), 1);

        const std::string page = ReadFileBytes(Page());
        EXPECT_EQ(LinksOf(page), (Links{{"./b9/ncc.html", c.title9}, {"./b10/ncc.html", "Ten"}})) << page;
        EXPECT_NE(page.find(std::string("encoding=\"") + c.charset + "\""), std::string::npos) << page;
        EXPECT_TRUE(trace.Contains("b9/inner/ncc.html left out")) << ::testing::PrintToString(trace.Lines());
        const auto lint = RunCommand("xmllint --noout " + ShellQuote(Page()) + " 2>&1");
        EXPECT_EQ(lint.exitCode, 0) << lint.output;
        // The page and every book it links to pass; the only errors allowed are the
        // project files that sit beside each book, which are no part of a DAISY book.
        const kelm::testing::DaisyCheckReport check = kelm::testing::RunDaisyCheck(m_base);
        if (!check.available) GTEST_SKIP() << check.skipReason;
        for (const kelm::testing::DaisyCheckFinding& finding : check.findings) {
            if (finding.severity != "ERROR") continue;
            const std::string extension = std::filesystem::path(finding.where).extension().string();
            EXPECT_TRUE(finding.rule == "fileset/media-type" &&
                        (extension == ".imdn" || extension == ".imph" || extension == ".imtt"))
                << check.output;
        }
        EXPECT_FALSE(check.HasRule("discinfo/href") || check.HasRule("dtd/discinfo")) << check.output;

        // The project list names every project, by the same order.
        const Links projects = LinksOf(ReadFileBytes(Page("KVRInfo.html")));
        EXPECT_EQ(projects, (Links{{"./b9/Ncc.imdn", "Fixture"}, {"./p1/Ncc.imdn", "Fixture"}, {"./b10/Ncc.imdn", "Fixture"}}));
    }
}

TEST_F(DiscInfoPagesTest, WithoutAPageNameOnlyTheBookIsListed)
{
    CString path((Folder("b10") + "/ncc.html").c_str());
    ASSERT_EQ(WriteDiscInfo(path, "Ten &amp; more", 1, nullptr, "en", "utf-8", nullptr, nullptr), 1);
    EXPECT_EQ(std::string(static_cast<const char*>(path)), Page());
    const std::string page = ReadFileBytes(Page());
    EXPECT_EQ(LinksOf(page), (Links{{"./b10/ncc.html", "Ten &amp; more"}}));
    EXPECT_NE(page.find("name=\"dc:creator\""), std::string::npos) << "the value is the creator flag";
}

TEST_F(DiscInfoPagesTest, TheTitleComesFromTheBookAndNotFromAFolderWithoutOne)
{
    CDaisyAnalyze analyser;
    CString title;
    EXPECT_TRUE(GetNccTitle(analyser, (Folder("b9") + "/ncc.htm").c_str(), title, nullptr)) << "the .html is found too";
    EXPECT_EQ(std::string(static_cast<const char*>(title)), Utf8ToCp932("九 & 猫"));
    EXPECT_FALSE(GetNccTitle(analyser, (Folder("broken") + "/ncc.html").c_str(), title, nullptr));
    EXPECT_FALSE(GetNccTitle(analyser, (Folder("gone") + "/ncc.html").c_str(), title, nullptr));
}

}  // namespace

namespace {

using kelm::disc::testing::writer::Files;

/// A disc the library writes on the emulated drive: two books whose navigation files give
/// a title in their first bytes and past the first 1,024; read back through the writer.
class DiscInfoOnDiscTest : public kelm::disc::testing::writer::NormalCDWriteTest {
protected:
    static std::string Ncc(const std::string& head, const std::string& title)
    {
        return "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<html>\r\n<head>\r\n" + head + "<title\r\n>" + title +
               "</title>\r\n</head>\r\n<body><h1 class=\"title\">x</h1></body>\r\n</html>\r\n";
    }
    /// Writes the files onto a blank disc and inserts the disc written, opened for reading.
    void WriteDisc(const Files& files)
    {
        Insert(m_work.File("blank"));
        int out = 0;
        ASSERT_EQ(OpenDisc(&out), 1) << out;
        AddBook(files, "disc");
        ASSERT_EQ(m_writer->PrepareTrackFiles(kelm::disc::testing::writer::Request(1)), 1);
        ASSERT_EQ(m_writer->MakeTrackImage(), 1);
        const std::string image = m_work.File("disc.iso");
        WriteFileBytes(image, FedTrack());
        m_writer->CloseInterface();
        Insert(Imported(image, true));
        ASSERT_EQ(OpenDisc(&out), 1) << out;
    }
};

TEST_F(DiscInfoOnDiscTest, TitlesAreReadFromTheDiscsPagesWithinTheirHead)
{
    constexpr size_t kLongHeadBytes = 1024 + 76;  // the title starts past the head read
    const std::string longHead = "<meta name=\"filler\" content=\"" + std::string(kLongHeadBytes, 'x') + "\" />\r\n";
    WriteDisc({{"discinfo.html", "old"},
               {"b1/ncc.html", Ncc("", Utf8ToCp932("円盤 &amp; 本 &#x41;"))},
               {"b2/ncc.html", Ncc(longHead, "Late")},
               {"notes.txt", "x"}});

    CDaisyAnalyze analyser;
    CString title;
    EXPECT_TRUE(GetNccTitle(analyser, "E:/b1/ncc.html", title, m_writer.get()));
    EXPECT_EQ(std::string(static_cast<const char*>(title)), Utf8ToCp932("円盤 & 本 A"));
    EXPECT_FALSE(GetNccTitle(analyser, "E:/b2/ncc.htm", title, m_writer.get())) << "the title lies past the head read";
    EXPECT_FALSE(GetNccTitle(analyser, "E:/b3/ncc.html", title, m_writer.get()));

    // The page for a book about to join the disc lists the disc's books beside it; the book
    // whose title was not found stays, untitled.
    kelm::testing::TempDir local;
    const std::string book = local.File("b9");
    WriteDaisyBook(book, "Nine");
    CString path((book + "/Ncc.imdn").c_str());
    ASSERT_EQ(WriteDiscInfoHtml(path, "Nine", 0, "ja", "Shift_JIS", "E:/", m_writer.get()), 1);
    EXPECT_EQ(std::string(static_cast<const char*>(path)), local.File("discinfo.html"));
    EXPECT_EQ(LinksOf(ReadFileBytes(local.File("discinfo.html"))),
              (Links{{"./b1/ncc.html", Utf8ToCp932("円盤 &amp; 本 A")}, {"./b2/ncc.html", ""}, {"./b9/ncc.html", "Nine"}}));
}

}  // namespace
