// The report list of the main view's sections (control 1000) and phrases (control 1003): an
// owner-data list whose rows exist only as a count, one integer per row (the section or
// phrase id) and one text per row, which the view fills and reads. Its selection operations
// always leave exactly one focused row, the mouse may not act outside the rows nor add to a
// selection with Ctrl, and key releases are passed on to the view.
#pragma once

#include <vector>

#include "platform/CString.h"
#include "platform/ui/ListView.h"

/// What a list posts its parent when a key is released: wParam the key, lParam the list's
/// window.
inline constexpr UINT WM_LIST_KEY_RELEASED = WM_USER + 5000;

/// The list of one column of ids and texts. Owns its arrays; the last row of a list is the
/// end row (of the book, of the section). UI thread (the list's window's thread).
class CBookListCtrl : public CListCtrl {
public:
    /// The styles the list adds when it is subclassed: owner data and show selection always,
    /// and grid lines, full-row select, one- and two-click activate.
    static constexpr DWORD kAddedStyles = LVS_OWNERDATA | LVS_SHOWSELALWAYS;
    static constexpr DWORD kAddedExStyles =
        LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_ONECLICKACTIVATE | LVS_EX_TWOCLICKACTIVATE;

    CBookListCtrl() = default;

    /// Both arrays sized to `count` (new rows 0 and empty), and the list's row count, without
    /// invalidating the whole list. Negative counts are 0.
    void SetRowCount(int count);
    /// Deletes every row of the list and empties both arrays.
    void DeleteAllRows();
    /// The rows of the arrays.
    int GetRowCount() const noexcept { return static_cast<int>(m_rowData.size()); }

    /// The row's value; -1 for a negative row or one past the arrays.
    int GetRowData(int row) const noexcept;
    /// Stores the row's value: 1; 0 (nothing changed) for a row outside the arrays.
    int SetRowData(int row, int value);
    /// Inserts `value` and an empty text before `row` (at the count: appends): 1; 0 (nothing
    /// changed) for a row outside 0 to the count. The list's row count is the caller's.
    int InsertRowData(int row, int value);
    /// The row's text; null outside the arrays.
    LPCSTR GetRowText(int row) const noexcept;
    /// Stores the row's text: 1; 0 (nothing changed) outside the arrays.
    int SetRowText(int row, LPCSTR text);

    /// Row -1: the focused row. TRUE when the row is selected and, with `needData`, its
    /// value is nonzero; FALSE without a focused row.
    BOOL IsSelected(int row, BOOL needData) const;
    /// Deselects every selected row other than the focused one, then takes selection and
    /// focus off the focused row.
    void ClearSelection();
    /// `mode` -1: ClearSelection; any other: selection and focus off every row. Then the row
    /// is selected, focused and the selection mark. Nothing more for a row outside the list.
    void SetCurItem(int row, int mode);
    /// SetCurItem, then the row is scrolled into view.
    void SelectItem(int row, int mode);
    /// Selects `row` alone with `top` as the first visible row; when the row would not be
    /// visible under `top` (above it, or a page or more below it), the row becomes the top.
    void SelectAndScroll(int row, int top);
    /// Selects every row but the last (the end row).
    void SelectAllRecords();
    /// The count of selected rows with a nonzero value; the first and last of them become
    /// the range (0, 0 when there is none).
    int GetSelectedRange();
    int GetRangeFirst() const noexcept { return m_nRangeFirst; }
    int GetRangeLast() const noexcept { return m_nRangeLast; }
    /// SelectItem(0, -1).
    void SelectFirst();
    /// The row above the focused one, when there is one.
    void SelectPrev();
    /// The row below the focused one, when it is within the list.
    void SelectNext();
    /// The row last + `offset`, clamped to 0 .. last row (-1: the last record above the end
    /// row); nothing for a list of no rows.
    void SelectFromEnd(int offset);

    /// Swallows the input method's processing key (key down or system key down).
    BOOL PreTranslateMessage(MSG* message) override;

protected:
    void PreSubclassWindow() override;
    /// The mouse rules and the key releases passed on.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    /// The row under a client point, -1 for none.
    int RowAt(LPARAM point) const;
    int FocusedRow() const { return GetNextItem(-1, LVNI_FOCUSED); }

    std::vector<int> m_rowData;
    std::vector<CString> m_rowText;
    int m_nRangeFirst = 0;
    int m_nRangeLast = 0;
};
