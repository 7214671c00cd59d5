// The terminal front end: shows the program's windows on the terminal and feeds the
// terminal's keys to them, while the program's own message loops run as they would
// anywhere (the main loop, a modal dialog's, the menu loop).
//
// Design notes:
// (1) A reader thread waits for the terminal's bytes, decodes them (KeyDecoder, Flushed
//     after the escape delay) and gives them releases (KeyRepeater); each key event goes
//     to the UI thread as a thread message. The UI thread's WH_GETMESSAGE hook turns it
//     into injected input there (so keys follow the focus in order, whatever loop runs)
//     and hands the loop a WM_NULL instead.
// (2) Redrawing: whenever the UI thread takes a message out, the hook posts one redraw
//     message (never two at a time); a posted message comes before input, so the screen
//     is drawn after each message is handled, in every loop, and once more when the loop
//     goes quiet.
// (3) The work area is the terminal's size in cells (8 x 16 pixels each), at least
//     80 x 24; the frame fills it. SIGWINCH reaches the reader thread, which asks the UI
//     thread to take the new size: the work area changes, the frame is resized, the
//     screen redrawn. A terminal below 80 x 24 shows the top left of the screen and, on
//     its last row, kTooSmallNotice; Options::tooSmall lets the program say it as well.
//     When the focused control (the cursor) lies beyond what such a terminal shows, the
//     part shown scrolls so it comes into view (ViewOriginFor), the notice still last.
// (4) What is drawn (ComposeScreen): the thread's visible top-level windows, the active
//     one last, over the whole screen; the focused control's tooltip text, asked for
//     when the focus moves; in high contrast everything white on black.
// (5) End of input (the terminal hung up) closes the frame (WM_CLOSE).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/WinUI.h"
#include "platform/ui/terminal/CellScreen.h"

namespace kelm::ui::terminal {

constexpr int kLeastColumns = 80;
constexpr int kLeastRows = 24;
constexpr const char* kTooSmallNotice = "The terminal is too small: it needs 80 x 24.";

/// Design note 4: draws into `screen` (cleared first); `terminalColumns` x `terminalRows`
/// is the part the terminal shows (the notice goes on its last row when it is below
/// 80 x 24). UI thread.
void ComposeScreen(CellScreen& screen, std::string_view focusTip, int terminalColumns, int terminalRows);

/// Design note 3: the screen's cell a terminal of `terminalColumns` x `terminalRows` shows
/// at its top left, so the cursor is in view above the notice row; 0, 0 when the whole
/// screen fits or the cursor is in view already.
POINT ViewOriginFor(int cursorColumn, int cursorRow, int screenColumns, int screenRows, int terminalColumns,
                    int terminalRows);

/// The work area for a terminal of that many cells (design note 3), in pixels.
RECT WorkAreaFor(int terminalColumns, int terminalRows);

class FrontEnd {
public:
    struct Options {
        int inFd = 0;
        int outFd = 1;
        unsigned escapeDelayMs = 25;
        unsigned releaseAfterMs = 120;
        /// Called on the UI thread when the terminal is found below 80 x 24, at the start or
        /// on a resize that makes it so (once per shrinking), so the program can say it too.
        std::function<void()> tooSmall;
    };
    /// Takes the terminal for `frame` (a top-level window of the calling thread, which
    /// becomes the UI thread): sets the work area, fits the frame, starts the reader.
    /// Null (traced) when the terminal cannot be used (the input or the output is not a
    /// terminal, or ncurses refuses it) or a front end runs already.
    static std::unique_ptr<FrontEnd> Start(HWND frame, const Options& options);
    /// Stops the reader and gives the terminal back. UI thread.
    ~FrontEnd();
    FrontEnd(const FrontEnd&) = delete;
    FrontEnd& operator=(const FrontEnd&) = delete;

    struct State;

private:
    FrontEnd() = default;
    std::unique_ptr<State> m_state;
};

}  // namespace kelm::ui::terminal
