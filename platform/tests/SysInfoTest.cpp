/*
 * Checks the memory and Windows version queries against figures the tests know for themselves.
 * Records are filled with 0xAB before the successful queries, so a field the call fails to write
 * shows up as a wrong value. The memory total is compared with /proc/meminfo, while the other
 * memory figures are checked only against limits and each other, since they change while the test
 * runs. The version cases run with and without a scoped override, then try a record size and a
 * null pointer that must be refused.
 */
#include "platform/SysInfo.h"
#include "platform/WinError.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include <gtest/gtest.h>

namespace {

// MemTotal of /proc/meminfo in bytes: the judge for the total, read independently.
unsigned long long MemTotalBytes()
{
    // sscanf returns 1 only on the line that starts with "MemTotal:". The file's kB are units of
    // 1024 bytes, so 1000 kB gives 1024000. A missing file or line gives 0, which the caller's
    // assertion rejects.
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

namespace {

TEST(SysInfoTest, GetVersionExAnswersNtFiveUnlessATestSetsAnother)
{
    struct Case {
        const char* name;
        bool armed;
        DWORD platform, major, minor;
    };
    const Case cases[] = {
        {"default: NT 5.1", false, VER_PLATFORM_WIN32_NT, 5, 1},
        {"Windows 98", true, VER_PLATFORM_WIN32_WINDOWS, 4, 10},
        {"NT 4", true, VER_PLATFORM_WIN32_NT, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stays empty for the default case. When filled, the override ends with each pass of the
        // loop, so no case sees the version of the one before.
        std::optional<kelm::platform::ScopedWindowsVersion> version;
        if (c.armed) version.emplace(c.platform, c.major, c.minor);
        OSVERSIONINFOA info;
        std::memset(&info, 0xAB, sizeof info);
        // The size of OSVERSIONINFOA: five 4-byte fields and 128 characters of text. The caller
        // must set it before the call.
        info.dwOSVersionInfoSize = 148;
        ASSERT_TRUE(GetVersionExA(&info));
        EXPECT_EQ(info.dwPlatformId, c.platform);
        EXPECT_EQ(info.dwMajorVersion, c.major);
        EXPECT_EQ(info.dwMinorVersion, c.minor);
        EXPECT_EQ(info.szCSDVersion[0], '\0');
    }
    OSVERSIONINFOA info = {};
    info.dwOSVersionInfoSize = 156;  // the larger EX record is not offered
    EXPECT_FALSE(GetVersionExA(&info));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_FALSE(GetVersionExA(nullptr));
}

}  // namespace
