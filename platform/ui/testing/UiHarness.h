// The headless harness: runs the window layer inside a test on fake time, drives it with
// keys, text, clicks and commands as a user at the keyboard would, and reads back what
// such a user meets: the speech the voice plug-in was given and the window tree as text.
//
// Design notes:
// (1) A UiSession owns, for its lifetime, a temporary program folder (the program's path
//     points there) holding the recording test voice as "QvxSAPI4.qvx" and the "*.kvr"
//     files a test names; a temporary registry root (optionally starting from a
//     default-user file); the fake clock; the trace captured; refused off-thread calls made
//     test failures; and the answers to modal dialogs. The test thread is the UI thread.
//     One session at a time per process.
// (2) Nothing waits for real time: RunUntilIdle dispatches the UI thread's messages until
//     its queue is empty, within a step limit, passing a modeless dialog's messages to the
//     dialog manager first as a program's loop does; RunFor moves the fake clock, letting
//     every worker run what falls due, and dispatches what they posted. A run that hits
//     its limit fails the test with the queue's next messages instead of hanging.
// (3) Modal dialogs run their own loop inside the call that opened them. Each time such a
//     loop goes idle the session tries the registered answers in order; the first that
//     matches (template number, caption, or any message box) runs once. A modal left
//     unanswered fails the test with its caption after the step limit (each idle visit
//     gives workers a millisecond of real time) and is ended with IDCANCEL, so a test
//     never hangs.
// (4) A Snapshot line per window: indentation for depth, the class, the id of a child, the
//     text quoted (UTF-8), then flags (hidden, disabled, focus, active) and the parts its
//     class adds. A control kind adds its parts with RegisterSnapshotPart; buttons (face
//     and check), edits (selection), progress and scroll bars (position) come registered.
//     Handles never appear, so two runs compare byte for byte.
// (5) Bad input never crashes or hangs: a key, click or command aimed at a window that is
//     gone, or a click on no control, fails the test with the current snapshot and does
//     nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/WinUI.h"

namespace kelm::ui {
class ImeScript;
}
namespace kelm::platform {
class FakeClock;
}

namespace kelm::uitesting {

/// Adds the text of one window's class-specific state (" checked", " pos=3") to a snapshot
/// line. Called on the UI thread.
using SnapshotPart = std::function<std::string(HWND window)>;
/// Registers the part for a window class (ASCII case ignored); a later call for the same
/// class replaces it. Any time, any thread.
void RegisterSnapshotPart(const std::string& className, SnapshotPart part);

/// The client point of row `index` of a list control, for clicks on a row; false when the
/// row is not shown. Registered per class by the list's own code.
using RowLocator = std::function<bool(HWND list, int index, POINT* at)>;
void RegisterRowLocator(const std::string& className, RowLocator locator);

/// The window tree under `root` (null: every top-level window of the calling thread) as
/// text (design note 4).
std::string Snapshot(HWND root = nullptr);

/// The test voice's transcript: one entry per call as the voice logs it, "verb\tresult"
/// and a tab before each argument ("queued\t1\tHello"), texts in UTF-8.
class SpeechLog {
public:
    /// The entries logged since the last Take (or the session's start), taken.
    std::vector<std::string> Take();
    /// The entries logged since the last Take, kept.
    std::vector<std::string> Peek();
    /// The texts the voice was given ("queued" and "now") since the last Take, in order,
    /// taken.
    std::vector<std::string> TakeSpoken();

private:
    friend class UiSession;
    std::vector<std::string> Read(bool take);

    std::function<std::string()> m_read;
    size_t m_taken = 0;  // the bytes of the voice's log taken so far
};

/// A menu as text, one line per item, indented by depth: its text (UTF-8, "&" kept),
/// " grayed", " disabled", " checked", and "-" for a separator. A window's menu bar comes
/// into snapshots once windows have menus (the menus' own snapshot part).
std::string DescribeMenu(HMENU menu);

/// Injects typed text (UTF-8) without running it: one key per character, a CP932 pair as
/// an input method's key. For modal answers.
void InjectText(std::string_view utf8);

/// gMock-free matchers over SpeechLog entries; each gives a failure message or "".
/// Exactly this sequence.
std::string Exactly(const std::vector<std::string>& entries, const std::vector<std::string>& expected);
/// These entries appear in this order, others may come between.
std::string InOrder(const std::vector<std::string>& entries, const std::vector<std::string>& expected);

struct SessionOptions {
    /// Files copied into the program folder beside the voice ("*.kvr" resource plug-ins).
    std::vector<std::string> programFiles;
    /// A registry file to start the per-user hive from (empty: an empty registry).
    std::string defaultUserFile;
    /// The test voice variant (a file of KELM_TEST_VOICE_DIR without ".qvx").
    std::string voiceVariant = "TestVoiceAll";
    /// Messages dispatched by one RunUntilIdle, and idle visits of one unanswered modal,
    /// before the run fails.
    int stepLimit = 10'000;
    /// The fake clock's start.
    uint64_t startMs = 1'000'000;
};

/// Which modal dialog an answer is for.
struct ModalMatch {
    std::string caption;          ///< UTF-8; empty: any caption
    bool messageBoxOnly = false;  ///< only message boxes
    int templateId = 0;           ///< the dialog's template number; 0: any
};

class UiSession {
public:
    explicit UiSession(SessionOptions options = {});
    ~UiSession();
    UiSession(const UiSession&) = delete;
    UiSession& operator=(const UiSession&) = delete;

    /// The program folder (UTF-8) and the registry folder (UTF-8).
    const std::string& ProgramFolder() const;
    const std::string& RegistryFolder() const;
    /// The test voice, loaded from the program folder and kept loaded for the session.
    HMODULE Voice() const;

    // -- Input: each injects, then runs until idle. ----------------------------------
    /// A key with modifiers (kelm::ui::kShift...); `text` as InjectKey's.
    void Key(UINT virtualKey, UINT modifiers = 0, std::string_view text = {});
    /// Typed text: UTF-8 here, one key per character, CP932 to the windows.
    void Type(std::string_view utf8);
    /// Toggles Caps Lock, Num Lock, Scroll Lock or Kana by pressing it.
    void Toggle(UINT virtualKey);
    /// Opens or closes the input method of the focus window's thread, through the scripted
    /// input method (InputMethod), so the window and the hooks hear IMN_SETOPENSTATUS.
    void SetInputMethodOpen(bool open);
    /// Runs `act` on the scripted input method (platform/ui/ImeScript.h) of the focus window
    /// (else the active window), as a user drives a Japanese input method: types kana,
    /// converts, moves the target clause, commits or cancels (texts CP932); then runs until
    /// idle. One script is kept while input goes to that window, so a composition goes on
    /// over several calls; when the focus moves, a new script serves the new window.
    void InputMethod(const std::function<void(kelm::ui::ImeScript&)>& act);
    /// A click (down and up) in the middle of a control of the active window, by id, or of
    /// a window; twice more with a double click between when `twice`.
    void Click(int controlId, bool twice = false);
    void Click(HWND window, bool twice = false);
    /// A click on row `index` of a list control (RegisterRowLocator).
    void ClickRow(HWND list, int index, bool twice = false);
    /// WM_COMMAND(id, BN_CLICKED) sent to `window` (null: the active window).
    void Command(int id, HWND window = nullptr);
    /// Walks `menu` by item texts (UTF-8, "&" and the key name after a tab ignored, ASCII
    /// case ignored) and chooses the last: WM_COMMAND(id, 0) to `window` (null: the active
    /// window). An absent, grayed or disabled item, or one that opens a popup, fails the
    /// test with the menu and sends nothing.
    void MenuCommand(HMENU menu, const std::vector<std::string>& path, HWND window = nullptr);

    // -- Running. ----------------------------------------------------------------------
    /// Dispatches until the UI thread's queue is empty; false (and a test failure listing
    /// the queue's next ten messages, which are dropped) when the step limit is hit.
    bool RunUntilIdle();
    /// Moves the fake clock by `ms`, then RunUntilIdle. A worker the test has just woken
    /// (a text handed to an automatic voice) may not wait on the clock yet: `waiters` is
    /// how many timed waits to let come first, so the clock never moves past them.
    bool RunFor(uint64_t ms, size_t waiters = 0);
    uint64_t Now() const;
    /// The session's fake clock, for a helper thread that moves it while the UI thread
    /// itself sleeps on it (a drive polled from the UI thread).
    kelm::platform::FakeClock& Clock();

    // -- Modal answers (design note 3). -------------------------------------------------
    /// When a matching modal goes idle: press these keys (virtual key, modifiers).
    void WhenModal(ModalMatch match, std::vector<std::pair<UINT, UINT>> keys);
    /// When a matching modal goes idle: run `answer` with it. An answer injects (InjectText,
    /// kelm::ui::InjectKey) or ends the dialog; the modal loop dispatches what it injected.
    void WhenModal(ModalMatch match, std::function<void(HWND dialog)> answer);
    /// The next message box is answered with this button id (IDOK, IDYES...).
    void AnswerNextMessageBox(int buttonId);

    // -- Speech. ---------------------------------------------------------------------
    SpeechLog& Speech();
    /// Ends `count` texts of the voice (0: all), each posting its done message; then
    /// RunUntilIdle. The number ended.
    int ReleaseSpeech(int count = 0);
    /// A string of the session's resources (AfxGetResourceHandle) in UTF-8; "#id" when
    /// absent. ResolveIds replaces each "{id}" in a text by that string, and each
    /// "{id with id}" by the first with the second put in for its "%s".
    std::string String(UINT id) const;
    std::string ResolveIds(std::string_view text) const;

    /// The trace lines captured so far.
    std::vector<std::string> TraceLines() const;

    /// Fails the test (nonfatally) with `why` and the snapshot.
    void Fail(const std::string& why) const;

private:
    bool OnModalIdle(HWND dialog);

    struct State;
    std::unique_ptr<State> m_state;
    SpeechLog m_speech;
};

}  // namespace kelm::uitesting
