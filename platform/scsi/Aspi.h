// The ASPI manager for Win32 as the drive layer sees it: its request records and status
// codes, and the run-time load of a manager by name. Linux has no ASPI manager, so a load
// finds one only when a test has installed it (ScopedAspiManager); everywhere else the
// drive layer sees "absent" and takes the pass-through road.
//
// Design notes:
// (1) The records keep the manager's field names and order in memory; pointers are 64-bit
//     here, so their byte sizes are not Win32's (the CDB and sense areas are).
// (2) A manager finishes a request by writing its data, sense and statuses first and the
//     status byte last, with release order (StoreAspiStatus), then signalling the
//     request's event; the sender reads the status with LoadAspiStatus. So a request
//     completed on another thread hands its bytes over cleanly.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/Module.h"
#include "platform/WinTypes.h"

// Request command codes (byte 0 of every record).
#define SC_HA_INQUIRY 0x00
#define SC_GET_DEV_TYPE 0x01
#define SC_EXEC_SCSI_CMD 0x02
#define SC_ABORT_SRB 0x03
#define SC_RESET_DEV 0x04
#define SC_GET_DISK_INFO 0x06

// Request status (byte 1).
#define SS_PENDING 0x00
#define SS_COMP 0x01
#define SS_ABORTED 0x02
#define SS_ABORT_FAIL 0x03
#define SS_ERR 0x04
#define SS_INVALID_CMD 0x80
#define SS_INVALID_HA 0x81
#define SS_NO_DEVICE 0x82

// Request flags (byte 3).
#define SRB_DIR_IN 0x08
#define SRB_DIR_OUT 0x10
#define SRB_EVENT_NOTIFY 0x40

#define SENSE_LEN 14

/// The header every record starts with (each record derives from it, so it lies first).
struct SRB_Header {
    BYTE SRB_Cmd;
    BYTE SRB_Status;
    BYTE SRB_HaId;
    BYTE SRB_Flags;
    DWORD SRB_Hdr_Rsvd;
};

struct SRB_HAInquiry : SRB_Header {
    BYTE HA_Count;            ///< host adapters the manager sees
    BYTE HA_SCSI_ID;          ///< the adapter's own SCSI id
    BYTE HA_ManagerId[16];
    BYTE HA_Identifier[16];
    BYTE HA_Unique[16];       ///< [0-1] buffer alignment mask (little-endian), [3] highest target count
    WORD HA_Rsvd1;
};
static_assert(sizeof(SRB_HAInquiry) == 60, "as the manager lays it out");

struct SRB_GDEVBlock : SRB_Header {
    BYTE SRB_Target;
    BYTE SRB_Lun;
    BYTE SRB_DeviceType;
    BYTE SRB_Rsvd1;
};

struct SRB_ExecSCSICmd : SRB_Header {
    BYTE SRB_Target;
    BYTE SRB_Lun;
    WORD SRB_Rsvd1;
    DWORD SRB_BufLen;        ///< bytes to move; the manager leaves the bytes it moved
    BYTE* SRB_BufPointer;
    BYTE SRB_SenseLen;
    BYTE SRB_CDBLen;
    BYTE SRB_HaStat;
    BYTE SRB_TargStat;
    HANDLE SRB_PostProc;     ///< the event signalled on completion (SRB_EVENT_NOTIFY)
    BYTE SRB_Rsvd2[20];
    BYTE CDBByte[16];
    BYTE SenseArea[SENSE_LEN + 2];
};

struct SRB_Abort : SRB_Header {
    void* SRB_ToAbort;
};

struct SRB_BusDeviceReset : SRB_Header {
    BYTE SRB_Target;
    BYTE SRB_Lun;
    BYTE SRB_Rsvd1[12];
    BYTE SRB_HaStat;
    BYTE SRB_TargStat;
    HANDLE SRB_PostProc;
    BYTE SRB_Rsvd2[36];
};

struct SRB_GetDiskInfo : SRB_Header {
    BYTE SRB_Target;
    BYTE SRB_Lun;
    BYTE SRB_DriveFlags;
    BYTE SRB_Int13HDriveInfo;  ///< the drive number: 0 = A:
    BYTE SRB_Heads;
    BYTE SRB_Sectors;
    BYTE SRB_Rsvd1[10];
};

/// The manager's two entries.
typedef DWORD (*GETASPI32SUPPORTINFO)();
typedef DWORD (*SENDASPI32COMMAND)(LPVOID srb);

namespace kelm::platform {

/// The status byte of any record, read with acquire order (design note 2).
inline BYTE LoadAspiStatus(const void* srb) noexcept
{
    auto* header = static_cast<SRB_Header*>(const_cast<void*>(srb));
    return std::atomic_ref<BYTE>(header->SRB_Status).load(std::memory_order_acquire);
}
/// Writes the status byte of any record with release order (design note 2).
inline void StoreAspiStatus(void* srb, BYTE status) noexcept
{
    std::atomic_ref<BYTE>(static_cast<SRB_Header*>(srb)->SRB_Status).store(status, std::memory_order_release);
}

/// Loads the manager of this name (any case): a module handle, or null with
/// ERROR_MOD_NOT_FOUND when none is installed under it. Loads are counted per manager.
HMODULE LoadAspiManager(LPCSTR name) noexcept;
/// One entry of a loaded manager by name ("GetASPI32SupportInfo", "SendASPI32Command"),
/// to be cast to its type; null with ERROR_PROC_NOT_FOUND when the manager lacks it.
FARPROC GetAspiManagerEntry(HMODULE manager, LPCSTR entryName) noexcept;
/// Drops one load; FALSE with ERROR_INVALID_HANDLE for anything not loaded.
BOOL FreeAspiManager(HMODULE manager) noexcept;

/// Test seam, inert unless installed: a manager under `name` while it lives. An entry
/// left null is missing from the manager.
class ScopedAspiManager {
public:
    ScopedAspiManager(std::string name, GETASPI32SUPPORTINFO supportInfo, SENDASPI32COMMAND sendCommand);
    ~ScopedAspiManager();
    ScopedAspiManager(const ScopedAspiManager&) = delete;
    ScopedAspiManager& operator=(const ScopedAspiManager&) = delete;

    /// Loads not yet freed, and loads ever made.
    int LoadsHeld() const noexcept;
    int LoadsMade() const noexcept;

    struct Manager;  ///< what the loader keeps of an installed manager (Aspi.cpp)

private:
    std::unique_ptr<Manager> m_manager;
};

}  // namespace kelm::platform
