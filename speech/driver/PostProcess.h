// Small transforms over blocks of signed 16-bit mono samples that every block of an
// utterance passes through before it is played or handed out: echo, halving, resampling by
// a fixed step, and widening to stereo. Each transform keeps what it needs of the blocks
// before (the echo's last 1,000 samples, the resampler's phase and last sample, the halver's
// odd sample), so an utterance cut into blocks of any size comes out as one block would;
// Reset at the start of each utterance.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/WinTypes.h"
#include "platform/res/Resource.h"

namespace kelm::driver {

inline constexpr size_t kEchoDelaySamples = 1000;

/// s[i] = saturate(s[i] + 6 x s[i - 1000] / 10), walking forward, so echoed samples feed
/// later ones; the samples before the utterance count as 0 (a first block of 1,000 samples
/// or fewer is unchanged). In place.
class CEcho {
public:
    void Reset() noexcept { m_history.fill(0); }
    void Process(std::span<SHORT> block) noexcept;

private:
    std::array<SHORT, kEchoDelaySamples> m_history{};  // the utterance's last 1,000 samples, oldest first
};

/// Linear interpolation at input positions 0, step, 2 step ... with step = num / den (> 1):
/// out = round(s[k] x (1 - f) + s[k + 1] x f), k = floor(position), f its fraction, rounded
/// half away from zero. An output waits until its s[k + 1] has come, so one block of n
/// samples gives the outputs whose k + 1 < n (5 samples by 1.25 give 4). In place: the
/// block's first samples are replaced by the outputs.
class CStepResampler {
public:
    /// The down-sampling step 1.25 (songs and speech when down-sampling is on).
    static CStepResampler By1_25() noexcept { return CStepResampler(5, 4); }
    /// The step 1.378125 (44,100 / 32,000) of the PCM pulling road.
    static CStepResampler By1_378125() noexcept { return CStepResampler(441, 320); }

    CStepResampler(int num, int den) noexcept : m_num(num), m_den(den) {}
    void Reset() noexcept
    {
        m_position = 0;
        m_last = 0;
    }
    /// Resamples `block` in place; returns the outputs written to its front.
    size_t Process(std::span<SHORT> block) noexcept;

private:
    int m_num;
    int m_den;
    int64_t m_position = 0;  // in 1/den input samples from the block's start; -den .. 0 at a block start
    SHORT m_last = 0;        // the previous block's last sample (input position -1)
    std::vector<SHORT> m_input;
};

/// Keeps every second sample of the utterance (its samples 0, 2, 4 ...); an odd sample at
/// a block's end is held until its partner comes, so one block of n gives n / 2. In place.
class CHalver {
public:
    void Reset() noexcept { m_bHolding = false; }
    size_t Process(std::span<SHORT> block) noexcept;

private:
    bool m_bHolding = false;
    SHORT m_held = 0;
};

/// A new movable, zeroed global block of 2 x mono.size() samples (the receiver frees it with
/// GlobalFree): stereo 1 puts the samples left, 2 right, 3 both; null for another stereo
/// value, an empty block or no memory.
HGLOBAL MonoToStereo(std::span<const SHORT> mono, int stereo) noexcept;

// The driver's sample format, process-wide (its exports are in quodrv32.h).

/// The output rate: that of the voice dictionary loaded last (11,025 before any).
DWORD OutputRate() noexcept;
void SetOutputRate(DWORD rate) noexcept;
/// Whether the wave device offers stereo (the output layer tells at its first open; no
/// before): without it the stereo setting stays 0.
void SetStereoPossible(bool possible) noexcept;
bool StereoPossible() noexcept;
/// The device sample size in effect (8 or 16; 16 until the output layer sets it).
void SetDeviceSampleSize(int bits) noexcept;
/// The size VMSetSampleSize asked for the next first open (0, 8 or 16).
int RequestedSampleSize() noexcept;

}  // namespace kelm::driver
