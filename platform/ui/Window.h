// Windows: classes, creation and destruction, the tree of parents, owners and children, text,
// window memory, enabled and visible state, properties and window procedures with
// subclassing. Headless: nothing is drawn here; a front end reads the state and shows it.
//
// Design notes:
// (1) An HWND is a number of the layer's handle counter, never reused: IsWindow of a
//     destroyed window is FALSE for ever, and every call with it fails with
//     ERROR_INVALID_WINDOW_HANDLE instead of reaching another window.
// (2) A window belongs to the thread that created it. A call that changes a window or sends
//     to it (DestroyWindow, SetWindowTextA, SetWindowLongPtrA, EnableWindow, ShowWindow,
//     SetPropA, RemovePropA, SendMessageA, focus and activation, a child of it) made on
//     another thread is refused with ERROR_WINDOW_OF_OTHER_THREAD and reported to the
//     off-thread handler (default: traced; tests make it a failure). Win32 would turn it
//     into a send that waits for the window's thread, which hangs when that thread waits
//     for the caller. Other threads post instead (platform/ui/MessageQueue.h). Reads of
//     stored state (IsWindow, IsWindowEnabled, IsWindowVisible, GetWindowTextA, GetParent,
//     GetPropA...) work on any thread.
// (3) Win32's message orders:
//     create  WM_NCCREATE (DefWindowProcA takes the text), WM_CREATE, WM_SHOWWINDOW when
//             WS_VISIBLE, then WM_PARENTNOTIFY(WM_CREATE) to each ancestor of a child.
//             WM_NCCREATE answering FALSE or WM_CREATE answering -1 destroys the window and
//             CreateWindowExA returns null.
//     destroy WM_PARENTNOTIFY(WM_DESTROY) to each ancestor of a child; the owned windows of
//             the same thread are destroyed whole; WM_SHOWWINDOW(FALSE) when visible; the
//             focus inside it moves to its parent (none for a top-level window) and an
//             active window hands activation to its owner; WM_DESTROY to the window and
//             then down through its children in creation order; WM_NCDESTROY from the
//             deepest children up, the window last. Its queued messages are dropped.
//     A window may destroy itself (or its parent) in any handler: the calls in progress
//     finish on a window that answers no more.
// (4) Owned windows may live on another thread than their owner (a plug-in's window owned
//     by the program's frame); when the owner goes they lose their owner, since destroying
//     them would be a call on another thread.
// (5) Window text is CP932. GetWindowTextA and WM_GETTEXT stop at the size given, always
//     end with a NUL and never split a double-byte character; GetWindowTextLengthA gives
//     the bytes to ask for. On the window's own thread they ask the window (WM_GETTEXT,
//     WM_GETTEXTLENGTH, so a control may answer); elsewhere they read the stored text.
// (6) Classes are the process's: one name (ASCII case ignored) for all modules. The system
//     classes "Button", "ComboBox", "Edit", "ScrollBar", "Static",
//     "SysListView32", "msctls_progress32", "msctls_trackbar32", "SysAnimate32" and "#32770" exist from the
//     start, answering with DefWindowProcA until the control layers give them their
//     procedures (RegisterSystemClass).
//
// Calls are thread-safe. Window procedures are never called under the layer's lock.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/ui/WinUser.h"

ATOM RegisterClassA(const WNDCLASSA* windowClass) noexcept;
#define RegisterClass RegisterClassA
/// Removes a class registered by RegisterClassA, so a module that goes may take its window
/// procedure with it: FALSE with ERROR_CLASS_HAS_WINDOWS while a window of it lives,
/// ERROR_CLASS_DOES_NOT_EXIST for a name not registered (or a system class). `instance`
/// is not read.
BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance) noexcept;
#define UnregisterClass UnregisterClassA

/// Creates a window of a registered class. `parent` is the parent of a WS_CHILD window
/// (required: ERROR_TLW_WITH_WSCHILD without one) and the owner of any other; `menu` is a
/// child's id. Null on failure: ERROR_CANNOT_FIND_WND_CLASS for an unknown class,
/// ERROR_INVALID_WINDOW_HANDLE for a stale parent, ERROR_WINDOW_OF_OTHER_THREAD for a
/// parent of another thread, or the window refused its creation (design note 3).
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) noexcept;
#define CreateWindowEx CreateWindowExA
inline HWND CreateWindowA(LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width, int height,
                          HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) noexcept
{
    return CreateWindowExA(0, className, windowName, style, x, y, width, height, parent, menu, instance, param);
}
#define CreateWindow CreateWindowA
/// Destroys a window, its children and its owned windows (design note 3). A window already
/// being destroyed answers TRUE and nothing more happens.
BOOL DestroyWindow(HWND window) noexcept;
BOOL IsWindow(HWND window) noexcept;

/// The parent of a child window, the owner of a WS_POPUP window, else null.
HWND GetParent(HWND window) noexcept;
/// GW_CHILD: the first child; GW_HWNDFIRST/LAST/NEXT/PREV: siblings in stacking order, the
/// top first (creation order until SetWindowPos restacks; the top-level windows are
/// siblings of each other); GW_OWNER: the owner. Null when there is
/// none (last error 0) or for a stale window.
HWND GetWindow(HWND window, UINT relation) noexcept;
/// TRUE when `window` is a child or a deeper descendant of `parent`.
BOOL IsChild(HWND parent, HWND window) noexcept;
/// Calls `callback` for every descendant, depth first in creation order, on the calling
/// thread, until it answers FALSE. Windows destroyed meanwhile are passed over.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC callback, LPARAM lParam) noexcept;
/// The first child with that id; null with ERROR_CONTROL_ID_NOT_FOUND when there is none.
HWND GetDlgItem(HWND dialog, int id) noexcept;
int GetDlgCtrlID(HWND window) noexcept;

/// The class name as registered ("Edit", "#32770"), cut at a character boundary.
int GetClassNameA(HWND window, LPSTR buffer, int bufferLength) noexcept;
#define GetClassName GetClassNameA

BOOL SetWindowTextA(HWND window, LPCSTR text) noexcept;
#define SetWindowText SetWindowTextA
/// Bytes copied without the NUL (design note 5); 0 for a buffer of no bytes.
int GetWindowTextA(HWND window, LPSTR buffer, int bufferLength) noexcept;
#define GetWindowText GetWindowTextA
int GetWindowTextLengthA(HWND window) noexcept;
#define GetWindowTextLength GetWindowTextLengthA

/// The GWLP_/GWL_ fields, or with an index >= 0 the window memory at that byte offset
/// (ERROR_INVALID_INDEX past cbWndExtra). Setting GWL_STYLE changes the bits and sends
/// nothing; setting GWLP_WNDPROC subclasses the window and returns the old procedure.
LONG_PTR GetWindowLongPtrA(HWND window, int index) noexcept;
LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value) noexcept;
#define GetWindowLongPtr GetWindowLongPtrA
#define SetWindowLongPtr SetWindowLongPtrA

/// Sends WM_ENABLE when the state changes; disabling the window that has the focus (or
/// holds it) takes the focus away. TRUE when the window was disabled before.
BOOL EnableWindow(HWND window, BOOL enable) noexcept;
BOOL IsWindowEnabled(HWND window) noexcept;
/// Sends WM_SHOWWINDOW when visibility changes; hiding the window that holds the focus
/// moves the focus to its parent. SW_SHOWMAXIMIZED, SW_MINIMIZE and SW_RESTORE also set the
/// WS_MAXIMIZE and WS_MINIMIZE bits; SW_SHOWMAXIMIZED gives a top-level window the work
/// area's place and size. TRUE when the window was visible before.
BOOL ShowWindow(HWND window, int command) noexcept;
/// TRUE when the window and all its ancestors are visible.
BOOL IsWindowVisible(HWND window) noexcept;
/// TRUE while the window is minimised (its WS_MINIMIZE bit).
BOOL IsIconic(HWND window) noexcept;
/// The window it owns (directly or through other owned windows) that is active on the
/// calling thread, else its topmost visible owned window, else the window
/// itself; null for a stale window.
HWND GetLastActivePopup(HWND window) noexcept;

/// Properties by name, ASCII case ignored; a property is dropped with its window.
BOOL SetPropA(HWND window, LPCSTR name, HANDLE value) noexcept;
HANDLE GetPropA(HWND window, LPCSTR name) noexcept;
HANDLE RemovePropA(HWND window, LPCSTR name) noexcept;
#define SetProp SetPropA
#define GetProp GetPropA
#define RemoveProp RemovePropA

/// Calls a window procedure (the previous one of a subclassed window, say).
LRESULT CallWindowProcA(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
#define CallWindowProc CallWindowProcA
/// The default handling: WM_NCCREATE takes the CREATESTRUCTA's name as text, WM_SETTEXT,
/// WM_GETTEXT and WM_GETTEXTLENGTH keep the text (design note 5), WM_SETFONT keeps the font
/// as a held reference (platform/ui/Font.h) that WM_GETFONT gives, WM_CLOSE destroys the
/// window, WM_ACTIVATE(WA_ACTIVE) gives it the focus, WM_CTLCOLOR* sets the default
/// colours (platform/ui/ControlColors.h); everything else answers 0.
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
#define DefWindowProc DefWindowProcA

namespace kelm::ui {

/// Gives a system class (design note 6) its procedure and window memory; the control
/// layers call it once. FALSE with ERROR_CANNOT_FIND_WND_CLASS for another name. Windows
/// made before keep the procedure they got.
BOOL RegisterSystemClass(const WNDCLASSA& windowClass) noexcept;

/// Reports a call refused because it was made off the window's thread (design note 2):
/// the call's name, the window, the window's thread and the calling thread.
using OffThreadHandler = std::function<void(std::string_view call, HWND window, DWORD windowThread, DWORD callingThread)>;
/// Installs the handler (null: back to the default, which traces); returns the one it
/// replaces. It runs on the calling thread, outside the layer's lock.
OffThreadHandler SetOffThreadHandler(OffThreadHandler handler);

/// The window's class name; empty for a stale window.
std::string ClassNameOf(HWND window);
/// The window's whole text (CP932); empty for a stale window.
std::string WindowTextOf(HWND window);

}  // namespace kelm::ui

/// The thread a window belongs to (0 for a stale window); *processId, if given, is this
/// process's id.
DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId) noexcept;
