// One-channel IIR (Butterworth, Chebyshev) and linear-phase FIR (Kaiser-windowed sinc)
// filters of 16-bit PCM.
#pragma once

#include "lib/audio/CFilterInterface.h"

/// An IIR filter (bilinear transform with pre-warping, run as a cascade of second-order
/// sections in double precision) or an FIR filter (windowed sinc with a Kaiser window).
/// Owns its copy of the design record and the filter memory; one thread at a time. Until a
/// design succeeds, Filtering copies its input.
class CDigitalFilter : public CFilterInterface {
public:
    /// type: FILTER_TYPE_FIR or FILTER_TYPE_IIR (checked by SetFilter).
    explicit CDigitalFilter(int type);
    ~CDigitalFilter() override = default;

    /// The type the next SetFilter designs.
    void SetFilterType(int type) { m_iFilterType = type; }
    /// Copies the record, designs its coefficients and clears the filter memory; returns 1.
    /// Returns 0 and leaves the filter as it was for a type other than FIR and IIR, a null
    /// record, a rate of 0 or less, a cut-off (or band edge) outside (0, 0.49 x rate), a
    /// band whose upper edge is not above the lower, an IIR order outside 1 ... 40, an IIR
    /// design other than Butterworth and Chebyshev, a direction other than +1 and -1, a
    /// Chebyshev ripple of 0 dB or less, an FIR order outside 1 ... 99, or an odd FIR order
    /// for a high-pass or band-stop (an even tap count cannot pass half the rate).
    int SetFilter(const FilterCoefficient* coefficient) override;
    /// Filters count samples; each input is read before its output is written, so out may
    /// be in. Outputs are truncated toward zero and held to -32,767 ... 32,767.
    void Filtering(short* out, const short* in, int count) override;
    /// Zeroes the IIR section states; no effect on an FIR filter.
    void ResetValue();

private:
    struct SectionState {
        double w1 = 0.0;
        double w2 = 0.0;
    };

    [[nodiscard]] static bool coef_iir(FilterCoefficient& coefficient);
    [[nodiscard]] static bool coef_fir(FilterCoefficient& coefficient);
    short FilterIir(short input);
    short FilterFir(short input);

    int m_iFilterType;
    int m_iDesignedType = -1;  // the type of the design in use; -1 before the first
    FilterCoefficient m_coefficient;
    short m_sDelay[FILTER_MAX_FIR_TAPS] = {};
    int m_iTaps = 0;
    int m_iSections = 0;
    SectionState m_sections[FILTER_MAX_IIR_SECTIONS];
};
