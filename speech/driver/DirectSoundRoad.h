// The DirectSound road of a port (platform/audio/DirectSound.h): a port with DirectSound
// on and a window speaks each text (or sings each score) as one secondary buffer of its
// exact size, placed left or right by its 3D position, while the primary buffer mixes it
// onto the wave device.
//
// Design notes:
// (1) Per port: the DirectSound object and its looping primary (made at the first text,
//     released at close), and one stream: the secondary, its notify and 3D interfaces, a
//     manual-reset event signalled when the stream has stopped, and a stop flag.
// (2) The event is reset before the buffer is played, and the mixing thread signals it when
//     the buffer has played out, so a short buffer never loses its notification. Every wait
//     is bounded: the previous stream and VMStop 3 s, VMWait 10 s.
// (3) The place: the string's pan (P0 centre, P1 left, P2 right) gives x 0, -0.5 or +0.5;
//     a string without one plays at the port's x (VM_DS3DSetPosition).
// (4) The port's calls come from one thread, but VMStop and VMBusyCheck may come from
//     another: the per-port records are guarded by one lock, never held while waiting.
#pragma once

#include <string_view>
#include <vector>

#include "platform/WinTypes.h"

namespace kelm::driver {

/// True when the port has DirectSound on and a window: its speech goes this road.
bool DirectSoundRoadOn(int port) noexcept;
/// The part of a normalised reading with the string's echo (-1 as set): 16-bit mono samples
/// at the dictionary's rate; false when the engine fails. The caller keeps the engine to
/// itself meanwhile (the wave output's lock).
bool SpeechPart(int port, std::string_view reading, int echo, std::vector<BYTE>& part);
/// The part of a score (its phrases joined) at `transposition` in `voice`; false on failure.
bool SongPart(std::string_view score, int transposition, int voice, std::vector<BYTE>& part);
/// Plays a part as the port's stream at the string's pan (-1 none): 1, or 0 when DirectSound
/// fails. An empty part plays nothing.
int DirectSoundPlay(int port, const std::vector<BYTE>& part, int pan);
/// 1 while the port's stream plays.
int DirectSoundBusy(int port) noexcept;
/// Stops the stream and waits for its event (at most 3 s); 1.
int DirectSoundStop(int port) noexcept;
/// Waits for the stream to end (at most 10 s, then stops it); 1.
int DirectSoundWait(int port) noexcept;
/// Releases the stream (all the port's objects when `everything`).
void DirectSoundRelease(int port, bool everything) noexcept;

}  // namespace kelm::driver
