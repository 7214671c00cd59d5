// Menus in use (platform/ui/Menus.h): the bar, the system menu, the modal menu loop and
// accelerator translation.
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/NoThrow.h"
#include "platform/WinError.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Input.h"
#include "platform/ui/Menus.h"
#include "platform/ui/MessageQueue.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowCore.h"

using kelm::platform::NoThrow;

namespace {

// SetMenu and GetSystemMenu keep their handles as properties of the window itself under these
// names, so there is no separate table of menus to keep in step.
constexpr const char* kMenuBarProp = "KelmMenuBar";
constexpr const char* kSystemMenuProp = "KelmSystemMenu";
// The item bits that may go on into WM_MENUSELECT flags. MF_HILITE and MF_SYSMENU are left out
// because the Select methods add them from the loop's own state.
constexpr UINT kItemFlags = MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_POPUP | MF_SEPARATOR;

// Climbs from a child control to the window that carries the bar. The test for WS_CHILD matters:
// GetParent also gives the owner of a popup window, and without the test the climb would go on
// past a dialog into its owner.
HWND TopLevelOf(HWND window)
{
    while (window && (GetWindowLongPtrA(window, GWL_STYLE) & WS_CHILD) && GetParent(window)) window = GetParent(window);
    return window;
}

UINT StateAt(HMENU menu, int position)
{
    UINT state = GetMenuState(menu, static_cast<UINT>(position), MF_BYPOSITION);
    // The failure value has all bits set and would read as a grayed, checked popup. As a
    // separator, a position without an item is simply stepped over by Move.
    if (state == 0xFFFFFFFFu) return MF_SEPARATOR;
    // A popup's state carries its item count in the second byte, which no flag may be
    // read from (a count of 8 would look like MF_SEPARATOR).
    if (state & MF_POPUP) state &= 0xFFu;
    return state & kItemFlags;
}

bool Unavailable(UINT state) { return (state & (MF_GRAYED | MF_DISABLED)) != 0; }

/// The mnemonic letter of an item's text (after "&", "&&" being a plain "&"), upper-cased; 0 for none.
char MnemonicAt(HMENU menu, int position)
{
    char text[256] = {};
    GetMenuStringA(menu, static_cast<UINT>(position), text, sizeof text, MF_BYPOSITION);
    const std::string_view view(text);
    // Steps by whole CP932 characters, so the second byte of a double-byte character is not
    // examined by itself. In "A&&B&C" the pair at 1 and 2 is skipped and the "&" at 4 gives 'C'.
    for (size_t i = 0; i < view.size(); i += kelm::platform::Cp932CharLength(view, i)) {
        if (view[i] != '&' || i + 1 >= view.size()) continue;
        if (view[i + 1] == '&') {
            ++i;
            continue;
        }
        return kelm::platform::AsciiUpper(view[i + 1]);
    }
    return 0;
}

int FindMnemonic(HMENU menu, char letter)
{
    // The first item with the letter wins, so a later item with the same letter cannot be reached
    // by it. The letter must not be 0, which is what MnemonicAt gives for an item without a
    // mnemonic.
    const int count = GetMenuItemCount(menu);
    for (int position = 0; position < count; ++position)
        if (MnemonicAt(menu, position) == kelm::platform::AsciiUpper(letter)) return position;
    return -1;
}

/// The popup directly holding `command` inside `menu`, and its position in its parent.
bool FindHolder(HMENU menu, UINT command, HMENU& popup, int& position)
{
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        // Commands lying directly in `menu` are passed over: only items inside a popup have a
        // holder to report.
        const HMENU sub = GetSubMenu(menu, i);
        if (!sub) continue;
        const int subCount = GetMenuItemCount(sub);
        for (int j = 0; j < subCount; ++j) {
            if (!GetSubMenu(sub, j) && GetMenuItemID(sub, j) == command) {
                popup = sub;
                position = i;
                return true;
            }
        }
        // The popup's own items are tried before its submenus. In the recursion `position` becomes
        // the submenu's place in `sub`, which is what WM_INITMENUPOPUP wants for a nested popup.
        if (FindHolder(sub, command, popup, position)) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// The loop (design notes 1 and 2).

class MenuLoop {
public:
    // A loop has one of two modes, fixed here: with `popup` it runs that menu alone, otherwise it
    // runs the titles of `bar` together with the system menu. `bar` may be null when the window
    // has only a system menu.
    MenuLoop(HWND owner, HMENU bar, HMENU popup) : m_popupMode(popup != nullptr)
    {
        m_state.active = true;
        m_state.owner = owner;
        m_state.bar = bar;
        m_root = popup;
        m_system = (GetWindowLongPtrA(TopLevelOf(owner), GWL_STYLE) & WS_SYSMENU) ? GetSystemMenu(TopLevelOf(owner), FALSE) : nullptr;
    }

    kelm::ui::MenuState& State() { return m_state; }

    /// Runs the loop; the chosen command, or 0.
    UINT Run(int firstTitle, bool openFirst)
    {
        SendMessageA(Owner(), WM_ENTERMENULOOP, m_popupMode, 0);
        if (m_popupMode) {
            Open(m_root, 0, false, false);
        } else {
            // Sent before the first title is highlighted, so changes the owner makes to its menu
            // in the handler are already in the flags SelectTitle reports.
            SendMessageA(Owner(), WM_INITMENU, reinterpret_cast<WPARAM>(m_state.bar ? m_state.bar : m_system), 0);
            m_state.title = firstTitle;
            SelectTitle();
            if (openFirst) OpenTitle();
        }
        while (!m_done && IsWindow(Owner())) {  // an owner that goes ends the loop
            MSG message{};
            if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
                SendMessageA(Owner(), WM_ENTERIDLE, MSGF_MENU, 0);
                if (!GetMessageA(&message, nullptr, 0, 0)) {
                    PostQuitMessage(static_cast<int>(message.wParam));
                    break;
                }
            }
            // Keys are consumed here and not dispatched, so no window procedure sees them while
            // the loop runs, and DefMenuProc cannot turn them into another menu command.
            switch (message.message) {
            case WM_KEYDOWN:
            case WM_SYSKEYDOWN:
                Key(message.wParam);
                break;
            case WM_KEYUP:
            case WM_SYSKEYUP:
                // Only an Alt pressed inside the loop ends it. After Alt+letter the loop starts
                // with Alt still down, and the release of that first press must not close the
                // popup just opened.
                if (message.wParam == VK_MENU && m_altDown) m_done = true;
                break;
            case WM_CHAR:
            case WM_SYSCHAR:
                break;  // the loop works on key-downs
            default:
                DispatchMessageA(&message);
                break;
            }
        }
        // Cleared before the closing messages, because t_loop still points here while they are
        // handled: a handler that calls MenuStateOf then sees the loop as no longer active.
        m_state.active = false;
        SendMessageA(Owner(), WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);  // the one close form
        SendMessageA(Owner(), WM_EXITMENULOOP, m_popupMode, 0);
        return m_chosen;
    }

    bool ChoseSystemCommand() const { return m_chosenSystem; }
    void End() { m_done = true; }

private:
    HWND Owner() const { return m_state.owner; }
    // The title alone is not enough, since it is also -1 throughout a TrackPopupMenu loop, whose
    // commands must not be taken for system commands.
    bool InSystemMenu() const { return !m_popupMode && m_state.title == -1; }
    int Titles() const { return m_state.bar ? GetMenuItemCount(m_state.bar) : 0; }

    void SelectTitle()
    {
        // The system menu has no position in the bar, so it is reported as item 0 with MF_SYSMENU
        // and its own handle in place of the bar's.
        if (m_state.title == -1) {
            SendMessageA(Owner(), WM_MENUSELECT, MAKEWPARAM(0, MF_POPUP | MF_HILITE | MF_SYSMENU),
                         reinterpret_cast<LPARAM>(m_system));
            return;
        }
        const UINT flags = StateAt(m_state.bar, m_state.title) | MF_HILITE;
        SendMessageA(Owner(), WM_MENUSELECT, MAKEWPARAM(m_state.title, flags), reinterpret_cast<LPARAM>(m_state.bar));
    }

    void SelectItem()
    {
        const auto& level = m_state.open.back();
        if (level.highlight < 0) return;
        const UINT flags = StateAt(level.menu, level.highlight) | MF_HILITE | (InSystemMenu() ? MF_SYSMENU : 0u);
        // The low word names a submenu by its position and a command by its id, so the receiver
        // must look at MF_POPUP before reading it.
        const UINT item = (flags & MF_POPUP) ? static_cast<UINT>(level.highlight) : GetMenuItemID(level.menu, level.highlight);
        SendMessageA(Owner(), WM_MENUSELECT, MAKEWPARAM(item, flags), reinterpret_cast<LPARAM>(level.menu));
    }

    void Open(HMENU popup, int position, bool system, bool highlightFirst)
    {
        // The owner is told before the level is pushed and before Move reads any item, so it can
        // still add, gray or check items and the first highlight falls on the updated menu.
        SendMessageA(Owner(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), MAKELPARAM(position, system ? 1 : 0));
        m_state.open.push_back({popup, -1});
        if (highlightFirst) Move(+1);
    }

    void OpenTitle()
    {
        // A title without a popup opens nothing and stays highlighted.
        const HMENU popup = m_state.title == -1 ? m_system : GetSubMenu(m_state.bar, m_state.title);
        if (popup) Open(popup, m_state.title == -1 ? 0 : m_state.title, m_state.title == -1, true);
    }

    /// Moves the highlight of the innermost popup, skipping separators, round the ends.
    void Move(int step)
    {
        // Needs at least one open level; Key calls it only when the bar is not alone.
        auto& level = m_state.open.back();
        const int count = GetMenuItemCount(level.menu);
        // With nothing highlighted the start lies just outside the end the step comes from. In a
        // menu of 4 items, Down starts at -1 and lands on 0, Up starts at 4 and lands on 3.
        // Counting the tries ends the search in a menu of separators only.
        int at = level.highlight < 0 ? (step > 0 ? -1 : count) : level.highlight;
        for (int tried = 0; tried < count; ++tried) {
            at = (at + step + count) % count;
            if (!(StateAt(level.menu, at) & MF_SEPARATOR)) {
                // A full turn back to the same item, as in a menu with one selectable item, sends
                // no second WM_MENUSELECT.
                if (at == level.highlight) return;
                level.highlight = at;
                SelectItem();
                return;
            }
        }
    }

    void MoveTitle(int step)
    {
        // The system menu, when there is one, takes part in the round as title -1 before title 0.
        const int first = m_system ? -1 : 0;
        const int span = Titles() - first;
        if (span <= 0) return;
        const bool wasOpen = !m_state.open.empty();
        m_state.open.clear();
        // Shifts the range to start at 0, wraps, and shifts back. With the system menu and 3
        // titles the span is 4: Right from title 2 gives (2+1+1)%4 = 0, so -1; Left from -1 gives
        // -1, which the added span turns into 3, so title 2. Without that addition the remainder
        // would stay negative.
        m_state.title = first + ((m_state.title - first + step) % span + span) % span;
        SelectTitle();
        if (wasOpen) OpenTitle();
    }

    /// Escape and Left: closes the innermost popup; false when there is none to close.
    bool CloseLevel()
    {
        // The root popup of a TrackPopupMenu loop is not closed here, so Escape on it gets false
        // and ends the loop, whereas a bar can fall back to its titles with no popup open.
        if (m_state.open.size() <= (m_popupMode ? 1u : 0u)) return false;
        m_state.open.pop_back();
        // The highlight that is current again is announced anew, so the owner's last WM_MENUSELECT
        // matches what is shown.
        if (m_state.open.empty()) SelectTitle();
        else SelectItem();
        return true;
    }

    void Take()
    {
        const auto& level = m_state.open.back();
        if (level.highlight < 0) return;
        const UINT state = StateAt(level.menu, level.highlight);
        if (Unavailable(state)) return;  // a grayed item stays highlighted, nothing happens
        if (state & MF_POPUP) {
            // The submenu opens one level deeper with its first selectable item highlighted; the
            // loop goes on and nothing is chosen yet.
            Open(GetSubMenu(level.menu, level.highlight), level.highlight, InSystemMenu(), true);
            return;
        }
        m_chosen = GetMenuItemID(level.menu, level.highlight);
        // Kept together with the id because the id alone does not tell KeyMenu which of the two
        // command messages to post.
        m_chosenSystem = InSystemMenu();
        m_done = true;
    }

    void Mnemonic(char letter)
    {
        // With no popup open the letter is looked up among the titles, otherwise only in the
        // innermost popup, not in the levels around it.
        if (m_state.open.empty()) {
            const int title = FindMnemonic(m_state.bar, letter);
            if (title < 0) return;
            m_state.title = title;
            SelectTitle();
            OpenTitle();
            return;
        }
        auto& level = m_state.open.back();
        const int at = FindMnemonic(level.menu, letter);
        if (at < 0) return;
        if (at != level.highlight) {
            level.highlight = at;
            SelectItem();
        }
        // From here the letter acts like Enter: a submenu opens, a command ends the loop, and a
        // grayed item is only highlighted.
        Take();
    }

    void Key(WPARAM key)
    {
        const bool barOnly = m_state.open.empty();
        switch (key) {
        case VK_MENU:
            m_altDown = true;  // the loop ends when it is released, so the release opens nothing
            return;
        case VK_F10:
            m_done = true;
            return;
        case VK_ESCAPE:
            if (!CloseLevel()) m_done = true;
            return;
        case VK_LEFT:
            // Closes a submenu only. In the first popup of a bar, Left goes to the neighbouring
            // title, and in a lone popup it does nothing.
            if (m_state.open.size() > 1) CloseLevel();
            else if (!m_popupMode) MoveTitle(-1);
            return;
        case VK_RIGHT: {
            if (!barOnly) {
                const auto& level = m_state.open.back();
                // A grayed submenu is not opened; Right then goes on to the next title as it does
                // from a plain command.
                if (level.highlight >= 0 && (StateAt(level.menu, level.highlight) & MF_POPUP) &&
                    !Unavailable(StateAt(level.menu, level.highlight))) {
                    Take();
                    return;
                }
            }
            if (!m_popupMode) MoveTitle(+1);
            return;
        }
        case VK_UP:
        case VK_DOWN:
            if (barOnly) OpenTitle();
            else Move(key == VK_DOWN ? +1 : -1);
            return;
        case VK_RETURN:
            if (barOnly) OpenTitle();
            else Take();
            return;
        default:
            // The virtual key codes of letters and digits equal their upper-case ASCII characters,
            // so the key can be compared with mnemonics directly.
            if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')) Mnemonic(static_cast<char>(key));
            return;
        }
    }

    // The state the front end reads through MenuStateOf. Every highlight and open level is kept
    // here and not in the menu objects.
    kelm::ui::MenuState m_state;
    bool m_popupMode;
    HMENU m_root = nullptr;
    // Null when the top-level window has no WS_SYSMENU; MoveTitle then leaves the system menu out
    // of the round.
    HMENU m_system = nullptr;
    bool m_done = false;
    bool m_altDown = false;
    // 0 stands for no choice, so an item whose id is 0 cannot be told from leaving the menu.
    UINT m_chosen = 0;
    bool m_chosenSystem = false;
};

// The loop that RunLoop is running, not owned: the object lives on the stack of KeyMenu or
// TrackPopupMenu. EndMenu and MenuStateOf reach it through this pointer, so they act only on the
// calling thread's loop.
thread_local MenuLoop* t_loop = nullptr;

/// Runs a loop on the calling thread unless one runs already; the command chosen, or 0.
UINT RunLoop(MenuLoop& loop, int firstTitle, bool openFirst)
{
    // A handler called from inside a loop may ask for another menu; it gets 0 at once, the same as
    // a menu left without a choice.
    if (t_loop) return 0;
    t_loop = &loop;
    const UINT chosen = loop.Run(firstTitle, openFirst);
    t_loop = nullptr;
    return chosen;
}

/// Alt, F10, Alt+letter and Alt+Space (design note 1).
void KeyMenu(HWND window, char letter)
{
    const HWND top = TopLevelOf(window);
    const HMENU bar = GetMenu(top);
    int title = 0;
    // The space is tested before the bar because the system menu also opens on a window without
    // one.
    if (letter == ' ') {
        if (!(GetWindowLongPtrA(top, GWL_STYLE) & WS_SYSMENU)) return;
        title = -1;
    } else if (!bar || GetMenuItemCount(bar) <= 0) {
        return;
    } else if (letter) {
        // A letter that no title has starts no loop, so the owner gets none of the loop's
        // messages.
        title = FindMnemonic(bar, letter);
        if (title < 0) return;
    }
    MenuLoop loop(top, bar, nullptr);
    // A letter of 0, from Alt or F10, highlights the first title without opening its popup; a
    // letter or the space opens at once.
    const UINT chosen = RunLoop(loop, title, letter != 0);
    if (chosen) PostMessageA(top, loop.ChoseSystemCommand() ? WM_SYSCOMMAND : WM_COMMAND, chosen, 0);
}

void SystemCommand(HWND window, WPARAM command, LPARAM lParam)
{
    // The low four bits of a WM_SYSCOMMAND parameter are reserved for the system and must be
    // masked off before comparing: 0xF063 & 0xFFF0 is 0xF060, SC_CLOSE.
    switch (command & 0xFFF0u) {
    case SC_KEYMENU:
        KeyMenu(window, static_cast<char>(lParam));
        return;
    case SC_CLOSE: {
        const HMENU system = GetSystemMenu(window, FALSE);
        // A Close item removed from the menu stops the command as well: the failure value
        // 0xFFFFFFFF keeps its grayed bits under the mask.
        if (system && Unavailable(GetMenuState(system, SC_CLOSE, MF_BYCOMMAND) & kItemFlags)) return;
        SendMessageA(window, WM_CLOSE, 0, 0);
        return;
    }
    case SC_MINIMIZE: ShowWindow(window, SW_MINIMIZE); return;
    case SC_MAXIMIZE: ShowWindow(window, SW_MAXIMIZE); return;
    case SC_RESTORE: ShowWindow(window, SW_RESTORE); return;
    default: return;  // moving and sizing by keys are the front end's
    }
}

}  // namespace

namespace kelm::ui::detail {

// Turns menu keys into WM_SYSCOMMAND for the top-level window, so that window's own procedure can
// see or stop the command before the default handling runs it through SystemCommand.
LRESULT DefMenuProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SYSKEYDOWN:
        // Bit 29 of a key message is set while Alt is held. F4 can also arrive as a WM_SYSKEYDOWN
        // without Alt, when no window has the focus, and must not close anything then.
        if (wParam == VK_F4 && (lParam & (1 << 29)))
            SendMessageA(TopLevelOf(window), WM_SYSCOMMAND, SC_CLOSE, 0);
        else if (wParam == VK_F10 && GetKeyState(VK_SHIFT) >= 0)
            SendMessageA(TopLevelOf(window), WM_SYSCOMMAND, SC_KEYMENU, 0);
        return 0;
    case WM_SYSKEYUP: {
        const ThreadState& thread = CurrentThread();
        // The release counts only if the last recorded key message is the press of Alt itself,
        // which tells Alt alone from Alt used with another key.
        if (wParam == VK_MENU && thread.lastKey.message == WM_SYSKEYDOWN && thread.lastKey.wParam == VK_MENU)
            SendMessageA(TopLevelOf(window), WM_SYSCOMMAND, SC_KEYMENU, 0);
        return 0;
    }
    case WM_SYSCHAR:
        if (wParam == ' ' || std::isalnum(static_cast<int>(wParam)))
            SendMessageA(TopLevelOf(window), WM_SYSCOMMAND, SC_KEYMENU, static_cast<LPARAM>(wParam));
        return 0;
    case WM_SYSCOMMAND:
        SystemCommand(window, wParam, lParam);
        return 0;
    default:
        return 0;
    }
}

}  // namespace kelm::ui::detail

BOOL SetMenu(HWND window, HMENU menu) noexcept
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        if (menu && !IsMenu(menu)) return kelm::platform::FailWith<BOOL>(ERROR_INVALID_MENU_HANDLE, FALSE);
        // Replaces the handle only: the former bar is not destroyed here and remains the caller's
        // to destroy.
        if (!SetPropA(window, kMenuBarProp, menu)) return FALSE;
        DrawMenuBar(window);
        return TRUE;
    });
}

HMENU GetMenu(HWND window) noexcept
{
    // The property may outlive the menu, so a bar destroyed after SetMenu reads as no bar.
    const auto menu = static_cast<HMENU>(GetPropA(window, kMenuBarProp));
    return menu && IsMenu(menu) ? menu : nullptr;
}

BOOL DrawMenuBar(HWND window) noexcept
{
    return InvalidateRect(window, nullptr, FALSE);
}

HMENU GetSystemMenu(HWND window, BOOL revert) noexcept
{
    return NoThrow<HMENU>(nullptr, [&]() -> HMENU {
        auto menu = static_cast<HMENU>(GetPropA(window, kSystemMenuProp));
        if (menu && IsMenu(menu) && !revert) return menu;
        // After a revert, handles from earlier calls are dead; callers must go on with the one
        // returned here.
        if (menu) DestroyMenu(menu);
        menu = CreatePopupMenu();
        AppendMenuA(menu, MF_STRING, SC_RESTORE, "&Restore");
        AppendMenuA(menu, MF_STRING, SC_MOVE, "&Move");
        AppendMenuA(menu, MF_STRING, SC_SIZE, "&Size");
        // The mnemonics have to differ, as FindMnemonic stops at the first match: M belongs to
        // Move, so Minimize uses N and Maximize X.
        AppendMenuA(menu, MF_STRING, SC_MINIMIZE, "Mi&nimize");
        AppendMenuA(menu, MF_STRING, SC_MAXIMIZE, "Ma&ximize");
        AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuA(menu, MF_STRING, SC_CLOSE, "&Close\tAlt+F4");
        // Without the property nothing would keep the handle, and each later call would make one
        // more menu.
        if (!SetPropA(window, kSystemMenuProp, menu)) {
            DestroyMenu(menu);
            return nullptr;
        }
        return menu;
    });
}

BOOL EndMenu() noexcept
{
    if (!t_loop) return FALSE;
    t_loop->End();  // the loop looks at its end after each message it dispatches
    return TRUE;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) noexcept
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        const int count = GetMenuItemCount(menu);
        if (count < 0) return FALSE;  // ERROR_INVALID_MENU_HANDLE, set by the count
        if (count == 0 || !owner) return FALSE;
        MenuLoop loop(owner, nullptr, menu);
        // Set before the loop starts, so the point is there when the owner handles the first
        // message.
        loop.State().at = POINT{x, y};
        const UINT chosen = RunLoop(loop, -1, false);
        // The caller gets the id itself and no WM_COMMAND is posted, whatever TPM_NONOTIFY says.
        if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
        if (!chosen) return FALSE;
        if (!(flags & TPM_NONOTIFY)) PostMessageA(owner, WM_COMMAND, chosen, 0);
        return TRUE;
    });
}

kelm::ui::AcceleratorMatch kelm::ui::MatchAccelerator(HWND window, HACCEL table, const MSG* message) noexcept
{
    return NoThrow<AcceleratorMatch>(AcceleratorMatch{}, [&]() -> AcceleratorMatch {
        AcceleratorMatch match;
        if (!window || !table || !message) return match;
        const bool key = message->message == WM_KEYDOWN || message->message == WM_SYSKEYDOWN;
        const bool character = message->message == WM_CHAR || message->message == WM_SYSCHAR;
        if (!key && !character) return match;
        // Called without a buffer, it gives the number of entries, which sizes the vector for the
        // second call.
        const int size = CopyAcceleratorTableA(table, nullptr, 0);
        if (size <= 0) return match;  // an unknown or stale table
        std::vector<ACCEL> entries(static_cast<size_t>(size));
        CopyAcceleratorTableA(table, entries.data(), size);
        const auto held = [](int virtualKey) { return GetKeyState(virtualKey) < 0; };
        for (const ACCEL& entry : entries) {
            if (entry.key != message->wParam) continue;
            // The modifiers must agree both ways: a Ctrl+S entry does not match while Shift is
            // also down. Character entries compare only Alt, told by WM_SYSCHAR, since Shift is
            // already part of the character.
            if (entry.fVirt & FVIRTKEY) {
                if (!key || held(VK_SHIFT) != ((entry.fVirt & FSHIFT) != 0) ||
                    held(VK_CONTROL) != ((entry.fVirt & FCONTROL) != 0) || held(VK_MENU) != ((entry.fVirt & FALT) != 0))
                    continue;
            } else if (!character || (message->message == WM_SYSCHAR) != ((entry.fVirt & FALT) != 0)) {
                continue;
            }
            // The first matching entry decides; later entries for the same key are not looked at,
            // even when this command turns out to be grayed.
            match.command = entry.cmd;
            if (const HMENU bar = GetMenu(window)) {
                HMENU popup = nullptr;
                int position = 0;
                if (FindHolder(bar, entry.cmd, popup, position)) {
                    SendMessageA(window, WM_INITMENU, reinterpret_cast<WPARAM>(bar), 0);
                    SendMessageA(window, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), MAKELPARAM(position, 0));
                    // Read only after both messages, because the owner may gray or enable the item
                    // while handling them.
                    match.available = !Unavailable(GetMenuState(bar, entry.cmd, MF_BYCOMMAND) & kItemFlags);
                }
            }
            return match;
        }
        return match;
    });
}

int TranslateAcceleratorA(HWND window, HACCEL table, LPMSG message) noexcept
{
    return NoThrow<int>(0, [&]() -> int {
        const kelm::ui::AcceleratorMatch match = kelm::ui::MatchAccelerator(window, table, message);
        // Command 0 means no match, so a table entry with command 0 leaves the key to the caller.
        if (match.command == 0) return 0;
        if (match.available) SendMessageA(window, WM_COMMAND, MAKEWPARAM(match.command, 1), 0);
        return 1;
    });
}

kelm::ui::MenuState kelm::ui::MenuStateOf() noexcept
{
    // Gives a copy, not a view: it does not follow the loop further and has to be asked for again
    // after each change.
    return NoThrow<MenuState>(MenuState{}, [&] { return t_loop ? t_loop->State() : MenuState{}; });
}
