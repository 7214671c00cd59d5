// One medium of the media access layer: local disks, memory or a CD-R being written. The
// Win32 file calls a caller makes through CKelmFile end up here, routed by path prefix.
#pragma once

#include <cstdint>

#include "lib/media/IKelmFileStream.h"
#include "platform/WinFile.h"
#include "platform/WinTypes.h"

/// A medium. Paths arrive whole, prefix included, as CKelmFile routed them (CP932, "\" or
/// "/"). Results follow Win32: non-zero on success with the reason in GetLastError; the two
/// calls that make a stream give a new stream (the caller's until it comes back through
/// CloseHandle or FindClose) or kelm::media::InvalidStream(). Whoever registers a medium
/// owns it and keeps it alive while any of its streams is open. Which threads may call is
/// said by each medium.
class IKelmMediaAccess {
public:
    IKelmMediaAccess() = default;
    IKelmMediaAccess(const IKelmMediaAccess&) = delete;
    IKelmMediaAccess& operator=(const IKelmMediaAccess&) = delete;

    virtual IKelmFileStream* CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                         DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile) = 0;
    /// A search stream with the first entry in *data.
    virtual IKelmFileStream* FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) = 0;
    virtual int CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES security) = 0;
    virtual int RemoveDirectoryA(LPCSTR name) = 0;
    virtual int GetDiskFreeSpaceExA(LPCSTR directory, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER totalBytes,
                                    PULARGE_INTEGER totalFreeBytes) = 0;
    /// Renames within this medium; never replaces an existing file.
    virtual int MoveFileA(LPCSTR from, LPCSTR to) = 0;
    virtual int DeleteFileA(LPCSTR name) = 0;
    virtual int CopyFileA(LPCSTR from, LPCSTR to, int failIfExists) = 0;
    /// Closes a file stream of this medium and deletes it.
    virtual int CloseHandle(IKelmFileStream* stream) = 0;
    /// Ends a search stream of this medium and deletes it.
    virtual int FindClose(IKelmFileStream* stream) = 0;
    /// INVALID_FILE_ATTRIBUTES when the name is not found.
    virtual DWORD GetFileAttributesA(LPCSTR name) = 0;
    virtual int SetFileAttributesA(LPCSTR name, DWORD attributes) = 0;
    virtual ~IKelmMediaAccess() = default;
};

namespace kelm::media {

/// The stream value of a failed open or search: -1 as a pointer, as Win32's invalid handle.
inline IKelmFileStream* InvalidStream() noexcept
{
    return reinterpret_cast<IKelmFileStream*>(static_cast<intptr_t>(-1));
}

/// True for a stream that is neither null nor InvalidStream().
inline bool IsValidStream(const IKelmFileStream* stream) noexcept
{
    return stream != nullptr && stream != InvalidStream();
}

}  // namespace kelm::media
