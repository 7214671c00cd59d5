/*
 * Turns a sentence's piece stream into one block of 16-bit samples, in passes. Control records in
 * the stream set the volume and fade for the pieces read after them. Each sounding piece's samples
 * are then copied from the voice with gain applied, and the pieces are laid on a running clock.
 * Neighbours are cross-faded into a 32-bit sum, which is clamped and filtered as one block. The
 * block is cleared before each sentence, so a failed one leaves it empty.
 */
#include "speech/unitsynth/CWaveMake.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>

#include "platform/Trace.h"
#include "speech/unitsynth/CPieceStream.h"

namespace kelm::unitsynth {

namespace {

// Ascending order matters: FadeTable keeps the last entry not above the requested count.
constexpr std::array<int, 7> kFadeSteps = {8, 16, 32, 48, 64, 79, 95};
constexpr int kUnity = 1024;

// Piece kinds of the maker.
enum Kind { kSilence = 1, kUnvoicedKind = 2, kVoicedKind = 3, kPitchKind = 4 };

// Gain by tone and kind, 32,768 = 1.0: tone 1's emphasis takes some 8 dB off the low
// frequencies that carry voiced sound, so its voiced pieces are raised by half (3.5 dB).
constexpr std::array<std::array<int, 5>, 2> kGains = {{
    {0, 32768, 32768, 32768, 32768},
    {0, 32768, 32768, 49152, 49152},
}};

// Volume factors in 10-bit fixed point: 1.0 at 7, 3 dB a step.
const std::array<int, 10>& VolumeFactors()
{
    // Built once, on first use. Volume 4 gives 363 (-9 dB), 7 gives 1,024 and 9 gives 2,043 (+6
    // dB).
    static const std::array<int, 10> factors = [] {
        std::array<int, 10> f{};
        for (int v = 0; v < 10; ++v) f[v] = static_cast<int>(std::lround(kUnity * std::pow(10.0, (v - 7) * 3 / 20.0)));
        return f;
    }();
    return factors;
}

SHORT Clamp16(int64_t value)
{
    return static_cast<SHORT>(std::clamp<int64_t>(value, std::numeric_limits<SHORT>::min(), std::numeric_limits<SHORT>::max()));
}

// Multiplies by a 10-bit weight; the 512 is half a unit, so the shift rounds to nearest instead of
// down. The 64-bit product leaves room for values already above 16 bits.
int64_t Weighted(int64_t value, int weight) { return (value * weight + 512) >> 10; }

// Silence must be sorted out by the caller first: any code not named here, the held unit included,
// counts as a pitch unit.
int KindOf(WORD code)
{
    switch (code) {
    case piece::kVoiced: return kVoicedKind;
    case piece::kUnvoiced: return kUnvoicedKind;
    default: return kPitchKind;
    }
}

}  // namespace

std::span<const WORD> FadeTable(int steps) noexcept
{
    // The tables live until the program ends, so the returned spans stay valid. Of 8 steps, the
    // first weight is 1,024, the fifth 512 and the last 39; zero would be the step after the
    // table.
    static const auto tables = [] {
        std::array<std::vector<WORD>, kFadeSteps.size()> all;
        for (size_t t = 0; t < kFadeSteps.size(); ++t) {
            const int n = kFadeSteps[t];
            for (int k = 0; k < n; ++k) {
                const double c = std::cos(3.14159265358979323846 * k / (2.0 * n));
                all[t].push_back(static_cast<WORD>(std::lround(kUnity * c * c)));
            }
        }
        return all;
    }();
    // Starting at the first table gives 8 steps to any count below 8. A count of 50 gets 48.
    size_t chosen = 0;
    for (size_t t = 0; t < kFadeSteps.size(); ++t)
        if (kFadeSteps[t] <= steps) chosen = t;
    return tables[chosen];
}

void ApplyToneFilter(std::span<SHORT> block, int tone, BYTE coding, DWORD feedback) noexcept
{
    // Tone 1 takes precedence, so a coding-3 voice is not restored at that tone. The unfiltered
    // sample is saved before moving on: a constant 1,000 comes out as 1,000, then 201 from there
    // on.
    if (tone == 1) {
        int64_t before = 0;
        for (SHORT& sample : block) {
            const int64_t x = sample;
            sample = Clamp16(x - before * 1638 / 2048);
            before = x;
        }
    } else if (coding == 3) {
        int64_t before = 0;
        for (SHORT& sample : block) {
            sample = Clamp16(sample + static_cast<int64_t>(feedback) * before / 65536);
            // The recursion feeds on the clamped output, so an overflow is not carried into later
            // samples.
            before = sample;
        }
    }
}

// One record of the stream. The centre lies `left` samples after `first`; `periods` is used only
// for a held unit, and `spacing` is the clock advance otherwise.
struct CWaveMake::Piece {
    int kind = kSilence;
    WORD code = 0;
    int gain = 0;
    DWORD first = 0;
    int left = 0;
    int right = 0;
    int64_t spacing = 0;
    int volume = 7;
    int fade = 0;
    std::vector<WORD> periods;
    std::vector<SHORT> samples;  // empty: it sounds as zeros
};

CWaveMake::CWaveMake(CVoiceDatabase& db) : m_db(db)
{
    m_baseFade = db.GetSampleRate() >= 16000 ? 16 : 8;
    m_dwFeedback = db.GetHeaderValue98();
    // Only coding 3 uses the feedback, so for other codings the stored value is kept unheld.
    if (db.GetSampleCoding() == 3 && m_dwFeedback > kMaxFeedback) {
        kelm::platform::TraceFormat("CWaveMake: the feedback %u of the voice's coding-3 filter is held at %u", m_dwFeedback,
                                    kMaxFeedback);
        m_dwFeedback = kMaxFeedback;
    }
}

SentenceResult CWaveMake::MakeWave(std::span<const BYTE> stream, int tone, const Diagnostics& diagnostics)
{
    try {
        return Make(stream, tone, diagnostics);
    } catch (const std::bad_alloc&) {
        m_pcm.clear();
        diagnostics.Report("CWaveMake:;SohenGet abnormal end.");
        return SentenceResult::Failed;
    }
}

SentenceResult CWaveMake::Make(std::span<const BYTE> stream, int tone, const Diagnostics& diagnostics)
{
    m_pcm.clear();
    // The tone indexes the gain table, so it has to be 0 or 1.
    tone = std::clamp(tone, 0, 1);

    // The piece list.
    std::vector<Piece> pieces;
    PieceStreamReader reader(stream);
    PieceRecord record;
    int base = 7, offset = 0, fade = 0;
    while (reader.Next(record)) {
        switch (record.code) {
        // Control records make no piece; they change the state that later pieces take. Base and
        // offset are signed: a stored 0xFFFE is -2, which brings base 7 to volume 5.
        case piece::kVolumeBase: base = static_cast<SHORT>(record.value); continue;
        case piece::kVolumeOffset: offset = static_cast<SHORT>(record.value); continue;
        case piece::kFade: fade = record.value; continue;
        default: break;
        }
        Piece p;
        p.code = record.code;
        const int level = base + offset;
        p.volume = level > 9 ? 9 : level < 0 ? 7 : level;
        // Keeps the length of the table actually chosen, not the count asked for, so that the
        // placement arithmetic and the weights agree. Zero selects the voice's own fade.
        p.fade = static_cast<int>(FadeTable(fade ? fade : m_baseFade).size());
        if (record.code == piece::kSilence || record.code == piece::kOldSilence) {
            p.kind = kSilence;
            p.spacing = record.value;
        } else {
            p.kind = KindOf(record.code);
            p.gain = record.gain;
            p.first = record.byteOffset / 2;
            p.left = record.left;
            p.right = record.right;
            p.spacing = record.spacing;
            p.periods = std::move(record.periods);
        }
        pieces.push_back(std::move(p));
    }
    // The loop also ends at an unreadable record, so a normal end has to be told apart here.
    if (reader.Broken()) {
        diagnostics.Report("CWaveMake:;unreadable piece record %u", reader.BrokenCode());
        return SentenceResult::Failed;
    }

    // Fetch and gain.
    for (Piece& p : pieces) {
        // A piece of gain 0 is not fetched but is still placed: it moves the clock and makes the
        // piece before it fade out.
        if (p.kind == kSilence || p.gain == 0) continue;
        const std::span<const SHORT> samples = m_db.GetSamples(p.first, static_cast<DWORD>(p.left + p.right));
        if (samples.size() != static_cast<size_t>(p.left + p.right)) {
            diagnostics.Report("CWaveMake:;SohenGet abnormal end.");
            return SentenceResult::Failed;
        }
        const int kindGain = kGains[tone][p.kind] / 32;
        const int unitGain = static_cast<int>(Weighted(p.gain, VolumeFactors()[p.volume]));
        p.samples.resize(samples.size());
        // Scaled into the piece's own storage, because the next GetSamples call may overwrite the
        // work area. The clamp between the gains counts: 30,000 raised by half stops at 32,767,
        // and a unit gain of 512 then gives 16,384, not 22,500.
        for (size_t i = 0; i < samples.size(); ++i)
            p.samples[i] = Clamp16(Weighted(Clamp16(Weighted(samples[i], kindGain)), unitGain));
    }

    // Lay the pieces on the clock (design note 1).
    struct Placed {
        // Points into `pieces`, which must not grow or move from here on. The copies of a held
        // unit share one piece.
        const Piece* piece;
        int64_t centre;
        int64_t takeover;  // where it starts to be heard
        int64_t x0;        // where its fade-in starts
        int fade;
        int64_t end;       // where it stops
    };
    std::vector<Placed> placed;
    int64_t clock = 0;
    for (const Piece& p : pieces) {
        if (p.kind == kSilence) {
            clock += p.spacing;
            continue;
        }
        auto place = [&](int64_t spacing) {
            Placed at{&p, clock, 0, 0, p.fade, 0};
            at.takeover = p.kind == kPitchKind ? clock : clock - p.left;
            at.x0 = at.takeover;
            // Needs enough left half to fade in from; otherwise the fade starts at the mark
            // itself. With left 100, fade 16 and the clock at 1000, it starts at 984 and is at
            // full weight from 1000.
            if (p.kind == kPitchKind && !p.samples.empty() && p.left >= p.fade) at.x0 -= p.fade;
            placed.push_back(at);
            clock += spacing;
        };
        // Repeats the same samples once per period, each copy centred one period after the last.
        if (p.code == piece::kHeldUnit) {
            for (const WORD period : p.periods) place(period);
        } else {
            place(p.spacing);
        }
    }
    // Starting from 0 and the final clock keeps leading and trailing silence in the block.
    int64_t earliest = 0, latest = clock;
    for (size_t i = 0; i < placed.size(); ++i) {
        Placed& at = placed[i];
        at.end = at.centre + at.piece->right;
        // Cuts the piece where the next one has finished fading in. If the next starts its 16-step
        // fade at 1084, this one stops at 1100, or earlier if its samples run out.
        if (i + 1 < placed.size()) at.end = std::min(at.end, placed[i + 1].x0 + placed[i + 1].fade);
        if (at.piece->samples.empty()) continue;
        earliest = std::min(earliest, at.x0);
        latest = std::max(latest, at.end);
    }

    // Overlap and add (design note 2).
    const int64_t shift = -earliest;
    std::vector<int32_t> sum(static_cast<size_t>(latest + shift), 0);
    for (size_t i = 0; i < placed.size(); ++i) {
        const Placed& at = placed[i];
        const Piece& p = *at.piece;
        if (p.samples.empty() || at.x0 >= at.end) continue;
        const std::span<const WORD> fadeIn = FadeTable(at.fade);
        // When the two meet, the next piece's table must be used, so that both weights run over
        // the same samples and add up to 1,024. Otherwise the piece fades out by itself with its
        // own table.
        const bool crossing = i + 1 < placed.size() && at.end == placed[i + 1].x0 + placed[i + 1].fade;
        const std::span<const WORD> fadeOut = FadeTable(crossing ? placed[i + 1].fade : at.fade);
        const int64_t inEnd = at.x0 + static_cast<int64_t>(fadeIn.size());
        const int64_t outStart = at.end - static_cast<int64_t>(fadeOut.size());
        const int64_t firstSample = at.centre - p.left;
        // The end never passes centre + right, which keeps the sample index below left + right.
        for (int64_t t = std::max(at.x0, firstSample); t < at.end; ++t) {
            int weight = kUnity;
            if (t < inEnd) weight -= fadeIn[static_cast<size_t>(t - at.x0)];
            // Multiplied, not replaced, because in a short piece the two fades can overlap: 512 in
            // and 512 out give 256.
            if (t >= outStart) weight = static_cast<int>(Weighted(weight, fadeOut[static_cast<size_t>(t - outStart)]));
            sum[static_cast<size_t>(t + shift)] += static_cast<int32_t>(Weighted(p.samples[static_cast<size_t>(t - firstSample)], weight));
        }
    }

    m_pcm.resize(sum.size());
    // Clamped only after all overlaps are added, so partial sums may exceed 16 bits.
    for (size_t i = 0; i < sum.size(); ++i) m_pcm[i] = Clamp16(sum[i]);
    // Run over the whole block, so the filter's memory carries across piece joins and starts from
    // zero for each sentence.
    ApplyToneFilter(m_pcm, tone, m_db.GetSampleCoding(), m_dwFeedback);
    return SentenceResult::Ok;
}

}  // namespace kelm::unitsynth
