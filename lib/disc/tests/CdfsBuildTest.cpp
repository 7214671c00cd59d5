// Building a file system from nothing as the track-at-once writer does (a blank file system,
// directories, files described by their sources, the image into two work streams around the
// file data), judged against the image put together from the format's encoders and by
// isoinfo, isovfy, iso-info, xorriso and 7z; adding, deleting and renaming; the image
// codes when a write fails; the temporary image and its identification record.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "lib/disc/CCDFileSys.h"
#include "lib/disc/CdfsLayout.h"
#include "lib/disc/tests/IsoListing.h"
#include "lib/disc/tests/TrackImage.h"
#include "platform/ByteCodec.h"
#include "platform/WinFile.h"
#include "platform/testing/TestSupport.h"

namespace {

using namespace kelm::disc;
using namespace kelm::disc::testing;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;

std::vector<std::string> FolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

/// A file system built in a work folder, and the local sources of its files.
class CdfsBuildTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_workFolder = m_dir.File("work") + "/";
        std::filesystem::create_directories(m_workFolder);
        std::filesystem::create_directories(m_dir.File("src"));
    }

    void TearDown() override
    {
        if (m_fs != nullptr) m_fileSys.CloseCDFS(&m_fs);
        EXPECT_TRUE(FolderEntries(m_workFolder).empty()) << "work files left behind";
    }

    CDFSFRM* OpenBlank()
    {
        int result = -1;
        m_fs = m_fileSys.OpenBlankCDFS(nullptr, 1, &result);
        EXPECT_EQ(result, 0);
        return m_fs;
    }

    /// Adds "a/b/c" (its parent must exist) as the writer does: parent path and name.
    int AddDirectory(const std::string& path)
    {
        const size_t slash = path.rfind('/');
        const std::string parent = slash == std::string::npos ? "/" : "/" + path.substr(0, slash);
        return m_fileSys.AddCDDirectory(m_fs, parent.c_str(), path.c_str(), 0);
    }

    /// Adds a file described by a local source of `bytes`, last written at `utc`, placed at
    /// the block after m_running; its blocks advance m_running.
    LONG AddFile(const std::string& directory, const std::string& name, const std::string& bytes,
                 const char* utc = "2024-03-15 09:30:12")
    {
        const std::string source = m_dir.File("src/" + std::to_string(m_sources++));
        kelm::testing::WriteFileBytes(source, bytes);
        EXPECT_EQ(RunCommand("TZ=UTC touch -d " + ShellQuote(utc) + " " + ShellQuote(source)).exitCode, 0);
        WIN32_FIND_DATAA find{};
        HANDLE search = FindFirstFileA(source.c_str(), &find);
        EXPECT_NE(search, INVALID_HANDLE_VALUE);
        FindClose(search);
        CDWRITEFRM* file = m_fileSys.OpenWriteFile(&find, m_running + 1, 1);
        EXPECT_NE(file, nullptr);
        if (file == nullptr) return -1;
        m_running += FileBlocks(bytes.size());
        int error = 0;
        const int number = m_fileSys.GetDirectoryNo(m_fs, ("/" + directory).c_str(), &error);
        EXPECT_EQ(error, 0) << directory;
        const LONG offset = m_fileSys.AddDirectoryRecord(m_fs, DWORD(number), name.c_str(), 2, file);
        EXPECT_GE(offset, 0) << name;
        EXPECT_EQ(m_fileSys.AddCDFSHashTable(m_fs, directory.c_str(), name.c_str(), DWORD(offset)), 1);
        m_fileSys.CloseCDFile(file, 1);
        m_data.push_back({m_running - FileBlocks(bytes.size()) + 1, bytes});
        return offset;
    }

    /// Builds the track-at-once image at `start` and puts it together as the writer does:
    /// the first stream, the files in whole blocks, the second stream. The result of
    /// CreateCDFS goes to *code.
    std::string BuildTrack(DWORD start, const char* label, int* code)
    {
        const std::string vd = m_dir.File("vd.ncwt"), dirs = m_dir.File("dir.ncwt");
        TAOWRITEINFO tao;
        tao.hVolumeDescriptorFile = CreateFileA(vd.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        tao.hDirectoryFile = CreateFileA(dirs.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        tao.dwStart = start;
        tao.dwLastFileData = m_running;
        *code = m_fileSys.CreateCDFS(m_fs, nullptr, start, label, &tao, 0, 0, nullptr);
        CloseHandle(tao.hVolumeDescriptorFile);
        CloseHandle(tao.hDirectoryFile);
        std::string image(size_t{start} * kCdfsBlockLength, '\0');
        image += kelm::testing::ReadFileBytes(vd);
        for (const auto& [address, bytes] : m_data) {
            EXPECT_EQ(image.size(), size_t{address} * kCdfsBlockLength);
            image += bytes;
            image.resize(image.size() + (FileBlocks(bytes.size()) * kCdfsBlockLength - bytes.size()), '\0');
        }
        image += kelm::testing::ReadFileBytes(dirs);
        return image;
    }

    /// A track image built from the blank file system at 0 into a file.
    std::string BuildTrackFile(const char* label = "KELM")
    {
        int code = -1;
        const std::string image = BuildTrack(0, label, &code);
        EXPECT_EQ(code, 0);
        const std::string path = m_dir.File("track" + std::to_string(m_images++) + ".iso");
        kelm::testing::WriteFileBytes(path, image);
        return path;
    }

    static std::string Run(const std::string& arguments)
    {
        const kelm::testing::CommandResult result = RunCommand(Tools() + arguments + " 2>&1");
        EXPECT_EQ(result.exitCode, 0) << arguments << "\n" << result.output;
        return result.output;
    }

    /// The live entries of directory `path` in its work file, decoded.
    std::vector<std::string> LiveEntries(const std::string& path)
    {
        int error = 0;
        const int number = m_fileSys.GetDirectoryNo(m_fs, path.c_str(), &error);
        std::vector<std::string> names;
        DIRRECFRM record{};
        FINDDATA* walk = m_fileSys.GetFirstDirectoryData(m_fs, DWORD(number), 1, &record, nullptr);
        for (int more = walk != nullptr; more != 0; more = m_fileSys.GetNextDirectoryData(walk, &record))
            if (record.byIdLength > 1) names.push_back(walk->szName);
        m_fileSys.CloseDirectoryData(walk);
        return names;
    }

    kelm::testing::TempDir m_dir;
    std::string m_workFolder;
    CCDFileSys m_fileSys;
    CDFSFRM* m_fs = nullptr;
    DWORD m_running = 0;
    int m_sources = 0;
    int m_images = 0;
    std::vector<std::pair<DWORD, std::string>> m_data;

public:
    CdfsBuildTest() : m_fileSys((m_dir.File("work") + "/").c_str(), 2097152) {}
};

/// Zeroes the dates the image holds (descriptors, every directory record of both copies),
/// which the builder takes from the clock.
void ForgetDates(std::string& image, const TrackImage& layout)
{
    auto* bytes = reinterpret_cast<BYTE*>(image.data());
    for (DWORD descriptor : {layout.layout.dwPrimaryDescriptor, layout.layout.dwJolietDescriptor}) {
        BYTE* block = bytes + size_t{descriptor} * kCdfsBlockLength;
        std::fill(block + 813, block + 847, 0);
        std::fill(block + 156 + 18, block + 156 + 25, 0);
    }
    const DWORD copyDistance = layout.layout.dwDirectories - layout.layout.dwFirstDirectories;
    for (size_t i = 0; i < layout.directoryExtents.size(); ++i)
        for (DWORD extent : {layout.directoryExtents[i] - copyDistance, layout.directoryExtents[i]}) {
            BYTE* start = bytes + size_t{extent} * kCdfsBlockLength;
            DirectoryExtentReader reader(std::span<const BYTE>(start, layout.directorySizes[i]));
            DIRRECFRM record{};
            while (reader.Next(&record) == DirectoryExtentReader::Step::Record)
                std::fill(start + reader.RecordOffset() + 18, start + reader.RecordOffset() + 25, 0);
        }
}

TEST_F(CdfsBuildTest, TrackImageFromNothingIsTheFormatAndEveryToolReadsIt)
{
    for (const char* tool : {"isoinfo", "isovfy", "iso-info", "xorriso", "7z"})
        ASSERT_TRUE(kelm::testing::HaveProgram(tool)) << tool << " judges the image (scripts/packages.txt)";
    // The same tree as the image composed from the encoders.
    const TrackPlan plan = NestedTreePlan();
    std::vector<BYTE> reference;
    const TrackImage expected = WriteTrackImage(plan, reference);

    ASSERT_NE(OpenBlank(), nullptr);
    for (const std::string& directory : plan.directories) ASSERT_EQ(AddDirectory(directory), 0) << directory;
    m_running = kSystemAreaBlocks + 2;  // the terminator; the files follow it
    for (const TrackFile& file : plan.files) AddFile(file.directory, file.name, file.bytes);
    int code = -1;
    std::string image = BuildTrack(0, plan.label.c_str(), &code);
    ASSERT_EQ(code, 0);

    // Byte for byte the composed image, but for the dates the clock gave.
    ASSERT_EQ(image.size(), reference.size());
    std::string composed(reference.begin(), reference.end());
    std::string built = image;
    ForgetDates(composed, expected);
    ForgetDates(built, expected);
    for (size_t block = 0; block < built.size() / kCdfsBlockLength; ++block)
        ASSERT_EQ(built.substr(block * kCdfsBlockLength, kCdfsBlockLength),
                  composed.substr(block * kCdfsBlockLength, kCdfsBlockLength))
            << "block " << block;

    const std::string path = m_dir.File("built.iso");
    kelm::testing::WriteFileBytes(path, image);
    const std::string isovfy = Run("isovfy " + ShellQuote(path));
    EXPECT_EQ(isovfy.find("*****"), std::string::npos) << isovfy;
    const auto same = [](const std::string& p) { return p; };
    const auto all = [](const std::string&, const Listed&) { return true; };
    const Listing listing = Expected(plan, expected);
    EXPECT_EQ(Describe(IsoinfoListing(Run("isoinfo -J -l -i " + ShellQuote(path)))),
              Describe(As(listing, true, true, false, AsIsoinfoPrints, all)));
    const std::string find = "xorriso -indev " + ShellQuote(path) + " -find / -exec ";
    Listing xorrisoExpected = As(listing, true, true, false, same, all);
    for (auto& [name, entry] : xorrisoExpected)
        if (entry.directory) entry = Listed{true, 0, 0, ""};
    EXPECT_EQ(Describe(XorrisoListing(Run(find + "lsdl --"), Run(find + "report_lba --"))), Describe(xorrisoExpected));
    // iso-info: names, addresses, sizes, and the files' dates in UTC.
    const auto whole = [](const std::string& p, const Listed& entry) { return ShowsWholeDirectoryNames(p, entry.directory); };
    Listing isoInfo;
    for (const auto& [name, entry] : IsoInfoListing(Run("iso-info -l " + ShellQuote(path))))
        if (whole(name, entry)) isoInfo[name] = entry.directory ? Listed{true, entry.size, entry.address, ""} : entry;
    Listing isoInfoExpected = As(listing, true, true, true, same, whole);
    for (auto& [name, entry] : isoInfoExpected)
        if (entry.directory) entry.date = "";
    EXPECT_EQ(Describe(isoInfo), Describe(isoInfoExpected));

    kelm::testing::TempDir out;
    Run("cd " + ShellQuote(out.Path()) + " && 7z x -y " + ShellQuote(path));
    for (const TrackFile& file : plan.files)
        EXPECT_EQ(kelm::testing::ReadFileBytes(out.File((file.directory.empty() ? "" : Utf8(file.directory) + "/") + Utf8(file.name))),
                  file.bytes)
            << Utf8(file.name);
}

TEST_F(CdfsBuildTest, EmptyTreeIsATenBytePathTableAndAOneBlockRoot)
{
    ASSERT_NE(OpenBlank(), nullptr);
    EXPECT_EQ(m_fileSys.GetMaxDirectoryNo(m_fs), 1);
    // A temporary image at 500 into a mirror file: L, M, L, M, then the root twice.
    const std::string mirrorPath = m_dir.File("mirror");
    HANDLE mirror = CreateFileA(mirrorPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_EQ(m_fileSys.CreateCDFS(m_fs, nullptr, 500, nullptr, nullptr, 0, 0, mirror), 0);
    CloseHandle(mirror);
    const std::string bytes = kelm::testing::ReadFileBytes(mirrorPath);
    ASSERT_EQ(bytes.size(), 6 * size_t{kCdfsBlockLength});
    const auto* image = reinterpret_cast<const BYTE*>(bytes.data());
    const BYTE lTable[10] = {1, 0, 0xF9, 0x01, 0, 0, 1, 0, 0, 0};  // root at 505, parent 1
    const BYTE mTable[10] = {1, 0, 0, 0, 0x01, 0xF9, 0, 1, 0, 0};
    for (int copy = 0; copy < 2; ++copy) {
        EXPECT_EQ(std::vector<BYTE>(image + 2 * copy * 2048, image + 2 * copy * 2048 + 10), std::vector<BYTE>(lTable, lTable + 10));
        EXPECT_EQ(std::vector<BYTE>(image + (2 * copy + 1) * 2048, image + (2 * copy + 1) * 2048 + 10),
                  std::vector<BYTE>(mTable, mTable + 10));
    }
    EXPECT_EQ(m_fileSys.GetJolietPathTableSize(), 10u);
    EXPECT_EQ(m_fileSys.GetJolietPathTable(), 502u);
    for (int copy = 0; copy < 2; ++copy) {
        DirectoryExtentReader reader(std::span<const BYTE>(image + (4 + copy) * 2048, 2048));
        DIRRECFRM self{}, parent{}, none{};
        ASSERT_EQ(reader.Next(&self), DirectoryExtentReader::Step::Record);
        ASSERT_EQ(reader.Next(&parent), DirectoryExtentReader::Step::Record);
        EXPECT_EQ(reader.Next(&none), DirectoryExtentReader::Step::End);
        EXPECT_EQ(self.dwExtent, 505u);
        EXPECT_EQ(self.dwDataLength, 2048u);
        EXPECT_EQ(parent.dwExtent, 505u);
        EXPECT_EQ(parent.byIdentifier[0], 1);
    }

    // The identification record that follows a temporary image leads to its Joliet table.
    std::vector<BYTE> id(kIdentificationFileBytes, 0xEE);
    EXPECT_EQ(m_fileSys.CreateTmpCDFSId(id.data(), 321, 4), 40);
    const auto fields = DecodeIdentification(id);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->dwJolietPathTableSize, 10u);
    EXPECT_EQ(fields->dwJolietPathTable, 502u);
    EXPECT_EQ(fields->lPreviousAddress, 321);
    EXPECT_EQ(fields->dwCount, 5u);
    EXPECT_EQ(std::set<BYTE>(id.begin() + 40, id.end()), std::set<BYTE>{0});
}

TEST_F(CdfsBuildTest, AddDeleteAndRenameLeaveOneLiveEntryEach)
{
    ASSERT_NE(OpenBlank(), nullptr);
    for (const char* directory : {"short", "short/inner", "gone", "Keep"}) ASSERT_EQ(AddDirectory(directory), 0) << directory;
    m_running = kSystemAreaBlocks + 2;
    AddFile("short/inner", "a.txt", "alpha");
    AddFile("gone", "only.txt", "the only file");
    AddFile("Keep", "k.txt", "k");

    // Adding what exists changes nothing; bad additions give their codes.
    EXPECT_EQ(AddDirectory("SHORT"), 0);
    EXPECT_EQ(m_fileSys.GetMaxDirectoryNo(m_fs), 5);
    struct Bad {
        const char* parent;
        std::string path;
        int kind;
        int code;
    };
    const Bad bad[] = {
        {"/nowhere", "x", 0, -1},
        {"/short", m_dir.File("no such source"), 1, -5},
        {"/short", std::string(240, 'n'), 0, -8},  // "/short/nnn.../" is 256 bytes or more
        {"/short", std::string(111, 'n'), 0, -8},  // 111 characters cannot be a Joliet name
    };
    for (const Bad& b : bad) EXPECT_EQ(m_fileSys.AddCDDirectory(m_fs, b.parent, b.path.c_str(), b.kind), b.code) << b.path;
    EXPECT_EQ(m_fileSys.GetMaxDirectoryNo(m_fs), 5);

    EXPECT_EQ(m_fileSys.DeleteCDFile(m_fs, "/gone/only.txt"), 1);
    EXPECT_EQ(m_fileSys.DeleteCDFile(m_fs, "/gone/only.txt"), 0);
    EXPECT_EQ(m_fileSys.DeleteCDFile(m_fs, "/nowhere/only.txt"), 0);
    LONG offset = 0;
    ASSERT_EQ(m_fileSys.SearchCDFile(m_fs, "ONLY.TXT", &offset), 1);  // the deleting directory is current
    EXPECT_EQ(offset, -1);

    // "short" takes a name that does not fit its record; "Keep" one that does.
    EXPECT_EQ(m_fileSys.RenameCDDirectory(m_fs, "/short", "a much longer name"), 0);
    EXPECT_EQ(m_fileSys.RenameCDDirectory(m_fs, "/Keep", "K"), 0);
    EXPECT_EQ(m_fileSys.RenameCDDirectory(m_fs, "/nowhere", "x"), -1);
    std::vector<std::string> root = LiveEntries("/");
    std::sort(root.begin(), root.end());
    EXPECT_EQ(root, (std::vector<std::string>{"K", "a much longer name", "gone"}));
    EXPECT_EQ(LiveEntries("/a much longer name/inner"), std::vector<std::string>{"a.txt"});

    // The image: the renamed tree, "gone" with "." and ".." only.
    const std::string path = BuildTrackFile();
    const Listing listing = IsoinfoListing(Run("isoinfo -J -l -i " + ShellQuote(path)));
    std::set<std::string> names;
    for (const auto& [name, entry] : listing) names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"/K", "/K/k.txt", "/a much longer name", "/a much longer name/inner",
                                            "/a much longer name/inner/a.txt", "/gone"}));
    const std::string isovfy = Run("isovfy " + ShellQuote(path));
    EXPECT_EQ(isovfy.find("*****"), std::string::npos) << isovfy;
    // The path table names the new names too.
    const std::string table = Run("isoinfo -J -p -i " + ShellQuote(path));
    EXPECT_NE(table.find("a much longer name"), std::string::npos) << table;
    EXPECT_EQ(table.find("short"), std::string::npos) << table;
    EXPECT_EQ(table.find("Keep"), std::string::npos) << table;
}

TEST_F(CdfsBuildTest, DirectoryFillingABlockExactlyTakesASecond)
{
    ASSERT_NE(OpenBlank(), nullptr);
    ASSERT_EQ(AddDirectory("full"), 0);
    m_running = kSystemAreaBlocks + 2;
    // "." and ".." take 68 bytes; ten Joliet names of 82 characters take 198 bytes each.
    for (int i = 0; i < 10; ++i) AddFile("full", std::string(81, char('a' + i)) + "x", std::to_string(i));
    const DWORD estimate = m_fileSys.GetCDFSLBCnt(m_fs);
    const std::string path = BuildTrackFile();
    const Listing listing = IsoinfoListing(Run("isoinfo -J -l -i " + ShellQuote(path)));
    ASSERT_TRUE(listing.count("/full"));
    EXPECT_EQ(listing.at("/full").size, 2 * kCdfsBlockLength);
    EXPECT_EQ(listing.size(), 11u);
    // The estimate covers the tables and both copies of the directories (1 + 2 blocks).
    EXPECT_GE(estimate, 4u * 1 + 2 * 3);
    EXPECT_EQ(CCDFileSys().GetCDFSLBCnt(nullptr), 6u);
}

TEST_F(CdfsBuildTest, EveryFailingWriteGivesTheCodeOfItsStep)
{
    // One directory below the root: each step's writes fail in turn, in the order the
    // image is made, and the work files go with CloseCDFS whatever failed.
    std::vector<int> codes;
    for (int n = 1; n < 200; ++n) {
        ASSERT_NE(OpenBlank(), nullptr);
        ASSERT_EQ(AddDirectory("d"), 0);
        m_running = kSystemAreaBlocks + 2;
        m_data.clear();
        int code = 1;
        {
            kelm::platform::FailNthWrite failure(n);
            BuildTrack(0, "L", &code);
        }
        m_fileSys.CloseCDFS(&m_fs);
        EXPECT_TRUE(FolderEntries(m_workFolder).empty()) << "after write " << n;
        if (codes.empty() || codes.back() != code) codes.push_back(code);
        if (code == 0) break;
    }
    // Clean-up, path table, the root's and d's "." and ".." (address, size), d's entry in
    // the root, then system area, descriptors, tables, directories and reserve area.
    EXPECT_EQ(codes, (std::vector<int>{-12, -6, -8, -7, -8, -7, -8, -7, -2, -3, -4, -5, -2, 0}));
}

}  // namespace
