/*
 * Opens drives by letter and passes single SCSI requests to the device behind a handle, turning
 * each result back into the caller's record. A process-wide count of references switches the
 * transport on at the first and off at the last; while it is off, opening and sending are refused
 * before the lock is taken. ExecuteCommand rewrites the record it is given, so its fields mean
 * different things before and after the call.
 */
#include "lib/disc/CSendSPTI.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/WinError.h"
#include "platform/scsi/ScsiDrives.h"

namespace {

constexpr DWORD kClearBelowBytes = 1024;

kelm::platform::ScsiDirection DirectionOf(UCHAR dataIn)
{
    switch (dataIn) {
    case SCSI_IOCTL_DATA_IN: return kelm::platform::ScsiDirection::In;
    case SCSI_IOCTL_DATA_OUT: return kelm::platform::ScsiDirection::Out;
    default: return kelm::platform::ScsiDirection::None;
    }
}

}  // namespace

CRITICAL_SECTION& CSendSPTI::Lock()
{
    static CRITICAL_SECTION section;
    return section;
}

void CSendSPTI::InitializeSPTI()
{
    if (m_iInstanceNum++ == 0) m_blSPTI = 1;
}

void CSendSPTI::ReleaseSPTI()
{
    // DestroySPTI sets the count to 0 while objects may still exist; their later destructors end
    // here instead of driving it negative.
    if (m_iInstanceNum <= 0) return;
    if (m_iInstanceNum-- == 1) DestroySPTI();
}

void CSendSPTI::DestroySPTI()
{
    m_stBuffer.Free();
    m_iInstanceNum = 0;
    m_blSPTI = 0;
}

HANDLE CSendSPTI::CreateDrive(char letter, IO_SCSI_CAPABILITIES* capabilities)
{
    if (!m_blSPTI) return INVALID_HANDLE_VALUE;
    kelm::platform::CriticalSectionGuard hold(Lock());
    HANDLE drive = kelm::platform::OpenScsiDrive(letter, TRUE);
    if (drive == INVALID_HANDLE_VALUE) drive = kelm::platform::OpenScsiDrive(letter, FALSE);
    if (drive == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
    if (capabilities) {
        *capabilities = IO_SCSI_CAPABILITIES{};
        capabilities->Length = sizeof(IO_SCSI_CAPABILITIES);
        // When the lookup finds no device the mask stays 0 and the handle is still returned.
        if (const std::shared_ptr<kelm::platform::ScsiDevice> device = kelm::platform::LookupScsiDevice(drive))
            capabilities->AlignmentMask = device->AlignmentMask();
    }
    return drive;
}

void CSendSPTI::CloseDrive(HANDLE drive)
{
    if (drive != INVALID_HANDLE_VALUE && drive != nullptr) CloseHandle(drive);
}

int CSendSPTI::ExecuteCommand(HANDLE drive, SCSI_PASS_THROUGH_DIRECT_WITH_BUFFER* request)
{
    if (!m_blSPTI || !request) return 0;
    const std::shared_ptr<kelm::platform::ScsiDevice> device = kelm::platform::LookupScsiDevice(drive);
    if (!device) return 0;
    kelm::platform::CriticalSectionGuard hold(Lock());
    SCSI_PASS_THROUGH_DIRECT& sptd = request->sptd;
    // 60,000 becomes 58 here and the device gets 58,000 ms; 1,023 becomes 0 and is raised to 1,000
    // ms. Sending the same record again would shift 58 down to 0.
    sptd.TimeOutValue >>= 10;
    const DWORD timeoutMs = std::max<DWORD>(sptd.TimeOutValue * 1000u, kMinimumDeviceTimeoutMs);
    const size_t cdbLength = std::min<size_t>(sptd.CdbLength, sizeof sptd.Cdb);
    const kelm::platform::ScsiResult result = device->Execute(
        std::span<const BYTE>(sptd.Cdb, cdbLength), DirectionOf(sptd.DataIn), sptd.DataBuffer, sptd.DataTransferLength,
        timeoutMs);
    // This path leaves status, length and sense as the caller set them, so a status zeroed
    // beforehand still reads 0 and marks a request that never came back.
    if (!result.transportOk) {
        SetLastError(result.osError ? result.osError : result.timedOut ? ERROR_SEM_TIMEOUT : ERROR_IO_DEVICE);
        return 0;
    }
    sptd.ScsiStatus = result.scsiStatus;
    // A request for 2,048 bytes with a residual of 48 leaves 2,000. Capping the residual at the
    // length keeps the unsigned subtraction from wrapping.
    sptd.DataTransferLength -= std::min(sptd.DataTransferLength, result.residual);
    const size_t senseBytes =
        std::min<size_t>({sptd.SenseInfoLength, sizeof request->ucSenseBuf, size_t{result.senseLength}});
    // Clearing first removes sense left by an earlier use of the record, since fewer bytes than
    // the buffer holds may be copied.
    std::memset(request->ucSenseBuf, 0, sizeof request->ucSenseBuf);
    std::memcpy(request->ucSenseBuf, result.sense, senseBytes);
    return result.scsiStatus == kelm::platform::kScsiStatusGood ? 1 : 0;
}

BYTE* CSendSPTI::GetAlignedBuffer(DWORD size, WORD alignmentMask)
{
    return m_stBuffer.Get(size, alignmentMask, kClearBelowBytes);
}
