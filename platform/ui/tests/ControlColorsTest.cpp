// Control colours asked of the parent: which WM_CTLCOLOR* each kind of control sends, the
// parent's answer taken (brush and the context's colours), and the defaults where the
// parent gives none, gives a dead brush, or the control asks nothing.
#include <vector>

#include <gtest/gtest.h>

#include "platform/res/ResourceFormats.h"
#include "platform/ui/WinUI.h"
#include "platform/ui/tests/UiTestSupport.h"

namespace {

constexpr DWORD kRed = RGB(255, 0, 0);
// Made new in SetUp and handed out by both procedures below. It has to stay alive for every
// question that is to be answered with it.
HBRUSH g_parentBrush = nullptr;
std::vector<std::pair<UINT, HWND>> g_asked;

/// Answers static colours with red text on its own brush, transparent; everything else by
/// default.
LRESULT CALLBACK PainterProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The question is logged before it is answered, so those that go on to DefWindowProcA are
    // counted too.
    if (kelm::ui::detail::IsControlColorMessage(message)) g_asked.emplace_back(message, reinterpret_cast<HWND>(lParam));
    if (message == WM_CTLCOLORSTATIC) {
        const auto dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, kRed);
        SetBkMode(dc, TRANSPARENT);
        // The answer has two halves: the text colour and mode set on the context above, and the
        // brush returned here.
        return reinterpret_cast<LRESULT>(g_parentBrush);
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// For a WM_CTLCOLOR* message the returned value is taken as the brush, not as the usual TRUE or
// FALSE, hence the cast to INT_PTR.
INT_PTR CALLBACK TintedDialogProc(HWND, UINT message, WPARAM wParam, LPARAM)
{
    if (message != WM_CTLCOLORDLG) return FALSE;
    SetBkColor(reinterpret_cast<HDC>(wParam), kRed);
    return reinterpret_cast<INT_PTR>(g_parentBrush);
}

class ControlColorsTest : public kelm::uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // The static runs the lambda in the first SetUp only. Registering the same class name
        // again would fail, and with it each later test of the fixture.
        static const bool registered = [] {
            WNDCLASSA painter{};
            painter.lpfnWndProc = &PainterProc;
            painter.lpszClassName = "KelmPainter";
            return RegisterClassA(&painter) != 0;
        }();
        ASSERT_TRUE(registered);
        g_parentBrush = CreateSolidBrush(RGB(0, 0, 255));
        g_asked.clear();
    }
    void TearDown() override
    {
        // ADialogAsksItselfAndADeadBrushGivesTheDefault deletes the brush itself and leaves null
        // here, so that one handle is not deleted twice.
        DeleteObject(g_parentBrush);
        UiTest::TearDown();
    }
};

TEST_F(ControlColorsTest, EachControlKindAsksItsParentWithItsMessage)
{
    const HWND parent = CreateWindowExA(0, "KelmPainter", "", WS_OVERLAPPED, 0, 0, 200, 100, nullptr, nullptr,
                                        nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
    struct Case {
        const char* className;
        DWORD style;
        bool disabled;
        UINT message;
        bool parentColours;  // the parent's red text on its brush, else the defaults
        DWORD defaultBackground;
    };
    const DWORD face = GetSysColor(COLOR_BTNFACE), window = GetSysColor(COLOR_WINDOW);
    // The three Edit rows show that the message follows the state and not the class: a writable,
    // enabled edit asks with WM_CTLCOLOREDIT, a read-only or disabled one as a static. PainterProc
    // colours static questions only, so parentColours is true just where the message is
    // WM_CTLCOLORSTATIC. The last row's message of 0 means that nothing is asked.
    const Case cases[] = {
        {"Static", SS_LEFT, false, WM_CTLCOLORSTATIC, true, face},
        {"Edit", ES_LEFT, false, WM_CTLCOLOREDIT, false, window},
        {"Edit", ES_READONLY, false, WM_CTLCOLORSTATIC, true, face},
        {"Edit", ES_LEFT, true, WM_CTLCOLORSTATIC, true, face},
        {"Button", BS_PUSHBUTTON, false, WM_CTLCOLORBTN, false, face},
        {"Button", BS_AUTOCHECKBOX, false, WM_CTLCOLORSTATIC, true, face},
        {"Button", BS_GROUPBOX, false, WM_CTLCOLORSTATIC, true, face},
        {"ComboBox", CBS_DROPDOWNLIST, false, WM_CTLCOLORLISTBOX, false, window},
        {"ScrollBar", 0, false, WM_CTLCOLORSCROLLBAR, false, face},
        {kelm::uitest::LoggedClass(), 0, false, 0, false, face},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.className << " " << c.style);
        const HWND control = CreateWindowExA(0, c.className, "", WS_CHILD | WS_VISIBLE | c.style, 0, 0, 50, 20, parent,
                                             reinterpret_cast<HMENU>(7), nullptr, nullptr);
        ASSERT_NE(control, nullptr);
        if (c.disabled) EnableWindow(control, FALSE);
        // Creating, showing or disabling the control may already have asked the parent, and only
        // the question put by AskControlColors is to be compared.
        g_asked.clear();
        const kelm::ui::ControlColors colors = kelm::ui::AskControlColors(control);
        EXPECT_EQ(colors.message, c.message);
        // Either exactly one question that names this control, or none when the message is 0. A
        // control that asked twice would fail here.
        const std::vector<std::pair<UINT, HWND>> asked =
            c.message ? std::vector<std::pair<UINT, HWND>>{{c.message, control}} : std::vector<std::pair<UINT, HWND>>{};
        EXPECT_EQ(g_asked, asked);
        if (c.parentColours) {
            EXPECT_EQ(colors.brush, g_parentBrush);
            EXPECT_EQ(colors.text, kRed);
            EXPECT_EQ(colors.backgroundMode, TRANSPARENT);
        } else {
            EXPECT_EQ(colors.backgroundMode, OPAQUE);
            EXPECT_EQ(colors.background, c.defaultBackground);
            // A default brush is judged by the colour it describes, since the table knows the
            // expected colour and not the handle.
            LOGBRUSH brush{};
            ASSERT_NE(GetObjectA(colors.brush, sizeof brush, &brush), 0);
            EXPECT_EQ(brush.lbColor, c.defaultBackground);
        }
        DestroyWindow(control);
    }
    DestroyWindow(parent);
}

// The dialog has no parent. It is its own procedure that is asked, first with a live brush and
// then with a deleted one.
TEST_F(ControlColorsTest, ADialogAsksItselfAndADeadBrushGivesTheDefault)
{
    kelm::res::DialogTemplate form;
    form.style = WS_POPUP;
    form.cx = 100;
    form.cy = 50;
    const std::vector<BYTE> bytes = kelm::res::WriteDialog(form);
    const HWND dialog =
        CreateDialogIndirectParamA(nullptr, bytes.data(), bytes.size(), nullptr, &TintedDialogProc, 0);
    ASSERT_NE(dialog, nullptr);
    kelm::ui::ControlColors colors = kelm::ui::AskControlColors(dialog);
    EXPECT_EQ(colors.message, WM_CTLCOLORDLG);
    EXPECT_EQ(colors.brush, g_parentBrush) << "the dialog procedure's answer is the brush itself";
    EXPECT_EQ(colors.background, kRed);

    // The variable keeps its old value after the deletion, so TintedDialogProc goes on returning a
    // handle that no longer names a brush.
    DeleteObject(g_parentBrush);  // the procedure now answers with a dead handle
    colors = kelm::ui::AskControlColors(dialog);
    EXPECT_EQ(colors.brush, GetSysColorBrush(COLOR_BTNFACE));
    g_parentBrush = nullptr;
    DestroyWindow(dialog);

    // The system brushes last whatever callers do with them.
    const HBRUSH face = GetSysColorBrush(COLOR_BTNFACE);
    DeleteObject(face);
    LOGBRUSH described{};
    EXPECT_NE(GetObjectA(face, sizeof described, &described), 0);
    EXPECT_EQ(GetSysColorBrush(COLOR_BTNFACE), face);
    // No system colour has the index 99, so there is no brush to give.
    EXPECT_EQ(GetSysColorBrush(99), nullptr);
}

}  // namespace
