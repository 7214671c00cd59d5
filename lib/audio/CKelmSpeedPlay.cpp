// Speed change without change of pitch, in the time domain.
//
// NOTES ON THE DESIGN
// A band-limited copy of each block (10 to 200 Hz: the fundamental of a voice) gives the
// upward zero crossings, and the block's pitch period (the copy's autocorrelation) decides
// which of them become marks: the crossing two periods on from the last mark, else one period
// on (going on from the last block's last mark, the period following the voice from segment
// to segment). The slower steps take one period on where it lies there: a segment heard twice
// that holds two unequal periods repeats the pair, which a listener (and a pitch tracker)
// hears as a pitch an octave down. Every second crossing, as where the period is unclear, would do for a voice
// whose copy crosses once a period; a low voice (about 100 Hz) has its second harmonic near
// the cut-off, which adds crossings in some periods and not in others, and every second one
// then cuts segments of one and a half periods, whose joins break the pitch. The stretches
// between two marks are segments of whole pitch periods that all start at the same phase, so
// one segment can be faded into another over its whole length without a jump in pitch or
// phase. Each step has a fixed
// cycle of segment roles (keep, drop, repeat); the counter runs across blocks. Stretches
// without marks (a block of silence, or a pause or consonant longer than any pitch segment
// inside a voiced block) are squeezed or stretched as a whole by the step's time ratio,
// which keeps the duration exact where whole segments would be too coarse.
//
// Duration guard: each segment books its input length x time ratio against what it wrote.
// A stretch or an unvoiced block squeezed or stretched as a whole takes up the balance (within
// half to one and a half times its due), so a phrase ends on its due length. Within a long voiced run, a role whose result would leave the
// balance beyond one maximum segment gives way to the one that brings it back; a steady
// tone never drifts that far, so there the cycles hold exactly.
//
// Invariants that keep the output continuous:
// (1) Output always continues the input where the last output stopped: a cross-fade starts
//     on the first sample of the segment that follows what was output last, and ends on
//     the last sample of a segment whose successor is what comes next.
// (2) A block's last segment (the tail) is incomplete: it waits in m_BlockTail with its
//     role until the next block's head completes it. A block of another kind or another
//     step first finishes it and whatever it waited with (FlushPending).
// (3) Between segments, B holds at most a dropped segment not yet heard (faster steps)
//     and A at most a segment already heard that is to be heard again (slower steps).
// (4) Nothing is allocated while converting: each segment buffer holds two blocks (a tail
//     of up to one block plus a head of up to one block) and blocks longer than the
//     capacity are converted in pieces.
#include "lib/audio/CKelmSpeedPlay.h"

#include "lib/audio/CKelmSpeedPlayDetail.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace kelm::audio::speed_detail {

int CrossFadeSegments(short* out, const short* fadeOut, int fadeOutCount, const short* fadeIn,
                      int fadeInCount) noexcept
{
    if (fadeInCount <= 0)
        return 0;
    const int fadeLength = std::min(std::max(fadeOutCount, 0), fadeInCount);
    int n = 0;
    if (fadeLength >= 2) {
        // Exact in integers: the weights add up to span <= 32,766, so each product sum
        // stays below 2^31, and a double quotient truncates as the exact one would.
        const int span = fadeLength - 1;
        const double divisor = span;
        for (; n < fadeLength; ++n) {
            const int mixed = fadeOut[n] * (span - n) + fadeIn[n] * n;
            out[n] = static_cast<short>(static_cast<int>(mixed / divisor));
        }
    }
    std::memcpy(out + n, fadeIn + n, sizeof(short) * static_cast<size_t>(fadeInCount - n));
    return fadeInCount;
}

}  // namespace kelm::audio::speed_detail

using kelm::audio::speed_detail::CrossFadeSegments;

namespace {

// Time ratio (1 / speed) of each step, in single precision as the block lengths use it.
constexpr float kTimeRatio[CKelmSpeedPlay::kStepCount] = {
    2.0f, 1.3333333f, 1.0f, 0.8f, 0.6666667f, 0.5714286f, 0.5f, 0.4444444f, 0.4f, 0.3636364f,
    0.3333333f};

// The role of each place in a step's cycle: K keep, D drop with fade, S skip, O output,
// H output and hold, R repeat the held one, E echo the previous one. Step 2 never gets here.
constexpr const char* kCycle[CKelmSpeedPlay::kStepCount] = {
    "E",            // 0.5: every segment twice
    "ROH",          // 0.75: three segments give four
    "",             // 1.0
    "KKKDK",        // 1.25
    "KKD",          // 1.5
    "DKDKKDK",      // 1.75
    "KD",           // 2.0
    "SKDKDKDKD",    // 2.25
    "SKDKD",        // 2.5
    "SKDSKDSKDKD",  // 2.75
    "SKD",          // 3.0
};

// Slower steps (below normal speed) gather and finish unvoiced blocks differently.
constexpr bool IsSlowerStep(int step)
{
    return step < CKelmSpeedPlay::kNormalStep;
}

constexpr int CycleLength(int step)
{
    return static_cast<int>(std::char_traits<char>::length(kCycle[step]));
}

// Pitch segments are at most this long (two periods of a 50 Hz voice); a longer stretch
// between marks is a pause or a consonant.
constexpr int kMaxSegmentMs = 40;

// Voices lie between these pitches; a block whose band-limited copy repeats itself this
// closely (normalised autocorrelation) at some period is marked by that period.
constexpr int kLowestPitchHz = 50;
constexpr int kHighestPitchHz = 400;
constexpr float kPeriodicCorrelation = 0.5f;

// Squeezes `count` samples into `length` (at most count): the first `length` samples fade
// into the last `length`, so the result begins and ends as the input does.
int SqueezeWhole(short* out, const short* in, int count, int length)
{
    return CrossFadeSegments(out, in, length, in + count - length, length);
}

// Stretches `count` samples to `length` (count to 2 x count): the first length - count
// samples, then the whole input faded in from its own rest; begins and ends as the input.
int StretchWhole(short* out, const short* in, int count, int length)
{
    const int lead = length - count;
    short* const next = CKelmSpeedPlay::hmemcpy(out, in, lead);
    return lead + CrossFadeSegments(next, in + lead, count - lead, in, count);
}

// Designs one of the IIR Butterworth stages of the crossing detector.
bool DesignStage(CDigitalFilter& filter, double cutoffHz, int rate, int order, double direction)
{
    FilterCoefficient coefficient;
    coefficient.dFirstFreq = cutoffHz;
    coefficient.dSampleRate = rate;
    coefficient.iOrder = order;
    coefficient.iIirDesign = IIR_DESIGN_BUTTERWORTH;
    coefficient.dIirDirection = direction;
    return filter.SetFilter(&coefficient) != 0;
}

}  // namespace

const CKelmSpeedPlay::BlockOperation CKelmSpeedPlay::s_Operations[2 * kStepCount] = {
    &CKelmSpeedPlay::voice_proc_050,    &CKelmSpeedPlay::voice_proc_075,
    &CKelmSpeedPlay::voice_proc_100,    &CKelmSpeedPlay::voice_proc_125,
    &CKelmSpeedPlay::voice_proc_150,    &CKelmSpeedPlay::voice_proc_175,
    &CKelmSpeedPlay::voice_proc_200,    &CKelmSpeedPlay::voice_proc_225,
    &CKelmSpeedPlay::voice_proc_250,    &CKelmSpeedPlay::voice_proc_275,
    &CKelmSpeedPlay::voice_proc_300,    &CKelmSpeedPlay::nonvoice_proc_low,
    &CKelmSpeedPlay::nonvoice_proc_low, &CKelmSpeedPlay::nonvoice_proc_low,
    &CKelmSpeedPlay::nonvoice_proc_hi,  &CKelmSpeedPlay::nonvoice_proc_hi,
    &CKelmSpeedPlay::nonvoice_proc_hi,  &CKelmSpeedPlay::nonvoice_proc_hi,
    &CKelmSpeedPlay::nonvoice_proc_hi,  &CKelmSpeedPlay::nonvoice_proc_hi,
    &CKelmSpeedPlay::nonvoice_proc_hi,  &CKelmSpeedPlay::nonvoice_proc_hi,
};

CKelmSpeedPlay::CKelmSpeedPlay() : m_HighPass(FILTER_TYPE_IIR), m_LowPass(FILTER_TYPE_IIR) {}

CKelmSpeedPlay::~CKelmSpeedPlay()
{
    Delete();
}

int CKelmSpeedPlay::Initialize(int samplesPerBlock, int rate)
{
    m_bInitialized = false;
    // The filters refuse a rate that cannot carry their cut-offs (200 Hz needs about 410 Hz).
    if (samplesPerBlock < 2 || !DesignStage(m_HighPass, 10.0, rate, 2, IIR_HIGH_PASS) ||
        !DesignStage(m_LowPass, 200.0, rate, 3, IIR_LOW_PASS))
        return 0;
    SetMemory(std::min(samplesPerBlock, kMaxBlockSamples));
    if (m_nCapacity == 0)
        return 0;
    m_nMaxSegment = static_cast<int>(static_cast<int64_t>(rate) * kMaxSegmentMs / 1000);
    m_iRate = rate;
    ResetStream();
    m_bInitialized = true;
    return 1;
}

void CKelmSpeedPlay::ResetStream()
{
    m_iToggle = 1;
    m_iLastMark = kNoMark;
    m_iLastPeriod = 0;
    m_BlockA.nCount = 0;
    m_BlockB.nCount = 0;
    m_BlockTail.nCount = 0;
    m_nCrossCount = -1;
    m_iCounter = 0;
    m_State = StreamState::Start;
    m_iLastStep = -1;
    m_PendingRole = SegmentRole::Skip;
    m_dDurationDebt = 0.0;
}

int CKelmSpeedPlay::FinishStream(short* out)
{
    if (!out || !m_bInitialized) return 0;
    const int written = m_iLastStep >= 0 && m_iLastStep != kNormalStep ? FlushPending(out, m_iLastStep) : 0;
    ResetStream();
    // The marks of the next stream are found as from silence.
    m_HighPass.ResetValue();
    m_LowPass.ResetValue();
    return written;
}

void CKelmSpeedPlay::SetMemory(int samples) noexcept
{
    if (samples <= m_nCapacity)
        return;
    Delete();
    const size_t room = 2 * static_cast<size_t>(samples);
    m_pCrossPos.reset(new (std::nothrow) short[static_cast<size_t>(samples / 2 + 1)]);
    m_pBlockMemory.reset(new (std::nothrow) short[3 * room]);
    m_pPitchWork.reset(new (std::nothrow) float[3 * static_cast<size_t>(samples) + 2]);
    if (!m_pCrossPos || !m_pBlockMemory || !m_pPitchWork) {
        Delete();
        return;
    }
    m_BlockA.pData = m_pBlockMemory.get();
    m_BlockB.pData = m_pBlockMemory.get() + room;
    m_BlockTail.pData = m_pBlockMemory.get() + 2 * room;
    m_nCapacity = samples;
}

void CKelmSpeedPlay::Delete() noexcept
{
    m_pCrossPos.reset();
    m_pBlockMemory.reset();
    m_pPitchWork.reset();
    m_BlockA = _SSC_DATA_BLK{};
    m_BlockB = _SSC_DATA_BLK{};
    m_BlockTail = _SSC_DATA_BLK{};
    m_nCapacity = 0;
    m_bInitialized = false;
}

short* CKelmSpeedPlay::hmemcpy(short* dst, const short* src, int count)
{
    if (count <= 0)
        return dst;
    std::memmove(dst, src, sizeof(short) * static_cast<size_t>(count));
    return dst + count;
}

int CKelmSpeedPlay::ThinOut(short* out, const short* in, int count, int factor)
{
    if (!out || !in || count <= 0)
        return 0;
    factor = std::max(factor, 1);
    int written = 0;
    for (int i = 0; i < count; i += factor)
        out[written++] = static_cast<short>(in[i] >> 2);  // arithmetic: -5 becomes -2
    return written;
}

int CKelmSpeedPlay::ConvSpeed(short* out, const short* in, short count, short step)
{
    if (!out || !in || count <= 0)
        return 0;
    assert((out + count <= in || in + count <= out) && "ConvSpeed converts between two buffers");
    const int total = count;
    if (!m_bInitialized || total < 2) {
        hmemcpy(out, in, total);
        return total;
    }
    const int speedStep = (step >= 0 && step < kStepCount) ? step : kNormalStep;

    int written = 0;
    if (speedStep != m_iLastStep && m_iLastStep >= 0) {
        written += FlushPending(out, m_iLastStep);
        m_dDurationDebt = 0.0;  // the new speed is measured from here
    }
    m_iLastStep = speedStep;
    if (speedStep == kNormalStep) {
        hmemcpy(out + written, in, total);
        return written + total;
    }

    // Equal pieces of at most the capacity, so that no piece is left with a single sample.
    const int pieces = (total + m_nCapacity - 1) / m_nCapacity;
    int done = 0;
    for (int piece = 0; piece < pieces; ++piece) {
        const int length = total * (piece + 1) / pieces - done;
        written += ssc_main(out + written, in + done, length, speedStep);
        done += length;
    }
    return written;
}

int CKelmSpeedPlay::ssc_main(short* out, const short* in, int count, int step)
{
    // The band-limited copy goes into the output buffer, which the block operation then
    // overwrites: the crossings are kept apart.
    m_HighPass.Filtering(out, in, count);
    m_LowPass.Filtering(out, out, count);
    m_bOnePeriod = step < kNormalStep;
    m_nCrossCount = zero_cross_detect(out, count);
    if (m_nCrossCount > 0)
        return (this->*s_Operations[step])(out, in, count, kTimeRatio[step]);
    return (this->*s_Operations[kStepCount + step])(out, in, count, kTimeRatio[step]);
}

int CKelmSpeedPlay::zero_cross_detect(const short* filtered, int count)
{
    // Every upward crossing first; the marks are chosen from them in place.
    short* const crossings = m_pCrossPos.get();
    int found = 0;
    for (int i = 1; i < count; ++i) {
        // Written always, kept where it is one: no branch to mispredict on every sample.
        crossings[found] = static_cast<short>(i);
        found += (filtered[i] >= 0) & (filtered[i - 1] < 0);
    }
    if (found == 0) {
        m_iLastMark = kNoMark;
        m_iLastPeriod = 0;
        return 0;
    }
    const int period = EstimatePeriod(filtered, count);
    int marks = 0;
    if (period > 0) {
        marks = MarkWholePeriods(found, period, count);
    } else {
        // No clear period: every second crossing, the toggle running on across blocks.
        m_iLastPeriod = 0;
        for (int c = 0; c < found; ++c) {
            if (m_iToggle & 1)
                crossings[marks++] = crossings[c];
            m_iToggle ^= 1;
        }
    }
    m_iLastMark = marks > 0 ? crossings[marks - 1] - count : kNoMark;
    return marks;
}

int CKelmSpeedPlay::EstimatePeriod(const short* filtered, int count) const
{
    // The band-limited copy has next to nothing above a few hundred hertz: every step-th
    // sample (about 4 kHz) keeps its shape and makes the search cheap.
    const int step = std::max(1, m_iRate / 4000);
    const int points = count / step;
    const int shortest = std::max(2, m_iRate / kHighestPitchHz / step);
    const int longest = std::min(m_iRate / kLowestPitchHz / step, points / 2);
    if (longest <= shortest)
        return 0;
    float* const x = m_pPitchWork.get();
    float* const energy = x + points;  // energy[k]: the sum of x[0 ... k - 1] squared
    float* const r = energy + points + 1;
    energy[0] = 0.0f;
    for (int k = 0; k < points; ++k) {
        x[k] = filtered[k * step];
        energy[k + 1] = energy[k] + x[k] * x[k];
    }
    // Normalised autocorrelation: x against itself `lag` points on.
    auto alike = [&](int lag) {
        const int terms = points - lag;
        float a0 = 0.0f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
        int k = 0;
        for (; k + 4 <= terms; k += 4) {
            a0 += x[k] * x[k + lag];
            a1 += x[k + 1] * x[k + 1 + lag];
            a2 += x[k + 2] * x[k + 2 + lag];
            a3 += x[k + 3] * x[k + 3 + lag];
        }
        for (; k < terms; ++k) a0 += x[k] * x[k + lag];
        const double early = energy[terms], late = energy[points] - energy[lag];
        return early > 0.0 && late > 0.0 ? static_cast<float>((a0 + a1 + a2 + a3) / std::sqrt(early * late)) : 0.0f;
    };
    // Every second lag first: a peak is several lags wide, so it is not missed between them.
    int best = shortest;
    for (int lag = shortest; lag <= longest; lag += 2) {
        r[lag] = alike(lag);
        if (r[lag] > r[best]) best = lag;
    }
    if (r[best] < kPeriodicCorrelation)
        return 0;
    // The shortest lag nearly as alike as the best: a lag of two periods is as alike as one.
    for (int lag = shortest + 2; lag + 2 <= best; lag += 2) {
        if (r[lag] >= 0.85f * r[best] && r[lag] >= r[lag - 2] && r[lag] >= r[lag + 2]) {
            best = lag;
            break;
        }
    }
    // Then the lags beside it, for the peak itself.
    for (const int lag : {best - 1, best + 1}) {
        if (lag >= shortest && lag <= longest) r[lag] = alike(lag);
    }
    if (best - 1 >= shortest && r[best - 1] > r[best]) --best;
    else if (best + 1 <= longest && r[best + 1] > r[best]) ++best;
    for (const int lag : {best - 1, best + 1}) {
        if (lag >= shortest && lag <= longest && (lag - shortest) % 2 != 0) r[lag] = alike(lag);
    }
    // Between the lags, by a parabola through the peak.
    double offset = 0.0;
    if (best > shortest && best < longest) {
        const double left = r[best - 1], centre = r[best], right = r[best + 1];
        const double curve = left - 2.0 * centre + right;
        if (curve < 0.0)
            offset = 0.5 * (left - right) / curve;
    }
    return static_cast<int>(std::lround((best + offset) * step));
}

int CKelmSpeedPlay::MarkWholePeriods(int found, int period, int count)
{
    short* const crossings = m_pCrossPos.get();
    int marks = 0;
    int next = 0;  // the first crossing not yet taken or passed
    // Go on from the last block's last mark while it is a segment's reach away.
    int last = m_iLastMark;
    if (last == kNoMark || last < -3 * period) {
        last = crossings[0];
        crossings[marks++] = crossings[0];
        next = 1;
    }
    // The period follows the voice from segment to segment, near the block's estimate.
    auto near = [period](int local) { return std::clamp(local, period * 3 / 4, period * 4 / 3); };
    int local = m_iLastPeriod > 0 ? near(m_iLastPeriod) : period;
    // While the block reaches past two periods (and the tolerance) from the last mark: of the
    // crossings up to there, the one nearest two periods on, else the one nearest one period
    // on. Nearer the block's end the choice waits for the next block, which sees them all.
    for (;;) {
        const int tolerance = local / 6;
        if (next >= found || last + 2 * local + tolerance >= count)
            break;
        int twoPeriods = -1, onePeriod = -1;
        int c = next;
        for (; c < found && crossings[c] <= last + 2 * local + tolerance; ++c) {
            if (crossings[c] <= last)
                continue;
            if (twoPeriods < 0 || std::abs(crossings[c] - last - 2 * local) < std::abs(crossings[twoPeriods] - last - 2 * local))
                twoPeriods = c;
            if (onePeriod < 0 || std::abs(crossings[c] - last - local) < std::abs(crossings[onePeriod] - last - local))
                onePeriod = c;
        }
        int chosen;
        const bool twoFit = twoPeriods >= 0 && std::abs(crossings[twoPeriods] - last - 2 * local) <= tolerance;
        const bool oneFits = onePeriod >= 0 && std::abs(crossings[onePeriod] - last - local) <= tolerance;
        if (twoFit && !(m_bOnePeriod && oneFits)) {
            chosen = twoPeriods;
            local = near((crossings[chosen] - last) / 2);
        } else if (oneFits) {
            chosen = onePeriod;
            local = near(crossings[chosen] - last);
        } else if (c < found) {
            chosen = c;  // no crossing a whole period on (the pitch moved): begin again there
            local = period;
        } else {
            break;
        }
        last = crossings[chosen];
        crossings[marks++] = crossings[chosen];
        next = chosen + 1;
    }
    m_iLastPeriod = local;
    return marks;
}

int CKelmSpeedPlay::voice_proc_050(short* out, const short* in, int count, float)
{
    return VoicedBlock(out, in, count, 0);
}

int CKelmSpeedPlay::voice_proc_075(short* out, const short* in, int count, float)
{
    return VoicedBlock(out, in, count, 1);
}

int CKelmSpeedPlay::voice_proc_100(short* out, const short* in, int count, float)
{
    hmemcpy(out, in, count);  // normal speed never gets here: ConvSpeed copies it
    return count;
}

int CKelmSpeedPlay::voice_proc_125(short* out, const short* in, int count, float)
{
    return VoicedBlock(out, in, count, 3);
}

int CKelmSpeedPlay::voice_proc_150(short* out, const short* in, int count, float)
{
    return VoicedBlock(out, in, count, 4);
}

int CKelmSpeedPlay::voice_proc_175(short* out, const short* in, int count, float)
{
    return VoicedBlock(out, in, count, 5);
}

int CKelmSpeedPlay::voice_proc_200(short* out, const short* in, int count, float)
{
    return VoicedBlock(out, in, count, 6);
}

int CKelmSpeedPlay::voice_proc_225(short* out, const short* in, int count, float)
{
    return VoicedBlock(out, in, count, 7);
}

int CKelmSpeedPlay::voice_proc_250(short* out, const short* in, int count, float)
{
    return VoicedBlock(out, in, count, 8);
}

int CKelmSpeedPlay::voice_proc_275(short* out, const short* in, int count, float)
{
    return VoicedBlock(out, in, count, 9);
}

int CKelmSpeedPlay::voice_proc_300(short* out, const short* in, int count, float)
{
    return VoicedBlock(out, in, count, 10);
}

CKelmSpeedPlay::SegmentRole CKelmSpeedPlay::NextRole(int step)
{
    const int cycle = CycleLength(step);
    const int place = m_iCounter % cycle;
    m_iCounter = (place + 1) % cycle;
    switch (kCycle[step][place]) {
    case 'K': return SegmentRole::Keep;
    case 'D': return SegmentRole::DropFade;
    case 'O': return SegmentRole::Output;
    case 'H': return SegmentRole::OutputAndHold;
    case 'R': return SegmentRole::Repeat;
    case 'E': return SegmentRole::Echo;
    default: return SegmentRole::Skip;
    }
}

CKelmSpeedPlay::SegmentRole CKelmSpeedPlay::GuardRole(SegmentRole role, int length, int step) const
{
    // Debt after hearing this segment once, and the limit beyond which the cycle gives way.
    const double once = m_dDurationDebt + length * static_cast<double>(kTimeRatio[step]) - length;
    const double limit = m_nMaxSegment;
    const int held = m_BlockA.nCount;
    switch (role) {
    case SegmentRole::Keep:
        return once < -limit ? SegmentRole::DropFade : role;
    case SegmentRole::DropFade:
    case SegmentRole::Skip:
        return once + length > limit ? SegmentRole::Keep : role;
    case SegmentRole::Output:
        return once > limit ? SegmentRole::OutputAndHold : role;
    case SegmentRole::OutputAndHold:
        return held > 0 && once > limit ? SegmentRole::Echo : role;
    case SegmentRole::Repeat:
        return once - held < -limit ? SegmentRole::Output : role;
    case SegmentRole::Echo:
        return once - held < -limit ? SegmentRole::OutputAndHold : role;
    }
    return role;
}

void CKelmSpeedPlay::save_data_blk(_SSC_DATA_BLK& block, const short* samples, int count)
{
    assert(block.nCount + count <= 2 * m_nCapacity && "a segment spans at most two blocks");
    hmemcpy(block.pData + block.nCount, samples, count);
    block.nCount = static_cast<short>(block.nCount + count);
}

int CKelmSpeedPlay::calc_data_blk(short* out, const short* kept, int keptCount)
{
    const int written = CrossFadeSegments(out, m_BlockB.pData, m_BlockB.nCount, kept, keptCount);
    m_BlockB.nCount = 0;
    return written;
}

void CKelmSpeedPlay::AccountDuration(int inputSamples, int written, int step)
{
    m_dDurationDebt += inputSamples * static_cast<double>(kTimeRatio[step]) - written;
}

int CKelmSpeedPlay::DispatchSegment(short* out, const short* segment, int length, SegmentRole role,
                                    int step)
{
    _SSC_DATA_BLK& held = m_BlockA;
    int written = 0;
    switch (role) {
    case SegmentRole::Keep:
        written = calc_data_blk(out, segment, length);
        break;
    case SegmentRole::DropFade:
    case SegmentRole::Skip:
        // B holds the segment that follows the last output; a later one dropped while B is
        // full leaves no trace, and the first one dropped after output waits in B to fade.
        if (m_BlockB.nCount == 0)
            save_data_blk(m_BlockB, segment, length);
        break;
    case SegmentRole::Output:
        written = static_cast<int>(hmemcpy(out, segment, length) - out);
        held.nCount = 0;
        break;
    case SegmentRole::OutputAndHold:
        written = static_cast<int>(hmemcpy(out, segment, length) - out);
        held.nCount = 0;
        save_data_blk(held, segment, length);
        break;
    case SegmentRole::Repeat:
    case SegmentRole::Echo:
        // The held segment again, faded in from this one (at 0.75 only when this one is
        // more than half as long: else the fade would be mostly the held one's own end).
        if (held.nCount > 0 && (role == SegmentRole::Echo || 2 * length > held.nCount))
            written = CrossFadeSegments(out, segment, length, held.pData, held.nCount);
        written = static_cast<int>(hmemcpy(out + written, segment, length) - out);
        held.nCount = 0;
        if (role == SegmentRole::Echo)
            save_data_blk(held, segment, length);  // heard again after the next one
        break;
    }
    AccountDuration(length, written, step);
    return written;
}

int CKelmSpeedPlay::WholeStretch(short* out, const short* stretch, int length, int step)
{
    const int wanted = LengthTakingUpDebt(length, length * static_cast<double>(kTimeRatio[step]), step);
    int written = 0;
    if (IsSlowerStep(step)) {
        // A held segment is still owed its second hearing: faded in from the stretch's start.
        if (m_BlockA.nCount > 0)
            written = CrossFadeSegments(out, stretch, length, m_BlockA.pData, m_BlockA.nCount);
        m_BlockA.nCount = 0;
        written += StretchWhole(out + written, stretch, length, wanted);
    } else {
        const int squeezed = wanted;
        if (m_BlockB.nCount == 0) {
            written = SqueezeWhole(out, stretch, length, squeezed);
        } else {
            // A dropped segment waits to be faded out: into the squeezed stretch, as into a
            // kept segment.
            SqueezeWhole(m_BlockA.pData, stretch, length, squeezed);
            written = calc_data_blk(out, m_BlockA.pData, squeezed);
        }
    }
    AccountDuration(length, written, step);
    return written;
}

int CKelmSpeedPlay::VoicedBlock(short* out, const short* in, int count, int step)
{
    const short* marks = m_pCrossPos.get();
    const int markCount = m_nCrossCount;
    const int head = marks[0];
    int written = 0;
    if (m_State == StreamState::AfterVoiced) {
        // The head completes the segment that the previous block's tail began.
        save_data_blk(m_BlockTail, in, head);
        const int length = m_BlockTail.nCount;
        m_BlockTail.nCount = 0;
        written = length > m_nMaxSegment
                      ? WholeStretch(out, m_BlockTail.pData, length, step)
                      : DispatchSegment(out, m_BlockTail.pData, length,
                                        GuardRole(m_PendingRole, length, step), step);
    } else if (m_State == StreamState::InStretch) {
        written = WholeStretch(out, in, head, step);  // the rest of the last block's stretch
    } else if (head > m_nMaxSegment) {
        written = WholeStretch(out, in, head, step);
        m_iCounter = 1;
    } else {
        // The first segment after a start or a block without marks is heard as it is.
        written = static_cast<int>(hmemcpy(out, in, head) - out);
        AccountDuration(head, head, step);
        m_iCounter = 1;
    }
    for (int j = 0; j + 1 < markCount; ++j) {
        const int length = marks[j + 1] - marks[j];
        const short* segment = in + marks[j];
        written += length > m_nMaxSegment
                       ? WholeStretch(out + written, segment, length, step)
                       : DispatchSegment(out + written, segment, length,
                                         GuardRole(NextRole(step), length, step), step);
    }
    const int tail = count - marks[markCount - 1];
    if (tail > m_nMaxSegment) {
        // Too long already to end as a pitch segment: squeezed or stretched now, and the
        // next block's head, which continues it, likewise.
        written += WholeStretch(out + written, in + marks[markCount - 1], tail, step);
        m_State = StreamState::InStretch;
        return written;
    }
    m_PendingRole = NextRole(step);
    m_BlockTail.nCount = 0;
    save_data_blk(m_BlockTail, in + marks[markCount - 1], tail);
    m_State = StreamState::AfterVoiced;
    return written;
}

int CKelmSpeedPlay::FlushPending(short* out, int step)
{
    int written = 0;
    if (m_State == StreamState::AfterVoiced) {
        // The tail ends here, where the next block (heard in full) begins. At faster steps
        // it is kept whatever its place in the cycle: dropping it would leave a gap between
        // the last output and the next block. At slower steps a held segment is heard
        // again only when the tail is long enough to fade from.
        SegmentRole role = m_PendingRole;
        if (!IsSlowerStep(step))
            role = SegmentRole::Keep;
        else if (role == SegmentRole::OutputAndHold)
            role = SegmentRole::Output;
        else if (role == SegmentRole::Echo)
            role = SegmentRole::Repeat;
        written = DispatchSegment(out, m_BlockTail.pData, m_BlockTail.nCount, role, step);
        m_BlockTail.nCount = 0;
    }
    if (m_State != StreamState::Start)
        m_State = StreamState::AfterUnvoiced;
    // What is left was heard already (A) or is dropped (B, with nothing pending after it).
    m_BlockA.nCount = 0;
    m_BlockB.nCount = 0;
    m_iCounter = 0;
    return written;
}

int CKelmSpeedPlay::LengthTakingUpDebt(int count, double due, int step) const
{
    // A pause, consonant or silence takes up the drift the whole segments left, within limits
    // that keep it a squeeze (faster) or a stretch (slower) of at most 1.5 times its due.
    const double wanted = std::clamp(due + m_dDurationDebt, 0.5 * due, 1.5 * due);
    if (IsSlowerStep(step))
        return static_cast<int>(std::clamp(wanted, double(count), 2.0 * count));
    return std::min(static_cast<int>(wanted), count);
}

int CKelmSpeedPlay::nonvoice_proc_hi(short* out, const short* in, int count, float timeRatio)
{
    const int flushed = FlushPending(out, m_iLastStep);
    m_State = StreamState::AfterUnvoiced;
    const int due = static_cast<int>(static_cast<float>(count) * timeRatio);
    const int length = m_dDurationDebt == 0.0 ? due : LengthTakingUpDebt(count, due, m_iLastStep);
    const int written = SqueezeWhole(out + flushed, in, count, length);
    AccountDuration(count, written, m_iLastStep);
    return flushed + written;
}

int CKelmSpeedPlay::nonvoice_proc_low(short* out, const short* in, int count, float timeRatio)
{
    const int flushed = FlushPending(out, m_iLastStep);
    m_State = StreamState::AfterUnvoiced;
    const int due = count + static_cast<int>((timeRatio - 1.0f) * static_cast<float>(count));
    const int length = m_dDurationDebt == 0.0 ? due : LengthTakingUpDebt(count, due, m_iLastStep);
    const int written = StretchWhole(out + flushed, in, count, length);
    AccountDuration(count, written, m_iLastStep);
    return flushed + written;
}
