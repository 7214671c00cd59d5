// Menus in use: the menu bar of a window, the system menu, the keyboard menu loop, popup
// menus and accelerator tables. The menu objects themselves are platform/res/Menu.h's;
// nothing here draws: the front end reads kelm::ui::MenuStateOf.
//
// Design notes:
// (1) The menu loop is modal, as on Win32: it takes the thread's messages itself until it
//     ends, handles the keys, dispatches everything else, and sends the owner WM_ENTERIDLE
//     (MSGF_MENU) each time the queue runs dry. It opens from a window with a menu bar by
//     Alt pressed and released alone or F10 (the first title), Alt+letter (that title's
//     popup), Alt+Space (the system menu, also without a bar), and from TrackPopupMenu.
//     Without a menu bar Alt and F10 do nothing here.
// (2) Keys: Left and Right move over the titles and the system menu (a popup open stays
//     open on the new title), Down or Enter opens a title's popup after WM_INITMENUPOPUP,
//     Up and Down move over the items (separators skipped, grayed items highlighted),
//     Right opens a submenu and Left closes it, Enter chooses an enabled item, Escape
//     closes one level and then leaves, a mnemonic letter opens or chooses its item, Alt
//     (at its release) or F10 leaves. Each highlight sends WM_MENUSELECT to the owner: the command (the
//     position for a popup) and MF_HILITE with the item's MF_POPUP, MF_GRAYED, MF_DISABLED,
//     MF_CHECKED and MF_SYSMENU; a click adds MF_MOUSESELECT. However the loop ends, the
//     owner gets exactly one close form, WM_MENUSELECT(MAKEWPARAM(0, 0xFFFF), 0), before
//     the chosen command (WM_COMMAND, WM_SYSCOMMAND from the system menu) is posted.
// (3) The system menu: Restore, Move, Size, Minimize, Maximize and Close (SC_*); Alt+F4
//     is SC_CLOSE, which a grayed Close item stops.
// (4) TranslateAcceleratorA matches WM_KEYDOWN/WM_SYSKEYDOWN against FVIRTKEY entries with
//     exactly their Shift, Ctrl and Alt, and WM_CHAR/WM_SYSCHAR against character entries.
//     A command found in the window's menu bar gets its update first (WM_INITMENU, then
//     WM_INITMENUPOPUP of the popup holding it); a grayed or disabled one sends nothing
//     (the key is still taken). Otherwise WM_COMMAND goes with 1 in the high word. A null,
//     destroyed or unknown table translates nothing.
#pragma once

#include <vector>

#include "platform/res/Menu.h"
#include "platform/res/Resource.h"
#include "platform/res/ResourceFormats.h"
#include "platform/ui/WinUser.h"

#define WM_SYSCOMMAND 0x0112u
#define WM_INITMENU 0x0116u
#define WM_INITMENUPOPUP 0x0117u
#define WM_MENUSELECT 0x011Fu
#define WM_ENTERIDLE 0x0121u
#define WM_ENTERMENULOOP 0x0211u
#define WM_EXITMENULOOP 0x0212u

#define MF_HILITE 0x0080u
#define MF_SYSMENU 0x2000u
#define MF_MOUSESELECT 0x8000u
#define MSGF_MENU 2

#define SC_SIZE 0xF000u
#define SC_MOVE 0xF010u
#define SC_MINIMIZE 0xF020u
#define SC_MAXIMIZE 0xF030u
#define SC_CLOSE 0xF060u
#define SC_KEYMENU 0xF100u
#define SC_RESTORE 0xF120u

#define TPM_LEFTBUTTON 0x0000u
#define TPM_RIGHTBUTTON 0x0002u
#define TPM_LEFTALIGN 0x0000u
#define TPM_NONOTIFY 0x0080u
#define TPM_RETURNCMD 0x0100u

BOOL SetMenu(HWND window, HMENU menu) noexcept;
/// The window's menu bar, or null.
HMENU GetMenu(HWND window) noexcept;
/// Marks the window for rendering (the front end draws the bar).
BOOL DrawMenuBar(HWND window) noexcept;
/// The window's system menu (made at the first call); `revert` makes it afresh.
HMENU GetSystemMenu(HWND window, BOOL revert) noexcept;

/// Runs the menu loop over the popup (design note 1). With TPM_RETURNCMD the chosen command
/// (0 for none), else TRUE once a command was posted to `owner`. 0 at once for an empty
/// popup; 0 with ERROR_INVALID_MENU_HANDLE for a destroyed one. (x, y) is the screen point
/// the front end shows the popup at (MenuState::at).
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* notUsed) noexcept;

/// Ends the menu loop running on the calling thread once the message it is dispatching
/// returns, as Escape would end it (no command chosen); FALSE when none runs.
BOOL EndMenu() noexcept;

/// Design note 4: TRUE when the message was an accelerator (its command sent or stopped).
int TranslateAcceleratorA(HWND window, HACCEL table, LPMSG message) noexcept;
#define TranslateAccelerator TranslateAcceleratorA

namespace kelm::ui {

/// What an accelerator table makes of a key message.
struct AcceleratorMatch {
    UINT command = 0;       ///< 0: no entry of the table matches the message
    bool available = true;  ///< false: the command's item in `window`'s menu is grayed or disabled
};
/// The entry of `table` that matches `message` (a key-down or character message, with the
/// modifier keys held now) and whether its menu item is available, asked as
/// TranslateAcceleratorA asks it (WM_INITMENU and WM_INITMENUPOPUP sent to `window` first);
/// a command no menu shows counts as available. Sends no command. Thread of `window`.
AcceleratorMatch MatchAccelerator(HWND window, HACCEL table, const MSG* message) noexcept;

/// The menu loop now running on the calling thread, for the front end and the tests.
struct MenuState {
    bool active = false;
    HWND owner = nullptr;
    HMENU bar = nullptr;       // null for a popup of TrackPopupMenu
    POINT at{0, 0};            // a TrackPopupMenu popup's screen point; (0, 0) for a bar
    int title = -1;            // the highlighted title (-1: the system menu, or none)
    struct Level {
        HMENU menu;
        int highlight;         // position, or -1
    };
    std::vector<Level> open;   // the open popups, outermost first
};
MenuState MenuStateOf() noexcept;

}  // namespace kelm::ui
