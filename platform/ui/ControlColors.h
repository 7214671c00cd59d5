// The colours a control is shown in, asked of its parent as on Win32: the front end asks
// while it renders a control, the parent answers WM_CTLCOLOR* with a brush and sets the
// text colour, background colour and mode on the device context it was given.
//
// Design notes:
// (1) Which message: an edit takes WM_CTLCOLOREDIT, a read-only or disabled one
//     WM_CTLCOLORSTATIC (it is shown as text, not as a field); a static, a check box, a
//     radio button and a group box WM_CTLCOLORSTATIC; a push button WM_CTLCOLORBTN; a
//     list or combo box WM_CTLCOLORLISTBOX; a scroll bar WM_CTLCOLORSCROLLBAR. A dialog
//     asks itself WM_CTLCOLORDLG for its own background. Other classes are not asked.
// (2) The defaults, which DefWindowProcA answers with and which stand when the parent gives
//     no live brush: window text on the window colour for an edit and a list, button text
//     on the button face for the rest, opaque, with the system colour brush of the
//     background (GetSysColorBrush). A parent's brush is its own: it must outlive the
//     answer, as on Win32.
#pragma once

#include "platform/canvas/Gdi.h"
#include "platform/ui/WinUser.h"

#define WM_CTLCOLORMSGBOX 0x0132u
#define WM_CTLCOLOREDIT 0x0133u
#define WM_CTLCOLORLISTBOX 0x0134u
#define WM_CTLCOLORBTN 0x0135u
#define WM_CTLCOLORDLG 0x0136u
#define WM_CTLCOLORSCROLLBAR 0x0137u
#define WM_CTLCOLORSTATIC 0x0138u

/// The brush of a system colour (GetSysColor's index), the same handle each time and never
/// freed (a DeleteObject of it drops nothing that lasts). Null for an unknown index.
HBRUSH GetSysColorBrush(int index) noexcept;

namespace kelm::ui {

/// How a control is to be shown (design note 2).
struct ControlColors {
    UINT message = 0;  // the WM_CTLCOLOR* asked; 0 when the class asks nothing
    HBRUSH brush = nullptr;
    DWORD text = 0;
    DWORD background = 0;
    int backgroundMode = OPAQUE;
};

/// Asks the control's parent (a dialog: itself) for its colours (design note 1), on the
/// control's thread. The defaults for a class that asks nothing or a stale window.
ControlColors AskControlColors(HWND control) noexcept;

namespace detail {

/// DefWindowProcA's answer to a WM_CTLCOLOR* message: sets the defaults on `dc` and gives
/// the default brush.
LRESULT DefaultControlColors(UINT message, HDC dc) noexcept;
/// True for WM_CTLCOLORMSGBOX to WM_CTLCOLORSTATIC.
constexpr bool IsControlColorMessage(UINT message)
{
    return message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC;
}

}  // namespace detail
}  // namespace kelm::ui
