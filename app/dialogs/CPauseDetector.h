// Finds where the closing pause of a stretch of recorded audio begins, by running its PCM
// through the recording consumer's silence detection. One detector serves many spans.
#pragma once

#include <vector>

#include "app/dialogs/CAudioSourceReader.h"
#include "lib/audio/CAudioDemand.h"
#include "lib/audio/CVoiceDetect.h"
#include "lib/audio/IAudioDemandDispatcher.h"
#include "lib/audio/KelmSoundInfo.h"
#include "platform/WinTypes.h"

/// The user's pause settings as recording and pause detection use them.
struct PauseDetectSettings {
    DWORD pauseMs = 400;    ///< how long the level must stay low to count as a pause
    float levelDb = -31.0F; ///< the level threshold
    int tailMarginMs = 100; ///< how far before the next voice a phrase ends
};

/// The tail margin of a pause length: 100 ms from 400 ms on, else a quarter of the pause.
int PauseTailMargin(DWORD pauseMs) noexcept;

/// Reads "PauseTime" (ms) and "NoiseLevel" (dB as text, read the same in every locale).
/// What cannot be used gives the default, traced: a pause missing, 0 or above 10,000 ms is
/// 400 ms; a level missing, not a number or outside -90 to 0 dB is -31 dB.
PauseDetectSettings ReadPauseDetectSettings();

/// One run: BeginFeed with the span's format, FeedData for each block, EndFeed for the
/// result: the ms (from the span's start) where its last pause begins. Two pause lengths of
/// silence are fed at the end, so a span that ends while the voice still sounds gets a pause
/// at its very end. The phrase messages come back inside the feed calls (synchronous mode),
/// so a run belongs to the thread that feeds it.
///
/// The pause start is the consumer's no-voice position: the silence's onset, found a pause
/// length later and moved back by the pause length and the tail margin, so it lies within one
/// analysis block of onset - margin.
class CPauseDetector : public IAudioDemandDispatcher {
public:
    /// With the user's settings (ReadPauseDetectSettings).
    CPauseDetector();
    /// With a pause of `pauseMs` below `levelDb`.
    CPauseDetector(DWORD pauseMs, float levelDb);

    void OnPhraseMessage(ULONG startMs, ULONG endMs, int kind) override;
    virtual ~CPauseDetector();
    CPauseDetector(const CPauseDetector&) = delete;
    CPauseDetector& operator=(const CPauseDetector&) = delete;

    /// Prepares one run for PCM of `format`: TRUE when the detection started.
    virtual BOOL BeginFeed(KELMSOUNDINFO format);
    /// TRUE while the detection takes the data.
    virtual BOOL FeedData(BYTE* data, ULONG* length);
    /// Ends the run: the start of the last pause (0xFFFFFFFF when the closing silence could
    /// not be fed).
    virtual DWORD EndFeed();
    /// The pause start of [startMs, endMs] of `path`, from the span's start: below the span's
    /// length when detection ran (length - 1 when the span has no pause), the length itself
    /// when it could not (the file missing or unreadable, a format the consumer refuses, a
    /// span starting past the file's end; 0 for a span without length). The span is decoded to 16-bit PCM at the file's own rate
    /// and channels, so 8-bit and MP3 sources are analysed like recordings; a span past the
    /// file's end is read to the end. A `cancel` event found set after a block ends reading.
    virtual DWORD DetectPhraseEnd(LPCSTR path, DWORD startMs, DWORD endMs, HANDLE cancel = nullptr);

    DWORD GetPauseMs() const noexcept { return m_dwPauseMs; }
    float GetLevelDb() const noexcept { return m_params.NonVoiceLevel; }
    int GetTailMargin() const noexcept { return m_nTailMargin; }

private:
    explicit CPauseDetector(const PauseDetectSettings& settings);

    CAudioSourceReader m_reader;
    CAudioDemand m_demand;
    VOICELESSINFO m_params{};
    DWORD m_dwPauseMs;
    std::vector<BYTE> m_silence;
    DWORD m_dwResult = 0;
    int m_nTailMargin;
    bool m_bRunning = false;
};
