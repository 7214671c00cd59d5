// A row of audio stages run one after the other: what the playback source converts each
// chunk of decoded sound through.
#pragma once

#include <vector>

#include "lib/audio/AudioStage.h"

namespace kelm::audio {

/// Runs frames through its stages in order, the output of each the input of the next, by way
/// of two work buffers it owns. Prepare sizes them; nothing is allocated while converting.
/// Borrows its stages and sources: they must outlive their use here. Itself a stage, so a
/// chain may sit in another. One thread at a time.
class StageChain : public IAudioStage {
public:
    /// What one pull did: frames read from the source (0: it has ended) and frames written.
    struct Pulled {
        size_t inputFrames = 0;
        size_t outputFrames = 0;
    };

    /// Appends a stage (lent). Prepare again before converting.
    void Append(IAudioStage& stage);
    /// Removes every stage; frames then pass unchanged.
    void Clear();
    /// Sizes the work buffers so that up to maxInputFrames frames of mono or stereo go
    /// through in one piece; more go in pieces of that size. Call it once the stages are set
    /// up, since their output bounds depend on it. false (and the chain converts nothing)
    /// for 0 frames or when memory runs out. Buffers only grow.
    [[nodiscard]] bool Prepare(size_t maxInputFrames);

    /// The sum of the composed stage bounds over the pieces `inputFrames` is cut into.
    size_t MaxOutputFrames(size_t inputFrames) const override;
    /// Runs `in` through every stage into `out` (room for MaxOutputFrames(in.Frames())).
    /// Without stages the frames are copied; without a successful Prepare nothing is written.
    size_t ProcessFrames(ConstFrames in, Frames out) override;
    /// Reads up to `frames` frames (at most the prepared maximum) from `source` and runs
    /// them through every stage into `out`, which has the source's channels and room for
    /// MaxOutputFrames(frames).
    Pulled PullFrames(IFrameSource& source, size_t frames, Frames out);
    /// The sum over the stages of what each one's flush can give, through the stages after it.
    size_t MaxFlushFrames() const override;
    /// The end of the stream: flushes every stage in order, what each gives run through the
    /// stages after it, into `out` (room for MaxFlushFrames()). Nothing without a
    /// successful Prepare.
    size_t FlushFrames(Frames out) override;

private:
    /// Runs `in` through the stages from `first` on: one piece of at most the prepared frames
    /// (or a flush's), already in a work buffer (firstTarget: the buffer stage `first` writes
    /// into) or outside them (firstTarget 0).
    size_t RunStages(ConstFrames in, size_t first, int firstTarget, Frames out);
    /// The bound of `frames` through the stages from `first` on.
    size_t ComposedBound(size_t frames, size_t first = 0) const;
    Frames WorkFrames(int buffer, int channels);

    std::vector<IAudioStage*> m_stages;
    size_t m_nMaxInputFrames = 0;  // frames of one piece; 0 until prepared
    size_t m_nWorkFrames = 0;      // frames of each work buffer's planes
    std::vector<short> m_work[2];  // two planes of m_nWorkFrames each
};

}  // namespace kelm::audio
