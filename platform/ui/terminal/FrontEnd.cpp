/*
 * Carries terminal bytes to the windows as keys and the windows back to the terminal as cells.
 * Start opens the output, the wake pipe, the signal handler and the hook, and starts the reader
 * thread last; the destructor stops that thread before it takes the rest down. The reader touches
 * no window state itself: keys, resizes and the closing of the frame go to the UI thread as posted
 * messages, and TakeMessage acts on the private ones there. The wake pipe brings the reader "r"
 * for a resize and "q" for the end.
 */
#include "platform/ui/terminal/FrontEnd.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include "platform/Trace.h"
#include "platform/WinSync.h"
#include "platform/ui/ToolTips.h"
#include "platform/ui/terminal/TerminalKeys.h"
#include "platform/ui/terminal/TerminalOutput.h"

namespace kelm::ui::terminal {

namespace {

// Thread messages of the front end to its UI thread, at the top of the WM_APP range; the
// hook turns each into WM_NULL before a loop sees it.
constexpr UINT kKeyMessage = 0xBFF0u;     // wParam, lParam: a packed InjectedKey
constexpr UINT kRedrawMessage = 0xBFF1u;  // draw the screen now
constexpr UINT kResizeMessage = 0xBFF2u;  // take the terminal's new size

// Global because a signal handler gets no context of its own; -1 means there is no pipe, and
// NoteResize then does nothing.
std::atomic<int> g_wakeWrite{-1};

/// SIGWINCH: only a byte to the reader thread, which may do the rest.
void NoteResize(int)
{
    // The signal may land between a failed call and the check of its errno, which write could
    // overwrite.
    const int saved = errno;
    const int fd = g_wakeWrite.load();
    if (fd >= 0) (void)!write(fd, "r", 1);
    errno = saved;
}

// The steady clock, so a change of the system's time neither delays nor hurries a key release.
uint64_t NowMs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

/// A key event as one thread message: the key, modifiers, action and repeat bit in
/// wParam, its text (at most a CP932 character, so far fewer than 8 bytes) in lParam.
void PackKey(const InjectedKey& key, WPARAM& wParam, LPARAM& lParam)
{
    const size_t length = std::min<size_t>(key.text.size(), sizeof(LPARAM));
    // Bits 0-7 hold the key, 8-11 the modifiers, 12-13 the action, 14 the repeat flag and 16 up
    // the text length. Key 0x41 repeated with one byte of text gives 0x14041, plus its modifiers
    // and action. UnpackKey must change along with this.
    wParam = (key.virtualKey & 0xFFu) | ((key.modifiers & 0xFu) << 8) | (static_cast<WPARAM>(key.action) << 12) |
             (key.repeat ? (WPARAM{1} << 14) : 0) | (static_cast<WPARAM>(length) << 16);
    // Copied as memory and read back the same way in the same process, so the byte order does not
    // matter.
    uint64_t text = 0;
    std::memcpy(&text, key.text.data(), length);
    lParam = static_cast<LPARAM>(text);
}

InjectedKey UnpackKey(WPARAM wParam, LPARAM lParam)
{
    InjectedKey key;
    key.virtualKey = static_cast<UINT>(wParam & 0xFFu);
    key.modifiers = static_cast<UINT>((wParam >> 8) & 0xFu);
    key.action = static_cast<KeyAction>((wParam >> 12) & 0x3u);
    key.repeat = ((wParam >> 14) & 1u) != 0;
    // The four-bit field could say 15; the limit keeps the read below inside the eight bytes of
    // `text`.
    const size_t length = std::min<size_t>((wParam >> 16) & 0xFu, sizeof(LPARAM));
    const auto text = static_cast<uint64_t>(lParam);
    key.text.assign(reinterpret_cast<const char*>(&text), length);
    return key;
}

}  // namespace

RECT WorkAreaFor(int terminalColumns, int terminalRows)
{
    // A terminal of 100 x 30 cells gives 800 x 480 pixels; one of 60 x 20 still gives 640 x 384.
    return RECT{0, 0, std::max(terminalColumns, kLeastColumns) * kCellWidth,
                std::max(terminalRows, kLeastRows) * kCellHeight};
}

void ComposeScreen(CellScreen& screen, std::string_view focusTip, int terminalColumns, int terminalRows)
{
    screen.Clear();
    HWND start = GetActiveWindow();
    if (!start) start = GetForegroundWindow();
    const HWND active = GetActiveWindow();
    const DWORD thread = GetCurrentThreadId();
    // Bottom of the stack first, the active window last, so it lies over the rest.
    for (HWND window = start ? GetWindow(start, GW_HWNDLAST) : nullptr; window; window = GetWindow(window, GW_HWNDPREV)) {
        // The foreground window used as a start may belong to another thread, and DrawWindow reads
        // only windows of the calling one.
        if (window == active || GetWindowThreadProcessId(window, nullptr) != thread) continue;
        DrawWindow(screen, window, focusTip);
    }
    if (active) DrawWindow(screen, active, focusTip);
    // Painted after all the windows, or their own colours would cover it.
    if (HighContrastOn()) screen.Paint(0, 0, screen.Columns(), screen.Rows(), 7, 0);
    if (terminalColumns < kLeastColumns || terminalRows < kLeastRows) {
        // Needs the cursor that DrawWindow has set, so it must follow the drawing.
        const POINT origin = ViewOriginFor(screen.CursorColumn(), screen.CursorRow(), screen.Columns(), screen.Rows(),
                                           terminalColumns, terminalRows);
        screen.SetViewOrigin(origin.x, origin.y);
        const int row = origin.y + std::min(terminalRows, screen.Rows()) - 1;
        const int width = std::max(std::min(terminalColumns, screen.Columns()), 0);
        std::string notice(kTooSmallNotice);
        // Padded so the notice covers the whole row, never shortened here: on a narrow terminal
        // the right edge given to Put cuts it.
        notice.resize(std::max<size_t>(notice.size(), static_cast<size_t>(width)), ' ');
        screen.Put(origin.x, row, notice, origin.x + width, kReverse);
    }
}

POINT ViewOriginFor(int cursorColumn, int cursorRow, int screenColumns, int screenRows, int terminalColumns,
                    int terminalRows)
{
    POINT origin{0, 0};
    if (terminalColumns >= screenColumns && terminalRows >= screenRows) return origin;
    // The rows above the notice, and the columns, that the terminal shows.
    const int rows = std::max(std::min(terminalRows, screenRows) - 1, 1);
    // At least one column, so a terminal that reports no size still gives a usable origin.
    const int columns = std::max(std::min(terminalColumns, screenColumns), 1);
    // On a 24-row screen a 20-row terminal has 19 rows above the notice: a cursor on row 21 gives
    // 21 - 19 + 1 = 3, so rows 3 to 21 show and the notice takes row 22.
    origin.y = std::clamp(cursorRow - rows + 1, 0, std::max(screenRows - 1 - rows, 0));
    origin.x = std::clamp(cursorColumn - columns + 1, 0, std::max(screenColumns - columns, 0));
    return origin;
}

// Start sets what the reader uses (options, frame, uiThread, wake) before it starts the thread,
// and nothing changes it afterwards, so these fields are read without a lock.
struct FrontEnd::State {
    Options options;
    HWND frame = nullptr;
    DWORD uiThread = 0;
    std::unique_ptr<TerminalOutput> output;
    int wake[2] = {-1, -1};
    HHOOK hook = nullptr;
    std::thread reader;
    // UI thread only:
    bool redrawPosted = false;
    bool tooSmall = false;  // the terminal was below 80 x 24 when last fitted
    HWND lastFocus = nullptr;
    std::string focusTip;

    void Post(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const
    {
        PostThreadMessageA(uiThread, message, wParam, lParam);
    }
    // Many messages handled before the next redraw share one post; TakeMessage clears the flag
    // when that post is taken out.
    void ScheduleRedraw()
    {
        if (redrawPosted) return;
        redrawPosted = true;
        Post(kRedrawMessage);
    }
    void FitFrame()
    {
        const bool small = output->Columns() < kLeastColumns || output->Rows() < kLeastRows;
        // Calls the program only on the step from large enough to too small: 100 to 70 columns
        // calls it, 70 to 60 does not, and a return to 80 arms it again.
        if (small && !tooSmall && options.tooSmall) options.tooSmall();
        tooSmall = small;
        RECT area = WorkAreaFor(output->Columns(), output->Rows());
        // Set before the frame is moved, since SetWindowPos sends size messages at once and their
        // handlers may ask for the work area.
        SystemParametersInfoA(SPI_SETWORKAREA, 0, &area, 0);
        if (IsWindow(frame))
            SetWindowPos(frame, nullptr, area.left, area.top, area.right - area.left, area.bottom - area.top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
    }
    void Draw()
    {
        const HWND focus = GetFocus();
        // The tip is kept while the focus stays put, so a redraw does not ask the control again;
        // with no focus it is emptied.
        if (focus != lastFocus) {
            lastFocus = focus;
            focusTip = focus ? AskToolTipText(focus) : std::string();
        }
        const RECT area = WorkAreaFor(output->Columns(), output->Rows());
        CellScreen screen(area.right / kCellWidth, area.bottom / kCellHeight);
        ComposeScreen(screen, focusTip, output->Columns(), output->Rows());
        output->Show(screen);
    }
    void Read();
};

namespace {

// The one front end (design note 1); set and cleared on the UI thread, read by its hook.
FrontEnd::State* g_state = nullptr;

LRESULT CALLBACK TakeMessage(int code, WPARAM wParam, LPARAM lParam)
{
    FrontEnd::State* state = g_state;
    auto* message = reinterpret_cast<MSG*>(lParam);
    // Peeking with PM_NOREMOVE calls the hook too and leaves the message queued; acting on it then
    // would inject the same key twice.
    if (code == HC_ACTION && wParam == PM_REMOVE && state && message) {
        if (!message->hwnd && message->message == kKeyMessage) {
            InjectKeys({UnpackKey(message->wParam, message->lParam)});
            message->message = WM_NULL;
        } else if (!message->hwnd && message->message == kRedrawMessage) {
            // Cleared before Draw, so a message taken out while drawing can ask for another
            // redraw. This branch schedules none itself, or the loop would never go quiet.
            state->redrawPosted = false;
            state->Draw();
            message->message = WM_NULL;
        } else if (!message->hwnd && message->message == kResizeMessage) {
            if (state->output->FitToTerminal()) state->FitFrame();
            state->ScheduleRedraw();
            message->message = WM_NULL;
        } else if (message->message != WM_QUIT) {
            state->ScheduleRedraw();
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

void FrontEnd::State::Read()
{
    KeyDecoder decoder;
    KeyRepeater repeater(options.releaseAfterMs);
    const auto send = [this](const std::vector<InjectedKey>& keys) {
        for (const InjectedKey& key : keys) {
            WPARAM wParam = 0;
            LPARAM lParam = 0;
            PackKey(key, wParam, lParam);
            Post(kKeyMessage, wParam, lParam);
        }
    };
    // One decoded key can give two events, the release of the key before it and its own press;
    // they are posted in that order.
    const auto decoded = [&](const std::vector<TerminalKey>& keys, uint64_t now) {
        for (const TerminalKey& key : keys) send(repeater.Key(key, now));
    };
    uint64_t lastBytesMs = 0;
    bool inputEnded = false;
    for (;;) {
        uint64_t now = NowMs();
        // The earlier of two deadlines sets the wait: the held key's release and the end of the
        // escape delay. With an Escape read at 1090 and a release due at 1120, the default delay
        // of 25 makes it 1115.
        std::optional<uint64_t> deadline = repeater.NextDeadline();
        if (decoder.Pending()) deadline = std::min(deadline.value_or(UINT64_MAX), lastBytesMs + options.escapeDelayMs);
        // A deadline already past gives 0, none gives -1 (wait for a descriptor). The cap keeps
        // the cast within int, and waking early only goes round the loop again.
        const int timeout = deadline ? static_cast<int>(std::min<uint64_t>(*deadline > now ? *deadline - now : 0, 60'000)) : -1;
        // poll skips a negative descriptor. Once the input has ended it would report the hang-up
        // at once each time and the loop would spin; the pipe must still be heard for "q".
        pollfd fds[2] = {{wake[0], POLLIN, 0}, {inputEnded ? -1 : options.inFd, POLLIN, 0}};
        // After EINTR the revents are still the zeros set above, so nothing is read and the round
        // only checks the deadlines.
        if (poll(fds, 2, timeout) < 0 && errno != EINTR) {
            kelm::platform::TraceFormat("Terminal: poll failed (%s); no more input", std::strerror(errno));
            return;
        }
        now = NowMs();
        if (fds[0].revents & POLLIN) {
            char bytes[64];
            const ssize_t got = read(wake[0], bytes, sizeof bytes);
            for (ssize_t at = 0; at < got; ++at) {
                if (bytes[at] == 'q') return;
                if (bytes[at] == 'r') Post(kResizeMessage);
            }
        }
        // A hang-up or error can come without POLLIN; the read then tells whether the input has
        // ended.
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            char bytes[4096];
            const ssize_t got = read(options.inFd, bytes, sizeof bytes);
            if (got > 0) {
                decoded(decoder.Feed(std::string_view(bytes, static_cast<size_t>(got))), now);
                lastBytesMs = now;
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                kelm::platform::TraceFormat("Terminal: the input ended; closing the frame");
                inputEnded = true;
                // Posted, not sent, so the reader does not wait for the UI thread, which may be
                // joining it.
                PostMessageA(frame, WM_CLOSE, 0, 0);
            }
        }
        // Comes after the read, so bytes that complete a sequence are decoded before its start is
        // taken for an Escape key.
        if (decoder.Pending() && now >= lastBytesMs + options.escapeDelayMs) decoded(decoder.Flush(), now);
        send(repeater.Tick(now));
    }
}

std::unique_ptr<FrontEnd> FrontEnd::Start(HWND frame, const Options& options)
{
    if (g_state) {
        kelm::platform::TraceFormat("Terminal: a front end runs already");
        return nullptr;
    }
    if (!IsWindow(frame)) return nullptr;
    // Input that is no terminal (a file, a pipe, /dev/null) ends at once or at its end, which
    // would close the frame with nobody there to answer its question.
    if (!isatty(options.inFd) || !isatty(options.outFd)) {
        kelm::platform::TraceFormat("Terminal: the input or the output is not a terminal");
        return nullptr;
    }
    auto output = TerminalOutput::Open(options.inFd, options.outFd);
    if (!output) return nullptr;
    std::unique_ptr<FrontEnd> front(new FrontEnd);
    front->m_state = std::make_unique<State>();
    State& state = *front->m_state;
    state.options = options;
    state.frame = frame;
    state.uiThread = GetCurrentThreadId();
    state.output = std::move(output);
    // Non-blocking, so a full pipe cannot hang the signal handler.
    if (pipe2(state.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        kelm::platform::TraceFormat("Terminal: no pipe (%s)", std::strerror(errno));
        return nullptr;
    }
    // Published before the handler is installed, so the first signal already finds the pipe.
    g_wakeWrite = state.wake[1];
    struct sigaction resize {};
    resize.sa_handler = &NoteResize;
    resize.sa_flags = SA_RESTART;
    sigemptyset(&resize.sa_mask);
    sigaction(SIGWINCH, &resize, nullptr);
    // Read after the handler is in place: an earlier resize is seen here, a later one arrives as
    // an "r".
    state.output->FitToTerminal();
    state.FitFrame();
    // Set before the hook, which finds the state only through this pointer.
    g_state = &state;
    state.hook = SetWindowsHookExA(WH_GETMESSAGE, &TakeMessage, nullptr, state.uiThread);
    state.ScheduleRedraw();  // drawn once the caller's loop runs, with what it showed by then
    // `state` lives on the heap under m_state, so the reference stays good when the caller moves
    // the returned pointer.
    state.reader = std::thread([&state] { state.Read(); });
    return front;
}

FrontEnd::~FrontEnd()
{
    if (!m_state) return;
    State& state = *m_state;
    // The reader uses the pipe and the options, so it must be gone before either is; after a
    // failed Start there is no thread to join.
    if (state.reader.joinable()) {
        (void)!write(state.wake[1], "q", 1);
        state.reader.join();
    }
    if (state.hook) UnhookWindowsHookEx(state.hook);
    if (g_state == &state) g_state = nullptr;
    // The handler goes first, then the descriptor it reads, then the pipe, so a later signal does
    // not write to a closed descriptor.
    std::signal(SIGWINCH, SIG_DFL);
    g_wakeWrite = -1;
    for (int fd : state.wake)
        if (fd >= 0) close(fd);
}

}  // namespace kelm::ui::terminal
