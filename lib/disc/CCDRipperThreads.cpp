// The ripper's write thread and the ring the caller fills for it.
#include "lib/disc/CCDRipper.h"

#include "lib/disc/CacheWorker.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/Trace.h"
#include "platform/WinSync.h"

namespace {

using kelm::disc::kWorkerBusy;
using kelm::disc::kWorkerExit;
using kelm::disc::kWorkerIdle;
using kelm::disc::kWorkerStopWork;
constexpr int kRingBlocks = 5;
constexpr DWORD kRingBlockBytes = 23520;

}  // namespace

int CCDRipper::InitCDRipper()
{
    ReleaseCDRipper();
    CheckDriveCancelClear();
    m_dwStoredError = 0;
    WRITETHREADCTRL& ctrl = m_WriteThreadCtrl;
    try {
        ctrl.pRing = std::make_unique<WRITECACHE>(kRingBlocks, kRingBlockBytes);
        ctrl.pQueue = std::make_unique<CCDWriteList>();
    } catch (const std::bad_alloc&) {
        ReleaseCDRipper();
        return 0;
    }
    ctrl.pRipper = this;
    ctrl.hWake = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ctrl.iState = kWorkerBusy;
    ctrl.iError = 0;
    m_dwWrittenBlocks = 0;
    if (!ctrl.pRing->m_bReady || ctrl.hWake == nullptr) {
        ReleaseCDRipper();
        return 0;
    }
    ctrl.hThread = CreateThread(nullptr, 0, &CCDRipper::CDWriteThread, this, 0, nullptr);
    if (ctrl.hThread == nullptr || !StartReadThread()) {
        ReleaseCDRipper();
        return 0;
    }
    return 1;
}

void CCDRipper::ReleaseCDRipper()
{
    CheckDriveCancel();
    StopReadThread();
    ReleaseReadCacheHandle();
    WRITETHREADCTRL& ctrl = m_WriteThreadCtrl;
    if (ctrl.hThread != nullptr) {
        // The thread ends after the block it is writing; blocks still queued stay unwritten.
        ctrl.iState = kWorkerExit;
        SetEvent(ctrl.hWake);
        WaitForSingleObject(ctrl.hThread, INFINITE);
        CloseHandle(ctrl.hThread);
        ctrl.hThread = nullptr;
    }
    if (ctrl.pQueue) ctrl.pQueue->RemoveAll(0);
    if (ctrl.hWake != nullptr) CloseHandle(ctrl.hWake);
    ctrl.hWake = nullptr;
    ctrl.pQueue.reset();
    ctrl.pRing.reset();
    ctrl.pRipper = nullptr;
    ctrl.iState = kWorkerIdle;
    if (m_pDrive->ConnectCheckDrive()) RestoreSpinDownTime();
}

DWORD WINAPI CCDRipper::CDWriteThread(LPVOID ripper)
{
    static_cast<CCDRipper*>(ripper)->CDWriteThreadMain();
    return 0;
}

void CCDRipper::CDWriteThreadMain()
{
    WRITETHREADCTRL& ctrl = m_WriteThreadCtrl;
    bool writeOk = true;
    kelm::disc::RunCacheWorker(ctrl.iState, ctrl.hWake, *ctrl.pQueue, ctrl.signal, [&](CCDWriteCache& block) {
        if (ctrl.iError == 0 && block.m_dwBlocks > 0) {
            if (WriteBlock(block.m_pBuffer.get(), block.m_dwAddress, static_cast<WORD>(block.m_dwBlocks)) != 0) {
                if (writeOk) m_dwWrittenBlocks += block.m_dwBlocks;
            } else {
                ctrl.iError = 1;
                writeOk = false;
                kelm::platform::TraceFormat("@WriteBlock() Error");
            }
        }
        block.m_dwFilled = 0;
    });
}

void CCDRipper::WaitWriteIdle()
{
    WRITETHREADCTRL& ctrl = m_WriteThreadCtrl;
    if (ctrl.hThread == nullptr) return;
    ctrl.signal.WaitUntil([&ctrl] {
        const int state = ctrl.iState;
        // A thread asked to stop takes no more work: nothing to wait for.
        return state == kWorkerStopWork || state == kWorkerExit ||
               (state != kWorkerBusy && ctrl.pQueue->GetCount() == 0);
    });
}

WRITECACHE* CCDRipper::InitWriteCache(int count, DWORD bytes, int create)
{
    if (create != 0) {
        try {
            auto ring = std::make_unique<WRITECACHE>(count, bytes);
            if (!ring->m_bReady) return nullptr;
            return ring.release();  // the caller owns a ring it asked to be made
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    WRITETHREADCTRL& ctrl = m_WriteThreadCtrl;
    if (!ctrl.pRing || count < 0 || static_cast<UINT>(count) > ctrl.pRing->pList->GetCount()) return nullptr;
    for (int i = 1; i <= count; ++i)
        if (static_cast<CCDWriteCache*>(ctrl.pRing->pList->GetAt(i))->BufferBytes() < bytes) return nullptr;
    for (int i = 1; i <= count; ++i) {
        auto* block = static_cast<CCDWriteCache*>(ctrl.pRing->pList->GetAt(i));
        block->m_dwCapacity = bytes;
        SetEvent(block->m_hFree);
    }
    return ctrl.pRing.get();
}

void CCDRipper::ReleaseWriteCache(WRITECACHE* ring)
{
    WRITETHREADCTRL& ctrl = m_WriteThreadCtrl;
    if (ring == nullptr || !ctrl.pQueue || ctrl.hThread == nullptr) return;
    WriteCDCacheData(ring, nullptr, 0, 1);
    WaitWriteIdle();
    // Idle with nothing queued, the thread holds no block of the ring and can take none, so
    // they are handed back at once; a thread still holding work is stopped first. Only an
    // idle thread is asked to stop taking work, so it cannot miss the request.
    if (ctrl.iState != kWorkerIdle || ctrl.pQueue->GetCount() != 0) {
        ctrl.signal.WaitUntil([&ctrl] {
            int state = kWorkerIdle;
            return ctrl.iState.compare_exchange_strong(state, kWorkerStopWork);
        });
        SetEvent(ctrl.hWake);
        ctrl.signal.WaitUntil([&ctrl] { return ctrl.iState != kWorkerStopWork; });
    }
    for (UINT i = 1; i <= ring->pList->GetCount(); ++i)
        ctrl.pQueue->RemoveElement(static_cast<CCDWriteCache*>(ring->pList->GetAt(i)));
}

int CCDRipper::WriteCDCacheData(WRITECACHE* ring, const void* data, DWORD length, int flush)
{
    WRITETHREADCTRL& ctrl = m_WriteThreadCtrl;
    if (ring == nullptr || !ctrl.pQueue || ctrl.hThread == nullptr || ring->pList->GetCount() == 0) return 0;
    const DWORD writeBlockBytes = m_iWriteBlockLength > 0 ? static_cast<DWORD>(m_iWriteBlockLength) : 2048;
    const BYTE* source = static_cast<const BYTE*>(data);
    DWORD left = data != nullptr ? length : 0;
    bool flushPending = flush != 0;
    while (left > 0 || flushPending) {
        auto* block = static_cast<CCDWriteCache*>(ring->pList->GetHead());
        WaitForSingleObject(block->m_hFree, INFINITE);
        if (ctrl.iError != 0) {
            WaitWriteIdle();
            return 0;
        }
        if (block->m_dwFilled == 0) {
            if (left == 0) break;  // a flush with nothing filled
            block->m_dwAddress = ring->dwNextAddress;
        }
        // Whole write blocks must fit the buffer, or the drive would be sent bytes past it.
        DWORD capacity = std::min(block->m_dwCapacity, block->BufferBytes());
        if ((capacity + writeBlockBytes - 1) / writeBlockBytes * writeBlockBytes > block->BufferBytes())
            capacity = block->BufferBytes() / writeBlockBytes * writeBlockBytes;
        const DWORD piece = std::min(left, capacity - block->m_dwFilled);
        if (piece > 0) std::memcpy(block->m_pBuffer.get() + block->m_dwFilled, source, piece);
        source += piece;
        left -= piece;
        block->m_dwFilled += piece;
        const bool full = block->m_dwFilled >= capacity;
        if (!full && !(flushPending && left == 0)) continue;
        if (!full) flushPending = false;
        const DWORD blocks = (block->m_dwFilled + writeBlockBytes - 1) / writeBlockBytes;
        // The last write block goes out whole: its tail must not carry an earlier file's bytes.
        std::memset(block->m_pBuffer.get() + block->m_dwFilled, 0, blocks * writeBlockBytes - block->m_dwFilled);
        block->m_dwBlocks = blocks;
        ring->dwNextAddress += blocks;
        ring->pList->RemoveHead(0);
        ring->pList->AddTail(block);
        ctrl.pQueue->AddTail(block);
        SetEvent(ctrl.hWake);
    }
    return 1;
}
