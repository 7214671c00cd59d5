// The device layer against SCSI units nobody here wrote: tgtd's iSCSI cd unit and, where
// the machine has one, a real drive.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/ByteCodec.h"
#include "platform/WinSync.h"
#include "platform/scsi/IscsiDevice.h"
#include "platform/scsi/ScsiDrives.h"
#include "platform/testing/IsoImage.h"
#include "platform/testing/TestSupport.h"
#include "platform/testing/TgtdTarget.h"

namespace {

using kelm::platform::ScsiDevice;
using kelm::platform::ScsiDirection;
using kelm::platform::ScsiResult;

// Bytes in one block, used for buffer sizes and offsets into the image. The capacity test checks
// that the unit reports the same size.
constexpr DWORD kBlock = 2048;

// READ(10) of `count` blocks from `lba`.
ScsiResult Read10(ScsiDevice& device, DWORD lba, WORD count, BYTE* out)
{
    // The address goes big-endian into bytes 2 to 5 and the block count into bytes 7 and 8; the
    // rest stays 0. For lba 4660 the address bytes are 00 00 12 34. The buffer must have room for
    // count * 2048 bytes.
    BYTE cdb[10] = {0x28};
    kelm::platform::StoreBe32(cdb + 2, lba);
    kelm::platform::StoreBe16(cdb + 7, count);
    return device.Execute(cdb, ScsiDirection::In, out, count * kBlock, 30000);
}

// One iSCSI unit serves the whole suite, while each test gets a drive file, handle and device of
// its own. The path is the one the program uses: a letter in the file leads to a URL, and opening
// the letter connects to it.
class TgtdDriveTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_unit = new kelm::testing::TgtdIsoUnit;
        // Kept so that SetUp can skip each test with the reason when the unit could not be
        // started.
        s_why = s_unit->Why();
        s_iso = s_unit->Iso();
    }
    static void TearDownTestSuite()
    {
        delete s_unit;
        s_unit = nullptr;
    }

    // The order matters: the file must be written before the variable names it, and the mapping
    // must be read again before G is opened.
    void SetUp() override
    {
        // Nothing has been built at this point, but TearDown still runs after a skip. It must
        // therefore cope with a null device and an invalid handle.
        if (!s_why.empty()) GTEST_SKIP() << s_why;
        m_driveFile = std::make_unique<kelm::testing::TempDir>();
        const std::string path = m_driveFile->File("drives.ini");
        kelm::testing::WriteFileBytes(path, "[Drives]\nG=" + s_unit->Url() + "\n");
        m_variable = std::make_unique<kelm::testing::ScopedEnvironment>("KELM_DRIVES", path.c_str());
        kelm::platform::ReloadScsiDrives();
        m_handle = kelm::platform::OpenScsiDrive('g', TRUE);
        ASSERT_NE(m_handle, INVALID_HANDLE_VALUE) << GetLastError();
        m_device = kelm::platform::LookupScsiDevice(m_handle);
        ASSERT_TRUE(m_device);
    }
    void TearDown() override
    {
        // The test's share is dropped first, so that it does not keep the device alive past the
        // closing of its handle.
        m_device.reset();
        if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
        kelm::platform::ReloadScsiDrives();
    }

    static inline kelm::testing::TgtdIsoUnit* s_unit = nullptr;
    static inline std::string s_iso;
    static inline std::string s_why;
    std::unique_ptr<kelm::testing::TempDir> m_driveFile;
    std::unique_ptr<kelm::testing::ScopedEnvironment> m_variable;
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    std::shared_ptr<ScsiDevice> m_device;
};

// Compares the unit with the image file it serves, so the expected bytes do not depend on the
// device layer.
TEST_F(TgtdDriveTest, AnswersInquiryCapacityAndEveryBlockOfTheImage)
{
    BYTE inquiry[6] = {0x12, 0, 0, 0, 56, 0};
    BYTE identity[56] = {};
    ASSERT_TRUE(m_device->Execute(inquiry, ScsiDirection::In, identity, sizeof identity, 3000).Succeeded());
    EXPECT_EQ(identity[0], 5);           // CD/DVD device
    EXPECT_EQ(identity[1] & 0x80, 0x80);  // removable

    const std::string iso = kelm::testing::ReadFileBytes(s_iso);
    // A remainder would be lost in the division below, and the end of the image would go unread.
    ASSERT_EQ(iso.size() % kBlock, 0u);
    const DWORD blocks = static_cast<DWORD>(iso.size() / kBlock);
    BYTE capacityCdb[10] = {0x25};
    BYTE capacity[8] = {};
    ASSERT_TRUE(m_device->Execute(capacityCdb, ScsiDirection::In, capacity, 8, 3000).Succeeded());
    // READ CAPACITY gives the address of the last block and not the number of blocks, hence the
    // minus one.
    EXPECT_EQ(kelm::platform::LoadBe32(capacity), blocks - 1);
    EXPECT_EQ(kelm::platform::LoadBe32(capacity + 4), kBlock);

    std::vector<BYTE> data(16 * kBlock);
    for (DWORD lba = 0; lba < blocks; lba += 16) {
        // The last read takes what is left: an image of 35 blocks is read as 16, 16 and 3.
        const WORD count = static_cast<WORD>(std::min<DWORD>(16, blocks - lba));
        SCOPED_TRACE(lba);
        ASSERT_TRUE(Read10(*m_device, lba, count, data.data()).Succeeded());
        // Only the bytes of this read are compared, since after a short read the buffer still
        // holds older data behind them. Giving the length also keeps zero bytes in the string.
        ASSERT_EQ(std::string(reinterpret_cast<char*>(data.data()), count * kBlock), iso.substr(lba * kBlock, count * kBlock));
    }
}

// Thread t starts at block t and moves on by 8, reading two blocks each time, so neighbouring
// threads overlap by one block: thread 0 reads 0 and 1 while thread 1 reads 1 and 2.
TEST_F(TgtdDriveTest, EightThreadsOnOneDeviceGetTheirOwnBlocks)
{
    const std::string iso = kelm::testing::ReadFileBytes(s_iso);
    const DWORD blocks = static_cast<DWORD>(iso.size() / kBlock);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (DWORD t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            std::vector<BYTE> data(2 * kBlock);
            // The condition keeps both blocks inside the image. With 10 blocks, thread 0 reads at
            // 0 and 8, but thread 1 stops after 1 because 9 + 2 is more than 10.
            for (DWORD lba = t; lba + 2 <= blocks; lba += 8) {
                // A failed read is not compared, because the buffer would still hold the previous
                // blocks, so each read adds at most one to the count.
                if (!Read10(*m_device, lba, 2, data.data()).Succeeded() ||
                    std::string(reinterpret_cast<char*>(data.data()), data.size()) != iso.substr(lba * kBlock, 2 * kBlock))
                    ++wrong;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
}

// Depends on the machine: without the device node, or if it cannot be opened, the test is skipped
// and not failed. INQUIRY needs no disc in the drive.
TEST(RealDriveTest, DevSr0AnswersInquiry)
{
    struct stat status;
    if (::stat("/dev/sr0", &status) != 0) GTEST_SKIP() << "no /dev/sr0 on this machine";
    kelm::testing::TempDir folder;
    const std::string path = folder.File("drives.ini");
    kelm::testing::WriteFileBytes(path, "[Drives]\nD=/dev/sr0\n");
    kelm::testing::ScopedEnvironment variable("KELM_DRIVES", path.c_str());
    kelm::platform::ReloadScsiDrives();
    const HANDLE drive = kelm::platform::OpenScsiDrive('D', TRUE);
    if (drive == INVALID_HANDLE_VALUE) GTEST_SKIP() << "/dev/sr0 does not open here: error " << GetLastError();
    BYTE cdb[6] = {0x12, 0, 0, 0, 36, 0};
    BYTE identity[36] = {};
    const ScsiResult result = kelm::platform::LookupScsiDevice(drive)->Execute(cdb, ScsiDirection::In, identity, 36, 3000);
    // The handle is closed before the result is asserted, as a failed assertion leaves the test at
    // once. The result is a value and does not need the device any more.
    CloseHandle(drive);
    kelm::platform::ReloadScsiDrives();
    ASSERT_TRUE(result.Succeeded()) << "os error " << result.osError;
    // The low five bits hold the device type, 5 for CD/DVD; the upper three are a qualifier and
    // are masked off.
    EXPECT_EQ(identity[0] & 0x1F, 5);
}

}  // namespace

namespace {

// The unit goes away under an open drive: its commands fail with an OS error, never hang.
TEST(TgtdVanishingTest, CommandsToAUnitThatWentAwayFail)
{
    kelm::testing::TempDir folder;
    kelm::testing::WriteIsoSourceTree(folder.File("src"), 4096);
    const std::string iso = folder.File("disc.iso");
    if (const std::string why = kelm::testing::MakeIsoImage(kelm::testing::IsoTool::Genisoimage, folder.File("src"), iso);
        !why.empty())
        GTEST_SKIP() << why;
    // Held by pointer so that the target can be ended in the middle of the test while the drive is
    // still open.
    auto target = std::make_unique<kelm::testing::TgtdTarget>(iso);
    if (!target->Ok()) GTEST_SKIP() << target->Why();
    // The URL is copied into the function, so it does not depend on the target object, which goes
    // away before the registration does.
    kelm::platform::ScopedScsiDrive drive('V', [url = target->Url()](bool, bool*, DWORD* error) {
        return kelm::platform::OpenIscsiDevice(url, error);
    });
    const HANDLE handle = kelm::platform::OpenScsiDrive('V', TRUE);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    const auto device = kelm::platform::LookupScsiDevice(handle);
    BYTE ready[6] = {0x00};
    // Asks only whether the command got through. A unit may answer its first TEST UNIT READY with
    // a check condition, and that is still a working connection.
    EXPECT_TRUE(device->Execute(ready, ScsiDirection::None, nullptr, 0, 2000).transportOk);
    target.reset();
    // The device object is still held and its handle still open; only the other end has gone. The
    // same command that got through before must now come back with an OS error.
    const ScsiResult gone = device->Execute(ready, ScsiDirection::None, nullptr, 0, 2000);
    EXPECT_FALSE(gone.transportOk);
    EXPECT_NE(gone.osError, 0u);
    CloseHandle(handle);
}

}  // namespace
