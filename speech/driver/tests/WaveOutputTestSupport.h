// What the wave output tests share: the test device installed for the process, a window of
// the test's thread that counts the speech-end messages it gets, and a bounded pump.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/testing/TestSupport.h"
#include "platform/audio/TestWaveDevice.h"
#include "platform/audio/WaveBackend.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/MessageQueue.h"
#include "platform/ui/Window.h"
#include "platform/WinSync.h"
#include "speech/driver/DriverSettings.h"
#include "speech/driver/PortTable.h"
#include "speech/driver/WaveOutput.h"
#include "speech/driver/quodrv32.h"

namespace kelm::driver::test {

/// Windows of the test that count the 957 messages each got.
class EndCounter {
public:
    EndCounter()
    {
        static const bool registered = [] {
            WNDCLASSA windowClass{};
            windowClass.lpfnWndProc = &Procedure;
            windowClass.lpszClassName = "WaveOutputTestOwner";
            return RegisterClassA(&windowClass) != 0;
        }();
        EXPECT_TRUE(registered);
    }
    HWND MakeWindow()
    {
        HWND window = CreateWindowExA(0, "WaveOutputTestOwner", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        EXPECT_NE(window, nullptr);
        return window;
    }
    static int Ends(HWND window)
    {
        std::lock_guard<std::mutex> guard(Lock());
        return Counts()[window];
    }

private:
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::map<HWND, int>& Counts()
    {
        static std::map<HWND, int> counts;
        return counts;
    }
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == kSpeechEndMessage && wParam == 0 && lParam == 0) {
            std::lock_guard<std::mutex> guard(Lock());
            ++Counts()[window];
            return 0;
        }
        return DefWindowProcA(window, message, wParam, lParam);
    }
};

/// Dispatches this thread's messages until `done()` or 30 s on the layer's clock; false
/// when it never came.
inline bool PumpUntil(const std::function<bool()>& done)
{
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
        if (done()) return true;
        if (GetTickCount64() - start > 30000) return false;
        kelm::ui::WaitForMessage(nullptr, 50);
    }
}

/// Dispatches what is queued now and whatever comes within `ms` more.
inline void PumpFor(DWORD ms)
{
    const ULONGLONG start = GetTickCount64();
    PumpUntil([&] { return GetTickCount64() - start >= ms; });
}

/// Each test with the test device as the process's wave backend and no port open.
class WaveOutputFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_device->SetClock(platform::TestClockMode::Accelerated, 40);
        platform::SetWaveBackend(m_device);
        Settings().Reset();
    }
    void TearDown() override
    {
        Ports().CloseAll();
        PumpFor(0);
        platform::SetWaveBackend(nullptr);
        Settings().Reset();
    }

    /// What the device's last output played (outputs are also opened by format queries).
    std::vector<BYTE> LastOutput() const
    {
        const size_t count = m_device->OutputCount();
        return count ? m_device->OutputBytes(count - 1) : std::vector<BYTE>{};
    }

    /// A movable block of `frames` 16-bit frames of a counting ramp (`channels` each).
    static HGLOBAL Ramp(size_t frames, int channels)
    {
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, frames * channels * 2);
        auto* bytes = static_cast<BYTE*>(GlobalLock(block));
        for (size_t i = 0; i < frames * channels; ++i) {
            bytes[2 * i] = static_cast<BYTE>(i);
            bytes[2 * i + 1] = static_cast<BYTE>(i >> 8);
        }
        GlobalUnlock(block);
        return block;
    }

    kelm::testing::TempDir m_runtime;
    kelm::testing::ScopedEnvironment m_environment{"XDG_RUNTIME_DIR", m_runtime.Path().c_str()};
    std::shared_ptr<platform::TestWaveDevice> m_device = std::make_shared<platform::TestWaveDevice>();
    EndCounter m_ends;
};

}  // namespace kelm::driver::test
