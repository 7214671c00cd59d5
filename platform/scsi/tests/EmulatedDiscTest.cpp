/*
 * Saves an emulated disc's state to a folder and checks what a second object, or a drive built
 * over that folder, makes of it. The first test goes through the disc object directly; the others
 * send SCSI commands and compare the sense as key/ASC/ASCQ text, with "good" for success. The
 * folder is the link between the objects of a test: a state counts as kept when a later object
 * finds it there. Order matters in the eject test, because a unit attention is reported once and
 * then gone.
 */
#include "platform/scsi/EmulatedDisc.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/Trace.h"
#include "platform/scsi/EmulatedMmcDrive.h"
#include "platform/scsi/tests/MmcCommands.h"
#include "platform/WinSync.h"
#include "platform/testing/ScopedEmulatedDrive.h"
#include "platform/testing/TestSupport.h"

namespace {

using namespace kelm::testing::mmc;
using kelm::platform::DiscTrack;
using kelm::platform::DiscType;
using kelm::platform::EmulatedDisc;
using kelm::platform::EmulatedIdentity;
using kelm::platform::EmulatedMmcDrive;
using kelm::platform::TrackKind;
using kelm::testing::TempDir;

// The fields other than the folder stay at their defaults, so the tests here differ only in what
// the folder holds.
EmulatedIdentity IdentityOver(const std::string& folder)
{
    EmulatedIdentity identity;
    identity.image = folder;
    return identity;
}

TEST(EmulatedDiscTest, StateSurvivesSaveAndLoad)
{
    TempDir folder;
    EmulatedDisc disc(folder.Path());
    ASSERT_TRUE(disc.Load(DiscType::CdRw, 300000));  // no state yet: a blank disc, saved
    EXPECT_TRUE(disc.Blank());
    EXPECT_EQ(disc.type, DiscType::CdRw);
    DiscTrack first;
    first.size = first.written = 1000;
    DiscTrack second;
    // Numbers and sessions are set by hand, since the disc takes the track list as given here.
    second.number = 2;
    second.session = 2;
    // Track 1 ends at 1000, and 1000 + 11400 gives 12400, so the second session starts after a gap
    // and not at the next block.
    second.start = 12400;
    second.size = 64;
    second.written = 30;
    second.kind = TrackKind::Mode2Form2;
    second.closed = false;
    second.packet = true;
    second.damaged = true;
    // Not start + written, which would be 12430: a loader that worked the address out again
    // instead of reading it would fail here.
    second.nextWritable = 12438;
    disc.tracks = {first, second};
    disc.sessionClosed = {true, false};
    // Unrelated to either track for the same reason, so it has to come from the file.
    disc.nextTrackStart = 99999;
    ASSERT_TRUE(disc.Save());

    EmulatedDisc again(folder.Path());
    // Type and capacity differ from the saved ones on purpose: they serve only a folder without
    // state, and the saved CD-RW of 300000 blocks must win.
    ASSERT_TRUE(again.Load(DiscType::CdR, 1));
    EXPECT_EQ(again.type, DiscType::CdRw);
    EXPECT_EQ(again.capacity, 300000u);
    EXPECT_EQ(again.nextTrackStart, 99999u);
    EXPECT_EQ(again.sessionClosed, (std::vector<bool>{true, false}));
    ASSERT_EQ(again.tracks.size(), 2u);
    const DiscTrack& read = again.tracks[1];
    EXPECT_EQ(read.start, 12400u);
    EXPECT_EQ(read.size, 64u);
    EXPECT_EQ(read.written, 30u);
    EXPECT_EQ(read.kind, TrackKind::Mode2Form2);
    EXPECT_FALSE(read.closed);
    EXPECT_TRUE(read.packet);
    EXPECT_TRUE(read.damaged);
    EXPECT_EQ(read.nextWritable, 12438u);
}

TEST(EmulatedDiscTest, DamagedStateIsRefusedAndLeavesNoMedium)
{
    // Each text breaks one rule in an otherwise plausible state: another format number, an unknown
    // type, a missing field, a track of 2000 blocks on a disc of 1000, a line that ends early, and
    // sessions that begin at 2.
    const char* const damaged[] = {
        "kelm-disc-state 2\nmedium present\ntype CD-R\ncapacity 1000\ncomplete 0\nnext 0\n",
        "kelm-disc-state 1\nmedium present\ntype DVD\ncapacity 1000\ncomplete 0\nnext 0\n",
        "kelm-disc-state 1\nmedium present\ntype CD-R\ncomplete 0\nnext 0\n",  // no capacity
        "kelm-disc-state 1\nmedium present\ntype CD-R\ncapacity 1000\ncomplete 0\nnext 0\nsession 1 closed\n"
        "track 1 session 1 start 0 size 2000 written 10 kind mode1 closed 1 damaged 0 packet 0 nwa 0\n",  // past the capacity
        "kelm-disc-state 1\nmedium present\ntype CD-R\ncapacity 1000\ncomplete 0\nnext 0\nsession 1 closed\n"
        "track 1 session 1 start 0 size 20 written 10 kind mode1 closed 1",  // cut short
        "kelm-disc-state 1\nmedium present\ntype CD-R\ncapacity 1000\ncomplete 0\nnext 0\nsession 2 closed\n",
    };
    for (const char* text : damaged) {
        SCOPED_TRACE(text);
        TempDir folder;
        kelm::testing::WriteFileBytes(folder.File("disc.state"), text);
        kelm::platform::TraceCapture trace;
        EmulatedMmcDrive drive(IdentityOver(folder.Path()));
        EXPECT_TRUE(trace.Contains("disc.state is damaged"));
        // No medium, tray closed. Falling back to a blank disc would let a later write replace a
        // state that someone may still want to repair.
        EXPECT_EQ(TestUnitReady(drive).Sense(), "2/3A/01");
        EXPECT_EQ(Inquiry(drive).Sense(), "good");  // the drive itself still answers
        EXPECT_EQ(kelm::testing::ReadFileBytes(folder.File("disc.state")), text);  // never overwritten
    }
}

TEST(EmulatedDiscTest, EjectLoadAndPreventAsADriveDoes)
{
    TempDir folder;
    {
        // The inner scope destroys this drive before the next one opens the folder, so the second
        // drive has just the saved files to go by.
        EmulatedMmcDrive drive(IdentityOver(folder.Path()));
        EXPECT_EQ(TestUnitReady(drive).Sense(), "good");
        EXPECT_EQ(Prevent(drive, true).Sense(), "good");
        // 0x02 sets the load/eject bit without the start bit, which ejects; 0x03 further down sets
        // both, which loads.
        EXPECT_EQ(StartStop(drive, 0x02).Sense(), "5/53/02");  // eject refused while prevented
        EXPECT_EQ(TestUnitReady(drive).Sense(), "good");
        EXPECT_EQ(Prevent(drive, false).Sense(), "good");
        EXPECT_EQ(StartStop(drive, 0x02).Sense(), "good");
        // ASCQ 02 says the tray is open.
        EXPECT_EQ(TestUnitReady(drive).Sense(), "2/3A/02");
        EXPECT_EQ(ReadDiscInfo(drive).Sense(), "2/3A/02");
    }
    EmulatedMmcDrive reopened(IdentityOver(folder.Path()));  // the ejected state was kept
    // The missing medium outlives the drive object but the open tray does not: ASCQ is now 01,
    // tray closed.
    EXPECT_EQ(TestUnitReady(reopened).Sense(), "2/3A/01");
    EXPECT_EQ(StartStop(reopened, 0x03).Sense(), "good");
    // The unit attention for a changed medium. It uses up this command, so a host has to ask again
    // before it sees the drive ready.
    EXPECT_EQ(TestUnitReady(reopened).Sense(), "6/28/00");  // once
    EXPECT_EQ(Inquiry(reopened).Sense(), "good");
    EXPECT_EQ(TestUnitReady(reopened).Sense(), "good");
    EXPECT_EQ(ReadDiscInfo(reopened).Sense(), "good");
}

// The letter a test registers opens like any drive and reaches the one emulated drive.
TEST(EmulatedDiscTest, ScopedDriveIsOpenedByItsLetter)
{
    TempDir folder;
    // Registered in lower case and opened in upper case, so the lookup must ignore case.
    kelm::testing::ScopedEmulatedDrive scoped('w', folder.Path());
    const HANDLE handle = kelm::platform::OpenScsiDrive('W', TRUE);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(TestUnitReady(*kelm::platform::LookupScsiDevice(handle)).Sense(), "good");
    CloseHandle(handle);
    // One entry means that neither opening nor closing the handle added a command of its own. The
    // six zero bytes are TEST UNIT READY, whose opcode is 0x00.
    ASSERT_EQ(scoped.Drive().Log().size(), 1u);
    EXPECT_EQ(scoped.Drive().Log()[0].cdb, std::vector<BYTE>(6, 0));
    EXPECT_TRUE(scoped.Drive().Disc().Blank());
}

}  // namespace
