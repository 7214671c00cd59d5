/*
 * Keeps the state of a report list that knows its rows only by their number; cell texts and
 * type-ahead matches are asked of the parent through notifications. Messages, keys and clicks
 * arrive in ListProc, which works on the ListState held for the window. A row's new state is
 * stored before the parent is told, because its handler runs inside the call and may read or
 * change the list. ListPageOf copies out the visible page, and CListCtrl turns method calls into
 * the same messages.
 */
#include "platform/ui/ListView.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <utility>

#include "platform/WinSync.h"
#include "platform/ui/ControlState.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Input.h"
#include "platform/ui/WindowCore.h"

using kelm::ui::detail::StateOf;
using kelm::ui::detail::TrackState;

namespace {

// The type-ahead text starts again after this long without typing.
constexpr DWORD kTypeAheadResetMs = 1000;
// The buffer each LVN_GETDISPINFO is given.
constexpr int kTextBufferSize = 260;
// LVN_KEYDOWN's and the clicks' key flags.
constexpr UINT kKeyFlagControl = 0x0001;
constexpr UINT kKeyFlagShift = 0x0002;

/// The selected rows as disjoint, non-touching ranges, so selecting, clearing and counting
/// cost the same at 100 rows as at 100,000.
class RowRanges {
public:
    // Only the last range that starts at or before the row can hold it. With 2-4 and 8-9 selected,
    // row 3 finds 2-4 and lies in it; row 6 finds 2-4 too but is past its end.
    bool Has(int row) const
    {
        auto after = m_ranges.upper_bound(row);
        return after != m_ranges.begin() && row <= std::prev(after)->second;
    }
    bool Empty() const { return m_ranges.empty(); }
    bool IsOnly(int row) const
    {
        return m_ranges.size() == 1 && m_ranges.begin()->first == row && m_ranges.begin()->second == row;
    }
    void Clear() { m_ranges.clear(); }
    // Needs from <= to. Ranges that overlap or touch are merged to keep the class's rule: with 2-4
    // and 8-9 stored, Add(5, 7) first takes in 2-4, because 4 >= 5 - 1, then 8-9, because 8 <= 7 +
    // 1, and stores 2-9.
    void Add(int from, int to)
    {
        auto next = m_ranges.upper_bound(from);
        if (next != m_ranges.begin()) {
            const auto previous = std::prev(next);
            if (previous->second >= from - 1) {
                from = previous->first;
                to = std::max(to, previous->second);
                next = m_ranges.erase(previous);
            }
        }
        // The new range may swallow several later ones, so this repeats until a gap is left. Rows
        // lie below an int count, so `to + 1` does not overflow.
        while (next != m_ranges.end() && next->first <= to + 1) {
            to = std::max(to, next->second);
            next = m_ranges.erase(next);
        }
        m_ranges.emplace(from, to);
    }
    // Cuts the rows out of every range they meet: 2-9 less 5-6 leaves 2-4 and 7-9. The walk goes
    // backward from the last range starting at or before `to` and stops at the first that ends
    // before `from`.
    void Remove(int from, int to)
    {
        // What is left of the cut ranges is put back after the walk, so that the loop does not
        // meet its own pieces.
        std::vector<std::pair<int, int>> kept;
        for (auto next = m_ranges.upper_bound(to); next != m_ranges.begin();) {
            const auto range = std::prev(next);
            if (range->second < from) break;
            if (range->first < from) kept.emplace_back(range->first, from - 1);
            // `to + 1` is worked out only when a range reaches past `to`, so SetCount may pass the
            // largest int as an open end without overflow.
            if (range->second > to) kept.emplace_back(to + 1, range->second);
            next = m_ranges.erase(range);
        }
        for (const auto& [first, last] : kept) m_ranges.emplace(first, last);
    }
    long long Count() const
    {
        long long count = 0;
        for (const auto& [first, last] : m_ranges) count += static_cast<long long>(last) - first + 1;
        return count;
    }
    /// The first selected row at or after `row`, or -1.
    int NextFrom(int row) const
    {
        // A row inside a range is its own answer; otherwise it is the start of the next range.
        // With 2-4 and 8-9 selected, row 3 gives 3, row 5 gives 8 and row 10 gives -1.
        auto after = m_ranges.upper_bound(row);
        if (after != m_ranges.begin() && row <= std::prev(after)->second) return row;
        return after == m_ranges.end() ? -1 : after->first;
    }
    /// The last selected row at or before `row`, or -1.
    int PreviousFrom(int row) const
    {
        auto after = m_ranges.upper_bound(row);
        if (after == m_ranges.begin()) return -1;
        // Inside the range the row itself is the smaller value, behind it the range's end is: with
        // 2-4 selected, row 3 gives 3 and row 7 gives 4.
        return std::min(row, std::prev(after)->second);
    }

private:
    std::map<int, int> m_ranges;  // first row -> last row
};

// What the list remembers between messages. `focus` and `mark` are rows or -1; the mark is the
// fixed end of a Shift selection. Selected rows, focus and mark must stay below `count`, which
// SetCount sees to when the count falls.
struct ListState {
    std::vector<kelm::ui::ListColumn> columns;
    int count = 0;
    int top = 0;
    int focus = -1;
    int mark = -1;
    RowRanges selected;
    DWORD exStyle = 0;
    bool redraw = true;
    std::string typed;
    DWORD typedAt = 0;
};

// Callers pass the header inside a larger notification structure. The parent reaches the other
// fields through it, and what it writes there is back in the caller's structure on return.
LRESULT Notify(HWND list, UINT code, NMHDR& header) { return kelm::ui::detail::SendNotify(list, code, header); }

void Repaint(HWND list, const ListState& state)
{
    // While WM_SETREDRAW has drawing off, changes are kept without invalidating the window;
    // turning it on again repaints everything once.
    if (state.redraw) InvalidateRect(list, nullptr, FALSE);
}

int RowHeight(HWND list)
{
    const auto font = reinterpret_cast<HFONT>(SendMessageA(list, WM_GETFONT, 0, 0));
    return std::max<LONG>(kelm::canvas::CellOfFontObject(font).height, 1);
}

// Counts whole rows only: a client area 100 high with rows of 16 gives 6. The minimum of 1 keeps
// paging and scrolling going in a window lower than one row.
int CountPerPage(HWND list)
{
    RECT client{};
    GetClientRect(list, &client);
    return std::max(static_cast<int>((client.bottom - client.top) / RowHeight(list)), 1);
}

// Stops at the last full page: 100 rows with 20 to a page allow a top of 80 at most, and fewer
// rows than a page force 0. It does not repaint; callers do that.
void ClampTop(HWND list, ListState& state)
{
    state.top = std::clamp(state.top, 0, std::max(state.count - CountPerPage(list), 0));
}

// Takes a wide integer so that a parent's LRESULT or a summed row number is checked before it is
// narrowed to int.
bool InRange(const ListState& state, long long item) { return item >= 0 && item < state.count; }

UINT StateOfRow(const ListState& state, int item)
{
    return (state.selected.Has(item) ? LVIS_SELECTED : 0u) | (state.focus == item ? LVIS_FOCUSED : 0u);
}

void TellChanged(HWND list, int item, UINT newState, UINT oldState)
{
    NMLISTVIEW changed{};
    changed.iItem = item;
    changed.uNewState = newState;
    changed.uOldState = oldState;
    changed.uChanged = LVIF_STATE;
    Notify(list, LVN_ITEMCHANGED, changed.hdr);
}

/// One row's state (design note 3).
void ChangeRow(HWND list, ListState& state, int item, UINT value, UINT mask)
{
    // Other state bits are dropped here, since the list keeps only selection and focus for a row.
    mask &= LVIS_SELECTED | LVIS_FOCUSED;
    // Only one row has the focus, so the row that had it loses it first and gets its own
    // notification before the new row changes.
    if ((mask & value & LVIS_FOCUSED) && state.focus >= 0 && state.focus != item) {
        // The focus is cleared before StateOfRow is asked, so the call gives the row's new state;
        // adding LVIS_FOCUSED to it gives back the old one.
        const int previous = std::exchange(state.focus, -1);
        TellChanged(list, previous, StateOfRow(state, previous), StateOfRow(state, previous) | LVIS_FOCUSED);
        Repaint(list, state);
    }
    // Read after the first notification, because the parent's handler may have changed this row
    // meanwhile.
    const UINT before = StateOfRow(state, item);
    // Bits outside the mask keep their value: a selected row given value and mask LVIS_FOCUSED
    // ends up selected and focused. When nothing changes, the parent hears nothing.
    const UINT after = (before & ~mask) | (value & mask);
    if (after == before) return;
    if (after & LVIS_SELECTED)
        state.selected.Add(item, item);
    else
        state.selected.Remove(item, item);
    if (after & LVIS_FOCUSED)
        state.focus = item;
    else if (state.focus == item)
        state.focus = -1;
    TellChanged(list, item, after, before);
    Repaint(list, state);
}

/// Every row at once: one notification with item -1. Focus can only be taken off.
void ChangeAll(HWND list, ListState& state, UINT value, UINT mask)
{
    mask &= LVIS_SELECTED | LVIS_FOCUSED;
    if (mask & LVIS_SELECTED) {
        // Clearing first and adding one range from 0 to the last row makes selecting everything a
        // single step; an empty list gets no range.
        state.selected.Clear();
        if ((value & LVIS_SELECTED) && state.count > 0) state.selected.Add(0, state.count - 1);
    }
    if ((mask & LVIS_FOCUSED) && !(value & LVIS_FOCUSED)) state.focus = -1;
    // The old state reported is simply the opposite of the new one within the mask. It stands for
    // all rows together and does not say what each row was before.
    TellChanged(list, -1, value & mask, ~value & mask);
    Repaint(list, state);
}

// Passing -1 asks whether anything is selected at all, since no stored range consists of row -1.
bool AnySelectedBut(const ListState& state, int item)
{
    return !state.selected.Empty() && !state.selected.IsOnly(item);
}

// Moves the top only as far as needed: with 10 rows to a page and top 0, row 12 gives top 12 - 10
// + 1 = 3, so rows 3 to 12 show.
void EnsureVisible(HWND list, ListState& state, int item)
{
    const int page = CountPerPage(list);
    if (item < state.top)
        state.top = item;
    else if (item >= state.top + page)
        state.top = item - page + 1;
    ClampTop(list, state);
    Repaint(list, state);
}

void SelectAlone(HWND list, ListState& state, int item)
{
    // The others are dropped with one notification for all rows instead of one for each. When the
    // row is already the only one selected this is skipped, so selecting it again does not report
    // it as deselected.
    if (AnySelectedBut(state, item)) ChangeAll(list, state, 0, LVIS_SELECTED);
    ChangeRow(list, state, item, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    state.mark = item;
}

/// Selects from the mark (else the focus, else `item`) to `item` alone and focuses `item`.
void SelectFromMark(HWND list, ListState& state, int item)
{
    // The mark stays put from one Shift move to the next, so the range turns around it: with mark
    // 5, Shift to row 8 selects 5-8, and Shift to row 3 then selects 3-5.
    if (!InRange(state, state.mark)) state.mark = InRange(state, state.focus) ? state.focus : item;
    const int from = std::min(state.mark, item);
    const int to = std::max(state.mark, item);
    if (AnySelectedBut(state, -1)) ChangeAll(list, state, 0, LVIS_SELECTED);
    // Adds the range directly and reports it with one LVN_ODSTATECHANGED, where ChangeRow would
    // send a notification for each row. The focus is then moved through ChangeRow, since that
    // concerns two rows at most.
    state.selected.Add(from, to);
    NMLVODSTATECHANGE range{};
    range.iFrom = from;
    range.iTo = to;
    range.uNewState = LVIS_SELECTED;
    Notify(list, LVN_ODSTATECHANGED, range.hdr);
    ChangeRow(list, state, item, LVIS_FOCUSED, LVIS_FOCUSED);
    // ChangeRow repaints only when the row's state changes, so the new range needs a repaint of
    // its own.
    Repaint(list, state);
}

// Drops the selection, focus and mark of rows that no longer exist, without telling the parent.
// Repainting is left to the caller, because LVM_SETITEMCOUNT may ask for none.
void SetCount(HWND list, ListState& state, int count)
{
    state.count = std::max(count, 0);
    state.selected.Remove(state.count, std::numeric_limits<int>::max());
    if (state.focus >= state.count) state.focus = -1;
    if (state.mark >= state.count) state.mark = -1;
    ClampTop(list, state);
}

/// The row a navigation key moves the focus to (design note 4).
int KeyTarget(HWND list, const ListState& state, WPARAM key)
{
    const int page = CountPerPage(list);
    const int focus = state.focus;
    const int last = state.count - 1;
    const int pageBottom = std::min(state.top + page - 1, last);
    int target = focus;
    switch (key) {
    case VK_UP: target = focus - 1; break;
    case VK_DOWN: target = focus + 1; break;
    case VK_HOME: target = 0; break;
    case VK_END: target = last; break;
    // Page Down first goes to the bottom row of the page shown, then on by a page less one row:
    // with 10 rows to a page and top 0, focus 3 goes to 9, and 9 goes to 18. Page Up mirrors this
    // from the top row.
    case VK_NEXT: target = focus < pageBottom ? pageBottom : focus + std::max(page - 1, 1); break;
    case VK_PRIOR: target = focus > state.top ? state.top : focus - std::max(page - 1, 1); break;
    default: return -1;
    }
    // Also settles moves without a focus: Up from -1 gives -2 and ends at row 0. Clamping needs
    // `last` to be at least 0, so callers must rule out an empty list first.
    return std::clamp(target, 0, last);
}

void KeyDown(HWND list, ListState& state, WPARAM key)
{
    NMLVKEYDOWN down{};
    down.wVKey = static_cast<WORD>(key);
    // The parent hears of every key before the list acts on it. Its handler may change the list,
    // so the count and focus are read only afterwards.
    Notify(list, LVN_KEYDOWN, down.hdr);
    if (state.count == 0) return;
    const bool control = GetKeyState(VK_CONTROL) < 0;
    const bool shift = GetKeyState(VK_SHIFT) < 0;
    // Ctrl+Space toggles the focused row and plain Space selects it; neither touches the other
    // selected rows. The row then becomes the mark for a later Shift selection.
    if (key == VK_SPACE) {
        if (!InRange(state, state.focus)) return;
        const int focus = state.focus;
        if (control)
            ChangeRow(list, state, focus, state.selected.Has(focus) ? 0 : LVIS_SELECTED, LVIS_SELECTED);
        else
            ChangeRow(list, state, focus, LVIS_SELECTED, LVIS_SELECTED);
        state.mark = focus;
        return;
    }
    const int target = KeyTarget(list, state, key);
    if (target < 0) return;
    // Shift is tested first and wins when both are held. Ctrl alone moves just the focus, leaving
    // selection and mark, so that Ctrl+Space can pick out separate rows.
    if (shift)
        SelectFromMark(list, state, target);
    else if (control)
        ChangeRow(list, state, target, LVIS_FOCUSED, LVIS_FOCUSED);
    else
        SelectAlone(list, state, target);
    EnsureVisible(list, state, target);
}

void TypeAhead(HWND list, ListState& state, char typed)
{
    const DWORD now = GetTickCount();
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it
    // is 32 ms.
    const bool fresh = state.typed.empty() || now - state.typedAt > kTypeAheadResetMs;
    if (fresh && typed == ' ') return;  // Space selects (WM_KEYDOWN)
    state.typedAt = now;
    int start = 0;
    // True when the text so far consists only of the character typed now. Typing "a" twice thus
    // looks for the next row with "a", while "a" and then "b" looks for "ab".
    const bool sameAgain =
        !fresh && std::all_of(state.typed.begin(), state.typed.end(), [&](char c) { return c == typed; });
    if (fresh || sameAgain) {
        state.typed.assign(1, typed);  // a repeated character moves on to the next match
        // A new search begins behind the focus, so that repeating a character moves on; without a
        // focus, -1 + 1 gives row 0.
        start = state.focus + 1;
    } else {
        state.typed += typed;
        // Longer text begins at the focused row itself, because the row found for "a" may also
        // match "ab".
        start = std::max(state.focus, 0);
    }
    if (state.count == 0) return;
    if (start >= state.count) start = 0;
    NMLVFINDITEMA find{};
    find.iStart = start;
    find.lvfi.flags = LVFI_STRING | LVFI_PARTIAL;
    find.lvfi.psz = state.typed.c_str();
    find.lvfi.vkDirection = VK_DOWN;
    // The list holds no texts, so the parent does the search and answers with a row.
    const LRESULT found = Notify(list, LVN_ODFINDITEM, find.hdr);
    // The parent's answer is checked before use: -1 or a row outside the list leaves selection and
    // focus as they are.
    if (!InRange(state, found)) return;
    SelectAlone(list, state, static_cast<int>(found));
    EnsureVisible(list, state, static_cast<int>(found));
}

/// The row under a client point, or -1.
int RowAt(HWND list, const ListState& state, int y)
{
    // Division rounds toward zero, so a point slightly above the client area would otherwise hit
    // the top row.
    if (y < 0) return -1;
    const long long row = static_cast<long long>(state.top) + y / RowHeight(list);
    return InRange(state, row) ? static_cast<int>(row) : -1;
}

// Adds up the widths until one passes x: with columns 60 and 40 wide, x = 75 lies in column 1, and
// x = 100 lies past both and gives -1.
int ColumnAt(const ListState& state, int x)
{
    int left = 0;
    for (size_t c = 0; c < state.columns.size(); ++c) {
        left += state.columns[c].width;
        if (x < left) return static_cast<int>(c);
    }
    return -1;
}

void TellClick(HWND list, const ListState& state, UINT code, int row, WPARAM keys, LPARAM point)
{
    NMITEMACTIVATE click{};
    click.iItem = row;
    // The two halves of the point are signed, so each goes through SHORT to keep a negative
    // coordinate negative.
    click.ptAction = POINT{static_cast<SHORT>(LOWORD(point)), static_cast<SHORT>(HIWORD(point))};
    // A click beside the rows, or right of the last column, is reported with subitem 0; in the
    // first case the item is -1.
    click.iSubItem = row < 0 ? 0 : std::max(ColumnAt(state, click.ptAction.x), 0);
    click.uKeyFlags = ((keys & MK_CONTROL) ? kKeyFlagControl : 0u) | ((keys & MK_SHIFT) ? kKeyFlagShift : 0u);
    Notify(list, code, click.hdr);
}

void LeftClick(HWND list, ListState& state, WPARAM keys, LPARAM point)
{
    SetFocus(list);
    const int row = RowAt(list, state, static_cast<SHORT>(HIWORD(point)));
    if (row < 0) {
        // A click on empty space clears the selection, but with Ctrl or Shift held it keeps it, so
        // a missed click does not lose a selection being built up.
        if (!(keys & (MK_CONTROL | MK_SHIFT)) && AnySelectedBut(state, -1)) ChangeAll(list, state, 0, LVIS_SELECTED);
    } else if (keys & MK_SHIFT) {
        SelectFromMark(list, state, row);
    } else if (keys & MK_CONTROL) {
        // Toggles the row and moves the focus to it in one change, leaving the other rows
        // selected. The row becomes the mark that a later Shift+click extends from.
        ChangeRow(list, state, row, (state.selected.Has(row) ? 0 : LVIS_SELECTED) | LVIS_FOCUSED,
                  LVIS_SELECTED | LVIS_FOCUSED);
        state.mark = row;
    } else {
        SelectAlone(list, state, row);
    }
}

/// The row's rectangle in client coordinates, spanning every column.
RECT RowRect(HWND list, const ListState& state, int item)
{
    int width = 0;
    for (const auto& column : state.columns) width += column.width;
    const int height = RowHeight(list);
    // Rows scrolled out above get negative coordinates: row 2 with top 5 and height 16 starts at
    // -48.
    const int top = (item - state.top) * height;
    return RECT{0, top, width, top + height};
}

int InsertColumn(ListState& state, WPARAM at, const LVCOLUMNA* info)
{
    if (!info) return -1;
    kelm::ui::ListColumn column;
    // The low two bits of the format hold the justification; the rest is not kept.
    if (info->mask & LVCF_FMT) column.format = info->fmt & 3;
    if (info->mask & LVCF_WIDTH) column.width = std::max(info->cx, 0);
    if ((info->mask & LVCF_TEXT) && info->pszText) column.heading = info->pszText;
    // A position past the end appends. This also covers -1, which as an unsigned WPARAM is larger
    // than any size.
    const size_t index = std::min<size_t>(at, state.columns.size());
    state.columns.insert(state.columns.begin() + static_cast<std::ptrdiff_t>(index), std::move(column));
    return static_cast<int>(index);
}

BOOL SetColumn(ListState& state, WPARAM at, const LVCOLUMNA* info)
{
    if (!info || at >= state.columns.size()) return FALSE;
    kelm::ui::ListColumn& column = state.columns[at];
    if (info->mask & LVCF_FMT) column.format = info->fmt & 3;
    if (info->mask & LVCF_WIDTH) column.width = std::max(info->cx, 0);
    // A null text with LVCF_TEXT set empties the heading; fields whose mask bit is missing stay as
    // they were.
    if (info->mask & LVCF_TEXT) column.heading = info->pszText ? info->pszText : "";
    return TRUE;
}

BOOL GetColumn(const ListState& state, WPARAM at, LVCOLUMNA* info)
{
    if (!info || at >= state.columns.size()) return FALSE;
    const kelm::ui::ListColumn& column = state.columns[at];
    if (info->mask & LVCF_FMT) info->fmt = column.format;
    if (info->mask & LVCF_WIDTH) info->cx = column.width;
    if ((info->mask & LVCF_TEXT) && info->pszText && info->cchTextMax > 0) {
        // cchTextMax counts the terminator, so one byte less is copied: a size of 5 gives "Head"
        // for "Heading".
        const size_t length = std::min(column.heading.size(), static_cast<size_t>(info->cchTextMax - 1));
        std::memcpy(info->pszText, column.heading.data(), length);
        info->pszText[length] = '\0';
    }
    // Gives the column's present position; the subitem number passed when the column was inserted
    // is not kept.
    if (info->mask & LVCF_SUBITEM) info->iSubItem = static_cast<int>(at);
    return TRUE;
}

BOOL SetColumnWidth(HWND list, ListState& state, WPARAM at, int width)
{
    if (at >= state.columns.size()) return FALSE;
    if (width < 0) {  // auto sizes: the heading's width and a margin
        const auto font = reinterpret_cast<HFONT>(SendMessageA(list, WM_GETFONT, 0, 0));
        // A heading of 6 bytes in a font 8 wide gives (6 + 2) * 8 = 64. Every negative width is
        // handled this way, and the row texts are not measured.
        width = static_cast<int>(state.columns[at].heading.size() + 2) * kelm::canvas::CellOfFontObject(font).width;
    }
    state.columns[at].width = width;
    Repaint(list, state);
    return TRUE;
}

int NextItem(const ListState& state, int start, UINT flags)
{
    const bool up = (flags & LVNI_ABOVE) != 0;
    // The start row is not part of the search, so a caller can pass back each answer to get the
    // next: with 2-4 selected, -1 gives 2, then 3, 4 and -1. The wide sum keeps a start at the
    // largest int from overflowing.
    const long long from = static_cast<long long>(start) + (up ? -1 : 1);
    if (from < 0 || from >= state.count) return -1;
    const int first = static_cast<int>(from);
    // Only the focused row can be the answer here, provided it lies in the direction searched;
    // with LVNI_SELECTED set as well it must also be selected.
    if (flags & LVNI_FOCUSED) {
        const bool ahead = up ? state.focus <= first : state.focus >= first;
        const bool selectedToo = !(flags & LVNI_SELECTED) || state.selected.Has(state.focus);
        return state.focus >= 0 && ahead && selectedToo ? state.focus : -1;
    }
    if (flags & LVNI_SELECTED) return up ? state.selected.PreviousFrom(first) : state.selected.NextFrom(first);
    return first;
}

LRESULT HitTest(HWND list, const ListState& state, LVHITTESTINFO* info)
{
    if (!info) return -1;
    // Only the height counts, so a point to the right of the last column still hits its row.
    info->iItem = RowAt(list, state, info->pt.y);
    info->iSubItem = 0;
    if (info->iItem >= 0) {
        info->flags = LVHT_ONITEMLABEL;
    } else {
        const bool below = info->pt.y >= 0 && static_cast<long long>(info->pt.y) / RowHeight(list) + state.top >= state.count;
        info->flags = below ? LVHT_BELOW | LVHT_NOWHERE : LVHT_NOWHERE;
    }
    return info->iItem;
}

LRESULT CALLBACK ListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam)
{
    ListState* state = TrackState<ListState>(list, message);
    if (!state) return DefWindowProcA(list, message, wParam, lParam);
    switch (message) {
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
        // A zero mask means all the bits are replaced. Otherwise only the masked ones change:
        // style 0x21 with mask 0x20 and value 0 becomes 0x01.
        const DWORD mask = wParam ? static_cast<DWORD>(wParam) : ~0u;
        const DWORD previous = state->exStyle;
        state->exStyle = (previous & ~mask) | (static_cast<DWORD>(lParam) & mask);
        return previous;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
        return state->exStyle;
    case LVM_INSERTCOLUMNA:
        return InsertColumn(*state, wParam, reinterpret_cast<const LVCOLUMNA*>(lParam));
    case LVM_SETCOLUMNA:
        return SetColumn(*state, wParam, reinterpret_cast<const LVCOLUMNA*>(lParam));
    case LVM_GETCOLUMNA:
        return GetColumn(*state, wParam, reinterpret_cast<LVCOLUMNA*>(lParam));
    case LVM_DELETECOLUMN:
        if (wParam >= state->columns.size()) return FALSE;
        state->columns.erase(state->columns.begin() + static_cast<std::ptrdiff_t>(wParam));
        Repaint(list, *state);
        return TRUE;
    case LVM_GETCOLUMNWIDTH:
        return wParam < state->columns.size() ? state->columns[wParam].width : 0;
    case LVM_SETCOLUMNWIDTH:
        // The width is a signed low word; without the SHORT cast the negative automatic sizes
        // would arrive as large widths.
        return SetColumnWidth(list, *state, wParam, static_cast<int>(static_cast<SHORT>(LOWORD(lParam))));
    case LVM_SETITEMCOUNT:
        SetCount(list, *state, static_cast<int>(wParam));
        if (!(lParam & LVSICF_NOINVALIDATEALL)) Repaint(list, *state);
        return TRUE;
    case LVM_GETITEMCOUNT:
        return state->count;
    case LVM_DELETEALLITEMS:
        state->focus = state->mark = -1;
        state->top = 0;
        SetCount(list, *state, 0);
        Repaint(list, *state);
        return TRUE;
    case LVM_SETITEMSTATE: {
        const auto* item = reinterpret_cast<const LVITEMA*>(lParam);
        const int index = static_cast<int>(wParam);
        if (!item) return FALSE;
        if (index == -1) {
            ChangeAll(list, *state, item->state, item->stateMask);
            return TRUE;
        }
        if (!InRange(*state, index)) return FALSE;
        ChangeRow(list, *state, index, item->state, item->stateMask);
        return TRUE;
    }
    case LVM_GETITEMSTATE:
        return InRange(*state, static_cast<int>(wParam)) ? StateOfRow(*state, static_cast<int>(wParam)) & lParam : 0;
    case LVM_GETNEXTITEM:
        return NextItem(*state, static_cast<int>(wParam), static_cast<UINT>(lParam));
    case LVM_GETSELECTEDCOUNT:
        return static_cast<LRESULT>(state->selected.Count());
    case LVM_SETSELECTIONMARK: {
        const int item = static_cast<int>(lParam);
        // A row outside the list leaves the mark unchanged and returns it; -1 is let through and
        // clears the mark. On success the previous mark is returned.
        if (item != -1 && !InRange(*state, item)) return state->mark;
        return std::exchange(state->mark, item);
    }
    case LVM_GETSELECTIONMARK:
        return state->mark;
    case LVM_ENSUREVISIBLE:
        if (!InRange(*state, static_cast<int>(wParam))) return FALSE;
        EnsureVisible(list, *state, static_cast<int>(wParam));
        return TRUE;
    case LVM_SCROLL:  // by whole rows in a report list
        // The distance is in pixels and is cut to whole rows: 40 with rows of 16 moves by 2, and
        // 10 does not move. The sum is wide so that a large distance cannot overflow; ClampTop
        // then limits it to the last full page.
        state->top = static_cast<int>(std::clamp<long long>(
            static_cast<long long>(state->top) + static_cast<int>(lParam) / RowHeight(list), 0, state->count));
        ClampTop(list, *state);
        Repaint(list, *state);
        return TRUE;
    case LVM_GETTOPINDEX:
        // No WM_SIZE case adjusts the top when the window grows, so it is brought into range when
        // it is read.
        ClampTop(list, *state);
        return state->top;
    case LVM_GETCOUNTPERPAGE:
        return CountPerPage(list);
    case LVM_GETITEMRECT: {
        auto* rect = reinterpret_cast<RECT*>(lParam);
        if (!rect || !InRange(*state, static_cast<int>(wParam))) return FALSE;
        *rect = RowRect(list, *state, static_cast<int>(wParam));
        return TRUE;
    }
    case LVM_HITTEST:
        return HitTest(list, *state, reinterpret_cast<LVHITTESTINFO*>(lParam));
    case LVM_REDRAWITEMS:
        Repaint(list, *state);
        return TRUE;
    case WM_SETREDRAW:
        state->redraw = wParam != 0;
        Repaint(list, *state);
        return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        if (!IsWindowEnabled(list)) return 0;
        // F10 arrives as WM_SYSKEYDOWN, which is why both messages share this case. The point (-1,
        // -1) tells the receiver that the menu was asked for by key and has no mouse position.
        if (wParam == VK_APPS || (wParam == VK_F10 && GetKeyState(VK_SHIFT) < 0)) {
            SendMessageA(list, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(list), MAKELPARAM(-1, -1));
            return 0;
        }
        // Other system keys go to the default procedure, so Alt combinations keep their usual
        // effect.
        if (message == WM_KEYDOWN) {
            KeyDown(list, *state, wParam);
            return 0;
        }
        break;
    case WM_CHAR:
        // Control characters and characters typed with Ctrl held are not searched for; Enter and
        // Escape, for example, lie below 0x20.
        if (IsWindowEnabled(list) && wParam >= 0x20 && GetKeyState(VK_CONTROL) >= 0)
            TypeAhead(list, *state, static_cast<char>(wParam));
        return 0;
    case WM_CONTEXTMENU:
        // The parent gets the message unchanged, so wParam still names the list as the window
        // clicked.
        if (const HWND parent = GetParent(list)) return SendMessageA(parent, message, wParam, lParam);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        if (!IsWindowEnabled(list)) return 0;
        LeftClick(list, *state, wParam, lParam);
        // Worked out after the selection has changed, because the parent's handlers may have
        // scrolled or shortened the list by then.
        const int row = RowAt(list, *state, static_cast<SHORT>(HIWORD(lParam)));
        TellClick(list, *state, message == WM_LBUTTONDOWN ? NM_CLICK : NM_DBLCLK, row, wParam, lParam);
        return 0;
    }
    case WM_RBUTTONDOWN: {
        if (!IsWindowEnabled(list)) return 0;
        SetFocus(list);
        const int row = RowAt(list, *state, static_cast<SHORT>(HIWORD(lParam)));
        // A right click inside the selection keeps all of it, so a menu opened next can act on
        // every selected row; a click on another row selects that row alone first.
        if (row >= 0 && !state->selected.Has(row)) SelectAlone(list, *state, row);
        TellClick(list, *state, NM_RCLICK, row, wParam, lParam);
        return 0;
    }
    case WM_SETFOCUS: {
        NMHDR header{};
        Notify(list, NM_SETFOCUS, header);
        Repaint(list, *state);
        return 0;
    }
    case WM_KILLFOCUS: {
        // Ends the type-ahead, so text typed before the focus left is not continued when it
        // returns.
        state->typed.clear();
        NMHDR header{};
        Notify(list, NM_KILLFOCUS, header);
        Repaint(list, *state);
        return 0;
    }
    default:
        break;
    }
    return DefWindowProcA(list, message, wParam, lParam);
}

// Registers the window class while this variable is initialised; CListCtrl::Create refers to it.
const bool g_registered = (kelm::ui::detail::RegisterControlClass(WC_LISTVIEWA, &ListProc), true);

/// The text of one cell, asked of the parent (design note 2).
std::string CellText(HWND list, int row, int column)
{
    char buffer[kTextBufferSize] = {};
    NMLVDISPINFOA info{};
    info.item.mask = LVIF_TEXT;
    info.item.iItem = row;
    info.item.iSubItem = column;
    info.item.pszText = buffer;
    info.item.cchTextMax = kTextBufferSize;
    Notify(list, LVN_GETDISPINFOA, info.hdr);
    if (info.item.pszText == buffer) {
        // The parent may have filled the buffer to its last byte, so an end is forced before it is
        // read as a string.
        buffer[kTextBufferSize - 1] = '\0';
        return std::string(buffer);
    }
    // The parent may point at a text of its own instead.
    if (!info.item.pszText) return {};
    // The parent's own text is copied at once, and no more than 260 bytes of it are read even when
    // no terminator comes sooner.
    return std::string(info.item.pszText, strnlen(info.item.pszText, kTextBufferSize));
}

}  // namespace

// Any window that is not a list view, or has no state, gives an empty page. The calling code gets
// copies, so the page stays valid when the list changes afterwards.
kelm::ui::ListPage kelm::ui::ListPageOf(HWND list)
{
    ListPage page;
    ListState* state = kelm::ui::detail::IsWindowClass(list, WC_LISTVIEWA) ? StateOf<ListState>(list) : nullptr;
    if (!state) return page;
    ClampTop(list, *state);
    page.columns = state->columns;
    page.top = state->top;
    page.count = state->count;
    // With top 90, 20 rows to a page and 100 rows, the last row is min(110, 100) - 1 = 99. An
    // empty list gives -1, below the top, and returns with columns but no rows.
    const int last = std::min(state->top + CountPerPage(list), state->count) - 1;
    if (last < state->top) return page;
    NMLVCACHEHINT hint{};
    hint.iFrom = state->top;
    hint.iTo = last;
    // The whole span is announced before the first cell is asked for, so that the parent can fetch
    // its rows together.
    Notify(list, LVN_ODCACHEHINT, hint.hdr);
    // Runs on the page's own copies of top and columns, since `state` may change or go away while
    // the parent answers.
    for (int row = page.top; row <= last; ++row) {
        std::vector<std::string> cells;
        for (size_t column = 0; column < page.columns.size(); ++column)
            cells.push_back(CellText(list, row, static_cast<int>(column)));
        page.rows.push_back(std::move(cells));
        // The parent may have changed the list while answering.
        state = StateOf<ListState>(list);
        // A row that has gone, or a list destroyed meanwhile, gets state 0, so `states` keeps one
        // entry for each entry of `rows`.
        page.states.push_back(state && InRange(*state, row) ? StateOfRow(*state, row) : 0u);
    }
    return page;
}

// ---------------------------------------------------------------------------------------
// The framework's wrapper.

BOOL CListCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    (void)g_registered;
    return CreateEx(0, WC_LISTVIEWA, "", style, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                    parent ? parent->m_hWnd : nullptr, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)));
}

DWORD CListCtrl::SetExtendedStyle(DWORD exStyle)
{
    // The zero mask makes the handler replace the whole extended style, not add to it.
    return static_cast<DWORD>(SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, static_cast<LPARAM>(exStyle)));
}
DWORD CListCtrl::GetExtendedStyle() const
{
    return static_cast<DWORD>(::SendMessageA(m_hWnd, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
}

int CListCtrl::InsertColumn(int column, LPCSTR heading, int format, int width, int subItem)
{
    LVCOLUMNA info{};
    // A negative width is left out of the mask, so the new column keeps its default width.
    info.mask = LVCF_FMT | LVCF_TEXT | (width >= 0 ? LVCF_WIDTH : 0u) | (subItem >= 0 ? LVCF_SUBITEM : 0u);
    info.fmt = format;
    info.cx = width;
    // The const can be cast away because the insert handler only reads the heading and keeps a
    // copy.
    info.pszText = const_cast<LPSTR>(heading ? heading : "");
    info.iSubItem = subItem;
    return static_cast<int>(SendMessage(LVM_INSERTCOLUMNA, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&info)));
}
BOOL CListCtrl::SetColumn(int column, const LVCOLUMN* info)
{
    return static_cast<BOOL>(SendMessage(LVM_SETCOLUMNA, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(info)));
}
BOOL CListCtrl::GetColumn(int column, LVCOLUMN* info) const
{
    return static_cast<BOOL>(
        ::SendMessageA(m_hWnd, LVM_GETCOLUMNA, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(info)));
}
int CListCtrl::GetColumnWidth(int column) const
{
    return static_cast<int>(::SendMessageA(m_hWnd, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0));
}
BOOL CListCtrl::SetColumnWidth(int column, int width)
{
    return static_cast<BOOL>(SendMessage(LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), MAKELPARAM(width, 0)));
}
BOOL CListCtrl::DeleteColumn(int column)
{
    return static_cast<BOOL>(SendMessage(LVM_DELETECOLUMN, static_cast<WPARAM>(column)));
}

void CListCtrl::SetItemCount(int count) { SendMessage(LVM_SETITEMCOUNT, static_cast<WPARAM>(count)); }
BOOL CListCtrl::SetItemCountEx(int count, DWORD flags)
{
    // With LVSICF_NOINVALIDATEALL in the flags the handler skips the repaint; SetItemCount passes
    // none and so always asks for one.
    return static_cast<BOOL>(SendMessage(LVM_SETITEMCOUNT, static_cast<WPARAM>(count), static_cast<LPARAM>(flags)));
}
int CListCtrl::GetItemCount() const { return static_cast<int>(::SendMessageA(m_hWnd, LVM_GETITEMCOUNT, 0, 0)); }
BOOL CListCtrl::DeleteAllItems() { return static_cast<BOOL>(SendMessage(LVM_DELETEALLITEMS)); }

BOOL CListCtrl::SetItemState(int item, UINT state, UINT mask)
{
    LVITEMA info{};
    info.mask = LVIF_STATE;
    info.state = state;
    info.stateMask = mask;
    // Item -1 applies the state to all rows; the handler looks only at `state` and `stateMask`.
    return static_cast<BOOL>(SendMessage(LVM_SETITEMSTATE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&info)));
}
UINT CListCtrl::GetItemState(int item, UINT mask) const
{
    return static_cast<UINT>(::SendMessageA(m_hWnd, LVM_GETITEMSTATE, static_cast<WPARAM>(item), mask));
}
int CListCtrl::GetNextItem(int item, int flags) const
{
    return static_cast<int>(::SendMessageA(m_hWnd, LVM_GETNEXTITEM, static_cast<WPARAM>(item), flags));
}
UINT CListCtrl::GetSelectedCount() const
{
    return static_cast<UINT>(::SendMessageA(m_hWnd, LVM_GETSELECTEDCOUNT, 0, 0));
}
int CListCtrl::SetSelectionMark(int item) { return static_cast<int>(SendMessage(LVM_SETSELECTIONMARK, 0, item)); }
int CListCtrl::GetSelectionMark() const
{
    return static_cast<int>(::SendMessageA(m_hWnd, LVM_GETSELECTIONMARK, 0, 0));
}

BOOL CListCtrl::EnsureVisible(int item, BOOL partialOk)
{
    // `partialOk` is passed on, but the handler does not read it.
    return static_cast<BOOL>(SendMessage(LVM_ENSUREVISIBLE, static_cast<WPARAM>(item), partialOk));
}
BOOL CListCtrl::Scroll(SIZE size)
{
    return static_cast<BOOL>(SendMessage(LVM_SCROLL, static_cast<WPARAM>(size.cx), size.cy));
}
int CListCtrl::GetTopIndex() const { return static_cast<int>(::SendMessageA(m_hWnd, LVM_GETTOPINDEX, 0, 0)); }
int CListCtrl::GetCountPerPage() const
{
    return static_cast<int>(::SendMessageA(m_hWnd, LVM_GETCOUNTPERPAGE, 0, 0));
}
BOOL CListCtrl::GetItemRect(int item, LPRECT rect, UINT code) const
{
    // The code travels in the rectangle's left field, as Win32 has it. The handler overwrites the
    // rectangle without reading the code, so each code gives the full row.
    if (rect) rect->left = static_cast<LONG>(code);
    return static_cast<BOOL>(
        ::SendMessageA(m_hWnd, LVM_GETITEMRECT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(rect)));
}
int CListCtrl::HitTest(POINT point, UINT* flags) const
{
    LVHITTESTINFO info{};
    info.pt = point;
    const int item = HitTest(&info);
    if (flags) *flags = info.flags;
    return item;
}
int CListCtrl::HitTest(LVHITTESTINFO* info) const
{
    return static_cast<int>(::SendMessageA(m_hWnd, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(info)));
}
BOOL CListCtrl::RedrawItems(int first, int last)
{
    // The handler repaints the whole window whatever rows are named.
    return static_cast<BOOL>(SendMessage(LVM_REDRAWITEMS, static_cast<WPARAM>(first), last));
}
void CListCtrl::SetRedraw(BOOL redraw) { SendMessage(WM_SETREDRAW, static_cast<WPARAM>(redraw)); }
