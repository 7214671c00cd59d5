// The wave output with caller blocks (WaveDataOut), no voice needed: blocks heard whole,
// the end message once per utterance and never after a stop, bad input, the hidden window
// outliving the first opener's window, a stop from another thread ending a synchronous
// play, and the watchdog told to the notifier.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/Clock.h"
#include "platform/Trace.h"
#include "speech/driver/tests/WaveOutputTestSupport.h"

namespace kelm::driver::test {
namespace {

class WaveDataOutTest : public WaveOutputFixture {
protected:
    /// A block queued, without waiting, at a device whose clock stands still, on a port of
    /// `owner` (made here); the port.
    int PlayStalled(HWND& owner)
    {
        m_device->SetClock(platform::TestClockMode::Stepped);
        owner = m_ends.MakeWindow();
        const int port = VMOpen(owner, 0);
        EXPECT_EQ(WaveDataOut(port, Ramp(1000, 1), 2000, 0), 1);
        return port;
    }
};

std::vector<BYTE> BlockBytes(HGLOBAL block)
{
    const auto* bytes = static_cast<const BYTE*>(GlobalLock(block));
    std::vector<BYTE> copy(bytes, bytes + GlobalSize(block));
    GlobalUnlock(block);
    return copy;
}

TEST_F(WaveDataOutTest, BlockIsHeardWholeAndTheWindowToldOnce)
{
    const HWND owner = m_ends.MakeWindow();
    const int port = VMOpen(owner, 0);
    ASSERT_NE(port, 0);
    const HGLOBAL block = Ramp(20000, 1);
    const std::vector<BYTE> expected = BlockBytes(block);
    ASSERT_EQ(WaveDataOut(port, block, static_cast<int>(expected.size()), 0), 1) << "returns at once";
    ASSERT_TRUE(PumpUntil([&] { return EndCounter::Ends(owner) == 1; }));
    PumpFor(20);
    EXPECT_EQ(EndCounter::Ends(owner), 1);
    EXPECT_EQ(VMBusyCheck(port), 0);
    EXPECT_EQ(LastOutput(), expected);

    // Without a window the same plays to its end before the call returns.
    const int quiet = VMOpen(nullptr, 0);
    const HGLOBAL stereo = Ramp(5000, 2);
    const std::vector<BYTE> stereoBytes = BlockBytes(stereo);
    ASSERT_EQ(WaveDataOut(quiet, stereo, static_cast<int>(stereoBytes.size()), 1), 1);
    EXPECT_EQ(VMBusyCheck(quiet), 0);
    EXPECT_EQ(LastOutput(), stereoBytes);
    EXPECT_EQ(EndCounter::Ends(owner), 1) << "no message for a port without a window";
    EXPECT_EQ(VMCloseA(quiet), 1);
}

// The driver takes the block in every case: what it refuses it frees.
TEST_F(WaveDataOutTest, RefusedBlocksAreFreed)
{
    const HWND owner = m_ends.MakeWindow();
    const int port = VMOpen(owner, 0);
    ASSERT_NE(port, 0);
    const size_t outputs = m_device->OutputCount();
    struct Case {
        const char* what;
        int port;
        int bytes;
    };
    for (const Case& c : {Case{"port not open", 9, 100}, Case{"port 0", 0, 100}, Case{"0 bytes", port, 0},
                          Case{"negative bytes", port, -4}, Case{"more than the block", port, 2001}}) {
        SCOPED_TRACE(c.what);
        const HGLOBAL block = Ramp(1000, 1);
        EXPECT_EQ(WaveDataOut(c.port, block, c.bytes, 0), 0);
        EXPECT_EQ(GlobalSize(block), 0u) << "freed";
    }
    EXPECT_EQ(WaveDataOut(port, nullptr, 100, 0), 0);
    EXPECT_EQ(m_device->OutputCount(), outputs) << "nothing reached the device";

    // While a block plays (the device's clock stands still) another is refused and freed;
    // a stopped block tells the window nothing.
    m_device->SetClock(platform::TestClockMode::Stepped);
    ASSERT_EQ(WaveDataOut(port, Ramp(1000, 1), 2000, 0), 1);
    EXPECT_EQ(VMBusyCheck(port), 1);
    const HGLOBAL second = Ramp(1000, 1);
    EXPECT_EQ(WaveDataOut(port, second, 2000, 0), 0);
    EXPECT_EQ(GlobalSize(second), 0u);
    EXPECT_EQ(VMStop(port), 1);
    EXPECT_EQ(VMBusyCheck(port), 0);
    PumpFor(20);
    EXPECT_EQ(EndCounter::Ends(owner), 0);
}

// The settings dialog opens the first port and goes; another port still hears its end.
TEST_F(WaveDataOutTest, HiddenWindowOutlivesTheFirstOpenersWindow)
{
    const HWND dialog = m_ends.MakeWindow();
    const HWND program = m_ends.MakeWindow();
    const int first = VMOpen(dialog, 0);
    const int second = VMOpen(program, 0);
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    const HWND hidden = WaveOutput().HiddenWindow();
    ASSERT_TRUE(IsWindow(hidden));
    EXPECT_EQ(GetParent(hidden), nullptr) << "top-level, owned by no caller's window";
    EXPECT_FALSE(IsWindowVisible(hidden));

    ASSERT_EQ(WaveDataOut(second, Ramp(20000, 1), 40000, 0), 1);
    EXPECT_TRUE(DestroyWindow(dialog));
    EXPECT_EQ(VMCloseA(first), 1);
    EXPECT_TRUE(IsWindow(hidden));
    ASSERT_TRUE(PumpUntil([&] { return EndCounter::Ends(program) == 1; }));
    EXPECT_EQ(LastOutput().size(), 40000u);

    EXPECT_EQ(VMCloseA(second), 1);
    EXPECT_FALSE(IsWindow(hidden)) << "the last close destroys it";
}

// The thread that opened the first port ends and takes the hidden window along; the next
// play makes a new one on its own thread.
TEST_F(WaveDataOutTest, HiddenWindowComesBackAfterItsThreadEnded)
{
    int first = 0;
    std::thread opener([&] { first = VMOpen(nullptr, 0); });
    opener.join();
    ASSERT_NE(first, 0);
    EXPECT_FALSE(IsWindow(WaveOutput().HiddenWindow())) << "gone with its thread";
    const HWND owner = m_ends.MakeWindow();
    const int port = VMOpen(owner, 0);
    ASSERT_EQ(WaveDataOut(port, Ramp(1000, 1), 2000, 0), 1);
    ASSERT_TRUE(PumpUntil([&] { return EndCounter::Ends(owner) == 1; }));
    EXPECT_TRUE(IsWindow(WaveOutput().HiddenWindow()));
}

// A WM_QUIT met by a synchronous play ends it with 0 and is posted again for the caller's
// own loop.
TEST_F(WaveDataOutTest, QuitMetWhilePlayingIsPostedAgain)
{
    m_device->SetClock(platform::TestClockMode::Stepped);
    const int port = VMOpen(nullptr, 0);
    PostQuitMessage(3);
    EXPECT_EQ(WaveDataOut(port, Ramp(1000, 1), 2000, 0), 0);
    MSG message;
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, WM_QUIT);
    EXPECT_EQ(message.wParam, 3u);
    EXPECT_EQ(VMStop(port), 1);
    EXPECT_EQ(VMBusyCheck(port), 0);
}

// A synchronous play on this thread (which owns the hidden window) while another thread
// stops it: the play returns, having heard only part of the block.
TEST_F(WaveDataOutTest, StopFromAnotherThreadEndsASynchronousPlay)
{
    m_device->SetClock(platform::TestClockMode::Stepped);
    const int port = VMOpen(nullptr, 0);
    ASSERT_NE(port, 0);
    const size_t output = m_device->OutputCount();
    std::atomic<int> stopped{-1};
    std::thread stopper([&] {
        // Let some sound be heard, then stop.
        for (int i = 0; i < 2000 && !m_device->WaitForOutputBytes(output, 4000, 5); ++i) m_device->AdvanceClock(20);
        stopped = VMStop(port);
    });
    const int played = WaveDataOut(port, Ramp(200000, 1), 400000, 0);
    stopper.join();
    EXPECT_EQ(played, 1);
    EXPECT_EQ(stopped.load(), 1);
    EXPECT_EQ(VMBusyCheck(port), 0);
    ASSERT_EQ(m_device->OutputCount(), output + 1);
    EXPECT_GE(LastOutput().size(), 4000u);
    EXPECT_LT(LastOutput().size(), 400000u);
}

// A device that never hands its blocks back: VMWait gives up after 10,000 ms on the
// layer's clock, closes the device and the output is idle again.
TEST_F(WaveDataOutTest, WaitIsBoundedWhenTheDeviceHangs)
{
    platform::FakeClock clock(1000);
    platform::TraceCapture capture;
    HWND owner = nullptr;
    const int port = PlayStalled(owner);
    HANDLE advanced = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread helper([&] {
        EXPECT_TRUE(clock.WaitForWaiters(1));
        clock.Advance(kWaitTimeoutMs);
        SetEvent(advanced);
    });
    EXPECT_EQ(VMWait(port), 1);
    WaitForSingleObject(advanced, INFINITE);  // a wait of the layer's, so Advance returns
    helper.join();
    CloseHandle(advanced);
    EXPECT_EQ(VMBusyCheck(port), 0);
    EXPECT_TRUE(capture.Contains("did not fall silent"));
    PumpFor(0);
    EXPECT_EQ(EndCounter::Ends(owner), 0);
}

// No done message for 60 s while playing: VMBusyCheck tells the notifier once, and the
// time starts again; never a dialog of the driver's.
TEST_F(WaveDataOutTest, WatchdogTellsTheNotifier)
{
    platform::FakeClock clock(1000);
    platform::TraceCapture capture;
    HWND owner = nullptr;
    const int port = PlayStalled(owner);
    clock.Advance(kWatchdogMs);
    EXPECT_EQ(VMBusyCheck(port), 1);
    EXPECT_TRUE(capture.MessageBoxes().empty()) << "not yet";
    clock.Advance(1);
    EXPECT_EQ(VMBusyCheck(port), 1);
    EXPECT_EQ(VMBusyCheck(port), 1);
    const auto boxes = capture.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind("quodrv32.dll: ", 0), 0u) << boxes[0];
    EXPECT_NE(boxes[0].find("       \t\t\t\t\t\t\n"), std::string::npos);
    EXPECT_EQ(VMStop(port), 1);
}

}  // namespace
}  // namespace kelm::driver::test
