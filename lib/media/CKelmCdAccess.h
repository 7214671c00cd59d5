// The CD-R/RW medium of the media access layer: the Win32 file calls turned into calls of
// the disc's writable file system (CCDFile) on one opened drive, with the disc-level
// operations a caller of that file system needs (open at a chosen file-system position,
// session close, erase, speeds, spin-down, status).
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "lib/disc/CCDFile.h"
#include "lib/media/IKelmFileStream.h"
#include "lib/media/IKelmMediaAccess.h"
#include "platform/CString.h"
#include "platform/WinFile.h"

class CKelmCdAccess;

/// An open file or running search on the disc of a CKelmCdAccess. It stays tied to the disc
/// it was opened on: when the disc is closed (Close, a failed Open, EraseCD or the medium's
/// destruction) its file is closed or its search ended then, and every later call fails
/// with ERROR_NOT_READY, except giving it back, which still deletes it.
///
/// A file being written takes data only at the end of what was written: the position may
/// be moved anywhere (SetFilePointer answers INVALID_SET_FILE_POINTER, ERROR_NOT_SUPPORTED,
/// for anywhere but that end), but a write there fails with ERROR_NOT_SUPPORTED and a trace
/// until the position is back at the end. A file being read keeps the position the disc
/// reports.
class CCdFileStream : public IKelmFileStream {
public:
    /// A file of the disc, opened for writing when `writing`.
    CCdFileStream(CKelmCdAccess& access, CDFILEFRM* file, LPCSTR name, bool writing);
    /// A search of the disc, on its first entry.
    CCdFileStream(CKelmCdAccess& access, CDFILELISTFRM* search, LPCSTR pattern);
    ~CCdFileStream() override;

    /// 1 with *read the bytes read (0 at the end). Five failures in a row stop the medium.
    int ReadFile(LPVOID buffer, DWORD count, LPDWORD read) override;
    /// Appends at the end of what was written (see the class note); 1 on success.
    int WriteFile(LPCVOID data, DWORD count, LPDWORD written) override;
    DWORD SetFilePointer(LONG distance, DWORD method) override;
    /// A disc file cannot be cut or extended: 0 with ERROR_NOT_SUPPORTED.
    int SetEndOfFile() override;
    /// The size; *high (when given) gets 0.
    DWORD GetFileSize(LPDWORD high) override;
    /// Closes the file on the disc (entering a written file in its folder); the close's result.
    int CloseHandle() override;
    int FindNextFileA(LPWIN32_FIND_DATAA data) override;
    int FindClose() override;
    /// The disc keeps one recording time: it is given for all three (UTC).
    int GetFileTime(LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite) override;
    /// Records the creation time (UTC, offset 0); the other two are not kept. A null or
    /// zero creation time changes nothing.
    int SetFileTime(const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite) override;

    bool IsSearch() const noexcept { return m_bSearch; }

private:
    friend class CKelmCdAccess;

    /// Closes the file or ends the search on the disc, once; later calls give the first
    /// result again.
    int Release();
    /// True when the stream may use the disc; else false with the reason in GetLastError.
    bool Usable(bool search) const;

    CKelmCdAccess* m_pAccess;
    CDFILEFRM* m_pFile = nullptr;
    CDFILELISTFRM* m_pSearch = nullptr;
    bool m_bSearch;
    bool m_bWriting;
    bool m_bReleased = false;
    DWORD m_dwWritten = 0;   ///< bytes the disc took so far
    DWORD m_dwPosition = 0;  ///< where the caller stands
    int m_nReleaseResult = 0;
};

/// A CD-R/RW in one drive as a medium. Paths arrive with their prefix ("Q:\BOOK\ncc.html");
/// the disc sees them without it, with "/" separators ("/BOOK/ncc.html"). Files are
/// read-only (FILE_ATTRIBUTE_READONLY) and written once, front to back.
///
/// Error state (GetErrorState), set by the outcome of each disc call:
///   None         no error, or the last call succeeded;
///   Error        the drive reported a failure (or one this medium cannot name);
///   Stopped      the drive aborted, timed out or lost its connection, or five reads in a
///                row failed: every file call is refused (ERROR_NOT_READY) until Open;
///   FileNotFound the last open named a missing file;
///   WriteError   the drive reported a write error.
/// Open and Close clear it; a successful open, read or write sets None.
///
/// One thread drives a medium; OpenDriveCancel alone may come from another thread while
/// Open waits for the disc. Every stream must be given back before the medium is destroyed.
class CKelmCdAccess : public IKelmMediaAccess {
public:
    enum class ErrorState : int { None = 0, Error = 1, Stopped = 2, FileNotFound = 3, WriteError = 4 };

    /// Makes the disc file system (its work files in fileSystemPath) for the drive named by
    /// drivePath's first letter. Nothing is opened yet.
    CKelmCdAccess(LPCSTR drivePath, LPCSTR fileSystemPath);
    /// The same over a file system of the caller's making (a test drive); takes it.
    CKelmCdAccess(LPCSTR drivePath, std::unique_ptr<CCDFile> fileSystem);
    /// Close(0).
    ~CKelmCdAccess() override;

    // Media calls: each needs the disc open and the medium not stopped; otherwise
    // ERROR_NOT_READY and 0, InvalidStream() or INVALID_FILE_ATTRIBUTES.
    /// Reading takes OPEN_EXISTING; writing CREATE_NEW (ERROR_FILE_EXISTS) or CREATE_ALWAYS.
    /// A new file is dated now (see SetUTCDefHours). A missing file gives ERROR_FILE_NOT_FOUND
    /// and the state FileNotFound.
    IKelmFileStream* CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                 DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile) override;
    /// Entries "." and ".." name the folder and its parent; times are UTC.
    IKelmFileStream* FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) override;
    /// Makes the folder and its missing parents.
    int CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES security) override;
    /// Not offered: 0 with ERROR_NOT_SUPPORTED.
    int RemoveDirectoryA(LPCSTR name) override;
    int GetDiskFreeSpaceExA(LPCSTR directory, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER totalBytes,
                            PULARGE_INTEGER totalFreeBytes) override;
    /// The disc cannot rename: copies through this medium's streams (never replacing),
    /// then deletes the source; a failed move leaves no copy behind.
    int MoveFileA(LPCSTR from, LPCSTR to) override;
    int DeleteFileA(LPCSTR name) override;
    /// Not offered (CKelmFile copies through streams): 0 with ERROR_NOT_SUPPORTED.
    int CopyFileA(LPCSTR from, LPCSTR to, int failIfExists) override;
    /// Closes the file on the disc and deletes the stream, in every state; the close's
    /// result (a failure also updates the error state). A stream whose disc was closed
    /// gives the result of the close made then.
    int CloseHandle(IKelmFileStream* stream) override;
    /// Ends the search and deletes the stream, in every state; 1.
    int FindClose(IKelmFileStream* stream) override;
    /// The disc's root (a path ending at its ":" or after ":" and one separator) is 17
    /// without asking the disc; anything else the disc's answer with the read-only bit.
    DWORD GetFileAttributesA(LPCSTR name) override;
    /// Not offered: 0 with ERROR_NOT_SUPPORTED.
    int SetFileAttributesA(LPCSTR name, DWORD attributes) override;

    // Disc operations.
    /// Clears the error state, takes drivePath when given and opens the disc. mode: 0 at the
    /// current file-system position; 1 at no address (a fresh file system); 2 at the current
    /// position, taking up the unfinished session there (refused when its count is 1: there
    /// is nothing older); 3 and any other value at the outermost position (none). Mode 3, and
    /// mode 2 while nothing is kept, keep the position found as the outermost one. 1 when the
    /// disc is open (also when it already was); 0 on failure or after a pending cancel, with
    /// the drive closed again.
    int Open(int mode, LPCSTR drivePath);
    /// Closes every stream's file, then the drive: save 1 puts the kept outermost position
    /// back for the recovery copy. The drive's close result, or 1 when no drive was open.
    int Close(int save);
    /// Closes the session; 1 also when the disc is not open; 0 when the disc refused.
    int CloseSession(int mode);
    /// Erases a rewritable disc at the stored speeds, opening the drive when needed, and
    /// closes the drive afterwards. The erase's result; 0 when stopped.
    int EraseCD(int mode);
    /// The running erase's percentage and time left; 0 (both 0) when none runs.
    int GetEraseProgress(int* percent, int* millisecondsLeft);
    /// Opens a folder of the disc (a trailing separator is ignored).
    int OpenDirectory(LPCSTR path);
    /// Makes Open give up: a wait for the disc in progress ends, and a later Open fails
    /// once. Any thread. The disc layer's answer while Open waits, else 0.
    int OpenDriveCancel();
    /// The drive's inquiry text; 0 when no drive is open.
    int GetDriveVersion(LPSTR buffer, DWORD length);
    /// 1 for a rewritable disc in the open drive.
    int IsErasable();
    int IsOpenedDrive() const noexcept { return m_pDrive.load() ? 1 : 0; }
    /// The disc's state as a bit mask in *status, 1; 0 when the disc is not open:
    ///   with readable content: 0x01, plus 0x40 for several sessions; when the disc cannot
    ///     take more: 0x62 instead of 0x01 while the closed-disc mark is set; otherwise 0x61
    ///     instead of 0x01 while it is set (nothing written since the session was closed);
    ///   blank: 0x80, 0x180 when only minimally erased;
    ///   neither: 0x04, 0x204 when the last track is damaged;
    ///   plus 0x08 for a rewritable disc.
    int GetDiscStatus(DWORD* status);
    /// The number of audio tracks; 0 without any.
    int GetCDDATotalTrack();
    /// Stores both speeds (for EraseCD too); sets them on an open disc. 1, or the drive's
    /// answer on an open disc.
    int SetCDReadWriteSpeed(int readSpeed, int writeSpeed);
    // These forward to the open drive; 0 when none is open.
    int SetSpinDownTimer(DWORD time);
    int SetSpinDownTimerSpinUpDisc(DWORD time);
    int SpinUpDisc();
    int MakeDummyTrack();
    int WriteRemainCDData();
    /// Closes the track with a recovery copy of the file system.
    int RestoreSession();
    int SendOPCInfo();
    void DriveReset();
    /// Forgets the current file-system address, so the next Open (mode 0) takes none.
    void ClearCDFSLBA() noexcept { m_dwPosition[0] = 0; }
    /// Hours east of UTC of the clock that dates new files (-12 to +13); other values are
    /// refused (0) and the old one kept.
    int SetUTCDefHours(int hours);
    /// Replaces each non-zero read-cache size and count of the disc file system and always
    /// the number of read caches kept for reuse. Takes effect at the next Open. 1.
    static int SetCacheSize(DWORD readCacheSize, DWORD readCacheCount, DWORD audioCacheSize, DWORD audioCacheCount,
                            DWORD daCacheSize, DWORD daCacheCount, int stockFileHandles);
    /// Reads the drive's last error and sets the error state from it (traced).
    void CheckLastError();
    ErrorState GetErrorState() const noexcept { return m_errorState; }

private:
    friend class CCdFileStream;

    /// Disc open and not stopped; else false with ERROR_NOT_READY.
    bool Ready() const;
    /// Sets the Win32 error for a failed disc call from the error state, `fallback` when
    /// the state names nothing more precise.
    void SetErrorFromState(DWORD fallback) const;
    /// Counts a failed read: the fifth in a row stops the medium.
    void CountReadFailure();
    /// Adds a new stream to the open ones; closes its disc file and gives null when memory
    /// runs out.
    IKelmFileStream* Adopt(std::unique_ptr<CCdFileStream> stream);
    /// The open stream this medium made, or null.
    CCdFileStream* OwnStream(IKelmFileStream* stream) const;
    void Forget(CCdFileStream* stream);
    /// Closes the files and searches of every open stream (the disc is closing).
    void ReleaseStreams();

    std::unique_ptr<CCDFile> m_pCDFile;
    std::atomic<DRIVEFRM*> m_pDrive{nullptr};  ///< the open drive's record; null while none is open
    std::atomic<bool> m_bDiscOpen{false};
    std::atomic<bool> m_bCancel{false};
    ErrorState m_errorState = ErrorState::None;
    int m_nReadFailures = 0;
    int m_nUtcHours = 0;
    CString m_strDrivePath;
    int m_nReadSpeed = 0xFFFF;
    int m_nWriteSpeed = 0xFFFF;
    DWORD m_dwPosition[2] = {0, 0};  ///< file-system address and recovery count on the disc
    DWORD m_dwSaved[2] = {0, 0};     ///< the outermost position, kept for closing
    std::vector<CCdFileStream*> m_openStreams;
};
