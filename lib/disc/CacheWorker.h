// The loop and the state handshake shared by the drive layer's read and write threads: each
// takes blocks off its CacheBlockQueue, works on them and hands them back. Internal to
// lib/disc.
#pragma once

#include <atomic>

#include "platform/WinSync.h"
#include "platform/WinTypes.h"

namespace kelm::disc {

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
/// between never loses its wake-up.
template <class Queue, class Work>
void RunCacheWorker(std::atomic<int>& state, HANDLE wake, Queue& queue, Work&& work)
{
    for (;;) {
        int seen = state;
        if (seen == kWorkerExit) return;
        auto* block = seen == kWorkerStopWork ? nullptr : queue.RemoveHeadForWork();
        if (block == nullptr) {
            ResetEvent(wake);
            if (state != kWorkerStopWork && queue.GetCount() > 0) continue;
            seen = state;
            if (seen == kWorkerExit) return;
            if (!state.compare_exchange_strong(seen, kWorkerIdle)) continue;
            WaitForSingleObject(wake, INFINITE);
            seen = kWorkerIdle;
            state.compare_exchange_strong(seen, kWorkerBusy);  // stop and exit requests stay
            continue;
        }
        work(*block);
        SetEvent(block->QueueEvent());
        block->m_nBusy.store(0, std::memory_order_release);  // the last touch of the block
    }
}

/// Wakes a worker after blocks were queued.
inline void WakeCacheWorker(std::atomic<int>& state, HANDLE wake)
{
    int seen = kWorkerIdle;
    state.compare_exchange_strong(seen, kWorkerBusy);
    SetEvent(wake);
}

/// Asks a running worker to stop taking work and waits (10 ms steps) until it is idle: no
/// block is in its hands then, and it takes none until woken again.
inline void StopCacheWorker(std::atomic<int>& state, HANDLE wake)
{
    int seen = state;
    while (seen != kWorkerExit && !state.compare_exchange_weak(seen, kWorkerStopWork)) {
    }
    if (seen == kWorkerExit) return;
    SetEvent(wake);
    while (state == kWorkerStopWork) Sleep(10);
}

}  // namespace kelm::disc
