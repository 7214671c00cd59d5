// Reads and writes at an offset of a file system's local work files (path table and
// directory records), for the disc layer's own sources only.
#pragma once

#include <string>

#include "platform/WinFile.h"

namespace kelm::disc {

/// Writes `length` bytes at `offset`; false unless all were written.
inline bool WriteAt(HANDLE file, DWORD offset, const void* data, DWORD length)
{
    DWORD written = 0;
    return SetFilePointer(file, static_cast<LONG>(offset), nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
           WriteFile(file, data, length, &written, nullptr) && written == length;
}

/// Reads `length` bytes at `offset`; false unless all were read.
inline bool ReadAt(HANDLE file, DWORD offset, void* data, DWORD length)
{
    DWORD read = 0;
    return SetFilePointer(file, static_cast<LONG>(offset), nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
           ReadFile(file, data, length, &read, nullptr) && read == length;
}

/// A new, empty work file open for reading and writing (others may read; it may be
/// deleted while open), or INVALID_HANDLE_VALUE.
inline HANDLE CreateWorkFile(const std::string& path)
{
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace kelm::disc
