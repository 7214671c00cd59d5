// The loop and the state handshake shared by the drive layer's read and write threads: each
// takes blocks off its CacheBlockQueue, works on them and hands them back. Internal to
// lib/disc.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/WinSync.h"
#include "platform/WinTypes.h"

namespace kelm::disc {

/// Lets threads wait for a worker's state or queue to change without polling: the worker
/// calls Changed() after each block it finished and whenever its state changes on its own
/// side; a waiter's condition is looked at under the signal's lock, so a change between its
/// look and its wait is never missed.
class WorkerSignal {
public:
    void Changed()
    {
        { std::lock_guard<std::mutex> hold(m_lock); }
        m_changed.notify_all();
    }
    /// Returns once condition() holds (looked at after every change).
    template <class Condition>
    void WaitUntil(Condition condition)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait(hold, condition);
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
};

/// Worker states: busy, idle and waiting for its wake event, asked to stop taking work
/// (it finishes the block in hand and goes idle), asked to end.
inline constexpr int kWorkerIdle = 0;
inline constexpr int kWorkerBusy = 1;
inline constexpr int kWorkerStopWork = 254;
inline constexpr int kWorkerExit = 255;

/// Runs until the state is kWorkerExit: takes the queue's head (marked busy in the same
/// locked step), calls work(block), sets the block's event and clears busy last, so that a
/// removal waiting on busy never hands back a block still being touched. With nothing
/// queued, or kWorkerStopWork, the state goes to kWorkerIdle and the thread waits on `wake`
/// (manual reset); the queue is looked at again after the reset, so a block queued in
/// between never loses its wake-up. `signal` hears of each block done and each idle.
template <class Queue, class Work>
void RunCacheWorker(std::atomic<int>& state, HANDLE wake, Queue& queue, WorkerSignal& signal, Work&& work)
{
    for (;;) {
        int seen = state;
        if (seen == kWorkerExit) break;
        auto* block = seen == kWorkerStopWork ? nullptr : queue.RemoveHeadForWork();
        if (block == nullptr) {
            ResetEvent(wake);
            if (state != kWorkerStopWork && queue.GetCount() > 0) continue;
            seen = state;
            if (seen == kWorkerExit) break;
            if (!state.compare_exchange_strong(seen, kWorkerIdle)) continue;
            signal.Changed();
            WaitForSingleObject(wake, INFINITE);
            seen = kWorkerIdle;
            state.compare_exchange_strong(seen, kWorkerBusy);  // stop and exit requests stay
            continue;
        }
        work(*block);
        SetEvent(block->QueueEvent());
        block->m_nBusy.store(0, std::memory_order_release);  // the last touch of the block
        signal.Changed();
    }
    signal.Changed();
}

/// Wakes a worker after blocks were queued.
inline void WakeCacheWorker(std::atomic<int>& state, HANDLE wake)
{
    int seen = kWorkerIdle;
    state.compare_exchange_strong(seen, kWorkerBusy);
    SetEvent(wake);
}

/// Asks a running worker to stop taking work and waits (on its signal) until it is idle: no
/// block is in its hands then, and it takes none until woken again.
inline void StopCacheWorker(std::atomic<int>& state, HANDLE wake, WorkerSignal& signal)
{
    int seen = state;
    while (seen != kWorkerExit && !state.compare_exchange_weak(seen, kWorkerStopWork)) {
    }
    if (seen == kWorkerExit) return;
    SetEvent(wake);
    signal.WaitUntil([&state] { return state != kWorkerStopWork; });
}

}  // namespace kelm::disc
