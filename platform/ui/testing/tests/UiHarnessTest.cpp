// The harness over the window layer: a form of every control driven by keys and typing
// with its snapshot after each step, modal dialogs answered by scripts (one inside
// another, a message box) and one left unanswered, the test voice loaded as the program
// loads it, runs repeated on the fake clock, and bad input failing instead of crashing.
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "platform/Module.h"
#include "platform/Registry.h"
#include "platform/VoicePluginAbi.h"
#include "platform/res/Menu.h"
#include "platform/res/ResourceDefs.h"
#include "platform/ui/ImeScript.h"
#include "platform/ui/WinUI.h"
#include "platform/ui/testing/UiHarness.h"
#include "platform/ui/testing/voice/TestVoiceControl.h"
#include "platform/ui/testing/tests/data/harness_ids.h"

namespace {

using kelm::uitesting::Snapshot;
using kelm::uitesting::UiSession;
using Lines = std::vector<std::string>;
using kelm::ui::kShift;

// Dialog procedure of the test form. TRUE from WM_INITDIALOG lets the dialog manager place the
// focus, which is how the edit comes to have it in the first snapshot. IDCANCEL goes unhandled, so
// Cancel leaves the form open.
INT_PTR CALLBACK FormProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        SendDlgItemMessageA(dialog, IDC_LEVEL, PBM_SETPOS, 40, 0);
        // The range goes in before the position because a scroll bar clamps its position to its
        // range, and a new scroll bar control has the empty range 0 to 0. Set the other way round,
        // the 5 would be cut to 0.
        SendDlgItemMessageA(dialog, IDC_RATE, SBM_SETRANGE, 0, 10);
        SendDlgItemMessageA(dialog, IDC_RATE, SBM_SETPOS, 5, TRUE);
        return TRUE;
    case WM_HSCROLL: {
        // The bar moves only when its parent moves it.
        const HWND bar = reinterpret_cast<HWND>(lParam);
        const LRESULT at = SendMessageA(bar, SBM_GETPOS, 0, 0);
        // One press of Right at position 5 stores 6. The closing SB_ENDSCROLL matches neither test
        // and leaves the position alone, and the bar clamps the result to 0 to 10, so no check is
        // needed here.
        if (LOWORD(wParam) == SB_LINERIGHT) SendMessageA(bar, SBM_SETPOS, at + 1, TRUE);
        if (LOWORD(wParam) == SB_LINELEFT) SendMessageA(bar, SBM_SETPOS, at - 1, TRUE);
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            // OK renames the form instead of closing it, so the effect of Enter shows up as a
            // changed line in the next snapshot and the window is still there to be examined.
            SetWindowTextA(dialog, "Form done");
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

/// The form, modeless and in the foreground, settled; null when it cannot be made.
HWND OpenForm(UiSession& session)
{
    const HWND form = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(IDD_FORM), nullptr, &FormProc, 0);
    if (!form) return nullptr;
    SetForegroundWindow(form);
    // A form that does not settle is reported as null too, so the caller's ASSERT_NE stops the
    // test before it compares snapshots of a window still in motion.
    return session.RunUntilIdle() ? form : nullptr;
}

/// The lines of `after` that differ from `before`, as "-old" and "+new".
Lines Changes(const std::string& before, const std::string& after)
{
    // A line counts only once its newline is found: "a\nb\n" gives "a" and "b", and an empty text
    // gives no lines. Text after the last newline would be dropped, which is harmless for
    // snapshots since they end each line with one.
    auto split = [](const std::string& text) {
        Lines lines;
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    };
    const Lines old = split(before), now = split(after);
    Lines changes;
    // Lines are paired by position, not aligned as a real diff would do. That suits steps which
    // change a window's state but not the shape of the tree; a window added in the middle would
    // make the lines below it count as changed as well. The shorter side is filled up with "",
    // which adds no entry of its own.
    for (size_t i = 0; i < std::max(old.size(), now.size()); ++i) {
        const std::string a = i < old.size() ? old[i] : "", b = i < now.size() ? now[i] : "";
        if (a == b) continue;
        if (!a.empty()) changes.push_back("-" + a);
        if (!b.empty()) changes.push_back("+" + b);
    }
    return changes;
}

TEST(UiHarnessTest, AFormOfEveryControlFollowsTheKeysStepByStep)
{
    UiSession session;
    const HWND form = OpenForm(session);
    ASSERT_NE(form, nullptr);

    std::string seen = Snapshot();
    EXPECT_EQ(seen,
              "#32770 \"Form\" active\n"
              "  Static #1001 \"&Name:\"\n"
              "  Edit #1002 \"\" focus sel=0-0\n"
              "  Button #1003 \"&Loud\" unchecked\n"
              "  Button #1004 \"&Male\" unchecked\n"
              "  Button #1005 \"&Female\" unchecked\n"
              "  msctls_progress32 #1006 \"\" pos=40\n"
              "  ScrollBar #1007 \"\" pos=5 range=0-10\n"
              "  Button #1 \"OK\" default\n"
              "  Button #2 \"Cancel\"\n");

    // One step of the walk: `what` labels a failure, `act` gives the input, and `changes` holds
    // the differences from the snapshot just before this step, not from the first one. Inserting
    // or reordering steps therefore means revising the steps that follow.
    struct Step {
        const char* what;
        std::function<void()> act;
        Lines changes;
    };
    const std::vector<Step> steps = {
        {"typing into the edit", [&] { session.Type("Ab 1"); },
         {"-  Edit #1002 \"\" focus sel=0-0", "+  Edit #1002 \"Ab 1\" focus sel=4-4"}},
        {"Tab to the check box", [&] { session.Key(VK_TAB); },
         {"-  Edit #1002 \"Ab 1\" focus sel=4-4", "+  Edit #1002 \"Ab 1\" sel=4-4",
          "-  Button #1003 \"&Loud\" unchecked", "+  Button #1003 \"&Loud\" focus unchecked"}},
        {"Space checks it", [&] { session.Key(VK_SPACE); },
         {"-  Button #1003 \"&Loud\" focus unchecked", "+  Button #1003 \"&Loud\" focus checked"}},
        {"Tab to the first radio button", [&] { session.Key(VK_TAB); },
         {"-  Button #1003 \"&Loud\" focus checked", "+  Button #1003 \"&Loud\" checked",
          "-  Button #1004 \"&Male\" unchecked", "+  Button #1004 \"&Male\" focus unchecked"}},
        {"Down moves to and checks the next of the group", [&] { session.Key(VK_DOWN); },
         {"-  Button #1004 \"&Male\" focus unchecked", "+  Button #1004 \"&Male\" unchecked",
          "-  Button #1005 \"&Female\" unchecked", "+  Button #1005 \"&Female\" focus checked"}},
        {"Tab passes the progress bar to the scroll bar", [&] { session.Key(VK_TAB); },
         {"-  Button #1005 \"&Female\" focus checked", "+  Button #1005 \"&Female\" checked",
          "-  ScrollBar #1007 \"\" pos=5 range=0-10", "+  ScrollBar #1007 \"\" focus pos=5 range=0-10"}},
        {"Right moves the scroll bar through its parent", [&] { session.Key(VK_RIGHT); },
         {"-  ScrollBar #1007 \"\" focus pos=5 range=0-10", "+  ScrollBar #1007 \"\" focus pos=6 range=0-10"}},
        {"Shift+Tab goes back to the radio button checked", [&] { session.Key(VK_TAB, kShift); },
         {"-  Button #1005 \"&Female\" checked", "+  Button #1005 \"&Female\" focus checked",
          "-  ScrollBar #1007 \"\" focus pos=6 range=0-10", "+  ScrollBar #1007 \"\" pos=6 range=0-10"}},
        {"Enter presses the default button", [&] { session.Key(VK_RETURN); },
         {"-#32770 \"Form\" active", "+#32770 \"Form done\" active"}},
    };
    for (const Step& step : steps) {
        step.act();
        const std::string now = Snapshot();
        EXPECT_EQ(Changes(seen, now), step.changes) << step.what << "\n" << now;
        // The baseline moves on even when a step did not match, so one wrong step does not make
        // the later ones fail merely for carrying its difference along.
        seen = now;
    }
    // Shift+Tab put the focus back on this radio button, and Enter reached the default button
    // through the dialog manager without moving it.
    EXPECT_EQ(GetFocus(), GetDlgItem(form, IDC_FEMALE));
}

// Global because a hook procedure is given no context pointer. The test clears it before each
// phase, so a comparison covers just the messages of that phase.
std::vector<std::string> g_imeMessages;

/// Records the input-method messages sent to a control as "id message wParam lParam".
LRESULT CALLBACK ImeMessagesHook(int code, WPARAM wParam, LPARAM lParam)
{
    // For WH_CALLWNDPROC, lParam points to a CWPSTRUCT describing a sent message, seen before the
    // window procedure gets it. Posted messages do not pass through this hook.
    const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lParam);
    // A negative code must be passed on unprocessed. The two ranges cover 10D to 10F (start, end
    // and change of a composition) and 282 to 286 (notify to character). WM_IME_SETCONTEXT, 281,
    // lies just outside, so moving the focus adds no such line.
    if (code >= 0 && ((sent->message >= WM_IME_STARTCOMPOSITION && sent->message <= WM_IME_COMPOSITION) ||
                      (sent->message >= WM_IME_NOTIFY && sent->message <= WM_IME_CHAR))) {
        char line[64];
        // The message and its parameters are in hexadecimal, the control id in decimal: "1002 282
        // 8 0" is WM_IME_NOTIFY with IMN_SETOPENSTATUS (8) to the edit. At most 39 characters come
        // out, so the buffer cannot truncate a line.
        std::snprintf(line, sizeof line, "%d %X %X %X", GetDlgCtrlID(sent->hwnd), sent->message,
                      static_cast<unsigned>(sent->wParam), static_cast<unsigned>(sent->lParam));
        g_imeMessages.emplace_back(line);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST(UiHarnessTest, TheScriptedInputMethodTypesIntoTheFocusWindowAsAJapaneseOneDoes)
{
    UiSession session;
    const HWND form = OpenForm(session);
    ASSERT_NE(form, nullptr);
    // The hook covers just this thread, so it needs no module handle. It is set after the form has
    // opened, and the list is cleared as well, so the messages of opening the form stay out of the
    // comparisons.
    const HHOOK hook = SetWindowsHookExA(WH_CALLWNDPROC, &ImeMessagesHook, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    g_imeMessages.clear();
    const auto sjis = [](const char* utf8) { return kelm::platform::Utf8ToCp932(utf8); };
    // Asks the input context of whichever window has the focus now, so the same helper serves the
    // edit first and the check box later. IMN_SETOPENSTATUS comes with the same parameters for
    // opening and closing; the state itself has to be read here.
    const auto isOpen = [] {
        const HIMC context = ImmGetContext(GetFocus());
        const BOOL open = ImmGetOpenStatus(context);
        ImmReleaseContext(GetFocus(), context);
        return open != FALSE;
    };

    session.SetInputMethodOpen(true);
    EXPECT_TRUE(isOpen());
    EXPECT_EQ(g_imeMessages, (Lines{"1002 282 8 0"})) << "IMN_SETOPENSTATUS to the edit";
    g_imeMessages.clear();

    // Kana typed over two calls, converted and committed reach the edit as its text.
    std::string seen = Snapshot();
    // The composition is left unfinished when this call returns. The next call adds to it because
    // the focus has not moved in between.
    session.InputMethod([&](kelm::ui::ImeScript& ime) { ime.Type(sjis("かん")); });
    session.InputMethod([&](kelm::ui::ImeScript& ime) {
        ime.Type(sjis("じ"));
        EXPECT_EQ(ime.Composition(), sjis("かんじ")) << "the same composition goes on";
        ime.Convert({sjis("漢字")});
        ime.Commit();
    });
    // The caret is expected at 2 after two kanji, so the snapshot's selection counts characters
    // here, although each of them takes two bytes in CP932.
    EXPECT_EQ(Changes(seen, Snapshot()),
              (Lines{"-  Edit #1002 \"\" focus sel=0-0", "+  Edit #1002 \"漢字\" focus sel=2-2"}));
    const std::string kan = sjis("漢"), ji = sjis("字");
    const auto imeChar = [](const std::string& pair) {
        char line[32];
        // WM_IME_CHAR carries a double-byte character with its lead byte high and its trail byte
        // low: 8A and BF make 8ABF, giving "1002 286 8ABF 1". The casts to BYTE matter because
        // these bytes are above 7F, and a signed char would be sign-extended and spoil the value.
        std::snprintf(line, sizeof line, "1002 286 %X 1", static_cast<BYTE>(pair[0]) << 8 | static_cast<BYTE>(pair[1]));
        return std::string(line);
    };
    // Start, then three changes with 18 (composition string and attributes) for the two Type calls
    // and the Convert, then 800 (result string) for the commit, one WM_IME_CHAR per kanji, and the
    // end. The number of updates follows the script calls, not the kana typed.
    EXPECT_EQ(g_imeMessages, (Lines{"1002 10D 0 0", "1002 10F 0 18", "1002 10F 0 18", "1002 10F 0 18", "1002 10F 0 800",
                                    imeChar(kan), imeChar(ji), "1002 10E 0 0"}));

    // Typed text (as the terminal sends what its own input method composed) arrives as the
    // open input method's result.
    g_imeMessages.clear();
    session.Type("語");
    // The ANSI length counts bytes: three kanji in the edit by now, two bytes each, make 6.
    EXPECT_EQ(GetWindowTextLengthA(GetFocus()), 6);
    // Compared with the scripted composition there is no 18 line: the text appears at once as a
    // result, between a start and an end.
    EXPECT_EQ(g_imeMessages, (Lines{"1002 10D 0 0", "1002 10F 0 800", imeChar(sjis("語")), "1002 10E 0 0"}));

    // The focus moves on: the next window gets a script of its own; a cancel types nothing.
    session.Key(VK_TAB);
    g_imeMessages.clear();
    seen = Snapshot();
    session.InputMethod([&](kelm::ui::ImeScript& ime) {
        EXPECT_TRUE(ime.Composition().empty());
        ime.Type(sjis("あ"));
        ime.Cancel();
    });
    EXPECT_EQ(Snapshot(), seen);
    // Cancelling sends a change with no flags, meaning the composition is now empty, then the end.
    // No 800 and no WM_IME_CHAR appear, so nothing reaches the control as text.
    EXPECT_EQ(g_imeMessages, (Lines{"1003 10D 0 0", "1003 10F 0 18", "1003 10F 0 0", "1003 10E 0 0"}));
    g_imeMessages.clear();
    session.SetInputMethodOpen(false);
    EXPECT_FALSE(isOpen());
    EXPECT_EQ(g_imeMessages, (Lines{"1003 282 8 0"}));
    UnhookWindowsHookEx(hook);
}

// Shared by both dialogs through their creation parameter. `events` records the order in which the
// nested calls return. The test keeps the object on its stack, which is long enough because
// DialogBoxParamA does not return before its dialog has ended.
struct Nesting {
    UiSession* session;
    std::vector<std::string> events;
};

INT_PTR CALLBACK InnerProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        // Kept in the window because later messages do not carry the creation parameter; the IDOK
        // branch reads it back from here.
        SetWindowLongPtrA(dialog, GWLP_USERDATA, lParam);
        return TRUE;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
        auto* nesting = reinterpret_cast<Nesting*>(GetWindowLongPtrA(dialog, GWLP_USERDATA));
        char name[64] = {};
        GetDlgItemTextA(dialog, IDC_NAME, name, sizeof name);
        nesting->events.push_back("inner typed " + kelm::platform::Cp932ToUtf8(name));
        // Opens a third modal loop inside the handling of Inner's command. The code below waits
        // for the box's answer, so "inner typed" is recorded before the box and the outcome after
        // it.
        const int sure = MessageBoxA(dialog, "Keep it?", "Confirm", MB_YESNO);
        nesting->events.push_back(sure == IDYES ? "box: yes" : "box: no");
        // The value given here is what DialogBoxParamA returns in the outer dialog: Yes becomes
        // IDOK, recorded as "inner ended 1".
        EndDialog(dialog, sure == IDYES ? IDOK : IDCANCEL);
        return TRUE;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

INT_PTR CALLBACK OuterProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrA(dialog, GWLP_USERDATA, lParam);
        return TRUE;
    }
    // Messages that arrive before WM_INITDIALOG find null here. The pointer is followed only in
    // the IDC_NESTED branch, which runs once the dialog is set up.
    auto* nesting = reinterpret_cast<Nesting*>(GetWindowLongPtrA(dialog, GWLP_USERDATA));
    if (message == WM_COMMAND && LOWORD(wParam) == IDC_NESTED) {
        const INT_PTR inner = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_INNER), dialog,
                                             &InnerProc, reinterpret_cast<LPARAM>(nesting));
        // Runs once Inner has closed, which is why this entry comes after Inner's own two.
        nesting->events.push_back("inner ended " + std::to_string(inner));
        return TRUE;
    }
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

TEST(UiHarnessTest, ScriptsAnswerAModalInsideAModalAndAMessageBox)
{
    UiSession session;
    Nesting nesting{&session, {}};
    std::string boxSeen;
    // Two answers match "Outer", and their order alone tells them apart. The first idle of Outer
    // uses this one, and Alt+N opens Inner. Inner and its box then use the next two, and when
    // Outer goes idle again the last one tabs to OK and presses it.
    session.WhenModal({"Outer"}, {{'N', kelm::ui::kAlt}});
    // Matched by template number with the caption left open. The answer merely queues the text and
    // Enter; Inner's own loop delivers them after it returns.
    session.WhenModal({"", false, IDD_INNER}, [](HWND) {
        kelm::uitesting::InjectText("Abe ナ");
        kelm::ui::InjectKey(VK_RETURN);
    });
    session.WhenModal({"", true}, [&](HWND box) {
        // The snapshot must be taken before the click, because BM_CLICK is sent, not posted, and
        // the box may be on its way out when the call returns. Keeping the text outside the lambda
        // allows it to be checked after the dialogs are gone.
        boxSeen = Snapshot(box);
        SendMessageA(GetDlgItem(box, IDYES), BM_CLICK, 0, 0);
    });
    session.WhenModal({"Outer"}, {{VK_TAB, 0}, {VK_RETURN, 0}});  // Enter on "Nested" would open it again

    // Blocks until Outer ends, so all four answers have to be registered before this call.
    const INT_PTR outer =
        DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_OUTER), nullptr, &OuterProc, reinterpret_cast<LPARAM>(&nesting));

    EXPECT_EQ(outer, IDOK);
    EXPECT_EQ(nesting.events, (Lines{"inner typed Abe ナ", "box: yes", "inner ended 1"}));
    EXPECT_NE(boxSeen.find("\"Keep it?\""), std::string::npos) << boxSeen;
    // 6 and 7 are IDYES and IDNO, the two buttons MB_YESNO asks for.
    EXPECT_NE(boxSeen.find("Button #6 "), std::string::npos) << boxSeen;
    EXPECT_NE(boxSeen.find("Button #7 "), std::string::npos) << boxSeen;
    EXPECT_EQ(Snapshot(), "") << "every modal went";
}

TEST(UiHarnessTest, AMessageBoxAnsweredByItsButton)
{
    UiSession session;
    session.AnswerNextMessageBox(IDNO);
    EXPECT_EQ(MessageBoxA(nullptr, "Save?", "Book", MB_YESNOCANCEL), IDNO);
}

TEST(UiHarnessTest, AnUnansweredModalFailsWithItsCaptionInsteadOfHanging)
{
    kelm::uitesting::SessionOptions options;
    // A small limit keeps the test short: 50 idle visits at about a millisecond each instead of
    // ten thousand.
    options.stepLimit = 50;
    UiSession session(options);
    Nesting nesting{&session, {}};
    INT_PTR result = 0;
    // The macro turns the expected failure into a pass and fails if none, or a different one, is
    // raised. The nonfatal form lets its statement use local variables, so the dialog's result can
    // be stored for the check below.
    EXPECT_NONFATAL_FAILURE(
        result = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_INNER), nullptr, &InnerProc,
                                 reinterpret_cast<LPARAM>(&nesting)),
        "unanswered: \"Inner\"");
    EXPECT_EQ(result, IDCANCEL);
}

TEST(UiHarnessTest, BadInputFailsTheTestWithoutCrashing)
{
    UiSession session;
    const HWND form = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(IDD_FORM), nullptr, &FormProc, 0);
    ASSERT_NE(form, nullptr);
    SetForegroundWindow(form);
    // Fetched while the form exists. Destroying the form destroys its children too, so afterwards
    // both handles are stale, which is the input the last three checks need.
    const HWND edit = GetDlgItem(form, IDC_NAME);
    EXPECT_NONFATAL_FAILURE(session.Click(4242), "no control 4242");
    DestroyWindow(form);
    EXPECT_NONFATAL_FAILURE(session.Click(edit), "gone");
    EXPECT_NONFATAL_FAILURE(session.Command(IDOK, form), "for no window");
    // An edit has no rows either, but the expected message is "gone": the missing window is
    // reported first.
    EXPECT_NONFATAL_FAILURE(session.ClickRow(edit, 0), "gone");
}

LRESULT CALLBACK EchoProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Handling one message posts the next, so the queue is never empty after a dispatch. The
    // rising wParam sets the messages apart from one another.
    if (message == WM_APP + 7) PostMessageA(window, message, wParam + 1, 0);  // never settles
    return DefWindowProcA(window, message, wParam, lParam);
}

TEST(UiHarnessTest, ARunThatNeverSettlesFailsListingTheQueue)
{
    kelm::uitesting::SessionOptions options;
    options.stepLimit = 20;
    UiSession session(options);
    WNDCLASSA echo{};
    echo.lpfnWndProc = &EchoProc;
    echo.lpszClassName = "HarnessEcho";
    RegisterClassA(&echo);
    const HWND window = CreateWindowExA(0, "HarnessEcho", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    PostMessageA(window, WM_APP + 7, 0, 0);
    bool settled = true;
    // WM_APP is 8000 in hexadecimal, so WM_APP + 7 is listed as 0x8007.
    EXPECT_NONFATAL_FAILURE(settled = session.RunUntilIdle(), "message 0x8007 to HarnessEcho");
    EXPECT_FALSE(settled);
    // Taking the pending message out without dispatching it breaks the chain, since EchoProc posts
    // a successor only when it runs. The second run therefore finds nothing to do.
    EXPECT_TRUE(session.RunUntilIdle()) << "the listing took the queue's messages out";
}

TEST(UiHarnessTest, AControlKindAddsItsOwnPartToSnapshots)
{
    UiSession session;
    WNDCLASSA gauge{};
    gauge.lpfnWndProc = &DefWindowProcA;
    gauge.lpszClassName = "HarnessGauge";
    RegisterClassA(&gauge);
    // Registered in lower case although the class is "HarnessGauge", so the test also covers the
    // lookup that ignores case. The leading space belongs to the part, which is appended to the
    // line as it is.
    kelm::uitesting::RegisterSnapshotPart("harnessgauge", [](HWND window) {
        return " level=" + std::to_string(GetWindowLongPtrA(window, GWLP_USERDATA));
    });
    const HWND window = CreateWindowExA(0, "HarnessGauge", "Gauge", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    SetWindowLongPtrA(window, GWLP_USERDATA, 3);
    // "hidden" is there because the window was created without WS_VISIBLE, and no "#id" appears
    // because it is a top-level window.
    EXPECT_EQ(Snapshot(window), "HarnessGauge \"Gauge\" hidden level=3\n");
    EXPECT_EQ(Snapshot(), Snapshot(window)) << "the only top-level window but the session's own";
}

LRESULT CALLBACK CommandProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Follows the stored pointer without a test for null, so the vector must be attached to the
    // window before any command is sent to it.
    if (message == WM_COMMAND)
        reinterpret_cast<std::vector<int>*>(GetWindowLongPtrA(window, GWLP_USERDATA))->push_back(LOWORD(wParam));
    return DefWindowProcA(window, message, wParam, lParam);
}

TEST(UiHarnessTest, AMenuWalkChoosesAnEnabledCommandByItsTexts)
{
    UiSession session;
    const HMENU bar = CreateMenu(), file = CreatePopupMenu(), view = CreatePopupMenu();
    AppendMenuA(file, MF_STRING, 101, "&Open\tCtrl+O");
    AppendMenuA(file, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(file, MF_STRING | MF_GRAYED, 102, "&Save");
    AppendMenuA(view, MF_STRING | MF_CHECKED, 201, "&Status bar");
    // With MF_POPUP the third argument is the submenu's handle, not a command id. From here on the
    // bar owns the popup, so the single DestroyMenu at the end frees all three menus.
    AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), "&File");
    AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(view), "&View");
    EXPECT_EQ(kelm::uitesting::DescribeMenu(bar),
              "\"&File\"\n"
              "  \"&Open\tCtrl+O\"\n"
              "  -\n"
              "  \"&Save\" grayed\n"
              "\"&View\"\n"
              "  \"&Status bar\" checked\n");

    WNDCLASSA frame{};
    frame.lpfnWndProc = &CommandProc;
    frame.lpszClassName = "HarnessFrame";
    RegisterClassA(&frame);
    const HWND window = CreateWindowExA(0, "HarnessFrame", "Frame", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    std::vector<int> commands;
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&commands));

    // "file" finds "&File" and "Open" finds "&Open\tCtrl+O", so 101 is sent. A checked item such
    // as "Status bar" can be chosen like any other; being grayed is what stops a walk.
    session.MenuCommand(bar, {"file", "Open"}, window);
    session.MenuCommand(bar, {"View", "Status bar"}, window);
    EXPECT_NONFATAL_FAILURE(session.MenuCommand(bar, {"File", "Save"}, window), "is grayed");
    EXPECT_NONFATAL_FAILURE(session.MenuCommand(bar, {"File", "Close"}, window), "no menu item \"Close\"");
    EXPECT_NONFATAL_FAILURE(session.MenuCommand(bar, {"File"}, window), "opens a menu");
    EXPECT_EQ(commands, (std::vector<int>{101, 201})) << "refused walks send nothing";
    DestroyMenu(bar);
}

TEST(UiHarnessTest, AClickChecksAButtonAndMovesTheFocus)
{
    UiSession session;
    const HWND form = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(IDD_FORM), nullptr, &FormProc, 0);
    ASSERT_NE(form, nullptr);
    SetForegroundWindow(form);
    session.RunUntilIdle();
    session.Click(IDC_LOUD);
    EXPECT_EQ(IsDlgButtonChecked(form, IDC_LOUD), BST_CHECKED);
    EXPECT_EQ(GetFocus(), GetDlgItem(form, IDC_LOUD));
    // The box is already checked by the first click, so two more take it to unchecked and back to
    // checked. A double click counted as a single one would leave it unchecked.
    session.Click(IDC_LOUD, true);
    EXPECT_EQ(IsDlgButtonChecked(form, IDC_LOUD), BST_CHECKED) << "a double click is two clicks";
}

TEST(UiHarnessTest, AListBoxAnUpDownAndAnAnimationShowTheirStateAndARowTakesAClick)
{
    UiSession session;
    const HWND frame = CreateWindowExA(0, "Static", "Lists", WS_POPUP | WS_VISIBLE, 0, 0, 200, 120, nullptr, nullptr,
                                       nullptr, nullptr);
    // For a child window the menu argument holds the control id, here 1. Without LBS_SORT the list
    // keeps the order of adding, so "two" is row 2.
    const HWND list = CreateWindowExA(0, "ListBox", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | LBS_NOTIFY, 0, 0, 100, 80,
                                      frame, reinterpret_cast<HMENU>(1), nullptr, nullptr);
    const HWND spin = CreateWindowExA(0, "msctls_updown32", "", WS_CHILD | WS_VISIBLE, 120, 0, 16, 24, frame,
                                      reinterpret_cast<HMENU>(2), nullptr, nullptr);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(spin, nullptr);
    for (const char* item : {"zero", "one", "two"}) SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    // Sets the range 1 to 2 and no position. The snapshot below is expected to show 1, the lower
    // end of the range.
    SendMessageA(spin, UDM_SETRANGE32, 1, 2);
    SetForegroundWindow(frame);
    session.RunUntilIdle();
    session.ClickRow(list, 2);
    EXPECT_EQ(GetFocus(), list);
    const HWND animation = CreateWindowExA(0, "SysAnimate32", "", WS_CHILD | WS_VISIBLE, 140, 0, 40, 40, frame,
                                           reinterpret_cast<HMENU>(3), nullptr, nullptr);
    SendMessageA(animation, ACM_OPENA, 0, reinterpret_cast<LPARAM>(MAKEINTRESOURCEA(105)));
    // A repeat count of -1 plays until stopped, and the frames run from 0 to FFFF, which stands
    // for the last one. With a finite count the clip might have ended before the snapshot that
    // expects "playing".
    SendMessageA(animation, ACM_PLAY, static_cast<WPARAM>(-1), MAKELONG(0, 0xFFFF));
    const std::string seen = Snapshot(frame);
    EXPECT_NE(seen.find("focus sel=2 count=3"), std::string::npos) << seen;
    EXPECT_NE(seen.find(" pos=1 range=1..2"), std::string::npos) << seen;
    EXPECT_NE(seen.find("SysAnimate32 #3 \"\" open 105 playing"), std::string::npos) << seen;
    SendMessageA(animation, ACM_STOP, 0, 0);
    EXPECT_NE(Snapshot(frame).find("open 105 stopped"), std::string::npos);
    // Rows count from 0, so with three items 3 is the first index past the end.
    EXPECT_NONFATAL_FAILURE(session.ClickRow(list, 3), "not shown");
    DestroyWindow(frame);
}

// -- Speech ------------------------------------------------------------------------------

LRESULT CALLBACK OwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kVoiceDoneMessage) {
        auto* done = reinterpret_cast<int*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        // The counter may be null, in which case the message is just swallowed. When one is given,
        // it must outlive the window.
        if (done) ++*done;
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND MakeOwner(int* done)
{
    // Registering a class name a second time in one process fails, and several tests, and both
    // runs of RunScript, come through here. The static makes the registration happen once and
    // remembers its outcome for later calls.
    static const bool registered = [] {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = &OwnerProc;
        windowClass.lpszClassName = "HarnessVoiceOwner";
        return RegisterClassA(&windowClass) != 0;
    }();
    EXPECT_TRUE(registered);
    const HWND owner =
        CreateWindowExA(0, "HarnessVoiceOwner", "Speaker", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    SetWindowLongPtrA(owner, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(done));
    return owner;
}

/// The voice as the program binds it: loaded by its bare name from the program's folder.
struct BoundVoice {
    // Must stay the first member: members are initialised in the order they are declared, and the
    // lookups below use this handle. A missing export leaves its pointer null, so callers check
    // the pointers before calling through them.
    HMODULE module = LoadLibraryA(kVoicePluginFileName);
    PFN_VoiceOpen open = reinterpret_cast<PFN_VoiceOpen>(GetProcAddress(module, "VoiceOpen"));
    PFN_VoiceClose close = reinterpret_cast<PFN_VoiceClose>(GetProcAddress(module, "VoiceClose"));
    PFN_VoiceAddTail addTail = reinterpret_cast<PFN_VoiceAddTail>(GetProcAddress(module, "VoiceAddTail"));
    ~BoundVoice()
    {
        // Gives back just the reference taken by this object; the session holds its own. Declared
        // after the session in both tests, the object is destroyed first, while the program folder
        // still exists.
        if (module) FreeLibrary(module);
    }
};

TEST(UiHarnessTest, SpokenTextsAreLoggedAndAReleaseReachesTheOwner)
{
    UiSession session;
    int done = 0;
    const HWND owner = MakeOwner(&done);
    BoundVoice voice;
    ASSERT_TRUE(voice.module && voice.open && voice.close && voice.addTail);
    ASSERT_NE(voice.open(owner), 0);
    // Drops what opening the voice logged, so the comparisons below start at the first queued
    // text.
    session.Speech().Take();

    const std::string greeting = session.ResolveIds("{61693 with 61748}");
    EXPECT_EQ(greeting, "Hello, reader.");
    voice.addTail(kelm::platform::Utf8ToCp932(greeting).c_str());
    voice.addTail(kelm::platform::Utf8ToCp932("読み上げ").c_str());
    // Peek, not Take: the entries have to stay in the log for TakeSpoken further down to find
    // them.
    const Lines log = session.Speech().Peek();
    EXPECT_EQ(kelm::uitesting::InOrder(log, {"queued\t1\tHello, reader.", "queued\t1\t読み上げ"}), "");
    // The list leaves out the greeting, so Exactly must object although InOrder accepts the same
    // log.
    EXPECT_NE(kelm::uitesting::Exactly(log, {"queued\t1\t読み上げ"}), "");

    EXPECT_EQ(session.ReleaseSpeech(1), 1);
    EXPECT_EQ(done, 1) << "the release posted to the owner and RunUntilIdle delivered it";
    // Without a count all remaining texts end. One of the two was released above, so the answer is
    // 1 and not 2.
    EXPECT_EQ(session.ReleaseSpeech(), 1);
    EXPECT_EQ(done, 2);
    EXPECT_EQ(session.Speech().TakeSpoken(), (Lines{"Hello, reader.", "読み上げ"}));
    voice.close();
    // TakeSpoken has already used up the entries before it, leaving the close line as the only
    // one.
    EXPECT_EQ(kelm::uitesting::Exactly(session.Speech().Take(), {"close\t1"}), "");
    DestroyWindow(owner);
}

TEST(UiHarnessTest, TheRegistryStartsFromTheDefaultUserFileAndStaysInTheSession)
{
    kelm::uitesting::SessionOptions options;
    options.defaultUserFile = std::string(KELM_TEST_DATA) + "/default-user.reg";
    UiSession session(options);
    HKEY defaults = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_USERS, ".Default\\Software\\Qvx\\Default", 0, KEY_READ, &defaults), ERROR_SUCCESS);
    char text[16] = {};
    DWORD size = sizeof text, type = 0;
    EXPECT_EQ(RegQueryValueExA(defaults, "ModeID", nullptr, &type, reinterpret_cast<LPBYTE>(text), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_STREQ(text, "{X}");
    RegCloseKey(defaults);

    HKEY settings = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Kelm", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &settings,
                              nullptr),
              ERROR_SUCCESS);
    const DWORD one = 1;
    EXPECT_EQ(RegSetValueExA(settings, "Kept", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one),
              ERROR_SUCCESS);
    RegCloseKey(settings);
    EXPECT_TRUE(std::filesystem::exists(session.RegistryFolder() + "/user.reg")) << "saved in the session's folder";
}

/// One script: a form, keys, and automatic speech ending on the fake clock. What a user
/// meets: the snapshots and the speech log, as one text.
std::string RunScript()
{
    // The session is local, so each run starts with its own folder, registry and a clock at the
    // same start time. Nothing carries over that could make the two texts differ.
    UiSession session;
    std::string seen;
    int done = 0;
    const HWND owner = MakeOwner(&done);
    BoundVoice voice;
    auto automatic = reinterpret_cast<PFN_TestVoiceSetAutomatic>(GetProcAddress(voice.module, "TestVoiceSetAutomatic"));
    // EXPECT with an explicit return, because the ASSERT macros return without a value and cannot
    // be used in a function that returns a string.
    EXPECT_TRUE(voice.open && automatic);
    if (!voice.open || !automatic) return "";
    automatic(TRUE);
    voice.open(owner);
    session.Speech().Take();  // the open line names the owner's handle, new in each run

    const HWND form = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(IDD_FORM), nullptr, &FormProc, 0);
    SetForegroundWindow(form);
    session.RunUntilIdle();
    session.Type("Ok");
    voice.addTail("Ok typed");
    voice.addTail("next");
    seen += Snapshot();
    session.Key(VK_TAB);
    // "Ok typed" has 8 bytes and lasts 60 + 80 = 140 ms, so 150 ms finish it and not the second
    // text, giving "done 1". "next" lasts 60 + 40 = 100 ms and ends within the following 200.
    // Waiting for one sleeper first keeps the clock from moving before the voice's worker is
    // timing the text.
    session.RunFor(150, 1);  // the first text ends (60 ms + 10 per byte), the second begins
    seen += "done " + std::to_string(done) + "\n" + Snapshot();
    session.RunFor(200, 1);
    seen += "done " + std::to_string(done) + "\n";
    voice.close();
    for (const std::string& line : session.Speech().Take()) seen += line + "\n";
    DestroyWindow(owner);
    return seen;
}

TEST(UiHarnessTest, TheSameScriptTwiceGivesTheSameBytes)
{
    const std::string first = RunScript();
    const std::string second = RunScript();
    EXPECT_EQ(first, second);
    // Two runs that failed early would both return "" and compare equal; these checks make sure
    // the script really ran through both texts and the typing.
    EXPECT_NE(first.find("done 1\n"), std::string::npos) << first;
    EXPECT_NE(first.find("done 2\n"), std::string::npos) << first;
    EXPECT_NE(first.find("Edit #1002 \"Ok\""), std::string::npos) << first;
}

}  // namespace
