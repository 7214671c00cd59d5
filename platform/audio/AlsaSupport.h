// What the ALSA backends of the wave devices and the mixer share: their traces, and ALSA's
// own complaints sent to the trace instead of standard error. Internal to platform/audio.
#pragma once

#include <string>

namespace kelm::platform {

/// Traces "@ALSA <what> <name>: <ALSA's text for error>".
void TraceAlsa(const char* what, const std::string& name, int error);
/// Sends ALSA's messages to the trace from now on (once per process).
void RouteAlsaErrors();

}  // namespace kelm::platform
