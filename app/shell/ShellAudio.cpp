/*
 * Puts the engine's file player behind the shell's interface and decides which factory makes
 * players. The adapter forwards each call unchanged and adds no locking or state, so the engine's
 * return values and threading rules apply as they are. An installed factory takes precedence over
 * the built-in one.
 */
#include "app/shell/ShellAudio.h"

#include "lib/audio/CAudioPlayer.h"

namespace {

/// IShellPlayer over the engine's file player.
class PlayerAdapter final : public kelm::shell::IShellPlayer {
public:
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

private:
    // Held by value, so deleting the adapter through IShellPlayer also destroys the engine player.
    CAudioPlayer m_player;
};

class ProgramAudioFactory final : public kelm::shell::IShellAudioFactory {
public:
    std::unique_ptr<kelm::shell::IShellPlayer> CreatePlayer(IAudioPlayDispatcher* dispatcher) override
    {
        // Each call makes a separate engine player, owned by the caller.
        return std::make_unique<PlayerAdapter>(dispatcher);
    }
};

// Borrowed and read without a lock: the installer keeps the factory alive until it is replaced or
// set back to null.
kelm::shell::IShellAudioFactory* g_installed = nullptr;

}  // namespace

kelm::shell::IShellAudioFactory& kelm::shell::GetShellAudioFactory()
{
    // Built on the first call, even when another factory is installed, and kept until the program
    // ends.
    static ProgramAudioFactory program;
    return g_installed ? *g_installed : program;
}

// Affects later lookups only; players already made stay as they are.
void kelm::shell::SetShellAudioFactory(IShellAudioFactory* factory) noexcept { g_installed = factory; }
