// The call-back through which the recording consumer reports phrases, pauses and the end of
// a recording to its owner (the main program's view, an import, a pause measurement).
#pragma once

#include "platform/WinTypes.h"

/// Kinds of IAudioDemandDispatcher::OnPhraseMessage. Exchanged with the main program: keep
/// the values. The negative kinds end a recording; each comes once, as (0, end ms, kind).
inline constexpr int PHRASE_STATE_START = 0;       ///< the recording begins: (0, 0)
inline constexpr int PHRASE_STATE_DETECT = 1;      ///< a phrase is complete: (start ms, end ms)
inline constexpr int PHRASE_STATE_NOVOC = 2;       ///< a pause began: (end of the last phrase, pause start)
inline constexpr int PHRASE_STATE_NOVOC_MID = 3;   ///< a pause goes on: (last notice point, now)
inline constexpr int PHRASE_STATE_END = -1;        ///< ended normally
inline constexpr int PHRASE_STATE_WERR = -2;       ///< ended: the encoder or the file failed
inline constexpr int PHRASE_STATE_TIMEUP = -3;     ///< ended: the time limit was reached
inline constexpr int PHRASE_STATE_MEMERR = -4;     ///< ended: the wave device's consumer fell behind
inline constexpr int PHRASE_STATE_FILEERR = -5;    ///< ended: a deferred or shifted file failed to start
inline constexpr int PHRASE_STATE_DEVERR = -6;     ///< ended: preparing or queueing a device buffer failed

/// Receives the phrase messages of a CAudioDemand. Times are milliseconds in the audio file
/// being written (in the stream's own format), so a phrase can be played back from the file.
///
/// Threads: called on the consumer's phrase call-back thread, in the order of events; in
/// synchronous mode on the thread that feeds the consumer instead. The consumer never calls
/// it from two threads at once. Not owned by the consumer; it must outlive the consumer (or
/// be replaced through SetADDispatcher first).
class IAudioDemandDispatcher {
public:
    /// One phrase event; for the ending kinds startMs is 0 and endMs the length written
    /// (0 when nothing was recorded).
    virtual void OnPhraseMessage(ULONG startMs, ULONG endMs, int kind) = 0;

protected:
    ~IAudioDemandDispatcher() = default;  // never deleted through this interface
};
