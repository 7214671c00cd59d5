// Finding a file system again after an interrupted write, on the emulated drive: a disc
// made by genisoimage and left appendable, then a packet-written track holding a file, a
// temporary image built by the file system builder and its identification block, written
// by plain WRITE and SYNCHRONIZE CACHE commands. The recovery open takes up that image;
// the backward search steps as it should and crosses into the track before.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lib/disc/CCDFileSys.h"
#include "lib/disc/tests/DriveTestSupport.h"
#include "platform/ByteCodec.h"
#include "platform/WinFile.h"
#include "platform/scsi/EmulatedDisc.h"
#include "platform/testing/ScopedEmulatedDrive.h"
#include "platform/testing/TestSupport.h"

namespace {

using namespace kelm::disc;
using kelm::disc::testing::Ini;
using kelm::disc::testing::IsolatedDrives;
using kelm::disc::testing::SwitchScope;
using kelm::platform::EmulatedCommand;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;

constexpr DWORD kBlock = 2048;

/// The (LBA, read) of each READ the drive was sent, in order.
std::vector<std::pair<DWORD, bool>> Reads(const std::vector<EmulatedCommand>& log)
{
    std::vector<std::pair<DWORD, bool>> reads;
    for (const EmulatedCommand& c : log)
        if (c.cdb[0] == 0x28 || c.cdb[0] == 0xBE) reads.emplace_back(kelm::platform::LoadBe32(&c.cdb[2]), c.status == 0);
    return reads;
}

/// The names of a directory's live entries.
std::set<std::string> Entries(CCDFileSys& fileSys, CDFSFRM* fs, DWORD number)
{
    std::set<std::string> names;
    DIRRECFRM record{};
    FINDDATA* walk = fileSys.GetFirstDirectoryData(fs, number, 1, &record, nullptr);
    for (int more = walk != nullptr; more != 0; more = fileSys.GetNextDirectoryData(walk, &record))
        if (record.byIdLength > 1) names.insert(walk->szName);
    fileSys.CloseDirectoryData(walk);
    return names;
}

class CdfsRecoverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kelm::testing::HaveProgram("genisoimage")) GTEST_SKIP() << "genisoimage missing";
        const std::string tree = m_work.File("tree");
        std::filesystem::create_directories(tree + "/Book");
        // A file of 600 blocks puts readable blocks above address 450 in the first track.
        kelm::testing::WriteFileBytes(tree + "/Book/big.bin", std::string(600 * kBlock, 'b'));
        const std::string iso = m_work.File("first.iso");
        const auto run = RunCommand("genisoimage -J -quiet -o " + ShellQuote(iso) + " " + ShellQuote(tree) + " 2>&1");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        m_isoBlocks = DWORD(std::filesystem::file_size(iso) / kBlock);
        m_disc = m_work.File("disc");
        ASSERT_EQ(kelm::platform::ImportIso(m_disc, iso, true), "");
        std::filesystem::create_directories(m_workFolder);
    }

    void TearDown() override
    {
        if (m_fileSys && m_fs != nullptr) m_fileSys->CloseCDFS(&m_fs);
        m_fileSys.reset();
        m_drive.reset();
        if (!m_workFolder.empty() && std::filesystem::exists(m_workFolder)) {
            EXPECT_TRUE(std::filesystem::is_empty(m_workFolder)) << "work files left behind";
        }
    }

    /// A file system object on the drive over the disc folder, made anew.
    CCDFileSys& Mount(const kelm::platform::EmulatorFaults& faults = {})
    {
        if (m_fileSys && m_fs != nullptr) m_fileSys->CloseCDFS(&m_fs);
        m_fileSys.reset();
        m_drive.reset();
        kelm::platform::EmulatedIdentity identity;
        identity.faults = faults;
        m_drive = std::make_unique<kelm::testing::ScopedEmulatedDrive>('E', m_disc, identity);
        m_fileSys = std::make_unique<CCDFileSys>((m_workFolder + "/").c_str(), 2097152);
        EXPECT_EQ(m_fileSys->ConnectDrive('E'), 1);
        EXPECT_EQ(m_fileSys->DistinctionDriveType(nullptr, nullptr, nullptr, 1), 0);
        EXPECT_EQ(m_fileSys->DistinctionReadDisc(nullptr, nullptr), 0);
        return *m_fileSys;
    }

    void SendPacketParameters()
    {
        WRITEPARAM param = {};
        param.iWriteType = 0;
        param.iMultiSession = 3;
        param.iTrackMode = 5;
        param.iDataBlockType = 8;
        ASSERT_EQ(m_fileSys->SetWriteParameter(&param), 1);
    }

    /// Writes `blocks` at the next writable address as one packet; its first address.
    DWORD WritePacket(const std::vector<BYTE>& blocks)
    {
        int error = 0;
        const DWORD at = m_fileSys->GetNextWriteLBA(&error, 0);
        EXPECT_EQ(m_fileSys->WriteBlock(blocks.data(), at, WORD(blocks.size() / kBlock)), 1);
        EXPECT_EQ(m_fileSys->SynchronizeCache(), 1);
        return at;
    }

    /// The interrupted write: the disc's file system opened, a folder and a file added (its
    /// data in a packet of its own), the temporary image and then the identification block
    /// written, each as one packet. The identification block's address.
    DWORD WriteTemporaryImage()
    {
        CCDFileSys& fileSys = Mount();
        SendPacketParameters();
        int result = -1;
        m_fs = fileSys.OpenCDFS(nullptr, 1, &result);
        EXPECT_EQ(result, 0);
        if (m_fs == nullptr) return 0;
        std::vector<BYTE> data(kBlock, 0);
        std::copy_n("hello", 5, data.begin());
        CDWRITEFRM file;
        file.dwStart = WritePacket(data);
        file.dwWritten = 5;
        file.date = CurrentDateTimeS();
        EXPECT_EQ(fileSys.AddCDDirectory(m_fs, nullptr, "/Added", 0), 0);
        EXPECT_GE(fileSys.AddDirectoryRecord(m_fs, 1, "new.txt", 2, &file), 0);

        int error = 0;
        const DWORD image = fileSys.GetNextWriteLBA(&error, 0);
        const std::string mirrorPath = m_work.File("mirror");
        HANDLE mirror = CreateFileA(mirrorPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        EXPECT_EQ(fileSys.CreateCDFS(m_fs, nullptr, image, nullptr, nullptr, 0, 0, mirror), 0);
        CloseHandle(mirror);
        const std::string bytes = kelm::testing::ReadFileBytes(mirrorPath);
        EXPECT_EQ(WritePacket(std::vector<BYTE>(bytes.begin(), bytes.end())), image);
        std::vector<BYTE> id(kBlock, 0);
        EXPECT_EQ(fileSys.CreateTmpCDFSId(id.data(), 0, 0), 40);
        const DWORD at = WritePacket(id);
        fileSys.CloseCDFS(&m_fs);
        return at;
    }

    IsolatedDrives m_drives;
    kelm::testing::TempDir m_work;
    SwitchScope m_scope{Ini(0)};
    std::string m_workFolder = m_work.File("work");
    std::string m_disc;
    DWORD m_isoBlocks = 0;
    std::unique_ptr<kelm::testing::ScopedEmulatedDrive> m_drive;
    std::unique_ptr<CCDFileSys> m_fileSys;
    CDFSFRM* m_fs = nullptr;
};

TEST_F(CdfsRecoverTest, RestoreOpenTakesUpTheTemporaryImage)
{
    const DWORD id = WriteTemporaryImage();
    ASSERT_GT(id, 0u);
    // The packet-written track open, then closed (an invisible blank track after it, which
    // reports packet data as some drives do once packet parameters were sent).
    for (bool closeTrack : {false, true}) {
        SCOPED_TRACE(closeTrack ? "track closed" : "track open");
        kelm::platform::EmulatorFaults faults;
        faults.invisibleTrackShowsPacket = true;
        CCDFileSys& fileSys = Mount(faults);
        if (closeTrack) {
            SendPacketParameters();
            ASSERT_EQ(fileSys.TrackClose(2, 0), 1);
        }
        LONG previous = 0;
        int result = -1;
        m_fs = fileSys.OpenRestoreCDFS(nullptr, 1, &previous, &result);
        ASSERT_NE(m_fs, nullptr);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(previous, LONG(id));
        EXPECT_EQ(m_fs->byJoliet, 1);
        EXPECT_EQ(Entries(fileSys, m_fs, 1), (std::set<std::string>{"Added", "Book", "new.txt"}));
        EXPECT_GT(fileSys.GetJolietPathTableSize(), 8u);

        // The single examination judges the packet track, not the blank one after it.
        LONG given = LONG(id);
        DWORD count = 0;
        int error = 0;
        const DWORD next = fileSys.GetNextWriteLBA(&error, 0);
        EXPECT_EQ(fileSys.CheckTmpCDFS(next, 0, 0, &given, &count), 1);
        EXPECT_EQ(given, 0);
        EXPECT_EQ(count, 1u);
        fileSys.CloseCDFS(&m_fs);
    }
}

TEST_F(CdfsRecoverTest, BlankTrackReportingPacketDataIsNoRecoveryCopy)
{
    // genisoimage's session closed, the disc appendable: the last session holds only the
    // invisible track, which reports packet data once packet parameters were sent.
    kelm::platform::EmulatorFaults faults;
    faults.invisibleTrackShowsPacket = true;
    CCDFileSys& fileSys = Mount(faults);
    SendPacketParameters();
    int error = 0;
    const DWORD next = fileSys.GetNextWriteLBA(&error, 0);
    ASSERT_NE(next, 0xFFFFFFFF);
    LONG previous = 0;
    DWORD count = 0;
    fileSys.SetJolietPathTable(10, 1000);
    EXPECT_EQ(fileSys.CheckTmpCDFS(next, 0, 0, &previous, &count), 0);
    EXPECT_EQ(fileSys.GetJolietPathTableSize(), 0u);
    // The recovery open then takes the closed session as it stands.
    int result = -1;
    m_fs = fileSys.OpenRestoreCDFS(nullptr, 0, &previous, &result);
    ASSERT_NE(m_fs, nullptr);
    EXPECT_EQ(Entries(fileSys, m_fs, 1), std::set<std::string>{"Book"});
}

TEST_F(CdfsRecoverTest, BackwardSearchStepsAndCrossesIntoTheTrackBefore)
{
    const DWORD id = WriteTemporaryImage();
    ASSERT_GT(id, 0u);
    // An older identification block in the first track, on the 7-block grid the search
    // takes down from the track's last readable block.
    const DWORD older = m_isoBlocks - 1 - 7 * 10;
    ASSERT_GT(older, 450u);
    {
        std::vector<BYTE> block(kBlock, 0);
        EncodeIdentification(block, {20, 777, -5, 3});
        const std::string image = m_disc + "/disc.img";
        std::string bytes = kelm::testing::ReadFileBytes(image);
        std::copy(block.begin(), block.end(), bytes.begin() + ptrdiff_t(older) * kBlock);
        kelm::testing::WriteFileBytes(image, bytes);
    }
    CCDFileSys& fileSys = Mount();
    DISCINFO disc{};
    ASSERT_EQ(fileSys.ReadDiscInfo(&disc), 1);
    TRACKINFO second{};
    ASSERT_EQ(fileSys.ReadTrackInfo(&second, 2), 1);

    struct Case {
        const char* what;
        DWORD address;
        LONG previous;
        int found;
        LONG foundPrevious;
        DWORD foundCount;
        DWORD jolietSize;
    };
    const Case cases[] = {
        {"from the identification block's link blocks", id + 5, 0, 1, 0, 1, 0},
        {"from the track's first blocks into the first track", second.dwTrackStart + 3, 0, 1, -5, 3, 20},
        {"the given block itself leads further back", 0, LONG(id), 1, -5, 3, 20},
        {"at or below 450", 450, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fileSys.SetJolietPathTable(99, 99);
        m_drive->Drive().ClearLog();
        LONG previous = c.previous;
        DWORD count = 0;
        EXPECT_EQ(fileSys.CheckTmpCDFS(c.address, 0, 1, &previous, &count), c.found);
        EXPECT_EQ(previous, c.foundPrevious);
        EXPECT_EQ(count, c.foundCount);
        if (c.found == 0) {
            EXPECT_EQ(fileSys.GetJolietPathTableSize(), 0u);  // forgotten
            EXPECT_TRUE(Reads(m_drive->Drive().Log()).empty());
            continue;
        }
        if (c.jolietSize != 0) {
            EXPECT_EQ(fileSys.GetJolietPathTableSize(), c.jolietSize);
        }
        // Every step: 7 after a readable block, 1 after an unreadable one, except the one
        // jump from a track's first blocks to the last block of the track before.
        auto reads = Reads(m_drive->Drive().Log());
        ASSERT_GE(reads.size(), 2u);
        if (c.previous != 0) {
            // The given block first, then the search again from the block before it.
            EXPECT_EQ(reads[0].first, DWORD(c.previous));
            EXPECT_EQ(reads[1].first, DWORD(c.previous) - 1);
            reads.erase(reads.begin());
        }
        int jumps = 0;
        for (size_t i = 1; i < reads.size(); ++i) {
            const DWORD step = reads[i - 1].first - reads[i].first;
            if (step != (reads[i - 1].second ? 7u : 1u)) {
                ++jumps;
                EXPECT_EQ(reads[i - 1].first < second.dwTrackStart + 7, true) << reads[i - 1].first;
                EXPECT_LT(reads[i].first, second.dwTrackStart);
            }
        }
        EXPECT_LE(jumps, 1);
        EXPECT_TRUE(reads.back().second);
    }
}

}  // namespace
