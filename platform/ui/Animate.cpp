// The animation control, headless: it records what it is asked to show (Controls.h, design
// note 6) and draws nothing.
#include <string>

#include "platform/ui/ControlState.h"
#include "platform/ui/Controls.h"

using kelm::ui::AnimationState;
using kelm::ui::detail::StateOf;
using kelm::ui::detail::TrackState;

namespace {

LRESULT CALLBACK AnimateProc(HWND animation, UINT message, WPARAM wParam, LPARAM lParam)
{
    AnimationState* state = TrackState<AnimationState>(animation, message);
    if (!state) return DefWindowProcA(animation, message, wParam, lParam);
    switch (message) {
    case ACM_OPENA: {
        // Each open request first resets the whole state, so no earlier name, resource id or
        // playback survives it, even when the new name is null.
        const auto* name = reinterpret_cast<const char*>(lParam);
        *state = AnimationState{};
        if (!name) return TRUE;  // closed
        state->open = true;
        // A resource id travels in the low word of the pointer value, so it must be told apart
        // before the pointer is read as text.
        if (IS_INTRESOURCE(name)) state->resourceId = LOWORD(lParam);
        else state->resourceName = name;
        return TRUE;
    }
    case ACM_PLAY:
        if (!state->open) return FALSE;
        state->playing = true;
        // Nothing counts the repeats down: playing stays true until ACM_STOP or the next
        // ACM_OPENA.
        state->repeat = static_cast<UINT>(wParam);
        return TRUE;
    case ACM_STOP:
        state->playing = false;
        return TRUE;
    case ACM_ISPLAYING:
        return state->playing ? TRUE : FALSE;
    default:
        return DefWindowProcA(animation, message, wParam, lParam);
    }
}

// The control answers from the moment the window layer is loaded.
const bool g_registered = [] {
    kelm::ui::detail::RegisterControlClass(ANIMATE_CLASSA, &AnimateProc);
    return true;
}();

}  // namespace

AnimationState kelm::ui::AnimationOf(HWND animation)
{
    (void)g_registered;
    // A window of another class and an animation without state both yield a default state, and the
    // caller gets a copy.
    if (ClassNameOf(animation) != ANIMATE_CLASSA) return {};
    const AnimationState* state = StateOf<AnimationState>(animation);
    return state ? *state : AnimationState{};
}
