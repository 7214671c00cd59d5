#include "lib/audio/CSConvert.h"

#include <algorithm>

int CSConvert::Quantum16to8(BYTE* dst, const short* src, int n)
{
    if (!dst || !src || n <= 0) return 0;
    for (int i = 0; i < n; ++i) {
        // Round to the nearest 8-bit step (halves upward), as WAV tools do without dither.
        const int rounded = std::min((src[i] + 128) >> 8, 127);
        dst[i] = static_cast<BYTE>(rounded + 128);
    }
    return n;
}

int CSConvert::Quantum8to16(short* dst, const BYTE* src, int n)
{
    if (!dst || !src || n <= 0) return 0;
    for (int i = 0; i < n; ++i) dst[i] = static_cast<short>((src[i] - 128) * 256);
    return n;
}

int CSConvert::Channel1to2(short* dst, const short* mono, int n)
{
    if (!dst || !mono || n <= 0) return 0;
    // Backwards, so that dst may start at mono.
    for (int i = n - 1; i >= 0; --i) {
        const short sample = mono[i];
        dst[2 * i] = sample;
        dst[2 * i + 1] = sample;
    }
    return 2 * n;
}

int CSConvert::Channel2to1(short* dst, const short* interleaved, int n)
{
    if (!dst || !interleaved || n <= 0) return 0;
    for (int i = 0; i < n / 2; ++i) dst[i] = std::max(interleaved[2 * i], interleaved[2 * i + 1]);
    return n / 2;
}

int CSConvert::ChannelLRto1(short* dst, const short* left, const short* right, int n)
{
    if (!dst || !left || !right || n <= 0) return 0;
    for (int i = 0; i < n / 2; ++i) dst[i] = std::max(left[i], right[i]);
    return n / 2;
}

int CSConvert::Channel1toLR(short* left, short* right, const short* mono, int n)
{
    if (!left || !right || !mono || n <= 0) return 0;
    std::copy(mono, mono + n, left);
    std::copy(mono, mono + n, right);
    return 2 * n;
}

int CSConvert::Channel2toLR(short* left, short* right, const short* interleaved, int n)
{
    if (!left || !right || !interleaved || n < 2) return 0;
    for (int i = 0; i < n / 2; ++i) {
        left[i] = interleaved[2 * i];
        right[i] = interleaved[2 * i + 1];
    }
    return n;
}

int CSConvert::ChannelLRto2(short* dst, const short* left, const short* right, int n)
{
    if (!dst || !left || !right || n < 2) return 0;
    for (int i = 0; i < n / 2; ++i) {
        dst[2 * i] = left[i];
        dst[2 * i + 1] = right[i];
    }
    return n;
}
