// Handle calls of the file layer against the real file system: dispositions, reading and
// writing, 64-bit seeks, copying between handles, the read-only rule, share modes, times
// and a full disk.
#include "platform/WinFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/Clock.h"
#include "platform/tests/FileTestFolder.h"

using kelm::platform::FileHandle;
using kelm::testing::ReadFileBytes;
using kelm::testing::WriteFileBytes;

namespace {

// Adds two shortcuts to the folder fixture. Open returns an owning FileHandle, so a test that
// leaves early through a failed ASSERT still closes its file, and ReadAll drains a handle into a
// string.
class WinFileTest : public FileTestFolder {
protected:
    // The default share leaves out FILE_SHARE_DELETE, so a file held through it cannot be deleted
    // or renamed by the layer until the handle closes. A share of 0 makes the open exclusive. A
    // refused open comes back as an invalid handle, with the reason in GetLastError, to be read
    // before the next call of the layer.
    static FileHandle Open(const std::string& path, DWORD access, DWORD disposition,
                           DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE)
    {
        return FileHandle(CreateFileA(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    }

    // Reads from the current file pointer, not from the start, and leaves the pointer at the end.
    // The loop ends on a read of zero bytes and on a failed read alike, so a failure part way
    // shows up as a shorter string and not as an error.
    static std::string ReadAll(HANDLE file)
    {
        std::string bytes;
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
        return bytes;
    }
};

TEST_F(WinFileTest, DispositionsCreateOpenAndTruncateAsWin32)
{
    // One disposition against a missing or a present file. A present file starts with the five
    // bytes "12345", so a size of 5 afterwards means the data was kept, and 0 means the file was
    // newly made or truncated.
    struct Case {
        const char* label;
        DWORD disposition;
        bool exists;
        bool opens;
        // Checked after successful opens too: CREATE_ALWAYS and OPEN_ALWAYS succeed on an existing
        // file and still report ERROR_ALREADY_EXISTS.
        DWORD lastError;
        size_t sizeAfter;
    };
    const Case cases[] = {
        {"CREATE_NEW on a new name", CREATE_NEW, false, true, NO_ERROR, 0},
        {"CREATE_NEW on an existing file", CREATE_NEW, true, false, ERROR_FILE_EXISTS, 5},
        {"CREATE_ALWAYS on a new name", CREATE_ALWAYS, false, true, NO_ERROR, 0},
        {"CREATE_ALWAYS truncates", CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, 0},
        {"OPEN_EXISTING on a missing file", OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, 0},
        {"OPEN_EXISTING keeps the data", OPEN_EXISTING, true, true, NO_ERROR, 5},
        {"OPEN_ALWAYS creates", OPEN_ALWAYS, false, true, NO_ERROR, 0},
        {"OPEN_ALWAYS keeps the data", OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, 5},
        {"TRUNCATE_EXISTING on a missing file", TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, 0},
        {"TRUNCATE_EXISTING truncates", TRUNCATE_EXISTING, true, true, NO_ERROR, 0},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A name of its own for each case, so that a file left by one row cannot decide the exists
        // state of the next.
        const std::string name = "file" + std::to_string(index++);
        if (c.exists) WriteFileBytes(SystemPath(name), "12345");
        // A marker that no row expects. A row with NO_ERROR passes only if the successful open
        // itself cleared the last error instead of leaving the old value.
        SetLastError(1234);
        FileHandle file = Open(Path(name), GENERIC_READ | GENERIC_WRITE, c.disposition);
        EXPECT_EQ(file.IsValid(), c.opens);
        EXPECT_EQ(GetLastError(), c.lastError);
        // Closed before the file is examined from outside the layer. Reset on a handle that did
        // not open is harmless here, since refused rows pass through it as well.
        file.Reset();
        // The file must be there if it existed before or if the open made it. CREATE_NEW on an
        // existing file is the telling row: it does not open, yet the size must still be 5.
        if (c.opens || c.exists) {
            EXPECT_EQ(std::filesystem::file_size(SystemPath(name)), c.sizeAfter);
        } else {
            // A refused open on a missing name must not leave an empty file behind.
            EXPECT_FALSE(std::filesystem::exists(SystemPath(name)));
        }
    }
}

// Opens that must fail, each with the code a Windows caller would branch on. The missing file and
// the missing folder differ on purpose: the first gives ERROR_FILE_NOT_FOUND, the second
// ERROR_PATH_NOT_FOUND.
TEST_F(WinFileTest, RefusalsCarryTheWin32Codes)
{
    std::filesystem::create_directory(SystemPath("folder"));
    struct Case {
        const char* label;
        std::string path;
        DWORD access;
        DWORD disposition;
        DWORD error;
    };
    // OPEN_ALWAYS may create the file but not the folders leading to it. "x.bin" is not created by
    // this test, so the two ERROR_INVALID_PARAMETER rows also show that the arguments are judged
    // before the file is looked up; otherwise TRUNCATE_EXISTING would report a missing file.
    const Case cases[] = {
        {"missing file in an existing folder", Path("missing.bin"), GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {"missing folder on the way", Path("nofolder/x.bin"), GENERIC_READ, OPEN_ALWAYS, ERROR_PATH_NOT_FOUND},
        {"a folder is not a file", Path("folder"), GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"unknown disposition", Path("x.bin"), GENERIC_READ, 9, ERROR_INVALID_PARAMETER},
        {"TRUNCATE_EXISTING needs write access", Path("x.bin"), GENERIC_READ, TRUNCATE_EXISTING,
         ERROR_INVALID_PARAMETER},
        {"empty path", "", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FileHandle file = Open(c.path, c.access, c.disposition);
        EXPECT_FALSE(file.IsValid());
        EXPECT_EQ(GetLastError(), c.error);
    }
}

// Follows one file through a write-only handle, a read-only handle and a closed one, checking that
// the rights given at opening bind later calls and that the end of the file is a success with zero
// bytes.
TEST_F(WinFileTest, ReadAndWriteFollowTheHandleAccessAndEnd)
{
    {
        FileHandle file = Open(Path("data.bin"), GENERIC_WRITE, CREATE_NEW);
        ASSERT_TRUE(file);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file.Get(), "hello world", 11, &written, nullptr));
        EXPECT_EQ(written, 11u);
        char byte;
        // Starts at a value no call here returns, so the 0 checked below proves that a refused
        // read resets the count.
        DWORD got = 7;
        EXPECT_FALSE(ReadFile(file.Get(), &byte, 1, &got, nullptr));  // write-only handle
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_EQ(got, 0u);
        EXPECT_TRUE(FlushFileBuffers(file.Get()));
    }
    FileHandle file = Open(Path("data.bin"), GENERIC_READ, OPEN_EXISTING);
    ASSERT_TRUE(file);
    DWORD written = 7;
    EXPECT_FALSE(WriteFile(file.Get(), "x", 1, &written, nullptr));  // read-only handle
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(written, 0u);
    // Setting the end changes the file's size, so it needs write access just as WriteFile does.
    EXPECT_FALSE(SetEndOfFile(file.Get()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    // Larger than the 11 bytes in the file, so the first read takes them in one short read and the
    // second starts exactly at the end.
    char buffer[32] = {};
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(file.Get(), buffer, sizeof buffer, &got, nullptr));  // a short read at the end
    EXPECT_EQ(std::string(buffer, got), "hello world");
    ASSERT_TRUE(ReadFile(file.Get(), buffer, sizeof buffer, &got, nullptr));  // at the end: success, nothing
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);

    // Release gives up ownership without closing, so the CloseHandle below is the one close, and
    // the old value can then be used to check that a closed handle is recognised.
    const HANDLE raw = file.Release();
    EXPECT_TRUE(CloseHandle(raw));
    EXPECT_FALSE(ReadFile(raw, buffer, 1, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(WinFileTest, APositionedReadTakesItsOffsetAndLeavesTheFilePointer)
{
    WriteFileBytes(Path("data.bin"), "hello world");
    FileHandle file = Open(Path("data.bin"), GENERIC_READ, OPEN_EXISTING);
    ASSERT_TRUE(file);
    // Parks the file pointer at 2, an offset none of the cases uses. A positioned read that
    // wrongly started from the pointer would return "llo world" and fail the first case.
    ASSERT_EQ(SetFilePointer(file.Get(), 2, nullptr, FILE_BEGIN), 2u);
    struct Case {
        DWORD offset;
        const char* expected;
    };
    // The file has 11 bytes: offset 6 leaves five, 10 leaves the last one, 11 is exactly the end
    // and 99 lies beyond it. The last two must succeed with zero bytes, not fail.
    for (const Case c : {Case{6, "world"}, Case{0, "hello world"}, Case{10, "d"}, Case{11, ""}, Case{99, ""}}) {
        SCOPED_TRACE(c.offset);
        OVERLAPPED at{};
        at.Offset = c.offset;
        char buffer[32] = {};
        DWORD got = 7;
        ASSERT_TRUE(ReadFile(file.Get(), buffer, sizeof buffer, &got, &at));
        EXPECT_EQ(std::string(buffer, got), c.expected);
        // The OVERLAPPED structure must carry the byte count too, because Win32 callers may take
        // it from there instead of from the count argument.
        EXPECT_EQ(at.InternalHigh, got);
    }
    char buffer[4] = {};
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(file.Get(), buffer, 3, &got, nullptr));  // still from offset 2
    EXPECT_EQ(std::string(buffer, got), "llo");

    OVERLAPPED withEvent{};
    // The value only has to be non-null, and the file's own handle is at hand. A request with an
    // event is refused instead of being carried out without signalling it.
    withEvent.hEvent = file.Get();
    EXPECT_FALSE(ReadFile(file.Get(), buffer, 3, &got, &withEvent));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    {
        // The armed failure must reach positioned reads as well. The offset is 0, where there is
        // data, so nothing but the armed failure can make this read fail.
        kelm::platform::FailNthRead failure(1);
        OVERLAPPED at{};
        EXPECT_FALSE(ReadFile(file.Get(), buffer, 3, &got, &at));
        EXPECT_TRUE(failure.Fired());
    }
}

// Runs a chain of seeks over one handle, then checks that a refused seek does not move the
// pointer. The byte at offset n is the digit n, so a one-byte read tells where the pointer stands.
TEST_F(WinFileTest, SetFilePointerMovesBy32And64BitDistances)
{
    FileHandle file = Open(Path("seek.bin"), GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    ASSERT_TRUE(file);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file.Get(), "0123456789", 10, &written, nullptr));

    struct Case {
        const char* label;
        LONG distance;
        // Chooses whether a high word is passed at all. Without it the distance is a signed 32-bit
        // number; with it the two words form one signed 64-bit distance, and the low word loses
        // its own sign.
        bool withHigh;
        LONG high;
        DWORD method;
        DWORD result;      // low word returned
        LONG highAfter;    // high word returned (with a high word)
        DWORD lastError;
    };
    // The rows share one handle, and each FILE_CURRENT row starts where the row before left off,
    // so their order matters: 4, then 4 + 3 = 7, then 7 - 5 = 2. From the end, 10 - 1 = 9 is fine,
    // while 10 - 11 = -1 is refused. High word 2 with low word 0x10 is 8 GiB + 16; adding
    // 0x7FFFFFFF to that without a high word gives a position that 32 bits cannot return, so it is
    // refused.
    const Case cases[] = {
        {"begin", 4, false, 0, FILE_BEGIN, 4, 0, NO_ERROR},
        {"current forward", 3, false, 0, FILE_CURRENT, 7, 0, NO_ERROR},
        {"current backward", -5, false, 0, FILE_CURRENT, 2, 0, NO_ERROR},
        {"end backward", -1, false, 0, FILE_END, 9, 0, NO_ERROR},
        {"past the end is allowed", 100, false, 0, FILE_BEGIN, 100, 0, NO_ERROR},
        {"before the start is refused", -11, false, 0, FILE_END, INVALID_SET_FILE_POINTER, 0, ERROR_NEGATIVE_SEEK},
        {"negative 64-bit distance", -1, true, -1, FILE_END, 9, 0, NO_ERROR},
        {"64-bit distance past 4 GB", 0x10, true, 2, FILE_BEGIN, 0x10, 2, NO_ERROR},
        {"past 4 GB without a high word", 0x7FFFFFFF, false, 0, FILE_CURRENT, INVALID_SET_FILE_POINTER, 0,
         ERROR_INVALID_PARAMETER},
        {"low word 0xFFFFFFFF is a position", -1, true, 0, FILE_BEGIN, 0xFFFFFFFFu, 0, NO_ERROR},
        {"unknown method", 0, false, 0, 3, INVALID_SET_FILE_POINTER, 0, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh copy for each row, because the call overwrites the high word with its result.
        LONG high = c.high;
        // INVALID_SET_FILE_POINTER has the same value as the valid low word 0xFFFFFFFF, so a
        // caller can tell them apart only by the last error. A successful seek must therefore set
        // NO_ERROR, and the marker shows that it does.
        SetLastError(1234);
        EXPECT_EQ(SetFilePointer(file.Get(), c.distance, c.withHigh ? &high : nullptr, c.method), c.result);
        EXPECT_EQ(GetLastError(), c.lastError);
        // The high word is compared after successful seeks only; the refused rows state no value
        // for it.
        if (c.withHigh && c.lastError == NO_ERROR) {
            EXPECT_EQ(high, c.highAfter);
        }
    }
    // A refused seek leaves the pointer where it was.
    ASSERT_EQ(SetFilePointer(file.Get(), 6, nullptr, FILE_BEGIN), 6u);
    // 6 - 7 = -1 lies before the start, so the seek is refused and the read below must still find
    // the digit at 6.
    EXPECT_EQ(SetFilePointer(file.Get(), -7, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    char byte = 0;
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(file.Get(), &byte, 1, &got, nullptr));
    EXPECT_EQ(byte, '6');
}

// Takes sizes and positions through values that need more than 32 bits, both where the low word is
// large and where it is 0.
TEST_F(WinFileTest, SparseFileBeyond4GBKeepsTheHighWords)
{
    FileHandle file = Open(Path("sparse.bin"), GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    ASSERT_TRUE(file);
    // 5 GiB + 3: high word 1, low word 0x40000003.
    LONG high = 1;
    // Seeking past the end does not grow the file; the write below does, leaving a hole in front.
    // On a file system with sparse files the 5 GiB take up hardly any space.
    ASSERT_EQ(SetFilePointer(file.Get(), 0x40000003, &high, FILE_BEGIN), 0x40000003u);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file.Get(), "end", 3, &written, nullptr));
    DWORD sizeHigh = 0;
    // The size is the write position plus three: 0x40000003 + 3 = 0x40000006 in the low word, with
    // the high word still 1.
    EXPECT_EQ(GetFileSize(file.Get(), &sizeHigh), 0x40000006u);
    EXPECT_EQ(sizeHigh, 1u);
    EXPECT_EQ(GetFileSize(file.Get(), nullptr), 0x40000006u);  // the low word alone

    // Back three bytes from the end by a 64-bit distance, then read what was written there.
    high = -1;
    // The high word goes in as the sign extension of -3 and comes out as the upper half of the new
    // position, 1, so the same variable has two meanings across the call.
    EXPECT_EQ(SetFilePointer(file.Get(), -3, &high, FILE_END), 0x40000003u);
    EXPECT_EQ(high, 1);
    char text[3] = {};
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(file.Get(), text, 3, &got, nullptr));
    EXPECT_EQ(std::string(text, got), "end");
    OVERLAPPED at{};  // the same bytes by a positioned read with a high word
    // The pointer stands at the end after the read above, so these bytes can come only from the
    // given offset. If OffsetHigh were dropped, the read would land in the hole at 1 GiB + 3 and
    // return zeros.
    at.Offset = 0x40000003u;
    at.OffsetHigh = 1;
    ASSERT_TRUE(ReadFile(file.Get(), text, 3, &got, &at));
    EXPECT_EQ(std::string(text, got), "end");

    // Cut the file back to exactly 4 GiB (high word 1, low word 0).
    high = 1;
    // The returned low word of 0 is the expected answer here, since the position is 0x1_0000_0000.
    ASSERT_EQ(SetFilePointer(file.Get(), 0, &high, FILE_BEGIN), 0u);
    // Cuts at the current file pointer, so the seek above has to come first.
    ASSERT_TRUE(SetEndOfFile(file.Get()));
    EXPECT_EQ(GetFileSize(file.Get(), &sizeHigh), 0u);
    EXPECT_EQ(sizeHigh, 1u);
    EXPECT_EQ(GetLastError(), NO_ERROR);  // a low word of 0 is a size, not a failure
    high = 0;
    // Moving by zero from the current position is the way to ask where the pointer stands. The
    // high word goes in as 0 and must come back as 1, which also shows that the cut left the
    // pointer in place.
    EXPECT_EQ(SetFilePointer(file.Get(), 0, &high, FILE_CURRENT), 0u);
    EXPECT_EQ(high, 1);
}

// Root passes the permission checks of a Unix system, so clearing the write bits alone would not
// stop a process running as root. The layer has to refuse by itself, and this test holds whichever
// user runs it.
TEST_F(WinFileTest, ReadOnlyFileRefusesWritingEvenForRoot)
{
    WriteFileBytes(SystemPath("locked.txt"), "keep me");
    ASSERT_TRUE(SetFileAttributesA(Path("locked.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttributesA(Path("locked.txt").c_str()), FILE_ATTRIBUTE_READONLY);
    // The attribute is kept in the file's permissions: after it is set, owner, group and others
    // must all have lost the write bit.
    EXPECT_EQ(std::filesystem::status(SystemPath("locked.txt")).permissions() & std::filesystem::perms::all &
                  (std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                   std::filesystem::perms::others_write),
              std::filesystem::perms::none);

    struct Case {
        const char* label;
        DWORD access;
        DWORD disposition;
    };
    // A disposition that cuts the file counts as writing even when the access asks for reading
    // alone, as the CREATE_ALWAYS row shows. OPEN_ALWAYS finds the file present and so is refused
    // for its write access.
    const Case refused[] = {
        {"write access", GENERIC_WRITE, OPEN_EXISTING},
        {"read and write access", GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS},
        {"CREATE_ALWAYS with read access only", GENERIC_READ, CREATE_ALWAYS},
        {"TRUNCATE_EXISTING", GENERIC_WRITE, TRUNCATE_EXISTING},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.label);
        FileHandle file = Open(Path("locked.txt"), c.access, c.disposition);
        EXPECT_FALSE(file.IsValid());
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    // On a Unix system removing a name depends on the folder's permissions and not on the file's,
    // so this refusal also has to come from the layer.
    EXPECT_FALSE(DeleteFileA(Path("locked.txt").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // None of the refused opens may have truncated the file before it was refused.
    EXPECT_EQ(ReadFileBytes(SystemPath("locked.txt")), "keep me");
    {
        FileHandle reader = Open(Path("locked.txt"), GENERIC_READ, OPEN_EXISTING);
        ASSERT_TRUE(reader);
        EXPECT_EQ(ReadAll(reader.Get()), "keep me");
    }

    // FILE_ATTRIBUTE_NORMAL gives the write bits back.
    ASSERT_TRUE(SetFileAttributesA(Path("locked.txt").c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesA(Path("locked.txt").c_str()), FILE_ATTRIBUTE_NORMAL);
    EXPECT_NE(std::filesystem::status(SystemPath("locked.txt")).permissions() & std::filesystem::perms::owner_write,
              std::filesystem::perms::none);
    FileHandle writer = Open(Path("locked.txt"), GENERIC_WRITE, TRUNCATE_EXISTING);
    EXPECT_TRUE(writer.IsValid());
    // Must close before the delete below, because the default share of Open does not allow
    // deletion.
    writer.Reset();
    EXPECT_TRUE(DeleteFileA(Path("locked.txt").c_str()));
}

// Opens one file twice under different rights and shares, then checks what a refused open, a
// delete and a rename do to a file that is held. The last block removes the file, so anything
// added that needs it belongs before that block.
TEST_F(WinFileTest, ShareModesDecideWhetherASecondOpenSucceeds)
{
    WriteFileBytes(SystemPath("shared.bin"), "data");
    struct Case {
        const char* label;
        DWORD firstAccess, firstShare, secondAccess, secondShare;
        bool secondOpens;
    };
    const DWORD read = GENERIC_READ, write = GENERIC_WRITE, both = GENERIC_READ | GENERIC_WRITE;
    const DWORD shareRead = FILE_SHARE_READ, shareBoth = FILE_SHARE_READ | FILE_SHARE_WRITE;
    const DWORD shareAll = shareBoth | FILE_SHARE_DELETE;
    // The check runs both ways: the first open's share must allow the second's access, and the
    // second's share must allow the first's access. In "reader after a writer, not sharing
    // writing" the writer allows reading, but the reader does not allow the writing already going
    // on, so it is refused. An access of 0 neither reads nor writes and so conflicts with no
    // share, not even 0.
    const Case cases[] = {
        {"two readers sharing reading", read, shareRead, read, shareRead, true},
        {"reader not sharing with a later reader", read, 0, read, shareBoth, false},
        {"writer after a reader that shares only reading", read, shareRead, write, shareBoth, false},
        {"reader after a writer, not sharing writing", write, shareBoth, read, shareRead, false},
        {"reader after a writer, sharing writing", write, shareBoth, read, shareBoth, true},
        {"two writers sharing everything", both, shareBoth, both, shareBoth, true},
        {"exclusive opener after a reader", read, shareBoth, both, 0, false},
        {"exclusive opener after a writer sharing everything", write, shareAll, both, 0, false},
        {"exclusive opener after a reader sharing deletion too", read, shareAll, read, 0, false},
        {"exclusive opener after an attributes-only open", 0, 0, both, 0, true},
        {"attributes-only open never conflicts", 0, 0, both, shareBoth, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Both handles are local to the pass and close at its end, so each row starts with the
        // file held by nobody.
        FileHandle first = Open(Path("shared.bin"), c.firstAccess, OPEN_EXISTING, c.firstShare);
        ASSERT_TRUE(first);
        FileHandle second = Open(Path("shared.bin"), c.secondAccess, OPEN_EXISTING, c.secondShare);
        EXPECT_EQ(second.IsValid(), c.secondOpens);
        if (!c.secondOpens) {
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        }
    }
    // A refused CREATE_ALWAYS must not have cut the file another open owns.
    {
        // Sharing has to be judged before the truncation takes place; done the other way round,
        // the refused open would already have emptied the file.
        FileHandle owner = Open(Path("shared.bin"), GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
        ASSERT_TRUE(owner);
        FileHandle intruder = Open(Path("shared.bin"), GENERIC_WRITE, CREATE_ALWAYS);
        EXPECT_FALSE(intruder.IsValid());
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        EXPECT_EQ(ReadFileBytes(SystemPath("shared.bin")), "data");
    }
    // Deleting and renaming an open file need FILE_SHARE_DELETE from every open.
    {
        // Shares reading but not deletion, which is enough to stop both the delete and the rename
        // by name.
        FileHandle recorder = Open(Path("shared.bin"), GENERIC_WRITE, OPEN_EXISTING, FILE_SHARE_READ);
        ASSERT_TRUE(recorder);
        EXPECT_FALSE(DeleteFileA(Path("shared.bin").c_str()));
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        EXPECT_FALSE(MoveFileA(Path("shared.bin").c_str(), Path("moved.bin").c_str()));
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        EXPECT_TRUE(std::filesystem::exists(SystemPath("shared.bin")));
    }
    {
        FileHandle reader = Open(Path("shared.bin"), GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ | FILE_SHARE_DELETE);
        ASSERT_TRUE(reader);
        // Takes the name away while the reader still holds the file. The data stays until the last
        // handle closes, as usual for an unlinked file on a Unix system.
        EXPECT_TRUE(DeleteFileA(Path("shared.bin").c_str()));
        EXPECT_EQ(ReadAll(reader.Get()), "data");  // the open handle still reads
    }
}

// Follows files opened with FILE_FLAG_DELETE_ON_CLOSE: when they vanish, who may open them
// meanwhile, when the flagged open itself is refused, and that closing removes the opened file and
// not whatever bears its name by then.
TEST_F(WinFileTest, DeleteOnCloseFileGoesWithItsLastHandle)
{
    const DWORD both = GENERIC_READ | GENERIC_WRITE;
    const DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // Asks for reading and writing with the delete flag, leaving the disposition and the share to
    // each case.
    const auto openFlagged = [&](const std::string& name, DWORD disposition, DWORD share) {
        return FileHandle(CreateFileA(Path(name).c_str(), both, share, nullptr, disposition, FILE_FLAG_DELETE_ON_CLOSE,
                                      nullptr));
    };
    const auto exists = [&](const std::string& name) { return std::filesystem::exists(SystemPath(name)); };

    // The probe of a folder: present while open, refused to others, gone once closed.
    {
        // Joins the folder and the name with a backslash, as Windows callers do. The exists check
        // then finds the file inside the folder, so the layer must have taken the backslash as a
        // separator. The folder name is converted because the layer takes its paths in code page
        // 932.
        const std::string probePath = kelm::platform::Utf8ToCp932(m_dir.Path()) + "\\~ReadOnlyCheck.$$$";
        FileHandle probe(
            CreateFileA(probePath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        ASSERT_TRUE(probe);
        EXPECT_TRUE(exists("~ReadOnlyCheck.$$$"));
        // This second open shares everything, so the refusal comes from the probe's own share of
        // 0.
        EXPECT_FALSE(Open(Path("~ReadOnlyCheck.$$$"), GENERIC_READ, OPEN_EXISTING, shareAll).IsValid());
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    }
    EXPECT_FALSE(exists("~ReadOnlyCheck.$$$"));

    // Opens sharing deletion keep the file until the last of them closes; the others are
    // refused, and so is everyone once the flagged handle has closed.
    WriteFileBytes(SystemPath("work.tmp"), "data");
    {
        FileHandle flagged = openFlagged("work.tmp", OPEN_EXISTING, shareAll);
        ASSERT_TRUE(flagged);
        // The flagged open counts as a request to delete, so a later open that does not share
        // deletion conflicts with it.
        EXPECT_FALSE(Open(Path("work.tmp"), GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ | FILE_SHARE_WRITE).IsValid());
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        FileHandle reader = Open(Path("work.tmp"), GENERIC_READ, OPEN_EXISTING, shareAll);
        ASSERT_TRUE(reader);
        // Closing the flagged handle only marks the file for deletion while the reader is open.
        // The name stays visible, but a new open gets ERROR_ACCESS_DENIED even when it shares
        // everything.
        flagged.Reset();
        EXPECT_TRUE(exists("work.tmp"));
        EXPECT_FALSE(Open(Path("work.tmp"), GENERIC_READ, OPEN_EXISTING, shareAll).IsValid());
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_EQ(ReadAll(reader.Get()), "data");
    }
    EXPECT_FALSE(exists("work.tmp"));

    struct Case {
        const char* label;
        DWORD existingShare;  // of an open held meanwhile; 0xFFFFFFFF: none
        bool readOnly;
        DWORD error;          // of the flagged open; NO_ERROR: it opens
    };
    // The first two rows differ only in whether the open already there shares deletion, and that
    // alone decides whether the flagged open succeeds. The read-only row has no other open, so its
    // refusal comes from the attribute.
    const Case cases[] = {
        {"file open without delete sharing", FILE_SHARE_READ | FILE_SHARE_WRITE, false, ERROR_SHARING_VIOLATION},
        {"file open with delete sharing", shareAll, false, NO_ERROR},
        {"read-only file", 0xFFFFFFFFu, true, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WriteFileBytes(SystemPath("case.bin"), "x");
        if (c.readOnly) {
            ASSERT_TRUE(SetFileAttributesA(Path("case.bin").c_str(), FILE_ATTRIBUTE_READONLY));
        }
        // Stays empty in the read-only row; resetting an empty handle below does no harm.
        FileHandle existing;
        if (c.existingShare != 0xFFFFFFFFu) existing = Open(Path("case.bin"), GENERIC_READ, OPEN_EXISTING, c.existingShare);
        FileHandle flagged = openFlagged("case.bin", OPEN_EXISTING, shareAll);
        EXPECT_EQ(flagged.IsValid(), c.error == NO_ERROR);
        if (c.error != NO_ERROR) {
            EXPECT_EQ(GetLastError(), c.error);
        }
        // The flagged handle goes first and the other open second, so in the row that succeeds the
        // file disappears with the second Reset, the last handle.
        flagged.Reset();
        existing.Reset();
        EXPECT_EQ(exists("case.bin"), c.error != NO_ERROR) << "refused: the file stays";
        if (c.readOnly) {
            ASSERT_TRUE(SetFileAttributesA(Path("case.bin").c_str(), FILE_ATTRIBUTE_NORMAL));
        }
        // In the row where the flagged open succeeded the file is already gone, and remove then
        // simply returns false.
        std::filesystem::remove(SystemPath("case.bin"));
    }

    // Deleted and made again under its name meanwhile: the new file is not the flagged one.
    {
        // The flagged handle shares deletion, so the delete by name goes through while it is open.
        // Closing it must compare the file itself and not the name; otherwise it would remove the
        // new file made below.
        FileHandle flagged = openFlagged("reused.bin", CREATE_NEW, shareAll);
        ASSERT_TRUE(flagged);
        ASSERT_TRUE(DeleteFileA(Path("reused.bin").c_str()));
        WriteFileBytes(SystemPath("reused.bin"), "new");
    }
    EXPECT_EQ(ReadFileBytes(SystemPath("reused.bin")), "new");
}

// Checks that moving a FileHandle passes on ownership and that exactly one destructor closes the
// file, giving back its exclusive hold as well.
TEST_F(WinFileTest, ClosingTheScopedHandleReleasesTheFile)
{
    // Kept outside the block so that the bare value can still be tried after its owner is gone.
    HANDLE raw = INVALID_HANDLE_VALUE;
    {
        FileHandle exclusive = Open(Path("scoped.bin"), GENERIC_WRITE, CREATE_NEW, 0);
        ASSERT_TRUE(exclusive);
        raw = exclusive.Get();
        // The source must become invalid. If both objects kept the value, both destructors would
        // close it, and the second could hit a handle opened since.
        FileHandle moved = std::move(exclusive);
        EXPECT_FALSE(exclusive.IsValid());
        EXPECT_EQ(moved.Get(), raw);
    }
    EXPECT_FALSE(CloseHandle(raw));  // already closed by the destructor
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // The first open shared nothing, so this open succeeds only if closing also released the share
    // record and not just the descriptor.
    FileHandle again = Open(Path("scoped.bin"), GENERIC_WRITE, OPEN_EXISTING, 0);
    EXPECT_TRUE(again.IsValid());
}

// Reads the times of a new file, sets the access and write times to a known instant, and confirms
// the result both through the layer and with a plain stat.
TEST_F(WinFileTest, FileTimesComeFromTheFileAndLastWriteCanBeSet)
{
    FileHandle file = Open(Path("times.bin"), GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    ASSERT_TRUE(file);
    FILETIME creation{}, access{}, write{};
    ASSERT_TRUE(GetFileTime(file.Get(), &creation, &access, &write));
    const uint64_t now = kelm::platform::FileTimeTicks(write);
    // A rough lower bound that catches a wrong epoch or unit without depending on the moment of
    // the run.
    EXPECT_GT(now, kelm::platform::FileTimeTicks(kelm::platform::FileTimeFromUnix(1577836800, 0)));  // after 2020
    EXPECT_LE(kelm::platform::FileTimeTicks(creation), now);

    // 2001-09-09 01:46:40.1234567 UTC, a time with all seven decimal places.
    const FILETIME wanted = kelm::platform::FileTimeFromUnix(1000000000, 123456700);
    const FILETIME earlier = kelm::platform::FileTimeFromUnix(999999000, 0);
    ASSERT_TRUE(SetFileTime(file.Get(), &earlier, &wanted, &wanted));  // the creation time is ignored
    FILETIME creationAfter{}, accessAfter{}, writeAfter{};
    ASSERT_TRUE(GetFileTime(file.Get(), &creationAfter, &accessAfter, &writeAfter));
    // FILETIME counts in steps of 100 ns. The wanted 123456700 ns is exactly 1234567 steps, so the
    // comparison can demand equality and needs no allowance for rounding.
    EXPECT_EQ(kelm::platform::FileTimeTicks(writeAfter), kelm::platform::FileTimeTicks(wanted));
    EXPECT_EQ(kelm::platform::FileTimeTicks(accessAfter), kelm::platform::FileTimeTicks(wanted));
    struct stat status;
    // Asks the system directly, so that two conversions in the layer that are wrong in matching
    // ways cannot hide each other.
    ASSERT_EQ(::stat(SystemPath("times.bin").c_str(), &status), 0);
    EXPECT_EQ(status.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(status.st_mtim.tv_nsec, 123456700);

    // Null and zero times leave a time as it is.
    const FILETIME zero{0, 0};
    // Passes the two forms of "leave it alone" in one call: null for the creation and write times,
    // and a zero FILETIME for the access time.
    ASSERT_TRUE(SetFileTime(file.Get(), nullptr, &zero, nullptr));
    ASSERT_TRUE(GetFileTime(file.Get(), nullptr, &accessAfter, &writeAfter));
    EXPECT_EQ(kelm::platform::FileTimeTicks(writeAfter), kelm::platform::FileTimeTicks(wanted));
    EXPECT_EQ(kelm::platform::FileTimeTicks(accessAfter), kelm::platform::FileTimeTicks(wanted));

    // The first handle is still open here; both opens use the default share, so they do not
    // conflict. This one has read access only, which is not enough to set a time.
    FileHandle reader = Open(Path("times.bin"), GENERIC_READ, OPEN_EXISTING);
    EXPECT_FALSE(SetFileTime(reader.Get(), nullptr, nullptr, &wanted));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(FileTimeTest, ConvertsBetweenUnixTimeAndFileTimeExactly)
{
    struct Case {
        int64_t seconds;
        uint32_t nanoseconds;
        uint64_t ticks;
    };
    // Ticks are 100 ns steps since 1601, and 1970 lies 11644473600 seconds after that. The third
    // row is (1000000000 + 11644473600) * 10000000 + 1234567 = 126444736001234567.
    const Case cases[] = {
        {0, 0, 116444736000000000ull},                   // 1970-01-01
        {-11644473600, 0, 0},                            // 1601-01-01
        {1000000000, 123456700, 126444736001234567ull},  // 2001-09-09 01:46:40.1234567
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        const FILETIME time = kelm::platform::FileTimeFromUnix(c.seconds, c.nanoseconds);
        EXPECT_EQ(kelm::platform::FileTimeTicks(time), c.ticks);
        int64_t seconds = 0;
        uint32_t nanoseconds = 0;
        // The way back is exact because the nanoseconds in the rows are multiples of 100; finer
        // digits would not fit into a tick.
        kelm::platform::UnixFromFileTime(time, seconds, nanoseconds);
        EXPECT_EQ(seconds, c.seconds);
        EXPECT_EQ(nanoseconds, c.nanoseconds);
    }
    // One second before 1601 would be a negative count. It must come out as 0 and not wrap round
    // to a huge unsigned number.
    EXPECT_EQ(kelm::platform::FileTimeTicks(kelm::platform::FileTimeFromUnix(-11644473601, 0)), 0u);
}

TEST_F(WinFileTest, WriteToAFullDeviceFailsWithDiskFull)
{
    // A Linux device that accepts an open but answers each write with "no space left", which gives
    // a full disk without filling one.
    FileHandle full = Open("/dev/full", GENERIC_WRITE, OPEN_EXISTING);
    ASSERT_TRUE(full);
    DWORD written = 99;
    EXPECT_FALSE(WriteFile(full.Get(), "abc", 3, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_EQ(written, 0u);
}

// A small tmpfs mounted for one test; Mounted() is false where mounting is not permitted.
class SmallFileSystem {
public:
    // A failed mount is recorded and not thrown, so the test can skip itself. The mount point is
    // quoted because the command goes through a shell.
    explicit SmallFileSystem(const std::string& mountPoint) : m_mountPoint(mountPoint)
    {
        std::filesystem::create_directory(m_mountPoint);
        m_mounted = kelm::testing::RunCommand("mount -t tmpfs -o size=64k tmpfs " +
                                              kelm::testing::ShellQuote(m_mountPoint))
                        .exitCode == 0;
    }
    // A file system with open files cannot be unmounted, so the handles on it must be closed
    // before this object goes.
    ~SmallFileSystem()
    {
        if (m_mounted) (void)kelm::testing::RunCommand("umount " + kelm::testing::ShellQuote(m_mountPoint));
    }
    bool Mounted() const { return m_mounted; }

private:
    std::string m_mountPoint;
    bool m_mounted = false;
};

TEST_F(WinFileTest, FullFileSystemGivesDiskFullAndNeverReportsAShortWriteWhole)
{
    // Declared ahead of the handles, so it is destroyed after them and the unmount finds no open
    // file.
    SmallFileSystem small(SystemPath("small"));
    if (!small.Mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";

    // 256 KiB against a file system of 64 KiB, so neither the write nor the copy below can fit.
    const std::string big(256 * 1024, 'x');
    {
        FileHandle file = Open(Path("small/big.bin"), GENERIC_WRITE, CREATE_NEW);
        ASSERT_TRUE(file);
        DWORD written = 0;
        EXPECT_FALSE(WriteFile(file.Get(), big.data(), static_cast<DWORD>(big.size()), &written, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
        // Some bytes may well have been stored before the space ran out. The count must admit that
        // and agree with the real size of the file, so that the caller knows what it left behind.
        EXPECT_LT(written, big.size());
        EXPECT_EQ(std::filesystem::file_size(SystemPath("small/big.bin")), written);
    }
    // A copy that does not fit fails with the same code and leaves no partial copy.
    ASSERT_TRUE(DeleteFileA(Path("small/big.bin").c_str()));
    // The source lies in the test folder, outside the small file system, so only the target can
    // run out of space. The big file was deleted first so that the copy starts with the space
    // free.
    WriteFileBytes(SystemPath("source.bin"), big);
    EXPECT_FALSE(CopyFileA(Path("source.bin").c_str(), Path("small/copy.bin").c_str(), TRUE));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_FALSE(std::filesystem::exists(SystemPath("small/copy.bin")));
}

// Checks the tool that other tests use to make a write fail: it counts writes from the moment it
// is made, fails the chosen one once, and stops with its scope.
TEST_F(WinFileTest, FailNthWriteFailsExactlyTheArmedWrite)
{
    FileHandle file = Open(Path("seam.bin"), GENERIC_WRITE, CREATE_NEW);
    ASSERT_TRUE(file);
    DWORD written = 0;
    {
        kelm::platform::FailNthWrite failure(2);
        EXPECT_TRUE(WriteFile(file.Get(), "one", 3, &written, nullptr));
        EXPECT_FALSE(failure.Fired());
        EXPECT_FALSE(WriteFile(file.Get(), "two", 3, &written, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
        EXPECT_EQ(written, 0u);
        EXPECT_TRUE(failure.Fired());
        EXPECT_TRUE(WriteFile(file.Get(), "three", 5, &written, nullptr));
    }
    EXPECT_TRUE(WriteFile(file.Get(), "!", 1, &written, nullptr));  // disarmed with the seam
    // Read while the writing handle is still open, so the bytes must already have reached the
    // system. "two" is missing entirely, since the failed write stored nothing.
    EXPECT_EQ(ReadFileBytes(SystemPath("seam.bin")), "onethree!");

    // A disk that fills up part way: the failing write leaves its first bytes and says so.
    {
        // The third argument is the number of bytes the failing write still stores: 2 of "four"
        // leaves "fo". The next write continues right behind it, hence "fofive" at the end.
        kelm::platform::FailNthWrite failure(1, ERROR_DISK_FULL, 2);
        EXPECT_FALSE(WriteFile(file.Get(), "four", 4, &written, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
        EXPECT_EQ(written, 2u);
    }
    EXPECT_TRUE(WriteFile(file.Get(), "five", 4, &written, nullptr));  // whole once disarmed
    EXPECT_EQ(ReadFileBytes(SystemPath("seam.bin")), "onethree!fofive");
}

TEST_F(WinFileTest, FailNthReadFailsExactlyTheArmedReadAndNoCopy)
{
    WriteFileBytes(SystemPath("seam.bin"), "abcdef");
    FileHandle file = Open(Path("seam.bin"), GENERIC_READ, OPEN_EXISTING);
    ASSERT_TRUE(file);
    char buffer[4] = {};
    DWORD read = 9;
    {
        // Counts the reads made through ReadFile. If the copy below counted as well, its reads
        // would use up the number and a different ReadFile would fail.
        kelm::platform::FailNthRead failure(2);
        EXPECT_TRUE(CopyFileA(Path("seam.bin").c_str(), Path("copy.bin").c_str(), TRUE));  // not counted
        EXPECT_TRUE(ReadFile(file.Get(), buffer, 2, &read, nullptr));
        EXPECT_FALSE(failure.Fired());
        EXPECT_FALSE(ReadFile(file.Get(), buffer, 2, &read, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_READ_FAULT);
        EXPECT_EQ(read, 0u);
        EXPECT_TRUE(failure.Fired());
        EXPECT_TRUE(ReadFile(file.Get(), buffer, 2, &read, nullptr));
        EXPECT_EQ(std::string(buffer, read), "cd");  // the failed read consumed nothing
    }
    EXPECT_EQ(ReadFileBytes(SystemPath("copy.bin")), "abcdef");
}

// One way a step of CopyFileBytes may end in the copy tests: a file or a device as target,
// the layer's next read or write made to fail, and the step and error that must come of it.
struct CopyCase {
    const char* name;
    std::string target;  ///< a file path, or a device
    bool failRead;
    bool failWrite;
    // The result expected from the step that runs into the failure; a row with no failure expects
    // Copied.
    kelm::platform::FileCopyStep step;
    DWORD error;
};

// Fails the layer's next read or write, as the case asks, while it lives.
class ArmedCopyFailure {
public:
    // Arms with 1, so the very next read or write fails. Anything the test itself reads or writes
    // must be done before this object is made, or it would take the failure meant for the copy.
    explicit ArmedCopyFailure(const CopyCase& c)
    {
        if (c.failRead) m_read.emplace(1);
        if (c.failWrite) m_write.emplace(1);
    }

private:
    // Left empty when the case asks for no failure, so nothing is armed then. When set, destroying
    // this object disarms it.
    std::optional<kelm::platform::FailNthRead> m_read;
    std::optional<kelm::platform::FailNthWrite> m_write;
};

// Copies from a source whose pointer stands past its start into a target that already
// holds bytes, step by step, as the export copies its audio.
TEST_F(WinFileTest, CopyFileBytesMovesBothPointersAndTellsAReadFailureFromAWriteFailure)
{
    // Not a multiple of the 64 KiB buffer, so the copy has to deal with a short last piece.
    std::string source(300 * 1024 + 7, '\0');
    // The first term repeats after 256 bytes, and the second shifts the pattern every 1000, so a
    // block copied twice, skipped or misplaced does not pass for the right one.
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>(i * 131 + i / 1000);
    WriteFileBytes(SystemPath("source.bin"), source);
    std::vector<BYTE> buffer(64 * 1024);
    using kelm::platform::CopyFileBytes;
    using kelm::platform::FileCopyStep;

    const CopyCase cases[] = {
        {"whole copy", Path("copy.bin"), false, false, FileCopyStep::Copied, NO_ERROR},
        {"armed read", Path("copy.bin"), true, false, FileCopyStep::ReadFailed, ERROR_READ_FAULT},
        {"armed write", Path("copy.bin"), false, true, FileCopyStep::WriteFailed, ERROR_DISK_FULL},
        {"full device", "/dev/full", false, false, FileCopyStep::WriteFailed, ERROR_DISK_FULL},
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.name);
        FileHandle in = Open(Path("source.bin"), GENERIC_READ, OPEN_EXISTING);
        // A device is opened as it stands, while a file is made afresh for each case, so no case
        // sees the bytes of the one before.
        FileHandle out = Open(c.target, GENERIC_WRITE, c.target.rfind("/dev/", 0) == 0 ? OPEN_EXISTING : CREATE_ALWAYS);
        ASSERT_TRUE(in && out);
        ASSERT_EQ(SetFilePointer(in.Get(), 5, nullptr, FILE_BEGIN), 5u);
        DWORD written = 0;
        const bool device = c.target == "/dev/full";
        if (!device) {
            ASSERT_TRUE(WriteFile(out.Get(), "head", 4, &written, nullptr));
        }
        DWORD copied = 99;
        {
            // Lives just for this one step. The "head" above was written before it, so that write
            // does not use up the armed failure.
            const ArmedCopyFailure failure(c);
            EXPECT_EQ(CopyFileBytes(in.Get(), out.Get(), buffer, &copied), c.step);
        }
        if (c.step != FileCopyStep::Copied) {
            EXPECT_EQ(GetLastError(), c.error);
            EXPECT_EQ(copied, 0u);
            if (!device) {
                // A failed step must add nothing to the target: the four bytes written beforehand
                // are all there is.
                EXPECT_EQ(ReadFileBytes(SystemPath("copy.bin")), "head");
            }
            continue;
        }
        // One step may move fewer bytes than the buffer holds, so callers have to loop until End
        // and go by the count.
        EXPECT_GT(copied, 0u);
        EXPECT_LE(copied, buffer.size());
        FileCopyStep step = FileCopyStep::Copied;
        while (step == FileCopyStep::Copied) step = CopyFileBytes(in.Get(), out.Get(), buffer, &copied);
        EXPECT_EQ(step, FileCopyStep::End);
        EXPECT_EQ(copied, 0u);
        // Both pointers moved on: what comes next lands after the copy.
        ASSERT_TRUE(WriteFile(out.Get(), "tail", 4, &written, nullptr));
        out.Reset();
        // The source pointer stood at 5, so its first five bytes must be missing. Comparing inside
        // EXPECT_TRUE keeps a mismatch from printing both strings of some 300 KiB.
        EXPECT_TRUE(ReadFileBytes(SystemPath("copy.bin")) == "head" + source.substr(5) + "tail");
    }

    // The handles' rights hold as for ReadFile and WriteFile.
    FileHandle writeOnly = Open(Path("copy.bin"), GENERIC_WRITE, OPEN_EXISTING);
    DWORD copied = 0;
    // One handle serves as both ends, so its rights decide which side is refused: a write-only
    // handle already fails at the read, and the read-only one below gets as far as the write.
    EXPECT_EQ(CopyFileBytes(writeOnly.Get(), writeOnly.Get(), buffer, &copied), FileCopyStep::ReadFailed);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    FileHandle readOnly = Open(Path("source.bin"), GENERIC_READ, OPEN_EXISTING);
    EXPECT_EQ(CopyFileBytes(readOnly.Get(), readOnly.Get(), buffer, &copied), FileCopyStep::WriteFailed);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// The copy that makes its buffer only for the plain way: a file copied inside the system
// (a regular file on the test's own file system) leaves it unmade; a file the system
// cannot copy by itself (one of /proc, which says it is empty) makes it once, of the
// block's size, and still copies every byte.
TEST_F(WinFileTest, CopyFileBytesMakesItsBufferOnlyForThePlainWay)
{
    using kelm::platform::CopyFileBytes;
    using kelm::platform::FileCopyStep;
    constexpr size_t kBlock = 64 * 1024;
    struct Case {
        const char* label;
        std::string source;
        bool plain;
    };
    // Three whole blocks and 11 bytes, so that at least four steps are needed and the last is
    // short.
    std::string bytes(3 * kBlock + 11, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 999);
    WriteFileBytes(SystemPath("big.bin"), bytes);
    const Case cases[] = {{"regular file", Path("big.bin"), false}, {"/proc file", "/proc/self/maps", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FileHandle in(CreateFileA(c.source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(in);
        FileHandle out = Open(Path("copy.bin"), GENERIC_WRITE, CREATE_ALWAYS);
        ASSERT_TRUE(out);
        // Starts empty in each case. Its size afterwards is how the test tells which way the copy
        // went: 0 for the copy inside the system, one block for the plain way.
        std::vector<BYTE> buffer;
        DWORD copied = 0;
        uint64_t total = 0;
        FileCopyStep step = FileCopyStep::Copied;
        while ((step = CopyFileBytes(in.Get(), out.Get(), kBlock, buffer, &copied)) == FileCopyStep::Copied) {
            EXPECT_LE(copied, kBlock);
            total += copied;
        }
        EXPECT_EQ(step, FileCopyStep::End);
        EXPECT_GT(total, 0u);
        EXPECT_EQ(buffer.size(), c.plain ? kBlock : 0u);
        in.Reset();
        out.Reset();
        // The contents of the /proc file describe the running process and can change between two
        // reads, so that case is judged by its step, count and buffer and not by its bytes.
        if (!c.plain) {
            EXPECT_EQ(ReadFileBytes(SystemPath("copy.bin")), bytes);
        }
    }
    std::vector<BYTE> buffer;
    FileHandle in = Open(Path("big.bin"), GENERIC_READ, OPEN_EXISTING);
    FileHandle out = Open(Path("copy.bin"), GENERIC_WRITE, CREATE_ALWAYS);
    DWORD copied = 0;
    // A block of zero could never move a byte, so it is refused as a failed read with
    // ERROR_INVALID_PARAMETER instead of being mistaken for the end of the file.
    EXPECT_EQ(CopyFileBytes(in.Get(), out.Get(), 0, buffer, &copied), FileCopyStep::ReadFailed);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// True when the kernel answers cachestat (a seccomp filter or a kernel before 6.5 may not).
bool KernelTellsCachedPages()
{
    // A length of 0 asks about the range from the offset to the end of the file.
    struct {
        uint64_t offset, length;
    } range{0, 0};
    struct {
        uint64_t cached, dirty, writeback, evicted, recentlyEvicted;
    } counts{};
    const int fd = ::open("/proc/self/exe", O_RDONLY);
    // Only whether the call is answered matters; the counts are thrown away. The descriptor is
    // tested first, so a failed open counts as no answer.
    const bool answered = fd >= 0 && ::syscall(451, fd, &range, &counts, 0) == 0;
    if (fd >= 0) ::close(fd);
    return answered;
}

// A copy of a file whose pages nobody has cached (dropped here as after a restart) reads it
// past the page cache: every byte arrives, at every size around the alignment such reads
// need and with a tail of odd length, through the caller's buffer however it lies, and
// the source's pages stay out of the cache. A cached source, and one in memory (tmpfs),
// are copied as before. Afterwards the handle still reads at any offset.
TEST_F(WinFileTest, CopyFileBytesReadsWhatNobodyCachedPastTheCacheAndCopiesEveryByte)
{
    using kelm::platform::CopyFileBytes;
    using kelm::platform::FileCopyStep;
    std::vector<std::string> folders{SystemPath("")};
    // Has to be a writable array, because mkdtemp puts the real name over the six X characters in
    // place.
    char memoryFolder[] = "/dev/shm/kelm-copy-XXXXXX";
    const bool haveMemoryFolder = ::mkdtemp(memoryFolder) != nullptr;
    // Goes however the test ends, a failed assertion included.
    const std::unique_ptr<const char, void (*)(const char*)> removeMemoryFolder(
        haveMemoryFolder ? memoryFolder : nullptr, [](const char* path) { std::filesystem::remove_all(path); });
    if (haveMemoryFolder) folders.push_back(memoryFolder);
    // The extra 4096 bytes are just enough: up to 4095 to reach an aligned address, and one more
    // to step off it again.
    std::vector<BYTE> loose(200001 + 4096);
    // Rounds up to the next multiple of 4096. With a remainder of 16 it adds 4080; with a
    // remainder of 0 the outer modulo turns 4096 into 0 and the address stays.
    BYTE* const aligned = loose.data() + (4096 - reinterpret_cast<uintptr_t>(loose.data()) % 4096) % 4096;
    // One byte past an aligned address and of odd length, so neither the address nor the size
    // suits a read that needs alignment.
    const std::span<BYTE> offAlignment(aligned + 1, 200001);
    // Where the test folder's file system drops pages on request and the kernel tells which
    // pages are cached (cachestat, 6.5 on), a cold source must go past the cache.
    const std::string kind =
        kelm::testing::RunCommand("stat -f -c %T " + kelm::testing::ShellQuote(SystemPath(""))).output;
    // The command's output ends with a newline, which is why the names carry one. Where this is
    // false the contents are still compared, but nothing is claimed about the cache.
    const bool coldRoad = (kind == "ext2/ext3\n" || kind == "xfs\n" || kind == "btrfs\n") && KernelTellsCachedPages();
    for (const std::string& folder : folders) {
        // Empty, one byte, one either side of a 4096-byte page and the page itself, then a file of
        // several megabytes with an odd tail.
        for (const size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{3 << 20} + 12345}) {
            for (const bool cold : {true, false}) {
                for (const bool ownBuffer : {true, false}) {
                    SCOPED_TRACE(folder + ", " + std::to_string(size) + " bytes, " + (cold ? "cold" : "cached") +
                                 (ownBuffer ? ", buffer made by the copy" : ", unaligned buffer of the caller's"));
                    std::string bytes(size, '\0');
                    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + i / 4093);
                    const std::string source = folder + "/source.bin";
                    const std::string copy = folder + "/copy.bin";
                    WriteFileBytes(source, bytes);
                    // Writing the source has just put its pages into the cache, so a cold round
                    // must drop them first. Where that fails, the round goes on as a plain check
                    // of the contents.
                    const bool dropped = cold && kelm::testing::DropCachedPages(source);
                    if (cold && coldRoad && folder == folders.front()) {
                        ASSERT_TRUE(dropped);
                    }
                    FileHandle in = Open(kelm::platform::Utf8ToCp932(source), GENERIC_READ, OPEN_EXISTING);
                    FileHandle out = Open(kelm::platform::Utf8ToCp932(copy), GENERIC_WRITE, CREATE_ALWAYS);
                    ASSERT_TRUE(in && out);
                    std::vector<BYTE> made;
                    DWORD copied = 0;
                    FileCopyStep step = FileCopyStep::Copied;
                    // The 8 MiB block is larger than the largest source, while the caller's buffer
                    // of 200001 bytes needs at least 16 steps for it, so both the single large
                    // request and the repeated small one are covered.
                    while (step == FileCopyStep::Copied)
                        step = ownBuffer ? CopyFileBytes(in.Get(), out.Get(), 8 << 20, made, &copied)
                                         : CopyFileBytes(in.Get(), out.Get(), offAlignment, &copied);
                    EXPECT_EQ(step, FileCopyStep::End);
                    out.Reset();
                    EXPECT_TRUE(ReadFileBytes(copy) == bytes);
                    if (dropped && coldRoad && size > 0) {
                        // Must come before the ReadFile below, which may bring the source's pages
                        // into the cache by itself.
                        EXPECT_FALSE(kelm::testing::AnyPageCached(source));
                    }
                    // Three bytes from offset 1 need a file of at least four. Neither the offset
                    // nor the length is aligned, so a handle left set up for reads past the cache
                    // would fail here.
                    if (size >= 4) {
                        char read[3] = {};
                        DWORD got = 0;
                        ASSERT_EQ(SetFilePointer(in.Get(), 1, nullptr, FILE_BEGIN), 1u);
                        ASSERT_TRUE(ReadFile(in.Get(), read, 3, &got, nullptr));
                        EXPECT_EQ(std::string(read, got), bytes.substr(1, 3));
                    }
                }
            }
        }
    }
}

// A copy past the page cache that fails part way tells a read's failure from a write's,
// as the usual way does.
TEST_F(WinFileTest, CopyFileBytesPastTheCacheTellsAFailedReadFromAFailedWrite)
{
    using kelm::platform::CopyFileBytes;
    using kelm::platform::FileCopyStep;
    std::string bytes((3 << 20) + 5, '\0');
    // As in the other copy tests, the second term breaks the 256-byte repeat, so misplaced pieces
    // show.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4099);
    WriteFileBytes(SystemPath("source.bin"), bytes);
    // step: what the second step gives, the first having copied.
    const CopyCase cases[] = {
        {"armed read", Path("copy.bin"), true, false, FileCopyStep::ReadFailed, ERROR_READ_FAULT},
        {"armed write", Path("copy.bin"), false, true, FileCopyStep::WriteFailed, ERROR_DISK_FULL},
        {"full device", "/dev/full", false, false, FileCopyStep::WriteFailed, ERROR_DISK_FULL},
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.name);
        (void)kelm::testing::DropCachedPages(SystemPath("source.bin"));
        FileHandle in = Open(Path("source.bin"), GENERIC_READ, OPEN_EXISTING);
        const bool device = c.target == "/dev/full";
        FileHandle out = Open(c.target, GENERIC_WRITE, device ? OPEN_EXISTING : CREATE_ALWAYS);
        ASSERT_TRUE(in && out);
        std::vector<BYTE> buffer;
        DWORD copied = 0;
        const FileCopyStep first = CopyFileBytes(in.Get(), out.Get(), 8 << 20, buffer, &copied);
        // The device needs nothing armed: its first write already fails, so there is no second
        // step to look at.
        if (device) {
            EXPECT_EQ(first, c.step);
            EXPECT_EQ(GetLastError(), c.error);
            continue;
        }
        ASSERT_EQ(first, FileCopyStep::Copied);
        // Remembers how much the first step delivered. After the failed second step the target
        // must hold exactly this much of the source, with nothing added and nothing lost.
        const DWORD before = copied;
        {
            // Armed after the first step has succeeded, so the failure meets a copy that is
            // already under way.
            const ArmedCopyFailure failure(c);
            EXPECT_EQ(CopyFileBytes(in.Get(), out.Get(), 8 << 20, buffer, &copied), c.step);
        }
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(copied, 0u);
        out.Reset();
        EXPECT_TRUE(ReadFileBytes(SystemPath("copy.bin")) == bytes.substr(0, before));
    }
}

}  // namespace

// ChangedByTick looks at the file at most once a millisecond unless the layer itself has written
// meanwhile. The test holds the clock still to tell the two cases apart.
TEST_F(WinFileTest, ChangeWatchByTickLooksAtOnceAfterAWriteOfTheLayerElseFromTheNextMillisecond)
{
    WriteFileBytes(Path("a.bin"), "first");
    FileHandle a = Open(Path("a.bin"), GENERIC_READ, OPEN_EXISTING);
    ASSERT_TRUE(a);
    // Not handed to the watch, which follows it all the same, as the Advance calls below show.
    kelm::platform::FakeClock clock(1000);  // moves only when the test says so
    kelm::platform::FileChangeWatch watch;
    ASSERT_TRUE(watch.Add(a.Get()));
    // Also uses up the look for this millisecond, so that the first case starts from a watch that
    // has already looked.
    EXPECT_FALSE(watch.ChangedByTick());

    struct Case {
        const char* name;
        std::function<void()> change;
        bool seenAtOnce;
    };
    // An ASSERT inside these functions returns from the function alone, so after a failed change
    // the checks below still run.
    const Case cases[] = {
        {"written by another handle of the layer",
         [&] {
             FileHandle writer = Open(Path("a.bin"), GENERIC_WRITE, OPEN_EXISTING);
             DWORD written = 0;
             ASSERT_TRUE(WriteFile(writer.Get(), "X", 1, &written, nullptr));
         },
         true},
        {"cut by the layer", [&] {
             // A freshly opened handle stands at offset 0, so setting the end here cuts the file
             // to nothing.
             FileHandle writer = Open(Path("a.bin"), GENERIC_WRITE, OPEN_EXISTING);
             ASSERT_TRUE(SetEndOfFile(writer.Get()));
         },
         true},
        // Plain file calls stand for another process: the layer counts none of them.
        {"written past the layer", [&] { WriteFileBytes(Path("a.bin"), "third"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        if (c.seenAtOnce) {
            EXPECT_TRUE(watch.ChangedByTick());
        } else {
            EXPECT_FALSE(watch.ChangedByTick());  // not looked at within this millisecond
            clock.Advance(1);
            EXPECT_TRUE(watch.ChangedByTick());
        }
        // A change is reported once; asking again within the same millisecond gives no second
        // report.
        EXPECT_FALSE(watch.ChangedByTick());
        clock.Advance(1);
        EXPECT_FALSE(watch.ChangedByTick());  // looked again: nothing new
    }
}

// Uses Changed, which needs no clock. Two watches overlap on one file, to show that each keeps its
// own idea of what it has already reported.
TEST_F(WinFileTest, ChangeWatchSeesWritesAndCutsByAnyHandleAndSharedWatchesStayIndependent)
{
    WriteFileBytes(Path("a.bin"), "first");
    WriteFileBytes(Path("b.bin"), "second");
    FileHandle a = Open(Path("a.bin"), GENERIC_READ, OPEN_EXISTING);
    FileHandle b = Open(Path("b.bin"), GENERIC_READ, OPEN_EXISTING);
    ASSERT_TRUE(a && b);

    kelm::platform::FileChangeWatch both;
    kelm::platform::FileChangeWatch onlyA;
    ASSERT_TRUE(both.Add(a.Get()));
    ASSERT_TRUE(both.Add(b.Get()));
    ASSERT_TRUE(onlyA.Add(a.Get()));
    EXPECT_FALSE(both.Changed());  // what came before the watch is not a change
    EXPECT_FALSE(onlyA.Changed());

    // Written by another handle: each watch of the file sees it once.
    FileHandle writer = Open(Path("b.bin"), GENERIC_WRITE, OPEN_EXISTING);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(writer.Get(), "X", 1, &written, nullptr));
    EXPECT_TRUE(both.Changed());
    EXPECT_FALSE(both.Changed());
    EXPECT_FALSE(onlyA.Changed());

    // Cut short by another program, under another name of the same file.
    std::filesystem::create_hard_link(Path("a.bin"), Path("link.bin"));
    // Goes past the layer and through a second name, cutting five bytes to two. The watch must
    // follow the file itself and not the path it was opened by.
    std::filesystem::resize_file(Path("link.bin"), 2);
    EXPECT_TRUE(onlyA.Changed());
    EXPECT_TRUE(both.Changed());

    // One watch letting go of a file another watches too leaves the other seeing it.
    both.Clear();
    // A cleared watch has nothing left to look at and answers no change, unlike the watch below
    // whose Add failed.
    EXPECT_FALSE(both.Changed());
    WriteFileBytes(Path("a.bin"), "again");
    EXPECT_TRUE(onlyA.Changed());
    EXPECT_FALSE(both.Changed());

    // A handle that is no file cannot be watched: every ask then answers changed.
    kelm::platform::FileChangeWatch blind;
    // Add reports the failure, and the watch remembers it: from then on it errs towards "changed",
    // so a caller that ignored the result reads again too often instead of missing a change.
    EXPECT_FALSE(blind.Add(nullptr));
    EXPECT_TRUE(blind.Changed());
    EXPECT_TRUE(blind.Changed());
}
