// An iSCSI unit as a SCSI device, through libiscsi: one session per open, one command at
// a time. Built only where pkg-config finds libiscsi; elsewhere opening one fails with
// ERROR_NOT_SUPPORTED. It lets a unit nobody here wrote (tgtd serving an ISO as a cd)
// answer the same commands as the emulated and the real drives.
#pragma once

#include <memory>
#include <string>

#include "platform/WinTypes.h"
#include "platform/scsi/ScsiDevice.h"

namespace kelm::platform {

/// Logs in to "iscsi://host:port/target-name/lun". Null with the reason in *error:
/// ERROR_INVALID_PARAMETER for a URL libiscsi cannot read, ERROR_DEV_NOT_EXIST when the
/// portal or target does not answer (the libiscsi message is traced), ERROR_NOT_SUPPORTED
/// without libiscsi (not built with it, or its library cannot be loaded at the first open).
std::shared_ptr<ScsiDevice> OpenIscsiDevice(const std::string& url, DWORD* error);

}  // namespace kelm::platform
