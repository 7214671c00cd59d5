// Dialogs from the test templates (tests/data/dialogs.rc): the windows a template gives,
// the dialog manager's keys, modal runs with their owners, nested runs and runs on another
// thread, and templates that are refused whole.
#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Trace.h"
#include "platform/WinSync.h"
#include "platform/res/ResourceFormats.h"
#include "platform/ui/WinUI.h"
#include "platform/ui/tests/UiTestSupport.h"
#include "platform/ui/tests/data/dialog_ids.h"

namespace {

using kelm::uitest::MakeWindow;

// "KelmTyping": a control that takes characters (an edit field's answer to WM_GETDLGCODE).
// "KelmListProbe": keeps the strings added to it and counts the probes alive.
std::atomic<int> g_probesAlive{0};
// Shared by every probe window and filled by CB_ADDSTRING in ProbeProc. SetUp empties it, so a
// test sees only the strings its own dialogs sent.
std::vector<std::string> g_probeStrings;

LRESULT CALLBACK TypingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // DLGC_WANTCHARS makes the dialog manager leave plain letters to the control instead of trying
    // them as mnemonics. Tab, Enter, Escape and the arrows are not asked for, so the manager still
    // acts on them here.
    if (message == WM_GETDLGCODE) return DLGC_WANTCHARS | DLGC_HASSETSEL;
    return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT CALLBACK ProbeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    // WM_NCCREATE and WM_NCDESTROY frame a window's life, so the count goes up and down once per
    // probe. Both go on to DefWindowProcA: WM_NCCREATE must return nonzero or the creation is
    // abandoned.
    case WM_NCCREATE:
        ++g_probesAlive;
        break;
    case WM_NCDESTROY:
        --g_probesAlive;
        break;
    case CB_ADDSTRING:
        // Copies the text, since the sender's pointer need only hold during the message. The
        // answer is the new string's index, as a combo box gives it: 0 for the first string, 1 for
        // the second.
        g_probeStrings.emplace_back(reinterpret_cast<LPCSTR>(lParam));
        return static_cast<LRESULT>(g_probeStrings.size() - 1);
    default:
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void RegisterTestClasses()
{
    // A static local is initialised once, so the classes are registered on the first call and stay
    // for the process. SetUp can call this before each test without registering a name twice.
    static const bool registered = [] {
        WNDCLASSA typing{};
        typing.lpfnWndProc = &TypingProc;
        typing.lpszClassName = "KelmTyping";
        RegisterClassA(&typing);
        WNDCLASSA probe{};
        probe.lpfnWndProc = &ProbeProc;
        probe.lpszClassName = "KelmListProbe";
        RegisterClassA(&probe);
        return true;
    }();
    (void)registered;
}

/// What the test dialog procedure saw: commands, and what to do at initialisation.
struct Script {
    // Ids in the order they arrived, recorded whether or not onCommand is set.
    std::vector<int> commands;
    // Runs inside WM_INITDIALOG, so before a modal run starts taking keys and before
    // CreateDialogParamA returns.
    std::function<void(HWND)> onInit;
    std::function<void(HWND, int)> onCommand;  // default: EndDialog for IDOK, IDCANCEL, IDC_APPLY
    // The answer to WM_INITDIALOG: TRUE lets the dialog manager choose the first focus, FALSE
    // leaves the focus as the procedure set it.
    BOOL initResult = TRUE;
};

// Serves all the script dialogs. The creating call passes the Script as its last argument, which
// arrives as lParam of WM_INITDIALOG; that pointer must not be null if initialisation is reached,
// and the Script must outlive its dialog.
INT_PTR CALLBACK ScriptProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    // One pointer per thread, not per dialog: the dialog initialised last on a thread sets where
    // commands are recorded. Being thread_local, it keeps a run on another thread apart from the
    // dialogs of this one.
    static thread_local Script* script = nullptr;
    if (message == WM_INITDIALOG) {
        script = reinterpret_cast<Script*>(lParam);
        if (script->onInit) script->onInit(dialog);
        return script->initResult;
    }
    if (message == WM_COMMAND && script) {
        // Only the low word, the control id, is kept. The notification code in the high word is
        // ignored, so different notifications of one control look alike in the list.
        const int id = LOWORD(wParam);
        // Recorded before the hook runs, so a command is in the list even if the hook ends the
        // dialog or starts a nested run.
        script->commands.push_back(id);
        if (script->onCommand)
            script->onCommand(dialog, id);
        else if (id == IDOK || id == IDCANCEL || id == IDC_APPLY)
            EndDialog(dialog, id);
        return TRUE;
    }
    return FALSE;
}

/// Takes the calling thread's messages out through the dialog manager.
void PumpDialog(HWND dialog)
{
    // PeekMessageA with no window filter takes whatever the thread has queued and returns at once
    // when nothing is left, so this handles the keys already injected and does not wait for more.
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
        if (!IsDialogMessageA(dialog, &message)) {
            // Reached only for messages the dialog manager did not take. Those it took it has
            // dispatched itself, and sending them again would deliver them twice. A WM_CHAR that
            // TranslateMessage posts is picked up by the same loop.
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
}

class DialogTest : public kelm::uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        RegisterTestClasses();
        // The list is global, so strings from an earlier test would otherwise spoil the comparison
        // with Alice and Bob.
        g_probeStrings.clear();
    }

    /// A shown, active modeless dialog of the template.
    HWND Modeless(int id, Script& script)
    {
        // onInit has already run when this returns. The dialog has no owner, so the caller
        // destroys it.
        const HWND dialog = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(id), nullptr, &ScriptProc,
                                               reinterpret_cast<LPARAM>(&script));
        // An ASSERT cannot be used in a function that returns a value, so this only records the
        // failure. Callers assert on the handle before they go on.
        EXPECT_NE(dialog, nullptr);
        ShowWindow(dialog, SW_SHOW);
        // The dialog must be in the foreground before keys are injected, or they would not reach
        // its focused control.
        SetForegroundWindow(dialog);
        return dialog;
    }
};

struct ControlShape {
    int id;
    const char* className;
    // Tested as a subset, so extra bits in the real style do no harm. Constants that are zero,
    // such as ES_LEFT and BS_PUSHBUTTON, add nothing to the test.
    DWORD styleBits;  // bits that must be set
    RECT pixels;      // in the dialog's client area
};

TEST_F(DialogTest, ATemplateGivesItsControlsPlacedThroughTheDialogFont)
{
    Script script;
    const HWND dialog = Modeless(IDD_KEYS, script);
    ASSERT_NE(dialog, nullptr);
    char className[32];
    GetClassNameA(dialog, className, sizeof className);
    EXPECT_STREQ(className, "#32770");
    char title[32];
    GetWindowTextA(dialog, title, sizeof title);
    EXPECT_STREQ(title, "Voice settings");

    // FONT 9 gives a 12-pixel cell 6 pixels wide: x counts 1.5 pixels, y 1.5 pixels.
    RECT client{};
    GetClientRect(dialog, &client);
    // 300 pixels at 1.5 per unit are 200 units across, and 150 pixels are 100 units down.
    EXPECT_EQ(client.right, 300);
    EXPECT_EQ(client.bottom, 150);
    RECT window{};
    GetWindowRect(dialog, &window);
    EXPECT_EQ(window.right - window.left, 300 + 2 * 3) << "a dialog frame on each side";
    EXPECT_EQ(window.bottom - window.top, 150 + 2 * 3 + 19) << "and a caption";
    // The template's position places the client area's corner, here at 15, 30. Frame and caption
    // go outwards from it, so the window itself starts at 12, 8.
    EXPECT_EQ(window.left, 15 - 3);
    EXPECT_EQ(window.top, 30 - 3 - 19);

    const ControlShape shapes[] = {
        {IDC_LABEL, "Static", WS_GROUP, {11, 11, 71, 23}},
        {IDC_NAME, "KelmTyping", WS_TABSTOP | WS_BORDER, {75, 11, 225, 32}},
        {IDC_VOICE, "KelmListProbe", WS_TABSTOP | WS_VSCROLL, {75, 38, 225, 128}},
        {IDC_LOUD, "Button", BS_AUTOCHECKBOX | WS_TABSTOP | WS_DISABLED, {11, 68, 86, 86}},
        {IDC_SOFT, "Button", BS_AUTOCHECKBOX | WS_TABSTOP, {90, 68, 165, 86}},
        {IDC_MALE, "Button", BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, {11, 90, 71, 105}},
        {IDC_PITCH, "msctls_trackbar32", TBS_BOTH | TBS_NOTICKS | WS_GROUP, {11, 108, 131, 120}},
        {IDC_SCROLL, "ScrollBar", 0, {150, 108, 285, 120}},
        {1104, "ComboBox", CBS_DROPDOWNLIST, {11, 126, 101, 186}},
        {1101, "Edit", ES_LEFT, {105, 126, 128, 141}},
        {IDC_APPLY, "Button", BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP, {11, 126, 86, 147}},
        {IDOK, "Button", BS_DEFPUSHBUTTON | WS_TABSTOP, {135, 126, 210, 147}},
    };
    for (const ControlShape& shape : shapes) {
        SCOPED_TRACE(shape.id);
        const HWND control = GetDlgItem(dialog, shape.id);
        ASSERT_NE(control, nullptr);
        GetClassNameA(control, className, sizeof className);
        EXPECT_STREQ(className, shape.className);
        const DWORD style = static_cast<DWORD>(GetWindowLongPtrA(control, GWL_STYLE));
        EXPECT_EQ(style & shape.styleBits, shape.styleBits);
        EXPECT_TRUE(style & WS_CHILD);
        RECT place{};
        GetWindowRect(control, &place);
        // GetWindowRect answers in screen coordinates. A null source window stands for the screen,
        // and the RECT is converted as two points, its top left and bottom right corners.
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&place), 2);
        EXPECT_EQ(place.left, shape.pixels.left);
        EXPECT_EQ(place.top, shape.pixels.top);
        EXPECT_EQ(place.right, shape.pixels.right);
        EXPECT_EQ(place.bottom, shape.pixels.bottom);
    }
    // ProbeProc stores what CB_ADDSTRING brings, so this checks both the texts and the order in
    // which they were sent.
    EXPECT_EQ(g_probeStrings, (std::vector<std::string>{"Alice", "Bob"})) << "the initialisation list fills the list";
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog, IDC_NAME)) << "WM_INITDIALOG's TRUE focuses the first tab stop";
    DestroyWindow(dialog);
}

TEST_F(DialogTest, DialogUnitsFollowTheTemplateFont)
{
    struct Case {
        int templateId;
        RECT units;
        RECT pixels;
    };
    // Across, a unit is a quarter of the cell width; down, an eighth of its height, rounded to the
    // nearest pixel. With the 12 x 6 cell, 7 units down are 7 * 12 / 8 = 10.5, so 11; with 11 x 6
    // they are 9.625, so 10; with 16 x 8 exactly 14. Negative units scale the same way: -8 gives
    // -12.
    const Case cases[] = {
        {IDD_KEYS, {50, 7, 150, 21}, {75, 11, 225, 32}},    // 9 points: a 12 x 6 cell
        {IDD_ONE, {50, 7, 150, 21}, {75, 10, 225, 29}},     // 8 points: 11 x 6
        {IDD_PLAIN_FONT, {50, 7, 150, 21}, {100, 14, 300, 42}},  // the system font: 16 x 8
        {IDD_KEYS, {-4, -8, 0, 0}, {-6, -12, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.templateId);
        Script script;
        const HWND dialog = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(c.templateId), nullptr, &ScriptProc,
                                               reinterpret_cast<LPARAM>(&script));
        ASSERT_NE(dialog, nullptr);
        // MapDialogRect converts in place, so it gets a copy and the case keeps its units.
        RECT rect = c.units;
        ASSERT_TRUE(MapDialogRect(dialog, &rect));
        EXPECT_EQ(rect.left, c.pixels.left);
        EXPECT_EQ(rect.top, c.pixels.top);
        EXPECT_EQ(rect.right, c.pixels.right);
        EXPECT_EQ(rect.bottom, c.pixels.bottom);
        DestroyWindow(dialog);
    }
    // The base units belong to the system font and to no dialog: width 8 in the low word, height
    // 16 in the high one, the same cell as for IDD_PLAIN_FONT above.
    EXPECT_EQ(GetDialogBaseUnits(), MAKELONG(8, 16));
    const HWND plain = MakeWindow("plain");
    RECT rect{1, 1, 1, 1};
    EXPECT_FALSE(MapDialogRect(plain, &rect)) << "no dialog";
}

TEST_F(DialogTest, TheDialogManagerMovesTheFocusAndClicksByKeys)
{
    constexpr UINT kNone = 0;
    struct Key {
        UINT key;
        UINT modifiers;
    };
    struct Case {
        const char* what;
        int templateId;
        int start;  // the control focused first
        std::vector<Key> keys;
        // The Enter and Escape cases that look only at the command leave this at 0.
        int focusAfter;            // 0: not checked
        // Compared as a whole, so a missing click fails and so does an extra one. An empty list
        // says that the key only moved the focus or did nothing.
        std::vector<int> commands;
    };
    // A new dialog is made for each row, so the order of the rows does not matter. An arrow that
    // reaches a radio button is expected to give a command, while Tab or a bare mnemonic letter
    // reaching one is expected to give none.
    const Case cases[] = {
        {"Tab skips disabled and hidden controls", IDD_KEYS, IDC_VOICE, {{VK_TAB, kNone}}, IDC_MALE, {}},
        {"Tab goes round", IDD_KEYS, IDCANCEL, {{VK_TAB, kNone}}, IDC_NAME, {}},
        {"Tab through the radio group", IDD_KEYS, IDC_FEMALE, {{VK_TAB, kNone}}, IDC_ROBOT, {}},
        {"Shift+Tab goes back", IDD_KEYS, IDC_MALE, {{VK_TAB, kelm::ui::kShift}}, IDC_VOICE, {}},
        {"Shift+Tab goes round", IDD_KEYS, IDC_NAME, {{VK_TAB, kelm::ui::kShift}}, IDCANCEL, {}},
        // An arrow selects the radio button it reaches: a click, so its parent hears of it.
        {"an arrow moves inside the group", IDD_KEYS, IDC_MALE, {{VK_DOWN, kNone}}, IDC_FEMALE, {IDC_FEMALE}},
        {"arrows skip a disabled one", IDD_KEYS, IDC_FEMALE, {{VK_RIGHT, kNone}}, IDC_ROBOT, {IDC_ROBOT}},
        {"arrows wrap in the group", IDD_KEYS, IDC_ROBOT, {{VK_DOWN, kNone}}, IDC_MALE, {IDC_MALE}},
        {"arrows wrap backwards", IDD_KEYS, IDC_MALE, {{VK_UP, kNone}}, IDC_ROBOT, {IDC_ROBOT}},
        {"Enter clicks the default button", IDD_KEYS, IDC_NAME, {{VK_RETURN, kNone}}, 0, {IDOK}},
        {"Enter clicks the focused push button", IDD_KEYS, IDC_APPLY, {{VK_RETURN, kNone}}, 0, {IDC_APPLY}},
        {"Space clicks the focused push button itself", IDD_KEYS, IDC_APPLY, {{VK_SPACE, kNone}}, IDC_APPLY,
         {IDC_APPLY}},
        {"Enter without a default button gives IDOK", IDD_ONE, IDC_NAME, {{VK_RETURN, kNone}}, 0, {IDOK}},
        {"Escape gives IDCANCEL", IDD_KEYS, IDC_MALE, {{VK_ESCAPE, kNone}}, 0, {IDCANCEL}},
        {"Alt+mnemonic clicks a button", IDD_KEYS, IDC_NAME, {{'A', kelm::ui::kAlt}}, IDC_APPLY, {IDC_APPLY}},
        {"Alt+mnemonic of a label focuses what follows", IDD_KEYS, IDCANCEL, {{'N', kelm::ui::kAlt}}, IDC_NAME, {}},
        {"Alt+mnemonic of a disabled control does nothing", IDD_KEYS, IDC_NAME, {{'L', kelm::ui::kAlt}}, IDC_NAME,
         {}},
        {"the mnemonic alone where the focus takes no characters", IDD_KEYS, IDC_MALE, {{'R', kNone}}, IDC_ROBOT,
         {}},
        {"a field that takes characters keeps them", IDD_KEYS, IDC_NAME, {{'A', kNone}}, IDC_NAME, {}},
        {"one tab stop: Tab lands on it again", IDD_ONE, IDC_NAME, {{VK_TAB, kNone}, {VK_TAB, kNone}}, IDC_NAME, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Script script;
        // An empty hook still replaces the default EndDialog, which would hide the dialog and take
        // the focus away. ScriptProc has recorded the command by then.
        script.onCommand = [](HWND, int) {};  // keep the dialog to look at its focus
        const HWND dialog = Modeless(c.templateId, script);
        ASSERT_NE(dialog, nullptr);
        // SetFocus returns the window that had the focus before. The dialog is active and
        // initialisation gave a control the focus, so null means that the call failed.
        ASSERT_NE(SetFocus(GetDlgItem(dialog, c.start)), nullptr);
        // All keys are queued first; nothing moves until PumpDialog takes them out.
        for (const Key& key : c.keys) kelm::ui::InjectKey(key.key, key.modifiers);
        PumpDialog(dialog);
        if (c.focusAfter) {
            EXPECT_EQ(GetDlgCtrlID(GetFocus()), c.focusAfter);
        }
        EXPECT_EQ(script.commands, c.commands);
        DestroyWindow(dialog);
    }
}

TEST_F(DialogTest, TabEntersNestedControlParentsAndFollowsTheStackingOrder)
{
    // IDD_ONE holds a label and IDC_NAME; a DS_CONTROL page inside it lends its two fields
    // to the outer Tab order, after IDC_NAME since it was made after it.
    Script script;
    script.onCommand = [](HWND, int) {};
    const HWND dialog = Modeless(IDD_ONE, script);
    ASSERT_NE(dialog, nullptr);
    Script pageScript;
    // The page is a child of the dialog with its own Script. ScriptProc's pointer for this thread
    // now leads to pageScript, which is no matter here, as the cases check only the focus.
    const HWND page = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(IDD_PAGE), dialog, &ScriptProc,
                                         reinterpret_cast<LPARAM>(&pageScript));
    ASSERT_NE(page, nullptr);
    // This style makes the search for the next tab stop go into the page's children instead of
    // treating the page as one control.
    EXPECT_TRUE(GetWindowLongPtrA(page, GWL_EXSTYLE) & WS_EX_CONTROLPARENT);
    const HWND name = GetDlgItem(dialog, IDC_NAME), first = GetDlgItem(page, IDC_PAGE_FIRST),
               second = GetDlgItem(page, IDC_PAGE_SECOND);

    struct Case {
        const char* what;
        // Changes the page before the key is sent. The change lasts into the rows that follow.
        std::function<void()> arrange;
        HWND start;
        UINT modifiers;
        HWND focusAfter;
    };
    const auto keep = [] {};
    // With SWP_NOMOVE and SWP_NOSIZE the zeros for place and size are ignored, and only the
    // stacking order changes.
    const auto raisePage = [&] { SetWindowPos(page, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); };
    const auto lowerPage = [&] { SetWindowPos(page, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); };
    // The rows share one dialog and must stay in this order: the page is hidden, then shown but
    // disabled, then enabled and raised, then lowered. Raised, the tab order is first, second,
    // name; lowered, it is name, first, second. While the page is hidden or disabled, name is the
    // only stop left, so Tab returns to it.
    const Case cases[] = {
        {"Tab enters the page", keep, name, 0, first},
        {"Tab goes on inside it", keep, first, 0, second},
        {"Tab leaves it and wraps", keep, second, 0, name},
        {"Shift+Tab goes back out of it", keep, first, kelm::ui::kShift, name},
        {"a hidden page is passed over", [&] { ShowWindow(page, SW_HIDE); }, name, 0, name},
        {"a disabled page is passed over", [&] { ShowWindow(page, SW_SHOW), EnableWindow(page, FALSE); }, name, 0,
         name},
        {"raised to the top, the page comes first", [&] { EnableWindow(page, TRUE), raisePage(); }, second, 0, name},
        {"and Tab from the field wraps into it", keep, name, 0, first},
        {"lowered again, it comes last", lowerPage, second, 0, name},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Comes before SetFocus because a control in a disabled page cannot take the focus: the
        // row that starts at the second field relies on its own arrange step to enable the page.
        c.arrange();
        ASSERT_NE(SetFocus(c.start), nullptr);
        kelm::ui::InjectKey(VK_TAB, c.modifiers);
        PumpDialog(dialog);
        EXPECT_EQ(GetFocus(), c.focusAfter);
    }
    DestroyWindow(dialog);
}

TEST_F(DialogTest, AModalRunDisablesItsOwnerAndEndsWithItsResult)
{
    const HWND owner = MakeWindow("owner");
    SetForegroundWindow(owner);
    Script script;
    bool ownerDisabled = false;
    // The owner is disabled only while the run lasts, so its state has to be read from inside. The
    // queued Enter is what ends the run; without a key DialogBoxParamA would not return.
    script.onInit = [&](HWND) {
        ownerDisabled = !IsWindowEnabled(owner);
        kelm::ui::InjectKey(VK_RETURN);
    };
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_KEYS), owner, &ScriptProc, reinterpret_cast<LPARAM>(&script)),
              IDOK);
    EXPECT_TRUE(ownerDisabled);
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_EQ(script.commands, std::vector<int>{IDOK});

    // EndDialog at initialisation: the dialog is never shown and its result comes back.
    Script early;
    // No key is needed here: the run is already over when initialisation returns, and 77 shows
    // that the result need not be a control's id.
    early.onInit = [](HWND dialog) { EndDialog(dialog, 77); };
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_ONE), owner, &ScriptProc, reinterpret_cast<LPARAM>(&early)),
              77);
    EXPECT_TRUE(IsWindowEnabled(owner));
    // EndDialog refuses an ordinary window and gives the reason through GetLastError.
    EXPECT_FALSE(EndDialog(owner, 1)) << "no dialog";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(DialogTest, ANestedRunEndsBeforeItsOwnerDoes)
{
    const HWND owner = MakeWindow("owner");
    SetForegroundWindow(owner);
    Script inner;
    bool outerDisabled = false;
    inner.onInit = [&](HWND dialog) {
        // For a popup dialog GetParent gives its owner, here the outer dialog, which must be
        // disabled while the inner one runs.
        outerDisabled = !IsWindowEnabled(GetParent(dialog));
        kelm::ui::InjectKey(VK_ESCAPE);
    };
    // IDCANCEL is not 0, so this value would show that the inner run never took place.
    INT_PTR innerResult = 0;
    Script outer;
    // Alt+A clicks IDC_APPLY once the outer loop starts, and that command opens the inner dialog
    // from onCommand.
    outer.onInit = [](HWND) { kelm::ui::InjectKey('A', kelm::ui::kAlt); };
    outer.onCommand = [&](HWND dialog, int id) {
        if (id != IDC_APPLY) return;
        // Blocks inside the outer dialog's WM_COMMAND until Escape ends the inner run. Only then
        // does the outer one end, with 42. The inner Script has no onCommand, so ScriptProc's
        // default passes IDCANCEL to EndDialog.
        innerResult = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_ONE), dialog, &ScriptProc,
                                      reinterpret_cast<LPARAM>(&inner));
        EndDialog(dialog, 42);
    };
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_KEYS), owner, &ScriptProc, reinterpret_cast<LPARAM>(&outer)),
              42);
    EXPECT_EQ(innerResult, IDCANCEL);
    EXPECT_TRUE(outerDisabled);
    EXPECT_EQ(inner.commands, std::vector<int>{IDCANCEL});
    EXPECT_TRUE(IsWindowEnabled(owner));
}

TEST_F(DialogTest, AModalRunOnItsOwnThreadTakesKeysInjectedFromAnother)
{
    // A std::function must be copyable and a promise is not, so onInit holds it through a shared
    // pointer.
    auto ready = std::make_shared<std::promise<void>>();
    std::future<void> initialised = ready->get_future();
    std::promise<INT_PTR> result;
    std::future<INT_PTR> ended = result.get_future();
    // The thread uses result by reference, so the test has to join it before result goes out of
    // scope. The Script lives on the thread's own stack for the whole run.
    std::thread runner([&] {
        Script script;
        script.initResult = TRUE;
        script.onInit = [ready](HWND) { ready->set_value(); };
        result.set_value(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_ONE), nullptr, &ScriptProc,
                                         reinterpret_cast<LPARAM>(&script)));
    });
    // Returns once WM_INITDIALOG has been reached on the other thread. The loop after it reads
    // thread id 0 as no foreground window yet, and this thread's own id as a window other than the
    // dialog.
    initialised.wait();
    // The run makes its dialog the foreground window right after initialisation; keys
    // injected before that reach this thread's queue, so wait for the dialog's thread.
    while (GetWindowThreadProcessId(GetForegroundWindow(), nullptr) == 0 ||
           GetWindowThreadProcessId(GetForegroundWindow(), nullptr) == GetCurrentThreadId())
        std::this_thread::yield();
    kelm::ui::InjectKey(VK_ESCAPE);
    // Waits for the run's result, so the join after it has only the end of the thread left to wait
    // for.
    EXPECT_EQ(ended.get(), IDCANCEL);
    runner.join();
}

TEST_F(DialogTest, BrokenAndUnknownTemplatesAreRefusedWhole)
{
    // Made before the first refused call, so that it holds the messages checked at the end.
    kelm::platform::TraceCapture trace;
    // Cleared so that an error left by earlier calls cannot pass for the one expected below.
    SetLastError(0);
    // The run fails with -1 before any dialog exists, so ScriptProc is never handed the null
    // Script.
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(999), nullptr, &ScriptProc, 0), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));

    const std::span<const BYTE> good = kelm::res::FindResourceBytes(nullptr, MAKEINTRESOURCEA(IDD_KEYS), RT_DIALOG);
    ASSERT_FALSE(good.empty());
    Script script;
    // Lengths to which the good template is cut: nothing, a few bytes, half, and all but the last
    // byte. Even one missing byte must refuse the template.
    for (size_t cut : {size_t{0}, size_t{5}, good.size() / 2, good.size() - 1}) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(DialogBoxIndirectParamA(nullptr, good.data(), cut, nullptr, &ScriptProc,
                                          reinterpret_cast<LPARAM>(&script)),
                  -1);
    }

    // A control of an unknown class, or a class number that names none, after one that was
    // made: nothing is left and the dialog procedure never ran.
    for (const kelm::res::NameOrId& badClass :
         {kelm::res::NameOrId::Text("NoSuchClass"), kelm::res::NameOrId::Id(0x99)}) {
        kelm::res::DialogTemplate form;
        form.style = WS_POPUP;
        form.cx = 100;
        form.cy = 50;
        kelm::res::DialogItem probe;
        probe.style = WS_VISIBLE;
        probe.id = IDC_VOICE;
        probe.windowClass = kelm::res::NameOrId::Text("KelmListProbe");
        // A copy of the probe with only id and class changed, so the class alone is what makes it
        // fail. It stands second in the items, and the probe is therefore made first and has to be
        // destroyed again.
        kelm::res::DialogItem unknown = probe;
        unknown.id = IDC_NAME;
        unknown.windowClass = badClass;
        form.items = {probe, unknown};
        const std::vector<BYTE> bytes = kelm::res::WriteDialog(form);
        const int aliveBefore = g_probesAlive;
        EXPECT_EQ(CreateDialogIndirectParamA(nullptr, bytes.data(), bytes.size(), nullptr, &ScriptProc,
                                             reinterpret_cast<LPARAM>(&script)),
                  nullptr);
        // The probe counts up when made and down when destroyed, so an equal count proves the
        // clean-up. Comparing with the earlier value keeps the check independent of other probes.
        EXPECT_EQ(g_probesAlive, aliveBefore);
    }
    EXPECT_TRUE(script.commands.empty());
    EXPECT_TRUE(trace.Contains("not made"));
    EXPECT_TRUE(trace.Contains("broken template"));
}

}  // namespace

namespace {

// DoModal leads to OnInitDialog, which notes the shown text, types over it and queues the keys.
// The modal loop then passes them through PreTranslateMessage, and Enter reaches OnOK, which reads
// the field back through DoDataExchange.
class CNameDialog : public CDialog {
public:
    CNameDialog(CWnd* parent) : CDialog(IDD_ONE, parent) {}
    CString m_name = "Alice";
    int m_number = 5;
    // Exchanges the same field as a number too, so that a text like "12x" makes OnOK fail.
    bool m_exchangeNumber = false;
    CString m_typed;  // what the test types over the name at initialisation
    std::vector<UINT> m_keys;  // key-downs seen before the dialog manager

    BOOL OnInitDialog() override
    {
        // The base class writes the members into the controls, so it must run before the field is
        // read below.
        CDialog::OnInitDialog();
        char shown[32] = {};
        GetDlgItemTextA(m_hWnd, IDC_NAME, shown, sizeof shown);
        m_shown = shown;
        // Only after the shown text was read, since this replaces it. The member m_name keeps its
        // value until the data is read back.
        SetDlgItemTextA(m_hWnd, IDC_NAME, m_typed);
        kelm::ui::InjectKey(VK_RETURN);
        if (m_exchangeNumber) kelm::ui::InjectKey(VK_ESCAPE);  // Enter is refused: Escape ends it
        return TRUE;
    }
    BOOL PreTranslateMessage(MSG* message) override
    {
        // Only notes the key. The base class must still get the message, because it hands it to
        // the dialog manager, which turns Enter and Escape into commands.
        if (message->message == WM_KEYDOWN) m_keys.push_back(static_cast<UINT>(message->wParam));
        return CDialog::PreTranslateMessage(message);
    }
    std::string m_shown;

protected:
    void DoDataExchange(CDataExchange* exchange) override
    {
        // One routine serves both directions: the exchange object decides whether members go to
        // the controls or come back. With m_exchangeNumber set, the number is written last into
        // the field at initialisation.
        DDX_Text(exchange, IDC_NAME, m_name);
        if (m_exchangeNumber) DDX_Text(exchange, IDC_NAME, m_number);
    }
};

}  // namespace

TEST_F(DialogTest, TheFrameworkDialogExchangesDataAndSeesKeysFirst)
{
    CWnd owner;
    owner.Attach(MakeWindow("owner"));
    SetForegroundWindow(owner.m_hWnd);

    CNameDialog accepted(&owner);
    accepted.m_typed = "Bob";
    EXPECT_EQ(accepted.DoModal(), IDOK);
    EXPECT_EQ(accepted.m_shown, "Alice") << "the members are shown at initialisation";
    EXPECT_STREQ(accepted.m_name, "Bob") << "and read back by OnOK";
    // The list holds the Enter although the dialog manager used it up, so the override saw it
    // first.
    EXPECT_EQ(accepted.m_keys, std::vector<UINT>{VK_RETURN});
    EXPECT_EQ(accepted.m_hWnd, nullptr) << "detached when its window went";

    CNameDialog refused(&owner);
    refused.m_exchangeNumber = true;
    refused.m_typed = "12x";
    // Enter fails on "12x" and the dialog stays, so the queued Escape is taken next and ends the
    // run as cancelled. m_number keeps its 5.
    EXPECT_EQ(refused.DoModal(), IDCANCEL) << "a text that is no number keeps the dialog open";
    EXPECT_EQ(refused.m_number, 5);
    EXPECT_EQ(refused.m_keys, (std::vector<UINT>{VK_RETURN, VK_ESCAPE}));
    EXPECT_TRUE(IsWindowEnabled(owner.m_hWnd));
    // Gives the window handle back, so that the CWnd goes out of scope without a window attached.
    owner.Detach();
}
