#include "lib/audio/CVolumeLevel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

short LoadSample16(const BYTE* bytes, int index)
{
    short value;
    std::memcpy(&value, bytes + 2 * index, sizeof value);
    return value;
}

void StoreSample16(BYTE* bytes, int index, short value)
{
    std::memcpy(bytes + 2 * index, &value, sizeof value);
}

// Negative values mirror onto the positive range so that -32,768 reads as full scale.
int Magnitude(int value) { return value >= 0 ? value : -1 - value; }

// Gain of sample `index` of `count` in a ramp from `fromGain` to `toGain`.
class GainRamp {
public:
    GainRamp(float fromGain, float toGain, int count)
        : m_from(fromGain), m_step(count > 0 && fromGain != toGain ? (double(toGain) - fromGain) / count : 0.0)
    {
    }
    double At(int index) const { return m_from + m_step * index; }

private:
    double m_from;
    double m_step;
};

int ClampToRange(double value, int low, int high)
{
    if (std::isnan(value)) return 0;
    if (value < low) return low;
    if (value > high) return high;
    return static_cast<int>(value);  // truncates toward zero
}

}  // namespace

int CVolumeLevel::GetMaxVolume(LPCVOID data, int bytes, int bytesPerSample)
{
    const BYTE* samples = static_cast<const BYTE*>(data);
    if (!samples || bytes <= 0) return 0;
    int peak = 0;
    if (bytesPerSample == 2) {
        for (int i = 0; i < bytes / 2; ++i) peak = std::max(peak, Magnitude(LoadSample16(samples, i)));
    } else if (bytesPerSample == 1) {
        for (int i = 0; i < bytes; ++i) peak = std::max(peak, Magnitude(samples[i] - 128));
    }
    return peak;
}

float CVolumeLevel::GetPeekRate(float dB, int peak, int bytesPerSample)
{
    if (peak <= 0) return 1.0f;  // nothing measured: a gain of 1 rather than an infinite one
    const double fullScale = bytesPerSample == 1 ? 127.0 : 32767.0;
    const double target = std::trunc(std::pow(10.0, dB * 0.05) * fullScale);
    return static_cast<float>(target / peak);
}

void CVolumeLevel::AlignPeek(LPVOID dst, LPCVOID src, int bytes, int peak, float dB, int bytesPerSample)
{
    const float gain = GetPeekRate(dB, peak, bytesPerSample);
    MultiplyLevel(dst, src, bytes, gain, gain, bytesPerSample);
}

void CVolumeLevel::MultiplyLevel(LPVOID dst, LPCVOID src, int bytes, float fromGain, float toGain,
                                 int bytesPerSample)
{
    BYTE* out = static_cast<BYTE*>(dst);
    const BYTE* in = static_cast<const BYTE*>(src);
    if (!out || !in || bytes <= 0) return;
    if (bytesPerSample == 2) {
        const int count = bytes / 2;
        const GainRamp gain(fromGain, toGain, count);
        for (int i = 0; i < count; ++i) StoreSample16(out, i, ScaleSample16(LoadSample16(in, i), gain.At(i)));
    } else if (bytesPerSample == 1) {
        const GainRamp gain(fromGain, toGain, bytes);
        for (int i = 0; i < bytes; ++i) {
            const double scaled = (in[i] - 128) * gain.At(i);
            out[i] = static_cast<BYTE>(ClampToRange(scaled, -128, 127) + 128);
        }
    }
}

short CVolumeLevel::ScaleSample16(short sample, double gain)
{
    return static_cast<short>(ClampToRange(sample * gain, -32768, 32767));
}

void CVolumeLevel::MultiplyLevelEx(short* dst, const int* src, int count, float fromGain, float toGain)
{
    if (!dst || !src || count <= 0) return;
    const GainRamp gain(fromGain, toGain, count);
    for (int i = 0; i < count; ++i)
        dst[i] = static_cast<short>(ClampToRange(src[i] * gain.At(i), -32768, 32767));
}
