// The driver's ports: numbering and reuse within a process, a failing output, the window
// kept, and the open lock between processes (two opening at once, a holder killed, a
// holder that never lets go).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/testing/ChildProcess.h"
#include "platform/testing/LockTesting.h"
#include "platform/audio/WaveBackend.h"
#include "speech/driver/tests/DriverApiFixture.h"

namespace kelm::driver::test {
namespace {

using kelm::testing::ChildChannel;
using kelm::testing::ChildProcess;
using PortTableTest = DriverApiTest;

HWND Window(uintptr_t n) { return reinterpret_cast<HWND>(n); }

std::string OpenAll()
{
    std::string ports;
    for (int port; (port = VMOpen(nullptr, 0)) != 0;) ports += std::to_string(port) + " ";
    return ports;
}

const std::string kAllPorts = "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 ";

TEST_F(PortTableTest, NineteenPortsThenNoneAndAClosedOneIsReused)
{
    for (int port = kFirstPort; port <= kLastPort; ++port) {
        ASSERT_EQ(VMOpen(Window(0x1000 + port), 0), port);
    }
    EXPECT_EQ(VMOpen(Window(1), 0), 0) << "the twentieth open";
    EXPECT_EQ(VMCloseA(7), 1);
    EXPECT_EQ(VMCloseA(7), 0) << "closed already";
    EXPECT_EQ(VMOpen(Window(0xBEEF0000ABCDull), 1), 7);
    const PortSlot* slot = Ports().Find(7);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->window, Window(0xBEEF0000ABCDull)) << "a window handle is kept whole";
    EXPECT_EQ(slot->globalFocus, 1);
    EXPECT_EQ(slot->directSound, 0);
    EXPECT_EQ(VMOpen(nullptr, 0), 0);

    // Every port that was opened reached the output, and every close too.
    EXPECT_EQ(m_output.Of("open").size(), 20u) << "a full table asks the output nothing";
    EXPECT_EQ(m_output.Of("close"), (std::vector<OutputCall>{{"close", 7}}));
}

TEST_F(PortTableTest, OutputThatCannotOpenLeavesThePortFree)
{
    m_output.failOpen = true;
    platform::TraceCapture trace;
    EXPECT_EQ(VMOpen(nullptr, 0), 0);
    EXPECT_TRUE(trace.Contains("cannot be opened"));
    m_output.failOpen = false;
    EXPECT_EQ(VMOpen(nullptr, 0), 1);
}

TEST_F(PortTableTest, SpeakingCallsReachTheOutputOfTheirPort)
{
    ASSERT_EQ(VMOpen(nullptr, 0), 1);
    ASSERT_EQ(VMOpen(nullptr, 0), 2);
    m_output.calls.clear();
    EXPECT_EQ(VMStop(2), 1);
    EXPECT_EQ(VMBusyCheck(2), 1);
    EXPECT_EQ(VMWait(1), 1);
    EXPECT_EQ(m_output.calls, (std::vector<OutputCall>{{"stop", 2}, {"busy", 2}, {"wait", 1}}));

    // Without an installed output the wave device's is used: a port without a voice opens,
    // says nothing and is never busy, even with no wave device at all.
    SetDriverOutput(nullptr);
    platform::SetWaveBackend(platform::MakeNullWaveBackend());
    const int port = VMOpen(nullptr, 0);
    EXPECT_EQ(port, 3);
    EXPECT_EQ(VMOut(port, "ABC"), 0);
    EXPECT_EQ(VMBusyCheck(port), 0);
    EXPECT_EQ(VMWait(port), 1);
    EXPECT_EQ(VMCloseA(port), 1);
    platform::SetWaveBackend(nullptr);
}

// Each child opens every port of its own table once the parent says "go".
std::unique_ptr<ChildProcess> ChildOpeningAll()
{
    auto child = std::make_unique<ChildProcess>([](ChildChannel& parent) {
        parent.Send("ready");
        if (parent.ReadLine() != "go") return 1;
        parent.Send(OpenAll());
        return 0;
    });
    EXPECT_TRUE(child->Started());
    EXPECT_EQ(child->Channel().ReadLine(), "ready");
    return child;
}

TEST_F(PortTableTest, ProcessesOpeningAtOnceEachHaveTheirOwnPorts)
{
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int i = 0; i < 3; ++i) children.push_back(ChildOpeningAll());
    for (const auto& child : children) child->Channel().Send("go");
    EXPECT_EQ(OpenAll(), kAllPorts);
    for (const auto& child : children) {
        EXPECT_EQ(child->Channel().ReadLine(), kAllPorts);
        EXPECT_EQ(child->Wait(), 0);
    }
}

TEST_F(PortTableTest, OpenLockHeldElsewhereFailsAfterTenSecondsNoSooner)
{
    const auto child = kelm::testing::ChildHoldingLock(kOpenLockFolder, kOpenLockName);
    EXPECT_EQ(kelm::testing::ResultAtTimeOut([] { return VMOpen(nullptr, 0); }, kOpenLockTimeoutMs), 0);
    EXPECT_TRUE(m_output.Of("open").empty());
}

TEST_F(PortTableTest, HolderKilledInTheMiddleOfAnOpenBlocksNoOne)
{
    auto child = kelm::testing::ChildHoldingLock(kOpenLockFolder, kOpenLockName);
    child->Kill();
    // No fake clock: were the lock left behind, this open would wait its 10 s and fail.
    EXPECT_EQ(VMOpen(nullptr, 0), 1) << "the kernel let the killed holder's lock go";
}

}  // namespace
}  // namespace kelm::driver::test
