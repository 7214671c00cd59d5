// Decoding of our four-bit IMA ADPCM variant (WAV format tag 0xDA03): standard IMA ADPCM
// blocks of 1,152 bytes whose data bytes carry the high nibble first.
#pragma once

#include <cstddef>
#include <span>

#include "platform/WinTypes.h"

namespace kelm::audio {

inline constexpr DWORD kImaBlockBytes = 1152;

/// Samples (over all channels) a full block decodes to: 2,297 for one channel, 2,290 for two.
DWORD ImaSamplesPerBlock(DWORD channels) noexcept;

/// Samples (over all channels) that `bytes` of a block decode to: the header samples plus
/// two per data byte, counting for two channels only whole groups of 8 data bytes; 0 for a
/// block that holds no more than its headers.
DWORD ImaSamplesInBlock(DWORD bytes, DWORD channels) noexcept;

/// Decodes one block (1 or 2 channels) into interleaved 16-bit samples; returns the samples
/// written (ImaSamplesInBlock(block.size(), channels), never more than out holds). A step
/// index outside 0 ... 88 in a damaged header is held to the table.
size_t DecodeImaVariantBlock(std::span<const BYTE> block, DWORD channels, std::span<short> out) noexcept;

}  // namespace kelm::audio
