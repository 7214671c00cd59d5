// A wave backend that needs no sound card: output into memory or a WAV file, input from a
// WAV file or a generator, a clock the test controls, injected faults and a call log.
// Tests install it with SetWaveBackend; KELM_AUDIO=test runs it in real time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/WaveBackend.h"

namespace kelm::platform {

/// How device time passes. RealTime: as the wall clock. Accelerated: the wall clock times
/// a factor. Stepped: only when the test calls AdvanceClock.
enum class TestClockMode { RealTime, Accelerated, Stepped };

/// Where captured frames come from, and what follows when a WAV file has been read.
struct TestInput {
    enum class Kind { Silence, Sine, WavFile };
    enum class End { Stop, Silence, Loop };  // Stop: nothing more is captured
    Kind kind = Kind::Silence;
    double sineHz = 440.0;
    double amplitude = 0.5;  // of full scale
    std::string wavPath;     // PCM WAV of exactly the format the device is opened with
    End end = End::Stop;
};

/// Thread-safe; every member may be called from any thread. Settings apply to the streams
/// opened after them; the clock and the faults apply to open streams at once.
///
/// Streams take device time as the clock gives it: in Stepped mode every running stream
/// (not paused, input started) gets all advanced time, and time given to an output with
/// nothing to play is kept and used as soon as frames come. In the other modes a stream
/// that waits keeps no more than two pieces of unused time, as a real device would.
class TestWaveDevice final : public WaveBackend {
public:
    TestWaveDevice();
    ~TestWaveDevice() override;
    TestWaveDevice(const TestWaveDevice&) = delete;
    TestWaveDevice& operator=(const TestWaveDevice&) = delete;

    /// factor only counts for Accelerated (> 0).
    void SetClock(TestClockMode mode, double factor = 1.0);
    /// Stepped mode: lets milliseconds of device time pass; ignored in the other modes.
    void AdvanceClock(uint32_t ms);
    void SetInput(TestInput input);
    /// Keeps what outputs play in memory (the default) or not (for long runs).
    void SetKeepOutput(bool keep);
    /// Also writes each output into a WAV file; "%d" in the path becomes the output's
    /// index. "" writes none.
    void SetOutputFile(std::string wavPath);

    /// Makes the nth next call of that kind (1 = the very next) fail with `code`, and the
    /// calls after it up to `times` in all (0: every call from the nth on).
    void FailCall(WaveCall call, int nth, MMRESULT code, int times = 1);
    /// Outputs at `rate` (samples per second) no longer open (nor pass a format query):
    /// WAVERR_BADFORMAT, as a device that cannot play that rate. 0 takes every rate again.
    void RefuseOutputRate(uint32_t rate);
    /// While stalled no output plays and no input captures; the device thread stays blocked
    /// until a reset, pause, stop or close interrupts it.
    void StallCompletions(bool stall);
    /// The device is unplugged: counts 0, opens give NODRIVER, open streams are lost.
    void Disappear();

    /// Every call of the layer ("waveOutWrite 0": name and result) and every device action
    /// ("out0 pause", "in0 start"), in order.
    std::vector<std::string> CallLog() const;
    /// Output streams opened so far; they are numbered from 0 in opening order.
    size_t OutputCount() const;
    /// The bytes output `index` has played (kept in memory); empty for an unknown index.
    std::vector<BYTE> OutputBytes(size_t index) const;
    /// Waits until output `index` has played at least `bytes`; false after timeoutMs.
    [[nodiscard]] bool WaitForOutputBytes(size_t index, size_t bytes, uint32_t timeoutMs) const;
    /// Waits until input `index` (numbered as outputs) has captured at least `bytes`.
    [[nodiscard]] bool WaitForInputBytes(size_t index, size_t bytes, uint32_t timeoutMs) const;

    UINT DeviceCount(WaveDirection direction) override;
    [[nodiscard]] MMRESULT OpenStream(WaveDirection direction, const WavePcmFormat& format,
                                      std::unique_ptr<IWaveStream>& stream) override;
    [[nodiscard]] MMRESULT InjectedFailure(WaveCall call) override;
    void NoteCall(std::string_view name, MMRESULT result) override;

    struct State;  // shared with the streams, which may outlive this object

private:
    std::shared_ptr<State> m_state;
};

}  // namespace kelm::platform
