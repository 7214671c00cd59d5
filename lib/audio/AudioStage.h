// The one shape of every audio processing stage, so that the playback source can chain a
// decoder, the resampler, the speed change, the tone control and filters: frames in, frames
// out, each stage carrying its own state from one call to the next.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <type_traits>

namespace kelm::audio {

/// Most channels a stage carries: every source we play is mono or stereo.
inline constexpr int kMaxStageChannels = 2;

/// A caller-owned run of 16-bit frames, one plane per channel: Plane(c)[0 ... Frames()) are
/// the samples of channel c. Planes rather than interleaved frames, because the resampler,
/// the tone control and the filters work channel by channel: a chain splits a stereo stream
/// once at its source and the caller joins it once at the end. A frame is one sample of every
/// channel, so a count of frames is a count of samples per plane. A view: cheap to copy,
/// valid only as long as the memory it points to.
template <typename Sample>
class FrameSpan {
public:
    FrameSpan() = default;
    /// Mono when `right` is null.
    FrameSpan(Sample* left, Sample* right, size_t frames)
        : m_planes{left, right}, m_nChannels(right ? 2 : 1), m_nFrames(frames)
    {
        assert(left && "a frame span needs at least one plane");
    }
    /// The same planes, read-only.
    template <typename Other = Sample, typename = std::enable_if_t<!std::is_const_v<Other>>>
    operator FrameSpan<const Other>() const
    {
        return FrameSpan<const Other>(m_planes[0], m_planes[1], m_nFrames);
    }

    int Channels() const { return m_nChannels; }
    size_t Frames() const { return m_nFrames; }
    bool Empty() const { return m_nFrames == 0; }
    /// The samples of channel `channel` (0 ... Channels() - 1).
    Sample* Plane(int channel) const
    {
        assert(channel >= 0 && channel < m_nChannels && "no such channel");
        return m_planes[static_cast<size_t>(channel)];
    }
    /// `count` frames from frame `first`; both within Frames().
    FrameSpan Sub(size_t first, size_t count) const
    {
        assert(first <= m_nFrames && count <= m_nFrames - first && "sub-span outside the span");
        FrameSpan part = *this;
        for (int c = 0; c < m_nChannels; ++c) part.m_planes[static_cast<size_t>(c)] += first;
        part.m_nFrames = count;
        return part;
    }
    /// The frames from `first` to the end.
    FrameSpan From(size_t first) const { return Sub(first, m_nFrames - first); }

private:
    std::array<Sample*, kMaxStageChannels> m_planes{};
    int m_nChannels = 0;
    size_t m_nFrames = 0;
};

using Frames = FrameSpan<short>;
using ConstFrames = FrameSpan<const short>;

/// A push-through stage: takes input frames and writes output frames (possibly more or fewer:
/// the resampler and the speed change), holding what it carries over between calls (history,
/// pending segments, filter memory). A stage works on as many channels as its input has, one
/// stream at a time: the same channel count from one call to the next until it is set up
/// again. One thread at a time.
class IAudioStage {
public:
    virtual ~IAudioStage() = default;

    /// The most frames ProcessFrames can write for `inputFrames` input frames, whatever the
    /// stage carries from earlier calls; 0 for 0.
    [[nodiscard]] virtual size_t MaxOutputFrames(size_t inputFrames) const = 0;
    /// Converts every frame of `in` and returns the frames written to `out`, which has
    /// in's channel count, room for MaxOutputFrames(in.Frames()) frames and no memory in
    /// common with `in`. No input writes nothing.
    virtual size_t ProcessFrames(ConstFrames in, Frames out) = 0;

    /// The most frames FlushFrames can write; 0 for a stage that holds nothing back.
    [[nodiscard]] virtual size_t MaxFlushFrames() const { return 0; }
    /// The end of the stream: writes to `out` (the stream's channel count, room for
    /// MaxFlushFrames() frames) what the stage still holds back, as if silence followed the
    /// last input, and returns the frames written; the next ProcessFrames starts a new
    /// stream. A stream that runs on (the next range read on in the same decode, or another
    /// file joined seamlessly) is not flushed, so nothing is added or lost at the join.
    virtual size_t FlushFrames(Frames out)
    {
        (void)out;
        return 0;
    }
};

/// A pull source: the decoder end of a chain. One thread at a time.
class IFrameSource {
public:
    virtual ~IFrameSource() = default;

    /// Channels of the frames it gives (1 or 2); 0 when it has nothing to give.
    [[nodiscard]] virtual int Channels() const = 0;
    /// Fills up to out.Frames() frames (out has Channels() planes) and returns the frames
    /// written: fewer only at the end of the data, 0 at the end or after a failure.
    virtual size_t ReadFrames(Frames out) = 0;
};

}  // namespace kelm::audio
