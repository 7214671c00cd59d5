// The track-at-once writer's caller side: the interface and the drive, opening and closing
// the disc, the files of the track, the own-disc test, the read API and the drive calls.
#include "lib/disc/CNormalCDWrite.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "lib/disc/CdfsFormat.h"
#include "lib/disc/CdfsLayout.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"

namespace {

using namespace kelm::disc;

constexpr kelm::platform::TraceTag kTrace("CD writer");

constexpr DWORD kCacheBytes = 2097152;
/// Blocks kept free beyond the file system's own when files are added.
constexpr LONGLONG kRoomMarginBlocks = 1000;
constexpr DWORD kCheckOnConnectMs = 10;

/// The system's temporary folder with its final separator, or "/" when it cannot be found.
std::string TemporaryFolder()
{
    char folder[MAX_PATH] = {};
    const DWORD length = GetTempPathA(sizeof folder, folder);
    // GetTempPathA returns the size it needs when the buffer is too small, so a length at or above
    // the buffer's size means the folder was not written.
    if (length == 0 || length >= sizeof folder) return "/";
    return folder;
}

CCDFileSys* FileSysOf(const DRIVEFRM* record)
{
    // Null stands both for no drive record and for a record without a file system, so callers need
    // only one test.
    return record != nullptr ? record->pFileSys : nullptr;
}

/// A search entry's special names as the caller knows them.
void NameSpecialEntries(CDFILEINFO* info)
{
    if (info == nullptr) return;
    // ISO 9660 names a folder's own entry with the single byte 0 and its parent's with the single
    // byte 1. The first reads as an empty string here; the second is matched only when nothing
    // follows the byte.
    if (info->szName[0] == '\0')
        std::strcpy(info->szName, ".");
    else if (info->szName[0] == '\x01' && info->szName[1] == '\0')
        std::strcpy(info->szName, "..");
}

/// A disc path taken apart: its folder ("/" + key) and its last name (empty for a folder).
struct DiscPath {
    std::string folder;
    std::string name;
    std::vector<std::string> parts;  ///< every name, the file's last
};

DiscPath SplitDiscPath(const char* path)
{
    DiscPath split;
    split.parts = CdfsPathParts(path);
    std::vector<std::string> folders = split.parts;
    // "/A/B.TXT" gives the name "B.TXT" and a folder made from {A}. "/A/" ends in a separator, so
    // the name stays empty and the folder is again made from {A}; AddTrackFile refuses such a
    // path.
    if (!kelm::platform::EndsWithPathSeparator(path) && !folders.empty()) {
        split.name = folders.back();
        folders.pop_back();
    }
    split.folder = "/" + CdfsPathKey(folders);
    return split;
}

}  // namespace

CNormalCDWrite::CNormalCDWrite()
    : CCDFile(nullptr, kCacheBytes),
      m_pFeeder(std::make_unique<CTAOCacheFeeder>()),
      m_pFileList(std::make_unique<CStringListFile>())
{
    m_strWorkFolder = TemporaryFolder().c_str();
    // Zero would not do as the mark of an unopened file: CreateFile reports failure with
    // INVALID_HANDLE_VALUE.
    m_track.hVolumeDescriptorFile = m_track.hDirectoryFile = INVALID_HANDLE_VALUE;
}

CNormalCDWrite::~CNormalCDWrite()
{
    // The write is ended while the drive record still exists. The list and the work files are
    // closed even when no interface was opened, as CloseInterface does its cleaning only for a
    // drive it holds.
    EndWrite();
    if (m_pDrive != nullptr) CloseInterface();
    m_pFileList->Close(1);
    CloseWorkFiles();
}

// ---------------------------------------------------------------------------------------
// Interface and drive

int CNormalCDWrite::OpenInterface(const char* drive, INormalCDWrite* sink)
{
    // A second open is refused and leaves the drive in use untouched; CloseInterface must come
    // first.
    if (m_bInterfaceOpen) return 0;
    int error = 0;
    DRIVEFRM* record = OpenDrive(drive, 1, &error, nullptr, 0, 0);
    if (record == nullptr) return 0;
    m_pDrive = record;
    const std::string folder = TemporaryFolder();
    // An image path set beforehand through SetImagePath is kept, whereas the two paths below are
    // set anew at each open.
    if (m_strImagePath.empty()) m_strImagePath = folder + "NcwImageFile.ncwi";
    m_strDescriptorPath = folder + "NcwVDFile.ncwt";
    m_strDirectoryPath = folder + "NcwDirFile.ncwt";
    CloseWorkFiles();
    m_pSink = sink;
    // The interface may open without a connected drive; ConnectDrive can connect it later through
    // the same record.
    m_bDriveConnected = record->bConnected != 0;
    m_bInterfaceOpen = true;
    return m_bInterfaceOpen;
}

void CNormalCDWrite::CloseInterface()
{
    if (m_pDrive != nullptr) {
        // The disc is closed and the drive disconnected while the record is valid; only then does
        // CloseDrive take the record, and the pointer is cleared after it.
        DisconnectDrive();
        (void)CloseDrive(m_pDrive, 0, 0, nullptr);
        CloseWorkFiles();
    }
    m_pDrive = nullptr;
    m_pSink = nullptr;
    m_bInterfaceOpen = m_bDriveConnected = m_bDiscOpen = false;
}

void* CNormalCDWrite::FindFirstDrive(const char* drive, TDC_DRIVE_INFO* info, BYTE kind)
{
    CCDFileSys* fs = FileSysOf(m_pDrive);
    if (!m_bInterfaceOpen || fs == nullptr) return INVALID_HANDLE_VALUE;
    TDC_DRIVE_FIND* find = fs->FindFirstDrive(drive, info, kind);
    // Failure is reported as INVALID_HANDLE_VALUE, as the Win32 find functions do. FindNextDrive
    // and FindDriveClose accept that value, and null, without acting on it.
    return find != nullptr ? static_cast<void*>(find) : INVALID_HANDLE_VALUE;
}

int CNormalCDWrite::FindNextDrive(void* handle, TDC_DRIVE_INFO* info)
{
    CCDFileSys* fs = FileSysOf(m_pDrive);
    if (!m_bInterfaceOpen || fs == nullptr || handle == nullptr || handle == INVALID_HANDLE_VALUE) return 0;
    return fs->FindNextDrive(static_cast<TDC_DRIVE_FIND*>(handle), info);
}

void CNormalCDWrite::FindDriveClose(void* handle)
{
    CCDFileSys* fs = FileSysOf(m_pDrive);
    if (fs == nullptr || handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    fs->FindDriveClose(static_cast<TDC_DRIVE_FIND*>(handle));
}

int CNormalCDWrite::ConnectDrive(const char* letter)
{
    CCDFileSys* fs = FileSysOf(m_pDrive);
    if (fs == nullptr) return 0;
    // A record already marked connected is not connected again. The check's result is dropped: the
    // answer returned is the record's own flag, read afterwards.
    if (!m_pDrive->bConnected && Connect(m_pDrive, letter) == 1) (void)fs->CheckDrive(kCheckOnConnectMs, 1);
    m_bDriveConnected = m_pDrive->bConnected != 0;
    return m_bDriveConnected;
}

int CNormalCDWrite::ReconnectDrive(const char* letter)
{
    DisconnectDrive();
    return ConnectDrive(letter);
}

void CNormalCDWrite::DisconnectDrive()
{
    if (m_bDriveConnected && m_pDrive != nullptr) {
        // The disc is closed first because CloseWriteDisc still makes calls on the file system
        // that is disconnected next.
        CloseWriteDisc();
        if (CCDFileSys* fs = FileSysOf(m_pDrive)) fs->DisconnectDrive();
        // ReconnectDrive depends on this: ConnectDrive skips a record that is still marked
        // connected.
        m_pDrive->bConnected = 0;
    }
    m_bDriveConnected = false;
    m_bDiscOpen = false;
}

int CNormalCDWrite::CheckDrive(DWORD ms, int* out)
{
    // Without a connection the caller's out value is left as it was; it is set only after the
    // drive has been asked.
    if (!Connected()) return 0;
    int ignored = 0;
    if (out == nullptr) out = &ignored;
    // The result 0 means ready. The codes -4 and -2 are told apart for the caller, and any other
    // value becomes kNcwFailed.
    const int checked = FileSys()->CheckDrive(ms, 1);
    *out = checked == 0 ? 0 : checked == -4 ? kNcwCheckNoDisc : checked == -2 ? kNcwCheckNotReady : kNcwFailed;
    return checked == 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// The disc

DWORD CNormalCDWrite::DescriptorBlocks() const
{
    const CDFSFRM* frame = m_pDrive != nullptr ? m_pDrive->pFileSysFrame : nullptr;
    // No frame yet counts as Joliet, because the file system started later for such a disc will be
    // Joliet and needs the extra descriptor block.
    const DWORD joliet = frame == nullptr || frame->byJoliet != 0 ? 1 : 0;
    return kSystemAreaBlocks + 2 + joliet;  // the primary descriptor, the terminator and J
}

bool CNormalCDWrite::ReadLastTrack()
{
    DISCINFO disc{};
    // Cleared first, so a failed read leaves no values of an earlier disc. The track is asked for
    // only when the disc information has supplied its number, and CalcuRemLBACnt returns 0 while
    // m_bTrackInfo is false.
    m_trackInfo = TRACKINFO{};
    m_bTrackInfo = ReadDiscInfo(&disc) != 0 && ReadTrackInfo(&m_trackInfo, disc.iLastSessionLastTrack) != 0;
    return m_bTrackInfo;
}

int CNormalCDWrite::OpenWriteDisc(const char* letter, int mode, int openFlag, int* out)
{
    int ignored = 0;
    if (out == nullptr) out = &ignored;
    *out = kNcwFailed;
    if (m_pDrive == nullptr) return 0;
    // Opening over an open disc closes that one first, which also drops its file list and deletes
    // its work files.
    if (m_bDiscOpen) CloseWriteDisc();
    m_nOpenFlag = openFlag;
    m_nLastError = 0;
    m_nPhase = 0;

    int code = 0;
    if (OpenDrive(letter, 1, &code, m_pDrive, openFlag, 0) == nullptr) {
        (void)ReconnectDrive(letter);
        // The code of the failed open is kept across the reconnect and the cleanup, and it alone
        // decides the reason reported below.
        CloseWriteDisc();
        *out = code == kOpenNotReady ? kNcwNoDisc : code == kOpenUnusableDisc ? kNcwUnusableDisc : kNcwFailed;
        return 0;
    }
    m_bDriveConnected = m_pDrive->bConnected != 0;
    // From here on each failure leaves through this lambda, so frames, list, event and work files
    // obtained so far are released by CloseWriteDisc whichever step failed.
    const auto fail = [&](int reason) {
        *out = reason;
        CloseWriteDisc();
        return 0;
    };
    // Tested before FinishInterruptedSession, which may write to the disc.
    if (m_pDrive->bLastTrackUnfinished != 0) return fail(kNcwUnfinishedTrack);
    if (FinishInterruptedSession()) {
        // Opened again: the session just closed is the last one now.
        CloseWriteDisc();
        if (OpenDrive(letter, 1, &code, m_pDrive, openFlag, 0) == nullptr) return fail(kNcwFailed);
        m_bDriveConnected = m_pDrive->bConnected;
    }
    if (m_pDrive->lNextWritableAddress == -1) return fail(kNcwNotWritable);
    const CDFSFRM* frame = m_pDrive->pFileSysFrame;
    // An appendable file system already on the disc can be continued only in mode 1; another mode
    // is refused before anything is prepared.
    if (frame != nullptr && frame->byAppendable != 0 && mode != 1) return fail(kNcwAppendableOther);

    // Design note 1: the descriptors' blocks, the running address on the terminator.
    m_nSessionMode = mode;
    // The running address is the last block taken, not the next free one. With a next writable
    // address of 1000 and 19 descriptor blocks it becomes 1018, and AddTrackFile places the first
    // file at 1019.
    m_pDrive->lRunningAddress = m_pDrive->lNextWritableAddress + LONG(DescriptorBlocks()) - 1;
    if (!ReadLastTrack()) return fail(kNcwFailed);
    // A negative value means not yet worked out; CalcuRemLBACnt fills it on first use.
    m_nRoom = -1;

    m_strListPath = TemporaryFolder() + "NcwTextFile.ncwt";
    // The descriptor file is the first list entry because its blocks come first in the track.
    // m_entrySizes runs parallel to the list, so it gets a placeholder for that entry.
    if (m_pFileList->Open(m_strListPath.c_str(), 0) != kListOk ||
        m_pFileList->Add(m_strDescriptorPath.c_str(), -1) != kListOk)
        return fail(kNcwFailed);
    m_entrySizes.assign(1, 0);  // the descriptors' size is known once they are built
    m_bWriteStarted = false;
    // Manual-reset and created signalled: a wait on it passes at once until something resets it.
    m_hPassEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    if (m_hPassEvent == nullptr) return fail(kNcwFailed);
    m_bCancel = false;
    m_bDiscOpen = true;
    *out = 0;
    return 1;
}

bool CNormalCDWrite::FinishInterruptedSession()
{
    DISCINFO disc{};
    // Returning false means only that no session was closed, also when a read or the closing
    // itself fails. OpenWriteDisc then carries on with the disc as it was opened.
    if (ReadDiscInfo(&disc) == 0 || disc.iDiscStatus != 1 || disc.iLastSessionState != 1) return false;
    bool whole = false;
    // All tracks of the last session must agree. A whole track followed by a blank one leads to
    // closing; one packet track, open track or unreadable track stops it at once; blank tracks
    // alone leave nothing to close. The lower bound keeps a reported first track of 0 from being
    // asked for.
    for (int number = std::max(1, disc.iLastSessionFirstTrack); number <= disc.iLastSessionLastTrack; ++number) {
        TRACKINFO track{};
        if (ReadTrackInfo(&track, number) == 0) return false;
        if ((track.iByte6 & 0x40) != 0) continue;  // the blank track after
        // A track of packets is the file API's, an open one unfinished: neither is ours to close.
        if ((track.iByte6 & 0x20) != 0 || track.iNwaValid != 0) return false;
        whole = true;
    }
    if (!whole) return false;
    kTrace("a session whose track was written whole is closed before a new one");
    // The write parameters have to be accepted before the session is closed; if they are refused,
    // no close is sent.
    return SetWriteParam(0, 0) != 0 && FileSys()->SessionClose(0) != 0;
}

void CNormalCDWrite::CloseWriteDisc()
{
    // This may be called at any stage, even with nothing open, since each resource below is tested
    // or reset on its own. The write is ended before the frames, the event and the list are
    // released.
    EndWrite();
    if (CCDFileSys* fs = FileSysOf(m_pDrive)) {
        // Frames a failed open left behind go as well as those of an open disc.
        const bool held = m_bDiscOpen || m_pDrive->pFileSysFrame != nullptr || m_pDrive->pAudioFrame != nullptr;
        if (m_pDrive->pFileSysFrame != nullptr) fs->CloseCDFS(&m_pDrive->pFileSysFrame);
        if (m_pDrive->pAudioFrame != nullptr) fs->CloseCDDA(m_pDrive->pAudioFrame);
        m_pDrive->pAudioFrame = nullptr;
        m_pDrive->byOpenFrames = 0;
        // The flag was taken before the frames were closed, since the audio pointer it looks at is
        // null by now. The file system is started afresh only if a disc or a frame was really
        // held.
        if (held) {
            fs->ReleaseCDFileSys();
            (void)fs->InitCDFileSys();
        }
        // The path table of the last image built is forgotten with the disc: a write that
        // failed left it nowhere, and the next open reads the disc itself.
        fs->SetJolietPathTable(0, 0);
    }
    if (m_hPassEvent != nullptr) CloseHandle(m_hPassEvent);
    m_hPassEvent = nullptr;
    m_bDiscOpen = false;
    m_pFileList->Close(1);
    m_entrySizes.clear();
    // Windows does not delete a file while a handle opened without delete sharing is held, so the
    // handles are closed before the deletions. An image path chosen through SetImagePath is
    // deleted here as well.
    CloseWorkFiles();
    for (const std::string* path : {&m_strImagePath, &m_strDescriptorPath, &m_strDirectoryPath})
        if (!path->empty()) (void)DeleteFileA(path->c_str());
    m_trackInfo = TRACKINFO{};
    m_bTrackInfo = false;
    m_nRoom = -1;
}

void CNormalCDWrite::SetImagePath(const char* path)
{
    // Null clears the path. OpenInterface replaces an empty path by its default, but only at that
    // moment; one cleared later stays empty and is skipped when CloseWriteDisc deletes files.
    m_strImagePath = path != nullptr ? path : "";
}

bool CNormalCDWrite::EnsureFileSystem()
{
    // The drive record is used untested, so callers check for an open disc and a file system
    // first. An existing frame is kept, and repeated calls change nothing more.
    if (m_pDrive->pFileSysFrame == nullptr) {
        // A disc without a file system of ours (blank, or opened without it) starts one.
        CCDFileSys& fs = *m_pDrive->pFileSys;
        int result = 0;
        // The read cache is prepared before the blank file system is opened, and a failure here
        // leaves the frame null, so a later call tries again.
        if (fs.InitCDFSReadCacheHandle() == 0) return false;
        m_pDrive->pFileSysFrame = fs.OpenBlankCDFS(nullptr, 1, &result);
        if (m_pDrive->pFileSysFrame == nullptr) return false;
    }
    m_pDrive->byOpenFrames |= 1;
    return true;
}

int CNormalCDWrite::SetDirectory(const char* path)
{
    // The order of the tests matters: EnsureFileSystem is reached only with a file system present.
    if (!m_bDiscOpen || FileSys() == nullptr || !EnsureFileSystem()) return 0;
    return CreateCDDirectory(m_pDrive, path);
}

int CNormalCDWrite::CalcuRemLBACnt()
{
    if (!m_bTrackInfo) return 0;
    // The room is worked out once per opened disc and does not shrink as files are added;
    // AddTrackFile sets it against the blocks already counted in the frame.
    if (m_nRoom >= 0) return m_nRoom;
    LONGLONG room = m_trackInfo.dwFreeBlocks;
    // With 300000 free blocks, 19 for descriptors and 500 for the file system, 298481 remain after
    // the margin of 1000. With only 800 free the sum falls to -719 and is clamped to 0; the signed
    // 64-bit type keeps it from wrapping.
    room -= std::min<LONGLONG>(room, DescriptorBlocks());
    room -= FileSys()->GetCDFSLBCnt(m_pDrive->pFileSysFrame);
    room -= kRoomMarginBlocks;
    m_nRoom = int(std::clamp<LONGLONG>(room, 0, INT_MAX));
    return m_nRoom;
}

int CNormalCDWrite::SetWriteFile(const char* localPath, const char* discPath, const WIN32_FIND_DATAA* find,
                                 int overwrite, int* out)
{
    // With no disc open the out value is left untouched.
    if (!m_bDiscOpen || FileSys() == nullptr) return 0;
    int ignored = 0;
    if (out == nullptr) out = &ignored;

    // Design note 2: the disc name, then the local side.
    int code = 0;
    WIN32_FIND_DATAA found{};
    const CDFSFRM* frame = m_pDrive->pFileSysFrame;
    const bool joliet = frame == nullptr || frame->byJoliet != 0;  // a new file system is Joliet
    // A null disc path is treated like one that is too long and ends as kNcwBadName.
    switch (discPath != nullptr ? JudgePath(discPath, joliet) : NameVerdict::TooLong) {
    case NameVerdict::Recordable: break;
    case NameVerdict::Unrepresentable: code = kNcwUnrepresentableName; break;
    default: code = kNcwBadName; break;
    }
    // The empty branch keeps the name's error: the local side is looked at only when the disc name
    // is good, and the first test that fails decides the code.
    if (code != 0) {
    } else if (localPath == nullptr || std::strlen(localPath) > size_t{kListMaxText}) {
        // A path longer than the file list can hold is refused here, before an entry is made on
        // the disc side.
        code = kNcwLocalFile;
    } else if (find != nullptr) {
        // Find data from the caller is taken as it is; the local file is then not looked up, and
        // its size comes from that data.
        found = *find;
    } else if (kelm::platform::GetPathKind(localPath) != kelm::platform::PathKind::File) {
        // A "?" there stands for a character the local name has and CP932 lacks ("?" is
        // never a trail byte).
        code = std::strchr(localPath, '?') != nullptr ? kNcwUnrepresentableName : kNcwLocalFile;
    } else if (kelm::platform::FindHandle search(FindFirstFileA(localPath, &found)); !search) {
        code = kNcwLocalFile;
    }
    if (code == 0) code = AddTrackFile(localPath, discPath, found, overwrite);
    *out = code;
    return code == 0 ? 1 : 0;
}

int CNormalCDWrite::AddTrackFile(const std::string& localPath, const char* discPath, const WIN32_FIND_DATAA& find,
                                 int overwrite)
{
    CCDFileSys& fs = *m_pDrive->pFileSys;
    if (discPath == nullptr) return kNcwFailed;
    const DiscPath split = SplitDiscPath(discPath);
    // A path ending in a separator, or one without any names, has no file to add.
    if (split.name.empty()) return kNcwFailed;
    if (!EnsureFileSystem()) return kNcwFailed;
    CDFSFRM* frame = m_pDrive->pFileSysFrame;
    if (find.nFileSizeHigh != 0) return kNcwNoRoom;  // 4 GiB or more never fits a CD
    const DWORD blocks = FileBlocks(find.nFileSizeLow);
    // With room for 298481 blocks and 298000 already counted, a file of 481 blocks is accepted and
    // one of 489 refused. Both sides are widened so that the sum cannot wrap.
    if (LONGLONG{CalcuRemLBACnt()} < LONGLONG{blocks} + frame->dwTotalBlocks) return kNcwNoRoom;

    (void)SetCDWriteMode(m_pDrive, 0, m_nSessionMode == 1, 0, 1, 0);
    // A folder open already is not walked again level by level for each of its files.
    int failed = 0;
    int number = fs.GetDirectoryNo(frame, split.folder.c_str(), &failed);
    if (failed != 0 || number <= 0) {
        if (CreateCDDirectory(m_pDrive, split.folder.c_str()) == 0) return kNcwFailed;
        // The number is asked for again because creating the folder does not return it.
        number = fs.GetDirectoryNo(frame, split.folder.c_str(), &failed);
    }
    if (failed != 0 || number <= 0 || fs.OpenDirectory(frame, split.folder.c_str(), 1) == 0) return kNcwFailed;
    frame->dwCurrentDirectory = DWORD(number);
    LONG offset = -1;
    // A return of 0 is a failed search, not a missing file. A missing file leaves the offset
    // negative, while 0 or more means the name is taken.
    if (fs.SearchCDFile(frame, split.name.c_str(), &offset) == 0) return kNcwFailed;
    if (offset >= 0) {
        if (overwrite == 0) return kNcwExists;
        if (DeleteCDFile(m_pDrive, discPath) != 1) return kNcwNotRemoved;
    }

    // The entry, then the list; a list that refuses the path takes the entry back.
    std::unique_ptr<CDFILEFRM> file(new (std::nothrow) CDFILEFRM{});
    if (!file) return kNcwFailed;
    std::snprintf(file->szPath, sizeof file->szPath, "%s", discPath);
    file->dwAccess = GENERIC_WRITE;
    // The file starts on the block after the running address, which is moved on only once
    // everything below has succeeded, so a failed file leaves no gap.
    file->pWriteFrame = fs.OpenWriteFile(&find, DWORD(m_pDrive->lRunningAddress + 1), 1);
    if (file->pWriteFrame == nullptr) return kNcwFailed;
    std::snprintf(file->pWriteFrame->szDirectory, sizeof file->pWriteFrame->szDirectory, "%s", split.folder.c_str());
    // Kept so that both failure paths can put the block count back; otherwise a file that was not
    // added would go on using up room.
    const DWORD totalBefore = frame->dwTotalBlocks;
    if (CloseCDFile(m_pDrive, file.release(), 0, 1) == 0) {  // the file API frees the record
        frame->dwTotalBlocks = totalBefore;
        return kNcwFailed;
    }
    if (m_pFileList->Add(localPath.c_str(), -1) != kListOk) {
        (void)DeleteCDFile(m_pDrive, discPath);
        frame->dwTotalBlocks = totalBefore;
        return kNcwFailed;
    }
    // Pushed only after the list has taken the path, so that sizes and list entries keep the same
    // index.
    m_entrySizes.push_back(find.nFileSizeLow);  // what the track will hold (design note 6)
    // A file of 489 blocks added at a running address of 1018 fills 1019 to 1507; the address
    // becomes 1507 and the next file starts at 1508.
    m_pDrive->lRunningAddress += LONG(blocks);
    return 0;
}

int CNormalCDWrite::StopWrite()
{
    // The lock covers both the test and the cancel, so code that starts feeding under the same
    // lock cannot slip in between them.
    std::lock_guard<std::mutex> feedStart(m_feedStartLock);
    const int phase = m_nPhase;
    // Stopping is possible only while the file system or the image is being built. Once feeding
    // has begun, or in any other phase, the request is refused with 0.
    if (m_bFeeding || (phase != kNcwPhaseFileSystem && phase != kNcwPhaseImage)) return 0;
    (void)m_pFeeder->Stop();
    m_bCancel = true;
    return 1;
}

void CNormalCDWrite::RecordError(int code)
{
    // Only a stored 0 is replaced, so the first error stays and later ones are dropped, even when
    // threads report together. OpenWriteDisc sets it back to 0.
    int none = 0;
    (void)m_nLastError.compare_exchange_strong(none, code);
}

void CNormalCDWrite::ReportStatus(int phase, int done, int total)
{
    // The phase is stored before the sink is told, so a StopWrite made in answer to the notice
    // judges by the new phase. It is stored without a sink too.
    m_nPhase = phase;
    if (m_pSink != nullptr) m_pSink->OnWriteStatus(phase, done, total, 0);
}

int CNormalCDWrite::IsNormalCDWriteMedia()
{
    if (!Connected()) return 0;
    DISCINFO disc{};
    TRACKINFO track{};
    if (ReadDiscInfo(&disc) == 0 || ReadTrackInfo(&track, disc.iLastSessionLastTrack) == 0) return 0;
    // The cast lets an address such as 0xFFFFFFFF count as -1, which passes this test like 0 does.
    if (LONG(track.dwNextWritable) <= 0 && track.dwFreeBlocks != 0) return 1;  // blank
    const DWORD first = FileSys()->GetLastSessionFirstLBA();
    // The two highest values are not taken as addresses, so no read is attempted with them.
    if (first >= 0xFFFFFFFEu) return 0;
    BYTE block[kCdfsBlockLength] = {};
    if (FileSys()->ReadCD(block, first, 1, WORD(kCdfsBlockLength), 0, 0x10, 0) == 0) return 0;
    // The disc counts as the writer's own when the first block of its last session begins with the
    // maker id; the rest of the block is not compared.
    return std::memcmp(block, kMakerId.data(), kMakerId.size()) == 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// Reading the disc's file system

void* CNormalCDWrite::FindFirstCDFile(const char* path, CDFILEINFO* info)
{
    // No connection gives null, a search without a result INVALID_HANDLE_VALUE. FindNextCDFile and
    // FindCDClose ignore both.
    if (!Connected()) return nullptr;
    int error = 0;
    CDFILELISTFRM* search = CCDFile::FindFirstCDFile(m_pDrive, path, info, 1, &error);
    if (search == nullptr) return INVALID_HANDLE_VALUE;
    NameSpecialEntries(info);
    return search;
}

int CNormalCDWrite::FindNextCDFile(void* handle, CDFILEINFO* info)
{
    if (!Connected() || handle == nullptr || handle == INVALID_HANDLE_VALUE) return 0;
    const int found = CCDFile::FindNextCDFile(m_pDrive, static_cast<CDFILELISTFRM*>(handle), info);
    // Names are translated only after a hit, so the caller's record is not altered here when the
    // search ends.
    if (found != 0) NameSpecialEntries(info);
    return found;
}

void CNormalCDWrite::FindCDClose(void* handle)
{
    if (!Connected() || handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    (void)CCDFile::FindCDClose(m_pDrive, static_cast<CDFILELISTFRM*>(handle));
}

void* CNormalCDWrite::CreateCDFile(const char* path)
{
    if (!Connected()) return nullptr;
    // Files are opened for reading only and must exist; files to be written go through
    // SetWriteFile. The null last argument means no error code is passed back.
    return CCDFile::CreateCDFile(m_pDrive, path, GENERIC_READ, OPEN_EXISTING, 0, nullptr);
}

int CNormalCDWrite::ReadCDFile(void* file, void* buffer, DWORD length, DWORD* read)
{
    if (!Connected()) return 0;
    return CCDFile::ReadCDFile(m_pDrive, static_cast<CDFILEFRM*>(file), buffer, length, read);
}

int CNormalCDWrite::CloseCDHandle(void* file)
{
    if (!Connected() || file == nullptr) return 0;
    return CCDFile::CloseCDFile(m_pDrive, static_cast<CDFILEFRM*>(file), 1, 1);
}

// ---------------------------------------------------------------------------------------
// Drive calls

int CNormalCDWrite::DriveLock() { return Connected() ? FileSys()->DriveLock() : 0; }
// As in the other drive calls, FileSys() is used only once Connected() holds, and 0 is returned
// otherwise.
int CNormalCDWrite::DriveUnlock() { return Connected() ? FileSys()->DriveUnlock() : 0; }
int CNormalCDWrite::DiscEject() { return Connected() ? FileSys()->DiscEject() : 0; }
int CNormalCDWrite::DiscLoad() { return Connected() ? FileSys()->DiscLoad() : 0; }
int CNormalCDWrite::SpinUp() { return Connected() ? FileSys()->SpinUpDisc(0) : 0; }
int CNormalCDWrite::SpinDown() { return Connected() ? FileSys()->SpinDownDisc(0) : 0; }
int CNormalCDWrite::GetDriveParam(DRIVEPARAM* param) { return Connected() ? FileSys()->GetDriveParam(param) : 0; }

int CNormalCDWrite::GetWriteSpeed(int* count, WRITESPEED* speeds)
{
    return Connected() ? FileSys()->GetWriteSpeed(count, speeds) : 0;
}

int CNormalCDWrite::ReadCD(void* buffer, DWORD lba, WORD count, WORD length, BYTE sectorType, BYTE flags,
                           BYTE subChannel)
{
    return Connected() ? FileSys()->ReadCD(buffer, lba, count, length, sectorType, flags, subChannel) : 0;
}

int CNormalCDWrite::ReadCDDA(void* buffer, DWORD lba, DWORD count, BYTE subCode)
{
    return Connected() ? FileSys()->ReadCDDA(buffer, lba, count, subCode) : 0;
}

int CNormalCDWrite::Read10(void* buffer, DWORD lba, WORD count, WORD length)
{
    return Connected() ? FileSys()->Read10(buffer, lba, count, length) : 0;
}

int CNormalCDWrite::SetReadWriteSpeed(int readSpeed, int writeSpeed)
{
    return Connected() ? FileSys()->SetReadWriteSpeed(readSpeed, writeSpeed) : 0;
}

int CNormalCDWrite::ReadDiscInfo(DISCINFO* info)
{
    // ReadLastTrack and IsNormalCDWriteMedia count on 0 for a missing connection as well as for a
    // failed read.
    return Connected() ? FileSys()->ReadDiscInfo(info) : 0;
}

int CNormalCDWrite::ReadTrackInfo(TRACKINFO* info, int track)
{
    // The record is not touched without a connection, which is why callers here clear it before
    // they ask.
    return Connected() ? FileSys()->ReadTrackInfo(info, track) : 0;
}
