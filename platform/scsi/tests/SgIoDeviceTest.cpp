/*
 * Drives the SG_IO device without hardware by putting a fake in place of the system calls and a
 * temporary folder in place of sysfs. The fixture installs FakeSgIoSystem for the length of a
 * test; OpenSgIoDevice then opens through it, and each Execute ends in its Ioctl, which records
 * the request and returns the scripted answer. Tests set the answer fields before the call and
 * read the recorded ones after it. SysfsTree supplies the folders and links from which alignment,
 * bus and the list of drives are read.
 */
#include "platform/scsi/SgIoDevice.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <scsi/scsi.h>
#include <scsi/scsi_ioctl.h>
#include <scsi/sg.h>

#include <gtest/gtest.h>

#include "platform/WinError.h"
#include "platform/WinSync.h"
#include "platform/scsi/ScsiDrives.h"
#include "platform/testing/TestSupport.h"

namespace {

using kelm::platform::ScsiBus;
using kelm::platform::ScsiDirection;
using kelm::platform::ScsiResult;
namespace fs = std::filesystem;

// The kernel as the tests script it: opens fail with the errnos listed (0: success), SG_IO
// answers with the fields set here and keeps the header it was given.
class FakeSgIoSystem : public kelm::platform::SgIoSystem {
public:
    // The number of opens recorded so far picks the scripted error, and opens past the end of the
    // list succeed. With openErrors {EACCES}, the first open returns -1 with errno set and the
    // second returns descriptor 41. Clearing openFlags starts the count again.
    int Open(const char* path, int flags) noexcept override
    {
        // Taken before the flags are stored; afterwards the size would already point at the next
        // entry.
        const size_t call = openFlags.size();
        openFlags.push_back(flags);
        openedPath = path;
        const int error = call < openErrors.size() ? openErrors[call] : 0;
        if (error) {
            errno = error;
            return -1;
        }
        return 40 + static_cast<int>(call);
    }
    int Ioctl(int fd, unsigned long request, void* argument) noexcept override
    {
        if (request == SG_IO) {
            auto* header = static_cast<sg_io_hdr_t*>(argument);
            // The copy is made before any answer is written, so seen holds the header just as the
            // caller filled it in.
            seen = *header;
            // The header has only a pointer to the command bytes, which belong to the caller and
            // may be gone when the test looks, so the bytes are copied too.
            seenCdb.assign(header->cmdp, header->cmdp + header->cmd_len);
            // A failing ioctl returns with the header untouched, so a caller has no status or
            // sense to go by, only errno. The error applies to SG_IO alone; the two address
            // requests below still succeed.
            if (ioctlError) {
                errno = ioctlError;
                return -1;
            }
            header->status = status;
            header->host_status = hostStatus;
            header->driver_status = driverStatus;
            header->resid = residual;
            header->sb_len_wr = static_cast<unsigned char>(sense.size());
            // The copy is not limited by mx_sb_len, so a test must keep sense within the buffer
            // the device offers, which is 32 bytes.
            std::copy(sense.begin(), sense.end(), header->sbp);
            return 0;
        }
        if (request == SCSI_IOCTL_GET_IDLUN) {
            static_cast<int*>(argument)[0] = idLun;
            return 0;
        }
        if (request == SG_GET_SCSI_ID) {
            *static_cast<sg_scsi_id*>(argument) = scsiId;
            return 0;
        }
        // Any other request gets the error Linux gives for an ioctl that a file does not support.
        errno = ENOTTY;
        return -1;
    }
    // Calls are counted whatever the descriptor, so a test can tell that a device was released.
    void Close(int) noexcept override { ++closes; }
    std::string SysfsRoot() const override { return sysfs; }

    std::vector<int> openErrors;
    std::vector<int> openFlags;
    std::string openedPath;
    int closes = 0;
    sg_io_hdr_t seen = {};
    std::vector<BYTE> seenCdb;
    int ioctlError = 0;
    unsigned char status = 0;
    unsigned short hostStatus = 0, driverStatus = 0;
    int residual = 0;
    std::vector<BYTE> sense;
    int idLun = 0;
    sg_scsi_id scsiId = {};
    // A path that is not meant to exist, so a test that sets nothing here does not pick up the
    // drives of the machine it runs on.
    std::string sysfs = "/nonexistent-sysfs";
};

class SgIoDeviceTest : public ::testing::Test {
protected:
    // Opens read-write and drops both the error and the read-only flag, for tests that care only
    // about the device. The result is null on failure, so callers assert it before use.
    std::shared_ptr<kelm::platform::ScsiDevice> Open(const std::string& path = "/dev/sr0")
    {
        DWORD error = 0;
        bool readOnly = false;
        return kelm::platform::OpenSgIoDevice(path, true, &readOnly, &error);
    }
    FakeSgIoSystem m_system;
    // Declared after m_system, which makes it built later and destroyed earlier, so the installed
    // fake exists for as long as it is in use.
    kelm::platform::ScopedSgIoSystem m_seam{m_system};
};

// A refused read-write open is tried once more read-only, and for ENOENT as well as for EACCES and
// EROFS. When both fail, the caller gets the translated error. If read-only was asked for, there
// is a single open and no second try, as the flags lists show.
TEST_F(SgIoDeviceTest, OpensReadWriteThenReadOnly)
{
    struct Case {
        const char* name;
        bool readWrite;
        std::vector<int> errors;
        std::vector<int> flags;
        bool opens;
        bool readOnly;
        DWORD error;
    };
    // O_NONBLOCK lets Linux open a CD drive that has no disc in it, so both ways of opening must
    // carry it.
    const int rw = O_RDWR | O_NONBLOCK, ro = O_RDONLY | O_NONBLOCK;
    const Case cases[] = {
        {"read-write", true, {}, {rw}, true, false, 0},
        {"read-write refused", true, {EACCES}, {rw, ro}, true, true, 0},
        {"read-only medium", true, {EROFS}, {rw, ro}, true, true, 0},
        {"read only asked", false, {}, {ro}, true, true, 0},
        {"no such device", true, {ENOENT, ENOENT}, {rw, ro}, false, false, ERROR_FILE_NOT_FOUND},
        {"no access at all", true, {EACCES, EACCES}, {rw, ro}, false, false, ERROR_ACCESS_DENIED},
        {"no driver", false, {ENXIO}, {ro}, false, false, ERROR_DEV_NOT_EXIST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake picks errors by the number of recorded flags, so without this the second case
        // would start in the middle of its list.
        m_system.openFlags.clear();
        m_system.openErrors = c.errors;
        DWORD error = 0;
        bool readOnly = false;
        const auto device = kelm::platform::OpenSgIoDevice("/dev/sr0", c.readWrite, &readOnly, &error);
        EXPECT_EQ(m_system.openFlags, c.flags);
        EXPECT_EQ(device != nullptr, c.opens);
        // The read-only flag is compared only after success and the error only after failure; the
        // unused column in the table is a filler.
        if (c.opens) {
            EXPECT_EQ(readOnly, c.readOnly);
        } else {
            EXPECT_EQ(error, c.error);
        }
    }
}

// The time-out has a floor of 1000 ms: 0 and 10 both become 1000, while 3000 and 30720 pass
// unchanged. Direction None goes with length 0 and a null buffer, since Execute refuses data
// without a direction.
TEST_F(SgIoDeviceTest, FillsTheSgIoHeaderFromTheCommand)
{
    struct Case {
        ScsiDirection direction;
        size_t cdbLength;
        DWORD length;
        DWORD timeoutMs;
        int sgDirection;
        unsigned kernelTimeoutMs;
    };
    const Case cases[] = {
        {ScsiDirection::None, 6, 0, 0, SG_DXFER_NONE, 1000},       // 0 is no "kernel default" here
        {ScsiDirection::In, 10, 56, 10, SG_DXFER_FROM_DEV, 1000},  // tiny time-outs raised
        {ScsiDirection::Out, 12, 2048, 3000, SG_DXFER_TO_DEV, 3000},
        {ScsiDirection::In, 12, 2352, 30720, SG_DXFER_FROM_DEV, 30720},
    };
    const auto device = Open();
    ASSERT_TRUE(device);
    std::vector<BYTE> data(4096);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cdbLength);
        // All twelve bytes differ, so a shifted or shortened copy shows. The cases send the first
        // 6, 10 or 12 of them.
        BYTE cdb[12] = {0x28, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
        // The fake's answer fields are still zero here, which counts as good status, so Succeeded
        // has to hold.
        ASSERT_TRUE(device->Execute({cdb, c.cdbLength}, c.direction, c.length ? data.data() : nullptr, c.length,
                                    c.timeoutMs).Succeeded());
        EXPECT_EQ(m_system.seen.interface_id, 'S');
        EXPECT_EQ(m_system.seen.dxfer_direction, c.sgDirection);
        EXPECT_EQ(m_system.seen.cmd_len, c.cdbLength);
        EXPECT_EQ(m_system.seenCdb, std::vector<BYTE>(cdb, cdb + c.cdbLength));
        EXPECT_EQ(m_system.seen.mx_sb_len, 32);
        EXPECT_EQ(m_system.seen.dxfer_len, c.length);
        EXPECT_EQ(m_system.seen.dxferp, c.length ? data.data() : nullptr);
        EXPECT_EQ(m_system.seen.timeout, c.kernelTimeoutMs);
    }
}

// Two levels are kept apart. transportOk says that the command got to the device and back, and
// Succeeded also asks for good status, so check condition and busy are transported but not
// successful. Driver value 0x08 only accompanies sense data and is no failure; 0x18 leaves 0x10
// once that bit is taken off, and so counts as an I/O error.
TEST_F(SgIoDeviceTest, SucceedsOnlyOnGoodStatusWithoutHostOrDriverTrouble)
{
    struct Case {
        const char* name;
        int ioctlError;
        unsigned char status;
        unsigned short host, driver;
        bool transportOk, succeeded, timedOut;
        DWORD osError;
    };
    const Case cases[] = {
        {"good", 0, 0, 0, 0, true, true, false, 0},
        {"good with sense", 0, 0, 0, 0x08, true, true, false, 0},
        {"check condition", 0, 2, 0, 0x08, true, false, false, 0},
        {"busy", 0, 8, 0, 0, true, false, false, 0},
        {"host time-out", 0, 0, 0x03, 0, false, false, true, ERROR_SEM_TIMEOUT},
        {"driver time-out", 0, 0, 0, 0x06, false, false, true, ERROR_SEM_TIMEOUT},
        {"host error", 0, 0, 0x07, 0, false, false, false, ERROR_IO_DEVICE},
        {"driver bit besides sense", 0, 2, 0, 0x18, false, false, false, ERROR_IO_DEVICE},
        {"device gone", ENODEV, 0, 0, 0, false, false, false, ERROR_DEV_NOT_EXIST},
        {"no medium", ENOMEDIUM, 0, 0, 0, false, false, false, ERROR_NOT_READY},
        {"input/output error", EIO, 0, 0, 0, false, false, false, ERROR_IO_DEVICE},
        {"not a SCSI device", ENOTTY, 0, 0, 0, false, false, false, ERROR_NOT_SUPPORTED},
    };
    const auto device = Open();
    ASSERT_TRUE(device);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_system.ioctlError = c.ioctlError;
        m_system.status = c.status;
        m_system.hostStatus = c.host;
        m_system.driverStatus = c.driver;
        // The residual is handed on as it came, even though 100 is more than the 56 bytes asked
        // for.
        m_system.residual = 100;
        // The same 18 bytes of sense go with every case, good ones included, because sense must be
        // passed on whatever the status says.
        m_system.sense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0x00, 0, 0, 0, 0};
        BYTE cdb[6] = {0x12, 0, 0, 0, 56, 0};
        BYTE reply[56];
        const ScsiResult result = device->Execute(cdb, ScsiDirection::In, reply, sizeof reply, 3000);
        EXPECT_EQ(result.transportOk, c.transportOk);
        EXPECT_EQ(result.Succeeded(), c.succeeded);
        EXPECT_EQ(result.timedOut, c.timedOut);
        EXPECT_EQ(result.osError, c.osError);
        // After a failed ioctl the fake has written no answer, so there is nothing here to
        // compare.
        if (!c.ioctlError) {
            EXPECT_EQ(result.scsiStatus, c.status);
            EXPECT_EQ(result.residual, 100u);
            // Stops the test before the sense bytes are read if their number is wrong.
            ASSERT_EQ(result.senseLength, 18);
            EXPECT_EQ(result.sense[2], 0x05);
            EXPECT_EQ(result.sense[12], 0x24);
        }
    }
}

// A sysfs tree like the kernel's: links from block/ and class/scsi_generic/ into devices/.
class SysfsTree {
public:
    // Three devices that differ in what can be learnt from them. The real path of sr0 runs through
    // usb2 and that of sr1 through ata3, while sr10 has neither and also lacks an alignment file.
    // Parent folders are made before the links, as creating a link in a missing folder throws.
    SysfsTree()
    {
        const fs::path usbDevice = Root() / "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0";
        fs::create_directories(usbDevice / "block/sr0/queue");
        kelm::testing::WriteFileBytes((usbDevice / "block/sr0/queue/dma_alignment").string(), "511\n");
        fs::create_directories(Root() / "block");
        fs::create_symlink(usbDevice / "block/sr0", Root() / "block/sr0");

        const fs::path ataDevice = Root() / "devices/pci0000:00/0000:00:1f.2/ata3/host2/target2:0:0/2:0:0:0";
        fs::create_directories(ataDevice / "block/sr1/queue");
        kelm::testing::WriteFileBytes((ataDevice / "block/sr1/queue/dma_alignment").string(), "3\n");
        fs::create_symlink(ataDevice / "block/sr1", Root() / "block/sr1");
        fs::create_directories(ataDevice / "scsi_generic/sg1");
        // sg1 has no queue folder of its own; its alignment is reached through this link and then
        // block/sr1. The link points back to a folder above it, so a search that follows links
        // downwards here would go round in circles.
        fs::create_directory_symlink(ataDevice, ataDevice / "scsi_generic/sg1/device");
        fs::create_directories(Root() / "class/scsi_generic");
        fs::create_symlink(ataDevice / "scsi_generic/sg1", Root() / "class/scsi_generic/sg1");

        const fs::path plainDevice = Root() / "devices/platform/host0/target0:0:3/0:0:3:0";
        fs::create_directories(plainDevice / "block/sr10");
        fs::create_symlink(plainDevice / "block/sr10", Root() / "block/sr10");
        fs::create_directories(Root() / "block/sda");  // a disk: no drive
    }
    fs::path Root() const { return m_folder.Path(); }

private:
    kelm::testing::TempDir m_folder;
};

// An sr path gets its address from the packed number and an sg path from the structure, so the two
// are given different values. The folders of sr10 say host 0 and target 3, yet 6, 0, 0 is
// expected: the address comes from the ioctl and not from the path. Its missing alignment file
// gives a mask of 0.
TEST_F(SgIoDeviceTest, ReadsAlignmentAddressAndBusOnce)
{
    SysfsTree sysfs;
    m_system.sysfs = sysfs.Root().string();
    // The parts are packed one byte each, with the host on top, so the value is 0x06000000.
    m_system.idLun = 6 << 24 | 0 << 16 | 0 << 8 | 0;  // host 6, channel 0, LUN 0, target 0
    m_system.scsiId = {};
    m_system.scsiId.host_no = 2;
    m_system.scsiId.channel = 1;
    m_system.scsiId.scsi_id = 3;
    m_system.scsiId.lun = 0;
    struct Case {
        const char* path;
        WORD alignment;
        ScsiBus bus;
        BYTE host, channel, target;
    };
    const Case cases[] = {
        {"/dev/sr0", 511, ScsiBus::Usb, 6, 0, 0},
        {"/dev/sg1", 3, ScsiBus::Ide, 2, 1, 3},
        {"/dev/sr10", 0, ScsiBus::Scsi, 6, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto device = Open(c.path);
        ASSERT_TRUE(device);
        EXPECT_EQ(device->AlignmentMask(), c.alignment);
        EXPECT_EQ(device->Bus(), c.bus);
        EXPECT_EQ(device->Address().host, c.host);
        EXPECT_EQ(device->Address().channel, c.channel);
        EXPECT_EQ(device->Address().target, c.target);
    }
}

// With no drive file, letters are dealt from D in list order: D is sr0, E is sr1 and F is sr10.
// The sda folder and sg1 must not appear in the list.
TEST_F(SgIoDeviceTest, WithoutADriveFileEachSrDeviceGetsALetterFromD)
{
    SysfsTree sysfs;
    m_system.sysfs = sysfs.Root().string();
    EXPECT_EQ(kelm::platform::ListSgIoDrives(), (std::vector<std::string>{"/dev/sr0", "/dev/sr1", "/dev/sr10"}));

    kelm::testing::TempDir config;
    // The file is never created, so the variable names a missing file and the letters have to come
    // from the device list.
    kelm::testing::ScopedEnvironment noFile("KELM_DRIVES", config.File("none.ini").c_str());
    kelm::platform::ReloadScsiDrives();
    EXPECT_EQ(kelm::platform::ListScsiDriveLetters(), "DEF");
    const HANDLE drive = kelm::platform::OpenScsiDrive('f', TRUE);
    ASSERT_NE(drive, INVALID_HANDLE_VALUE);
    EXPECT_EQ(m_system.openedPath, "/dev/sr10");
    EXPECT_TRUE(kelm::platform::LookupScsiDevice(drive));
    EXPECT_TRUE(CloseHandle(drive));
    // The test keeps no pointer to the device, so closing the handle has to release it and close
    // the descriptor exactly once.
    EXPECT_EQ(m_system.closes, 1);
    kelm::platform::ReloadScsiDrives();
}

}  // namespace
