// File-level access to the writable ISO 9660/Joliet file system of a CD-R/RW in one drive,
// in the manner of the Win32 file calls: a drive record, then files and searches by path.
// The records here are in-memory only; what lies on the disc is written field by field.
#pragma once

#include <deque>
#include <mutex>
#include <string>

#include "lib/disc/CdfsFormat.h"
#include "platform/CString.h"
#include "platform/WinSync.h"
#include "platform/WinTypes.h"

class CCDFileSys;
class IReadData;
struct CDFSFRM;
struct CDREADFRM;
struct CDWRITEFRM;

/// One audio track of a CDDAFRM.
struct CDDATRACK {
    DWORD dwTime;    ///< milliseconds
    DWORD dwStart;   ///< first address
    DWORD dwLength;  ///< blocks
    BYTE byKind;     ///< 2 an audio track read from the disc (0 when asked), 1 or 255 being written
};

/// The audio tracks of a disc. Only the leading track count is read outside the disc
/// layer; the disc layer keeps the tracks' times, addresses and texts after it.
struct CDDAFRM {
    DWORD dwTrackCount = 0;
    DWORD dwLeadOut = 0;
    DWORD dwTotalTime = 0;      ///< milliseconds
    CDDATRACK tracks[100] = {};
    /// CD-Text of the two fields: index 0 the disc, n track n (empty as made: clang 14
    /// cannot compile this array with an "= {}" initialiser).
    std::string text[2][100];
};

/// One opened drive, made zeroed by CCDFile::OpenDrive without a record and freed by
/// CCDFile::CloseDrive; the caller holds it in between. Fields the caller reads or sets are
/// marked; the rest belong to the disc layer.
struct DRIVEFRM {
    CCDFileSys* pFileSys;         ///< the file system object of this drive
    DWORD dwReadBlockLength;      ///< block length of the data track
    BYTE byDriveType;
    BYTE byDiscKind;              ///< 1: a disc that cannot be written
    BYTE byOpenFrames;            ///< bit 0 file system frame open, bit 1 audio frame open
    BYTE byReadableKind;          ///< kind of the data that can be read; 0: none (caller reads)
    LONG lNextWritableAddress;    ///< where the next track starts; -1: no more (caller reads)
    LONG lRunningAddress;         ///< last block in use by the files added so far
    CDFSFRM* pFileSysFrame;       ///< the open file system, or null
    CDDAFRM* pAudioFrame;         ///< the audio tracks, or null (caller reads the count)
    int nSessions;                ///< sessions on the disc (caller reads)
    int nErasable;                ///< 1 for a rewritable disc (caller reads)
    int bBlank;                   ///< (caller reads)
    int bLastSessionClosed;
    int bUnrestrictedUse;
    int bMinimallyErased;         ///< a blank disc only minimally erased (caller reads)
    int bLastTrackDamaged;        ///< (caller reads)
    int bLastTrackPacket;         ///< last track written in packets
    /// The last track was left unfinished by a write that failed or was cut short (damaged,
    /// or open and part written at once): the disc is read-only (design note 11; caller reads).
    int bLastTrackUnfinished;
    int bOpcSent;                 ///< power calibration sent
    int bWriteError;              ///< a block write failed; cleared after recovery
    int nDirectoryMode;           ///< copy of OpenDrive's mode
    int bConnected;               ///< the drive is connected
    int bBrandDrive;              ///< the drive's vendor identification begins "ZANDROS"
    /// The file system's position on the disc: where its last recovery copy lies and how
    /// many were written. The caller sets both before opening the disc (the copy to take
    /// up) and reads them after opening and before closing.
    DWORD dwRecoveryAddress;
    DWORD dwRecoveryCount;
    DWORD dwRecoveryId;           ///< the value kept in the recovery copy's identification block
    /// OpenDrive's last argument; also asks CloseDrive and a session close for the recovery
    /// position the caller puts back (caller reads).
    int nCheckMode;
    /// Set by the disc layer when a session was closed; the caller clears it when it opens
    /// a file for writing and after every successful write (caller reads and clears).
    int bClosedDiscMark;
    /// Where the disc's last possible lead-out starts (the last track's next writable address
    /// or start, and its free blocks), read when the disc is opened and after a session
    /// close; 0 when not known (files are then not held to the room, design note 10).
    DWORD dwDiscEnd;
    /// Closed sessions on the disc, read with dwDiscEnd.
    int nClosedSessions;
};

/// A file open on the disc (a data file or an audio track "TrackNN.cda"), made by
/// CreateCDFile and freed by CloseCDFile.
struct CDFILEFRM {
    char szPath[260];
    DWORD dwAccess;          ///< GENERIC_READ or GENERIC_WRITE
    DWORD dwFlags;           ///< copy and pre-emphasis flags of an audio track, or the write flags
    CDREADFRM* pReadFrame;
    CDWRITEFRM* pWriteFrame;
    /// A file written into a folder: the first block it may not reach, so that the session
    /// can still be closed (design note 10); 0 for no such limit (a file never starts at 0
    /// when one is set).
    DWORD dwRoomEnd;
    /// A write was refused for want of room: the file is never entered in its folder.
    int bRefused;
};

/// One entry of a search. The name has no directory part; the empty name stands for the
/// directory itself and the single byte 1 for its parent. The date and time are local.
/// A directory is marked by nDirectory = 1 (and attributes 17).
struct CDFILEINFO {
    char szName[260];
    int nDirectory;
    DWORD dwSize;
    DWORD dwAttributes;  ///< 17 (directory, read-only) or 1 (read-only)
    WORD wYear;          ///< full year
    WORD wMonth;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
};
static_assert(sizeof(CDFILEINFO) == 284, "the search entry keeps its size");

/// A running search, made by FindFirstCDFile and freed by FindCDClose.
struct CDFILELISTFRM {
    char szPattern[260];
    char szDirectory[260];
    char szName[256];
    char szExtension[256];
    int nAudioTrack;
    void* pDirectoryEnum;  ///< the file system's own enumeration state
    DWORD dwDirectoryNumber;
};

namespace kelm::disc {

// Results of OpenDrive (through its error argument).
inline constexpr int kOpenNotConnected = -1;
inline constexpr int kOpenNoFileSystemObject = -2;
inline constexpr int kOpenInitFailed = -3;
inline constexpr int kOpenUnusableDisc = -4;
inline constexpr int kOpenFileSystemNotOpened = -5;
inline constexpr int kOpenAudioNotOpened = -6;
inline constexpr int kOpenNoReadCache = -8;
inline constexpr int kOpenNoFileSystemPosition = -10;
inline constexpr int kOpenDiscStateUnreadable = -11;
inline constexpr int kOpenNotReady = -12;
inline constexpr int kOpenNoDriveInterface = -13;

// Results of CreateCDFile (through its error argument).
inline constexpr int kCreateNoRecord = -1;
inline constexpr int kCreateNoName = -2;
inline constexpr int kCreateBadDisposition = -3;
inline constexpr int kCreateBadAccess = -4;
inline constexpr int kCreateNotFound = -5;
inline constexpr int kCreateNoAudio = -6;          ///< a ".cda" name without audio tracks
inline constexpr int kCreateNotOpened = -7;        ///< the folder or the write frame
inline constexpr int kCreateSearchFailed = -8;
inline constexpr int kCreateExists = -9;
inline constexpr int kCreateNoDirectory = -10;     ///< the folder could not be made
inline constexpr int kCreateNoDirectoryNumber = -11;
inline constexpr int kCreateWriteModeRefused = -12;  ///< also a disc that takes no more
inline constexpr int kCreateNoAudioFrame = -13;
inline constexpr int kCreateNoReadCache = -14;
/// A name the file system cannot record or a Windows reader cannot open (over 221
/// identifier bytes, 110 characters with Joliet; one of * : ; \ | < > " or a control
/// character, a trailing "." or " ", a device name: NameVerdict) or a path of 256 bytes or
/// more: refused before anything changes.
inline constexpr int kCreateBadName = -15;
/// A name that would not come back as given: "?" (a character CP932 lacks) or bytes that
/// are not CP932. Refused before anything changes.
inline constexpr int kCreateUnrepresentableName = -16;
/// A file for a folder: not one block fits before the room the closing session needs
/// (design note 10). Nothing was written.
inline constexpr int kCreateNoRoom = -17;

// Results of FindFirstCDFile (through its error argument).
inline constexpr int kFindBadName = -1;
inline constexpr int kFindNoDirectory = -2;
inline constexpr int kFindEmptyDirectory = -3;
inline constexpr int kFindNoMemory = -4;
inline constexpr int kFindNoMatch = -5;

// GetDriveLastError codes.
inline constexpr DWORD kDriveAborted = 1;
inline constexpr DWORD kDriveAbortFailed = 2;
inline constexpr DWORD kDriveError = 3;
inline constexpr DWORD kDriveTimeout = 4;
inline constexpr DWORD kDriveNoConnection = 5;
inline constexpr DWORD kDriveWriteError = 16;
inline constexpr DWORD kDriveNoRecord = 0xFFFFFFFFu;  ///< -1: no drive record

/// The second constructor argument the CD media access passes.
inline constexpr DWORD kMediaCacheBytes = 0x100000;

}  // namespace kelm::disc

/// Files on the disc in one drive. A caller opens a drive record (OpenDrive without a
/// record), opens the disc in it (OpenDrive with the record), then creates, reads, writes,
/// finds and deletes files and makes directories by path, and closes the track or session
/// or erases the disc; CloseDrive frees the record. Every operation takes that record.
///
/// Paths on the disc are absolute, with "/" separators and no drive prefix ("/BOOK/ncc.html");
/// text is CP932. Access, disposition and seek values are those of the Win32 file calls.
/// Owned by its creator and deleted through the virtual destructor. The object guards the
/// drive with its own lock; OpenDriveCancel may come from another thread while OpenDrive
/// waits for the disc.
///
/// Every operation is virtual so that a test drive can stand in for the disc. Files are
/// packet-written as they come; the recovery copy of the file system ("/TmpCDFS.cdfs" and
/// its identification block "/TmpCDFSId.cdfs", which lies at the next writable address - 8)
/// lets a disc whose session was never closed be opened again (OpenDrive's checkMode), and
/// SessionClose writes the closing file system "/CDFS.cdfs" in a track of its own.
///
/// Design notes:
/// (1) Names and paths given for writing are checked before anything changes on the disc
///     or in the work files (kelm::disc::JudgePath): a name must be recordable, readable
///     by Windows and come back as given, and a whole path shorter than
///     kelm::disc::kMaxCdfsPathBytes. "\" separates nothing there: no name may hold one.
///     Paths given for reading and searching take "\" as "/".
/// (2) A file created with CREATE_ALWAYS over an existing one takes the old entry's place
///     only when it is committed: a file closed without commit leaves the old one found.
/// (3) A search lists "." as the empty name and ".." as the single byte 1, and never the
///     records a delete left behind.
/// (4) The write parameters for packet writing are sent once per opened disc; a refused
///     send is tried again by the next file created.
/// (5) After a write error a file keeps the blocks that surely reached the disc: it is cut
///     to the drive's next writable address less 28 blocks (counted from its start) when
///     that is shorter, and still entered in its folder when committed.
/// (6) After a write error (WriteRemainCDData, or the recovery copy), with a drive reset
///     where the drive takes one, the next file starts at the address the drive gives
///     then, even on a track the drive reports damaged, so writing goes on; without an
///     address the error stays.
/// (7) Used space (GetCDDiskFreeSpaceEx): a track still being written counts the blocks up
///     to its next writable address, never its reservation to the end of the disc; that
///     is the whole reduction for a data disc whose last session is open, since the
///     recovery copies and link blocks in it take real space. Blank tracks count nothing.
/// (8) An erase the drive reported done counts as done when the disc then reads blank,
///     also when the drive gave no progress in the sense information bytes.
/// (9) SessionClose treats an open packet-written track on the disc (one taken up by a
///     recovery open) as written in packets: it is closed with its session before the
///     closing file system goes into a track of its own. The recovery count grows once per
///     recovery copy written.
/// (10) Files never take the room that closing the session needs: a session of packets
///     ends in the recovery copy, the lead-out and lead-in between sessions (11,400 blocks
///     after the disc's first session, 6,900 after a later one) and the closing file system
///     in a track of its own, each counted for the file system as it will be with the file's
///     entry. A file is held to that room (kCreateNoRoom when not one block fits; a write
///     past it fails with ERROR_DISK_FULL and the file is never entered), free space
///     reports only it, and SessionClose closes nothing when the closing track would not
///     fit (step 8), so a disc never holds a closed session without its file system.
/// (11) A disc whose last track was left unfinished by a write that failed or was cut short
///     (damaged, or still open and part written, and not written in packets, which the
///     recovery open takes up) opens read-only at its last closed session: its earlier
///     books list and read, nothing more is written (lNextWritableAddress -1,
///     bLastTrackUnfinished); with no closed session before it the disc is unusable. A
///     track after the unfinished one would start a session whose file system no reader
///     finds, so no write may follow it.
class CCDFile {
public:
    /// Keeps the work folder for the file system's local work files ("/" for null or
    /// empty) and the cache size handed to each file system.
    CCDFile(const char* workFolder, DWORD cacheSize);
    virtual ~CCDFile();
    CCDFile(const CCDFile&) = delete;
    CCDFile& operator=(const CCDFile&) = delete;

    /// Progress of a running erase (blocks left), called by the drive layer.
    virtual void OnBlankStatus(DWORD value);

    /// Without a record: a new zeroed record, connected when letter names a drive. With a
    /// record: connects the drive named by letter's first character, waits for the disc (at
    /// most 120 s), reads its state and, unless openFlag is set, opens its file system at
    /// the record's recovery position (checkMode: take up an unfinished session; design
    /// note 11 for a damaged last track). Null with *error set on failure (kOpen...); the
    /// record stays the caller's.
    virtual DRIVEFRM* OpenDrive(const char* letter, int dirMode, int* error, DRIVEFRM* record, int openFlag,
                                int checkMode);
    /// Makes a wait for the disc in OpenDrive give up; 1, or 0 without a record.
    virtual int OpenDriveCancel(DRIVEFRM* record);
    /// Closes file system and audio tracks, disconnects and spins down, and frees the record.
    /// When a file system was open and (flag with a write pending) or (flag2 with the record's
    /// check mode), the recovery copy is written first and its address stored in *copyAddress
    /// (when given). 0 only when that copy failed.
    virtual int CloseDrive(DRIVEFRM* record, int flag, int flag2, DWORD* copyAddress);

    /// Reading takes OPEN_EXISTING only (else kCreateBadDisposition); writing takes CREATE_NEW
    /// (an existing file: kCreateExists) or CREATE_ALWAYS (replaces, design note 2); any other
    /// access kCreateBadAccess; kCreateNotFound for a missing file, folder or file system;
    /// kCreateNoRecord, kCreateNoName, kCreateNoAudio, kCreateBadName and
    /// kCreateUnrepresentableName (design note 1), kCreateNoRoom (design note 10). Null on failure with *error set (the
    /// half-made file record freed); *error is 0 on success.
    virtual CDFILEFRM* CreateCDFile(DRIVEFRM* record, const char* path, DWORD access, DWORD disposition, DWORD flags,
                                    int* error);
    /// Closes and frees the file (commit: enter a written file in its directory). 0 when the
    /// entry could not be made or a write or flush failed; the record is freed in any case.
    virtual int CloseCDFile(DRIVEFRM* record, CDFILEFRM* file, int flush, int commit);
    /// Reads at the file's position, at most the bytes left. Non-zero on success.
    virtual int ReadCDFile(DRIVEFRM* record, CDFILEFRM* file, void* buffer, DWORD length, DWORD* read);
    /// Appends at the end of what was written. Non-zero on success; 0 with ERROR_DISK_FULL
    /// and nothing written when the data would pass the file's room (design note 10).
    virtual int WriteCDFile(DRIVEFRM* record, CDFILEFRM* file, const void* data, DWORD length, DWORD* written);
    /// The new position; 0xFFFFFFFF without a record or for a seek the file cannot take. A
    /// file being written never moves: only a seek to where it stands answers.
    virtual DWORD SetCDFilePointer(DRIVEFRM* record, CDFILEFRM* file, LONG distance, DWORD method);
    /// Size in bytes; 0xFFFFFFFF without a record.
    virtual DWORD GetCDFileSize(DRIVEFRM* record, CDFILEFRM* file);
    /// The file's recording time. Non-zero on success.
    virtual int GetCDFileTime(DRIVEFRM* record, CDFILEFRM* file, DATETIME_S* time);
    virtual int SetCDFileTime(DRIVEFRM* record, CDFILEFRM* file, const DATETIME_S* time);

    /// The first entry matching the pattern ("*.*", "*.ext", "name.*" or a whole name, in
    /// any case) in *info; null with *error (kFind...) when none.
    virtual CDFILELISTFRM* FindFirstCDFile(DRIVEFRM* record, const char* pattern, CDFILEINFO* info, int kind,
                                           int* error);
    /// 1 while entries come, 0 at the end.
    virtual int FindNextCDFile(DRIVEFRM* record, CDFILELISTFRM* search, CDFILEINFO* info);
    /// Ends the search and frees it; 1, or 0 without a search.
    virtual int FindCDClose(DRIVEFRM* record, CDFILELISTFRM* search);

    /// Makes the folder and every missing parent, opening a new file system on a blank disc.
    /// 1 on success (also when it exists); 0 for a bad name or path (design note 1, nothing
    /// made; last error ERROR_FILENAME_EXCED_RANGE for one too long, ERROR_INVALID_NAME for
    /// a forbidden one, ERROR_NO_UNICODE_TRANSLATION for one that would not come back) or a
    /// failing step.
    virtual int CreateCDDirectory(DRIVEFRM* record, const char* path);
    /// Non-zero when the folder exists and is opened.
    virtual int OpenDirectory(DRIVEFRM* record, const char* path);
    /// Marks the file's entry deleted; 1, or 0 when it is not there.
    virtual int DeleteCDFile(DRIVEFRM* record, const char* path);
    /// 17 (directory, read-only) or 1 (read-only); 0xFFFFFFFF when not found.
    virtual DWORD GetCDFileAttributes(DRIVEFRM* record, const char* path);
    /// As the Win32 free-space call (design note 7): bytes of 2,048 with a file system open,
    /// else of 2,352; a complete disc has no free space. For data the free bytes are what
    /// the next file of a folder that exists can take (design note 10; a new folder takes
    /// blocks of its own); *free without a file system or audio open is the last track's
    /// raw room. Non-zero on success.
    virtual int GetCDDiskFreeSpaceEx(DRIVEFRM* record, const char* path, ULARGE_INTEGER* freeToCaller,
                                     ULARGE_INTEGER* total, ULARGE_INTEGER* free);

    /// Flushes and closes the session, writing the closing file system "/CDFS.cdfs" when a
    /// file system is open. 0 on success, else the failing step: 1 write mode or closing file
    /// not set up, 2 next writable address unreadable, 3 file system not written, 4 session
    /// close refused, 5 first write-mode change refused, 6 pending session state not
    /// written, 7 cache not flushed, 8 no room for the closing session (nothing written or
    /// closed, design note 10).
    /// Sets bClosedDiscMark on success; a disc closed (closeDisc) takes no more writes.
    virtual int SessionClose(DRIVEFRM* record, int closeDisc);
    /// Closes the last track, first writing the recovery copy with withCopy (on a disc
    /// without a file system, of an empty one). 1, or 0 (also for an audio disc).
    virtual int TrackClose(DRIVEFRM* record, int withCopy);
    /// On a blank disc (or with address 0): "/DummyTrack.cdfs", one block of zero bytes in
    /// a track of its own. 1 at once when address is not 0 and the disc holds data or a
    /// file system is open; 1 on success, else 0.
    virtual int WriteDummyTrack(DRIVEFRM* record, int address);
    /// Writes the recovery copy of the open file system (mode: leave to read the next
    /// writable address of a damaged track), at most five attempts. 0, or the failing step
    /// of the last attempt: 1 the local copy "TmpCDFS.cdfs" or the disc file not created,
    /// 2 next writable address unusable, 3 image not built, 4 identification block not
    /// written or read back differently, 5 cache not flushed, 6 disc file not closed, 7 a
    /// block read back differently; on a blank disc 0 after a dummy track, or 6. The local
    /// copy is deleted in every case.
    virtual int ProcessForIncompleteSessionCD(DRIVEFRM* record, int mode);
    /// Erases a rewritable disc (full, or fast with 0). Non-zero on success (design note 8);
    /// a failed erase resets the drive.
    virtual int EraseCD(DRIVEFRM* record, int full);
    /// Needs no record. While an erase reports progress: 1 with the percentage done and the
    /// time left (ms) for `value` blocks left (0xFFFFFFFF: the newest value); otherwise 0
    /// with both 0.
    virtual int GetBlankProgress(int* percent, int* millisecondsLeft, DWORD value);

    /// 1 on success, 0 otherwise.
    virtual int SetSpinDownTimer(DRIVEFRM* record, DWORD time);
    virtual int SpinUpDisc(DRIVEFRM* record);
    /// Both, in that order; 1 only when both succeeded.
    virtual int SetSpinDownTimerSpinUpDisc(DRIVEFRM* record, DWORD time);
    virtual int SetCDReadWriteSpeed(DRIVEFRM* record, int readSpeed, int writeSpeed);
    /// The drive's inquiry text, cut to size - 1 bytes and terminated; 1, or 0 when the drive
    /// does not answer.
    virtual int GetDriveVersion(DRIVEFRM* record, char* text, DWORD size);
    /// kDrive... of the last failed drive command; kDriveNoRecord without a record.
    virtual DWORD GetDriveLastError(DRIVEFRM* record);
    /// Sends the power calibration once per record. Non-zero on success.
    virtual int SendOPCInfo(DRIVEFRM* record);
    virtual void DriveReset(DRIVEFRM* record);
    /// Flushes; after a write error resets the drive where it takes a reset and reads the
    /// next writable address again, so writing goes on. 1 when writing may go on; 0 without
    /// a record or when the drive gives no address (the write error stays).
    virtual int WriteRemainCDData(DRIVEFRM* record);

protected:
    /// The drive's write parameters (page 05) for the open disc: with a file system and
    /// trackAtOnce 0 only the first call per disc goes on (design note 4); the file
    /// system's appendable flag := appendable == 1; with send, track-at-once or packet
    /// writing for a file system, else audio (flags bit 1 or 5: track mode 0, else 2; the
    /// copy bit from bit 1), multi-session 1 with closeDisc, else 3. 0, or -1 when the drive
    /// refused them.
    virtual int SetCDWriteMode(DRIVEFRM* record, DWORD flags, int appendable, int trackAtOnce, int send,
                               int closeDisc);

    /// Connects the record's file system object to the drive named by letter: 1, or 0.
    int Connect(DRIVEFRM* record, const char* letter);

    CRITICAL_SECTION m_lock;        ///< see the class note on threads
    int m_nWriteModeSet = 0;        ///< packet-writing parameters sent for the open disc
    CString m_strWorkFolder;
    DWORD m_dwCacheSize;
    bool m_bRecoveryDone = false;   ///< a write error was recovered by a drive reset
    IReadData* m_pReadData = nullptr;  ///< handed to each file system; none by default

private:
    /// One attempt of the recovery copy (ProcessForIncompleteSessionCD's codes).
    int WriteRecoveryCopy(DRIVEFRM* record, const std::string& localCopy, bool forceFlush);
    /// Writes a system file outside every directory and reads it back: 0, or the step
    /// that failed (1 not created, 3 not written, 6 not closed, 7 read back differently);
    /// *at: its first block.
    int WriteSystemFile(DRIVEFRM* record, const char* path, const BYTE* data, DWORD length, DWORD* at);
    /// Builds the file system image into the new system file `path` (label: a session
    /// image, null: a recovery copy, also into `mirror`), committed: 0, 1 not created, 2
    /// next writable address unusable, 3 not built, 6 not closed. *start and *blocks: where.
    int WriteImageFile(DRIVEFRM* record, const char* path, const char* label, HANDLE mirror, DWORD* start,
                       DWORD* blocks);
    /// The steps of SessionClose.
    int CloseSessionSteps(DRIVEFRM* record, int closeDisc);
    /// Reads dwDiscEnd and nClosedSessions of the record again.
    void NoteDiscEnd(DRIVEFRM* record);
    /// Blocks closing the session takes after the data written so far (design note 10):
    /// with packets the end of the pending packet (unless packetEnded), the recovery copy
    /// and the gap to the next session, and the closing file system; growth: room for one
    /// more entry in a folder.
    DWORD ClosingBlocks(DRIVEFRM* record, bool packets, bool packetEnded, bool growth);
    /// Where the next file of a folder would start: the end of the pending packet, else the
    /// drive's next writable address; false when neither is known.
    bool NextFileStart(DRIVEFRM* record, DWORD* start);
    /// The first block a file of a folder may not reach (design note 10); false when the
    /// disc's end is not known.
    bool FileRoomEnd(DRIVEFRM* record, DWORD* end);
    /// Drive reset, the disc awaited, then TakeUpAfterWriteError. false (nothing done) when
    /// the drive takes no reset.
    bool RecoverAfterWriteError(DRIVEFRM* record);
    /// The next writable address read again, the error cleared and the write mode sent
    /// anew (design note 6); false, the error kept, when the drive gives no address.
    bool TakeUpAfterWriteError(DRIVEFRM* record);

    /// Erase progress: blocks left as the drive reports them.
    std::mutex m_progressLock;
    DWORD m_dwEraseLast = 0;
    DWORD m_dwEraseLargest = 0;
    DWORD m_dwEraseSpeedFactor = 1;
    std::deque<DWORD> m_recentErase;  ///< newest first, at most five

    /// The file or search steps of FindFirstCDFile and FindNextCDFile: the next entry of the
    /// search matching its pattern into *info; false at the end.
    bool NextMatch(DRIVEFRM* record, CDFILELISTFRM* search, CDFILEINFO* info);
    /// Releases what the record holds (frames, file system object) and frees it.
    void FreeRecord(DRIVEFRM* record);
};
