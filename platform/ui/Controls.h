// The standard controls, headless: their window classes ("msctls_progress32", "ScrollBar"),
// messages and notifications as on Win32, and the framework's wrappers. They keep state
// and tell their parents; the terminal front end reads the state and draws it.
//
// Design notes:
// (1) Progress bar: a range (0 to 100 at first; a minimum above the maximum is refused and
//     changes nothing), a position always inside it (PBM_SETPOS and PBM_DELTAPOS clamp),
//     a step (10 at first) that PBM_STEPIT adds, starting again from the minimum once it
//     passes the maximum, as on Win32. Each change that shows marks the bar for rendering.
//     A worker thread posts PBM_SETPOS (sends between threads are refused).
// (2) Scroll bar: range, page, position and track position as SCROLLINFO has them; the
//     position is kept inside [min, max - max(page - 1, 0)] and the page inside the range.
//     Focused and enabled, Left/Up, Right/Down, Page Up, Page Down, Home and End send
//     WM_HSCROLL (WM_VSCROLL for SBS_VERT) with SB_LINELEFT, SB_LINERIGHT, SB_PAGELEFT,
//     SB_PAGERIGHT, SB_LEFT, SB_RIGHT and the bar as lParam to the parent, and SB_ENDSCROLL
//     when the key is released. The bar does not move itself: the parent sets the position,
//     as on Win32.
// (3) Single-line edit ("Edit"): its text is exactly the CP932 bytes set, typed or pasted;
//     nothing is converted, so any code survives set, type and get. The caret and the
//     selection count UTF-16 units (one per CP932 character) at the messages and bytes
//     inside. EM_SETSEL clamps past the end; (0, -1) selects all, a start of -1 removes the
//     selection, a reversed pair selects the range with the caret at the end argument.
//     Typed WM_CHAR bytes: a lead byte waits for its trail byte; a lead byte followed by
//     no trail byte is dropped and traced. EM_LIMITTEXT counts characters; an insertion
//     beyond it is cut at a character and EN_MAXTEXT sent. Left, Right, Home, End (Shift
//     selecting), Delete, Backspace, Ctrl+C/X/V/Z and WM_CUT, WM_COPY, WM_PASTE, WM_CLEAR,
//     EM_UNDO (one level that swaps back and forth) work over the process's clipboard
//     (platform/ui/Clipboard.h); a read-only edit moves and copies only. Shift+F10 and
//     the menu key send WM_CONTEXTMENU with the position -1, -1 to the edit, which opens
//     its own menu (Undo, Cut, Copy, Paste, Delete, Select All, grayed as its state says;
//     platform/ui/Menus.h) with itself as the owner, so its WM_MENUSELECT reach it. EN_CHANGE follows each change of
//     text (WM_SETTEXT too), EN_SETFOCUS and EN_KILLFOCUS the focus. A click puts the caret
//     at the character boundary nearest to it (Shift+click and dragging select), in the
//     cells of the edit's font.
// (4) Button ("Button"): Space presses it at key-down and clicks it at key-up, a click
//     (button down and up inside) and BM_CLICK click it; a click checks an auto check box
//     (an auto three-state one goes round), an auto radio button checks itself and
//     unchecks the auto radio buttons of its group, then BN_CLICKED goes to the parent.
//     A double click is a press again (so its release clicks), and with BS_NOTIFY, a radio
//     button or an owner-draw button also sends BN_DOUBLECLICKED. BS_NOTIFY alone adds
//     BN_SETFOCUS and BN_KILLFOCUS. An owner-draw button sends WM_DRAWITEM (ODS_SELECTED,
//     ODS_FOCUS, ODS_DISABLED) to its parent whenever that state changes; nothing is
//     drawn here: the front end reads kelm::ui::ButtonFaceOf (the same state and the
//     BM_SETIMAGE bitmap).
// (5) Static ("Static"): its text and SS_LEFT/SS_CENTER/SS_RIGHT are read by the front end;
//     SS_BITMAP shows STM_SETIMAGE's bitmap; SS_NOTIFY sends STN_CLICKED and STN_DBLCLK.
// (6) Animation ("SysAnimate32"): plays no video here. It keeps what it was asked:
//     ACM_OPENA with a resource id (or name) opens that clip (null closes, stopping it),
//     ACM_PLAY plays it (FALSE with nothing open) with its repeat count and frame range,
//     ACM_STOP stops it; ACM_ISPLAYING tells. The front end and the harness read
//     kelm::ui::AnimationOf.
// A disabled control ignores keys and clicks. Messages are handled on the control's own
// thread.
#pragma once

#include <string>

#include "platform/canvas/Gdi.h"
#include "platform/res/ResourceDefs.h"
#include "platform/ui/CWnd.h"
#include "platform/ui/WinUser.h"

#define WM_DRAWITEM 0x002Bu
#define WM_CONTEXTMENU 0x007Bu

#define ANIMATE_CLASSA "SysAnimate32"
#define ACM_OPENA (WM_USER + 100)
#define ACM_OPEN ACM_OPENA
#define ACM_PLAY (WM_USER + 101)
#define ACM_STOP (WM_USER + 102)
#define ACM_ISPLAYING (WM_USER + 104)

#define PROGRESS_CLASSA "msctls_progress32"
#define PBM_SETRANGE (WM_USER + 1)
#define PBM_SETPOS (WM_USER + 2)
#define PBM_DELTAPOS (WM_USER + 3)
#define PBM_SETSTEP (WM_USER + 4)
#define PBM_STEPIT (WM_USER + 5)
#define PBM_SETRANGE32 (WM_USER + 6)
#define PBM_GETRANGE (WM_USER + 7)
#define PBM_GETPOS (WM_USER + 8)

struct PBRANGE {
    int iLow;
    int iHigh;
};

#define WM_HSCROLL 0x0114u
#define WM_VSCROLL 0x0115u
#define SB_LINEUP 0
#define SB_LINELEFT 0
#define SB_LINEDOWN 1
#define SB_LINERIGHT 1
#define SB_PAGEUP 2
#define SB_PAGELEFT 2
#define SB_PAGEDOWN 3
#define SB_PAGERIGHT 3
#define SB_THUMBPOSITION 4
#define SB_THUMBTRACK 5
#define SB_TOP 6
#define SB_LEFT 6
#define SB_BOTTOM 7
#define SB_RIGHT 7
#define SB_ENDSCROLL 8

#define SBM_SETPOS 0x00E0u
#define SBM_GETPOS 0x00E1u
#define SBM_SETRANGE 0x00E2u
#define SBM_GETRANGE 0x00E3u
#define SBM_SETRANGEREDRAW 0x00E6u
#define SBM_SETSCROLLINFO 0x00E9u
#define SBM_GETSCROLLINFO 0x00EAu

#define SIF_RANGE 0x0001u
#define SIF_PAGE 0x0002u
#define SIF_POS 0x0004u
#define SIF_DISABLENOSCROLL 0x0008u
#define SIF_TRACKPOS 0x0010u
#define SIF_ALL (SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS)

struct SCROLLINFO {
    UINT cbSize;
    UINT fMask;
    int nMin;
    int nMax;
    UINT nPage;
    int nPos;
    int nTrackPos;
};
typedef SCROLLINFO* LPSCROLLINFO;
typedef const SCROLLINFO* LPCSCROLLINFO;

#define EN_SETFOCUS 0x0100
#define EN_KILLFOCUS 0x0200
#define EN_CHANGE 0x0300
#define EN_UPDATE 0x0400
#define EN_MAXTEXT 0x0501

#define EM_GETSEL 0x00B0u
#define EM_SETSEL 0x00B1u
#define EM_REPLACESEL 0x00C2u
#define EM_LIMITTEXT 0x00C5u
#define EM_SETLIMITTEXT EM_LIMITTEXT
#define EM_CANUNDO 0x00C6u
#define EM_UNDO 0x00C7u
#define EM_EMPTYUNDOBUFFER 0x00CDu
#define EM_SETREADONLY 0x00CFu
#define EM_GETLIMITTEXT 0x00D5u

#define WM_CUT 0x0300u
#define WM_COPY 0x0301u
#define WM_PASTE 0x0302u
#define WM_CLEAR 0x0303u
#define WM_UNDO 0x0304u

#define BN_PAINT 1
#define BN_DOUBLECLICKED 5
#define BN_SETFOCUS 6
#define BN_KILLFOCUS 7
#define STN_CLICKED 0
#define STN_DBLCLK 1

#define BM_GETSTATE 0x00F2u
#define BM_SETSTATE 0x00F3u
#define BM_SETSTYLE 0x00F4u
#define BM_CLICK 0x00F5u
#define BM_GETIMAGE 0x00F6u
#define BM_SETIMAGE 0x00F7u
#define BST_PUSHED 0x0004
#define BST_FOCUS 0x0008
#define STM_SETIMAGE 0x0172u
#define STM_GETIMAGE 0x0173u
#define IMAGE_BITMAP 0

#define ODT_BUTTON 4
#define ODA_DRAWENTIRE 0x0001u
#define ODA_SELECT 0x0002u
#define ODA_FOCUS 0x0004u
#define ODS_SELECTED 0x0001u
#define ODS_DISABLED 0x0004u
#define ODS_FOCUS 0x0010u

/// What WM_DRAWITEM carries in lParam.
struct DRAWITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;
    UINT itemAction;
    UINT itemState;
    HWND hwndItem;
    HDC hDC;
    RECT rcItem;
    ULONG_PTR itemData;
};
typedef DRAWITEMSTRUCT* LPDRAWITEMSTRUCT;

namespace kelm::ui {

/// How a button is to be shown (design note 4).
struct ButtonFace {
    UINT state = 0;         // ODS_SELECTED, ODS_FOCUS, ODS_DISABLED
    UINT check = 0;         // BST_CHECKED...
    HANDLE image = nullptr; // BM_SETIMAGE's
};
ButtonFace ButtonFaceOf(HWND button) noexcept;

/// What an animation control was asked (design note 6).
struct AnimationState {
    bool open = false;
    UINT resourceId = 0;       // of a clip opened by id
    std::string resourceName;  // of a clip opened by name
    bool playing = false;
    UINT repeat = 0;           // ACM_PLAY's count (-1: for ever)
};
/// The control's state; closed for a window that is no animation control.
AnimationState AnimationOf(HWND animation);

}  // namespace kelm::ui

class CButton : public CWnd {
public:
    BOOL Create(LPCSTR caption, DWORD style, const RECT& rect, CWnd* parent, UINT id);
    int GetCheck() const;
    void SetCheck(int check);
    UINT GetState() const;
    void SetState(BOOL pushed);
    HBITMAP SetBitmap(HBITMAP bitmap);
    HBITMAP GetBitmap() const;
    /// Draws an owner-draw button when its parent is asked to (reflected WM_DRAWITEM);
    /// draws nothing here.
    virtual void DrawItem(LPDRAWITEMSTRUCT item);

    DECLARE_MESSAGE_MAP()
};

class CStatic : public CWnd {
public:
    BOOL Create(LPCSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id = 0xFFFF);
    HBITMAP SetBitmap(HBITMAP bitmap);
    HBITMAP GetBitmap() const;
};

class CEdit : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    void GetSel(int& start, int& end) const;
    void SetSel(int start, int end, BOOL noScroll = FALSE);
    void ReplaceSel(LPCSTR text, BOOL canUndo = FALSE);
    void LimitText(int characters = 0);
    UINT GetLimitText() const;
    BOOL SetReadOnly(BOOL readOnly = TRUE);
    BOOL CanUndo() const;
    BOOL Undo();
    void Cut();
    void Copy();
    void Paste();
    void Clear();
};

class CProgressCtrl : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    void SetRange(short lower, short upper);
    void SetRange32(int lower, int upper);
    void GetRange(int& lower, int& upper);
    int GetPos();
    int SetPos(int position);
    int OffsetPos(int delta);
    int SetStep(int step);
    int StepIt();
};

class CScrollBar : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    int GetScrollPos();
    int SetScrollPos(int position, BOOL redraw = TRUE);
    void GetScrollRange(int* minimum, int* maximum);
    void SetScrollRange(int minimum, int maximum, BOOL redraw = TRUE);
    BOOL SetScrollInfo(LPSCROLLINFO info, BOOL redraw = TRUE);
    BOOL GetScrollInfo(LPSCROLLINFO info, UINT mask = SIF_ALL);
};
