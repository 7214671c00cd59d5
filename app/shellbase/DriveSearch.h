// The start-up search for the first CD drive, behind a seam: the program's search goes
// through the disc writer's drive interface (CNormalCDWrite); tests install a scripted one.
#pragma once

#include <cstdint>

#include "lib/disc/CTmkSendCmd.h"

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
/// no drive is found. Runs open, find (identify letter and address), close of the search,
/// close of the interface over the installed search.
char FindFirstCdDrive();
/// Installs `search` (borrowed; null: the program's again).
void SetDriveSearch(IDriveSearch* search) noexcept;

}  // namespace kelm::shell
