// The local medium of the media access layer: every call goes to the Win32 file calls of
// the platform layer on local disks. The natural default medium of CKelmFile.
#pragma once

#include "lib/media/IKelmFileStream.h"
#include "lib/media/IKelmMediaAccess.h"
#include "platform/WinFile.h"

/// An open local file or a running local search: owns its Win32 handle (closed on
/// destruction if the medium did not close it first).
class CInnerFileStream : public IKelmFileStream {
public:
    /// A file handle (with its name) or a search handle (with its pattern).
    CInnerFileStream(HANDLE handle, LPCSTR name, bool search);

    int ReadFile(LPVOID buffer, DWORD count, LPDWORD read) override;
    int WriteFile(LPCVOID data, DWORD count, LPDWORD written) override;
    DWORD SetFilePointer(LONG distance, DWORD method) override;
    int SetEndOfFile() override;
    DWORD GetFileSize(LPDWORD high) override;
    int CloseHandle() override;
    int FindNextFileA(LPWIN32_FIND_DATAA data) override;
    int FindClose() override;
    int GetFileTime(LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite) override;
    int SetFileTime(const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite) override;

private:
    kelm::platform::FileHandle m_file;
    kelm::platform::FindHandle m_search;
};

/// Local files: each call is the Win32 call of the same name (see platform/WinFile.h) with
/// the same arguments and result. Thread-safe as the file layer is, one thread per stream.
class CKelmInnerAccess : public IKelmMediaAccess {
public:
    IKelmFileStream* CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                 DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile) override;
    IKelmFileStream* FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) override;
    int CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES security) override;
    int RemoveDirectoryA(LPCSTR name) override;
    int GetDiskFreeSpaceExA(LPCSTR directory, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER totalBytes,
                            PULARGE_INTEGER totalFreeBytes) override;
    int MoveFileA(LPCSTR from, LPCSTR to) override;
    int DeleteFileA(LPCSTR name) override;
    int CopyFileA(LPCSTR from, LPCSTR to, int failIfExists) override;
    /// Closes the file and deletes the stream; the close's result.
    int CloseHandle(IKelmFileStream* stream) override;
    /// Ends the search and deletes the stream; the end's result (non-zero on success).
    int FindClose(IKelmFileStream* stream) override;
    DWORD GetFileAttributesA(LPCSTR name) override;
    int SetFileAttributesA(LPCSTR name, DWORD attributes) override;
};
