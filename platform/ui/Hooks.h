// Thread hooks: WH_GETMESSAGE sees (and may change) every message a thread takes out of
// its queue; WH_CBT is asked before a window is activated (HCBT_ACTIVATE) or takes the
// focus (HCBT_SETFOCUS), and a non-zero answer cancels. The newest hook is called first and
// passes on with CallNextHookEx. A hook runs on the thread it watches.
#pragma once

#include "platform/ui/WinUser.h"

/// Installs a hook for one thread (there are no hooks for all threads: threadId 0 gives
/// ERROR_INVALID_PARAMETER). ERROR_INVALID_HOOK_FILTER for a kind other than WH_GETMESSAGE
/// and WH_CBT, ERROR_INVALID_THREAD_ID for a thread that has no queue yet (the calling
/// thread always has one). The module is accepted and ignored.
HHOOK SetWindowsHookExA(int kind, HOOKPROC procedure, HINSTANCE module, DWORD threadId) noexcept;
#define SetWindowsHookEx SetWindowsHookExA
/// Calls the next hook of the chain being run on this thread; 0 after the last. The hook
/// argument is accepted and ignored, as on Win32.
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam) noexcept;
/// Removes a hook, also while its chain runs; ERROR_INVALID_HOOK_HANDLE when unknown.
BOOL UnhookWindowsHookEx(HHOOK hook) noexcept;
