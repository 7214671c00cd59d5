// The read-cache blocks through which files and audio tracks are read from a disc: one
// block of sectors, the locked queue that hands blocks to the drive layer's read thread,
// and a set of blocks (READCACHE) kept in a pool element for reuse.
#pragma once

#include <atomic>
#include <memory>

#include "lib/book/CHrdList.h"
#include "lib/book/CProtoElement.h"
#include "lib/disc/CacheBlockQueue.h"
#include "platform/WinSync.h"
#include "platform/WinTypes.h"

/// One read-cache block: a buffer of a fixed size and the run of sectors it holds or is
/// queued to hold. Owns its buffer and its ready event (manual-reset, created signalled,
/// closed at destruction); a block whose event could not be made has a null m_hReady.
///
/// Threads: the fields are written by whoever holds the block: the reader while the block
/// is in no queue, the read thread while it fills it (m_nBusy set, written by that thread
/// only). The ready event hands the block back: set when its data are ready or it was
/// released, reset when it is queued.
class CCDReadCache : public CProtoElement {
public:
    /// Allocates a zeroed buffer of `bufferBytes` (std::bad_alloc when that fails).
    explicit CCDReadCache(DWORD bufferBytes);
    ~CCDReadCache() override;
    CCDReadCache(const CCDReadCache&) = delete;
    CCDReadCache& operator=(const CCDReadCache&) = delete;

    std::unique_ptr<BYTE[]> m_pBuffer;
    DWORD m_dwAddress = 0;              ///< first sector (LBA) asked for
    DWORD m_dwBufferSize;               ///< bytes of m_pBuffer
    DWORD m_dwRangeFirst = 0;           ///< first sector that may be read (the file or track)
    DWORD m_dwRangeEnd = 0xFFFFFFFF;    ///< sector after the last that may be read
    DWORD m_dwBlocks = 0;               ///< sectors held
    DWORD m_dwBlockLength = 0;          ///< bytes per sector
    DWORD m_dwBytes = 0;                ///< valid bytes held
    HANDLE m_hReady = nullptr;          ///< set: filled or released; reset: queued
    std::atomic<int> m_nBusy{0};        ///< nonzero while the read thread fills the block
    /// Sectors from m_dwAddress the reader counts on this block for (0: none). Written and
    /// read by the reader only, so it may look at it while the block is queued.
    DWORD m_dwPlanned = 0;
    // Links of the read queue (CCDReadList), apart from the element's own links, which
    // keep the block in its set's list while it is queued.
    CCDReadCache* m_pQueueNext = nullptr;
    CCDReadCache* m_pQueuePrev = nullptr;

    // What the queue needs of a block.
    HANDLE QueueEvent() const noexcept { return m_hReady; }
    DWORD BufferBytes() const noexcept { return m_dwBufferSize; }
    /// Forgets the sectors asked for and held.
    void ClearContent() noexcept
    {
        m_dwAddress = 0;
        m_dwBlocks = 0;
        m_dwBytes = 0;
    }
};

/// The queue of read-cache blocks between the reader and the read thread (see
/// CacheBlockQueue: a block queued has its ready event reset, one handed back has it set).
class CCDReadList : public CacheBlockQueue<CCDReadCache> {};

/// One read-cache set: its blocks, in the set's order (a CHrdList of CCDReadCache), and how
/// they divide the disc. Owns the list and its blocks; the destructor deletes every block
/// (none may still be queued to the read thread by then).
struct READCACHE {
    /// Makes `blocks` blocks of `bytes` bytes each, their events set, every block limited to
    /// [windowStart, windowEnd). sectors per block = bytes / readBlockLength (readBlockLength
    /// above 0). std::bad_alloc when memory runs out; m_bReady false when an event could not
    /// be made.
    READCACHE(int blocks, DWORD bytes, DWORD readBlockLength, DWORD windowStart, DWORD windowEnd);
    ~READCACHE();
    READCACHE(const READCACHE&) = delete;
    READCACHE& operator=(const READCACHE&) = delete;

    std::unique_ptr<CHrdList> pList;
    DWORD dwBlockBytes;               ///< bytes per block
    DWORD dwBlockSectors;             ///< sectors per block
    DWORD dwWindowStart;              ///< first sector a read may touch (0: open)
    DWORD dwWindowEnd;                ///< sector after the last (0xFFFFFFFF: open)
    bool m_bReady = true;             ///< every block has its ready event
};

/// A pool element holding one read-cache set, kept for reuse between files. Owns the set;
/// deleting the element deletes the set and its blocks.
class CCDReadCacheHandle : public CProtoElement {
public:
    explicit CCDReadCacheHandle(std::unique_ptr<READCACHE> set) noexcept;
    ~CCDReadCacheHandle() override;

    std::unique_ptr<READCACHE> m_pReadCache;
};
