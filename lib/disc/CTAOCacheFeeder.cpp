#include "lib/disc/CTAOCacheFeeder.h"

#include <chrono>
#include <thread>

#include "lib/disc/CTAOWriteList.h"

namespace {

using namespace kelm::disc;

constexpr int kStateBefore = 0;
constexpr int kStateIdle = 1;
constexpr int kStateWorking = 2;
constexpr int kStateQuit = 4;

/// A step that has nothing to report.
constexpr int kNothing = -1;

/// The start and stop handshake with a worker thread polls on real time, not through the
/// platform's Sleep: under a test's fake clock that Sleep waits until the test moves the
/// time on, and a writer made on the test's own thread would never finish its constructor.
constexpr std::chrono::milliseconds kStartPoll{1};
constexpr DWORD kStopWaitMs = 1000;
constexpr DWORD kEmptyQueuePollMs = 300;

/// A client call; an exception is the client's failure and never leaves the thread.
template <class Call>
int Guarded(Call call) noexcept
{
    try {
        return call();
    } catch (...) {
        return 0;
    }
}

void WaitUntilState(const std::atomic<int>& state, int wanted)
{
    while (state.load() != wanted) std::this_thread::sleep_for(kStartPoll);
}

/// Sets a thread state unless the thread was told to quit; false when it was.
bool SetUnlessQuit(std::atomic<int>& state, int value)
{
    int seen = state.load();
    while (seen != kStateQuit && !state.compare_exchange_weak(seen, value)) {
    }
    return seen != kStateQuit;
}

}  // namespace

CTAOCacheFeeder::CTAOCacheFeeder()
    : m_pFreeQueue(std::make_unique<CHrdList>()), m_pFilledQueue(std::make_unique<CHrdList>())
{
    InitializeCriticalSection(&m_lock);
    m_fill.hMoved = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m_send.hMoved = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!StartWorker(m_message, MessageThread)) {
        // Without its message thread the feed cannot report: Start refuses to run.
        if (m_message.hEvent) CloseHandle(m_message.hEvent);
        m_message.hEvent = nullptr;
    }
}

CTAOCacheFeeder::~CTAOCacheFeeder()
{
    {
        std::lock_guard<std::mutex> control(m_control);
        if (m_nStarted.load()) StopLocked();
        WaitForLingering();
    }
    if (m_message.hThread) {
        if (m_message.nState.load() != kStateQuit) {
            WaitUntilState(m_message.nState, kStateIdle);
            m_message.nState = kStateQuit;
            SetEvent(m_message.hEvent);
        }
        WaitForSingleObject(m_message.hThread, INFINITE);
        CloseHandle(m_message.hThread);
        CloseHandle(m_message.hEvent);
    }
    // Every thread has ended: nothing is held any more.
    m_pFreeQueue->RemoveAll(1);
    m_pFilledQueue->RemoveAll(1);
    for (const HANDLE moved : {m_fill.hMoved, m_send.hMoved})
        if (moved) CloseHandle(moved);
    DeleteCriticalSection(&m_lock);
}

// ---------------------------------------------------------------------------------------
// Control

int CTAOCacheFeeder::Start(ITmkCache* client, int blockCount, int threshold)
{
    std::lock_guard<std::mutex> control(m_control);
    if (m_nStarted.load() || !m_message.hThread || !m_fill.hMoved || !m_send.hMoved || !client) return 0;
    WaitForLingering();
    m_pClient = client;
    m_nThreshold = threshold;
    m_nStarted = 1;
    m_nStop = 0;
    m_bDataEnded = false;
    m_bPassOver = true;
    if (!StartWorker(m_fill, FillThread) || !StartWorker(m_send, SendThread)) {
        StopLocked();
        return 0;
    }
    for (int i = 0; i < blockCount; ++i) {
        CProtoElement* block = nullptr;
        const int made = Guarded([&] { return client->OnRequestCache(&block); });
        if (!made || !block || !dynamic_cast<CTAOWriteList*>(block)) {
            delete block;  // handed over, whatever became of the call
            StopLocked();
            return 0;
        }
        std::lock_guard<std::mutex> blocks(m_blocks);
        m_pFreeQueue->AddTail(block);
    }
    return 1;
}

int CTAOCacheFeeder::Run(BOOL requeue)
{
    std::lock_guard<std::mutex> control(m_control);
    if (!m_nStarted.load()) return 0;
    {
        std::lock_guard<std::mutex> blocks(m_blocks);
        if (requeue) {
            while (CProtoElement* block = m_pFilledQueue->RemoveHead(0)) m_pFreeQueue->AddTail(block);
        }
        if (m_pFreeQueue->GetCount() == 0 && m_pFilledQueue->GetCount() == 0) return 0;
    }
    std::lock_guard<std::mutex> pass(m_passLock);
    m_nStop = 0;
    m_bDataEnded = false;
    m_bPassOver = false;
    int idle = kStateIdle;
    m_fill.nState.compare_exchange_strong(idle, kStateWorking);
    m_fill.bWake = true;
    NoteMove();
    return SetEvent(m_fill.hEvent) ? 1 : 0;
}

int CTAOCacheFeeder::Stop()
{
    std::lock_guard<std::mutex> control(m_control);
    if (!m_nStarted.load()) return 0;
    StopLocked();
    return 1;
}

void CTAOCacheFeeder::StopLocked()
{
    m_nStarted = 0;
    StopWorker(m_fill);
    StopWorker(m_send);
    std::lock_guard<std::mutex> blocks(m_blocks);
    m_pFreeQueue->RemoveAll(1);
    m_pFilledQueue->RemoveAll(1);
}

void CTAOCacheFeeder::WaitForStopped()
{
    std::lock_guard<std::mutex> control(m_control);
    WaitForLingering();
}

void CTAOCacheFeeder::PostResult(int code)
{
    kelm::platform::CriticalSectionGuard lock(m_lock);
    if (!m_nStarted.load()) return;
    m_nMessageCode = code;
    SetEvent(m_message.hEvent);
}

// ---------------------------------------------------------------------------------------
// Threads

bool CTAOCacheFeeder::StartWorker(Worker& worker, LPTHREAD_START_ROUTINE routine)
{
    worker.nState = kStateBefore;
    worker.bWake = false;
    worker.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!worker.hEvent) return false;
    worker.hThread = CreateThread(nullptr, 0, routine, this, 0, nullptr);
    if (!worker.hThread) return false;
    WaitUntilState(worker.nState, kStateIdle);
    return true;
}

void CTAOCacheFeeder::StopWorker(Worker& worker)
{
    {
        std::lock_guard<std::mutex> blocks(m_blocks);
        worker.nState = kStateQuit;
    }
    if (worker.hEvent) SetEvent(worker.hEvent);
    NoteMove();
    if (worker.hThread && WaitForSingleObject(worker.hThread, kStopWaitMs) != WAIT_OBJECT_0) {
        // Still inside a client call: it frees its own block when the call returns.
        m_lingering.push_back(Lingering{worker.hThread, worker.hEvent});
    } else {
        if (worker.hThread) CloseHandle(worker.hThread);
        if (worker.hEvent) CloseHandle(worker.hEvent);
    }
    worker.hThread = nullptr;
    worker.hEvent = nullptr;
}

void CTAOCacheFeeder::WaitForLingering()
{
    for (const Lingering& thread : m_lingering) {
        WaitForSingleObject(thread.hThread, INFINITE);
        CloseHandle(thread.hThread);
        CloseHandle(thread.hEvent);
    }
    m_lingering.clear();
}

DWORD WINAPI CTAOCacheFeeder::MessageThread(LPVOID self)
{
    static_cast<CTAOCacheFeeder*>(self)->RunMessages();
    return 0;
}

DWORD WINAPI CTAOCacheFeeder::FillThread(LPVOID self)
{
    static_cast<CTAOCacheFeeder*>(self)->RunFill();
    return 0;
}

DWORD WINAPI CTAOCacheFeeder::SendThread(LPVOID self)
{
    static_cast<CTAOCacheFeeder*>(self)->RunSend();
    return 0;
}

void CTAOCacheFeeder::RunMessages()
{
    Worker& me = m_message;
    while (SetUnlessQuit(me.nState, kStateIdle)) {
        WaitForSingleObject(me.hEvent, INFINITE);
        if (me.nState.load() == kStateQuit) break;
        ResetEvent(me.hEvent);
        if (!SetUnlessQuit(me.nState, kStateWorking)) break;
        kelm::platform::CriticalSectionGuard lock(m_lock);
        if (ITmkCache* client = m_pClient.load()) {
            const int code = m_nMessageCode.load();
            Guarded([&] { return client->OnSendMessage(code); });
        }
    }
}

void CTAOCacheFeeder::RunFill()
{
    while (m_fill.nState.load() != kStateQuit) {
        const int value = FillStep();
        if (value == kNothing || m_fill.nState.load() == kStateQuit) continue;
        ITmkCache* client = m_pClient.load();
        const int filled = FilledCount();
        Guarded([&] { return client->OnRequestData(nullptr, filled, nullptr); });
        if (value != 0) PostResult(value);
    }
}

void CTAOCacheFeeder::RunSend()
{
    while (m_send.nState.load() != kStateQuit) {
        const int value = SendStep();
        if (value == kNothing || m_send.nState.load() == kStateQuit) continue;
        ITmkCache* client = m_pClient.load();
        const int filled = FilledCount();
        Guarded([&] { return client->OnSendData(nullptr, filled, nullptr); });
        if (value != 0) PostResult(value);
    }
}

bool CTAOCacheFeeder::WaitForWork(Worker& worker, bool (CTAOCacheFeeder::*pending)())
{
    for (;;) {
        if (!SetUnlessQuit(worker.nState, kStateIdle)) return false;
        NoteMove();
        if (pending && (this->*pending)()) {
            int idle = kStateIdle;
            if (worker.nState.compare_exchange_strong(idle, kStateWorking)) return true;
            // Else a waker took the thread from idle first: its token is on the way.
        }
        WaitForSingleObject(worker.hEvent, INFINITE);
        ResetEvent(worker.hEvent);
        const bool woken = worker.bWake.exchange(false);
        if (worker.nState.load() == kStateQuit) return false;
        if (!pending) return woken && SetUnlessQuit(worker.nState, kStateWorking);
        // The send thread works only while there is something to send: a wake-up that
        // arrives late (after its pass ended) finds nothing and sends it back to idle.
        if (woken && (this->*pending)()) return SetUnlessQuit(worker.nState, kStateWorking);
    }
}

int CTAOCacheFeeder::FillStep()
{
    if (!WaitForWork(m_fill, nullptr)) return kNothing;
    ITmkCache* client = m_pClient.load();
    do {
        if (m_nStop.load()) return kNothing;
        CTAOWriteList* block = nullptr;
        while (!(block = TakeHead(*m_pFreeQueue))) {
            if (!m_nStop.load()) WakeIfIdle(m_send);
            if (m_fill.nState.load() != kStateWorking || m_nStop.load()) return kNothing;
            WaitForSingleObject(m_fill.hMoved, kEmptyQueuePollMs);
        }
        const int filled = FilledCount();
        DWORD added = 0;
        const int ok = Guarded([&] { return client->OnRequestData(block, filled, &added); });
        if (!ok) {
            if (!PutBack(m_fill, *m_pFreeQueue, block, true)) return kNothing;
            m_nStop = 1;
            WakeIfIdle(m_send);
            return kFeedFillFailed;
        }
        if (added == 0) {
            if (!PutBack(m_fill, *m_pFreeQueue, block, true)) return kNothing;
            // The end notice comes before the send side can learn of the end of the data,
            // so it always precedes the pass's result.
            const int filledNow = FilledCount();
            Guarded([&] { return client->OnRequestData(nullptr, filledNow, nullptr); });
            std::lock_guard<std::mutex> pass(m_passLock);  // never into the next pass
            m_bDataEnded = true;
            if (!m_nStop.load()) WakeIfIdle(m_send);
            return kNothing;
        }
        if (!PutBack(m_fill, *m_pFilledQueue, block, false)) return kNothing;
        if (FilledCount() >= m_nThreshold.load() && !m_nStop.load()) WakeIfIdle(m_send);
    } while (m_fill.nState.load() == kStateWorking);
    return kNothing;
}

int CTAOCacheFeeder::SendStep()
{
    if (!WaitForWork(m_send, &CTAOCacheFeeder::SendPending)) return kNothing;
    ITmkCache* client = m_pClient.load();
    do {
        if (m_nStop.load()) return kNothing;
        CTAOWriteList* block = nullptr;
        int filled = 0;
        for (;;) {
            filled = FilledCount();
            if ((block = TakeHead(*m_pFilledQueue))) break;
            // The data ended and everything filled is sent. A pass whose fill failed has its
            // stop flag set before the fill side could ever meet the end of the data.
            if (m_bDataEnded.load() && !m_nStop.load())
                return m_bPassOver.exchange(true) ? kNothing : kFeedAllSent;  // one result a pass
            if (m_send.nState.load() != kStateWorking || m_nStop.load()) return kNothing;
            WaitForSingleObject(m_send.hMoved, kEmptyQueuePollMs);
        }
        DWORD written = 0;
        const int ok = Guarded([&] { return client->OnSendData(block, filled, &written); });
        if (!ok) {
            if (!PutBack(m_send, *m_pFilledQueue, block, true)) return kNothing;
            m_nStop = 1;
            WakeIfIdle(m_fill);  // so that it sees the stop
            return kFeedSendFailed;
        }
        if (written == 0) return PutBack(m_send, *m_pFilledQueue, block, true) ? 0 : kNothing;
        if (!PutBack(m_send, *m_pFreeQueue, block, false)) return kNothing;
    } while (m_send.nState.load() == kStateWorking);
    return kNothing;
}

// ---------------------------------------------------------------------------------------
// Blocks and wake-ups

void CTAOCacheFeeder::WakeIfIdle(Worker& worker)
{
    int idle = kStateIdle;
    if (!worker.nState.compare_exchange_strong(idle, kStateWorking)) return;
    worker.bWake = true;
    SetEvent(worker.hEvent);
}

CTAOWriteList* CTAOCacheFeeder::TakeHead(CHrdList& queue)
{
    std::lock_guard<std::mutex> blocks(m_blocks);
    // Only CTAOWriteList blocks enter the queues (Start checks each one).
    return static_cast<CTAOWriteList*>(queue.RemoveHead(0));
}

bool CTAOCacheFeeder::PutBack(Worker& worker, CHrdList& queue, CProtoElement* block, bool atHead)
{
    bool kept = true;
    {
        std::lock_guard<std::mutex> blocks(m_blocks);
        if (worker.nState.load() == kStateQuit) {
            delete block;  // Stop has freed the queues, or will without this block
            kept = false;
        } else if (atHead) {
            queue.AddHead(block);
        } else {
            queue.AddTail(block);
        }
    }
    NoteMove();
    return kept;
}

int CTAOCacheFeeder::FilledCount() { return static_cast<int>(m_pFilledQueue->GetCount()); }

bool CTAOCacheFeeder::SendPending()
{
    if (m_nStop.load() || m_bPassOver.load()) return false;
    const int filled = FilledCount();
    return m_bDataEnded.load() || filled >= m_nThreshold.load() || (filled > 0 && m_pFreeQueue->GetCount() == 0);
}

void CTAOCacheFeeder::NoteMove()
{
    SetEvent(m_fill.hMoved);
    SetEvent(m_send.hMoved);
}
