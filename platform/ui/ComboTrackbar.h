// Combo boxes ("ComboBox") and sliders ("msctls_trackbar32"), headless: their messages and
// notifications as on Win32, and the framework's wrappers. Like the other standard controls
// (platform/ui/Controls.h) they keep state and tell their parents; the terminal front end
// reads the state and draws it.
//
// Design notes:
// (1) Combo box: a list of CP932 items, each with pointer-sized data, and a selection (-1:
//     none). CBS_DROPDOWNLIST shows the selected item as the window text; CBS_DROPDOWN (and
//     CBS_SIMPLE) owns an "Edit" child, id 1001, whose text is the window text. Typing into
//     that edit sends CBN_EDITCHANGE and the selection becomes -1. An index out of range
//     gives CB_ERR and changes nothing; CB_SETCURSEL(-1) clears the selection. CB_GETLBTEXT
//     has no buffer size: size the buffer from CB_GETLBTEXTLEN, or use the length-aware
//     CComboBox::GetLBText(int, CString&).
// (2) The window height is the dropped height. The closed field at the top is as high as
//     the font's cell plus 6 pixels (CB_GETITEMHEIGHT(-1)); the list below it shows items of
//     the cell's height (CB_GETITEMHEIGHT(0)). CB_GETDROPPEDCONTROLRECT gives the window
//     rectangle on the screen. The combo places its edit child inside the field, left of
//     the drop button (SM_CXVSCROLL wide), whenever it is made, moved, sized or re-fonted.
// (3) Keys, closed: Up, Down, Home, End, Page Up and Page Down move the selection and send
//     CBN_SELCHANGE; a typed character selects the next item it begins (CP932 pairs
//     whole). F4 or Alt+Down drops the list (CBN_DROPDOWN first, so the parent may refill or
//     resize it). Dropped, the same keys and typed characters move a highlight, each move
//     sending CBN_HIGHLIGHTCHANGE (ours; CB_GETHIGHLIGHT reads it), so a parent follows
//     every move without depending on painting. Enter, Alt+Up, F4 or a click on an item
//     takes the highlight: CBN_SELCHANGE when it changed, CBN_SELENDOK, CBN_CLOSEUP.
//     Escape or losing the focus keeps the old selection: CBN_SELENDCANCEL, CBN_CLOSEUP.
//     The dropped state is already off when those close notices arrive. CB_SHOWDROPDOWN
//     opens (CBN_DROPDOWN) and closes (CBN_CLOSEUP, the selection kept) without the SELEND
//     notices. A disabled combo takes no keys.
// (4) The edit variant's edit child is subclassed by the combo: the keys of note 3 go to
//     the combo, the rest to the edit; the edit's EN_SETFOCUS and EN_KILLFOCUS become
//     CBN_SETFOCUS and CBN_KILLFOCUS. The focus given to the combo passes to its edit.
// (5) Slider: a range (0 to 100 at first), a position always inside it, a line size (1)
//     and a page size (20). A range whose minimum passes its maximum is refused and changes
//     nothing; CSliderCtrl::SetRange orders its two messages so that a new range lying
//     wholly above the old one is still taken. Focused and enabled, Left/Up (TB_LINEUP),
//     Right/Down (TB_LINEDOWN), Page Up (TB_PAGEUP), Page Down (TB_PAGEDOWN), Home (TB_TOP)
//     and End (TB_BOTTOM) move the position (clamped), then send WM_HSCROLL (WM_VSCROLL for
//     TBS_VERT) with the code and the slider as lParam to the parent, and TB_ENDTRACK when
//     the key is released.
#pragma once

#include "platform/CString.h"
#include "platform/res/ResourceDefs.h"
#include "platform/ui/CWnd.h"
#include "platform/ui/Controls.h"
#include "platform/ui/WinUser.h"

#define WC_COMBOBOXA "ComboBox"
#define CB_OKAY 0
#define CB_ERR (-1)
#define CB_ERRSPACE (-2)

#define CB_LIMITTEXT 0x0141u
#define CB_ADDSTRING 0x0143u
#define CB_DELETESTRING 0x0144u
#define CB_GETCOUNT 0x0146u
#define CB_GETCURSEL 0x0147u
#define CB_GETLBTEXT 0x0148u  // unbounded: size the buffer from CB_GETLBTEXTLEN
#define CB_GETLBTEXTLEN 0x0149u
#define CB_INSERTSTRING 0x014Au
#define CB_RESETCONTENT 0x014Bu
#define CB_SELECTSTRING 0x014Du
#define CB_SETCURSEL 0x014Eu
#define CB_SHOWDROPDOWN 0x014Fu
#define CB_GETITEMDATA 0x0150u
#define CB_SETITEMDATA 0x0151u
#define CB_GETDROPPEDCONTROLRECT 0x0152u
#define CB_GETITEMHEIGHT 0x0154u
#define CB_GETDROPPEDSTATE 0x0157u
#define CB_FINDSTRINGEXACT 0x0158u
/// Ours: the highlighted item of the dropped list (the selection while closed).
#define CB_GETHIGHLIGHT (WM_USER + 0x0400u)

#define CBN_ERRSPACE (-1)
#define CBN_DBLCLK 2
#define CBN_SETFOCUS 3
#define CBN_KILLFOCUS 4
#define CBN_EDITCHANGE 5
#define CBN_EDITUPDATE 6
#define CBN_DROPDOWN 7
#define CBN_CLOSEUP 8
#define CBN_SELENDOK 9
#define CBN_SELENDCANCEL 10
/// Ours: the highlight of the dropped list moved (design note 3).
#define CBN_HIGHLIGHTCHANGE 0x0800

/// The id of a combo box's edit child.
#define IDC_COMBO_EDIT 1001

struct COMBOBOXINFO {
    DWORD cbSize;
    RECT rcItem;    // the field (the edit's rectangle), in the combo's client coordinates
    RECT rcButton;  // the drop button
    DWORD stateButton;
    HWND hwndCombo;
    HWND hwndItem;  // the edit child; the combo itself for a drop-down list
    HWND hwndList;  // null: the list is drawn by the front end, it has no window
};
typedef COMBOBOXINFO* PCOMBOBOXINFO;

#define STATE_SYSTEM_PRESSED 0x00000008u

/// FALSE for a window that is no combo box or a cbSize that is not sizeof(COMBOBOXINFO).
BOOL GetComboBoxInfo(HWND combo, PCOMBOBOXINFO info) noexcept;

#define TRACKBAR_CLASSA "msctls_trackbar32"
#define TBM_GETPOS (WM_USER)
#define TBM_GETRANGEMIN (WM_USER + 1)
#define TBM_GETRANGEMAX (WM_USER + 2)
#define TBM_SETPOS (WM_USER + 5)
#define TBM_SETRANGE (WM_USER + 6)
#define TBM_SETRANGEMIN (WM_USER + 7)
#define TBM_SETRANGEMAX (WM_USER + 8)
#define TBM_SETPAGESIZE (WM_USER + 21)
#define TBM_GETPAGESIZE (WM_USER + 22)
#define TBM_SETLINESIZE (WM_USER + 23)
#define TBM_GETLINESIZE (WM_USER + 24)

#define TB_LINEUP 0
#define TB_LINEDOWN 1
#define TB_PAGEUP 2
#define TB_PAGEDOWN 3
#define TB_THUMBPOSITION 4
#define TB_THUMBTRACK 5
#define TB_TOP 6
#define TB_BOTTOM 7
#define TB_ENDTRACK 8

class CComboBox : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    int AddString(LPCSTR text);
    int InsertString(int index, LPCSTR text);
    int DeleteString(UINT index);
    void ResetContent();
    int GetCount() const;
    int GetCurSel() const;
    int SetCurSel(int index);
    int GetLBTextLen(int index) const;
    /// Unbounded, as CB_GETLBTEXT: the buffer must hold GetLBTextLen(index) + 1 bytes.
    int GetLBText(int index, LPSTR text) const;
    /// The item's whole text; empty (and CB_ERR returned) for an index out of range.
    int GetLBText(int index, CString& text) const;
    int SetItemData(int index, DWORD_PTR data);
    DWORD_PTR GetItemData(int index) const;
    int SetItemDataPtr(int index, void* data);
    void* GetItemDataPtr(int index) const;
    int FindStringExact(int startAfter, LPCSTR text) const;
    int SelectString(int startAfter, LPCSTR text);
    int GetItemHeight(int index) const;
    void ShowDropDown(BOOL show = TRUE);
    BOOL GetDroppedState() const;
    void GetDroppedControlRect(LPRECT rect) const;
    BOOL LimitText(int characters);
};

class CSliderCtrl : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    int GetRangeMin() const;
    int GetRangeMax() const;
    void GetRange(int& minimum, int& maximum) const;
    void SetRangeMin(int minimum, BOOL redraw = FALSE);
    void SetRangeMax(int maximum, BOOL redraw = FALSE);
    void SetRange(int minimum, int maximum, BOOL redraw = FALSE);
    int GetPos() const;
    void SetPos(int position);
    int GetPageSize() const;
    int SetPageSize(int size);
    int GetLineSize() const;
    int SetLineSize(int size);
};
