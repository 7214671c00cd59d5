/*
 * Runs 16-bit PCM through one IIR filter per channel. InitFilter must come first, since it sets
 * the coefficients and channel count; mono then goes straight through the first filter, while
 * stereo is split into planes, filtered and interleaved again in pieces.
 */
#include "lib/audio/CKelmFilter.h"

#include <algorithm>

#include "lib/audio/CSConvert.h"

CKelmFilter::CKelmFilter() : m_filters{CDigitalFilter(FILTER_TYPE_IIR), CDigitalFilter(FILTER_TYPE_IIR)} {}

CKelmFilter::~CKelmFilter() { DeleteFilter(); }

int CKelmFilter::InitFilter(const FilterCoefficient* coefficient, ULONG maxSamples, int channels)
{
    if (channels != 1 && channels != 2) return 0;
    if (!m_filters[0].SetFilter(coefficient)) return 0;
    m_iChannels = channels;
    if (channels == 2) {
        // At least one frame, so the stereo loop can advance.
        const size_t frames = std::max<size_t>(maxSamples / 2, 1);
        // Buffers only grow here; a smaller maximum keeps the larger ones.
        if (frames > m_leftIn.size()) {
            for (std::vector<short>* buffer : {&m_leftIn, &m_rightIn, &m_leftOut, &m_rightOut})
                buffer->assign(frames, 0);
        }
        if (!m_filters[1].SetFilter(coefficient)) return 0;
    }
    return 1;
}

void CKelmFilter::Filtering(short* out, const short* in, int count)
{
    if (!out || !in || count <= 0) return;
    if (m_iChannels == 1) {
        m_filters[0].Filtering(out, in, count);
        return;
    }
    const int capacity = static_cast<int>(m_leftIn.size());
    if (capacity == 0) {  // buffers deleted: pass the sound on rather than lose it
        if (out != in) std::copy(in, in + count, out);
        return;
    }
    int done = 0;
    while (count - done >= 2) {
        // With 7 samples and a capacity of 2 frames, the pieces are 4 and 2 samples, and the
        // seventh is copied below.
        const int frames = std::min((count - done) / 2, capacity);
        CSConvert::Channel2toLR(m_leftIn.data(), m_rightIn.data(), in + done, 2 * frames);
        m_filters[0].Filtering(m_leftOut.data(), m_leftIn.data(), frames);
        m_filters[1].Filtering(m_rightOut.data(), m_rightIn.data(), frames);
        CSConvert::ChannelLRto2(out + done, m_leftOut.data(), m_rightOut.data(), 2 * frames);
        done += 2 * frames;
    }
    if (done < count) out[done] = in[done];
}

int CKelmFilter::DeleteFilter()
{
    // Swapping with an empty vector releases the memory, which clear() need not do; the zero size
    // is what Filtering tests.
    for (std::vector<short>* buffer : {&m_leftIn, &m_rightIn, &m_leftOut, &m_rightOut})
        std::vector<short>().swap(*buffer);
    return 1;
}
