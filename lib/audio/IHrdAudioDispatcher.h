// The call-back interface of the wave devices: the wave player asks it for data and reports
// what is heard; the wave recorder hands it every recorded buffer.
#pragma once

#include "platform/WinTypes.h"

/// Implemented by whoever feeds the wave player or takes the wave recorder's buffers. Not
/// owned by the devices; it must outlive the device it is given to.
///
/// Threads: the player calls OnRequestData on its data thread and OnNoticeData on its
/// report thread (never at the same time for the same buffer); OnDevicePlayStart and
/// OnAudioError come on the data thread. The recorder calls OnRecordedData on its dispatch
/// thread and OnAudioError on its prepare thread.
class IHrdAudioDispatcher {
public:
    /// Fills a player buffer of the format's block length. On entry `buffer` still holds
    /// the block that buffer last played, `*length` its bytes and `*value` the value given
    /// with it (0 and 0 for a buffer not played yet); on return the new block, its length
    /// and a value to keep with it. Non-zero while data comes (a non-zero result with length
    /// 0 is asked again), 0 at the end of the data. (null, null, null) once when playing
    /// has stopped.
    virtual int OnRequestData(UCHAR* buffer, ULONG* length, ULONG* value) = 0;
    /// A piece of the buffer being heard, in report mode (see CHrdPlayer::PlayRequestEx);
    /// (null, 0) once when playing has stopped.
    virtual void OnNoticeData(UCHAR* data, ULONG length) {}
    /// A recorded buffer with the bytes it holds (a whole block, except the last of a
    /// stopped recording); (null, 0) once at the end of a recording. Returning 0 cancels the
    /// recording.
    virtual int OnRecordedData(UCHAR* data, ULONG length) = 0;
    /// The player's device has started to play.
    virtual void OnDevicePlayStart() {}
    /// A device error. Player: -1 preparing a buffer failed, -2 handing it to the device
    /// failed (playing ends). Recorder: -3 preparing a buffer failed, -4 handing it to the
    /// device failed, -5 the consumer fell behind.
    virtual void OnAudioError(int code) {}

protected:
    ~IHrdAudioDispatcher() = default;  // never deleted through this interface
};
