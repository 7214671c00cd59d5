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
// Messages are handled on the control's own thread.
#pragma once

#include "platform/res/ResourceDefs.h"
#include "platform/ui/CWnd.h"
#include "platform/ui/WinUser.h"

#define WM_DRAWITEM 0x002Bu
#define WM_CONTEXTMENU 0x007Bu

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
