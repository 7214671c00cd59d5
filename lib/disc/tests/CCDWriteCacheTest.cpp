// The write blocks, their queue and ring: what the write side adds to the shared block
// queue (free events, filled bytes, positions, the held lock).
#include "lib/disc/CCDWriteCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

bool IsSignalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

TEST(WriteRing, BlocksStartFreeAndQueueingTakesThemUntilHandedBack)
{
    WRITECACHE ring(5, 23520);
    ASSERT_TRUE(ring.m_bReady);
    ASSERT_EQ(ring.pList->GetCount(), 5u);
    CCDWriteCache* blocks[5];
    for (UINT i = 0; i < 5; ++i) {
        blocks[i] = static_cast<CCDWriteCache*>(ring.pList->GetAt(i + 1));
        EXPECT_EQ(blocks[i]->m_dwCapacity, 23520u);
        EXPECT_EQ(blocks[i]->m_pData, blocks[i]->m_pBuffer.get());
        EXPECT_TRUE(IsSignalled(blocks[i]->m_hFree));
    }

    CCDWriteList queue;
    for (auto* block : blocks) {
        block->m_dwAddress = 50;
        block->m_dwFilled = 100;
        UINT count = queue.AddTail(block);
        EXPECT_EQ(queue.SearchList(block), count);
        EXPECT_FALSE(IsSignalled(block->m_hFree));
    }
    // Queued, each block is still in its ring.
    EXPECT_EQ(ring.pList->GetCount(), 5u);
    EXPECT_EQ(queue.SearchList(blocks[2]), 3u);
    EXPECT_EQ(queue.SearchList(nullptr), 0u);

    queue.RemoveElement(blocks[2]);
    EXPECT_EQ(queue.SearchList(blocks[2]), 0u);
    EXPECT_EQ(queue.SearchList(blocks[3]), 3u);
    EXPECT_TRUE(IsSignalled(blocks[2]->m_hFree));
    EXPECT_EQ(blocks[2]->m_dwFilled, 0u);
    EXPECT_EQ(blocks[2]->m_dwAddress, 0u);

    queue.RemoveAll(0);
    EXPECT_EQ(queue.GetCount(), 0u);
    for (auto* block : blocks) {
        EXPECT_EQ(block->m_dwFilled, 0u);
        EXPECT_EQ(block->m_pQueueNext, nullptr);
    }

    blocks[0]->m_pBuffer[0] = blocks[0]->m_pBuffer[3] = blocks[0]->m_pBuffer[4] = 0x77;
    ResetEvent(blocks[0]->m_hFree);
    queue.InitCache(blocks[0]);
    EXPECT_EQ(blocks[0]->m_pBuffer[0], 0);
    EXPECT_EQ(blocks[0]->m_pBuffer[3], 0);
    EXPECT_EQ(blocks[0]->m_pBuffer[4], 0x77);
    EXPECT_TRUE(IsSignalled(blocks[0]->m_hFree));
}

// While the caller holds the queue's lock, another thread's queueing waits for it.
TEST(WriteQueue, HeldLockKeepsTheQueueUnchanged)
{
    CCDWriteList queue;
    CCDWriteCache block(16);
    EXPECT_EQ(queue.CriticalSectionLock(1), 1);
    std::atomic<bool> added{false};
    std::thread other([&] {
        queue.AddTail(&block);
        added = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(added);
    EXPECT_EQ(queue.GetCount(), 0u);  // the lock is recursive: the holder may still call in
    EXPECT_EQ(queue.CriticalSectionLock(0), 1);
    other.join();
    EXPECT_EQ(queue.GetCount(), 1u);
    queue.RemoveAll(0);
}

}  // namespace
