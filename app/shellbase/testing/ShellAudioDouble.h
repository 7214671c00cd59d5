// Test doubles of the shell's audio objects: they log every call in order ("PlayPause 0",
// "RecordPhraseInit a.mp3 1"...) and deliver scripted call-backs (play messages, phrase
// messages, recorded blocks) from a thread of their own, as the engine does. Any thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/shellbase/ShellAudio.h"
#include "lib/audio/ListenerCalls.h"

namespace kelm::shell::testing {

/// The calls of one double, in order.
class CallLog {
public:
    void Log(std::string entry);
    /// The calls logged since the last take.
    std::vector<std::string> TakeLog();

private:
    std::mutex m_lock;
    std::vector<std::string> m_log;
};

/// The doubles' making and deleting, in order, across all of them ("player made",
/// "recorder deleted"...).
CallLog& LifecycleLog();

/// Runs call-back scripts one after another on threads of their own.
class Delivery {
public:
    ~Delivery() { Wait(); }
    /// Runs `script` on a new thread once the earlier script has ended.
    void Start(std::function<void()> script);
    /// Waits until every script started so far has ended.
    void Wait();

private:
    std::mutex m_lock;
    std::thread m_thread;
};

/// One scripted play message: its kind (3 file opened, 2 heard, 1 ended, 0 released, -1 list
/// empty, -2 read error) and the entry's user data.
struct PlayMessage {
    int kind;
    ULONG userData;
};

/// A player that plays nothing; IsMidstPlay answers what the test set. It keeps the user
/// data of the files queued as the engine keeps its list: ClearAudio releases each (message
/// 0) on the calling thread before it returns, and PlayOut plays the first ones out.
class PlayerDouble final : public IShellPlayer, public CallLog {
public:
    explicit PlayerDouble(IAudioPlayDispatcher* dispatcher) : m_pDispatcher(dispatcher)
    {
        LifecycleLog().Log("player made");
    }
    ~PlayerDouble() override
    {
        m_delivery.Wait();
        LifecycleLog().Log("player deleted");
    }

    void SetMidstPlay(int playing);
    /// Delivers `messages` in order, from a thread of its own, to the dispatcher of that
    /// moment, after the messages given before. SetAPDispatcher waits as the engine's (a call
    /// under way on another thread ends first; none on its own): the listener it replaced
    /// hears nothing after it returns.
    void Deliver(std::vector<PlayMessage> messages);
    void WaitDelivered() { m_delivery.Wait(); }
    /// Delivers, from the delivery thread, for each of the first `count` files queued (those
    /// there are): 2 heard, 1 ended, 0 released; they leave the list.
    void PlayOut(size_t count);
    /// The user data of the files queued and not released, in order.
    std::vector<ULONG> Queued();
    /// Waits until `count` files in all were queued since the player was made (true), or
    /// until an idle minute has passed without it (false: a hang, not a measure of time).
    bool WaitForQueuedTotal(size_t count);
    size_t QueuedTotal();
    /// The formats GetSoundDetail copies.
    void SetSoundDetail(const KELMSOUNDINFO& output, const KELMSOUNDINFO& source);

    int SetAPDispatcher(IAudioPlayDispatcher* dispatcher) override;
    int PlayAudioFile(const char* path, ULONG startMs, ULONG endMs, ULONG userData) override;
    void CloseAudioFile() override;
    int ClearAudio(ULONG list, int pause) override;
    int IsMidstPlay() override;
    int PlayPause(ULONG list) override;
    int PlayRestart(ULONG list) override;
    int IsRewind() override;
    int IsForward() override;
    int SetRewind(int on) override;
    int SetForward(int on) override;
    int SetPlaySpeed(int step, ULONG list) override;
    void SetOutputFrequency(int hz) override;
    void GetSoundDetail(KELMSOUNDINFO* output, KELMSOUNDINFO* source) override;

private:
    kelm::audio::ListenerCalls m_listenerCalls;  // the deliveries and releases under way
    std::mutex m_lock;      // guards the state below
    std::condition_variable m_queuedChanged;
    IAudioPlayDispatcher* m_pDispatcher;
    std::vector<ULONG> m_queued;
    size_t m_nQueuedTotal = 0;
    KELMSOUNDINFO m_output{};
    KELMSOUNDINFO m_source{};
    int m_nMidstPlay = 0;
    int m_nRewind = 0;
    int m_nForward = 0;
    Delivery m_delivery;  // last: its thread ends before the rest goes
};

/// One scripted call-back of the recorder: a phrase message (start, end, kind), or a
/// recorded block when `block` is set (an empty one is the end of the stream: null, 0).
struct RecorderEvent {
    ULONG startMs = 0;
    ULONG endMs = 0;
    int kind = 0;
    bool block = false;
    std::vector<UCHAR> data;
};

/// A recorder that records nothing: every call logs and succeeds (1) unless the test gave
/// it another result; IsMidstPause answers what the test set. RecordPhraseStop delivers the
/// events the test gave for it from the delivery thread, as the engine ends a stream, and
/// WaitForProcessFinish waits for the deliveries as the engine waits for its threads.
class RecorderDouble final : public IShellRecorder, public CallLog {
public:
    explicit RecorderDouble(IRecordPhraseDispatcher* dispatcher) : m_pDispatcher(dispatcher)
    {
        LifecycleLog().Log("recorder made");
    }
    ~RecorderDouble() override
    {
        m_delivery.Wait();
        LifecycleLog().Log("recorder deleted");
    }

    void SetMidstPause(int paused);
    /// Delivers `events` in order from a thread of its own, after those given before.
    void Deliver(std::vector<RecorderEvent> events);
    /// What `call` ("RecordPhraseInit", "RecordPhraseStart", "WaitForProcessFinish"...)
    /// answers from now on; WaitForProcessFinish answering other than 1 does not wait.
    void SetResult(const std::string& call, int result);
    /// The events each RecordPhraseStop delivers from now on (none at first).
    void SetStopEvents(std::vector<RecorderEvent> events);
    void WaitDelivered() { m_delivery.Wait(); }

    void SetMaxFileSize(ULONG low, ULONG high) override;
    void SetNonVoiceNoticeMills(ULONG ms) override;
    void SetSynchronizeMode(int on) override;
    void SetStartRecImmediate(int on) override;
    void SetEncodeQuality(int quality) override;
    void SetHiPassFilter(int on, int cutoffHz, int order) override;
    void GetDetectParam(VOICELESSINFO* params) override;
    int SetDetectParam(VOICELESSINFO* params) override;
    void SetPhraseTailMargin(int ms) override;
    int InitFeedData(const char* file, const KELMSOUNDINFO* format, CKelmAudioEncoder* encoder, ULONG maxFeedBytes,
                     int poolGrowth) override;
    int FeedRecordData(UCHAR* data, ULONG* length) override;
    int RequestShiftFile(const char* nextFile) override;
    int DetectPhraseCompulsory() override;
    int WaitForProcessFinish(ULONG ms) override;
    int RecordPhraseInit(const char* file, KELMSOUNDINFO* format, int speed) override;
    int RecordPhraseStart() override;
    int RecordPhraseStop() override;
    int IsMidstPause() override;
    void SetGain(int on, float factor) override;

private:
    int Result(const std::string& call);

    std::mutex m_lock;  // guards the state below
    IRecordPhraseDispatcher* m_pDispatcher;
    VOICELESSINFO m_detect{400, 0, -31.0F};
    int m_nMidstPause = 0;
    std::map<std::string, int> m_results;
    std::vector<RecorderEvent> m_stopEvents;
    Delivery m_delivery;
};

/// A level meter that draws nothing; it notes the threads that called it.
class LevelMeterDouble final : public IShellLevelMeter, public CallLog {
public:
    /// The threads that showed or cleared levels since the meter was made.
    std::set<std::thread::id> Callers();

    LevelMeterDouble() { LifecycleLog().Log("level meter made"); }
    ~LevelMeterDouble() override { LifecycleLog().Log("level meter deleted"); }
    int Create(HWND window, CRect* rect, int channels, int samplesPerSec, int bytesPerSample) override;
    void SetPaintRect(CRect* rect) override;
    void SetSoundParam(int channels, int samplesPerSec, int bytesPerSample) override;
    void SetColorType(int type) override;
    void DisplayLevelMeter(const BYTE* data, int bytes) override;
    void ClearValue() override;

private:
    void NoteCaller();

    std::mutex m_lock;
    std::set<std::thread::id> m_callers;
};

/// A mixer of any lines: values set are read back (0 before); "Set" calls are logged.
class MixerDouble final : public IShellMixer, public CallLog {
public:
    /// `absent`: no mixer device (count 0, opening fails).
    explicit MixerDouble(bool absent = false) : m_bAbsent(absent) { LifecycleLog().Log("mixer made"); }
    ~MixerDouble() override { LifecycleLog().Log("mixer deleted"); }
    int GetMixerCount(UINT* count) override;
    int OpenMixerControls(UINT mixerId, char* name, UINT size) override;
    int CloseMixerControls() override;
    int SetRecSelect(UINT source, LONG on) override { return Set("RecSelect", source, static_cast<DWORD>(on)); }
    int GetRecSelect(UINT source, LONG* on) override { return Get("RecSelect", source, on); }
    int SetRecMute(UINT source, LONG mute) override { return Set("RecMute", source, static_cast<DWORD>(mute)); }
    int GetRecMute(UINT source, LONG* mute) override { return Get("RecMute", source, mute); }
    int SetRecVolume(UINT source, UINT volume) override { return Set("RecVolume", source, volume); }
    int GetRecVolume(UINT source, UINT* volume) override { return Get("RecVolume", source, volume); }
    int SetPlayVolume(UINT source, UINT volume) override { return Set("PlayVolume", source, volume); }
    int GetPlayVolume(UINT source, UINT* volume) override { return Get("PlayVolume", source, volume); }
    int SetPlayMute(UINT source, LONG mute) override { return Set("PlayMute", source, static_cast<DWORD>(mute)); }
    int GetPlayMute(UINT source, LONG* mute) override { return Get("PlayMute", source, mute); }
    /// Reads of `what` ("RecVolume"...) of `source` fail (0) from now on.
    void FailReads(const std::string& what, UINT source)
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_failing.insert({what, source});
    }

private:
    int Set(const char* what, UINT source, DWORD value);
    template <typename T>
    int Get(const char* what, UINT source, T* value)
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        if (m_failing.count({what, source})) return 0;
        const auto found = m_values.find({what, source});
        if (value) *value = static_cast<T>(found == m_values.end() ? 0 : found->second);
        return 1;
    }

    std::mutex m_lock;
    std::map<std::pair<std::string, UINT>, DWORD> m_values;
    std::set<std::pair<std::string, UINT>> m_failing;
    bool m_bAbsent;
};

/// Makes the doubles and keeps the last one of each kind made; installed for its scope.
class ScopedAudioDoubles final : public IShellAudioFactory {
public:
    ScopedAudioDoubles() { SetShellAudioFactory(this); }
    ~ScopedAudioDoubles() override { SetShellAudioFactory(nullptr); }
    ScopedAudioDoubles(const ScopedAudioDoubles&) = delete;
    ScopedAudioDoubles& operator=(const ScopedAudioDoubles&) = delete;

    std::unique_ptr<IShellPlayer> CreatePlayer(IAudioPlayDispatcher* dispatcher) override;
    std::unique_ptr<IShellRecorder> CreateRecorder(IRecordPhraseDispatcher* dispatcher, int codingKind,
                                                   int threadStack) override;
    std::unique_ptr<IShellLevelMeter> CreateLevelMeter() override;
    std::unique_ptr<IShellMixer> CreateMixer() override;

    /// The last of each made (borrowed: its owner may have deleted it), or null.
    PlayerDouble* LastPlayer() const noexcept { return m_pPlayer; }
    RecorderDouble* LastRecorder() const noexcept { return m_pRecorder; }
    LevelMeterDouble* LastLevelMeter() const noexcept { return m_pLevelMeter; }
    MixerDouble* LastMixer() const noexcept { return m_pMixer; }
    /// The mixers made from now on stand for a machine without a mixer device.
    void SetMixerAbsent(bool absent) noexcept { m_bMixerAbsent = absent; }
    /// The mixers made from now on are the program's (CMixerCtrl over the platform's mixer
    /// backend); LastMixer() is then null.
    void UseProgramMixer(bool program) noexcept { m_bProgramMixer = program; }

private:
    PlayerDouble* m_pPlayer = nullptr;
    RecorderDouble* m_pRecorder = nullptr;
    LevelMeterDouble* m_pLevelMeter = nullptr;
    MixerDouble* m_pMixer = nullptr;
    bool m_bMixerAbsent = false;
    bool m_bProgramMixer = false;
};

}  // namespace kelm::shell::testing
