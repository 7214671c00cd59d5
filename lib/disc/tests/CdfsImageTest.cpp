// A two-session disc image put together from the format's encoders, judged by tools that
// know ISO 9660 and Joliet: isoinfo and isovfy (genisoimage), iso-info (libcdio), xorriso
// and 7z. Names are checked in a UTF-8 locale by the tools that print them.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "lib/disc/CdfsFormat.h"
#include "lib/disc/tests/TrackImage.h"
#include "platform/CodePage.h"
#include "platform/testing/TestSupport.h"

namespace {

using namespace kelm::disc;
using kelm::disc::testing::TrackImage;
using kelm::disc::testing::TrackPlan;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;

std::string Cp932(const char* utf8) { return kelm::platform::Utf8ToCp932(utf8); }
std::string Utf8(const std::string& cp932) { return kelm::platform::Cp932ToUtf8(cp932); }

/// Bytes that differ at every position, so a block read from the wrong place shows.
std::string Pattern(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + seed * 13 + i / 251) & 0xFF);
    return bytes;
}

// Files are dated 2024-03-15 18:30:12 at UTC+9, directories 09:00:00 at UTC: both read
// back in UTC.
const DATETIME_S kFileDate{124, 3, 15, 18, 30, 12, 36};
const DATETIME_S kDirectoryDate{124, 3, 15, 9, 0, 0, 0};
const char* const kFileDateUtc = "Mar 15 2024 09:30:12";
const char* const kDirectoryDateUtc = "Mar 15 2024 09:00:00";

/// One entry as a tool lists it, by its full UTF-8 path ("/Zeta/inner").
struct Listed {
    bool directory = false;
    DWORD size = 0;
    DWORD address = 0;
    std::string date;  ///< only where the tool is asked for it
    bool operator==(const Listed&) const = default;
};
using Listing = std::map<std::string, Listed>;

std::string Describe(const Listing& listing)
{
    std::ostringstream text;
    for (const auto& [path, entry] : listing)
        text << (entry.directory ? "d " : "- ") << path << " size " << entry.size << " at " << entry.address << " "
             << entry.date << "\n";
    return text.str();
}

/// What a tool should list for a track: every directory and file below the root.
Listing Expected(const TrackPlan& plan, const TrackImage& image)
{
    Listing listing;
    for (size_t i = 0; i < plan.directories.size(); ++i)
        listing["/" + Utf8(plan.directories[i])] =
            Listed{true, image.directorySizes[i + 1], image.directoryExtents[i + 1], kDirectoryDateUtc};
    for (size_t i = 0; i < plan.files.size(); ++i) {
        const auto& file = plan.files[i];
        const std::string folder = file.directory.empty() ? "" : "/" + Utf8(file.directory);
        listing[folder + "/" + Utf8(file.name)] =
            Listed{false, static_cast<DWORD>(file.bytes.size()), image.fileAddresses[i], kFileDateUtc};
    }
    return listing;
}

/// The same listing with some fields left out (set to their defaults) and the paths
/// changed as a tool prints them; entries the filter refuses are dropped.
template <class Path, class Keep>
Listing As(const Listing& listing, bool size, bool address, bool date, Path path, Keep keep)
{
    Listing shown;
    for (const auto& [name, entry] : listing) {
        if (!keep(name, entry)) continue;
        shown[path(name)] = Listed{entry.directory, size ? entry.size : 0, address ? entry.address : 0,
                                   date ? entry.date : ""};
    }
    return shown;
}

bool IsAscii(const std::string& text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

/// isoinfo cannot print CJK: each character that is not ASCII comes out as "_".
std::string AsIsoinfoPrints(const std::string& utf8)
{
    std::string shown;
    for (char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) shown += c;
        else if ((byte & 0xC0) != 0x80) shown += '_';
    }
    return shown;
}

/// iso-info (libcdio 2.1) drops the last character of a Joliet directory name that is not
/// all ASCII (it does the same with images genisoimage makes): entries under such a
/// directory, or naming one, cannot be compared by path.
bool ShowsWholeDirectoryNames(const std::string& path, bool directory)
{
    std::string folders = directory ? path : path.substr(0, path.rfind('/'));
    return IsAscii(folders);
}

std::string Tools() { return "LANG=C.UTF-8 LC_ALL=C.UTF-8 TZ=UTC "; }

/// A listing printed folder by folder: a line naming the folder, then one line per entry
/// whose name is group `nameGroup` of `entry`; "." and ".." are left out.
template <class Make>
Listing FolderListing(const std::string& output, const std::regex& folder, const std::regex& entry, size_t nameGroup,
                      Make make)
{
    Listing listing;
    std::string current;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, folder))
            current = m[1];
        else if (std::regex_match(line, m, entry) && m[nameGroup] != "." && m[nameGroup] != "..")
            listing[current + m[nameGroup].str()] = make(m);
    }
    return listing;
}

DWORD Number(const std::ssub_match& digits) { return static_cast<DWORD>(std::stoul(digits.str())); }

/// `isoinfo -J -l`: "Directory listing of /a/b/" then one line per entry.
Listing IsoinfoListing(const std::string& output)
{
    static const std::regex folder(R"(^Directory listing of (/.*)$)");
    static const std::regex entry(
        R"(^([d-])\S+\s+\d+\s+\d+\s+\d+\s+(\d+) \w{3} [ \d]\d \d{4} \[\s*(\d+) \d+\]  (.*) $)");
    return FolderListing(output, folder, entry, 4,
                         [](const std::smatch& m) { return Listed{m[1] == "d", Number(m[2]), Number(m[3]), ""}; });
}

/// `iso-info -l`: "/a/b/:" then "  d [LSN     33]      2048 Mar 15 2024 09:00:00  name".
Listing IsoInfoListing(const std::string& output)
{
    static const std::regex folder(R"(^(/.*):$)");
    static const std::regex entry(R"(^\s+([d-]) \[LSN\s+(\d+)\]\s+(\d+) (\w{3} [ \d]\d \d{4} \d\d:\d\d:\d\d)  (.*)$)");
    return FolderListing(output, folder, entry, 5,
                         [](const std::smatch& m) { return Listed{m[1] == "d", Number(m[3]), Number(m[2]), m[4]}; });
}

/// `xorriso -find / -exec lsdl` (kinds and sizes) and `-exec report_lba` (file addresses).
Listing XorrisoListing(const std::string& lsdl, const std::string& lba)
{
    static const std::regex entry(R"(^([d-])\S+\s+\d+\s+\d+\s+\d+\s+(\d+) \w{3} [ \d]\d\s+\d{4} '(.*)'$)");
    static const std::regex file(R"(^File data lba:\s+\d+ ,\s+(\d+) ,\s+\d+ ,\s+\d+ , '(.*)'$)");
    Listing listing;
    std::istringstream lines(lsdl);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, entry) && m[3] != "/")
            listing[m[3]] = Listed{m[1] == "d", Number(m[2]), 0, ""};
    }
    std::istringstream addresses(lba);
    for (std::string line; std::getline(addresses, line);) {
        std::smatch m;
        if (std::regex_match(line, m, file)) listing[m[2]].address = Number(m[1]);
    }
    return listing;
}

/// The disc: a first track-at-once session at 0 (nested folders made out of name order,
/// 表紙.html, an empty file, a file of exactly one block) and a second at 1,000 that lists
/// the earlier files where they lie and adds a folder and a file.
class CdfsImageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new kelm::testing::TempDir;
        TrackPlan& first = s_first;
        first.dwStart = 0;
        first.label = "KELM BOOK VOLUME 001";
        first.directories = {"Zeta", "alpha", "Zeta/inner", Cp932("Zeta/inner/表紙")};
        first.files = {
            {"", Cp932("表紙.html"), Pattern(3000, 1), kFileDate},
            {"Zeta", "empty.txt", "", kFileDate},
            {"Zeta/inner", "block.bin", Pattern(2048, 2), kFileDate},
            {"alpha", "Ncc.html", Pattern(100, 3), kFileDate},
            {Cp932("Zeta/inner/表紙"), "page.smil", Pattern(10, 5), kFileDate},
        };
        first.directoryDate = kDirectoryDate;
        first.volumeDate = DateTimeLFromUtc(SYSTEMTIME{2024, 3, 5, 15, 9, 30, 45, 670});

        std::vector<BYTE> image;
        s_firstImage = WriteTrackImage(first, image);

        TrackPlan& second = s_second;
        second = first;
        second.dwStart = 1000;
        second.label = "SECOND";
        second.dwCount = 1;
        for (size_t i = 0; i < second.files.size(); ++i)
            second.files[i].dwExistingAddress = s_firstImage.fileAddresses[i];
        second.directories.push_back("Zeta/new");
        second.files.push_back({"Zeta/new", Cp932("ソ.txt"), Pattern(9000, 4), kFileDate});
        s_secondImage = WriteTrackImage(second, image);

        s_path = s_dir->File("disc.iso");
        kelm::testing::WriteFileBytes(s_path, std::string(image.begin(), image.end()));
    }

    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }

    void SetUp() override
    {
        for (const char* tool : {"isoinfo", "isovfy", "iso-info", "xorriso", "7z"})
            ASSERT_TRUE(kelm::testing::HaveProgram(tool)) << tool << " judges the image (scripts/packages.txt)";
    }

    static std::string Run(const std::string& arguments)
    {
        const kelm::testing::CommandResult result = RunCommand(Tools() + arguments + " 2>&1");
        EXPECT_EQ(result.exitCode, 0) << arguments << "\n" << result.output;
        return result.output;
    }

    static inline kelm::testing::TempDir* s_dir = nullptr;
    static inline TrackPlan s_first;
    static inline TrackPlan s_second;
    static inline TrackImage s_firstImage;
    static inline TrackImage s_secondImage;
    static inline std::string s_path;
};

TEST_F(CdfsImageTest, DescriptorsAsIsoinfoReadsThem)
{
    struct Case {
        const char* session;
        const char* options;
        const char* label;
        DWORD volumeSpaceSize;
    };
    const Case cases[] = {{"first", "", "KELM BOOK VOLUME 001", s_firstImage.layout.dwVolumeSpaceSize},
                          {"second", "-T 1000", "SECOND", s_secondImage.layout.dwVolumeSpaceSize}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.session);
        const std::string output = Run("isoinfo -d " + std::string(c.options) + " -i " + ShellQuote(s_path));
        EXPECT_NE(output.find("Volume id: " + std::string(c.label) + "\n"), std::string::npos) << output;
        EXPECT_NE(output.find("Data preparer id: BRELLOW DAVRIN CO., LTD.\n"), std::string::npos) << output;
        EXPECT_NE(output.find("Logical block size is: 2048\n"), std::string::npos) << output;
        EXPECT_NE(output.find("Joliet with UCS level 3 found"), std::string::npos) << output;
        // The session's own blocks only, not the 1,000 before the second one.
        EXPECT_NE(output.find("Volume size is: " + std::to_string(c.volumeSpaceSize) + "\n"), std::string::npos)
            << output;
    }
    EXPECT_EQ(s_secondImage.layout.dwVolumeSpaceSize, s_secondImage.layout.dwEnd - 1000);
    EXPECT_NE(s_firstImage.layout.dwVolumeSpaceSize, s_secondImage.layout.dwVolumeSpaceSize);

    // iso-info finds the Joliet level; xorriso reads the 20-character label whole from the
    // primary descriptor, and its dates (hundredths from the milliseconds).
    const std::string isoInfo = Run("iso-info -i " + ShellQuote(s_path));
    EXPECT_NE(isoInfo.find("Joliet Level: 3"), std::string::npos) << isoInfo;
    EXPECT_NE(isoInfo.find("Volume      : KELM BOOK VOLUME 001"), std::string::npos) << isoInfo;
    const std::string pvd = Run("xorriso -indev " + ShellQuote(s_path) + " -pvd_info");
    for (const char* line : {"Volume Id    : KELM BOOK VOLUME 001", "Preparer Id  : BRELLOW DAVRIN CO., LTD.",
                             "Creation Time: 2024031509304567", "Modif. Time  : 2024031509304567",
                             "Expir. Time  : 0000000000000000", "Eff. Time    : 0000000000000000"})
        EXPECT_NE(pvd.find(line), std::string::npos) << line << "\n" << pvd;
}

TEST_F(CdfsImageTest, IsovfyFindsNoFault)
{
    const std::string output = Run("isovfy " + ShellQuote(s_path));
    EXPECT_EQ(output.find("*****"), std::string::npos) << output;
    EXPECT_NE(output.find("No errors found"), std::string::npos) << output;
}

TEST_F(CdfsImageTest, EveryToolListsTheTreeOfEachSession)
{
    struct Case {
        const char* session;
        const char* isoinfo;
        const char* xorriso;
        const TrackPlan& plan;
        const TrackImage& image;
    };
    const Case cases[] = {{"first", "", "", s_first, s_firstImage},
                          {"second", "-T 1000", "-load sbsector 1000", s_second, s_secondImage}};
    const auto same = [](const std::string& path) { return path; };
    const auto all = [](const std::string&, const Listed&) { return true; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.session);
        const Listing expected = Expected(c.plan, c.image);

        const Listing isoinfo = IsoinfoListing(Run("isoinfo -J -l " + std::string(c.isoinfo) + " -i " + ShellQuote(s_path)));
        EXPECT_EQ(Describe(isoinfo), Describe(As(expected, true, true, false, AsIsoinfoPrints, all)));

        const std::string find = "xorriso -indev " + ShellQuote(s_path) + " " + c.xorriso + " -find / -exec ";
        const Listing xorriso = XorrisoListing(Run(find + "lsdl --"), Run(find + "report_lba --"));
        Listing expectedXorriso = As(expected, true, true, false, same, all);
        for (auto& [path, entry] : expectedXorriso)
            if (entry.directory) entry = Listed{true, 0, 0, ""};  // lsdl gives folders no size
        EXPECT_EQ(Describe(xorriso), Describe(expectedXorriso));
    }

    // iso-info reads the first session: exact names, addresses, sizes and dates (in UTC).
    const auto whole = [](const std::string& path, const Listed& entry) {
        return ShowsWholeDirectoryNames(path, entry.directory);
    };
    const Listing isoInfo = IsoInfoListing(Run("iso-info -l " + ShellQuote(s_path)));
    Listing shown;
    for (const auto& [path, entry] : isoInfo)
        if (whole(path, entry)) shown[path] = entry;
    const Listing expected = As(Expected(s_first, s_firstImage), true, true, true, same, whole);
    EXPECT_EQ(Describe(shown), Describe(expected));
    EXPECT_TRUE(shown.count("/" + Utf8(Cp932("表紙.html")))) << Describe(shown);
}

TEST_F(CdfsImageTest, SevenZipExtractsEveryFileWhole)
{
    kelm::testing::TempDir out;
    Run("cd " + ShellQuote(out.Path()) + " && 7z x -y " + ShellQuote(s_path));
    for (const std::string& folder : s_first.directories)
        EXPECT_TRUE(RunCommand("test -d " + ShellQuote(out.File(Utf8(folder)))).exitCode == 0) << Utf8(folder);
    for (const auto& file : s_first.files) {
        const std::string path =
            out.File((file.directory.empty() ? "" : Utf8(file.directory) + "/") + Utf8(file.name));
        SCOPED_TRACE(path);
        EXPECT_EQ(kelm::testing::ReadFileBytes(path), file.bytes);
    }
}

TEST_F(CdfsImageTest, PrimaryTreeCarriesTheJolietIdentifiers)
{
    // A reader without Joliet finds UCS-2 names in the primary tree: that is the format.
    const std::string image = kelm::testing::ReadFileBytes(s_path);
    const auto block = [&](DWORD address) {
        return std::span<const BYTE>(reinterpret_cast<const BYTE*>(image.data()) + address * kCdfsBlockLength,
                                     kCdfsBlockLength);
    };
    PVDSVDFRM primary{};
    PVDSVDFRM joliet{};
    ASSERT_TRUE(DecodeVolumeDescriptor(block(16), &primary));
    ASSERT_TRUE(DecodeVolumeDescriptor(block(17), &joliet));
    EXPECT_EQ(VolumeDescriptorType(block(18)), kDescriptorTerminator);
    EXPECT_EQ(primary.byType, kDescriptorPrimary);
    EXPECT_EQ(primary.root.dwExtent, joliet.root.dwExtent);
    EXPECT_EQ(primary.root.dwExtent, s_firstImage.layout.dwDirectories);

    DirectoryExtentReader reader(block(primary.root.dwExtent));
    DIRRECFRM record{};
    std::vector<std::string> names;
    while (reader.Next(&record) == DirectoryExtentReader::Step::Record)
        names.push_back(DecodeIdentifier(std::span<const BYTE>(record.byIdentifier, record.byIdLength), true));
    EXPECT_EQ(names, (std::vector<std::string>{std::string(1, '\0'), "\x01", "Zeta", "alpha", Cp932("表紙.html")}));

    // The identification block opens the system area, without Joliet links there.
    const auto identification = DecodeIdentification(block(0));
    ASSERT_TRUE(identification);
    EXPECT_EQ(identification->dwJolietPathTableSize, 0u);
    EXPECT_EQ(identification->dwCount, 0u);
    EXPECT_EQ(DecodeIdentification(block(1000))->dwCount, 1u);
}

}  // namespace
