// Books as libraries lend them: HTML 4 and XHTML navigation files in several charsets,
// written by hand here, imported into a project and exported again. The metadata, pages
// and texts must come through with the right characters, every book written must pass the
// DAISY checker and xmllint, and what cannot be kept must be said.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lib/book/CIntermediateBook.h"
#include "lib/daisy/CDaisyAnalyze.h"
#include "lib/daisy/CDaisyExport.h"
#include "lib/daisy/CDaisyImport.h"
#include "lib/daisy/tests/ConversionTesting.h"
#include "lib/daisy/tests/DaisyBookFixture.h"
#include "lib/daisy/tests/DaisyCheck.h"
#include "platform/CodePage.h"
#include "platform/testing/TestSupport.h"

using kelm::testing::CommandResult;
using kelm::testing::HaveProgram;
using kelm::testing::MakeAudio;
using kelm::testing::MakeEmptyProject;
using kelm::testing::ProjectTable;
using kelm::testing::ReadFileBytes;
using kelm::testing::ReadProjectTable;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;
using kelm::testing::SmilText;
using kelm::testing::TempDir;
using kelm::testing::WriteFileBytes;
namespace fs = std::filesystem;

namespace {

// The SMIL file of heading n (1-based): its heading's par with one clip of a.wav, then,
// for the first, a page's par.
std::string SmilOf(int n, bool withPage)
{
    // Each heading has its own stretch of a.wav, two seconds after the one before: n = 1 gives
    // 0.000 to 0.500 s, n = 2 gives 2.000 to 2.500 s. The page of the first follows its heading at
    // once, from 0.500 to 0.900 s.
    const std::string begin = std::to_string(2 * (n - 1));
    std::string body = "<seq dur=\"" + std::string(withPage ? "2" : "1") + ".0s\">\n";
    // The ids tie both sides together: the navigation file links to t1 for a heading and t2 for
    // the page, and the text elements here point back at h<n> and pg1. A navigation file used with
    // these SMIL files must carry the same ids.
    body += "<par endsync=\"last\" id=\"p1\"><text src=\"ncc.html#h" + std::to_string(n) +
            "\" id=\"t1\"/><audio src=\"a.wav\" clip-begin=\"npt=" + begin + ".000s\" clip-end=\"npt=" + begin +
            ".500s\" id=\"a1\"/></par>\n";
    if (withPage)
        body += "<par endsync=\"last\" id=\"p2\"><text src=\"ncc.html#pg1\" id=\"t2\"/><audio src=\"a.wav\" "
                "clip-begin=\"npt=" + begin + ".500s\" clip-end=\"npt=" + begin + ".900s\" id=\"a2\"/></par>\n";
    body += "</seq>\n";
    return SmilText("<meta name=\"dc:format\" content=\"Daisy 2.02\"/>\n", body);
}

// A book folder: the navigation file as given, two SMIL files and a.wav. False when sox
// cannot make the audio.
bool WriteBookFolder(const std::string& folder, const std::string& ncc)
{
    fs::create_directories(folder);
    WriteFileBytes(folder + "/ncc.html", ncc);
    // Only the first file gets the page's par, which matches navigation files that put pg1 right
    // after the first heading.
    WriteFileBytes(folder + "/s1.smil", SmilOf(1, true));
    WriteFileBytes(folder + "/s2.smil", SmilOf(2, false));
    return MakeAudio(folder + "/a.wav", 4, 440);
}

// Imports a book into project (premade empty, or made by the import); the result.
int Import(const std::string& ncc, const std::string& project, bool premade, std::vector<std::string>* warnings)
{
    // Whatever an earlier run left in the folder goes first, since an import into an existing
    // project would add to it.
    fs::remove_all(project);
    if (premade) MakeEmptyProject(project);
    // Does nothing when the premade project has already made the folder; otherwise the import gets
    // an empty folder to make its project in.
    fs::create_directories(project);
    CDaisyAnalyze reader;
    CDaisyImport importer(nullptr);
    const int result = importer.BookImport(&reader, ncc.c_str(), (project + "/Ncc.imdn").c_str(), 1, 1, 0);
    // Copied out for a failed import too, because the importer that holds the warnings ends with
    // this function.
    if (warnings) *warnings = importer.GetWarnings();
    return result;
}

// Exports a project or book (DAISY 2.02, audio copied) into folder (made); the result,
// with the run's warnings.
int Export(const std::string& source, const std::string& folder, std::vector<std::string>* warnings = nullptr)
{
    fs::create_directories(folder);
    CDaisyExport exporter(nullptr);
    STDE_EXPORT_INFO info;
    info.dwDaisyVersion = 1;
    info.strGenerator = "kelm test";
    const int result = exporter.ExportDaisy(&info, source.c_str(), folder.c_str(), folder.c_str(), 1, 1);
    if (warnings) *warnings = exporter.GetWarnings();
    return result;
}

// Reads the title information back from the stored project. A failure is only recorded with
// EXPECT, as the ASSERT macros cannot be used in a function that returns a value, so the caller's
// comparisons still run afterwards.
IMDBOOK_PRJ_INFO ProjectInfo(const std::string& project)
{
    IMDBOOK_PRJ_INFO info;
    CIntermediateBook book;
    EXPECT_EQ(book.ImdParseNcc((project + "/Ncc.imdn").c_str(), 1), 0);
    EXPECT_EQ(book.GetProjectInfo(&info), 0);
    (void)book.EndParseNcc();
    return info;
}

// The exported ncc.html in UTF-8, read by iconv in the charset the file declares.
std::string NccAsUtf8(const std::string& book, const std::string& charset)
{
    // iconv ends with an error at a byte sequence that is not valid in the charset it is told to
    // read, so a file whose bytes do not fit its declaration can already fail here, before a text
    // is looked for.
    const CommandResult read =
        RunCommand("iconv -f " + ShellQuote(charset) + " -t UTF-8 " + ShellQuote(book + "/ncc.html"));
    EXPECT_EQ(read.exitCode, 0) << read.output;
    return read.output;
}

// One navigation file and what must come of it. The expected texts are in UTF-8 whatever the
// file's charset is; Stored turns them into the bytes a project holds. Cases fills the fields by
// position, so their order here must stay in step with the lists there.
struct NccCase {
    const char* label;
    // The file's bytes as they go to disk, in the charset of the case.
    std::string ncc;
    std::string charset;       ///< what the project and the book must say
    std::string language;
    std::string identifier;
    std::string title;         ///< UTF-8
    std::string heading1;      ///< UTF-8
    std::string heading2;      ///< UTF-8
};

// Follows the XML declaration, which has to be the very first thing in the file and names the
// encoding. The head element is left open here: whoever uses this adds the metas and closes it.
const char kXhtmlHead[] =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>\n";

// Each case has the headings h1 and h2 and the page pg1, linked to s1.smil#t1, s2.smil#t1 and
// s1.smil#t2, because WriteBookFolder writes the same SMIL files for all. Other tests pick cases
// by index: 0 must stay the HTML 4 book in iso-8859-1 and 1 the XHTML book in utf-8.
std::vector<NccCase> Cases()
{
    // The literal is UTF-8, so it is converted to give the file the bytes its Shift_JIS
    // declaration promises. The expected texts of that case stay UTF-8.
    const std::string sjisTitle = kelm::platform::Utf8ToCp932("日本の本");
    // Raw bytes and entities must end as the same kind of character: in the first case \xC9 and
    // &agrave; become C3 89 and C3 A0, and &nbsp; becomes C2 A0. The literal is split before
    // "fois" because f is a hex digit and would otherwise be read as part of the escape \xA0.
    return {
        {"HTML 4, unquoted values, valueless attributes, upper case, unclosed META and BR",
         "<HTML><HEAD><TITLE>Caf&eacute;</TITLE>\n"
         "<META NAME=dc:title CONTENT=\"Caf&eacute;\">\n"
         "<META NAME=ncc:charset CONTENT=iso-8859-1>\n"
         "<META NAME=dc:language CONTENT=fr>\n"
         "<META NAME=dc:identifier CONTENT=id-42>\n"
         "<META NAME=ncc:multimediaType CONTENT=audioNcc>\n"
         "</HEAD><BODY>\n"
         "<H1 CLASS=title ID=h1><A HREF=s1.smil#t1>\xC9t\xE9 &agrave; Paris</A></H1><BR>\n"
         "<SPAN CLASS=page-normal ID=pg1 hidden><A HREF=s1.smil#t2>1</A></SPAN>\n"
         "<H2 ID=h2><A HREF=s2.smil#t1>Deux&nbsp;fois</A></H2>\n"
         "</BODY></HTML>\n",
         "iso-8859-1", "fr", "id-42", "Caf\xC3\xA9", "\xC3\x89t\xC3\xA9 \xC3\xA0 Paris", "Deux\xC2\xA0" "fois"},
        {"XHTML in UTF-8 that names no ncc:charset",
         std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n") + kXhtmlHead +
             "<title>Caf\xC3\xA9</title>\n"
             "<meta name=\"dc:title\" content=\"Caf\xC3\xA9\"/>\n"
             "<meta name=\"dc:language\" content=\"de\"/>\n"
             "<meta name=\"dc:identifier\" content=\"x-1\"/>\n"
             "</head><body>\n"
             "<h1 class=\"title\" id=\"h1\"><a href=\"s1.smil#t1\">Gr\xC3\xBC\xC3\x9F &eacute;</a></h1>\n"
             "<span class=\"page-normal\" id=\"pg1\"><a href=\"s1.smil#t2\">1</a></span>\n"
             "<h2 id=\"h2\"><a href=\"s2.smil#t1\">Zwei</a></h2>\n"
             "</body></html>\n",
         "utf-8", "de", "x-1", "Caf\xC3\xA9", "Gr\xC3\xBC\xC3\x9F \xC3\xA9", "Zwei"},
        {"HTML 4 in Latin-1 named by the content type only",
         "<HTML><HEAD>\n"
         "<META HTTP-EQUIV=Content-Type CONTENT=\"text/html; charset=iso-8859-1\">\n"
         "<META NAME=dc:title CONTENT=\"No\xEBl\">\n"
         "<META NAME=dc:language CONTENT=nl>\n"
         "<META NAME=dc:identifier CONTENT=nl-7>\n"
         "</HEAD><BODY>\n"
         "<H1 CLASS=title ID=h1><A HREF=s1.smil#t1>No\xEBl</A></H1>\n"
         "<SPAN CLASS=page-normal ID=pg1><A HREF=s1.smil#t2>1</A></SPAN>\n"
         "<H2 ID=h2><A HREF=s2.smil#t1>Twee &amp; drie</A></H2>\n"
         "</BODY></HTML>\n",
         "iso-8859-1", "nl", "nl-7", "No\xC3\xABl", "No\xC3\xABl", "Twee & drie"},
        {"HTML 4 in Latin-1 that names no charset at all",
         "<HTML><HEAD>\n"
         "<META NAME=dc:title CONTENT=\"Se\xF1or\">\n"
         "<META NAME=dc:language CONTENT=es>\n"
         "<META NAME=dc:identifier CONTENT=es-3>\n"
         "</HEAD><BODY>\n"
         "<H1 CLASS=title ID=h1><A HREF=s1.smil#t1>Se\xF1or</A></H1>\n"
         "<SPAN CLASS=page-normal ID=pg1><A HREF=s1.smil#t2>1</A></SPAN>\n"
         "<H2 ID=h2><A HREF=s2.smil#t1>Dos</A></H2>\n"
         "</BODY></HTML>\n",
         "iso-8859-1", "es", "es-3", "Se\xC3\xB1or", "Se\xC3\xB1or", "Dos"},
        {"Shift_JIS with an entity the code page cannot hold",
         std::string("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n") + kXhtmlHead +
             "<meta name=\"dc:title\" content=\"" + sjisTitle + "\"/>\n"
             "<meta name=\"ncc:charset\" content=\"Shift_JIS\"/>\n"
             "<meta name=\"dc:language\" content=\"ja\"/>\n"
             "<meta name=\"dc:identifier\" content=\"jp-9\"/>\n"
             "</head><body>\n"
             "<h1 class=\"title\" id=\"h1\"><a href=\"s1.smil#t1\">" + sjisTitle + "</a></h1>\n"
             "<span class=\"page-normal\" id=\"pg1\"><a href=\"s1.smil#t2\">1</a></span>\n"
             "<h2 id=\"h2\"><a href=\"s2.smil#t1\">caf&eacute;</a></h2>\n"
             "</body></html>\n",
         "Shift_JIS", "ja", "jp-9", "日本の本", "日本の本", "caf\xC3\xA9"},
    };
}

// The stored form of a UTF-8 text in a project of this charset.
std::string Stored(const std::string& utf8, const std::string& charset)
{
    // Stored escaped, as every project text is.
    std::string text;
    // Only "&" needs escaping, as the expected texts hold no angle brackets: "Twee & drie" becomes
    // "Twee &amp; drie". This comes before the character reference is put in, or its own "&" would
    // be escaped too and give "&amp;#233;".
    for (const char c : utf8) text += c == '&' ? std::string("&amp;") : std::string(1, c);
    if (charset == "utf-8") return text;
    // One é is enough for the cases at hand: its two UTF-8 bytes are replaced, so "café" becomes
    // "caf&#233;".
    if (charset == "Shift_JIS") {
        // What Shift_JIS cannot hold stays a character reference.
        if (const size_t at = text.find("\xC3\xA9"); at != std::string::npos) text.replace(at, 2, "&#233;");
        // Converted last, because the search above looks for the UTF-8 form of the é and the code
        // page has no character for it.
        return kelm::platform::Utf8ToCp932(text);
    }
    // printf %s adds no line end and takes the text as an argument, so a percent sign in it would
    // stay as it is. The output is then exactly the Latin-1 bytes, such as E9 for C3 A9. The exit
    // code is that of iconv, the last command of the pipe.
    const CommandResult latin = RunCommand("printf %s " + ShellQuote(text) + " | iconv -f UTF-8 -t ISO-8859-1");
    EXPECT_EQ(latin.exitCode, 0);
    return latin.output;
}

// Takes each case through the whole way: the book is imported twice, both projects are compared
// with the expected values and with each other, and the new one is exported. The exported file is
// then read back in its declared charset and checked as XHTML and as a DAISY book.
TEST(NccDialectTest, BooksOfEveryDialectImportAndExportWithTheirMetadataAndCharacters)
{
    if (!HaveProgram("sox") || !HaveProgram("iconv") || !HaveProgram("xmllint"))
        GTEST_SKIP() << "sox, iconv and xmllint are needed";
    for (const NccCase& c : Cases()) {
        SCOPED_TRACE(c.label);
        // A folder for each case, removed at the end of the round, so nothing of one dialect is
        // found by the next.
        TempDir dir;
        const std::string book = dir.File("book");
        ASSERT_TRUE(WriteBookFolder(book, c.ncc));

        // A premade empty project (as the main program makes it) and a new one take the
        // same title information and texts.
        IMDBOOK_PRJ_INFO infos[2];
        // Indexed by premade, as infos is: [0] is the project the import made itself, [1] the
        // premade one.
        ProjectTable tables[2];
        for (const bool premade : {true, false}) {
            const std::string project = dir.File(premade ? "premade" : "new");
            std::vector<std::string> warnings;
            ASSERT_EQ(Import(book + "/ncc.html", project, premade, &warnings), DACV_ERR_SUCCESS);
            infos[premade] = ProjectInfo(project);
            tables[premade] = ReadProjectTable(project);
        }
        for (const IMDBOOK_PRJ_INFO& info : infos) {
            EXPECT_EQ(std::string(info.strCharset), c.charset);
            EXPECT_EQ(std::string(info.strLanguage), c.language);
            EXPECT_EQ(std::string(info.strIdentifier), c.identifier);
            EXPECT_EQ(std::string(info.strTitle), Stored(c.title, c.charset));
            // The only page of each case has the text "1".
            EXPECT_EQ(info.dwMaxPage, 1u);
        }
        EXPECT_EQ(std::string(infos[0].strTitle), std::string(infos[1].strTitle));
        // With the sections known to be equal, the checks below look at the premade project only.
        EXPECT_EQ(tables[0].sections, tables[1].sections);
        // ASSERT, because the lines below index into the sections and would read past the end of a
        // shorter list; the same holds for the phrases.
        ASSERT_EQ(tables[1].sections.size(), 2u);
        EXPECT_EQ(tables[1].sections[0].heading, Stored(c.heading1, c.charset));
        EXPECT_EQ(tables[1].sections[1].heading, Stored(c.heading2, c.charset));
        ASSERT_EQ(tables[1].sections[0].phrases.size(), 2u);
        // The page number shares the flags word with the kind of page. The mask keeps just these
        // two, so another flag on the phrase does not matter here.
        EXPECT_EQ(tables[1].sections[0].phrases[1].flags & (IMD_PAGE_NORMAL | IMD_PAGE_NUMBER_MASK),
                  IMD_PAGE_NORMAL | 1u);

        // The export declares the charset the texts are in; read in it, they are right.
        const std::string exported = dir.File("exported");
        ASSERT_EQ(Export(dir.File("new") + "/Ncc.imdn", exported), 0);
        const std::string ncc = ReadFileBytes(exported + "/ncc.html");
        // Looks for the charset as a whole attribute value. A longer one such as "text/html;
        // charset=utf-8" does not count, as the quote must stand right before the name.
        EXPECT_NE(ncc.find("content=\"" + c.charset + "\""), std::string::npos) << ncc;
        const std::string utf8 = NccAsUtf8(exported, c.charset);
        // The texts are sought as the markup spells them, but still in UTF-8, since the file has
        // been converted. That is why Stored, which gives bytes in the project's charset, is not
        // used.
        for (const std::string& text : {c.title, c.heading1, c.heading2}) {
            std::string escaped = text;
            // Replaces the first "&" only, which is enough as no expected text has two.
            if (const size_t amp = escaped.find('&'); amp != std::string::npos) escaped.replace(amp, 1, "&amp;");
            // Shift_JIS writes what it cannot hold as a reference.
            if (c.charset == "Shift_JIS")
                if (const size_t at = escaped.find("\xC3\xA9"); at != std::string::npos) escaped.replace(at, 2, "&#233;");
            EXPECT_NE(utf8.find(escaped), std::string::npos) << escaped << "\n" << utf8;
        }
        // Validates against the DTD that the file's DOCTYPE names. --nonet forbids fetching it, so
        // it has to be found on the machine, and --noout leaves only the messages in the output
        // shown on failure.
        const CommandResult valid = RunCommand("xmllint --noout --valid --nonet " + ShellQuote(exported + "/ncc.html"));
        EXPECT_EQ(valid.exitCode, 0) << valid.output;
        KELM_EXPECT_DAISY_BOOK_VALID(exported);
    }
}

}  // namespace

namespace {

// A plain XHTML navigation file of headings (level, text) each leading into s<n>.smil,
// with extra metas; the first heading also has the page pg1.
std::string XhtmlNcc(const std::vector<std::pair<int, std::string>>& headings, const std::string& metas = "")
{
    // Metas and heading texts go in as they are, without escaping, so they must already be valid
    // markup.
    std::string ncc = std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n") + kXhtmlHead +
                      "<meta name=\"dc:title\" content=\"T\"/>\n" + metas + "</head><body>\n";
    // The level only picks the tag; ids and links count the position. {3, "Three"} in second place
    // gives an h3 with the id h2 that leads into s2.smil. WriteBookFolder makes two SMIL files, so
    // a third heading would lead nowhere.
    for (size_t i = 0; i < headings.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        const std::string tag = "h" + std::to_string(headings[i].first);
        ncc += "<" + tag + (i == 0 ? " class=\"title\"" : "") + " id=\"h" + n + "\"><a href=\"s" + n + ".smil#t1\">" +
               headings[i].second + "</a></" + tag + ">\n";
        // The page belongs to the first heading, as only s1.smil has a t2. An empty list of
        // headings therefore gives no page either.
        if (i == 0) ncc += "<span class=\"page-normal\" id=\"pg1\"><a href=\"s1.smil#t2\">1</a></span>\n";
    }
    return ncc + "</body></html>\n";
}

// Both parts must stand in the same warning, in either order. This ties a reason to the file or
// heading it is about, which two separate searches would not.
bool HasWarning(const std::vector<std::string>& warnings, const std::string& a, const std::string& b)
{
    for (const std::string& warning : warnings)
        if (warning.find(a) != std::string::npos && warning.find(b) != std::string::npos) return true;
    return false;
}

}  // namespace

// A failed import must leave no trace in the target folder, not even an unfinished project file.
TEST(NccDialectTest, ARefusedImportMakesNoProject)
{
    if (!HaveProgram("sox")) GTEST_SKIP() << "sox makes the audio";
    TempDir dir;
    const std::string book = dir.File("book");
    // The book beside the refused pages is complete, so a refusal comes from the page given and
    // not from missing SMIL files or audio.
    ASSERT_TRUE(WriteBookFolder(book, XhtmlNcc({{1, "One"}})));
    // A navigation file without headings, and the disc's page of books.
    WriteFileBytes(book + "/empty.html", XhtmlNcc({}));
    // Written beside the book folder it lists, as discinfo.html, the second source below.
    kelm::testing::WriteDiscInfoPage(dir.Path(), {"book"});
    for (const std::string& source : {book + "/empty.html", dir.File("discinfo.html")}) {
        SCOPED_TRACE(source);
        const std::string project = dir.File("project");
        fs::remove_all(project);
        // Made empty before the import, so anything found in it afterwards was written by the
        // import.
        fs::create_directories(project);
        CDaisyAnalyze reader;
        CDaisyImport importer(nullptr);
        EXPECT_NE(importer.BookImport(&reader, source.c_str(), (project + "/Ncc.imdn").c_str(), 1, 1, 0),
                  DACV_ERR_SUCCESS);
        // Reached after either refusal, whichever error code it gave: the check above asks only
        // that it is not success.
        EXPECT_TRUE(fs::is_empty(project));
    }
}

// Follows five clips of one SMIL file, two of which cannot be used, through an import and through
// a direct export. The rest of the book must come through, and each lost clip must be named
// together with its own reason.
TEST(NccDialectTest, ARefusedClipCostsThatClipOnlyAndIsNamedWithItsReason)
{
    if (!HaveProgram("sox")) GTEST_SKIP() << "sox makes the audio";
    TempDir dir;
    const std::string book = dir.File("book");
    // Writes the standard s1.smil first, which the test then replaces; the other order would undo
    // the replacement.
    ASSERT_TRUE(WriteBookFolder(book, XhtmlNcc({{1, "One"}, {2, "Two"}})));
    // The file really exists, so the clip is refused for where it lies. Without it, a warning that
    // it was not found would be just as right, and the two reasons could not be told apart.
    ASSERT_TRUE(MakeAudio(dir.File("a.wav"), 1, 220));  // outside the book
    // The heading's par: good, missing, good; the page's par: outside the book, good.
    WriteFileBytes(book + "/s1.smil",
                   SmilText("", "<seq dur=\"1.5s\">\n"
                                "<par endsync=\"last\" id=\"p1\"><text src=\"ncc.html#h1\" id=\"t1\"/>"
                                "<audio src=\"a.wav\" clip-begin=\"npt=0.000s\" clip-end=\"npt=0.500s\" id=\"a1\"/>"
                                "<audio src=\"missing.wav\" clip-begin=\"npt=0.000s\" clip-end=\"npt=0.300s\" id=\"a2\"/>"
                                "<audio src=\"a.wav\" clip-begin=\"npt=0.500s\" clip-end=\"npt=0.700s\" id=\"a3\"/></par>\n"
                                "<par endsync=\"last\" id=\"p2\"><text src=\"ncc.html#pg1\" id=\"t2\"/>"
                                "<audio src=\"../a.wav\" clip-begin=\"npt=0.000s\" clip-end=\"npt=0.400s\" id=\"a4\"/>"
                                "<audio src=\"a.wav\" clip-begin=\"npt=0.700s\" clip-end=\"npt=0.900s\" id=\"a5\"/></par>\n"
                                "</seq>\n"));
    const std::string project = dir.File("project");
    std::vector<std::string> warnings;
    ASSERT_EQ(Import(book + "/ncc.html", project, true, &warnings), DACV_ERR_SUCCESS);
    const ProjectTable imported = ReadProjectTable(project);
    ASSERT_EQ(imported.sections.size(), 2u);
    const auto& phrases = imported.sections[0].phrases;
    // Of the clips a1 to a5, a2 is missing and a4 lies outside, which leaves a1, a3 and a5 with
    // the starts 0, 500 and 700 ms.
    ASSERT_EQ(phrases.size(), 3u);
    EXPECT_EQ(phrases[0].start, 0u);
    EXPECT_EQ(phrases[1].start, 500u);
    EXPECT_EQ(phrases[2].start, 700u);
    // The page's first clip was refused, so the page mark has to move to the next clip of its par
    // and must not be lost with it.
    EXPECT_EQ(phrases[2].flags & (IMD_PAGE_NORMAL | IMD_PAGE_NUMBER_MASK), IMD_PAGE_NORMAL | 1u);
    // The second heading has its own SMIL file and keeps its single clip.
    EXPECT_EQ(imported.sections[1].phrases.size(), 1u);
    EXPECT_TRUE(HasWarning(warnings, "missing.wav", "not found")) << ::testing::PrintToString(warnings);
    EXPECT_TRUE(HasWarning(warnings, "../a.wav", "outside the book")) << ::testing::PrintToString(warnings);

    // The book exported as it stands leaves out the same clips, says so, and is valid.
    const std::string exported = dir.File("exported");
    std::vector<std::string> exportWarnings;
    // The source is the book's ncc.html, with no project in between, so these warnings come from
    // the exporter and not from the earlier import.
    ASSERT_EQ(Export(book + "/ncc.html", exported, &exportWarnings), 0);
    EXPECT_TRUE(HasWarning(exportWarnings, "missing.wav", "not found"));
    EXPECT_TRUE(HasWarning(exportWarnings, "../a.wav", "outside the book"));
    KELM_EXPECT_DAISY_BOOK_VALID(exported);
}

// Each case has one peculiarity that must not stop the import but must be told to the user. The
// volume case is also exported, to show that the number survives the project.
TEST(NccDialectTest, WhatAUserMustKnowIsWarnedAndTheVolumeIsKept)
{
    if (!HaveProgram("sox")) GTEST_SKIP() << "sox makes the audio";
    struct Case {
        const char* label;
        std::string ncc;
        // Two pieces of one warning: what it is about and what is said of it. HasWarning wants
        // both together.
        std::string warningA, warningB;
        // What the project must store; 0 and 0 when the book names no volume.
        DWORD volume, volumes;
    };
    // The texts are copied into the array, so taking the first from the temporary list that Cases
    // returns is sound. The skipped level and the empty text are on the second heading, where
    // there is a level before to compare with and a number to name.
    const Case cases[] = {
        {"HTML 4", Cases()[0].ncc, "ncc.html", "HTML", 0, 0},
        {"skipped level", XhtmlNcc({{1, "One"}, {3, "Three"}}), "\"Three\"", "level 3 follows level 1", 0, 0},
        {"empty heading", XhtmlNcc({{1, "One"}, {2, ""}}), "heading 2", "no text", 0, 0},
        {"volume", XhtmlNcc({{1, "One"}, {2, "Two"}}, "<meta name=\"ncc:setInfo\" content=\"1 of 2\"/>\n"),
         "ncc.html", "volume 1 of 2", 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string book = dir.File("book");
        ASSERT_TRUE(WriteBookFolder(book, c.ncc));
        const std::string project = dir.File("project");
        std::vector<std::string> warnings;
        ASSERT_EQ(Import(book + "/ncc.html", project, true, &warnings), DACV_ERR_SUCCESS);
        EXPECT_TRUE(HasWarning(warnings, c.warningA, c.warningB)) << ::testing::PrintToString(warnings);
        const IMDBOOK_PRJ_INFO info = ProjectInfo(project);
        // "1 of 2" has to be split into volume 1 and 2 volumes; the other cases check that no
        // number is invented.
        EXPECT_EQ(info.dwVolume, c.volume);
        EXPECT_EQ(info.dwVolumes, c.volumes);
        // Books without a volume end here, as the export below is about the set information alone.
        if (c.volume == 0) continue;
        // The project's export names the volume again.
        const std::string exported = dir.File("exported");
        ASSERT_EQ(Export(project + "/Ncc.imdn", exported), 0);
        // Sought in the very form the source book used, name and content together.
        EXPECT_NE(ReadFileBytes(exported + "/ncc.html").find("name=\"ncc:setInfo\" content=\"1 of 2\""),
                  std::string::npos);
        KELM_EXPECT_DAISY_BOOK_VALID(exported);
    }
}

// Adds two books to a utf-8 project, first one in the same charset and then one in iso-8859-1.
// Only the second may bring the warning, and it must still be imported.
TEST(NccDialectTest, ABookAddedToAProjectOfAnotherCharsetIsWarned)
{
    if (!HaveProgram("sox")) GTEST_SKIP() << "sox makes the audio";
    TempDir dir;
    const std::vector<NccCase> cases = Cases();
    const std::string utf8Book = dir.File("utf8");
    const std::string latinBook = dir.File("latin");
    // Index 1 is the utf-8 case and index 0 the iso-8859-1 one.
    ASSERT_TRUE(WriteBookFolder(utf8Book, cases[1].ncc));
    ASSERT_TRUE(WriteBookFolder(latinBook, cases[0].ncc));
    const std::string project = dir.File("project");
    // This first import makes the project and gives it the charset that the later books are
    // measured against.
    ASSERT_EQ(Import(utf8Book + "/ncc.html", project, true, nullptr), DACV_ERR_SUCCESS);
    // The importer is called directly in this loop, because the Import helper empties the project
    // folder first and nothing would be left to add to. The utf-8 book comes first and goes in a
    // second time.
    for (const auto& [book, warned] : {std::pair{utf8Book, false}, std::pair{latinBook, true}}) {
        SCOPED_TRACE(book);
        CDaisyAnalyze reader;
        CDaisyImport importer(nullptr);
        ASSERT_EQ(importer.BookImport(&reader, (book + "/ncc.html").c_str(), (project + "/Ncc.imdn").c_str(), 1, 1, 0),
                  DACV_ERR_SUCCESS);
        // Compared with the expected answer, so a warning for the utf-8 book fails the test just
        // as a missing one for the Latin book does.
        EXPECT_EQ(HasWarning(importer.GetWarnings(), "iso-8859-1", "the project's in utf-8"), warned)
            << ::testing::PrintToString(importer.GetWarnings());
    }
    // The project keeps its own title information.
    EXPECT_EQ(std::string(ProjectInfo(project).strCharset), "utf-8");
}
