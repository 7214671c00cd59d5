/*
 * Turns the state of standard controls into the short suffixes that a window snapshot prints, and
 * finds the point at which to click a list box row. Each part function reads its control live and
 * returns text that starts with a space, or no text, so a caller can append it as it is.
 * ControlParts and ControlRows pair these functions with window class names, and the harness loads
 * both tables into its maps under the lower-cased name.
 */
#include "platform/ui/testing/SnapshotParts.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/ui/WinUI.h"
#include "platform/ui/testing/UiHarness.h"

namespace kelm::uitesting {
namespace {

std::string ButtonPart(HWND button)
{
    // The face as the front end shows it: pressed, with a picture, and the check state of
    // the kinds that have one.
    const kelm::ui::ButtonFace face = kelm::ui::ButtonFaceOf(button);
    std::string part;
    if (face.state & ODS_SELECTED) part += " pressed";
    if (face.image) part += " image";
    // The low four bits of the style hold the button's kind. Push buttons, group boxes and
    // owner-drawn buttons have no check state, so they return before the check text is added.
    switch (GetWindowLongPtrA(button, GWL_STYLE) & 0x0F) {
    case BS_PUSHBUTTON:
    case BS_GROUPBOX:
    case BS_OWNERDRAW: return part;
    case BS_DEFPUSHBUTTON: return part + " default";
    default: break;
    }
    return part + (face.check == BST_CHECKED         ? " checked"
                   : face.check == BST_INDETERMINATE ? " indeterminate"
                                                     : " unchecked");
}

std::string EditPart(HWND edit)
{
    DWORD start = 0, end = 0;
    // The positions are fetched through the pointers because the message's return value has only
    // 16 bits for each. A caret with no selection gives equal numbers, such as "sel=3-3".
    SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    return " sel=" + std::to_string(start) + "-" + std::to_string(end);
}

std::string ProgressPart(HWND bar)
{
    return " pos=" + std::to_string(SendMessageA(bar, PBM_GETPOS, 0, 0));
}

std::string ScrollPart(HWND bar)
{
    INT low = 0, high = 0;
    SendMessageA(bar, SBM_GETRANGE, reinterpret_cast<WPARAM>(&low), reinterpret_cast<LPARAM>(&high));
    return " pos=" + std::to_string(SendMessageA(bar, SBM_GETPOS, 0, 0)) + " range=" + std::to_string(low) + "-" +
           std::to_string(high);
}

std::string ListBoxPart(HWND list)
{
    // With no row selected LB_GETCURSEL answers LB_ERR, which prints as "sel=-1".
    return " sel=" + std::to_string(SendMessageA(list, LB_GETCURSEL, 0, 0)) +
           " count=" + std::to_string(SendMessageA(list, LB_GETCOUNT, 0, 0));
}

std::string UpDownPart(HWND control)
{
    int lower = 0, upper = 0;
    SendMessageA(control, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&lower), reinterpret_cast<LPARAM>(&upper));
    return " pos=" + std::to_string(SendMessageA(control, UDM_GETPOS32, 0, 0)) + " range=" + std::to_string(lower) + ".." +
           std::to_string(upper);
}

/// A list box's row, shown when it lies between the top index and the list's bottom.
bool ListBoxRow(HWND list, int index, POINT* at)
{
    const auto top = static_cast<int>(SendMessageA(list, LB_GETTOPINDEX, 0, 0));
    // The height of row 0 stands for every row, so the arithmetic below needs rows of equal
    // height.
    const auto height = static_cast<int>(SendMessageA(list, LB_GETITEMHEIGHT, 0, 0));
    RECT client{};
    GetClientRect(list, &client);
    if (index < top || index >= SendMessageA(list, LB_GETCOUNT, 0, 0) || height <= 0) return false;
    // The middle of the row: with top index 2 and rows 16 high, index 4 gives (4 - 2) * 16 + 8 =
    // 40.
    const int y = (index - top) * height + height / 2;
    // A row cut off by the lower edge still counts as shown while its middle is inside the client
    // area.
    if (y >= client.bottom) return false;
    *at = POINT{client.right / 2, y};
    return true;
}

// The clip an animation control has open and whether it plays.
std::string AnimationPart(HWND animation)
{
    const kelm::ui::AnimationState state = kelm::ui::AnimationOf(animation);
    if (!state.open) return " closed";
    // A clip opened by name has a resource name; otherwise its numeric id is printed.
    const std::string clip = state.resourceName.empty() ? std::to_string(state.resourceId) : state.resourceName;
    return " open " + clip + (state.playing ? " playing" : " stopped");
}

}  // namespace

std::vector<std::pair<std::string, RowLocator>> detail::ControlRows() { return {{"ListBox", &ListBoxRow}}; }

std::vector<std::pair<std::string, SnapshotPart>> detail::ControlParts()
{
    return {
        {"Button", &ButtonPart},
        {"Edit", &EditPart},
        {"ListBox", &ListBoxPart},
        {"msctls_updown32", &UpDownPart},
        {"msctls_progress32", &ProgressPart},
        {"ScrollBar", &ScrollPart},
        {"SysAnimate32", &AnimationPart},
    };
}

}  // namespace kelm::uitesting
