/*
 * One thread sleeps until an event arms it, then polls a stopwatch and calls back at most once for
 * each silence. Arm and Disarm change the shared state under the lock, and the thread reads it
 * afresh on each poll. A second event ends the thread from either of its waits.
 */
#include "app/shell/RecordStopWatcher.h"

#include <atomic>
#include <utility>

#include "platform/Trace.h"
#include "platform/WinSync.h"

namespace {

constexpr kelm::platform::TraceTag kTrace("Record stop watcher");
constexpr DWORD kPollMs = 10;
std::atomic<int> g_running{0};

}  // namespace

CRecordStopWatcher::CRecordStopWatcher(std::function<void(uint32_t generation)> requestStop)
    : m_requestStop(std::move(requestStop))
{
    // Both events are manual-reset: quit must stay set for whichever wait comes next, and Run
    // resets the arm event itself. The thread starts last because it uses both handles.
    m_hArm = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_hQuit = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (m_hArm && m_hQuit) m_hThread = CreateThread(nullptr, 0, &CRecordStopWatcher::ThreadMain, this, 0, nullptr);
    if (!m_hThread) kTrace("no watcher thread: the recording never stops by itself");
}

CRecordStopWatcher::~CRecordStopWatcher()
{
    if (m_hQuit) SetEvent(m_hQuit);
    if (m_hThread) {
        // The events and members must outlive the thread, so this wait comes first. A callback
        // that itself waits for the destroying thread would block here for ever.
        WaitForSingleObject(m_hThread, INFINITE);
        CloseHandle(m_hThread);
    }
    if (m_hArm) CloseHandle(m_hArm);
    if (m_hQuit) CloseHandle(m_hQuit);
}

int CRecordStopWatcher::Running() noexcept { return g_running.load(); }

void CRecordStopWatcher::Arm(DWORD stopMs)
{
    if (stopMs == 0) return;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        ++m_nGeneration;
        m_bArmed = true;
        m_bRequested = false;
        m_dwStopMs = stopMs;
        m_stopwatch.Start();
    }
    // Set after the state is written, so the woken thread finds the silence armed.
    if (m_hArm) SetEvent(m_hArm);
}

void CRecordStopWatcher::Disarm()
{
    const std::lock_guard<std::mutex> hold(m_lock);
    // The flag alone would not do, since a later Arm sets it again: with silence 1, voice 2 and
    // silence 3, a late request for 1 is still refused.
    ++m_nGeneration;
    m_bArmed = false;
}

bool CRecordStopWatcher::StillSilent(uint32_t generation)
{
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_bArmed && m_nGeneration == generation;
}

DWORD WINAPI CRecordStopWatcher::ThreadMain(LPVOID parameter)
{
    static_cast<CRecordStopWatcher*>(parameter)->Run();
    return 0;
}

void CRecordStopWatcher::Run()
{
    ++g_running;
    const HANDLE waits[2] = {m_hQuit, m_hArm};
    // Quit stands first in the array, so it wins when both events are set.
    while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
        ResetEvent(m_hArm);
        // An arm that comes after the reset sets the event again; one that came before it
        // is seen in the flags below (design note 1).
        while (WaitForSingleObject(m_hQuit, kPollMs) == WAIT_TIMEOUT) {
            uint32_t generation = 0;
            {
                const std::lock_guard<std::mutex> hold(m_lock);
                // An Arm during polling is timed by this same loop but leaves its event set; the
                // extra pass that follows ends here once the request is out.
                if (!m_bArmed || m_bRequested) break;
                if (m_stopwatch.Elapsed() <= m_dwStopMs) continue;
                m_bRequested = true;
                generation = m_nGeneration;
            }
            // Called with the lock released, so the callback may use Arm, Disarm or StillSilent
            // without deadlock.
            m_requestStop(generation);
            break;
        }
    }
    --g_running;
}
