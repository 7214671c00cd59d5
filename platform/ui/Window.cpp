/*
 * Keeps the process-wide tables of window classes and windows and implements the Win32-style calls
 * that create, look up, restack, show and destroy them. One mutex, UiLock(), guards the tables and
 * is released before a window procedure, hook or handler runs, because those may call back into
 * this layer. Messages sent here go through CallProcedure, which runs the hooks and then the
 * window's current procedure; what a procedure declines ends in DefWindowProcA. Destruction goes
 * top-down with WM_DESTROY and then bottom-up with WM_NCDESTROY, after which Remove marks the
 * record gone. Code that has sent a message therefore checks gone before it goes on.
 */
#include "platform/ui/Window.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "platform/CodePage.h"
#include "platform/KernelObject.h"
#include "platform/NoThrow.h"
#include "platform/Trace.h"
#include "platform/WinSync.h"
#include "platform/canvas/Gdi.h"
#include "platform/ui/ControlColors.h"
#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Input.h"
#include "platform/ui/Menus.h"
#include "platform/ui/MessageQueue.h"
#include "platform/ui/SystemParameters.h"
#include "platform/ui/WindowCore.h"

using kelm::platform::FailWith;
using kelm::platform::NoThrow;
using kelm::ui::detail::LookupWindow;
using kelm::ui::detail::LookupWindowLocked;
using kelm::ui::detail::OnOwnThread;
using kelm::ui::detail::UiLock;
using kelm::ui::detail::Window;
using kelm::ui::detail::WindowClass;
using kelm::ui::detail::WindowPtr;

namespace kelm::ui::detail {
namespace {

// The classes that exist from the start, answering with DefWindowProcA until the control
// layers give them their procedures.
constexpr const char* kSystemClasses[] = {"Button",        "ComboBox",          "Edit",
                                          "ScrollBar",     "Static",            "SysListView32",
                                          "SysTreeView32", "msctls_progress32", "msctls_trackbar32",
                                          "ListBox",       "msctls_updown32",   "SysAnimate32",
                                          "#32770"};
// The dialog class carries the number from its own name as its atom, so MAKEINTATOM(32770) finds
// it. It lies below the counter's start at 0xC000 and does not use up a counted atom.
constexpr ATOM kDialogAtom = 32770;

// The state shared by all threads. The windows map holds a strong reference to each record; the
// other lists hold bare handles that must be looked up again before use.
struct WindowTables {
    std::vector<std::shared_ptr<const WindowClass>> classes;
    ATOM nextAtom = 0xC000;
    std::unordered_map<uintptr_t, WindowPtr> windows;
    std::vector<HWND> topLevel;  // in creation order
    OffThreadHandler offThread;  // null: trace
};

// Guarded by UiLock().
WindowTables& Tables()
{
    // Built on the first call. The language makes this initialisation run once even when threads
    // race for it, but later access to the contents still needs the lock.
    static WindowTables* tables = [] {
        auto* made = new WindowTables;  // never destroyed: threads may outlive main
        for (const char* name : kSystemClasses) {
            auto windowClass = std::make_shared<WindowClass>();
            windowClass->name = name;
            // Counted atoms follow the order of the list: Button gets 0xC000, ComboBox 0xC001, and
            // so on for twelve classes. The first class a program registers then gets 0xC00C.
            windowClass->atom = std::strcmp(name, "#32770") == 0 ? kDialogAtom : made->nextAtom++;
            windowClass->proc = &DefWindowProcA;
            made->classes.push_back(std::move(windowClass));
        }
        return made;
    }();
    return *tables;
}

// Finds a class by name or atom in one linear pass; the caller holds UiLock(). The result shares
// ownership, so it stays usable after the class has left the table.
std::shared_ptr<const WindowClass> FindClassLocked(LPCSTR name)
{
    // A pointer value below 0x10000 is an atom rather than a text, as MAKEINTATOM builds it, and
    // must not be read as a string. Names compare without regard to case.
    const auto atom = reinterpret_cast<uintptr_t>(name);
    for (const auto& windowClass : Tables().classes) {
        if (atom < 0x10000 ? windowClass->atom == atom : kelm::platform::EqualsNoCase(windowClass->name, name))
            return windowClass;
    }
    return nullptr;
}

// Compares against the fixed list, not the table, so the answer does not depend on what has been
// registered. The name must be a text, not an atom.
bool IsSystemClass(std::string_view name)
{
    return std::any_of(std::begin(kSystemClasses), std::end(kSystemClasses),
                       [&](const char* system) { return kelm::platform::EqualsNoCase(system, name); });
}

/// The siblings a window is listed among: its parent's children or the top-level windows.
std::vector<HWND>* SiblingsLocked(const Window& window)
{
    // The pointer leads into the live tables, so it is good only while the caller holds the lock
    // and no window is taken out. Null means that the parent is no longer listed.
    if (!window.parent) return &Tables().topLevel;
    const WindowPtr parent = LookupWindowLocked(window.parent);
    return parent ? &parent->children : nullptr;
}

/// The ancestors of a child window, nearest first.
std::vector<WindowPtr> AncestorsOf(const WindowPtr& window)
{
    // The chain is copied under the lock so that callers can send messages without holding it. The
    // shared pointers keep each record alive even if a handler destroys its window meanwhile.
    std::vector<WindowPtr> ancestors;
    std::lock_guard<std::mutex> guard(UiLock());
    for (WindowPtr at = LookupWindowLocked(window->parent); at; at = LookupWindowLocked(at->parent))
        ancestors.push_back(at);
    return ancestors;
}

// Sends WM_PARENTNOTIFY to each ancestor, nearest first, unless the window's extended style opts
// out. The event goes in the low word and the child's id in the high word: WM_CREATE from id 5
// arrives as 0x00050001. An ancestor destroyed along the way is skipped by CallProcedure.
void NotifyAncestors(const WindowPtr& window, UINT event)
{
    LONG_PTR id;
    {
        std::lock_guard<std::mutex> guard(UiLock());
        if (window->exStyle & WS_EX_NOPARENTNOTIFY) return;
        id = window->id;
    }
    for (const WindowPtr& ancestor : AncestorsOf(window))
        CallProcedure(ancestor, WM_PARENTNOTIFY, MAKEWPARAM(event, id), reinterpret_cast<LPARAM>(window->handle));
}

// A snapshot for callers that send messages to the children. Handlers may add or remove children
// during the walk, which would invalidate iteration over the live list.
std::vector<WindowPtr> ChildrenOf(const WindowPtr& window)
{
    std::vector<WindowPtr> children;
    std::lock_guard<std::mutex> guard(UiLock());
    for (HWND child : window->children)
        if (WindowPtr found = LookupWindowLocked(child)) children.push_back(std::move(found));
    return children;
}

/// WM_DESTROY to the window, then down through its children in creation order.
void SendDestroy(const WindowPtr& window)
{
    // The window hears first, and the child list is taken afterwards, so children that its handler
    // destroys or creates are accounted for.
    CallProcedure(window, WM_DESTROY, 0, 0);
    for (const WindowPtr& child : ChildrenOf(window)) {
        {
            std::lock_guard<std::mutex> guard(UiLock());
            if (child->destroying) continue;  // destroyed by a handler meanwhile
            // Marked before the message goes out, so a DestroyWindow call on this child from one
            // of its own handlers returns at once instead of starting a second teardown.
            child->destroying = true;
        }
        SendDestroy(child);
    }
}

/// Takes a window out of the tables once WM_NCDESTROY has been sent.
void Remove(const WindowPtr& window)
{
    std::shared_ptr<CWnd> temporary;  // freed outside the lock
    HFONT font = nullptr;             // released outside the lock
    {
        // Erasing from the map, unlinking from the siblings and setting gone happen under one
        // lock, so other threads see the window either listed or removed. The caller's WindowPtr
        // keeps the record itself alive.
        std::lock_guard<std::mutex> guard(UiLock());
        WindowTables& tables = Tables();
        tables.windows.erase(reinterpret_cast<uintptr_t>(window->handle));
        const auto unlink = [&](std::vector<HWND>& siblings) {
            siblings.erase(std::remove(siblings.begin(), siblings.end(), window->handle), siblings.end());
        };
        if (!window->parent)
            unlink(tables.topLevel);
        else if (const WindowPtr parent = LookupWindowLocked(window->parent))
            unlink(parent->children);
        window->props.clear();
        font = std::exchange(window->font, nullptr);
        // Moved out rather than reset in place, because its destructor may run code that takes
        // UiLock(), which is not recursive.
        temporary = std::move(window->temporary);
        window->gone = true;
    }
    if (font) kelm::canvas::ReleaseObject(font);
    DropWindowMessages(*window);
    ThreadState& thread = CurrentThread();
    // The thread state holds references of its own; clearing them keeps a removed window from
    // being reported as focused or active.
    if (thread.focus == window) thread.focus = nullptr;
    if (thread.active == window) thread.active = nullptr;
}

/// WM_NCDESTROY from the deepest children up, each window taken out after its message.
void FinishDestroy(const WindowPtr& window)
{
    // The recursion finishes the children before their parent's message, so for a dialog with a
    // group that holds a button the order is button, group, dialog. Each window can still be
    // looked up while it handles WM_NCDESTROY.
    for (const WindowPtr& child : ChildrenOf(window)) FinishDestroy(child);
    CallProcedure(window, WM_NCDESTROY, 0, 0);
    Remove(window);
}

void Trace(std::string_view call, HWND window, DWORD windowThread, DWORD callingThread)
{
    // The precision form of %s is used because a string_view need not end in a NUL.
    kelm::platform::TraceFormat("%.*s: window %p belongs to thread %u, called from thread %u",
                                static_cast<int>(call.size()), call.data(), window, windowThread, callingThread);
}

/// Copies text cut at a character boundary into a buffer of `size` bytes with its NUL;
/// the bytes copied.
int CopyText(std::string_view text, LPSTR buffer, size_t size)
{
    if (!buffer || size == 0) return 0;
    // One byte is kept back for the NUL. With size 4 and a text of "ab" followed by a two-byte
    // character, 3 bytes would fit but would split that character, so 2 are copied and buffer[2]
    // becomes the NUL.
    const size_t kept = kelm::platform::Cp932PrefixLength(text, size - 1);
    if (kept > 0) std::memcpy(buffer, text.data(), kept);
    buffer[kept] = '\0';
    return static_cast<int>(kept);
}

/// The pointer-sized slot of window memory at a byte offset, or null past cbWndExtra.
BYTE* WindowMemory(Window& window, int index)
{
    // The whole slot must fit, not just its first byte. With 16 extra bytes and an 8-byte
    // LONG_PTR, offset 8 is accepted and offset 9 is refused, since 9 + 8 exceeds 16. Offsets need
    // not be aligned, which is why the callers use memcpy.
    if (index < 0 || static_cast<size_t>(index) + sizeof(LONG_PTR) > window.extraBytes.size()) return nullptr;
    return window.extraBytes.data() + index;
}

// Armed by SetCreationHook and used up by the next CreateWindowExA on the same thread that gets as
// far as listing its window. Being per thread, it cannot fire for a window created elsewhere.
thread_local CreationHook t_creationHook = nullptr;
thread_local void* t_creationContext = nullptr;

}  // namespace

// Guards the tables and the mutable fields of the window records. The mutex is not recursive:
// functions whose names end in Locked expect it to be held, while those that take it themselves
// would deadlock if called under it. It is allocated and not freed, so threads still running
// during exit can use it.
std::mutex& UiLock()
{
    static std::mutex* lock = new std::mutex;
    return *lock;
}

// Returns a strong reference, so the record outlives its removal from the map; a caller that drops
// the lock must check gone before it relies on the window still existing. Unlike LookupWindow it
// leaves the last error alone.
WindowPtr LookupWindowLocked(HWND handle)
{
    const auto& windows = Tables().windows;
    auto it = windows.find(reinterpret_cast<uintptr_t>(handle));
    return it == windows.end() ? nullptr : it->second;
}

// For callers that do not hold the lock. A failed lookup sets ERROR_INVALID_WINDOW_HANDLE, so they
// can simply return their failure value.
WindowPtr LookupWindow(HWND handle)
{
    WindowPtr window;
    {
        std::lock_guard<std::mutex> guard(UiLock());
        window = LookupWindowLocked(handle);
    }
    if (!window) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return window;
}

// Gate for calls that are allowed only on the window's own thread. On a mismatch the call is
// reported to the installed handler or traced, and then fails; it is not passed on to the owning
// thread.
bool OnOwnThread(const Window& window, const char* call)
{
    const DWORD self = GetCurrentThreadId();
    if (window.threadId == self) return true;
    OffThreadHandler handler;
    {
        std::lock_guard<std::mutex> guard(UiLock());
        // Copied out so that the handler runs without the lock and may itself call window
        // functions.
        handler = Tables().offThread;
    }
    if (handler)
        handler(call, window.handle, window.threadId, self);
    else
        Trace(call, window.handle, window.threadId, self);
    // Set after the report, so that nothing the handler does can replace the error the caller
    // sees.
    SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
    return false;
}

// Must be called without UiLock(), since the hooks and the procedure may use any window call. The
// WindowPtr argument keeps the record valid even if the procedure destroys the window. A window
// that is gone, or has no procedure, yields 0.
LRESULT CallProcedure(const WindowPtr& window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (window->gone) return 0;
    CWPSTRUCT sent{lParam, wParam, message, window->handle};
    RunHooks(WH_CALLWNDPROC, HC_ACTION, 1, reinterpret_cast<LPARAM>(&sent));
    WNDPROC procedure;  // read after the hooks, which may have destroyed or subclassed the window
    {
        std::lock_guard<std::mutex> guard(UiLock());
        if (window->gone) return 0;
        procedure = window->proc;
    }
    return procedure ? procedure(window->handle, message, wParam, lParam) : 0;
}

// Follows parent links, not owners, so an owned popup is its own top level. The result is null if
// a parent in the chain is no longer in the tables.
WindowPtr TopLevelLocked(const WindowPtr& window)
{
    WindowPtr at = window;
    while (at && at->parent) at = LookupWindowLocked(at->parent);
    return at;
}

// Climbs from the window towards the root, which costs only the depth of the tree. A window counts
// as its own descendant here; IsChild excludes that case itself.
bool IsSelfOrDescendantLocked(HWND ancestor, HWND window)
{
    for (WindowPtr at = LookupWindowLocked(window); at; at = LookupWindowLocked(at->parent))
        if (at->handle == ancestor) return true;
    return false;
}

// Arms a hook for one creation on the calling thread. Setting another before it fires replaces it,
// and a null hook disarms it.
void SetCreationHook(CreationHook hook, void* context)
{
    t_creationHook = hook;
    t_creationContext = context;
}

// Must run on the thread named by threadId, because DestroyWindow refuses other threads and the
// loop stops at the first refusal. The scan starts afresh after each window, since handlers may
// change the top-level list. Windows already being destroyed are passed over, so the loop cannot
// keep picking the same one.
void DestroyThreadWindows(DWORD threadId)
{
    for (;;) {
        HWND next = nullptr;
        {
            std::lock_guard<std::mutex> guard(UiLock());
            for (HWND handle : Tables().topLevel) {
                const WindowPtr window = LookupWindowLocked(handle);
                if (window && window->threadId == threadId && !window->destroying) {
                    next = handle;
                    break;
                }
            }
        }
        if (!next || !DestroyWindow(next)) return;
    }
}


bool IsWindowClass(HWND handle, const char* name)
{
    const WindowPtr window = LookupWindow(handle);
    return window && kelm::platform::EqualsNoCase(window->windowClass->name, name);
}

// Moves a window within its sibling list, where index 0 is the top of the stack. The caller holds
// the lock. It fails if the window or the one to insert after is not in that list, and leaves the
// order untouched in that case.
bool RestackLocked(const Window& window, HWND insertAfter)
{
    std::vector<HWND>* siblings = SiblingsLocked(window);
    if (!siblings) return false;
    const auto at = std::find(siblings->begin(), siblings->end(), window.handle);
    if (at == siblings->end()) return false;
    // Placing a window after itself is a successful no-op; going on would look for a position
    // relative to the entry about to be erased.
    if (insertAfter == window.handle) return true;
    size_t target = 0;  // HWND_TOP, HWND_TOPMOST, HWND_NOTOPMOST: the top
    if (insertAfter == HWND_BOTTOM) {
        target = siblings->size();
    } else if (insertAfter != HWND_TOP && insertAfter != HWND_TOPMOST && insertAfter != HWND_NOTOPMOST) {
        const auto after = std::find(siblings->begin(), siblings->end(), insertAfter);
        if (after == siblings->end()) return false;
        target = static_cast<size_t>(after - siblings->begin()) + 1;
    }
    const size_t from = static_cast<size_t>(at - siblings->begin());
    siblings->erase(at);
    // The target was counted before the erase, so it drops by one when the window came from in
    // front of it. In [A, B, C], moving A after C gives target 3, lowered to 2, and the result [B,
    // C, A]. Moving C after A gives target 1, unchanged, and the result [A, C, B].
    if (target > from) --target;
    siblings->insert(siblings->begin() + static_cast<std::ptrdiff_t>(target), window.handle);
    return true;
}

}  // namespace kelm::ui::detail

using kelm::ui::detail::CallProcedure;
using kelm::ui::detail::CurrentThread;

// Adds a class and returns its atom, or 0 on failure. The class name must be a text, because a
// value below 0x10000 would be taken for an atom. System class names are already in the table, so
// they are refused as existing.
ATOM RegisterClassA(const WNDCLASSA* windowClass) noexcept
{
    return NoThrow<ATOM>(0, [&]() -> ATOM {
        if (!windowClass || !windowClass->lpszClassName || !windowClass->lpfnWndProc ||
            reinterpret_cast<uintptr_t>(windowClass->lpszClassName) < 0x10000 || windowClass->cbWndExtra < 0)
            return FailWith(ERROR_INVALID_PARAMETER, ATOM{0});
        // Held from the duplicate check through the insertion, so two threads cannot both register
        // the same name.
        std::lock_guard<std::mutex> guard(UiLock());
        auto& tables = kelm::ui::detail::Tables();
        if (kelm::ui::detail::FindClassLocked(windowClass->lpszClassName))
            return FailWith(ERROR_CLASS_ALREADY_EXISTS, ATOM{0});
        auto made = std::make_shared<WindowClass>();
        made->name = windowClass->lpszClassName;
        made->atom = tables.nextAtom++;
        made->proc = windowClass->lpfnWndProc;
        made->style = windowClass->style;
        made->windowExtraBytes = windowClass->cbWndExtra;
        made->instance = windowClass->hInstance;
        tables.classes.push_back(made);
        return made->atom;
    });
}

// Takes text names only and ignores the instance. System classes are reported as not existing,
// which keeps them in the table for good.
BOOL UnregisterClassA(LPCSTR className, HINSTANCE) noexcept
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        if (!className || reinterpret_cast<uintptr_t>(className) < 0x10000) return FailWith(ERROR_CLASS_DOES_NOT_EXIST, FALSE);
        std::lock_guard<std::mutex> guard(UiLock());
        auto& tables = kelm::ui::detail::Tables();
        const auto found = kelm::ui::detail::FindClassLocked(className);
        if (!found || kelm::ui::detail::IsSystemClass(className)) return FailWith(ERROR_CLASS_DOES_NOT_EXIST, FALSE);
        // Windows point at the class record itself, so comparing pointers finds the users of
        // exactly this class, on whatever thread they live.
        for (const auto& [handle, window] : tables.windows)
            if (window->windowClass == found && !window->gone) return FailWith(ERROR_CLASS_HAS_WINDOWS, FALSE);
        std::erase(tables.classes, found);
        return TRUE;
    });
}

// Gives a built-in class its real procedure, style and extra bytes. A name outside the fixed list
// is refused, so this cannot be used to add a class.
BOOL kelm::ui::RegisterSystemClass(const WNDCLASSA& windowClass) noexcept
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        if (!windowClass.lpszClassName || !windowClass.lpfnWndProc || windowClass.cbWndExtra < 0)
            return FailWith(ERROR_INVALID_PARAMETER, FALSE);
        std::lock_guard<std::mutex> guard(UiLock());
        if (!kelm::ui::detail::IsSystemClass(windowClass.lpszClassName))
            return FailWith(ERROR_CANNOT_FIND_WND_CLASS, FALSE);
        for (auto& existing : kelm::ui::detail::Tables().classes) {
            if (!kelm::platform::EqualsNoCase(existing->name, windowClass.lpszClassName)) continue;
            // Records are shared as const with existing windows, so a changed copy takes the old
            // one's place. The copy keeps the name and atom. Windows created earlier keep the old
            // record and the procedure they copied from it; later ones get the new.
            auto replaced = std::make_shared<WindowClass>(*existing);
            replaced->proc = windowClass.lpfnWndProc;
            replaced->style = windowClass.style;
            replaced->windowExtraBytes = windowClass.cbWndExtra;
            existing = std::move(replaced);
        }
        return TRUE;
    });
}

// Returns the previous handler so that a caller can put it back. Passing null brings back the
// tracing that OnOwnThread falls back on.
kelm::ui::OffThreadHandler kelm::ui::SetOffThreadHandler(OffThreadHandler handler)
{
    std::lock_guard<std::mutex> guard(UiLock());
    std::swap(kelm::ui::detail::Tables().offThread, handler);
    return handler;
}

// Builds the record, lists it, runs the creation hook, and then sends WM_NCCREATE and WM_CREATE
// before showing the window. The handle already works in other window calls during those messages.
// A child must be created on its parent's thread; an owned top-level window may belong to another
// one.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) noexcept
{
    return NoThrow<HWND>(nullptr, [&]() -> HWND {
        kelm::ui::detail::ThreadState& thread = CurrentThread();
        auto window = std::make_shared<Window>();
        {
            std::lock_guard<std::mutex> guard(UiLock());
            window->windowClass = className ? kelm::ui::detail::FindClassLocked(className) : nullptr;
        }
        if (!window->windowClass) return FailWith(ERROR_CANNOT_FIND_WND_CLASS, HWND{nullptr});
        WindowPtr parentWindow;
        if (parent) {
            parentWindow = LookupWindow(parent);
            if (!parentWindow) return nullptr;
        }
        if (style & WS_CHILD) {
            if (!parentWindow) return FailWith(ERROR_TLW_WITH_WSCHILD, HWND{nullptr});
            if (!OnOwnThread(*parentWindow, "CreateWindowExA")) return nullptr;
        }

        window->handle = reinterpret_cast<HWND>(kelm::platform::NewHandleNumber());
        window->threadId = thread.threadId;
        // Copied into the window, so subclassing through GWLP_WNDPROC changes this window alone
        // and not its class.
        window->proc = window->windowClass->proc;
        window->style = style & ~WS_VISIBLE;  // shown after WM_CREATE, as on Win32
        window->exStyle = exStyle;
        // For a child the menu argument carries the control id that GetDlgItem searches for; a
        // top-level window gets id 0.
        window->id = (style & WS_CHILD) ? reinterpret_cast<LONG_PTR>(menu) : 0;
        window->instance = instance;
        // CW_USEDEFAULT is the most negative int and stands for 0 here. Sizes are also clamped, so
        // a width of -5 is stored as 0.
        window->x = x == CW_USEDEFAULT ? 0 : x;
        window->y = y == CW_USEDEFAULT ? 0 : y;
        window->cx = width == CW_USEDEFAULT ? 0 : std::max(width, 0);
        window->cy = height == CW_USEDEFAULT ? 0 : std::max(height, 0);
        window->invalid = true;
        window->extraBytes.assign(static_cast<size_t>(window->windowClass->windowExtraBytes), 0);
        {
            std::lock_guard<std::mutex> guard(UiLock());
            auto& tables = kelm::ui::detail::Tables();
            // The lock was released after the parent was looked up, so the parent is checked again
            // before anything is linked to it.
            if (parentWindow && parentWindow->gone) return FailWith(ERROR_INVALID_WINDOW_HANDLE, HWND{nullptr});
            if (style & WS_CHILD) {
                window->parent = parent;
                parentWindow->children.push_back(window->handle);
            } else {
                // The owner is a top-level window: a popup created with a dialog's button as its
                // parent is owned by the dialog.
                if (parentWindow) window->owner = kelm::ui::detail::TopLevelLocked(parentWindow)->handle;
                tables.topLevel.push_back(window->handle);
            }
            tables.windows.emplace(reinterpret_cast<uintptr_t>(window->handle), window);
        }
        // Both slots are emptied before the hook runs, so a window created inside the hook does
        // not fire it again. At this point the window is in the tables but has not had its first
        // message, so the hook can attach to it before WM_NCCREATE.
        if (kelm::ui::detail::CreationHook hook = std::exchange(kelm::ui::detail::t_creationHook, nullptr))
            hook(std::exchange(kelm::ui::detail::t_creationContext, nullptr), window->handle);

        // Handlers get the arguments as they were passed: style still includes WS_VISIBLE, and a
        // size may still be CW_USEDEFAULT, although the record holds the adjusted values.
        CREATESTRUCTA create{param,
                             instance,
                             menu,
                             parent,
                             height,
                             width,
                             y,
                             x,
                             static_cast<LONG>(style),
                             windowName,
                             window->windowClass->name.c_str(),
                             exStyle};
        const LPARAM createParam = reinterpret_cast<LPARAM>(&create);
        // A refusal here ends the window with WM_NCDESTROY and no WM_DESTROY, since WM_CREATE was
        // not sent. The destroying flag makes a DestroyWindow call from that last handler return
        // at once.
        if (!CallProcedure(window, WM_NCCREATE, 0, createParam)) {
            {
                std::lock_guard<std::mutex> guard(UiLock());
                window->destroying = true;
            }
            kelm::ui::detail::FinishDestroy(window);
            return nullptr;
        }
        // By WM_CREATE the window counts as created, so a result of -1 takes the full
        // DestroyWindow path. A handler may also have destroyed the window already, in which case
        // the call finds no such handle.
        if (window->gone || CallProcedure(window, WM_CREATE, 0, createParam) == -1) {
            DestroyWindow(window->handle);
            return nullptr;
        }
        if (!window->gone && (style & WS_VISIBLE)) ShowWindow(window->handle, SW_SHOW);
        if (!window->gone && (style & WS_CHILD)) kelm::ui::detail::NotifyAncestors(window, WM_CREATE);
        // Showing the window and notifying its ancestors run handlers that may destroy it, so the
        // handle is handed out only if the window is still there.
        return window->gone ? nullptr : window->handle;
    });
}

// Works on the window's own thread only. The ancestors are told first, then owned windows go, the
// window is hidden, focus leaves it, and the two destroy messages run through the tree. Each step
// can run handlers, hence the flags and the repeated locking.
BOOL DestroyWindow(HWND handle) noexcept
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        const WindowPtr window = LookupWindow(handle);
        if (!window) return FALSE;
        if (!OnOwnThread(*window, "DestroyWindow")) return FALSE;
        bool child;
        std::vector<WindowPtr> owned;
        {
            std::lock_guard<std::mutex> guard(UiLock());
            // A second call during teardown, for instance from a WM_DESTROY handler, reports
            // success and does nothing.
            if (window->destroying) return TRUE;
            window->destroying = true;
            child = window->parent != nullptr;
            // Collected first and destroyed after the lock is released, since destroying them
            // changes this very list. Windows of another thread cannot be destroyed from here and
            // are only detached.
            for (HWND topLevel : kelm::ui::detail::Tables().topLevel) {
                WindowPtr other = LookupWindowLocked(topLevel);
                if (!other || other->owner != handle) continue;
                if (other->threadId == window->threadId)
                    owned.push_back(std::move(other));
                else
                    other->owner = nullptr;  // another thread's window loses its owner
            }
        }
        if (child) kelm::ui::detail::NotifyAncestors(window, WM_DESTROY);
        // Goes by handle, so a window that an earlier handler has already destroyed is looked up
        // in vain and skipped. Owned windows are finished before their owner gets WM_DESTROY.
        for (const WindowPtr& each : owned) DestroyWindow(each->handle);
        bool visible;
        {
            std::lock_guard<std::mutex> guard(UiLock());
            // Read only now, because destroying the owned windows may have run a handler that hid
            // this one.
            visible = (window->style & WS_VISIBLE) != 0;
        }
        if (visible) {
            CallProcedure(window, WM_SHOWWINDOW, FALSE, 0);
            std::lock_guard<std::mutex> guard(UiLock());
            window->style &= ~WS_VISIBLE;
        }
        // Done while the window is still listed and before WM_DESTROY, so the focus handling can
        // still look it up and send it messages.
        kelm::ui::detail::FocusLeaving(window, kelm::ui::detail::Leaving::Destroyed);
        kelm::ui::detail::SendDestroy(window);
        kelm::ui::detail::FinishDestroy(window);
        return TRUE;
    });
}

BOOL IsWindow(HWND handle) noexcept
{
    std::lock_guard<std::mutex> guard(UiLock());
    return LookupWindowLocked(handle) ? TRUE : FALSE;
}

DWORD GetWindowThreadProcessId(HWND handle, LPDWORD processId) noexcept
{
    const WindowPtr window = LookupWindow(handle);
    if (!window) return 0;
    // The tables hold windows of this process alone, so its own id is the answer for each of them.
    if (processId) *processId = static_cast<DWORD>(::getpid());
    return window->threadId;
}

// A child yields its parent and a WS_POPUP window its owner. Another top-level window yields null
// even if it has an owner, which GetWindow with GW_OWNER would report.
HWND GetParent(HWND handle) noexcept
{
    std::lock_guard<std::mutex> guard(UiLock());
    const WindowPtr window = LookupWindowLocked(handle);
    if (!window) return FailWith(ERROR_INVALID_WINDOW_HANDLE, HWND{nullptr});
    if (window->parent) return window->parent;
    return (window->style & WS_POPUP) ? window->owner : nullptr;
}

// Siblings are read in stacking order, front to back, so GW_HWNDNEXT moves towards the bottom.
HWND GetWindow(HWND handle, UINT relation) noexcept
{
    std::lock_guard<std::mutex> guard(UiLock());
    const WindowPtr window = LookupWindowLocked(handle);
    if (!window) return FailWith(ERROR_INVALID_WINDOW_HANDLE, HWND{nullptr});
    // Null is also a valid answer, for example after the last sibling; a cleared error lets the
    // caller tell that from a bad handle or relation.
    SetLastError(ERROR_SUCCESS);
    if (relation == GW_CHILD) return window->children.empty() ? nullptr : window->children.front();
    if (relation == GW_OWNER) return window->owner;
    const std::vector<HWND>* siblings = kelm::ui::detail::SiblingsLocked(*window);
    if (!siblings || siblings->empty()) return nullptr;
    const auto at = std::find(siblings->begin(), siblings->end(), handle);
    switch (relation) {
    case GW_HWNDFIRST:
        return siblings->front();
    case GW_HWNDLAST:
        return siblings->back();
    case GW_HWNDNEXT:
        return (at == siblings->end() || at + 1 == siblings->end()) ? nullptr : *(at + 1);
    case GW_HWNDPREV:
        return (at == siblings->end() || at == siblings->begin()) ? nullptr : *(at - 1);
    default:
        return FailWith(ERROR_INVALID_PARAMETER, HWND{nullptr});
    }
}

BOOL IsChild(HWND parent, HWND handle) noexcept
{
    std::lock_guard<std::mutex> guard(UiLock());
    return parent != handle && kelm::ui::detail::IsSelfOrDescendantLocked(parent, handle) ? TRUE : FALSE;
}

// Gathers the whole subtree under the lock and calls back without it, so the callback may create
// and destroy windows. Windows added during the walk are not visited. A callback that returns
// FALSE ends the walk, but the result is still TRUE.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC callback, LPARAM lParam) noexcept
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        if (!callback) return FailWith(ERROR_INVALID_PARAMETER, FALSE);
        std::vector<HWND> descendants;
        {
            std::lock_guard<std::mutex> guard(UiLock());
            const WindowPtr window = LookupWindowLocked(parent);
            if (!window) return FailWith(ERROR_INVALID_WINDOW_HANDLE, FALSE);
            // Depth first: each child, then what lies below it, then its next sibling.
            std::vector<HWND> pending(window->children.rbegin(), window->children.rend());
            // The stack is filled in reverse so that the first child is popped first. For children
            // A and B, with A holding C and D, it starts as [B, A]; popping A leaves [B, D, C],
            // and the order comes out as A, C, D, B.
            while (!pending.empty()) {
                const HWND next = pending.back();
                pending.pop_back();
                descendants.push_back(next);
                if (const WindowPtr child = LookupWindowLocked(next))
                    pending.insert(pending.end(), child->children.rbegin(), child->children.rend());
            }
        }
        // Checked just before each call, because an earlier callback may have destroyed a window
        // further down the list.
        for (HWND each : descendants)
            if (IsWindow(each) && !callback(each, lParam)) break;
        return TRUE;
    });
}

// Searches direct children only, in stacking order, so of two children with the same id the upper
// one is found.
HWND GetDlgItem(HWND dialog, int id) noexcept
{
    std::lock_guard<std::mutex> guard(UiLock());
    const WindowPtr window = LookupWindowLocked(dialog);
    if (!window) return FailWith(ERROR_INVALID_WINDOW_HANDLE, HWND{nullptr});
    for (HWND child : window->children) {
        const WindowPtr found = LookupWindowLocked(child);
        if (found && found->id == id) return child;
    }
    return FailWith(ERROR_CONTROL_ID_NOT_FOUND, HWND{nullptr});
}

int GetDlgCtrlID(HWND handle) noexcept
{
    std::lock_guard<std::mutex> guard(UiLock());
    const WindowPtr window = LookupWindowLocked(handle);
    if (!window) return FailWith(ERROR_INVALID_WINDOW_HANDLE, 0);
    return static_cast<int>(window->id);
}

// A name too long for the buffer is cut to fit and still ends in a NUL; the result counts the
// bytes without it.
int GetClassNameA(HWND handle, LPSTR buffer, int bufferLength) noexcept
{
    const WindowPtr window = LookupWindow(handle);
    if (!window) return 0;
    if (bufferLength <= 0) return FailWith(ERROR_INSUFFICIENT_BUFFER, 0);
    return kelm::ui::detail::CopyText(window->windowClass->name, buffer, static_cast<size_t>(bufferLength));
}

// Goes through the window procedure, so a control or subclass can react to the new text or refuse
// it. The stored text changes only if the message reaches DefWindowProcA or a procedure that does
// the same.
BOOL SetWindowTextA(HWND handle, LPCSTR text) noexcept
{
    const WindowPtr window = LookupWindow(handle);
    if (!window || !OnOwnThread(*window, "SetWindowTextA")) return FALSE;
    return CallProcedure(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

// On the window's own thread the procedure is asked, so a control may answer with text it keeps
// itself. From another thread the procedure must not run, so the text stored in the record is
// copied under the lock instead.
int GetWindowTextA(HWND handle, LPSTR buffer, int bufferLength) noexcept
{
    return NoThrow<int>(0, [&]() -> int {
        const WindowPtr window = LookupWindow(handle);
        if (!window || !buffer || bufferLength <= 0) return 0;
        if (window->threadId == GetCurrentThreadId())
            return static_cast<int>(
                CallProcedure(window, WM_GETTEXT, static_cast<WPARAM>(bufferLength), reinterpret_cast<LPARAM>(buffer)));
        std::lock_guard<std::mutex> guard(UiLock());
        return kelm::ui::detail::CopyText(window->text, buffer, static_cast<size_t>(bufferLength));
    });
}

// Counts bytes, not characters, and excludes the NUL. It chooses between message and stored text
// as GetWindowTextA does, so on one thread the two agree about their source.
int GetWindowTextLengthA(HWND handle) noexcept
{
    const WindowPtr window = LookupWindow(handle);
    if (!window) return 0;
    if (window->threadId == GetCurrentThreadId())
        return static_cast<int>(CallProcedure(window, WM_GETTEXTLENGTH, 0, 0));
    std::lock_guard<std::mutex> guard(UiLock());
    return static_cast<int>(window->text.size());
}

// Negative indices name fixed fields, while indices from 0 up are byte offsets into the window's
// extra memory. Reading is allowed from any thread; changing needs the window's own.
LONG_PTR GetWindowLongPtrA(HWND handle, int index) noexcept
{
    std::lock_guard<std::mutex> guard(UiLock());
    const WindowPtr window = LookupWindowLocked(handle);
    if (!window) return FailWith(ERROR_INVALID_WINDOW_HANDLE, LONG_PTR{0});
    switch (index) {
    case GWLP_WNDPROC:
        return reinterpret_cast<LONG_PTR>(window->proc);
    case GWLP_HINSTANCE:
        return reinterpret_cast<LONG_PTR>(window->instance);
    case GWLP_HWNDPARENT:
        return reinterpret_cast<LONG_PTR>(window->parent ? window->parent : window->owner);
    case GWLP_ID:
        return window->id;
    case GWL_STYLE:
        return static_cast<LONG_PTR>(window->style);
    case GWL_EXSTYLE:
        return static_cast<LONG_PTR>(window->exStyle);
    case GWLP_USERDATA:
        return window->userData;
    default:
        break;
    }
    BYTE* slot = kelm::ui::detail::WindowMemory(*window, index);
    if (!slot) return FailWith(ERROR_INVALID_INDEX, LONG_PTR{0});
    LONG_PTR value;
    std::memcpy(&value, slot, sizeof value);
    return value;
}

// Returns the previous value. Fields are simply stored: a new style sends no message and does not
// show, hide or enable anything, which is the work of ShowWindow and EnableWindow.
LONG_PTR SetWindowLongPtrA(HWND handle, int index, LONG_PTR value) noexcept
{
    const WindowPtr window = LookupWindow(handle);
    if (!window || !OnOwnThread(*window, "SetWindowLongPtrA")) return 0;
    std::lock_guard<std::mutex> guard(UiLock());
    // The window was looked up before this lock was taken, so it may have been removed in between.
    if (window->gone) return FailWith(ERROR_INVALID_WINDOW_HANDLE, LONG_PTR{0});
    SetLastError(ERROR_SUCCESS);  // so a previous value of 0 can be told from a failure
    switch (index) {
    case GWLP_WNDPROC:
        if (!value) return FailWith(ERROR_INVALID_PARAMETER, LONG_PTR{0});
        // CallProcedure reads the procedure afresh for each message, so the new one takes effect
        // from the next message. The old one is returned for the subclass to pass messages on with
        // CallWindowProcA.
        return reinterpret_cast<LONG_PTR>(std::exchange(window->proc, reinterpret_cast<WNDPROC>(value)));
    case GWLP_HINSTANCE:
        return reinterpret_cast<LONG_PTR>(std::exchange(window->instance, reinterpret_cast<HINSTANCE>(value)));
    case GWLP_HWNDPARENT: {
        // Only a top-level window has an owner to replace; this call does not move a child to
        // another parent. A value of 0 clears the owner.
        if (window->parent) return FailWith(ERROR_INVALID_PARAMETER, LONG_PTR{0});
        const WindowPtr owner = LookupWindowLocked(reinterpret_cast<HWND>(value));
        if (value && !owner) return FailWith(ERROR_INVALID_WINDOW_HANDLE, LONG_PTR{0});
        const HWND top = owner ? kelm::ui::detail::TopLevelLocked(owner)->handle : nullptr;
        return reinterpret_cast<LONG_PTR>(std::exchange(window->owner, top));
    }
    case GWLP_ID:
        return std::exchange(window->id, value);
    case GWL_STYLE:
        return static_cast<LONG_PTR>(std::exchange(window->style, static_cast<DWORD>(value)));
    case GWL_EXSTYLE:
        return static_cast<LONG_PTR>(std::exchange(window->exStyle, static_cast<DWORD>(value)));
    case GWLP_USERDATA:
        return std::exchange(window->userData, value);
    default:
        break;
    }
    BYTE* slot = kelm::ui::detail::WindowMemory(*window, index);
    if (!slot) return FailWith(ERROR_INVALID_INDEX, LONG_PTR{0});
    LONG_PTR previous;
    std::memcpy(&previous, slot, sizeof previous);
    std::memcpy(slot, &value, sizeof value);
    return previous;
}

// Returns whether the window was disabled before, not whether the call succeeded.
BOOL EnableWindow(HWND handle, BOOL enable) noexcept
{
    const WindowPtr window = LookupWindow(handle);
    if (!window || !OnOwnThread(*window, "EnableWindow")) return FALSE;
    bool wasDisabled;
    {
        std::lock_guard<std::mutex> guard(UiLock());
        wasDisabled = (window->style & WS_DISABLED) != 0;
        // Nothing is sent when the state already fits. Enabling an enabled window has wasDisabled
        // false and !enable false, so they match and the call returns FALSE.
        if (wasDisabled == !enable) return wasDisabled ? TRUE : FALSE;
        if (enable)
            window->style &= ~WS_DISABLED;
        else
            window->style |= WS_DISABLED;
    }
    // The style already says disabled here, so focus handling sees the new state, and the window
    // hears of losing the focus before it gets WM_ENABLE.
    if (!enable) kelm::ui::detail::FocusLeaving(window, kelm::ui::detail::Leaving::Disabled);
    CallProcedure(window, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND handle) noexcept
{
    std::lock_guard<std::mutex> guard(UiLock());
    const WindowPtr window = LookupWindowLocked(handle);
    if (!window) return FailWith(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    return (window->style & WS_DISABLED) ? FALSE : TRUE;
}

// Updates the minimised and maximised bits, then the visibility, then size and activation for a
// top-level window. The result tells whether the window was visible before.
BOOL ShowWindow(HWND handle, int command) noexcept
{
    const WindowPtr window = LookupWindow(handle);
    if (!window || !OnOwnThread(*window, "ShowWindow")) return FALSE;
    const bool show = command != SW_HIDE;
    bool wasVisible;
    bool topLevel;
    {
        std::lock_guard<std::mutex> guard(UiLock());
        wasVisible = (window->style & WS_VISIBLE) != 0;
        topLevel = window->parent == nullptr;
        switch (command) {
        case SW_SHOWMAXIMIZED:
            window->style = (window->style | WS_MAXIMIZE) & ~WS_MINIMIZE;
            break;
        case SW_SHOWMINIMIZED:
        case SW_MINIMIZE:
        case SW_SHOWMINNOACTIVE:
            window->style = (window->style | WS_MINIMIZE) & ~WS_MAXIMIZE;
            break;
        case SW_SHOWNORMAL:
        case SW_RESTORE:
            window->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
            break;
        default:
            break;
        }
    }
    // WM_SHOWWINDOW is sent only on a real change and before the style bit flips, so a handler
    // that asks IsWindowVisible still gets the old state.
    if (show != wasVisible) {
        CallProcedure(window, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
        if (!show) kelm::ui::detail::FocusLeaving(window, kelm::ui::detail::Leaving::Hidden);
        std::lock_guard<std::mutex> guard(UiLock());
        if (show)
            window->style |= WS_VISIBLE;
        else
            window->style &= ~WS_VISIBLE;
    }
    if (command == SW_SHOWMAXIMIZED && topLevel && !window->gone) {
        // Maximised covers the work area (the terminal's screen under the front end).
        RECT work{};
        SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
        SetWindowPos(handle, nullptr, work.left, work.top, work.right - work.left, work.bottom - work.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // The commands left out, such as SW_SHOWNA and SW_SHOWNOACTIVATE, show the window without
    // taking activation from the current one. Children are not activated at all.
    const bool activates = command == SW_SHOWNORMAL || command == SW_SHOWMAXIMIZED || command == SW_SHOW ||
                           command == SW_RESTORE;
    if (show && topLevel && activates && !window->gone) SetActiveWindow(handle);
    return wasVisible ? TRUE : FALSE;
}

// The window and each of its ancestors must have the style bit, so a shown button in a hidden
// dialog is not visible. Owners play no part.
BOOL IsWindowVisible(HWND handle) noexcept
{
    std::lock_guard<std::mutex> guard(UiLock());
    WindowPtr window = LookupWindowLocked(handle);
    if (!window) return FailWith(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    for (; window; window = LookupWindowLocked(window->parent))
        if (!(window->style & WS_VISIBLE)) return FALSE;
    return TRUE;
}

BOOL IsIconic(HWND handle) noexcept
{
    std::lock_guard<std::mutex> guard(UiLock());
    const WindowPtr window = LookupWindowLocked(handle);
    if (!window) return FailWith(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    return (window->style & WS_MINIMIZE) ? TRUE : FALSE;
}

// Prefers the active window if the given one owns it, directly or through other owners. Otherwise
// it takes the topmost visible owned sibling, and failing that the window itself.
HWND GetLastActivePopup(HWND handle) noexcept
{
    if (!IsWindow(handle)) return FailWith(ERROR_INVALID_WINDOW_HANDLE, HWND{nullptr});
    const auto ownedBy = [handle](HWND window) {
        // Climbs the owner chain, so a message box owned by a dialog that the main window owns
        // counts as owned by the main window too.
        for (HWND owner = ::GetWindow(window, GW_OWNER); owner; owner = ::GetWindow(owner, GW_OWNER))
            if (owner == handle) return true;
        return false;
    };
    const HWND active = GetActiveWindow();
    if (active && ownedBy(active)) return active;
    for (HWND window = ::GetWindow(handle, GW_HWNDFIRST); window; window = ::GetWindow(window, GW_HWNDNEXT))
        if (window != handle && IsWindowVisible(window) && ownedBy(window)) return window;
    return handle;
}

namespace {

/// Names of properties must be texts; the atom form is not offered.
bool IsPropertyName(LPCSTR name) { return name && reinterpret_cast<uintptr_t>(name) >= 0x10000; }

}  // namespace

// Keeps one value per name: setting a name again, in any letter case, overwrites the stored value.
// The value is an opaque handle; Remove drops the list without freeing what the handles refer to.
BOOL SetPropA(HWND handle, LPCSTR name, HANDLE value) noexcept
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        const WindowPtr window = LookupWindow(handle);
        if (!window || !OnOwnThread(*window, "SetPropA")) return FALSE;
        if (!IsPropertyName(name)) return FailWith(ERROR_INVALID_PARAMETER, FALSE);
        std::lock_guard<std::mutex> guard(UiLock());
        for (auto& [key, stored] : window->props) {
            if (kelm::platform::EqualsNoCase(key, name)) {
                stored = value;
                return TRUE;
            }
        }
        window->props.emplace_back(name, value);
        return TRUE;
    });
}

HANDLE GetPropA(HWND handle, LPCSTR name) noexcept
{
    std::lock_guard<std::mutex> guard(UiLock());
    const WindowPtr window = LookupWindowLocked(handle);
    if (!window) return FailWith(ERROR_INVALID_WINDOW_HANDLE, HANDLE{nullptr});
    if (!IsPropertyName(name)) return nullptr;
    for (const auto& [key, stored] : window->props)
        if (kelm::platform::EqualsNoCase(key, name)) return stored;
    return nullptr;
}

// Hands the value back to the caller, which is then the one to release whatever it refers to. Null
// means that nothing was removed, or that the stored value was itself null.
HANDLE RemovePropA(HWND handle, LPCSTR name) noexcept
{
    const WindowPtr window = LookupWindow(handle);
    if (!window || !OnOwnThread(*window, "RemovePropA")) return nullptr;
    if (!IsPropertyName(name)) return nullptr;
    std::lock_guard<std::mutex> guard(UiLock());
    for (auto it = window->props.begin(); it != window->props.end(); ++it) {
        if (!kelm::platform::EqualsNoCase(it->first, name)) continue;
        const HANDLE value = it->second;
        window->props.erase(it);
        return value;
    }
    return nullptr;
}

// Calls the procedure directly, without hooks or a handle check, because the message has already
// passed through CallProcedure on its way to the subclass that forwards it.
LRESULT CallWindowProcA(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept
{
    return procedure ? procedure(window, message, wParam, lParam) : 0;
}

// The end of the chain for messages a procedure does not handle, and the home of the default text
// and font storage. It works from the handle and looks the window up again in each case, so a
// window that has gone is tolerated.
LRESULT DefWindowProcA(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) noexcept
{
    return NoThrow<LRESULT>(0, [&]() -> LRESULT {
        switch (message) {
        case WM_NCCREATE: {
            const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            // A name below 0x10000 is not a text pointer and is left unread. TRUE is returned
            // either way, since a zero answer to WM_NCCREATE would abort the creation.
            if (create && create->lpszName && reinterpret_cast<uintptr_t>(create->lpszName) >= 0x10000) {
                std::lock_guard<std::mutex> guard(UiLock());
                if (const WindowPtr window = LookupWindowLocked(handle)) window->text = create->lpszName;
            }
            return TRUE;
        }
        case WM_SETTEXT: {
            std::lock_guard<std::mutex> guard(UiLock());
            const WindowPtr window = LookupWindowLocked(handle);
            if (!window) return FALSE;
            window->text = lParam ? reinterpret_cast<LPCSTR>(lParam) : "";
            return TRUE;
        }
        case WM_GETTEXT: {
            std::lock_guard<std::mutex> guard(UiLock());
            const WindowPtr window = LookupWindowLocked(handle);
            if (!window) return 0;
            return kelm::ui::detail::CopyText(window->text, reinterpret_cast<LPSTR>(lParam), wParam);
        }
        case WM_GETTEXTLENGTH: {
            std::lock_guard<std::mutex> guard(UiLock());
            const WindowPtr window = LookupWindowLocked(handle);
            return window ? static_cast<LRESULT>(window->text.size()) : 0;
        }
        case WM_SETFONT: {
            // The window holds the font it is given, so the giver may delete its own
            // reference at once.
            const auto font = reinterpret_cast<HFONT>(wParam);
            // The new font is held before the old one is released, so setting the same font again
            // cannot drop its last reference in between.
            if (font && !kelm::canvas::HoldObject(font)) return 0;
            // Starts as the new font so that, if the window is not found, the release below gives
            // back the reference just taken. When it is found, the exchange puts the old font here
            // instead.
            HFONT previous = font;
            {
                std::lock_guard<std::mutex> guard(UiLock());
                const WindowPtr window = LookupWindowLocked(handle);
                if (window) previous = std::exchange(window->font, font);
            }
            if (previous) kelm::canvas::ReleaseObject(previous);
            if (LOWORD(lParam)) InvalidateRect(handle, nullptr, TRUE);
            return 0;
        }
        case WM_GETFONT: {
            std::lock_guard<std::mutex> guard(UiLock());
            const WindowPtr window = LookupWindowLocked(handle);
            return window ? reinterpret_cast<LRESULT>(window->font) : 0;
        }
        case WM_CLOSE:
            DestroyWindow(handle);
            return 0;
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
        case WM_SYSCHAR:
        case WM_SYSCOMMAND:
            return kelm::ui::detail::DefMenuProc(handle, message, wParam, lParam);
        case WM_ACTIVATE:
            // A minimised window takes activation without the focus.
            if (LOWORD(wParam) != WA_INACTIVE && !(GetWindowLongPtrA(handle, GWL_STYLE) & WS_MINIMIZE))
                SetFocus(handle);
            return 0;
        case WM_IME_COMPOSITION: {
            // The committed text, one character each, as the window's own characters.
            if (!(lParam & GCS_RESULTSTR)) return 0;
            const HIMC context = ImmGetContext(handle);
            // The first call passes no buffer and asks for the byte count, and the second fetches
            // the text. Negative results are error codes, so both are clamped to 0 before they
            // become a size.
            std::string result(static_cast<size_t>(std::max<LONG>(ImmGetCompositionStringA(context, GCS_RESULTSTR, nullptr, 0), 0)), '\0');
            if (!result.empty())
                result.resize(static_cast<size_t>(std::max<LONG>(
                    ImmGetCompositionStringA(context, GCS_RESULTSTR, result.data(), static_cast<DWORD>(result.size())), 0)));
            ImmReleaseContext(handle, context);
            for (size_t i = 0; i < result.size(); ++i) {
                WPARAM character = static_cast<BYTE>(result[i]);
                // A lead byte is joined with the one after it: 0x82 and 0xA0 become 0x82A0. A lead
                // byte at the very end has no partner and is sent alone, which keeps the index in
                // range.
                if (IsDBCSLeadByte(static_cast<BYTE>(character)) && i + 1 < result.size())
                    character = (character << 8) | static_cast<BYTE>(result[++i]);
                // Sent to the window rather than handled here, so a procedure can take the whole
                // character. If it declines, the case below splits 0x82A0 into WM_CHAR 0x82 and
                // then 0xA0.
                SendMessageA(handle, WM_IME_CHAR, character, 1);
            }
            return 0;
        }
        case WM_IME_CHAR:
            // A double-byte character comes as two characters, the lead byte first.
            if (wParam > 0xFF) SendMessageA(handle, WM_CHAR, (wParam >> 8) & 0xFF, lParam);
            SendMessageA(handle, WM_CHAR, wParam & 0xFF, lParam);
            return 0;
        default:
            if (kelm::ui::detail::IsControlColorMessage(message))
                return kelm::ui::detail::DefaultControlColors(message, reinterpret_cast<HDC>(wParam));
            return 0;
        }
    });
}

// An unknown window gives an empty string, because the buffer starts zeroed. Names longer than 255
// bytes are cut.
std::string kelm::ui::ClassNameOf(HWND window)
{
    char name[256] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

// The extra byte makes room for the NUL, and the second resize trims it off: a text of 5 bytes is
// read into 6 and ends as 5. If the text shrinks between the two calls, the copied count still
// sets the right length.
std::string kelm::ui::WindowTextOf(HWND window)
{
    std::string text(static_cast<size_t>(std::max(GetWindowTextLengthA(window), 0)) + 1, '\0');
    text.resize(static_cast<size_t>(std::max(GetWindowTextA(window, text.data(), static_cast<int>(text.size())), 0)));
    return text;
}
