// Hooks for all threads and the hook kinds the input-method aid needs (sent messages and
// keys taken out), the input method's strings as a program reads them, and the characters
// keys type on a Japanese keyboard. Run under ThreadSanitizer too.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/Hooks.h"
#include "platform/ui/ImeScript.h"
#include "platform/ui/tests/UiTestSupport.h"

using kelm::uitest::Log;
using kelm::uitest::MakeWindow;
using Strings = std::vector<std::string>;

namespace {

class HookKindsTest : public kelm::uitest::UiTest {};

// Guards g_seen, because a hook for all threads runs on the thread whose message it sees and so
// may append from several threads.
std::mutex g_seenLock;
Strings g_seen;

void See(std::string entry)
{
    std::lock_guard<std::mutex> guard(g_seenLock);
    g_seen.push_back(std::move(entry));
}

// Takes and empties the list under one lock, so an entry added by another thread lands either in
// this result or in the next, never in neither.
Strings TakeSeen()
{
    std::lock_guard<std::mutex> guard(g_seenLock);
    return std::exchange(g_seen, {});
}

// Put into the entries to show on which thread a hook procedure ran.
std::string Thread() { return std::to_string(GetCurrentThreadId()); }

// Notes sent messages from WM_USER on as their distance from it, so WM_USER + 1 reads "call 1".
// The filter keeps the many messages of creating and activating a window out of the list.
LRESULT CALLBACK CallWindowHook(int code, WPARAM wParam, LPARAM lParam)
{
    const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (sent->message >= WM_USER) See("call " + std::to_string(sent->message - WM_USER) + " " + Thread());
    // Passes the message on to the next hook in the chain; without this call the hooks behind this
    // one would not run.
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK GetMessageHook(int code, WPARAM wParam, LPARAM lParam)
{
    const auto* taken = reinterpret_cast<const MSG*>(lParam);
    if (taken->message >= WM_USER) See("get " + std::to_string(taken->message - WM_USER) + " " + Thread());
    // Key messages lie below WM_USER, so they need a test of their own.
    if (taken->message == WM_KEYDOWN || taken->message == WM_KEYUP) See("get key " + std::to_string(taken->wParam));
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

bool g_swallowKeys = false;

// Bit 31 of lParam tells a release from a press. GetKeyState is negative while a key is down, so
// the entry also shows whether the key state had been brought up to date when the hook ran.
// HC_NOREMOVE marks a peek that leaves the key queued.
LRESULT CALLBACK KeyboardHook(int code, WPARAM wParam, LPARAM lParam)
{
    See(std::string(code == HC_NOREMOVE ? "peek " : "") + "key " + std::to_string(wParam) +
        ((lParam & 0x80000000) ? " up" : " down") + " state " +
        std::to_string(GetKeyState(static_cast<int>(wParam)) < 0 ? 1 : 0));
    const LRESULT next = CallNextHookEx(nullptr, code, wParam, lParam);
    // A non-zero answer throws the key away. The next hook has been called by then, so older hooks
    // see a key even when this one swallows it.
    return g_swallowKeys ? 1 : next;
}

TEST_F(HookKindsTest, HooksForAllThreadsSeeEveryUiThreadsSentAndTakenMessages)
{
    // Thread id 0 asks for all threads, including the one started further down after the hooks
    // were set.
    const HHOOK callWindow = SetWindowsHookExA(WH_CALLWNDPROC, &CallWindowHook, nullptr, 0);
    const HHOOK getMessage = SetWindowsHookExA(WH_GETMESSAGE, &GetMessageHook, nullptr, 0);
    ASSERT_NE(callWindow, nullptr);
    ASSERT_NE(getMessage, nullptr);
    TakeSeen();
    const HWND window = MakeWindow("main");
    SendMessageA(window, WM_USER + 1, 0, 0);
    PostMessageA(window, WM_USER + 2, 0, 0);
    kelm::uitest::PumpAll();
    std::string second;
    // The thread is joined at once, so its entries are complete and follow those of the main
    // thread in a fixed order. It pumps its own messages, since a window's posted messages go to
    // the thread that made it.
    std::thread([&] {
        second = Thread();
        const HWND other = MakeWindow("other");
        SendMessageA(other, WM_USER + 3, 0, 0);
        PostMessageA(other, WM_USER + 4, 0, 0);
        kelm::uitest::PumpAll();
        DestroyWindow(other);
    }).join();
    const std::string main = Thread();
    EXPECT_EQ(TakeSeen(), (Strings{"call 1 " + main, "get 2 " + main, "call 3 " + second, "get 4 " + second}))
        << "a posted message reaches the get-message hook alone";
    EXPECT_TRUE(UnhookWindowsHookEx(callWindow));
    EXPECT_TRUE(UnhookWindowsHookEx(getMessage));
    SendMessageA(window, WM_USER + 5, 0, 0);
    EXPECT_TRUE(TakeSeen().empty());
}

// Global so that UnhookingHook can remove this hook while the chain is running.
HHOOK g_older = nullptr;

LRESULT CALLBACK OlderHook(int code, WPARAM wParam, LPARAM lParam)
{
    const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (sent->message >= WM_USER) See("older " + std::to_string(sent->message - WM_USER));
    return CallNextHookEx(g_older, code, wParam, lParam);
}

LRESULT CALLBACK UnhookingHook(int code, WPARAM wParam, LPARAM lParam)
{
    const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (sent->message >= WM_USER) See("newer " + std::to_string(sent->message - WM_USER));
    // The older hook is next in line at this moment. Removing it here tests that CallNextHookEx
    // looks up the chain as it is now and not as it was when the message arrived.
    if (sent->message == WM_USER + 2) UnhookWindowsHookEx(g_older);  // in the middle of the chain
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST_F(HookKindsTest, UnhookingDuringAChainStopsFurtherCallsAndThreadHooksComeFirst)
{
    g_older = SetWindowsHookExA(WH_CALLWNDPROC, &OlderHook, nullptr, 0);
    const HHOOK newer = SetWindowsHookExA(WH_CALLWNDPROC, &UnhookingHook, nullptr, 0);
    // Set last and for this thread alone. The expected order is this hook first, then the global
    // ones from newest to oldest.
    const HHOOK own = SetWindowsHookExA(WH_CALLWNDPROC, &CallWindowHook, nullptr, GetCurrentThreadId());
    const HWND window = MakeWindow("w");
    TakeSeen();
    SendMessageA(window, WM_USER + 1, 0, 0);
    SendMessageA(window, WM_USER + 2, 0, 0);
    SendMessageA(window, WM_USER + 3, 0, 0);
    const std::string self = Thread();
    // "older 2" is absent because the hook was removed before its turn came, and from message 3 on
    // it is gone for good.
    EXPECT_EQ(TakeSeen(), (Strings{"call 1 " + self, "newer 1", "older 1", "call 2 " + self, "newer 2",
                                   "call 3 " + self, "newer 3"}));
    // Already removed from inside the chain, so removing it again is refused.
    EXPECT_FALSE(UnhookWindowsHookEx(g_older));
    EXPECT_TRUE(UnhookWindowsHookEx(newer));
    EXPECT_TRUE(UnhookWindowsHookEx(own));
}

TEST_F(HookKindsTest, TheKeyboardHookSeesKeysTakenOutFirstAndMayThrowThemAway)
{
    const HHOOK keyboard = SetWindowsHookExA(WH_KEYBOARD, &KeyboardHook, nullptr, 0);
    const HHOOK getMessage = SetWindowsHookExA(WH_GETMESSAGE, &GetMessageHook, nullptr, GetCurrentThreadId());
    const HWND window = MakeWindow("w", WS_OVERLAPPED | WS_VISIBLE);
    SetForegroundWindow(window);
    SetFocus(window);
    TakeSeen();
    Log().Take();
    // One call gives a press and a release. The keyboard hook sees each before the get-message
    // hook does; 75 is the code of K.
    kelm::ui::InjectKey('K');
    kelm::uitest::PumpAll();
    EXPECT_EQ(TakeSeen(), (Strings{"key 75 down state 1", "get key 75", "key 75 up state 0", "get key 75"}));
    g_swallowKeys = true;
    kelm::ui::InjectKey('J');
    PostMessageA(window, WM_USER + 7, 0, 0);
    kelm::uitest::PumpAll();
    g_swallowKeys = false;
    // The posted message comes out before the keys although it was queued after them, because
    // posted messages are taken ahead of input. The swallowed J has no "get key" entries: it was
    // dropped before the get-message hook.
    EXPECT_EQ(TakeSeen(), (Strings{"get 7 " + Thread(), "key 74 down state 1", "key 74 up state 0"}));
    const Strings reached = Log().Take();
    EXPECT_EQ(std::count(reached.begin(), reached.end(), "w:WM_KEYDOWN"), 1) << "J never reached the window";

    // A peek shows the key as still queued; a swallowing answer then leaves it there, and
    // the take asks again.
    g_swallowKeys = true;
    // Just the press, so exactly one key message is waiting while peek and take are compared.
    kelm::ui::InjectKey('L', 0, {}, kelm::ui::KeyAction::Down);
    MSG peeked{};
    ASSERT_TRUE(PeekMessageA(&peeked, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(peeked.message, static_cast<UINT>(WM_KEYDOWN));
    // Not taken yet: the key state has not changed.
    EXPECT_EQ(TakeSeen(), (Strings{"peek key 76 down state 0", "get key 76"}));
    g_swallowKeys = false;
    MSG taken{};
    // The same press is now removed, so the hook runs a second time, without the peek mark and
    // with the key counted as down.
    ASSERT_TRUE(PeekMessageA(&taken, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(taken.message, static_cast<UINT>(WM_KEYDOWN));
    EXPECT_EQ(TakeSeen(), (Strings{"key 76 down state 1", "get key 76"}));
    // Releases L so that it does not stay down in the key state, and clears the notes this makes.
    kelm::ui::InjectKey('L', 0, {}, kelm::ui::KeyAction::Up);
    kelm::uitest::PumpAll();
    TakeSeen();
    EXPECT_TRUE(UnhookWindowsHookEx(keyboard));
    EXPECT_TRUE(UnhookWindowsHookEx(getMessage));
}

TEST_F(HookKindsTest, TheInputMethodsStringsAreReadAsItLeftThem)
{
    const HWND window = MakeWindow("w");
    const HIMC context = ImmGetContext(window);
    kelm::ui::ImeScript ime(window);
    ime.Compose("abcd", {1, 2}, "xyz", GCS_COMPSTR);
    char buffer[8] = {};
    // A null buffer of length 0 asks for the size, here the four bytes of "abcd".
    EXPECT_EQ(ImmGetCompositionStringA(context, GCS_COMPSTR, nullptr, 0), 4);
    EXPECT_EQ(ImmGetCompositionStringA(context, GCS_COMPSTR, buffer, 3), 3);
    // The buffer was zeroed, so the fourth byte still being 0 shows that nothing was written past
    // the three bytes asked for.
    EXPECT_EQ(std::string(buffer, 4), std::string("abc\0", 4)) << "no more than asked, no terminator";
    EXPECT_EQ(ImmGetCompositionStringA(context, GCS_COMPATTR, buffer, sizeof buffer), 2);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[1], 2);
    EXPECT_EQ(ImmGetCompositionStringA(context, GCS_RESULTSTR, buffer, sizeof buffer), 3);
    EXPECT_EQ(ImmGetCompositionStringA(context, 0x0040, buffer, sizeof buffer), IMM_ERROR_GENERAL);
    EXPECT_EQ(ImmGetCompositionStringA(reinterpret_cast<HIMC>(0x7777), GCS_COMPSTR, buffer, 8), IMM_ERROR_GENERAL);

    // The script's messages, in the order an input method sends them.
    Log().Take();
    // Ends the composition begun above, which accounts for the first 0x10F and 0x10E in the log.
    // Typing then starts a new one with 0x10D, and typing, converting and committing give one
    // 0x10F each.
    ime.Cancel();
    ime.Type("ka");
    ime.Convert({"KA"});
    ime.Commit();
    // The commit's default handling types "KA" into the window before the composition ends.
    EXPECT_EQ(Log().Take(), (Strings{"w:0x10F", "w:0x10E", "w:0x10D", "w:0x10F", "w:0x10F", "w:0x10F", "w:0x286",
                                     "w:WM_CHAR", "w:0x286", "w:WM_CHAR", "w:0x10E"}));
    // After the commit the composition is empty, while the result stays readable until the next
    // composition begins.
    EXPECT_EQ(ImmGetCompositionStringA(context, GCS_COMPSTR, nullptr, 0), 0);
    EXPECT_EQ(ImmGetCompositionStringA(context, GCS_RESULTSTR, buffer, sizeof buffer), 2);
    EXPECT_EQ(std::string(buffer, 2), "KA");
    ime.Type("x");
    EXPECT_EQ(ImmGetCompositionStringA(context, GCS_RESULTSTR, nullptr, 0), 0) << "a new composition clears it";
    ImmReleaseContext(window, context);
}

// A committed result reaches a window that does not watch the input method as its
// characters (a double-byte one as two, lead byte first): an edit takes the text whole.
TEST_F(HookKindsTest, ACommittedResultIsTypedIntoAnEditByTheDefaultHandling)
{
    const HWND parent = MakeWindow("w");
    const HWND edit = CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE, 0, 0, 200, 20, parent, nullptr, nullptr, nullptr);
    ASSERT_NE(edit, nullptr);
    // The committed characters are to arrive in the edit, so it is given the focus before the
    // script starts.
    SetFocus(edit);
    kelm::ui::ImeScript ime(edit);
    const std::string kanji = "\x8a\xbf\x8e\x9a";  // CP932 "漢字"
    // Two double-byte characters take four bytes, and there is one attribute for each byte, hence
    // four zeros.
    ime.Compose("\x82\xa9\x82\xf1", {0, 0, 0, 0}, "", GCS_COMPSTR | GCS_COMPATTR);
    EXPECT_EQ(kelm::ui::WindowTextOf(edit), "") << "a composition is not text yet";
    // Six bytes in all: one for the letter, four for the two kanji and one for the kana. The edit
    // must put the byte pairs together again without splitting or losing a half.
    ime.Compose("", {}, "a" + kanji + "\xb1", GCS_RESULTSTR);  // with a half-width kana byte
    EXPECT_EQ(kelm::ui::WindowTextOf(edit), "a" + kanji + "\xb1");
    ime.Compose("", {}, "", 0);
    EXPECT_EQ(kelm::ui::WindowTextOf(edit), "a" + kanji + "\xb1") << "a change without a result types nothing";
    // Takes the edit with it, as a child is destroyed with its parent.
    DestroyWindow(parent);
}

TEST_F(HookKindsTest, KeysTypeTheCharactersOfAJapaneseKeyboard)
{
    struct Typed {
        UINT key;
        std::vector<UINT> held;  // keys down (or toggled, for the lock keys)
        int count;
        char expected;
    };
    // Modifiers combine: Caps Lock and Shift cancel out and give 'q', and Ctrl with C gives 3, the
    // letter's code 67 less 64. A count of 0 marks keys that type nothing, such as function keys
    // or the keypad's 3 without Num Lock.
    const std::vector<Typed> table = {
        {'Q', {}, 1, 'q'}, {'Q', {VK_SHIFT}, 1, 'Q'}, {'Q', {VK_CAPITAL}, 1, 'Q'}, {'Q', {VK_CAPITAL, VK_SHIFT}, 1, 'q'},
        {'C', {VK_CONTROL}, 1, 3}, {'C', {VK_MENU}, 1, 'c'}, {'C', {VK_CONTROL, VK_MENU}, 0, 0}, {'1', {VK_MENU}, 1, '1'}, {'7', {VK_SHIFT}, 1, '\''}, {'0', {VK_SHIFT}, 0, 0},
        {VK_OEM_PLUS, {}, 1, ';'}, {VK_OEM_PLUS, {VK_SHIFT}, 1, '+'}, {VK_OEM_MINUS, {VK_SHIFT}, 1, '='},
        {VK_OEM_5, {VK_SHIFT}, 1, '|'}, {VK_OEM_4, {VK_SHIFT}, 1, '{'}, {VK_OEM_2, {VK_SHIFT}, 1, '?'},
        {0x63, {VK_NUMLOCK}, 1, '3'}, {0x63, {}, 0, 0}, {VK_RETURN, {}, 1, '\r'}, {VK_SPACE, {VK_SHIFT}, 1, ' '},
        {VK_F5, {}, 0, 0}, {VK_SHIFT, {VK_SHIFT}, 0, 0}, {VK_CONVERT, {}, 0, 0},
        // Kana Lock: half-width katakana of the JIS arrangement, small kana with Shift; Ctrl,
        // the keypad and the keys outside the arrangement type as without it.
        {'3', {VK_KANA}, 1, '\xB1'}, {'3', {VK_KANA, VK_SHIFT}, 1, '\xA7'}, {'Q', {VK_KANA}, 1, '\xC0'},
        {'Q', {VK_KANA, VK_CAPITAL}, 1, '\xC0'}, {'Z', {VK_KANA, VK_SHIFT}, 1, '\xAF'}, {'X', {VK_KANA, VK_SHIFT}, 1, '\xBB'},
        {VK_OEM_3, {VK_KANA}, 1, '\xDE'}, {VK_OEM_4, {VK_KANA}, 1, '\xDF'}, {VK_OEM_4, {VK_KANA, VK_SHIFT}, 1, '\xA2'},
        {VK_OEM_PERIOD, {VK_KANA, VK_SHIFT}, 1, '\xA1'}, {VK_OEM_102, {VK_KANA}, 1, '\xDB'}, {VK_OEM_5, {VK_KANA}, 1, '\xB0'},
        {'C', {VK_KANA, VK_CONTROL}, 1, 3}, {0x63, {VK_KANA, VK_NUMLOCK}, 1, '3'}, {VK_SPACE, {VK_KANA}, 1, ' '},
    };
    for (const Typed& typed : table) {
        SCOPED_TRACE(typed.key);
        BYTE state[256] = {};
        // In a key state array the low bit means toggled on and the high bit held down. Lock keys
        // act through the first and the other modifiers through the second.
        for (const UINT held : typed.held)
            state[held] = (held == VK_CAPITAL || held == VK_NUMLOCK || held == VK_KANA) ? 0x01 : 0x80;
        // Filled with ones so that the comparison below also shows whether the high byte was
        // cleared.
        WORD out = 0xFFFF;
        EXPECT_EQ(ToAscii(typed.key, 0, state, &out, 0), typed.count);
        if (typed.count) {
            // The cast to BYTE keeps a kana code such as 0xB1 from being sign-extended where char
            // is signed, which would never match the WORD.
            EXPECT_EQ(out, static_cast<BYTE>(typed.expected));
        }
    }
    BYTE state[256] = {};
    WORD out = 0;
    // The top bit of the 16-bit scan code marks a release.
    EXPECT_EQ(ToAscii('Q', 0x8000, state, &out, 0), 0) << "a key being released types nothing";
    EXPECT_FALSE(GetKeyboardState(nullptr));
}

}  // namespace
