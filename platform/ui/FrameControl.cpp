/*
 * Draws button frames, outlines and focus dots as runs of one-pixel-thick fills. The public calls
 * check their arguments and probe the context before touching a pixel, then build on Outline,
 * which draws two Edge pairs, each made of two Fill strips. DrawFocusRect goes its own way and
 * inverts single pixels, so it needs no colour.
 */
#include "platform/ui/FrameControl.h"

#include "platform/NoThrow.h"
#include "platform/ui/SystemParameters.h"

using kelm::platform::FailWith;

namespace {

/// Fills `rect` with a solid colour through a brush of its own.
void Fill(HDC dc, const RECT& rect, COLORREF color)
{
    // An empty or inverted rectangle leaves before a brush is made, so callers may pass strips
    // without checking them.
    if (rect.right <= rect.left || rect.bottom <= rect.top) return;
    const HBRUSH brush = CreateSolidBrush(color);
    FillRect(dc, &rect, brush);
    DeleteObject(brush);
}

/// Two lines of one colour along the top and left edges of `rect` (`topLeft`), or along the
/// bottom and right ones.
void Edge(HDC dc, const RECT& rect, COLORREF color, bool topLeft)
{
    if (topLeft) {
        Fill(dc, RECT{rect.left, rect.top, rect.right, rect.top + 1}, color);
        Fill(dc, RECT{rect.left, rect.top, rect.left + 1, rect.bottom}, color);
    } else {
        Fill(dc, RECT{rect.left, rect.bottom - 1, rect.right, rect.bottom}, color);
        Fill(dc, RECT{rect.right - 1, rect.top, rect.right, rect.bottom}, color);
    }
}

void Outline(HDC dc, const RECT& rect, COLORREF color)
{
    Edge(dc, rect, color, true);
    Edge(dc, rect, color, false);
}

}  // namespace

BOOL DrawFrameControl(HDC dc, LPRECT rect, UINT type, UINT state) noexcept
{
    if (!rect || type != DFC_BUTTON || !(state & DFCS_BUTTONPUSH)) return FailWith(ERROR_INVALID_PARAMETER, FALSE);
    // The drawing helpers return nothing, so reading the text colour serves as the test that the
    // context is known.
    if (GetTextColor(dc) == CLR_INVALID) return FailWith(ERROR_INVALID_HANDLE, FALSE);
    const RECT whole = *rect;
    Fill(dc, whole, GetSysColor(COLOR_BTNFACE));
    if (state & DFCS_PUSHED) {
        Outline(dc, whole, GetSysColor(COLOR_BTNSHADOW));
    } else {
        const RECT inner{whole.left + 1, whole.top + 1, whole.right - 1, whole.bottom - 1};
        // The order settles the shared corners: the window frame colour is drawn second and so
        // covers the highlight at the top right and bottom left.
        Edge(dc, whole, GetSysColor(COLOR_BTNHIGHLIGHT), true);
        Edge(dc, whole, GetSysColor(COLOR_WINDOWFRAME), false);
        Edge(dc, inner, GetSysColor(COLOR_BTNSHADOW), false);
    }
    // The content is inset by 2 on each side, pushed or not: {0, 0, 75, 23} becomes {2, 2, 73,
    // 21}.
    if (state & DFCS_ADJUSTRECT) *rect = RECT{whole.left + 2, whole.top + 2, whole.right - 2, whole.bottom - 2};
    return TRUE;
}

int FrameRect(HDC dc, const RECT* rect, HBRUSH brush) noexcept
{
    if (!rect) return FailWith(ERROR_INVALID_PARAMETER, 0);
    LOGBRUSH described{};
    // Only the brush's colour is taken; Outline fills with brushes of its own, and the caller
    // keeps this one.
    if (GetObjectA(brush, sizeof described, &described) != sizeof described) return FailWith(ERROR_INVALID_HANDLE, 0);
    if (GetTextColor(dc) == CLR_INVALID) return FailWith(ERROR_INVALID_HANDLE, 0);
    Outline(dc, *rect, described.lbColor);
    return 1;
}

BOOL DrawFocusRect(HDC dc, const RECT* rect) noexcept
{
    if (!rect) return FailWith(ERROR_INVALID_PARAMETER, FALSE);
    if (GetTextColor(dc) == CLR_INVALID) return FailWith(ERROR_INVALID_HANDLE, FALSE);
    const RECT& r = *rect;
    if (r.right <= r.left || r.bottom <= r.top) return TRUE;
    // Every other pixel along the outline, counted from the top-left corner.
    auto dot = [&](LONG x, LONG y) {
        // In a 5 by 3 rectangle this keeps columns 0, 2 and 4 of the top and bottom rows and
        // nothing on the sides.
        if ((x - r.left + y - r.top) % 2 != 0) return;
        const RECT pixel{x, y, x + 1, y + 1};
        InvertRect(dc, &pixel);
    };
    for (LONG x = r.left; x < r.right; ++x) {
        dot(x, r.top);
        // With a height of one the bottom row is the top row, and inverting it twice would wipe
        // the dots out.
        if (r.bottom - 1 > r.top) dot(x, r.bottom - 1);
    }
    // The corners were done by the row loop, so the sides start one pixel in and stop one short.
    for (LONG y = r.top + 1; y < r.bottom - 1; ++y) {
        dot(r.left, y);
        if (r.right - 1 > r.left) dot(r.right - 1, y);
    }
    return TRUE;
}
