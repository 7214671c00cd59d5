// The real drive: a Linux SCSI device (/dev/srN or /dev/sgN) driven through the SG_IO
// ioctl. Internal to the drive directory; tests replace the system calls by a seam.
//
// Design notes:
// (1) The device opens O_RDWR|O_NONBLOCK, else O_RDONLY|O_NONBLOCK: NONBLOCK lets an empty
//     drive open, and a drive the user may only read still answers its reading commands.
// (2) The time-out handed to the kernel is never below 1,000 ms: 0 would be the kernel's
//     default (60 s, the shortest commands then waiting longest) and a few milliseconds
//     make the kernel abort and reset the drive.
// (3) A command came back (transportOk) when the ioctl worked, the host status is 0 and
//     the driver status has no bit but DRIVER_SENSE; sense, residual and the SCSI status
//     are then the device's. A host time-out sets timedOut and ERROR_SEM_TIMEOUT.
// (4) Alignment, address and bus are read once at open: the alignment from the block
//     queue's dma_alignment, the address from SCSI_IOCTL_GET_IDLUN (SG_GET_SCSI_ID for
//     /dev/sg), the bus from the device's sysfs path ("usb" in it: USB, "ata": IDE).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/WinTypes.h"
#include "platform/scsi/ScsiDevice.h"

namespace kelm::platform {

/// The system calls of the SG_IO backend. The default passes them to the kernel; a test
/// installs its own with ScopedSgIoSystem. Calls may come from any thread.
class SgIoSystem {
public:
    virtual ~SgIoSystem() = default;
    /// open(2): a descriptor, or -1 with errno set.
    virtual int Open(const char* path, int flags) noexcept;
    /// ioctl(2) with a pointer argument: 0 or more, or -1 with errno set.
    virtual int Ioctl(int fd, unsigned long request, void* argument) noexcept;
    virtual void Close(int fd) noexcept;
    /// The folder sysfs is mounted on ("/sys").
    virtual std::string SysfsRoot() const { return "/sys"; }
};

/// Installs a test's system calls for one scope (one at a time per process); devices
/// opened meanwhile keep using them for their whole life.
class ScopedSgIoSystem {
public:
    explicit ScopedSgIoSystem(SgIoSystem& system) noexcept;
    ~ScopedSgIoSystem();
    ScopedSgIoSystem(const ScopedSgIoSystem&) = delete;
    ScopedSgIoSystem& operator=(const ScopedSgIoSystem&) = delete;

private:
    SgIoSystem* m_previous;
};

/// Opens the device at a Linux path (design note 1); readWrite false opens read-only at
/// once. Null with the reason in *error (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED...).
/// *readOnly tells whether the read-only open was taken.
std::shared_ptr<ScsiDevice> OpenSgIoDevice(const std::string& path, bool readWrite, bool* readOnly,
                                           DWORD* error);

/// The Win32 code for an errno of a device call.
DWORD DeviceErrorFromErrno(int error) noexcept;

/// The drives Linux offers without a drive file: each sr block device under the sysfs
/// root, as "/dev/srN", in number order.
std::vector<std::string> ListSgIoDrives();

}  // namespace kelm::platform
