// The standard controls driven as a user and a program drive them: keys and clicks in,
// state and the parent's notifications out.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/WinUI.h"
#include "platform/ui/tests/UiTestSupport.h"

namespace {

/// What a parent was told: the message, its wParam and the control (lParam).
struct Told {
    UINT message;
    WPARAM wParam;
    HWND control;
    bool operator==(const Told&) const = default;
};
std::vector<Told> g_told;

LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_DRAWITEM:
    case WM_CONTEXTMENU:
        g_told.push_back(Told{message, wParam, reinterpret_cast<HWND>(lParam)});
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

class ControlsTest : public kelm::uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        static const bool registered = [] {
            WNDCLASSA parent{};
            parent.lpfnWndProc = &ParentProc;
            parent.lpszClassName = "KelmControlParent";
            return RegisterClassA(&parent) != 0;
        }();
        ASSERT_TRUE(registered);
        m_parent = CreateWindowExA(0, "KelmControlParent", "", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 300, 200, nullptr,
                                   nullptr, nullptr, nullptr);
        ASSERT_NE(m_parent, nullptr);
        SetForegroundWindow(m_parent);
        g_told.clear();
    }
    void TearDown() override
    {
        DestroyWindow(m_parent);
        UiTest::TearDown();
    }
    HWND Make(const char* className, DWORD style, const char* text = "", int id = 100)
    {
        const HWND control = CreateWindowExA(0, className, text, WS_CHILD | WS_VISIBLE | style, 10, 10, 100, 20,
                                             m_parent, reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr,
                                             nullptr);
        EXPECT_NE(control, nullptr);
        return control;
    }
    /// Focuses the control, injects the keys and takes the messages out.
    void Keys(HWND control, std::initializer_list<UINT> keys, UINT modifiers = 0)
    {
        SetFocus(control);
        g_told.clear();
        for (UINT key : keys) kelm::ui::InjectKey(key, modifiers);
        kelm::uitest::PumpAll();
    }
    HWND m_parent = nullptr;
};

TEST_F(ControlsTest, AProgressBarClampsItsPositionAndStepsRound)
{
    const HWND bar = Make(PROGRESS_CLASSA, 0);
    struct Case {
        const char* what;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        LRESULT answer;
        int position;
    };
    const Case cases[] = {
        {"a position inside the range", PBM_SETPOS, 40, 0, 0, 40},
        {"above the range: clamped", PBM_SETPOS, 250, 0, 40, 100},
        {"below it: clamped", PBM_SETPOS, static_cast<WPARAM>(-5), 0, 100, 0},
        {"a delta", PBM_DELTAPOS, 30, 0, 0, 30},
        {"a step of 10 by default", PBM_STEPIT, 0, 0, 30, 40},
        {"a new step", PBM_SETSTEP, 25, 0, 10, 40},
        {"stepping", PBM_STEPIT, 0, 0, 40, 65},
        {"a range that shrinks clamps the position", PBM_SETRANGE, 0, MAKELPARAM(0, 50), MAKELONG(0, 100), 50},
        {"past the maximum the step starts over", PBM_STEPIT, 0, 0, 50, 0},
        {"a reversed range is refused", PBM_SETRANGE32, 60, 10, 0, 0},
        {"a 32-bit range", PBM_SETRANGE32, 1000, 200000, MAKELONG(0, 50), 1000},
        {"its positions", PBM_SETPOS, 150000, 0, 1000, 150000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SendMessageA(bar, c.message, c.wParam, c.lParam), c.answer);
        EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), c.position);
    }
    PBRANGE range{};
    EXPECT_EQ(SendMessageA(bar, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range)), 1000);
    EXPECT_EQ(range.iHigh, 200000);
    EXPECT_TRUE(kelm::ui::TakeInvalidated(bar)) << "changes are marked for rendering";
}

TEST_F(ControlsTest, AWorkerPostsProgressToTheBarsThread)
{
    CProgressCtrl bar;
    ASSERT_TRUE(bar.Create(WS_CHILD | WS_VISIBLE, RECT{0, 0, 100, 10}, CWnd::FromHandle(m_parent), 7));
    bar.SetRange(0, 10);
    std::thread worker([hwnd = bar.m_hWnd] {
        for (int position = 1; position <= 10; ++position) PostMessageA(hwnd, PBM_SETPOS, position, 0);
    });
    worker.join();
    EXPECT_EQ(bar.GetPos(), 0) << "nothing moves before the bar's thread takes the posts";
    kelm::uitest::PumpAll();
    EXPECT_EQ(bar.GetPos(), 10);
    int low = -1, high = -1;
    bar.GetRange(low, high);
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 10);
    bar.DestroyWindow();
}

TEST_F(ControlsTest, AScrollBarTellsItsParentEachKeyAndLeavesThePositionToIt)
{
    const HWND bar = Make("ScrollBar", SBS_HORZ | WS_TABSTOP);
    SCROLLINFO info{sizeof info, SIF_ALL, 0, 99, 10, 30, 0};
    EXPECT_EQ(SendMessageA(bar, SBM_SETSCROLLINFO, TRUE, reinterpret_cast<LPARAM>(&info)), 30);
    struct Case {
        UINT key;
        WPARAM code;
    };
    const Case cases[] = {
        {VK_LEFT, SB_LINELEFT},   {VK_UP, SB_LINEUP},     {VK_RIGHT, SB_LINERIGHT}, {VK_DOWN, SB_LINEDOWN},
        {VK_PRIOR, SB_PAGELEFT},  {VK_NEXT, SB_PAGERIGHT}, {VK_HOME, SB_LEFT},       {VK_END, SB_RIGHT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Keys(bar, {c.key});
        EXPECT_EQ(g_told, (std::vector<Told>{{WM_HSCROLL, MAKEWPARAM(c.code, 0), bar},
                                             {WM_HSCROLL, MAKEWPARAM(SB_ENDSCROLL, 0), bar}}));
        EXPECT_EQ(SendMessageA(bar, SBM_GETPOS, 0, 0), 30) << "the parent moves it, not the bar";
    }
    Keys(bar, {'A', VK_TAB});
    EXPECT_TRUE(g_told.empty()) << "other keys tell nothing";

    const HWND vertical = Make("ScrollBar", SBS_VERT, "", 101);
    Keys(vertical, {VK_DOWN});
    ASSERT_FALSE(g_told.empty());
    EXPECT_EQ(g_told.front(), (Told{WM_VSCROLL, MAKEWPARAM(SB_LINEDOWN, 0), vertical}));

    EnableWindow(bar, FALSE);
    g_told.clear();
    SendMessageA(bar, WM_KEYDOWN, VK_RIGHT, 0);
    EXPECT_TRUE(g_told.empty()) << "a disabled bar ignores keys";
}

TEST_F(ControlsTest, AScrollBarKeepsItsPositionInsideRangeAndPage)
{
    CScrollBar bar;
    ASSERT_TRUE(bar.Create(WS_CHILD | SBS_HORZ, RECT{0, 0, 100, 10}, CWnd::FromHandle(m_parent), 9));
    struct Case {
        const char* what;
        SCROLLINFO set;
        int position;
        UINT page;
    };
    const Case cases[] = {
        {"a position inside", {sizeof(SCROLLINFO), SIF_ALL, 0, 99, 10, 50, 0}, 50, 10},
        {"the last page starts at max - page + 1", {sizeof(SCROLLINFO), SIF_POS, 0, 0, 0, 95, 0}, 90, 10},
        {"below the minimum", {sizeof(SCROLLINFO), SIF_POS, 0, 0, 0, -3, 0}, 0, 10},
        {"a page larger than the range", {sizeof(SCROLLINFO), SIF_PAGE | SIF_POS, 0, 0, 500, 20, 0}, 0, 100},
        {"no page: up to the maximum", {sizeof(SCROLLINFO), SIF_PAGE | SIF_POS, 0, 0, 0, 99, 0}, 99, 0},
        {"a range that shrinks", {sizeof(SCROLLINFO), SIF_RANGE, -10, 10, 0, 0, 0}, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SCROLLINFO set = c.set;
        bar.SetScrollInfo(&set);
        SCROLLINFO got{sizeof got, 0, 0, 0, 0, 0, 0};
        ASSERT_TRUE(bar.GetScrollInfo(&got, SIF_ALL));
        EXPECT_EQ(got.nPos, c.position);
        EXPECT_EQ(got.nPage, c.page);
    }
    EXPECT_EQ(bar.SetScrollPos(-5), 10);
    EXPECT_EQ(bar.GetScrollPos(), -5);
    bar.SetScrollRange(0, 4);
    int minimum = 0, maximum = 0;
    bar.GetScrollRange(&minimum, &maximum);
    EXPECT_EQ(minimum, 0);
    EXPECT_EQ(maximum, 4);
    EXPECT_EQ(bar.GetScrollPos(), 0);
    bar.DestroyWindow();
}

}  // namespace
