// The track-at-once writer's passes: starting the write, the writing thread, the feed's
// filling and sending of the cache blocks, the end of each pass and of the write.
#include "lib/disc/CNormalCDWrite.h"

#include <algorithm>
#include <cassert>
#include <new>

#include "lib/disc/CTAOWriteList.h"
#include "lib/disc/CdfsLayout.h"

namespace {

using namespace kelm::disc;

/// The largest cache block: 30 blocks of 2,048 bytes, one WRITE(10) each.
constexpr DWORD kMaxBlockBytes = 61440;
/// More blocks than this would hold memory for nothing: the drive takes a few MiB at a time.
constexpr int kMaxCacheBlocks = 1500;
/// Local files are read into the blocks in pieces of at most this.
constexpr DWORD kReadPieceBytes = 10240;
constexpr WORD kSpeedMaximum = 0xFFFF;
constexpr int kTestThenWrite = 2;

HANDLE OpenForReading(const char* path)
{
    return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

ULONGLONG PaddedBytes(ULONGLONG size) { return ULONGLONG{FileBlocks(size)} * kCdfsBlockLength; }

}  // namespace

// ---------------------------------------------------------------------------------------
// Starting

int CNormalCDWrite::StartWrite(const NCWRITEINFO* info, int blockCount, int blockSize)
{
    m_nLastError = 0;
    const auto refuse = [this](int code) {
        RecordError(code);
        return 0;
    };
    if (!m_bDiscOpen || !Connected() || info == nullptr || m_bWriteStarted) return refuse(kNcwFailed);
    if (m_pFileList->GetCount() < 2) return refuse(kNcwEmptyList);  // the descriptors alone
    const DWORD blockBytes = DWORD(std::clamp(blockSize, 0, int(kMaxBlockBytes))) / kCdfsBlockLength * kCdfsBlockLength;
    if (blockBytes == 0 || blockCount < 1) return refuse(kNcwFailed);
    EndWrite();  // a thread of an earlier write on another disc

    {
        std::lock_guard<std::mutex> feedStart(m_feedStartLock);
        m_bCancel = false;
        m_bFeeding = false;
    }
    m_bFinished = false;
    m_nBlocksSent = 0;
    m_bWriteFailed = false;
    m_dwBlockBytes = blockBytes;
    m_nTestMode = info->nTestWrite;
    if (SetReadWriteSpeed(kSpeedMaximum, info->nWriteSpeed) == 0) return refuse(kNcwFailed);
    const int blocks = std::min(blockCount, kMaxCacheBlocks);
    // Sending starts only when every block is full or the data ends: the drive receives
    // the whole cache at once and never runs dry early.
    if (m_pFeeder->Start(this, blocks, blocks) == 0) return refuse(kNcwFailed);
    m_bWriteStarted = true;  // the file list changes from here: a second start needs the disc opened again
    if (PrepareTrackFiles(*info) == 0) {
        (void)m_pFeeder->Stop();
        return refuse(kNcwFailed);  // kept when the work files gave kNcwLocalFile
    }
    m_nPhase = kNcwPhaseFileSystem;
    m_hWriteThread = CreateThread(nullptr, 0, TrackAtOnceThread, this, 0, &m_dwWriteThreadId);
    if (m_hWriteThread == nullptr) {
        (void)m_pFeeder->Stop();
        m_bFinished = true;
        return refuse(kNcwLocalFile);
    }
    return 1;
}

DWORD WINAPI CNormalCDWrite::TrackAtOnceThread(LPVOID self)
{
    auto* writer = static_cast<CNormalCDWrite*>(self);
    try {
        return DWORD(writer->TrackAtOnceMain());
    } catch (...) {
        writer->SendErrorCmd(kNcwFailed);
        return 0;
    }
}

int CNormalCDWrite::TrackAtOnceMain()
{
    if (MakeTrackImage() == 0 || (m_writeInfo.nOnTheFly != 0 && CheckSources() == 0)) {
        SendErrorCmd(0);
        return 0;
    }
    m_dwTrackBlocks = DWORD(TrackBytes() / kCdfsBlockLength);
    for (;;) {
        const int testMode = m_nTestMode;
        if (SetWriteParam(testMode != 0, m_writeInfo.nCloseDisc) == 0) break;
        const int entries = m_pFileList->GetCount();
        if (entries <= 0) {
            RecordError(kNcwEmptyList);
            break;
        }
        CloseCurrentFile();
        const char* first = m_pFileList->GetAt(1);
        m_hCurrentFile = first != nullptr ? OpenForReading(first) : INVALID_HANDLE_VALUE;
        if (m_hCurrentFile == INVALID_HANDLE_VALUE) {
            RecordError(kNcwLocalFile);
            break;
        }
        m_nFilesLeft = entries - 1;
        m_nEntry = 0;
        m_qwPlaced = 0;
        m_bPassReported = false;
        m_nBlocksSent = 0;
        (void)ResetEvent(m_hPassEvent);
        {
            // A stop that came after the image step still ends the write as cancelled;
            // from here on it is refused.
            std::lock_guard<std::mutex> feedStart(m_feedStartLock);
            if (m_bCancel) {
                RecordError(kNcwCancelled);
                break;
            }
            m_bFeeding = true;
        }
        if (m_pFeeder->Run(TRUE) == 0) break;
        if (testMode != kTestThenWrite) return 1;  // the feed's threads carry the pass to its end
        // The test pass ends in WriteComplete or SendErrorCmd, both of which set the event.
        (void)WaitForSingleObject(m_hPassEvent, INFINITE);
        if (m_bFinished || m_nLastError != 0) return 0;
        m_nTestMode = 0;
    }
    SendErrorCmd(0);
    return 0;
}

int CNormalCDWrite::SetWriteParam(int testWrite, int closeDisc)
{
    CCDFileSys* fs = FileSys();
    if (fs == nullptr) return 0;
    WRITEPARAM param{};
    param.iWriteType = 1;  // track at once
    param.iTestWrite = testWrite != 0 ? 1 : 0;
    param.iMultiSession = testWrite != 0 || closeDisc == 0 ? 3 : 0;
    param.iTrackMode = 4;
    param.iDataBlockType = 8;  // mode 1, 2,048 bytes
    // A drive that protects against buffer under-runs is asked to.
    param.iBufe = fs->GetDriveClass() == kRipperCdRwBuf ? 1 : 0;
    if (fs->SetWriteParameter(&param) == 0) return 0;
    // The file API's packet parameters sent while files were named no longer hold: a
    // session close must not close a packet track first.
    fs->SetPacketWrite(0);
    fs->SetWriteBlockLen(int(kCdfsBlockLength));
    return 1;
}

// ---------------------------------------------------------------------------------------
// Filling

int CNormalCDWrite::OnRequestCache(CProtoElement** block)
{
    if (block == nullptr) return 0;
    try {
        *block = new CTAOWriteList(m_dwBlockBytes);
    } catch (const std::bad_alloc&) {
        *block = nullptr;
        return 0;
    }
    return 1;
}

void CNormalCDWrite::CloseCurrentFile()
{
    if (m_hCurrentFile != INVALID_HANDLE_VALUE) CloseHandle(m_hCurrentFile);
    m_hCurrentFile = INVALID_HANDLE_VALUE;
}

int CNormalCDWrite::OnRequestData(CTAOWriteList* block, int, DWORD* added)
{
    if (block == nullptr) return 1;
    block->m_dwFill = 0;
    block->m_dwSpare = 0;
    const DWORD room = std::min(block->m_dwCapacity, m_dwBlockBytes);
    while (block->m_dwFill < room) {
        if (m_hCurrentFile == INVALID_HANDLE_VALUE) {
            if (m_nFilesLeft <= 0) break;
            const char* path = m_pFileList->ReadNext(nullptr);
            m_hCurrentFile = path != nullptr ? OpenForReading(path) : INVALID_HANDLE_VALUE;
            if (m_hCurrentFile == INVALID_HANDLE_VALUE) {
                RecordError(kNcwLocalFile);
                return 0;
            }
            --m_nFilesLeft;
            ++m_nEntry;
            m_qwPlaced = 0;
        }
        if (AddListData(*block) == 0) return 0;
        if (m_qwPlaced == PaddedBytes(m_entrySizes[m_nEntry])) CloseCurrentFile();
    }
    if (added != nullptr) *added = block->m_dwFill;
    if (block->m_dwFill != 0 && !m_bPassReported) {
        // Once a pass, before its first block can be sent, so that done never falls.
        m_bPassReported = true;
        ReportStatus(m_nTestMode != 0 ? kNcwPhaseTest : kNcwPhaseWrite, 0, int(m_dwTrackBlocks));
    }
    return 1;
}

int CNormalCDWrite::AddListData(CTAOWriteList& block)
{
    assert(m_nEntry < m_entrySizes.size() && "a size for every list entry");
    const ULONGLONG size = m_entrySizes[m_nEntry];
    const DWORD room = std::min(block.m_dwCapacity, m_dwBlockBytes);
    while (m_qwPlaced < size && block.m_dwFill < room) {
        const DWORD wanted = DWORD(std::min<ULONGLONG>({size - m_qwPlaced, room - block.m_dwFill, kReadPieceBytes}));
        DWORD read = 0;
        if (!ReadFile(m_hCurrentFile, block.m_pBuffer.get() + block.m_dwFill, wanted, &read, nullptr) || read == 0) {
            RecordError(kNcwCopyFailed);  // unreadable, or shorter than recorded (design note 6)
            return 0;
        }
        block.m_dwFill += read;
        m_qwPlaced += read;
    }
    if (m_qwPlaced >= size) {
        const DWORD zeros = DWORD(std::min<ULONGLONG>(PaddedBytes(size) - m_qwPlaced, room - block.m_dwFill));
        std::fill_n(block.m_pBuffer.get() + block.m_dwFill, zeros, BYTE{0});
        block.m_dwFill += zeros;
        m_qwPlaced += zeros;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------
// Sending

int CNormalCDWrite::OnSendData(CTAOWriteList* block, int, DWORD* written)
{
    if (block == nullptr) {
        EndPass();
        return 1;
    }
    CCDFileSys* fs = FileSys();
    if (m_nBlocksSent == 0) m_dwNextAddress = m_track.dwStart;
    const DWORD blocks = block->m_dwFill / kCdfsBlockLength;
    if (fs == nullptr || blocks == 0 || fs->WriteBlock(block->m_pBuffer.get(), m_dwNextAddress, WORD(blocks)) == 0) {
        m_bWriteFailed = true;
        RecordError(kNcwBlockRefused);
        return 0;
    }
    m_dwNextAddress += blocks;
    m_nBlocksSent += int(blocks);
    if (written != nullptr) *written = block->m_dwFill;
    block->m_dwFill = 0;
    const DWORD done = std::min(m_dwTrackBlocks, m_dwNextAddress - m_track.dwStart);
    ReportStatus(m_nTestMode != 0 ? kNcwPhaseTest : kNcwPhaseWrite, int(done), int(m_dwTrackBlocks));
    return 1;
}

void CNormalCDWrite::EndPass()
{
    // After a refused block the track cannot be finished: closing the session would make
    // its file system, whose tables were never written, the disc's last one (design note 7).
    if (m_bWriteFailed) return;
    CCDFileSys* fs = FileSys();
    if (fs == nullptr || fs->SynchronizeCache() == 0) {
        RecordError(kNcwBlockRefused);
        return;
    }
    if (m_nTestMode != 0) return;
    ReportStatus(kNcwPhaseClose, 0, 0);
    if (fs->SessionClose(0) == 0) RecordError(kNcwFailed);
}

// ---------------------------------------------------------------------------------------
// The end of a pass and of the write

int CNormalCDWrite::OnSendMessage(int code)
{
    if (code == kFeedAllSent && m_nLastError == 0)
        WriteComplete(1);
    else
        SendErrorCmd(0);
    return 1;
}

bool CNormalCDWrite::FinishWrite()
{
    if (m_bFinished.exchange(true)) return false;
    // The feed's fill and send threads have ended once these return: the current file is
    // no longer theirs.
    (void)m_pFeeder->Stop();
    m_pFeeder->WaitForStopped();
    CloseWorkFiles();
    CloseCurrentFile();
    return true;
}

void CNormalCDWrite::WriteComplete(int notify)
{
    if (m_nTestMode == kTestThenWrite) {
        (void)SetEvent(m_hPassEvent);  // the writing thread starts the real pass
        return;
    }
    if (!FinishWrite()) return;
    if (notify != 0 && m_pSink != nullptr) m_pSink->OnWriteComplete();
}

void CNormalCDWrite::SendErrorCmd(int code)
{
    RecordError(kNcwFailed);
    if (!FinishWrite()) return;
    // A writing thread waiting for the end of a test pass wakes and finds the write over.
    if (m_hPassEvent != nullptr) (void)SetEvent(m_hPassEvent);
    if (m_pSink != nullptr) m_pSink->OnSendErrorEvent(code != 0 ? code : int(m_nLastError));
}

void CNormalCDWrite::EndWrite()
{
    if (m_hWriteThread == nullptr) return;
    if (!m_bFinished.exchange(true)) {
        // Still running: nothing more reaches the sink. A WRITE the drive keeps busy is
        // waited for, since closing the disc goes on to release the drive it uses.
        m_bCancel = true;
        (void)m_pFeeder->Stop();
        m_pFeeder->WaitForStopped();
        if (m_hPassEvent != nullptr) (void)SetEvent(m_hPassEvent);
    }
    if (GetCurrentThreadId() != m_dwWriteThreadId) (void)WaitForSingleObject(m_hWriteThread, INFINITE);
    CloseHandle(m_hWriteThread);
    m_hWriteThread = nullptr;
    m_dwWriteThreadId = 0;
    CloseCurrentFile();
}
