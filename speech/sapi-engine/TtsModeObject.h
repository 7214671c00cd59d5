// One open voice of the engine: the mode object a client's Select makes for a voice mode
// and an audio destination. It holds the dictionaries and a driver port, the agreed wave
// format, the eight voices' setting records and the queue of texts, and answers the
// client through small interface objects that share its one reference count.
//
// Design notes:
// (1) Creation never asks the user anything: without a dictionary folder, a driver port
//     or a wave format the destination takes, it fails (traced) with E_FAIL, or with the
//     destination's own answer for a refused format; E_OUTOFMEMORY only for memory.
// (2) The wave format is what the client gets, exactly: the driver's rate; 8,000 Hz for
//     the telephone voices (the driver's down-sampling); or, when the destination refuses
//     the driver's rate, half of it, the renderer then keeping every second sample.
// (3) The setting records are read from the engine's settings ("SAPI0".."SAPI7") as
//     stored and written back when the object goes; a malformed record is read up to its
//     first bad field, the rest taking the defaults.
// (4) Notices to the registered notify sinks (attribute changes, audio start and stop, the
//     mouth frames) come on the thread of the engine's hidden window, the thread that
//     made the object, from posted messages; a sink may register or unregister from a
//     notice. No lock of the object is held while a sink is called.
// (5) The speaking itself is the worker's (IModeWorker): the object queues the texts,
//     keeps the claimed and paused rules of the destination and tells the worker to
//     start, pause, reset and stop (ModeWorker.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/com/Sapi4.h"
#include "platform/ui/WinUser.h"
#include "speech/sapi-engine/VoiceSetting.h"

namespace kelm::velsapi {

/// What the mode object asks of the thread that speaks its texts. Called on the client's
/// thread (Stop also from the destructor).
class IModeWorker {
public:
    virtual ~IModeWorker() = default;
    /// A text was queued or the audio resumed: make the worker if there is none and let
    /// it work unless the mode is paused.
    virtual void Start() = 0;
    /// Holds the worker at its next step (bounded wait for it to be idle).
    virtual void Pause() = 0;
    /// Drops the item being spoken; true when the worker was busy with one.
    virtual bool Reset() = 0;
    /// Lets a paused worker go on.
    virtual void Resume() = 0;
    /// Ends the worker and waits for its thread; nothing of the mode is used after it.
    virtual void Stop() = 0;
};

/// One queued text of TextData: a copy of the client's bytes (two zero bytes after them),
/// its buffer sink (one reference, or null), whether TextDataStarted was sent, and its
/// character set (0 text, 2 engine phonetic).
struct QueuedText {
    DWORD serial = 0;  ///< tells an entry from one queued after a reset in its place
    std::vector<BYTE> bytes;
    ITTSBufNotifySinkW* sink = nullptr;
    bool started = false;
    VOICECHARSET charset = CHARSET_TEXT;
};

/// The rate arithmetic of the wave format (design note 2).
struct WaveChoice {
    DWORD rate = 0;
    WORD bits = 16;
    bool downSampling = false;  ///< the driver makes 8,000 Hz from its own rate
    bool halving = false;       ///< every second sample of the driver's rate
};

/// The engine's record string of a setting: thirteen comma-separated integers.
std::string FormatSettingRecord(const VoiceSetting& setting);
/// Reads a record string over the stored default "2,6,0,7,0,0,1,0,0,0,0,0,0": fields in
/// order up to the first one that is not an integer; the rest keep the default's
/// (design note 3).
VoiceSetting ParseSettingRecord(std::string_view text);

/// The period of the mouth animation's timer at a speed (words per minute).
DWORD MouthTimerMs(DWORD speed) noexcept;

class TtsModeObject;

/// One conversion at a time in the process (quolib32 keeps one analysis state), and one
/// rendering (the driver keeps one generator): held around VMConvert and VMGeneratePcm.
std::mutex& ConvertLock();
std::recursive_mutex& RenderLock();

/// Makes the mode object of `mode` (0..7) on the client's audio object (design notes 1,
/// 2): E_INVALIDARG for a null pointer or a mode out of range. On success *central holds
/// its ITTSCentralW (one reference), the object's identity.
HRESULT CreateModeObject(size_t mode, IUnknown* audio, ITTSCentralW** central);
/// Makes the worker of a mode object that has just been made (null: none).
using WorkerFactory = std::unique_ptr<IModeWorker> (*)(TtsModeObject& mode);
/// The worker factory of every mode object made from now on (null: the engine's own,
/// MakeModeWorker).
void SetWorkerFactory(WorkerFactory factory) noexcept;

/// The engine's dictionary folder as the engine looks for it first: the folder of its
/// module. A test may point it elsewhere ("" again: the module's).
void SetEngineFolderForTesting(const std::string& folder);

/// The mode object's state that its worker reads and changes. Members are the worker's to
/// use as their comments say.
class TtsModeObject {
public:
    virtual ~TtsModeObject() = default;

    /// The queue: entry 0 is the text being spoken. Under QueueLock().
    std::vector<QueuedText>& Queue() noexcept { return m_queue; }
    std::mutex& QueueLock() noexcept { return m_queueLock; }

    IAudio* Audio() const noexcept { return m_pAudio; }
    IAudioDest* AudioDest() const noexcept { return m_pAudioDest; }
    int Port() const noexcept { return m_iPort; }
    size_t ModeNumber() const noexcept { return m_nMode; }
    const WaveChoice& Wave() const noexcept { return m_wave; }
    /// The record of the mode's own voice. Read and changed under SettingsLock() (the tag
    /// interpreter runs under it; it is re-entrant, as a tag's attribute notice may store
    /// the record again on the same thread).
    VoiceSetting& ModeSetting() noexcept { return m_settings[m_nMode]; }
    std::recursive_mutex& SettingsLock() noexcept { return m_settingsLock; }

    /// Applies the voice settings of the mode to the driver (female flag, intonation and
    /// Q by mode, then the record's words), and its down-sampling switch.
    void ApplyVoiceSettings();
    /// The mode as the control tags change it (its attributes, record and emphasis).
    virtual IModeAttributes& TagTarget() = 0;
    /// The current audio position (0 when the destination gives none).
    QWORD Position() const
    {
        QWORD position = 0;
        if (m_pAudio) m_pAudio->PosnGet(&position);
        return position;
    }

    /// Flags shared with the worker.
    std::atomic<bool> m_bClaimed{false};
    std::atomic<bool> m_bPaused{false};
    std::atomic<bool> m_bHasWork{false};
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bResetDuringPause{false};
    std::atomic<bool> m_bEmphasis{false};
    std::atomic<DWORD> m_dwFreeSpace{0};

protected:
    TtsModeObject() = default;

    std::mutex m_queueLock;
    std::vector<QueuedText> m_queue;
    IAudio* m_pAudio = nullptr;
    IAudioDest* m_pAudioDest = nullptr;
    int m_iPort = 0;
    size_t m_nMode = 0;
    WaveChoice m_wave;
    std::recursive_mutex m_settingsLock;
    VoiceSetting m_settings[8];
};

}  // namespace kelm::velsapi
