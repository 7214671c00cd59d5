/*
 * Keeps the state of the progress bar and the scroll bar and answers their messages; the wrapper
 * classes at the end turn each call into one of those messages. Both window procedures fetch the
 * window's state through TrackState before they look at the message, so the values belong to the
 * window and the wrappers here hold no copy. A new progress position goes through MoveProgress,
 * and new scroll values through Normalise, which keep them in bounds. Both classes must be
 * registered before a Create names them, which the static initialiser sees to.
 */
#include <algorithm>
#include <utility>

#include "platform/NoThrow.h"
#include "platform/ui/ControlState.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Input.h"
#include "platform/ui/MessageQueue.h"

using kelm::ui::detail::StateOf;
using kelm::ui::detail::TrackState;

namespace {

// ---------------------------------------------------------------------------------------
// Progress bar (design note 1).

struct ProgressState {
    // low <= high holds throughout, since SetProgressRange refuses anything else; equal limits are
    // allowed and pin the position to that one value.
    int low = 0;
    int high = 100;
    int position = 0;
    int step = 10;
};

/// Moves the position (clamped) and returns the one before.
int MoveProgress(HWND bar, ProgressState& state, long long position)
{
    // The position comes in as 64 bits so that a sum beyond int is clamped instead of wrapping:
    // 150 in a range of 0 to 100 is stored as 100. A move that ends where it began repaints
    // nothing.
    const int previous = state.position;
    state.position = static_cast<int>(std::clamp<long long>(position, state.low, state.high));
    if (state.position != previous) InvalidateRect(bar, nullptr, FALSE);
    return previous;
}

LRESULT SetProgressRange(HWND bar, ProgressState& state, int low, int high)
{
    if (low > high) return 0;  // refused, nothing changes
    // The old limits are packed as two 16-bit words, so 0 to 100 returns 0x00640000, and a limit
    // beyond 16 bits loses its upper half here. PBM_GETRANGE gives the full values.
    const LRESULT previous = MAKELONG(static_cast<WORD>(state.low), static_cast<WORD>(state.high));
    state.low = low;
    state.high = high;
    // Clamps the old position again, as it may lie outside the new limits. The repaint after it is
    // still needed when the position stays put, because the same position is then a different
    // share of the range.
    MoveProgress(bar, state, state.position);
    InvalidateRect(bar, nullptr, FALSE);
    return previous;
}

LRESULT CALLBACK ProgressProc(HWND bar, UINT message, WPARAM wParam, LPARAM lParam)
{
    ProgressState* state = TrackState<ProgressState>(bar, message);
    if (!state) return DefWindowProcA(bar, message, wParam, lParam);
    switch (message) {
    case PBM_SETRANGE:
        // The SHORT casts restore the sign of each word: 0xFFFB is a limit of -5, not 65531.
        return SetProgressRange(bar, *state, static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam)));
    case PBM_SETRANGE32:
        return SetProgressRange(bar, *state, static_cast<int>(wParam), static_cast<int>(lParam));
    case PBM_GETRANGE:
        // The structure is optional; wParam alone chooses which limit is returned.
        if (auto* range = reinterpret_cast<PBRANGE*>(lParam)) *range = PBRANGE{state->low, state->high};
        return wParam ? state->low : state->high;
    case PBM_SETPOS:
        return MoveProgress(bar, *state, static_cast<int>(wParam));
    case PBM_DELTAPOS:
        return MoveProgress(bar, *state, static_cast<long long>(state->position) + static_cast<int>(wParam));
    case PBM_GETPOS:
        return state->position;
    case PBM_SETSTEP:
        return std::exchange(state->step, static_cast<int>(wParam));
    case PBM_STEPIT: {
        // With a range of 0 to 100 and a step of 10, 90 goes to 100, and the next step would reach
        // 110, so it goes to low. Reaching a limit exactly does not start over.
        long long next = static_cast<long long>(state->position) + state->step;
        if (next > state->high || next < state->low) next = state->low;  // starts over
        return MoveProgress(bar, *state, next);
    }
    default:
        return DefWindowProcA(bar, message, wParam, lParam);
    }
}

// ---------------------------------------------------------------------------------------
// Scroll bar (design note 2).

struct ScrollState {
    // Between messages minimum <= maximum, page is at most the number of positions in the range,
    // and position lies between minimum and HighestPosition.
    int minimum = 0;
    int maximum = 100;
    UINT page = 0;
    int position = 0;
    int track = 0;
    kelm::ui::detail::ScrollKeys keys;
};

int HighestPosition(const ScrollState& state)
{
    // A page covers its own first position, so a range of 0 to 100 with a page of 10 ends at 100 -
    // 9 = 91. Widening page before the subtraction makes a page of 0 give -1, which counts as 0,
    // instead of a huge unsigned number.
    const long long highest = static_cast<long long>(state.maximum) - std::max<long long>(static_cast<long long>(state.page) - 1, 0);
    // Never below minimum, so the bounds Normalise hands to std::clamp are in order.
    return static_cast<int>(std::max<long long>(highest, state.minimum));
}

void Normalise(ScrollState& state)
{
    const long long span = static_cast<long long>(state.maximum) - state.minimum + 1;
    // The page is cut first because HighestPosition reads it. With 0 to 9 and a page of 50, the
    // page becomes 10 and the only position left is 0.
    state.page = static_cast<UINT>(std::clamp<long long>(state.page, 0, std::max<long long>(span, 0)));
    state.position = std::clamp(state.position, state.minimum, HighestPosition(state));
}

LRESULT SetScrollRangeOf(HWND bar, ScrollState& state, int minimum, int maximum)
{
    const int previous = state.position;
    state.minimum = minimum;
    // Reversed limits collapse onto the minimum, so 10 and 5 give 10 to 10, where the progress bar
    // would refuse them.
    state.maximum = std::max(minimum, maximum);
    Normalise(state);
    InvalidateRect(bar, nullptr, FALSE);
    return previous;
}

LRESULT CALLBACK ScrollBarProc(HWND bar, UINT message, WPARAM wParam, LPARAM lParam)
{
    ScrollState* state = TrackState<ScrollState>(bar, message);
    if (!state) return DefWindowProcA(bar, message, wParam, lParam);
    switch (message) {
    case WM_GETDLGCODE:
        // Asks the dialog manager to leave the arrow keys to the bar instead of moving the focus
        // with them.
        return DLGC_WANTARROWS;
    case SBM_SETPOS: {
        const int previous = state->position;
        state->position = static_cast<int>(wParam);
        Normalise(*state);
        if (lParam && state->position != previous) InvalidateRect(bar, nullptr, FALSE);
        return previous;
    }
    case SBM_GETPOS:
        return state->position;
    case SBM_SETRANGE:
    case SBM_SETRANGEREDRAW:
        return SetScrollRangeOf(bar, *state, static_cast<int>(wParam), static_cast<int>(lParam));
    case SBM_GETRANGE:
        if (auto* minimum = reinterpret_cast<int*>(wParam)) *minimum = state->minimum;
        if (auto* maximum = reinterpret_cast<int*>(lParam)) *maximum = state->maximum;
        return 0;
    case SBM_SETSCROLLINFO: {
        const auto* info = reinterpret_cast<LPCSCROLLINFO>(lParam);
        if (!info) return state->position;
        // Fields whose mask bit is clear keep their old values.
        if (info->fMask & SIF_RANGE) {
            state->minimum = info->nMin;
            state->maximum = std::max(info->nMin, info->nMax);
        }
        if (info->fMask & SIF_PAGE) state->page = info->nPage;
        if (info->fMask & SIF_POS) state->position = info->nPos;
        // Runs once after all the fields are in, so the position is held to the new range and
        // page: 0 to 200 with a page of 20 turns 195 into 181.
        Normalise(*state);
        if (wParam) InvalidateRect(bar, nullptr, FALSE);
        return state->position;
    }
    case SBM_GETSCROLLINFO: {
        auto* info = reinterpret_cast<LPSCROLLINFO>(lParam);
        if (!info) return FALSE;
        if (info->fMask & SIF_RANGE) {
            info->nMin = state->minimum;
            info->nMax = state->maximum;
        }
        if (info->fMask & SIF_PAGE) info->nPage = state->page;
        if (info->fMask & SIF_POS) info->nPos = state->position;
        if (info->fMask & SIF_TRACKPOS) info->nTrackPos = state->track;
        return TRUE;
    }
    case WM_KEYDOWN:
        // The bar does not move itself: the parent sets the position.
        if (state->keys.Down(bar, kelm::ui::detail::ScrollMessageOf(bar, SBS_VERT), wParam, [](int) {})) return 0;
        break;
    case WM_KEYUP:
        // A key that is not handled here goes on to the default procedure.
        if (state->keys.Up(bar, kelm::ui::detail::ScrollMessageOf(bar, SBS_VERT), wParam)) return 0;
        break;
    case WM_KILLFOCUS:
        // The key-up of a key still held goes to the window that has the focus next, so the key is
        // forgotten here.
        state->keys.keyDown = 0;
        break;
    default:
        break;
    }
    return DefWindowProcA(bar, message, wParam, lParam);
}

// The controls answer from the moment the window layer is loaded.
const bool g_registered = [] {
    kelm::ui::detail::RegisterControlClass(PROGRESS_CLASSA, &ProgressProc);
    kelm::ui::detail::RegisterControlClass("ScrollBar", &ScrollBarProc);
    return true;
}();

}  // namespace

// ---------------------------------------------------------------------------------------
// The framework's wrappers.

BOOL CProgressCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    (void)g_registered;
    // The rectangle gives edges, while CreateEx takes a width and height. The id travels in the
    // menu argument, as Win32 has it for child windows.
    return CreateEx(0, PROGRESS_CLASSA, "", style, rect.left, rect.top, rect.right - rect.left,
                    rect.bottom - rect.top, parent ? parent->m_hWnd : nullptr,
                    reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)));
}

void CProgressCtrl::SetRange(short lower, short upper)
{
    SendMessage(PBM_SETRANGE, 0, MAKELPARAM(lower, upper));
}

void CProgressCtrl::SetRange32(int lower, int upper)
{
    SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(lower), upper);
}

void CProgressCtrl::GetRange(int& lower, int& upper)
{
    // Zeroed first, so both limits come back as 0 if nothing fills the structure in.
    PBRANGE range{};
    SendMessage(PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
    lower = range.iLow;
    upper = range.iHigh;
}

int CProgressCtrl::GetPos() { return static_cast<int>(SendMessage(PBM_GETPOS)); }
// Returns the position before the move, as OffsetPos and StepIt do. A negative argument survives
// the trip through WPARAM because the procedure casts it back to int.
int CProgressCtrl::SetPos(int position) { return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(position))); }
int CProgressCtrl::OffsetPos(int delta) { return static_cast<int>(SendMessage(PBM_DELTAPOS, static_cast<WPARAM>(delta))); }
int CProgressCtrl::SetStep(int step) { return static_cast<int>(SendMessage(PBM_SETSTEP, static_cast<WPARAM>(step))); }
int CProgressCtrl::StepIt() { return static_cast<int>(SendMessage(PBM_STEPIT)); }

BOOL CScrollBar::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return CreateEx(0, "ScrollBar", "", style, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                    parent ? parent->m_hWnd : nullptr, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)));
}

int CScrollBar::GetScrollPos() { return static_cast<int>(SendMessage(SBM_GETPOS)); }
int CScrollBar::SetScrollPos(int position, BOOL redraw)
{
    return static_cast<int>(SendMessage(SBM_SETPOS, static_cast<WPARAM>(position), redraw));
}
void CScrollBar::GetScrollRange(int* minimum, int* maximum)
{
    // Either pointer may be null; that limit is then skipped.
    SendMessage(SBM_GETRANGE, reinterpret_cast<WPARAM>(minimum), reinterpret_cast<LPARAM>(maximum));
}
void CScrollBar::SetScrollRange(int minimum, int maximum, BOOL redraw)
{
    SendMessage(redraw ? SBM_SETRANGEREDRAW : SBM_SETRANGE, static_cast<WPARAM>(minimum), maximum);
}
BOOL CScrollBar::SetScrollInfo(LPSCROLLINFO info, BOOL redraw)
{
    if (!info) return FALSE;
    // The position the bar settled on is not passed on; GetScrollPos tells whether the requested
    // one was clamped.
    SendMessage(SBM_SETSCROLLINFO, redraw, reinterpret_cast<LPARAM>(info));
    return TRUE;
}
BOOL CScrollBar::GetScrollInfo(LPSCROLLINFO info, UINT mask)
{
    if (!info) return FALSE;
    // Overwrites the caller's fMask; fields outside the mask are left as they were.
    info->fMask = mask;
    return static_cast<BOOL>(SendMessage(SBM_GETSCROLLINFO, 0, reinterpret_cast<LPARAM>(info)));
}
