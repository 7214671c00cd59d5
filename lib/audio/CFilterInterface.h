// The filter record and the interface every one-channel 16-bit PCM filter offers.
#pragma once

/// Filter type of CDigitalFilter.
inline constexpr int FILTER_TYPE_FIR = 0;
inline constexpr int FILTER_TYPE_IIR = 1;
/// FilterCoefficient::iIirDesign.
inline constexpr int IIR_DESIGN_BUTTERWORTH = 1;
inline constexpr int IIR_DESIGN_CHEBYSHEV = 2;
/// FilterCoefficient::dIirDirection.
inline constexpr double IIR_LOW_PASS = 1.0;
inline constexpr double IIR_HIGH_PASS = -1.0;
/// FilterCoefficient::iFirKind.
inline constexpr int FIR_LOW_PASS = 0;
inline constexpr int FIR_HIGH_PASS = 1;
inline constexpr int FIR_BAND_PASS = 2;
inline constexpr int FIR_BAND_STOP = 3;

/// Limits of a design: an IIR filter runs at most 20 second-order sections (order 40), an
/// FIR filter at most 100 taps (order 99).
inline constexpr int FILTER_MAX_IIR_SECTIONS = 20;
inline constexpr int FILTER_MAX_IIR_ORDER = 2 * FILTER_MAX_IIR_SECTIONS;
inline constexpr int FILTER_MAX_FIR_TAPS = 100;
inline constexpr int FILTER_MAX_FIR_ORDER = FILTER_MAX_FIR_TAPS - 1;
/// Cut-offs lie strictly between 0 and this share of the sampling rate; at half the rate
/// the design's poles reach the unit circle.
inline constexpr double FILTER_MAX_CUTOFF_SHARE = 0.49;

/// Design parameters of a filter and, once designed, its coefficients. The caller fills
/// the parameters of its filter type; a filter designs its own copy.
struct FilterCoefficient {
    double dFirstFreq = 0.0;      // Hz: the cut-off, or the lower band edge
    double dSampleRate = 0.0;     // Hz
    int iOrder = 0;
    int iIirDesign = IIR_DESIGN_BUTTERWORTH;
    double dIirDirection = IIR_LOW_PASS;
    double dRipple = 0.0;         // Chebyshev pass-band ripple, dB
    // One entry per second-order section: the leading denominator term (1.0), the feedback
    // terms b1, b2 and the feed-forward terms a0, a1, a2.
    double dIirDen0[FILTER_MAX_IIR_SECTIONS] = {};
    double dIirB1[FILTER_MAX_IIR_SECTIONS] = {};
    double dIirB2[FILTER_MAX_IIR_SECTIONS] = {};
    double dIirA0[FILTER_MAX_IIR_SECTIONS] = {};
    double dIirA1[FILTER_MAX_IIR_SECTIONS] = {};
    double dIirA2[FILTER_MAX_IIR_SECTIONS] = {};
    int iFirKind = FIR_LOW_PASS;
    double dFirAttenuation = 0.0; // stop-band attenuation, dB; sets the Kaiser window
    double dSecondFreq = 0.0;     // Hz: the upper band edge
    double dFirCoef[FILTER_MAX_FIR_TAPS + 1] = {};
};

/// A one-channel filter of 16-bit PCM.
class CFilterInterface {
public:
    /// Designs the filter from the record; nonzero on success, 0 when refused.
    virtual int SetFilter(const FilterCoefficient* coefficient) = 0;
    /// Filters count samples; out may be in.
    virtual void Filtering(short* out, const short* in, int count) = 0;
    virtual ~CFilterInterface() = default;
};
