// A device that takes SCSI commands: a real drive through SG_IO, the emulated MMC drive or
// an iSCSI unit, all behind one interface that the disc layer sends its MMC commands to.
//
// Design notes:
// (1) One command at a time per device: Execute holds the device's own lock for the whole
//     command, so any thread may call it and replies never cross. Commands of different
//     devices run side by side.
// (2) A result says separately whether the command came back at all (transport), what the
//     device answered (SCSI status and sense) and what the host side said (host and driver
//     status, OS error). Succeeded() is transport ok and status GOOD.
// (3) Bad input never reaches the device: a CDB of another length than 6, 10 or 12 bytes,
//     or a data length without a buffer, fails with ERROR_INVALID_PARAMETER in osError.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include "platform/WinTypes.h"

namespace kelm::platform {

enum class ScsiDirection {
    None,  ///< no data phase
    In,    ///< from the device into the buffer
    Out,   ///< from the buffer to the device
};

/// How the drive is attached; it shapes the mounted-device text.
enum class ScsiBus {
    Ide,
    Scsi,
    Usb,
};

/// The drive's address on its host (the counterpart of Win32's SCSI_ADDRESS).
struct ScsiAddress {
    BYTE host = 0;
    BYTE channel = 0;
    BYTE target = 0;
    BYTE lun = 0;
};

inline constexpr BYTE kScsiStatusGood = 0x00;
inline constexpr BYTE kScsiStatusCheckCondition = 0x02;
inline constexpr BYTE kScsiStatusBusy = 0x08;
inline constexpr size_t kScsiSenseBytes = 32;

struct ScsiResult {
    bool transportOk = false;  ///< the command reached the device and its answer came back
    bool timedOut = false;     ///< the host gave up waiting (transportOk is then false)
    BYTE scsiStatus = 0;       ///< the device's status byte (GOOD, CHECK CONDITION...)
    BYTE hostStatus = 0;       ///< the host adapter's status (Linux DID_* values)
    BYTE driverStatus = 0;     ///< the driver's status (Linux DRIVER_* values)
    BYTE sense[kScsiSenseBytes] = {};
    BYTE senseLength = 0;      ///< valid bytes of sense
    DWORD residual = 0;        ///< bytes of the data phase that were not moved
    DWORD osError = 0;         ///< Win32 error code of a failed transport, else 0

    [[nodiscard]] bool Succeeded() const noexcept { return transportOk && scsiStatus == kScsiStatusGood; }
};

/// One command: its CDB (6, 10 or 12 bytes), data direction, the caller's buffer of
/// `length` bytes (null when length is 0) and the time-out in milliseconds. The buffer
/// is borrowed for the call only.
struct ScsiCommand {
    std::span<const BYTE> cdb;
    ScsiDirection direction = ScsiDirection::None;
    void* data = nullptr;
    DWORD length = 0;
    DWORD timeoutMs = 0;
};

/// A SCSI device. Owned through shared_ptr by the drive directory's handles; every public
/// call is thread-safe (design note 1).
class ScsiDevice {
public:
    virtual ~ScsiDevice() = default;
    ScsiDevice(const ScsiDevice&) = delete;
    ScsiDevice& operator=(const ScsiDevice&) = delete;

    /// Runs one command under the device lock (design notes 1-3).
    ScsiResult Execute(const ScsiCommand& command) noexcept;
    /// Shorthand for Execute with the fields in order.
    ScsiResult Execute(std::span<const BYTE> cdb, ScsiDirection direction, void* data, DWORD length,
                       DWORD timeoutMs) noexcept
    {
        return Execute(ScsiCommand{cdb, direction, data, length, timeoutMs});
    }

    /// Mask of the low address bits a data buffer must have clear (0: any address).
    virtual WORD AlignmentMask() const noexcept { return 0; }
    virtual ScsiAddress Address() const noexcept { return {}; }
    virtual ScsiBus Bus() const noexcept { return ScsiBus::Scsi; }
    /// Resets the device (bus device reset); false with the reason in *osError.
    virtual bool Reset(DWORD* osError) noexcept;

    /// The text Windows keeps for the drive under "SYSTEM\MountedDevices", made from Bus()
    /// and the device's INQUIRY texts (MakeMountedDeviceText); empty when the INQUIRY fails.
    std::string MountedDeviceText() noexcept;

protected:
    ScsiDevice() = default;
    /// The command itself, called with the device lock held and the input checked.
    virtual ScsiResult Run(const ScsiCommand& command) noexcept = 0;
    /// Bus reset, called with the device lock held. Default: ERROR_NOT_SUPPORTED.
    virtual bool RunReset(DWORD* osError) noexcept;
    /// The lock Execute holds, for a device's own readers of its state.
    std::mutex& DeviceLock() const noexcept { return m_lock; }

private:
    mutable std::mutex m_lock;
};

/// The mounted-device text of a drive on `bus` with these INQUIRY texts (vendor 8,
/// product 16, revision 4 bytes, blank-padded as the INQUIRY data holds them):
///   IDE  "\??\IDE#CdRom<vendor>_<product>_<revision>#5&0&0&000#{guid}"
///   SCSI "\??\SCSI#CdRom&Ven_<vendor>&Prod_<product>#4&0&0&000#{guid}"
///   USB  "\??\USBSTOR#CdRom&Ven_<vendor>&Prod_<product>&Rev_<revision>#0000&0#{guid}"
/// Each text keeps its full length; blanks, and "&" and "#" (the separators), become "_",
/// so the USB form cut at its fixed places gives the INQUIRY texts back.
std::string MakeMountedDeviceText(ScsiBus bus, std::string_view vendor, std::string_view product,
                                  std::string_view revision);

}  // namespace kelm::platform
