// The numbers the pitch commands of a clause are made from: the accent rules by class
// (timing rows by consonant class and speed, amplitudes by intonation and accent kind),
// the phrase rows by boundary class, the end commands and the base pitches.
#pragma once

#include <array>
#include <cstdint>

namespace kelm::driver {

inline constexpr int kSpeeds = 10;
inline constexpr int kIntonations = 4;
inline constexpr int kAccentKinds = 6;     ///< plain, "<", "*", "*" "<", '"', '"' "<"
inline constexpr int kConsonantClasses = 3;  ///< 0 none, 1 codes 1..18, 2 codes 19..30
inline constexpr int kAccentClasses = 16;

using SpeedRow = std::array<int16_t, kSpeeds>;

/// One accent rule: rise offset and length by the consonant class at the rise onset, fall
/// offset and length by the consonant class at the fall point (ms, by speed), and the
/// amplitude by intonation and accent kind.
struct AccentRule {
    std::array<SpeedRow, kConsonantClasses> riseOffset;   ///< R1
    std::array<SpeedRow, kConsonantClasses> riseLength;   ///< R2
    std::array<SpeedRow, kConsonantClasses> fallOffset;   ///< G1
    std::array<SpeedRow, kConsonantClasses> fallLength;   ///< G2
    std::array<std::array<int16_t, kAccentKinds>, kIntonations> amplitude;
};

/// The rule of accent class 0..15 (clamped).
const AccentRule& AccentRuleOf(int accentClass) noexcept;

/// One phrase row set (ms by speed): start offset R, rise P, hold H and the fall's margin B.
struct PhraseRule {
    SpeedRow startOffset;
    SpeedRow rise;
    SpeedRow hold;
    SpeedRow endMargin;
};

/// Boundary classes: 0 "/", 1 "//", 2 "・" "：", 3 "、" "，", 4 "。" "．" "？".
inline constexpr int kPhraseClasses = 5;
const PhraseRule& PhraseRuleOf(int phraseClass) noexcept;
/// The hold of a phrase ends at least this long (ms) before its end.
int16_t PhraseHoldMarginMs(int speed) noexcept;
/// Amplitude of a phrase command by boundary class and intonation.
int16_t PhraseAmplitude(int phraseClass, int intonation) noexcept;

/// The falling end ("。"): its length (ms) and amplitude.
int16_t FallingEndMs(int speed) noexcept;
inline constexpr int16_t kFallingEndAmplitude = -819;
/// The question's rise ("？"): its length (ms) and amplitude by intonation.
int16_t QuestionEndMs(int speed) noexcept;
int16_t QuestionEndAmplitude(int intonation) noexcept;

/// Base pitch in 1/128 index steps of voice 1..5 (clamped), male or female.
int BasePitch(int voice, bool female) noexcept;

}  // namespace kelm::driver
