/*
 * Walks the headings, group divs, classed spans and teskcript tags of a DAISY navigation file in
 * either direction, and looks up the head's metadata and an element's link and text. StartAnalyze
 * places the parser; GetNextElement and GetPrevElement then move to one element at a time and
 * record its kind and file offset, to which GetElementInformation and GetCharacters return later.
 * They share one parser, so a lookup that parses between two scan steps changes where the scan
 * goes on. ReadHead settles the charset that texts are decoded with, and CodePageOf keeps the
 * answer for the current file handle.
 */
#include "lib/daisy/CNccFileAnalyze.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "lib/book/BookCharset.h"
#include "lib/book/CKELMMLReader.h"
#include "lib/book/XmlEntities.h"
#include "lib/daisy/DaisyClock.h"
#include "lib/daisy/DaisyXmlInput.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"

using kelm::book::CodePageOfCharset;
using kelm::book::DecodeHtmlReferences;
using kelm::platform::BeginsNoCase;
using kelm::platform::EqualsNoCase;
using kelm::daisy::ReadBytesAt;

namespace {

// All bits set marks a value that is not known: a link offset not yet found, a page without a
// number, a total time the head does not give.
constexpr DWORD kNone = 0xFFFFFFFF;
// One byte of each text field stays free for the terminating zero.
constexpr size_t kMaxLinkPart = CDaisyInformation::kTextSize - 1;

// 1 to 6 for a heading tag "h1" to "h6" (deeper levels count as 6); 0 for any other name
// ("h0", "hx", "head", "html").
int HeadingLevel(std::string_view name) noexcept
{
    if (name.size() < 2 || !BeginsNoCase(name, "h")) return 0;
    unsigned value = 0;
    for (const char c : name.substr(1)) {
        if (c < '0' || c > '9') return 0;
        // Held at 1000 so that a long run of digits cannot wrap round to a small level:
        // "h4294967297" would otherwise become 1, but stops at 1000 and is answered as 6, as "h12"
        // is.
        value = std::min(value * 10 + static_cast<unsigned>(c - '0'), 1000u);
    }
    return value == 0 ? 0 : static_cast<int>(std::min(value, 6u));
}

// As atoi reads: leading white space, a sign, the digits that follow; saturated to 32 bits.
int32_t ReadDecimal(std::string_view text, size_t* end = nullptr) noexcept
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    // Capping after each digit keeps the next multiplication within 64 bits: "99999999999" gives
    // 2147483647, and with a minus sign -2147483647.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = std::min<int64_t>(value * 10 + (text[i] - '0'), INT32_MAX);
    // The index just past the last digit, so a caller can go on reading there. Without digits it
    // lies after the spaces and the sign, and the value is 0.
    if (end) *end = i;
    return static_cast<int32_t>(negative ? -value : value);
}

// The kind a span's class gives it; 0 for a class that names no element of ours.
WORD SpanKind(std::string_view cls) noexcept
{
    // Page, noteref and sidebar classes are matched by their beginning, so a value with further
    // words, such as "page-normal extra", still counts; the prodnote class has to match as a
    // whole.
    if (BeginsNoCase(cls, "page-normal") || BeginsNoCase(cls, "pagenormal")) return DAISY_ELEMENT_PAGE_NORMAL;
    if (BeginsNoCase(cls, "page-special") || BeginsNoCase(cls, "pagespecial")) return DAISY_ELEMENT_PAGE_SPECIAL;
    if (BeginsNoCase(cls, "page-front") || BeginsNoCase(cls, "pagefront")) return DAISY_ELEMENT_PAGE_FRONT;
    if (BeginsNoCase(cls, "noteref")) return DAISY_ELEMENT_NOTEREF;
    if (BeginsNoCase(cls, "sidebar")) return DAISY_ELEMENT_SIDEBAR;
    if (EqualsNoCase(cls, "optional-prodnote")) return DAISY_ELEMENT_PRODNOTE;
    return 0;
}

// The family of tags an element is written with, which decides the start tag expected at its
// offset and the end tag that closes it.
enum class Variant { None, Heading, Group, Span, Other };

// The kind is a set of bits; where several are set, the family tested first wins.
Variant VariantOf(WORD kind) noexcept
{
    if (kind & DAISY_ELEMENT_HEADING) return Variant::Heading;
    if (kind & DAISY_ELEMENT_GROUP) return Variant::Group;
    if (kind & (DAISY_ELEMENT_PAGE_ANY | DAISY_ELEMENT_NOTE_ANY)) return Variant::Span;
    if (kind & DAISY_ELEMENT_OTHER) return Variant::Other;
    return Variant::None;
}

// True when `name` is a tag name of the variant's element (its start or end tag).
bool IsTagOf(Variant variant, std::string_view name) noexcept
{
    switch (variant) {
    case Variant::Heading:
        // The level is not compared, so an h2 end tag also closes an h1.
        return HeadingLevel(name) > 0;
    case Variant::Group:
        return EqualsNoCase(name, "div");
    case Variant::Span:
        return EqualsNoCase(name, "span");
    case Variant::Other:
        return EqualsNoCase(name, "teskcript");
    case Variant::None:
        break;
    }
    return false;
}

// The longest head of `text` of at most `limit` bytes that ends on a whole character.
size_t WholeCharacters(std::string_view text, size_t limit, UINT codePage)
{
    if (text.size() <= limit) return text.size();
    if (codePage == CP_SHIFT_JIS) return kelm::platform::Cp932PrefixLength(text, limit);
    if (codePage == CP_UTF8) {
        // Steps back while the first byte left out is a continuation byte. For "abc" and a
        // three-byte character with limit 4, byte 4 is a continuation and byte 3 the lead, so 3
        // bytes are kept.
        size_t cut = limit;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        return cut;
    }
    return limit;
}

// bufferSize counts the terminating zero and must be at least 1, since 0 would wrap around in the
// subtraction below. Longer text is cut at a whole character where the code page is Shift_JIS or
// UTF-8, at the plain byte limit otherwise.
void CopyText(char* buffer, size_t bufferSize, std::string_view text, UINT codePage)
{
    const size_t kept = WholeCharacters(text, bufferSize - 1, codePage);
    std::memcpy(buffer, text.data(), kept);
    buffer[kept] = '\0';
}

// The charset named after "charset=" in a content type.
std::string CharsetOfContentType(std::string_view content)
{
    // "charset=" is 8 bytes long, so the last start worth testing is 8 before the end. "text/html;
    // charset=utf-8" matches at 11 and gives "utf-8"; a value without the word gives an empty
    // string.
    for (size_t i = 0; i + 8 <= content.size(); ++i) {
        if (!BeginsNoCase(content.substr(i), "charset=")) continue;
        const std::string_view rest = content.substr(i + 8);
        return std::string(rest.substr(0, rest.find_first_of("; \t\"'")));
    }
    return {};
}

constexpr kelm::platform::TraceTag kTrace("@NCC");

}  // namespace

/// One meta of the head, its values as the file holds them.
struct CNccFileAnalyze::Meta {
    // Kept without trailing white space, so that a name written as "dc:title " still finds its
    // rule.
    std::string name;
    // Still holds its character references: the code page to decode them with is known only once
    // the whole head has been read.
    std::string content;
    std::string scheme;
};

namespace {

using MetaRule = void (*)(CBookInformation&, const std::string& content, const std::string& scheme);

// The lambdas in the table capture nothing, so each converts to this plain function pointer and
// the table needs no further state.
struct NamedRule {
    const char* name;
    MetaRule apply;
};

// A negative number wraps in the cast: "-1" becomes 0xFFFFFFFF, the value that stands for not
// known. Text without a leading number gives 0.
DWORD Decimal(const std::string& text) { return static_cast<DWORD>(ReadDecimal(text)); }

// GetBookInformation searches this from the top without regard to case and applies the first
// match. It applies the metas in file order, so a later meta of the same name replaces the earlier
// value. Both spellings of the page counts need their own row, as the hyphen is part of the name.
const NamedRule kMetaRules[] = {
    {"dc:language", [](CBookInformation& i, const std::string& c, const std::string&) { i.SetLanguage(c.c_str()); }},
    {"dc:subject",
     [](CBookInformation& i, const std::string& c, const std::string& s) {
         i.SetGenre(c.c_str());
         i.SetGenreScheme(s.c_str());
     }},
    {"ncc:charset", [](CBookInformation& i, const std::string& c, const std::string&) { i.SetCharset(c.c_str()); }},
    {"ncc:narrator", [](CBookInformation& i, const std::string& c, const std::string&) { i.SetNarrator(c.c_str()); }},
    {"ncc:producer", [](CBookInformation& i, const std::string& c, const std::string&) { i.SetProducer(c.c_str()); }},
    {"dc:identifier", [](CBookInformation& i, const std::string& c, const std::string&) { i.SetIdentifier(c.c_str()); }},
    {"dc:source", [](CBookInformation& i, const std::string& c, const std::string&) { i.SetSource(c.c_str()); }},
    {"dc:title", [](CBookInformation& i, const std::string& c, const std::string&) { i.SetTitle(c.c_str()); }},
    {"dc:publisher", [](CBookInformation& i, const std::string& c, const std::string&) { i.SetPublisher(c.c_str()); }},
    {"dc:creator", [](CBookInformation& i, const std::string& c, const std::string&) { i.SetAuthor(c.c_str()); }},
    {"ncc:generator", [](CBookInformation& i, const std::string& c, const std::string&) { i.SetGenerator(c.c_str()); }},
    {"ncc:page-normal", [](CBookInformation& i, const std::string& c, const std::string&) { i.m_dwPageNormal = Decimal(c); }},
    {"ncc:pageNormal", [](CBookInformation& i, const std::string& c, const std::string&) { i.m_dwPageNormal = Decimal(c); }},
    {"ncc:page-front", [](CBookInformation& i, const std::string& c, const std::string&) { i.m_dwPageFront = Decimal(c); }},
    {"ncc:pageFront", [](CBookInformation& i, const std::string& c, const std::string&) { i.m_dwPageFront = Decimal(c); }},
    {"ncc:page-special",
     [](CBookInformation& i, const std::string& c, const std::string&) { i.m_dwPageSpecial = Decimal(c); }},
    {"ncc:pageSpecial", [](CBookInformation& i, const std::string& c, const std::string&) { i.m_dwPageSpecial = Decimal(c); }},
    {"ncc:maxPageNormal",
     [](CBookInformation& i, const std::string& c, const std::string&) { i.m_dwMaxPageNormal = Decimal(c); }},
    {"ncc:depth", [](CBookInformation& i, const std::string& c, const std::string&) { i.m_dwDepth = Decimal(c); }},
    {"ncc:totalTime",
     [](CBookInformation& i, const std::string& c, const std::string&) {
         // A damaged time stays "not known" (-1), never 0.
         DWORD ms = 0;
         if (kelm::daisy::ParseClockValue(c, &ms)) i.m_dwTotalTime = ms;
     }},
    {"ncc:tocItems", [](CBookInformation& i, const std::string& c, const std::string&) { i.m_dwTocItems = Decimal(c); }},
    {"ncc:setinfo",
     [](CBookInformation& i, const std::string& c, const std::string&) {
         // "2 of 3": this volume, then the size of the set when a second number follows.
         size_t end = 0;
         // For "2 of 3" the number ends at index 1 and the next digit is found at 5, giving volume
         // 2 of a set of 3. With "2" alone no digit follows and the set size stays as Init left
         // it.
         i.m_dwSetNumber = static_cast<DWORD>(ReadDecimal(c, &end));
         const size_t next = c.find_first_of("0123456789", end);
         if (next != std::string::npos) i.m_dwSetSize = Decimal(c.substr(next));
     }},
    {"prod:ProgTextPath",
     [](CBookInformation& i, const std::string& c, const std::string& s) {
         i.SetScriptFile(c.c_str());
         i.SetScriptType(s.c_str());
     }},
    {"prod:TeskcriptNum", [](CBookInformation& i, const std::string& c, const std::string&) { i.m_dwScriptCount = Decimal(c); }},
};

}  // namespace

CNccFileAnalyze::CNccFileAnalyze()
{
    InitializeCriticalSection(&m_lock);
    // Navigation files of HTML 4 write attributes without quotes and without values.
    m_parser.SetHtmlSyntax(true);
}

CNccFileAnalyze::~CNccFileAnalyze() { DeleteCriticalSection(&m_lock); }

// mode is a seek origin: FILE_BEGIN before a run of GetNextElement, FILE_END with offset 0 before
// a run of GetPrevElement. Returns 0 when the parser is in place, else the parser's status.
int CNccFileAnalyze::StartAnalyze(HANDLE file, DWORD offset, int mode)
{
    // A scan that ended inside a teskwarn region leaves a depth behind, which would make the new
    // scan pass over elements outside such a region.
    m_iSkipDepth = 0;
    const int status = m_parser.ParseFirstXMLFile(file, static_cast<LONG>(offset), static_cast<DWORD>(mode));
    // The search for the body's end is needed only for a start at the very end of the file; any
    // other position is taken as given.
    if (status != 0 || mode != FILE_END || offset != 0) return status;
    // From the end, the backward scan starts where the forward scan ends: at the first body
    // end tag, else at the end of the file. Whatever a damaged file holds after that end
    // is read by neither.
    if (m_parser.ParseFirstXMLFile(file, 0, FILE_BEGIN) != 0)
        return m_parser.ParseFirstXMLFile(file, 0, FILE_END);
    // Leaves the parser standing on the body end tag, so the next step back gives the last item
    // inside the body. A file without that tag runs into a read status and is started from its
    // physical end instead.
    while (true) {
        int readStatus = 0;
        const int kind = m_parser.ParseNextXMLFile(file, &readStatus);
        if (readStatus != 0) return m_parser.ParseFirstXMLFile(file, 0, FILE_END);
        if (kind == KELMML_ITEM_END && EqualsNoCase(m_parser.GetName(), "body")) return 0;
    }
}

// Reads one item forward. Callers stop at a closing tag of their own before the file ends, so
// running out of file means that tag is absent and is answered as truncated.
int CNccFileAnalyze::Next(HANDLE file, int& kind)
{
    int status = 0;
    kind = m_parser.ParseNextXMLFile(file, &status);
    if (status == KELMML_END_OF_FILE) return NCC_READ_TRUNCATED;
    return status;
}

// The counterpart of Next: reaching the start of the file before the awaited start tag is answered
// as truncated.
int CNccFileAnalyze::Prev(HANDLE file, int& kind)
{
    int status = 0;
    kind = m_parser.ParsePrevXMLFile(file, &status);
    if (status == KELMML_START_OF_FILE) return NCC_READ_TRUNCATED;
    return status;
}

// ParseCurBufferAttrs must have run for the current tag. True only when the attribute is present
// and its value could be read; the offset is that of the raw value in the file and is set before
// the read, so it may be filled in although the answer is false.
bool CNccFileAnalyze::AttributeValue(HANDLE file, const char* name, std::string& value, DWORD* offset)
{
    // The parser numbers attributes from 1, and the first one of the name decides.
    for (int i = 1; i <= m_parser.GetAttrLength(); ++i) {
        const CAttributes* attribute = m_parser.GetAttrsElement(i);
        if (!EqualsNoCase(attribute->m_szQName, name)) continue;
        if (offset) *offset = attribute->m_dwValueOffset;
        return kelm::daisy::ReadWholeAttributeValue(m_parser, file, i, value) == 0;
    }
    return false;
}

// Answers 0 for a tag that is no element. level is written for headings (1 to 6) and groups (7)
// and left alone otherwise, so callers set their own default first.
WORD CNccFileAnalyze::ElementKindOfCurrentTag(BYTE& level)
{
    const std::string_view name = m_parser.GetName();
    if (const int heading = HeadingLevel(name); heading > 0) {
        level = static_cast<BYTE>(heading);
        return DAISY_ELEMENT_HEADING;
    }
    if (EqualsNoCase(name, "teskcript")) return DAISY_ELEMENT_OTHER;
    const bool div = EqualsNoCase(name, "div");
    if (!div && !EqualsNoCase(name, "span")) return 0;
    // Class values compare without case; the first 255 bytes decide every class we know.
    std::string cls;
    m_parser.ParseCurBufferAttrs();
    for (int i = 1; i <= m_parser.GetAttrLength(); ++i)
        if (EqualsNoCase(m_parser.GetAttrQName(i), "class")) cls = DecodeHtmlReferences(m_parser.GetAttrValue(i), 0);
    if (div) {
        if (!BeginsNoCase(cls, "group")) return 0;
        // One below the deepest heading level, so a group ranks under every heading.
        level = 7;
        return DAISY_ELEMENT_GROUP;
    }
    const WORD kind = SpanKind(cls);
    if (!kind) kTrace("span at offset %u has no class this reader knows; passed over", m_parser.GetOffset());
    return kind;
}

// Called with the parser on a page span's start tag, and reads on from there until a number or a
// closing tag settles it. Gives the number, kNone for a page without one, or NCC_PAGE_UNREADABLE
// when reading fails. The parser ends up past the start tag, which GetPrevElement has to undo.
DWORD CNccFileAnalyze::ReadPageNumber(HANDLE file)
{
    while (true) {
        int kind = 0;
        if (Next(file, kind) != 0) return NCC_PAGE_UNREADABLE;
        const std::string_view name = m_parser.GetName();
        if (kind == KELMML_ITEM_TEXT) {
            const std::string text = DecodeHtmlReferences(name, 0);
            const int32_t value = ReadDecimal(text);
            if (value > 0) return static_cast<DWORD>(value);
            if (value < 0) return kNone;  // a page number is never negative
            // ReadDecimal gives 0 both for "0" and for text without a number, so the digit itself
            // is looked for. White space or "iv" holds none: the loop goes on, and the closing tag
            // then answers kNone.
            if (text.find('0') != std::string::npos) return 0;
            continue;
        }
        if (kind == KELMML_ITEM_END && (BeginsNoCase(name, "a") || EqualsNoCase(name, "span"))) return kNone;
        // A span left open runs into the next element or the body's end: that is read by the
        // next scan, not swallowed here (the scan would run on past the body's end).
        const bool bodyEnd = kind == KELMML_ITEM_END && (EqualsNoCase(name, "body") || EqualsNoCase(name, "html"));
        if (kind == KELMML_ITEM_END && !bodyEnd) continue;
        if (bodyEnd || (kind == KELMML_ITEM_START &&
                        (HeadingLevel(name) > 0 || EqualsNoCase(name, "div") || EqualsNoCase(name, "span")))) {
            // Steps back one item so that the caller's next read meets this tag again; without it
            // the element, or the end of the body, would be lost to the scan.
            int ignored = 0;
            return Prev(file, ignored) == 0 ? kNone : NCC_PAGE_UNREADABLE;
        }
    }
}

// Returns 0 with the next element filled in, 1 at the end of the body, or a read status. Elements
// inside teskwarn regions are passed over.
int CNccFileAnalyze::GetNextElement(HANDLE file, CDaisyElement* element)
{
    if (!element) return NCC_READ_NO_LINK;
    kelm::platform::CriticalSectionGuard hold(m_lock);
    while (true) {
        int kind = 0;
        if (const int status = Next(file, kind); status != 0) return status;
        const std::string_view name = m_parser.GetName();
        if (kind == KELMML_ITEM_END) {
            // Tested before the skip depth, so a teskwarn region left open cannot carry the scan
            // past the end of the body.
            if (EqualsNoCase(name, "body")) return 1;
            // Also the end a self-closing "<teskwarn/>" gives: it opens no region.
            if (EqualsNoCase(name, "teskwarn") && m_iSkipDepth > 0) --m_iSkipDepth;
            continue;
        }
        if (kind != KELMML_ITEM_START) continue;
        if (EqualsNoCase(name, "teskwarn")) {
            // Regions are counted rather than flagged, so that the end of a nested one does not
            // end the outer one.
            ++m_iSkipDepth;
            continue;
        }
        if (m_iSkipDepth > 0) continue;
        BYTE level = 255;
        const WORD elementKind = ElementKindOfCurrentTag(level);
        if (!elementKind) continue;
        // The link fields are not touched here. An element object used again needs its link
        // offsets set back to 0xFFFFFFFF, or GetElementInformation takes them for this element's
        // link.
        element->m_wFlags = elementKind;
        element->m_dwNccPos = m_parser.GetOffset();
        if (elementKind & (DAISY_ELEMENT_HEADING | DAISY_ELEMENT_GROUP)) element->m_byLevel = level;
        // A page whose number cannot be read is still delivered, with the failure marked in the
        // ordinal instead of the return value.
        if (elementKind & DAISY_ELEMENT_PAGE_ANY) element->m_dwOrdinal = ReadPageNumber(file);
        return 0;
    }
}

// Returns 0 with the previous element, 2 at the body start tag, or a read status. The fields are
// filled in as GetNextElement fills them.
int CNccFileAnalyze::GetPrevElement(HANDLE file, CDaisyElement* element)
{
    if (!element) return NCC_READ_NO_LINK;
    kelm::platform::CriticalSectionGuard hold(m_lock);
    // Elements are known by their start tags, as the forward scan knows them, so both scans
    // meet the same elements also where an end tag is missing or elements nest.
    int skipDepth = 0;  // teskwarn regions entered from their end tags
    while (true) {
        int kind = 0;
        if (const int status = Prev(file, kind); status != 0) return status;
        const std::string_view name = m_parser.GetName();
        if (kind == KELMML_ITEM_END) {
            // Going backwards, a region is entered at its end tag and left at its start tag, the
            // reverse of the forward count.
            if (EqualsNoCase(name, "teskwarn")) ++skipDepth;
            continue;
        }
        if (kind != KELMML_ITEM_START) continue;
        if (EqualsNoCase(name, "body")) {
            // Noted here because this scan stops on the tag itself, where its offset is at hand.
            m_dwBodyStart = m_parser.GetOffset();
            return 2;
        }
        if (EqualsNoCase(name, "teskwarn")) {
            // A self-closing teskwarn opened no region, so inside a real one it must leave the
            // depth alone; lowering it would let the elements before it through.
            if (skipDepth > 0 && !IsEmptyElementTag(file)) --skipDepth;
            continue;
        }
        if (skipDepth > 0) continue;
        BYTE level = 255;
        const WORD elementKind = ElementKindOfCurrentTag(level);
        if (!elementKind) continue;  // a div or span that is no element
        const DWORD start = m_parser.GetOffset();
        element->m_wFlags = elementKind;
        element->m_dwNccPos = start;
        if (elementKind & (DAISY_ELEMENT_HEADING | DAISY_ELEMENT_GROUP)) element->m_byLevel = level;
        if (elementKind & DAISY_ELEMENT_PAGE_ANY) {
            // Read as a forward scan reads it, then stand on the start tag again.
            element->m_dwOrdinal = ReadPageNumber(file);
            // Without this return the next step back would start inside the page span, meet the
            // same start tag and deliver the same page again without end.
            if (const int status = m_parser.ParseSpecifiedOffset(file, start, 1); status != 0) return status;
        }
        return 0;
    }
}

// Fills info from the head's metas; fields without a meta keep what Init gave them, apart from the
// total time, charset, file size and HTML flag set here. On failure info is left only partly
// filled.
int CNccFileAnalyze::GetBookInformation(HANDLE file, CBookInformation* info)
{
    if (!info) return NCC_READ_NO_LINK;
    info->Init();
    // Set after Init, which would overwrite it, so that a missing or unreadable ncc:totalTime
    // reads as not known.
    info->m_dwTotalTime = kNone;
    kelm::platform::CriticalSectionGuard hold(m_lock);
    DWORD high = 0;
    const DWORD size = CKELMMLReader::GetFileSize(file, &high);
    // Offsets are held in 32 bits, so a file of 4 GB or more is refused.
    if (size == INVALID_FILE_SIZE || high != 0) return KELMML_SIZE_FAILED;
    info->m_dwNccFileSize = size;

    std::vector<Meta> metas;
    // Collects the metas undecoded and sets m_uCodePage, which the decoding below depends on; the
    // two passes cannot be merged.
    if (const int status = ReadHead(file, &metas); status != 0) return status;
    for (const Meta& meta : metas) {
        const std::string content = DecodeHtmlReferences(meta.content, m_uCodePage);
        const std::string scheme = DecodeHtmlReferences(meta.scheme, m_uCodePage);
        const auto rule = std::find_if(std::begin(kMetaRules), std::end(kMetaRules),
                                       [&](const NamedRule& named) { return EqualsNoCase(meta.name, named.name); });
        // A named rule comes first; the ISBN scheme counts only for a meta whose name has no rule,
        // and its content then serves as the source.
        if (rule != std::end(kMetaRules))
            rule->apply(*info, content, scheme);
        else if (EqualsNoCase(scheme, "ISBN"))
            info->SetSource(content.c_str());
    }
    // The charset the texts are in, whether the book named it in "ncc:charset", elsewhere or
    // not at all.
    info->SetCharset(m_strCharset.c_str());
    info->SetHtml(m_bHtml);
    return 0;
}

// Reads from the start of the file to the end of the head or the start of the body, whichever
// comes first, and works out charset, code page and HTML flag. metas may be null when only the
// code page is wanted. It moves the parser, so a scan under way has to be placed again afterwards.
int CNccFileAnalyze::ReadHead(HANDLE file, std::vector<Meta>* metas)
{
    // Forgets the previous answer first, so that a failure part way does not leave another file's
    // code page in force.
    m_hCodePageFile = INVALID_HANDLE_VALUE;
    m_uCodePage = 0;
    m_strCharset.clear();
    m_bHtml = false;
    if (const int status = m_parser.ParseFirstXMLFile(file, 0, FILE_BEGIN); status != 0) return status;
    bool declared = false;
    bool unclosedMeta = false;
    std::string declaredEncoding;
    std::string contentTypeCharset;
    std::string nccCharset;
    while (true) {
        int kind = 0;
        if (const int status = Next(file, kind); status != 0) return status;
        const std::string_view name = m_parser.GetName();
        if (kind == KELMML_ITEM_END && EqualsNoCase(name, "head")) break;
        if (kind != KELMML_ITEM_START) continue;
        if (EqualsNoCase(name, "body")) break;
        if (name == "?xml") {
            declared = true;
            m_parser.ParseCurBufferAttrs();
            AttributeValue(file, "encoding", declaredEncoding);
            continue;
        }
        if (!EqualsNoCase(name, "meta")) continue;
        // A single meta not closed with "/>" is enough, and later metas cannot take it back.
        unclosedMeta = unclosedMeta || !IsEmptyElementTag(file);
        m_parser.ParseCurBufferAttrs();
        Meta meta;
        AttributeValue(file, "name", meta.name);
        AttributeValue(file, "content", meta.content);
        AttributeValue(file, "scheme", meta.scheme);
        // For a name of white space alone find_last_not_of gives npos, which plus 1 is 0, so the
        // whole name is erased.
        meta.name.erase(meta.name.find_last_not_of(" \t\r\n") + 1);
        std::string httpEquiv;
        if (AttributeValue(file, "http-equiv", httpEquiv) && EqualsNoCase(httpEquiv, "content-type"))
            contentTypeCharset = CharsetOfContentType(meta.content);
        // Copied before the meta is moved into the list below.
        if (EqualsNoCase(meta.name, "ncc:charset")) nccCharset = meta.content;
        if (metas) metas->push_back(std::move(meta));
    }
    // XML needs both an XML declaration and metas that all end in "/>"; with the declaration but
    // one plain "<meta ...>" the file still counts as HTML.
    m_bHtml = !declared || unclosedMeta;
    // What the book says of itself, then the content type, then the XML declaration; none of
    // them when the bytes cannot be in it, and then the bytes' own charset.
    std::string sample;
    if (const int status = ReadCharsetSample(file, sample); status != 0) return status;
    const kelm::book::CharsetChoice choice =
        kelm::book::ChooseCharset({nccCharset, contentTypeCharset, declaredEncoding}, kelm::book::ExamineCharset(sample), "utf-8");
    if (choice.claimRefused)
        kTrace("the charset named (\"%.40s\", \"%.40s\", \"%.40s\") is not the bytes': read as %s", nccCharset.c_str(),
               contentTypeCharset.c_str(), declaredEncoding.c_str(), choice.charset.c_str());
    m_strCharset = choice.charset;
    m_uCodePage = CodePageOfCharset(m_strCharset);
    // Set last, once the code page is valid: CodePageOf trusts m_uCodePage as soon as the handle
    // matches.
    m_hCodePageFile = file;
    return 0;
}

int CNccFileAnalyze::ReadCharsetSample(HANDLE file, std::string& sample)
{
    // The first megabytes tell the charset; the sample ends before a "<" so that no
    // character is cut.
    constexpr DWORD kSampleBytes = 4u << 20;
    DWORD high = 0;
    const DWORD size = CKELMMLReader::GetFileSize(file, &high);
    if (size == INVALID_FILE_SIZE || high != 0) return KELMML_SIZE_FAILED;
    // The read moves the file pointer, so it is put back afterwards, also when the read failed.
    const DWORD pointer = CKELMMLReader::GetFilePointer(file);
    const int status = ReadBytesAt(file, 0, std::min(size, kSampleBytes), sample);
    CKELMMLReader::SetFilePointer(file, static_cast<LONG>(pointer), FILE_BEGIN);
    if (status != 0) return status;
    // A file within the limit is used whole. Where a longer one has no "<" in its sample, rfind
    // gives npos and the minimum keeps the full length.
    if (size > kSampleBytes) sample.resize(std::min(sample.size(), sample.rfind('<')));
    return 0;
}

// Looks at the last two bytes of the current tag in the file, just before the parser's next
// offset. A tag that cannot be read counts as not self-closing.
bool CNccFileAnalyze::IsEmptyElementTag(HANDLE file)
{
    const DWORD end = m_parser.GetNextOffset();
    std::string close;
    return end >= 2 && ReadBytesAt(file, end - 2, 2, close) == 0 && close == "/>";
}

// The code page for decoding, remembered by handle value until ReadHead runs again. For a new
// handle this parses the head and moves the parser, so callers ask before they go to an element.
UINT CNccFileAnalyze::CodePageOf(HANDLE file)
{
    if (file != m_hCodePageFile && ReadHead(file, nullptr) != 0) {
        m_hCodePageFile = file;  // a head that cannot be read names no charset: ASCII only
        m_uCodePage = 0;
    }
    return m_uCodePage;
}

// Finds the element's first anchor and stores where its file name, fragment and rel lie in the
// file; later calls reread those bytes without parsing the element again. information may be null
// when only the positions are wanted. After the parsing route the parser stands on the anchor.
int CNccFileAnalyze::GetElementInformation(HANDLE file, CDaisyElement* element, CDaisyInformation* information)
{
    if (!element) return NCC_READ_NO_LINK;
    const Variant variant = VariantOf(element->m_wFlags);
    if (variant == Variant::None) return NCC_READ_NO_LINK;
    // Cleared before anything can fail, so no text of an earlier element shows after an error or
    // for an anchor without that part.
    if (information) information->m_szRel[0] = information->m_szPhraseFile[0] = information->m_szFragment[0] = '\0';
    const UINT codePage = CodePageOf(file);

    if (element->m_dwLinkFilePos != kNone && element->m_dwLinkFragmentPos != kNone) {
        if (!information) return 0;
        struct LinkField {
            DWORD offset;
            WORD length;
            char* text;
        };
        const LinkField fields[] = {{element->m_dwLinkFilePos, element->m_wLinkFileLength, information->m_szPhraseFile},
                              {element->m_dwLinkFragmentPos, element->m_wLinkFragmentLength, information->m_szFragment},
                              {element->m_dwRelPos, element->m_wRelLength, information->m_szRel}};
        const DWORD pointer = CKELMMLReader::GetFilePointer(file);
        int status = 0;
        for (const LinkField& part : fields) {
            // rel is optional, so an element may have link positions and no rel position; its text
            // then stays empty.
            if (part.offset == kNone || part.length == 0xFFFF) continue;
            if (part.length > kMaxLinkPart) {
                status = NCC_READ_TOO_LONG;
                break;
            }
            std::string raw;
            // The positions refer to the raw bytes of the file, so the references are decoded anew
            // on each read, as the parsing route does.
            if ((status = ReadBytesAt(file, part.offset, part.length, raw)) != 0) break;
            CopyText(part.text, CDaisyInformation::kTextSize, DecodeHtmlReferences(raw, codePage), codePage);
        }
        CKELMMLReader::SetFilePointer(file, static_cast<LONG>(pointer), FILE_BEGIN);
        return status;
    }

    if (const int status = m_parser.ParseSpecifiedOffset(file, element->m_dwNccPos, 1); status != 0) return status;
    // Guards against an offset that does not lead to a tag of this kind, for instance an element
    // taken from another file.
    if (!IsTagOf(variant, m_parser.GetName())) return NCC_READ_NO_LINK;
    if (variant == Variant::Span) {
        std::string cls;
        m_parser.ParseCurBufferAttrs();
        if (!AttributeValue(file, "class", cls)) return NCC_READ_NO_CLASS;
        // Decided again from the whole class value: the page and note bits are replaced while the
        // other flags stay. A class without a known kind leaves the flags as they were.
        if (const WORD kind = SpanKind(DecodeHtmlReferences(cls, 0)); kind != 0)
            element->m_wFlags = static_cast<WORD>((element->m_wFlags & ~(DAISY_ELEMENT_PAGE_ANY | DAISY_ELEMENT_NOTE_ANY)) | kind);
    }
    while (true) {
        int kind = 0;
        if (const int status = Next(file, kind); status != 0) return status;
        const std::string_view name = m_parser.GetName();
        // The element closed before an anchor was met. Without this test the scan would run on and
        // take the next element's link.
        if (kind == KELMML_ITEM_END && IsTagOf(variant, name)) return NCC_READ_NO_LINK;
        if (kind != KELMML_ITEM_START || !EqualsNoCase(name, "a")) continue;
        m_parser.ParseCurBufferAttrs();
        std::string href;
        DWORD hrefOffset = 0;
        if (AttributeValue(file, "href", href, &hrefOffset)) {
            // The "#" is looked for only behind a dot. "ab01.smil#p3" has its dot at 4 and "#" at
            // 9: 9 bytes of file name and 2 of fragment. With the value at offset 1000, the
            // fragment starts at 1010. A href of "#p3" alone gives no link.
            const size_t dot = href.find('.');
            const size_t hash = dot == std::string::npos ? std::string::npos : href.find('#', dot + 1);
            if (hash != std::string::npos) {
                const std::string_view fileName = std::string_view(href).substr(0, hash);
                const std::string_view fragment = std::string_view(href).substr(hash + 1);
                // Lengths are checked before anything is stored, so an overlong link leaves the
                // element's link positions unset.
                if (fileName.size() > kMaxLinkPart || fragment.size() > kMaxLinkPart) {
                    kTrace("link of the element at offset %u is too long", element->m_dwNccPos);
                    return NCC_READ_TOO_LONG;
                }
                element->m_dwLinkFilePos = hrefOffset;
                element->m_wLinkFileLength = static_cast<WORD>(fileName.size());
                element->m_dwLinkFragmentPos = hrefOffset + static_cast<DWORD>(hash + 1);
                element->m_wLinkFragmentLength = static_cast<WORD>(fragment.size());
                if (information) {
                    CopyText(information->m_szPhraseFile, CDaisyInformation::kTextSize,
                             DecodeHtmlReferences(fileName, codePage), codePage);
                    CopyText(information->m_szFragment, CDaisyInformation::kTextSize,
                             DecodeHtmlReferences(fragment, codePage), codePage);
                }
            }
        }
        std::string rel;
        DWORD relOffset = 0;
        if (AttributeValue(file, "rel", rel, &relOffset)) {
            if (rel.size() > kMaxLinkPart) return NCC_READ_TOO_LONG;
            element->m_byState |= DAISY_STATE_REL;
            element->m_dwRelPos = relOffset;
            element->m_wRelLength = static_cast<WORD>(rel.size());
            if (information)
                CopyText(information->m_szRel, CDaisyInformation::kTextSize, DecodeHtmlReferences(rel, codePage), codePage);
        }
        // The first anchor decides, even without a usable href: the answer is 0 while the link
        // offsets stay unset and the texts empty, so a caller that needs a link has to look at
        // those.
        return 0;
    }
}

// Copies the decoded text of the element's first anchor, or all its text if it has no anchor. size
// includes the terminating zero; the buffer is an empty string after every failure that leaves
// room for one.
int CNccFileAnalyze::GetCharacters(HANDLE file, CDaisyElement* element, char* buffer, int size)
{
    if (buffer && size > 0) buffer[0] = '\0';
    if (!element || !buffer || size <= 0) return NCC_READ_NO_LINK;
    const Variant variant = VariantOf(element->m_wFlags);
    if (variant == Variant::None) return NCC_READ_NO_LINK;
    const UINT codePage = CodePageOf(file);
    if (const int status = m_parser.ParseSpecifiedOffset(file, element->m_dwNccPos, 1); status != 0) return status;
    if (!IsTagOf(variant, m_parser.GetName())) return NCC_READ_NO_LINK;
    // References shrink when decoded, ten bytes to one at most: more raw text than this
    // can never show.
    const size_t rawLimit = static_cast<size_t>(size) * 10 + 16;
    std::string raw;
    while (true) {
        int kind = 0;
        if (const int status = Next(file, kind); status != 0) return status;
        const std::string_view name = m_parser.GetName();
        if (kind == KELMML_ITEM_TEXT) {
            if (raw.size() < rawLimit) raw.append(name.substr(0, rawLimit - raw.size()));
        } else if (kind == KELMML_ITEM_START && EqualsNoCase(name, "a")) {
            raw.clear();  // text before the anchor does not count
        } else if (kind == KELMML_ITEM_END && (EqualsNoCase(name, "a") || IsTagOf(variant, name))) {
            // The anchor's end comes first where there is one, so text after the link is left out;
            // the element's own end tag stops an element without an anchor.
            break;
        }
    }
    // Decoded in one piece after gathering, so a reference split between two text items is still
    // recognised.
    const std::string text = DecodeHtmlReferences(raw, codePage);
    // An element without text is reported like one without a link; text of white space alone
    // counts as text and is returned.
    if (text.empty()) return NCC_READ_NO_LINK;
    CopyText(buffer, static_cast<size_t>(size), text, codePage);
    return 0;
}
