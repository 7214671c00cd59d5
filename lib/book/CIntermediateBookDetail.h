// Small counting rules and path helpers the project model's source files share. Internal
// to lib/book.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "lib/book/ImdRecords.h"
#include "platform/CString.h"
#include "platform/CodePage.h"
#include "platform/WinTypes.h"

namespace kelm::book::detail {

/// The directory part of a CP932 path, with its final separator; "" without one.
inline CString DirectoryOf(const char* path)
{
    const std::string_view folder = kelm::platform::FolderOfPath(path ? path : "");
    return CString(folder.data(), static_cast<int>(folder.size()));
}

/// The text entry a stored offset names, to be rewritten when a new text fits it; none
/// for an offset naming no text, or when the new text is to be a new entry (asNew).
inline std::optional<DWORD> EntryAt(DWORD offset, bool asNew = false) noexcept
{
    if (asNew || offset == IMD_NO_TEXT) return std::nullopt;
    return offset;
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
