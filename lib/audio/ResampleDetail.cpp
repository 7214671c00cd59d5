#include "lib/audio/ResampleDetail.h"

#include "lib/audio/KaiserWindow.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <numbers>
#include <numeric>
#include <tuple>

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
#define KELM_WIDE_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#define KELM_HAS_WIDE_TARGET 1
#else
#define KELM_HAS_WIDE_TARGET 0
#define KELM_WIDE_CLONES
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
double LowPassTap(int offset, int half, double cutoff, double attenuationDb = kStopAttenuationDb)
{
    if (std::abs(offset) > half) return 0.0;
    const double x = half > 0 ? double(offset) / half : 0.0;
    const double window = BesselI0(KaiserBeta(attenuationDb) * std::sqrt(1.0 - x * x)) /
                          BesselI0(KaiserBeta(attenuationDb));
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

using Float16 = float __attribute__((vector_size(64)));

template <typename Vector>
[[gnu::always_inline]] inline Vector LoadVector(const float* p)
{
    Vector v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename Vector>
[[gnu::always_inline]] inline void StoreVector(float* p, Vector v)
{
    std::memcpy(p, &v, sizeof v);
}

// `value` in every lane (a broadcast; Vector{} + value would add zero first).
template <typename Vector>
[[gnu::always_inline]] inline Vector Splat(float value)
{
    Vector v;
    for (size_t lane = 0; lane < sizeof v / sizeof value; ++lane) v[lane] = value;
    return v;
}

// V vectors of W neighbouring points of a run of an FIR: out[i] (+)= sum over m < taps of
// coefficients[m] x in[i + m]. The taps are taken W apart (m, m + W, m + 2W ... for each m
// below W), so that the input vector one tap needs for one vector of points is the one the
// tap W on needs for the vector before: each step loads one new input vector and one tap for
// V multiply-adds. A symmetric row (coefficients[m] == coefficients[taps - 1 - m]) adds
// the two inputs of a tap pair first, their vectors sliding towards each other, and
// multiplies once. Each vector of points has its own sum, in the same order whatever V, so a
// point comes out the same from blocks of any size; V sums in flight keep the multiply-adds
// from waiting on one another.
template <typename Vector, int W, int V>
[[gnu::always_inline]] inline void FilterBlock(const float* in, const float* coefficients, int taps, bool symmetric,
                                               float* out, bool add)
{
    Vector a[V] = {};
    Vector f[V], b[V];
    const int pairs = symmetric ? taps / 2 : 0;
    for (int first = 0; first < W && first < pairs; ++first) {
        const float* ahead = in + first;             // the first tap of each pair
        const float* behind = in + taps - 1 - first;  // its partner
#pragma GCC unroll 16
        for (int k = 0; k < V; ++k) f[k] = LoadVector<Vector>(ahead + k * W), b[k] = LoadVector<Vector>(behind + k * W);
        for (int m = first;;) {
            const Vector tap = Splat<Vector>(coefficients[m]);
#pragma GCC unroll 16
            for (int k = 0; k < V; ++k) a[k] += tap * (f[k] + b[k]);
            m += W;
            if (m >= pairs) break;
#pragma GCC unroll 16
            for (int k = 0; k + 1 < V; ++k) f[k] = f[k + 1];
            f[V - 1] = LoadVector<Vector>(ahead + (m - first) + (V - 1) * W);
#pragma GCC unroll 16
            for (int k = V - 1; k > 0; --k) b[k] = b[k - 1];
            b[0] = LoadVector<Vector>(behind - (m - first));
        }
    }
    // The taps without a partner: all of a row that is not symmetric, else the middle one.
    const int single = taps - 2 * pairs;
    for (int first = 0; first < W && first < single; ++first) {
        const float* x = in + pairs + first;
#pragma GCC unroll 16
        for (int k = 0; k < V; ++k) f[k] = LoadVector<Vector>(x + k * W);
        for (int m = first;;) {
            const Vector tap = Splat<Vector>(coefficients[pairs + m]);
#pragma GCC unroll 16
            for (int k = 0; k < V; ++k) a[k] += tap * f[k];
            m += W;
            if (m >= single) break;
#pragma GCC unroll 16
            for (int k = 0; k + 1 < V; ++k) f[k] = f[k + 1];
            f[V - 1] = LoadVector<Vector>(x + (m - first) + (V - 1) * W);
        }
    }
#pragma GCC unroll 16
    for (int k = 0; k < V; ++k) {
        if (add) a[k] += LoadVector<Vector>(out + k * W);
        StoreVector(out + k * W, a[k]);
    }
}

// out[i] (+)= sum over m < taps of coefficients[m] x in[i + m], for i < count, VW points at a
// time, then 4W. The last few points go through the same arithmetic on a padded copy, so that
// a point comes out the same wherever it falls in a run.
template <typename Vector, int W, int V = 4>
[[gnu::always_inline]] inline void FilterRunOf(const float* in, const float* coefficients, int taps, bool symmetric,
                                               float* out, long count, bool add)
{
    constexpr int kPoints = 4 * W;
    long i = 0;
    if constexpr (V > 4)
        for (; i + V * W <= count; i += V * W)
            FilterBlock<Vector, W, V>(in + i, coefficients, taps, symmetric, out + i, add);
    for (; i + kPoints <= count; i += kPoints)
        FilterBlock<Vector, W, 4>(in + i, coefficients, taps, symmetric, out + i, add);
    if (i == count) return;
    float input[kPoints + kMaxTaps] = {};
    float output[kPoints] = {};
    const long rest = count - i;
    std::memcpy(input, in + i, sizeof(float) * static_cast<size_t>(rest + taps - 1));
    if (add) std::memcpy(output, out + i, sizeof(float) * static_cast<size_t>(rest));
    FilterBlock<Vector, W, 4>(input, coefficients, taps, symmetric, output, add);
    std::memcpy(out + i, output, sizeof(float) * static_cast<size_t>(rest));
}

KELM_FUSED_CLONES
void FilterRunEight(const float* in, const float* coefficients, int taps, bool symmetric, float* out, long count, bool add)
{
    FilterRunOf<Float8, 8>(in, coefficients, taps, symmetric, out, count, add);
}

#if KELM_HAS_WIDE_TARGET
// The same for machines with 512-bit vectors, sixteen points a vector.
__attribute__((target("arch=x86-64-v4"))) void FilterRunSixteen(const float* in, const float* coefficients, int taps,
                                                                 bool symmetric, float* out, long count, bool add)
{
    FilterRunOf<Float16, 16, 8>(in, coefficients, taps, symmetric, out, count, add);
}

bool HasWideVectors()
{
    static const bool wide = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
    return wide;
}
#endif

void FilterRun(const float* in, const float* coefficients, int taps, bool symmetric, float* out, long count, bool add)
{
#if KELM_HAS_WIDE_TARGET
    if (HasWideVectors()) return FilterRunSixteen(in, coefficients, taps, symmetric, out, count, add);
#endif
    FilterRunEight(in, coefficients, taps, symmetric, out, count, add);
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

// out[3i + p] = runs[p x room + i] for the `count` outputs (the last triple may be short).
KELM_WIDE_CLONES
void InterleaveThree(const float* runs, long room, float* out, long count)
{
    const float* const a = runs;
    const float* const b = runs + room;
    const float* const c = runs + 2 * room;
    long i = 0;
    for (; 3 * i + 3 <= count; ++i) {
        out[3 * i] = a[i];
        out[3 * i + 1] = b[i];
        out[3 * i + 2] = c[i];
    }
    for (long k = 3 * i; k < count; ++k) out[k] = runs[(k - 3 * i) * room + i];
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

using Int16 = int __attribute__((vector_size(64)));
using Short16 = short __attribute__((vector_size(32)));

// Rounded() for a vector of single-precision values (eight or sixteen).
template <typename Ints, typename Shorts, typename Floats>
[[gnu::always_inline]] inline Shorts RoundedVector(Floats value)
{
    Floats held = value + 0.5f;
    held = held < -32767.0f ? Floats{} - 32767.0f : held;
    held = held > 32767.0f ? Floats{} + 32767.0f : held;
    const Ints truncated = __builtin_convertvector(held, Ints);
    const Floats back = __builtin_convertvector(truncated, Floats);
    // A comparison gives -1 where true: adding it takes one off where truncation rounded up.
    return __builtin_convertvector(truncated + (back > held), Shorts);
}

[[gnu::always_inline]] inline Short8 Rounded8(Float8 value) { return RoundedVector<Int8, Short8>(value); }
[[gnu::always_inline]] inline Short16 Rounded16(Float16 value) { return RoundedVector<Int16, Short16>(value); }

// The grid points rounded (linear interpolation at fraction 0), sixteen at a time (one
// vector where the machine has 512-bit ones); the last few from a padded copy, through the
// same arithmetic.
KELM_WIDE_CLONES
void RoundRun(const float* g, short* out, size_t count)
{
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const Short16 rounded = Rounded16(LoadVector<Float16>(g + i));
        std::memcpy(out + i, &rounded, sizeof rounded);
    }
    if (i == count) return;
    float rest[16] = {};
    std::memcpy(rest, g + i, sizeof(float) * (count - i));
    const Short16 rounded = Rounded16(LoadVector<Float16>(rest));
    std::memcpy(out + i, &rounded, sizeof(short) * (count - i));
}

// out[i] = in[i] for i < count, sixteen at a time.
KELM_WIDE_CLONES
void ToFloats(const short* in, float* out, int count)
{
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        Short16 s;
        std::memcpy(&s, in + i, sizeof s);
        StoreVector(out + i, __builtin_convertvector(s, Float16));
    }
    for (; i < count; ++i) out[i] = in[i];
}

// out[i] = in[2i] for i < count, sixteen at a time.
KELM_WIDE_CLONES
void EveryOther(const float* in, float* out, long count)
{
    long i = 0;
    for (; i + 16 < count; i += 16) {  // reading no further than in[2 x (count - 1)]
        const Float16 a = LoadVector<Float16>(in + 2 * i), b = LoadVector<Float16>(in + 2 * i + 16);
#if defined(__clang__)  // the fuzz harnesses' build
        StoreVector(out + i, __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30));
#else
        StoreVector(out + i, __builtin_shuffle(a, b, Int16{0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30}));
#endif
    }
    for (; i < count; ++i) out[i] = in[2 * i];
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

// Exact ratios: the prototype low-pass and the shape of its rows.
constexpr double kPolyphaseStopDb = 100.0;      // aliases and images below -90 dB with room
// Lowering (the halvings, the fast sharp filter and the polyphase filter after it) and the
// raising doubling: deep enough that what a stage leaves of a tone's aliases and images and of
// its own pass-band ripple (about 3e-7 at 130 dB) is far below half a 16-bit step, so that the
// rounded output is, on almost every sample, the rounding of the exact band-limited signal. At
// 110 dB those were 0.01-0.07 of a step (r.m.s., against a 16,000-step tone), enough to change
// the rounding of 2-5 % of the samples; at 130 dB, 0.002-0.01. The fast filter's cost hardly
// grows with its length; the halvings and the doubling's rows grow by a fifth.
constexpr double kFastStopDb = 130.0;
constexpr double kRaisingStopDb = 130.0;
// The fast filter goes deeper than this only while it still fits the window it takes at this
// depth: a window twice as long would double what the filter waits for (44.1 to 16 kHz: 35 to
// 79 ms).
constexpr double kFastWindowDb = 110.0;
// The polyphase filter after the doubling, with many rows: as deep as its rows stay within 16
// taps (up to about 128 dB; a row of 17 would be padded to 32 and cost 30-40 % of the pair's
// time).
constexpr double kRaisingRowsStopDb = 125.0;
// Raising by less than two with few phases (32 to 48 kHz), the sharp filter as one polyphase
// filter: at 100 dB its ripple left a tone's gain 1-2 millionths off.
constexpr double kFewPhasesStopDb = 120.0;
// The polyphase filter after a doubling with only two or three rows (raising by a whole 3, 4 or
// 6): each short row ripples in the pass band as deep as its stop band, and at 110 dB that left
// a tone's gain 2-6 millionths high, 0.2-0.3 dB of signal-to-noise ratio lost beside soxr's. At
// 120 dB the rows still fit in 16 taps; deeper, they grow to 32 (16 to 48 kHz then ran at 0.99
// of soxr's time), so a tone keeps about 2 millionths of gain error here.
constexpr double kRaisingFewRowsStopDb = 120.0;
// Raising by a whole 6 (8 to 48 kHz), each output its own row of three: the rows cost little
// beside the doubling, so they may grow to 32 taps and 140 dB (the pair stays about 1.5 times as
// fast as soxr). At 120 dB a 1 kHz tone, whose rounding repeats every 48 outputs, rounded 4 of
// them the other way from the exact signal, 2 dB of signal-to-noise ratio lost.
constexpr double kRaisingBySixRowsStopDb = 140.0;
// Raising by a whole 4, the second doubling (in place of a polyphase filter of two rows): what
// the sharp doubling passes lies below a quarter of its rate and its images above three
// quarters, so a half-band filter fits, whose odd outputs are the input itself and whose even
// taps but the centre are zero. 140 dB costs 20 taps; its pass-band ripple (1e-7) leaves the
// tone's gain exact, where the two rows of 16 taps at 120 dB left it 2 millionths high.
constexpr double kRaisingSecondDoublingDb = 140.0;
constexpr double kPolyphasePassShare = 0.895;  // of the lower Nyquist (0.9 still within 0.01 dB)
constexpr size_t kPolyphaseTableBytes = 1 << 20;  // the largest table made; larger ratios interpolate
constexpr int kPolyphaseBlock = 4096;             // input samples taken in at a time
constexpr int kExactFlushPiece = 256;             // silence fed at a time at the end of a stream
constexpr int kBandTaps = 16;         // rows this short also run as bands of eight outputs ...
constexpr int kBandTapsLowering = 32; // ... or this short lowering, where rows are many and calls few per row
constexpr long long kFewPhases = 100;   // a call's outputs share each row of so few phases many times

// The rows of a reduced ratio up / down: a prototype low-pass at up x the input rate, `half`
// taps either side of its centre; a row reads `behind` samples before the input sample at or
// before its output's time (the first of them the zeros padding the row to whole vectors) and
// `ahead` after it.
struct PolyphaseShape {
    int half = 0;
    int behind = 0;
    int ahead = 0;
    int taps = 0;  // behind + 1 + ahead, a multiple of 16
};

// Taps either side of the centre of a Kaiser-windowed low-pass `attenuationDb` down over a
// transition of `width` cycles per sample.
int HalfLengthFor(double width, double attenuationDb)
{
    return static_cast<int>(std::ceil((attenuationDb - 7.95) / (2.285 * 2.0 * std::numbers::pi * width) / 2.0));
}

// The points of a fast filter's transform for a filter of `taps`: two and a half filters long
// at least, so that a window's outputs outnumber its taps.
int FastWindowFor(int taps)
{
    int size = 256;
    while (size < taps * 5 / 2) size *= 2;
    return size;
}

// The fast filter's depth over a transition of `width`: kFastStopDb, or less where that would
// take a longer window than kFastWindowDb does.
double FastDepthFor(double width)
{
    const auto window = [width](double db) { return FastWindowFor(2 * HalfLengthFor(width, db) + 1); };
    double db = kFastStopDb;
    while (db > kFastWindowDb && window(db) > window(kFastWindowDb)) db -= 1.0;
    return db;
}

// The band of a polyphase filter: its pass band's edge and its stop band's, in cycles per
// sample of its input (the prototype's rate is up times that).
struct PolyphaseBand {
    double pass = 0.0;
    double stop = 0.0;
    double stopDb = kPolyphaseStopDb;  // the stop band's attenuation
    bool operator<(const PolyphaseBand& other) const
    {
        return std::tie(pass, stop, stopDb) < std::tie(other.pass, other.stop, other.stopDb);
    }
};

PolyphaseShape ShapeOf(int up, PolyphaseBand band)
{
    const double width = (band.stop - band.pass) / up;  // in cycles per prototype sample
    PolyphaseShape shape;
    shape.half = HalfLengthFor(width, band.stopDb);
    // Output n at phase p reads the input samples k with |p + (floor(t) - k) x up| <= half.
    const int before = shape.half / up;
    shape.ahead = (shape.half + up - 1) / up;
    shape.taps = (before + 1 + shape.ahead + 15) / 16 * 16;
    shape.behind = shape.taps - 1 - shape.ahead;
    return shape;
}

}  // namespace

struct PolyphaseTable {
    int up = 1;
    int down = 1;
    PolyphaseBand band;
    PolyphaseShape shape;
    // up rows of shape.taps from First(), each on a 64-byte boundary: row p for the outputs
    // p / up past a sample.
    std::vector<float> rows;
    size_t offset = 0;
    // Short rows (a wide transition): the rows of eight outputs in a row spread over the
    // `span` input samples (even) they read together, as one band of span x 8 values, one band
    // for each place in the period of up outputs; in a band, samples k and k + 1 (k even) go
    // side by side, value k x 8 + 2i + (0 or 1) the weight of sample k (or k + 1) for output
    // i. `advance` the samples from a band's first output to the next band's.
    int span = 0;
    std::vector<float> bands;  // from bandsOffset, on a 64-byte boundary (span x 8 is a multiple of 16)
    size_t bandsOffset = 0;
    std::vector<int> advance;
    // Down 2 with long rows: each row's even taps, then its odd ones.
    std::vector<float> split;
    // Down a multiple of sixteen with long rows (48 to 44.1 kHz): the outputs of one row read
    // from samples at one place modulo sixteen, so the row is also kept moved on by that place
    // (lead[p] zeros in front, rows of taps + 16 on 64-byte boundaries): read from the sample
    // sixteen-aligned before its first, every vector of input a row reads lies on a vector
    // boundary of a kept buffer so aligned, none across two cache lines. Each output's
    // arithmetic is the same in every group, as with the plain rows.
    std::vector<float> aligned;
    size_t alignedOffset = 0;
    int alignedTaps = 0;
    std::vector<int> lead;
    // Of each aligned row, the whole vectors from the first holding a tap to the last: where
    // a row's eight outputs go together, the others (zeros) are left out.
    std::vector<int> alignedFirst;
    std::vector<int> alignedTapsOf;

    const float* First() const { return rows.data() + offset; }
    float* First() { return rows.data() + offset; }
    const float* AlignedRow(long long p) const
    {
        return aligned.data() + alignedOffset + static_cast<size_t>(p) * static_cast<size_t>(alignedTaps);
    }
};

namespace {

std::shared_ptr<const PolyphaseTable> DesignPolyphase(int up, int down, PolyphaseBand band)
{
    auto table = std::make_shared<PolyphaseTable>();
    table->up = up;
    table->down = down;
    table->band = band;
    table->shape = ShapeOf(up, band);
    const PolyphaseShape& shape = table->shape;
    // Cut off mid-transition.
    const double cutoff = (band.pass + band.stop) / 2.0 / up;
    table->rows.assign(static_cast<size_t>(up) * static_cast<size_t>(shape.taps) + 16, 0.0f);
    table->offset = (64 - reinterpret_cast<uintptr_t>(table->rows.data()) % 64) % 64 / sizeof(float);
    // The prototype is symmetric: its taps 0 ... half, each computed once.
    std::vector<double> prototype(static_cast<size_t>(shape.half) + 1);
    for (int j = 0; j <= shape.half; ++j) prototype[static_cast<size_t>(j)] = LowPassTap(j, shape.half, cutoff, band.stopDb);
    auto tap = [&](int offset) {
        return std::abs(offset) > shape.half ? 0.0 : prototype[static_cast<size_t>(std::abs(offset))];
    };
    std::vector<double> row(static_cast<size_t>(shape.taps));
    for (int p = 0; p < up; ++p) {
        // Tap m reads input sample floor(t) - behind + m, (behind - m) x up + p prototype
        // samples before the output.
        double sum = 0.0;
        for (int m = 0; m < shape.taps; ++m) {
            row[static_cast<size_t>(m)] = tap(p + (shape.behind - m) * up);
            sum += row[static_cast<size_t>(m)];
        }
        // Each row adds up to 1, so a constant passes every phase unchanged.
        float* const out = table->First() + static_cast<size_t>(p) * static_cast<size_t>(shape.taps);
        for (int m = 0; m < shape.taps; ++m) out[m] = static_cast<float>(row[static_cast<size_t>(m)] / sum);
    }
    if (down == 2) {
        // Each row's even taps, then its odd ones.
        table->split.assign(table->rows.size(), 0.0f);
        for (int p = 0; p < up; ++p) {
            const float* row = table->First() + static_cast<size_t>(p) * static_cast<size_t>(shape.taps);
            float* const to = table->split.data() + static_cast<size_t>(p) * static_cast<size_t>(shape.taps);
            for (int m = 0; m < shape.taps; ++m) to[m % 2 * (shape.taps / 2) + m / 2] = row[m];
        }
    }
    if (down % 16 == 0 && shape.taps > kBandTapsLowering) {
        table->alignedTaps = shape.taps + 16;
        table->aligned.assign(static_cast<size_t>(up) * static_cast<size_t>(table->alignedTaps) + 16, 0.0f);
        table->alignedOffset = (64 - reinterpret_cast<uintptr_t>(table->aligned.data()) % 64) % 64 / sizeof(float);
        table->lead.assign(static_cast<size_t>(up), 0);
        for (long long n = 0; n < up; ++n) {
            // Output n (and every up-th after it, down samples on) takes row n x down mod up.
            const long long sample = n * down / up, row = n * down - sample * up;
            const int lead = static_cast<int>(((sample - shape.behind) % 16 + 16) % 16);
            table->lead[static_cast<size_t>(row)] = lead;
            float* const to = table->aligned.data() + table->alignedOffset + static_cast<size_t>(row) * static_cast<size_t>(table->alignedTaps);
            std::copy(table->First() + row * shape.taps, table->First() + (row + 1) * shape.taps, to + lead);
        }
        table->alignedFirst.assign(static_cast<size_t>(up), 0);
        table->alignedTapsOf.assign(static_cast<size_t>(up), table->alignedTaps);
        for (int row = 0; row < up; ++row) {
            const float* const taps = table->AlignedRow(row);
            int first = 0, last = table->alignedTaps - 1;
            while (first < last && taps[first] == 0.0f) ++first;
            while (last > first && taps[last] == 0.0f) --last;
            table->alignedFirst[static_cast<size_t>(row)] = first / 16 * 16;
            table->alignedTapsOf[static_cast<size_t>(row)] = (last / 16 + 1) * 16 - first / 16 * 16;
        }
    }
    if (down != 2 && shape.taps <= (down > up ? kBandTapsLowering : kBandTaps)) {
        const long long u = up, d = down;
        table->span = (static_cast<int>((7 * d + u - 1) / u) + 1 + shape.taps + 1) / 2 * 2;
        table->bands.assign(static_cast<size_t>(up) * static_cast<size_t>(table->span) * 8 + 16, 0.0f);
        table->bandsOffset = (64 - reinterpret_cast<uintptr_t>(table->bands.data()) % 64) % 64 / sizeof(float);
        table->advance.assign(static_cast<size_t>(up), 0);
        for (long long r = 0; r < u; ++r) {
            const long long first = r * d / u;
            float* const band = table->bands.data() + table->bandsOffset + static_cast<size_t>(r) * static_cast<size_t>(table->span) * 8;
            for (long long i = 0; i < 8; ++i) {
                const long long n = r + i;
                const long long sample = n * d / u;
                const float* row = table->First() + static_cast<size_t>(n * d - sample * u) * static_cast<size_t>(shape.taps);
                for (int m = 0; m < shape.taps; ++m) {
                    const long long k = sample - first + m;
                    band[static_cast<size_t>(k / 2 * 16 + 2 * i + k % 2)] = row[m];
                }
            }
            table->advance[static_cast<size_t>(r)] = static_cast<int>((r + 8) * d / u - first);
        }
    }
    return table;
}

// The table of a reduced ratio, made on first use and shared while a converter holds it;
// the last few ratios used are kept besides, so that a player or recorder starting entry after
// entry at the same rates designs its table once.
std::shared_ptr<const PolyphaseTable> SharedPolyphase(int up, int down, PolyphaseBand band)
{
    constexpr size_t kKeptRatios = 4;
    static std::mutex mutex;
    static std::map<std::tuple<int, int, PolyphaseBand>, std::weak_ptr<const PolyphaseTable>> tables;
    static std::vector<std::shared_ptr<const PolyphaseTable>> recent;  // the latest last
    const std::lock_guard<std::mutex> lock(mutex);
    std::weak_ptr<const PolyphaseTable>& known = tables[{up, down, band}];
    std::shared_ptr<const PolyphaseTable> table = known.lock();
    if (!table) {
        table = DesignPolyphase(up, down, band);
        known = table;
    }
    std::erase(recent, table);
    if (recent.size() == kKeptRatios) recent.erase(recent.begin());
    recent.push_back(table);
    return table;
}

[[gnu::always_inline]] inline Float16 Load16(const float* p)
{
    Float16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <int... Lanes>
[[gnu::always_inline]] inline Float16 Shuffle16(Float16 a, Float16 b)
{
#if defined(__clang__)  // the fuzz harnesses' build
    return __builtin_shufflevector(a, b, Lanes...);
#else
    return __builtin_shuffle(a, b, Int16{Lanes...});
#endif
}

// out[k] = the sum of a[k]'s lanes, in four rounds of shuffles each halving the partial sums
// per output while keeping all sixteen lanes busy.
[[gnu::always_inline]] inline void StoreSums(const Float16 (&a)[8], float* out)
{
    Float16 p[4];
    for (int k = 0; k < 4; ++k)
        p[k] = Shuffle16<0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23>(a[2 * k], a[2 * k + 1]) +
               Shuffle16<8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31>(a[2 * k], a[2 * k + 1]);
    // p[k]: eight partial sums of a[2k], then eight of a[2k + 1].
    Float16 q[2];
    for (int k = 0; k < 2; ++k)
        q[k] = Shuffle16<0, 1, 2, 3, 16, 17, 18, 19, 8, 9, 10, 11, 24, 25, 26, 27>(p[2 * k], p[2 * k + 1]) +
               Shuffle16<4, 5, 6, 7, 20, 21, 22, 23, 12, 13, 14, 15, 28, 29, 30, 31>(p[2 * k], p[2 * k + 1]);
    // q[k]: four partial sums each of a[4k], a[4k + 2], a[4k + 1], a[4k + 3].
    const Float16 r = Shuffle16<0, 1, 16, 17, 4, 5, 20, 21, 8, 9, 24, 25, 12, 13, 28, 29>(q[0], q[1]) +
                      Shuffle16<2, 3, 18, 19, 6, 7, 22, 23, 10, 11, 26, 27, 14, 15, 30, 31>(q[0], q[1]);
    // r: two partial sums each of a[0], a[4], a[2], a[6], a[1], a[5], a[3], a[7].
    const Float16 sums = Shuffle16<0, 8, 4, 12, 2, 10, 6, 14, 0, 0, 0, 0, 0, 0, 0, 0>(r, r) +
                         Shuffle16<1, 9, 5, 13, 3, 11, 7, 15, 0, 0, 0, 0, 0, 0, 0, 0>(r, r);
    std::memcpy(out, &sums, 8 * sizeof(float));
}

// Eight outputs of one phase: output k the dot product of `row` with the input samples from
// x + k x stride (taps a multiple of sixteen), rounded, to out[k x outStride]. Each row
// vector is loaded once for the eight.
KELM_WIDE_CLONES
void DotPhaseEight(const float* x, long stride, const float* row, int taps, float* out, long outStride)
{
    const float *x0 = x, *x1 = x + stride, *x2 = x + 2 * stride, *x3 = x + 3 * stride;
    const float *x4 = x + 4 * stride, *x5 = x + 5 * stride, *x6 = x + 6 * stride, *x7 = x + 7 * stride;
    Float16 a0 = {}, a1 = {}, a2 = {}, a3 = {}, a4 = {}, a5 = {}, a6 = {}, a7 = {};
    for (int m = 0; m < taps; m += 16) {
        const Float16 r = Load16(row + m);
        a0 += r * Load16(x0 + m);
        a1 += r * Load16(x1 + m);
        a2 += r * Load16(x2 + m);
        a3 += r * Load16(x3 + m);
        a4 += r * Load16(x4 + m);
        a5 += r * Load16(x5 + m);
        a6 += r * Load16(x6 + m);
        a7 += r * Load16(x7 + m);
    }
    const Float16 a[8] = {a0, a1, a2, a3, a4, a5, a6, a7};
    float values[8];
    StoreSums(a, values);
    for (int k = 0; k < 8; ++k) out[k * outStride] = values[k];
}

// Eight outputs, each the dot product of its row with its input samples (taps a multiple of
// sixteen). The eight run side by side, so that no multiply-add waits for the one before it;
// an output's arithmetic is the same in any group. Sixteen lanes wide: one vector on machines
// with 512-bit vectors, two elsewhere. Rows given twice are read once.
[[gnu::always_inline]] inline void DotEightOf(const float* const* inputs, const float* r0, const float* r1,
                                              const float* r2, const float* r3, const float* r4, const float* r5,
                                              const float* r6, const float* r7, int taps, float* out)
{
    // Named sums and pointers, so that they stay in registers.
    const float *x0 = inputs[0], *x1 = inputs[1], *x2 = inputs[2], *x3 = inputs[3];
    const float *x4 = inputs[4], *x5 = inputs[5], *x6 = inputs[6], *x7 = inputs[7];
    Float16 a0 = {}, a1 = {}, a2 = {}, a3 = {}, a4 = {}, a5 = {}, a6 = {}, a7 = {};
    for (int m = 0; m < taps; m += 16) {
        a0 += Load16(r0 + m) * Load16(x0 + m);
        a1 += Load16(r1 + m) * Load16(x1 + m);
        a2 += Load16(r2 + m) * Load16(x2 + m);
        a3 += Load16(r3 + m) * Load16(x3 + m);
        a4 += Load16(r4 + m) * Load16(x4 + m);
        a5 += Load16(r5 + m) * Load16(x5 + m);
        a6 += Load16(r6 + m) * Load16(x6 + m);
        a7 += Load16(r7 + m) * Load16(x7 + m);
    }
    const Float16 a[8] = {a0, a1, a2, a3, a4, a5, a6, a7};
    StoreSums(a, out);
}

KELM_WIDE_CLONES
void DotEight(const float* const* inputs, const float* const* rows, int taps, float* out)
{
    DotEightOf(inputs, rows[0], rows[1], rows[2], rows[3], rows[4], rows[5], rows[6], rows[7], taps, out);
}

// Four pairs of outputs, each pair of one phase (rows[k / 2] for output k).
KELM_WIDE_CLONES
void DotPairsFour(const float* const* inputs, const float* const* rows, int taps, float* out)
{
    const float *r0 = rows[0], *r1 = rows[1], *r2 = rows[2], *r3 = rows[3];
    DotEightOf(inputs, r0, r0, r1, r1, r2, r2, r3, r3, taps, out);
}

// Takes as much of `count` input samples (silence when `in` is null) as a kept buffer of
// `capacity` holds after its last `kept` ones, stream sample `keptFirst` first; when it is
// full, it first drops the samples before stream sample `needed`, which the next output reads
// first. Returns the samples taken.
int KeepInput(float* buffer, long& kept, long long& keptFirst, long capacity, long long needed,
              const float* in, int count)
{
    if (kept == capacity) {
        const long drop = static_cast<long>(needed - keptFirst);
        assert(drop >= 0 && drop <= kept && "the next output reads outside the kept input");
        std::memmove(buffer, buffer + drop, sizeof(float) * static_cast<size_t>(kept - drop));
        kept -= drop;
        keptFirst += drop;
    }
    const int piece = static_cast<int>(std::min<long>(count, capacity - kept));
    float* const to = buffer + kept;
    if (in) {
        std::memcpy(to, in, sizeof(float) * static_cast<size_t>(piece));
    } else {
        std::fill(to, to + piece, 0.0f);
    }
    kept += piece;
    return piece;
}

// The fast convolution's transform on `size` = rows x 16 complex points, point c + 16 x r
// at row r, lane c of a sixteen-lane vector: passes of two-point butterflies across the rows
// (radix two, decimation in frequency: each pass pairs rows a span apart), whole vectors at a
// time; then, row by row, a twist by the points' twiddles and a sixteen-point transform
// within the vector, four passes of lanes paired by exchanging them. The inverse runs the
// same steps backwards (decimation in time, conjugate twiddles), so nothing is reordered:
// the spectrum between them stands in the passes' own order, as does the filter's.
constexpr int kFastLanes = 16;

// The butterflies of the passes across `count` rows; twiddle j of the pass pairing rows
// `span` apart at [span + j].
KELM_WIDE_CLONES
void PassesAcrossRows(float* re, float* im, int count, const float* twRe, const float* twIm, bool forward)
{
    // The spans in the order the passes run; two passes in a row (spans S and S / 2) go
    // together, each point loaded and stored once for both, the arithmetic the same.
    int spans[32];
    int passes = 0;
    for (int span = count / 2; span >= 1; span /= 2) spans[passes++] = span;
    if (!forward) std::reverse(spans, spans + passes);
    auto row = [&](float* part, int r) { return part + r * kFastLanes; };
    for (int p = 0; p < passes;) {
        if (p + 1 < passes) {
            const int wide = std::max(spans[p], spans[p + 1]), narrow = wide / 2;
            for (int start = 0; start < count; start += 2 * wide)
                for (int j = 0; j < narrow; ++j) {
                    // Rows a, b, c, d: a and c paired by the wide pass, as are b and d; a and b
                    // by the narrow one, as are c and d.
                    const int ra = start + j, rb = ra + narrow, rc = ra + wide, rd = rb + wide;
                    Float16 ar = Load16(row(re, ra)), ai = Load16(row(im, ra)), br = Load16(row(re, rb)), bi = Load16(row(im, rb));
                    Float16 cr = Load16(row(re, rc)), ci = Load16(row(im, rc)), dr = Load16(row(re, rd)), di = Load16(row(im, rd));
                    const float w1r = twRe[wide + j], w1i = twIm[wide + j];
                    const float w2r = twRe[wide + j + narrow], w2i = twIm[wide + j + narrow];
                    const float w3r = twRe[narrow + j], w3i = twIm[narrow + j];
                    if (forward) {
                        Float16 xr = ar - cr, xi = ai - ci;
                        ar = ar + cr, ai = ai + ci;
                        cr = xr * w1r - xi * w1i, ci = xr * w1i + xi * w1r;
                        xr = br - dr, xi = bi - di;
                        br = br + dr, bi = bi + di;
                        dr = xr * w2r - xi * w2i, di = xr * w2i + xi * w2r;
                        xr = ar - br, xi = ai - bi;
                        ar = ar + br, ai = ai + bi;
                        br = xr * w3r - xi * w3i, bi = xr * w3i + xi * w3r;
                        xr = cr - dr, xi = ci - di;
                        cr = cr + dr, ci = ci + di;
                        dr = xr * w3r - xi * w3i, di = xr * w3i + xi * w3r;
                    } else {
                        Float16 xr = br * w3r + bi * w3i, xi = bi * w3r - br * w3i;
                        br = ar - xr, bi = ai - xi;
                        ar = ar + xr, ai = ai + xi;
                        xr = dr * w3r + di * w3i, xi = di * w3r - dr * w3i;
                        dr = cr - xr, di = ci - xi;
                        cr = cr + xr, ci = ci + xi;
                        xr = cr * w1r + ci * w1i, xi = ci * w1r - cr * w1i;
                        cr = ar - xr, ci = ai - xi;
                        ar = ar + xr, ai = ai + xi;
                        xr = dr * w2r + di * w2i, xi = di * w2r - dr * w2i;
                        dr = br - xr, di = bi - xi;
                        br = br + xr, bi = bi + xi;
                    }
                    StoreVector(row(re, ra), ar), StoreVector(row(im, ra), ai);
                    StoreVector(row(re, rb), br), StoreVector(row(im, rb), bi);
                    StoreVector(row(re, rc), cr), StoreVector(row(im, rc), ci);
                    StoreVector(row(re, rd), dr), StoreVector(row(im, rd), di);
                }
            p += 2;
            continue;
        }
        const int span = spans[p++];
        for (int start = 0; start < count; start += 2 * span)
            for (int j = 0; j < span; ++j) {
                float* const ar = row(re, start + j);
                float* const ai = row(im, start + j);
                float* const br = ar + span * kFastLanes;
                float* const bi = ai + span * kFastLanes;
                const float wr = twRe[span + j], wi = twIm[span + j];
                const Float16 a0 = Load16(ar), a1 = Load16(ai), b0 = Load16(br), b1 = Load16(bi);
                if (forward) {
                    const Float16 xr = a0 - b0, xi = a1 - b1;
                    StoreVector(ar, a0 + b0);
                    StoreVector(ai, a1 + b1);
                    StoreVector(br, xr * wr - xi * wi);
                    StoreVector(bi, xr * wi + xi * wr);
                } else {
                    const Float16 xr = b0 * wr + b1 * wi, xi = b1 * wr - b0 * wi;
                    StoreVector(ar, a0 + xr);
                    StoreVector(ai, a1 + xi);
                    StoreVector(br, a0 - xr);
                    StoreVector(bi, a1 - xi);
                }
            }
    }
}

// Lanes paired `span` apart exchanged.
template <int Span>
[[gnu::always_inline]] inline Float16 Exchanged(Float16 v)
{
    return Shuffle16<0 ^ Span, 1 ^ Span, 2 ^ Span, 3 ^ Span, 4 ^ Span, 5 ^ Span, 6 ^ Span, 7 ^ Span, 8 ^ Span, 9 ^ Span,
                     10 ^ Span, 11 ^ Span, 12 ^ Span, 13 ^ Span, 14 ^ Span, 15 ^ Span>(v, v);
}

// One pass within the vector: the lower lane of each pair a + b, the upper a - b (sign -1
// there, 1 below), times the twiddle (1 on the lower lanes); back, the twiddle's conjugate
// first, then the sums.
template <int Span>
[[gnu::always_inline]] inline void LanePass(Float16& re, Float16& im, const float* twiddles, bool forward)
{
    const Float16 sign = Load16(twiddles);
    if constexpr (Span == 1) {
        // The last pass's twiddles are all 1.
        const Float16 ur = re, ui = im;
        re = Exchanged<Span>(ur) + sign * ur;
        im = Exchanged<Span>(ui) + sign * ui;
        return;
    }
    const Float16 wr = Load16(twiddles + kFastLanes), wi = Load16(twiddles + 2 * kFastLanes);
    if (forward) {
        const Float16 tr = Exchanged<Span>(re) + sign * re, ti = Exchanged<Span>(im) + sign * im;
        re = tr * wr - ti * wi;
        im = tr * wi + ti * wr;
    } else {
        const Float16 ur = re * wr + im * wi, ui = im * wr - re * wi;
        re = Exchanged<Span>(ur) + sign * ur;
        im = Exchanged<Span>(ui) + sign * ui;
    }
}

// Row by row: twist, the transform within the vector, times the filter's spectrum, back
// within the vector, twist back. laneTwiddles: per pass (span 8, 4, 2, 1) sign, re, im.
KELM_WIDE_CLONES
void FilterRows(float* re, float* im, int rows, const float* twRe, const float* twIm, const float* laneTwiddles,
                const float* spectrumRe, const float* spectrumIm)
{
    const float* const t = laneTwiddles;
    constexpr int kPass = 3 * kFastLanes;
    for (int r = 0; r < rows; ++r) {
        const int at = r * kFastLanes;
        const Float16 xr = Load16(re + at), xi = Load16(im + at), wr = Load16(twRe + at), wi = Load16(twIm + at);
        Float16 vr = xr * wr - xi * wi, vi = xr * wi + xi * wr;
        LanePass<8>(vr, vi, t, true);
        LanePass<4>(vr, vi, t + kPass, true);
        LanePass<2>(vr, vi, t + 2 * kPass, true);
        LanePass<1>(vr, vi, t + 3 * kPass, true);
        const Float16 hr = Load16(spectrumRe + at), hi = Load16(spectrumIm + at);
        const Float16 yr = vr * hr - vi * hi, yi = vr * hi + vi * hr;
        vr = yr;
        vi = yi;
        LanePass<1>(vr, vi, t + 3 * kPass, false);
        LanePass<2>(vr, vi, t + 2 * kPass, false);
        LanePass<4>(vr, vi, t + kPass, false);
        LanePass<8>(vr, vi, t, false);
        StoreVector(re + at, vr * wr + vi * wi);
        StoreVector(im + at, vi * wr - vr * wi);
    }
}

int ReversedBits(int value, int points)
{
    int reversed = 0;
    for (int bit = 1; bit < points; bit *= 2) reversed = reversed * 2 + ((value & bit) ? 1 : 0);
    return reversed;
}

// Twiddle j of the pass `span` apart at [span + j]: e^(-i pi j / span), over `points` rows.
void PassTwiddles(int points, std::vector<float> (&twiddles)[2])
{
    for (std::vector<float>& t : twiddles) t.assign(static_cast<size_t>(std::max(points, 2)), 0.0f);
    for (int span = 1; span < points; span *= 2)
        for (int j = 0; j < span; ++j) {
            const double angle = -std::numbers::pi * j / span;
            twiddles[0][static_cast<size_t>(span + j)] = static_cast<float>(std::cos(angle));
            twiddles[1][static_cast<size_t>(span + j)] = static_cast<float>(std::sin(angle));
        }
}

// The input room past the kept input that bands of outputs not yet due read.
long BandRoom(const PolyphaseTable& table)
{
    if (table.span > 0) return 4L * table.span + 64;
    return table.aligned.empty() ? 0 : 16;  // an aligned row reads up to 16 past its last tap
}

// x[0] and x[1] side by side, eight times over.
[[gnu::always_inline]] inline Float16 PairRepeated(const float* x)
{
    using Double8 = double __attribute__((vector_size(64)));
    double both;
    std::memcpy(&both, x, sizeof both);
    const Double8 pairs = {both, both, both, both, both, both, both, both};
    Float16 v;
    std::memcpy(&v, &pairs, sizeof v);
    return v;
}

// Four bands of eight outputs each (see PolyphaseTable): out[g][i] the sum over k < span of
// the weight of sample k for output i in bands[g] x inputs[g][k]. A vector holds a pair of
// samples' weights for all eight outputs, multiplied by the pair side by side, so that one
// load of weights and one of the pair serve sixteen multiply-adds; each output's even and odd
// samples are summed apart, in the order of its taps, and added at the end. A band's zeros add
// nothing, so an output comes out the same in any group; the four bands run side by side, so
// no multiply-add waits for the one before.
KELM_WIDE_CLONES
void BandFour(const float* const* inputs, const float* const* bands, int span, float* const* out)
{
    const float *x0 = inputs[0], *x1 = inputs[1], *x2 = inputs[2], *x3 = inputs[3];
    const float *b0 = bands[0], *b1 = bands[1], *b2 = bands[2], *b3 = bands[3];
    Float16 a0 = {}, a1 = {}, a2 = {}, a3 = {};
    for (int k = 0; k < span; k += 2) {
        a0 += Load16(b0 + 8 * k) * PairRepeated(x0 + k);
        a1 += Load16(b1 + 8 * k) * PairRepeated(x1 + k);
        a2 += Load16(b2 + 8 * k) * PairRepeated(x2 + k);
        a3 += Load16(b3 + 8 * k) * PairRepeated(x3 + k);
    }
    const Float16 sums[4] = {a0, a1, a2, a3};
    for (int g = 0; g < 4; ++g) {
        const Float16 even = Shuffle16<0, 2, 4, 6, 8, 10, 12, 14, 0, 0, 0, 0, 0, 0, 0, 0>(sums[g], sums[g]);
        const Float16 odd = Shuffle16<1, 3, 5, 7, 9, 11, 13, 15, 0, 0, 0, 0, 0, 0, 0, 0>(sums[g], sums[g]);
        const Float16 both = even + odd;
        std::memcpy(out[g], &both, 8 * sizeof(float));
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
    if (outRate == m_iOutRate && inRate == m_iInRate) return;
    if (InitializeExact(outRate, inRate)) {
        m_iOutRate = outRate;
        m_iInRate = inRate;
        // The other road's buffers are not needed.
        m_stages.clear();
        m_work = {};
        m_levels = {};
        m_run = {};
        m_points = {};
        m_fractions = {};
        return;
    }
    m_bExact = false;
    m_halvings.clear();
    m_polyphase.reset();
    m_kept = {};
    DesignFilter(outRate, inRate);
}

bool ResampleChannel::InitializeExact(int outRate, int inRate)
{
    // The sharp filter (pass band to the share of the lower Nyquist, stop band from it) runs
    // where it costs least. Raising, mostly as a doubling of the input (two symmetric rows as
    // FIRs, vectorised across outputs), after which a polyphase filter goes on to the output
    // rate with a wide transition, from what the doubling passes to its image, so short rows.
    // Lowering, half-band decimations come first, down to within twice the output rate, each
    // keeping out of the output's band what would fold into it; then the sharp filter at the
    // lowest rate that can carry it: a halving when that rate is twice the output's, else a
    // polyphase filter.
    std::vector<Halving> halvings;
    size_t before = 0;      // halvings before the polyphase filter
    bool fast = false;      // the sharp filter as a fast convolution before the polyphase one
    double fastPass = 0.0, fastStop = 0.0;
    int fastStep = 1;       // of its outputs, every fastStep-th is kept
    Halving fastDoubling;   // raising: the doubling the fast convolution runs, where it does
    PolyphaseBand band;
    long long polyIn = 0;   // the polyphase filter's rates
    long long polyOut = 0;
    const double passShare = kPolyphasePassShare;
    const long long common = std::gcd(outRate, inRate);
    if (outRate > inRate && outRate < 2LL * inRate && outRate / common <= kFewPhases) {
        // Raising by less than two with few phases: the sharp filter as one polyphase filter,
        // each row shared by many outputs of a call.
        polyIn = inRate;
        polyOut = outRate;
        band = {passShare / 2.0, 0.5, kFewPhasesStopDb};
    } else if (outRate > inRate) {
        // The sharp doubling: in cycles per sample at the doubled rate, a quarter of the share,
        // and a quarter. With a polyphase filter after it, whose own images add to its own,
        // deeper.
        Halving doubling;
        const double pass = passShare / 4.0, stop = 0.25;
        doubling.Design(true, HalfLengthFor(stop - pass, kRaisingStopDb), (pass + stop) / 2.0, 2.0, kRaisingStopDb,
                        kPolyphaseBlock);
        if (outRate <= 2LL * inRate) {
            // Raising by two at most: the doubling as a fast convolution, a window at a time.
            // Its wait (443 to 449 input samples) comes out as at most twice as many outputs
            // at a flush; by more, it would outgrow what callers keep room for (the file
            // reader's: 1,024 stereo frames).
            fastDoubling = std::move(doubling);
            fast = true;
        } else {
            halvings.push_back(std::move(doubling));
            before = 1;
        }
        polyIn = 2LL * inRate;
        polyOut = outRate;
        if (outRate == 4LL * inRate) {
            // By a whole 4: a half-band doubling after the sharp one; its pass band reaches to
            // a quarter of its input's rate, where the sharp doubling stops, its stop band from
            // the image of that.
            Halving second;
            second.Design(true, HalfLengthFor(0.25, kRaisingSecondDoublingDb) | 1, 0.25, 2.0, kRaisingSecondDoublingDb,
                          2 * kPolyphaseBlock);
            halvings.push_back(std::move(second));
            before = 2;
            polyIn = outRate;
        }
        // What the doubling passes (to the share of its input's Nyquist) against its image.
        const long long rows = outRate / std::gcd(static_cast<long long>(outRate), 2LL * inRate);
        double rowsDb = rows > 1 && rows <= 3 ? kRaisingFewRowsStopDb : kRaisingRowsStopDb;
        if (rows == 3 && outRate == 6LL * inRate) rowsDb = kRaisingBySixRowsStopDb;
        band = {passShare / 4.0, 0.75, rowsDb};
    } else {
        long long rate = inRate;
        // The last halving is left out where it would land just above the output rate: the
        // polyphase filter after the fast one keeps out images from the rate less the output's
        // Nyquist, too close to that Nyquist there for short rows.
        while (rate > 2LL * outRate && (rate > 4LL * outRate || rate * 4 >= 10LL * outRate)) {
            // From rate r to r / 2: whatever would fold below the output's Nyquist, from
            // r / 2 - out / 2 up, is stopped; a half-band filter, so as much is passed. As deep
            // as the fast filter: a half-band filter ripples in its pass band as deep as its stop
            // band, and two or three in a row at 100 dB left tones 0.5-1 dB of signal-to-noise
            // ratio behind soxr's (44.1 to 8 kHz).
            const double edge = outRate / 2.0 / double(rate);
            Halving halving;
            halving.Design(false, HalfLengthFor(0.5 - 2.0 * edge, kFastStopDb) | 1, 0.25, 1.0, kFastStopDb,
                           kPolyphaseBlock);
            halvings.push_back(std::move(halving));
            if (rate % 2 != 0) return false;
            rate /= 2;
        }
        before = halvings.size();
        polyIn = rate;
        polyOut = outRate;
        // In cycles per sample of its input: the output's pass band and its Nyquist.
        band = {passShare * outRate / 2.0 / double(rate), outRate / 2.0 / double(rate)};
        // The sharp filter at this rate as a fast convolution. Landing on twice the output
        // rate, every other output of it is the output; else a polyphase filter follows, which
        // need only keep out the images of what it passed, from the rate less the output's
        // Nyquist up: a wide transition, so short rows. Where even so the rows are long (48 to
        // 44.1 kHz), it passes only the output's pass band, not the sharp filter's transition
        // too (that need only be kept from folding): rows a third shorter. Short rows pass the
        // whole band: they cost little, and the shorter ones, each row's response apart from
        // the next's in the pass band, cost 1.3 dB of signal-to-noise ratio (48 to 22.05 kHz).
        fast = true;
        fastPass = band.pass;
        fastStop = band.stop;
        band = {band.stop, 1.0 - band.stop, kFastStopDb};
        const long long up = outRate / std::gcd(static_cast<long long>(outRate), rate);
        if (ShapeOf(static_cast<int>(up), band).taps > kBandTapsLowering) band.pass = fastPass;
        if (rate == 2LL * outRate) {
            fastStep = 2;
            polyIn = outRate;
        }
    }
    std::shared_ptr<const PolyphaseTable> polyphase;
    if (polyOut != polyIn) {
        const long long common = std::gcd(polyOut, polyIn);
        const long long up = polyOut / common, down = polyIn / common;
        if (up > 1 << 20 || down > 1 << 20) return false;
        const PolyphaseShape shape = ShapeOf(static_cast<int>(up), band);
        if (static_cast<double>(up) * shape.taps * sizeof(float) > double(kPolyphaseTableBytes)) return false;
        polyphase = SharedPolyphase(static_cast<int>(up), static_cast<int>(down), band);
    }

    m_bExact = true;
    m_iOutRate = outRate;
    m_iInRate = inRate;
    m_halvings = std::move(halvings);
    m_nHalvingsBefore = before;
    m_polyphase = std::move(polyphase);
    m_bFastSharp = fast;
    if (fast && outRate > inRate) {
        m_fast.DesignDoubling(fastDoubling, kPolyphaseBlock);
    } else if (fast) {
        m_fast.Design(fastPass, fastStop, FastDepthFor(fastStop - fastPass), fastStep, kPolyphaseBlock);
    } else {
        m_fast = {};
    }
    m_dPassBandHz = passShare * std::min(inRate, outRate) / 2.0;
    // A block between stages: at most the input block times the largest rate on the way (a
    // doubling's or the output's), in input samples. Kept under what the allocator maps
    // afresh (and the system clears) on every Initialize: 128 KiB.
    const double widest = std::max(2.0, double(outRate) / inRate);
    for (std::vector<float>& pipe : m_pipe) pipe.assign(static_cast<size_t>(widest * (kPolyphaseBlock + 64)) + 256, 0.0f);
    // What the stages read ahead, in input samples: the outputs a flush brings out.
    double ahead = 0.0;
    double step = 1.0;  // input samples per sample at the stage's input
    for (size_t s = 0; s <= m_halvings.size(); ++s) {
        if (s == m_nHalvingsBefore && m_bFastSharp) {
            ahead += (m_fast.ahead + 2) * step;
            step = m_fast.doubling ? step / 2.0 : step * m_fast.step;
        }
        if (s == m_nHalvingsBefore && m_polyphase) {
            ahead += (m_polyphase->shape.ahead + 2) * step;
            step = step * m_polyphase->down / m_polyphase->up;
        }
        if (s == m_halvings.size()) break;
        ahead += (m_halvings[s].ahead + 2) * step;
        step = m_halvings[s].doubling ? step / 2.0 : step * 2.0;
    }
    if (m_polyphase) {
        const PolyphaseShape& shape = m_polyphase->shape;
        // Room past the input: the bands of outputs not yet due read up to four spans beyond.
        m_kept.assign(static_cast<size_t>(shape.taps + 2 * kPolyphaseBlock + 64 + BandRoom(*m_polyphase) + 16), 0.0f);
        m_iKeptAlign = static_cast<int>((64 - reinterpret_cast<uintptr_t>(m_kept.data()) % 64) % 64 / sizeof(float));
        const int up = m_polyphase->up;
        // At most seven outputs of each phase go in mixed groups, rounded up to whole groups.
        const size_t mixed = static_cast<size_t>(7 * up + 8);
        m_mixedInputs.assign(mixed, nullptr);
        m_mixedRows.assign(mixed, nullptr);
        m_mixedOutputs.assign(mixed, 0);
        // At most three pairs of each phase.
        m_pairRows.assign(static_cast<size_t>(3 * up + 8), nullptr);
        m_pairInputs.assign(static_cast<size_t>(6 * up + 16), nullptr);
        m_pairOutputs.assign(static_cast<size_t>(6 * up + 16), 0);
        // One phase's outputs of a piece: one per input sample taken, at most.
        if (m_polyphase->down == 1) m_phaseRun.assign(2 * m_kept.size(), 0.0f);
        if (!m_polyphase->split.empty()) {
            // Every phase's run of a piece side by side (a piece's outputs, up / 2 per sample).
            m_phaseRun.assign(m_kept.size() * static_cast<size_t>(up) / 2 + 64 * static_cast<size_t>(up), 0.0f);
            for (std::vector<float>& parity : m_parities) parity.assign(m_kept.size() / 2 + 64, 0.0f);
        } else {
            for (std::vector<float>& parity : m_parities) parity = {};
        }
    } else {
        m_kept = {};
    }
    m_iExactFlushBound = static_cast<int>(std::ceil((ahead + 4.0) * outRate / inRate)) + 8;
    m_flushed.assign(static_cast<size_t>(OutputBound(kExactFlushPiece)) + 8, 0);
    return true;
}

void ResampleChannel::Halving::Design(bool doubles, int half, double cutoff, double gain, double attenuationDb, int block)
{
    doubling = doubles;
    behind = 0;
    ahead = 0;
    double largest = 0.0;
    std::vector<double> taps(static_cast<size_t>(2 * half + 1));
    for (int o = -half; o <= half; ++o) {
        taps[static_cast<size_t>(o + half)] = gain * LowPassTap(o, half, cutoff, attenuationDb);
        largest = std::max(largest, std::abs(taps[static_cast<size_t>(o + half)]));
    }
    for (int r = 0; r < 2; ++r) {
        // The taps at offsets o of parity r (a half-band filter's even ones are zero but the
        // centre's, and are left out), trimmed the same at both ends, so the row stays symmetric.
        int low = -half + ((-half % 2 + 2) % 2 == r ? 0 : 1);
        int high = -low;
        while (low < high && std::abs(taps[static_cast<size_t>(low + half)]) < 1e-9 * largest) low += 2, high -= 2;
        rows[r].clear();
        for (int o = low; o <= high; o += 2) rows[r].push_back(static_cast<float>(taps[static_cast<size_t>(o + half)]));
        // Decimating, output j reads input 2j + o; doubling, output 2j + r reads input j + (r + o) / 2.
        first[r] = doubling ? (r + low) / 2 : low;
        const int last = first[r] + (doubling ? 1 : 2) * (static_cast<int>(rows[r].size()) - 1);
        behind = std::max(behind, -first[r]);
        ahead = std::max(ahead, last);
    }
    const size_t capacity = static_cast<size_t>(behind + ahead + 2 * block + 64);
    kept.assign(capacity, 0.0f);
    gathered.assign(capacity, 0.0f);
    for (std::vector<float>& run : runs) run.assign(doubling ? capacity : 0, 0.0f);
}

void ResampleChannel::Halving::Reset()
{
    // Silence before the stream: the first outputs read it.
    nKept = behind;
    std::fill(kept.begin(), kept.begin() + nKept, 0.0f);
    keptFirst = -nKept;
    next = 0;
}

int ResampleChannel::Halving::Process(const float* in, int count, float* out)
{
    const long capacity = static_cast<long>(kept.size());
    int produced = 0;
    for (int done = 0; done < count;) {
        done += KeepInput(kept.data(), nKept, keptFirst, capacity, (doubling ? next : 2 * next) - behind, in ? in + done : nullptr,
                          count - done);
        const long long last = keptFirst + nKept - 1;
        const long long end = doubling ? last - ahead + 1 : FloorDiv(static_cast<long>(last - ahead), 2) + 1;
        const long due = static_cast<long>(end - next);
        if (due <= 0) continue;
        float* const written = out + produced;
        if (doubling) {
            const float* phases[2];
            for (int p = 0; p < 2; ++p) {
                phases[p] = kept.data() + (next + first[p] - keptFirst);
                // A half-band filter's centre row, the single tap 1, passes its input as it is.
                if (rows[p].size() == 1 && rows[p][0] == 1.0f) continue;
                FilterRun(phases[p], rows[p].data(), static_cast<int>(rows[p].size()), true, runs[p].data(), due, false);
                phases[p] = runs[p].data();
            }
            Interleave(phases[0], phases[1], written, due);
            produced += static_cast<int>(2 * due);
        } else {
            bool add = false;
            for (int r = 0; r < 2; ++r) {
                const int taps = static_cast<int>(rows[r].size());
                const float* x = kept.data() + (2 * next + first[r] - keptFirst);
                EveryOther(x, gathered.data(), due + taps - 1);
                // A half-band filter's centre is a row of one tap.
                FilterRun(gathered.data(), rows[r].data(), taps, true, written, due, add);
                add = true;
            }
            produced += static_cast<int>(due);
        }
        next = end;
    }
    return produced;
}

void ResampleChannel::FastLowPass::Design(double pass, double stop, double attenuationDb, int keep, int inputBlock)
{
    doubling = false;
    step = keep;
    half = HalfLengthFor(stop - pass, attenuationDb);
    const int taps = 2 * half + 1;
    size = FastWindowFor(taps);
    block = size - 2 * half;
    ahead = half + 2 * block - 1;
    // The filter's spectrum (its sum 1, so a constant passes unchanged). The filtered signal
    // is the convolution's points 2 x half on, so no shift is needed.
    std::vector<double> filter(static_cast<size_t>(taps));
    double sum = 0.0;
    for (int k = 0; k < taps; ++k) sum += filter[static_cast<size_t>(k)] = LowPassTap(k - half, half, (pass + stop) / 2.0, attenuationDb);
    for (double& tap : filter) tap /= sum;
    MakeSpectrum(filter, {});
    kept.assign(static_cast<size_t>(2 * size + inputBlock + 64), 0.0f);
    made.assign(static_cast<size_t>(4 * block + 64), 0.0f);
}

void ResampleChannel::FastLowPass::DesignDoubling(const Halving& sharp, int inputBlock)
{
    doubling = true;
    step = 1;
    // Both rows over the same input samples: from the earlier first to the later last.
    first = std::min(sharp.first[0], sharp.first[1]);
    int last = first;
    for (int r = 0; r < 2; ++r) last = std::max(last, sharp.first[r] + static_cast<int>(sharp.rows[r].size()) - 1);
    length = last - first + 1;
    // A window (its outputs less than its taps from the next) twice the rows at least.
    size = 256;
    while (size < length * 2) size *= 2;
    block = size - length + 1;
    ahead = size - 1 + first;
    // Convolution reverses a filter: the rows backwards, row r's taps where they fall.
    std::vector<double> parts[2];
    for (int r = 0; r < 2; ++r) {
        parts[r].assign(static_cast<size_t>(length), 0.0);
        for (size_t m = 0; m < sharp.rows[r].size(); ++m)
            parts[r][static_cast<size_t>(length - 1 - (sharp.first[r] - first) - static_cast<int>(m))] = sharp.rows[r][m];
    }
    MakeSpectrum(parts[0], parts[1]);
    kept.assign(static_cast<size_t>(2 * size + inputBlock + 64), 0.0f);
    made.assign(static_cast<size_t>(4 * size + 64), 0.0f);
}

void ResampleChannel::FastLowPass::MakeSpectrum(const std::vector<double>& real, const std::vector<double>& imaginary)
{
    rows = size / kFastLanes;
    PassTwiddles(rows, rowTwiddles);
    // Point (r, c) after the passes across rows holds row frequency reversed(r) of column c:
    // twisted by e^(-2 pi i c reversed(r) / size).
    for (std::vector<float>& t : twiddles) t.assign(static_cast<size_t>(size), 0.0f);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < kFastLanes; ++c) {
            const double angle = -2.0 * std::numbers::pi * double(c * ReversedBits(r, rows) % size) / size;
            twiddles[0][static_cast<size_t>(r * kFastLanes + c)] = static_cast<float>(std::cos(angle));
            twiddles[1][static_cast<size_t>(r * kFastLanes + c)] = static_cast<float>(std::sin(angle));
        }
    // Within the vector, per pass (span 8, 4, 2, 1): sign, then the twiddle's parts; lane c of
    // the upper half of a pair is (c mod span) along it.
    laneTwiddles.assign(static_cast<size_t>(4 * 3 * kFastLanes), 0.0f);
    for (int pass = 0, span = 8; span >= 1; ++pass, span /= 2)
        for (int c = 0; c < kFastLanes; ++c) {
            const bool upper = (c & span) != 0;
            const double angle = upper ? -std::numbers::pi * (c % span) / span : 0.0;
            float* const t = laneTwiddles.data() + pass * 3 * kFastLanes;
            t[c] = upper ? -1.0f : 1.0f;
            t[kFastLanes + c] = static_cast<float>(std::cos(angle));
            t[2 * kFastLanes + c] = static_cast<float>(std::sin(angle));
        }
    for (auto& part : work) part.assign(static_cast<size_t>(size), 0.0f);

    // The filter's spectrum, in the transform's own order: the forward steps run on the filter,
    // over size to undo the transforms' gain.
    for (auto& part : spectrum) part.assign(static_cast<size_t>(size), 0.0f);
    for (size_t k = 0; k < real.size(); ++k) work[0][k] = static_cast<float>(real[k] / size);
    for (size_t k = 0; k < imaginary.size(); ++k) work[1][k] = static_cast<float>(imaginary[k] / size);
    // The forward steps: the passes across rows, then each row's twist and lane passes.
    PassesAcrossRows(work[0].data(), work[1].data(), rows, rowTwiddles[0].data(), rowTwiddles[1].data(), true);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < kFastLanes; ++c) {
            const size_t at = static_cast<size_t>(r * kFastLanes + c);
            const double xr = work[0][at], xi = work[1][at];
            spectrum[0][at] = static_cast<float>(xr * twiddles[0][at] - xi * twiddles[1][at]);
            spectrum[1][at] = static_cast<float>(xr * twiddles[1][at] + xi * twiddles[0][at]);
        }
        for (int pass = 0, span = 8; span >= 1; ++pass, span /= 2) {
            const float* const t = laneTwiddles.data() + pass * 3 * kFastLanes;
            float* const vr = spectrum[0].data() + r * kFastLanes;
            float* const vi = spectrum[1].data() + r * kFastLanes;
            float tr[kFastLanes], ti[kFastLanes];
            for (int c = 0; c < kFastLanes; ++c) {
                tr[c] = vr[c ^ span] + t[c] * vr[c];
                ti[c] = vi[c ^ span] + t[c] * vi[c];
            }
            for (int c = 0; c < kFastLanes; ++c) {
                vr[c] = tr[c] * t[kFastLanes + c] - ti[c] * t[2 * kFastLanes + c];
                vi[c] = tr[c] * t[2 * kFastLanes + c] + ti[c] * t[kFastLanes + c];
            }
        }
    }
    for (auto& part : work) std::fill(part.begin(), part.end(), 0.0f);
}

void ResampleChannel::FastLowPass::Reset()
{
    // Silence before the stream: the first outputs read it.
    nKept = doubling ? -first : half;
    std::fill(kept.begin(), kept.begin() + nKept, 0.0f);
    keptFirst = -nKept;
    next = 0;
    madeFirst = 0;
    given = 0;
}

int ResampleChannel::FastLowPass::Process(const float* in, int count, float* out)
{
    if (doubling) return ProcessDoubling(in, count, out);
    const long capacity = static_cast<long>(kept.size());
    int produced = 0;
    auto giveOut = [&] {
        // Every output whose wait is over (of every step-th, those at multiples of step).
        const long long due = std::min(next, keptFirst + nKept - ahead);
        if (due <= given) return;
        if (step == 1) {
            std::copy(made.begin() + (given - madeFirst), made.begin() + (due - madeFirst), out + produced);
            produced += static_cast<int>(due - given);
        } else {
            const long long from = (given + step - 1) / step * step;
            if (step == 2 && from < due) {
                const long outputs = static_cast<long>((due - from + 1) / 2);
                EveryOther(made.data() + (from - madeFirst), out + produced, outputs);
                produced += static_cast<int>(outputs);
            } else {
                for (long long m = from; m < due; m += step) out[produced++] = made[static_cast<size_t>(m - madeFirst)];
            }
        }
        given = due;
    };
    for (int done = 0; done < count;) {
        done += KeepInput(kept.data(), nKept, keptFirst, capacity, next - half, in ? in + done : nullptr, count - done);
        // A pair of windows: outputs next ... next + 2 x block - 1, reading from next - half.
        while (keptFirst + nKept - 1 >= next + 2 * block - 1 + half) {
            const float* x = kept.data() + (next - half - keptFirst);
            float* const re = work[0].data();
            float* const im = work[1].data();
            std::copy(x, x + size, re);
            std::copy(x + block, x + block + size, im);
            PassesAcrossRows(re, im, rows, rowTwiddles[0].data(), rowTwiddles[1].data(), true);
            FilterRows(re, im, rows, twiddles[0].data(), twiddles[1].data(), laneTwiddles.data(), spectrum[0].data(),
                       spectrum[1].data());
            PassesAcrossRows(re, im, rows, rowTwiddles[0].data(), rowTwiddles[1].data(), false);
            // Circular wrap spoils the first 2 x half points of each window.
            if (next + 2 * block - madeFirst > static_cast<long long>(made.size())) {
                // Drop the outputs given out.
                std::copy(made.begin() + (given - madeFirst), made.begin() + (next - madeFirst), made.begin());
                madeFirst = given;
            }
            float* const written = made.data() + (next - madeFirst);
            std::copy(re + 2 * half, re + size, written);
            std::copy(im + 2 * half, im + size, written + block);
            next += 2 * block;
            giveOut();
        }
        giveOut();
    }
    return produced;
}

int ResampleChannel::FastLowPass::ProcessDoubling(const float* in, int count, float* out)
{
    const long capacity = static_cast<long>(kept.size());
    int produced = 0;
    auto giveOut = [&] {
        // Every output pair whose wait is over.
        const long long due = std::min(next, keptFirst + nKept - ahead);
        if (due <= given) return;
        std::copy(made.begin() + 2 * (given - madeFirst), made.begin() + 2 * (due - madeFirst), out + produced);
        produced += static_cast<int>(2 * (due - given));
        given = due;
    };
    for (int done = 0; done < count;) {
        done += KeepInput(kept.data(), nKept, keptFirst, capacity, next + first, in ? in + done : nullptr, count - done);
        // A window: output pairs next ... next + block - 1, reading from next + first. The input
        // is real, so one transform carries it, and the spectrum (the even row's as the real
        // part, the odd row's as the imaginary) brings back the even outputs as the real part
        // and the odd as the imaginary.
        while (keptFirst + nKept - 1 >= next + ahead) {
            const float* x = kept.data() + (next + first - keptFirst);
            float* const re = work[0].data();
            float* const im = work[1].data();
            std::copy(x, x + size, re);
            std::fill(im, im + size, 0.0f);
            PassesAcrossRows(re, im, rows, rowTwiddles[0].data(), rowTwiddles[1].data(), true);
            FilterRows(re, im, rows, twiddles[0].data(), twiddles[1].data(), laneTwiddles.data(), spectrum[0].data(),
                       spectrum[1].data());
            PassesAcrossRows(re, im, rows, rowTwiddles[0].data(), rowTwiddles[1].data(), false);
            if (2 * (next + block - madeFirst) > static_cast<long long>(made.size())) {
                // Drop the outputs given out.
                std::copy(made.begin() + 2 * (given - madeFirst), made.begin() + 2 * (next - madeFirst), made.begin());
                madeFirst = given;
            }
            // Circular wrap spoils the first length - 1 points.
            Interleave(re + length - 1, im + length - 1, made.data() + 2 * (next - madeFirst), block);
            next += block;
            giveOut();
        }
        giveOut();
    }
    return produced;
}

int ResampleChannel::ConvertExact(short* out, const short* in, int count)
{
    int produced = 0;
    for (int done = 0; done < count;) {
        const int piece = std::min(count - done, kPolyphaseBlock);
        float* values = m_pipe[0].data();
        if (in) {
            ToFloats(in + done, values, piece);
        } else {
            std::fill(values, values + piece, 0.0f);
        }
        done += piece;
        int n = piece;
        int side = 0;
        auto stage = [&](auto&& run) {
            float* const next = m_pipe[1 - side].data();
            n = run(values, n, next);
            values = next;
            side = 1 - side;
        };
        // The fast filter and the polyphase filter, where there are.
        auto middle = [&] {
            if (m_bFastSharp) stage([&](const float* from, int count, float* to) { return m_fast.Process(from, count, to); });
            if (m_polyphase) stage([&](const float* from, int count, float* to) { return ConvertPolyphase(to, from, count); });
        };
        for (size_t s = 0; s < m_halvings.size(); ++s) {
            if (s == m_nHalvingsBefore) middle();
            stage([&](const float* from, int count, float* to) { return m_halvings[s].Process(from, count, to); });
        }
        if (m_nHalvingsBefore == m_halvings.size()) middle();
        RoundRun(values, out + produced, static_cast<size_t>(n));
        produced += n;
    }
    return produced;
}

int ResampleChannel::ConvertPolyphase(float* out, const float* in, int count)
{
    const PolyphaseTable& table = *m_polyphase;
    const PolyphaseShape& shape = table.shape;
    const long long up = table.up, down = table.down;
    const long capacity = static_cast<long>(m_kept.size()) - 16 - BandRoom(table);
    // Aligned rows read from sixteen-aligned stream samples: the kept input starts on one.
    const bool aligned = !table.aligned.empty();
    int produced = 0;
    for (int done = 0; done < count;) {
        // Every output the kept input completes is out: the next one reads from its row's start.
        const long long needed = m_llNextOutput * down / up - shape.behind;
        done += KeepInput(KeptData(), m_nKept, m_llKeptFirst, capacity, aligned ? needed - (needed % 16 + 16) % 16 : needed,
                          in ? in + done : nullptr, count - done);

        // The outputs whose rows end within the kept input: those at or before sample `last`.
        const long long last = m_llKeptFirst + m_nKept - 1 - shape.ahead;
        if (last < 0) continue;
        const long long end = ((last + 1) * up - 1) / down + 1;
        const long due = static_cast<long>(end - m_llNextOutput);
        if (due <= 0) continue;
        float* const pieceOut = out + produced;
        if (down == 1) {
            // Raising by a whole factor: the outputs of one phase read consecutive samples, so
            // they are one run of the row as an FIR, vectorised across the outputs.
            // By two, the two phases' runs are interleaved whole.
            const long runRoom = static_cast<long>(m_phaseRun.size()) / 2;
            for (long r = 0; r < std::min<long>(due, static_cast<long>(up)); ++r) {
                const long long n = m_llNextOutput + r;
                const long long sample = n / up;
                const float* row = table.First() + static_cast<size_t>(n - sample * up) * static_cast<size_t>(shape.taps);
                const long run = (due - r + static_cast<long>(up) - 1) / static_cast<long>(up);
                float* const phaseRun = m_phaseRun.data() + (up == 2 ? r * runRoom : 0);
                FilterRun(KeptData() + (sample - shape.behind - m_llKeptFirst), row, shape.taps, false, phaseRun, run, false);
                if (up != 2)
                    for (long j = 0; j < run; ++j) pieceOut[r + j * static_cast<long>(up)] = phaseRun[j];
            }
            if (up == 2) {
                const float* const even = m_phaseRun.data();
                Interleave(even, even + runRoom, pieceOut, due / 2);
                if (due % 2 != 0) pieceOut[due - 1] = even[due / 2];
            }
            m_llNextOutput = end;
            produced += static_cast<int>(due);
            continue;
        }
        if (!table.split.empty()) {
            // Raising by up / 2 (32 to 48 kHz): the outputs of one phase read every other
            // sample, so the row's even taps run as an FIR over the samples of one parity and
            // its odd taps over the other's, vectorised across the outputs.
            const long long base = m_llNextOutput * down / up - shape.behind;  // the first sample read
            const long long reach = (end - 1) * down / up - shape.behind + shape.taps - 1 - base;
            const float* const x = KeptData() + (base - m_llKeptFirst);
            EveryOther(x, m_parities[0].data(), static_cast<long>(reach / 2 + 1));
            EveryOther(x + 1, m_parities[1].data(), static_cast<long>((reach - 1) / 2 + 1));
            const int half = shape.taps / 2;
            const long runRoom = static_cast<long>(m_phaseRun.size()) / static_cast<long>(up);
            for (long r = 0; r < std::min<long>(due, static_cast<long>(up)); ++r) {
                const long long n = m_llNextOutput + r;
                const long long sample = n * down / up;
                const float* const row = table.split.data() + static_cast<size_t>(n * down - sample * up) * static_cast<size_t>(shape.taps);
                const long run = (due - r + static_cast<long>(up) - 1) / static_cast<long>(up);
                const long offset = static_cast<long>(sample - shape.behind - base);
                // Even taps read the samples of the offset's parity, from offset / 2 on; odd
                // taps the others, from (offset + 1) / 2 on.
                const int parity = static_cast<int>(offset % 2);
                float* const phaseRun = m_phaseRun.data() + r * runRoom;
                FilterRun(m_parities[parity].data() + offset / 2, row, half, false, phaseRun, run, false);
                FilterRun(m_parities[1 - parity].data() + (offset + 1) / 2, row + half, half, false, phaseRun, run, true);
                if (up != 3)
                    for (long j = 0; j < run; ++j) pieceOut[r + j * static_cast<long>(up)] = phaseRun[j];
            }
            // By three (the only ratio of this kind among the usual rates), the runs are
            // interleaved in one pass.
            if (up == 3) InterleaveThree(m_phaseRun.data(), runRoom, pieceOut, due);
            m_llNextOutput = end;
            produced += static_cast<int>(due);
            continue;
        }
        if (table.span > 0) {
            // Short rows: bands of eight outputs in their order, four bands at a time; the
            // last few from a full band written aside.
            long long place = m_llNextOutput % up;
            long long sample = m_llNextOutput * down / up;
            float spare[4][8];
            for (long j = 0; j < due; j += 32) {
                const float* inputs[4];
                const float* bands[4];
                float* outs[4];
                for (int g = 0; g < 4; ++g) {
                    inputs[g] = KeptData() + (sample - shape.behind - m_llKeptFirst);
                    bands[g] = table.bands.data() + table.bandsOffset + static_cast<size_t>(place) * static_cast<size_t>(table.span) * 8;
                    const long at = j + 8 * g;
                    outs[g] = at + 8 <= due ? pieceOut + at : spare[g];
                    sample += table.advance[static_cast<size_t>(place)];
                    place += 8;
                    while (place >= up) place -= up;
                }
                BandFour(inputs, bands, table.span, outs);
                for (int g = 0; g < 4; ++g) {
                    const long at = j + 8 * g;
                    if (at < due && at + 8 > due) std::copy(spare[g], spare[g] + (due - at), pieceOut + at);
                }
            }
            m_llNextOutput = end;
            produced += static_cast<int>(due);
            continue;
        }
        // Phase by phase: the outputs of one phase (up apart) share their row, eight at a time;
        // the few left of each phase go in groups of mixed phases, still in the order of their
        // phases, so that a group's rows are mostly one or two, read once from the cache. The
        // first output of each phase is the next in order: its phase steps by down mod up, its
        // sample by down / up and the carry.
        long long sample = m_llNextOutput * down / up;
        long long phase = m_llNextOutput * down - sample * up;
        const long long step = down / up, extra = down % up;
        size_t mixed = 0;
        size_t pairs = 0;
        const int taps = aligned ? table.alignedTaps : shape.taps;
        for (long r = 0; r < std::min<long>(due, static_cast<long>(up)); ++r) {
            const float* row = aligned ? table.AlignedRow(phase) : table.First() + static_cast<size_t>(phase) * static_cast<size_t>(shape.taps);
            const int lead = aligned ? table.lead[static_cast<size_t>(phase)] : 0;
            const float* x = KeptData() + (sample - shape.behind - lead - m_llKeptFirst);
            long j = r;
            // Aligned, the eight outputs skip the row's vectors of zeros (adding nothing).
            const int skip = aligned ? table.alignedFirst[static_cast<size_t>(phase)] : 0;
            const int eightTaps = aligned ? table.alignedTapsOf[static_cast<size_t>(phase)] : taps;
            for (; j + 7 * up < due; j += 8 * up, x += 8 * down)
                DotPhaseEight(x + skip, static_cast<long>(down), row + skip, eightTaps, pieceOut + j, static_cast<long>(up));
            for (; j + up < due; j += 2 * up, x += 2 * down) {
                // Two of a phase: their row read once for both.
                m_pairRows[pairs] = row;
                m_pairInputs[2 * pairs] = x;
                m_pairInputs[2 * pairs + 1] = x + down;
                m_pairOutputs[2 * pairs] = static_cast<int>(j);
                m_pairOutputs[2 * pairs + 1] = static_cast<int>(j + up);
                ++pairs;
            }
            for (; j < due; j += up, x += down) {
                m_mixedInputs[mixed] = x;
                m_mixedRows[mixed] = row;
                m_mixedOutputs[mixed] = static_cast<int>(j);
                ++mixed;
            }
            sample += step;
            phase += extra;
            if (phase >= up) {
                phase -= up;
                ++sample;
            }
        }
        size_t paired = 0;
        for (; paired + 4 <= pairs; paired += 4) {
            float values[8];
            DotPairsFour(&m_pairInputs[2 * paired], &m_pairRows[paired], taps, values);
            for (size_t g = 0; g < 8; ++g) pieceOut[m_pairOutputs[2 * paired + g]] = values[g];
        }
        for (; paired < pairs; ++paired) {
            // The last few pairs join the mixed groups.
            for (size_t g = 0; g < 2; ++g) {
                m_mixedInputs[mixed] = m_pairInputs[2 * paired + g];
                m_mixedRows[mixed] = m_pairRows[paired];
                m_mixedOutputs[mixed] = m_pairOutputs[2 * paired + g];
                ++mixed;
            }
        }
        for (size_t k = 0; k < mixed; k += 8) {
            const size_t group = std::min<size_t>(8, mixed - k);
            for (size_t g = group; g < 8; ++g) {
                // The last few: the group filled with its first output, only its own written.
                m_mixedInputs[k + g] = m_mixedInputs[k];
                m_mixedRows[k + g] = m_mixedRows[k];
            }
            float values[8];
            DotEight(&m_mixedInputs[k], &m_mixedRows[k], taps, values);
            for (size_t g = 0; g < group; ++g) pieceOut[m_mixedOutputs[k + g]] = values[g];
        }
        m_llNextOutput = end;
        produced += static_cast<int>(due);
    }
    return produced;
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
    if (m_bExact) {
        // Outputs fall every in / out input samples. A doubling gives two per input sample and
        // a polyphase filter at most one more than its share of a call; a halving at most one
        // more than half its input, and what follows it at most its ratio of that: lowering, at
        // most four more than the share in all.
        const long long share = (static_cast<long long>(count) * m_iOutRate + m_iInRate - 1) / m_iInRate;
        return static_cast<int>(share) + (m_iOutRate > m_iInRate ? 2 : 4);
    }
    // A call's first output lies at most two samples before its input, and the last one needs
    // the sample two ahead of it: every output lies before position count - 2 and after -2,
    // so ceil(count / ratio) outputs at most, and one more for rounding of the carried time.
    return static_cast<int>(std::ceil(double(count) / m_fRatio)) + 1;
}

int ResampleChannel::Convert(short* out, const short* in, int count)
{
    if (m_bExact) {
        if (m_bFresh) {
            // Silence before the stream: the first outputs' rows read it.
            m_bFresh = false;
            for (Halving& halving : m_halvings) halving.Reset();
            if (m_bFastSharp) m_fast.Reset();
            if (m_polyphase) {
                m_nKept = m_polyphase->shape.behind;
                // Aligned rows read up to 15 samples earlier, from a sixteen-aligned one.
                if (!m_polyphase->aligned.empty()) m_nKept = (m_nKept + 15 + 15) / 16 * 16;
                std::fill(KeptData(), KeptData() + m_nKept, 0.0f);
                m_llKeptFirst = -m_nKept;
            }
            m_llNextOutput = 0;
            m_llInputs = 0;
            m_llOutputs = 0;
        }
        const int produced = ConvertExact(out, in, count);
        m_llInputs += count;
        m_llOutputs += produced;
        return produced;
    }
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
        m_nRunFirst = static_cast<long>(m_llNextOutput - m_llBlockStart * m_iExactUp);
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
    if (m_bExact) return m_iExactFlushBound;  // what the stages read ahead, as outputs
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
    // Silence past the end brings out every output held back for it: the exact road's stages
    // in small pieces until all are out; the other road's in one piece, unless the ratio's
    // drift left the count far behind.
    const int piece = m_bExact ? kExactFlushPiece : FlushPiece(m_iHoldBack, m_fRatio, kBlock);
    const int rounds = m_bExact ? 64 : 8;
    int written = 0;
    for (int round = 0; round < rounds && missing > 0 && written < bound; ++round) {
        const int produced =
            m_bExact ? ConvertExact(m_flushed.data(), nullptr, piece) : ConvertBlock(m_flushed.data(), nullptr, piece);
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
        if (fractions[0] == 0.0 && (m_nPlaces == 0 || points[0] == m_nRunFirst + static_cast<long>(m_nPlaces))) {
            if (m_nPlaces == 0) m_nRunFirst = points[0];
            m_nPlaces += static_cast<size_t>(outputs);
            return;
        }
        // Not on the run after all: place the outputs so far one by one.
        for (size_t i = 0; i < m_nPlaces; ++i) {
            m_points[i] = static_cast<int>(m_nRunFirst + static_cast<long>(i));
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
        const long first = m_nRunFirst, last = m_nRunFirst + static_cast<long>(outputs) - 1;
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
