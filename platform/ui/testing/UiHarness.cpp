/*
 * Drives a windowed program from a test in the same process: it injects input, pumps the thread's
 * messages until none are left, and gives windows, menus and speech back as text to compare. A
 * UiSession sets up temporary folders, a registry root, a fake clock and a test voice, hooks the
 * modal idle and off-thread handlers, and takes all this down again in its destructor. Modal
 * dialogs run inside the call that opens them, so their answers must be queued with WhenModal
 * beforehand. Snapshots and row clicks look up per-class functions in maps shared by the whole
 * process, while the session pointer and the anchor window allow one live session at a time.
 */
#include "platform/ui/testing/UiHarness.h"
#include "platform/ui/testing/SnapshotParts.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/Module.h"
#include "platform/Registry.h"
#include "platform/Trace.h"
#include "platform/WinSync.h"
#include "platform/VoicePluginAbi.h"
#include "platform/res/Menu.h"
#include "platform/res/ResourceDefs.h"
#include "platform/testing/TestSupport.h"
#include "platform/ui/ImeScript.h"
#include "platform/ui/testing/voice/TestVoiceControl.h"

namespace kelm::uitesting {
namespace {

using kelm::platform::Cp932ToUtf8;
using kelm::platform::Utf8ToCp932;

std::string Lower(const std::string& text) { return kelm::platform::AsciiLowerCase(text); }

// Per-class functions under the lower-cased class name, since window class names ignore case. The
// lock guards both maps.
struct Registries {
    std::mutex lock;
    std::map<std::string, SnapshotPart> parts;
    std::map<std::string, RowLocator> rows;
};

Registries& Extensions()
{
    static Registries registries;
    // The maps are filled without taking the lock: other threads that call in meanwhile wait until
    // this initialisation is done.
    static const bool filled = [] {  // thread-safe once, before any registration
        for (auto& [name, part] : detail::ControlParts()) registries.parts[Lower(name)] = std::move(part);
        for (auto& [name, locate] : detail::ControlRows()) registries.rows[Lower(name)] = std::move(locate);
        return true;
    }();
    (void)filled;
    return registries;
}

std::string ClassOf(HWND window) { return kelm::ui::ClassNameOf(window); }
std::string TextOf(HWND window) { return kelm::ui::WindowTextOf(window); }

// Looks up a window's class in the map that the member pointer selects. The function is returned
// as a copy, so the lock is free again by the time the caller runs it; an unknown class gives an
// empty function, which callers test for.
template <typename Map>
typename Map::mapped_type FindFor(Map Registries::*which, HWND window)
{
    Registries& registries = Extensions();
    std::lock_guard<std::mutex> guard(registries.lock);
    const auto& map = registries.*which;
    auto it = map.find(Lower(ClassOf(window)));
    return it == map.end() ? typename Map::mapped_type{} : it->second;
}

void Describe(HWND window, int depth, std::ostringstream& out)
{
    // One line per window, children indented by two spaces per level, for example: Button #1 "OK"
    // focus default.
    out << std::string(static_cast<size_t>(depth) * 2, ' ') << ClassOf(window);
    // Only a child window has a control id, so other windows print none.
    if (GetWindowLongPtrA(window, GWL_STYLE) & WS_CHILD) out << " #" << GetDlgCtrlID(window);
    out << " \"" << Cp932ToUtf8(TextOf(window)) << '"';
    // IsWindowVisible looks at the parents as well, so the children of a hidden window are marked
    // hidden too.
    if (!IsWindowVisible(window)) out << " hidden";
    if (!IsWindowEnabled(window)) out << " disabled";
    if (GetFocus() == window) out << " focus";
    if (GetActiveWindow() == window) out << " active";
    if (const SnapshotPart part = FindFor(&Registries::parts, window)) out << part(window);
    out << '\n';
    // Children follow in stacking order, so a change in that order changes the snapshot.
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        Describe(child, depth + 1, out);
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string Join(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) text += "  " + line + "\n";
    return text;
}

UiSession* g_session = nullptr;  // the one live session (design note 1)
HWND g_anchor = nullptr;         // the session's hidden window, left out of snapshots

std::string MenuText(HMENU menu, int position)
{
    // Text that does not fit into the buffer is cut off at 255 bytes.
    char text[256] = {};
    GetMenuStringA(menu, static_cast<UINT>(position), text, sizeof text, MF_BYPOSITION);
    return Cp932ToUtf8(text);
}

/// An item's text as a user reads it: without "&" marks and the key name after a tab.
std::string PlainMenuText(HMENU menu, int position)
{
    std::string text = MenuText(menu, position);
    // With no tab, find answers npos and substr keeps the whole text.
    text = text.substr(0, text.find('\t'));
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        // The character after a mark is copied without being looked at, so "&Save" gives "Save"
        // and "A && B" gives "A & B". A lone "&" at the very end stays.
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        plain += text[i];
    }
    return plain;
}

void DescribeMenuLevel(HMENU menu, int depth, std::ostringstream& out)
{
    const int count = GetMenuItemCount(menu);
    for (int position = 0; position < count; ++position) {
        const UINT state = GetMenuState(menu, static_cast<UINT>(position), MF_BYPOSITION);
        out << std::string(static_cast<size_t>(depth) * 2, ' ');
        if (state & MF_SEPARATOR) {
            out << "-\n";
            continue;
        }
        out << '"' << MenuText(menu, position) << '"';
        if (state & MF_GRAYED) out << " grayed";
        // A grayed item has its own word above, so "disabled" is left for items that are disabled
        // without being grayed.
        if ((state & MF_DISABLED) && !(state & MF_GRAYED)) out << " disabled";
        if (state & MF_CHECKED) out << " checked";
        out << '\n';
        if (const HMENU popup = GetSubMenu(menu, position)) DescribeMenuLevel(popup, depth + 1, out);
    }
}

}  // namespace

std::string DescribeMenu(HMENU menu)
{
    std::ostringstream out;
    DescribeMenuLevel(menu, 0, out);
    return out.str();
}

void InjectText(std::string_view utf8)
{
    bool ok = true;
    // Text that cannot be converted is reported as a test failure, but whatever the conversion
    // returned is still typed.
    const std::string cp932 = Utf8ToCp932(utf8, &ok);
    if (!ok) ADD_FAILURE() << "text with no CP932 form: " << utf8;
    for (size_t i = 0; i < cp932.size(); ++i) {
        const auto byte = static_cast<unsigned char>(cp932[i]);
        // These ranges are the lead bytes of two-byte CP932 characters. The bytes between them,
        // 0xA1 to 0xDF, are half-width katakana of one byte each and go to the last branch.
        const bool lead = (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
        BOOL injected;
        if (lead && i + 1 < cp932.size()) {
            injected = kelm::ui::InjectKey(VK_PROCESSKEY, 0, cp932.substr(i, 2));  // as an input method types
            // The trail byte went out with its lead byte. It must be skipped here, since a trail
            // byte can equal an ASCII letter and would be typed again as a key.
            ++i;
        } else if (byte >= 'a' && byte <= 'z') {
            // The virtual key codes of letters are the upper-case ASCII codes, so 'a' (0x61) is
            // sent as 0x41 without Shift.
            injected = kelm::ui::InjectKey(byte - 'a' + 'A');
        } else if (byte >= 'A' && byte <= 'Z') {
            injected = kelm::ui::InjectKey(byte, kelm::ui::kShift, cp932.substr(i, 1));
        } else if ((byte >= '0' && byte <= '9') || byte == ' ') {
            injected = kelm::ui::InjectKey(byte);
        } else {
            // Punctuation has no virtual key that holds for every keyboard layout, so the
            // character itself is sent as text.
            injected = kelm::ui::InjectKey(VK_PROCESSKEY, 0, cp932.substr(i, 1));
        }
        if (!injected) ADD_FAILURE() << "a key of the text was not injected: " << GetLastError();
    }
}

void RegisterSnapshotPart(const std::string& className, SnapshotPart part)
{
    // This call fills in the built-in entries first, so a registration made before any snapshot
    // still replaces a built-in part instead of being overwritten later.
    Registries& registries = Extensions();
    std::lock_guard<std::mutex> guard(registries.lock);
    registries.parts[Lower(className)] = std::move(part);
}

void RegisterRowLocator(const std::string& className, RowLocator locator)
{
    // As with the parts, the built-in locators are in place before the new one is stored.
    Registries& registries = Extensions();
    std::lock_guard<std::mutex> guard(registries.lock);
    registries.rows[Lower(className)] = std::move(locator);
}

std::string Snapshot(HWND root)
{
    std::ostringstream out;
    if (root) {
        // A handle whose window is gone gives an empty snapshot.
        if (IsWindow(root)) Describe(root, 0, out);
        return out.str();
    }
    // Every top-level window of this thread, in stacking order; the top-level windows are
    // each other's siblings, so any one of them leads to the first.
    HWND any = g_anchor ? g_anchor : GetActiveWindow();
    // With neither an anchor nor an active window there is nothing to start the walk from, and the
    // result is empty.
    if (!any) return out.str();
    const DWORD thread = GetCurrentThreadId();
    for (HWND window = GetWindow(any, GW_HWNDFIRST); window; window = GetWindow(window, GW_HWNDNEXT))
        if (window != g_anchor && GetWindowThreadProcessId(window, nullptr) == thread) Describe(window, 0, out);
    return out.str();
}

std::string Exactly(const std::vector<std::string>& entries, const std::vector<std::string>& expected)
{
    // An empty string means a match; otherwise the result is the message to show, with both lists.
    if (entries == expected) return "";
    return "expected exactly:\n" + Join(expected) + "got:\n" + Join(entries);
}

std::string InOrder(const std::vector<std::string>& entries, const std::vector<std::string>& expected)
{
    // Entries may have others between them. For the entries a, x, b the expected a, b takes next
    // to 2 and matches, while a, c stops at 1 and reports "c" as missing. Taking the earliest
    // match each time is enough to find any such order.
    size_t next = 0;
    for (const std::string& entry : entries)
        if (next < expected.size() && entry == expected[next]) ++next;
    if (next == expected.size()) return "";
    return "missing in order from \"" + expected[next] + "\" of:\n" + Join(expected) + "got:\n" + Join(entries);
}

// ---------------------------------------------------------------------------------------

std::vector<std::string> SpeechLog::Read(bool take)
{
    // The voice's log only grows (a worker may add to it at any moment), so the entries
    // taken are remembered by their length rather than cleared, and only whole lines count.
    const std::string text = m_read();
    if (text.size() < m_taken) m_taken = 0;  // the log was emptied behind our back
    // One past the last newline. For "a\nb\nc" this is 4, so "a" and "b" are returned and "c"
    // waits until its newline has been written.
    const size_t end = text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1;
    std::vector<std::string> lines;
    if (end > m_taken)
        for (const std::string& line : SplitLines(text.substr(m_taken, end - m_taken)))
            lines.push_back(Cp932ToUtf8(line));
    // The position counts bytes of the raw log, not of the converted lines, so it stays valid for
    // the next read. A peek leaves it alone.
    if (take && end > m_taken) m_taken = end;
    return lines;
}

std::vector<std::string> SpeechLog::Peek() { return Read(false); }

std::vector<std::string> SpeechLog::Take() { return Read(true); }

std::vector<std::string> SpeechLog::TakeSpoken()
{
    std::vector<std::string> spoken;
    // Take consumes entries of every kind, so those skipped here will not turn up in a later Peek
    // or Take.
    for (const std::string& line : Take()) {
        // "queued\tresult\ttext": the text is the last column.
        if (line.rfind("queued\t", 0) != 0 && line.rfind("now\t", 0) != 0) continue;
        // For "queued\t0\tHello" the last tab is followed by "Hello".
        spoken.push_back(line.substr(line.rfind('\t') + 1));
    }
    return spoken;
}

// ---------------------------------------------------------------------------------------

struct UiSession::State {
    SessionOptions options;
    kelm::testing::TempDir programFolder;
    kelm::testing::TempDir registryFolder;
    // These three are optional so that the constructor can fill the folders before creating them,
    // and the destructor can end them in an order of its own.
    std::optional<kelm::platform::ScopedProgramPath> programPath;
    std::optional<kelm::platform::ScopedRegistryRoot> registryRoot;
    std::optional<kelm::platform::FakeClock> clock;
    kelm::platform::TraceCapture trace;
    // The session's own reference to the library; the two function pointers below are valid only
    // while it is held.
    HMODULE voice = nullptr;
    PFN_TestVoiceCopyLog copyLog = nullptr;
    PFN_TestVoiceRelease release = nullptr;

    struct Answer {
        ModalMatch match;
        std::function<void(HWND)> run;
        bool once = false;
    };
    // In the order they were queued; the first that matches a dialog is used and removed.
    std::vector<Answer> answers;
    std::map<HWND, int> unansweredVisits;  // idle visits of a modal no answer matched
    // The handlers found at the start, put back by the destructor.
    kelm::ui::ModalIdleHandler previousIdle;
    kelm::ui::OffThreadHandler previousOffThread;
    std::unique_ptr<kelm::ui::ImeScript> inputMethod;  // of inputMethodWindow
    HWND inputMethodWindow = nullptr;
};

namespace {

bool IsMessageBox(HWND dialog)
{
    // A message box is a dialog whose text is the static 0xFFFF.
    const HWND text = GetDlgItem(dialog, 0xFFFF);
    return text && Lower(ClassOf(text)) == "static";
}

// Climbs from a control to the window that holds it. It stops at the first window without
// WS_CHILD, so it does not go on from a dialog to its owner; null gives null.
HWND TopLevelOf(HWND window)
{
    while (window && (GetWindowLongPtrA(window, GWL_STYLE) & WS_CHILD)) window = GetParent(window);
    return window;
}

/// A click at a client point: down and up, then a double click and up when `twice`.
void InjectClick(HWND window, POINT at, bool twice)
{
    kelm::ui::InjectMouse(window, WM_LBUTTONDOWN, at.x, at.y);
    kelm::ui::InjectMouse(window, WM_LBUTTONUP, at.x, at.y);
    if (!twice) return;
    kelm::ui::InjectMouse(window, WM_LBUTTONDBLCLK, at.x, at.y);
    kelm::ui::InjectMouse(window, WM_LBUTTONUP, at.x, at.y);
}

POINT Middle(HWND window)
{
    RECT client{};
    GetClientRect(window, &client);
    return POINT{(client.right - client.left) / 2, (client.bottom - client.top) / 2};
}

}  // namespace

UiSession::UiSession(SessionOptions options) : m_state(std::make_unique<State>())
{
    State& state = *m_state;
    state.options = std::move(options);
    // The failure is only recorded: construction goes on and the new session takes over the
    // pointer.
    if (g_session) ADD_FAILURE() << "a second UiSession while one lives";
    g_session = this;

    namespace fs = std::filesystem;
    const std::string voiceFile = std::string(KELM_TEST_VOICE_DIR) + "/" + state.options.voiceVariant + ".qvx";
    std::error_code error;
    // The chosen variant is copied under the plug-in's regular file name, so the code that loads
    // it needs no knowledge of variants.
    fs::copy_file(voiceFile, state.programFolder.File(kVoicePluginFileName), error);
    if (error) ADD_FAILURE() << "cannot copy the test voice " << voiceFile << ": " << error.message();
    for (const std::string& file : state.options.programFiles) {
        fs::copy_file(file, state.programFolder.File(fs::path(file).filename().string()), error);
        if (error) ADD_FAILURE() << "cannot copy " << file << ": " << error.message();
    }
    if (!state.options.defaultUserFile.empty()) {
        fs::copy_file(state.options.defaultUserFile, state.registryFolder.File("default-user.reg"), error);
        if (error) ADD_FAILURE() << "cannot copy " << state.options.defaultUserFile << ": " << error.message();
    }
    // The paths are handed over in CP932, the code page this layer's narrow strings use. Both
    // folders have their files by now.
    state.programPath.emplace(Utf8ToCp932(state.programFolder.Path()));
    state.registryRoot.emplace(Utf8ToCp932(state.registryFolder.Path()));
    state.clock.emplace(state.options.startMs);

    // Loaded first and kept, so the voice's state and log outlive the program's own loads.
    state.voice = LoadLibraryA(kVoicePluginFileName);
    if (!state.voice) ADD_FAILURE() << "the test voice did not load: " << GetLastError();
    if (state.voice) {
        state.copyLog = reinterpret_cast<PFN_TestVoiceCopyLog>(GetProcAddress(state.voice, "TestVoiceCopyLog"));
        state.release = reinterpret_cast<PFN_TestVoiceRelease>(GetProcAddress(state.voice, "TestVoiceRelease"));
        // Clears what an earlier use of the library in this process may have left, before the
        // program speaks.
        if (auto reset = reinterpret_cast<PFN_TestVoiceReset>(GetProcAddress(state.voice, "TestVoiceReset"))) reset();
    }
    // The log is read in two calls, first for the length and then for the text. The extra byte in
    // the second is the terminator's place, which std::string keeps after its last character. The
    // pointer is looked up at each read, and without it the log reads as empty.
    m_speech.m_read = [this] {
        const PFN_TestVoiceCopyLog copy = m_state->copyLog;
        if (!copy) return std::string();
        std::string text(static_cast<size_t>(copy(nullptr, 0)), '\0');
        copy(text.data(), static_cast<int>(text.size()) + 1);
        return text;
    };

    state.previousOffThread = kelm::ui::SetOffThreadHandler([](std::string_view call, HWND, DWORD, DWORD) {
        ADD_FAILURE() << "refused off its window's thread: " << call;
    });
    // The handler captures this session, so the destructor has to put the previous one back before
    // the session is gone.
    state.previousIdle = kelm::ui::SetModalIdleHandler([this](HWND dialog) { return OnModalIdle(dialog); });

    // A window that is never shown. It gives Snapshot and the destructor a sure starting point
    // among the top-level windows, and InputMethod a target when no window has the focus or is
    // active.
    g_anchor = CreateWindowExA(0, "Static", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

UiSession::~UiSession()
{
    State& state = *m_state;
    // Ended first, while the window it was made for has not yet been destroyed here.
    state.inputMethod.reset();
    // The windows the test left, then their messages, before the seams go.
    const DWORD thread = GetCurrentThreadId();
    // Collected before any is destroyed, because destroying a window during the walk would
    // invalidate the handle that leads to the next one. The anchor is on the list as well.
    std::vector<HWND> left;
    if (g_anchor)
        for (HWND window = GetWindow(g_anchor, GW_HWNDFIRST); window; window = GetWindow(window, GW_HWNDNEXT))
            if (GetWindowThreadProcessId(window, nullptr) == thread) left.push_back(window);
    // Destroying a window also destroys those it owns, so a handle collected earlier may be gone
    // by its turn.
    for (HWND window : left)
        if (IsWindow(window)) DestroyWindow(window);
    g_anchor = nullptr;
    MSG message;
    // The messages are removed without being dispatched, so none is left in the thread's queue for
    // a later test.
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
    // Put back only after the windows are gone, so that their destruction still runs under this
    // session's handlers.
    kelm::ui::SetModalIdleHandler(std::move(state.previousIdle));
    kelm::ui::SetOffThreadHandler(std::move(state.previousOffThread));
    if (state.voice) FreeLibrary(state.voice);
    // The clock, registry root and program path end in the reverse of the order in which they were
    // set up.
    state.clock.reset();
    state.registryRoot.reset();
    state.programPath.reset();
    g_session = nullptr;
}

const std::string& UiSession::ProgramFolder() const { return m_state->programFolder.Path(); }
const std::string& UiSession::RegistryFolder() const { return m_state->registryFolder.Path(); }
HMODULE UiSession::Voice() const { return m_state->voice; }
uint64_t UiSession::Now() const { return m_state->clock->Now(); }
kelm::platform::FakeClock& UiSession::Clock() { return *m_state->clock; }
SpeechLog& UiSession::Speech() { return m_speech; }
std::vector<std::string> UiSession::TraceLines() const { return m_state->trace.Lines(); }

// Records a test failure together with all windows of the thread. It does not stop the test, so a
// caller that cannot go on has to return by itself.
void UiSession::Fail(const std::string& why) const
{
    ADD_FAILURE() << why << "\nwindows:\n" << Snapshot();
}

// -- Input ------------------------------------------------------------------------------

void UiSession::Key(UINT virtualKey, UINT modifiers, std::string_view text)
{
    if (!kelm::ui::InjectKey(virtualKey, modifiers, text)) Fail("the key was not injected: " + std::to_string(GetLastError()));
    // The queue is run dry before returning, so the test can look at the effect of the key at
    // once.
    RunUntilIdle();
}

void UiSession::Type(std::string_view utf8)
{
    InjectText(utf8);
    RunUntilIdle();
}

void UiSession::Toggle(UINT virtualKey) { Key(virtualKey); }

void UiSession::SetInputMethodOpen(bool open)
{
    InputMethod([open](kelm::ui::ImeScript& ime) { open ? ime.Open() : ime.Close(); });
}

void UiSession::InputMethod(const std::function<void(kelm::ui::ImeScript&)>& act)
{
    // The focus window comes first, then the active one, then the hidden anchor, so there is a
    // target even before the program shows a window.
    const HWND target = GetFocus() ? GetFocus() : (GetActiveWindow() ? GetActiveWindow() : g_anchor);
    // The same script serves later calls while the target stays the same, so what one call begins
    // the next can continue. A change of target starts a new one.
    if (!m_state->inputMethod || m_state->inputMethodWindow != target) {
        // The old script has to end before the new one is created; assigning directly would have
        // both alive for a moment.
        m_state->inputMethod.reset();
        m_state->inputMethod = std::make_unique<kelm::ui::ImeScript>(target);
        m_state->inputMethodWindow = target;
    }
    act(*m_state->inputMethod);
    RunUntilIdle();
}

void UiSession::Click(int controlId, bool twice)
{
    const HWND active = GetActiveWindow();
    // The id is looked up among the direct children of the active window only.
    const HWND control = active ? GetDlgItem(active, controlId) : nullptr;
    if (!control) return Fail("no control " + std::to_string(controlId) + " in the active window to click");
    Click(control, twice);
}

void UiSession::Click(HWND window, bool twice)
{
    if (!IsWindow(window)) return Fail("a click on a window that is gone");
    if (!IsWindowVisible(window)) return Fail("a click on a hidden window: " + Snapshot(window));
    // The click goes to the middle of the client area, whatever child window may lie there.
    InjectClick(window, Middle(window), twice);
    RunUntilIdle();
}

void UiSession::ClickRow(HWND list, int index, bool twice)
{
    if (!IsWindow(list)) return Fail("a row click on a list that is gone");
    const RowLocator locate = FindFor(&Registries::rows, list);
    POINT at{};
    if (!locate) return Fail("no row locator for the class " + ClassOf(list));
    // The point is filled in only when the locator answers true, so a row that is scrolled out of
    // view is a failure and not a click elsewhere.
    if (!locate(list, index, &at)) return Fail("row " + std::to_string(index) + " is not shown");
    InjectClick(list, at, twice);
    RunUntilIdle();
}

void UiSession::Command(int id, HWND window)
{
    if (!window) window = GetActiveWindow();
    if (!IsWindow(window)) return Fail("a command " + std::to_string(id) + " for no window");
    // When no child has this id the handle is null, and the message then looks like one from a
    // menu, since BN_CLICKED is 0.
    const HWND control = GetDlgItem(window, id);
    // The command is handled before SendMessage returns. If it opens a modal dialog, that dialog
    // runs inside this call and needs an answer queued earlier.
    SendMessageA(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
    RunUntilIdle();
}

void UiSession::MenuCommand(HMENU menu, const std::vector<std::string>& path, HWND window)
{
    if (!window) window = GetActiveWindow();
    if (!IsWindow(window)) return Fail("a menu command for no window");
    HMENU level = menu;
    // Each step looks for one item by its text as a user reads it, ignoring ASCII case, and the
    // first match wins. The menu is not opened on screen and no message announces it, so items are
    // judged by the state they have now.
    for (size_t step = 0; step < path.size(); ++step) {
        const int count = GetMenuItemCount(level);
        int found = -1;
        for (int position = 0; position < count && found < 0; ++position)
            if (Lower(PlainMenuText(level, position)) == Lower(path[step])) found = position;
        if (found < 0) return Fail("no menu item \"" + path[step] + "\" in:\n" + DescribeMenu(level));
        const UINT state = GetMenuState(level, static_cast<UINT>(found), MF_BYPOSITION);
        if (state & (MF_GRAYED | MF_DISABLED))
            return Fail("the menu item \"" + path[step] + "\" is grayed:\n" + DescribeMenu(level));
        // Every step but the last has to lead into a submenu.
        if (step + 1 < path.size()) {
            level = GetSubMenu(level, found);
            if (!level) return Fail("the menu item \"" + path[step] + "\" opens no menu");
            continue;
        }
        // An item that opens a submenu has no command id to send, so a path that ends on one is
        // refused.
        if (GetSubMenu(level, found)) return Fail("the menu item \"" + path[step] + "\" opens a menu, not a command");
        SendMessageA(window, WM_COMMAND, MAKEWPARAM(GetMenuItemID(level, found), 0), 0);
    }
    RunUntilIdle();
}

// -- Running ----------------------------------------------------------------------------

bool UiSession::RunUntilIdle()
{
    const int limit = m_state->options.stepLimit;
    MSG message;
    // The limit ends the loop for a program that keeps posting messages to itself.
    for (int step = 0; step < limit; ++step) {
        if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) return true;
        if (message.message == WM_QUIT) {
            // Reading WM_QUIT took it off the queue, so it is posted again. Later calls will stop
            // at it in the same way.
            PostQuitMessage(static_cast<int>(message.wParam));  // for the test to see
            return true;
        }
        // As a program's own loop does: a modeless dialog's keys go to the dialog manager.
        const HWND top = TopLevelOf(message.hwnd);
        // "#32770" is the system's class for dialogs. A message the dialog manager has handled
        // must not be dispatched a second time.
        if (top && Lower(ClassOf(top)) == "#32770" && IsDialogMessageA(top, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    std::ostringstream queue;
    // Up to ten waiting messages are listed to show what keeps the queue busy. They are removed
    // and not dispatched.
    for (int i = 0; i < 10 && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE); ++i)
        queue << "  message 0x" << std::hex << message.message << " to " << ClassOf(message.hwnd) << std::dec << " #"
              << GetDlgCtrlID(message.hwnd) << "\n";
    Fail("RunUntilIdle hit its limit of " + std::to_string(limit) + " messages; the queue went on with:\n" +
         queue.str());
    return false;
}

bool UiSession::RunFor(uint64_t ms, size_t waiters)
{
    // Worker threads must already be waiting on the clock when it moves; one that starts its wait
    // afterwards would count from the new time and sleep on. Zero skips this check, and a
    // shortfall is reported but the clock still advances.
    if (waiters && !m_state->clock->WaitForWaiters(waiters))
        Fail(std::to_string(waiters) + " timed waits were expected on the clock; there are " +
             std::to_string(m_state->clock->Waiters()));
    m_state->clock->Advance(ms);
    return RunUntilIdle();
}

// -- Modal answers ----------------------------------------------------------------------

void UiSession::WhenModal(ModalMatch match, std::vector<std::pair<UINT, UINT>> keys)
{
    // The keys are copied into the lambda because it runs later. They are only injected here, and
    // the dialog's own loop handles them after the answer returns.
    WhenModal(std::move(match), [keys](HWND) {
        for (const auto& [key, modifiers] : keys) kelm::ui::InjectKey(key, modifiers);
    });
}

void UiSession::WhenModal(ModalMatch match, std::function<void(HWND dialog)> answer)
{
    m_state->answers.push_back(State::Answer{std::move(match), std::move(answer), true});
}

void UiSession::AnswerNextMessageBox(int buttonId)
{
    // The empty caption accepts any title, so the first message box to go idle takes this answer
    // if no earlier one fits it.
    WhenModal(ModalMatch{"", true}, [this, buttonId](HWND box) {
        const HWND button = GetDlgItem(box, buttonId);
        if (!button) return Fail("the message box has no button " + std::to_string(buttonId));
        SendMessageA(button, BM_CLICK, 0, 0);
    });
}

bool UiSession::OnModalIdle(HWND dialog)
{
    // False leaves the dialog to others: this session answers only for its own thread.
    if (GetWindowThreadProcessId(dialog, nullptr) != GetCurrentThreadId()) return false;  // another thread's
    State& state = *m_state;
    const std::string caption = Cp932ToUtf8(TextOf(dialog));
    for (auto it = state.answers.begin(); it != state.answers.end(); ++it) {
        // A criterion left empty or zero accepts any dialog; those that are set must all fit.
        if (!it->match.caption.empty() && it->match.caption != caption) continue;
        if (it->match.messageBoxOnly && !IsMessageBox(dialog)) continue;
        if (it->match.templateId && it->match.templateId != kelm::ui::DialogTemplateId(dialog)) continue;
        // The answer is moved out and erased before it runs, because it may open another modal
        // dialog. That would enter this method again and change the list while the iterator is in
        // use.
        const std::function<void(HWND)> run = std::move(it->run);
        state.answers.erase(it);
        state.unansweredVisits.erase(dialog);
        run(dialog);
        return true;
    }
    // With a stepLimit of 1000, visits 1 to 999 pause and look again, and visit 1000 reports the
    // failure.
    if (++state.unansweredVisits[dialog] < state.options.stepLimit) {
        // A worker may still post what the dialog waits for: let it run a little (real
        // time; the fake clock does not move) before looking again.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }
    // Forgotten, so that a later dialog with the same handle starts counting from zero.
    state.unansweredVisits.erase(dialog);
    Fail("a modal dialog was left unanswered: \"" + caption + "\"");
    // Cancelling lets the call that opened the dialog return, so the test fails instead of
    // hanging.
    EndDialog(dialog, IDCANCEL);
    return true;
}

// -- Speech -----------------------------------------------------------------------------

int UiSession::ReleaseSpeech(int count)
{
    // Without the voice's release function nothing is ended and the count is 0.
    const int ended = m_state->release ? m_state->release(count) : 0;
    RunUntilIdle();
    return ended;
}

std::string UiSession::String(UINT id) const
{
    char text[1024] = {};
    const int length = LoadStringA(AfxGetResourceHandle(), id, text, sizeof text);
    // An id with no string, or with an empty one, comes back as its number, such as "#1234", so
    // the gap shows up in a comparison.
    return length > 0 ? Cp932ToUtf8(std::string(text, static_cast<size_t>(length))) : "#" + std::to_string(id);
}

std::string UiSession::ResolveIds(std::string_view text) const
{
    // "{id}" or "{id with id}": a string, or a format string with another as its "%s".
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const size_t close = text[i] == '{' ? text.find('}', i) : std::string_view::npos;
        unsigned first = 0, second = 0;
        char tail = 0;
        if (close != std::string_view::npos) {
            const std::string inner(text.substr(i + 1, close - i - 1));
            // Exactly 2 means that both numbers were read and nothing follows them; trailing text
            // would fill the third field. If string 12 is "Open %s" and string 7 is "file", "{12
            // with 7}" becomes "Open file".
            if (std::sscanf(inner.c_str(), "%u with %u%c", &first, &second, &tail) == 2) {
                std::string format = String(first);
                const size_t at = format.find("%s");
                // A format without "%s" is used as it is, and the second string is dropped.
                if (at != std::string::npos) format.replace(at, 2, String(second));
                out += format;
                i = close;
                continue;
            }
            // Again one result means a number and nothing else, so "{12}" is replaced while
            // "{12x}" is not.
            if (std::sscanf(inner.c_str(), "%u%c", &first, &tail) == 1) {
                out += String(first);
                // The loop's own increment then moves past the closing brace.
                i = close;
                continue;
            }
        }
        // Braces that hold neither form are ordinary text and are copied character by character,
        // as is an opening brace that is never closed.
        out += text[i];
    }
    return out;
}

}  // namespace kelm::uitesting
