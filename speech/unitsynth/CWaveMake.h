// The waveform maker: reads a sentence's piece stream back, fetches every piece's samples
// from the voice, overlaps them with short raised-cosine fades and filters the block.
#pragma once

#include <span>
#include <vector>

#include "platform/WinTypes.h"
#include "speech/unitsynth/CVoiceDatabase.h"
#include "speech/unitsynth/SentenceDiagnostics.h"

namespace kelm::unitsynth {

/// A raised-cosine fade of `steps` weights in 10-bit fixed point, falling from 1,024
/// (cos² of k / steps of a quarter turn, rounded); the rising fade is 1,024 less each.
/// Tables exist of 8, 16, 32, 48, 64, 79 and 95 steps; another count gets the longest
/// table not above it (8 at the least).
std::span<const WORD> FadeTable(int steps) noexcept;

/// The output filters over a finished block, each sample clamped to 16 bits: tone 1
/// emphasises, x[i] - x[i-1] x 1,638 / 2,048 (the unfiltered sample before); with tone 0
/// the samples of a coding-3 voice (stored pre-emphasised) are restored by
/// y[i] = x[i] + feedback x y[i-1] / 65,536. Other blocks are left as they are.
void ApplyToneFilter(std::span<SHORT> block, int tone, BYTE coding, DWORD feedback) noexcept;

/// The feedback held at 0.95 (62,259 / 65,536): a larger one rings near instability.
constexpr DWORD kMaxFeedback = 62259;

/// Makes one sentence's PCM from its piece stream. Bound to one voice (lent, open for the
/// maker's life); owns the PCM block, which lives until the next MakeWave. One thread.
///
/// Design notes:
/// (1) Each piece is centred on the stream's clock: a piece sits at the time reached when
///     it is read, then its spacing (a silence its length) moves the clock on.
/// (2) A pitch unit takes over at its centre (the pitch mark), fading in over the fade's
///     length before it from its own left half; any other piece takes over at its first
///     sample, fading in over its first samples. The piece before fades out over the same
///     samples when it reaches them, else over its own last samples: overlaps always sum
///     to 1,024 and nothing plays twice.
/// (3) Fades are the voice's own (16 steps from 16,000 Hz, else 8) unless code 194 gives
///     another for the pieces after it (the placement lengthens the joins of two units).
/// (4) Gain: the tone's gain for the piece's kind (32 x 1,024 = 1.0), then the piece's
///     gain times its volume's factor, each clamped to 16 bits. Volume 7 is 1.0; each
///     step is 3 dB; a level sum above 9 plays as 9, below 0 as 7.
class CWaveMake {
public:
    /// Binds to the voice; its header value at offset 98 is read unsigned as the feedback
    /// of coding 3, held at kMaxFeedback (traced when it was larger).
    explicit CWaveMake(CVoiceDatabase& db);

    /// Makes the PCM block of a stream at a tone (0 or 1). Failed, with the hook's text:
    /// a record no stream has or a stream cut short, a piece outside the voice's samples
    /// ("CWaveMake:;SohenGet abnormal end."), or no memory.
    SentenceResult MakeWave(std::span<const BYTE> stream, int tone, const Diagnostics& diagnostics);

    /// The last block made: 16-bit PCM at the voice's rate.
    std::span<const SHORT> GetPcm() const noexcept { return m_pcm; }
    DWORD GetFeedback() const noexcept { return m_dwFeedback; }

private:
    struct Piece;
    SentenceResult Make(std::span<const BYTE> stream, int tone, const Diagnostics& diagnostics);

    CVoiceDatabase& m_db;
    DWORD m_dwFeedback = 0;
    int m_baseFade = 8;
    std::vector<SHORT> m_pcm;
};

}  // namespace kelm::unitsynth
