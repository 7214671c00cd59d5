// The drive layer's transport through the ASPI manager: loads the manager by name at run
// time, counts its users, and runs the five request kinds the drive layer needs, one at a
// time under one lock. On Linux there is no manager (platform/scsi/Aspi.h), so the
// transport stays unusable and every request fails with status SS_ERR, unless a test
// installed one.
#pragma once

#include <atomic>

#include "lib/disc/StagingBuffer.h"
#include "platform/WinSync.h"
#include "platform/WinTypes.h"
#include "platform/scsi/Aspi.h"

/// Last error codes a failed request leaves (GetAspiLastError).
inline constexpr DWORD kAspiErrorAborted = 1;      ///< status SS_ABORTED
inline constexpr DWORD kAspiErrorAbortFailed = 2;  ///< status SS_ABORT_FAIL
inline constexpr DWORD kAspiErrorFailed = 3;       ///< status SS_ERR, also "no manager"
inline constexpr DWORD kAspiErrorPending = 4;      ///< still pending (a time-out)
inline constexpr DWORD kAspiErrorOther = 0xFFFFFFFF;

/// Static transport: every member is process-wide; an object only holds a reference
/// (constructor InitializeASPI, destructor ReleaseASPI).
///
/// Design notes:
/// (1) The first InitializeASPI loads "OASP_32", else "WNASPI32", finds both entries, checks
///     the support information and makes the completion event; any failure undoes all of
///     it, so the count is back at 0 and a later InitializeASPI tries again.
/// (2) Every request holds the transport lock from before the send until its status is
///     read; one auto-reset event serves all waited requests, which is safe only under it.
///     A wait ends on the request's own status, never on the event alone: a request given
///     up on after its time-out may still set it while a later one waits. The lock lives for the whole process, so a request to a transport that never
///     became usable still finds it (and fails with SS_ERR).
/// (3) A request still pending at its time-out is aborted. The manager may complete it
///     late, writing into the caller's record and data buffer, so ExecuteCommand waits
///     (at most kAbortSettleMs) until the request is no longer pending before it returns.
///     The result is decided by the status the abort left: still pending gives error 4,
///     aborted 1.
///
/// Threads: requests from any thread. Initialisation, release and destruction run when the
/// drive layer starts and stops, not beside requests.
class CSendASPI {
public:
    CSendASPI() { InitializeASPI(); }
    virtual ~CSendASPI() { ReleaseASPI(); }

    /// Takes a reference; the first one loads the manager (design note 1).
    static void InitializeASPI();
    /// Drops a reference; the last one destroys the state.
    static void ReleaseASPI();
    /// Frees the manager, the event and the staging buffer; the count goes to 0 and
    /// GetAdapters to -1. The last error stays.
    static void DestroyASPI();

    /// -1 when the manager is not usable or its support check does not say "completed";
    /// else the host adapter count, which GetAdapters keeps.
    static int CheckASPI();
    /// Reloads the manager under the lock: 1 when it is usable afterwards; 0 (and the
    /// transport destroyed) when not.
    static int ResetASPI();
    /// The adapter count of the last successful support check; -1 before one.
    static int GetAdapters();

    /// Sent at once, nothing waited for; 1 when the status is SS_COMP.
    static int HostAdapterInquiry(SRB_HAInquiry* request);
    static int GetDeviceType(SRB_GDEVBlock* request);
    static int GetDiskInformation(SRB_GetDiskInfo* request);
    /// Runs one SCSI command, waiting `timeoutMs` for it (design note 3); 1 when it
    /// completed. The caller reads the target status and sense from the record.
    static int ExecuteCommand(SRB_ExecSCSICmd* request, DWORD timeoutMs);
    /// A bus device reset, waited for `timeoutMs` without abort or trace; one that times
    /// out fails (error 4) once the manager is done with the record (design note 3).
    static int ResetDevice(SRB_BusDeviceReset* request, DWORD timeoutMs);

    static void SetAspiLastError(DWORD code) { m_dwLastErrorCode = code; }
    static DWORD GetAspiLastError() { return m_dwLastErrorCode; }

    /// The builders' staging area (StagingBuffer: cleared below 1,024 bytes); null when
    /// it cannot be had.
    static BYTE* GetAlignedBuffer(DWORD size, WORD alignmentMask);

    /// How long a time-out's abort may take to settle (design note 3).
    static constexpr DWORD kAbortSettleMs = 2000;

private:
    static bool LoadManager();
    static void FreeManager();
    static int SetAspiStatus(BYTE status);
    static void AbortCommand(SRB_ExecSCSICmd* request);
    /// Waits at most `timeoutMs` for the request's status to leave SS_PENDING; true when
    /// it did.
    static bool WaitForCompletion(const void* request, DWORD timeoutMs);
    /// Waits, at most kAbortSettleMs, until the manager no longer holds the request.
    static void Settle(const void* request);
    static int SendAtOnce(void* request, BYTE command);
    /// Sends a request that signals the event when done (under the lock); false, with
    /// SS_ERR in the request, when there is no usable manager.
    template <class Request>
    static bool SendNotifying(Request* request, BYTE command);
    static CRITICAL_SECTION& Lock();

    static inline int m_iInstanceNum = 0;
    static inline HMODULE m_hASPIDLL = nullptr;
    static inline GETASPI32SUPPORTINFO m_pfnGetSupportInfo = nullptr;
    static inline SENDASPI32COMMAND m_pfnSendCommand = nullptr;
    static inline std::atomic<int> m_blASPI{0};
    static inline HANDLE m_hASPIEvent = nullptr;
    static inline kelm::disc::StagingBuffer m_stBuffer;
    static inline std::atomic<DWORD> m_dwLastErrorCode{0};
    static inline std::atomic<int> m_iAdapters{-1};
};
