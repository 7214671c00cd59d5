/*
 * Records what windows receive, and steers message queues and modal dialogs, for the window
 * layer's tests. LoggedProc gives a window its name at WM_NCCREATE and passes its messages to the
 * single MessageLog behind Log(), from which a test collects them with Take. MakeWindow remembers
 * its windows in Made(), and UiTest::TearDown destroys those that are left on its thread. Windows
 * from MakeForeground are not remembered there, so a test that must see one gone destroys it
 * itself. A fixture deriving from UiTest has to call the base SetUp before setting its own Ignore
 * list, because the base clears it.
 */
#include "platform/ui/tests/UiTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

namespace kelm::uitest {
namespace {

const char* MessageName(UINT message)
{
    switch (message) {
    case WM_CREATE: return "WM_CREATE";
    case WM_DESTROY: return "WM_DESTROY";
    case WM_ACTIVATE: return "WM_ACTIVATE";
    case WM_SETFOCUS: return "WM_SETFOCUS";
    case WM_KILLFOCUS: return "WM_KILLFOCUS";
    case WM_ENABLE: return "WM_ENABLE";
    case WM_SETTEXT: return "WM_SETTEXT";
    case WM_GETTEXT: return "WM_GETTEXT";
    case WM_GETTEXTLENGTH: return "WM_GETTEXTLENGTH";
    case WM_CLOSE: return "WM_CLOSE";
    case WM_SHOWWINDOW: return "WM_SHOWWINDOW";
    case WM_NCCREATE: return "WM_NCCREATE";
    case WM_NCDESTROY: return "WM_NCDESTROY";
    case WM_KEYDOWN: return "WM_KEYDOWN";
    case WM_KEYUP: return "WM_KEYUP";
    case WM_CHAR: return "WM_CHAR";
    case WM_SYSKEYDOWN: return "WM_SYSKEYDOWN";
    case WM_SYSKEYUP: return "WM_SYSKEYUP";
    case WM_SYSCHAR: return "WM_SYSCHAR";
    case WM_COMMAND: return "WM_COMMAND";
    case WM_PARENTNOTIFY: return "WM_PARENTNOTIFY";
    default: return nullptr;
    }
}

std::vector<HWND>& Made()
{
    static std::vector<HWND> made;  // the windows MakeWindow made, destroyed after each test
    return made;
}

// The message is logged before it is acted on, so messages sent while handling it appear after it
// in the log. The name is a copy, and names stay in the log after a window dies, so late entries
// can still be labelled.
LRESULT CALLBACK LoggedProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {  // named from its first message on
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        Log().Name(window, create->lpszName ? create->lpszName : "");
    }
    Log().Add(window, message, wParam, lParam);
    const std::string name = Log().NameOf(window);
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        if (create->lpszName && std::string(create->lpszName) == "refuse-nccreate") return FALSE;
    }
    if (message == WM_CREATE && name == "refuse-create") return -1;
    if (message == WM_KEYDOWN && name == "self-destroy") {
        // WM_DESTROY and WM_NCDESTROY arrive nested inside this call; afterwards the handle is
        // dead, so the message must not go on to DefWindowProcA.
        DestroyWindow(window);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

void MessageLog::Name(HWND window, const std::string& name)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_names[window] = name;
}

std::string MessageLog::NameOf(HWND window) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_names.find(window);
    // A null handle reads "0" and an unnamed one "?", so focus gained from no window logs as
    // "x:WM_SETFOCUS(0)".
    return it == m_names.end() ? (window ? "?" : "0") : it->second;
}

void MessageLog::Add(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    {
        // The lock is released at the end of this block because NameOf takes the same mutex, which
        // is not recursive; holding it through the formatting below would deadlock.
        std::lock_guard<std::mutex> guard(m_lock);
        if (std::find(m_ignored.begin(), m_ignored.end(), message) != m_ignored.end()) return;
    }
    const char* known = MessageName(message);
    char number[16];
    std::snprintf(number, sizeof number, "0x%X", message);
    std::string entry = NameOf(window) + ":" + (known ? known : number);
    switch (message) {
    case WM_PARENTNOTIFY:
        entry += std::string("(") + MessageName(LOWORD(wParam)) + "," + NameOf(reinterpret_cast<HWND>(lParam)) + ")";
        break;
    case WM_SHOWWINDOW:
    case WM_ENABLE:
        entry += "(" + std::to_string(wParam) + ")";
        break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        entry += "(" + NameOf(reinterpret_cast<HWND>(wParam)) + ")";
        break;
    case WM_ACTIVATE:
        entry += "(" + std::to_string(LOWORD(wParam)) + "," + NameOf(reinterpret_cast<HWND>(lParam)) + ")";
        break;
    default:
        break;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries.push_back(std::move(entry));
}

std::vector<std::string> MessageLog::Take()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return std::exchange(m_entries, {});
}

void MessageLog::Ignore(std::vector<UINT> messages)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_ignored = std::move(messages);
}

MessageLog& Log()
{
    static MessageLog log;
    return log;
}

const char* LoggedClass()
{
    static const ATOM atom = [] {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = &LoggedProc;
        // Two pointer-sized slots per window; the window memory test depends on exactly this size.
        windowClass.cbWndExtra = 2 * sizeof(LONG_PTR);
        windowClass.lpszClassName = "KelmLogged";
        return RegisterClassA(&windowClass);
    }();
    EXPECT_NE(atom, 0);
    return "KelmLogged";
}

HWND MakeForeground(const char* className, WNDPROC procedure, int width, int height, DWORD style)
{
    static std::mutex lock;
    static std::set<std::string> registered;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Only the first call for a class name registers it, so a later call with another
        // procedure still gets the first one.
        if (registered.insert(className).second) {
            WNDCLASSA windowClass{};
            windowClass.lpfnWndProc = procedure;
            windowClass.lpszClassName = className;
            EXPECT_NE(RegisterClassA(&windowClass), 0) << className;
        }
    }
    const HWND window = CreateWindowExA(0, className, "", style, 0, 0, width, height, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(window, nullptr) << className;
    SetForegroundWindow(window);
    return window;
}

HWND MakeWindow(const std::string& name, DWORD style, HWND parent, int id, DWORD exStyle)
{
    const HWND window = CreateWindowExA(exStyle, LoggedClass(), name.c_str(), style, 0, 0, 100, 50, parent,
                                        reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
    if (window) Made().push_back(window);
    return window;
}

int PumpAll()
{
    int count = 0;
    MSG message;
    // Messages posted by the handlers run here are taken and counted too, since the loop ends only
    // at an empty queue.
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
        ++count;
    }
    return count;
}

ModalScript::ModalScript(std::deque<std::function<void(HWND)>> steps) : m_steps(std::move(steps))
{
    // The handler captures this object, so the script has to outlive the modal runs it drives; the
    // destructor puts the previous handler back.
    m_previous = kelm::ui::SetModalIdleHandler([this](HWND dialog) {
        if (m_steps.empty()) {
            ADD_FAILURE() << "a modal is still open after the script";
            ::EndDialog(dialog, IDABORT);
            return true;
        }
        // The step leaves the queue before it runs, so if it opens another modal, that one's idle
        // moments go on with the next step.
        auto step = std::move(m_steps.front());
        m_steps.pop_front();
        step(dialog);
        return true;
    });
}

ModalScript::~ModalScript() { kelm::ui::SetModalIdleHandler(std::move(m_previous)); }

void UiTest::SetUp()
{
    kelm::ui::SetOffThreadHandler([](std::string_view call, HWND, DWORD, DWORD) {
        ADD_FAILURE() << "refused off its window's thread: " << call;
    });
    Log().Take();
    Log().Ignore({});
}

void UiTest::TearDown()
{
    // The list is emptied first, and IsWindow passes over windows that already went with a parent
    // or owner. A window can be destroyed only by the thread that made it, hence the thread check.
    for (HWND window : std::exchange(Made(), {}))
        if (IsWindow(window) && GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) DestroyWindow(window);
    PumpAll();
    kelm::ui::SetOffThreadHandler(nullptr);
}

}  // namespace kelm::uitest
