// The cells of a CellScreen on a real terminal, through ncursesw: each cell's character
// with its style (dim, reversed), the cursor where the screen put it. The terminal is
// restored when the object goes, and also when the program dies of a fatal signal.
// One object at a time, on the UI thread. The program sets its locale (LC_CTYPE from the
// environment) before opening, so UTF-8 reaches the terminal whole.
#pragma once

#include <map>
#include <memory>
#include <utility>

#include "platform/ui/terminal/CellScreen.h"

namespace kelm::ui::terminal {

class TerminalOutput {
public:
    /// Takes the terminal of the two descriptors (a tty, TERM from the environment); null
    /// (traced) when ncurses cannot set it up or another object holds a terminal.
    static std::unique_ptr<TerminalOutput> Open(int inFd, int outFd);
    ~TerminalOutput();
    TerminalOutput(const TerminalOutput&) = delete;
    TerminalOutput& operator=(const TerminalOutput&) = delete;

    int Columns() const;
    int Rows() const;
    /// Copies the cells (the screen's size need not be the terminal's: the rest is
    /// clipped or left blank) with their colours, where the terminal has colours, and
    /// moves the cursor.
    void Show(const CellScreen& screen);
    /// Takes the terminal's size anew (after SIGWINCH); true when it changed.
    bool FitToTerminal();

private:
    TerminalOutput() = default;
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace kelm::ui::terminal
