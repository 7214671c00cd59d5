// Message boxes as modal dialogs: the windows a box is made of, its keys and answers per
// type, its owner disabled for the run, and the notifier on a thread that has no queue.
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/ui/WinUI.h"
#include "platform/ui/tests/UiTestSupport.h"

namespace {

using kelm::platform::Utf8ToCp932;
using kelm::uitest::MakeWindow;

// Counting from WM_APP keeps the number clear of system messages and of the WM_USER range that
// window classes use for themselves.
constexpr UINT kLook = WM_APP + 1;

/// A window whose kLook message runs the test's look, so a test sees the box while its
/// run takes the messages.
std::function<void()> g_look;

// MessageBoxA does not return until the box is answered, so the tests get code to run in the
// meantime by posting kLook here: the box's own message loop dispatches it. With g_look empty,
// kLook falls through to DefWindowProcA and does nothing.
LRESULT CALLBACK LookProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kLook && g_look) g_look();
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND MakeLooker()
{
    // The static initialiser registers the class once per process, since a second RegisterClassA
    // under the same name would fail. Its result is not used: a failed registration shows up as a
    // null window from CreateWindowExA.
    static const bool registered = [] {
        WNDCLASSA looker{};
        looker.lpfnWndProc = &LookProc;
        looker.lpszClassName = "KelmBoxLooker";
        return RegisterClassA(&looker) != 0;
    }();
    (void)registered;
    return CreateWindowExA(0, "KelmBoxLooker", "", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

std::string TextOf(HWND window)
{
    char text[256] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

struct Key {
    UINT key;
    UINT modifiers;
};

class MessageBoxTest : public kelm::uitest::UiTest {
protected:
    void TearDown() override
    {
        // Each look captures locals of its test by reference, so it is dropped before the base
        // tear-down and no late kLook can call into a finished test.
        g_look = nullptr;
        UiTest::TearDown();
    }
};

TEST_F(MessageBoxTest, ABoxIsAModalDialogOfItsTypesButtons)
{
    const HWND owner = MakeWindow("owner");
    SetForegroundWindow(owner);
    const HWND looker = MakeLooker();
    ASSERT_NE(looker, nullptr);

    HWND box = nullptr;
    bool ownerDisabled = false;
    std::vector<std::string> buttons;
    int focusedId = 0;
    std::string className, caption, text;
    // Runs inside MessageBoxA. It only records what it sees into locals, and the checks follow
    // once the box has returned.
    g_look = [&] {
        box = GetActiveWindow();
        char name[32] = {};
        GetClassNameA(box, name, sizeof name);
        className = name;
        caption = TextOf(box);
        text = TextOf(GetDlgItem(box, 0xFFFF));
        // The text control has id 0xFFFF, so leaving that id out reduces the children to the
        // buttons, in sibling order.
        for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
            if (GetDlgCtrlID(child) != 0xFFFF) buttons.push_back(TextOf(child));
        focusedId = GetDlgCtrlID(GetFocus());
        ownerDisabled = !IsWindowEnabled(owner);
        // The key is only queued here. The box handles it after this look has returned, so
        // everything above is read while the box is still open.
        kelm::ui::InjectKey(VK_RETURN);  // the harness answers as a user would
    };
    // Must come before MessageBoxA, which blocks; the message waits in the queue until the box's
    // loop takes it.
    PostMessageA(looker, kLook, 0, 0);
    // The A functions take code page 932 text here, while the literals are UTF-8.
    const std::string question = Utf8ToCp932("録音を消しますか?");
    EXPECT_EQ(MessageBoxA(owner, question.c_str(), "Kelm", MB_YESNOCANCEL | MB_DEFBUTTON2 | MB_ICONQUESTION), IDNO);
    EXPECT_EQ(className, "#32770");
    EXPECT_EQ(caption, "Kelm");
    EXPECT_EQ(text, question);
    EXPECT_EQ(buttons, (std::vector<std::string>{Utf8ToCp932("はい(&Y)"), Utf8ToCp932("いいえ(&N)"),
                                                 Utf8ToCp932("キャンセル")}));
    EXPECT_EQ(focusedId, IDNO) << "the default button has the focus";
    EXPECT_TRUE(ownerDisabled);
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_FALSE(IsWindow(box)) << "gone after its run";
    DestroyWindow(looker);
}

TEST_F(MessageBoxTest, KeysAnswerEachType)
{
    struct Case {
        const char* what;
        UINT type;
        std::vector<Key> keys;
        int answer;
    };
    // The keys are pressed in order and must end in an answer, or the box would stay open. So the
    // row where Escape does nothing goes on with Alt+N. In the row of three buttons the third,
    // Ignore, starts with the focus; Shift+Tab steps back to Retry and Enter presses it.
    const Case cases[] = {
        {"Enter on OK", MB_OK | MB_ICONERROR, {{VK_RETURN, 0}}, IDOK},
        {"Escape in a box of OK alone", MB_OK, {{VK_ESCAPE, 0}}, IDOK},
        {"Escape gives Cancel", MB_OKCANCEL, {{VK_ESCAPE, 0}}, IDCANCEL},
        {"Enter on the second default", MB_OKCANCEL | MB_DEFBUTTON2, {{VK_RETURN, 0}}, IDCANCEL},
        {"Enter on Yes", MB_YESNO, {{VK_RETURN, 0}}, IDYES},
        {"Tab, then Enter", MB_YESNO, {{VK_TAB, 0}, {VK_RETURN, 0}}, IDNO},
        {"Escape does nothing without Cancel", MB_YESNO, {{VK_ESCAPE, 0}, {'N', kelm::ui::kAlt}}, IDNO},
        {"the mnemonic alone on a button", MB_YESNOCANCEL, {{'N', 0}}, IDNO},
        {"Retry of three", MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, {{VK_TAB, kelm::ui::kShift}, {VK_RETURN, 0}},
         IDRETRY},
        {"Cancel of retry", MB_RETRYCANCEL, {{VK_ESCAPE, 0}}, IDCANCEL},
    };
    const HWND looker = MakeLooker();
    ASSERT_NE(looker, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_look = [&] {
            for (const Key& key : c.keys) kelm::ui::InjectKey(key.key, key.modifiers);
        };
        PostMessageA(looker, kLook, 0, 0);
        EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", c.type), c.answer);
    }
    DestroyWindow(looker);
}

TEST_F(MessageBoxTest, TheFrameworkBoxIsOwnedByTheActiveWindow)
{
    const HWND owner = MakeWindow("owner");
    // AfxMessageBox takes no owner argument, so the window has to be active beforehand; its being
    // disabled during the run shows that it was chosen.
    SetForegroundWindow(owner);
    const HWND looker = MakeLooker();
    bool ownerDisabled = false;
    g_look = [&] {
        ownerDisabled = !IsWindowEnabled(owner);
        kelm::ui::InjectKey(VK_ESCAPE);
    };
    PostMessageA(looker, kLook, 0, 0);
    EXPECT_EQ(AfxMessageBox("Resource Error", MB_OKCANCEL), IDCANCEL);
    EXPECT_TRUE(ownerDisabled);
    DestroyWindow(looker);
}

TEST_F(MessageBoxTest, AThreadWithoutAQueueLeavesTheBoxToTheNotifier)
{
    kelm::platform::TraceCapture capture;  // answers IDOK and keeps the box
    int answer = 0;
    std::thread worker([&] { answer = MessageBoxA(nullptr, "disk full", "Kelm", MB_OKCANCEL); });
    // The join also makes it safe to read answer, which the worker writes.
    worker.join();
    EXPECT_EQ(answer, IDOK);
    EXPECT_EQ(capture.MessageBoxes(), std::vector<std::string>{"Kelm: disk full"});
}

}  // namespace
