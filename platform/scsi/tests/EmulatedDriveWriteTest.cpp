// The emulated drive records what raw MMC commands write, and the ISO tools read it back:
// a track-at-once session from an xorriso ISO, a second session made by genisoimage, and
// the addresses, test writes, packets and blanking the disc layer relies on.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Trace.h"
#include "platform/scsi/EmulatedDisc.h"
#include "platform/scsi/EmulatedMmcDrive.h"
#include "platform/scsi/tests/MmcCommands.h"
#include "platform/testing/IsoImage.h"
#include "platform/testing/TestSupport.h"

namespace {

using namespace kelm::testing::mmc;
using kelm::platform::DiscType;
using kelm::platform::EmulatedIdentity;
using kelm::platform::EmulatedMmcDrive;
using kelm::platform::LoadBe32;
using kelm::testing::CommandResult;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;

// Drives an emulated MMC recorder with raw CDBs and checks the result in three places: the replies
// and sense, the bytes of disc.img, and disc.state. A test normally sends the write parameters
// page first, then WRITEs that continue exactly at the next writable address, then a sync or close
// that ends the track and moves that address on. The disc lives in a folder, so a second drive or
// a disc object opened over the same folder sees what the first one recorded. External ISO
// programs read disc.img directly, which gives a verdict that does not depend on the emulator's
// own read path.
constexpr DWORD kBlock = 2048;

// Only the folder ties a drive to its disc: calling this again with the same path continues with
// what an earlier drive left there. The capacity is in blocks; the refused-write test lowers it to
// 15 so that a short WRITE runs past the end.
std::unique_ptr<EmulatedMmcDrive> DriveOver(const std::string& folder, DiscType disc = DiscType::CdR, DWORD capacity = 359849)
{
    EmulatedIdentity identity;
    identity.image = folder;
    identity.disc = disc;
    identity.capacity = capacity;
    return std::make_unique<EmulatedMmcDrive>(identity);
}

// Test data that differs from block to block, so a block stored at the wrong address shows up in a
// comparison. Byte i depends only on the seed and i: block 0 starts with seed, block 1 with seed +
// 31 + 2048 % 251 = seed + 71, cut to a byte. The same count and seed give the same bytes again,
// which lets a test rebuild its expected data instead of keeping it.
std::vector<BYTE> Blocks(DWORD count, BYTE seed)
{
    std::vector<BYTE> data(count * kBlock);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(seed + i / kBlock * 31 + i % 251);
    return data;
}

// Takes two commands: byte 6 of the disc information is the last track's number, and bytes 12 to
// 15 of that track's information are its next writable address. On an appendable disc that last
// track is the one still to be written. It is not meant for a complete disc, where the last track
// takes no more data.
DWORD NextWritable(EmulatedMmcDrive& drive)
{
    const Outcome disc = ReadDiscInfo(drive);
    return LoadBe32(&ReadTrackInfo(drive, disc.data[6], true).data[12]);
}

// Writes an ISO image as one track-at-once session at `at` with raw commands, 30 blocks
// a WRITE, and leaves the disc appendable.
void WriteIsoSession(EmulatedMmcDrive& drive, const std::string& iso, DWORD at)
{
    // The ASSERT macros return from the function they stand in, so this helper must stay void. A
    // failure here ends the helper but not the test that called it.
    const std::string bytes = kelm::testing::ReadFileBytes(iso);
    ASSERT_EQ(bytes.size() % kBlock, 0u);
    ASSERT_EQ(ModeSelect(drive, TrackAtOnce()).Sense(), "good");
    // A 70-block image goes out as WRITEs of 30, 30 and 10 blocks at `at`, `at` + 30 and `at` +
    // 60. The last piece is cut to what remains, and an empty file sends no WRITE.
    for (size_t offset = 0; offset < bytes.size(); offset += 30 * kBlock) {
        const size_t length = std::min<size_t>(30 * kBlock, bytes.size() - offset);
        const std::vector<BYTE> data(bytes.begin() + offset, bytes.begin() + offset + length);
        // Each address continues where the previous WRITE ended; a gap or an overlap would be
        // refused with 5/21/02.
        ASSERT_EQ(Write10(drive, at + static_cast<DWORD>(offset / kBlock), data).Sense(), "good") << offset;
    }
    // The sync ends the track and the close then ends the session. Only after both does the next
    // writable address lie past the session gap.
    ASSERT_EQ(SynchronizeCache(drive).Sense(), "good");
    ASSERT_EQ(CloseSession(drive).Sense(), "good");
}

// The fixed UTF-8 locale keeps file names in the tools' output independent of the machine's
// settings. The assignment is a prefix to the command line, so it covers only the first program of
// a compound command.
CommandResult Judge(const std::string& command) { return RunCommand("LC_ALL=C.UTF-8 " + command); }

// Reports the first absent program through `missing`, which stays untouched when all are found.
// The caller skips its test on false, so a machine without these tools does not count as a
// failure.
bool HaveJudges(std::string* missing)
{
    for (const char* program : {"xorriso", "isoinfo", "isovfy", "7z", "genisoimage", "cmp"})
        if (!kelm::testing::HaveProgram(program)) {
            *missing = std::string(program) + " is not installed";
            return false;
        }
    return true;
}

// Checks one image twice: first with a single session, then after a second session that refers
// back to files in the first. The second half needs the first half's image, because genisoimage
// reads the old tree out of it.
TEST(EmulatedDriveWriteTest, TwoTrackAtOnceSessionsReadByTheIsoTools)
{
    std::string missing;
    if (!HaveJudges(&missing)) GTEST_SKIP() << missing;
    TempDir folder;
    const std::string source = folder.File("src");
    kelm::testing::WriteIsoSourceTree(source);
    const std::string iso = folder.File("first.iso");
    // MakeIsoImage returns an error text, so the empty string means success.
    ASSERT_EQ(kelm::testing::MakeIsoImage(kelm::testing::IsoTool::Xorriso, source, iso), "");
    auto drive = DriveOver(folder.File("disc"));
    WriteIsoSession(*drive, iso, 0);
    const std::string image = folder.File("disc/disc.img");

    EXPECT_NE(Judge("isoinfo -d -i " + ShellQuote(image)).output.find("Volume id: KELMTEST"), std::string::npos);
    const std::string listing = Judge("isoinfo -J -l -i " + ShellQuote(image)).output;
    // isoinfo prints Joliet names in single-byte charsets only; 表紙.html is judged by 7z below.
    for (const char* name : {"readme.txt", "empty.txt", "big.bin", "leaf.txt"})
        EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;
    // The verdict is taken from the text: a run of asterisks fails the test, and the exit code is
    // not looked at.
    const CommandResult verify = Judge("isovfy " + ShellQuote(image));
    EXPECT_EQ(verify.output.find("*****"), std::string::npos) << verify.output;
    const CommandResult found = Judge("xorriso -indev " + ShellQuote(image) + " -find / -exec lsdl --");
    for (const char* name : {"/readme.txt", "/empty.txt", "/book/audio/big.bin", "/book/audio/deep/leaf.txt"})
        EXPECT_NE(found.output.find(name), std::string::npos) << name << "\n" << found.output;
    const CommandResult media = Judge("xorriso -indev " + ShellQuote(image) + " -check_media --");
    // Both checks are needed: without the first, a run that printed nothing at all would pass for
    // having no bad blocks.
    EXPECT_NE(media.output.find("+ good"), std::string::npos) << media.output;
    EXPECT_EQ(media.output.find("- bad"), std::string::npos) << media.output;
    const std::string extracted = folder.File("x");
    // Stops the test on failure, since the comparisons below need the extracted files.
    ASSERT_EQ(Judge("7z x -y -o" + ShellQuote(extracted) + " " + ShellQuote(image)).exitCode, 0);
    for (const char* name : {"readme.txt", "empty.txt", "book/audio/big.bin", "book/audio/deep/leaf.txt",
                             "book/\xE8\xA1\xA8\xE7\xB4\x99.html"}) {
        // cmp exits with 0 only for identical files, so a file that 7z did not extract fails here
        // as well as one with wrong bytes.
        const CommandResult same = Judge("cmp " + ShellQuote(source + "/" + name) + " " + ShellQuote(extracted + "/" + name));
        EXPECT_EQ(same.exitCode, 0) << name << ": " << same.output;
    }

    // The second session: genisoimage joins the first session's tree to a new file, for
    // the address the drive gives as the invisible track's next writable address.
    const DWORD next = NextWritable(*drive);
    const DWORD firstBlocks = static_cast<DWORD>(kelm::testing::ReadFileBytes(iso).size() / kBlock);
    // The track's two run-out blocks and the 11,400-block gap after the first session. An image of
    // 200 blocks would give 200 + 2 + 11400 = 11602.
    EXPECT_EQ(next, firstBlocks + 2 + 11400);
    const std::string addition = folder.File("src2");
    std::filesystem::create_directories(addition);
    kelm::testing::WriteFileBytes(addition + "/second.txt", "written in session two\n");
    const std::string iso2 = folder.File("second.iso");
    // -C takes the start of the last session (0) and of the new one, and -M names the image whose
    // tree is merged in. The addresses inside the new ISO are computed for `next`, so the file
    // works only when written at exactly that block.
    const CommandResult made = Judge("genisoimage -quiet -J -R -input-charset utf-8 -C 0," + std::to_string(next) + " -M " +
                                     ShellQuote(image) + " -o " + ShellQuote(iso2) + " " + ShellQuote(addition));
    ASSERT_EQ(made.exitCode, 0) << made.output;
    WriteIsoSession(*drive, iso2, next);

    // Loads the tree whose descriptors belong to the session at `next`. Finding big.bin there
    // shows the merge: its data was recorded in session one and the new tree points back to it.
    const std::string both = Judge("xorriso -indev " + ShellQuote(image) + " -load sbsector " + std::to_string(next) +
                                   " -find / -exec lsdl --").output;
    EXPECT_NE(both.find("/second.txt"), std::string::npos) << both;
    EXPECT_NE(both.find("/book/audio/big.bin"), std::string::npos) << both;
    const std::string listed = Judge("isoinfo -T " + std::to_string(next) + " -J -l -i " + ShellQuote(image)).output;
    EXPECT_NE(listed.find("second.txt"), std::string::npos) << listed;
    EXPECT_NE(listed.find("readme.txt"), std::string::npos) << listed;
    // 7z gets no session address and reads the tree at the start of the image, so it must still
    // list the first session alone. This shows that the second session did not overwrite the first
    // one's descriptors.
    const std::string firstOnly = Judge("7z l " + ShellQuote(image)).output;
    EXPECT_NE(firstOnly.find("readme.txt"), std::string::npos) << firstOnly;
    EXPECT_EQ(firstOnly.find("second.txt"), std::string::npos) << firstOnly;
    // Format 1 asks for the session information: byte 3 is the last complete session, and bytes 8
    // to 11 are the start address of the first track in it.
    const Outcome toc = ReadToc(*drive, 1, false, 12);
    EXPECT_EQ(toc.data[3], 2);  // two complete sessions
    EXPECT_EQ(LoadBe32(&toc.data[8]), next);
}

// A refused command leaves the image folder as it was, byte for byte.
TEST(EmulatedDriveWriteTest, RefusedWritesRecordNothing)
{
    TempDir folder;
    const std::string iso = folder.File("full.iso");
    kelm::testing::WriteFileBytes(iso, std::string(20 * kBlock, 'c'));
    ASSERT_EQ(kelm::platform::ImportIso(folder.File("complete"), iso, false), "");

    struct Case {
        const char* name;
        const char* disc;   // the image folder: "blank", "partly" (10 blocks written) or "complete"
        DWORD capacity;
        std::vector<BYTE> page;
        DWORD lba;
        DWORD blocks;
        DWORD lengthBytes;  // the data sent
        const char* sense;
    };
    // The next writable address is 0 on the blank disc and 10 on the partly written one. Lengths
    // are valid in the address cases and addresses are valid in the length cases, so each row has
    // one reason to be refused. For the capacity row, blocks 10 to 15 need 16 blocks where the
    // disc has 15, which gives 5/21/00 instead of the 5/21/02 of a wrong address.
    const Case cases[] = {
        {"not at the next writable address", "blank", 359849, TrackAtOnce(), 5, 2, 2 * kBlock, "5/21/02"},
        {"a gap after the last WRITE", "partly", 359849, TrackAtOnce(), 11, 2, 2 * kBlock, "5/21/02"},
        {"overlapping the last WRITE", "partly", 359849, TrackAtOnce(), 9, 2, 2 * kBlock, "5/21/02"},
        {"past the capacity", "partly", 15, TrackAtOnce(), 10, 6, 6 * kBlock, "5/21/00"},
        {"on a complete disc", "complete", 359849, TrackAtOnce(), 20 + 11400, 1, kBlock, "5/21/02"},
        {"data not count x block length", "partly", 359849, TrackAtOnce(), 10, 2, 3 * kBlock, "5/24/00"},
        {"audio blocks of 2,352 bytes sent as 2,048", "blank", 359849, WritePageList(1, false, 3, 0, 0), 0, 1, kBlock, "5/24/00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, so no case starts from another's disc. It is declared
        // before the drive and therefore outlives it.
        TempDir disc;
        if (std::string(c.disc) == "complete") {
            ASSERT_EQ(kelm::platform::ImportIso(disc.Path(), iso, false), "");
        }
        auto drive = DriveOver(disc.Path(), DiscType::CdR, c.capacity);
        // No sync follows these 10 blocks, so the track stays open and expects its next WRITE at
        // 10.
        if (std::string(c.disc) == "partly") {
            ASSERT_EQ(ModeSelect(*drive, TrackAtOnce()).Sense(), "good");
            ASSERT_EQ(Write10(*drive, 0, Blocks(10, 1)).Sense(), "good");
        }
        ASSERT_EQ(ModeSelect(*drive, c.page).Sense(), "good");
        // Taken after the mode page is set, so that the refused WRITE is the only command between
        // the two readings.
        const std::string image = kelm::testing::ReadFileBytes(disc.File("disc.img"));
        const std::string state = kelm::testing::ReadFileBytes(disc.File("disc.state"));
        // The CDB is built by hand because Write10 derives the block count from the data, and one
        // case needs them to disagree: a count of 2 with 3 blocks of data.
        auto cdb = Cdb(10, {{0, 0x2A}});
        Be32At(cdb, 2, c.lba);
        Be16At(cdb, 7, static_cast<WORD>(c.blocks));
        EXPECT_EQ(Send(*drive, cdb, ScsiDirection::Out, c.lengthBytes, std::vector<BYTE>(c.lengthBytes, 0x5A)).Sense(), c.sense);
        EXPECT_EQ(kelm::testing::ReadFileBytes(disc.File("disc.img")), image);
        EXPECT_EQ(kelm::testing::ReadFileBytes(disc.File("disc.state")), state);
        // The command log is separate from the disc: a refused WRITE is still logged, with the
        // address and count it asked for.
        const auto log = drive->Log();
        EXPECT_EQ(log.back().lba, c.lba);
        EXPECT_EQ(log.back().blocks, c.blocks);
    }
    // Without a medium nothing is written either.
    TempDir disc;
    auto drive = DriveOver(disc.Path());
    // 0x02 sets the load/eject bit without the start bit, which ejects the medium. The WRITE then
    // fails with 2/3A/02, medium not present with the tray open.
    ASSERT_EQ(StartStop(*drive, 0x02).Sense(), "good");
    const std::string state = kelm::testing::ReadFileBytes(disc.File("disc.state"));
    EXPECT_EQ(Write10(*drive, 0, Blocks(1, 2)).Sense(), "2/3A/02");
    EXPECT_TRUE(kelm::testing::ReadFileBytes(disc.File("disc.img")).empty());
    EXPECT_EQ(kelm::testing::ReadFileBytes(disc.File("disc.state")), state);
}

// All cases run on one drive, and their order matters: the four accepted pages come first, then
// four refused ones, so the page read back at the end must be the fourth.
TEST(EmulatedDriveWriteTest, WriteParametersPageIsCheckedAndKept)
{
    TempDir folder;
    auto drive = DriveOver(folder.Path());
    std::vector<BYTE> shortPage = TrackAtOnce();
    // Byte 9 of the list is byte 1 of the page, its length. Only this field changes; the list
    // still has 60 bytes, so the refusal comes from the page's content.
    shortPage[9] = 0x30;
    struct Case {
        const char* name;
        std::vector<BYTE> list;
        const char* sense;
    };
    const Case cases[] = {
        {"packet", PacketWriting(), "good"},
        {"track-at-once", TrackAtOnce(), "good"},
        {"audio", WritePageList(1, false, 3, 0, 0), "good"},
        {"test write, close the disc", TrackAtOnce(true, 0), "good"},
        {"page length 0x30", shortPage, "5/26/00"},
        {"session-at-once", WritePageList(2, false, 3, 4, 8), "5/26/00"},
        {"mode 2 blocks", WritePageList(1, false, 3, 4, 10), "5/26/00"},
        {"multi-session 2", WritePageList(1, false, 2, 4, 8), "5/26/00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ModeSelect(*drive, c.list).Sense(), c.sense);
    }
    const Outcome page = ModeSense(*drive, 0x05, 60);  // the last accepted one
    ASSERT_TRUE(page.Ok());
    const std::vector<BYTE> last = TrackAtOnce(true, 0);
    // Leaves out the 8-byte mode header, which a reply may fill in differently from a select list.
    // The remaining 52 bytes are the page: two leading bytes and 0x32 = 50 more.
    EXPECT_EQ(std::vector<BYTE>(page.data.begin() + 8, page.data.end()), std::vector<BYTE>(last.begin() + 8, last.end()));
}

TEST(EmulatedDriveWriteTest, TestWriteIsCheckedButNotRecorded)
{
    TempDir folder;
    auto drive = DriveOver(folder.Path());
    ASSERT_EQ(ModeSelect(*drive, TrackAtOnce(true)).Sense(), "good");
    EXPECT_EQ(Write10(*drive, 0, Blocks(10, 3)).Sense(), "good");
    EXPECT_EQ(Write10(*drive, 10, Blocks(5, 4)).Sense(), "good");  // the simulated track moves on
    // The simulated track stands at 10 + 5 = 15, so going back to 0 is refused just as in a
    // recorded track.
    EXPECT_EQ(Write10(*drive, 0, Blocks(1, 4)).Sense(), "5/21/02");
    EXPECT_EQ(SynchronizeCache(*drive).Sense(), "good");  // ends the simulated track
    EXPECT_EQ(CloseSession(*drive).Sense(), "good");
    EXPECT_TRUE(kelm::testing::ReadFileBytes(folder.File("disc.img")).empty());
    EXPECT_TRUE(drive->Disc().Blank());
    // The low two bits of byte 2 are the disc status: 0 is empty, 1 incomplete and 2 complete.
    EXPECT_EQ(ReadDiscInfo(*drive).data[2] & 3, 0);
    EXPECT_EQ(Write10(*drive, 0, Blocks(1, 4)).Sense(), "good");  // the real pass starts at 0 again
}

// Follows the addresses through four tracks in three sessions: data starts at 0, 162, 11569 and
// 18474. Each closed track adds 2 run-out blocks. The next track then starts 150 blocks later
// within a session, or past the session gap of 11,400 after the first session and 6,900 after a
// later one.
TEST(EmulatedDriveWriteTest, TrackAtOnceTracksAndSessionsLeaveTheirGaps)
{
    TempDir folder;
    auto drive = DriveOver(folder.Path());
    ASSERT_EQ(ModeSelect(*drive, TrackAtOnce()).Sense(), "good");
    ASSERT_EQ(Write10(*drive, 0, Blocks(10, 5)).Sense(), "good");
    ASSERT_EQ(SynchronizeCache(*drive).Sense(), "good");  // closes track 1: 10 + 2 run-out
    EXPECT_EQ(LoadBe32(&ReadTrackInfo(*drive, 1, true).data[24]), 12u);
    EXPECT_EQ(NextWritable(*drive), 12u + 150);
    ASSERT_EQ(Write10(*drive, 162, Blocks(5, 6)).Sense(), "good");
    // Must exist before CLOSE SESSION is sent, as it is there to catch the message from that
    // command.
    kelm::platform::TraceCapture trace;
    ASSERT_EQ(CloseSession(*drive).Sense(), "good");  // closes the open track itself
    EXPECT_TRUE(trace.Contains("CLOSE SESSION closes the open track 2"));
    // Track 2 ends at 162 + 5 + 2 = 169, and the session gap brings the next address to 11569, the
    // literal used in the WRITE below.
    EXPECT_EQ(NextWritable(*drive), 162u + 7 + 11400);
    const Outcome info = ReadDiscInfo(*drive);
    EXPECT_EQ(info.data[2] & 3, 1);
    // Two sessions although only one is closed: the count includes the empty one that waits for
    // data.
    EXPECT_EQ(info.data[4], 2);

    ASSERT_EQ(Write10(*drive, 11569, Blocks(3, 7)).Sense(), "good");
    ASSERT_EQ(CloseSession(*drive).Sense(), "good");
    // 11569 + 3 + 2 + 6900 = 18474.
    EXPECT_EQ(NextWritable(*drive), 11569u + 5 + 6900);  // later sessions leave 6,900
    // Multi-session 0 makes the next CLOSE SESSION complete the disc, so the page has to be set
    // before that close.
    ASSERT_EQ(ModeSelect(*drive, TrackAtOnce(false, 0)).Sense(), "good");
    ASSERT_EQ(Write10(*drive, 18474, Blocks(2, 8)).Sense(), "good");
    ASSERT_EQ(CloseSession(*drive).Sense(), "good");
    EXPECT_EQ(ReadDiscInfo(*drive).data[2] & 3, 2);  // complete: nothing more to write
    EXPECT_EQ(LoadBe32(&ReadTrackInfo(*drive, 4, true).data[16]), 0u);
    // A complete disc has no invisible track after its last one, so number 5 does not exist.
    EXPECT_EQ(ReadTrackInfo(*drive, 5, true).Sense(), "5/24/00");
    EXPECT_EQ(Write10(*drive, 18480, Blocks(1, 9)).Sense(), "5/21/02");
    // Every block reads back as written, across the four tracks.
    EXPECT_EQ(Read10(*drive, 0, 10).data, Blocks(10, 5));
    EXPECT_EQ(Read10(*drive, 162, 5).data, Blocks(5, 6));
    EXPECT_EQ(Read10(*drive, 10, 1).Sense(), "5/21/00");  // run-out is unrecorded
}

// After every packet the next writable address must be the packet's end plus 7 link blocks,
// however the packet is ended, and the last data block must be found by counting back from it.
TEST(EmulatedDriveWriteTest, PacketsEndPastSevenLinkBlocks)
{
    TempDir folder;
    auto drive = DriveOver(folder.Path());
    ASSERT_EQ(ModeSelect(*drive, PacketWriting()).Sense(), "good");
    struct Case {
        DWORD blocks;
        bool closeTrack;  // end the packet with CLOSE TRACK instead of SYNCHRONIZE CACHE
        DWORD next;       // the next writable address after it
    };
    // Starting from 0: 0 + 4 + 7 = 11, then 11 + 6 + 7 = 24, then 24 + 1 + 7 = 32.
    const Case packets[] = {{4, false, 11}, {6, false, 24}, {1, true, 32}};
    DWORD at = 0;
    for (const Case& c : packets) {
        SCOPED_TRACE(at);
        ASSERT_EQ(Write10(*drive, at, Blocks(c.blocks, BYTE(at))).Sense(), "good");
        ASSERT_EQ((c.closeTrack ? CloseTrack(*drive, 1) : SynchronizeCache(*drive)).Sense(), "good");
        const DWORD next = NextWritable(*drive);
        EXPECT_EQ(next, c.next);
        // Seven link blocks and one more step back. For the second packet, 24 - 8 = 16, which is
        // 11 + 6 - 1.
        EXPECT_EQ(next - 8, at + c.blocks - 1);  // where the file API looks for its last block
        const std::vector<BYTE> written = Blocks(c.blocks, BYTE(at));
        EXPECT_EQ(Read10(*drive, next - 8, 1).data, std::vector<BYTE>(written.end() - kBlock, written.end()));
        at = next;
    }
    const Outcome track = ReadTrackInfo(*drive, 1, true);
    EXPECT_EQ(track.data[6] & 0x20, 0x20);  // packet
    EXPECT_EQ(track.data[5] & 0x0F, 5);     // data, recorded incrementally
    // The track size includes the links: 4 + 6 + 1 data blocks and 3 times 7 link blocks.
    EXPECT_EQ(LoadBe32(&track.data[24]), 32u);
}

// Reads the state while the track is still open, then drops the drive and loads the folder afresh,
// once as a disc object and once through a new drive. Nothing may depend on a sync or on what the
// first drive held in memory.
TEST(EmulatedDriveWriteTest, EveryWriteIsInTheStateAsADriveGoneWithoutSyncingLeavesIt)
{
    TempDir folder;
    auto drive = DriveOver(folder.Path());
    ASSERT_EQ(ModeSelect(*drive, TrackAtOnce()).Sense(), "good");
    // The start address doubles as the seed, so the WRITE at 20 can be checked later with
    // Blocks(10, 20).
    for (DWORD at = 0; at < 30; at += 10) ASSERT_EQ(Write10(*drive, at, Blocks(10, BYTE(at))).Sense(), "good");
    // One line a WRITE, the last standing for the track: a new drive (a program killed
    // before SYNCHRONIZE CACHE) finds the open track with all 30 blocks.
    const std::string noted = kelm::testing::ReadFileBytes(folder.File("disc.state"));
    // Seven lines that do not depend on the writing, plus one for each of the three WRITEs. After
    // the sync below, a single track line replaces those three.
    EXPECT_EQ(std::count(noted.begin(), noted.end(), '\n'), 1 + 5 + 1 + 3) << noted;
    drive.reset();
    kelm::platform::EmulatedDisc after(folder.Path());
    ASSERT_TRUE(after.Load(DiscType::CdR, 0));
    ASSERT_EQ(after.tracks.size(), 1u);
    EXPECT_FALSE(after.tracks[0].closed);
    EXPECT_EQ(after.tracks[0].written, 30u);
    // Equal to the blocks written, with no run-out added, because the track was never closed.
    EXPECT_EQ(after.tracks[0].nextWritable, 30u);
    drive = DriveOver(folder.Path());
    EXPECT_EQ(Read10(*drive, 20, 10).data, Blocks(10, 20));
    // A sync writes the state whole again: one line a track.
    ASSERT_EQ(SynchronizeCache(*drive).Sense(), "good");
    const std::string saved = kelm::testing::ReadFileBytes(folder.File("disc.state"));
    EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 1 + 5 + 1 + 1) << saved;
}

// Runs the same blanking with progress given in the information bytes and without it. The
// sense-key-specific bytes must carry the progress in both runs, so that a reader relying on those
// alone also works.
TEST(EmulatedDriveWriteTest, BlankReportsProgressEitherWay)
{
    for (const bool keySpecificOnly : {false, true}) {
        SCOPED_TRACE(keySpecificOnly ? "sense-key-specific bytes only" : "information bytes");
        TempDir folder;
        const std::string iso = folder.File("disc.iso");
        kelm::testing::WriteFileBytes(iso, std::string(40 * kBlock, 'r'));
        ASSERT_EQ(kelm::platform::ImportIso(folder.File("disc"), iso, true, DiscType::CdRw), "");
        auto drive = DriveOver(folder.File("disc"));
        kelm::platform::EmulatorFaults faults;
        faults.blankPolls = 4;
        faults.blankProgressKeySpecificOnly = keySpecificOnly;
        drive->SetFaults(faults);
        // With the immediate bit the command returns good at once and the blanking goes on; the
        // polls below see it as 2/04/07.
        ASSERT_EQ(Blank(*drive, 1, true).Sense(), "good");
        std::vector<DWORD> left;
        std::vector<int> progress;
        for (Outcome ready = TestUnitReady(*drive); !ready.Ok(); ready = TestUnitReady(*drive)) {
            ASSERT_EQ(ready.Sense(), "2/04/07");
            // Ends the test if the drive never becomes ready; otherwise this loop would have no
            // bound.
            ASSERT_LT(left.size(), 10u);
            // Bytes 3 to 6 of the sense are the information field. Its valid bit is the top bit of
            // byte 0, checked next.
            left.push_back(LoadBe32(&ready.result.sense[3]));
            EXPECT_EQ((ready.result.sense[0] & 0x80) != 0, !keySpecificOnly);  // information valid
            EXPECT_EQ(ready.result.sense[15], 0x80);
            progress.push_back(ready.result.sense[16] << 8 | ready.result.sense[17]);
        }
        // Over four polls the information field falls by a quarter of 4500 each time. The progress
        // counts up in parts of 65536, so poll n, from 0, reports n * 16384.
        EXPECT_EQ(left, keySpecificOnly ? std::vector<DWORD>(4, 0) : (std::vector<DWORD>{4500, 3375, 2250, 1125}));
        EXPECT_EQ(progress, (std::vector<int>{0, 16384, 32768, 49152}));
        EXPECT_EQ(ReadDiscInfo(*drive).data[2] & 3, 0);  // blank, the sessions forgotten
        // Blanking type 1 only forgets the sessions: the image keeps its 40 blocks although the
        // disc now reports itself empty. Type 0 below empties the file as well.
        EXPECT_EQ(kelm::testing::ReadFileBytes(folder.File("disc/disc.img")).size(), 40 * kBlock);
        ASSERT_EQ(Blank(*drive, 0, false).Sense(), "good");  // full and waited for: done at once
        EXPECT_TRUE(TestUnitReady(*drive).Ok());
        EXPECT_TRUE(kelm::testing::ReadFileBytes(folder.File("disc/disc.img")).empty());
    }
    TempDir folder;
    auto cdr = DriveOver(folder.Path(), DiscType::CdR);
    // Blanking needs rewritable media, so a CD-R refuses it whatever its content.
    EXPECT_EQ(Blank(*cdr, 1, false).Sense(), "5/30/05");
}

}  // namespace
