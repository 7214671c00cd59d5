#include "lib/audio/CKelmToneCtrl.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "lib/audio/CVolumeLevel.h"

namespace {

struct Coefficients {
    double c0, c1, c2;
};

constexpr int kFlatLevel = 6;
constexpr int kLevels = 13;

// y[n] = c0 x[n] + c1 x[n-1] - c2 y[n-1]; rows by level, level 6 unused (flat).
constexpr Coefficients kAt44100[kLevels] = {
    {1.020927319, -0.937218043, -0.958145362}, {1.016360924, -0.941784437, -0.958145362},
    {1.012292729, -0.945852632, -0.958145362}, {1.008668379, -0.949476982, -0.958145362},
    {1.005439451, -0.952705911, -0.958145362}, {1.002562802, -0.955582559, -0.958145362},
    {1.0, 0.0, 0.0},
    {1.097607998, -0.691701832, -0.594093834}, {1.207169271, -0.801263105, -0.594093834},
    {1.330147643, -0.924241477, -0.594093834}, {1.468186197, -1.062280031, -0.594093834},
    {1.623129236, -1.217223070, -0.594093834}, {1.797046917, -1.391140751, -0.594093834},
};
constexpr Coefficients kAt32000[kLevels] = {
    {1.028617841, -0.914146476, -0.942764317}, {1.022373355, -0.920390962, -0.942764317},
    {1.016810150, -0.925954167, -0.942764317}, {1.011853898, -0.930910419, -0.942764317},
    {1.007438379, -0.935325938, -0.942764317}, {1.003504599, -0.939259718, -0.942764317},
    {1.0, 0.0, 0.0},
    {1.090191142, -0.563155918, -0.472964776}, {1.191427276, -0.664392051, -0.472964776},
    {1.305060994, -0.778025769, -0.472964776}, {1.432610529, -0.905575305, -0.472964776},
    {1.575780043, -1.048744819, -0.472964776}, {1.736482388, -1.209447164, -0.472964776},
};

constexpr int kSelector44100 = 0;
constexpr int kSelector32000 = 2;

// Length of the ramp from `fromGain` down to `toGain` over `count` samples that keeps every
// sample below full scale: the full chunk when it can, fewer samples where a loud sample comes
// early, 0 (the new gain at once) when even the first sample would pass full scale.
int SafeRampLength(const int* samples, int count, double fromGain, double toGain)
{
    if (toGain >= fromGain) return count;  // a rising gain stays under its end value
    double length = count;
    for (int i = 0; i < count; ++i) {
        const double magnitude = std::abs(double(samples[i]));
        if (magnitude * fromGain <= 32767.0) continue;
        const double cap = 32767.0 / magnitude;  // the largest gain this sample takes
        // fromGain - (fromGain - toGain) x i / length <= cap
        length = std::min(length, std::floor((fromGain - toGain) * i / (fromGain - cap)));
    }
    return static_cast<int>(length);
}

}  // namespace

int CKelmToneCtrl::Initialize(int rate)
{
    m_dPrevInput = 0.0;
    m_dPrevOutput = 0.0;
    m_fPrevGain = -1.0f;
    m_bEnabled = rate == 44100 || rate == 32000;
    m_iSelector = rate == 32000 ? kSelector32000 : kSelector44100;
    return m_bEnabled ? 1 : 0;
}

void CKelmToneCtrl::CtrlTone(short* out, const short* in, int count, int level)
{
    if (!out || !in || count <= 0) return;
    if (m_bEnabled) {
        tone_ctrl(out, in, count, m_iSelector, level);
    } else if (out != in) {
        std::copy(in, in + count, out);
    }
}

void CKelmToneCtrl::tone_ctrl(short* out, const short* in, int count, int selector, int level)
{
    if (!out || !in || count <= 0) return;
    const bool known = (selector == kSelector44100 || selector == kSelector32000) && level >= 0 && level < kLevels;
    if (!known || level == kFlatLevel) {
        if (out != in) std::copy(in, in + count, out);
        return;
    }
    const Coefficients& c = (selector == kSelector32000 ? kAt32000 : kAt44100)[level];
    int largest = 0;  // since the start of this call
    for (int start = 0; start < count; start += kChunk) {
        const int n = std::min(kChunk, count - start);
        for (int i = 0; i < n; ++i) {
            const double x = in[start + i];
            const double y = mul3_add(c.c0, x, c.c1, m_dPrevInput, -c.c2, m_dPrevOutput);
            m_dPrevInput = x;
            m_dPrevOutput = y;
            m_work[i] = static_cast<int>(y);  // |y| stays far inside 32 bits for 16-bit input
            largest = std::max(largest, std::abs(m_work[i]));
        }
        // 32,767 rather than 32,768: the loudest sample then lands on full scale, not past it.
        const float gain = largest > 32767 ? float(32767.0 / largest) : 1.0f;
        if (m_fPrevGain < 0.0f) m_fPrevGain = gain;
        const int rampLength = SafeRampLength(m_work, n, m_fPrevGain, gain);
        if (rampLength > 0) CVolumeLevel::MultiplyLevelEx(out + start, m_work, rampLength, m_fPrevGain, gain);
        if (rampLength < n)
            CVolumeLevel::MultiplyLevelEx(out + start + rampLength, m_work + rampLength, n - rampLength, gain, gain);
        m_fPrevGain = gain;
    }
}
