// Window rectangles over a fixed frame model, so the same template gives the same pixels on
// every machine: moving and sizing (WM_MOVE, WM_SIZE, WM_GETMINMAXINFO), coordinate
// mapping, and the marks that tell the front end what to render again.
//
// Design notes:
// (1) A child's rectangle is kept in its parent's client coordinates, a top-level window's
//     on the screen. The client area lies inside the frame the styles give (GetSystemMetrics
//     numbers): a thick frame 4 pixels, a dialog frame (WS_DLGFRAME, WS_EX_DLGMODALFRAME) 3,
//     WS_BORDER 1, WS_EX_CLIENTEDGE 2 more, WS_EX_STATICEDGE 1 more, and a caption 19 pixels
//     high above the client area when WS_CAPTION is set whole. AdjustWindowRectEx adds the
//     same numbers, so GetClientRect after sizing by it gives back the size asked for.
// (2) SetWindowPos without SWP_NOZORDER restacks the window among its siblings (HWND_TOP,
//     HWND_BOTTOM, or below a sibling; the topmost flags count as HWND_TOP, since nothing
//     here stays above the rest). The stacking order is the order GetWindow walks and so
//     the dialog's Tab order, as on Win32; a new window goes to the bottom (creation
//     order). A stale or foreign insertAfter fails with ERROR_INVALID_WINDOW_HANDLE and
//     changes nothing. A top-level window with a thick frame is asked
//     WM_GETMINMAXINFO and its new size kept inside the answer. WM_MOVE (the client area's
//     origin in the parent's client coordinates) and WM_SIZE (the client size) follow a
//     change, on the window's own thread only.
// (3) InvalidateRect and a change of place or size mark the window; the front end takes the
//     marks (kelm::ui::TakeInvalidated) when it renders.
#pragma once

#include "platform/ui/WinUser.h"

/// What WM_GETMINMAXINFO carries in lParam.
struct MINMAXINFO {
    POINT ptReserved;
    POINT ptMaxSize;
    POINT ptMaxPosition;
    POINT ptMinTrackSize;
    POINT ptMaxTrackSize;
};

#define WM_MOVE 0x0003u
#define WM_SIZE 0x0005u
#define WM_GETMINMAXINFO 0x0024u

#define SIZE_RESTORED 0
#define SIZE_MINIMIZED 1
#define SIZE_MAXIMIZED 2

#define SWP_NOSIZE 0x0001u
#define SWP_NOMOVE 0x0002u
#define SWP_NOZORDER 0x0004u
#define SWP_NOREDRAW 0x0008u
#define SWP_NOACTIVATE 0x0010u
#define SWP_FRAMECHANGED 0x0020u
#define SWP_SHOWWINDOW 0x0040u
#define SWP_HIDEWINDOW 0x0080u
#define SWP_NOOWNERZORDER 0x0200u

#define HWND_TOP (reinterpret_cast<HWND>(0))
#define HWND_BOTTOM (reinterpret_cast<HWND>(1))
#define HWND_TOPMOST (reinterpret_cast<HWND>(-1))
#define HWND_NOTOPMOST (reinterpret_cast<HWND>(-2))

// GetSystemMetrics indices.
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXVSCROLL 2
#define SM_CYHSCROLL 3
#define SM_CYCAPTION 4
#define SM_CXBORDER 5
#define SM_CYBORDER 6
#define SM_CXDLGFRAME 7
#define SM_CYDLGFRAME 8
#define SM_CXFIXEDFRAME SM_CXDLGFRAME
#define SM_CYFIXEDFRAME SM_CYDLGFRAME
#define SM_CYVSCROLL 20
#define SM_CXHSCROLL 21
#define SM_CXFRAME 32
#define SM_CYFRAME 33
#define SM_CXSIZEFRAME SM_CXFRAME
#define SM_CYSIZEFRAME SM_CYFRAME
#define SM_CYMENU 15
#define SM_CXEDGE 45
#define SM_CYEDGE 46
#define SM_CXMAXIMIZED 61
#define SM_CYMAXIMIZED 62

/// The fixed numbers of the frame model (design note 1); the screen is the work area's
/// screen (SPI_SETWORKAREA, platform/ui/SystemParameters.h). 0 for an unknown index.
int GetSystemMetrics(int index) noexcept;

/// In screen coordinates.
BOOL GetWindowRect(HWND window, LPRECT rect) noexcept;
/// The client area: left and top 0.
BOOL GetClientRect(HWND window, LPRECT rect) noexcept;
/// Moves and sizes (design note 2); x and y in the parent's client coordinates for a child.
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags) noexcept;
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) noexcept;
/// Maps points from one window's client coordinates to another's (null: the screen).
/// The low word of the result is the x shift, the high word the y shift; 0 with the last
/// error set for a stale window.
int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) noexcept;
BOOL ClientToScreen(HWND window, LPPOINT point) noexcept;
BOOL ScreenToClient(HWND window, LPPOINT point) noexcept;
/// Grows a client rectangle into the window rectangle of those styles (design note 1);
/// `menu` adds a menu bar's SM_CYMENU.
BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle) noexcept;
BOOL AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu) noexcept;

/// Marks the window for rendering (the rectangle and `erase` are not told apart).
BOOL InvalidateRect(HWND window, LPCRECT rect, BOOL erase) noexcept;
/// Nothing is drawn here: TRUE for a live window.
BOOL UpdateWindow(HWND window) noexcept;

BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom) noexcept;
BOOL OffsetRect(LPRECT rect, int dx, int dy) noexcept;
BOOL PtInRect(LPCRECT rect, POINT point) noexcept;

namespace kelm::ui {

/// TRUE when the window was marked for rendering since the last call; clears the mark.
BOOL TakeInvalidated(HWND window) noexcept;

}  // namespace kelm::ui
