// The seam between the wave device layer (platform/audio/WaveDevice.h) and what makes the sound:
// ALSA, the test device, or nothing. The layer keeps the headers, the queues, the device
// thread and the callbacks; a backend only opens streams that move frames.
//
// The backend is chosen per process: by the environment variable KELM_AUDIO when the layer
// first needs one (a device count or an open), or by a test in code (SetWaveBackend). A device keeps the backend it was
// opened with until it is closed.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/audio/WaveDevice.h"
#include "platform/WinTypes.h"

namespace kelm::platform {

enum class WaveDirection { Output, Input };

/// An interleaved PCM format the layer has checked: 8-bit unsigned or 16-bit signed
/// little-endian samples.
struct WavePcmFormat {
    uint32_t rate = 0;
    uint16_t channels = 0;
    uint16_t bitsPerSample = 0;
    uint32_t BytesPerFrame() const { return uint32_t{channels} * bitsPerSample / 8; }
};

/// What one Write or Read did.
struct WaveTransfer {
    enum class Status { Frames, Interrupted, Lost };
    Status status = Status::Frames;
    uint32_t frames = 0;  // > 0 exactly when status is Frames
};

/// One open stream of a device. Created on the thread that opens the device, then used only
/// by that device's thread, except Interrupt, which any thread may call. The data pointers
/// are lent for the length of the call.
class IWaveStream {
public:
    virtual ~IWaveStream() = default;
    /// Frames per Write or Read that keep the device fed without delaying pause and reset
    /// (about one device period); at least 1.
    virtual uint32_t PieceFrames() const = 0;

    /// Output: hands frames to the device; blocks until it took at least one and returns
    /// how many. Interrupted when Interrupt was called since the last Interrupted result
    /// (also before this call); Lost when the device is gone for good.
    virtual WaveTransfer Write(const BYTE* data, uint32_t frames) = 0;
    /// Output: frames heard since the stream was opened; never more than were written,
    /// never falling.
    virtual uint64_t PlayedFrames() = 0;
    /// Output: nothing more is coming for now, so everything written must be heard (a device
    /// still waiting for a fuller buffer starts). Returns the milliseconds until `frame` will
    /// have been heard, 0 when it has been.
    virtual uint32_t FlushUntil(uint64_t frame) = 0;
    /// Output: stops and resumes the sound where it is.
    virtual void Pause() = 0;
    virtual void Resume() = 0;

    /// Input: captures up to `frames`; blocks until at least one came. Interrupted and Lost
    /// as for Write.
    virtual WaveTransfer Read(BYTE* data, uint32_t frames) = 0;
    /// Input: starts capturing; false when the device refused (then it counts as lost).
    [[nodiscard]] virtual bool Start() = 0;
    /// Input: stops capturing and forgets what was captured but not read.
    virtual void Stop() = 0;

    /// Output: forgets what was written but not heard; PlayedFrames becomes the frames
    /// written.
    virtual void Drop() = 0;
    /// Any thread: makes the current, or else the next, Write or Read return Interrupted.
    virtual void Interrupt() = 0;
};

/// Calls of the layer that a backend may make fail (the test device's fault injection).
enum class WaveCall { OutOpen, OutPrepare, OutWrite, InOpen, InPrepare, InAddBuffer };

/// A provider of wave streams. All members may be called from any thread.
class WaveBackend {
public:
    virtual ~WaveBackend() = default;
    /// 1 when the device of that direction answers, 0 when there is none.
    virtual UINT DeviceCount(WaveDirection direction) = 0;
    /// Opens a stream for a checked format: MMSYSERR_NOERROR with the stream, or BADFORMAT,
    /// NODRIVER, ALLOCATED, NOMEM or ERROR.
    [[nodiscard]] virtual MMRESULT OpenStream(WaveDirection direction, const WavePcmFormat& format,
                                              std::unique_ptr<IWaveStream>& stream) = 0;
    /// A non-zero code makes this call of the layer fail with it before it does anything;
    /// asked once per call whose arguments were good.
    [[nodiscard]] virtual MMRESULT InjectedFailure(WaveCall call) { return MMSYSERR_NOERROR; }
    /// Told of every call of the layer that changes something, with its result.
    virtual void NoteCall(std::string_view name, MMRESULT result) {}
};

/// The backend for devices opened from now on: the one a test installed, else the one
/// KELM_AUDIO names (chosen once).
std::shared_ptr<WaveBackend> CurrentWaveBackend();
/// Installs a backend for devices opened from now on; null goes back to KELM_AUDIO.
void SetWaveBackend(std::shared_ptr<WaveBackend> backend);
/// The backend a KELM_AUDIO value names: unset, "" or "alsa": ALSA's "default" PCM;
/// "alsa:<pcm name>": that PCM; "test": the test device in real time, each output written
/// to the WAV file KELM_TEST_AUDIO_OUT names ("%d": the output's index) or discarded, every
/// input capturing the PCM WAV file KELM_TEST_AUDIO_IN names from its start, then silence
/// (another format than the input's is refused at its open, traced), or a 440 Hz sine;
/// "null": no device (counts 0, opens give NODRIVER). Anything else is traced and taken as
/// "null".
std::shared_ptr<WaveBackend> MakeWaveBackend(std::string_view choice);
/// No wave device at all.
std::shared_ptr<WaveBackend> MakeNullWaveBackend();

}  // namespace kelm::platform
