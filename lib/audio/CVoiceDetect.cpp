#include "lib/audio/CVoiceDetect.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "platform/Trace.h"

namespace {

// The threshold level in dB, held to a range whose arithmetic stays finite; a level that is
// not a number leaves only digital silence quiet.
double ThresholdLevel(float leveldB)
{
    if (std::isnan(leveldB)) return -200.0;
    return std::clamp(double(leveldB), -200.0, 200.0);
}

}  // namespace

CVoiceDetect::CVoiceDetect()
    : m_params{400, 50, -31.0f},
      m_format{22050, 1, 2, 4096, 44100, 2, 0, KELM_CODING_PCM, 64000}
{
    CalcParameter();
    Reset();
}

CVoiceDetect::~CVoiceDetect() { Delete(); }

int CVoiceDetect::InitVoiceDetect(int blockSamples, const KELMSOUNDINFO* format, const VOICELESSINFO* params)
{
    if (format) m_format = *format;
    if (params) m_params = *params;
    // The pause count divides by the block's length in whole milliseconds.
    const int64_t blockMs = m_format.dwSamplesPerSec == 0 ? 0 : int64_t(std::max(blockSamples, 0)) * 1000 / m_format.dwSamplesPerSec;
    if (blockMs <= 0 || m_format.dwChannels == 0 || m_format.dwBytesPerSample != 2) {
        m_bEnabled = false;
        return 0;
    }
    m_iBlockSamples = blockSamples;
    CalcParameter();
    Reset();
    m_bEnabled = true;
    return 1;
}

int CVoiceDetect::SetDetectParam(const VOICELESSINFO* params)
{
    if (params) m_params = *params;
    std::snprintf(m_szTrace, sizeof m_szTrace, "NonVoiceMills  %u ms\r\nNonVoiceLevel %f dB\r\nNonVoiceFreq  %u Hz",
                  m_params.NonVoiceMills, double(m_params.NonVoiceLevel), m_params.NonVoiceFreq);
    OutputDebugStringA(m_szTrace);
    if (m_bEnabled) {
        CalcParameter();
        Reset();
    }
    return 1;
}

void CVoiceDetect::GetVoiceLessInfo(VOICELESSINFO* params) const
{
    if (params) *params = m_params;
}

void CVoiceDetect::CalcParameter()
{
    const int64_t rate = m_format.dwSamplesPerSec;
    const int64_t channels = m_format.dwChannels;
    const int64_t block = m_iBlockSamples;
    const int64_t blockMs = rate > 0 ? block * 1000 / rate : 0;  // over all channels
    m_iZeroCrossThreshold = rate > 0 ? int(channels * (block * m_params.NonVoiceFreq * 2 / rate)) : 0;
    // The fewest whole blocks that last NonVoiceMills: a block holds block / channels frames,
    // so n blocks last n x block x 1,000 / (channels x rate) ms, and the count is rounded up,
    // never down, so that no shorter pause is taken for one.
    if (blockMs > 0 && channels > 0) {
        const int64_t blockUnits = block * 1000;  // block length in ms x channels x rate
        const int64_t pauseUnits = int64_t(m_params.NonVoiceMills) * channels * rate;
        m_iPauseBlocks = int(std::min<int64_t>((pauseUnits + blockUnits - 1) / blockUnits, INT32_MAX));
    } else {
        m_iPauseBlocks = 0;
    }
    // Above full scale every block is quiet; 32,768 already says so.
    const double threshold = std::min(std::pow(10.0, ThresholdLevel(m_params.NonVoiceLevel) * 0.05) * m_iFullScale, 32768.0);
    const int64_t wholeThreshold = int64_t(threshold);
    m_nSquaredThreshold = wholeThreshold * wholeThreshold;
}

int CVoiceDetect::IsVoiceLess(const short* block)
{
    if (!m_bEnabled || !block) return 0;
    int peak = 0;
    for (int i = 0; i < m_iBlockSamples; ++i) peak = std::max(peak, std::abs(int(block[i])));
    const int64_t squaredPeak = int64_t(peak) * peak;
    m_nMaxSquaredPeak = std::max(m_nMaxSquaredPeak, squaredPeak);
    if (squaredPeak > m_nSquaredThreshold) {
        m_iQuietBlocks = 0;
        return 0;
    }
    // Saturates, so that hours of silence cannot overflow the counter.
    m_iQuietBlocks = std::min(m_iQuietBlocks + 1, m_iPauseBlocks);
    return m_iQuietBlocks >= m_iPauseBlocks ? 1 : 0;
}

int CVoiceDetect::GetLastMaxPhrasedB(int* peakdB, int* thresholddB)
{
    if (thresholddB) *thresholddB = int(ThresholdLevel(m_params.NonVoiceLevel));
    const int peak = int(std::sqrt(double(m_nMaxSquaredPeak)));
    if (peakdB) *peakdB = peak > 0 ? int(20.0 * std::log10(double(peak) / m_iFullScale)) : -100;
    m_nMaxSquaredPeak = 0;
    return 1;
}

void CVoiceDetect::Reset()
{
    m_nMaxSquaredPeak = 0;
    m_iQuietBlocks = m_iPauseBlocks;
}

void CVoiceDetect::Delete() { m_bEnabled = false; }

int CVoiceDetect::ZeroCrossDetect(const short* samples, int count)
{
    if (!samples) return 0;
    int crossings = 0;
    for (int i = 1; i < count; ++i) {
        if ((samples[i - 1] < 0 && samples[i] > 0) || (samples[i - 1] > 0 && samples[i] < 0)) ++crossings;
    }
    return crossings;
}
