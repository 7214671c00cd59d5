/*
 * Simulates a wave device with playback and capture streams that run on a clock the test controls.
 * OpenStream creates a TestStream, whose Write and Read both go through Transfer: it turns elapsed
 * device time into a credit of frames, waits until there is enough, and moves the frames to a
 * record and an optional WAV file, or from an InputSource. The device and its streams share one
 * State, guarded by a single mutex, and its condition variable wakes waiting streams and tests.
 * Faults, stalls and the loss of the device are set in that State too.
 */
#include "platform/audio/TestWaveDevice.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <numbers>
#include <optional>

#include "platform/Trace.h"

// Device time: every stream holds a credit of frames, the device time it has been given and
// not used yet. The clock adds to the credit of running streams; a Write plays and a Read
// captures at most the credit. So an output takes exactly as long as its frames last.

namespace kelm::platform {
namespace {

constexpr size_t kCallKinds = 6;

constexpr TraceTag kTrace("@test wave device");

void PutLE16(std::string& out, uint16_t value)
{
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

void PutLE32(std::string& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// Reads from the highest byte down, so the bytes 44 AC 00 00 (hex) give 0xAC44 = 44100. The caller
// has to make sure that offset + size lies within the vector.
uint32_t GetLE(const std::vector<BYTE>& bytes, size_t offset, int size)
{
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = (value << 8) | bytes[offset + static_cast<size_t>(i)];
    return value;
}

std::string FormatText(const WavePcmFormat& format)
{
    return std::to_string(format.rate) + " Hz " + std::to_string(format.channels) + " ch " +
           std::to_string(format.bitsPerSample) + " bit";
}

/// A PCM WAV file written as frames come; the sizes are filled in when it is closed.
class WavFileWriter {
public:
    WavFileWriter(const std::string& path, const WavePcmFormat& format) : m_path(path), m_file(path, std::ios::binary)
    {
        // The header comes to 44 bytes, with the RIFF size at offset 4 and the data size at offset
        // 40. Both are 0 for now, and the destructor seeks to these fixed offsets, so a change to
        // the layout must be made there too.
        std::string header = "RIFF";
        PutLE32(header, 0);
        header += "WAVEfmt ";
        PutLE32(header, 16);
        PutLE16(header, WAVE_FORMAT_PCM);
        PutLE16(header, format.channels);
        PutLE32(header, format.rate);
        PutLE32(header, format.rate * format.BytesPerFrame());
        PutLE16(header, static_cast<uint16_t>(format.BytesPerFrame()));
        PutLE16(header, format.bitsPerSample);
        header += "data";
        PutLE32(header, 0);
        m_file.write(header.data(), static_cast<std::streamsize>(header.size()));
        if (!m_file) kTrace("cannot write %s", path.c_str());
    }
    ~WavFileWriter()
    {
        if (m_dataBytes % 2) m_file.put('\0');  // chunks are padded to an even size
        std::string size;
        // The RIFF size leaves out the first 8 bytes of the file, so the 44-byte header adds 36.
        // With 5 data bytes and 1 pad byte it is 42, while the data size below stays 5, without
        // the pad.
        PutLE32(size, static_cast<uint32_t>(36 + m_dataBytes + m_dataBytes % 2));
        m_file.seekp(4);
        m_file.write(size.data(), 4);
        size.clear();
        PutLE32(size, static_cast<uint32_t>(m_dataBytes));
        m_file.seekp(40);
        m_file.write(size.data(), 4);
        // Closed by hand before the check, so that an error in flushing the last bytes is traced
        // as well.
        m_file.close();
        if (m_file.fail()) kTrace("cannot finish %s", m_path.c_str());
    }
    void Append(const BYTE* data, size_t bytes)
    {
        m_file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(bytes));
        m_dataBytes += bytes;
    }

private:
    std::string m_path;
    std::ofstream m_file;
    uint64_t m_dataBytes = 0;
};

/// The frames of a PCM WAV file in exactly `format`; nullopt (traced) when it is not one.
std::optional<std::vector<BYTE>> ReadWavData(const std::string& path, const WavePcmFormat& format, MMRESULT* error)
{
    std::ifstream file(path, std::ios::binary);
    // Takes in the whole file at once. A file that cannot be opened yields no bytes and is turned
    // down by the size check below.
    const std::vector<BYTE> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    *error = MMSYSERR_ERROR;
    if (bytes.size() < 12 || std::string(bytes.begin(), bytes.begin() + 4) != "RIFF" ||
        std::string(bytes.begin() + 8, bytes.begin() + 12) != "WAVE") {
        kTrace("%s: not a RIFF WAVE file", path.c_str());
        return std::nullopt;
    }
    bool haveFormat = false;
    // Walks the chunks after the 12-byte RIFF header. The condition guarantees that the id and the
    // size, 8 bytes together, can be read.
    for (size_t offset = 12; offset + 8 <= bytes.size();) {
        const std::string id(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                             bytes.begin() + static_cast<std::ptrdiff_t>(offset + 4));
        const size_t size = GetLE(bytes, offset + 4, 4);
        const size_t body = offset + 8;
        // Only the first 16 bytes of the chunk are needed, so a longer one is accepted. Within
        // them the format tag is at 0, the channels at 2, the rate at 4 and the bits per sample at
        // 14.
        if (id == "fmt " && size >= 16 && body + 16 <= bytes.size()) {
            haveFormat = true;
            const bool same = GetLE(bytes, body, 2) == WAVE_FORMAT_PCM && GetLE(bytes, body + 2, 2) == format.channels &&
                              GetLE(bytes, body + 4, 4) == format.rate && GetLE(bytes, body + 14, 2) == format.bitsPerSample;
            if (!same) {
                kTrace("%s is not %s", path.c_str(), FormatText(format).c_str());
                *error = WAVERR_BADFORMAT;
                return std::nullopt;
            }
        } else if (id == "data" && haveFormat) {
            const size_t available = std::min(size, bytes.size() - body);  // a truncated file gives what it has
            // Cut to whole frames, which Produce relies on when it copies a frame at a time: 10
            // bytes of 4-byte frames give 8.
            const size_t whole = available / format.BytesPerFrame() * format.BytesPerFrame();
            return std::vector<BYTE>(bytes.begin() + static_cast<std::ptrdiff_t>(body),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(body + whole));
        }
        // Compared with what is left, not by adding to body, so a huge size cannot wrap around.
        // Past this check the next offset is at most one pad byte beyond the end, which ends the
        // loop.
        if (size > bytes.size() - body) break;
        offset = body + size + size % 2;
    }
    kTrace("%s: no PCM format and data chunk", path.c_str());
    return std::nullopt;
}

/// Frames to capture: a generator or the frames of a WAV file.
class InputSource {
public:
    InputSource(const TestInput& input, const WavePcmFormat& format, std::vector<BYTE> data)
        : m_input(input), m_format(format), m_data(std::move(data))
    {
    }
    /// True when nothing more will ever come (a file read to its end, End::Stop).
    bool Exhausted() const
    {
        return m_input.kind == TestInput::Kind::WavFile && m_input.end == TestInput::End::Stop &&
               m_position >= m_data.size();
    }
    /// Fills up to `frames`; fewer only when the file ends with End::Stop.
    uint32_t Produce(BYTE* out, uint32_t frames)
    {
        const uint32_t frameBytes = m_format.BytesPerFrame();
        for (uint32_t frame = 0; frame < frames; ++frame) {
            BYTE* target = out + size_t{frame} * frameBytes;
            if (m_input.kind == TestInput::Kind::WavFile) {
                // Checked before each frame, so one request can run over the end of the file and
                // go on from its start. Empty data cannot loop and falls through to the next test,
                // where it gives silence.
                if (m_position >= m_data.size() && m_input.end == TestInput::End::Loop && !m_data.empty()) m_position = 0;
                if (m_position >= m_data.size()) {
                    // The frames before this one are already filled, so their number is returned;
                    // it is 0 if the file had ended before the call.
                    if (m_input.end == TestInput::End::Stop) return frame;
                    WriteSample(target, 0.0);
                    continue;
                }
                std::copy_n(m_data.begin() + static_cast<std::ptrdiff_t>(m_position), frameBytes, target);
                m_position += frameBytes;
            } else {
                double value = 0.0;
                if (m_input.kind == TestInput::Kind::Sine)
                    value = m_input.amplitude *
                            std::sin(2.0 * std::numbers::pi * m_input.sineHz * static_cast<double>(m_sampleIndex) / m_format.rate);
                // Runs on from call to call, so the sine keeps its phase however the requests are
                // split.
                ++m_sampleIndex;
                WriteSample(target, value);
            }
        }
        return frames;
    }

private:
    // One frame of `value` (-1..1) on every channel.
    void WriteSample(BYTE* target, double value) const
    {
        for (uint16_t channel = 0; channel < m_format.channels; ++channel) {
            if (m_format.bitsPerSample == 8) {
                // 8-bit samples are unsigned around 128: -1 gives 1, 0 gives 128 and 1 gives 255.
                target[channel] = static_cast<BYTE>(128 + std::lround(value * 127.0));
            } else {
                // 16-bit samples are signed and stored low byte first: 0.5 gives 16384, written as
                // 00 40 (hex).
                const auto sample = static_cast<int16_t>(std::lround(value * 32767.0));
                target[2 * channel] = static_cast<BYTE>(sample & 0xFF);
                target[2 * channel + 1] = static_cast<BYTE>((static_cast<uint16_t>(sample) >> 8) & 0xFF);
            }
        }
    }

    const TestInput m_input;
    const WavePcmFormat m_format;
    const std::vector<BYTE> m_data;
    size_t m_position = 0;
    uint64_t m_sampleIndex = 0;
};

/// What one stream moved: output bytes played (kept when asked), input bytes captured.
struct StreamRecord {
    std::vector<BYTE> bytes;
    uint64_t movedBytes = 0;
};

class TestStream;

}  // namespace

struct TestWaveDevice::State {
    mutable std::mutex lock;
    mutable std::condition_variable changed;  // any change of time, credit, faults or output

    TestClockMode clockMode = TestClockMode::RealTime;
    double factor = 1.0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double steppedMicros = 0.0;

    TestInput input;
    bool keepOutput = true;
    std::string outputFile;

    // Covers the calls numbered first to last, both included, in the running count of that kind of
    // call.
    struct Fault {
        int64_t first = 0;
        int64_t last = 0;
        MMRESULT code = MMSYSERR_NOERROR;
    };
    int64_t calls[kCallKinds] = {};
    std::optional<Fault> faults[kCallKinds];
    bool stalled = false;
    bool gone = false;
    uint32_t refusedOutputRate = 0;

    std::vector<std::string> log;
    std::vector<std::shared_ptr<StreamRecord>> outputs;
    std::vector<std::shared_ptr<StreamRecord>> inputs;
    // Plain pointers that own nothing: a stream adds itself in its constructor and removes itself
    // in its destructor, both under the lock, so each entry here is alive.
    std::vector<TestStream*> streams;  // the open ones

    // The caller holds the lock. In accelerated mode 5 ms of real time at factor 10 give 50000
    // microseconds of device time.
    double NowMicros() const
    {
        if (clockMode == TestClockMode::Stepped) return steppedMicros;
        const double real = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        return clockMode == TestClockMode::Accelerated ? real * factor : real;
    }
    void AccrueAll();
};

namespace {

using State = TestWaveDevice::State;

// One open stream. Its credit grows only in Accrue and is spent in Transfer; an output runs as
// soon as it is opened, an input only after Start or Resume.
class TestStream final : public IWaveStream {
public:
    TestStream(std::shared_ptr<State> state, WaveDirection direction, const WavePcmFormat& format, std::string name,
               std::shared_ptr<StreamRecord> record, std::unique_ptr<WavFileWriter> file,
               std::unique_ptr<InputSource> source)
        : m_state(std::move(state)), m_direction(direction), m_format(format), m_name(std::move(name)),
          m_pieceFrames(std::max<uint32_t>(1, format.rate / 100)), m_record(std::move(record)), m_file(std::move(file)),
          m_source(std::move(source))
    {
        // Under the state lock (OpenStream holds it).
        m_running = direction == WaveDirection::Output;
        m_anchorMicros = m_state->NowMicros();
        m_state->streams.push_back(this);
    }
    ~TestStream() override
    {
        // The lock is held to the end of the body, so the clock methods cannot meet a dying
        // stream, and whoever reads "close" in the log finds the WAV file finished.
        std::lock_guard<std::mutex> guard(m_state->lock);
        std::erase(m_state->streams, this);
        Log("close");
        m_file.reset();
    }

    uint32_t PieceFrames() const override { return m_pieceFrames; }

    WaveTransfer Write(const BYTE* data, uint32_t frames) override
    {
        // The lambda runs inside Transfer with the state lock held, so it must not lock again.
        // Frames count as played the moment they are taken.
        return Transfer(frames, [&](uint32_t take) {
            const size_t bytes = size_t{take} * m_format.BytesPerFrame();
            if (m_state->keepOutput) m_record->bytes.insert(m_record->bytes.end(), data, data + bytes);
            if (m_file) m_file->Append(data, bytes);
            m_record->movedBytes += bytes;
            m_playedFrames += take;
            return take;
        });
    }

    WaveTransfer Read(BYTE* data, uint32_t frames) override
    {
        return Transfer(frames, [&](uint32_t take) {
            // The source may give fewer frames than offered at the end of a file. Only those
            // produced are counted here and charged to the credit.
            const uint32_t produced = m_source->Produce(data, take);
            m_record->movedBytes += size_t{produced} * m_format.BytesPerFrame();
            return produced;
        });
    }

    uint64_t PlayedFrames() override
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        return m_playedFrames;
    }
    uint32_t FlushUntil(uint64_t) override { return 0; }  // what was taken was heard

    void Pause() override { SetRunning(false, "pause"); }
    void Resume() override { SetRunning(true, "resume"); }
    bool Start() override
    {
        SetRunning(true, "start");
        return true;
    }
    void Stop() override { SetRunning(false, "stop"); }

    void Drop() override
    {
        // Only logged: Write leaves nothing queued that could be thrown away.
        std::lock_guard<std::mutex> guard(m_state->lock);
        Log("drop");
    }

    void Interrupt() override
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        // Stays set until a Transfer picks it up, so an interrupt that comes between two calls
        // ends the next one.
        m_interrupted = true;
        m_state->changed.notify_all();
    }

    // Adds the device time since the last look to the credit. Under the state lock.
    void Accrue(double nowMicros)
    {
        if (m_running && !m_state->stalled && !m_state->gone) {
            // The credit keeps its fraction: 5000 microseconds at 44100 Hz add 220.5 frames, and
            // the half frame counts towards the next transfer.
            m_creditFrames += (nowMicros - m_anchorMicros) * m_format.rate / 1e6;
            // Holds at most two pieces, 882 frames at 44100 Hz, so a caller that comes late cannot
            // catch up on a long gap in one burst. Stepped time is not capped, as a test may
            // advance it by a second at once and expect every frame.
            if (m_state->clockMode != TestClockMode::Stepped) m_creditFrames = std::min(m_creditFrames, 2.0 * m_pieceFrames);
        }
        // Moves on even when nothing was credited, so time spent paused or stalled is not made up
        // for later.
        m_anchorMicros = nowMicros;
    }
    // Moves the anchor without giving credit. SetClock needs this because the old anchor was
    // measured on the clock it has just replaced.
    void Reanchor(double nowMicros) { m_anchorMicros = nowMicros; }

private:
    void Log(const std::string& action) { m_state->log.push_back(m_name + " " + action); }

    void SetRunning(bool running, const char* action)
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        // Must come before the change of m_running, so that the time up to now is counted by the
        // old setting.
        Accrue(m_state->NowMicros());
        m_running = running;
        // Frames not read before a stop are lost, and a restarted input captures from that moment.
        // An output keeps its credit over a pause.
        if (m_direction == WaveDirection::Input && !running) m_creditFrames = 0;
        Log(action);
        m_state->changed.notify_all();
    }

    // Waits for credit, then moves min(credit, frames) frames through `move`, which returns
    // how many it moved (an input may run dry).
    template <class Move>
    WaveTransfer Transfer(uint32_t frames, Move move)
    {
        std::unique_lock<std::mutex> lock(m_state->lock);
        for (;;) {
            // Tested before the credit, so an interrupt wins even when frames could be moved;
            // clearing it lets the next call work as usual.
            if (m_interrupted) {
                m_interrupted = false;
                return {WaveTransfer::Status::Interrupted, 0};
            }
            if (m_state->gone) return {WaveTransfer::Status::Lost, 0};
            Accrue(m_state->NowMicros());
            const bool stepped = m_state->clockMode == TestClockMode::Stepped;
            // Stepped time is used to the frame; a real-time stream waits for a whole piece.
            const double need = stepped ? 1.0 : frames;
            const bool dry = m_source && m_source->Exhausted();
            if (!dry && m_creditFrames >= need) {
                // In stepped mode a credit of 220.5 against a request for 441 offers 220 frames.
                // In the other modes the whole request is offered, since the credit already covers
                // it.
                const auto offered = static_cast<uint32_t>(std::min<double>(frames, std::floor(m_creditFrames)));
                const uint32_t moved = move(offered);
                m_creditFrames -= moved;
                m_state->changed.notify_all();
                if (moved > 0) return {WaveTransfer::Status::Frames, moved};
                // The source gave nothing because its file had just ended; the next round finds it
                // dry and waits.
                continue;
            }
            if (stepped || dry || !m_running || m_state->stalled) {
                // Time alone cannot help here, so there is no timeout. The wait releases the lock
                // and ends when a clock step, a resume, an interrupt or another change notifies.
                m_state->changed.wait(lock);
            } else {
                const double speed = m_state->clockMode == TestClockMode::Accelerated ? m_state->factor : 1.0;
                // Device time is converted back to real time: 441 missing frames at 44100 Hz last
                // 10 ms, or 1 ms at factor 10. The extra microsecond below makes up for the
                // fraction cut off, and the loop checks the credit again in any case.
                const double waitMicros = (need - m_creditFrames) * 1e6 / m_format.rate / speed;
                m_state->changed.wait_for(lock, std::chrono::microseconds(static_cast<int64_t>(waitMicros) + 1));
            }
        }
    }

    const std::shared_ptr<State> m_state;
    const WaveDirection m_direction;
    const WavePcmFormat m_format;
    const std::string m_name;
    const uint32_t m_pieceFrames;  // 10 ms
    // Guarded by the state lock:
    std::shared_ptr<StreamRecord> m_record;
    std::unique_ptr<WavFileWriter> m_file;
    std::unique_ptr<InputSource> m_source;
    bool m_running = false;
    bool m_interrupted = false;
    double m_creditFrames = 0.0;
    double m_anchorMicros = 0.0;
    uint64_t m_playedFrames = 0;
};

size_t CallIndex(WaveCall call) { return static_cast<size_t>(call); }

}  // namespace

void TestWaveDevice::State::AccrueAll()
{
    // Read once, so that all streams are credited up to the same instant. The caller holds the
    // lock.
    const double now = NowMicros();
    for (TestStream* stream : streams) stream->Accrue(now);
}

TestWaveDevice::TestWaveDevice() : m_state(std::make_shared<State>()) {}
TestWaveDevice::~TestWaveDevice() = default;

void TestWaveDevice::SetClock(TestClockMode mode, double factor)
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->AccrueAll();  // time so far counts at the old pace
    m_state->clockMode = mode;
    // The speed is a divisor in Transfer's wait, so zero or a negative factor is replaced by 1.
    m_state->factor = factor > 0 ? factor : 1.0;
    m_state->start = std::chrono::steady_clock::now();
    m_state->steppedMicros = 0.0;
    const double now = m_state->NowMicros();
    for (TestStream* stream : m_state->streams) stream->Reanchor(now);  // the new clock starts now
    m_state->changed.notify_all();
}

void TestWaveDevice::AdvanceClock(uint32_t ms)
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    // Has no effect in the other modes, where time passes by itself.
    if (m_state->clockMode != TestClockMode::Stepped) return;
    m_state->steppedMicros += ms * 1000.0;
    m_state->AccrueAll();
    m_state->changed.notify_all();
}

void TestWaveDevice::SetInput(TestInput input)
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    // Used by inputs opened from now on; a stream that is already open keeps the copy it was made
    // with.
    m_state->input = std::move(input);
}

void TestWaveDevice::SetKeepOutput(bool keep)
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    // Looked up at every Write, so it also applies to outputs that are already open.
    m_state->keepOutput = keep;
}

void TestWaveDevice::SetOutputFile(std::string wavPath)
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->outputFile = std::move(wavPath);
}

void TestWaveDevice::FailCall(WaveCall call, int nth, MMRESULT code, int times)
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    State::Fault fault;
    // Counted from the calls made so far: after 2 calls, nth = 3 and times = 2 fail calls 5 and 6.
    // An nth below 1 means the next call, and times of 0 or less means every call from the first
    // on.
    fault.first = m_state->calls[CallIndex(call)] + std::max(nth, 1);
    fault.last = times <= 0 ? std::numeric_limits<int64_t>::max() : fault.first + times - 1;
    fault.code = code;
    m_state->faults[CallIndex(call)] = fault;
}

void TestWaveDevice::StallCompletions(bool stall)
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->AccrueAll();  // time before the change counts as it was
    m_state->stalled = stall;
    m_state->changed.notify_all();
}

void TestWaveDevice::Disappear()
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->gone = true;
    m_state->log.push_back("device gone");
    // Wakes the waiting transfers, which then return Lost.
    m_state->changed.notify_all();
}

std::vector<std::string> TestWaveDevice::CallLog() const
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->log;
}

size_t TestWaveDevice::OutputCount() const
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->outputs.size();
}

std::vector<BYTE> TestWaveDevice::OutputBytes(size_t index) const
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    // Empty for an unknown index, and also for an output whose bytes were not kept.
    return index < m_state->outputs.size() ? m_state->outputs[index]->bytes : std::vector<BYTE>{};
}

bool TestWaveDevice::WaitForOutputBytes(size_t index, size_t bytes, uint32_t timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_state->lock);
    // Goes by the moved bytes, so it works with SetKeepOutput(false) too. An index that is not
    // open yet counts as not reached, and the timeout is real time whatever the clock mode.
    return m_state->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return index < m_state->outputs.size() && m_state->outputs[index]->movedBytes >= bytes;
    });
}

bool TestWaveDevice::WaitForInputBytes(size_t index, size_t bytes, uint32_t timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_state->lock);
    return m_state->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return index < m_state->inputs.size() && m_state->inputs[index]->movedBytes >= bytes;
    });
}

UINT TestWaveDevice::DeviceCount(WaveDirection)
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->gone ? 0 : 1;
}

MMRESULT TestWaveDevice::OpenStream(WaveDirection direction, const WavePcmFormat& format,
                                    std::unique_ptr<IWaveStream>& stream)
{
    // Held until the stream is built; the TestStream constructor relies on this and takes no lock
    // itself.
    std::lock_guard<std::mutex> guard(m_state->lock);
    if (m_state->gone) return MMSYSERR_NODRIVER;
    if (direction == WaveDirection::Output) {
        // Only an exact match is refused, and 0 refuses nothing. It returns before an index is
        // taken, so the next output that opens gets the number this one would have had.
        if (m_state->refusedOutputRate != 0 && format.rate == m_state->refusedOutputRate) {
            m_state->log.push_back("out refuses " + FormatText(format));
            return WAVERR_BADFORMAT;
        }
        const size_t index = m_state->outputs.size();
        const std::string name = "out" + std::to_string(index);
        std::unique_ptr<WavFileWriter> file;
        if (!m_state->outputFile.empty()) {
            std::string path = m_state->outputFile;
            // Puts the stream's index in place of the first %d: out%d.wav becomes out0.wav for the
            // first output.
            if (const size_t at = path.find("%d"); at != std::string::npos) path.replace(at, 2, std::to_string(index));
            file = std::make_unique<WavFileWriter>(path, format);
        }
        auto record = std::make_shared<StreamRecord>();
        m_state->outputs.push_back(record);
        m_state->log.push_back(name + " open " + FormatText(format));
        stream = std::make_unique<TestStream>(m_state, direction, format, name, record, std::move(file), nullptr);
        return MMSYSERR_NOERROR;
    }
    std::vector<BYTE> data;
    // The file is read and checked before anything is recorded, so a failed open uses up no input
    // number and adds no line to the log.
    if (m_state->input.kind == TestInput::Kind::WavFile) {
        MMRESULT error = MMSYSERR_NOERROR;
        auto frames = ReadWavData(m_state->input.wavPath, format, &error);
        if (!frames) return error;
        data = std::move(*frames);
    }
    const std::string name = "in" + std::to_string(m_state->inputs.size());
    auto record = std::make_shared<StreamRecord>();
    m_state->inputs.push_back(record);
    m_state->log.push_back(name + " open " + FormatText(format));
    stream = std::make_unique<TestStream>(m_state, direction, format, name, record, nullptr,
                                          std::make_unique<InputSource>(m_state->input, format, std::move(data)));
    return MMSYSERR_NOERROR;
}

void TestWaveDevice::RefuseOutputRate(uint32_t rate)
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->refusedOutputRate = rate;
}

MMRESULT TestWaveDevice::InjectedFailure(WaveCall call)
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    // Counts each call, with or without a fault, as FailCall works from this total. The fault is
    // not cleared after it fires; its last call number ends it.
    const int64_t n = ++m_state->calls[CallIndex(call)];
    const auto& fault = m_state->faults[CallIndex(call)];
    if (fault && n >= fault->first && n <= fault->last) return fault->code;
    return MMSYSERR_NOERROR;
}

void TestWaveDevice::NoteCall(std::string_view name, MMRESULT result)
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->log.push_back(std::string(name) + " " + std::to_string(result));
}

}  // namespace kelm::platform
