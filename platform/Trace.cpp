#include "platform/Trace.h"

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
    static const bool enabled = std::getenv("KELM_TRACE") != nullptr;
    if (!enabled) return;
    const std::string utf8 = Cp932ToUtf8(text);
    std::fwrite(utf8.data(), 1, utf8.size(), stderr);
    if (utf8.empty() || utf8.back() != '\n') std::fputc('\n', stderr);
}

}  // namespace

TraceSink SetTraceSink(TraceSink sink)
{
    std::lock_guard<std::recursive_mutex> guard(State().lock);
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
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.emplace_back(text);
    });
    m_previousNotifier = SetMessageBoxNotifier([this](std::string_view text, std::string_view caption, UINT) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_boxes.push_back(std::string(caption) + ": " + std::string(text));
        return IDOK;
    });
}

TraceCapture::~TraceCapture()
{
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
    try {
        if (state.sink)
            state.sink(text);
        else
            kelm::platform::DefaultSink(text);
    } catch (...) {
        // A trace must never take the caller down.
    }
}

void kelm::platform::TraceFormat(const char* format, ...) noexcept
{
    if (!format) return;
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    const int needed = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    if (needed >= 0) {
        std::string line(static_cast<size_t>(needed), '\0');
        std::vsnprintf(line.data(), line.size() + 1, format, again);
        OutputDebugStringA(line.c_str());
    }
    va_end(again);
}

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) noexcept
{
    const std::string_view body = text ? text : "";
    const std::string_view title = caption ? caption : "";
    kelm::platform::MessageBoxNotifier notifier;
    {
        std::lock_guard<std::recursive_mutex> guard(kelm::platform::State().lock);
        notifier = kelm::platform::State().notifier;
    }
    if (notifier) {
        try {
            return notifier(body, title, type);
        } catch (...) {
            return IDOK;
        }
    }
    const std::string line = "[" + std::string(title) + "] " + std::string(body);
    OutputDebugStringA(line.c_str());
    return IDOK;
}
