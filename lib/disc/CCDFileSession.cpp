// The file API's writing side: data packet-written as it comes, the recovery copy of the
// file system, closing a track or the session, the dummy track, the way on after a write
// error, free space and erasing.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "lib/disc/CCDFile.h"
#include "lib/disc/CCDFileSys.h"
#include "lib/disc/CdfsWorkFile.h"
#include "platform/CodePage.h"
#include "platform/WinError.h"
#include "platform/WinFile.h"

namespace {

using kelm::disc::kCdfsBlockLength;

constexpr DWORD kDiscWaitMs = 120000;
constexpr DWORD kAfterResetMs = 1000;
constexpr int kRecoveryAttempts = 5;
/// The identification block of a recovery copy lies this far before the next writable
/// address: the block itself and the 7 link blocks that end its packet.
constexpr DWORD kIdentificationBehindNext = 8;
/// Free-space figures: the pause before a track, the run-out after an audio or data
/// track, and what a closing file system needs beyond its own blocks.
constexpr DWORD kTrackPauseBlocks = 150;
constexpr DWORD kAudioRunOutBlocks = 2;
constexpr DWORD kDataRunOutBlocks = 7;
/// Between a closed session and the next track: the session's lead-out, the next lead-in
/// and the next track's pre-gap (6,750 + 4,500 + 150 after the disc's first session, 2,250 +
/// 4,500 + 150 after a later one).
constexpr DWORD kFirstSessionGapBlocks = 11400;
constexpr DWORD kLaterSessionGapBlocks = 6900;
/// The blocks that end a packet.
constexpr DWORD kLinkBlocks = 7;
/// The run-out after a track written at once.
constexpr DWORD kTrackRunOutBlocks = 2;
/// Room for one more entry in a folder: a record grows each copy of its extent by at most a
/// block.
constexpr DWORD kEntryGrowthBlocks = 2;
constexpr size_t kRecentEraseValues = 5;
/// An erase counts as done by its progress only past this percentage.
constexpr DWORD kEraseDonePercent = 90;

CCDFileSys* FileSys(const DRIVEFRM* record)
{
    return record != nullptr ? record->pFileSys : nullptr;
}

DWORD Shortened(DWORD value, DWORD by)
{
    return value > by ? value - by : 0;
}

/// Whether the disc's last session is open and holds tracks already written.
bool SessionHoldsTracks(CCDFileSys& fs)
{
    DISCINFO disc{};
    return fs.ReadDiscInfo(&disc) != 0 && disc.iDiscStatus == 1 && disc.iLastSessionState == 1;
}

/// Passes the drive layer's erase progress on to the file API.
class BlankStatusSink final : public IBlankStatus {
public:
    explicit BlankStatusSink(CCDFile& owner) : m_owner(owner) {}
    void OnBlankStatus(int information) override { m_owner.OnBlankStatus(DWORD(information)); }

private:
    CCDFile& m_owner;
};

/// The local work file, closed and deleted when it goes.
class LocalCopy {
public:
    explicit LocalCopy(std::string path) : m_path(std::move(path)) {}
    ~LocalCopy() { Close(); }
    LocalCopy(const LocalCopy&) = delete;
    LocalCopy& operator=(const LocalCopy&) = delete;
    bool Create()
    {
        Close();
        m_handle = kelm::disc::CreateWorkFile(m_path);
        return m_handle != INVALID_HANDLE_VALUE;
    }
    HANDLE Handle() const { return m_handle; }
    void Close()
    {
        if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
    }
    void Delete()
    {
        Close();
        (void)DeleteFileA(m_path.c_str());
    }

private:
    std::string m_path;
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Data and the room it may take

int CCDFile::WriteCDFile(DRIVEFRM* record, CDFILEFRM* file, const void* data, DWORD length, DWORD* written)
{
    if (written != nullptr) *written = 0;
    CCDFileSys* fs = FileSys(record);
    if (fs == nullptr || file == nullptr || file->pWriteFrame == nullptr)
        return kelm::platform::FailWith(ERROR_INVALID_HANDLE, 0);
    kelm::platform::CriticalSectionGuard hold(m_lock);
    const CDWRITEFRM& frame = *file->pWriteFrame;
    if (file->dwRoomEnd != 0 &&
        ULONGLONG{frame.dwStart} + (ULONGLONG{frame.dwWritten} + length + kCdfsBlockLength - 1) / kCdfsBlockLength >
            file->dwRoomEnd) {
        file->bRefused = 1;  // design note 10: never entered
        return kelm::platform::FailWith(ERROR_DISK_FULL, 0);
    }
    return fs->WriteCDFile(file->pWriteFrame, data, length, written) != 0 ? 1 : 0;
}

void CCDFile::NoteDiscEnd(DRIVEFRM* record)
{
    CCDFileSys& fs = *record->pFileSys;
    record->dwDiscEnd = 0;
    record->nClosedSessions = 0;
    DISCINFO disc{};
    TRACKINFO last{};
    if (fs.ReadDiscInfo(&disc) == 0 || fs.ReadTrackInfo(&last, disc.iLastSessionLastTrack) == 0) return;
    // A complete last session counts; an empty or incomplete one is the session being written.
    record->nClosedSessions = std::max(0, disc.iSessions - (disc.iLastSessionState == 3 ? 0 : 1));
    if (disc.iDiscStatus == 2) return;
    const DWORD from = last.iNwaValid != 0 ? last.dwNextWritable : last.dwTrackStart;
    record->dwDiscEnd = from + last.dwFreeBlocks;
}

DWORD CCDFile::ClosingBlocks(DRIVEFRM* record, bool packets, bool packetEnded, bool growth)
{
    CCDFileSys& fs = *record->pFileSys;
    CDFSFRM* frame = record->pFileSysFrame;
    // Every folder counts, also those of an opened disc not yet looked at.
    if (frame != nullptr && frame->pPathTable &&
        fs.GetMaxDirectoryNo(frame) > LONG(frame->pPathTable->m_DirectoryList.GetCount()))
        (void)fs.SortAllDirectory(frame);
    const DWORD image = fs.GetCDFSLBCnt(frame) + (growth ? kEntryGrowthBlocks : 0);
    const DWORD joliet = frame == nullptr || frame->byJoliet != 0 ? 1 : 0;
    // The closing file system track at once: system area, descriptors, image, reserve area.
    DWORD blocks = kelm::disc::kSystemAreaBlocks + 2 + joliet + image + kelm::disc::kReserveAreaBlocks +
                   kTrackRunOutBlocks;
    if (packets) {
        // The pending packet ended, the recovery copy and its identification block each in a
        // packet of their own, then the gap to the next session.
        blocks += (packetEnded ? 0 : kLinkBlocks) + image + kLinkBlocks + 1 + kLinkBlocks;
        blocks += record->nClosedSessions == 0 ? kFirstSessionGapBlocks : kLaterSessionGapBlocks;
    }
    return blocks;
}

bool CCDFile::NextFileStart(DRIVEFRM* record, DWORD* start)
{
    if (record->pFileSysFrame != nullptr && record->pFileSysFrame->lPendingWrite >= 0) {
        *start = DWORD(record->pFileSysFrame->lPendingWrite);
        return true;
    }
    int code = 0;
    *start = record->pFileSys->GetNextWriteLBA(&code, 1);
    return code == 0;
}

bool CCDFile::FileRoomEnd(DRIVEFRM* record, DWORD* end)
{
    if (record->dwDiscEnd == 0) return false;
    *end = Shortened(record->dwDiscEnd, ClosingBlocks(record, true, false, true));
    return true;
}

bool CCDFile::RecoverAfterWriteError(DRIVEFRM* record)
{
    CCDFileSys& fs = *record->pFileSys;
    if (fs.DriveReset() == 0) return false;
    Sleep(kAfterResetMs);
    (void)fs.CheckDrive(kDiscWaitMs, 1);
    (void)TakeUpAfterWriteError(record);
    return true;
}

bool CCDFile::TakeUpAfterWriteError(DRIVEFRM* record)
{
    CCDFileSys& fs = *record->pFileSys;
    int code = 0;
    const DWORD next = fs.GetNextWriteLBA(&code, 1);
    if (code != 0) return false;  // nowhere known to go on: the error stays
    record->lNextWritableAddress = LONG(next);
    record->bWriteError = 0;
    CCDFileSys::m_iWriteErrorFlg = 0;
    fs.ClearWriteFailure();
    // The next file asks the drive where to start (design note 6).
    if (record->pFileSysFrame != nullptr) record->pFileSysFrame->lPendingWrite = -1;
    m_nWriteModeSet = 0;
    (void)SetCDWriteMode(record, 0, 1, 0, 1, 0);
    return true;
}

int CCDFile::WriteRemainCDData(DRIVEFRM* record)
{
    CCDFileSys* fs = FileSys(record);
    if (fs == nullptr) return 0;
    kelm::platform::CriticalSectionGuard hold(m_lock);
    if (fs->WriteFailed() != 0) CCDFileSys::m_iWriteErrorFlg = 1;
    const bool failed = CCDFileSys::GetWriteErrorFlg() != 0;
    (void)fs->SynchronizeCache(record->pFileSysFrame, 1);
    if (failed) record->bWriteError = 1;
    if (record->bWriteError == 0) return 1;
    // A drive that takes no reset (every pass-through road) goes on from the address it
    // gives now; one that gives none leaves writing blocked, and that is a failure.
    if (RecoverAfterWriteError(record))
        m_bRecoveryDone = true;
    else
        (void)TakeUpAfterWriteError(record);
    return record->bWriteError == 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// The recovery copy

int CCDFile::WriteSystemFile(DRIVEFRM* record, const char* path, const BYTE* data, DWORD length, DWORD* at)
{
    CCDFileSys& fs = *record->pFileSys;
    int error = 0;
    CDFILEFRM* file = CreateCDFile(record, path, GENERIC_WRITE, CREATE_ALWAYS, 0, &error);
    if (file == nullptr) return 1;
    *at = file->pWriteFrame->dwStart;
    DWORD written = 0;
    if (WriteCDFile(record, file, data, length, &written) == 0 || written != length) {
        (void)CloseCDFile(record, file, 1, 0);
        return 3;
    }
    if (CloseCDFile(record, file, 1, 1) == 0) return 6;
    // Read back whole, the tail of the last block zero.
    std::array<BYTE, kCdfsBlockLength> block{};
    for (DWORD done = 0, lba = *at; done < length; done += kCdfsBlockLength, ++lba) {
        if (fs.ReadLogicalBlock(block.data(), lba, 1) == 0) return 7;
        const DWORD piece = std::min(kCdfsBlockLength, length - done);
        if (std::memcmp(block.data(), data + done, piece) != 0 ||
            std::any_of(block.begin() + piece, block.end(), [](BYTE b) { return b != 0; }))
            return 7;
    }
    return 0;
}

int CCDFile::WriteImageFile(DRIVEFRM* record, const char* path, const char* label, HANDLE mirror, DWORD* start,
                            DWORD* blocks)
{
    CCDFileSys& fs = *record->pFileSys;
    int error = 0;
    CDFILEFRM* file = CreateCDFile(record, path, GENERIC_WRITE, CREATE_ALWAYS, 0, &error);
    if (file == nullptr) return 1;
    *start = file->pWriteFrame->dwStart;
    int code = 0;
    const DWORD next = fs.GetNextWriteLBA(&code, 1);
    int failed = code != 0 || next != *start ? 2 : 0;
    if (failed == 0 && fs.CreateCDFS(record->pFileSysFrame, file->pWriteFrame, *start, label, nullptr,
                                     LONG(record->dwRecoveryAddress), record->dwRecoveryCount, mirror) != 0)
        failed = 3;
    if (failed != 0) {
        (void)CloseCDFile(record, file, 1, 0);
        return failed;
    }
    *blocks = (file->pWriteFrame->dwWritten + kCdfsBlockLength - 1) / kCdfsBlockLength;
    return CloseCDFile(record, file, 1, 1) != 0 ? 0 : 6;
}

int CCDFile::WriteRecoveryCopy(DRIVEFRM* record, const std::string& localCopy, bool forceFlush)
{
    CCDFileSys& fs = *record->pFileSys;
    CDFSFRM* frame = record->pFileSysFrame;
    LocalCopy local(localCopy);
    if (!local.Create()) return 1;
    if (fs.SynchronizeCache(frame, forceFlush ? 1 : 0) == 0) return 5;
    DWORD start = 0, blocks = 0;
    if (const int failed = WriteImageFile(record, "/TmpCDFS.cdfs", nullptr, local.Handle(), &start, &blocks))
        return failed;

    // Every block as the drive gives it back, against the local copy.
    std::array<BYTE, kCdfsBlockLength> onDisc{}, kept{};
    for (DWORD b = 0; b < blocks; ++b) {
        if (fs.ReadLogicalBlock(onDisc.data(), start + b, 1) == 0 ||
            !kelm::disc::ReadAt(local.Handle(), b * kCdfsBlockLength, kept.data(), kCdfsBlockLength) || onDisc != kept)
            return 7;
    }

    // The identification block that makes the copy found again.
    std::vector<BYTE> id(kelm::disc::kIdentificationFileBytes, 0);
    (void)fs.CreateTmpCDFSId(id.data(), LONG(record->dwRecoveryAddress), record->dwRecoveryCount);
    DWORD at = 0;
    if (WriteSystemFile(record, "/TmpCDFSId.cdfs", id.data(), DWORD(id.size()), &at) != 0) return 4;
    record->dwRecoveryAddress = at;
    record->dwRecoveryCount += 1;
    return 0;
}

int CCDFile::ProcessForIncompleteSessionCD(DRIVEFRM* record, int mode)
{
    CCDFileSys* fs = FileSys(record);
    if (fs == nullptr) return 1;
    kelm::platform::CriticalSectionGuard hold(m_lock);
    int code = 0;
    const DWORD next = fs->GetNextWriteLBA(&code, mode);
    if (code == 0 && next == 0) return WriteDummyTrack(record, 0) != 0 ? 0 : 6;
    if (fs->WriteFailed() != 0) record->bWriteError = 1;
    if (record->bWriteError != 0) (void)RecoverAfterWriteError(record);
    if (record->pFileSysFrame == nullptr) return 3;
    if (record->nCheckMode != 0) (void)SetCDWriteMode(record, 0, 1, 0, 1, 0);

    std::string localCopy = static_cast<LPCSTR>(m_strWorkFolder);
    if (!kelm::platform::EndsWithPathSeparator(localCopy)) localCopy += '/';
    localCopy += "TmpCDFS.cdfs";
    int result = 1;
    for (int attempt = 1; attempt <= kRecoveryAttempts; ++attempt) {
        if (attempt > 1 && (fs->WriteFailed() != 0 || record->bWriteError != 0 || CCDFileSys::GetWriteErrorFlg() != 0)) {
            // A write of the attempt before failed: the next one starts afresh, after a
            // reset where the drive takes one.
            if (!RecoverAfterWriteError(record)) (void)TakeUpAfterWriteError(record);
        }
        result = WriteRecoveryCopy(record, localCopy, attempt > 1);
        if (result == 0) break;
    }
    LocalCopy(localCopy).Delete();
    return result;
}

int CCDFile::WriteDummyTrack(DRIVEFRM* record, int address)
{
    CCDFileSys* fs = FileSys(record);
    if (fs == nullptr) return 0;
    kelm::platform::CriticalSectionGuard hold(m_lock);
    if (address != 0 && (record->lNextWritableAddress != 0 || record->pFileSysFrame != nullptr)) return 1;
    const bool hadFrame = record->pFileSysFrame != nullptr;
    const std::array<BYTE, kCdfsBlockLength> zeros{};
    DWORD at = 0;
    bool done = WriteSystemFile(record, "/DummyTrack.cdfs", zeros.data(), DWORD(zeros.size()), &at) == 0 &&
                fs->TrackClose(1, 0) != 0;
    // A file system opened for the dummy track alone goes again; one the caller built stays.
    if (!hadFrame && record->pFileSysFrame != nullptr) {
        fs->CloseCDFS(&record->pFileSysFrame);
        record->byOpenFrames &= BYTE(~1u);
    }
    m_nWriteModeSet = 0;
    int code = 0;
    const DWORD next = fs->GetNextWriteLBA(&code, 0);
    if (code != 0) done = false;
    record->lNextWritableAddress = record->lRunningAddress = code == 0 ? LONG(next) : -1;
    return done ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// Closing tracks and sessions

int CCDFile::CloseSessionSteps(DRIVEFRM* record, int closeDisc)
{
    CCDFileSys& fs = *record->pFileSys;
    CDFSFRM* frame = record->pFileSysFrame;
    if (frame != nullptr) (void)fs.SynchronizeCache(frame, 0);
    bool copy = false;
    bool closeOnDrive = true;
    if (record->pAudioFrame != nullptr && closeDisc != 0) {
        if (SetCDWriteMode(record, 0, 0, 1, 1, closeDisc) != 0) return 1;
        copy = frame != nullptr;
    } else if (frame != nullptr) {
        const bool packetsBefore = m_nWriteModeSet != 0 || SessionHoldsTracks(fs);  // design note 9
        // Design note 10: nothing is closed unless the closing file system fits after it.
        DWORD next = 0;
        if (record->dwDiscEnd != 0 && NextFileStart(record, &next) &&
            ULONGLONG{next} + ClosingBlocks(record, packetsBefore, true, false) > record->dwDiscEnd)
            return 8;
        m_nWriteModeSet = 0;
        if (SetCDWriteMode(record, 0, 1, 0, 1, 0) != 0) return 5;
        copy = closeOnDrive = packetsBefore;
    }
    if (copy) {
        if (ProcessForIncompleteSessionCD(record, 0) != 0) return 6;
        if (fs.SynchronizeCache(frame, 1) == 0) return 7;
        int code = 0;
        const DWORD next = fs.GetNextWriteLBA(&code, 0);
        if (code == 0 && next >= kIdentificationBehindNext) record->dwRecoveryAddress = next - kIdentificationBehindNext;
    }
    if (closeOnDrive && fs.SessionClose(0) == 0) return 4;
    if (frame == nullptr) return 0;

    // The closing file system, track at once in a track of its own.
    if (SetCDWriteMode(record, 0, closeDisc != 0 ? 0 : 1, 1, 1, closeDisc) != 0) return 1;
    m_nWriteModeSet = 1;  // the file keeps the track-at-once parameters
    frame->lPendingWrite = -1;
    DWORD start = 0, blocks = 0;
    if (const int failed = WriteImageFile(record, "/CDFS.cdfs", "ISO9660", nullptr, &start, &blocks))
        return failed == 6 ? 3 : failed;
    if (fs.SessionClose(0) == 0) return 4;
    return 0;
}

int CCDFile::SessionClose(DRIVEFRM* record, int closeDisc)
{
    CCDFileSys* fs = FileSys(record);
    if (fs == nullptr) return 1;
    kelm::platform::CriticalSectionGuard hold(m_lock);
    if (record->lNextWritableAddress == -1) return 1;  // a closed or complete disc takes nothing
    const int result = CloseSessionSteps(record, closeDisc);
    m_nWriteModeSet = 0;
    if (result == 0) {
        record->bClosedDiscMark = 1;
        int code = 0;
        const DWORD next = fs->GetNextWriteLBA(&code, 0);
        record->lNextWritableAddress = record->lRunningAddress = code == 0 && closeDisc == 0 ? LONG(next) : -1;
        record->bLastSessionClosed = 1;
        if (record->pFileSysFrame != nullptr) record->pFileSysFrame->lPendingWrite = -1;
        NoteDiscEnd(record);
    }
    return result;
}

int CCDFile::TrackClose(DRIVEFRM* record, int withCopy)
{
    CCDFileSys* fs = FileSys(record);
    if (fs == nullptr) return 0;
    kelm::platform::CriticalSectionGuard hold(m_lock);
    if (record->pAudioFrame != nullptr && record->pFileSysFrame == nullptr) return 0;
    if (withCopy != 0) {
        const bool opened = record->pFileSysFrame == nullptr;
        if (opened) {
            int result = 0;
            if (record->lNextWritableAddress == -1 || fs->InitCDFSReadCacheHandle() == 0 ||
                (record->pFileSysFrame = fs->OpenBlankCDFS(nullptr, 1, &result)) == nullptr)
                return 0;
            record->byOpenFrames |= 1;
        }
        const int copy = ProcessForIncompleteSessionCD(record, 0);
        if (opened && record->pFileSysFrame != nullptr) {
            fs->CloseCDFS(&record->pFileSysFrame);
            record->byOpenFrames &= BYTE(~1u);
        }
        if (copy != 0) return 0;
    }
    return fs->LastTrackClose(0) != 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// Free space

int CCDFile::GetCDDiskFreeSpaceEx(DRIVEFRM* record, const char* /*path*/, ULARGE_INTEGER* freeToCaller,
                                  ULARGE_INTEGER* total, ULARGE_INTEGER* free)
{
    CCDFileSys* fs = FileSys(record);
    if (fs == nullptr) return 0;
    kelm::platform::CriticalSectionGuard hold(m_lock);
    CDFSFRM* frame = record->pFileSysFrame;
    const DWORD blockLength = frame != nullptr ? kCdfsBlockLength : 2352;
    if (frame != nullptr) (void)fs->SynchronizeCache(frame, 0);
    DISCINFO disc{};
    if (fs->ReadDiscInfo(&disc) == 0) return 0;
    std::vector<TRACKINFO> tracks;
    for (int number = disc.iFirstTrack; number <= disc.iLastSessionLastTrack; ++number) {
        TRACKINFO track{};
        if (fs->ReadTrackInfo(&track, number) == 0) return 0;
        tracks.push_back(track);
    }
    const auto audio = [](const TRACKINFO& t) { return (t.iByte5 & 0x04) == 0; };
    const auto runOut = [&](const TRACKINFO& t) { return audio(t) ? kAudioRunOutBlocks : kDataRunOutBlocks; };
    const auto blank = [](const TRACKINFO& t) { return (t.iByte6 & 0x40) != 0; };

    // Design note 7: recorded tracks by what they hold.
    std::vector<const TRACKINFO*> recorded;
    for (const TRACKINFO& t : tracks)
        if (!blank(t)) recorded.push_back(&t);
    DWORD used = 0;
    for (size_t i = 0; i < recorded.size(); ++i) {
        const TRACKINFO& t = *recorded[i];
        DWORD blocks = t.iNwaValid != 0 ? Shortened(t.dwNextWritable, t.dwTrackStart) : t.dwTrackSize;
        if (audio(t)) blocks = Shortened(blocks, kTrackPauseBlocks);
        used += blocks;
        used = i + 1 < recorded.size() ? used + runOut(t) : Shortened(used, runOut(t));
    }
    DWORD rawBlocks = 0, dataBlocks = 0;
    if (disc.iDiscStatus != 2 && !tracks.empty()) {
        const TRACKINFO& last = tracks.back();
        rawBlocks = Shortened(Shortened(last.dwFreeBlocks, kTrackPauseBlocks), runOut(last));
        // Data: what the next file of a folder can take, the closing session kept (design
        // note 10).
        const DWORD discEnd = (last.iNwaValid != 0 ? last.dwNextWritable : last.dwTrackStart) + last.dwFreeBlocks;
        const DWORD closing = ClosingBlocks(record, true, false, true);
        DWORD start = 0;
        if (discEnd > closing && NextFileStart(record, &start)) dataBlocks = Shortened(discEnd - closing, start);
    }
    const bool audioOnly = frame == nullptr && record->pAudioFrame != nullptr;
    if (total != nullptr) total->QuadPart = ULONGLONG(used) * blockLength;
    if (free != nullptr) free->QuadPart = ULONGLONG(frame != nullptr ? dataBlocks : rawBlocks) * blockLength;
    if (freeToCaller != nullptr)
        freeToCaller->QuadPart = audioOnly ? ULONGLONG(rawBlocks) * blockLength : ULONGLONG(dataBlocks) * kCdfsBlockLength;
    return 1;
}

// ---------------------------------------------------------------------------------------
// Erasing

void CCDFile::OnBlankStatus(DWORD value)
{
    if (value == 0) return;
    std::lock_guard<std::mutex> hold(m_progressLock);
    m_dwEraseLast = value;
    if (m_recentErase.empty() || value > m_dwEraseLargest) m_dwEraseLargest = value;
    m_recentErase.push_front(value);
    if (m_recentErase.size() > kRecentEraseValues) m_recentErase.pop_back();
}

int CCDFile::GetBlankProgress(int* percent, int* millisecondsLeft, DWORD value)
{
    if (percent != nullptr) *percent = 0;
    if (millisecondsLeft != nullptr) *millisecondsLeft = 0;
    std::lock_guard<std::mutex> hold(m_progressLock);
    if (m_recentErase.empty() || m_dwEraseLargest == 0) return 0;
    if (value == 0xFFFFFFFFu) value = m_recentErase.front();
    value = std::min(value, m_dwEraseLargest);
    const DWORD factor = std::max<DWORD>(1, m_dwEraseSpeedFactor);
    // Blocks go at 75 a second at speed 1.
    const ULONGLONG left = (ULONGLONG(value / 75) * 1000 + ULONGLONG(value % 75) * 1000 / 75) / factor;
    if (percent != nullptr) *percent = int(ULONGLONG(m_dwEraseLargest - value) * 100 / m_dwEraseLargest);
    if (millisecondsLeft != nullptr) *millisecondsLeft = int(std::min<ULONGLONG>(left, 0x7FFFFFFF));
    return 1;
}

int CCDFile::EraseCD(DRIVEFRM* record, int full)
{
    CCDFileSys* fs = FileSys(record);
    if (fs == nullptr) return 0;
    DRIVEPARAM param{};
    if (fs->GetDriveParam(&param) == 0) return 0;
    const auto clearProgress = [this](DWORD factor) {
        std::lock_guard<std::mutex> hold(m_progressLock);
        m_recentErase.clear();
        m_dwEraseLast = m_dwEraseLargest = 0;
        m_dwEraseSpeedFactor = factor;
    };
    // The speed the drive writes at now, as a factor of 176.4 kB/s.
    clearProgress(std::max<DWORD>(1, (DWORD(param.wCurrentWriteSpeed) * 10 + 882) / 1764));
    BlankStatusSink sink(*this);
    const int erased = fs->EraseDisc(full != 0 ? 1 : 0, 0, &sink);
    bool progressDone = false;
    {
        std::lock_guard<std::mutex> hold(m_progressLock);
        progressDone = m_dwEraseLargest != 0 &&
                       ULONGLONG(m_dwEraseLargest - m_dwEraseLast) * 100 / m_dwEraseLargest > kEraseDonePercent;
    }
    int result = 0;
    if (progressDone) {
        result = erased;
    } else if (record->bBrandDrive != 0 && full == 0) {
        // The brand drive's fast erase tells its end only by a disc that reads empty again.
        (void)fs->DiscReMount();
        Sleep(100);
        (void)fs->CheckDrive(kDiscWaitMs, 1);
        DISCINFO disc{};
        result = fs->ReadDiscInfo(&disc) != 0 && disc.iDiscStatus == 0 ? 1 : 0;
    } else if (erased != 0) {
        result = fs->IsDiscBlank() != 0 ? 1 : 0;  // design note 8
    }
    if (result == 0) {
        (void)fs->DriveReset();
        Sleep(kAfterResetMs);
    }
    clearProgress(1);
    return result;
}
