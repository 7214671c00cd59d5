// The list box ("ListBox"), headless: a single-selection list of CP932 strings, its
// messages and notifications as on Win32, and the framework's wrapper. Like the other
// standard controls it keeps state and tells its parent; the terminal front end reads the
// state and draws it.
//
// Design notes:
// (1) Items: each a CP932 text kept whole whatever its length (the front end shows it cut,
//     LB_GETTEXT gives it whole), with pointer-sized data. LBS_SORT places LB_ADDSTRING's
//     item by its text, case ignored; LB_INSERTSTRING places it where asked (-1: the end).
//     An index outside the list gives LB_ERR and changes nothing. LB_GETTEXT has no buffer
//     size: size the buffer from LB_GETTEXTLEN, or use the length-aware
//     CListBox::GetText(int, CString&).
// (2) Selection: one item or none (-1). An item inserted at or before the selection moves
//     it down; deleting the selected item leaves none selected; LB_RESETCONTENT leaves none.
//     LB_SETCURSEL(-1) clears it and, as on Win32, answers LB_ERR. Messages never notify.
// (3) Keys, focused and enabled: Up, Down, Home, End, Page Up and Page Down (a page is the
//     items that show, less one) move the selection; a typed character selects the next
//     item it begins (a CP932 pair whole). With LBS_NOTIFY each move that changes the
//     selection sends LBN_SELCHANGE; Enter and a double click on an item send LBN_DBLCLK,
//     so a keyboard user reaches what a double click does (the list asks the dialog for
//     Enter only with LBS_NOTIFY); the focus comes and goes with LBN_SETFOCUS and
//     LBN_KILLFOCUS. A click selects the item under it.
// (4) Items are as high as the font's cell; the top index follows the selection so that it
//     shows.
#pragma once

#include "platform/CString.h"
#include "platform/res/ResourceDefs.h"
#include "platform/ui/CWnd.h"
#include "platform/ui/WinUser.h"

#define WC_LISTBOXA "ListBox"
#define LB_OKAY 0
#define LB_ERR (-1)
#define LB_ERRSPACE (-2)

#define LB_ADDSTRING 0x0180u
#define LB_INSERTSTRING 0x0181u
#define LB_DELETESTRING 0x0182u
#define LB_RESETCONTENT 0x0184u
#define LB_SETCURSEL 0x0186u
#define LB_GETCURSEL 0x0188u
#define LB_GETTEXT 0x0189u  // unbounded: size the buffer from LB_GETTEXTLEN
#define LB_GETTEXTLEN 0x018Au
#define LB_GETCOUNT 0x018Bu
#define LB_SELECTSTRING 0x018Cu
#define LB_GETTOPINDEX 0x018Eu
#define LB_FINDSTRING 0x018Fu
#define LB_SETTOPINDEX 0x0197u
#define LB_GETITEMDATA 0x0199u
#define LB_SETITEMDATA 0x019Au
#define LB_GETITEMHEIGHT 0x01A1u
#define LB_FINDSTRINGEXACT 0x01A2u

#define LBN_ERRSPACE (-2)
#define LBN_SELCHANGE 1
#define LBN_DBLCLK 2
#define LBN_SELCANCEL 3
#define LBN_SETFOCUS 4
#define LBN_KILLFOCUS 5

/// The framework's list box: thin calls of the messages above. UI thread only.
class CListBox : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    int AddString(LPCSTR text);
    int InsertString(int index, LPCSTR text);
    /// The count left, or LB_ERR for an index outside the list.
    int DeleteString(UINT index);
    void ResetContent();
    int GetCount() const;
    int GetCurSel() const;
    int SetCurSel(int index);
    int GetTextLen(int index) const;
    /// Unbounded, as LB_GETTEXT: the buffer must hold GetTextLen(index) + 1 bytes.
    int GetText(int index, LPSTR text) const;
    /// The item's whole text; empty for an index outside the list.
    void GetText(int index, CString& text) const;
    int SetItemData(int index, DWORD_PTR data);
    DWORD_PTR GetItemData(int index) const;
    int SetItemDataPtr(int index, void* data);
    void* GetItemDataPtr(int index) const;
    int FindString(int startAfter, LPCSTR text) const;
    int FindStringExact(int startAfter, LPCSTR text) const;
    int SelectString(int startAfter, LPCSTR text);
    int GetTopIndex() const;
    int SetTopIndex(int index);
    int GetItemHeight(int index) const;
};
