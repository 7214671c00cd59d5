// The shell reaches the audio engine's player only through IShellPlayer, made by one
// factory: the program's factory adapts CAudioPlayer; tests install a double that logs the
// calls and delivers scripted play messages from a thread of its own.
#pragma once

#include <memory>

#include "lib/audio/IAudioPlayDispatcher.h"
#include "platform/WinTypes.h"

namespace kelm::shell {

/// The calls the frame and the view make of the player. Threads as CAudioPlayer's: the
/// list operations from any thread but the player's own device thread.
class IShellPlayer {
public:
    virtual ~IShellPlayer() = default;
    /// The listener of the play messages (lent; null: none).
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
    /// Speed step 0-10 (2: normal).
    virtual int SetPlaySpeed(int step, ULONG list) = 0;
};

/// Makes the shell's audio objects.
class IShellAudioFactory {
public:
    virtual ~IShellAudioFactory() = default;
    virtual std::unique_ptr<IShellPlayer> CreatePlayer(IAudioPlayDispatcher* dispatcher) = 0;
};

/// The factory in use: the one installed, else the program's (CAudioPlayer).
IShellAudioFactory& GetShellAudioFactory();
/// Installs `factory` (borrowed; null: the program's again). UI thread, before the shell
/// makes its objects.
void SetShellAudioFactory(IShellAudioFactory* factory) noexcept;

}  // namespace kelm::shell
