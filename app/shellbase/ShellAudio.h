// The shell reaches the audio engine only through these interfaces, one per engine object
// (the player, the phrase recorder, the level meter and the mixer), holding the calls the
// frame and the view make, all made by one factory: the program's adapts the engine's
// classes; tests install doubles that log the calls and deliver scripted call-backs from a
// thread of their own (app/shellbase/testing/ShellAudioDouble.h).
#pragma once

#include <memory>

#include "lib/audio/CKelmAudioEncoder.h"
#include "lib/audio/CRecordPhrase.h"
#include "lib/audio/CVoiceDetect.h"
#include "lib/audio/IAudioPlayDispatcher.h"
#include "platform/WinTypes.h"
#include "platform/canvas/CRect.h"

namespace kelm::shell {

/// The calls the frame and the view make of the player. Threads as CAudioPlayer's: the
/// list operations from any thread but the player's own device thread.
class IShellPlayer {
public:
    virtual ~IShellPlayer() = default;
    /// The listener of the play messages (lent; null: none). Once it returns, the listener
    /// replaced is called no more (a call under way on another thread has ended), so it may
    /// go; called from a listener's own call it does not wait (lib/audio/ListenerCalls.h).
    virtual int SetAPDispatcher(IAudioPlayDispatcher* dispatcher) = 0;
    /// Queues [startMs, endMs] of a file; `userData` comes back in its play messages.
    virtual int PlayAudioFile(const char* path, ULONG startMs, ULONG endMs, ULONG userData) = 0;
    virtual void CloseAudioFile() = 0;
    /// Empties a list (0: the normal one), pausing it when asked.
    virtual int ClearAudio(ULONG list, int pause) = 0;
    /// Nonzero while a file plays.
    virtual int IsMidstPlay() = 0;
    virtual int PlayPause(ULONG list) = 0;
    virtual int PlayRestart(ULONG list) = 0;
    virtual int IsRewind() = 0;
    virtual int IsForward() = 0;
    virtual int SetRewind(int on) = 0;
    virtual int SetForward(int on) = 0;
    /// Speed step 0-10 (2: normal); -1 only reads the step in use.
    virtual int SetPlaySpeed(int step, ULONG list) = 0;
    /// The device rate the player converts to; 0: each entry's own rate.
    virtual void SetOutputFrequency(int hz) = 0;
    /// The output and source formats of the entry last started (either may be null).
    virtual void GetSoundDetail(KELMSOUNDINFO* output, KELMSOUNDINFO* source) = 0;
};

/// The calls the view makes of the phrase recorder, for recording and (the demand part) for
/// an import fed through it. Threads as CRecordPhrase's.
class IShellRecorder {
public:
    virtual ~IShellRecorder() = default;
    virtual void SetMaxFileSize(ULONG low, ULONG high) = 0;
    virtual void SetNonVoiceNoticeMills(ULONG ms) = 0;
    virtual void SetSynchronizeMode(int on) = 0;
    virtual void SetStartRecImmediate(int on) = 0;
    virtual void SetEncodeQuality(int quality) = 0;
    virtual void SetHiPassFilter(int on, int cutoffHz, int order) = 0;
    virtual void GetDetectParam(VOICELESSINFO* params) = 0;
    virtual int SetDetectParam(VOICELESSINFO* params) = 0;
    virtual void SetPhraseTailMargin(int ms) = 0;
    virtual int InitFeedData(const char* file, const KELMSOUNDINFO* format, CKelmAudioEncoder* encoder,
                             ULONG maxFeedBytes, int poolGrowth) = 0;
    virtual int FeedRecordData(UCHAR* data, ULONG* length) = 0;
    virtual int RequestShiftFile(const char* nextFile) = 0;
    virtual int DetectPhraseCompulsory() = 0;
    virtual int WaitForProcessFinish(ULONG ms) = 0;
    virtual int RecordPhraseInit(const char* file, KELMSOUNDINFO* format, int speed) = 0;
    virtual int RecordPhraseStart() = 0;
    virtual int RecordPhraseStop() = 0;
    virtual int IsMidstPause() = 0;
    /// The gain of the recorded blocks: on when `on` is 1, by `factor` (10^(dB / 20)). Any
    /// thread, also while recording.
    virtual void SetGain(int on, float factor) = 0;
};

/// The level meter the view draws on its window. UI thread, but DisplayLevelMeter and
/// ClearValue, which the recorder's thread calls.
class IShellLevelMeter {
public:
    virtual ~IShellLevelMeter() = default;
    virtual int Create(HWND window, CRect* rect, int channels, int samplesPerSec, int bytesPerSample) = 0;
    virtual void SetPaintRect(CRect* rect) = 0;
    virtual void SetSoundParam(int channels, int samplesPerSec, int bytesPerSample) = 0;
    virtual void SetColorType(int type) = 0;
    virtual void DisplayLevelMeter(const BYTE* data, int bytes) = 0;
    virtual void ClearValue() = 0;
};

/// The mixer lines the view reads and sets: the recording sources' selection, mute and
/// volume, and the play lines' volume and mute. Line ids as CMixerCtrl's; results as its.
class IShellMixer {
public:
    virtual ~IShellMixer() = default;
    virtual int GetMixerCount(UINT* count) = 0;
    virtual int OpenMixerControls(UINT mixerId, char* name, UINT size) = 0;
    virtual int CloseMixerControls() = 0;
    virtual int SetRecSelect(UINT source, LONG on) = 0;
    virtual int GetRecSelect(UINT source, LONG* on) = 0;
    virtual int SetRecMute(UINT source, LONG mute) = 0;
    virtual int GetRecMute(UINT source, LONG* mute) = 0;
    virtual int SetRecVolume(UINT source, UINT volume) = 0;
    virtual int GetRecVolume(UINT source, UINT* volume) = 0;
    virtual int SetPlayVolume(UINT source, UINT volume) = 0;
    virtual int GetPlayVolume(UINT source, UINT* volume) = 0;
    virtual int SetPlayMute(UINT source, LONG mute) = 0;
    virtual int GetPlayMute(UINT source, LONG* mute) = 0;
};

/// Makes the shell's audio objects.
class IShellAudioFactory {
public:
    virtual ~IShellAudioFactory() = default;
    virtual std::unique_ptr<IShellPlayer> CreatePlayer(IAudioPlayDispatcher* dispatcher) = 0;
    /// `codingKind` and `threadStack` as CRecordPhrase's constructor takes them.
    virtual std::unique_ptr<IShellRecorder> CreateRecorder(IRecordPhraseDispatcher* dispatcher, int codingKind,
                                                           int threadStack) = 0;
    virtual std::unique_ptr<IShellLevelMeter> CreateLevelMeter() = 0;
    virtual std::unique_ptr<IShellMixer> CreateMixer() = 0;
};

/// The factory in use: the one installed, else the program's (CAudioPlayer).
IShellAudioFactory& GetShellAudioFactory();
/// The program's own factory, whatever is installed (a test mixes real objects with doubles).
IShellAudioFactory& GetProgramAudioFactory();
/// Installs `factory` (borrowed; null: the program's again). UI thread, before the shell
/// makes its objects.
void SetShellAudioFactory(IShellAudioFactory* factory) noexcept;

}  // namespace kelm::shell
