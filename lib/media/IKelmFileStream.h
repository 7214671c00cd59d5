// An open file, or a running file search, of one medium of the media access layer.
#pragma once

#include "platform/CString.h"
#include "platform/WinFile.h"
#include "platform/WinTypes.h"

class IKelmMediaAccess;

/// One open file or search, made by a medium (IKelmMediaAccess) and handed to callers as a
/// HANDLE by CKelmFile. The caller owns it until it gives it back through the medium's
/// CloseHandle (a file) or FindClose (a search), which delete it. A stream is used by one
/// thread at a time. Results follow Win32: non-zero on success, the reason in GetLastError.
class IKelmFileStream {
public:
    IKelmFileStream() = default;
    IKelmFileStream(const IKelmFileStream&) = delete;
    IKelmFileStream& operator=(const IKelmFileStream&) = delete;

    /// Reads up to count bytes at the position; at the end 1 with *read 0.
    virtual int ReadFile(LPVOID buffer, DWORD count, LPDWORD read) = 0;
    /// Writes count bytes at the position; 1 on success.
    virtual int WriteFile(LPCVOID data, DWORD count, LPDWORD written) = 0;
    /// Moves the position by a signed 32-bit distance from FILE_BEGIN, FILE_CURRENT or
    /// FILE_END; the new position, or INVALID_SET_FILE_POINTER with the reason.
    virtual DWORD SetFilePointer(LONG distance, DWORD method) = 0;
    /// Cuts or extends the file to the position.
    virtual int SetEndOfFile() = 0;
    /// The size's low word; *high (when given) gets the high word.
    virtual DWORD GetFileSize(LPDWORD high) = 0;
    /// Closes the file; the medium deletes the stream afterwards.
    virtual int CloseHandle() = 0;
    /// The next entry of a search; 0 at the end.
    virtual int FindNextFileA(LPWIN32_FIND_DATAA data) = 0;
    /// Ends a search; the medium deletes the stream afterwards.
    virtual int FindClose() = 0;
    /// The three times of the file; a null pointer is skipped.
    virtual int GetFileTime(LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite) = 0;
    /// Replaces the times given; a null pointer is skipped.
    virtual int SetFileTime(const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite) = 0;
    virtual ~IKelmFileStream() = default;

    /// The medium that made the stream, as CKelmFile recorded it; null before.
    IKelmMediaAccess* GetParentMediaAccess() const noexcept { return m_pParentAccess; }
    void SetParentMediaAccess(IKelmMediaAccess* access) noexcept { m_pParentAccess = access; }
    /// The file name (or search pattern) used in trace lines.
    const CString& GetFileName() const noexcept { return m_strFileName; }

protected:
    CString m_strFileName;
    IKelmMediaAccess* m_pParentAccess = nullptr;
};
