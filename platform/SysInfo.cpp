#include "platform/SysInfo.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/WinError.h"

#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace {

// The address space of a 64-bit Linux process when no limit is set (47 bits).
constexpr uint64_t kUserAddressSpace = uint64_t{1} << 47;

// MemAvailable of /proc/meminfo in bytes (free memory plus cache the kernel can drop),
// 0 when the kernel does not report it. sysinfo alone counts page cache as used, which
// would show a busy machine as nearly full.
uint64_t MemAvailableBytes()
{
    FILE* file = std::fopen("/proc/meminfo", "r");
    if (!file) return 0;
    char line[256];
    uint64_t kib = 0;
    while (std::fgets(line, sizeof line, file)) {
        unsigned long long value = 0;
        if (std::sscanf(line, "MemAvailable: %llu kB", &value) == 1) {
            kib = value;
            break;
        }
    }
    std::fclose(file);
    return kib * 1024;
}

// Bytes of address space the process uses now (VmSize), 0 when unknown.
uint64_t UsedAddressSpaceBytes()
{
    FILE* file = std::fopen("/proc/self/statm", "r");
    if (!file) return 0;
    unsigned long long pages = 0;
    const bool read = std::fscanf(file, "%llu", &pages) == 1;
    std::fclose(file);
    const long pageSize = sysconf(_SC_PAGESIZE);
    return read && pageSize > 0 ? pages * static_cast<uint64_t>(pageSize) : 0;
}

// The version GetVersionExA answers: platform id, major, minor. NT 5.1 unless a test
// armed ScopedWindowsVersion.
std::atomic<DWORD> g_version[3] = {VER_PLATFORM_WIN32_NT, 5, 1};

}  // namespace

BOOL GetVersionExA(LPOSVERSIONINFOA info) noexcept
{
    if (!info) return kelm::platform::FailWith(ERROR_INVALID_PARAMETER, FALSE);
    if (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA))
        return kelm::platform::FailWith(ERROR_INSUFFICIENT_BUFFER, FALSE);
    std::memset(info, 0, sizeof *info);
    info->dwOSVersionInfoSize = sizeof *info;
    info->dwPlatformId = g_version[0];
    info->dwMajorVersion = g_version[1];
    info->dwMinorVersion = g_version[2];
    // The build numbers those versions carry: 98 (4.10.1998), NT 4 (1381), XP (2600).
    info->dwBuildNumber = info->dwPlatformId == VER_PLATFORM_WIN32_NT ? (info->dwMajorVersion >= 5 ? 2600 : 1381) : 1998;
    return TRUE;
}

namespace kelm::platform {

ScopedWindowsVersion::ScopedWindowsVersion(DWORD platformId, DWORD major, DWORD minor) noexcept
    : m_previous{g_version[0].exchange(platformId), g_version[1].exchange(major), g_version[2].exchange(minor)}
{
}

ScopedWindowsVersion::~ScopedWindowsVersion()
{
    for (int i = 0; i < 3; ++i) g_version[i] = m_previous[i];
}

}  // namespace kelm::platform

void GlobalMemoryStatus(LPMEMORYSTATUS status) noexcept
{
    if (!status) return;
    std::memset(status, 0, sizeof *status);
    status->dwLength = sizeof *status;

    struct sysinfo info = {};
    if (sysinfo(&info) != 0) return;
    const uint64_t unit = info.mem_unit ? info.mem_unit : 1;
    const uint64_t totalPhys = uint64_t{info.totalram} * unit;
    uint64_t availPhys = MemAvailableBytes();
    if (availPhys == 0) availPhys = (uint64_t{info.freeram} + info.bufferram) * unit;
    availPhys = std::min(availPhys, totalPhys);

    status->dwTotalPhys = totalPhys;
    status->dwAvailPhys = availPhys;
    status->dwMemoryLoad = totalPhys ? static_cast<DWORD>((totalPhys - availPhys) * 100 / totalPhys) : 0;
    status->dwTotalPageFile = totalPhys + uint64_t{info.totalswap} * unit;
    status->dwAvailPageFile = availPhys + uint64_t{info.freeswap} * unit;

    uint64_t totalVirtual = kUserAddressSpace;
    struct rlimit limit = {};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        totalVirtual = std::min<uint64_t>(totalVirtual, limit.rlim_cur);
    status->dwTotalVirtual = totalVirtual;
    status->dwAvailVirtual = totalVirtual - std::min(totalVirtual, UsedAddressSpaceBytes());
}
