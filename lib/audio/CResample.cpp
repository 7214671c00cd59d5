#include "lib/audio/CResample.h"

#include <algorithm>
#include <cmath>
#include <cstring>

int CResample::Initialize(int outRate, int inRate, int channels, int maxInputBytes)
{
    m_nCalls = 0;
    m_bPassThrough = outRate == inRate || outRate <= 0 || inRate <= 0 || (channels != 1 && channels != 2);
    if (m_bPassThrough) return 0;
    m_iChannels = channels;
    for (int c = 0; c < channels; ++c) m_channels[c].Initialize(outRate, inRate);
    SetMemory(maxInputBytes);

    const int frameBytes = 2 * channels;
    const double ratio = m_channels[0].Ratio();
    const int inputBytes = std::max(maxInputBytes, 0);
    const int frames = int(int(inputBytes / ratio) / frameBytes) + 2;
    // Guards the formula against the rounding of the ratio.
    const int safeFrames = m_channels[0].OutputBound(inputBytes / frameBytes);
    return frameBytes * std::max(frames, safeFrames);
}

void CResample::SetMemory(int bytes)
{
    if (m_bPassThrough) return;
    const int frames = std::max(bytes, 0) / (2 * m_iChannels);
    m_iCapacityFrames = std::max({frames, m_iCapacityFrames, 1});
    // Checked channel by channel and against the present rates, since an Initialize with more
    // channels or a higher output rate may keep the capacity but need larger buffers.
    const size_t inputFrames = static_cast<size_t>(m_iCapacityFrames);
    const size_t outputFrames = static_cast<size_t>(
        std::max(m_channels[0].OutputBound(m_iCapacityFrames), m_channels[0].FlushBound()));
    for (int c = 0; c < m_iChannels; ++c) {
        if (m_inputs[c].size() < inputFrames) m_inputs[c].assign(inputFrames, 0);
        if (m_outputs[c].size() < outputFrames) m_outputs[c].assign(outputFrames, 0);
    }
}

int CResample::Resampling(short* out, const short* in, int bytes)
{
    if (!out || !in || bytes <= 0) return 0;
    ++m_nCalls;
    if (m_bPassThrough) {
        if (out != in) std::memmove(out, in, bytes);
        return bytes;
    }
    if (m_iCapacityFrames == 0) return 0;  // deleted: nothing to convert with
    const int frames = bytes / (2 * m_iChannels);
    int written = 0;  // output frames
    for (int done = 0; done < frames;) {
        const int piece = std::min(frames - done, m_iCapacityFrames);
        for (int n = 0; n < piece; ++n) {
            for (int c = 0; c < m_iChannels; ++c) m_inputs[c][n] = in[(done + n) * m_iChannels + c];
        }
        int produced = 0;
        for (int c = 0; c < m_iChannels; ++c) produced = m_channels[c].Convert(m_outputs[c].data(), m_inputs[c].data(), piece);
        for (int n = 0; n < produced; ++n) {
            for (int c = 0; c < m_iChannels; ++c) out[(written + n) * m_iChannels + c] = m_outputs[c][n];
        }
        written += produced;
        done += piece;
    }
    return written * 2 * m_iChannels;
}

int CResample::Flush(short* out)
{
    if (!out || m_bPassThrough || m_iCapacityFrames == 0) return 0;
    int produced = 0;
    for (int c = 0; c < m_iChannels; ++c) produced = m_channels[c].Flush(m_outputs[c].data());
    for (int n = 0; n < produced; ++n) {
        for (int c = 0; c < m_iChannels; ++c) out[n * m_iChannels + c] = m_outputs[c][n];
    }
    return produced * 2 * m_iChannels;
}

int CResample::FlushBound() const
{
    return m_bPassThrough ? 0 : m_channels[0].FlushBound() * 2 * m_iChannels;
}

void CResample::Delete()
{
    for (int c = 0; c < 2; ++c) {
        std::vector<short>().swap(m_inputs[c]);
        std::vector<short>().swap(m_outputs[c]);
    }
    m_iCapacityFrames = 0;
}
