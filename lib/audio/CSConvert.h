// Sample-width and channel-layout conversion of PCM.
#pragma once

#include "platform/WinTypes.h"

/// Conversions between 16-bit and 8-bit samples and between mono, interleaved stereo and
/// separate left/right planes; static operations only, callable from any thread. Counts
/// are sample counts and each operation returns the count it wrote (0 for a negative
/// count or a null buffer). Stereo is folded to mono by taking the larger sample, not
/// the average. 8-bit samples are WAV's unsigned bytes centred on 128.
class CSConvert {
public:
    virtual ~CSConvert() = default;

    /// byte = round(v / 256) + 128, clamped to 0 ... 255 (32,767 gives 255, -32,768 gives 0).
    static int Quantum16to8(BYTE* dst, const short* src, int n);
    /// value = (byte - 128) x 256; every byte converts back to the byte it came from.
    static int Quantum8to16(short* dst, const BYTE* src, int n);
    /// Each of the n mono samples to both sides of an interleaved pair; returns 2n.
    static int Channel1to2(short* dst, const short* mono, int n);
    /// The larger of left and right for each of the n / 2 interleaved pairs; returns n / 2.
    static int Channel2to1(short* dst, const short* interleaved, int n);
    /// dst[i] = the larger of left[i] and right[i] for n / 2 values (n interleaved samples).
    static int ChannelLRto1(short* dst, const short* left, const short* right, int n);
    /// The n mono samples into both planes; returns 2n.
    static int Channel1toLR(short* left, short* right, const short* mono, int n);
    /// Splits the n / 2 interleaved pairs into two planes; returns n (n below 2 writes nothing).
    static int Channel2toLR(short* left, short* right, const short* interleaved, int n);
    /// Interleaves n / 2 values of each plane; returns n (n below 2 writes nothing).
    static int ChannelLRto2(short* dst, const short* left, const short* right, int n);
};
