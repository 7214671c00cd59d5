// The file player: the playback source over the wave player, with one decoder of each kind
// chosen by the file's name and a volume control of 101 steps.
#pragma once

#include <memory>

#include "lib/audio/CAudioSupply.h"
#include "lib/audio/CHrdPlayer.h"
#include "lib/audio/CKelmCdaDecoder.h"
#include "lib/audio/CKelmMp3MulDec.h"
#include "lib/audio/CKelmWavDecoder.h"
#include "lib/audio/IAudioPlayDispatcher.h"
#include "lib/audio/IHrdAudioDispatcher.h"
#include "lib/book/CHrdList.h"
#include "lib/book/CProtoElement.h"
#include "platform/CString.h"
#include "platform/WinTypes.h"

/// A ".wav" file the player has looked into, with the decoder its header asked for. Keyed on
/// the path and the file's size and modification time, so that a file replaced later is
/// looked into again.
class CAPWavFileElement : public CProtoElement {
public:
    CString m_strPath;
    CKelmAudioDecoder* m_pDecoder = nullptr;  // one of the player's own
    uint64_t m_ullSize = 0;
    uint64_t m_ullWriteTime = 0;
};

/// Plays ranges of WAV (PCM and the ADPCM variant, or MPEG audio in a RIFF wave file),
/// MPEG audio and CD audio files through a CHrdPlayer on the process's wave backend, and
/// reports to one IAudioPlayDispatcher.
///
/// Design notes:
/// (1) The decoder is chosen by the extension of the path's last component, without regard
///     to case: ".wav" (then by its header's format tag), ".mp3", ".mp2", ".mpg", ".mpeg",
///     ".cda"; anything else has none and its entry ends with status -3.
/// (2) The destructor stops playing and the supply's threads while the wave player and the
///     decoders still exist, so no thread ever uses a destroyed decoder.
///
/// Threads: as CAudioSupply. The wave player's data thread calls OnRequestData.
class CAudioPlayer : public CAudioSupply, public IHrdAudioDispatcher {
public:
    explicit CAudioPlayer(IAudioPlayDispatcher* dispatcher);
    CAudioPlayer(const CAudioPlayer&) = delete;
    CAudioPlayer& operator=(const CAudioPlayer&) = delete;

    /// Tells the dispatcher, sets up ten device and ten extra buffers and starts the wave
    /// player with `format`: 1, or 0 when it refuses (a sixth player playing at once too).
    int OnPlayStart(KELMSOUNDINFO* format) override;
    /// Stops the wave player, then tells the dispatcher; PlayStop's result.
    int OnPlayStop() override;
    ~CAudioPlayer() override;

    /// The normal list's listener and this player's dispatcher; returns 1. Waits as
    /// SetASDispatcher: once it returns, the one replaced hears nothing more (except when
    /// called on a thread inside a listener's call).
    virtual int SetAPDispatcher(IAudioPlayDispatcher* dispatcher);
    /// Queues [startMs, endMs] of `path` at the tail of the normal list with the decoder its
    /// name asks for (none: the entry ends with status -3); SetAudioFile's result.
    virtual int PlayAudioFile(const char* path, ULONG startMs, ULONG endMs, ULONG userData);
    /// The output format of the last start; changes when an entry starts.
    virtual KELMSOUNDINFO* GetSoundInfo();
    /// 1 while the wave player plays.
    virtual int IsMidstPlay();
    /// Closes the files the three decoders hold.
    virtual void CloseAudioFile();
    /// For 0 ... 100: the level, and the normal list's volume rate from the table; other
    /// values change nothing. Returns the level.
    virtual int SetVolumeLevel(int level);
    virtual int GetVolumeLevel();

    /// The decoder for `path` (design note 1); null when none fits.
    CKelmAudioDecoder* GetAudioDecoder(const char* path);

    // IHrdAudioDispatcher, for the wave player.
    int OnRequestData(UCHAR* buffer, ULONG* length, ULONG* value) override;
    int OnRecordedData(UCHAR* data, ULONG length) override { return 0; }

private:
    /// The decoder a ".wav" file's header asks for, remembered per path, size and time.
    CKelmAudioDecoder* WavFileDecoder(const char* path);

    std::atomic<IAudioPlayDispatcher*> m_pAPDispatcher;
    KELMSOUNDINFO m_soundInfo{};
    CKelmWavDecoder m_wavDecoder;
    CKelmMp3MulDec m_mp3Decoder;
    CKelmCdaDecoder m_cdaDecoder;
    float m_fVolumeTable[101] = {};
    std::atomic<int> m_iVolumeLevel{100};
    CRITICAL_SECTION m_csWavFiles;
    CHrdList m_wavFileList;
    std::unique_ptr<CHrdPlayer> m_pPlayer;  // last: the decoders outlive it
};
