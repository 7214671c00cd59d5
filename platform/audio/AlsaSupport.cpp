/*
 * Turns ALSA error codes and the library's own messages into trace lines, through one handler
 * installed for the whole process.
 */
#include "platform/audio/AlsaSupport.h"

#include <alsa/asoundlib.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "platform/Trace.h"

namespace kelm::platform {
namespace {

constexpr TraceTag kTrace("@ALSA");

// ALSA prints its own complaints to standard error; they belong in the trace.
void AlsaErrorHandler(const char* file, int line, const char* function, int error, const char* format, ...)
{
    // Longer messages are cut to 511 characters and a terminator.
    char message[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    kTrace("%s: %s", function ? function : "", message);
}

}  // namespace

void TraceAlsa(const char* what, const std::string& name, int error)
{
    kTrace("%s %s: %s", what, name.c_str(), snd_strerror(error));
}

void RouteAlsaErrors()
{
    static std::once_flag once;
    // call_once lets several backends, even on different threads, ask for this without installing
    // the handler twice.
    std::call_once(once, [] { snd_lib_error_set_handler(AlsaErrorHandler); });
}

}  // namespace kelm::platform
