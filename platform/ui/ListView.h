// The report list ("SysListView32"), headless, for owner-data lists only: the list keeps a
// row count, the columns and the rows' selected and focused states, and asks its parent
// for the texts of the rows it shows. The framework's wrapper is CListCtrl.
//
// Design notes:
// (1) Rows are laid out from the top of the client area, one per row height (the cell
//     height of the list's font, WM_SETFONT's or the system font); a page is the rows that
//     fit whole (at least one). The top row is always kept inside the list: from 0 to
//     count - page (0 when the list is shorter than a page).
// (2) Texts: kelm::ui::ListPageOf is what the terminal front end and the tests' snapshots
//     call. It sends one LVN_ODCACHEHINT naming only rows that exist (top to the last
//     visible row, never past count - 1), then one LVN_GETDISPINFO per visible cell, with a
//     buffer and its size; the text is read up to its NUL and never past the buffer (the
//     list ends the buffer with a NUL itself). Nothing is asked for rows off screen.
// (3) States: LVM_SETITEMSTATE of one row sends LVN_ITEMCHANGED with the old and new
//     state when they differ; focusing a row first takes the focus off the row that had
//     it (its own LVN_ITEMCHANGED). Row -1 changes every row and sends one LVN_ITEMCHANGED
//     with item -1. A Shift range selects rows in one LVN_ODSTATECHANGED. A row out of
//     range gives FALSE (or -1, or 0) and changes nothing; a smaller count drops the
//     selection, the focus and the mark past the end.
// (4) Keys, when enabled: LVN_KEYDOWN first, always (a list of 0 rows does nothing more).
//     Up, Down, Page Up, Page Down, Home, End move the focus and select the row alone;
//     with Shift they select from the selection mark to it; with Ctrl they move the focus
//     only. Ctrl+Space toggles the focused row, Space selects it. Page Down goes to the
//     last row of the page, and from there a page on (Page Up likewise upwards). Typed
//     characters build a type-ahead text, started again after 1 s without typing
//     (GetTickCount), sent as LVN_ODFINDITEM: a new text starts at the row after the focus,
//     the same character typed again moves on to the next row with the one-character text,
//     a longer text starts at the focused row; the parent's answer is selected alone. The
//     menu key and Shift+F10 send WM_CONTEXTMENU to the list with the position -1, -1,
//     which passes it to its parent.
// (5) Mouse: a left click focuses the list, then selects the row alone (Ctrl toggles it,
//     Shift selects from the mark), sends NM_CLICK with the row; a click on no row clears
//     the selection (without Ctrl or Shift) and sends NM_CLICK with item -1. A double click
//     does the same, then NM_DBLCLK. A right click selects an unselected row alone and
//     sends NM_RCLICK. NM_SETFOCUS and NM_KILLFOCUS follow the focus.
// Messages are handled on the list's own thread.
#pragma once

#include <string>
#include <vector>

#include "platform/res/ResourceDefs.h"  // the LVS_ styles
#include "platform/ui/CWnd.h"
#include "platform/ui/WinUser.h"

#define WC_LISTVIEWA "SysListView32"

#define WM_SETREDRAW 0x000Bu


#define LVS_EX_GRIDLINES 0x00000001u
#define LVS_EX_FULLROWSELECT 0x00000020u
#define LVS_EX_ONECLICKACTIVATE 0x00000040u
#define LVS_EX_TWOCLICKACTIVATE 0x00000080u

#define LVM_FIRST 0x1000u
#define LVM_GETITEMCOUNT (LVM_FIRST + 4)
#define LVM_DELETEALLITEMS (LVM_FIRST + 9)
#define LVM_GETNEXTITEM (LVM_FIRST + 12)
#define LVM_GETITEMRECT (LVM_FIRST + 14)
#define LVM_HITTEST (LVM_FIRST + 18)
#define LVM_ENSUREVISIBLE (LVM_FIRST + 19)
#define LVM_SCROLL (LVM_FIRST + 20)
#define LVM_REDRAWITEMS (LVM_FIRST + 21)
#define LVM_GETCOLUMNA (LVM_FIRST + 25)
#define LVM_SETCOLUMNA (LVM_FIRST + 26)
#define LVM_INSERTCOLUMNA (LVM_FIRST + 27)
#define LVM_DELETECOLUMN (LVM_FIRST + 28)
#define LVM_GETCOLUMNWIDTH (LVM_FIRST + 29)
#define LVM_SETCOLUMNWIDTH (LVM_FIRST + 30)
#define LVM_GETTOPINDEX (LVM_FIRST + 39)
#define LVM_GETCOUNTPERPAGE (LVM_FIRST + 40)
#define LVM_SETITEMSTATE (LVM_FIRST + 43)
#define LVM_GETITEMSTATE (LVM_FIRST + 44)
#define LVM_SETITEMCOUNT (LVM_FIRST + 47)
#define LVM_GETSELECTEDCOUNT (LVM_FIRST + 50)
#define LVM_SETEXTENDEDLISTVIEWSTYLE (LVM_FIRST + 54)
#define LVM_GETEXTENDEDLISTVIEWSTYLE (LVM_FIRST + 55)
#define LVM_GETSELECTIONMARK (LVM_FIRST + 66)
#define LVM_SETSELECTIONMARK (LVM_FIRST + 67)
#define LVM_GETCOLUMN LVM_GETCOLUMNA
#define LVM_SETCOLUMN LVM_SETCOLUMNA
#define LVM_INSERTCOLUMN LVM_INSERTCOLUMNA

#define LVSICF_NOINVALIDATEALL 0x00000001u
#define LVSICF_NOSCROLL 0x00000002u

#define LVIS_FOCUSED 0x0001u
#define LVIS_SELECTED 0x0002u
#define LVIF_TEXT 0x0001u
#define LVIF_STATE 0x0008u

#define LVNI_ALL 0x0000u
#define LVNI_FOCUSED 0x0001u
#define LVNI_SELECTED 0x0002u
#define LVNI_ABOVE 0x0100u
#define LVNI_BELOW 0x0200u

#define LVIR_BOUNDS 0
#define LVHT_NOWHERE 0x0001u
#define LVHT_ONITEMLABEL 0x0004u
#define LVHT_ONITEM 0x000Eu
#define LVHT_BELOW 0x0010u

#define LVCF_FMT 0x0001u
#define LVCF_WIDTH 0x0002u
#define LVCF_TEXT 0x0004u
#define LVCF_SUBITEM 0x0008u
#define LVCFMT_LEFT 0x0000
#define LVCFMT_RIGHT 0x0001
#define LVCFMT_CENTER 0x0002
#define LVSCW_AUTOSIZE (-1)
#define LVSCW_AUTOSIZE_USEHEADER (-2)

#define NM_CLICK (0u - 2u)
#define NM_DBLCLK (0u - 3u)
#define NM_RCLICK (0u - 5u)
#define NM_SETFOCUS (0u - 7u)
#define NM_KILLFOCUS (0u - 8u)
#define LVN_ITEMCHANGED (0u - 101u)
#define LVN_ODCACHEHINT (0u - 113u)
#define LVN_ODSTATECHANGED (0u - 115u)
#define LVN_GETDISPINFOA (0u - 150u)
#define LVN_ODFINDITEMA (0u - 152u)
#define LVN_KEYDOWN (0u - 155u)
#define LVN_GETDISPINFO LVN_GETDISPINFOA
#define LVN_ODFINDITEM LVN_ODFINDITEMA

#define LVFI_STRING 0x0002u
#define LVFI_PARTIAL 0x0008u

struct LVCOLUMNA {
    UINT mask;
    int fmt;
    int cx;
    LPSTR pszText;
    int cchTextMax;
    int iSubItem;
};
typedef LVCOLUMNA LVCOLUMN;
typedef LVCOLUMNA* LPLVCOLUMN;

struct LVITEMA {
    UINT mask;
    int iItem;
    int iSubItem;
    UINT state;
    UINT stateMask;
    LPSTR pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
};
typedef LVITEMA LVITEM;
typedef LVITEMA* LPLVITEM;

struct LVHITTESTINFO {
    POINT pt;
    UINT flags;
    int iItem;
    int iSubItem;
};

struct NMLISTVIEW {
    NMHDR hdr;
    int iItem;
    int iSubItem;
    UINT uNewState;
    UINT uOldState;
    UINT uChanged;
    POINT ptAction;
    LPARAM lParam;
};
typedef NMLISTVIEW* LPNMLISTVIEW;

/// NM_CLICK, NM_DBLCLK, NM_RCLICK.
struct NMITEMACTIVATE {
    NMHDR hdr;
    int iItem;
    int iSubItem;
    UINT uNewState;
    UINT uOldState;
    UINT uChanged;
    POINT ptAction;
    LPARAM lParam;
    UINT uKeyFlags;
};
typedef NMITEMACTIVATE* LPNMITEMACTIVATE;

struct NMLVDISPINFOA {
    NMHDR hdr;
    LVITEMA item;
};
typedef NMLVDISPINFOA NMLVDISPINFO;

struct NMLVCACHEHINT {
    NMHDR hdr;
    int iFrom;
    int iTo;
};
typedef NMLVCACHEHINT* LPNMLVCACHEHINT;

struct LVFINDINFOA {
    UINT flags;
    LPCSTR psz;
    LPARAM lParam;
    POINT pt;
    UINT vkDirection;
};

/// LVN_ODFINDITEM: the parent answers the row found, or -1.
struct NMLVFINDITEMA {
    NMHDR hdr;
    int iStart;
    LVFINDINFOA lvfi;
};
typedef NMLVFINDITEMA NMLVFINDITEM;

struct NMLVODSTATECHANGE {
    NMHDR hdr;
    int iFrom;
    int iTo;
    UINT uNewState;
    UINT uOldState;
};
typedef NMLVODSTATECHANGE* LPNMLVODSTATECHANGE;

struct NMLVKEYDOWN {
    NMHDR hdr;
    WORD wVKey;
    UINT flags;
};
typedef NMLVKEYDOWN* LPNMLVKEYDOWN;

namespace kelm::ui {

struct ListColumn {
    int format = LVCFMT_LEFT;
    int width = 0;
    std::string heading;
};

/// What a list shows now (design note 2): its columns, the top row, and the visible rows'
/// texts (CP932, as the parent gave them) and states.
struct ListPage {
    std::vector<ListColumn> columns;
    int top = 0;
    int count = 0;
    std::vector<std::vector<std::string>> rows;  // rows[i][column] is row top + i
    std::vector<UINT> states;                    // LVIS_SELECTED, LVIS_FOCUSED of each
};

/// Asks the parent for the visible texts (design note 2), on the list's thread. Empty for
/// a window that is no list.
ListPage ListPageOf(HWND list);

}  // namespace kelm::ui

class CListCtrl : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    DWORD SetExtendedStyle(DWORD exStyle);
    DWORD GetExtendedStyle() const;

    int InsertColumn(int column, LPCSTR heading, int format = LVCFMT_LEFT, int width = -1, int subItem = -1);
    BOOL SetColumn(int column, const LVCOLUMN* info);
    BOOL GetColumn(int column, LVCOLUMN* info) const;
    int GetColumnWidth(int column) const;
    BOOL SetColumnWidth(int column, int width);
    BOOL DeleteColumn(int column);

    void SetItemCount(int count);
    BOOL SetItemCountEx(int count, DWORD flags = LVSICF_NOINVALIDATEALL);
    int GetItemCount() const;
    BOOL DeleteAllItems();

    BOOL SetItemState(int item, UINT state, UINT mask);
    UINT GetItemState(int item, UINT mask) const;
    int GetNextItem(int item, int flags) const;
    UINT GetSelectedCount() const;
    int SetSelectionMark(int item);
    int GetSelectionMark() const;

    BOOL EnsureVisible(int item, BOOL partialOk);
    BOOL Scroll(SIZE size);
    int GetTopIndex() const;
    int GetCountPerPage() const;
    BOOL GetItemRect(int item, LPRECT rect, UINT code) const;
    int HitTest(POINT point, UINT* flags = nullptr) const;
    int HitTest(LVHITTESTINFO* info) const;
    BOOL RedrawItems(int first, int last);
    void SetRedraw(BOOL redraw = TRUE);
};
