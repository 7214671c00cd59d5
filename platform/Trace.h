// The process-wide trace sink behind OutputDebugStringA, and the notifier hook behind
// message boxes raised from library code. Tests capture both; nothing ever blocks.
//
// A trace is one record per call, and the sink ends every record with one line ending, so
// callers write none. Library code traces through one tag per source file and one
// formatted call per record:
//     constexpr kelm::platform::TraceTag kTrace("DAISY import");
//     kTrace("%s: no such file", name);          // "DAISY import: a.mp3: no such file"
// The system's own texts, which carry no tag, go through TraceFormat; OutputDebugStringA is
// the platform's own (scripts/check-conventions keeps it so, and keeps line endings out of
// trace texts). Lines of the device and file layers begin with "@" (their tags do: "@DAISY").
// The drive layer's log file is no trace: its lines end in CR LF (lib/disc/CTmkDebugFile.h).
#pragma once

#include <cstdarg>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/WinTypes.h"

/// Sends CP932 text to the trace sink as one record: silent by default; standard error (as
/// UTF-8) when the environment variable KELM_TRACE is set; a test's capture when one is
/// installed. One line ending at the end of the text ("\r\n" or "\n") is dropped, since
/// the sink ends each record itself; line endings inside the text stay.
void OutputDebugStringA(LPCSTR text) noexcept;
#define OutputDebugString OutputDebugStringA

#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_ABORTRETRYIGNORE 0x00000002u
#define MB_YESNOCANCEL 0x00000003u
#define MB_YESNO 0x00000004u
#define MB_RETRYCANCEL 0x00000005u
#define MB_TYPEMASK 0x0000000Fu
#define MB_ICONMASK 0x000000F0u
#define MB_DEFBUTTON1 0x00000000u
#define MB_DEFBUTTON2 0x00000100u
#define MB_DEFBUTTON3 0x00000200u
#define MB_DEFMASK 0x00000F00u
#define MB_ICONERROR 0x00000010u
#define MB_ICONSTOP MB_ICONERROR
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONWARNING 0x00000030u
#define MB_ICONEXCLAMATION MB_ICONWARNING
#define MB_ICONINFORMATION 0x00000040u
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

/// A message box: shown by the window layer's message-box dialog where it is installed and
/// the calling thread can run one; otherwise handed to the notifier (default: traced,
/// answered IDOK). Returns the answer.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) noexcept;
#define MessageBox MessageBoxA

namespace kelm::platform {

/// Gets one record at a time, without a line ending, and ends it as its output needs.
using TraceSink = std::function<void(std::string_view cp932Text)>;
using MessageBoxNotifier = std::function<int(std::string_view text, std::string_view caption, UINT type)>;

/// Formats as vprintf does, into a string of whatever length it needs ("" for a null
/// format or a format error). `arguments` is used up, as by vprintf.
std::string FormatArguments(const char* format, va_list arguments);

/// Formats as printf does (no length limit) and sends the text to the trace sink as one
/// record (as OutputDebugStringA).
void TraceFormat(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));

/// The tag a source file puts before each record it traces: "tag: " and the formatted text.
/// One constant per file; constexpr, so it costs nothing until it traces.
class TraceTag {
public:
    explicit constexpr TraceTag(const char* tag) noexcept : m_tag(tag) {}
    /// Formats as printf does and traces "tag: text" as one record.
    void operator()(const char* format, ...) const noexcept __attribute__((format(printf, 2, 3)));

private:
    const char* m_tag;
};

/// The line ending the sink puts after each record in what it keeps (a capture's lines).
inline constexpr std::string_view kTraceLineEnd = "\r\n";

/// Installs a trace sink (null: back to the default); returns the one it replaces. The
/// sink is called from whatever thread traces, one call at a time.
TraceSink SetTraceSink(TraceSink sink);
/// Installs the message-box notifier (null: the default); returns the one it replaces.
MessageBoxNotifier SetMessageBoxNotifier(MessageBoxNotifier notifier);

/// A message box from library code that must never block its caller (a device notice on
/// whatever thread spoke): handed straight to the notifier, never shown as a dialog here.
/// Returns the notifier's answer (IDOK by default).
int NotifyMessageBox(std::string_view text, std::string_view caption, UINT type) noexcept;

/// Shows a message box as a dialog and returns the button chosen, or 0 when the calling
/// thread cannot run one (then the notifier answers).
using MessageBoxDialog = int (*)(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
/// Installed once by the window layer when it is loaded; null takes it away.
void SetMessageBoxDialog(MessageBoxDialog dialog) noexcept;

/// Collects every trace record, each ended by kTraceLineEnd, and every message box while
/// it lives (tests).
class TraceCapture {
public:
    TraceCapture();
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::vector<std::string> Lines() const;
    /// Each message box as "caption: text".
    std::vector<std::string> MessageBoxes() const;
    /// True when some trace line (its ending included) contains `needle` (CP932 bytes).
    bool Contains(std::string_view needle) const;

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
    std::vector<std::string> m_boxes;
    TraceSink m_previousSink;
    MessageBoxNotifier m_previousNotifier;
};

}  // namespace kelm::platform
