// Speech as blocks of samples: a normalised reading string handed to the unit synthesis
// engine, its PCM pulled out and post-processed (the Q filter, fast-forward shortening, echo
// and down-sampling, in that order). VMGeneratePcm hands the blocks to callers' buffers;
// the speaking and WAV file roads take them as movable blocks (RenderSpeechBlock). Also the
// engine's start and end with the ports.
//
// Design notes:
// (1) Every stage keeps what it needs of the samples before, and finished samples wait in
//     the source until a caller takes them, so a text pulled through buffers of any size
//     gives the same samples.
// (2) The engine is the driver's: each open port joins it, and so does the PCM generator
//     under an engine port of its own (0, which is never a port number). The first port to
//     open starts it on the dictionary the dictionary-info word names, the last to close
//     ends it.
// (3) The Q filter is a first-order high shelf: y = x + h, h a first-order high-pass of x
//     at 1,500 Hz, so what lies well above 1.5 kHz is raised by up to 6 dB and the voice
//     sounds brighter, while the low part (the pitch and first formant) passes unchanged.
// (4) Fast-forward shortening drops whole pitch periods: from each stretch of five periods
//     (the period found by autocorrelation, 2.5 to 16 ms) the fourth and fifth are joined
//     into one by a cross-fade, so the speech takes 0.8 of its length and keeps its pitch.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/WinTypes.h"
#include "speech/driver/PostProcess.h"

namespace kelm::driver {

/// The Q filter (note 3), in place.
class CQFilter {
public:
    explicit CQFilter(DWORD rate = 11025) noexcept { Reset(rate); }
    void Reset(DWORD rate) noexcept;
    void Process(std::span<SHORT> block) noexcept;

private:
    float m_coefficient = 0;
    float m_lastInput = 0;
    float m_lastHighPass = 0;
};

/// Fast-forward shortening (note 4). Samples are held until five of the longest periods
/// have come; Flush gives back the rest at the end of the text.
class CPeriodDropper {
public:
    explicit CPeriodDropper(DWORD rate = 11025) { Reset(rate); }
    void Reset(DWORD rate);
    /// Appends the shortened samples that are ready to `out`.
    void Push(std::span<const SHORT> block, std::vector<SHORT>& out);
    /// Appends the held samples unchanged.
    void Flush(std::vector<SHORT>& out);

private:
    size_t FindPeriod() const noexcept;

    size_t m_nMinLag = 0;
    size_t m_nMaxLag = 0;
    std::vector<SHORT> m_held;
};

/// Which post-processing stages a text passes through.
struct PostChoices {
    bool q = false;
    bool fastForward = false;
    bool echo = false;
    bool downSampling = false;  ///< resampled from the dictionary's rate to 8,000 Hz
};

/// The choices of a spoken text: Q and fast-forward as set, echo as the string says (`echo`
/// 0 or 1) or as set (-1). The speaking and WAV file roads share them, so both give the same
/// samples.
PostChoices SpeakingChoices(int echo);

/// Results of Start and Next.
namespace blocks_status {
inline constexpr int kMore = 1;
inline constexpr int kEnd = 0;
inline constexpr int kFailed = -1;
}  // namespace blocks_status

/// One text at a time spoken through the engine under one engine port (note 1).
class CSpeechBlocks {
public:
    explicit CSpeechBlocks(int enginePort) noexcept : m_iEnginePort(enginePort) {}
    ~CSpeechBlocks() { Reset(); }
    CSpeechBlocks(const CSpeechBlocks&) = delete;
    CSpeechBlocks& operator=(const CSpeechBlocks&) = delete;

    /// Hands `reading` to the engine (a text still spoken is dropped first): kMore, kEnd for
    /// an empty reading, kFailed when the engine refuses it (not open, no memory).
    int Start(std::string_view reading, const PostChoices& choices);
    /// The next samples into `out` (`written` of them): kMore while more follow (possibly
    /// with none written this time), kEnd with the last, kFailed on an engine failure.
    /// kEnd with none when no text is being spoken.
    int Next(std::span<SHORT> out, size_t& written);
    /// Drops the text being spoken and everything held.
    void Reset() noexcept;
    bool Generating() const noexcept { return m_bGenerating; }
    /// The rate of the samples handed out: 8,000 when down-sampled, else the dictionary's.
    DWORD Rate() const noexcept { return m_dwRate; }

private:
    /// Pulls the engine once and passes its samples through the stages; false on failure.
    bool Pull(size_t samples);
    void Process(std::vector<SHORT>& samples, bool last);

    int m_iEnginePort;
    bool m_bGenerating = false;
    bool m_bEngineDone = false;
    PostChoices m_choices;
    DWORD m_dwRate = 0;
    CQFilter m_q;
    CPeriodDropper m_dropper;
    CEcho m_echo;
    CStepResampler m_resampler{1, 1};
    bool m_bResampling = false;
    std::vector<SHORT> m_pulled;
    std::vector<SHORT> m_ready;  // finished samples not taken yet
    size_t m_nReadyAt = 0;
};

/// The speaking and WAV file roads' blocks: the next samples of `source` in a new movable
/// block of at most kSpeechBlockBytes (the receiver frees it with GlobalFree), `bits` 8 or 16
/// (8: unsigned, high byte + 128), widened to two channels for stereo 1 (left), 2 (right) or
/// 3 (both), mono for 0. `block` is null (and `bytes` 0) when nothing came this time.
/// Returns blocks_status (kFailed also when the memory runs out).
inline constexpr DWORD kSpeechBlockBytes = 30720;
int RenderSpeechBlock(CSpeechBlocks& source, int stereo, int bits, HGLOBAL& block, DWORD& bytes);

/// The PCM generator's engine port (note 2).
inline constexpr int kGeneratorEnginePort = 0;

/// Dictionary file names by the dictionary-info word 1..4; any other word tries High16,
/// High11, Std11 and Low11 in turn.
std::vector<std::string_view> DictionaryNamesToTry(int dictInfo);

/// Joins `port` to the engine, starting it (with the generator's port) on the first port.
/// The engine's status (engine_status::kOk when joined), traced on failure. Any int but 0
/// may be an engine port: the WAV file writer and the play time measure join under ports
/// of their own, below 0.
int StartSpeechEngine(int port);
/// Takes `port` out of the engine; the last port ends it.
void EndSpeechEngine(int port);

/// Milliseconds that `bytes` play at `bytesPerSecond` (0 for 0), in 64 bits.
uint64_t PlayTimeMs(uint64_t bytes, DWORD bytesPerSecond) noexcept;

/// The PCM generator of VMGeneratePcm.
CSpeechBlocks& PcmGenerator() noexcept;

}  // namespace kelm::driver
