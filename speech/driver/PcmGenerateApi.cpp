// The driver's exports of mode switches and PCM generation (quodrv32.h).
#include <cstring>
#include <new>
#include <vector>

#include "platform/Trace.h"
#include "speech/driver/DriverSettings.h"
#include "speech/driver/SpeechBlocks.h"
#include "speech/driver/quodrv32.h"

namespace kelm::driver {
namespace {

constexpr platform::TraceTag kTrace("quodrv32 PCM");
constexpr int kFastForwardSpeed = 8;

int32_t g_memoryMode = 0;

}  // namespace
}  // namespace kelm::driver

using namespace kelm::driver;

// The argument is ignored: each call stores 0 and returns it.
int SetWaveDataMemMode(int) { return g_memoryMode = 0; }

int GetWaveDataMemMode(void) { return g_memoryMode; }

// Returns the resulting mode, 0 or 1. A request for the mode already set returns early and leaves
// the speed alone. From speed 5, switching on saves 5 and sets 8; switching off sets 5 again and
// leaves -1 in the saved slot.
int SetHayaokuriMode(int on)
{
    DriverSettings& settings = Settings();
    const bool wanted = on != 0;
    if (wanted == (settings.FastForward() != 0)) return settings.FastForward();
    if (wanted) {
        // Only the first switch on keeps the speed: a second one would keep speed 8.
        if (settings.SavedSpeed() < 0) settings.SavedSpeed() = settings.Current().speed;
        VMSetFunction(0, 3, kFastForwardSpeed);
    } else if (settings.SavedSpeed() >= 0) {
        const int32_t saved = settings.SavedSpeed();
        // A negative value means no speed is saved, so the speed is copied out before the slot is
        // cleared.
        settings.SavedSpeed() = -1;
        VMSetFunction(0, 3, saved);
    }
    return settings.FastForward() = wanted ? 1 : 0;
}

int GetHayaokuriMode(void) { return Settings().FastForward(); }

// Any nonzero argument counts as 1, and the result is read back from the settings.
int SetWaveDataEchoMode(int echo)
{
    Settings().SetEcho(echo != 0 ? 1 : 0);
    return Settings().Current().echo;
}

int GetWaveDataEchoMode(void) { return Settings().Current().echo; }

int SetDownSamplingMode(int on) { return Settings().DownSampling() = on; }

int GetDownSamplingMode(void) { return Settings().DownSampling(); }

int SetDictInfoA(int info) { return Settings().DictInfo() = info; }

int GetDictInfoA(void) { return Settings().DictInfo(); }

// With continuation 0 a new text is started; otherwise the next samples of the current one are
// fetched, and text must still be non-null though it is not read. Returns -1 on failure, 0 when
// there is nothing to generate, else the generator's own result.
int VMGeneratePcm(const char* text, int continuation, void* buffer, int size, int* length, int bits)
{
    // Cleared first so that every early return and failure reports no data.
    if (length) *length = 0;
    if (!text || !buffer || size < 2) return -1;
    CSpeechBlocks& generator = PcmGenerator();
    try {
        if (continuation == 0) {
            generator.Reset();
            if (text[0] == '\0') return 0;
            DriverSettings& settings = Settings();
            const FrontStepResult front = settings.FrontStep(text);
            if (front.reading.empty()) return 0;
            PostChoices choices;
            choices.q = settings.Current().q != 0;
            choices.fastForward = settings.FastForward() != 0;
            // A non-negative echo from the front step overrides the setting for this text.
            choices.echo = (front.echo >= 0 ? front.echo : settings.Current().echo) != 0;
            choices.downSampling = settings.DownSampling() != 0;
            if (generator.Start(front.reading, choices) == blocks_status::kFailed) return -1;
        } else if (!generator.Generating()) {
            return 0;
        }
        // The caller's buffer need not be aligned for 16-bit samples: filled through a copy.
        std::vector<SHORT> samples(static_cast<size_t>(size) / 2);
        size_t written = 0;
        const int result = generator.Next(samples, written);
        if (result == blocks_status::kFailed) return -1;
        auto* out = static_cast<BYTE*>(buffer);
        if (bits == 8) {
            // Keeps the high byte and shifts it to unsigned: -32768 gives 0, 0 gives 128, 32767
            // gives 255. As at most size / 2 samples are fetched, 8-bit output fills no more than
            // half the buffer.
            for (size_t i = 0; i < written; ++i) out[i] = static_cast<BYTE>((samples[i] >> 8) + 128);
            if (length) *length = static_cast<int>(written);
        } else {
            for (size_t i = 0; i < written; ++i) {
                const auto sample = static_cast<WORD>(samples[i]);
                // Low byte first: sample -2 (0xFFFE) is written as FE, FF.
                out[2 * i] = static_cast<BYTE>(sample);
                out[2 * i + 1] = static_cast<BYTE>(sample >> 8);
            }
            // The length counts bytes, not samples.
            if (length) *length = static_cast<int>(2 * written);
        }
        return result;
    } catch (const std::bad_alloc&) {
        kTrace("VMGeneratePcm: out of memory");
        generator.Reset();
        return -1;
    }
}

void VMGeneratePcmReset(void) { PcmGenerator().Reset(); }
