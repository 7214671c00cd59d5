/*
 * Routes debug text and message boxes to replaceable hooks kept in one shared state. TraceFormat
 * and TraceTag build a string with FormatArguments and pass it to OutputDebugStringA, which trims
 * one line ending and calls the installed sink, or DefaultSink, under the state's lock.
 * MessageBoxA tries the installed dialog first and falls back to NotifyMessageBox, which calls the
 * notifier or, without one, traces the box. TraceCapture swaps both hooks for its own while it
 * lives and puts the earlier ones back at its end.
 */
#include "platform/Trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/CodePage.h"

namespace kelm::platform {
namespace {

struct TraceState {
    std::recursive_mutex lock;  // serialises sink calls; a sink may trace again
    TraceSink sink;
    MessageBoxNotifier notifier;
};

TraceState& State()
{
    static TraceState* state = new TraceState;  // never destroyed: threads may trace at exit
    return *state;
}

void DefaultSink(std::string_view text)
{
    // Read once, at the first record that gets here; setting or clearing the variable later
    // changes nothing.
    static const bool enabled = std::getenv("KELM_TRACE") != nullptr;
    if (!enabled) return;
    std::string utf8 = Cp932ToUtf8(text);
    utf8 += '\n';  // a terminal's line ending
    std::fwrite(utf8.data(), 1, utf8.size(), stderr);
}

// The record a text makes: without the one line ending a caller may have put at its end.
std::string_view RecordOf(std::string_view text) noexcept
{
    // The order matters: "a\r\n" loses "\n", then "\r", and gives "a", while "a\n\n" keeps its
    // first "\n".
    if (text.ends_with('\n')) text.remove_suffix(1);
    if (text.ends_with('\r')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string FormatArguments(const char* format, va_list arguments)
{
    if (!format) return {};
    va_list again;
    // The measuring pass uses up `arguments`, so the writing pass needs its own copy, taken
    // beforehand.
    va_copy(again, arguments);
    const int needed = std::vsnprintf(nullptr, 0, format, arguments);
    std::string text;
    if (needed > 0) {
        text.resize(static_cast<size_t>(needed));
        // The extra byte is the terminating NUL, which lands on the string's own terminator: "abc"
        // has size 3 and 4 bytes are written.
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    }
    va_end(again);
    return text;
}

TraceSink SetTraceSink(TraceSink sink)
{
    std::lock_guard<std::recursive_mutex> guard(State().lock);
    // After the swap the parameter holds the old sink. Sinks run under this same lock, so one
    // running on another thread has finished by then.
    std::swap(State().sink, sink);
    return sink;
}

MessageBoxNotifier SetMessageBoxNotifier(MessageBoxNotifier notifier)
{
    std::lock_guard<std::recursive_mutex> guard(State().lock);
    std::swap(State().notifier, notifier);
    return notifier;
}

TraceCapture::TraceCapture()
{
    m_previousSink = SetTraceSink([this](std::string_view text) {
        // The readers take only this lock, not the state's, so the vectors need it even though
        // sink calls are already serialised.
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.emplace_back(text).append(kTraceLineEnd);
    });
    m_previousNotifier = SetMessageBoxNotifier([this](std::string_view text, std::string_view caption, UINT) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_boxes.push_back(std::string(caption) + ": " + std::string(text));
        return IDOK;
    });
}

TraceCapture::~TraceCapture()
{
    // Nested captures must end in reverse order of their creation, or a hook of one already
    // destroyed would be put back.
    SetTraceSink(std::move(m_previousSink));
    SetMessageBoxNotifier(std::move(m_previousNotifier));
}

std::vector<std::string> TraceCapture::Lines() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lines;
}

std::vector<std::string> TraceCapture::MessageBoxes() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_boxes;
}

bool TraceCapture::Contains(std::string_view needle) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (const std::string& line : m_lines)
        if (line.find(needle) != std::string::npos) return true;
    return false;
}

}  // namespace kelm::platform

void OutputDebugStringA(LPCSTR text) noexcept
{
    if (!text) return;
    auto& state = kelm::platform::State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    const std::string_view record = kelm::platform::RecordOf(text);
    try {
        if (state.sink)
            state.sink(record);
        else
            kelm::platform::DefaultSink(record);
    } catch (...) {
        // A trace must never take the caller down.
    }
}

void kelm::platform::TraceFormat(const char* format, ...) noexcept
{
    if (!format) return;
    va_list arguments;
    va_start(arguments, format);
    try {
        OutputDebugStringA(FormatArguments(format, arguments).c_str());
    } catch (...) {
        // Out of memory: the record is lost, never the caller.
    }
    va_end(arguments);
}

void kelm::platform::TraceTag::operator()(const char* format, ...) const noexcept
{
    if (!format) return;
    va_list arguments;
    va_start(arguments, format);
    try {
        // With the tag "@DAISY", the format "open %d" and 3, the record is "@DAISY: open 3"; a
        // null tag leaves out the prefix and colon.
        std::string record = m_tag ? std::string(m_tag) + ": " : std::string();
        record += FormatArguments(format, arguments);
        OutputDebugStringA(record.c_str());
    } catch (...) {
    }
    va_end(arguments);
}

namespace {

std::atomic<kelm::platform::MessageBoxDialog> g_messageBoxDialog{nullptr};

}  // namespace

void kelm::platform::SetMessageBoxDialog(MessageBoxDialog dialog) noexcept
{
    g_messageBoxDialog.store(dialog);
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) noexcept
{
    // An answer of 0 means the dialog could not run, so the notifier decides instead.
    if (const kelm::platform::MessageBoxDialog dialog = g_messageBoxDialog.load())
        if (const int answer = dialog(owner, text, caption, type)) return answer;
    return kelm::platform::NotifyMessageBox(text ? text : "", caption ? caption : "", type);
}

int kelm::platform::NotifyMessageBox(std::string_view body, std::string_view title, UINT type) noexcept
{
    MessageBoxNotifier notifier;
    try {
        std::lock_guard<std::recursive_mutex> guard(State().lock);
        // Copied so that it runs after the lock is released: a slow notifier then holds up no
        // tracing thread.
        notifier = State().notifier;
    } catch (...) {
    }
    if (notifier) {
        try {
            return notifier(body, title, type);
        } catch (...) {
            // A notifier that throws counts as answered, and the box is not traced as well.
            return IDOK;
        }
    }
    try {
        const std::string line = "[" + std::string(title) + "] " + std::string(body);
        OutputDebugStringA(line.c_str());
    } catch (...) {
    }
    return IDOK;
}
