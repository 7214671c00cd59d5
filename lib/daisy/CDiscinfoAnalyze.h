// The disc information page: "discinfo.html" on a disc or folder of several books, and the
// program's own list of projects in the same form. One link per book to its navigation
// file, with the book's title as the link text; the head may name spoken guide files.
#pragma once

#include <memory>
#include <string>

#include "lib/book/CHrdList.h"
#include "lib/book/CKELMMLParser.h"
#include "lib/book/CKELMMLWriter.h"
#include "lib/book/CProtoElement.h"
#include "platform/CString.h"
#include "platform/WinTime.h"
#include "platform/WinTypes.h"

/// One listed book: its title and the path of its navigation file ("/" separators). Both
/// texts live on the heap, NUL-terminated.
class CDiscinfoTitle : public CProtoElement {
public:
    CDiscinfoTitle() noexcept = default;
    ~CDiscinfoTitle() override;
    CDiscinfoTitle(const CDiscinfoTitle&) = delete;
    CDiscinfoTitle& operator=(const CDiscinfoTitle&) = delete;

    /// Stores the text, or appends it to the one already stored (null counts as empty).
    /// 0 when memory fails (the stored text stays as it was), else 1.
    int AddTitle(LPCSTR text);
    int AddPath(LPCSTR text);
    /// Frees both texts.
    void Delete() noexcept;

    /// The stored texts; "" until set.
    LPCSTR GetTitle() const noexcept { return m_pszTitle ? m_pszTitle.get() : ""; }
    LPCSTR GetPath() const noexcept { return m_pszPath ? m_pszPath.get() : ""; }

private:
    static int Append(std::unique_ptr<char[]>& text, LPCSTR addition);

    std::unique_ptr<char[]> m_pszTitle;
    std::unique_ptr<char[]> m_pszPath;
};

/// A spoken guide file ("qzv:Guide"): its full path and the language it is for.
class CGuideInfo : public CProtoElement {
public:
    CString m_strPath;
    CString m_strScheme;
};

/// A guide file for a hardware and a language ("qzv:HardAndGuide"): full path, the
/// hardware (scheme) and the language (class). An empty hardware or language matches any.
class CHardAndGuideInfo : public CProtoElement {
public:
    CString m_strPath;
    CString m_strScheme;
    CString m_strClass;
};

/// What the head of a page read says. The lists hold their items (CGuideInfo and
/// CHardAndGuideInfo) in page order; the analyser owns and deletes them.
struct INFO_METAINFO {
    CString strCreator;         ///< "dc:creator"
    CString strProgTextPath;    ///< "prod:ProgTextPath", as written
    CString strProgTextScheme;  ///< its scheme
    CHrdList listGuideInfo;
    CHrdList listHardAndGuideInfo;
};

/// The page to write.
struct INFO_CREATE_TITLE {
    int nKind = 1;                    ///< 0 the HTML 4.0 project list page, 1 the XHTML 1.0 disc page
    LPCSTR pszFilePath = nullptr;     ///< the page to write
    LPCSTR pszTitle = nullptr;        ///< page title; null: "CD Information"
    LPCSTR pszLanguage = nullptr;     ///< xml:lang and lang of kind 1; null or empty: none
    LPCSTR pszCharset = nullptr;      ///< encoding and content type of kind 1; null or empty: none
    int bCreator = 0;                 ///< non-zero: a "dc:creator" meta line
    LPCSTR pszCreator = nullptr;      ///< its content; null: "Kelmvoce Recorder"
};

/// Reads a disc information page (the books it lists, the meta information of its head)
/// and writes one from a list of books.
///
/// Writing: the list is filled by AddTitle, in page order. Each link leads from the page's
/// folder to the book's navigation file ("./a/b/ncc.html"). A book outside the page's
/// folder was read from a disc at another place (the page is made for that disc, whose
/// books lie in folders beside it): it is linked as "./" + its last folder + "/" + file.
///
/// The page file on disk (design notes):
/// (1) It is always a complete old page or a complete new one: the new page is written to
///     a work file "~<name>.$$$" beside it, flushed, and renamed over the old one in one
///     step, by the protocol of the project writer (lib/book/ProjectWriter.h).
/// (2) A failure of any step returns 0, deletes the work file and leaves the old page.
/// (3) A read-only page, a folder or a device under the page's name is never written.
/// (4) "~<name>.bak", which an interrupted run of an older writer may have left, is
///     deleted first; a folder under that name stops the write.
///
/// Reading: every link is made a full path inside the page's folder; a link (or guide
/// path) that is absolute after the usual correction, climbs out, leads out through a
/// symbolic link, or names no regular file is left out and traced.
///
/// Owns its lists, scanner and writer. One thread uses an analyser at a time.
class CDiscinfoAnalyze {
public:
    CDiscinfoAnalyze();
    virtual ~CDiscinfoAnalyze();
    CDiscinfoAnalyze(const CDiscinfoAnalyze&) = delete;
    CDiscinfoAnalyze& operator=(const CDiscinfoAnalyze&) = delete;

    /// Reads a page after ending any earlier parse. Returns the number of books listed; 0
    /// for a null path, a page that is malformed or ends before its body, or memory
    /// failure (the lists are then empty); -1 when the file cannot be opened. size gets the
    /// file's size, time its creation time as stored (UTC); either may be null.
    int ParseDiscInfo(LPCSTR path, ULONG* size, SYSTEMTIME* time);
    /// Empties the book list, the meta texts and both guide lists. 0.
    int EndParseDiscInfo();
    /// Navigation-file path / title of book n (1-based); null outside 1..count.
    LPCSTR GetNccPath(int n);
    LPCSTR GetTitle(int n);
    INFO_METAINFO* GetMetaInfo() noexcept { return &m_metaInfo; }
    int GetLangCount();
    int GetHardAndLangCount();
    /// Path of the first guide for this language (ASCII case ignored); null when none.
    LPCSTR GetLangPath(LPCSTR language);
    /// Path of the first hardware-and-language guide whose hardware and language each equal
    /// the given one (case ignored) or are empty; null when none.
    LPCSTR GetHardAndLangPath(LPCSTR hardware, LPCSTR language);

    /// Appends a book. The path must be absolute (starts with "/" once every "\" became
    /// "/"); a null title is empty. 0 when added; -1 (nothing added) for a missing or
    /// relative path; -11 when memory failed.
    int AddTitle(LPCSTR fullPath, LPCSTR title);
    /// Makes relativePath full against the folder of pagePath (an absolute relativePath is
    /// taken as it is), then as AddTitle above.
    int AddTitle(LPCSTR pagePath, LPCSTR relativePath, LPCSTR title);

    /// Writes the page of the books added (design notes 1-3); deleteFirst changes nothing,
    /// since the page is always replaced whole. 1 when the page was written; 0 when it was
    /// not (null request or path, a kind other than 0 and 1, a page that may not be
    /// written, a failed create, write, flush or rename).
    int CreateDiscInfo(const INFO_CREATE_TITLE* info, int deleteFirst);

private:
    int AddAbsoluteTitle(LPCSTR fullPath, LPCSTR title);
    int WriteDiscInfoFile(const INFO_CREATE_TITLE* info);
    /// Formats the page into the writer and writes it out. 0, or -61 on a failed write.
    int WritePage(HANDLE file, const INFO_CREATE_TITLE& info, const std::string& pageFolder);
    /// Walks the open page with the scanner and fills the lists. 0; -30 the page ends
    /// before its body; -11 memory failed; a scanner error as it came.
    int ReadPage(HANDLE file, const std::string& pageFolder);

    std::unique_ptr<CKELMMLParser> m_pParser;
    std::unique_ptr<CKELMMLWriter> m_pWriter;
    CHrdList m_listTitle;
    INFO_METAINFO m_metaInfo;
};
