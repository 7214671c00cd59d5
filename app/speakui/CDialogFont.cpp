/*
 * Enlarges a window and its direct children by giving them a larger copy of the system's message
 * font. Apply looks for the largest font step whose window fits the work area, resizes and places
 * the window, then hands each child to ResizeChild. The scale is the ratio of measured text
 * heights, new to old, and not the percentage asked for; Apply stores both heights with the font
 * and the window because ResizeChild depends on them. The object owns the font, and windows only
 * borrow its handle, so it must outlive their use of it.
 */
#include "app/speakui/CDialogFont.h"

#include <cstdlib>
#include <string>

#include "platform/CodePage.h"
#include "platform/RuntimeHelpers.h"
#include "platform/ui/Font.h"
#include "platform/ui/SystemParameters.h"

namespace {

/// The text height of `font` (null: the system font) as the window measures it.
int TextHeight(HWND window, HFONT font)
{
    const HDC dc = GetDC(window);
    if (!dc) return 0;
    // With no font given nothing is selected: a fresh device context already holds the system
    // font.
    const HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    TEXTMETRICA metrics{};
    const int height = GetTextMetricsA(dc, &metrics) ? metrics.tmHeight : 0;
    if (old) SelectObject(dc, old);
    ReleaseDC(window, dc);
    return height;
}

// MulDiv rounds to the nearest whole number and keeps the product in 64 bits. With heights 24 and
// 16, an edge at 200 moves to 300.
RECT Scaled(const RECT& rect, int numerator, int denominator)
{
    return {MulDiv(rect.left, numerator, denominator), MulDiv(rect.top, numerator, denominator),
            MulDiv(rect.right, numerator, denominator), MulDiv(rect.bottom, numerator, denominator)};
}

std::string WindowText(HWND window)
{
    // One byte more than the reported length leaves room for the final zero; the resize then cuts
    // the text to what was really copied.
    std::string text(static_cast<size_t>(GetWindowTextLengthA(window)) + 1, '\0');
    text.resize(static_cast<size_t>(GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

RECT WorkArea()
{
    RECT area{};
    // An empty rectangle stands for an unknown work area; Apply then skips both the fitting and
    // the moving.
    if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0)) area = {0, 0, 0, 0};
    return area;
}

}  // namespace

int kelm::speakui::FontChoiceToPercent(int choice) noexcept
{
    switch (choice) {
    case 0: return 250;
    case 1: return 200;
    case 3: return 100;
    // Covers choice 2 and also any value outside 0 to 3.
    default: return 150;
    }
}

CDialogFont::~CDialogFont()
{
    if (m_hFont) DeleteObject(m_hFont);
}

BOOL CDialogFont::GetMessageFont(LOGFONTA& font) const
{
    NONCLIENTMETRICSA metrics{};
    metrics.cbSize = sizeof metrics;
    if (!SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return FALSE;
    font = metrics.lfMessageFont;
    return TRUE;
}

void CDialogFont::Apply(HWND window, int percent)
{
    if (!IsWindow(window)) return;
    RECT client{};
    GetClientRect(window, &client);
    // Must be measured before the new font is sent, as it is the divisor for all scaling.
    const int oldHeight = TextHeight(window, reinterpret_cast<HFONT>(SendMessageA(window, WM_GETFONT, 0, 0)));
    LOGFONTA message{};
    if (oldHeight <= 0 || !GetMessageFont(message)) return;

    const auto style = static_cast<DWORD>(GetWindowLongPtrA(window, GWL_STYLE));
    const auto exStyle = static_cast<DWORD>(GetWindowLongPtrA(window, GWL_EXSTYLE));
    // GetMenu is meaningful only for windows that are not children, hence the style test in front.
    const BOOL hasMenu = (style & WS_CHILD) == 0 && GetMenu(window) != nullptr;
    const RECT work = WorkArea();
    const bool haveWork = work.right > work.left && work.bottom > work.top;
    const int baseHeight = std::abs(message.lfHeight);

    HFONT font = nullptr;
    int newHeight = 0;
    RECT frame{};
    // Goes down in steps of 10 but not below 100: 150 tries 150, 140 and so on to 100, and the
    // last step is kept even if it does not fit. A percentage under 110 is tried once.
    for (int tried = percent;; tried -= 10) {
        LOGFONTA wanted = message;
        // A negative height asks for character height without the internal leading. A base of 12
        // at 150 percent gives -18.
        wanted.lfHeight = -MulDiv(baseHeight, tried, 100);
        font = CreateFontIndirectA(&wanted);
        newHeight = font ? TextHeight(window, font) : 0;
        // Gives up with the window unchanged and any font from an earlier Apply still held, since
        // the members are set only after the loop.
        if (newHeight <= 0) {
            if (font) DeleteObject(font);
            return;
        }
        frame = Scaled(client, newHeight, oldHeight);
        // Turns the scaled client area into the outer size with borders, caption and menu, which
        // is what must fit the screen.
        AdjustWindowRectEx(&frame, style, hasMenu, exStyle);
        const bool fits = !haveWork || (frame.right - frame.left + 1 <= work.right - work.left &&
                                        frame.bottom - frame.top + 1 <= work.bottom - work.top);
        if (fits || tried - 10 < 100) break;
        DeleteObject(font);  // too large for the screen: a smaller step
    }
    if (m_hFont) DeleteObject(m_hFont);
    m_hFont = font;
    m_nNewHeight = newHeight;
    m_nOldHeight = oldHeight;
    m_hWnd = window;

    const int width = frame.right - frame.left + 1;
    const int height = frame.bottom - frame.top + 1;
    // The window grows before its children because ResizeChild limits them to the parent's client
    // area as it is then.
    SetWindowPos(window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (haveWork && (style & WS_CHILD) == 0) {
        // Keep a grown top-level window on the work area: its far edges first, then its near ones.
        RECT placed{};
        GetWindowRect(window, &placed);
        // The near edges come last and so win when the window is larger than the area. At x = 100,
        // 1200 wide on an area from 0 to 1000, x goes to -200 and then to 0, keeping the left edge
        // visible.
        int x = placed.left, y = placed.top;
        if (x + width > work.right) x = work.right - width;
        if (y + height > work.bottom) y = work.bottom - height;
        if (x < work.left) x = work.left;
        if (y < work.top) y = work.top;
        if (x != placed.left || y != placed.top)
            SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(m_hFont), TRUE);
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) ResizeChild(child);
}

void CDialogFont::ResizeChild(HWND child)
{
    if (!m_hFont || !m_hWnd || m_nOldHeight <= 0) return;
    SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(m_hFont), FALSE);
    RECT rect{};
    // The child's client area is taken in the parent's coordinates, so one scaling changes its
    // position and its size alike.
    GetClientRect(child, &rect);
    MapWindowPoints(child, m_hWnd, reinterpret_cast<LPPOINT>(&rect), 2);
    rect = Scaled(rect, m_nNewHeight, m_nOldHeight);

    char className[32] = {};
    GetClassNameA(child, className, sizeof className);
    // An edit control keeps the scaled size, because its text may be longer than its box. For
    // other classes the text is measured in the new font.
    if (!kelm::platform::EqualsNoCase(className, "Edit")) {
        const std::string text = WindowText(child);
        // Starts as an empty box at the child's corner. DT_CALCRECT draws nothing and only extends
        // it, so its right and bottom compare directly with those of rect.
        RECT measured{rect.left, rect.top, rect.left, rect.top};
        if (!text.empty()) {
            const HDC dc = GetDC(child);
            if (dc) {
                const HGDIOBJ old = SelectObject(dc, m_hFont);
                const UINT format = DT_CALCRECT | (text.find('\n') == std::string::npos ? DT_SINGLELINE : 0u);
                DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &measured, format);
                if (old) SelectObject(dc, old);
                ReleaseDC(child, dc);
            }
        }
        RECT parent{};
        GetClientRect(m_hWnd, &parent);
        // Widens the child to its text, but only as far as the parent's client edge: a box ending
        // at 180 with text to 230 in a parent of 210 ends at 210.
        if (measured.right > rect.right) rect.right = std::min(measured.right, parent.right);
        if (measured.bottom > rect.bottom) rect.bottom = std::min(measured.bottom, parent.bottom);
    }
    // So far rect is a client area, while MoveWindow wants the outer one, so the child's borders
    // are added back here.
    AdjustWindowRectEx(&rect, static_cast<DWORD>(GetWindowLongPtrA(child, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrA(child, GWL_EXSTYLE)));
    MoveWindow(child, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
}
