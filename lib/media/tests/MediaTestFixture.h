// A media layer for tests: local files under a fresh folder as the default medium and a
// memory medium registered as "mem:", with helpers that go through CKelmFile.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "lib/media/CKelmFile.h"
#include "lib/media/CKelmHeapAccess.h"
#include "lib/media/CKelmInnerAccess.h"
#include "platform/testing/TestSupport.h"

class MediaTestFixture : public ::testing::Test {
protected:
    MediaTestFixture() { EXPECT_EQ(CKelmFile::RegisterAccess(&m_memory, "mem:"), 1); }

    /// A local path in the test's folder.
    std::string Local(const std::string& name) const { return m_folder.File(name); }
    static std::string Memory(const std::string& name) { return "mem:/" + name; }

    /// Creates (or replaces) a file with the bytes and, when given, the three times.
    static void MakeFile(const std::string& path, const std::string& bytes, const FILETIME* times = nullptr)
    {
        const HANDLE file = CKelmFile::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
        DWORD written = 0;
        EXPECT_TRUE(CKelmFile::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
        EXPECT_EQ(written, bytes.size());
        if (times) {
            EXPECT_TRUE(CKelmFile::SetFileTime(file, &times[0], &times[1], &times[2]));
        }
        EXPECT_TRUE(CKelmFile::CloseHandle(file));
    }

    /// The whole file, or "<missing>".
    static std::string Contents(const std::string& path)
    {
        const HANDLE file = CKelmFile::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return "<missing>";
        std::string bytes(CKelmFile::GetFileSize(file, nullptr), '\0');
        DWORD got = 0;
        EXPECT_TRUE(CKelmFile::ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr));
        bytes.resize(got);
        EXPECT_TRUE(CKelmFile::CloseHandle(file));
        return bytes;
    }

    /// The search entry of one file (found by its exact name, which opens nothing).
    static WIN32_FIND_DATAA Entry(const std::string& path)
    {
        WIN32_FIND_DATAA data{};
        const HANDLE search = CKelmFile::FindFirstFileA(path.c_str(), &data);
        EXPECT_NE(search, INVALID_HANDLE_VALUE) << path;
        if (search != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CKelmFile::FindClose(search));
        }
        return data;
    }

    static bool Exists(const std::string& path)
    {
        return CKelmFile::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    kelm::testing::TempDir m_folder;
    CKelmInnerAccess m_local;
    CKelmHeapAccess m_memory;
    CKelmFile m_layer{&m_local};
};

/// Bytes that differ at every position of a block, so a misplaced block shows.
inline std::string PatternBytes(size_t count, unsigned seed)
{
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 131 + seed + i / 251) & 0xFF);
    return bytes;
}

inline FILETIME FileTimeOf(uint64_t ticks)
{
    return kelm::platform::FileTimeFromTicks(ticks);
}
