// The read-cache blocks, their queue and sets: links, counts and ready events after each
// operation, a removal waiting for a block being filled, and the queue shared with a
// filling thread as the drive layer's read thread shares it.
#include "lib/disc/CCDReadCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr DWORD kBlockBytes = 64;

/// A block that counts the blocks alive, so a test sees which ones the queue deleted.
class CountedBlock : public CCDReadCache {
public:
    explicit CountedBlock(std::atomic<int>& alive) : CCDReadCache(kBlockBytes), m_alive(alive) { ++m_alive; }
    ~CountedBlock() override { --m_alive; }

private:
    std::atomic<int>& m_alive;
};

bool IsSignalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

/// Blocks numbered from 1 (block 0 stands for null), the first `queued` of them queued in
/// order; blocks the queue did not delete are freed at the end.
class ReadListTest : public ::testing::Test {
protected:
    void Make(int blocks, int queued)
    {
        m_blocks.assign(1, nullptr);
        for (int i = 1; i <= blocks; ++i) {
            m_blocks.push_back(new CountedBlock(m_alive));
            m_blocks.back()->m_dwAddress = 100u * i;
            m_blocks.back()->m_dwBlocks = 3;
            m_blocks.back()->m_dwBytes = 3 * 16;
            m_index[m_blocks.back()] = i;
        }
        for (int i = 1; i <= queued; ++i) m_list.AddTail(m_blocks[i]);
    }
    /// Empties the queue and frees every block still alive.
    void Reset()
    {
        m_list.RemoveAll(0);
        for (auto* block : m_blocks)
            if (block != nullptr && !m_deleted.count(m_index[block])) delete block;
        m_blocks.clear();
        m_deleted.clear();
        m_index.clear();
    }
    void TearDown() override { Reset(); }
    int IndexOf(const CCDReadCache* block) { return block == nullptr ? 0 : m_index[block]; }
    /// The queue walked forwards, checked against the backward links, head, tail and count.
    std::vector<int> Order()
    {
        std::vector<int> forward;
        std::vector<int> backward;
        for (auto* block = m_list.GetHead(); block != nullptr; block = block->m_pQueueNext) forward.push_back(IndexOf(block));
        for (auto* block = m_list.GetTail(); block != nullptr; block = block->m_pQueuePrev) backward.insert(backward.begin(), IndexOf(block));
        EXPECT_EQ(forward, backward);
        EXPECT_EQ(m_list.GetCount(), forward.size());
        return forward;
    }

    std::atomic<int> m_alive{0};
    CCDReadList m_list;
    std::vector<CCDReadCache*> m_blocks;
    std::map<const CCDReadCache*, int> m_index;
    std::map<int, bool> m_deleted;
};

enum class Op { AddHead, AddTail, RemoveHead, RemoveTail, RemoveAt };

struct ListCase {
    const char* name;
    int queued;          // blocks 1..queued are queued; block queued + 1 exists unqueued
    Op op;
    int arg;             // block index for Add (0: null), position for RemoveAt
    int destroy;
    int result;          // count returned by Add, block index returned by Remove (0: null)
    std::vector<int> after;
    int deleted;         // block deleted by the call (0: none)
};

const ListCase kListCases[] = {
    {"AddTail to an empty list makes head and tail", 0, Op::AddTail, 1, 0, 1, {1}, 0},
    {"AddHead to an empty list", 0, Op::AddHead, 1, 0, 1, {1}, 0},
    {"AddTail", 2, Op::AddTail, 3, 0, 3, {1, 2, 3}, 0},
    {"AddHead", 2, Op::AddHead, 3, 0, 3, {3, 1, 2}, 0},
    {"AddTail of null", 2, Op::AddTail, 0, 0, 2, {1, 2}, 0},
    {"AddHead of null", 2, Op::AddHead, 0, 0, 2, {1, 2}, 0},
    {"RemoveHead hands the block back", 3, Op::RemoveHead, 0, 0, 1, {2, 3}, 0},
    {"RemoveHead deletes and gives the new head", 3, Op::RemoveHead, 0, 1, 2, {2, 3}, 1},
    {"RemoveHead of the last block deletes it", 1, Op::RemoveHead, 0, 1, 0, {}, 1},
    {"RemoveHead of an empty list", 0, Op::RemoveHead, 0, 0, 0, {}, 0},
    {"RemoveTail hands the block back", 3, Op::RemoveTail, 0, 0, 3, {1, 2}, 0},
    {"RemoveTail deletes and gives the new tail", 3, Op::RemoveTail, 0, 1, 2, {1, 2}, 3},
    {"RemoveTail of an empty list", 0, Op::RemoveTail, 0, 1, 0, {}, 0},
    {"RemoveAt the middle", 3, Op::RemoveAt, 2, 0, 2, {1, 3}, 0},
    {"RemoveAt the middle, deleted", 4, Op::RemoveAt, 3, 1, 0, {1, 2, 4}, 3},
    {"RemoveAt 1 acts as RemoveHead", 3, Op::RemoveAt, 1, 0, 1, {2, 3}, 0},
    {"RemoveAt the count acts as RemoveTail", 3, Op::RemoveAt, 3, 1, 2, {1, 2}, 3},
    {"RemoveAt 0", 3, Op::RemoveAt, 0, 1, 0, {1, 2, 3}, 0},
    {"RemoveAt past the count", 3, Op::RemoveAt, 4, 1, 0, {1, 2, 3}, 0},
};

TEST_F(ReadListTest, OperationsKeepLinksAndCounts)
{
    for (const auto& c : kListCases) {
        SCOPED_TRACE(c.name);
        Reset();
        ASSERT_EQ(m_alive, 0);
        Make(c.queued + 1, c.queued);
        int result = -1;
        switch (c.op) {
        case Op::AddHead: result = static_cast<int>(m_list.AddHead(m_blocks[c.arg])); break;
        case Op::AddTail: result = static_cast<int>(m_list.AddTail(m_blocks[c.arg])); break;
        case Op::RemoveHead: result = IndexOf(m_list.RemoveHead(c.destroy)); break;
        case Op::RemoveTail: result = IndexOf(m_list.RemoveTail(c.destroy)); break;
        case Op::RemoveAt: result = IndexOf(m_list.RemoveAt(static_cast<UINT>(c.arg), c.destroy)); break;
        }
        if (c.deleted != 0) m_deleted[c.deleted] = true;
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(Order(), c.after);
        EXPECT_EQ(m_alive, c.queued + 1 - (c.deleted != 0 ? 1 : 0));
        // A block handed back is in no list any more.
        if (c.op != Op::AddHead && c.op != Op::AddTail && c.destroy == 0 && result != 0) {
            EXPECT_EQ(m_blocks[result]->m_pQueueNext, nullptr);
            EXPECT_EQ(m_blocks[result]->m_pQueuePrev, nullptr);
        }
        if (c.queued == 0 && c.arg == 1 && (c.op == Op::AddHead || c.op == Op::AddTail)) {
            EXPECT_EQ(m_list.GetHead(), m_blocks[1]);
            EXPECT_EQ(m_list.GetTail(), m_blocks[1]);
        }
    }
}

TEST_F(ReadListTest, QueuingResetsTheReadyEventAndHandingBackSetsIt)
{
    Make(4, 3);
    for (int i = 1; i <= 3; ++i) EXPECT_FALSE(IsSignalled(m_blocks[i]->m_hReady)) << i;
    EXPECT_TRUE(IsSignalled(m_blocks[4]->m_hReady));

    // In the middle, at the head, and in no list at all: each is unlinked (when linked),
    // cleared and signalled.
    for (int i : {2, 1, 4}) {
        SCOPED_TRACE(i);
        CCDReadCache* block = m_blocks[i];
        m_list.RemoveElement(block);
        EXPECT_TRUE(IsSignalled(block->m_hReady));
        EXPECT_EQ(block->m_dwAddress, 0u);
        EXPECT_EQ(block->m_dwBlocks, 0u);
        EXPECT_EQ(block->m_dwBytes, 0u);
        EXPECT_EQ(block->m_pQueueNext, nullptr);
        EXPECT_EQ(block->m_pQueuePrev, nullptr);
        EXPECT_EQ(block->m_dwBufferSize, kBlockBytes);
    }
    EXPECT_EQ(Order(), std::vector<int>{3});
    m_list.RemoveElement(nullptr);
    EXPECT_EQ(Order(), std::vector<int>{3});
}

TEST_F(ReadListTest, RemoveAllClearsOrDeletesEveryBlock)
{
    Make(3, 3);
    m_list.RemoveAll(0);
    EXPECT_EQ(Order(), std::vector<int>{});
    EXPECT_EQ(m_alive, 3);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(m_blocks[i]->m_dwAddress, 0u);
        EXPECT_EQ(m_blocks[i]->m_dwBytes, 0u);
        EXPECT_EQ(m_blocks[i]->m_pQueueNext, nullptr);
    }
    for (int i = 1; i <= 3; ++i) m_list.AddTail(m_blocks[i]);
    m_list.RemoveAll(1);
    for (int i = 1; i <= 3; ++i) m_deleted[i] = true;
    EXPECT_EQ(m_alive, 0);
    EXPECT_EQ(Order(), std::vector<int>{});
}

TEST_F(ReadListTest, InitCacheReadiesABlockForANewFill)
{
    Make(1, 0);
    CCDReadCache* block = m_blocks[1];
    ResetEvent(block->m_hReady);
    block->m_pBuffer[0] = 0xAB;
    block->m_pBuffer[kBlockBytes - 1] = 0xCD;
    m_list.InitCache(block);
    EXPECT_TRUE(IsSignalled(block->m_hReady));
    EXPECT_EQ(block->m_pBuffer[0], 0);
    EXPECT_EQ(block->m_pBuffer[kBlockBytes - 1], 0xCD);
    EXPECT_EQ(block->m_dwAddress, 0u);
    EXPECT_EQ(block->m_dwBlocks, 0u);
    EXPECT_EQ(block->m_dwBytes, 0u);
    m_list.InitCache(nullptr);
}

// The read thread has taken the block (off the queue, busy): the removal must not hand it
// back before the fill ends. The pause only gives a wrong removal time to show itself; a
// right one passes however slow the machine is.
TEST_F(ReadListTest, RemoveElementWaitsForABlockBeingFilled)
{
    Make(2, 2);
    CCDReadCache* block = m_list.RemoveHeadForWork();
    ASSERT_EQ(block, m_blocks[1]);
    EXPECT_EQ(block->m_nBusy, 1);
    std::atomic<bool> returned{false};
    std::thread remover([&] {
        m_list.RemoveElement(block);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_FALSE(returned);
    EXPECT_FALSE(IsSignalled(block->m_hReady));
    block->m_dwBytes = 48;  // the fill completes...
    block->m_nBusy.store(0, std::memory_order_release);
    remover.join();
    EXPECT_TRUE(returned);
    EXPECT_TRUE(IsSignalled(block->m_hReady));
    EXPECT_EQ(block->m_dwBytes, 0u);  // ...and the handed-back block is cleared after it
    EXPECT_EQ(Order(), std::vector<int>{2});
}

// A filling thread drains the queue as the read thread does (take the head and mark it
// busy in one step, fill, signal, not busy) while the reader queues blocks, waits for them and now and then takes
// one back at once; each block the reader sees ready holds what was asked of it.
TEST(ReadListThreads, ReaderAndFillingThreadShareTheQueue)
{
    constexpr int kBlocks = 4;
    constexpr int kRounds = 300;
    CCDReadList queue;
    std::vector<std::unique_ptr<CCDReadCache>> blocks;
    for (int i = 0; i < kBlocks; ++i) blocks.push_back(std::make_unique<CCDReadCache>(kBlockBytes));
    HANDLE wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(wake, nullptr);
    std::atomic<bool> stop{false};

    std::thread filler([&] {
        while (!stop) {
            CCDReadCache* block = queue.RemoveHeadForWork();
            if (block == nullptr) {
                WaitForSingleObject(wake, 50);
                continue;
            }
            for (DWORD i = 0; i < kBlockBytes; ++i) block->m_pBuffer[i] = static_cast<BYTE>(block->m_dwAddress + i);
            block->m_dwBlocks = 1;
            block->m_dwBytes = kBlockBytes;
            SetEvent(block->m_hReady);
            block->m_nBusy.store(0, std::memory_order_release);
        }
    });

    int filled = 0;
    for (int round = 0; round < kRounds; ++round) {
        CCDReadCache* block = blocks[round % kBlocks].get();
        queue.InitCache(block);
        block->m_dwAddress = static_cast<DWORD>(round);
        queue.AddTail(block);
        SetEvent(wake);
        if (round % 7 == 3) {
            queue.RemoveElement(block);  // given back cleared, filled or not
            EXPECT_EQ(block->m_dwBytes, 0u);
            continue;
        }
        ASSERT_EQ(WaitForSingleObject(block->m_hReady, 60000), WAIT_OBJECT_0);
        ASSERT_EQ(block->m_dwBytes, kBlockBytes);
        for (DWORD i = 0; i < kBlockBytes; ++i) ASSERT_EQ(block->m_pBuffer[i], static_cast<BYTE>(round + i));
        ++filled;
    }
    stop = true;
    SetEvent(wake);
    filler.join();
    CloseHandle(wake);
    EXPECT_EQ(queue.GetCount(), 0u);
    EXPECT_GT(filled, 0);
}

TEST(ReadCacheSet, HoldsItsBlocksInOrderWithTheWindow)
{
    // The file system's data set: five blocks of 61,440 bytes, 30 sectors each.
    auto set = std::make_unique<READCACHE>(5, 61440, 2048, 16, 500);
    ASSERT_TRUE(set->m_bReady);
    EXPECT_EQ(set->dwBlockSectors, 30u);
    EXPECT_EQ(set->pList->GetCount(), 5u);
    for (UINT i = 1; i <= 5; ++i) {
        auto* block = static_cast<CCDReadCache*>(set->pList->GetAt(i));
        EXPECT_EQ(block->m_dwBufferSize, 61440u);
        EXPECT_EQ(block->m_dwRangeFirst, 16u);
        EXPECT_EQ(block->m_dwRangeEnd, 500u);
        EXPECT_EQ(block->m_dwBlockLength, 2048u);
        EXPECT_TRUE(IsSignalled(block->m_hReady));
    }
    // A block sits in the read queue and in its set's list at once.
    CCDReadList queue;
    auto* first = static_cast<CCDReadCache*>(set->pList->GetHead());
    queue.AddTail(first);
    EXPECT_EQ(set->pList->GetCount(), 5u);
    EXPECT_EQ(set->pList->GetHead(), first);
    queue.RemoveElement(first);
    // The handle owns the set and frees every block with it (the leak checker judges).
    CHrdList pool;
    pool.AddTail(new CCDReadCacheHandle(std::move(set)));
    pool.RemoveAll(1);
}

}  // namespace
