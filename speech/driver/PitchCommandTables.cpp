// The pitch command numbers. Class 0 of the accent rules, the phrase rows, the end
// commands and the base pitches are the engine's given values. The accent classes 1..15
// and the question's rise at intonation 0 are ours; each row says how it was made.
#include "speech/driver/PitchCommandTables.h"

#include <algorithm>

namespace kelm::driver {

namespace {

// Timing of every accent class (ms by speed 0..9), the same for every consonant class.
constexpr SpeedRow kRiseOffset = {-70, -61, -54, -48, -44, -40, -34, -29, -24, -20};
constexpr SpeedRow kRiseLength = {123, 107, 94, 84, 77, 70, 60, 50, 41, 35};
constexpr SpeedRow kFallOffset = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr SpeedRow kFallLength = {140, 122, 108, 97, 88, 80, 69, 57, 47, 40};

// Ours: a fall inside a word starts before the next mora's consonant rather than at its
// vowel, about the consonant's length earlier (30 ms voiced, 60 ms voiceless at S 5,
// scaled by speed as the rise length is), and 10 ms before the next mora when it has no
// consonant, so that the fall follows the accented vowel.
constexpr SpeedRow kFallOffsetNoConsonant = {-18, -15, -13, -12, -11, -10, -9, -7, -6, -5};
constexpr SpeedRow kFallOffsetVoiced = {-53, -46, -40, -36, -33, -30, -26, -21, -18, -15};
constexpr SpeedRow kFallOffsetVoiceless = {-105, -92, -81, -72, -66, -60, -51, -43, -35, -30};

// Ours: a fall after the third mora or later rises twice as long, over the morae before
// it, so that the pitch still climbs into the accented mora while the phrase declines.
constexpr SpeedRow kLongRise = {246, 214, 188, 168, 154, 140, 120, 100, 82, 70};

enum class Fall { AtPhraseEnd, InsideTheWord, LateInsideTheWord };

constexpr AccentRule Rule(Fall fall, const std::array<std::array<int16_t, kAccentKinds>, kIntonations>& amplitude)
{
    const bool early = fall != Fall::AtPhraseEnd;
    const SpeedRow& rise = fall == Fall::LateInsideTheWord ? kLongRise : kRiseLength;
    return {{kRiseOffset, kRiseOffset, kRiseOffset},
            {rise, rise, rise},
            {early ? kFallOffsetNoConsonant : kFallOffset, early ? kFallOffsetVoiced : kFallOffset,
             early ? kFallOffsetVoiceless : kFallOffset},
            {kFallLength, kFallLength, kFallLength},
            amplitude};
}

// Amplitudes by intonation 0..3 (rows) and kind: plain, "<", "*", "*" "<", '"', '"' "<".
// Classes 1..15 keep class 0's rise and fall lengths (a class with a fall inside the word
// takes the earlier fall offsets above) and scale its four amplitude rows (the small
// intonation-0 row too) by one factor, rounded half up. The factors: a word with a fall
// peaks above a flat one (6/5; in the clause's last phrase 11/10), so that its peak stands
// out from the level a flat phrase before it leaves while falling; a flat phrase after the
// first reaches 9/10 and the last 4/5 (the phrase commands decline as well); a flat first
// phrase of two morae reaches 9/10 and of one mora 4/5 of a longer one.
using Amplitudes = std::array<std::array<int16_t, kAccentKinds>, kIntonations>;

// Class 0 (given).
constexpr Amplitudes kGivenAmplitudes = {{
    {108, 97, 88, 80, 69, 57},
    {2228, 3342, 1337, 2006, 557, 835},
    {2785, 4178, 1671, 2507, 696, 1044},
    {3342, 5014, 2005, 3008, 835, 1253}}};
// Class 0 x 9/10.
constexpr Amplitudes kNineTenths = {{
    {97, 87, 79, 72, 62, 51},
    {2005, 3008, 1203, 1805, 501, 752},
    {2507, 3760, 1504, 2256, 626, 940},
    {3008, 4513, 1805, 2707, 752, 1128}}};
// Class 0 x 4/5.
constexpr Amplitudes kFourFifths = {{
    {86, 78, 70, 64, 55, 46},
    {1782, 2674, 1070, 1605, 446, 668},
    {2228, 3342, 1337, 2006, 557, 835},
    {2674, 4011, 1604, 2406, 668, 1002}}};
// Class 0 x 6/5.
constexpr Amplitudes kSixFifths = {{
    {130, 116, 106, 96, 83, 68},
    {2674, 4010, 1604, 2407, 668, 1002},
    {3342, 5014, 2005, 3008, 835, 1253},
    {4010, 6017, 2406, 3610, 1002, 1504}}};
// Class 0 x 11/10.
constexpr Amplitudes kElevenTenths = {{
    {119, 107, 97, 88, 76, 63},
    {2451, 3676, 1471, 2207, 613, 919},
    {3064, 4596, 1838, 2758, 766, 1148},
    {3676, 5515, 2206, 3309, 919, 1378}}};

constexpr std::array<AccentRule, kAccentClasses> kAccentRules = {{
    Rule(Fall::AtPhraseEnd, kGivenAmplitudes),  // 0: flat, first phrase of the clause
    Rule(Fall::AtPhraseEnd, kNineTenths),  // 1: flat, middle phrase
    Rule(Fall::AtPhraseEnd, kFourFifths),  // 2: flat, last phrase
    Rule(Fall::InsideTheWord, kSixFifths),  // 3: fall after mora 1, first phrase
    Rule(Fall::InsideTheWord, kSixFifths),  // 4: fall after mora 1, middle phrase
    Rule(Fall::InsideTheWord, kElevenTenths),  // 5: fall after mora 1, last phrase
    Rule(Fall::InsideTheWord, kSixFifths),  // 6: fall after mora 2, first phrase
    Rule(Fall::InsideTheWord, kSixFifths),  // 7: fall after mora 2, middle phrase
    Rule(Fall::InsideTheWord, kElevenTenths),  // 8: fall after mora 2, last phrase
    Rule(Fall::LateInsideTheWord, kSixFifths),  // 9: fall after mora 3 or later, first phrase
    Rule(Fall::LateInsideTheWord, kSixFifths),  // 10: ... middle phrase
    Rule(Fall::LateInsideTheWord, kElevenTenths),  // 11: ... last phrase
    Rule(Fall::AtPhraseEnd, kNineTenths),  // 12: flat first phrase of two morae
    Rule(Fall::AtPhraseEnd, kFourFifths),  // 13: flat first phrase of one mora
    Rule(Fall::LateInsideTheWord, kElevenTenths),  // 14: chosen by no phrase; as class 11
    // 15: last phrase, fall one past its morae; positions past the morae are read as flat,
    // so no phrase reaches it: as class 11.
    Rule(Fall::LateInsideTheWord, kElevenTenths),
}};

constexpr SpeedRow kPhraseHold = {263, 228, 202, 181, 164, 150, 129, 107, 89, 75};
constexpr SpeedRow kShortStart = {-210, -183, -162, -145, -131, -120, -103, -86, -71, -60};
constexpr SpeedRow kShortRise = {298, 259, 229, 205, 186, 170, 146, 122, 101, 85};

// By boundary class: "/", "//", "・" share the first rows; "、" and the clause's full stop
// and question start earlier and rise longer.
constexpr std::array<PhraseRule, kPhraseClasses> kPhraseRules = {{
    {kShortStart, kShortRise, kPhraseHold, kPhraseHold},
    {kShortStart, kShortRise, kPhraseHold, kPhraseHold},
    {kShortStart, kShortRise, kPhraseHold, kPhraseHold},
    {{-263, -228, -202, -181, -164, -150, -129, -107, -89, -75},
     {350, 304, 269, 241, 219, 200, 172, 143, 119, 100},
     kPhraseHold,
     kPhraseHold},
    {{-350, -304, -269, -241, -219, -200, -172, -143, -119, -100},
     {438, 380, 337, 302, 273, 250, 215, 179, 148, 125},
     kPhraseHold,
     kPhraseHold},
}};

constexpr SpeedRow kHoldMargin = {88, 76, 67, 69, 55, 50, 43, 36, 30, 25};

constexpr std::array<std::array<int16_t, kIntonations>, kPhraseClasses> kPhraseAmplitude = {{
    {202, 2032, 2540, 3048},
    {202, 2097, 2621, 3145},
    {202, 1658, 2703, 3244},
    {202, 2294, 2867, 3440},
    {202, 2490, 3113, 3736},
}};

constexpr SpeedRow kFallingEnd = kPhraseHold;
constexpr SpeedRow kQuestionEnd = {123, 107, 94, 84, 77, 70, 60, 50, 41, 35};
// Intonation 0 takes the share the accents' intonation-0 row has of intonation 1
// (3932 x 108 / 2228 = 190.6, rounded).
constexpr std::array<int16_t, kIntonations> kQuestionAmplitude = {191, 3932, 4915, 5898};

constexpr std::array<int, 5> kMaleBase = {2425, 3845, 5265, 6684, 8104};
constexpr std::array<int, 5> kFemaleBase = {7078, 8498, 9918, 11337, 12757};

size_t Speed(int speed) { return static_cast<size_t>(std::clamp(speed, 0, kSpeeds - 1)); }
size_t Intonation(int intonation) { return static_cast<size_t>(std::clamp(intonation, 0, kIntonations - 1)); }

}  // namespace

const AccentRule& AccentRuleOf(int accentClass) noexcept
{
    return kAccentRules[static_cast<size_t>(std::clamp(accentClass, 0, kAccentClasses - 1))];
}

const PhraseRule& PhraseRuleOf(int phraseClass) noexcept
{
    return kPhraseRules[static_cast<size_t>(std::clamp(phraseClass, 0, kPhraseClasses - 1))];
}

int16_t PhraseHoldMarginMs(int speed) noexcept { return kHoldMargin[Speed(speed)]; }

int16_t PhraseAmplitude(int phraseClass, int intonation) noexcept
{
    return kPhraseAmplitude[static_cast<size_t>(std::clamp(phraseClass, 0, kPhraseClasses - 1))][Intonation(intonation)];
}

int16_t FallingEndMs(int speed) noexcept { return kFallingEnd[Speed(speed)]; }
int16_t QuestionEndMs(int speed) noexcept { return kQuestionEnd[Speed(speed)]; }
int16_t QuestionEndAmplitude(int intonation) noexcept { return kQuestionAmplitude[Intonation(intonation)]; }

int BasePitch(int voice, bool female) noexcept
{
    const size_t n = static_cast<size_t>(std::clamp(voice, 1, 5) - 1);
    return female ? kFemaleBase[n] : kMaleBase[n];
}

}  // namespace kelm::driver
