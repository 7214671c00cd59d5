// The seam between the mixer calls (platform/audio/Mixer.h) and what holds the settings:
// ALSA's simple mixer elements, the test mixer, or nothing. A backend describes a device's
// lines and controls once, when it is opened, and reads and writes control values; the
// layer keeps the handles, the ids and the Win32 records.
//
// The backend is chosen per process: by the environment variable KELM_MIXER when the layer
// first needs one, or by a test in code (SetMixerBackend).
#pragma once

#include <compare>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/Mixer.h"
#include "platform/WinTypes.h"

namespace kelm::platform {

/// A control of a line. Values: VOLUME 0..65,535 and MUTE 0/1 (1 muted), one per channel
/// (one in all when uniform); MUX and MIXER 0/1 per item (exactly one 1 for a MUX).
struct MixerControlModel {
    DWORD type = 0;                  ///< MIXERCONTROL_CONTROLTYPE_VOLUME, _MUTE, _MUX or _MIXER
    std::string name;                ///< CP932
    bool uniform = false;            ///< one value for every channel (lists always are)
    std::vector<size_t> itemSources; ///< MUX/MIXER: the sources of the same destination its items select
};

struct MixerLineModel {
    DWORD componentType = 0;  ///< MIXERLINE_COMPONENTTYPE_*
    DWORD channels = 1;
    std::string name;  ///< CP932
    std::vector<MixerControlModel> controls;
};

struct MixerDestinationModel {
    MixerLineModel line;
    std::vector<MixerLineModel> sources;
};

/// What a device holds; fixed while it is open.
struct MixerModel {
    std::string name;  ///< CP932
    std::vector<MixerDestinationModel> destinations;
};

/// Names a control of a model: its destination, the source (kDestinationLine for the
/// destination's own line) and its index among that line's controls.
struct MixerControlRef {
    static constexpr size_t kDestinationLine = static_cast<size_t>(-1);
    size_t destination = 0;
    size_t source = kDestinationLine;
    size_t control = 0;
    auto operator<=>(const MixerControlRef&) const = default;
};

/// A control of `type` named after it ("Volume", "Mute", "Recording Source"...), uniform
/// unless it is a volume, selecting `items` when it is a list.
MixerControlModel MakeMixerControl(DWORD type, std::vector<size_t> items = {});
/// The number of values a control takes: its items, else 1 when uniform, else the channels.
size_t MixerValueCount(const MixerModel& model, const MixerControlRef& ref);
/// The line a reference names (the destination's own line or one of its sources).
const MixerLineModel& MixerLineOf(const MixerModel& model, const MixerControlRef& ref);

/// An open mixer device. Used by one call at a time (the layer locks each device).
class IMixerDevice {
public:
    virtual ~IMixerDevice() = default;
    virtual const MixerModel& Model() const = 0;
    /// The control's values (MixerValueCount of them): NOERROR, or ERROR when the device
    /// did not answer.
    [[nodiscard]] virtual MMRESULT Read(const MixerControlRef& ref, std::vector<DWORD>& values) = 0;
    /// Values the layer has checked (count and bounds).
    [[nodiscard]] virtual MMRESULT Write(const MixerControlRef& ref, const std::vector<DWORD>& values) = 0;
};

/// Calls of the layer that a backend may make fail (the test mixer's fault injection).
enum class MixerCall { Open, GetDevCaps, GetLineInfo, GetLineControls, GetControlDetails, SetControlDetails };

/// A provider of mixer devices. All members may be called from any thread.
class MixerBackend {
public:
    virtual ~MixerBackend() = default;
    virtual UINT DeviceCount() = 0;
    /// NOERROR with the device, or BADDEVICEID, NODRIVER, NOMEM or ERROR.
    [[nodiscard]] virtual MMRESULT Open(UINT id, std::unique_ptr<IMixerDevice>& device) = 0;
    /// A non-zero code makes this call of the layer fail with it before it does anything;
    /// asked once per call whose arguments were good.
    [[nodiscard]] virtual MMRESULT InjectedFailure(MixerCall call) { return MMSYSERR_NOERROR; }
};

/// The backend for mixers opened from now on: the one a test installed, else the one
/// KELM_MIXER names (chosen once).
std::shared_ptr<MixerBackend> CurrentMixerBackend();
/// Installs a backend for mixers opened from now on; null goes back to KELM_MIXER.
void SetMixerBackend(std::shared_ptr<MixerBackend> backend);
/// The backend a KELM_MIXER value names: "alsa" (control device "default"), "alsa:<control
/// name>", "test" (the test mixer's sound card, see MakeTestSoundCard) or "null" (no
/// mixer). Unset or "": the kind KELM_AUDIO names (its ALSA choices give "alsa").
/// Anything else is traced and taken as "null".
std::shared_ptr<MixerBackend> MakeMixerBackend(std::string_view choice);
std::shared_ptr<MixerBackend> MakeNullMixerBackend();

}  // namespace kelm::platform
