/*
 * Runs one CD drive through a command object that it owns, adding what single commands leave open:
 * which read command suits the drive and disc, whether the drive is ready, and where the next
 * write goes. DistinctionDriveType and DistinctionReadDisc store the drive class, disc type and
 * block length from which ReadLogicalBlock picks its command, so a block read relies on both
 * having run after ConnectDrive. The forwarding methods mostly return 0 for failure, whereas
 * CheckDrive and the two classifying methods return 0 for success and a negative code otherwise.
 * CheckDrive also captures the drive's spin-down timer, which SetTimer changes and
 * RestoreSpinDownTime puts back.
 */
#include "lib/disc/CCDRipper.h"

#include <algorithm>
#include <cstring>

#include "lib/disc/MmcCommands.h"
#include "platform/Trace.h"
#include "platform/WinSync.h"

using kelm::platform::TraceFormat;

namespace {

// The trailing blanks count: the product field is compared byte for byte, without stopping at a
// terminator.
constexpr char kQuirkProduct[] = "CD-ROM TCR-241  ";
constexpr DWORD kPollMs = 300;
// One above the highest track number a CD allows, so a valid track number stays below it and track
// counts are capped at 99.
constexpr int kTocEntries = 100;

// Bit 2 of a track's control field marks a data track; on an audio track it is clear.
bool DataTrack(int control) { return (control & 0x04) != 0; }

}  // namespace

CCDRipper::CCDRipper(IReadData* sink) : m_pDrive(new CTmkDriveCtrl), m_pReadData(sink)
{
    InitializeCriticalSection(&m_readPlanLock);
}

CCDRipper::~CCDRipper()
{
    // Runs first, while the lock and the drive object still exist.
    ReleaseCDRipper();
    DeleteCriticalSection(&m_readPlanLock);
    delete m_pDrive;
}

// ---------------------------------------------------------------------------------------
// Plain drive operations

int CCDRipper::CheckInterface() { return m_pDrive ? CTmkDriveCtrl::CheckInterface() : 0; }
int CCDRipper::DriveReset() { return m_pDrive ? m_pDrive->DeviceReset() : 0; }
int CCDRipper::DiscReMount() { return m_pDrive ? m_pDrive->GotoReset() : 0; }
// The first argument joins two bits of START STOP UNIT, 1 for start and 2 for load/eject: 3 loads,
// 2 ejects, 1 spins up and 0 spins down.
int CCDRipper::DiscLoad() { return m_pDrive ? m_pDrive->StartStopUnit(3, 0) : 0; }
int CCDRipper::DiscEject() { return m_pDrive ? m_pDrive->StartStopUnit(2, 0) : 0; }
int CCDRipper::SpinUpDisc(int immediate) { return m_pDrive ? m_pDrive->StartStopUnit(1, immediate) : 0; }
int CCDRipper::SpinDownDisc(int immediate) { return m_pDrive ? m_pDrive->StartStopUnit(0, immediate) : 0; }
int CCDRipper::DriveLock() { return m_pDrive ? m_pDrive->PreventAllowMediumRemoval(1) : 0; }
int CCDRipper::DriveUnlock() { return m_pDrive ? m_pDrive->PreventAllowMediumRemoval(0) : 0; }
int CCDRipper::GetDeviceType(BYTE* type) { return m_pDrive ? m_pDrive->GetDeviceType(type) : 0; }
int CCDRipper::GetDriveParam(DRIVEPARAM* param) { return m_pDrive ? m_pDrive->GetDriveParam(param) : 0; }
int CCDRipper::GetInquiry(INQFORM* inquiry) { return m_pDrive ? m_pDrive->GetInquiry(inquiry) : 0; }
int CCDRipper::ReadDiscAtip(DISCATIP* atip) { return m_pDrive ? m_pDrive->ReadDiscAtip(atip) : 0; }
int CCDRipper::ReadDiscInfo(DISCINFO* info) { return m_pDrive ? m_pDrive->ReadDiscInfo(info) : 0; }
int CCDRipper::GetWriteSpeed(int* count, WRITESPEED* speeds)
{
    return m_pDrive ? m_pDrive->GetWriteSpeedPerformance(count, speeds) : 0;
}
int CCDRipper::Read10(void* out, DWORD lba, WORD blocks, WORD blockLength)
{
    return m_pDrive ? m_pDrive->Read10(out, lba, blocks, blockLength) : 0;
}
int CCDRipper::ReadCD(void* out, DWORD lba, WORD blocks, WORD blockLength, BYTE sectorType, BYTE flags,
                      BYTE subChannel)
{
    return m_pDrive ? m_pDrive->ReadCD(out, lba, blocks, blockLength, sectorType, flags, subChannel) : 0;
}
int CCDRipper::ReadCDDA(void* out, DWORD lba, DWORD blocks, BYTE subCode)
{
    return m_pDrive ? m_pDrive->ReadCDDA(out, lba, blocks, subCode) : 0;
}
int CCDRipper::ReadTextData(CDTEXTFRM* text, int block) { return m_pDrive ? m_pDrive->ReadDiscText(text, block) : 0; }
int CCDRipper::ReadTrackInfo(TRACKINFO* info, int track)
{
    // The final 1 says that the value is a track number; DistinctionReadDisc passes 0 there to ask
    // by block address.
    return m_pDrive ? m_pDrive->ReadTrackInfo(info, static_cast<DWORD>(track), 1) : 0;
}
int CCDRipper::TrackClose(int track, int immediate)
{
    return m_pDrive ? m_pDrive->CloseTrack(static_cast<BYTE>(track), immediate) : 0;
}
int CCDRipper::SynchronizeCache() { return m_pDrive ? m_pDrive->SynchronizeCache(0) : 0; }
int CCDRipper::Seek(DWORD lba) { return m_pDrive ? m_pDrive->Seek10(lba) : 0; }
int CCDRipper::SendOPCInfo() { return m_pDrive ? m_pDrive->SendOPCInfo(nullptr, 0, 1) : 0; }
int CCDRipper::SetWriteParameter(WRITEPARAM* param) { return m_pDrive ? m_pDrive->SetWriteParam(param) : 0; }
int CCDRipper::GetTimer(DWORD* value) { return m_pDrive ? m_pDrive->GetInactivityTimerMultiplier(value) : 0; }
TDC_DRIVE_FIND* CCDRipper::FindFirstDrive(const char* letter, TDC_DRIVE_INFO* info, BYTE request)
{
    return m_pDrive->FindFirstDrive(letter, info, request);
}
int CCDRipper::FindNextDrive(TDC_DRIVE_FIND* find, TDC_DRIVE_INFO* info) { return m_pDrive->FindNextDrive(find, info); }
void CCDRipper::FindDriveClose(TDC_DRIVE_FIND* find) { m_pDrive->FindDriveClose(find); }
void CCDRipper::DisconnectDrive() { m_pDrive->DisconnectDrive(); }

int CCDRipper::DiskIN()
{
    TraceFormat("DiskIN()");
    return 1;
}

int CCDRipper::DiskOUT()
{
    TraceFormat("DiskOUT()");
    return 1;
}

// ---------------------------------------------------------------------------------------
// Connecting and classifying

void CCDRipper::CheckQuirkDrive()
{
    INQFORM inquiry = {};
    // When the inquiry fails, the earlier value stays; AdjustQuirkReadSpeed accepts no values but
    // the 0 and 1 set below.
    if (!m_pDrive->GetInquiry(&inquiry)) return;
    m_iQuirkDrive = std::memcmp(inquiry.szProduct, kQuirkProduct, sizeof inquiry.szProduct) == 0 ? 1 : 0;
}

int CCDRipper::ConnectDrive(char letter)
{
    if (!m_pDrive) return 0;
    // Cleared before connecting, so that GetDriveLastError does not report an error stored for the
    // previous drive.
    m_iLastAccess = 0;
    m_dwStoredError = 0;
    const int connected = m_pDrive->ConnectDrive(letter, kTdcInterfaceAuto);
    if (connected != 1) return connected;
    CheckQuirkDrive();
    return 1;
}

// Returns 0 on success, -1 when the device type or inquiry cannot be read, -2 for a device that is
// no CD drive and -3 when it is not ready. The three output pointers may be null. With store set,
// the results go into the members that steer later reads; the ATAPI flag is stored before the
// readiness check, so a -3 can leave it updated beside the old drive class.
int CCDRipper::DistinctionDriveType(INQFORM* inquiry, BYTE* atapi, BYTE* driveClass, int store)
{
    BYTE type = 0;
    if (!GetDeviceType(&type)) return -1;
    // The low five bits hold the peripheral device type, and 5 is the SCSI code for CD and DVD
    // devices.
    if ((type & 0x1F) != 5) return -2;
    INQFORM local = {};
    INQFORM* const record = inquiry ? inquiry : &local;
    if (!GetInquiry(record)) return -1;
    // ATAPI devices report ANSI version 0 and put a version of their own in the upper half of
    // inquiry byte 3, so the two together tell them from SCSI drives.
    const BYTE isAtapi = record->iAnsiVersion == 0 && record->iByte3High != 0 ? 1 : 0;
    if (atapi) *atapi = isAtapi;
    if (store) m_byAtapi = isAtapi;
    if (CheckDrive(1000, 1) != 0) return -3;
    DRIVEPARAM param = {};
    // Remains the answer when the drive parameters cannot be read, as well as for a drive that
    // writes no CD-R.
    BYTE kind = kRipperReadOnly;
    if (GetDriveParam(&param) && param.iWriteCdR) {
        if (!param.iWriteCdRw)
            kind = kRipperCdR;
        else
            kind = param.iBufe ? kRipperCdRwBuf : kRipperCdRw;
    }
    if (driveClass) *driveClass = kind;
    if (store) m_byDriveClass = kind;
    return 0;
}

// Returns 0 on success, -3 when the drive is not ready, -2 for a data track of mode 0 and -1 for
// other failures. The sector mode is 0 for audio, 1 for mode 1, 3 for mode 2 form 1 and 4 for mode
// 2 form 2. On success the read parameters are set to match, so ReadLogicalBlock can follow
// directly.
int CCDRipper::DistinctionReadDisc(BYTE* discType, BYTE* sectorMode)
{
    if (CheckDrive(1000, 1) != 0) return -3;
    DISCTOC toc = {};
    if (!ReadDiscToc(&toc)) return -1;
    // At least 1, so that entry 0 is examined in any case, and at most 99, so that the index stays
    // inside the table.
    const int tracks = std::clamp(toc.iLastTrack - toc.iFirstTrack + 1, 1, kTocEntries - 1);
    int dataIndex = -1;
    if (tracks > 1) {
        // Searches backwards, so the last data track is chosen: data, audio, data gives index 2.
        // For audio, data the search finds index 1, but the test after it turns that back into -1.
        for (int i = tracks - 1; i >= 0 && dataIndex < 0; --i)
            if (DataTrack(toc.iControl[i])) dataIndex = i;
        if (!DataTrack(toc.iControl[0])) dataIndex = -1;  // a first audio track makes an audio disc
    } else if (DataTrack(toc.iControl[0])) {
        dataIndex = 0;
    }

    if (dataIndex < 0) {
        m_byDiscType = kRipperAudioDisc;
        if (!SetReadParameter(2352, 0, 0, 0, 1, 0)) return -1;
        if (discType) *discType = kRipperAudioDisc;
        if (sectorMode) *sectorMode = 0;
        return 0;
    }

    // Has to be set before the mode 2 probe below, because ReadLogicalBlock refuses to read while
    // the disc type is unknown.
    m_byDiscType = kRipperDataDisc;
    const DWORD address = tracks > 1 ? static_cast<DWORD>(toc.iAddress[dataIndex]) : 0;
    BYTE mode = 0;
    bool known = ReadHeader(address, &mode) != 0;
    // Asks the earlier tracks in turn until one yields a mode; the address stays that of the
    // chosen data track.
    for (int i = dataIndex - 1; !known && i >= 0; --i) known = ReadHeader(static_cast<DWORD>(toc.iAddress[i]), &mode) != 0;
    if (!known) {
        // A drive that refuses READ HEADER still tells the track's data mode.
        TRACKINFO track = {};
        // The final 0 asks by block address. A mode above 2 is no CD data mode and leaves the
        // question open.
        if (m_pDrive->ReadTrackInfo(&track, address, 0) && (track.iByte6 & 0x0F) <= 2) {
            mode = static_cast<BYTE>(track.iByte6 & 0x0F);
            known = true;
        }
    }
    if (!known) return -1;
    // Sectors of mode 0 hold no user data, so there is nothing to set up for reading.
    if (mode == 0) return -2;
    BYTE sector = 1;
    int length = 2048;
    if (mode == 2) {
        // Mode 2 has two forms that the header does not tell apart, so one block is read together
        // with its subheader.
        if (!SetReadParameter(2336, 0, 0, 1, 1, 1)) return -1;
        BYTE block[2336];
        if (!ReadLogicalBlock(block, address, 1)) return -1;
        // The subheader comes first in the 2336 bytes, and its third byte is the submode, where
        // 0x20 marks form 2. A submode of 0x08 therefore gives 2048 bytes per sector, and 0x20
        // gives 2324.
        const bool form2 = (block[2] & 0x20) != 0;
        sector = form2 ? 4 : 3;
        length = form2 ? 2324 : 2048;
    } else if (mode != 1) {
        return -1;
    }
    // Replaces the probe's setting: from here on reads return user data alone, in the length
    // found.
    if (!SetReadParameter(length, 0, 0, 0, 1, 0)) return -1;
    if (discType) *discType = kRipperDataDisc;
    if (sectorMode) *sectorMode = sector;
    return 0;
}

int CCDRipper::SetReadParameter(int blockLength, BYTE sync, BYTE header, BYTE third, BYTE fourth, BYTE fifth)
{
    if (header > 1) return 0;  // the flags byte has room for one header bit
    m_iReadBlockLength = blockLength;
    // A read-only SCSI drive reads data with READ(10), which has no selection flags. The length is
    // therefore enough, and the flags and sub-code keep their earlier values.
    if (!m_byAtapi && m_byDriveClass == kRipperReadOnly) return 1;
    m_bySync = sync;
    m_byHeader = header;
    m_byThird = third & 1;
    m_byFourth = fourth & 1;
    m_byFifth = fifth & 3;
    // 2352 bytes are the audio sector alone, 2368 and 2448 add 16 or 96 bytes of sub-channel, and
    // 96 is the sub-channel by itself. Other lengths leave the sub-code unchanged.
    switch (blockLength) {
    case 96: m_iSubCode = 3; break;
    case 2352: m_iSubCode = 0; break;
    case 2368: m_iSubCode = 1; break;
    case 2448: m_iSubCode = 2; break;
    default: break;
    }
    return 1;
}

BYTE CCDRipper::ReadCdFlags() const
{
    // Packs the selection byte of READ CD from the top bit down: sync 0x80, third 0x40, header
    // 0x20, fourth 0x10, and fifth times 0x08. The fourth alone gives 0x10, user data; the mode 2
    // probe sets third, fourth and fifth to 1 and gets 0x58, which is subheader, user data and
    // error correction bytes.
    return static_cast<BYTE>(((((m_bySync * 2 + m_byThird) * 2 + m_byHeader) * 2 + m_byFourth) * 2 + m_byFifth) * 8);
}

// ---------------------------------------------------------------------------------------
// Blocks

int CCDRipper::ReadLogicalBlock(void* buffer, DWORD lba, WORD blocks, DWORD timeout)
{
    if (!m_pDrive) return 0;
    // The access is recorded before the command is sent, so a failed read also updates the type,
    // address and time.
    m_iLastAccess = 1;
    m_dwLastAccessLBA = lba + blocks - 1;
    m_dwLastAccessTime = GetTickCount();
    // A request for no blocks succeeds without a command and without a call to the sink.
    if (blocks == 0) return 1;
    const WORD length = static_cast<WORD>(m_iReadBlockLength);
    const bool readOnly = m_byDriveClass == kRipperReadOnly;
    int done = 0;
    if (m_byDiscType == kRipperDataDisc) {
        // READ(10) serves the read-only SCSI drive; the others use READ CD with the flags set by
        // SetReadParameter.
        done = !m_byAtapi && readOnly ? m_pDrive->Read10(buffer, lba, blocks, length, timeout)
                                      : m_pDrive->ReadCD(buffer, lba, blocks, length, 0, ReadCdFlags(), 0, timeout);
    } else if (m_byDiscType == kRipperAudioDisc) {
        // A read-only ATAPI drive goes straight to READ CD. The others try the READ CD-DA command
        // first and fall back on READ CD when it fails.
        if (m_byAtapi && readOnly)
            done = m_pDrive->ReadCD(buffer, lba, blocks, length, 0, ReadCdFlags(), 0, timeout);
        else
            done = m_pDrive->ReadCDDA(buffer, lba, blocks, 0, timeout) ||
                   m_pDrive->ReadCD(buffer, lba, blocks, length, 0, ReadCdFlags(), 0, timeout);
    } else {
        return 0;
    }
    // The sink sees the blocks after a successful read, before the caller gets control back.
    if (done && m_pReadData) m_pReadData->ReadData(buffer, blocks, lba);
    return done;
}

int CCDRipper::WriteBlock(const BYTE* data, DWORD lba, WORD blocks)
{
    if (!m_pDrive) return 0;
    m_iLastAccess = 2;
    return m_pDrive->Write10(data, lba, blocks, static_cast<WORD>(m_iWriteBlockLength));
}

int CCDRipper::ReadDiscToc(DISCTOC* toc)
{
    if (!m_pDrive || !toc) return 0;
    *toc = DISCTOC{};
    const bool read = m_pDrive->ReadDiscToc(toc) != 0;
    // The table is accepted when its session and track numbers make sense together. Callers derive
    // array indexes from them, so a last track of 100 or more is refused here.
    if (read && toc->iFirstSession != 0 && toc->iFirstSession <= toc->iLastSession && toc->iFirstTrack >= 1 &&
        toc->iFirstTrack <= toc->iLastTrack && toc->iLastTrack < kTocEntries)
        return 1;
    // Without a usable table of contents, as on a disc whose first session is still open, the
    // tracks come from the program memory area. The disc information serves as a test that the
    // disc answers; its contents are not used.
    DISCINFO info = {};
    if (!m_pDrive->ReadDiscInfo(&info)) return 0;
    const int pma = m_pDrive->ReadDiscPma(toc);
    if (pma && toc->iLastTrack > 0) toc->iFirstTrack = 1;  // the PMA gives a count of tracks
    return pma;
}

int CCDRipper::ReadHeader(DWORD lba, BYTE* mode)
{
    if (!m_pDrive) return 0;
    BYTE reply[8] = {};
    if (!m_pDrive->ReadHeader(reply, sizeof reply, lba, 0)) return 0;
    // The first byte of the READ HEADER reply is the data mode of the sector.
    if (mode) *mode = reply[0];
    return 1;
}

// ---------------------------------------------------------------------------------------
// Speeds and the spin-down timer

int CCDRipper::SetReadWriteSpeed(int readFactor, int writeFactor)
{
    if (!m_pDrive) return 0;
    const WORD readKBs = kelm::disc::mmc::SpeedFactorToKBs(readFactor);
    const WORD writeKBs = kelm::disc::mmc::SpeedFactorToKBs(writeFactor);
    const int done = m_pDrive->SetReadWriteSpeed(readKBs, writeKBs);
    DRIVEPARAM param = {};
    // Asks the drive what it settled on, since it may choose another speed than the one requested.
    // The answer goes to the trace, and the return value remains that of the set command.
    m_pDrive->GetDriveParam(&param);
    TraceFormat("SetReadWriteSpeed() read x%d = %u kB/s, write x%d = %u kB/s", readFactor, readKBs, writeFactor,
                writeKBs);
    TraceFormat("SetReadWriteSpeed() drive now reads %u kB/s, writes %u kB/s", param.wCurrentReadSpeed,
                param.wCurrentWriteSpeed);
    return done;
}

int CCDRipper::AdjustQuirkReadSpeed(int readFactor, const CCDRipper* ripper)
{
    const int quirk = m_iQuirkDrive;
    if (quirk != 0 && quirk != 1) {
        TraceFormat("AdjustQuirkReadSpeed() no drive connected: the drive is not known");
        return -1;
    }
    // The disc type comes from the ripper passed in, while the quirk flag is this object's own; a
    // null ripper ends in -2.
    const BYTE disc = ripper ? ripper->m_byDiscType : 0;
    if (disc != kRipperDataDisc && disc != kRipperAudioDisc) {
        TraceFormat("AdjustQuirkReadSpeed() the disc is neither audio nor data");
        return -2;
    }
    // Just data discs in the quirk drive need a substitute speed; otherwise the requested factor
    // is returned as it is.
    if (quirk == 0 || disc == kRipperAudioDisc) return readFactor;
    // Pairs of requested and substituted factor: 5 becomes 12 and 18 becomes 20, while a factor
    // that is not listed, such as 16, ends in -3.
    static constexpr int kTable[][2] = {{1, 4}, {4, 4}, {5, 12}, {8, 12}, {10, 12}, {12, 12}, {18, 20}, {20, 20}, {24, 24}};
    for (const auto& row : kTable)
        if (row[0] == readFactor) return row[1];
    TraceFormat("AdjustQuirkReadSpeed() the read speed does not suit this drive");
    return -3;
}

int CCDRipper::GetSpinDownTime()
{
    // 0xFFFFFFFF means that no value is remembered yet. Once one is, it is not read again, because
    // the drive may by then hold a value from SetTimer, and the original would be lost.
    if (m_dwSpinDownTime != 0xFFFFFFFF) return 1;
    DWORD value = 0;
    if (!GetTimer(&value)) return 0;
    m_dwSpinDownTime = value;
    m_dwNowSpinDownTime = value;
    return 1;
}

int CCDRipper::SetTimer(DWORD value)
{
    if (!m_pDrive) return 0;
    // 0xFFFFFFFF asks for the remembered original value; if none has been read, the call fails.
    const DWORD set = value == 0xFFFFFFFF ? m_dwSpinDownTime.load() : value;
    if (set == 0xFFFFFFFF) return 0;
    if (!m_pDrive->SetInactivityTimerMultiplier(set)) return 0;
    // Updated after the drive has accepted the value, so RestoreSpinDownTime can tell whether
    // there is anything to undo.
    m_dwNowSpinDownTime = set;
    return 1;
}

int CCDRipper::RestoreSpinDownTime()
{
    const DWORD first = m_dwSpinDownTime;
    if (first == 0xFFFFFFFF) return 1;
    // The command is sent if the current value differs from the original. On failure the original
    // stays remembered, so the call can be repeated.
    if (first != m_dwNowSpinDownTime && (!m_pDrive || !m_pDrive->SetInactivityTimerMultiplier(first))) return 0;
    m_dwNowSpinDownTime = first;
    // Forgets the original, so the next successful CheckDrive reads the timer afresh.
    m_dwSpinDownTime = 0xFFFFFFFF;
    return 1;
}

// ---------------------------------------------------------------------------------------
// Readiness

int CCDRipper::IsSenseKeyOK(const SENSEKEY* sense)
{
    // The answer 1 means that waiting may still help, 0 that the condition is likely to last.
    // CheckDrive gives up on a repeated 0.
    if (!sense) return 0;
    const int key = sense->iSenseKey, asc = sense->iAsc, ascq = sense->iAscq;
    if (key == 2 && asc == 0x04) return 1;        // becoming ready, or busy with an operation
    if (key == 6) return 1;                       // unit attention: medium changed, reset...
    // Has to come before the last line, which accepts any ascq of 0: a missing medium reported as
    // 3A/00 would otherwise count as worth waiting for.
    if (key == 2 && (asc == 0x3A || asc == 0x30)) return 0;  // no medium, incompatible medium
    if (key == 2 && asc == 0x57 && ascq == 0) return 0;
    // For the remaining codes a zero ascq is enough: 20/00 gives 1, while 11/05 gives 0.
    return asc == 0x28 || ascq == 0 ? 1 : 0;
}

int CCDRipper::CheckDrive(DWORD timeoutMs, int checkSense)
{
    // Returns 0 when the drive is ready, -1 when cancelled, -2 on timeout, and -4 when no drive is
    // connected or the same bad sense key comes twice running.
    if (!m_pDrive || !m_pDrive->ConnectCheckDrive()) return -4;  // nothing to wait for
    const ULONGLONG start = GetTickCount64();
    int previousKey = -1;
    for (;;) {
        if (m_iCancel) return -1;
        SENSEKEY sense = {};
        if (m_pDrive->TestUnitRedy(&sense)) {
            // A ready drive can tell its spin-down timer, so the original is captured here, before
            // SetTimer can change it. A failure to read it does not affect the result.
            GetSpinDownTime();
            return 0;
        }
        // Tested again because the cancel flag may have been set while the command was running.
        if (m_iCancel) return -1;
        // Checked after the drive has been tested, so even a timeout of 0 makes one attempt. With
        // 1000 ms and a 300 ms pause, quick replies put the attempts near 0, 300, 600, 900 and
        // 1200 ms, and the last one times out.
        if (GetTickCount64() - start > timeoutMs) {
            TraceFormat("CheckDrive() TimeOut!!");
            return -2;
        }
        if (checkSense && !IsSenseKeyOK(&sense)) {
            TraceFormat("SenseKey = %d ASC = %d ASCQ = %d", sense.iSenseKey, sense.iAsc, sense.iAscq);
            // One bad sense may be passing, so the wait ends when the next attempt reports the
            // same key. An acceptable sense in between starts the comparison over.
            if (sense.iSenseKey == previousKey) return -4;
            previousKey = sense.iSenseKey;
        } else {
            previousKey = -1;
        }
        Sleep(kPollMs);
    }
}

// ---------------------------------------------------------------------------------------
// Erasing and closing

int CCDRipper::EraseDisc(int kind, int noWait, IBlankStatus* status)
{
    if (!m_pDrive) return 0;
    // Kind 0 is the fast erase and kind 1 the slow one; any other kind sends no command and
    // returns 1.
    if (kind == 0 && !m_pDrive->HighSpeedEraseDisc(noWait, status)) {
        TraceFormat("HightSpeedEraseDisc Error!!");
        return 0;
    }
    if (kind == 1 && !m_pDrive->LowSpeedEraseDisc(noWait, status)) {
        TraceFormat("LowSpeedEraseDisc Error!!");
        return 0;
    }
    return 1;
}

bool CCDRipper::LastTrack(DISCINFO* disc, TRACKINFO* track)
{
    *disc = DISCINFO{};
    *track = TRACKINFO{};
    // The track number comes from the disc information, so the order matters. Callers pass
    // uninitialised records and may use them after a true result.
    return m_pDrive && m_pDrive->ReadDiscInfo(disc) &&
           m_pDrive->ReadTrackInfo(track, static_cast<DWORD>(disc->iLastSessionLastTrack), 1);
}

int CCDRipper::LastTrackClose(int immediate)
{
    DISCINFO disc = {};
    if (!m_pDrive || !m_pDrive->ReadDiscInfo(&disc)) return 0;
    return m_pDrive->CloseTrack(static_cast<BYTE>(disc.iLastSessionLastTrack), immediate);
}

int CCDRipper::SessionClose(int immediate)
{
    if (!m_pDrive) return 0;
    // After packet writing the last track has to be closed before its session. It is closed with
    // immediate 0 whatever the caller asked, so that the session command does not overtake it, and
    // a failure stops here.
    if (m_iPacketWrite == 1 && !LastTrackClose(0)) return 0;
    return m_pDrive->CloseSession(immediate);
}

// ---------------------------------------------------------------------------------------
// Disc and session state

DWORD CCDRipper::GetNextWriteLBA(int* error, int allowDamaged)
{
    int code = 0;
    DWORD lba = 0xFFFFFFFF;
    DISCINFO disc;
    TRACKINFO track;
    // The first test that applies decides: -1 not ready, -2 information unreadable, -3 damaged
    // last track unless allowed, -4 no valid address. A blank disc gets address 0 before free
    // blocks are looked at.
    if (CheckDrive(1000, 1) != 0)
        code = -1;
    else if (!LastTrack(&disc, &track))
        code = -2;
    else if ((track.iByte5 & 0x20) && !allowDamaged)
        code = -3;
    else if (disc.iDiscStatus == 0)
        lba = 0;
    else if (track.dwFreeBlocks == 0 || !track.iNwaValid)
        code = -4;  // nothing left, or an address the drive itself does not vouch for
    else
        lba = track.dwNextWritable;
    if (error) *error = code;
    return code ? 0xFFFFFFFF : lba;
}

// Returns the address at which to look for the file system of the newest data, 0xFFFFFFFF when the
// table of contents cannot be read and 0xFFFFFFFE when there is no data track.
DWORD CCDRipper::GetLastSessionFirstLBA()
{
    DISCTOC toc = {};
    if (!ReadDiscToc(&toc)) return 0xFFFFFFFF;
    const int tracks = std::min(toc.iLastTrack - toc.iFirstTrack + 1, kTocEntries - 1);
    if (tracks < 2) return DataTrack(toc.iControl[0]) ? 0 : 0xFFFFFFFE;
    int index = tracks - 1;
    while (index >= 0 && !DataTrack(toc.iControl[index])) --index;
    if (index < 0) return 0xFFFFFFFE;
    // With a single session the first track's address is returned, even when the last data track
    // is a later one.
    if (toc.iLastSession == 1 && index > 0) return static_cast<DWORD>(toc.iAddress[0]);
    // Track numbers count from 1 and entries from 0. If the last session starts at track 3 and the
    // last data track has index 3, entry 2 is used; if the last session begins after the last data
    // track, that data track is used instead.
    const int entry = std::clamp(std::min(toc.iLastSessionFirstTrack - 1, index), 0, kTocEntries - 1);
    return static_cast<DWORD>(toc.iAddress[entry]);
}

int CCDRipper::IsDiscBlank()
{
    DISCINFO disc = {};
    return ReadDiscInfo(&disc) && disc.iDiscStatus == 0;
}

int CCDRipper::IsLastSessionClose()
{
    DISCINFO disc = {};
    // Unreadable information and a blank disc both count as not closed.
    if (!ReadDiscInfo(&disc) || disc.iDiscStatus == 0) return 0;
    if (disc.iDiscStatus == 2) return 1;
    // Disc status 2 means a finished disc. On an appendable one, session state 1 says that the
    // last session is still open.
    return disc.iLastSessionState == 1 ? 0 : 1;
}

int CCDRipper::IsLastTrackDamage()
{
    DISCINFO disc;
    TRACKINFO track;
    // Bit 0x20 of byte 5 is the damage flag; in byte 6, which IsLastTrackPacket tests, the same
    // bit marks packet writing.
    return LastTrack(&disc, &track) && (track.iByte5 & 0x20);
}

int CCDRipper::IsLastTrackPacket()
{
    DISCINFO disc;
    TRACKINFO track;
    return LastTrack(&disc, &track) && (track.iByte6 & 0x20);
}

int CCDRipper::IsLastTrackClose()
{
    DISCINFO disc;
    TRACKINFO track;
    // Once a written track is closed, the drive reports the blank space after it as the last
    // track: all of its blocks are free and the next write goes to its start, as with start 10000,
    // size and free blocks both 300000, and next address 10000.
    return LastTrack(&disc, &track) && track.dwFreeBlocks == track.dwTrackSize &&
           track.dwNextWritable == track.dwTrackStart;
}

int CCDRipper::IsMinimallyErase()
{
    DISCINFO disc = {};
    // The result is 0 for a blank write-once disc, or for a blank erasable one whose sub-channel
    // sample is all zero. Other outcomes, read failures included, give 1.
    if (!ReadDiscInfo(&disc) || disc.iDiscStatus != 0) return 1;
    if (!disc.iErasable) return 0;
    m_iLastAccess = 2;
    BYTE subChannel[96] = {};
    // Sub-code 3 returns the 96 sub-channel bytes alone, which is exactly the size of the buffer
    // for one block.
    if (!ReadCDDA(subChannel, 75, 1, 3)) return 1;
    return std::all_of(std::begin(subChannel), std::end(subChannel), [](BYTE b) { return b == 0; }) ? 0 : 1;
}

int CCDRipper::UnrestrictedUseDisc()
{
    DISCINFO disc = {};
    return ReadDiscInfo(&disc) && disc.iUnrestrictedUse;
}

int CCDRipper::GetDiscStatus(int* sessions, int* erasable)
{
    DISCINFO disc = {};
    if (ReadDiscInfo(&disc)) {
        if (sessions) *sessions = disc.iSessions;
        if (erasable) *erasable = disc.iErasable;
        return 1;
    }
    // Falls back on the table of contents when the disc information is refused. It gives the
    // session count but not whether the disc can be erased, so that is reported as 0.
    DISCTOC toc = {};
    if (!ReadDiscToc(&toc)) return 0;
    if (sessions) *sessions = toc.iLastSession;
    if (erasable) *erasable = 0;
    return 1;
}

// ---------------------------------------------------------------------------------------
// CD-TEXT

int CCDRipper::SetTextData(const CDTEXTFRM& text, BYTE** strings)
{
    // The array needs room for one pointer per item. Each string is allocated with new[] and
    // belongs to the caller, including those already stored when the text runs out and 0 is
    // returned.
    if (!strings) return 0;
    // Packs of 18 bytes follow the 4-byte header; the last two hold no text of the items.
    const int packs = std::clamp((text.iDataLength - 2) / 18, 0, 256);
    // The data length counts two reserved header bytes before the packs: 182 gives (182 - 2) / 18
    // = 10 packs, of which 8 hold text, or 96 bytes at 12 per pack.
    const int textPacks = std::max(packs - 2, 0);
    const int items = std::max(text.iLastTrack - text.iFirstTrack + 2, 0);  // the disc, then each track
    const size_t length = static_cast<size_t>(textPacks) * 12;
    const BYTE* bytes = &text.byText[0][0];
    int found = 0;
    size_t at = 0;
    // Texts are separated by zero bytes and may run on from one pack to the next, so the packs are
    // read as one stream: "AB", zero, zero, "C" yields the items "AB" and "C".
    while (found < items) {
        while (at < length && bytes[at] == 0) ++at;
        if (at >= length) return 0;
        // A text that reaches the end without a zero byte stops at the length, which is why the
        // copy gets a terminator of its own.
        const size_t end = std::find(bytes + at, bytes + length, BYTE{0}) - bytes;
        BYTE* item = new BYTE[end - at + 1];
        std::memcpy(item, bytes + at, end - at);
        item[end - at] = 0;
        strings[found++] = item;
        at = end;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------
// Errors

DWORD CCDRipper::GetDriveLastError()
{
    if (!m_pDrive) return 0xFFFFFFFF;
    // A stored error is handed out once and then cleared; after that the drive object is asked. A
    // stored 0 counts as none.
    if (m_dwStoredError) {
        const DWORD stored = m_dwStoredError;
        m_dwStoredError = 0;
        return stored;
    }
    return m_pDrive->GetDriveLastError();
}

void CCDRipper::SetDriveLastError(DWORD code)
{
    // Kept here as well as in the drive object, so the next GetDriveLastError returns this code
    // even if another command runs in between.
    m_dwStoredError = code;
    if (m_pDrive) m_pDrive->SetDriveLastError(code);
}
