// Window hooks: WH_GETMESSAGE sees (and may change) every message a thread takes out of
// its queue; WH_KEYBOARD sees each key message (WM_KEYDOWN to WM_SYSKEYUP) taken out, before
// WH_GETMESSAGE, with code HC_ACTION, the virtual key in wParam and the key message's lParam,
// and a non-zero answer throws the message away (a key a PM_NOREMOVE peek finds is shown with
// HC_NOREMOVE, and stays queued whatever the answer); WH_CALLWNDPROC sees each sent message (SendMessageA and
// the layer's own sends, such as WM_SETFOCUS) before its procedure, a CWPSTRUCT in lParam and
// wParam 1 (sent by this thread: there are no sends between threads); posted messages that
// DispatchMessageA delivers are WH_GETMESSAGE's alone, as on Win32. WH_CBT is asked before
// a window is activated (HCBT_ACTIVATE) or takes the focus (HCBT_SETFOCUS), and a non-zero
// answer cancels. The newest hook is called first and passes on with CallNextHookEx; a
// thread's own hooks come before the hooks for all threads. A hook runs on the thread
// whose message it sees.
#pragma once

#include "platform/ui/WinUser.h"

/// The keyboard hook's code for a key that a PM_NOREMOVE peek found still queued.
#define HC_NOREMOVE 3

/// Installs a hook for one thread, or with threadId 0 for every thread of this process
/// (there are no other processes to reach). ERROR_INVALID_HOOK_FILTER for a kind other
/// than WH_GETMESSAGE, WH_KEYBOARD, WH_CALLWNDPROC and WH_CBT, ERROR_INVALID_THREAD_ID for a
/// thread that has no queue yet (the calling thread always has one). The module is
/// accepted and ignored.
HHOOK SetWindowsHookExA(int kind, HOOKPROC procedure, HINSTANCE module, DWORD threadId) noexcept;
#define SetWindowsHookEx SetWindowsHookExA
/// Calls the next hook of the chain being run on this thread; 0 after the last. The hook
/// argument is accepted and ignored, as on Win32.
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam) noexcept;
/// Removes a hook, also while its chain runs; ERROR_INVALID_HOOK_HANDLE when unknown.
BOOL UnhookWindowsHookEx(HHOOK hook) noexcept;
