// The write blocks through which a file's bytes reach the drive in packets: one block of
// consecutive write blocks, the locked queue that hands blocks to the drive layer's write
// thread, and the ring (WRITECACHE) the caller fills them from.
#pragma once

#include <atomic>
#include <memory>

#include "lib/book/CHrdList.h"
#include "lib/book/CProtoElement.h"
#include "lib/disc/CacheBlockQueue.h"
#include "platform/WinSync.h"
#include "platform/WinTypes.h"

/// One write block: a buffer of a fixed capacity (also the element's data word) and the run
/// of write blocks it is to be written as. Owns its buffer and its free event
/// (manual-reset, created signalled, closed at destruction); m_hFree is null when the event
/// could not be made.
///
/// Threads: the caller fills a block while its free event is set; queued, it belongs to the
/// write thread, which sets m_nBusy while writing it (written by that thread only) and sets
/// the free event when done.
class CCDWriteCache : public CProtoElement {
public:
    /// Allocates a zeroed buffer of `capacity` bytes (std::bad_alloc when that fails).
    explicit CCDWriteCache(DWORD capacity);
    ~CCDWriteCache() override;
    CCDWriteCache(const CCDWriteCache&) = delete;
    CCDWriteCache& operator=(const CCDWriteCache&) = delete;

    std::unique_ptr<BYTE[]> m_pBuffer;
    DWORD m_dwAddress = 0;          ///< LBA of the first write block
    DWORD m_dwCapacity;             ///< bytes that may be filled (at most the buffer's size)
    DWORD m_dwBlocks = 0;           ///< write blocks it is written as
    DWORD m_dwFilled = 0;           ///< bytes filled
    HANDLE m_hFree = nullptr;       ///< set: may be filled; reset: queued
    std::atomic<int> m_nBusy{0};    ///< nonzero while the write thread writes the block
    CCDWriteCache* m_pQueueNext = nullptr;  ///< links of the write queue
    CCDWriteCache* m_pQueuePrev = nullptr;

    /// Bytes of the buffer allocated at construction.
    DWORD BufferBytes() const noexcept { return m_dwBufferBytes; }
    // What the queue needs of a block.
    HANDLE QueueEvent() const noexcept { return m_hFree; }
    /// Forgets the address and the bytes filled.
    void ClearContent() noexcept
    {
        m_dwAddress = 0;
        m_dwFilled = 0;
    }

private:
    DWORD m_dwBufferBytes;
};

/// The queue of filled write blocks between the caller and the write thread (see
/// CacheBlockQueue: a block queued has its free event reset, one handed back has it set).
class CCDWriteList : public CacheBlockQueue<CCDWriteCache> {
public:
    /// Enters (enter != 0) or leaves the queue's lock, for a caller that must see the queue
    /// unchanged across several calls (the lock is recursive). Returns 1.
    int CriticalSectionLock(int enter);
};

/// The write ring: its blocks in ring order (a CHrdList of CCDWriteCache; the caller fills
/// the head) and the LBA the next filled block starts at. Owns its blocks; the destructor
/// deletes them (none may still be queued by then).
struct WRITECACHE {
    /// Makes `count` blocks of `bytes` bytes each, their free events set. std::bad_alloc
    /// when memory runs out; m_bReady false when an event could not be made.
    WRITECACHE(int count, DWORD bytes);
    ~WRITECACHE();
    WRITECACHE(const WRITECACHE&) = delete;
    WRITECACHE& operator=(const WRITECACHE&) = delete;

    std::unique_ptr<CHrdList> pList;
    DWORD dwNextAddress = 0;  ///< LBA of the next block filled
    bool m_bReady = true;     ///< every block has its free event
};
