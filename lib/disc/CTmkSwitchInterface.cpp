/*
 * Connects optical drives and sends each command to either the ASPI manager or SCSI pass-through.
 * The first InitializeInterface settles the platform, the ini policy and the log, and later calls
 * read that shared static state. ConnectDrive turns a request into a transport through
 * GetIniSetting, and the chosen connect method builds a handle and runs one INQUIRY to learn the
 * drive's kind. From then on the handle's byInterface steers ExecuteCommand, which holds the
 * process-wide lock while a transport method translates the command record and writes status,
 * sense and byte count back into it. A handle must end in DisconnectDrive, and the last
 * ReleaseInterface gives the transports back.
 */
#include "lib/disc/CTmkSwitchInterface.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/disc/CSendASPI.h"
#include "lib/disc/CSendSPTI.h"
#include "lib/disc/CSendSPTICmd.h"
#include "lib/disc/CTmkDebugFile.h"
#include "platform/ByteCodec.h"
#include "platform/PrivateProfile.h"
#include "platform/SysInfo.h"
#include "platform/Trace.h"
#include "platform/WinError.h"

namespace {

constexpr DWORD kClearBelowBytes = 2048;
// Serves as the buffer size, the transfer length and the CDB's allocation length. The last is a
// single byte, so the value must stay at or below 255.
constexpr DWORD kInquiryBytes = 56;
constexpr DWORD kInquiryTimeout = 3072;
constexpr char kSection[] = "DLL Setting";

using kelm::disc::DriveLog;
using kelm::disc::DriveLogTo;

}  // namespace

CRITICAL_SECTION& CTmkSwitchInterface::Lock()
{
    static CRITICAL_SECTION section;
    return section;
}

kelm::disc::StagingBuffer& CTmkSwitchInterface::Buffer()
{
    thread_local kelm::disc::StagingBuffer buffer;
    return buffer;
}

// Only the call that raises the count from 0 does the work; later ones just add a user. The
// transports come first because the adapter count that sets m_blASPI is asked of the ASPI layer.
void CTmkSwitchInterface::InitializeInterface()
{
    if (m_iInstanceNum++ != 0) return;
    CSendASPI::InitializeASPI();
    CSendSPTI::InitializeSPTI();
    Buffer().Free();
    OSVERSIONINFOA version = {};
    // GetVersionExA fails unless the structure's size is filled in first; the platform would then
    // stay 0, and ConnectDriveBySPTI refuses to connect on that value.
    version.dwOSVersionInfoSize = sizeof version;
    m_stOSVersionInfo = 0;
    if (GetVersionExA(&version)) {
        if (version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) m_stOSVersionInfo = 1;
        if (version.dwPlatformId == VER_PLATFORM_WIN32_NT) m_stOSVersionInfo = 2;
    }
    m_blASPI = CSendASPI::GetAdapters() >= 0;
    m_atcIniPath = kelm::disc::ProgramFolderFile("WinTDC.ini");
    m_atcLogPath = kelm::disc::ProgramFolderFile("WinTDC.txt");
    m_iCmdType = 0;
    m_blDebugMsg = false;
    if (!m_atcIniPath.empty()) {
        m_iCmdType = static_cast<int>(GetPrivateProfileIntA(kSection, "CMD Type", 0, m_atcIniPath.c_str()));
        if (GetPrivateProfileIntA(kSection, "File log", 0, m_atcIniPath.c_str()) != 0) {
            CTmkDebugFile::StartDebugFile(m_atcLogPath.c_str());
            // Logging counts as on only when the log reports itself open after the start, so a log
            // that could not be opened leaves the flag false.
            m_blDebugMsg = CTmkDebugFile::CheckLog() != 0;
        }
    }
}

// A call without a matching InitializeInterface returns at once, so the count never drops below 0
// here. The teardown runs on the step from 1 to 0.
void CTmkSwitchInterface::ReleaseInterface()
{
    if (m_iInstanceNum <= 0) return;
    if (m_iInstanceNum-- == 1) DestroyInterface();
}

void CTmkSwitchInterface::DestroyInterface()
{
    // The transports are given back as taken, so users of their own keep them.
    if (m_iInstanceNum >= 0) {
        CSendASPI::ReleaseASPI();
        CSendSPTI::ReleaseSPTI();
    }
    // The buffer is thread-local, so this frees only the calling thread's own.
    Buffer().Free();
    // The exchange reads and clears the flag in one step, so the log is stopped only if it was on,
    // and a second teardown does not stop it again.
    if (m_blDebugMsg.exchange(false)) CTmkDebugFile::StopDebugFile();
    m_iInstanceNum = 0;
    m_blASPI = 0;
}

int CTmkSwitchInterface::CheckInterface()
{
    if (m_stOSVersionInfo == 1) return CSendASPI::CheckASPI() >= 0;
    return 1;
}

BYTE CTmkSwitchInterface::GetIniSetting(BYTE requested)
{
    // Platform 0 means neither Windows family was recognised. Policies 0 and 1 then hand the
    // request back as it came, so a request of 15 stays 15 and ConnectDrive connects nothing. On
    // the NT family under policy 0, 15 becomes 2 while an explicit 1 stays 1.
    const BYTE platform = m_stOSVersionInfo == 1 ? kTdcInterfaceAspi : m_stOSVersionInfo == 2 ? kTdcInterfaceSpti : 0;
    switch (m_iCmdType) {
    case 0: return requested == kTdcInterfaceAuto && platform ? platform : requested;
    case 1: return platform ? platform : requested;
    case 2: return kTdcInterfaceAspi;
    case 3: return kTdcInterfaceSpti;
    default: return requested;
    }
}

int CTmkSwitchInterface::GetAdapters() { return CSendASPI::GetAdapters(); }

int CTmkSwitchInterface::GetTargets(int adapter)
{
    SRB_HAInquiry inquiry = {};
    inquiry.SRB_HaId = static_cast<BYTE>(adapter);
    return CSendASPI::HostAdapterInquiry(&inquiry) ? inquiry.HA_SCSI_ID : -1;
}

// Overwrites the record without releasing anything, so it suits only a record that owns no device
// or inquiry buffer. The result has interface 0, which ExecuteCommand sends nowhere, and drive
// kind 0, which is the ATAPI code and not the unknown one.
void CTmkSwitchInterface::InitDriveHandle(TDC_DRIVE_HANDLE* handle)
{
    if (handle) *handle = TDC_DRIVE_HANDLE{};
}

// Judges by the version bits of byte 2 and the high nibble of byte 3. Bytes 02 02 give SCSI and 00
// 21 give ATAPI; 05 32 has both a version and a high nibble set, so it is unknown, as is a reply
// of zeros.
BYTE CTmkSwitchInterface::KindFromInquiry(const BYTE* inquiry)
{
    const int ansi = inquiry[2] & 0x07;
    if (ansi != 0 && inquiry[3] < 16) return kTdcDriveScsi;
    if (ansi == 0 && inquiry[3] >= 16) return kTdcDriveAtapi;
    return kTdcDriveUnknown;
}

// The connection's INQUIRY into the handle's buffer; a failure leaves it zeroed.
bool CTmkSwitchInterface::RunInquiry(TDC_DRIVE_HANDLE* handle)
{
    TDC_DRIVE_CMDINFO cmd = {};
    cmd.byDirection = kTdcDataIn;
    cmd.dwDataLength = kInquiryBytes;
    // The reply goes into the handle's own buffer, not the thread's transfer buffer, so it stays
    // readable for as long as the drive is connected.
    cmd.pbBuffer = handle->pbInquiry;
    cmd.byCdbLength = 6;
    cmd.byCdb[0] = 0x12;
    cmd.byCdb[4] = kInquiryBytes;
    // Cleared beforehand so that a reply shorter than 56 bytes ends in zeros.
    std::memset(handle->pbInquiry, 0, kInquiryBytes);
    if (ExecuteCommand(handle, &cmd, kInquiryTimeout)) {
        handle->byDriveKind = KindFromInquiry(handle->pbInquiry);
        return true;
    }
    // A failed command may still have moved some bytes, so the buffer is cleared again and nobody
    // reads a partial reply.
    std::memset(handle->pbInquiry, 0, kInquiryBytes);
    handle->byDriveKind = kTdcDriveUnknown;
    return false;
}

TDC_DRIVE_HANDLE* CTmkSwitchInterface::ConnectDrive(char letter, int adapter, int target, int lun, BYTE requested)
{
    TDC_DRIVE_HANDLE* handle = nullptr;
    // The mask drops the option nibble, so 0x2F is treated as 15.
    switch (GetIniSetting(requested & 0x0F)) {
    case kTdcInterfaceAspi: handle = ConnectDriveByASPI(adapter, target, lun); break;
    case kTdcInterfaceSpti: handle = ConnectDriveBySPTI(letter); break;
    default: break;
    }
    DriveLog(DriveLogTo::FileAndTrace, handle ? "ConnectDrive(%c) OK!!" : "ConnectDrive(%c) NG!!", letter);
    return handle;
}

TDC_DRIVE_HANDLE* CTmkSwitchInterface::ConnectDriveByASPI(int adapter, int target, int lun)
{
    if (!m_blASPI) return nullptr;
    auto* handle = new TDC_DRIVE_HANDLE{};  // freed by DisconnectDrive
    handle->byInterface = kTdcInterfaceAspi;
    handle->iHostAdapter = adapter;
    handle->iTarget = target;
    handle->iLun = lun;
    handle->hDevice = INVALID_HANDLE_VALUE;
    SRB_HAInquiry inquiry = {};
    inquiry.SRB_HaId = static_cast<BYTE>(adapter);
    if (!CSendASPI::HostAdapterInquiry(&inquiry)) {
        delete handle;
        return nullptr;
    }
    handle->iAdapterCount = inquiry.HA_Count;
    handle->wAlignmentMask = kelm::platform::LoadLe16(inquiry.HA_Unique);
    // The fourth byte of HA_Unique is the adapter's target limit. A reported 0 becomes 8, while 16
    // stays 16.
    handle->iTargetCount = std::max<int>(inquiry.HA_Unique[3], 8);
    handle->pbInquiry =
        kelm::disc::AllocateAligned(kInquiryBytes, handle->wAlignmentMask, &handle->pvInquiryAllocation);
    if (!handle->pbInquiry) {
        delete handle;
        return nullptr;
    }
    // The result is ignored on purpose of the return value: a drive that fails INQUIRY still gives
    // a handle, with kind unknown and a zeroed reply, so non-null does not prove that a device
    // answered.
    RunInquiry(handle);
    return handle;
}

TDC_DRIVE_HANDLE* CTmkSwitchInterface::ConnectDriveBySPTI(char letter)
{
    if (m_stOSVersionInfo == 1) {
        DriveLog(DriveLogTo::FileAndTrace, "Windows 98 (%d)!!", 1);
        return nullptr;
    }
    if (m_stOSVersionInfo != 2) {
        DriveLog(DriveLogTo::FileAndTrace, "Not Support OS !!");
        return nullptr;
    }
    DriveLog(DriveLogTo::FileAndTrace, "Windows NT/2000/XP (%d)!!", 2);
    auto* handle = new TDC_DRIVE_HANDLE{};  // freed by DisconnectDrive
    handle->byInterface = kTdcInterfaceSpti;
    handle->cDriveLetter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    IO_SCSI_CAPABILITIES capabilities = {};
    handle->hDevice = CSendSPTI::CreateDrive(handle->cDriveLetter, &capabilities);
    if (handle->hDevice == INVALID_HANDLE_VALUE) {
        DriveLog(DriveLogTo::FileAndTrace, "CreateDrive(%c) Error!!", handle->cDriveLetter);
        DriveLog(DriveLogTo::FileAndTrace, "(%c) Error!! Ret = %d HANDLE = %d", handle->cDriveLetter, 0, -1);
        delete handle;
        return nullptr;
    }
    handle->cLastLetter = 'Z';
    handle->wAlignmentMask = static_cast<WORD>(capabilities.AlignmentMask);
    handle->pbInquiry =
        kelm::disc::AllocateAligned(kInquiryBytes, handle->wAlignmentMask, &handle->pvInquiryAllocation);
    if (!handle->pbInquiry) {
        DriveLog(DriveLogTo::FileAndTrace, "AllocateAlignedBuffer(%c) Error!!", handle->cDriveLetter);
        CSendSPTI::CloseDrive(handle->hDevice);
        delete handle;
        return nullptr;
    }
    // As on the ASPI side, a failed INQUIRY keeps the connection; only the log line differs.
    if (!RunInquiry(handle)) {
        DriveLog(DriveLogTo::FileAndTrace, "ExecuteCommand(%c) Error!!", handle->cDriveLetter);
        return handle;
    }
    // Indexed by drive kind, so the order must follow kTdcDriveAtapi, kTdcDriveScsi and
    // kTdcDriveUnknown (0, 1, 2). KindFromInquiry returns no other value.
    static const char* const kKinds[] = {"(%c) ATAPI !!", "(%c) SCSI !!", "(%c) UNKNOW !!"};
    DriveLog(DriveLogTo::FileAndTrace, kKinds[handle->byDriveKind], handle->cDriveLetter);
    return handle;
}

void CTmkSwitchInterface::DisconnectDrive(TDC_DRIVE_HANDLE* handle)
{
    if (!handle) return;
    if (handle->byInterface == kTdcInterfaceSpti) CSendSPTI::CloseDrive(handle->hDevice);
    // The aligned pointer may lie inside its allocation, so the allocation's own pointer is the
    // one to free.
    kelm::disc::FreeAlignedAllocation(handle->pvInquiryAllocation);
    delete handle;  // made by ConnectDriveBy...
}

BYTE* CTmkSwitchInterface::GetAlignedBuffer(DWORD size, WORD mask) { return Buffer().Get(size, mask, kClearBelowBytes); }

int CTmkSwitchInterface::ExecuteCommand(TDC_DRIVE_HANDLE* handle, TDC_DRIVE_CMDINFO* cmd, DWORD timeout)
{
    if (!handle || !cmd) return 0;
    kelm::platform::CriticalSectionGuard hold(Lock());
    m_bExeCmd = cmd->byCdb[0];
    // Reset before the direction check, so a command that is refused reports no bytes moved.
    cmd->dwTransferred = 0;
    int result = 0;
    const BYTE direction = cmd->byDirection;
    const bool directionOk =
        direction == kTdcNoData || direction == kTdcDataIn || direction == kTdcDataOut || direction == kTdcNoDataToo;
    if (directionOk && handle->byInterface == kTdcInterfaceAspi) result = ExecuteASPICommand(handle, cmd, timeout);
    if (directionOk && handle->byInterface == kTdcInterfaceSpti) result = ExecuteSPTICommand(handle, cmd, timeout);
    int kind = 2;
    // The low nibble of sense byte 2 is the sense key. With a key the log shows the sense bytes
    // (kind 4). Without one the target status is cleared and the log shows the host status (kind
    // 2). The result is left as the transport gave it.
    if (cmd->byTargetStatus != 0 && (cmd->bySense[2] & 0x0F) != 0)
        kind = 4;
    else if (cmd->byTargetStatus != 0)
        cmd->byTargetStatus = 0;
    if (!result && m_blDebugMsg) OutputErrorMsg(cmd, kind);
    return result;
}

int CTmkSwitchInterface::ExecuteASPICommand(TDC_DRIVE_HANDLE* handle, TDC_DRIVE_CMDINFO* cmd, DWORD timeout)
{
    SRB_ExecSCSICmd request = {};
    request.SRB_HaId = static_cast<BYTE>(handle->iHostAdapter);
    request.SRB_Target = static_cast<BYTE>(handle->iTarget);
    request.SRB_Lun = static_cast<BYTE>(handle->iLun);
    // The direction codes are the ASPI flag values themselves, so they need no translation here,
    // unlike in ExecuteSPTICommand.
    request.SRB_Flags = cmd->byDirection;
    request.SRB_BufLen = cmd->dwDataLength;
    request.SRB_BufPointer = cmd->pbBuffer;
    request.SRB_SenseLen = sizeof cmd->bySense;
    request.SRB_CDBLen = cmd->byCdbLength;
    std::memcpy(request.CDBByte, cmd->byCdb, sizeof request.CDBByte);
    const int result = CSendASPI::ExecuteCommand(&request, timeout);
    cmd->byTransportStatus = kelm::platform::LoadAspiStatus(&request);
    cmd->byHostStatus = request.SRB_HaStat;
    cmd->byTargetStatus = request.SRB_TargStat;
    std::memcpy(cmd->bySense, request.SenseArea, sizeof cmd->bySense);
    // The length field starts as the requested size, so it counts as bytes moved only when the
    // request completed or the target returned a status. If 2048 were asked and the request failed
    // without a target status, the field could still say 2048, and 0 is reported instead.
    const bool cameBack = cmd->byTransportStatus == SS_COMP || cmd->byTargetStatus != 0;
    cmd->dwTransferred = cameBack ? std::min(request.SRB_BufLen, cmd->dwDataLength) : 0;
    return result;
}

int CTmkSwitchInterface::ExecuteSPTICommand(TDC_DRIVE_HANDLE* handle, TDC_DRIVE_CMDINFO* cmd, DWORD timeout)
{
    UCHAR dataIn = SCSI_IOCTL_DATA_UNSPECIFIED;
    switch (cmd->byDirection) {
    case kTdcNoData:
    case kTdcNoDataToo: break;
    case kTdcDataIn: dataIn = SCSI_IOCTL_DATA_IN; break;
    case kTdcDataOut: dataIn = SCSI_IOCTL_DATA_OUT; break;
    default: return 0;
    }
    SCSI_PASS_THROUGH_DIRECT_WITH_BUFFER request = kelm::disc::MakePassThrough(
        std::span<const BYTE>(cmd->byCdb, std::min<size_t>(cmd->byCdbLength, 16)), dataIn, cmd->pbBuffer,
        cmd->dwDataLength, timeout);
    // Clears any error left by an earlier call, so the code read after a failure belongs to this
    // request; if none was set, ERROR_GEN_FAILURE stands in and the failure never shows as 0.
    SetLastError(0);
    const int result = CSendSPTI::ExecuteCommand(handle->hDevice, &request);
    const kelm::disc::mmc::Outcome outcome = kelm::disc::PassThroughOutcome(request, result, cmd->dwDataLength);
    cmd->byTargetStatus = request.sptd.ScsiStatus;
    std::memcpy(cmd->bySense, request.ucSenseBuf, sizeof cmd->bySense);
    cmd->dwTransferred = outcome.moved;
    if (!outcome.completed) {
        const DWORD error = GetLastError() ? GetLastError() : ERROR_GEN_FAILURE;
        // The OS error is spread over the three status bytes, replacing the SCSI status stored
        // above. Error 1117 (0x45D) gives transport 0x5D, host 0x04 and target 0, so
        // ExecuteCommand then picks kind 2.
        cmd->byTransportStatus = static_cast<BYTE>(error);
        cmd->byHostStatus = static_cast<BYTE>(error >> 8);
        cmd->byTargetStatus = static_cast<BYTE>(error >> 16);
    }
    return result;
}

int CTmkSwitchInterface::DeviceReset(TDC_DRIVE_HANDLE* handle, DWORD timeout)
{
    if (!handle) return 0;
    kelm::platform::CriticalSectionGuard hold(Lock());
    if (handle->byInterface != kTdcInterfaceAspi) return 0;
    SRB_BusDeviceReset reset = {};
    reset.SRB_HaId = static_cast<BYTE>(handle->iHostAdapter);
    reset.SRB_Target = static_cast<BYTE>(handle->iTarget);
    reset.SRB_Lun = static_cast<BYTE>(handle->iLun);
    return CSendASPI::ResetDevice(&reset, timeout);
}

// Builds both lines before writing either. The INQUIRY above would appear as 12,00,00,00,38,00.
// ExecuteCommand passes only kinds 2 and 4.
void CTmkSwitchInterface::OutputErrorMsg(const TDC_DRIVE_CMDINFO* cmd, int kind)
{
    std::string cdb;
    char part[64];
    for (int i = 0; i < cmd->byCdbLength && i < 16; ++i) {
        std::snprintf(part, sizeof part, i ? ",%02x" : "%02x", cmd->byCdb[i]);
        cdb += part;
    }
    cdb += "\r\n";
    std::string detail;
    switch (kind) {
    case 1: std::snprintf(part, sizeof part, "  - : SRB Status %02x\r\n", cmd->byTransportStatus); detail = part; break;
    case 2: std::snprintf(part, sizeof part, "  - : Host Adapter Error %02x\r\n", cmd->byHostStatus); detail = part; break;
    case 4:
        detail = "  - : Sense Code ";
        for (int i = 0; i < 14; ++i) {
            std::snprintf(part, sizeof part, i ? ",%02x" : "%02x", cmd->bySense[i]);
            detail += part;
        }
        detail += "\r\n";
        break;
    default: std::snprintf(part, sizeof part, "  - : Error Status %d\n", kind); detail = part; break;
    }
    for (const std::string* line : {&cdb, &detail}) {
        kelm::platform::TraceFormat("%s", line->c_str());
        if (m_blDebugMsg) CTmkDebugFile::OutputDebugStringA(line->c_str());
    }
}

// Waits for a running command to finish, since the lock is shared with ExecuteCommand. A null
// handle, or one with neither interface, gives 0xFFFFFFFF.
DWORD CTmkSwitchInterface::GetDriveLastError(TDC_DRIVE_HANDLE* handle)
{
    kelm::platform::CriticalSectionGuard hold(Lock());
    if (handle && handle->byInterface == kTdcInterfaceAspi) return CSendASPI::GetAspiLastError();
    if (handle && handle->byInterface == kTdcInterfaceSpti) return CSendSPTI::GetSptiLastError();
    return 0xFFFFFFFF;
}

// Sets the code in both transports, as there is no handle to choose one by.
void CTmkSwitchInterface::SetDriveLastError(DWORD code)
{
    CSendASPI::SetAspiLastError(code);
    CSendSPTI::SetSptiLastError(code);
}

