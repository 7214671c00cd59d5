// Copies and moves between local files and memory files: data and times arrive whole, and
// a copy or move that fails part way leaves no partial destination and the source as it was.
#include <gtest/gtest.h>

#include <string>

#include "lib/media/tests/MediaTestFixture.h"
#include "platform/WinFile.h"

namespace {

using CrossMediaCopyTest = MediaTestFixture;

// 2001-02-03 04:05:06 UTC and two later instants, 100 ns apart from whole seconds.
constexpr uint64_t kCreationTicks = 126256851060000000ull + 1234567;
// Creation, last access and last write, in the order SetFileTime takes them. They lie one hour
// (36,000,000,000 ticks) apart, so mixed-up times are noticed, and the odd 7 and 9 ticks reveal
// any rounding to a coarser unit.
const FILETIME kTimes[3] = {FileTimeOf(kCreationTicks), FileTimeOf(kCreationTicks + 36'000'000'000ull + 7),
                            FileTimeOf(kCreationTicks + 72'000'000'000ull + 9)};

TEST_F(CrossMediaCopyTest, CopiesAndMovesKeepDataAndTimesInEveryDirection)
{
    struct Case {
        const char* label;
        bool fromMemory;
        bool toMemory;
        bool move;
    };
    const Case cases[] = {
        {"copy disk to disk", false, false, false},   {"copy disk to memory", false, true, false},
        {"copy memory to disk", true, false, false},  {"copy memory to memory", true, true, false},
        {"move disk to disk", false, false, true},    {"move disk to memory", false, true, true},
        {"move memory to disk", true, false, true},   {"move memory to memory", true, true, true},
    };
    const std::string bytes = PatternBytes(60000, 3);  // three copy blocks, fifteen memory blocks
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A number per case keeps the names apart, so no file left by an earlier case makes a copy
        // with fail-if-exists, or a move, stop early.
        const std::string name = "take" + std::to_string(++index) + ".wav";
        const std::string from = c.fromMemory ? Memory("src-" + name) : Local("src-" + name);
        const std::string to = c.toMemory ? Memory(name) : Local(name);
        MakeFile(from, bytes, kTimes);
        // Taken before the transfer, because after a move there is no source left to ask.
        const WIN32_FIND_DATAA source = Entry(from);

        const BOOL done = c.move ? CKelmFile::MoveFileA(from.c_str(), to.c_str())
                                 : CKelmFile::CopyFileA(from.c_str(), to.c_str(), TRUE);
        ASSERT_TRUE(done) << GetLastError();

        const WIN32_FIND_DATAA arrived = Entry(to);  // before reading, which may touch times
        // Checked against the constant as well as the source's entry: if the times had already
        // been lost when the source was made, the two entries could agree and still be wrong.
        EXPECT_EQ(kelm::platform::FileTimeTicks(arrived.ftLastWriteTime), kelm::platform::FileTimeTicks(kTimes[2]));
        EXPECT_EQ(kelm::platform::FileTimeTicks(arrived.ftLastWriteTime),
                  kelm::platform::FileTimeTicks(source.ftLastWriteTime));
        // Linux keeps no settable creation time, so only memory files carry it over.
        if (c.toMemory) {
            EXPECT_EQ(kelm::platform::FileTimeTicks(arrived.ftCreationTime),
                      kelm::platform::FileTimeTicks(source.ftCreationTime));
        }
        EXPECT_EQ(arrived.nFileSizeLow, bytes.size());
        EXPECT_TRUE(Contents(to) == bytes);
        EXPECT_EQ(Exists(from), !c.move);
    }
}

// Fails the first write, then the second, and so on, until a round passes in which the failure
// never fired. The 60000 bytes take three writes, so rounds 1 to 3 must fail and round 4 must
// succeed, which also pins the number of blocks.
TEST_F(CrossMediaCopyTest, AFailedWriteLeavesNoPartialDestination)
{
    const std::string bytes = PatternBytes(60000, 5);  // written as three blocks
    struct Case {
        const char* label;
        bool fromMemory;
        bool move;
    };
    // A move from disk to disk is a rename and writes nothing.
    const Case cases[] = {{"copy disk to disk", false, false},
                          {"copy memory to disk", true, false},
                          {"move memory to disk", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string from = c.fromMemory ? Memory("source.wav") : Local("source.wav");
        const std::string to = Local("copy.wav");
        for (int n = 1;; ++n) {
            SCOPED_TRACE(n);
            MakeFile(from, bytes, kTimes);
            // Armed only after MakeFile, so that writing the source does not use up the count. The
            // scope ends with the round, and the next one starts counting afresh.
            kelm::platform::FailNthWrite failure(n);
            const BOOL done = c.move ? CKelmFile::MoveFileA(from.c_str(), to.c_str())
                                     : CKelmFile::CopyFileA(from.c_str(), to.c_str(), FALSE);
            if (!failure.Fired()) {
                EXPECT_TRUE(done);
                EXPECT_TRUE(Contents(to) == bytes);
                EXPECT_EQ(n, 4);
                // The next case needs the destination absent, because its move would refuse an
                // existing file.
                ASSERT_TRUE(CKelmFile::DeleteFileA(to.c_str()));
                break;
            }
            EXPECT_FALSE(done);
            EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
            EXPECT_FALSE(Exists(to));
            EXPECT_TRUE(Contents(from) == bytes);
            // Ends the loop if the failure were to fire in every round.
            ASSERT_LT(n, 10);
        }
    }
}

// The source can be read but not deleted while the holder is open. A move between media needs
// both, so a refused delete has to take the finished copy away again; otherwise the file would
// exist twice.
TEST_F(CrossMediaCopyTest, AMoveWhoseSourceCannotBeDeletedChangesNothing)
{
    for (const bool fromMemory : {false, true}) {
        SCOPED_TRACE(fromMemory ? "memory to disk" : "disk to memory");
        const std::string from = fromMemory ? Memory("held.wav") : Local("held.wav");
        const std::string to = fromMemory ? Local("moved.wav") : Memory("moved.wav");
        MakeFile(from, "held open");
        // Readers may share the file, but nobody may delete it while this is open.
        const HANDLE holder = CKelmFile::CreateFileA(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);

        EXPECT_FALSE(CKelmFile::MoveFileA(from.c_str(), to.c_str()));
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        EXPECT_FALSE(Exists(to));
        // The holder is released before the contents are checked, and the source must still be
        // there with all its bytes.
        EXPECT_TRUE(CKelmFile::CloseHandle(holder));
        EXPECT_EQ(Contents(from), "held open");
    }
}

TEST_F(CrossMediaCopyTest, AMoveNeverReplacesAndACopyReplacesOnlyWhenAllowed)
{
    MakeFile(Local("a.wav"), "disk");
    MakeFile(Memory("a.wav"), "memory");

    // An existing destination gives ERROR_ALREADY_EXISTS for a move but ERROR_FILE_EXISTS for a
    // copy, as in Win32. Callers that look at the error have to know both.
    EXPECT_FALSE(CKelmFile::MoveFileA(Local("a.wav").c_str(), Memory("a.wav").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CKelmFile::MoveFileA(Memory("a.wav").c_str(), Local("a.wav").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CKelmFile::CopyFileA(Memory("a.wav").c_str(), Local("a.wav").c_str(), TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_EQ(Contents(Local("a.wav")), "disk");
    EXPECT_EQ(Contents(Memory("a.wav")), "memory");

    EXPECT_TRUE(CKelmFile::CopyFileA(Memory("a.wav").c_str(), Local("a.wav").c_str(), FALSE));
    EXPECT_EQ(Contents(Local("a.wav")), "memory");
}

TEST_F(CrossMediaCopyTest, AMissingSourceCopiesNothing)
{
    EXPECT_FALSE(CKelmFile::CopyFileA(Memory("missing").c_str(), Local("x").c_str(), FALSE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(CKelmFile::MoveFileA(Local("missing").c_str(), Memory("x").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // The destination must not be created before the source has been opened, or an empty file
    // would remain here.
    EXPECT_FALSE(Exists(Local("x")));
    EXPECT_FALSE(Exists(Memory("x")));
}

}  // namespace
