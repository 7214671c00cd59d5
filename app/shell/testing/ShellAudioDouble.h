// Test doubles of the shell's audio objects: they log every call in order and deliver
// scripted play messages from a thread of their own, as the engine does.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/ShellAudio.h"

namespace kelm::shell::testing {

/// One scripted play message: its kind (3 file opened, 2 heard, 1 ended, 0 released, -1 list
/// empty, -2 read error) and the entry's user data.
struct PlayMessage {
    int kind;
    ULONG userData;
};

/// A player that plays nothing. Calls are logged as "PlayPause 0", "PlayAudioFile a.wav 0
/// 1000 7"...; IsMidstPlay answers what the test set. Any thread.
class PlayerDouble final : public IShellPlayer {
public:
    explicit PlayerDouble(IAudioPlayDispatcher* dispatcher) : m_pDispatcher(dispatcher) {}
    /// Waits for the delivering thread.
    ~PlayerDouble() override;

    /// The calls logged since the last take.
    std::vector<std::string> TakeLog();
    void SetMidstPlay(int playing);
    /// Delivers `messages` in order from a new thread to the dispatcher of that moment;
    /// waits for an earlier delivery first.
    void Deliver(std::vector<PlayMessage> messages);
    /// Waits until the messages given so far have been delivered.
    void WaitDelivered();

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

private:
    void Log(std::string entry);

    std::mutex m_lock;  // guards everything below
    IAudioPlayDispatcher* m_pDispatcher;
    std::vector<std::string> m_log;
    int m_nMidstPlay = 0;
    int m_nRewind = 0;
    int m_nForward = 0;
    std::thread m_delivery;
};

/// Makes PlayerDouble players and keeps the last one made; installed for its scope.
class ScopedAudioDoubles final : public IShellAudioFactory {
public:
    ScopedAudioDoubles() { SetShellAudioFactory(this); }
    ~ScopedAudioDoubles() override { SetShellAudioFactory(nullptr); }
    ScopedAudioDoubles(const ScopedAudioDoubles&) = delete;
    ScopedAudioDoubles& operator=(const ScopedAudioDoubles&) = delete;

    std::unique_ptr<IShellPlayer> CreatePlayer(IAudioPlayDispatcher* dispatcher) override;
    /// The last player made (borrowed: its owner may have deleted it), or null.
    PlayerDouble* LastPlayer() const noexcept { return m_pLastPlayer; }

private:
    PlayerDouble* m_pLastPlayer = nullptr;
};

}  // namespace kelm::shell::testing
