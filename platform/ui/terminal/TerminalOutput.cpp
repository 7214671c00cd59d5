#include "platform/ui/terminal/TerminalOutput.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <atomic>

#include <curses.h>

#include "platform/Trace.h"

namespace kelm::ui::terminal {

namespace {

std::atomic<bool> g_open{false};

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTERM, SIGINT, SIGHUP, SIGQUIT};

/// Asks the terminal for the key forms that tell Ctrl+M and Ctrl+I from Enter and Tab:
/// xterm's modifyOtherKeys at level 2 and the "CSI u" keys' first level. A terminal that
/// knows neither ignores both.
constexpr char kExtendedKeysOn[] = "\x1b[>4;2m\x1b[>1u";
/// Gives both back.
constexpr char kExtendedKeysOff[] = "\x1b[<u\x1b[>4m";
std::atomic<int> g_outFd{-1};  // the terminal the requests went to

void WriteRequest(int fd, const char* request, size_t length)
{
    if (fd >= 0 && ::write(fd, request, length) < 0) {
        // Nothing to do: the terminal is going or gone.
    }
}

/// A fatal signal: the terminal is given back first, then the signal does what it would.
void RestoreAndDie(int signal)
{
    WriteRequest(g_outFd.exchange(-1), kExtendedKeysOff, sizeof kExtendedKeysOff - 1);
    if (g_open.exchange(false)) endwin();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

struct TerminalOutput::State {
    FILE* in = nullptr;
    FILE* out = nullptr;
    SCREEN* screen = nullptr;
    bool colors = false;
    std::map<std::pair<short, short>, short> pairs;  // made as the cells ask for them

    /// The colour pair of a foreground and background, 0 (the terminal's own) when the
    /// terminal has no colours or no pair is left.
    short PairOf(short foreground, short background)
    {
        if (!colors || (foreground == kDefaultColor && background == kDefaultColor)) return 0;
        const auto key = std::make_pair(foreground, background);
        if (auto it = pairs.find(key); it != pairs.end()) return it->second;
        const auto next = static_cast<short>(pairs.size() + 1);
        if (next >= COLOR_PAIRS) return 0;
        init_pair(next, foreground, background);
        pairs.emplace(key, next);
        return next;
    }
};

std::unique_ptr<TerminalOutput> TerminalOutput::Open(int inFd, int outFd)
{
    if (g_open.exchange(true)) {
        kelm::platform::TraceFormat("Terminal: a terminal is open already");
        return nullptr;
    }
    std::unique_ptr<TerminalOutput> output(new TerminalOutput);
    output->m_state = std::make_unique<State>();
    State& state = *output->m_state;
    state.in = fdopen(dup(inFd), "r");
    state.out = fdopen(dup(outFd), "w");
    state.screen = state.in && state.out ? newterm(nullptr, state.out, state.in) : nullptr;
    if (!state.screen) {
        kelm::platform::TraceFormat("Terminal: ncurses cannot use this terminal");
        if (state.in) fclose(state.in);
        if (state.out) fclose(state.out);
        output->m_state.reset();
        g_open = false;
        return nullptr;
    }
    set_term(state.screen);
    raw();
    noecho();
    nonl();
    if (has_colors() && start_color() == OK) {
        use_default_colors();
        state.colors = true;
    }
    fflush(state.out);
    g_outFd = fileno(state.out);
    WriteRequest(g_outFd, kExtendedKeysOn, sizeof kExtendedKeysOn - 1);
    for (int signal : kFatalSignals) std::signal(signal, &RestoreAndDie);
    return output;
}

TerminalOutput::~TerminalOutput()
{
    if (!m_state) return;
    for (int signal : kFatalSignals) std::signal(signal, SIG_DFL);
    WriteRequest(g_outFd.exchange(-1), kExtendedKeysOff, sizeof kExtendedKeysOff - 1);
    if (g_open.exchange(false)) endwin();
    delscreen(m_state->screen);
    fclose(m_state->in);
    fclose(m_state->out);
}

int TerminalOutput::Columns() const { return COLS; }
int TerminalOutput::Rows() const { return LINES; }

void TerminalOutput::Show(const CellScreen& screen)
{
    erase();
    // A terminal smaller than the screen shows it from its view origin (the focused
    // control scrolled into view).
    const int top = screen.ViewRow();
    const int left = screen.ViewColumn();
    for (int row = 0; row < std::min(screen.Rows() - top, LINES); ++row) {
        for (int column = 0; column < std::min(screen.Columns() - left, COLS); ++column) {
            const std::string& text = screen.CellText(left + column, top + row);
            if (text.empty()) continue;  // the right half of a wide character
            const unsigned style = screen.StyleAt(left + column, top + row);
            attr_t attributes = A_NORMAL;
            if (style & kDim) attributes |= A_DIM;
            if (style & kReverse) attributes |= A_REVERSE;
            attributes |= COLOR_PAIR(m_state->PairOf(screen.ForegroundAt(left + column, top + row),
                                                     screen.BackgroundAt(left + column, top + row)));
            attrset(attributes);
            mvaddstr(row, column, text.c_str());
        }
    }
    attrset(A_NORMAL);
    move(std::clamp(screen.CursorRow() - top, 0, LINES - 1), std::clamp(screen.CursorColumn() - left, 0, COLS - 1));
    refresh();
}

bool TerminalOutput::FitToTerminal()
{
    winsize size{};
    if (ioctl(fileno(m_state->out), TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return false;
    if (size.ws_col == COLS && size.ws_row == LINES) return false;
    resizeterm(size.ws_row, size.ws_col);
    return true;
}

}  // namespace kelm::ui::terminal
