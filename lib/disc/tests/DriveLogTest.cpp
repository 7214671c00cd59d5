// The drive layer's log file.
#include <unistd.h>

#include <gtest/gtest.h>

#include "lib/disc/CTmkDebugFile.h"
#include "platform/Module.h"
#include "platform/testing/TestSupport.h"

namespace {

using kelm::testing::ReadFileBytes;

// Pins down the drive log's contract: starts and stops nest by count, text reaches the file byte
// for byte, and a file that cannot be opened leaves the log closed. The log's state is static and
// shared by the tests, so each one has to balance its starts with stops, or the next would begin
// with an open log. Contents are compared after the last stop.
bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

TEST(DriveLogTest, StartsAndStopsAreCountedAndLinesAreRawBytes)
{
    kelm::testing::TempDir folder;
    const std::string path = folder.File("WinTDC.txt");
    CTmkDebugFile::StartDebugFile(path.c_str());
    CTmkDebugFile::StartDebugFile(path.c_str());
    CTmkDebugFile::OutputDebugStringA("ConnectDrive(E) OK!!\r\n");
    CTmkDebugFile::StopDebugFile();
    EXPECT_NE(CTmkDebugFile::CheckLog(), 0) << "two starts, one stop: still open";
    // One start is still outstanding (2 - 1 = 1), so this text is written, and no line end is
    // added to it.
    CTmkDebugFile::OutputDebugStringA("no line end");
    CTmkDebugFile::StopDebugFile();
    EXPECT_EQ(CTmkDebugFile::CheckLog(), 0);
    CTmkDebugFile::OutputDebugStringA("after the last stop\r\n");
    CTmkDebugFile::StopDebugFile();  // one stop too many changes nothing
    EXPECT_EQ(ReadFileBytes(path), "ConnectDrive(E) OK!!\r\nno line end");

    {
        CTmkDebugFile log(path.c_str());  // a restart truncates
        CTmkDebugFile::OutputDebugStringA("second run\r\n");
    }
    EXPECT_EQ(ReadFileBytes(path), "second run\r\n");
}

TEST(DriveLogTest, AFileThatCannotBeMadeLeavesTheLogClosed)
{
    kelm::testing::TempDir folder;
    // The folder "missing" is never created, so opening a file inside it fails.
    const std::string path = folder.File("missing/WinTDC.txt");
    CTmkDebugFile::StartDebugFile(path.c_str());
    EXPECT_EQ(CTmkDebugFile::CheckLog(), 0);
    CTmkDebugFile::OutputDebugStringA("ignored\r\n");
    EXPECT_FALSE(Exists(path));
    CTmkDebugFile::StartDebugFile(folder.File("later.txt").c_str());  // the failed start was not counted
    EXPECT_NE(CTmkDebugFile::CheckLog(), 0);
    CTmkDebugFile::StopDebugFile();
    EXPECT_EQ(CTmkDebugFile::CheckLog(), 0);
}

TEST(DriveLogTest, WithoutAPathTheLogIsBesideTheProgram)
{
    kelm::testing::TempDir folder;
    // Stands in for the program's folder, so the default file name lands in the temporary folder.
    kelm::platform::ScopedProgramPath program(folder.Path());
    CTmkDebugFile::StartDebugFile(nullptr);
    CTmkDebugFile::OutputDebugStringA("here\r\n");
    CTmkDebugFile::StopDebugFile();
    EXPECT_EQ(ReadFileBytes(folder.File("tdfDebug.txt")), "here\r\n");
}

}  // namespace
