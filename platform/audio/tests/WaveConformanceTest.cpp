// One suite for every wave backend: the test device, and ALSA through its own "null" and
// "file" PCMs (what ALSA played lands in a file, what it captures comes from a file), so
// that no sound card is needed.
#include "platform/audio/WaveDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/audio/AlsaWaveBackend.h"
#include "platform/audio/TestWaveDevice.h"
#include "platform/Trace.h"
#include "platform/audio/WaveBackend.h"
#include "platform/testing/TestSupport.h"
#include "platform/audio/tests/WaveTestSupport.h"

namespace kelm::testing {
namespace {

using platform::AlsaWaveConfig;
using platform::TestClockMode;
using platform::TestInput;
using platform::TestWaveDevice;

// Selects the backend that the fixture installs; each value runs the whole suite once.
enum class Backend { TestDevice, Alsa };

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Backend. It supplies the readable parameter value in failure messages.
void PrintTo(Backend backend, std::ostream* out) { *out << (backend == Backend::TestDevice ? "test device" : "ALSA"); }

// GoogleTest accepts only letters and digits in a parameter name and needs the names to be unique,
// so the text from PrintTo, with its space in "test device", can't be used here.
std::string BackendName(const ::testing::TestParamInfo<Backend>& info)
{
    return info.param == Backend::TestDevice ? "TestDevice" : "AlsaNullAndFile";
}

// True when `whole` starts with `prefix`; an empty prefix matches anything.
bool IsPrefix(const std::vector<BYTE>& prefix, const std::vector<BYTE>& whole)
{
    // The size test must come first: std::equal takes its length from `prefix` and would read past
    // the end of a shorter `whole`.
    return prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

/// Whole frames of each buffer, as a device plays them.
std::vector<BYTE> PlayableBytes(const WaveBuffers& buffers, WORD blockAlign)
{
    std::vector<BYTE> all;
    for (const auto& buffer : buffers) {
        // Integer division drops the partial frame: 22051 bytes at 4 bytes a frame give 5512
        // frames, so 22048 bytes count. A 3-byte buffer at that alignment gives 0.
        const size_t whole = buffer->data.size() / blockAlign * blockAlign;
        all.insert(all.end(), buffer->data.begin(), buffer->data.begin() + static_cast<std::ptrdiff_t>(whole));
    }
    return all;
}

// Installs one backend per test, and the test bodies then use only the common waveOut and waveIn
// calls. What differs is how sound gets in and out: Played and SetCaptureInput hide that by
// branching on whether m_testDevice is set.
class WaveConformanceTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        if (GetParam() == Backend::TestDevice) {
            // The fixture keeps its own pointer besides the one it installs, because Played and
            // SetCaptureInput need the test device's own interface later.
            m_testDevice = std::make_shared<TestWaveDevice>();
            m_testDevice->SetClock(TestClockMode::Accelerated, 50.0);
            platform::SetWaveBackend(m_testDevice);
            return;
        }
        // Both PCMs put ALSA's file plugin on top of a null slave: the output copies what is
        // played to a file, the input takes its frames from `infile`. That input file doesn't
        // exist until SetCaptureInput writes it, so tests call that before they open an input.
        AlsaWaveConfig config;
        config.outputPcm = "kelm_out";
        config.inputPcm = "kelm_in";
        // %r: one file per rate, so that players at different rates keep their own.
        config.configText = "pcm.kelm_out { type file slave.pcm { type null } file \"" + m_dir.File("played-%r.raw") +
                            "\" format \"raw\" }\n"
                            "pcm.kelm_in { type file slave.pcm { type null } file \"" +
                            m_dir.File("captured-copy.raw") + "\" infile \"" + m_dir.File("input.raw") +
                            "\" format \"raw\" }\n";
        auto alsa = platform::MakeAlsaWaveBackend(config);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
        // missing backend.
        ASSERT_TRUE(alsa);
        platform::SetWaveBackend(alsa);
    }
    // The installed backend is shared state outside the fixture, so it is taken out again before
    // the next test sets its own.
    void TearDown() override { platform::SetWaveBackend(nullptr); }

    /// What the output opened as number `index` (at `rate`) played, as the backend kept it.
    std::vector<BYTE> Played(size_t index, DWORD rate) const
    {
        // Only the test device uses `index`, which counts outputs in the order they were opened.
        // For ALSA the rate alone picks the file, so a test that opens several outputs gives each
        // one a different rate.
        if (m_testDevice) return m_testDevice->OutputBytes(index);
        const std::string bytes = ReadFileBytes(m_dir.File("played-" + std::to_string(rate) + ".raw"));
        return {bytes.begin(), bytes.end()};
    }

    /// What inputs opened from now on capture (then, for ALSA, stale frames; for the test
    /// device, nothing).
    void SetCaptureInput(const WAVEFORMATEX& format, const std::vector<BYTE>& frames)
    {
        // The raw file carries no header, so ALSA ignores `format` here and the frames are read in
        // whatever format the input is opened with. The test device gets a WAV file, which states
        // its format.
        if (!m_testDevice) {
            WriteFileBytes(m_dir.File("input.raw"), std::string(frames.begin(), frames.end()));
            return;
        }
        WriteFileBytes(m_dir.File("input.wav"), WavFileBytes(format, frames));
        TestInput input;
        input.kind = TestInput::Kind::WavFile;
        input.wavPath = m_dir.File("input.wav");
        // Capture ends with the file, so a test that waits for full headers must supply at least
        // as many bytes as those headers hold.
        input.end = TestInput::End::Stop;
        m_testDevice->SetInput(input);
    }

    // Holds the played files and the capture sources of one test, so tests don't read each other's
    // sound.
    TempDir m_dir;
    std::shared_ptr<TestWaveDevice> m_testDevice;  // null for ALSA
};

// Runs the full life of an output (open, write, done, unprepare, close) for three formats, and
// checks the callbacks, the header flags, the position and the sound itself against the same list
// of buffers.
TEST_P(WaveConformanceTest, PlaysEveryHeaderOnceInOrderAndTheDeviceHearsEveryByte)
{
    struct Case {
        DWORD rate;
        WORD channels;
        WORD bits;
    };
    // The frame sizes are 1, 4 and 2 bytes, so the odd lengths below are cut differently in each
    // case. The three rates differ because ALSA's output file is chosen by rate.
    const Case cases[] = {{8000, 1, 8}, {22050, 2, 16}, {44100, 1, 16}};
    size_t outputIndex = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz " + std::to_string(c.channels) + " ch " + std::to_string(c.bits) + " bit");
        const WAVEFORMATEX format = PcmFormat(c.rate, c.channels, c.bits);
        // A partial frame at a header's end is not played; an empty header still comes back.
        WaveBuffers buffers = PatternBuffers({format.nAvgBytesPerSec / 10, 3, 0, format.nAvgBytesPerSec / 4 + 1, 1000}, c.rate);
        CallbackRecorder recorder;
        HWAVEOUT device = OpenOutput(recorder, format);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(recorder.Count(WOM_OPEN), 1u) << "the open callback comes before waveOutOpen returns";
        PrepareAndWrite(device, buffers);
        ASSERT_TRUE(recorder.WaitFor(WOM_DONE, buffers.size()));

        // Compares header addresses, so a header that is missing, repeated or out of order fails,
        // including the empty one.
        EXPECT_EQ(recorder.Headers(WOM_DONE), HeadersOf(buffers));
        for (const auto& buffer : buffers) {
            // WHDR_INQUEUE must be gone once the header is done, while WHDR_PREPARED stays until
            // the unprepare call below removes it.
            EXPECT_EQ(buffer->header.dwFlags, WHDR_DONE | WHDR_PREPARED);
            EXPECT_EQ(waveOutUnprepareHeader(device, &buffer->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
            EXPECT_EQ(buffer->header.dwFlags, WHDR_DONE);
        }
        MMTIME position{TIME_BYTES, {}};
        EXPECT_EQ(waveOutGetPosition(device, &position, sizeof position), MMSYSERR_NOERROR);
        // The position counts played frames, not queued bytes. For 22050 Hz stereo the headers
        // hold 8820 + 3 + 0 + 22051 + 1000 = 31874 bytes, of which 8820 + 0 + 0 + 22048 + 1000 =
        // 31868 are playable.
        EXPECT_EQ(position.u.cb, PlayableBytes(buffers, format.nBlockAlign).size());
        EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);

        const std::vector<WaveCallback> calls = recorder.All();
        // Five headers give seven callbacks: one open, five done, one close. This is fatal because
        // front() and back() below need a list that isn't empty.
        ASSERT_EQ(calls.size(), buffers.size() + 2);
        EXPECT_EQ(calls.front().message, WOM_OPEN);
        EXPECT_EQ(calls.back().message, WOM_CLOSE) << "the close callback comes before waveOutClose returns";
        for (const WaveCallback& call : calls) {
            EXPECT_EQ(call.thread, calls.front().thread) << "one device thread issues every callback";
            EXPECT_NE(call.thread, std::this_thread::get_id());
            EXPECT_EQ(call.device, static_cast<HANDLE>(device));
        }
        // Read after the close, when nothing more can be added to the output. The index goes up
        // once per case because each case opens a new output.
        EXPECT_EQ(Played(outputIndex++, c.rate), PlayableBytes(buffers, format.nBlockAlign));
    }
}

// Pausing before anything is written fixes the starting state: no header can finish before the
// restart, so the checks in between don't depend on timing.
TEST_P(WaveConformanceTest, PauseBeforeTheFirstWriteHoldsQueuedHeadersUntilRestart)
{
    const WAVEFORMATEX format = PcmFormat(22050, 2, 16);
    // 8820 bytes are 2205 whole frames, or 100 ms, so nothing is cut off and the output can be
    // compared with Joined instead of PlayableBytes.
    WaveBuffers buffers = PatternBuffers({8820, 8820, 8820}, 7);
    CallbackRecorder recorder;
    HWAVEOUT device = OpenOutput(recorder, format);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(waveOutPause(device), MMSYSERR_NOERROR);
    PrepareAndWrite(device, buffers);

    MMTIME position{TIME_SAMPLES, {}};
    EXPECT_EQ(waveOutGetPosition(device, &position, sizeof position), MMSYSERR_NOERROR);
    EXPECT_EQ(position.u.sample, 0u);
    EXPECT_EQ(recorder.Count(WOM_DONE), 0u);
    // Queued and not yet done: this pair of flags is what a header shows between the write and its
    // done callback.
    for (const auto& buffer : buffers) EXPECT_EQ(buffer->header.dwFlags, WHDR_PREPARED | WHDR_INQUEUE);

    ASSERT_EQ(waveOutRestart(device), MMSYSERR_NOERROR);
    ASSERT_TRUE(recorder.WaitFor(WOM_DONE, buffers.size()));
    EXPECT_EQ(recorder.Headers(WOM_DONE), HeadersOf(buffers));
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    EXPECT_EQ(Played(0, format.nSamplesPerSec), Joined(buffers));
}

// A reset in mid-queue must hand back the finished, the playing and the waiting headers alike, in
// queue order, and leave the device usable.
TEST_P(WaveConformanceTest, ResetWhilePlayingReturnsEveryHeaderBeforeItReturns)
{
    const WAVEFORMATEX format = PcmFormat(22050, 2, 16);
    // Twenty headers of 1100 frames make just under one second of sound, so plenty is still queued
    // when the first one comes back.
    WaveBuffers buffers = PatternBuffers(std::vector<size_t>(20, 4400), 11);
    CallbackRecorder recorder;
    HWAVEOUT device = OpenOutput(recorder, format);
    ASSERT_NE(device, nullptr);
    PrepareAndWrite(device, buffers);
    // Waiting for one finished header makes sure that playback is under way when the reset comes.
    ASSERT_TRUE(recorder.WaitFor(WOM_DONE, 1));

    ASSERT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
    // Uses Count and not WaitFor on purpose: waiting would hide a callback that arrives after
    // waveOutReset has returned.
    EXPECT_EQ(recorder.Count(WOM_DONE), buffers.size()) << "every callback was issued before the reset returned";
    EXPECT_EQ(recorder.Headers(WOM_DONE), HeadersOf(buffers));
    for (const auto& buffer : buffers) {
        EXPECT_EQ(buffer->header.dwFlags, WHDR_DONE | WHDR_PREPARED);
        EXPECT_EQ(waveOutUnprepareHeader(device, &buffer->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    MMTIME position{TIME_BYTES, {}};
    EXPECT_EQ(waveOutGetPosition(device, &position, sizeof position), MMSYSERR_NOERROR);
    EXPECT_EQ(position.u.cb, 0u) << "a reset starts the position again";

    // The device plays on after a reset.
    WaveBuffers after = PatternBuffers({4400, 4400}, 99);
    PrepareAndWrite(device, after);
    // The recorder counts from the open onwards, so the target is the 20 headers from before the
    // reset plus the 2 new ones.
    ASSERT_TRUE(recorder.WaitFor(WOM_DONE, buffers.size() + after.size()));
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);

    // How much was played before the reset depends on timing, so the output is checked from both
    // ends: its last 8800 bytes must be the new buffers, and what comes before them a prefix of
    // the old queue.
    const std::vector<BYTE> played = Played(0, format.nSamplesPerSec);
    const std::vector<BYTE> tail = Joined(after);
    // Must be fatal, since the iterator arithmetic below would step before the start of a shorter
    // vector.
    ASSERT_GE(played.size(), tail.size());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), played.end() - static_cast<std::ptrdiff_t>(tail.size())));
    EXPECT_TRUE(IsPrefix({played.begin(), played.end() - static_cast<std::ptrdiff_t>(tail.size())}, Joined(buffers)))
        << "before the reset the device played the start of the queue, nothing else";
}

// A queued header belongs to the device: until it comes back, it can't be unprepared or written
// again, and the device can't be closed. The second half checks the same rule for an input.
TEST_P(WaveConformanceTest, CloseAndUnprepareAreRefusedWhileHeadersAreQueued)
{
    const WAVEFORMATEX format = PcmFormat(16000, 1, 16);
    WaveBuffers buffers = PatternBuffers({3200, 3200}, 3);
    WaveBuffer unprepared(3200);
    CallbackRecorder recorder;
    HWAVEOUT device = OpenOutput(recorder, format);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(waveOutPause(device), MMSYSERR_NOERROR);  // keeps the headers queued
    PrepareAndWrite(device, buffers);

    EXPECT_EQ(waveOutClose(device), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutUnprepareHeader(device, &buffers[0]->header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutWrite(device, &buffers[0]->header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutWrite(device, &unprepared.header, sizeof(WAVEHDR)), WAVERR_UNPREPARED);
    // The refused calls must leave the header as it was, still prepared and queued.
    EXPECT_EQ(buffers[0]->header.dwFlags, WHDR_PREPARED | WHDR_INQUEUE);

    // Reset returns the queued headers even though the device is paused, and only then can they be
    // unprepared and the device closed.
    ASSERT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
    for (const auto& buffer : buffers)
        EXPECT_EQ(waveOutUnprepareHeader(device, &buffer->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    // The first close ends the handle's life, so the same value is now refused as a handle; the
    // write below checks that too.
    EXPECT_EQ(waveOutClose(device), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutWrite(device, &buffers[0]->header, sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);

    CallbackRecorder inputRecorder;
    SetCaptureInput(format, Pattern(3200, 1));
    HWAVEIN input = OpenInput(inputRecorder, format);
    ASSERT_NE(input, nullptr);
    WaveBuffer inputBuffer(6400);
    // The input isn't started, so this header stays queued until the reset, with no race against
    // capture.
    ASSERT_EQ(waveInPrepareHeader(input, &inputBuffer.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(input, &inputBuffer.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(input), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveInUnprepareHeader(input, &inputBuffer.header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    ASSERT_EQ(waveInReset(input), MMSYSERR_NOERROR);
    EXPECT_EQ(inputBuffer.header.dwBytesRecorded, 0u) << "never started: nothing captured";
    EXPECT_EQ(waveInUnprepareHeader(input, &inputBuffer.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(input), MMSYSERR_NOERROR);
}

// Opens five outputs at different rates on one backend and drives each from its own thread, to
// show that headers, callbacks and sound don't mix between devices.
TEST_P(WaveConformanceTest, FivePlayersPlayAtOnce)
{
    const DWORD rates[] = {8000, 11025, 16000, 22050, 44100};
    struct Player {
        WAVEFORMATEX format;
        CallbackRecorder recorder;
        HWAVEOUT device = nullptr;
        WaveBuffers buffers;
    };
    // Held by pointer so that a Player keeps its address when the vector grows: its recorder is
    // already in use by an open device by then.
    std::vector<std::unique_ptr<Player>> players;
    for (DWORD rate : rates) {
        auto player = std::make_unique<Player>();
        player->format = PcmFormat(rate, 2, 16);
        // All five rates divide by 25 exactly, so buffers hold whole frames: 11025 / 25 = 441
        // frames, times 4 bytes = 1764 bytes.
        player->buffers = PatternBuffers(std::vector<size_t>(6, rate / 25 * 4), rate);  // 40 ms each
        player->device = OpenOutput(player->recorder, player->format);
        ASSERT_NE(player->device, nullptr) << rate;
        players.push_back(std::move(player));
    }
    std::vector<std::thread> threads;
    for (auto& player : players) {
        threads.emplace_back([&p = *player] {
            PrepareAndWrite(p.device, p.buffers);
            EXPECT_TRUE(p.recorder.WaitFor(WOM_DONE, p.buffers.size()));
            EXPECT_EQ(waveOutClose(p.device), MMSYSERR_NOERROR);
        });
    }
    for (std::thread& thread : threads) thread.join();
    // The players were opened in the order of `rates`, so `i` is also the index under which the
    // test device keeps each output.
    for (size_t i = 0; i < players.size(); ++i) {
        SCOPED_TRACE(rates[i]);
        EXPECT_EQ(players[i]->recorder.Headers(WOM_DONE), HeadersOf(players[i]->buffers));
        EXPECT_EQ(Played(i, rates[i]), Joined(players[i]->buffers));
    }
}

// Four threads write to one output while a fifth pauses, restarts and queries it. How the writers
// interleave is not fixed, so the test checks what must hold in any interleaving.
TEST_P(WaveConformanceTest, ManyThreadsShareOneDevice)
{
    const WAVEFORMATEX format = PcmFormat(11025, 1, 16);
    constexpr int kThreads = 4;
    constexpr int kHeadersEach = 10;
    std::vector<WaveBuffers> perThread;
    for (int t = 0; t < kThreads; ++t) perThread.push_back(PatternBuffers(std::vector<size_t>(kHeadersEach, 882), 100 * t));
    CallbackRecorder recorder;
    HWAVEOUT device = OpenOutput(recorder, format);
    ASSERT_NE(device, nullptr);

    std::atomic<bool> writing{true};
    std::thread fiddler([&] {  // pauses, restarts and asks the position while others write
        // Each pass ends with a restart, so the device isn't left paused when the loop stops and
        // the remaining headers can finish.
        while (writing.load()) {
            MMTIME position{TIME_MS, {}};
            EXPECT_EQ(waveOutGetPosition(device, &position, sizeof position), MMSYSERR_NOERROR);
            EXPECT_EQ(waveOutPause(device), MMSYSERR_NOERROR);
            EXPECT_EQ(waveOutRestart(device), MMSYSERR_NOERROR);
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) writers.emplace_back([&, t] { PrepareAndWrite(device, perThread[t]); });
    for (std::thread& writer : writers) writer.join();
    // The fiddler is still running here, so the pauses go on until all 40 headers are back.
    ASSERT_TRUE(recorder.WaitFor(WOM_DONE, kThreads * kHeadersEach));
    writing = false;
    fiddler.join();

    const std::vector<WAVEHDR*> done = recorder.Headers(WOM_DONE);
    std::vector<BYTE> expected;
    // The expected sound is built from the order in which headers came back, as the order of the
    // queue can't be known beforehand.
    for (WAVEHDR* header : done) {
        expected.insert(expected.end(), header->lpData, header->lpData + header->dwBufferLength);
        EXPECT_EQ(std::count(done.begin(), done.end(), header), 1) << "each header comes back once";
    }
    for (const WaveBuffers& buffers : perThread) {  // each thread's headers in its own order
        const std::vector<WAVEHDR*> own = HeadersOf(buffers);
        std::vector<WAVEHDR*> order;
        // Picks this thread's headers out of the common list; what is left must match the order in
        // which the thread wrote them, whatever came between.
        for (WAVEHDR* header : done)
            if (std::count(own.begin(), own.end(), header)) order.push_back(header);
        EXPECT_EQ(order, own);
    }
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    EXPECT_EQ(Played(0, format.nSamplesPerSec), expected) << "played in the order the headers were queued";
}

// Writes, resets, unprepares and closes from inside the callback, on the device's own thread. A
// backend that held a lock during a callback which these calls need, or waited there for its own
// thread, would hang.
TEST_P(WaveConformanceTest, CallbacksMayCallTheLayerAgain)
{
    const WAVEFORMATEX format = PcmFormat(8000, 1, 16);
    WaveBuffers buffers = PatternBuffers({1600, 1600}, 5);
    CallbackRecorder recorder;
    std::atomic<int> done{0};
    // Two headers are written at first and done callbacks 1 to 9 write theirs again, which makes 2
    // + 9 = 11 in all. At the tenth, one header is still queued; the reset returns it as the
    // eleventh, after which nothing is queued and the close can succeed.
    recorder.SetHook([&](const WaveCallback& call) {
        if (call.message != WOM_DONE) return;
        HWAVEOUT device = static_cast<HWAVEOUT>(call.device);
        const int n = ++done;
        if (n < 10) {
            EXPECT_EQ(waveOutWrite(device, call.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        } else if (n == 10) {
            EXPECT_EQ(waveOutReset(device), MMSYSERR_NOERROR);  // the other header comes back next
        } else if (n == 11) {
            for (const auto& buffer : buffers)
                EXPECT_EQ(waveOutUnprepareHeader(device, &buffer->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
            EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
        }
    });
    HWAVEOUT device = OpenOutput(recorder, format);
    ASSERT_NE(device, nullptr);
    PrepareAndWrite(device, buffers);
    // The close happens on the callback thread, so the test waits for its message before it uses
    // the recorder or the handle again.
    ASSERT_TRUE(recorder.WaitFor(WOM_CLOSE, 1));
    EXPECT_EQ(recorder.Count(WOM_DONE), 11u);
    EXPECT_EQ(waveOutWrite(device, &buffers[0]->header, sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
    const std::vector<WaveCallback> calls = recorder.All();
    for (const WaveCallback& call : calls) EXPECT_EQ(call.thread, calls.front().thread);

    // Input: the usual recorder loop hands each filled buffer straight back.
    SetCaptureInput(format, Pattern(16000, 8));
    CallbackRecorder inputRecorder;
    std::atomic<int> filled{0};
    inputRecorder.SetHook([&](const WaveCallback& call) {
        // The message test comes first so that the open callback isn't counted. Fills 1 to 7 are
        // handed back, and later ones are kept.
        if (call.message == WIM_DATA && ++filled < 8) {
            EXPECT_EQ(waveInAddBuffer(static_cast<HWAVEIN>(call.device), call.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        }
    });
    HWAVEIN input = OpenInput(inputRecorder, format);
    ASSERT_NE(input, nullptr);
    WaveBuffers inputBuffers = PatternBuffers({1000, 1000, 1000}, 1);
    PrepareAndAdd(input, inputBuffers);
    ASSERT_EQ(waveInStart(input), MMSYSERR_NOERROR);
    // Ten fills of 1000 bytes need 10000 of the 16000 source bytes, so the test device doesn't
    // reach the end of its file first.
    ASSERT_TRUE(inputRecorder.WaitFor(WIM_DATA, 10));  // 7 handed back, 3 queued at first
    EXPECT_EQ(waveInReset(input), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(input), MMSYSERR_NOERROR);
}

// Captures a known source into headers of unequal size and checks that joining them gives the
// source back, with no frame lost or repeated at the seams.
TEST_P(WaveConformanceTest, RecordsCapturedFramesIntoTheHeadersInOrder)
{
    const WAVEFORMATEX format = PcmFormat(16000, 1, 16);
    const std::vector<BYTE> source = Pattern(32000, 21);  // one second
    SetCaptureInput(format, source);
    // The sizes add up to 8000 + 8000 + 6000 + 10000 = 32000 bytes, exactly the source, so all
    // headers fill and no frame beyond the source gets in.
    WaveBuffers buffers = PatternBuffers({8000, 8000, 6000, 10000}, 0);
    CallbackRecorder recorder;
    HWAVEIN device = OpenInput(recorder, format);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(recorder.Count(WIM_OPEN), 1u);
    PrepareAndAdd(device, buffers);
    ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
    ASSERT_TRUE(recorder.WaitFor(WIM_DATA, buffers.size()));

    EXPECT_EQ(recorder.Headers(WIM_DATA), HeadersOf(buffers));
    std::vector<BYTE> captured;
    for (const auto& buffer : buffers) {
        EXPECT_EQ(buffer->header.dwBytesRecorded, buffer->header.dwBufferLength);
        EXPECT_EQ(buffer->header.dwFlags, WHDR_DONE | WHDR_PREPARED);
        const std::vector<BYTE> recorded = buffer->Recorded();
        captured.insert(captured.end(), recorded.begin(), recorded.end());
        EXPECT_EQ(waveInUnprepareHeader(device, &buffer->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    EXPECT_EQ(captured, source);
    EXPECT_EQ(waveInStop(device), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(device), MMSYSERR_NOERROR);
    EXPECT_EQ(recorder.All().back().message, WIM_CLOSE);
}

// A reset during recording must return the header being filled with the bytes it has so far, and
// those behind it with none.
TEST_P(WaveConformanceTest, ResetWhileRecordingReturnsTheHeadWithItsBytesAndTheRestEmpty)
{
    const WAVEFORMATEX format = PcmFormat(16000, 1, 16);
    const std::vector<BYTE> source = Pattern(32000, 4);
    SetCaptureInput(format, source);
    // The fourth header is longer than the source: the test device stops capturing at its
    // end, ALSA goes on; either way the reset finds it being filled, or full.
    WaveBuffers buffers = PatternBuffers({8000, 8000, 8000, 320000, 1000}, 0);
    CallbackRecorder recorder;
    HWAVEIN device = OpenInput(recorder, format);
    ASSERT_NE(device, nullptr);
    PrepareAndAdd(device, buffers);
    ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
    // After three full headers the device is at work on the fourth, which at 320000 bytes would
    // take ten seconds of sound to fill.
    ASSERT_TRUE(recorder.WaitFor(WIM_DATA, 3));

    ASSERT_EQ(waveInReset(device), MMSYSERR_NOERROR);
    EXPECT_EQ(recorder.Count(WIM_DATA), buffers.size()) << "every callback was issued before the reset returned";
    EXPECT_EQ(recorder.Headers(WIM_DATA), HeadersOf(buffers));
    std::vector<BYTE> captured;
    bool partSeen = false;
    for (const auto& buffer : buffers) {
        const WAVEHDR& header = buffer->header;
        EXPECT_EQ(header.dwFlags, WHDR_DONE | WHDR_PREPARED);
        // A header cut short by the reset must still end on a frame boundary.
        EXPECT_EQ(header.dwBytesRecorded % format.nBlockAlign, 0u);
        // Tested before partSeen is updated, so the partly filled header itself passes and only
        // those after it must be empty.
        if (partSeen) {
            EXPECT_EQ(header.dwBytesRecorded, 0u) << "after the header being filled, nothing";
        }
        partSeen = partSeen || header.dwBytesRecorded < header.dwBufferLength;
        const std::vector<BYTE> recorded = buffer->Recorded();
        captured.insert(captured.end(), recorded.begin(), recorded.end());
    }
    // ALSA may have captured past the end of the source, and those frames are not part of the
    // pattern. The minimum keeps resize from adding zero bytes when less was captured.
    captured.resize(std::min(captured.size(), source.size()));
    // The three headers awaited above hold 3 * 8000 = 24000 bytes, and those must be there
    // whenever the reset struck.
    EXPECT_GE(captured.size(), 24000u);
    EXPECT_TRUE(IsPrefix(captured, source));
    EXPECT_EQ(waveInClose(device), MMSYSERR_NOERROR);
}

// Starts an input with no header queued. The frames are lost, but the device must count them,
// trace the loss and keep capturing for a header that is added later.
TEST_P(WaveConformanceTest, FramesCapturedWithoutAHeaderAreDroppedAndCounted)
{
    // Set up before the device is opened, so that it is in place when the first frames are
    // dropped.
    platform::TraceCapture trace;
    const WAVEFORMATEX format = PcmFormat(8000, 1, 8);
    SetCaptureInput(format, Pattern(80000, 2));
    CallbackRecorder recorder;
    HWAVEIN device = OpenInput(recorder, format);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    // Polls because no callback reports a drop; the deadline turns a counter that stays at zero
    // into a failure below, not an endless loop.
    while (platform::WaveInDroppedFrames(device) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_GT(platform::WaveInDroppedFrames(device), 0u);
    EXPECT_TRUE(trace.Contains("@waveIn: no buffer queued"));

    WaveBuffer buffer(400);
    ASSERT_EQ(waveInPrepareHeader(device, &buffer.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(device, &buffer.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_TRUE(recorder.WaitFor(WIM_DATA, 1));
    // The late header fills completely, which shows that dropping frames didn't stop the capture.
    EXPECT_EQ(buffer.header.dwBytesRecorded, 400u);
    EXPECT_EQ(waveInReset(device), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(device), MMSYSERR_NOERROR);
    EXPECT_EQ(platform::WaveInDroppedFrames(device), 0u) << "closed handle";
}

// Checks the error code for each kind of bad argument: format, device number, pointer, callback
// flag, handle and header.
TEST_P(WaveConformanceTest, BadCallsGiveTheirCodes)
{
    const WAVEFORMATEX good = PcmFormat(22050, 1, 16);
    HWAVEOUT device = nullptr;
    struct FormatCase {
        const char* what;
        WAVEFORMATEX format;
    };
    // Each variant breaks a single field of a good format, so a refusal can only come from that
    // field. `align` claims 4 bytes a frame where 16-bit mono has 2.
    WAVEFORMATEX tag = good, bits = good, channels = good, align = good, rate = good;
    tag.wFormatTag = 2;
    bits.wBitsPerSample = 24;
    channels.nChannels = 0;
    align.nBlockAlign = 4;
    rate.nSamplesPerSec = 0;
    for (const FormatCase& c : {FormatCase{"ADPCM tag", tag}, FormatCase{"24 bits", bits},
                                FormatCase{"no channels", channels}, FormatCase{"block align", align},
                                FormatCase{"rate 0", rate}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &c.format, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT);
        // A query opens nothing and so may pass a null handle pointer; the refusal here is about
        // the format. The good format below gets through the same call, but a real open with a
        // null pointer is refused.
        EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &c.format, 0, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT);
    }
    EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &good, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutOpen(&device, 7, &good, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, nullptr, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &good, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
    // CALLBACK_FUNCTION promises a function, and the callback argument is 0.
    EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &good, 0, 0, CALLBACK_FUNCTION), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &good, 1, 0, CALLBACK_WINDOW), MMSYSERR_INVALFLAG)
        << "no window layer is loaded here";
    EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &good, 1, 0, CALLBACK_EVENT), MMSYSERR_INVALFLAG);

    // A made-up value that didn't come from waveOutOpen; the calls must refuse it and not use it
    // as a pointer.
    const HWAVEOUT bogus = reinterpret_cast<HWAVEOUT>(static_cast<uintptr_t>(0x7));
    WaveBuffer buffer(100);
    MMTIME position{TIME_BYTES, {}};
    EXPECT_EQ(waveOutPrepareHeader(bogus, &buffer.header, sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutWrite(bogus, &buffer.header, sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutPause(bogus), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutReset(bogus), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutClose(bogus), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutGetPosition(bogus, &position, sizeof position), MMSYSERR_INVALHANDLE);

    // From here on the handle is good, so each refusal is about the header or the size passed with
    // it.
    ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &good, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    WaveBuffer noData(100);
    noData.header.lpData = nullptr;
    EXPECT_EQ(waveOutPrepareHeader(device, nullptr, sizeof(WAVEHDR)), MMSYSERR_INVALPARAM);
    // One byte less than a WAVEHDR: a size too small for the structure must be refused.
    EXPECT_EQ(waveOutPrepareHeader(device, &buffer.header, sizeof(WAVEHDR) - 1), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutPrepareHeader(device, &noData.header, sizeof(WAVEHDR)), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutGetPosition(device, nullptr, sizeof position), MMSYSERR_INVALPARAM);
    // An output handle is not an input handle.
    EXPECT_EQ(waveInStart(reinterpret_cast<HWAVEIN>(device)), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
}

// Runs each TEST_P above once per backend, with BackendName's text as the last part of the test
// name, such as FivePlayersPlayAtOnce/TestDevice. A further backend needs a value here and a
// branch in SetUp.
INSTANTIATE_TEST_SUITE_P(Backends, WaveConformanceTest, ::testing::Values(Backend::TestDevice, Backend::Alsa),
                         BackendName);

}  // namespace
}  // namespace kelm::testing
