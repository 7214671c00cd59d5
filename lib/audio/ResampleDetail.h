// The rate conversion of one channel that CKelmResample and CResample share. Internal to
// lib/audio.
#pragma once

#include <array>

#include "lib/audio/CDigitalFilter.h"

namespace kelm::audio::detail {

/// Converts one channel of 16-bit PCM from one sampling rate to another by interpolation:
/// linear when the rate ratio or its inverse is a whole number, 4-point Lagrange (cubic)
/// otherwise. When the output rate is the lower one, a low-pass FIR first removes what would
/// fold into the output band; its delay is taken out, so output stays aligned with input.
/// State (carried time, five samples of history, the filter's memory) runs on from call to
/// call. Allocates nothing; one thread at a time.
class ResampleChannel {
public:
    /// Both rates must be positive and differ (the owners pass equal rates straight through).
    void Initialize(int outRate, int inRate);
    /// Converts all `count` input samples and returns the number of output samples, at most
    /// OutputBound(count). out and in must not overlap.
    int Convert(short* out, const short* in, int count);
    /// The most output samples one Convert call can give for `count` input samples.
    int OutputBound(int count) const;
    /// Input rate / output rate.
    float Ratio() const { return m_fRatio; }

private:
    /// Up to maxOut outputs from `available` input samples; sets `consumed`.
    int FillBufferResample(short* out, int maxOut, const short* in, int available, int& consumed);
    short Sample(const short* in, int index) const;
    void KeepHistory(const short* in, int consumed);

    static constexpr int kHistory = 5;
    static constexpr int kFilterOrder = 98;  // even: a whole-sample delay of 49
    static constexpr int kBlock = 1024;      // input samples filtered at a time

    float m_fRatio = 1.0f;
    int m_iFrameLength = 1152;
    bool m_bLinear = false;
    bool m_bFresh = true;       // no Convert since Initialize
    float m_fCarriedTime = 0.0f;
    std::array<short, kHistory> m_history = {};  // oldest first
    bool m_bAntiAlias = false;
    CDigitalFilter m_antiAlias{FILTER_TYPE_FIR};
    std::array<short, kBlock> m_filtered = {};
};

}  // namespace kelm::audio::detail
