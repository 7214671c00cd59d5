// A program running in a real terminal for end-to-end tests: tmux runs it in a window of a
// fixed size on a server of the test's own, keys go in with send-keys and the screen comes
// back with capture-pane; SpeechTranscript reads what the program spoke (KELM_SPEECH_LOG).
//
// Design notes:
// (1) Each pane has its own server (tmux -L, named by the process id and a counter, no
//     configuration file), so tests running at once never see each other's windows; the
//     destructor kills that server and with it the program.
// (2) The program runs in the given folder with LANG=C.UTF-8 (the server's too) and
//     TERM=screen besides the caller's variables; its standard error goes to "errors" and
//     its exit status to "status" in that folder, and the window stays open afterwards so
//     the last screen can still be read.
// (3) Nothing waits without a deadline: every wait gives up after the patience (60 s by
//     default: a loaded machine may be slow) and fails with the last screen and errors.
// Test code only; one thread per pane.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kelm::uitesting {

/// Splits text at newlines (no empty last line for a final newline).
std::vector<std::string> TextLines(const std::string& text);
/// Counts UTF-8 characters: the cells a pane's line takes when every character is narrow.
size_t Utf8Characters(const std::string& text);

class TmuxPane {
public:
    struct Options {
        std::string folder;                    ///< working folder; "errors" and "status" go here
        std::vector<std::string> environment;  ///< "NAME=value" for the program
        int columns = 120;
        int rows = 40;
        std::chrono::milliseconds patience = std::chrono::seconds(60);
    };

    /// Starts `program` with `arguments` (each quoted for the shell). Started() says whether
    /// tmux took it; a test skips when tmux is missing (HaveTmux).
    TmuxPane(Options options, const std::string& program, const std::vector<std::string>& arguments = {});
    /// Kills the pane's server and the program with it.
    ~TmuxPane();
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    static bool HaveTmux();
    bool Started() const { return m_started; }

    /// Types keys as send-keys reads its arguments: key names ("Down", "BTab", "C-x") or
    /// "-l text" for literal text. False when tmux refused them.
    [[nodiscard]] bool Keys(const std::string& keys) const;
    /// The screen as text, one line per row (trailing blanks dropped by tmux).
    std::string Capture() const;
    /// The cursor as "column,row".
    std::string Cursor() const;
    /// Resizes the window (the program gets SIGWINCH).
    [[nodiscard]] bool Resize(int columns, int rows) const;

    /// Waits until the screen satisfies `good`; a failure shows the last screen and errors.
    ::testing::AssertionResult Becomes(const std::function<bool(const std::string& screen)>& good) const;
    /// Waits until the screen holds every text of `present` and none of `absent`.
    ::testing::AssertionResult Shows(const std::vector<std::string>& present,
                                     const std::vector<std::string>& absent = {}) const;
    /// Waits for the program to end: its exit status ("0"), empty when it did not end in time.
    std::string ExitStatus() const;
    /// What the program wrote to standard error so far.
    std::string Errors() const;

private:
    std::string Tmux(const std::string& arguments) const;
    bool Run(const std::string& arguments) const;

    Options m_options;
    std::string m_server;  // "LANG=C.UTF-8 tmux -L <socket> -f /dev/null "
    bool m_started = false;
};

/// The texts a program spoke, as the text-to-speech layer logs them to KELM_SPEECH_LOG
/// ("TextData\t<mode>\t<text>" per text given to a voice).
class SpeechTranscript {
public:
    explicit SpeechTranscript(std::string path, std::chrono::milliseconds patience = std::chrono::seconds(60))
        : m_path(std::move(path)), m_patience(patience)
    {
    }
    /// Every text spoken so far.
    std::vector<std::string> All() const;
    /// The texts spoken since the last call, once there are at least `count` of them (what
    /// there is when the patience runs out).
    std::vector<std::string> Next(size_t count);
    /// Waits until `text` has been spoken since the last Next or WaitFor, and takes the texts
    /// up to it; false when it was not spoken in time.
    bool WaitFor(const std::string& text);

private:
    std::string m_path;
    std::chrono::milliseconds m_patience;
    size_t m_heard = 0;
};

}  // namespace kelm::uitesting
