// A gate a worker's progress report waits at, so a dialog's test acts "during" a run at a
// known point without waiting on time.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/ui/testing/UiHarness.h"

namespace kelm::dialogs::testing {

/// The first Hold waits (on the worker's thread) until the test calls Open; later ones pass.
class ProgressGate {
public:
    void Hold()
    {
        std::unique_lock lock(m_mutex);
        m_held = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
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
