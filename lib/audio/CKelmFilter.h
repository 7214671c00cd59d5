// An IIR filter over mono or interleaved stereo 16-bit PCM.
#pragma once

#include <vector>

#include "lib/audio/CDigitalFilter.h"
#include "platform/WinTypes.h"

/// Two IIR CDigitalFilters, one per channel, with the work buffers that split interleaved
/// stereo into planes and join it again. Owns its filters and buffers; one thread at a time.
class CKelmFilter {
public:
    CKelmFilter();
    virtual ~CKelmFilter();

    /// Designs both channels' IIR filters from the record and sizes the stereo work buffers
    /// for maxSamples interleaved samples; 1 on success, 0 for a design the filter refuses or
    /// a channel count other than 1 and 2.
    int InitFilter(const FilterCoefficient* coefficient, ULONG maxSamples, int channels);
    /// Filters count samples (interleaved for stereo); out may be in. Stereo input longer than
    /// the announced maximum is taken in pieces; an odd last stereo sample passes unchanged,
    /// and so does all stereo after DeleteFilter.
    void Filtering(short* out, const short* in, int count);
    /// Frees the work buffers; returns 1.
    int DeleteFilter();

private:
    CDigitalFilter m_filters[2];
    int m_iChannels = 1;
    std::vector<short> m_leftIn, m_rightIn, m_leftOut, m_rightOut;
};
