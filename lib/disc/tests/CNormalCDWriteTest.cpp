// The track-at-once writer up to the finished image of its track, on the emulated drive:
// discs opened (and the ways they are refused), files named with SetWriteFile and the room
// they take, the image step as the image file and as the work files around the data files,
// each judged by isoinfo, isovfy, xorriso and 7z, stopping, the own-disc test and the read
// API.
#include "lib/disc/tests/NormalCDWriteFixture.h"

namespace {

using namespace kelm::disc::testing::writer;
namespace disc = kelm::disc;
using disc::testing::Cp932;
using disc::testing::Pattern;
using kelm::testing::ShellQuote;

// ---------------------------------------------------------------------------------------
// Opening the disc

TEST_F(NormalCDWriteTest, OpenWriteDiscRefusesWhatCannotTakeASessionAndReservesTheDescriptors)
{
    for (const char* tool : {"xorriso"})
        if (!kelm::testing::HaveProgram(tool)) GTEST_SKIP() << tool << " missing";
    const std::string ours = Imported(OurImage(), true);
    // The length of the first session's image in blocks. With the gap that follows a first session
    // added, it is the address at which the next track on this disc has to start, and the last row
    // of the table expects exactly that.
    const DWORD oursBlocks = DWORD(std::filesystem::file_size(m_work.File("ours.iso")) / disc::kCdfsBlockLength);
    const std::string tree = Tree();
    const std::string closedIso = m_work.File("closed.iso");
    Run("xorriso -as mkisofs -J -quiet -o " + ShellQuote(closedIso) + " " + ShellQuote(tree));
    // The flag is the difference between the two imported discs: `ours` got true and can take a
    // further session, this one gets false and is refused as not writable.
    const std::string closed = Imported(closedIso, false);
    const std::string damaged = m_work.File("damaged");
    ASSERT_TRUE(disc::testing::MakeDamagedTrackDisc(damaged));
    kelm::platform::EmulatedIdentity empty;
    empty.faults.noMedium = 0x00;

    struct Case {
        const char* what;
        std::string folder;
        kelm::platform::EmulatedIdentity identity;
        int mode;
        int result, out;
        LONG start;  // the track's first address when opened
    };
    // The two rows over `ours` differ in the mode alone: mode 1 appends to a disc that already
    // holds a session, mode 2 refuses it with a code of its own, and both take a blank disc.
    // `start` is compared for opened discs and stays 0 in the refused rows.
    const Case cases[] = {
        {"empty drive", m_work.File("blank"), empty, 1, 0, disc::kNcwNoDisc, 0},
        {"damaged disc", damaged, {}, 1, 0, disc::kNcwUnusableDisc, 0},
        {"closed disc", closed, {}, 1, 0, disc::kNcwNotWritable, 0},
        {"ours, appendable, mode 2", ours, {}, 2, 0, disc::kNcwAppendableOther, 0},
        {"blank, mode 2", m_work.File("blank2"), {}, 2, 1, 0, 0},
        {"blank", m_work.File("blank"), {}, 1, 1, 0, 0},
        {"ours, appendable", ours, {}, 1, 1, 0, LONG(oursBlocks + kelm::platform::kFirstSessionGap)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Insert(c.folder, c.identity);
        int out = 99;
        EXPECT_EQ(OpenDisc(&out, c.mode), c.result);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(m_writer->IsOpenDisc(), c.result);
        if (c.result == 1) {
            // The descriptors take 18 + J blocks from the start, whatever the mode; the
            // running address stands on the terminator and the first file follows it.
            const DRIVEFRM* record = m_writer->DriveRecord();
            ASSERT_EQ(record->lNextWritableAddress, c.start);
            EXPECT_EQ(record->lRunningAddress, c.start + 18);
            const std::string one = m_work.File("one.bin");
            kelm::testing::WriteFileBytes(one, "1");
            const LONG fileSystemBlocks = LONG(record->pFileSys->GetCDFSLBCnt(record->pFileSysFrame));
            int added = 0;
            ASSERT_EQ(m_writer->SetWriteFile(one.c_str(), "/first.bin", nullptr, 1, &added), 1) << added;
            EXPECT_EQ(record->lRunningAddress, c.start + 19);
            EXPECT_EQ(m_writer->CalcuRemLBACnt(),
                      LONG(kelm::platform::kDefaultDiscCapacity) - c.start - 19 - fileSystemBlocks - 1000)
                << "free blocks less the descriptors, the file system and the margin";
        }
        m_writer->CloseWriteDisc();
        EXPECT_EQ(m_writer->IsOpenDisc(), 0);
    }
    // Without a drive record nothing is opened.
    m_writer->CloseInterface();
    int out = 99;
    EXPECT_EQ(m_writer->OpenWriteDisc("E:", 1, 0, &out), 0);
    EXPECT_EQ(out, disc::kNcwFailed);
}

// One thread opens the disc and keeps waiting because the drive stays not ready; the test's own
// thread watches the command log for proof of that wait and then cancels it. The cancelled open
// must look like an empty drive to its caller, with result 0 and kNcwNoDisc.
TEST_F(NormalCDWriteTest, AWaitForTheDiscCancelledFromAnotherThreadIsNoDisc)
{
    kelm::platform::EmulatedIdentity becoming;
    becoming.faults.notReadyAfterLoad = 1 << 30;  // a disc that never becomes ready once loaded
    Insert(m_work.File("blank"), becoming);
    ASSERT_EQ(m_writer->OpenInterface("E:", &m_sink), 1);
    // START STOP UNIT with both the load and the start bit set. The fault takes effect after a
    // load, so without this command the drive would not become unready.
    ASSERT_TRUE(kelm::testing::mmc::StartStop(m_drive->Drive(), 0x03).Ok());
    // Drops what opening the interface and loading sent, so a not-ready answer found below belongs
    // to the waiting open.
    m_drive->Drive().ClearLog();
    int out = 99, opened = -1;
    // `out` and `opened` are written by this thread without a lock; the test reads them after the
    // join, which orders the accesses.
    std::thread opener([&] { opened = m_writer->OpenWriteDisc("E:", 1, 0, &out); });
    // Cancelled once the drive was found not ready: the wait goes on until then.
    const auto waiting = [this] {
        const auto log = m_drive->Drive().Log();
        return std::any_of(log.begin(), log.end(), [](const auto& c) { return c.cdb[0] == 0x00 && c.senseKey == 2; });
    };
    while (!waiting()) std::this_thread::yield();
    EXPECT_EQ(m_writer->OpenDriveCancel(m_writer->DriveRecord()), 1);
    opener.join();
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(out, disc::kNcwNoDisc);
    EXPECT_EQ(m_writer->IsOpenDisc(), 0);
}

// Walks the drive calls through their states: no interface, an interface without a drive, a
// connected drive, a drive that lost its disc, and a disconnected one.
TEST_F(NormalCDWriteTest, CheckDriveAndTheDriveSearchNeedTheirDrive)
{
    int out = 99;
    EXPECT_EQ(m_writer->CheckDrive(10, &out), 0);
    EXPECT_EQ(out, 99) << "no drive connected: nothing said";
    EXPECT_EQ(m_writer->FindFirstDrive(nullptr, nullptr, 0), INVALID_HANDLE_VALUE);
    Insert(m_work.File("blank"));
    // A null drive name opens the interface without connecting a drive. That is why IsOpenDrive is
    // still 0 afterwards and why ConnectDrive is a step of its own further down.
    ASSERT_EQ(m_writer->OpenInterface(nullptr, &m_sink), 1);
    EXPECT_EQ(m_writer->OpenInterface(nullptr, &m_sink), 0) << "already open";
    EXPECT_EQ(m_writer->IsOpenDrive(), 0);
    TDC_DRIVE_INFO info{};
    void* search = m_writer->FindFirstDrive(nullptr, &info, 15);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_EQ(info.cDriveLetter, 'E');
    // The one emulated drive was given out by FindFirstDrive already, so the search ends here. The
    // INVALID_HANDLE_VALUE that a failed first search returns may be passed to FindNextDrive,
    // which has to answer 0.
    EXPECT_EQ(m_writer->FindNextDrive(search, &info), 0);
    m_writer->FindDriveClose(search);
    EXPECT_EQ(m_writer->FindNextDrive(INVALID_HANDLE_VALUE, &info), 0);

    ASSERT_EQ(m_writer->ConnectDrive("E:"), 1);
    EXPECT_EQ(m_writer->CheckDrive(1000, &out), 1);
    EXPECT_EQ(out, 0);
    kelm::platform::EmulatorFaults faults;
    faults.noMedium = 0x00;
    m_drive->Drive().SetFaults(faults);
    EXPECT_EQ(m_writer->CheckDrive(1000, &out), 0);
    EXPECT_EQ(out, disc::kNcwCheckNoDisc);
    m_writer->DisconnectDrive();
    EXPECT_EQ(m_writer->IsOpenDrive(), 0);
    EXPECT_EQ(m_writer->DriveLock(), 0);
}

// ---------------------------------------------------------------------------------------
// Naming the files

TEST_F(NormalCDWriteTest, EachFileTakesItsBlocksAndTheListHoldsThemInOrder)
{
    Insert(m_work.File("blank"));
    int out = 0;
    ASSERT_EQ(OpenDisc(&out), 1) << out;
    DRIVEFRM* record = m_writer->DriveRecord();
    struct Case {
        const char* name;
        std::string bytes;
        DWORD blocks;
    };
    // The sizes sit on the edges of the rounding to 2,048-byte blocks: 0 and 1 byte take one
    // block, 2,048 bytes still one, 2,049 bytes two. The empty file is the exception to plain
    // rounding up, which would give it none.
    const Case cases[] = {{"empty.txt", "", 1}, {"one.bin", "x", 1}, {"block.bin", Pattern(2048, 1), 1},
                          {"more.bin", Pattern(2049, 2), 2}};
    std::vector<std::string> locals;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string local = m_work.File(c.name);
        kelm::testing::WriteFileBytes(local, c.bytes);
        const LONG running = record->lRunningAddress;
        // The frame may not exist before the first file is named, which counts as 0 blocks. After
        // a successful SetWriteFile it has to exist, and the check below uses it without asking.
        const DWORD total = record->pFileSysFrame != nullptr ? record->pFileSysFrame->dwTotalBlocks : 0;
        ASSERT_EQ(m_writer->SetWriteFile(local.c_str(), ("/Book/" + std::string(c.name)).c_str(), nullptr, 0, &out), 1);
        EXPECT_EQ(out, 0);
        EXPECT_EQ(record->lRunningAddress - running, LONG(c.blocks));
        EXPECT_EQ(record->pFileSysFrame->dwTotalBlocks - total, c.blocks) << "the file system counts the same blocks";
        locals.push_back(local);
    }
    CStringListFile& list = m_writer->FileList();
    // The list counts from 1 and its first entry is the descriptors' work file, so four named
    // files make five entries and locals[0] is found at position 2.
    ASSERT_EQ(list.GetCount(), 1 + int(locals.size()));
    EXPECT_STREQ(list.GetAt(1), (m_temp + "/NcwVDFile.ncwt").c_str());
    for (size_t i = 0; i < locals.size(); ++i) EXPECT_STREQ(list.GetAt(int(i) + 2), locals[i].c_str());
}

TEST_F(NormalCDWriteTest, RefusedFilesChangeNothingAndLeaveEarlierFiles)
{
    // A small disc: its room is the boundary.
    kelm::platform::EmulatedIdentity small;
    small.capacity = 1100;
    Insert(m_work.File("small"), small);
    int out = 0;
    ASSERT_EQ(OpenDisc(&out), 1) << out;
    DRIVEFRM* record = m_writer->DriveRecord();
    const int room = m_writer->CalcuRemLBACnt();
    // 1100 - 19 - 6 - 1000 leaves 75 blocks. The file made from this number fills them exactly (75
    // * 2048 = 153,600 bytes), so the next file of a single block is one too many.
    ASSERT_EQ(room, 1100 - 19 - 6 - 1000);
    const std::string fits = m_work.File("fits.bin"), empty = m_work.File("empty.bin");
    kelm::testing::WriteFileBytes(fits, Pattern(size_t(room) * disc::kCdfsBlockLength, 3));
    kelm::testing::WriteFileBytes(empty, "");
    ASSERT_EQ(m_writer->SetWriteFile(fits.c_str(), "/Book/fits.bin", nullptr, 0, &out), 1) << out;
    const LONG running = record->lRunningAddress;
    WIN32_FIND_DATAA huge{};
    huge.nFileSizeHigh = 1;  // 4 GiB
    const std::string longName = "/Book/" + std::string(111, 'n') + ".txt";

    struct Case {
        const char* what;
        std::string local;
        std::string discPath;
        const WIN32_FIND_DATAA* find;
        int out;
    };
    // The disc is full when these run, so the codes also fix an order of checks: a missing file, a
    // folder and an unusable name are reported as what they are and not as a lack of room.
    const Case cases[] = {
        {"one block past the room", empty, "/Book/empty.bin", nullptr, disc::kNcwNoRoom},
        {"4 GiB", empty, "/Book/huge.bin", &huge, disc::kNcwNoRoom},
        {"missing local file", m_work.File("none.bin"), "/Book/none.bin", nullptr, disc::kNcwLocalFile},
        {"a folder", m_work.Path(), "/Book/folder", nullptr, disc::kNcwLocalFile},
        {"name the disc cannot record", empty, longName, nullptr, disc::kNcwBadName},
        {"no name", empty, "/Book/", nullptr, disc::kNcwFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        out = 99;
        EXPECT_EQ(m_writer->SetWriteFile(c.local.c_str(), c.discPath.c_str(), c.find, 0, &out), 0);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(record->lRunningAddress, running);
        EXPECT_EQ(m_writer->FileList().GetCount(), 2);
        EXPECT_EQ(m_writer->GetCDFileAttributes(record, "/Book/fits.bin"), 1u) << "the earlier file stays";
    }
    // The blocks of the entry to be replaced are not counted as free. Even a one-block file is
    // refused over the 75-block one when the disc is full.
    EXPECT_EQ(m_writer->SetWriteFile(empty.c_str(), "/Book/fits.bin", nullptr, 1, &out), 0);
    EXPECT_EQ(out, disc::kNcwNoRoom) << "checked for room before the old entry goes";
    EXPECT_EQ(m_writer->GetCDFileAttributes(record, "/Book/fits.bin"), 1u);

    // No disc open: 0 and the code untouched.
    m_writer->CloseWriteDisc();
    out = 99;
    EXPECT_EQ(m_writer->SetWriteFile(empty.c_str(), "/a.bin", nullptr, 0, &out), 0);
    EXPECT_EQ(out, 99);
    EXPECT_EQ(m_writer->SetDirectory("/Book"), 0);
}

TEST_F(NormalCDWriteTest, AnExistingNameIsReplacedWithOverwriteAndAFolderThatCannotBeSearchedIsNoDuplicate)
{
    Insert(m_work.File("blank"));
    int out = 0;
    ASSERT_EQ(OpenDisc(&out), 1) << out;
    DRIVEFRM* record = m_writer->DriveRecord();
    const std::string first = m_work.File("first.txt"), second = m_work.File("second.txt");
    kelm::testing::WriteFileBytes(first, "first");
    kelm::testing::WriteFileBytes(second, "second!");
    ASSERT_EQ(m_writer->SetWriteFile(first.c_str(), "/Book/a.txt", nullptr, 0, &out), 1);
    // The same file by another spelling: /book/A.TXT has to be found as /Book/a.txt, since names
    // on the disc are compared without regard to case.
    EXPECT_EQ(m_writer->SetWriteFile(second.c_str(), "/book/A.TXT", nullptr, 0, &out), 0);
    EXPECT_EQ(out, disc::kNcwExists);
    ASSERT_EQ(m_writer->SetWriteFile(second.c_str(), "/book/A.TXT", nullptr, 1, &out), 1) << out;
    CDFILEINFO info{};
    int error = 0;
    // The class name picks the base class's search, which takes the drive record and returns an
    // error code; the writer has a shorter function of the same name. The size of 7 and the
    // spelling A.TXT below both come from the second file.
    CDFILELISTFRM* search = m_writer->CCDFile::FindFirstCDFile(record, "/Book/*.txt", &info, 1, &error);
    ASSERT_NE(search, nullptr) << error;
    EXPECT_STREQ(info.szName, "A.TXT");
    EXPECT_EQ(info.dwSize, 7u);
    EXPECT_EQ(m_writer->CCDFile::FindNextCDFile(record, search, &info), 0) << "one entry of the name";
    EXPECT_EQ(m_writer->CCDFile::FindCDClose(record, search), 1);

    // The folder's work file gone while another folder is current: its search fails, which
    // is no "exists" (that would be asked about and tried again for ever).
    ASSERT_EQ(m_writer->SetWriteFile(first.c_str(), "/Other/b.txt", nullptr, 0, &out), 1);
    // Naming /Other/b.txt has made /Other the current folder, so /Book must be read back from its
    // work file. The assertion makes a changed naming of the work files fail here, rather than let
    // the test go on with the file still in place.
    ASSERT_TRUE(std::filesystem::remove(m_temp + "/0001_2.cdfs")) << "the work file of the root's first folder";
    EXPECT_EQ(m_writer->SetWriteFile(first.c_str(), "/Book/c.txt", nullptr, 0, &out), 0);
    EXPECT_EQ(out, disc::kNcwFailed);
}

// ---------------------------------------------------------------------------------------
// The image step


TEST_F(NormalCDWriteImageTest, TheBookAsTheImageFileAndAsTheFeedSendsItIsReadByEveryTool)
{
    // Both ways of making the track end at the same judge. On the fly, the list ends up holding
    // descriptors, files and directories to be sent one after the other; otherwise they are merged
    // into one image file, which replaces them in the list.
    for (int onTheFly : {0, 1}) {
        SCOPED_TRACE(onTheFly ? "on the fly" : "image file");
        Insert(m_work.File(onTheFly ? "blank-fly" : "blank-image"));
        int out = 0;
        ASSERT_EQ(OpenDisc(&out), 1) << out;
        AddBook();
        m_sink.statuses.clear();
        ASSERT_EQ(m_writer->PrepareTrackFiles(Request(onTheFly)), 1);
        ASSERT_EQ(m_writer->MakeTrackImage(), 1) << m_writer->TAOGetLastError();
        EXPECT_EQ(m_writer->TAOGetLastError(), 0);
        CStringListFile& list = m_writer->FileList();
        std::string image;
        using Status = RecordingSink::Status;
        if (onTheFly) {
            ASSERT_EQ(list.GetCount(), int(Book().size()) + 2) << "descriptors, files, directories";
            EXPECT_EQ(m_sink.statuses, (std::vector<Status>{{1, 0, 1}, {1, 1, 1}}));
            image = m_work.File("fed.iso");
            kelm::testing::WriteFileBytes(image, FedTrack());
        } else {
            ASSERT_EQ(list.GetCount(), 1);
            image = kelm::platform::Cp932ToUtf8(list.GetAt(1));
            EXPECT_EQ(image, m_temp + "/NcwImageFile.ncwi");
            const int size = int(std::filesystem::file_size(image));
            ASSERT_GE(m_sink.statuses.size(), 4u + Book().size());
            EXPECT_EQ(m_sink.statuses[2], (Status{2, 0, size})) << "the bytes needed are what the image takes";
            EXPECT_EQ(m_sink.statuses.back(), (Status{2, size, size}));
            for (size_t i = 3; i < m_sink.statuses.size(); ++i)
                EXPECT_GE(m_sink.statuses[i].done, m_sink.statuses[i - 1].done);
        }
        Judge(image);
        // The judging has to come first: the image file lies in the temporary folder, and closing
        // the disc empties it.
        m_writer->CloseWriteDisc();
        EXPECT_TRUE(TemporaryEntries().empty()) << TemporaryEntries();
    }
}

TEST_F(NormalCDWriteImageTest, TooLittleFreeSpaceForTheImageIsRefusedBeforeItIsMade)
{
    Insert(m_work.File("blank"));
    int out = 0;
    ASSERT_EQ(OpenDisc(&out), 1) << out;
    AddBook();
    // The track needs about 70 blocks.
    kelm::platform::ScopedFreeSpace low(m_temp.c_str(), 40 * disc::kCdfsBlockLength);
    // Preparing the work files still succeeds with 40 free blocks (81,920 bytes); it is
    // MakeTrackImage that compares the free space with what the image takes, and it must do so
    // before creating the file.
    ASSERT_EQ(m_writer->PrepareTrackFiles(Request(0)), 1);
    EXPECT_EQ(m_writer->MakeTrackImage(), 0);
    EXPECT_EQ(m_writer->TAOGetLastError(), disc::kNcwNoImageSpace);
    EXPECT_FALSE(std::filesystem::exists(m_temp + "/NcwImageFile.ncwi"));
}

TEST_F(NormalCDWriteImageTest, StopWriteEndsTheImageStepOnlyInItsPhases)
{
    struct Case {
        const char* what;
        int onTheFly;
        int stopPhase;
    };
    const Case cases[] = {{"phase 2", 0, disc::kNcwPhaseImage}, {"phase 1, on the fly", 1, disc::kNcwPhaseFileSystem}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Insert(m_work.File(std::string("blank") + std::to_string(c.onTheFly)));
        int out = 0;
        ASSERT_EQ(OpenDisc(&out), 1) << out;
        EXPECT_EQ(m_writer->StopWrite(), 0) << "nothing runs yet";
        // A refused stop must not be remembered, or the image step that follows would end as
        // cancelled.
        EXPECT_EQ(m_writer->Cancelled(), 0);
        AddBook();
        int stopped = -1;
        // Stops from inside the status callback, at the first report of the chosen phase.
        // `stopped` keeps the first result, as further reports leave it alone once it is no longer
        // -1.
        m_sink.onStatus = [&](int phase, int done, int) {
            if (phase == c.stopPhase && done == 0 && stopped == -1) stopped = m_writer->StopWrite();
        };
        ASSERT_EQ(m_writer->PrepareTrackFiles(Request(c.onTheFly)), 1);
        EXPECT_EQ(m_writer->MakeTrackImage(), 0);
        EXPECT_EQ(stopped, 1);
        EXPECT_EQ(m_writer->TAOGetLastError(), disc::kNcwCancelled);
        // The handler refers to `c` and `stopped`, which end with this round, so it is removed
        // before anything more can report.
        m_sink.onStatus = nullptr;
        m_writer->CloseWriteDisc();
        EXPECT_TRUE(TemporaryEntries().empty()) << TemporaryEntries();
    }
    // From the test pass on a write cannot be stopped.
    Insert(m_work.File("blank-late"));
    int out = 0;
    ASSERT_EQ(OpenDisc(&out), 1) << out;
    for (int phase : {disc::kNcwPhaseTest, disc::kNcwPhaseWrite, disc::kNcwPhaseClose}) {
        // No write runs here: reporting a phase is enough to put the writer in it, and StopWrite
        // decides by that phase.
        m_writer->ReportStatus(phase, 0, 1);
        EXPECT_EQ(m_writer->StopWrite(), 0) << phase;
        EXPECT_EQ(m_writer->Cancelled(), 0);
    }
}

// ---------------------------------------------------------------------------------------
// The own-disc test and the read API

TEST_F(NormalCDWriteImageTest, OnlyBlankDiscsAndOurOwnTakeASessionAndOursReadBack)
{
    const std::string ours = Imported(OurImage(), true);
    const std::string xorrisoIso = m_work.File("xorriso.iso");
    Run("xorriso -as mkisofs -J -quiet -o " + ShellQuote(xorrisoIso) + " " + ShellQuote(Tree()));
    // Left open for a further session like our own disc, so what tells the two apart is who made
    // them.
    const std::string foreign = Imported(xorrisoIso, true);
    struct Case {
        const char* what;
        std::string folder;
        int ours;
    };
    const Case cases[] = {{"blank", m_work.File("blank"), 1}, {"ours", ours, 1}, {"xorriso's", foreign, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Insert(c.folder);
        EXPECT_EQ(m_writer->IsNormalCDWriteMedia(), 0) << "no drive connected";
        ASSERT_EQ(m_writer->OpenInterface(nullptr, &m_sink), 1);
        ASSERT_EQ(m_writer->ConnectDrive("E:"), 1);
        EXPECT_EQ(m_writer->IsNormalCDWriteMedia(), c.ours);
    }

    // Our disc opened: the root lists "." and ".." first, and "discinfo.html" reads back.
    Insert(ours);
    int out = 0;
    ASSERT_EQ(OpenDisc(&out), 1) << out;
    CDFILEINFO info{};
    void* search = m_writer->FindFirstCDFile("/*.*", &info);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    std::vector<std::string> names = {info.szName};
    while (m_writer->FindNextCDFile(search, &info) != 0) names.push_back(info.szName);
    m_writer->FindCDClose(search);
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "discinfo.html", Cp932("表紙.html"), "Book", Cp932("ソ")}));
    EXPECT_EQ(m_writer->FindFirstCDFile("/none/*.*", &info), INVALID_HANDLE_VALUE);
    void* file = m_writer->CreateCDFile("/discinfo.html");
    ASSERT_NE(file, nullptr);
    std::string read(5000, '\0');
    DWORD got = 0;
    ASSERT_EQ(m_writer->ReadCDFile(file, read.data(), DWORD(read.size()), &got), 1);
    read.resize(got);
    EXPECT_TRUE(read == Book().front().second);
    EXPECT_EQ(m_writer->CloseCDHandle(file), 1);
    EXPECT_EQ(m_writer->CreateCDFile("/none.html"), nullptr);
}

}  // namespace
