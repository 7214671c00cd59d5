// The slider (platform/ui/ComboTrackbar.h, design note 5).
#include <algorithm>
#include <utility>

#include "platform/ui/ComboTrackbar.h"
#include "platform/ui/ControlState.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Input.h"
#include "platform/ui/MessageQueue.h"

using kelm::ui::detail::TrackState;

namespace {

// The minimum never passes the maximum and the position stays between them: SetSliderRange refuses
// a reversed range, and MoveSlider clamps. std::clamp itself needs the ends in order.
struct SliderState {
    int minimum = 0;
    int maximum = 100;
    int position = 0;
    int line = 1;
    int page = 20;
    kelm::ui::detail::ScrollKeys keys;
};

// Takes a long long so that a step beyond the int range reaches the clamp unwrapped. It sends
// nothing to the parent.
void MoveSlider(HWND slider, SliderState& state, long long position)
{
    const int previous = std::exchange(state.position, static_cast<int>(std::clamp<long long>(position, state.minimum, state.maximum)));
    if (state.position != previous) InvalidateRect(slider, nullptr, FALSE);
}

/// Takes a new range unless its minimum passes its maximum.
LRESULT SetSliderRange(HWND slider, SliderState& state, int minimum, int maximum)
{
    // A refused range leaves the old one and the position untouched.
    if (minimum > maximum) return 0;
    state.minimum = minimum;
    state.maximum = maximum;
    // Clamps the old position into the new range: 80 becomes 50 when 0..100 shrinks to 0..50.
    MoveSlider(slider, state, state.position);
    // MoveSlider repaints only when the position changes, but new ends alter the picture even when
    // it stays.
    InvalidateRect(slider, nullptr, FALSE);
    return 0;
}

/// Where a key's code takes the slider.
long long TargetOf(int code, const SliderState& state)
{
    // Targets may lie outside the range, since MoveSlider clamps them: position 10 less a page of
    // 20 gives -10, which ends at a minimum of 0. The operands are widened before the sum so that
    // it cannot overflow an int.
    switch (code) {
    case TB_LINEUP: return static_cast<long long>(state.position) - state.line;
    case TB_LINEDOWN: return static_cast<long long>(state.position) + state.line;
    case TB_PAGEUP: return static_cast<long long>(state.position) - state.page;
    case TB_PAGEDOWN: return static_cast<long long>(state.position) + state.page;
    case TB_TOP: return state.minimum;
    default: return state.maximum;  // TB_BOTTOM
    }
}

LRESULT CALLBACK TrackbarProc(HWND slider, UINT message, WPARAM wParam, LPARAM lParam)
{
    SliderState* state = TrackState<SliderState>(slider, message);
    if (!state) return DefWindowProcA(slider, message, wParam, lParam);
    switch (message) {
    case WM_GETDLGCODE:
        // Keeps a dialog from using the arrow keys to move the focus, so they arrive here as
        // WM_KEYDOWN.
        return DLGC_WANTARROWS;
    case TBM_GETPOS:
        return state->position;
    case TBM_GETRANGEMIN:
        return state->minimum;
    case TBM_GETRANGEMAX:
        return state->maximum;
    case TBM_SETPOS:
        MoveSlider(slider, *state, static_cast<int>(lParam));
        return 0;
    case TBM_SETRANGE:
        // Each word passes through SHORT to keep its sign: 0xFFF6 is -10, not 65526.
        return SetSliderRange(slider, *state, static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam)));
    case TBM_SETRANGEMIN:
        // The other end stays as it is, so a minimum above the current maximum is refused. Whoever
        // moves both ends must mind the order, as CSliderCtrl::SetRange does.
        return SetSliderRange(slider, *state, static_cast<int>(lParam), state->maximum);
    case TBM_SETRANGEMAX:
        return SetSliderRange(slider, *state, state->minimum, static_cast<int>(lParam));
    case TBM_SETPAGESIZE:
        // Answers with the size that was in force before, as TBM_SETLINESIZE does for the line.
        return std::exchange(state->page, static_cast<int>(lParam));
    case TBM_GETPAGESIZE:
        return state->page;
    case TBM_SETLINESIZE:
        return std::exchange(state->line, static_cast<int>(lParam));
    case TBM_GETLINESIZE:
        return state->line;
    case WM_KEYDOWN: {
        // The target is worked out from the position at the time of each call, so repeated moves
        // add up.
        const auto move = [&](int code) { MoveSlider(slider, *state, TargetOf(code, *state)); };
        if (state->keys.Down(slider, kelm::ui::detail::ScrollMessageOf(slider, TBS_VERT), wParam, move)) return 0;
        break;
    }
    case WM_KEYUP:
        if (state->keys.Up(slider, kelm::ui::detail::ScrollMessageOf(slider, TBS_VERT), wParam)) return 0;
        break;
    case WM_KILLFOCUS:
        // The release of a held key goes to whichever window has the focus by then, so the key is
        // forgotten here.
        state->keys.keyDown = 0;
        break;
    default:
        break;
    }
    return DefWindowProcA(slider, message, wParam, lParam);
}

// Registers the class during static initialisation; the comma expression yields true whatever the
// call returns.
const bool g_registered = (kelm::ui::detail::RegisterControlClass(TRACKBAR_CLASSA, &TrackbarProc), true);

int Ask(HWND slider, UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
{
    return static_cast<int>(::SendMessageA(slider, message, wParam, lParam));
}

}  // namespace

BOOL CSliderCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    (void)g_registered;
    return CreateEx(0, TRACKBAR_CLASSA, "", style, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                    parent ? parent->m_hWnd : nullptr, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)));
}

int CSliderCtrl::GetRangeMin() const { return Ask(m_hWnd, TBM_GETRANGEMIN); }
int CSliderCtrl::GetRangeMax() const { return Ask(m_hWnd, TBM_GETRANGEMAX); }
void CSliderCtrl::GetRange(int& minimum, int& maximum) const
{
    minimum = GetRangeMin();
    maximum = GetRangeMax();
}
void CSliderCtrl::SetRangeMin(int minimum, BOOL redraw) { Ask(m_hWnd, TBM_SETRANGEMIN, redraw, minimum); }
void CSliderCtrl::SetRangeMax(int maximum, BOOL redraw) { Ask(m_hWnd, TBM_SETRANGEMAX, redraw, maximum); }
void CSliderCtrl::SetRange(int minimum, int maximum, BOOL redraw)
{
    if (minimum > maximum) return;  // refused whole, as each message would refuse it
    // A range wholly above the old one needs its maximum first, else the new minimum would
    // pass the old maximum and be refused.
    if (minimum > GetRangeMax()) {
        // From 0..100 to 200..300: the maximum makes it 0..300, then the minimum makes it
        // 200..300.
        SetRangeMax(maximum, FALSE);
        SetRangeMin(minimum, redraw);
    } else {
        // From 0..100 to -50..-10: the minimum makes it -50..100, then the maximum makes it
        // -50..-10. The new minimum does not pass the old maximum here, so neither message is
        // refused.
        SetRangeMin(minimum, FALSE);
        SetRangeMax(maximum, redraw);
    }
}
int CSliderCtrl::GetPos() const { return Ask(m_hWnd, TBM_GETPOS); }
void CSliderCtrl::SetPos(int position) { Ask(m_hWnd, TBM_SETPOS, TRUE, position); }
int CSliderCtrl::GetPageSize() const { return Ask(m_hWnd, TBM_GETPAGESIZE); }
int CSliderCtrl::SetPageSize(int size) { return Ask(m_hWnd, TBM_SETPAGESIZE, 0, size); }
int CSliderCtrl::GetLineSize() const { return Ask(m_hWnd, TBM_GETLINESIZE); }
int CSliderCtrl::SetLineSize(int size) { return Ask(m_hWnd, TBM_SETLINESIZE, 0, size); }
