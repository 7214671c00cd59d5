// Copying and moving one file between media through their streams: what CKelmFile does
// between media and what a medium that cannot rename does within itself.
#pragma once

#include "lib/media/IKelmMediaAccess.h"
#include "platform/WinTypes.h"

namespace kelm::media {

/// Copies the file's data in 20,480-byte blocks, then its three times, from one medium to
/// another (or the same). failIfExists: an existing destination gives ERROR_FILE_EXISTS;
/// otherwise it is replaced. A failed read, write or close deletes the partial destination;
/// the source is never changed. False with the reason in GetLastError.
[[nodiscard]] bool CopyThroughStreams(IKelmMediaAccess& fromAccess, LPCSTR from, IKelmMediaAccess& toAccess,
                                      LPCSTR to, bool failIfExists);

/// A copy that never replaces (ERROR_ALREADY_EXISTS), then deleting the source; when the
/// source cannot be deleted the copy is deleted again, so a failed move changes nothing.
[[nodiscard]] bool MoveThroughStreams(IKelmMediaAccess& fromAccess, LPCSTR from, IKelmMediaAccess& toAccess,
                                      LPCSTR to);

}  // namespace kelm::media
