// The window layer's shared state, for the layer's own files only (never included from
// outside platform/ui/).
//
// Design notes:
// (1) Two locks, never held together: UiLock() guards the window table and every window's
//     fields; the platform's wait lock (platform/KernelObject.h) guards the message queues,
//     so GetMessageA waits on the one clock. A queue entry holds its window by shared
//     pointer and reads only its atomic `gone` flag, so the queues never need UiLock().
// (2) No window procedure, hook or handler is called under either lock.
// (3) What only a window's own thread may change (focus, activation, the key state as of
//     the last message, the owned text of the current message, hook call frames) lives in
//     that thread's ThreadState and is touched by that thread alone.
#pragma once

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/WinUser.h"

class CWnd;

namespace kelm::ui::detail {

struct WindowClass {
    std::string name;  // as registered
    ATOM atom = 0;
    WNDPROC proc = nullptr;
    UINT style = 0;
    int windowExtraBytes = 0;
    HINSTANCE instance = nullptr;
};

struct Window {
    HWND handle = nullptr;
    DWORD threadId = 0;
    std::shared_ptr<const WindowClass> windowClass;
    std::atomic<bool> gone{false};  // destroyed; read by the queues without UiLock()

    // Guarded by UiLock().
    bool destroying = false;
    WNDPROC proc = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    LONG_PTR id = 0;
    HINSTANCE instance = nullptr;
    LONG_PTR userData = 0;
    std::vector<BYTE> extraBytes;
    std::string text;
    // The window rectangle: in the parent's client coordinates for a child, on the screen
    // for a top-level window (platform/ui/Geometry.h).
    LONG x = 0, y = 0, cx = 0, cy = 0;
    HFONT font = nullptr;  // WM_SETFONT's, held (a counted canvas reference)
    bool invalid = false;  // marked for rendering (InvalidateRect), until the front end takes it
    HWND parent = nullptr;  // of a child
    HWND owner = nullptr;   // of a top-level window
    std::vector<HWND> children;  // in stacking order, the top first (creation order until restacked)
    std::vector<std::pair<std::string, HANDLE>> props;
    CWnd* permanent = nullptr;               // the framework object attached to it
    std::shared_ptr<CWnd> temporary;         // made by CWnd::FromHandle, freed with the window
};

using WindowPtr = std::shared_ptr<Window>;

std::mutex& UiLock();

/// True when the window's class is `name` (ASCII case ignored); false for a stale window.
bool IsWindowClass(HWND window, const char* name);

/// Moves a window in its siblings' stacking order (platform/ui/Geometry.h): to the top for
/// HWND_TOP (and the topmost flags, which nothing here keeps apart), to the bottom for
/// HWND_BOTTOM, else just below `insertAfter`. False when that is no sibling. Under UiLock().
bool RestackLocked(const Window& window, HWND insertAfter);

/// The live window of a handle, or null (ERROR_INVALID_WINDOW_HANDLE set). Takes UiLock().
WindowPtr LookupWindow(HWND handle);
/// The same under UiLock(), without touching the last error.
WindowPtr LookupWindowLocked(HWND handle);
/// True when the calling thread is the window's; otherwise reports the call to the
/// off-thread handler and sets ERROR_WINDOW_OF_OTHER_THREAD. Not under UiLock().
bool OnOwnThread(const Window& window, const char* call);

/// Calls the window's current procedure on the calling thread (its own).
LRESULT CallProcedure(const WindowPtr& window, UINT message, WPARAM wParam, LPARAM lParam);

/// A window's top-level ancestor (itself for a top-level window). Under UiLock().
WindowPtr TopLevelLocked(const WindowPtr& window);
/// True when `window` is `ancestor` or lies below it. Under UiLock().
bool IsSelfOrDescendantLocked(HWND ancestor, HWND window);

// ---------------------------------------------------------------------------------------
// Queues (platform/ui/MessageQueue.cpp), under the wait lock.

using KeyStates = std::array<BYTE, 256>;  // 0x80 down, 0x01 toggled

/// What an input message carries beside its MSG.
struct InputEvent {
    KeyStates keys{};     // the key state once this event happened
    std::string keyText;  // a key-down: what it types
};

/// What a posted message's lParam points at when the queue owns it: a NUL-terminated text,
/// or a WM_COPYDATA record whose data are the bytes.
struct OwnedParam {
    std::string bytes;
    COPYDATASTRUCT copyData{};  // WM_COPYDATA: lpData points into bytes
    bool isCopyData = false;
    LPARAM Pointer() const
    {
        return isCopyData ? reinterpret_cast<LPARAM>(&copyData) : reinterpret_cast<LPARAM>(bytes.c_str());
    }
};

struct QueuedMessage {
    MSG msg{};
    WindowPtr window;                    // null: a thread message, or input not routed yet
    std::unique_ptr<OwnedParam> text;    // what lParam points at, owned
    std::unique_ptr<InputEvent> input;   // null for a posted message
};

struct MessageQueue;

/// Posts to the calling thread's or another thread's queue. FALSE with the last error set
/// (ERROR_INVALID_THREAD_ID, ERROR_NOT_ENOUGH_QUOTA).
bool Enqueue(DWORD threadId, QueuedMessage entry);
/// Drops every queued message for the window (its owned texts go with them).
void DropWindowMessages(const Window& window);
/// Destroys every window of an ending thread (platform/ui/Window.cpp).
void DestroyThreadWindows(DWORD threadId);
/// True when the thread has a queue (it made a window call and has not ended).
bool HasQueue(DWORD threadId);

// ---------------------------------------------------------------------------------------
// The calling thread's state (design note 3).

struct HookFrame;

struct ThreadState {
    DWORD threadId = 0;
    std::shared_ptr<MessageQueue> queue;
    WindowPtr focus;
    WindowPtr active;
    KeyStates keys{};                          // GetKeyState: as of the last input taken out
    std::unique_ptr<OwnedParam> currentText;   // owned lParam of the message taken out last
    MSG lastKey{};                             // the key-down taken out last, with its text
    std::string lastKeyText;
    bool haveLastKey = false;
    std::vector<HookFrame*> hookFrames;        // chains being run, innermost last
};

/// The calling thread's state; the first call makes the thread's queue.
ThreadState& CurrentThread();

// ---------------------------------------------------------------------------------------
// Focus (platform/ui/Input.cpp), on the window's own thread.

enum class Leaving { Destroyed, Hidden, Disabled };
/// The window goes away, is hidden or disabled: a focus inside it moves to its parent (a
/// child that goes or hides) or away (a top-level window, a disabled one); an active window
/// that goes or hides hands activation to its owner of the same thread.
void FocusLeaving(const WindowPtr& window, Leaving why);
/// Drops the input method context of an ending thread.
void DropThreadInputContext(DWORD threadId);
/// The input method's side of a context (platform/ui/ImeScript.h): its composition, the
/// composition's attribute bytes and the result string. False for a handle that is no
/// context.
bool SetCompositionStrings(HIMC context, const std::string& composition, const std::vector<BYTE>& attributes,
                           const std::string& result);

// ---------------------------------------------------------------------------------------
// Hooks (platform/ui/Hooks.cpp).

/// Runs the calling thread's chain of that kind; 0 when it has none.
LRESULT RunHooks(int kind, int code, WPARAM wParam, LPARAM lParam);
/// Drops the hooks of an ending thread.
void DropThreadHooks(DWORD threadId);

// ---------------------------------------------------------------------------------------
// Menus (platform/ui/MenuLoop.cpp).

/// DefWindowProcA's menu keys and system commands: Alt, F10, Alt+letter, Alt+Space, Alt+F4
/// and WM_SYSCOMMAND.
LRESULT DefMenuProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// ---------------------------------------------------------------------------------------
// The framework's attachment (platform/ui/CWnd.cpp).

/// Called once for the next window the calling thread creates, after it is in the table
/// and before WM_NCCREATE: CWnd::CreateEx attaches its object there.
using CreationHook = void (*)(void* context, HWND window);
void SetCreationHook(CreationHook hook, void* context);

}  // namespace kelm::ui::detail
