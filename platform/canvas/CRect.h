// The framework's rectangle over RECT: right and bottom edges excluded, as GDI draws them.
#pragma once

#include "platform/WinTypes.h"

class CRect : public RECT {
public:
    CRect() noexcept : RECT{0, 0, 0, 0} {}
    CRect(LONG l, LONG t, LONG r, LONG b) noexcept : RECT{l, t, r, b} {}
    CRect(const RECT& rect) noexcept : RECT(rect) {}  // NOLINT: converts as the framework's does
    CRect(const RECT* rect) noexcept : RECT(rect ? *rect : RECT{0, 0, 0, 0}) {}  // NOLINT

    LONG Width() const noexcept { return right - left; }
    LONG Height() const noexcept { return bottom - top; }
    /// TRUE when the width or the height is 0 or less.
    BOOL IsRectEmpty() const noexcept { return Width() <= 0 || Height() <= 0; }
    void SetRect(LONG l, LONG t, LONG r, LONG b) noexcept { *this = CRect(l, t, r, b); }
    void OffsetRect(LONG x, LONG y) noexcept
    {
        left += x;
        right += x;
        top += y;
        bottom += y;
    }

    operator LPRECT() noexcept { return this; }
    operator LPCRECT() const noexcept { return this; }
};
