// A gate a worker's thread waits at until the test opens it, so a test acts at a known point
// of a run ("during the import") without waiting on time.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/ui/testing/UiHarness.h"

namespace kelm::dialogs::testing {

class Gate {
public:
    /// Called on the worker's thread: waits until the gate is open.
    void Hold()
    {
        std::unique_lock lock(m_mutex);
        m_held = true;
        m_changed.wait(lock, [this] { return m_open; });
    }
    /// Any thread: lets every holder (and every later one) through.
    void Open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    /// Runs the dialog's messages until a worker waits at the gate.
    void WaitHeld(kelm::uitesting::UiSession& session)
    {
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                if (m_held) return;
            }
            session.RunUntilIdle();
            std::this_thread::yield();
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_open = false;
};

}  // namespace kelm::dialogs::testing
