// The XML scanner's steps, attributes and searches on small files made in the tests.
#include "lib/book/CKELMMLParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/book/CKELMMLReader.h"
#include "lib/book/tests/ScannerFixture.h"

namespace {

using kelm::booktest::ScannedFile;
using kelm::booktest::ScannedItem;
using kelm::booktest::WalkBackward;
using kelm::booktest::WalkForward;
using kelm::booktest::WithoutEmptyElementEnds;

// Step bound handed to the walk helpers. The largest file here yields under twenty items, so a
// correct walk ends long before this and the number can change freely as long as it stays well
// above that.
constexpr size_t kStepLimit = 100000;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Copies the attribute list the parser holds now. It parses nothing itself, so ParseCurBufferAttrs
// or a search that reads attributes has to run first, and the copies do not depend on what the
// parser does later.
Pairs Attributes(CKELMMLParser& parser)
{
    Pairs attributes;
    // Attributes are numbered from 1 up to and including GetAttrLength(). Starting at 0 or going
    // one further would hand a null pointer to std::string.
    for (int i = 1; i <= parser.GetAttrLength(); ++i) attributes.emplace_back(parser.GetAttrQName(i), parser.GetAttrValue(i));
    return attributes;
}

// Checks one whole forward walk against an exact list, then returns to one tag in the middle and
// reads its attributes through the numbered getters.
TEST(CKELMMLParserTest, StepsReturnTagsTextAndTheEndOfEmptyElements)
{
    // The XML declaration takes 21 bytes and the line break after it 2, so smil starts at 23, body
    // at 29 and audio at 35. The literal offsets below depend on this beginning. The later ones
    // are searched for.
    const std::string text = "<?xml version=\"1.0\"?>\r\n<smil><body>"
                             "<audio src=\"a.mp3\" clip-begin='npt=0s' />"
                             "<br/>x</body></smil>";
    ScannedFile file(text);
    CKELMMLParser parser;
    const auto walk = WalkForward(parser, file.Handle(), kStepLimit);
    EXPECT_EQ(walk.status, KELMML_END_OF_FILE);
    const DWORD audio = static_cast<DWORD>(text.find("<audio"));
    const DWORD br = static_cast<DWORD>(text.find("<br/>"));
    // Each entry is kind, offset, offset of the next item, and name or text. Kind 1 is a start, 2
    // an end and 4 text. An empty element gives two entries with the same offsets, first the start
    // and then an end, while the line break between tags counts as text of its own.
    const std::vector<ScannedItem> expected = {
        {1, 0, 21, "?xml"},        {4, 21, 23, "\r\n"},         {1, 23, 29, "smil"},
        {1, 29, 35, "body"},       {1, audio, br, "audio"},     {2, audio, br, "audio"},
        {1, br, br + 5, "br"},     {2, br, br + 5, "br"},       {4, br + 5, br + 6, "x"},
        {2, br + 6, br + 13, "body"}, {2, br + 13, br + 20, "smil"}};
    EXPECT_EQ(walk.items, expected);

    // The audio tag ends in white space and "/>": two attributes, read after its extra end.
    ASSERT_EQ(parser.ParseSpecifiedOffset(file.Handle(), audio, 1), 0);
    // The second half of the empty element covers no bytes of its own. The step returns an end,
    // yet the offset stays on the audio tag, and that is why its attributes can still be read
    // afterwards.
    EXPECT_EQ(parser.ParseNextXMLFile(file.Handle(), nullptr), KELMML_ITEM_END);
    EXPECT_EQ(parser.GetOffset(), audio);
    EXPECT_EQ(parser.ParseCurBufferAttrs(), 2);
    const Pairs attributes = {{"src", "a.mp3"}, {"clip-begin", "npt=0s"}};
    EXPECT_EQ(Attributes(parser), attributes);
    // Offsets are positions in the file, not in the tag. For values they point behind the opening
    // quote.
    EXPECT_EQ(parser.GetAttrValueOffset(1), text.find("a.mp3"));
    EXPECT_EQ(parser.GetAttrQNameOffset(2), text.find("clip-begin"));
    // Numbers outside 1 to 2 give null for a name or value and 0 for an offset. As 0 is also a
    // real file position, the offset alone does not tell a caller that the attribute is missing.
    EXPECT_EQ(parser.GetAttrQName(0), nullptr);
    EXPECT_EQ(parser.GetAttrValue(3), nullptr);
    EXPECT_EQ(parser.GetAttrValueOffset(3), 0u);
}

// The same parser goes over the file in both directions and the two item lists are compared, so a
// boundary found differently from behind shows up at once.
TEST(CKELMMLParserTest, BackwardStepsMirrorForwardStepsAndStopAtTheFirstItem)
{
    std::string text = "<p>";
    const std::string run(600, 'r');
    text += run + "<q a=\"1\"/>tail";
    ScannedFile file(text);
    CKELMMLParser parser;
    const auto forward = WalkForward(parser, file.Handle(), kStepLimit);
    const auto backward = WalkBackward(parser, file.Handle(), kStepLimit);
    EXPECT_EQ(backward.status, KELMML_START_OF_FILE);
    // Backward, an empty element is one item, so the additional end that the forward walk reports
    // is taken out before the lists are compared.
    EXPECT_EQ(backward.items, WithoutEmptyElementEnds(forward.items));

    // A 600-byte run comes back as 255, 255 and 90 bytes, in both directions alike.
    ASSERT_GE(forward.items.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        // Item 0 is the p tag, so the pieces of the run are items 1 to 3. They start at 3, 258 and
        // 513, and the last one ends at 603, where the q tag begins. A backward step has to cut at
        // these same places, counting from the start of the run and not from its end.
        const ScannedItem& item = forward.items[1 + i];
        EXPECT_EQ(item.kind, KELMML_ITEM_TEXT);
        EXPECT_EQ(item.offset, 3u + 255u * i);
        EXPECT_EQ(item.nextOffset - item.offset, i < 2 ? 255u : 90u);
    }

    // The first item has nothing before it.
    ASSERT_EQ(parser.ParseSpecifiedOffset(file.Handle(), 0, 1), 0);
    // Starts from a value other than the expected one, so the check fails if the call leaves the
    // status unwritten.
    int status = -1;
    EXPECT_EQ(parser.ParsePrevXMLFile(file.Handle(), &status), KELMML_ITEM_NONE);
    EXPECT_EQ(status, KELMML_START_OF_FILE);
    EXPECT_EQ(parser.GetOffset(), 0u);
}

// Covers the three ways of giving a start position, then handles that fail at different stages of
// opening a scan.
TEST(CKELMMLParserTest, StartsAtEitherEndAndRefusesOffsetsOutsideTheFile)
{
    // Eight bytes long: the start tag is 0 to 3, the text byte is 3 and the end tag is 4 to 8.
    // Position 8 is the last valid start and 9 is already outside.
    const std::string text = "<a>b</a>";
    ScannedFile file(text);
    CKELMMLParser parser;
    struct Case {
        LONG offset;
        DWORD method;
        int result;
        int prevKind;  // of a backward step from there (0: not tried)
    };
    // An offset of -1 from FILE_BEGIN means the end of the file, while -2 is refused like any
    // other position before the start. Four back from the end is 8 - 4 = 4, the same place as 4
    // from the beginning, so both find the text before it. Method 7 is no seek method and is
    // refused even with offset 0.
    const Case cases[] = {
        {-1, FILE_BEGIN, 0, KELMML_ITEM_END}, {0, FILE_END, 0, KELMML_ITEM_END},  {-4, FILE_END, 0, KELMML_ITEM_TEXT},
        {4, FILE_BEGIN, 0, KELMML_ITEM_TEXT}, {9, FILE_BEGIN, KELMML_SEEK_FAILED, 0},
        {-2, FILE_BEGIN, KELMML_SEEK_FAILED, 0}, {1, FILE_END, KELMML_SEEK_FAILED, 0}, {0, 7, KELMML_SEEK_FAILED, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " from " << c.method);
        ASSERT_EQ(parser.ParseFirstXMLFile(file.Handle(), c.offset, c.method), c.result);
        // Refused starts carry 0 here, because no backward step from them is defined by this
        // table.
        if (c.prevKind) {
            EXPECT_EQ(parser.ParsePrevXMLFile(file.Handle(), nullptr), c.prevKind);
        }
    }

    // From the file's current position.
    ASSERT_NE(CKELMMLReader::SetFilePointer(file.Handle(), 3, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    // Position 3 plus offset 1 gives 4, so the next item is the end tag there. The pointer has to
    // be set just before, since the parser's own calls may use the same handle.
    ASSERT_EQ(parser.ParseFirstXMLFile(file.Handle(), 1, FILE_CURRENT), 0);
    EXPECT_EQ(parser.ParseNextXMLFile(file.Handle(), nullptr), KELMML_ITEM_END);
    EXPECT_EQ(parser.GetOffset(), 4u);

    // A handle that is no file has no size; one opened for writing only cannot be read.
    const HANDLE closed = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x7FFF0000));
    EXPECT_EQ(parser.ParseFirstXMLFile(closed, 0, FILE_BEGIN), KELMML_SIZE_FAILED);
    int status = 0;
    // A step passes the failure on through the status and returns no item, so callers have to look
    // at the status to tell a bad handle from the end of the file.
    EXPECT_EQ(parser.ParseNextXMLFile(closed, &status), KELMML_ITEM_NONE);
    EXPECT_EQ(status, KELMML_SIZE_FAILED);
    const std::string otherPath = file.Path() + ".w";
    kelm::testing::WriteFileBytes(otherPath, text);
    // The size of this file can be had but its bytes cannot, so the start gets past the size check
    // and fails on reading. This shows that starting a scan already reads from the file.
    const HANDLE writeOnly = CKELMMLReader::CreateFileA(otherPath.c_str(), GENERIC_WRITE, OPEN_EXISTING, 0);
    ASSERT_NE(writeOnly, INVALID_HANDLE_VALUE);
    EXPECT_EQ(parser.ParseFirstXMLFile(writeOnly, 0, FILE_BEGIN), KELMML_READ_FAILED);
    CKELMMLReader::CloseHandle(writeOnly);
}

// The lengths are chosen to pass three separate limits: 511 bytes for a tag name, 255 for a stored
// attribute value and 255 for a piece of text.
TEST(CKELMMLParserTest, LongTagNamesAreCutAndLongItemsAreReadWhole)
{
    const std::string longName(2000, 'n');
    const std::string longValue(5000, 'v');
    const std::string longText(3000, 't');
    const std::string text = "<head><" + longName + " x=\"1\"/><meta name=\"dc:description\" content=\"" + longValue +
                             "\" scheme=\"s\"/>" + longText + "</head>";
    ScannedFile file(text);
    CKELMMLParser parser;
    const auto walk = WalkForward(parser, file.Handle(), kStepLimit);
    EXPECT_EQ(walk.status, KELMML_END_OF_FILE);
    ASSERT_GE(walk.items.size(), 5u);
    // Only the kept name is cut. The item still spans the whole tag: 2000 bytes of name plus 9 for
    // the opening bracket, the attribute with its blank and the closing slash and bracket, 2009 in
    // all.
    EXPECT_EQ(walk.items[1].name, longName.substr(0, 511));
    EXPECT_EQ(walk.items[1].nextOffset - walk.items[1].offset, longName.size() + 9);
    // Index 3 because the tag with the long name is an empty element and takes both 1 and 2.
    const ScannedItem& meta = walk.items[3];
    EXPECT_EQ(meta.name, "meta");
    EXPECT_EQ(meta.nextOffset, text.find(longText));
    EXPECT_EQ(walk.items.back().name, "head");
    EXPECT_EQ(WalkBackward(parser, file.Handle(), kStepLimit).items, WithoutEmptyElementEnds(walk.items));

    // Every attribute of the long tag is read; the value is cut to 255 bytes but its
    // offset and length are those in the file.
    ASSERT_EQ(parser.ParseSpecifiedOffset(file.Handle(), meta.offset, 1), 0);
    ASSERT_EQ(parser.ParseCurBufferAttrs(), 3);
    EXPECT_EQ(std::string(parser.GetAttrValue(2)), longValue.substr(0, 255));
    EXPECT_EQ(parser.GetAttrsElement(2)->m_iValueLength, 5000);
    EXPECT_EQ(parser.GetAttrValueOffset(2), text.find(longValue));
    // Being able to read the third attribute shows that the scan goes on from the real end of the
    // long value and not from byte 255 of it.
    EXPECT_EQ(std::string(parser.GetAttrValue(3)), "s");
}

// A malformed item has to stop a walk with a status instead of being skipped or returned, and the
// items before it have to come out as usual.
TEST(CKELMMLParserTest, MalformedTagsEndTheWalkWithAnErrorInBothDirections)
{
    struct Case {
        const char* label;
        std::string text;
        size_t itemsBefore;  // items read forward before the error
    };
    // The counts follow from the good items in front: the first file gives the tag a and its text,
    // so 2. In the last row the tag is kMaxItemBytes plus 4 bytes long, as its opening, its blank
    // and its closing bracket come on top of the filler.
    const Case cases[] = {
        {"unterminated at the end", "<a>text<b attr=\"x", 2},
        {"only blanks after <", "<a>x< \t>y", 2},
        {"empty end tag", "<a></ >", 1},
        {"empty tag", "<>", 0},
        {"tag over the item limit", "<a>" + std::string("<b ") + std::string(CKELMMLParser::kMaxItemBytes, 'z') + ">", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScannedFile file(c.text);
        CKELMMLParser parser;
        const auto forward = WalkForward(parser, file.Handle(), kStepLimit);
        EXPECT_EQ(forward.status, KELMML_MALFORMED);
        EXPECT_EQ(forward.items.size(), c.itemsBefore);
        // The error repeats: the scanner does not move past a malformed item.
        int status = 0;
        EXPECT_EQ(parser.ParseNextXMLFile(file.Handle(), &status), KELMML_ITEM_NONE);
        EXPECT_EQ(status, KELMML_MALFORMED);
        const auto backward = WalkBackward(parser, file.Handle(), kStepLimit);
        EXPECT_EQ(backward.status, KELMML_MALFORMED);
        EXPECT_FALSE(backward.endless);
    }
}

// With XML's rules the list is cut at the first attribute that cannot be read. A readable one
// behind it is left out, so a short list does not mean that the tag holds no more.
TEST(CKELMMLParserTest, AttributeScanStopsAtTheFirstAttributeItCannotRead)
{
    struct Case {
        const char* tag;
        Pairs attributes;
    };
    // Blanks around the equals sign and line breaks between attributes are accepted, and a quote
    // of the other kind inside a value is plain data. The question mark closing the XML
    // declaration does not become an attribute.
    const Case cases[] = {
        {"<a x=\"1\" y='2' z = \"3\">", {{"x", "1"}, {"y", "2"}, {"z", "3"}}},
        {"<a x=\"1\" y=2 z=\"3\">", {{"x", "1"}}},                   // unquoted
        {"<a x=\"1\" flag z=\"3\">", {{"x", "1"}}},                   // no "="
        {"<a x=\"it's\" y='say \"hi\"'/>", {{"x", "it's"}, {"y", "say \"hi\""}}},
        {"<a x=\"1\" y=\"no end>", {{"x", "1"}}},                     // the ">" ends the tag
        {"<a\r\n\tx=\"1\"\r\n>", {{"x", "1"}}},
        {"<a>", {}},
        {"<a/>", {}},
        {"<?xml version=\"1.0\" encoding='Shift_JIS'?>", {{"version", "1.0"}, {"encoding", "Shift_JIS"}}},
    };
    // Shared by the cases on purpose: a tag without attributes follows one that has some, so a
    // list left over from the case before would be noticed.
    CKELMMLParser parser;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        ScannedFile file(c.tag);
        ASSERT_EQ(parser.ParseFirstXMLFile(file.Handle(), 0, FILE_BEGIN), 0);
        ASSERT_EQ(parser.ParseNextXMLFile(file.Handle(), nullptr), KELMML_ITEM_START);
        EXPECT_EQ(parser.ParseCurBufferAttrs(), static_cast<int>(c.attributes.size()));
        EXPECT_EQ(Attributes(parser), c.attributes);
    }

    // End tags and text have no attributes.
    ScannedFile file("</a x=\"1\">t x=\"1\"");
    ASSERT_EQ(parser.ParseFirstXMLFile(file.Handle(), 0, FILE_BEGIN), 0);
    EXPECT_EQ(parser.ParseNextXMLFile(file.Handle(), nullptr), KELMML_ITEM_END);
    EXPECT_EQ(parser.ParseCurBufferAttrs(), 0);
    EXPECT_EQ(parser.ParseNextXMLFile(file.Handle(), nullptr), KELMML_ITEM_TEXT);
    EXPECT_EQ(parser.ParseCurBufferAttrs(), 0);
}

// Reads the same tags under both sets of rules. The HTML setting only changes how attributes are
// read here: in either mode the tag is found as a start item.
TEST(CKELMMLParserTest, HtmlSyntaxReadsUnquotedAndValuelessAttributes)
{
    struct Case {
        const char* tag;
        Pairs html;
        Pairs xml;  ///< the same tag read with XML's rules
    };
    // An attribute without a value gets its own name as value, and a slash directly before the
    // closing bracket is not part of an unquoted value. An equals sign with nothing behind it, or
    // a quote that is not closed, yields no attribute, even in HTML mode.
    const Case cases[] = {
        {"<SPAN CLASS=page-front ID=pg1>", {{"CLASS", "page-front"}, {"ID", "pg1"}}, {}},
        {"<META NAME=ncc:charset CONTENT=iso-8859-1>", {{"NAME", "ncc:charset"}, {"CONTENT", "iso-8859-1"}}, {}},
        {"<a href=kmv000001.smil#bookid_1 rel=x>", {{"href", "kmv000001.smil#bookid_1"}, {"rel", "x"}}, {}},
        {"<a x=\"1\" flag z='3'>", {{"x", "1"}, {"flag", "flag"}, {"z", "3"}}, {{"x", "1"}}},
        {"<dl compact>", {{"compact", "compact"}}, {}},
        {"<meta name=a content=b/>", {{"name", "a"}, {"content", "b"}}, {}},
        {"<meta name=a content=b />", {{"name", "a"}, {"content", "b"}}, {}},
        {"<a x= \t1\r\n y=\"2\">", {{"x", "1"}, {"y", "2"}}, {}},
        {"<a x=\"1\" y=>", {{"x", "1"}}, {{"x", "1"}}},
        {"<a x=\"no end>", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        ScannedFile file(c.tag);
        for (const bool html : {true, false}) {
            CKELMMLParser parser;
            // A new parser for each mode, with the rules set before the first read.
            parser.SetHtmlSyntax(html);
            ASSERT_EQ(parser.ParseFirstXMLFile(file.Handle(), 0, FILE_BEGIN), 0);
            ASSERT_EQ(parser.ParseNextXMLFile(file.Handle(), nullptr), KELMML_ITEM_START);
            const Pairs& expected = html ? c.html : c.xml;
            EXPECT_EQ(parser.ParseCurBufferAttrs(), static_cast<int>(expected.size()));
            EXPECT_EQ(Attributes(parser), expected) << (html ? "HTML" : "XML");
        }
    }

    // Offsets of values without quotes and of an attribute without one (its name) point
    // into the file, and a value search finds a value without quotes.
    const std::string text = "<p><SPAN CLASS=page-normal ID=p12 hidden><a HREF=a.smil#p12>12</a></SPAN></p>";
    ScannedFile file(text);
    CKELMMLParser parser;
    parser.SetHtmlSyntax(true);
    // The search reads the attributes of the tag it finds, so the getters below need no
    // ParseCurBufferAttrs call. The match is the ID of SPAN, as the link holding the same text
    // comes later and has more in its value.
    ASSERT_EQ(parser.ParseNextSpecifiedValue("p12", file.Handle(), 0, 1), 0);
    EXPECT_STREQ(parser.GetName(), "SPAN");
    ASSERT_EQ(parser.GetAttrLength(), 3);
    EXPECT_EQ(parser.GetAttrValueOffset(1), text.find("page-normal"));
    EXPECT_EQ(parser.GetAttrValueOffset(2), text.find("p12"));
    EXPECT_EQ(parser.GetAttrQNameOffset(3), text.find("hidden"));
    EXPECT_EQ(parser.GetAttrValueOffset(3), text.find("hidden"));
    EXPECT_EQ(parser.ParseCurBufferQName("href", 1), 0);
    ASSERT_EQ(parser.ParseNextSpecifiedName("a", file.Handle(), 0, 1), 0);
    // The beginning of a name in any case is enough, so this finds HREF. The result is the number
    // of attributes now in the list.
    EXPECT_EQ(parser.ParseCurBufferQName("HR", 1), 1);
    EXPECT_STREQ(parser.GetAttrValue(1), "a.smil#p12");
}

// Uses more attributes than the pool has room for. Numbering starts at 0, so value 99 in the last
// place means the first hundred were kept in order.
TEST(CKELMMLParserTest, AttributesBeyondThePoolAreDropped)
{
    std::string tag = "<a";
    for (int i = 0; i < 150; ++i) tag += " x" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    tag += "/>";
    ScannedFile file(tag);
    CKELMMLParser parser;
    ASSERT_EQ(parser.ParseFirstXMLFile(file.Handle(), 0, FILE_BEGIN), 0);
    ASSERT_EQ(parser.ParseNextXMLFile(file.Handle(), nullptr), KELMML_ITEM_START);
    EXPECT_EQ(parser.ParseCurBufferAttrs(), CKELMMLAttrs::kPoolSize);
    EXPECT_EQ(std::string(parser.GetAttrValue(CKELMMLAttrs::kPoolSize)), "99");
    // The lookup goes through the tag itself and not through the list read before, so an attribute
    // that found no room there can still be fetched by name.
    EXPECT_EQ(parser.ParseCurBufferQName("x149", 1), 1);  // found alone after clearing
}

// The second argument decides what happens to the list: 1 empties it before the lookup, 0 keeps it
// and appends the match. The return value is the length of the list afterwards, not a yes or no.
TEST(CKELMMLParserTest, QNameLookupMatchesTheBeginningOfANameWithoutCase)
{
    ScannedFile file("<audio src=\"a.mp3\" CLIP-BEGIN=\"npt=1.5s\" clip-end=\"npt=2s\" id=\"p1\"/>");
    CKELMMLParser parser;
    ASSERT_EQ(parser.ParseFirstXMLFile(file.Handle(), 0, FILE_BEGIN), 0);
    ASSERT_EQ(parser.ParseNextXMLFile(file.Handle(), nullptr), KELMML_ITEM_START);
    // Both clip attributes begin this way, but a lookup adds just the first match, so the count is
    // 1.
    EXPECT_EQ(parser.ParseCurBufferQName("clip", 1), 1);
    EXPECT_STREQ(parser.GetAttrQName(1), "CLIP-BEGIN");
    EXPECT_EQ(parser.ParseCurBufferQName("clip-end", 0), 2);
    EXPECT_STREQ(parser.GetAttrValue(2), "npt=2s");
    EXPECT_EQ(parser.ParseCurBufferQName("title", 0), 2);  // none: unchanged
    EXPECT_EQ(parser.ParseCurBufferQName("title", 1), 0);
    EXPECT_EQ(parser.ParseCurBufferQName(nullptr, 0), 0);
}

// Jumps back and forth, as the offsets do not have to rise. The tag b fills 7 to 17 and the
// malformed tag 17 to 20, where the file ends.
TEST(CKELMMLParserTest, SpecifiedOffsetMakesTheItemThereCurrent)
{
    const std::string text = "<a>text<b x=\"1\"/>< >";
    ScannedFile file(text);
    CKELMMLParser parser;
    struct Case {
        DWORD offset;
        int result;
        // Name of the current item after the call. When the call fails this is still the item from
        // before, which is why the last two rows expect b.
        const char* name;
    };
    // Offset 5 lies inside the text and gives the item from there on, its last two letters,
    // without going back to where the text starts.
    const Case cases[] = {{7, 0, "b"}, {3, 0, "text"}, {5, 0, "xt"}, {0, 0, "a"}, {7, 0, "b"},
                          {17, KELMML_NO_ITEM, "b"}, {static_cast<DWORD>(text.size()), KELMML_NO_ITEM, "b"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(parser.ParseSpecifiedOffset(file.Handle(), c.offset, 1), c.result);
        EXPECT_STREQ(parser.GetName(), c.name);
    }
    // Move 0 answers without moving, and leaves the file pointer where it was.
    ASSERT_EQ(parser.ParseSpecifiedOffset(file.Handle(), 0, 1), 0);
    // Position 2 differs from any offset asked for below, so a pointer moved and not put back
    // would show.
    ASSERT_NE(CKELMMLReader::SetFilePointer(file.Handle(), 2, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(parser.ParseSpecifiedOffset(file.Handle(), 7, 0), 0);
    EXPECT_EQ(parser.ParseSpecifiedOffset(file.Handle(), 17, 0), KELMML_NO_ITEM);
    EXPECT_EQ(parser.GetOffset(), 0u);
    EXPECT_EQ(parser.GetNextOffset(), 3u);
    EXPECT_EQ(CKELMMLReader::GetFilePointer(file.Handle()), 2u);
}

TEST(CKELMMLParserTest, ParsingAnEmptyElementAgainWhereTheParserStandsGivesItsEndAgain)
{
    // Two readers of one empty element, one after the other: each sees its end next, and
    // neither runs on into the element after it.
    const std::string text = "<h1 id=\"x\"/><h1><a href=\"b.smil#c\">t</a></h1>";
    ScannedFile file(text);
    CKELMMLParser parser;
    for (int reader = 0; reader < 2; ++reader) {
        SCOPED_TRACE(reader);
        // In the second round the parser already stands on this element and has given out its end.
        // Parsing it again has to make that end due once more, or the next step would return the
        // start at 12.
        ASSERT_EQ(parser.ParseSpecifiedOffset(file.Handle(), 0, 1), 0);
        EXPECT_STREQ(parser.GetName(), "h1");
        EXPECT_EQ(parser.ParseNextXMLFile(file.Handle(), nullptr), KELMML_ITEM_END);
        EXPECT_EQ(parser.GetOffset(), 0u);
    }
    // Then on to the next element as usual.
    EXPECT_EQ(parser.ParseNextXMLFile(file.Handle(), nullptr), KELMML_ITEM_START);
    EXPECT_EQ(parser.GetOffset(), 12u);
}

// Runs a table of searches through one parser, in order, because a null name repeats the name of
// an earlier row. Rows must not be sorted or taken out alone.
TEST(CKELMMLParserTest, NameSearchesFindWholeTagNamesOnly)
{
    // Holds near misses for audio: a tag inside a comment, a file name in an attribute value and a
    // tag in capitals. The last match has a line break behind its name instead of a blank, and
    // that ends the name too.
    const std::string text = "<smil><!-- <audio> --><text src=\"audio.mp3\"/><a href=\"x\"/>"
                             "<audio src=\"one\"/><AUDIO src=\"upper\"/><audio\r\nsrc=\"two\"/></smil>";
    ScannedFile file(text);
    const DWORD one = static_cast<DWORD>(text.find("<audio src=\"one\""));
    const DWORD two = static_cast<DWORD>(text.find("<audio\r\n"));
    const DWORD anchor = static_cast<DWORD>(text.find("<a href"));
    const std::string tooLong(256, 'a');
    CKELMMLParser parser;
    struct Case {
        const char* name;  // null: the last name
        bool forward;
        DWORD from;
        int result;
        // Compared only when the search succeeds, so the 0 in failing rows means nothing.
        DWORD found;
    };
    // Tag names are compared with case, unlike attribute names in ParseCurBufferQName. A backward
    // search looks before the given offset and not at it, and from the end of the file it passes
    // over the closing smil tag to the opening one. Failed name searches answer
    // KELMML_NOT_FOUND_PREV in both directions, so callers cannot tell the direction from the
    // code.
    const Case cases[] = {
        {"audio", true, 0, 0, one},     {nullptr, true, one + 1, 0, two}, {nullptr, true, two + 1, KELMML_NOT_FOUND_PREV, 0},
        {"audio", false, two, 0, one},  {nullptr, false, one, KELMML_NOT_FOUND_PREV, 0},
        {"a", true, 0, 0, anchor},      {"a", true, anchor + 1, KELMML_NOT_FOUND_PREV, 0},
        {"smil", true, 0, 0, 0},        {"smil", false, static_cast<DWORD>(text.size()), 0, 0},
        {"", true, 0, KELMML_NOT_FOUND_PREV, 0},
        {tooLong.c_str(), true, 0, KELMML_NOT_FOUND_PREV, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.name ? std::string(c.name).substr(0, 10) : "(last)") << " from " << c.from);
        const int result = c.forward ? parser.ParseNextSpecifiedName(c.name, file.Handle(), c.from, 1)
                                     : parser.ParsePrevSpecifiedName(c.name, file.Handle(), c.from, 1);
        EXPECT_EQ(result, c.result);
        if (result == 0) {
            EXPECT_EQ(parser.GetOffset(), c.found);
            // The tag is current as a step makes it: its attributes read, then the next item.
            const int count = parser.ParseCurBufferAttrs();
            if (c.found == one) {
                EXPECT_EQ(Attributes(parser), (Pairs{{"src", "one"}}));
            }
            EXPECT_GE(count, 0);
        }
    }
    // A longest pattern of 255 bytes is accepted.
    const std::string name255(255, 'q');
    // One byte shorter than the name refused above, which fixes the limit. The parser is also
    // given another file here, and the search has to read that one.
    ScannedFile longFile("<x/><" + name255 + "/>");
    EXPECT_EQ(parser.ParseNextSpecifiedName(name255.c_str(), longFile.Handle(), 0, 1), 0);
    EXPECT_EQ(parser.GetOffset(), 4u);
    EXPECT_EQ(parser.ParseNextXMLFile(longFile.Handle(), nullptr), KELMML_ITEM_END);
    int status = 0;
    EXPECT_EQ(parser.ParseNextXMLFile(longFile.Handle(), &status), KELMML_ITEM_NONE);
    EXPECT_EQ(status, KELMML_END_OF_FILE);
}

// First puts the parser on the par tag with its attribute read, then runs searches that succeed
// elsewhere, so a search that keeps its own position or attributes would change what is checked
// below.
TEST(CKELMMLParserTest, SearchesWithMoveZeroLeaveEverythingAsItWas)
{
    const std::string text = "<smil><par id=\"p1\"><audio src=\"a\"/></par><par id=\"p2\"/></smil>";
    ScannedFile file(text);
    CKELMMLParser parser;
    ASSERT_EQ(parser.ParseFirstXMLFile(file.Handle(), 0, FILE_BEGIN), 0);
    ASSERT_EQ(parser.ParseNextXMLFile(file.Handle(), nullptr), KELMML_ITEM_START);
    ASSERT_EQ(parser.ParseNextXMLFile(file.Handle(), nullptr), KELMML_ITEM_START);
    ASSERT_EQ(parser.ParseCurBufferAttrs(), 1);
    // The tag is at 6 and its next item at 19, so 5 is a value the parser has no reason to set by
    // itself.
    ASSERT_NE(CKELMMLReader::SetFilePointer(file.Handle(), 5, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    const DWORD offset = parser.GetOffset();
    const DWORD next = parser.GetNextOffset();

    EXPECT_EQ(parser.ParseNextSpecifiedName("audio", file.Handle(), 0, 0), 0);
    EXPECT_EQ(parser.ParseNextSpecifiedValue("p2", file.Handle(), 0, 0), 0);
    EXPECT_EQ(parser.ParsePrevSpecifiedValue("p1", file.Handle(), static_cast<DWORD>(text.size()), 0), 0);
    DWORD found = 0;
    // Has no move argument, but it is held to the same rule and hands back its answer through the
    // last parameter alone.
    EXPECT_EQ(parser.ParseBSearchSpecifiedValue("id=\"p", 2, file.Handle(), &found), 0);

    EXPECT_EQ(parser.GetOffset(), offset);
    EXPECT_EQ(parser.GetNextOffset(), next);
    EXPECT_STREQ(parser.GetName(), "par");
    EXPECT_EQ(Attributes(parser), (Pairs{{"id", "p1"}}));
    EXPECT_EQ(CKELMMLReader::GetFilePointer(file.Handle()), 5u);
    // The step goes on from the parser's own next offset. Had it followed the file pointer at 5,
    // it would not have come to audio.
    EXPECT_EQ(parser.ParseNextXMLFile(file.Handle(), nullptr), KELMML_ITEM_START);
    EXPECT_STREQ(parser.GetName(), "audio");
}

TEST(CKELMMLParserTest, ValueSearchesAcceptOnlyAWholeAttributeValue)
{
    // Near misses for p10: plain text, a longer value that begins with it and a value that ends
    // with it. Just two tags carry it as a whole value.
    const std::string text = "<body>p10 in text<par id=\"p10x\"/><par class=\"c\" id=\"p10\"/>"
                             "<text src=\"ncc.html#p10\"/><audio id=\"p10\" src=\"b\"/></body>";
    ScannedFile file(text);
    const DWORD par = static_cast<DWORD>(text.find("<par class"));
    const DWORD audio = static_cast<DWORD>(text.find("<audio"));
    const DWORD parEnd = static_cast<DWORD>(text.find("<text"));
    const DWORD audioEnd = static_cast<DWORD>(text.find("</body>"));
    const std::string tooLong(300, 'p');
    CKELMMLParser parser;
    struct Case {
        const char* value;
        bool forward;
        DWORD from;
        int result;
        DWORD found;
    };
    // As with names, null repeats the last value, so the order of rows matters. Here a failed
    // search does tell its direction: KELMML_NOT_FOUND_NEXT forward and KELMML_NOT_FOUND_PREV
    // backward. Going backward from the par tag finds nothing, since its own value lies behind
    // that offset and the one before it is longer.
    const Case cases[] = {
        // Forward, a match at or after the offset counts even inside a tag that starts before it.
        {"p10", true, 0, 0, par},       {nullptr, true, par + 1, 0, par}, {nullptr, true, parEnd, 0, audio},
        {nullptr, true, audioEnd, KELMML_NOT_FOUND_NEXT, 0},
        {"p10", false, static_cast<DWORD>(text.size()), 0, audio}, {nullptr, false, audio, 0, par},
        {nullptr, false, par, KELMML_NOT_FOUND_PREV, 0},
        {"ncc.html#p10", true, 0, 0, static_cast<DWORD>(text.find("<text"))},
        {"missing", true, 0, KELMML_NOT_FOUND_NEXT, 0}, {"missing", false, 100, KELMML_NOT_FOUND_PREV, 0},
        {tooLong.c_str(), true, 0, KELMML_NOT_FOUND_NEXT, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.value ? std::string(c.value).substr(0, 12) : "(last)") << " from " << c.from);
        const int result = c.forward ? parser.ParseNextSpecifiedValue(c.value, file.Handle(), c.from, 1)
                                     : parser.ParsePrevSpecifiedValue(c.value, file.Handle(), c.from, 1);
        EXPECT_EQ(result, c.result);
        if (result == 0) {
            EXPECT_EQ(parser.GetOffset(), c.found);
            EXPECT_GE(parser.GetAttrLength(), 1);  // read with the tag
        }
    }
    ASSERT_EQ(parser.ParseNextSpecifiedValue("p10", file.Handle(), audio, 1), 0);
    EXPECT_STREQ(parser.GetName(), "audio");
    EXPECT_EQ(Attributes(parser), (Pairs{{"id", "p10"}, {"src", "b"}}));
    EXPECT_EQ(parser.ParseNextSpecifiedQName("x", file.Handle(), 0, 1), 0);
}

// Looks up a number behind a prefix in a file whose numbers rise, which is what searching by
// halves relies on.
TEST(CKELMMLParserTest, SearchByHalvingReadsTheNumberAtTheVeryEndOfTheFile)
{
    // The last number ends the file: its reading must stop at the file's end.
    const std::string text = "id_1 <x/> id_2 <x/> id_fF";
    ScannedFile file(text);
    CKELMMLParser parser;
    struct Case {
        int wanted;
        int result;
        DWORD offset;
    };
    // Numbers below the first or above the last are not found, and the offset is then set to
    // 0xFFFFFFFF instead of being left as it was.
    const Case cases[] = {{1, 0, 0}, {0xff, 0, static_cast<DWORD>(text.rfind("id_"))}, {2, 0, 0},
                          {0, KELMML_NOT_FOUND_NEXT, 0xFFFFFFFF}, {0x100, KELMML_NOT_FOUND_NEXT, 0xFFFFFFFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted);
        // Neither a position from the table nor the failure value, so an offset that was not
        // written cannot pass.
        DWORD offset = 7;
        EXPECT_EQ(parser.ParseBSearchSpecifiedValue("id_", c.wanted, file.Handle(), &offset), c.result);
        EXPECT_EQ(offset, c.offset);
    }
    DWORD offset = 0;
    EXPECT_EQ(parser.ParseBSearchSpecifiedValue("nothing", 1, file.Handle(), &offset), KELMML_NOT_FOUND_NEXT);
    // Null repeats the last prefix even when that search failed. With the earlier prefix, number 1
    // would have been found.
    EXPECT_EQ(parser.ParseBSearchSpecifiedValue(nullptr, 1, file.Handle(), &offset), KELMML_NOT_FOUND_NEXT);
    EXPECT_EQ(parser.ParseBSearchSpecifiedValue("id_", 2, file.Handle(), &offset), 0);
    EXPECT_EQ(parser.ParseBSearchSpecifiedValue(nullptr, 0xff, file.Handle(), &offset), 0);  // the last prefix again
    EXPECT_EQ(offset, text.rfind("id_"));

    // Falling or all-zero numbers give no answer.
    ScannedFile falling("n=5 n=3");
    EXPECT_EQ(parser.ParseBSearchSpecifiedValue("n=", 4, falling.Handle(), &offset), KELMML_NOT_FOUND_NEXT);
    ScannedFile zeros("n=0 n=0");
    EXPECT_EQ(parser.ParseBSearchSpecifiedValue("n=", 0, zeros.Handle(), &offset), 0);  // equal to the first
    EXPECT_EQ(parser.ParseBSearchSpecifiedValue("n=", 1, zeros.Handle(), &offset), KELMML_NOT_FOUND_NEXT);
}

// Calls the two classifiers directly on memory, without a file. One names the item at the front of
// the buffer, the other the item at its back.
TEST(CKELMMLParserTest, BufferClassifiersNameTheItemAtEitherEnd)
{
    CKELMMLParser parser;
    struct Case {
        std::string buffer;
        bool next;  // SetNextElementName, else SetPrevElementName over the whole buffer
        int kind;
        int status;
        DWORD length;
        const char* name;
    };
    // A tag cut off by the end of the buffer is malformed. An empty buffer is the end of the file
    // for one direction and its start for the other. The name of an end tag comes without its
    // slash.
    const Case cases[] = {
        {"<par id=\"1\">x", true, 1, 0, 12, "par"},  {"</par >", true, 2, 0, 7, "par"},
        {"text<a>", true, 4, 0, 4, "text"},          {"<par id=", true, 0, KELMML_MALFORMED, 0, ""},
        {"", true, 0, KELMML_END_OF_FILE, 0, ""},    {"x<par id=\"1\">", false, 1, 0, 12, "par"},
        {"<a>tail", false, 4, 0, 4, "tail"},         {"<a></a>", false, 2, 0, 4, "a"},
        {"", false, 0, KELMML_START_OF_FILE, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buffer);
        DWORD length = 0;
        int status = -99;
        const DWORD size = static_cast<DWORD>(c.buffer.size());
        // The two take different measures: the forward one the number of bytes, the backward one
        // the index of the last byte. For the empty buffer that index wraps round to 0xFFFFFFFF,
        // which has to be understood as nothing before this point.
        const int kind = c.next ? parser.SetNextElementName(c.buffer.data(), size, &length, &status)
                                : parser.SetPrevElementName(c.buffer.data(), size - 1, &length, &status);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(status, c.status);
        // After a failure the length and name are not looked at, so the values in those rows are
        // fillers.
        if (status == 0) {
            EXPECT_EQ(length, c.length);
            EXPECT_STREQ(parser.GetName(), c.name);
        }
    }
}

}  // namespace
