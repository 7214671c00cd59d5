// The static facade: routing by prefix, the fixed drive mapping, calls without a medium,
// invalid handles, trace lines and the wildcard matcher.
#include "lib/media/CKelmFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "lib/media/CKelmHeapAccess.h"
#include "platform/Trace.h"

namespace {

// Only the lookup is tested: no file is opened, and each path is judged by which medium's address
// comes back. The order of registration matters in one place, where two prefixes are cut to the
// same "x:".
TEST(CKelmFileTest, RoutesByLongestPrefixInLowerCaseWithSlashes)
{
    // Declared ahead of the layer so that they are destroyed after it; a registered medium has to
    // outlive the layer that points to it.
    CKelmHeapAccess fallback, memShort, memColon, cd, driveD, firstX, secondX, longPrefix, trailByte;
    // The object is not used by name again. Its lifetime is what counts: the static calls below
    // have a layer to work on from here until the end of the scope.
    CKelmFile layer(&fallback);
    ASSERT_EQ(CKelmFile::RegisterAccess(&memShort, "MEM"), 1);            // no ":": taken whole
    ASSERT_EQ(CKelmFile::RegisterAccess(&memColon, "Mem:\\Book\\"), 1);    // cut after its ":"
    ASSERT_EQ(CKelmFile::RegisterAccess(&cd, "E:"), 1);
    ASSERT_EQ(CKelmFile::RegisterAccess(&driveD, "d:"), 1);
    ASSERT_EQ(CKelmFile::RegisterAccess(&firstX, "x:"), 1);
    ASSERT_EQ(CKelmFile::RegisterAccess(&secondX, "X:\\other"), 1);        // also "x:": the first wins
    // 126 bytes and a double-byte character: cut at 126, never inside the character.
    const std::string longText = std::string(126, 'p') + "\x95\x5C" + "tail";
    // The text is 126 + 2 + 4 = 132 bytes, and the double-byte character would occupy bytes 127
    // and 128. Two cases below pin the cut: 126 "p" followed by "z" still matches, while 125 "p"
    // is one byte short and goes to the default medium.
    ASSERT_EQ(CKelmFile::RegisterAccess(&longPrefix, longText.c_str()), 1);
    // 83 2F 3A: a prefix that byte-wise slash folding of "ソ:" (83 5C 3A) would produce.
    ASSERT_EQ(CKelmFile::RegisterAccess(&trailByte, "\x83/:"), 1);

    struct Case {
        std::string path;
        IKelmMediaAccess* expected;
    };
    // "mem:/a.wav" fits both "mem" and "mem:", and the longer one must win, whereas "memo.txt"
    // fits only "mem" because that prefix has no colon to end it. A path that fits no prefix, the
    // empty one included, gets the medium passed to the constructor.
    const Case cases[] = {
        {"MEM:\\Book\\ncc.html", &memColon},
        {"mem:/a.wav", &memColon},
        {"memo.txt", &memShort},
        {"Memory", &memShort},
        {"e:\\x.wav", &cd},
        {"E:/x.wav", &cd},
        {"/tmp/book/ncc.html", &fallback},
        {"", &fallback},
        {"A:\\x.wav", &driveD},  // drive A and "0:" stand for drive D
        {"a:/x.wav", &driveD},
        {"0:/x.wav", &driveD},
        {"x:/f", &firstX},
        {"X:\\other\\f", &firstX},
        {std::string(126, 'p') + "z", &longPrefix},
        {std::string(125, 'p'), &fallback},
        {"\x83\x5C:/x", &fallback},  // ソ: its trail byte is not a "\"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(CKelmFile::GetMediaAccess(c.path.c_str()), c.expected);
    }
}

TEST(CKelmFileTest, DriveAIsHandedOnAsDriveDWithoutTouchingTheCallersText)
{
    CKelmHeapAccess fallback, driveD;
    CKelmFile layer(&fallback);
    // Only "D:" is registered, so a path still carrying "A:" when it is routed would land in the
    // fallback medium instead.
    ASSERT_EQ(CKelmFile::RegisterAccess(&driveD, "D:"), 1);

    static const char kPath[] = "A:/book.txt";  // read-only storage: a write would crash
    const HANDLE file = CKelmFile::CreateFileA(kPath, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CKelmFile::CloseHandle(file));
    EXPECT_STREQ(kPath, "A:/book.txt");
    // Asking the medium directly, without the facade, shows the name it was really given: the file
    // exists there under "D:" and not under "A:", so the mapping is done before the medium is
    // called.
    EXPECT_EQ(driveD.GetFileAttributesA("D:/book.txt"), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(driveD.GetFileAttributesA("A:/book.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(CKelmFile::GetFileAttributesA("0:/book.txt"), FILE_ATTRIBUTE_NORMAL);
}

/// Every routed call fails cleanly when no medium is found, and says why.
void ExpectEveryRoutedCallFails(const char* path)
{
    SCOPED_TRACE(path);
    WIN32_FIND_DATAA data;
    ULARGE_INTEGER freeBytes;
    struct Call {
        const char* name;
        std::function<bool()> fails;
    };
    // The lambdas capture by reference and run only in the loop below. OPEN_ALWAYS keeps a missing
    // file from being the cause of a failed open, which leaves the routing.
    const Call calls[] = {
        {"CreateFileA",
         [&] {
             return CKelmFile::CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_ALWAYS, 0, nullptr) ==
                    INVALID_HANDLE_VALUE;
         }},
        {"FindFirstFileA", [&] { return CKelmFile::FindFirstFileA(path, &data) == INVALID_HANDLE_VALUE; }},
        {"GetFileAttributesA", [&] { return CKelmFile::GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES; }},
        {"SetFileAttributesA", [&] { return !CKelmFile::SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL); }},
        {"DeleteFileA", [&] { return !CKelmFile::DeleteFileA(path); }},
        {"CreateDirectoryA", [&] { return !CKelmFile::CreateDirectoryA(path, nullptr); }},
        {"RemoveDirectoryA", [&] { return !CKelmFile::RemoveDirectoryA(path); }},
        {"GetDiskFreeSpaceExA", [&] { return !CKelmFile::GetDiskFreeSpaceExA(path, &freeBytes, nullptr, nullptr); }},
        {"MoveFileA", [&] { return !CKelmFile::MoveFileA(path, path); }},
        {"CopyFileA", [&] { return !CKelmFile::CopyFileA(path, path, FALSE); }},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);
        // Set before each call; otherwise the ERROR_PATH_NOT_FOUND of the previous call could
        // satisfy the check for a call that set no reason itself.
        SetLastError(ERROR_ALREADY_EXISTS);  // a reason left over from an earlier call
        EXPECT_TRUE(call.fails());
        EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    }
}

// Goes through three stages: no layer yet, a layer without a default medium, and the time after
// that layer is destroyed. A registration is refused in the first and does not outlast the second.
TEST(CKelmFileTest, WithoutAMediumEveryRoutedCallFails)
{
    CKelmHeapAccess medium;
    EXPECT_EQ(CKelmFile::GetMediaAccess("mem:/a"), nullptr);
    EXPECT_EQ(CKelmFile::RegisterAccess(&medium, "mem:"), 0);
    ExpectEveryRoutedCallFails("mem:/a");  // before Create

    {
        // The inner braces end the layer's life before the last checks, while the medium itself is
        // still alive.
        CKelmFile layer(nullptr);  // no default medium
        ASSERT_EQ(CKelmFile::RegisterAccess(&medium, "mem:"), 1);
        EXPECT_EQ(CKelmFile::GetMediaAccess("mem:/a"), &medium);
        EXPECT_EQ(CKelmFile::GetMediaAccess("/tmp/a"), nullptr);
        ExpectEveryRoutedCallFails("/tmp/a");
    }
    EXPECT_EQ(CKelmFile::GetMediaAccess("mem:/a"), nullptr);  // after Delete
    ExpectEveryRoutedCallFails("mem:/a");
}

TEST(CKelmFileTest, InvalidHandlesFailWithoutCallingAnything)
{
    CKelmHeapAccess medium;
    CKelmFile layer(&medium);
    // Both values have to be refused: null, and the -1 that a failed open or search returns.
    for (const HANDLE handle : {HANDLE{nullptr}, INVALID_HANDLE_VALUE}) {
        SCOPED_TRACE(handle == nullptr ? "null" : "-1");
        char buffer[4] = {};
        DWORD done = 7;
        // Clears the reason so that the ERROR_INVALID_HANDLE checked next must come from ReadFile.
        SetLastError(NO_ERROR);
        EXPECT_FALSE(CKelmFile::ReadFile(handle, buffer, sizeof buffer, &done, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(CKelmFile::WriteFile(handle, buffer, sizeof buffer, &done, nullptr));
        // These two calls report failure with a special value rather than zero, since zero is a
        // valid position and a valid size.
        EXPECT_EQ(CKelmFile::SetFilePointer(handle, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
        EXPECT_EQ(CKelmFile::GetFileSize(handle, nullptr), INVALID_FILE_SIZE);
        EXPECT_FALSE(CKelmFile::SetEndOfFile(handle));
        FILETIME time{};
        EXPECT_FALSE(CKelmFile::GetFileTime(handle, &time, nullptr, nullptr));
        EXPECT_FALSE(CKelmFile::SetFileTime(handle, &time, nullptr, nullptr));
        WIN32_FIND_DATAA data;
        EXPECT_FALSE(CKelmFile::FindNextFileA(handle, &data));
        EXPECT_FALSE(CKelmFile::FindClose(handle));
        EXPECT_FALSE(CKelmFile::CloseHandle(handle));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
}

TEST(CKelmFileTest, FailuresAreTracedWithTheFileName)
{
    CKelmHeapAccess medium;
    CKelmFile layer(&medium);
    // Starts capturing before the first failing call, so that all three trace lines are seen.
    kelm::platform::TraceCapture trace;

    EXPECT_EQ(CKelmFile::CreateFileA("mem:/missing", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(trace.Contains("@CreateFileError mem:/missing\r\n"));

    // CREATE_NEW with read access alone gives an open file that cannot be written, so the write
    // fails without any fault in the medium. WriteFile gets only the handle, so the name in its
    // trace line must have been kept since the open.
    const HANDLE readOnly = CKelmFile::CreateFileA("mem:/r", GENERIC_READ, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(readOnly, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    EXPECT_FALSE(CKelmFile::WriteFile(readOnly, "x", 1, &done, nullptr));
    EXPECT_TRUE(trace.Contains("@WriteError mem:/r\r\n"));
    EXPECT_TRUE(CKelmFile::CloseHandle(readOnly));

    // The reverse case, under another name because CREATE_NEW refuses one that exists.
    const HANDLE writeOnly = CKelmFile::CreateFileA("mem:/w", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(writeOnly, INVALID_HANDLE_VALUE);
    char byte = 0;
    EXPECT_FALSE(CKelmFile::ReadFile(writeOnly, &byte, 1, &done, nullptr));
    EXPECT_TRUE(trace.Contains("@ReadError mem:/w\r\n"));
    EXPECT_TRUE(CKelmFile::CloseHandle(writeOnly));
}

// The matcher needs no layer, so none is created here.
TEST(CKelmFileTest, CheckMatchStringBacktracksOverWholeCharacters)
{
    struct Case {
        const char* name;
        const char* pattern;
        int expected;
    };
    const Case cases[] = {
        {"my.book.wav", "*.wav", 1},  // the first ".wav"-less "." must not end the search
        {"a.wav", "*.wav", 1},
        {"a.wav.bak", "*.wav", 0},
        {"A.WAV", "*.wav", 0},  // case-sensitive
        {"abcbc", "a*bc", 1},
        {"abcbd", "a*bc", 0},
        {"aXbXc", "*X*X*", 1},
        {"aXb", "*X*X*", 0},
        {"abc", "*", 1},
        {"", "*", 1},
        {"", "", 1},
        {"a", "", 0},
        {"", "a", 0},
        {"abc", "abc", 1},
        {"abc", "ab", 0},
        {"ab", "abc", 0},
        {"abc", "a**c", 1},
        {"a?c", "a?c", 1},  // "?" is an ordinary character here
        {"abc", "a?c", 0},
        {"mem:/dir/take 1.wav", "mem:/*.wav", 1},
        {"\x95\x5C" "a", "*\\*", 0},           // 表a: the trail byte 5C is not a "\"
        {"\x83\x5C\\x", "*\\x", 1},            // ソ\x: the real "\" matches
        {"\x8A\xBF\x8E\x9A.wav", "*.wav", 1},  // 漢字.wav
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " ~ " + c.pattern);
        EXPECT_EQ(CKelmFile::CheckMatchString(c.name, c.pattern), c.expected);
    }
}

}  // namespace
