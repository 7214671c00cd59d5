// Dictionary files on disk: the user header check and the empty user dictionary.
#pragma once

#include "platform/WinTypes.h"

namespace kelm::speech {

/// 1 when the file opens for reading, its first 1,024 bytes can be read and the text at
/// offset 1,014 is exactly "UserDict" (followed by a zero); else 0.
int IsUserDictFile(LPCSTR path) noexcept;

/// Creates (or replaces) `path` as an empty user dictionary of 3,072 bytes: the header
/// with an empty index, then one block of zeros. False when it cannot be created or
/// written whole (what was written of it is left and fails the header check).
bool CreateEmptyUserDict(LPCSTR path) noexcept;

}  // namespace kelm::speech
