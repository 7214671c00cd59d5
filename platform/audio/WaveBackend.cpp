/*
 * Turns a backend name into a wave backend and keeps the one for new devices in a single slot per
 * process. CurrentWaveBackend fills an empty slot from KELM_AUDIO; SetWaveBackend replaces its
 * content. Both work under the slot's lock and share ownership, so a replaced backend lives on
 * while a device still holds it.
 */
#include "platform/audio/WaveBackend.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/audio/AlsaWaveBackend.h"
#include "platform/audio/TestWaveDevice.h"
#include "platform/Trace.h"

namespace kelm::platform {
namespace {

class NullWaveBackend final : public WaveBackend {
public:
    UINT DeviceCount(WaveDirection) override { return 0; }
    MMRESULT OpenStream(WaveDirection, const WavePcmFormat&, std::unique_ptr<IWaveStream>&) override
    {
        return MMSYSERR_NODRIVER;
    }
};

struct Selection {
    std::mutex lock;
    // Null means not chosen yet: the next CurrentWaveBackend reads KELM_AUDIO again.
    std::shared_ptr<WaveBackend> backend;
};

Selection& Selected()
{
    static Selection* selection = new Selection;  // never destroyed: device threads may outlive main
    return *selection;
}

}  // namespace

std::shared_ptr<WaveBackend> MakeNullWaveBackend() { return std::make_shared<NullWaveBackend>(); }

std::shared_ptr<WaveBackend> MakeWaveBackend(std::string_view choice)
{
    if (choice.empty() || choice == "alsa" || choice.starts_with("alsa:")) {
        AlsaWaveConfig config;
        // "alsa:hw:0" gives "hw:0" for both directions; a bare "alsa:" keeps the config's
        // defaults.
        if (choice.starts_with("alsa:") && choice.size() > 5) config.outputPcm = config.inputPcm = std::string(choice.substr(5));
        if (auto alsa = MakeAlsaWaveBackend(config)) return alsa;
        return MakeNullWaveBackend();
    }
    if (choice == "test") {
        // A program run on the test device: each output may go to a WAV file, and every
        // input may capture a WAV file from its start, then silence; else a sine.
        auto device = std::make_shared<TestWaveDevice>();
        device->SetKeepOutput(false);
        if (const char* out = std::getenv("KELM_TEST_AUDIO_OUT"); out && *out) device->SetOutputFile(out);
        TestInput input;
        input.kind = TestInput::Kind::Sine;
        if (const char* in = std::getenv("KELM_TEST_AUDIO_IN"); in && *in) {
            input.kind = TestInput::Kind::WavFile;
            input.wavPath = in;
            input.end = TestInput::End::Silence;
        }
        device->SetInput(input);
        return device;
    }
    if (choice != "null") {
        // A string_view need not end in a zero byte, so the precision bounds what is printed.
        TraceFormat("@KELM_AUDIO=%.*s: unknown backend, no wave device", static_cast<int>(choice.size()),
                    choice.data());
    }
    return MakeNullWaveBackend();
}

std::shared_ptr<WaveBackend> CurrentWaveBackend()
{
    Selection& selection = Selected();
    std::lock_guard<std::mutex> guard(selection.lock);
    // Choosing under the lock keeps two first callers from making two backends; the mutex is not
    // recursive, so MakeWaveBackend must not come back here.
    if (!selection.backend) {
        const char* choice = std::getenv("KELM_AUDIO");
        selection.backend = MakeWaveBackend(choice ? choice : "");
    }
    return selection.backend;
}

void SetWaveBackend(std::shared_ptr<WaveBackend> backend)
{
    Selection& selection = Selected();
    std::lock_guard<std::mutex> guard(selection.lock);
    // If this drops the last reference, the old backend's destructor runs under the lock.
    selection.backend = std::move(backend);
}

}  // namespace kelm::platform
