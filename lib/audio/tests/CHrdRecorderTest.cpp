// The wave recorder on the test wave device capturing WAV files made by sox: what reaches the
// dispatcher against what the device captured, the stop and end paths, refusals, a consumer
// that falls behind, and the device's faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/audio/CHrdRecorder.h"
#include "lib/audio/tests/AudioTestSupport.h"
#include "lib/audio/tests/CodecTestSupport.h"
#include "platform/audio/TestWaveDevice.h"
#include "platform/Trace.h"
#include "platform/audio/WaveBackend.h"
#include "platform/testing/TestSupport.h"

namespace {

using kelm::audiotest::HavePrograms;
using kelm::audiotest::RunSox;
using kelm::platform::TestClockMode;
using kelm::platform::TestInput;
using kelm::platform::TestWaveDevice;
using kelm::platform::WaveCall;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;

constexpr auto kWait = std::chrono::seconds(30);  // a wait that runs out means a lost event
constexpr uint32_t kStepMs = 100;                 // one block of the formats below

// A format whose block is 100 ms of audio, so that each step of the test clock fills one.
KELMSOUNDINFO Format(DWORD rate, DWORD channels, DWORD bytesPerSample)
{
    KELMSOUNDINFO format = kelm::codectest::SoundInfo(rate, channels, bytesPerSample);
    format.dwBlockLength = rate / 10 * channels * bytesPerSample;
    return format;
}

// Everything the recorder hands over. It can hold the dispatch thread in the n-th block,
// refuse the n-th block, or run a hook inside a block.
class RecordSink : public IHrdAudioDispatcher, kelm::audiotest::WaitableState {
public:
    int OnRequestData(UCHAR*, ULONG*, ULONG*) override { return 0; }
    int OnRecordedData(UCHAR* data, ULONG length) override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!data) {
            ++m_ends;
            m_changed.notify_all();
            return 1;
        }
        if (m_ends > 0) m_dataAfterEnd = true;
        m_lengths.push_back(length);
        m_bytes.insert(m_bytes.end(), data, data + length);
        const size_t block = m_lengths.size();
        m_changed.notify_all();
        if (block == m_holdAt) {
            m_held = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return !m_held; });
        }
        const std::function<void()> hook = m_hook;
        const int result = block == m_refuseAt ? 0 : 1;
        lock.unlock();
        if (hook) hook();
        return result;
    }
    void OnAudioError(int code) override
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_errors.push_back(code);
        m_changed.notify_all();
    }

    void HoldAt(size_t block) { Set([&] { m_holdAt = block; }); }
    void RefuseAt(size_t block) { Set([&] { m_refuseAt = block; }); }
    void SetHook(std::function<void()> hook) { Set([&] { m_hook = std::move(hook); }); }
    void Release()
    {
        Set([&] {
            m_held = false;
            m_holdAt = 0;
        });
    }

    bool WaitForBytes(size_t bytes) { return WaitUntil([&] { return m_bytes.size() >= bytes; }); }
    bool WaitUntilHeld() { return WaitUntil([&] { return m_held; }); }
    bool WaitForEnd() { return WaitUntil([&] { return m_ends > 0; }); }
    bool WaitForError() { return WaitUntil([&] { return !m_errors.empty(); }); }

    std::vector<BYTE> Bytes() const { return Locked(m_bytes); }
    std::vector<ULONG> Lengths() const { return Locked(m_lengths); }
    std::vector<int> Errors() const { return Locked(m_errors); }
    int Ends() const { return Locked(m_ends); }
    bool DataAfterEnd() const { return Locked(m_dataAfterEnd); }

private:
    std::vector<BYTE> m_bytes;
    std::vector<ULONG> m_lengths;
    std::vector<int> m_errors;
    int m_ends = 0;
    bool m_dataAfterEnd = false;
    size_t m_holdAt = 0;
    size_t m_refuseAt = 0;
    bool m_held = false;
    std::function<void()> m_hook;
};

class CHrdRecorderTest : public kelm::audiotest::SteppedWaveDeviceTest {
protected:
    // Makes a sweep of `seconds` with sox in the format, has the device capture it, and
    // returns its PCM bytes as sox wrote them.
    std::vector<BYTE> CaptureSoxInput(const KELMSOUNDINFO& format, double seconds)
    {
        const std::string wav = m_dir.File("input.wav"), raw = m_dir.File("input.raw");
        std::string tones = " sine 200-2000";
        if (format.dwChannels == 2) tones += " sine 3000-300";
        const std::string encoding = format.dwBytesPerSample == 1 ? " -e unsigned-integer" : " -e signed-integer";
        EXPECT_TRUE(RunSox("-n -r " + std::to_string(format.dwSamplesPerSec) + " -c " +
                           std::to_string(format.dwChannels) + " -b " + std::to_string(format.dwBytesPerSample * 8) +
                           encoding + " " + ShellQuote(wav) + " synth " + std::to_string(seconds) + tones + " vol 0.7"));
        EXPECT_TRUE(RunSox(ShellQuote(wav) + " -t raw " + ShellQuote(raw)));
        kelm::audiotest::CaptureWavFile(*m_device, wav);
        const std::string bytes = kelm::testing::ReadFileBytes(raw);
        return {bytes.begin(), bytes.end()};
    }

    // Lets the test clock run one block at a time until `inputBytes` are captured, each time
    // waiting until every whole block has reached the sink.
    void Pump(RecordSink& sink, const KELMSOUNDINFO& format, size_t inputBytes)
    {
        const size_t block = format.dwBlockLength;
        for (size_t given = 0; given < inputBytes;) {
            m_device->AdvanceClock(kStepMs);
            given += block;
            ASSERT_TRUE(sink.WaitForBytes(std::min(given, inputBytes) / block * block)) << "after " << given;
        }
        // The last part of a block is still being captured: wait for it too.
        const size_t input = CountInLog("waveInOpen 0") - 1;
        ASSERT_TRUE(m_device->WaitForInputBytes(input, inputBytes, 30000));
    }

    // Initialises the recorder for `format` and starts it.
    static void Start(KELMSOUNDINFO format)
    {
        ASSERT_EQ(CHrdRecorder::RecordInitialize(&format, nullptr), 1);
        ASSERT_EQ(CHrdRecorder::RecordStart(), 1);
    }


    // Waits until the recorded list holds `count` buffers.
    static bool WaitForRecordedList(int count)
    {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        for (;;) {
            int recorded = 0;
            CHrdRecorder::GetBufferSizeInfo(nullptr, &recorded, nullptr);
            if (recorded >= count) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    TempDir m_dir;
};

// ---------------------------------------------------------------------------------------------
// What is delivered

// Every captured byte arrives once and in order: whole blocks, then at the stop the last
// block with only the bytes it holds (8-bit silence would be 128, not 0: nothing is padded);
// the buffers that came back empty are not delivered; then (null, 0) once.
TEST_F(CHrdRecorderTest, DeliversEveryCapturedByteInOrderThenOneEnd)
{
    ASSERT_TRUE(HavePrograms({"sox"}));
    struct Case {
        const char* name;
        KELMSOUNDINFO format;
        double seconds;
    };
    const Case cases[] = {
        {"44.1 kHz mono 16-bit", Format(44100, 1, 2), 1.25},
        {"22.05 kHz stereo 16-bit", Format(22050, 2, 2), 0.93},
        {"8 kHz mono 8-bit", Format(8000, 1, 1), 1.01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<BYTE> input = CaptureSoxInput(c.format, c.seconds);
        ASSERT_FALSE(input.empty());
        RecordSink sink;
        CHrdRecorder recorder(&sink, 0);
        KELMSOUNDINFO format = c.format;
        ASSERT_EQ(CHrdRecorder::RecordInitialize(&format, nullptr), 1);
        EXPECT_EQ(CHrdRecorder::IsMidstRecord(), 0) << "not before the start";
        ASSERT_EQ(CHrdRecorder::RecordStart(), 1);
        EXPECT_EQ(CHrdRecorder::IsMidstRecord(), 1);
        Pump(sink, c.format, input.size());
        EXPECT_EQ(sink.Ends(), 0);
        ASSERT_EQ(CHrdRecorder::RecordStop(), 1);
        ASSERT_TRUE(sink.WaitForEnd());

        EXPECT_TRUE(sink.Bytes() == input) << "delivered " << sink.Bytes().size() << " of " << input.size();
        const std::vector<ULONG> lengths = sink.Lengths();
        const size_t block = c.format.dwBlockLength;
        ASSERT_EQ(lengths.size(), (input.size() + block - 1) / block);
        for (size_t i = 0; i + 1 < lengths.size(); ++i) EXPECT_EQ(lengths[i], block) << "block " << i;
        EXPECT_EQ(lengths.back(), input.size() % block) << "the last block as recorded";
        EXPECT_EQ(sink.Ends(), 1);
        EXPECT_FALSE(sink.DataAfterEnd());
        EXPECT_EQ(CHrdRecorder::IsMidstRecord(), 0);
        EXPECT_TRUE(sink.Errors().empty());
    }
}

// The stop while paused delivers what was at the device (here the head buffer, half filled)
// and then (null, 0); the blocks filled during the pause went back to the stock unseen.
TEST_F(CHrdRecorderTest, StopWhilePausedDeliversTheDeviceBuffersThenTheEnd)
{
    ASSERT_TRUE(HavePrograms({"sox"}));
    const KELMSOUNDINFO base = Format(44100, 1, 2);
    const size_t block = base.dwBlockLength;
    const std::vector<BYTE> input = CaptureSoxInput(base, 2.0);
    RecordSink sink;
    CHrdRecorder recorder(&sink, 0);
    ASSERT_NO_FATAL_FAILURE(Start(base));
    Pump(sink, base, 3 * block);
    ASSERT_EQ(CHrdRecorder::RecordPause(), 1);
    EXPECT_EQ(CHrdRecorder::IsMidstPause(), 1);
    for (int step = 0; step < 4; ++step) m_device->AdvanceClock(kStepMs);
    m_device->AdvanceClock(kStepMs / 2);
    // Each block the device handed back was replaced at it: 10 at first, then 3 + 4.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (CountInLog("waveInAddBuffer 0") < 17 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(CountInLog("waveInAddBuffer 0"), 17u);
    ASSERT_TRUE(m_device->WaitForInputBytes(0, 7 * block + block / 2, 30000));

    ASSERT_EQ(CHrdRecorder::RecordStop(), 1);
    ASSERT_TRUE(sink.WaitForEnd());
    std::vector<BYTE> expected(input.begin(), input.begin() + std::ptrdiff_t(3 * block));
    expected.insert(expected.end(), input.begin() + std::ptrdiff_t(7 * block),
                    input.begin() + std::ptrdiff_t(7 * block + block / 2));
    EXPECT_TRUE(sink.Bytes() == expected);
    EXPECT_EQ(sink.Lengths().back(), block / 2);
    EXPECT_EQ(sink.Ends(), 1);
}

// A dispatcher that refuses a block stops the recording: the blocks waiting behind it go
// back to the stock without being delivered, and only (null, 0) follows.
TEST_F(CHrdRecorderTest, RefusedBlockStopsAndTheRestReturnsToStock)
{
    ASSERT_TRUE(HavePrograms({"sox"}));
    const KELMSOUNDINFO base = Format(44100, 1, 2);
    const size_t block = base.dwBlockLength;
    const std::vector<BYTE> input = CaptureSoxInput(base, 2.0);
    RecordSink sink;
    sink.HoldAt(2);
    sink.RefuseAt(2);
    CHrdRecorder recorder(&sink, 0);
    CHrdRecorder::SetAllocSize(10, 20);
    CHrdRecorder::SetDonotFreeMemory(1);
    ASSERT_NO_FATAL_FAILURE(Start(base));
    for (int step = 0; step < 5; ++step) m_device->AdvanceClock(kStepMs);
    ASSERT_TRUE(sink.WaitUntilHeld());
    ASSERT_TRUE(WaitForRecordedList(3));
    sink.Release();
    ASSERT_TRUE(sink.WaitForEnd());

    EXPECT_EQ(sink.Lengths().size(), 2u);
    EXPECT_TRUE(sink.Bytes() == std::vector<BYTE>(input.begin(), input.begin() + std::ptrdiff_t(2 * block)));
    EXPECT_EQ(CountInLog("waveInReset 0"), 1u);
    int stock = 0, recorded = -1, length = 0;
    CHrdRecorder::GetBufferSizeInfo(&stock, &recorded, &length);
    EXPECT_EQ(stock, 20) << "every buffer back in the stock, kept as asked";
    EXPECT_EQ(recorded, 0);
    EXPECT_EQ(length, int(block));
}

// ---------------------------------------------------------------------------------------------
// A consumer that falls behind, and the device's faults

// While the dispatcher blocks, the stock runs out and the device hands back its whole ring:
// -5 comes once, the recording stops, and what waited is delivered in order once the
// dispatcher goes on.
TEST_F(CHrdRecorderTest, BlockingDispatcherGivesExactlyOneFellBehind)
{
    ASSERT_TRUE(HavePrograms({"sox"}));
    const KELMSOUNDINFO base = Format(44100, 1, 2);
    const std::vector<BYTE> input = CaptureSoxInput(base, 4.0);
    RecordSink sink;
    sink.HoldAt(1);
    CHrdRecorder recorder(&sink, 0);
    CHrdRecorder::SetAllocSize(10, 20);
    ASSERT_NO_FATAL_FAILURE(Start(base));
    for (int step = 0; step < 40 && sink.Errors().empty(); ++step) {
        m_device->AdvanceClock(kStepMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // pacing only: the outcome does not depend on it
    }
    ASSERT_TRUE(sink.WaitForError());
    sink.Release();
    ASSERT_TRUE(sink.WaitForEnd());

    EXPECT_EQ(sink.Errors(), std::vector<int>{-5});
    const std::vector<BYTE> delivered = sink.Bytes();
    ASSERT_GE(delivered.size(), 20 * size_t(base.dwBlockLength)) << "the stock and the ring";
    EXPECT_TRUE(std::equal(delivered.begin(), delivered.end(), input.begin())) << "in order, nothing lost";
    EXPECT_EQ(sink.Ends(), 1);
}

// A buffer that cannot be prepared again (-3) or handed to the device again (-4) ends the
// recording: the error once, what was captured, then (null, 0).
TEST_F(CHrdRecorderTest, FailedRequeueReportsItsCodeAndEnds)
{
    ASSERT_TRUE(HavePrograms({"sox"}));
    struct Case {
        WaveCall call;
        int code;
    };
    const Case cases[] = {{WaveCall::InPrepare, -3}, {WaveCall::InAddBuffer, -4}};
    const KELMSOUNDINFO base = Format(44100, 1, 2);
    const std::vector<BYTE> input = CaptureSoxInput(base, 1.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        kelm::platform::TraceCapture trace;
        RecordSink sink;
        CHrdRecorder recorder(&sink, 0);
        KELMSOUNDINFO format = base;
        ASSERT_EQ(CHrdRecorder::RecordInitialize(&format, nullptr), 1);
        m_device->FailCall(c.call, 1, MMSYSERR_NOMEM);  // the first buffer queued again
        ASSERT_EQ(CHrdRecorder::RecordStart(), 1);
        m_device->AdvanceClock(kStepMs);
        ASSERT_TRUE(sink.WaitForEnd());
        EXPECT_EQ(sink.Errors(), std::vector<int>{c.code});
        EXPECT_TRUE(sink.Bytes() == std::vector<BYTE>(input.begin(), input.begin() + base.dwBlockLength));
        EXPECT_TRUE(trace.Contains("rec error occured"));
    }
}

// A stop right after a buffer, from inside the dispatcher or from another thread at once,
// must never strand the end: the dispatch thread suspends itself only when no wake-up can be
// lost.
TEST_F(CHrdRecorderTest, StopRightAfterABufferAlwaysEnds)
{
    m_device->SetClock(TestClockMode::Accelerated, 20.0);
    TestInput input;
    input.kind = TestInput::Kind::Sine;
    m_device->SetInput(input);
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        RecordSink sink;
        const bool fromCallback = round % 2 == 0;
        if (fromCallback) sink.SetHook([] { CHrdRecorder::RecordStop(); });
        CHrdRecorder recorder(&sink, 0);
        ASSERT_NO_FATAL_FAILURE(Start(Format(44100, 1, 2)));
        ASSERT_TRUE(sink.WaitForBytes(1));
        if (!fromCallback) CHrdRecorder::RecordStop();
        ASSERT_TRUE(sink.WaitForEnd());
        EXPECT_EQ(sink.Ends(), 1);
        EXPECT_FALSE(sink.DataAfterEnd());
    }
}

// ---------------------------------------------------------------------------------------------
// Control outside a recording

TEST_F(CHrdRecorderTest, ControlCallsKeepTheRecordingWhole)
{
    RecordSink sink, other;
    CHrdRecorder recorder(&sink, 0);
    KELMSOUNDINFO format = Format(44100, 1, 2);

    // A stock no larger than the ring grows to the ring and two.
    CHrdRecorder::SetAllocSize(10, 10);
    CHrdRecorder::SetDonotFreeMemory(1);
    ASSERT_EQ(CHrdRecorder::RecordInitialize(&format, nullptr), 1);
    int stock = 0, recorded = 0, length = 0;
    CHrdRecorder::GetBufferSizeInfo(&stock, &recorded, &length);
    EXPECT_EQ(stock, 2) << "twelve buffers, ten at the device";

    KELMSOUNDINFO another = Format(22050, 2, 2);
    EXPECT_EQ(CHrdRecorder::RecordInitialize(&another, &other), 0) << "initialised already";
    CHrdRecorder::GetBufferSizeInfo(nullptr, nullptr, &length);
    EXPECT_EQ(length, int(format.dwBlockLength)) << "nothing changed";
    EXPECT_EQ(CHrdRecorder::RecordPause(), 0) << "not recording";

    // A stop before the start undoes the initialisation, and no end is delivered.
    EXPECT_EQ(CHrdRecorder::RecordStop(), 0);
    EXPECT_EQ(CountInLog("waveInClose 0"), 1u);
    EXPECT_EQ(CHrdRecorder::RecordStart(), 0) << "nothing to start";

    ASSERT_EQ(CHrdRecorder::RecordInitialize(&format, nullptr), 1);
    ASSERT_EQ(CHrdRecorder::RecordStart(), 1);
    EXPECT_EQ(CHrdRecorder::RecordStart(), 0);
    EXPECT_EQ(CHrdRecorder::RecordInitialize(&another, &other), 0) << "recording";
    EXPECT_EQ(CHrdRecorder::SetHRDiaptcher(&other), 0);
    CHrdRecorder::SetAllocSize(4, 8);  // ignored while recording
    EXPECT_EQ(CHrdRecorder::RecordPause(), 1);
    EXPECT_EQ(CHrdRecorder::RecordPause(), 0);
    EXPECT_EQ(CHrdRecorder::RecordRestart(), 1);
    EXPECT_EQ(CHrdRecorder::RecordRestart(), 0);
    m_device->AdvanceClock(kStepMs);
    ASSERT_TRUE(sink.WaitForBytes(format.dwBlockLength));
    EXPECT_EQ(CHrdRecorder::RecordStop(), 1);
    EXPECT_EQ(CHrdRecorder::RecordStop(), 0) << "stopping already";
    ASSERT_TRUE(sink.WaitForEnd());
    CHrdRecorder::GetBufferSizeInfo(&stock, &recorded, nullptr);
    EXPECT_EQ(stock, 12) << "the buffers kept for the next recording";
    EXPECT_EQ(sink.Ends(), 1);
    EXPECT_EQ(other.Ends(), 0);
    EXPECT_EQ(CHrdRecorder::SetHRDiaptcher(&sink), 1) << "after the end";
}

TEST_F(CHrdRecorderTest, InitializeRefusesWhatCannotRecord)
{
    struct Case {
        const char* name;
        KELMSOUNDINFO format;
        bool noDevice;
        int expected;
    };
    KELMSOUNDINFO noBlock = Format(44100, 1, 2);
    noBlock.dwBlockLength = 1;  // less than a frame
    const Case cases[] = {
        {"no input device", Format(44100, 1, 2), true, -2},
        {"block shorter than a frame", noBlock, false, -1},
        {"no channels", Format(44100, 0, 2), false, -2},
        {"24-bit samples", Format(44100, 1, 3), false, -2},
    };
    RecordSink sink;
    CHrdRecorder recorder(&sink, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.noDevice) kelm::platform::SetWaveBackend(kelm::platform::MakeNullWaveBackend());
        KELMSOUNDINFO format = c.format;
        EXPECT_EQ(CHrdRecorder::RecordInitialize(&format, nullptr), c.expected);
        EXPECT_EQ(CHrdRecorder::RecordStart(), 0);
        kelm::platform::SetWaveBackend(m_device);
    }
    EXPECT_EQ(CHrdRecorder::RecordInitialize(nullptr, nullptr), -2);
    KELMSOUNDINFO format = Format(44100, 1, 2);
    EXPECT_EQ(CHrdRecorder::RecordInitialize(&format, nullptr), 1) << "nothing was left behind";
    EXPECT_EQ(CHrdRecorder::RecordStop(), 0);
    EXPECT_EQ(sink.Ends(), 0);
}

}  // namespace
