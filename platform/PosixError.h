// The Win32 error code for an errno value, shared by the layer's POSIX-backed calls. Used
// only inside platform/.
#pragma once

#include <string>

#include "platform/WinTypes.h"

namespace kelm::platform {

/// The Win32 code our callers test for. With the path that failed, a missing name is
/// ERROR_FILE_NOT_FOUND when its folder exists, else ERROR_PATH_NOT_FOUND.
DWORD ErrorFromErrno(int error, const std::string* path = nullptr);

}  // namespace kelm::platform
