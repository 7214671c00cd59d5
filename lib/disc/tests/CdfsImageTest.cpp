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
#include "lib/disc/tests/IsoListing.h"
#include "lib/disc/tests/TrackImage.h"
#include "platform/CodePage.h"
#include "platform/testing/TestSupport.h"

namespace {

using namespace kelm::disc;
using namespace kelm::disc::testing;
using kelm::disc::testing::TrackImage;
using kelm::disc::testing::TrackPlan;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;

/// The disc: a first track-at-once session at 0 (nested folders made out of name order,
/// 表紙.html, an empty file, a file of exactly one block) and a second at 1,000 that lists
/// the earlier files where they lie and adds a folder and a file.
class CdfsImageTest : public ::testing::Test {
protected:
    // Builds the disc once for the whole suite, since the tests only read it. The order matters:
    // the second plan needs the file addresses that writing the first one yields, and both
    // sessions go into the same `image` before it is saved as a single file.
    static void SetUpTestSuite()
    {
        s_dir = new kelm::testing::TempDir;
        TrackPlan& first = s_first;
        first = NestedTreePlan();
        first.directoryDate = kDirectoryDate;
        // SYSTEMTIME takes the weekday as its third member, so this is Friday 15 March 2024,
        // 09:30:45.670, and not the 5th. The xorriso check below expects exactly these digits.
        first.volumeDate = DateTimeLFromUtc(SYSTEMTIME{2024, 3, 5, 15, 9, 30, 45, 670});

        std::vector<BYTE> image;
        s_firstImage = WriteTrackImage(first, image);

        TrackPlan& second = s_second;
        // Starting from a copy keeps the first session's folders, files and dates, so the second
        // tree has to list all of them again besides its own additions.
        second = first;
        second.dwStart = 1000;
        second.label = "SECOND";
        second.dwCount = 1;
        // Runs before the new file is appended, so just the files already on the disc get an
        // existing address. The index pairs each file with the address recorded for it, so the
        // order of `files` must not change in between.
        for (size_t i = 0; i < second.files.size(); ++i)
            second.files[i].dwExistingAddress = s_firstImage.fileAddresses[i];
        second.directories.push_back("Zeta/new");
        second.files.push_back({"Zeta/new", Cp932("ソ.txt"), Pattern(9000, 4), kFileDate});
        // The same vector is passed again, so that block 1000 of the finished image is the start
        // of this session.
        s_secondImage = WriteTrackImage(second, image);

        s_path = s_dir->File("disc.iso");
        kelm::testing::WriteFileBytes(s_path, std::string(image.begin(), image.end()));
    }

    // The tools open the image by path in every test, so its folder can go only after the last
    // one.
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }

    // A missing tool fails the test instead of skipping it, and a fatal failure here keeps the
    // test body from running.
    void SetUp() override
    {
        for (const char* tool : {"isoinfo", "isovfy", "iso-info", "xorriso", "7z"})
            ASSERT_TRUE(kelm::testing::HaveProgram(tool)) << tool << " judges the image (scripts/packages.txt)";
    }

    // Error output is folded into the result because the callers search it for messages. A
    // non-zero exit code fails the test but still returns the text, so the later checks can show
    // what the tool said.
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
    // `-T 1000` makes isoinfo look for the descriptors relative to block 1000, which is how the
    // second session is reached in a plain image file.
    const Case cases[] = {{"first", "", "KELM BOOK VOLUME 001", s_firstImage.layout.dwVolumeSpaceSize},
                          {"second", "-T 1000", "SECOND", s_secondImage.layout.dwVolumeSpaceSize}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.session);
        const std::string output = Run("isoinfo -d " + std::string(c.options) + " -i " + ShellQuote(s_path));
        // The closing newline makes the match exact at the end: a label with anything after it
        // would fail.
        EXPECT_NE(output.find("Volume id: " + std::string(c.label) + "\n"), std::string::npos) << output;
        EXPECT_NE(output.find("Data preparer id: BRELLOW DAVRIN CO., LTD.\n"), std::string::npos) << output;
        EXPECT_NE(output.find("Logical block size is: 2048\n"), std::string::npos) << output;
        EXPECT_NE(output.find("Joliet with UCS level 3 found"), std::string::npos) << output;
        // The session's own blocks only, not the 1,000 before the second one.
        EXPECT_NE(output.find("Volume size is: " + std::to_string(c.volumeSpaceSize) + "\n"), std::string::npos)
            << output;
    }
    // The size counts from the session's start: an end at 1,200 would have to give 200.
    EXPECT_EQ(s_secondImage.layout.dwVolumeSpaceSize, s_secondImage.layout.dwEnd - 1000);
    // The two sizes must differ, or the loop above could pass with the same session read twice.
    EXPECT_NE(s_firstImage.layout.dwVolumeSpaceSize, s_secondImage.layout.dwVolumeSpaceSize);

    // iso-info finds the Joliet level; xorriso reads the 20-character label whole from the
    // primary descriptor, and its dates (hundredths from the milliseconds).
    const std::string isoInfo = Run("iso-info -i " + ShellQuote(s_path));
    EXPECT_NE(isoInfo.find("Joliet Level: 3"), std::string::npos) << isoInfo;
    EXPECT_NE(isoInfo.find("Volume      : KELM BOOK VOLUME 001"), std::string::npos) << isoInfo;
    const std::string pvd = Run("xorriso -indev " + ShellQuote(s_path) + " -pvd_info");
    // The date is 2024-03-15 09:30:45 followed by 67 hundredths, from 670 milliseconds. Sixteen
    // zeros are how ISO 9660 writes a date that is not specified.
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
        // The expected listing comes from the plan and from the addresses the writer reported, so
        // each tool's own reading is compared with what was meant to be written.
        const Listing expected = Expected(c.plan, c.image);

        const Listing isoinfo = IsoinfoListing(Run("isoinfo -J -l " + std::string(c.isoinfo) + " -i " + ShellQuote(s_path)));
        EXPECT_EQ(Describe(isoinfo), Describe(As(expected, true, true, false, AsIsoinfoPrints, all)));

        // `-load` stands after `-indev`, so xorriso swaps the session on the drive it has just
        // opened, before `-find` walks the tree.
        const std::string find = "xorriso -indev " + ShellQuote(s_path) + " " + c.xorriso + " -find / -exec ";
        // Two walks are needed because `lsdl` shows no block addresses; `report_lba` supplies them
        // and the listing joins both outputs.
        const Listing xorriso = XorrisoListing(Run(find + "lsdl --"), Run(find + "report_lba --"));
        Listing expectedXorriso = As(expected, true, true, false, same, all);
        // Clears the same fields on the expected side, so folders are compared by path and kind
        // while files keep their full comparison.
        for (auto& [path, entry] : expectedXorriso)
            if (entry.directory) entry = Listed{true, 0, 0, ""};  // lsdl gives folders no size
        EXPECT_EQ(Describe(xorriso), Describe(expectedXorriso));
    }

    // iso-info reads the first session: exact names, addresses, sizes and dates (in UTC).
    const auto whole = [](const std::string& path, const Listed& entry) {
        // The same filter is applied to the tool's output and to the expected listing; using it on
        // one side alone would leave entries without a partner.
        return ShowsWholeDirectoryNames(path, entry.directory);
    };
    const Listing isoInfo = IsoInfoListing(Run("iso-info -l " + ShellQuote(s_path)));
    Listing shown;
    for (const auto& [path, entry] : isoInfo)
        if (whole(path, entry)) shown[path] = entry;
    const Listing expected = As(Expected(s_first, s_firstImage), true, true, true, same, whole);
    EXPECT_EQ(Describe(shown), Describe(expected));
    // Were the filter to drop this name, it would vanish from both sides and the comparison would
    // still hold, so its presence is checked by itself.
    EXPECT_TRUE(shown.count("/" + Utf8(Cp932("表紙.html")))) << Describe(shown);
}

TEST_F(CdfsImageTest, SevenZipExtractsEveryFileWhole)
{
    kelm::testing::TempDir out;
    // 7z unpacks into the current folder, hence the `cd`; the image path must therefore also hold
    // from there.
    Run("cd " + ShellQuote(out.Path()) + " && 7z x -y " + ShellQuote(s_path));
    for (const std::string& folder : s_first.directories)
        EXPECT_TRUE(RunCommand("test -d " + ShellQuote(out.File(Utf8(folder)))).exitCode == 0) << Utf8(folder);
    for (const auto& file : s_first.files) {
        // Files in the root have an empty directory and get no separator in front of their name.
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
    // A view into `image`, not a copy. With blocks of 2,048 bytes, block 16 begins at byte 32,768.
    const auto block = [&](DWORD address) {
        return std::span<const BYTE>(reinterpret_cast<const BYTE*>(image.data()) + address * kCdfsBlockLength,
                                     kCdfsBlockLength);
    };
    PVDSVDFRM primary{};
    PVDSVDFRM joliet{};
    // The first session starts at 0, so its descriptors follow the 16 blocks of the system area:
    // primary, Joliet, then the terminator.
    ASSERT_TRUE(DecodeVolumeDescriptor(block(16), &primary));
    ASSERT_TRUE(DecodeVolumeDescriptor(block(17), &joliet));
    EXPECT_EQ(VolumeDescriptorType(block(18)), kDescriptorTerminator);
    EXPECT_EQ(primary.byType, kDescriptorPrimary);
    // Both descriptors point at one and the same root, which is why the primary tree shows the
    // Joliet names.
    EXPECT_EQ(primary.root.dwExtent, joliet.root.dwExtent);
    EXPECT_EQ(primary.root.dwExtent, s_firstImage.layout.dwDirectories);

    // The reader is given a single block, so the root has to fit into it for the list of names to
    // be complete.
    DirectoryExtentReader reader(block(primary.root.dwExtent));
    DIRRECFRM record{};
    std::vector<std::string> names;
    while (reader.Next(&record) == DirectoryExtentReader::Step::Record)
        names.push_back(DecodeIdentifier(std::span<const BYTE>(record.byIdentifier, record.byIdLength), true));
    // The first two identifiers are the single bytes 0 and 1, for the folder itself and its
    // parent; the first needs the counted constructor, as a literal would end at the zero. The
    // others are in code order: 'Z' (0x5A) comes before 'a' (0x61), and the Japanese name is last.
    EXPECT_EQ(names, (std::vector<std::string>{std::string(1, '\0'), "\x01", "Zeta", "alpha", Cp932("表紙.html")}));

    // The identification block opens the system area, without Joliet links there.
    const auto identification = DecodeIdentification(block(0));
    ASSERT_TRUE(identification);
    EXPECT_EQ(identification->dwJolietPathTableSize, 0u);
    EXPECT_EQ(identification->dwCount, 0u);
    // Block 1000 opens the second session and carries the count of 1 set in its plan, against 0 in
    // the first.
    EXPECT_EQ(DecodeIdentification(block(1000))->dwCount, 1u);
}

}  // namespace
