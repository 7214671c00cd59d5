// Name calls of the file layer against the real file system: copy, move, attributes,
// folders, searches with wildcards, CP932 names, free space and the program's paths.
#include "platform/WinFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/Module.h"
#include "platform/tests/FileTestFolder.h"

using kelm::platform::FindHandle;
using kelm::platform::Utf8ToCp932;
using kelm::testing::ReadFileBytes;
using kelm::testing::TempDir;
using kelm::testing::WriteFileBytes;

namespace {

// Files are set up and checked through SystemPath with the standard library and POSIX calls, while
// the calls under test get their names from Path. A fault in the tested layer therefore cannot
// hide itself in the check. Where a refusal is expected, GetLastError is read straight after the
// failing call, because a later call may change it.
class WinFileNamesTest : public FileTestFolder {
protected:
    /// Every name a search finds, in the order found (CP932 bytes).
    static std::vector<std::string> FindAll(const std::string& pattern)
    {
        std::vector<std::string> names;
        WIN32_FIND_DATAA data;
        FindHandle search(FindFirstFileA(pattern.c_str(), &data));
        // Leaving early keeps the error set by FindFirstFileA, which WildcardsMatchAsWin32 reads
        // after an empty result. The first entry is already in data at this point, so the loop
        // below stores before it asks for the next; asking first would lose one name.
        if (!search) return names;
        do {
            names.emplace_back(data.cFileName);
        } while (FindNextFileA(search.Get(), &data));
        // The loop stops on FALSE whatever the cause, so this check tells the real end of the list
        // from a search that broke off halfway with some names missing.
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        return names;
    }

    // Gives the last write time as one number of nanoseconds since 1970, so that two files can be
    // compared exactly: 2 s and 5 ns give 2000000005. The seconds are made 64 bits wide before the
    // multiplication, which would overflow 32 bits.
    static int64_t LastWriteNs(const std::string& path)
    {
        struct stat status;
        EXPECT_EQ(::stat(path.c_str(), &status), 0);
        return int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
    }
};

// The hard link gives one file two names, so comparing path strings is not enough to notice that
// source and destination are the same. A copy that emptied its destination first would destroy the
// 100000 bytes it was about to read.
TEST_F(WinFileNamesTest, CopyOntoItselfIsRefusedAndLeavesTheFileWhole)
{
    const std::string content(100000, 'k');
    WriteFileBytes(SystemPath("book.wav"), content);
    std::filesystem::create_hard_link(SystemPath("book.wav"), SystemPath("link.wav"));

    struct Case {
        const char* label;
        std::string to;
        BOOL failIfExists;
        DWORD error;
    };
    // The last row fixes the order of the checks: with fail-if-exists set, the existing name is
    // reported before the shared identity, so the same hard link gives ERROR_FILE_EXISTS here and
    // ERROR_SHARING_VIOLATION in the row above.
    const Case cases[] = {
        {"same name", Path("book.wav"), FALSE, ERROR_SHARING_VIOLATION},
        {"same name through a longer path", Path("./book.wav"), FALSE, ERROR_SHARING_VIOLATION},
        {"another name through a hard link", Path("link.wav"), FALSE, ERROR_SHARING_VIOLATION},
        {"hard link with fail-if-exists", Path("link.wav"), TRUE, ERROR_FILE_EXISTS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(CopyFileA(Path("book.wav").c_str(), c.to.c_str(), c.failIfExists));
        EXPECT_EQ(GetLastError(), c.error);
        // Both names lead to the same bytes, so reading book.wav also shows that link.wav was not
        // cut short.
        EXPECT_EQ(ReadFileBytes(SystemPath("book.wav")), content);
    }
}

// The steps build on each other: existing.txt is first refused, then overwritten, and later serves
// as the source for the attempt on the read-only copy.txt.
TEST_F(WinFileNamesTest, CopyCarriesDataTimesAndTheReadOnlyAttribute)
{
    WriteFileBytes(SystemPath("source.txt"), "source data");
    WriteFileBytes(SystemPath("existing.txt"), "old");
    // The source is aged by two days because a copy that merely got the current time would
    // otherwise have nearly the same stamp, and the comparison of times below would prove little.
    std::filesystem::last_write_time(SystemPath("source.txt"),
                                     std::filesystem::last_write_time(SystemPath("source.txt")) - std::chrono::hours(48));

    EXPECT_FALSE(CopyFileA(Path("source.txt").c_str(), Path("existing.txt").c_str(), TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_EQ(ReadFileBytes(SystemPath("existing.txt")), "old");

    ASSERT_TRUE(CopyFileA(Path("source.txt").c_str(), Path("existing.txt").c_str(), FALSE));
    EXPECT_EQ(ReadFileBytes(SystemPath("existing.txt")), "source data");
    EXPECT_EQ(LastWriteNs(SystemPath("existing.txt")), LastWriteNs(SystemPath("source.txt")));

    // The attribute is set only after the first copy, so existing.txt stays writable and copy.txt
    // alone takes over the read-only state.
    ASSERT_TRUE(SetFileAttributesA(Path("source.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(CopyFileA(Path("source.txt").c_str(), Path("copy.txt").c_str(), TRUE));
    EXPECT_EQ(GetFileAttributesA(Path("copy.txt").c_str()), FILE_ATTRIBUTE_READONLY);
    // A read-only destination is not overwritten.
    EXPECT_FALSE(CopyFileA(Path("existing.txt").c_str(), Path("copy.txt").c_str(), FALSE));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    std::filesystem::create_directory(SystemPath("folder"));
    // A missing source and a missing destination folder have different codes: ERROR_FILE_NOT_FOUND
    // when the last name is absent, ERROR_PATH_NOT_FOUND when a folder on the way to it is.
    const struct {
        const char* label;
        std::string from;
        std::string to;
        DWORD error;
    } refused[] = {
        {"missing source", Path("missing.txt"), Path("new.txt"), ERROR_FILE_NOT_FOUND},
        {"missing destination folder", Path("source.txt"), Path("nofolder/new.txt"), ERROR_PATH_NOT_FOUND},
        {"a folder as source", Path("folder"), Path("new.txt"), ERROR_ACCESS_DENIED},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(CopyFileA(c.from.c_str(), c.to.c_str(), FALSE));
        EXPECT_EQ(GetLastError(), c.error);
    }
    // A copy that made its destination before it had opened the source would leave an empty
    // new.txt behind after the first or the last row.
    EXPECT_FALSE(std::filesystem::exists(SystemPath("new.txt")));
}

// On Linux a plain rename silently replaces an existing file, so the refusal has to come from the
// layer itself. The contents of both files are read back after the refusals to show that neither
// was touched.
TEST_F(WinFileNamesTest, MoveNeverReplacesAnExistingName)
{
    WriteFileBytes(SystemPath("a.txt"), "first");
    WriteFileBytes(SystemPath("b.txt"), "second");
    std::filesystem::create_directory(SystemPath("folder"));

    EXPECT_FALSE(MoveFileA(Path("a.txt").c_str(), Path("b.txt").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // An existing folder as the target is a name already taken; it does not mean that the file is
    // to be moved into that folder. To move it there the full new name must be given, as is done
    // below.
    EXPECT_FALSE(MoveFileA(Path("a.txt").c_str(), Path("folder").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(ReadFileBytes(SystemPath("a.txt")), "first");
    EXPECT_EQ(ReadFileBytes(SystemPath("b.txt")), "second");

    // The backslash has to work as a separator here; taken as an ordinary character, it would make
    // a file with a backslash in its name beside the folder, and the read of folder/c.txt would
    // fail.
    ASSERT_TRUE(MoveFileA(Path("a.txt").c_str(), Path("folder\\c.txt").c_str()));
    EXPECT_FALSE(std::filesystem::exists(SystemPath("a.txt")));
    EXPECT_EQ(ReadFileBytes(SystemPath("folder/c.txt")), "first");
    ASSERT_TRUE(MoveFileA(Path("folder").c_str(), Path("renamed").c_str()));
    EXPECT_EQ(ReadFileBytes(SystemPath("renamed/c.txt")), "first");

    EXPECT_FALSE(MoveFileA(Path("missing.txt").c_str(), Path("d.txt").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Each row starts from a.txt with "new" and b.txt with "old". Afterwards either a.txt is gone and
// b.txt holds "new", or both still hold what they held; no mixed state is accepted.
TEST_F(WinFileNamesTest, MoveWithReplaceSwapsTheFileInOneStepOrLeavesBoth)
{
    struct Case {
        const char* name;
        std::function<void()> prepare;  // b.txt and a.txt exist before it runs
        DWORD flags;
        DWORD error;                    // 0: the move succeeds
    };
    // It is declared outside the table because a row's prepare step stores an open handle in it
    // that must outlive that step and still be open during the move. The lambda captures it by
    // reference.
    kelm::platform::FileHandle holder;
    const Case cases[] = {
        {"replace", [] {}, MOVEFILE_REPLACE_EXISTING, 0},
        {"replace and sync", [] {}, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, 0},
        {"no replace flag", [] {}, MOVEFILE_WRITE_THROUGH, ERROR_ALREADY_EXISTS},
        {"read-only target", [&] { SetFileAttributesA(Path("b.txt").c_str(), FILE_ATTRIBUTE_READONLY); },
         MOVEFILE_REPLACE_EXISTING, ERROR_ACCESS_DENIED},
        {"target open without delete sharing",
         [&] {
             holder.Reset(CreateFileA(Path("b.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
         },
         MOVEFILE_REPLACE_EXISTING, ERROR_SHARING_VIOLATION},
        {"unknown flag", [] {}, MOVEFILE_REPLACE_EXISTING | 0x100, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are written anew in each round, since a successful move uses up a.txt and
        // changes b.txt.
        WriteFileBytes(SystemPath("a.txt"), "new");
        WriteFileBytes(SystemPath("b.txt"), "old");
        c.prepare();
        const BOOL moved = MoveFileExA(Path("a.txt").c_str(), Path("b.txt").c_str(), c.flags);
        if (c.error == 0) {
            EXPECT_TRUE(moved);
            EXPECT_FALSE(std::filesystem::exists(SystemPath("a.txt")));
            EXPECT_EQ(ReadFileBytes(SystemPath("b.txt")), "new");
        } else {
            EXPECT_FALSE(moved);
            EXPECT_EQ(GetLastError(), c.error);
            EXPECT_EQ(ReadFileBytes(SystemPath("a.txt")), "new");
            EXPECT_EQ(ReadFileBytes(SystemPath("b.txt")), "old");
        }
        // The clean-up undoes what a prepare step may have left, an open handle or the read-only
        // attribute, so that the next round begins with an ordinary, closed b.txt. Removing a.txt
        // is harmless after a successful move, as the standard call just returns false for a
        // missing file.
        holder.Reset();
        SetFileAttributesA(Path("b.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
        std::filesystem::remove(SystemPath("a.txt"));
    }
    // Without the replace flag a free name is taken as MoveFileA takes it.
    ASSERT_TRUE(MoveFileExA(Path("b.txt").c_str(), Path("c.txt").c_str(), MOVEFILE_WRITE_THROUGH));
    // It is "old" because the last row of the table was refused, so b.txt kept the content written
    // at the start of that round.
    EXPECT_EQ(ReadFileBytes(SystemPath("c.txt")), "old");
    EXPECT_FALSE(std::filesystem::exists(SystemPath("b.txt")));
}

TEST_F(WinFileNamesTest, MoveWithReplaceTakesTheOldFilesPlaceWhole)
{
    WriteFileBytes(SystemPath("dict.$$$"), "new words");
    WriteFileBytes(SystemPath("dict.bin"), "old words");
    {
        // Mapped or open elsewhere in the process, the old file may go when its opens allow it.
        kelm::platform::FileHandle shared(CreateFileA(Path("dict.bin").c_str(), GENERIC_READ,
                                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        // The handle shares reading, writing and deleting. Sharing of deletion is what lets the
        // replacement go ahead; locked.bin further down is opened without it and is refused.
        ASSERT_TRUE(shared.IsValid());
        ASSERT_TRUE(MoveFileExA(Path("dict.$$$").c_str(), Path("dict.bin").c_str(), MOVEFILE_REPLACE_EXISTING));
        // The buffer holds exactly the 9 bytes of "old words" and has no room for a terminator, so
        // the string below is built from the count that ReadFile returns.
        char old[9] = {};
        DWORD read = 0;
        EXPECT_TRUE(ReadFile(shared.Get(), old, 9, &read, nullptr));
        EXPECT_EQ(std::string(old, read), "old words") << "an open handle keeps the file it opened";
    }
    // From here on the name leads to the new file, although the handle opened before the move
    // still read the old one.
    EXPECT_EQ(ReadFileBytes(SystemPath("dict.bin")), "new words");
    EXPECT_FALSE(std::filesystem::exists(SystemPath("dict.$$$")));
    ASSERT_TRUE(MoveFileExA(Path("dict.bin").c_str(), Path("fresh.bin").c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        << "nothing to replace";
    EXPECT_EQ(ReadFileBytes(SystemPath("fresh.bin")), "new words");

    WriteFileBytes(SystemPath("work.$$$"), "work");
    WriteFileBytes(SystemPath("readonly.bin"), "kept");
    ASSERT_TRUE(SetFileAttributesA(Path("readonly.bin").c_str(), FILE_ATTRIBUTE_READONLY));
    WriteFileBytes(SystemPath("locked.bin"), "kept");
    // This handle stays open to the end of the test, so the file is still held when the loop below
    // tries to replace it.
    kelm::platform::FileHandle locked(CreateFileA(Path("locked.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::filesystem::create_directory(SystemPath("folder"));
    struct Case {
        const char* label;
        std::string to;
        DWORD flags;
        DWORD error;
    };
    // A folder as target gives ERROR_ACCESS_DENIED when replacing is asked for, unlike the
    // ERROR_ALREADY_EXISTS of MoveFileA. The rows for fresh.bin rely on the move above having
    // created it; without that file, the row with no flags would succeed.
    const Case refused[] = {
        {"a read-only file", "readonly.bin", MOVEFILE_REPLACE_EXISTING, ERROR_ACCESS_DENIED},
        {"a file open without delete sharing", "locked.bin", MOVEFILE_REPLACE_EXISTING, ERROR_SHARING_VIOLATION},
        {"a folder", "folder", MOVEFILE_REPLACE_EXISTING, ERROR_ACCESS_DENIED},
        {"without the flag", "fresh.bin", 0, ERROR_ALREADY_EXISTS},
        {"a flag not offered", "fresh.bin", MOVEFILE_REPLACE_EXISTING | 0x2u, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(MoveFileExA(Path("work.$$$").c_str(), Path(c.to).c_str(), c.flags));
        EXPECT_EQ(GetLastError(), c.error);
        // The same work.$$$ is the source of every row, so a refusal that lost or changed it would
        // also spoil the rows that follow.
        EXPECT_EQ(ReadFileBytes(SystemPath("work.$$$")), "work");
    }
    EXPECT_EQ(ReadFileBytes(SystemPath("readonly.bin")), "kept");
    EXPECT_EQ(ReadFileBytes(SystemPath("locked.bin")), "kept");
}

TEST_F(WinFileNamesTest, MoveToAnotherFileSystemCopiesThenDeletes)
{
    struct stat here, there;
    // A rename cannot cross file systems, so the test needs two different devices. If /dev/shm is
    // absent or on the same device as the test folder, a move would be a plain rename and the
    // copying path would not run.
    if (::stat(m_dir.Path().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    // The lambda limits the changed TMPDIR to the making of this one folder: the scoped object
    // ends when the lambda returns, so later temporary folders are not affected.
    const TempDir other = [] {
        const kelm::testing::ScopedEnvironment tmp("TMPDIR", "/dev/shm");
        return TempDir();
    }();
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // the prefix. It confirms that the folder really lies on the second file system before
    // anything is concluded from the moves.
    ASSERT_EQ(other.Path().rfind("/dev/shm/", 0), 0u);

    WriteFileBytes(SystemPath("take.bin"), "across");
    std::filesystem::last_write_time(SystemPath("take.bin"),
                                     std::filesystem::last_write_time(SystemPath("take.bin")) - std::chrono::hours(5));
    // The time is taken before the move because the source is gone afterwards. It lies five hours
    // back, so a copied file that was simply stamped with the current time would not match.
    const int64_t written = LastWriteNs(SystemPath("take.bin"));
    WriteFileBytes(other.File("taken.bin"), "already here");

    // File gives the system's UTF-8 path, which must be turned into CP932 before it is passed to a
    // tested call, while ReadFileBytes takes it as it is.
    EXPECT_FALSE(MoveFileA(Path("take.bin").c_str(), Utf8ToCp932(other.File("taken.bin")).c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(ReadFileBytes(other.File("taken.bin")), "already here");

    ASSERT_TRUE(MoveFileA(Path("take.bin").c_str(), Utf8ToCp932(other.File("moved.bin")).c_str()));
    EXPECT_FALSE(std::filesystem::exists(SystemPath("take.bin")));
    EXPECT_EQ(ReadFileBytes(other.File("moved.bin")), "across");
    EXPECT_EQ(LastWriteNs(other.File("moved.bin")), written);

    std::filesystem::create_directory(SystemPath("folder"));
    // Only files are carried over by copying. A folder is refused with ERROR_NOT_SAME_DEVICE, so
    // callers that move folders between file systems must deal with this case themselves.
    EXPECT_FALSE(MoveFileA(Path("folder").c_str(), Utf8ToCp932(other.File("folder")).c_str()));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
}

TEST_F(WinFileNamesTest, FoldersAndAttributes)
{
    WriteFileBytes(SystemPath("file.txt"), "x");
    EXPECT_TRUE(CreateDirectoryA(Path("folder").c_str(), nullptr));
    WriteFileBytes(SystemPath("folder/inner.txt"), "y");

    // An error of 0 marks a row that succeeds. The two missing rows differ in where the path
    // breaks: at the last name, or at a folder before it.
    const struct {
        const char* label;
        std::string path;
        DWORD attributes;
        DWORD error;
    } attributeCases[] = {
        {"file", Path("file.txt"), FILE_ATTRIBUTE_NORMAL, 0},
        {"folder", Path("folder"), FILE_ATTRIBUTE_DIRECTORY, 0},
        {"folder with a final backslash", Path("folder") + "\\", FILE_ATTRIBUTE_DIRECTORY, 0},
        {"missing file", Path("missing.txt"), INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
        {"missing folder", Path("nofolder/x.txt"), INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : attributeCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(GetFileAttributesA(c.path.c_str()), c.attributes);
        // The error code is looked at only for failing rows, because a successful call need not
        // reset it.
        if (c.error) {
            EXPECT_EQ(GetLastError(), c.error);
        }
    }

    // The lambdas capture nothing, so they convert to the plain function pointer in call, and each
    // row hands its own path over as the argument. This lets calls with different parameters share
    // one table.
    const struct {
        const char* label;
        BOOL (*call)(const std::string&);
        std::string path;
        DWORD error;
    } refused[] = {
        {"folder exists", [](const std::string& p) { return CreateDirectoryA(p.c_str(), nullptr); }, Path("folder"),
         ERROR_ALREADY_EXISTS},
        {"file of that name exists", [](const std::string& p) { return CreateDirectoryA(p.c_str(), nullptr); },
         Path("file.txt"), ERROR_ALREADY_EXISTS},
        {"parent missing", [](const std::string& p) { return CreateDirectoryA(p.c_str(), nullptr); },
         Path("nofolder/sub"), ERROR_PATH_NOT_FOUND},
        {"folder not empty", [](const std::string& p) { return RemoveDirectoryA(p.c_str()); }, Path("folder"),
         ERROR_DIR_NOT_EMPTY},
        {"remove a file as folder", [](const std::string& p) { return RemoveDirectoryA(p.c_str()); },
         Path("file.txt"), ERROR_DIRECTORY},
        {"remove a missing folder", [](const std::string& p) { return RemoveDirectoryA(p.c_str()); },
         Path("missing"), ERROR_FILE_NOT_FOUND},
        {"delete a folder as file", [](const std::string& p) { return DeleteFileA(p.c_str()); }, Path("folder"),
         ERROR_ACCESS_DENIED},
        {"delete a missing file", [](const std::string& p) { return DeleteFileA(p.c_str()); }, Path("missing.txt"),
         ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(c.call(c.path));
        EXPECT_EQ(GetLastError(), c.error);
    }

    // The folder was refused above as not empty because of inner.txt. Once that file is deleted,
    // the same RemoveDirectoryA call succeeds.
    EXPECT_TRUE(DeleteFileA(Path("folder/inner.txt").c_str()));
    EXPECT_TRUE(RemoveDirectoryA(Path("folder").c_str()));
    EXPECT_FALSE(std::filesystem::exists(SystemPath("folder")));
}

TEST_F(WinFileNamesTest, WildcardsMatchAsWin32)
{
    // The set mixes upper and lower case, names with no, one or two dots, a leading dot, and stems
    // of one to three letters, so that each pattern below has both names to take and names to
    // leave.
    const char* names[] = {"a.wav", "B.WAV", "a.wav.bak", "README", "x.y.z", ".hidden", "ab.txt", "a.txt", "abc.txt"};
    for (const char* name : names) WriteFileBytes(SystemPath(name), name);
    std::filesystem::create_directory(SystemPath("sub"));

    const struct {
        const char* pattern;
        std::set<std::string> expected;
    } cases[] = {
        {"*", {".", "..", "a.wav", "B.WAV", "a.wav.bak", "README", "x.y.z", ".hidden", "ab.txt", "a.txt", "abc.txt", "sub"}},
        {"*.*", {".", "..", "a.wav", "B.WAV", "a.wav.bak", "README", "x.y.z", ".hidden", "ab.txt", "a.txt", "abc.txt", "sub"}},
        {"*.wav", {"a.wav", "B.WAV"}},
        {"*.WAV", {"a.wav", "B.WAV"}},
        {"*.bak", {"a.wav.bak"}},
        {"a?.txt", {"ab.txt", "a.txt"}},
        {"???.txt", {"ab.txt", "a.txt", "abc.txt"}},
        {"?????", {"a.wav", "B.WAV", "a.txt", "x.y.z", "sub", ".", ".."}},
        {"*.", {".", "..", "README", "sub"}},  // names without an extension
        {"a*", {"a.wav", "a.wav.bak", "ab.txt", "a.txt", "abc.txt"}},
        {"*z", {"x.y.z"}},
        {"x.*", {"x.y.z"}},
        {"readme", {}},      // no wildcard: that one name, as Linux spells it
        {"README", {"README"}},
        {"*.mp3", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        const std::vector<std::string> found = FindAll(Path(c.pattern));
        EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), c.expected);
        // Turning the names into a set hides repeats, so the count is compared as well: an entry
        // reported twice would pass the line above and fail here.
        EXPECT_EQ(found.size(), c.expected.size());
        if (c.expected.empty()) {
            EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
        }
    }
    // Entries come in name order, "." and ".." first.
    const std::vector<std::string> all = FindAll(Path("*"));
    // The list is indexed right after this, so a shorter one must end the test.
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[0], ".");
    EXPECT_EQ(all[1], "..");
    // The order is that of the bytes, not of a dictionary: B.WAV and README come before a.wav,
    // because capitals have lower codes. The first two entries are left out since they are placed
    // first by rule.
    EXPECT_TRUE(std::is_sorted(all.begin() + 2, all.end()));
}

TEST_F(WinFileNamesTest, SearchReportsEntriesAndErrors)
{
    WriteFileBytes(SystemPath("five.bin"), "12345");
    std::filesystem::create_directory(SystemPath("sub"));
    ASSERT_TRUE(SetFileAttributesA(Path("five.bin").c_str(), FILE_ATTRIBUTE_READONLY));

    WIN32_FIND_DATAA data;
    {
        FindHandle search(FindFirstFileA(Path("*.bin").c_str(), &data));
        ASSERT_TRUE(search);
        EXPECT_STREQ(data.cFileName, "five.bin");
        EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_READONLY);
        // The size is split into two 32-bit halves. The 5 bytes written fit in the low one, so the
        // high one must be 0.
        EXPECT_EQ(data.nFileSizeLow, 5u);
        EXPECT_EQ(data.nFileSizeHigh, 0u);
        struct stat status;
        ASSERT_EQ(::stat(SystemPath("five.bin").c_str(), &status), 0);
        // FILETIME counts steps of 100 ns, so the nanoseconds from stat go through the same
        // conversion before comparing; a comparison in nanoseconds could fail on the last two
        // digits.
        EXPECT_EQ(kelm::platform::FileTimeTicks(data.ftLastWriteTime),
                  kelm::platform::FileTimeTicks(kelm::platform::FileTimeFromUnix(
                      status.st_mtim.tv_sec, static_cast<uint32_t>(status.st_mtim.tv_nsec))));
        EXPECT_STREQ(data.cAlternateFileName, "");
        EXPECT_FALSE(FindNextFileA(search.Get(), &data));
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    }
    {
        FindHandle search(FindFirstFileA(Path("sub").c_str(), &data));  // no wildcard: the folder itself
        ASSERT_TRUE(search);
        EXPECT_STREQ(data.cFileName, "sub");
        EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    }
    // The folder sub exists, yet with a final backslash no name is left to search for and the call
    // fails. GetFileAttributesA accepts that spelling, so a path that passes there may still be
    // refused here.
    const struct {
        const char* label;
        std::string pattern;
        DWORD error;
    } refused[] = {
        {"nothing matches", Path("*.mp3"), ERROR_FILE_NOT_FOUND},
        {"missing folder", Path("nofolder/*.*"), ERROR_PATH_NOT_FOUND},
        {"missing name", Path("missing.bin"), ERROR_FILE_NOT_FOUND},
        {"pattern ends in a separator", Path("sub") + "\\", ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(FindFirstFileA(c.pattern.c_str(), &data), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }

    // A bare HANDLE is used instead of FindHandle because the test closes the search itself,
    // twice, and must see the result of both closes.
    const HANDLE search = FindFirstFileA(Path("*").c_str(), &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(FindClose(search));
    EXPECT_FALSE(FindClose(search));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // The kind of the handle matters as well as its validity: an event is a live handle but not a
    // search. The refused FindClose must leave it open, which the successful CloseHandle at the
    // end shows.
    const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_FALSE(FindClose(event));  // not a search
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(CloseHandle(event));
}

TEST_F(WinFileNamesTest, NamesWithTrailByte5CRoundTripThroughCP932)
{
    // 表 is 95 5C and ソ is 83 5C in CP932: the second byte is the code of "\".
    const std::string folder = Utf8ToCp932(m_dir.Path()) + "\\" + Utf8ToCp932("表");
    // The remaining steps have a point only if the folder's name really ends in the byte 5C. Code
    // that looks at single bytes would take that byte for a final separator and cut the character
    // in half.
    ASSERT_EQ(folder.substr(folder.size() - 2), "\x95\x5C");
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    EXPECT_TRUE(std::filesystem::is_directory(SystemPath("表")));

    // The path now holds the byte 5C in both roles: 95 5C for the folder, 5C as the separator,
    // then 83 5C before ".txt". Only the middle one may split the path.
    const std::string file = folder + "\\" + Utf8ToCp932("ソ.txt");
    HANDLE handle = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(handle, "kana", 4, &written, nullptr));
    EXPECT_TRUE(CloseHandle(handle));
    EXPECT_EQ(ReadFileBytes(SystemPath("表/ソ.txt")), "kana");

    EXPECT_EQ(FindAll(folder + "\\*.txt"), std::vector<std::string>{Utf8ToCp932("ソ.txt")});
    // The name has two bytes before the dot, so a match by bytes would find nothing; the question
    // mark has to take the lead and trail byte together.
    EXPECT_EQ(FindAll(folder + "\\?.txt"), std::vector<std::string>{Utf8ToCp932("ソ.txt")});  // one character
    EXPECT_EQ(FindAll(Path("*")), (std::vector<std::string>{".", "..", Utf8ToCp932("表")}));
    EXPECT_EQ(GetFileAttributesA(folder.c_str()), FILE_ATTRIBUTE_DIRECTORY);

    // Two such characters in a row put a trail byte directly before a lead byte, so a scan that
    // loses step on the first one goes wrong on the second.
    const std::string renamed = folder + "\\" + Utf8ToCp932("表ソ.txt");
    ASSERT_TRUE(MoveFileA(file.c_str(), renamed.c_str()));
    EXPECT_TRUE(std::filesystem::exists(SystemPath("表/表ソ.txt")));
    // Fail-if-exists can be set here because the move just before freed the old name.
    ASSERT_TRUE(CopyFileA(renamed.c_str(), file.c_str(), TRUE));
    EXPECT_EQ(ReadFileBytes(SystemPath("表/ソ.txt")), "kana");
    // Both files have to go before the folder, since RemoveDirectoryA refuses a folder that is not
    // empty.
    EXPECT_TRUE(DeleteFileA(renamed.c_str()));
    EXPECT_TRUE(DeleteFileA(file.c_str()));
    EXPECT_TRUE(RemoveDirectoryA(folder.c_str()));
    EXPECT_FALSE(std::filesystem::exists(SystemPath("表")));
}

TEST_F(WinFileNamesTest, NameThatCP932CannotHoldIsLeftOutOfASearch)
{
    WriteFileBytes(SystemPath("ok.txt"), "");
    WriteFileBytes(SystemPath("\xF0\x9F\x8E\xB5.txt"), "");  // a musical note, outside CP932
    // The entry is skipped without ending the search or failing it. A name with a substitute
    // character in it would lead the caller to a file that does not exist.
    EXPECT_EQ(FindAll(Path("*.txt")), std::vector<std::string>{"ok.txt"});
}

TEST_F(WinFileNamesTest, PathKindRealPathAndIdentityFollowLinks)
{
    using kelm::platform::PathKind;
    WriteFileBytes(SystemPath("表.wav"), "x");  // 表 ends in the byte of "\"
    // On Linux these are two separate files whose names differ only in case, so they show that
    // identity is not judged by comparing names without regard to case.
    WriteFileBytes(SystemPath("NCC.html"), "upper");
    WriteFileBytes(SystemPath("ncc.html"), "lower");
    std::filesystem::create_hard_link(SystemPath("表.wav"), SystemPath("hard.wav"));
    std::filesystem::create_symlink(SystemPath("表.wav"), SystemPath("soft.wav"));
    std::filesystem::create_symlink(SystemPath("missing"), SystemPath("dangling"));
    std::filesystem::create_directory(SystemPath("sub"));
    // A FIFO is neither a file nor a folder. Finding its kind by an ordinary open for reading
    // would hang the test, because such an open waits for a writer.
    ASSERT_EQ(::mkfifo(SystemPath("fifo").c_str(), 0600), 0);

    EXPECT_EQ(kelm::platform::GetPathKind(Path("表.wav").c_str()), PathKind::File);
    EXPECT_EQ(kelm::platform::GetPathKind(Path("soft.wav").c_str()), PathKind::File);
    EXPECT_EQ(kelm::platform::GetPathKind(Path("sub").c_str()), PathKind::Folder);
    EXPECT_EQ(kelm::platform::GetPathKind(Path("fifo").c_str()), PathKind::Other);
    EXPECT_EQ(kelm::platform::GetPathKind("/dev/null"), PathKind::Other);
    EXPECT_EQ(kelm::platform::GetPathKind(Path("dangling").c_str()), PathKind::Missing);

    // The facts agree with the kind, give a file's size, tell a link, and name one file
    // alike through every link to it.
    struct Facts {
        const char* name;
        PathKind kind;
        uint64_t sizeBytes;
        bool viaLink;
        bool sameAsTheFile;
    };
    const kelm::platform::PathFacts file = kelm::platform::GetPathFacts(Path("表.wav").c_str());
    // A hard link is simply another name, so viaLink is false for it, while soft.wav is marked as
    // a link but has the size and identity of its target. The dangling link is still known to be a
    // link although its kind is Missing. Sizes are given for files only: 5 for the word "lower", 0
    // for the folder and the FIFO.
    for (const Facts& c : {Facts{"表.wav", PathKind::File, 1, false, true}, Facts{"hard.wav", PathKind::File, 1, false, true},
                           Facts{"soft.wav", PathKind::File, 1, true, true}, Facts{"ncc.html", PathKind::File, 5, false, false},
                           Facts{"sub", PathKind::Folder, 0, false, false}, Facts{"fifo", PathKind::Other, 0, false, false},
                           Facts{"dangling", PathKind::Missing, 0, true, false}}) {
        SCOPED_TRACE(c.name);
        const kelm::platform::PathFacts facts = kelm::platform::GetPathFacts(Path(c.name).c_str());
        EXPECT_EQ(facts.kind, c.kind);
        EXPECT_EQ(facts.sizeBytes, c.sizeBytes);
        EXPECT_EQ(facts.viaLink, c.viaLink);
        // Device and inode are compared together because an inode number is unique only within one
        // file system.
        EXPECT_EQ(facts.device == file.device && facts.inode == file.inode, c.sameAsTheFile);
    }

    std::string real;
    ASSERT_TRUE(kelm::platform::GetRealPath(Path("sub/../soft.wav").c_str(), real));
    std::string expected;
    // The test folder is resolved too, since the path to the temporary folder may itself contain a
    // link; comparing with the unresolved path would then fail for no fault of the call.
    ASSERT_TRUE(kelm::platform::GetRealPath(Path("").c_str(), expected));
    EXPECT_EQ(real, expected + "/" + Utf8ToCp932("表.wav"));
    EXPECT_FALSE(kelm::platform::GetRealPath(Path("dangling").c_str(), real));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    EXPECT_TRUE(kelm::platform::IsSameFile(Path("表.wav").c_str(), Path("hard.wav").c_str()));
    EXPECT_TRUE(kelm::platform::IsSameFile(Path("表.wav").c_str(), Path("sub/../soft.wav").c_str()));
    EXPECT_FALSE(kelm::platform::IsSameFile(Path("NCC.html").c_str(), Path("ncc.html").c_str()));
    // Even a name compared with itself is not the same file when nothing stands behind it, so
    // false from this call does not prove that two different files exist.
    EXPECT_FALSE(kelm::platform::IsSameFile(Path("dangling").c_str(), Path("dangling").c_str()));
}

// Every write to /dev/full fails as if the disk were full. Clearing away a half-made copy must not
// reach a destination that was there before: deleting by name would take the link, and deleting
// the resolved path could, for root, take the device itself.
TEST_F(WinFileNamesTest, FailedCopyOntoADeviceLeavesTheLinkAndTheDevice)
{
    WriteFileBytes(SystemPath("ncc.html"), "<html/>");
    std::filesystem::create_symlink("/dev/full", SystemPath("full"));
    EXPECT_FALSE(CopyFileA(Path("ncc.html").c_str(), Path("full").c_str(), FALSE));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_TRUE(std::filesystem::is_symlink(SystemPath("full")));
    EXPECT_TRUE(std::filesystem::exists("/dev/full"));
}

TEST_F(WinFileNamesTest, DiskFreeSpaceMatchesTheFileSystem)
{
    ULARGE_INTEGER freeToCaller{}, total{}, totalFree{};
    ASSERT_TRUE(GetDiskFreeSpaceExA(Path("").c_str(), &freeToCaller, &total, &totalFree));
    const std::filesystem::space_info space = std::filesystem::space(m_dir.Path());
    // Only the capacity is compared exactly. Free space can change between the two queries because
    // of other programs, so the free amounts are checked just for their order: the caller's share,
    // all free space, the total.
    EXPECT_EQ(total.QuadPart, space.capacity);
    EXPECT_LE(freeToCaller.QuadPart, totalFree.QuadPart);
    EXPECT_LE(totalFree.QuadPart, total.QuadPart);
    EXPECT_GT(freeToCaller.QuadPart, 0u);
    EXPECT_TRUE(GetDiskFreeSpaceExA(nullptr, nullptr, &total, nullptr));  // the current folder

    EXPECT_FALSE(GetDiskFreeSpaceExA(Path("nofolder").c_str(), &freeToCaller, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(WinFileNamesTest, ArmedFreeSpaceAnswersForItsFolderAndBelow)
{
    std::filesystem::create_directories(SystemPath("book/audio"));
    std::filesystem::create_directory(SystemPath("other"));
    // Asks as a caller would and also checks, on each use, that the free amount does not exceed
    // the total, even while a made-up amount is in force.
    const auto freeBytes = [&](const std::string& name) {
        ULARGE_INTEGER freeToCaller{}, total{};
        EXPECT_TRUE(GetDiskFreeSpaceExA(Path(name).c_str(), &freeToCaller, &total, nullptr));
        EXPECT_LE(freeToCaller.QuadPart, total.QuadPart);
        return freeToCaller.QuadPart;
    };
    constexpr ULONGLONG kElevenMiB = 11 * 1024 * 1024;
    // Two amounts one byte apart, 11534336 and 11534337, show that the armed number comes back to
    // the byte and is not rounded to whole blocks.
    for (const ULONGLONG bytes : {kElevenMiB, kElevenMiB + 1}) {
        SCOPED_TRACE(bytes);
        // The object lives for one round, so the first amount is gone before the second is armed,
        // and after the loop the real free space answers again.
        kelm::platform::ScopedFreeSpace seam(Path("book").c_str(), bytes);
        EXPECT_EQ(freeBytes("book"), bytes);
        EXPECT_EQ(freeBytes("book/audio"), bytes);
        EXPECT_EQ(freeBytes("other/../book/audio"), bytes) << "any name of the folder";
        ULARGE_INTEGER totalFree{};
        ASSERT_TRUE(GetDiskFreeSpaceExA(Path("book").c_str(), nullptr, nullptr, &totalFree));
        EXPECT_EQ(totalFree.QuadPart, bytes);
        EXPECT_NE(freeBytes("other"), bytes);
        {
            // The inner object overrides only its own folder while it lives. When its block ends,
            // the outer amount must answer for book/audio again, as the check after the block
            // shows.
            kelm::platform::ScopedFreeSpace inner(Path("book/audio").c_str(), 5);
            EXPECT_EQ(freeBytes("book/audio"), 5u) << "the deepest armed folder answers";
            EXPECT_EQ(freeBytes("book"), bytes);
        }
        EXPECT_EQ(freeBytes("book/audio"), bytes);
    }
    EXPECT_NE(freeBytes("book"), kElevenMiB);
    EXPECT_NE(freeBytes("book"), kElevenMiB + 1);
}

TEST_F(WinFileNamesTest, FolderWithoutWriteBitsTakesAndGivesUpNoNamesEvenForRoot)
{
    std::filesystem::create_directories(SystemPath("disc/sub"));
    std::filesystem::create_directory(SystemPath("desk"));
    WriteFileBytes(SystemPath("disc/old.txt"), "old");
    WriteFileBytes(SystemPath("desk/new.txt"), "new");
    // The kernel lets root write here in spite of these bits, so a layer that relied on the system
    // call to fail would let root through. The refusals below therefore require it to look at the
    // folder's bits itself.
    ASSERT_EQ(::chmod(SystemPath("disc").c_str(), 0555), 0);
    // The destructor gives the write bit back even when an ASSERT leaves the test early. Without
    // it, an ordinary user could not empty and remove the folder afterwards.
    struct RestoreBits {
        std::string path;
        ~RestoreBits() { ::chmod(path.c_str(), 0755); }
    } restore{SystemPath("disc")};
    EXPECT_EQ(GetFileAttributesA(Path("disc").c_str()), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);

    // The handle is a temporary and closes before the lambda returns, so a file opened with
    // delete-on-close is already gone when the caller looks for it, and no row holds a file that
    // blocks the next one.
    const auto opens = [&](const char* name, DWORD disposition, DWORD flags) {
        return kelm::platform::FileHandle(
                   CreateFileA(Path(name).c_str(), GENERIC_WRITE, 0, nullptr, disposition, flags, nullptr))
            .IsValid();
    };
    struct Case {
        const char* label;
        std::function<bool()> succeeds;
        DWORD error;  // NO_ERROR: allowed
    };
    // What already exists is reported before the folder's bits: CREATE_NEW on old.txt gives
    // ERROR_FILE_EXISTS, and making sub again gives ERROR_ALREADY_EXISTS. The last two rows
    // succeed because writing to or emptying an existing file adds no name to the folder and
    // removes none.
    const Case cases[] = {
        {"the read-only probe", [&] { return opens("disc\\~ReadOnlyCheck.$$$", CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE); },
         ERROR_ACCESS_DENIED},
        {"CREATE_NEW", [&] { return opens("disc/a.txt", CREATE_NEW, 0); }, ERROR_ACCESS_DENIED},
        {"CREATE_ALWAYS of a new name", [&] { return opens("disc/a.txt", CREATE_ALWAYS, 0); }, ERROR_ACCESS_DENIED},
        {"OPEN_ALWAYS of a new name", [&] { return opens("disc/a.txt", OPEN_ALWAYS, 0); }, ERROR_ACCESS_DENIED},
        {"CREATE_NEW of an existing name", [&] { return opens("disc/old.txt", CREATE_NEW, 0); }, ERROR_FILE_EXISTS},
        {"delete-on-close of an existing file",
         [&] { return opens("disc/old.txt", OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE); }, ERROR_ACCESS_DENIED},
        {"copy into it", [&] { return CopyFileA(Path("desk/new.txt").c_str(), Path("disc/new.txt").c_str(), FALSE) != 0; },
         ERROR_ACCESS_DENIED},
        {"move into it", [&] { return MoveFileA(Path("desk/new.txt").c_str(), Path("disc/new.txt").c_str()) != 0; },
         ERROR_ACCESS_DENIED},
        {"move out of it", [&] { return MoveFileA(Path("disc/old.txt").c_str(), Path("desk/old.txt").c_str()) != 0; },
         ERROR_ACCESS_DENIED},
        {"rename inside it",
         [&] {
             return MoveFileExA(Path("disc/old.txt").c_str(), Path("disc/renamed.txt").c_str(),
                                MOVEFILE_REPLACE_EXISTING) != 0;
         },
         ERROR_ACCESS_DENIED},
        {"delete from it", [&] { return DeleteFileA(Path("disc/old.txt").c_str()) != 0; }, ERROR_ACCESS_DENIED},
        {"new folder", [&] { return CreateDirectoryA(Path("disc/folder").c_str(), nullptr) != 0; }, ERROR_ACCESS_DENIED},
        {"existing folder", [&] { return CreateDirectoryA(Path("disc/sub").c_str(), nullptr) != 0; },
         ERROR_ALREADY_EXISTS},
        {"remove a folder from it", [&] { return RemoveDirectoryA(Path("disc/sub").c_str()) != 0; }, ERROR_ACCESS_DENIED},
        {"write an existing file", [&] { return opens("disc/old.txt", OPEN_EXISTING, 0); }, NO_ERROR},
        {"truncate an existing file", [&] { return opens("disc/old.txt", CREATE_ALWAYS, 0); }, NO_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Many rows expect the same ERROR_ACCESS_DENIED. Clearing the code first keeps one left
        // over from an earlier row from passing for the answer of this one.
        SetLastError(0);
        EXPECT_EQ(c.succeeds(), c.error == NO_ERROR);
        if (c.error != NO_ERROR) {
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(SystemPath("disc")))
        names.insert(entry.path().filename().string());
    // One listing after all the rows shows both sides: no refused call left a new name, and
    // neither old.txt nor sub was lost. The content of old.txt is not compared, as the last row
    // empties it.
    EXPECT_EQ(names, (std::set<std::string>{"old.txt", "sub"}));
    EXPECT_EQ(ReadFileBytes(SystemPath("desk/new.txt")), "new");

    // With a write bit back, the probe is made and goes again.
    ASSERT_EQ(::chmod(SystemPath("disc").c_str(), 0755), 0);
    EXPECT_TRUE(opens("disc\\~ReadOnlyCheck.$$$", CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE));
    EXPECT_FALSE(std::filesystem::exists(SystemPath("disc/~ReadOnlyCheck.$$$")));
}

TEST_F(WinFileNamesTest, ProgramPathsFollowTheWin32LengthRules)
{
    char buffer[MAX_PATH];
    const std::string current = std::filesystem::current_path().string();
    // On success the length comes back without the terminator, but with too small a buffer the
    // size needed includes it: for "/tmp" these would be 4 and 5. A caller can therefore tell
    // failure by a result larger than the size it passed.
    EXPECT_EQ(GetCurrentDirectoryA(sizeof buffer, buffer), current.size());
    EXPECT_EQ(std::string(buffer), current);
    EXPECT_EQ(GetCurrentDirectoryA(2, buffer), current.size() + 1);  // too small: the size needed

    // Works out the expected folder separately: TMPDIR if it is set and not empty, otherwise /tmp,
    // with one slash at the end if it has none. So "/tmp" becomes "/tmp/", with length 5, and the
    // call with no buffer must ask for 6.
    const char* fromEnvironment = std::getenv("TMPDIR");
    std::string temp = fromEnvironment && *fromEnvironment ? fromEnvironment : "/tmp";
    if (temp.back() != '/') temp += '/';
    EXPECT_EQ(GetTempPathA(sizeof buffer, buffer), temp.size());
    EXPECT_EQ(std::string(buffer), temp);
    EXPECT_EQ(GetTempPathA(0, nullptr), temp.size() + 1);

    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(GetModuleFileNameA(nullptr, buffer, sizeof buffer), program.size());
    EXPECT_EQ(std::string(buffer), program);
    // This call follows a different rule from the two above: it returns the buffer size, not the
    // size needed. With 5 bytes it stores 4 characters and the terminator, and only the error code
    // tells that the path was cut.
    EXPECT_EQ(GetModuleFileNameA(nullptr, buffer, 5), 5u);  // cut and terminated
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::string(buffer), program.substr(0, 4));
}

// Each call with number 0 makes a new empty file of its own; a given number only names one;
// a folder that is missing or a name too long makes nothing.
TEST_F(WinFileNamesTest, TempFileNamesAreNewFilesMadeInTheFolder)
{
    const std::string folder = Path("");
    char first[MAX_PATH] = {};
    char second[MAX_PATH] = {};
    // The prefix has seven letters, of which only the first three may be used; the loop below
    // finds "CDW" at the start of both names. Since both calls end up with the same prefix, the
    // number alone has to keep the files apart.
    const UINT one = GetTempFileNameA(folder.c_str(), "CDWrite", 0, first);
    // The folder is passed with an added slash this time, and the parent check below expects the
    // same folder as without it.
    const UINT two = GetTempFileNameA((folder + "/").c_str(), "CDW", 0, second);
    ASSERT_NE(one, 0u);
    ASSERT_NE(two, 0u);
    EXPECT_NE(std::string(first), std::string(second));
    for (const char* name : {first, second}) {
        SCOPED_TRACE(name);
        const std::string leaf = std::filesystem::path(name).filename().string();
        EXPECT_EQ(leaf.substr(0, 3), "CDW");
        EXPECT_EQ(leaf.substr(leaf.size() - 4), ".tmp");
        EXPECT_EQ(std::filesystem::path(name).parent_path(), std::filesystem::path(SystemPath("")).parent_path());
        EXPECT_TRUE(std::filesystem::is_regular_file(name));
        EXPECT_EQ(std::filesystem::file_size(name), 0u);
    }

    char named[MAX_PATH] = {};
    // A given number is returned unchanged and written in capital hexadecimal digits between the
    // prefix and the extension, so "ab" and 0x1A2B make ab1A2B.tmp. Nothing checks whether that
    // name is free, so the caller has to create the file and handle a clash.
    EXPECT_EQ(GetTempFileNameA(folder.c_str(), "ab", 0x1A2B, named), 0x1A2Bu);
    EXPECT_EQ(std::string(named), SystemPath("ab1A2B.tmp"));
    EXPECT_FALSE(std::filesystem::exists(named));

    char missing[MAX_PATH] = {};
    EXPECT_EQ(GetTempFileNameA(Path("none").c_str(), "CDW", 0, missing), 0u);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // This folder does not exist either, but its 300 letters are too long for MAX_PATH, and the
    // length is what must be reported.
    EXPECT_EQ(GetTempFileNameA(Path(std::string(300, 'x')).c_str(), "CDW", 0, missing), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
}

}  // namespace
