// Test helpers for locks between processes: a forked child holding a lock file until it is
// killed, and a call that waits for a lock on the fake clock, checked to give up exactly at
// its time-out. Test code only.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/Clock.h"
#include "platform/LockFile.h"
#include "platform/WinFile.h"
#include "platform/WinSync.h"
#include "platform/testing/ChildProcess.h"

namespace kelm::testing {

/// A child holding the exclusive lock `name` of the runtime subfolder `subfolder` until it
/// is killed; returned once it holds it.
inline std::unique_ptr<ChildProcess> ChildHoldingLock(const char* subfolder, const char* name)
{
    auto child = std::make_unique<ChildProcess>([subfolder, name](ChildChannel& parent) {
        platform::CrossProcessLock lock(subfolder, name);
        if (!lock.TryLock(platform::LockMode::Exclusive)) return 1;
        parent.Send("held");
        parent.ReadLine();  // until killed
        return 0;
    });
    EXPECT_TRUE(child->Started());
    EXPECT_EQ(child->Channel().ReadLine(), "held");
    return child;
}

/// Runs `call` on a thread of the layer under a fake clock and checks that it returns when
/// the clock reaches `timeoutMs`, not a millisecond sooner; gives its result.
inline int ResultAtTimeOut(const std::function<int()>& call, DWORD timeoutMs)
{
    platform::FakeClock clock;
    int result = 99;
    auto body = [&]() -> DWORD {
        result = call();
        return 0;
    };
    const platform::ScopedHandle<CloseHandle> thread(CreateThread(
        nullptr, 0, [](LPVOID run) -> DWORD { return (*static_cast<decltype(body)*>(run))(); }, &body, 0, nullptr));
    EXPECT_TRUE(clock.WaitForWaiters(1));
    clock.Advance(timeoutMs - 1);
    EXPECT_EQ(WaitForSingleObject(thread.Get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "returned before its time-out";
    clock.Advance(1);
    EXPECT_EQ(WaitForSingleObject(thread.Get(), 60'000), WAIT_OBJECT_0);
    return result;
}

}  // namespace kelm::testing
