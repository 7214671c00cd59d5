#include "lib/disc/CCDReadCache.h"

#include <utility>

using kelm::platform::CriticalSectionGuard;

namespace {

// Hands a block back empty: no sectors asked for or held, in no queue.
void ClearBlock(CCDReadCache* block) noexcept
{
    block->m_dwAddress = 0;
    block->m_dwBlocks = 0;
    block->m_dwBytes = 0;
    block->m_pReadNext = nullptr;
    block->m_pReadPrev = nullptr;
}

}  // namespace

CCDReadCache::CCDReadCache(DWORD bufferBytes)
    : m_pBuffer(new BYTE[bufferBytes > 0 ? bufferBytes : 1]()), m_dwBufferSize(bufferBytes)
{
    m_hReady = CreateEventA(nullptr, TRUE, TRUE, nullptr);
}

CCDReadCache::~CCDReadCache()
{
    if (m_hReady != nullptr) CloseHandle(m_hReady);
}

CCDReadList::CCDReadList() noexcept { InitializeCriticalSection(&m_lock); }

CCDReadList::~CCDReadList() { DeleteCriticalSection(&m_lock); }

UINT CCDReadList::GetCount()
{
    CriticalSectionGuard guard(m_lock);
    return m_nCount;
}

CCDReadCache* CCDReadList::GetHead()
{
    CriticalSectionGuard guard(m_lock);
    return m_pHead;
}

CCDReadCache* CCDReadList::GetTail()
{
    CriticalSectionGuard guard(m_lock);
    return m_pTail;
}

bool CCDReadList::Holds(const CCDReadCache* block) const noexcept
{
    return block == m_pHead || block->m_pReadNext != nullptr || block->m_pReadPrev != nullptr;
}

void CCDReadList::Unlink(CCDReadCache* block) noexcept
{
    if (block->m_pReadPrev != nullptr) block->m_pReadPrev->m_pReadNext = block->m_pReadNext;
    else m_pHead = block->m_pReadNext;
    if (block->m_pReadNext != nullptr) block->m_pReadNext->m_pReadPrev = block->m_pReadPrev;
    else m_pTail = block->m_pReadPrev;
    block->m_pReadNext = nullptr;
    block->m_pReadPrev = nullptr;
    --m_nCount;
}

UINT CCDReadList::AddHead(CCDReadCache* block)
{
    CriticalSectionGuard guard(m_lock);
    if (block == nullptr) return m_nCount;
    ResetEvent(block->m_hReady);
    block->m_pReadPrev = nullptr;
    block->m_pReadNext = m_pHead;
    if (m_pHead != nullptr) m_pHead->m_pReadPrev = block;
    else m_pTail = block;
    m_pHead = block;
    return ++m_nCount;
}

UINT CCDReadList::AddTail(CCDReadCache* block)
{
    CriticalSectionGuard guard(m_lock);
    if (block == nullptr) return m_nCount;
    ResetEvent(block->m_hReady);
    block->m_pReadNext = nullptr;
    block->m_pReadPrev = m_pTail;
    if (m_pTail != nullptr) m_pTail->m_pReadNext = block;
    else m_pHead = block;
    m_pTail = block;
    return ++m_nCount;
}

CCDReadCache* CCDReadList::RemoveHead(int destroy)
{
    CriticalSectionGuard guard(m_lock);
    CCDReadCache* block = m_pHead;
    if (block == nullptr) return nullptr;
    Unlink(block);
    if (destroy == 0) return block;
    delete block;  // asked to: the caller hands the block's ownership to the queue
    return m_pHead;
}

CCDReadCache* CCDReadList::RemoveHeadForRead()
{
    CriticalSectionGuard guard(m_lock);
    CCDReadCache* block = m_pHead;
    if (block == nullptr) return nullptr;
    Unlink(block);
    block->m_nBusy.store(1, std::memory_order_relaxed);
    return block;
}

CCDReadCache* CCDReadList::RemoveTail(int destroy)
{
    CriticalSectionGuard guard(m_lock);
    CCDReadCache* block = m_pTail;
    if (block == nullptr) return nullptr;
    Unlink(block);
    if (destroy == 0) return block;
    delete block;  // as in RemoveHead
    return m_pTail;
}

CCDReadCache* CCDReadList::RemoveAt(UINT n, int destroy)
{
    CriticalSectionGuard guard(m_lock);
    if (n == 0 || n > m_nCount) return nullptr;
    if (n == 1) return RemoveHead(destroy);
    if (n == m_nCount) return RemoveTail(destroy);
    CCDReadCache* block = m_pHead;
    for (UINT i = 1; i < n; ++i) block = block->m_pReadNext;
    Unlink(block);
    if (destroy == 0) return block;
    delete block;  // as in RemoveHead
    return nullptr;
}

void CCDReadList::RemoveAll(int destroy)
{
    CriticalSectionGuard guard(m_lock);
    while (CCDReadCache* block = m_pHead) {
        Unlink(block);
        ClearBlock(block);
        if (destroy != 0) delete block;  // as in RemoveHead
    }
}

void CCDReadList::RemoveElement(CCDReadCache* block)
{
    if (block == nullptr) return;
    {
        CriticalSectionGuard guard(m_lock);
        if (Holds(block)) Unlink(block);
    }
    // Off the queue, the read thread can no longer take it; one it already took is given
    // back only when its read has ended, so the buffer is never refilled under the caller.
    while (block->m_nBusy.load(std::memory_order_acquire) != 0) Sleep(10);
    CriticalSectionGuard guard(m_lock);
    ClearBlock(block);
    SetEvent(block->m_hReady);
}

void CCDReadList::InitCache(CCDReadCache* block)
{
    if (block == nullptr) return;
    CriticalSectionGuard guard(m_lock);
    ClearBlock(block);
    block->m_pBuffer[0] = 0;
    SetEvent(block->m_hReady);
}

READCACHE::READCACHE(int blocks, DWORD bytes, DWORD readBlockLength, DWORD windowStart, DWORD windowEnd)
    : pList(std::make_unique<CHrdList>()),
      dwBlockBytes(bytes),
      dwBlockSectors(readBlockLength > 0 ? bytes / readBlockLength : 0),
      dwWindowStart(windowStart),
      dwWindowEnd(windowEnd)
{
    for (int i = 0; i < blocks; ++i) {
        auto block = std::make_unique<CCDReadCache>(bytes);
        block->m_dwRangeFirst = windowStart;
        block->m_dwRangeEnd = windowEnd;
        block->m_dwBlockLength = readBlockLength;
        if (block->m_hReady == nullptr) m_bReady = false;
        pList->AddTail(block.release());  // the set's list owns it from here
    }
}

READCACHE::~READCACHE() { pList->RemoveAll(1); }

CCDReadCacheHandle::CCDReadCacheHandle(std::unique_ptr<READCACHE> set) noexcept : m_pReadCache(std::move(set)) {}

CCDReadCacheHandle::~CCDReadCacheHandle() = default;
