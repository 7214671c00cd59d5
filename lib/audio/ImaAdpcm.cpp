/*
 * Decodes one block of 4-bit codes into interleaved 16-bit samples. The sample count is worked out
 * first and checked against the output, then each channel's header gives its first sample and
 * starting step index. Every later nibble builds on the state the one before it left, and no state
 * outlives the block.
 */
#include "lib/audio/ImaAdpcm.h"

#include <algorithm>
#include <array>

#include "platform/SampleCoding.h"

namespace kelm::audio {

namespace {

using kelm::platform::kImaIndexChange;
using kelm::platform::kImaLastStepIndex;
using kelm::platform::kImaStepTable;

struct ChannelState {
    int sample = 0;
    int index = 0;

    short Decode(int code) noexcept
    {
        const int step = kImaStepTable[index];
        // Each shift drops its own fraction, so the terms must stay separate to match the encoder.
        // With step 16, code 5 gives 2 + 16 + 4 = 22 and code 13 gives -22.
        int difference = step >> 3;
        if (code & 4) difference += step;
        if (code & 2) difference += step >> 1;
        if (code & 1) difference += step >> 2;
        if (code & 8) difference = -difference;
        sample = std::clamp(sample + difference, -32768, 32767);
        index = std::clamp(index + kImaIndexChange[code & 7], 0, kImaLastStepIndex);
        return static_cast<short>(sample);
    }
};

// Header of one channel: the first sample, then the step index as a 16-bit value.
ChannelState ReadHeader(const BYTE* header) noexcept
{
    ChannelState state;
    state.sample = static_cast<short>(header[0] | (header[1] << 8));
    state.index = std::clamp<int>(static_cast<short>(header[2] | (header[3] << 8)), 0, kImaLastStepIndex);
    return state;
}

}  // namespace

DWORD ImaSamplesPerBlock(DWORD channels) noexcept
{
    return ImaSamplesInBlock(kImaBlockBytes, channels);
}

DWORD ImaSamplesInBlock(DWORD bytes, DWORD channels) noexcept
{
    if (channels == 0 || bytes <= 4 * channels) return 0;
    DWORD dataBytes = bytes - 4 * channels;
    // The stereo loop consumes 8 bytes a round, so a partial group must not count: 30 bytes leave
    // 22 of data, cut to 16, hence 2 + 32 = 34 samples.
    if (channels > 1) dataBytes -= dataBytes % (4 * channels);
    return channels + 2 * dataBytes;
}

size_t DecodeImaVariantBlock(std::span<const BYTE> block, DWORD channels, std::span<short> out) noexcept
{
    if (channels != 1 && channels != 2) return 0;
    const size_t samples = ImaSamplesInBlock(static_cast<DWORD>(std::min<size_t>(block.size(), kImaBlockBytes)), channels);
    // An output too small for the whole block gets nothing, not a part.
    if (samples == 0 || samples > out.size()) return 0;
    ChannelState states[2];
    for (DWORD c = 0; c < channels; ++c) {
        states[c] = ReadHeader(block.data() + 4 * c);
        out[c] = static_cast<short>(states[c].sample);
    }
    const BYTE* data = block.data() + 4 * channels;
    size_t written = channels;
    if (channels == 1) {
        for (; written < samples; ++data) {
            out[written++] = states[0].Decode(*data >> 4);
            out[written++] = states[0].Decode(*data & 0x0F);
        }
        return written;
    }
    // Groups of 8 bytes: 4 for the left channel (8 samples), then 4 for the right.
    for (; written < samples; data += 8) {
        for (DWORD c = 0; c < 2; ++c) {
            const BYTE* bytes = data + 4 * c;
            for (int i = 0; i < 4; ++i) {
                // High nibble first: for the right channel, byte 1 fills offsets 5 and 7 of the
                // group's 16 samples.
                out[written + 2 * (2 * i) + c] = states[c].Decode(bytes[i] >> 4);
                out[written + 2 * (2 * i + 1) + c] = states[c].Decode(bytes[i] & 0x0F);
            }
        }
        written += 16;
    }
    return written;
}

}  // namespace kelm::audio
