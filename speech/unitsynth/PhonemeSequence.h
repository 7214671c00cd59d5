// The phoneme sequence of one sentence: the timed mora row read out as phoneme symbols with
// target durations in samples, which the unit search matches and the placement fills.
#pragma once

#include <span>
#include <vector>

#include "platform/WinTypes.h"
#include "speech/unitsynth/SentenceDiagnostics.h"
#include "speech/unitsynth/TimedRow.h"

namespace kelm::unitsynth {

/// Phonemes a sentence holds at most.
constexpr size_t MAXPHO = 258;

/// Phoneme symbols: one printable byte each, "6" (silence) to "^" (the sentence-final
/// silence), in the order of the index's columns.
namespace symbol {
constexpr BYTE kSilence = '6';
constexpr BYTE kFinalSilence = '^';
constexpr BYTE kFirstVowel = '7';      ///< a i u e o, then devoiced i and u: "7" .. "="
constexpr BYTE kDevoicedI = '<';
constexpr BYTE kDevoicedU = '=';
constexpr BYTE kMoraicNasal = '>';
constexpr BYTE kGeminate = '?';
constexpr BYTE kFirstConsonant = '@';  ///< consonant classes 1..30: "@" .. "]"
constexpr BYTE kLastConsonant = ']';
constexpr BYTE kFirst = kSilence;
constexpr BYTE kLast = kFinalSilence;
constexpr size_t kCount = kLast - kFirst + 1;  ///< 41

constexpr bool IsSymbol(BYTE s) { return s >= kFirst && s <= kLast; }
constexpr bool IsSilence(BYTE s) { return s == kSilence || s == kFinalSilence; }
/// a i u e o and the devoiced i and u.
constexpr bool IsVowel(BYTE s) { return s >= kFirstVowel && s <= kDevoicedU; }
constexpr bool IsConsonant(BYTE s) { return s >= kFirstConsonant && s <= kLastConsonant; }
/// The voiceless stops and affricates: KY T PY ("T" .. "V") and CH TS K P ("Z" .. "]").
constexpr bool IsVoicelessStop(BYTE s) { return (s >= 'T' && s <= 'V') || (s >= 'Z' && s <= kLastConsonant); }
}  // namespace symbol

/// One phoneme of a sentence.
struct Phoneme {
    BYTE symbol = 0;
    DWORD samples = 0;      ///< target duration (sample rate x ms / 1000, rounded half up)
    DWORD startFrame = 0;   ///< 8 ms frame its start falls in
    DWORD endFrame = 0;     ///< 8 ms frame its end falls in
    double gain = 1.0;      ///< level factor; the placement's gain normalisation sets it
    // The three joining values; the unit search sets them from the chain it chose.
    bool joinStart = false;  ///< the unit boundary before it joins two pitch-marked stretches
    bool joinEnd = false;    ///< the unit boundary after it is flagged (pitch-marked join, or a closure follows)
    bool split = false;      ///< two units share it: the chain was joined inside it
};

/// The 8 ms frame a sample time falls in, at a sample rate.
constexpr DWORD FrameOfSample(uint64_t sample, DWORD sampleRate)
{
    return sampleRate ? static_cast<DWORD>(sample * 125 / sampleRate) : 0;
}

/// Reads a timed row into `phonemes` (cleared first):
/// (1) a mora gives its consonant and its vowel (moraic nasal, closure) with their lengths;
///     a long vowel repeats the vowel or moraic nasal before it with its own length (a
///     devoiced vowel lengthens as the voiced one);
/// (2) accent closers and short pauses without silence (0x40..0x50) give nothing; pause and
///     end records (81..95) give a silence of their length;
/// (3) silences next to each other merge, and so does a closure next to a silence;
/// (4) the sequence ends in a silence: the one of the row or one more, as long as the
///     closing record (80..95) says, else 0; after record 91 it is the final silence "^";
/// (5) at most MAXPHO phonemes: a longer sentence is cut ("buffer over flow : MAXPHO") and
///     still ends in its silence.
/// Codes no symbol stands for are left out ("Strange phoeme string"). Frames run on the
/// time axis from the first phoneme's start.
void BuildPhonemeSequence(std::span<const TimedRecord> row, DWORD sampleRate, std::vector<Phoneme>& phonemes,
                          const Diagnostics& diagnostics);

}  // namespace kelm::unitsynth
