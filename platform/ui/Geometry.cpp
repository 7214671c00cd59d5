/*
 * Computes and changes window rectangles from one frame calculation, FrameOf, which both the
 * client area queries and AdjustWindowRectEx use, so the two directions agree. Positions are
 * stored relative to the parent, and screen coordinates come from walking up the parents. Window
 * fields are read and written under UiLock(), which is released before a message is sent, because
 * a window procedure may call back into these functions and take the same lock. SetWindowPos is
 * the central path: it asks for size limits, applies the change under the lock, then reports it
 * with messages. Invalid marks gather on the window until TakeInvalidated collects them.
 */
#include "platform/ui/Geometry.h"

#include <algorithm>
#include <mutex>

#include "platform/NoThrow.h"
#include "platform/ui/MessageQueue.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowCore.h"

using kelm::platform::FailWith;
using kelm::ui::detail::LookupWindow;
using kelm::ui::detail::LookupWindowLocked;
using kelm::ui::detail::UiLock;
using kelm::ui::detail::WindowPtr;

namespace {

/// The frame between a window's rectangle and its client area (design note 1).
RECT FrameOf(DWORD style, DWORD exStyle)
{
    LONG edge = 0;
    // The base edge is one choice, the thickest style winning, while the two extended edges below
    // add to it: a thick frame with WS_EX_CLIENTEDGE gives 4 + 2 = 6.
    if (style & WS_THICKFRAME)
        edge = GetSystemMetrics(SM_CXFRAME);
    else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME))
        edge = GetSystemMetrics(SM_CXDLGFRAME);
    else if (style & WS_BORDER)
        edge = GetSystemMetrics(SM_CXBORDER);
    if (exStyle & WS_EX_CLIENTEDGE) edge += GetSystemMetrics(SM_CXEDGE);
    if (exStyle & WS_EX_STATICEDGE) edge += GetSystemMetrics(SM_CXBORDER);
    // WS_CAPTION is made of the WS_BORDER and WS_DLGFRAME bits, so the whole mask has to match;
    // either bit alone gives an edge without a caption. A thick frame with a caption yields {4,
    // 23, 4, 4}.
    const LONG caption = (style & WS_CAPTION) == WS_CAPTION ? GetSystemMetrics(SM_CYCAPTION) : 0;
    return RECT{edge, edge + caption, edge, edge};
}

/// The screen position of a window's client origin. Under UiLock().
POINT ClientOriginLocked(const WindowPtr& window)
{
    POINT origin{0, 0};
    // Each level adds its own position and frame. A frameless child at (10, 20) in a thick,
    // captioned window at (100, 50) gives 10 + 104 and 20 + 73, so (114, 93).
    for (WindowPtr at = window; at;) {
        const RECT frame = FrameOf(at->style, at->exStyle);
        origin.x += at->x + frame.left;
        origin.y += at->y + frame.top;
        // A parent that can no longer be found ends the walk, and the sum so far is the answer.
        at = at->parent ? LookupWindowLocked(at->parent) : nullptr;
    }
    return origin;
}

/// The client origin on the screen; (0, 0) for null (the screen itself). FALSE for a stale
/// window.
bool ClientOrigin(HWND handle, POINT& origin)
{
    origin = POINT{0, 0};
    if (!handle) return true;
    const WindowPtr window = LookupWindow(handle);
    if (!window) return false;
    // The lookup comes before the guard; while the lock is held, the Locked form of the lookup is
    // used instead.
    std::lock_guard<std::mutex> guard(UiLock());
    origin = ClientOriginLocked(window);
    return true;
}

}  // namespace

BOOL GetWindowRect(HWND handle, LPRECT rect) noexcept
{
    const WindowPtr window = LookupWindow(handle);
    if (!window || !rect) return FALSE;
    std::lock_guard<std::mutex> guard(UiLock());
    POINT origin{0, 0};
    // A top-level window keeps the origin (0, 0), since its stored position is already on the
    // screen.
    if (window->parent)
        if (const WindowPtr parent = LookupWindowLocked(window->parent)) origin = ClientOriginLocked(parent);
    *rect = RECT{origin.x + window->x, origin.y + window->y, origin.x + window->x + window->cx,
                 origin.y + window->y + window->cy};
    return TRUE;
}

BOOL GetClientRect(HWND handle, LPRECT rect) noexcept
{
    const WindowPtr window = LookupWindow(handle);
    if (!window || !rect) return FALSE;
    std::lock_guard<std::mutex> guard(UiLock());
    // A window smaller than its frame reports a client size of 0 instead of a negative one. A 300
    // by 200 window with a thick frame and caption reports 292 by 173.
    const RECT frame = FrameOf(window->style, window->exStyle);
    *rect = RECT{0, 0, std::max<LONG>(0, window->cx - frame.left - frame.right),
                 std::max<LONG>(0, window->cy - frame.top - frame.bottom)};
    return TRUE;
}

BOOL SetWindowPos(HWND handle, HWND insertAfter, int x, int y, int width, int height, UINT flags) noexcept
{
    return kelm::platform::NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        const WindowPtr window = LookupWindow(handle);
        if (!window) return FALSE;
        // WM_MOVE, WM_SIZE and WM_GETMINMAXINFO are sent directly from here, so the call is kept
        // to the window's own thread.
        if (!kelm::ui::detail::OnOwnThread(*window, "SetWindowPos")) return FALSE;
        width = std::max(width, 0);
        height = std::max(height, 0);
        bool topLevelSizable;
        {
            // The style is copied out in a scope of its own so that the lock is free again when
            // WM_GETMINMAXINFO is sent.
            std::lock_guard<std::mutex> guard(UiLock());
            topLevelSizable = !window->parent && (window->style & WS_THICKFRAME);
        }
        if (!(flags & SWP_NOSIZE) && topLevelSizable) {
            // The limits start as a minimum of 0 and a maximum of the maximized size, which hold
            // if the window leaves the structure alone.
            MINMAXINFO limits{};
            limits.ptMaxSize = POINT{GetSystemMetrics(SM_CXMAXIMIZED), GetSystemMetrics(SM_CYMAXIMIZED)};
            limits.ptMaxTrackSize = limits.ptMaxSize;
            SendMessageA(handle, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
            // std::clamp needs its low bound not above the high one, so a maximum below the
            // minimum is raised to it. With a minimum of 200 by 150 and a maximum of 640 by 480, a
            // request for 100 by 900 becomes 200 by 480.
            width = std::clamp<int>(width, limits.ptMinTrackSize.x, std::max(limits.ptMinTrackSize.x, limits.ptMaxTrackSize.x));
            height = std::clamp<int>(height, limits.ptMinTrackSize.y, std::max(limits.ptMinTrackSize.y, limits.ptMaxTrackSize.y));
        }
        bool moved = false, sized = false;
        RECT client{};
        DWORD style = 0;
        {
            std::lock_guard<std::mutex> guard(UiLock());
            // The window may have been destroyed while it handled WM_GETMINMAXINFO, so it is
            // checked again now that the lock is held.
            if (window->gone) return FailWith(ERROR_INVALID_WINDOW_HANDLE, FALSE);
            const bool restacked = !(flags & SWP_NOZORDER);
            // Restacking comes first because it can fail; position and size are then still
            // untouched.
            if (restacked && !kelm::ui::detail::RestackLocked(*window, insertAfter))
                return FailWith(ERROR_INVALID_WINDOW_HANDLE, FALSE);
            if (!(flags & SWP_NOMOVE) && (window->x != x || window->y != y)) {
                window->x = x;
                window->y = y;
                moved = true;
            }
            if (!(flags & SWP_NOSIZE) && (window->cx != width || window->cy != height)) {
                window->cx = width;
                window->cy = height;
                sized = true;
            }
            const RECT frame = FrameOf(window->style, window->exStyle);
            // This holds an origin and a size, not four edges: left and top go out with WM_MOVE,
            // right and bottom with WM_SIZE. For a thick, captioned 300 by 200 window at (100, 50)
            // it is {104, 73, 292, 173}.
            client = RECT{window->x + frame.left, window->y + frame.top,
                          std::max<LONG>(0, window->cx - frame.left - frame.right),
                          std::max<LONG>(0, window->cy - frame.top - frame.bottom)};
            style = window->style;
            // A restacking request marks the window even if its place and size stay the same;
            // SWP_NOREDRAW suppresses the mark in every case.
            if ((moved || sized || restacked || (flags & SWP_FRAMECHANGED)) && !(flags & SWP_NOREDRAW)) window->invalid = true;
        }
        if (flags & SWP_SHOWWINDOW) ShowWindow(handle, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
        if (flags & SWP_HIDEWINDOW) ShowWindow(handle, SW_HIDE);
        // The messages carry the values saved under the lock, so they describe this call's change
        // even if a handler moves the window again.
        if (moved) SendMessageA(handle, WM_MOVE, 0, MAKELPARAM(client.left, client.top));
        if (sized) {
            const WPARAM kind = (style & WS_MAXIMIZE) ? SIZE_MAXIMIZED : (style & WS_MINIMIZE) ? SIZE_MINIMIZED : SIZE_RESTORED;
            SendMessageA(handle, WM_SIZE, kind, MAKELPARAM(client.right, client.bottom));
        }
        return TRUE;
    });
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) noexcept
{
    // The null insertAfter equals HWND_TOP, but SWP_NOZORDER keeps it from being used.
    return SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) noexcept
{
    POINT fromOrigin, toOrigin;
    if (!ClientOrigin(from, fromOrigin) || !ClientOrigin(to, toOrigin)) return 0;
    // The shift is the distance between the two client origins. From a window whose client origin
    // is (104, 73) to the screen, the point (5, 5) becomes (109, 78).
    const LONG dx = fromOrigin.x - toOrigin.x, dy = fromOrigin.y - toOrigin.y;
    for (UINT i = 0; points && i < count; ++i) {
        points[i].x += dx;
        points[i].y += dy;
    }
    // Two windows with the same origin also give 0, so the last error is cleared to tell that
    // result from a failure.
    SetLastError(0);
    return static_cast<int>(MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy)));
}

BOOL ClientToScreen(HWND window, LPPOINT point) noexcept
{
    if (!point || !window) return FALSE;
    POINT origin;
    if (!ClientOrigin(window, origin)) return FALSE;
    point->x += origin.x;
    point->y += origin.y;
    return TRUE;
}

BOOL ScreenToClient(HWND window, LPPOINT point) noexcept
{
    if (!point || !window) return FALSE;
    POINT origin;
    if (!ClientOrigin(window, origin)) return FALSE;
    point->x -= origin.x;
    point->y -= origin.y;
    return TRUE;
}

BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle) noexcept
{
    if (!rect) return FailWith(ERROR_INVALID_PARAMETER, FALSE);
    const RECT frame = FrameOf(style, exStyle);
    rect->left -= frame.left;
    // A menu bar adds height above the client area only. Without one, {0, 0, 292, 173} with a
    // thick frame and caption grows to {-4, -23, 296, 177}, which is 300 by 200.
    rect->top -= frame.top + (menu ? GetSystemMetrics(SM_CYMENU) : 0);
    rect->right += frame.right;
    rect->bottom += frame.bottom;
    return TRUE;
}

BOOL AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu) noexcept
{
    return AdjustWindowRectEx(rect, style, menu, 0);
}

BOOL InvalidateRect(HWND handle, LPCRECT /*rect*/, BOOL /*erase*/) noexcept
{
    const WindowPtr window = LookupWindow(handle);
    if (!window) return FALSE;
    std::lock_guard<std::mutex> guard(UiLock());
    window->invalid = true;
    return TRUE;
}

BOOL UpdateWindow(HWND window) noexcept
{
    return LookupWindow(window) ? TRUE : FALSE;
}

BOOL kelm::ui::TakeInvalidated(HWND handle) noexcept
{
    const WindowPtr window = LookupWindow(handle);
    if (!window) return FALSE;
    std::lock_guard<std::mutex> guard(UiLock());
    // Reading and clearing happen under one lock, so a mark set by another thread is either
    // returned now or kept for the next call.
    return std::exchange(window->invalid, false) ? TRUE : FALSE;
}

BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom) noexcept
{
    if (!rect) return FALSE;
    *rect = RECT{left, top, right, bottom};
    return TRUE;
}

BOOL OffsetRect(LPRECT rect, int dx, int dy) noexcept
{
    if (!rect) return FALSE;
    rect->left += dx;
    rect->right += dx;
    rect->top += dy;
    rect->bottom += dy;
    return TRUE;
}

BOOL PtInRect(LPCRECT rect, POINT point) noexcept
{
    // Right and bottom are outside: {0, 0, 10, 10} holds (9, 9) but not (10, 10), so rectangles
    // that touch never share a point. A null rectangle holds nothing.
    return rect && point.x >= rect->left && point.x < rect->right && point.y >= rect->top && point.y < rect->bottom;
}
