#include "app/shellbase/DiscInfoPages.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/book/CIntermediateBook.h"
#include "lib/book/XmlEntities.h"
#include "lib/daisy/CDaisyAnalyze.h"
#include "lib/daisy/CDiscinfoAnalyze.h"
#include "lib/disc/CNormalCDWrite.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"

namespace {

using kelm::platform::CompareNoCase;
using kelm::platform::EndsNoCase;
using kelm::platform::IsPlainName;
using kelm::platform::WithForwardSlashes;
using kelm::platform::TraceFormat;

constexpr const char* kDiscInfoPage = "discinfo.html";
constexpr const char* kProjectListPage = "KVRInfo.html";
constexpr const char* kDaisyNavigation = "ncc.html";
constexpr const char* kProjectNavigation = "Ncc.imdn";
constexpr DWORD kDiscHeadBytes = 1024;

/// A folder name one level below the base, as the pages list them.
struct BookFolder {
    std::string name;
    bool onDisc = false;  // found only on the disc
};

/// Inserts keeping the order of name length, then name without case (then bytes, so two
/// names differing in case keep one order); a name already there is not inserted again.
void InsertFolder(std::vector<BookFolder>& folders, const std::string& name, bool onDisc)
{
    auto before = [](const std::string& a, const std::string& b) {
        if (a.size() != b.size()) return a.size() < b.size();
        const int c = CompareNoCase(a, b);
        return c != 0 ? c < 0 : a < b;
    };
    auto at = folders.begin();
    while (at != folders.end() && before(at->name, name)) ++at;
    if (at != folders.end() && at->name == name) return;
    folders.insert(at, {name, onDisc});
}

bool IsLocalFile(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

/// The file the path names, its name matched without case as a book's files are on the
/// system they come from ("NCC.HTML" for "ncc.html"); empty when there is none.
std::string FindLocalFile(const std::string& path)
{
    WIN32_FIND_DATAA data{};
    const HANDLE find = FindFirstFileA(path.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return {};
    std::string found;
    do {
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            found = std::string(kelm::platform::FolderOfPath(path)) + data.cFileName;
            break;
        }
    } while (FindNextFileA(find, &data));
    FindClose(find);
    return found;
}

/// The paths to try for a navigation file: "html" and "htm" endings both, "htm" first.
std::vector<std::string> Candidates(const std::string& path)
{
    if (EndsNoCase(path, "html")) return {path.substr(0, path.size() - 1), path};
    if (EndsNoCase(path, "htm")) return {path, path + "l"};
    return {path};
}

/// The disc's path for a disc base text: the drive text ("E:") is the drive the writer
/// already has; the disc's file system names its root "/".
std::string DiscPath(std::string_view discBase, std::string_view rest)
{
    std::string base = WithForwardSlashes(discBase);
    if (base.size() >= 2 && base[1] == ':') base.erase(0, 2);
    if (rest.empty()) return base;
    if (base.empty() || base.back() != '/') base += '/';
    return base + std::string(rest);
}

/// A tag's name: from after "<" up to a blank or the end, newlines and tabs dropped.
std::string TagName(std::string_view tag)
{
    std::string name;
    for (char c : tag) {
        if (c == '\n' || c == '\r' || c == '\t') continue;
        if (c == ' ' || (c == '/' && !name.empty())) break;
        name += c;
    }
    return name;
}

/// The text between the "title" and "/title" tags of an HTML head; false when either tag
/// is not within the bytes.
bool ScanTitle(std::string_view page, std::string& title)
{
    size_t textStart = std::string_view::npos;
    size_t at = 0;
    while ((at = page.find('<', at)) != std::string_view::npos) {
        const size_t end = page.find('>', at + 1);
        if (end == std::string_view::npos) return false;
        const std::string name = TagName(page.substr(at + 1, end - at - 1));
        if (textStart == std::string_view::npos) {
            if (name == "title") textStart = end + 1;
        } else if (name == "/title") {
            title.assign(page.substr(textStart, at - textStart));
            return true;
        }
        at = end + 1;
    }
    return false;
}

/// The charset a page's head declares: its XML declaration's encoding, else a content
/// type's "charset="; empty when neither is within the bytes.
std::string DeclaredCharset(std::string_view page)
{
    for (const std::string_view key : {std::string_view("encoding="), std::string_view("charset=")}) {
        size_t at = page.find(key);
        if (at == std::string_view::npos) continue;
        at += key.size();
        if (at < page.size() && (page[at] == '"' || page[at] == '\'')) ++at;
        size_t end = at;
        while (end < page.size() && page[end] != '"' && page[end] != '\'' && page[end] != ' ' && page[end] != ';' &&
               page[end] != '>' && page[end] != '?')
            ++end;
        return std::string(page.substr(at, end - at));
    }
    return {};
}

/// Text in a book's code page as the system's text (CP932).
std::string ToSystemText(const std::string& text, UINT codePage)
{
    if (codePage == CP_UTF8) return kelm::platform::Utf8ToCp932(text);
    if (codePage == kelm::book::kCodePageLatin1) {
        std::string utf8;
        for (unsigned char c : text) {
            if (c < 0x80) {
                utf8 += static_cast<char>(c);
            } else {
                utf8 += static_cast<char>(0xC0 | (c >> 6));
                utf8 += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return kelm::platform::Utf8ToCp932(utf8);
    }
    return text;
}

/// Title bytes of a page in its charset: the system's text, references decoded once.
std::string TitleText(const std::string& raw, std::string_view charset)
{
    UINT codePage = kelm::book::CodePageOfCharset(charset);
    if (codePage == 0) {
        // No charset said: XHTML's own default, UTF-8, where the bytes are UTF-8.
        bool ok = false;
        (void)kelm::platform::Utf8ToCp932(raw, &ok);
        codePage = ok ? CP_UTF8 : 0;
    }
    return ToSystemText(kelm::book::DecodeHtmlReferences(raw, codePage), codePage);
}

/// What reading a book's navigation file gave.
struct BookTitle {
    bool readable = false;  // the navigation file was found and read
    bool found = false;     // a title was in it
    std::string path;       // the navigation file read
    std::string title;
};

BookTitle ReadDiscTitle(const std::string& path, CNormalCDWrite& writer)
{
    BookTitle book;
    for (const std::string& candidate : Candidates(DiscPath(path, ""))) {
        void* file = writer.CreateCDFile(candidate.c_str());
        if (file == nullptr) continue;
        std::string head(kDiscHeadBytes, '\0');
        DWORD got = 0;
        const int read = writer.ReadCDFile(file, head.data(), kDiscHeadBytes, &got);
        writer.CloseCDHandle(file);
        book.readable = true;
        book.path = candidate;
        if (read == 0) return book;
        head.resize(got);
        std::string raw;
        if (ScanTitle(head, raw)) {
            book.found = true;
            book.title = TitleText(raw, DeclaredCharset(head));
        }
        return book;
    }
    return book;
}

BookTitle ReadLocalTitle(IKelmAnalyze& analyser, const std::string& path)
{
    BookTitle book;
    for (const std::string& candidate : Candidates(path)) {
        const std::string found = FindLocalFile(candidate);
        if (found.empty()) continue;
        if (analyser.ParseNcc(found.c_str()) != 0) {
            analyser.EndParseNcc();
            return book;
        }
        IPA_TITLE_INFO info;
        analyser.GetTitleInfo(&info);
        analyser.EndParseNcc();
        book.readable = true;
        book.found = true;
        book.path = found;
        // A DAISY reader hands texts on in the book's own charset; a project's are the
        // system's already.
        const std::string title(static_cast<const char*>(info.strTitle));
        const bool project = EndsNoCase(found, ".imdn");
        book.title = project ? title : ToSystemText(title, kelm::book::CodePageOfCharset(static_cast<const char*>(info.strCharset)));
        return book;
    }
    return book;
}

BookTitle ReadTitle(IKelmAnalyze& analyser, const std::string& path, CNormalCDWrite* writer)
{
    return writer != nullptr ? ReadDiscTitle(path, *writer) : ReadLocalTitle(analyser, path);
}

/// The folder and its own name of the folder that holds path ("/" separators; the folder
/// ends in "/").
void SplitBookPath(const std::string& path, std::string& base, std::string& bookName)
{
    std::string holding(kelm::platform::FolderOfPath(WithForwardSlashes(path)));
    while (!holding.empty() && holding.back() == '/') holding.pop_back();
    bookName = std::string(kelm::platform::NameOfPath(holding));
    base = std::string(kelm::platform::FolderOfPath(holding));
}

}  // namespace

BOOL GetNccTitle(IKelmAnalyze& analyser, LPCSTR path, CString& title, CNormalCDWrite* writer)
{
    if (path == nullptr) return FALSE;
    const BookTitle book = ReadTitle(analyser, path, writer);
    if (!book.found) return FALSE;
    title = book.title.c_str();
    return TRUE;
}

void CollectDiscInfoTitles(CDiscinfoAnalyze& page, LPCSTR bookFolder, LPCSTR baseFolder, LPCSTR pageName,
                           LPCSTR navigationName, LPCSTR discBase, CNormalCDWrite* writer)
{
    const std::string base(baseFolder != nullptr ? baseFolder : "");
    const std::string navigation(navigationName != nullptr ? navigationName : kDaisyNavigation);
    std::unique_ptr<IKelmAnalyze> analyser;
    if (EndsNoCase(navigation, ".imdn"))
        analyser = std::make_unique<CIntermediateBook>();
    else
        analyser = std::make_unique<CDaisyAnalyze>();

    std::vector<BookFolder> folders;
    const bool disc = discBase != nullptr && *discBase != '\0' && writer != nullptr;
    if (disc) {
        // The page goes onto the disc beside the books there: this book and the disc's.
        std::string own(bookFolder != nullptr ? bookFolder : "");
        while (!own.empty() && own.back() == '/') own.pop_back();
        if (IsPlainName(own)) InsertFolder(folders, own, false);
        CDFILEINFO info{};
        void* search = writer->FindFirstCDFile(DiscPath(discBase, "*.*").c_str(), &info);
        if (search != nullptr && search != INVALID_HANDLE_VALUE) {
            do {
                if (info.szName[0] != '.' && info.nDirectory != 0 && IsPlainName(info.szName))
                    InsertFolder(folders, info.szName, true);
            } while (writer->FindNextCDFile(search, &info) != 0);
            writer->FindCDClose(search);
        }
    } else {
        const std::string oldPage = base + (pageName != nullptr ? pageName : kDiscInfoPage);
        if (IsLocalFile(oldPage)) {
            TraceFormat("ParseDiscInfo %s", oldPage.c_str());
            CDiscinfoAnalyze old;
            const int count = old.ParseDiscInfo(oldPage.c_str(), nullptr, nullptr);
            for (int n = 1; n <= count; ++n) {
                const std::string listed = WithForwardSlashes(old.GetNccPath(n) != nullptr ? old.GetNccPath(n) : "");
                // Only a book folder right below the page's folder is taken from an old page.
                const std::string rest = listed.compare(0, base.size(), base) == 0 ? listed.substr(base.size()) : "";
                const size_t slash = rest.find('/');
                const std::string name = slash == std::string::npos ? "" : rest.substr(0, slash);
                if (IsPlainName(name) && rest.find('/', slash + 1) == std::string::npos)
                    InsertFolder(folders, name, false);
                else
                    TraceFormat("ParseDiscInfo: %s left out (not a book folder of the page)", listed.c_str());
            }
            old.EndParseDiscInfo();
        }
        WIN32_FIND_DATAA data{};
        const HANDLE find = FindFirstFileA((base + "*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && IsPlainName(data.cFileName))
                    InsertFolder(folders, data.cFileName, false);
            } while (FindNextFileA(find, &data));
            FindClose(find);
        }
    }

    for (const BookFolder& folder : folders) {
        const std::string path = folder.onDisc ? DiscPath(discBase, folder.name + "/" + navigation)
                                               : base + folder.name + "/" + navigation;
        const BookTitle book = ReadTitle(*analyser, path, folder.onDisc ? writer : nullptr);
        if (book.found)
            TraceFormat("GetTitle%d %s - [%s]", folder.onDisc ? 2 : 1, path.c_str(), book.title.c_str());
        else
            TraceFormat("GetTitle%d %s", folder.onDisc ? 2 : 1, path.c_str());
        // A book on the disc whose head holds no title is still a book there: listed untitled.
        if (!book.readable || (!book.found && !folder.onDisc)) continue;
        page.AddTitle(book.path.c_str(), book.title.c_str());
    }
}

int WriteDiscInfo(CString& path, LPCSTR title, int value, LPCSTR pageName, LPCSTR language, LPCSTR charset,
                  LPCSTR discBase, CNormalCDWrite* writer)
{
    std::string base, bookName;
    SplitBookPath(static_cast<const char*>(path), base, bookName);
    if (base.empty() || bookName.empty()) return 0;
    const std::string page = base + (pageName != nullptr && *pageName != '\0' ? pageName : kDiscInfoPage);
    // The project list is the page of any other name; "discinfo.html" lists DAISY books.
    const bool projectList = discBase == nullptr || *discBase == '\0'
                                 ? pageName != nullptr && *pageName != '\0' && !EndsNoCase(page, kDiscInfoPage)
                                 : false;

    CDiscinfoAnalyze collected;
    if (discBase != nullptr && *discBase != '\0') {
        CollectDiscInfoTitles(collected, (bookName + "/").c_str(), base.c_str(), kDiscInfoPage, kDaisyNavigation,
                              discBase, writer);
    } else if (pageName != nullptr && *pageName != '\0') {
        CollectDiscInfoTitles(collected, (bookName + "/").c_str(), base.c_str(), pageName,
                              projectList ? kProjectNavigation : kDaisyNavigation, nullptr, nullptr);
    } else {
        const std::string found = FindLocalFile(base + bookName + "/" + kDaisyNavigation);
        collected.AddTitle(found.empty() ? (base + bookName + "/" + kDaisyNavigation).c_str() : found.c_str(), title);
    }
    // Titles are the system's text; the DAISY page is written in the charset it declares.
    const bool utf8 = !projectList && kelm::book::CodePageOfCharset(charset != nullptr ? charset : "") == CP_UTF8;
    CDiscinfoAnalyze writerPage;
    for (int n = 1; collected.GetNccPath(n) != nullptr; ++n) {
        const char* text = collected.GetTitle(n);
        writerPage.AddTitle(collected.GetNccPath(n), utf8 ? kelm::platform::Cp932ToUtf8(text).c_str() : text);
    }

    const DWORD attributes = GetFileAttributesA(page.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        SetFileAttributesA(page.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    INFO_CREATE_TITLE request;
    request.nKind = projectList ? 0 : 1;
    request.pszFilePath = page.c_str();
    request.pszLanguage = language;
    request.pszCharset = charset;
    request.bCreator = value;
    const int written = writerPage.CreateDiscInfo(&request, 1);
    path = page.c_str();
    return written;
}

int WriteDiscInfoHtml(CString& path, LPCSTR title, int value, LPCSTR language, LPCSTR charset, LPCSTR discBase,
                      CNormalCDWrite* writer)
{
    return WriteDiscInfo(path, title, value, kDiscInfoPage, language, charset, discBase, writer);
}

int WriteBookInfoPages(LPCSTR bookPath, LPCSTR title, LPCSTR language, LPCSTR charset)
{
    CString path(bookPath);
    const int projects = WriteDiscInfo(path, title, 1, kProjectListPage, language, charset, nullptr, nullptr);
    path = bookPath;
    const int books = WriteDiscInfoHtml(path, title, 0, language, charset, nullptr, nullptr);
    return projects == 1 && books == 1 ? 1 : 0;
}
