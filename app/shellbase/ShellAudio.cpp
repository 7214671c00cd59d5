/*
 * Connects the shell's audio interfaces to the engine's classes. Each adapter holds one engine
 * object by value and forwards calls to it, handing results back unchanged, so callers must read
 * return codes by the engine's meaning. The shell asks GetShellAudioFactory for a factory and gets
 * its objects from it as unique_ptrs to the interfaces. That factory is the installed one if there
 * is one, else a shared program factory. Installing another affects later requests only; objects
 * already made keep their implementation.
 */
#include "app/shellbase/ShellAudio.h"

#include "lib/audio/CAudioPlayer.h"
#include "lib/audio/CLevelPaint.h"
#include "lib/audio/CMixerCtrl.h"

namespace {

/// IShellPlayer over the engine's file player.
class PlayerAdapter final : public kelm::shell::IShellPlayer {
public:
    // The listener goes straight into the engine object's constructor, so it is in place before
    // the first call can be made through the interface.
    explicit PlayerAdapter(IAudioPlayDispatcher* dispatcher) : m_player(dispatcher) {}

    int SetAPDispatcher(IAudioPlayDispatcher* dispatcher) override { return m_player.SetAPDispatcher(dispatcher); }
    int PlayAudioFile(const char* path, ULONG startMs, ULONG endMs, ULONG userData) override
    {
        return m_player.PlayAudioFile(path, startMs, endMs, userData);
    }
    void CloseAudioFile() override { m_player.CloseAudioFile(); }
    int ClearAudio(ULONG list, int pause) override { return m_player.ClearAudio(list, pause); }
    int IsMidstPlay() override { return m_player.IsMidstPlay(); }
    int PlayPause(ULONG list) override { return m_player.PlayPause(list); }
    int PlayRestart(ULONG list) override { return m_player.PlayRestart(list); }
    int IsRewind() override { return m_player.IsRewind(); }
    int IsForward() override { return m_player.IsForward(); }
    int SetRewind(int on) override { return m_player.SetRewind(on); }
    int SetForward(int on) override { return m_player.SetForward(on); }
    int SetPlaySpeed(int step, ULONG list) override { return m_player.SetPlaySpeed(step, list); }
    void SetOutputFrequency(int hz) override { m_player.SetOutputFrequency(hz); }
    // Both pointers have the same type, so the compiler would not notice them swapped: output
    // comes first, source second.
    void GetSoundDetail(KELMSOUNDINFO* output, KELMSOUNDINFO* source) override
    {
        m_player.GetSoundDetail(output, source);
    }

private:
    // Held by value, so deleting the adapter through its IShellPlayer pointer also destroys the
    // engine player; the interface's virtual destructor makes that work.
    CAudioPlayer m_player;
};

// Puts both ways of using the recorder, recording from a device and being fed data, on one engine
// object, so settings made through the setters reach the same CRecordPhrase whichever way is used.
class RecorderAdapter final : public kelm::shell::IShellRecorder {
public:
    // Coding kind and thread stack are constructor arguments of the engine object and have no
    // setter here; changing either means making a new recorder.
    RecorderAdapter(IRecordPhraseDispatcher* dispatcher, int codingKind, int threadStack)
        : m_recorder(dispatcher, codingKind, threadStack)
    {
    }

    void SetMaxFileSize(ULONG low, ULONG high) override { m_recorder.SetMaxFileSize(low, high); }
    void SetNonVoiceNoticeMills(ULONG ms) override { m_recorder.SetNonVoiceNoticeMills(ms); }
    void SetSynchronizeMode(int on) override { m_recorder.SetSynchronizeMode(on); }
    void SetStartRecImmediate(int on) override { m_recorder.SetStartRecImmediate(on); }
    void SetEncodeQuality(int quality) override { m_recorder.SetEncodeQuality(quality); }
    void SetHiPassFilter(int on, int cutoffHz, int order) override { m_recorder.SetHiPassFilter(on, cutoffHz, order); }
    void GetDetectParam(VOICELESSINFO* params) override { m_recorder.GetDetectParam(params); }
    int SetDetectParam(VOICELESSINFO* params) override { return m_recorder.SetDetectParam(params); }
    void SetPhraseTailMargin(int ms) override { m_recorder.SetPhraseTailMargin(ms); }
    int InitFeedData(const char* file, const KELMSOUNDINFO* format, CKelmAudioEncoder* encoder, ULONG maxFeedBytes,
                     int poolGrowth) override
    {
        return m_recorder.InitFeedData(file, format, encoder, maxFeedBytes, poolGrowth);
    }
    int FeedRecordData(UCHAR* data, ULONG* length) override { return m_recorder.FeedRecordData(data, length); }
    int RequestShiftFile(const char* nextFile) override { return m_recorder.RequestShiftFile(nextFile); }
    int DetectPhraseCompulsory() override { return m_recorder.DetectPhraseCompulsory(); }
    int WaitForProcessFinish(ULONG ms) override { return m_recorder.WaitForProcessFinish(ms); }
    int RecordPhraseInit(const char* file, KELMSOUNDINFO* format, int speed) override
    {
        return m_recorder.RecordPhraseInit(file, format, speed);
    }
    int RecordPhraseStart() override { return m_recorder.RecordPhraseStart(); }
    int RecordPhraseStop() override { return m_recorder.RecordPhraseStop(); }
    int IsMidstPause() override { return m_recorder.IsMidstPause(); }
    // Turns the single call into two field writes, the one place here where an adapter does more
    // than forward. The factor is linear, not in dB: +20 dB arrives as 10, 0 dB as 1 and -20 dB as
    // 0.1.
    void SetGain(int on, float factor) override
    {
        // The factor goes first, so that between the two assignments a switch just turned on is
        // not paired with the previous factor. Switching off still stores the factor passed.
        m_recorder.m_fGainFactor = factor;
        m_recorder.m_iGainSwitch = on;
    }

private:
    CRecordPhrase m_recorder;
};

// Creation is in two steps: the factory builds the meter without arguments, and the window,
// rectangle and sound format arrive later through Create.
class LevelMeterAdapter final : public kelm::shell::IShellLevelMeter {
public:
    int Create(HWND window, CRect* rect, int channels, int samplesPerSec, int bytesPerSample) override
    {
        return m_meter.Create(window, rect, channels, samplesPerSec, bytesPerSample);
    }
    void SetPaintRect(CRect* rect) override { m_meter.SetPaintRect(rect); }
    void SetSoundParam(int channels, int samplesPerSec, int bytesPerSample) override
    {
        // Three plain ints in a row: a changed order would still compile, so keep channels, rate
        // and bytes per sample in step with the interface and with Create above.
        m_meter.SetSoundParam(channels, samplesPerSec, bytesPerSample);
    }
    void SetColorType(int type) override { m_meter.SetColorType(type); }
    void DisplayLevelMeter(const BYTE* data, int bytes) override { m_meter.DisplayLevelMeter(data, bytes); }
    void ClearValue() override { m_meter.ClearValue(); }

private:
    CLevelPaint m_meter;
};

// Setters take values and getters fill the caller's variable through a pointer; the int returned
// is the engine's result, not the setting read.
class MixerAdapter final : public kelm::shell::IShellMixer {
public:
    int GetMixerCount(UINT* count) override { return m_mixer.GetMixerCount(count); }
    int OpenMixerControls(UINT mixerId, char* name, UINT size) override
    {
        return m_mixer.OpenMixerControls(mixerId, name, size);
    }
    int CloseMixerControls() override { return m_mixer.CloseMixerControls(); }
    int SetRecSelect(UINT source, LONG on) override { return m_mixer.SetRecSelect(source, on); }
    int GetRecSelect(UINT source, LONG* on) override { return m_mixer.GetRecSelect(source, on); }
    int SetRecMute(UINT source, LONG mute) override { return m_mixer.SetRecMute(source, mute); }
    int GetRecMute(UINT source, LONG* mute) override { return m_mixer.GetRecMute(source, mute); }
    int SetRecVolume(UINT source, UINT volume) override { return m_mixer.SetRecVolume(source, volume); }
    int GetRecVolume(UINT source, UINT* volume) override { return m_mixer.GetRecVolume(source, volume); }
    int SetPlayVolume(UINT source, UINT volume) override { return m_mixer.SetPlayVolume(source, volume); }
    int GetPlayVolume(UINT source, UINT* volume) override { return m_mixer.GetPlayVolume(source, volume); }
    int SetPlayMute(UINT source, LONG mute) override { return m_mixer.SetPlayMute(source, mute); }
    int GetPlayMute(UINT source, LONG* mute) override { return m_mixer.GetPlayMute(source, mute); }

private:
    CMixerCtrl m_mixer;
};

// Has no state of its own, so one instance can serve every caller. A new engine object for the
// shell needs an interface, an adapter above and a create method here; other factories must then
// implement that method too.
class ProgramAudioFactory final : public kelm::shell::IShellAudioFactory {
public:
    std::unique_ptr<kelm::shell::IShellPlayer> CreatePlayer(IAudioPlayDispatcher* dispatcher) override
    {
        // Ownership passes to the caller; the factory keeps no reference to what it makes.
        return std::make_unique<PlayerAdapter>(dispatcher);
    }
    std::unique_ptr<kelm::shell::IShellRecorder> CreateRecorder(IRecordPhraseDispatcher* dispatcher, int codingKind,
                                                                int threadStack) override
    {
        return std::make_unique<RecorderAdapter>(dispatcher, codingKind, threadStack);
    }
    std::unique_ptr<kelm::shell::IShellLevelMeter> CreateLevelMeter() override
    {
        return std::make_unique<LevelMeterAdapter>();
    }
    std::unique_ptr<kelm::shell::IShellMixer> CreateMixer() override { return std::make_unique<MixerAdapter>(); }
};

// Borrowed and never deleted here; null stands for the program's factory. It has no lock, which is
// why it has to be set before the shell starts making objects.
kelm::shell::IShellAudioFactory* g_installed = nullptr;

}  // namespace

// Looks at the pointer on each call, so a reference kept from an earlier call does not follow a
// later installation.
kelm::shell::IShellAudioFactory& kelm::shell::GetShellAudioFactory()
{
    return g_installed ? *g_installed : GetProgramAudioFactory();
}

// Ignores g_installed, so an installed factory can call this to obtain real objects without being
// led back to itself. The static is built on first use, and the language makes that first use
// thread-safe.
kelm::shell::IShellAudioFactory& kelm::shell::GetProgramAudioFactory()
{
    static ProgramAudioFactory program;
    return program;
}

// Replaces the pointer only. The installed factory must outlive its installation: pass null before
// destroying it, or the next GetShellAudioFactory call returns a dangling reference.
void kelm::shell::SetShellAudioFactory(IShellAudioFactory* factory) noexcept { g_installed = factory; }
