// Up-down controls driven by keys, clicks and messages: the position and what the parent
// is told (UDN_DELTAPOS, then the scroll message), in order.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/UpDown.h"
#include "platform/ui/WinUI.h"
#include "platform/ui/tests/UiTestSupport.h"

namespace {

std::vector<std::string> g_told;  // "delta <position> <delta>" or "scroll <code> <position>"
bool g_refuse = false;            // the parent refuses each step

LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        // Notices from other controls or of other kinds are not recorded, so the expected lists
        // hold for the control with id 100 alone.
        if (header->code != UDN_DELTAPOS || header->idFrom != 100) return 0;
        const auto* change = reinterpret_cast<const NMUPDOWN*>(lParam);
        g_told.push_back("delta " + std::to_string(change->iPos) + " " + std::to_string(change->iDelta));
        // A nonzero answer to UDN_DELTAPOS cancels the step.
        return g_refuse ? 1 : 0;
    }
    case WM_VSCROLL:
    case WM_HSCROLL:
        // Code 4 is SB_THUMBPOSITION and 8 is SB_ENDSCROLL. The high word goes through SHORT so
        // that a negative position would not print as a large one.
        g_told.push_back(std::string(message == WM_VSCROLL ? "vscroll " : "hscroll ") + std::to_string(LOWORD(wParam)) + " " +
                         std::to_string(static_cast<SHORT>(HIWORD(wParam))));
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

class UpDownTest : public kelm::uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        g_told.clear();
        g_refuse = false;
        m_parent = kelm::uitest::MakeForeground("KelmUpDownParent", &ParentProc, 300, 200);
        ASSERT_NE(m_parent, nullptr);
    }
    void TearDown() override
    {
        // MakeForeground does not register its window for cleanup, so it is destroyed here with
        // its child controls, while the base fixture's off-thread handler is still installed.
        DestroyWindow(m_parent);
        UiTest::TearDown();
    }
    HWND Make(const char* className, DWORD style, int id, int x)
    {
        const HWND made = CreateWindowExA(0, className, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, x, 10, 60, 20,
                                          m_parent, reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
        EXPECT_NE(made, nullptr);
        return made;
    }
    static LRESULT Pos(HWND control) { return SendMessageA(control, UDM_GETPOS32, 0, 0); }
    HWND m_parent = nullptr;
};

TEST_F(UpDownTest, BesideATrackBarUpAndDownStepWithEveryPressAndStayAtTheEnds)
{
    const HWND slider = Make("msctls_trackbar32", 0, 101, 10);
    const HWND spin = Make("msctls_updown32", 0, 100, 80);
    SendMessageA(spin, UDM_SETRANGE, 0, MAKELONG(1, 2));  // as the caller writes it: upper 1, lower 2
    // UDM_SETPOS reads the position from the low word, so this starts at 1, the upper end.
    SendMessageA(spin, UDM_SETPOS, 0, MAKELONG(1, 0));
    EXPECT_EQ(SendMessageA(spin, UDM_GETRANGE, 0, 0), MAKELONG(1, 2));
    SetFocus(spin);
    struct Step {
        const char* what;
        UINT key;
        LRESULT position;
        std::vector<std::string> told;
    };
    // Up heads for the upper value, which is the smaller one here, so its delta is -1. The delta
    // notice carries the old position and the scroll messages the new one: Up from 2 tells "delta
    // 2 -1", then 1 twice. A press at an end is still told although the position stays.
    const std::vector<Step> steps = {
        {"Up at the upper end: -1, staying", VK_UP, 1, {"delta 1 -1", "vscroll 4 1", "vscroll 8 1"}},
        {"Down: +1", VK_DOWN, 2, {"delta 1 1", "vscroll 4 2", "vscroll 8 2"}},
        {"Down at the lower end: +1, staying", VK_DOWN, 2, {"delta 2 1", "vscroll 4 2", "vscroll 8 2"}},
        {"Up: -1", VK_UP, 1, {"delta 2 -1", "vscroll 4 1", "vscroll 8 1"}},
        {"Left is no step", VK_LEFT, 1, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        g_told.clear();
        kelm::ui::InjectKey(step.key);
        kelm::uitest::PumpAll();
        EXPECT_EQ(g_told, step.told);
        EXPECT_EQ(Pos(spin), step.position);
    }
    // The spin was made without UDS_AUTOBUDDY, so it does not take the slider as its buddy.
    EXPECT_EQ(SendMessageA(slider, TBM_GETPOS, 0, 0), 0) << "the track bar beside it is left alone";

    // A refused step leaves the position and sends no scroll message.
    g_refuse = true;
    g_told.clear();
    // The position is still 1 from the last step, so Down asks for 2 and the parent turns it down.
    SendMessageA(spin, WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(g_told, (std::vector<std::string>{"delta 1 1"}));
    EXPECT_EQ(Pos(spin), 1);
}

TEST_F(UpDownTest, PositionsAreClampedWrapsGoRoundAndTheBuddyShowsThePosition)
{
    const HWND edit = Make("Edit", 0, 102, 10);
    // UDS_AUTOBUDDY picks the window before the control in z-order, so the edit has to be made
    // first; UDS_SETBUDDYINT then keeps its text equal to the position.
    const HWND spin = Make("msctls_updown32", UDS_AUTOBUDDY | UDS_SETBUDDYINT | UDS_WRAP, 100, 80);
    EXPECT_EQ(reinterpret_cast<HWND>(SendMessageA(spin, UDM_GETBUDDY, 0, 0)), edit);
    SendMessageA(spin, UDM_SETRANGE32, 0, 10);  // lower 0, upper 10: up is +1
    struct Case {
        UINT message;
        LPARAM position;
        LRESULT previous;
        LRESULT now;
    };
    // Each case starts where the one before ended, so their order matters: 50 is cut to 10, -5 to
    // 0, 7 fits, and -3 gives 0. The last one shows that the low word is read as signed; as 65533
    // it would be cut to 10.
    for (const Case& set : {Case{UDM_SETPOS32, 50, 0, 10}, Case{UDM_SETPOS32, -5, 10, 0}, Case{UDM_SETPOS, MAKELONG(7, 0), 0, 7},
                            Case{UDM_SETPOS, MAKELONG(static_cast<WORD>(-3), 0), 7, 0}}) {
        EXPECT_EQ(SendMessageA(spin, set.message, 0, set.position), set.previous);
        EXPECT_EQ(Pos(spin), set.now);
    }
    char text[16] = {};
    GetWindowTextA(edit, text, sizeof text);
    EXPECT_STREQ(text, "0");

    // Wrapping: down from the lower end goes round to the upper one.
    SetFocus(spin);
    kelm::ui::InjectKey(VK_DOWN);
    kelm::uitest::PumpAll();
    // The list was not cleared since SetUp, so this also shows that setting positions by message
    // tells the parent nothing.
    EXPECT_EQ(g_told, (std::vector<std::string>{"delta 0 -1", "vscroll 4 10", "vscroll 8 10"}));
    EXPECT_EQ(Pos(spin), 10);
    GetWindowTextA(edit, text, sizeof text);
    EXPECT_STREQ(text, "10");

    // A click on the upper half steps up, the lower half down.
    g_told.clear();
    // The control is 20 high, so y 2 falls in the upper half and y 18 in the lower. From 10, the
    // first click wraps to 0 and the second wraps back to 10.
    kelm::ui::InjectMouse(spin, WM_LBUTTONDOWN, 5, 2);
    kelm::ui::InjectMouse(spin, WM_LBUTTONDOWN, 5, 18);
    kelm::uitest::PumpAll();
    EXPECT_EQ(g_told, (std::vector<std::string>{"delta 10 1", "vscroll 4 0", "vscroll 8 0", "delta 0 -1", "vscroll 4 10",
                                                "vscroll 8 10"}));
}

TEST_F(UpDownTest, TheWrapperTakesTheRangeInEitherOrder)
{
    CWnd parent;
    parent.Attach(m_parent);
    CSpinButtonCtrl spin;
    ASSERT_TRUE(spin.Create(WS_CHILD | WS_VISIBLE, RECT{0, 0, 16, 24}, &parent, 100));
    spin.SetRange(2, 1);
    int lower = 0, upper = 0;
    spin.GetRange(lower, upper);
    EXPECT_EQ(lower, 2);
    EXPECT_EQ(upper, 1);
    EXPECT_EQ(spin.GetPos(), 1) << "the first position is clamped into the range";
    // SetPos returns the position it replaces, 1; the 5 is cut to 2, the larger end, although 2
    // was given as the lower one.
    EXPECT_EQ(spin.SetPos(5), 1);
    EXPECT_EQ(spin.GetPos(), 2);
    spin.SetRange32(-100, 100);
    spin.GetRange32(lower, upper);
    EXPECT_EQ(lower, -100);
    EXPECT_EQ(upper, 100);
    EXPECT_EQ(spin.SetPos32(-50), 2);
    // Starts as TRUE so that FALSE afterwards proves the call wrote it.
    BOOL error = TRUE;
    EXPECT_EQ(spin.GetPos32(&error), -50);
    EXPECT_FALSE(error);
    EXPECT_EQ(spin.GetBuddy(), nullptr);
    spin.DestroyWindow();
    // Hands the window back to the fixture, whose TearDown destroys it.
    parent.Detach();
}

}  // namespace
