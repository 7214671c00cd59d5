// Design of the placement:
// (1) One output clock runs through the whole sentence (CPeriodClock); every record that
//     takes time (a piece's spacing, a silence) advances it, and each phoneme is charged
//     what it advanced, so its successor's target absorbs the difference.
// (2) Lengths written to the stream are 16-bit: a silence longer than 65,535 samples is
//     written as several records, and a spacing is held at 65,535 (the rest is carried).
// (3) Where the pieces of two units meet, the stream carries a longer fade (code 194) for
//     that one join; the waveform maker uses its own short fade everywhere else.
#include "speech/unitsynth/Placement.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace kelm::unitsynth {

namespace {

// Gains go to the stream in steps of 1/1024: a gain of 1.5 is written as 1536.
constexpr WORD kUnityGain = 1024;
constexpr WORD kPlaceholderHalf = 160;
constexpr DWORD kMaxSpacing = 0xFFFF;
constexpr double kMaxGain = 2.0;
constexpr int kDevoicedTarget = 400;
constexpr int kBurstMinimum = 15;   // a burst keeps at least its left half and 15 samples
constexpr int kClosureMargin = 10;  // samples of silence at least between closure and burst

bool IsKind(const VoicePiece& piece, VoicePieceKind kind) { return piece.kind == kind; }

char KindLetter(VoicePieceKind kind)
{
    switch (kind) {
    case VoicePieceKind::PitchUnit: return 'W';
    case VoicePieceKind::Voiced: return 'S';
    case VoicePieceKind::Unvoiced: return 'P';
    case VoicePieceKind::Silence: return 'Q';
    }
    return '?';
}

// A piece covers `left` plus `right` samples from its position, and its centre lies at position
// plus left. The splitting and run lengths below depend on this.
DWORD PieceEnd(const VoicePiece& piece) { return piece.position + piece.left + piece.right; }

int64_t Round(double value) { return std::llround(value); }

// Where a phoneme's pieces come from: its unit and position, and for a phoneme two
// entries share, the second unit's.
struct Source {
    // Index into m_units, with -1 for no source. A change of entry between neighbouring phonemes
    // is what asks for a join fade.
    int entry = -1;
    DWORD unit = 0;
    DWORD position = 0;
};

struct PhonemeSources {
    Source first;
    Source second;  // entry -1 unless split
};

// Holds the state of one sentence while its records are written. Each writing method adds the time
// it took to `used`, and the clock must move by the same amount, either in the method itself or
// beforehand through Issue. A false return abandons the sentence.
class Placer {
public:
    Placer(const CVoiceDatabase& db, std::span<Phoneme> phonemes, std::span<const UnitSpan> units,
           const PeriodRow& periods, CPieceStream& stream, const Diagnostics& diagnostics)
        : m_db(db),
          m_phonemes(phonemes),
          m_units(units),
          m_clock(periods),
          m_stream(stream),
          m_diagnostics(diagnostics),
          m_rate(db.GetSampleRate())
    {
        // At 16000 Hz these are 160 and 320 samples. They bound how long a unit is held on either
        // side of a pitch-marked join.
        m_ms10 = static_cast<int64_t>(m_rate) / 100;
        m_ms20 = 2 * m_ms10;
        m_joinFade = static_cast<WORD>(m_rate >= 16000 ? 48 : 32);
    }

    SentenceResult Place(int volume)
    {
        m_stream.Reset();
        if (!Check(m_stream.WriteValue(piece::kVolumeBase, static_cast<WORD>(volume))) ||
            !Check(m_stream.WriteValue(piece::kVolumeOffset, 0)))
            return SentenceResult::Failed;
        // MapSources has to run first, because NormaliseGains and PlaceSpoken index m_sources
        // without testing it. With no units at all, both steps are skipped and every phoneme is
        // placed as silence.
        if (!m_units.empty() && !MapSources()) return SentenceResult::Failed;
        if (!m_units.empty()) NormaliseGains();

        // Signed: a phoneme with target 800 that used 812 leaves -12, so a following one of 1000
        // samples aims at 988. Errors are therefore passed on instead of adding up over the
        // sentence.
        int64_t carry = 0;
        for (size_t k = 0; k < m_phonemes.size(); ++k) {
            const Phoneme& phoneme = m_phonemes[k];
            const int64_t target = int64_t{phoneme.samples} + carry;
            // A voice records every closure "?" as silence, whatever follows it (a stop, a
            // fricative, a voiced consonant), so it is placed as one.
            const bool closure = phoneme.symbol == symbol::kGeminate;
            int64_t used = 0;
            if (m_units.empty() || symbol::IsSilence(phoneme.symbol) || closure) {
                if (!PlaceSilence(k, target, used)) return SentenceResult::Failed;
            } else if (!PlaceSpoken(k, target, used)) {
                return SentenceResult::Failed;
            }
            carry = target - used;
        }
        // Time spent closing a unit after the last phoneme has no successor to be charged to, so
        // it is counted here and dropped.
        int64_t after = 0;
        if (!CloseOpenHeld(after)) return SentenceResult::Failed;
        return Check(m_stream.WriteEnd()) ? SentenceResult::Ok : SentenceResult::Failed;
    }

private:
    bool Check(bool written) const
    {
        if (!written) m_diagnostics.Report("sequence buffer allocation failed.");
        return written;
    }

    // Returns false so that a caller can report and fail in one statement.
    bool Irregular() const
    {
        m_diagnostics.Report("Irregular Index Data");
        return false;
    }

    // --- sources and gains -------------------------------------------------------------

    bool MapSources()
    {
        m_sources.assign(m_phonemes.size(), {});
        for (size_t j = 0; j < m_units.size(); ++j) {
            const UnitSpan& span = m_units[j];
            for (int i = 0; i < span.length; ++i) {
                const size_t k = static_cast<size_t>(span.sentenceStart + i);
                if (k >= m_phonemes.size()) return Irregular();
                const Source source{static_cast<int>(j), static_cast<DWORD>(span.unit), static_cast<DWORD>(span.first + i)};
                // An overlapping entry begins on the phoneme the entry before it ended on. That
                // phoneme keeps its earlier source as `first`, so the entries must come in
                // sentence order.
                if (i == 0 && span.overlap && m_sources[k].first.entry >= 0)
                    m_sources[k].second = source;
                else
                    m_sources[k].first = source;
            }
        }
        // Silences need a source as well, since NormaliseGains reads the first source of every
        // phoneme to find its runs.
        for (const PhonemeSources& s : m_sources)
            if (s.first.entry < 0) return Irregular();
        return true;
    }

    // target / level of a vowel or moraic nasal; 0 (not counted) for other phonemes.
    double VowelFactor(BYTE symbolAt, const Source& source) const
    {
        if (!(symbol::IsVowel(symbolAt) || symbolAt == symbol::kMoraicNasal)) return 0;
        // A devoiced vowel is only ever turned down: level 800 gives 0.5, level 300 stays at 1.0.
        // Other vowels move both ways: for "7" with target 2470, level 4940 gives 0.5, while level
        // 800 would give about 3.1 and is held at 2.0.
        const double level = m_db.GetLevel(source.unit, source.position);
        if (symbolAt == symbol::kDevoicedI || symbolAt == symbol::kDevoicedU)
            return level >= kDevoicedTarget ? kDevoicedTarget / level : 1.0;
        return level > 0 ? std::min(kMaxGain, LevelTarget(symbolAt) / level) : kMaxGain;
    }

    // Gives one gain to each stretch of phonemes that were recorded next to each other, so level
    // relations inside a recording survive. The gain is the mean of the vowel factors in the
    // stretch. The loop goes one past the last phoneme to close the final run.
    void NormaliseGains()
    {
        m_secondGains.assign(m_phonemes.size(), 1.0);
        size_t runStart = 0;
        for (size_t k = 1; k <= m_phonemes.size(); ++k) {
            // Compares the recorded unit and position, not the entry, so two entries that continue
            // the same recording count as one run.
            const bool sameRun = k < m_phonemes.size() && m_sources[k].first.unit == m_sources[k - 1].first.unit &&
                                 m_sources[k].first.position == m_sources[k - 1].first.position + 1;
            if (sameRun) continue;
            // The run [runStart, k), with the flagged end of the run before it.
            const bool afterFlaggedEnd = runStart > 0 && m_phonemes[runStart - 1].joinEnd;
            // The flagged phoneme was already averaged into its own run. Here it is counted again
            // and its gain replaced, so both sides of the pitch-marked join play at one level.
            const size_t from = afterFlaggedEnd ? runStart - 1 : runStart;
            double sum = 0;
            int count = 0;
            for (size_t i = from; i < k; ++i) {
                const double factor = VowelFactor(m_phonemes[i].symbol, m_sources[i].first);
                if (factor > 0) {
                    sum += factor;
                    ++count;
                }
            }
            // A run without vowels or moraic nasals has nothing to measure and keeps its recorded
            // level.
            const double gain = count > 0 ? std::min(kMaxGain, sum / count) : 1.0;
            for (size_t i = from; i < k; ++i) m_phonemes[i].gain = gain;
            // The phoneme before this run may be split, with its second half taken from the unit
            // that starts here. That half takes this run's gain, while `gain` in the phoneme
            // serves the first half.
            if (runStart > 0 && m_sources[runStart - 1].second.entry >= 0) m_secondGains[runStart - 1] = gain;
            runStart = k;
        }
    }

    // --- writing ----------------------------------------------------------------------

    static WORD GainWord(double gain) { return static_cast<WORD>(std::clamp<int64_t>(Round(gain * kUnityGain), 0, 0xFFFF)); }

    // A piece whose spacing takes time; the join's longer fade goes before the first piece
    // of a new unit.
    bool WritePiece(WORD code, double gain, const VoicePiece& p, int64_t spacing, int64_t& used)
    {
        // A negative spacing becomes 0 and a long one is cut. Only the held value is added to
        // `used`, so the difference reaches the next phoneme through the carry.
        const DWORD held = static_cast<DWORD>(std::clamp<int64_t>(spacing, 0, kMaxSpacing));
        if (m_fadeNext && !Check(m_stream.WriteValue(piece::kFade, m_joinFade))) return false;
        if (!Check(m_stream.WritePiece(code, GainWord(gain), p.position * 2, static_cast<WORD>(p.left),
                                       static_cast<WORD>(p.right), held)))
            return false;
        // The fade value stays in force in the stream until changed, so it is set back to 0 right
        // after the one piece it is meant for.
        if (m_fadeNext && !Check(m_stream.WriteValue(piece::kFade, 0))) return false;
        m_fadeNext = false;
        m_clock.Advance(held);
        used += held;
        return true;
    }

    // Its issued period already on the clock.
    bool WritePitchUnit(double gain, const VoicePiece& p, DWORD period, int64_t& used)
    {
        if (m_fadeNext && !Check(m_stream.WriteValue(piece::kFade, m_joinFade))) return false;
        if (!Check(m_stream.WritePiece(piece::kPitchUnit, GainWord(gain), p.position * 2, static_cast<WORD>(p.left),
                                       static_cast<WORD>(p.right), period)))
            return false;
        if (m_fadeNext && !Check(m_stream.WriteValue(piece::kFade, 0))) return false;
        m_fadeNext = false;
        used += period;
        // Kept for CloseOpenHeld, which spaces its closing placeholder by the last period written.
        m_lastPeriod = period;
        return true;
    }

    // A pitch unit of gain 0, so it sounds nothing but gives the piece before it something to fade
    // into. Unlike WritePitchUnit it moves the clock itself, because its spacing does not come
    // from Issue.
    bool WritePlaceholder(DWORD spacing, int64_t& used)
    {
        if (!Check(m_stream.WritePiece(piece::kPitchUnit, 0, 0, kPlaceholderHalf, kPlaceholderHalf, spacing)))
            return false;
        m_clock.Advance(spacing);
        used += spacing;
        return true;
    }

    bool WriteSilence(int64_t samples, int64_t& used)
    {
        // 100000 samples become records of 65535 and 34465. Zero or a negative length writes
        // nothing, which callers use when a placeholder already filled the time.
        while (samples > 0) {
            const WORD part = static_cast<WORD>(std::min<int64_t>(samples, 0xFFFF));
            if (!Check(m_stream.WriteSilence(part))) return false;
            m_clock.Advance(part);
            used += part;
            samples -= part;
        }
        return true;
    }

    // A held unit still open ends, faded out into a placeholder one period on.
    bool CloseOpenHeld(int64_t& used)
    {
        // Does nothing when no unit is held, so callers can run it before any record that must not
        // follow an open one.
        if (!m_stream.HeldOpen()) return true;
        m_stream.CloseHeld();
        return WritePlaceholder(m_lastPeriod, used);
    }

    bool OpenHeld(const VoicePiece& unit, double gain)
    {
        // The unit and its gain are copied because HoldFor may have to open a further record for
        // the same sound.
        m_held = unit;
        m_heldGain = GainWord(gain);
        return Check(m_stream.OpenHeld(m_heldGain, unit.position * 2, static_cast<WORD>(unit.left),
                                       static_cast<WORD>(unit.right)));
    }

    // The held unit plays once more, a period on; a full record goes on in a new one.
    bool HoldFor(DWORD period, int64_t& used)
    {
        const WORD held = static_cast<WORD>(std::min<DWORD>(period, 0xFFFF));
        // A refusal is first taken as a full record, so the same unit is opened again and the
        // period retried; a second refusal is a failure. The clock is not touched, since Issue has
        // already counted the period.
        if (!m_stream.AddHeldPeriod(held)) {
            m_stream.CloseHeld();
            if (!Check(m_stream.OpenHeld(m_heldGain, m_held.position * 2, static_cast<WORD>(m_held.left),
                                         static_cast<WORD>(m_held.right))) ||
                !m_stream.AddHeldPeriod(held))
                return false;
        }
        used += period;
        m_lastPeriod = period;
        return true;
    }

    // --- silences ---------------------------------------------------------------------

    bool PlaceSilence(size_t k, int64_t target, int64_t& used)
    {
        if (!CloseOpenHeld(used)) return false;
        // Read after the held unit is closed, because closing moves the clock and the period may
        // differ there.
        const DWORD p1 = m_clock.PeriodNow();
        if (k == 0 && symbol::IsSilence(m_phonemes[k].symbol)) {
            // An opening silence: its placeholder, and the rest heard as silence.
            return WritePlaceholder(p1, used) && WriteSilence(target - static_cast<int64_t>(p1), used);
        }
        const DWORD p2 = m_clock.PeriodAt(m_clock.Now() + static_cast<uint64_t>(std::max<int64_t>(target, 0)));
        // With target 1000, p1 100 and p2 120 the rest is 660, so the silence is 780 and the three
        // records make 1000. With target 200 the rest is negative, the silence falls to p2, and
        // the 140 samples too many go into the carry.
        const int64_t rest = target - 2 * int64_t{p2} - p1;
        return WritePlaceholder(p1, used) && WriteSilence(rest >= 0 ? rest + p2 : p2, used) &&
               WritePlaceholder(p2, used);
    }

    // --- spoken phonemes ----------------------------------------------------------------

    bool Pieces(const Source& source, std::vector<VoicePiece>& pieces) const
    {
        // An empty list counts as a failure, because the callers use front() and back() without
        // asking.
        return m_db.GetPieces(source.unit, source.position, pieces) && !pieces.empty();
    }

    // Places a phoneme from one unit, or from two when the chain was joined inside it. A change of
    // entry asks for the join fade, except after a split phoneme: its second half already came
    // from this unit, so the join has been made.
    bool PlaceSpoken(size_t k, int64_t target, int64_t& used)
    {
        const PhonemeSources& sources = m_sources[k];
        const Phoneme& phoneme = m_phonemes[k];
        const bool nextJoins = k + 1 < m_phonemes.size() && m_phonemes[k + 1].joinStart;
        // A new unit's first piece gets the join's fade.
        if (k > 0 && m_sources[k - 1].first.entry != sources.first.entry && m_sources[k - 1].second.entry < 0)
            m_fadeNext = true;
        std::vector<VoicePiece> first;
        if (!Pieces(sources.first, first)) return Irregular();
        if (sources.second.entry < 0)
            return PlacePieces(first, target, phoneme.gain, phoneme.joinStart, phoneme.joinEnd, nextJoins, used);

        std::vector<VoicePiece> second;
        if (!Pieces(sources.second, second)) return Irregular();
        const double secondGain = m_secondGains[k];
        // Each half: the first unit's pieces before the middle of its recording, the
        // second's from the middle of its own (one piece at least).
        auto middle = [](const std::vector<VoicePiece>& p) { return (p.front().position + PieceEnd(p.back())) / 2; };
        // Each middle is measured in its own recording; the two units' positions have nothing to
        // do with each other.
        const DWORD middle1 = middle(first), middle2 = middle(second);
        // Starting at 1 here, and at the last piece for split2, leaves each half at least one
        // piece. With a middle of 1400 and centres at 1100, 1300 and 1500, the first unit would
        // keep two pieces and the second unit one.
        size_t split1 = 1;
        while (split1 < first.size() && first[split1].position + first[split1].left < middle1) ++split1;
        size_t split2 = second.size() - 1;
        while (split2 > 0 && second[split2 - 1].position + second[split2 - 1].left >= middle2) --split2;
        const VoicePieceKind k1 = first[split1 - 1].kind, k2 = second[split2].kind;

        if (k1 == VoicePieceKind::Silence && k2 == VoicePieceKind::Unvoiced) {
            // A stop split between its closure and its burst: the closure is silence from
            // either unit, so the whole stop comes from the second one.
            m_fadeNext = true;
            return PlacePieces(second, target, secondGain, false, phoneme.joinEnd, nextJoins, used);
        }
        const bool w1 = k1 == VoicePieceKind::PitchUnit, w2 = k2 == VoicePieceKind::PitchUnit;
        if (w1 != w2) m_diagnostics.Report("phoneme internal concatenation: %c -> %c", KindLetter(k1), KindLetter(k2));
        const bool voiced1 = w1 || k1 == VoicePieceKind::Voiced, voiced2 = w2 || k2 == VoicePieceKind::Voiced;
        const bool bursts = k1 == VoicePieceKind::Unvoiced && k2 == VoicePieceKind::Unvoiced;
        // Both sides of the cut must be voiced or both unvoiced. A pitch unit against a plain
        // voiced piece is reported above but still placed; other pairs fail the sentence.
        if (!(bursts || (voiced1 && voiced2))) {
            m_diagnostics.Report("Irregular Type of Wavefome Concatenation");
            return false;
        }
        first.resize(split1);
        second.erase(second.begin(), second.begin() + static_cast<std::ptrdiff_t>(split2));
        int64_t usedFirst = 0;
        // With target 1001 the first half aims at 500; if it uses 520, the second gets 481.
        // Passing false for joinEnd and nextJoins keeps the first half from leaving a unit held
        // across the cut.
        if (!PlacePieces(first, target / 2, phoneme.gain, phoneme.joinStart, false, false, usedFirst)) return false;
        // Set only now, because the first half may have had a fade of its own pending, which its
        // first piece uses up.
        m_fadeNext = true;
        int64_t usedSecond = 0;
        if (!PlacePieces(second, target - usedFirst, secondGain, false, phoneme.joinEnd, nextJoins, usedSecond))
            return false;
        used += usedFirst + usedSecond;
        return true;
    }

    // The pieces of one phoneme (or half) over `target` samples.
    bool PlacePieces(const std::vector<VoicePiece>& pieces, int64_t target, double gain, bool joinStart, bool joinEnd,
                     bool nextJoins, int64_t& used)
    {
        // At least 1, so the division below is defined. The stretch factor is held at 0.1 or more,
        // which also covers a target the carry has pushed below zero.
        const int64_t recorded = std::max<int64_t>(1, int64_t{PieceEnd(pieces.back())} - pieces.front().position);
        const double w = std::max(0.1, static_cast<double>(target) / recorded);
        size_t lastRun = pieces.size();
        for (size_t i = 0; i < pieces.size(); ++i)
            if (IsKind(pieces[i], VoicePieceKind::PitchUnit)) lastRun = i;
        bool firstRun = true;
        for (size_t i = 0; i < pieces.size();) {
            const VoicePiece& p = pieces[i];
            switch (p.kind) {
            case VoicePieceKind::PitchUnit: {
                size_t end = i;
                while (end < pieces.size() && IsKind(pieces[end], VoicePieceKind::PitchUnit)) ++end;
                // True only for the run that contains the last pitch unit. joinEnd and nextJoins
                // apply to that run, as joinStart applies only to the first.
                const bool last = end > lastRun;
                if (!PlaceRun({pieces.data() + i, end - i}, w, gain, firstRun && joinStart, last && joinEnd,
                              last && nextJoins, used))
                    return false;
                firstRun = false;
                i = end;
                break;
            }
            case VoicePieceKind::Voiced:
                if (!CloseOpenHeld(used) || !WritePiece(piece::kVoiced, gain, p, Round((p.left + p.right) * w), used))
                    return false;
                ++i;
                break;
            case VoicePieceKind::Unvoiced: {
                if (!CloseOpenHeld(used)) return false;
                const int64_t length = int64_t{p.left} + p.right;
                const bool afterRun = i > 0 && IsKind(pieces[i - 1], VoicePieceKind::PitchUnit);
                int64_t spacing = 0;
                if (afterRun) {
                    const int64_t period = m_clock.PeriodNow();
                    // One period is taken off because the pitch unit before already covers it. The
                    // burst is shortened but not stretched: with length 300 and period 100, w 1.2
                    // gives 200 and w 0.8 gives 140. What a longer target leaves over goes to the
                    // carry.
                    spacing = w > 1 ? length - period : Round(w * length - period);
                    spacing = std::max<int64_t>(spacing, int64_t{p.left} + kBurstMinimum);
                } else {
                    spacing = Round(length * w);
                    // Stretching is done with silence in front: length 200 at w 1.5 writes 100
                    // samples of silence and then the piece at its own 200.
                    if (spacing > length) {
                        if (!WriteSilence(spacing - length, used)) return false;
                        spacing = length;
                    }
                }
                if (!WritePiece(piece::kUnvoiced, gain, p, spacing, used)) return false;
                ++i;
                break;
            }
            case VoicePieceKind::Silence: {
                // A recorded silence is placed only together with the burst after it, so one that
                // stands alone or precedes another kind is refused.
                if (i + 1 >= pieces.size() || !IsKind(pieces[i + 1], VoicePieceKind::Unvoiced)) return Irregular();
                if (!CloseOpenHeld(used) || !PlaceClosure(p, pieces[i + 1], w, gain, used)) return false;
                i += 2;
                break;
            }
            }
        }
        return true;
    }

    // A closure and its burst: a placeholder a period long, the silence, then the burst.
    bool PlaceClosure(const VoicePiece& closure, const VoicePiece& burst, double w, double gain, int64_t& used)
    {
        const int64_t period = m_clock.PeriodNow();
        int64_t f = int64_t{burst.left} + burst.right;
        const int64_t m = Round((int64_t{closure.left} + closure.right + f) * w - period);
        int64_t u = 0;
        // For closure 400, burst 200 and period 100, w 1 gives m 500, hence 300 of silence and the
        // full burst. At w 0.5, m is 200: the silence drops to 10 and the burst is cut to 190.
        if (f + kClosureMargin < m) {
            u = m - f;
        } else {
            u = kClosureMargin;
            f = m - kClosureMargin;
        }
        // This floor may overrun the target; the excess is added to `used` and so comes off the
        // next phoneme.
        f = std::max<int64_t>(f, int64_t{burst.left} + kBurstMinimum);
        return WritePlaceholder(static_cast<DWORD>(period), used) && WriteSilence(u, used) &&
               WritePiece(piece::kUnvoiced, gain, burst, f, used);
    }

    // A run of pitch units re-spaced period by period over `w` times its recorded span.
    bool PlaceRun(std::span<const VoicePiece> run, double w, double gain, bool joinStart, bool joinEnd, bool nextJoins,
                  int64_t& used)
    {
        const VoicePiece& firstUnit = run.front();
        // Measured from the start of the first unit to the centre of the last.
        const int64_t span = int64_t{run.back().position} + run.back().left - firstUnit.position;
        int64_t target = Round(w * span);

        if (joinStart && m_stream.HeldOpen()) {
            // The onset of a pitch-marked join: the unit held over it plays on a little.
            const int64_t keep = target >= m_ms10 ? std::min(m_ms20, target - m_ms10) : 0;
            if (keep > 0) {
                m_clock.Issue(keep, m_periods);
                for (const DWORD period : m_periods) {
                    if (!HoldFor(period, used)) return false;
                    // The periods really played are subtracted, not `keep`, so their rounding is
                    // made up in the rest of the run.
                    target -= period;
                }
            }
            // Closed without a placeholder, so the run's first unit follows the held one directly.
            // In the other branch the held sound is faded out first.
            m_stream.CloseHeld();
        } else if (!CloseOpenHeld(used)) {
            return false;
        }
        int64_t tail = 0;
        if (joinEnd) {
            tail = target >= m_ms10 ? std::min(m_ms20, target - m_ms10) : 0;
            target -= tail;
        }

        // Issue returns at least one period even for a target of 0 or less, so a run never
        // vanishes.
        m_clock.Issue(target, m_periods);
        int64_t offset = 0;
        const VoicePiece* chosen = &firstUnit;
        for (const DWORD period : m_periods) {
            // The recorded unit nearest the output position, time-scaled back.
            const int64_t wanted = Round(offset / w);
            // With w 2 and offset 480 the wanted position is 240. Units at 160 and 320 are equally
            // near, and the strict comparison keeps the earlier. Stretching thus repeats units and
            // shortening skips some.
            int64_t best = -1;
            for (const VoicePiece& unit : run) {
                const int64_t distance = std::llabs(int64_t{unit.position} - firstUnit.position - wanted);
                if (best < 0 || distance < best) {
                    best = distance;
                    chosen = &unit;
                }
            }
            if (!WritePitchUnit(gain, *chosen, period, used)) return false;
            offset += period;
        }
        if (tail > 0) {
            // The tail: the last unit held on for `tail`, closed here unless the next
            // phoneme's onset takes it over.
            if (!OpenHeld(run.back(), gain)) return false;
            m_clock.Issue(tail, m_periods);
            for (const DWORD period : m_periods)
                if (!HoldFor(period, used)) return false;
            // Left open, the unit is carried on by the next phoneme's run if that starts with
            // joinStart; any other piece there closes it through CloseOpenHeld.
            if (!nextJoins && !CloseOpenHeld(used)) return false;
        }
        return true;
    }

    const CVoiceDatabase& m_db;
    std::span<Phoneme> m_phonemes;
    std::span<const UnitSpan> m_units;
    CPeriodClock m_clock;
    CPieceStream& m_stream;
    const Diagnostics& m_diagnostics;
    const DWORD m_rate;
    int64_t m_ms10 = 0;
    int64_t m_ms20 = 0;
    WORD m_joinFade = 0;
    // Stays set until a piece or pitch unit is written; placeholders, silences and held units
    // leave it pending.
    bool m_fadeNext = false;
    DWORD m_lastPeriod = 1;
    VoicePiece m_held{};
    WORD m_heldGain = 0;
    std::vector<PhonemeSources> m_sources;
    std::vector<double> m_secondGains;
    // Refilled by each Issue, so a loop over it must not call anything that issues periods again.
    std::vector<DWORD> m_periods;
};

}  // namespace

DWORD CPeriodClock::PeriodAt(uint64_t sample) const noexcept
{
    const DWORD q8 = m_periods.PeriodQ8At(sample);
    // Periods are in 1/256 sample, and adding 128 rounds to the nearest: 25728 is 100.5 and gives
    // 101. The minimum of 1 keeps a spacing from being empty.
    return std::max<DWORD>(1, (q8 + 128) >> 8);
}

// Moves the clock over as many pitch periods as come nearest to `target` and returns their sum,
// which may lie on either side of it.
int64_t CPeriodClock::Issue(int64_t target, std::vector<DWORD>& spacings)
{
    spacings.clear();
    int64_t sum = 0;
    uint64_t lastQ8 = 0;
    do {
        const uint64_t before = m_clockQ8;
        // At least one whole sample, so each spacing is 1 or more and the loop ends.
        lastQ8 = std::max<uint64_t>(256, m_periods.PeriodQ8At(Now()));
        m_clockQ8 += lastQ8;
        // The difference of two rounded clock positions, so rounding errors do not build up:
        // periods of 100.5 from 0 come out as 101 and 100.
        const DWORD spacing = static_cast<DWORD>(((m_clockQ8 + 128) >> 8) - ((before + 128) >> 8));
        spacings.push_back(spacing);
        sum += spacing;
    } while (sum < target);
    if (spacings.size() > 1) {
        const int64_t before = sum - spacings.back();
        // With periods of 100, target 240 drops the third one and returns 200; target 250 is a tie
        // and keeps 300. A single period is not dropped.
        if (target - before < sum - target) {
            sum = before;
            spacings.pop_back();
            // Takes back the unrounded period that was added, so the clock keeps its fraction of a
            // sample.
            m_clockQ8 -= lastQ8;
        }
    }
    return sum;
}

// The mean level each vowel and the moraic nasal is brought to. VowelFactor divides by the
// recorded level, so a 0 here would silence a symbol it lets through.
int LevelTarget(BYTE s) noexcept
{
    switch (s) {
    case '7': return 2470;
    case '8': return 1775;
    case '9': return 1700;
    case ':': return 2000;
    case ';': return 2200;
    case '>': return 1975;
    case '<':
    case '=': return kDevoicedTarget;
    default: return 0;
    }
}

SentenceResult PlaceSentence(const CVoiceDatabase& db, std::span<Phoneme> phonemes, std::span<const UnitSpan> units,
                             const PeriodRow& periods, int volume, CPieceStream& stream,
                             const Diagnostics& diagnostics)
{
    try {
        // The vectors used on the way can throw, and this turns that into the same report and
        // result as a refused stream write. A failure may leave records already written in
        // `stream`.
        return Placer(db, phonemes, units, periods, stream, diagnostics).Place(volume);
    } catch (const std::bad_alloc&) {
        diagnostics.Report("sequence buffer allocation failed.");
        return SentenceResult::Failed;
    }
}

}  // namespace kelm::unitsynth
