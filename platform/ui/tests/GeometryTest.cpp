// Window rectangles over the frame model: frames per style, moving and sizing with the
// messages that follow, the main frame's smallest size, and coordinate mapping.
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/WinUI.h"
#include "platform/ui/tests/UiTestSupport.h"

namespace {

struct Moves {
    std::vector<std::pair<UINT, LPARAM>> seen;  // WM_MOVE and WM_SIZE with their lParam
};
// Global because FrameProc is a plain callback without an object to record into. Windows of the
// class share it, so a test clears it before each step.
Moves g_moves;

// Records before handling, so a message is noted whatever becomes of it. Apart from the size
// limit, everything goes to the default procedure.
LRESULT CALLBACK FrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_MOVE || message == WM_SIZE) g_moves.seen.emplace_back(message, lParam);
    if (message == WM_GETMINMAXINFO) {
        // The main frame's smallest size.
        auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
        // The limit is for the outer size, frame included. A request for 300 by 200 therefore ends
        // at 792 by 592.
        limits->ptMinTrackSize = POINT{792, 592};
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

const char* FrameClass()
{
    // The static's initialiser registers the class on the first call and is skipped afterwards, so
    // Make can call this for each window without registering the name twice.
    static const bool registered = [] {
        WNDCLASSA frame{};
        frame.lpfnWndProc = &FrameProc;
        frame.lpszClassName = "KelmFrame";
        return RegisterClassA(&frame) != 0;
    }();
    (void)registered;
    return "KelmFrame";
}

class GeometryTest : public kelm::uitest::UiTest {
protected:
    // For a child window the menu parameter of CreateWindowExA carries the control id, hence the
    // cast. The window is remembered, so tests need not destroy what they make.
    HWND Make(DWORD style, DWORD exStyle, int x, int y, int width, int height, HWND parent = nullptr, int id = 0)
    {
        const HWND window = CreateWindowExA(exStyle, FrameClass(), "", style, x, y, width, height, parent,
                                            reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
        EXPECT_NE(window, nullptr);
        m_made.push_back(window);
        return window;
    }
    void TearDown() override
    {
        // Destroying a parent destroys its children too, and a test may have destroyed a window
        // itself, so each handle is checked first. The windows go before the base class tears down
        // its part.
        for (HWND window : m_made)
            if (IsWindow(window)) DestroyWindow(window);
        UiTest::TearDown();
    }
    std::vector<HWND> m_made;
};

TEST_F(GeometryTest, FramesFollowTheStylesAndAdjustingGivesTheClientSizeBack)
{
    struct Case {
        const char* what;
        DWORD style;
        DWORD exStyle;
        BOOL menu;
        RECT frame;  // left, top, right, bottom added around the client area
    };
    // The top value contains the caption: 4 of border and 19 more make 23, and a menu bar adds
    // another 19 for 42. Windows without a caption have the same width on all four sides.
    const Case cases[] = {
        {"overlapped window", WS_OVERLAPPEDWINDOW, 0, FALSE, {4, 23, 4, 4}},
        {"with a menu bar", WS_OVERLAPPEDWINDOW, 0, TRUE, {4, 42, 4, 4}},
        {"dialog", WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, WS_EX_DLGMODALFRAME, FALSE, {3, 22, 3, 3}},
        {"frame without caption", WS_POPUP | WS_DLGFRAME, 0, FALSE, {3, 3, 3, 3}},
        {"bordered popup", WS_POPUP | WS_BORDER, 0, FALSE, {1, 1, 1, 1}},
        {"client edge", WS_CHILD | WS_BORDER, WS_EX_CLIENTEDGE, FALSE, {3, 3, 3, 3}},
        {"static edge", WS_CHILD, WS_EX_STATICEDGE, FALSE, {1, 1, 1, 1}},
        {"bare child", WS_CHILD, 0, FALSE, {0, 0, 0, 0}},
    };
    const HWND parent = Make(WS_OVERLAPPEDWINDOW, 0, 0, 0, 900, 700);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A client area of 100 by 50. For the overlapped window it grows to left 6, top -3, right
        // 114, bottom 74, an outer size of 108 by 77.
        RECT rect{10, 20, 110, 70};
        ASSERT_TRUE(AdjustWindowRectEx(&rect, c.style, c.menu, c.exStyle));
        EXPECT_EQ(rect.left, 10 - c.frame.left);
        EXPECT_EQ(rect.top, 20 - c.frame.top);
        EXPECT_EQ(rect.right, 110 + c.frame.right);
        EXPECT_EQ(rect.bottom, 70 + c.frame.bottom);
        if (c.menu) continue;  // windows here carry no menu bar
        const HWND window = Make(c.style, c.exStyle, rect.left, rect.top, rect.right - rect.left,
                                 rect.bottom - rect.top, (c.style & WS_CHILD) ? parent : nullptr);
        RECT client{};
        GetClientRect(window, &client);
        // The way back: a window made with the adjusted size must have the 100 by 50 client area
        // that the adjustment started from.
        EXPECT_EQ(client.right, 100);
        EXPECT_EQ(client.bottom, 50);
    }
}

TEST_F(GeometryTest, MovingAndSizingSendWhatChangedAndKeepTheSmallestSize)
{
    const HWND frame = Make(WS_OVERLAPPEDWINDOW, 0, 0, 0, 800, 600);
    const HWND child = Make(WS_CHILD | WS_BORDER, 0, 5, 5, 50, 20, frame);
    struct Case {
        const char* what;
        HWND window;
        int x, y, width, height;
        UINT flags;
        std::vector<std::pair<UINT, LPARAM>> seen;
        RECT after;  // GetWindowRect
    };
    // The steps build on one another. WM_MOVE carries the client area's origin, so a move to (10,
    // 20) reports (14, 43); WM_SIZE carries the client size, so 900 by 700 reports 892 by 673. The
    // child's messages are relative to its parent, (31, 41) inside its border, while its window
    // rectangle is on the screen: 14 + 30 = 44 and 43 + 40 = 83.
    const Case cases[] = {
        {"a move", frame, 10, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER,
         {{WM_MOVE, MAKELPARAM(14, 43)}}, {10, 20, 810, 620}},
        {"nothing changes", frame, 10, 20, 800, 600, SWP_NOZORDER, {}, {10, 20, 810, 620}},
        {"a size", frame, 0, 0, 900, 700, SWP_NOMOVE, {{WM_SIZE, MAKELPARAM(892, 673)}}, {10, 20, 910, 720}},
        {"below the smallest size", frame, 0, 0, 300, 200, SWP_NOMOVE, {{WM_SIZE, MAKELPARAM(784, 565)}},
         {10, 20, 802, 612}},
        {"a child is placed in its parent's client area", child, 30, 40, 60, 22, SWP_NOZORDER,
         {{WM_MOVE, MAKELPARAM(31, 41)}, {WM_SIZE, MAKELPARAM(58, 20)}}, {44, 83, 104, 105}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_moves.seen.clear();
        ASSERT_TRUE(SetWindowPos(c.window, HWND_TOP, c.x, c.y, c.width, c.height, c.flags));
        // Comparing the whole list also proves what was not sent: a pure move gives no WM_SIZE,
        // and a call that changes nothing gives no message.
        EXPECT_EQ(g_moves.seen, c.seen);
        RECT rect{};
        GetWindowRect(c.window, &rect);
        EXPECT_EQ(rect.left, c.after.left);
        EXPECT_EQ(rect.top, c.after.top);
        EXPECT_EQ(rect.right, c.after.right);
        EXPECT_EQ(rect.bottom, c.after.bottom);
    }
    // Called for its effect: it clears what the steps above marked for repainting, so the next
    // answer belongs to MoveWindow alone.
    kelm::ui::TakeInvalidated(child);
    EXPECT_TRUE(MoveWindow(child, 0, 0, 10, 10, FALSE));
    EXPECT_FALSE(kelm::ui::TakeInvalidated(child)) << "no repaint asked";
    EXPECT_TRUE(MoveWindow(child, 1, 0, 10, 10, TRUE));
    EXPECT_TRUE(kelm::ui::TakeInvalidated(child));
    EXPECT_FALSE(kelm::ui::TakeInvalidated(child)) << "taken once";
    EXPECT_TRUE(InvalidateRect(child, nullptr, TRUE));
    EXPECT_TRUE(kelm::ui::TakeInvalidated(child));
}

TEST_F(GeometryTest, PointsMapBetweenClientAreasAndTheScreen)
{
    const HWND frame = Make(WS_OVERLAPPEDWINDOW, 0, 100, 50, 800, 600);  // client at (104, 73)
    const HWND panel = Make(WS_CHILD | WS_BORDER, 0, 10, 10, 200, 100, frame);  // client at (115, 84)
    const HWND button = Make(WS_CHILD, 0, 5, 6, 40, 20, panel);               // client at (120, 90)
    POINT point{1, 2};
    ASSERT_TRUE(ClientToScreen(button, &point));
    // The button's client origin is (120, 90), so the point (1, 2) becomes (121, 92). Going back
    // into the frame subtracts (104, 73) and leaves (17, 19).
    EXPECT_EQ(point.x, 121);
    EXPECT_EQ(point.y, 92);
    ASSERT_TRUE(ScreenToClient(frame, &point));
    EXPECT_EQ(point.x, 17);
    EXPECT_EQ(point.y, 19);

    POINT corners[2] = {{0, 0}, {40, 20}};
    // The return value packs the shift applied to the points: 120 - 104 = 16 across in the low
    // word and 90 - 73 = 17 down in the high word. The corner (40, 20) so becomes (56, 37).
    const int shift = MapWindowPoints(button, frame, corners, 2);
    EXPECT_EQ(LOWORD(shift), 16);
    EXPECT_EQ(HIWORD(shift), 17);
    EXPECT_EQ(corners[1].x, 56);
    EXPECT_EQ(corners[1].y, 37);

    const HWND gone = Make(WS_CHILD, 0, 0, 0, 1, 1, frame);
    DestroyWindow(gone);
    // A result of 0 is also what two areas with the same origin give, so the last error is needed
    // to recognise the failure.
    EXPECT_EQ(MapWindowPoints(gone, nullptr, corners, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    RECT rect{};
    EXPECT_FALSE(GetWindowRect(gone, &rect));
    EXPECT_FALSE(ClientToScreen(gone, &point));
}

}  // namespace

namespace {

// Lists the children from top to bottom: GW_CHILD gives the topmost one and GW_HWNDNEXT the one
// below it. A parent without children gives an empty list.
std::vector<HWND> StackOf(HWND parent)
{
    std::vector<HWND> order;
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) order.push_back(child);
    return order;
}

}  // namespace

TEST_F(GeometryTest, SetWindowPosRestacksSiblingsUnlessToldNotTo)
{
    const HWND parent = Make(WS_OVERLAPPED, 0, 0, 0, 200, 100);
    const HWND a = Make(WS_CHILD, 0, 0, 0, 10, 10, parent, 1), b = Make(WS_CHILD, 0, 0, 0, 10, 10, parent, 2),
               c = Make(WS_CHILD, 0, 0, 0, 10, 10, parent, 3);
    // A top-level window, so it is no sibling of a, b and c and cannot be the place to insert one
    // of them.
    const HWND stranger = Make(WS_OVERLAPPED, 0, 0, 0, 10, 10);
    ASSERT_EQ(StackOf(parent), (std::vector<HWND>{a, b, c})) << "creation order";

    struct Case {
        const char* what;
        HWND window;
        HWND insertAfter;
        UINT flags;
        BOOL succeeds;
        std::vector<HWND> order;
    };
    // With both flags the zeros passed for position and size are ignored, and just the stacking
    // can change.
    constexpr UINT kKeep = SWP_NOMOVE | SWP_NOSIZE;
    // Each step starts from the order the previous one left. From {a, b, c}, raising c gives {c,
    // a, b}, lowering it again gives {a, b, c}, and placing a below b gives {b, a, c}. The refused
    // step must leave the order as it was.
    const Case cases[] = {
        {"to the top", c, HWND_TOP, kKeep, TRUE, {c, a, b}},
        {"to the bottom", c, HWND_BOTTOM, kKeep, TRUE, {a, b, c}},
        {"below a sibling", a, b, kKeep, TRUE, {b, a, c}},
        {"below itself: nothing moves", a, a, kKeep, TRUE, {b, a, c}},
        {"topmost counts as the top", c, HWND_TOPMOST, kKeep, TRUE, {c, b, a}},
        {"SWP_NOZORDER keeps the order", b, HWND_BOTTOM, kKeep | SWP_NOZORDER, TRUE, {c, b, a}},
        {"below a window that is no sibling: refused", a, stranger, kKeep, FALSE, {c, b, a}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(SetWindowPos(k.window, k.insertAfter, 0, 0, 0, 0, k.flags), k.succeeds);
        EXPECT_EQ(StackOf(parent), k.order);
        // The first and last sibling can be asked for from any of them, so a serves throughout,
        // wherever it stands.
        EXPECT_EQ(GetWindow(a, GW_HWNDFIRST), k.order.front());
        EXPECT_EQ(GetWindow(a, GW_HWNDLAST), k.order.back());
    }
    RECT place{};
    GetWindowRect(c, &place);
    EXPECT_EQ(place.right - place.left, 10) << "restacking alone leaves the size";
}
