// A reading string rendered as the client's wave format asks: the driver's PCM generator
// pulled in 0x4000-byte steps, every second sample kept when the format is half the
// driver's rate, and 8-bit samples made last when the format has them.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "platform/WinTypes.h"
#include "speech/sapi-engine/TtsModeObject.h"

namespace kelm::velsapi {

inline constexpr int kRenderStepBytes = 0x4000;

/// The whole speech of `reading` in the format of `wave` (little-endian 16-bit or unsigned
/// 8-bit mono). Takes RenderLock(); the driver's settings must have been applied. Nothing
/// when the generator fails or `cancelled` (asked between steps) answers true; an empty
/// block for a reading without speech.
std::optional<std::vector<BYTE>> RenderReading(const char* reading, const WaveChoice& wave,
                                               const std::function<bool()>& cancelled = {});

}  // namespace kelm::velsapi
