/*
 * Builds and frees the write blocks and their ring, and lets a caller hold the queue's lock over
 * several calls.
 */
#include "lib/disc/CCDWriteCache.h"

// A capacity of 0 still allocates one byte, so the buffer pointer is never null, while
// BufferBytes() goes on reporting 0.
CCDWriteCache::CCDWriteCache(DWORD capacity)
    : m_pBuffer(new BYTE[capacity > 0 ? capacity : 1]()), m_dwCapacity(capacity), m_dwBufferBytes(capacity)
{
    m_pData = m_pBuffer.get();
    m_hFree = CreateEventA(nullptr, TRUE, TRUE, nullptr);
}

CCDWriteCache::~CCDWriteCache()
{
    if (m_hFree != nullptr) CloseHandle(m_hFree);
}

int CCDWriteList::CriticalSectionLock(int enter)
{
    if (enter != 0) EnterCriticalSection(&m_lock);
    else LeaveCriticalSection(&m_lock);
    return 1;
}

WRITECACHE::WRITECACHE(int count, DWORD bytes) : pList(std::make_unique<CHrdList>())
{
    for (int i = 0; i < count; ++i) {
        auto block = std::make_unique<CCDWriteCache>(bytes);
        if (block->m_hFree == nullptr) m_bReady = false;
        pList->AddTail(block.release());  // the ring's list owns it from here
    }
}

WRITECACHE::~WRITECACHE() { pList->RemoveAll(1); }
