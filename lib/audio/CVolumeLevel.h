// Peak measurement and gain with a linear ramp over 16-bit and 8-bit PCM.
#pragma once

#include "platform/WinTypes.h"

/// Level arithmetic on PCM buffers; static operations only, callable from any thread.
/// 16-bit samples are signed little-endian; 8-bit samples are WAV's unsigned bytes centred
/// on 128 (value = (byte - 128) x 256). Any other sample width is left alone: nothing is
/// measured or written. Byte counts that are not whole samples drop the partial sample.
class CVolumeLevel {
public:
    virtual ~CVolumeLevel() = default;

    /// Largest sample magnitude, 0 ... 32,767 (16-bit) or 0 ... 127 (8-bit); a negative v
    /// counts as -1 - v, so -32,768 gives 32,767. 0 for an empty buffer or another width.
    static int GetMaxVolume(LPCVOID data, int bytes, int bytesPerSample);
    /// Gain that brings `peak` to `dB` below full scale (127 or 32,767): whole part of
    /// 10^(dB / 20) x full scale, divided by peak. A peak of 0 or less keeps the gain 1.0.
    static float GetPeekRate(float dB, int peak, int bytesPerSample);
    /// MultiplyLevel with the constant gain GetPeekRate(dB, peak, bytesPerSample).
    static void AlignPeek(LPVOID dst, LPCVOID src, int bytes, int peak, float dB, int bytesPerSample);
    /// dst = src x gain, truncated toward zero and clamped to the sample range. When the gains
    /// differ, sample i of n gets fromGain + (toGain - fromGain) / n x i (the last sample stops
    /// one step short of toGain). dst may be src.
    static void MultiplyLevel(LPVOID dst, LPCVOID src, int bytes, float fromGain, float toGain,
                              int bytesPerSample);
    /// One 16-bit sample times `gain` as MultiplyLevel scales it: truncated toward zero and
    /// held to -32,768 ... 32,767.
    static short ScaleSample16(short sample, double gain);
    /// The same ramp over `count` 32-bit samples into 16-bit ones, clamped to -32,768 ... 32,767.
    static void MultiplyLevelEx(short* dst, const int* src, int count, float fromGain, float toGain);
};
