// Songs rendered to PCM: the phoneme events and pitch points of one phrase (SongScore.h)
// laid as a unit command stream over the engine's dictionary and pulled out block by block
// (VLGenerateSong), whole songs walked phrase by phrase into a WAV file or one PCM block,
// and PCM blocks and WAV files mixed.
//
// Design notes:
// (1) A phrase becomes a timed clause: a consonant event and the vowel after it one mora,
//     a vowel alone a mora without consonant, a pause ("Q ") a pause of its length, the
//     geminate its silence, a long vowel the vowel before it. Its pitch points (one per
//     8 ms) are the contour, each frequency an index of the pitch period table; the
//     phrase's volume event gives its gain.
// (2) The song generator is the driver's one (not thread safe, as the score reader). A
//     block holds at most 30,720 bytes of mono samples before its post-processing; what a
//     chunk gives beyond that waits for the next block.
// (3) Rendering a song changes only what the caller asked: VLSongWaveFileMake and
//     SongToPcm_Mix put back the song parameters, transposition, stereo and file sample size
//     they set for the song.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/WinTypes.h"
#include "platform/res/Resource.h"
#include "speech/driver/quodrv32.h"

namespace kelm::driver {

/// The largest block of mono samples VLGenerateSong hands out, in bytes.
inline constexpr DWORD kSongBlockBytes = 30720;

/// Test seam: the n-th phrase start from now fails as a generator error (0 disarms).
void FailNthSongPhraseForTesting(int n);

/// How rendering a whole song ended.
enum class SongRenderEnd { Done, Unparsed, Empty, GeneratorFailed, Refused };

/// Parses `score` with the current song settings and hands every block of every phrase
/// (post-processed as VLGenerateSong does, but never down-sampled: the samples keep the
/// dictionary's rate) to `sink`, which returns false to stop (Refused).
/// Unparsed: the reader failed; Empty: nothing to sing.
SongRenderEnd RenderSong(const char* score, int voice, const std::function<bool(const BYTE*, DWORD)>& sink);

/// Two PCM blocks of `bits` (8 unsigned or 16 signed) mixed: a mono block beside a stereo
/// one is widened (each sample to both channels); the common length is summed (16 bits
/// saturated, 8 bits min(max(a + b - 128, 1), 255)) and the longer block's rest copied.
/// `stereo` tells whether the result has two channels.
std::vector<BYTE> MixPcm(std::span<const BYTE> a, bool aStereo, std::span<const BYTE> b, bool bStereo, int bits,
                         bool& stereo);

/// A song sung block by block for the wave device: its score parsed at a transposition,
/// its phrases walked through the song generator. Blocks as RenderSpeechBlock gives them.
class CSongBlocks {
public:
    CSongBlocks() = default;
    ~CSongBlocks();
    CSongBlocks(const CSongBlocks&) = delete;
    CSongBlocks& operator=(const CSongBlocks&) = delete;

    /// Parses `score` (CP932) with the song settings but `transposition` (put back after) for
    /// voice section `voice` (0 first, else second); false when the reader fails.
    bool Start(std::string_view score, int transposition, int voice);
    /// The next block (null when nothing came): blocks_status of SpeechBlocks.h.
    int Next(int stereo, int bits, HGLOBAL& block, DWORD& bytes);
    /// Drops the song.
    void Reset() noexcept;
    /// True when the score held nothing to sing (or the song is done).
    bool Empty() const noexcept { return m_bDone; }

private:
    PhonemeEvent* m_events = nullptr;
    PitchPoint* m_points = nullptr;
    const PhonemeEvent* m_at = nullptr;
    const PitchPoint* m_pointAt = nullptr;
    int m_voice = 0;
    bool m_bInPhrase = false;
    bool m_bDone = true;
};

// The WAV writer's parts the song file uses (WaveFile.cpp).

/// The sample size asked for the next file (WaveFileMakeSampSize), and the song blocks'.
int RequestedFileBits() noexcept;
/// Appends bytes to the file being written; false on a short write (nothing is deleted).
bool AppendToWaveFile(const BYTE* bytes, DWORD size) noexcept;
/// Closes and deletes the file being written; gives `result`.
int AbandonWaveFile(int result) noexcept;

}  // namespace kelm::driver
