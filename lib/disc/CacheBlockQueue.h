// The locked queue that hands disc cache blocks (read-cache blocks, write blocks) between a
// caller and the drive layer's worker thread. Internal to lib/disc.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/WinSync.h"
#include "platform/WinTypes.h"

/// A doubly linked queue through a block's queue links (m_pQueueNext, m_pQueuePrev), apart
/// from its list-element links, so that a block stays in its set or ring while queued. The
/// operations keep each block's hand-back event (Block::QueueEvent()): reset when the block
/// is queued, set when RemoveElement or InitCache hands it back. Only the destroy flags make
/// the queue delete a block.
///
/// A Block has: m_pQueueNext, m_pQueuePrev (Block*); m_nBusy (std::atomic<int>, set while the
/// worker thread uses the block); HANDLE QueueEvent(); ClearContent() (forgets the address and
/// the bytes held); m_pBuffer and BufferBytes().
///
/// Threads: any thread may call any operation; each runs under the queue's lock.
/// RemoveElement waits for a busy block outside it, so the worker can go on meanwhile.
template <class Block>
class CacheBlockQueue {
public:
    CacheBlockQueue() noexcept { InitializeCriticalSection(&m_lock); }
    virtual ~CacheBlockQueue() { DeleteCriticalSection(&m_lock); }
    CacheBlockQueue(const CacheBlockQueue&) = delete;
    CacheBlockQueue& operator=(const CacheBlockQueue&) = delete;

    /// Resets the block's event and links it first; null: nothing. Returns the count.
    UINT AddHead(Block* block)
    {
        kelm::platform::CriticalSectionGuard guard(m_lock);
        if (block == nullptr) return m_nCount;
        ResetEvent(block->QueueEvent());
        block->m_pQueuePrev = nullptr;
        block->m_pQueueNext = m_pHead;
        if (m_pHead != nullptr) m_pHead->m_pQueuePrev = block;
        else m_pTail = block;
        m_pHead = block;
        return ++m_nCount;
    }
    /// Resets the block's event and links it last; null: nothing. Returns the count.
    UINT AddTail(Block* block)
    {
        kelm::platform::CriticalSectionGuard guard(m_lock);
        if (block == nullptr) return m_nCount;
        ResetEvent(block->QueueEvent());
        block->m_pQueueNext = nullptr;
        block->m_pQueuePrev = m_pTail;
        if (m_pTail != nullptr) m_pTail->m_pQueueNext = block;
        else m_pHead = block;
        m_pTail = block;
        return ++m_nCount;
    }
    /// Unlinks the first block: returned with cleared links, or deleted (destroy != 0) and
    /// the new head returned. Empty queue: null.
    Block* RemoveHead(int destroy)
    {
        kelm::platform::CriticalSectionGuard guard(m_lock);
        return RemoveLinked(m_pHead, destroy, true);
    }
    /// Mirror of RemoveHead for the last block.
    Block* RemoveTail(int destroy)
    {
        kelm::platform::CriticalSectionGuard guard(m_lock);
        return RemoveLinked(m_pTail, destroy, false);
    }
    /// The worker's take: unlinks the first block and sets its busy flag in the same step,
    /// so a RemoveElement never finds the block neither queued nor busy and hands it back
    /// while the worker is about to use it. The worker clears the flag after its last touch
    /// of the block (its event included). Empty queue: null.
    Block* RemoveHeadForWork()
    {
        kelm::platform::CriticalSectionGuard guard(m_lock);
        Block* block = m_pHead;
        if (block == nullptr) return nullptr;
        Unlink(block);
        block->m_nBusy.store(1, std::memory_order_relaxed);
        return block;
    }
    /// Unlinks the n-th block (1-based): 1 and the count act as RemoveHead / RemoveTail;
    /// otherwise returns it with cleared links, or deletes it and returns null. Out of
    /// range: null, no change.
    Block* RemoveAt(UINT n, int destroy)
    {
        kelm::platform::CriticalSectionGuard guard(m_lock);
        if (n == 0 || n > m_nCount) return nullptr;
        if (n == 1) return RemoveLinked(m_pHead, destroy, true);
        if (n == m_nCount) return RemoveLinked(m_pTail, destroy, false);
        Block* block = m_pHead;
        for (UINT i = 1; i < n; ++i) block = block->m_pQueueNext;
        Unlink(block);
        if (destroy == 0) return block;
        delete block;  // asked to: the caller gave the block's ownership to the queue
        return nullptr;
    }
    /// Unlinks every block and clears its address and bytes held (destroy == 0, so the
    /// blocks must still be alive) or deletes it (destroy != 0). The queue is empty after.
    void RemoveAll(int destroy)
    {
        kelm::platform::CriticalSectionGuard guard(m_lock);
        while (Block* block = m_pHead) {
            Unlink(block);
            block->ClearContent();
            if (destroy != 0) delete block;  // as in RemoveAt
        }
    }
    /// Takes the block out of the queue when it is linked here, waits in 10 ms steps while
    /// the worker uses it, then clears its address, bytes held and links and sets its event.
    /// A block in no queue is cleared and signalled all the same; it must not be linked in
    /// another queue. Null: nothing.
    void RemoveElement(Block* block)
    {
        if (block == nullptr) return;
        {
            kelm::platform::CriticalSectionGuard guard(m_lock);
            if (Holds(block)) Unlink(block);
        }
        // Off the queue, the worker can no longer take it; one it already took is given
        // back only when the worker is done, so the buffer never changes under the caller.
        while (block->m_nBusy.load(std::memory_order_acquire) != 0) Sleep(10);
        kelm::platform::CriticalSectionGuard guard(m_lock);
        block->ClearContent();
        block->m_pQueueNext = nullptr;
        block->m_pQueuePrev = nullptr;
        SetEvent(block->QueueEvent());
    }
    /// The 1-based position of the block, or 0 when it is not queued here.
    UINT SearchList(const Block* block)
    {
        kelm::platform::CriticalSectionGuard guard(m_lock);
        UINT position = 1;
        for (Block* item = m_pHead; item != nullptr; item = item->m_pQueueNext, ++position)
            if (item == block) return position;
        return 0;
    }
    /// Readies a block that is in no queue for a new fill: clears its address, bytes held
    /// and links, zeroes the first word of its buffer and sets its event. Null: nothing.
    void InitCache(Block* block)
    {
        if (block == nullptr) return;
        kelm::platform::CriticalSectionGuard guard(m_lock);
        block->ClearContent();
        block->m_pQueueNext = nullptr;
        block->m_pQueuePrev = nullptr;
        std::memset(block->m_pBuffer.get(), 0, std::min<size_t>(sizeof(DWORD), block->BufferBytes()));
        SetEvent(block->QueueEvent());
    }
    /// Number of queued blocks.
    UINT GetCount()
    {
        kelm::platform::CriticalSectionGuard guard(m_lock);
        return m_nCount;
    }
    /// First / last block, or null.
    Block* GetHead()
    {
        kelm::platform::CriticalSectionGuard guard(m_lock);
        return m_pHead;
    }
    Block* GetTail()
    {
        kelm::platform::CriticalSectionGuard guard(m_lock);
        return m_pTail;
    }

protected:
    CRITICAL_SECTION m_lock;

private:
    // Below: called with m_lock held.
    bool Holds(const Block* block) const noexcept
    {
        return block == m_pHead || block->m_pQueueNext != nullptr || block->m_pQueuePrev != nullptr;
    }
    void Unlink(Block* block) noexcept
    {
        if (block->m_pQueuePrev != nullptr) block->m_pQueuePrev->m_pQueueNext = block->m_pQueueNext;
        else m_pHead = block->m_pQueueNext;
        if (block->m_pQueueNext != nullptr) block->m_pQueueNext->m_pQueuePrev = block->m_pQueuePrev;
        else m_pTail = block->m_pQueuePrev;
        block->m_pQueueNext = nullptr;
        block->m_pQueuePrev = nullptr;
        --m_nCount;
    }
    Block* RemoveLinked(Block* block, int destroy, bool head)
    {
        if (block == nullptr) return nullptr;
        Unlink(block);
        if (destroy == 0) return block;
        delete block;  // as in RemoveAt
        return head ? m_pHead : m_pTail;
    }

    UINT m_nCount = 0;
    Block* m_pHead = nullptr;
    Block* m_pTail = nullptr;
};
