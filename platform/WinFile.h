// The Win32 file calls over POSIX, keeping the Win32 rules our callers rely on: paths are
// code page 932 (with "\" or "/"), read-only is an attribute that binds root too, share
// modes are enforced between the opens of this process, a file may go with its last
// handle, a copy never truncates its own source, a move never replaces, and a short write
// is never reported whole.
//
// Design notes:
// (1) Every path arrives as CP932 bytes. It is converted to UTF-8 first and only then are
//     "\" turned into "/", so the 0x5C trail byte of characters such as 表 or ソ survives.
//     Names found on disk are converted back; a name CP932 cannot hold is left out of a
//     search (and traced), since no caller could open it under the name it would get.
// (2) A file without any write permission bit carries FILE_ATTRIBUTE_READONLY. Opening it
//     for writing, or with CREATE_ALWAYS, TRUNCATE_EXISTING or FILE_FLAG_DELETE_ON_CLOSE,
//     and deleting it fail with ERROR_ACCESS_DENIED even for root; SetFileAttributesA
//     clears and restores the bits. In the same way a folder without write bits takes no
//     new file or folder and gives none up (create, delete, move, delete-on-close): it
//     stands for a medium that cannot be written, and CI runs as root.
// (3) Share modes: every open file is listed by device and inode with its access and
//     share mode. An open that the listed ones do not share, or whose share mode does not
//     cover their access, fails with ERROR_SHARING_VIOLATION before anything is truncated;
//     DeleteFileA and MoveFileA need FILE_SHARE_DELETE from every open of the file. Opens
//     by other processes are not seen.
// (5) FILE_FLAG_DELETE_ON_CLOSE: the file is removed when the last handle of this process
//     to it closes (by the path it was opened by, if that still names it). Meanwhile it
//     counts as deleting, so opens that do not share FILE_SHARE_DELETE fail with
//     ERROR_SHARING_VIOLATION, as does the flag on a file open without that sharing; once
//     the flagged handle is closed, new opens fail with ERROR_ACCESS_DENIED until the
//     others are.
// (4) File handles and searches are entries of the handle table (platform/KernelObject.h);
//     CloseHandle releases a file, FindClose a search. All calls are thread-safe; two
//     threads moving one handle's file pointer at once see each other's moves, as on Win32.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/WinError.h"
#include "platform/WinSync.h"
#include "platform/WinTime.h"
#include "platform/WinTypes.h"

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_ALL 0x10000000u

#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu

/// Asynchronous input and output is not offered. ReadFile takes an OVERLAPPED only for a
/// positioned read (Offset, OffsetHigh) on an ordinary handle; hEvent must be null.
struct OVERLAPPED {
    ULONG_PTR Internal = 0;
    ULONG_PTR InternalHigh = 0;  ///< the bytes read
    DWORD Offset = 0;
    DWORD OffsetHigh = 0;
    HANDLE hEvent = nullptr;
};
typedef OVERLAPPED* LPOVERLAPPED;

/// One entry of a file search. cFileName is the CP932 name without its folder;
/// cAlternateFileName (the 8.3 name) is always empty.
struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
};
typedef WIN32_FIND_DATAA* LPWIN32_FIND_DATAA;
typedef WIN32_FIND_DATAA WIN32_FIND_DATA;
typedef WIN32_FIND_DATAA* LPWIN32_FIND_DATA;

// ---------------------------------------------------------------------------------------
// Handles

/// Opens or creates a file. access: GENERIC_READ and/or GENERIC_WRITE (0: attributes and
/// times only). share: FILE_SHARE_* (design note 3). disposition: CREATE_NEW (fails with
/// ERROR_FILE_EXISTS when present), CREATE_ALWAYS (truncates; last error
/// ERROR_ALREADY_EXISTS when it was there, else 0), OPEN_EXISTING, OPEN_ALWAYS (last error
/// as CREATE_ALWAYS), TRUNCATE_EXISTING (needs GENERIC_WRITE). Of the flags only
/// FILE_FLAG_DELETE_ON_CLOSE counts (design note 5); attributes (new files get
/// FILE_ATTRIBUTE_NORMAL) and the template are ignored. A folder gives
/// ERROR_ACCESS_DENIED, as does a new name in a folder without write bits (note 2); a
/// missing file ERROR_FILE_NOT_FOUND, a missing folder on the way ERROR_PATH_NOT_FOUND.
/// Returns INVALID_HANDLE_VALUE on failure.
HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile) noexcept;

/// Reads up to count bytes at the file pointer. At or past the end: TRUE with *read 0
/// (and last error ERROR_HANDLE_EOF). A handle without GENERIC_READ: ERROR_ACCESS_DENIED.
/// With overlapped the read is made at its offset in one system call, and (unlike a
/// synchronous Win32 handle) the file pointer stays where it was; an hEvent gives
/// ERROR_INVALID_PARAMETER.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped) noexcept;
/// Writes all count bytes at the file pointer. A full disk gives FALSE with
/// ERROR_DISK_FULL and *written the bytes that did reach the file (never count).
BOOL WriteFile(HANDLE file, LPCVOID data, DWORD count, LPDWORD written, LPOVERLAPPED overlapped) noexcept;

/// Moves the file pointer by the 64-bit distance (distanceHigh:distance; with a null
/// distanceHigh the 32-bit distance is signed) from FILE_BEGIN, FILE_CURRENT or FILE_END.
/// Returns the low word of the new position (the high word goes to *distanceHigh) and sets
/// the last error to NO_ERROR, so a low word of 0xFFFFFFFF is told from failure. Fails
/// with INVALID_SET_FILE_POINTER and ERROR_NEGATIVE_SEEK for a position before the start,
/// ERROR_INVALID_PARAMETER for a bad method or, without distanceHigh, a position past 4 GB;
/// the pointer then stays. A position past the end is allowed (the file grows on write).
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) noexcept;
/// The size's low word (high word to *sizeHigh when given); sets NO_ERROR on success.
/// INVALID_FILE_SIZE with the reason on failure.
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh) noexcept;
/// Cuts or extends the file to the file pointer (extension reads as zeros). Needs
/// GENERIC_WRITE.
BOOL SetEndOfFile(HANDLE file) noexcept;
/// Writes the file's data through to the disk (fsync). Needs GENERIC_WRITE.
BOOL FlushFileBuffers(HANDLE file) noexcept;

/// Times of an open file; any pointer may be null. The creation time is the birth time
/// where the file system keeps one, else the last write time.
BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite) noexcept;
/// Sets the last access and last write times (null or 0:0 leaves one as it is). The
/// creation time is accepted and ignored: Linux offers no call that sets a birth time.
/// Needs GENERIC_WRITE.
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess,
                 const FILETIME* lastWrite) noexcept;

// CloseHandle (platform/WinSync.h) closes a file handle.

// ---------------------------------------------------------------------------------------
// Names

/// Deletes a file. ERROR_ACCESS_DENIED for a read-only file, a folder, or a file in a
/// folder without write bits; ERROR_SHARING_VIOLATION while it is open without
/// FILE_SHARE_DELETE.
BOOL DeleteFileA(LPCSTR path) noexcept;
/// Copies a file's data, last access and last write times and read-only attribute.
/// failIfExists: an existing destination gives ERROR_FILE_EXISTS. A destination that is
/// the source itself (by the same or another name, such as a hard link) is refused with
/// ERROR_SHARING_VIOLATION and left whole. A failed copy removes the partial destination.
BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists) noexcept;
/// Renames a file or folder; never replaces: an existing destination gives
/// ERROR_ALREADY_EXISTS. A file moved to another file system is copied, then deleted; a
/// folder cannot be (ERROR_NOT_SAME_DEVICE). A file open without FILE_SHARE_DELETE gives
/// ERROR_SHARING_VIOLATION.
BOOL MoveFileA(LPCSTR from, LPCSTR to) noexcept;

#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_WRITE_THROUGH 0x00000008u

/// MoveFileA with flags. MOVEFILE_REPLACE_EXISTING: an existing destination file is
/// replaced in one rename, so a reader sees the old file or the new one, never neither
/// (a read-only destination, or a folder, gives ERROR_ACCESS_DENIED; one open without
/// FILE_SHARE_DELETE ERROR_SHARING_VIOLATION); a move to another file system then gives
/// ERROR_NOT_SAME_DEVICE. Without MOVEFILE_REPLACE_EXISTING the move is MoveFileA's.
/// MOVEFILE_WRITE_THROUGH: returns only once the moved file's data and both folders'
/// entries are on the disk (the file and the folders are synced), so a crash after the
/// call keeps the move. Other flags give ERROR_INVALID_PARAMETER.
BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) noexcept;

/// FILE_ATTRIBUTE_DIRECTORY for a folder, FILE_ATTRIBUTE_READONLY for a file (or folder)
/// without write bits, else FILE_ATTRIBUTE_NORMAL; INVALID_FILE_ATTRIBUTES when missing.
DWORD GetFileAttributesA(LPCSTR path) noexcept;
/// FILE_ATTRIBUTE_READONLY removes every write bit of a file; without it the owner's write
/// bit (and the group's and others' where the umask allows and they may read) comes back.
/// Other attributes are accepted and ignored; folders keep their permissions.
BOOL SetFileAttributesA(LPCSTR path, DWORD attributes) noexcept;

/// ERROR_ALREADY_EXISTS when the name is taken; ERROR_PATH_NOT_FOUND without the parent.
BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security) noexcept;
/// Removes an empty folder; ERROR_DIR_NOT_EMPTY, ERROR_DIRECTORY for a file.
BOOL RemoveDirectoryA(LPCSTR path) noexcept;

/// Starts a search: "folder/pattern", where the pattern may use "*" (any run of
/// characters) and "?" (one character, or none before a "." or at the end), ASCII letters
/// matching without regard to case. "*.*" matches every name, also one without a dot; a
/// "*" just before a "." stops at the name's last dot ("*.wav" does not match
/// "a.wav.bak"); a pattern ending in "." matches names without a dot. "." and ".." are
/// found as for any other name. A pattern without wildcards finds that one name. Entries
/// come in name order, "." and ".." first. ERROR_FILE_NOT_FOUND when nothing matches,
/// ERROR_PATH_NOT_FOUND when the folder is missing.
HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) noexcept;
/// The next entry; FALSE with ERROR_NO_MORE_FILES after the last.
BOOL FindNextFileA(HANDLE search, LPWIN32_FIND_DATAA data) noexcept;
/// Ends a search; ERROR_INVALID_HANDLE for anything but a search handle.
BOOL FindClose(HANDLE search) noexcept;

/// Space of the file system holding `folder` (null: the current folder), from statvfs:
/// free to this user, total, free in all; under an armed ScopedFreeSpace, its figure. Any
/// pointer may be null.
BOOL GetDiskFreeSpaceExA(LPCSTR folder, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER totalBytes,
                         PULARGE_INTEGER totalFreeBytes) noexcept;

/// The folder for temporary files ($TMPDIR, else /tmp) with a final "/". Returns the length
/// written without the NUL, or, when the buffer is too small, the size needed with it.
DWORD GetTempPathA(DWORD bufferLength, LPSTR buffer) noexcept;
/// A unique file name in `folder` (with or without a final separator): the folder, the
/// first three bytes of `prefix`, `unique` in upper-case hexadecimal (at most four digits)
/// and ".tmp", into `out` (MAX_PATH bytes). With `unique` 0 the number is chosen so that the
/// name is new, and the file is made empty (so no other caller takes it); otherwise only
/// the name is formed. Returns the number used; 0 when no file could be made (the last
/// error says why) or the name does not fit.
UINT GetTempFileNameA(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR out) noexcept;
/// The current folder, without a final "/"; lengths as GetTempPathA.
DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer) noexcept;

#define CreateFile CreateFileA
#define DeleteFile DeleteFileA
#define CopyFile CopyFileA
#define MoveFile MoveFileA
#define MoveFileEx MoveFileExA
#define GetFileAttributes GetFileAttributesA
#define SetFileAttributes SetFileAttributesA
#define CreateDirectory CreateDirectoryA
#define RemoveDirectory RemoveDirectoryA
#define FindFirstFile FindFirstFileA
#define FindNextFile FindNextFileA
#define GetDiskFreeSpaceEx GetDiskFreeSpaceExA
#define GetTempPath GetTempPathA
#define GetTempFileName GetTempFileNameA
#define GetCurrentDirectory GetCurrentDirectoryA

namespace kelm::platform {

/// Owns one handle and closes it with `Close` on destruction; move-only. Invalid when it
/// holds null or INVALID_HANDLE_VALUE. For our own C++ callers.
template <BOOL (*Close)(HANDLE) noexcept>
class ScopedHandle {
public:
    explicit ScopedHandle(HANDLE handle = INVALID_HANDLE_VALUE) noexcept : m_handle(handle) {}
    ~ScopedHandle() { Reset(); }
    ScopedHandle(ScopedHandle&& other) noexcept : m_handle(other.Release()) {}
    ScopedHandle& operator=(ScopedHandle&& other) noexcept
    {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;

    HANDLE Get() const noexcept { return m_handle; }
    bool IsValid() const noexcept { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }
    explicit operator bool() const noexcept { return IsValid(); }
    /// Gives up ownership; the caller closes the handle.
    [[nodiscard]] HANDLE Release() noexcept { return std::exchange(m_handle, INVALID_HANDLE_VALUE); }
    /// Closes the held handle (if valid) and takes `handle`.
    void Reset(HANDLE handle = INVALID_HANDLE_VALUE) noexcept
    {
        const HANDLE old = std::exchange(m_handle, handle);
        if (old != nullptr && old != INVALID_HANDLE_VALUE) Close(old);
    }

private:
    HANDLE m_handle;
};

using FileHandle = ScopedHandle<CloseHandle>;
using FindHandle = ScopedHandle<FindClose>;

/// The Linux (UTF-8) form of a CP932 path, "\" turned into "/" after the conversion
/// (design note 1). False with the last error set: ERROR_INVALID_PARAMETER for null,
/// ERROR_PATH_NOT_FOUND for "", ERROR_INVALID_NAME when the name has no UTF-8 form.
bool ToSystemPath(LPCSTR cp932, std::string& utf8);

/// What a path names once symbolic links are followed.
enum class PathKind {
    Missing,  ///< nothing there (a dangling link too), or a name that cannot be converted
    File,     ///< a regular file
    Folder,
    Other,    ///< a FIFO, socket or device
};
/// The kind of what a CP932 path names, links followed. Never opens it, so a FIFO cannot
/// block the caller.
PathKind GetPathKind(LPCSTR path) noexcept;
/// GetPathKind's answer with the size of a file, the identity of what the path names
/// (links followed; two paths name one file when both numbers agree) and whether the
/// path's last part is a symbolic link: one look at the path when it is no link, two when
/// it is.
struct PathFacts {
    PathKind kind = PathKind::Missing;
    uint64_t sizeBytes = 0;  ///< of a regular file
    uint64_t device = 0;
    uint64_t inode = 0;
    bool viaLink = false;
};
PathFacts GetPathFacts(LPCSTR path) noexcept;
/// The absolute CP932 form of an existing path with every link, "." and ".." resolved
/// ("/" separators). False with the last error set: ERROR_FILE_NOT_FOUND or
/// ERROR_PATH_NOT_FOUND when a part is missing, ERROR_FILENAME_EXCED_RANGE when the result
/// is longer than Linux allows, ERROR_INVALID_NAME when it cannot be held in CP932.
bool GetRealPath(LPCSTR path, std::string& realPath) noexcept;
/// True when both paths name one existing file or folder: the same device and inode with
/// links followed, whatever the text of the names (a hard link, another case that the
/// file system folds, "a/../b"). False when either is missing.
bool IsSameFile(LPCSTR first, LPCSTR second) noexcept;

/// How one step of CopyFileBytes ended.
enum class FileCopyStep {
    Copied,       ///< some bytes were copied
    End,          ///< the source's pointer stood at its end: nothing was copied
    ReadFailed,   ///< the source could not be read (the last error says why)
    WriteFailed,  ///< the target could not be written (the last error says why: a full disk
                  ///< gives ERROR_DISK_FULL)
};

/// Copies up to buffer.size() bytes from the source's file pointer to the target's, both
/// pointers moving on by *copied. Bytes of the source that are not in the page cache (a file
/// nobody has read lately) are read past it into the aligned part of `buffer`, at most 2 MiB
/// a step, and written as usual: the system neither files those pages nor copies out of
/// them (the source's open is switched to such reads for that one read and back: no other
/// thread may read through the same handle meanwhile). Elsewhere (bytes already cached, a
/// file system that refuses such reads, an unaligned pointer, a buffer too small) and where
/// the file system can, the bytes move inside the system without passing through this
/// process; else (and after any error of that way, so that a failure is told as a read's or
/// a write's) they pass through `buffer`. For the
/// test seams the step counts as one ReadFile (FailNthRead) and one write (FailNthWrite,
/// ExitAtNthWrite), taken in that order. The source needs GENERIC_READ, the target
/// GENERIC_WRITE; an empty buffer gives ERROR_INVALID_PARAMETER as a read failure.
FileCopyStep CopyFileBytes(HANDLE source, HANDLE target, std::span<BYTE> buffer, DWORD* copied) noexcept;
/// The same for up to blockBytes bytes, with a buffer made only when the bytes pass through
/// this process: `buffer` grows to blockBytes the first time the plain way is taken, to a
/// little over the step's size (at most 2 MiB) the first time bytes are read past the page
/// cache, and is kept for the next steps, so a copy inside the system never allocates nor
/// touches one.
/// blockBytes of 0 gives ERROR_INVALID_PARAMETER as a read failure; a buffer that cannot be
/// made, ERROR_NOT_ENOUGH_MEMORY as a read failure.
FileCopyStep CopyFileBytes(HANDLE source, HANDLE target, size_t blockBytes, std::vector<BYTE>& buffer,
                           DWORD* copied) noexcept;

/// Tells whether files open as handles were changed (written or cut, by any handle or
/// process, this one included) since the last ask, so that a reader may keep what it read
/// between asks. One read of the system's change queue per ask, however many files are
/// watched. A file that cannot be watched makes every ask answer true. One thread at a
/// time per object.
class FileChangeWatch {
public:
    FileChangeWatch() noexcept = default;
    ~FileChangeWatch() { Clear(); }
    FileChangeWatch(const FileChangeWatch&) = delete;
    FileChangeWatch& operator=(const FileChangeWatch&) = delete;

    /// Watches the file open as handle too. False when it cannot be watched.
    bool Add(HANDLE file) noexcept;
    /// Watches nothing any more.
    void Clear() noexcept;
    /// True when a watched file changed since it was added or since the last call.
    bool Changed() noexcept;
    /// Changed, with the queue read only when needed: when this process has written,
    /// cut or copied into a file through the layer since the last ask, or the layer's
    /// clock (GetTickCount64) has moved on since then; else false without a system call.
    /// So a change made through the layer is seen at the next ask, and one made by
    /// another process (or past the layer) at the first ask of a later millisecond.
    bool ChangedByTick() noexcept;

private:
    struct Watch {
        int descriptor;
        uint64_t seen;  ///< the changes of the file counted when last asked
    };
    std::vector<Watch> m_watches;
    uint64_t m_seenOverflows = 0;
    bool m_blind = false;
    bool m_bTickAsked = false;       ///< ChangedByTick has looked at the queue once
    uint64_t m_seenLayerWrites = 0;  ///< the layer's write count at that look
    uint64_t m_seenTick = 0;         ///< the layer's clock then
};

/// Test seam, inert unless armed: while it lives, the n-th file write from now (n >= 1;
/// WriteFile, each step of CopyFileBytes and each block written by CopyFileA count) fails with `error` and writes
/// nothing; a WriteFile or CopyFileA block that fails so first writes up to `bytesWritten` of
/// its bytes, as a disk that fills up part way does. One at a time per process; counted across all threads.
class FailNthWrite {
public:
    explicit FailNthWrite(int n, DWORD error = ERROR_DISK_FULL, DWORD bytesWritten = 0) noexcept;
    ~FailNthWrite();
    FailNthWrite(const FailNthWrite&) = delete;
    FailNthWrite& operator=(const FailNthWrite&) = delete;

    /// True once the armed write has failed.
    bool Fired() const noexcept;
};

/// Test seam, inert unless armed: while it lives, the n-th file write from now (counted as
/// FailNthWrite counts) ends the process at once with _exit(status), before a byte of it
/// is written: a crash between two writes, for a test's child process.
class ExitAtNthWrite {
public:
    ExitAtNthWrite(int n, int status) noexcept;
    ~ExitAtNthWrite();
    ExitAtNthWrite(const ExitAtNthWrite&) = delete;
    ExitAtNthWrite& operator=(const ExitAtNthWrite&) = delete;
};

/// Test seam, inert unless armed: while it lives, the n-th MoveFileExA or DeleteFileA from
/// now (n >= 1, counted across all threads) ends the process at once with _exit(status),
/// before that name changes: a crash between two steps of a protocol that puts files in
/// place, for a test's child process. One at a time per process.
class ExitAtNthNameChange {
public:
    ExitAtNthNameChange(int n, int status) noexcept;
    ~ExitAtNthNameChange();
    ExitAtNthNameChange(const ExitAtNthNameChange&) = delete;
    ExitAtNthNameChange& operator=(const ExitAtNthNameChange&) = delete;
};

/// Test seam, inert unless armed: while it lives, the n-th ReadFile or CopyFileBytes step
/// from now (n >= 1, counted across all threads; CopyFileA's blocks are not counted) fails with `error` (a device read
/// fault by default) and reads nothing. One at a time per process.
class FailNthRead {
public:
    explicit FailNthRead(int n, DWORD error = ERROR_READ_FAULT) noexcept;
    ~FailNthRead();
    FailNthRead(const FailNthRead&) = delete;
    FailNthRead& operator=(const FailNthRead&) = delete;

    /// True once the armed read has failed.
    bool Fired() const noexcept;
};

/// Test seam, inert unless armed: while it lives, GetDiskFreeSpaceExA reports `bytes` free
/// (to the caller and in all) for `folder` and every path below it, by real path, so any
/// name of them counts; the total is the file system's, at least `bytes`. Several may be
/// armed at once; the deepest folder that holds the path asked about answers. `folder`
/// must exist.
class ScopedFreeSpace {
public:
    ScopedFreeSpace(LPCSTR folder, ULONGLONG bytes);
    ~ScopedFreeSpace();
    ScopedFreeSpace(const ScopedFreeSpace&) = delete;
    ScopedFreeSpace& operator=(const ScopedFreeSpace&) = delete;

private:
    std::string m_folder;  // real Linux path
};

}  // namespace kelm::platform
