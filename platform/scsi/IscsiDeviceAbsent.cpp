// Built instead of IscsiDevice.cpp where libiscsi is not installed.
#include "platform/scsi/IscsiDevice.h"

#include "platform/WinError.h"

namespace kelm::platform {

std::shared_ptr<ScsiDevice> OpenIscsiDevice(const std::string&, DWORD* error)
{
    if (error) *error = ERROR_NOT_SUPPORTED;
    return nullptr;
}

}  // namespace kelm::platform
