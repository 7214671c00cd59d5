// The ripper's write thread against emulated drives: blocks go out whole, in fill order
// and at consecutive addresses, a failed write stops the rest, and two rippers on two
// drives keep their own threads.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/disc/CCDRipper.h"
#include "lib/disc/tests/DriveTestSupport.h"
#include "platform/testing/ScopedEmulatedDrive.h"

namespace {

using kelm::disc::testing::Ini;
using kelm::disc::testing::IsolatedDrives;
using kelm::disc::testing::SwitchScope;
using kelm::platform::EmulatedCommand;
using kelm::platform::EmulatorFaults;

constexpr DWORD kSector = 2048;

/// (LBA, blocks) of each WRITE (10) the drive was sent, in order.
std::vector<std::pair<DWORD, DWORD>> Writes(const std::vector<EmulatedCommand>& log)
{
    std::vector<std::pair<DWORD, DWORD>> writes;
    for (const EmulatedCommand& c : log)
        if (c.cdb[0] == 0x2A) writes.emplace_back(c.lba, c.blocks);
    return writes;
}

/// `bytes` bytes that differ from block to block and from `seed` to seed.
std::vector<BYTE> Pattern(size_t bytes, int seed)
{
    std::vector<BYTE> data(bytes);
    for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<BYTE>((i * 7 + i / 251 + seed * 13) | 1);
    return data;
}

/// One emulated drive over a blank CD-R, a ripper connected to it with its threads
/// started and set up for writing.
struct WritingDrive {
    WritingDrive(char letter, const std::string& folder)
        : folder(folder), drive(letter, folder), ripper(std::make_unique<CCDRipper>())
    {
        EXPECT_EQ(ripper->ConnectDrive(letter), 1);
        WRITEPARAM param = {};
        param.iWriteType = 1;
        param.iMultiSession = 3;
        param.iTrackMode = 4;
        param.iDataBlockType = 8;
        EXPECT_EQ(ripper->SetWriteParameter(&param), 1);
        EXPECT_EQ(ripper->InitCDRipper(), 1);
    }
    std::string Image() { return kelm::testing::ReadFileBytes(folder + "/disc.img"); }

    std::string folder;
    kelm::testing::ScopedEmulatedDrive drive;
    std::unique_ptr<CCDRipper> ripper;
};

class RipperWriteTest : public ::testing::Test {
protected:
    IsolatedDrives m_drives;
    kelm::testing::TempDir m_work;
    SwitchScope m_scope{Ini(0)};
};

TEST_F(RipperWriteTest, BlocksGoOutWholeInFillOrderWithTheirTailZeroed)
{
    WritingDrive d('E', m_work.File("disc"));
    WRITECACHE* ring = d.ripper->InitWriteCache(5, 10 * kSector, 0);
    ASSERT_NE(ring, nullptr);

    // Six full blocks of one byte leave every ring buffer dirty; then 25,000 bytes.
    const std::vector<BYTE> dirty(6 * 10 * kSector, 0xEE);
    ASSERT_EQ(d.ripper->WriteCDCacheData(ring, dirty.data(), static_cast<DWORD>(dirty.size()), 0), 1);
    const std::vector<BYTE> data = Pattern(25000, 1);
    ASSERT_EQ(d.ripper->WriteCDCacheData(ring, data.data(), static_cast<DWORD>(data.size()), 0), 1);
    d.ripper->ReleaseWriteCache(ring);  // flushes the 4,520 bytes left

    EXPECT_EQ(Writes(d.drive.Drive().Log()),
              (std::vector<std::pair<DWORD, DWORD>>{
                  {0, 10}, {10, 10}, {20, 10}, {30, 10}, {40, 10}, {50, 10}, {60, 10}, {70, 3}}));
    EXPECT_EQ(d.ripper->GetWrittenBlocks(), 73u);
    EXPECT_EQ(ring->dwNextAddress, 73u);
    d.ripper->ReleaseCDRipper();

    const std::string image = d.Image();
    ASSERT_GE(image.size(), 73 * kSector);
    EXPECT_EQ(image.substr(0, dirty.size()), std::string(dirty.size(), '\xEE'));
    EXPECT_EQ(image.substr(60 * kSector, data.size()), std::string(data.begin(), data.end()));
    EXPECT_EQ(image.substr(60 * kSector + data.size(), 1624), std::string(1624, '\0'));
}

TEST_F(RipperWriteTest, AFailedWriteStopsTheRestAndTheReleaseCompletes)
{
    WritingDrive d('E', m_work.File("disc"));
    EmulatorFaults faults;
    faults.writeErrorLba = 25;
    d.drive.Drive().SetFaults(faults);
    WRITECACHE* ring = d.ripper->InitWriteCache(5, 10 * kSector, 0);
    ASSERT_NE(ring, nullptr);

    const std::vector<BYTE> block = Pattern(10 * kSector, 2);
    int calls = 0;
    // The ring holds five blocks, so the failure is seen within a few more.
    while (calls < 40 && d.ripper->WriteCDCacheData(ring, block.data(), static_cast<DWORD>(block.size()), 0) == 1)
        ++calls;
    EXPECT_LT(calls, 40) << "the failure was never reported";
    EXPECT_GE(calls, 3);
    EXPECT_EQ(d.ripper->WriteCDCacheData(ring, block.data(), 1, 1), 0) << "the error stays latched";
    d.ripper->ReleaseWriteCache(ring);
    d.ripper->ReleaseCDRipper();

    EXPECT_EQ(Writes(d.drive.Drive().Log()), (std::vector<std::pair<DWORD, DWORD>>{{0, 10}, {10, 10}, {20, 10}}));
    EXPECT_EQ(d.ripper->GetWrittenBlocks(), 20u);
}

// Each ripper has its own write thread: both write at once, and releasing one while the
// other still writes leaves the other's data whole.
TEST_F(RipperWriteTest, TwoRippersOnTwoDrivesWriteAtOnce)
{
    WritingDrive first('E', m_work.File("first"));
    WritingDrive second('F', m_work.File("second"));
    constexpr DWORD kBytes = 37 * kSector + 100;
    const std::vector<BYTE> dataFirst = Pattern(kBytes, 3), dataSecond = Pattern(kBytes, 4);
    std::atomic<int> firstDone{0};

    auto write = [&](WritingDrive& d, const std::vector<BYTE>& data, int pieceBytes) {
        WRITECACHE* ring = d.ripper->InitWriteCache(5, 4 * kSector, 0);
        ASSERT_NE(ring, nullptr);
        for (DWORD at = 0; at < data.size(); at += pieceBytes) {
            const DWORD piece = std::min<DWORD>(pieceBytes, static_cast<DWORD>(data.size()) - at);
            ASSERT_EQ(d.ripper->WriteCDCacheData(ring, data.data() + at, piece, 0), 1);
        }
        d.ripper->ReleaseWriteCache(ring);
    };
    std::thread other([&] {
        write(first, dataFirst, 3000);
        first.ripper->ReleaseCDRipper();
        firstDone = 1;
    });
    write(second, dataSecond, 5000);
    other.join();
    EXPECT_EQ(firstDone, 1);
    second.ripper->ReleaseCDRipper();

    for (auto* d : {&first, &second}) {
        const auto& data = d == &first ? dataFirst : dataSecond;
        const std::string image = d->Image();
        ASSERT_GE(image.size(), data.size());
        EXPECT_EQ(image.substr(0, data.size()), std::string(data.begin(), data.end()));
        EXPECT_EQ(d->ripper->GetWrittenBlocks(), 38u);
    }
}

}  // namespace
