// Injected keys and clicks: the messages, their lParam bits and the key state each handler
// sees, characters as CP932 bytes (judged by iconv), keys that follow the focus, and the
// input method's open state and conversion mode.
#include "platform/ui/Input.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/TestSupport.h"
#include "platform/ui/tests/UiTestSupport.h"

using kelm::ui::InjectKey;
using kelm::ui::KeyAction;
using kelm::uitest::MakeWindow;
using kelm::uitest::PumpAll;
using Strings = std::vector<std::string>;

namespace {

// Feeds injected keys and clicks to windows of the test thread and compares what their procedures
// receive. RecordsKeys turns each key or character message into a line of text in g_keys, and most
// key tests clear that list, inject, pump and compare. Injection only queues, so a handler sees
// nothing until the messages are taken out, and GetKeyState changes at that same moment. The last
// two tests turn to the input method context, which the windows of one thread share. Keyboard and
// context state can outlive a test, so tests put back what they change.
class KeyInputTest : public kelm::uitest::UiTest {};

std::vector<std::string> g_keys;

/// Records each key and character message: message, wParam, lParam, and the key state the
/// handler sees (S: Shift down, C: Caps Lock on).
LRESULT CALLBACK RecordsKeys(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const char* name = message == WM_KEYDOWN      ? "WM_KEYDOWN"
                       : message == WM_KEYUP      ? "WM_KEYUP"
                       : message == WM_CHAR       ? "WM_CHAR"
                       : message == WM_SYSKEYDOWN ? "WM_SYSKEYDOWN"
                       : message == WM_SYSKEYUP   ? "WM_SYSKEYUP"
                       : message == WM_SYSCHAR    ? "WM_SYSCHAR"
                                                  : nullptr;
    // Other messages leave no entry but still reach DefWindowProcA below.
    if (name) {
        char entry[64];
        // A key that is down makes GetKeyState negative, while a toggle such as Caps Lock shows in
        // the lowest bit. The lParam is cut to its 32 defined bits: C01E0001 is repeat count 1,
        // scan code 1E in bits 16 to 23, and bits 30 and 31 set for a release.
        std::snprintf(entry, sizeof entry, "%s %u %08X%s%s", name, static_cast<unsigned>(wParam),
                      static_cast<unsigned>(lParam), GetKeyState(VK_SHIFT) < 0 ? " S" : "",
                      (GetKeyState(VK_CAPITAL) & 1) ? " C" : "");
        g_keys.emplace_back(entry);
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND MakeKeyWindow(const char* name, HWND parent = nullptr)
{
    const HWND window = MakeWindow(name, parent ? WS_CHILD : WS_OVERLAPPEDWINDOW, parent, 1);
    // The procedure is swapped only after creation, so messages sent while the window is being
    // made are not recorded. RecordsKeys does not call the procedure it replaces.
    SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordsKeys));
    return window;
}

TEST_F(KeyInputTest, KeysCarryWin32sLParamBitsAndTheKeyStateOfTheirMoment)
{
    const HWND window = MakeKeyWindow("w");
    SetFocus(window);
    struct Case {
        const char* what;
        std::function<void()> inject;
        // Entries as RecordsKeys writes them, in order of arrival. The whole list is compared, so
        // an extra message fails a case as surely as a missing one.
        Strings expected;
    };
    // The cases share one window and one keyboard, and their order matters: the Caps Lock case
    // leaves the toggle on and the last case turns it off. With Caps Lock still on, later entries
    // would carry a C.
    const Case cases[] = {
        {"Shift+A: Shift goes down first; the handlers see it down until its release",
         [] { InjectKey('A', kelm::ui::kShift); },
         {"WM_KEYDOWN 16 002A0001 S", "WM_KEYDOWN 65 001E0001 S", "WM_CHAR 65 001E0001 S", "WM_KEYUP 65 C01E0001 S",
          "WM_KEYUP 16 C02A0001"}},
        {"a key held down repeats with bit 30; its release sets bits 30 and 31; arrows are extended",
         [] {
             InjectKey(VK_DOWN, 0, {}, KeyAction::Down);
             // A second press with no release between them is what makes a repeat: 01500001
             // becomes 41500001 as bit 30 is added. Bit 24, the leading 01, marks the extended key
             // in all three messages.
             InjectKey(VK_DOWN, 0, {}, KeyAction::Down);
             InjectKey(VK_DOWN, 0, {}, KeyAction::Up);
         },
         {"WM_KEYDOWN 40 01500001", "WM_KEYDOWN 40 41500001", "WM_KEYUP 40 C1500001"}},
        {"Alt+F: system keys with bit 29, and a system character",
         [] { InjectKey('F', kelm::ui::kAlt); },
         {"WM_SYSKEYDOWN 18 20380001", "WM_SYSKEYDOWN 70 20210001", "WM_SYSCHAR 102 20210001",
          "WM_SYSKEYUP 70 E0210001", "WM_SYSKEYUP 18 C0380001"}},
        {"F10 is a system key without Alt", [] { InjectKey(VK_F10); },
         {"WM_SYSKEYDOWN 121 00440001", "WM_SYSKEYUP 121 C0440001"}},
        {"Ctrl+A types its control character",
         [] { InjectKey('A', kelm::ui::kControl); },
         {"WM_KEYDOWN 17 001D0001", "WM_KEYDOWN 65 001E0001", "WM_CHAR 1 001E0001", "WM_KEYUP 65 C01E0001",
          "WM_KEYUP 17 C01D0001"}},
        {"Caps Lock toggles on its press and makes letters upper case",
         [] {
             InjectKey(VK_CAPITAL);
             InjectKey('B');
         },
         {"WM_KEYDOWN 20 003A0001 C", "WM_KEYUP 20 C03A0001 C", "WM_KEYDOWN 66 00300001 C", "WM_CHAR 66 00300001 C",
          "WM_KEYUP 66 C0300001 C"}},
        {"and off again on the next", [] { InjectKey(VK_CAPITAL); },
         {"WM_KEYDOWN 20 003A0001", "WM_KEYUP 20 C03A0001"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_keys.clear();
        c.inject();
        PumpAll();
        EXPECT_EQ(g_keys, c.expected);
    }
}

TEST_F(KeyInputTest, GetKeyStateFollowsTheMessagesTakenOutAndGetAsyncKeyStateTheKeyboard)
{
    const HWND window = MakeKeyWindow("w");
    SetFocus(window);
    GetAsyncKeyState(VK_SHIFT);  // forget earlier presses
    InjectKey(VK_SHIFT, 0, {}, KeyAction::Down);
    // This call also uses up the "pressed since the last call" bit, so the next line must follow
    // it to find that bit clear.
    EXPECT_LT(GetAsyncKeyState(VK_SHIFT), 0) << "down on the keyboard now";
    EXPECT_EQ(GetAsyncKeyState(VK_SHIFT) & 1, 0) << "the press was reported once";
    EXPECT_GE(GetKeyState(VK_SHIFT), 0) << "not yet for this thread: its message is still queued";
    PumpAll();
    EXPECT_LT(GetKeyState(VK_SHIFT), 0);
    EXPECT_LT(GetKeyState(VK_LSHIFT), 0) << "a generic key goes down as its left key";
    // Releasing Shift completes the check and keeps it from staying down for later tests.
    InjectKey(VK_SHIFT, 0, {}, KeyAction::Up);
    PumpAll();
    EXPECT_GE(GetKeyState(VK_SHIFT), 0);
}

/// The CP932 bytes of a UTF-8 text, as iconv gives them.
std::string Cp932ByIconv(const std::string& utf8)
{
    const kelm::testing::CommandResult result =
        kelm::testing::RunCommand("printf '%s' " + kelm::testing::ShellQuote(utf8) + " | iconv -f UTF-8 -t CP932");
    // A function that returns a value cannot use ASSERT, so a failure is noted here and the caller
    // stops on an empty result.
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
}

TEST_F(KeyInputTest, ACp932CharacterArrivesAsItsLeadThenTrailByteAsIconvEncodesIt)
{
    if (!kelm::testing::HaveProgram("iconv")) GTEST_SKIP() << "iconv is missing";
    const HWND window = MakeKeyWindow("w");
    SetFocus(window);
    // The first two take two bytes whose trail byte is 5C, the ASCII backslash, which byte-wise
    // code easily mistakes for a character of its own. The half-width katakana and the letter take
    // one byte each.
    for (const std::string utf8 : {"表", "ソ", "ｱ", "a"}) {
        SCOPED_TRACE(utf8);
        const std::string expected = Cp932ByIconv(utf8);
        ASSERT_FALSE(expected.empty());
        g_keys.clear();
        InjectKey(VK_PROCESSKEY, 0, expected);
        PumpAll();
        std::string typed;
        for (const std::string& entry : g_keys) {
            unsigned character = 0;
            // The literal prefix matches only WM_CHAR entries, so key presses and releases are
            // skipped. Each character message adds one byte: 表 must come as 149 and then 92, which
            // the casts turn back into 95 5C.
            if (std::sscanf(entry.c_str(), "WM_CHAR %u", &character) == 1) typed += static_cast<char>(character);
        }
        EXPECT_EQ(typed, expected);
    }
}

HWND g_next = nullptr;

LRESULT CALLBACK TabMovesFocus(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The focus moves while Tab is being handled, when the keys injected after it are still
    // queued.
    if (message == WM_KEYDOWN && wParam == VK_TAB) SetFocus(g_next);
    return RecordsKeys(window, message, wParam, lParam);
}

TEST_F(KeyInputTest, KeysInjectedTogetherFollowTheFocusTheEarlierOnesMoved)
{
    const HWND frame = MakeWindow("frame");
    const HWND first = MakeKeyWindow("first", frame);
    g_next = MakeKeyWindow("second", frame);
    SetWindowLongPtrA(first, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TabMovesFocus));
    SetFocus(first);
    InjectKey(VK_TAB);
    // Both keys are injected before anything is pumped, while the first window has the focus. 'X'
    // reaches the second window only if its target is chosen when it is taken out, not when it is
    // injected.
    InjectKey('X');
    g_keys.clear();
    MSG msg;
    std::vector<std::pair<HWND, UINT>> delivered;
    // Pumped by hand to note the target window of each message before it is dispatched.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        delivered.emplace_back(msg.hwnd, msg.message);
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    ASSERT_GE(delivered.size(), 3u);
    EXPECT_EQ(delivered[0], std::make_pair(first, static_cast<UINT>(WM_KEYDOWN)));  // Tab
    // Index 1 is left out because TranslateMessage makes Tab's character before the dispatch that
    // moves the focus.
    for (size_t i = 2; i < delivered.size(); ++i) EXPECT_EQ(delivered[i].first, g_next) << i;  // 'X' and its char

    // Without a focus window keys go to the active window as system keys.
    SetFocus(nullptr);
    ASSERT_EQ(GetActiveWindow(), frame);
    InjectKey('Y');
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, frame);
    EXPECT_EQ(msg.message, WM_SYSKEYDOWN);
    // Takes out what is left of 'Y', so that it does not reach a later test.
    PumpAll();
}

TEST_F(KeyInputTest, ClicksCarryTheirPointAndTheButtonState)
{
    const HWND window = MakeKeyWindow("w");
    struct Seen {
        UINT message;
        WPARAM keys;
        LPARAM point;
        bool buttonDown;
    };
    // Static because a lambda with captures cannot become a WNDPROC. It therefore outlives the
    // test and is emptied before use.
    static std::vector<Seen> seen;
    seen.clear();
    const WNDPROC recording = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        // The button state is read inside the handler, since by the time PumpAll returns the
        // release has been processed too.
        if (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) seen.push_back({m, w, l, GetKeyState(VK_LBUTTON) < 0});
        return DefWindowProcA(h, m, w, l);
    };
    SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(recording));
    ASSERT_TRUE(kelm::ui::InjectMouse(window, WM_LBUTTONDOWN, 3, 4));
    ASSERT_TRUE(kelm::ui::InjectMouse(window, WM_LBUTTONUP, 3, 4));
    EXPECT_FALSE(kelm::ui::InjectMouse(window, WM_KEYDOWN, 0, 0));
    PumpAll();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].message, WM_LBUTTONDOWN);
    EXPECT_EQ(seen[0].keys, MK_LBUTTON);
    EXPECT_EQ(seen[0].point, MAKELPARAM(3, 4));
    EXPECT_TRUE(seen[0].buttonDown);
    // The key flags describe the state after the event: a press includes its own button, a release
    // no longer does.
    EXPECT_EQ(seen[1].keys, 0u);
    EXPECT_FALSE(seen[1].buttonDown);
}

TEST_F(KeyInputTest, TheInputMethodIsClosedUntilOpened)
{
    const HWND first = MakeWindow("first");
    const HWND second = MakeWindow("second");
    const HIMC context = ImmGetContext(first);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(ImmGetContext(second), context) << "one context per thread";
    EXPECT_FALSE(ImmGetOpenStatus(context));
    EXPECT_TRUE(ImmSetOpenStatus(context, TRUE));
    EXPECT_TRUE(ImmGetOpenStatus(ImmGetContext(second)));
    EXPECT_TRUE(ImmReleaseContext(first, context));
    // Closed again because the context belongs to the thread and would stay open for later tests.
    ImmSetOpenStatus(context, FALSE);
    DestroyWindow(first);
    EXPECT_EQ(ImmGetContext(first), nullptr);
    EXPECT_FALSE(ImmGetOpenStatus(reinterpret_cast<HIMC>(0x7777)));
}

TEST_F(KeyInputTest, TheConversionModeIsKeptPerContextAndTypedTextIsUnchanged)
{
    const HWND window = MakeKeyWindow("field");
    SetFocus(window);
    const HIMC context = ImmGetContext(window);
    ASSERT_NE(context, nullptr);
    // The start values differ from the expected ones, so the checks prove that both were written.
    DWORD conversion = 0, sentence = 99;
    ASSERT_TRUE(ImmGetConversionStatus(context, &conversion, &sentence));
    EXPECT_EQ(conversion, IME_CMODE_NATIVE | IME_CMODE_FULLSHAPE | IME_CMODE_ROMAN);
    EXPECT_EQ(sentence, IME_SMODE_NONE);
    // A program remembers the mode, switches to half-width katakana for a reading, restores.
    const DWORD katakana = IME_CMODE_NATIVE | IME_CMODE_KATAKANA | IME_CMODE_ROMAN;
    EXPECT_TRUE(ImmSetOpenStatus(context, TRUE));
    EXPECT_TRUE(ImmSetConversionStatus(context, katakana, IME_SMODE_NONE));
    ASSERT_TRUE(ImmGetConversionStatus(ImmGetContext(window), &conversion, nullptr));
    EXPECT_EQ(conversion, katakana);
    g_keys.clear();
    InjectKey(VK_PROCESSKEY, 0, "a");
    PumpAll();
    // The lParam has no scan code, only the repeat count. The entry has no suffix, so it matches
    // only with Shift up and Caps Lock off.
    EXPECT_NE(std::find(g_keys.begin(), g_keys.end(), "WM_CHAR 97 00000001"), g_keys.end())
        << "the mode is kept, the typed text is as typed";
    // Another thread's context has its own mode.
    DWORD otherMode = 0;
    // The window is made and destroyed on the new thread because DestroyWindow works only on the
    // thread that owns the window. This thread's context is set to katakana meanwhile, so reading
    // the default there shows that the modes are separate.
    std::thread other([&] {
        const HWND own = CreateWindowExA(0, "Static", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        ImmGetConversionStatus(ImmGetContext(own), &otherMode, nullptr);
        DestroyWindow(own);
    });
    other.join();
    EXPECT_EQ(otherMode, IME_CMODE_NATIVE | IME_CMODE_FULLSHAPE | IME_CMODE_ROMAN);
    EXPECT_FALSE(ImmSetConversionStatus(reinterpret_cast<HIMC>(0x7777), 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // Puts back the default mode, which the first check of this test relies on when it runs again
    // on the same thread.
    ImmSetConversionStatus(context, IME_CMODE_NATIVE | IME_CMODE_FULLSHAPE | IME_CMODE_ROMAN, IME_SMODE_NONE);
    ImmSetOpenStatus(context, FALSE);
}

}  // namespace
