// The unit command stream of one clause: its timed phonemes looked up by their neighbours in
// a voice section and laid as unit records (UnitCommands.h) whose periods follow the clause's
// pitch contour, for the chunk generator to play.
//
// Design notes:
// (1) Each phoneme's unit is the entry of (previous, current, next); pauses with a length
//     count as silence (0), pauses without one are passed over. A context with no entry
//     backs off to the neighbours' classes (devoiced vowels to voiced, consonants and the
//     geminate to silence), then to (0, current, 0); only a pause takes (0, 0, 0). A
//     phoneme with no unit at all is laid as silence of its length (traced), so the clause
//     keeps its timing.
// (2) A phoneme's target is its length in samples plus what the phoneme before left over
//     (signed: a unit longer than its target shortens the next one).
// (3) Every voiced period laid is P[min(c, 167)] x (samples per ms) / 11, c the contour at
//     the sample where the period starts.
// (4) A pause lays its unit's quiet first period and silence for the rest; the clause's last
//     pause ends the stream with an end record of that silence's length (the output's
//     trailing silence then comes with the end), otherwise the end record lasts 1 sample.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/WinTypes.h"
#include "speech/driver/MoraTiming.h"
#include "speech/driver/VoiceDictionary.h"

namespace kelm::driver {

/// The gain factor (128 = 1.0, in the high byte of the stream's 192 record) of volume V
/// 0..9 with high tone T 0..1 (both clamped); V9 is full scale either way.
BYTE VolumeGain(int volume, int highTone) noexcept;
/// The tone filter coefficient of high tone T: 0, or -102 (brighter) for T1.
int8_t ToneCoefficient(int highTone) noexcept;
/// The gain of the last vowel before a falling clause end ("。").
inline constexpr BYTE kFallingEndGain = 90;

/// The context codes a neighbour backs off to: devoiced i and u to the voiced vowels,
/// consonants and the geminate to silence, the rest (vowels, N, silence) as they are.
int NeighbourClass(int code) noexcept;

/// The entry of a phoneme in context by design note 1; false when none is found.
bool FindContextUnit(const VoiceDictionary& dictionary, int section, int previous, int current, int next,
                     UnitEntry& entry) noexcept;

/// The stream of one timed clause over its contour (one index per 8 ms frame) at the
/// settings' volume and high tone, from `section` (1 male, 2 female) of `dictionary`.
/// Empty when the clause holds no phoneme and no pause with a length.
std::vector<BYTE> BuildUnitStream(const TimedClause& clause, std::span<const uint16_t> contour,
                                  const ClauseSettings& settings, const VoiceDictionary& dictionary, int section);

}  // namespace kelm::driver
