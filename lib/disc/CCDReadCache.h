// The read-cache blocks through which files and audio tracks are read from a disc: one
// block of sectors, the locked queue that hands blocks to the drive layer's read thread,
// and a set of blocks (READCACHE) kept in a pool element for reuse.
#pragma once

#include <atomic>
#include <memory>

#include "lib/book/CHrdList.h"
#include "lib/book/CProtoElement.h"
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
    // Links of the read queue (CCDReadList), apart from the element's own links, which
    // keep the block in its set's list while it is queued.
    CCDReadCache* m_pReadNext = nullptr;
    CCDReadCache* m_pReadPrev = nullptr;
};

/// The queue of CCDReadCache blocks between the reader and the read thread, linked through
/// the blocks' read links (so a block stays in its set's list while queued). Its operations
/// also keep the blocks' ready events: a block linked in has its event reset, a block handed
/// back by RemoveElement or InitCache has it set. Blocks normally belong to a set; only the
/// destroy flags make the queue delete them. Any thread may call any operation; each runs
/// under the list's lock (RemoveElement waits for a busy block outside it, so the read thread
/// can go on taking blocks meanwhile).
class CCDReadList {
public:
    CCDReadList() noexcept;
    ~CCDReadList();
    CCDReadList(const CCDReadList&) = delete;
    CCDReadList& operator=(const CCDReadList&) = delete;

    /// Resets the block's ready event and links it first; null: nothing. Returns the count.
    UINT AddHead(CCDReadCache* block);
    /// Resets the block's ready event and links it last; null: nothing. Returns the count.
    UINT AddTail(CCDReadCache* block);
    /// Unlinks the first block: returned with cleared links, or deleted (destroy != 0) and
    /// the new head returned. Empty list: null.
    CCDReadCache* RemoveHead(int destroy);
    /// The read thread's take: unlinks the first block and sets its busy flag in the same step
    /// under the lock, so a RemoveElement can never find the block neither queued nor busy
    /// and hand it back while it is about to be filled. The thread clears the flag after its
    /// last touch of the block (the ready event included). Empty list: null.
    CCDReadCache* RemoveHeadForRead();
    /// Mirror of RemoveHead for the last block.
    CCDReadCache* RemoveTail(int destroy);
    /// Unlinks the n-th block (1-based): 1 and the count act as RemoveHead / RemoveTail;
    /// otherwise returns it with cleared links, or deletes it and returns null. Out of range:
    /// null, no change.
    CCDReadCache* RemoveAt(UINT n, int destroy);
    /// Unlinks every block and clears its address, counts and links (destroy == 0, so the
    /// blocks must still be alive) or deletes it (destroy != 0). The list is empty after.
    void RemoveAll(int destroy);
    /// Takes the block out of the queue when it is linked here, waits in 10 ms steps while
    /// the read thread is filling it, then clears its address, counts and links and sets its
    /// ready event. A block in no list is cleared and signalled all the same; it must not
    /// be linked in another list. Null: nothing.
    void RemoveElement(CCDReadCache* block);
    /// Readies a block that is in no list for a new fill: clears its address, counts and
    /// links, writes 0 into its first byte and sets its ready event. Null: nothing.
    void InitCache(CCDReadCache* block);

    /// Number of queued blocks.
    UINT GetCount();
    /// First / last block, or null.
    CCDReadCache* GetHead();
    CCDReadCache* GetTail();

private:
    // Below: called with m_lock held.
    void Unlink(CCDReadCache* block) noexcept;
    bool Holds(const CCDReadCache* block) const noexcept;

    UINT m_nCount = 0;
    CCDReadCache* m_pHead = nullptr;
    CCDReadCache* m_pTail = nullptr;
    CRITICAL_SECTION m_lock;
};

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
