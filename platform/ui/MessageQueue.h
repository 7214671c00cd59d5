// Message queues: one per thread, made at the thread's first window call. Any thread posts;
// the owning thread takes messages out and dispatches them to its windows.
//
// Design notes:
// (1) A queue holds posted messages and input (keys and clicks from platform/ui/Input.h)
//     apart. GetMessageA and PeekMessageA hand out the posted ones first, then input, then
//     WM_QUIT once PostQuitMessage was called and nothing else is left, as on Win32. Input
//     is given its window when it is taken out: the thread's focus window then, or, with
//     no focus, its active window as a WM_SYS* key. So keys injected in a row follow the
//     focus the earlier keys moved.
// (2) Messages keep the order they were posted in, per sender and in all (one lock).
// (3) A queue holds at most 10,000 messages; a post beyond that fails with
//     ERROR_NOT_ENOUGH_QUOTA and is traced. Messages for a window destroyed meanwhile are
//     dropped, never handed out.
// (4) A posted message may carry a text that the queue owns (PostMessageText): its lParam
//     points at the queue's copy, valid until DispatchMessageA of it returns, or, when it
//     is never dispatched, until the thread takes its next message out; a text still
//     queued goes with its window or its thread. So no sender's buffer is read late.
//     WM_COPYDATA, which Win32 only sends, may be posted this way too (PostCopyData): the
//     queue owns the COPYDATASTRUCT and its data alike. It is how a thread hands data to a
//     window of another thread without waiting for that thread (note 6).
// (5) Waits run on the layer's one clock (platform/Clock.h), so a test's fake clock sees a
//     thread blocked in GetMessageA as blocked.
// (6) SendMessageA calls the window procedure at once and only on the window's own thread
//     (platform/ui/Window.h, design note 2); there are no sends between threads.
// (7) A WM_QUIT posted to a window is traced: it ends the loop of the window's thread
//     instead of reaching the window.
#pragma once

#include <string_view>

#include "platform/ui/WinUser.h"

/// Posts to the window's thread; a null window posts a thread message to the calling
/// thread. Any thread. FALSE: ERROR_INVALID_WINDOW_HANDLE, ERROR_NOT_ENOUGH_QUOTA.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
#define PostMessage PostMessageA
/// Posts a thread message (hwnd null); ERROR_INVALID_THREAD_ID for another thread that has
/// no queue (the calling thread gets its own).
BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
#define PostThreadMessage PostThreadMessageA
/// Calls the window's procedure now, on the window's thread only; 0 when refused.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
#define SendMessage SendMessageA

/// Waits for a message of the window (null: any; (HWND)-1: thread messages only) within
/// [first, last] (0, 0: all). 0 for WM_QUIT, -1 with ERROR_INVALID_WINDOW_HANDLE for a
/// window that is not the calling thread's, else non-zero.
BOOL GetMessageA(LPMSG message, HWND window, UINT first, UINT last) noexcept;
#define GetMessage GetMessageA
/// As GetMessageA without waiting; PM_REMOVE takes the message out. FALSE when none.
BOOL PeekMessageA(LPMSG message, HWND window, UINT first, UINT last, UINT options) noexcept;
#define PeekMessage PeekMessageA
/// For a key-down taken out last: posts its characters as WM_CHAR (WM_SYSCHAR with Alt),
/// one message per byte, so a CP932 pair arrives as its lead byte, then its trail byte.
/// While the window's input method is open, the text of a VK_PROCESSKEY (what the
/// terminal's own input method composed) is committed through the input method instead
/// (kelm::ui::ImeScript::CommitText): the window hears the composition's messages and the
/// default handling types the same characters. TRUE for key messages.
BOOL TranslateMessage(const MSG* message) noexcept;
/// Calls the message's window procedure (on the window's own thread); 0 for a thread
/// message or a stale window. Frees the message's owned text afterwards.
LRESULT DispatchMessageA(const MSG* message) noexcept;
#define DispatchMessage DispatchMessageA
/// Makes the calling thread's GetMessageA return 0 once its posted messages are handled.
void PostQuitMessage(int exitCode) noexcept;

namespace kelm::ui {

/// Waits at most `timeoutMs` on the layer's clock until a message GetMessageA(window, 0, 0)
/// would take is queued (WM_QUIT too); takes nothing out. TRUE when one is there, FALSE on
/// time-out or for a window that is not the calling thread's. Win32 has no bounded wait
/// for one window's messages; synchronous callers that pump their own window need one.
BOOL WaitForMessage(HWND window, DWORD timeoutMs) noexcept;

/// Posts a message whose lParam is the queue's own NUL-terminated copy of `text` (design
/// note 4). Any thread; as PostMessageA otherwise.
BOOL PostMessageText(HWND window, UINT message, WPARAM wParam, std::string_view text) noexcept;
/// Posts WM_COPYDATA to the window: wParam `source`, lParam the queue's own COPYDATASTRUCT
/// (dwData `code`, cbData and lpData the queue's copy of `bytes`), valid as a text of
/// PostMessageText is (design note 4). Any thread; as PostMessageA otherwise.
BOOL PostCopyData(HWND window, HWND source, ULONG_PTR code, std::string_view bytes) noexcept;

}  // namespace kelm::ui
