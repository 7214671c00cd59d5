// Menu objects: menu bars and popups built by code or from menu resources, their items'
// texts, commands and states, and the framework's CMenu over them. The menu loop, drawing and
// accelerator translation belong to the window layer, which reads menus through these calls.
//
// Design notes:
// (1) An HMENU is a number of the layer's handle counter, never reused: a destroyed or forged
//     one is refused with ERROR_INVALID_MENU_HANDLE (GetMenuItemCount -1, GetMenuState and
//     EnableMenuItem 0xFFFFFFFF, the others 0 or FALSE).
// (2) A popup belongs to the menu it was appended to: DestroyMenu of a menu destroys its
//     popups with it, as on Win32.
// (3) Texts are CP932; "\t" separates a command's text from its key name, "&" marks the
//     mnemonic (both are the caller's to read).
// (4) MF_BYCOMMAND calls search the menu and its popups depth first and act on the first
//     item with that command; MF_BYPOSITION acts on the item at that 0-based position.
//
// All calls are thread-safe.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "platform/CString.h"
#include "platform/WinTypes.h"
#include "platform/res/Resource.h"

HMENU CreateMenu() noexcept;
HMENU CreatePopupMenu() noexcept;
/// Destroys the menu and its popups; FALSE with ERROR_INVALID_MENU_HANDLE for an unknown one.
BOOL DestroyMenu(HMENU menu) noexcept;
BOOL IsMenu(HMENU menu) noexcept;
/// Appends an item: MF_STRING with its text, MF_SEPARATOR, or MF_POPUP with the popup's
/// HMENU as `idOrPopup` (the popup then belongs to this menu); MF_GRAYED, MF_DISABLED and
/// MF_CHECKED give its state. FALSE for an unknown menu or popup, or a popup appended twice.
BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR idOrPopup, LPCSTR text) noexcept;
#define AppendMenu AppendMenuA
int GetMenuItemCount(HMENU menu) noexcept;
/// The command of the item at `position`; 0 for a separator, 0xFFFFFFFF for a popup or a
/// position past the end.
UINT GetMenuItemID(HMENU menu, int position) noexcept;
/// The popup at `position`, or null when that item opens none.
HMENU GetSubMenu(HMENU menu, int position) noexcept;
/// Copies the item's text, cut at a character boundary to maxCount - 1 bytes, and returns
/// the bytes copied; with a null buffer returns the text's length. 0 for an absent item.
int GetMenuStringA(HMENU menu, UINT item, LPSTR buffer, int maxCount, UINT flags) noexcept;
#define GetMenuString GetMenuStringA
/// The item's state flags (MF_GRAYED, MF_DISABLED, MF_CHECKED, MF_SEPARATOR, MFT_RADIOCHECK,
/// MF_POPUP with the popup's item count in bits 8 to 15); 0xFFFFFFFF for an absent item.
UINT GetMenuState(HMENU menu, UINT item, UINT flags) noexcept;
/// Sets MF_ENABLED, MF_GRAYED or MF_DISABLED; returns the previous state of those bits, or
/// 0xFFFFFFFF for an absent item.
UINT EnableMenuItem(HMENU menu, UINT item, UINT flags) noexcept;
/// Sets or clears MF_CHECKED; returns the previous MF_CHECKED bit, or 0xFFFFFFFF.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags) noexcept;
/// Replaces a string item's command, text and state (MF_GRAYED, MF_DISABLED, MF_CHECKED from
/// `flags`); FALSE for an absent item, a popup or separator, or a non-string `flags`.
BOOL ModifyMenuA(HMENU menu, UINT item, UINT flags, UINT_PTR id, LPCSTR text) noexcept;
#define ModifyMenu ModifyMenuA
/// Checks `check` with a radio mark and unchecks the other items from `first` to `last` (of
/// the popup that holds `first`, by command or position); FALSE when an item is absent.
BOOL CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT check, UINT flags) noexcept;

namespace kelm::res {

/// A new menu bar holding the items of a menu template, popups included.
HMENU BuildMenu(const std::vector<MenuTemplateItem>& items);

}  // namespace kelm::res

/// The framework's menu object: owns the HMENU it created, loaded or attached and destroys
/// it with itself (Detach hands it back). UI thread.
class CMenu {
public:
    CMenu() = default;
    virtual ~CMenu();
    CMenu(const CMenu&) = delete;
    CMenu& operator=(const CMenu&) = delete;

    HMENU m_hMenu = nullptr;

    BOOL CreateMenu();
    BOOL CreatePopupMenu();
    /// From the current resource module (AfxGetResourceHandle).
    BOOL LoadMenu(UINT id);
    BOOL LoadMenu(LPCSTR name);
    BOOL Attach(HMENU menu);
    HMENU Detach();
    BOOL DestroyMenu();
    HMENU GetSafeHmenu() const { return m_hMenu; }
    operator HMENU() const { return m_hMenu; }

    BOOL AppendMenu(UINT flags, UINT_PTR idOrPopup = 0, LPCSTR text = nullptr);
    UINT GetMenuItemCount() const;
    UINT GetMenuItemID(int position) const;
    /// A CMenu for the popup at `position` (kept by the framework until the popup is
    /// destroyed or DeleteTempMap), or null.
    CMenu* GetSubMenu(int position) const;
    int GetMenuString(UINT item, LPSTR buffer, int maxCount, UINT flags) const;
    int GetMenuString(UINT item, CString& text, UINT flags) const;
    UINT GetMenuState(UINT item, UINT flags) const;
    UINT EnableMenuItem(UINT item, UINT enable);
    UINT CheckMenuItem(UINT item, UINT check);
    BOOL CheckMenuRadioItem(UINT first, UINT last, UINT check, UINT flags);

    /// The framework's object for a menu handle (a temporary one unless a CMenu owns it).
    static CMenu* FromHandle(HMENU menu);
    /// Drops the temporary objects FromHandle made.
    static void DeleteTempMap();
};
