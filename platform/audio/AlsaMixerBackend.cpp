/*
 * Exposes one ALSA control device as a mixer whose volumes run from 0 to 65535 and whose switches
 * read as mute or select flags. The backend loads the simple elements once at open and turns them
 * into a mapping: a model for callers, plus bindings from control references to element names.
 * Read and Write on the device both go through WithElements, which finds the binding, opens a
 * short-lived SimpleMixer and runs the transfer on it. Only names and the mapping outlive a call,
 * so element pointers are looked up again each time. Opening is serialised by one process-wide
 * lock.
 */
#include "platform/audio/AlsaMixerBackend.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "platform/audio/AlsaMixerModel.h"
#include "platform/audio/AlsaSupport.h"

// Every call opens the control device afresh and loads its elements, so the values read are
// the device's now (another program, or the sound server, may have changed them since); the
// mixer is touched only when the user changes a setting.

namespace kelm::platform {
namespace {

using alsamixer::Binding;

// Top of the caller's volume scale. ToMixer and ToRaw must use the same value, or a volume read
// and written back would drift.
constexpr DWORD kFullScale = 65535;

// Opens, attaches and loads; the ALSA configuration is shared, so one open at a time.
std::mutex& OpenLock()
{
    // Function-local, so it is built on first use and shared by every SimpleMixer and by
    // DeviceName.
    static std::mutex lock;
    return lock;
}

// Owns one loaded mixer handle for the length of a scope. Element pointers from Find belong to
// that handle and must not be kept after the object is gone. Copying is deleted because two owners
// would close the same handle twice.
class SimpleMixer {
public:
    explicit SimpleMixer(const std::string& control)
    {
        // Held only until the constructor returns. The mutex is not recursive, so DeviceName can
        // be called while a SimpleMixer exists, but not from in here.
        const std::lock_guard<std::mutex> guard(OpenLock());
        if ((m_error = snd_mixer_open(&m_mixer, 0)) < 0) {
            m_mixer = nullptr;
            return;
        }
        // The order matters: the device is attached, the simple element class registered, and only
        // then does loading create the elements. The first failure stops the chain and leaves its
        // code in m_error, which closing the handle does not overwrite.
        if ((m_error = snd_mixer_attach(m_mixer, control.c_str())) < 0 ||
            (m_error = snd_mixer_selem_register(m_mixer, nullptr, nullptr)) < 0 ||
            (m_error = snd_mixer_load(m_mixer)) < 0) {
            snd_mixer_close(m_mixer);
            m_mixer = nullptr;
        }
    }
    ~SimpleMixer()
    {
        if (m_mixer) snd_mixer_close(m_mixer);
    }
    SimpleMixer(const SimpleMixer&) = delete;
    SimpleMixer& operator=(const SimpleMixer&) = delete;

    // Must be true before Find or Elements is called, as both use the handle unchecked.
    bool Ok() const { return m_mixer != nullptr; }
    int Error() const { return m_error; }

    // Looks an element up by name at index 0, the only index Elements reports. Gives null when the
    // device has no such element now.
    snd_mixer_elem_t* Find(const std::string& name) const
    {
        snd_mixer_selem_id_t* id = nullptr;
        snd_mixer_selem_id_alloca(&id);
        snd_mixer_selem_id_set_index(id, 0);
        snd_mixer_selem_id_set_name(id, name.c_str());
        return snd_mixer_find_selem(m_mixer, id);
    }

    // Describes the usable elements in plain values, copied out so that they stay valid after the
    // mixer closes.
    std::vector<alsamixer::ElementInfo> Elements() const
    {
        std::vector<alsamixer::ElementInfo> elements;
        for (snd_mixer_elem_t* elem = snd_mixer_first_elem(m_mixer); elem; elem = snd_mixer_elem_next(elem)) {
            // Elements with a higher index share their name with the one at index 0. Bindings hold
            // only names, so Find could not tell them apart.
            if (!snd_mixer_selem_is_active(elem) || snd_mixer_selem_get_index(elem) != 0) continue;
            alsamixer::ElementInfo info;
            info.name = snd_mixer_selem_get_name(elem);
            info.playbackVolume = snd_mixer_selem_has_playback_volume(elem);
            info.playbackSwitch = snd_mixer_selem_has_playback_switch(elem);
            info.playbackSwitchJoined = snd_mixer_selem_has_playback_switch_joined(elem);
            info.captureVolume = snd_mixer_selem_has_capture_volume(elem);
            info.captureSwitch = snd_mixer_selem_has_capture_switch(elem);
            info.captureSwitchJoined = snd_mixer_selem_has_capture_switch_joined(elem);
            info.playbackChannels = unsigned(Channels(elem, true).size());
            info.captureChannels = unsigned(Channels(elem, false).size());
            if (snd_mixer_selem_is_enumerated(elem)) {
                const int count = snd_mixer_selem_get_enum_items(elem);
                for (int item = 0; item < count; ++item) {
                    char name[64] = {};
                    // An item whose name cannot be read still gets an entry, an empty one, so that
                    // positions in enumItems stay equal to ALSA's item numbers.
                    if (snd_mixer_selem_get_enum_item_name(elem, unsigned(item), sizeof name, name) < 0) name[0] = 0;
                    info.enumItems.emplace_back(name);
                }
            }
            elements.push_back(std::move(info));
        }
        return elements;
    }

    // Lists the channels the element really has, in rising id order. Read and Write both index
    // this list, so value i means the same channel in each direction; ids may have gaps, so i is
    // not itself a channel id.
    static std::vector<snd_mixer_selem_channel_id_t> Channels(snd_mixer_elem_t* elem, bool playback)
    {
        std::vector<snd_mixer_selem_channel_id_t> channels;
        // SND_MIXER_SCHN_LAST is itself a valid channel, hence the inclusive bound.
        for (int channel = 0; channel <= SND_MIXER_SCHN_LAST; ++channel) {
            const auto id = static_cast<snd_mixer_selem_channel_id_t>(channel);
            if (playback ? snd_mixer_selem_has_playback_channel(elem, id) : snd_mixer_selem_has_capture_channel(elem, id))
                channels.push_back(id);
        }
        return channels;
    }

private:
    snd_mixer_t* m_mixer = nullptr;
    int m_error = 0;
};

// The card's name, else the control device's.
std::string DeviceName(const std::string& control)
{
    // Falls back to the control name when the device cannot be opened, the card info cannot be
    // read or the card's name is empty.
    snd_ctl_t* ctl = nullptr;
    std::string name = control;
    const std::lock_guard<std::mutex> guard(OpenLock());
    if (snd_ctl_open(&ctl, control.c_str(), 0) < 0) return name;
    snd_ctl_card_info_t* info = nullptr;
    snd_ctl_card_info_alloca(&info);
    if (snd_ctl_card_info(ctl, info) >= 0 && snd_ctl_card_info_get_name(info)[0]) name = snd_ctl_card_info_get_name(info);
    snd_ctl_close(ctl);
    return name;
}

// Scales a raw volume to 0..65535, rounded to nearest. With a range of 0..87, raw 44 gives 44 *
// 65535 / 87 = 33144.1, so 33144; ToRaw turns that into 43.9998, which rounds back to 44.
DWORD ToMixer(long raw, long minimum, long maximum)
{
    // An empty range, also the one left when no range was read, gives 0 instead of a division by
    // zero.
    if (maximum <= minimum) return 0;
    const double scaled = double(raw - minimum) * kFullScale / double(maximum - minimum);
    return DWORD(std::clamp<long long>(std::llround(scaled), 0, kFullScale));
}

long ToRaw(DWORD value, long minimum, long maximum)
{
    return minimum + long(std::llround(double(value) * double(maximum - minimum) / kFullScale));
}

// Keeps the mapping made at open and no ALSA handle. An element that has since disappeared makes
// Read or Write fail; it does not change the model.
class AlsaMixerDevice final : public IMixerDevice {
public:
    AlsaMixerDevice(std::string control, alsamixer::Mapping mapping)
        : m_control(std::move(control)), m_mapping(std::move(mapping))
    {
    }

    const MixerModel& Model() const override { return m_mapping.model; }

    MMRESULT Read(const MixerControlRef& ref, std::vector<DWORD>& values) override
    {
        return WithElements(ref, [&](const SimpleMixer& mixer, const Binding& binding) -> bool {
            // Sized by the model and zeroed first, so entries without a matching channel or item
            // stay 0.
            values.assign(MixerValueCount(m_mapping.model, ref), 0);
            if (binding.kind == Binding::Kind::CaptureSwitches) {
                for (size_t item = 0; item < values.size() && item < binding.items.size(); ++item) {
                    snd_mixer_elem_t* elem = mixer.Find(binding.items[item]);
                    if (!elem) return false;
                    int on = 0;
                    snd_mixer_selem_get_capture_switch(elem, SimpleMixer::Channels(elem, false).at(0), &on);
                    // Here 1 means the source is being captured, the opposite sense to the mute
                    // values below.
                    values[item] = on ? 1 : 0;
                }
                return true;
            }
            snd_mixer_elem_t* elem = mixer.Find(binding.element);
            if (!elem) return false;
            if (binding.kind == Binding::Kind::Enum) {
                unsigned selected = 0;
                if (snd_mixer_selem_get_enum_item(elem, SND_MIXER_SCHN_MONO, &selected) < 0) return false;
                // An enumeration reads as one flag per item: with item 2 of 4 selected the values
                // are 0, 0, 1, 0.
                for (size_t item = 0; item < values.size(); ++item) values[item] = item == selected ? 1 : 0;
                return true;
            }
            const bool playback = binding.kind == Binding::Kind::PlaybackVolume || binding.kind == Binding::Kind::PlaybackSwitch;
            const auto channels = SimpleMixer::Channels(elem, playback);
            long minimum = 0, maximum = 0;
            if (binding.kind == Binding::Kind::PlaybackVolume) snd_mixer_selem_get_playback_volume_range(elem, &minimum, &maximum);
            if (binding.kind == Binding::Kind::CaptureVolume) snd_mixer_selem_get_capture_volume_range(elem, &minimum, &maximum);
            for (size_t i = 0; i < values.size() && i < channels.size(); ++i) {
                long raw = 0;
                int on = 0;
                switch (binding.kind) {
                case Binding::Kind::PlaybackVolume: snd_mixer_selem_get_playback_volume(elem, channels[i], &raw); break;
                case Binding::Kind::CaptureVolume: snd_mixer_selem_get_capture_volume(elem, channels[i], &raw); break;
                case Binding::Kind::PlaybackSwitch: snd_mixer_selem_get_playback_switch(elem, channels[i], &on); break;
                default: snd_mixer_selem_get_capture_switch(elem, channels[i], &on); break;
                }
                const bool volume = binding.kind == Binding::Kind::PlaybackVolume || binding.kind == Binding::Kind::CaptureVolume;
                values[i] = volume ? ToMixer(raw, minimum, maximum) : (on ? 0 : 1);  // a switch on is not muted
            }
            return true;
        });
    }

    MMRESULT Write(const MixerControlRef& ref, const std::vector<DWORD>& values) override
    {
        return WithElements(ref, [&](const SimpleMixer& mixer, const Binding& binding) -> bool {
            if (binding.kind == Binding::Kind::CaptureSwitches) {
                for (size_t item = 0; item < values.size() && item < binding.items.size(); ++item) {
                    snd_mixer_elem_t* elem = mixer.Find(binding.items[item]);
                    // Stops at the first failure; switches already set keep their new state.
                    if (!elem || snd_mixer_selem_set_capture_switch_all(elem, values[item] ? 1 : 0) < 0) return false;
                }
                return true;
            }
            snd_mixer_elem_t* elem = mixer.Find(binding.element);
            if (!elem) return false;
            if (binding.kind == Binding::Kind::Enum) {
                // The position of the first value equal to 1 is the item number, the reverse of
                // Read. If none is 1, nothing is selected and the call fails.
                const auto selected = std::find(values.begin(), values.end(), 1u);
                return selected != values.end() &&
                       snd_mixer_selem_set_enum_item(elem, SND_MIXER_SCHN_MONO, unsigned(selected - values.begin())) >= 0;
            }
            const bool playback = binding.kind == Binding::Kind::PlaybackVolume || binding.kind == Binding::Kind::PlaybackSwitch;
            const auto channels = SimpleMixer::Channels(elem, playback);
            long minimum = 0, maximum = 0;
            if (binding.kind == Binding::Kind::PlaybackVolume) snd_mixer_selem_get_playback_volume_range(elem, &minimum, &maximum);
            if (binding.kind == Binding::Kind::CaptureVolume) snd_mixer_selem_get_capture_volume_range(elem, &minimum, &maximum);
            // One value is every channel's (design note 3 of Mixer.h).
            for (size_t i = 0; i < channels.size(); ++i) {
                // Channels beyond the last value repeat it: two values on four channels are
                // applied as first, second, second, second.
                const DWORD value = values[std::min(i, values.size() - 1)];
                int result = 0;
                switch (binding.kind) {
                case Binding::Kind::PlaybackVolume:
                    result = snd_mixer_selem_set_playback_volume(elem, channels[i], ToRaw(value, minimum, maximum));
                    break;
                case Binding::Kind::CaptureVolume:
                    result = snd_mixer_selem_set_capture_volume(elem, channels[i], ToRaw(value, minimum, maximum));
                    break;
                // The value is a mute flag, so 0 turns the switch on and anything else turns it
                // off.
                case Binding::Kind::PlaybackSwitch: result = snd_mixer_selem_set_playback_switch(elem, channels[i], !value); break;
                default: result = snd_mixer_selem_set_capture_switch(elem, channels[i], !value); break;
                }
                if (result < 0) return false;
            }
            return true;
        });
    }

private:
    // Runs action on a freshly loaded mixer and turns its bool into a result code. An unknown
    // reference is refused before the device is opened. The mixer closes on return, so an action
    // must not let element pointers escape.
    template <class Action>
    MMRESULT WithElements(const MixerControlRef& ref, Action action)
    {
        const auto binding = m_mapping.bindings.find(ref);
        if (binding == m_mapping.bindings.end()) return MMSYSERR_ERROR;
        const SimpleMixer mixer(m_control);
        if (!mixer.Ok()) {
            TraceAlsa("mixer", m_control, mixer.Error());
            return MMSYSERR_ERROR;
        }
        if (!action(mixer, binding->second)) {
            // The action reports only success or failure, so a fixed -EINVAL stands in for the
            // ALSA code in the trace.
            TraceAlsa("mixer element", binding->second.element, -EINVAL);
            return MMSYSERR_ERROR;
        }
        return MMSYSERR_NOERROR;
    }

    const std::string m_control;
    const alsamixer::Mapping m_mapping;
};

class AlsaMixerBackendImpl final : public MixerBackend {
public:
    explicit AlsaMixerBackendImpl(AlsaMixerConfig config) : m_config(std::move(config)) {}

    // Probes by opening and loading the whole mixer, then closes it at once; the answer is 0 or 1
    // and may change between calls.
    UINT DeviceCount() override { return SimpleMixer(m_config.control).Ok() ? 1 : 0; }

    MMRESULT Open(UINT id, std::unique_ptr<IMixerDevice>& device) override
    {
        if (id != 0) return MMSYSERR_BADDEVICEID;
        const SimpleMixer mixer(m_config.control);
        if (!mixer.Ok()) {
            TraceAlsa("mixer", m_config.control, mixer.Error());
            return MMSYSERR_NODRIVER;
        }
        // The elements are copied into the mapping here, so the device does not depend on this
        // mixer, which closes on return. On the error paths above, device is left untouched.
        device = std::make_unique<AlsaMixerDevice>(
            m_config.control, alsamixer::MapElements(DeviceName(m_config.control), mixer.Elements()));
        return MMSYSERR_NOERROR;
    }

private:
    const AlsaMixerConfig m_config;
};

}  // namespace

std::shared_ptr<MixerBackend> MakeAlsaMixerBackend(AlsaMixerConfig config)
{
    // Called before the backend exists, so it comes ahead of every open made through it.
    RouteAlsaErrors();
    return std::make_shared<AlsaMixerBackendImpl>(std::move(config));
}

}  // namespace kelm::platform
