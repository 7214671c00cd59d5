/*
 * Expands stored unit samples to 16-bit PCM, by one table lookup per mu-law byte or by running an
 * IMA ADPCM predictor whose state lives for a single call; a short input just ends the output
 * early.
 */
#include "speech/driver/SampleDecode.h"

#include <algorithm>

#include "platform/SampleCoding.h"

namespace kelm::driver {

void DecodeMuLaw(std::span<const BYTE> codes, std::span<SHORT> out) noexcept
{
    const size_t count = std::min(codes.size(), out.size());
    for (size_t i = 0; i < count; ++i) out[i] = kelm::platform::kMuLawTable[codes[i]];
}

void DecodeImaNibbles(std::span<const BYTE> nibbles, std::span<SHORT> out) noexcept
{
    using kelm::platform::kImaIndexChange;
    using kelm::platform::kImaLastStepIndex;
    using kelm::platform::kImaStepTable;
    int predictor = 0;
    int index = 0;
    const size_t count = std::min(out.size(), 2 * nibbles.size());
    for (size_t i = 0; i < count; ++i) {
        const BYTE byte = nibbles[i / 2];
        const int code = i % 2 == 0 ? byte >> 4 : byte & 0x0F;
        const int magnitude = code & 7;
        int difference = ((2 * magnitude + 1) * kImaStepTable[index]) >> 3;
        // Negated after the shift, so both signs shrink alike: magnitude 7 at step 7 gives 105 >>
        // 3 = 13, or -13 with the sign bit.
        if (code & 8) difference = -difference;
        predictor = std::clamp(predictor + difference, -32768, 32767);
        index = std::clamp(index + kImaIndexChange[magnitude], 0, kImaLastStepIndex);
        out[i] = static_cast<SHORT>(predictor);
    }
}

}  // namespace kelm::driver
