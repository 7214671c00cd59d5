// The charset a book's bytes are declared in: claims held against the bytes, the bytes'
// own charset where no claim holds, each choice judged by iconv reading the bytes in it.
#include "lib/book/BookCharset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/testing/TestSupport.h"

namespace {

using kelm::book::ChooseCharset;
using kelm::book::ExamineCharset;

// Runs each row through ExamineCharset and ChooseCharset, checks the charset and the refusal flag,
// and then lets iconv confirm the choice independently.
TEST(BookCharsetTest, ClaimsTheBytesAllowWinElseTheBytesDecide)
{
    const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE3\x81\xAE\xE6\x9C\xAC";  // 日本の本
    // Made from the same text, so the Shift_JIS rows can expect the UTF-8 literal back.
    const std::string sjis = kelm::platform::Utf8ToCp932(japanese);
    struct Case {
        const char* label;
        std::string bytes;
        // In order of preference. The switch below passes on at most two, so a row with a third
        // claim needs a new case there.
        std::vector<std::string> claims;
        // Keeps the spelling of the winning claim: "shift_jis" stays in small letters, while the
        // bytes' own charset comes out as "Shift_JIS".
        const char* charset;
        // True once a claim is turned down, even if a later one wins, as in the row claiming
        // iso-8859-1 and then UTF-8. Blank claims do not count.
        bool refused;
        std::string utf8;  ///< what the bytes read as in the chosen charset
    };
    const Case cases[] = {
        {"ascii, nothing said", "Title", {}, "utf-8", false, "Title"},
        {"ascii, said Shift_JIS", "Title", {"Shift_JIS"}, "Shift_JIS", false, "Title"},
        {"ascii, said us-ascii", "Title", {"us-ascii"}, "us-ascii", false, "Title"},
        {"utf-8, nothing said", "Caf\xC3\xA9", {}, "utf-8", false, "Caf\xC3\xA9"},
        {"utf-8, blanks said", "Caf\xC3\xA9", {"", " "}, "utf-8", false, "Caf\xC3\xA9"},
        {"utf-8 said latin-1, then UTF-8", "Caf\xC3\xA9", {"iso-8859-1", "UTF-8"}, "UTF-8", true, "Caf\xC3\xA9"},
        {"utf-8 said us-ascii", "Caf\xC3\xA9", {"us-ascii"}, "utf-8", true, "Caf\xC3\xA9"},
        {"latin-1, nothing said", "Caf\xE9 noir.", {}, "iso-8859-1", false, "Caf\xC3\xA9 noir."},
        {"latin-1 said windows-1252", "Caf\xE9 noir.", {"windows-1252"}, "windows-1252", false, "Caf\xC3\xA9 noir."},
        {"latin-1 said utf-8", "Caf\xE9 noir.", {"utf-8"}, "iso-8859-1", true, "Caf\xC3\xA9 noir."},
        // 0xF1 0x6F is a character of CP932's user-defined area only.
        {"latin-1 that pairs as user-defined CP932", "Se\xF1or", {}, "iso-8859-1", false, "Se\xC3\xB1or"},
        {"shift_jis, nothing said", sjis, {}, "Shift_JIS", false, japanese},
        {"shift_jis said so", sjis, {"shift_jis"}, "shift_jis", false, japanese},
        {"shift_jis said utf-8", sjis, {"utf-8", "iso-8859-1"}, "iso-8859-1", true, ""},
        {"utf-8 Japanese said Shift_JIS", japanese, {"Shift_JIS"}, "utf-8", true, japanese},
        {"utf-8 Japanese said Latin-1", japanese, {"iso-8859-1", ""}, "utf-8", true, japanese},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // These views point into the row's own strings, which outlive the call.
        std::vector<std::string_view> claims(c.claims.begin(), c.claims.end());
        kelm::book::CharsetChoice choice;
        // A braced list has its length fixed in the source, so each number of claims needs its own
        // call.
        switch (claims.size()) {
        case 0: choice = ChooseCharset({}, ExamineCharset(c.bytes), "utf-8"); break;
        case 1: choice = ChooseCharset({claims[0]}, ExamineCharset(c.bytes), "utf-8"); break;
        default: choice = ChooseCharset({claims[0], claims[1]}, ExamineCharset(c.bytes), "utf-8"); break;
        }
        EXPECT_EQ(choice.charset, c.charset);
        EXPECT_EQ(choice.claimRefused, c.refused);
        // An empty utf8 marks the row whose Shift_JIS bytes end up declared iso-8859-1, where no
        // sensible text is expected. Without iconv the two checks above still count.
        if (c.utf8.empty() || !kelm::testing::HaveProgram("iconv")) continue;
        // The declaration is what the bytes are: iconv reads them in it.
        kelm::testing::TempDir dir;
        kelm::testing::WriteFileBytes(dir.File("text"), c.bytes);
        const auto read = kelm::testing::RunCommand("iconv -f " + kelm::testing::ShellQuote(choice.charset) +
                                                    " -t UTF-8 " + kelm::testing::ShellQuote(dir.File("text")));
        // iconv exits with an error on bytes that are invalid in the source charset, so this
        // catches a wrong choice before the text is compared.
        EXPECT_EQ(read.exitCode, 0) << read.output;
        EXPECT_EQ(read.output, c.utf8);
    }
}

}  // namespace
