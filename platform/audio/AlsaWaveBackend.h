// The real wave backend: ALSA PCMs, interleaved S16_LE or U8 at the device's format, a
// latency of about 80 ms, written and read one period at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/audio/WaveBackend.h"

namespace kelm::platform {

struct AlsaWaveConfig {
    std::string outputPcm = "default";  // "default" lets several programs play at once
    std::string inputPcm = "default";
    /// When set, the PCM names are looked up in this ALSA configuration text alone (opened
    /// with snd_pcm_open_lconf) instead of the system's; tests use it for ALSA's own
    /// "null" and "file" PCMs, which need no sound card.
    std::string configText;
    uint32_t bufferMs = 80;
    uint32_t periodMs = 20;
};

/// An ALSA backend; null when configText does not parse (traced). ALSA's own error
/// messages go to the trace (see platform/Trace.h), not to standard error.
std::shared_ptr<WaveBackend> MakeAlsaWaveBackend(AlsaWaveConfig config);

}  // namespace kelm::platform
