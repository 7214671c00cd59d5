// The wave devices on the test device with a stepped clock, where every amount is exact:
// pause and reset at a known point, injected faults, an unplugged device, the input sources,
// the WAV file it writes, and the choice of backend by KELM_AUDIO.
#include "platform/audio/TestWaveDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>

#include "platform/Trace.h"
#include "platform/audio/WaveBackend.h"
#include "platform/audio/WaveDevice.h"
#include "platform/testing/TestSupport.h"
#include "platform/audio/tests/WaveTestSupport.h"

namespace kelm::testing {
namespace {

using platform::TestClockMode;
using platform::TestInput;
using platform::TestWaveDevice;
using platform::WaveCall;

// 8000 Hz mono 16-bit: 100 ms are 800 frames, 1600 bytes.
constexpr DWORD kRate = 8000;
constexpr size_t kBytesPer100Ms = 1600;

// Puts a fresh test device behind the wave calls for each test. The tests make ordinary waveOut
// and waveIn calls, and use m_device to move the clock, set up inputs or faults, and look at what
// the device received.
class TestWaveDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_device = std::make_shared<TestWaveDevice>();
        // With a stepped clock, time passes for the device when a test calls AdvanceClock, so byte
        // counts can be compared exactly and not within a margin.
        m_device->SetClock(TestClockMode::Stepped);
        platform::SetWaveBackend(m_device);
    }
    // Dropping the backend keeps one test's device, with its faults and call log, from reaching
    // the next test.
    void TearDown() override { platform::SetWaveBackend(nullptr); }

    // The qualified call is needed: an unqualified OpenOutput would find this member first and
    // call itself. The same holds for OpenInput below.
    static HWAVEOUT OpenOutput(CallbackRecorder& recorder, const WAVEFORMATEX& format = PcmFormat(kRate, 1, 16))
    {
        return testing::OpenOutput(recorder, format);
    }
    static HWAVEIN OpenInput(CallbackRecorder& recorder, const WAVEFORMATEX& format = PcmFormat(kRate, 1, 16))
    {
        return testing::OpenInput(recorder, format);
    }
    // waveOutGetPosition may answer in another unit and say so by changing wType, so the unit is
    // checked as well. Reading u.cb serves for milliseconds and samples too, because those fields
    // are DWORDs in the same union.
    static DWORD Position(HWAVEOUT device, UINT kind)
    {
        MMTIME time{kind, {}};
        EXPECT_EQ(waveOutGetPosition(device, &time, sizeof time), MMSYSERR_NOERROR);
        EXPECT_EQ(time.wType, kind);
        return time.u.cb;
    }

    // Shared with the wave layer, which holds the same object as its backend; what a test changes
    // here is what its open devices see.
    std::shared_ptr<TestWaveDevice> m_device;
    TempDir m_dir;
};

TEST_F(TestWaveDeviceTest, OutputPlaysExactlyTheTimeGivenAndNothingWhilePaused)
{
    CallbackRecorder recorder;
    HWAVEOUT device = OpenOutput(recorder);
    ASSERT_NE(device, nullptr);
    WaveBuffers buffers = PatternBuffers({kBytesPer100Ms, kBytesPer100Ms, kBytesPer100Ms}, 1);
    PrepareAndWrite(device, buffers);

    // 150 ms are 1200 frames or 2400 bytes: the first header whole and half of the second.
    m_device->AdvanceClock(150);
    // The sound is moved by a device thread, so a test waits for the expected bytes before it
    // looks at results. Pausing without this wait could catch the device before it had used up the
    // 150 ms.
    ASSERT_TRUE(m_device->WaitForOutputBytes(0, 2400, kWaitMs));
    ASSERT_TRUE(recorder.WaitFor(WOM_DONE, 1));
    ASSERT_EQ(waveOutPause(device), MMSYSERR_NOERROR);
    EXPECT_EQ(Position(device, TIME_MS), 150u);
    EXPECT_EQ(Position(device, TIME_SAMPLES), 1200u);
    EXPECT_EQ(Position(device, TIME_BYTES), 2400u);
    EXPECT_EQ(recorder.Count(WOM_DONE), 1u);

    m_device->AdvanceClock(1000);  // paused: this time is not the device's
    EXPECT_EQ(m_device->OutputBytes(0).size(), 2400u);
    ASSERT_EQ(waveOutRestart(device), MMSYSERR_NOERROR);
    // Of the 4800 bytes 2400 are left, which is exactly 150 ms. If the paused second had been
    // counted, the position below would be past 300 ms.
    m_device->AdvanceClock(150);
    ASSERT_TRUE(recorder.WaitFor(WOM_DONE, 3));
    EXPECT_EQ(Position(device, TIME_MS), 300u);
    // Comparing the whole content shows that the pause neither lost nor repeated a byte at the
    // point where it cut the second header.
    EXPECT_EQ(m_device->OutputBytes(0), Joined(buffers));
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
}

TEST_F(TestWaveDeviceTest, ResetStopsTheSoundWhereItIs)
{
    CallbackRecorder recorder;
    HWAVEOUT device = OpenOutput(recorder);
    ASSERT_NE(device, nullptr);
    WaveBuffers buffers = PatternBuffers({kBytesPer100Ms, kBytesPer100Ms, kBytesPer100Ms}, 2);
    PrepareAndWrite(device, buffers);
    m_device->AdvanceClock(150);
    ASSERT_TRUE(m_device->WaitForOutputBytes(0, 2400, kWaitMs));

    ASSERT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
    // There is no wait here, so the callbacks must have run before waveOutReset returns. The three
    // are the header already played, the one cut halfway and the one never started.
    EXPECT_EQ(recorder.Count(WOM_DONE), 3u);
    const std::vector<BYTE> all = Joined(buffers);
    // The device keeps the 2400 bytes it had played; the rest of the second header and the whole
    // third are dropped, although their headers come back as done.
    EXPECT_EQ(m_device->OutputBytes(0), std::vector<BYTE>(all.begin(), all.begin() + 2400));
    // Reset also sets the position back to the start, unlike pause, which keeps it.
    EXPECT_EQ(Position(device, TIME_BYTES), 0u);
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
}

TEST_F(TestWaveDeviceTest, PauseBeforeTheFirstWriteHandsTheDeviceNothingUntilRestart)
{
    CallbackRecorder recorder;
    HWAVEOUT device = OpenOutput(recorder);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(waveOutPause(device), MMSYSERR_NOERROR);
    WaveBuffers buffers = PatternBuffers({kBytesPer100Ms}, 3);
    PrepareAndWrite(device, buffers);
    // This time passes before the restart and must not be credited to the header: afterwards it
    // still needs its own full 100 ms.
    m_device->AdvanceClock(500);
    EXPECT_TRUE(m_device->OutputBytes(0).empty());
    ASSERT_EQ(waveOutRestart(device), MMSYSERR_NOERROR);
    m_device->AdvanceClock(100);
    ASSERT_TRUE(recorder.WaitFor(WOM_DONE, 1));
    ASSERT_EQ(waveOutUnprepareHeader(device, &buffers[0]->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);

    // The log is compared whole, so an extra, missing or reordered call fails the test. An out0
    // line comes from the device underneath and stands just before the waveOut call that caused
    // it. Prepare, write and unprepare have no out0 line of their own.
    const std::vector<std::string> expected = {
        "out0 open 8000 Hz 1 ch 16 bit", "waveOutOpen 0",  "out0 pause",
        "waveOutPause 0",                "waveOutPrepareHeader 0", "waveOutWrite 0",
        "out0 resume",                   "waveOutRestart 0",       "waveOutUnprepareHeader 0",
        "out0 close",                    "waveOutClose 0"};
    EXPECT_EQ(m_device->CallLog(), expected);
}

TEST_F(TestWaveDeviceTest, InjectedFaultsGiveTheirCodesOnTheChosenCalls)
{
    CallbackRecorder recorder;
    HWAVEOUT output = OpenOutput(recorder);
    HWAVEIN input = OpenInput(recorder);
    ASSERT_NE(output, nullptr);
    ASSERT_NE(input, nullptr);
    ASSERT_EQ(waveOutPause(output), MMSYSERR_NOERROR);  // written headers stay queued
    // Queued headers must stay alive and in place until the reset at the end. The list owns the
    // buffers through pointers, so its growth does not move a header the device still holds.
    std::vector<std::unique_ptr<WaveBuffer>> kept;
    // Makes a new header for one call. With prepared false the caller's own prepare is the call
    // under test; with true the header is ready for a write or an add, whose result is then the
    // only one in question.
    auto fresh = [&](bool prepared, bool forOutput) {
        kept.push_back(std::make_unique<WaveBuffer>(kBytesPer100Ms));
        WAVEHDR* header = &kept.back()->header;
        if (prepared) {
            const MMRESULT result = forOutput ? waveOutPrepareHeader(output, header, sizeof(WAVEHDR))
                                              : waveInPrepareHeader(input, header, sizeof(WAVEHDR));
            EXPECT_EQ(result, MMSYSERR_NOERROR);
        }
        return header;
    };
    const WAVEFORMATEX format = PcmFormat(kRate, 1, 16);
    // A successful open is closed at once, so five opens in a row do not pile up devices. The code
    // of the open is what is returned, and a failed open leaves nothing to close.
    auto openAndClose = [&](bool forOutput) {
        if (forOutput) {
            HWAVEOUT device = nullptr;
            const MMRESULT result = waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL);
            if (result == MMSYSERR_NOERROR) {
                EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
            }
            return result;
        }
        HWAVEIN device = nullptr;
        const MMRESULT result = waveInOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL);
        if (result == MMSYSERR_NOERROR) {
            EXPECT_EQ(waveInClose(device), MMSYSERR_NOERROR);
        }
        return result;
    };

    // The fault hits calls number nth to nth + times - 1, and times 0 means from nth on without
    // end. For example nth 4 with times 2 gives {0, 0, 0, 1, 1}, and nth 2 with times 0 gives {0,
    // 6, 6, 6, 6}.
    struct Case {
        const char* what;
        WaveCall call;
        int nth;
        MMRESULT code;
        int times;
        std::function<MMRESULT()> once;
        std::vector<MMRESULT> expected;  // five calls in a row
    };
    const Case cases[] = {
        {"busy device, three opens", WaveCall::OutOpen, 1, MMSYSERR_ALLOCATED, 3, [&] { return openAndClose(true); },
         {4, 4, 4, 0, 0}},
        {"no driver, every open", WaveCall::InOpen, 2, MMSYSERR_NODRIVER, 0, [&] { return openAndClose(false); },
         {0, 6, 6, 6, 6}},
        {"second prepare", WaveCall::OutPrepare, 2, MMSYSERR_NOMEM, 1,
         [&] { return waveOutPrepareHeader(output, fresh(false, true), sizeof(WAVEHDR)); }, {0, 7, 0, 0, 0}},
        {"third write", WaveCall::OutWrite, 3, MMSYSERR_ERROR, 1,
         [&] { return waveOutWrite(output, fresh(true, true), sizeof(WAVEHDR)); }, {0, 0, 1, 0, 0}},
        {"first input prepare", WaveCall::InPrepare, 1, MMSYSERR_NOMEM, 1,
         [&] { return waveInPrepareHeader(input, fresh(false, false), sizeof(WAVEHDR)); }, {7, 0, 0, 0, 0}},
        {"fourth and fifth add", WaveCall::InAddBuffer, 4, MMSYSERR_ERROR, 2,
         [&] { return waveInAddBuffer(input, fresh(true, false), sizeof(WAVEHDR)); }, {0, 0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Calls are counted from the moment the fault is set, not from the start of the test. The
        // input was opened once above, yet the InOpen case with nth 2 still lets its first open
        // through.
        m_device->FailCall(c.call, c.nth, c.code, c.times);
        std::vector<MMRESULT> results;
        for (int i = 0; i < 5; ++i) results.push_back(c.once());
        EXPECT_EQ(results, c.expected);
        // Without this, the case whose times is 0 would go on failing its calls after its turn.
        m_device->FailCall(c.call, 1, MMSYSERR_NOERROR, 0);  // disarm
    }
    // A failed prepare leaves the header unprepared, a failed write leaves it unqueued.
    ASSERT_EQ(kept.size(), 20u);
    // The two open cases make no headers and the other four make five each, in order. So index 1
    // is the refused second output prepare, 5 + 2 the refused third write and 10 the refused first
    // input prepare.
    EXPECT_EQ(kept[1]->header.dwFlags, 0u);
    EXPECT_EQ(kept[7]->header.dwFlags, WHDR_PREPARED);
    EXPECT_EQ(kept[10]->header.dwFlags, 0u);
    ASSERT_EQ(waveOutReset(output), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInReset(input), MMSYSERR_NOERROR);
    // Four of the five writes were accepted, and the paused output had finished none of them, so
    // all four come back at the reset. On the input the first three adds were accepted and the
    // last two refused, which leaves three.
    EXPECT_EQ(recorder.Count(WOM_DONE), 4u);
    EXPECT_EQ(recorder.Count(WIM_DATA), 3u);
    EXPECT_EQ(waveOutClose(output), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(input), MMSYSERR_NOERROR);
}

TEST_F(TestWaveDeviceTest, StalledCompletionsHoldTheHeadersUntilReset)
{
    CallbackRecorder recorder;
    HWAVEOUT device = OpenOutput(recorder);
    ASSERT_NE(device, nullptr);
    m_device->StallCompletions(true);
    WaveBuffers buffers = PatternBuffers({kBytesPer100Ms, kBytesPer100Ms}, 4);
    PrepareAndWrite(device, buffers);
    // This is far longer than the 200 ms that were queued, so the missing callbacks come from the
    // stall and not from a lack of time.
    m_device->AdvanceClock(1000);
    EXPECT_EQ(recorder.Count(WOM_DONE), 0u);
    // Closing is refused while headers are queued, and the refusal leaves the handle open: the
    // reset and the write below go on using it.
    EXPECT_EQ(waveOutClose(device), WAVERR_STILLPLAYING);

    ASSERT_EQ(waveOutReset(device), MMSYSERR_NOERROR);  // gets the device thread out of its wait
    EXPECT_EQ(recorder.Count(WOM_DONE), 2u);
    // The stalled bytes never count as played, so the two headers come back done without any sound
    // reaching the device.
    EXPECT_TRUE(m_device->OutputBytes(0).empty());
    m_device->StallCompletions(false);
    // A reset leaves the header prepared, so it can be written again as it is. Its callback is the
    // third, after the two from the reset.
    ASSERT_EQ(waveOutWrite(device, &buffers[0]->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    m_device->AdvanceClock(100);
    ASSERT_TRUE(recorder.WaitFor(WOM_DONE, 3));
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
}

TEST_F(TestWaveDeviceTest, UnpluggedDeviceHandsBackItsHeadersAndRefusesMore)
{
    // The capture has to be in place before the device goes, as the message looked for below is
    // written at that time.
    platform::TraceCapture trace;
    CallbackRecorder recorder;
    HWAVEOUT output = OpenOutput(recorder);
    HWAVEIN input = OpenInput(recorder);
    ASSERT_NE(output, nullptr);
    ASSERT_NE(input, nullptr);
    WaveBuffers played = PatternBuffers({kBytesPer100Ms, kBytesPer100Ms, kBytesPer100Ms}, 5);
    WaveBuffers recorded = PatternBuffers({kBytesPer100Ms, kBytesPer100Ms}, 6);
    PrepareAndWrite(output, played);
    PrepareAndAdd(input, recorded);
    ASSERT_EQ(waveInStart(input), MMSYSERR_NOERROR);
    m_device->AdvanceClock(50);
    // 50 ms are 400 frames or 800 bytes, half of the first input header. Waiting for them fixes
    // how full that header is when the device goes.
    ASSERT_TRUE(m_device->WaitForInputBytes(0, 800, kWaitMs));

    m_device->Disappear();
    // No reset has been called: the loss itself must return the queued headers, or a program
    // waiting for its callbacks would hang.
    ASSERT_TRUE(recorder.WaitFor(WOM_DONE, 3));
    ASSERT_TRUE(recorder.WaitFor(WIM_DATA, 2));
    EXPECT_EQ(recorded[0]->header.dwBytesRecorded, 800u) << "what was captured is kept";
    EXPECT_EQ(recorded[1]->header.dwBytesRecorded, 0u);
    EXPECT_TRUE(trace.Contains("@waveOut: the device is gone"));
    EXPECT_EQ(waveOutWrite(output, &played[0]->header, sizeof(WAVEHDR)), MMSYSERR_NODRIVER);
    EXPECT_EQ(waveOutRestart(output), MMSYSERR_NODRIVER);
    EXPECT_EQ(waveInAddBuffer(input, &recorded[0]->header, sizeof(WAVEHDR)), MMSYSERR_NODRIVER);
    EXPECT_EQ(waveOutGetNumDevs(), 0u);
    EXPECT_EQ(waveInGetNumDevs(), 0u);
    HWAVEOUT another = nullptr;
    const WAVEFORMATEX format = PcmFormat(kRate, 1, 16);
    // The two opens fail differently. With no devices left the mapper has no driver to choose,
    // while the explicit number 0 is now out of range.
    EXPECT_EQ(waveOutOpen(&another, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
    EXPECT_EQ(waveOutOpen(&another, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);

    // Cleaning up must still work on a lost device, so that a program can take back its headers
    // and close its handles in the usual way.
    EXPECT_EQ(waveOutReset(output), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutUnprepareHeader(output, &played[0]->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(output), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(input), MMSYSERR_NOERROR);
}

TEST_F(TestWaveDeviceTest, InputStopReturnsThePartlyFilledHeaderAndKeepsTheEmptyOnes)
{
    TestInput sine;
    sine.kind = TestInput::Kind::Sine;
    m_device->SetInput(sine);
    CallbackRecorder recorder;
    HWAVEIN device = OpenInput(recorder);
    ASSERT_NE(device, nullptr);
    WaveBuffers buffers = PatternBuffers({kBytesPer100Ms, kBytesPer100Ms, kBytesPer100Ms}, 0);
    PrepareAndAdd(device, buffers);
    ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
    m_device->AdvanceClock(50);
    // The stop must find the first header half full, so the test waits until 800 of its 1600 bytes
    // are in.
    ASSERT_TRUE(m_device->WaitForInputBytes(0, 800, kWaitMs));

    ASSERT_EQ(waveInStop(device), MMSYSERR_NOERROR);
    // The count is read without a wait, so the stop itself has to deliver the partly filled header
    // before it returns.
    EXPECT_EQ(recorder.Count(WIM_DATA), 1u);
    EXPECT_EQ(buffers[0]->header.dwBytesRecorded, 800u);
    // The flags are compared exactly: still queued and not marked done, so the next start goes on
    // with this header and the program need not add it again.
    EXPECT_EQ(buffers[1]->header.dwFlags, WHDR_PREPARED | WHDR_INQUEUE);
    m_device->AdvanceClock(1000);  // stopped: nothing is captured

    ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
    m_device->AdvanceClock(150);
    // The byte count goes on across the stop: 800 from before and 2400 from these 150 ms. The
    // second that passed while stopped adds nothing.
    ASSERT_TRUE(m_device->WaitForInputBytes(0, 800 + 2400, kWaitMs));
    ASSERT_TRUE(recorder.WaitFor(WIM_DATA, 2));
    // The 2400 new bytes fill the second header with 1600 and put 800 in the third. The second
    // came back by itself; the third comes back through this reset.
    ASSERT_EQ(waveInReset(device), MMSYSERR_NOERROR);
    EXPECT_EQ(buffers[1]->header.dwBytesRecorded, kBytesPer100Ms);
    EXPECT_EQ(buffers[2]->header.dwBytesRecorded, 800u) << "the header being filled keeps its bytes";
    EXPECT_EQ(waveInClose(device), MMSYSERR_NOERROR);
}

TEST_F(TestWaveDeviceTest, FramesWithoutAHeaderAreCountedExactly)
{
    CallbackRecorder recorder;
    HWAVEIN device = OpenInput(recorder);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
    m_device->AdvanceClock(100);
    // Captured bytes are counted here although no header was added to take them, so the wait works
    // without a callback.
    ASSERT_TRUE(m_device->WaitForInputBytes(0, kBytesPer100Ms, kWaitMs));
    ASSERT_EQ(waveInStop(device), MMSYSERR_NOERROR);
    // The loss is counted in frames and not in bytes: 1600 bytes of mono 16-bit are 800 frames.
    EXPECT_EQ(platform::WaveInDroppedFrames(device), 800u);
    EXPECT_EQ(waveInClose(device), MMSYSERR_NOERROR);
}

TEST_F(TestWaveDeviceTest, InputSourcesGiveTheirFramesAndEndsAsChosen)
{
    const std::vector<BYTE> file = Pattern(800, 9);  // 50 ms at 8000 Hz mono 16-bit
    // At 1000 Hz and 8000 frames a second a cycle is 8 samples. With amplitude 0.25, n = 2 is the
    // peak: 0.25 * 32767 = 8191.75, rounded to 8192; n = 6 gives -8192.
    auto sineSample = [](size_t n, double amplitude) {
        return std::lround(amplitude * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(n) / kRate) * 32767.0);
    };
    struct Case {
        const char* what;
        TestInput::Kind kind;
        TestInput::End end;
        WORD bits;
        std::function<std::vector<BYTE>()> expected;  // the first 200 ms
    };
    // 200 ms are 3200 bytes at 16 bits and 1600 at 8 bits. Silence is 0 in signed 16-bit samples
    // but 0x80 in 8-bit ones, which are unsigned with their middle there.
    const Case cases[] = {
        {"silence 16-bit", TestInput::Kind::Silence, TestInput::End::Stop, 16, [] { return std::vector<BYTE>(3200, 0); }},
        {"silence 8-bit", TestInput::Kind::Silence, TestInput::End::Stop, 8, [] { return std::vector<BYTE>(1600, 0x80); }},
        {"sine 16-bit", TestInput::Kind::Sine, TestInput::End::Stop, 16,
         [&] {
             std::vector<BYTE> bytes;
             for (size_t n = 0; n < 1600; ++n) {
                 // The step through int16_t and uint16_t turns a negative sample into its two's
                 // complement bits, so the shift below works on an unsigned value. -8192 becomes
                 // 0xE000 and is stored as 00 E0, low byte first.
                 const auto sample = static_cast<uint16_t>(static_cast<int16_t>(sineSample(n, 0.25)));
                 bytes.push_back(static_cast<BYTE>(sample & 0xFF));
                 bytes.push_back(static_cast<BYTE>(sample >> 8));
             }
             return bytes;
         }},
        {"file, then silence", TestInput::Kind::WavFile, TestInput::End::Silence, 16,
         [&] {
             std::vector<BYTE> bytes = file;
             bytes.resize(3200, 0);
             return bytes;
         }},
        {"file, looped", TestInput::Kind::WavFile, TestInput::End::Loop, 16,
         [&] {
             std::vector<BYTE> bytes;
             // The file lasts 50 ms, so four passes of 800 bytes make up the 3200 expected, with
             // no gap where it starts again.
             for (int i = 0; i < 4; ++i) bytes.insert(bytes.end(), file.begin(), file.end());
             return bytes;
         }},
    };
    // The device numbers its inputs in the order they are opened, and the number does not start
    // over after a close. After the five cases this is 5, the number of the input opened last.
    size_t inputIndex = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const WAVEFORMATEX format = PcmFormat(kRate, 1, c.bits);
        WriteFileBytes(m_dir.File("source.wav"), WavFileBytes(PcmFormat(kRate, 1, 16), file));
        TestInput input;
        input.kind = c.kind;
        input.end = c.end;
        input.sineHz = 1000.0;
        input.amplitude = 0.25;
        input.wavPath = m_dir.File("source.wav");
        m_device->SetInput(input);
        CallbackRecorder recorder;
        HWAVEIN device = OpenInput(recorder, format);
        ASSERT_NE(device, nullptr);
        // A fifth of a second by the format's own byte rate: 16000 / 5 = 3200, or 8000 / 5 = 1600
        // at 8 bits. It matches the expected length, so the header fills exactly at 200 ms.
        WaveBuffer buffer(format.nAvgBytesPerSec / 5);  // 200 ms
        ASSERT_EQ(waveInPrepareHeader(device, &buffer.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveInAddBuffer(device, &buffer.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
        m_device->AdvanceClock(200);
        ASSERT_TRUE(recorder.WaitFor(WIM_DATA, 1));
        EXPECT_EQ(buffer.Recorded(), c.expected());
        EXPECT_EQ(waveInClose(device), MMSYSERR_NOERROR);
        ++inputIndex;
    }

    // Stop: the file's frames, then nothing, however long the clock runs.
    TestInput input;
    input.kind = TestInput::Kind::WavFile;
    input.wavPath = m_dir.File("source.wav");
    input.end = TestInput::End::Stop;
    m_device->SetInput(input);
    CallbackRecorder recorder;
    HWAVEIN device = OpenInput(recorder);
    ASSERT_NE(device, nullptr);
    WaveBuffer buffer(3200);
    ASSERT_EQ(waveInPrepareHeader(device, &buffer.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(device, &buffer.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
    m_device->AdvanceClock(1000);
    // A second would be 16000 bytes but the file gives 800, so the 3200-byte header never fills
    // and no callback would come. The test waits for the bytes and fetches the header with a
    // reset.
    ASSERT_TRUE(m_device->WaitForInputBytes(inputIndex, file.size(), kWaitMs));
    ASSERT_EQ(waveInReset(device), MMSYSERR_NOERROR);
    EXPECT_EQ(buffer.Recorded(), file);
    EXPECT_EQ(waveInClose(device), MMSYSERR_NOERROR);
}

TEST_F(TestWaveDeviceTest, InputFileOfAnotherFormatOrBrokenIsRefusedAtOpen)
{
    const std::vector<BYTE> frames = Pattern(800, 1);
    const std::string wav = WavFileBytes(PcmFormat(kRate, 1, 16), frames);
    struct Case {
        const char* what;
        std::string bytes;
        WAVEFORMATEX openAs;
        MMRESULT code;
    };
    // A readable file that does not match the asked format gives WAVERR_BADFORMAT; one that cannot
    // be read as a WAV file gives MMSYSERR_ERROR. 36 bytes end right after the fmt chunk, 12 + 24.
    // The last row keeps 301 of 800 data bytes, an odd number that ends inside a frame, and still
    // opens.
    const Case cases[] = {
        {"stereo file, mono device", WavFileBytes(PcmFormat(kRate, 2, 16), frames), PcmFormat(kRate, 1, 16), WAVERR_BADFORMAT},
        {"other rate", wav, PcmFormat(11025, 1, 16), WAVERR_BADFORMAT},
        {"not RIFF", "RIFX" + wav.substr(4), PcmFormat(kRate, 1, 16), MMSYSERR_ERROR},
        {"no data chunk", wav.substr(0, 36), PcmFormat(kRate, 1, 16), MMSYSERR_ERROR},
        {"truncated data is what it holds", wav.substr(0, 44 + 301), PcmFormat(kRate, 1, 16), MMSYSERR_NOERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFileBytes(m_dir.File("in.wav"), c.bytes);
        TestInput input;
        input.kind = TestInput::Kind::WavFile;
        input.wavPath = m_dir.File("in.wav");
        // The file is set before the open because it is checked there: the codes expected below
        // are those of waveInOpen itself.
        m_device->SetInput(input);
        HWAVEIN device = nullptr;
        EXPECT_EQ(waveInOpen(&device, WAVE_MAPPER, &c.openAs, 0, 0, CALLBACK_NULL), c.code);
        // device starts out null, so the close runs just for an open that gave a handle.
        if (device) {
            EXPECT_EQ(waveInClose(device), MMSYSERR_NOERROR);
        }
    }
}

TEST_F(TestWaveDeviceTest, OutputWavFilesAreReadBySox)
{
    if (!HaveProgram("soxi")) GTEST_SKIP() << "soxi (sox) is not installed";
    struct Case {
        WAVEFORMATEX format;
        size_t bytes;
        const char* samples;
    };
    // The counts are frames: 44100 bytes at 4 bytes a frame are 11025, and 1001 bytes of 8-bit
    // mono are 1001. The odd length makes the second file need a pad byte.
    const Case cases[] = {{PcmFormat(22050, 2, 16), 44100, "11025"}, {PcmFormat(kRate, 1, 8), 1001, "1001"}};
    // The %d takes the number of the output, counted from 0 in order of opening, so the first case
    // is found in out-0.wav and the second in out-1.wav.
    m_device->SetOutputFile(m_dir.File("out-%d.wav"));
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.samples);
        CallbackRecorder recorder;
        HWAVEOUT device = OpenOutput(recorder, c.format);
        ASSERT_NE(device, nullptr);
        WaveBuffers buffers = PatternBuffers({c.bytes}, 8);
        PrepareAndWrite(device, buffers);
        m_device->AdvanceClock(1000);
        ASSERT_TRUE(recorder.WaitFor(WOM_DONE, 1));
        ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);

        const std::string path = m_dir.File("out-" + std::to_string(index++) + ".wav");
        // Asks soxi for one property at a time and cuts the answer at the line end, so it can be
        // compared as plain text.
        auto soxi = [&](const char* option) {
            const CommandResult result = RunCommand("soxi " + std::string(option) + " " + ShellQuote(path));
            EXPECT_EQ(result.exitCode, 0) << result.output;
            return result.output.substr(0, result.output.find('\n'));
        };
        EXPECT_EQ(soxi("-r"), std::to_string(c.format.nSamplesPerSec));
        EXPECT_EQ(soxi("-c"), std::to_string(c.format.nChannels));
        EXPECT_EQ(soxi("-b"), std::to_string(c.format.wBitsPerSample));
        EXPECT_EQ(soxi("-s"), c.samples);
        const std::string bytes = ReadFileBytes(path);
        // At least, and not exactly, because of the pad byte after odd data. The samples start at
        // 44: the RIFF header 12, the fmt chunk 24 and the data header 8.
        ASSERT_GE(bytes.size(), 44 + c.bytes);
        EXPECT_EQ(bytes.substr(44, c.bytes), std::string(buffers[0]->data.begin(), buffers[0]->data.end()));
    }
}

// Unlike the fixture above, this one installs no device: its tests let the environment choose the
// backend, and the teardown drops that choice again.
class KelmAudioTest : public ::testing::Test {
protected:
    void TearDown() override { platform::SetWaveBackend(nullptr); }
};

TEST_F(KelmAudioTest, TheVariableNamesTheBackendOfTheProcess)
{
    struct Case {
        const char* value;
        UINT devices;
        const char* traced;  // null: nothing expected
    };
    // An unknown name or an ALSA device that cannot be opened leaves the program with no devices,
    // the same as null, but with a line in the trace to tell why.
    const Case cases[] = {
        {"null", 0, nullptr},
        {"test", 1, nullptr},
        {"bogus", 0, "@KELM_AUDIO=bogus: unknown backend"},
        {"alsa:kelm_no_such_pcm", 0, "@ALSA"},  // ALSA's own complaint lands in the trace
    };
    const WAVEFORMATEX format = PcmFormat(kRate, 1, 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        platform::TraceCapture trace;
        // The variable must be set before the first wave call after the backend is dropped, since
        // that is when the choice is made.
        ScopedEnvironment audio("KELM_AUDIO", c.value);
        platform::SetWaveBackend(nullptr);  // chosen again from the variable
        EXPECT_EQ(waveOutGetNumDevs(), c.devices);
        EXPECT_EQ(waveInGetNumDevs(), c.devices);
        if (c.traced) {
            EXPECT_TRUE(trace.Contains(c.traced));
        }
        HWAVEOUT device = nullptr;
        CallbackRecorder recorder;
        const MMRESULT opened = waveOutOpen(&device, WAVE_MAPPER, &format, CallbackRecorder::OutProc(),
                                            recorder.Instance(), CALLBACK_FUNCTION);
        if (c.devices == 0) {
            // With no devices the mapper refuses the open, whichever way the backend came to have
            // none.
            EXPECT_EQ(opened, MMSYSERR_NODRIVER);
            continue;
        }
        ASSERT_EQ(opened, MMSYSERR_NOERROR);
        WaveBuffers buffers = PatternBuffers({160}, 1);  // 10 ms in real time
        ASSERT_EQ(waveOutPrepareHeader(device, &buffers[0]->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(device, &buffers[0]->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        // Nobody steps a clock here: the test device chosen by name runs in real time, so the
        // callback comes by itself after about 10 ms.
        EXPECT_TRUE(recorder.WaitFor(WOM_DONE, 1));
        EXPECT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
        EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    }
}

// A program run on the test device: the outputs go to WAV files named by the variable, and
// every input captures a WAV file from its start, then silence, or refuses another format.
TEST_F(KelmAudioTest, TheTestDevicesFilesAreNamedByTheEnvironment)
{
    TempDir dir;
    const WAVEFORMATEX format = PcmFormat(kRate, 1, 16);
    const std::vector<BYTE> frames = Pattern(kBytesPer100Ms, 3);  // 100 ms
    WriteFileBytes(dir.File("in.wav"), WavFileBytes(format, frames));
    ScopedEnvironment audio("KELM_AUDIO", "test");
    ScopedEnvironment out("KELM_TEST_AUDIO_OUT", dir.File("out%d.wav").c_str());
    ScopedEnvironment in("KELM_TEST_AUDIO_IN", dir.File("in.wav").c_str());
    // Dropped after all three variables are set, so the new backend finds the output and input
    // names along with its own.
    platform::SetWaveBackend(nullptr);

    for (int index = 0; index < 2; ++index) {
        CallbackRecorder recorder;
        HWAVEOUT device = OpenOutput(recorder, format);
        ASSERT_NE(device, nullptr);
        WaveBuffers buffers = PatternBuffers({160}, static_cast<uint32_t>(index));
        PrepareAndWrite(device, buffers);
        ASSERT_TRUE(recorder.WaitFor(WOM_DONE, 1));
        EXPECT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
        EXPECT_EQ(waveOutUnprepareHeader(device, &buffers[0]->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
        const std::string written = ReadFileBytes(dir.File("out" + std::to_string(index) + ".wav"));
        // The whole file is compared, header included, so it must hold exactly the 160 bytes
        // played: silence added while the device ran dry would fail here.
        EXPECT_EQ(written, WavFileBytes(format, Joined(buffers))) << index;
    }

    CallbackRecorder recorder;
    HWAVEIN device = OpenInput(recorder, format);
    ASSERT_NE(device, nullptr);
    // Twice the length of the file, so the second 1600 bytes show what follows its end. In real
    // time the header takes about 200 ms to fill.
    WaveBuffer buffer(2 * kBytesPer100Ms);
    ASSERT_EQ(waveInPrepareHeader(device, &buffer.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(device, &buffer.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
    ASSERT_TRUE(recorder.WaitFor(WIM_DATA, 1));
    std::vector<BYTE> expected = frames;
    expected.resize(2 * kBytesPer100Ms, 0);
    EXPECT_EQ(buffer.Recorded(), expected);
    EXPECT_EQ(waveInReset(device), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInUnprepareHeader(device, &buffer.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(device), MMSYSERR_NOERROR);

    // Started after the good input is closed, so the message found below must come from the
    // refused open.
    platform::TraceCapture trace;
    const WAVEFORMATEX other = PcmFormat(11025, 1, 16);
    HWAVEIN refused = nullptr;
    EXPECT_EQ(waveInOpen(&refused, WAVE_MAPPER, &other, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT);
    EXPECT_TRUE(trace.Contains("is not 11025 Hz"));
}

}  // namespace
}  // namespace kelm::testing
