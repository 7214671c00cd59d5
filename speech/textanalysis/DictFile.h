// Dictionary files on disk: the user header check and the empty user dictionary.
#pragma once

#include "platform/WinTypes.h"

namespace kelm::speech {

/// What stands at the path of a user dictionary.
enum class UserDictFileState {
    Sound,       ///< a file whose header carries the "UserDict" tag
    Missing,     ///< nothing there
    Broken,      ///< a file that opens for reading but is shorter than the header or has no tag
    Unopenable,  ///< a folder, a device, or a file that cannot be opened for reading now
};
UserDictFileState CheckUserDictFile(LPCSTR path) noexcept;

/// 1 when the file opens for reading, its first 1,024 bytes can be read and the text at
/// offset 1,014 is exactly "UserDict" (followed by a zero); else 0.
int IsUserDictFile(LPCSTR path) noexcept;

/// Creates (or replaces) `path` as an empty user dictionary of 3,072 bytes: the header
/// with an empty index, then one block of zeros. False when it cannot be created or
/// written whole (what was written of it is left and fails the header check).
bool CreateEmptyUserDict(LPCSTR path) noexcept;

}  // namespace kelm::speech
