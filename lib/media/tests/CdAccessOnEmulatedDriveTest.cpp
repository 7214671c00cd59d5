// The CD medium over the real disc file system on the emulated drive: a disc xorriso made
// opens, lists, reads and answers attributes as the scripted disc of the other medium
// tests does; a book written on a blank disc is kept over an interruption, its session
// closed and the disc erased; a drive that is not there fails to open cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "lib/disc/tests/DriveTestSupport.h"
#include "lib/media/CKelmCdAccess.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/scsi/EmulatedDisc.h"
#include "platform/testing/ScopedEmulatedDrive.h"
#include "platform/testing/TestSupport.h"

namespace {

using kelm::disc::testing::Ini;
using kelm::disc::testing::IsolatedDrives;
using kelm::disc::testing::SwitchScope;
using kelm::media::InvalidStream;

// Makes repeatable test data. Without the i / 307 term the bytes would repeat after 256, and a
// 2048-byte sector read from the wrong place would look right. For seed 1, byte 0 is 7 and byte
// 307 is (5219 + 7 + 1) & 0xFF = 107.
std::string Bytes(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 17 + seed * 7 + i / 307) & 0xFF);
    return bytes;
}

// The drives and media are locals of the tests, so they are destroyed before these members and the
// temporary folder outlasts the disc image kept in it.
class CdAccessOnEmulatedDriveTest : public ::testing::Test {
protected:
    IsolatedDrives m_drives;
    kelm::testing::TempDir m_work;
    SwitchScope m_scope{Ini(0)};
};

TEST_F(CdAccessOnEmulatedDriveTest, AnXorrisoDiscOpensListsAndReads)
{
    // Without the external program the test is skipped, not failed.
    if (!kelm::testing::HaveProgram("xorriso")) GTEST_SKIP() << "xorriso missing";
    const std::map<std::string, std::string> files = {
        {"BOOK/ncc.html", Bytes(5000, 1)}, {"BOOK/a.mp3", Bytes(100000, 2)}, {"BOOK/empty.txt", ""}, {"top.txt", Bytes(3, 3)}};
    const std::string tree = m_work.File("tree");
    for (const auto& [path, bytes] : files) {
        std::filesystem::create_directories(std::filesystem::path(tree + "/" + path).parent_path());
        kelm::testing::WriteFileBytes(tree + "/" + path, bytes);
    }
    const std::string iso = m_work.File("book.iso");
    // The -J option adds the Joliet names, which keep lower case as the listing below expects.
    // Messages are redirected to standard output so that a failure can show them.
    const auto made = kelm::testing::RunCommand("xorriso -as mkisofs -J -quiet -o " + kelm::testing::ShellQuote(iso) + " " +
                                                kelm::testing::ShellQuote(tree) + " 2>&1");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // An empty string means success; otherwise the text tells what went wrong. The import has to
    // come before the drive is set up on the same folder.
    ASSERT_EQ(kelm::platform::ImportIso(m_work.File("disc"), iso, false), "");
    kelm::testing::ScopedEmulatedDrive drive('E', m_work.File("disc"));
    std::filesystem::create_directories(m_work.File("work"));

    CKelmCdAccess cd("E:", m_work.File("work").c_str());
    ASSERT_EQ(cd.Open(3, nullptr), 1);
    EXPECT_EQ(cd.IsOpenedDrive(), 1);

    // The folder lists "." and "..", then its entries.
    WIN32_FIND_DATAA data{};
    IKelmFileStream* search = cd.FindFirstFileA("E:\\BOOK\\*.*", &data);
    ASSERT_NE(search, InvalidStream());
    std::map<std::string, DWORD> listed;
    // The first entry came with FindFirstFileA, so it is recorded before the next is requested.
    do {
        listed[data.cFileName] = data.nFileSizeLow;
        // The ".." entry has the plain directory attribute, unlike the folder itself, which is
        // also read-only when asked for by name below.
        if (std::string(data.cFileName) == "..") {
            EXPECT_EQ(data.dwFileAttributes, DWORD(FILE_ATTRIBUTE_DIRECTORY));
        }
    } while (search->FindNextFileA(&data));
    EXPECT_EQ(cd.FindClose(search), 1);
    // Comparing maps leaves the order of the entries open. The file top.txt must be missing, as it
    // lies outside the folder.
    EXPECT_EQ(listed, (std::map<std::string, DWORD>{{".", 0}, {"..", 0}, {"a.mp3", 100000}, {"empty.txt", 0}, {"ncc.html", 5000}}));

    // Every file reads back whole.
    for (const auto& [path, bytes] : files) {
        std::string name = "E:\\" + path;
        std::replace(name.begin(), name.end(), '/', '\\');
        IKelmFileStream* file = cd.CreateFileA(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, InvalidStream()) << name;
        EXPECT_EQ(file->GetFileSize(nullptr), bytes.size());
        // 7,000 is no multiple of the 2048-byte sector, so reads start and end inside sectors. The
        // 100,000 bytes take 14 full reads and one of 2,000, then a read of 0 ends the loop.
        std::string all, piece(7000, '\0');
        DWORD read = 0;
        while (file->ReadFile(piece.data(), DWORD(piece.size()), &read) && read != 0) all.append(piece.data(), read);
        // Compared as a truth value, so a mismatch does not print the whole file content.
        EXPECT_TRUE(all == bytes) << name;
        EXPECT_EQ(cd.CloseHandle(file), 1);
    }

    EXPECT_EQ(cd.GetFileAttributesA("E:\\BOOK"), DWORD(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
    // The disc holds this file as ncc.html, so look-ups ignore case.
    EXPECT_EQ(cd.GetFileAttributesA("E:\\BOOK\\NCC.HTML"), DWORD(FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(cd.GetFileAttributesA("E:\\BOOK\\none.html"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(cd.CreateFileA("E:\\BOOK\\none.html", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), InvalidStream());
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    // The medium keeps an error state of its own besides the last error, and a failed open has to
    // set both.
    EXPECT_EQ(cd.GetErrorState(), CKelmCdAccess::ErrorState::FileNotFound);
    char version[64] = {};
    EXPECT_EQ(cd.GetDriveVersion(version, sizeof version), 1);
    EXPECT_EQ(std::string(version).substr(0, 4), "KELM");
    EXPECT_EQ(cd.Close(0), 1);
    EXPECT_EQ(cd.IsOpenedDrive(), 0);
}

TEST_F(CdAccessOnEmulatedDriveTest, ABookWrittenOnABlankDiscIsKeptOverAnInterruptionClosedAndErased)
{
    kelm::platform::EmulatedIdentity identity;
    // A rewritable disc is needed because the test ends by erasing it.
    identity.disc = kelm::platform::DiscType::CdRw;
    kelm::testing::ScopedEmulatedDrive drive('E', m_work.File("disc"), identity);
    std::filesystem::create_directories(m_work.File("work"));
    // Enough data that the recovery copy lies where the disc layer looks for one.
    const std::map<std::string, std::string> files = {
        {"E:\\BOOK\\ncc.html", Bytes(5000, 4)}, {"E:\\BOOK\\a.mp3", Bytes(1 << 20, 5)}, {"E:\\BOOK\\empty.txt", ""}};
    // Checks the files through whichever opening of the medium is current. A failing ASSERT leaves
    // this lambda, not the test.
    const auto readBack = [&](CKelmCdAccess& cd) {
        for (const auto& [name, bytes] : files) {
            IKelmFileStream* file = cd.CreateFileA(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(file, InvalidStream()) << name;
            std::string all, piece(9000, '\0');
            DWORD read = 0;
            while (file->ReadFile(piece.data(), DWORD(piece.size()), &read) && read != 0) all.append(piece.data(), read);
            EXPECT_TRUE(all == bytes) << name;
            EXPECT_EQ(cd.CloseHandle(file), 1);
        }
    };

    CKelmCdAccess cd("E:", m_work.File("work").c_str());
    ASSERT_EQ(cd.Open(3, nullptr), 1);
    EXPECT_EQ(cd.CreateDirectoryA("E:\\BOOK", nullptr), 1);
    for (const auto& [name, bytes] : files) {
        IKelmFileStream* file = cd.CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(file, InvalidStream()) << name;
        // The 1,048,576 bytes of a.mp3 go out as 34 pieces of 30,000 and one of 28,576. For the
        // empty file the loop does not run, so opening and closing alone must create it.
        for (size_t at = 0; at < bytes.size(); at += 30000) {
            DWORD written = 0;
            const DWORD piece = DWORD(std::min<size_t>(30000, bytes.size() - at));
            ASSERT_EQ(file->WriteFile(bytes.data() + at, piece, &written), 1);
            EXPECT_EQ(written, piece);
        }
        EXPECT_EQ(cd.CloseHandle(file), 1);
    }
    ULARGE_INTEGER caller{}, total{}, free{};
    EXPECT_NE(cd.GetDiskFreeSpaceExA("E:\\", &caller, &total, &free), 0);
    EXPECT_GE(total.QuadPart, ULONGLONG(1 << 20));
    EXPECT_GT(free.QuadPart, 0u);
    // Closed without closing the session: the recovery copy keeps the book.
    EXPECT_EQ(cd.Close(0), 1);

    ASSERT_EQ(cd.Open(3, nullptr), 1);
    readBack(cd);
    // The first read-back used the recovery copy. Closing the session and opening again repeats
    // the check on the finished session.
    EXPECT_EQ(cd.CloseSession(0), 1);
    EXPECT_EQ(cd.Close(0), 1);
    ASSERT_EQ(cd.Open(3, nullptr), 1);
    readBack(cd);
    EXPECT_EQ(cd.Close(0), 1);

    // Erasing is called with the medium closed. The next check asks the emulated disc itself, not
    // the medium.
    EXPECT_EQ(cd.EraseCD(1), 1);
    EXPECT_TRUE(drive.Drive().Disc().Blank());
}

TEST_F(CdAccessOnEmulatedDriveTest, OpeningADriveThatIsNotThereFailsCleanly)
{
    // The capture starts before the medium exists so that it catches what the failed opening
    // traces.
    kelm::platform::TraceCapture trace;
    CKelmCdAccess cd("Q:", m_work.Path().c_str());
    EXPECT_EQ(cd.Open(3, nullptr), 0);
    EXPECT_EQ(cd.IsOpenedDrive(), 0);
    EXPECT_TRUE(trace.Contains("@CKelmCdAccess::OpenDrive -1"));
    // After the failed opening even the root has no attributes, and erasing reports failure too.
    EXPECT_EQ(cd.GetFileAttributesA("Q:\\"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(cd.EraseCD(0), 0);
}

}  // namespace
