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

struct SliderState {
    int minimum = 0;
    int maximum = 100;
    int position = 0;
    int line = 1;
    int page = 20;
    UINT keyDown = 0;  // the key whose release ends the move, or 0
};

void MoveSlider(HWND slider, SliderState& state, long long position)
{
    const int previous = std::exchange(state.position, static_cast<int>(std::clamp<long long>(position, state.minimum, state.maximum)));
    if (state.position != previous) InvalidateRect(slider, nullptr, FALSE);
}

/// Takes a new range unless its minimum passes its maximum.
LRESULT SetSliderRange(HWND slider, SliderState& state, int minimum, int maximum)
{
    if (minimum > maximum) return 0;
    state.minimum = minimum;
    state.maximum = maximum;
    MoveSlider(slider, state, state.position);
    InvalidateRect(slider, nullptr, FALSE);
    return 0;
}

/// The code and target of a key, or -1 for a key the slider does not take.
int SliderCodeOf(WPARAM key, const SliderState& state, long long& target)
{
    switch (key) {
    case VK_LEFT:
    case VK_UP: target = static_cast<long long>(state.position) - state.line; return TB_LINEUP;
    case VK_RIGHT:
    case VK_DOWN: target = static_cast<long long>(state.position) + state.line; return TB_LINEDOWN;
    case VK_PRIOR: target = static_cast<long long>(state.position) - state.page; return TB_PAGEUP;
    case VK_NEXT: target = static_cast<long long>(state.position) + state.page; return TB_PAGEDOWN;
    case VK_HOME: target = state.minimum; return TB_TOP;
    case VK_END: target = state.maximum; return TB_BOTTOM;
    default: return -1;
    }
}

UINT SliderMessageOf(HWND slider)
{
    return (GetWindowLongPtrA(slider, GWL_STYLE) & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
}

LRESULT CALLBACK TrackbarProc(HWND slider, UINT message, WPARAM wParam, LPARAM lParam)
{
    SliderState* state = TrackState<SliderState>(slider, message);
    if (!state) return DefWindowProcA(slider, message, wParam, lParam);
    switch (message) {
    case WM_GETDLGCODE:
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
        return SetSliderRange(slider, *state, static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam)));
    case TBM_SETRANGEMIN:
        return SetSliderRange(slider, *state, static_cast<int>(lParam), state->maximum);
    case TBM_SETRANGEMAX:
        return SetSliderRange(slider, *state, state->minimum, static_cast<int>(lParam));
    case TBM_SETPAGESIZE:
        return std::exchange(state->page, static_cast<int>(lParam));
    case TBM_GETPAGESIZE:
        return state->page;
    case TBM_SETLINESIZE:
        return std::exchange(state->line, static_cast<int>(lParam));
    case TBM_GETLINESIZE:
        return state->line;
    case WM_KEYDOWN: {
        long long target = 0;
        const int code = SliderCodeOf(wParam, *state, target);
        if (code < 0 || !IsWindowEnabled(slider)) break;
        state->keyDown = static_cast<UINT>(wParam);
        MoveSlider(slider, *state, target);
        kelm::ui::detail::TellParent(slider, SliderMessageOf(slider), MAKEWPARAM(code, 0));
        return 0;
    }
    case WM_KEYUP:
        if (state->keyDown == 0 || state->keyDown != wParam) break;
        state->keyDown = 0;
        kelm::ui::detail::TellParent(slider, SliderMessageOf(slider), MAKEWPARAM(TB_ENDTRACK, 0));
        return 0;
    case WM_KILLFOCUS:
        state->keyDown = 0;
        break;
    default:
        break;
    }
    return DefWindowProcA(slider, message, wParam, lParam);
}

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
        SetRangeMax(maximum, FALSE);
        SetRangeMin(minimum, redraw);
    } else {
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
