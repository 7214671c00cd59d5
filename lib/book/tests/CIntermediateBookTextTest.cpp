// The text table of a project: entries, the rewrite-in-place rule, the 2,047-byte cut and
// the XML escaping of stored texts.
#include "lib/book/CIntermediateBook.h"

#include <gtest/gtest.h>

#include "lib/book/tests/RawProjectFiles.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/testing/TestSupport.h"

namespace {

using namespace kelm::book::testing;
using kelm::platform::TraceCapture;
using kelm::platform::Utf8ToCp932;
using kelm::testing::ReadFileBytes;
using kelm::testing::TempDir;
using kelm::testing::WriteFileBytes;

/// A new project in a temporary folder, open and editable.
class CIntermediateBookTextTest : public ::testing::Test {
protected:
    // Opening an empty folder creates the project, and OpenBook answers 2 for that. For project
    // files that exist already it answers 1, as the test of damaged entries expects.
    void SetUp() override { ASSERT_EQ(m_book.OpenBook(NccPath(m_dir.Path()).c_str(), nullptr), 2); }
    // The file is read while the book is still open, so the size and byte comparisons hold only if
    // SaveTextToTable has its bytes in the file before it returns.
    std::string TableBytes() const { return ReadFileBytes(m_dir.File("ImdTxtTabl.imtt")); }
    std::string Read(DWORD offset)
    {
        CString text;
        // A non-fatal check, because gtest's ASSERT macros can only return from void functions. If
        // the read fails, the caller still gets a string to compare.
        EXPECT_EQ(m_book.GetTextFromTable(text, offset), 1);
        return std::string(text);
    }

    // Members are destroyed in reverse order, so the book goes before the trace capture and the
    // folder it works in.
    TempDir m_dir;
    TraceCapture m_quiet;
    CIntermediateBook m_book;
};

TEST_F(CIntermediateBookTextTest, TextsRoundTripRawAndEscapedExactlyOnce)
{
    struct Case {
        std::string raw;      // CP932
        std::string escaped;
    };
    // In CP932 the second byte of each of these characters is 0x5C, the ASCII backslash. Code that
    // scans byte by byte could take it for a character of its own, so the cases put these
    // characters right beside the signs to be escaped.
    const std::string hyo = Utf8ToCp932("表"), so = Utf8ToCp932("ソ"), no = Utf8ToCp932("能");
    const Case cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a&b", "a&amp;b"},
        {"<x>", "&lt;x&gt;"},
        {"\"q\" 'a'", "&quot;q&quot; &apos;a&apos;"},
        {hyo + "&" + so + "<" + no + ">", hyo + "&amp;" + so + "&lt;" + no + "&gt;"},
        {Utf8ToCp932("十書ソ表能"), Utf8ToCp932("十書ソ表能")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.escaped);
        // IMD_NO_TEXT as the offset means there is no entry to reuse, so the text is appended and
        // its new offset comes back. The empty text gets a real entry too.
        const DWORD raw = m_book.SaveTextToTable(CString(c.raw.c_str()), IMD_NO_TEXT);
        ASSERT_NE(raw, IMD_NO_TEXT);
        EXPECT_EQ(Read(raw), c.raw);

        CString escaped(c.raw.c_str());
        m_book.ReplaceTextToXMLSubstituteText(escaped);
        EXPECT_EQ(std::string(escaped), c.escaped);
        CString again = escaped;  // escaped input comes out the same
        m_book.ReplaceTextToXMLSubstituteText(again);
        EXPECT_EQ(std::string(again), c.escaped);
        const DWORD stored = m_book.SaveTextToTable(escaped, IMD_NO_TEXT);
        EXPECT_EQ(Read(stored), c.escaped);
    }
}

TEST_F(CIntermediateBookTextTest, EscapingUndoesEarlierEscapesFirst)
{
    // Exactly one level of escaping is undone before the text is escaped again, so a doubly
    // escaped "less than" stays doubly escaped. Complete numeric references are kept, while the
    // zero one and the unterminated one get their ampersand escaped. In the last case the undoing
    // itself yields a numeric reference, which is then kept, so that input comes out shorter.
    const std::pair<const char*, const char*> cases[] = {
        {"a&amp;b", "a&amp;b"},
        {"&lt;&gt;&quot;&apos;", "&lt;&gt;&quot;&apos;"},
        {"&amp;lt;", "&amp;lt;"},
        {"&amp", "&amp;amp"},
        {"&&amp;", "&amp;&amp;"},
        {"caf&#233; &#xE9; &#0; &#233", "caf&#233; &#xE9; &amp;#0; &amp;#233"},
        {"&amp;#233;", "&#233;"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        CString text(input);
        m_book.ReplaceTextToXMLSubstituteText(text);
        EXPECT_EQ(std::string(text), expected);
    }
}

TEST_F(CIntermediateBookTextTest, RewriteInPlaceOnlyWhenTheTextIsShorterThanItsEntry)
{
    struct Case {
        const char* name;
        std::string old;   // stored first at a fresh offset
        std::string text;  // then saved at that offset
        bool inPlace;
    };
    // L is the length stored in front of an entry and counts the NUL: "abcdef" has L 7. A new text
    // goes in place when its own length is below L, so 6 bytes fit and 7 do not. An entry with L
    // 2048 is not reused even for a short text, while one with L 2047 is.
    const Case cases[] = {
        {"shorter", "abcdef", "abc", true},
        {"empty", "abc", "", true},
        {"as long as the old text (L - 1)", "abcdef", "xyzxyz", true},
        {"one byte longer (L)", "abcdef", "abcdefg", false},
        {"old entry of 2,047 bytes (L 2048)", std::string(2047, 'o'), "short", false},
        {"old entry of 2,046 bytes (L 2047)", std::string(2046, 'o'), std::string(2046, 'n'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DWORD offset = m_book.SaveTextToTable(CString(c.old.c_str()), IMD_NO_TEXT);
        ASSERT_NE(offset, IMD_NO_TEXT);
        const std::string before = TableBytes();
        const DWORD result = m_book.SaveTextToTable(CString(c.text.c_str()), offset);
        const std::string after = TableBytes();
        EXPECT_EQ(Read(result), c.text);
        if (c.inPlace) {
            EXPECT_EQ(result, offset);
            EXPECT_EQ(after.size(), before.size());
            EXPECT_EQ(Le32(after, offset), Le32(before, offset));  // the entry keeps its L
        } else {
            // An appended entry starts at the former end of the table, so its offset equals the
            // old file size.
            EXPECT_EQ(result, before.size());
            EXPECT_EQ(after.substr(0, before.size()), before);  // the old entry is left as it was
            EXPECT_EQ(after.substr(before.size()), TextEntry(c.text));
        }
    }
    // No offset, or one past the table, appends.
    const std::string before = TableBytes();
    EXPECT_EQ(m_book.SaveTextToTable(CString("new"), IMD_NO_TEXT), before.size());
    const std::string middle = TableBytes();
    // The offset lies 100 bytes behind the end, yet the entry lands directly at the end and leaves
    // no gap.
    EXPECT_EQ(m_book.SaveTextToTable(CString("past"), static_cast<DWORD>(middle.size() + 100)), middle.size());
}

TEST_F(CIntermediateBookTextTest, LongTextsAreCutAtACharacterBoundary)
{
    const std::string hyo = Utf8ToCp932("表");
    struct Case {
        const char* name;
        std::string text;
        std::string stored;
    };
    // With 2,046 single bytes in front, a two-byte character would end at 2,048. Cutting at 2,047
    // would keep only its first half, so 2,046 bytes are stored. With 2,045 in front it ends
    // exactly at 2,047 and stays.
    const Case cases[] = {
        {"2,047 bytes fit", std::string(2047, 'x'), std::string(2047, 'x')},
        {"3,000 bytes are cut to 2,047", std::string(3000, 'x'), std::string(2047, 'x')},
        {"a double-byte character across the limit goes whole", std::string(2046, 'x') + hyo,
         std::string(2046, 'x')},
        {"a double-byte character ending at the limit stays", std::string(2045, 'x') + hyo,
         std::string(2045, 'x') + hyo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DWORD offset = m_book.SaveTextToTable(CString(c.text.c_str()), IMD_NO_TEXT);
        ASSERT_NE(offset, IMD_NO_TEXT);
        EXPECT_EQ(Read(offset), c.stored);
        // The stored length includes the NUL, so the longest text of 2,047 bytes gives 2,048, the
        // highest length the table accepts.
        EXPECT_EQ(Le32(TableBytes(), offset), c.stored.size() + 1);
    }
}

TEST_F(CIntermediateBookTextTest, DamagedEntriesReadSafely)
{
    // The book has to be closed before its table is replaced on disk, so that the reopened book
    // reads the damaged bytes.
    ASSERT_EQ(m_book.CloseBook(), 0);
    std::string table = TableBytes();
    // Each damaged entry is written at the current end of the table, so the size taken just before
    // it is its offset.
    const DWORD tooLong = static_cast<DWORD>(table.size());
    PutLe32(table, tooLong, 5000);
    table += "abc";
    const DWORD zero = static_cast<DWORD>(table.size());
    PutLe32(table, zero, 0);
    const DWORD noNul = static_cast<DWORD>(table.size());  // a full entry without its NUL
    PutLe32(table, noNul, 2048);
    table += std::string(2048, 'n');
    // This entry must stay the last one: bytes appended behind it would count as part of its text.
    const DWORD cutShort = static_cast<DWORD>(table.size());  // the table ends inside it
    PutLe32(table, cutShort, 10);
    table += "abc";
    WriteFileBytes(m_dir.File("ImdTxtTabl.imtt"), table);
    ASSERT_EQ(m_book.OpenBook(NccPath(m_dir.Path()).c_str(), nullptr), 1);

    struct Case {
        const char* name;
        DWORD offset;
        int result;
        std::string text;
    };
    // Only a length outside 1 to 2,048 or an offset behind the table is refused with 0. A missing
    // NUL or a table that ends early still answers 1 with the bytes that are there.
    const Case cases[] = {
        {"no text", IMD_NO_TEXT, 1, ""},
        {"entry longer than 2,048", tooLong, 0, ""},
        {"entry of length 0", zero, 0, ""},
        {"2,048 bytes without NUL", noNul, 1, std::string(2048, 'n')},
        {"entry cut by the end of the table", cutShort, 1, "abc"},
        {"offset past the table", static_cast<DWORD>(table.size() + 10), 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old content shows that a refused read empties the text instead of leaving it as it
        // was.
        CString text("stale");
        EXPECT_EQ(m_book.GetTextFromTable(text, c.offset), c.result);
        EXPECT_EQ(std::string(text), c.text);
    }
}

TEST_F(CIntermediateBookTextTest, ProjectInformationIsStoredEscapedAndRewrittenInPlace)
{
    IMDBOOK_PRJ_INFO info;
    info.dwUser[0] = 11;
    info.dwUser[3] = 14;
    info.dwFormat = 4;
    info.dwBitRate = 64000;
    info.dwSampleRate = 22050;
    info.dwChannels = 1;
    info.dwSectionCount = 99;  // reported only: never taken
    info.dwMaxPage = 99;
    info.strTitle = "A&B <C>";
    info.strAuthor = Utf8ToCp932("表&ソ").c_str();
    info.strLanguage = "ja";
    ASSERT_EQ(m_book.SetProjectInfo(&info), 0);
    EXPECT_EQ(std::string(info.strTitle), "A&amp;B &lt;C&gt;");  // escaped in the caller's record

    IMDBOOK_PRJ_INFO back;
    ASSERT_EQ(m_book.GetProjectInfo(&back), 0);
    EXPECT_EQ(std::string(back.strTitle), "A&amp;B &lt;C&gt;");
    EXPECT_EQ(std::string(back.strAuthor), Utf8ToCp932("表&amp;ソ"));
    EXPECT_EQ(std::string(back.strLanguage), "ja");
    EXPECT_EQ(std::string(back.strCharset), "");  // every text is taken, empty ones too
    EXPECT_EQ(back.dwUser[0], 11u);
    EXPECT_EQ(back.dwUser[3], 14u);
    EXPECT_EQ(back.dwFormat, 4u);
    EXPECT_EQ(back.dwBitRate, 64000u);
    EXPECT_EQ(back.dwSampleRate, 22050u);
    EXPECT_EQ(back.dwChannels, 1u);
    EXPECT_EQ(back.dwSectionCount, 0u);
    EXPECT_EQ(back.dwMaxPage, 0u);

    const size_t size = TableBytes().size();
    // The record holds texts that are escaped already, and escaping them again changes nothing.
    // Each one is therefore as long as its entry's old text, L - 1, and fits in place.
    ASSERT_EQ(m_book.SetProjectInfo(&back), 0);  // the same texts again: every one in place
    EXPECT_EQ(TableBytes().size(), size);
    ASSERT_EQ(m_book.CloseBook(), 0);
    EXPECT_EQ(WalkRawProject(m_dir.Path()).Faults(), "");
}

TEST_F(CIntermediateBookTextTest, ClosedBookStoresNothing)
{
    // The fixture's book is open from SetUp, so the closed state needs a second book that was
    // never opened.
    CIntermediateBook book;
    CString text("x");
    EXPECT_EQ(book.SaveTextToTable(text, IMD_NO_TEXT), IMD_NO_TEXT);
    EXPECT_EQ(book.GetImdLastError(), IMDERR_NOT_OPEN);
    EXPECT_EQ(book.GetTextFromTable(text, 0), 0);
    EXPECT_EQ(std::string(text), "");
}

}  // namespace
