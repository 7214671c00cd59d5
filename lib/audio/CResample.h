// Sampling-rate conversion of interleaved mono or stereo 16-bit PCM in byte buffers.
#pragma once

#include <vector>

#include "lib/audio/ResampleDetail.h"

/// Converts interleaved mono or stereo PCM to another sampling rate, each channel as
/// CKelmResample does. Work buffers are sized by Initialize for the largest input announced
/// and never allocated while converting. Owns its buffers; one thread at a time.
class CResample {
public:
    virtual ~CResample() { Delete(); }

    /// Resets the state. Returns 0 (pass-through) for equal rates, a rate of 0 or less, or a
    /// channel count other than 1 and 2. Otherwise sizes the buffers for maxInputBytes and
    /// returns the largest output in bytes that an input of maxInputBytes can give:
    /// 2 x channels x (whole(whole(maxInputBytes / ratio) / (2 x channels)) + 2), and never less
    /// than the conversion can give.
    int Initialize(int outRate, int inRate, int channels, int maxInputBytes);
    /// Grows the buffers for inputs of `bytes`; never shrinks them.
    void SetMemory(int bytes);
    /// Converts the whole frames of `bytes` input bytes into out and returns the output byte
    /// count (within the bound Initialize returned when bytes is within the announced
    /// maximum; a larger input is taken in pieces and gives proportionally more). Passing
    /// through copies the bytes; a partial last frame is dropped. out may be in (large enough
    /// for the output) when the input is within the announced maximum, since it is split into
    /// the work buffers before anything is written.
    int Resampling(short* out, const short* in, int bytes);
    /// The end of the stream: writes the frames still held back (at most FlushBound() bytes),
    /// so that the stream gives round(frames in x outRate / inRate) frames in all, and starts
    /// the next Resampling call on a new stream. Returns the bytes written; 0 when passing
    /// through or nothing was converted since Initialize or the last Flush.
    int Flush(short* out);
    /// The most bytes Flush writes (0 when passing through).
    int FlushBound() const;
    /// Frees the buffers.
    void Delete();

private:
    kelm::audio::detail::ResampleChannel m_channels[2];
    int m_iChannels = 1;
    bool m_bPassThrough = true;
    unsigned m_nCalls = 0;
    int m_iCapacityFrames = 0;  // input frames the work buffers take at once
    std::vector<short> m_inputs[2];
    std::vector<short> m_outputs[2];
};
