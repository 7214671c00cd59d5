// The drive control object: connecting, commands under its lock, the busy-write retry and
// its bound, identity completion of a search, and two objects reading on two threads.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/disc/CTmkDataConvert.h"
#include "lib/disc/CTmkDriveCtrl.h"
#include "lib/disc/tests/DriveTestSupport.h"
#include "platform/Registry.h"
#include "platform/Trace.h"
#include "platform/scsi/EmulatedDisc.h"
#include "platform/testing/FakeAspiManager.h"
#include "platform/testing/IsoImage.h"
#include "platform/testing/ScopedEmulatedDrive.h"

namespace {

using kelm::disc::testing::EmulatedDriveFile;
using kelm::disc::testing::Ini;
using kelm::disc::testing::IsolatedDrives;
using kelm::disc::testing::SwitchScope;
using kelm::platform::EmulatedCommand;
using Bytes = std::vector<BYTE>;

// Counts attempts and not successes: a write that the drive turned away as busy is in the log as
// well, with its sense. Each entry must hold at least the opcode byte.
int Count(const std::vector<EmulatedCommand>& log, BYTE opcode)
{
    return static_cast<int>(
        std::count_if(log.begin(), log.end(), [opcode](const EmulatedCommand& c) { return c.cdb[0] == opcode; }));
}

TEST(DriveCtrlTest, ConnectingKeepsOneDrive)
{
    IsolatedDrives drives;
    kelm::testing::TempDir discs;
    kelm::testing::ScopedEmulatedDrive d('D', discs.File("d")), e('E', discs.File("e"));
    SwitchScope scope(Ini(0));

    CTmkDriveCtrl none;
    // An object without a drive reports 5 as its last error, and it does so again after
    // DisconnectDrive further down.
    EXPECT_EQ(none.GetDriveLastError(), 5u);
    EXPECT_EQ(none.ConnectCheckDrive(), 0);
    EXPECT_EQ(none.GetDeviceInterface(), kTdcDriveUnknown);
    INQFORM inquiry = {};
    EXPECT_EQ(none.GetInquiry(&inquiry), 0);
    TDC_DRIVE_CMDINFO cmd = {};
    EXPECT_EQ(none.ExecuteCommand(&cmd, 0), 0);
    EXPECT_EQ(none.ConnectDrive('Q', 15), 0) << "no drive of that letter";
    EXPECT_EQ(none.ConnectCheckDrive(), 0);

    CTmkDriveCtrl onE, onD;
    ASSERT_EQ(onE.ConnectDrive('E', 15), 1);
    ASSERT_EQ(onD.ConnectDrive('D', 15), 1);
    EXPECT_EQ(onE.GetDeviceInterface(), kTdcDriveAtapi);
    // The log is cleared after the connection, so an INQUIRY counted from here on would mean that
    // E had been connected anew.
    e.Drive().ClearLog();
    EXPECT_EQ(onE.ConnectDrive('E', 15), 1);
    EXPECT_EQ(onE.ConnectDrive('e', 15), 1);
    EXPECT_EQ(Count(e.Drive().Log(), 0x12), 0) << "no new connection, so no INQUIRY";
    // Asking for the drive already held succeeds, in either case of the letter, but another drive
    // is refused until DisconnectDrive has been called. The form that takes an address follows the
    // same rule.
    EXPECT_EQ(onD.ConnectDrive('E', 15), 0);
    EXPECT_EQ(onD.ConnectDrive(0, 0, 0, 15), 0) << "connected already";
    ASSERT_EQ(onD.GetInquiry(&inquiry), 1) << "still D";
    // The INQUIRY just sent by onD must not show up at E, which confirms that the refused calls
    // left its connection on D.
    EXPECT_EQ(Count(e.Drive().Log(), 0x12), 0);

    {
        // The object is destroyed at the end of the block. If that shut down the shared
        // transports, the GetInquiry that follows would fail.
        CTmkDataConvert mapping;  // a user of the transports coming and going
    }
    EXPECT_EQ(onD.GetInquiry(&inquiry), 1) << "the transports stay for the other users";

    onD.DisconnectDrive();
    EXPECT_EQ(onD.GetDriveLastError(), 5u);
    EXPECT_EQ(onD.ConnectDrive('E', 15), 1) << "free again";
    onD.SetDriveLastError(0);
    EXPECT_EQ(onD.GetDriveLastError(), 0u);
}

TEST(DriveCtrlTest, CallerBuiltCommandsMoveTheirData)
{
    IsolatedDrives drives;
    kelm::testing::TempDir disc;
    kelm::platform::EmulatedIdentity identity;
    identity.product = "CALLER BUILT";
    kelm::testing::ScopedEmulatedDrive e('E', disc.Path(), identity);
    SwitchScope scope(Ini(0));
    CTmkDriveCtrl drive;
    ASSERT_EQ(drive.ConnectDrive('E', 2), 1);

    BYTE own[56];
    // The fill differs from a real reply, so the product text found below must have been copied
    // into this buffer by the command.
    std::memset(own, 0xEE, sizeof own);
    TDC_DRIVE_CMDINFO cmd = {};
    cmd.byDirection = kTdcDataIn;
    cmd.dwDataLength = sizeof own;
    cmd.pbBuffer = own;
    cmd.byCdbLength = 6;
    const BYTE inquiry[6] = {0x12, 0, 0, 0, 56, 0};
    std::memcpy(cmd.byCdb, inquiry, sizeof inquiry);
    ASSERT_EQ(drive.ExecuteCommand(&cmd, 0), 1);
    // The pointer is compared as well as the contents: whatever buffer is used during the
    // transfer, the caller must get its own pointer back with the data in it.
    EXPECT_EQ(cmd.pbBuffer, own) << "the caller's buffer is put back";
    // The product field starts at offset 16 of the INQUIRY data, and "CALLER BUILT" is 12
    // characters long.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(own) + 16, 12), "CALLER BUILT");

    // Data to the drive: an inactivity page by MODE SELECT, read back through a wrapper.
    BYTE page[16] = {0, 14, 0, 0, 0, 0, 0, 0, 0x0D, 6, 0, 5, 0, 60, 0, 75};
    // Clearing the structure drops the status and sense of the INQUIRY, so nothing of it is
    // carried into the next command.
    cmd = {};
    cmd.byDirection = kTdcDataOut;
    cmd.dwDataLength = sizeof page;
    cmd.pbBuffer = page;
    cmd.byCdbLength = 10;
    // 0x10 in byte 1 says that the data has the standard page format. Byte 8 is the low byte of
    // the parameter length, here 16: a header of 8 bytes and a page of 8.
    const BYTE select[10] = {0x55, 0x10, 0, 0, 0, 0, 0, 0, sizeof page, 0};
    std::memcpy(cmd.byCdb, select, sizeof select);
    // The first two bytes hold the mode data length, 14, which has a meaning when the page is read
    // but is reserved in MODE SELECT and so is sent as zero.
    page[0] = page[1] = 0;
    ASSERT_EQ(drive.ExecuteCommand(&cmd, 0), 1);
    DWORD multiplier = 0;
    ASSERT_EQ(drive.GetInactivityTimerMultiplier(&multiplier), 1);
    // The multiplier is the fourth byte of the page, the 5 at index 11 of the array, so reading it
    // back shows that the drive received the data.
    EXPECT_EQ(multiplier, 5u);
}

// An object connected to an emulated drive ready for track-at-once writing of 2,048-byte
// blocks.
class DriveWriteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests may assume a
        // connected drive with its write parameters set.
        ASSERT_EQ(m_drive.ConnectDrive('E', 15), 1);
        WRITEPARAM param = {};
        param.iWriteType = 1;
        param.iMultiSession = 3;
        param.iTrackMode = 4;
        param.iDataBlockType = 8;
        ASSERT_EQ(m_drive.SetWriteParam(&param), 1);
    }
    void BusyWrites(int count)
    {
        // Starting from a fresh structure replaces all earlier faults, and clearing the log
        // afterwards makes the writes of the next step countable from zero.
        kelm::platform::EmulatorFaults faults;
        faults.busyWrites = count;
        m_emulated.Drive().SetFaults(faults);
        m_emulated.Drive().ClearLog();
    }

    // The order of the members matters: m_drive comes last and is destroyed first, while the
    // switch, the emulated drive and its folder still exist.
    IsolatedDrives m_drives;
    kelm::testing::TempDir m_disc;
    kelm::testing::ScopedEmulatedDrive m_emulated{'E', m_disc.Path()};
    SwitchScope m_scope{Ini(0)};
    CTmkDriveCtrl m_drive;
};

TEST_F(DriveWriteTest, BusyWritesAreSentAgainUntilTheDriveTakesThem)
{
    BusyWrites(2);
    const Bytes blocks(2 * 2048, 0x5A);
    ASSERT_EQ(m_drive.Write10(blocks.data(), 0, 2, 2048), 1);
    std::vector<std::string> writes;
    for (const EmulatedCommand& c : m_emulated.Drive().Log())
        if (c.cdb[0] == 0x2A)
            writes.push_back(std::to_string(c.senseKey) + "/" + std::to_string(c.asc) + "/" + std::to_string(c.ascq));
    // Two busy replies and the accepted write make three entries. Sense 2/4/8 is NOT READY with a
    // long write in progress, the condition that Write10 answers by sending the same command
    // again.
    EXPECT_EQ(writes, (std::vector<std::string>{"2/4/8", "2/4/8", "0/0/0"}));
}

TEST_F(DriveWriteTest, AWriteBusyForEverFailsAtTheBoundWithoutBlockingTheDrive)
{
    // About a thousand million busy replies are more than the retries can use up, so just the time
    // bound or a change of faults can end the write.
    BusyWrites(1 << 30);
    const Bytes block(2048, 0x11);

    // The bound: fails with the line and the sense kept.
    m_drive.SetBusyWriteLimit(50);
    kelm::platform::TraceCapture trace;
    EXPECT_EQ(m_drive.Write10(block.data(), 0, 1, 2048), 0);
    EXPECT_TRUE(trace.Contains("@0Write10() Error!!\r\n"));
    const SENSEKEY sense = m_drive.GetWriteSense();
    // Packs the three sense fields into one number: 2 * 10000 + 4 * 100 + 8 = 20408.
    EXPECT_EQ(sense.iSenseKey * 10000 + sense.iAsc * 100 + sense.iAscq, 20408);

    // While a write waits on the busy drive, other commands of the object run; once the
    // drive drains, the waiting write goes through.
    m_drive.SetBusyWriteLimit(CTmkDriveCtrl::kBusyWriteLimitMs);
    // Without this the writes of the first half would end the wait below at once, before the new
    // thread had sent anything.
    m_emulated.Drive().ClearLog();
    std::atomic<int> written{-1};
    std::thread writer([&] { written = m_drive.Write10(block.data(), 0, 1, 2048); });
    while (Count(m_emulated.Drive().Log(), 0x2A) == 0) std::this_thread::yield();
    INQFORM inquiry = {};
    // This call can return in time only if the write lets go of the object's lock between
    // attempts. If it held the lock to the end, written would no longer be -1 on the next line.
    EXPECT_EQ(m_drive.GetInquiry(&inquiry), 1);
    EXPECT_EQ(written, -1) << "the write is still waiting";
    // The faults must be lifted before the join; otherwise the join would last until the bound and
    // the write would end with 0.
    m_emulated.Drive().SetFaults({});
    writer.join();
    EXPECT_EQ(written, 1);
}

// Two drives on a drive file (so that their mounted devices are published): D on IDE at
// its own address, G on SCSI.
class DriveSearchTest : public ::testing::Test {
protected:
    // The registry root is redirected into this folder before the drive file is set up, because
    // members are built in the order of their declaration.
    kelm::testing::TempDir m_registry;
    kelm::platform::ScopedRegistryRoot m_root{m_registry.Path()};
    EmulatedDriveFile m_drives{{{'D', "Bus=ide\nAddress=1:3:0\n"}, {'G', "Bus=scsi\nAddress=2:6:0\n"}}};
};

TEST_F(DriveSearchTest, ASearchCompletesTheIdentityTheRecordAsksFor)
{
    struct Case {
        const char* what;
        DWORD platform;
        int cmdType;
        BYTE request;
        int adapter, target;  // of the first drive found
        char letter;
    };
    constexpr DWORD k9x = VER_PLATFORM_WIN32_WINDOWS, kNt = VER_PLATFORM_WIN32_NT;
    // Request 2 asks for address and letter, 1 for the address, 0 for the letter and 7 for
    // neither. A pass-through search knows the letter, so the address is looked up on request and
    // is otherwise -1. An ASPI search knows the address, so there the letter is the optional part
    // and is otherwise 0.
    const Case cases[] = {
        {"pass-through, both", kNt, 3, 2, 1, 3, 'D'},  // the address through the letter's mapping
        {"pass-through, address", kNt, 3, 1, 1, 3, 'D'},
        {"pass-through, letter only", kNt, 3, 0, -1, -1, 'D'},
        {"pass-through, neither", kNt, 3, 7, -1, -1, 'D'},
        {"ASPI, both", k9x, 2, 2, 0, 0, 'D'},  // the letter from the ASPI address
        {"ASPI, letter", k9x, 2, 0, 0, 0, 'D'},
        {"ASPI, neither", k9x, 2, 7, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kelm::testing::FakeAspiManager manager;
        SwitchScope scope(Ini(c.cmdType), c.platform);
        CTmkDriveCtrl drive;
        TDC_DRIVE_INFO info = {};
        info.byRequest = c.request;
        // The odd starting value shows that the search writes the field: where no address is asked
        // for, the result has to be -1 and not a leftover 99.
        info.iTarget = 99;
        TDC_DRIVE_FIND* find = drive.FindFirstDrive(nullptr, &info, 15);
        ASSERT_NE(find, nullptr);
        EXPECT_EQ(info.byRequest, c.request);
        EXPECT_EQ(info.iHostAdapter, c.adapter);
        EXPECT_EQ(info.iTarget, c.target);
        EXPECT_EQ(info.cDriveLetter, c.letter);
        ASSERT_EQ(drive.FindNextDrive(find, &info), 1);
        EXPECT_EQ(info.cDriveLetter, c.letter ? 'G' : 0);
        // The second drive is the last one. FindNextDrive returning 0 does not end the search
        // record, which still has to be closed.
        EXPECT_EQ(drive.FindNextDrive(find, &info), 0);
        drive.FindDriveClose(find);
    }
}

TEST_F(DriveSearchTest, ASearchFromALetterStartsThere)
{
    kelm::testing::FakeAspiManager manager;
    SwitchScope scope(Ini(2), VER_PLATFORM_WIN32_WINDOWS);
    CTmkDriveCtrl drive;
    TDC_DRIVE_INFO info = {};
    info.byRequest = 0;
    TDC_DRIVE_FIND* find = drive.FindFirstDrive("g", &info, 15);
    ASSERT_NE(find, nullptr);
    EXPECT_EQ(info.cDriveLetter, 'G');
    // D occupies target 0 in the ASPI scan, so starting from the letter means passing over it and
    // beginning at target 1, where G is.
    EXPECT_EQ(info.iTarget, 1);
    drive.FindDriveClose(find);
    // A failed start returns null, so there is no record to close.
    EXPECT_EQ(drive.FindFirstDrive("q", &info, 15), nullptr) << "no drive Q to start from";
}

// Two objects on two emulated drives, each reading its own ISO on its own thread.
TEST(DriveCtrlThreadTest, TwoObjectsOnTwoThreadsReadOnlyTheirOwnDisc)
{
    IsolatedDrives drives;
    kelm::testing::TempDir work;
    std::string isos[2];
    for (int i = 0; i < 2; ++i) {
        const std::string tree = work.File("tree" + std::to_string(i));
        // The trees differ in size, 102,400 against 106,496 bytes, and in the text of which.txt,
        // so data from the wrong disc shows up in the comparison.
        kelm::testing::WriteIsoSourceTree(tree, 100 * 1024 + i * 4096);
        kelm::testing::WriteFileBytes(tree + "/which.txt", i ? "second" : "first");
        isos[i] = work.File("disc" + std::to_string(i) + ".iso");
        const std::string why = kelm::testing::MakeIsoImage(kelm::testing::IsoTool::Xorriso, tree, isos[i]);
        // The image tool may be absent from the machine. In that case the reason is reported and
        // the test is skipped instead of failing.
        if (!why.empty()) GTEST_SKIP() << why;
        ASSERT_EQ(kelm::platform::ImportIso(work.File("image" + std::to_string(i)), isos[i], false), "");
    }
    kelm::testing::ScopedEmulatedDrive e('E', work.File("image0")), g('G', work.File("image1"));
    SwitchScope scope(Ini(0));
    CTmkDriveCtrl objects[2];
    ASSERT_EQ(objects[0].ConnectDrive('E', 15), 1);
    ASSERT_EQ(objects[1].ConnectDrive('G', 15), 1);

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            const std::string expected = kelm::testing::ReadFileBytes(isos[t]);
            // Works in whole blocks of 2,048 bytes, the size that Read10 is asked for below.
            const DWORD blocks = static_cast<DWORD>(expected.size() / 2048);
            for (int round = 0; round < 3; ++round)
                for (DWORD lba = 0; lba < blocks; lba += 7) {
                    // Reads seven blocks at a time and shortens the last request to the end of the
                    // image: with 100 blocks, the read at 98 asks for 2.
                    const WORD count = static_cast<WORD>(std::min<DWORD>(7, blocks - lba));
                    Bytes got(count * 2048u);
                    // The comparison runs only after a successful read, and a failed read counts
                    // as wrong too. The counter is used in place of assertions, so a mismatch does
                    // not stop the thread.
                    if (!objects[t].Read10(got.data(), lba, count, 2048) ||
                        std::memcmp(got.data(), expected.data() + lba * 2048u, got.size()) != 0)
                        ++wrong;
                }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
