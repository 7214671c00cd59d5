#include "lib/audio/ResampleDetail.h"

#include <algorithm>
#include <cmath>

namespace kelm::audio::detail {

namespace {

bool NearWhole(double value) { return std::abs(value - std::round(value)) < 0.0001; }

}  // namespace

void ResampleChannel::Initialize(int outRate, int inRate)
{
    m_fRatio = static_cast<float>(double(inRate) / outRate);
    m_iFrameLength = outRate <= 24000 ? 576 : 1152;
    // Interpolating between whole-sample positions (2:1, 1:2, 3:1 ...) needs no curve.
    m_bLinear = NearWhole(m_fRatio) || NearWhole(1.0 / m_fRatio);
    m_bFresh = true;
    m_bAntiAlias = false;
    if (outRate < inRate) {
        // Stop band from about the output's half rate: 0.45 of the output rate plus half the
        // transition of a 99-tap, 80 dB Kaiser design.
        FilterCoefficient lowPass;
        lowPass.iFirKind = FIR_LOW_PASS;
        lowPass.iOrder = kFilterOrder;
        lowPass.dFirstFreq = 0.45 * outRate;
        lowPass.dSampleRate = inRate;
        lowPass.dFirAttenuation = 80.0;
        m_bAntiAlias = m_antiAlias.SetFilter(&lowPass) != 0;
    }
}

int ResampleChannel::OutputBound(int count) const
{
    // A call's first output lies at most two samples before its input, and the last one needs
    // the sample two ahead of it: every output lies before position count - 2 and after -2,
    // so ceil(count / ratio) outputs at most, and one more for rounding of the carried time.
    return static_cast<int>(std::ceil(double(count) / m_fRatio)) + 1;
}

int ResampleChannel::Convert(short* out, const short* in, int count)
{
    if (m_bFresh) {
        m_bFresh = false;
        m_history.fill(0);
        // The filter delays its output by half its order; start reading there.
        m_fCarriedTime = m_bAntiAlias ? -float(kFilterOrder / 2) : 0.0f;
    }
    int produced = 0;
    int done = 0;
    while (done < count) {
        const short* source = in + done;
        int available = count - done;
        if (m_bAntiAlias) {
            available = std::min(available, kBlock);
            m_antiAlias.Filtering(m_filtered.data(), source, available);
            source = m_filtered.data();
        }
        done += available;
        // Whole pieces of at most one frame of output, until the block is used up.
        while (available > 0) {
            int consumed = 0;
            produced += FillBufferResample(out + produced, m_iFrameLength, source, available, consumed);
            source += consumed;
            available -= consumed;
        }
    }
    return produced;
}

short ResampleChannel::Sample(const short* in, int index) const
{
    return index >= 0 ? in[index] : m_history[kHistory + index];
}

int ResampleChannel::FillBufferResample(short* out, int maxOut, const short* in, int available, int& consumed)
{
    const double ratio = m_fRatio;
    const double carried = m_fCarriedTime;
    int outputs = 0;
    int next = 0;  // the first input sample the next output would need beyond this piece
    for (;; ++outputs) {
        const double position = outputs * ratio - carried;
        const int j = static_cast<int>(std::floor(position));
        if (j + 2 >= available || outputs == maxOut) {
            next = j + 2;
            break;
        }
        const double t = position - j;
        double value;
        if (m_bLinear) {
            value = std::floor(t * Sample(in, j + 1) - (t - 1.0) * Sample(in, j) + 0.5);
        } else {
            const double yMinus = Sample(in, j - 1), y0 = Sample(in, j), y1 = Sample(in, j + 1), y2 = Sample(in, j + 2);
            value = std::floor((t - 1.0) * (t - 2.0) * (y0 * (t + 1.0) / 2.0 - t * yMinus / 6.0) + 0.5 -
                               t * (t + 1.0) * (t - 2.0) * y1 / 2.0 + t * (t - 1.0) * (t + 1.0) * y2 / 6.0);
            value = std::clamp(value, -32767.0, 32767.0);
        }
        out[outputs] = static_cast<short>(value);
    }
    consumed = std::clamp(next, 0, available);
    // Every piece ends with an output or past its input; should rounding ever leave neither,
    // drop the input rather than loop on it for ever.
    if (outputs == 0 && consumed == 0) consumed = available;
    m_fCarriedTime = static_cast<float>(carried + consumed - ratio * outputs);
    KeepHistory(in, consumed);
    return outputs;
}

void ResampleChannel::KeepHistory(const short* in, int consumed)
{
    if (consumed >= kHistory) {
        std::copy(in + consumed - kHistory, in + consumed, m_history.begin());
        return;
    }
    // Fewer new samples than the history holds: shift the old ones along.
    std::copy(m_history.begin() + consumed, m_history.end(), m_history.begin());
    std::copy(in, in + consumed, m_history.end() - consumed);
}

}  // namespace kelm::audio::detail
