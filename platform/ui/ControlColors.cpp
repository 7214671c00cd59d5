/*
 * Works out the brush and colours a control is drawn with, by the Win32 WM_CTLCOLOR exchange.
 * AskControlColors picks the message from the control's class and style, puts the default colours
 * into the control's DC, lets the parent change them, and reads the result back from that DC. The
 * default brushes come from one process-wide table behind a mutex, filled on demand.
 */
#include "platform/ui/ControlColors.h"

#include <array>
#include <mutex>

#include "platform/NoThrow.h"
#include "platform/RuntimeHelpers.h"
#include "platform/res/ResourceDefs.h"
#include "platform/ui/Font.h"
#include "platform/ui/MessageQueue.h"
#include "platform/ui/SystemParameters.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowCore.h"

namespace {

constexpr int kSystemColors = COLOR_BTNHIGHLIGHT + 1;

/// The message a window's colours are asked with (design note 1), or 0.
UINT MessageFor(HWND window)
{
    // The style is read afresh on each call, so an edit made read-only or disabled moves from the
    // window colours to the button-face ones at the next asking.
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrA(window, GWL_STYLE));
    if (kelm::ui::detail::IsWindowClass(window, "Edit"))
        return ((style & ES_READONLY) || !IsWindowEnabled(window)) ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT;
    if (kelm::ui::detail::IsWindowClass(window, "Static")) return WM_CTLCOLORSTATIC;
    if (kelm::ui::detail::IsWindowClass(window, "Button")) {
        // The low four bits hold the button's type: a style of 0x50010001 gives 1,
        // BS_DEFPUSHBUTTON. Check boxes, radio buttons and group boxes fall through to the static
        // message.
        const DWORD type = style & 0x0Fu;
        return (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_OWNERDRAW) ? WM_CTLCOLORBTN
                                                                                           : WM_CTLCOLORSTATIC;
    }
    if (kelm::ui::detail::IsWindowClass(window, "ListBox") || kelm::ui::detail::IsWindowClass(window, "ComboBox")) return WM_CTLCOLORLISTBOX;
    if (kelm::ui::detail::IsWindowClass(window, "ScrollBar")) return WM_CTLCOLORSCROLLBAR;
    if (kelm::ui::detail::IsWindowClass(window, "#32770")) return WM_CTLCOLORDLG;
    return 0;
}

bool OnWindowColour(UINT message)
{
    return message == WM_CTLCOLOREDIT || message == WM_CTLCOLORLISTBOX;
}

}  // namespace

HBRUSH GetSysColorBrush(int index) noexcept
{
    // Keeps the index inside the table; callers get null for a colour outside it.
    if (index < 0 || index >= kSystemColors) return nullptr;
    static std::mutex lock;
    static std::array<HBRUSH, kSystemColors> brushes{};
    std::lock_guard<std::mutex> guard(lock);
    if (!brushes[index]) {
        // Held once more than made, so a caller's DeleteObject never frees it.
        brushes[index] = CreateSolidBrush(GetSysColor(index));
        kelm::canvas::HoldObject(brushes[index]);
    }
    return brushes[index];
}

LRESULT kelm::ui::detail::DefaultControlColors(UINT message, HDC dc) noexcept
{
    const bool window = OnWindowColour(message);
    SetTextColor(dc, GetSysColor(window ? COLOR_WINDOWTEXT : COLOR_BTNTEXT));
    SetBkColor(dc, GetSysColor(window ? COLOR_WINDOW : COLOR_BTNFACE));
    SetBkMode(dc, OPAQUE);
    return reinterpret_cast<LRESULT>(GetSysColorBrush(window ? COLOR_WINDOW : COLOR_BTNFACE));
}

kelm::ui::ControlColors kelm::ui::AskControlColors(HWND control) noexcept
{
    return kelm::platform::NoThrow<ControlColors>(ControlColors{}, [&] {
        ControlColors colors;
        colors.message = IsWindow(control) ? MessageFor(control) : 0;
        const HDC dc = GetDC(control);
        if (!dc) return colors;
        const UINT asked = colors.message ? colors.message : WM_CTLCOLORSTATIC;
        // The defaults must go in before the parent is asked: a parent that sets only the text
        // colour then leaves the default background and mode in place.
        HBRUSH brush = reinterpret_cast<HBRUSH>(detail::DefaultControlColors(asked, dc));
        if (colors.message) {
            // A dialog is asked about itself, other controls through their parent. With no parent
            // the answer is 0 and the defaults stand.
            const HWND asks = colors.message == WM_CTLCOLORDLG ? control : GetParent(control);
            const LRESULT answer =
                asks ? SendMessageA(asks, colors.message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control))
                     : 0;
            // An answer that GetObjectA cannot describe is dropped for the default brush, but
            // colours the parent set in the DC still count.
            LOGBRUSH described{};
            if (answer && GetObjectA(reinterpret_cast<HGDIOBJ>(answer), sizeof described, &described))
                brush = reinterpret_cast<HBRUSH>(answer);
        }
        colors.brush = brush;
        colors.text = GetTextColor(dc);
        colors.background = GetBkColor(dc);
        colors.backgroundMode = GetBkMode(dc);
        ReleaseDC(control, dc);
        return colors;
    });
}
