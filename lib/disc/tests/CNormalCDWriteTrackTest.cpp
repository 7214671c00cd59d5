// The track-at-once writer's whole write on the emulated drive: books written to a blank
// disc and appended, judged by isoinfo, isovfy, xorriso and 7z; the commands the drive
// received; the test modes; each failure the drive or the sources can cause, and stopping.
#include "lib/disc/tests/NormalCDWriteFixture.h"

#include "lib/disc/CdfsFormat.h"
#include "platform/testing/ChildProcess.h"

namespace {

using namespace kelm::disc::testing::writer;
namespace disc = kelm::disc;
using disc::testing::Cp932;
using disc::testing::Pattern;
using kelm::platform::EmulatedCommand;
using kelm::testing::ShellQuote;
using Status = RecordingSink::Status;

constexpr BYTE kWrite10 = 0x2A;
constexpr BYTE kSynchronizeCache = 0x35;
constexpr BYTE kCloseTrackSession = 0x5B;
/// Blocks of 61,440 bytes: each WRITE(10) carries 30 blocks.
constexpr int kBlockBytes = 61440;
constexpr int kBlockCount = 100;

/// A second book, appended after the first.
const Files& SecondBook()
{
    static const Files book = {
        {"Second/ncc.html", Pattern(4000, 11)},
        {"Second/empty.txt", ""},
        {"Second/" + std::string("章") + "/a.mp3", Pattern(100000, 12)},
    };
    return book;
}

// `testMode` is 0 for a plain write, 1 for a test pass alone and 2 for a test pass followed by the
// write. The qualified call is needed: within this namespace a plain Request finds the
// two-argument function and stops looking.
NCWRITEINFO Request(int onTheFly, int testMode)
{
    NCWRITEINFO info = kelm::disc::testing::writer::Request(onTheFly);
    info.nTestWrite = testMode;
    return info;
}

// Counts a WRITE the drive accepted. Busy and failed ones have another status and are left out,
// whereas the two predicates below match the command whatever its answer.
bool IsWrite(const EmulatedCommand& c) { return c.cdb[0] == kWrite10 && c.status == 0; }
// CLOSE TRACK SESSION carries its function in the low three bits of byte 2; 2 closes the session,
// 1 would close a track.
bool IsCloseSession(const EmulatedCommand& c) { return c.cdb[0] == kCloseTrackSession && (c.cdb[2] & 0x07) == 2; }
bool IsSynchronizeCache(const EmulatedCommand& c) { return c.cdb[0] == kSynchronizeCache; }

// Runs whole writes: Write opens the disc, names the files, starts the write and waits for its
// end; ExpectEnd then closes the disc and checks what the sink heard. A test that counts commands
// copies the log between the two, because closing the disc may send more.
class NormalCDWriteTrackTest : public NormalCDWriteImageTest {
protected:
    /// Opens the disc in the drive, names the files and starts the write; the result of
    /// StartWrite, and with 1 waits for the write's end.
    int Write(const NCWRITEINFO& info, const Files& files = Book(), const std::string& tree = "tree")
    {
        int out = 0;
        EXPECT_EQ(OpenDisc(&out), 1) << out;
        AddBook(files, tree);
        // Cleared after the disc is opened and the files are named, so the log and the reports
        // cover the write itself. A handler in m_sink.onStatus survives the Clear; tests set
        // theirs before calling Write.
        m_drive->Drive().ClearLog();
        m_sink.Clear();
        const int started = m_writer->StartWrite(&info, kBlockCount, kBlockBytes);
        if (started == 1) {
            EXPECT_TRUE(m_sink.WaitForEnd()) << "the write never ended";
        }
        return started;
    }
    /// Waits for the writer's threads by closing the disc, then the sink must have heard
    /// exactly one end: OnWriteComplete, or the error `code`.
    void ExpectEnd(int code)
    {
        // Comes first because the counts below are final once the writer's threads have ended; an
        // end reported twice or late is then caught as well.
        m_writer->CloseWriteDisc();
        EXPECT_EQ(m_sink.completed, code == 0 ? 1 : 0);
        EXPECT_EQ(m_sink.errors, code == 0 ? std::vector<int>{} : std::vector<int>{code});
        EXPECT_EQ(m_writer->TAOGetLastError(), code);
    }
    std::vector<EmulatedCommand> Log() { return m_drive->Drive().Log(); }
    static size_t Count(const std::vector<EmulatedCommand>& log, bool (*what)(const EmulatedCommand&))
    {
        return size_t(std::count_if(log.begin(), log.end(), what));
    }
    std::string Image() const { return m_disc + "/disc.img"; }

    std::string m_disc = m_work.File("disc");
};

// ---------------------------------------------------------------------------------------
// Whole writes

TEST_F(NormalCDWriteTrackTest, ABookWrittenToABlankDiscIsReadByEveryToolAndTheDriveGotOneSequentialTrack)
{
    struct Case {
        const char* what;
        int onTheFly;
        int busyWrites;  // WRITEs the drive answers 2/04/08 first
    };
    const Case cases[] = {{"on the fly", 1, 0}, {"from the image", 0, 0}, {"on the fly, drive busy a while", 1, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The drive keeps its disc in this folder, so removing it gives the next round a blank
        // disc again.
        std::filesystem::remove_all(m_disc);
        kelm::platform::EmulatedIdentity identity;
        identity.faults.busyWrites = c.busyWrites;
        Insert(m_disc, identity);
        int stoppedInPhase4 = -1;
        // Tries to stop at the first report of the write phase and keeps the answer. The expected
        // 0 also proves that the phase was reported, as -1 would remain otherwise.
        m_sink.onStatus = [&](int phase, int, int) {
            if (phase == disc::kNcwPhaseWrite && stoppedInPhase4 == -1) stoppedInPhase4 = m_writer->StopWrite();
        };
        ASSERT_EQ(Write(Request(c.onTheFly, 0)), 1);
        // Taken before ExpectEnd closes the disc. The count of commands after the last WRITE and
        // the comparison with a later log both rest on it.
        const auto log = Log();
        m_sink.onStatus = nullptr;
        ExpectEnd(0);
        EXPECT_EQ(stoppedInPhase4, 0) << "no stop once the disc is being written";

        // One closed session of one track, open for the next session.
        const kelm::platform::EmulatedDisc state = m_drive->Drive().Disc();
        ASSERT_EQ(state.tracks.size(), 1u);
        EXPECT_EQ(state.SessionCount(), 1);
        EXPECT_EQ(state.ClosedSessionCount(), 1);
        EXPECT_FALSE(state.complete);
        const DWORD trackBlocks = state.tracks[0].written;

        // WRITEs of 30 blocks (the last one the rest) one after the other from the next
        // writable address 0 to the track's end, then SYNCHRONIZE CACHE, then CLOSE SESSION.
        DWORD next = 0;
        size_t lastWrite = 0, busy = 0;
        for (size_t i = 0; i < log.size(); ++i) {
            if (log[i].cdb[0] != kWrite10) continue;
            // A busy answer records nothing, so the same WRITE comes again and `next` must not
            // move. With six of them in the third case, the addresses of the accepted ones still
            // run without a gap.
            if (log[i].senseKey == 2) {
                ++busy;
                continue;
            }
            ASSERT_TRUE(IsWrite(log[i])) << i;
            EXPECT_EQ(log[i].lba, next) << i;
            // 61,440 / 2,048 = 30 blocks. A track of 100 blocks, for instance, would be accepted
            // as 30, 30, 30 and 10, with the last one short because it ends at the track's end.
            EXPECT_TRUE(log[i].blocks == 30 || next + log[i].blocks == trackBlocks) << log[i].blocks;
            next += log[i].blocks;
            lastWrite = i;
        }
        EXPECT_EQ(next, trackBlocks);
        EXPECT_EQ(busy, size_t(c.busyWrites));
        // The last WRITE is at index lastWrite, so a size of lastWrite + 3 leaves room for exactly
        // two more commands: the cache is written out, the session is closed and nothing else is
        // sent.
        ASSERT_EQ(log.size(), lastWrite + 3);
        EXPECT_EQ(log[lastWrite + 1].cdb[0], kSynchronizeCache);
        // Bit 1 of byte 1 is the immediate flag. With it set the drive would answer before its
        // cache is on the disc, and the session could be closed over a write that fails later.
        EXPECT_EQ(log[lastWrite + 1].cdb[1] & 0x02, 0) << "not immediate";
        EXPECT_TRUE(IsCloseSession(log[lastWrite + 2]));
        EXPECT_EQ(log[lastWrite + 2].status, 0);
        // Closing the disc afterwards records nothing more.
        const auto closed = Log();
        for (auto what : {IsWrite, IsSynchronizeCache, IsCloseSession}) EXPECT_EQ(Count(closed, what), Count(log, what));

        // The sink: phases 1, (2), 4, 5; the write's progress never falls and ends at the
        // track's blocks.
        std::vector<int> phases;
        int done = -1;
        for (const Status& s : m_sink.statuses) {
            if (phases.empty() || phases.back() != s.phase) phases.push_back(s.phase);
            if (s.phase != disc::kNcwPhaseWrite) continue;
            EXPECT_EQ(s.total, int(trackBlocks));
            EXPECT_GE(s.done, done);
            done = s.done;
        }
        EXPECT_EQ(done, int(trackBlocks));
        EXPECT_EQ(phases, c.onTheFly ? std::vector<int>({1, 4, 5}) : std::vector<int>({1, 2, 4, 5}));
        EXPECT_EQ(m_sink.statuses.back(), (Status{disc::kNcwPhaseClose, 0, 0}));

        Judge(Image());
        const std::string descriptors = Run("isoinfo -d -i " + ShellQuote(Image()));
        EXPECT_NE(descriptors.find("Data preparer id: BRELLOW DAVRIN CO., LTD"), std::string::npos) << descriptors;
        // The identification block opens the session: the maker, 1, no temporary image.
        const std::string image = kelm::testing::ReadFileBytes(Image());
        ASSERT_GE(image.size(), 2048u);
        // 24 bytes hold the maker text and the value 1, so the text is 23 long. Bytes 24 to 31 are
        // zero, bytes 32 to 35 are left out of the comparison, and the rest of the 2,048-byte
        // block is zero.
        EXPECT_EQ(image.substr(0, 24), std::string(disc::kMakerId) + '\x01');
        EXPECT_EQ(image.substr(24, 8), std::string(8, '\0'));
        EXPECT_EQ(image.substr(36, 2048 - 36), std::string(2048 - 36, '\0'));
    }
}

TEST_F(NormalCDWriteTrackTest, ASecondBookAppendedListsBothBooksInItsSession)
{
    Insert(m_disc);
    ASSERT_EQ(Write(Request(1, 0)), 1);
    ExpectEnd(0);
    // The first session is fed on the fly and the second goes through an image file, so the append
    // mixes both ways. A folder of its own keeps the second book's local files apart from the
    // first's.
    ASSERT_EQ(Write(Request(0, 0), SecondBook(), "second"), 1);
    ExpectEnd(0);

    const kelm::platform::EmulatedDisc state = m_drive->Drive().Disc();
    ASSERT_EQ(state.tracks.size(), 2u);
    EXPECT_EQ(state.ClosedSessionCount(), 2);
    const DWORD start = state.tracks[1].start;
    // A session's track cannot start right after the previous one: the lead-out and lead-in
    // between them take kFirstSessionGap blocks.
    EXPECT_EQ(start, state.tracks[0].size + kelm::platform::kFirstSessionGap);
    EXPECT_EQ(m_writer->IsNormalCDWriteMedia(), 1);

    // The new session has to list the files of the old one too, since a reader looks at the file
    // system of the last session. The tools are pointed at that session's start for the same
    // reason.
    Files both = Book();
    both.insert(both.end(), SecondBook().begin(), SecondBook().end());
    const std::string quoted = ShellQuote(Image());
    const std::string session = "isoinfo -T " + std::to_string(start) + " -J -i " + quoted + " ";
    const disc::testing::Listing listing = disc::testing::IsoinfoListing(Run(session + "-l"));
    const std::string xorriso =
        Run("xorriso -indev " + quoted + " -load sbsector " + std::to_string(start) + " -find / -exec lsdl --");
    kelm::testing::TempDir out;
    Run("xorriso -osirrox on -indev " + quoted + " -load sbsector " + std::to_string(start) + " -extract / " +
        ShellQuote(out.Path() + "/x"));
    for (const auto& [path, bytes] : both) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(kelm::testing::ReadFileBytes(out.File("x/" + path)) == bytes) << "xorriso";
        EXPECT_NE(xorriso.find("/" + path + "'"), std::string::npos) << xorriso;
        if (!disc::testing::IsAscii(path)) continue;  // isoinfo prints no CJK names
        const auto entry = listing.find("/" + path);
        ASSERT_NE(entry, listing.end());
        EXPECT_EQ(entry->second.size, bytes.size());
        EXPECT_TRUE(RunCommand(disc::testing::Tools() + session + "-x " + ShellQuote("/" + path)).output == bytes);
    }

    // The file API of the writer reads both books from the disc opened again.
    int out2 = 0;
    ASSERT_EQ(OpenDisc(&out2), 1) << out2;
    for (const auto& [path, bytes] : both) {
        SCOPED_TRACE(path);
        void* file = m_writer->CreateCDFile(Cp932(("/" + path).c_str()).c_str());
        ASSERT_NE(file, nullptr);
        // Ten bytes more than the file holds, so a read that runs past the recorded end shows as a
        // longer result. For the empty file this still has to return 1, with `got` at 0.
        std::string read(bytes.size() + 10, '\0');
        DWORD got = 0;
        EXPECT_EQ(m_writer->ReadCDFile(file, read.data(), DWORD(read.size()), &got), 1);
        read.resize(got);
        EXPECT_TRUE(read == bytes);
        EXPECT_EQ(m_writer->CloseCDHandle(file), 1);
    }
}

TEST_F(NormalCDWriteTrackTest, NamesAndFilesTheDiscCannotTakeAreRefusedBeforeAnyWrite)
{
    // Book A, then a disc that ends 1,500 blocks after the next track's start: room for a
    // file of 1,400 blocks, not for it with its file system and the margin.
    Insert(m_disc);
    ASSERT_EQ(Write(Request(1, 0)), 1);
    ExpectEnd(0);
    // The disc is changed behind the drive's back, through its folder. Writer and drive have to
    // let go of it first, and the Insert below loads the changed state.
    m_writer->CloseInterface();
    m_drive.reset();
    kelm::platform::EmulatedDisc cut(m_disc);
    ASSERT_TRUE(cut.Load(kelm::platform::DiscType::CdR, 0));
    // Of the 1,500 blocks, 19 go to the descriptors and 1,400 to the big file. The 81 left are far
    // below the margin of 1,000, before the file system is even counted, although the file alone
    // would fit.
    cut.capacity = cut.nextTrackStart + 1500;
    ASSERT_TRUE(cut.Save());
    Insert(m_disc);
    const auto tracksBefore = m_drive->Drive().Disc().tracks.size();

    const std::string local = m_work.File("local");
    std::filesystem::create_directories(local);
    const std::string ok = local + "/ok.txt", big = local + "/big.bin";
    kelm::testing::WriteFileBytes(ok, "ok");
    kelm::testing::WriteFileBytes(big, Pattern(1400 * 2048, 30));
    kelm::testing::WriteFileBytes(local + "/波〜線.txt", "wave");  // a name CP932 cannot hold
    // A local path of 300 bytes.
    std::string deep = local;
    while (deep.size() + 41 < 250) deep += "/" + std::string(40, 'd');
    std::filesystem::create_directories(deep);
    // The path grows in steps of 41 bytes (a slash and 40 letters) while it stays under 250; the
    // last name then fills it up to 300. Single names thus stay short enough for the file system,
    // and it is the path as a whole that is long.
    const std::string longLocal = deep + "/" + std::string(300 - deep.size() - 1, 'f');
    ASSERT_EQ(longLocal.size(), 300u);
    kelm::testing::WriteFileBytes(longLocal, "a long way down");

    int out = 0;
    ASSERT_EQ(OpenDisc(&out), 1) << out;
    m_drive->Drive().ClearLog();
    struct Case {
        const char* what;
        std::string local;  ///< UTF-8
        std::string disc;   ///< CP932
        int out;
    };
    // The bad names go with a two-byte file, so a lack of room cannot be what refuses them. The
    // long path counts 3 + 100 + 1 + 100 + 1 + 51 = 256 bytes. A question mark gets the code of
    // the names that CP932 cannot hold, not the one of the other forbidden characters.
    const Case cases[] = {
        {"room for the file, not for the close", big, "/B/big.bin", disc::kNcwNoRoom},
        {"a folder with a version suffix", ok, "/a;1/x.txt", disc::kNcwBadName},
        {"a file with a version suffix", ok, "/B/track;1", disc::kNcwBadName},
        {"*", ok, "/B/a*b.txt", disc::kNcwBadName},
        {":", ok, "/B/a:b.txt", disc::kNcwBadName},
        {"\\", ok, "/B/back\\slash.txt", disc::kNcwBadName},
        {"|", ok, "/B/a|b.txt", disc::kNcwBadName},
        {"<", ok, "/B/a<b.txt", disc::kNcwBadName},
        {">", ok, "/B/a>b.txt", disc::kNcwBadName},
        {"\"", ok, "/B/a\"b.txt", disc::kNcwBadName},
        {"a trailing space", ok, "/B/a.txt ", disc::kNcwBadName},
        {"a disc path of 256 bytes", ok, "/B/" + std::string(100, 'p') + "/" + std::string(100, 'q') + "/" +
                                             std::string(51, 'r'), disc::kNcwBadName},
        {"?", ok, "/B/a?b.txt", disc::kNcwUnrepresentableName},
        {"a wave dash U+301C", ok, "/B/" + Cp932("波〜線.txt"), disc::kNcwUnrepresentableName},
        {"an emoji", ok, "/B/" + Cp932("\xF0\x9F\x93\x96.txt"), disc::kNcwUnrepresentableName},
        {"a local name CP932 cannot hold", local + "/波〜線.txt", "/B/wave.txt", disc::kNcwUnrepresentableName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        out = 99;
        // The local name of the last row exists on the disk, but its conversion to CP932 loses the
        // wave dash, and that is what is refused.
        EXPECT_EQ(m_writer->SetWriteFile(Cp932(c.local.c_str()).c_str(), c.disc.c_str(), nullptr, 0, &out), 0);
        EXPECT_EQ(out, c.out);
    }
    EXPECT_EQ(m_writer->FileList().GetCount(), 1) << "no file named";
    m_writer->CloseWriteDisc();
    EXPECT_EQ(Count(Log(), IsWrite), 0u);
    EXPECT_EQ(m_drive->Drive().Disc().tracks.size(), tracksBefore) << "the disc as it was, open for a session";
    Judge(Image());  // book A, whole

    // What the disc can take goes on: the file of the 300-byte local path, with book A.
    ASSERT_EQ(OpenDisc(&out), 1) << out;
    // The 300 bytes are the length of the local path; the limit that refused 256 bytes above
    // concerns the path on the disc, which is short here.
    ASSERT_EQ(m_writer->SetWriteFile(Cp932(longLocal.c_str()).c_str(), "/B/long.txt", nullptr, 0, &out), 1)
        << out;
    m_sink.Clear();
    const NCWRITEINFO info = Request(1, 0);
    ASSERT_EQ(m_writer->StartWrite(&info, kBlockCount, kBlockBytes), 1);
    ASSERT_TRUE(m_sink.WaitForEnd());
    ExpectEnd(0);
    const DWORD start = m_drive->Drive().Disc().tracks.back().start;
    const std::string xorriso = Run("xorriso -indev " + ShellQuote(Image()) + " -load sbsector " + std::to_string(start) +
                                    " -find / -type f -exec lsdl --");
    for (const auto& [path, bytes] : Book()) EXPECT_NE(xorriso.find("/" + path + "'"), std::string::npos) << path;
    EXPECT_NE(xorriso.find("'/B/long.txt'"), std::string::npos) << xorriso;
    EXPECT_EQ(xorriso.find("wave"), std::string::npos) << xorriso;
    EXPECT_EQ(Run("isoinfo -T " + std::to_string(start) + " -J -i " + ShellQuote(Image()) + " -x /B/long.txt"),
              "a long way down");
}

TEST_F(NormalCDWriteTrackTest, ATestPassRecordsNothingAndATestThenWriteRecordsOnce)
{
    struct Case {
        const char* what;
        int testMode;
        std::vector<int> phases;
        size_t passes;
    };
    // Both kinds of pass end with a SYNCHRONIZE CACHE of their own, but the session is closed
    // after the real one alone. Test only therefore gives one and none, test then write two and
    // one.
    const Case cases[] = {{"test only", 1, {1, 3}, 1}, {"test, then write", 2, {1, 3, 4, 5}, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(m_disc);
        Insert(m_disc);
        // What the disc holds when the real pass starts: nothing.
        bool blankAtRealPass = false;
        // Runs at the first report of the write phase, after the test pass has ended and before a
        // block of the real one is recorded, and looks at the disc at that moment.
        m_sink.onStatus = [&](int phase, int done, int) {
            if (phase == disc::kNcwPhaseWrite && done == 0) blankAtRealPass = m_drive->Drive().Disc().Blank();
        };
        ASSERT_EQ(Write(Request(1, c.testMode)), 1);
        const auto log = Log();
        m_sink.onStatus = nullptr;
        ExpectEnd(0);
        std::vector<int> phases;
        for (const Status& s : m_sink.statuses)
            if (phases.empty() || phases.back() != s.phase) phases.push_back(s.phase);
        EXPECT_EQ(phases, c.phases);
        EXPECT_EQ(Count(log, IsCloseSession), c.testMode == 2 ? 1u : 0u);
        EXPECT_EQ(Count(log, IsSynchronizeCache), c.passes);
        const kelm::platform::EmulatedDisc state = m_drive->Drive().Disc();
        if (c.testMode == 2) {
            EXPECT_TRUE(blankAtRealPass);
            ASSERT_EQ(state.tracks.size(), 1u);
            // Both passes sent the whole track.
            DWORD blocks = 0;
            for (const EmulatedCommand& e : log)
                if (IsWrite(e)) blocks += e.blocks;
            EXPECT_EQ(blocks, 2 * state.tracks[0].written);
            Judge(Image());
        } else {
            EXPECT_TRUE(state.Blank());
        }
    }
}

// ---------------------------------------------------------------------------------------
// Failures and stopping

TEST_F(NormalCDWriteTrackTest, EachFailureEndsInOneErrorAndNeverClosesAHalfWrittenSession)
{
    const std::string tree = Tree();
    // `writes`, `synchronised` and `closed` say whether such commands appear in the log. For the
    // last two a refused command counts: where CLOSE SESSION is refused `closed` is true, and
    // still no session is closed on the disc.
    struct Case {
        const char* what;
        int onTheFly, testMode;
        std::function<void(kelm::platform::EmulatorFaults&)> arm;
        /// Acts on a status (on the writer's threads); may stop the write.
        std::function<void(int phase, int done, int total)> onStatus;
        int code;
        bool writes;  // WRITEs reached the drive
        bool synchronised, closed;
    };
    // Cuts the file to three bytes after its size was recorded. Too few bytes then arrive for its
    // place in the track, and going on would shift what follows.
    const auto shorten = [tree](const char* path) {
        std::filesystem::resize_file(tree + "/" + path, 3);
    };
    int stopped = -1;
    const Case cases[] = {
        {"SYNCHRONIZE CACHE refused", 1, 0, [](auto& f) { f.syncCacheFails = true; }, nullptr,
         disc::kNcwBlockRefused, true, true, false},
        {"CLOSE SESSION refused", 1, 0, [](auto& f) { f.closeSessionFails = true; }, nullptr, disc::kNcwFailed, true,
         true, true},
        {"a WRITE fails", 1, 0, [](auto& f) { f.writeErrorLba = 40; }, nullptr, disc::kNcwBlockRefused, true, false,
         false},
        {"the test pass of test-then-write fails", 1, 2, [](auto& f) { f.writeErrorLba = 40; }, nullptr,
         disc::kNcwBlockRefused, true, false, false},
        {"stopped in phase 1", 1, 0, nullptr,
         [&](int phase, int done, int) {
             if (phase == disc::kNcwPhaseFileSystem && done == 0) stopped = m_writer->StopWrite();
         },
         disc::kNcwCancelled, false, false, false},
        {"stopped in phase 2", 0, 0, nullptr,
         [&](int phase, int done, int) {
             if (phase == disc::kNcwPhaseImage && done == 0) stopped = m_writer->StopWrite();
         },
         disc::kNcwCancelled, false, false, false},
        {"stopped after the image step", 0, 0, nullptr,
         [&](int phase, int done, int total) {
             // The last report of the image phase, with the whole image done. The stop falls
             // between the image step and the first WRITE.
             if (phase == disc::kNcwPhaseImage && done == total && done > 0) stopped = m_writer->StopWrite();
         },
         disc::kNcwCancelled, false, false, false},
        {"a source shortened before the write", 1, 0, nullptr,
         [&](int phase, int done, int) {
             if (phase == disc::kNcwPhaseFileSystem && done == 1) shorten("Book/ncc.html");
         },
         disc::kNcwCopyFailed, false, false, false},
        {"a source shortened while the track is read", 1, 0, nullptr,
         [&](int phase, int, int) {
             if (phase == disc::kNcwPhaseWrite) shorten("Book/Sub/Inner/page.smil");
         },
         disc::kNcwCopyFailed, false, false, false},
        {"a source shortened before the image is made", 0, 0, nullptr,
         [&](int phase, int done, int) {
             if (phase == disc::kNcwPhaseFileSystem && done == 1) shorten("Book/ncc.html");
         },
         disc::kNcwCopyFailed, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(m_disc);
        std::filesystem::remove_all(tree);
        Tree();
        kelm::platform::EmulatedIdentity identity;
        if (c.arm) c.arm(identity.faults);
        Insert(m_disc, identity);
        stopped = -1;
        m_sink.onStatus = c.onStatus;
        // Starting succeeds in the failing cases as well, because the faults show up on the
        // writer's threads. They reach the caller through the sink.
        ASSERT_EQ(Write(Request(c.onTheFly, c.testMode)), 1);
        const auto log = Log();
        m_sink.onStatus = nullptr;
        ExpectEnd(c.code);
        if (c.code == disc::kNcwCancelled) {
            EXPECT_EQ(stopped, 1);
        }
        // With the fault at block 40, the WRITE of blocks 0 to 29 is accepted and the one from 30
        // to 59 fails, so some writes are counted although the write as a whole ends in an error.
        EXPECT_EQ(Count(log, IsWrite) > 0, c.writes);
        EXPECT_EQ(Count(log, IsSynchronizeCache) > 0, c.synchronised);
        EXPECT_EQ(Count(log, IsCloseSession) > 0, c.closed);
        EXPECT_EQ(m_drive->Drive().Disc().ClosedSessionCount(), 0);
        EXPECT_TRUE(TemporaryEntries().empty()) << TemporaryEntries();
    }
}

TEST_F(NormalCDWriteTrackTest, AFailedWriteWhileAppendingKeepsTheFirstBookReadable)
{
    kelm::platform::EmulatedIdentity cdr;
    cdr.disc = kelm::platform::DiscType::CdR;
    Insert(m_disc, cdr);
    ASSERT_EQ(Write(Request(1, 0)), 1);
    ExpectEnd(0);
    // The second track starts behind the first and its gap. A fault 40 blocks into it lets one
    // WRITE of 30 blocks through and fails the next, which leaves a track begun and not finished.
    const DWORD second = m_drive->Drive().Disc().tracks[0].size + kelm::platform::kFirstSessionGap;
    kelm::platform::EmulatorFaults faults;
    faults.writeErrorLba = second + 40;
    m_drive->Drive().SetFaults(faults);
    ASSERT_EQ(Write(Request(1, 0), SecondBook(), "second"), 1);
    const auto log = Log();
    ExpectEnd(disc::kNcwBlockRefused);
    EXPECT_GT(Count(log, IsWrite), 0u);
    // After the failure nothing may finish the session: closing it would make the half-written
    // track the one that readers look at, and hide the first book.
    EXPECT_EQ(Count(log, IsCloseSession), 0u);
    EXPECT_EQ(Count(log, IsSynchronizeCache), 0u);
    EXPECT_EQ(m_drive->Drive().Disc().ClosedSessionCount(), 1);
    ASSERT_TRUE(m_drive->Drive().Disc().tracks.back().damaged);
    Judge(Image());  // the first book, whole

    // The program opens the disc read-only at its last closed session: the first book lists
    // and reads whole; writing is refused, naming the unfinished track.
    int out = 99;
    EXPECT_EQ(OpenDisc(&out), 0);
    EXPECT_EQ(out, disc::kNcwUnfinishedTrack);
    CCDFile reader(m_work.File("reader").c_str(), 2097152);
    std::filesystem::create_directories(m_work.File("reader"));
    int error = 0;
    // Opening takes two calls: with no drive name a bare record is made, and with "E:" the disc is
    // opened into that record.
    DRIVEFRM* record = reader.OpenDrive(nullptr, 1, &error, nullptr, 0, 0);
    ASSERT_NE(record, nullptr) << error;
    ASSERT_NE(reader.OpenDrive("E:", 1, &error, record, 0, 0), nullptr) << error;
    EXPECT_EQ(record->lNextWritableAddress, -1);
    EXPECT_EQ(record->bLastTrackDamaged, 1);
    EXPECT_EQ(record->bLastTrackUnfinished, 1);
    for (const auto& [path, bytes] : Book()) {
        SCOPED_TRACE(path);
        CDFILEFRM* file = reader.CreateCDFile(record, Cp932(("/" + path).c_str()).c_str(), GENERIC_READ, OPEN_EXISTING,
                                              0, &error);
        ASSERT_NE(file, nullptr) << error;
        std::string read(bytes.size() + 10, '\0');
        DWORD got = 0;
        EXPECT_EQ(reader.ReadCDFile(record, file, read.data(), DWORD(read.size()), &got), 1);
        read.resize(got);
        EXPECT_TRUE(read == bytes);
        EXPECT_EQ(reader.CloseCDFile(record, file, 0, 0), 1);
    }
    CDFILEINFO info{};
    CDFILELISTFRM* search = reader.FindFirstCDFile(record, "/Book/*.*", &info, 1, &error);
    ASSERT_NE(search, nullptr) << error;
    std::vector<std::string> names;
    do names.push_back(info.szName);
    while (reader.FindNextCDFile(record, search, &info) != 0);
    EXPECT_EQ(reader.FindCDClose(record, search), 1);
    // This search hands out identifiers as recorded: a folder's own entry is the byte 0, read here
    // as an empty string, and its parent's is the byte 1. The writer's own search shows the same
    // two as "." and "..".
    EXPECT_EQ(names, (std::vector<std::string>{"", "\x01", "ncc.html", "empty.txt", "one.bin", "block.bin", "Sub"}));
    EXPECT_EQ(reader.CreateCDFile(record, "/new.txt", GENERIC_WRITE, CREATE_NEW, 0, &error), nullptr);
    EXPECT_EQ(error, disc::kCreateWriteModeRefused);
    EXPECT_EQ(reader.CloseDrive(record, 0, 0, nullptr), 1);
}

// The append runs in a child process that is ended just before its n-th recording command, with n
// going up from 1 until the append completes uncut. After a cut this process tries the append
// again: either the disc is refused and the first book still reads whole, or the second append
// succeeds and both books do.
TEST_F(NormalCDWriteTrackTest, AnAppendCutShortAtAnyRecordingCommandNeverCostsABook)
{
    Insert(m_disc);
    ASSERT_EQ(Write(Request(1, 0)), 1);
    ExpectEnd(0);
    m_writer.reset();  // no thread of a writer alive when a child is forked
    m_drive.reset();
    const std::string bookA = m_work.File("book-a");
    std::filesystem::copy(m_disc, bookA);
    const std::string second = Tree(SecondBook(), "second");
    Files both = Book();
    both.insert(both.end(), SecondBook().begin(), SecondBook().end());

    // The program's own reader: every file of `files` read back whole.
    const auto readsWhole = [&](const Files& files) {
        CCDFile reader(m_work.File("reader").c_str(), 2097152);
        std::filesystem::create_directories(m_work.File("reader"));
        int error = 0;
        DRIVEFRM* record = reader.OpenDrive(nullptr, 1, &error, nullptr, 0, 0);
        if (record == nullptr || reader.OpenDrive("E:", 1, &error, record, 0, 0) == nullptr) {
            if (record != nullptr) (void)reader.CloseDrive(record, 0, 0, nullptr);
            return std::string("not opened: ") + std::to_string(error);
        }
        // Collects the paths that failed; an empty result means the books read whole, and a
        // failure prints which file it was.
        std::string faults;
        for (const auto& [path, bytes] : files) {
            CDFILEFRM* file = reader.CreateCDFile(record, Cp932(("/" + path).c_str()).c_str(), GENERIC_READ,
                                                  OPEN_EXISTING, 0, &error);
            std::string read(bytes.size() + 1, '\0');
            DWORD got = 0;
            if (file == nullptr || reader.ReadCDFile(record, file, read.data(), DWORD(read.size()), &got) == 0 ||
                read.substr(0, got) != bytes)
                faults += path + " ";
            if (file != nullptr) (void)reader.CloseCDFile(record, file, 0, 0);
        }
        (void)reader.CloseDrive(record, 0, 0, nullptr);
        return faults;
    };

    bool cutShort = true;
    for (int n = 1; cutShort; ++n) {
        SCOPED_TRACE("cut short before recording command " + std::to_string(n));
        std::filesystem::remove_all(m_disc);
        // The round starts from the first book alone, whatever the round before left on the disc.
        std::filesystem::copy(bookA, m_disc);
        // The append of book B in a process that ends before its n-th recording command.
        kelm::testing::ChildProcess child([&](kelm::testing::ChildChannel&) {
            kelm::platform::EmulatedIdentity identity;
            identity.faults.exitAtRecording = n;
            kelm::testing::ScopedEmulatedDrive drive('E', m_disc, identity);
            RecordingSink sink;
            CNormalCDWrite writer;
            int out = 0;
            // The return values 1 to 4 name the step that failed, and 0 is a complete append.
            if (writer.OpenInterface(nullptr, &sink) != 1 || writer.ConnectDrive("E:") != 1 ||
                writer.OpenWriteDisc("E:", 1, 0, &out) != 1)
                return 1;
            for (const auto& [path, bytes] : SecondBook())
                if (writer.SetWriteFile(Cp932((second + "/" + path).c_str()).c_str(), Cp932(("/" + path).c_str()).c_str(),
                                        nullptr, 0, &out) != 1)
                    return 2;
            const NCWRITEINFO info = Request(1, 0);
            if (writer.StartWrite(&info, kBlockCount, kBlockBytes) != 1 || !sink.WaitForEnd()) return 3;
            writer.CloseInterface();
            return sink.completed == 1 ? 0 : 4;
        });
        ASSERT_TRUE(child.Started());
        const int status = child.Wait();
        // The emulator ends the process with this status when the chosen command is reached. A
        // status of 0 means the append ended first, so this is the last round; anything else is a
        // failure of the child itself.
        cutShort = status == kelm::platform::EmulatorFaults{}.exitStatus;
        ASSERT_TRUE(cutShort || status == 0) << status;

        // A second append of book B, by this process.
        m_writer = std::make_unique<WriterProbe>();
        Insert(m_disc);
        int out = 99;
        if (OpenDisc(&out) == 0) {
            EXPECT_EQ(out, disc::kNcwUnfinishedTrack);
            m_writer.reset();
            EXPECT_EQ(readsWhole(Book()), "") << "book A, by the program";
            Judge(Image());  // book A, by isoinfo, xorriso and 7z
        } else {
            for (const auto& [path, bytes] : SecondBook()) {
                // Overwriting is on because the child may have closed its session already, and
                // then the second book is on the disc when it is named again.
                ASSERT_EQ(m_writer->SetWriteFile(Cp932((second + "/" + path).c_str()).c_str(),
                                                 Cp932(("/" + path).c_str()).c_str(), nullptr, 1, &out),
                          1)
                    << path << " " << out;
            }
            m_sink.Clear();
            const NCWRITEINFO info = Request(1, 0);
            ASSERT_EQ(m_writer->StartWrite(&info, kBlockCount, kBlockBytes), 1);
            ASSERT_TRUE(m_sink.WaitForEnd());
            ExpectEnd(0);
            m_writer.reset();
            EXPECT_EQ(readsWhole(both), "") << "both books, by the program";
            const DWORD start = m_drive->Drive().Disc().tracks.back().start;
            kelm::testing::TempDir out2;
            Run("xorriso -osirrox on -indev " + ShellQuote(Image()) + " -load sbsector " + std::to_string(start) +
                " -extract / " + ShellQuote(out2.File("x")));
            for (const auto& [path, bytes] : both)
                EXPECT_TRUE(kelm::testing::ReadFileBytes(out2.File("x/" + path)) == bytes) << "xorriso: " << path;
        }
        // Both branches have released the writer; the drive follows, so that its folder can be
        // replaced and the next child forked without it.
        m_drive.reset();
        ASSERT_LT(n, 50) << "the append never ends";
    }
    m_writer = std::make_unique<WriterProbe>();
}

TEST_F(NormalCDWriteTrackTest, ClosingTheDiscDuringAWriteEndsItSilentlyOnceTheDriveLetsGo)
{
    // The drive keeps the first WRITE busy for longer than the feed waits for its threads.
    kelm::platform::EmulatedIdentity identity;
    identity.faults.busyWrites = 2000;
    Insert(m_disc, identity);
    int out = 0;
    ASSERT_EQ(OpenDisc(&out), 1) << out;
    AddBook();
    m_drive->Drive().ClearLog();
    const NCWRITEINFO info = Request(1, 0);
    // Write is not used here: it waits for an end, and in this test none may be reported.
    ASSERT_EQ(m_writer->StartWrite(&info, kBlockCount, kBlockBytes), 1);
    const auto busy = [this] {
        const auto log = Log();
        return std::any_of(log.begin(), log.end(), [](const auto& c) { return c.cdb[0] == kWrite10 && c.senseKey == 2; });
    };
    while (!busy()) Sleep(1);
    m_writer->CloseWriteDisc();
    // The count goes down with the busy answers. Zero means all 2,000 were used up, so closing
    // waited for the WRITE in hand instead of leaving it behind.
    EXPECT_EQ(m_drive->Drive().Faults().busyWrites, 0) << "closed while the WRITE was in hand";
    const auto log = Log();
    EXPECT_LE(Count(log, IsWrite), 1u);
    EXPECT_EQ(Count(log, IsSynchronizeCache), 0u);
    EXPECT_EQ(Count(log, IsCloseSession), 0u);
    // Neither end is reported: the caller who closed the disc is not told of a completion or an
    // error.
    EXPECT_EQ(m_sink.completed, 0);
    EXPECT_TRUE(m_sink.errors.empty());
    EXPECT_EQ(m_drive->Drive().Disc().ClosedSessionCount(), 0);
    EXPECT_TRUE(TemporaryEntries().empty()) << TemporaryEntries();
}

TEST_F(NormalCDWriteTrackTest, GrownSourcesFeedTheirRecordedBytes)
{
    Insert(m_disc);
    const std::string tree = Tree();
    // Grown after being named: the disc holds what was named, the files after it in place.
    m_sink.onStatus = [&](int phase, int done, int) {
        // The change comes after the file system has been made with the old size. The feed has to
        // stop at that size; 9,000 bytes more would push the later files off their recorded
        // addresses.
        if (phase == disc::kNcwPhaseFileSystem && done == 1)
            kelm::testing::WriteFileBytes(tree + "/Book/ncc.html", Book()[2].second + Pattern(9000, 9));
    };
    // Guards the index used in the handler, which would otherwise append to the wrong file if the
    // book's order changed.
    ASSERT_EQ(Book()[2].first, "Book/ncc.html");
    ASSERT_EQ(Write(Request(1, 0)), 1);
    m_sink.onStatus = nullptr;
    ExpectEnd(0);
    Judge(Image());
}

// Goes through the refusals in the order in which a caller would run into them: no interface, no
// disc, no files, bad arguments. They must not use up the one write an opened disc allows, and the
// valid StartWrite afterwards shows that.
TEST_F(NormalCDWriteTrackTest, StartWriteRefusesWithoutADiscOrFilesAndStartsNothing)
{
    Insert(m_disc);
    const NCWRITEINFO info = Request(1, 0);
    EXPECT_EQ(m_writer->StartWrite(&info, kBlockCount, kBlockBytes), 0) << "no interface";
    EXPECT_EQ(m_writer->TAOGetLastError(), disc::kNcwFailed);
    ASSERT_EQ(m_writer->OpenInterface(nullptr, &m_sink), 1);
    ASSERT_EQ(m_writer->ConnectDrive("E:"), 1);
    EXPECT_EQ(m_writer->StartWrite(&info, kBlockCount, kBlockBytes), 0) << "no disc open";
    EXPECT_EQ(m_writer->TAOGetLastError(), disc::kNcwFailed);
    int out = 0;
    ASSERT_EQ(OpenDisc(&out), 1) << out;
    EXPECT_EQ(m_writer->StartWrite(&info, kBlockCount, kBlockBytes), 0) << "no file named";
    EXPECT_EQ(m_writer->TAOGetLastError(), disc::kNcwEmptyList);
    AddBook();
    EXPECT_EQ(m_writer->StartWrite(&info, kBlockCount, 1000), 0) << "a block under 2,048 bytes";
    EXPECT_EQ(m_writer->StartWrite(&info, 0, kBlockBytes), 0) << "no blocks";
    EXPECT_EQ(m_writer->StartWrite(nullptr, kBlockCount, kBlockBytes), 0) << "no request";
    EXPECT_EQ(m_writer->TAOGetLastError(), disc::kNcwFailed);
    EXPECT_EQ(Count(Log(), IsWrite), 0u);
    EXPECT_TRUE(m_sink.statuses.empty());

    // One write per opened disc.
    m_drive->Drive().ClearLog();
    ASSERT_EQ(m_writer->StartWrite(&info, kBlockCount, kBlockBytes), 1);
    ASSERT_TRUE(m_sink.WaitForEnd());
    EXPECT_EQ(m_writer->StartWrite(&info, kBlockCount, kBlockBytes), 0);
    EXPECT_EQ(m_writer->TAOGetLastError(), disc::kNcwFailed);
    m_writer->CloseWriteDisc();
    EXPECT_EQ(m_sink.completed, 1);
    EXPECT_TRUE(m_sink.errors.empty());
}

}  // namespace
