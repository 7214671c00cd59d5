// The drive interface switch: the one place that decides per drive whether its commands
// travel through the ASPI manager or SCSI pass-through, with the drive layer's
// configuration ("WinTDC.ini"), its log ("WinTDC.txt"), the process-wide command lock and
// the shared transfer buffer.
#pragma once

#include <atomic>
#include <string>

#include "lib/disc/StagingBuffer.h"
#include "platform/WinSync.h"
#include "platform/WinTypes.h"

/// Interface codes (requests and TDC_DRIVE_HANDLE). A request may carry an option in its
/// high nibble; 0x20 asks the enumeration for CD writers only.
inline constexpr BYTE kTdcInterfaceNone = 0;
inline constexpr BYTE kTdcInterfaceAspi = 1;
inline constexpr BYTE kTdcInterfaceSpti = 2;
inline constexpr BYTE kTdcInterfaceAuto = 15;

/// Drive kinds, from the INQUIRY at connection: ATAPI drives get 12-byte CDBs.
inline constexpr BYTE kTdcDriveAtapi = 0;
inline constexpr BYTE kTdcDriveScsi = 1;
inline constexpr BYTE kTdcDriveUnknown = 2;

/// Command directions (the ASPI request flag values).
inline constexpr BYTE kTdcNoData = 0;
inline constexpr BYTE kTdcDataIn = 8;
inline constexpr BYTE kTdcDataOut = 16;
inline constexpr BYTE kTdcNoDataToo = 24;

/// A connected drive; made by ConnectDrive, freed by DisconnectDrive.
struct TDC_DRIVE_HANDLE {
    BYTE byInterface;       ///< kTdcInterfaceAspi or kTdcInterfaceSpti
    int iHostAdapter;       ///< ASPI address
    int iTarget;
    int iLun;
    int iAdapterCount;      ///< host adapters the manager reports (enumeration bound)
    int iTargetCount;       ///< targets per adapter, at least 8 (enumeration bound)
    char cDriveLetter;      ///< upper case, of a pass-through drive
    char cLastLetter;       ///< 'Z': the last letter the pass-through enumeration tries
    HANDLE hDevice;         ///< pass-through device (CSendSPTI::CreateDrive)
    WORD wAlignmentMask;    ///< of the adapter (ASPI) or the port (pass-through)
    BYTE byDriveKind;       ///< kTdcDrive...
    BYTE* pbInquiry;        ///< 56 aligned bytes: the connection's INQUIRY reply (zeros when it failed)
    void* pvInquiryAllocation;  ///< what pbInquiry lies in, for freeing
};

/// One command, filled by the command set.
struct TDC_DRIVE_CMDINFO {
    BYTE byDirection;         ///< kTdcNoData, kTdcDataIn, kTdcDataOut, kTdcNoDataToo
    DWORD dwDataLength;
    BYTE* pbBuffer;           ///< aligned to the handle's mask
    BYTE byCdbLength;         ///< 6, 10 or 12
    BYTE byCdb[16];
    BYTE bySense[14];         ///< fixed-format sense returned
    BYTE byTransportStatus;   ///< ASPI status; after a failed pass-through request bits 0-7 of the OS error
    BYTE byHostStatus;        ///< ASPI host status; ... bits 8-15
    BYTE byTargetStatus;      ///< SCSI status; ... bits 16-23
    DWORD dwTransferred;      ///< data bytes the device moved
};

/// Static switch: every member is process-wide; an object counts as a user of the drive
/// layer (constructor InitializeInterface, destructor ReleaseInterface).
///
/// Design notes:
/// (1) The first user reads "WinTDC.ini" beside the program ([DLL Setting] "CMD Type",
///     "File log") and starts the log "WinTDC.txt" beside it when asked; without the
///     program's path the policy is 0 and the log off.
/// (2) Every command of every drive runs under one lock (ExecuteCommand, DeviceReset,
///     GetDriveLastError). The transfer buffer is used by the command set before and
///     after ExecuteCommand, outside the lock, so each thread has its own: commands of two
///     drives on two threads never write into each other's reply.
/// (3) A command's data-in area is cleared before the command, so a reply never carries
///     bytes of an earlier command; dwTransferred says how many bytes came.
///
/// Threads: commands from any thread; initialisation and release when the layer starts
/// and stops.
class CTmkSwitchInterface {
public:
    CTmkSwitchInterface() { InitializeInterface(); }
    virtual ~CTmkSwitchInterface() { ReleaseInterface(); }

    static void InitializeInterface();
    static void ReleaseInterface();
    static void DestroyInterface();

    /// On Windows 9x nonzero when the ASPI manager answers; elsewhere 1.
    static int CheckInterface();
    /// The transport for a requested code under "CMD Type" (0: 15 follows the platform,
    /// other requests stand; 1: the platform's transport; 2: ASPI; 3: pass-through; other:
    /// the request).
    static BYTE GetIniSetting(BYTE requested);
    static int GetAdapters();
    /// The SCSI id of an adapter from its inquiry; -1 when that fails.
    static int GetTargets(int adapter);

    /// Connects by ASPI address or by letter as GetIniSetting decides for the request's
    /// low nibble; null when neither connects. Logs "ConnectDrive(%c) OK!!" or "NG!!".
    static TDC_DRIVE_HANDLE* ConnectDrive(char letter, int adapter, int target, int lun, BYTE requested);
    static TDC_DRIVE_HANDLE* ConnectDriveByASPI(int adapter, int target, int lun);
    static TDC_DRIVE_HANDLE* ConnectDriveBySPTI(char letter);
    /// Closes the device, frees the inquiry buffer and the record; null is ignored.
    static void DisconnectDrive(TDC_DRIVE_HANDLE* handle);
    static void InitDriveHandle(TDC_DRIVE_HANDLE* handle);

    /// The calling thread's transfer buffer (design note 2): grown as needed, aligned to
    /// mask + 1, its first `size` bytes cleared when size is under 2,048; null when it
    /// cannot be had.
    static BYTE* GetAlignedBuffer(DWORD size, WORD mask);
    /// Operation code of the last command started.
    static BYTE GetExeCmd() { return m_bExeCmd; }

    /// Runs one command on its drive's transport under the command lock; nonzero on
    /// success. A direction other than 0, 8, 16 or 24 fails without reaching the drive; an
    /// interface-0 handle gives 0. A CHECK CONDITION without a sense key has its target
    /// status cleared. With the log on, a failure writes OutputErrorMsg's lines.
    static int ExecuteCommand(TDC_DRIVE_HANDLE* handle, TDC_DRIVE_CMDINFO* cmd, DWORD timeout);
    static int ExecuteASPICommand(TDC_DRIVE_HANDLE* handle, TDC_DRIVE_CMDINFO* cmd, DWORD timeout);
    static int ExecuteSPTICommand(TDC_DRIVE_HANDLE* handle, TDC_DRIVE_CMDINFO* cmd, DWORD timeout);
    /// ASPI bus device reset; 0 on any other interface.
    static int DeviceReset(TDC_DRIVE_HANDLE* handle, DWORD timeout);
    /// The CDB, then by kind: 1 transport status, 2 host status, 4 sense bytes, other the
    /// kind; to the debugger output and, when it is open, the log.
    static void OutputErrorMsg(const TDC_DRIVE_CMDINFO* cmd, int kind);

    static DWORD GetDriveLastError(TDC_DRIVE_HANDLE* handle);
    static void SetDriveLastError(DWORD code);

    static bool FileLogOn() { return m_blDebugMsg; }

private:
    static CRITICAL_SECTION& Lock();
    static kelm::disc::StagingBuffer& Buffer();
    static BYTE KindFromInquiry(const BYTE* inquiry);
    static bool RunInquiry(TDC_DRIVE_HANDLE* handle);

    static inline int m_iInstanceNum = 0;
    static inline std::atomic<int> m_blASPI{0};
    static inline int m_stOSVersionInfo = 0;  // 1 Windows 9x, 2 NT family, 0 neither
    static inline int m_iCmdType = 0;
    static inline std::atomic<bool> m_blDebugMsg{false};
    static inline std::atomic<BYTE> m_bExeCmd{0};
    static inline std::string m_atcIniPath;
    static inline std::string m_atcLogPath;
};
