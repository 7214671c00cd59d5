// The memory figures of the machine, as Win32's GlobalMemoryStatus gives them; the
// in-memory media report them as their free and total space.
#pragma once

#include "platform/WinTypes.h"

/// Memory status in bytes. SIZE_T is pointer-sized, so machines with more than 4 GiB
/// are reported whole rather than capped.
struct MEMORYSTATUS {
    DWORD dwLength;        // sizeof(MEMORYSTATUS), filled by GlobalMemoryStatus
    DWORD dwMemoryLoad;    // percentage of physical memory in use, 0-100
    SIZE_T dwTotalPhys;
    SIZE_T dwAvailPhys;    // memory that can be had without swapping (free plus reclaimable cache)
    SIZE_T dwTotalPageFile;  // physical memory plus swap
    SIZE_T dwAvailPageFile;
    SIZE_T dwTotalVirtual;   // the process's address space
    SIZE_T dwAvailVirtual;
};
typedef MEMORYSTATUS* LPMEMORYSTATUS;

/// Fills the status from the kernel's figures; a null pointer is ignored. When the kernel
/// gives nothing, every figure is 0 except dwLength.
void GlobalMemoryStatus(LPMEMORYSTATUS status) noexcept;
