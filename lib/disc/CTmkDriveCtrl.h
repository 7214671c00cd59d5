// The object the disc code holds for one drive: it connects the drive by letter (or SCSI
// address), runs every command on it under a lock of its own, completes the identity of
// the drives a search finds, and resends a write while the drive's buffer is full.
#pragma once

#include "lib/disc/CTmkSendCmd.h"
#include "platform/WinSync.h"
#include "platform/WinTypes.h"

/// One drive. Each object is a user of the drive layer (construction initialises it,
/// destruction releases it and disconnects the drive).
///
/// Design notes:
/// (1) Every command takes the object's lock for one command (one attempt of Write10), so
///     the caller's thread and the read and write threads of one drive take turns; below
///     it the interface switch runs one command of the process at a time.
/// (2) Command data is staged in the calling thread's transfer buffer of the switch from
///     building to copying out, so two objects used from two threads never read each
///     other's replies.
/// (3) Write10 resends a write the drive answers with 2/04/08 (long write in progress)
///     after 1 ms, with the lock free in between, for at most the busy-write limit
///     (120 s unless set); then it fails with "@0Write10() Error!!" and the last sense
///     stays readable (GetWriteSense).
/// (4) A connected object refuses a connection to another drive (0) and accepts the one it
///     holds (1) without connecting again.
///
/// Threads: commands from any thread; connecting and disconnecting from one thread while
/// no command runs on the object.
class CTmkDriveCtrl {
public:
    CTmkDriveCtrl();
    virtual ~CTmkDriveCtrl();
    CTmkDriveCtrl(const CTmkDriveCtrl&) = delete;
    CTmkDriveCtrl& operator=(const CTmkDriveCtrl&) = delete;

    /// 1 enters the object's lock, anything else leaves it.
    void CriticalSectionLock(int enter);
    static int CheckInterface() { return CTmkSwitchInterface::CheckInterface(); }
    static BYTE GetExeCmd() { return CTmkSwitchInterface::GetExeCmd(); }

    /// Connects the drive of a letter through the transport GetIniSetting(request) gives
    /// (ASPI: the letter mapped to its address first).
    int ConnectDrive(char letter, BYTE request);
    /// Connects by SCSI address; 0 when a drive is connected.
    int ConnectDrive(int adapter, int target, int lun, BYTE request);
    int ConnectCheckDrive() const;
    void DisconnectDrive();
    /// The connected drive's kind (kTdcDrive...); kTdcDriveUnknown when none.
    BYTE GetDeviceInterface();

    /// A search from `letter` (null: from the first drive), its finds' identity completed
    /// as info->byRequest asks: 0 the letter from the address, 1 the address from the
    /// letter, 2 both.
    TDC_DRIVE_FIND* FindFirstDrive(const char* letter, TDC_DRIVE_INFO* info, BYTE request);
    int FindNextDrive(TDC_DRIVE_FIND* find, TDC_DRIVE_INFO* info);
    void FindDriveClose(TDC_DRIVE_FIND* find);

    /// A caller-built command: its data travels through the transfer buffer (design note 2)
    /// and comes back into the command's own buffer.
    int ExecuteCommand(TDC_DRIVE_CMDINFO* cmd, DWORD timeout);

    int GetInquiry(INQFORM* inquiry, DWORD timeout = 0);
    int GetDeviceType(BYTE* type, DWORD timeout = 0);
    int GetDriveParam(DRIVEPARAM* param, DWORD timeout = 0);
    /// *count in: the room of `speeds`; out: the speeds offered (at most the room stored).
    int GetWriteSpeedPerformance(int* count, WRITESPEED* speeds, DWORD timeout = 0);
    int SetWriteParam(const WRITEPARAM* param, DWORD timeout = 0);
    int SetInactivityTimerMultiplier(DWORD value, DWORD timeout = 0);
    int GetInactivityTimerMultiplier(DWORD* value, DWORD timeout = 0);
    int ModeSense10(BYTE* out, WORD length, int page, DWORD timeout = 0);
    int ModeSelect10(const BYTE* data, WORD length, DWORD timeout = 0);
    int PauseResume(int resume, DWORD timeout = 0);
    int PlayAudio12(DWORD lba, DWORD length, DWORD timeout = 0);
    int PlayAudioMSF(const MSF* start, const MSF* end, DWORD timeout = 0);
    int PlayAudioTrackIndex(int startTrack, int endTrack, DWORD timeout = 0);
    int PlayAudioTrackRelative12(int track, DWORD relLba, DWORD length, DWORD timeout = 0);
    int PlayScanStop(DWORD timeout = 0);
    int Scan(BYTE direction, DWORD lba, DWORD timeout = 0);
    int Scan(BYTE direction, const MSF* msf, DWORD timeout = 0);
    int PreventAllowMediumRemoval(BYTE prevent, DWORD timeout = 0);
    int Read10(void* out, DWORD lba, WORD blocks, WORD blockLength, DWORD timeout = 0);
    int ReadBuffer(void* out, int mode, DWORD offset, DWORD length, DWORD timeout = 0);
    int ReadCD(void* out, DWORD lba, WORD blocks, WORD blockLength, BYTE sectorType, BYTE flags, BYTE subChannel,
               DWORD timeout = 0);
    int ReadCDDA(void* out, DWORD lba, DWORD blocks, BYTE subCode, DWORD timeout = 0);
    int ReadHeader(void* out, WORD length, DWORD lba, int msf, DWORD timeout = 0);
    int ReadSubChannel(void* out, WORD length, BYTE track, BYTE format, int msf, DWORD timeout = 0);
    int ReadCurrentPosition(PLAYINFO* info, int msf, DWORD timeout = 0);
    int ReadToc(void* out, WORD length, BYTE number, BYTE format, int msf, DWORD timeout = 0);
    int ReadDiscToc(DISCTOC* toc, DWORD timeout = 0);
    int ReadDiscPma(DISCTOC* toc, DWORD timeout = 0);
    int ReadDiscAtip(DISCATIP* atip, DWORD timeout = 0);
    int ReadDiscText(CDTEXTFRM* text, int block, DWORD timeout = 0);
    int RequestSense(SENSEKEY* key, DWORD timeout = 0);
    /// Speed factors (multiples of 176.4 kB/s; 0xFFFF the drive's maximum).
    int SetReadWriteSpeed(int readX, int writeX, DWORD timeout = 0);
    /// Speeds in kB/s.
    int SetReadWriteSpeed(WORD readKBs, WORD writeKBs, DWORD timeout = 0);
    int StartStopUnit(BYTE loadStart, int immediate, DWORD timeout = 0);
    int TestUnitRedy(SENSEKEY* key, DWORD timeout = 0);
    int WriteBuffer(const void* data, int mode, DWORD offset, DWORD length, DWORD timeout = 0);
    int Blank(DWORD address, BYTE type, int immediate, DWORD timeout = 0);
    int HighSpeedEraseDisc(int noWait, IBlankStatus* status, DWORD timeout = 0);
    int LowSpeedEraseDisc(int noWait, IBlankStatus* status, DWORD timeout = 0);
    int CloseSession(int immediate, DWORD timeout = 0);
    int CloseTrack(BYTE track, int immediate, DWORD timeout = 0);
    int ReadDiscInfo(DISCINFO* info, DWORD timeout = 0);
    int ReadTrackInfo(TRACKINFO* info, DWORD number, int byTrack, DWORD timeout = 0);
    int SendOPCInfo(void* buffer, WORD length, int doOpc, DWORD timeout = 0);
    int Seek10(DWORD lba, DWORD timeout = 0);
    /// The whole cache.
    int SynchronizeCache(int immediate, DWORD timeout = 0);
    /// WRITE(10) with the busy retry of design note 3.
    int Write10(const void* data, DWORD lba, WORD blocks, WORD blockLength, DWORD timeout = 0);
    int GotoReset(DWORD timeout = 0);
    int DeviceReset(DWORD timeout = 0);

    /// 5 when no drive is connected; else the transport's last error.
    DWORD GetDriveLastError();
    void SetDriveLastError(DWORD code);

    /// The sense of the last Write10 attempt that failed (zeros before one).
    SENSEKEY GetWriteSense();
    /// How long Write10 resends a write the drive is busy with (design note 3).
    void SetBusyWriteLimit(DWORD milliseconds);
    static constexpr DWORD kBusyWriteLimitMs = 120 * 1000;

private:
    void InitializeTmkDriveCtrl();
    void ReleaseTmkDriveCtrl();
    int Connect(char letter, int adapter, int target, int lun, BYTE transport);
    /// Fills the identity info->byRequest asks for from the cursor's drive.
    void CompleteIdentity(const TDC_DRIVE_FIND* find, TDC_DRIVE_INFO* info);
    /// One command under the lock; on failure `failure` (with "\r\n" unless it is ".")
    /// goes to the debugger output.
    template <class Body>
    int Run(const char* failure, Body body);

    CRITICAL_SECTION m_stLock;
    bool m_blLock = false;
    TDC_DRIVE_HANDLE* m_pHandle = nullptr;
    char m_acErrorMsg[256] = {};
    char m_cDriveLetter = 0;
    DWORD m_dwBusyWriteLimitMs = kBusyWriteLimitMs;
    SENSEKEY m_stWriteSense = {};
};
