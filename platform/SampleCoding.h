// The sample codings our audio files and voice files store: the G.711 mu-law expansion and
// the IMA ADPCM step tables. Header-only constant tables, free of OS headers, so the audio
// decoders and the speech voice readers share one copy.
#pragma once

#include <array>

#include "platform/WinTypes.h"

namespace kelm::platform {

/// G.711 mu-law expansion: the code's complement holds sign, 3-bit segment and 4-bit
/// mantissa; the result is the 14-bit value scaled to 16 bits, as sox expands it.
constexpr std::array<SHORT, 256> MakeMuLawTable() noexcept
{
    std::array<SHORT, 256> table{};
    for (int code = 0; code < 256; ++code) {
        const int inverted = ~code & 0xFF;
        const int magnitude = (((inverted & 0x0F) << 3) + 0x84) << ((inverted & 0x70) >> 4);
        table[code] = static_cast<SHORT>((inverted & 0x80) ? 0x84 - magnitude : magnitude - 0x84);
    }
    return table;
}
inline constexpr std::array<SHORT, 256> kMuLawTable = MakeMuLawTable();

/// IMA ADPCM quantiser steps, by step index 0 ... 88.
inline constexpr std::array<int, 89> kImaStepTable = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

/// IMA ADPCM step index change by a code's magnitude (its low three bits).
inline constexpr std::array<int, 8> kImaIndexChange = {-1, -1, -1, -1, 2, 4, 6, 8};

inline constexpr int kImaLastStepIndex = static_cast<int>(kImaStepTable.size()) - 1;

}  // namespace kelm::platform
