// The timing and pitch values nobody gave us, in one place, each with how it was chosen.
// Lengths are milliseconds at normal speed (speed 5); TimeSentence scales them.
#include "speech/unitsynth/ProsodyTables.h"

#include <algorithm>
#include <array>

#include "speech/unitsynth/MoraCoding.h"

namespace kelm::unitsynth::tables {

namespace {

// Consonant lengths by class (index 0: no consonant), from typical segment lengths of
// read Japanese: flaps and glides short (30-40), nasals and voiced stops 45-55, voiced
// fricatives 65, voiceless stops with their closure 60-75, fricatives and affricates the
// longest (70-90).
//                                      R   RY  W   Y   N   NY  M   MY  NG  NGY Z   J   B   BY  D
constexpr std::array<int, 31> kConsonantMs = {0, 30, 40, 40, 40, 45, 50, 50, 55, 45, 50, 65, 65, 50, 55, 45,
//                                      DY  G   GY  F   HY  KY  T   PY  H   S   SH  CH  TS  K   P
                                        50, 45, 50, 70, 70, 75, 60, 75, 60, 85, 90, 80, 85, 65, 65};

// A devoiced mora keeps its length in the consonant's frication or closure, so the
// voiceless classes that devoice are longer in it; others as above.
constexpr std::array<int, 31> kMarkedConsonantMs = {0, 30, 40, 40, 40, 45, 50, 50, 55, 45, 50, 65, 65, 50, 55, 45,
                                                    50, 45, 50, 75, 85, 85, 70, 85, 75, 95, 100, 90, 95, 80, 80};

// Vowels by code 31..38 (N a i u e o, devoiced i u): after a consonant the mora comes to
// about 120-130 ms, which puts plain reading near 8 morae a second; a mora of its own
// (a bare vowel, the moraic nasal) takes the whole mora's length. Close vowels i and u
// are shorter than open ones, as measured in read speech.
constexpr std::array<int, 8> kVowelAfterConsonantMs = {85, 70, 55, 55, 65, 67, 30, 30};
constexpr std::array<int, 8> kBareVowelMs = {85, 100, 90, 90, 95, 95, 60, 60};
constexpr std::array<int, 8> kMarkedVowelMs = {85, 70, 55, 55, 65, 67, 25, 25};
// The closure of a geminate and the long vowel are whole morae of their own.
constexpr int kClosureMs = 80;
constexpr int kLongVowelMs = 95;

// The least a vowel lasts once the consonant took its share: enough for two or three
// pitch periods of a low voice; devoiced vowels only a trace.
constexpr std::array<int, 8> kVowelFloorMs = {40, 35, 30, 30, 35, 35, 15, 15};

// Phrase-initial lengthening: 10 ms on the vowel after a consonant, 15 on a bare vowel.
// After a voiceless stop at a phrase start the closure is silence anyway; its vowel is
// given a length of its own instead (80 ms), so the mora does not sound clipped.
constexpr int kStartAddition = 10;
constexpr int kBareStartAddition = 15;
constexpr int kStopStartVowelMs = 80;

// Phrases of many morae are read faster per mora, short ones slower (about 10 % over
// eight morae); index 0 is unused.
constexpr std::array<int, 9> kMoraCountFactor = {4096, 4506, 4342, 4219, 4096, 4014, 3932, 3891, 3850};

size_t VowelIndex(BYTE vowel) { return vowel >= mora::kMoraicNasal && vowel <= mora::kDevoicedU ? vowel - mora::kMoraicNasal : 0; }
bool IsVowelCode(BYTE vowel) { return vowel >= mora::kMoraicNasal && vowel <= mora::kDevoicedU; }
bool IsClass(BYTE consonantClass) { return consonantClass >= mora::kFirstClass && consonantClass <= mora::kLastClass; }

}  // namespace

MoraLengths BaseLengths(BYTE consonantClass, BYTE vowel, bool marked) noexcept
{
    MoraLengths lengths;
    const bool hasConsonant = IsClass(consonantClass);
    if (hasConsonant) lengths.consonant = (marked ? kMarkedConsonantMs : kConsonantMs)[consonantClass];
    if (vowel == mora::kGeminate) {
        lengths.vowel = kClosureMs;
    } else if (vowel == mora::kLongVowel) {
        lengths.vowel = kLongVowelMs;
    } else if (IsVowelCode(vowel)) {
        const auto& table = !hasConsonant ? kBareVowelMs : marked ? kMarkedVowelMs : kVowelAfterConsonantMs;
        lengths.vowel = table[VowelIndex(vowel)];
    }
    return lengths;
}

StartRule PhraseStart(BYTE consonantClass) noexcept
{
    if (!IsClass(consonantClass)) return {kBareStartAddition, 0};
    if (LengthensBeforePause(consonantClass)) return {0, kStopStartVowelMs};
    return {kStartAddition, 0};
}

int MoraCountFactor(size_t morae) noexcept { return kMoraCountFactor[std::min<size_t>(morae, 8)]; }

// A consonant may shrink to half its normal length (15 ms at least) and grow to twice it.
int ConsonantMinMs(BYTE consonantClass) noexcept
{
    return IsClass(consonantClass) ? std::max(15, kConsonantMs[consonantClass] / 2) : 0;
}
int ConsonantMaxMs(BYTE consonantClass) noexcept
{
    return IsClass(consonantClass) ? 2 * kConsonantMs[consonantClass] : 0;
}

int VowelFloorMs(BYTE vowel) noexcept { return IsVowelCode(vowel) ? kVowelFloorMs[VowelIndex(vowel)] : 0; }

}  // namespace kelm::unitsynth::tables
