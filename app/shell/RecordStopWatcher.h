// The automatic stop of a recording: a thread of its own that, once a silence began (Arm),
// asks for Stop when the silence has lasted longer than the time set, unless voice came
// first (Disarm). It only posts; the UI thread decides.
//
// Design notes:
// (1) The flags, the time set and the stopwatch are under one lock, and each arm or voice
//     gives a new generation. The thread checks, under that lock and just before it asks,
//     that it is still armed for the silence it timed; the generation it hands over lets the
//     UI thread check again (StillSilent) when the request arrives, so voice that came in
//     between keeps the recording going.
// (2) The thread polls every 10 ms on the layer's clock (a test's fake clock moves it); it
//     waits without polling while nothing is armed.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "app/shellbase/CStopwatch.h"
#include "platform/WinTypes.h"

class CRecordStopWatcher {
public:
    /// `requestStop` runs on the watcher's thread with the generation of the silence timed.
    explicit CRecordStopWatcher(std::function<void(uint32_t generation)> requestStop);
    /// Ends the thread and waits for it.
    ~CRecordStopWatcher();
    CRecordStopWatcher(const CRecordStopWatcher&) = delete;
    CRecordStopWatcher& operator=(const CRecordStopWatcher&) = delete;

    /// A silence began: with `stopMs` above 0, timing starts from now; 0 arms nothing.
    void Arm(DWORD stopMs);
    /// Voice (or the end of the recording): nothing is timed any more.
    void Disarm();
    /// Whether the silence of `generation` is still the current one (no voice and no new
    /// silence since).
    bool StillSilent(uint32_t generation);
    /// Watcher threads running in the process.
    static int Running() noexcept;

private:
    static DWORD WINAPI ThreadMain(LPVOID parameter);
    void Run();

    std::function<void(uint32_t)> m_requestStop;
    std::mutex m_lock;  // design note 1
    CStopwatch m_stopwatch;
    bool m_bArmed = false;
    bool m_bRequested = false;  // the current silence's request went out
    DWORD m_dwStopMs = 0;
    uint32_t m_nGeneration = 0;
    HANDLE m_hArm = nullptr;
    HANDLE m_hQuit = nullptr;
    HANDLE m_hThread = nullptr;
};
