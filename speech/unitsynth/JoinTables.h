// What it costs the unit search to join two recorded units between two phonemes.
#pragma once

#include "platform/WinTypes.h"

namespace kelm::unitsynth {

/// The context weight of a join whose right side starts with `right` and whose left side
/// ends with `left` (an overlap inside one phoneme has right == left): -999 (a join no
/// listener misses, inside or between vowels) to +600 (a join in silence). Symbols outside
/// "6".."^" weigh 0.
int ContextWeight(BYTE right, BYTE left) noexcept;

/// How well a recorded neighbour stands in for the wanted one: 100 the same phoneme, down
/// to 50 for phonemes of unlike kinds; 512 when either is no phoneme symbol (a unit's
/// first phoneme has no neighbour to compare).
int MatchValue(BYTE recorded, BYTE wanted) noexcept;

}  // namespace kelm::unitsynth
