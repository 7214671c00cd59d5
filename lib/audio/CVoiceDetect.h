// Pause detection on 16-bit PCM, block by block, for cutting recordings into phrases.
#pragma once

#include <cstdint>

#include "lib/audio/KelmSoundInfo.h"
#include "platform/WinTypes.h"

/// Pause-detection parameters: three 32-bit fields in this order.
struct VOICELESSINFO {
    DWORD NonVoiceMills;   // ms the level must stay low to count as a pause
    DWORD NonVoiceFreq;    // Hz, a zero-crossing frequency: kept and reported, not used
    float NonVoiceLevel;   // dB relative to full scale: the level threshold
};

static_assert(sizeof(VOICELESSINFO) == 12, "three 32-bit fields");

/// Decides whether blocks of 16-bit PCM are in a pause: a run of consecutive blocks whose
/// peak stays at or below the level threshold, covering NonVoiceMills. Also keeps the loudest
/// peak since the last query. Holds only its parameters and counters; one thread at a time.
///
/// The boundary rule: a pause is the fewest whole quiet blocks that last at least
/// NonVoiceMills (its length in blocks rounded up, a block lasting blockSamples / (channels x
/// rate) seconds exactly), so a stretch shorter than asked is never reported, and one at
/// least a block longer than asked always is; between the two, it depends on where the
/// blocks fall. Quiet samples of a block that is not quiet as a whole never count.
class CVoiceDetect {
public:
    CVoiceDetect();
    virtual ~CVoiceDetect();

    /// Copies the format and parameters when given; then refuses (0, detector disabled) a
    /// block under one millisecond of audio (negative and 0 included), a rate or channel
    /// count of 0, or samples other than 2 bytes. Otherwise derives the thresholds, resets,
    /// enables itself and returns 1. blockSamples counts samples over all channels.
    int InitVoiceDetect(int blockSamples, const KELMSOUNDINFO* format, const VOICELESSINFO* params);
    /// Takes the parameters when given and traces them; when enabled, derives the thresholds
    /// again and resets. Returns 1.
    int SetDetectParam(const VOICELESSINFO* params);
    /// Copies the parameters out (nothing for null).
    void GetVoiceLessInfo(VOICELESSINFO* params) const;
    /// 1 when this block (the block length given to InitVoiceDetect) completes or continues a
    /// pause, else 0; always 0 while disabled. The first quiet block after a reset already
    /// reports a pause; after a loud block the full pause count of quiet blocks is needed. A
    /// block whose peak equals the threshold is quiet.
    int IsVoiceLess(const short* block);
    /// The loudest peak since the last query in whole dB below full scale (-100 when no sound
    /// above digital silence came) and the threshold in whole dB; then clears the peak.
    /// Returns 1.
    int GetLastMaxPhrasedB(int* peakdB, int* thresholddB);
    /// Clears the peak and sets the quiet-block counter to the pause count.
    void Reset();
    /// Disables the detector.
    void Delete();

protected:
    /// Sign changes between neighbouring samples (a zero sample is neither sign).
    static int ZeroCrossDetect(const short* samples, int count);

private:
    void CalcParameter();

    VOICELESSINFO m_params;
    KELMSOUNDINFO m_format;
    int m_iBlockSamples = 2048;
    int m_iZeroCrossThreshold = 0;
    int m_iPauseBlocks = 0;
    int m_iQuietBlocks = 0;
    int64_t m_nSquaredThreshold = 0;
    const int m_iFullScale = 32767;
    bool m_bEnabled = false;
    int64_t m_nMaxSquaredPeak = 0;
    char m_szTrace[160] = {};
};
