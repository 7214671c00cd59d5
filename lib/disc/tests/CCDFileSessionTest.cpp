// The file API's writing side on the emulated drive: files packet-written and the session
// closed, judged by isoinfo and by a new open; the recovery copy taken up after an
// interruption and each way of writing it failing; the dummy track, a track closed, a
// write error and the way on after it; free space against the emulator's disc; erasing
// with each form of progress.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lib/disc/CCDFile.h"
#include "lib/disc/CCDFileSys.h"
#include "lib/disc/tests/DriveTestSupport.h"
#include "lib/disc/tests/IsoListing.h"
#include "platform/WinFile.h"
#include "platform/scsi/EmulatedDisc.h"
#include "platform/scsi/ScsiDrives.h"
#include "platform/testing/FakeAspiManager.h"
#include "platform/testing/ScopedEmulatedDrive.h"
#include "platform/testing/TestSupport.h"

namespace {

namespace disc = kelm::disc;
using disc::testing::Cp932;
using disc::testing::Ini;
using disc::testing::IsolatedDrives;
using disc::testing::Pattern;
using disc::testing::SwitchScope;
using kelm::platform::DiscType;
using kelm::platform::EmulatedIdentity;
using kelm::platform::EmulatorFaults;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;

/// The file API with hooks: creations counted and refused by path, a callback before and
/// after each, and the erase progress as a caller polls it while the erase runs.
class CdFileProbe : public CCDFile {
public:
    using CCDFile::CCDFile;
    CDFILEFRM* CreateCDFile(DRIVEFRM* record, const char* path, DWORD access, DWORD disposition, DWORD flags,
                            int* error) override
    {
        ++creates[path];
        if (before) before(path);
        if (refused.count(path) != 0) {
            *error = disc::kCreateNotOpened;
            return nullptr;
        }
        CDFILEFRM* file = CCDFile::CreateCDFile(record, path, access, disposition, flags, error);
        if (after && file != nullptr) after(path);
        return file;
    }
    void OnBlankStatus(DWORD value) override
    {
        CCDFile::OnBlankStatus(value);
        int percent = 0, left = 0;
        if (GetBlankProgress(&percent, &left, 0xFFFFFFFF) != 0) percents.push_back(percent);
    }

    std::map<std::string, int> creates;
    std::set<std::string> refused;
    std::function<void(const std::string&)> before, after;
    std::vector<int> percents;
};

/// The files of a book, CP932 paths to bytes: sizes 0, 1, 2,048 and 5,000 and a CJK name.
const std::map<std::string, std::string>& Book()
{
    static const std::map<std::string, std::string> book = {
        {"/Book/empty.txt", ""},
        {"/Book/one.bin", Pattern(1, 1)},
        {"/Book/block.bin", Pattern(2048, 2)},
        {"/Book/Sub/five.bin", Pattern(5000, 3)},
        {Cp932("/Book/表紙.html"), Pattern(3000, 4)},
    };
    return book;
}

class CdSessionTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(m_workFolder); }
    void TearDown() override { Close(); }

    void Insert(DiscType type = DiscType::CdRw, EmulatedIdentity identity = {})
    {
        Close();
        identity.disc = type;
        m_drive = std::make_unique<kelm::testing::ScopedEmulatedDrive>('E', m_image, identity);
    }
    /// A record for the letter, the recovery position put in, and the disc opened.
    DRIVEFRM* Open(int checkMode = 0, DWORD recoveryAddress = 0, DWORD recoveryCount = 0, const char* letter = "E:")
    {
        int error = 99;
        m_record = m_cd->OpenDrive(nullptr, 1, &error, nullptr, 0, 0);
        EXPECT_NE(m_record, nullptr) << error;
        if (m_record == nullptr) return nullptr;
        m_record->dwRecoveryAddress = recoveryAddress;
        m_record->dwRecoveryCount = recoveryCount;
        DRIVEFRM* opened = m_cd->OpenDrive(letter, 1, &error, m_record, 0, checkMode);
        EXPECT_NE(opened, nullptr) << error;
        return opened;
    }
    int Close(int flag = 0, int flag2 = 0, DWORD* copyAddress = nullptr)
    {
        const int result = m_record != nullptr ? m_cd->CloseDrive(m_record, flag, flag2, copyAddress) : -1;
        m_record = nullptr;
        return result;
    }
    /// Writes and commits a file in pieces of 1,500 bytes; flush as CloseCDFile takes it.
    int Write(const std::string& path, const std::string& bytes, int flush = 0)
    {
        int error = 0;
        CDFILEFRM* file = m_cd->CreateCDFile(m_record, path.c_str(), GENERIC_WRITE, CREATE_ALWAYS, 0, &error);
        if (file == nullptr) return error;
        for (size_t at = 0; at < bytes.size(); at += 1500) {
            const DWORD piece = DWORD(std::min<size_t>(1500, bytes.size() - at));
            DWORD written = 0;
            if (m_cd->WriteCDFile(m_record, file, bytes.data() + at, piece, &written) == 0) break;
            EXPECT_EQ(written, piece);
        }
        return m_cd->CloseCDFile(m_record, file, flush, 1) == 1 ? 0 : 1000;
    }
    std::string ReadAll(const std::string& path)
    {
        int error = 0;
        CDFILEFRM* file = m_cd->CreateCDFile(m_record, path.c_str(), GENERIC_READ, OPEN_EXISTING, 0, &error);
        if (file == nullptr) return "(not opened " + std::to_string(error) + ")";
        std::string all, piece(4000, '\0');
        DWORD read = 0;
        while (m_cd->ReadCDFile(m_record, file, piece.data(), DWORD(piece.size()), &read) != 0 && read != 0)
            all.append(piece.data(), read);
        EXPECT_EQ(m_cd->CloseCDFile(m_record, file, 0, 0), 1);
        return all;
    }
    /// The files of the folder tree below "/" by "*.*", CP932 paths to sizes.
    std::map<std::string, DWORD> Files(const std::string& folder = "")
    {
        std::map<std::string, DWORD> files;
        CDFILEINFO info{};
        int error = 0;
        CDFILELISTFRM* search = m_cd->FindFirstCDFile(m_record, (folder + "/*.*").c_str(), &info, 1, &error);
        std::vector<std::string> below;
        for (int more = search != nullptr; more != 0; more = m_cd->FindNextCDFile(m_record, search, &info)) {
            const std::string name = info.szName;
            if (name.empty() || name == "\x01") continue;
            if (info.nDirectory)
                below.push_back(folder + "/" + name);
            else
                files[folder + "/" + name] = info.dwSize;
        }
        if (search != nullptr) m_cd->FindCDClose(m_record, search);
        for (const std::string& sub : below) files.merge(Files(sub));
        return files;
    }
    static std::map<std::string, DWORD> Sizes(const std::map<std::string, std::string>& files)
    {
        std::map<std::string, DWORD> sizes;
        for (const auto& [path, bytes] : files) sizes[path] = DWORD(bytes.size());
        return sizes;
    }
    kelm::platform::EmulatedDisc Disc() { return m_drive->Drive().Disc(); }
    /// A blank CD-R ending at `capacity`, opened.
    void OpenBlank(DWORD capacity)
    {
        std::filesystem::remove_all(m_image);
        EmulatedIdentity identity;
        identity.capacity = capacity;
        Insert(DiscType::CdR, identity);
        ASSERT_NE(Open(), nullptr);
    }
    /// What the next file of a folder can take, as the free-space call tells it.
    ULONGLONG Room()
    {
        ULARGE_INTEGER room{};
        EXPECT_EQ(m_cd->GetCDDiskFreeSpaceEx(m_record, "E:\\", &room, nullptr, nullptr), 1);
        return room.QuadPart;
    }
    size_t Commands(BYTE opcode)
    {
        const auto log = m_drive->Drive().Log();
        return size_t(std::count_if(log.begin(), log.end(), [opcode](const auto& c) { return c.cdb[0] == opcode; }));
    }
    std::string Image() const { return m_image + "/disc.img"; }
    /// What isoinfo makes of the session whose closing file system starts at the last track.
    void CheckWithIsoinfo(const std::map<std::string, std::string>& files)
    {
        if (!kelm::testing::HaveProgram("isoinfo")) GTEST_SKIP() << "isoinfo missing";
        const DWORD start = Disc().tracks.back().start;
        const std::string session = "isoinfo -T " + std::to_string(start) + " -J -i " + ShellQuote(Image()) + " ";
        const auto listed = RunCommand(disc::testing::Tools() + session + "-l 2>&1");
        ASSERT_EQ(listed.exitCode, 0) << listed.output;
        const disc::testing::Listing listing = disc::testing::IsoinfoListing(listed.output);
        for (const auto& [path, bytes] : files) {
            if (!disc::testing::IsAscii(path)) continue;  // isoinfo cannot print CJK names
            SCOPED_TRACE(path);
            const auto entry = listing.find(path);
            ASSERT_NE(entry, listing.end()) << listed.output;
            EXPECT_FALSE(entry->second.directory);
            EXPECT_EQ(entry->second.size, bytes.size());
            const auto extracted = RunCommand(disc::testing::Tools() + session + "-x " + ShellQuote(path));
            EXPECT_EQ(extracted.exitCode, 0);
            EXPECT_TRUE(extracted.output == bytes) << extracted.output.size();
            // The tail of the file's last block is zero on the disc.
            const std::string image = kelm::testing::ReadFileBytes(Image());
            const size_t from = size_t{entry->second.address} * 2048 + bytes.size();
            const size_t to = size_t{entry->second.address} * 2048 + (bytes.size() + 2047) / 2048 * 2048;
            ASSERT_LE(to, image.size());
            EXPECT_EQ(image.substr(from, to - from), std::string(to - from, '\0'));
        }
    }

    IsolatedDrives m_drives;
    kelm::testing::TempDir m_work;
    std::unique_ptr<kelm::testing::FakeAspiManager> m_aspi;  ///< for the road that takes a drive reset
    std::unique_ptr<SwitchScope> m_scope = std::make_unique<SwitchScope>(Ini(0));
    std::string m_workFolder = m_work.File("work");
    std::string m_image = m_work.File("disc");
    std::unique_ptr<CdFileProbe> m_cd = std::make_unique<CdFileProbe>(m_workFolder.c_str(), 2097152);
    std::unique_ptr<kelm::testing::ScopedEmulatedDrive> m_drive;
    DRIVEFRM* m_record = nullptr;
};

// ---------------------------------------------------------------------------------------
// Writing and closing the session

TEST_F(CdSessionTest, PacketWrittenFilesAndTheClosedSessionReadBackWhole)
{
    Insert();
    ASSERT_NE(Open(), nullptr);
    for (const auto& [path, bytes] : Book()) ASSERT_EQ(Write(path, bytes), 0) << path;
    EXPECT_EQ(Files(), Sizes(Book()));
    EXPECT_EQ(m_cd->SessionClose(m_record, 0), 0);
    EXPECT_EQ(m_record->bClosedDiscMark, 1);

    // Two sessions: the packet-written files, then the closing file system in its own track.
    const auto state = Disc();
    ASSERT_EQ(state.SessionCount(), 2);
    EXPECT_TRUE(state.tracks.front().packet);
    EXPECT_FALSE(state.tracks.back().packet);
    EXPECT_FALSE(state.complete);
    TRACKINFO last{};
    ASSERT_NE(m_record->pFileSys->ReadTrackInfo(&last, state.tracks.back().number), 0);
    EXPECT_EQ(last.dwTrackStart, state.tracks.back().start);
    CheckWithIsoinfo(Book());

    // A new open finds every file, the CJK name too.
    Close();
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(Files(), Sizes(Book()));
    for (const auto& [path, bytes] : Book()) EXPECT_TRUE(ReadAll(path) == bytes) << path;
    EXPECT_EQ(m_record->lNextWritableAddress, LONG(Disc().nextTrackStart));
}

TEST_F(CdSessionTest, AClosedDiscTakesNoWriteAndARefusedCloseIsStepFour)
{
    Insert();
    ASSERT_NE(Open(), nullptr);
    ASSERT_EQ(Write("/a.txt", "abc"), 0);

    // The drive refusing CLOSE SESSION: the step, never success.
    EmulatorFaults faults;
    faults.closeSessionFails = true;
    m_drive->Drive().SetFaults(faults);
    EXPECT_EQ(m_cd->SessionClose(m_record, 1), 4);
    EXPECT_EQ(m_record->bClosedDiscMark, 0);
    m_drive->Drive().SetFaults({});
    EXPECT_EQ(m_cd->SessionClose(m_record, 1), 0);
    EXPECT_TRUE(Disc().complete);
    EXPECT_EQ(m_record->lNextWritableAddress, -1);

    // Closed: nothing is written, whoever asks.
    Close();
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(ReadAll("/a.txt"), "abc");
    m_drive->Drive().ClearLog();
    int error = 0;
    EXPECT_EQ(m_cd->CreateCDFile(m_record, "/b.txt", GENERIC_WRITE, CREATE_NEW, 0, &error), nullptr);
    EXPECT_EQ(error, disc::kCreateWriteModeRefused);
    EXPECT_EQ(m_cd->SessionClose(m_record, 0), 1);
    EXPECT_EQ(m_cd->WriteDummyTrack(m_record, 0), 0);
    EXPECT_EQ(Commands(0x2A), 0u);
    EXPECT_EQ(Commands(0x5B), 0u);
    EXPECT_EQ(Commands(0x55), 0u);
}

// ---------------------------------------------------------------------------------------
// The recovery copy

TEST_F(CdSessionTest, AnUnclosedSessionOpensWithTheFilesOfItsLastRecoveryCopy)
{
    Insert();
    ASSERT_NE(Open(), nullptr);
    // Enough data that the copy lies where a search for it looks (past block 450).
    std::map<std::string, std::string> kept = {{"/Book/a.bin", Pattern(1 << 20, 5)}, {"/Book/b.txt", Pattern(10, 6)}};
    for (const auto& [path, bytes] : kept) ASSERT_EQ(Write(path, bytes), 0) << path;
    // Written but never committed: on the disc, in no folder.
    int error = 0;
    CDFILEFRM* open = m_cd->CreateCDFile(m_record, "/Book/c.txt", GENERIC_WRITE, CREATE_NEW, 0, &error);
    ASSERT_NE(open, nullptr) << error;
    DWORD written = 0;
    ASSERT_EQ(m_cd->WriteCDFile(m_record, open, "ccc", 3, &written), 1);
    EXPECT_EQ(m_cd->CloseCDFile(m_record, open, 0, 0), 1);
    DWORD copy = 0;
    EXPECT_EQ(Close(1, 0, &copy), 1);  // the flag: a copy of what was written
    EXPECT_EQ(copy + 8, Disc().tracks.back().nextWritable) << "the identification block, 8 before the next address";
    EXPECT_FALSE(std::filesystem::exists(m_workFolder + "/TmpCDFS.cdfs"));

    // Taken up: exactly the committed files.
    ASSERT_NE(Open(1), nullptr);
    EXPECT_EQ(Files(), Sizes(kept));
    EXPECT_EQ(m_record->dwRecoveryCount, 1u);
    EXPECT_TRUE(ReadAll("/Book/b.txt") == kept["/Book/b.txt"]);
    kept["/Book/d.txt"] = Pattern(2049, 8);
    ASSERT_EQ(Write("/Book/d.txt", kept["/Book/d.txt"]), 0);
    EXPECT_EQ(Close(1, 0, &copy), 1);

    ASSERT_NE(Open(1), nullptr);
    EXPECT_EQ(Files(), Sizes(kept));
    EXPECT_EQ(m_cd->SessionClose(m_record, 0), 0);
    CheckWithIsoinfo(kept);
    Close();
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(Files(), Sizes(kept));
    for (const auto& [path, bytes] : kept) EXPECT_TRUE(ReadAll(path) == bytes) << path;
}

TEST_F(CdSessionTest, EachFailingStepOfTheRecoveryCopyIsTriedFiveTimes)
{
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "/dev/full missing";
    // READ TRACK INFORMATION or the reads refused while asked, through letter F.
    bool refuseTrackInfo = false, refuseReads = false;
    const auto refused = [&](const std::vector<BYTE>& cdb) {
        return (refuseTrackInfo && cdb[0] == 0x52) || (refuseReads && (cdb[0] == 0x28 || cdb[0] == 0xBE));
    };
    const std::string local = m_workFolder + "/TmpCDFS.cdfs";
    struct Case {
        const char* what;
        std::function<void()> arrange;
        int result;
        int attempts;  ///< disc files "/TmpCDFS.cdfs" asked for
    };
    const Case cases[] = {
        {"local copy not creatable", [&] { std::filesystem::create_directory(local); }, 1, 0},
        {"flush", [&] { EmulatorFaults f; f.syncCacheFails = true; m_drive->Drive().SetFaults(f); }, 5, 0},
        {"disc file", [&] { m_cd->refused.insert("/TmpCDFS.cdfs"); }, 1, 5},
        {"next address",
         [&] {
             m_cd->before = [&](const std::string&) { refuseTrackInfo = false; };
             m_cd->after = [&](const std::string& path) { refuseTrackInfo = path == "/TmpCDFS.cdfs"; };
         },
         2, 5},
        {"image (local copy cannot take it)", [&] { std::filesystem::create_symlink("/dev/full", local); }, 3, 5},
        {"disc file not closed",
         [&] {
             EmulatorFaults f;
             f.writeErrorLba = Disc().tracks.back().nextWritable + 7;  // past the packet's link blocks
             m_drive->Drive().SetFaults(f);
         },
         6, 5},
        {"read back", [&] { refuseReads = true; }, 7, 5},
        {"identification block", [&] { m_cd->refused.insert("/TmpCDFSId.cdfs"); }, 4, 5},
        {"one block read back differently, then a good copy",
         [&] {
             EmulatorFaults f;
             f.corruptBlock = Disc().tracks.back().nextWritable + 7;
             m_drive->Drive().SetFaults(f);
         },
         0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(m_image);
        std::filesystem::remove_all(local);
        m_cd = std::make_unique<CdFileProbe>(m_workFolder.c_str(), 2097152);
        Insert();
        auto device = std::make_shared<disc::testing::RecordingDevice>(m_drive->Shared());
        device->SetRefused(refused);
        kelm::platform::ScopedScsiDrive letter('F', device);
        refuseTrackInfo = refuseReads = false;
        ASSERT_NE(Open(0, 0, 0, "F:"), nullptr);
        ASSERT_EQ(Write("/Book/a.bin", Pattern(1 << 20, 9)), 0);  // a packet still open
        c.arrange();
        EXPECT_EQ(m_cd->ProcessForIncompleteSessionCD(m_record, 0), c.result);
        EXPECT_EQ(m_cd->creates["/TmpCDFS.cdfs"], c.attempts);
        EXPECT_EQ(m_record->dwRecoveryCount, c.result == 0 ? 1u : 0u);
        EXPECT_FALSE(std::filesystem::is_regular_file(local) || std::filesystem::is_symlink(local)) << "local copy left";
        m_drive->Drive().SetFaults({});
        refuseTrackInfo = refuseReads = false;
        m_cd->before = m_cd->after = nullptr;
        Close();
        if (c.result == 0) {
            // The good copy is the one found.
            ASSERT_NE(Open(1), nullptr);
            EXPECT_EQ(Files(), (std::map<std::string, DWORD>{{"/Book/a.bin", 1u << 20}}));
            Close();
        }
        m_drive.reset();
    }
}

// ---------------------------------------------------------------------------------------
// Tracks, the dummy track and write errors

TEST_F(CdSessionTest, TheDummyTrackIsOneZeroBlockInATrackOfItsOwn)
{
    Insert();
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(m_cd->WriteDummyTrack(m_record, 0), 1);
    const auto state = Disc();
    ASSERT_EQ(state.tracks.size(), 1u);
    EXPECT_TRUE(state.tracks[0].closed);
    EXPECT_EQ(state.tracks[0].written, 1u);
    EXPECT_EQ(kelm::testing::ReadFileBytes(Image()).substr(0, 2048), std::string(2048, '\0'));
    EXPECT_EQ(m_record->pFileSysFrame, nullptr);
    EXPECT_EQ(m_record->lNextWritableAddress, LONG(state.nextTrackStart));

    // A disc holding data needs none.
    m_drive->Drive().ClearLog();
    EXPECT_EQ(m_cd->WriteDummyTrack(m_record, 5), 1);
    EXPECT_EQ(Commands(0x2A), 0u);
}

TEST_F(CdSessionTest, ATrackClosedWithItsCopyOpensAgain)
{
    Insert();
    ASSERT_NE(Open(), nullptr);
    ASSERT_EQ(Write("/x.bin", Pattern(1 << 20, 10)), 0);
    EXPECT_EQ(m_cd->TrackClose(m_record, 1), 1);
    const auto state = Disc();
    EXPECT_TRUE(state.tracks.back().closed);
    EXPECT_TRUE(state.tracks.back().packet);
    EXPECT_EQ(m_record->dwRecoveryCount, 1u);
    Close();
    ASSERT_NE(Open(1), nullptr);
    EXPECT_TRUE(ReadAll("/x.bin") == Pattern(1 << 20, 10));
}

/// The road to the drive: ASPI takes a drive reset (as on Windows 9x); the pass-through
/// road, the only one on Linux, takes none.
class CdWriteErrorTest : public CdSessionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CdWriteErrorTest, TheFileKeepsWhatReachedTheDiscAndWritingGoesOn)
{
    const bool aspiRoad = GetParam();
    Insert();
    if (aspiRoad) {
        m_scope.reset();
        m_aspi = std::make_unique<kelm::testing::FakeAspiManager>();
        m_scope = std::make_unique<SwitchScope>(Ini(0), VER_PLATFORM_WIN32_WINDOWS);
    }
    ASSERT_NE(Open(), nullptr);
    const std::string big = Pattern(60 * 2048, 11);
    EmulatorFaults faults;
    faults.writeErrorLba = 45;  // the first file starts at 0
    m_drive->Drive().SetFaults(faults);
    EXPECT_EQ(Write("/big.bin", big), 1000);
    EXPECT_EQ(m_record->bWriteError, 1);
    m_drive->Drive().SetFaults({});

    // Cut to the blocks before the next writable address less 28, and entered so.
    const DWORD next = Disc().tracks.back().nextWritable;
    ASSERT_GT(next, 28u);
    const DWORD kept = (next - 28) * 2048;
    ASSERT_LT(kept, big.size());
    EXPECT_EQ(Files(), (std::map<std::string, DWORD>{{"/big.bin", kept}}));
    EXPECT_TRUE(ReadAll("/big.bin") == big.substr(0, kept));

    if (!aspiRoad) {
        // No reset, and a drive that gives no next writable address: writing stays blocked,
        // and that is a failure.
        EmulatorFaults gone;
        gone.noMedium = 0x3A;
        m_drive->Drive().SetFaults(gone);
        EXPECT_EQ(m_cd->WriteRemainCDData(m_record), 0);
        EXPECT_EQ(m_record->bWriteError, 1);
        m_drive->Drive().SetFaults({});
    }

    // The drive reset where it takes one, the address read again: the next file goes on
    // the disc.
    EXPECT_EQ(m_cd->WriteRemainCDData(m_record), 1);
    EXPECT_EQ(m_record->bWriteError, 0);
    EXPECT_EQ(m_record->lNextWritableAddress, LONG(Disc().tracks.back().nextWritable));
    ASSERT_EQ(Write("/after.bin", Pattern(5000, 12)), 0);
    EXPECT_TRUE(ReadAll("/after.bin") == Pattern(5000, 12));
    EXPECT_EQ(m_cd->SessionClose(m_record, 0), 0);
    CheckWithIsoinfo({{"/big.bin", big.substr(0, kept)}, {"/after.bin", Pattern(5000, 12)}});
    EXPECT_EQ(m_cd->WriteRemainCDData(nullptr), 0);
}

INSTANTIATE_TEST_SUITE_P(Roads, CdWriteErrorTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& road) { return road.param ? "Aspi" : "PassThrough"; });

// ---------------------------------------------------------------------------------------
// Free space

TEST_F(CdSessionTest, FreeSpaceAgreesWithTheEmulatedDisc)
{
    Insert();
    ASSERT_NE(Open(), nullptr);
    const DWORD capacity = Disc().capacity;
    const auto space = [&](ULONGLONG* caller, ULONGLONG* total, ULONGLONG* free) {
        ULARGE_INTEGER c{}, t{}, f{};
        EXPECT_EQ(m_cd->GetCDDiskFreeSpaceEx(m_record, "E:\\", &c, &t, &f), 1);
        *caller = c.QuadPart;
        *total = t.QuadPart;
        *free = f.QuadPart;
    };
    ULONGLONG caller = 0, total = 0, free = 0;

    // Blank, nothing open: 2,352-byte blocks of the raw room; the caller's share is what a
    // file can take (a test below holds it to the disc).
    space(&caller, &total, &free);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(free, ULONGLONG(capacity - 150 - 7) * 2352);
    EXPECT_GT(caller, 0u);
    EXPECT_EQ(caller % 2048, 0u);

    // The session open: the track being written counts up to its next writable address.
    ASSERT_EQ(Write("/Book/a.bin", Pattern(50000, 13)), 0);
    ASSERT_EQ(Write("/Book/b.bin", Pattern(3, 14)), 0);
    const ULONGLONG callerBefore = caller;
    space(&caller, &total, &free);
    auto state = Disc();
    ASSERT_EQ(state.tracks.size(), 1u);
    const DWORD next = state.tracks[0].nextWritable;
    EXPECT_EQ(total, ULONGLONG(next - 7) * 2048);
    EXPECT_EQ(caller, free);
    EXPECT_LE(caller + 26 * 2048, callerBefore) << "the two files' 26 blocks are taken";

    // Appendable: both tracks whole, the inner one with its run-out.
    ASSERT_EQ(m_cd->SessionClose(m_record, 0), 0);
    Close();
    ASSERT_NE(Open(), nullptr);
    state = Disc();
    ASSERT_EQ(state.tracks.size(), 2u);
    const DWORD used = state.tracks[0].size + 7 + state.tracks[1].size - 7;
    space(&caller, &total, &free);
    EXPECT_EQ(total, ULONGLONG(used) * 2048);
    EXPECT_EQ(caller, free);
    EXPECT_LT(free, ULONGLONG(capacity - state.nextTrackStart - 6900) * 2048) << "a later session's gap kept";

    // Complete: no free space.
    ASSERT_EQ(Write("/c.bin", "c"), 0);
    ASSERT_EQ(m_cd->SessionClose(m_record, 1), 0);
    ASSERT_TRUE(Disc().complete);
    space(&caller, &total, &free);
    EXPECT_EQ(free, 0u);
    EXPECT_EQ(caller, 0u);
    state = Disc();
    DWORD all = 0;
    for (size_t i = 0; i < state.tracks.size(); ++i) all += state.tracks[i].size + (i + 1 < state.tracks.size() ? 7 : 0);
    EXPECT_EQ(total, ULONGLONG(all - 7) * 2048);
}

TEST_F(CdSessionTest, FilesNeverTakeTheRoomTheClosingSessionNeeds)
{
    // The disc ends this far past where the session's first file goes.
    struct Case {
        const char* what;
        bool laterSession;  ///< a book written and its session closed first
        DWORD roomPastStart;
    };
    const Case cases[] = {
        {"the disc's first session", false, 12000},
        {"a later session", true, 7500},
    };
    const std::map<std::string, std::string> bookA = {{"/A/first.txt", Pattern(3000, 20)}, {"/A/b.bin", Pattern(9, 21)}};
    for (const Case& c : cases) {
        for (const int extra : {0, 1}) {  // a file of all the free room, then one byte more
            SCOPED_TRACE(std::string(c.what) + (extra ? ", one byte too many" : ", the free room"));
            std::filesystem::remove_all(m_image);
            Insert(DiscType::CdR);
            if (c.laterSession) {
                ASSERT_NE(Open(), nullptr);
                for (const auto& [path, bytes] : bookA) ASSERT_EQ(Write(path, bytes), 0) << path;
                ASSERT_EQ(m_cd->SessionClose(m_record, 0), 0);
                Close();
            }
            kelm::platform::EmulatedDisc state(m_image);
            ASSERT_TRUE(state.Load(DiscType::CdR, 0));
            state.capacity = state.nextTrackStart + c.roomPastStart;
            ASSERT_TRUE(state.Save());
            Insert(DiscType::CdR);
            ASSERT_NE(Open(), nullptr);
            ASSERT_EQ(m_cd->CreateCDDirectory(m_record, "/B"), 1);  // a folder takes blocks of its own
            const ULONGLONG room = Room();
            ASSERT_GT(room, 0u);

            const std::string bytes = Pattern(size_t(room) + extra, 22);
            int error = 0;
            CDFILEFRM* file = m_cd->CreateCDFile(m_record, "/B/all.bin", GENERIC_WRITE, CREATE_NEW, 0, &error);
            ASSERT_NE(file, nullptr) << error;
            bool refused = false;
            for (size_t at = 0; at < bytes.size() && !refused; at += 65536) {
                DWORD written = 0;
                const DWORD piece = DWORD(std::min<size_t>(65536, bytes.size() - at));
                refused = m_cd->WriteCDFile(m_record, file, bytes.data() + at, piece, &written) == 0;
                if (refused) {
                    EXPECT_EQ(GetLastError(), DWORD(ERROR_DISK_FULL));
                }
            }
            EXPECT_EQ(refused, extra != 0);
            EXPECT_EQ(m_cd->CloseCDFile(m_record, file, 0, 1), extra != 0 ? 0 : 1);
            std::map<std::string, std::string> expected = c.laterSession ? bookA : std::map<std::string, std::string>{};
            if (extra == 0) expected["/B/all.bin"] = bytes;
            EXPECT_EQ(Files(), Sizes(expected)) << "a refused file is in no folder";

            // The session closes in either case, its file system inside the disc.
            ASSERT_EQ(m_cd->SessionClose(m_record, 0), 0);
            EXPECT_LE(Disc().tracks.back().start + Disc().tracks.back().size, state.capacity);
            CheckWithIsoinfo(expected);
            if (kelm::testing::HaveProgram("xorriso")) {
                const DWORD start = Disc().tracks.back().start;
                const auto listed = RunCommand(disc::testing::Tools() + "xorriso -indev " + ShellQuote(Image()) +
                                               " -load sbsector " + std::to_string(start) + " -find / -type f 2>&1");
                EXPECT_EQ(listed.exitCode, 0) << listed.output;
                for (const auto& [path, content] : expected)
                    EXPECT_NE(listed.output.find("'" + path + "'"), std::string::npos) << path << listed.output;
            }
            Close();
            ASSERT_NE(Open(), nullptr);
            EXPECT_EQ(Files(), Sizes(expected));
            for (const auto& [path, content] : expected) EXPECT_TRUE(ReadAll(path) == content) << path;
            Close();
        }
    }

    // A recovery copy written since took the room: the session is not closed (step 8), and
    // the disc opens with its files.
    OpenBlank(11500);
    ASSERT_EQ(m_cd->CreateCDDirectory(m_record, "/B"), 1);
    const ULONGLONG left = Room();
    ASSERT_GT(left, 0u);
    const std::string fills = Pattern(size_t(left), 23);
    ASSERT_EQ(Write("/B/fills.bin", fills), 0);
    ASSERT_EQ(m_cd->ProcessForIncompleteSessionCD(m_record, 0), 0);
    m_drive->Drive().ClearLog();
    EXPECT_EQ(m_cd->SessionClose(m_record, 0), 8);
    EXPECT_EQ(Commands(0x2A), 0u);
    EXPECT_EQ(Commands(0x5B), 0u);
    EXPECT_EQ(Disc().ClosedSessionCount(), 0);
    EXPECT_TRUE(ReadAll("/B/fills.bin") == fills);
    Close();

    // A 2-byte file on a blank disc of 11,420 blocks: refused before anything is written, the
    // disc left blank.
    OpenBlank(11420);
    EXPECT_EQ(Room(), 0u);
    m_drive->Drive().ClearLog();
    EXPECT_EQ(Write("/a.txt", "ab"), disc::kCreateNoRoom);
    EXPECT_EQ(Commands(0x2A), 0u);
    EXPECT_TRUE(Disc().Blank());
}

// ---------------------------------------------------------------------------------------
// Erasing

TEST_F(CdSessionTest, EraseSucceedsWithEitherFormOfProgressAndOnTheBrandDrive)
{
    struct Case {
        const char* what;
        int full;
        bool keySpecificOnly;
        int polls;
        bool brand;
        DiscType disc;
        int result;
        bool progressSeen;
    };
    const Case cases[] = {
        {"fast, information bytes past 90 %", 0, false, 20, false, DiscType::CdRw, 1, true},
        {"full, information bytes stopping at 66 %", 1, false, 3, false, DiscType::CdRw, 1, true},
        {"fast, key-specific bytes only", 0, true, 3, false, DiscType::CdRw, 1, false},
        {"full, key-specific bytes only", 1, true, 3, false, DiscType::CdRw, 1, false},
        {"brand drive, fast: remounted", 0, true, 3, true, DiscType::CdRw, 1, false},
        {"a CD-R cannot be erased", 1, false, 3, false, DiscType::CdR, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(m_image);
        m_cd = std::make_unique<CdFileProbe>(m_workFolder.c_str(), 2097152);
        EmulatedIdentity identity;
        if (c.brand) identity.vendor = "ZANDROS";
        identity.faults.blankPolls = c.polls;
        identity.faults.blankProgressKeySpecificOnly = c.keySpecificOnly;
        Insert(c.disc, identity);
        ASSERT_NE(Open(), nullptr);
        ASSERT_EQ(Write("/a.txt", "abc"), 0);
        ASSERT_EQ(m_cd->SessionClose(m_record, 1), 0);
        EXPECT_EQ(m_record->bBrandDrive, c.brand ? 1 : 0);
        m_drive->Drive().ClearLog();
        EXPECT_EQ(m_cd->EraseCD(m_record, c.full), c.result);
        EXPECT_EQ(Disc().Blank(), c.result == 1);
        EXPECT_EQ(!m_cd->percents.empty(), c.progressSeen);
        for (size_t i = 1; i < m_cd->percents.size(); ++i) EXPECT_GE(m_cd->percents[i], m_cd->percents[i - 1]);
        EXPECT_EQ(Commands(0xEE), c.brand ? 1u : 0u) << "the remount";
        int percent = 5, left = 5;
        EXPECT_EQ(m_cd->GetBlankProgress(&percent, &left, 0xFFFFFFFF), 0) << "no erase running";
        EXPECT_EQ(percent, 0);
        EXPECT_EQ(left, 0);
        Close();
        m_drive.reset();
    }
}

TEST(CdBlankProgressTest, PercentAndTimeLeftFollowTheBlocksLeft)
{
    CCDFile cd(nullptr, 2097152);
    int percent = 9, left = 9;
    EXPECT_EQ(cd.GetBlankProgress(&percent, &left, 0xFFFFFFFF), 0);
    EXPECT_EQ(percent, 0);
    EXPECT_EQ(left, 0);
    cd.OnBlankStatus(0);  // no value
    EXPECT_EQ(cd.GetBlankProgress(&percent, &left, 0xFFFFFFFF), 0);
    for (DWORD value : {3000u, 1500u, 75u}) cd.OnBlankStatus(value);
    struct Case {
        DWORD value;
        int percent, left;
    };
    for (const Case& c : {Case{0xFFFFFFFF, 97, 1000}, Case{1500, 50, 20000}, Case{3000, 0, 40000}, Case{1, 99, 13},
                          Case{74, 97, 986}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(cd.GetBlankProgress(&percent, &left, c.value), 1);
        EXPECT_EQ(percent, c.percent);
        EXPECT_EQ(left, c.left);
    }
}

}  // namespace
