// How ALSA's simple mixer elements become the lines and controls of a Windows mixer: the
// rules alone, apart from ALSA, so that they can be tested on element lists of any card.
// Internal to platform/audio.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/audio/MixerBackend.h"

namespace kelm::platform::alsamixer {

/// What the mixer needs to know of one simple element (name in UTF-8, as ALSA gives it).
struct ElementInfo {
    std::string name;
    unsigned playbackChannels = 0;  // channels with a playback volume or switch
    unsigned captureChannels = 0;
    bool playbackVolume = false;
    bool playbackSwitch = false;
    bool playbackSwitchJoined = false;
    bool captureVolume = false;
    bool captureSwitch = false;
    bool captureSwitchJoined = false;
    std::vector<std::string> enumItems;  // an enumerated element's items
};

/// Where a control's values live.
struct Binding {
    enum class Kind {
        PlaybackVolume,
        PlaybackSwitch,   // on = not muted
        CaptureVolume,
        CaptureSwitch,    // on = not muted
        Enum,             // MUX: the element's item
        CaptureSwitches,  // MIXER: each item's element's capture switch
    };
    Kind kind = Kind::PlaybackVolume;
    std::string element;               // UTF-8
    std::vector<std::string> items;    // CaptureSwitches: the element of each item
};

struct Mapping {
    MixerModel model;
    std::map<MixerControlRef, Binding> bindings;
};

/// The speakers destination is "Master" with its playback volume and switch; its sources the
/// playback side of "PCM" (wave out), "Line", "Mic", "CD" and "Aux", "Master" standing for
/// the wave out where there is no "PCM". The wave-in destination is "Capture"; its sources
/// the capture side of those elements, "Capture" standing for the microphone where none has
/// one. An enumerated "Capture Source" or "Input Source" is its MUX (items mapped to source
/// types by name); else the sources' capture switches make a MIXER. Names become CP932.
/// A destination with nothing to show is left out.
Mapping MapElements(const std::string& deviceName, const std::vector<ElementInfo>& elements);

}  // namespace kelm::platform::alsamixer
