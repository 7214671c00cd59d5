// Decoding and recognising references in XML text, in each code page a book may declare.
#include "lib/book/XmlEntities.h"

#include <gtest/gtest.h>

#include <libxml/HTMLparser.h>

#include <string>

#include "platform/CodePage.h"

namespace {

using kelm::book::CodePageOfCharset;
using kelm::book::DecodeHtmlReferences;
using kelm::book::DecodeXmlReferences;
using kelm::book::kCodePageAscii;
using kelm::book::kCodePageLatin1;
using kelm::book::XmlReferenceLength;

// A reference is replaced only when the text's code page can hold its character; otherwise its
// bytes must come back unchanged, so nothing is lost to a substitute character.
TEST(XmlEntitiesTest, DecodesReferencesIntoTheTextsCodePage)
{
    const std::string sjisHyo = "\x95\x5C";  // 表: its trail byte is "\"
    struct Case {
        const char* label;
        std::string text;
        UINT codePage;
        std::string decoded;
    };
    // Decoded output is not scanned again: "&amp;lt;" gives "&lt;", not "<". The hex marker must
    // be a lower-case "x", so "&#X43;" stays, while leading zeros are accepted ("&#0000067;" is
    // 67, "C"). Code page 0 still decodes ASCII: "&#x41;" becomes "A" but "&#xE9;" stays. A number
    // too large for 32 bits is kept as text.
    const Case cases[] = {
        {"named", "a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;", CP_UTF8, "a & b <c> \"d\" 'e'"},
        {"once only", "&amp;lt; &amp;amp;", CP_UTF8, "&lt; &amp;"},
        {"decimal and hex", "&#65;&#x42;&#X43;&#0000067;", 0, "AB&#X43;C"},
        {"utf-8", "caf&#233; &#x1F600;", CP_UTF8, "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"latin-1", "caf&#xE9; &#x100;", kCodePageLatin1, "caf\xE9 &#x100;"},
        {"ascii", "caf&#xE9;", kCodePageAscii, "caf&#xE9;"},
        {"shift_jis", "&#xE9;&#x8868;\x95\x5C&amp;", CP_SHIFT_JIS, "&#xE9;" + sjisHyo + sjisHyo + "&"},
        {"unknown code page", "&#xE9;&#x41;", 0, "&#xE9;A"},
        {"not references", "& &amp &#; &#x; &#12 &#0; &#xD800; &nbsp; &#99999999999;", CP_UTF8,
         "& &amp &#; &#x; &#12 &#0; &#xD800; &nbsp; &#99999999999;"},
        {"at the end", "x&", CP_UTF8, "x&"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(DecodeXmlReferences(c.text, c.codePage), c.decoded);
    }
}

TEST(XmlEntitiesTest, HtmlNamedEntitiesAreDecodedOrKeptAsNumericReferences)
{
    // The expected bytes come from the platform's own converter, so the decoder has to agree with
    // it for U+2026 and, below, U+03B1.
    const std::string sjisEllipsis = kelm::platform::Utf8ToCp932("\xE2\x80\xA6");
    const std::string sjisAlpha = kelm::platform::Utf8ToCp932("\xCE\xB1");
    struct Case {
        const char* label;
        std::string text;
        UINT codePage;
        std::string decoded;
    };
    // A name the code page cannot hold turns into a decimal reference, because XML does not know
    // the HTML name: "&euro;" in Latin-1 becomes "&#8364;" (0x20AC). Names are case-sensitive and
    // need their semicolon.
    const Case cases[] = {
        {"utf-8", "caf&eacute;&nbsp;&Eacute;&euro;", CP_UTF8, "caf\xC3\xA9\xC2\xA0\xC3\x89\xE2\x82\xAC"},
        {"latin-1", "caf&eacute;&nbsp;&euro;", kCodePageLatin1, "caf\xE9\xA0&#8364;"},
        {"shift_jis", "&hellip;&alpha;&eacute;&amp;", CP_SHIFT_JIS, sjisEllipsis + sjisAlpha + "&#233;&"},
        {"ascii", "&eacute;&lt;", kCodePageAscii, "&#233;<"},
        {"unknown code page", "&copy;", 0, "&#169;"},
        {"not entities", "&eacute &EACUTE; &foo; &; &eacutex;", CP_UTF8, "&eacute &EACUTE; &foo; &; &eacutex;"},
        {"once only", "&amp;eacute;", CP_UTF8, "&eacute;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(DecodeHtmlReferences(c.text, c.codePage), c.decoded);
    }
    // XML text knows only its own five.
    EXPECT_EQ(DecodeXmlReferences("&eacute;&amp;", CP_UTF8), "&eacute;&");

    // Every entity libxml2's HTML parser knows decodes to its character.
    int entities = 0;
    for (unsigned code = 1; code < 0x10000; ++code) {
        const htmlEntityDesc* entity = htmlEntityValueLookup(code);
        if (!entity || entity->value != code) continue;
        const std::string name = reinterpret_cast<const char*>(entity->name);
        if (name == "apos") continue;  // XML's, not HTML 4's: decoded as such above
        SCOPED_TRACE(name);
        ++entities;
        // The numeric form serves as the expected value, since the first test pins it to literal
        // bytes: for 233, "&#233;" and "&eacute;" must both give C3 A9.
        const std::string utf8 = DecodeXmlReferences("&#" + std::to_string(code) + ";", CP_UTF8);
        EXPECT_EQ(DecodeHtmlReferences("&" + name + ";", CP_UTF8), utf8);
    }
    // HTML 4 defines 252 names; without this floor, a lookup that found nothing would let the loop
    // pass unchecked.
    EXPECT_GE(entities, 250);
}

TEST(XmlEntitiesTest, RecognisesWhatAWriterMustNotEscapeAgain)
{
    struct Case {
        const char* text;
        size_t length;
    };
    // The length counts both "&" and ";", and 0 means the "&" is plain text. "&#0;" and "&#xFFFE;"
    // are well formed but name characters XML forbids, so they give 0 too.
    const Case cases[] = {{"&amp;x", 5}, {"&apos;", 6}, {"&#x1F600;", 9}, {"&#10;", 5}, {"&#0;", 0},
                          {"&#xFFFE;", 0}, {"&amp", 0},  {"&foo;", 0},     {"x", 0},     {"", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(XmlReferenceLength(c.text, 0), c.length);
    }
    EXPECT_EQ(XmlReferenceLength("a&lt;", 1), 4u);
    // Position 9 lies past the five bytes of text and must give 0.
    EXPECT_EQ(XmlReferenceLength("a&lt;", 9), 0u);
}

TEST(XmlEntitiesTest, NamesCharsetsAsBooksDeclareThem)
{
    struct Case {
        const char* name;
        UINT codePage;
    };
    // Case and surrounding blanks do not matter. An unsupported charset gives 0, the value the
    // decoding tests above pass as the unknown code page.
    const Case cases[] = {{"utf-8", CP_UTF8},          {" UTF-8 ", CP_UTF8},         {"Shift_JIS", CP_SHIFT_JIS},
                          {"x-sjis", CP_SHIFT_JIS},    {"Windows-31J", CP_SHIFT_JIS}, {"iso-8859-1", kCodePageLatin1},
                          {"ISO_8859-1", kCodePageLatin1}, {"us-ascii", kCodePageAscii}, {"euc-jp", 0}, {"", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CodePageOfCharset(c.name), c.codePage);
    }
}

}  // namespace
