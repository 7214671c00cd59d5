// The string list a combo box and a list box keep: CP932 items with pointer-sized data,
// found and inserted the same way, moved through by the same keys. For the control files
// of the window layer only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/WinUser.h"

namespace kelm::ui::detail {

struct ListItem {
    std::string text;
    LPARAM data = 0;
};

/// The items of a combo or list box. UI thread only, as its control.
struct ItemList {
    std::vector<ListItem> items;
    int pendingLead = -1;  // a typed lead byte waiting for its trail byte

    int Count() const { return static_cast<int>(items.size()); }
    /// An index of an item; -1 and every negative index are far above any count.
    bool InRange(WPARAM index) const { return index < items.size(); }
    /// The first item after `startAfter` (wrapping; -1 or past the end: from the first)
    /// equal to `text`, or beginning with it when `prefix`, case ignored; -1 for none.
    int Find(int startAfter, std::string_view text, bool prefix) const;
    /// Inserts `text` (null: empty) at `index` (-1: the end) or, `sorted`, before the first
    /// item above it; the index taken, or -1 for an index beyond the end.
    int Insert(int index, LPCSTR text, bool sorted);
    /// Where Up, Down, Page Up, Page Down, Home and End take `from` (-1: none) with `page`
    /// items to a page; -1 for another key or an empty list.
    int Navigate(WPARAM key, int from, int page) const;
    /// A typed byte: the item after `from` it begins (a CP932 pair is matched whole, its
    /// lead byte waits here), or -1 when none or the byte waits.
    int Typed(BYTE value, int from);
};

}  // namespace kelm::ui::detail
