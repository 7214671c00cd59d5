// The process-wide trace sink behind OutputDebugStringA, and the notifier hook behind
// message boxes raised from library code. Tests capture both; nothing ever blocks.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/WinTypes.h"

/// Sends CP932 text to the trace sink: silent by default; standard error (as UTF-8) when
/// the environment variable KELM_TRACE is set; a test's capture when one is installed.
void OutputDebugStringA(LPCSTR text) noexcept;
#define OutputDebugString OutputDebugStringA

#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_YESNO 0x00000004u
#define MB_ICONERROR 0x00000010u
#define MB_ICONSTOP MB_ICONERROR
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONWARNING 0x00000030u
#define MB_ICONEXCLAMATION MB_ICONWARNING
#define MB_ICONINFORMATION 0x00000040u
#define IDOK 1
#define IDCANCEL 2
#define IDYES 6
#define IDNO 7

/// A message box raised by library code: handed to the notifier (default: traced, answered
/// IDOK). Returns the notifier's answer.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) noexcept;
#define MessageBox MessageBoxA

namespace kelm::platform {

using TraceSink = std::function<void(std::string_view cp932Text)>;
using MessageBoxNotifier = std::function<int(std::string_view text, std::string_view caption, UINT type)>;

/// Formats as printf does (no length limit) and sends the text to the trace sink.
void TraceFormat(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));

/// Installs a trace sink (null: back to the default); returns the one it replaces. The
/// sink is called from whatever thread traces, one call at a time.
TraceSink SetTraceSink(TraceSink sink);
/// Installs the message-box notifier (null: the default); returns the one it replaces.
MessageBoxNotifier SetMessageBoxNotifier(MessageBoxNotifier notifier);

/// Collects every trace line and message box while it lives (tests).
class TraceCapture {
public:
    TraceCapture();
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::vector<std::string> Lines() const;
    /// Each message box as "caption: text".
    std::vector<std::string> MessageBoxes() const;
    /// True when some trace line contains `needle` (CP932 bytes).
    bool Contains(std::string_view needle) const;

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
    std::vector<std::string> m_boxes;
    TraceSink m_previousSink;
    MessageBoxNotifier m_previousNotifier;
};

}  // namespace kelm::platform
