// Escaping once: raw and already-escaped texts come out alike and always as XML.
#include "lib/daisy/DaisyXmlOutput.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(DaisyXmlOutputTest, EscapesExactlyOnce)
{
    struct Case {
        std::string text;
        std::string escaped;
    };
    const Case cases[] = {
        {"Tom & Jerry", "Tom &amp; Jerry"},
        {"Tom &amp; Jerry", "Tom &amp; Jerry"},            // stored escaped: kept
        {"a<b>c \"d\" 'e'", "a&lt;b&gt;c &quot;d&quot; 'e'"},
        {"&lt;&gt;&quot;&apos;", "&lt;&gt;&quot;&apos;"},
        {"&#65;&#x41;&#X41;", "&#65;&#x41;&amp;#X41;"},   // only well-formed references stay
        {"&#0; &#xD800; &#1114112;", "&amp;#0; &amp;#xD800; &amp;#1114112;"},
        {"&nbsp; &amp &#;", "&amp;nbsp; &amp;amp &amp;#;"},
        {"tab\there\r\nbell\x07", "tab\there\r\nbell "},
        {"\x95\x5C\x83\x5C&", "\x95\x5C\x83\x5C&amp;"},     // 表ソ: trail bytes untouched
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(kelm::daisy::EscapeXmlOnce(c.text), c.escaped);
        EXPECT_EQ(kelm::daisy::EscapeXmlOnce(c.escaped), c.escaped);  // a second pass changes nothing
    }
}

TEST(DaisyXmlOutputTest, FormatsTagsWithEscapedValuesOfAnyLength)
{
    using kelm::daisy::FormatTag;
    using kelm::daisy::TagKind;
    EXPECT_EQ(FormatTag(TagKind::Start, "par", {{"endsync", "last"}}), "<par endsync=\"last\">");
    EXPECT_EQ(FormatTag(TagKind::End, "par", {{"ignored", "x"}}), "</par>");
    EXPECT_EQ(FormatTag(TagKind::Empty, "meta", {{"name", "dc:title"}, {"content", "A \"B\" & C"}}),
              "<meta name=\"dc:title\" content=\"A &quot;B&quot; &amp; C\"/>");
    const std::string longValue(600, 'x');
    EXPECT_EQ(FormatTag(TagKind::Empty, "meta", {{"content", longValue}}), "<meta content=\"" + longValue + "\"/>");
}

// A clip's times are written without a format string; they must read as "%u.%03us" does.
TEST(DaisyXmlOutputTest, SecondsReadAsTheClockFormatWritesThem)
{
    for (const DWORD ms : {0u, 5u, 60u, 999u, 1000u, 61005u, 360000u, 4294967294u, 4294967295u}) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "%u.%03us", ms / 1000u, ms % 1000u);
        std::string text = "npt=";
        kelm::daisy::AppendSeconds(text, ms);
        EXPECT_EQ(text, std::string("npt=") + expected);
    }
}

// The ids of the NCC lines and the SMIL clips: what "%06u" and "%06x" gave, without them.
TEST(DaisyXmlOutputTest, SixDigitNumbersReadAsTheFormatsWroteThem)
{
    for (const DWORD number : {0u, 1u, 9u, 10u, 0xabcu, 99999u, 999999u, 1000000u, 0xffffffu, 0x1000000u,
                               4294967295u}) {
        for (const int base : {10, 16}) {
            char expected[32];
            std::snprintf(expected, sizeof expected, base == 10 ? "page_%06u" : "page_%06x", number);
            std::string text = "page_";
            kelm::daisy::AppendSixDigits(text, number, base);
            EXPECT_EQ(text, expected) << number << " base " << base;
        }
    }
}

}  // namespace
