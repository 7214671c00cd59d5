#include "lib/audio/ResampleDetail.h"

#include "lib/audio/KaiserWindow.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <numbers>

// The loops over runs of points are built twice where the compiler can: for AVX2 (the filter
// runs with fused multiply-adds too) and for the baseline, the loader picking one at start-up,
// so one program runs fast on new machines and still runs on old ones. ThreadSanitizer's
// builds get the baseline only: the loader runs the picking function before the
// sanitizer's runtime is up, and an instrumented one crashes the program at start-up.
// Clang (the fuzz harnesses' build) gets the baseline too: it keeps the always-inlined
// vector helpers out of the AVX2 clones.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define KELM_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#define KELM_FUSED_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define KELM_VECTOR_CLONES
#define KELM_FUSED_CLONES
#endif

namespace kelm::audio::detail {

namespace {

constexpr double kStopAttenuationDb = 70.0;  // (1) of the design notes
constexpr double kPassShare = 0.80;          // (2): of the lower Nyquist
constexpr int kHoldBack = 49;                // (3): input samples at least, when lowering
// (4): the cubic's error at a share of the grid rate: -70 dB at 0.07, 24 dB less per halving.
constexpr double kCubicGridShare = 0.07;

bool NearWhole(double value) { return std::abs(value - std::round(value)) < 0.0001; }

long FloorDiv(long value, long divisor)
{
    const long quotient = value / divisor;
    return quotient * divisor > value ? quotient - 1 : quotient;
}

long CeilDiv(long value, long divisor) { return -FloorDiv(-value, divisor); }

// Silence fed in one piece at the end of a stream: enough to bring out every held-back
// output (the hold-back, the interpolation's two samples, an output's step and a margin).
int FlushPiece(int holdBack, float ratio, int block)
{
    return std::min(holdBack + 8 + static_cast<int>(std::ceil(ratio)), block);
}

// Taps either side of the centre for a Kaiser-windowed low-pass with the attenuation of (1)
// over a transition of `width` cycles per sample.
int KaiserHalfLength(double width)
{
    return static_cast<int>(std::ceil((kStopAttenuationDb - 7.95) / (2.285 * 2.0 * std::numbers::pi * width) / 2.0));
}

// Taps either side of the centre (odd: the odd points' taps) of a half-band doubling from
// `rate` to twice it, for content up to `edgeHz`, whose images start at rate - edgeHz.
int DoublingHalfLength(double rate, double edgeHz)
{
    return KaiserHalfLength((rate - 2.0 * edgeHz) / (2.0 * rate)) | 1;
}

// A windowed-sinc low-pass with cut-off `cutoff` (cycles per sample) at `offset` samples from
// its centre, `half` samples either side.
double LowPassTap(int offset, int half, double cutoff)
{
    if (std::abs(offset) > half) return 0.0;
    const double x = half > 0 ? double(offset) / half : 0.0;
    const double window = BesselI0(KaiserBeta(kStopAttenuationDb) * std::sqrt(1.0 - x * x)) /
                          BesselI0(KaiserBeta(kStopAttenuationDb));
    const double sinc = offset == 0 ? 2.0 * cutoff
                                    : std::sin(2.0 * std::numbers::pi * cutoff * offset) / (std::numbers::pi * offset);
    return sinc * window;
}

using Float8 = float __attribute__((vector_size(32)));

// Always inlined: a vector passed by value between code built for AVX2 and code built for the
// baseline would cross two calling conventions.
[[gnu::always_inline]] inline Float8 Load8(const float* p)
{
    Float8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

[[gnu::always_inline]] inline void Store8(float* p, Float8 v) { std::memcpy(p, &v, sizeof v); }

// The longest row a filter run takes.
constexpr int kMaxTaps = 512;

// Thirty-two points of a run of an FIR: out[i] (+)= sum over m < taps of coefficients[m] x
// in[i + m], in four vectors of eight neighbouring points. The taps are taken eight apart
// (m, m + 8, m + 16 ... for each m below 8), so that the input vector one tap needs for one
// vector of points is the one the tap eight on needs for the vector before: each step loads
// one new input vector and one tap for four multiply-adds. A symmetric row (coefficients[m] ==
// coefficients[taps - 1 - m]) adds the two inputs of a tap pair first, their vectors sliding
// towards each other, and multiplies once.
[[gnu::always_inline]] inline void FilterBlock(const float* in, const float* coefficients, int taps, bool symmetric,
                                               float* out, bool add)
{
    Float8 a0 = {}, a1 = {}, a2 = {}, a3 = {};
    const int pairs = symmetric ? taps / 2 : 0;
    for (int first = 0; first < 8 && first < pairs; ++first) {
        const float* ahead = in + first;             // the first tap of each pair
        const float* behind = in + taps - 1 - first;  // its partner
        Float8 f0 = Load8(ahead), f1 = Load8(ahead + 8), f2 = Load8(ahead + 16), f3 = Load8(ahead + 24);
        Float8 b0 = Load8(behind), b1 = Load8(behind + 8), b2 = Load8(behind + 16), b3 = Load8(behind + 24);
        for (int m = first;;) {
            const float c = coefficients[m];
            const Float8 tap = {c, c, c, c, c, c, c, c};
            a0 += tap * (f0 + b0);
            a1 += tap * (f1 + b1);
            a2 += tap * (f2 + b2);
            a3 += tap * (f3 + b3);
            m += 8;
            if (m >= pairs) break;
            f0 = f1, f1 = f2, f2 = f3, f3 = Load8(ahead + (m - first) + 24);
            b3 = b2, b2 = b1, b1 = b0, b0 = Load8(behind - (m - first));
        }
    }
    // The taps without a partner: all of a row that is not symmetric, else the middle one.
    const int single = taps - 2 * pairs;
    for (int first = 0; first < 8 && first < single; ++first) {
        const float* x = in + pairs + first;
        Float8 f0 = Load8(x), f1 = Load8(x + 8), f2 = Load8(x + 16), f3 = Load8(x + 24);
        for (int m = first;;) {
            const float c = coefficients[pairs + m];
            const Float8 tap = {c, c, c, c, c, c, c, c};
            a0 += tap * f0;
            a1 += tap * f1;
            a2 += tap * f2;
            a3 += tap * f3;
            m += 8;
            if (m >= single) break;
            f0 = f1, f1 = f2, f2 = f3, f3 = Load8(x + (m - first) + 24);
        }
    }
    if (add) {
        a0 += Load8(out);
        a1 += Load8(out + 8);
        a2 += Load8(out + 16);
        a3 += Load8(out + 24);
    }
    Store8(out, a0);
    Store8(out + 8, a1);
    Store8(out + 16, a2);
    Store8(out + 24, a3);
}

// out[i] (+)= sum over m < taps of coefficients[m] x in[i + m], for i < count, thirty-two
// points at a time. The last few points go through the same arithmetic on a padded copy, so
// that a point comes out the same wherever it falls in a run.
KELM_FUSED_CLONES
void FilterRun(const float* in, const float* coefficients, int taps, bool symmetric, float* out, long count, bool add)
{
    long i = 0;
    for (; i + 32 <= count; i += 32) FilterBlock(in + i, coefficients, taps, symmetric, out + i, add);
    if (i == count) return;
    float input[32 + kMaxTaps] = {};
    float output[32] = {};
    const long rest = count - i;
    std::memcpy(input, in + i, sizeof(float) * static_cast<size_t>(rest + taps - 1));
    if (add) std::memcpy(output, out + i, sizeof(float) * static_cast<size_t>(rest));
    FilterBlock(input, coefficients, taps, symmetric, output, add);
    std::memcpy(out + i, output, sizeof(float) * static_cast<size_t>(rest));
}

bool IsSymmetric(const float* row, int taps)
{
    for (int m = 0; m < taps / 2; ++m)
        if (row[m] != row[taps - 1 - m]) return false;
    return true;
}

// floor() for values well inside the range of int, without the library call the baseline
// x86-64 (which has no rounding instruction) makes of std::floor, and in a form the compiler
// vectorises.
inline int FloorToInt(double value)
{
    const int truncated = static_cast<int>(value);
    return truncated - (static_cast<double>(truncated) > value ? 1 : 0);
}

// floor(value + 0.5) held to -32,767 ... 32,767 (the bounds are whole, so holding before
// the floor is the same), in a form the compiler vectorises.
inline short Rounded(double value)
{
    const double held = std::min(std::max(value + 0.5, -32767.0), 32767.0);
    const int truncated = static_cast<int>(held);
    return static_cast<short>(truncated - (static_cast<double>(truncated) > held ? 1 : 0));
}

// out[2i] = even[i], out[2i + 1] = odd[i] for i < count.
KELM_VECTOR_CLONES
void Interleave(const float* even, const float* odd, float* out, long count)
{
    long i = 0;
    for (; i + 8 <= count; i += 8) {
        const Float8 a = Load8(even + i), b = Load8(odd + i);
#if defined(__clang__)  // the fuzz harnesses' build
        Store8(out + 2 * i, __builtin_shufflevector(a, b, 0, 8, 1, 9, 2, 10, 3, 11));
        Store8(out + 2 * i + 8, __builtin_shufflevector(a, b, 4, 12, 5, 13, 6, 14, 7, 15));
#else
        using Index8 = int __attribute__((vector_size(32)));
        Store8(out + 2 * i, __builtin_shuffle(a, b, Index8{0, 8, 1, 9, 2, 10, 3, 11}));
        Store8(out + 2 * i + 8, __builtin_shuffle(a, b, Index8{4, 12, 5, 13, 6, 14, 7, 15}));
#endif
    }
    for (; i < count; ++i) {
        out[2 * i] = even[i];
        out[2 * i + 1] = odd[i];
    }
}

// The grid point at or before each of `count` outputs, and the fraction past it: output i lies
// at i x ratio - carried input samples from the piece's first, `offset` samples from the
// grid's point 0, and the grid has up / down points per input sample.
KELM_VECTOR_CLONES
void PlaceRun(double ratio, double carried, double offset, int up, int down, int* points, double* fractions, int count)
{
    if (down == 1) {
        for (int i = 0; i < count; ++i) {
            const double place = (offset + (i * ratio - carried)) * up;
            points[i] = FloorToInt(place);
            fractions[i] = place - points[i];
        }
        return;
    }
    // A point every down / up input samples: the quotient without a division, then checked.
    const double inverse = 1.0 / down;
    for (int i = 0; i < count; ++i) {
        const double scaled = (offset + (i * ratio - carried)) * up;
        int point = FloorToInt(scaled * inverse);
        point += double((point + 1) * down) <= scaled ? 1 : 0;
        point -= double(point * down) > scaled ? 1 : 0;
        points[i] = point;
        fractions[i] = (scaled - double(point * down)) * inverse;
    }
}

using Int8 = int __attribute__((vector_size(32)));
using Short8 = short __attribute__((vector_size(16)));

// Rounded() for eight single-precision values.
[[gnu::always_inline]] inline Short8 Rounded8(Float8 value)
{
    Float8 held = value + 0.5f;
    held = held < -32767.0f ? Float8{} - 32767.0f : held;
    held = held > 32767.0f ? Float8{} + 32767.0f : held;
    const Int8 truncated = __builtin_convertvector(held, Int8);
    const Float8 back = __builtin_convertvector(truncated, Float8);
    // A comparison gives -1 where true: adding it takes one off where truncation rounded up.
    return __builtin_convertvector(truncated + (back > held), Short8);
}

// The grid points rounded (linear interpolation at fraction 0), eight at a time; the last few
// from a padded copy, through the same arithmetic.
KELM_VECTOR_CLONES
void RoundRun(const float* g, short* out, size_t count)
{
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const Short8 rounded = Rounded8(Load8(g + i));
        std::memcpy(out + i, &rounded, sizeof rounded);
    }
    if (i == count) return;
    float rest[8] = {};
    std::memcpy(rest, g + i, sizeof(float) * (count - i));
    const Short8 rounded = Rounded8(Load8(rest));
    std::memcpy(out + i, &rounded, sizeof(short) * (count - i));
}

// Linear interpolation between grid points k and k + 1 at fraction t (point k + 1 is
// read only when t > 0: whole ratios place every output on a point).
KELM_VECTOR_CLONES
void InterpolateLinear(const float* g, const int* points, const double* fractions, short* out, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const int k = points[i];
        const double t = fractions[i];
        const double y0 = g[k];
        const double y1 = t > 0.0 ? g[k + 1] : 0.0;
        out[i] = Rounded(t * y1 - (t - 1.0) * y0);
    }
}

// 4-point Lagrange interpolation over grid points k - 1 ... k + 2 at fraction t,
// in single precision (the grid is), in runs: each output's four points and fraction
// gathered first (a run padded to whole vectors), then the arithmetic eight at a time.
KELM_VECTOR_CLONES
void InterpolateCubic(const float* g, const int* points, const double* fractions, short* out, size_t count)
{
    constexpr size_t kRun = 256;
    alignas(32) float y[4][kRun];
    alignas(32) float t[kRun];
    alignas(16) short values[kRun];
    for (size_t done = 0; done < count; done += kRun) {
        const size_t n = std::min(kRun, count - done);
        for (size_t i = 0; i < n; ++i) {
            const float* p = g + points[done + i] - 1;
            y[0][i] = p[0];
            y[1][i] = p[1];
            y[2][i] = p[2];
            y[3][i] = p[3];
            t[i] = static_cast<float>(fractions[done + i]);
        }
        const size_t padded = (n + 7) / 8 * 8;
        for (size_t i = n; i < padded; ++i) y[0][i] = y[1][i] = y[2][i] = y[3][i] = t[i] = 0.0f;
        for (size_t i = 0; i < padded; i += 8) {
            const Float8 f = Load8(t + i);
            const Float8 before = f + 1.0f, after = f - 1.0f, twoAfter = f - 2.0f;
            const Float8 value = -(f * after * twoAfter) * (1.0f / 6.0f) * Load8(y[0] + i) +
                                 before * after * twoAfter * 0.5f * Load8(y[1] + i) -
                                 f * before * twoAfter * 0.5f * Load8(y[2] + i) +
                                 f * before * after * (1.0f / 6.0f) * Load8(y[3] + i);
            const Short8 rounded = Rounded8(value);
            std::memcpy(values + i, &rounded, sizeof rounded);
        }
        std::memcpy(out + done, values, sizeof(short) * n);
    }
}

}  // namespace

void ResampleChannel::Initialize(int outRate, int inRate)
{
    m_fRatio = static_cast<float>(double(inRate) / outRate);
    m_iFrameLength = outRate <= 24000 ? 576 : 1152;
    // Interpolating between whole-sample positions (2:1, 1:2, 3:1 ...) needs no curve.
    m_bLinear = NearWhole(m_fRatio) || NearWhole(1.0 / m_fRatio);
    m_bFresh = true;
    if (outRate != m_iOutRate || inRate != m_iInRate) DesignFilter(outRate, inRate);
}

void ResampleChannel::DesignFilter(int outRate, int inRate)
{
    m_iOutRate = outRate;
    m_iInRate = inRate;
    const bool raising = outRate > inRate;
    const double stopHz = std::min(inRate, outRate) / 2.0;  // (1)
    const double wantedPassHz = kPassShare * stopHz;        // (2)

    // The sharp stage's rate, in points per input sample (up) or input samples per point
    // (down): the output rate for whole ratios; for cubic one point per input sample when a
    // half-band doubling can then keep the input's images out (its transition from the stop
    // band's edge to the input rate less that edge spans a quarter of the input rate or more),
    // else two.
    int up = 1, down = 1, doublings = 0;
    if (m_bLinear) {
        (raising ? up : down) = static_cast<int>(std::lround(raising ? double(outRate) / inRate : double(inRate) / outRate));
    } else {
        // A doubling after the sharp stage is short when its transition (from the stop band's
        // edge to the rate less that edge) spans a quarter of the rate. Lowering far, the sharp
        // stage keeps only every down-th point as long as such a doubling can follow and reads
        // no more than a quarter of the hold-back; where not even one fits at the input rate,
        // the sharp stage makes two points per input sample.
        auto doublingFits = [&](int decimation) {
            const double rate = double(inRate) / decimation;
            const int halfBand = DoublingHalfLength(rate, stopHz);
            return rate - 2.0 * stopHz >= 0.25 * rate && (halfBand + 1) / 2 * decimation <= kHoldBack / 4;
        };
        while (doublingFits(down + 1)) ++down;
        up = doublingFits(down) ? 1 : 2;
        while (wantedPassHz / (double(up << doublings) / down * inRate) > kCubicGridShare) ++doublings;
    }
    m_iGridUp = up << doublings;
    m_iGridDown = down;
    m_bOnPoints = m_bLinear && double(m_fRatio) * m_iGridUp == double(m_iGridDown);
    // Raising by a whole factor puts output n on grid point n itself; counted in whole
    // points, since the single-precision ratio (1/3 for 16 to 48 kHz) would miss them.
    m_iExactUp = raising && m_bLinear && outRate % inRate == 0 ? outRate / inRate : 0;

    // Builds every stage for a sharp stage of `half` taps either side (at its own rate).
    const double prototypeRate = double(inRate) * up;  // the sharp stage's taps are this far apart
    auto build = [&](int half, double passHz) {
        m_stages.clear();
        const double cutoff = (passHz + stopHz) / 2.0 / prototypeRate;
        Stage sharp;
        sharp.phases = up;
        sharp.decimation = down;
        sharp.start.resize(up);
        sharp.taps.resize(up);
        for (int p = 0; p < up; ++p) {
            sharp.start[p] = static_cast<int>(CeilDiv(p - half, up));
            sharp.taps[p] = static_cast<int>(FloorDiv(p + half, up)) - sharp.start[p] + 1;
            sharp.stride = std::max(sharp.stride, sharp.taps[p]);
        }
        sharp.rows.assign(static_cast<size_t>(up) * sharp.stride, 0.0f);
        for (int p = 0; p < up; ++p) {
            // Each phase's taps add up to 1, so a constant passes every phase unchanged.
            auto tap = [&](int m) { return LowPassTap(p - up * (sharp.start[p] + m), half, cutoff); };
            double sum = 0.0;
            for (int m = 0; m < sharp.taps[p]; ++m) sum += tap(m);
            for (int m = 0; m < sharp.taps[p]; ++m)
                sharp.rows[static_cast<size_t>(p) * sharp.stride + m] = static_cast<float>(tap(m) / sum);
        }
        m_stages.push_back(std::move(sharp));
        // Half-band doublings from rate R to 2R: content up to the stop band's edge e, its
        // images from R - e; the even points are the input's, the odd ones a short sum.
        for (int d = 0; d < doublings; ++d) {
            const double rate = double(inRate) * (up << d) / down;
            const int halfBand = DoublingHalfLength(rate, stopHz);
            Stage doubling;
            doubling.phases = 2;
            doubling.start = {0, -(halfBand - 1) / 2};
            doubling.taps = {1, halfBand + 1};
            doubling.stride = halfBand + 1;
            doubling.rows.assign(2 * static_cast<size_t>(doubling.stride), 0.0f);
            doubling.rows[0] = 1.0f;
            double sum = 0.0;
            for (int m = 0; m <= halfBand; ++m) sum += LowPassTap(halfBand - 2 * m, halfBand, 0.25);
            for (int m = 0; m <= halfBand; ++m)
                doubling.rows[doubling.stride + m] = static_cast<float>(LowPassTap(halfBand - 2 * m, halfBand, 0.25) / sum);
            m_stages.push_back(std::move(doubling));
        }
    };
    // The input samples the grid points of an output placed within sample 0 read: from the
    // first point (one before its place for cubic) to the last (two after it, one for linear
    // raising, none for linear lowering, whose places fall on points).
    auto reads = [&](long point, bool furthest) {
        for (auto stage = m_stages.rbegin(); stage != m_stages.rend(); ++stage)
            point = FloorDiv(point, stage->phases) * stage->decimation + (furthest ? stage->Furthest() : stage->Nearest());
        return point;
    };
    const long lastPoint = CeilDiv(m_iGridUp, m_iGridDown) + (m_bLinear ? (down > 1 ? 0 : 1) : 2);
    const long firstPoint = m_bLinear ? 0 : -1;

    const int half = KaiserHalfLength((stopHz - wantedPassHz) / prototypeRate);
    build(half, wantedPassHz);
    m_dPassBandHz = wantedPassHz;
    for (const Stage& stage : m_stages)
        for ([[maybe_unused]] int taps : stage.taps)
            assert((taps + stage.decimation - 1) / stage.decimation <= kMaxTaps && "a filter row longer than a run takes");
    const int needed = static_cast<int>(std::max<long>(reads(lastPoint, true) - 2, 0));
    m_iHoldBack = raising ? needed : std::max(kHoldBack, needed);
    // History for the first output of a call, which may lie two samples before the call's
    // input, reading the hold-back and the grid's reach behind it.
    m_iHistory = static_cast<int>(m_iHoldBack + 3 - std::min(reads(firstPoint, false), -1L) + 2);

    // Work memory for one block: the input, each level's points, a run, the places.
    m_work.assign(static_cast<size_t>(m_iHistory + kBlock), 0.0f);
    m_levels.assign(m_stages.size(), Level{});
    long points = m_iHistory + kBlock;
    size_t longestRun = 0;
    for (size_t s = 0; s < m_stages.size(); ++s) {
        points = points * m_stages[s].phases / m_stages[s].decimation + m_stages[s].stride + 64;
        m_levels[s].values.assign(static_cast<size_t>(points), 0.0f);
        longestRun = std::max(longestRun, static_cast<size_t>(points));
    }
    m_run.assign(longestRun + static_cast<size_t>(m_iHistory + kBlock), 0.0f);
    const size_t places = static_cast<size_t>(OutputBound(kBlock)) + 8;
    m_points.assign(places, 0);
    m_fractions.assign(places, 0.0);
    m_flushed.assign(static_cast<size_t>(OutputBound(FlushPiece(m_iHoldBack, m_fRatio, kBlock))) + 8, 0);
}

int ResampleChannel::Stage::Nearest() const
{
    return *std::min_element(start.begin(), start.end());
}

int ResampleChannel::Stage::Furthest() const
{
    int furthest = 0;
    for (size_t p = 0; p < start.size(); ++p) furthest = std::max(furthest, start[p] + taps[p] - 1);
    return furthest;
}

int ResampleChannel::OutputBound(int count) const
{
    // A call's first output lies at most two samples before its input, and the last one needs
    // the sample two ahead of it: every output lies before position count - 2 and after -2,
    // so ceil(count / ratio) outputs at most, and one more for rounding of the carried time.
    return static_cast<int>(std::ceil(double(count) / m_fRatio)) + 1;
}

int ResampleChannel::Convert(short* out, const short* in, int count)
{
    if (m_bFresh) {
        m_bFresh = false;
        std::fill(m_work.begin(), m_work.end(), 0.0f);
        // Outputs are held back: start reading there.
        m_fCarriedTime = -float(m_iHoldBack);
        m_iGridOrigin = 0;
        m_llInputs = 0;
        m_llOutputs = 0;
        m_llBlockStart = 0;
        m_llNextOutput = 0;
    }
    int produced = 0;
    for (int done = 0; done < count;) {
        const int available = std::min(count - done, kBlock);
        produced += ConvertBlock(out + produced, in + done, available);
        done += available;
    }
    m_llInputs += count;
    m_llOutputs += produced;
    return produced;
}

int ResampleChannel::ConvertBlock(short* out, const short* in, int available)
{
    float* const block = m_work.data() + m_iHistory;
    if (in) {
        for (int n = 0; n < available; ++n) block[n] = in[n];
    } else {
        std::fill(block, block + available, 0.0f);
    }
    m_nPlaces = 0;
    if (m_iExactUp > 0) {
        // Output n reads input sample n / L (rounded down) and waits, as every ratio does, for
        // the hold-back and two samples more: those that the block completes are on the
        // consecutive grid points from the next one.
        const long long due = static_cast<long long>(m_iExactUp) * (m_llBlockStart + available - m_iHoldBack - 2);
        m_bRun = true;
        m_iRunFirst = static_cast<long>(m_llNextOutput - m_llBlockStart * m_iExactUp);
        m_nPlaces = static_cast<size_t>(std::max(due - m_llNextOutput, 0LL));
        m_llNextOutput += static_cast<long long>(m_nPlaces);
    } else {
        // Whole pieces of at most one frame of output, until the block is used up; then the
        // grid for all their places at once.
        m_bRun = m_bOnPoints;
        for (int used = 0; used < available;) {
            int consumed = 0;
            FillBufferResample(m_iFrameLength, used, available - used, consumed);
            used += consumed;
        }
    }
    m_llBlockStart += available;
    const int produced = RenderPlaces(out, available);
    std::memmove(m_work.data(), m_work.data() + available, sizeof(float) * static_cast<size_t>(m_iHistory));
    m_iGridOrigin = (m_iGridOrigin + available) % m_iGridDown;
    return produced;
}

int ResampleChannel::FlushBound() const
{
    // The held-back outputs, and room for the single-precision ratio's drift over a long
    // stream against the exact count.
    return static_cast<int>(std::ceil((m_iHoldBack + 8) / double(m_fRatio))) + 16;
}

int ResampleChannel::Flush(short* out)
{
    if (m_bFresh) return 0;
    // round(inputs x outRate / inRate), halves up, as sox counts its output.
    const long long due = (2 * m_llInputs * m_iOutRate + m_iInRate) / (2LL * m_iInRate);
    long long missing = due - m_llOutputs;
    const int bound = FlushBound();
    const int piece = FlushPiece(m_iHoldBack, m_fRatio, kBlock);
    int written = 0;
    // One piece of silence is enough unless the ratio's drift left the count far behind.
    for (int round = 0; round < 8 && missing > 0 && written < bound; ++round) {
        const int produced = ConvertBlock(m_flushed.data(), nullptr, piece);
        const int take = static_cast<int>(std::min<long long>({produced, missing, bound - written}));
        std::copy(m_flushed.begin(), m_flushed.begin() + take, out + written);
        written += take;
        missing -= take;
    }
    m_bFresh = true;
    return written;
}

int ResampleChannel::FillBufferResample(int maxOut, int first, int available, int& consumed)
{
    const double ratio = m_fRatio;
    const double carried = m_fCarriedTime;
    // The outputs are those before the first whose place needs the input sample two past the
    // piece (at most maxOut): found from an estimate, since the test only ever turns from
    // true to false, then checked at the turn exactly as a loop over the outputs would check it.
    auto fits = [&](int output) { return FloorToInt(output * ratio - carried) + 2 < available; };
    int outputs = static_cast<int>(std::clamp(std::ceil((available - 2 + carried) / ratio), 0.0, double(maxOut)));
    while (outputs > 0 && !fits(outputs - 1)) --outputs;
    while (outputs < maxOut && fits(outputs)) ++outputs;
    // The first input sample the next output would need beyond this piece.
    const int next = FloorToInt(outputs * ratio - carried) + 2;
    PlaceOutputs(outputs, first);
    consumed = std::clamp(next, 0, available);
    // Every piece ends with an output or past its input; should rounding ever leave neither,
    // drop the input rather than loop on it for ever.
    if (outputs == 0 && consumed == 0) consumed = available;
    m_fCarriedTime = static_cast<float>(carried + consumed - ratio * outputs);
    return outputs;
}

void ResampleChannel::PlaceOutputs(int outputs, int first)
{
    if (outputs == 0) return;
    // The place on the grid is counted from its point 0, m_iGridOrigin samples before the
    // block, in input samples less the hold-back.
    const double offset = double(m_iGridOrigin) + first - m_iHoldBack;
    int* const points = m_points.data() + m_nPlaces;
    double* const fractions = m_fractions.data() + m_nPlaces;
    if (m_bRun) {
        // Whole ratios with an exact ratio: every output on the point after the last one's;
        // only the first place is needed, checked.
        PlaceRun(double(m_fRatio), double(m_fCarriedTime), offset, m_iGridUp, m_iGridDown, points, fractions, 1);
        if (fractions[0] == 0.0 && (m_nPlaces == 0 || points[0] == m_iRunFirst + static_cast<long>(m_nPlaces))) {
            if (m_nPlaces == 0) m_iRunFirst = points[0];
            m_nPlaces += static_cast<size_t>(outputs);
            return;
        }
        // Not on the run after all: place the outputs so far one by one.
        for (size_t i = 0; i < m_nPlaces; ++i) {
            m_points[i] = static_cast<int>(m_iRunFirst + static_cast<long>(i));
            m_fractions[i] = 0.0;
        }
        m_bRun = false;
    }
    PlaceRun(double(m_fRatio), double(m_fCarriedTime), offset, m_iGridUp, m_iGridDown, points, fractions, outputs);
    m_nPlaces += static_cast<size_t>(outputs);
}

void ResampleChannel::ComputeLevel(size_t index, long first, long last, int available)
{
    const Stage& stage = m_stages[index];
    // What this stage reads from the level below (level 0: the input, whose sample 0 is the
    // block's first, m_iGridOrigin samples after the grid's point 0).
    const long origin = index == 0 ? m_iGridOrigin : 0;
    const long below = FloorDiv(first, stage.phases) * stage.decimation - origin + stage.Nearest();
    const long belowLast = FloorDiv(last, stage.phases) * stage.decimation - origin + stage.Furthest();
    const float* source = nullptr;  // point `below` of the level below
    if (index == 0) {
        assert(below >= -m_iHistory && belowLast < available && "the grid reads outside the work buffer");
        (void)available;
        source = m_work.data() + m_iHistory + below;
    } else {
        ComputeLevel(index - 1, below, belowLast, available);
        const Level& lower = m_levels[index - 1];
        source = lower.values.data() + (below - lower.first);
    }
    Level& level = m_levels[index];
    level.first = first;
    level.count = last - first + 1;
    assert(static_cast<size_t>(level.count) <= level.values.size() && "a level outgrew its buffer");

    if (stage.decimation > 1) {
        // Every M-th point only (one phase): point k reads input k M + start + t. The taps t
        // with t % M == r meet the input samples r, r + M, r + 2M ... after the first: those
        // are gathered into a run of their own and filtered with every M-th tap.
        const int m = stage.decimation;
        for (int r = 0; r < m && r < stage.taps[0]; ++r) {
            const int taps = (stage.taps[0] - r + m - 1) / m;
            float* const gathered = m_run.data();
            for (long i = 0; i < level.count + taps - 1; ++i) gathered[i] = source[i * m + r];
            float* const strided = gathered + level.count + taps;
            for (int t = 0; t < taps; ++t) strided[t] = stage.rows[static_cast<size_t>(r + t * m)];
            FilterRun(gathered, strided, taps, IsSymmetric(strided, taps), level.values.data(), level.count, r > 0);
        }
        return;
    }
    if (stage.phases == 2) {
        // Both phases as runs over the same q, then interleaved: the points first ... last
        // and one on either side.
        const long q0 = FloorDiv(first, 2), q1 = FloorDiv(last, 2);
        const long run = q1 - q0 + 1;
        float* const even = m_run.data();
        float* const odd = even + run + 8;
        for (int p = 0; p < 2; ++p) {
            const float* in = source + (q0 + stage.start[p] - below);
            const float* row = stage.rows.data() + static_cast<size_t>(p) * stage.stride;
            if (stage.taps[p] == 1 && row[0] == 1.0f) {
                std::memcpy(even, in, sizeof(float) * static_cast<size_t>(run));  // a doubling's even points
            } else {
                FilterRun(in, row, stage.taps[p], IsSymmetric(row, stage.taps[p]), p == 0 ? even : odd, run, false);
            }
        }
        level.first = 2 * q0;
        level.count = 2 * run;
        assert(static_cast<size_t>(level.count) <= level.values.size() && "a level outgrew its buffer");
        Interleave(even, odd, level.values.data(), run);
        return;
    }
    // Each phase: the points k = q x phases + p for consecutive q, as one run.
    for (int p = 0; p < stage.phases; ++p) {
        const long q0 = CeilDiv(first - p, stage.phases);
        const long q1 = FloorDiv(last - p, stage.phases);
        if (q1 < q0) continue;
        const float* in = source + (q0 + stage.start[p] - below);
        const float* row = stage.rows.data() + static_cast<size_t>(p) * stage.stride;
        const long run = q1 - q0 + 1;
        float* const out = level.values.data() + (q0 * stage.phases + p - first);
        if (stage.phases == 1) {
            FilterRun(in, row, stage.taps[p], IsSymmetric(row, stage.taps[p]), out, run, false);
        } else if (stage.taps[p] == 1 && row[0] == 1.0f) {
            for (long i = 0; i < run; ++i) out[i * stage.phases] = in[i];  // a doubling's even points
        } else {
            FilterRun(in, row, stage.taps[p], IsSymmetric(row, stage.taps[p]), m_run.data(), run, false);
            for (long i = 0; i < run; ++i) out[i * stage.phases] = m_run[static_cast<size_t>(i)];
        }
    }
}

int ResampleChannel::RenderPlaces(short* out, int available)
{
    const size_t outputs = m_nPlaces;
    if (outputs == 0) return 0;
    if (m_bRun) {
        // On consecutive points: the grid is the output.
        const long first = m_iRunFirst, last = m_iRunFirst + static_cast<long>(outputs) - 1;
        ComputeLevel(m_stages.size() - 1, first, last, available);
        const Level& grid = m_levels.back();
        RoundRun(grid.values.data() + (first - grid.first), out, outputs);
        return static_cast<int>(outputs);
    }
    const bool between = std::any_of(m_fractions.begin(), m_fractions.begin() + static_cast<long>(outputs),
                                     [](double t) { return t > 0.0; });
    const long first = m_points[0] - (m_bLinear ? 0 : 1);
    const long last = m_points[outputs - 1] + (m_bLinear ? (between ? 1 : 0) : 2);
    ComputeLevel(m_stages.size() - 1, first, last, available);
    const Level& grid = m_levels.back();
    const float* g = grid.values.data() - grid.first;  // g[k]: grid point k
    if (m_bLinear) {
        InterpolateLinear(g, m_points.data(), m_fractions.data(), out, outputs);
    } else {
        InterpolateCubic(g, m_points.data(), m_fractions.data(), out, outputs);
    }
    return static_cast<int>(outputs);
}

}  // namespace kelm::audio::detail
