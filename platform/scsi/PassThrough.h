// The records of SCSI pass-through as the drive layer fills them: the port's capabilities
// and one direct pass-through request with its sense buffer. On Linux the request goes to
// the drive directory's device of the handle (platform/scsi/ScsiDrives.h); these records
// only carry it. They keep Win32's field names and order in memory, not its byte sizes
// (pointers are 64-bit here); the CDB and sense areas keep theirs.
#pragma once

#include "platform/WinTypes.h"

#define SCSI_IOCTL_DATA_OUT 0
#define SCSI_IOCTL_DATA_IN 1
#define SCSI_IOCTL_DATA_UNSPECIFIED 2

struct IO_SCSI_CAPABILITIES {
    ULONG Length;
    ULONG MaximumTransferLength;
    ULONG MaximumPhysicalPages;
    ULONG SupportedAsynchronousEvents;
    ULONG AlignmentMask;  ///< low address bits a data buffer must have clear
    UCHAR TaggedQueuing;
    UCHAR AdapterScansDown;
    UCHAR AdapterUsesPio;
};

struct SCSI_PASS_THROUGH_DIRECT {
    USHORT Length;
    UCHAR ScsiStatus;          ///< the device's status byte, returned
    UCHAR PathId;
    UCHAR TargetId;
    UCHAR Lun;
    UCHAR CdbLength;
    UCHAR SenseInfoLength;     ///< sense bytes wanted in the buffer that follows
    UCHAR DataIn;              ///< SCSI_IOCTL_DATA_...
    ULONG DataTransferLength;  ///< bytes to move; on return the bytes moved
    ULONG TimeOutValue;        ///< seconds
    PVOID DataBuffer;
    ULONG SenseInfoOffset;
    UCHAR Cdb[16];
};

struct SCSI_PASS_THROUGH_DIRECT_WITH_BUFFER {
    SCSI_PASS_THROUGH_DIRECT sptd;
    ULONG Filler;
    UCHAR ucSenseBuf[32];
};

/// A drive's address on its port (what IOCTL_SCSI_GET_ADDRESS answers on Win32).
struct SCSI_ADDRESS {
    ULONG Length;
    UCHAR PortNumber;  ///< the host adapter
    UCHAR PathId;
    UCHAR TargetId;
    UCHAR Lun;
};
typedef SCSI_ADDRESS _SCSI_ADDRESS;
