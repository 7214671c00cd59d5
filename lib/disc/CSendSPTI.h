// The drive layer's SCSI pass-through transport: a drive is opened by its letter through
// the drive directory (platform/scsi/ScsiDrives.h) and takes one pass-through request at
// a time. The road every drive takes on Linux.
#pragma once

#include <atomic>

#include "lib/disc/StagingBuffer.h"
#include "platform/WinSync.h"
#include "platform/WinTypes.h"
#include "platform/scsi/PassThrough.h"

/// Static transport: every member is process-wide; an object only holds a reference
/// (constructor InitializeSPTI, destructor ReleaseSPTI).
///
/// Design notes:
/// (1) The request's time-out is given in milliseconds counted 1,024 to the second and
///     turned into seconds in place (shifted right by 10 bits), as callers of this
///     record expect: a record sent twice must be refilled. The device is never given
///     less than kMinimumDeviceTimeoutMs, so a short command (1,023 units or less, 0 s
///     in the record) is not left to the device's own default of a minute.
/// (2) One lock serialises CreateDrive and ExecuteCommand across drives and threads.
/// (3) On return the record holds the SCSI status, the sense bytes asked for and, in
///     DataTransferLength, the bytes the device really moved. A request that did not come
///     back (no device, time-out, transport error) leaves its reason as the thread's
///     last error.
class CSendSPTI {
public:
    CSendSPTI() { InitializeSPTI(); }
    virtual ~CSendSPTI() { ReleaseSPTI(); }

    static void InitializeSPTI();
    static void ReleaseSPTI();
    /// Frees the staging buffer; the count goes to 0 and requests are refused.
    static void DestroySPTI();

    /// Opens the drive of `letter` read-write, else read-only, and fills the capability
    /// record (zeros and the device's alignment mask). INVALID_HANDLE_VALUE before
    /// InitializeSPTI (nothing opened) or when the letter does not open.
    static HANDLE CreateDrive(char letter, IO_SCSI_CAPABILITIES* capabilities);
    /// Closes a handle of CreateDrive; INVALID_HANDLE_VALUE is ignored.
    static void CloseDrive(HANDLE drive);
    /// Sends one request (design notes 1 and 3): 1 when it came back with GOOD status.
    /// 0, without the lock or the device, before InitializeSPTI or for a handle that is not
    /// an open drive.
    static int ExecuteCommand(HANDLE drive, SCSI_PASS_THROUGH_DIRECT_WITH_BUFFER* request);

    static void SetSptiLastError(DWORD code) { m_dwLastErrorCode = code; }
    static DWORD GetSptiLastError() { return m_dwLastErrorCode; }

    /// The builders' staging area (StagingBuffer: cleared below 1,024 bytes); null when
    /// it cannot be had.
    static BYTE* GetAlignedBuffer(DWORD size, WORD alignmentMask);

    static constexpr DWORD kMinimumDeviceTimeoutMs = 1000;

private:
    static CRITICAL_SECTION& Lock();

    static inline int m_iInstanceNum = 0;
    static inline std::atomic<int> m_blSPTI{0};
    static inline kelm::disc::StagingBuffer m_stBuffer;
    static inline std::atomic<DWORD> m_dwLastErrorCode{0};
};
