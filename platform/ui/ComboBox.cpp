// The combo box (platform/ui/ComboTrackbar.h, design notes 1 to 4).
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CodePage.h"
#include "platform/NoThrow.h"
#include "platform/ui/ComboTrackbar.h"
#include "platform/ui/ControlState.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Input.h"
#include "platform/ui/ItemList.h"
#include "platform/ui/MessageQueue.h"
#include "platform/ui/WindowCore.h"

using kelm::ui::detail::NotifyParent;
using kelm::ui::detail::StateOf;
using kelm::ui::detail::TrackState;

namespace {

// What one combo remembers beside its items. The selection is the committed choice; the highlight
// is a tentative one that CloseList either commits or drops.
struct ComboState : kelm::ui::detail::ItemList {
    // -1 when nothing is selected, which is also the case once the user has typed into the edit.
    int selection = -1;
    int highlight = -1;  // while dropped
    int top = 0;         // the first item the dropped list shows
    bool dropped = false;
    HWND edit = nullptr;      // the edit variant's child
    // Set around SetWindowTextA on the edit, so that EditNotice does not take the resulting
    // EN_CHANGE for typing.
    bool settingEdit = false;  // the combo itself is changing the edit's text
    bool refocusing = false;   // the focus passes between the combo and its own edit
};

// Every "Edit" answers with the same class procedure; the subclassed edit children call it
// even while their combo is going.
std::atomic<WNDPROC> g_editProc{nullptr};

// The low two style bits hold the combo's kind; whatever is not CBS_DROPDOWNLIST gets an edit
// child.
bool HasEdit(HWND combo)
{
    return (GetWindowLongPtrA(combo, GWL_STYLE) & 0x3) != CBS_DROPDOWNLIST;
}

// At least 1, because VisibleItems and Click divide by it.
LONG ItemHeight(HWND combo)
{
    return std::max<LONG>(1, kelm::canvas::CellOfFontObject(reinterpret_cast<HFONT>(SendMessageA(combo, WM_GETFONT, 0, 0))).height);
}

// The extra 6 is the 3-pixel margin above and below the item that FieldParts cuts off again: a
// 16-pixel font cell gives a field of 22.
LONG FieldHeight(HWND combo) { return ItemHeight(combo) + 6; }

/// The field's inside (the edit's place) and the drop button, in client coordinates.
void FieldParts(HWND combo, RECT& item, RECT& button)
{
    RECT client{};
    GetClientRect(combo, &client);
    const LONG field = std::min<LONG>(FieldHeight(combo), client.bottom);
    const LONG buttonWidth = std::min<LONG>(GetSystemMetrics(SM_CXVSCROLL), client.right);
    button = RECT{client.right - buttonWidth, 0, client.right, field};
    // With a client 100 wide, a 16-wide button and a field of 22, the button starts at 84 and the
    // item is (3, 3) to (81, 19). In a window too small for the margins, the min and max calls
    // make the item empty instead of inverted.
    item = RECT{std::min<LONG>(3, button.left), std::min<LONG>(3, field), std::max<LONG>(std::min<LONG>(3, button.left), button.left - 3),
                std::max<LONG>(std::min<LONG>(3, field), field - 3)};
}

void PlaceEdit(HWND combo, const ComboState& state)
{
    if (!state.edit) return;
    RECT item{}, button{};
    FieldParts(combo, item, button);
    SetWindowPos(state.edit, nullptr, item.left, item.top, item.right - item.left, item.bottom - item.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

/// How many items the dropped list shows.
int VisibleItems(HWND combo)
{
    RECT client{};
    GetClientRect(combo, &client);
    // The dropped list is drawn in the combo's own client area below the field, so the window's
    // height sets its length: height 120, field 22 and items of 16 give 98 / 16 = 6.
    return std::max<int>(1, static_cast<int>((client.bottom - FieldHeight(combo)) / ItemHeight(combo)));
}

// Scrolls just far enough to show the highlight: with 6 visible, top 0 and highlight 8, top
// becomes 3. Must run after a change to the highlight, the item count or the window size.
void KeepVisible(HWND combo, ComboState& state)
{
    const int visible = VisibleItems(combo);
    if (state.highlight >= 0) {
        if (state.highlight < state.top) state.top = state.highlight;
        if (state.highlight >= state.top + visible) state.top = state.highlight - visible + 1;
    }
    // The clamp leaves no blank rows at the end while items are hidden above: 10 items with 6
    // visible allow a top of 4 at most, and a list that fits has top 0.
    state.top = std::clamp(state.top, 0, std::max(0, static_cast<int>(state.items.size()) - visible));
}

std::string EditText(HWND edit)
{
    std::string text(static_cast<size_t>(GetWindowTextLengthA(edit)), '\0');
    // The length passed includes the NUL, which lands on the string's own terminator; the resize
    // then trims to what was actually copied.
    if (!text.empty()) text.resize(static_cast<size_t>(GetWindowTextA(edit, text.data(), static_cast<int>(text.size()) + 1)));
    return text;
}

/// Keeps the window text (read by any thread) the selected item's or the edit's.
void StoreText(HWND combo, const std::string& text)
{
    // Goes straight to the default procedure: a WM_SETTEXT sent to the combo would reach
    // ComboProc, which selects an item or rewrites the edit.
    DefWindowProcA(combo, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    InvalidateRect(combo, nullptr, FALSE);
}

/// Makes `index` (or -1) the selection and shows it in the field; no notification.
void Select(HWND combo, ComboState& state, int index)
{
    // The index is not checked here: callers pass -1 or one they know is in range.
    state.selection = index;
    const std::string text = index >= 0 ? state.items[static_cast<size_t>(index)].text : std::string();
    if (state.edit) {
        state.settingEdit = true;
        SetWindowTextA(state.edit, text.c_str());
        // Selects the whole text, so that the next typed character replaces it.
        SendMessageA(state.edit, EM_SETSEL, 0, -1);
        state.settingEdit = false;
    }
    StoreText(combo, text);
}

// Adds an item and keeps selection and highlight on the items they were on: with item 2 selected,
// an insert at 1 moves the selection to 3. A value of -1 stays, since the index is 0 or more by
// then.
LRESULT Insert(HWND combo, ComboState& state, int index, LPCSTR text, bool sorted)
{
    index = state.Insert(index, text, sorted);
    if (index < 0) return CB_ERR;
    if (state.selection >= index) ++state.selection;
    if (state.highlight >= index) ++state.highlight;
    InvalidateRect(combo, nullptr, FALSE);
    return index;
}

// Removes an item and returns how many are left. Selection and highlight above it move down by
// one; if the selected item itself goes, the field and the edit are emptied without a notice to
// the parent.
LRESULT Delete(HWND combo, ComboState& state, WPARAM wParam)
{
    if (!state.InRange(wParam)) return CB_ERR;
    const int index = static_cast<int>(wParam);
    state.items.erase(state.items.begin() + index);
    if (state.highlight == index) state.highlight = -1;
    else if (state.highlight > index) --state.highlight;
    if (state.selection == index) Select(combo, state, -1);
    else if (state.selection > index) --state.selection;
    KeepVisible(combo, state);
    InvalidateRect(combo, nullptr, FALSE);
    return state.Count();
}

/// Where a navigation key takes `from`; -1 for a key that does not navigate.
int Navigate(HWND combo, const ComboState& state, WPARAM key, int from)
{
    // A page is one item less than the list shows, so one item stays in view across the step, but
    // never less than 1.
    return state.Navigate(key, from, std::max(1, VisibleItems(combo) - 1));
}

/// Moves the selection (closed) or the highlight (dropped) to `index`, with its notice.
void MoveTo(HWND combo, ComboState& state, int index)
{
    // A -1 from Navigate or Typed means there is nowhere to go. Moving to the current place is
    // dropped too, so the parent hears only of real changes.
    if (index < 0) return;
    if (state.dropped) {
        if (index == state.highlight) return;
        // While dropped only the highlight moves; the selection and the field wait for CloseList
        // with Close::Take.
        state.highlight = index;
        KeepVisible(combo, state);
        InvalidateRect(combo, nullptr, FALSE);
        NotifyParent(combo, CBN_HIGHLIGHTCHANGE);
        return;
    }
    if (index == state.selection) return;
    Select(combo, state, index);
    NotifyParent(combo, CBN_SELCHANGE);
}

// Drops the list. The highlight is copied from the selection only after CBN_DROPDOWN, so a
// selection the parent sets while refilling is the one shown.
void Open(HWND combo, ComboState& state)
{
    if (state.dropped) return;
    NotifyParent(combo, CBN_DROPDOWN);  // the parent may refill or resize the list first
    state.dropped = true;
    state.highlight = state.selection;
    KeepVisible(combo, state);
    InvalidateRect(combo, nullptr, FALSE);
}

// Take commits the highlight and reports CBN_SELENDOK; Cancel keeps the selection and reports
// CBN_SELENDCANCEL; Quiet keeps it and reports neither. All three end with CBN_CLOSEUP.
enum class Close { Take, Cancel, Quiet };

void CloseList(HWND combo, ComboState& state, Close how)
{
    if (!state.dropped) return;
    // Cleared before any notice goes out: if a parent's handler moves the focus, the nested
    // CloseList finds the list closed and returns.
    state.dropped = false;
    InvalidateRect(combo, nullptr, FALSE);
    if (how == Close::Take) {
        // CBN_SELCHANGE is sent only when the choice differs, and after Select, so the parent
        // already reads the new selection. CBN_SELENDOK follows either way.
        if (state.highlight >= 0 && state.highlight != state.selection) {
            Select(combo, state, state.highlight);
            NotifyParent(combo, CBN_SELCHANGE);
        }
        NotifyParent(combo, CBN_SELENDOK);
    } else if (how == Close::Cancel) {
        NotifyParent(combo, CBN_SELENDCANCEL);
    }
    state.highlight = -1;
    NotifyParent(combo, CBN_CLOSEUP);
}

/// A typed byte selects (highlights) the next item it begins; a CP932 pair is matched whole.
void TypePrefix(HWND combo, ComboState& state, BYTE value)
{
    // The search starts from the highlight while dropped and from the selection while closed, and
    // MoveTo then changes that same one.
    MoveTo(combo, state, state.Typed(value, state.dropped ? state.highlight : state.selection));
}

/// The keys of design note 3; false for a key the combo leaves alone.
bool ComboKey(HWND combo, ComboState& state, UINT message, WPARAM key)
{
    if (!IsWindowEnabled(combo)) return false;
    const bool alt = message == WM_SYSKEYDOWN;
    // Alt+Down counts as handled even when the list is already open, where Open does nothing. F4
    // opens only a closed list; on an open one it falls to the test below that closes it.
    if ((alt && key == VK_DOWN) || (!alt && key == VK_F4 && !state.dropped)) {
        Open(combo, state);
        return true;
    }
    if (alt && key == VK_UP) {
        CloseList(combo, state, Close::Take);
        return true;
    }
    // Other Alt combinations are left to the default procedure, which turns them into menu and
    // system commands.
    if (alt) return false;
    if (state.dropped && (key == VK_RETURN || key == VK_F4)) {
        CloseList(combo, state, Close::Take);
        return true;
    }
    if (state.dropped && key == VK_ESCAPE) {
        CloseList(combo, state, Close::Cancel);
        return true;
    }
    // In the edit variant, Home and End move the caret while closed.
    if (state.edit && !state.dropped && (key == VK_HOME || key == VK_END)) return false;
    const int to = Navigate(combo, state, key, state.dropped ? state.highlight : state.selection);
    // Arrow and page keys with nowhere to go still count as handled, so they do not fall through
    // to the edit or the default procedure. Other keys are given back.
    if (to < 0) return key == VK_UP || key == VK_DOWN || key == VK_PRIOR || key == VK_NEXT;
    MoveTo(combo, state, to);
    return true;
}

// Picks the keys the edit child hands to its combo. Enter, Escape, Home and End belong to the
// combo only while the list is dropped; closed, they stay with the edit. With Alt only Up and Down
// are taken, which leaves Alt+F4 alone.
bool IsComboKey(UINT message, WPARAM key, bool dropped)
{
    if (message == WM_SYSKEYDOWN) return key == VK_UP || key == VK_DOWN;
    if (message != WM_KEYDOWN) return false;
    switch (key) {
    case VK_UP: case VK_DOWN: case VK_PRIOR: case VK_NEXT: case VK_F4: return true;
    case VK_RETURN: case VK_ESCAPE: case VK_HOME: case VK_END: return dropped;
    default: return false;
    }
}

// Answers WM_GETDLGCODE, whose wParam is the key in question. While the list is dropped, Enter and
// Escape are claimed so that they close the list instead of pressing the dialog's default or
// cancel button.
UINT DialogCode(const ComboState& state, WPARAM key)
{
    UINT code = DLGC_WANTARROWS | DLGC_WANTCHARS;
    if (state.dropped && (key == VK_RETURN || key == VK_ESCAPE)) code |= DLGC_WANTMESSAGE;
    return code;
}

/// The edit child's procedure over the edit's own (design note 4).
LRESULT CALLBACK ComboEditProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam)
{
    const WNDPROC editProc = g_editProc.load();
    const HWND combo = GetParent(edit);
    ComboState* state = combo ? StateOf<ComboState>(combo) : nullptr;
    // With no combo state, or one that does not name this edit, the message goes straight to the
    // edit's own procedure.
    if (state && state->edit == edit) {
        if (IsComboKey(message, wParam, state->dropped)) {
            // A key that ComboKey declines, as it does for a disabled combo, goes on to the edit.
            if (ComboKey(combo, *state, message, wParam)) return 0;
        } else if (message == WM_GETDLGCODE) {
            // The edit's own answer is kept and the combo's flags are added to it.
            return CallWindowProcA(editProc, edit, message, wParam, lParam) | DialogCode(*state, wParam);
        }
    }
    return CallWindowProcA(editProc, edit, message, wParam, lParam);
}

// Creates the edit with no size and places it last, once it has its font. If creation fails,
// state.edit stays null and the combo carries on like the variant without an edit.
void MakeEdit(HWND combo, ComboState& state)
{
    state.edit = CreateWindowExA(0, "Edit", "", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 0, 0, 0, 0, combo,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_COMBO_EDIT)), nullptr, nullptr);
    if (!state.edit) return;
    const auto previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(state.edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ComboEditProc)));
    // Must be stored before the edit gets its next message, since ComboEditProc calls through it.
    // Each combo stores the same value.
    g_editProc.store(previous);
    if (const LRESULT font = SendMessageA(combo, WM_GETFONT, 0, 0))
        SendMessageA(state.edit, WM_SETFONT, static_cast<WPARAM>(font), FALSE);
    PlaceEdit(combo, state);
}

/// What the edit child tells its combo.
void EditNotice(HWND combo, ComboState& state, WORD code)
{
    switch (code) {
    case EN_CHANGE:
        // The window text follows the edit whoever changed it. Only a change by the user goes on
        // to clear the selection and send CBN_EDITCHANGE.
        StoreText(combo, EditText(state.edit));
        if (state.settingEdit) return;
        state.selection = -1;
        NotifyParent(combo, CBN_EDITCHANGE);
        return;
    case EN_SETFOCUS:
        if (!state.refocusing) NotifyParent(combo, CBN_SETFOCUS);
        return;
    case EN_KILLFOCUS:
        if (GetFocus() == combo) return;  // passing back to the edit (design note 4)
        // Focus has left the combo as a whole: an open list is cancelled first, then the loss is
        // reported.
        CloseList(combo, state, Close::Cancel);
        NotifyParent(combo, CBN_KILLFOCUS);
        return;
    default:
        return;
    }
}

void Click(HWND combo, ComboState& state, int y)
{
    if (!IsWindowEnabled(combo)) return;
    // When the edit has the focus, its EN_KILLFOCUS sees the focus on the combo and returns early,
    // so this call does not cancel an open list.
    SetFocus(combo);
    if (!state.dropped) {
        Open(combo, state);
        return;
    }
    const LONG field = FieldHeight(combo);
    if (y >= field) {
        // With field 22, items of 16 and top 3, a click at y = 60 gives 3 + 38 / 16 = item 5. A
        // click below the last item is ignored and the list stays open.
        const int index = state.top + static_cast<int>((y - field) / ItemHeight(combo));
        if (index >= static_cast<int>(state.items.size())) return;
        MoveTo(combo, state, index);
    }
    // MoveTo only highlighted the item; this commits it. A click on the field of an open list
    // comes here directly and takes the current highlight.
    CloseList(combo, state, Close::Take);
}

// The class procedure: turns messages into calls on the window's ComboState. Cases that break also
// get the default handling; those that return do not.
LRESULT CALLBACK ComboProc(HWND combo, UINT message, WPARAM wParam, LPARAM lParam)
{
    ComboState* state = TrackState<ComboState>(combo, message);
    if (!state) return DefWindowProcA(combo, message, wParam, lParam);
    switch (message) {
    case WM_CREATE:
        if (HasEdit(combo)) MakeEdit(combo, *state);
        // Clears a title given at creation, since nothing is selected yet.
        StoreText(combo, "");
        return 0;
    case WM_SIZE:
    case WM_MOVE:
        PlaceEdit(combo, *state);
        KeepVisible(combo, *state);
        break;
    case WM_SETFONT:
        // The default procedure stores the font first, because PlaceEdit measures the field
        // through WM_GETFONT.
        DefWindowProcA(combo, message, wParam, lParam);
        if (state->edit) SendMessageA(state->edit, WM_SETFONT, wParam, lParam);
        PlaceEdit(combo, *state);
        return 0;
    case WM_GETDLGCODE:
        return DialogCode(*state, wParam);
    case WM_SETTEXT: {
        const auto* text = reinterpret_cast<LPCSTR>(lParam);
        if (!state->edit) {
            // Without an edit, setting the text means selecting the item with that text; if there
            // is none, nothing changes and CB_ERR comes back.
            const int index = state->Find(-1, text ? text : "", false);
            if (index == CB_ERR) return CB_ERR;
            Select(combo, *state, index);
            return TRUE;
        }
        // Under this flag the text changes without CBN_EDITCHANGE, and the selection index stays
        // as it was.
        state->settingEdit = true;
        SetWindowTextA(state->edit, text ? text : "");
        state->settingEdit = false;
        return TRUE;
    }
    case WM_COMMAND:
        if (state->edit && reinterpret_cast<HWND>(lParam) == state->edit) EditNotice(combo, *state, HIWORD(wParam));
        return 0;
    case CB_ADDSTRING:
        return Insert(combo, *state, -1, reinterpret_cast<LPCSTR>(lParam), GetWindowLongPtrA(combo, GWL_STYLE) & CBS_SORT);
    case CB_INSERTSTRING:
        return Insert(combo, *state, static_cast<int>(wParam), reinterpret_cast<LPCSTR>(lParam), false);
    case CB_DELETESTRING:
        return Delete(combo, *state, wParam);
    case CB_RESETCONTENT:
        state->items.clear();
        state->highlight = -1;
        state->top = 0;
        // Runs after the items are gone; it blanks the field and the edit.
        Select(combo, *state, -1);
        return CB_OKAY;
    case CB_GETCOUNT:
        return state->Count();
    case CB_GETCURSEL:
        return state->selection;
    case CB_GETHIGHLIGHT:
        return state->dropped ? state->highlight : state->selection;
    case CB_SETCURSEL:
        if (static_cast<int>(wParam) != -1 && !state->InRange(wParam)) return CB_ERR;
        Select(combo, *state, static_cast<int>(wParam));
        if (state->dropped) {
            state->highlight = state->selection;
            KeepVisible(combo, *state);
        }
        // Clearing with -1 also returns -1, the value of CB_ERR, though it succeeded.
        return state->selection;
    case CB_GETLBTEXTLEN:
        return state->InRange(wParam) ? static_cast<LRESULT>(state->items[wParam].text.size()) : CB_ERR;
    case CB_GETLBTEXT: {
        auto* buffer = reinterpret_cast<LPSTR>(lParam);
        if (!state->InRange(wParam) || !buffer) return CB_ERR;
        const std::string& text = state->items[wParam].text;
        // Copies the NUL too, so the caller's buffer needs CB_GETLBTEXTLEN + 1 bytes.
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        return static_cast<LRESULT>(text.size());
    }
    case CB_SETITEMDATA:
        if (!state->InRange(wParam)) return CB_ERR;
        state->items[wParam].data = lParam;
        return TRUE;
    case CB_GETITEMDATA:
        // Item data of -1 cannot be told apart from CB_ERR here.
        return state->InRange(wParam) ? state->items[wParam].data : CB_ERR;
    case CB_FINDSTRINGEXACT:
        return state->Find(static_cast<int>(wParam), lParam ? reinterpret_cast<LPCSTR>(lParam) : "", false);
    case CB_SELECTSTRING: {
        const int index = state->Find(static_cast<int>(wParam), lParam ? reinterpret_cast<LPCSTR>(lParam) : "", true);
        if (index != CB_ERR) Select(combo, *state, index);
        return index;
    }
    case CB_GETITEMHEIGHT:
        // An index of -1 asks for the field's height; any other gives the common item height.
        return static_cast<int>(wParam) == -1 ? FieldHeight(combo) : ItemHeight(combo);
    case CB_SHOWDROPDOWN:
        if (wParam) Open(combo, *state);
        else CloseList(combo, *state, Close::Quiet);
        return TRUE;
    case CB_GETDROPPEDSTATE:
        return state->dropped;
    case CB_GETDROPPEDCONTROLRECT:
        // The whole window, because the list has no window of its own.
        if (auto* rect = reinterpret_cast<LPRECT>(lParam)) GetWindowRect(combo, rect);
        return TRUE;
    case CB_LIMITTEXT:
        if (!state->edit) return CB_ERR;
        SendMessageA(state->edit, EM_LIMITTEXT, wParam, 0);
        return TRUE;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        if (ComboKey(combo, *state, message, wParam)) return 0;
        break;
    case WM_CHAR:
        // With an edit, typed characters go into its text and do not search the list.
        if (IsWindowEnabled(combo) && !state->edit) TypePrefix(combo, *state, static_cast<BYTE>(wParam));
        return 0;
    case WM_LBUTTONDOWN:
        Click(combo, *state, static_cast<SHORT>(HIWORD(lParam)));
        return 0;
    case WM_SETFOCUS:
        if (state->edit) {
            // wParam is the window that lost the focus. If that was the edit, the combo never lost
            // it as a whole, so the EN_SETFOCUS sent during SetFocus must not become a second
            // CBN_SETFOCUS.
            state->refocusing = reinterpret_cast<HWND>(wParam) == state->edit;
            SetFocus(state->edit);
            state->refocusing = false;
            return 0;
        }
        NotifyParent(combo, CBN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        // Forgets a lead byte still waiting for its second half, so it cannot pair with a byte
        // typed after the focus returns.
        state->pendingLead = -1;
        if (state->edit) return 0;  // the edit's EN_KILLFOCUS speaks for the combo
        CloseList(combo, *state, Close::Cancel);
        NotifyParent(combo, CBN_KILLFOCUS);
        return 0;
    default:
        break;
    }
    return DefWindowProcA(combo, message, wParam, lParam);
}

// Registers the class during static initialisation; the comma expression only gives the constant a
// value.
const bool g_registered = (kelm::ui::detail::RegisterControlClass(WC_COMBOBOXA, &ComboProc), true);

}  // namespace

// Fills the caller's structure, whose cbSize must be set beforehand. On failure nothing is written
// to it. hwndItem is the combo itself when there is no edit.
BOOL GetComboBoxInfo(HWND combo, PCOMBOBOXINFO info) noexcept
{
    return kelm::platform::NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        if (!info || info->cbSize != sizeof(COMBOBOXINFO) || !kelm::ui::detail::IsWindowClass(combo, WC_COMBOBOXA))
            return FALSE;
        const ComboState* state = StateOf<ComboState>(combo);
        if (!state) return FALSE;
        FieldParts(combo, info->rcItem, info->rcButton);
        info->stateButton = state->dropped ? STATE_SYSTEM_PRESSED : 0;
        info->hwndCombo = combo;
        info->hwndItem = state->edit ? state->edit : combo;
        info->hwndList = nullptr;
        return TRUE;
    });
}

// ---------------------------------------------------------------------------------------
// The framework's wrapper.

BOOL CComboBox::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    (void)g_registered;
    // The rectangle's height covers the field and the dropped list together, so it decides how
    // many items the open list shows.
    return CreateEx(0, WC_COMBOBOXA, "", style, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                    parent ? parent->m_hWnd : nullptr, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)));
}

namespace {
// Narrows the result to int, which suits counts, indices and CB_ERR but not pointer-sized item
// data.
int Ask(HWND combo, UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
{
    return static_cast<int>(::SendMessageA(combo, message, wParam, lParam));
}
}  // namespace

int CComboBox::AddString(LPCSTR text) { return Ask(m_hWnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)); }
int CComboBox::InsertString(int index, LPCSTR text)
{
    return Ask(m_hWnd, CB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
}
int CComboBox::DeleteString(UINT index) { return Ask(m_hWnd, CB_DELETESTRING, index); }
void CComboBox::ResetContent() { Ask(m_hWnd, CB_RESETCONTENT); }
int CComboBox::GetCount() const { return Ask(m_hWnd, CB_GETCOUNT); }
int CComboBox::GetCurSel() const { return Ask(m_hWnd, CB_GETCURSEL); }
int CComboBox::SetCurSel(int index) { return Ask(m_hWnd, CB_SETCURSEL, static_cast<WPARAM>(index)); }
int CComboBox::GetLBTextLen(int index) const { return Ask(m_hWnd, CB_GETLBTEXTLEN, static_cast<WPARAM>(index)); }
int CComboBox::GetLBText(int index, LPSTR text) const
{
    return Ask(m_hWnd, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
}
int CComboBox::GetLBText(int index, CString& text) const
{
    const int length = GetLBTextLen(index);
    // A bad index empties the caller's text instead of leaving the old one.
    if (length == CB_ERR) {
        text = CString();
        return CB_ERR;
    }
    const int got = GetLBText(index, text.GetBuffer(length));
    // Sets the string's length to the bytes copied, or to 0 if the second call failed.
    text.ReleaseBuffer(got == CB_ERR ? 0 : got);
    return got;
}
int CComboBox::SetItemData(int index, DWORD_PTR data)
{
    return Ask(m_hWnd, CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data));
}
DWORD_PTR CComboBox::GetItemData(int index) const
{
    // Bypasses Ask, whose int would cut a 64-bit pointer stored by SetItemDataPtr.
    return static_cast<DWORD_PTR>(::SendMessageA(m_hWnd, CB_GETITEMDATA, static_cast<WPARAM>(index), 0));
}
int CComboBox::SetItemDataPtr(int index, void* data) { return SetItemData(index, reinterpret_cast<DWORD_PTR>(data)); }
// A bad index yields CB_ERR cast to a pointer, which is not null.
void* CComboBox::GetItemDataPtr(int index) const { return reinterpret_cast<void*>(GetItemData(index)); }
int CComboBox::FindStringExact(int startAfter, LPCSTR text) const
{
    return Ask(m_hWnd, CB_FINDSTRINGEXACT, static_cast<WPARAM>(startAfter), reinterpret_cast<LPARAM>(text));
}
// Selects the next item that begins with the text and returns its index. CB_ERR leaves the
// selection alone, and the parent gets no notice in either case.
int CComboBox::SelectString(int startAfter, LPCSTR text)
{
    return Ask(m_hWnd, CB_SELECTSTRING, static_cast<WPARAM>(startAfter), reinterpret_cast<LPARAM>(text));
}
int CComboBox::GetItemHeight(int index) const { return Ask(m_hWnd, CB_GETITEMHEIGHT, static_cast<WPARAM>(index)); }
// Closing this way discards the highlight and keeps the selection (Close::Quiet).
void CComboBox::ShowDropDown(BOOL show) { Ask(m_hWnd, CB_SHOWDROPDOWN, show); }
BOOL CComboBox::GetDroppedState() const { return Ask(m_hWnd, CB_GETDROPPEDSTATE); }
void CComboBox::GetDroppedControlRect(LPRECT rect) const
{
    Ask(m_hWnd, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(rect));
}
// Compared with TRUE because CB_ERR, the answer of a combo without an edit, is nonzero too.
BOOL CComboBox::LimitText(int characters) { return Ask(m_hWnd, CB_LIMITTEXT, static_cast<WPARAM>(characters)) == TRUE; }
