/*
 * Passes audio through a row of stages by handing one stage's output to the next, with the last
 * one writing straight into the caller's room. Append and a failed Prepare leave the piece size at
 * zero, which makes every conversion through stages give nothing until Prepare succeeds.
 * ProcessFrames and PullFrames then feed pieces to RunStages, and FlushFrames sends the stages'
 * held-back frames down the same path at the end.
 */
#include "lib/audio/StageChain.h"

#include <algorithm>
#include <new>

namespace kelm::audio {

void StageChain::Append(IAudioStage& stage)
{
    m_stages.push_back(&stage);
    m_nMaxInputFrames = 0;
}

void StageChain::Clear()
{
    // The prepared size may stay: an empty chain is handled before it is looked at, and the next
    // Append zeroes it.
    m_stages.clear();
}

bool StageChain::Prepare(size_t maxInputFrames)
{
    m_nMaxInputFrames = 0;
    if (maxInputFrames == 0) return false;
    // The largest input of any stage after the first, and the source's read.
    size_t largest = maxInputFrames;
    size_t frames = maxInputFrames;
    // The last stage is left out because its output never enters a work buffer. With 1000 frames,
    // a doubling stage and then two others, 2000 is counted here.
    for (size_t i = 0; i + 1 < m_stages.size(); ++i) {
        frames = m_stages[i]->MaxOutputFrames(frames);
        largest = std::max(largest, frames);
    }
    // And what a flush puts into them: each stage's held-back frames through the stages
    // after it.
    for (size_t i = 0; i + 1 < m_stages.size(); ++i) {
        size_t flushed = m_stages[i]->MaxFlushFrames();
        for (size_t j = i + 1; j < m_stages.size() && flushed > 0; ++j) {
            largest = std::max(largest, flushed);
            flushed = m_stages[j]->MaxOutputFrames(flushed);
        }
    }
    try {
        for (std::vector<short>& buffer : m_work) {
            if (buffer.size() < kMaxStageChannels * largest) buffer.resize(kMaxStageChannels * largest);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Set only once both buffers have grown, so a failure halfway leaves a plane length that still
    // fits both.
    m_nWorkFrames = std::max(m_nWorkFrames, largest);
    m_nMaxInputFrames = maxInputFrames;
    return true;
}

size_t StageChain::ComposedBound(size_t frames, size_t first) const
{
    for (size_t i = first; i < m_stages.size(); ++i) frames = m_stages[i]->MaxOutputFrames(frames);
    return frames;
}

size_t StageChain::MaxOutputFrames(size_t inputFrames) const
{
    if (m_stages.empty()) return inputFrames;
    if (m_nMaxInputFrames == 0) return 0;
    // Counted in the pieces ProcessFrames cuts: 2500 frames prepared for 1000 give twice the bound
    // of 1000 plus the bound of 500.
    return inputFrames / m_nMaxInputFrames * ComposedBound(m_nMaxInputFrames) +
           ComposedBound(inputFrames % m_nMaxInputFrames);
}

Frames StageChain::WorkFrames(int buffer, int channels)
{
    short* const planes = m_work[buffer].data();
    return Frames(planes, channels == 2 ? planes + m_nWorkFrames : nullptr, m_nWorkFrames);
}

size_t StageChain::RunStages(ConstFrames in, size_t first, int firstTarget, Frames out)
{
    ConstFrames current = in;
    for (size_t i = first; i < m_stages.size(); ++i) {
        const bool last = i + 1 == m_stages.size();
        // Targets alternate so that a stage never writes over its own input: with firstTarget 1
        // the input lies in buffer 0 and the stages write 1, 0, 1 and so on. At least one stage
        // must remain from `first`, or nothing reaches `out`.
        const Frames target =
            last ? out : WorkFrames(static_cast<int>((static_cast<size_t>(firstTarget) + i - first) % 2), in.Channels());
        const size_t written = m_stages[i]->ProcessFrames(current, target);
        current = target.Sub(0, written);
    }
    return current.Frames();
}

size_t StageChain::ProcessFrames(ConstFrames in, Frames out)
{
    if (in.Empty()) return 0;
    if (m_stages.empty()) {
        for (int c = 0; c < in.Channels(); ++c) std::copy(in.Plane(c), in.Plane(c) + in.Frames(), out.Plane(c));
        return in.Frames();
    }
    if (m_nMaxInputFrames == 0) {
        assert(false && "a chain converts only once prepared");
        return 0;
    }
    size_t written = 0;
    for (size_t done = 0; done < in.Frames(); done += m_nMaxInputFrames) {
        const size_t piece = std::min(in.Frames() - done, m_nMaxInputFrames);
        written += RunStages(in.Sub(done, piece), 0, 0, out.From(written));
    }
    return written;
}

StageChain::Pulled StageChain::PullFrames(IFrameSource& source, size_t frames, Frames out)
{
    Pulled pulled;
    if (frames == 0 || source.Channels() == 0) return pulled;
    if (m_stages.empty()) {
        pulled.inputFrames = source.ReadFrames(out.Sub(0, std::min(frames, out.Frames())));
        pulled.outputFrames = pulled.inputFrames;
        return pulled;
    }
    if (m_nMaxInputFrames == 0) {
        assert(false && "a chain converts only once prepared");
        return pulled;
    }
    const Frames read = WorkFrames(0, source.Channels()).Sub(0, std::min(frames, m_nMaxInputFrames));
    pulled.inputFrames = source.ReadFrames(read);
    // Input may give no output yet while stages hold frames back, so the end shows only in
    // inputFrames.
    if (pulled.inputFrames > 0) pulled.outputFrames = RunStages(read.Sub(0, pulled.inputFrames), 0, 1, out);
    return pulled;
}

size_t StageChain::MaxFlushFrames() const
{
    size_t total = 0;
    for (size_t i = 0; i < m_stages.size(); ++i) {
        const size_t flushed = m_stages[i]->MaxFlushFrames();
        if (flushed > 0) total += ComposedBound(flushed, i + 1);
    }
    return total;
}

size_t StageChain::FlushFrames(Frames out)
{
    if (m_stages.empty() || m_nMaxInputFrames == 0) return 0;
    size_t written = 0;
    // Front to back, since an earlier stage's held frames pass through the later ones and may add
    // to what those hold.
    for (size_t i = 0; i < m_stages.size(); ++i) {
        if (m_stages[i]->MaxFlushFrames() == 0) continue;
        if (i + 1 == m_stages.size()) {
            written += m_stages[i]->FlushFrames(out.From(written));
            break;
        }
        const Frames held = WorkFrames(0, out.Channels());
        const size_t flushed = m_stages[i]->FlushFrames(held);
        // Buffer 0 holds the flushed frames, so the next stage starts with buffer 1.
        if (flushed > 0) written += RunStages(held.Sub(0, flushed), i + 1, 1, out.From(written));
    }
    return written;
}

}  // namespace kelm::audio
