// The listener of the file player: the playback source's messages plus what the wave player
// is handed and when it starts and stops.
#pragma once

#include "lib/audio/IAudioSupplyDispatcher.h"
#include "lib/audio/KelmSoundInfo.h"
#include "platform/WinTypes.h"

/// Implemented by whoever plays through a CAudioPlayer (the main view and the dialogs that
/// play). Lent to the player, which never deletes it; it must outlive the player's use.
///
/// Threads: OnPlayMessage and OnChangeFastPlay as IAudioSupplyDispatcher says; OnPlayData on
/// the wave player's data thread; OnPlayStart on the player's list thread; OnPlayStop on the
/// thread that stops playing.
class IAudioPlayDispatcher : public IAudioSupplyDispatcher {
public:
    /// Every data request of the wave player, with the block the device hands back before it
    /// is refilled (owned by the wave player, valid during the call); (null, 0) once when
    /// the device stops.
    virtual void OnPlayData(UCHAR* data, ULONG length) = 0;
    /// Before the wave player starts for an entry, with the output format.
    virtual void OnPlayStart(KELMSOUNDINFO* format) {}
    /// After the wave player was told to stop (not when a list simply runs out).
    virtual void OnPlayStop() {}

protected:
    ~IAudioPlayDispatcher() = default;  // never deleted through this interface
};
