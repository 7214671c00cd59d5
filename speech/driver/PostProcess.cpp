/*
 * Holds the sample transforms for an utterance's blocks and the process-wide sample format. The
 * echo, resampler and halver rewrite a block in place and carry the state that joins it to the
 * next, so blocks must arrive in order; the resampler and halver return how many samples remain at
 * the front. The format is one shared set of atomics, read and written by the functions at the
 * end.
 */
#include "speech/driver/PostProcess.h"

#include <algorithm>
#include <atomic>

#include "platform/ui/Clipboard.h"
#include "speech/driver/quodrv32.h"

namespace kelm::driver {

namespace {

SHORT Saturate(int value) noexcept { return static_cast<SHORT>(std::clamp(value, -32768, 32767)); }

// a / den rounded half away from zero (den > 0, even).
int RoundedQuotient(int64_t a, int den) noexcept
{
    // Works on the magnitude because integer division cuts towards zero: -6 / 4 becomes (6 + 2) /
    // 4 = 2, then -2.
    const int64_t magnitude = (a < 0 ? -a : a) + den / 2;
    return static_cast<int>(a < 0 ? -(magnitude / den) : magnitude / den);
}

// Each field is atomic by itself; nothing keeps several of them in step.
struct SampleFormat {
    std::atomic<DWORD> rate{11025};
    std::atomic<int> stereo{0};
    std::atomic<bool> stereoPossible{false};
    std::atomic<int> deviceBits{16};
    std::atomic<int> requestedBits{0};
};

SampleFormat& Format() noexcept
{
    static SampleFormat format;
    return format;
}

}  // namespace

void CEcho::Process(std::span<SHORT> block) noexcept
{
    const size_t n = block.size();
    for (size_t i = 0; i < n; ++i) {
        // The history is oldest first, so entry i lies exactly 1,000 samples before block[i]. A
        // peak of 10,000 returns as 6,000, then as 3,600.
        const int before = i >= kEchoDelaySamples ? block[i - kEchoDelaySamples] : m_history[i];
        block[i] = Saturate(block[i] + 6 * before / 10);
    }
    // The last 1,000 samples of history followed by the block, kept.
    if (n >= kEchoDelaySamples) {
        std::copy(block.end() - kEchoDelaySamples, block.end(), m_history.begin());
    } else {
        // A short block pushes out the oldest samples: after 300 new ones, 700 older ones remain
        // in front. What is kept is the echoed output, not the input.
        std::move(m_history.begin() + static_cast<std::ptrdiff_t>(n), m_history.end(), m_history.begin());
        std::copy(block.begin(), block.end(), m_history.end() - static_cast<std::ptrdiff_t>(n));
    }
}

size_t CStepResampler::Process(std::span<SHORT> block) noexcept
{
    const int64_t n = static_cast<int64_t>(block.size());
    if (n == 0) return 0;
    // A carried position lets an output lag its input by a sample, so read from a copy.
    m_input.assign(block.begin(), block.end());
    size_t written = 0;
    for (;;) {
        // Division would round a small negative position to 0, so -1 is given outright; it stands
        // for the previous block's last sample.
        const int64_t k = m_position >= 0 ? m_position / m_den : -1;  // the position is never below -den
        if (k + 1 >= n) break;
        const int64_t fraction = m_position - k * m_den;
        const int s0 = k < 0 ? m_last : m_input[static_cast<size_t>(k)];
        const int s1 = m_input[static_cast<size_t>(k + 1)];
        block[written++] = static_cast<SHORT>(RoundedQuotient(int64_t{s0} * (m_den - fraction) + int64_t{s1} * fraction, m_den));
        m_position += m_num;
    }
    m_last = m_input[static_cast<size_t>(n - 1)];
    // Counts the position from the next block's start. With step 5/4, four samples give outputs at
    // 0, 5 and 10 and leave 15 - 16 = -1, so the next output mixes one quarter of m_last with
    // three quarters of the new first sample.
    m_position -= n * m_den;
    return written;
}

size_t CHalver::Process(std::span<SHORT> block) noexcept
{
    // Writing never overtakes reading, as each output needs a later sample. Blocks of 3 and 1 give
    // sample 0, then sample 2.
    size_t written = 0;
    for (const SHORT sample : block) {
        if (m_bHolding) {
            block[written++] = m_held;  // its partner has come
            m_bHolding = false;
        } else {
            m_held = sample;
            m_bHolding = true;
        }
    }
    return written;
}

HGLOBAL MonoToStereo(std::span<const SHORT> mono, int stereo) noexcept
{
    if (stereo < 1 || stereo > 3 || mono.empty()) return nullptr;
    // Four bytes per frame, zeroed, so a channel not chosen stays silent.
    const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 4 * mono.size());
    if (!block) return nullptr;
    auto* out = static_cast<BYTE*>(GlobalLock(block));
    for (size_t i = 0; i < mono.size(); ++i) {
        // Stored low byte first: -2 is written as FE FF.
        const auto sample = static_cast<WORD>(mono[i]);
        BYTE* frame = out + 4 * i;
        if (stereo & 1) {
            frame[0] = static_cast<BYTE>(sample);
            frame[1] = static_cast<BYTE>(sample >> 8);
        }
        if (stereo & 2) {
            frame[2] = static_cast<BYTE>(sample);
            frame[3] = static_cast<BYTE>(sample >> 8);
        }
    }
    GlobalUnlock(block);
    return block;
}

DWORD OutputRate() noexcept { return Format().rate; }
void SetOutputRate(DWORD rate) noexcept { Format().rate = rate; }
void SetStereoPossible(bool possible) noexcept
{
    // Losing stereo also drops a setting already made, so it does not return when stereo becomes
    // possible again.
    Format().stereoPossible = possible;
    if (!possible) Format().stereo = 0;
}
bool StereoPossible() noexcept { return Format().stereoPossible; }
void SetDeviceSampleSize(int bits) noexcept
{
    if (bits == 8 || bits == 16) Format().deviceBits = bits;
}
int RequestedSampleSize() noexcept { return Format().requestedBits; }

}  // namespace kelm::driver

using kelm::driver::Format;

int SetWaveDataStereo(int stereo)
{
    // A value outside 1..3 switches stereo off instead of being ignored; the return value is the
    // setting now in effect.
    Format().stereo = stereo >= 1 && stereo <= 3 && Format().stereoPossible ? stereo : 0;
    return Format().stereo;
}

int GetWaveDataStereo(void) { return Format().stereo; }

int GetSamplesPerSec(void) { return static_cast<int>(Format().rate); }

int VMGetSampleSize(void) { return Format().deviceBits; }

void VMSetSampleSize(int bits)
{
    // Only records the request; VMGetSampleSize goes on reporting the device's size. Other values
    // leave the earlier request in place.
    if (bits == 0 || bits == 8 || bits == 16) Format().requestedBits = bits;
}
