// The drive directory: SCSI devices by drive letter, as Windows offers "\\.\E:". A letter
// leads to a real drive (SG_IO), the emulated MMC drive or an iSCSI unit; the disc layer
// opens it and sends commands without knowing which.
//
// Design notes:
// (1) The mapping lives in a small INI file: $KELM_DRIVES, else "drives.ini" in the
//     settings folder. Section [Drives] maps letters (any case) to "/dev/..." device
//     paths, "emulator" (its own section, named by the letter, holds the image folder and
//     the identity) or "iscsi://host:port/target/lun". Without a file each /dev/srN gets
//     a letter, from D on. A line that names no letter, or no device of these forms, is
//     traced and skipped, as is a second line for a letter already mapped.
// (2) The file is read at the first call and kept; ReloadScsiDrives forgets it. Letters a
//     test registers (ScopedScsiDrive) stand before those of the file.
// (3) An opened drive is a HANDLE of the handle table (CloseHandle closes it). An emulated
//     drive is one device for all its handles, so its disc persists between opens; every
//     open of a real drive has its own descriptor.
// (4) Reading the drive file publishes each of its drives the way Windows lists mounted
//     devices: "\DosDevices\X:" under the volatile HKEY_LOCAL_MACHINE
//     "SYSTEM\MountedDevices", binary, the device's MountedDeviceText in UTF-16 with its
//     final NUL (a drive that does not open or answer INQUIRY gets none). Letters tests
//     register, and the /dev/srN lettered without a file, are not published. The file
//     stays the mapping's home.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/WinTypes.h"
#include "platform/scsi/ScsiDevice.h"

namespace kelm::platform {

enum class ScsiDriveKind {
    Device,    ///< a Linux SCSI device, driven through SG_IO
    Emulator,  ///< the emulated MMC drive
    Iscsi,     ///< an iSCSI unit
};

/// One line of [Drives].
struct ScsiDriveEntry {
    char letter = 0;             ///< upper case
    ScsiDriveKind kind = ScsiDriveKind::Device;
    std::string target;          ///< the Linux device path or the iSCSI URL; empty for the emulator
    std::string driveFile;       ///< the drive file the line came from (CP932; empty: the default)
};

/// The drive file's path (CP932): $KELM_DRIVES, else GetSettingsFolder() + "drives.ini".
std::string GetScsiDriveFilePath();
/// The [Drives] lines of a drive file, in letter order (design note 1); empty when the file
/// is missing or holds none.
std::vector<ScsiDriveEntry> ReadScsiDriveFile(LPCSTR path);
/// The drives offered without a drive file: each /dev/srN, lettered from D.
std::vector<ScsiDriveEntry> DefaultScsiDrives();

/// The letters of the drives there are, upper case, in order ("DEG").
std::string ListScsiDriveLetters();

/// Opens the drive of a letter (any case). readWrite: read and write, else read only when
/// read-write is refused; FALSE: read only. INVALID_HANDLE_VALUE with the last error set:
/// ERROR_FILE_NOT_FOUND for a letter without a drive, or the device's own reason.
HANDLE OpenScsiDrive(char letter, BOOL readWrite) noexcept;
/// The device behind a handle of OpenScsiDrive; null with ERROR_INVALID_HANDLE otherwise.
std::shared_ptr<ScsiDevice> LookupScsiDevice(HANDLE drive) noexcept;
/// True when the handle's device was opened read only.
bool IsScsiDriveReadOnly(HANDLE drive) noexcept;

/// Forgets the drive file read (design note 2) and the emulated drives made from it.
void ReloadScsiDrives();

/// How a registered letter opens: readWrite as asked; sets *readOnly when it fell back to
/// reading only and *error on failure (null device).
using ScsiDeviceOpener = std::function<std::shared_ptr<ScsiDevice>(bool readWrite, bool* readOnly, DWORD* error)>;

/// Registers a letter for one scope (tests and the emulator's fixtures); it hides the
/// drive file's drive of that letter meanwhile. Open handles keep their device.
class ScopedScsiDrive {
public:
    ScopedScsiDrive(char letter, ScsiDeviceOpener opener);
    /// A letter whose every open gives this one device.
    ScopedScsiDrive(char letter, std::shared_ptr<ScsiDevice> device);
    ~ScopedScsiDrive();
    ScopedScsiDrive(const ScopedScsiDrive&) = delete;
    ScopedScsiDrive& operator=(const ScopedScsiDrive&) = delete;

private:
    char m_letter;
    uint64_t m_id;
};

}  // namespace kelm::platform
