// Buttons and statics (platform/ui/Controls.h, design notes 4 and 5).
#include <algorithm>
#include <utility>
#include <vector>

#include "platform/NoThrow.h"
#include "platform/ui/ControlState.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Input.h"
#include "platform/ui/MessageQueue.h"
#include "platform/ui/WindowCore.h"

using kelm::ui::detail::NotifyParent;
using kelm::ui::detail::StateOf;
using kelm::ui::detail::TrackState;

namespace {

struct ButtonState {
    bool pressed = false;
    bool focused = false;
    UINT check = BST_UNCHECKED;
    HANDLE image = nullptr;
    // The initial value is one that FaceState cannot return, so the first change of an owner-draw
    // button counts as new.
    UINT drawn = ~0u;  // the face state an owner-draw button's parent drew last
};

DWORD StyleOf(HWND window)
{
    return static_cast<DWORD>(GetWindowLongPtrA(window, GWL_STYLE));
}

DWORD TypeOf(HWND button)
{
    // The low four bits hold one type number, not separate flags, so types are compared for
    // equality. A child window style combined with BS_AUTOCHECKBOX gives 3.
    return StyleOf(button) & 0x0Fu;
}

bool IsCheckable(DWORD type)
{
    return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON || type == BS_3STATE ||
           type == BS_AUTO3STATE || type == BS_AUTORADIOBUTTON;
}

UINT FaceState(HWND button, const ButtonState& state)
{
    // Whether the button is enabled is asked of the window each time and not stored, so this part
    // cannot go stale. Pressed with focus gives 0x01 | 0x10 = 0x11.
    return (state.pressed ? ODS_SELECTED : 0u) | (state.focused ? ODS_FOCUS : 0u) |
           (IsWindowEnabled(button) ? 0u : ODS_DISABLED);
}

/// Marks the button for rendering and asks an owner-draw button's parent to draw it when
/// its face state changed.
void Changed(HWND button, ButtonState& state, UINT action)
{
    InvalidateRect(button, nullptr, FALSE);
    // Stops repeated drawing of one face. When focus leaves a pressed button, SetPressed already
    // has the new face drawn, and the second call from WM_KILLFOCUS ends here.
    if (TypeOf(button) != BS_OWNERDRAW || FaceState(button, state) == state.drawn) return;
    // Stored before the parent is asked, so that a change made while the parent handles
    // WM_DRAWITEM is compared with the face now being drawn.
    state.drawn = FaceState(button, state);
    const HWND parent = GetParent(button);
    if (!parent) return;
    DRAWITEMSTRUCT item{};
    item.CtlType = ODT_BUTTON;
    item.CtlID = static_cast<UINT>(GetDlgCtrlID(button));
    item.itemAction = action;
    item.itemState = FaceState(button, state);
    item.hwndItem = button;
    item.hDC = GetDC(button);
    GetClientRect(button, &item.rcItem);
    // SendMessageA returns only after the parent has handled the message, so the structure on the
    // stack and the device context need to last no longer than this call.
    SendMessageA(parent, WM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item));
    ReleaseDC(button, item.hDC);
}

void SetPressed(HWND button, ButtonState& state, bool pressed)
{
    if (state.pressed == pressed) return;
    state.pressed = pressed;
    Changed(button, state, ODA_SELECT);
}

void SetCheck(HWND button, ButtonState& state, UINT check)
{
    // Types without a check mark ignore the request, and an unchanged value causes no redraw. The
    // parent is not notified from here; only Click reports to it.
    if (!IsCheckable(TypeOf(button)) || state.check == check) return;
    state.check = check;
    InvalidateRect(button, nullptr, FALSE);
}

// Completes a click. The automatic types change their check first and the parent is told
// afterwards, so its BN_CLICKED handler already reads the new value. BS_CHECKBOX, BS_3STATE and
// BS_RADIOBUTTON keep their check, which leaves the change to the parent.
void Click(HWND button, ButtonState& state)
{
    switch (TypeOf(button)) {
    case BS_AUTOCHECKBOX:
        SetCheck(button, state, state.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
        break;
    case BS_AUTO3STATE:
        // Runs through unchecked 0, checked 1 and indeterminate 2, then (2 + 1) % 3 leads back to
        // 0.
        SetCheck(button, state, (state.check + 1) % 3);
        break;
    case BS_AUTORADIOBUTTON: {
        SetCheck(button, state, BST_CHECKED);
        const HWND parent = GetParent(button);
        if (!parent) break;
        // The group runs from the WS_GROUP sibling before this one up to the next one.
        std::vector<HWND> group;
        for (HWND sibling = GetWindow(button, GW_HWNDFIRST); sibling; sibling = GetWindow(sibling, GW_HWNDNEXT)) {
            // A sibling with WS_GROUP opens a new group. If the button was already collected, its
            // group is complete; otherwise the siblings so far belong to an earlier group and are
            // dropped. With A and C carrying the style in A, B, C, D, a click on D discards A and
            // B at C and leaves C and D.
            if (StyleOf(sibling) & WS_GROUP) {
                if (std::find(group.begin(), group.end(), button) != group.end()) break;
                group.clear();
            }
            group.push_back(sibling);
        }
        // The messages go out only when the list is complete, so no other window procedure runs
        // during the walk over the siblings.
        for (HWND other : group)
            if (other != button && kelm::ui::detail::IsWindowClass(other, "Button") && TypeOf(other) == BS_AUTORADIOBUTTON)
                SendMessageA(other, BM_SETCHECK, BST_UNCHECKED, 0);
        break;
    }
    default:
        break;
    }
    NotifyParent(button, BN_CLICKED);
}

bool NotifiesFocus(HWND button)
{
    return (StyleOf(button) & BS_NOTIFY) != 0;
}

bool NotifiesDoubleClicks(HWND button)
{
    // Radio and owner-draw buttons report double clicks even without BS_NOTIFY; the other types
    // need that style.
    const DWORD type = TypeOf(button);
    return (StyleOf(button) & BS_NOTIFY) || type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON ||
           type == BS_OWNERDRAW;
}

LRESULT CALLBACK ButtonProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam)
{
    ButtonState* state = TrackState<ButtonState>(button, message);
    if (!state) return DefWindowProcA(button, message, wParam, lParam);
    // Holds back mouse and keyboard input and BM_CLICK. BM_SETCHECK and BM_SETSTATE do not look at
    // it and also work on a disabled button.
    const bool enabled = IsWindowEnabled(button);
    switch (message) {
    case WM_GETDLGCODE:
        switch (TypeOf(button)) {
        case BS_PUSHBUTTON:
        case BS_OWNERDRAW: return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
        case BS_DEFPUSHBUTTON: return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON: return DLGC_BUTTON | DLGC_RADIOBUTTON;
        case BS_GROUPBOX: return DLGC_STATIC;
        default: return DLGC_BUTTON;
        }
    case BM_GETCHECK:
        return state->check;
    case BM_SETCHECK:
        SetCheck(button, *state, static_cast<UINT>(wParam));
        return 0;
    case BM_GETSTATE:
        // The check value sits in the low two bits with the flags above it: checked and pressed
        // gives 1 | 4 = 5.
        return state->check | (state->pressed ? BST_PUSHED : 0) | (state->focused ? BST_FOCUS : 0);
    case BM_SETSTATE:
        SetPressed(button, *state, wParam != 0);
        return 0;
    case BM_SETSTYLE:
        // Only the low word, which holds the button's own styles, is replaced. The upper word with
        // bits such as WS_VISIBLE and WS_GROUP must stay.
        SetWindowLongPtrA(button, GWL_STYLE, static_cast<LONG_PTR>((StyleOf(button) & ~0xFFFFu) | (wParam & 0xFFFFu)));
        InvalidateRect(button, nullptr, FALSE);
        return 0;
    case BM_CLICK:
        if (!enabled) return 0;
        SetFocus(button);
        // Passing through the pressed face and back gives an owner-draw parent both drawings
        // before the click is reported.
        SetPressed(button, *state, true);
        SetPressed(button, *state, false);
        Click(button, *state);
        return 0;
    case BM_SETIMAGE: {
        // The caller gets the former handle back, and neither image is freed here.
        const HANDLE previous = std::exchange(state->image, reinterpret_cast<HANDLE>(lParam));
        InvalidateRect(button, nullptr, FALSE);
        return reinterpret_cast<LRESULT>(previous);
    }
    case BM_GETIMAGE:
        return reinterpret_cast<LRESULT>(state->image);
    case WM_KEYDOWN:
        // A held key sends this message repeatedly, and SetPressed ignores the repeats.
        if (enabled && wParam == VK_SPACE) SetPressed(button, *state, true);
        return 0;
    case WM_KEYUP:
        // The release counts only while the press is still on; WM_KILLFOCUS clears it when the
        // focus moves away in between.
        if (!enabled || wParam != VK_SPACE || !state->pressed) return 0;
        // Released before Click runs, so a parent that asks for the state while handling
        // BN_CLICKED finds the button up.
        SetPressed(button, *state, false);
        Click(button, *state);
        return 0;
    case WM_LBUTTONDBLCLK:
        if (!enabled) return 0;
        SetFocus(button);
        // The second press of a double click is also a press, so the release that follows it can
        // produce another click.
        SetPressed(button, *state, true);
        if (NotifiesDoubleClicks(button)) NotifyParent(button, BN_DOUBLECLICKED);
        return 0;
    case WM_LBUTTONDOWN:
        if (!enabled) return 0;
        SetFocus(button);
        SetPressed(button, *state, true);
        return 0;
    case WM_LBUTTONUP: {
        if (!enabled || !state->pressed) return 0;
        // Every release ends the press, but only one inside the client area is a click, so
        // dragging off the button cancels it.
        SetPressed(button, *state, false);
        RECT client{};
        GetClientRect(button, &client);
        // Each coordinate is a signed 16-bit half. A release left of the button may carry 0xFFFB,
        // which has to be read as -5 and not as 65531.
        if (PtInRect(&client, POINT{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))}))
            Click(button, *state);
        return 0;
    }
    case WM_SETFOCUS:
        state->focused = true;
        Changed(button, *state, ODA_FOCUS);
        if (NotifiesFocus(button)) NotifyParent(button, BN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        state->focused = false;
        SetPressed(button, *state, false);  // a press the focus left is no click
        Changed(button, *state, ODA_FOCUS);
        if (NotifiesFocus(button)) NotifyParent(button, BN_KILLFOCUS);
        return 0;
    case WM_ENABLE:
        Changed(button, *state, ODA_DRAWENTIRE);
        return 0;
    default:
        break;
    }
    return DefWindowProcA(button, message, wParam, lParam);
}

struct StaticState {
    HANDLE image = nullptr;
};

LRESULT CALLBACK StaticProc(HWND label, UINT message, WPARAM wParam, LPARAM lParam)
{
    StaticState* state = TrackState<StaticState>(label, message);
    if (!state) return DefWindowProcA(label, message, wParam, lParam);
    // A static reports mouse clicks only when it has SS_NOTIFY and is enabled; otherwise they are
    // swallowed without a message to the parent.
    const bool notifies = (StyleOf(label) & SS_NOTIFY) && IsWindowEnabled(label);
    switch (message) {
    case WM_GETDLGCODE:
        return DLGC_STATIC;
    case STM_SETIMAGE: {
        const HANDLE previous = std::exchange(state->image, reinterpret_cast<HANDLE>(lParam));
        InvalidateRect(label, nullptr, FALSE);
        return reinterpret_cast<LRESULT>(previous);
    }
    case STM_GETIMAGE:
        return reinterpret_cast<LRESULT>(state->image);
    case WM_SETTEXT:
        // Only requests the redraw; the break passes the message on to DefWindowProcA with the new
        // text.
        InvalidateRect(label, nullptr, FALSE);
        break;
    case WM_LBUTTONDOWN:
        if (notifies) NotifyParent(label, STN_CLICKED);
        return 0;
    case WM_LBUTTONDBLCLK:
        if (notifies) NotifyParent(label, STN_DBLCLK);
        return 0;
    default:
        break;
    }
    return DefWindowProcA(label, message, wParam, lParam);
}

const bool g_registered = [] {
    kelm::ui::detail::RegisterControlClass("Button", &ButtonProc);
    kelm::ui::detail::RegisterControlClass("Static", &StaticProc);
    return true;
}();

HMENU IdOf(UINT id)
{
    // For a child window the menu argument carries the control id. The id is widened to pointer
    // size first, so the cast does not change its width.
    return reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id));
}

}  // namespace

kelm::ui::ButtonFace kelm::ui::ButtonFaceOf(HWND button) noexcept
{
    ButtonFace face;
    // Another kind of window, or a button without state, gives a default face, so callers need no
    // check of their own.
    if (!kelm::ui::detail::IsWindowClass(button, "Button")) return face;
    if (const ButtonState* state = StateOf<ButtonState>(button)) {
        face.state = FaceState(button, *state);
        face.check = state->check;
        face.image = state->image;
    }
    return face;
}

BOOL CButton::Create(LPCSTR caption, DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    (void)g_registered;
    // The rectangle holds corners while CreateEx takes a size: left 10 and right 90 give a width
    // of 80.
    return CreateEx(0, "Button", caption, style, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                    parent ? parent->m_hWnd : nullptr, IdOf(id));
}

// Handles WM_DRAWITEM in its reflected form, offset by WM_REFLECT_BASE, by passing the item to
// DrawItem and answering TRUE. The DrawItem defined here draws nothing.
BEGIN_MESSAGE_MAP(CButton, CWnd)
    AFX_ENTRY_(WM_REFLECT_BASE + WM_DRAWITEM, 0, 0, 0,
               self->DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
               *result = TRUE; return TRUE)
END_MESSAGE_MAP()

void CButton::DrawItem(LPDRAWITEMSTRUCT) {}

// These accessors keep no copy of their own. They go through messages to the control, so a check
// changed by a click is seen here as well.
int CButton::GetCheck() const { return static_cast<int>(::SendMessageA(m_hWnd, BM_GETCHECK, 0, 0)); }
void CButton::SetCheck(int check) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(check)); }
UINT CButton::GetState() const { return static_cast<UINT>(::SendMessageA(m_hWnd, BM_GETSTATE, 0, 0)); }
void CButton::SetState(BOOL pushed) { SendMessage(BM_SETSTATE, pushed); }
HBITMAP CButton::SetBitmap(HBITMAP bitmap)
{
    return reinterpret_cast<HBITMAP>(SendMessage(BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
}
HBITMAP CButton::GetBitmap() const
{
    return reinterpret_cast<HBITMAP>(::SendMessageA(m_hWnd, BM_GETIMAGE, IMAGE_BITMAP, 0));
}

BOOL CStatic::Create(LPCSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return CreateEx(0, "Static", text, style, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                    parent ? parent->m_hWnd : nullptr, IdOf(id));
}

// StaticProc does not look at the image type and has one slot for whichever handle was set last,
// so the returned handle is a bitmap only if it was set as one.
HBITMAP CStatic::SetBitmap(HBITMAP bitmap)
{
    return reinterpret_cast<HBITMAP>(SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
}
HBITMAP CStatic::GetBitmap() const
{
    return reinterpret_cast<HBITMAP>(::SendMessageA(m_hWnd, STM_GETIMAGE, IMAGE_BITMAP, 0));
}
