/*
 * Writes a book's ncc.html from title data and phrase records: a head, then headings, pages and
 * groups one at a time, then a tail. The calls must run in the order OpenFile, WriteHead,
 * WriteElement for each entry, CloseFile, because they share one output file and one writer. The
 * writer produces the markup, while this class picks the element kind from the phrase flags and
 * keeps the running numbers passed to it. Output goes to a work path first and is committed to the
 * final path only once the tail has been written.
 */
#include "lib/daisy/CSecFileExport.h"

#include <cstring>

#include "platform/WinFile.h"

namespace {

// Every line of the body stands one tab in: headings, pages and groups alike.
constexpr int kLineIndent = 1;

}  // namespace

CSecFileExport::CSecFileExport() : m_pWriter(std::make_unique<CNccFileCreate>()) {}

CSecFileExport::~CSecFileExport() = default;

// Returns 0, or -1 when the work path cannot be built or the file cannot be created. The name is
// copied to nameOut before either is tried, so it is filled on failure too; the caller's buffer
// must hold it with its terminator, up to MAX_PATH bytes.
int CSecFileExport::OpenFile(LPCSTR workFolder, LPCSTR finalFolder, LPSTR nameOut, int version)
{
    // A fresh writer for each file keeps state from an earlier export out of this one; the version
    // must be set again because it went with the old writer.
    m_pWriter = std::make_unique<CNccFileCreate>();
    m_pWriter->SetDaisyVersion(version);
    char workPath[MAX_PATH] = "";
    char finalPath[MAX_PATH] = "";
    char name[MAX_PATH] = "";
    // Must come first: the work path below is built from the name found here.
    m_pWriter->GetNccFileName(finalFolder, finalPath, name);
    if (nameOut) std::strcpy(nameOut, name);
    if (!kelm::daisy::ExportWorkPath(workFolder, finalFolder, name, workPath) || !m_file.Create(workPath, finalPath))
        return -1;
    m_dwHeadingCount = m_dwPageCount = m_dwGroupCount = m_dwBookIdCount = 0;
    m_dwLastElementOffset = m_dwLastElementKind = 0;
    return 0;
}

// With null titleInfo the book keeps the values Init gives it, so a head can still be written.
void CSecFileExport::SetBookInformation(CBookInformation* book, const IPA_TITLE_INFO* titleInfo)
{
    book->Init();
    if (!titleInfo) return;
    book->SetTitle(titleInfo->strTitle);
    book->SetAuthor(titleInfo->strAuthor);
    book->SetSource(titleInfo->strSource);
    book->SetPublisher(titleInfo->strPublisher);
    book->SetGenerator(titleInfo->strGenerator);
    book->SetLanguage(titleInfo->strLanguage);
    book->SetCharset(titleInfo->strCharset);
    book->SetIdentifier(titleInfo->strIdentifier);
    book->SetNarrator(titleInfo->strNarrator);
    book->SetScriptFile(titleInfo->strProgTextPath);
    book->SetScriptType(titleInfo->strProgTextScheme);
    book->SetGenre(titleInfo->strGenre);
    book->SetGenreScheme(titleInfo->strGenreScheme);
    book->SetProducer(titleInfo->strProducer);
    book->m_dwDepth = titleInfo->dwMaxDepth;
    book->m_dwTotalTime = titleInfo->dwTotalMills;
    book->m_dwMaxPageNormal = titleInfo->dwMaxPageNormal;
    book->m_dwPageNormal = titleInfo->dwPageNormal;
    book->m_dwPageFront = titleInfo->dwPageFront;
    book->m_dwPageSpecial = titleInfo->dwPageSpecial;
    book->m_dwTocItems = titleInfo->dwTocItems;
    book->m_dwNccFileSize = titleInfo->dwNavFileSize;
    book->m_dwScriptCount = titleInfo->dwScriptNum;
}

int CSecFileExport::WriteHead(const IPA_TITLE_INFO* titleInfo)
{
    if (!m_file.IsOpen()) return -61;
    CBookInformation book;
    SetBookInformation(&book, titleInfo);
    // The set position is passed on only when it makes sense: 2 of 3 is, while 0 of 3 or 4 of 3
    // leaves both fields as Init set them.
    if (m_dwSetNumber > 0 && m_dwSetSize >= m_dwSetNumber) {
        book.m_dwSetNumber = m_dwSetNumber;
        book.m_dwSetSize = m_dwSetSize;
    }
    if (const int result = m_pWriter->CreateHead(m_file.Handle(), &book); result != 0) return result;
    return m_pWriter->CreateBodyHead(m_file.Handle());
}

// The flags are tested in a fixed order: section, then page, then group. A phrase flagged both
// section and page therefore becomes a heading only. Returns 0, -61 without a file or phrase, -67
// when no known flag is set, and -64, -65 or -66 when writing a heading, page or group fails.
int CSecFileExport::WriteElement(LPCSTR smilName, const CPhraseInfo* phrase, LPCSTR text, int newBookId)
{
    // Without an open file the lines would wait in the buffer and land in the next file.
    if (!m_file.IsOpen() || !phrase) return -61;
    // Raised before the write so that this element already bears the new number. With newBookId 0
    // it shares the previous element's: flags 1, 0, 1 give 1, 1, 2.
    if (newBookId) ++m_dwBookIdCount;
    const DWORD flags = phrase->m_dwFlags;
    if (flags & PHRINFO_SECTION) {
        ++m_dwHeadingCount;
        if (m_pWriter->CreateHeading(m_file.Handle(), smilName, text, static_cast<int>(phrase->m_dwExtraNo), m_dwHeadingCount,
                                     m_dwBookIdCount, kLineIndent) != 0)
            return -64;
        m_dwLastElementKind = NCC_KIND_HEADING;
    } else if (!(flags & (PHRINFO_PAGE_NORMAL | PHRINFO_PAGE_FRONT | PHRINFO_PAGE_SPECIAL))) {
        if (!(flags & PHRINFO_GROUP)) return -67;
        ++m_dwGroupCount;
        if (m_pWriter->CreateGroup(m_file.Handle(), smilName, "!", m_dwGroupCount, m_dwBookIdCount, kLineIndent) != 0)
            return -66;
        m_dwLastElementKind = NCC_KIND_GROUP;
    } else {
        // The three page kinds share one running count.
        ++m_dwPageCount;
        const int indent = kLineIndent;
        int result;
        if (flags & PHRINFO_PAGE_NORMAL) {
            result = m_pWriter->CreatePageNormal(m_file.Handle(), smilName, text, m_dwPageCount, m_dwBookIdCount, indent);
            m_dwLastElementKind = NCC_KIND_PAGE_NORMAL;
        } else if (flags & PHRINFO_PAGE_FRONT) {
            result = m_pWriter->CreatePageFront(m_file.Handle(), smilName, text, m_dwPageCount, m_dwBookIdCount, indent);
            m_dwLastElementKind = NCC_KIND_PAGE_FRONT;
        } else {
            result = m_pWriter->CreatePageSpecial(m_file.Handle(), smilName, text, m_dwPageCount, m_dwBookIdCount, indent);
            m_dwLastElementKind = NCC_KIND_PAGE_SPECIAL;
        }
        if (result != 0) return -65;
    }
    // Reached only after a successful write, so a failed element leaves the previous offset in
    // place.
    m_dwLastElementOffset = m_pWriter->GetElementOffset();
    return 0;
}

int CSecFileExport::GetFileTime(DWORD* high, DWORD* low)
{
    // The leading :: selects the Win32 function; without it the name would mean this method.
    FILETIME created{};
    if (!m_file.IsOpen() || !::GetFileTime(m_file.Handle(), &created, nullptr, nullptr)) return -1;
    if (high) *high = created.dwHighDateTime;
    if (low) *low = created.dwLowDateTime;
    return 0;
}

// Returns 0 both when no file is open, leaving sizeOut untouched, and when the tail fails;
// otherwise the commit's own result.
int CSecFileExport::CloseFile(DWORD* sizeOut)
{
    if (!m_file.IsOpen()) return 0;
    const int tail = m_pWriter->CreateTail(m_file.Handle());
    // Measured after the tail is written and while the handle is still open; a failed query is
    // reported as 0.
    const DWORD size = GetFileSize(m_file.Handle(), nullptr);
    if (sizeOut) *sizeOut = size == INVALID_FILE_SIZE ? 0 : size;
    // An unfinished file never replaces the book's ncc.html, and goes: in the book folder
    // it would lie beside the book as clutter.
    if (tail != 0) {
        m_file.Discard();
        return 0;
    }
    return m_file.CloseAndCommit(true);
}
