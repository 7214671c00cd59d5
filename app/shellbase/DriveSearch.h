// The start-up search for the first CD drive, behind a seam: the program's search goes
// through the disc writer's drive interface once it exists (until then it finds no drive);
// tests install a scripted one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/WinTypes.h"

/// The drive description the drive search fills: byte 0 says what to identify (0 the
/// letter, 1 the SCSI address, 2 both) and survives the search; the address (-1 when not
/// found) and the letter (upper case) come back.
struct TDC_DRIVE_INFO {
    BYTE bIdentify = 0;
    BYTE reserved[99] = {};
    int32_t iHostAdapter = -1;
    int32_t iTarget = -1;
    int32_t iLun = -1;
    BYTE bDriveLetter = 0;
    BYTE padding[3] = {};
};
static_assert(sizeof(TDC_DRIVE_INFO) == 116, "the 116-byte drive description");
static_assert(offsetof(TDC_DRIVE_INFO, iHostAdapter) == 100 && offsetof(TDC_DRIVE_INFO, bDriveLetter) == 112);

namespace kelm::shell {

/// The four calls of the writer's drive interface the start-up search makes.
class IDriveSearch {
public:
    virtual ~IDriveSearch() = default;
    /// 1 when the drive interface opened.
    virtual int OpenInterface() = 0;
    /// A search handle with `info` filled, or -1 when no drive was found. `choice` 15: the
    /// command interface of the drive-control settings.
    virtual intptr_t FindFirstDrive(TDC_DRIVE_INFO* info, unsigned char choice) = 0;
    virtual void FindDriveClose(intptr_t handle) = 0;
    virtual void CloseInterface() = 0;
};

/// The letter of the first CD drive (upper case), or 0 when the interface does not open or
/// no drive is found. Runs open, find (identify both), close of the search, close of the
/// interface over the installed search.
char FindFirstCdDrive();
/// Installs `search` (borrowed; null: the program's again).
void SetDriveSearch(IDriveSearch* search) noexcept;

}  // namespace kelm::shell
