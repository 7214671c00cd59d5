/*
 * Checks SCSI commands and passes them to the derived class's Run one at a time, and builds the
 * mounted-device text. Execute and Reset take the same lock, which is not recursive, so Run and
 * RunReset must not call either on their own object. MountedDeviceText therefore sends its INQUIRY
 * through Execute without holding the lock, then hands the reply's fields to
 * MakeMountedDeviceText.
 */
#include "platform/scsi/ScsiDevice.h"

#include "platform/WinError.h"

namespace kelm::platform {

namespace {

// The device interface class of CD-ROM drives, the tail of every mounted-device text.
constexpr std::string_view kCdRomClassGuid = "{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}";

ScsiResult InvalidParameter()
{
    ScsiResult result;
    result.osError = ERROR_INVALID_PARAMETER;
    return result;
}

// An INQUIRY text of `width` bytes as the mounted-device text holds it (see the header).
std::string DeviceTextField(std::string_view text, size_t width)
{
    // Cutting and padding come before the replacement, so padding blanks turn into "_" as well:
    // "AB" at width 4 gives "AB__".
    std::string field(text.substr(0, width));
    field.resize(width, ' ');
    for (char& ch : field)
        if (ch == ' ' || ch == '&' || ch == '#' || static_cast<unsigned char>(ch) < 0x20) ch = '_';
    return field;
}

}  // namespace

ScsiResult ScsiDevice::Execute(const ScsiCommand& command) noexcept
{
    const size_t cdbLength = command.cdb.size();
    // The checks read only the command, so a bad one is refused without waiting for the lock.
    if (cdbLength != 6 && cdbLength != 10 && cdbLength != 12) return InvalidParameter();
    if (command.length != 0 && command.data == nullptr) return InvalidParameter();
    if (command.direction == ScsiDirection::None && command.length != 0) return InvalidParameter();
    std::lock_guard<std::mutex> hold(m_lock);
    return Run(command);
}

bool ScsiDevice::Reset(DWORD* osError) noexcept
{
    std::lock_guard<std::mutex> hold(m_lock);
    // RunReset gets a local to write to, so it needs no null check when the caller passes none.
    DWORD error = 0;
    const bool reset = RunReset(&error);
    if (osError) *osError = error;
    return reset;
}

bool ScsiDevice::RunReset(DWORD* osError) noexcept
{
    *osError = ERROR_NOT_SUPPORTED;
    return false;
}

std::string ScsiDevice::MountedDeviceText() noexcept
{
    const BYTE inquiry[6] = {0x12, 0, 0, 0, 36, 0};
    BYTE reply[36] = {};
    const ScsiResult result = Execute(inquiry, ScsiDirection::In, reply, sizeof reply, 3000);
    // All 36 bytes are needed, as the revision fills the last four: a residual of 4 leaves 32
    // bytes and gives an empty text.
    if (!result.Succeeded() || sizeof reply - result.residual < 36) return {};
    const std::string_view data(reinterpret_cast<const char*>(reply), sizeof reply);
    // Building the strings can throw, which must not leave a noexcept function.
    try {
        return MakeMountedDeviceText(Bus(), data.substr(8, 8), data.substr(16, 16), data.substr(32, 4));
    } catch (...) {
        return {};
    }
}

std::string MakeMountedDeviceText(ScsiBus bus, std::string_view vendor, std::string_view product,
                                  std::string_view revision)
{
    const std::string v = DeviceTextField(vendor, 8);
    const std::string p = DeviceTextField(product, 16);
    const std::string r = DeviceTextField(revision, 4);
    std::string text;
    switch (bus) {
    case ScsiBus::Ide:
        text = "\\??\\IDE#CdRom" + v + "_" + p + "_" + r + "#5&0&0&000#";
        break;
    case ScsiBus::Scsi:
        text = "\\??\\SCSI#CdRom&Ven_" + v + "&Prod_" + p + "#4&0&0&000#";
        break;
    case ScsiBus::Usb:
        text = "\\??\\USBSTOR#CdRom&Ven_" + v + "&Prod_" + p + "&Rev_" + r + "#0000&0#";
        break;
    }
    text += kCdRomClassGuid;
    return text;
}

}  // namespace kelm::platform
