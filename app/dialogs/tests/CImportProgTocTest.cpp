// The table-of-contents import over the harness with the test voice and the English plug-in:
// text, CSV and NCC files imported into projects the book library makes, judged by the raw
// project reader (chain walk, levels, texts) and, for the NCC files the tests write, by
// xmllint. A gate in the worker's progress report holds a run at a known item, so Cancel
// is pressed "during the import" without waiting on time.
#include <iconv.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "app/dialogs/ImportDialogs.h"
#include "app/dialogs/tests/DialogSession.h"
#include "app/dialogs/tests/WorkerGate.h"
#include "app/shellbase/CMyBook.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "platform/CodePage.h"
#include "platform/WinFile.h"
#include "platform/ui/Input.h"
#include "platform/ui/testing/UiHarness.h"
#include "platform/testing/TestSupport.h"
#include "plugins/resources-en/KvrIds.h"

using kelm::dialogs::testing::DialogSession;
using kelm::dialogs::testing::Lines;
using kelm::dialogs::testing::Holds;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;
using kelm::testing::WriteFileBytes;

namespace {

/// One section as the raw files hold it: level, heading and comment (UTF-8).
using Section = std::tuple<int, std::string, std::string>;

/// A project in `dir` made by the library: the title "Studio title" and these sections.
void MakeProject(const std::string& dir, const std::vector<Section>& sections)
{
    std::filesystem::create_directories(dir);
    CMyBook book;
    IMDBOOK_PRJ_INFO info;
    ASSERT_EQ(book.Open(kelm::book::testing::NccPath(dir).c_str(), &info), 2);
    info.strTitle = "Studio title";
    ASSERT_EQ(book.SetProjectInfo(&info), 0);
    for (const auto& [level, heading, comment] : sections) {
        IMDBOOK_SEC_INFO section;
        section.iLevel = level;
        section.strHeading = kelm::platform::Utf8ToCp932(heading).c_str();
        section.strSecond = kelm::platform::Utf8ToCp932(comment).c_str();
        ASSERT_GT(book.AppendSection(&section), 0);
    }
    ASSERT_EQ(book.CloseBook(), 0);
}

/// The sections in book order as the raw reader finds them, and the chain walk's faults.
struct RawView {
    std::vector<Section> sections;
    std::vector<std::string> rawHeadings;  ///< CP932, as stored
    std::string faults;
};

/// The project's texts as UTF-8: converted from CP932, or as they are in a UTF-8 project.
RawView ReadRaw(const std::string& dir, bool utf8Project = false)
{
    const auto decode = [&](const std::string& text) { return utf8Project ? text : kelm::platform::Cp932ToUtf8(text); };
    using namespace kelm::book::testing;
    RawView view;
    const RawProject project = ReadRawProject(dir);
    const WalkResult walk = WalkRawProject(project);
    view.faults = walk.Faults();
    for (const int id : walk.sectionOrder) {
        const RawSection& s = project.sections.at(static_cast<size_t>(id - 1));
        std::string heading, comment;
        EXPECT_TRUE(project.Text(s.heading, &heading));
        EXPECT_TRUE(project.Text(s.second, &comment));
        view.rawHeadings.push_back(heading);
        view.sections.emplace_back(s.level, decode(heading), decode(comment));
    }
    return view;
}

IMDBOOK_PRJ_INFO ProjectInfo(const std::string& dir)
{
    CMyBook book;
    IMDBOOK_PRJ_INFO info;
    EXPECT_EQ(book.Open(kelm::book::testing::NccPath(dir).c_str(), &info), 1);
    book.CloseBook();
    return info;
}

/// The project's title as UTF-8 (its texts are CP932 unless its charset is UTF-8).
std::string Title(const std::string& dir)
{
    const IMDBOOK_PRJ_INFO info = ProjectInfo(dir);
    const std::string title(info.strTitle);
    return kelm::platform::EqualsNoCase(std::string(info.strCharset), "utf-8") ? title : kelm::platform::Cp932ToUtf8(title);
}

bool IsUtf8Project(const std::string& dir)
{
    return kelm::platform::EqualsNoCase(std::string(ProjectInfo(dir).strCharset), "utf-8");
}

/// True when `bytes` survive CP932 (or `charset`) -> UTF-16 -> back through iconv unchanged.
bool IconvRoundTrip(const std::string& bytes, const char* charset = "CP932")
{
    const auto convert = [](const char* to, const char* from, const std::string& in, std::string& out) {
        const iconv_t cd = iconv_open(to, from);
        if (cd == reinterpret_cast<iconv_t>(-1)) return false;
        std::string input = in;
        out.assign(in.size() * 4 + 4, '\0');
        char* source = input.data();
        size_t sourceLeft = input.size();
        char* target = out.data();
        size_t targetLeft = out.size();
        const size_t done = iconv(cd, &source, &sourceLeft, &target, &targetLeft);
        iconv_close(cd);
        out.resize(out.size() - targetLeft);
        return done != static_cast<size_t>(-1) && sourceLeft == 0;
    };
    std::string wide, back;
    return convert("UTF-16LE", charset, bytes, wide) && convert(charset, "UTF-16LE", wide, back) && back == bytes;
}

/// The characters of CP932 (or UTF-8) `text`.
int Characters(const std::string& text, bool utf8 = false)
{
    int count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (utf8 ? (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 : true) ++count;
        if (!utf8 && IsDBCSLeadByte(static_cast<BYTE>(text[i]))) ++i;
    }
    return count;
}

std::string Shown(HWND box) { return kelm::dialogs::testing::NoticeText(box); }

/// The dialog, keeping every bar position it was sent, with a gate: the worker's report of
/// item `gateAt` waits on the worker's thread until the test opens it.
class TocDialog : public CImportProgToc, public kelm::dialogs::testing::WorkerGate {
public:
    std::vector<int> positions;  // UI thread
    int gateAt = 0;

protected:
    void ReportProgress(int done, int total) override
    {
        if (done == gateAt) Hold();
        CImportProgToc::ReportProgress(done, total);
    }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == kRunProgress) positions.push_back(static_cast<int>(wParam));
        return CImportProgToc::WindowProc(message, wParam, lParam);
    }
};

/// A run of the dialog on the project in `dir` (the lent book open on it) importing `file`.
struct TocRun {
    DialogSession s;
    CMyBook book;
    std::string notice;  ///< caption and lines of the end notice; empty when none came
    Lines said;

    INT_PTR Run(TocDialog& dialog, const std::string& dir, const std::string& file, bool start = true)
    {
        EXPECT_EQ(book.Open(kelm::book::testing::NccPath(dir).c_str(), nullptr), 1);
        dialog.SetBook(&book);
        dialog.SetSourceFile(file.c_str());
        if (start) s.session.WhenModal({"", false, IDD_IMPORT}, {{VK_RETURN, 0}});
        s.session.WhenModal({"", false, IDD_END_CONFIRM}, [this](HWND box) {
            notice = Shown(box);
            kelm::ui::InjectKey(VK_RETURN);
        });
        const INT_PTR result = dialog.DoModal();
        said = s.Said();
        book.CloseBook();
        return result;
    }
};

const std::string kFinished = "End Confirm|Finished ToC import.||";
const std::string kUnreadable = "Error|Unable to Read ToC file.||";

std::string Repeat(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

/// An XHTML NCC of these headings (level, UTF-8 text), the first the book's title, in UTF-8
/// or (`sjis`) in Shift_JIS.
std::string Ncc(const std::vector<std::pair<int, std::string>>& headings, bool sjis = false)
{
    const std::string charset = sjis ? "Shift_JIS" : "utf-8";
    std::string body;
    int n = 0;
    for (const auto& [level, text] : headings) {
        ++n;
        const std::string tag = "h" + std::to_string(level);
        body += "<" + tag + (n == 1 ? " class=\"title\"" : "") + " id=\"h" + std::to_string(n) + "\"><a href=\"s" +
                std::to_string(n) + ".smil#t" + std::to_string(n) + "\">" + text + "</a></" + tag + ">\n";
    }
    const std::string ncc = "<?xml version=\"1.0\" encoding=\"" + charset + "\"?>\n"
                            "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n"
                            "<meta http-equiv=\"Content-type\" content=\"text/html; charset=" + charset + "\"/>\n<title>" +
                            headings.front().second + "</title>\n<meta name=\"dc:title\" content=\"" +
                            headings.front().second + "\"/>\n<meta name=\"dc:creator\" content=\"A. Writer\"/>\n"
                            "<meta name=\"ncc:charset\" content=\"" + charset + "\"/>\n</head>\n<body>\n" +
                            body + "</body>\n</html>\n";
    return sjis ? kelm::platform::Utf8ToCp932(ncc) : ncc;
}

/// Writes `text` to `path` and checks it is well-formed XML when xmllint is there.
void WriteNcc(const std::string& path, const std::string& text)
{
    WriteFileBytes(path, text);
    if (kelm::testing::HaveProgram("xmllint")) {
        const auto lint = RunCommand("xmllint --noout " + ShellQuote(path) + " 2>&1");
        EXPECT_EQ(lint.exitCode, 0) << lint.output;
    }
}

const std::vector<Section> kThreeSections = {{1, "H1", "c1"}, {2, "H2", "c2"}, {1, "H3", "c3"}};

}  // namespace

// A book of three sections and a five-line text, with LF and with CRLF line ends: three
// headings replaced (levels and comments kept), two level-1 sections appended, the title the
// first line, no carriage return anywhere, and the bar at 20, 40 ... 100.
TEST(CImportProgTocTest, TextRetitlesInOrderAppendsTheRestAndTakesTheTitle)
{
    for (const char* end : {"\n", "\r\n"}) {
        SCOPED_TRACE(end[0] == '\r' ? "CRLF" : "LF");
        TempDir dir;
        MakeProject(dir.File("p"), kThreeSections);
        std::string text;
        for (const char* line : {"One", "Two", "Three", "Four", "Five"}) text += std::string(line) + end;
        WriteFileBytes(dir.File("toc.txt"), text);
        TocRun run;
        TocDialog dialog;
        EXPECT_EQ(run.Run(dialog, dir.File("p"), dir.File("toc.txt")), IDOK);
        EXPECT_EQ(run.notice, kFinished);
        EXPECT_TRUE(Holds(run.said, "Run toc import,are you sure?")) << ::testing::PrintToString(run.said);
        EXPECT_TRUE(Holds(run.said, "Running import toc file.")) << ::testing::PrintToString(run.said);
        EXPECT_EQ(dialog.positions, (std::vector<int>{20, 40, 60, 80, 100}));
        const RawView raw = ReadRaw(dir.File("p"));
        EXPECT_EQ(raw.faults, "");
        EXPECT_EQ(raw.sections, (std::vector<Section>{{1, "One", "c1"},
                                                      {2, "Two", "c2"},
                                                      {1, "Three", "c3"},
                                                      {1, "Four", ""},
                                                      {1, "Five", ""}}));
        EXPECT_EQ(Title(dir.File("p")), "One");
    }
}

// CSV rows, each in phase 1 (a book of one section) and phase 2 (an empty book): quotes,
// a comment holding a comma, levels outside 1-6, an empty row, a long double-byte heading
// cut whole at 127 characters, CRLF.
TEST(CImportProgTocTest, CsvRowsSetLevelsHeadingsAndComments)
{
    const std::string a = "\xe3\x81\x82";  // あ
    struct Case {
        const char* name;
        std::string csv;
        Section phase1;  ///< what the one section (level 3, "Old", "old note") becomes
        std::vector<Section> phase2;
    };
    const Case cases[] = {
        {"quoted heading and comment", "2,\"Head\",\"a, b\"\n", {2, "Head", "a, b"}, {{2, "Head", "a, b"}}},
        {"CRLF", "2,\"Head\",\"a, b\"\r\n3,Next\r\n", {2, "Head", "a, b"}, {{2, "Head", "a, b"}, {3, "Next", ""}}},
        {"level 9", "9,Nine\n", {3, "Nine", "old note"}, {{1, "Nine", ""}}},
        {"no level, empty comment", "x,Plain,\n", {3, "Plain", "old note"}, {{1, "Plain", ""}}},
        {"an empty row", "\n2,B\n", {3, "Old", "old note"}, {{1, "Heading", ""}, {2, "B", ""}}},
        {"200 double-byte characters", "1," + Repeat(a, 200) + "\n", {1, Repeat(a, 127), "old note"},
         {{1, Repeat(a, 127), ""}}},
        {"a long heading after one ASCII letter", "1,x" + Repeat(a, 200) + "\n", {1, "x" + Repeat(a, 126), "old note"},
         {{1, "x" + Repeat(a, 126), ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool empty : {false, true}) {
            SCOPED_TRACE(empty ? "phase 2" : "phase 1");
            TempDir dir;
            MakeProject(dir.File("p"), empty ? std::vector<Section>{} : std::vector<Section>{{3, "Old", "old note"}});
            WriteFileBytes(dir.File("toc.CSV"), kelm::platform::Utf8ToCp932(c.csv));
            TocRun run;
            TocDialog dialog;
            EXPECT_EQ(run.Run(dialog, dir.File("p"), dir.File("toc.CSV")), IDOK);
            EXPECT_EQ(run.notice, kFinished);
            const RawView raw = ReadRaw(dir.File("p"));
            EXPECT_EQ(raw.faults, "");
            std::vector<Section> want = empty ? c.phase2 : std::vector<Section>{c.phase1};
            if (!empty) want.insert(want.end(), c.phase2.begin() + 1, c.phase2.end());
            EXPECT_EQ(raw.sections, want);
            for (const std::string& heading : raw.rawHeadings) EXPECT_TRUE(IconvRoundTrip(heading));
        }
    }
}

// NCC files the test writes (well-formed by xmllint): levels and headings as in the file, a
// heading whose 127th byte falls inside a double-byte character kept in whole characters,
// an empty book given every heading, the NCC's texts in the project.
TEST(CImportProgTocTest, NccHeadingsAndLevelsFillTheBookAndEmptyBooksTakeThemAll)
{
    const std::string kanji = "\xe6\xbc\xa2";  // 漢
    TempDir files;
    WriteNcc(files.File("ncc.html"), Ncc({{1, "Book T"}, {1, "Chapter 1"}, {2, "Section 1.1"}, {3, "Deep"}, {1, "Chapter 2"}}));
    // 200 double-byte characters: byte 127 falls inside the 64th.
    WriteNcc(files.File("sjis.htm"), Ncc({{1, "Title"}, {2, Repeat(kanji, 200)}}, true));
    // 2 + 200 two-byte characters: the reader keeps 254 bytes, 128 characters.
    const std::string e = "\xc3\xa9";  // é
    WriteNcc(files.File("utf8.HTM"), Ncc({{1, "Title"}, {2, "ab" + Repeat(e, 200)}}));
    struct Case {
        const char* name;
        std::string ncc;
        std::vector<Section> held;
        std::vector<Section> after;
        std::string title;
        bool utf8;  ///< the project takes the book's charset: UTF-8
    };
    const Case cases[] = {
        {"three sections", files.File("ncc.html"), kThreeSections,
         {{1, "Book T", "c1"}, {1, "Chapter 1", "c2"}, {2, "Section 1.1", "c3"}, {3, "Deep", ""}, {1, "Chapter 2", ""}},
         "Book T", true},
        {"an empty book", files.File("ncc.html"), {},
         {{1, "Book T", ""}, {1, "Chapter 1", ""}, {2, "Section 1.1", ""}, {3, "Deep", ""}, {1, "Chapter 2", ""}},
         "Book T", true},
        {"a long Shift_JIS heading", files.File("sjis.htm"), {{1, "Old", ""}},
         {{1, "Title", ""}, {2, Repeat(kanji, 127), ""}}, "Title", false},
        {"a long UTF-8 heading", files.File("utf8.HTM"), {{1, "Old", ""}},
         {{1, "Title", ""}, {2, "ab" + Repeat(e, 125), ""}}, "Title", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        MakeProject(dir.File("p"), c.held);
        TocRun run;
        TocDialog dialog;
        EXPECT_EQ(run.Run(dialog, dir.File("p"), c.ncc), IDOK);
        EXPECT_EQ(run.notice, kFinished);
        EXPECT_EQ(IsUtf8Project(dir.File("p")), c.utf8);
        const RawView raw = ReadRaw(dir.File("p"), c.utf8);
        EXPECT_EQ(raw.faults, "");
        EXPECT_EQ(raw.sections, c.after);
        for (const std::string& heading : raw.rawHeadings) EXPECT_TRUE(IconvRoundTrip(heading, c.utf8 ? "UTF-8" : "CP932"));
        EXPECT_EQ(Title(dir.File("p")), c.title);
        EXPECT_EQ(std::string(ProjectInfo(dir.File("p")).strAuthor), "A. Writer");
        EXPECT_EQ(dialog.positions.back(), 100);
    }
}

// The sample books and a hostile NCC end in bounded time without a crash; every heading
// stays within 127 characters and the chains stay whole.
TEST(CImportProgTocTest, SampleBooksAndAHostileNccImportSafely)
{
    std::vector<std::string> nccs;
    if (!kelm::testing::SharedDir().empty()) {
        for (const char* book : {"book1", "dontworrybehappy", "minimal"})
            nccs.push_back(kelm::testing::SharedDir() + "/data/daisy202/samples/" + book + "/ncc.html");
    }
    TempDir files;
    // Many headings, one very long heading, and tags left open.
    const std::string head = "<html><head><title>x</title></head><body>\n";
    std::string many = head;
    for (int i = 0; i < 10000; ++i)
        many += "<h2 id=\"i" + std::to_string(i) + "\"><a href=\"a.smil#x\">H" + std::to_string(i) + "</a></h2>\n";
    WriteFileBytes(files.File("many.html"), many + "</body></html>\n");
    WriteFileBytes(files.File("long.html"), head + "<h1 id=\"t\"><a href=\"a.smil#t\">" + Repeat("L", 5000) +
                                                 "</a></h1>\n</body></html>\n");
    std::string open = head;
    for (int i = 0; i < 50; ++i) open += "<h1 id=\"o" + std::to_string(i) + "\"><a href=\"a.smil#o\">Open " + std::to_string(i) + "\n";
    WriteFileBytes(files.File("open.html"), open);
    for (const char* name : {"many.html", "long.html", "open.html"}) nccs.push_back(files.File(name));
    // What the test's own files give: every heading; the long one cut; the open tags refused.
    const std::map<std::string, std::pair<size_t, std::string>> expected = {
        {files.File("many.html"), {10000, "H9999"}},
        {files.File("long.html"), {1, Repeat("L", 127)}},
        {files.File("open.html"), {1, "Only"}},
    };
    for (const std::string& ncc : nccs) {
        SCOPED_TRACE(ncc);
        TempDir dir;
        MakeProject(dir.File("p"), {{1, "Only", ""}});
        TocRun run;
        TocDialog dialog;
        const INT_PTR result = run.Run(dialog, dir.File("p"), ncc);
        EXPECT_TRUE(result == IDOK ? run.notice == kFinished : run.notice == kUnreadable) << run.notice;
        const RawView raw = ReadRaw(dir.File("p"));
        EXPECT_EQ(raw.faults, "");
        ASSERT_FALSE(raw.sections.empty());
        if (const auto want = expected.find(ncc); want != expected.end()) {
            EXPECT_EQ(raw.sections.size(), want->second.first);
            EXPECT_EQ(std::get<1>(raw.sections.back()), want->second.second);
        }
        const bool utf8 = IsUtf8Project(dir.File("p"));
        for (const std::string& heading : raw.rawHeadings) {
            EXPECT_TRUE(IconvRoundTrip(heading, utf8 ? "UTF-8" : "CP932")) << heading.substr(0, 40);
            EXPECT_LE(Characters(heading, utf8), 127) << heading.substr(0, 40);
        }
    }
}

// Bad sources: nothing is touched and "Unable to Read ToC file." is shown in error mode.
TEST(CImportProgTocTest, AnUnreadableSourceTouchesNothing)
{
    TempDir files;
    WriteFileBytes(files.File("empty.txt"), "");
    WriteFileBytes(files.File("toc"), "One\nTwo\n");
    std::filesystem::create_directories(files.File("dir.d"));
    WriteFileBytes(files.File("dir.d/toc"), "One\n");
    WriteFileBytes(files.File("binary.html"), std::string("\x00\x01\x02\xff", 4));
    for (const char* name : {"empty.txt", "toc", "dir.d/toc", "binary.html", "missing.csv"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        MakeProject(dir.File("p"), kThreeSections);
        const auto before = kelm::book::testing::SnapshotDirectory(dir.File("p"));
        TocRun run;
        TocDialog dialog;
        EXPECT_EQ(run.Run(dialog, dir.File("p"), files.File(name)), IDCANCEL);
        EXPECT_EQ(run.notice, kUnreadable);
        EXPECT_EQ(kelm::book::testing::SnapshotDirectory(dir.File("p")), before);
    }
}

// Cancel after the second item, answered Stop: two sections changed, the title as it was,
// "Cancelled." said at once; the bar stood at 33 and 67 of three. Continue goes on. Cancel
// before Start ends the run as cancelled with nothing touched.
TEST(CImportProgTocTest, StopKeepsWhatWasDoneAndContinueGoesOn)
{
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "Stop" : "Continue");
        TempDir dir;
        MakeProject(dir.File("p"), kThreeSections);
        WriteFileBytes(dir.File("toc.txt"), "One\nTwo\nThree\n");
        TocRun run;
        TocDialog dialog;
        dialog.gateAt = 2;
        std::string question;
        run.s.session.WhenModal({"", false, IDD_IMPORT}, {{VK_RETURN, 0}});
        run.s.session.WhenModal({"", false, IDD_IMPORT}, [&](HWND) {
            dialog.WaitHeld(run.s.session);
            kelm::ui::InjectKey(VK_ESCAPE);
        });
        run.s.session.WhenModal({"", false, IDD_CHECK}, [&](HWND box) {
            question = Shown(box);
            kelm::ui::InjectKey(stop ? VK_RETURN : VK_ESCAPE);
        });
        bool cancelEnabled = false;
        run.s.session.WhenModal({"", false, IDD_IMPORT}, [&](HWND w) {
            cancelEnabled = IsWindowEnabled(GetDlgItem(w, IDCANCEL)) != FALSE;
            dialog.Open();
        });
        const INT_PTR result = run.Run(dialog, dir.File("p"), dir.File("toc.txt"), false);
        EXPECT_EQ(question, "Check|Cancel ToC import, are you sure?||");
        EXPECT_EQ(cancelEnabled, !stop);
        const RawView raw = ReadRaw(dir.File("p"));
        if (stop) {
            EXPECT_EQ(result, IDCANCEL);
            EXPECT_EQ(run.notice, "");
            EXPECT_TRUE(Holds(run.said, "now Cancelled.")) << ::testing::PrintToString(run.said);
            EXPECT_EQ(dialog.positions, (std::vector<int>{33, 67}));
            EXPECT_EQ(raw.sections, (std::vector<Section>{{1, "One", "c1"}, {2, "Two", "c2"}, {1, "H3", "c3"}}));
            EXPECT_EQ(Title(dir.File("p")), "Studio title");
        } else {
            EXPECT_EQ(result, IDOK);
            EXPECT_EQ(run.notice, kFinished);
            EXPECT_EQ(dialog.positions, (std::vector<int>{33, 67, 100}));
            EXPECT_EQ(raw.sections, (std::vector<Section>{{1, "One", "c1"}, {2, "Two", "c2"}, {1, "Three", "c3"}}));
            EXPECT_EQ(Title(dir.File("p")), "One");
        }
    }
    {
        SCOPED_TRACE("before Start");
        TempDir dir;
        MakeProject(dir.File("p"), kThreeSections);
        WriteFileBytes(dir.File("toc.txt"), "One\n");
        const auto before = kelm::book::testing::SnapshotDirectory(dir.File("p"));
        TocRun run;
        TocDialog dialog;
        run.s.session.WhenModal({"", false, IDD_IMPORT}, {{VK_ESCAPE, 0}});
        EXPECT_EQ(run.Run(dialog, dir.File("p"), dir.File("toc.txt"), false), IDCANCEL);
        EXPECT_TRUE(Holds(run.said, "now Cancelled.")) << ::testing::PrintToString(run.said);
        EXPECT_EQ(kelm::book::testing::SnapshotDirectory(dir.File("p")), before);
    }
}

// A section that cannot be appended: "Unknown error.", and what was done before stays.
TEST(CImportProgTocTest, AFailedAppendSaysUnknownErrorAndKeepsWhatWasDone)
{
    TempDir dir;
    MakeProject(dir.File("p"), {{1, "Old", ""}});
    WriteFileBytes(dir.File("toc.txt"), "One\nTwo\n");
    TocRun run;
    TocDialog dialog;
    dialog.gateAt = 1;
    std::optional<kelm::platform::FailNthWrite> failure;
    run.s.session.WhenModal({"", false, IDD_IMPORT}, {{VK_RETURN, 0}});
    run.s.session.WhenModal({"", false, IDD_IMPORT}, [&](HWND) {
        dialog.WaitHeld(run.s.session);
        failure.emplace(1);  // the append's first write
        dialog.Open();
    });
    EXPECT_EQ(run.Run(dialog, dir.File("p"), dir.File("toc.txt"), false), IDCANCEL);
    ASSERT_TRUE(failure && failure->Fired());
    failure.reset();
    EXPECT_EQ(run.notice, "Error|Unknown error.|Try again.|");
    const RawView raw = ReadRaw(dir.File("p"));
    ASSERT_FALSE(raw.sections.empty());
    EXPECT_EQ(std::get<1>(raw.sections.front()), "One");
    EXPECT_EQ(Title(dir.File("p")), "Studio title");
}
