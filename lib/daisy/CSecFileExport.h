// The export holder of "ncc.html": creates the file in a work folder, writes the head from
// the book's title information and one line per navigation element, and moves the
// finished file to the book folder.
#pragma once

#include <memory>

#include "lib/book/CPhraseInfo.h"
#include "lib/book/IKelmAnalyze.h"
#include "lib/daisy/CNccFileCreate.h"
#include "lib/daisy/DaisyRecords.h"
#include "lib/daisy/ExportWorkFile.h"
#include "platform/WinTypes.h"

/// Kinds of the last element written (GetLastElementKind): the CPhraseInfo flag it came from,
/// so that a caller writing a phrase of several kinds takes each off as it is written.
inline constexpr DWORD NCC_KIND_HEADING = PHRINFO_SECTION;            // 64
inline constexpr DWORD NCC_KIND_GROUP = PHRINFO_GROUP;                // 128
inline constexpr DWORD NCC_KIND_PAGE_NORMAL = PHRINFO_PAGE_NORMAL;    // 256
inline constexpr DWORD NCC_KIND_PAGE_FRONT = PHRINFO_PAGE_FRONT;      // 512
inline constexpr DWORD NCC_KIND_PAGE_SPECIAL = PHRINFO_PAGE_SPECIAL;  // 1024

/// Writes one ncc.html at a time. Owns its writer and the open work file (closed by
/// CloseFile, or by the destructor without moving it when the export stopped early). The
/// export calls it from its one worker thread.
class CSecFileExport {
public:
    CSecFileExport();
    virtual ~CSecFileExport();
    CSecFileExport(const CSecFileExport&) = delete;
    CSecFileExport& operator=(const CSecFileExport&) = delete;

    /// Creates the work file of finalFolder/ncc.html (ExportWorkPath: workFolder/ncc.html, or
    /// "~ncc.html.$$$" when workFolder is the book folder) anew (shared with nobody) for the
    /// given DAISY version (0 2.0, 1 2.02); nameOut (when given) receives "ncc.html". Starts a new writer, so nothing of an earlier file is carried over. 0;
    /// -1 when a path does not fit MAX_PATH or the file cannot be created (the holder is
    /// then closed).
    int OpenFile(LPCSTR workFolder, LPCSTR finalFolder, LPSTR nameOut, int version);
    /// The head and "<body>" from the title information; the first failing code.
    int WriteHead(const IPA_TITLE_INFO* titleInfo);
    /// The volume of a set the next head names ("ncc:setInfo"); 0 or a size below the
    /// number: none.
    void SetVolume(DWORD number, DWORD size) noexcept
    {
        m_dwSetNumber = number;
        m_dwSetSize = size;
    }
    /// One line for the first NCC kind the phrase bears, in the order heading (at the level
    /// kept in m_dwExtraNo), normal, front, special page, group (anchor text "!"); with
    /// newBookId the book id count grows first. 0; -61 no file is open, -64 heading, -65
    /// page, -66 group failed, -67 the phrase bears no NCC kind (nothing written).
    int WriteElement(LPCSTR smilName, const CPhraseInfo* phrase, LPCSTR text, int newBookId);
    /// The open file's creation time as the two halves of its FILETIME. 0; -1 when closed.
    int GetFileTime(DWORD* high, DWORD* low);
    /// Writes the tail, closes the file (its size to *sizeOut) and moves it to the final
    /// path (CommitExportFile). Non-zero on success. 0 when no file is open, when the tail
    /// could not be written (the work file is deleted, the final path is not touched) or
    /// when the move failed (the work file, complete, stays).
    int CloseFile(DWORD* sizeOut);
    /// Closes an open file without its tail and deletes it, so an export that did not
    /// finish leaves no ncc.html that a reader would take for a book's; the final path is
    /// not touched.
    void AbandonFile() noexcept { m_file.Discard(); }

    LPCSTR GetBookId() { return m_pWriter->GetBookId(); }
    LPCSTR GetElementId() { return m_pWriter->GetElementId(); }
    DWORD GetLastElementOffset() const noexcept { return m_dwLastElementOffset; }
    DWORD GetLastElementKind() const noexcept { return m_dwLastElementKind; }
    DWORD GetHeadingCount() const noexcept { return m_dwHeadingCount; }
    DWORD GetPageCount() const noexcept { return m_dwPageCount; }
    DWORD GetGroupCount() const noexcept { return m_dwGroupCount; }

    /// Fills book from the title information field by field, by meaning (title to title,
    /// dwMaxDepth to depth ...); book is Init-ed first.
    static void SetBookInformation(CBookInformation* book, const IPA_TITLE_INFO* titleInfo);

private:
    std::unique_ptr<CNccFileCreate> m_pWriter;
    kelm::daisy::ExportWorkFile m_file;
    DWORD m_dwLastElementOffset = 0;
    DWORD m_dwLastElementKind = 0;
    DWORD m_dwHeadingCount = 0;
    DWORD m_dwPageCount = 0;
    DWORD m_dwGroupCount = 0;
    DWORD m_dwBookIdCount = 0;
    DWORD m_dwSetNumber = 0;
    DWORD m_dwSetSize = 0;
};
