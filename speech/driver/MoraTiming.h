// The timing of a clause: each mora of its prosody items gets a consonant and a vowel
// length in milliseconds (by its phonemes and neighbours), then each accent phrase is
// sped up or slowed down by its length and by the morae left before the next pause, and
// consonants and vowels are kept within their bounds. The pitch contour and the unit
// command stream read the timed row this gives.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "speech/driver/ProsodyItems.h"

namespace kelm::driver {

/// One item of a clause with its timing.
/// - a mora: code the consonant (item::kNoConsonant for none), value the vowel code (a
///   long vowel carries the vowel it repeats), consonantMs and vowelMs its two lengths;
/// - an accent item: code and value (the accent position) as read, moraCount the morae of
///   its accent phrase, no length;
/// - a pause or clause end: code and value as read, vowelMs its length.
/// startMs is where the item starts in the clause.
struct TimedMora {
    uint8_t code = 0;
    uint8_t value = 0;
    int16_t consonantMs = 0;
    int16_t vowelMs = 0;
    uint8_t moraCount = 0;
    int32_t startMs = 0;

    int DurationMs() const noexcept { return consonantMs + vowelMs; }
    ProsodyItem Item() const noexcept { return {code, value}; }
    bool operator==(const TimedMora&) const = default;
};

using TimedClause = std::vector<TimedMora>;

/// Lengths of each item before the phrase tempo: morae by their phonemes, by the mora
/// before them (a vowel alone, a long vowel), by the consonant after them (a geminate), at
/// the clause start or after a pause (the consonant) and before a pause or clause end (both);
/// pauses and clause ends by their value at `speed`. Start times are left at 0.
TimedClause TimeMorae(std::span<const ProsodyItem> items, int speed);

/// The tempo factor (1/4096) of an accent phrase of `morae` morae lasting `totalMs`, with
/// `moraeToPause` morae from its start to the next pause or clause end (clamped to 1..8),
/// at `speed` 0..9 (clamped). `totalMs` must be positive.
int PhraseTempoQ12(int speed, int moraeToPause, int morae, int totalMs) noexcept;

/// Moves length between a mora's consonant and its vowel so that the consonant keeps its
/// minimum (taken from the vowel) and its maximum (given to the vowel); before a devoiced
/// vowel the consonant is only raised, until consonant and vowel reach the minimum together.
void BoundConsonant(TimedMora& mora) noexcept;

/// Raises a vowel (moraic nasal, devoiced vowels) shorter than its floor.
void FloorVowel(TimedMora& mora) noexcept;

/// The phrase tempo over a row from TimeMorae: each accent phrase with at least one mora
/// and a positive length is scaled by PhraseTempoQ12, then its morae are bounded and
/// floored. Then start times are set.
void ApplyPhraseTempo(TimedClause& clause, int speed);

/// TimeMorae and ApplyPhraseTempo at the clause's speed.
TimedClause TimeClause(std::span<const ProsodyItem> items, const ClauseSettings& settings);

}  // namespace kelm::driver
