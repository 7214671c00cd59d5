// The emulated drive held against outside judges: ISOs made by xorriso and genisoimage read
// back block for block (cmp), one suite of commands run on the emulator and on tgtd's cd
// unit with the same ISO, and a cue/bin disc whose TOC must list what cd-info lists.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/scsi/EmulatedDisc.h"
#include "platform/scsi/EmulatedMmcDrive.h"
#include "platform/scsi/IscsiDevice.h"
#include "platform/scsi/tests/MmcCommands.h"
#include "platform/testing/CdImage.h"
#include "platform/testing/IsoImage.h"
#include "platform/testing/TestSupport.h"
#include "platform/testing/TgtdTarget.h"

namespace {

using namespace kelm::testing::mmc;
using kelm::platform::EmulatedIdentity;
using kelm::platform::EmulatedMmcDrive;
using kelm::platform::LoadBe16;
using kelm::platform::LoadBe32;
using kelm::testing::IsoTool;
using kelm::testing::TempDir;

// Returned by pointer so that the suite below can hold it as a ScsiDevice beside the device it
// opens over iSCSI.
std::unique_ptr<EmulatedMmcDrive> DriveOver(const std::string& folder)
{
    EmulatedIdentity identity;
    identity.image = folder;
    return std::make_unique<EmulatedMmcDrive>(identity);
}

// Reads every block of the first `blocks` with READ(10) or READ CD into a file, and has
// cmp judge it against the ISO.
void ExpectReadsEqualIso(ScsiDevice& drive, const std::string& iso, bool readCd, const std::string& work)
{
    // Whole blocks only: an ISO with a partial last block would come back shorter, and cmp would
    // report the difference.
    const DWORD blocks = static_cast<DWORD>(kelm::testing::ReadFileBytes(iso).size() / 2048);
    std::string bytes;
    for (DWORD lba = 0; lba < blocks; lba += 16) {
        // The last command asks for what is left. With 350 blocks the loop ends at LBA 336 with a
        // count of 14; a full 16 would run past the end of the track.
        const WORD count = static_cast<WORD>(std::min<DWORD>(16, blocks - lba));
        // 0x10 selects user data alone, so READ CD returns 2,048 bytes a block like READ(10) and
        // both can be compared with the same ISO.
        const Outcome read = readCd ? ReadCd(drive, lba, count, 2048, 0x10) : Read10(drive, lba, count);
        // A failed ASSERT leaves this helper but not the test that called it, so the caller goes
        // on with its own checks.
        ASSERT_TRUE(read.Ok()) << "LBA " << lba << ": " << read.Sense();
        ASSERT_EQ(read.data.size(), count * 2048u);
        bytes.append(read.data.begin(), read.data.end());
    }
    kelm::testing::WriteFileBytes(work, bytes);
    const kelm::testing::CommandResult cmp =
        kelm::testing::RunCommand("cmp " + kelm::testing::ShellQuote(iso) + " " + kelm::testing::ShellQuote(work));
    EXPECT_EQ(cmp.exitCode, 0) << cmp.output;
}

TEST(EmulatedDriveConformanceTest, ImportedIsosReadBackWholeAsOneClosedSession)
{
    for (const IsoTool tool : {IsoTool::Xorriso, IsoTool::Genisoimage}) {
        SCOPED_TRACE(tool == IsoTool::Xorriso ? "xorriso" : "genisoimage");
        TempDir folder;
        kelm::testing::WriteIsoSourceTree(folder.File("src"));
        const std::string iso = folder.File("disc.iso");
        if (const std::string why = kelm::testing::MakeIsoImage(tool, folder.File("src"), iso); !why.empty())
            GTEST_SKIP() << why;
        // Both variants come from one ISO but go to separate folders, so the second import does
        // not meet the state of the first.
        for (const bool appendable : {false, true}) {
            SCOPED_TRACE(appendable ? "appendable" : "complete");
            const std::string image = folder.File(appendable ? "appendable" : "complete");
            ASSERT_EQ(kelm::platform::ImportIso(image, iso, appendable), "");
            auto drive = DriveOver(image);
            ExpectReadsEqualIso(*drive, iso, false, folder.File("read10.bin"));
            ExpectReadsEqualIso(*drive, iso, true, folder.File("readcd.bin"));

            const DWORD blocks = static_cast<DWORD>(kelm::testing::ReadFileBytes(iso).size() / 2048);
            // Format 1 describes complete sessions: bytes 2 and 3 are the first and last session
            // number. The appendable disc also answers 1 and 1, as its next session is not
            // complete.
            const Outcome sessions = ReadToc(*drive, 1, false, 12);
            EXPECT_EQ(sessions.data[2], 1);
            EXPECT_EQ(sessions.data[3], 1);
            const Outcome toc = ReadToc(*drive, 0, false, 812);
            // The length does not count its own two bytes: 2 for the first and last track number,
            // then 8 each for track 1 and the lead-out, 18 in all.
            ASSERT_EQ(LoadBe16(toc.data.data()), 2 + 2 * 8);
            // Offset 16 is the 4-byte header, the 8-byte descriptor of track 1, and 4 bytes into
            // the lead-out's descriptor, where its address lies.
            EXPECT_EQ(LoadBe32(&toc.data[4 + 8 + 4]), blocks);  // lead-out after the one track
            const Outcome disc = ReadDiscInfo(*drive);
            // The low two bits are the disc status: 1 is a disc that can take another session, 2 a
            // finished one.
            EXPECT_EQ(disc.data[2] & 3, appendable ? 1 : 2);
            const Outcome track = ReadTrackInfo(*drive, 1, true);
            EXPECT_EQ(track.data[3], 1);
            // Bytes 24 to 27 hold the track size, which must be the ISO's length without padding
            // or run-out blocks added by the import.
            EXPECT_EQ(LoadBe32(&track.data[24]), blocks);
            if (appendable) {
                // Track 2 is the empty one waiting after the closed session, and bytes 12 to 15
                // are its next writable address. For an ISO of 350 blocks that is 11750; the gap
                // of 11400 covers lead-out, lead-in and pre-gap between the sessions.
                EXPECT_EQ(LoadBe32(&ReadTrackInfo(*drive, 2, true).data[12]), blocks + 11400);
            }
            // Block 16 is where the volume descriptors of an ISO 9660 image begin, so it is
            // recorded whichever tool made the image.
            const Outcome header = ReadHeader(*drive, 16);
            EXPECT_EQ(header.data[0], 1);  // mode 1
        }
    }
}

// One suite, two devices: the emulated drive and tgtd's cd unit over the same ISO. What
// tgtd 1.0.85 does not offer is skipped for it with that reason; replies are compared only
// as far as they were transferred.
class DriveSuite : public ::testing::TestWithParam<bool> {
protected:
    // Makes a new ISO for each test and opens it on the device the parameter picks. A missing tool
    // or a target that does not start skips the test, while a device that fails to open after the
    // target came up is a failure.
    void SetUp() override
    {
        kelm::testing::WriteIsoSourceTree(m_folder.File("src"));
        m_iso = m_folder.File("disc.iso");
        if (const std::string why = kelm::testing::MakeIsoImage(IsoTool::Genisoimage, m_folder.File("src"), m_iso);
            !why.empty())
            GTEST_SKIP() << why;
        // The expected size comes from the ISO file itself, so neither device serves as the
        // measure for the other.
        m_blocks = static_cast<DWORD>(kelm::testing::ReadFileBytes(m_iso).size() / 2048);
        if (Tgtd()) {
            m_target = std::make_unique<kelm::testing::TgtdTarget>(m_iso);
            if (!m_target->Ok()) GTEST_SKIP() << m_target->Why();
            DWORD error = 0;
            m_device = kelm::platform::OpenIscsiDevice(m_target->Url(), &error);
            ASSERT_TRUE(m_device) << error;
        } else {
            // Imported as a complete disc, to match the finished single-session disc that the
            // suite expects of both devices.
            ASSERT_EQ(kelm::platform::ImportIso(m_folder.File("image"), m_iso, false), "");
            m_device = DriveOver(m_folder.File("image"));
        }
    }
    bool Tgtd() const { return GetParam(); }

    // Declared first so that it is destroyed last: the device goes before the target it is
    // connected to, and both go before the folder with the ISO they read.
    TempDir m_folder;
    std::string m_iso;
    DWORD m_blocks = 0;
    std::unique_ptr<kelm::testing::TgtdTarget> m_target;
    std::shared_ptr<ScsiDevice> m_device;
};

TEST_P(DriveSuite, InquiryCapacityAndUnitState)
{
    // tgtd reports a unit attention first after login; clear it as a host does.
    if (Tgtd()) (void)TestUnitReady(*m_device);
    const Outcome inquiry = Inquiry(*m_device, 36);
    ASSERT_TRUE(inquiry.Ok()) << inquiry.Sense();
    // 5 is the CD/DVD device type, and the top bit of byte 1 marks the medium as removable.
    EXPECT_EQ(inquiry.data[0], 5);
    EXPECT_EQ(inquiry.data[1] & 0x80, 0x80);
    const Outcome capacity = ReadCapacity(*m_device);
    ASSERT_TRUE(capacity.Ok()) << capacity.Sense();
    // READ CAPACITY gives the address of the last block and not a count, so 350 blocks are
    // reported as 349.
    EXPECT_EQ(LoadBe32(&capacity.data[0]), m_blocks - 1);
    EXPECT_EQ(LoadBe32(&capacity.data[4]), 2048u);
    EXPECT_TRUE(TestUnitReady(*m_device).Ok());
    EXPECT_TRUE(Prevent(*m_device, true).Ok());
    // Unlocks again, so the target is not left holding its medium when the test ends.
    EXPECT_TRUE(Prevent(*m_device, false).Ok());
}

TEST_P(DriveSuite, TocOfOneTrack)
{
    if (Tgtd()) (void)TestUnitReady(*m_device);
    for (const bool msf : {false, true}) {
        SCOPED_TRACE(msf);
        const Outcome toc = ReadToc(*m_device, 0, msf, 812);
        ASSERT_TRUE(toc.Ok()) << toc.Sense();
        // The header and two descriptors make 20 bytes; tgtd may hand over 18. The furthest byte
        // read below is number 14, so the shorter reply still covers each check.
        ASSERT_GE(toc.data.size(), 4u + 2 * 8 - (Tgtd() ? 2 : 0));
        EXPECT_EQ(toc.data[2], 1);
        EXPECT_EQ(toc.data[3], 1);
        EXPECT_EQ(toc.data[4 + 2], 1);     // track 1
        // The low half of this byte is the control field, the high half ADR. Masking keeps the
        // check to the data-track bit pattern.
        EXPECT_EQ(toc.data[4 + 1] & 0x0F, 4);  // a data track
        EXPECT_EQ(toc.data[12 + 2], 0xAA);  // then the lead-out
        const BYTE* start = &toc.data[4 + 4];
        // An MSF address has a reserved byte first, then minutes, seconds and frames. LBA 0 is
        // 00:02:00, which is 2 x 75 = 150 frames; the LBA form gives plain 0.
        EXPECT_EQ(msf ? start[1] * 4500u + start[2] * 75u + start[3] : LoadBe32(start), msf ? 150u : 0u);
        const Outcome sessions = ReadToc(*m_device, 1, msf, 12);
        ASSERT_TRUE(sessions.Ok()) << sessions.Sense();
        EXPECT_EQ(sessions.data[2], 1);
        EXPECT_EQ(sessions.data[3], 1);
    }
}

TEST_P(DriveSuite, CapabilitiesPage)
{
    if (Tgtd()) (void)TestUnitReady(*m_device);
    const Outcome sense = ModeSense(*m_device, 0x2A, 80);
    ASSERT_TRUE(sense.Ok()) << sense.Sense();
    // Bytes 6 and 7 are needed for the offset below, and a page without block descriptors has its
    // code and length at bytes 8 and 9.
    ASSERT_GT(sense.data.size(), 8u + 2);
    // The page follows an 8-byte header and the block descriptors, whose length is in bytes 6 and
    // 7. With one 8-byte descriptor it starts at 16; a fixed offset of 8 would then read the
    // descriptor as the page.
    const size_t page = 8 + LoadBe16(&sense.data[6]);
    EXPECT_EQ(sense.data[page] & 0x3F, 0x2A);
    // A lower bound and not an exact length, because the two devices may report page versions of
    // different size.
    EXPECT_GE(sense.data[page + 1], 0x14);
}

TEST_P(DriveSuite, EveryBlockReadsAsTheIso)
{
    if (Tgtd()) (void)TestUnitReady(*m_device);
    // READ(10) here, as both devices offer it; READ CD has its own test below.
    ExpectReadsEqualIso(*m_device, m_iso, false, m_folder.File("read.bin"));
}

TEST_P(DriveSuite, ReadCdHeaderTimerPageAndAtip)
{
    if (Tgtd()) GTEST_SKIP() << "tgtd's cd unit (tgt 1.0.85) has no READ CD, READ HEADER, page 0x0D or ATIP";
    ExpectReadsEqualIso(*m_device, m_iso, true, m_folder.File("readcd.bin"));
    EXPECT_EQ(ReadHeader(*m_device, 16).data[0], 1);
    EXPECT_TRUE(ModeSense(*m_device, 0x0D, 16).Ok());
    // Format 4 is the ATIP. Only success is checked here, not the fields.
    EXPECT_TRUE(ReadToc(*m_device, 4, true, 40).Ok());
}

// The parameter becomes a word in the test name, so a failure says which device it came from.
INSTANTIATE_TEST_SUITE_P(EmulatorAndTgtd, DriveSuite, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Tgtd" : "Emulator"; });

// Mode-2 sectors of a given form: sync, header (mode 2), sub-header twice, data, EDC/ECC.
std::string Mode2Sectors(uint32_t count, bool form2, unsigned seed)
{
    // Fills whole sectors first; the loop then overwrites just the sync, the mode byte and the
    // sub-headers. The address bytes 12 to 14 and the EDC/ECC area stay filler, so these sectors
    // suit byte comparison but not a reader that verifies them.
    std::string bytes = kelm::testing::CdAudioBytes(count, seed);
    for (uint32_t i = 0; i < count; ++i) {
        char* sector = bytes.data() + size_t{i} * 2352;
        // Twelve bytes: 00, ten times FF, 00. The casts are needed because 0xFF does not fit a
        // signed char and braces refuse a narrowing constant.
        static const char sync[12] = {0, char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF),
                                      char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), 0};
        std::memcpy(sector, sync, 12);
        sector[15] = 2;
        // The 4-byte sub-header is stored twice, at 16 and at 20, which puts the user data at 24.
        for (int copy = 0; copy < 2; ++copy) {
            sector[16 + 4 * copy + 0] = 0;
            sector[16 + 4 * copy + 1] = 0;
            // The submode byte: 0x20 is the form 2 bit, 0x08 marks form 1 data. This bit tells
            // whether a sector carries 2,324 or 2,048 user bytes.
            sector[16 + 4 * copy + 2] = form2 ? 0x20 : 0x08;
            sector[16 + 4 * copy + 3] = 0;
        }
    }
    return bytes;
}

TEST(EmulatedDriveCueTest, AudioAndModeTwoTracksListAsCdInfoListsThem)
{
    TempDir folder;
    // Laid end to end, the tracks of 300, 160, 90 and 77 sectors start at LBA 0, 300, 460 and 550,
    // with the lead-out at 627. The reads below rely on these addresses.
    std::vector<kelm::testing::CueTrack> tracks(4);
    tracks[0].bytes = kelm::testing::CdAudioBytes(300, 1);
    tracks[1].bytes = Mode2Sectors(160, false, 2);
    tracks[1].audio = false;
    tracks[1].mode2 = true;
    tracks[2].bytes = Mode2Sectors(90, true, 3);
    tracks[2].audio = false;
    tracks[2].mode2 = true;
    tracks[3].bytes = kelm::testing::CdAudioBytes(77, 4);
    const std::string cue = kelm::testing::WriteCueBinImage(folder.Path(), tracks);
    std::string why;
    // An empty list means cd-info gave no verdict, and without a judge there is nothing to
    // compare.
    const std::vector<kelm::testing::CdInfoTrack> judged = kelm::testing::CdInfoTracks(cue, &why);
    if (judged.empty()) GTEST_SKIP() << why;

    ASSERT_EQ(kelm::platform::ImportCueBin(folder.File("image"), cue), "");
    auto drive = DriveOver(folder.File("image"));
    const Outcome toc = ReadToc(*drive, 0, false, 812);
    ASSERT_TRUE(toc.Ok()) << toc.Sense();
    // Takes off the two track-number bytes and divides by the descriptor size: four tracks and the
    // lead-out give a length of 42, so (42 - 2) / 8 = 5.
    const size_t entries = (LoadBe16(toc.data.data()) - 2) / 8;
    ASSERT_EQ(entries, judged.size() + 1);
    for (size_t i = 0; i < judged.size(); ++i) {
        SCOPED_TRACE(i);
        const BYTE* entry = &toc.data[4 + 8 * i];
        // A track's length is the distance to the next descriptor's address. For the last track
        // that is the lead-out, which is why one entry more than cd-info's tracks was required
        // above.
        const BYTE* next = entry + 8;
        EXPECT_EQ(entry[2], judged[i].number);
        // Control bit 0x04 is set for data tracks, so a clear bit means audio.
        EXPECT_EQ((entry[1] & 0x04) == 0, judged[i].audio);
        EXPECT_EQ(LoadBe32(next + 4) - LoadBe32(entry + 4), judged[i].frames);
    }
    // The sectors come back as they were written: audio whole, mode 2 raw or by form.
    const Outcome audio = ReadCd(*drive, 10, 2, 2352, 0x10);
    ASSERT_TRUE(audio.Ok()) << audio.Sense();
    EXPECT_EQ(std::string(audio.data.begin(), audio.data.end()), tracks[0].bytes.substr(10 * 2352, 2 * 2352));
    // LBA 305 is sector 5 of the second track. 0x58 asks for sub-header, user data and EDC/ECC,
    // which is the sector without its 16 bytes of sync and header: 2352 - 16 = 2336.
    const Outcome raw = ReadCd(*drive, 300 + 5, 1, 2336, 0x58);
    ASSERT_TRUE(raw.Ok()) << raw.Sense();
    EXPECT_EQ(std::string(raw.data.begin(), raw.data.end()), tracks[1].bytes.substr(5 * 2352 + 16, 2336));
    // Form 2 user data is 2,324 bytes from offset 24, behind sync, header and both sub-headers.
    // The same selection byte 0x10 gave 2,352 bytes for audio, so the drive sizes its reply by the
    // sector's kind.
    const Outcome form2 = ReadCd(*drive, 460 + 1, 1, 2324, 0x10);
    ASSERT_TRUE(form2.Ok()) << form2.Sense();
    EXPECT_EQ(std::string(form2.data.begin(), form2.data.end()), tracks[2].bytes.substr(1 * 2352 + 24, 2324));
    EXPECT_EQ(ReadHeader(*drive, 461).data[0], 2);
    EXPECT_EQ(Read10(*drive, 10, 1).Sense(), "5/64/00");  // audio has no 2,048-byte blocks
}

}  // namespace
