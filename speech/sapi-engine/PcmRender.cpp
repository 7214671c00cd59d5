/*
 * Collects the generator's 16-bit samples into one vector while holding RenderLock, then, with the
 * lock released, halves the rate if asked and packs the result as 16-bit or 8-bit data. Both early
 * exits reset the generator before the lock goes to the next caller.
 */
#include "speech/sapi-engine/PcmRender.h"

#include <mutex>

#include "platform/ByteCodec.h"
#include "platform/Trace.h"
#include "speech/driver/PostProcess.h"
#include "speech/driver/quodrv32.h"

namespace kelm::velsapi {
namespace {

constexpr platform::TraceTag kTrace("VelSapi render");

}  // namespace

std::optional<std::vector<BYTE>> RenderReading(const char* reading, const WaveChoice& wave,
                                               const std::function<bool()>& cancelled)
{
    std::vector<SHORT> samples;
    {
        const std::lock_guard<std::recursive_mutex> guard(RenderLock());
        std::vector<BYTE> step(kRenderStepBytes);
        for (int continuation = 0;; continuation = 1) {
            if (cancelled && cancelled()) {
                VMGeneratePcmReset();
                return std::nullopt;
            }
            int length = 0;
            const int result = VMGeneratePcm(reading, continuation, step.data(), kRenderStepBytes, &length, 16);
            if (result < 0) {
                kTrace("the generator failed on %s", reading);
                VMGeneratePcmReset();
                return std::nullopt;
            }
            // The step's samples are kept before its result is tested, so the last step, which
            // answers 0, still adds its data; an odd last byte is left out.
            for (int at = 0; at + 1 < length; at += 2) samples.push_back(static_cast<SHORT>(platform::LoadLe16(&step[at])));
            if (result == 0) break;
        }
    }
    if (wave.halving) {
        driver::CHalver halver;
        samples.resize(halver.Process(samples));
    }
    std::vector<BYTE> bytes;
    if (wave.bits == 8) {
        bytes.reserve(samples.size());
        // The high byte moves from signed to unsigned: -32768 gives 0, 0 gives 128 and 32767 gives
        // 255.
        for (const SHORT sample : samples) bytes.push_back(static_cast<BYTE>((sample >> 8) + 128));
    } else {
        bytes.resize(samples.size() * 2);
        for (size_t i = 0; i < samples.size(); ++i) platform::StoreLe16(&bytes[2 * i], static_cast<WORD>(samples[i]));
    }
    return bytes;
}

}  // namespace kelm::velsapi
