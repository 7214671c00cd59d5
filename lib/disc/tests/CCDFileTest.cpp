// The CD file API over the emulated drive: drives and discs of every kind opened (and the
// ways opening fails), file systems made by genisoimage and xorriso listed and read as
// iso-info lists them, files and folders made, replaced and deleted on a blank disc, the
// write parameters the drive is given, and the plain drive calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/disc/CCDFile.h"
#include "lib/disc/CCDFileSys.h"
#include "lib/disc/tests/DriveTestSupport.h"
#include "lib/disc/tests/IsoListing.h"
#include "platform/CodePage.h"
#include "platform/WinError.h"
#include "platform/WinFile.h"
#include "platform/scsi/EmulatedDisc.h"
#include "platform/scsi/ScsiDrives.h"
#include "platform/scsi/tests/MmcCommands.h"
#include "platform/testing/CdImage.h"
#include "platform/testing/FakeAspiManager.h"
#include "platform/testing/ScopedEmulatedDrive.h"
#include "platform/testing/TestSupport.h"

namespace {

namespace disc = kelm::disc;
using disc::testing::Cp932;
using disc::testing::Ini;
using disc::testing::IsolatedDrives;
using disc::testing::Listed;
using disc::testing::Listing;
using disc::testing::SwitchScope;
using disc::testing::Utf8;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;

// Each byte is i * 13 + seed * 31 + i / 401, kept to 8 bits. Without the i / 401 term the bytes
// would repeat every 256, so all 2048-byte sectors of a file would be alike and a sector read
// twice or out of order would go unseen. With it, bytes 2048 apart differ by 5 or 6. With seed 3,
// byte 0 is 93 and byte 401 is 5213 + 93 + 1 = 5307, which is 187.
std::string Pattern(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 13 + seed * 31 + i / 401) & 0xFF);
    return bytes;
}

// Works byte by byte. The cast is needed because std::tolower is undefined for negative values,
// which a plain char above 0x7F can be. A double-byte CP932 character with a capital letter as its
// trail byte would be changed too, so ListAll lowers only names where the caller asks for it.
std::string Lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

/// The file API with its write parameters reachable, as a writer deriving from it has them.
class CdFileProbe : public CCDFile {
public:
    using CCDFile::CCDFile;
    using CCDFile::SetCDWriteMode;
};

/// The source files of the images: UTF-8 paths below the tree, and their bytes.
const std::map<std::string, std::string>& Sources()
{
    // The sizes matter: 4097 is two sectors and one byte, 70000 ends 368 bytes into its 35th
    // sector, 5 fits in one sector and empty.txt has no data at all. The names mix upper and lower
    // case, and 表 and ソ have a backslash (0x5C) as their CP932 trail byte, so a path split byte by
    // byte would break there.
    static const std::map<std::string, std::string> sources = {
        {"ncc.html", Pattern(3000, 1)},      {"Ncc.smil", Pattern(700, 2)},       {"a.mp3", Pattern(4097, 3)},
        {"empty.txt", ""},                    {"表紙.html", Pattern(100, 4)},       {"Book/Sub/deep.mp3", Pattern(70000, 5)},
        {"ソ/b.MP3", Pattern(5, 6)},
    };
    return sources;
}

// Holds one emulated drive at letter E and the one record opened on it. A test calls Insert, then
// Open, then the file calls on m_record. CloseDisc ends the round and is also run by the next
// Insert and by TearDown, so a test may use several discs in turn and may stop early at a failed
// ASSERT.
class CdFileTest : public ::testing::Test {
protected:
    // m_cd is already constructed with this path when SetUp runs, as members are initialised
    // first; the folder itself exists only from here on.
    void SetUp() override { std::filesystem::create_directories(m_workFolder); }
    void TearDown() override { CloseDisc(); }

    // Puts the disc kept in `folder` into a new drive at letter E. The identity can carry faults,
    // such as a missing medium, that the drive shows from the start.
    void Insert(const std::string& folder, kelm::platform::EmulatedIdentity identity = {})
    {
        // The old drive must go before the new one is made: make_unique would otherwise build the
        // second drive on letter E while the first still held it.
        CloseDisc();
        m_drive = std::make_unique<kelm::testing::ScopedEmulatedDrive>('E', folder, identity);
    }
    /// A record made for the letter and the disc in it opened: the record, or null with *error.
    DRIVEFRM* Open(int* error, int checkMode = 0, const char* letter = "E:")
    {
        *error = 99;
        // Opening takes two calls: one without letter or record makes the record, the next uses it
        // to open the disc at the letter. The record is stored before the second call, so when
        // that call fails and null is returned, m_record still holds it and CloseDisc closes it.
        m_record = m_cd.OpenDrive(nullptr, 1, error, nullptr, 0, 0);
        if (m_record == nullptr) return nullptr;
        return m_cd.OpenDrive(letter, 1, error, m_record, 0, checkMode);
    }
    // May be called at any time and more than once: a null m_record is skipped, and resetting an
    // empty m_drive does nothing.
    void CloseDisc()
    {
        // The record is closed while its drive is still there; only then is the drive taken away.
        if (m_record != nullptr) { EXPECT_EQ(m_cd.CloseDrive(m_record, 0, 0, nullptr), 1); }
        m_record = nullptr;
        m_drive.reset();
    }
    /// The tree of Sources(), each entry dated 2024-03-15 09:30:12 UTC.
    std::string Tree()
    {
        // Built once per test: later discs of the same test are made from the same tree.
        const std::string tree = m_work.File("tree");
        if (std::filesystem::exists(tree)) return tree;
        for (const auto& [path, bytes] : Sources()) {
            std::filesystem::create_directories(std::filesystem::path(tree + "/" + path).parent_path());
            kelm::testing::WriteFileBytes(tree + "/" + path, bytes);
        }
        // Run after the last file is written, because adding an entry to a folder changes the
        // folder's own time. `find .` reaches folders as well as files, and TZ=UTC keeps the
        // recorded time independent of the machine's time zone.
        EXPECT_EQ(RunCommand("cd " + ShellQuote(tree) + " && find . -exec env TZ=UTC touch -d '2024-03-15 09:30:12' {} +").exitCode, 0);
        return tree;
    }
    /// An image of Tree() made by the command, as an image folder (one closed session).
    std::string Disc(const std::string& maker, bool appendable = false)
    {
        // Each call takes a new number, image0 then image1, so a test can make several discs
        // without one overwriting another.
        const std::string name = "image" + std::to_string(m_images++);
        const std::string iso = m_work.File(name + ".iso");
        // `maker` goes into the command unquoted, so it can bring its own options, as in "xorriso
        // -as mkisofs -J"; only the paths are quoted. 2>&1 puts the tool's error text into
        // run.output, which the check below prints.
        const auto run = RunCommand(disc::testing::Tools() + maker + " -quiet -input-charset utf-8 -o " + ShellQuote(iso) +
                                    " " + ShellQuote(Tree()) + " 2>&1");
        EXPECT_EQ(run.exitCode, 0) << run.output;
        const std::string folder = m_work.File(name);
        EXPECT_EQ(kelm::platform::ImportIso(folder, iso, appendable), "");
        // Kept for tests that need the plain image besides the disc: iso-info reads it, and the
        // mixed disc takes its data track from it.
        m_lastIso = iso;
        return folder;
    }
    /// Every entry below `folder` by "*.*", as iso-info lists them (without "." and "..");
    /// names lowered with `lower`. "." and ".." must come first in every folder.
    Listing ListAll(const std::string& folder, bool lower)
    {
        static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        Listing listing;
        CDFILEINFO info{};
        int error = 0;
        CDFILELISTFRM* search = m_cd.FindFirstCDFile(m_record, (folder + "/*.*").c_str(), &info, 1, &error);
        EXPECT_NE(search, nullptr) << folder << " " << error;
        std::vector<std::string> folders;
        int index = 0;
        // FindFirstCDFile already fills `info` with the first entry, so the body runs before the
        // first FindNextCDFile. A null search gives `more` the value 0 and skips the loop.
        for (int more = search != nullptr; more != 0; more = m_cd.FindNextCDFile(m_record, search, &info), ++index) {
            const std::string name = info.szName;
            // ISO 9660 records a folder's own entry under the single byte 0 and its parent's under
            // the byte 1. As C strings these read as "" and "\x01". They are checked and left out,
            // which also keeps the recursion from going round in circles.
            if (index < 2) {
                EXPECT_EQ(name, index == 0 ? std::string() : std::string("\x01")) << folder;
                EXPECT_EQ(info.dwAttributes, 17u);
                continue;
            }
            // 17 is the directory bit 0x10 with the read-only bit 0x01; a file has the read-only
            // bit alone.
            EXPECT_EQ(info.dwAttributes, info.nDirectory ? 17u : 1u) << name;
            char date[40];
            // Adding 11 and taking the remainder turns months 1 to 12 into indexes 0 to 11: March
            // gives 14 % 12 = 2. A month of 0 gives 11, so the index stays inside the table and a
            // wrong date shows as a difference in the listing.
            std::snprintf(date, sizeof date, "%s %2u %04u %02u:%02u:%02u", kMonths[(info.wMonth + 11) % 12],
                          unsigned(info.wDay), unsigned(info.wYear), unsigned(info.wHour), unsigned(info.wMinute),
                          unsigned(info.wSecond));
            const std::string path = folder + "/" + name;
            listing[Utf8(lower ? Lower(path) : path)] = Listed{info.nDirectory == 1, info.dwSize, 0, date};
            // Folders are only collected here and walked after this search is closed, so one
            // search at a time is open on the record. The path kept is the recorded one, not the
            // lowered or UTF-8 form used as the key.
            if (info.nDirectory) folders.push_back(path);
        }
        // Runs for a null search too, for which FindCDClose must answer 0.
        EXPECT_EQ(m_cd.FindCDClose(m_record, search), search != nullptr ? 1 : 0);
        // Keys are whole paths, so entries of different folders cannot hide one another in the
        // merge.
        for (const std::string& below : folders) listing.merge(ListAll(below, lower));
        return listing;
    }
    /// The names a search finds, in order.
    std::vector<std::string> Find(const std::string& pattern, int* error)
    {
        std::vector<std::string> names;
        CDFILEINFO info{};
        *error = 0;
        // `error` is written by this call alone, so after Find returns the caller can still read
        // why nothing was found, for example kFindNoMatch or kFindNoDirectory.
        CDFILELISTFRM* search = m_cd.FindFirstCDFile(m_record, pattern.c_str(), &info, 1, error);
        for (int more = search != nullptr; more != 0; more = m_cd.FindNextCDFile(m_record, search, &info))
            names.push_back(info.szName);
        if (search != nullptr) { EXPECT_EQ(m_cd.FindCDClose(m_record, search), 1); }
        return names;
    }
    // Reads a file to its end through the API. A file that cannot be opened gives "(not opened)",
    // which keeps it apart from an empty file, whose result is "".
    std::string ReadAll(const std::string& path, int* error)
    {
        CDFILEFRM* file = m_cd.CreateCDFile(m_record, path.c_str(), GENERIC_READ, OPEN_EXISTING, 0, error);
        if (file == nullptr) return "(not opened)";
        // 5000 is no multiple of the 2048-byte sector, so reads start and end inside sectors and
        // each call has to go on where the last one stopped.
        std::string all, piece(5000, '\0');
        DWORD read = 0;
        // The end of the file is a successful read of 0 bytes. The 70000-byte file takes 14 full
        // reads and a fifteenth that gives nothing. A failing read ends the loop as well, and the
        // size check below then reports the shortfall.
        while (m_cd.ReadCDFile(m_record, file, piece.data(), DWORD(piece.size()), &read) != 0 && read != 0)
            all.append(piece.data(), read);
        EXPECT_EQ(m_cd.GetCDFileSize(m_record, file), all.size()) << path;
        EXPECT_EQ(m_cd.CloseCDFile(m_record, file, 0, 0), 1);
        return all;
    }
    /// The drive's write parameters page as MODE SENSE gives it.
    std::vector<BYTE> WritePage()
    {
        using namespace kelm::testing::mmc;
        // MODE SENSE(10) for page 5, with 60 bytes allowed for the answer. The pairs are byte
        // positions in the command and their values.
        const Outcome sensed = Send(m_drive->Drive(), Cdb(10, {{0, 0x5A}, {2, 0x05}, {8, 60}}), ScsiDirection::In, 60);
        EXPECT_TRUE(sensed.Ok()) << sensed.Sense();
        // The answer starts with the 8-byte mode parameter header. Dropping it makes index 0 the
        // page code, so tests can use the byte offsets of the page itself. An answer with no page
        // in it gives an empty vector.
        return sensed.data.size() > 8 ? std::vector<BYTE>(sensed.data.begin() + 8, sensed.data.end()) : std::vector<BYTE>{};
    }
    // Counts the logged commands with this opcode. The log runs from the drive's start or its last
    // ClearLog, so tests clear it just before the calls they want to count.
    size_t Commands(BYTE opcode)
    {
        // Held in a local so that begin() and end() belong to the same list.
        const auto log = m_drive->Drive().Log();
        return size_t(std::count_if(log.begin(), log.end(), [opcode](const auto& c) { return c.cdb[0] == opcode; }));
    }

    // The order of these members matters. They are initialised from top to bottom: m_workFolder is
    // derived from m_work, and m_cd takes its text from m_workFolder. Destruction runs the other
    // way, so the isolated drive list outlives everything that uses it.
    IsolatedDrives m_drives;
    kelm::testing::TempDir m_work;
    SwitchScope m_scope{Ini(0)};
    std::string m_workFolder = m_work.File("work");
    CdFileProbe m_cd{m_workFolder.c_str(), 2097152};
    std::unique_ptr<kelm::testing::ScopedEmulatedDrive> m_drive;
    // Null exactly when no record is held; Open sets it and CloseDisc clears it.
    DRIVEFRM* m_record = nullptr;
    int m_images = 0;
    std::string m_lastIso;
};

// ---------------------------------------------------------------------------------------
// Opening

TEST_F(CdFileTest, OpenDriveReportsEachWayADiscCannotBeOpened)
{
    if (!kelm::testing::HaveProgram("xorriso")) GTEST_SKIP() << "xorriso missing";
    // A disc whose last track is damaged and was not written in packets.
    const std::string damaged = m_work.File("damaged");
    ASSERT_TRUE(disc::testing::MakeDamagedTrackDisc(damaged));
    const std::string appendable = Disc("xorriso -as mkisofs -J", true);
    // A device in front of the emulated drive that refuses the disc's state.
    auto refusing = [this](const std::string& folder) {
        // The drive stays at letter E, and the refusing device in front of it is reached as F, so
        // this case opens F.
        Insert(folder);
        auto device = std::make_shared<disc::testing::RecordingDevice>(m_drive->Shared());
        // 0x51 is READ DISC INFORMATION and 0x43 is READ TOC. Both are refused, so the disc's
        // state cannot be learned from one when the other fails.
        device->SetRefused([](const std::vector<BYTE>& cdb) { return cdb[0] == 0x51 || cdb[0] == 0x43; });
        return std::make_shared<kelm::platform::ScopedScsiDrive>('F', device);
    };
    kelm::platform::EmulatedIdentity empty;
    empty.faults.noMedium = 0x00;

    struct Case {
        const char* what;
        // Returns whatever must stay alive while the case runs: the registration of letter F, or
        // null when the drive at E is enough.
        std::function<std::shared_ptr<void>()> setUp;
        const char* letter;
        int checkMode;
        int error;
    };
    // The last case turns on checkMode: the same kind of appendable disc opens without trouble
    // when checkMode is 0, as BlankDataAudioAndMixedDiscsOpen shows.
    const Case cases[] = {
        {"no such drive", [&] { Insert(m_work.File("blank")); return nullptr; }, "Q:", 0, disc::kOpenNotConnected},
        {"no letter", [&] { Insert(m_work.File("blank")); return nullptr; }, "1", 0, disc::kOpenNotConnected},
        {"empty drive", [&] { Insert(m_work.File("blank"), empty); return nullptr; }, "E:", 0, disc::kOpenNotReady},
        {"disc state unreadable", [&] { return refusing(m_work.File("blank")); }, "F:", 0, disc::kOpenDiscStateUnreadable},
        {"damaged last track", [&] { Insert(damaged); return nullptr; }, "E:", 0, disc::kOpenUnusableDisc},
        {"no recovery position", [&] { Insert(appendable); return nullptr; }, "E:", 1, disc::kOpenNoFileSystemPosition},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Lives to the end of the loop body, past CloseDisc, so letter F is still registered when
        // the record opened on it is closed.
        const auto held = c.setUp();
        int error = 0;
        EXPECT_EQ(Open(&error, c.checkMode, c.letter), nullptr);
        EXPECT_EQ(error, c.error);
        CloseDisc();
    }
    // Without a record, a letter that names no drive fails at once.
    int error = 0;
    // The cases above passed a record made beforehand; here there is none, and the same code must
    // come back.
    EXPECT_EQ(m_cd.OpenDrive("Q:", 1, &error, nullptr, 0, 0), nullptr);
    EXPECT_EQ(error, disc::kOpenNotConnected);
}

TEST_F(CdFileTest, WaitForTheDiscEndsWhenAnotherThreadCancels)
{
    // The fault counts from a load, so the drive still answers as ready for the first OpenDrive
    // below.
    kelm::platform::EmulatedIdentity becoming;
    becoming.faults.notReadyAfterLoad = 1 << 30;  // a disc that never becomes ready once loaded
    Insert(m_work.File("blank"), becoming);
    int error = 0;
    // One call with a letter and no record both makes the record and opens the drive.
    m_record = m_cd.OpenDrive("E:", 1, &error, nullptr, 0, 0);
    ASSERT_NE(m_record, nullptr) << error;
    // START STOP UNIT with the start and load bits set loads the disc, and from here on the drive
    // reports not ready.
    ASSERT_TRUE(kelm::testing::mmc::StartStop(m_drive->Drive(), 0x03).Ok());
    // Cleared so that the not-ready answer looked for below can only be one the opening thread
    // received.
    m_drive->Drive().ClearLog();
    // This thread writes `error`; the test reads it again only after join(), so the two never
    // touch it at once.
    std::thread opener([&] { EXPECT_EQ(m_cd.OpenDrive("E:", 1, &error, m_record, 0, 0), nullptr); });
    // Cancelled once the drive was found not ready: the wait goes on until then.
    const auto waiting = [this] {
        const auto log = m_drive->Drive().Log();
        // Opcode 0x00 is TEST UNIT READY and sense key 2 is NOT READY: the opener has asked and
        // been told to wait.
        return std::any_of(log.begin(), log.end(), [](const auto& c) { return c.cdb[0] == 0x00 && c.senseKey == 2; });
    };
    while (!waiting()) std::this_thread::yield();
    // Returns 1 because there was a record to cancel. The waiting OpenDrive then gives null with
    // kOpenNotReady, the same code as for an empty drive.
    EXPECT_EQ(m_cd.OpenDriveCancel(m_record), 1);
    opener.join();
    EXPECT_EQ(error, disc::kOpenNotReady);
    EXPECT_EQ(m_cd.OpenDriveCancel(nullptr), 0);
}

// Does not use the fixture, whose CCDFile is constructed before the test body starts. Here the
// object has to be made after the platform is switched.
TEST(CdFileInterfaceTest, NoDriveInterfaceOnlyOnWindows9xWithoutAnAspiManager)
{
    IsolatedDrives drives;
    kelm::testing::TempDir work;
    for (bool manager : {false, true}) {
        SCOPED_TRACE(manager);
        std::unique_ptr<kelm::testing::FakeAspiManager> aspi;
        if (manager) aspi = std::make_unique<kelm::testing::FakeAspiManager>();
        // The platform is set to Windows 9x after the manager, if any, is in place and before
        // CCDFile is constructed, so the object meets the final surroundings from its first line.
        SwitchScope scope(Ini(0), VER_PLATFORM_WIN32_WINDOWS);
        CCDFile cd(work.Path().c_str(), 2097152);
        int error = 0;
        DRIVEFRM* record = cd.OpenDrive(nullptr, 1, &error, nullptr, 0, 0);
        // The record is expected in the round with a manager and refused in the round without one.
        EXPECT_EQ(record != nullptr, manager);
        EXPECT_EQ(error, manager ? 0 : disc::kOpenNoDriveInterface);
        if (record != nullptr) { EXPECT_EQ(cd.CloseDrive(record, 0, 0, nullptr), 1); }
    }
}

TEST_F(CdFileTest, BlankDataAudioAndMixedDiscsOpen)
{
    if (!kelm::testing::HaveProgram("xorriso")) GTEST_SKIP() << "xorriso missing";
    int error = 0;
    // Blank: nothing to read, written from address 0.
    Insert(m_work.File("blank"));
    DRIVEFRM* record = Open(&error);
    ASSERT_NE(record, nullptr) << error;
    // A blank disc has neither a file system nor an audio frame; pFileSysFrame appears once
    // something is made on it. Address 0 is a real write position, while a disc that takes no more
    // has -1.
    EXPECT_EQ(record->bBlank, 1);
    EXPECT_EQ(record->lNextWritableAddress, 0);
    EXPECT_EQ(record->pFileSysFrame, nullptr);
    EXPECT_EQ(record->pAudioFrame, nullptr);
    EXPECT_EQ(record->bConnected, 1);

    // Data: a closed disc's file system, read-only.
    Insert(Disc("xorriso -as mkisofs -J"));
    record = Open(&error);
    ASSERT_NE(record, nullptr) << error;
    EXPECT_NE(record->pFileSysFrame, nullptr);
    EXPECT_EQ(record->pAudioFrame, nullptr);
    EXPECT_EQ(record->lNextWritableAddress, -1);
    EXPECT_EQ(record->dwReadBlockLength, 2048u);
    EXPECT_EQ(ReadAll("/ncc.html", &error), Sources().at("ncc.html"));

    // The same image on an appendable disc: the file system can take more.
    Insert(Disc("xorriso -as mkisofs -J", true));
    record = Open(&error);
    ASSERT_NE(record, nullptr) << error;
    ASSERT_NE(record->pFileSysFrame, nullptr);
    // The next writable address of an appendable disc lies after the recorded session and the gap
    // that follows it, so it must be larger than the gap alone.
    EXPECT_GT(record->lNextWritableAddress, LONG(kelm::platform::kFirstSessionGap));
    EXPECT_EQ(record->pFileSysFrame->dwMode, 1u);

    // Audio: the tracks as "TrackNN.cda", no file system.
    const std::string source = m_work.File("cue");
    std::filesystem::create_directories(source);
    const std::string one = kelm::testing::CdAudioBytes(300, 1), two = kelm::testing::CdAudioBytes(200, 2);
    ASSERT_EQ(kelm::platform::ImportCueBin(m_work.File("audio"), kelm::testing::WriteCueBinImage(source, {{one}, {two}})), "");
    Insert(m_work.File("audio"));
    record = Open(&error);
    ASSERT_NE(record, nullptr) << error;
    EXPECT_EQ(record->pFileSysFrame, nullptr);
    ASSERT_NE(record->pAudioFrame, nullptr);
    EXPECT_EQ(record->pAudioFrame->dwTrackCount, 2u);
    // An audio disc's root lists its tracks only, without the "" and "\x01" entries that come
    // first in the folders of a data disc.
    EXPECT_EQ(Find("/*.*", &error), (std::vector<std::string>{"Track01.cda", "Track02.cda"}));
    // The pattern matches in any case, and the name comes back as the API spells it.
    EXPECT_EQ(Find("/track02.CDA", &error), (std::vector<std::string>{"Track02.cda"}));
    EXPECT_EQ(m_cd.GetCDFileAttributes(record, "/Track01.cda"), 1u);
    EXPECT_TRUE(ReadAll("/Track02.cda", &error) == two);

    // Mixed: an ISO as the first (data) track and an audio track after it.
    std::string data;
    const std::string iso = kelm::testing::ReadFileBytes(m_lastIso);
    // Packs the image into raw 2352-byte sectors, one for each 2048 bytes. It goes on with empty
    // sectors until there are at least 300, which is 705,600 bytes or 4 seconds at 75 sectors a
    // second, the shortest track the CD standard allows.
    for (size_t at = 0; at < iso.size() || data.size() < 300 * size_t{2352}; at += 2048) {
        // In a raw sector, 12 sync bytes and a 3-byte address come first, the mode byte is at 15,
        // the data is at 16 to 2063, and 288 bytes follow. Only the mode and the data are filled
        // in; the rest stays zero.
        std::string sector(2352, '\0');
        sector[15] = 1;  // mode 1
        // The last piece of the image may be short and is padded with zeros: 500 bytes left get
        // 1548 more. The piece must be exactly 2048 long, or replace() would change the sector's
        // length and shift all the sectors after it. The test on `at` keeps substr() from being
        // called past the end, where it throws.
        if (at < iso.size()) sector.replace(16, 2048, iso.substr(at, 2048).append(2048 - std::min<size_t>(2048, iso.size() - at), '\0'));
        data += sector;
    }
    ASSERT_EQ(kelm::platform::ImportCueBin(m_work.File("mixed"),
                                           kelm::testing::WriteCueBinImage(source, {{data, false}, {two}}, "mixed")),
              "");
    Insert(m_work.File("mixed"));
    record = Open(&error);
    ASSERT_NE(record, nullptr) << error;
    EXPECT_NE(record->pFileSysFrame, nullptr);
    // Though the disc holds a file system, it takes no more data.
    EXPECT_EQ(record->lNextWritableAddress, -1);
    EXPECT_TRUE(ReadAll("/Book/Sub/deep.mp3", &error) == Sources().at("Book/Sub/deep.mp3"));
}

// ---------------------------------------------------------------------------------------
// Reading what outside tools made

TEST_F(CdFileTest, ImagesOfOutsideToolsListAsIsoInfoListsThemAndReadBackWhole)
{
    for (const char* tool : {"xorriso", "genisoimage", "iso-info"})
        if (!kelm::testing::HaveProgram(tool)) GTEST_SKIP() << tool << " missing";
    // `joliet` tells which names to expect: the ones from Sources() as they are, or the short
    // upper-case ones of plain ISO 9660.
    struct Maker {
        const char* command;
        bool joliet;
    };
    const Maker makers[] = {{"xorriso -as mkisofs -J", true}, {"genisoimage -J", true}, {"genisoimage", false}};
    for (const Maker& maker : makers) {
        SCOPED_TRACE(maker.command);
        Insert(Disc(maker.command));
        int error = 0;
        ASSERT_NE(Open(&error), nullptr) << error;

        // The listing: iso-info shows plain ISO 9660 names in lower case, without ";1".
        const auto run = RunCommand(disc::testing::Tools() + "iso-info -l " + ShellQuote(m_lastIso));
        ASSERT_EQ(run.exitCode, 0);
        // Both listings go through this same filter, which looks only at the path and the kind of
        // entry, so an entry left out of one is left out of the other.
        const auto keep = [](const std::string& path, const Listed& entry) {
            return disc::testing::ShowsWholeDirectoryNames(path, entry.directory);
        };
        const auto same = [](const std::string& path) { return path; };
        const Listing expected = disc::testing::As(disc::testing::IsoInfoListing(run.output), true, false, true, same, keep);
        // Plain ISO 9660 names are recorded in capitals, so they are lowered here to meet
        // iso-info's spelling; Joliet names are compared as recorded.
        const Listing listed = disc::testing::As(ListAll("", !maker.joliet), true, false, true, same, keep);
        // Two empty listings would be equal, so the size is checked first. The tree has 7 files
        // and the folders Book, Book/Sub and ソ, 10 entries in all, which leaves room for two that
        // the filter drops.
        EXPECT_GE(expected.size(), 8u) << run.output;
        EXPECT_EQ(listed, expected) << "ours:\n" << disc::testing::Describe(listed) << "iso-info:\n"
                                    << disc::testing::Describe(expected);

        // Patterns.
        struct Search {
            const char* pattern;  // UTF-8
            std::vector<std::string> joliet, plain;
        };
        // On the plain discs an extension is cut to three letters, so ncc.html is found as NCC.HTM
        // and the pattern "/NCC.HTML" matches nothing. The folder ソ has no name there that the
        // pattern could match.
        const Search searches[] = {
            {"/*.mp3", {"a.mp3"}, {"A.MP3"}},
            {"/ncc.*", {"ncc.html", "Ncc.smil"}, {"NCC.HTM", "NCC.SMI"}},
            {"/NCC.HTML", {"ncc.html"}, {}},
            {"/Book/sub/*.MP3", {"deep.mp3"}, {"DEEP.MP3"}},
            {"/ソ/*.mp3", {"b.MP3"}, {}},
        };
        for (const Search& s : searches) {
            SCOPED_TRACE(s.pattern);
            std::vector<std::string> names = Find(Cp932(s.pattern), &error);
            // Both sides are sorted because the order of entries on a disc depends on the tool
            // that made it and on the kind of names.
            std::sort(names.begin(), names.end());
            std::vector<std::string> wanted = maker.joliet ? s.joliet : s.plain;
            std::sort(wanted.begin(), wanted.end());
            EXPECT_EQ(names, wanted);
            if (!wanted.empty()) {
                EXPECT_EQ(error, 0);
            } else {
                EXPECT_NE(error, 0);
            }
        }
        EXPECT_TRUE(Find("/none/*.*", &error).empty());
        EXPECT_EQ(error, disc::kFindNoDirectory);
        // A path ending in a slash has no pattern after it, which is a bad name even though the
        // folder exists; the folder missing altogether is the other code, just above.
        EXPECT_TRUE(Find("/Book/", &error).empty());
        EXPECT_EQ(error, disc::kFindBadName);

        // Every file reads back whole (plain ISO 9660: those whose names it kept).
        for (const auto& [path, bytes] : Sources()) {
            std::string recorded = "/" + Cp932(path.c_str());
            if (!maker.joliet) {
                // Leaves a.mp3, empty.txt and Book/Sub/deep.mp3 for the plain discs. The other
                // names were changed by the tool: non-ASCII ones cannot be kept, and .html and
                // .smil are cut, so putting them in capitals would not give the recorded name.
                if (!disc::testing::IsAscii(path) || path.find("Ncc") != std::string::npos || path.find("ncc") != std::string::npos)
                    continue;
                std::transform(recorded.begin(), recorded.end(), recorded.begin(), ::toupper);
            }
            SCOPED_TRACE(path);
            EXPECT_TRUE(ReadAll(recorded, &error) == bytes) << error;
        }

        // Attributes.
        struct Attributes {
            const char* path;
            DWORD attributes;
        };
        // 17 is a read-only folder, 1 a read-only file, and 0xFFFFFFFF means nothing was found,
        // whether the file or a folder on the way to it is missing. The root answers as a folder,
        // and case is ignored at each level.
        const Attributes attributes[] = {{"/", 17},        {"/Book", 17},         {"/book/SUB", 17}, {"/a.mp3", 1},
                                         {"/A.MP3", 1},    {"/none", 0xFFFFFFFF}, {"/Book/none.txt", 0xFFFFFFFF},
                                         {"/none/a.mp3", 0xFFFFFFFF}};
        for (const Attributes& a : attributes)
            EXPECT_EQ(m_cd.GetCDFileAttributes(m_record, a.path), a.attributes) << a.path;
        CloseDisc();
    }
}

TEST_F(CdFileTest, SeeksKeepToTheFileAndReadsGiveWhatIsLeft)
{
    if (!kelm::testing::HaveProgram("xorriso")) GTEST_SKIP() << "xorriso missing";
    Insert(Disc("xorriso -as mkisofs -J"));
    int error = 0;
    ASSERT_NE(Open(&error), nullptr) << error;
    CDFILEFRM* file = m_cd.CreateCDFile(m_record, "/a.mp3", GENERIC_READ, OPEN_EXISTING, 0, &error);
    ASSERT_NE(file, nullptr) << error;
    const std::string& bytes = Sources().at("a.mp3");  // 4,097 bytes
    struct Seek {
        LONG distance;
        DWORD method;
        DWORD position;  // 0xFFFFFFFF refused
    };
    // All distances are tried from position 1000. The position just after the last byte, 4097, is
    // allowed, and 4098 is not. From the current position -1 gives 999, while -1001 would fall
    // before the start. From the end -1 gives 4096 and 1 is refused. Method 3 is none of the three
    // known ones.
    const Seek seeks[] = {{0, FILE_BEGIN, 0},          {4097, FILE_BEGIN, 4097}, {4098, FILE_BEGIN, 0xFFFFFFFF},
                          {-1, FILE_CURRENT, 999},     {-1001, FILE_CURRENT, 0xFFFFFFFF}, {-1, FILE_END, 4096},
                          {1, FILE_END, 0xFFFFFFFF},   {0, 3, 0xFFFFFFFF}};
    for (const Seek& s : seeks) {
        // Puts the pointer back before each case, so no result depends on where the case before it
        // left the pointer.
        ASSERT_EQ(m_cd.SetCDFilePointer(m_record, file, 1000, FILE_BEGIN), 1000u);
        EXPECT_EQ(m_cd.SetCDFilePointer(m_record, file, s.distance, s.method), s.position) << s.distance << " " << s.method;
    }
    char buffer[100];
    DWORD read = 0;
    ASSERT_EQ(m_cd.SetCDFilePointer(m_record, file, -3, FILE_END), 4094u);
    // 100 bytes are asked for and the 3 from 4094 to 4096 are given, still with a result of 1.
    EXPECT_EQ(m_cd.ReadCDFile(m_record, file, buffer, sizeof buffer, &read), 1);
    EXPECT_EQ(std::string(buffer, read), bytes.substr(4094));
    // At the end a read succeeds with 0 bytes; ReadAll depends on this to stop.
    EXPECT_EQ(m_cd.ReadCDFile(m_record, file, buffer, sizeof buffer, &read), 1);
    EXPECT_EQ(read, 0u);
    DATETIME_S date{};
    EXPECT_EQ(m_cd.GetCDFileTime(m_record, file, &date), 1);
    // The year is counted from 1900, so 2024 is 124.
    EXPECT_EQ(date.byYear, 124);
    EXPECT_EQ(m_cd.SetCDFileTime(m_record, file, &date), 0) << "a file on the disc keeps its time";
    // Without a record both calls give 0xFFFFFFFF, the value that also marks a refused seek.
    EXPECT_EQ(m_cd.SetCDFilePointer(nullptr, file, 0, FILE_BEGIN), 0xFFFFFFFFu);
    EXPECT_EQ(m_cd.GetCDFileSize(nullptr, file), 0xFFFFFFFFu);
    EXPECT_EQ(m_cd.CloseCDFile(m_record, file, 0, 0), 1);
}

// ---------------------------------------------------------------------------------------
// Files and folders on a blank disc

TEST_F(CdFileTest, RequestsThatCannotBeMetAreRefusedWithTheirCode)
{
    if (!kelm::testing::HaveProgram("xorriso")) GTEST_SKIP() << "xorriso missing";
    Insert(m_work.File("blank"));
    int error = 0;
    ASSERT_NE(Open(&error), nullptr) << error;
    // Gives the cases a folder that exists, so a refusal below comes from the name or the flags
    // and not from a missing folder.
    ASSERT_EQ(m_cd.CreateCDDirectory(m_record, "/Book"), 1);
    struct Case {
        const char* path;
        DWORD access, disposition;
        int error;
    };
    // 111 letters and ".txt" make a name of 115 characters, over the 110 that Joliet takes.
    const std::string longName = "/Book/" + std::string(111, 'n') + ".txt";
    // Its three new names have 100, 100 and 50 characters, each short enough on its own. It is the
    // whole path, 258 characters with "/Book/" and the slashes, that is too long.
    const std::string longPath = "/Book/" + std::string(100, 'p') + "/" + std::string(100, 'q') + "/" + std::string(50, 'r');
    // Reading is refused with the two creating dispositions and writing with the two opening ones.
    // Access must be reading or writing, neither none nor both. The long paths are borrowed from
    // the strings above, which outlive the table.
    const Case cases[] = {
        {"/a.txt", GENERIC_READ, CREATE_NEW, disc::kCreateBadDisposition},
        {"/a.txt", GENERIC_READ, CREATE_ALWAYS, disc::kCreateBadDisposition},
        {"/a.txt", GENERIC_WRITE, OPEN_EXISTING, disc::kCreateBadDisposition},
        {"/a.txt", GENERIC_WRITE, OPEN_ALWAYS, disc::kCreateBadDisposition},
        {"/a.txt", 0, OPEN_EXISTING, disc::kCreateBadAccess},
        {"/a.txt", GENERIC_READ | GENERIC_WRITE, CREATE_NEW, disc::kCreateBadAccess},
        {"/Book/", GENERIC_WRITE, CREATE_NEW, disc::kCreateNoName},
        {"", GENERIC_READ, OPEN_EXISTING, disc::kCreateNoName},
        {"/Track01.cda", GENERIC_READ, OPEN_EXISTING, disc::kCreateNoAudio},
        {"/none.txt", GENERIC_READ, OPEN_EXISTING, disc::kCreateNotFound},
        {"/none/a.txt", GENERIC_READ, OPEN_EXISTING, disc::kCreateNotFound},
        {longName.c_str(), GENERIC_WRITE, CREATE_NEW, disc::kCreateBadName},
        {longPath.c_str(), GENERIC_WRITE, CREATE_NEW, disc::kCreateBadName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path).substr(0, 20) + " " + std::to_string(c.access) + " " + std::to_string(c.disposition));
        error = 0;
        EXPECT_EQ(m_cd.CreateCDFile(m_record, c.path, c.access, c.disposition, 0, &error), nullptr);
        EXPECT_EQ(error, c.error);
    }
    // The record is checked as well: with none, the call sets its own code instead of touching the
    // drive.
    EXPECT_EQ(m_cd.CreateCDFile(nullptr, "/a.txt", GENERIC_READ, OPEN_EXISTING, 0, &error), nullptr);
    EXPECT_EQ(error, disc::kCreateNoRecord);

    // A folder path too long or a name too long is refused before any level is made.
    EXPECT_EQ(m_cd.CreateCDDirectory(m_record, longPath.c_str()), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_EQ(m_cd.CreateCDDirectory(m_record, ("/New/" + std::string(111, 'n')).c_str()), 0);
    // The 100-letter folder would have been a valid name by itself. That it is missing, as /New
    // is, shows that the whole path is checked before the first folder is made.
    EXPECT_EQ(m_cd.GetCDFileAttributes(m_record, ("/Book/" + std::string(100, 'p')).c_str()), 0xFFFFFFFFu);
    EXPECT_EQ(m_cd.GetCDFileAttributes(m_record, "/New"), 0xFFFFFFFFu);
    EXPECT_EQ(Find("/Book/*.*", &error), (std::vector<std::string>{"", "\x01"}));
    // A name of 110 characters is the longest Joliet takes.
    EXPECT_EQ(m_cd.CreateCDDirectory(m_record, ("/Book/" + std::string(110, 'n')).c_str()), 1);
    CloseDisc();

    // A closed data disc takes no more files.
    Insert(Disc("xorriso -as mkisofs -J"));
    ASSERT_NE(Open(&error), nullptr) << error;
    EXPECT_EQ(m_cd.CreateCDFile(m_record, "/new.txt", GENERIC_WRITE, CREATE_NEW, 0, &error), nullptr);
    // The refusal comes from setting the write mode, because a closed disc has no writable address
    // left.
    EXPECT_EQ(error, disc::kCreateWriteModeRefused);
    // A track name is answered with kCreateNoAudio on a data disc too, and not with
    // kCreateNotFound.
    EXPECT_EQ(m_cd.CreateCDFile(m_record, "/Track01.cda", GENERIC_READ, OPEN_EXISTING, 0, &error), nullptr);
    EXPECT_EQ(error, disc::kCreateNoAudio);
    EXPECT_EQ(m_cd.DeleteCDFile(m_record, "/a.mp3"), 0);
    EXPECT_EQ(m_cd.GetCDFileAttributes(m_record, "/a.mp3"), 1u);
}

TEST_F(CdFileTest, NamesAWindowsReaderCannotOpenOrThatWouldNotComeBackAreRefusedBeforeAnyWrite)
{
    Insert(m_work.File("blank"));
    int error = 0;
    ASSERT_NE(Open(&error), nullptr) << error;
    // Cleared after the disc is opened, so the write count below covers the refused calls alone.
    m_drive->Drive().ClearLog();
    // Each path is tried twice, as a file and as a folder. The file call reports through its error
    // argument and the folder call through GetLastError, hence two expected codes.
    struct Case {
        const char* what;
        std::string path;  ///< CP932
        int createError;
        DWORD folderError;
    };
    // There are two kinds of refusal. Names a Windows reader could not open, or that end in a
    // version suffix, are bad names. Names that cannot be turned into Unicode faithfully get the
    // other code, and "?" belongs with these, not with the other reserved characters. The bad part
    // may be a folder on the way, as in "/Book./a.txt".
    const Case cases[] = {
        {"a folder with a version suffix", "/a;1/x.txt", disc::kCreateBadName, ERROR_INVALID_NAME},
        {"the highest version", "/a;32767/x.txt", disc::kCreateBadName, ERROR_INVALID_NAME},
        {"a file with a version suffix", "/track;1", disc::kCreateBadName, ERROR_INVALID_NAME},
        {"two suffixes", "/x;1;1", disc::kCreateBadName, ERROR_INVALID_NAME},
        {"*", "/a*b.txt", disc::kCreateBadName, ERROR_INVALID_NAME},
        {":", "/a:b.txt", disc::kCreateBadName, ERROR_INVALID_NAME},
        {"\\", "/back\\slash.txt", disc::kCreateBadName, ERROR_INVALID_NAME},
        {"|", "/a|b.txt", disc::kCreateBadName, ERROR_INVALID_NAME},
        {"<", "/a<b.txt", disc::kCreateBadName, ERROR_INVALID_NAME},
        {">", "/a>b.txt", disc::kCreateBadName, ERROR_INVALID_NAME},
        {"\"", "/a\"b.txt", disc::kCreateBadName, ERROR_INVALID_NAME},
        {"a control character", "/a\x01b.txt", disc::kCreateBadName, ERROR_INVALID_NAME},
        {"a trailing dot", "/Book./a.txt", disc::kCreateBadName, ERROR_INVALID_NAME},
        {"a device name", "/Book/CON.txt", disc::kCreateBadName, ERROR_INVALID_NAME},
        {"?", "/a?b.txt", disc::kCreateUnrepresentableName, ERROR_NO_UNICODE_TRANSLATION},
        {"a wave dash U+301C", "/" + Cp932("波〜線.txt"), disc::kCreateUnrepresentableName, ERROR_NO_UNICODE_TRANSLATION},
        {"an emoji", "/" + Cp932("\xF0\x9F\x93\x96.txt"), disc::kCreateUnrepresentableName,
         ERROR_NO_UNICODE_TRANSLATION},
        {"Hangul", "/" + Cp932("한국.txt"), disc::kCreateUnrepresentableName, ERROR_NO_UNICODE_TRANSLATION},
        {"not CP932", "/a\x85\x5C.txt", disc::kCreateUnrepresentableName, ERROR_NO_UNICODE_TRANSLATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        error = 0;
        EXPECT_EQ(m_cd.CreateCDFile(m_record, c.path.c_str(), GENERIC_WRITE, CREATE_ALWAYS, 0, &error), nullptr);
        EXPECT_EQ(error, c.createError);
        // Reset so that the code read below must come from this call and not from the case before.
        SetLastError(0);
        EXPECT_EQ(m_cd.CreateCDDirectory(m_record, c.path.c_str()), 0);
        EXPECT_EQ(GetLastError(), c.folderError);
    }
    // 0x2A is WRITE(10). Together with the disc still being blank, a count of 0 shows that the
    // names are checked before anything is sent.
    EXPECT_EQ(Commands(0x2A), 0u) << "nothing was written";
    EXPECT_TRUE(m_drive->Drive().Disc().Blank());

    // Names of characters whose trail byte is "\\" or "|" are names like any other.
    for (const std::string& path : {Cp932("/表/ソ能.txt"), Cp932("/ポ")}) {
        // 表, ソ and 能 end in byte 0x5C, the backslash, and ポ ends in 0x7C, the bar. A check that
        // looked at single bytes would refuse them. The folder 表 does not exist yet and is made on
        // the way to the file.
        CDFILEFRM* file = m_cd.CreateCDFile(m_record, path.c_str(), GENERIC_WRITE, CREATE_NEW, 0, &error);
        ASSERT_NE(file, nullptr) << error;
        DWORD written = 0;
        ASSERT_EQ(m_cd.WriteCDFile(m_record, file, "x", 1, &written), 1);
        EXPECT_EQ(m_cd.CloseCDFile(m_record, file, 0, 1), 1);
        EXPECT_EQ(ReadAll(path, &error), "x") << error;
    }
}

TEST_F(CdFileTest, FilesAreCreatedReplacedAndDeletedInFoldersMadeLevelByLevel)
{
    Insert(m_work.File("blank"));
    int error = 0;
    ASSERT_NE(Open(&error), nullptr) << error;
    // Creates an empty file and closes it, giving 0 or the code of the refusal. The last argument
    // of CloseCDFile decides whether the file is entered in its folder: 1 commits it, 0 gives it
    // up.
    const auto create = [&](const char* path, DWORD disposition, int commit) {
        CDFILEFRM* file = m_cd.CreateCDFile(m_record, path, GENERIC_WRITE, disposition, 0, &error);
        if (file == nullptr) return error;
        EXPECT_EQ(m_cd.GetCDFileSize(m_record, file), 0u);
        EXPECT_EQ(m_cd.CloseCDFile(m_record, file, 1, commit), 1);
        return 0;
    };
    // Every missing level is made, each once.
    ASSERT_EQ(create("/Book/Sub/empty.txt", CREATE_NEW, 1), 0);
    EXPECT_EQ(m_cd.GetCDFileAttributes(m_record, "/Book"), 17u);
    EXPECT_EQ(m_cd.GetCDFileAttributes(m_record, "/Book/Sub"), 17u);
    EXPECT_EQ(m_cd.GetCDFileAttributes(m_record, "/book/sub/EMPTY.TXT"), 1u);
    EXPECT_EQ(m_cd.CreateCDDirectory(m_record, "/X/Y/Z"), 1);
    // Asking for a folder that already exists succeeds, and the listings below show that no second
    // entry was made.
    EXPECT_EQ(m_cd.CreateCDDirectory(m_record, "/X/Y"), 1);
    EXPECT_EQ(Find("/*.*", &error), (std::vector<std::string>{"", "\x01", "Book", "X"}));
    EXPECT_EQ(Find("/X/*.*", &error), (std::vector<std::string>{"", "\x01", "Y"}));
    EXPECT_EQ(Find("/X/Y/*.*", &error), (std::vector<std::string>{"", "\x01", "Z"}));
    EXPECT_EQ(m_cd.OpenDirectory(m_record, "/X/Y/Z"), 1);
    EXPECT_EQ(m_cd.OpenDirectory(m_record, "/X/none"), 0);

    // The empty file is found, opens and reads nothing.
    CDFILEINFO info{};
    CDFILELISTFRM* search = m_cd.FindFirstCDFile(m_record, "/Book/Sub/empty.*", &info, 1, &error);
    ASSERT_NE(search, nullptr) << error;
    EXPECT_STREQ(info.szName, "empty.txt");
    EXPECT_EQ(info.dwSize, 0u);
    EXPECT_EQ(info.dwAttributes, 1u);
    EXPECT_EQ(info.nDirectory, 0);
    EXPECT_EQ(m_cd.FindNextCDFile(m_record, search, &info), 0);
    EXPECT_EQ(m_cd.FindCDClose(m_record, search), 1);
    EXPECT_EQ(ReadAll("/Book/Sub/empty.txt", &error), "");

    // An existing name: CREATE_NEW refused; CREATE_ALWAYS replaces it when committed, and
    // leaves it when not.
    EXPECT_EQ(create("/Book/Sub/empty.txt", CREATE_NEW, 1), disc::kCreateExists);
    // The new file is spelled in capitals so the listing tells old from new: while it is
    // uncommitted the entry keeps the name empty.txt, and after the committed round below it reads
    // EMPTY.txt.
    EXPECT_EQ(create("/Book/Sub/EMPTY.txt", CREATE_ALWAYS, 0), 0);
    EXPECT_EQ(Find("/Book/Sub/*.txt", &error), (std::vector<std::string>{"empty.txt"}));
    EXPECT_EQ(create("/Book/Sub/EMPTY.txt", CREATE_ALWAYS, 1), 0);
    EXPECT_EQ(Find("/Book/Sub/*.txt", &error), (std::vector<std::string>{"EMPTY.txt"}));

    // Deleted: no longer found, opened or named.
    EXPECT_EQ(m_cd.DeleteCDFile(m_record, "/Book/Sub/empty.txt"), 1);
    EXPECT_TRUE(Find("/Book/Sub/*.txt", &error).empty());
    // The folder is still there, so the code is kFindNoMatch and not kFindNoDirectory.
    EXPECT_EQ(error, disc::kFindNoMatch);
    EXPECT_EQ(Find("/Book/Sub/*.*", &error), (std::vector<std::string>{"", "\x01"}));
    EXPECT_EQ(ReadAll("/Book/Sub/empty.txt", &error), "(not opened)");
    EXPECT_EQ(error, disc::kCreateNotFound);
    EXPECT_EQ(m_cd.GetCDFileAttributes(m_record, "/Book/Sub/empty.txt"), 0xFFFFFFFFu);
    EXPECT_EQ(m_cd.DeleteCDFile(m_record, "/Book/Sub/empty.txt"), 0);

    // Data is packet-written as it comes; a read file takes no writing.
    CDFILEFRM* file = m_cd.CreateCDFile(m_record, "/data.bin", GENERIC_WRITE, CREATE_NEW, 0, &error);
    ASSERT_NE(file, nullptr) << error;
    // Starts at 5 so that the 3 checked below must have been set by the call; the refused write
    // further down likewise has to bring it back to 0.
    DWORD written = 5;
    EXPECT_EQ(m_cd.WriteCDFile(m_record, file, "abc", 3, &written), 1);
    EXPECT_EQ(written, 3u);
    // The size follows the bytes written while the file is still open, before it is committed.
    EXPECT_EQ(m_cd.GetCDFileSize(m_record, file), 3u);
    EXPECT_EQ(m_cd.CloseCDFile(m_record, file, 1, 1), 1);
    EXPECT_EQ(ReadAll("/data.bin", &error), "abc");
    file = m_cd.CreateCDFile(m_record, "/data.bin", GENERIC_READ, OPEN_EXISTING, 0, &error);
    ASSERT_NE(file, nullptr) << error;
    written = 5;
    EXPECT_EQ(m_cd.WriteCDFile(m_record, file, "abc", 3, &written), 0);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(m_cd.CloseCDFile(m_record, file, 0, 0), 1);
}

// ---------------------------------------------------------------------------------------
// Write parameters and drive calls

TEST_F(CdFileTest, WriteModeSendsTheWriteParametersPageOfEachWayOfWriting)
{
    Insert(m_work.File("blank"));
    int error = 0;
    ASSERT_NE(Open(&error), nullptr) << error;
    struct Case {
        const char* what;
        DWORD flags;
        int trackAtOnce, closeDisc;
        BYTE writeType, byte3, dataBlockType;
        WORD pause;
    };
    // Audio first (no file system yet), then data once a folder made the file system.
    const Case audio[] = {
        {"audio", 0x00, 0, 0, 1, 0xC2, 0, 150},
        {"audio with copy", 0x02, 0, 0, 1, 0xD0, 0, 150},
        {"audio, pre-emphasis bit 5", 0x20, 0, 0, 1, 0xC0, 0, 150},
        {"audio closing the disc", 0x00, 0, 1, 1, 0x42, 0, 150},
    };
    // The two rows differ in write type, 1 for track at once and 0 for packets, and in the lowest
    // bit of byte 3, 0xC4 against 0xC5. Packets come last on purpose of the next part, which needs
    // the drive to hold packet parameters already.
    const Case data[] = {
        {"track at once", 0, 1, 0, 1, 0xC4, 8, 0},
        {"packets", 0, 0, 0, 0, 0xC5, 8, 0},
    };
    const auto check = [&](const Case& c) {
        SCOPED_TRACE(c.what);
        // Here 0 is success, unlike most calls of this API, which give 1.
        ASSERT_EQ(m_cd.SetCDWriteMode(m_record, c.flags, 1, c.trackAtOnce, 1, c.closeDisc), 0);
        const std::vector<BYTE> page = WritePage();
        ASSERT_GE(page.size(), 16u);
        // The upper two bits of this byte are not part of the page code, so they are masked off.
        EXPECT_EQ(page[0] & 0x3F, 0x05);
        EXPECT_EQ(page[2] & 0x0F, c.writeType);
        EXPECT_EQ(page[3], c.byte3);
        EXPECT_EQ(page[4] & 0x0F, c.dataBlockType);
        // The audio pause is a big-endian 16-bit count of blocks: 150 is 2 seconds at 75 a second.
        EXPECT_EQ((page[14] << 8) | page[15], c.pause);
    };
    // Has to run before the folder is made: the audio rows expect a record without a file system.
    for (const Case& c : audio) check(c);
    ASSERT_EQ(m_cd.CreateCDDirectory(m_record, "/Book"), 1);
    for (const Case& c : data) check(c);
    EXPECT_EQ(m_record->pFileSysFrame->byAppendable, 1);

    // Packet parameters go to the drive once per opened disc, whoever asks.
    m_drive->Drive().ClearLog();
    EXPECT_EQ(m_cd.SetCDWriteMode(m_record, 0, 0, 0, 1, 0), 0);
    EXPECT_EQ(m_record->pFileSysFrame->byAppendable, 1) << "a call that does not go on changes nothing";
    // CREATE_ALWAYS lets the second round replace the file of the first, so neither round is
    // refused.
    for (int i = 0; i < 2; ++i) {
        CDFILEFRM* file = m_cd.CreateCDFile(m_record, "/Book/a.txt", GENERIC_WRITE, CREATE_ALWAYS, 0, &error);
        ASSERT_NE(file, nullptr) << error;
        EXPECT_EQ(m_cd.CloseCDFile(m_record, file, 1, 1), 1);
    }
    // 0x55 is MODE SELECT(10). The packet parameters were sent by the last row above, so two more
    // files need none.
    EXPECT_EQ(Commands(0x55), 0u);
}

TEST_F(CdFileTest, WriteParametersTheDriveRefusedAreSentAgainByTheNextFileCreated)
{
    Insert(m_work.File("blank"));
    // Records the commands passing to the real emulated drive and can refuse some; the disc is
    // opened through it as F, while WritePage still asks the drive directly.
    auto device = std::make_shared<disc::testing::RecordingDevice>(m_drive->Shared());
    std::atomic<bool> refuse{true};
    // Only MODE SELECT(10) is refused, so opening the disc works and the first file created is
    // what fails.
    device->SetRefused([&refuse](const std::vector<BYTE>& cdb) { return refuse && cdb[0] == 0x55; });
    kelm::platform::ScopedScsiDrive letter('F', device);
    int error = 0;
    ASSERT_NE(Open(&error, 0, "F:"), nullptr) << error;
    EXPECT_EQ(m_cd.CreateCDFile(m_record, "/a.txt", GENERIC_WRITE, CREATE_NEW, 0, &error), nullptr);
    EXPECT_EQ(error, disc::kCreateWriteModeRefused);
    refuse = false;
    // Drops the refused attempts, so the count below holds only what the second creation sends.
    device->ClearSeen();
    CDFILEFRM* file = m_cd.CreateCDFile(m_record, "/a.txt", GENERIC_WRITE, CREATE_NEW, 0, &error);
    ASSERT_NE(file, nullptr) << error;
    EXPECT_EQ(m_cd.CloseCDFile(m_record, file, 1, 1), 1);
    const auto seen = device->Seen();
    // The failed attempt must not count as done, or nothing would be sent here; and a single send
    // is enough.
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const auto& c) { return c.cdb[0] == 0x55; }), 1);
    // 0xC5 is the packet value from the write mode test: the parameters did reach the drive this
    // time.
    EXPECT_EQ(WritePage().at(3), 0xC5);
    EXPECT_EQ(m_cd.GetCDFileAttributes(m_record, "/a.txt"), 1u);
    // Closed here and not left to TearDown, which runs after the locals of the test are gone, and
    // with them letter F.
    CloseDisc();
}

TEST_F(CdFileTest, DriveCallsAnswerForTheOpenDrive)
{
    Insert(m_work.File("blank"));
    int error = 0;
    ASSERT_NE(Open(&error), nullptr) << error;

    // The inquiry text, cut to the buffer.
    const std::string full = "KELM    EMULATED CD-RW  1.00";
    // The size includes the terminating zero. The text has 28 characters, so 28 loses the last one
    // and 29 is the first size to hold it whole; 9 gives "KELM" with four spaces and 1 gives an
    // empty string.
    for (DWORD size : {1u, 2u, 9u, 28u, 29u, 100u}) {
        char text[100];
        // Filled with x so that text without its terminating zero would show in the comparison.
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(m_cd.GetDriveVersion(m_record, text, size), 1);
        EXPECT_EQ(std::string(text), full.substr(0, size - 1)) << size;
    }
    char text[8] = "x";
    EXPECT_EQ(m_cd.GetDriveVersion(nullptr, text, sizeof text), 0);
    // Even without a record the buffer is made an empty string, so a caller that ignores the
    // result does not read old text.
    EXPECT_STREQ(text, "");

    // The last error: that of a write the file system saw fail, once the file is closed;
    // the file is entered with only what surely reached the disc (here nothing).
    EXPECT_EQ(m_cd.GetDriveLastError(nullptr), disc::kDriveNoRecord);
    struct Case {
        bool synchronisationFails;
        DWORD error;
    };
    // The flag set below is the same in both rounds. What differs is whether the drive's cache can
    // be flushed: if it can, the error stays a write error; if not, a timeout is reported.
    for (const Case& c : {Case{false, disc::kDriveWriteError}, Case{true, disc::kDriveTimeout}}) {
        SCOPED_TRACE(c.synchronisationFails);
        kelm::platform::EmulatorFaults faults;
        faults.syncCacheFails = c.synchronisationFails;
        m_drive->Drive().SetFaults(faults);
        // CREATE_ALWAYS because the first round leaves lost.txt in the folder.
        CDFILEFRM* file = m_cd.CreateCDFile(m_record, "/Book/lost.txt", GENERIC_WRITE, CREATE_ALWAYS, 0, &error);
        ASSERT_NE(file, nullptr) << error;
        // The flag is a static of CCDFileSys, not part of the record. It is set between creating
        // and closing the file, so that closing is what finds it.
        CCDFileSys::m_iWriteErrorFlg = 1;  // as the write thread sets it
        // Gives 0 although commit was asked for, yet the entry is made: the file is found
        // afterwards and reads as empty.
        EXPECT_EQ(m_cd.CloseCDFile(m_record, file, 1, 1), 0);
        EXPECT_EQ(m_cd.GetDriveLastError(m_record), c.error);
        EXPECT_EQ(m_record->bWriteError, 1);
        EXPECT_EQ(m_cd.GetCDFileAttributes(m_record, "/Book/lost.txt"), 1u);
        EXPECT_EQ(ReadAll("/Book/lost.txt", &error), "");
        EXPECT_EQ(m_cd.GetCDFileAttributes(m_record, "/Book"), 17u);
    }
    // Taken back so that the drive calls below meet a drive without faults.
    m_drive->Drive().SetFaults({});
    EXPECT_EQ(m_cd.SetCDReadWriteSpeed(m_record, 4, 4), 1);

    // Power calibration once per record.
    m_drive->Drive().ClearLog();
    // 0x54 is SEND OPC INFORMATION. The second call also gives 1 but sends nothing, as bOpcSent on
    // the record marks the calibration as done.
    EXPECT_EQ(m_cd.SendOPCInfo(m_record), 1);
    EXPECT_EQ(m_cd.SendOPCInfo(m_record), 1);
    EXPECT_EQ(Commands(0x54), 1u);
    EXPECT_EQ(m_record->bOpcSent, 1);

    EXPECT_EQ(m_cd.SetSpinDownTimer(m_record, 0x0B), 1);
    EXPECT_EQ(m_cd.SpinUpDisc(m_record), 1);
    EXPECT_EQ(m_cd.SetSpinDownTimerSpinUpDisc(m_record, 0x0A), 1);
    EXPECT_EQ(m_cd.SetSpinDownTimerSpinUpDisc(nullptr, 0x0A), 0);
    // DriveReset is called for its effect only, so this checks that it comes back, with a record
    // and without one.
    m_cd.DriveReset(m_record);
    m_cd.DriveReset(nullptr);
}

}  // namespace
