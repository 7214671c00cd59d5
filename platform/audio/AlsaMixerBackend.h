// The real mixer backend: ALSA's simple mixer elements of one control device, mapped to the
// lines and controls of a Windows mixer (platform/audio/AlsaMixerModel.h gives the rules).
#pragma once

#include <memory>
#include <string>

#include "platform/audio/MixerBackend.h"

namespace kelm::platform {

struct AlsaMixerConfig {
    std::string control = "default";  // the control device ("default", "hw:0", "pulse")
};

/// One mixer device: the control device named. Volumes are scaled linearly between 0..65,535
/// and each element's raw range, rounded to nearest; an element's switch that is on means
/// not muted. Values are read from the device on every call, so changes made elsewhere show.
std::shared_ptr<MixerBackend> MakeAlsaMixerBackend(AlsaMixerConfig config);

}  // namespace kelm::platform
