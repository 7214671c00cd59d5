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

/// One run: BeginFeed with the span's format, FeedData for each block, EndFeed for the
/// result: the ms (from the span's start) where its last pause begins. Two pause lengths of
/// silence are fed at the end, so a span that ends while the voice still sounds gets a pause
/// at its very end. The phrase messages come back inside the feed calls (synchronous mode),
/// so a run belongs to the thread that feeds it.
class CPauseDetector : public IAudioDemandDispatcher {
public:
    /// pauseMs: how long the level must stay below levelDb to count as a pause.
    explicit CPauseDetector(DWORD pauseMs = 400, float levelDb = -31.0f);
    virtual ~CPauseDetector();
    CPauseDetector(const CPauseDetector&) = delete;
    CPauseDetector& operator=(const CPauseDetector&) = delete;

    void OnPhraseMessage(ULONG startMs, ULONG endMs, int kind) override;
    /// Prepares one run for PCM of `format`: TRUE when the detection started.
    virtual BOOL BeginFeed(KELMSOUNDINFO format);
    /// TRUE while the detection takes the data.
    virtual BOOL FeedData(BYTE* data, ULONG* length);
    /// Ends the run: the start of the last pause (0xFFFFFFFF when the closing silence could
    /// not be fed).
    virtual DWORD EndFeed();
    /// The pause start of [startMs, endMs] of `path`, from the span's start: below the span's
    /// length when detection ran (length - 1 when the span has no pause), the length itself
    /// when the file could not be read. A set `cancel` event ends reading early.
    virtual DWORD DetectPhraseEnd(LPCSTR path, DWORD startMs, DWORD endMs, HANDLE cancel = nullptr);

private:
    CAudioSourceReader m_reader;
    CAudioDemand m_demand;
    VOICELESSINFO m_params{};
    DWORD m_dwPauseMs;
    std::vector<BYTE> m_silence;
    DWORD m_dwResult = 0;
    bool m_bRunning = false;
};
