// Reading a disc information page: the meta lines of its head, then every link of its body
// as one book, each link confined to the page's folder.
#include "lib/daisy/CDiscinfoAnalyze.h"

#include <cstring>
#include <new>
#include <optional>
#include <string_view>

#include "lib/book/CKELMMLReader.h"
#include "lib/book/CKELMMLString.h"
#include "lib/book/XmlEntities.h"
#include "lib/daisy/DaisyPath.h"
#include "lib/daisy/DaisyXmlInput.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"

namespace {

constexpr int kEndsBeforeBody = -30;
constexpr int kNoMemory = -11;

constexpr kelm::platform::TraceTag kTrace("discinfo");

using kelm::platform::EqualsNoCase;  // the page's names are compared without ASCII case

std::string_view TrimBlanks(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The attributes of the scanner's current tag, whole and with their references decoded:
// the scanner keeps 255 bytes of a value, so a longer one is read again from the file.
class TagAttributes {
public:
    TagAttributes(CKELMMLParser& parser, HANDLE file, UINT codePage) : m_parser(parser), m_file(file), m_codePage(codePage)
    {
        m_count = m_parser.ParseCurBufferAttrs();
    }

    /// The value of the first attribute of that name (ASCII case ignored); none when the tag
    /// has no such attribute or its value cannot be read.
    std::optional<std::string> Get(LPCSTR name) const
    {
        for (int i = 1; i <= m_count; ++i) {
            const CAttributes* attribute = m_parser.GetAttrsElement(i);
            if (!attribute || !EqualsNoCase(attribute->m_szQName, name)) continue;
            std::string raw;
            if (kelm::daisy::ReadWholeAttributeValue(m_parser, m_file, i, raw) != 0) return std::nullopt;
            return kelm::book::DecodeHtmlReferences(raw, m_codePage);
        }
        return std::nullopt;
    }

private:
    CKELMMLParser& m_parser;
    HANDLE m_file;
    UINT m_codePage;
    int m_count = 0;
};

// The charset named by a content type ("text/html; charset=Shift_JIS").
std::string_view CharsetOfContentType(std::string_view contentType)
{
    for (size_t at = 0; at + 8 <= contentType.size(); ++at) {
        if (EqualsNoCase(contentType.substr(at, 8), "charset=")) {
            const std::string_view rest = contentType.substr(at + 8);
            return TrimBlanks(rest.substr(0, rest.find(';')));
        }
    }
    return {};
}

// A path read from the page (a link or a guide), resolved inside the page's folder; none,
// traced, when it would lead elsewhere or names no regular file.
std::optional<std::string> ResolveInsidePage(const std::string& pageFolder, std::string_view reference, const char* what)
{
    CString resolved;
    const std::string given(TrimBlanks(reference));
    const kelm::daisy::BookPathError error = kelm::daisy::ResolveBookReference(pageFolder.c_str(), given.c_str(), resolved);
    if (error != kelm::daisy::BookPathError::None) {
        kTrace("%s \"%s\" left out: %s", what, given.c_str(), kelm::daisy::DescribeBookPathError(error));
        return std::nullopt;
    }
    return std::string(static_cast<LPCSTR>(resolved));
}

}  // namespace

int CDiscinfoAnalyze::ParseDiscInfo(LPCSTR path, ULONG* size, SYSTEMTIME* time)
{
    EndParseDiscInfo();
    if (!path || !*path) return 0;
    kelm::platform::FileHandle file(CKELMMLReader::CreateFileA(path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ));
    if (!file) return -1;
    if (size) {
        const DWORD bytes = CKELMMLReader::GetFileSize(file.Get(), nullptr);
        *size = bytes == INVALID_FILE_SIZE ? 0 : bytes;
    }
    if (time) {
        FILETIME creation{};
        if (!CKELMMLReader::GetFileTime(file.Get(), &creation, nullptr, nullptr) ||
            !FileTimeToSystemTime(&creation, time))
            *time = SYSTEMTIME{};
    }
    int result = kNoMemory;
    try {
        result = ReadPage(file.Get(), kelm::daisy::AbsoluteFolderOf(path));
    } catch (const std::bad_alloc&) {
        // Reported as any failed read: no book stays.
    }
    if (result != 0) {
        kTrace("%s: no book read (%d)", path, result);
        EndParseDiscInfo();
        return 0;
    }
    return static_cast<int>(m_listTitle.GetCount());
}

int CDiscinfoAnalyze::ReadPage(HANDLE file, const std::string& pageFolder)
{
    CKELMMLParser& parser = *m_pParser;
    parser.SetHtmlSyntax(true);  // pages of HTML 4 write values without quotes
    if (const int result = parser.ParseFirstXMLFile(file, 0, FILE_BEGIN); result != 0) return result;
    UINT codePage = 0;  // unknown until the page declares its charset
    bool inBody = false;
    std::optional<std::string> openLink;  // the href of the link being read
    std::string linkText;                 // its text so far, references not yet decoded

    const auto closeLink = [&]() -> int {
        if (!openLink) return 0;
        const std::string href = std::move(*openLink);
        openLink.reset();
        // The correction links of such pages have always had: "./", "../" and "/" at the
        // start are dropped, and so is a fragment.
        std::string reference = href.substr(0, href.find('#'));
        CKELMMLString::ModifyNccPath(reference.data());
        reference.resize(std::strlen(reference.c_str()));
        const std::optional<std::string> navigationPath = ResolveInsidePage(pageFolder, reference, "link");
        if (!navigationPath) return 0;
        std::unique_ptr<CDiscinfoTitle> entry(new (std::nothrow) CDiscinfoTitle);
        if (!entry || !entry->AddPath(navigationPath->c_str()) ||
            !entry->AddTitle(kelm::book::DecodeHtmlReferences(linkText, codePage).c_str()))
            return kNoMemory;
        m_listTitle.AddTail(entry.release());  // the list owns it now
        return 0;
    };

    for (;;) {
        int status = 0;
        const int kind = parser.ParseNextXMLFile(file, &status);
        if (kind == KELMML_ITEM_NONE) {
            if (status != KELMML_END_OF_FILE) return status != 0 ? status : KELMML_MALFORMED;
            return inBody ? closeLink() : kEndsBeforeBody;
        }
        const std::string_view name = parser.GetName();
        if (!inBody) {
            if (kind == KELMML_ITEM_START && name == "?xml") {
                const std::optional<std::string> encoding = TagAttributes(parser, file, 0).Get("encoding");
                if (encoding) codePage = kelm::book::CodePageOfCharset(*encoding);
            } else if (kind == KELMML_ITEM_START && EqualsNoCase(name, "meta")) {
                const TagAttributes attributes(parser, file, codePage);
                const std::string metaName = attributes.Get("name").value_or("");
                const std::string content = attributes.Get("content").value_or("");
                if (EqualsNoCase(metaName, "dc:creator")) {
                    m_metaInfo.strCreator = content.c_str();
                } else if (EqualsNoCase(metaName, "prod:ProgTextPath")) {
                    m_metaInfo.strProgTextPath = content.c_str();
                    m_metaInfo.strProgTextScheme = attributes.Get("scheme").value_or("").c_str();
                } else if (EqualsNoCase(metaName, "qzv:Guide")) {
                    if (const std::optional<std::string> guidePath = ResolveInsidePage(pageFolder, content, "guide")) {
                        auto* guide = new (std::nothrow) CGuideInfo;
                        if (!guide) return kNoMemory;
                        guide->m_strPath = guidePath->c_str();
                        guide->m_strScheme = attributes.Get("scheme").value_or("").c_str();
                        m_metaInfo.listGuideInfo.AddTail(guide);  // the list owns it now
                    }
                } else if (EqualsNoCase(metaName, "qzv:HardAndGuide")) {
                    if (const std::optional<std::string> guidePath = ResolveInsidePage(pageFolder, content, "guide")) {
                        auto* guide = new (std::nothrow) CHardAndGuideInfo;
                        if (!guide) return kNoMemory;
                        guide->m_strPath = guidePath->c_str();
                        guide->m_strScheme = attributes.Get("scheme").value_or("").c_str();
                        guide->m_strClass = attributes.Get("class").value_or("").c_str();
                        m_metaInfo.listHardAndGuideInfo.AddTail(guide);  // the list owns it now
                    }
                } else if (codePage == 0 && EqualsNoCase(attributes.Get("http-equiv").value_or(""), "Content-type")) {
                    codePage = kelm::book::CodePageOfCharset(CharsetOfContentType(content));
                }
            } else if ((kind == KELMML_ITEM_START && EqualsNoCase(name, "body")) ||
                       (kind == KELMML_ITEM_END && EqualsNoCase(name, "head"))) {
                inBody = true;
            }
            continue;
        }

        if (kind == KELMML_ITEM_START && EqualsNoCase(name, "a")) {
            if (const int result = closeLink(); result != 0) return result;
            linkText.clear();
            openLink = TagAttributes(parser, file, codePage).Get("href");
        } else if (kind == KELMML_ITEM_TEXT && openLink) {
            linkText += name;
        } else if (kind == KELMML_ITEM_END && EqualsNoCase(name, "a")) {
            if (const int result = closeLink(); result != 0) return result;
        } else if (kind == KELMML_ITEM_END && (EqualsNoCase(name, "body") || EqualsNoCase(name, "html"))) {
            return closeLink();
        }
    }
}
