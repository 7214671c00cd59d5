// Internal to speech/unitsynth: the values of the timing and pitch tables that are ours
// to choose (ProsodyTables.cpp says how each was chosen).
#pragma once

#include <cstddef>

#include "platform/WinTypes.h"

namespace kelm::unitsynth::tables {

/// A mora's lengths in ms at normal speed.
struct MoraLengths {
    int consonant = 0;
    int vowel = 0;
};

/// The lengths of a mora of consonant class 1..30 (0: none) and vowel code (31..38, 48,
/// 49); `marked` for devoiced and nasal-g morae.
MoraLengths BaseLengths(BYTE consonantClass, BYTE vowel, bool marked) noexcept;

/// What a phrase's first mora gets on its vowel: an addition, else (where it is 0) a
/// length of its own (0: none).
struct StartRule {
    int addition = 0;
    int replacement = 0;
};
StartRule PhraseStart(BYTE consonantClass) noexcept;

/// Before a pause, a mora of these classes gets this much more on its vowel.
constexpr int kBeforePauseMs = 40;
constexpr bool LengthensBeforePause(BYTE consonantClass)
{
    return (consonantClass >= 21 && consonantClass <= 23) || (consonantClass >= 27 && consonantClass <= 30);
}

/// A phrase's length factor by its mora count (above 8 as 8), 12-bit fixed point.
int MoraCountFactor(size_t morae) noexcept;

/// The limits of a consonant of class 1..30 after scaling.
int ConsonantMinMs(BYTE consonantClass) noexcept;
int ConsonantMaxMs(BYTE consonantClass) noexcept;
/// The least a devoiced or nasal-g mora lasts.
constexpr int kMarkedMoraMinMs = 60;
/// The least a vowel of code 31..38 lasts; 0 for other codes.
int VowelFloorMs(BYTE vowel) noexcept;

/// The pitch step scale: 168 frequencies, evenly spaced on a logarithmic scale.
constexpr double kLowestStepHz = 50;
constexpr double kHighestStepHz = 500;

}  // namespace kelm::unitsynth::tables
