// The driver's one pitch period table: 168 periods in samples at 11,025 Hz, falling from
// 247 (44.6 Hz) to 18 (612.5 Hz) in equal steps of log frequency. The prosody's contour,
// the song's pitch points and the unit joiner all index it; every index is clamped to it.
#pragma once

#include <array>

#include "platform/WinTypes.h"

namespace kelm::driver {

inline constexpr int kPitchPeriodCount = 168;
inline constexpr int kLastPitchIndex = kPitchPeriodCount - 1;
inline constexpr DWORD kPitchTableRate = 11025;

/// The table; entry i is round(247 x (18 / 247)^(i / 167)).
const std::array<WORD, kPitchPeriodCount>& PitchPeriodTable() noexcept;

/// Clamps an index to 0..167.
constexpr int ClampPitchIndex(int index) noexcept
{
    return index < 0 ? 0 : index > kLastPitchIndex ? kLastPitchIndex : index;
}

/// The period of an index (clamped) in samples at 11,025 Hz.
WORD PitchPeriodAt(int index) noexcept;

/// The index of a frequency: the number of entries greater than 11025 / hz, clamped to
/// 0..167 (0 for hz <= 0).
int PitchIndexOfHz(double hz) noexcept;

/// The period of an index (clamped) at another sampling rate: P x rate / 11,025, rounded
/// down, at least 1.
DWORD PitchPeriodAtRate(int index, DWORD rate) noexcept;

}  // namespace kelm::driver
