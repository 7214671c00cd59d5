// The ripper's read thread, the read sets a caller reads through, and their pool.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "lib/disc/CCDRipper.h"
#include "lib/disc/CacheWorker.h"
#include "platform/Trace.h"
#include "platform/WinSync.h"

namespace {

using kelm::disc::kWorkerBusy;
using kelm::disc::kWorkerExit;
using kelm::disc::kWorkerIdle;
using kelm::disc::kWorkerStopWork;
using kelm::platform::CriticalSectionGuard;

// Bounds the sector count ReadCache puts in one command: 32 sectors of 2048 bytes, or 27 of 2352
// bytes (63,504 bytes, as a 28th would pass the limit).
constexpr DWORD kMaxCommandBytes = 65536;
constexpr DWORD kReadTimeoutMs = 10000;
constexpr DWORD kOpenWindowEnd = 0xFFFFFFFF;
// Held in 64 bits so that a start computed past the last 32-bit address compares as larger instead
// of wrapping round to a low sector.
constexpr uint64_t kLastLba = 0xFFFFFFFF;

/// Where a set keeps the reader (design note 7).
struct SetPlan {
    int pivot = 1;
    int back = 0;
    int forward = 0;
};

// Worked cases: 5 blocks on a data disc give pivot 3 with margins 1 and 1, so a new plan puts the
// reader in block 2. 7 blocks on an audio disc give pivot 5, back 2, forward 1, so the reader
// starts in block 3. With 3 or fewer data blocks both margins stay 0 and the reader starts at the
// pivot.
SetPlan PlanFor(int blocks, bool audio)
{
    SetPlan plan;
    plan.pivot = blocks / 2 + 1;
    if (audio) {
        if (blocks >= 7 && blocks % 2 == 1) ++plan.pivot;
        plan.back = plan.pivot > 2 ? plan.pivot - 3 : 0;
        plan.forward = blocks - plan.pivot > 1 ? blocks - plan.pivot - 1 : 0;
    } else if (blocks > 3) {
        plan.back = plan.forward = 1;
    }
    return plan;
}

CCDReadCache* BlockAt(READCACHE* set, int index) { return static_cast<CCDReadCache*>(set->pList->GetAt(index)); }

// Tests the range planned for the block, not what was read into it: a queued block already holds
// its sectors here, and the reader must still wait for it and check its byte count. The end is
// computed in 64 bits so that a block at the top of the address space does not wrap.
bool Holds(const CCDReadCache& block, uint64_t lba)
{
    return block.m_dwPlanned > 0 && lba >= block.m_dwAddress && lba < uint64_t{block.m_dwAddress} + block.m_dwPlanned;
}

bool NarrowWindow(const READCACHE& set, int blocks)
{
    // The order test comes first because the unsigned subtraction would turn a reversed window
    // into a huge one. With 5 blocks of 16 sectors, a window of 79 sectors is narrow and one of 80
    // is not.
    return set.dwWindowEnd <= set.dwWindowStart ||
           uint64_t{set.dwWindowEnd} - set.dwWindowStart < uint64_t(blocks) * set.dwBlockSectors;
}

/// The 1-based index of the block of the set that serves lba, or 0 (design note 7).
int FindBlock(READCACHE* set, int blocks, uint64_t lba, const SetPlan& plan, bool narrow)
{
    // Outside narrow mode a block must also start inside the window. A block planned at 84 for a
    // window starting at 90 holds sector 90 but does not qualify, so the caller plans again with a
    // block starting exactly at 90.
    auto qualifies = [&](int i) {
        const CCDReadCache& block = *BlockAt(set, i);
        return Holds(block, lba) &&
               (narrow || (block.m_dwAddress >= set->dwWindowStart && block.m_dwAddress < set->dwWindowEnd));
    };
    if (narrow) {
        for (int i = 1; i <= blocks; ++i)
            if (qualifies(i)) return i;
        return 0;
    }
    const CCDReadCache& first = *BlockAt(set, 1);
    const CCDReadCache& last = *BlockAt(set, blocks);
    // An end block without a range, or a position outside the span from the first block to the
    // last, gives 0 and so a new plan.
    if (first.m_dwPlanned == 0 || last.m_dwPlanned == 0 || lba < first.m_dwAddress ||
        lba >= uint64_t{last.m_dwAddress} + last.m_dwPlanned)
        return 0;
    if (lba < BlockAt(set, plan.pivot)->m_dwAddress) {
        // The index is at least 1 here: with a one-block set the pivot is the first block, and a
        // position before that block was turned away above.
        if (BlockAt(set, plan.pivot - 1)->m_dwPlanned > 0) {
            for (int i = plan.pivot - 1; i >= 1; --i)
                if (qualifies(i)) return i;
        } else {
            for (int i = 1; i < plan.pivot; ++i)
                if (qualifies(i)) return i;
        }
        return 0;
    }
    for (int i = plan.pivot; i <= blocks; ++i)
        if (qualifies(i)) return i;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The read thread

bool CCDRipper::StartReadThread()
{
    READTHREADCTRL& ctrl = m_ReadThreadCtrl;
    try {
        // The queue and the wake event must exist before the thread is created, since its main
        // routine dereferences the queue at once. A false return leaves whatever was made in
        // place; StopReadThread accepts any of them being null.
        ctrl.pQueue = std::make_unique<CCDReadList>();
    } catch (const std::bad_alloc&) {
        return false;
    }
    ctrl.hWake = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ctrl.pRipper = this;
    ctrl.iState = kWorkerBusy;
    ctrl.iError = 0;
    if (ctrl.hWake == nullptr) return false;
    ctrl.hThread = CreateThread(nullptr, 0, &CCDRipper::CDReadThread, this, 0, nullptr);
    return ctrl.hThread != nullptr;
}

// The thread is joined before its queue and event go, because it uses both until it returns. Each
// handle is nulled after closing, so a second call finds nothing to do.
void CCDRipper::StopReadThread()
{
    READTHREADCTRL& ctrl = m_ReadThreadCtrl;
    if (ctrl.hThread != nullptr) {
        ctrl.iState = kWorkerExit;  // the block in hand is finished first
        SetEvent(ctrl.hWake);
        WaitForSingleObject(ctrl.hThread, INFINITE);
        CloseHandle(ctrl.hThread);
        ctrl.hThread = nullptr;
    }
    // Blocks still queued are handed back (their events set), so no reader waits forever.
    if (ctrl.pQueue)
        while (CCDReadCache* block = ctrl.pQueue->GetHead()) ctrl.pQueue->RemoveElement(block);
    if (ctrl.hWake != nullptr) CloseHandle(ctrl.hWake);
    ctrl.hWake = nullptr;
    ctrl.pQueue.reset();
    ctrl.pRipper = nullptr;
    ctrl.iState = kWorkerIdle;
}

DWORD WINAPI CCDRipper::CDReadThread(LPVOID ripper)
{
    static_cast<CCDRipper*>(ripper)->CDReadThreadMain();
    return 0;
}

void CCDRipper::CDReadThreadMain()
{
    READTHREADCTRL& ctrl = m_ReadThreadCtrl;
    // The worker holds references to this queue and signal for its whole life, so neither may be
    // replaced while the thread runs.
    kelm::disc::RunCacheWorker(ctrl.iState, ctrl.hWake, *ctrl.pQueue, ctrl.signal,
                               [this](CCDReadCache& block) { ReadCache(&block); });
}

// The return value does not report a failed read; the reader learns of it from the latch through
// IsReadCDOK, and from the byte count how much the block holds. Example: 16 sectors from address
// 100 with a range starting at 105 give five zeroed sectors, then sectors 105 to 115 from the
// drive, and a block count of 16.
int CCDRipper::ReadCache(CCDReadCache* block)
{
    if (block == nullptr) return 1;
    const DWORD length = m_iReadBlockLength > 0 ? static_cast<DWORD>(m_iReadBlockLength) : 0;
    block->m_dwBlockLength = length;
    block->m_dwBlocks = 0;
    block->m_dwBytes = 0;
    if (length == 0) return 1;
    const uint64_t start = block->m_dwAddress;
    const uint64_t first = block->m_dwRangeFirst;
    const uint64_t end = block->m_dwRangeEnd;
    const uint64_t sectors = block->m_dwBufferSize / length;
    if (sectors == 0 || start >= end) return 1;  // outside the range: holds nothing
    const uint64_t stop = std::min(start + sectors, end);
    BYTE* buffer = block->m_pBuffer.get();
    // Clearing comes before any read, so sectors outside the range do not show data left from the
    // buffer's previous use.
    if (start < first || stop < start + sectors) std::memset(buffer, 0, block->m_dwBufferSize);
    const uint64_t from = std::max(start, first);
    // While an error is latched nothing is read; the block holds nothing, so it is read
    // again once the error was reported rather than served with stale bytes.
    if (from < stop && m_ReadThreadCtrl.iError != 0) return 1;
    block->m_dwBlocks = static_cast<DWORD>(stop - start);
    block->m_dwBytes = static_cast<DWORD>((stop - start) * length);
    // The lower bound keeps the loop moving when one sector is larger than the command limit; the
    // upper bound fits the count into a WORD.
    const uint64_t perCommand = std::clamp<uint64_t>(kMaxCommandBytes / length, 1, 0xFFFF);
    for (uint64_t at = from; at < stop;) {
        const WORD count = static_cast<WORD>(std::min(perCommand, stop - at));
        // A first read right after TEST UNIT READY keeps the default time-out: the disc may
        // still be spinning up.
        const DWORD timeout = at == from && CTmkDriveCtrl::GetExeCmd() == 0 ? 0 : kReadTimeoutMs;
        BYTE* into = buffer + (at - start) * length;
        if (ReadLogicalBlock(into, static_cast<DWORD>(at), count, timeout) == 0) {
            m_ReadThreadCtrl.iError = 1;
            char line[48];
            std::snprintf(line, sizeof line, "Error Adr = %lu\r\n", static_cast<unsigned long>(at));
            kelm::platform::TraceFormat("@ReadLogicalBlock() Error");
            kelm::platform::TraceFormat("%s", line);
            // Clears from the failed command to the end of the block. If the second 32-sector
            // command of a 64-sector block fails, the block keeps its first 32 sectors and reports
            // just those.
            std::memset(into, 0, (stop - at) * length);
            block->m_dwBlocks = static_cast<DWORD>(at - start);
            block->m_dwBytes = static_cast<DWORD>((at - start) * length);
            return 1;
        }
        at += count;
    }
    return 1;
}

int CCDRipper::IsReadCDOK()
{
    READTHREADCTRL& ctrl = m_ReadThreadCtrl;
    if (ctrl.iError == 0) return 1;
    // The latch may be cleared only once the thread is idle. Until then it is still passing over
    // queued blocks, and clearing early would let it resume reading in the middle of a plan the
    // caller is about to discard.
    if (ctrl.hThread != nullptr)
        ctrl.signal.WaitUntil([&ctrl] { return ctrl.iState != kWorkerBusy && ctrl.iState != kWorkerStopWork; });
    ctrl.iError = 0;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Read sets and their pool

int CCDRipper::InitReadCacheHandle(int count, int blocks, DWORD bytes, int createLists)
{
    if (m_iReadBlockLength <= 0) return 0;
    if (createLists != 0) {
        // With both lists present this returns before the loop, so no sets are added; enlarging an
        // existing pool takes a call with createLists 0.
        if (m_pFreeReadSets && m_pUsedReadSets) return 1;
        try {
            if (!m_pFreeReadSets) m_pFreeReadSets = std::make_unique<CHrdList>();
            if (!m_pUsedReadSets) m_pUsedReadSets = std::make_unique<CHrdList>();
        } catch (const std::bad_alloc&) {
            return 0;
        }
    }
    if (!m_pFreeReadSets || !m_pUsedReadSets) return 0;
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<READCACHE> set(InitReadCache(blocks, bytes, 0, kOpenWindowEnd, 1));
        // Sets added before a failure stay in the free list.
        if (!set) return 0;
        try {
            m_pFreeReadSets->AddTail(new CCDReadCacheHandle(std::move(set)));  // the pool owns it
        } catch (const std::bad_alloc&) {
            return 0;
        }
    }
    return 1;
}

void CCDRipper::ReleaseReadCacheHandle()
{
    // Each release takes the set off the used list (to the free list, or deleted).
    if (m_pUsedReadSets)
        while (m_pUsedReadSets->GetCount() > 0)
            ReleaseReadCache(static_cast<CCDReadCacheHandle*>(m_pUsedReadSets->GetHead())->m_pReadCache.get());
    // Sets on the free list are not found on the used list, so this call just takes their blocks
    // off the read queue and clears their plans. The list keeps its length, which makes walking it
    // by index valid.
    if (m_pFreeReadSets)
        for (UINT i = 1; i <= m_pFreeReadSets->GetCount(); ++i)
            ReleaseReadCache(static_cast<CCDReadCacheHandle*>(m_pFreeReadSets->GetAt(i))->m_pReadCache.get());
    for (std::unique_ptr<CHrdList>* list : {&m_pUsedReadSets, &m_pFreeReadSets}) {
        if (*list) (*list)->RemoveAll(1);
        list->reset();
    }
}

READCACHE* CCDRipper::InitReadCache(int blocks, DWORD bytes, DWORD windowStart, DWORD windowEnd, int create)
{
    // Requiring room for one whole sector keeps the sectors-per-block figure from being 0.
    if (m_iReadBlockLength <= 0 || blocks <= 0 || bytes < static_cast<DWORD>(m_iReadBlockLength)) return nullptr;
    const DWORD length = static_cast<DWORD>(m_iReadBlockLength);
    if (create != 0) {
        try {
            auto set = std::make_unique<READCACHE>(blocks, bytes, length, windowStart, windowEnd);
            if (!set->m_bReady) return nullptr;
            return set.release();  // the caller owns a set it asked to be made
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    CCDReadCacheHandle* handle = nullptr;
    try {
        if (!m_pFreeReadSets) m_pFreeReadSets = std::make_unique<CHrdList>();
        if (!m_pUsedReadSets) m_pUsedReadSets = std::make_unique<CHrdList>();
        for (UINT i = 1; i <= m_pFreeReadSets->GetCount() && handle == nullptr; ++i) {
            auto* candidate = static_cast<CCDReadCacheHandle*>(m_pFreeReadSets->GetAt(i));
            const READCACHE& set = *candidate->m_pReadCache;
            // Shape means bytes per block and number of blocks. The sector length is left out of
            // the match because it is set again below.
            if (set.dwBlockBytes == bytes && set.pList->GetCount() == static_cast<UINT>(blocks)) handle = candidate;
        }
        if (handle != nullptr) {
            m_pFreeReadSets->RemoveElement(handle, 0);
        } else {
            std::unique_ptr<READCACHE> made(InitReadCache(blocks, bytes, windowStart, windowEnd, 1));
            if (!made) return nullptr;
            handle = new CCDReadCacheHandle(std::move(made));
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // Being on the used list is what lets ReleaseReadCache recognise the set as pooled.
    m_pUsedReadSets->AddTail(handle);
    READCACHE* set = handle->m_pReadCache.get();
    // The read block length may have changed with the disc since the set was made.
    set->dwBlockSectors = bytes / length;
    set->dwWindowStart = windowStart;
    set->dwWindowEnd = windowEnd;
    for (UINT i = 1; i <= set->pList->GetCount(); ++i) {
        CCDReadCache* block = BlockAt(set, static_cast<int>(i));
        block->ClearContent();
        block->m_dwPlanned = 0;
        block->m_dwBlockLength = length;
        block->m_dwRangeFirst = windowStart;
        block->m_dwRangeEnd = windowEnd;
        // A block that is not queued keeps its event set, otherwise a reader could wait on it
        // forever.
        SetEvent(block->m_hReady);
    }
    return set;
}

// A pooled set may be deleted here, so the caller must not use the pointer afterwards.
void CCDRipper::ReleaseReadCache(READCACHE* set)
{
    if (set == nullptr) return;
    READTHREADCTRL& ctrl = m_ReadThreadCtrl;
    const int blocks = static_cast<int>(set->pList->GetCount());
    if (ctrl.hThread != nullptr && ctrl.pQueue) {
        CriticalSectionGuard guard(m_readPlanLock);
        // The worker is stopped before the blocks leave the queue, and woken again only if blocks
        // of other sets are still waiting.
        kelm::disc::StopCacheWorker(ctrl.iState, ctrl.hWake, ctrl.signal);
        for (int i = 1; i <= blocks; ++i) ctrl.pQueue->RemoveElement(BlockAt(set, i));
        if (ctrl.pQueue->GetCount() > 0) kelm::disc::WakeCacheWorker(ctrl.iState, ctrl.hWake);
    }
    for (int i = 1; i <= blocks; ++i) BlockAt(set, i)->m_dwPlanned = 0;
    if (!m_pUsedReadSets) return;
    for (UINT i = 1; i <= m_pUsedReadSets->GetCount(); ++i) {
        auto* handle = static_cast<CCDReadCacheHandle*>(m_pUsedReadSets->GetAt(i));
        if (handle->m_pReadCache.get() != set) continue;
        m_pUsedReadSets->RemoveElement(handle, 0);
        // Counted after this set left the used list. With a stock of 3, two other sets mean this
        // one is kept and three mean it is deleted. The clamp stops a negative setting from
        // becoming a huge unsigned limit.
        const UINT pooled = (m_pFreeReadSets ? m_pFreeReadSets->GetCount() : 0) + m_pUsedReadSets->GetCount();
        if (m_pFreeReadSets && pooled < static_cast<UINT>(std::max(m_iStockFileHandle, 0)))
            m_pFreeReadSets->AddTail(handle);
        else delete handle;  // more sets than are kept: the element owned it
        return;
    }
}

// ---------------------------------------------------------------------------------------
// Reading through a set

void CCDRipper::PlanReadSet(READCACHE* set, DWORD lba, int index)
{
    READTHREADCTRL& ctrl = m_ReadThreadCtrl;
    const int blocks = static_cast<int>(set->pList->GetCount());
    const uint64_t sectors = set->dwBlockSectors;
    kelm::disc::StopCacheWorker(ctrl.iState, ctrl.hWake, ctrl.signal);
    for (int i = 1; i <= blocks; ++i) ctrl.pQueue->RemoveElement(BlockAt(set, i));
    for (int i = index; i <= blocks; ++i) {
        CCDReadCache* block = BlockAt(set, i);
        const uint64_t start = lba + (i - index) * sectors;
        block->m_dwPlanned = 0;
        // The block keeps its old address, but a planned count of 0 stops it from matching any
        // sector.
        if (start > kLastLba) continue;
        block->m_dwAddress = static_cast<DWORD>(start);
        block->m_dwPlanned = static_cast<DWORD>(sectors);
        ctrl.pQueue->AddTail(block);
    }
    // The blocks behind go to the head, nearest first, so the farthest is read first. One
    // cut at sector 0 counts only on the sectors up to the next block's start.
    for (int i = 1; i < index; ++i) {
        CCDReadCache* block = BlockAt(set, index - i);
        // The first sector of the block that follows. With sector 10, index 3 and 16 sectors per
        // block, block 2 gets start 0 and counts for 10 sectors, while block 1 has nothing before
        // it and stays empty.
        const int64_t next = int64_t{lba} - int64_t(i - 1) * int64_t(sectors);
        block->m_dwPlanned = 0;
        if (next <= 0) continue;
        const int64_t start = std::max<int64_t>(next - int64_t(sectors), 0);
        block->m_dwAddress = static_cast<DWORD>(start);
        block->m_dwPlanned = static_cast<DWORD>(next - start);
        ctrl.pQueue->AddHead(block);
    }
    kelm::disc::WakeCacheWorker(ctrl.iState, ctrl.hWake);
}

// Here the worker keeps running; only the block being moved is taken from it. Example: with starts
// 84, 100, 116, 132 and 148, two steps forward turn the first two blocks into 164 and 180 at the
// tail, and the block at 148 becomes the third.
void CCDRipper::SlideReadSet(READCACHE* set, int steps)
{
    READTHREADCTRL& ctrl = m_ReadThreadCtrl;
    const uint64_t sectors = set->dwBlockSectors;
    for (; steps < 0; ++steps) {
        const CCDReadCache* first = static_cast<CCDReadCache*>(set->pList->GetHead());
        auto* moved = static_cast<CCDReadCache*>(set->pList->GetTail());
        const DWORD firstStart = first->m_dwAddress;
        const bool firstHolds = first->m_dwPlanned > 0;
        ctrl.pQueue->RemoveElement(moved);  // waits while it is being read
        set->pList->RemoveTail(0);
        set->pList->AddHead(moved);
        moved->m_dwPlanned = 0;
        // Nothing lies before sector 0 or before a block without a range, so the moved block stays
        // unplanned and unqueued.
        if (!firstHolds || firstStart == 0) continue;
        const DWORD start = firstStart > sectors ? static_cast<DWORD>(firstStart - sectors) : 0;
        moved->m_dwAddress = start;
        moved->m_dwPlanned = firstStart - start;
        ctrl.pQueue->AddTail(moved);
    }
    for (; steps > 0; --steps) {
        const CCDReadCache* last = static_cast<CCDReadCache*>(set->pList->GetTail());
        auto* moved = static_cast<CCDReadCache*>(set->pList->GetHead());
        const uint64_t start = uint64_t{last->m_dwAddress} + sectors;
        const bool lastHolds = last->m_dwPlanned > 0;
        ctrl.pQueue->RemoveElement(moved);
        set->pList->RemoveHead(0);
        set->pList->AddTail(moved);
        moved->m_dwPlanned = 0;
        if (!lastHolds || start > kLastLba) continue;
        moved->m_dwAddress = static_cast<DWORD>(start);
        moved->m_dwPlanned = static_cast<DWORD>(sectors);
        ctrl.pQueue->AddTail(moved);
    }
    kelm::disc::WakeCacheWorker(ctrl.iState, ctrl.hWake);
}

int CCDRipper::ReadCDCacheData(READCACHE* set, void* dest, DWORD lba, DWORD offset, DWORD length)
{
    READTHREADCTRL& ctrl = m_ReadThreadCtrl;
    BYTE* out = static_cast<BYTE*>(dest);
    if (length == 0) return 1;
    if (out == nullptr) return 0;
    const int blocks = set != nullptr ? static_cast<int>(set->pList->GetCount()) : 0;
    const DWORD sectorBytes = m_iReadBlockLength > 0 ? static_cast<DWORD>(m_iReadBlockLength) : 0;
    // What is not served reads as zeros; the set is re-planned on the next call.
    auto fail = [&] {
        // Both variables are captured by reference, so bytes already copied stay in dest and just
        // the remainder is zeroed.
        std::memset(out, 0, length);
        for (int i = 1; i <= blocks; ++i) BlockAt(set, i)->m_dwPlanned = 0;
        return 0;
    };
    if (blocks == 0 || set->dwBlockSectors == 0 || sectorBytes == 0 || ctrl.hThread == nullptr || !ctrl.pQueue)
        return fail();
    const SetPlan plan = PlanFor(blocks, GetDiscType() == kRipperAudioDisc);
    const bool narrow = NarrowWindow(*set, blocks);
    // The offset may span several sectors: sector 100 with offset 5000 and 2048-byte sectors
    // starts at sector 102, byte 904.
    uint64_t at = uint64_t{lba} + offset / sectorBytes;
    DWORD within = offset % sectorBytes;
    while (length > 0) {
        if (at > kLastLba) return fail();
        int index = FindBlock(set, blocks, at, plan, narrow);
        if (index == 0) {
            index = plan.pivot - plan.back;
            CriticalSectionGuard guard(m_readPlanLock);
            PlanReadSet(set, static_cast<DWORD>(at), index);
        }
        CCDReadCache* block = BlockAt(set, index);
        // The wait must precede the latch check and the look at the byte count, because the read
        // thread changes both while it fills the block. The latch belongs to the ripper, so a
        // failed read of another block also fails this call.
        WaitForSingleObject(block->m_hReady, INFINITE);
        if (IsReadCDOK() == 0) return fail();
        const uint64_t position = (at - block->m_dwAddress) * sectorBytes + within;
        if (position >= block->m_dwBytes) return fail();  // past the window, or not read
        const DWORD piece = static_cast<DWORD>(std::min<uint64_t>(length, block->m_dwBytes - position));
        std::memcpy(out, block->m_pBuffer.get() + position, piece);
        out += piece;
        length -= piece;
        // Taken from the absolute position in the block, so a piece ending inside a sector resumes
        // at the right byte. Each pass copies at least one byte, which guarantees the loop ends.
        at = block->m_dwAddress + (position + piece) / sectorBytes;
        within = static_cast<DWORD>((position + piece) % sectorBytes);
        if (narrow) continue;
        // The slide follows the copy and makes the served block the pivot. With 5 data blocks,
        // service from blocks 2 to 4 moves nothing, block 1 slides two steps backward and block 5
        // two steps forward.
        if (index < plan.pivot - plan.back) {
            CriticalSectionGuard guard(m_readPlanLock);
            SlideReadSet(set, index - plan.pivot);
        } else if (index > plan.pivot + plan.forward) {
            CriticalSectionGuard guard(m_readPlanLock);
            SlideReadSet(set, index - plan.pivot);
        }
    }
    return 1;
}
