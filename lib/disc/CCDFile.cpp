// The file API's drive side: making and opening a drive record, closing it, the write
// parameters, and the plain drive calls (speeds, spin-down, inquiry, errors, calibration).
#include "lib/disc/CCDFile.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "lib/disc/CCDFileSys.h"
#include "platform/WinError.h"

namespace {

// Two minutes, the time OpenDrive gives CheckDrive for the disc to become ready.
constexpr DWORD kDiscWaitMs = 120000;
/// The vendor identification of the brand drive begins so.
constexpr char kBrandVendor[] = "ZANDROS";

// Compares ranges directly instead of calling isalpha, whose answer depends on the locale and
// which is undefined for negative char values.
bool IsAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Gives null both for a null record and for one without a file system object, so the callers below
// need a single test for the two.
CCDFileSys* FileSys(const DRIVEFRM* record)
{
    return record != nullptr ? record->pFileSys : nullptr;
}

/// Whether the disc's last track was written at once and left open, part written: a write
/// cut short before its SYNCHRONIZE CACHE.
bool LastTrackLeftOpen(CCDFileSys& fs)
{
    DISCINFO disc{};
    TRACKINFO track{};
    // The order counts: the track number asked for comes out of the disc information just read.
    // Status 1 is an incomplete disc, one that can still be added to. If either read fails, the
    // answer is no, and the disc is not treated as damaged.
    if (fs.ReadDiscInfo(&disc) == 0 || disc.iDiscStatus != 1 || fs.ReadTrackInfo(&track, disc.iLastSessionLastTrack) == 0)
        return false;
    const bool blank = (track.iByte6 & 0x40) != 0, packet = (track.iByte6 & 0x20) != 0;
    // A next writable address past the start means that some of the track was written. With a
    // start of 1000, an address of 1000 gives false and 1500 gives true.
    return !blank && !packet && track.iNwaValid != 0 && track.dwNextWritable > track.dwTrackStart;
}

/// Whether the disc's TOC lists an audio track.
bool HasAudioTrack(CCDFileSys& fs)
{
    DISCTOC toc{};
    if (fs.ReadDiscToc(&toc) == 0) return false;
    // The track numbers come from the disc, so the count is held between 1 and one less than the
    // array size, whatever they say. First track 1 and last track 3 give 3.
    const int tracks = std::clamp(toc.iLastTrack - toc.iFirstTrack + 1, 1, int(std::size(toc.iControl)) - 1);
    // Bit 0x04 of a track's control field marks a data track, so one entry with the bit clear is
    // enough to find audio.
    for (int i = 0; i < tracks; ++i)
        if ((toc.iControl[i] & 0x04) == 0) return true;
    return false;
}

}  // namespace

CCDFile::CCDFile(const char* workFolder, DWORD cacheSize)
    : m_strWorkFolder(workFolder && *workFolder ? workFolder : "/"), m_dwCacheSize(cacheSize)
{
    // CloseDrive holds this lock while it writes the recovery copy and frees the record.
    InitializeCriticalSection(&m_lock);
}

CCDFile::~CCDFile()
{
    DeleteCriticalSection(&m_lock);
}

// ---------------------------------------------------------------------------------------
// Drive records

int CCDFile::Connect(DRIVEFRM* record, const char* letter)
{
    // The record must already have its file system object, as it is not tested here. OpenDrive
    // makes sure of that before both of its calls.
    CCDFileSys& fs = *record->pFileSys;
    if (letter == nullptr || !IsAsciiLetter(letter[0]) || fs.ConnectDrive(letter[0]) != 1) return 0;
    // Set as soon as the drive is connected, because FreeRecord disconnects only records with this
    // mark. A failing inquiry afterwards does not undo the connection; the drive just does not
    // count as the brand drive.
    record->bConnected = 1;
    INQFORM inquiry{};
    record->bBrandDrive =
        fs.GetInquiry(&inquiry) != 0 && std::memcmp(inquiry.szVendor, kBrandVendor, sizeof kBrandVendor - 1) == 0;
    return 1;
}

// Takes a record in any state of completion, which lets OpenDrive use it for one that failed half
// way. The order is fixed: the frames are closed while the file system object still has its drive,
// then the drive is let go, and the object is deleted last.
void CCDFile::FreeRecord(DRIVEFRM* record)
{
    if (record == nullptr) return;
    if (CCDFileSys* fs = record->pFileSys) {
        if (record->pFileSysFrame != nullptr) fs->CloseCDFS(&record->pFileSysFrame);
        if (record->pAudioFrame != nullptr) fs->CloseCDDA(record->pAudioFrame);
        // CloseCDFS is given the address of its pointer, CloseCDDA only the value, so this pointer
        // is cleared by hand.
        record->pAudioFrame = nullptr;
        fs->CheckDriveCancelClear();
        // A record that never got its drive skips the spin-down and the disconnect.
        if (record->bConnected) {
            (void)fs->SpinDownDisc(0);
            fs->DisconnectDrive();
        }
        fs->ReleaseCDFileSys();
        delete fs;  // the record owns its file system object
    }
    delete record;  // made by OpenDrive, the caller's until CloseDrive
}

// Works in two stages. With a null record it makes one, connects it if a drive letter is given,
// and returns it without looking at the disc. With an existing record it examines the disc and
// opens what can be read. If the second stage fails it returns null but does not free the record,
// which stays the caller's to pass to CloseDrive.
DRIVEFRM* CCDFile::OpenDrive(const char* letter, int dirMode, int* error, DRIVEFRM* record, int openFlag,
                             int checkMode)
{
    using namespace kelm::disc;
    int ignored = 0;
    // Callers who don't want the reason may pass null; the code then goes to a local and the rest
    // can write it without testing.
    if (error == nullptr) error = &ignored;
    *error = 0;
    const auto fail = [error](int code) {
        *error = code;
        return static_cast<DRIVEFRM*>(nullptr);
    };

    if (record == nullptr) {
        auto* made = new (std::nothrow) DRIVEFRM{};
        if (made == nullptr) return fail(kOpenNoFileSystemObject);
        made->pFileSys = new (std::nothrow) CCDFileSys(m_strWorkFolder, m_dwCacheSize, m_pReadData);
        int code = 0;
        if (made->pFileSys == nullptr)
            code = kOpenNoFileSystemObject;
        else if (made->pFileSys->InitCDFileSys() == 0)
            code = kOpenInitFailed;
        else if (made->pFileSys->CheckInterface() == 0)
            code = kOpenNoDriveInterface;
        // A null letter, or one that is no letter, is no failure here: the record comes back
        // unconnected, and the second stage connects it.
        if (code == 0) {
            made->nDirectoryMode = dirMode;
            if (letter != nullptr && IsAsciiLetter(letter[0]) && Connect(made, letter) == 0) code = kOpenNotConnected;
        }
        if (code != 0) {
            FreeRecord(made);
            return fail(code);
        }
        return made;
    }

    CCDFileSys* fs = record->pFileSys;
    if (fs == nullptr) return fail(kOpenNotConnected);
    record->nDirectoryMode = dirMode;
    record->nCheckMode = checkMode;
    // The mark belongs to this object and not to the record, so opening any disc makes the next
    // packet write send its parameters again.
    m_nWriteModeSet = 0;
    // A record that is already connected keeps its drive, and the letter is not looked at for
    // connecting.
    if (!record->bConnected && Connect(record, letter) == 0) return fail(kOpenNotConnected);

    // The disc and its state.
    if (fs->CheckDrive(kDiscWaitMs, 1) != 0) return fail(kOpenNotReady);
    // Mind the return values: GetDiscStatus reports failure as 0, while CheckDrive and
    // DistinctionDriveType report success as 0.
    if (fs->GetDiscStatus(&record->nSessions, &record->nErasable) == 0) return fail(kOpenDiscStateUnreadable);
    BYTE driveClass = 0;
    if (fs->DistinctionDriveType(nullptr, nullptr, &driveClass, 1) != 0) return fail(kOpenUnusableDisc);
    record->byDriveType = driveClass;
    record->byDiscKind = driveClass == kRipperReadOnly ? 1 : 0;
    bool failedWrite = false;  // the last track damaged by a write that failed
    if (record->byDiscKind == 1) {
        // In this record -1 stands for no address that can be written, and later steps use it to
        // open the disc for reading only.
        record->lNextWritableAddress = -1;
    } else {
        record->bLastTrackDamaged = fs->IsLastTrackDamage();
        record->bLastTrackPacket = fs->IsLastTrackPacket();
        int code = 0;
        const DWORD next = fs->GetNextWriteLBA(&code, 0);
        // Nothing writable (-4) is a full or closed disc; a damaged packet-written last track
        // is taken up by the recovery open; any other damaged last track (a write that
        // failed) leaves the disc read-only at its last closed session (design note 11).
        if (code != 0 && code != -4 && code != -3) return fail(kOpenUnusableDisc);
        // Code -3 on a packet-written track does not count as a failed write, since that one can
        // be recovered. LastTrackLeftOpen is asked only for a track that is not packet-written and
        // not already reported damaged.
        failedWrite = record->bLastTrackPacket == 0 && (code == -3 || LastTrackLeftOpen(*fs));
        record->bLastTrackUnfinished = failedWrite ? 1 : 0;
        // An address the drive offers is ignored after a failed write. With code 0 and next =
        // 12000 the field becomes 12000, but -1 if the last track was cut short.
        record->lNextWritableAddress = code == 0 && !failedWrite ? LONG(next) : -1;
        record->bUnrestrictedUse = fs->UnrestrictedUseDisc();
        record->bBlank = fs->IsDiscBlank();
        record->bLastSessionClosed = fs->IsLastSessionClose();
        if (record->bBlank) record->bMinimallyErased = fs->IsMinimallyErase();
        NoteDiscEnd(record);
    }
    record->lRunningAddress = record->lNextWritableAddress;

    // What can be read: the file system and the audio tracks.
    if (record->lNextWritableAddress != 0 && openFlag == 0) {
        BYTE discType = 0, sectorMode = 0;
        if (fs->DistinctionReadDisc(&discType, &sectorMode) != 0) return fail(kOpenUnusableDisc);
        record->byReadableKind = discType;
        const bool data = discType == kRipperDataDisc;
        // Asked separately from the disc type, because a data disc may also hold audio tracks;
        // both frames are then opened.
        const bool audio = discType == kRipperAudioDisc || HasAudioTrack(*fs);
        if (data) {
            // Working copies, so that the recovery address and count in the record change only
            // when the search succeeds.
            LONG previous = LONG(record->dwRecoveryAddress);
            DWORD count = record->dwRecoveryCount;
            const int found = fs->CheckTmpCDFS(DWORD(record->lNextWritableAddress), 1, checkMode, &previous, &count);
            // A negative result always ends the open. Finding nothing, 0, is an error only when
            // the caller asked for the check through checkMode.
            if (found < 0 || (found == 0 && checkMode != 0)) return fail(kOpenNoFileSystemPosition);
            record->dwRecoveryAddress = DWORD(previous);
            record->dwRecoveryCount = count;
            if (fs->InitCDFSReadCacheHandle() == 0) return fail(kOpenNoReadCache);
            record->dwReadBlockLength = DWORD(fs->GetNowReadBlockLen());
            int result = 0;
            // The file system is opened for appending only if the disc still has a writable
            // address.
            const int mode = record->lNextWritableAddress != -1 ? 1 : 0;
            record->pFileSysFrame = fs->OpenCDFS(nullptr, mode, &result);
            // A failed write before any closed session left nothing to read.
            if (record->pFileSysFrame == nullptr) return fail(failedWrite ? kOpenUnusableDisc : kOpenFileSystemNotOpened);
            record->pFileSysFrame->byAppendable = BYTE(mode);
            // Bit 1 notes an open file system and bit 2 open audio, so a disc with both ends up
            // with 3.
            record->byOpenFrames |= 1;
        }
        if (audio) {
            if (fs->InitCDDAReadCacheHandle() == 0) return fail(kOpenNoReadCache);
            int result = 0;
            record->pAudioFrame = fs->OpenCDDA(letter, record->byDiscKind, 1, 0, &result);
            // Result -4 is let through: the record is returned without an audio frame, and its
            // audio bit stays clear.
            if (record->pAudioFrame == nullptr && result != -4) return fail(kOpenAudioNotOpened);
            if (record->pAudioFrame != nullptr) record->byOpenFrames |= 2;
            // The data part is read in its own format again.
            if (data) {
                fs->SetDiscType(kRipperDataDisc);
                (void)fs->SetReadParameter(int(kCdfsBlockLength), 0, 0, 0, 1, 0);
            }
        }
    }
    // Also covers a frame held from an earlier open when openFlag skipped the reading part: if it
    // is not open for appending, no write address may remain.
    if (record->pFileSysFrame != nullptr && record->pFileSysFrame->byAppendable == 0)
        record->lNextWritableAddress = record->lRunningAddress = -1;
    return record;
}

// Does not take the lock, so it does not wait for a CloseDrive in progress. A 1 means the request
// was passed on, not that the running check has ended.
int CCDFile::OpenDriveCancel(DRIVEFRM* record)
{
    CCDFileSys* fs = FileSys(record);
    if (fs == nullptr) return 0;
    fs->CheckDriveCancel();
    return 1;
}

// The record is freed whatever happens, so it must not be used after this call even if 0 is
// returned. That 0 says the recovery copy could not be written, or that there was no record.
// copyAddress is filled only when a copy was made, so the caller should set it beforehand.
int CCDFile::CloseDrive(DRIVEFRM* record, int flag, int flag2, DWORD* copyAddress)
{
    if (record == nullptr) return 0;
    // Held until the function returns, so it covers both the recovery copy and the freeing.
    kelm::platform::CriticalSectionGuard hold(m_lock);
    int result = 1;
    // What was packet-written is kept findable by a recovery copy of the file system.
    if (record->pFileSysFrame != nullptr && ((flag != 0 && m_nWriteModeSet != 0) || (flag2 != 0 && record->nCheckMode != 0))) {
        if (ProcessForIncompleteSessionCD(record, 0) != 0)
            result = 0;
        else if (copyAddress != nullptr)
            *copyAddress = record->dwRecoveryAddress;
    }
    m_nWriteModeSet = 0;
    FreeRecord(record);
    return result;
}

// ---------------------------------------------------------------------------------------
// Write parameters

int CCDFile::SetCDWriteMode(DRIVEFRM* record, DWORD flags, int appendable, int trackAtOnce, int send, int closeDisc)
{
    CCDFileSys* fs = FileSys(record);
    if (fs == nullptr) return -1;
    CDFSFRM* frame = record->pFileSysFrame;
    // Packet-writing parameters are needed once per open disc. Later calls find the mark set and
    // return 0 at once, without changing the frame or sending anything.
    if (frame != nullptr && trackAtOnce == 0) {
        if (m_nWriteModeSet != 0) return 0;
        m_nWriteModeSet = 1;
    }
    if (frame != nullptr) frame->byAppendable = appendable == 1 ? 1 : 0;
    if (send == 0) return 0;

    WRITEPARAM param{};
    param.iMultiSession = closeDisc != 0 ? 1 : 3;
    int blockLength = int(kelm::disc::kCdfsBlockLength);
    // An open file system means data blocks; without one the track is written as audio in sectors
    // of 2352 bytes.
    if (frame != nullptr) {
        param.iDataBlockType = 8;
        // Write type 0 is packet writing and 1 is track at once. The track mode goes with it: 5
        // marks a data track recorded in increments, 4 one recorded without interruption.
        param.iWriteType = trackAtOnce != 0 ? 1 : 0;
        param.iTrackMode = trackAtOnce != 0 ? 4 : 5;
    } else {
        param.iWriteType = 1;
        // Either of the bits 0x20 and 0x02 clears the track mode, but only 0x02 sets the copy
        // field. Flags 0x20 give mode 0 and copy 0, flags 0x02 give 0 and 1, and flags 0 give 2
        // and 0.
        param.iTrackMode = (flags & 0x22) != 0 ? 0 : 2;
        param.iDataBlockType = 0;
        // 150 sectors are two seconds of audio at 75 sectors a second.
        param.wAudioPauseLength = 150;
        param.iCopy = (flags & 0x02) != 0 ? 1 : 0;
        blockLength = 2352;
    }
    if (fs->SetWriteParameter(&param) == 0) {
        // Not sent: the next file created tries again.
        if (frame != nullptr && trackAtOnce == 0) m_nWriteModeSet = 0;
        return -1;
    }
    // Reached only once the drive has taken the parameters, so the packet setting and block length
    // kept by the file system object match what was sent.
    fs->SetPacketWrite(frame != nullptr && trackAtOnce == 0 ? 1 : 0);
    fs->SetWriteBlockLen(blockLength);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Plain drive calls

int CCDFile::SetSpinDownTimer(DRIVEFRM* record, DWORD time)
{
    CCDFileSys* fs = FileSys(record);
    return fs != nullptr && fs->SetTimer(time) != 0 ? 1 : 0;
}

int CCDFile::SpinUpDisc(DRIVEFRM* record)
{
    CCDFileSys* fs = FileSys(record);
    return fs != nullptr && fs->SpinUpDisc(0) != 0 ? 1 : 0;
}

// Both calls are made before either result is looked at, so the disc is spun up even if the timer
// could not be set.
int CCDFile::SetSpinDownTimerSpinUpDisc(DRIVEFRM* record, DWORD time)
{
    const int timer = SetSpinDownTimer(record, time);
    const int spun = SpinUpDisc(record);
    return timer == 1 && spun == 1 ? 1 : 0;
}

int CCDFile::SetCDReadWriteSpeed(DRIVEFRM* record, int readSpeed, int writeSpeed)
{
    CCDFileSys* fs = FileSys(record);
    if (fs == nullptr) return 0;
    // The quirk drive reads a data disc only at some speeds; a speed nothing can be made
    // of is sent as given.
    const int adjusted = CCDRipper::AdjustQuirkReadSpeed(readSpeed, fs);
    // Only the read speed is adjusted. If the adjustment gives 0 for a requested 8, then 8 is
    // sent.
    return fs->SetReadWriteSpeed(adjusted > 0 ? adjusted : readSpeed, writeSpeed) != 0 ? 1 : 0;
}

int CCDFile::GetDriveVersion(DRIVEFRM* record, char* text, DWORD size)
{
    // Emptied first, so a failure further down leaves the caller an empty string instead of old
    // contents.
    if (text != nullptr && size > 0) *text = '\0';
    CCDFileSys* fs = FileSys(record);
    INQFORM inquiry{};
    if (fs == nullptr || text == nullptr || size == 0 || fs->GetInquiry(&inquiry) == 0) return 0;
    // Bytes 8 to 35 of the inquiry data: vendor, product and revision as the drive gives them.
    std::string version(inquiry.szVendor, sizeof inquiry.szVendor);
    // The fields have fixed lengths and need not end in a zero byte, hence the explicit sizes.
    version.append(inquiry.szProduct, sizeof inquiry.szProduct);
    version.append(inquiry.szRevision, sizeof inquiry.szRevision);
    // Cuts the text at the first zero byte, in case the drive padded a field with zeros.
    version = version.substr(0, std::strlen(version.c_str()));
    // One byte is kept for the terminator: a buffer of 10 takes at most nine characters, and
    // longer text is cut without an error.
    const size_t kept = std::min<size_t>(version.size(), size - 1);
    std::memcpy(text, version.data(), kept);
    text[kept] = '\0';
    return 1;
}

DWORD CCDFile::GetDriveLastError(DRIVEFRM* record)
{
    // FileSys gives null in two cases, so the record is tested as well to tell a missing record
    // from one with no file system object.
    CCDFileSys* fs = FileSys(record);
    if (record == nullptr) return kelm::disc::kDriveNoRecord;
    return fs != nullptr ? fs->GetDriveLastError() : kelm::disc::kDriveNoConnection;
}

int CCDFile::SendOPCInfo(DRIVEFRM* record)
{
    CCDFileSys* fs = FileSys(record);
    if (fs == nullptr) return 0;
    // Done once for a record: after a success, later calls return 1 without touching the drive. A
    // failure leaves the mark clear, so the next call tries again.
    if (record->bOpcSent) return 1;
    if (fs->SendOPCInfo() == 0) return 0;
    record->bOpcSent = 1;
    return 1;
}

void CCDFile::DriveReset(DRIVEFRM* record)
{
    // The result is dropped on purpose, as the function has no way to report it; a record without
    // a file system object is passed over.
    if (CCDFileSys* fs = FileSys(record)) (void)fs->DriveReset();
}
