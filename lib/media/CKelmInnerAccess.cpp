/*
 * Passes media calls straight to Win32, adding only handle ownership and the pairing of a stream
 * with its handle. CreateFileA and FindFirstFileA open a handle and wrap it in a heap-allocated
 * stream, whose methods then work on that handle. The medium's CloseHandle or FindClose ends the
 * stream's life, so the pointer must not be used afterwards. Path calls such as MoveFileA need no
 * stream and keep no state here.
 */
#include "lib/media/CKelmInnerAccess.h"

#include "platform/WinSync.h"

using kelm::media::InvalidStream;

// Fills just one of the two wrappers. The other stays empty, which is how CloseHandle and
// FindClose recognise a stream of the wrong kind.
CInnerFileStream::CInnerFileStream(HANDLE handle, LPCSTR name, bool search)
{
    if (search)
        m_search.Reset(handle);
    else
        m_file.Reset(handle);
    m_strFileName = name;
}

int CInnerFileStream::ReadFile(LPVOID buffer, DWORD count, LPDWORD read)
{
    // The leading :: is needed: without it the name would resolve to this member instead of the
    // Win32 call.
    return ::ReadFile(m_file.Get(), buffer, count, read, nullptr);
}

int CInnerFileStream::WriteFile(LPCVOID data, DWORD count, LPDWORD written)
{
    return ::WriteFile(m_file.Get(), data, count, written, nullptr);
}

DWORD CInnerFileStream::SetFilePointer(LONG distance, DWORD method)
{
    // With no high word passed, a move is limited to the signed 32-bit distance.
    return ::SetFilePointer(m_file.Get(), distance, nullptr, method);
}

int CInnerFileStream::SetEndOfFile()
{
    return ::SetEndOfFile(m_file.Get());
}

DWORD CInnerFileStream::GetFileSize(LPDWORD high)
{
    return ::GetFileSize(m_file.Get(), high);
}

int CInnerFileStream::CloseHandle()
{
    if (!m_file) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Release empties the wrapper first, so the destructor cannot close the handle again and a
    // second call ends in the check above.
    return ::CloseHandle(m_file.Release());
}

int CInnerFileStream::FindNextFileA(LPWIN32_FIND_DATAA data)
{
    return ::FindNextFileA(m_search.Get(), data);
}

int CInnerFileStream::FindClose()
{
    if (!m_search) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return ::FindClose(m_search.Release());
}

int CInnerFileStream::GetFileTime(LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite)
{
    return ::GetFileTime(m_file.Get(), creation, lastAccess, lastWrite);
}

int CInnerFileStream::SetFileTime(const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite)
{
    return ::SetFileTime(m_file.Get(), creation, lastAccess, lastWrite);
}

IKelmFileStream* CKelmInnerAccess::CreateFileA(LPCSTR name, DWORD access, DWORD share,
                                               LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                               DWORD flagsAndAttributes, HANDLE templateFile)
{
    const HANDLE file = ::CreateFileA(name, access, share, security, disposition, flagsAndAttributes, templateFile);
    if (file == INVALID_HANDLE_VALUE) return InvalidStream();
    // Saved because building the stream allocates memory and copies the name, which may change the
    // last error.
    const DWORD openError = GetLastError();  // ERROR_ALREADY_EXISTS tells callers the file was there
    IKelmFileStream* stream = new CInnerFileStream(file, name, false);
    SetLastError(openError);
    return stream;
}

IKelmFileStream* CKelmInnerAccess::FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data)
{
    const HANDLE search = ::FindFirstFileA(pattern, data);
    if (search == INVALID_HANDLE_VALUE) return InvalidStream();
    // The first match is already in data, so the stream's FindNextFileA continues with the second.
    return new CInnerFileStream(search, pattern, true);
}

int CKelmInnerAccess::CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES security)
{
    return ::CreateDirectoryA(name, security);
}

int CKelmInnerAccess::RemoveDirectoryA(LPCSTR name)
{
    return ::RemoveDirectoryA(name);
}

int CKelmInnerAccess::GetDiskFreeSpaceExA(LPCSTR directory, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER totalBytes,
                                          PULARGE_INTEGER totalFreeBytes)
{
    return ::GetDiskFreeSpaceExA(directory, freeToCaller, totalBytes, totalFreeBytes);
}

int CKelmInnerAccess::MoveFileA(LPCSTR from, LPCSTR to)
{
    return ::MoveFileA(from, to);
}

int CKelmInnerAccess::DeleteFileA(LPCSTR name)
{
    return ::DeleteFileA(name);
}

int CKelmInnerAccess::CopyFileA(LPCSTR from, LPCSTR to, int failIfExists)
{
    return ::CopyFileA(from, to, failIfExists);
}

int CKelmInnerAccess::CloseHandle(IKelmFileStream* stream)
{
    // The validity test must come first, since dynamic_cast reads the object. The cast then
    // refuses another medium's stream, such as a CHeapFileStream, and leaves it undeleted.
    if (!kelm::media::IsValidStream(stream) || !dynamic_cast<CInnerFileStream*>(stream)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const int result = stream->CloseHandle();
    delete stream;  // the caller handed the stream back with its handle
    return result;
}

int CKelmInnerAccess::FindClose(IKelmFileStream* stream)
{
    if (!kelm::media::IsValidStream(stream) || !dynamic_cast<CInnerFileStream*>(stream)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const int result = stream->FindClose();
    // Runs even when the stream's FindClose failed, so a zero result does not mean the stream
    // still exists.
    delete stream;  // the caller handed the search back with its handle
    return result;
}

DWORD CKelmInnerAccess::GetFileAttributesA(LPCSTR name)
{
    // Failure is INVALID_FILE_ATTRIBUTES, not 0, unlike the int results around it.
    return ::GetFileAttributesA(name);
}

int CKelmInnerAccess::SetFileAttributesA(LPCSTR name, DWORD attributes)
{
    return ::SetFileAttributesA(name, attributes);
}
