// Every fault the emulated drive can show: its sense, and what the disc is after it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/scsi/EmulatedMmcDrive.h"
#include "platform/scsi/tests/MmcCommands.h"
#include "platform/testing/TestSupport.h"

namespace {

using namespace kelm::testing::mmc;
using kelm::platform::EmulatedIdentity;
using kelm::platform::EmulatedMmcDrive;
using kelm::platform::EmulatorFaults;
using kelm::platform::LoadBe32;
using kelm::testing::TempDir;

// One value throughout, so a test can tell by content which of its writes a block came from.
std::vector<BYTE> Blocks(DWORD count, BYTE fill) { return std::vector<BYTE>(count * 2048, fill); }

// Gives each test a drive over an empty folder, thus a blank disc, with track-at-once writing
// already selected. That MODE SELECT is the first entry of the command log, which tests that count
// entries must allow for.
class EmulatedDriveFaultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EmulatedIdentity identity;
        identity.image = m_folder.Path();
        m_drive = std::make_unique<EmulatedMmcDrive>(identity);
        ASSERT_EQ(ModeSelect(*m_drive, TrackAtOnce()).Sense(), "good");
    }
    // Passes a whole set of faults at once, so arming a default-built set is how a test disarms
    // the drive.
    void Arm(const EmulatorFaults& faults) { m_drive->SetFaults(faults); }
    // Bytes 12 to 15 of READ TRACK INFORMATION are the next writable address, the drive's own view
    // of how far track 1 has come.
    DWORD TrackOneNext() { return LoadBe32(&ReadTrackInfo(*m_drive, 1, true).data[12]); }

    TempDir m_folder;
    std::unique_ptr<EmulatedMmcDrive> m_drive;
};

TEST_F(EmulatedDriveFaultTest, BusyDriveRefusesWritesUntilItsBufferDrains)
{
    EmulatorFaults faults;
    // Counts refusals: the first two WRITEs use it up and the third goes through.
    faults.busyWrites = 2;
    Arm(faults);
    // Not ready, long write in progress: nothing was taken, so the host has to send the same
    // blocks to the same address again.
    EXPECT_EQ(Write10(*m_drive, 0, Blocks(3, 1)).Sense(), "2/04/08");
    EXPECT_EQ(Write10(*m_drive, 0, Blocks(3, 1)).Sense(), "2/04/08");
    EXPECT_EQ(Write10(*m_drive, 0, Blocks(3, 1)).Sense(), "good");
    const auto log = m_drive->Log();
    // Refused commands are logged too, which lets a test see how a host repeats itself.
    ASSERT_EQ(log.size(), 4u);  // the mode select and three WRITEs of the same blocks
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(log[i].lba, 0u);
        EXPECT_EQ(log[i].blocks, 3u);
    }
    EXPECT_EQ(Read10(*m_drive, 0, 3).data, Blocks(3, 1));
}

TEST_F(EmulatedDriveFaultTest, WriteErrorRecordsNothingAndMarksTheTrackDamaged)
{
    // Leaves the next writable address at 4, where the failing write must start.
    ASSERT_EQ(Write10(*m_drive, 0, Blocks(4, 1)).Sense(), "good");
    EmulatorFaults faults;
    // In the middle of the write to blocks 4 to 7, so the test shows that blocks 4 and 5, ahead of
    // the bad one, are not recorded either.
    faults.writeErrorLba = 6;
    Arm(faults);
    // Taken before the failing write, to compare the whole image file and not just the blocks
    // concerned.
    const std::string image = kelm::testing::ReadFileBytes(m_folder.File("disc.img"));
    EXPECT_EQ(Write10(*m_drive, 4, Blocks(4, 2)).Sense(), "3/0C/00");
    EXPECT_EQ(kelm::testing::ReadFileBytes(m_folder.File("disc.img")), image);
    EXPECT_EQ(TrackOneNext(), 4u);
    EXPECT_EQ(ReadTrackInfo(*m_drive, 1, true).data[5] & 0x20, 0x20);  // damaged
    // The fault is still armed, but this write covers 4 and 5 and stops short of 6. The address is
    // unchanged because the failed write did not advance it.
    EXPECT_EQ(Write10(*m_drive, 4, Blocks(2, 3)).Sense(), "good");     // blocks before it still take data
}

TEST_F(EmulatedDriveFaultTest, BecomingReadyAfterALoad)
{
    // Both forms of not ready: ASCQ 01 says the drive is becoming ready, 00 gives no cause. A host
    // has to wait through either.
    for (const BYTE qualifier : {BYTE{1}, BYTE{0}}) {
        SCOPED_TRACE(qualifier);
        EmulatorFaults faults;
        faults.notReadyAfterLoad = 2;
        faults.notReadyQualifier = qualifier;
        Arm(faults);
        // The fault counts from a load, so the disc is ejected and loaded after arming.
        ASSERT_EQ(StartStop(*m_drive, 0x02).Sense(), "good");
        ASSERT_EQ(StartStop(*m_drive, 0x03).Sense(), "good");
        const std::string notReady = qualifier ? "2/04/01" : "2/04/00";
        EXPECT_EQ(TestUnitReady(*m_drive).Sense(), notReady);
        EXPECT_EQ(TestUnitReady(*m_drive).Sense(), notReady);
        // The new-medium attention comes after the two not-ready replies, not in place of one.
        // Consuming it here also lets the second round start from a quiet drive.
        EXPECT_EQ(TestUnitReady(*m_drive).Sense(), "6/28/00");
        EXPECT_EQ(TestUnitReady(*m_drive).Sense(), "good");
    }
}

TEST_F(EmulatedDriveFaultTest, SingleCommandFaults)
{
    // Opens track 1, so there is something for the failing commands to leave unfinished.
    ASSERT_EQ(Write10(*m_drive, 0, Blocks(2, 7)).Sense(), "good");
    // A case sets one fault, sends the one command it affects and names the sense expected. The
    // lambdas capture nothing, so they convert to plain function pointers.
    struct Case {
        const char* name;
        void (*arm)(EmulatorFaults&);
        Outcome (*send)(EmulatedMmcDrive&);
        const char* sense;
        bool trackStaysOpen;
    };
    const Case cases[] = {
        {"no medium", [](EmulatorFaults& f) { f.noMedium = 0; }, [](EmulatedMmcDrive& d) { return TestUnitReady(d); }, "2/3A/00", true},
        {"no medium, tray closed", [](EmulatorFaults& f) { f.noMedium = 1; }, [](EmulatedMmcDrive& d) { return ReadDiscInfo(d); }, "2/3A/01", true},
        {"READ HEADER refused", [](EmulatorFaults& f) { f.readHeaderRefused = true; }, [](EmulatedMmcDrive& d) { return ReadHeader(d, 0); }, "5/20/00", true},
        {"read speed 0 refused", [](EmulatorFaults& f) { f.zeroReadSpeedRefused = true; }, [](EmulatedMmcDrive& d) { return SetCdSpeed(d, 0, 706); }, "5/24/00", true},
        {"SYNCHRONIZE CACHE fails", [](EmulatorFaults& f) { f.syncCacheFails = true; }, [](EmulatedMmcDrive& d) { return SynchronizeCache(d); }, "3/0C/00", true},
        {"CLOSE SESSION fails", [](EmulatorFaults& f) { f.closeSessionFails = true; }, [](EmulatedMmcDrive& d) { return CloseSession(d); }, "3/0C/00", true},
        {"SYNCHRONIZE CACHE stuck past its time-out", [](EmulatorFaults& f) { f.stuckOpcode = 0x35; }, [](EmulatedMmcDrive& d) { return SynchronizeCache(d); }, "transport", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmulatorFaults faults;
        c.arm(faults);
        Arm(faults);
        const Outcome outcome = c.send(*m_drive);
        EXPECT_EQ(outcome.Sense(), c.sense);
        // A command that timed out has no sense to show; the time-out must appear both in the
        // caller's result and in the drive's log.
        if (std::string(c.sense) == "transport") {
            EXPECT_TRUE(outcome.result.timedOut);
            EXPECT_TRUE(m_drive->Log().back().timedOut);
        }
        // Clears the fault before the disc is examined and before the next case, so each case
        // shows one fault alone.
        Arm(EmulatorFaults());
        EXPECT_EQ(m_drive->Disc().OpenTrack() != nullptr, c.trackStaysOpen);  // the command was not done
        // Still one session: the failed CLOSE SESSION must not have begun another.
        EXPECT_EQ(m_drive->Disc().SessionCount(), 1);
    }
    // With nothing armed the same commands succeed. SYNCHRONIZE CACHE now does close the track,
    // which shows that the open track seen after each case was not just how the drive behaves
    // anyway.
    EXPECT_EQ(SetCdSpeed(*m_drive, 0, 706).Sense(), "good");
    EXPECT_EQ(SynchronizeCache(*m_drive).Sense(), "good");
    EXPECT_EQ(m_drive->Disc().OpenTrack(), nullptr);
}

TEST_F(EmulatedDriveFaultTest, StuckCommandFiresOnce)
{
    EmulatorFaults faults;
    // 0x00 is the opcode of TEST UNIT READY, so zero is a real command here and cannot stand for
    // no fault.
    faults.stuckOpcode = 0x00;
    Arm(faults);
    EXPECT_EQ(TestUnitReady(*m_drive).Sense(), "transport");
    EXPECT_EQ(TestUnitReady(*m_drive).Sense(), "good");
}

TEST_F(EmulatedDriveFaultTest, InvisibleTrackSaysPacketOnceAskedForPackets)
{
    for (const bool quirk : {false, true}) {
        SCOPED_TRACE(quirk);
        // A new folder for each round, because the MODE SELECT below changes what the drive
        // reports. Here the fault is handed over in the identity at construction instead of
        // through Arm.
        TempDir folder;
        EmulatedIdentity identity;
        identity.image = folder.Path();
        identity.faults.invisibleTrackShowsPacket = quirk;
        EmulatedMmcDrive drive(identity);
        // Before packet writing is selected, both rounds must answer alike.
        EXPECT_EQ(ReadTrackInfo(drive, 1, true).data[5], 0x04);
        ASSERT_EQ(ModeSelect(drive, PacketWriting()).Sense(), "good");
        const Outcome track = ReadTrackInfo(drive, 1, true);
        // The low half of byte 5 is the track mode, 4 for uninterrupted data and 5 for
        // incremental. The low half of byte 6 is the data mode, 1 for mode 1 and F for not known
        // yet. A drive without the quirk leaves both as they are on a blank track.
        EXPECT_EQ(track.data[5] & 0x0F, quirk ? 5 : 4);
        EXPECT_EQ(track.data[6] & 0x0F, quirk ? 1 : 0x0F);
    }
}

TEST_F(EmulatedDriveFaultTest, CorruptBlockReadsBackOtherThanWritten)
{
    ASSERT_EQ(Write10(*m_drive, 0, Blocks(4, 9)).Sense(), "good");
    EmulatorFaults faults;
    faults.corruptBlock = 2;
    Arm(faults);
    const Outcome read = Read10(*m_drive, 0, 4);
    ASSERT_TRUE(read.Ok());
    // Blocks 0 and 1 lie in bytes 0 to 4095 and must be intact; block 2 is bytes 4096 to 6143.
    EXPECT_EQ(std::vector<BYTE>(read.data.begin(), read.data.begin() + 2 * 2048), Blocks(2, 9));
    EXPECT_NE(std::vector<BYTE>(read.data.begin() + 2 * 2048, read.data.begin() + 3 * 2048), Blocks(1, 9));
    EXPECT_NE(ReadCd(*m_drive, 2, 1, 2048, 0x10).data, Blocks(1, 9));
    // The file still holds the written bytes: the damage is made while reading, so disarming the
    // fault would bring the good data back.
    EXPECT_EQ(kelm::testing::ReadFileBytes(m_folder.File("disc.img")).substr(2 * 2048, 2048), std::string(2048, 9));
}

TEST(EmulatedDriveFaultKeysTest, DriveFileArmsFaults)
{
    TempDir folder;
    const std::string path = folder.File("drives.ini");
    // Numbers come in decimal and in hex, and one switch is set to "no", which shows that the
    // value is read and not just the presence of the key.
    kelm::testing::WriteFileBytes(path, "[E]\nBusyWrites=3\nWriteErrorAt=0x20\nBecomingReady=2\nBecomingReadyQualifier=0\n"
                                        "NoMedium=1\nReadHeaderRefused=yes\nZeroReadSpeedRefused=yes\nSyncCacheFails=yes\n"
                                        "CloseSessionFails=no\nStuckCommand=0x35\nPacketInvisibleTrack=yes\nCorruptBlock=9\n"
                                        "BlankPolls=5\nBlankProgress=key-specific\n");
    // The section is chosen by the drive letter, "E" here.
    const EmulatorFaults faults = kelm::platform::ReadEmulatedIdentity(path.c_str(), "E").faults;
    EXPECT_EQ(faults.busyWrites, 3);
    EXPECT_EQ(faults.writeErrorLba, 0x20u);
    EXPECT_EQ(faults.notReadyAfterLoad, 2);
    EXPECT_EQ(faults.notReadyQualifier, 0);
    EXPECT_EQ(faults.noMedium, 1);
    EXPECT_TRUE(faults.readHeaderRefused);
    EXPECT_TRUE(faults.zeroReadSpeedRefused);
    EXPECT_TRUE(faults.syncCacheFails);
    EXPECT_FALSE(faults.closeSessionFails);
    EXPECT_EQ(faults.stuckOpcode, 0x35);
    EXPECT_TRUE(faults.invisibleTrackShowsPacket);
    EXPECT_EQ(faults.corruptBlock, 9u);
    EXPECT_EQ(faults.blankPolls, 5);
    EXPECT_TRUE(faults.blankProgressKeySpecificOnly);
}

}  // namespace
