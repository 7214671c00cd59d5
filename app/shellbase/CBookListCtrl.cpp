/*
 * Backs an owner-data list view with two parallel arrays, one of values and one of texts, both
 * indexed by row. SetRowCount and DeleteAllRows change the arrays and the control together, while
 * InsertRowData changes the arrays only. The functions that move to a single row all end in
 * SetCurItem, which clears the old selection before it sets the new one. WindowProc filters mouse
 * messages before the base class can act on them.
 */
#include "app/shellbase/CBookListCtrl.h"

#include <algorithm>

#include "platform/res/ResourceDefs.h"

void CBookListCtrl::PreSubclassWindow()
{
    CListCtrl::PreSubclassWindow();
    ModifyStyle(0, kAddedStyles);
    // The current extended styles are merged in, so those already set on the control survive.
    SetExtendedStyle(GetExtendedStyle() | kAddedExStyles);
}

void CBookListCtrl::SetRowCount(int count)
{
    count = std::max(count, 0);
    // Rows that remain keep their values and texts; only added rows start at 0 and empty, and
    // shrinking drops rows from the end.
    m_rowData.resize(static_cast<size_t>(count), 0);
    m_rowText.resize(static_cast<size_t>(count));
    SetItemCountEx(count, LVSICF_NOINVALIDATEALL);
}

void CBookListCtrl::DeleteAllRows()
{
    DeleteAllItems();
    m_rowData.clear();
    m_rowText.clear();
}

int CBookListCtrl::GetRowData(int row) const noexcept
{
    return row >= 0 && row < GetRowCount() ? m_rowData[static_cast<size_t>(row)] : -1;
}

int CBookListCtrl::SetRowData(int row, int value)
{
    if (row < 0 || row >= GetRowCount()) return 0;
    m_rowData[static_cast<size_t>(row)] = value;
    return 1;
}

int CBookListCtrl::InsertRowData(int row, int value)
{
    if (row < 0 || row > GetRowCount()) return 0;
    m_rowData.insert(m_rowData.begin() + row, value);
    m_rowText.insert(m_rowText.begin() + row, CString());
    return 1;
}

LPCSTR CBookListCtrl::GetRowText(int row) const noexcept
{
    return row >= 0 && row < GetRowCount() ? static_cast<LPCSTR>(m_rowText[static_cast<size_t>(row)]) : nullptr;
}

int CBookListCtrl::SetRowText(int row, LPCSTR text)
{
    if (row < 0 || row >= GetRowCount()) return 0;
    m_rowText[static_cast<size_t>(row)] = text;
    return 1;
}

BOOL CBookListCtrl::IsSelected(int row, BOOL needData) const
{
    if (row == -1) row = FocusedRow();
    if (row < 0) return FALSE;
    if (!(GetItemState(row, LVIS_SELECTED) & LVIS_SELECTED)) return FALSE;
    return !needData || GetRowData(row) != 0 ? TRUE : FALSE;
}

void CBookListCtrl::ClearSelection()
{
    const int focused = FocusedRow();
    // Each search starts after the row just handled, so clearing a row does not disturb the walk.
    for (int row = GetNextItem(-1, LVNI_SELECTED); row >= 0; row = GetNextItem(row, LVNI_SELECTED))
        if (row != focused) SetItemState(row, 0, LVIS_SELECTED);
    if (focused >= 0) SetItemState(focused, 0, LVIS_SELECTED | LVIS_FOCUSED);
}

void CBookListCtrl::SetCurItem(int row, int mode)
{
    if (mode == -1)
        ClearSelection();
    else
        SetItemState(-1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    // Checked after the clearing, so a row outside the list, such as -1, leaves nothing selected.
    if (row < 0 || row >= GetItemCount()) return;
    SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    // The selection mark is the anchor from which a Shift selection extends.
    SetSelectionMark(row);
}

void CBookListCtrl::SelectItem(int row, int mode)
{
    SetCurItem(row, mode);
    if (row >= 0 && row < GetItemCount()) EnsureVisible(row, FALSE);
}

void CBookListCtrl::SelectAndScroll(int row, int top)
{
    // A row a whole page below the top would not be shown either, so it counts as below.
    const int page = std::max(GetCountPerPage(), 1);
    // With a page of 10 and top 20, rows 20 to 29 keep that top, while row 30 or row 19 becomes
    // the top itself.
    if (row < top || row >= top + page) top = row;
    SetCurItem(row, -1);
    if (GetItemCount() <= 0) return;
    // Scroll moves by a relative distance in pixels, so the list first returns to row 0. Top 20
    // with rows 16 high then scrolls down by 320.
    EnsureVisible(0, FALSE);
    RECT rowRect{};
    if (top > 0 && GetItemRect(0, &rowRect, LVIR_BOUNDS)) Scroll(SIZE{0, top * (rowRect.bottom - rowRect.top)});
}

void CBookListCtrl::SelectAllRecords()
{
    const int count = GetItemCount();
    if (count <= 1) return;
    SetItemState(-1, LVIS_SELECTED, LVIS_SELECTED);
    SetItemState(count - 1, 0, LVIS_SELECTED);
}

int CBookListCtrl::GetSelectedRange()
{
    int found = 0;
    m_nRangeFirst = 0;
    m_nRangeLast = 0;
    // The range may span rows that do not count: with rows 2, 3 and 5 selected and row 3 holding
    // 0, the result is 2 and the range 2 to 5.
    for (int row = GetNextItem(-1, LVNI_SELECTED); row >= 0; row = GetNextItem(row, LVNI_SELECTED)) {
        if (GetRowData(row) == 0) continue;
        if (found++ == 0) m_nRangeFirst = row;
        m_nRangeLast = row;
    }
    return found;
}

void CBookListCtrl::SelectFirst()
{
    SelectItem(0, -1);
}

void CBookListCtrl::SelectPrev()
{
    const int focused = FocusedRow();
    if (focused > 0) SelectItem(focused - 1, -1);
}

void CBookListCtrl::SelectNext()
{
    // Without a focused row this is -1 + 1, so the first row is selected; SelectPrev does nothing
    // in that case.
    const int next = FocusedRow() + 1;
    if (next < GetItemCount()) SelectItem(next, -1);
}

void CBookListCtrl::SelectFromEnd(int offset)
{
    const int last = GetItemCount() - 1;
    if (last < 0) return;
    // In a list of 10 rows, offset -1 gives row 8, and -20 is clamped to row 0.
    SelectItem(std::clamp(last + offset, 0, last), -1);
}

BOOL CBookListCtrl::PreTranslateMessage(MSG* message)
{
    if ((message->message == WM_KEYDOWN || message->message == WM_SYSKEYDOWN) && message->wParam == VK_PROCESSKEY)
        return TRUE;
    return CListCtrl::PreTranslateMessage(message);
}

int CBookListCtrl::RowAt(LPARAM point) const
{
    // The coordinates are signed 16-bit values: without the cast, 0xFFFF would read as 65535
    // instead of -1.
    const POINT at{static_cast<SHORT>(LOWORD(point)), static_cast<SHORT>(HIWORD(point))};
    return HitTest(at);
}

LRESULT CBookListCtrl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_LBUTTONDOWN:
        // Returning without the base class keeps a click on the empty area from clearing the
        // selection.
        if (RowAt(lParam) < 0) return 0;
        // Ctrl does not add to a selection: the clicked row ends up selected alone.
        if (wParam & MK_CONTROL) ClearSelection();
        break;
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
        if (RowAt(lParam) < 0) return 0;
        break;
    case WM_KEYUP:
    case WM_SYSKEYUP:
        if (CWnd* parent = GetParent())
            ::PostMessageA(parent->m_hWnd, WM_LIST_KEY_RELEASED, wParam, reinterpret_cast<LPARAM>(m_hWnd));
        break;
    default:
        break;
    }
    return CListCtrl::WindowProc(message, wParam, lParam);
}
