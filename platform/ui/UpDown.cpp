// The up-down control (platform/ui/UpDown.h).
#include "platform/ui/UpDown.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/ui/ControlState.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Input.h"
#include "platform/ui/MessageQueue.h"

using kelm::ui::detail::TrackState;

namespace {

// The upper end may be the smaller number, as it is at first in effect for a reversed scale, so
// code that needs numeric order goes through Low and High.
struct UpDownState {
    int upper = 0;
    int lower = 100;
    int position = 0;
    HWND buddy = nullptr;
    UINT keyDown = 0;  // the step key held, for its SB_ENDSCROLL
};

DWORD StyleOf(HWND control) { return static_cast<DWORD>(GetWindowLongPtrA(control, GWL_STYLE)); }

// std::clamp needs its bounds in order; upper 0 and lower 100 give Low 0 and High 100.
int Low(const UpDownState& state) { return std::min(state.upper, state.lower); }
int High(const UpDownState& state) { return std::max(state.upper, state.lower); }

void ShowInBuddy(HWND control, const UpDownState& state)
{
    if (state.buddy && (StyleOf(control) & UDS_SETBUDDYINT))
        SetWindowTextA(state.buddy, std::to_string(state.position).c_str());
}

/// Puts the position at `position`, clamped into the range; the previous position.
int Place(HWND control, UpDownState& state, long long position)
{
    // The wide argument lets a step beyond the int range reach the clamp without wrapping.
    const int previous = std::exchange(state.position, static_cast<int>(std::clamp<long long>(position, Low(state), High(state))));
    if (state.position != previous) InvalidateRect(control, nullptr, FALSE);
    // Written even when the position did not change, so other text in the buddy is replaced by the
    // number again.
    ShowInBuddy(control, state);
    return previous;
}

void SetRange(HWND control, UpDownState& state, int lower, int upper)
{
    state.lower = lower;
    state.upper = upper;
    // Both ends must be stored before this clamp: position 80 becomes 50 when the range turns into
    // 0..50.
    Place(control, state, state.position);
    // Place repaints only when the position moves, but a new range needs a repaint in either case.
    InvalidateRect(control, nullptr, FALSE);
}

UINT ScrollMessage(HWND control) { return (StyleOf(control) & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL; }

/// One step toward the upper end (`up`) or the lower one (design note 2).
void Step(HWND control, UpDownState& state, bool up)
{
    // With upper 0 and lower 100 this is -1, so a step up from 50 goes to 49.
    const int toward = state.upper >= state.lower ? 1 : -1;
    NMUPDOWN change{};
    change.iPos = state.position;
    change.iDelta = up ? toward : -toward;
    // The position and delta go to the parent before anything moves. The delta is read from the
    // structure afterwards, so a handler that changes iDelta changes the size of the step.
    if (kelm::ui::detail::SendNotify(control, UDN_DELTAPOS, change.hdr) != 0) return;
    long long target = static_cast<long long>(state.position) + change.iDelta;
    // Wrapping lands on the opposite end itself and does not carry the excess over: in 0..100, 98
    // with a delta of 5 gives 103 and ends at 0. Without UDS_WRAP, Place clamps the same target to
    // 100.
    if ((StyleOf(control) & UDS_WRAP) && (target < Low(state) || target > High(state)))
        target = target < Low(state) ? High(state) : Low(state);
    Place(control, state, target);
    // The message has room for 16 bits of the position, so 70000 arrives as 4464; a parent with a
    // wider range has to ask with UDM_GETPOS32.
    kelm::ui::detail::TellParent(control, ScrollMessage(control),
                                 MAKEWPARAM(SB_THUMBPOSITION, static_cast<WORD>(state.position)));
}

/// Whether `key` steps the control, and which way.
bool StepKey(HWND control, WPARAM key, bool& up)
{
    // The arrows across the control's direction do not step it; for them the result is false and
    // `up` is left alone.
    const bool horizontal = (StyleOf(control) & UDS_HORZ) != 0;
    if (key == (horizontal ? VK_RIGHT : VK_UP)) up = true;
    else if (key == (horizontal ? VK_LEFT : VK_DOWN)) up = false;
    else return false;
    return true;
}

LRESULT CALLBACK UpDownProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam)
{
    UpDownState* state = TrackState<UpDownState>(control, message);
    if (!state) return DefWindowProcA(control, message, wParam, lParam);
    switch (message) {
    case WM_CREATE:
        if (StyleOf(control) & UDS_AUTOBUDDY) {
            // Looked up once, at creation; UDM_SETBUDDY can replace it later.
            state->buddy = GetWindow(control, GW_HWNDPREV);
            ShowInBuddy(control, *state);
        }
        return 0;
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS;
    case UDM_SETRANGE:
        // The high word is the lower end and the low word the upper one, each sign-extended:
        // MAKELONG(10, -5) gives lower -5 and upper 10.
        SetRange(control, *state, static_cast<SHORT>(HIWORD(lParam)), static_cast<SHORT>(LOWORD(lParam)));
        return 0;
    case UDM_GETRANGE:
        return MAKELONG(static_cast<WORD>(state->upper), static_cast<WORD>(state->lower));
    case UDM_SETRANGE32:
        // Here the lower end comes first, in wParam, and both ends keep their full 32 bits.
        SetRange(control, *state, static_cast<int>(wParam), static_cast<int>(lParam));
        return 0;
    case UDM_GETRANGE32:
        // Either pointer may be null when the caller wants only one end.
        if (auto* lower = reinterpret_cast<int*>(wParam)) *lower = state->lower;
        if (auto* upper = reinterpret_cast<int*>(lParam)) *upper = state->upper;
        return 0;
    case UDM_SETPOS:
        return Place(control, *state, static_cast<SHORT>(LOWORD(lParam)));
    case UDM_SETPOS32:
        return Place(control, *state, static_cast<int>(lParam));
    case UDM_GETPOS:
        return MAKELONG(static_cast<WORD>(state->position), 0);
    case UDM_GETPOS32:
        // The stored position is always within the range, so there is no error to report.
        if (auto* error = reinterpret_cast<BOOL*>(lParam)) *error = FALSE;
        return state->position;
    case UDM_SETBUDDY: {
        // A null handle detaches the buddy, and ShowInBuddy then does nothing. The answer is the
        // buddy held until now.
        const HWND previous = std::exchange(state->buddy, reinterpret_cast<HWND>(wParam));
        ShowInBuddy(control, *state);
        return reinterpret_cast<LRESULT>(previous);
    }
    case UDM_GETBUDDY:
        return reinterpret_cast<LRESULT>(state->buddy);
    case WM_KEYDOWN: {
        bool up = false;
        if (!IsWindowEnabled(control) || !StepKey(control, wParam, up)) break;
        // Stored before the step, because a handler called from Step may move the focus, and
        // WM_KILLFOCUS then has to clear it. A repeated WM_KEYDOWN from a held key makes another
        // step.
        state->keyDown = static_cast<UINT>(wParam);
        Step(control, *state, up);
        return 0;
    }
    case WM_KEYUP:
        // Only the release of the key that stepped last ends the scroll; other releases get the
        // default handling.
        if (state->keyDown == 0 || state->keyDown != wParam) break;
        state->keyDown = 0;
        kelm::ui::detail::TellParent(control, ScrollMessage(control), MAKEWPARAM(SB_ENDSCROLL, static_cast<WORD>(state->position)));
        return 0;
    case WM_LBUTTONDOWN: {
        if (!IsWindowEnabled(control)) return 0;
        RECT client{};
        GetClientRect(control, &client);
        const bool horizontal = (StyleOf(control) & UDS_HORZ) != 0;
        // Up is the right half of a horizontal control and the upper half of a vertical one. With
        // a height of 20, y = 9 steps up and y = 10 steps down.
        const bool up = horizontal ? static_cast<SHORT>(LOWORD(lParam)) >= client.right / 2
                                   : static_cast<SHORT>(HIWORD(lParam)) < client.bottom / 2;
        Step(control, *state, up);
        // A click is one step with no held phase, so the end of the scroll follows at once instead
        // of waiting for the button's release.
        kelm::ui::detail::TellParent(control, ScrollMessage(control), MAKEWPARAM(SB_ENDSCROLL, static_cast<WORD>(state->position)));
        return 0;
    }
    case WM_KILLFOCUS:
        // A later release of that key then sends no SB_ENDSCROLL from here.
        state->keyDown = 0;
        break;
    default:
        break;
    }
    return DefWindowProcA(control, message, wParam, lParam);
}

const bool g_registered = (kelm::ui::detail::RegisterControlClass(UPDOWN_CLASSA, &UpDownProc), true);

// Returns the full LRESULT, since the buddy messages answer with a window handle that an int could
// not hold on 64-bit.
LRESULT Ask(HWND control, UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
{
    return ::SendMessageA(control, message, wParam, lParam);
}

}  // namespace

BOOL CSpinButtonCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    (void)g_registered;
    return CreateEx(0, UPDOWN_CLASSA, "", style, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                    parent ? parent->m_hWnd : nullptr, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)));
}

void CSpinButtonCtrl::SetRange(short lower, short upper)
{
    // The upper end goes into the low word, the reverse of the parameter order, to match how
    // UpDownProc unpacks it.
    Ask(m_hWnd, UDM_SETRANGE, 0, MAKELONG(static_cast<WORD>(upper), static_cast<WORD>(lower)));
}
void CSpinButtonCtrl::SetRange32(int lower, int upper) { Ask(m_hWnd, UDM_SETRANGE32, static_cast<WPARAM>(lower), upper); }
void CSpinButtonCtrl::GetRange(int& lower, int& upper) const
{
    // Each word goes back through SHORT so that negative ends survive the packing. Ends set beyond
    // 16 bits need GetRange32.
    const auto range = static_cast<DWORD>(Ask(m_hWnd, UDM_GETRANGE));
    lower = static_cast<SHORT>(HIWORD(range));
    upper = static_cast<SHORT>(LOWORD(range));
}
void CSpinButtonCtrl::GetRange32(int& lower, int& upper) const
{
    // SendMessageA returns only after the control has handled the message, so both references are
    // filled by then.
    Ask(m_hWnd, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&lower), reinterpret_cast<LPARAM>(&upper));
}
int CSpinButtonCtrl::SetPos(int position)
{
    // Only 16 bits travel, so the position must fit a SHORT; SetPos32 takes larger ones. The
    // result is the position before the call.
    return static_cast<int>(Ask(m_hWnd, UDM_SETPOS, 0, MAKELONG(static_cast<WORD>(position), 0)));
}
int CSpinButtonCtrl::SetPos32(int position) { return static_cast<int>(Ask(m_hWnd, UDM_SETPOS32, 0, position)); }
int CSpinButtonCtrl::GetPos() const { return static_cast<int>(Ask(m_hWnd, UDM_GETPOS)); }
int CSpinButtonCtrl::GetPos32(LPBOOL error) const
{
    return static_cast<int>(Ask(m_hWnd, UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(error)));
}
CWnd* CSpinButtonCtrl::SetBuddy(CWnd* buddy)
{
    // A null `buddy` is sent as a null handle, which detaches the current one.
    return CWnd::FromHandle(reinterpret_cast<HWND>(Ask(m_hWnd, UDM_SETBUDDY, reinterpret_cast<WPARAM>(buddy ? buddy->m_hWnd : nullptr))));
}
CWnd* CSpinButtonCtrl::GetBuddy() const { return CWnd::FromHandle(reinterpret_cast<HWND>(Ask(m_hWnd, UDM_GETBUDDY))); }
