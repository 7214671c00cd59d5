// The C interface of ortdll.so, the reading aid's hook library. The reading control loads
// it, installs the three hook procedures for all threads (SetWindowsHookExA with thread 0),
// hands it their handles and the window to report to. From then on every window of this
// process that gets an input-method message or a key going down makes the library send
// the report window WM_COPYDATA (SendMessageA): wParam the source window, dwData the report
// code (1001 to 1006, imeaid/hooks/ImeReports.h), lpData the CP932 text of cbData bytes
// (at most 255, no terminator counted). Nothing is sent while there is no report window.
// A window of another thread than the report window's has its reports posted instead, the
// queue owning the COPYDATASTRUCT and its text (kelm::ui::PostCopyData): the window layer
// has no sends between threads, and a hook never waits on the report window's thread. They
// arrive in order when that thread takes them out; a report window gone by then gets none.
#pragma once

#include "platform/ui/WinUser.h"

extern "C" {

/// Sets the window reports go to; returns it.
HWND SetImeWindowHandle(HWND window);
/// The handles of the installed hooks: call-window-procedure, keyboard, get-message.
void SetHookHandles(HHOOK callWindow, HHOOK keyboard, HHOOK getMessage);

/// WH_CALLWNDPROC, WH_GETMESSAGE and WH_KEYBOARD hook procedures; each passes on with
/// CallNextHookEx, also when it reports nothing (a negative code only passes on).
LRESULT CALLBACK ImeCallWndProc(int code, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK ImeGetMessageProc(int code, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK ImeKeyboardProc(int code, WPARAM wParam, LPARAM lParam);

}  // extern "C"
