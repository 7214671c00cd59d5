/*
 * Puts a pass-through in front of m_channel, which does the actual conversion: Initialize picks
 * the path, and Resampling and Flush follow it until the next Initialize.
 */
#include "lib/audio/CKelmResample.h"

#include <algorithm>

int CKelmResample::Initialize(int outRate, int inRate)
{
    m_nCalls = 0;
    // Beyond this test m_channel is set up only with two different, positive rates.
    m_bPassThrough = outRate == inRate || outRate <= 0 || inRate <= 0;
    if (m_bPassThrough) return 0;
    m_channel.Initialize(outRate, inRate);
    return 1;
}

int CKelmResample::Resampling(short* out, const short* in, int count)
{
    if (!out || !in || count <= 0) return 0;
    ++m_nCalls;
    if (m_bPassThrough) {
        if (out != in) std::copy(in, in + count, out);
        return count;
    }
    return m_channel.Convert(out, in, count);
}

int CKelmResample::Flush(short* out)
{
    if (!out || m_bPassThrough) return 0;
    return m_channel.Flush(out);
}

int CKelmResample::FlushBound() const
{
    return m_bPassThrough ? 0 : m_channel.FlushBound();
}
