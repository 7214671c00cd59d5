// The CD ripper against emulated drives of every class and form: the read command and
// sector format it picks for data, audio, mixed and mode-2 discs, readiness waiting, the
// next writable address and the session state, speeds, erasing and CD-TEXT strings.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/disc/CCDRipper.h"
#include "lib/disc/tests/DriveTestSupport.h"
#include "platform/ByteCodec.h"
#include "platform/Trace.h"
#include "platform/scsi/EmulatedDisc.h"
#include "platform/testing/IsoImage.h"
#include "platform/testing/ScopedEmulatedDrive.h"

namespace {

using kelm::disc::testing::Ini;
using kelm::disc::testing::IsolatedDrives;
using kelm::disc::testing::SwitchScope;
using kelm::platform::DriveClass;
using kelm::platform::DriveForm;
using kelm::platform::EmulatedCommand;
using kelm::platform::EmulatedIdentity;
using kelm::platform::EmulatorFaults;

// Keeps only the first CDB byte of each command, in the order the log holds them, so a test can
// compare a whole sequence; one extra or missing command makes the comparison fail.
std::vector<BYTE> Opcodes(const std::vector<EmulatedCommand>& log)
{
    std::vector<BYTE> opcodes;
    for (const EmulatedCommand& c : log) opcodes.push_back(c.cdb[0]);
    return opcodes;
}

// One ISO for the whole program, made by xorriso.
const std::string& TestIso(std::string* why)
{
    // The folder is static because the image in it is imported again by later tests, so it has to
    // live until the program ends.
    static kelm::testing::TempDir folder;
    static std::string iso, reason;
    // Both strings are empty only before the first attempt. Afterwards exactly one is filled, so a
    // failed build is not tried again for each test and its reason is still handed out.
    if (iso.empty() && reason.empty()) {
        kelm::testing::WriteIsoSourceTree(folder.File("tree"), 40 * 1024);
        iso = folder.File("disc.iso");
        reason = kelm::testing::MakeIsoImage(kelm::testing::IsoTool::Xorriso, folder.File("tree"), iso);
        // Callers recognise failure by an empty path, so the path must not survive a failed build.
        if (!reason.empty()) iso.clear();
    }
    *why = reason;
    return iso;
}

// A cue/bin disc of tracks of these modes ("AUDIO", "MODE1/2352", "MODE2/2352" form 1 or
// "MODE2/FORM2": a MODE2/2352 track whose sectors say form 2), 300 sectors each.
std::string MakeCueBin(const std::string& folder, const std::vector<std::string>& modes)
{
    // 300 sectors are four seconds at 75 sectors a second, so each track starts on a whole second.
    constexpr DWORD kSectors = 300;
    std::string bin, cue = "FILE \"disc.bin\" BINARY\n";
    for (size_t t = 0; t < modes.size(); ++t) {
        const bool form2 = modes[t] == "MODE2/FORM2";
        const std::string mode = form2 ? "MODE2/2352" : modes[t];
        const DWORD start = static_cast<DWORD>(t) * kSectors;
        char line[96];
        // A cue sheet counts in minutes, seconds and frames, with 75 frames to a second and 4500
        // to a minute. The second track starts at sector 300, which prints as 00:04:00.
        std::snprintf(line, sizeof line, "  TRACK %02zu %s\n    INDEX 01 %02u:%02u:%02u\n", t + 1, mode.c_str(),
                      start / 4500, start / 75 % 60, start % 75);
        cue += line;
        for (DWORD s = 0; s < kSectors; ++s) {
            // Each track is filled with its own letter, 'a' for the first, so data read back tells
            // which track it came from.
            std::string sector(2352, static_cast<char>('a' + t));
            if (mode != "AUDIO") {
                // Byte 15 of a raw sector is the mode, after 12 sync bytes and 3 address bytes.
                // Audio sectors have no header and stay pure filler.
                sector[15] = mode == "MODE1/2352" ? 1 : 2;
                // A mode 2 sector carries its subheader twice, in bytes 16 to 19 and 20 to 23. The
                // submode is the third byte of each copy, and both must agree: 0x20 marks form 2,
                // 0x08 marks data.
                if (mode == "MODE2/2352") sector[18] = sector[22] = form2 ? 0x20 : 0x08;
            }
            bin += sector;
        }
    }
    kelm::testing::WriteFileBytes(folder + "/disc.bin", bin);
    kelm::testing::WriteFileBytes(folder + "/disc.cue", cue);
    return folder + "/disc.cue";
}

// A ripper connected to an emulated drive 'E' over an image folder.
class RipperTest : public ::testing::Test {
protected:
    /// Drive over `image` (made blank when empty) with `identity`.
    void Start(EmulatedIdentity identity = {}, const std::string& image = {})
    {
        // The old pair goes first, ripper before drive. Assigning the new drive directly would
        // build it while the old one still held letter 'E'.
        m_ripper.reset();
        m_drive.reset();
        // The counter gives each blank disc a new folder, so a disc written by an earlier Start is
        // never reused.
        m_drive = std::make_unique<kelm::testing::ScopedEmulatedDrive>(
            'E', image.empty() ? m_work.File("blank" + std::to_string(m_images++)) : image, identity);
        m_ripper = std::make_unique<CCDRipper>();
        // A failed ASSERT here leaves only Start, not the test that called it.
        ASSERT_EQ(m_ripper->ConnectDrive('E'), 1);
    }
    /// A folder holding the test ISO, closed or appendable; empty when no ISO can be made.
    std::string IsoFolder(bool appendable)
    {
        // Every call imports the shared ISO into a folder of its own, so a test may write to an
        // appendable disc without changing what another test sees.
        std::string why;
        const std::string& iso = TestIso(&why);
        if (iso.empty()) return {};
        const std::string folder = m_work.File("iso" + std::to_string(m_images++));
        EXPECT_EQ(kelm::platform::ImportIso(folder, iso, appendable), "");
        return folder;
    }
    std::string CueFolder(const std::vector<std::string>& modes)
    {
        // The counter advances twice, so the imported disc and its cue/bin source lie in separate
        // folders, such as cue0 and source1.
        const std::string folder = m_work.File("cue" + std::to_string(m_images++));
        const std::string source = m_work.File("source" + std::to_string(m_images++));
        std::filesystem::create_directories(source);
        EXPECT_EQ(kelm::platform::ImportCueBin(folder, MakeCueBin(source, modes)), "");
        return folder;
    }
    kelm::platform::EmulatedMmcDrive& Drive() { return m_drive->Drive(); }

    // Members are destroyed in reverse order, so the ripper goes before the drive it is connected
    // to, and the drive before the folder that holds its image.
    IsolatedDrives m_drives;
    kelm::testing::TempDir m_work;
    SwitchScope m_scope{Ini(0)};
    int m_images = 0;
    std::unique_ptr<kelm::testing::ScopedEmulatedDrive> m_drive;
    std::unique_ptr<CCDRipper> m_ripper;
};

TEST_F(RipperTest, EachDriveClassAndFormReadsDataWithItsOwnCommand)
{
    // This import only finds out whether an ISO can be made; its folder is dropped, and each case
    // below imports a new one.
    if (IsoFolder(false).empty()) GTEST_SKIP() << "xorriso cannot make the ISO";
    struct Case {
        DriveForm form;
        DriveClass driveClass;
        BYTE atapi, kind;
        BYTE readOpcode;
    };
    // 0x28 is READ(10) and 0xBE is READ CD. Only the read-only drives that are not ATAPI are
    // expected to use READ(10); the recorders use READ CD in each form tried here.
    const Case cases[] = {
        {DriveForm::Atapi, DriveClass::ReadOnly, 1, kRipperReadOnly, 0xBE},
        {DriveForm::Scsi, DriveClass::ReadOnly, 0, kRipperReadOnly, 0x28},
        {DriveForm::Hisup, DriveClass::ReadOnly, 0, kRipperReadOnly, 0x28},
        {DriveForm::Atapi, DriveClass::CdR, 1, kRipperCdR, 0xBE},
        {DriveForm::Scsi, DriveClass::CdRw, 0, kRipperCdRw, 0xBE},
        {DriveForm::Hisup, DriveClass::CdRwBuf, 0, kRipperCdRwBuf, 0xBE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.form)) + "/" + std::to_string(static_cast<int>(c.driveClass)));
        EmulatedIdentity identity;
        identity.form = c.form;
        identity.driveClass = c.driveClass;
        Start(identity, IsoFolder(false));
        INQFORM inquiry = {};
        // The outputs start at 9, which is no expected ATAPI flag or sector mode, so a value the
        // call failed to set shows up.
        BYTE atapi = 9, kind = 9, discType = 9, sectorMode = 9;
        ASSERT_EQ(m_ripper->DistinctionDriveType(&inquiry, &atapi, &kind, 1), 0);
        EXPECT_EQ(atapi, c.atapi);
        EXPECT_EQ(kind, c.kind);
        ASSERT_EQ(m_ripper->DistinctionReadDisc(&discType, &sectorMode), 0);
        EXPECT_EQ(discType, kRipperDataDisc);
        EXPECT_EQ(sectorMode, 1);
        EXPECT_EQ(m_ripper->GetNowReadBlockLen(), 2048);
        // Detection sends commands of its own; clearing the log leaves just those of the read, so
        // the exact comparison below holds.
        Drive().ClearLog();
        BYTE block[2048] = {};
        ASSERT_EQ(m_ripper->ReadLogicalBlock(block, 16, 1), 1);
        // Block 16 of an ISO 9660 volume is its first volume descriptor: one type byte, then the
        // identifier CD001. Finding it proves that user data arrived without a sector header in
        // front.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(block) + 1, 5), "CD001");
        EXPECT_EQ(Opcodes(Drive().Log()), std::vector<BYTE>{c.readOpcode});
    }
}

TEST_F(RipperTest, AudioMixedAndModeTwoDiscs)
{
    struct Case {
        const char* what;
        std::vector<std::string> tracks;
        BYTE discType, sectorMode;
        int blockLength;
    };
    // The first track decides between audio and data. On a data disc a later mode 2 track decides
    // the sector mode: form 1 gives 3 with 2048 bytes a block, form 2 gives 4 with 2324.
    const Case cases[] = {
        {"audio", {"AUDIO", "AUDIO"}, kRipperAudioDisc, 0, 2352},
        {"first track audio", {"AUDIO", "MODE1/2352"}, kRipperAudioDisc, 0, 2352},
        {"data then audio", {"MODE1/2352", "AUDIO"}, kRipperDataDisc, 1, 2048},
        {"mode 2 form 1", {"MODE1/2352", "MODE2/2352"}, kRipperDataDisc, 3, 2048},
        {"mode 2 form 2", {"MODE1/2352", "MODE2/FORM2"}, kRipperDataDisc, 4, 2324},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start({}, CueFolder(c.tracks));
        BYTE discType = 9, sectorMode = 9;
        // Null outputs are accepted here: the call is made for what the ripper itself remembers
        // about the drive.
        ASSERT_EQ(m_ripper->DistinctionDriveType(nullptr, nullptr, nullptr, 1), 0);
        ASSERT_EQ(m_ripper->DistinctionReadDisc(&discType, &sectorMode), 0);
        EXPECT_EQ(discType, c.discType);
        EXPECT_EQ(sectorMode, c.sectorMode);
        EXPECT_EQ(m_ripper->GetNowReadBlockLen(), c.blockLength);
    }

    // Audio: READ CD-DA first, and READ CD when the drive refuses it; an ATAPI read-only
    // drive goes to READ CD at once.
    for (DriveClass driveClass : {DriveClass::CdRwBuf, DriveClass::ReadOnly}) {
        EmulatedIdentity identity;
        identity.driveClass = driveClass;
        Start(identity, CueFolder({"AUDIO"}));
        ASSERT_EQ(m_ripper->DistinctionDriveType(nullptr, nullptr, nullptr, 1), 0);
        ASSERT_EQ(m_ripper->DistinctionReadDisc(nullptr, nullptr), 0);
        Drive().ClearLog();
        // Room for two raw audio sectors of 2352 bytes, the block length detected for an audio
        // disc.
        std::vector<BYTE> blocks(2 * 2352);
        ASSERT_EQ(m_ripper->ReadLogicalBlock(blocks.data(), 10, 2), 1);
        EXPECT_EQ(blocks[0], 'a');
        // The refused 0xD8 stays in the log, so the recorder shows two commands for one successful
        // read.
        const std::vector<BYTE> expected =
            driveClass == DriveClass::ReadOnly ? std::vector<BYTE>{0xBE} : std::vector<BYTE>{0xD8, 0xBE};
        EXPECT_EQ(Opcodes(Drive().Log()), expected);
    }
}

// The second track is form 2, so the fallback has to arrive at sector mode 4 just as the normal
// route does.
TEST_F(RipperTest, ADriveRefusingReadHeaderTellsTheModeByTrackInformation)
{
    const std::string folder = CueFolder({"MODE1/2352", "MODE2/FORM2"});
    EmulatedIdentity identity;
    identity.faults.readHeaderRefused = true;
    Start(identity, folder);
    BYTE discType = 9, sectorMode = 9;
    ASSERT_EQ(m_ripper->DistinctionDriveType(nullptr, nullptr, nullptr, 1), 0);
    ASSERT_EQ(m_ripper->DistinctionReadDisc(&discType, &sectorMode), 0);
    EXPECT_EQ(sectorMode, 4);
    EXPECT_EQ(m_ripper->GetNowReadBlockLen(), 2324);
    const std::vector<BYTE> opcodes = Opcodes(Drive().Log());
    // 0x44 is READ HEADER. Seeing it in the log proves that the ripper tried the command and
    // recovered from the refusal, instead of never sending it.
    EXPECT_NE(std::find(opcodes.begin(), opcodes.end(), 0x44), opcodes.end());
}

// The flags are built without a drive. In the READ CD flags byte user data is 0x10, error
// correction data 0x08, the header 0x20 and the subheader 0x40, so subheader, user data and
// correction data together make 0x58.
TEST(RipperReadFormatTest, FlagsByteAndTheHeaderField)
{
    CCDRipper ripper;
    ASSERT_EQ(ripper.SetReadParameter(2336, 0, 0, 1, 1, 1), 1);
    EXPECT_EQ(ripper.ReadCdFlags(), 0x58);
    ASSERT_EQ(ripper.SetReadParameter(2048, 0, 0, 0, 1, 0), 1);
    EXPECT_EQ(ripper.ReadCdFlags(), 0x10);
    ASSERT_EQ(ripper.SetReadParameter(2048, 0, 1, 0, 1, 0), 1);
    EXPECT_EQ(ripper.ReadCdFlags(), 0x30);
    // The header argument fills one bit, and a 2 moved to that place would become 0x40, the
    // subheader's bit. The refusal must also leave the earlier settings whole: flags 0x30 and
    // length 2048.
    EXPECT_EQ(ripper.SetReadParameter(2352, 0, 2, 0, 1, 0), 0) << "a header value the byte cannot hold";
    EXPECT_EQ(ripper.ReadCdFlags(), 0x30);
    EXPECT_EQ(ripper.GetNowReadBlockLen(), 2048);
    // 16 bytes are enough because the read has to fail before any data is transferred.
    BYTE block[16];
    EXPECT_EQ(ripper.ReadLogicalBlock(block, 0, 1), 0) << "no disc type";
}

TEST_F(RipperTest, CheckDriveWaitsForADiscBecomingReadyButNotForNone)
{
    struct Case {
        const char* what;
        int becomingReady;
        std::optional<BYTE> noMedium;
        DWORD timeoutMs;
        int result;
    };
    // The results differ by cause: 0 for ready, -4 for no medium and -2 for a timeout. The count
    // of 1 << 30 cannot run out within 700 ms, so that case can end only by the clock.
    const Case cases[] = {
        {"becoming ready twice, then ready", 2, std::nullopt, 5000, 0},
        {"no medium", 0, BYTE{0}, 60000, -4},
        {"becoming ready for ever", 1 << 30, std::nullopt, 700, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start();
        EmulatorFaults faults;
        faults.notReadyAfterLoad = c.becomingReady;
        faults.noMedium = c.noMedium;
        // The faults are set between eject and load, so they are already in force when the load
        // takes place.
        ASSERT_EQ(m_ripper->DiscEject(), 1);
        Drive().SetFaults(faults);
        m_ripper->DiscLoad();
        // Capturing begins after the load, so the trace holds only what CheckDrive writes.
        kelm::platform::TraceCapture trace;
        EXPECT_EQ(m_ripper->CheckDrive(c.timeoutMs, 1), c.result);
        EXPECT_EQ(trace.Contains("CheckDrive() TimeOut!!\r\n"), c.result == -2);
        if (c.noMedium) {
            // The trace prints decimal numbers: sense key 2 is not ready, and ASC 58 is 0x3A,
            // medium not present.
            EXPECT_TRUE(trace.Contains("SenseKey = 2 ASC = 58 ASCQ = 0\r\n"));
        }
    }

    // Cancelled from another thread while it waits.
    Start();
    EmulatorFaults forever;
    forever.notReadyAfterLoad = 1 << 30;
    ASSERT_EQ(m_ripper->DiscEject(), 1);
    Drive().SetFaults(forever);
    m_ripper->DiscLoad();
    // With the log emptied, the next command in it must come from the waiting thread. The loop
    // below uses that to hold the cancel back until CheckDrive is really polling.
    Drive().ClearLog();
    // Starts at 1, which is not the expected result, and is read only after the join.
    std::atomic<int> result{1};
    // The two-minute limit is a backstop: a lost cancel would end in a timeout and a failed
    // comparison instead of a hang.
    std::thread waiter([&] { result = m_ripper->CheckDrive(120000, 1); });
    while (Opcodes(Drive().Log()).empty()) std::this_thread::yield();
    m_ripper->CheckDriveCancel();
    waiter.join();
    EXPECT_EQ(result, -1);
    m_ripper->CheckDriveCancelClear();
}

TEST_F(RipperTest, NextWritableAddressAndSessionState)
{
    // Both folders come from the same ISO, so testing one of them for emptiness covers both.
    const std::string closed = IsoFolder(false), appendable = IsoFolder(true);
    if (closed.empty()) GTEST_SKIP() << "xorriso cannot make the ISO";
    int error = 9;

    Start();  // blank CD-R
    EXPECT_EQ(m_ripper->GetNextWriteLBA(&error, 0), 0u);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(m_ripper->IsDiscBlank(), 1);
    EXPECT_EQ(m_ripper->IsLastSessionClose(), 0);
    // This value is one less than the 0xFFFFFFFF that GetNextWriteLBA returns on failure, so the
    // two must not be compared as if they were one error code.
    EXPECT_EQ(m_ripper->GetLastSessionFirstLBA(), 0xFFFFFFFEu) << "an empty PMA: no data track";

    Start({}, closed);
    // A finished disc has no writable address: the result is all ones, and the reason comes back
    // through the error argument.
    EXPECT_EQ(m_ripper->GetNextWriteLBA(&error, 0), 0xFFFFFFFFu);
    EXPECT_EQ(error, -4);
    EXPECT_EQ(m_ripper->IsDiscBlank(), 0);
    EXPECT_EQ(m_ripper->IsLastSessionClose(), 1);
    EXPECT_EQ(m_ripper->GetLastSessionFirstLBA(), 0u);

    Start({}, appendable);
    DISCINFO disc = {};
    TRACKINFO invisible = {};
    ASSERT_EQ(m_ripper->ReadDiscInfo(&disc), 1);
    // On an appendable disc the last track of the last session is the invisible one, whose start
    // is where the next write must go.
    ASSERT_EQ(m_ripper->ReadTrackInfo(&invisible, disc.iLastSessionLastTrack), 1);
    const DWORD next = m_ripper->GetNextWriteLBA(&error, 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(next, invisible.dwTrackStart);
    // After a first session come a lead-out of 6750 sectors, a lead-in of 4500 and a pregap of
    // 150, 11400 in all. The next address also lies beyond the session's own data, hence strictly
    // greater.
    EXPECT_GT(next, 11400u);
    EXPECT_EQ(m_ripper->IsLastTrackClose(), 1) << "nothing written in the invisible track";
    EXPECT_EQ(m_ripper->IsLastSessionClose(), 1);
    EXPECT_EQ(m_ripper->GetLastSessionFirstLBA(), 0u);

    // A second session: one track written at that address and closed.
    WRITEPARAM param = {};
    // These are values of the MMC write parameters page: track at once, a further session allowed,
    // a data track, and mode 1 blocks of 2048 bytes, which is why the buffer below is a multiple
    // of 2048.
    param.iWriteType = 1;
    param.iMultiSession = 3;
    param.iTrackMode = 4;
    param.iDataBlockType = 8;
    ASSERT_EQ(m_ripper->SetWriteParameter(&param), 1);
    const std::vector<BYTE> blocks(16 * 2048, 0x33);
    ASSERT_EQ(m_ripper->WriteBlock(blocks.data(), next, 16), 1);
    // The track is closed before the session that contains it.
    ASSERT_EQ(m_ripper->LastTrackClose(0), 1) << "the track just written";
    ASSERT_EQ(m_ripper->SessionClose(0), 1);
    EXPECT_EQ(m_ripper->GetLastSessionFirstLBA(), next);
    int sessions = 0, erasable = 9;
    ASSERT_EQ(m_ripper->GetDiscStatus(&sessions, &erasable), 1);
    EXPECT_EQ(sessions, 3) << "two closed, and the empty one the disc counts";
    EXPECT_EQ(erasable, 0);

    // A write that fails leaves its track damaged.
    Start();
    // Start made a new ripper and a new blank disc, so the parameters have to be set again.
    ASSERT_EQ(m_ripper->SetWriteParameter(&param), 1);
    EmulatorFaults faults;
    // Only address 1 fails, so the write at 0 succeeds first and opens the track that the second
    // write then damages.
    faults.writeErrorLba = 1;
    Drive().SetFaults(faults);
    ASSERT_EQ(m_ripper->WriteBlock(blocks.data(), 0, 1), 1);
    EXPECT_EQ(m_ripper->WriteBlock(blocks.data(), 1, 1), 0);
    EXPECT_EQ(m_ripper->IsLastTrackDamage(), 1);
    EXPECT_EQ(m_ripper->GetNextWriteLBA(&error, 0), 0xFFFFFFFFu);
    // Damage is reported as -3, apart from the -4 of a closed disc, though both return the same
    // address.
    EXPECT_EQ(error, -3);
}

// The speeds SET CD SPEED carried (read, write), in order.
std::vector<std::pair<WORD, WORD>> SpeedsSent(const std::vector<EmulatedCommand>& log)
{
    // SET CD SPEED holds the read speed in bytes 2 and 3 and the write speed in bytes 4 and 5,
    // high byte first.
    std::vector<std::pair<WORD, WORD>> sent;
    for (const EmulatedCommand& c : log)
        if (c.cdb[0] == 0xBB)
            sent.emplace_back(kelm::platform::LoadBe16(&c.cdb[2]), kelm::platform::LoadBe16(&c.cdb[4]));
    return sent;
}

TEST_F(RipperTest, SpeedsAndTheQuirkDrive)
{
    EmulatedIdentity identity;
    identity.faults.zeroReadSpeedRefused = true;
    Start(identity);
    EXPECT_EQ(CCDRipper::QuirkDrive(), 0);
    Drive().ClearLog();
    EXPECT_EQ(m_ripper->SetReadWriteSpeed(0xFFFF, 8), 1) << "the maximum is 0xFFFF, which the drive takes";
    EXPECT_EQ(m_ripper->SetReadWriteSpeed(4, 0xFFFF), 1);
    // Single speed is 176.4 kB/s, rounded to the nearest whole number: 8 times is 1411.2 and
    // becomes 1411, 4 times is 705.6 and becomes 706. 0xFFFF is passed on without conversion.
    EXPECT_EQ(SpeedsSent(Drive().Log()), (std::vector<std::pair<WORD, WORD>>{{0xFFFF, 1411}, {706, 0xFFFF}}));
    m_ripper->SetDiscType(kRipperDataDisc);
    // Without the quirk the requested speed comes back as it was.
    EXPECT_EQ(CCDRipper::AdjustQuirkReadSpeed(16, m_ripper.get()), 16);

    identity.product = "CD-ROM TCR-241";
    // Only the product name differs from the first drive. QuirkDrive is static, so its answer
    // changes with this new connection and is not tied to one ripper object.
    Start(identity);
    EXPECT_EQ(CCDRipper::QuirkDrive(), 1);
    struct Case {
        BYTE disc;
        int requested, used;
    };
    // For data, 1, 8 and 18 are raised to 4, 12 and 20, while 16 gives -3. An audio disc keeps the
    // requested speed, and an unset disc type gives -2, so callers must check for a negative
    // result before using it.
    const Case cases[] = {{kRipperDataDisc, 8, 12}, {kRipperDataDisc, 1, 4},   {kRipperDataDisc, 18, 20},
                          {kRipperDataDisc, 16, -3}, {kRipperAudioDisc, 16, 16}, {0, 8, -2}};
    for (const Case& c : cases) {
        m_ripper->SetDiscType(c.disc);
        EXPECT_EQ(CCDRipper::AdjustQuirkReadSpeed(c.requested, m_ripper.get()), c.used) << c.requested;
    }
}

TEST_F(RipperTest, ErasingAndTheMinimalEraseCheck)
{
    EmulatedIdentity identity;
    identity.disc = kelm::platform::DiscType::CdRw;
    Start(identity);
    Drive().ClearLog();
    EXPECT_EQ(m_ripper->EraseDisc(2, 0, nullptr), 1);
    // The call still returned 1, so that result alone does not prove that anything was erased.
    EXPECT_TRUE(Drive().Log().empty()) << "another kind touches nothing";
    // A blank CD-RW whose sub-channel cannot be read counts as minimally erased.
    EXPECT_EQ(m_ripper->IsMinimallyErase(), 1);
    EXPECT_EQ(m_ripper->EraseDisc(0, 0, nullptr), 1);
    EXPECT_EQ(m_ripper->IsDiscBlank(), 1);

    Start();  // a blank CD-R is not erasable
    EXPECT_EQ(m_ripper->IsMinimallyErase(), 0);
}

TEST(RipperTextTest, StringsAreCutAtZeroBytes)
{
    // The outputs of SetTextData are allocated arrays that the caller owns and frees with
    // delete[].
    auto text = std::make_unique<CDTEXTFRM>();
    text->iFirstTrack = 1;
    text->iLastTrack = 2;  // three items: the disc, then two tracks
    // The length is given because the literal contains zero bytes and would otherwise end after
    // ALBUM. The two zeros after ONE leave an empty string between them, which must not take up an
    // item: TWO is still the third.
    const std::string bytes("ALBUM\0ONE\0\0TWO\0", 15);
    std::memcpy(&text->byText[0][0], bytes.data(), bytes.size());
    // A pack is 18 bytes, 12 of them text, so the 15 bytes need two packs. The leading 2 counts
    // the two bytes that follow the length field, giving 74 in all.
    text->iDataLength = 2 + 18 * 4;  // two packs of text, then two more
    BYTE* strings[3] = {};
    ASSERT_EQ(CCDRipper::SetTextData(*text, strings), 1);
    EXPECT_STREQ(reinterpret_cast<char*>(strings[0]), "ALBUM");
    EXPECT_STREQ(reinterpret_cast<char*>(strings[1]), "ONE");
    EXPECT_STREQ(reinterpret_cast<char*>(strings[2]), "TWO");
    for (BYTE* s : strings) delete[] s;

    text->iLastTrack = 3;  // a fourth item the text does not hold
    // The slots start null because the failing call may fill only some of them, and delete[] on a
    // null pointer does nothing.
    BYTE* more[4] = {};
    EXPECT_EQ(CCDRipper::SetTextData(*text, more), 0);
    for (BYTE* s : more) delete[] s;
}

}  // namespace

namespace {

// A drive answering from a table: READ TOC by its format (key 0x4300 + format), every
// other command by its opcode; a command without an answer is refused (5/20/00).
class ScriptedDrive : public kelm::platform::ScsiDevice {
public:
    // Adds default answers for INQUIRY and TEST UNIT READY, enough for a drive to be found and
    // count as ready. Since emplace keeps an existing key, a table that brings its own answer for
    // either wins.
    explicit ScriptedDrive(std::map<int, std::vector<BYTE>> replies) : m_replies(std::move(replies))
    {
        // Device type 5 is a CD drive and 0x80 marks removable media. The 51 counts the bytes
        // after the first five, matching the padded size of 56.
        std::vector<BYTE> inquiry = {5, 0x80, 0, 0x21, 51};
        inquiry.resize(56, ' ');
        m_replies.emplace(0x12, inquiry);
        m_replies.emplace(0x00, std::vector<BYTE>{});
    }

protected:
    kelm::platform::ScsiResult Run(const kelm::platform::ScsiCommand& command) noexcept override
    {
        kelm::platform::ScsiResult result;
        // A refusal is still an answer from the drive, so the transport counts as working in both
        // outcomes.
        result.transportOk = true;
        // The low four bits of byte 2 hold the READ TOC format, so a request for the PMA, format
        // 3, looks up 0x4303.
        const int key = command.cdb[0] == 0x43 ? 0x4300 + (command.cdb[2] & 0x0F) : command.cdb[0];
        const auto found = m_replies.find(key);
        if (found == m_replies.end()) {
            result.scsiStatus = kelm::platform::kScsiStatusCheckCondition;
            // Fixed-format sense data: the key sits in byte 2, where 5 is illegal request, and the
            // additional code in byte 12, where 0x20 is an invalid command.
            result.sense[0] = 0x70;
            result.sense[2] = 5;
            result.sense[12] = 0x20;
            result.senseLength = 18;
            return result;
        }
        // Copies no more than the caller asked for. A request of 64 bytes against a 34-byte answer
        // moves 34 and leaves a residual of 30; an empty answer skips the copy altogether.
        const DWORD moved = std::min<DWORD>(command.length, static_cast<DWORD>(found->second.size()));
        if (moved) std::memcpy(command.data, found->second.data(), moved);
        result.residual = command.length - moved;
        return result;
    }

private:
    std::map<int, std::vector<BYTE>> m_replies;
};

// READ DISC INFORMATION of a disc of this status whose last session ends with track 1.
std::vector<BYTE> DiscInformation(BYTE status)
{
    std::vector<BYTE> reply(34, 0);
    // The length field leaves out its own two bytes: 34 - 2 = 32.
    reply[1] = 32;
    reply[2] = status;
    // First track, number of sessions, and first and last track of the last session are all 1.
    reply[3] = reply[4] = reply[5] = reply[6] = 1;
    return reply;
}

TEST(RipperTocTest, ATocOutOfOrderIsReplacedByThePma)
{
    IsolatedDrives drives;
    SwitchScope scope(Ini(0));
    struct Case {
        const char* what;
        BYTE firstSession, lastSession, firstTrack, lastTrack;
        bool pma;
    };
    const Case cases[] = {
        {"in order", 1, 1, 1, 1, false},
        {"sessions reversed", 3, 1, 1, 1, true},
        {"no first session", 0, 1, 1, 1, true},
        {"tracks reversed", 1, 1, 5, 2, true},
        {"track numbers past the record", 1, 1, 1, 200, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Sessions and tracks as the case says; a PMA of one data track at 0.
        const std::map<int, std::vector<BYTE>> replies = {
            {0x51, DiscInformation(0x0E)},
            {0x4301, {0, 10, c.firstSession, c.lastSession, 0, 0x14, 1, 0, 0, 0, 0, 0}},
            {0x4300, {0, 18, c.firstTrack, c.lastTrack, 0, 0x14, 1, 0, 0, 0, 0, 0, 0, 0x14, 0xAA, 0, 0, 0, 0x10, 0}},
            {0x4303, {0, 13, 0, 0, 0, 0x14, 0, 1, 0, 0, 0, 0, 0, 0, 2, 0}}};
        // The PMA entry puts the track at 00:02:00, which is address 0 once the 150 frames of the
        // pregap are taken off. Both sources therefore lead to the same last session address.
        kelm::platform::ScopedScsiDrive letter('F', std::make_shared<ScriptedDrive>(replies));
        CCDRipper ripper;
        ASSERT_EQ(ripper.ConnectDrive('F'), 1);
        DISCTOC toc = {};
        ASSERT_EQ(ripper.ReadDiscToc(&toc), 1);
        // The session number reveals which source was used, since the track numbers expected below
        // are 1 either way.
        EXPECT_EQ(toc.iFirstSession, c.pma ? 0 : 1) << "the PMA holds no sessions";
        EXPECT_EQ(toc.iFirstTrack, 1);
        EXPECT_EQ(toc.iLastTrack, 1);
        EXPECT_EQ(ripper.GetLastSessionFirstLBA(), 0u);
    }
}

TEST(RipperTocTest, AnAddressTheDriveMarksInvalidIsNotWrittenTo)
{
    IsolatedDrives drives;
    SwitchScope scope(Ini(0));
    struct Case {
        BYTE discStatus;
        bool nwaValid;
        int error;
    };
    // An appendable disc (status 1) and an empty one (status 0) with 1,000 free blocks.
    const Case cases[] = {{1, true, 0}, {1, false, -4}, {0, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.discStatus) + (c.nwaValid ? " valid" : " invalid"));
        std::vector<BYTE> track(28, 0);
        track[1] = 26;
        track[2] = track[3] = 1;
        // Bit 0 of byte 7 says whether the next writable address is valid; the address itself
        // stays 500 in each case, so only the flag can cause the refusal.
        track[7] = c.nwaValid ? 1 : 0;
        kelm::platform::StoreBe32(&track[12], 500);   // next writable address
        kelm::platform::StoreBe32(&track[16], 1000);  // free blocks
        kelm::platform::ScopedScsiDrive letter(
            'F', std::make_shared<ScriptedDrive>(
                     std::map<int, std::vector<BYTE>>{{0x51, DiscInformation(c.discStatus)}, {0x52, track}}));
        CCDRipper ripper;
        ASSERT_EQ(ripper.ConnectDrive('F'), 1);
        int error = 9;
        const DWORD lba = ripper.GetNextWriteLBA(&error, 0);
        EXPECT_EQ(error, c.error);
        // Any error gives all ones, an appendable disc the 500 from the track, and an empty disc 0
        // in spite of that 500.
        EXPECT_EQ(lba, c.error ? 0xFFFFFFFFu : c.discStatus ? 500u : 0u);
    }
}

TEST(RipperNoDriveTest, OperationsWithoutADriveFail)
{
    SwitchScope scope(Ini(0));
    CCDRipper ripper;
    int error = 0;
    EXPECT_EQ(ripper.GetNextWriteLBA(&error, 0), 0xFFFFFFFFu);
    // A missing drive is reported as -1, distinct from the disc errors -3 and -4.
    EXPECT_EQ(error, -1);
    EXPECT_EQ(ripper.CheckDrive(120000, 1), -4) << "nothing to wait for";
    EXPECT_EQ(ripper.DiscLoad(), 0);
    EXPECT_EQ(ripper.WriteBlock(nullptr, 0, 1), 0);
    EXPECT_EQ(ripper.SessionClose(0), 0);
    // This answers 1 without a drive as well, so a 1 does not prove that an erasable disc is
    // present.
    EXPECT_EQ(ripper.IsMinimallyErase(), 1);
    BYTE discType = 0;
    EXPECT_EQ(ripper.DistinctionReadDisc(&discType, nullptr), -3);
    EXPECT_EQ(ripper.DistinctionDriveType(nullptr, nullptr, nullptr, 0), -1);
}

// Counts the blocks it is told of.
class CountingSink : public IReadData {
public:
    void ReadData(const void*, int blocks, DWORD lba) override
    {
        m_blocks += blocks;
        // Keeps the start address of the latest report, not the last block read: three blocks from
        // 16 leave 16 here.
        m_lastLba = lba;
    }
    int m_blocks = 0;
    DWORD m_lastLba = 0;
};

TEST_F(RipperTest, SpinDownTimerAndReadSink)
{
    Start();
    // The saved timer is static and may hold a value from an earlier ripper. All ones stands for
    // nothing saved, so the check below proves that CheckDrive stored a reading.
    CCDRipper::m_dwSpinDownTime = 0xFFFFFFFF;
    ASSERT_EQ(m_ripper->CheckDrive(5000, 1), 0);  // reads the timer once ready
    const DWORD first = CCDRipper::m_dwSpinDownTime;
    ASSERT_NE(first, 0xFFFFFFFFu);
    // Picks a value that differs from the drive's own, otherwise the restore could not be told
    // from doing nothing.
    ASSERT_EQ(m_ripper->SetTimer(first == 3 ? 4 : 3), 1);
    DWORD now = 0;
    ASSERT_EQ(m_ripper->GetTimer(&now), 1);
    EXPECT_EQ(now, first == 3 ? 4u : 3u);
    ASSERT_EQ(m_ripper->RestoreSpinDownTime(), 1);
    ASSERT_EQ(m_ripper->GetTimer(&now), 1);
    EXPECT_EQ(now, first);
    // Restoring also empties the saved value, so the next reading starts afresh.
    EXPECT_EQ(CCDRipper::m_dwSpinDownTime.load(), 0xFFFFFFFFu);

    const std::string folder = IsoFolder(false);
    // The skip comes after the timer checks, so those run even where no ISO can be made.
    if (folder.empty()) GTEST_SKIP() << "xorriso cannot make the ISO";
    // The new drive is built before the old one is released, so it takes another letter. That
    // leaves m_ripper without its drive, and it is not used again.
    m_drive = std::make_unique<kelm::testing::ScopedEmulatedDrive>('G', folder);
    // Declared before the reader, so the sink outlives the object that holds a pointer to it.
    CountingSink sink;
    CCDRipper reader(&sink);
    ASSERT_EQ(reader.ConnectDrive('G'), 1);
    ASSERT_EQ(reader.DistinctionDriveType(nullptr, nullptr, nullptr, 1), 0);
    // Detection has to come before the read, because ReadLogicalBlock fails while no disc type is
    // set.
    ASSERT_EQ(reader.DistinctionReadDisc(nullptr, nullptr), 0);
    std::vector<BYTE> blocks(3 * 2048);
    ASSERT_EQ(reader.ReadLogicalBlock(blocks.data(), 16, 3), 1);
    EXPECT_EQ(sink.m_blocks, 3);
    EXPECT_EQ(sink.m_lastLba, 16u);
    // Unlike the sink's address this is the last block touched: 16 + 3 - 1 = 18.
    EXPECT_EQ(CCDRipper::m_dwLastAccessLBA.load(), 18u);
}

}  // namespace
