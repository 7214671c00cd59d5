// The track-at-once data CD writer: one session per write, whose ISO 9660/Joliet file
// system lists the disc's earlier files too, built from local files named one by one.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "lib/disc/CCDFile.h"
#include "lib/disc/CCDFileSys.h"
#include "lib/disc/CStringListFile.h"
#include "lib/disc/CTAOCacheFeeder.h"
#include "lib/disc/CTmkSendCmd.h"
#include "lib/disc/INormalCDWrite.h"
#include "lib/disc/ITmkCache.h"
#include "lib/disc/MmcRecords.h"
#include "platform/WinFile.h"
#include "platform/WinTypes.h"

/// Writes local files to a CD-R/RW as one track-at-once data track: the volume-descriptor
/// work file, every file in whole 2,048-byte blocks, then the directory work file. The
/// caller opens the interface, connects a drive, opens the disc, names each file with
/// SetWriteFile, then starts the write; progress and the result come through its
/// INormalCDWrite. Also a small read API over the disc's file system and plain drive calls.
/// Owns the drive record (OpenInterface to CloseInterface), the data feed, the file list
/// and every work file, all in the system's temporary folder ("NcwImageFile.ncwi" unless
/// SetImagePath names another image file, "NcwVDFile.ncwt", "NcwDirFile.ncwt",
/// "NcwTextFile.ncwt"); CloseWriteDisc deletes them.
///
/// Design notes:
/// (1) Track layout: with A the disc's next writable address and J = 1 for Joliet (every
///     file system this writer starts; an opened one says), the volume descriptors take the
///     18 + J blocks A to A + 17 + J, whatever the session mode, and the first file starts
///     at A + 18 + J. The drive record's running address names the last block in use: the
///     terminator once the disc is opened, then each file's last block. Every file takes
///     kelm::disc::FileBlocks(size) blocks (an empty one a zero block), in the running
///     address, the room test and the file system's block total alike.
/// (2) SetWriteFile checks everything it can before it changes anything: a disc path the
///     file system can record and a Windows reader can open (kelm::disc::JudgePath), a
///     local file that exists and is under 4 GiB (its path of any length Linux takes), room
///     on the disc; only then are folders made and an existing entry removed. A refused
///     file leaves the files added before as they were.
/// (3) The room left is counted once per opened disc: the last track's free blocks less the
///     descriptors' 18 + J, the file system's own blocks at that moment and a margin of
///     1,000 blocks (never below 0).
/// (4) The last error keeps the first failure of an operation (kelm::disc::kNcw... codes);
///     later ones do not replace it until OpenWriteDisc clears it.
/// (5) StopWrite is honoured only while the file system or the image file is being built
///     (phases 1 and 2), before anything reaches the disc: the image step ends with code 1
///     after the file system, or in the copy before its next piece of 128 blocks (256 KiB),
///     the image file deleted; a stop that comes after the image step but before the feed
///     starts ends the write with 1 as well. Once the feed has been started StopWrite gives
///     0, whatever phase was last reported.
/// (6) Every file is fed with exactly the bytes SetWriteFile recorded, zero-padded to its
///     blocks: a file that grew since feeds only its recorded bytes, one that shrank fails
///     the write with kNcwCopyFailed (checked for every file before anything is sent when
///     the track is fed on the fly, and again while it is read), so no later file shifts.
/// (7) The end of a pass: after the last WRITE, SYNCHRONIZE CACHE (not immediate) is sent
///     and checked (kNcwBlockRefused), then in a real pass CLOSE SESSION (kNcwFailed).
///     After a WRITE failed neither is sent, so the disc keeps its earlier sessions as the
///     last readable ones. The sink hears exactly one OnWriteComplete or OnSendErrorEvent
///     per StartWrite that returned 1.
/// (8) Progress of phases 3 and 4 counts the blocks of the whole track (descriptors, files
///     and directories), never falling; 100 % only with the last WRITE done.
/// (9) A write cut short never costs a book: a disc whose last track it left unfinished
///     (open and part written, or damaged) takes no session (kNcwUnfinishedTrack; its
///     earlier books read), and one whose track it wrote whole but whose session it never
///     closed has that session closed first, so its file system is the one readers find.
///
/// Threads: the public operations come from the caller's threads, one at a time; the sink
/// is called from the writer's threads. StopWrite may come from another thread while the
/// write runs. The writing thread runs the image step and starts each pass; the feed's fill
/// thread alone owns the current file and the list's read position during a pass, its send
/// thread the next address; its message thread ends the write. CloseWriteDisc (and so
/// DisconnectDrive, CloseInterface, the destructor) ends a write still running and waits
/// for the writing thread.
class CNormalCDWrite : public CCDFile, public ITmkCache {
public:
    /// A closed writer whose work folder is the system's temporary folder; starts the data
    /// feed's message thread.
    CNormalCDWrite();
    /// CloseInterface when a drive record exists, then the feed and the file list go.
    ~CNormalCDWrite() override;

    // The base's operations of the same names stay reachable beside the writer's own.
    using CCDFile::CreateCDFile;
    using CCDFile::FindCDClose;
    using CCDFile::FindFirstCDFile;
    using CCDFile::FindNextCDFile;
    using CCDFile::ReadCDFile;

    /// Makes the drive record (connected when drive names one) and keeps the sink (not
    /// owned). 0 when already open or the record cannot be made; else 1.
    int OpenInterface(const char* drive, INormalCDWrite* sink);
    /// Disconnects and frees the drive record; every flag cleared, the sink forgotten.
    void CloseInterface();
    int IsOpenInterface() const { return m_bInterfaceOpen; }
    int IsOpenDrive() const { return m_bDriveConnected; }
    int IsOpenDisc() const { return m_bDiscOpen; }

    /// The drive search (kind: the search's request byte). A find handle, or
    /// INVALID_HANDLE_VALUE when none is found or no interface is open.
    void* FindFirstDrive(const char* drive, TDC_DRIVE_INFO* info, BYTE kind);
    /// 1 with the next drive; 0 at the end, without an interface or for INVALID_HANDLE_VALUE.
    int FindNextDrive(void* handle, TDC_DRIVE_INFO* info);
    /// Ends a search (null and INVALID_HANDLE_VALUE are passed over).
    void FindDriveClose(void* handle);

    /// Connects the drive named by the letter's first character and checks it once (10 ms,
    /// result not looked at). The connected flag: 1 or 0.
    int ConnectDrive(const char* letter);
    /// DisconnectDrive, then ConnectDrive.
    int ReconnectDrive(const char* letter);
    /// Closes the disc (CloseWriteDisc) and disconnects the drive when connected.
    void DisconnectDrive();

    /// Opens the disc for a new session (mode: the session mode; 1 keeps the file system
    /// appendable, any other is refused on a disc whose file system is appendable; openFlag:
    /// do not open the disc's file system). Clears the last error. 1 with *out 0 when the disc is
    /// ready for files; else 0 with *out kNcwNoDisc, kNcwUnusableDisc, kNcwAppendableOther,
    /// kNcwNotWritable, kNcwUnfinishedTrack (design note 9) or kNcwFailed (also without a
    /// drive record).
    int OpenWriteDisc(const char* letter, int mode, int openFlag, int* out);
    /// Closes the open disc's file system and deletes the file list, the image file and the
    /// two work files; forgets the track information and the room in any case.
    void CloseWriteDisc();
    /// The image file to use instead of the temporary folder's "NcwImageFile.ncwi".
    void SetImagePath(const char* path);
    /// Makes the folder (and every missing parent) on the open disc: 1, or 0 (no disc open).
    int SetDirectory(const char* path);
    /// Adds the local file localPath as discPath (absolute, "/" separators); find: its find
    /// data, or null to look it up. With overwrite an existing entry of that name is
    /// replaced. 1 on success; 0 with *out kNcwExists, kNcwNotRemoved, kNcwLocalFile,
    /// kNcwNoRoom, kNcwBadName, kNcwUnrepresentableName or kNcwFailed (design note 2); 0
    /// with *out untouched when no disc is open.
    int SetWriteFile(const char* localPath, const char* discPath, const WIN32_FIND_DATAA* find, int overwrite,
                     int* out);
    /// Starts writing the files named so far on the writer's threads (blockCount cache blocks
    /// of blockSize bytes, at most 61,440, rounded down to whole 2,048-byte blocks). 1 when
    /// the writing thread runs: the sink then hears how it ends. 0 with the last error, no
    /// thread started: kNcwFailed without an open disc, for a second start on the same
    /// opened disc, bad sizes or when the drive takes no speed or the feed cannot start;
    /// kNcwEmptyList when no file was named; kNcwLocalFile when a work file or the thread
    /// cannot be made.
    int StartWrite(const NCWRITEINFO* info, int blockCount, int blockSize);
    /// In phases 1 and 2, before the feed starts: stops the feed, asks the image step to
    /// stop, 1 (design note 5). Otherwise 0 and nothing changes.
    int StopWrite();
    /// The first error of the current operation (design note 4); 0 when none.
    int TAOGetLastError() const { return m_nLastError; }
    /// Whether the disc may take a session of this writer: 1 for a blank disc or one whose
    /// last session begins with this system's identification; 0 otherwise or without a
    /// connected drive.
    int IsNormalCDWriteMedia();
    /// The drive's readiness within ms: 1 when ready (*out 0); else 0 with *out
    /// kNcwCheckNoDisc, kNcwCheckNotReady or kNcwFailed. 0 (out untouched) without a
    /// connected drive.
    int CheckDrive(DWORD ms, int* out);

    // The read API over the disc's file system: 0 or null without a connected drive. A
    // search names "." and ".." as such.
    /// The first entry matching path: a search handle, or INVALID_HANDLE_VALUE.
    void* FindFirstCDFile(const char* path, CDFILEINFO* info);
    int FindNextCDFile(void* handle, CDFILEINFO* info);
    void FindCDClose(void* handle);
    /// Opens a file of the disc for reading: a file handle, or null.
    void* CreateCDFile(const char* path);
    int ReadCDFile(void* file, void* buffer, DWORD length, DWORD* read);
    int CloseCDHandle(void* file);

    // The drive's own operations: 0 without a connected drive.
    int DriveLock();
    int DriveUnlock();
    int DiscEject();
    int DiscLoad();
    /// *count in: the room of `speeds` (entries); out: the speeds the drive offers, of which
    /// at most the room are stored. Call with null speeds to learn the count first.
    int GetWriteSpeed(int* count, WRITESPEED* speeds);
    int SpinUp();
    int SpinDown();
    int GetDriveParam(DRIVEPARAM* param);
    int ReadCD(void* buffer, DWORD lba, WORD count, WORD length, BYTE sectorType, BYTE flags, BYTE subChannel);
    int ReadCDDA(void* buffer, DWORD lba, DWORD count, BYTE subCode);
    int Read10(void* buffer, DWORD lba, WORD count, WORD length);

    // The data feed's calls (ITmkCache), on its threads.
    /// Fill thread: the block filled from the list's files in track order (design note 6);
    /// *added 0 at the end of the track. 0 with the last error when a file cannot be opened
    /// (kNcwLocalFile) or read whole (kNcwCopyFailed). A null block (end notice): 1.
    int OnRequestData(CTAOWriteList* block, int filledCount, DWORD* added) override;
    /// Send thread: WRITE of the block at the next address (kNcwBlockRefused on failure); a
    /// null block ends the pass (design note 7). 1, or 0 when the drive refused the block.
    int OnSendData(CTAOWriteList* block, int filledCount, DWORD* written) override;
    /// One cache block of the write's block size; 0 when it cannot be made.
    int OnRequestCache(CProtoElement** block) override;
    /// Message thread: the end of a pass; kFeedAllSent with no error recorded completes it.
    int OnSendMessage(int code) override;

protected:
    /// The start of a write on the caller's thread: keeps a copy of the request, creates
    /// the two work files (new, read and write, shared) and puts the directory work file
    /// last in the file list. 1; or 0 with the last error kNcwLocalFile when a work file
    /// cannot be created, or without a code when the list refuses the path.
    int PrepareTrackFiles(const NCWRITEINFO& info);
    /// The writing thread's first steps: the file system of the whole disc into the two
    /// work files (phase 1) and, unless on the fly, every entry of the file list copied
    /// into the image file, which becomes the list's only entry (phase 2). 1; or 0 with the
    /// last error set (kNcwFailed, kNcwNoImageSpace, kNcwLocalFile, kNcwCopyFailed,
    /// kNcwCancelled).
    int MakeTrackImage();

    /// The drive record, null while the interface is closed.
    DRIVEFRM* DriveRecord() const { return m_pDrive; }
    /// The local files of the track in track order.
    CStringListFile& FileList() { return *m_pFileList; }
    /// The room left on the disc in blocks (design note 3); 0 without track information.
    int CalcuRemLBACnt();
    /// Keeps code as the last error unless one is kept already (design note 4).
    void RecordError(int code);
    /// Tells the sink (when there is one) and remembers the phase for StopWrite.
    void ReportStatus(int phase, int done, int total);

    /// Track-at-once data track parameters, with the test-write bit when asked; a further
    /// session allowed during a test or unless closeDisc. 1 when the drive took them.
    int SetWriteParam(int testWrite, int closeDisc);
    /// The end of a pass that sent everything: after a test pass of test mode 2 only
    /// releases the writing thread; otherwise ends the write and, with notify, tells the sink.
    void WriteComplete(int notify);
    /// Ends the write as failed: the sink hears code, or the last error when code is 0
    /// (kNcwFailed when none was recorded). Once per write; later calls do nothing.
    void SendErrorCmd(int code);

    int SetReadWriteSpeed(int readSpeed, int writeSpeed);
    int ReadDiscInfo(DISCINFO* info);
    int ReadTrackInfo(TRACKINFO* info, int track);

    INormalCDWrite* m_pSink = nullptr;
    NCWRITEINFO m_writeInfo{};
    TAOWRITEINFO m_track{};              ///< the two work files (INVALID_HANDLE_VALUE when closed)
    std::atomic<bool> m_bCancel{false};
    std::atomic<int> m_nPhase{0};
    std::unique_ptr<CTAOCacheFeeder> m_pFeeder;

private:
    /// Copies the first `size` bytes of `source` to the end of `image` through `piece`
    /// (whole blocks), then zero bytes up to the next whole block (a whole block for an
    /// empty source); *count grows by the bytes appended. 1, or 0 with the last error
    /// (kNcwCancelled when asked to stop before a piece, kNcwCopyFailed for a failed read or
    /// write or a source shorter than size).
    int AddFileData(HANDLE source, HANDLE image, ULONGLONG size, ULONGLONG* count, std::span<BYTE> piece);
    /// The image file holding every list entry in order (phase 2): 1, or 0 with the last
    /// error (kNcwNoImageSpace, kNcwLocalFile, kNcwCopyFailed, kNcwCancelled).
    int MakeImageFile();
    /// The steps of SetWriteFile after its checks: 0 or the kNcw... code.
    int AddTrackFile(const std::string& localPath, const char* discPath, const WIN32_FIND_DATAA& find, int overwrite);
    /// Opens a new file system when the disc has none open (a blank disc, or one opened
    /// without its own); false when it cannot be made.
    bool EnsureFileSystem();
    /// The disc's information and its last session's last track into m_trackInfo.
    bool ReadLastTrack();
    /// Closes the last session when it is open and holds only tracks written whole at once
    /// (a write cut short between its last SYNCHRONIZE CACHE and CLOSE SESSION): true when
    /// it did, and the disc must be opened again.
    bool FinishInterruptedSession();
    /// Blocks of the volume descriptors (design note 1).
    DWORD DescriptorBlocks() const;
    void CloseWorkFiles();
    /// Bytes of the track the file list makes: every entry in whole blocks.
    ULONGLONG TrackBytes() const;

    static DWORD WINAPI TrackAtOnceThread(LPVOID self);
    /// The writing thread: the image step, then each pass started. 1 once the last pass
    /// runs on the feed; 0 when the write failed (the sink told).
    int TrackAtOnceMain();
    /// Before an on-the-fly pass: every data file still there and at least its recorded
    /// size. 0 with kNcwLocalFile or kNcwCopyFailed.
    int CheckSources();
    /// Appends to the block from the current file: its recorded bytes not yet placed, then
    /// the zeros of its last block, as far as the block has room. 0 with kNcwCopyFailed.
    int AddListData(CTAOWriteList& block);
    /// The send thread's end notice (design note 7).
    void EndPass();
    /// Ends a write still running (feed stopped, writing thread released and waited for).
    void EndWrite();
    /// Stops the feed and closes the track's files; false when the write was already ended.
    bool FinishWrite();
    void CloseCurrentFile();
    CCDFileSys* FileSys() const { return m_pDrive != nullptr ? m_pDrive->pFileSys : nullptr; }
    bool Connected() const { return m_pDrive != nullptr && m_pDrive->pFileSys != nullptr && m_bDriveConnected; }

    std::unique_ptr<CStringListFile> m_pFileList;
    DRIVEFRM* m_pDrive = nullptr;
    bool m_bInterfaceOpen = false;
    bool m_bDriveConnected = false;
    bool m_bDiscOpen = false;
    int m_nSessionMode = 1;
    int m_nOpenFlag = 0;
    std::string m_strImagePath;
    std::string m_strListPath;
    std::string m_strDescriptorPath;
    std::string m_strDirectoryPath;
    std::atomic<int> m_nLastError{0};
    HANDLE m_hPassEvent = nullptr;

    /// Bytes of each file-list entry, in list order: the work files' once built, the image
    /// file's, each data file's as SetWriteFile recorded it (design note 6).
    std::vector<ULONGLONG> m_entrySizes;
    DWORD m_dwBlockBytes = 0;            ///< bytes per cache block of this write
    DWORD m_dwTrackBlocks = 0;           ///< blocks of the whole track (design note 8)
    std::atomic<int> m_nTestMode{0};     ///< the request's test mode, 0 for the real pass of mode 2
    bool m_bWriteStarted = false;        ///< StartWrite ran on this opened disc
    HANDLE m_hWriteThread = nullptr;
    DWORD m_dwWriteThreadId = 0;
    /// StopWrite against the writing thread's start of the feed (design note 5).
    std::mutex m_feedStartLock;
    bool m_bFeeding = false;
    std::atomic<bool> m_bFinished{false};  ///< the write's end was handled (design note 7)
    // The fill thread's: the file being read, its list position, size and bytes placed.
    HANDLE m_hCurrentFile = INVALID_HANDLE_VALUE;
    int m_nFilesLeft = 0;
    size_t m_nEntry = 0;
    ULONGLONG m_qwPlaced = 0;
    bool m_bPassReported = false;
    // The send thread's.
    std::atomic<int> m_nBlocksSent{0};
    DWORD m_dwNextAddress = 0;
    std::atomic<bool> m_bWriteFailed{false};
    TRACKINFO m_trackInfo{};
    bool m_bTrackInfo = false;           ///< m_trackInfo was read for the open disc
    int m_nRoom = -1;                    ///< -1: not counted yet
};
