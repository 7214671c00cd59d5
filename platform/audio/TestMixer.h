// A mixer backend that needs no sound card: devices given as tables in code, their values
// kept in memory where the test reads and sets them, and a chosen call made to fail. Tests
// install it with SetMixerBackend; KELM_MIXER=test offers MakeTestSoundCard.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "platform/audio/MixerBackend.h"

namespace kelm::platform {

/// Thread-safe; the values are shared with the devices opened from it, which may outlive it.
class TestMixer final : public MixerBackend {
public:
    /// A device: its lines and controls, and the values controls start with (a control left
    /// out starts at 0, a MUX with its first item selected).
    struct Device {
        MixerModel model;
        std::map<MixerControlRef, std::vector<DWORD>> values;
    };

    explicit TestMixer(std::vector<Device> devices);
    ~TestMixer() override;
    TestMixer(const TestMixer&) = delete;
    TestMixer& operator=(const TestMixer&) = delete;

    /// The values a control of device `device` holds now; empty for an unknown control.
    std::vector<DWORD> Values(size_t device, const MixerControlRef& ref) const;
    void SetValues(size_t device, const MixerControlRef& ref, std::vector<DWORD> values);
    /// Makes the nth next call of that kind (1 = the very next) fail with `code`.
    void FailCall(MixerCall call, int nth, MMRESULT code);

    UINT DeviceCount() override;
    [[nodiscard]] MMRESULT Open(UINT id, std::unique_ptr<IMixerDevice>& device) override;
    [[nodiscard]] MMRESULT InjectedFailure(MixerCall call) override;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

/// "Test Sound Card": speakers (stereo volume and mute) with the wave out, line, microphone
/// and CD as sources; the recording side (stereo volume) with line and microphone (volume
/// and mute each) chosen by a MUX, the microphone selected.
TestMixer::Device MakeTestSoundCard();

}  // namespace kelm::platform
