// Keyboard and mouse input without a keyboard: focus and activation, key state, injected
// keys and clicks (the terminal front end and the tests feed them), and the input method's
// open state and conversion mode.
//
// Design notes:
// (1) Focus and activation belong to a thread, as on Win32: GetFocus and GetActiveWindow
//     answer for the calling thread, and only a window's own thread moves the focus to it.
//     The foreground window is the process's; injected input goes to its thread (else to
//     the calling thread).
// (2) SetFocus: WH_CBT HCBT_SETFOCUS may cancel it; the top-level window is activated first
//     (HCBT_ACTIVATE may cancel that, WM_ACTIVATE to the old and new window); then the focus
//     changes, WM_KILLFOCUS goes to the old window and WM_SETFOCUS to the new one. A window
//     that is disabled or minimised, or has such an ancestor, takes no focus.
// (3) Key state: GetAsyncKeyState is the state now; GetKeyState is the state as of the input
//     message the thread took out last, so a handler sees Shift as it was when its key was
//     pressed. Caps Lock, Num Lock, Scroll Lock and Kana toggle on each press.
// (4) Injected keys become WM_KEYDOWN/WM_KEYUP (WM_SYSKEYDOWN/UP with Alt and without
//     Ctrl, and for F10), with Win32's lParam: repeat count 1, the scan code and extended
//     bit of a standard keyboard, bit 29 for Alt on a WM_SYS* key, bit 30 for a key already
//     down (a repeat, and every release), bit 31 for a release. A key's text is delivered
//     by TranslateMessage (platform/ui/MessageQueue.h).
#pragma once

#include <string_view>

#include "platform/ui/WinUser.h"

/// The calling thread's focus window, or null.
HWND GetFocus() noexcept;
/// Moves the calling thread's focus (design note 2); null takes it away. The previous focus
/// window, or null when the move was refused or cancelled.
HWND SetFocus(HWND window) noexcept;
/// The calling thread's active (top-level) window, or null.
HWND GetActiveWindow() noexcept;
/// Activates the window's top-level window: HCBT_ACTIVATE may cancel it; WM_ACTIVATE
/// (WA_INACTIVE) goes to the old one, then WM_ACTIVATE (WA_ACTIVE) to the new one, whose
/// default handling takes the focus. The previous active window, or null.
HWND SetActiveWindow(HWND window) noexcept;
/// Makes the window's top-level window the foreground window and activates it.
BOOL SetForegroundWindow(HWND window) noexcept;
HWND GetForegroundWindow() noexcept;

/// Bit 0x8000: down; bit 1: toggled (Caps Lock, Num Lock, Scroll Lock, Kana), as of the
/// message being processed (design note 3).
SHORT GetKeyState(int virtualKey) noexcept;
/// Bit 0x8000: down now; bit 1: pressed since the last call for that key.
SHORT GetAsyncKeyState(int virtualKey) noexcept;

#define IME_CMODE_ALPHANUMERIC 0x0000u
#define IME_CMODE_NATIVE 0x0001u
#define IME_CMODE_KATAKANA 0x0002u
#define IME_CMODE_FULLSHAPE 0x0008u
#define IME_CMODE_ROMAN 0x0010u
#define IME_CMODE_CHARCODE 0x0020u
#define IME_CMODE_NOCONVERSION 0x0100u
#define IME_CMODE_SYMBOL 0x0400u
#define IME_SMODE_NONE 0x0000u
#define IME_SMODE_PLAURALCLAUSE 0x0001u
#define IME_SMODE_SINGLECONVERT 0x0002u
#define IME_SMODE_AUTOMATIC 0x0004u
#define IME_SMODE_PHRASEPREDICT 0x0008u

// One committed character (a double-byte one as lead << 8 | trail), which the default window
// procedure turns into WM_CHAR; it is sent by the default handling of a WM_IME_COMPOSITION
// that carries a result, so committed text reaches an edit that does not watch the input
// method itself.
#define WM_IME_CHAR 0x0286u

// What ImmGetCompositionStringA reads, and WM_IME_COMPOSITION's change flags (lParam).
#define GCS_COMPSTR 0x0008u
#define GCS_COMPATTR 0x0010u
#define GCS_RESULTSTR 0x0800u
// A composition's attribute bytes, one per byte of the composition string.
#define ATTR_INPUT 0x00
#define ATTR_TARGET_CONVERTED 0x01
#define ATTR_CONVERTED 0x02
#define ATTR_TARGET_NOTCONVERTED 0x03
#define IMM_ERROR_NODATA (-1)
#define IMM_ERROR_GENERAL (-2)
// WM_IME_NOTIFY commands (wParam).
#define IMN_SETCONVERSIONMODE 0x0006u
#define IMN_SETSENTENCEMODE 0x0007u
#define IMN_SETOPENSTATUS 0x0008u
#define IMN_GUIDELINE 0x000Du

/// The input method's context of the window's thread (one per thread), null for a stale
/// window. Closed until opened; its conversion mode starts as a Japanese input method's
/// does (native, full-width, roman: hiragana) and keeps what a program sets. Neither the
/// open state nor the mode changes the text the terminal types: they are kept for the
/// programs that read them back. A handle that is no context gives FALSE with
/// ERROR_INVALID_HANDLE.
HIMC ImmGetContext(HWND window) noexcept;
BOOL ImmReleaseContext(HWND window, HIMC context) noexcept;
BOOL ImmGetOpenStatus(HIMC context) noexcept;
BOOL ImmSetOpenStatus(HIMC context, BOOL open) noexcept;
/// The conversion (IME_CMODE_*) and sentence (IME_SMODE_*) modes; a null pointer is skipped.
BOOL ImmGetConversionStatus(HIMC context, LPDWORD conversion, LPDWORD sentence) noexcept;
BOOL ImmSetConversionStatus(HIMC context, DWORD conversion, DWORD sentence) noexcept;
/// The composition (GCS_COMPSTR), its attribute bytes (GCS_COMPATTR) or the result string
/// committed last (GCS_RESULTSTR), as bytes without a terminator: with a zero length the
/// size it has, else the bytes copied (at most `length`). IMM_ERROR_GENERAL for another
/// index or a handle that is no context. What a program reads is what the input method
/// (kelm::ui::ImeScript, platform/ui/ImeScript.h) put there.
LONG ImmGetCompositionStringA(HIMC context, DWORD index, LPVOID buffer, DWORD length) noexcept;

/// Copies the calling thread's key state (as GetKeyState sees it) into 256 bytes: 0x80
/// down, 0x01 toggled.
BOOL GetKeyboardState(LPBYTE keyState) noexcept;
/// The character a key types on a Japanese 106-key keyboard with that key state (Shift,
/// Caps Lock, Ctrl, Num Lock for the keypad, Kana Lock): 1 with it in the low byte of
/// `*chars`, 0 for a key that types nothing (or is being released: scan code bit 15). With
/// Kana Lock toggled the keys of the kana arrangement type half-width katakana (one CP932
/// byte, 0xA1-0xDF), Shift the small kana where the key has one.
int ToAscii(UINT virtualKey, UINT scanCode, const BYTE* keyState, WORD* chars, UINT flags) noexcept;

#define WM_MOUSELEAVE 0x02A3u
#define TME_LEAVE 0x00000002u
#define TME_CANCEL 0x80000000u

struct TRACKMOUSEEVENT {
    DWORD cbSize;
    DWORD dwFlags;
    HWND hwndTrack;
    DWORD dwHoverTime;
};
typedef TRACKMOUSEEVENT* LPTRACKMOUSEEVENT;

/// TME_LEAVE: WM_MOUSELEAVE is posted to the window once the mouse (injected) reaches
/// another window or leaves the program (kelm::ui::InjectMouseLeave); at once when the
/// mouse is not over it now. One window is watched at a time; TME_CANCEL stops it.
BOOL TrackMouseEvent(LPTRACKMOUSEEVENT request) noexcept;

namespace kelm::ui {

/// Modifier keys held around an injected key.
enum KeyModifier : UINT {
    kShift = 1,
    kControl = 2,
    kAlt = 4,
};

enum class KeyAction {
    Press,  ///< down, then up
    Down,   ///< down only; a key already down repeats
    Up,     ///< up only
};

/// Injects a key for the foreground thread (design note 1). The modifiers that are not
/// down already go down before the key (Shift, Ctrl, Alt) and up after its release, as a
/// keyboard sends them. `text` is what the key types, in CP932 (a character, a CP932 pair,
/// or none); empty gives the standard text of letters, digits, Space, Enter, Tab, Escape,
/// Backspace and Ctrl+letter. FALSE with ERROR_NOT_ENOUGH_QUOTA when the queue is full.
BOOL InjectKey(UINT virtualKey, UINT modifiers = 0, std::string_view text = {}, KeyAction action = KeyAction::Press);

/// Injects a mouse message (WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, the right
/// button's, WM_MOUSEMOVE) for a window at a point of its client area; the buttons' key
/// state follows. Any thread.
BOOL InjectMouse(HWND window, UINT message, int x, int y);
/// The mouse left the program's windows (the front end's terminal lost it).
void InjectMouseLeave();

}  // namespace kelm::ui
