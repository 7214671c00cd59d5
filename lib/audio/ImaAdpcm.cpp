#include "lib/audio/ImaAdpcm.h"

#include <algorithm>
#include <array>

namespace kelm::audio {

namespace {

constexpr std::array<int, 89> kStepTable = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

constexpr std::array<int, 16> kIndexTable = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

constexpr int kLastIndex = static_cast<int>(kStepTable.size()) - 1;

struct ChannelState {
    int sample = 0;
    int index = 0;

    short Decode(int code) noexcept
    {
        const int step = kStepTable[index];
        int difference = step >> 3;
        if (code & 4) difference += step;
        if (code & 2) difference += step >> 1;
        if (code & 1) difference += step >> 2;
        if (code & 8) difference = -difference;
        sample = std::clamp(sample + difference, -32768, 32767);
        index = std::clamp(index + kIndexTable[code], 0, kLastIndex);
        return static_cast<short>(sample);
    }
};

// Header of one channel: the first sample, then the step index as a 16-bit value.
ChannelState ReadHeader(const BYTE* header) noexcept
{
    ChannelState state;
    state.sample = static_cast<short>(header[0] | (header[1] << 8));
    state.index = std::clamp<int>(static_cast<short>(header[2] | (header[3] << 8)), 0, kLastIndex);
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
    if (channels > 1) dataBytes -= dataBytes % (4 * channels);
    return channels + 2 * dataBytes;
}

size_t DecodeImaVariantBlock(std::span<const BYTE> block, DWORD channels, std::span<short> out) noexcept
{
    if (channels != 1 && channels != 2) return 0;
    const size_t samples = ImaSamplesInBlock(static_cast<DWORD>(std::min<size_t>(block.size(), kImaBlockBytes)), channels);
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
                out[written + 2 * (2 * i) + c] = states[c].Decode(bytes[i] >> 4);
                out[written + 2 * (2 * i + 1) + c] = states[c].Decode(bytes[i] & 0x0F);
            }
        }
        written += 16;
    }
    return written;
}

}  // namespace kelm::audio
