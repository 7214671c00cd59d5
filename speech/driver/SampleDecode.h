// Decoding of the driver's stored unit samples: G.711 mu-law bytes and four-bit IMA ADPCM
// nibbles coded from a clean state at the start of each unit part, bit-exact with sox's
// raw "ima" reader.
#pragma once

#include <span>

#include "platform/WinTypes.h"

namespace kelm::driver {

/// The unit gain in Q14 (the product of two gain bytes of 128).
inline constexpr int kUnityGainQ14 = 16384;

/// Expands mu-law codes; out.size() must equal codes.size().
void DecodeMuLaw(std::span<const BYTE> codes, std::span<SHORT> out) noexcept;

/// Decodes out.size() samples from nibbles, the high nibble of each byte first, starting
/// from predictor 0 and step index 0. Each difference is ((2 x magnitude + 1) x step) >> 3,
/// as sox computes it, and the predictor saturates at the 16-bit rails. `nibbles` must hold
/// (out.size() + 1) / 2 bytes; fewer decode fewer samples (the rest of out untouched).
void DecodeImaNibbles(std::span<const BYTE> nibbles, std::span<SHORT> out) noexcept;

}  // namespace kelm::driver
