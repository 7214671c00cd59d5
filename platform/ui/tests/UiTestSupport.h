// Shared pieces of the window layer's tests: a window class whose procedure writes each
// message it gets into a log ("name:WM_CREATE"), and a fixture that makes a call refused
// off its window's thread a test failure.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/WinSync.h"
#include "platform/ui/WinUI.h"

namespace kelm::uitest {

/// The messages logged windows received, in order, as "name:MESSAGE" with the details
/// that matter for the orders under test.
class MessageLog {
public:
    void Name(HWND window, const std::string& name);
    std::string NameOf(HWND window) const;
    void Add(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    /// Takes the entries logged so far.
    std::vector<std::string> Take();
    /// Messages to leave out of the log (the default leaves none out).
    void Ignore(std::vector<UINT> messages);

private:
    mutable std::mutex m_lock;
    std::map<HWND, std::string> m_names;
    std::vector<std::string> m_entries;
    std::vector<UINT> m_ignored;
};

/// The log every window of the logging class writes to.
MessageLog& Log();

/// The class "KelmLogged": logs every message, then answers as DefWindowProcA. A window
/// answers WM_CREATE with -1 when its name is "refuse-create" and WM_NCCREATE with FALSE
/// when it is "refuse-nccreate"; "self-destroy" destroys itself on WM_KEYDOWN.
const char* LoggedClass();

/// Creates a logged window named `name` (also its text).
HWND MakeWindow(const std::string& name, DWORD style = WS_OVERLAPPEDWINDOW, HWND parent = nullptr, int id = 0,
                DWORD exStyle = 0);

/// A visible top-level window of a test's own class (registered at the first call) at the
/// origin, made the foreground window: the parent or frame a test drives.
HWND MakeForeground(const char* className, WNDPROC procedure, int width, int height,
                    DWORD style = WS_OVERLAPPED | WS_VISIBLE);

/// Takes every message out of the calling thread's queue and dispatches it; the count.
int PumpAll();

/// Runs `steps` one per idle moment of the modal runs (kelm::ui::SetModalIdleHandler),
/// each given the dialog being run, while it lives; a modal still open after the last
/// step fails the test and is ended with IDABORT.
class ModalScript {
public:
    explicit ModalScript(std::deque<std::function<void(HWND dialog)>> steps);
    ~ModalScript();
    ModalScript(const ModalScript&) = delete;
    ModalScript& operator=(const ModalScript&) = delete;

private:
    std::deque<std::function<void(HWND)>> m_steps;
    std::function<bool(HWND)> m_previous;
};

/// Installs an off-thread handler that fails the test, and removes what a test leaves:
/// the calling thread's windows.
class UiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace kelm::uitest
