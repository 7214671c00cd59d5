#include "platform/SysInfo.h"

#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

namespace {

// MemTotal of /proc/meminfo in bytes: the judge for the total, read independently.
unsigned long long MemTotalBytes()
{
    FILE* file = std::fopen("/proc/meminfo", "r");
    if (!file) return 0;
    unsigned long long kib = 0;
    char line[256];
    while (std::fgets(line, sizeof line, file))
        if (std::sscanf(line, "MemTotal: %llu kB", &kib) == 1) break;
    std::fclose(file);
    return kib * 1024;
}

TEST(SysInfoTest, GlobalMemoryStatusReportsConsistentFigures)
{
    MEMORYSTATUS status;
    std::memset(&status, 0xAB, sizeof status);
    GlobalMemoryStatus(&status);
    EXPECT_EQ(status.dwLength, sizeof status);
    const unsigned long long total = MemTotalBytes();
    ASSERT_GT(total, 0u);
    EXPECT_EQ(status.dwTotalPhys, total);
    EXPECT_GT(status.dwAvailPhys, 0u);
    EXPECT_LE(status.dwAvailPhys, status.dwTotalPhys);
    EXPECT_LE(status.dwMemoryLoad, 100u);
    EXPECT_GE(status.dwTotalPageFile, status.dwTotalPhys);
    EXPECT_GE(status.dwAvailPageFile, status.dwAvailPhys);
    EXPECT_GT(status.dwTotalVirtual, 0u);
    EXPECT_LE(status.dwAvailVirtual, status.dwTotalVirtual);
    GlobalMemoryStatus(nullptr);  // ignored
}

}  // namespace
