/*
 * Keeps a table of mixer devices in memory and answers the mixer backend calls from it. The
 * constructor completes the table, and Open then hands out device objects that read and write the
 * same State under its one mutex, so a value set through a device shows up in Values and the other
 * way round. InjectedFailure counts calls by kind and reports the failure that FailCall has
 * planned. MakeTestSoundCard builds one ready table to pass to the constructor.
 */
#include "platform/audio/TestMixer.h"

#include <algorithm>
#include <mutex>
#include <optional>

namespace kelm::platform {

namespace {
constexpr size_t kCallKinds = 6;  // MixerCall's values
}

// Held by shared_ptr from the mixer and from each device it opened, so it lives until the last of
// them is gone. The lock guards everything below it.
struct TestMixer::State {
    struct Fault {
        int64_t at = 0;  // the call count that fails
        MMRESULT code = MMSYSERR_NOERROR;
    };

    mutable std::mutex lock;
    std::vector<Device> devices;
    int64_t calls[kCallKinds] = {};
    std::optional<Fault> faults[kCallKinds];
};

namespace {

class TestMixerDevice final : public IMixerDevice {
public:
    TestMixerDevice(std::shared_ptr<TestMixer::State> state, size_t index, MixerModel model)
        : m_state(std::move(state)), m_index(index), m_model(std::move(model))
    {
    }
    // Needs no lock: the model is the device's own const copy, while the values stay in the shared
    // State.
    const MixerModel& Model() const override { return m_model; }
    MMRESULT Read(const MixerControlRef& ref, std::vector<DWORD>& values) override
    {
        const std::lock_guard<std::mutex> guard(m_state->lock);
        values = m_state->devices[m_index].values[ref];
        return MMSYSERR_NOERROR;
    }
    MMRESULT Write(const MixerControlRef& ref, const std::vector<DWORD>& values) override
    {
        const std::lock_guard<std::mutex> guard(m_state->lock);
        m_state->devices[m_index].values[ref] = values;
        return MMSYSERR_NOERROR;
    }

private:
    const std::shared_ptr<TestMixer::State> m_state;
    const size_t m_index;
    const MixerModel m_model;
};

// Every control gets values of its own count: those given, else the starting ones.
void CompleteValues(TestMixer::Device& device)
{
    const MixerModel& model = device.model;
    for (size_t d = 0; d < model.destinations.size(); ++d) {
        const MixerDestinationModel& destination = model.destinations[d];
        // Runs one step more than there are sources, because step 0 stands for the destination's
        // own line. With two sources the steps 0, 1, 2 give kDestinationLine, source 0, source 1.
        for (size_t s = 0; s <= destination.sources.size(); ++s) {
            const size_t source = s == 0 ? MixerControlRef::kDestinationLine : s - 1;
            const MixerLineModel& line = MixerLineOf(model, {d, source, 0});
            for (size_t c = 0; c < line.controls.size(); ++c) {
                const MixerControlRef ref{d, source, c};
                std::vector<DWORD>& values = device.values[ref];
                // Keeps the given values, pads with 0 and cuts any surplus; a control left out of
                // the table starts from the empty vector that the lookup above has just inserted.
                values.resize(MixerValueCount(model, ref), 0);
                // A MUX must have exactly one item at 1. {0, 1} stays as given, while {0, 0} and
                // {1, 1} both become {1, 0}.
                if (line.controls[c].type == MIXERCONTROL_CONTROLTYPE_MUX && !values.empty() &&
                    std::count(values.begin(), values.end(), 1u) != 1) {
                    std::fill(values.begin(), values.end(), 0);
                    values[0] = 1;
                }
            }
        }
    }
}

}  // namespace

TestMixer::TestMixer(std::vector<Device> devices) : m_state(std::make_shared<State>())
{
    // Completed before the move into the State and without the lock, as no other object can reach
    // the State yet.
    for (Device& device : devices) CompleteValues(device);
    m_state->devices = std::move(devices);
}

TestMixer::~TestMixer() = default;

std::vector<DWORD> TestMixer::Values(size_t device, const MixerControlRef& ref) const
{
    const std::lock_guard<std::mutex> guard(m_state->lock);
    if (device >= m_state->devices.size()) return {};
    // Uses find, since operator[] would add an entry for an unknown control, and does not compile
    // on this const path either.
    const auto found = m_state->devices[device].values.find(ref);
    return found == m_state->devices[device].values.end() ? std::vector<DWORD>{} : found->second;
}

void TestMixer::SetValues(size_t device, const MixerControlRef& ref, std::vector<DWORD> values)
{
    const std::lock_guard<std::mutex> guard(m_state->lock);
    if (device < m_state->devices.size()) m_state->devices[device].values[ref] = std::move(values);
}

void TestMixer::FailCall(MixerCall call, int nth, MMRESULT code)
{
    const std::lock_guard<std::mutex> guard(m_state->lock);
    const auto kind = static_cast<size_t>(call);
    // Turns the relative nth into an absolute count: after 3 calls of a kind, nth = 2 fails call
    // 5. Each kind holds one fault, so a new one replaces the one still waiting.
    m_state->faults[kind] = State::Fault{m_state->calls[kind] + nth, code};
}

UINT TestMixer::DeviceCount()
{
    const std::lock_guard<std::mutex> guard(m_state->lock);
    return UINT(m_state->devices.size());
}

MMRESULT TestMixer::Open(UINT id, std::unique_ptr<IMixerDevice>& device)
{
    const std::lock_guard<std::mutex> guard(m_state->lock);
    if (id >= m_state->devices.size()) return MMSYSERR_BADDEVICEID;
    device = std::make_unique<TestMixerDevice>(m_state, id, m_state->devices[id].model);
    return MMSYSERR_NOERROR;
}

MMRESULT TestMixer::InjectedFailure(MixerCall call)
{
    const std::lock_guard<std::mutex> guard(m_state->lock);
    const auto kind = static_cast<size_t>(call);
    // Counts the call whether or not a fault is set, as FailCall builds on this total.
    const int64_t count = ++m_state->calls[kind];
    std::optional<State::Fault>& fault = m_state->faults[kind];
    if (!fault || fault->at != count) return MMSYSERR_NOERROR;
    // Copied out first, because reset destroys the Fault that the code is read from. The reset
    // makes a fault fire once.
    const MMRESULT code = fault->code;
    fault.reset();
    return code;
}

TestMixer::Device MakeTestSoundCard()
{
    const auto line = [](DWORD type, DWORD channels, const char* name, std::vector<MixerControlModel> controls) {
        return MixerLineModel{type, channels, name, std::move(controls)};
    };
    const MixerControlModel volume = MakeMixerControl(MIXERCONTROL_CONTROLTYPE_VOLUME);
    const MixerControlModel mute = MakeMixerControl(MIXERCONTROL_CONTROLTYPE_MUTE);
    TestMixer::Device card;
    card.model.name = "Test Sound Card";
    card.model.destinations = {
        {line(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, 2, "Speakers", {volume, mute}),
         {line(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, 2, "Wave", {volume, mute}),
          line(MIXERLINE_COMPONENTTYPE_SRC_LINE, 2, "Line In", {volume, mute}),
          line(MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, 1, "Microphone", {volume, mute}),
          line(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC, 2, "CD Audio", {volume, mute})}},
        {line(MIXERLINE_COMPONENTTYPE_DST_WAVEIN, 2, "Recording",
              {volume, MakeMixerControl(MIXERCONTROL_CONTROLTYPE_MUX, {0, 1})}),
         {line(MIXERLINE_COMPONENTTYPE_SRC_LINE, 2, "Line In", {volume, mute}),
          line(MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, 1, "Microphone", {volume, mute})}},
    };
    const DWORD threeQuarters = 49151;
    // Keys are {destination, source, control}, numbered in the order of the tables above. Controls
    // without an entry here, such as the mutes, are filled in when the card is given to a
    // TestMixer.
    card.values[{0, MixerControlRef::kDestinationLine, 0}] = {threeQuarters, threeQuarters};
    card.values[{0, 0, 0}] = {threeQuarters, threeQuarters};
    card.values[{1, MixerControlRef::kDestinationLine, 0}] = {threeQuarters, threeQuarters};
    card.values[{1, MixerControlRef::kDestinationLine, 1}] = {0, 1};  // the microphone records
    card.values[{1, 1, 0}] = {threeQuarters};
    return card;
}

}  // namespace kelm::platform
