/*
 * Formats a printf-style message once and hands the finished text to the installed hook; with no
 * hook set, nothing is formatted.
 */
#include "speech/unitsynth/SentenceDiagnostics.h"

#include <cstdarg>
#include <string>

#include "platform/Trace.h"

namespace kelm::unitsynth {

void Diagnostics::Report(const char* format, ...) const
{
    if (!m_hook) return;
    va_list arguments;
    va_start(arguments, format);
    const std::string text = kelm::platform::FormatArguments(format, arguments);
    va_end(arguments);
    m_hook(text);
}

}  // namespace kelm::unitsynth
