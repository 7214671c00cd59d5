// Pitch-synchronous placement: which recorded pieces of the chosen units play, at which
// spacing and gain, written as the sentence's piece stream for the waveform maker.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/WinTypes.h"
#include "speech/unitsynth/CPieceStream.h"
#include "speech/unitsynth/CVoiceDatabase.h"
#include "speech/unitsynth/PhonemeSequence.h"
#include "speech/unitsynth/Prosody.h"
#include "speech/unitsynth/SentenceDiagnostics.h"
#include "speech/unitsynth/UnitSearch.h"

namespace kelm::unitsynth {

/// The output clock of one sentence's placement, in samples from its start, and the pitch
/// periods it issues from the period row. The clock runs in 1/256 sample; every period
/// handed out is a whole number of samples, and their sum always equals the clock's
/// rounded advance, so rounding never accumulates.
class CPeriodClock {
public:
    explicit CPeriodClock(const PeriodRow& periods) : m_periods(periods) {}

    /// Samples issued so far.
    uint64_t Now() const noexcept { return (m_clockQ8 + 128) >> 8; }
    /// The period at a sample time, whole samples (1 at least).
    DWORD PeriodAt(uint64_t sample) const noexcept;
    DWORD PeriodNow() const noexcept { return PeriodAt(Now()); }
    void Advance(DWORD samples) noexcept { m_clockQ8 += uint64_t{samples} << 8; }

    /// Issues the periods of a stretch of `target` samples into `spacings` (cleared) and
    /// advances the clock by them: periods are taken while their sum is below the target;
    /// the last is dropped (the clock going back by it) when the sum before it lay nearer
    /// the target, kept on equal distance; at least one is always issued, also for a
    /// target of 0 or less. Returns their sum.
    int64_t Issue(int64_t target, std::vector<DWORD>& spacings);

private:
    const PeriodRow& m_periods;
    uint64_t m_clockQ8 = 0;
};

/// Level targets of gain normalisation by vowel symbol ("7" a .. ">" moraic nasal); the
/// devoiced vowels "<" and "=" are brought down to it when louder.
int LevelTarget(BYTE symbol) noexcept;

/// Places a searched sentence into `stream` (reset first), ending it with kEnd:
/// (1) gain normalisation: the chain is cut into runs of one unit at consecutive
///     positions; a run's factor is the mean of its vowels' (and moraic nasals') target /
///     level, each at most 2.0 (a devoiced vowel 400 / level from level 400 on), 1.0
///     without vowels; a run after a flagged end also counts that end's phoneme, which
///     takes the new run's factor;
/// (2) silences, and every closure "?" (voices record it silent), as a zero-gain placeholder,
///     the silence and another placeholder (a sentence's opening silence: the first
///     placeholder and the rest as plain silence);
/// (3) every other phoneme from its unit's pieces, stretched by target / recorded length:
///     pitch-marked runs re-spaced period by period with the nearest recorded unit,
///     voiced pieces stretched, bursts never stretched (extra time as silence before
///     them), a closure with the burst after it; at a flagged join the last pitch unit of
///     the phoneme before is held for up to 20 ms on each side;
/// (4) a phoneme two units share in two halves, each from its own unit and gain;
/// (5) each phoneme's target is its duration plus what the ones before left over.
/// `units` empty (fewer than 3 phonemes) writes every phoneme as silence. Phoneme gains
/// are set. Failed (with the hook's text): a closure without its burst or a segment the
/// unit lacks ("Irregular Index Data"), halves that cannot meet ("Irregular Type of
/// Wavefome Concatenation"), or a stream that cannot grow.
SentenceResult PlaceSentence(const CVoiceDatabase& db, std::span<Phoneme> phonemes, std::span<const UnitSpan> units,
                             const PeriodRow& periods, int volume, CPieceStream& stream,
                             const Diagnostics& diagnostics);

}  // namespace kelm::unitsynth
