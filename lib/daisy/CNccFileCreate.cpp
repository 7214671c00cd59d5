#include "lib/daisy/CNccFileCreate.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "lib/book/CKELMMLString.h"
#include "lib/daisy/DaisyPath.h"
#include "lib/daisy/DaisyXmlOutput.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"

using kelm::daisy::AppendTag;
using kelm::daisy::EscapeXmlOnce;
using kelm::daisy::FormatTag;
using kelm::daisy::TagKind;
using kelm::daisy::WriteRaw;

namespace {

constexpr kelm::platform::TraceTag kTrace("ncc.html");
constexpr const char* kNccName = "ncc.html";
constexpr const char* kCrLf = "\r\n";

// The primary subtag of a language tag in lower case ("JA" ja, "en-US" en, "jpn" jpn), or
// "" when the text does not begin with one (1 to 8 ASCII letters).
std::string PrimaryLanguageSubtag(std::string_view language)
{
    const std::string_view primary = language.substr(0, language.find_first_of("-_"));
    if (primary.empty() || primary.size() > 8) return "";
    std::string lower;
    for (char c : primary) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return "";
        lower += static_cast<char>(c | 0x20);
    }
    return lower;
}

std::string Decimal(DWORD value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
    return text;
}

// "h:mm:ss" of a playing time, rounded to the nearest second.
std::string RoundedClock(DWORD ms)
{
    const uint64_t roundedMs = (uint64_t{ms} + 500) / 1000 * 1000;
    char text[32];
    CKELMMLString::ConvertStringTime(text, static_cast<DWORD>(std::min<uint64_t>(roundedMs, 0xFFFFFFFFu / 1000 * 1000)), 0);
    return text;
}

// The text without blanks, tabs, CRs and LFs is empty.
bool IsBlank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

}  // namespace

CNccFileCreate::CNccFileCreate() : m_pWriter(std::make_unique<CKELMMLWriter>(kelm::daisy::kTextFileBufferBytes)) {}

CNccFileCreate::~CNccFileCreate() = default;

void CNccFileCreate::GetNccFileName(LPCSTR folder, LPSTR fullPathOut, LPSTR nameOut)
{
    if (nameOut) std::strcpy(nameOut, kNccName);
    if (folder && fullPathOut) (void)kelm::daisy::JoinPath(folder, kNccName, fullPathOut, MAX_PATH);
}

int CNccFileCreate::WriteMeta(HANDLE file, std::string_view name, std::string_view content, const char* scheme)
{
    const std::string tag = scheme ? FormatTag(TagKind::Empty, "meta", {{"name", name}, {"content", content}, {"scheme", scheme}})
                                   : FormatTag(TagKind::Empty, "meta", {{"name", name}, {"content", content}});
    return WriteRaw(*m_pWriter, file, "\t" + tag + kCrLf);
}

int CNccFileCreate::CreateHead(HANDLE file, const CBookInformation* info)
{
    if (!info) return -62;
    m_offsets.Reset();  // a new file begins
    const bool daisy202 = IsDaisy202();
    const std::string charset = EscapeXmlOnce(info->GetCharset());
    std::string prolog;
    if (daisy202) {
        prolog = charset.empty() ? "<?xml version=\"1.0\"?>" : "<?xml version=\"1.0\" encoding=\"" + charset + "\"?>";
        prolog += kCrLf;
        prolog += "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                  "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">";
        prolog += kCrLf;
        // An empty xml:lang is not a language: without one the attributes are left out.
        const std::string language = PrimaryLanguageSubtag(info->GetLanguage());
        prolog += language.empty()
                      ? FormatTag(TagKind::Start, "html", {{"xmlns", "http://www.w3.org/1999/xhtml"}})
                      : FormatTag(TagKind::Start, "html",
                                  {{"xmlns", "http://www.w3.org/1999/xhtml"}, {"xml:lang", language}, {"lang", language}});
    } else {
        prolog = "<html>";
    }
    prolog += kCrLf;
    prolog += "<head>";
    prolog += kCrLf;
    prolog += "\t<title>" + EscapeXmlOnce(info->GetTitle()) + "</title>" + kCrLf;
    int result = WriteRaw(*m_pWriter, file, prolog);

    char date[16];
    CKELMMLString::GetSystemtimeString(date);
    const auto meta = [&](std::string_view name, std::string_view content, const char* scheme = nullptr) {
        if (result == 0) result = WriteMeta(file, name, content, scheme);
    };
    if (daisy202 && result == 0)
        result = WriteRaw(*m_pWriter, file,
                          "\t" + FormatTag(TagKind::Empty, "meta",
                                           {{"http-equiv", "Content-type"},
                                            {"content", "text/html; charset=" + std::string(info->GetCharset())}}) +
                              kCrLf);
    meta("dc:creator", info->GetAuthor());
    meta("dc:date", date, "yyyy-mm-dd");
    meta("dc:format", daisy202 ? "Daisy 2.02" : "Daisy 2.0");
    if (daisy202) meta("dc:identifier", info->GetIdentifier());
    meta("dc:language", info->GetLanguage(), "ISO 639");
    meta("dc:publisher", info->GetPublisher());
    meta("dc:subject", info->GetGenre(), info->GetGenreScheme());
    meta(daisy202 ? "dc:source" : "dc:identifier", info->GetSource(), "ISBN");
    meta("dc:title", info->GetTitle());
    meta("ncc:charset", info->GetCharset());
    meta("ncc:generator", info->GetGenerator());
    meta("ncc:narrator", info->GetNarrator());
    meta("ncc:producer", info->GetProducer());
    if (info->m_dwSetNumber > 0 && info->m_dwSetSize >= info->m_dwSetNumber)
        meta("ncc:setInfo", Decimal(info->m_dwSetNumber) + " of " + Decimal(info->m_dwSetSize));
    meta("ncc:tocItems", Decimal(info->m_dwTocItems));
    meta("ncc:totalTime", RoundedClock(info->m_dwTotalTime), "hh:mm:ss");
    meta(daisy202 ? "ncc:pageFront" : "ncc:page-front", Decimal(info->m_dwPageFront));
    meta(daisy202 ? "ncc:pageNormal" : "ncc:page-normal", Decimal(info->m_dwPageNormal));
    meta(daisy202 ? "ncc:pageSpecial" : "ncc:page-special", Decimal(info->m_dwPageSpecial));
    if (daisy202) {
        meta("ncc:maxPageNormal", Decimal(info->m_dwMaxPageNormal));
        // One digit 1-6, so that CreateTail can settle it in place (design note 3).
        m_iDepthInHead = static_cast<int>(std::clamp<DWORD>(info->m_dwDepth, 1, 6));
        const std::string line = "\t" + FormatTag(TagKind::Empty, "meta", {{"name", "ncc:depth"}, {"content", Decimal(m_iDepthInHead)}}) + kCrLf;
        if (result == 0) {
            m_dwDepthOffset = m_offsets.Next(*m_pWriter, file) + static_cast<DWORD>(line.find("content=\"") + 9);
            result = WriteRaw(*m_pWriter, file, line);
        }
        meta("ncc:multimediaType", "audioNcc");
    }
    if (result == 0) result = WriteRaw(*m_pWriter, file, std::string("</head>") + kCrLf);
    return result;
}

int CNccFileCreate::CreateBodyHead(HANDLE file) { return WriteRaw(*m_pWriter, file, std::string("<body>") + kCrLf); }

int CNccFileCreate::CreateTail(HANDLE file)
{
    if (const int result = WriteRaw(*m_pWriter, file, std::string("</body>") + kCrLf + "</html>" + kCrLf); result != 0)
        return result;
    DWORD written = 0;
    if (!m_pWriter->WriteFile(file, nullptr, 0, &written)) return -61;
    return SettleDepth(file);
}

int CNccFileCreate::SettleDepth(HANDLE file)
{
    if (m_dwDepthOffset == 0xFFFFFFFF || m_iDeepestLevel == 0 || m_iDeepestLevel == m_iDepthInHead) return 0;
    const char digit = static_cast<char>('0' + m_iDeepestLevel);
    DWORD written = 0;
    if (SetFilePointer(file, static_cast<LONG>(m_dwDepthOffset), nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
        !WriteFile(file, &digit, 1, &written, nullptr) || written != 1 ||
        SetFilePointer(file, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER)
        return -61;
    m_iDepthInHead = m_iDeepestLevel;
    return 0;
}

int CNccFileCreate::WriteElementLine(HANDLE file, const char* tagName, const char* idPrefix, DWORD idNo,
                                     const char* className, LPCSTR smilName, std::string_view text, DWORD bookIdNo,
                                     int indent)
{
    // One line a heading, page or group: built in a buffer kept from line to line, the
    // numbers without a format string.
    std::string& ids = m_ids;
    ids.assign(idPrefix);
    kelm::daisy::AppendSixDigits(ids, idNo, 10);
    const size_t elementIdLength = std::min(ids.size(), sizeof m_szElementId - 1);
    std::memcpy(m_szElementId, ids.data(), elementIdLength);
    m_szElementId[elementIdLength] = '\0';
    std::string& href = m_ids;
    href.assign(smilName ? smilName : "");
    href += '#';
    const size_t bookIdAt = href.size();
    href += "bookid_";
    kelm::daisy::AppendSixDigits(href, bookIdNo, 10);
    const size_t bookIdLength = std::min(href.size() - bookIdAt, sizeof m_szBookId - 1);
    std::memcpy(m_szBookId, href.data() + bookIdAt, bookIdLength);
    m_szBookId[bookIdLength] = '\0';

    const size_t tabs = static_cast<size_t>(std::max(indent, 0));
    std::string& line = m_line;
    line.assign(tabs, '\t');
    AppendTag(line, TagKind::Start, tagName, {{"id", m_szElementId}, {"class", className}});
    AppendTag(line, TagKind::Start, "a", {{"href", href}});
    kelm::daisy::AppendXmlOnce(line, text);
    line += "</a>";
    AppendTag(line, TagKind::End, tagName);
    line += kCrLf;
    // The element begins after its tabs.
    m_dwCurElementOffset = m_offsets.Next(*m_pWriter, file) + static_cast<DWORD>(tabs);
    if (const int result = WriteRaw(*m_pWriter, file, line); result != 0) return result;
    m_dwLastElementOffset = m_dwCurElementOffset;
    return 0;
}

int CNccFileCreate::CreateHeading(HANDLE file, LPCSTR smilName, LPCSTR text, int level, DWORD headingNo,
                                  DWORD bookIdNo, int indent)
{
    // Design notes 1 and 2: the first heading opens the book as its title, and no later
    // heading skips a level.
    const bool first = m_iLastLevel == 0;
    const int written = first ? 1 : std::clamp(level, 1, std::min(6, m_iLastLevel + 1));
    if (written != level) kTrace("heading %u of level %d written as h%d", headingNo, level, written);
    std::string headingText = text ? text : "";
    if (IsBlank(headingText)) {
        // An empty anchor is no heading a reader could announce.
        headingText = "Section " + std::to_string(headingNo);
        kTrace("heading %u has no text; written as \"%s\"", headingNo, headingText.c_str());
    }
    const char* className = first ? "title" : written == 1 ? "section" : written == 2 ? "chapter" : "sub-section";
    const char tagName[3] = {'h', static_cast<char>('0' + written), '\0'};
    const int result = WriteElementLine(file, tagName, "heading_", headingNo, className, smilName, headingText,
                                        bookIdNo, indent);
    if (result == 0) {
        m_iLastLevel = written;
        m_iDeepestLevel = std::max(m_iDeepestLevel, written);
    }
    return result;
}

int CNccFileCreate::WritePage(HANDLE file, const char* className, LPCSTR smilName, LPCSTR text, DWORD pageNo,
                              DWORD bookIdNo, int indent)
{
    return WriteElementLine(file, "span", "page_", pageNo, className, smilName, text ? text : "", bookIdNo,
                            indent);
}

int CNccFileCreate::CreatePageNormal(HANDLE file, LPCSTR smilName, LPCSTR text, DWORD pageNo, DWORD bookIdNo,
                                     int indent)
{
    return WritePage(file, "page-normal", smilName, text, pageNo, bookIdNo, indent);
}

int CNccFileCreate::CreatePageFront(HANDLE file, LPCSTR smilName, LPCSTR text, DWORD pageNo, DWORD bookIdNo,
                                    int indent)
{
    return WritePage(file, "page-front", smilName, text, pageNo, bookIdNo, indent);
}

int CNccFileCreate::CreatePageSpecial(HANDLE file, LPCSTR smilName, LPCSTR text, DWORD pageNo, DWORD bookIdNo,
                                      int indent)
{
    return WritePage(file, "page-special", smilName, text, pageNo, bookIdNo, indent);
}

int CNccFileCreate::CreateGroup(HANDLE file, LPCSTR smilName, LPCSTR text, DWORD groupNo, DWORD bookIdNo,
                                int indent)
{
    return WriteElementLine(file, "div", "group_", groupNo, "group", smilName, text ? text : "", bookIdNo,
                            indent);
}
