// The ripper's read thread and read sets against emulated drives: where a set's blocks go
// as the reader moves (the commands the drive sees, in order), the bytes served, the
// window, read errors, the set pool, and two rippers reading and writing at once.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/disc/CCDRipper.h"
#include "lib/disc/tests/DriveTestSupport.h"
#include "platform/ByteCodec.h"
#include "platform/testing/CdImage.h"
#include "platform/testing/ScopedEmulatedDrive.h"

namespace {

using kelm::disc::testing::Ini;
using kelm::disc::testing::IsolatedDrives;
using kelm::disc::testing::RecordingDevice;
using kelm::disc::testing::SwitchScope;
using kelm::platform::EmulatedCommand;
using kelm::platform::EmulatorFaults;

constexpr DWORD kDiscSectors = 1000;
constexpr DWORD kData = 2048, kAudio = 2352;

/// (LBA, sectors) of each READ (10) or READ CD the drive answered, in order.
using Commands = std::vector<std::pair<DWORD, DWORD>>;
Commands Reads(const std::vector<EmulatedCommand>& log)
{
    Commands reads;
    for (const EmulatedCommand& c : log) {
        if (c.status != 0) continue;
        if (c.cdb[0] == 0x28) reads.emplace_back(kelm::platform::LoadBe32(&c.cdb[2]), kelm::platform::LoadBe16(&c.cdb[7]));
        if (c.cdb[0] == 0xBE)
            reads.emplace_back(kelm::platform::LoadBe32(&c.cdb[2]), (c.cdb[6] << 16) | (c.cdb[7] << 8) | c.cdb[8]);
    }
    return reads;
}

/// Equal byte strings, or where they first differ (printing megabytes helps nobody).
::testing::AssertionResult Same(const std::string& got, const std::string& want)
{
    if (got == want) return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size() << ", first difference at byte "
                                         << at;
}

/// The commands that fill blocks starting at `starts` (S sectors each, cut to the window,
/// none before it), at most `perCommand` sectors a command.
Commands Expected(const std::vector<DWORD>& starts, DWORD sectors, DWORD perCommand, DWORD windowStart = 0,
                  DWORD windowEnd = kDiscSectors)
{
    Commands commands;
    for (DWORD start : starts) {
        const DWORD stop = std::min(start + sectors, windowEnd);
        for (DWORD at = std::max(start, windowStart); at < stop; at += std::min(perCommand, stop - at))
            commands.emplace_back(at, std::min(perCommand, stop - at));
    }
    return commands;
}

/// A disc of one track of kDiscSectors sectors whose bytes differ everywhere: a mode 1
/// data track, or an audio track. `user` gets the bytes a read gives, sector after sector.
std::string MakeDisc(const std::string& source, bool audio, std::string* user)
{
    std::filesystem::create_directories(source);
    kelm::testing::CueTrack track;
    track.audio = audio;
    if (audio) {
        track.bytes = kelm::testing::CdAudioBytes(kDiscSectors, 5);
        *user = track.bytes;
    } else {
        user->clear();
        for (DWORD lba = 0; lba < kDiscSectors; ++lba) {
            std::string frame(kAudio, '\0');
            frame[15] = 1;
            for (DWORD i = 0; i < kData; ++i) frame[16 + i] = static_cast<char>((lba * 7 + i * 13 + i / 256) | 1);
            kelm::platform::StoreLe32(reinterpret_cast<BYTE*>(&frame[16]), lba);
            *user += frame.substr(16, kData);
            track.bytes += frame;
        }
    }
    return kelm::testing::WriteCueBinImage(source, {track});
}

/// A ripper with its threads on an emulated drive over a data or audio disc.
struct ReadingDrive {
    ReadingDrive(char letter, const std::string& work, bool audio)
    {
        const std::string folder = work + "/disc-" + letter;
        EXPECT_EQ(kelm::platform::ImportCueBin(folder, MakeDisc(work + "/source-" + letter, audio, &user)), "");
        drive = std::make_unique<kelm::testing::ScopedEmulatedDrive>(letter, folder);
        ripper = std::make_unique<CCDRipper>();
        EXPECT_EQ(ripper->ConnectDrive(letter), 1);
        EXPECT_EQ(ripper->DistinctionDriveType(nullptr, nullptr, nullptr, 1), 0);
        EXPECT_EQ(ripper->DistinctionReadDisc(nullptr, nullptr), 0);
        EXPECT_EQ(ripper->InitCDRipper(), 1);
    }
    /// What the disc holds from (lba, offset) on.
    std::string Image(DWORD lba, DWORD offset, DWORD length) const
    {
        const size_t at = size_t{lba} * ripper->GetNowReadBlockLen() + offset;
        return at >= user.size() ? std::string(length, '\0') : user.substr(at, length);
    }
    /// Reads through the set, then waits until every block of the set is filled, so the
    /// command log holds all that the call queued.
    int Read(READCACHE* set, std::string* out, DWORD lba, DWORD offset, DWORD length)
    {
        out->assign(length, '\x55');
        const int result = ripper->ReadCDCacheData(set, out->data(), lba, offset, length);
        for (UINT i = 1; i <= set->pList->GetCount(); ++i)
            WaitForSingleObject(static_cast<CCDReadCache*>(set->pList->GetAt(i))->m_hReady, INFINITE);
        return result;
    }
    /// Block starts of the set in its order (blocks holding nothing show as -1).
    std::vector<long> Starts(READCACHE* set)
    {
        std::vector<long> starts;
        for (UINT i = 1; i <= set->pList->GetCount(); ++i) {
            const auto* block = static_cast<CCDReadCache*>(set->pList->GetAt(i));
            starts.push_back(block->m_dwPlanned > 0 ? long(block->m_dwAddress) : -1);
        }
        return starts;
    }
    kelm::platform::EmulatedMmcDrive& Drive() { return drive->Drive(); }

    std::string user;
    std::unique_ptr<kelm::testing::ScopedEmulatedDrive> drive;
    std::unique_ptr<CCDRipper> ripper;
};

class RipperReadTest : public ::testing::Test {
protected:
    IsolatedDrives m_drives;
    kelm::testing::TempDir m_work;
    SwitchScope m_scope{Ini(0)};
};

struct Step {
    const char* what;
    DWORD lba, offset, length;
    std::vector<DWORD> queued;  ///< block starts read, in order
    std::vector<long> set;      ///< the set's block starts after the call
};

void RunSteps(ReadingDrive& d, READCACHE* set, DWORD sectors, DWORD perCommand, const std::vector<Step>& steps)
{
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        d.Drive().ClearLog();
        std::string out;
        ASSERT_EQ(d.Read(set, &out, step.lba, step.offset, step.length), 1);
        EXPECT_TRUE(Same(out, d.Image(step.lba, step.offset, step.length)));
        const Commands reads = Reads(d.Drive().Log());
        EXPECT_EQ(reads, Expected(step.queued, sectors, perCommand));
        for (const auto& [lba, count] : reads) EXPECT_LE(count * d.ripper->GetNowReadBlockLen(), 65536u);
        EXPECT_EQ(d.Starts(set), step.set);
    }
}

// N = 5 on a data disc: pivot 3, one block behind and one ahead. Blocks of 40 sectors
// (81,920 bytes) take two commands each.
TEST_F(RipperReadTest, DataSetFollowsTheReader)
{
    ReadingDrive d('E', m_work.Path(), false);
    ASSERT_EQ(d.ripper->GetNowReadBlockLen(), int(kData));
    READCACHE* set = d.ripper->InitReadCache(5, 40 * kData, 0, kDiscSectors, 0);
    ASSERT_NE(set, nullptr);
    RunSteps(d, set, 40, 32,
             {
                 {"a start", 200, 0, 100, {160, 200, 240, 280, 320}, {160, 200, 240, 280, 320}},
                 {"reading on inside the set", 230, 100, 40 * kData, {}, {160, 200, 240, 280, 320}},
                 {"reading on into the last block slides forward", 300, 7, 30 * kData, {360, 400},
                  {240, 280, 320, 360, 400}},
                 {"a jump back", 100, 0, kData, {60, 100, 140, 180, 220}, {60, 100, 140, 180, 220}},
                 {"a jump beyond the set", 700, 5000, 3 * kData, {662, 702, 742, 782, 822}, {662, 702, 742, 782, 822}},
                 {"reading backwards slides backward", 670, 0, 10, {622, 582}, {582, 622, 662, 702, 742}},
                 {"the block behind a start near 0 is cut at sector 0", 10, 0, kData, {0, 10, 50, 90, 130},
                  {0, 10, 50, 90, 130}},
             });
    d.ripper->ReleaseReadCache(set);
}

// N = 5 on an audio disc: pivot 3, no block behind it, one ahead. Blocks of 30 sectors
// (70,560 bytes) take commands of 27 sectors and 3.
TEST_F(RipperReadTest, AudioSetFollowsTheReader)
{
    ReadingDrive d('E', m_work.Path(), true);
    ASSERT_EQ(d.ripper->GetNowReadBlockLen(), int(kAudio));
    READCACHE* set = d.ripper->InitReadCache(5, 30 * kAudio, 0, kDiscSectors, 0);
    ASSERT_NE(set, nullptr);
    RunSteps(d, set, 30, 27,
             {
                 {"a start", 200, 0, 100, {140, 170, 200, 230, 260}, {140, 170, 200, 230, 260}},
                 {"reading on into the last block slides forward", 235, 0, 30 * kAudio, {290, 320},
                  {200, 230, 260, 290, 320}},
                 {"a jump back", 100, 11, kAudio, {40, 70, 100, 130, 160}, {40, 70, 100, 130, 160}},
                 {"a jump beyond the set", 700, 0, 2 * kAudio, {640, 670, 700, 730, 760}, {640, 670, 700, 730, 760}},
                 {"reading backwards slides backward", 675, 0, 10, {610}, {610, 640, 670, 700, 730}},
             });
    d.ripper->ReleaseReadCache(set);
}

// A window of 100 sectors, narrower than the set's 5 x 40: blocks never slide; sectors
// before the window read as zeros, a read reaching past its end gives zeros there and 0.
TEST_F(RipperReadTest, NarrowWindow)
{
    ReadingDrive d('E', m_work.Path(), false);
    constexpr DWORD kStart = 500, kEnd = 600;
    READCACHE* set = d.ripper->InitReadCache(5, 40 * kData, kStart, kEnd, 0);
    ASSERT_NE(set, nullptr);
    std::string out;

    ASSERT_EQ(d.Read(set, &out, 490, 0, 20 * kData), 1);
    EXPECT_TRUE(Same(out.substr(0, 10 * kData), std::string(10 * kData, '\0'))) << "before the window";
    EXPECT_TRUE(Same(out.substr(10 * kData), d.Image(kStart, 0, 10 * kData)));
    EXPECT_EQ(Reads(d.Drive().Log()), Expected({450, 490, 530, 570, 610}, 40, 32, kStart, kEnd));

    d.Drive().ClearLog();
    ASSERT_EQ(d.Read(set, &out, 575, 0, 20 * kData), 1);
    EXPECT_TRUE(Same(out, d.Image(575, 0, 20 * kData)));
    EXPECT_EQ(Reads(d.Drive().Log()), Commands{}) << "found in the set without sliding";
    EXPECT_EQ(d.Starts(set), (std::vector<long>{450, 490, 530, 570, 610}));

    EXPECT_EQ(d.Read(set, &out, 590, 0, 20 * kData), 0) << "past the window's end";
    EXPECT_TRUE(Same(out.substr(0, 10 * kData), d.Image(590, 0, 10 * kData)));
    EXPECT_TRUE(Same(out.substr(10 * kData), std::string(10 * kData, '\0')));
    d.ripper->ReleaseReadCache(set);
}

// A failed command latches the error: the reader gets zeros and 0, the latch is reported
// once, and the next read reads the blocks again instead of serving what the error spoilt.
TEST_F(RipperReadTest, ReadErrorGivesZerosAndIsReportedOnce)
{
    ReadingDrive d('E', m_work.Path(), false);
    READCACHE* set = d.ripper->InitReadCache(5, 40 * kData, 0, kDiscSectors, 0);
    ASSERT_NE(set, nullptr);
    EmulatorFaults faults;
    faults.readErrorLba = 870;  // in the block behind the position, which is read first
    d.Drive().SetFaults(faults);
    std::string out;
    EXPECT_EQ(d.Read(set, &out, 900, 0, 3 * kData), 0);
    EXPECT_TRUE(Same(out, std::string(3 * kData, '\0')));
    EXPECT_EQ(d.ripper->IsReadCDOK(), 1) << "the call reported it";

    d.Drive().SetFaults({});
    d.Drive().ClearLog();
    ASSERT_EQ(d.Read(set, &out, 900, 0, 3 * kData), 1);
    EXPECT_TRUE(Same(out, d.Image(900, 0, 3 * kData)));
    EXPECT_EQ(Reads(d.Drive().Log()), Expected({860, 900, 940, 980}, 40, 32)) << "read again";
    d.ripper->ReleaseReadCache(set);

    // One block filled on this thread: the part from the failed command on is zero, and
    // IsReadCDOK says 0 once, then 1.
    std::unique_ptr<READCACHE> own(d.ripper->InitReadCache(1, 40 * kData, 0, kDiscSectors, 1));
    ASSERT_TRUE(own);
    auto* block = static_cast<CCDReadCache*>(own->pList->GetHead());
    std::memset(block->m_pBuffer.get(), 0xAB, block->m_dwBufferSize);
    block->m_dwAddress = 300;
    faults.readErrorLba = 335;
    d.Drive().SetFaults(faults);
    d.ripper->ReadCache(block);
    EXPECT_EQ(block->m_dwBytes, 32 * kData) << "what the first command read";
    const std::string held(reinterpret_cast<char*>(block->m_pBuffer.get()), 40 * kData);
    EXPECT_TRUE(Same(held.substr(0, 32 * kData), d.Image(300, 0, 32 * kData)));
    EXPECT_TRUE(Same(held.substr(32 * kData), std::string(8 * kData, '\0')));
    EXPECT_EQ(d.ripper->IsReadCDOK(), 0);
    EXPECT_EQ(d.ripper->IsReadCDOK(), 1);
}

// Sets come from the pool by shape, go back to it while fewer than three are kept, and a
// pooled set is handed out again readied for its new window.
TEST_F(RipperReadTest, SetPool)
{
    ReadingDrive d('E', m_work.Path(), false);
    ASSERT_EQ(d.ripper->InitReadCacheHandle(1, 5, 40 * kData, 1), 1);
    READCACHE* first = d.ripper->InitReadCache(5, 40 * kData, 100, 300, 0);
    READCACHE* other = d.ripper->InitReadCache(5, 40 * kData, 0, kDiscSectors, 0);
    READCACHE* small = d.ripper->InitReadCache(2, 4 * kData, 0, kDiscSectors, 0);
    READCACHE* fourth = d.ripper->InitReadCache(2, 4 * kData, 0, kDiscSectors, 0);
    ASSERT_TRUE(first && other && small && fourth);
    EXPECT_NE(first, other);
    EXPECT_EQ(first->dwBlockSectors, 40u);

    std::string out;
    ASSERT_EQ(d.Read(first, &out, 150, 0, kData), 1);
    EXPECT_TRUE(Same(out, d.Image(150, 0, kData)));
    d.ripper->ReleaseReadCache(first);
    d.ripper->ReleaseReadCache(other);
    d.ripper->ReleaseReadCache(small);
    d.ripper->ReleaseReadCache(fourth);  // the fourth is not kept

    READCACHE* again = d.ripper->InitReadCache(5, 40 * kData, 400, 500, 0);
    EXPECT_TRUE(again == first || again == other);
    EXPECT_EQ(d.Starts(again), (std::vector<long>{-1, -1, -1, -1, -1}));
    for (UINT i = 1; i <= again->pList->GetCount(); ++i) {
        const auto* block = static_cast<CCDReadCache*>(again->pList->GetAt(i));
        EXPECT_EQ(block->m_dwRangeFirst, 400u);
        EXPECT_EQ(block->m_dwRangeEnd, 500u);
        EXPECT_EQ(WaitForSingleObject(block->m_hReady, 0), WAIT_OBJECT_0);
    }
    ASSERT_EQ(d.Read(again, &out, 450, 0, kData), 1);
    EXPECT_TRUE(Same(out, d.Image(450, 0, kData)));
    // Released with its blocks still queued or being read: the release waits for them.
    d.ripper->ReadCDCacheData(again, out.data(), 410, 0, 1);
    d.ripper->ReleaseReadCache(again);
    d.ripper->ReleaseCDRipper();  // destroys the pool
}

TEST_F(RipperReadTest, NothingWithoutAReadBlockLengthOrThreads)
{
    CCDRipper ripper;
    std::string out(10, 'x');
    EXPECT_EQ(ripper.ReadCDCacheData(nullptr, out.data(), 0, 0, 10), 0);
    READCACHE* set = ripper.InitReadCache(5, 40 * kData, 0, kDiscSectors, 0);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(ripper.ReadCDCacheData(set, out.data(), 0, 0, 10), 0) << "no read thread";
    EXPECT_TRUE(Same(out, std::string(10, '\0')));
    EXPECT_EQ(ripper.IsReadCDOK(), 1);
    ripper.SetReadParameter(0, 0, 0, 0, 0, 0);
    EXPECT_EQ(ripper.InitReadCache(5, 40 * kData, 0, kDiscSectors, 1), nullptr);
    EXPECT_EQ(ripper.InitReadCacheHandle(1, 5, 40 * kData, 1), 0);
}

/// The emulated drive behind a gate: the first `open` reads pass, later ones wait until
/// the test opens the gate.
class GatedDrive : public RecordingDevice {
public:
    GatedDrive(std::shared_ptr<kelm::platform::ScsiDevice> inner, int open) : RecordingDevice(std::move(inner)), m_open(open) {}
    void Open()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_open = 1 << 30;
        m_changed.notify_all();
    }
    /// Waits until a read is held at the gate.
    void WaitHeld()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait(hold, [&] { return m_held; });
    }

protected:
    kelm::platform::ScsiResult Run(const kelm::platform::ScsiCommand& command) noexcept override
    {
        if (command.cdb[0] == 0xBE || command.cdb[0] == 0x28) {
            std::unique_lock<std::mutex> hold(m_lock);
            if (m_open-- <= 0) {
                m_held = true;
                m_changed.notify_all();
                m_changed.wait(hold, [&] { return m_open > 0; });
            }
        }
        return RecordingDevice::Run(command);
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_open;
    bool m_held = false;
};

// Releasing a set while the read thread is inside one of its blocks waits for that read,
// and the blocks still queued are never read. The first command after TEST UNIT READY
// keeps the default time-out; the others get 10 s.
TEST_F(RipperReadTest, ReleaseWaitsForTheBlockBeingRead)
{
    ReadingDrive d('E', m_work.Path(), false);
    // Blocks 1 and 2 (two commands each) pass; block 3's first command is held.
    auto gate = std::make_shared<GatedDrive>(d.drive->Shared(), 4);
    kelm::platform::ScopedScsiDrive letter('G', gate);
    CCDRipper ripper;
    ASSERT_EQ(ripper.ConnectDrive('G'), 1);
    ASSERT_EQ(ripper.DistinctionDriveType(nullptr, nullptr, nullptr, 1), 0);
    ASSERT_EQ(ripper.DistinctionReadDisc(nullptr, nullptr), 0);
    ASSERT_EQ(ripper.InitCDRipper(), 1);
    {
        // TEST UNIT READY is the last command before the reads.
        TDC_DRIVE_HANDLE* handle = CTmkSwitchInterface::ConnectDrive('G', 0, 0, 0, 15);
        ASSERT_NE(handle, nullptr);
        TDC_DRIVE_CMDINFO unitReady = {};
        unitReady.byCdbLength = 6;
        EXPECT_NE(CTmkSwitchInterface::ExecuteCommand(handle, &unitReady, 0), 0);
        CTmkSwitchInterface::DisconnectDrive(handle);
    }
    gate->ClearSeen();
    READCACHE* set = ripper.InitReadCache(5, 40 * kData, 0, kDiscSectors, 0);
    ASSERT_NE(set, nullptr);
    std::string out(kData, '\0');
    ASSERT_EQ(ripper.ReadCDCacheData(set, out.data(), 200, 0, kData), 1);
    EXPECT_TRUE(Same(out, d.Image(200, 0, kData)));
    gate->WaitHeld();

    auto release = std::async(std::launch::async, [&] { ripper.ReleaseReadCache(set); });
    EXPECT_EQ(release.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "the release went on while block 3 was being read";
    gate->Open();
    release.get();
    for (UINT i = 1; i <= set->pList->GetCount(); ++i)
        EXPECT_EQ(WaitForSingleObject(static_cast<CCDReadCache*>(set->pList->GetAt(i))->m_hReady, 0), WAIT_OBJECT_0);

    std::vector<std::pair<DWORD, DWORD>> reads;
    std::vector<DWORD> timeouts;
    for (const auto& seen : gate->Seen()) {
        if (seen.cdb[0] != 0xBE) continue;
        reads.emplace_back(kelm::platform::LoadBe32(&seen.cdb[2]), (seen.cdb[6] << 16) | (seen.cdb[7] << 8) | seen.cdb[8]);
        timeouts.push_back(seen.timeoutMs);
    }
    EXPECT_EQ(reads, Expected({160, 200, 240}, 40, 32)) << "blocks 4 and 5 were taken off the queue unread";
    // The device sees the pass-through's whole seconds: 10 s comes out a little shorter.
    ASSERT_EQ(timeouts.size(), 6u);
    EXPECT_GT(timeouts[0], 10000u) << "the default time-out of READ CD";
    for (size_t i = 1; i < timeouts.size(); ++i) {
        EXPECT_LE(timeouts[i], 10000u) << i;
        EXPECT_GE(timeouts[i], 9000u) << i;
    }
    ripper.ReleaseCDRipper();
}

// Two rippers on two drives at once: one reads through a set on its own thread while the
// other writes through its ring; each gets its own bytes.
TEST_F(RipperReadTest, TwoRippersReadAndWriteAtOnce)
{
    ReadingDrive reader('E', m_work.Path(), false);
    const std::string blank = m_work.File("blank");
    kelm::testing::ScopedEmulatedDrive writerDrive('F', blank);
    CCDRipper writer;
    ASSERT_EQ(writer.ConnectDrive('F'), 1);
    WRITEPARAM param = {};
    param.iWriteType = 1;
    param.iMultiSession = 3;
    param.iTrackMode = 4;
    param.iDataBlockType = 8;
    ASSERT_EQ(writer.SetWriteParameter(&param), 1);
    ASSERT_EQ(writer.InitCDRipper(), 1);

    std::atomic<bool> readsOk{true};
    std::thread reading([&] {
        READCACHE* set = reader.ripper->InitReadCache(5, 16 * kData, 0, kDiscSectors, 0);
        std::string out(5 * kData, '\0');
        for (int pass = 0; pass < 3 && set != nullptr; ++pass)
            for (DWORD lba = pass; lba < kDiscSectors - 5; lba += 37) {
                const DWORD length = static_cast<DWORD>(out.size());
                if (reader.ripper->ReadCDCacheData(set, out.data(), lba, 100, length) != 1 ||
                    out != reader.Image(lba, 100, length))
                    readsOk = false;
            }
        reader.ripper->ReleaseReadCache(set);
        if (set == nullptr) readsOk = false;
    });
    WRITECACHE* ring = writer.InitWriteCache(5, 4 * kData, 0);
    ASSERT_NE(ring, nullptr);
    std::string data;
    for (int i = 0; i < 60 * int(kData); ++i) data += static_cast<char>((i * 31 + i / 2048) | 1);
    for (size_t at = 0; at < data.size(); at += 3000) {
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(3000, data.size() - at));
        ASSERT_EQ(writer.WriteCDCacheData(ring, data.data() + at, piece, 0), 1);
    }
    writer.ReleaseWriteCache(ring);
    reading.join();
    writer.ReleaseCDRipper();
    reader.ripper->ReleaseCDRipper();

    EXPECT_TRUE(readsOk);
    const std::string image = kelm::testing::ReadFileBytes(blank + "/disc.img");
    EXPECT_TRUE(Same(image.substr(0, data.size()), data));
}

}  // namespace
