// The state a standard control keeps, for the control files of the window layer only: an
// object made at WM_NCCREATE, kept in the window memory, freed at WM_NCDESTROY.
#pragma once

#include <memory>

#include "platform/res/ResourceDefs.h"
#include "platform/ui/Controls.h"
#include "platform/ui/MessageQueue.h"
#include "platform/ui/Window.h"

namespace kelm::ui::detail {

/// The window memory a control class asks for: room for its state pointer.
inline constexpr int kControlExtraBytes = sizeof(void*);

/// The control's state, or null before WM_NCCREATE and after WM_NCDESTROY.
template <class State>
State* StateOf(HWND control)
{
    return reinterpret_cast<State*>(GetWindowLongPtrA(control, 0));
}

/// Runs the state's life with the window's: call first in the control's procedure. Null
/// when the window has no state (yet, or any more).
template <class State>
State* TrackState(HWND control, UINT message)
{
    if (message == WM_NCCREATE && !StateOf<State>(control))
        SetWindowLongPtrA(control, 0, reinterpret_cast<LONG_PTR>(new State));
    State* state = StateOf<State>(control);
    if (message == WM_NCDESTROY && state) {
        SetWindowLongPtrA(control, 0, 0);
        delete state;
        return nullptr;
    }
    return state;
}

/// Sends a notification or scroll message to the control's parent, if it has one.
inline LRESULT TellParent(HWND control, UINT message, WPARAM wParam)
{
    const HWND parent = GetParent(control);
    return parent ? SendMessageA(parent, message, wParam, reinterpret_cast<LPARAM>(control)) : 0;
}

/// Tells the parent a control notification: WM_COMMAND with the control's id and `code`.
inline void NotifyParent(HWND control, WORD code)
{
    TellParent(control, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), code));
}

/// Sends WM_NOTIFY with `header` (filled with the control, its id and `code`) to the
/// control's parent; the parent's answer, 0 without a parent.
inline LRESULT SendNotify(HWND control, UINT code, NMHDR& header)
{
    header.hwndFrom = control;
    header.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(control));
    header.code = code;
    const HWND parent = GetParent(control);
    return parent ? SendMessageA(parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header)) : 0;
}

/// The code a scroll bar or a slider sends for a key (SB_* and TB_* share their numbers:
/// line up or left, line down or right, page up, page down, the top, the bottom), or -1 for
/// a key they do not take.
inline int ScrollCodeOfKey(WPARAM key)
{
    switch (key) {
    case VK_LEFT:
    case VK_UP: return SB_LINEUP;
    case VK_RIGHT:
    case VK_DOWN: return SB_LINEDOWN;
    case VK_PRIOR: return SB_PAGEUP;
    case VK_NEXT: return SB_PAGEDOWN;
    case VK_HOME: return SB_TOP;
    case VK_END: return SB_BOTTOM;
    default: return -1;
    }
}

/// WM_VSCROLL for a control with `verticalStyle`, else WM_HSCROLL.
inline UINT ScrollMessageOf(HWND control, LONG_PTR verticalStyle)
{
    return (GetWindowLongPtrA(control, GWL_STYLE) & verticalStyle) ? WM_VSCROLL : WM_HSCROLL;
}

/// The key moves of a scroll bar or a slider: a taken key is remembered, so that its
/// release tells the parent the end (SB_ENDSCROLL, TB_ENDTRACK: both 8); losing the focus
/// forgets it.
struct ScrollKeys {
    UINT keyDown = 0;

    /// A key-down: the parent is told its code, after `move` (called with the code) ran;
    /// false for a key the control does not take or while it is disabled.
    template <class Move>
    bool Down(HWND control, UINT message, WPARAM key, Move move)
    {
        const int code = ScrollCodeOfKey(key);
        if (code < 0 || !IsWindowEnabled(control)) return false;
        keyDown = static_cast<UINT>(key);
        move(code);
        TellParent(control, message, MAKEWPARAM(code, 0));
        return true;
    }
    bool Up(HWND control, UINT message, WPARAM key)
    {
        if (keyDown == 0 || keyDown != key) return false;
        keyDown = 0;
        TellParent(control, message, MAKEWPARAM(SB_ENDSCROLL, 0));
        return true;
    }
};

/// Gives a system class its control procedure and room for its state.
inline void RegisterControlClass(const char* name, WNDPROC procedure)
{
    WNDCLASSA control{};
    control.lpfnWndProc = procedure;
    control.cbWndExtra = kControlExtraBytes;
    control.lpszClassName = name;
    RegisterSystemClass(control);
}

}  // namespace kelm::ui::detail
