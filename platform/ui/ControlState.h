// The state a standard control keeps, for the control files of the window layer only: an
// object made at WM_NCCREATE, kept in the window memory, freed at WM_NCDESTROY.
#pragma once

#include <memory>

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
