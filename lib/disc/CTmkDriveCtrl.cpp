/*
 * Gives one connected drive a locked front: each command takes the object's lock, checks that a
 * handle is present and passes it to CTmkSendCmd or CTmkSwitchInterface. Connecting stores the
 * handle those commands share, and disconnecting clears it, so a command on an unconnected object
 * returns 0. The drive search works apart from that handle, with a find record of its own, and
 * fills in the letter or address the search itself did not give. Write10 differs from the other
 * commands in that it repeats a write the drive is too busy to take.
 */
#include "lib/disc/CTmkDriveCtrl.h"

#include <cctype>
#include <cstring>

#include "lib/disc/CSendASPI.h"
#include "lib/disc/CTmkDataConvert.h"
#include "lib/disc/CTmkDebugFile.h"
#include "platform/Trace.h"

using kelm::platform::CriticalSectionGuard;

namespace {

// The cast matters: toupper is undefined for negative values, which a plain char above 127 can
// have.
char Upper(char letter)
{
    return static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
}

// Sense 2/04/08 is the MMC answer of a drive that is still writing and cannot take the command
// yet. Write10 repeats only on this one; any other sense ends it.
bool LongWriteInProgress(const SENSEKEY& sense)
{
    return sense.iSenseKey == 2 && sense.iAsc == 4 && sense.iAscq == 8;
}

}  // namespace

CTmkDriveCtrl::CTmkDriveCtrl() { InitializeTmkDriveCtrl(); }

CTmkDriveCtrl::~CTmkDriveCtrl() { ReleaseTmkDriveCtrl(); }

void CTmkDriveCtrl::InitializeTmkDriveCtrl()
{
    // The flag keeps a repeated call from initializing a live critical section a second time.
    if (!m_blLock) {
        InitializeCriticalSection(&m_stLock);
        m_blLock = true;
    }
    CTmkSwitchInterface::InitializeInterface();
}

// The order counts: disconnecting enters the lock, so it must come before the lock is deleted, and
// the interface is released only once the handle is back. On a second call DisconnectDrive sees
// the cleared flag and returns.
void CTmkDriveCtrl::ReleaseTmkDriveCtrl()
{
    DisconnectDrive();
    if (m_blLock) {
        DeleteCriticalSection(&m_stLock);
        m_blLock = false;
    }
    CTmkSwitchInterface::ReleaseInterface();
}

// Only 1 enters; every other value leaves, so each leave must follow an enter on the same thread.
// A thread holding the lock may still call this object's commands, since a critical section lets
// its owner enter again. Other threads wait, which makes a run of commands uninterrupted.
void CTmkDriveCtrl::CriticalSectionLock(int enter)
{
    if (enter == 1)
        EnterCriticalSection(&m_stLock);
    else
        LeaveCriticalSection(&m_stLock);
}

// The connection is made outside the lock, which is held just to store the handle and letter
// together. If no handle comes back, both keep their former values.
int CTmkDriveCtrl::Connect(char letter, int adapter, int target, int lun, BYTE transport)
{
    TDC_DRIVE_HANDLE* handle = CTmkSwitchInterface::ConnectDrive(letter, adapter, target, lun, transport);
    if (!handle) return 0;
    CriticalSectionGuard hold(m_stLock);
    m_pHandle = handle;
    m_cDriveLetter = letter;
    return 1;
}

int CTmkDriveCtrl::ConnectDrive(char letter, BYTE request)
{
    // A connected object keeps its drive: checked first, so that a refused call changes
    // nothing (not even the ASPI manager's state).
    if (ConnectCheckDrive()) return Upper(letter) == Upper(m_cDriveLetter) ? 1 : 0;
    const BYTE transport = CTmkSwitchInterface::GetIniSetting(request);
    int adapter = 0, target = 0, lun = 0;
    // Only ASPI reaches a drive by its address, so only here must the conversion succeed. With
    // another transport the address passed on is 0, 0, 0 and the letter names the drive.
    if (transport == kTdcInterfaceAspi) {
        CSendASPI::ResetASPI();
        if (!CTmkDataConvert::ConvertDriveId(letter, &adapter, &target, &lun)) {
            kelm::disc::DriveLog(kelm::disc::DriveLogTo::File, "ConvertDriveId(%c) Error!!", letter);
            return 0;
        }
    }
    return Connect(letter, adapter, target, lun, transport);
}

// Here a connected object refuses every call, even one for the same address. The call has no
// letter to give, so 'a' is passed and stored in its place.
int CTmkDriveCtrl::ConnectDrive(int adapter, int target, int lun, BYTE request)
{
    if (ConnectCheckDrive()) return 0;
    const BYTE transport = CTmkSwitchInterface::GetIniSetting(request);
    return Connect('a', adapter, target, lun, transport);
}

int CTmkDriveCtrl::ConnectCheckDrive() const { return m_pHandle != nullptr; }

void CTmkDriveCtrl::DisconnectDrive()
{
    // Without an initialized lock there is nothing to enter, so a call after ReleaseTmkDriveCtrl
    // must end here.
    if (!m_blLock) return;
    CriticalSectionGuard hold(m_stLock);
    CTmkSwitchInterface::DisconnectDrive(m_pHandle);
    m_pHandle = nullptr;
    m_cDriveLetter = 0;
}

BYTE CTmkDriveCtrl::GetDeviceInterface()
{
    CriticalSectionGuard hold(m_stLock);
    return m_pHandle ? m_pHandle->byDriveKind : kTdcDriveUnknown;
}


namespace {

// The request byte is the caller's input and has to survive the clearing, as CompleteIdentity
// reads it later. The address is set to -1 because 0 is a valid adapter, target and LUN.
void ClearInfo(TDC_DRIVE_INFO* info)
{
    const BYTE request = info->byRequest;
    std::memset(info, 0, sizeof *info);
    info->byRequest = request;
    info->iHostAdapter = info->iTarget = info->iLun = -1;
}

}  // namespace

// Request 0 asks for the letter, 1 for the address and 2 for both. The letter comes first because
// the address is looked up from it: with request 2 and neither known, the handle gives the letter
// and the letter then gives the address. A lookup that fails leaves its fields as ClearInfo set
// them, 0 or -1.
void CTmkDriveCtrl::CompleteIdentity(const TDC_DRIVE_FIND* find, TDC_DRIVE_INFO* info)
{
    const BYTE request = info->byRequest;
    if ((request == 0 || request == 2) && info->cDriveLetter == 0 && find->pHandle) {
        char letter = 0;
        if (CTmkDataConvert::ConvertDriveLetter(find->pHandle->iHostAdapter, find->pHandle->iTarget,
                                                find->pHandle->iLun, &letter))
            info->cDriveLetter = Upper(letter);
    }
    if ((request == 1 || request == 2) && info->iHostAdapter < 0 && info->cDriveLetter) {
        int adapter = 0, target = 0, lun = 0;
        if (CTmkDataConvert::ConvertDriveId(info->cDriveLetter, &adapter, &target, &lun)) {
            info->iHostAdapter = adapter;
            info->iTarget = target;
            info->iLun = lun;
        }
    }
}

// A letter limits where the search starts: its drive is connected, handed to CTmkSendCmd and
// disconnected again whether or not a drive was found. With a null or empty letter the search gets
// a null start. The object's own handle and lock are not used, so this works on an unconnected
// object.
TDC_DRIVE_FIND* CTmkDriveCtrl::FindFirstDrive(const char* letter, TDC_DRIVE_INFO* info, BYTE request)
{
    if (!info) return nullptr;
    ClearInfo(info);
    TDC_DRIVE_HANDLE* start = nullptr;
    if (letter && *letter) {
        // The low four bits of the request choose the transport and the high four go along
        // unchanged. With 0x12, the 2 goes to GetIniSetting and 0x10 is joined to its answer.
        const BYTE transport = CTmkSwitchInterface::GetIniSetting(request & 0x0F);
        int adapter = 0, target = 0, lun = 0;
        // When CheckASPI is negative the lookup is skipped and the address stays 0, 0, 0. A failed
        // lookup is logged for each transport but ends the search only for ASPI.
        if (CSendASPI::CheckASPI() >= 0 && !CTmkDataConvert::ConvertDriveId(*letter, &adapter, &target, &lun)) {
            kelm::disc::DriveLog(kelm::disc::DriveLogTo::File, "ConvertDriveId(%c) Error!!", *letter);
            if (transport == kTdcInterfaceAspi) return nullptr;  // no address to start from
        }
        start = CTmkSwitchInterface::ConnectDrive(*letter, adapter, target, lun,
                                                  static_cast<BYTE>(transport | (request & 0xF0)));
        if (!start) return nullptr;
        // With the letter filled in now, CompleteIdentity need not search for it, unless the
        // search replaces it with 0.
        info->cDriveLetter = Upper(*letter);
    }
    TDC_DRIVE_FIND* find = CTmkSendCmd::FindFirstDrive(start, info, request);
    CTmkSwitchInterface::DisconnectDrive(start);
    if (find) CompleteIdentity(find, info);
    return find;
}

int CTmkDriveCtrl::FindNextDrive(TDC_DRIVE_FIND* find, TDC_DRIVE_INFO* info)
{
    if (!find || !info) return 0;
    // The record is cleared for each drive, so nothing of the previous one remains; after a
    // failure it stays cleared except for the request byte.
    ClearInfo(info);
    if (!CTmkSendCmd::FindNextDrive(find, info)) return 0;
    CompleteIdentity(find, info);
    return 1;
}

void CTmkDriveCtrl::FindDriveClose(TDC_DRIVE_FIND* find) { CTmkSendCmd::FindDriveClose(find); }

// Runs a caller-built command, with its data moved through an aligned buffer, since the caller's
// own may not meet the adapter's alignment mask. Data going out is copied in before the command,
// and data coming in is copied back after it. The lock is held throughout, so no other command of
// this object can use the buffer in between.
int CTmkDriveCtrl::ExecuteCommand(TDC_DRIVE_CMDINFO* cmd, DWORD timeout)
{
    if (!cmd) return 0;
    CriticalSectionGuard hold(m_stLock);
    if (!m_pHandle) return 0;
    BYTE* const own = cmd->pbBuffer;
    // A command without a buffer or with length 0 has nothing to align and goes through as it is.
    const bool staged = own && cmd->dwDataLength;
    if (staged) {
        BYTE* area = CTmkSwitchInterface::GetAlignedBuffer(cmd->dwDataLength, m_pHandle->wAlignmentMask);
        // This early return is harmless to the caller's record, because pbBuffer has not been
        // replaced yet.
        if (!area) return 0;
        if (cmd->byDirection == kTdcDataOut) std::memcpy(area, own, cmd->dwDataLength);
        cmd->pbBuffer = area;
    }
    const int done = CTmkSwitchInterface::ExecuteCommand(m_pHandle, cmd, timeout);
    if (staged) {
        // The copy uses the length as it stands after the command, and is made even when the
        // command failed. The caller's pointer must then be put back, or cmd would keep pointing
        // into the aligned buffer.
        if (cmd->byDirection == kTdcDataIn) std::memcpy(own, cmd->pbBuffer, cmd->dwDataLength);
        cmd->pbBuffer = own;
    }
    if (!done) kelm::platform::TraceFormat("ExecuteCommand() Error!!");
    return done;
}

// Holds the lock for the whole body, so the handle cannot be disconnected while a command uses it.
// The failure line is traced after the lock is free, so tracing does not hold up other threads. An
// unconnected object returns 0 without a trace line, which is how the two kinds of 0 differ in the
// trace.
template <class Body>
int CTmkDriveCtrl::Run(const char* failure, Body body)
{
    int done = 0;
    {
        CriticalSectionGuard hold(m_stLock);
        if (!m_pHandle) return 0;
        done = body(m_pHandle);
    }
    if (!done) kelm::platform::TraceFormat("%s", failure);
    return done;
}

// The first argument only makes the trace text: GetInquiry becomes "GetInquiry() Error!!". The
// second is the CTmkSendCmd call and must name the handle h, the lambda's parameter. Capturing by
// reference is enough because Run calls the body before it returns.
#define KELM_DRIVE_WRAPPER(name, call) \
    Run(#name "() Error!!\r\n", [&](TDC_DRIVE_HANDLE* h) { return CTmkSendCmd::call; })

int CTmkDriveCtrl::GetInquiry(INQFORM* inquiry, DWORD timeout)
{
    return KELM_DRIVE_WRAPPER(GetInquiry, GetInquiry(h, inquiry, timeout));
}
int CTmkDriveCtrl::GetDeviceType(BYTE* type, DWORD timeout)
{
    return KELM_DRIVE_WRAPPER(GetDeviceType, GetDeviceType(h, type, timeout));
}
int CTmkDriveCtrl::GetDriveParam(DRIVEPARAM* param, DWORD timeout)
{
    return KELM_DRIVE_WRAPPER(GetDriveParam, GetDriveParam(h, param, timeout));
}
int CTmkDriveCtrl::GetWriteSpeedPerformance(int* count, WRITESPEED* speeds, DWORD timeout)
{
    return Run("GetDriveParam() Error!!\r\n",
               [&](TDC_DRIVE_HANDLE* h) { return CTmkSendCmd::GetWriteSpeedPerformance(h, count, speeds, timeout); });
}
int CTmkDriveCtrl::SetWriteParam(const WRITEPARAM* param, DWORD timeout)
{
    return KELM_DRIVE_WRAPPER(SetWriteParam, SetWriteParam(h, param, timeout));
}
int CTmkDriveCtrl::SetInactivityTimerMultiplier(DWORD value, DWORD timeout)
{
    return KELM_DRIVE_WRAPPER(SetInactivityTimerMultiplier, SetInactivityTimerMultiplier(h, value, timeout));
}
int CTmkDriveCtrl::GetInactivityTimerMultiplier(DWORD* value, DWORD timeout)
{
    return KELM_DRIVE_WRAPPER(GetInactivityTimerMultiplier, GetInactivityTimerMultiplier(h, value, timeout));
}
int CTmkDriveCtrl::ModeSense10(BYTE* out, WORD length, int page, DWORD timeout)
{
    return KELM_DRIVE_WRAPPER(ModeSense10, ModeSense10(h, out, length, page, timeout));
}
int CTmkDriveCtrl::ModeSelect10(const BYTE* data, WORD length, DWORD timeout)
{
    return KELM_DRIVE_WRAPPER(ModeSelect10, ModeSelect10(h, data, length, timeout));
}
int CTmkDriveCtrl::PauseResume(int resume, DWORD timeout)
{
    return KELM_DRIVE_WRAPPER(PauseResume, PauseResume(h, resume, timeout));
}
int CTmkDriveCtrl::PlayAudio12(DWORD lba, DWORD length, DWORD timeout)
{
    return KELM_DRIVE_WRAPPER(PlayAudio12, PlayAudio12(h, lba, length, timeout));
}
int CTmkDriveCtrl::PlayAudioMSF(const MSF* start, const MSF* end, DWORD timeout)
{
    return KELM_DRIVE_WRAPPER(PlayAudioMSF, PlayAudioMSF(h, start, end, timeout));
}
int CTmkDriveCtrl::PlayAudioTrackIndex(int startTrack, int endTrack, DWORD timeout)
{
    return KELM_DRIVE_WRAPPER(PlayAudioTrackIndex, PlayAudioTrackIndex(h, startTrack, endTrack, timeout));
}
int CTmkDriveCtrl::PlayAudioTrackRelative12(int track, DWORD relLba, DWORD length, DWORD timeout)
{
    return KELM_DRIVE_WRAPPER(PlayAudioTrackRelative12, PlayAudioTrackRelative12(h, track, relLba, length, timeout));
}
int CTmkDriveCtrl::PlayScanStop(DWORD timeout)
{
    return KELM_DRIVE_WRAPPER(PlayScanStop, PlayScanStop(h, timeout));
}
int CTmkDriveCtrl::Scan(BYTE direction, DWORD lba, DWORD timeout)
{
    // The 0 marks the address as a block number; the MSF overload below passes 1 in its place.
    return KELM_DRIVE_WRAPPER(Scan, Scan(h, direction, lba, 0, timeout));
}
int CTmkDriveCtrl::Scan(BYTE direction, const MSF* msf, DWORD timeout)
{
    // The null check has to stand here, since the fields are read before Run is reached.
    if (!msf) return 0;
    // Minute, second and frame are packed from the high byte down: 10:30:15 gives 0x0A1E0F.
    const DWORD address = static_cast<DWORD>(msf->byMinute) << 16 | static_cast<DWORD>(msf->bySecond) << 8 |
                          msf->byFrame;
    return KELM_DRIVE_WRAPPER(Scan, Scan(h, direction, address, 1, timeout));
}
int CTmkDriveCtrl::PreventAllowMediumRemoval(BYTE prevent, DWORD timeout)
{
    return KELM_DRIVE_WRAPPER(PreventAllowMediumRemoval, PreventAllowMediumRemoval(h, prevent, timeout));
}
int CTmkDriveCtrl::Read10(void* out, DWORD lba, WORD blocks, WORD blockLength, DWORD timeout)
{
    return KELM_DRIVE_WRAPPER(Read10, Read10(h, out, lba, blocks, blockLength, timeout));
}
int CTmkDriveCtrl::ReadBuffer(void* out, int mode, DWORD offset, DWORD length, DWORD timeout)
{
    return KELM_DRIVE_WRAPPER(ReadBuffer, ReadBuffer(h, out, mode, offset, length, timeout));
}
int CTmkDriveCtrl::ReadCD(void* out, DWORD lba, WORD blocks, WORD blockLength, BYTE sectorType, BYTE flags,
                          BYTE subChannel, DWORD timeout)
{
    return KELM_DRIVE_WRAPPER(ReadCD, ReadCD(h, out, lba, blocks, blockLength, sectorType, flags, subChannel, timeout));
}
int CTmkDriveCtrl::ReadCDDA(void* out, DWORD lba, DWORD blocks, BYTE subCode, DWORD timeout)
{
    return KELM_DRIVE_WRAPPER(ReadCDDA, ReadCDDA(h, out, lba, blocks, subCode, timeout));
}
int CTmkDriveCtrl::ReadHeader(void* out, WORD length, DWORD lba, int msf, DWORD timeout)
{
    return KELM_DRIVE_WRAPPER(ReadHeader, ReadHeader(h, out, length, lba, msf, timeout));
}
int CTmkDriveCtrl::ReadSubChannel(void* out, WORD length, BYTE track, BYTE format, int msf, DWORD timeout)
{
    return KELM_DRIVE_WRAPPER(ReadSubChannel, ReadSubChannel(h, out, length, track, format, msf, timeout));
}
int CTmkDriveCtrl::ReadCurrentPosition(PLAYINFO* info, int msf, DWORD timeout)
{
    return KELM_DRIVE_WRAPPER(ReadCurrentPosition, ReadCurrentPosition(h, info, msf, timeout));
}
int CTmkDriveCtrl::ReadToc(void* out, WORD length, BYTE number, BYTE format, int msf, DWORD timeout)
{
    return KELM_DRIVE_WRAPPER(ReadToc, ReadToc(h, out, length, number, format, msf, timeout));
}
int CTmkDriveCtrl::ReadDiscToc(DISCTOC* toc, DWORD timeout)
{
    return KELM_DRIVE_WRAPPER(ReadDiscToc, ReadDiscToc(h, toc, timeout));
}
int CTmkDriveCtrl::ReadDiscPma(DISCTOC* toc, DWORD timeout)
{
    return KELM_DRIVE_WRAPPER(ReadDiscPma, ReadDiscPma(h, toc, timeout));
}
int CTmkDriveCtrl::ReadDiscAtip(DISCATIP* atip, DWORD timeout)
{
    return KELM_DRIVE_WRAPPER(ReadDiscAtip, ReadDiscAtip(h, atip, timeout));
}
int CTmkDriveCtrl::ReadDiscText(CDTEXTFRM* text, int block, DWORD timeout)
{
    return KELM_DRIVE_WRAPPER(ReadDiscText, ReadDiscText(h, text, block, timeout));
}
int CTmkDriveCtrl::RequestSense(SENSEKEY* key, DWORD timeout)
{
    return KELM_DRIVE_WRAPPER(RequestSense, RequestSense(h, key, timeout));
}
// The argument types choose the unit. Int values, which include plain literals such as 8 and 4,
// come here as speed factors; the kB/s form needs both values typed as WORD.
int CTmkDriveCtrl::SetReadWriteSpeed(int readX, int writeX, DWORD timeout)
{
    return KELM_DRIVE_WRAPPER(SetReadWriteSpeed, SetReadWriteSpeed(h, readX, writeX, timeout));
}
int CTmkDriveCtrl::SetReadWriteSpeed(WORD readKBs, WORD writeKBs, DWORD timeout)
{
    return KELM_DRIVE_WRAPPER(SetReadWriteSpeed, SetReadWriteSpeed(h, readKBs, writeKBs, timeout));
}
int CTmkDriveCtrl::StartStopUnit(BYTE loadStart, int immediate, DWORD timeout)
{
    return KELM_DRIVE_WRAPPER(StartStopUnit, StartStopUnit(h, loadStart, immediate, timeout));
}
int CTmkDriveCtrl::TestUnitRedy(SENSEKEY* key, DWORD timeout)
{
    // A drive that is not ready fails this as a matter of course, so a failure traces a single dot
    // instead of an error line.
    return Run(".", [&](TDC_DRIVE_HANDLE* h) { return CTmkSendCmd::TestUnitRedy(h, key, timeout); });
}
int CTmkDriveCtrl::WriteBuffer(const void* data, int mode, DWORD offset, DWORD length, DWORD timeout)
{
    return Run("@WriteBuffer() Error!!\r\n",
               [&](TDC_DRIVE_HANDLE* h) { return CTmkSendCmd::WriteBuffer(h, data, mode, offset, length, timeout); });
}
int CTmkDriveCtrl::Blank(DWORD address, BYTE type, int immediate, DWORD timeout)
{
    return KELM_DRIVE_WRAPPER(Blank, Blank(h, address, type, immediate, timeout));
}
// The lock is held until the call returns. If status is called meanwhile on this thread, it may
// use this object, as the owner can enter again; commands from other threads wait.
int CTmkDriveCtrl::HighSpeedEraseDisc(int noWait, IBlankStatus* status, DWORD timeout)
{
    return KELM_DRIVE_WRAPPER(HighSpeedEraseDisc, HighSpeedEraseDisc(h, noWait, status, timeout));
}
int CTmkDriveCtrl::LowSpeedEraseDisc(int noWait, IBlankStatus* status, DWORD timeout)
{
    return KELM_DRIVE_WRAPPER(LowSpeedEraseDisc, LowSpeedEraseDisc(h, noWait, status, timeout));
}
int CTmkDriveCtrl::CloseSession(int immediate, DWORD timeout)
{
    return KELM_DRIVE_WRAPPER(CloseSession, CloseSession(h, immediate, timeout));
}
int CTmkDriveCtrl::CloseTrack(BYTE track, int immediate, DWORD timeout)
{
    return KELM_DRIVE_WRAPPER(CloseTrack, CloseTrack(h, track, immediate, timeout));
}
int CTmkDriveCtrl::ReadDiscInfo(DISCINFO* info, DWORD timeout)
{
    return KELM_DRIVE_WRAPPER(ReadDiscInfo, ReadDiscInfo(h, info, timeout));
}
int CTmkDriveCtrl::ReadTrackInfo(TRACKINFO* info, DWORD number, int byTrack, DWORD timeout)
{
    return KELM_DRIVE_WRAPPER(ReadTrackInfo, ReadTrackInfo(h, info, number, byTrack, timeout));
}
int CTmkDriveCtrl::SendOPCInfo(void* buffer, WORD length, int doOpc, DWORD timeout)
{
    return KELM_DRIVE_WRAPPER(SendOPCInfo, SendOPCInfo(h, buffer, length, doOpc, timeout));
}
int CTmkDriveCtrl::Seek10(DWORD lba, DWORD timeout)
{
    return KELM_DRIVE_WRAPPER(Seek10, Seek10(h, lba, timeout));
}
int CTmkDriveCtrl::SynchronizeCache(int immediate, DWORD timeout)
{
    return KELM_DRIVE_WRAPPER(SynchronizeCache, SynchronizeCache(h, 0, 0, immediate, timeout));
}
int CTmkDriveCtrl::GotoReset(DWORD timeout)
{
    return Run("@GotoReset() Error!!\r\n", [&](TDC_DRIVE_HANDLE* h) { return CTmkSendCmd::GotoReset(h, timeout); });
}
int CTmkDriveCtrl::DeviceReset(DWORD timeout)
{
    return KELM_DRIVE_WRAPPER(DeviceReset, DeviceReset(h, timeout));
}

#undef KELM_DRIVE_WRAPPER

// Sends the write until it succeeds, fails for a reason other than a long write in progress, or
// the busy limit has passed. The caller's data must stay unchanged meanwhile, since each try sends
// it afresh. With a limit of 0 there is exactly one try.
int CTmkDriveCtrl::Write10(const void* data, DWORD lba, WORD blocks, WORD blockLength, DWORD timeout)
{
    const ULONGLONG started = GetTickCount64();
    for (;;) {
        SENSEKEY sense = {};
        DWORD limit = 0;
        {
            CriticalSectionGuard hold(m_stLock);
            // Checked on every pass, because the drive may be disconnected while the lock is free
            // between tries.
            if (!m_pHandle) return 0;
            // Read again on each pass, so SetBusyWriteLimit also affects a write that is already
            // being repeated.
            limit = m_dwBusyWriteLimitMs;
            if (CTmkSendCmd::Write10(m_pHandle, data, lba, blocks, blockLength, &sense, timeout)) return 1;
            // Kept on each failed try, busy ones included. A success leaves it alone, so after a
            // write that got through on a later try it still holds the last busy sense.
            m_stWriteSense = sense;
        }
        // A full buffer empties as the drive writes: send the same write again, with the
        // lock free so other commands on the drive run meanwhile, within the limit.
        if (!LongWriteInProgress(sense) || GetTickCount64() - started >= limit) break;
        Sleep(1);
    }
    kelm::platform::TraceFormat("@0Write10() Error!!");
    return 0;
}

DWORD CTmkDriveCtrl::GetDriveLastError()
{
    CriticalSectionGuard hold(m_stLock);
    // Without a handle there is no drive to ask, so the fixed code 5 is returned.
    if (!m_pHandle) return 5;
    return CTmkSwitchInterface::GetDriveLastError(m_pHandle);
}

void CTmkDriveCtrl::SetDriveLastError(DWORD code)
{
    CriticalSectionGuard hold(m_stLock);
    // On an unconnected object the code is dropped, and GetDriveLastError goes on returning 5.
    if (m_pHandle) CTmkSwitchInterface::SetDriveLastError(code);
}

// Returns a copy made under the lock, so a write failing on another thread cannot change it
// halfway. It tells about the last failed Write10 try, not about other commands.
SENSEKEY CTmkDriveCtrl::GetWriteSense()
{
    CriticalSectionGuard hold(m_stLock);
    return m_stWriteSense;
}

void CTmkDriveCtrl::SetBusyWriteLimit(DWORD milliseconds)
{
    CriticalSectionGuard hold(m_stLock);
    m_dwBusyWriteLimitMs = milliseconds;
}
