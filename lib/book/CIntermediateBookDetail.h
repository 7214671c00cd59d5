// What the project model's source files share: the edit scope, small counting rules and
// file helpers. Internal to lib/book.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "lib/book/CIntermediateBook.h"
#include "lib/book/ImdRecords.h"
#include "platform/CString.h"
#include "platform/CodePage.h"
#include "platform/WinFile.h"

namespace kelm::book::detail {

/// The directory part of a CP932 path, with its final separator; "" without one.
inline CString DirectoryOf(const char* path)
{
    const std::string_view folder = kelm::platform::FolderOfPath(path ? path : "");
    return CString(folder.data(), static_cast<int>(folder.size()));
}

/// Moves the file pointer to a 64-bit offset from the start; false when the seek failed.
inline bool SeekTo(HANDLE file, uint64_t offset) noexcept
{
    LONG high = static_cast<LONG>(offset >> 32);
    return SetFilePointer(file, static_cast<LONG>(offset & 0xFFFFFFFFu), &high, FILE_BEGIN) !=
               INVALID_SET_FILE_POINTER ||
           GetLastError() == NO_ERROR;
}

/// Lowers a counter without wrapping below 0.
inline void Lower(DWORD& counter, DWORD by) noexcept
{
    counter = counter > by ? counter - by : 0;
}

/// The highest page of a chain (-1: no page; 0: front or special pages only) grown by one
/// phrase's page mark.
inline int RaiseMaxPage(int maxPage, DWORD flags) noexcept
{
    if (flags & IMD_PAGE_NORMAL) return std::max(maxPage, static_cast<int>(flags & IMD_PAGE_NUMBER_MASK));
    if (flags & (IMD_PAGE_FRONT | IMD_PAGE_SPECIAL)) return std::max(maxPage, 0);
    return maxPage;
}

}  // namespace kelm::book::detail

/// Keeps the book's in-memory state true to the files when an edit fails half way: the
/// header is read back from "Ncc.imdn" and the totals and heading level restored.
class CIntermediateBook::EditScope {
public:
    explicit EditScope(CIntermediateBook& book) noexcept : m_book(book), m_totals(book.SaveTotals()) {}
    ~EditScope()
    {
        if (m_committed) return;
        const int error = m_book.m_iLastError;
        (void)m_book.ReloadHeader();
        m_book.m_iLastError = error;
        m_book.RestoreTotals(m_totals);
    }
    EditScope(const EditScope&) = delete;
    EditScope& operator=(const EditScope&) = delete;

    /// The edit is complete: keep the state as it is now. Returns result for chaining.
    int Commit(int result) noexcept
    {
        m_committed = true;
        return result;
    }

private:
    CIntermediateBook& m_book;
    BookTotals m_totals;
    bool m_committed = false;
};
