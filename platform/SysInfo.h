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

#define VER_PLATFORM_WIN32s 0u
#define VER_PLATFORM_WIN32_WINDOWS 1u
#define VER_PLATFORM_WIN32_NT 2u

/// The Windows version the system takes itself to run on (148 bytes on Win32).
struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;  // set by the caller: sizeof(OSVERSIONINFOA)
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;         // VER_PLATFORM_WIN32_WINDOWS (9x) or VER_PLATFORM_WIN32_NT
    CHAR szCSDVersion[128];
};
typedef OSVERSIONINFOA* LPOSVERSIONINFOA;
typedef OSVERSIONINFOA OSVERSIONINFO;
static_assert(sizeof(OSVERSIONINFOA) == 148, "the size callers put into dwOSVersionInfoSize");

/// Answers Windows NT 5.1 (build 2600, no service pack text): on Linux the drive layer
/// takes the pass-through road that NT takes. FALSE with ERROR_INSUFFICIENT_BUFFER when
/// the size field is not 148, ERROR_INVALID_PARAMETER for null.
BOOL GetVersionExA(LPOSVERSIONINFOA info) noexcept;
#define GetVersionEx GetVersionExA

namespace kelm::platform {

/// Test seam, inert unless armed: while it lives GetVersionExA answers this platform id
/// and version (Windows 98: VER_PLATFORM_WIN32_WINDOWS, 4.10; NT 4: VER_PLATFORM_WIN32_NT,
/// 4.0). One at a time per process; the previous answer comes back after.
class ScopedWindowsVersion {
public:
    ScopedWindowsVersion(DWORD platformId, DWORD major, DWORD minor) noexcept;
    ~ScopedWindowsVersion();
    ScopedWindowsVersion(const ScopedWindowsVersion&) = delete;
    ScopedWindowsVersion& operator=(const ScopedWindowsVersion&) = delete;

private:
    DWORD m_previous[3];
};

}  // namespace kelm::platform
