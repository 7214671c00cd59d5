// Terminal bytes as keys: the sequences terminals (and tmux) send, bytes cut anywhere,
// input that is no key, and the release rule for held keys. One test asks a real tmux for
// the bytes of each key it is told to send.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/CodePage.h"
#include "platform/res/ResourceDefs.h"
#include "platform/ui/WinUI.h"
#include "platform/testing/TestSupport.h"
#include "platform/ui/terminal/TerminalKeys.h"
#include "platform/ui/testing/TmuxPane.h"

namespace {

using kelm::ui::kAlt;
using kelm::ui::kControl;
using kelm::ui::kShift;
using kelm::ui::KeyAction;
using kelm::ui::terminal::InjectedKey;
using kelm::ui::terminal::KeyDecoder;
using kelm::ui::terminal::KeyRepeater;
using kelm::ui::terminal::TerminalKey;

// The literals here are UTF-8, while the decoder is expected to hand out text in code page 932, so
// expected text is converted before it is compared.
std::string Cp932(const char* utf8) { return kelm::platform::Utf8ToCp932(utf8); }

/// The keys of `bytes` fed whole, then settled as after the escape delay.
std::vector<TerminalKey> Decode(std::string_view bytes)
{
    // A new decoder for each call keeps bytes left over from one case out of the next. The flushed
    // keys go after the fed ones, which keeps them in typing order.
    KeyDecoder decoder;
    std::vector<TerminalKey> keys = decoder.Feed(bytes);
    for (TerminalKey& key : decoder.Flush()) keys.push_back(std::move(key));
    return keys;
}

// One row serves three tests: its bytes are decoded alone, joined with the other rows and cut, and
// compared with what tmux sends for its name. A new row has to hold in all three.
struct KeyCase {
    const char* name;  // as tmux's send-keys names it
    // A std::string rather than a char pointer, because Ctrl+Space is a single NUL byte, which a C
    // string would lose.
    std::string bytes;
    TerminalKey key;
};

/// What tmux sends for its key names (xterm's sequences), and typed text.
const std::vector<KeyCase>& KeyTable()
{
    // The rows are also fed as one stream without a flush, so each must be complete by its last
    // byte. A bare Escape cannot be a row: it would join the next row as an Alt prefix. It has its
    // own test below.
    static const std::vector<KeyCase> table = {
        {"F1", "\x1bOP", {VK_F1, 0, {}}},
        {"F2", "\x1bOQ", {VK_F2, 0, {}}},
        {"F3", "\x1bOR", {VK_F3, 0, {}}},
        {"F4", "\x1bOS", {VK_F4, 0, {}}},
        {"F5", "\x1b[15~", {VK_F5, 0, {}}},
        {"F6", "\x1b[17~", {VK_F6, 0, {}}},
        {"F7", "\x1b[18~", {VK_F7, 0, {}}},
        {"F8", "\x1b[19~", {VK_F8, 0, {}}},
        {"F9", "\x1b[20~", {VK_F9, 0, {}}},
        {"F10", "\x1b[21~", {VK_F10, 0, {}}},
        {"F11", "\x1b[23~", {VK_F11, 0, {}}},
        {"F12", "\x1b[24~", {VK_F12, 0, {}}},
        {"S-F10", "\x1b[21;2~", {VK_F10, kShift, {}}},  // the menu key
        {"S-F1", "\x1b[1;2P", {VK_F1, kShift, {}}},
        {"C-Space", std::string("\0", 1), {VK_CONTROL, 0, {}}},  // Ctrl alone: stops speech
        {"M-f", "\x1b" "f", {'F', kAlt, "f"}},
        {"BTab", "\x1b[Z", {VK_TAB, kShift, {}}},
        {"Up", "\x1b[A", {VK_UP, 0, {}}},
        {"S-Up", "\x1b[1;2A", {VK_UP, kShift, {}}},
        {"C-Right", "\x1b[1;5C", {VK_RIGHT, kControl, {}}},
        {"Home", "\x1b[1~", {VK_HOME, 0, {}}},
        {"End", "\x1b[4~", {VK_END, 0, {}}},
        {"IC", "\x1b[2~", {VK_INSERT, 0, {}}},
        {"DC", "\x1b[3~", {VK_DELETE, 0, {}}},
        {"PPage", "\x1b[5~", {VK_PRIOR, 0, {}}},
        {"NPage", "\x1b[6~", {VK_NEXT, 0, {}}},
        {"Tab", "\t", {VK_TAB, 0, {}}},
        {"Enter", "\r", {VK_RETURN, 0, {}}},
        {"BSpace", "\x7f", {VK_BACK, 0, {}}},
        {"C-o", "\x0f", {'O', kControl, {}}},
        {"a", "a", {'A', 0, "a"}},
        {"A", "A", {'A', kShift, "A"}},
        {"?", "?", {0xBF, kShift, "?"}},
        {"表", "表", {VK_PROCESSKEY, 0, Cp932("表")}},
        {"ｱ", "ｱ", {VK_PROCESSKEY, 0, Cp932("ｱ")}},
    };
    return table;
}

TEST(KeyDecoderTest, EachSequenceGivesItsKey)
{
    for (const KeyCase& each : KeyTable()) {
        SCOPED_TRACE(each.name);
        // Comparing with a list of one key also catches a sequence whose tail leaks out as extra
        // typed characters.
        EXPECT_EQ(Decode(each.bytes), (std::vector<TerminalKey>{each.key}));
    }
    // Application cursor mode and the other xterm forms.
    EXPECT_EQ(Decode("\x1bOA"), (std::vector<TerminalKey>{TerminalKey{VK_UP, 0, {}}}));
    EXPECT_EQ(Decode("\x1b[H"), (std::vector<TerminalKey>{TerminalKey{VK_HOME, 0, {}}}));
    // The modifier parameter is 1 plus a sum of bits: Shift 1, Alt 2, Ctrl 4. Here 7 = 1 + 2 + 4,
    // so Ctrl+Alt; the table's "1;2" is Shift and "1;5" is Ctrl.
    EXPECT_EQ(Decode("\x1b[1;7D"), (std::vector<TerminalKey>{TerminalKey{VK_LEFT, kControl | kAlt, {}}}));
}

TEST(KeyDecoderTest, ExtendedFormsTellCtrlMAndCtrlIFromEnterAndTab)
{
    const struct {
        const char* name;
        std::string bytes;
        std::vector<TerminalKey> keys;
    } cases[] = {
        {"Ctrl+M, modifyOtherKeys", "\x1b[27;5;109~", {{'M', kControl, {}}}},
        {"Ctrl+M, CSI u", "\x1b[109;5u", {{'M', kControl, {}}}},
        {"Ctrl+I, modifyOtherKeys", "\x1b[27;5;105~", {{'I', kControl, {}}}},
        {"Ctrl+Shift+M", "\x1b[27;6;77~", {{'M', kControl | kShift, {}}}},
        {"Ctrl+Enter", "\x1b[27;5;13~", {{VK_RETURN, kControl, {}}}},
        {"Enter, CSI u", "\x1b[13u", {{VK_RETURN, 0, {}}}},
        {"Escape, CSI u", "\x1b[27u", {{VK_ESCAPE, 0, {}}}},
        {"Alt+e, CSI u", "\x1b[101;3u", {{'E', kAlt, "e"}}},
        {"Ctrl+Space stays Ctrl alone", "\x1b[27;5;32~", {{VK_CONTROL, 0, {}}}},
        {"a code that is no key here, then a", "\x1b[57399u" "a", {{'A', 0, "a"}}},
        {"F5 is still F5", "\x1b[15;5~", {{VK_F5, kControl, {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Decode(c.bytes), c.keys);
    }
}

// Reads from a terminal can end at any byte, so the whole table is split at each inner position,
// including within escape sequences and within the three bytes of a kanji.
TEST(KeyDecoderTest, BytesCutAnywhereGiveTheSameKeys)
{
    std::string all;
    std::vector<TerminalKey> expected;
    for (const KeyCase& each : KeyTable()) {
        all += each.bytes;
        expected.push_back(each.key);
    }
    // Running from 1 to size - 1 leaves at least one byte on both sides of the cut.
    for (size_t cut = 1; cut < all.size(); ++cut) {
        KeyDecoder decoder;
        std::vector<TerminalKey> keys = decoder.Feed(std::string_view(all).substr(0, cut));
        // There is no flush here: the second feed has to complete the keys by itself. A first part
        // ending in a bare escape byte must therefore be held back, not reported as the Escape
        // key.
        for (TerminalKey& key : decoder.Feed(std::string_view(all).substr(cut))) keys.push_back(std::move(key));
        ASSERT_EQ(keys, expected) << "cut at " << cut;
        EXPECT_FALSE(decoder.Pending());
    }
}

// An escape byte may be the Escape key or the start of a longer sequence, and the bytes alone do
// not tell which. Feed gives nothing and Pending is true until the caller, once the delay has
// passed, settles it with Flush.
TEST(KeyDecoderTest, EscapeWaitsForTheDelayAndAltComesAsAnEscapePrefix)
{
    KeyDecoder decoder;
    EXPECT_TRUE(decoder.Feed("\x1b").empty());
    EXPECT_TRUE(decoder.Pending());
    EXPECT_EQ(decoder.Flush(), (std::vector<TerminalKey>{TerminalKey{VK_ESCAPE, 0, {}}}));
    EXPECT_FALSE(decoder.Pending());

    // "[" and "O" after an escape normally open a sequence. With nothing more before the flush
    // they count as typed with Alt; the capital O brings Shift along.
    EXPECT_EQ(Decode("\x1b["), (std::vector<TerminalKey>{TerminalKey{0xDB, kAlt, "["}}));
    EXPECT_EQ(Decode("\x1bO"), (std::vector<TerminalKey>{TerminalKey{'O', kAlt | kShift, "O"}}));
    // Two escapes are one Alt+Escape, not two presses of Escape.
    EXPECT_EQ(Decode("\x1b\x1b"), (std::vector<TerminalKey>{TerminalKey{VK_ESCAPE, kAlt, {}}}));
    EXPECT_EQ(Decode("\x1b\r"), (std::vector<TerminalKey>{TerminalKey{VK_RETURN, kAlt, {}}}));
    EXPECT_EQ(Decode("\x1b" "表"), (std::vector<TerminalKey>{TerminalKey{VK_PROCESSKEY, kAlt, Cp932("表")}}));
}

TEST(KeyDecoderTest, UnknownSequencesAndBytesThatAreNoUtf8AreDropped)
{
    // The letter after the bad bytes shows that the decoder drops just those and picks up again at
    // the next key. Some literals are split before the letter because a hex escape takes in all
    // hex digits that follow: "\xff" and "d" written together would be one escape.
    const struct {
        std::string bytes;
        std::vector<TerminalKey> expected;
    } cases[] = {
        {"\x1b[99~a", {TerminalKey{'A', 0, "a"}}},              // no such key
        {"\x1b[?1;2cb", {TerminalKey{'B', 0, "b"}}},            // a terminal's report, not a key
        {"\x1b[1;5X" "c", {TerminalKey{'C', 0, "c"}}},          // unknown final
        {"\xff" "d", {TerminalKey{'D', 0, "d"}}},               // never UTF-8
        {"\xe8\xa1" "e", {TerminalKey{'E', 0, "e"}}},           // a character cut short
        {"\xc0\xaf" "f", {TerminalKey{'F', 0, "f"}}},           // overlong "/"
        {"\xf0\x9f\x98\x80g", {TerminalKey{'G', 0, "g"}}},      // an emoji CP932 lacks
        {"\x1b[12", {}},                                        // cut, then the delay passed
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.bytes);
        EXPECT_EQ(Decode(each.bytes), each.expected);
    }
}

TEST(KeyRepeaterTest, AKeyGoesUpWhenNoRepeatCameWithinTheReleaseTime)
{
    const TerminalKey right{VK_RIGHT, 0, {}};
    const TerminalKey down{VK_DOWN, 0, {}};
    // Release time of 120 ms, counted from the latest press or repeat. A terminal sends no key-up,
    // so silence for that long stands for the release.
    KeyRepeater repeater(120);
    // Held: the terminal repeats every 30 ms.
    EXPECT_EQ(repeater.Key(right, 1000),
              (std::vector<InjectedKey>{InjectedKey{VK_RIGHT, 0, {}, KeyAction::Down, false}}));
    EXPECT_EQ(repeater.Key(right, 1030),
              (std::vector<InjectedKey>{InjectedKey{VK_RIGHT, 0, {}, KeyAction::Down, true}}));
    // 119 ms after the press at 1030, so still a repeat by one millisecond. It moves the deadline
    // to 1149 + 120 = 1269.
    EXPECT_EQ(repeater.Key(right, 1149),
              (std::vector<InjectedKey>{InjectedKey{VK_RIGHT, 0, {}, KeyAction::Down, true}}));
    EXPECT_EQ(repeater.NextDeadline(), std::optional<uint64_t>(1269));
    // The deadline itself counts as passed: nothing at 1268, the release at 1269. After that no
    // key is held, so there is no deadline and later ticks give nothing.
    EXPECT_TRUE(repeater.Tick(1268).empty());
    EXPECT_EQ(repeater.Tick(1269), (std::vector<InjectedKey>{InjectedKey{VK_RIGHT, 0, {}, KeyAction::Up, false}}));
    EXPECT_EQ(repeater.NextDeadline(), std::nullopt);
    EXPECT_TRUE(repeater.Tick(5000).empty());

    // Another key releases the first; the same key after the release time is a new press.
    repeater.Key(right, 2000);
    // Only 10 ms after Right, so it is the change of key that releases it. The release comes
    // before the new press, so two keys are not down at once.
    EXPECT_EQ(repeater.Key(down, 2010), (std::vector<InjectedKey>{InjectedKey{VK_RIGHT, 0, {}, KeyAction::Up, false},
                                                                  InjectedKey{VK_DOWN, 0, {}, KeyAction::Down, false}}));
    // 190 ms after the press at 2010 with no Tick between. Key has to give the overdue release
    // itself, and the press after it is not marked as a repeat.
    EXPECT_EQ(repeater.Key(down, 2200), (std::vector<InjectedKey>{InjectedKey{VK_DOWN, 0, {}, KeyAction::Up, false},
                                                                  InjectedKey{VK_DOWN, 0, {}, KeyAction::Down, false}}));
    // Shift+Down is another key than Down.
    EXPECT_EQ(repeater.Key(TerminalKey{VK_DOWN, kShift, {}}, 2210),
              (std::vector<InjectedKey>{InjectedKey{VK_DOWN, 0, {}, KeyAction::Up, false},
                                        InjectedKey{VK_DOWN, kShift, {}, KeyAction::Down, false}}));
}

// Global because a window procedure is a plain function and cannot capture a test's locals.
std::vector<std::string> g_keyMessages;

LRESULT CALLBACK KeyWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_KEYDOWN || message == WM_KEYUP) {
        // Bit 30 of lParam says the key was down before the message. Windows sets it on each
        // WM_KEYUP too, so it means a repeat just for WM_KEYDOWN.
        const bool repeat = (static_cast<DWORD>(lParam) & (1u << 30)) != 0 && message == WM_KEYDOWN;
        g_keyMessages.push_back(std::string(message == WM_KEYDOWN ? "down " : "up ") + std::to_string(wParam) +
                                (repeat ? " repeat" : ""));
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Runs the whole path: bytes to decoder, repeater, injected input, message queue and window
// procedure.
TEST(KeyRepeaterTest, AHeldKeyReachesTheWindowWithItsRepeatBitAndOneRelease)
{
    WNDCLASSA keyClass{};
    keyClass.lpfnWndProc = &KeyWindowProc;
    keyClass.lpszClassName = "KelmTerminalKeys";
    RegisterClassA(&keyClass);
    const HWND window = CreateWindowExA(0, "KelmTerminalKeys", "", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 100, 100,
                                        nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    // Keyboard messages go to the window with the focus, so it is set before anything is injected.
    // The log is cleared afterwards to leave out what the setup caused.
    SetForegroundWindow(window);
    SetFocus(window);
    g_keyMessages.clear();

    KeyDecoder decoder;
    KeyRepeater repeater;
    uint64_t nowMs = 1000;
    for (int held = 0; held < 3; ++held, nowMs += 30)  // the terminal repeats Right every 30 ms
        for (const TerminalKey& key : decoder.Feed("\x1b[C")) ASSERT_TRUE(InjectKeys(repeater.Key(key, nowMs)));
    // The presses are at 1000, 1030 and 1060 and the loop leaves nowMs at 1090, so this tick at
    // 1290 is 230 ms after the last one. The repeater's default release time must lie between the
    // 30 ms gap and that.
    ASSERT_TRUE(InjectKeys(repeater.Tick(nowMs + 200)));
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    // 39 is VK_RIGHT (0x27) in decimal.
    EXPECT_EQ(g_keyMessages, (std::vector<std::string>{"down 39", "down 39 repeat", "down 39 repeat", "up 39"}));
    DestroyWindow(window);
}

TEST(KeyDecoderTest, TheBytesARealTmuxSendsGiveTheKeysItWasTold)
{
    if (!kelm::uitesting::TmuxPane::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    kelm::testing::TempDir folder;
    const std::string capture = folder.File("bytes");
    // Made empty in advance so that the reads below find a file even before the shell has opened
    // it.
    std::ofstream(capture).close();
    kelm::uitesting::TmuxPane::Options options;
    options.folder = folder.Path();
    const std::string ready = folder.File("ready");
    // Raw mode matters: otherwise the terminal driver would hold bytes until a line ends, turn the
    // carriage return of Enter into a newline and act on control characters itself. The ready file
    // is written after stty has succeeded.
    kelm::uitesting::TmuxPane pane(options, "sh",
                                   {"-c", "stty raw -echo && : >" + kelm::testing::ShellQuote(ready) + " && exec cat >> " +
                                              kelm::testing::ShellQuote(capture)});
    ASSERT_TRUE(pane.Started());
    // The keys wait until stty made the pane raw.
    ASSERT_TRUE(pane.Becomes([&](const std::string&) { return std::filesystem::exists(ready); }));
    // Bytes of the capture file already matched to earlier keys. The file just grows, so each
    // key's bytes are what lies beyond this offset.
    size_t seen = 0;
    for (const KeyCase& each : KeyTable()) {
        SCOPED_TRACE(each.name);
        // Single characters and names starting with a non-ASCII byte are sent as literal text with
        // -l; the rest, such as "Up" or "C-o", are names tmux has to look up.
        const std::string literal = std::string(each.name).size() == 1 || static_cast<unsigned char>(each.name[0]) >= 0x80
                                        ? "-l "
                                        : "";
        ASSERT_TRUE(pane.Keys(literal + kelm::testing::ShellQuote(each.name)));
        std::string bytes;
        // Generous: a loaded machine may be slow to run cat.
        for (int wait = 0; wait < 500 && bytes.size() < each.bytes.size(); ++wait) {
            const std::string all = kelm::testing::ReadFileBytes(capture);
            // The clamp keeps substr from throwing should the file read shorter than the offset.
            bytes = all.substr(std::min(seen, all.size()));
            if (bytes.size() < each.bytes.size()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        seen += bytes.size();
        EXPECT_EQ(Decode(bytes), (std::vector<TerminalKey>{each.key}));
    }
}

}  // namespace
