// The listener of the playback source: what it is told about the entries of its play list.
#pragma once

#include "platform/WinTypes.h"

/// Message kinds of IAudioSupplyDispatcher::OnPlayMessage. Exchanged with the main program:
/// keep the values.
inline constexpr int AS_MSG_RELEASE = 0;      // the entry is released; its user data may be freed
inline constexpr int AS_MSG_END = 1;          // the entry ended or was stopped (status says how)
inline constexpr int AS_MSG_START = 2;        // the entry starts to be heard
inline constexpr int AS_MSG_FILECHANGE = 3;   // the decoder opened the entry's file
inline constexpr int AS_MSG_EMPTY = -1;       // the list is empty
inline constexpr int AS_MSG_READERROR = -2;   // a file failed to be read

/// Status values of AS_AUDIOINFO::lStatus.
inline constexpr LONG AS_STATUS_STOPPED = 1;   // not played to its end (queued, stopped, paused)
inline constexpr LONG AS_STATUS_PLAYED = 0;    // played to its end
inline constexpr LONG AS_STATUS_NOTHING = -3;  // nothing to play: empty range, no path or decoder
inline constexpr LONG AS_STATUS_DECODER = -5;  // the decoder failed to start
inline constexpr LONG AS_STATUS_DEVICE = -7;   // the device failed to start

/// What a listener is told about an entry. Owned by the playback source; valid only during
/// the call that hands it over.
struct AS_AUDIOINFO {
    LONG lStatus;       // AS_STATUS_*
    DWORD dwPosition;   // the entry's offset inside its range when the message is sent, ms
    DWORD dwUserData;   // the caller's value given with the entry
};

/// Listener of a play list of CAudioSupply. Lent to the supply, which never deletes it; it
/// must outlive the supply's use of it.
///
/// Threads: OnPlayMessage comes on the supply's message thread, one message at a time and in
/// order, except kind AS_MSG_RELEASE for entries removed at offset 0 (ClearAudio, a head
/// entry flagged to empty the list, destruction), which comes on the thread that removed
/// them, after the supply's locks are released and before that call returns. OnChangeFastPlay
/// comes on the device's thread. Either may call the supply's list operations, and replace
/// the listener (which then does not wait for the calls of other threads). A listener must
/// not wait for a thread that may replace it: SetASDispatcher, called elsewhere, returns
/// only once the calls begun before it have ended, so the listener replaced may be freed
/// then (lib/audio/ListenerCalls.h).
class IAudioSupplyDispatcher {
public:
    /// One message about an entry (kind AS_MSG_*). For AS_MSG_EMPTY the status is 1 and the
    /// user data 0.
    virtual void OnPlayMessage(int kind, AS_AUDIOINFO* info) = 0;
    /// Accelerated fast play doubled the thinning factor to `factor`.
    virtual void OnChangeFastPlay(int factor) {}

protected:
    ~IAudioSupplyDispatcher() = default;  // never deleted through this interface
};
