// The data feed of a track-at-once write, which cannot pause: a fixed set of cache blocks
// circulates between a fill thread and a send thread, so the drive is never left without
// data, and a message thread hands the end of each pass back to the writer.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/book/CHrdList.h"
#include "lib/disc/ITmkCache.h"
#include "platform/WinSync.h"
#include "platform/WinTypes.h"

namespace kelm::disc {

/// Results of a pass, given to ITmkCache::OnSendMessage.
inline constexpr int kFeedAllSent = 2;     ///< every block of the data was filled and sent
inline constexpr int kFeedFillFailed = 3;  ///< OnRequestData failed
inline constexpr int kFeedSendFailed = 4;  ///< OnSendData failed

}  // namespace kelm::disc

/// Schedules the client's filling and sending of a fixed set of cache blocks. Owns the
/// blocks (from Start to Stop), the two queues and three threads; the client is borrowed.
///
/// Design notes:
/// (1) A thread state is 0 before the thread runs, 1 while it waits for its event (idle), 2
///     while it works, 4 once told to quit. The fill thread takes blocks from the free
///     queue and has the client fill them; the send thread wakes when the filled blocks
///     reach the threshold, when no free block is left, or when the data ends, and has the
///     client send them. A queue found empty is looked at again after at most 300 ms, or as
///     soon as the other side moves a block. A wake-up is never lost: Run's is a token the
///     fill thread finds however late it gets to idle, and the send thread looks at what
///     would have woken it before it sleeps.
/// (2) Every block is in exactly one queue or held by the one thread that took it off its
///     queue's head for a client call. Stop frees what the queues hold and never a held
///     block: a thread that has not ended within Stop's 1,000 ms frees its block itself when
///     the client call returns, and makes no further client call. Start and the destructor
///     wait for such a thread without limit.
/// (3) A pass ends in one result: kFeedAllSent when the filled queue runs empty after the
///     fill side met the end of the data (never in a pass whose fill failed), or the first
///     failure. The fill side's end notice follows the end of the data and a fill failure;
///     the send side's follows kFeedAllSent and a send failure, never a fill failure. Each
///     end notice comes before the pass's result.
/// (4) Results posted before the message thread takes them merge (the last one counts);
///     results posted after Stop are dropped.
///
/// Threads: Start, Run and Stop come from the client's threads (Stop also from its
/// OnSendMessage) and are serialised; PostResult from any thread. Not to be destroyed from
/// its own threads. The threads are the last members, so they never see a member that is
/// not yet or no longer made.
class CTAOCacheFeeder {
public:
    /// Makes the queues and starts the message thread (its state reaches 1).
    CTAOCacheFeeder();
    /// Stops a started feed, waits for every thread (without limit) and frees the blocks.
    virtual ~CTAOCacheFeeder();
    CTAOCacheFeeder(const CTAOCacheFeeder&) = delete;
    CTAOCacheFeeder& operator=(const CTAOCacheFeeder&) = delete;

    /// Starts the fill and send threads and asks the client for blockCount blocks (free
    /// queue). 0 when already started, without a message thread, or when an event, a thread
    /// or a block cannot be made (a failed or null block, or one that is no CTAOWriteList):
    /// then everything made so far is stopped and freed.
    int Start(ITmkCache* client, int blockCount, int threshold);
    /// One pass over the client's data. With requeue, the filled blocks go back to the tail
    /// of the free queue first, in order. 0 before Start, after Stop, or when both queues
    /// are empty (all blocks held); else whether the fill thread could be woken.
    int Run(BOOL requeue);
    /// Tells the fill and send threads to quit and waits up to 1,000 ms for each, then frees
    /// the queued blocks (design note 2). 0 when not started.
    int Stop();
    /// Hands a result to the message thread (merging with one not yet taken); dropped when
    /// the feed is not started.
    void PostResult(int code);
    /// Waits without limit for the threads that outlived Stop's wait (design note 2), so
    /// that what the client lent them (its files, its drive) is free to go. At once when
    /// none lingers.
    void WaitForStopped();

private:
    /// One thread. A wake-up is a token (bWake) with the event, so that a wake that meets
    /// the thread on its way to idle is never lost; its state never leaves 4 once told.
    struct Worker {
        HANDLE hThread = nullptr;
        HANDLE hEvent = nullptr;
        std::atomic<int> nState{0};
        std::atomic<bool> bWake{false};
        /// Auto-reset, set whenever a block moves or a state is told: what a thread that
        /// found its queue empty waits for (at most 300 ms). Lives as long as the feed.
        HANDLE hMoved = nullptr;
    };
    /// A thread that outlived Stop's wait, with its event.
    struct Lingering {
        HANDLE hThread;
        HANDLE hEvent;
    };

    static DWORD WINAPI MessageThread(LPVOID self);
    static DWORD WINAPI FillThread(LPVOID self);
    static DWORD WINAPI SendThread(LPVOID self);
    void RunMessages();
    void RunFill();
    void RunSend();
    int FillStep();
    int SendStep();

    bool StartWorker(Worker& worker, LPTHREAD_START_ROUTINE routine);
    void StopWorker(Worker& worker);
    void StopLocked();
    void WaitForLingering();
    /// Step 1 of the fill and send threads: idle until woken, or at once when `pending`
    /// says there is work a wake-up may have missed while the thread was on its way to
    /// idle; false when told to quit or woken for nothing.
    bool WaitForWork(Worker& worker, bool (CTAOCacheFeeder::*pending)());
    /// What would have woken the send thread: filled blocks at the threshold, no free block
    /// left, or the end of the data, in a pass not yet over.
    bool SendPending();
    void WakeIfIdle(Worker& worker);
    /// Puts a block the worker held back on a queue, or frees it when the worker was told to
    /// quit meanwhile. False when it was freed.
    bool PutBack(Worker& worker, CHrdList& queue, CProtoElement* block, bool atHead);
    CTAOWriteList* TakeHead(CHrdList& queue);
    void NoteMove();
    int FilledCount();

    std::atomic<ITmkCache*> m_pClient{nullptr};
    CRITICAL_SECTION m_lock;  ///< held around PostResult and each OnSendMessage
    std::unique_ptr<CHrdList> m_pFreeQueue;
    std::unique_ptr<CHrdList> m_pFilledQueue;
    std::atomic<int> m_nStarted{0};
    std::atomic<int> m_nStop{0};
    std::atomic<int> m_nMessageCode{0};
    std::atomic<int> m_nThreshold{0};
    std::atomic<bool> m_bDataEnded{false};  ///< the fill side met the end of the data this pass
    std::atomic<bool> m_bPassOver{true};    ///< no pass runs, or this one ended with all sent

    std::mutex m_control;  ///< Start, Run and Stop one at a time
    /// The fill side's "data ended, wake the sender" against Run's start of the next pass.
    std::mutex m_passLock;
    std::vector<Lingering> m_lingering;
    /// Serialises a worker's "put back or free" with Stop's freeing of the queues.
    std::mutex m_blocks;

    Worker m_message;
    Worker m_fill;
    Worker m_send;
};
