// The Win32 file calls over several media: a path is routed by its prefix to a registered
// medium (local disks, memory, a CD-R being written), and the stream it opens comes back as
// a HANDLE that the same static calls accept.
#pragma once

#include "lib/media/IKelmFileStream.h"
#include "lib/media/IKelmMediaAccess.h"
#include "platform/CString.h"
#include "platform/WinFile.h"
#include "platform/WinTypes.h"

class CHrdList;

/// The static facade of the media access layer. A handle is an IKelmFileStream*;
/// INVALID_HANDLE_VALUE (-1) is the invalid handle. The state is process-wide and not
/// locked: register media from one thread before files are routed; afterwards routing only
/// reads it. The layer never deletes a medium: the registering caller owns each one and
/// keeps it alive while it is registered and while its handles are open.
///
/// Routing: a path on drive "A:" or "0:" is routed, and handed on, as the same path on
/// drive "D:" (the caller's text is left alone). Of the registered prefixes the path begins
/// with (compared in lower case with "\" as "/"), the longest wins, the first registered
/// among equals; a path matching none goes to the default medium. Routed calls fail (0,
/// INVALID_FILE_ATTRIBUTES or INVALID_HANDLE_VALUE, with ERROR_PATH_NOT_FOUND) when no medium
/// is found, and before Create or after Delete.
class CKelmFile {
public:
    /// Create(access); the destructor calls Delete. Scopes one use of the layer.
    explicit CKelmFile(IKelmMediaAccess* defaultAccess);
    ~CKelmFile();
    CKelmFile(const CKelmFile&) = delete;
    CKelmFile& operator=(const CKelmFile&) = delete;

    /// Sets the default medium (null: none); the first call also makes the registration list.
    static void Create(IKelmMediaAccess* defaultAccess);
    /// Registers a medium for a prefix: the text up to and with its first ":" (all of it
    /// without one), at most 127 bytes, in lower case with "\" as "/". 0 before Create or
    /// for a null medium or prefix.
    static int RegisterAccess(IKelmMediaAccess* access, LPCSTR prefix);
    /// Forgets every registration (not the media) and the default medium.
    static void Delete();
    /// The medium a path routes to; null before Create or when none is found.
    static IKelmMediaAccess* GetMediaAccess(LPCSTR path);

    /// Opens through the routed medium. A failure traces "@CreateFileError <name>".
    static HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                              DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile);
    /// Searches through the routed medium, and the medium's own wildcards apply: local files
    /// follow the platform's matcher ("*" and "?", ASCII letters in either case, as a Win32
    /// disk does), memory files CheckMatchString ("*" only, case-sensitive), the CD-R medium
    /// its disc's file API. So "*.wav" finds "Note.WAV" on a disk but not in memory, and
    /// "Note.WA?" finds it on a disk only; a name without wildcards is exact on both.
    static HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data);

    // Handle calls: the stream's own operation. Null or INVALID_HANDLE_VALUE gives 0 (and
    // ERROR_INVALID_HANDLE), or INVALID_SET_FILE_POINTER / INVALID_FILE_SIZE for the two
    // calls whose 0 would be a valid answer.
    /// A failure traces "@ReadError <file name>"; overlapped is ignored.
    static BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped);
    /// A failure traces "@WriteError <file name>"; overlapped is ignored.
    static BOOL WriteFile(HANDLE file, LPCVOID data, DWORD count, LPDWORD written, LPOVERLAPPED overlapped);
    /// The distance is a signed 32-bit value; *distanceHigh (when given) is set to 0 on success.
    static DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method);
    static BOOL SetEndOfFile(HANDLE file);
    static DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);
    static BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite);
    static BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess,
                            const FILETIME* lastWrite);
    /// Gives the stream back to its medium, which closes and deletes it.
    static BOOL CloseHandle(HANDLE file);
    static BOOL FindNextFileA(HANDLE search, LPWIN32_FIND_DATAA data);
    /// Gives the search back to its medium, which ends and deletes it.
    static BOOL FindClose(HANDLE search);

    // Name calls, routed by path.
    static BOOL CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES security);
    static BOOL RemoveDirectoryA(LPCSTR name);
    static BOOL GetDiskFreeSpaceExA(LPCSTR directory, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER totalBytes,
                                    PULARGE_INTEGER totalFreeBytes);
    static BOOL DeleteFileA(LPCSTR name);
    static DWORD GetFileAttributesA(LPCSTR name);
    static BOOL SetFileAttributesA(LPCSTR name, DWORD attributes);
    /// Within one medium, its own rename. Between two media, a copy through their streams
    /// followed by deleting the source; it never replaces (ERROR_ALREADY_EXISTS), and when
    /// the source cannot be deleted the copy is removed again, so a failed move changes
    /// nothing.
    static BOOL MoveFileA(LPCSTR from, LPCSTR to);
    /// Copies data and times through the routed streams, within or between media, in
    /// 20,480-byte blocks. failIfExists: an existing destination gives ERROR_FILE_EXISTS. A
    /// copy that fails part way deletes its partial destination.
    static BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists);

    /// 1 when the name matches the pattern, else 0: case-sensitive, "*" (any run of
    /// characters, also none) the only wildcard; characters of CP932 text count whole.
    static int CheckMatchString(LPCSTR name, LPCSTR pattern);

private:
    /// The medium for the path and the path it is handed on as (drive "A:"/"0:" as "D:");
    /// null with ERROR_PATH_NOT_FOUND when there is none.
    static IKelmMediaAccess* Route(LPCSTR path, CString& routedPath);
    /// call(medium, routed path) for the path's medium; `failure` when there is none.
    template <class Result, class Call>
    static Result OnRoutedMedium(LPCSTR path, Result failure, Call call);

    static IKelmMediaAccess* m_pDefaultAccess;
    static CHrdList* m_pAccessList;  ///< registrations in registration order; owned
};
