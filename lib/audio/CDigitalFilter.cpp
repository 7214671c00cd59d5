#include "lib/audio/CDigitalFilter.h"

#include "lib/audio/KaiserWindow.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kPi = std::numbers::pi;

using kelm::audio::detail::KaiserBeta;

// The modified Bessel function of order 0, of the Kaiser window.
double i0(double x) { return kelm::audio::detail::BesselI0(x); }

bool InsideRate(double frequency, double rate)
{
    return frequency > 0.0 && frequency < FILTER_MAX_CUTOFF_SHARE * rate;  // false for NaN
}

// Truncates toward zero into -32,767 ... 32,767; a NaN (which a valid design never makes)
// becomes silence rather than undefined behaviour.
short ToSample(double value)
{
    if (std::isnan(value)) return 0;
    return static_cast<short>(std::clamp(value, -32767.0, 32767.0));
}

// Runs `Sections` sections of an IIR filter over a block, sample by sample as FilterIir does,
// with the coefficients and states held in locals (the sections of one sample then overlap with
// the next sample's, instead of waiting on states kept in memory); the same arithmetic, so the
// same samples. Returns the states to `states`.
template <int Sections, typename State>
void RunSections(const FilterCoefficient& c, State* states, short* out, const short* in, int count)
{
    double b1[Sections], b2[Sections], a0[Sections], a1[Sections], a2[Sections], w1[Sections], w2[Sections];
    for (int k = 0; k < Sections; ++k) {
        b1[k] = c.dIirB1[k], b2[k] = c.dIirB2[k], a0[k] = c.dIirA0[k], a1[k] = c.dIirA1[k], a2[k] = c.dIirA2[k];
        w1[k] = states[k].w1, w2[k] = states[k].w2;
    }
    for (int i = 0; i < count; ++i) {
        double value = in[i];
        for (int k = 0; k < Sections; ++k) {
            const double w0 = value + b1[k] * w1[k] + b2[k] * w2[k];
            value = a0[k] * w0 + a1[k] * w1[k] + a2[k] * w2[k];
            w2[k] = w1[k];
            w1[k] = w0;
        }
        out[i] = ToSample(value);
    }
    for (int k = 0; k < Sections; ++k) states[k].w1 = w1[k], states[k].w2 = w2[k];
}

}  // namespace

CDigitalFilter::CDigitalFilter(int type) : m_iFilterType(type) {}

int CDigitalFilter::SetFilter(const FilterCoefficient* coefficient)
{
    if (!coefficient) return 0;
    if (m_iFilterType != FILTER_TYPE_FIR && m_iFilterType != FILTER_TYPE_IIR) return 0;
    FilterCoefficient designed = *coefficient;
    const bool ok = m_iFilterType == FILTER_TYPE_IIR ? coef_iir(designed) : coef_fir(designed);
    if (!ok) return 0;

    m_coefficient = designed;
    m_iDesignedType = m_iFilterType;
    if (m_iDesignedType == FILTER_TYPE_FIR) {
        m_iTaps = designed.iOrder + 1;
        std::fill(m_sDelay, m_sDelay + m_iTaps, short(0));
    } else {
        m_iSections = (designed.iOrder + 1) / 2;
        ResetValue();
    }
    return 1;
}

void CDigitalFilter::ResetValue()
{
    for (SectionState& section : m_sections) section = SectionState();
}

void CDigitalFilter::Filtering(short* out, const short* in, int count)
{
    if (!out || !in || count <= 0) return;
    if (m_iDesignedType == FILTER_TYPE_IIR) {
        // The usual orders (up to 8) with their states in registers.
        switch (m_iSections) {
        case 1: RunSections<1>(m_coefficient, m_sections, out, in, count); break;
        case 2: RunSections<2>(m_coefficient, m_sections, out, in, count); break;
        case 3: RunSections<3>(m_coefficient, m_sections, out, in, count); break;
        case 4: RunSections<4>(m_coefficient, m_sections, out, in, count); break;
        default:
            for (int i = 0; i < count; ++i) out[i] = FilterIir(in[i]);
        }
    } else if (m_iDesignedType == FILTER_TYPE_FIR) {
        for (int i = 0; i < count; ++i) out[i] = FilterFir(in[i]);
    } else if (out != in) {
        std::copy(in, in + count, out);
    }
}

short CDigitalFilter::FilterIir(short input)
{
    // Direct form II, one state pair per section; each section feeds the next.
    double value = input;
    for (int k = 0; k < m_iSections; ++k) {
        SectionState& state = m_sections[k];
        const double w0 = value + m_coefficient.dIirB1[k] * state.w1 + m_coefficient.dIirB2[k] * state.w2;
        value = m_coefficient.dIirA0[k] * w0 + m_coefficient.dIirA1[k] * state.w1 + m_coefficient.dIirA2[k] * state.w2;
        state.w2 = state.w1;
        state.w1 = w0;
    }
    return ToSample(value);
}

short CDigitalFilter::FilterFir(short input)
{
    std::copy_backward(m_sDelay, m_sDelay + m_iTaps - 1, m_sDelay + m_iTaps);
    m_sDelay[0] = input;
    double sum = 0.0;
    for (int j = 0; j < m_iTaps; ++j) sum += m_sDelay[j] * m_coefficient.dFirCoef[j];
    return ToSample(sum);
}

bool CDigitalFilter::coef_iir(FilterCoefficient& c)
{
    const int order = c.iOrder;
    const double rate = c.dSampleRate;
    const double direction = c.dIirDirection;
    const bool chebyshev = c.iIirDesign == IIR_DESIGN_CHEBYSHEV;
    if (order < 1 || order > FILTER_MAX_IIR_ORDER) return false;
    if (!(rate > 0.0) || !InsideRate(c.dFirstFreq, rate)) return false;
    if (c.iIirDesign != IIR_DESIGN_BUTTERWORTH && !chebyshev) return false;
    if (direction != IIR_LOW_PASS && direction != IIR_HIGH_PASS) return false;
    if (chebyshev && !(c.dRipple > 0.0)) return false;

    // A high-pass is the low-pass at rate / 2 - cut-off mirrored in frequency (z -> -z),
    // which the direction folds into the odd coefficients.
    const double prototype = direction == IIR_LOW_PASS ? c.dFirstFreq : rate / 2.0 - c.dFirstFreq;
    const double warped = std::tan(kPi * prototype / rate);
    const double beta = chebyshev ? std::asinh(1.0 / std::sqrt(std::pow(10.0, 0.1 * c.dRipple) - 1.0)) / order : 0.0;

    for (int k = 0; k < FILTER_MAX_IIR_SECTIONS; ++k) {
        c.dIirDen0[k] = c.dIirB1[k] = c.dIirB2[k] = c.dIirA0[k] = c.dIirA1[k] = c.dIirA2[k] = 0.0;
    }
    const int pairs = order / 2;
    for (int k = 0; k < pairs; ++k) {
        // Pole angles: odd multiples of pi / 2n for an even order, even ones for an odd order.
        const int multiple = order % 2 == 0 ? 2 * k + 1 : 2 * k + 2;
        const double theta = multiple * kPi / (2.0 * order);
        double damping = std::cos(theta);
        double scale = 1.0;
        if (chebyshev) {
            const double sigma = std::sinh(beta) * std::cos(theta);
            const double omega = std::cosh(beta) * std::sin(theta);
            scale = std::sqrt(sigma * sigma + omega * omega);
            damping = sigma / scale;
        }
        const double b = scale * warped;
        const double e = b * b;
        const double f = 2.0 * damping * b;
        const double g = e + f + 1.0;
        c.dIirDen0[k] = 1.0;
        c.dIirB1[k] = -2.0 * direction * (e - 1.0) / g;
        c.dIirB2[k] = -(e + 1.0 - f) / g;
        c.dIirA0[k] = e / g;
        c.dIirA1[k] = 2.0 * direction * e / g;
        c.dIirA2[k] = e / g;
    }
    if (chebyshev && order % 2 == 0) {
        // An even-order Chebyshev filter sits at the bottom of its ripple at DC.
        const double gain = std::pow(std::pow(10.0, -c.dRipple / 20.0), 2.0 / order);
        for (int k = 0; k < pairs; ++k) {
            c.dIirA0[k] *= gain;
            c.dIirA1[k] *= gain;
            c.dIirA2[k] *= gain;
        }
    }
    if (order % 2 == 1) {
        const double b = chebyshev ? warped * std::sinh(beta) : warped;
        c.dIirDen0[pairs] = 1.0;
        c.dIirB1[pairs] = -(b - 1.0) * direction / (b + 1.0);
        c.dIirA0[pairs] = b / (b + 1.0);
        c.dIirA1[pairs] = direction * b / (b + 1.0);
    }
    return true;
}

bool CDigitalFilter::coef_fir(FilterCoefficient& c)
{
    const int order = c.iOrder;
    const double rate = c.dSampleRate;
    const int kind = c.iFirKind;
    const bool band = kind == FIR_BAND_PASS || kind == FIR_BAND_STOP;
    if (order < 1 || order > FILTER_MAX_FIR_ORDER) return false;
    if (kind < FIR_LOW_PASS || kind > FIR_BAND_STOP) return false;
    if (!(rate > 0.0) || !InsideRate(c.dFirstFreq, rate)) return false;
    if (band && !(InsideRate(c.dSecondFreq, rate) && c.dSecondFreq > c.dFirstFreq)) return false;
    // With an even tap count the response is always zero at half the rate.
    if (order % 2 == 1 && (kind == FIR_HIGH_PASS || kind == FIR_BAND_STOP)) return false;

    double prototype = c.dFirstFreq;
    if (kind == FIR_HIGH_PASS) prototype = rate / 2.0 - c.dFirstFreq;
    if (band) prototype = (c.dSecondFreq - c.dFirstFreq) / 2.0;
    const double beta = KaiserBeta(c.dFirAttenuation);
    const double windowNorm = i0(beta);
    const double centre = order / 2.0;  // half-way between two taps for an odd order

    // Low-pass prototype, windowed, then normalised to unity gain at DC.
    double sum = 0.0;
    for (int n = 0; n <= order; ++n) {
        const double m = n - centre;
        const double relative = 2.0 * m / order;
        const double window = i0(beta * std::sqrt(std::max(0.0, 1.0 - relative * relative))) / windowNorm;
        const double sinc = m == 0.0 ? 2.0 * prototype / rate : std::sin(2.0 * kPi * prototype * m / rate) / (kPi * m);
        c.dFirCoef[n] = sinc * window;
        sum += c.dFirCoef[n];
    }
    const double centreFreq = kPi * (c.dFirstFreq + c.dSecondFreq) / rate;
    for (int n = 0; n <= order; ++n) {
        const double m = n - centre;
        double h = c.dFirCoef[n] / sum;
        switch (kind) {
        case FIR_HIGH_PASS: h *= std::cos(kPi * m); break;
        case FIR_BAND_PASS: h *= 2.0 * std::cos(m * centreFreq); break;
        case FIR_BAND_STOP: h = (m == 0.0 ? 1.0 : 0.0) - 2.0 * std::cos(m * centreFreq) * h; break;
        default: break;
        }
        c.dFirCoef[n] = h;
    }
    std::fill(c.dFirCoef + order + 1, c.dFirCoef + FILTER_MAX_FIR_TAPS + 1, 0.0);
    return true;
}
