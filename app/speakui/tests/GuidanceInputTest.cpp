// The guidance speaker driven as a user drives it, over the headless harness with the
// recording test voice and the English plug-in: keys with their toggles and the input
// method, typed CP932 text, menu items as words, and repeating announcements on the
// stepped clock.
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/speakui/CVoiceGuidance.h"
#include "platform/CodePage.h"
#include "platform/res/Menu.h"
#include "platform/res/ResourceDefs.h"
#include "platform/ui/Input.h"
#include "platform/ui/Menus.h"
#include "platform/ui/WinUI.h"
#include "platform/ui/testing/UiHarness.h"
#include "app/speakui/tests/GuidanceSession.h"
#include "plugins/resources-en/KvrIds.h"

using kelm::speakui::testing::GuidanceSession;
using Lines = std::vector<std::string>;

namespace {

// Sends each key through the session's message loop and compares three things: what was returned
// for each message of the watched key, the texts spoken, and the number of speech-finished
// messages.
TEST(GuidanceInputTest, KeysAreAnnouncedByTheirMessageKeyAndToggles)
{
    // Held tells keys that speak at every repeat, such as Insert, from those that act only on the
    // first press, such as Pause and Ctrl.
    enum class Press { Once, Held };  // Held: down twice (the second a repeat), then up
    struct Case {
        const char* what;
        UINT key;
        UINT modifiers;
        const char* text;  // what the key types
        std::vector<UINT> toggles;  // pressed before, so their toggle is on
        bool inputMethodOpen;
        Press press;
        Lines results;
        Lines spoken;
        int done;
    };
    using kelm::ui::kShift;
    // A back slash is named at key down and then spoken as a character, but with Shift or Kana on
    // the key types something else, so only the character is spoken. Lock keys announce the state
    // after the press: Caps Lock that was on says "off". Print screen and the half/full key speak
    // on release. Ctrl and a blank say nothing but post the finished message.
    const Case cases[] = {
        {"Insert", VK_INSERT, 0, nullptr, {}, false, Press::Once, {"down:1", "up:0"}, {"now Insert"}, 0},
        {"Insert held speaks at each repeat", VK_INSERT, 0, nullptr, {}, false, Press::Held, {"down:1", "down:1", "up:0"},
         {"now Insert", "now Insert"}, 0},
        {"back slash", VK_OEM_5, 0, "\\", {}, false, Press::Once, {"down:1", "char:1", "up:0"}, {"now Back slash", "now \\"}, 0},
        {"Japanese back slash", VK_OEM_102, 0, "\\", {}, false, Press::Once, {"down:1", "char:1", "up:0"},
         {"now Back slash", "now \\"}, 0},
        {"back slash with Shift", VK_OEM_5, kShift, "|", {}, false, Press::Once, {"down:0", "char:1", "up:0"}, {"now |"}, 0},
        {"back slash with Kana on", VK_OEM_102, 0, "\xDB", {VK_KANA}, false, Press::Once, {"down:0", "char:1", "up:0"},
         {"now ﾛ"}, 0},
        {"Pause", VK_PAUSE, 0, nullptr, {}, false, Press::Once, {"down:1", "up:0"}, {"now Pause"}, 0},
        {"Pause held: once", VK_PAUSE, 0, nullptr, {}, false, Press::Held, {"down:1", "down:0", "up:0"}, {"now Pause"}, 0},
        {"Caps Lock on", VK_CAPITAL, 0, nullptr, {}, false, Press::Once, {"down:1", "up:0"}, {"now Capital lock on"}, 0},
        {"Caps Lock off", VK_CAPITAL, 0, nullptr, {VK_CAPITAL}, false, Press::Once, {"down:1", "up:0"},
         {"now Capital lock off"}, 0},
        {"Num Lock on", VK_NUMLOCK, 0, nullptr, {}, false, Press::Once, {"down:1", "up:0"}, {"now Numeric lock on"}, 0},
        {"Num Lock off", VK_NUMLOCK, 0, nullptr, {VK_NUMLOCK}, false, Press::Once, {"down:1", "up:0"},
         {"now Numeric lock off"}, 0},
        {"Scroll Lock on", VK_SCROLL, 0, nullptr, {}, false, Press::Once, {"down:1", "up:0"}, {"now Scroll lock on"}, 0},
        {"Scroll Lock off", VK_SCROLL, 0, nullptr, {VK_SCROLL}, false, Press::Once, {"down:1", "up:0"},
         {"now Scroll lock off"}, 0},
        {"left Windows", VK_LWIN, 0, nullptr, {}, false, Press::Once, {"down:1", "up:0"}, {"now Windows"}, 0},
        {"right Windows", VK_RWIN, 0, nullptr, {}, false, Press::Once, {"down:1", "up:0"}, {"now Windows"}, 0},
        {"Application", VK_APPS, 0, nullptr, {}, false, Press::Once, {"down:1", "up:0"}, {"now Application"}, 0},
        {"Print screen speaks on release", VK_SNAPSHOT, 0, nullptr, {}, false, Press::Once, {"down:0", "up:1"},
         {"now Print screen"}, 0},
        {"half/full key, input method closed", VK_DBE_SBCSCHAR, 0, nullptr, {}, false, Press::Once, {"down:0", "up:1"},
         {"now Full size"}, 0},
        {"half/full key, input method open", VK_DBE_DBCSCHAR, 0, nullptr, {}, true, Press::Once, {"down:0", "up:1"},
         {"now Half size"}, 0},
        {"Kana itself", VK_KANA, 0, nullptr, {}, false, Press::Once, {"down:0", "up:0"}, {}, 0},
                {"Ctrl stops speech and says it is over", VK_CONTROL, 0, nullptr, {}, false, Press::Once, {"down:0", "up:0"}, {}, 1},
        {"Ctrl held: one stop", VK_CONTROL, 0, nullptr, {}, false, Press::Held, {"down:0", "down:0", "up:0"}, {}, 1},
        {"a blank", VK_SPACE, 0, nullptr, {}, false, Press::Once, {"down:0", "char:1", "up:0"}, {}, 1},
        {"a letter", 'A', kShift, nullptr, {}, false, Press::Once, {"down:0", "char:1", "up:0"}, {"now A"}, 0},
        {"an unknown key", VK_F7, 0, nullptr, {}, false, Press::Once, {"down:0", "up:0"}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuidanceSession s(KELM_KVR_ENG);
        for (UINT toggle : c.toggles) s.session.Toggle(toggle);
        s.session.SetInputMethodOpen(c.inputMethodOpen);
        // Switching a toggle is itself a key press that may be announced, as the lock keys are.
        // Draining texts and messages here keeps that out of the case's results.
        s.Spoken();
        s.TakeDone();
        // Set only after the toggles were pressed, and followed by clearing the results, since a
        // toggle can be the very key under test, as in "Caps Lock off".
        s.watched = c.key;
        s.results.clear();
        if (c.press == Press::Once) {
            s.session.Key(c.key, c.modifiers, c.text ? c.text : "");
        } else {
            // Two downs without an up between them make the second one a repeat. Injected keys are
            // only queued, so the loop must run before anything can be checked.
            kelm::ui::InjectKey(c.key, c.modifiers, {}, kelm::ui::KeyAction::Down);
            kelm::ui::InjectKey(c.key, c.modifiers, {}, kelm::ui::KeyAction::Down);
            kelm::ui::InjectKey(c.key, c.modifiers, {}, kelm::ui::KeyAction::Up);
            s.session.RunUntilIdle();
        }
        EXPECT_EQ(s.results, c.results);
        EXPECT_EQ(s.Spoken(), c.spoken);
        EXPECT_EQ(s.TakeDone(), c.done);
    }
}

TEST(GuidanceInputTest, KeysWithoutOwnerOrGuidance)
{
    GuidanceSession s(KELM_KVR_ENG);
    // Built by hand and passed straight to SpeakKey, so the results come from the speaker alone
    // and not from the message loop.
    const MSG insert{s.window, WM_KEYDOWN, VK_INSERT, 0, 0, {}};
    const MSG click{s.window, WM_LBUTTONDOWN, 0, 0, 0, {}};
    // Neither a mouse message nor a null pointer is a key, so both give FALSE and post nothing,
    // even with guidance on.
    EXPECT_FALSE(s.speaker.SpeakKey(&click));
    EXPECT_FALSE(s.speaker.SpeakKey(nullptr));
    EXPECT_EQ(s.TakeDone(), 0);

    s.speaker.SetGuidanceOn(FALSE);
    // With guidance off a key that would be announced still counts as handled, and the finished
    // message is posted in place of the speech.
    EXPECT_TRUE(s.speaker.SpeakKey(&insert));
    EXPECT_EQ(s.TakeDone(), 1);
    EXPECT_EQ(s.Spoken(), Lines{});

    // Without an owner the same key is not handled at all, although guidance is on.
    CVoiceGuidance ownerless(nullptr, TRUE);
    EXPECT_FALSE(ownerless.SpeakKey(&insert));
}

/// Reads the corpus the CP932 codec wrote: pairs of lines, a text (UTF-8) and what is
/// said of it, one character after another, separated by U+001F.
std::vector<std::pair<std::string, Lines>> ReadCorpus()
{
    // Binary mode keeps the bytes as written, so that lines end at the newline and nowhere else.
    std::ifstream file(KELM_CP932_CORPUS, std::ios::binary);
    EXPECT_TRUE(file.good()) << KELM_CP932_CORPUS;
    std::vector<std::pair<std::string, Lines>> corpus;
    // Both reads must succeed, so a last text without its second line is left out rather than
    // given an empty expectation.
    for (std::string text, said; std::getline(file, text) && std::getline(file, said);) {
        Lines expected;
        size_t start = 0;
        // Cuts at each separator and moves past it; the last part has none after it and is added
        // below. A line "a", U+001F, "b" gives "now a" and "now b". An empty line skips both
        // steps: nothing is to be said.
        for (size_t end; !said.empty() && (end = said.find('\x1f', start)) != std::string::npos; start = end + 1)
            expected.push_back("now " + said.substr(start, end - start));
        if (!said.empty()) expected.push_back("now " + said.substr(start));
        corpus.emplace_back(text, expected);
    }
    return corpus;
}

TEST(GuidanceInputTest, TypedCp932SpeaksSingleByteCharactersAndNeverHalfACharacter)
{
    const auto corpus = ReadCorpus();
    // Without this an unreadable or empty corpus would pass, as the loop would check nothing.
    ASSERT_FALSE(corpus.empty());
    // One session serves the whole corpus on purpose: a lead byte left pending by one text would
    // swallow the first character of the next and show up there.
    GuidanceSession s(KELM_KVR_ENG);
    for (const auto& [text, expected] : corpus) {
        SCOPED_TRACE(text);
        s.session.Type(text);
        EXPECT_EQ(s.Spoken(), expected);
    }
}

// A lead byte waits for its trail byte, and "a" (0x61) is a valid one. If the pending byte
// outlived the interruption, the letter would be taken as the second half of a character and not
// be spoken.
TEST(GuidanceInputTest, ALeadByteWithoutItsTrailByteSwallowsNothingLater)
{
    struct Case {
        const char* what;
        std::function<void(GuidanceSession&)> between;
    };
    // The ways a character can be broken off: focus given to another window, a key that moves it,
    // and a click in the same window, where the focus has no need to change.
    const Case cases[] = {
        {"the focus moves to another window", [](GuidanceSession& s) { s.Focus(s.other); }},
        {"a key moves the focus", [](GuidanceSession& s) { s.session.Key(VK_TAB); }},
        {"a click", [](GuidanceSession& s) { s.session.Click(s.window); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuidanceSession s(KELM_KVR_ENG);
        kelm::ui::InjectKey(VK_PROCESSKEY, 0, "\x88");  // a lead byte alone
        s.session.RunUntilIdle();
        c.between(s);
        s.session.Type("a");
        // Compares everything said since the session began, so the lone lead byte, the Tab and the
        // click must all have been silent.
        EXPECT_EQ(s.Spoken(), Lines{"now a"});
    }
}

TEST(GuidanceInputTest, CharactersByTheCodePageNotTheLocale)
{
    GuidanceSession s(KELM_KVR_ENG);
    // Half-width katakana, then bytes that are no character of their own.
    for (const UINT byte : {0xB1u, 0xDFu, 0x80u, 0xA0u, 0xFDu, 0x7Fu, 0x1Bu, 0x1234u}) s.speaker.SpeakChar(byte, 0);
    // Only 0xB1 and 0xDF are characters of their own here. The last value, 0x1234, must not be
    // reduced to its low byte, which would be the digit 4. A second argument of 0 queues the text,
    // while 1 speaks it at once.
    EXPECT_EQ(s.Spoken(), (Lines{"queued ｱ", "queued ﾟ"}));
    // A lead byte, then a byte that cannot end it: that byte counts on its own.
    s.speaker.SpeakChar(0x88, 1);
    // "9" is 0x39, below 0x40 where trail bytes start, so the lead byte is dropped and the digit
    // is spoken.
    s.speaker.SpeakChar('9', 1);
    EXPECT_EQ(s.Spoken(), Lines{"now 9"});
    // A lead byte and its trail byte, even one that looks like a letter: nothing.
    s.speaker.SpeakChar(0x95, 1);
    // 0x5C is also the back slash and "A" is 0x41, both valid trail bytes. Judged without the lead
    // byte before them, each would be announced as a character.
    s.speaker.SpeakChar(0x5C, 1);
    s.speaker.SpeakChar(0x83, 1);
    s.speaker.SpeakChar('A', 1);
    EXPECT_EQ(s.Spoken(), Lines{});
}

/// A popup of items appended as (flags, id, CP932 text).
struct MenuItem {
    UINT flags;
    UINT id;
    std::string text;
};
// The caller owns the menu and must destroy it. The texts go in through the ANSI call, so they
// must already be CP932.
HMENU MakePopup(const std::vector<MenuItem>& items)
{
    const HMENU menu = CreatePopupMenu();
    for (const MenuItem& item : items) AppendMenuA(menu, item.flags, item.id, item.text.c_str());
    return menu;
}

TEST(GuidanceInputTest, MenuItemsAreSpokenAsWords)
{
    // The mnemonic stands behind 300 other characters, so it is found only if the whole text is
    // read. The spoken form is 304 bytes: 300 x, "y" and ", y".
    const std::string longText = std::string(300, 'x') + "&y";
    const HMENU menu = MakePopup({
        {MF_STRING, 1, "&Open...\tCtrl+O"},
        {MF_STRING, 2, "ToC i&mport..."},
        {MF_STRING, 3, kelm::platform::Utf8ToCp932("表示(&V)")},
        {MF_STRING, 4, kelm::platform::Utf8ToCp932("&表示")},
        {MF_STRING, 5, kelm::platform::Utf8ToCp932("Move ↑\tAlt+↑")},
        {MF_STRING | MF_GRAYED, 6, "&Paste"},
        {MF_STRING | MF_CHECKED, 7, "&Mute"},
        {MF_STRING | MF_GRAYED | MF_CHECKED, 8, "&Both"},
        {MF_SEPARATOR, 0, ""},
        {MF_STRING, 9, longText},
        {MF_STRING, 10, "Save && quit"},
        {MF_STRING, 11, ""},
        {MF_STRING | MF_CHECKED, 12, ""},
        {MF_STRING, 13, kelm::platform::Utf8ToCp932("ソ&ToC")},  // "ToC" after a trail byte 0x5C
        {MF_STRING, 14, "\x83\x41lt"},                          // "Alt" only across a trail byte
    });
    // `flags` is what the speaker is told about the item, separate from the state stored in the
    // menu, in the way a WM_MENUSELECT message carries both an item and its flags.
    struct Case {
        const char* what;
        UINT item;
        UINT flags;
        BOOL now;
        Lines spoken;
        int done;
    };
    // Spoken form: the dots go, the tab becomes a comma, and the mnemonic follows at the end,
    // unless it already stands last in brackets. "Checked." is always a text of its own and always
    // queued, so it cannot cut off the name even when that is spoken now. A separator posts
    // nothing, while an item without text posts the finished message. The 304 bytes of the long
    // item split into 254 and 50.
    const Case cases[] = {
        {"key name and mnemonic", 1, 0, FALSE, {"queued Open, Ctrl+O, O"}, 0},
        {"now", 1, 0, TRUE, {"now Open, Ctrl+O, O"}, 0},
        {"ToC", 2, 0, FALSE, {"queued toc import, m"}, 0},
        {"mnemonic in brackets", 3, 0, FALSE, {"queued 表示(V"}, 0},
        {"double-byte mnemonic whole", 4, 0, FALSE, {"queued 表示, 表"}, 0},
        {"arrows have no English word", 5, 0, FALSE, {"queued Move , Alt+"}, 0},
        {"grayed", 6, MF_GRAYED, FALSE, {"queued Grayed Paste, P."}, 0},
        {"checked", 7, MF_CHECKED, TRUE, {"now Mute, M", "queued Checked."}, 0},
        {"grayed and checked", 8, MF_GRAYED | MF_CHECKED, FALSE, {"queued Grayed Both, B.", "queued Checked."}, 0},
        {"separator", 0, MF_SEPARATOR, TRUE, {}, 0},
        {"a long text is read whole, spoken in pieces", 9, 0, FALSE,
         {"queued " + std::string(254, 'x'), "queued " + std::string(46, 'x') + "y, y"}, 0},
        {"a doubled ampersand is one", 10, 0, FALSE, {"queued Save & quit"}, 0},
        {"no text", 11, 0, TRUE, {}, 1},
        {"no text, checked", 12, MF_CHECKED, TRUE, {"queued Checked."}, 1},
        {"a word only at a character", 13, 0, FALSE, {"queued ソtoc, T"}, 0},
        {"no word across a trail byte", 14, 0, FALSE, {"queued アlt"}, 0},
        {"system menu", 0, MF_SYSMENU, TRUE, {"now System Menu."}, 0},
        {"Close", SC_CLOSE, MF_SYSMENU, FALSE, {"queued Close, Alt+F4."}, 0},
        {"Restore", SC_RESTORE, MF_SYSMENU, FALSE, {"queued Restore"}, 0},
        {"Maximize", SC_MAXIMIZE, MF_SYSMENU, FALSE, {"queued Maximize"}, 0},
        {"Size", SC_SIZE, MF_SYSMENU, FALSE, {"queued Size"}, 0},
        {"Move", SC_MOVE, MF_SYSMENU, FALSE, {"queued Move"}, 0},
        {"Minimize grayed", SC_MINIMIZE, MF_SYSMENU | MF_GRAYED, FALSE, {"queued Grayed Minimize."}, 0},
    };
    // One session runs all cases and nothing ends a text between them, so queued texts pile up
    // until a case that speaks now drops them. Keep that in mind before adding a long row of
    // queued cases.
    GuidanceSession s(KELM_KVR_ENG);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s.speaker.SpeakMenuItem(c.item, c.flags, c.now, menu);
        EXPECT_EQ(s.Spoken(), c.spoken);
        EXPECT_EQ(s.TakeDone(), c.done);
    }
    s.speaker.SetGuidanceOn(FALSE);
    // With guidance off the call still reports success and posts one finished message, as the key
    // and text calls do.
    EXPECT_NE(s.speaker.SpeakMenuItem(1, 0, TRUE, menu), 0);
    EXPECT_EQ(s.Spoken(), Lines{});
    EXPECT_EQ(s.TakeDone(), 1);
    DestroyMenu(menu);
}

/// Every item of the English plug-in's menus, popups included, as spoken.
void SpeakMenu(GuidanceSession& s, HMENU menu, Lines& spoken)
{
    // Speaks a popup's own line before descending into it, so the result lists the menu in reading
    // order, each heading followed by its items.
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        const HMENU popup = GetSubMenu(menu, i);
        // As WM_MENUSELECT gives them: a popup by position, with MF_POPUP.
        const UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
        // For a popup, GetMenuState puts the number of items in the high byte. Masking to the low
        // byte keeps that number from being read as flags such as MF_POPUP or MF_SYSMENU.
        const UINT flags = popup ? (state & 0xFFu) | MF_POPUP : state;
        // An ordinary item is named by its command id, a popup by its position, since it has no
        // command id to give.
        s.speaker.SpeakMenuItem(popup ? static_cast<UINT>(i) : GetMenuItemID(menu, i), flags, TRUE, menu);
        // Drops the four characters of "now ", which fits because every item is spoken with TRUE.
        // A checked item would add a "queued" line, which this would cut wrongly.
        for (const std::string& line : s.Spoken()) spoken.push_back(line.substr(4));
        if (popup) SpeakMenu(s, popup, spoken);
    }
}

// Guards the wording of whole menus: a changed caption, shortcut or mnemonic in the plug-in shows
// up here as a changed line, and so does a reordered item. Arrow keys are spoken as words, unlike
// the bare arrow signs of the test above.
TEST(GuidanceInputTest, TheEnglishMenusAsSpoken)
{
    GuidanceSession s(KELM_KVR_ENG);
    struct Case {
        UINT id;
        Lines spoken;
    };
    const Case cases[] = {
        {IDM_MAIN,
         {"File, F", "New, Ctrl+N, N", "Open, Ctrl+O, O", "Exit, x", "Edit, E", "Undo, Ctrl+Z, U",
          "Cut, Ctrl+X, t", "Copy, Ctrl+C, C", "Paste, Ctrl+V, P", "Delete, Delete, D", "All delete, e",
          "All select, Ctrl+A, l", "Join, Ctrl+M, J", "Split section, Ctrl+Q, o", "Split phrase, Ctrl+P, h",
          "Insert section, Shift+Insert, I", "Level up, F11, v", "Level down, Shift+F11, w", "Group, G, G",
          "Page, P, a", "Mark, M, M", "Delete all pages, s", "Delete all marks, k", "Delete all comments, n",
          "Property, Enter, r", "Move, M", "Move top, Home, t", "Move bottom, End, b",
          "Previous event, Shift+F, i", "Next event, Shift+J, t", "Previous group, Shift+Left arrow, v",
          "Next group, Shift+Right arrow, x", "Previous page, Ctrl+Up arrow, P",
          "Next page, Ctrl+Down arrow, N", "Previous mark, Ctrl+Left arrow, r",
          "Next mark, Ctrl+Right arrow, e", "Find heading, Ctrl+F, F", "Control, C",
          "Play continuously, F5, P", "Stop, Space, S", "Record, F8, R", "Record mode, F7, m",
          "Speed up, F6, e", "Speed down, Shift+F6, o", "Input volume up, F4, u",
          "Input volume down, Shift+F4, d", "Wave out volume up, F3, W", "Wave out volume down, Shift+F3, a",
          "Selection of the recording volume control, v", "Line, L", "Microphone, M",
          "Play volume mute of selected rec control, t", "Off, f", "On, O", "Tool, T",
          "Build book, Ctrl+B, B", "DAISY import, D", "Audio import, A", "Text import, T", "toc import, o",
          "Audio export, e", "Tape export, x", "Detecting the pause time, p", "CD write, Ctrl+W, w",
          "Storage information, Ctrl+S, S", "Refresh, Ctrl+L, f", "Option, O", "Book information, Ctrl+I, B",
          "Recording, Ctrl+R, R", "CD-R drive, Ctrl+D, d", "Voice guidance, g",
          "Selection of the TTS engine, S", "List font size, f", "Largest, L", "Larger, r", "Smaller, S",
          "Smallest, m", "Message FontSize, M", "Largest, L", "Larger, r", "Smaller, S", "Smallest, m",
          "Help, H", "User's manual, m", "About, A"}},
        {IDM_SECTION,
         {"Section", "Cut, t", "Copy, C", "Paste, P", "Delete, D", "Join, J", "Audio import, A", "Text import, e",
          "toc import, m", "Insert section, I", "Level up, v", "Level down, o", "Property, r"}},
        {IDM_PHRASE,
         {"Phrase", "Cut, t", "Copy, C", "Paste, P", "Delete, D", "Join, J", "Split section, s", "Split phrase, h",
          "Group, G", "Page, a", "Mark, M", "Property, r"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Loads through the speaker's own plug-in, so the captions and the words put into them
        // come from the same binding. The menu belongs to the test, which destroys it below.
        const HMENU menu = CResourcePlugin::LoadMenu(s.speaker.GetResourcePlugin(), c.id);
        ASSERT_NE(menu, nullptr);
        Lines spoken;
        SpeakMenu(s, menu, spoken);
        EXPECT_EQ(spoken, c.spoken);
        DestroyMenu(menu);
    }
}

// Times on the stepped clock: spoken at 0, skipped at 1000 because the voice is busy, silent at
// 1999, spoken at 2000, silent at 3000 with guidance off, spoken at 4000. A skipped turn is not
// made up for when the voice falls idle; the job waits for its next full interval.
TEST(GuidanceInputTest, ARepeatSpeaksOnlyWhenIdleAtMostOncePerInterval)
{
    GuidanceSession s(KELM_KVR_ENG);
    REPEAT_JOB* job = s.speaker.StartRepeat("Working", 1000);
    ASSERT_NE(job, nullptr);
    // The second argument matches the number of jobs left waiting on the clock, as with the two
    // jobs further below. Without it the checks could run before the job's thread has spoken.
    s.session.RunFor(0, 1);  // said at once; the job then waits out its interval
    EXPECT_EQ(s.Spoken(), Lines{"queued Working"});
    s.session.RunFor(1000, 1);  // due, but the voice still speaks
    EXPECT_EQ(s.Spoken(), Lines{});
    // The job speaks only while the voice is idle, and the test voice never finishes by itself, so
    // each text must be released before the next turn can speak.
    s.session.ReleaseSpeech();
    s.session.RunFor(999, 1);
    EXPECT_EQ(s.Spoken(), Lines{});
    s.session.RunFor(1, 1);
    EXPECT_EQ(s.Spoken(), Lines{"queued Working"});
    s.session.ReleaseSpeech();
    s.speaker.SetGuidanceOn(FALSE);
    // Guidance off silences this turn but does not end the job: once switched on again, it speaks
    // at the next interval without a new StartRepeat.
    s.session.RunFor(1000, 1);
    EXPECT_EQ(s.Spoken(), Lines{});
    s.speaker.SetGuidanceOn(TRUE);
    s.session.RunFor(1000, 1);
    EXPECT_EQ(s.Spoken(), Lines{"queued Working"});
    s.session.ReleaseSpeech();
    s.speaker.StopRepeat(job);  // returns without the clock moving
    // Five intervals pass without a word, and no number of waiting jobs is given, because the
    // job's thread has ended.
    s.session.RunFor(5000);
    EXPECT_EQ(s.Spoken(), Lines{});
    // A null job is accepted and ignored, so a caller may pass on what StartRepeat returned
    // without checking it.
    s.speaker.StopRepeat(nullptr);

    // A notice posted just before its job stopped is dropped.
    s.speaker.StopRepeat(s.speaker.StartRepeat("Stale", 1000));
    s.session.RunUntilIdle();
    EXPECT_EQ(s.Spoken(), Lines{});
}

TEST(GuidanceInputTest, ARepeatTextIsCutAtACharacter)
{
    GuidanceSession s(KELM_KVR_ENG);
    // The lead byte is the 255th byte and its trail byte the 256th, so a plain cut after 255 bytes
    // would leave half a character at the end.
    const std::string text = std::string(254, 'w') + "\x88\x9f" + "tail";  // a character across byte 255
    REPEAT_JOB* job = s.speaker.StartRepeat(text.c_str(), 100);
    s.session.RunFor(0, 1);
    // Exactly one text is expected: unlike a long menu item, a repeated text is cut, and its rest
    // is not spoken as further pieces.
    EXPECT_EQ(s.Spoken(), Lines{"queued " + std::string(254, 'w')});
    s.speaker.StopRepeat(job);
}

TEST(GuidanceInputTest, ClosingTheVoiceOrANewBindingEndsEveryRepeat)
{
    struct Case {
        const char* what;
        std::function<void(GuidanceSession&)> end;
    };
    // Both events must end the jobs from inside the speaker. The closing case passes TRUE, which
    // waits for speech to end, so the loop below releases the spoken texts first.
    const Case cases[] = {
        {"the voice closes", [](GuidanceSession& s) { s.speaker.CloseVoice(TRUE); }},
        {"a new resource binding",
         [](GuidanceSession& s) {
             auto binding = std::make_unique<CResourcePlugin>();
             // Loads the same plug-in file again as a new binding. Its contents do not differ, so
             // it is the change of binding that must end the jobs. The path is turned into CP932
             // for the loader.
             binding->Load(kelm::platform::Utf8ToCp932(s.session.ProgramFolder() + "/" +
                                                       std::filesystem::path(KELM_KVR_ENG).filename().string())
                               .c_str());
             s.speaker.SetResourcePlugin(std::move(binding));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuidanceSession s(KELM_KVR_ENG);
        REPEAT_JOB* first = s.speaker.StartRepeat("One", 300);
        // Two jobs with different intervals, one from a text and one from a string id, so that
        // ending only the latest job, or only one kind, would be noticed.
        REPEAT_JOB* second = s.speaker.StartRepeatString(IDS_OK, 700);
        s.session.RunFor(0, 2);
        s.session.ReleaseSpeech();
        s.Spoken();
        c.end(s);
        // The job outlives its thread: the cleared handle shows that the thread is gone, while the
        // structure can still be read and is handed to StopRepeat later.
        EXPECT_EQ(first->hThread, nullptr);
        EXPECT_EQ(second->hThread, nullptr);
        // Opens the voice again after the closing case, so that the silence below cannot come
        // merely from a missing voice. In the other case the voice is still open and is kept.
        s.speaker.OpenVoice(s.window);
        // Long enough for ten turns of the first job and four of the second, had either survived.
        s.session.RunFor(3000);
        EXPECT_EQ(s.Spoken(), Lines{});
        // The caller still hands back every job it started, even one the speaker has already
        // ended.
        s.speaker.StopRepeat(first);
        s.speaker.StopRepeat(second);
    }
    CVoiceGuidance voiceless(nullptr, TRUE);
    // Without an open voice no job is created, so callers must expect a null result, which
    // StopRepeat accepts.
    EXPECT_EQ(voiceless.StartRepeat("No voice", 100), nullptr);
}

}  // namespace
