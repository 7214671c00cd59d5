// Sampling-rate conversion of one channel of 16-bit PCM.
#pragma once

#include "lib/audio/ResampleDetail.h"

/// Converts one channel to another sampling rate (linear interpolation when the ratio or its
/// inverse is a whole number, cubic otherwise, of a copy band-limited to the lower rate's
/// Nyquist; see ResampleDetail.h). Equal rates pass samples through. History runs on from call
/// to call until the next Initialize; outputs are held back by what the filters read ahead
/// (70 to 90 input samples raising by more than two or from 32 to 48 kHz; raising by two or
/// less, what the fast doubling waits for its window besides: about 440, 10 to 55 ms;
/// lowering, what the sharp filter waits for its windows besides: 15 to 100 ms, 34 ms from
/// 44.1 to 16 kHz) until Flush ends the stream. Owns its
/// state; one thread at a time.
class CKelmResample {
public:
    virtual ~CKelmResample() = default;

    /// Resets the history and carried time. Returns 0 (pass-through) for equal rates or a rate
    /// of 0 or less, else 1.
    int Initialize(int outRate, int inRate);
    /// Converts `count` input samples of one channel into out and returns the samples
    /// written: count when passing through, else at most count x outRate / inRate + 2. out
    /// and in must not overlap unless passing through.
    int Resampling(short* out, const short* in, int count);
    /// The end of the stream: writes the samples still held back (at most FlushBound()), so
    /// that the stream gives round(samples in x outRate / inRate) samples in all, and starts
    /// the next Resampling call on a new stream. Returns the samples written; 0 when passing
    /// through or nothing was converted since Initialize or the last Flush.
    int Flush(short* out);
    /// The most samples Flush writes (0 when passing through).
    int FlushBound() const;

private:
    kelm::audio::detail::ResampleChannel m_channel;
    bool m_bPassThrough = true;
    unsigned m_nCalls = 0;
};
