#include "lib/daisy/CDiscinfoAnalyze.h"

#include <cstring>
#include <new>
#include <string_view>

#include "lib/book/CKELMMLString.h"
#include "lib/book/ProjectWriter.h"
#include "lib/daisy/DaisyPath.h"
#include "lib/daisy/DaisyXmlOutput.h"
#include "lib/daisy/ExportWorkFile.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"

using kelm::daisy::EscapeXmlOnce;
using kelm::daisy::FormatTag;
using kelm::daisy::TagKind;
using kelm::daisy::WriteRaw;

namespace {

constexpr const char* kCrLf = "\r\n";
constexpr const char* kDefaultTitle = "CD Information";
constexpr const char* kDefaultCreator = "Kelmvoce Recorder";

constexpr kelm::platform::TraceTag kTrace("discinfo");

// The text with every single-byte "&" made "&amp;": a path is no stored project text, so
// an "&" in it is always a character of its own, even where it looks like an entity.
std::string EscapePath(std::string_view path)
{
    std::string ampersands;
    for (size_t i = 0; i < path.size(); i += kelm::platform::Cp932CharLength(path, i)) {
        if (path[i] == '&') ampersands += "&amp;";
        else ampersands.append(path.substr(i, kelm::platform::Cp932CharLength(path, i)));
    }
    return EscapeXmlOnce(ampersands);
}

// HTML 4 knows no "&apos;" (a text stored escaped may carry one): a character reference
// says the same to both HTML and XML readers.
std::string ForHtml4(std::string text)
{
    for (size_t at = text.find("&apos;"); at != std::string::npos; at = text.find("&apos;", at + 5))
        text.replace(at, 6, "&#39;");
    return text;
}

// The link from the page's folder to a book's navigation file (design of the class).
std::string LinkTarget(const std::string& pageFolder, std::string_view bookPath)
{
    std::string reference;
    if (kelm::daisy::ReferenceInsideFolder(pageFolder, bookPath, reference)) return "./" + reference;
    // A book read from a disc at another place: on the disc it lies beside the page.
    std::string_view folder = kelm::platform::FolderOfPath(bookPath);
    if (!folder.empty()) folder.remove_suffix(1);  // the final separator
    const std::string_view lastFolder = kelm::platform::NameOfPath(folder);
    kTrace("the book %.*s lies outside the page's folder %s; linked by its last folder",
           static_cast<int>(bookPath.size()), bookPath.data(), pageFolder.c_str());
    return "./" + (lastFolder.empty() ? "" : std::string(lastFolder) + "/") +
           std::string(kelm::platform::NameOfPath(bookPath));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Records

CDiscinfoTitle::~CDiscinfoTitle() = default;

int CDiscinfoTitle::Append(std::unique_ptr<char[]>& text, LPCSTR addition)
{
    const std::string_view added = addition ? addition : "";
    const size_t oldLength = text ? std::strlen(text.get()) : 0;
    const size_t newSize = oldLength + added.size() + 1;
    std::unique_ptr<char[]> grown(new (std::nothrow) char[newSize]);
    if (!grown) return 0;
    if (oldLength > 0) std::memcpy(grown.get(), text.get(), oldLength);
    std::memcpy(grown.get() + oldLength, added.data(), added.size());
    grown[newSize - 1] = '\0';
    text = std::move(grown);
    return 1;
}

int CDiscinfoTitle::AddTitle(LPCSTR text) { return Append(m_pszTitle, text); }

int CDiscinfoTitle::AddPath(LPCSTR text) { return Append(m_pszPath, text); }

void CDiscinfoTitle::Delete() noexcept
{
    m_pszTitle.reset();
    m_pszPath.reset();
}

// ---------------------------------------------------------------------------------------
// The lists

CDiscinfoAnalyze::CDiscinfoAnalyze() : m_pParser(std::make_unique<CKELMMLParser>()) {}

CDiscinfoAnalyze::~CDiscinfoAnalyze()
{
    EndParseDiscInfo();
}

int CDiscinfoAnalyze::EndParseDiscInfo()
{
    // The lists own their items (CHrdList's destructor deletes none).
    m_listTitle.RemoveAll(1);
    m_metaInfo.listGuideInfo.RemoveAll(1);
    m_metaInfo.listHardAndGuideInfo.RemoveAll(1);
    m_metaInfo.strCreator.Empty();
    m_metaInfo.strProgTextPath.Empty();
    m_metaInfo.strProgTextScheme.Empty();
    return 0;
}

LPCSTR CDiscinfoAnalyze::GetNccPath(int n)
{
    if (n < 1) return nullptr;
    const auto* title = static_cast<CDiscinfoTitle*>(m_listTitle.GetAt(static_cast<UINT>(n)));
    return title ? title->GetPath() : nullptr;
}

LPCSTR CDiscinfoAnalyze::GetTitle(int n)
{
    if (n < 1) return nullptr;
    const auto* title = static_cast<CDiscinfoTitle*>(m_listTitle.GetAt(static_cast<UINT>(n)));
    return title ? title->GetTitle() : nullptr;
}

int CDiscinfoAnalyze::GetLangCount() { return static_cast<int>(m_metaInfo.listGuideInfo.GetCount()); }

int CDiscinfoAnalyze::GetHardAndLangCount() { return static_cast<int>(m_metaInfo.listHardAndGuideInfo.GetCount()); }

LPCSTR CDiscinfoAnalyze::GetLangPath(LPCSTR language)
{
    for (CProtoElement* item = m_metaInfo.listGuideInfo.GetHead(); item; item = item->m_pNext) {
        const auto* guide = static_cast<CGuideInfo*>(item);
        if (guide->m_strScheme.CompareNoCase(language) == 0) return guide->m_strPath;
    }
    return nullptr;
}

LPCSTR CDiscinfoAnalyze::GetHardAndLangPath(LPCSTR hardware, LPCSTR language)
{
    for (CProtoElement* item = m_metaInfo.listHardAndGuideInfo.GetHead(); item; item = item->m_pNext) {
        const auto* guide = static_cast<CHardAndGuideInfo*>(item);
        const bool hardwareMatches = guide->m_strScheme.IsEmpty() || guide->m_strScheme.CompareNoCase(hardware) == 0;
        const bool languageMatches = guide->m_strClass.IsEmpty() || guide->m_strClass.CompareNoCase(language) == 0;
        if (hardwareMatches && languageMatches) return guide->m_strPath;
    }
    return nullptr;
}

int CDiscinfoAnalyze::AddTitle(LPCSTR fullPath, LPCSTR title)
{
    try {
        return AddAbsoluteTitle(fullPath, title);
    } catch (const std::bad_alloc&) {
        return -11;
    }
}

int CDiscinfoAnalyze::AddAbsoluteTitle(LPCSTR fullPath, LPCSTR title)
{
    CString path(fullPath);
    path.Replace('\\', '/');
    if (path.IsEmpty() || path[0] != '/') {
        kTrace("not added: the path \"%s\" is not absolute", static_cast<LPCSTR>(path));
        return -1;
    }
    std::unique_ptr<CDiscinfoTitle> entry(new (std::nothrow) CDiscinfoTitle);
    if (!entry || !entry->AddPath(path) || !entry->AddTitle(title)) return -11;
    m_listTitle.AddTail(entry.release());  // the list owns it now
    return 0;
}

int CDiscinfoAnalyze::AddTitle(LPCSTR pagePath, LPCSTR relativePath, LPCSTR title)
{
    char fullPath[MAX_PATH];
    try {
        const std::string folder(kelm::platform::FolderOfPath(pagePath ? pagePath : ""));
        if (!CKELMMLString::ConvertFullPath(relativePath, fullPath, "", folder.c_str())) fullPath[0] = '\0';
    } catch (const std::bad_alloc&) {
        return -11;
    }
    if (!fullPath[0]) {
        kTrace("not added: the path cannot be made full");
        return -1;
    }
    return AddTitle(fullPath, title);
}

// ---------------------------------------------------------------------------------------
// Writing

int CDiscinfoAnalyze::WritePage(HANDLE file, const INFO_CREATE_TITLE& info, const std::string& pageFolder)
{
    const bool xhtml = info.nKind == 1;
    const std::string_view language = info.pszLanguage ? info.pszLanguage : "";
    const std::string_view charset = info.pszCharset ? info.pszCharset : "";
    // Texts may arrive escaped (project texts are stored so): escaped once either way.
    const auto text = [xhtml](std::string_view value) {
        return xhtml ? EscapeXmlOnce(value) : ForHtml4(EscapeXmlOnce(value));
    };
    // An empty element: "/>" in XHTML; HTML 4 has no such tag, its meta has no end tag.
    const auto emptyTag = [xhtml](std::string_view name, std::initializer_list<kelm::daisy::XmlAttribute> attributes) {
        return xhtml ? FormatTag(TagKind::Empty, name, attributes) : ForHtml4(FormatTag(TagKind::Start, name, attributes));
    };

    std::string head;
    if (xhtml) {
        head += charset.empty() ? std::string("<?xml version=\"1.0\"?>")
                                : "<?xml version=\"1.0\" encoding=\"" + EscapeXmlOnce(charset) + "\"?>";
        head += kCrLf;
        head += "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">";
        head += kCrLf;
        // An empty language is no language code: then the attributes are left out.
        head += language.empty()
                    ? FormatTag(TagKind::Start, "html", {{"xmlns", "http://www.w3.org/1999/xhtml"}})
                    : FormatTag(TagKind::Start, "html",
                                {{"xmlns", "http://www.w3.org/1999/xhtml"}, {"xml:lang", language}, {"lang", language}});
    } else {
        // HTML 4.0 Transitional: its body may hold the links themselves.
        head += "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\" "
                "\"http://www.w3.org/TR/REC-html40/loose.dtd\">";
        head += kCrLf;
        head += "<html>";
    }
    head += kCrLf;
    head += "<head>";
    head += kCrLf;
    head += "<title>" + text(info.pszTitle ? info.pszTitle : kDefaultTitle) + "</title>" + kCrLf;
    if (xhtml) {
        const std::string contentType = charset.empty() ? "text/html" : "text/html; charset=" + std::string(charset);
        head += emptyTag("meta", {{"http-equiv", "Content-type"}, {"content", contentType}}) + kCrLf;
    }
    if (info.bCreator)
        head += emptyTag("meta", {{"name", "dc:creator"}, {"content", info.pszCreator ? info.pszCreator : kDefaultCreator}}) +
                kCrLf;
    head += "</head>";
    head += kCrLf;
    head += "<body>";
    head += kCrLf;
    int result = WriteRaw(*m_pWriter, file, head);

    for (CProtoElement* item = m_listTitle.GetHead(); item && result == 0; item = item->m_pNext) {
        const auto* title = static_cast<const CDiscinfoTitle*>(item);
        const std::string line = "<a href=\"" + EscapePath(LinkTarget(pageFolder, title->GetPath())) + "\">" +
                                 text(title->GetTitle()) + "</a>" + kCrLf;
        result = WriteRaw(*m_pWriter, file, line);
    }
    if (result == 0) result = WriteRaw(*m_pWriter, file, std::string("</body>") + kCrLf + "</html>" + kCrLf);
    DWORD written = 0;
    if (result == 0 && !m_pWriter->WriteFile(file, nullptr, 0, &written)) result = -61;
    return result;
}

int CDiscinfoAnalyze::CreateDiscInfo(const INFO_CREATE_TITLE* info, int /*deleteFirst*/)
{
    try {
        return WriteDiscInfoFile(info);
    } catch (const std::bad_alloc&) {
        // Before the work file exists (WritePage catches its own): the old page is untouched.
        return 0;
    }
}

int CDiscinfoAnalyze::WriteDiscInfoFile(const INFO_CREATE_TITLE* info)
{
    if (!info || !info->pszFilePath || !*info->pszFilePath) return 0;
    if (info->nKind != 0 && info->nKind != 1) {
        kTrace("page kind %d is unknown; nothing written", info->nKind);
        return 0;
    }
    const LPCSTR pagePath = info->pszFilePath;
    // Design note 3: a rename would replace a device or a read-only page as easily as a file.
    const kelm::platform::PathKind kind = kelm::platform::GetPathKind(pagePath);
    if (kind == kelm::platform::PathKind::Folder || kind == kelm::platform::PathKind::Other) {
        kTrace("%s is no file; nothing written", pagePath);
        return 0;
    }
    const DWORD attributes = GetFileAttributesA(pagePath);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        kTrace("%s is read-only; nothing written", pagePath);
        return 0;
    }

    const std::string folder(kelm::platform::FolderOfPath(pagePath));
    char workPath[MAX_PATH];
    char leftoverPath[MAX_PATH];
    if (!kelm::daisy::ReplacementPaths(folder.c_str(), kelm::platform::NameOfPath(pagePath), workPath, leftoverPath))
        return 0;
    // Design note 4: what an interrupted run of an older writer left goes first.
    if (kelm::platform::GetPathKind(leftoverPath) != kelm::platform::PathKind::Missing &&
        !DeleteFileA(leftoverPath)) {
        kTrace("%s is in the way; nothing written", leftoverPath);
        return 0;
    }

    kelm::book::WorkFile file;
    if (file.Create(workPath, pagePath) != kelm::book::BookStatus::Ok) return 0;
    int result = -11;
    try {
        // A fresh writer per page: bytes a failed write left in a buffer never reach another page.
        m_pWriter = std::make_unique<CKELMMLWriter>();
        result = WritePage(file.Handle(), *info, kelm::daisy::AbsoluteFolderOf(pagePath));
    } catch (const std::bad_alloc&) {
        // Reported as a failed write: the work file is deleted below.
    }
    const bool written = result == 0 && file.Finish() == kelm::book::BookStatus::Ok;
    if (!written || file.Commit(kelm::book::Existing::Replace) != kelm::book::BookStatus::Ok) {
        kTrace("%s%s; the old page stays", pagePath,
               written ? " could not be replaced" : ": the page could not be written");
        file.Discard();
        return 0;
    }
    return 1;
}
