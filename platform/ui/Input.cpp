/*
 * Emulates the Win32 calls for keyboard, mouse, focus, activation and input-method state, and
 * injects input. InjectKey and InjectMouse change one keyboard shared by the process and queue a
 * message that carries a snapshot of it. GetAsyncKeyState reads that shared keyboard, while
 * GetKeyState and GetKeyboardState read the calling thread's own copy. Focus and the active window
 * live in the thread's ThreadState; SetFocus and SetActiveWindow run hooks and window procedures
 * midway, so they look at that state again afterwards. Input contexts are kept by thread id behind
 * a separate mutex. Locks are let go before hooks, procedures or queueing, because such code may
 * come back in here.
 */
#include "platform/ui/Input.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <iterator>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/KernelObject.h"
#include "platform/NoThrow.h"
#include "platform/WinSync.h"
#include "platform/ui/Hooks.h"
#include "platform/ui/MessageQueue.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowCore.h"

using kelm::platform::FailWith;
using kelm::platform::NoThrow;
using kelm::ui::detail::CallProcedure;
using kelm::ui::detail::CurrentThread;
using kelm::ui::detail::KeyStates;
using kelm::ui::detail::LookupWindow;
using kelm::ui::detail::LookupWindowLocked;
using kelm::ui::detail::OnOwnThread;
using kelm::ui::detail::ThreadState;
using kelm::ui::detail::UiLock;
using kelm::ui::detail::WindowPtr;

namespace {

// The keyboard and mouse buttons as the injected events left them (GetAsyncKeyState).
struct Keyboard {
    // Guards the fields below. SendKeyEvent takes it itself, so InjectKey must not hold it across
    // that call.
    std::mutex lock;
    // Indexed by virtual key: bit 0x80 is held down, bit 0x01 is toggled on. Shift, Ctrl and Alt
    // have a generic and a sided entry, and SendKeyEvent changes both.
    KeyStates keys{};
    // Set by a press and cleared when GetAsyncKeyState reports it, so one press is reported to one
    // asker.
    std::array<bool, 256> pressedSinceAsked{};
    // Holds modifier flags such as kShift, not virtual keys. The matching KeyAction::Up takes them
    // out and releases just these, leaving alone a modifier that was held before.
    std::array<UINT, 256> modifiersHeldFor{};  // modifiers a KeyAction::Down pressed for that key
    // TrackMouseEvent compares this with its window to tell whether the leave is already due.
    HWND under = nullptr;    // the window the last mouse message was injected at
    // Good for one leave: it is set back to null when WM_MOUSELEAVE is posted, and the window has
    // to ask again.
    HWND tracked = nullptr;  // the window TrackMouseEvent(TME_LEAVE) watches, or null
};

Keyboard& TheKeyboard()
{
    static auto* keyboard = new Keyboard;  // never destroyed: threads may inject at exit
    return *keyboard;
}

// Shared by all threads, hence atomic. It may still name a window that has been destroyed, so
// readers check the handle before relying on it.
std::atomic<HWND> g_foreground{nullptr};

struct InputContext {
    // Given by ImmGetContext when the entry is made; the other Imm calls find the context by
    // comparing this number.
    HIMC handle = nullptr;
    bool open = false;
    DWORD conversion = IME_CMODE_NATIVE | IME_CMODE_FULLSHAPE | IME_CMODE_ROMAN;
    DWORD sentence = IME_SMODE_NONE;
    std::string composition;        // CP932 bytes
    // The length is not checked against the composition, so code reading both must not assume they
    // match.
    std::vector<BYTE> attributes;   // one per composition byte, as the input method gave them
    std::string result;             // committed last
};

struct InputContexts {
    std::mutex lock;
    // An entry is made by the first ImmGetContext for a window of the thread and goes with
    // DropThreadInputContext, after which its old handle is not found.
    std::map<DWORD, InputContext> byThread;  // the context of each thread
};

InputContexts& Contexts()
{
    static auto* contexts = new InputContexts;  // never destroyed
    return *contexts;
}

// A WindowPtr kept in the thread's state can outlast its window; one marked gone counts as none
// here.
WindowPtr Alive(const WindowPtr& window) { return window && !window->gone ? window : nullptr; }
HWND HandleOf(const WindowPtr& window) { return window ? window->handle : nullptr; }

// These keys flip bit 0x01 of their state when they go down.
bool IsToggleKey(UINT key) { return key == VK_CAPITAL || key == VK_NUMLOCK || key == VK_SCROLL || key == VK_KANA; }

/// The generic key a sided one stands for (VK_LSHIFT is VK_SHIFT), else the key itself.
UINT GenericKey(UINT key)
{
    switch (key) {
    case VK_LSHIFT:
    case VK_RSHIFT:
        return VK_SHIFT;
    case VK_LCONTROL:
    case VK_RCONTROL:
        return VK_CONTROL;
    case VK_LMENU:
    case VK_RMENU:
        return VK_MENU;
    default:
        return key;
    }
}

/// The sided key a generic one is pressed as (the left one).
UINT SidedKey(UINT key)
{
    switch (key) {
    case VK_SHIFT:
        return VK_LSHIFT;
    case VK_CONTROL:
        return VK_LCONTROL;
    case VK_MENU:
        return VK_LMENU;
    default:
        return key;
    }
}

// `extended` becomes bit 24 of a key message's lParam; it tells keys with the same code apart,
// such as left and right Ctrl (both 0x1D).
struct ScanCode {
    BYTE code;
    bool extended;
};

/// The scan code of a standard (set 1) keyboard, as the lParam of key messages carries it.
ScanCode ScanCodeOf(UINT key)
{
    static const char kLetters[] = "\x1E\x30\x2E\x20\x12\x21\x22\x23\x17\x24\x25\x26\x32\x31\x18\x19\x10\x13\x1F\x14"
                                   "\x16\x2F\x11\x2D\x15\x2C";  // A to Z
    if (key >= 'A' && key <= 'Z') return {static_cast<BYTE>(kLetters[key - 'A']), false};
    // The digits 1 to 9 run on from 0x02, so '9' gives 0x0A. Zero follows nine on the keyboard and
    // has its own case below, 0x0B.
    if (key >= '1' && key <= '9') return {static_cast<BYTE>(0x02 + key - '1'), false};
    if (key >= VK_F1 && key <= VK_F10) return {static_cast<BYTE>(0x3B + key - VK_F1), false};
    switch (key) {
    case '0': return {0x0B, false};
    case VK_ESCAPE: return {0x01, false};
    case VK_BACK: return {0x0E, false};
    case VK_TAB: return {0x0F, false};
    case VK_RETURN: return {0x1C, false};
    case VK_CONTROL: case VK_LCONTROL: return {0x1D, false};
    case VK_RCONTROL: return {0x1D, true};
    case VK_SHIFT: case VK_LSHIFT: return {0x2A, false};
    case VK_RSHIFT: return {0x36, false};
    case VK_MENU: case VK_LMENU: return {0x38, false};
    case VK_RMENU: return {0x38, true};
    case VK_SPACE: return {0x39, false};
    case VK_CAPITAL: return {0x3A, false};
    case VK_NUMLOCK: return {0x45, true};
    case VK_SCROLL: return {0x46, false};
    case VK_F11: return {0x57, false};
    case VK_F12: return {0x58, false};
    case VK_HOME: return {0x47, true};
    case VK_UP: return {0x48, true};
    case VK_PRIOR: return {0x49, true};
    case VK_LEFT: return {0x4B, true};
    case VK_RIGHT: return {0x4D, true};
    case VK_END: return {0x4F, true};
    case VK_DOWN: return {0x50, true};
    case VK_NEXT: return {0x51, true};
    case VK_INSERT: return {0x52, true};
    case VK_DELETE: return {0x53, true};
    case VK_LWIN: return {0x5B, true};
    case VK_RWIN: return {0x5C, true};
    case VK_APPS: return {0x5D, true};
    case VK_SNAPSHOT: return {0x37, true};
    case VK_OEM_1: return {0x27, false};
    case VK_OEM_PLUS: return {0x0D, false};
    case VK_OEM_COMMA: return {0x33, false};
    case VK_OEM_MINUS: return {0x0C, false};
    case VK_OEM_PERIOD: return {0x34, false};
    case VK_OEM_2: return {0x35, false};
    case VK_OEM_3: return {0x29, false};
    case VK_OEM_4: return {0x1A, false};
    case VK_OEM_5: return {0x7D, false};  // the yen key of a Japanese keyboard
    case VK_OEM_6: return {0x1B, false};
    case VK_OEM_7: return {0x28, false};
    case VK_OEM_102: return {0x73, false};  // the back-slash key of a Japanese keyboard
    case VK_KANA: return {0x70, false};
    case VK_CONVERT: return {0x79, false};
    case VK_NONCONVERT: return {0x7B, false};
    case VK_DBE_SBCSCHAR: case VK_DBE_DBCSCHAR: return {0x29, false};  // half-width/full-width
    // A key without an entry is still sent, with zero in the scan code bits.
    default: return {0, false};
    }
}

// The key must be below 256. InjectKey refuses larger ones before they get this far.
bool IsDown(const KeyStates& keys, UINT key) { return (keys[key] & 0x80) != 0; }

/// What a key types when the caller gave no text: letters (Shift and Caps Lock), digits,
/// Space, Enter, Tab, Escape, Backspace, and Ctrl+letter as its control character.
std::string StandardText(UINT key, const KeyStates& keys)
{
    // The state passed in already has this key down, and the generic modifier entries are enough
    // because SendKeyEvent sets them for sided keys too.
    const bool shift = IsDown(keys, VK_SHIFT);
    const bool control = IsDown(keys, VK_CONTROL);
    const bool alt = IsDown(keys, VK_MENU);
    if (key >= 'A' && key <= 'Z') {
        // Ctrl+C gives 'C' - 'A' + 1 = 3. With Alt held as well, the letter is typed as usual.
        if (control && !alt) return std::string(1, static_cast<char>(key - 'A' + 1));
        // Shift and Caps Lock cancel each other: with both on, the letter is lower case.
        const bool upper = shift != ((keys[VK_CAPITAL] & 0x01) != 0);
        return std::string(1, static_cast<char>(upper ? key : key - 'A' + 'a'));
    }
    if (control) return {};
    // Shift with a digit types a mark that depends on the layout, so no text is made up here; the
    // caller passes it to InjectKey.
    if (key >= '0' && key <= '9') return shift ? std::string() : std::string(1, static_cast<char>(key));
    switch (key) {
    case VK_SPACE: return " ";
    case VK_RETURN: return "\r";
    case VK_TAB: return "\t";
    case VK_ESCAPE: return "\x1b";
    case VK_BACK: return "\b";
    default: return {};
    }
}

/// The thread injected input goes to: the foreground window's, else the caller's.
DWORD InputThread()
{
    // The thread id is 0 when no window is in the foreground or it no longer exists, and the input
    // then goes to the calling thread.
    if (const DWORD owner = GetWindowThreadProcessId(g_foreground.load(), nullptr)) return owner;
    return CurrentThread().threadId;
}

/// One key going down or up: the keyboard's state changes and the message is queued with
/// that state (design notes 3 and 4).
bool SendKeyEvent(DWORD threadId, UINT key, bool down, std::string text)
{
    Keyboard& keyboard = TheKeyboard();
    kelm::ui::detail::QueuedMessage entry;
    entry.input = std::make_unique<kelm::ui::detail::InputEvent>();
    bool wasDown;
    bool altDown;
    bool controlDown;
    // VK_RSHIFT gives generic VK_SHIFT and sided VK_RSHIFT; VK_SHIFT gives VK_SHIFT and VK_LSHIFT;
    // for 'A' both are 'A'.
    const UINT generic = GenericKey(key);
    const UINT sided = generic == key ? SidedKey(key) : key;
    {
        std::lock_guard<std::mutex> guard(keyboard.lock);
        KeyStates& keys = keyboard.keys;
        // Read before the change below, because bit 30 of lParam tells what the key was before
        // this event.
        wasDown = IsDown(keys, generic);
        for (const UINT each : {generic, sided}) {
            if (down) {
                // The toggle flips only on a real transition. A repeated press leaves it alone,
                // and so does the second pass of this loop when generic and sided are the same
                // key, since the first pass has set 0x80. Without the test Caps Lock would flip
                // twice and stay as it was.
                if (!(keys[each] & 0x80) && IsToggleKey(each)) keys[each] ^= 0x01;
                keys[each] |= 0x80;
                keyboard.pressedSinceAsked[each] = true;
            } else {
                keys[each] &= static_cast<BYTE>(~0x80);
            }
        }
        // Read after the change, so pressing Alt counts as Alt held and releasing it does not.
        altDown = IsDown(keys, VK_MENU);
        controlDown = IsDown(keys, VK_CONTROL);
        // Text from the caller wins; the standard text is worked out under the lock because it
        // depends on the modifiers and Caps Lock.
        if (down && text.empty()) text = StandardText(generic, keys);
        // The message keeps the keyboard as it was at this event, whatever is injected before the
        // thread gets to it.
        entry.input->keys = keys;
    }
    // Ctrl+Alt makes ordinary key messages, as for AltGr. VK_MENU is named because on its release
    // altDown is already false, yet the message must be WM_SYSKEYUP.
    const bool system = (altDown && !controlDown) || generic == VK_F10 || generic == VK_MENU;
    const ScanCode scan = ScanCodeOf(key);
    // The low word is a repeat count of 1. For VK_UP (0x48, extended) a first press gives
    // 0x01480001, a repeated press 0x41480001 and the release 0xC1480001.
    DWORD lParam = 1u | (static_cast<DWORD>(scan.code) << 16) | (scan.extended ? 1u << 24 : 0u);
    // F10 alone is a system key with bit 29 clear, which is how a receiver tells it from Alt+F10.
    if (system && altDown) lParam |= 1u << 29;
    if (!down || wasDown) lParam |= 1u << 30;
    if (!down) lParam |= 1u << 31;
    const UINT message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
    // The entry is addressed to a thread and names no window. wParam carries the generic key, so a
    // right Shift arrives as VK_SHIFT and its side shows in the scan code and in the snapshot.
    entry.msg = MSG{nullptr, message, generic, static_cast<LPARAM>(lParam), GetTickCount(), {0, 0}};
    // A release types nothing, so text goes with a press only.
    if (down) entry.input->keyText = std::move(text);
    return kelm::ui::detail::Enqueue(threadId, std::move(entry));
}

struct ButtonChange {
    UINT key;
    bool down;
};

/// The button a mouse message presses or releases; none for another message.
std::optional<ButtonChange> ButtonOf(UINT message)
{
    // A double click is a press as well, since it takes the place of the second button-down
    // message. Messages of other buttons and the wheel give none, and InjectMouse refuses them.
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        return ButtonChange{VK_LBUTTON, true};
    case WM_LBUTTONUP:
        return ButtonChange{VK_LBUTTON, false};
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
        return ButtonChange{VK_RBUTTON, true};
    case WM_RBUTTONUP:
        return ButtonChange{VK_RBUTTON, false};
    default:
        return std::nullopt;
    }
}

// InjectKey presses these in this order and releases them in reverse, as a hand would.
constexpr std::pair<UINT, UINT> kModifierKeys[] = {
    {kelm::ui::kShift, VK_SHIFT}, {kelm::ui::kControl, VK_CONTROL}, {kelm::ui::kAlt, VK_MENU}};

}  // namespace

namespace kelm::ui::detail {

// Takes the focus, then the activation, away from a window of the calling thread that can no
// longer keep them. Each SetFocus or SetActiveWindow may be refused or may run handlers that
// change things, so the state is tested again before the next step.
void FocusLeaving(const WindowPtr& window, Leaving why)
{
    ThreadState& thread = CurrentThread();
    // Also true when a descendant has the focus. It takes the lock for each test and lets it go,
    // because SetFocus locks the same mutex and would otherwise deadlock.
    const auto focusInside = [&] {
        std::lock_guard<std::mutex> guard(UiLock());
        return thread.focus && IsSelfOrDescendantLocked(window->handle, thread.focus->handle);
    };
    WindowPtr parent;
    WindowPtr owner;
    {
        std::lock_guard<std::mutex> guard(UiLock());
        // For a disabled window the parent stays null, so the focus goes to no window instead of
        // moving up.
        if (why != Leaving::Disabled) parent = LookupWindowLocked(window->parent);
        // A parent being destroyed would lose the focus again at once.
        if (parent && parent->destroying) parent = nullptr;
        owner = LookupWindowLocked(window->owner);
        // SetActiveWindow works only for windows of the calling thread, so an owner on another
        // thread is passed over.
        if (owner && (owner->destroying || owner->threadId != thread.threadId)) owner = nullptr;
    }
    if (focusInside()) {
        if (parent) SetFocus(parent->handle);
        if (focusInside()) SetFocus(nullptr);  // no parent, or it refused the focus
    }
    // A disabled window stays active (a modal dialog's owner); one that goes or hides hands
    // activation to its owner.
    if (why == Leaving::Disabled || thread.active != window) return;
    // A hook may refuse this, or the owner may be disabled; the window is then still active and is
    // deactivated by hand below.
    if (owner) SetActiveWindow(owner->handle);
    if (thread.active != window) return;
    // Cleared before the message, so that a handler asking GetActiveWindow does not get the window
    // that is leaving.
    thread.active = nullptr;
    CallProcedure(window, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), 0);
}

void DropThreadInputContext(DWORD threadId)
{
    std::lock_guard<std::mutex> guard(Contexts().lock);
    // A thread that never had a context is no error. If the same id asks again, it gets a fresh
    // context with the default modes.
    Contexts().byThread.erase(threadId);
}

}  // namespace kelm::ui::detail

HWND GetFocus() noexcept { return HandleOf(Alive(CurrentThread().focus)); }

HWND GetActiveWindow() noexcept { return HandleOf(Alive(CurrentThread().active)); }

HWND GetForegroundWindow() noexcept
{
    // Loaded once, so the handle tested is the one returned even if another thread changes the
    // foreground in between.
    const HWND window = g_foreground.load();
    return IsWindow(window) ? window : nullptr;
}

// Activates the top-level window of `handle`. Returns the window active before; null means there
// was none, or the call was refused. The order is hook, state, WM_ACTIVATE to the old window,
// WM_ACTIVATE to the new one.
HWND SetActiveWindow(HWND handle) noexcept
{
    return NoThrow<HWND>(nullptr, [&]() -> HWND {
        const WindowPtr window = LookupWindow(handle);
        if (!window || !OnOwnThread(*window, "SetActiveWindow")) return nullptr;
        ThreadState& thread = CurrentThread();
        WindowPtr top;
        {
            std::lock_guard<std::mutex> guard(UiLock());
            top = kelm::ui::detail::TopLevelLocked(window);
            if (!top || (top->style & WS_DISABLED)) return nullptr;  // a disabled window is never active
        }
        const WindowPtr previous = Alive(thread.active);
        // Already active: no hook runs and no message is sent.
        if (top == previous) return HandleOf(previous);
        CBTACTIVATESTRUCT activate{FALSE, HandleOf(previous)};
        // A hook answering nonzero forbids the change; nothing has been altered at this point.
        if (kelm::ui::detail::RunHooks(WH_CBT, HCBT_ACTIVATE, reinterpret_cast<WPARAM>(top->handle),
                                       reinterpret_cast<LPARAM>(&activate)))
            return nullptr;
        // Set before any WM_ACTIVATE, so handlers already see the new window as active.
        thread.active = top;
        // The foreground follows activation on the thread that holds it (or when nobody does).
        HWND foreground = g_foreground.load();
        // Thread id 0 means there is no foreground window or it is gone. A foreground held by
        // another thread stays where it is.
        if (GetWindowThreadProcessId(foreground, nullptr) == 0 ||
            GetWindowThreadProcessId(foreground, nullptr) == thread.threadId)
            g_foreground.store(top->handle);
        if (previous)
            CallProcedure(previous, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(top->handle));
        // The old window's handler may have activated something else; sending WA_ACTIVE now would
        // tell `top` something no longer true.
        if (thread.active != top) return HandleOf(previous);
        // Read after the old window's handler has run, since that may have changed the style. The
        // high word of wParam tells the window whether it is minimised.
        const bool minimised = (GetWindowLongPtrA(top->handle, GWL_STYLE) & WS_MINIMIZE) != 0;
        CallProcedure(top, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, minimised ? 1 : 0),
                      reinterpret_cast<LPARAM>(HandleOf(previous)));
        return HandleOf(previous);
    });
}

BOOL SetForegroundWindow(HWND handle) noexcept
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        const WindowPtr window = LookupWindow(handle);
        if (!window || !OnOwnThread(*window, "SetForegroundWindow")) return FALSE;
        {
            std::lock_guard<std::mutex> guard(UiLock());
            // The foreground is stored before activation, so SetActiveWindow finds it on this
            // thread and keeps it there.
            g_foreground.store(kelm::ui::detail::TopLevelLocked(window)->handle);
        }
        // Called with UiLock free, as it takes that lock itself. Its answer is not used: TRUE here
        // means the foreground was set.
        SetActiveWindow(handle);
        return TRUE;
    });
}

// Moves the thread's focus, activating the target's top-level window first if needed. A null
// handle clears the focus and touches no activation. Null is returned on refusal, but also when
// nothing had the focus before.
HWND SetFocus(HWND handle) noexcept
{
    return NoThrow<HWND>(nullptr, [&]() -> HWND {
        ThreadState& thread = CurrentThread();
        WindowPtr target;
        WindowPtr top;
        if (handle) {
            target = LookupWindow(handle);
            if (!target || !OnOwnThread(*target, "SetFocus")) return nullptr;
            std::lock_guard<std::mutex> guard(UiLock());
            // One disabled or minimised window anywhere up the parent chain is enough to refuse
            // the focus, even if the target itself is enabled.
            for (WindowPtr at = target; at; at = LookupWindowLocked(at->parent))
                if (at->style & (WS_DISABLED | WS_MINIMIZE)) return nullptr;
            top = kelm::ui::detail::TopLevelLocked(target);
        }
        const HWND before = HandleOf(Alive(thread.focus));
        // No hook and no messages when the focus would not change.
        if (before == handle) return before;
        // The hook is asked before activation, so a refusal leaves the active window as it was
        // too.
        if (kelm::ui::detail::RunHooks(WH_CBT, HCBT_SETFOCUS, reinterpret_cast<WPARAM>(handle),
                                       reinterpret_cast<LPARAM>(before)))
            return nullptr;
        if (top && Alive(thread.active) != top) {
            SetActiveWindow(top->handle);
            // Activation runs hooks and handlers that may refuse it, activate another window or
            // destroy the target, and a focus outside the active window must not result.
            if (target->gone || Alive(thread.active) != top) return nullptr;  // cancelled, or gone meanwhile
        }
        const WindowPtr previous = Alive(thread.focus);  // activation may have moved it
        // A WM_ACTIVATE handler may have focused the target already; its messages have been sent
        // then and are not repeated.
        if (previous == target) return before;
        // Set before WM_KILLFOCUS, so the window losing the focus sees the new owner in GetFocus.
        thread.focus = target;
        if (previous) CallProcedure(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(handle), 0);
        if (thread.focus != target) return before;  // a handler moved it on
        if (target) CallProcedure(target, WM_SETFOCUS, reinterpret_cast<WPARAM>(HandleOf(previous)), 0);
        return before;
    });
}

SHORT GetKeyState(int virtualKey) noexcept
{
    if (virtualKey < 0 || virtualKey > 255) return 0;
    // The calling thread's copy, not the shared keyboard, so the answer can differ from
    // GetAsyncKeyState while input is still queued.
    const BYTE state = CurrentThread().keys[static_cast<size_t>(virtualKey)];
    // Held sets the sign bit, so callers may test for a negative value: state 0x81 gives 0x8001.
    return static_cast<SHORT>(((state & 0x80) ? 0x8000 : 0) | (state & 0x01));
}

SHORT GetAsyncKeyState(int virtualKey) noexcept
{
    if (virtualKey < 0 || virtualKey > 255) return 0;
    Keyboard& keyboard = TheKeyboard();
    std::lock_guard<std::mutex> guard(keyboard.lock);
    const auto key = static_cast<size_t>(virtualKey);
    // Asking uses up the press: a key still held answers 0x8001 the first time and 0x8000 the
    // next. The low bit is not the toggle state here, unlike in GetKeyState.
    const bool pressed = std::exchange(keyboard.pressedSinceAsked[key], false);
    return static_cast<SHORT>(((keyboard.keys[key] & 0x80) ? 0x8000 : 0) | (pressed ? 1 : 0));
}

HIMC ImmGetContext(HWND handle) noexcept
{
    return NoThrow<HIMC>(nullptr, [&]() -> HIMC {
        const WindowPtr window = LookupWindow(handle);
        if (!window) return nullptr;
        std::lock_guard<std::mutex> guard(Contexts().lock);
        // The key is the thread of the window, not the caller's, so all windows of one thread
        // share a context.
        auto [it, made] = Contexts().byThread.try_emplace(window->threadId);
        // Numbered once, when the entry is made; later calls return the same handle.
        if (made) it->second.handle = reinterpret_cast<HIMC>(kelm::platform::NewHandleNumber());
        return it->second.handle;
    });
}

namespace {

/// Runs `use` on the context of that handle under the lock; FALSE with
/// ERROR_INVALID_HANDLE for a handle that is no context.
template <class Use>
BOOL WithContext(HIMC handle, Use use)
{
    // Held while `use` runs. The mutex is not recursive, so `use` must not call another function
    // that takes it, such as ImmGetContext.
    std::lock_guard<std::mutex> guard(Contexts().lock);
    // The map is ordered by thread, not by handle, hence the search; there is one entry at most
    // for a thread.
    for (auto& [thread, context] : Contexts().byThread) {
        if (context.handle != handle) continue;
        return use(context);
    }
    return FailWith(ERROR_INVALID_HANDLE, FALSE);
}

}  // namespace

BOOL ImmReleaseContext(HWND, HIMC context) noexcept
{
    // Releasing frees nothing and counts nothing; it just checks the handle. The context stays
    // until its thread's entry is dropped.
    return WithContext(context, [](InputContext&) { return TRUE; });
}

BOOL ImmGetOpenStatus(HIMC context) noexcept
{
    return WithContext(context, [](InputContext& found) { return found.open ? TRUE : FALSE; });
}

BOOL ImmSetOpenStatus(HIMC context, BOOL open) noexcept
{
    return WithContext(context, [&](InputContext& found) {
        // Only the flag changes. Whoever needs the window told sends IMN_SETOPENSTATUS separately.
        found.open = open != FALSE;
        return TRUE;
    });
}

BOOL ImmGetConversionStatus(HIMC context, LPDWORD conversion, LPDWORD sentence) noexcept
{
    return WithContext(context, [&](InputContext& found) {
        // Either pointer may be null when the caller wants just the other mode.
        if (conversion) *conversion = found.conversion;
        if (sentence) *sentence = found.sentence;
        return TRUE;
    });
}

BOOL ImmSetConversionStatus(HIMC context, DWORD conversion, DWORD sentence) noexcept
{
    return WithContext(context, [&](InputContext& found) {
        // Both modes are replaced, so a caller changing one reads the other first and passes it
        // back.
        found.conversion = conversion;
        found.sentence = sentence;
        return TRUE;
    });
}

LONG ImmGetCompositionStringA(HIMC context, DWORD index, LPVOID buffer, DWORD length) noexcept
{
    // Stays the answer for an unknown handle, an index not listed below, or a null buffer with a
    // nonzero length.
    LONG answer = IMM_ERROR_GENERAL;
    const BOOL found = WithContext(context, [&](InputContext& at) {
        std::string_view bytes;
        switch (index) {
        case GCS_COMPSTR: bytes = at.composition; break;
        case GCS_COMPATTR:
            bytes = {reinterpret_cast<const char*>(at.attributes.data()), at.attributes.size()};
            break;
        case GCS_RESULTSTR: bytes = at.result; break;
        default: return FALSE;
        }
        if (length == 0) {
            // Length 0 asks for the size, and the buffer is not touched.
            answer = static_cast<LONG>(bytes.size());
        } else {
            if (!buffer) return FALSE;
            // Counts are bytes, not characters, and no terminating null is added. With 6 bytes
            // stored, a length of 4 copies 4 and returns 4; a length of 10 copies 6 and returns 6.
            const size_t copied = std::min<size_t>(bytes.size(), length);
            std::copy_n(bytes.data(), copied, static_cast<char*>(buffer));
            answer = static_cast<LONG>(copied);
        }
        return TRUE;
    });
    return found ? answer : IMM_ERROR_GENERAL;
}

bool kelm::ui::detail::SetCompositionStrings(HIMC context, const std::string& composition,
                                             const std::vector<BYTE>& attributes, const std::string& result)
{
    // The three are replaced under one lock, so no reader sees a mix of old and new within a call.
    // Nothing is sent to the window from here.
    return WithContext(context, [&](InputContext& at) {
        at.composition = composition;
        at.attributes = attributes;
        at.result = result;
        return TRUE;
    }) != FALSE;
}

BOOL GetKeyboardState(LPBYTE keyState) noexcept
{
    if (!keyState) return FailWith(ERROR_INVALID_PARAMETER, FALSE);
    const KeyStates& keys = CurrentThread().keys;
    // Copies the whole table, so the caller's buffer must have room for 256 bytes.
    std::copy(keys.begin(), keys.end(), keyState);
    return TRUE;
}

namespace {

/// What a key of the Japanese 106-key layout types, without and with Shift.
struct LayoutKey {
    BYTE key;
    // Zero here or in `shifted` means that the key types nothing, as for Shift+0; ToAscii then
    // returns 0.
    char plain;
    char shifted;
};

// Letters are missing because ToAscii works them out from Shift, Caps Lock and Ctrl.
constexpr LayoutKey kJp106[] = {
    {'1', '1', '!'}, {'2', '2', '"'}, {'3', '3', '#'}, {'4', '4', '$'}, {'5', '5', '%'},
    {'6', '6', '&'}, {'7', '7', '\''}, {'8', '8', '('}, {'9', '9', ')'}, {'0', '0', 0},
    {VK_OEM_MINUS, '-', '='}, {VK_OEM_7, '^', '~'}, {VK_OEM_5, '\\', '|'}, {VK_OEM_3, '@', '`'},
    {VK_OEM_4, '[', '{'}, {VK_OEM_PLUS, ';', '+'}, {VK_OEM_1, ':', '*'}, {VK_OEM_6, ']', '}'},
    {VK_OEM_COMMA, ',', '<'}, {VK_OEM_PERIOD, '.', '>'}, {VK_OEM_2, '/', '?'}, {VK_OEM_102, '\\', '_'},
    {VK_SPACE, ' ', ' '}, {VK_RETURN, '\r', '\r'}, {VK_BACK, '\b', '\b'}, {VK_TAB, '\t', '\t'},
    {VK_ESCAPE, 0x1B, 0x1B},
    {0x6A, '*', '*'}, {0x6B, '+', '+'}, {0x6D, '-', '-'}, {0x6F, '/', '/'},  // keypad operators
};

/// What the same keys type with Kana Lock on: the JIS kana arrangement as half-width
/// katakana (single CP932 bytes); Shift gives the small kana and the brackets and marks
/// where the key has them, else the same kana.
constexpr LayoutKey kJp106Kana[] = {
    {'1', '\xC7', '\xC7'}, {'2', '\xCC', '\xCC'}, {'3', '\xB1', '\xA7'}, {'4', '\xB3', '\xA9'},
    {'5', '\xB4', '\xAA'}, {'6', '\xB5', '\xAB'}, {'7', '\xD4', '\xAC'}, {'8', '\xD5', '\xAD'},
    {'9', '\xD6', '\xAE'}, {'0', '\xDC', '\xA6'}, {VK_OEM_MINUS, '\xCE', '\xCE'}, {VK_OEM_7, '\xCD', '\xCD'},
    {VK_OEM_5, '\xB0', '\xB0'},
    {'Q', '\xC0', '\xC0'}, {'W', '\xC3', '\xC3'}, {'E', '\xB2', '\xA8'}, {'R', '\xBD', '\xBD'},
    {'T', '\xB6', '\xB6'}, {'Y', '\xDD', '\xDD'}, {'U', '\xC5', '\xC5'}, {'I', '\xC6', '\xC6'},
    {'O', '\xD7', '\xD7'}, {'P', '\xBE', '\xBE'}, {VK_OEM_3, '\xDE', '\xDE'}, {VK_OEM_4, '\xDF', '\xA2'},
    {'A', '\xC1', '\xC1'}, {'S', '\xC4', '\xC4'}, {'D', '\xBC', '\xBC'}, {'F', '\xCA', '\xCA'},
    {'G', '\xB7', '\xB7'}, {'H', '\xB8', '\xB8'}, {'J', '\xCF', '\xCF'}, {'K', '\xC9', '\xC9'},
    {'L', '\xD8', '\xD8'}, {VK_OEM_PLUS, '\xDA', '\xDA'}, {VK_OEM_1, '\xB9', '\xB9'}, {VK_OEM_6, '\xD1', '\xA3'},
    {'Z', '\xC2', '\xAF'}, {'X', '\xBB', '\xBB'}, {'C', '\xBF', '\xBF'}, {'V', '\xCB', '\xCB'},
    {'B', '\xBA', '\xBA'}, {'N', '\xD0', '\xD0'}, {'M', '\xD3', '\xD3'}, {VK_OEM_COMMA, '\xC8', '\xA4'},
    {VK_OEM_PERIOD, '\xD9', '\xA1'}, {VK_OEM_2, '\xD2', '\xA5'}, {VK_OEM_102, '\xDB', '\xDB'},
};

}  // namespace

int ToAscii(UINT virtualKey, UINT scanCode, const BYTE* keyState, WORD* chars, UINT) noexcept
{
    // The top bit of the scan code marks a key going up, which types nothing.
    if (!keyState || !chars || virtualKey > 255 || (scanCode & 0x8000)) return 0;
    const auto down = [&](UINT key) { return (keyState[key] & 0x80) != 0; };
    // The state comes from the caller, who may have set just the generic or just a sided entry;
    // either counts.
    const bool shift = down(VK_SHIFT) || down(VK_LSHIFT) || down(VK_RSHIFT);
    const bool control = down(VK_CONTROL) || down(VK_LCONTROL) || down(VK_RCONTROL);
    const bool alt = down(VK_MENU) || down(VK_LMENU) || down(VK_RMENU);
    // Half-width kana lie above 0x7F, so the result is written through BYTE: 0xB1 must come out as
    // 0x00B1, not sign-extended to 0xFFB1.
    char typed = 0;
    const bool kana = (keyState[VK_KANA] & 0x01) != 0;
    const auto kanaKey = std::find_if(std::begin(kJp106Kana), std::end(kJp106Kana),
                                      [&](const LayoutKey& key) { return key.key == virtualKey; });
    // Kana Lock comes before letters and digits. Ctrl goes past it, so Ctrl+C is still 3 with Kana
    // Lock on, and keys without a kana, such as Space and Enter, fall through to the ordinary
    // rules.
    if (kana && !control && kanaKey != std::end(kJp106Kana)) {
        typed = shift ? kanaKey->shifted : kanaKey->plain;
    } else if (virtualKey >= 'A' && virtualKey <= 'Z') {
        // Ctrl+Alt+letter matches neither branch and types nothing, unlike in StandardText.
        if (control && !alt) {
            typed = static_cast<char>(virtualKey - 'A' + 1);
        } else if (!control) {
            const bool upper = shift != ((keyState[VK_CAPITAL] & 0x01) != 0);
            typed = static_cast<char>(upper ? virtualKey : virtualKey - 'A' + 'a');
        }
    } else if (virtualKey >= 0x60 && virtualKey <= 0x69) {  // the keypad's digits, with Num Lock
        // With Num Lock on, 0x65 gives '5'; with it off, nothing is typed.
        if (keyState[VK_NUMLOCK] & 0x01) typed = static_cast<char>('0' + virtualKey - 0x60);
    } else if (virtualKey == 0x6E) {  // the keypad's point, with Num Lock
        if (keyState[VK_NUMLOCK] & 0x01) typed = '.';
    } else if (!control) {  // Alt changes no character (it makes WM_SYSCHAR of it)
        for (const LayoutKey& key : kJp106)
            if (key.key == virtualKey) typed = shift ? key.shifted : key.plain;
    }
    // Nothing typed: `chars` is left unwritten, and the caller must look at the count first.
    if (typed == 0) return 0;
    *chars = static_cast<BYTE>(typed);
    return 1;
}

// Sends one key with its modifiers to the foreground thread. Without Down or Up, the whole stroke
// goes out: 'A' with kShift | kControl queues Shift down, Ctrl down, A down, A up, Ctrl up, Shift
// up. For Up, `modifiers` and `text` are not used.
BOOL kelm::ui::InjectKey(UINT virtualKey, UINT modifiers, std::string_view text, KeyAction action)
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        if (virtualKey == 0 || virtualKey > 255) return FailWith(ERROR_INVALID_PARAMETER, FALSE);
        const DWORD threadId = InputThread();
        Keyboard& keyboard = TheKeyboard();
        bool ok = true;
        UINT pressed = 0;  // modifiers this call pressed
        if (action != KeyAction::Up) {
            for (const auto& [flag, key] : kModifierKeys) {
                bool down;
                {
                    // Locked just for the look at the state, since SendKeyEvent locks the same
                    // mutex.
                    std::lock_guard<std::mutex> guard(keyboard.lock);
                    down = IsDown(keyboard.keys, key);
                }
                // A modifier already held is not pressed again and not noted, so this call will
                // not release it either.
                if ((modifiers & flag) && !down) {
                    // The call stands before `&& ok` so that the event is sent even after an
                    // earlier one failed; otherwise keys could be left down.
                    ok = SendKeyEvent(threadId, key, true, {}) && ok;
                    pressed |= flag;
                }
            }
            ok = SendKeyEvent(threadId, virtualKey, true, std::string(text)) && ok;
            if (action == KeyAction::Down) {
                std::lock_guard<std::mutex> guard(keyboard.lock);
                // Added to what is there, not assigned: a repeated Down finds Shift held and has
                // `pressed` at 0, and assigning that would lose the Shift the first Down has to
                // have released.
                keyboard.modifiersHeldFor[virtualKey] |= pressed;
                return ok ? TRUE : FALSE;
            }
        }
        ok = SendKeyEvent(threadId, virtualKey, false, {}) && ok;
        if (action == KeyAction::Up) {
            std::lock_guard<std::mutex> guard(keyboard.lock);
            // Taken and cleared together, so a second Up for the key releases no modifiers again.
            pressed = std::exchange(keyboard.modifiersHeldFor[virtualKey], 0u);
        }
        // Last pressed, first released, and after the key itself, so the key's release still
        // carries the modifiers in its snapshot.
        for (auto it = std::rbegin(kModifierKeys); it != std::rend(kModifierKeys); ++it)
            if (pressed & it->first) ok = SendKeyEvent(threadId, it->second, false, {}) && ok;
        return ok ? TRUE : FALSE;
    });
}

// Queues a mouse message to the thread of the given window. No window is looked up from the
// position and the foreground plays no part: the caller has chosen the window.
BOOL kelm::ui::InjectMouse(HWND handle, UINT message, int x, int y)
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        const WindowPtr window = LookupWindow(handle);
        if (!window) return FALSE;
        Keyboard& keyboard = TheKeyboard();
        kelm::ui::detail::QueuedMessage entry;
        entry.input = std::make_unique<kelm::ui::detail::InputEvent>();
        entry.window = window;
        WPARAM keys = 0;
        {
            std::lock_guard<std::mutex> guard(keyboard.lock);
            KeyStates& state = keyboard.keys;
            if (message != WM_MOUSEMOVE) {
                const auto button = ButtonOf(message);
                // Refused before any state has changed, so a message that is not supported leaves
                // no trace.
                if (!button) return FailWith(ERROR_INVALID_PARAMETER, FALSE);
                if (button->down) {
                    state[button->key] |= 0x80;
                    keyboard.pressedSinceAsked[button->key] = true;
                } else {
                    state[button->key] &= static_cast<BYTE>(~0x80);
                }
            }
            // Built after the button change: WM_LBUTTONDOWN carries MK_LBUTTON and WM_LBUTTONUP
            // does not.
            if (IsDown(state, VK_LBUTTON)) keys |= MK_LBUTTON;
            if (IsDown(state, VK_RBUTTON)) keys |= MK_RBUTTON;
            if (IsDown(state, VK_SHIFT)) keys |= MK_SHIFT;
            if (IsDown(state, VK_CONTROL)) keys |= MK_CONTROL;
            entry.input->keys = state;
        }
        entry.msg = MSG{handle, message, keys, MAKELPARAM(x, y), GetTickCount(), {x, y}};
        HWND left = nullptr;
        {
            std::lock_guard<std::mutex> guard(keyboard.lock);
            keyboard.under = handle;
            // Moving within the tracked window keeps the tracking; moving to another ends it, so
            // one leave is posted for each request.
            if (keyboard.tracked && keyboard.tracked != handle) left = std::exchange(keyboard.tracked, nullptr);
        }
        if (left) PostMessageA(left, WM_MOUSELEAVE, 0, 0);  // before what reaches the new window
        return kelm::ui::detail::Enqueue(window->threadId, std::move(entry)) ? TRUE : FALSE;
    });
}

BOOL TrackMouseEvent(LPTRACKMOUSEEVENT request) noexcept
{
    // TME_LEAVE is required for a cancel too, since leaving is the one thing tracked.
    if (!request || request->cbSize < sizeof(TRACKMOUSEEVENT) || !(request->dwFlags & TME_LEAVE))
        return FailWith(ERROR_INVALID_PARAMETER, FALSE);
    if (!IsWindow(request->hwndTrack)) return FailWith(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    Keyboard& keyboard = TheKeyboard();
    bool leftAlready = false;
    {
        std::lock_guard<std::mutex> guard(keyboard.lock);
        if (request->dwFlags & TME_CANCEL) {
            // Cancelling for a window that is not the tracked one changes nothing and still
            // succeeds.
            if (keyboard.tracked == request->hwndTrack) keyboard.tracked = nullptr;
            return TRUE;
        }
        // There is room for one tracked window, the one under the mouse; asking again while it is
        // tracked changes nothing.
        if (keyboard.under == request->hwndTrack)
            keyboard.tracked = request->hwndTrack;
        else
            leftAlready = true;
    }
    // The mouse is elsewhere already: the leave comes at once, as on Win32.
    if (leftAlready) PostMessageA(request->hwndTrack, WM_MOUSELEAVE, 0, 0);
    return TRUE;
}

void kelm::ui::InjectMouseLeave()
{
    Keyboard& keyboard = TheKeyboard();
    HWND left = nullptr;
    {
        std::lock_guard<std::mutex> guard(keyboard.lock);
        // With no window under the mouse, a later TrackMouseEvent gets its leave at once until
        // InjectMouse names a window again.
        keyboard.under = nullptr;
        // Taken out under the lock and posted after it, so calling this twice posts one leave.
        left = std::exchange(keyboard.tracked, nullptr);
    }
    if (left) PostMessageA(left, WM_MOUSELEAVE, 0, 0);
}
