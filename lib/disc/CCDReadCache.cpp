/*
 * Gives a read-cache set its blocks and takes them back: the set's constructor allocates each
 * block and passes it to the set's list, and deleting the handle destroys the set, which empties
 * that list.
 */
#include "lib/disc/CCDReadCache.h"

#include <utility>

// A size of 0 still allocates one byte, so the buffer pointer is not null although m_dwBufferSize
// says 0.
CCDReadCache::CCDReadCache(DWORD bufferBytes)
    : m_pBuffer(new BYTE[bufferBytes > 0 ? bufferBytes : 1]()), m_dwBufferSize(bufferBytes)
{
    m_hReady = CreateEventA(nullptr, TRUE, TRUE, nullptr);
}

CCDReadCache::~CCDReadCache()
{
    if (m_hReady != nullptr) CloseHandle(m_hReady);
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
        // One failed event marks the whole set as not ready, but the block still joins the list.
        if (block->m_hReady == nullptr) m_bReady = false;
        pList->AddTail(block.release());  // the set's list owns it from here
    }
}

READCACHE::~READCACHE() { pList->RemoveAll(1); }

CCDReadCacheHandle::CCDReadCacheHandle(std::unique_ptr<READCACHE> set) noexcept : m_pReadCache(std::move(set)) {}

CCDReadCacheHandle::~CCDReadCacheHandle() = default;
