// The drive operations under the disc file system, the file API and the writer: the read
// command and sector format for the disc in the drive, drive and disc classification,
// waiting for a ready disc, the next writable address and the last session's state,
// closing, erasing, speeds, the spin-down timer, and block reads and writes.
#pragma once

#include <atomic>
#include <memory>

#include "lib/disc/CCDReadCache.h"
#include "lib/disc/CCDWriteCache.h"
#include "lib/disc/CTmkDriveCtrl.h"
#include "lib/disc/CacheWorker.h"
#include "platform/WinTypes.h"

/// Told of every block read.
class IReadData {
public:
    virtual ~IReadData() = default;
    virtual void ReadData(const void* data, int blocks, DWORD lba) = 0;
};

/// Drive classes (DistinctionDriveType).
inline constexpr BYTE kRipperReadOnly = 1;
inline constexpr BYTE kRipperCdR = 2;
inline constexpr BYTE kRipperCdRw = 3;
inline constexpr BYTE kRipperCdRwBuf = 4;
/// Disc types.
inline constexpr BYTE kRipperDataDisc = 1;
inline constexpr BYTE kRipperAudioDisc = 2;

/// One drive seen as a CD reader and writer. Class-wide settings are plain statics: set
/// them from one thread before a disc is opened.
///
/// Design notes:
/// (1) Reads: a data disc is read with READ(10) only on a read-only drive that is not
///     ATAPI, else with READ CD; an audio disc with READ CD on an ATAPI read-only drive,
///     else READ CD-DA and, when the drive refuses it, READ CD.
/// (2) CheckDrive polls TEST UNIT READY every 300 ms. A disc becoming ready (2/04/xx) and
///     unit attentions (6/xx) are waited for up to the time-out; "no medium" (2/3A/xx),
///     "incompatible medium" (2/30/xx) and 2/57/00 give -4 the second time in a row.
/// (3) The sector mode comes from READ HEADER; a drive that refuses it for every data
///     track gives it by READ TRACK INFORMATION's data mode.
/// (4) A speed factor of 0xFFFF is sent as 0xFFFF (the drive's maximum), never as 0.
/// (5) A next writable address the drive marks invalid is no writable address (-4),
///     except on an empty disc.
/// (6) A TOC whose session or track numbers are out of order is replaced by the PMA.
/// (7) A read set of N blocks of S sectors is kept as consecutive ranges around the reader:
///     with pivot P, back margin A and forward margin B (data disc: P = N/2 + 1, A = B = 1
///     when N > 3; audio: P = N/2 + 1 (+1 when N >= 7 and odd), A = P - 3 when P > 2, B =
///     N - P - 1 when N - P > 1), a position no block holds re-plans the set: block P - A
///     takes it, the blocks before it the ranges before (read first, farthest first), the
///     rest the ranges after. Serving from a block below P - A slides the set backward, from
///     one above P + B forward, re-queueing only the blocks that moved. A window narrower
///     than N x S sectors never slides. After a reported read error the whole set is
///     re-planned on the next call, so no block skipped or spoilt by the error is served.
/// (8) Sectors before the block's range start read as zeros, sectors past its end are not
///     held; a failed command latches the read error, clears the rest of the block and
///     leaves it holding only what was read before. While the latch is set no block is
///     read; such blocks hold nothing.
///
/// Threads: any thread; commands are serialised by the drive object. CheckDriveCancel may
/// come from another thread.
class CCDRipper;

/// The write thread's control record: one per ripper, so that rippers on several drives
/// each keep their own thread. State: 1 busy, 0 idle and waiting, 254 stop taking work
/// asked, 255 exit asked.
struct WRITETHREADCTRL {
    HANDLE hThread = nullptr;
    HANDLE hWake = nullptr;               ///< manual-reset
    std::unique_ptr<CCDWriteList> pQueue;
    std::atomic<int> iState{0};
    kelm::disc::WorkerSignal signal;      ///< blocks written and the thread gone idle
    CCDRipper* pRipper = nullptr;
    std::unique_ptr<WRITECACHE> pRing;
    std::atomic<int> iError{0};           ///< latched by a failed write until cleared or InitCDRipper
};

/// The read thread's control record, one per ripper like the write thread's.
struct READTHREADCTRL {
    HANDLE hThread = nullptr;
    HANDLE hWake = nullptr;               ///< manual-reset
    std::unique_ptr<CCDReadList> pQueue;
    std::atomic<int> iState{0};
    kelm::disc::WorkerSignal signal;      ///< blocks read and the thread gone idle
    CCDRipper* pRipper = nullptr;
    std::atomic<int> iError{0};           ///< latched by a failed read until IsReadCDOK reports it
};

class CCDRipper {
public:
    explicit CCDRipper(IReadData* sink = nullptr);
    virtual ~CCDRipper();
    CCDRipper(const CCDRipper&) = delete;
    CCDRipper& operator=(const CCDRipper&) = delete;

    /// Starts the read thread, and the write thread with its ring (five blocks of 23,520
    /// bytes). 1, or 0 after releasing what was made. Call before the cache functions.
    int InitCDRipper();
    /// Flushes nothing: ends both threads (each finishes the block in hand), destroys the
    /// read-set pool and the ring; then restores the spin-down time. Safe to call again or
    /// without InitCDRipper.
    void ReleaseCDRipper();
    /// create 1: a new ring of `count` blocks of `bytes` bytes (not the thread's; the caller
    /// owns it). create 0: the thread's ring, each of its first `count` blocks freed and
    /// given `bytes` bytes of capacity (at most what the blocks were made with). Null on
    /// failure or before InitCDRipper (create 0).
    WRITECACHE* InitWriteCache(int count, DWORD bytes, int create);
    /// Flushes the ring and waits until its blocks are written (or passed after an error),
    /// then takes them off the queue. Nothing without a ring or before InitCDRipper.
    void ReleaseWriteCache(WRITECACHE* ring);
    /// Copies `length` bytes into the ring's blocks, queueing each full block for the write
    /// thread at the next LBAs, and with flush the last partial block (its tail up to the
    /// write block zeroed). 0 once a write has failed (after the thread went idle), else 1.
    /// On the caller's thread; one caller per ring.
    int WriteCDCacheData(WRITECACHE* ring, const void* data, DWORD length, int flush);
    /// Write blocks written by the write thread since InitCDRipper.
    DWORD GetWrittenBlocks() const { return m_dwWrittenBlocks; }
    /// Whether the write thread saw a WRITE fail; the failure stays until cleared (after the
    /// drive was reset) or InitCDRipper.
    int WriteFailed() const { return m_WriteThreadCtrl.iError != 0 ? 1 : 0; }
    void ClearWriteFailure() { m_WriteThreadCtrl.iError = 0; }

    /// The read-set pool: with createLists 1 makes the free and used lists (1 at once when
    /// both exist); then `count` sets of `blocks` blocks of `bytes` bytes with an open window
    /// go to the free list. 0 on failure or without a read block length.
    int InitReadCacheHandle(int count, int blocks, DWORD bytes, int createLists);
    /// Destroys the pool's lists and their sets (none of their blocks may be queued).
    void ReleaseReadCacheHandle();
    /// create 1: a new set the caller owns. create 0: a pooled set of the same shape (one is
    /// made when none is free), moved to the used list. Its blocks are readied for the window
    /// [windowStart, windowEnd) and hold nothing. Null without a read block length or on
    /// failure.
    READCACHE* InitReadCache(int blocks, DWORD bytes, DWORD windowStart, DWORD windowEnd, int create);
    /// Takes the set's blocks off the read queue (waiting for one being read) and, for a
    /// pooled set, gives it back to the pool (kept while fewer than m_iStockFileHandle sets
    /// are pooled, else destroyed). A set made with create 1 stays the caller's.
    void ReleaseReadCache(READCACHE* set);
    /// Copies `length` bytes starting `offset` bytes into sector `lba` into dest, through the
    /// set's blocks, which the read thread keeps filled around the position (design note 7).
    /// 1 when every byte was served; 0 after a read error or for bytes past the set's window,
    /// the bytes not served being zero. On the caller's thread; one caller per set.
    int ReadCDCacheData(READCACHE* set, void* dest, DWORD lba, DWORD offset, DWORD length);
    /// 1 while no read failed; else waits until the read thread is idle, clears the latch
    /// and gives 0 (once per failure).
    int IsReadCDOK();
    /// The read thread's work: fills the block from its address for its buffer's sectors
    /// within its range, in commands of at most 64 KiB (design note 8). Always 1.
    int ReadCache(CCDReadCache* block);

    /// Read-cache handles kept for reuse after a file is closed.
    static inline int m_iStockFileHandle = 3;

    // Plain drive operations: 0 without a drive object.
    int CheckInterface();
    int DriveReset();
    int DiscReMount();
    int DiscLoad();
    int DiscEject();
    int SpinUpDisc(int immediate);
    int SpinDownDisc(int immediate);
    int DriveLock();
    int DriveUnlock();
    int GetDeviceType(BYTE* type);
    int GetDriveParam(DRIVEPARAM* param);
    int GetInquiry(INQFORM* inquiry);
    int ReadDiscAtip(DISCATIP* atip);
    int ReadDiscInfo(DISCINFO* info);
    /// The drive's write speeds: *count in, the room of `speeds`; out, how many the drive
    /// offers (at most the room stored).
    int GetWriteSpeed(int* count, WRITESPEED* speeds);
    int Read10(void* out, DWORD lba, WORD blocks, WORD blockLength);
    int ReadCD(void* out, DWORD lba, WORD blocks, WORD blockLength, BYTE sectorType, BYTE flags, BYTE subChannel);
    int ReadCDDA(void* out, DWORD lba, DWORD blocks, BYTE subCode);
    int ReadTextData(CDTEXTFRM* text, int block);
    int ReadTrackInfo(TRACKINFO* info, int track);
    int TrackClose(int track, int immediate);
    int SynchronizeCache();
    int Seek(DWORD lba);
    int SendOPCInfo();
    int SetWriteParameter(WRITEPARAM* param);
    int GetTimer(DWORD* value);
    TDC_DRIVE_FIND* FindFirstDrive(const char* letter, TDC_DRIVE_INFO* info, BYTE request);
    int FindNextDrive(TDC_DRIVE_FIND* find, TDC_DRIVE_INFO* info);
    void FindDriveClose(TDC_DRIVE_FIND* find);
    void DisconnectDrive();
    int ReadTrackISRC() { return 1; }
    int ReadRetry() { return 1; }
    int DiskIN();
    int DiskOUT();

    /// Connects by letter (automatic transport) and notes whether it is the quirk drive.
    int ConnectDrive(char letter);

    /// -1 unreadable, -2 not a CD/DVD device, -3 not ready; 0 with the ATAPI flag and the
    /// class (kRipper...), kept when `store`.
    int DistinctionDriveType(INQFORM* inquiry, BYTE* atapi, BYTE* driveClass, int store);
    /// -3 not ready, -1 unreadable, -2 mode 0; 0 with the disc type and the sector mode
    /// (0 audio, 1 mode 1, 3 mode 2 form 1, 4 mode 2 form 2), the read format set.
    int DistinctionReadDisc(BYTE* discType, BYTE* sectorMode);
    void SetDiscType(BYTE type) { m_byDiscType = type; }
    BYTE GetDiscType() const { return m_byDiscType; }
    BYTE GetDriveClass() const { return m_byDriveClass; }
    BYTE GetAtapi() const { return m_byAtapi; }
    void SetPacketWrite(int packet) { m_iPacketWrite = packet; }

    /// The read format; header takes 0 or 1 only (0 for any other value).
    int SetReadParameter(int blockLength, BYTE sync, BYTE header, BYTE third, BYTE fourth, BYTE fifth);
    int GetNowReadBlockLen() const { return m_iReadBlockLength; }
    /// READ CD's flags byte of the read format.
    BYTE ReadCdFlags() const;
    void SetWriteBlockLen(int length) { m_iWriteBlockLength = length; }
    int GetWriteBlockLen() const { return m_iWriteBlockLength; }

    /// Reads blocks by design note 1; the sink is told of a successful read.
    int ReadLogicalBlock(void* buffer, DWORD lba, WORD blocks, DWORD timeout = 0);
    /// Writes blocks of the write block length, resending while the drive is busy.
    int WriteBlock(const BYTE* data, DWORD lba, WORD blocks);
    /// The TOC, or the PMA when the TOC's numbers are out of order (design note 6).
    int ReadDiscToc(DISCTOC* toc);
    /// READ HEADER: the sector mode of a block.
    int ReadHeader(DWORD lba, BYTE* mode);

    /// Speed factors (x 176.4 kB/s; 0xFFFF the maximum, design note 4) by SET CD SPEED.
    int SetReadWriteSpeed(int readFactor, int writeFactor);
    /// The read factor the quirk drive takes for a data disc: -1 no drive connected yet,
    /// -2 neither data nor audio disc, -3 a factor it cannot take.
    static int AdjustQuirkReadSpeed(int readFactor, const CCDRipper* ripper);
    /// -1 before a drive was connected, 1 the quirk drive, 0 another.
    static int QuirkDrive() { return m_iQuirkDrive; }

    int GetSpinDownTime();
    int SetTimer(DWORD value);
    int RestoreSpinDownTime();

    /// 0 ready, -1 cancelled, -2 time-out, -4 a refused sense twice in a row (note 2) or
    /// no drive connected.
    int CheckDrive(DWORD timeoutMs, int checkSense);
    void CheckDriveCancel() { m_iCancel = 1; }
    void CheckDriveCancelClear() { m_iCancel = 0; }
    /// 1 when the sense says to keep waiting.
    static int IsSenseKeyOK(const SENSEKEY* sense);

    int EraseDisc(int kind, int noWait, IBlankStatus* status);
    int SessionClose(int immediate);
    int LastTrackClose(int immediate);

    /// 0xFFFFFFFF with *error -1 not ready, -2 unreadable, -3 damaged, -4 nothing writable.
    DWORD GetNextWriteLBA(int* error, int allowDamaged);
    /// 0xFFFFFFFF unreadable, 0xFFFFFFFE no data track.
    DWORD GetLastSessionFirstLBA();
    int IsDiscBlank();
    int IsLastSessionClose();
    int IsLastTrackDamage();
    int IsLastTrackPacket();
    int IsLastTrackClose();
    int IsMinimallyErase();
    int UnrestrictedUseDisc();
    int GetDiscStatus(int* sessions, int* erasable);

    /// Splits the record's text into new[]-allocated strings in `strings` (room for the
    /// record's item count); 1 when the items were all found, 0 when the text ran out.
    static int SetTextData(const CDTEXTFRM& text, BYTE** strings);

    DWORD GetDriveLastError();
    void SetDriveLastError(DWORD code);

    /// The drive's inactivity-timer multiplier as first read (0xFFFFFFFF: not read) and as
    /// set now; the last block read and the tick count of that read. Shared by every
    /// ripper and written from their read threads.
    static inline std::atomic<DWORD> m_dwSpinDownTime{0xFFFFFFFF};
    static inline std::atomic<DWORD> m_dwNowSpinDownTime{0xFFFFFFFF};
    static inline std::atomic<DWORD> m_dwLastAccessLBA{0};
    static inline std::atomic<DWORD> m_dwLastAccessTime{0};

private:
    static DWORD WINAPI CDReadThread(LPVOID ripper);
    void CDReadThreadMain();
    static DWORD WINAPI CDWriteThread(LPVOID ctrl);
    void CDWriteThreadMain();
    /// Waits in 10 ms steps until the write thread is idle with nothing queued.
    void WaitWriteIdle();

    WRITETHREADCTRL m_WriteThreadCtrl;
    READTHREADCTRL m_ReadThreadCtrl;
    /// Re-planning and sliding of sets, which stop and resume the read thread, one at a time.
    CRITICAL_SECTION m_readPlanLock;
    /// The read-set pool (CCDReadCacheHandle elements); made by InitReadCacheHandle.
    std::unique_ptr<CHrdList> m_pFreeReadSets;
    std::unique_ptr<CHrdList> m_pUsedReadSets;
    /// Sets the read thread's events and queue up; false after releasing what was made.
    bool StartReadThread();
    void StopReadThread();
    /// Gives the set's blocks new ranges around lba and queues them (design note 7).
    void PlanReadSet(READCACHE* set, DWORD lba, int index);
    /// Moves the set `steps` blocks backward (negative) or forward, queueing the moved ones.
    void SlideReadSet(READCACHE* set, int steps);
    std::atomic<DWORD> m_dwWrittenBlocks{0};

    /// The last track of the last session: disc and track information; false when either
    /// cannot be read.
    bool LastTrack(DISCINFO* disc, TRACKINFO* track);
    void CheckQuirkDrive();

    CTmkDriveCtrl* m_pDrive;
    IReadData* m_pReadData;
    BYTE m_byAtapi = 0;
    BYTE m_byDriveClass = 0;
    BYTE m_byDiscType = 0;
    int m_iPacketWrite = 0;
    int m_iLastAccess = 0;  // 0 none, 1 read, 2 write
    int m_iReadBlockLength = 2048;
    BYTE m_bySync = 0, m_byHeader = 0, m_byThird = 0, m_byFourth = 1, m_byFifth = 0;
    int m_iSubCode = 0;
    std::atomic<int> m_iCancel{0};
    DWORD m_dwStoredError = 0;
    int m_iWriteBlockLength = 2048;

    static inline std::atomic<int> m_iQuirkDrive{-1};
};
