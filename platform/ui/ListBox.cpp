// The list box (platform/ui/ListBox.h).
#include "platform/ui/ListBox.h"

#include <algorithm>
#include <cstring>

#include "platform/ui/ControlState.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Input.h"
#include "platform/ui/ItemList.h"
#include "platform/ui/MessageQueue.h"

using kelm::ui::detail::TrackState;

namespace {

// Adds to the item list what only the list box has: the selected index (-1 for none) and the first
// item shown. Whatever changes the item count has to bring both back into range.
struct ListBoxState : kelm::ui::detail::ItemList {
    int selection = -1;
    int top = 0;
};

bool Notifies(HWND list) { return (GetWindowLongPtrA(list, GWL_STYLE) & LBS_NOTIFY) != 0; }

void Notify(HWND list, WORD code)
{
    if (Notifies(list)) kelm::ui::detail::NotifyParent(list, code);
}

LONG ItemHeight(HWND list)
{
    // Asks the window for its font on each call, so a changed font takes effect at once. The floor
    // of 1 keeps the divisions by this height in VisibleItems and ItemAt from dividing by zero.
    return std::max<LONG>(1, kelm::canvas::CellOfFontObject(reinterpret_cast<HFONT>(SendMessageA(list, WM_GETFONT, 0, 0))).height);
}

/// How many items show (at least one).
int VisibleItems(HWND list)
{
    RECT client{};
    GetClientRect(list, &client);
    return std::max<int>(1, static_cast<int>(client.bottom / ItemHeight(list)));
}

// The top stops where the last page is full: with 10 items and 4 showing it is at most 6, and a
// list shorter than its window stays at 0. The window is invalidated even when the top stays the
// same, which callers rely on to show a changed selection.
void SetTop(HWND list, ListBoxState& state, int top)
{
    state.top = std::clamp(top, 0, std::max(0, state.Count() - VisibleItems(list)));
    InvalidateRect(list, nullptr, FALSE);
}

// Scrolls no further than needed: with 4 items showing from top 0, selection 5 gives top 5 - 4 + 1
// = 2, so items 2 to 5 show. With nothing selected SetTop is still called, because a deletion or a
// resize may have left the old top too far down.
void KeepVisible(HWND list, ListBoxState& state)
{
    int top = state.top;
    if (state.selection >= 0) {
        const int visible = VisibleItems(list);
        if (state.selection < top) top = state.selection;
        if (state.selection >= top + visible) top = state.selection - visible + 1;
    }
    SetTop(list, state, top);
}

/// Makes `index` (or -1) the selection; no notification.
void Select(HWND list, ListBoxState& state, int index)
{
    state.selection = index;
    KeepVisible(list, state);
}

/// A move by the user: the selection and, when it changed, LBN_SELCHANGE.
void MoveTo(HWND list, ListBoxState& state, int index)
{
    // A negative index is what Typed and ItemAt give for no match, a waiting lead byte or a click
    // below the items, so their results can be passed here unchecked.
    if (index < 0 || index == state.selection) return;
    // The selection is stored before the parent is told, so a handler of LBN_SELCHANGE that sends
    // LB_GETCURSEL reads the new index.
    Select(list, state, index);
    Notify(list, LBN_SELCHANGE);
}

LRESULT Insert(HWND list, ListBoxState& state, int index, LPCSTR text, bool sorted)
{
    index = state.Insert(index, text, sorted);
    if (index < 0) return LB_ERR;
    // `index` is now the place really taken, which for a sorted insert is known only after the
    // call. With selection 2, an item put in at 2 makes it 3, so the same text stays selected; a
    // selection of -1 is below every index and stays.
    if (state.selection >= index) ++state.selection;
    KeepVisible(list, state);
    return index;
}

LRESULT Delete(HWND list, ListBoxState& state, WPARAM wParam)
{
    if (!state.InRange(wParam)) return LB_ERR;
    const int index = static_cast<int>(wParam);
    state.items.erase(state.items.begin() + index);
    // Items behind the deleted one have moved up by one, so a later selection follows its text:
    // selection 4 becomes 3 when item 1 goes. No LBN_SELCHANGE is sent, even when the selected
    // item itself was deleted.
    if (state.selection == index) state.selection = -1;
    else if (state.selection > index) --state.selection;
    KeepVisible(list, state);
    return state.Count();
}

// True means the key is used up; false lets ListBoxProc hand it to the default procedure.
bool ListKey(HWND list, ListBoxState& state, WPARAM key)
{
    if (!IsWindowEnabled(list)) return false;
    if (key == VK_RETURN) {
        if (!Notifies(list)) return false;
        Notify(list, LBN_DBLCLK);
        return true;
    }
    // A page step is one less than the items showing, so one item of the old page stays in view.
    // The floor of 1 keeps Page Up and Page Down moving when only one item fits.
    const int to = state.Navigate(key, state.selection, std::max(1, VisibleItems(list) - 1));
    // Navigate answers -1 both for a foreign key and for an empty list. The keys are compared
    // again so that an empty list still uses up its own navigation keys.
    if (to < 0) return key == VK_UP || key == VK_DOWN || key == VK_PRIOR || key == VK_NEXT || key == VK_HOME || key == VK_END;
    MoveTo(list, state, to);
    return true;
}

/// The item under a client point's height, or -1.
int ItemAt(HWND list, const ListBoxState& state, int y)
{
    // Division rounds toward zero, so without this test a point just above the client area (y =
    // -5, height 16) would count as the top item.
    if (y < 0) return -1;
    const int index = state.top + static_cast<int>(y / ItemHeight(list));
    return index < state.Count() ? index : -1;
}

LRESULT CALLBACK ListBoxProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam)
{
    ListBoxState* state = TrackState<ListBoxState>(list, message);
    if (!state) return DefWindowProcA(list, message, wParam, lParam);
    // A null string in lParam is searched for as an empty text, because a string_view must not be
    // built from a null pointer.
    const auto text = [&]() { return lParam ? reinterpret_cast<LPCSTR>(lParam) : ""; };
    switch (message) {
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS | ((wParam == VK_RETURN && Notifies(list)) ? DLGC_WANTMESSAGE : 0);
    case WM_SIZE:
        KeepVisible(list, *state);
        break;
    case LB_ADDSTRING:
        return Insert(list, *state, -1, reinterpret_cast<LPCSTR>(lParam), GetWindowLongPtrA(list, GWL_STYLE) & LBS_SORT);
    case LB_INSERTSTRING:
        return Insert(list, *state, static_cast<int>(wParam), reinterpret_cast<LPCSTR>(lParam), false);
    case LB_DELETESTRING:
        return Delete(list, *state, wParam);
    case LB_RESETCONTENT:
        state->items.clear();
        state->selection = -1;
        SetTop(list, *state, 0);
        return LB_OKAY;
    case LB_GETCOUNT:
        return state->Count();
    case LB_GETCURSEL:
        return state->selection;
    case LB_SETCURSEL:
        // The -1 arrives widened to an unsigned WPARAM; cutting it back to int recovers it. It has
        // to be caught before InRange, which would refuse it and leave the selection as it was.
        if (static_cast<int>(wParam) == -1) {
            Select(list, *state, -1);
            return LB_ERR;
        }
        if (!state->InRange(wParam)) return LB_ERR;
        Select(list, *state, static_cast<int>(wParam));
        return state->selection;
    case LB_GETTEXTLEN:
        return state->InRange(wParam) ? static_cast<LRESULT>(state->items[wParam].text.size()) : LB_ERR;
    case LB_GETTEXT: {
        auto* buffer = reinterpret_cast<LPSTR>(lParam);
        if (!state->InRange(wParam) || !buffer) return LB_ERR;
        const std::string& item = state->items[wParam].text;
        std::memcpy(buffer, item.c_str(), item.size() + 1);
        return static_cast<LRESULT>(item.size());
    }
    case LB_SETITEMDATA:
        if (!state->InRange(wParam)) return LB_ERR;
        state->items[wParam].data = lParam;
        return TRUE;
    case LB_GETITEMDATA:
        // Data stored as -1 reads the same as LB_ERR, so a caller who stores such values must
        // check the index separately.
        return state->InRange(wParam) ? state->items[wParam].data : LB_ERR;
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT:
        return state->Find(static_cast<int>(wParam), text(), message == LB_FINDSTRING);
    // Matches by beginning, as LB_FINDSTRING does, and moves the selection only on a hit. A miss
    // returns -1, which is LB_ERR, and leaves the selection alone.
    case LB_SELECTSTRING: {
        const int index = state->Find(static_cast<int>(wParam), text(), true);
        if (index >= 0) Select(list, *state, index);
        return index;
    }
    case LB_GETTOPINDEX:
        return state->top;
    case LB_SETTOPINDEX:
        if (!state->InRange(wParam)) return LB_ERR;
        SetTop(list, *state, static_cast<int>(wParam));
        return LB_OKAY;
    case LB_GETITEMHEIGHT:
        return ItemHeight(list);
    case WM_KEYDOWN:
        if (ListKey(list, *state, wParam)) return 0;
        break;
    case WM_CHAR:
        // Typed runs only while the list is enabled, so a disabled list neither moves nor keeps a
        // lead byte. The search starts behind the selection, so typing the same character again
        // steps through the items that begin with it.
        if (IsWindowEnabled(list)) MoveTo(list, *state, state->Typed(static_cast<BYTE>(wParam), state->selection));
        return 0;
    case WM_LBUTTONDOWN:
        if (!IsWindowEnabled(list)) return 0;
        // Focus is taken before the selection moves, so a parent hears LBN_SETFOCUS ahead of
        // LBN_SELCHANGE when the click brings the focus here.
        SetFocus(list);
        // The high word is a signed coordinate; without the SHORT cast a point above the window
        // would look like one far below it.
        MoveTo(list, *state, ItemAt(list, *state, static_cast<SHORT>(HIWORD(lParam))));
        return 0;
    case WM_LBUTTONDBLCLK:
        if (IsWindowEnabled(list) && ItemAt(list, *state, static_cast<SHORT>(HIWORD(lParam))) >= 0) Notify(list, LBN_DBLCLK);
        return 0;
    case WM_SETFOCUS:
        Notify(list, LBN_SETFOCUS);
        InvalidateRect(list, nullptr, FALSE);
        return 0;
    case WM_KILLFOCUS:
        // Drops a half-typed pair, or the first byte typed after the focus returns would be taken
        // as its trail byte.
        state->pendingLead = -1;
        Notify(list, LBN_KILLFOCUS);
        InvalidateRect(list, nullptr, FALSE);
        return 0;
    default:
        break;
    }
    return DefWindowProcA(list, message, wParam, lParam);
}

// The comma expression runs the registration for its effect while the variable is initialised,
// then yields true. CListBox::Create names the variable, which keeps it in use.
const bool g_registered = (kelm::ui::detail::RegisterControlClass(WC_LISTBOXA, &ListBoxProc), true);

// Narrows the answer to int, which holds indexes, counts and LB_ERR. Item data can be as wide as a
// pointer and must not pass through here.
int Ask(HWND list, UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
{
    return static_cast<int>(::SendMessageA(list, message, wParam, lParam));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The framework's wrapper.

BOOL CListBox::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    (void)g_registered;
    return CreateEx(0, WC_LISTBOXA, "", style, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                    parent ? parent->m_hWnd : nullptr, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)));
}

int CListBox::AddString(LPCSTR text) { return Ask(m_hWnd, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)); }
int CListBox::InsertString(int index, LPCSTR text)
{
    return Ask(m_hWnd, LB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
}
int CListBox::DeleteString(UINT index) { return Ask(m_hWnd, LB_DELETESTRING, index); }
void CListBox::ResetContent() { Ask(m_hWnd, LB_RESETCONTENT); }
int CListBox::GetCount() const { return Ask(m_hWnd, LB_GETCOUNT); }
int CListBox::GetCurSel() const { return Ask(m_hWnd, LB_GETCURSEL); }
int CListBox::SetCurSel(int index) { return Ask(m_hWnd, LB_SETCURSEL, static_cast<WPARAM>(index)); }
int CListBox::GetTextLen(int index) const { return Ask(m_hWnd, LB_GETTEXTLEN, static_cast<WPARAM>(index)); }
int CListBox::GetText(int index, LPSTR text) const
{
    return Ask(m_hWnd, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
}
void CListBox::GetText(int index, CString& text) const
{
    // The length is asked first because LB_GETTEXT copies without a limit. LB_ERR has to be sorted
    // out here, before it could be used as a buffer size.
    const int length = GetTextLen(index);
    if (length == LB_ERR) {
        text = CString();
        return;
    }
    const int got = GetText(index, text.GetBuffer(length));
    text.ReleaseBuffer(got == LB_ERR ? 0 : got);
}
int CListBox::SetItemData(int index, DWORD_PTR data)
{
    return Ask(m_hWnd, LB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data));
}
DWORD_PTR CListBox::GetItemData(int index) const
{
    // Sends the message directly, since Ask would cut a 64-bit pointer down to int.
    return static_cast<DWORD_PTR>(::SendMessageA(m_hWnd, LB_GETITEMDATA, static_cast<WPARAM>(index), 0));
}
int CListBox::SetItemDataPtr(int index, void* data) { return SetItemData(index, reinterpret_cast<DWORD_PTR>(data)); }
void* CListBox::GetItemDataPtr(int index) const { return reinterpret_cast<void*>(GetItemData(index)); }
int CListBox::FindString(int startAfter, LPCSTR text) const
{
    return Ask(m_hWnd, LB_FINDSTRING, static_cast<WPARAM>(startAfter), reinterpret_cast<LPARAM>(text));
}
int CListBox::FindStringExact(int startAfter, LPCSTR text) const
{
    return Ask(m_hWnd, LB_FINDSTRINGEXACT, static_cast<WPARAM>(startAfter), reinterpret_cast<LPARAM>(text));
}
int CListBox::SelectString(int startAfter, LPCSTR text)
{
    return Ask(m_hWnd, LB_SELECTSTRING, static_cast<WPARAM>(startAfter), reinterpret_cast<LPARAM>(text));
}
int CListBox::GetTopIndex() const { return Ask(m_hWnd, LB_GETTOPINDEX); }
int CListBox::SetTopIndex(int index) { return Ask(m_hWnd, LB_SETTOPINDEX, static_cast<WPARAM>(index)); }
// The index is passed on but the handler does not read it: all items have the same height.
int CListBox::GetItemHeight(int index) const { return Ask(m_hWnd, LB_GETITEMHEIGHT, static_cast<WPARAM>(index)); }
