// The trace log from several threads with closes in between, a new log started while one is
// open, a program folder the log cannot be made in, and the version texts of a program
// without resources.
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/shellbase/RecordLog.h"
#include "app/shellbase/ShellUtil.h"
#include "platform/Module.h"
#include "platform/WinFile.h"
#include "platform/testing/TestSupport.h"

namespace {

using kelm::testing::ReadFileBytes;
using kelm::testing::TempDir;

// Four threads write 200 texts apiece into one log, while closes from the same threads force it to
// be reopened in between. Together with the opening line that makes 801 lines. The line count and
// the search for each text complement each other: one catches extra or broken lines, the other a
// text that was cut or mixed with another.
TEST(RecordLogTest, FourThreadsWithClosesBetweenLoseNoTextAndWriteNowhereElse)
{
    TempDir folder;
    kelm::platform::ScopedProgramPath program(folder.Path());
    ASSERT_TRUE(WriteRecordLog("##### Build book start #####\n", TRUE));
    // A file opened beside the log: a write through a stale or mixed-up handle would land
    // here.
    kelm::platform::ScopedHandle<CloseHandle> witness(CreateFileA(folder.File("witness.txt").c_str(), GENERIC_WRITE,
                                                                  0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(witness.IsValid());

    constexpr int kThreads = 4, kTexts = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kTexts; ++i) {
                // The filler is 40 to 220 letters long and differs by thread, so two interleaved
                // writes cannot look like a whole text. It also ends the number: "text 1" followed
                // by a letter does not match inside "text 10".
                const std::string text = "thread " + std::to_string(t) + " text " + std::to_string(i) +
                                         std::string(40 + (i % 7) * 30, static_cast<char>('a' + t)) + "\n";
                EXPECT_TRUE(WriteRecordLog(text.c_str()));
                // A null text closes the log, and the next write opens it again and appends. Each
                // thread does this 20 times, at values of i that differ between threads.
                if (i % 10 == t) WriteRecordLog(nullptr);
            }
        });
    for (std::thread& thread : threads) thread.join();
    WriteRecordLog(nullptr);

    const std::string log = ReadFileBytes(folder.File("Record.log"));
    // rfind with position 0 matches only at the start, so this checks that no reopening truncated
    // the log or wrote ahead of its first line.
    EXPECT_EQ(log.rfind("##### Build book start #####\n", 0), 0u);
    size_t lines = 0;
    for (size_t at = 0; (at = log.find('\n', at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 1u + kThreads * kTexts);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kTexts; ++i) {
            const std::string text = "thread " + std::to_string(t) + " text " + std::to_string(i) +
                                     std::string(40 + (i % 7) * 30, static_cast<char>('a' + t)) + "\n";
            ASSERT_NE(log.find(text), std::string::npos) << "a whole text: " << text;
        }
    EXPECT_EQ(ReadFileBytes(folder.File("witness.txt")), "");
}

TEST(RecordLogTest, ANewLogStartsAfreshEvenWhileOpenAndAMissingFolderFails)
{
    TempDir folder;
    {
        kelm::platform::ScopedProgramPath program(folder.Path());
        ASSERT_TRUE(WriteRecordLog("old run\n"));
        // TRUE drops what the log held, even through a handle that is still open, so "old run" is
        // missing from the result. After the close, the plain write below appends instead.
        ASSERT_TRUE(WriteRecordLog("##### Build book start #####\n", TRUE));
        ASSERT_TRUE(WriteRecordLog("next\n"));
        WriteRecordLog(nullptr);
        ASSERT_TRUE(WriteRecordLog("appended\n"));
        WriteRecordLog(nullptr);
        EXPECT_EQ(ReadFileBytes(folder.File("Record.log")), "##### Build book start #####\nnext\nappended\n");
    }
    {
        TempDir locked;
        // Mode 0500 lets the folder be entered and listed but not written, so the log cannot be
        // created. This depends on the test running as a user bound by the mode bits, which root
        // is not.
        ASSERT_EQ(chmod(locked.Path().c_str(), 0500), 0);
        kelm::platform::ScopedProgramPath program(locked.Path());
        EXPECT_FALSE(WriteRecordLog("lost\n"));
        EXPECT_FALSE(WriteRecordLog("lost\n", TRUE));
        // Closing when no log is open counts as success.
        EXPECT_TRUE(WriteRecordLog(nullptr));
        EXPECT_EQ(GetFileAttributesA(locked.File("Record.log").c_str()), INVALID_FILE_ATTRIBUTES);
        // Gives the write bit back before the TempDir goes out of scope.
        chmod(locked.Path().c_str(), 0700);
    }
}

TEST(VersionTextTest, AProgramWithoutVersionHasNoVersionText)
{
    EXPECT_EQ(std::string(GetFileVersionText()), "");
    EXPECT_EQ(std::string(GetAppTitleVersion()), "");
}

}  // namespace
