// Focus and activation: the order of WM_ACTIVATE, WM_KILLFOCUS and WM_SETFOCUS, the CBT
// hook's cancel, and where the focus goes when its window is hidden, disabled or destroyed.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/tests/UiTestSupport.h"

using kelm::uitest::Log;
using kelm::uitest::MakeWindow;
using Strings = std::vector<std::string>;

namespace {

// Compares the focus and activation messages that named windows receive, and the CBT hook calls
// before them, with the order expected of Win32. Windows report to a shared log, which SetUp
// narrows to the messages of interest and which a test empties with Take before the action it
// judges. In the table test each case starts from the focus and activation that the one before it
// left. The other tests look at the focus from inside a message, and at where it goes when its
// window is hidden, disabled or destroyed.
class FocusTest : public kelm::uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // Creating, naming, showing and destroying windows sends these too, and they would hide
        // the focus order being compared.
        Log().Ignore({WM_GETTEXT, WM_GETTEXTLENGTH, WM_SETTEXT, WM_NCCREATE, WM_CREATE, WM_PARENTNOTIFY,
                      WM_SHOWWINDOW, WM_ENABLE, WM_DESTROY, WM_NCDESTROY});
    }
    void TearDown() override
    {
        // Done here and not in the test, so that a failed assertion can't leave the hook running
        // in later tests on this thread.
        if (m_hook) UnhookWindowsHookEx(m_hook);
        UiTest::TearDown();
    }
    HHOOK m_hook = nullptr;
};

HWND g_refuseFocus = nullptr;     // HCBT_SETFOCUS for it is cancelled
HWND g_refuseActivate = nullptr;  // HCBT_ACTIVATE for it is cancelled
// Filled by CbtHook and cleared before each case.
std::vector<std::string> g_cbt;

// Each request is noted before it may be refused, so a cancelled one appears in the list too.
// Returning nonzero cancels the action; other codes, such as those for window creation, go on to
// the next hook.
LRESULT CALLBACK CbtHook(int code, WPARAM wParam, LPARAM lParam)
{
    const auto window = reinterpret_cast<HWND>(wParam);
    if (code == HCBT_SETFOCUS) {
        g_cbt.push_back("HCBT_SETFOCUS " + Log().NameOf(window) + " from " +
                        Log().NameOf(reinterpret_cast<HWND>(lParam)));
        // The null check matters: without it, SetFocus(nullptr) would match an unset g_refuseFocus
        // and be cancelled.
        if (g_refuseFocus && window == g_refuseFocus) return 1;
    }
    if (code == HCBT_ACTIVATE) {
        const auto* activate = reinterpret_cast<const CBTACTIVATESTRUCT*>(lParam);
        g_cbt.push_back("HCBT_ACTIVATE " + Log().NameOf(window) + " from " + Log().NameOf(activate->hWndActive));
        if (g_refuseActivate && window == g_refuseActivate) return 1;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST_F(FocusTest, FocusMovesInWin32sOrderAndTheCbtHookMayCancel)
{
    m_hook = SetWindowsHookExA(WH_CBT, &CbtHook, nullptr, GetCurrentThreadId());
    ASSERT_NE(m_hook, nullptr);
    const HWND frame = MakeWindow("frame");
    const HWND list = MakeWindow("list", WS_CHILD, frame, 1);
    const HWND edit = MakeWindow("edit", WS_CHILD, frame, 2);
    // A popup owned by the frame is a top window itself, so a focus inside it moves the activation
    // away from the frame.
    const HWND dialog = MakeWindow("dialog", WS_POPUP, frame);
    const HWND ok = MakeWindow("ok", WS_CHILD, dialog, 3);
    g_refuseFocus = g_refuseActivate = nullptr;

    struct Case {
        const char* what;
        HWND target;
        HWND refuseFocus;
        HWND refuseActivate;
        // The focus from before the call, not the last window to lose it on the way. Null stands
        // both for no earlier focus and for a refusal.
        HWND returned;  // what SetFocus answers
        HWND focusAfter;
        Strings hooks;
        Strings messages;
    };
    // The order matters, as the focus runs on from case to case: list, edit, edit, edit, edit, ok,
    // none. In the first case WM_ACTIVATE's default handling gives the frame the focus, so the
    // list is told it came from the frame although SetFocus returns null.
    const Case cases[] = {
        {"the first focus activates its top window, whose default handling takes the focus on the way",
         list, nullptr, nullptr, nullptr, list,
         {"HCBT_SETFOCUS list from 0", "HCBT_ACTIVATE frame from 0", "HCBT_SETFOCUS frame from 0"},
         {"frame:WM_ACTIVATE(1,0)", "frame:WM_SETFOCUS(0)", "frame:WM_KILLFOCUS(list)", "list:WM_SETFOCUS(frame)"}},
        {"a sibling: WM_KILLFOCUS to the old window before WM_SETFOCUS to the new one",
         edit, nullptr, nullptr, list, edit,
         {"HCBT_SETFOCUS edit from list"},
         {"list:WM_KILLFOCUS(edit)", "edit:WM_SETFOCUS(list)"}},
        {"the window that has it: nothing happens", edit, nullptr, nullptr, edit, edit, {}, {}},
        {"the hook cancels the focus: nothing else happens",
         list, list, nullptr, nullptr, edit,
         {"HCBT_SETFOCUS list from edit"},
         {}},
        {"the hook cancels the activation: the focus stays",
         ok, nullptr, dialog, nullptr, edit,
         {"HCBT_SETFOCUS ok from edit", "HCBT_ACTIVATE dialog from frame"},
         {}},
        {"another top window: deactivation, activation, then the focus",
         ok, nullptr, nullptr, edit, ok,
         {"HCBT_SETFOCUS ok from edit", "HCBT_ACTIVATE dialog from frame", "HCBT_SETFOCUS dialog from edit"},
         {"frame:WM_ACTIVATE(0,dialog)", "dialog:WM_ACTIVATE(1,frame)", "edit:WM_KILLFOCUS(dialog)",
          "dialog:WM_SETFOCUS(edit)", "dialog:WM_KILLFOCUS(ok)", "ok:WM_SETFOCUS(dialog)"}},
        {"null takes the focus away", nullptr, nullptr, nullptr, ok, nullptr,
         {"HCBT_SETFOCUS 0 from ok"},
         {"ok:WM_KILLFOCUS(0)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_refuseFocus = c.refuseFocus;
        g_refuseActivate = c.refuseActivate;
        g_cbt.clear();
        // Drops whatever earlier calls logged, so the comparison below sees this case alone.
        Log().Take();
        EXPECT_EQ(SetFocus(c.target), c.returned);
        EXPECT_EQ(GetFocus(), c.focusAfter);
        EXPECT_EQ(g_cbt, c.hooks);
        EXPECT_EQ(Log().Take(), c.messages);
    }
    // Taking the focus away with null left the activation where the last case but one had put it.
    EXPECT_EQ(GetActiveWindow(), dialog);
}

HWND g_focusSeen = nullptr;

LRESULT CALLBACK SeesFocusOnKill(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Asks during the message, since after SetFocus returns the old order and the new one look
    // alike.
    if (message == WM_KILLFOCUS) g_focusSeen = GetFocus();
    return DefWindowProcA(window, message, wParam, lParam);
}

TEST_F(FocusTest, TheFocusHasMovedWhenWmKillFocusArrives)
{
    const HWND frame = MakeWindow("frame");
    const HWND a = MakeWindow("a", WS_CHILD, frame, 1);
    const HWND b = MakeWindow("b", WS_CHILD, frame, 2);
    // Only the window that loses the focus needs this procedure, which replaces the logging one.
    SetWindowLongPtrA(a, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SeesFocusOnKill));
    SetFocus(a);
    SetFocus(b);
    EXPECT_EQ(g_focusSeen, b);
}

TEST_F(FocusTest, AFocusInsideAWindowThatHidesIsDisabledOrGoesMovesOut)
{
    const HWND frame = MakeWindow("frame");
    const HWND group = MakeWindow("group", WS_CHILD | WS_VISIBLE, frame, 1);
    const HWND button = MakeWindow("button", WS_CHILD | WS_VISIBLE, group, 2);
    const HWND dialog = MakeWindow("dialog", WS_POPUP | WS_VISIBLE, frame);
    const HWND field = MakeWindow("field", WS_CHILD | WS_VISIBLE, dialog, 3);

    SetFocus(button);
    Log().Take();
    // The focus is in the button, a child of what is hidden. It goes to the frame, as the group
    // itself is no longer visible.
    ShowWindow(group, SW_HIDE);
    EXPECT_EQ(GetFocus(), frame) << "hidden: to the hidden window's parent";
    EXPECT_EQ(Log().Take(), (Strings{"button:WM_KILLFOCUS(frame)", "frame:WM_SETFOCUS(button)"}));

    ShowWindow(group, SW_SHOW);
    SetFocus(button);
    EnableWindow(button, FALSE);
    EXPECT_EQ(GetFocus(), nullptr) << "disabled: away";
    EXPECT_EQ(GetActiveWindow(), frame) << "a disabled window keeps the activation";
    EXPECT_EQ(SetFocus(button), nullptr) << "a disabled window takes no focus";
    EnableWindow(button, TRUE);
    // The button is enabled again by now, so the refusal that follows comes from its parent alone.
    EnableWindow(group, FALSE);
    EXPECT_EQ(SetFocus(button), nullptr) << "nor one below a disabled window";
    EXPECT_EQ(GetFocus(), nullptr);
    EnableWindow(group, TRUE);

    SetFocus(field);
    EXPECT_EQ(GetActiveWindow(), dialog);
    Log().Take();
    // The field loses the focus to nobody first, then the activation passes to the owner. The
    // frame's default handling takes the focus, which is why its WM_SETFOCUS names 0 as the
    // previous window.
    DestroyWindow(dialog);
    EXPECT_EQ(GetActiveWindow(), frame) << "the owner takes over the activation";
    EXPECT_EQ(GetFocus(), frame);
    EXPECT_EQ(Log().Take(), (Strings{"field:WM_KILLFOCUS(0)", "dialog:WM_ACTIVATE(0,frame)",
                                      "frame:WM_ACTIVATE(1,dialog)", "frame:WM_SETFOCUS(0)"}));

    SetFocus(button);
    // Unlike hiding the group, this leaves the direct parent visible, so the focus stops there and
    // doesn't go up to the frame.
    DestroyWindow(button);
    EXPECT_EQ(GetFocus(), group) << "destroyed: to its parent";
    SetForegroundWindow(frame);
    EXPECT_EQ(GetForegroundWindow(), frame);
    // The frame has no owner to take over, so focus, activation and foreground all end as null.
    DestroyWindow(frame);
    EXPECT_EQ(GetFocus(), nullptr);
    EXPECT_EQ(GetActiveWindow(), nullptr);
    EXPECT_EQ(GetForegroundWindow(), nullptr);
}

}  // namespace
