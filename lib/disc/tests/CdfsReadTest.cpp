// Reading files and audio tracks over the emulated drive: every file of images made by
// genisoimage and xorriso reads back equal to its source through the read caches, audio
// files take their own cache, seeks keep to the file, and audio tracks of a cue/bin disc
// open as "TrackNN.cda".
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lib/disc/CCDFileSys.h"
#include "lib/disc/tests/DriveTestSupport.h"
#include "lib/disc/tests/TrackImage.h"
#include "platform/CodePage.h"
#include "platform/WinFile.h"
#include "platform/scsi/EmulatedDisc.h"
#include "platform/testing/CdImage.h"
#include "platform/testing/ScopedEmulatedDrive.h"
#include "platform/testing/TestSupport.h"

namespace {

using kelm::disc::testing::Ini;
using kelm::disc::testing::IsolatedDrives;
using kelm::disc::testing::SwitchScope;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;

// Test bytes that depend on position and seed. The `i * 11` part alone repeats every 256 bytes, so
// all blocks would look alike; `i / 509` shifts the pattern as it goes. With seed 1, byte 0 is 29
// and byte 2048 is 33, so a block delivered in the wrong place shows up.
std::string Pattern(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 11 + seed * 29 + i / 509) & 0xFF);
    return bytes;
}

/// Reads the whole file in pieces of `piece` bytes.
std::string ReadAll(CCDFileSys& fileSys, CDREADFRM* file, DWORD piece)
{
    std::string all;
    std::string buffer(piece, '\0');
    for (;;) {
        DWORD read = 0;
        // A failed read and the end of the file both stop the loop. A failure is not reported
        // here; it shows as a result shorter than the source when the caller compares.
        if (fileSys.ReadCDFile(file, buffer.data(), piece, &read) == 0 || read == 0) break;
        // Appends only what was delivered, because the last piece is usually shorter than the
        // buffer.
        all.append(buffer.data(), read);
    }
    return all;
}

class CdfsReadTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(m_workFolder); }
    // Takes things down in the reverse order of `Mount`: the ripper first, then the file system
    // object, and last the drive it works on. The check for null covers a test that was skipped
    // before mounting anything.
    void TearDown() override
    {
        if (m_fileSys) m_fileSys->ReleaseCDRipper();
        m_fileSys.reset();
        m_drive.reset();
    }

    /// A file system object on an emulated drive over the image folder, its threads started.
    CCDFileSys& Mount(const std::string& folder)
    {
        // The old object goes before its drive is replaced. The reference returned earlier is dead
        // from here on, so a test that mounts twice must use the new one.
        m_fileSys.reset();
        m_drive = std::make_unique<kelm::testing::ScopedEmulatedDrive>('E', folder);
        m_fileSys = std::make_unique<CCDFileSys>((m_workFolder + "/").c_str(), 2097152);
        // These checks are EXPECT because ASSERT returns without a value and cannot stand in a
        // function that returns one.
        EXPECT_EQ(m_fileSys->ConnectDrive('E'), 1);
        EXPECT_EQ(m_fileSys->DistinctionDriveType(nullptr, nullptr, nullptr, 1), 0);
        EXPECT_EQ(m_fileSys->DistinctionReadDisc(nullptr, nullptr), 0);
        EXPECT_EQ(m_fileSys->InitCDRipper(), 1);
        return *m_fileSys;
    }

    IsolatedDrives m_drives;
    kelm::testing::TempDir m_work;
    SwitchScope m_scope{Ini(0)};
    // Initialised from `m_work`, which therefore has to be declared above it.
    std::string m_workFolder = m_work.File("work");
    std::unique_ptr<kelm::testing::ScopedEmulatedDrive> m_drive;
    // Declared after the drive, so that it is also destroyed before it.
    std::unique_ptr<CCDFileSys> m_fileSys;
};

TEST_F(CdfsReadTest, EveryFileReadsEqualToItsSource)
{
    if (!kelm::testing::HaveProgram("genisoimage")) GTEST_SKIP() << "genisoimage missing";
    struct Source {
        const char* path;  // UTF-8
        size_t size;
    };
    // The sizes sit on the edges: nothing, one byte, exactly one block, and 200,001 bytes, which
    // is 97 blocks and 1,345 bytes and needs several reads even in large pieces.
    const Source sources[] = {{"empty.txt", 0},        {"one.txt", 1},           {"Book/block.bin", 2048},
                              {"Book/long.bin", 200001}, {"Book/表紙.html", 3000}, {"Book/Audio/Voice.WAV", 70000}};
    const std::string tree = m_work.File("tree");
    unsigned seed = 1;
    // Each file takes the next seed, so the content of one can't pass for another's. The reading
    // loop below has to go through the same list in the same order, starting again at 1.
    for (const Source& s : sources) {
        std::filesystem::create_directories(std::filesystem::path(tree + "/" + s.path).parent_path());
        kelm::testing::WriteFileBytes(tree + "/" + s.path, Pattern(s.size, seed++));
    }
    std::vector<std::string> makers = {"genisoimage -J", "genisoimage"};
    if (kelm::testing::HaveProgram("xorriso")) makers.push_back("xorriso -as mkisofs -J");
    int count = 0;
    for (const std::string& maker : makers) {
        SCOPED_TRACE(maker);
        const std::string iso = m_work.File("image" + std::to_string(count) + ".iso");
        // The source names are UTF-8 on disk, so the maker has to be told; otherwise the Japanese
        // name could be recorded wrongly.
        const auto run = RunCommand(maker + " -quiet -input-charset utf-8 -o " + ShellQuote(iso) + " " + ShellQuote(tree) + " 2>&1");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        // The counter moves on only here, after naming both the image and its disc folder, so the
        // two share a number.
        const std::string folder = m_work.File("disc" + std::to_string(count++));
        ASSERT_EQ(kelm::platform::ImportIso(folder, iso, false), "");
        CCDFileSys& fileSys = Mount(folder);
        ASSERT_EQ(fileSys.InitCDFSReadCacheHandle(), 1);
        const bool joliet = maker.find("-J") != std::string::npos;
        for (int mode : {0, 1}) {
            int result = -1;
            CDFSFRM* fs = fileSys.OpenCDFS(nullptr, mode, &result);
            ASSERT_NE(fs, nullptr);
            seed = 1;
            for (const Source& s : sources) {
                // Computed before the `continue` below on purpose: a skipped file must still use
                // up its seed, or every later file would be compared with the wrong pattern.
                const std::string expected = Pattern(s.size, seed++);
                // Without Joliet genisoimage records 8.3 names in capitals.
                if (!joliet && (std::string(s.path).find("表紙") != std::string::npos || s.size == 70000)) continue;
                // Paths are given in CP932 and start at the root. On the image without Joliet the
                // recorded names are in capitals, so these lower-case paths also rely on a lookup
                // that ignores case.
                const std::string path = "/" + kelm::platform::Utf8ToCp932(s.path);
                CDREADFRM* file = fileSys.OpenFSFile(fs, path.c_str(), &result);
                ASSERT_NE(file, nullptr) << s.path << " " << result;
                EXPECT_EQ(fileSys.GetCDFileSize(file), s.size);
                // Pieces of 1,000 bytes don't divide a block of 2,048, so reads begin and end
                // inside blocks; 65,536 bytes are 32 blocks at once and more than most of these
                // files hold.
                for (DWORD piece : {DWORD(1000), DWORD(65536)}) {
                    // The first pass leaves the position at the end of the file, so without this
                    // rewind the second would read nothing.
                    ASSERT_EQ(fileSys.SetCDFilePointer(file, 0, FILE_BEGIN), 0u);
                    EXPECT_TRUE(ReadAll(fileSys, file, piece) == expected) << s.path << " in pieces of " << piece;
                }
                fileSys.CloseCDFile(file);
            }
            fileSys.CloseCDFS(&fs);
        }
        fileSys.ReleaseReadCacheHandle();
    }
    // Every file system was closed above, so nothing of theirs may remain in the work folder.
    EXPECT_TRUE(std::filesystem::is_empty(m_workFolder));
}

TEST_F(CdfsReadTest, OpenCodesCachesAndSeeks)
{
    if (!kelm::testing::HaveProgram("genisoimage")) GTEST_SKIP() << "genisoimage missing";
    const std::string tree = m_work.File("tree");
    std::filesystem::create_directories(tree + "/sub");
    // The extensions are in mixed case because the choice of cache must not depend on it. One byte
    // is enough, as these files are opened but not read.
    for (const char* name : {"a.wav", "b.MP3", "c.Mp2", "d.mp4", "e.txt"}) kelm::testing::WriteFileBytes(tree + "/sub/" + name, "x");
    kelm::testing::WriteFileBytes(tree + "/ten.bin", Pattern(10, 3));
    const std::string iso = m_work.File("image.iso");
    ASSERT_EQ(RunCommand("genisoimage -J -quiet -o " + ShellQuote(iso) + " " + ShellQuote(tree)).exitCode, 0);
    ASSERT_EQ(kelm::platform::ImportIso(m_work.File("disc"), iso, false), "");
    CCDFileSys& fileSys = Mount(m_work.File("disc"));
    ASSERT_EQ(fileSys.InitCDFSReadCacheHandle(), 1);
    int result = 0;
    CDFSFRM* fs = fileSys.OpenCDFS(nullptr, 0, &result);
    ASSERT_NE(fs, nullptr);

    struct Open {
        const char* path;
        int result;
    };
    // An empty path or one that ends in a slash gives -1, a missing folder on the way -2, and a
    // missing file -4. A folder named as if it were a file also gives -4. The last row shows that
    // case doesn't matter.
    const Open opens[] = {{"/sub/", -1}, {"", -1}, {"/none/e.txt", -2}, {"/sub/none.txt", -4}, {"/sub", -4}, {"/SUB/E.TXT", 0}};
    for (const Open& o : opens) {
        // Set to a value no row expects, so a call that leaves the result untouched is noticed.
        result = 1;
        CDREADFRM* file = fileSys.OpenFSFile(fs, o.path, &result);
        EXPECT_EQ(result, o.result) << o.path;
        EXPECT_EQ(file != nullptr, o.result == 0) << o.path;
        // Also reached after a refused open, with a null pointer.
        fileSys.CloseCDFile(file);
    }

    // Audio files read through the audio-file cache, everything else through the data one.
    struct Cache {
        const char* path;
        DWORD bytes;
    };
    const Cache caches[] = {{"/sub/a.wav", CCDFileSys::m_dwReadAudioCacheSize}, {"/sub/b.MP3", CCDFileSys::m_dwReadAudioCacheSize},
                            {"/sub/c.Mp2", CCDFileSys::m_dwReadAudioCacheSize}, {"/sub/d.mp4", CCDFileSys::m_dwReadCacheSize},
                            {"/sub/e.txt", CCDFileSys::m_dwReadCacheSize}};
    // If both sizes were equal, the block size compared below could not tell which cache a file
    // was given.
    ASSERT_NE(CCDFileSys::m_dwReadAudioCacheSize, CCDFileSys::m_dwReadCacheSize);
    for (const Cache& c : caches) {
        CDREADFRM* file = fileSys.OpenFSFile(fs, c.path, &result);
        ASSERT_NE(file, nullptr) << c.path;
        EXPECT_EQ(file->pReadCache->dwBlockBytes, c.bytes) << c.path;
        fileSys.CloseCDFile(file);
    }

    // Seeks on a 10-byte file standing at 4.
    CDREADFRM* file = fileSys.OpenFSFile(fs, "/ten.bin", &result);
    ASSERT_NE(file, nullptr);
    struct Seek {
        LONG distance;
        DWORD method;
        DWORD position;  // 0xFFFFFFFF refused
    };
    // Every row starts at 4. The end itself is a valid position, so 4 + 6 = 10 is accepted while 4
    // + 7 = 11 is refused; 4 - 4 = 0 is accepted and 4 - 5 refused. The last row passes a method
    // that is none of the three.
    const Seek seeks[] = {{0, FILE_BEGIN, 0},     {10, FILE_BEGIN, 10},  {11, FILE_BEGIN, 0xFFFFFFFF}, {-1, FILE_BEGIN, 0xFFFFFFFF},
                          {6, FILE_CURRENT, 10},  {7, FILE_CURRENT, 0xFFFFFFFF}, {-4, FILE_CURRENT, 0},
                          {-5, FILE_CURRENT, 0xFFFFFFFF}, {0, FILE_END, 10}, {-10, FILE_END, 0}, {1, FILE_END, 0xFFFFFFFF},
                          {-11, FILE_END, 0xFFFFFFFF}, {0, 7, 0xFFFFFFFF}};
    for (const Seek& s : seeks) {
        // An accepted seek moves the position, so it is put back to 4 before each row.
        ASSERT_EQ(fileSys.SetCDFilePointer(file, 4, FILE_BEGIN), 4u);
        EXPECT_EQ(fileSys.SetCDFilePointer(file, s.distance, s.method), s.position) << s.distance << " " << s.method;
    }
    // A read from 7 gives the 3 bytes left, then nothing.
    char bytes[8] = {};
    DWORD read = 0;
    ASSERT_EQ(fileSys.SetCDFilePointer(file, 7, FILE_BEGIN), 7u);
    // The buffer takes 8 bytes but 10 - 7 = 3 remain, so the call succeeds with a short count.
    EXPECT_EQ(fileSys.ReadCDFile(file, bytes, sizeof bytes, &read), 1);
    EXPECT_EQ(std::string(bytes, read), Pattern(10, 3).substr(7));
    // Reading at the end is a success with a count of 0, not an error; `ReadAll` relies on this to
    // stop.
    EXPECT_EQ(fileSys.ReadCDFile(file, bytes, sizeof bytes, &read), 1);
    EXPECT_EQ(read, 0u);
    fileSys.CloseCDFile(file);

    // A file being written never moves: only a seek to where it stands answers.
    CDWRITEFRM written;
    written.dwWritten = written.dwPosition = 5000;
    const Seek writeSeeks[] = {{5000, FILE_BEGIN, 5000}, {0, FILE_BEGIN, 0xFFFFFFFF}, {0, FILE_CURRENT, 5000},
                               {1, FILE_CURRENT, 0xFFFFFFFF}, {0, FILE_END, 5000}, {-1, FILE_END, 0xFFFFFFFF}};
    for (const Seek& s : writeSeeks)
        EXPECT_EQ(fileSys.SetCDFilePointer(&written, s.distance, s.method), s.position) << s.distance << " " << s.method;
    fileSys.CloseCDFS(&fs);
    fileSys.ReleaseReadCacheHandle();
}

TEST_F(CdfsReadTest, AudioTracksOpenByTrackName)
{
    const std::string source = m_work.File("cue");
    std::filesystem::create_directories(source);
    const std::string one = kelm::testing::CdAudioBytes(300, 1), two = kelm::testing::CdAudioBytes(200, 2);
    const std::string cue = kelm::testing::WriteCueBinImage(source, {{one}, {two}});
    ASSERT_EQ(kelm::platform::ImportCueBin(m_work.File("audio"), cue), "");
    CCDFileSys& fileSys = Mount(m_work.File("audio"));
    int result = 1;
    CDDAFRM* tracks = fileSys.OpenCDDA(nullptr, 1, 0, 0, &result);
    ASSERT_NE(tracks, nullptr);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(fileSys.GetCDTotalTrack(tracks), 2u);
    EXPECT_EQ(fileSys.GetCDFileSize(tracks, 1), one.size());
    EXPECT_EQ(fileSys.GetCDFileSize(tracks, 2), two.size());
    EXPECT_EQ(fileSys.GetCDTrackTime(tracks, 1), 4000u);  // 300 frames at 75 a second
    // 200 frames are 2,666.67 ms, and the fraction is dropped.
    EXPECT_EQ(fileSys.GetCDTotalTrackTime(tracks), 4000u + 2666u);
    EXPECT_EQ(tracks->tracks[0].byKind, 2);

    ASSERT_EQ(fileSys.InitCDDAReadCacheHandle(), 1);
    struct Open {
        const char* path;
        int result;
        const std::string* bytes;
    };
    // The path needs one leading slash or backslash, then "Track", two digits and ".cda" in any
    // case. Anything else gives -1, such as a subfolder, another extension or a single digit. A
    // well-formed name whose track is not on the disc, here 00 and 03, gives -4.
    const Open opens[] = {{"track01.CDA", -1, nullptr}, {"/track01.CDA", 0, &one},    {"\\TRACK02.cda", 0, &two},
                          {"/sub/Track01.cda", -1, nullptr}, {"/Track03.cda", -4, nullptr}, {"/Track00.cda", -4, nullptr},
                          {"/Track01.wav", -1, nullptr}, {"/Track1.cda", -1, nullptr}};
    for (const Open& o : opens) {
        result = 1;
        CDREADFRM* file = fileSys.OpenDAFile(tracks, o.path, &result);
        EXPECT_EQ(result, o.result) << o.path;
        if (file != nullptr) {
            // 10,000 is no multiple of the 2,352 bytes in an audio frame, so pieces begin and end
            // inside frames.
            EXPECT_TRUE(ReadAll(fileSys, file, 10000) == *o.bytes) << o.path;
        }
        fileSys.CloseCDFile(file);
    }
    fileSys.CloseCDDA(tracks);
    fileSys.ReleaseReadCacheHandle();

    // A disc whose first track holds data is no audio CD.
    const std::string mixed = kelm::testing::WriteCueBinImage(source, {{std::string(300 * 2352, '\0'), false}, {two}}, "mixed");
    ASSERT_EQ(kelm::platform::ImportCueBin(m_work.File("mixed"), mixed), "");
    // Mounting again destroys the object behind `fileSys`, so only `other` may be used from here
    // on.
    CCDFileSys& other = Mount(m_work.File("mixed"));
    EXPECT_EQ(other.OpenCDDA(nullptr, 1, 0, 0, &result), nullptr);
    EXPECT_EQ(result, -4);
}

TEST_F(CdfsReadTest, FileWrittenThroughTheCacheLandsAtItsAddressAndSynchronisationReportsErrors)
{
    // Set up by hand instead of through `Mount`, because this test writes to a blank disc and
    // neither examines a disc nor starts the ripper.
    m_drive = std::make_unique<kelm::testing::ScopedEmulatedDrive>('E', m_work.File("blank"));
    m_fileSys = std::make_unique<CCDFileSys>((m_workFolder + "/").c_str(), 2097152);
    CCDFileSys& fileSys = *m_fileSys;
    ASSERT_EQ(fileSys.ConnectDrive('E'), 1);
    ASSERT_EQ(fileSys.InitCDFileSys(), 1);
    WRITEPARAM param = {};
    param.iWriteType = 1;
    param.iMultiSession = 3;
    param.iTrackMode = 4;
    param.iDataBlockType = 8;
    ASSERT_EQ(fileSys.SetWriteParameter(&param), 1);

    CDWRITEFRM* file = fileSys.OpenWriteFile(nullptr, 0xFFFFFFFF, 0);
    ASSERT_NE(file, nullptr);
    // No real address was passed to the open; the file starts at 0 because the disc is still
    // blank.
    EXPECT_EQ(fileSys.GetFileStartLBA(file), 0u);
    EXPECT_EQ(file->date.cUtcOffset, 0);
    const std::string data = Pattern(50000, 7);
    DWORD written = 0;
    // Seven pieces of 7,000 bytes and a last one of 1,000. None of them ends on a block boundary,
    // so the cache has to join pieces into whole blocks.
    for (size_t at = 0; at < data.size(); at += 7000) {
        const DWORD piece = DWORD(std::min<size_t>(7000, data.size() - at));
        ASSERT_EQ(fileSys.WriteCDFile(file, data.data() + at, piece, &written), 1);
        EXPECT_EQ(written, piece);
    }
    EXPECT_EQ(file->dwWritten, data.size());
    EXPECT_EQ(fileSys.SetCDFilePointer(file, 0, FILE_END), data.size());
    // The image may be examined only after this close, since the end of the data doesn't fill a
    // block and can still be in the cache.
    fileSys.CloseCDFile(file, 1);
    const std::string image = kelm::testing::ReadFileBytes(m_work.File("blank") + "/disc.img");
    ASSERT_GE(image.size(), 25 * size_t{2048});
    EXPECT_TRUE(image.substr(0, data.size()) == data);
    // 50,000 bytes fill 24 blocks and 848 bytes of the 25th, so the remaining 1,200 bytes of that
    // block must be zeros.
    EXPECT_EQ(image.substr(data.size(), 25 * 2048 - data.size()), std::string(25 * 2048 - data.size(), '\0'));

    // A file described by its source has no cache: the writer feeds its blocks.
    WIN32_FIND_DATAA find{};
    find.nFileSizeLow = 12;
    CDWRITEFRM* described = fileSys.OpenWriteFile(&find, 100, 1);
    ASSERT_NE(described, nullptr);
    // The length is taken from the find data at once, although nothing has been written through
    // this handle.
    EXPECT_EQ(described->dwWritten, 12u);
    EXPECT_EQ(fileSys.WriteCDFile(described, "x", 1, &written), 0);
    fileSys.CloseCDFile(described, 1);

    // Synchronisation: at once with nothing pending; after a failed write the drive's error
    // state tells whether the drive's cache was synchronised.
    CDFSFRM pending;
    // Emptied first, so that an empty log afterwards proves the call sent the drive no command.
    m_drive->Drive().ClearLog();
    EXPECT_EQ(fileSys.SynchronizeCache(&pending, 0), 1);
    EXPECT_TRUE(m_drive->Drive().Log().empty());
    struct Case {
        bool fails;
        int result;
        DWORD error;
    };
    // With the drive's cache synchronised the call succeeds, yet the last error still names the
    // failed write; when synchronising fails too, the call returns 0 and the error is a timeout.
    for (const Case& c : {Case{false, 1, kelm::disc::kDriveWriteError}, Case{true, 0, kelm::disc::kDriveTimeout}}) {
        kelm::platform::EmulatorFaults faults;
        faults.syncCacheFails = c.fails;
        m_drive->Drive().SetFaults(faults);
        // Both are set anew for each case because the call uses them up: the flag returns to 0 and
        // the pending write to -1, whatever the outcome.
        pending.lPendingWrite = 10;
        CCDFileSys::m_iWriteErrorFlg = 1;
        EXPECT_EQ(fileSys.SynchronizeCache(&pending, 0), c.result);
        EXPECT_EQ(fileSys.GetDriveLastError(), c.error);
        EXPECT_EQ(CCDFileSys::GetWriteErrorFlg(), 0);
        EXPECT_EQ(pending.lPendingWrite, -1);
    }
}

TEST_F(CdfsReadTest, RecordOfOddLengthWithoutItsPadByteIsWalkedPast)
{
    // An image from the format's encoders whose root holds a record written without its pad
    // byte (odd length), the records after it one byte earlier, as some writers leave them.
    using namespace kelm::disc;
    kelm::disc::testing::TrackPlan plan;
    plan.label = "ODD";
    plan.bJoliet = false;
    plan.dwStart = 0;
    // A record takes 33 bytes plus its identifier, and a pad byte if that makes it odd. "a.txt"
    // and "c.txt" come to 38 without a pad; "bb.txt" and "dd.txt" to 39 and so to 40 with one.
    plan.files = {{"", "a.txt", "A", {}}, {"", "bb.txt", "BB", {}}, {"", "c.txt", "CCC", {}}, {"", "dd.txt", "DDDD", {}}};
    std::vector<BYTE> image;
    const auto track = kelm::disc::testing::WriteTrackImage(plan, image);
    BYTE* root = image.data() + size_t{track.directoryExtents[0]} * kCdfsBlockLength;
    std::vector<BYTE> rewritten;
    DirectoryExtentReader reader(std::span<const BYTE>(root, kCdfsBlockLength));
    DIRRECFRM record{};
    // The reader walks the very block that will be replaced, so the new records are collected
    // aside and copied back only after the loop.
    while (reader.Next(&record) == DirectoryExtentReader::Step::Record) {
        std::vector<BYTE> bytes(record.byLength);
        kelm::platform::ByteWriter out(bytes);
        StoreDirectoryRecord(out, record);
        // "dd.txt" has an identifier of the same length, so the first letter picks the one record
        // to shorten.
        if (record.byIdLength == 6 && record.byIdentifier[0] == 'b') {  // "bb.txt": 40 bytes with its pad
            bytes.pop_back();
            // The first byte of a record is its length and has to agree with the bytes left, as
            // the next record is found by adding it. From here on the records start at odd
            // offsets.
            bytes[0] = 39;
        }
        rewritten.insert(rewritten.end(), bytes.begin(), bytes.end());
    }
    // The new records are one byte shorter in total, so old bytes would otherwise remain behind
    // them. A zero where a length is expected marks the end of the records in a block.
    std::fill(root, root + kCdfsBlockLength, 0);
    std::copy(rewritten.begin(), rewritten.end(), root);
    const std::string iso = m_work.File("odd.iso");
    kelm::testing::WriteFileBytes(iso, std::string(image.begin(), image.end()));
    ASSERT_EQ(kelm::platform::ImportIso(m_work.File("disc"), iso, false), "");
    CCDFileSys& fileSys = Mount(m_work.File("disc"));
    ASSERT_EQ(fileSys.InitCDFSReadCacheHandle(), 1);
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        int result = -1;
        CDFSFRM* fs = fileSys.OpenCDFS(nullptr, mode, &result);
        ASSERT_NE(fs, nullptr);
        std::vector<std::string> names;
        FINDDATA* walk = fileSys.GetFirstDirectoryData(fs, 1, 1, &record, nullptr);
        // The folder's own entry and its parent's have identifiers of one byte, so the length test
        // leaves just the files.
        for (int more = walk != nullptr; more != 0; more = fileSys.GetNextDirectoryData(walk, &record))
            if (record.byIdLength > 1) names.push_back(walk->szName);
        fileSys.CloseDirectoryData(walk);
        EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "bb.txt", "c.txt", "dd.txt"}));
        // Listing and opening by name are checked separately, so the files behind the shortened
        // record must be found both ways.
        for (const auto& file : plan.files) {
            CDREADFRM* read = fileSys.OpenFSFile(fs, ("/" + file.name).c_str(), &result);
            ASSERT_NE(read, nullptr) << file.name;
            EXPECT_EQ(ReadAll(fileSys, read, 100), file.bytes);
            fileSys.CloseCDFile(read);
        }
        fileSys.CloseCDFS(&fs);
    }
    fileSys.ReleaseReadCacheHandle();
}

}  // namespace
