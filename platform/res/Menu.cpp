/*
 * Keeps menus as plain data in one process-wide table keyed by handle number, and answers the
 * Win32 menu calls and the framework's CMenu wrapper from it. A public call enters through
 * WithMenu, which takes the table's lock and resolves the handle; Locate then finds the item,
 * possibly inside a nested popup, and the body reads or changes it. Helpers that receive a
 * MenuTable& rely on their caller already holding that lock. CMenu objects forward to the global
 * functions and are tracked in a second pair of maps with a lock of its own.
 */
#include "platform/res/Menu.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "platform/CodePage.h"
#include "platform/KernelObject.h"
#include "platform/NoThrow.h"

using kelm::platform::FailWith;
using kelm::platform::NoThrow;

namespace {

constexpr UINT kNoItem = 0xFFFFFFFFu;
// The only bits, besides popup and separator, that an append keeps. Lookup bits such as
// MF_BYPOSITION are masked off, and MFT_RADIOCHECK enters an item only through CheckMenuRadioItem.
constexpr UINT kStateBits = MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_MENUBARBREAK | MF_MENUBREAK | MF_HELP;

struct MenuItem {
    UINT flags = 0;          // MF_SEPARATOR, MF_POPUP, the state bits and MFT_RADIOCHECK
    UINT id = 0;
    uintptr_t popup = 0;     // the popup's number when MF_POPUP
    std::string text;
};

// Popups refer to each other by number, not by pointer, so a link to a destroyed menu shows up as
// a failed Find and not as a dangling pointer.
struct MenuObject {
    bool popup = false;
    uintptr_t owner = 0;     // the menu this popup was appended to, 0 when none
    std::vector<MenuItem> items;
};

struct MenuTable {
    // Guards the map and the contents of each menu in it. It is not recursive, so code running
    // under it must use the helpers here and not the public menu functions, which would lock it
    // again.
    std::mutex lock;
    std::map<uintptr_t, MenuObject> menus;
};

MenuTable& Menus()
{
    static MenuTable* table = new MenuTable;  // never destroyed: threads may outlive main
    return *table;
}

uintptr_t NumberOf(HMENU menu) { return reinterpret_cast<uintptr_t>(menu); }
HMENU AsMenu(uintptr_t number) { return reinterpret_cast<HMENU>(number); }

// The pointer is good only while the caller holds the lock and the menu is not erased. Adding
// other menus leaves it valid, because std::map nodes do not move.
MenuObject* Find(MenuTable& table, HMENU menu)
{
    const auto found = table.menus.find(NumberOf(menu));
    return found == table.menus.end() ? nullptr : &found->second;
}

HMENU NewMenu(bool popup)
{
    MenuTable& table = Menus();
    std::lock_guard<std::mutex> guard(table.lock);
    const uintptr_t number = kelm::platform::NewHandleNumber();
    table.menus[number].popup = popup;
    return AsMenu(number);
}

/// The item an MF_BYCOMMAND or MF_BYPOSITION call names, with the menu that holds it.
struct Located {
    // This may be a popup nested below the menu the caller named, so callers must index this
    // menu's items and not those of the menu they started from.
    MenuObject* menu = nullptr;
    size_t index = 0;
};

// Searches depth first in item order, so with duplicate ids the first match wins, including one
// inside a popup that precedes a match at the top level. Popup items and separators never match by
// id; they can be reached only by position.
std::optional<Located> FindByCommand(MenuTable& table, MenuObject& menu, UINT command, size_t depth)
{
    // Bounds the recursion: menus at depths 0 to 64 are searched, and anything deeper counts as
    // not found.
    if (depth > 64) return std::nullopt;
    for (size_t i = 0; i < menu.items.size(); ++i) {
        MenuItem& item = menu.items[i];
        if (item.flags & MF_POPUP) {
            if (MenuObject* popup = Find(table, AsMenu(item.popup)))
                if (auto found = FindByCommand(table, *popup, command, depth + 1)) return found;
        } else if (!(item.flags & MF_SEPARATOR) && item.id == command) {
            return Located{&menu, i};
        }
    }
    return std::nullopt;
}

// MF_BYCOMMAND is zero, so a missing MF_BYPOSITION bit means a search by id through nested popups.
// A position applies to the given menu alone: with three items, positions 0 to 2 are found and 3
// is not.
std::optional<Located> Locate(MenuTable& table, MenuObject& menu, UINT item, UINT flags)
{
    if (flags & MF_BYPOSITION) {
        if (item >= menu.items.size()) return std::nullopt;
        return Located{&menu, item};
    }
    return FindByCommand(table, menu, item, 0);
}

void DestroyTree(MenuTable& table, uintptr_t number)
{
    const auto found = table.menus.find(number);
    if (found == table.menus.end()) return;
    // The items are moved out and the menu erased before the popups are followed. The recursion
    // changes the map, so nothing may still depend on this entry, and a number met a second time
    // is simply not found, which ends that branch.
    const std::vector<MenuItem> items = std::move(found->second.items);
    table.menus.erase(found);
    for (const MenuItem& item : items)
        if (item.flags & MF_POPUP) DestroyTree(table, item.popup);
}

/// Runs `body` on the menu under the table's lock, or gives `failure` with
/// ERROR_INVALID_MENU_HANDLE.
template <class Result, class Body>
Result WithMenu(HMENU menu, Result failure, Body&& body) noexcept
{
    // Exceptions are stopped here because the callers are noexcept; one that escaped the body
    // would end the process. The guard is inside the lambda, so the lock is released on the way
    // out in either case.
    return NoThrow<Result>(failure, [&]() -> Result {
        MenuTable& table = Menus();
        std::lock_guard<std::mutex> guard(table.lock);
        MenuObject* object = Find(table, menu);
        if (!object) return FailWith(ERROR_INVALID_MENU_HANDLE, failure);
        return body(table, *object);
    });
}

// Shared by AppendMenuA and AppendTemplate, which hold the lock already. The new item goes last,
// so existing positions do not change.
BOOL AppendLocked(MenuTable& table, MenuObject& menu, uintptr_t self, UINT flags, UINT_PTR idOrPopup, LPCSTR text)
{
    MenuItem item;
    item.flags = flags & (kStateBits | MF_POPUP | MF_SEPARATOR);
    if (flags & MF_POPUP) {
        MenuObject* popup = Find(table, AsMenu(idOrPopup));
        // A popup can hang from one menu at most, which lets DestroyTree treat its items as owned.
        // An unknown handle, a popup that already has an owner and a menu appended to itself are
        // all refused before anything is changed.
        if (!popup || popup->owner || idOrPopup == self) return FailWith(ERROR_INVALID_MENU_HANDLE, FALSE);
        popup->owner = self;
        item.popup = idOrPopup;
    } else if (!(flags & MF_SEPARATOR)) {
        item.id = static_cast<UINT>(idOrPopup);
    }
    // A null text leaves the string empty, and a separator drops any text it was given.
    if (text && !(flags & MF_SEPARATOR)) item.text = text;
    menu.items.push_back(std::move(item));
    return TRUE;
}

// Builds the tree from the bottom up: a popup gets its number, then its own items, and only then
// is it appended to its parent, where AppendLocked records the owner.
void AppendTemplate(MenuTable& table, uintptr_t number, const std::vector<kelm::res::MenuTemplateItem>& items)
{
    for (const kelm::res::MenuTemplateItem& entry : items) {
        UINT flags = entry.flags & kStateBits;
        UINT_PTR idOrPopup = entry.id;
        if (entry.flags & MF_POPUP) {
            const uintptr_t popup = kelm::platform::NewHandleNumber();
            table.menus[popup].popup = true;
            AppendTemplate(table, popup, entry.items);
            flags |= MF_POPUP;
            idOrPopup = popup;
        } else if (entry.id == 0 && entry.text.empty()) {
            // A template entry with id 0 and no text stands for a separator; an entry with id 0
            // and some text stays an ordinary item.
            flags |= MF_SEPARATOR;
        }
        AppendLocked(table, table.menus[number], number, flags, idOrPopup, entry.text.c_str());
    }
}

}  // namespace

HMENU CreateMenu() noexcept { return NoThrow<HMENU>(nullptr, [] { return NewMenu(false); }); }

HMENU CreatePopupMenu() noexcept { return NoThrow<HMENU>(nullptr, [] { return NewMenu(true); }); }

// The lock is held for the whole build, since AppendTemplate works on the table directly. Unlike
// the calls that go through WithMenu, this one lets exceptions reach its caller.
HMENU kelm::res::BuildMenu(const std::vector<MenuTemplateItem>& items)
{
    MenuTable& table = Menus();
    std::lock_guard<std::mutex> guard(table.lock);
    const uintptr_t number = kelm::platform::NewHandleNumber();
    table.menus[number].popup = false;
    AppendTemplate(table, number, items);
    return AsMenu(number);
}

// Destroys the menu with every popup below it. If it was a popup inside another menu, the owner's
// item is removed altogether, so later items move down: with the popup at position 1, the item at
// 2 becomes 1. That has to happen first, because DestroyTree erases the object the owner number is
// read from.
BOOL DestroyMenu(HMENU menu) noexcept
{
    return WithMenu<BOOL>(menu, FALSE, [&](MenuTable& table, MenuObject& object) {
        if (object.owner) {
            // A popup destroyed on its own leaves its owner's item without a popup.
            if (MenuObject* owner = Find(table, AsMenu(object.owner)))
                std::erase_if(owner->items, [&](const MenuItem& item) { return (item.flags & MF_POPUP) && item.popup == NumberOf(menu); });
        }
        DestroyTree(table, NumberOf(menu));
        return TRUE;
    });
}

BOOL IsMenu(HMENU menu) noexcept
{
    return WithMenu<BOOL>(menu, FALSE, [](MenuTable&, MenuObject&) { return TRUE; });
}

BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR idOrPopup, LPCSTR text) noexcept
{
    return WithMenu<BOOL>(menu, FALSE, [&](MenuTable& table, MenuObject& object) {
        return AppendLocked(table, object, NumberOf(menu), flags, idOrPopup, text);
    });
}

int GetMenuItemCount(HMENU menu) noexcept
{
    return WithMenu<int>(menu, -1, [](MenuTable&, MenuObject& object) { return static_cast<int>(object.items.size()); });
}

// A popup item and a position out of range both give kNoItem, while a separator gives 0, the id it
// was stored with.
UINT GetMenuItemID(HMENU menu, int position) noexcept
{
    return WithMenu<UINT>(menu, kNoItem, [&](MenuTable&, MenuObject& object) -> UINT {
        if (position < 0 || static_cast<size_t>(position) >= object.items.size()) return kNoItem;
        const MenuItem& item = object.items[position];
        return (item.flags & MF_POPUP) ? kNoItem : item.id;
    });
}

HMENU GetSubMenu(HMENU menu, int position) noexcept
{
    return WithMenu<HMENU>(menu, nullptr, [&](MenuTable&, MenuObject& object) -> HMENU {
        if (position < 0 || static_cast<size_t>(position) >= object.items.size()) return nullptr;
        const MenuItem& item = object.items[position];
        return (item.flags & MF_POPUP) ? AsMenu(item.popup) : nullptr;
    });
}

int GetMenuStringA(HMENU menu, UINT item, LPSTR buffer, int maxCount, UINT flags) noexcept
{
    return WithMenu<int>(menu, 0, [&](MenuTable& table, MenuObject& object) -> int {
        const auto found = Locate(table, object, item, flags);
        if (!found) return 0;
        const std::string& text = found->menu->items[found->index].text;
        // A null buffer asks for the length in bytes without the terminator; CMenu::GetMenuString
        // uses this to size its buffer.
        if (!buffer) return static_cast<int>(text.size());
        // Must come before the subtraction below: a maxCount of 0 would wrap to a huge limit.
        if (maxCount <= 0) return 0;
        // One byte is kept for the terminator, so a maxCount of 5 allows at most 4 bytes of text.
        const size_t copied = kelm::platform::Cp932PrefixLength(text, static_cast<size_t>(maxCount) - 1);
        std::copy_n(text.data(), copied, buffer);
        buffer[copied] = '\0';
        return static_cast<int>(copied);
    });
}

// For an ordinary item this returns its stored bits. For a popup the low byte holds the state and
// the next byte the number of its items.
UINT GetMenuState(HMENU menu, UINT item, UINT flags) noexcept
{
    return WithMenu<UINT>(menu, kNoItem, [&](MenuTable& table, MenuObject& object) -> UINT {
        const auto found = Locate(table, object, item, flags);
        if (!found) return kNoItem;
        const MenuItem& entry = found->menu->items[found->index];
        UINT state = entry.flags & (kStateBits | MF_SEPARATOR | MFT_RADIOCHECK);
        if (entry.flags & MF_POPUP) {
            const MenuObject* popup = Find(table, AsMenu(entry.popup));
            const UINT count = popup ? static_cast<UINT>(std::min<size_t>(popup->items.size(), 0xFF)) : 0;
            // Bits above the low byte, such as MF_HELP, are dropped because they would mix with
            // the count. A grayed popup with 3 items gives 0x01 | 0x10 | 0x300 = 0x311; more than
            // 255 items are reported as 255.
            state = (state & 0xFF) | MF_POPUP | (count << 8);
        }
        return state;
    });
}

namespace {

/// Sets the `mask` bits of an item to those of `flags`; returns the bits it had, or kNoItem.
UINT ChangeItemBits(HMENU menu, UINT item, UINT flags, UINT mask) noexcept
{
    return WithMenu<UINT>(menu, kNoItem, [&](MenuTable& table, MenuObject& object) -> UINT {
        const auto found = Locate(table, object, item, flags);
        if (!found) return kNoItem;
        MenuItem& entry = found->menu->items[found->index];
        const UINT previous = entry.flags & mask;
        // The flags argument carries both the lookup mode and the new bits, so the mask keeps
        // MF_BYPOSITION out of the item. With the enable mask, a checked and grayed item (0x9)
        // given 0 becomes 0x8, and 0x1 is returned.
        entry.flags = (entry.flags & ~mask) | (flags & mask);
        return previous;
    });
}

}  // namespace

UINT EnableMenuItem(HMENU menu, UINT item, UINT flags) noexcept
{
    return ChangeItemBits(menu, item, flags, MF_GRAYED | MF_DISABLED);
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags) noexcept
{
    return ChangeItemBits(menu, item, flags, MF_CHECKED);
}

BOOL ModifyMenuA(HMENU menu, UINT item, UINT flags, UINT_PTR id, LPCSTR text) noexcept
{
    if (flags & (MF_POPUP | MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW)) return FALSE;  // only string items change here
    return WithMenu<BOOL>(menu, FALSE, [&](MenuTable& table, MenuObject& object) -> BOOL {
        const auto found = Locate(table, object, item, flags);
        if (!found) return FALSE;
        MenuItem& entry = found->menu->items[found->index];
        if (entry.flags & (MF_POPUP | MF_SEPARATOR)) return FALSE;
        entry.id = static_cast<UINT>(id);
        entry.text = text ? text : "";
        constexpr UINT kChanged = MF_GRAYED | MF_DISABLED | MF_CHECKED;
        // Break, help and radio bits survive the change; only the gray, disabled and check bits
        // are replaced, and leaving them out of the flags clears them.
        entry.flags = (entry.flags & ~kChanged) | (flags & kChanged);
        return TRUE;
    });
}

// Checks one item of a group and clears the rest. With ids 10 to 12 and check 11, item 11 gets
// MF_CHECKED and MFT_RADIOCHECK while 10 and 12 lose both. If check is outside the range or names
// no ordinary item, the group ends up with nothing checked and the result is FALSE.
BOOL CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT check, UINT flags) noexcept
{
    return WithMenu<BOOL>(menu, FALSE, [&](MenuTable& table, MenuObject& object) -> BOOL {
        const auto start = Locate(table, object, first, flags);
        if (!start) return FALSE;
        // The first item decides which menu is walked, so by command the group may sit in a nested
        // popup. Items of the range held by other menus are not touched.
        MenuObject& holder = *start->menu;
        bool checked = false;
        for (size_t i = 0; i < holder.items.size(); ++i) {
            MenuItem& entry = holder.items[i];
            const UINT key = (flags & MF_BYPOSITION) ? static_cast<UINT>(i) : entry.id;
            if ((entry.flags & (MF_POPUP | MF_SEPARATOR)) || key < first || key > last) continue;
            if (key == check) {
                entry.flags |= MF_CHECKED | MFT_RADIOCHECK;
                checked = true;
            } else {
                entry.flags &= ~(MF_CHECKED | MFT_RADIOCHECK);
            }
        }
        return checked ? TRUE : FALSE;
    });
}

// The framework's menu object.

namespace {

// Permanent entries point to CMenu objects owned elsewhere and last from Attach to Detach.
// Temporary entries are owned by the map and last until DeleteTempMap.
struct CMenuMaps {
    std::mutex lock;
    std::map<HMENU, CMenu*> permanent;
    std::map<HMENU, std::unique_ptr<CMenu>> temporary;
};

CMenuMaps& Maps()
{
    static CMenuMaps* maps = new CMenuMaps;  // never destroyed, as the menu table
    return *maps;
}

void Remember(CMenu* object)
{
    CMenuMaps& maps = Maps();
    std::lock_guard<std::mutex> guard(maps.lock);
    maps.permanent[object->m_hMenu] = object;
}

void Forget(HMENU menu)
{
    CMenuMaps& maps = Maps();
    std::lock_guard<std::mutex> guard(maps.lock);
    maps.permanent.erase(menu);
}

}  // namespace

// An attached menu is destroyed with its object; call Detach first to keep the menu alive.
CMenu::~CMenu() { DestroyMenu(); }

// Takes over the menu: from here on the destructor will destroy it. An object that already holds a
// menu refuses a second one.
BOOL CMenu::Attach(HMENU menu)
{
    if (!menu || m_hMenu || !::IsMenu(menu)) return FALSE;
    m_hMenu = menu;
    Remember(this);
    return TRUE;
}

HMENU CMenu::Detach()
{
    const HMENU menu = m_hMenu;
    if (menu) Forget(menu);
    m_hMenu = nullptr;
    return menu;
}

BOOL CMenu::CreateMenu() { return Attach(::CreateMenu()); }
BOOL CMenu::CreatePopupMenu() { return Attach(::CreatePopupMenu()); }
BOOL CMenu::LoadMenu(UINT id) { return LoadMenu(MAKEINTRESOURCE(id)); }
BOOL CMenu::LoadMenu(LPCSTR name) { return Attach(::LoadMenuA(AfxGetResourceHandle(), name)); }

BOOL CMenu::DestroyMenu()
{
    if (!m_hMenu) return FALSE;
    // Detach runs first, so the map entry and m_hMenu are already cleared when the menu goes away,
    // and a second call returns FALSE.
    return ::DestroyMenu(Detach());
}

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR idOrPopup, LPCSTR text) { return ::AppendMenuA(m_hMenu, flags, idOrPopup, text); }
// The -1 for an invalid menu becomes 0xFFFFFFFF here, so a caller must not use the result as a
// loop bound unchecked.
UINT CMenu::GetMenuItemCount() const { return static_cast<UINT>(::GetMenuItemCount(m_hMenu)); }
UINT CMenu::GetMenuItemID(int position) const { return ::GetMenuItemID(m_hMenu, position); }
CMenu* CMenu::GetSubMenu(int position) const { return FromHandle(::GetSubMenu(m_hMenu, position)); }
int CMenu::GetMenuString(UINT item, LPSTR buffer, int maxCount, UINT flags) const
{
    return ::GetMenuStringA(m_hMenu, item, buffer, maxCount, flags);
}
int CMenu::GetMenuString(UINT item, CString& text, UINT flags) const
{
    // Two passes: the first gets the length, the second copies. "Open" gives 4, so the buffer has
    // 5 bytes and 4 are copied. The lock is released in between, so the result is sized by the
    // second count, in case the text changed. A missing item gives an empty string and 0.
    const int length = ::GetMenuStringA(m_hMenu, item, nullptr, 0, flags);
    std::string buffer(static_cast<size_t>(length) + 1, '\0');
    const int copied = ::GetMenuStringA(m_hMenu, item, buffer.data(), length + 1, flags);
    buffer.resize(static_cast<size_t>(copied));
    text = buffer.c_str();
    return copied;
}
UINT CMenu::GetMenuState(UINT item, UINT flags) const { return ::GetMenuState(m_hMenu, item, flags); }
UINT CMenu::EnableMenuItem(UINT item, UINT enable) { return ::EnableMenuItem(m_hMenu, item, enable); }
UINT CMenu::CheckMenuItem(UINT item, UINT check) { return ::CheckMenuItem(m_hMenu, item, check); }
BOOL CMenu::CheckMenuRadioItem(UINT first, UINT last, UINT check, UINT flags)
{
    return ::CheckMenuRadioItem(m_hMenu, first, last, check, flags);
}

CMenu* CMenu::FromHandle(HMENU menu)
{
    // IsMenu takes the table's lock, so it is called before the maps' lock is taken; the two are
    // never held together.
    if (!menu || !::IsMenu(menu)) return nullptr;
    CMenuMaps& maps = Maps();
    std::lock_guard<std::mutex> guard(maps.lock);
    // A permanent object takes precedence, so a caller gets the same CMenu that was attached.
    // Otherwise repeated calls share one temporary object, whose pointer must not be kept past
    // DeleteTempMap.
    if (auto found = maps.permanent.find(menu); found != maps.permanent.end()) return found->second;
    std::unique_ptr<CMenu>& temporary = maps.temporary[menu];
    if (!temporary) {
        temporary = std::make_unique<CMenu>();
        temporary->m_hMenu = menu;  // not owned: DeleteTempMap lets go without destroying it
    }
    return temporary.get();
}

void CMenu::DeleteTempMap()
{
    CMenuMaps& maps = Maps();
    std::map<HMENU, std::unique_ptr<CMenu>> temporary;
    {
        std::lock_guard<std::mutex> guard(maps.lock);
        // Only the swap happens under the lock. The objects are destroyed when the function
        // returns, after the guard is gone, so their destructors do not run with the lock held.
        temporary.swap(maps.temporary);
    }
    // With the handle cleared, ~CMenu finds nothing to destroy. Otherwise it would destroy menus
    // that these objects merely refer to.
    for (auto& [menu, object] : temporary) object->m_hMenu = nullptr;
}
