// The framework's window object: message maps chained to their base class, commands and
// notifications with reflection to the control, subclassing, creation, the objects' ends
// and the pre-translation walk.
#include "platform/ui/CWnd.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Trace.h"
#include "platform/ui/tests/UiTestSupport.h"

using kelm::uitest::Log;
using kelm::uitest::MakeWindow;
using Strings = std::vector<std::string>;

namespace {

// Handlers append here in the order they run, and the tests compare the whole list, so an extra,
// missing or reordered call fails them. It is global because a handler has no way to reach the
// test fixture.
Strings g_calls;
// NMHDR keeps its code in a UINT, so the negative code is cast once here. Both message maps and
// the hand-built headers must use this same value for the entries to match.
constexpr UINT kNotifyCode = static_cast<UINT>(-2);

/// A control object that takes some of its own notifications back from its parent.
class CSpeakingControl : public CWnd {
public:
    afx_msg void OnSelChange() { g_calls.push_back("control: reflected CBN_SELCHANGE"); }
    // The return value decides whether the notification is consumed. FALSE passes it on to the
    // parent's map, while the void form used by OnSelChange ends the routing at the control.
    afx_msg BOOL OnClickedEx()
    {
        g_calls.push_back("control: reflected BN_CLICKED");
        return FALSE;  // the parent hears it too
    }
    // The 7 comes back as the result of the parent's WM_NOTIFY. The parent's own handler would
    // leave 9, so the number shows which of the two answered.
    afx_msg void OnNotifyReflect(NMHDR*, LRESULT* result)
    {
        g_calls.push_back("control: reflected notify");
        *result = 7;
    }
    // The call to the base class must stay: it passes the message on to the window's earlier
    // procedure, and the subclassing test looks for that procedure's log entry.
    afx_msg void OnSetFocus(CWnd* old)
    {
        g_calls.push_back("control: WM_SETFOCUS");
        CWnd::OnSetFocus(old);
    }
    DECLARE_MESSAGE_MAP()
};

// Reflection entries name a code but no control id, since they sit in the control's own map. The
// parent's entries for the same notifications need the id as well.
BEGIN_MESSAGE_MAP(CSpeakingControl, CWnd)
ON_CONTROL_REFLECT(CBN_SELCHANGE, OnSelChange)
ON_CONTROL_REFLECT_EX(BN_CLICKED, OnClickedEx)
ON_NOTIFY_REFLECT(kNotifyCode, OnNotifyReflect)
ON_WM_SETFOCUS()
END_MESSAGE_MAP()

class CBaseWindow : public CWnd {
public:
    // CMainWindow has no entry for this message, so a call logged here proves that the lookup went
    // on from the derived map to this one.
    afx_msg void OnShowWindow(BOOL show, UINT status)
    {
        g_calls.push_back("base: WM_SHOWWINDOW " + std::to_string(show));
        CWnd::OnShowWindow(show, status);
    }
    // CMainWindow maps the same message and returns 2. A result of 1, or this line in the log,
    // would mean that the base map was searched first.
    afx_msg LRESULT OnStatus(WPARAM, LPARAM)
    {
        g_calls.push_back("base: status");
        return 1;
    }
    afx_msg LRESULT OnBaseOnly(WPARAM wParam, LPARAM)
    {
        g_calls.push_back("base: base only " + std::to_string(wParam));
        return 11;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CBaseWindow, CWnd)
ON_WM_SHOWWINDOW()
ON_MESSAGE(WM_USER + 4097, OnStatus)
ON_MESSAGE(WM_USER + 1, OnBaseOnly)
END_MESSAGE_MAP()

class CMainWindow : public CBaseWindow {
public:
    bool refuseCreate = false;
    // Set this only on an object made with new. PostNcDestroy then runs "delete this", which would
    // be undefined for an object on the stack.
    bool deleteItself = false;

    // This runs before the window exists, so a change to the structure becomes part of the
    // creation. The first test reads the added style back from the finished window.
    BOOL PreCreateWindow(CREATESTRUCTA& create) override
    {
        create.dwExStyle |= WS_EX_CLIENTEDGE;
        return TRUE;
    }
    // TRUE means the message is used up and is neither translated nor dispatched. Only the key's
    // press is matched, so the release of F10 still reaches the focused window.
    BOOL PreTranslateMessage(MSG* message) override
    {
        if (message->message == WM_SYSKEYDOWN && message->wParam == VK_F10) {
            g_calls.push_back("main: swallowed F10 for " + Log().NameOf(message->hwnd));
            return TRUE;
        }
        return FALSE;
    }
    // The log entry comes before the delete, and nothing may touch a member afterwards, because
    // the object may be gone once the delete has run.
    void PostNcDestroy() override
    {
        g_calls.push_back("main: PostNcDestroy");
        if (deleteItself) delete this;
    }

    // The name is logged before the refusal, so a refused creation leaves a trace too. Returning
    // -1 from WM_CREATE makes the system destroy the new window and the creation fail.
    afx_msg int OnCreate(LPCREATESTRUCTA create)
    {
        g_calls.push_back(std::string("main: WM_CREATE ") + create->lpszName);
        return refuseCreate ? -1 : CBaseWindow::OnCreate(create);
    }
    afx_msg LRESULT OnStatusHere(WPARAM, LPARAM)
    {
        g_calls.push_back("main: status");
        return 2;
    }
    afx_msg void OnOk() { g_calls.push_back("main: IDOK"); }
    afx_msg void OnRange(UINT id) { g_calls.push_back("main: range " + std::to_string(id)); }
    afx_msg void OnClicked() { g_calls.push_back("main: BN_CLICKED"); }
    afx_msg void OnComboChange() { g_calls.push_back("main: CBN_SELCHANGE"); }
    afx_msg void OnListNotify(NMHDR* header, LRESULT* result)
    {
        g_calls.push_back("main: notify from " + std::to_string(header->idFrom));
        *result = 9;
    }
    DECLARE_MESSAGE_MAP()
};

// Ids 100, 102 and 103 are mapped here although the controls reflect those notifications. Without
// these entries, silence from the parent would not prove that the reflection had stopped the
// message.
BEGIN_MESSAGE_MAP(CMainWindow, CBaseWindow)
ON_WM_CREATE()
ON_MESSAGE(WM_USER + 4097, OnStatusHere)
ON_COMMAND(IDOK, OnOk)
ON_COMMAND_RANGE(4, 6, OnRange)
ON_BN_CLICKED(101, OnClicked)
ON_BN_CLICKED(102, OnClicked)
ON_CBN_SELCHANGE(100, OnComboChange)
ON_NOTIFY(kNotifyCode, 103, OnListNotify)
ON_NOTIFY(kNotifyCode, 104, OnListNotify)
END_MESSAGE_MAP()

class CWndTest : public kelm::uitest::UiTest {
protected:
    void SetUp() override
    {
        // The list outlives each test, so it is emptied here. Otherwise the calls of one test
        // would show up in the next one's comparison.
        UiTest::SetUp();
        g_calls.clear();
    }
};

TEST_F(CWndTest, MapsAnswerMostDerivedFirstThenTheBaseThenTheWindowsOwnProcedure)
{
    CMainWindow main;
    ASSERT_TRUE(main.CreateEx(0, kelm::uitest::LoggedClass(), "main", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                              nullptr));
    EXPECT_EQ(CWnd::FromHandlePermanent(main.m_hWnd), &main);
    EXPECT_TRUE(main.GetExStyle() & WS_EX_CLIENTEDGE) << "PreCreateWindow changed the parameters";
    EXPECT_EQ(main.SendMessage(WM_USER + 4097), 2);
    EXPECT_EQ(main.SendMessage(WM_USER + 1, 3), 11);
    main.ShowWindow(SW_SHOWNA);
    // "main: status" stands alone, with no "base: status" beside it: the first map that matches
    // ends the search. The last entry's 1 is the TRUE that ShowWindow sent.
    EXPECT_EQ(g_calls, (Strings{"main: WM_CREATE main", "main: status", "base: base only 3", "base: WM_SHOWWINDOW 1"}));

    // Messages no map takes reach the class's procedure, which keeps the text here.
    Log().Take();
    // The text is one two-byte character whose second byte equals a backslash. It has to come back
    // byte for byte.
    main.SetWindowText("\x95\x5c");
    CString text;
    main.GetWindowText(text);
    EXPECT_EQ(std::string(text), "\x95\x5c");
    const Strings logged = Log().Take();
    EXPECT_NE(std::find(logged.begin(), logged.end(), "main:WM_SETTEXT"), logged.end());
}

TEST_F(CWndTest, CommandsAndNotificationsAreReflectedToTheirControlFirst)
{
    CMainWindow main;
    ASSERT_TRUE(main.CreateEx(0, kelm::uitest::LoggedClass(), "main", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                              nullptr));
    // For a child window the menu parameter carries the control id, and the id is widened to
    // pointer size before the cast. These are bare windows: no object belongs to one until
    // SubclassWindow attaches it.
    const auto child = [&](const char* className, int id) {
        return CreateWindowExA(0, className, "", WS_CHILD, 0, 0, 10, 10, main.m_hWnd,
                               reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
    };
    // These are declared after main, so they are destroyed first, while their parent window still
    // exists.
    CSpeakingControl combo, speakingButton, list;
    ASSERT_TRUE(combo.SubclassWindow(child("ComboBox", 100)));
    const HWND plainButton = child("Button", 101);
    ASSERT_TRUE(speakingButton.SubclassWindow(child("Button", 102)));
    ASSERT_TRUE(list.SubclassWindow(child("SysListView32", 103)));
    const HWND plainList = child("SysListView32", 104);
    g_calls.clear();

    // For WM_COMMAND the result is 1 when a handler took it and 0 when none did. For WM_NOTIFY it
    // is the value that the handler stored through its result pointer.
    struct Case {
        const char* what;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        LRESULT result;
        Strings calls;
    };
    NMHDR fromList{list.m_hWnd, 103, kNotifyCode};
    NMHDR fromPlainList{plainList, 104, kNotifyCode};
    // A non-zero lParam names the control that sent the command, and this is what makes reflection
    // possible. Menu and accelerator commands pass 0.
    const auto control = [](HWND window) { return reinterpret_cast<LPARAM>(window); };
    // The low word of wParam is the id and the high word the code. BN_CLICKED is 0, so the click
    // of button 101 differs from a menu command only by its lParam. The accelerator's high word is
    // 1, yet id 5 still reaches the handler for 4 to 6.
    const Case cases[] = {
        {"a menu command", WM_COMMAND, MAKEWPARAM(IDOK, 0), 0, 1, {"main: IDOK"}},
        {"an accelerator in a range", WM_COMMAND, MAKEWPARAM(5, 1), 0, 1, {"main: range 5"}},
        {"a plain control's click", WM_COMMAND, MAKEWPARAM(101, BN_CLICKED), control(plainButton), 1,
         {"main: BN_CLICKED"}},
        {"a reflected notification is the control's alone", WM_COMMAND, MAKEWPARAM(100, CBN_SELCHANGE),
         control(combo.m_hWnd), 1, {"control: reflected CBN_SELCHANGE"}},
        {"an _EX reflection that declines lets the parent hear it", WM_COMMAND, MAKEWPARAM(102, BN_CLICKED),
         control(speakingButton.m_hWnd), 1, {"control: reflected BN_CLICKED", "main: BN_CLICKED"}},
        {"WM_NOTIFY reflected, with the control's result", WM_NOTIFY, 103, reinterpret_cast<LPARAM>(&fromList), 7,
         {"control: reflected notify"}},
        {"WM_NOTIFY from a plain control", WM_NOTIFY, 104, reinterpret_cast<LPARAM>(&fromPlainList), 9,
         {"main: notify from 104"}},
        {"a command nobody handles", WM_COMMAND, MAKEWPARAM(77, 0), 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_calls.clear();
        EXPECT_EQ(main.SendMessage(c.message, c.wParam, c.lParam), c.result);
        EXPECT_EQ(g_calls, c.calls);
    }
}

TEST_F(CWndTest, SubclassingRoutesAnExistingWindowAndDefaultReachesItsOldProcedure)
{
    const HWND frame = MakeWindow("frame");
    const HWND field = MakeWindow("field", WS_CHILD, frame, 1);
    // The procedure is read before the subclassing, to compare later with the one the object
    // remembers and with the one put back at the end.
    const LONG_PTR original = GetWindowLongPtrA(field, GWLP_WNDPROC);
    EXPECT_EQ(CWnd::FromHandlePermanent(field), nullptr);
    CWnd* temporary = CWnd::FromHandle(field);
    ASSERT_NE(temporary, nullptr);
    EXPECT_EQ(temporary->m_hWnd, field);
    EXPECT_EQ(CWnd::FromHandle(field), temporary) << "one temporary object per window";

    CSpeakingControl speaking;
    ASSERT_TRUE(speaking.SubclassWindow(field));
    // The refused object is destroyed at the end of this statement. The checks that follow show
    // that the window still belongs to `speaking` and keeps its routing.
    EXPECT_FALSE(CSpeakingControl().SubclassWindow(field)) << "a window takes one object";
    EXPECT_EQ(CWnd::FromHandle(field), &speaking);
    EXPECT_EQ(speaking.m_pfnSuper, reinterpret_cast<WNDPROC>(original));
    Log().Take();
    SetFocus(field);
    EXPECT_EQ(g_calls, (Strings{"control: WM_SETFOCUS"}));
    const Strings logged = Log().Take();
    EXPECT_NE(std::find(logged.begin(), logged.end(), "field:WM_SETFOCUS(frame)"), logged.end())
        << "CWnd::OnSetFocus's default handling went on to the old procedure";

    EXPECT_EQ(speaking.UnsubclassWindow(), field);
    EXPECT_EQ(GetWindowLongPtrA(field, GWLP_WNDPROC), original);
    EXPECT_EQ(speaking.m_hWnd, nullptr);
    g_calls.clear();
    // The focus has to leave the field first. Setting it on the window that already has it sends
    // no message, and the empty list would then prove nothing.
    SetFocus(frame);
    SetFocus(field);
    EXPECT_TRUE(g_calls.empty());
    DestroyWindow(frame);  // frees the temporary object with its window (AddressSanitizer)
}

TEST_F(CWndTest, ObjectsAndWindowsEndTogether)
{
    {
        CMainWindow refused;
        refused.refuseCreate = true;
        EXPECT_FALSE(refused.CreateEx(0, kelm::uitest::LoggedClass(), "refused", 0, 0, 0, 1, 1, nullptr, nullptr));
        EXPECT_EQ(refused.m_hWnd, nullptr);
        // PostNcDestroy runs even though the creation failed, because the window existed for a
        // moment and was destroyed again. An object that deletes itself there is already gone when
        // CreateEx returns FALSE.
        EXPECT_EQ(g_calls, (Strings{"main: WM_CREATE refused", "main: PostNcDestroy"}));
    }
    {
        CMainWindow unknown;
        EXPECT_FALSE(unknown.CreateEx(0, "NoSuchClass", "", 0, 0, 0, 1, 1, nullptr, nullptr));
        // The creation hook was not used; the next window is not attached to `unknown`.
        const HWND plain = MakeWindow("plain");
        EXPECT_EQ(CWnd::FromHandlePermanent(plain), nullptr);
    }

    // The handle is kept outside the block because the object that held it is gone by the time it
    // is checked.
    HWND window = nullptr;
    {
        CMainWindow scoped;
        ASSERT_TRUE(scoped.CreateEx(0, kelm::uitest::LoggedClass(), "scoped", 0, 0, 0, 1, 1, nullptr, nullptr));
        window = scoped.m_hWnd;
    }
    EXPECT_FALSE(IsWindow(window)) << "deleting the object destroyed its window";

    auto* owner = new CMainWindow;  // deletes itself in PostNcDestroy, as a modeless dialog does
    owner->deleteItself = true;
    ASSERT_TRUE(owner->CreateEx(0, kelm::uitest::LoggedClass(), "self", 0, 0, 0, 1, 1, nullptr, nullptr));
    window = owner->m_hWnd;
    g_calls.clear();
    // The object deletes itself during this call, so `owner` dangles afterwards. Only the handle
    // copied earlier may be used from here on.
    DestroyWindow(window);
    EXPECT_EQ(g_calls, (Strings{"main: PostNcDestroy"}));
    EXPECT_EQ(CWnd::FromHandlePermanent(window), nullptr);
}

TEST_F(CWndTest, PreTranslationWalksFromTheTargetUpThroughParentsAndOwners)
{
    CMainWindow main;
    ASSERT_TRUE(main.CreateEx(0, kelm::uitest::LoggedClass(), "main", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                              nullptr));
    // The popup is owned by main, and the field is a child of the popup. The walk therefore has to
    // follow one parent link and then one owner link to reach main.
    const HWND popup = MakeWindow("popup", WS_POPUP, main.m_hWnd);
    const HWND field = MakeWindow("field", WS_CHILD, popup, 1);
    SetFocus(field);
    // Focus, activation and text messages are left out of the log so that the exact comparison
    // below sees only keys. The Take that follows drops what the setup had logged.
    Log().Ignore({WM_GETTEXT, WM_GETTEXTLENGTH, WM_ACTIVATE, WM_SETFOCUS, WM_KILLFOCUS});
    Log().Take();
    g_calls.clear();

    kelm::ui::InjectKey(VK_F10);
    kelm::ui::InjectKey('A');
    // WM_QUIT is delivered only once the queued keys have been taken out, so both are fully
    // handled before AfxPumpMessage returns FALSE and ends the loop.
    PostQuitMessage(0);
    while (AfxPumpMessage()) {
    }
    EXPECT_EQ(g_calls, (Strings{"main: swallowed F10 for field"})) << "the field's owner's owner took it";
    EXPECT_EQ(Log().Take(), (Strings{"field:WM_SYSKEYUP", "field:WM_KEYDOWN", "field:WM_CHAR", "field:WM_KEYUP"}))
        << "F10's release and every other key reached the field";

    MSG message{field, WM_SYSKEYDOWN, VK_F10, 0, 0, {0, 0}};
    // With the popup as the stop, the walk goes from field to popup and never asks main, the one
    // window that would take F10. With no stop it reaches main and returns TRUE.
    EXPECT_FALSE(CWnd::WalkPreTranslateTree(popup, &message)) << "the walk stops at the window it is given";
    EXPECT_TRUE(CWnd::WalkPreTranslateTree(nullptr, &message));
}

}  // namespace
