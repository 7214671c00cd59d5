// Driving tmux from tests: one server per pane, every wait bounded by the patience.
#include "platform/ui/testing/TmuxPane.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <thread>

#include "platform/testing/TestSupport.h"

namespace kelm::uitesting {

using kelm::testing::ReadFileBytes;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;

namespace {

constexpr auto kPoll = std::chrono::milliseconds(20);

/// Polls `ready` until it answers true or `patience` runs out; its last answer.
bool PollUntil(std::chrono::milliseconds patience, const std::function<bool()>& ready)
{
    // The condition is tested before the deadline, so it runs at least once even with no patience,
    // and once more after the last sleep. The steady clock keeps changes of the system time out of
    // the wait.
    for (const auto until = std::chrono::steady_clock::now() + patience;;) {
        if (ready()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(kPoll);
    }
}

std::string Joined(const std::string& folder, const char* name) { return folder + "/" + name; }

}  // namespace

std::vector<std::string> TextLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

size_t Utf8Characters(const std::string& text)
{
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        // Continuation bytes have the form 10xxxxxx and are left out, so each character counts
        // once by its first byte: the two bytes C3 A9 give 1.
        return (static_cast<unsigned char>(c) & 0xC0u) != 0x80u;
    }));
}

bool TmuxPane::HaveTmux() { return kelm::testing::HaveProgram("tmux"); }

TmuxPane::TmuxPane(Options options, const std::string& program, const std::vector<std::string>& arguments)
    : m_options(std::move(options))
{
    static std::atomic<int> panes{0};
    const std::string socket = "kelm-test-" + std::to_string(getpid()) + "-" + std::to_string(panes++);
    // The server reads keys and panes as UTF-8 whatever the test's own locale.
    m_server = "LANG=C.UTF-8 tmux -L " + ShellQuote(socket) + " -f /dev/null ";

    // The line is built for a shell: "cd" must succeed before the program starts, and env sets the
    // variables. The caller's variables follow LANG and TERM, so they can override both.
    std::string commandLine = "cd " + ShellQuote(m_options.folder) + " && env LANG=C.UTF-8 TERM=screen";
    for (const std::string& variable : m_options.environment) commandLine += " " + ShellQuote(variable);
    commandLine += " " + ShellQuote(program);
    for (const std::string& argument : arguments) commandLine += " " + ShellQuote(argument);
    // The window outlives the program (design note 2) so its last screen can be read.
    commandLine += " 2>" + ShellQuote(Joined(m_options.folder, "errors")) + "; echo $? >" +
                   ShellQuote(Joined(m_options.folder, "status")) + "; sleep 600";
    // The finished line is quoted once more because it passes through the shell that runs tmux
    // before the window's shell reads it. Success means that tmux made the session, not that the
    // program started well.
    m_started = Run("new-session -d -x " + std::to_string(m_options.columns) + " -y " +
                    std::to_string(m_options.rows) + " " + ShellQuote(commandLine));
}

TmuxPane::~TmuxPane()
{
    if (m_started) Run("kill-server");
}

std::string TmuxPane::Tmux(const std::string& arguments) const { return RunCommand(m_server + arguments).output; }

bool TmuxPane::Run(const std::string& arguments) const { return RunCommand(m_server + arguments).exitCode == 0; }

// The keys go in unquoted so that one string can carry several send-keys arguments. Text with
// spaces or shell characters therefore needs quotes of its own from the caller.
bool TmuxPane::Keys(const std::string& keys) const { return Run("send-keys -t 0 " + keys); }

std::string TmuxPane::Capture() const { return Tmux("capture-pane -p -t 0"); }

std::string TmuxPane::Cursor() const
{
    // The single quotes keep the shell from reading "#" and the braces, which are tmux's format
    // syntax. No output gives an empty string.
    const std::vector<std::string> lines = TextLines(Tmux("display-message -p -t 0 '#{cursor_x},#{cursor_y}'"));
    return lines.empty() ? std::string() : lines.front();
}

bool TmuxPane::Resize(int columns, int rows) const
{
    return Run("resize-window -t 0 -x " + std::to_string(columns) + " -y " + std::to_string(rows));
}

::testing::AssertionResult TmuxPane::Becomes(const std::function<bool(const std::string&)>& good) const
{
    // Kept outside the lambda so that the last capture is still there for the failure message.
    std::string screen;
    if (PollUntil(m_options.patience, [&] { return good(screen = Capture()); })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the pane stayed:\n" << screen << "errors: " << Errors();
}

::testing::AssertionResult TmuxPane::Shows(const std::vector<std::string>& present,
                                           const std::vector<std::string>& absent) const
{
    // Both lists are tested against the same capture, so a text that vanishes and one that appears
    // must be right at the same moment.
    return Becomes([&](const std::string& screen) {
        return std::all_of(present.begin(), present.end(),
                           [&](const std::string& text) { return screen.find(text) != std::string::npos; }) &&
               std::none_of(absent.begin(), absent.end(),
                            [&](const std::string& text) { return screen.find(text) != std::string::npos; });
    });
}

std::string TmuxPane::ExitStatus() const
{
    std::string status;
    // The shell creates the status file before echo has written to it, so the wait is for content
    // and not for the file's existence.
    PollUntil(m_options.patience, [&] { return !(status = ReadFileBytes(Joined(m_options.folder, "status"))).empty(); });
    while (!status.empty() && (status.back() == '\n' || status.back() == '\r')) status.pop_back();
    return status;
}

std::string TmuxPane::Errors() const { return ReadFileBytes(Joined(m_options.folder, "errors")); }

std::vector<std::string> SpeechTranscript::All() const
{
    std::vector<std::string> texts;
    for (const std::string& line : TextLines(ReadFileBytes(m_path))) {
        if (line.rfind("TextData\t", 0) != 0) continue;
        // "TextData\t" is nine characters long, so the search starts at the mode and finds the tab
        // after it. In "TextData\t1\tHello" that tab is at 10 and the text is "Hello".
        const size_t text = line.find('\t', 9);
        texts.push_back(text == std::string::npos ? std::string() : line.substr(text + 1));
    }
    return texts;
}

std::vector<std::string> SpeechTranscript::Next(size_t count)
{
    std::vector<std::string> texts;
    // Every poll reads the whole log again; m_heard is the number of texts already handed out.
    PollUntil(m_patience, [&] { return (texts = All()).size() >= m_heard + count; });
    // The clamp keeps the iterator in range when the log holds fewer texts than were heard before.
    std::vector<std::string> fresh(texts.begin() + static_cast<std::ptrdiff_t>(std::min(m_heard, texts.size())), texts.end());
    // Everything read counts as heard, including texts beyond the requested count, since they are
    // returned too.
    m_heard = texts.size();
    return fresh;
}

bool SpeechTranscript::WaitFor(const std::string& text)
{
    size_t found = 0;
    const bool spoken = PollUntil(m_patience, [&] {
        const std::vector<std::string> texts = All();
        // The search starts after the texts already heard, so an earlier utterance of the same
        // words does not satisfy a new wait.
        const auto at = std::find(texts.begin() + static_cast<std::ptrdiff_t>(std::min(m_heard, texts.size())), texts.end(), text);
        found = static_cast<size_t>(at - texts.begin());
        return at != texts.end();
    });
    // Texts before the match are skipped and later ones stay for the next call: a match at index 4
    // sets m_heard to 5. After a timeout m_heard is unchanged, so nothing is lost.
    if (spoken) m_heard = found + 1;
    return spoken;
}

}  // namespace kelm::uitesting
