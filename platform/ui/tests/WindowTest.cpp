// Windows: the message orders of creation and destruction, handles that are never reused,
// classes, the window tree, text cut at character boundaries, window memory, procedures
// and subclassing, enabled and visible state, properties.
#include "platform/ui/Window.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/SystemParameters.h"
#include "platform/ui/tests/UiTestSupport.h"

using kelm::uitest::Log;
using kelm::uitest::MakeWindow;
using Strings = std::vector<std::string>;

namespace {

class WindowTest : public kelm::uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // Must follow the base SetUp, which resets the list. Leaving out activation, focus and
        // text messages keeps the expected orders down to creation, destruction, visibility and
        // the like.
        Log().Ignore({WM_ACTIVATE, WM_SETFOCUS, WM_KILLFOCUS, WM_GETTEXT, WM_GETTEXTLENGTH, WM_SETTEXT});
    }
};

TEST_F(WindowTest, CreationAndDestructionSendWin32sMessagesInWin32sOrder)
{
    struct Case {
        const char* what;
        std::function<void()> run;
        Strings expected;
    };
    // The cases share these handles by reference and run in order: the first builds the tree, the
    // second removes "ok" with "inner", and the third removes "main" with the remaining "quiet".
    // They cannot be reordered or run singly.
    HWND main = nullptr;
    HWND ok = nullptr;
    // "inner" and "quiet" lack WS_VISIBLE and so get no WM_SHOWWINDOW. "quiet" also carries
    // WS_EX_NOPARENTNOTIFY, so "main" hears nothing of it.
    const auto makeTree = [&] {
        main = MakeWindow("main", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        ok = MakeWindow("ok", WS_CHILD | WS_VISIBLE, main, 1);
        MakeWindow("inner", WS_CHILD, ok, 2);
        MakeWindow("quiet", WS_CHILD, main, 3, WS_EX_NOPARENTNOTIFY);
    };
    // Parent notices climb the whole chain: the making of "inner" is told to "ok" and then to
    // "main". When "ok" is destroyed only its own going is told, not that of "inner", which goes
    // as part of it.
    const Case cases[] = {
        {"a tree is made top down; each ancestor hears of a child",
         makeTree,
         {"main:WM_NCCREATE", "main:WM_CREATE", "main:WM_SHOWWINDOW(1)",                                 //
          "ok:WM_NCCREATE", "ok:WM_CREATE", "ok:WM_SHOWWINDOW(1)", "main:WM_PARENTNOTIFY(WM_CREATE,ok)",  //
          "inner:WM_NCCREATE", "inner:WM_CREATE", "ok:WM_PARENTNOTIFY(WM_CREATE,inner)",
          "main:WM_PARENTNOTIFY(WM_CREATE,inner)",  //
          "quiet:WM_NCCREATE", "quiet:WM_CREATE"}},
        {"a child goes: its ancestors hear first, WM_DESTROY down, WM_NCDESTROY up",
         [&] { DestroyWindow(ok); },
         {"main:WM_PARENTNOTIFY(WM_DESTROY,ok)", "ok:WM_SHOWWINDOW(0)", "ok:WM_DESTROY", "inner:WM_DESTROY",
          "inner:WM_NCDESTROY", "ok:WM_NCDESTROY"}},
        {"the top window goes with what is left below it",
         [&] { DestroyWindow(main); },
         {"main:WM_SHOWWINDOW(0)", "main:WM_DESTROY", "quiet:WM_DESTROY", "quiet:WM_NCDESTROY",
          "main:WM_NCDESTROY"}},
        {"an owned popup goes whole before its owner",
         [&] {
             main = MakeWindow("owner");
             MakeWindow("popup", WS_POPUP, main);
             // Drops the creation messages, so the expected list covers the destruction alone.
             Log().Take();
             DestroyWindow(main);
         },
         {"popup:WM_DESTROY", "popup:WM_NCDESTROY", "owner:WM_DESTROY", "owner:WM_NCDESTROY"}},
        {"WM_CREATE answering -1 destroys the window",
         [&] { EXPECT_EQ(MakeWindow("refuse-create"), nullptr); },
         {"refuse-create:WM_NCCREATE", "refuse-create:WM_CREATE", "refuse-create:WM_DESTROY",
          "refuse-create:WM_NCDESTROY"}},
        {"WM_NCCREATE answering FALSE ends it at once",
         [&] { EXPECT_EQ(MakeWindow("refuse-nccreate"), nullptr); },
         {"refuse-nccreate:WM_NCCREATE", "refuse-nccreate:WM_NCDESTROY"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.run();
        // Take also empties the log, so the next case starts clean.
        EXPECT_EQ(Log().Take(), c.expected);
    }
}

TEST_F(WindowTest, StaleHandlesAreRefusedAndNeverReused)
{
    const HWND first = MakeWindow("first");
    const HWND child = MakeWindow("child", WS_CHILD, first, 7);
    ASSERT_TRUE(DestroyWindow(first));
    EXPECT_FALSE(IsWindow(first));
    EXPECT_FALSE(IsWindow(child)) << "children go with their parent";

    char text[16];
    // Each entry turns its call's result into "did it succeed", so that one loop can expect false
    // from them all, whatever the call returns. GetParent is given the child, to show that a
    // handle lost along with its parent is refused in the same way.
    const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
        {"DestroyWindow", [&] { return DestroyWindow(first) != FALSE; }},
        {"SetWindowTextA", [&] { return SetWindowTextA(first, "x") != FALSE; }},
        {"GetWindowTextA", [&] { return GetWindowTextA(first, text, sizeof text) != 0; }},
        {"SendMessageA", [&] { return SendMessageA(first, WM_USER, 0, 0) != 0; }},
        {"PostMessageA", [&] { return PostMessageA(first, WM_USER, 0, 0) != FALSE; }},
        {"EnableWindow", [&] { return EnableWindow(first, FALSE) != FALSE; }},
        {"ShowWindow", [&] { return ShowWindow(first, SW_SHOW) != FALSE; }},
        {"GetWindowLongPtrA", [&] { return GetWindowLongPtrA(first, GWL_STYLE) != 0; }},
        {"SetPropA", [&] { return SetPropA(first, "p", first) != FALSE; }},
        {"GetParent", [&] { return GetParent(child) != nullptr; }},
        {"GetDlgItem", [&] { return GetDlgItem(first, 7) != nullptr; }},
        {"CreateWindowExA with it as parent",
         [&] {
             return CreateWindowExA(0, "Static", "", WS_CHILD, 0, 0, 1, 1, first, nullptr, nullptr, nullptr) != nullptr;
         }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        // Cleared before each call, so an error left by the previous one cannot pass for this
        // one's.
        SetLastError(0);
        EXPECT_FALSE(call());
        EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    }

    // Made after two handles were given up, when a table that recycled its slots would be likely
    // to hand one out again.
    const HWND second = MakeWindow("second");
    EXPECT_NE(second, first);
    EXPECT_NE(second, child);
    EXPECT_FALSE(IsWindow(nullptr));
}

TEST_F(WindowTest, ClassesKeepTheirNamesAndUnknownOnesAreRefused)
{
    const HWND parent = MakeWindow("parent");
    for (const char* name : {"Edit", "Button", "Static", "ComboBox", "SysListView32", "msctls_trackbar32",
                             "msctls_progress32", "ScrollBar"}) {
        SCOPED_TRACE(name);
        // Any ASCII case finds the class; GetClassNameA gives its own spelling.
        const std::string lower = kelm::platform::AsciiLowerCase(name);
        const HWND control = CreateWindowExA(0, lower.c_str(), "", WS_CHILD, 0, 0, 10, 10, parent, nullptr,
                                             nullptr, nullptr);
        ASSERT_NE(control, nullptr);
        char buffer[32];
        // The result counts characters without the terminator: 4 for "Edit".
        EXPECT_EQ(GetClassNameA(control, buffer, sizeof buffer), static_cast<int>(std::strlen(name)));
        EXPECT_STREQ(buffer, name);
    }
    // 32770 is the atom of the system's dialog class, whose name reads "#32770": six characters,
    // which fit the buffer of 8 with their terminator.
    const HWND dialog = CreateWindowExA(0, MAKEINTATOM(32770), "", WS_POPUP, 0, 0, 10, 10, parent, nullptr, nullptr,
                                        nullptr);
    char buffer[8];
    EXPECT_EQ(GetClassNameA(dialog, buffer, sizeof buffer), 6);
    EXPECT_STREQ(buffer, "#32770");
    // A size of 4 leaves room for three characters and the terminator.
    EXPECT_EQ(GetClassNameA(dialog, buffer, 4), 3) << "cut to the buffer";
    EXPECT_STREQ(buffer, "#32");
    DestroyWindow(dialog);

    SetLastError(0);
    EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
    // The class exists this time; what is refused is WS_CHILD without a parent, and the different
    // error code tells the two failures apart.
    EXPECT_EQ(CreateWindowExA(0, "Static", "", WS_CHILD, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_TLW_WITH_WSCHILD);

    WNDCLASSA again{};
    again.lpfnWndProc = &DefWindowProcA;
    // "edit" clashes with "Edit" because class names ignore ASCII case. "KelmLogged" is already
    // registered, since MakeWindow made the parent above from it.
    for (const char* taken : {"edit", "KelmLogged", "#32770"}) {
        SCOPED_TRACE(taken);
        again.lpszClassName = taken;
        EXPECT_EQ(RegisterClassA(&again), 0);
        EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    }
    again.lpszClassName = "KelmOther";
    EXPECT_FALSE(kelm::ui::RegisterSystemClass(again)) << "only the system classes are given procedures";
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

TEST_F(WindowTest, AClassGoesOnlyOnceItsWindowsHaveGone)
{
    WNDCLASSA gone{};
    gone.lpfnWndProc = &DefWindowProcA;
    gone.lpszClassName = "KelmGoing";
    ASSERT_NE(RegisterClassA(&gone), 0);
    const HWND window = CreateWindowExA(0, "KelmGoing", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    // The lower-case name finds the class, so the refusal comes from the window that still uses
    // it.
    EXPECT_FALSE(UnregisterClassA("kelmgoing", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
    DestroyWindow(window);
    EXPECT_TRUE(UnregisterClassA("kelmgoing", nullptr));
    EXPECT_EQ(CreateWindowExA(0, "KelmGoing", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
    EXPECT_NE(RegisterClassA(&gone), 0) << "the name is free again";
    EXPECT_TRUE(UnregisterClassA("KelmGoing", nullptr));
    // By now "KelmGoing" is unregistered, while the other two are system classes; the same error
    // answers for both kinds.
    for (const char* name : {"KelmGoing", "Button", "#32770"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(UnregisterClassA(name, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
    }
}

TEST_F(WindowTest, TheTreeKeepsCreationOrder)
{
    const HWND main = MakeWindow("main");
    const HWND a = MakeWindow("a", WS_CHILD, main, 10);
    const HWND b = MakeWindow("b", WS_CHILD, main, 20);
    const HWND a1 = MakeWindow("a1", WS_CHILD, a, 11);
    const HWND c = MakeWindow("c", WS_CHILD, main, 30);
    // A child cannot own a window, so ownership passes to its top-level window: naming "a" here
    // makes "main" the owner.
    const HWND popup = MakeWindow("popup", WS_POPUP, a);        // owned by main, a's top window
    const HWND overlapped = MakeWindow("overlapped", 0, main);  // owned, but no popup

    EXPECT_EQ(GetWindow(main, GW_CHILD), a);
    EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), b);
    EXPECT_EQ(GetWindow(b, GW_HWNDPREV), a);
    EXPECT_EQ(GetWindow(c, GW_HWNDNEXT), nullptr);
    EXPECT_EQ(GetWindow(a, GW_HWNDLAST), c);
    EXPECT_EQ(GetWindow(c, GW_HWNDFIRST), a);
    // The link leads to "main" and not to "a", the window named at creation.
    EXPECT_EQ(GetWindow(popup, GW_OWNER), main);
    EXPECT_EQ(GetParent(a1), a);
    EXPECT_EQ(GetParent(popup), main) << "a popup's parent is its owner";
    EXPECT_EQ(GetParent(overlapped), nullptr);
    EXPECT_EQ(GetParent(main), nullptr);
    EXPECT_TRUE(IsChild(main, a1));
    // Ownership does not make a window a child, so neither owned window shows up in IsChild or in
    // the walk below.
    EXPECT_FALSE(IsChild(main, popup));
    EXPECT_FALSE(IsChild(a, a));

    EXPECT_EQ(GetDlgItem(main, 20), b);
    EXPECT_EQ(GetDlgItem(main, 11), nullptr) << "only direct children";
    EXPECT_EQ(GetLastError(), ERROR_CONTROL_ID_NOT_FOUND);
    EXPECT_EQ(GetDlgCtrlID(a1), 11);

    std::vector<std::string> order;
    // The callback is a plain function pointer and its lambda can capture nothing, so the list
    // travels through lParam. The walk goes depth first: "a1" comes right after its parent "a" and
    // before "b".
    EnumChildWindows(
        main,
        [](HWND window, LPARAM lParam) -> BOOL {
            reinterpret_cast<std::vector<std::string>*>(lParam)->push_back(Log().NameOf(window));
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&order));
    EXPECT_EQ(order, (Strings{"a", "a1", "b", "c"}));

    // A callback may destroy what comes next; it is passed over.
    order.clear();
    // Carries both the window to destroy and the names seen. "b" is destroyed while "a" is being
    // visited, so the walk must go on to "a1" and "c" without calling back for the dead handle.
    struct Walk {
        HWND doomed;
        std::vector<std::string> seen;
    } walk{b, {}};
    EnumChildWindows(
        main,
        [](HWND window, LPARAM lParam) -> BOOL {
            auto* state = reinterpret_cast<Walk*>(lParam);
            state->seen.push_back(Log().NameOf(window));
            if (state->seen.size() == 1) DestroyWindow(state->doomed);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&walk));
    EXPECT_EQ(walk.seen, (Strings{"a", "a1", "c"}));
}

TEST_F(WindowTest, TextIsCutAtTheSizeGivenAndNeverInsideADoubleByteCharacter)
{
    const HWND window = MakeWindow("window");
    // The literal is split before "c" because a hex escape takes every hex digit that follows, and
    // "\x5cc" would be read as one escape. The text is five bytes, with 0x95 0x5c forming one
    // character.
    const std::string text = "ab\x95\x5c" "c";  // "ab表c"
    ASSERT_TRUE(SetWindowTextA(window, text.c_str()));
    EXPECT_EQ(GetWindowTextLengthA(window), 5);

    struct Case {
        int size;
        const char* expected;
    };
    // The size includes the terminator. Size 5 leaves four bytes, enough for "ab" and the whole
    // double-byte character; size 4 leaves three, which would end on its lead byte, so the text
    // stops at "ab".
    const Case cases[] = {{6, "ab\x95\x5c" "c"}, {5, "ab\x95\x5c"}, {4, "ab"}, {3, "ab"}, {1, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        char buffer[8];
        // The filler makes a write past the given size visible; the largest size, 6, still leaves
        // two filled bytes in the buffer.
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(GetWindowTextA(window, buffer, c.size), static_cast<int>(std::strlen(c.expected)));
        EXPECT_STREQ(buffer, c.expected);
        EXPECT_EQ(buffer[c.size], '#') << "nothing past the size";
        // Runs the same case through WM_GETTEXT, so the function and the message are held to the
        // same cut.
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(SendMessageA(window, WM_GETTEXT, static_cast<WPARAM>(c.size), reinterpret_cast<LPARAM>(buffer)),
                  static_cast<LRESULT>(std::strlen(c.expected)));
        EXPECT_STREQ(buffer, c.expected);
    }
    char untouched = '#';
    // With size 0 there is no room even for the terminator, so nothing may be written.
    EXPECT_EQ(GetWindowTextA(window, &untouched, 0), 0);
    EXPECT_EQ(untouched, '#');

    // The name given at creation becomes the text through DefWindowProcA's WM_NCCREATE.
    char buffer[16];
    GetWindowTextA(MakeWindow("named"), buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "named");
    // A null text empties the window's text.
    SetWindowTextA(window, nullptr);
    EXPECT_EQ(GetWindowTextLengthA(window), 0);
}

TEST_F(WindowTest, WindowMemoryAndFieldsAreKeptPerWindow)
{
    const HWND main = MakeWindow("main");
    const HWND child = MakeWindow("child", WS_CHILD, main, 5);
    EXPECT_EQ(SetWindowLongPtrA(child, GWLP_USERDATA, 1234), 0);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "a previous 0 is no failure";
    EXPECT_EQ(GetWindowLongPtrA(child, GWLP_USERDATA), 1234);
    // The setter returns the value it replaces: 5, the id given at creation.
    EXPECT_EQ(SetWindowLongPtrA(child, GWLP_ID, 6), 5);
    EXPECT_EQ(GetDlgCtrlID(child), 6);
    EXPECT_EQ(GetWindowLongPtrA(child, GWLP_HWNDPARENT), reinterpret_cast<LONG_PTR>(main));

    // The class gave two pointers of window memory.
    EXPECT_EQ(SetWindowLongPtrA(child, static_cast<int>(sizeof(LONG_PTR)), -7), 0);
    EXPECT_EQ(GetWindowLongPtrA(child, static_cast<int>(sizeof(LONG_PTR))), -7);
    EXPECT_EQ(GetWindowLongPtrA(main, static_cast<int>(sizeof(LONG_PTR))), 0) << "each window has its own";
    // With 8-byte pointers the memory is 16 bytes: a read at 9 would end at 17, one at 16 starts
    // past the end, and -3 is not one of the defined negative indexes.
    for (const int bad : {static_cast<int>(sizeof(LONG_PTR)) + 1, 2 * static_cast<int>(sizeof(LONG_PTR)), -3}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(GetWindowLongPtrA(child, bad), 0);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
    }

    const LONG_PTR style = GetWindowLongPtrA(child, GWL_STYLE);
    EXPECT_TRUE(style & WS_CHILD);
    // Disables the window through its style word alone, without EnableWindow, so the check below
    // fails if the enabled state is kept anywhere else.
    SetWindowLongPtrA(child, GWL_STYLE, style | WS_DISABLED);
    EXPECT_FALSE(IsWindowEnabled(child)) << "style bits are the state";
}

// Three procedures, each put over the one before by SetWindowLongPtrA, each logging and
// passing on to the one it replaced.
WNDPROC g_below[3];
std::vector<std::string> g_chain;

// The level is a template argument because a window procedure has no room for extra state; each
// instance is a separate function that finds its own predecessor in g_below.
template <int Level>
LRESULT CALLBACK ChainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_APP) g_chain.push_back("level" + std::to_string(Level));
    // Level 1 answers WM_USER + 2 with 101. That message passes level 2 first, which answers only
    // WM_USER + 3, so a right result also shows that the levels above passed it on.
    if (message == WM_USER + 1 + Level) return 100 + Level;  // each level answers one message itself
    return CallWindowProcA(g_below[Level], window, message, wParam, lParam);
}

TEST_F(WindowTest, AThreeDeepSubclassChainRunsNewestFirstAndUnwinds)
{
    const HWND window = MakeWindow("window");
    const WNDPROC procs[3] = {&ChainProc<0>, &ChainProc<1>, &ChainProc<2>};
    // Each call returns the procedure it replaces: g_below[0] gets the class procedure, g_below[1]
    // level 0 and g_below[2] level 1.
    for (int level = 0; level < 3; ++level)
        g_below[level] = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procs[level])));
    EXPECT_EQ(GetWindowLongPtrA(window, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(procs[2]));

    g_chain.clear();
    Log().Take();
    SendMessageA(window, WM_APP, 0, 0);
    EXPECT_EQ(g_chain, (Strings{"level2", "level1", "level0"}));
    // The log has no name for WM_APP and so writes its number, 0x8000. One entry shows that the
    // message reached the class procedure once.
    EXPECT_EQ(Log().Take(), (Strings{"window:0x8000"})) << "the class procedure comes last";
    struct Case {
        UINT message;
        LRESULT result;
    };
    for (const Case c : {Case{WM_USER + 1, 100}, Case{WM_USER + 2, 101}, Case{WM_USER + 3, 102}}) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(SendMessageA(window, c.message, 0, 0), c.result);
    }

    // Taking the newest off gives the one below back.
    SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_below[2]));
    g_chain.clear();
    SendMessageA(window, WM_APP, 0, 0);
    EXPECT_EQ(g_chain, (Strings{"level1", "level0"}));
    EXPECT_EQ(SetWindowLongPtrA(window, GWLP_WNDPROC, 0), 0) << "a window always has a procedure";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(WindowTest, EnableAndShowReportThePreviousStateAndSendOnlyOnChange)
{
    const HWND main = MakeWindow("main");
    const HWND child = MakeWindow("child", WS_CHILD | WS_VISIBLE, main, 1);
    Log().Take();

    // The child has WS_VISIBLE itself, but a window counts as visible only when its ancestors are
    // too.
    EXPECT_FALSE(IsWindowVisible(child)) << "its parent is hidden";
    // ShowWindow returns whether the window was visible before, so FALSE here is no failure.
    EXPECT_FALSE(ShowWindow(main, SW_SHOWNA));
    EXPECT_TRUE(IsWindowVisible(child));
    EXPECT_TRUE(ShowWindow(main, SW_SHOWNA)) << "already visible: nothing sent";
    EXPECT_TRUE(ShowWindow(child, SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(child));

    // EnableWindow returns whether the window was disabled before, so the first call gives FALSE
    // and the repeat TRUE.
    EXPECT_FALSE(EnableWindow(child, FALSE)) << "it was enabled";
    EXPECT_TRUE(EnableWindow(child, FALSE)) << "already disabled: nothing sent";
    EXPECT_TRUE(EnableWindow(child, TRUE));
    // Six calls, four entries: the second show and the second disable changed nothing. Showing
    // "main" sends nothing to the child, though the child becomes visible with it.
    EXPECT_EQ(Log().Take(), (Strings{"main:WM_SHOWWINDOW(1)", "child:WM_SHOWWINDOW(0)", "child:WM_ENABLE(0)",
                                      "child:WM_ENABLE(1)"}));

    ShowWindow(main, SW_SHOWMAXIMIZED);
    EXPECT_TRUE(GetWindowLongPtrA(main, GWL_STYLE) & WS_MAXIMIZE);
    RECT work{};
    RECT placed{};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    GetWindowRect(main, &placed);
    // RECT has no equality operator; as vectors the four edges compare at once, and a failure
    // prints them all.
    EXPECT_EQ(std::vector<LONG>({placed.left, placed.top, placed.right, placed.bottom}),
              std::vector<LONG>({work.left, work.top, work.right, work.bottom}))
        << "maximised covers the work area";
    ShowWindow(main, SW_RESTORE);
    EXPECT_FALSE(GetWindowLongPtrA(main, GWL_STYLE) & (WS_MAXIMIZE | WS_MINIMIZE));
}

TEST_F(WindowTest, AMinimisedWindowIsIconicAndItsLastActivePopupIsTheOwnedOneActive)
{
    const HWND main = MakeWindow("main");
    ShowWindow(main, SW_SHOW);
    EXPECT_FALSE(IsIconic(main));
    ShowWindow(main, SW_MINIMIZE);
    EXPECT_TRUE(IsIconic(main));
    ShowWindow(main, SW_RESTORE);
    EXPECT_FALSE(IsIconic(main));

    EXPECT_EQ(GetLastActivePopup(main), main) << "it owns nothing";
    const HWND hidden = MakeWindow("hidden", WS_POPUP, main);
    EXPECT_EQ(GetLastActivePopup(main), main) << "a hidden owned window does not count";
    const HWND dialog = MakeWindow("dialog", WS_POPUP | WS_VISIBLE, main);
    // Owned by "dialog" and so only indirectly by "main", which makes the next check follow the
    // chain of owners.
    const HWND inner = MakeWindow("inner", WS_POPUP | WS_VISIBLE, dialog);
    SetActiveWindow(inner);
    EXPECT_EQ(GetLastActivePopup(main), inner) << "owned through the dialog, and active";
    SetActiveWindow(main);
    // With "main" active again either visible popup is accepted; the test only rules out the
    // hidden one and "main" itself.
    const HWND topmost = GetLastActivePopup(main);
    EXPECT_TRUE(topmost == dialog || topmost == inner);
    EXPECT_NE(topmost, hidden);
    // The owned popups go with their owner, so none of them is left to be reported.
    DestroyWindow(main);
    EXPECT_EQ(GetLastActivePopup(main), nullptr);
    EXPECT_FALSE(IsIconic(main));
}

TEST_F(WindowTest, PropertiesAreFoundInAnyCaseAndGoWithTheWindow)
{
    const HWND window = MakeWindow("window");
    // Only the address is used, as a pointer that is easy to recognise.
    int value = 0;
    ASSERT_TRUE(SetPropA(window, "KelmRec", &value));
    EXPECT_EQ(GetPropA(window, "kelmrec"), &value);
    // Another spelling replaces the stored value instead of adding a second property, so the later
    // removal, in yet another case, leaves nothing behind.
    ASSERT_TRUE(SetPropA(window, "KELMREC", window)) << "the same property";
    EXPECT_EQ(GetPropA(window, "KelmRec"), window);
    EXPECT_EQ(GetPropA(window, "Other"), nullptr);
    EXPECT_EQ(RemovePropA(window, "kelmREC"), window);
    EXPECT_EQ(GetPropA(window, "KelmRec"), nullptr);
    EXPECT_FALSE(SetPropA(window, nullptr, &value));

    SetPropA(window, "Left", &value);
    DestroyWindow(window);
    // The handle is checked before the name, so the error speaks of the window and not of a
    // missing property.
    EXPECT_EQ(GetPropA(window, "Left"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowTest, AWindowMayDestroyItselfOrItsParentInAHandler)
{
    const HWND main = MakeWindow("main");
    // The name is what makes LoggedProc destroy the window on WM_KEYDOWN.
    const HWND self = MakeWindow("self-destroy", WS_CHILD, main, 1);
    Log().Take();
    EXPECT_EQ(SendMessageA(self, WM_KEYDOWN, 'A', 0), 0);
    EXPECT_FALSE(IsWindow(self));
    EXPECT_TRUE(IsWindow(main));
    // The child was never visible, so no WM_SHOWWINDOW comes between the parent's notice and
    // WM_DESTROY.
    EXPECT_EQ(Log().Take(), (Strings{"self-destroy:WM_KEYDOWN", "main:WM_PARENTNOTIFY(WM_DESTROY,self-destroy)",
                                      "self-destroy:WM_DESTROY", "self-destroy:WM_NCDESTROY"}));

    // WM_CLOSE's default handling destroys the window; a posted message for it is dropped.
    const HWND closing = MakeWindow("closing");
    // Posted, so it waits in the queue while the WM_CLOSE sent next destroys its window.
    PostMessageA(closing, WM_USER, 0, 0);
    SendMessageA(closing, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(closing));
    // Clears the entries of the close itself, so anything logged after this would have come from
    // the queue.
    Log().Take();
    EXPECT_EQ(kelm::uitest::PumpAll(), 0);
    EXPECT_TRUE(Log().Take().empty());
}

}  // namespace
