// The XML scanner judged from outside: its items against libxml2's reader on generated
// documents that span many windows, and its searches against plain scans of the bytes.
#include "lib/book/CKELMMLParser.h"

#include <gtest/gtest.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/book/XmlEntities.h"
#include "lib/book/tests/ScannerFixture.h"
#include "platform/CodePage.h"

namespace {

using kelm::booktest::DocumentKind;
using kelm::booktest::DocumentOptions;
using kelm::booktest::GenerateDocument;
using kelm::booktest::ScannedFile;
using kelm::booktest::ScannedItem;
using kelm::booktest::WalkBackward;
using kelm::booktest::WalkForward;
using kelm::booktest::WithoutEmptyElementEnds;

// Compares the scanner with independent references. For whole documents, LibxmlEvents and
// ScannerEvents turn both readings into the same list of Event values, which must be equal. For
// searches, the expected answer comes from the start tags of a forward walk and from plain byte
// scans, and is tried from many offsets. The halving search runs on a large synthetic file whose
// number offsets are recorded while it is built. The name and value searches rely on the forward
// walk being right, which the first test establishes.
constexpr size_t kStepLimit = 1000000;

enum class EventType { Start, End, Text, Comment, Instruction, Doctype };

// One node in the form both readers can be brought to. Fields that do not apply to a type stay
// empty, so the default comparison works for all of them.
struct Event {
    EventType type;
    std::string name;
    std::string value;
    std::vector<std::pair<std::string, std::string>> attributes;
    bool operator==(const Event&) const = default;
};

// Lets the test framework print events when lists differ. Values are shortened to 60 and 40 bytes,
// so two events may print alike and still be unequal in their tails.
std::ostream& operator<<(std::ostream& out, const Event& event)
{
    out << static_cast<int>(event.type) << " " << event.name << " [" << event.value.substr(0, 60) << "]";
    for (const auto& [name, value] : event.attributes) out << " " << name << "=" << value.substr(0, 40);
    return out;
}

// Joins text to a preceding text event, so that the two sides need not split a run of characters
// at the same places.
void AppendText(std::vector<Event>& events, const std::string& text)
{
    if (!events.empty() && events.back().type == EventType::Text)
        events.back().value += text;
    else
        events.push_back({EventType::Text, "", text, {}});
}

// The reader returns null where a node has no name or value; an empty string stands for that.
std::string Owned(const xmlChar* text) { return text ? reinterpret_cast<const char*>(text) : ""; }

// What libxml2's reader reports, in UTF-8; adjacent text nodes joined.
std::vector<Event> LibxmlEvents(const std::string& bytes)
{
    std::vector<Event> events;
    xmlTextReaderPtr reader =
        xmlReaderForMemory(bytes.data(), static_cast<int>(bytes.size()), "generated.xml", nullptr, XML_PARSE_NONET);
    EXPECT_NE(reader, nullptr);
    if (!reader) return events;
    int result = 0;
    // The reader gives 1 for each node, 0 at the end and a negative value on a parse error, which
    // the check after the loop tells apart.
    while ((result = xmlTextReaderRead(reader)) == 1) {
        const std::string name = Owned(xmlTextReaderConstName(reader));
        switch (xmlTextReaderNodeType(reader)) {
        case XML_READER_TYPE_ELEMENT: {
            Event start{EventType::Start, name, "", {}};
            // Must be asked before moving to the attributes, because from then on the reader's
            // current node is an attribute and no longer the element.
            const bool empty = xmlTextReaderIsEmptyElement(reader) == 1;
            while (xmlTextReaderMoveToNextAttribute(reader) == 1)
                start.attributes.emplace_back(Owned(xmlTextReaderConstName(reader)), Owned(xmlTextReaderConstValue(reader)));
            events.push_back(start);
            // The reader reports no end node for "<a/>", so one is added to make it equal to
            // "<a></a>".
            if (empty) events.push_back({EventType::End, name, "", {}});
            break;
        }
        case XML_READER_TYPE_END_ELEMENT:
            events.push_back({EventType::End, name, "", {}});
            break;
        case XML_READER_TYPE_TEXT:
        case XML_READER_TYPE_WHITESPACE:
        case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
            AppendText(events, Owned(xmlTextReaderConstValue(reader)));
            break;
        case XML_READER_TYPE_COMMENT:
            events.push_back({EventType::Comment, "", Owned(xmlTextReaderConstValue(reader)), {}});
            break;
        case XML_READER_TYPE_PROCESSING_INSTRUCTION:
            events.push_back({EventType::Instruction, name, Owned(xmlTextReaderConstValue(reader)), {}});
            break;
        case XML_READER_TYPE_DOCUMENT_TYPE:
            events.push_back({EventType::Doctype, name, "", {}});
            break;
        default:
            // A node type without a case would otherwise vanish from the reference list, and the
            // comparison would blame the scanner.
            ADD_FAILURE() << "node type " << xmlTextReaderNodeType(reader) << " not generated";
        }
    }
    EXPECT_EQ(result, 0) << "libxml2 refused the generated document";
    xmlFreeTextReader(reader);
    return events;
}

// Text as an XML processor hands it on: UTF-8, references decoded (not in comments and
// processing instructions), line ends as LF.
std::string AsXmlText(const std::string& raw, bool shiftJis, bool decode = true)
{
    // Conversion comes first, so that references are decoded and line ends are sought in UTF-8,
    // where no multibyte character contains an ASCII byte.
    std::string utf8 = shiftJis ? kelm::platform::Cp932ToUtf8(raw) : raw;
    if (decode) utf8 = kelm::book::DecodeXmlReferences(utf8, CP_UTF8);
    std::string text;
    for (size_t i = 0; i < utf8.size(); ++i) {
        if (utf8[i] != '\r') {
            text += utf8[i];
        } else {
            text += '\n';
            // A CR followed by LF counts as one line end, and a lone CR as one too: "a\r\nb\rc"
            // becomes "a\nb\nc".
            if (i + 1 < utf8.size() && utf8[i + 1] == '\n') ++i;
        }
    }
    return text;
}

// The scanner's items read as libxml2 reports them: the XML declaration is no node, text
// outside the root element is not reported, and an empty-element tag's extra end closes it.
std::vector<Event> ScannerEvents(CKELMMLParser& parser, const ScannedFile& file, bool shiftJis)
{
    std::vector<Event> events;
    const auto walk = WalkForward(parser, file.Handle(), kStepLimit);
    EXPECT_EQ(walk.status, KELMML_END_OF_FILE);
    const std::string& bytes = file.Bytes();
    int depth = 0;
    // Raw bytes of adjacent text items are gathered here and converted in one go, so a character
    // or reference is not decoded in pieces.
    std::string pendingText;
    auto flushText = [&] {
        // Text outside the root is dropped by the depth test. The flush therefore has to run
        // before an item changes the depth, or the text would be judged by the wrong level.
        if (!pendingText.empty() && depth > 0) AppendText(events, AsXmlText(pendingText, shiftJis));
        pendingText.clear();
    };
    for (size_t i = 0; i < walk.items.size(); ++i) {
        const ScannedItem& item = walk.items[i];
        const std::string raw = bytes.substr(item.offset, item.nextOffset - item.offset);
        if (item.kind == KELMML_ITEM_TEXT) {
            pendingText += raw;
            continue;
        }
        flushText();
        // An empty element yields two items with the same offset, the start and then an end, which
        // is how the second is recognised.
        const bool extraEnd = i > 0 && item.kind == KELMML_ITEM_END && walk.items[i - 1].offset == item.offset;
        if (item.kind == KELMML_ITEM_END) {
            // The extra end lowers the depth as well, balancing the increase made by the start tag
            // of the same empty element.
            --depth;
            // For the extra end the name is taken from the start item just before it.
            const std::string name = extraEnd ? walk.items[i - 1].name : item.name;
            events.push_back({EventType::End, AsXmlText(name, shiftJis), "", {}});
            continue;
        }
        const std::string& name = item.name;
        if (name == "?xml") continue;
        if (name.starts_with("!--")) {
            // Takes off "<!--" (4 bytes) and "-->" (3 bytes): "<!--ab-->" has 9 bytes, so 2 are
            // taken from position 4, giving "ab".
            events.push_back({EventType::Comment, "", AsXmlText(raw.substr(4, raw.size() - 7), shiftJis, false), {}});
        } else if (name.starts_with("!DOCTYPE")) {
            // The search starts at 9, the length of "<!DOCTYPE". In "<!DOCTYPE html PUBLIC" the
            // name begins at 10 and ends before 14.
            const size_t start = raw.find_first_not_of(" \t\r\n", 9);
            const size_t end = raw.find_first_of(" \t\r\n[>", start);
            events.push_back({EventType::Doctype, raw.substr(start, end - start), "", {}});
        } else if (name.starts_with("?")) {
            // The item name includes the '?', so 1 + its size skips "<?pi" as a whole. For "<?pi a
            // b?>" the data starts at 5, and 10 - 2 - 5 leaves the 3 bytes "a b".
            const size_t data = raw.find_first_not_of(" \t\r\n", 1 + name.size());
            const std::string value = AsXmlText(raw.substr(data, raw.size() - 2 - data), shiftJis, false);
            events.push_back({EventType::Instruction, name.substr(1), value, {}});
        } else {
            // The walk has already run to the end of the file, so the scanner must be put back on
            // this tag before its attributes can be read.
            EXPECT_EQ(parser.ParseSpecifiedOffset(file.Handle(), item.offset, 1), 0);
            Event start{EventType::Start, AsXmlText(name, shiftJis), "", {}};
            const int count = parser.ParseCurBufferAttrs();
            // The attribute list counts from 1.
            for (int a = 1; a <= count; ++a) {
                // The list keeps 255 bytes of a value; take the whole of it from the file.
                const CAttributes* attribute = parser.GetAttrsElement(a);
                const std::string value = bytes.substr(attribute->m_dwValueOffset, attribute->m_iValueLength);
                // The stored text may be cut, so it is only required to be the beginning of the
                // value in the file.
                EXPECT_EQ(value.substr(0, std::strlen(attribute->m_szValue)), attribute->m_szValue);
                start.attributes.emplace_back(attribute->m_szQName, AsXmlText(value, shiftJis));
            }
            events.push_back(start);
            ++depth;
        }
    }
    // Catches text after the last tag. With the root closed the depth is 0, so trailing white
    // space is dropped here.
    flushText();
    return events;
}

TEST(CKELMMLParserJudgeTest, ItemsAgreeWithLibxml2ForwardAndBackward)
{
    struct Case {
        DocumentKind kind;
        int elements;
        bool shiftJis;
    };
    const Case cases[] = {{DocumentKind::Ncc, 120, false}, {DocumentKind::Ncc, 80, true},
                          {DocumentKind::Smil, 150, false}, {DocumentKind::Smil, 60, true},
                          {DocumentKind::DiscInfo, 100, false}, {DocumentKind::DiscInfo, 80, true}};
    CKELMMLParser parser;
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(c.kind) << " seed " << seed
                                            << (c.shiftJis ? " Shift_JIS" : ""));
            const std::string bytes = GenerateDocument({c.kind, seed, c.elements, c.shiftJis});
            // Ensures that the document spans more than eight windows; a shorter one could pass
            // without testing how items cross window borders.
            ASSERT_GT(bytes.size(), 8 * CKELMMLParser::kWindowSize);
            ScannedFile file(bytes);

            const auto forward = WalkForward(parser, file.Handle(), kStepLimit);
            // Fatal, because a walk that stopped early would make the checks below fail for a
            // reason already known.
            ASSERT_EQ(forward.status, KELMML_END_OF_FILE);
            // The items cover the file exactly once, in order.
            DWORD expectedOffset = 0;
            // The extra ends of empty elements are left out, since they share the range of their
            // start tag and would count it twice.
            for (const ScannedItem& item : WithoutEmptyElementEnds(forward.items)) {
                ASSERT_EQ(item.offset, expectedOffset);
                expectedOffset = item.nextOffset;
            }
            EXPECT_EQ(expectedOffset, bytes.size());
            EXPECT_TRUE(std::any_of(forward.items.begin(), forward.items.end(), [](const ScannedItem& item) {
                return item.nextOffset - item.offset > CKELMMLParser::kWindowSize && item.kind == KELMML_ITEM_START;
            })) << "a tag longer than the window";

            const auto backward = WalkBackward(parser, file.Handle(), kStepLimit);
            EXPECT_EQ(backward.status, KELMML_START_OF_FILE);
            // The helper returns the backward items in file order, without the extra ends, so they
            // can be compared directly with the filtered forward list.
            EXPECT_EQ(backward.items, WithoutEmptyElementEnds(forward.items));

            EXPECT_EQ(ScannerEvents(parser, file, c.shiftJis), LibxmlEvents(bytes));
        }
    }
}

// Start tags as the forward walk reads them: the reference the searches are judged by.
struct Tag {
    // Where the '<' stands, which is also the position the scanner reports after a successful
    // search.
    DWORD offset;
    // One past the last byte of the tag.
    DWORD end;
    std::string name;
};

std::vector<Tag> StartTags(CKELMMLParser& parser, const ScannedFile& file)
{
    std::vector<Tag> tags;
    // Keeps file order, so the tags are sorted by offset; the binary search in the value test
    // depends on that.
    for (const ScannedItem& item : WithoutEmptyElementEnds(WalkForward(parser, file.Handle(), kStepLimit).items))
        if (item.kind == KELMML_ITEM_START) tags.push_back({item.offset, item.nextOffset, item.name});
    return tags;
}

std::vector<DWORD> Occurrences(const std::string& bytes, const std::string& pattern)
{
    std::vector<DWORD> found;
    // The step is one byte from each hit, so overlapping hits count: "aa" in "aaa" is found at 0
    // and 1. The loop ends when the rest is shorter than the pattern.
    for (const char* at = bytes.data(); at + pattern.size() <= bytes.data() + bytes.size(); ++at) {
        at = static_cast<const char*>(
            memmem(at, static_cast<size_t>(bytes.data() + bytes.size() - at), pattern.data(), pattern.size()));
        // Has to come before the loop's increment, which must not be applied to a null pointer.
        if (!at) break;
        found.push_back(static_cast<DWORD>(at - bytes.data()));
    }
    return found;
}

// Picks the offsets where searches are likely to be off by one: both ends of the file, each hit
// and its two neighbours, plus 40 random places. The file must not be empty, as size - 1 would
// wrap around.
std::vector<DWORD> SearchOffsets(const std::string& bytes, const std::vector<DWORD>& extra, std::mt19937& random)
{
    const DWORD size = static_cast<DWORD>(bytes.size());
    std::vector<DWORD> offsets = {0, 1, size - 1, size};
    for (DWORD at : extra) {
        offsets.push_back(at);
        offsets.push_back(at + 1);
        if (at > 0) offsets.push_back(at - 1);
    }
    for (int i = 0; i < 40; ++i) offsets.push_back(std::uniform_int_distribution<DWORD>(0, size)(random));
    return offsets;
}

TEST(CKELMMLParserJudgeTest, NameSearchesAgreeWithAScanOfTheTags)
{
    const std::string bytes = GenerateDocument({DocumentKind::Smil, 7, 200, false});
    ScannedFile file(bytes);
    CKELMMLParser parser;
    const std::vector<Tag> tags = StartTags(parser, file);
    std::mt19937 random(7);
    // "aud" is only the beginning of "audio" and must not match it, since names are compared
    // whole.
    for (const std::string name : {"audio", "par", "seq", "text", "smil", "meta", "region", "body", "missing", "aud"}) {
        std::vector<DWORD> named;
        for (const Tag& tag : tags)
            if (tag.name == name) named.push_back(tag.offset);
        for (DWORD offset : SearchOffsets(bytes, named, random)) {
            SCOPED_TRACE(testing::Message() << name << " from " << offset);
            // The forward search includes the starting offset and the backward one excludes it.
            // With tags at 10 and 50, searching from 50 gives 50 forward and 10 backward.
            const auto next = std::find_if(named.begin(), named.end(), [&](DWORD at) { return at >= offset; });
            int result = parser.ParseNextSpecifiedName(name.c_str(), file.Handle(), offset, 1);
            // The forward name search also reports failure with the PREV code.
            EXPECT_EQ(result, next == named.end() ? KELMML_NOT_FOUND_PREV : 0);
            if (result == 0 && next != named.end()) {
                EXPECT_EQ(parser.GetOffset(), *next);
                EXPECT_EQ(parser.GetName(), name);
            }
            const auto previous = std::find_if(named.rbegin(), named.rend(), [&](DWORD at) { return at < offset; });
            result = parser.ParsePrevSpecifiedName(name.c_str(), file.Handle(), offset, 1);
            EXPECT_EQ(result, previous == named.rend() ? KELMML_NOT_FOUND_PREV : 0);
            if (result == 0 && previous != named.rend()) {
                EXPECT_EQ(parser.GetOffset(), *previous);
            }
        }
    }
}

TEST(CKELMMLParserJudgeTest, ValueSearchesAgreeWithMemmem)
{
    const std::string bytes = GenerateDocument({DocumentKind::Smil, 11, 200, false});
    ScannedFile file(bytes);
    CKELMMLParser parser;
    const std::vector<Tag> tags = StartTags(parser, file);
    // The tag that holds [at, at + length), if any.
    auto tagHolding = [&](DWORD at, size_t length) -> const Tag* {
        // Finds the first tag that starts after the position; the one before it is the only
        // candidate. With tags at 0, 40 and 90, position 60 leads to 90 and so to the tag at 40.
        const auto after = std::upper_bound(tags.begin(), tags.end(), at, [](DWORD value, const Tag& tag) {
            return value < tag.offset;
        });
        if (after == tags.begin()) return nullptr;
        const Tag& tag = *(after - 1);
        // The candidate may end before the position or inside the match, when the bytes lie in
        // text or an end tag; then no start tag holds them.
        return at + length <= tag.end ? &tag : nullptr;
    };
    // A value of the tag equals the pattern exactly: it stands in quotes after "=".
    auto hasValue = [&](const Tag& tag, const std::string& value) {
        const std::string raw = bytes.substr(tag.offset, tag.end - tag.offset);
        for (const char quote : {'"', '\''}) {
            // Both quotes belong to the pattern, so a longer value that merely contains the text
            // does not count.
            const std::string quoted = std::string(1, quote) + value + quote;
            for (size_t at = raw.find(quoted); at != std::string::npos; at = raw.find(quoted, at + 1)) {
                // White space is allowed between '=' and the quote. Position at - 1 exists because
                // the tag begins with '<', so a quote cannot be its first byte.
                const size_t equals = raw.find_last_not_of(" \t\r\n", at - 1);
                if (raw[equals] == '=') return true;
            }
        }
        return false;
    };
    std::mt19937 random(11);
    // Some patterns are only parts of values: "bookid_000042" also ends "ncc.html#bookid_000042",
    // and "phrase_0000" begins longer identifiers. Such bytes alone must not make a match.
    const std::vector<std::string> values = {"phrase_00000a", "par_000017", "ncc.html#bookid_000042", "npt=2.250s",
                                             "kmv000001.mp3", "bookid_000042", "phrase_0000",  "txtView",
                                             "nothing here",  "last"};
    for (const std::string& value : values) {
        const std::vector<DWORD> occurrences = Occurrences(bytes, value);
        for (DWORD offset : SearchOffsets(bytes, occurrences, random)) {
            SCOPED_TRACE(testing::Message() << value << " from " << offset);
            const Tag* expected = nullptr;
            for (DWORD at : occurrences) {
                // The offset is compared with the place of the text and not with the start of its
                // tag. For a tag at 40 with the value at 52, a search from 45 succeeds and reports
                // 40, which lies before the starting offset.
                const Tag* tag = at >= offset ? tagHolding(at, value.size()) : nullptr;
                if (tag && hasValue(*tag, value)) {
                    expected = tag;
                    break;
                }
            }
            int result = parser.ParseNextSpecifiedValue(value.c_str(), file.Handle(), offset, 1);
            EXPECT_EQ(result, expected ? 0 : KELMML_NOT_FOUND_NEXT);
            if (expected && result == 0) {
                EXPECT_EQ(parser.GetOffset(), expected->offset);
            }

            expected = nullptr;
            for (auto at = occurrences.rbegin(); at != occurrences.rend(); ++at) {
                // Backwards, the text must start before the offset, though it may reach past it.
                const Tag* tag = *at < offset ? tagHolding(*at, value.size()) : nullptr;
                if (tag && hasValue(*tag, value)) {
                    expected = tag;
                    break;
                }
            }
            result = parser.ParsePrevSpecifiedValue(value.c_str(), file.Handle(), offset, 1);
            EXPECT_EQ(result, expected ? 0 : KELMML_NOT_FOUND_PREV);
            if (expected && result == 0) {
                EXPECT_EQ(parser.GetOffset(), expected->offset);
            }
        }
    }
}

TEST(CKELMMLParserJudgeTest, SearchByHalvingLandsWithinReachOfTheWantedNumber)
{
    // About three megabytes of rising identifiers; the first stands at the file's first
    // byte and the last number ends the file.
    std::string bytes;
    std::vector<std::pair<int, DWORD>> numbers;  // number, offset of its prefix
    std::mt19937 random(3);
    char id[32];
    // Numbers rise by 1 to 3, which leaves gaps, so some wanted numbers are not in the file at
    // all.
    for (int number = 1; bytes.size() < 3'000'000; number += 1 + static_cast<int>(random() % 3)) {
        numbers.emplace_back(number, static_cast<DWORD>(bytes.size()));
        // The digits are hexadecimal: number 10 is written as "phrase_00000a".
        std::snprintf(id, sizeof id, "phrase_%06x", number);
        bytes += id;
        bytes += "\"/>\r\n\t<audio src=\"kmv000001.mp3\" clip-begin=\"npt=1.000s\" id=\"";
    }
    // Removes the filler after the last identifier, so that its digits are the final bytes of the
    // file.
    bytes.resize(bytes.size() - std::strlen("\"/>\r\n\t<audio src=\"kmv000001.mp3\" clip-begin=\"npt=1.000s\" id=\""));
    ScannedFile file(bytes);
    CKELMMLParser parser;

    // The first and last number, their neighbours just outside the range, and two values far
    // outside it.
    std::vector<int> wanted = {numbers.front().first, numbers.back().first, numbers.front().first - 1,
                               numbers.back().first + 1, 0x7FFFFFFF, -5};
    // Adding 0 or 1 to a number from the file gives both present numbers and ones that may fall
    // into a gap.
    for (int i = 0; i < 60; ++i) wanted.push_back(numbers[random() % numbers.size()].first + static_cast<int>(random() % 2));
    for (const int number : wanted) {
        SCOPED_TRACE(number);
        DWORD offset = 0;
        const int result = parser.ParseBSearchSpecifiedValue("phrase_", number, file.Handle(), &offset);
        if (number < numbers.front().first || number > numbers.back().first) {
            EXPECT_EQ(result, KELMML_NOT_FOUND_NEXT);
            // The variable started at 0, so this also proves that a failed search writes its
            // marker.
            EXPECT_EQ(offset, 0xFFFFFFFFu);
            continue;
        }
        ASSERT_EQ(result, 0);
        // The first number not below the one wanted: the caller scans forward to it.
        const auto target = std::lower_bound(numbers.begin(), numbers.end(), std::make_pair(number, DWORD{0}));
        ASSERT_NE(target, numbers.end());
        // Landing after the target would make a forward scan miss it, so the result may only be at
        // or before it.
        EXPECT_LE(offset, target->second);
        // Tested after the order check above; the offsets are unsigned, so a result past the
        // target would wrap to a huge distance and fail here too.
        EXPECT_LE(target->second - offset, 512000u);
        // At both ends of the file the search has to hit exactly, not just come near.
        if (number == numbers.front().first) {
            EXPECT_EQ(offset, 0u);
        }
        if (number == numbers.back().first) {
            EXPECT_EQ(offset, numbers.back().second);
        }
    }
}

}  // namespace
