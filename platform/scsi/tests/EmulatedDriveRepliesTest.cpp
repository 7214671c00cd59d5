// The emulated drive's replies, field by field, read at the byte places the disc layer's
// decoders read them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/scsi/EmulatedMmcDrive.h"
#include "platform/scsi/tests/MmcCommands.h"
#include "platform/testing/TestSupport.h"

namespace {

using namespace kelm::testing::mmc;
using kelm::platform::DriveClass;
using kelm::platform::DriveForm;
using kelm::platform::EmulatedIdentity;
using kelm::platform::EmulatedMmcDrive;
using kelm::platform::LoadBe16;
using kelm::platform::LoadBe32;
using kelm::testing::TempDir;

// 79:59:74 is (79 x 60 + 59) x 75 + 74 = 359999 frames; less the 150 frames before LBA 0 that
// makes 359849.
constexpr DWORD kCapacity = 359849;

// Minutes, seconds and frames at 75 frames a second. The result is an absolute time, 150 more than
// the LBA, and callers allow for that themselves.
DWORD MsfFrames(const BYTE* at) { return at[0] * 4500u + at[1] * 75u + at[2]; }

const char kBlankCdr[] = "";  // no state file: a blank disc of the identity's type
// Track 2 ends at 12400 + 500 = 12900, and the next track starts 6900 blocks later at 19800. The
// gap after the first session is larger: 1000 + 11400 = 12400.
const char kAppendableTwoSessions[] =
    "kelm-disc-state 1\nmedium present\ntype CD-RW\ncapacity 359849\ncomplete 0\nnext 19800\n"
    "session 1 closed\nsession 2 closed\n"
    "track 1 session 1 start 0 size 1000 written 998 kind mode1 closed 1 damaged 0 packet 0 nwa 0\n"
    "track 2 session 2 start 12400 size 500 written 498 kind mode1 closed 1 damaged 0 packet 0 nwa 0\n";
// The next address is still given as 11600, yet the disc is complete, so the replies must offer no
// writable address.
const char kComplete[] =
    "kelm-disc-state 1\nmedium present\ntype CD-R\ncapacity 359849\ncomplete 1\nnext 11600\n"
    "session 1 closed\n"
    "track 1 session 1 start 0 size 200 written 200 kind mode1 closed 1 damaged 0 packet 0 nwa 0\n";

// One disc state and the replies expected for it. The values are those a host decodes, after
// shifting and masking, except byte5 and byte6, which are compared whole.
struct DiscCase {
    const char* name;
    const char* state;
    // READ DISC INFORMATION
    int status, lastState, erasable, sessions, firstInLast, lastInLast;
    // READ TRACK INFORMATION of the last track of the last session
    int track, session, byte5, byte6, nwaValid;
    // freeBlocks and size both describe the last track: for an empty one they agree, while for a
    // recorded one nothing is free.
    DWORD start, nwa, freeBlocks, size;
    // READ TOC
    int tocLength, firstSession, lastSession;
    DWORD lastSessionStart;
    int pmaTracks;
    int atipRw;
};

// The first two discs end in an empty track that no command created: number 1 on the blank disc,
// number 3 in a third session on the appendable one, with 359849 - 19800 = 340049 blocks free. The
// complete disc ends in its recorded track.
const DiscCase kDiscs[] = {
    {"blank CD-R", kBlankCdr, 0, 0, 0, 1, 1, 1, /*track*/ 1, 1, 0x04, 0x4F, 1, 0, 0, kCapacity, kCapacity,
     /*toc*/ 2, 0, 0, 0, 0, 0},
    {"appendable, two sessions", kAppendableTwoSessions, 1, 0, 1, 3, 3, 3, /*track*/ 3, 3, 0x04, 0x4F, 1, 19800, 19800,
     kCapacity - 19800, kCapacity - 19800, /*toc*/ 10, 1, 2, 12400, 2, 1},
    {"complete", kComplete, 2, 3, 0, 1, 1, 1, /*track*/ 1, 1, 0x04, 0x01, 0, 0, 0, 0, 200, /*toc*/ 10, 1, 1, 0, 1, 0},
};

TEST(EmulatedDriveRepliesTest, DiscTrackAndTocFieldsOfThreeDiscs)
{
    for (const DiscCase& c : kDiscs) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        if (*c.state) kelm::testing::WriteFileBytes(folder.File("disc.state"), c.state);
        EmulatedIdentity identity;
        identity.image = folder.Path();
        EmulatedMmcDrive drive(identity);

        const Outcome disc = ReadDiscInfo(drive);
        ASSERT_TRUE(disc.Ok()) << disc.Sense();
        // The fixed part of the reply, with no power calibration entries behind it.
        ASSERT_EQ(disc.data.size(), 34u);
        const BYTE* d = disc.data.data();
        // Byte 2 packs three fields: disc status in bits 0 and 1, state of the last session in
        // bits 2 and 3, erasable in bit 4. The appendable CD-RW gives 0x11, the complete CD-R
        // 0x0E.
        EXPECT_EQ(d[2] & 3, c.status);
        EXPECT_EQ(d[2] >> 2 & 3, c.lastState);
        EXPECT_EQ(d[2] >> 4 & 1, c.erasable);
        EXPECT_EQ(d[3], 1);
        // The empty session counts as well, so a disc with two closed sessions reports three.
        EXPECT_EQ(d[4], c.sessions);
        EXPECT_EQ(d[5], c.firstInLast);
        EXPECT_EQ(d[6], c.lastInLast);
        EXPECT_EQ(d[7] >> 5 & 1, 1);  // unrestricted use

        // Asks for the track that the disc reply named as the last, the way a host chains the two
        // commands.
        const Outcome track = ReadTrackInfo(drive, d[6], true);
        ASSERT_TRUE(track.Ok()) << track.Sense();
        const BYTE* t = track.data.data();
        EXPECT_EQ(t[2], c.track);
        EXPECT_EQ(t[3], c.session);
        EXPECT_EQ(t[5], c.byte5);
        // 0x4F is the blank bit 0x40 with data mode F, not known yet; 0x01 is a recorded mode 1
        // track.
        EXPECT_EQ(t[6], c.byte6);
        // Tells whether the address in bytes 12 to 15 means anything. It is clear on the complete
        // disc, whose address reads 0.
        EXPECT_EQ(t[7] & 1, c.nwaValid);
        EXPECT_EQ(LoadBe32(t + 8), c.start);
        EXPECT_EQ(LoadBe32(t + 12), c.nwa);
        EXPECT_EQ(LoadBe32(t + 16), c.freeBlocks);
        EXPECT_EQ(LoadBe32(t + 24), c.size);
        // One past the last track is a bad field in the command, not a further empty track.
        EXPECT_EQ(ReadTrackInfo(drive, d[6] + 1u, true).Sense(), "5/24/00");
        // By address: the track holding an LBA of the last track.
        const Outcome byLba = ReadTrackInfo(drive, c.start + 5, false);
        // Start + 5 lies inside the track on all three discs, even where the track is empty: LBA 5
        // on a blank disc belongs to track 1.
        ASSERT_TRUE(byLba.Ok());
        EXPECT_EQ(byLba.data[2], c.track);

        const Outcome sessions = ReadToc(drive, 1, false, 12);
        ASSERT_TRUE(sessions.Ok()) << sessions.Sense();
        EXPECT_EQ(LoadBe16(sessions.data.data()), c.tocLength);  // 2: no complete session, callers read the PMA
        if (c.tocLength > 2) {
            EXPECT_EQ(sessions.data[2], c.firstSession);
            EXPECT_EQ(sessions.data[3], c.lastSession);
            EXPECT_EQ(LoadBe32(&sessions.data[8]), c.lastSessionStart);
            const Outcome msf = ReadToc(drive, 1, true, 12);
            // In MSF form byte 8 is reserved, so the time starts at byte 9. It is 150 frames above
            // the LBA from the reply before.
            EXPECT_EQ(MsfFrames(&msf.data[9]), c.lastSessionStart + 150);
        }
        const Outcome pma = ReadToc(drive, 3, true, 1112);
        ASSERT_TRUE(pma.Ok());
        const WORD pmaLength = LoadBe16(pma.data.data());
        // Each PMA descriptor takes 11 bytes after two bytes that the length includes: two tracks
        // give (24 - 2) / 11 = 2, and a blank disc 0.
        EXPECT_EQ((pmaLength - 2) / 11, c.pmaTracks);

        const Outcome atip = ReadToc(drive, 4, true, 40);
        ASSERT_TRUE(atip.Ok()) << atip.Sense();
        // Bit 6 of byte 6 marks the disc as rewritable.
        EXPECT_EQ(atip.data[6] >> 6 & 1, c.atipRw);
        EXPECT_EQ(MsfFrames(&atip.data[12]), kCapacity + 150);  // last possible lead-out, 79:59:74
        // The start of the lead-in differs by type: 97:22:04 on the rewritable disc and 97:26:66
        // on the two CD-Rs.
        EXPECT_EQ(MsfFrames(&atip.data[8]), c.atipRw ? (97 * 60 + 22) * 75 + 4u : (97 * 60 + 26) * 75 + 66u);
    }
}

TEST(EmulatedDriveRepliesTest, TocOfTwoSessionsListsTracksLeadOutAndPma)
{
    TempDir folder;
    kelm::testing::WriteFileBytes(folder.File("disc.state"), kAppendableTwoSessions);
    EmulatedIdentity identity;
    identity.image = folder.Path();
    EmulatedMmcDrive drive(identity);
    const Outcome toc = ReadToc(drive, 0, false, 812);
    ASSERT_TRUE(toc.Ok());
    // Tracks 1 and 2 and one lead-out, 26 in all. The TOC has no entry for the empty third track.
    ASSERT_EQ(LoadBe16(toc.data.data()), 2 + 3 * 8);
    EXPECT_EQ(toc.data[2], 1);
    EXPECT_EQ(toc.data[3], 2);
    const struct {
        BYTE point;
        DWORD lba;
    } entries[] = {{1, 0}, {2, 12400}, {0xAA, 12900}};
    // The lead-out is that of the last closed session, at 12400 + 500 = 12900, the track's full
    // size and not its 498 written blocks.
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const BYTE* entry = &toc.data[4 + 8 * i];
        EXPECT_EQ(entry[1], 0x14);  // ADR 1, data track
        EXPECT_EQ(entry[2], entries[i].point);
        EXPECT_EQ(LoadBe32(entry + 4), entries[i].lba);
    }
    // The PMA as the decoder reads it: P-times of ADR-1 entries, then the last entry's time.
    const Outcome pma = ReadToc(drive, 3, true, 1112);
    std::vector<DWORD> addresses;
    // Adds back the length field's own two bytes, which gives the offset just past the last
    // descriptor: 24 + 2 = 26, with descriptors at 4 and 15.
    const WORD end = LoadBe16(pma.data.data()) + 2;
    for (size_t at = 4; at + 11 <= end; at += 11)
        if (pma.data[at + 1] >> 4 == 1) addresses.push_back(MsfFrames(&pma.data[at + 8]) - 150);
    // The last descriptor starts at 26 - 11 = 15, and its time at +4 is where the recording ends.
    // Together with the start times this gives the decoder each track's length without a TOC.
    addresses.push_back(MsfFrames(&pma.data[end - 11 + 4]) - 150);
    EXPECT_EQ(addresses, (std::vector<DWORD>{0, 12400, 12900}));
}

TEST(EmulatedDriveRepliesTest, InquiryOfEachForm)
{
    // The drive form decides the version and response bytes and whether a command block longer
    // than its opcode calls for is accepted.
    struct Case {
        DriveForm form;
        BYTE ansi, byte3;
        bool takesPaddedCdb;
    };
    const Case cases[] = {{DriveForm::Atapi, 0, 0x32, true}, {DriveForm::Scsi, 5, 0x02, false}, {DriveForm::Hisup, 5, 0x12, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.byte3);
        TempDir folder;
        EmulatedIdentity identity;
        identity.image = folder.Path();
        identity.form = c.form;
        identity.vendor = "VENDOR";
        identity.product = "PRODUCT NAME";
        identity.revision = "2.5";
        EmulatedMmcDrive drive(identity);
        const Outcome inquiry = Inquiry(drive);
        ASSERT_TRUE(inquiry.Ok());
        ASSERT_EQ(inquiry.data.size(), 56u);
        EXPECT_EQ(inquiry.data[0], 5);
        EXPECT_EQ(inquiry.data[1] >> 7, 1);
        EXPECT_EQ(inquiry.data[2] & 7, c.ansi);
        EXPECT_EQ(inquiry.data[3], c.byte3);
        // Counts the bytes after this one: 56 - 5 = 51.
        EXPECT_EQ(inquiry.data[4], 51);
        const std::string texts(inquiry.data.begin() + 8, inquiry.data.begin() + 36);
        // Vendor, product and revision have fixed widths of 8, 16 and 4 bytes and are filled up
        // with spaces. Names of other lengths must not shift the fields after them.
        EXPECT_EQ(texts, "VENDOR  PRODUCT NAME    2.5 ");
        // A 6-byte INQUIRY in a 12-byte block with zeros behind it. An ATAPI packet has 12 bytes
        // whatever the command, so that form takes it; the other two forms refuse it.
        auto padded = Cdb(12, {{0, 0x12}, {4, 56}});
        EXPECT_EQ(Send(drive, padded, ScsiDirection::In, 56).Sense(), c.takesPaddedCdb ? "good" : "5/24/00");
    }
}

// Mode page 0x2A as the capability decoder reads it.
struct Capabilities {
    int writesR, writesRw, testWrite, buf, maxWrite, currentWrite, pageLength, descriptors;
    std::vector<WORD> speeds;
};

Capabilities ReadCapabilities(EmulatedMmcDrive& drive)
{
    const Outcome sense = ModeSense(drive, 0x2A, 80);
    EXPECT_TRUE(sense.Ok()) << sense.Sense();
    // Skips the 8-byte header and any block descriptors; the offsets below count from the page's
    // own first byte.
    const BYTE* page = sense.data.data() + 8 + LoadBe16(&sense.data[6]);
    Capabilities c;
    c.writesR = page[3] & 1;
    c.writesRw = page[3] >> 1 & 1;
    c.testWrite = page[3] >> 2 & 1;
    c.buf = page[4] >> 7;
    c.maxWrite = LoadBe16(page + 18);
    c.currentWrite = LoadBe16(page + 20);
    c.pageLength = page[1];
    // A page length of 28 ends the page at offset 29, so the descriptor count at 30 exists only in
    // a longer page. Reading it regardless would take bytes that are not part of the reply.
    c.descriptors = page[1] > 28 ? LoadBe16(page + 30) : 0;
    // Stops at the count or at the end of the reply, whichever comes first, so a count larger than
    // the transferred data is not followed. Four descriptors of 4 bytes end at offset 32 + 16 =
    // 48; the speed is in the last two bytes of each.
    for (int i = 0; i < c.descriptors && 32 + 4 * i + 4 <= static_cast<int>(sense.data.size()) - 8; ++i)
        c.speeds.push_back(LoadBe16(page + 32 + 4 * i + 2));
    return c;
}

TEST(EmulatedDriveRepliesTest, CapabilityPageOfEachClassWithAndWithoutDescriptors)
{
    struct Case {
        const char* name;
        DriveClass driveClass;
        bool descriptors;
        int writesR, writesRw, testWrite, buf, maxWrite, pageLength;
        std::vector<WORD> speeds;
    };
    // The page length is 30 plus 4 for each speed, so four speeds give 46. The speeds are
    // multiples of 176.4 kB/s, rounded: 24 x 176.4 = 4233.6 becomes 4234 and 4 x 176.4 = 705.6
    // becomes 706. A read-only drive lists none even with descriptors switched on.
    const Case cases[] = {
        {"read-only", DriveClass::ReadOnly, true, 0, 0, 0, 0, 0, 28, {}},
        {"CD-R, descriptors", DriveClass::CdR, true, 1, 0, 1, 0, 4234, 30 + 16, {4234, 2822, 1411, 706}},
        {"CD-RW", DriveClass::CdRw, true, 1, 1, 1, 0, 4234, 30 + 16, {4234, 2822, 1411, 706}},
        {"CD-RW with BUF, no descriptors", DriveClass::CdRwBuf, false, 1, 1, 1, 1, 4234, 28, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        EmulatedIdentity identity;
        identity.image = folder.Path();
        identity.driveClass = c.driveClass;
        identity.speedDescriptors = c.descriptors;
        EmulatedMmcDrive drive(identity);
        const Capabilities page = ReadCapabilities(drive);
        EXPECT_EQ(page.writesR, c.writesR);
        EXPECT_EQ(page.writesRw, c.writesRw);
        EXPECT_EQ(page.testWrite, c.testWrite);
        EXPECT_EQ(page.buf, c.buf);
        EXPECT_EQ(page.maxWrite, c.maxWrite);
        // No SET CD SPEED has been sent, so the current speed must be the fastest.
        EXPECT_EQ(page.currentWrite, c.maxWrite);
        EXPECT_EQ(page.pageLength, c.pageLength);
        EXPECT_EQ(page.speeds, c.speeds);
    }
}

// Without descriptors the disc layer finds the write speeds by setting each factor and
// reading back the current speed: it must find exactly the table.
TEST(EmulatedDriveRepliesTest, SpeedLoopFindsExactlyTheTable)
{
    TempDir folder;
    EmulatedIdentity identity;
    identity.image = folder.Path();
    identity.speedDescriptors = false;
    // Uneven steps, so the loop meets factors that the drive does not have, such as 3, 5 and 11.
    identity.writeSpeeds = {2, 4, 10, 12, 16};
    EmulatedMmcDrive drive(identity);
    // Turns kB/s back into a factor, rounding up when the remainder passes nine tenths of a step
    // (158760 of 176400). 2822 gives 15 with 176000 left over and becomes 16; 706 gives 4 with 400
    // left over and stays 4. Plain division would lose the speeds that were rounded down.
    auto factorOf = [](int kBps) { return kBps * 1000 / 176400 + (kBps * 1000 % 176400 > 158760 ? 1 : 0); };
    const int maxFactor = factorOf(ReadCapabilities(drive).maxWrite);
    std::vector<int> found;
    for (int factor = 1; factor <= maxFactor; ++factor) {
        // Rounds to the nearest kB/s, the form in which the drive's own table is reported: factor
        // 4 gives 706100 / 1000 = 706.
        const WORD kBps = static_cast<WORD>((factor * 176400 + 500) / 1000);
        ASSERT_TRUE(SetCdSpeed(drive, 0xFFFF, kBps).Ok());
        const int current = ReadCapabilities(drive).currentWrite;
        // The command succeeds for factors outside the table too, so success proves nothing. A
        // factor counts when the speed read back is that same factor; asking for 3 must leave some
        // other one.
        if (factorOf(current) == factor) found.push_back(factor);
    }
    EXPECT_EQ(found, identity.writeSpeeds);
    EXPECT_TRUE(SetCdSpeed(drive, 0, 0).Ok());  // 0 asks for the fastest
    // 16 x 176.4 = 2822.4, the last entry of the table. The loop's final request was this speed
    // too.
    EXPECT_EQ(ReadCapabilities(drive).currentWrite, 2822);
}

TEST(EmulatedDriveRepliesTest, TimerPageRoundTrips)
{
    TempDir folder;
    EmulatedIdentity identity;
    identity.image = folder.Path();
    EmulatedMmcDrive drive(identity);
    // An 8-byte header left at zero, then a page of 8 bytes: code, length and 6 bytes of content.
    std::vector<BYTE> list(16, 0);
    list[8] = 0x0D;
    list[9] = 6;
    // The inactivity timer is in the low half of this byte. The two values after it are 16-bit
    // big-endian, 60 seconds a minute and 75 frames a second, and their high bytes at 12 and 14
    // stay zero.
    list[11] = 5;
    list[13] = 60;
    list[15] = 75;
    ASSERT_EQ(ModeSelect(drive, list).Sense(), "good");
    const Outcome page = ModeSense(drive, 0x0D, 16);
    ASSERT_TRUE(page.Ok());
    EXPECT_EQ(page.data[8], 0x0D);
    EXPECT_EQ(page.data[11] & 0x0F, 5);
    EXPECT_EQ(LoadBe16(&page.data[12]), 60);
    EXPECT_EQ(LoadBe16(&page.data[14]), 75);
    list[8] = 0x1A;  // another page
    // ASC 26 blames the parameter list, not the command block, which would be 24.
    EXPECT_EQ(ModeSelect(drive, list).Sense(), "5/26/00");
}

TEST(EmulatedDriveRepliesTest, RefusesWhatItDoesNotKnowWithFixedSense)
{
    TempDir folder;
    kelm::testing::WriteFileBytes(folder.File("disc.state"), kComplete);
    EmulatedIdentity identity;
    identity.image = folder.Path();
    EmulatedMmcDrive drive(identity);
    auto readCdda = Cdb(12, {{0, 0xD8}, {9, 1}});
    struct Case {
        const char* name;
        Outcome outcome;
        const char* sense;
    };
    // The commands are sent while this array is built, in the order of the list, because braces
    // evaluate left to right. The loop below just examines stored outcomes, and the log has the
    // same order as the cases. The disc has 200 recorded blocks, so a read of 2 from 199 is
    // refused for its second block, and 200 is the first address with no header.
    const Case cases[] = {
        {"READ CD-DA", Send(drive, readCdda, ScsiDirection::In, 2352), "5/20/00"},
        {"vendor reset 0xEE", Send(drive, Cdb(12, {{0, 0xEE}}), ScsiDirection::None, 0), "5/20/00"},
        {"CD-TEXT", ReadToc(drive, 5, false, 4104), "5/24/00"},
        {"unknown mode page", ModeSense(drive, 0x3F, 80), "5/24/00"},
        {"transfer length not the allocation length", Send(drive, Cdb(6, {{0, 0x12}, {4, 56}}), ScsiDirection::In, 36), "5/24/00"},
        {"READ(10) length not count x 2,048", Read10(drive, 0, 2, 1024), "5/24/00"},
        {"READ(10) past the recorded blocks", Read10(drive, 199, 2), "5/21/00"},
        {"READ CD in the blank area", ReadCd(drive, 5000, 1, 2048, 0x10), "5/21/00"},
        {"READ HEADER of an unrecorded block", ReadHeader(drive, 200), "5/21/00"},
        {"READ CD with sub-channel data", Send(drive, Cdb(12, {{0, 0xBE}, {8, 1}, {9, 0x10}, {10, 2}}), ScsiDirection::In, 2048), "5/24/00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.outcome.Sense(), c.sense);
        // Leaves out a command that got no status from the device, as it would have no sense bytes
        // to check.
        if (c.outcome.result.transportOk && !c.outcome.Ok()) {
            // Fixed-format sense: 0x70 is a current error, and byte 7 counts the bytes after it,
            // so 8 + 10 = 18.
            EXPECT_EQ(c.outcome.result.senseLength, 18);
            EXPECT_EQ(c.outcome.result.sense[0], 0x70);
            EXPECT_EQ(c.outcome.result.sense[2] & 0xF0, 0);  // no filemark, end-of-medium or length bit
            EXPECT_EQ(c.outcome.result.sense[7], 10);
        }
    }
    const std::vector<kelm::platform::EmulatedCommand> log = drive.Log();
    // One entry for each case: refused commands are logged, and no helper sends a second one
    // unasked.
    ASSERT_EQ(log.size(), std::size(cases));
    EXPECT_EQ(log[0].cdb[0], 0xD8);
    // Status 2 is CHECK CONDITION, and the log keeps the ASC beside it, so a test can find the
    // reason without the caller's sense.
    EXPECT_EQ(log[0].status, 2);
    EXPECT_EQ(log[0].asc, 0x20);
}

}  // namespace
