// The menu loop, popup menus, the system menu, the edit's menu and accelerators, driven
// from the keyboard: what the owner is told, in order.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/WinError.h"
#include "platform/ui/WinUI.h"
#include "platform/ui/tests/UiTestSupport.h"
#include "platform/ui/tests/data/dialog_ids.h"

namespace {

std::vector<std::string> g_log;
std::map<HMENU, std::string> g_names;
bool g_grayRecord = false;  // the frame's command update grays Record

// Turns the menu handle of a message into a readable name; a handle the test didn't register gives
// "?". The edit test relies on that, since it has no handle for the edit's own menu.
std::string NameOf(LPARAM menu)
{
    const auto found = g_names.find(reinterpret_cast<HMENU>(menu));
    return found == g_names.end() ? "?" : found->second;
}

std::string Hex(unsigned value)
{
    // Room for the eight digits of a 32-bit value and the terminator. The result is in capitals
    // without a prefix, so 0x2090 becomes "2090".
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

POINT g_popupAt{};  // the screen point of the menu loop when a popup last opened

/// Logs the menu messages as "select ITEM FLAGS MENU", "popup MENU POSITION", "close".
bool LogMenuMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITMENU:
        g_log.push_back("init " + NameOf(static_cast<LPARAM>(wParam)));
        return true;
    case WM_INITMENUPOPUP:
        g_log.push_back("popup " + NameOf(static_cast<LPARAM>(wParam)) + " " + std::to_string(LOWORD(lParam)));
        g_popupAt = kelm::ui::MenuStateOf().at;
        // Runs while the popup's WM_INITMENUPOPUP is being handled, as a frame's command update
        // would. The item is thus already gray when the command is about to be sent, and for an
        // accelerator that stops it.
        if (g_grayRecord) EnableMenuItem(reinterpret_cast<HMENU>(wParam), ID_RECORD, MF_BYCOMMAND | MF_GRAYED);
        return true;
    case WM_MENUSELECT:
        // Flags of 0xFFFF with no menu handle are how Windows tells that the menu has closed.
        // Otherwise the low word is the command ID, or the position if the item opens a popup:
        // "select 40010 80 edit" names a command, "select 2 90 bar" the third title.
        if (HIWORD(wParam) == 0xFFFF && lParam == 0) g_log.push_back("close");
        else g_log.push_back("select " + std::to_string(LOWORD(wParam)) + " " + Hex(HIWORD(wParam)) + " " + NameOf(lParam));
        return true;
    case WM_COMMAND:
        // The high word is 1 for a command from an accelerator and 0 for one from a menu.
        g_log.push_back("command " + std::to_string(LOWORD(wParam)) + (HIWORD(wParam) ? " accelerator" : ""));
        return true;
    case WM_SYSCOMMAND:
        // The low four bits of a system command are used by the system, so they are masked off
        // before the comparison. SC_KEYMENU just starts the keyboard loop, which the other entries
        // already show.
        if ((wParam & 0xFFF0) != SC_KEYMENU) g_log.push_back("syscommand " + Hex(static_cast<unsigned>(wParam)));
        // The command still has to reach DefWindowProcA, which runs the menu loop for SC_KEYMENU
        // and sends WM_CLOSE for SC_CLOSE. Returning true here would end both.
        return false;
    case WM_CLOSE:
        g_log.push_back("close window");
        return true;  // kept, so the test can go on
    default:
        return false;
    }
}

LRESULT CALLBACK FrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (LogMenuMessage(message, wParam, lParam)) return 0;
    return DefWindowProcA(window, message, wParam, lParam);
}

WNDPROC g_editProc = nullptr;
LRESULT CALLBACK LoggedEditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Logs two messages and passes everything on, so the edit behaves as usual. The chosen command
    // isn't logged; the test sees it by its effect on the selection and the clipboard.
    if (message == WM_MENUSELECT || message == WM_INITMENUPOPUP) LogMenuMessage(message, wParam, lParam);
    return CallWindowProcA(g_editProc, window, message, wParam, lParam);
}

/// A key with its modifiers.
struct Key {
    UINT key;
    UINT modifiers = 0;
    std::string_view text = {};
};

class MenuTest : public kelm::uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        m_frame = kelm::uitest::MakeForeground("KelmMenuFrame", &FrameProc, 400, 300, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        ASSERT_NE(m_frame, nullptr);
        // Loaded anew for each test, so items grayed in one don't stay gray in the next.
        m_bar = LoadMenuA(nullptr, MAKEINTRESOURCEA(IDR_MENU));
        ASSERT_NE(m_bar, nullptr);
        ASSERT_TRUE(SetMenu(m_frame, m_bar));
        EXPECT_EQ(GetMenu(m_frame), m_bar);
        g_names = {{m_bar, "bar"},
                   {GetSubMenu(m_bar, 0), "file"},
                   {GetSubMenu(m_bar, 1), "edit"},
                   {GetSubMenu(m_bar, 2), "control"},
                   {GetSubMenu(GetSubMenu(m_bar, 2), 0), "volume"},
                   {GetSubMenu(m_bar, 3), "option"},
                   {GetSubMenu(m_bar, 4), "help"},
                   {GetSystemMenu(m_frame, FALSE), "system"}};
        g_log.clear();
        g_grayRecord = false;
    }
    void TearDown() override
    {
        DestroyWindow(m_frame);
        DestroyMenu(m_bar);
        UiTest::TearDown();
    }
    /// Injects the keys, then takes every message out as a frame's loop does (with the
    /// accelerator table when given).
    static void Run(const std::vector<Key>& keys, HWND frame = nullptr, HACCEL table = nullptr)
    {
        // All keys are queued before the first message is taken out. The menu loop runs inside one
        // DispatchMessageA call and takes the remaining keys from the queue itself.
        for (const Key& key : keys) kelm::ui::InjectKey(key.key, key.modifiers, key.text);
        MSG message{};
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            // A message translated into a command must not be dispatched as well, or the key would
            // act twice. Without a frame the test is skipped; a null table with a frame is passed
            // on, which the case of the cleared table needs.
            if (frame && TranslateAcceleratorA(frame, table, &message)) continue;
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
    HWND m_frame = nullptr;
    HMENU m_bar = nullptr;
};

constexpr UINT kAlt = kelm::ui::kAlt;

TEST_F(MenuTest, TheKeyboardWalksTheMenuBarAndEndsWithOneCloseForm)
{
    struct Case {
        const char* what;
        std::vector<Key> keys;
        std::vector<std::string> log;
    };
    // The flags are hexadecimal: 80 is highlighted, 10 more opens a popup, 1 more is grayed, 8
    // more is checked, and 2000 marks the system menu. In the first case Right on an item without
    // a submenu moves to the next title and opens it, since a popup was open; the first Escape
    // goes back to the title, the second ends the loop.
    const Case cases[] = {
        {"Alt, Right, Down, Down, Right, Escape, Escape",
         {{VK_MENU}, {VK_RIGHT}, {VK_DOWN}, {VK_DOWN}, {VK_RIGHT}, {VK_ESCAPE}, {VK_ESCAPE}},
         {"init bar", "select 0 90 bar", "select 1 90 bar", "popup edit 1", "select 40010 80 edit",
          "select 40011 80 edit", "select 2 90 bar", "popup control 2", "select 0 90 control", "select 2 90 bar",
          "close"}},
        {"Enter on a grayed item does nothing",
         {{VK_F10}, {VK_RETURN}, {VK_DOWN}, {VK_RETURN}, {VK_DOWN}, {VK_ESCAPE}, {VK_ESCAPE}},
         {"init bar", "select 0 90 bar", "popup file 0", "select 40001 80 file", "select 40002 81 file",
          "select 40003 80 file", "select 0 90 bar", "close"}},
        {"a submenu opens with Right and closes with Left; Enter chooses",
         {{VK_MENU}, {'C'}, {VK_RIGHT}, {VK_LEFT}, {VK_UP}, {VK_RETURN}},
         {"init bar", "select 0 90 bar", "select 2 90 bar", "popup control 2", "select 0 90 control",
          "popup volume 0", "select 40020 88 volume", "select 0 90 control", "select 40022 80 control", "close",
          "command 40022"}},
        {"Alt+letter opens its title; a mnemonic chooses",
         {{'O', kAlt}, {'S'}},
         {"init bar", "select 3 90 bar", "popup option 3", "select 40030 89 option", "select 40031 80 option", "close",
          "command 40031"}},
        {"Left from the first title reaches the system menu",
         {{VK_MENU}, {VK_LEFT}, {VK_DOWN}, {VK_UP}, {VK_ESCAPE}, {VK_MENU}},
         {"init bar", "select 0 90 bar", "select 0 2090 system", "popup system 0", "select 61728 2080 system",
          "select 61536 2080 system", "select 0 2090 system", "close"}},
        {"Alt+Space opens the system menu; its Close closes the window",
         {{VK_SPACE, kAlt}, {'C'}},
         {"init bar", "select 0 2090 system", "popup system 0", "select 61728 2080 system", "select 61536 2080 system",
          "close", "syscommand F060", "close window"}},
        {"a letter that opens nothing leaves the loop alone",
         {{'Q', kAlt}, {VK_MENU}, {'Q'}, {VK_ESCAPE}},
         {"init bar", "select 0 90 bar", "close"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_log.clear();
        Run(c.keys);
        EXPECT_EQ(g_log, c.log);
        EXPECT_FALSE(kelm::ui::MenuStateOf().active);
    }
}

TEST_F(MenuTest, TheMenuStateIsReadableWhileTheLoopRuns)
{
    std::vector<kelm::ui::MenuState> seen;
    kelm::ui::InjectKey(VK_MENU);
    kelm::ui::InjectKey(VK_DOWN);
    kelm::ui::InjectKey(VK_DOWN);
    // The loop tells the owner each time it waits for input: read the state there.
    static std::vector<kelm::ui::MenuState>* s_seen = nullptr;
    // A lambda with captures can't become a window procedure, so it reaches the local vector
    // through this static pointer.
    s_seen = &seen;
    const auto previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
        m_frame, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            // WM_ENTERIDLE comes when the loop has used up its input. Each time, the state is
            // stored and one Escape injected: the first closes the popup, the second ends the
            // loop. Without these keys the loop would get nothing more to end it.
            if (message == WM_ENTERIDLE && wParam == MSGF_MENU) {
                s_seen->push_back(kelm::ui::MenuStateOf());
                kelm::ui::InjectKey(VK_ESCAPE);
            }
            return FrameProc(window, message, wParam, lParam);
        })));
    kelm::uitest::PumpAll();
    // Puts the old procedure back before `seen` goes out of scope, so that later messages can't
    // write through the static pointer.
    SetWindowLongPtrA(m_frame, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
    ASSERT_GE(seen.size(), 2u);
    EXPECT_TRUE(seen[0].active);
    EXPECT_EQ(seen[0].owner, m_frame);
    EXPECT_EQ(seen[0].bar, m_bar);
    EXPECT_EQ(seen[0].title, 0);
    ASSERT_EQ(seen[0].open.size(), 1u);
    EXPECT_EQ(seen[0].open[0].menu, GetSubMenu(m_bar, 0));
    EXPECT_EQ(seen[0].open[0].highlight, 1) << "Open, then Save (grayed, still highlighted)";
    EXPECT_TRUE(seen[1].open.empty()) << "Escape closed the popup; the bar stays";
}

TEST_F(MenuTest, APopupMenuReturnsTheCommandChosenByKeys)
{
    const HMENU popup = CreatePopupMenu();
    AppendMenuA(popup, MF_STRING, 11, "&One");
    AppendMenuA(popup, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(popup, MF_STRING | MF_GRAYED, 12, "&Two");
    AppendMenuA(popup, MF_STRING, 13, "T&hree");
    g_names[popup] = "popup";

    // TrackPopupMenu doesn't return until the menu has closed, so its keys must be waiting
    // beforehand. Down passes over the separator but stops on the grayed item, so three presses go
    // 11, 12, 13.
    kelm::ui::InjectKey(VK_DOWN);
    kelm::ui::InjectKey(VK_DOWN);
    kelm::ui::InjectKey(VK_DOWN);
    kelm::ui::InjectKey(VK_RETURN);
    EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD | TPM_RIGHTBUTTON, 10, 10, 0, m_frame, nullptr), 13);
    EXPECT_EQ(g_log, (std::vector<std::string>{"popup popup 0", "select 11 80 popup", "select 12 81 popup",
                                               "select 13 80 popup", "close"}));

    g_log.clear();
    kelm::ui::InjectKey('O');
    EXPECT_EQ(TrackPopupMenu(popup, TPM_RIGHTBUTTON, 10, 10, 0, m_frame, nullptr), TRUE);
    // Without TPM_RETURNCMD the return value just tells success, and the command reaches the
    // owner's log once its messages are pumped.
    kelm::uitest::PumpAll();
    EXPECT_EQ(g_log.back(), "command 11") << "without TPM_RETURNCMD the owner gets the command";

    g_log.clear();
    kelm::ui::InjectKey(VK_ESCAPE);
    EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 30, 40, 0, m_frame, nullptr), 0);
    EXPECT_EQ(g_log, (std::vector<std::string>{"popup popup 0", "close"}));
    EXPECT_EQ(g_popupAt.x, 30);
    EXPECT_EQ(g_popupAt.y, 40);

    g_log.clear();
    const HMENU empty = CreatePopupMenu();
    EXPECT_EQ(TrackPopupMenu(empty, TPM_RETURNCMD, 0, 0, 0, m_frame, nullptr), 0);
    EXPECT_TRUE(g_log.empty()) << "an empty popup returns at once";
    DestroyMenu(empty);
    DestroyMenu(popup);
    // The popup was destroyed just above. Clearing the last error first makes sure the code
    // checked below was set by this call.
    SetLastError(0);
    EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 0, 0, 0, m_frame, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_MENU_HANDLE);
}

TEST_F(MenuTest, AltF4ClosesUnlessCloseIsGrayed)
{
    Run({{VK_F4, kAlt}});
    // Alt+F4 arrives as a system command first and as WM_CLOSE second. The frame keeps WM_CLOSE
    // from destroying the window, so the second half can use it again.
    EXPECT_EQ(g_log, (std::vector<std::string>{"syscommand F060", "close window"}));
    g_log.clear();
    EnableMenuItem(GetSystemMenu(m_frame, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
    Run({{VK_F4, kAlt}});
    EXPECT_EQ(g_log, (std::vector<std::string>{"syscommand F060"})) << "a grayed Close stops it";
}

TEST_F(MenuTest, AcceleratorsSendTheirCommandsAfterTheUpdateUnlessGrayed)
{
    const HACCEL table = LoadAcceleratorsA(nullptr, MAKEINTRESOURCEA(IDR_ACCEL));
    ASSERT_NE(table, nullptr);
    struct Case {
        const char* what;
        std::vector<Key> keys;
        bool grayRecord;
        HACCEL table;
        std::vector<std::string> log;
    };
    // A value that no load call returned, to check that an unknown handle translates nothing and
    // sends nothing to the frame.
    const auto forged = reinterpret_cast<HACCEL>(static_cast<uintptr_t>(0x7777));
    // Before a command the frame gets the same update messages as for an opened menu: the bar,
    // then the popup that holds the command, with its position. A command that is gray after this
    // ends the log there. A key that isn't in the table sends nothing at all.
    const Case cases[] = {
        {"Ctrl+Z", {{'Z', kelm::ui::kControl}}, false, table,
         {"init bar", "popup edit 1", "command 40010 accelerator"}},
        {"Shift+Insert", {{VK_INSERT, kelm::ui::kShift}}, false, table,
         {"init bar", "popup edit 1", "command 40012 accelerator"}},
        {"Delete", {{VK_DELETE}}, false, table, {"init bar", "popup edit 1", "command 40013 accelerator"}},
        {"F7", {{VK_F7}}, false, table, {"init bar", "popup control 2", "command 40022 accelerator"}},
        {"Shift+F11", {{VK_F11, kelm::ui::kShift}}, false, table,
         {"init bar", "popup option 3", "command 40031 accelerator"}},
        {"a typed character", {{0xBF, kelm::ui::kShift, "?"}}, false, table,
         {"init bar", "popup help 4", "command 40040 accelerator"}},
        {"F11 without its Shift is no accelerator", {{VK_F11}}, false, table, {}},
        {"a grayed command gives none", {{VK_F12}}, false, table, {"init bar", "popup option 3"}},
        {"nor one the update grays", {{VK_F7}}, true, table, {"init bar", "popup control 2"}},
        {"a cleared table translates nothing", {{'Z', kelm::ui::kControl}, {VK_F7}}, false, nullptr, {}},
        {"nor a forged one", {{VK_F7}}, false, forged, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_log.clear();
        g_grayRecord = c.grayRecord;
        // Graying in the update changes the item in m_bar itself and lasts beyond the case, so
        // Record is enabled again before each one.
        EnableMenuItem(m_bar, ID_RECORD, MF_BYCOMMAND | MF_ENABLED);
        Run(c.keys, m_frame, c.table);
        EXPECT_EQ(g_log, c.log);
    }
}

TEST_F(MenuTest, TheEditsMenuIsGrayedByItsStateAndTellsTheEdit)
{
    const HWND edit = CreateWindowExA(0, "Edit", "", WS_CHILD | WS_VISIBLE, 5, 5, 100, 20, m_frame, nullptr, nullptr, nullptr);
    ASSERT_NE(edit, nullptr);
    SetWindowTextA(edit, "hello");
    g_editProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&LoggedEditProc)));
    g_names.clear();
    // With the clipboard emptied, Paste has to be gray. If it can't be opened the step is skipped
    // and old contents may remain.
    if (OpenClipboard(edit)) {
        EmptyClipboard();
        CloseClipboard();
    }
    SetFocus(edit);
    g_log.clear();
    // Nothing selected, nothing to undo, an empty clipboard: only Select All is available.
    Run({{VK_F10, kelm::ui::kShift}, {VK_DOWN}, {VK_DOWN}, {VK_DOWN}, {VK_DOWN}, {VK_DOWN}, {VK_DOWN}, {VK_RETURN}});
    // The IDs are the numbers of the edit's own messages: 772 is WM_UNDO, 768 to 771 are cut,
    // copy, paste and clear, and 177 is EM_SETSEL for Select All. The arrows stop on the five
    // grayed items (81) too, so it takes six presses to reach the available one (80).
    EXPECT_EQ(g_log, (std::vector<std::string>{"popup ? 0", "select 772 81 ?", "select 768 81 ?", "select 769 81 ?",
                                               "select 770 81 ?", "select 771 81 ?", "select 177 80 ?", "close"}));
    // Both start at a value the text "hello" can't give, so the checks fail if the edit doesn't
    // write them.
    DWORD start = 9, end = 9;
    SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 5u) << "Select All chose";

    g_log.clear();
    // All selected: Cut, Copy and Delete are available, Select All is not; Copy chosen.
    Run({{VK_APPS}, {VK_DOWN}, {VK_DOWN}, {VK_DOWN}, {VK_RETURN}});
    EXPECT_EQ(g_log, (std::vector<std::string>{"popup ? 0", "select 772 81 ?", "select 768 80 ?", "select 769 80 ?",
                                               "close"}));
    ASSERT_TRUE(OpenClipboard(edit));
    // The handle belongs to the clipboard: it is locked for reading and unlocked, never freed, and
    // this happens before CloseClipboard.
    const HANDLE copied = GetClipboardData(CF_TEXT);
    EXPECT_STREQ(copied ? static_cast<const char*>(GlobalLock(copied)) : "", "hello");
    if (copied) GlobalUnlock(copied);
    CloseClipboard();
}

}  // namespace

TEST_F(MenuTest, ATitleSelectedCarriesNoFlagsFromItsItemCount)
{
    // A popup's state holds its item count in its second byte; eight items would read as
    // MF_SEPARATOR, sixteen as MF_OWNERDRAW... if the selection passed the count on.
    const HMENU bar = CreateMenu();
    // The count sits from bit 8 up, so the three titles would add 0x800, 0x900 and 0x1000 to their
    // flags. The log must show a plain 90 for each.
    for (const int count : {8, 9, 16}) {
        const HMENU popup = CreatePopupMenu();
        for (int i = 0; i < count; ++i) AppendMenuA(popup, MF_STRING, static_cast<UINT_PTR>(50000 + i), "Item");
        AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), "Title");
    }
    ASSERT_TRUE(SetMenu(m_frame, bar));
    g_names = {{bar, "bar"}};
    g_log.clear();
    Run({{VK_MENU}, {VK_RIGHT}, {VK_RIGHT}, {VK_ESCAPE}});
    EXPECT_EQ(g_log, (std::vector<std::string>{"init bar", "select 0 90 bar", "select 1 90 bar", "select 2 90 bar",
                                               "close"}));
    // The fixture's bar goes back first, so the frame is never left with a destroyed menu.
    // DestroyMenu then also destroys the three popups, which belong to `bar`.
    SetMenu(m_frame, m_bar);
    DestroyMenu(bar);
}

TEST_F(MenuTest, EndMenuFromAMessageTheLoopDispatchesEndsItChoosingNothing)
{
    EXPECT_FALSE(EndMenu()) << "no loop runs";
    const HMENU popup = CreatePopupMenu();
    AppendMenuA(popup, MF_STRING, 11, "&One");
    g_names[popup] = "popup";
    // Static because the window procedure below is a lambda without captures; it carries the
    // answer of EndMenu out of the loop.
    static BOOL s_ended = FALSE;
    const auto previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
        m_frame, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            if (message == WM_APP) s_ended = EndMenu();
            return FrameProc(window, message, wParam, lParam);
        })));
    // Posted messages come before input: the loop dispatches WM_APP before it sees the keys.
    PostMessageA(m_frame, WM_APP, 0, 0);
    kelm::ui::InjectKey(VK_RETURN);
    // The result is 0 and the log has no "select": the loop ended before the Enter behind the
    // posted message could act.
    EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 10, 10, 0, m_frame, nullptr), 0);
    SetWindowLongPtrA(m_frame, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
    EXPECT_TRUE(s_ended);
    EXPECT_EQ(g_log, (std::vector<std::string>{"popup popup 0", "close"}));
    EXPECT_FALSE(kelm::ui::MenuStateOf().active);
    kelm::uitest::PumpAll();  // the key the loop left
    DestroyMenu(popup);
}
