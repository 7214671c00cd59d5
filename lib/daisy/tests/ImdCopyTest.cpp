// The project copy: a project whose audio lies in another folder (one name in two folders,
// a name reaching out of its audio folder) copied into a folder of its own; the source byte
// for byte unchanged, also when the copy is cancelled at any point or fails; damaged
// project files refused; and the sizes GetDirSize gives for progress.
#include "lib/daisy/CDaisyImport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "lib/book/CIntermediateBook.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "lib/daisy/tests/ConversionTesting.h"
#include "platform/CodePage.h"
#include "platform/WinFile.h"
#include "platform/testing/TestSupport.h"

using kelm::book::testing::FixtureBook;
using kelm::book::testing::FixtureSection;
using kelm::book::testing::Phrase;
using kelm::book::testing::SnapshotDirectory;
using kelm::book::testing::WriteFixtureProject;
using kelm::testing::HaveProgram;
using kelm::testing::MakeAudio;
using kelm::testing::MakeEmptyProject;
using kelm::testing::ProjectTable;
using kelm::testing::ReadFileBytes;
using kelm::testing::ReadProjectTable;
using kelm::testing::RecordingSink;
using kelm::testing::TempDir;
using kelm::testing::WriteFileBytes;
namespace fs = std::filesystem;

namespace {

using Snapshot = std::map<std::string, std::map<std::string, std::string>>;

class ImdCopyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveProgram("sox")) GTEST_SKIP() << "sox makes the audio";
        // The audio folder lies beside the project; "../shared.wav" reaches out of it, and
        // "a.wav" is in it twice, in two folders.
        fs::create_directories(m_media + "/sub");
        ASSERT_TRUE(MakeAudio(m_media + "/a.wav", 3, 440));
        ASSERT_TRUE(MakeAudio(m_media + "/sub/a.wav", 3, 550));
        ASSERT_TRUE(MakeAudio(m_dir.File("shared.wav"), 3, 660));
        FixtureBook book;
        book.audioDir = kelm::platform::Utf8ToCp932(m_media + "/");
        FixtureSection first;
        first.heading = "One";
        first.copyRight = 0x2;
        first.phrases = {Phrase(0, 1000, "a.wav"), Phrase(1000, 2000, "sub/a.wav", IMD_PHRASE_GROUP),
                         Phrase(2000, 3000, "a.wav", IMD_PAGE_NORMAL | 7)};
        FixtureSection second;
        second.level = 2;
        second.heading = "Two";
        second.phrases = {Phrase(0, 2500, "../shared.wav"), Phrase(500, 1500, "sub/a.wav")};
        book.sections = {first, second};
        fs::create_directories(m_project);
        WriteFixtureProject(m_project, book);
        MakeEmptyProject(m_copy);
    }

    std::string ProjectPath() const { return m_project + "/Ncc.imdn"; }
    std::string CopyPath() const { return m_copy + "/Ncc.imdn"; }

    /// Every file of the source: the project folder, the audio folders and the file beside.
    Snapshot SourceFiles() const
    {
        Snapshot files;
        for (const std::string& folder : {m_project, m_media, m_media + "/sub"}) files[folder] = SnapshotDirectory(folder);
        files["shared"] = {{"shared.wav", ReadFileBytes(m_dir.File("shared.wav"))}};
        return files;
    }

    int Copy(RecordingSink& sink, int synchronous = 1)
    {
        CDaisyImport importer(&sink);
        const int started = importer.ImdCopy(ProjectPath().c_str(), CopyPath().c_str(), synchronous);
        return synchronous == 1 ? started : sink.WaitForFinish();
    }
    /// A copy whose n-th write fails; false when the copy made fewer writes.
    bool CopyFailingWrite(int n, int& result)
    {
        RecordingSink sink;
        kelm::platform::FailNthWrite failure(n);
        result = Copy(sink);
        return failure.Fired();
    }

    TempDir m_dir;
    const std::string m_project = m_dir.File("project");
    const std::string m_media = m_dir.File("media");
    const std::string m_copy = m_dir.File("copy");
};

TEST_F(ImdCopyTest, CopyHoldsItsOwnAudioAndLeavesTheSourceUnchanged)
{
    const Snapshot before = SourceFiles();
    const ProjectTable source = ReadProjectTable(m_project);
    ASSERT_EQ(source.faults, "");
    RecordingSink sink;
    ASSERT_EQ(Copy(sink, 0), DACV_ERR_SUCCESS);
    EXPECT_TRUE(SourceFiles() == before);

    // The copy plays the same audio from its own folder, under names of their own.
    const ProjectTable copy = ReadProjectTable(m_copy);
    EXPECT_EQ(copy.faults, "");
    EXPECT_EQ(copy.audioDir, "");
    EXPECT_EQ(copy.sections, source.sections);
    for (const std::string& path : copy.audioPaths) EXPECT_EQ(fs::path(path).parent_path(), m_copy) << path;
    std::vector<std::string> names;
    for (const std::string& path : copy.audioPaths) names.push_back(fs::path(path).filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"a.wav", "a_2.wav", "a.wav", "shared.wav", "a_2.wav"}));
    // Copyright marks gain 8 and keep theirs.
    EXPECT_EQ(copy.copyRights, (std::vector<uint32_t>{0x2 | 0x8, 0x8}));

    CIntermediateBook project;
    ASSERT_EQ(project.ImdParseNcc(CopyPath().c_str(), 0), 0);
    DWORD low = 0;
    DWORD high = 0;
    ASSERT_TRUE(project.GetTotalAudioSize(&low, &high));
    EXPECT_EQ(low, fs::file_size(m_media + "/a.wav") + fs::file_size(m_media + "/sub/a.wav") +
                       fs::file_size(m_dir.File("shared.wav")));
    EXPECT_EQ(project.GetItemInfo()->dwPhrases, 5u);
    const std::vector<int> progress = sink.Progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), -1);
    EXPECT_EQ(progress.back(), DACV_PROGRESS_TOTAL);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST_F(ImdCopyTest, CancelledAtAnyPointLeavesTheSourceUnchanged)
{
    const Snapshot before = SourceFiles();
    const std::string emptyTarget = ReadFileBytes(CopyPath());
    for (int at = 1;; ++at) {
        SCOPED_TRACE(at);
        RecordingSink sink;
        CDaisyImport importer(&sink);
        int reports = 0;
        sink.onProgress = [&](int done) {
            if (done >= 0 && ++reports == at) importer.Cancel();
        };
        ASSERT_EQ(importer.ImdCopy(ProjectPath().c_str(), CopyPath().c_str(), 0), 0);
        const int result = sink.WaitForFinish();
        EXPECT_TRUE(SourceFiles() == before);
        if (result == DACV_ERR_SUCCESS) {
            EXPECT_GT(at, 3);
            break;
        }
        ASSERT_EQ(result, DACV_ERR_CANCELED);
        // The target's project is replaced only by a whole copy.
        EXPECT_EQ(ReadFileBytes(CopyPath()), emptyTarget);
        fs::remove_all(m_copy);
        MakeEmptyProject(m_copy);
    }
}

TEST_F(ImdCopyTest, FailuresAreReportedAndLeaveTheSourceUnchanged)
{
    const Snapshot before = SourceFiles();
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        fs::remove_all(m_copy);
        MakeEmptyProject(m_copy);
        int result = 0;
        const bool fired = CopyFailingWrite(n, result);
        EXPECT_TRUE(SourceFiles() == before);
        if (!fired) {
            EXPECT_EQ(result, DACV_ERR_SUCCESS);
            break;
        }
        EXPECT_EQ(result, DACV_ERR_WRITE);
        // The target's project is the empty one or the whole copy, never half of it.
        const ProjectTable copy = ReadProjectTable(m_copy);
        EXPECT_EQ(copy.faults, "");
        EXPECT_TRUE(copy.sections.empty() || copy.sections == ReadProjectTable(m_project).sections);
    }
    // An audio file that is gone.
    fs::remove_all(m_copy);
    MakeEmptyProject(m_copy);
    fs::remove(m_media + "/sub/a.wav");
    RecordingSink sink;
    CDaisyImport importer(&sink);
    EXPECT_EQ(importer.ImdCopy(ProjectPath().c_str(), CopyPath().c_str(), 1), DACV_ERR_READ);
    ASSERT_EQ(importer.GetWarnings().size(), 1u);
    EXPECT_NE(importer.GetWarnings()[0].find("sub/a.wav"), std::string::npos);
}

TEST_F(ImdCopyTest, AFailedWriteAtAnyPointKeepsTheTargetsProjectFilesByteForByte)
{
    // The three files of the target's old project, byte for byte, and no work file of the
    // copy beside them; or, once no write fails, the whole copy.
    const auto projectFiles = [&] {
        std::map<std::string, std::string> files;
        for (const auto& [name, bytes] : SnapshotDirectory(m_copy))
            if (name.rfind("Ncc.imdn", 0) == 0 || name.find(".imph") != std::string::npos ||
                name.find(".imtt") != std::string::npos || name.find(".$$$") != std::string::npos)
                files[name] = bytes;
        return files;
    };
    const auto oldTarget = projectFiles();
    int failures = 0;
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        int result = 0;
        const bool fired = CopyFailingWrite(n, result);
        if (!fired) {
            EXPECT_EQ(result, DACV_ERR_SUCCESS);
            break;
        }
        ++failures;
        EXPECT_EQ(result, DACV_ERR_WRITE);
        EXPECT_EQ(projectFiles(), oldTarget);
    }
    // Writes of the audio and of every record of the three files failed in turn.
    EXPECT_GT(failures, 10);
    const kelm::book::testing::WalkResult walk = kelm::book::testing::WalkRawProject(m_copy);
    EXPECT_EQ(walk.Faults(), "");
    EXPECT_EQ(walk.Order(), kelm::book::testing::WalkRawProject(m_project).Order());
    for (const auto& [name, bytes] : projectFiles()) EXPECT_EQ(name.find(".$$$"), std::string::npos) << name;
}

TEST_F(ImdCopyTest, DamagedProjectFilesAreRefusedWithoutHarm)
{
    const std::string original = ReadFileBytes(ProjectPath());
    const std::string emptyTarget = ReadFileBytes(CopyPath());
    struct Case {
        const char* name;
        uint32_t offset;
        uint32_t value;
        size_t cutTo;  ///< 0: not cut
    };
    const Case cases[] = {
        {"magic", 0, 0x12345678, 0},         {"header size 0", 4, 0, 0},
        {"header size 100", 4, 100, 0},      {"header size huge", 4, 0x7FFFFFF0, 0},
        {"section size 0", 8, 0, 0},         {"section size below the copyright word", 8, 20, 0},
        {"section size huge", 8, 0xFFFFFFF0, 0}, {"phrase size 0", 12, 0, 0},
        {"header cut short", 0, kelm::book::testing::kMagic, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string damaged = original;
        kelm::book::testing::PutLe32(damaged, c.offset, c.value);
        if (c.cutTo) damaged.resize(c.cutTo);
        WriteFileBytes(ProjectPath(), damaged);
        RecordingSink sink;
        EXPECT_EQ(Copy(sink), DACV_ERR_SOURCE);
        EXPECT_EQ(ReadFileBytes(ProjectPath()), damaged);
        EXPECT_EQ(ReadFileBytes(CopyPath()), emptyTarget);
    }
    // A section record cut short at the end (a write that did not finish) is left out.
    WriteFileBytes(ProjectPath(), original + std::string(30, '\x7F'));
    RecordingSink sink;
    ASSERT_EQ(Copy(sink), DACV_ERR_SUCCESS);
    EXPECT_EQ(ReadFileBytes(CopyPath()).size(), original.size());
    EXPECT_EQ(ReadProjectTable(m_copy).faults, "");
}

TEST_F(ImdCopyTest, TargetHoldingAProjectOrBeingTheSourcesFolderIsRefused)
{
    // A copy never replaces a project that holds sections.
    WriteFixtureProject(m_copy, kelm::book::testing::SimpleBook({1}));
    const auto target = SnapshotDirectory(m_copy);
    RecordingSink sink;
    EXPECT_EQ(Copy(sink), DACV_ERR_WRITE);
    EXPECT_TRUE(SnapshotDirectory(m_copy) == target);
    const Snapshot before = SourceFiles();
    CDaisyImport importer(&sink);
    EXPECT_EQ(importer.ImdCopy(ProjectPath().c_str(), (m_project + "/./Ncc.imdn").c_str(), 1), DACV_ERR_WRITE);
    EXPECT_TRUE(SourceFiles() == before);
    EXPECT_EQ(importer.ImdCopy("", CopyPath().c_str(), 1), -1);
}

TEST(GetDirSizeTest, ProjectsCountTheirStoredAudioElseEveryFileOfTheirFolder)
{
    TempDir dir;
    const std::string plain = dir.File("plain");
    fs::create_directories(plain + "/inner");
    WriteFileBytes(plain + "/one", std::string(10, 'x'));
    WriteFileBytes(plain + "/two.wav", std::string(5000, 'y'));
    WriteFileBytes(plain + "/empty", "");
    WriteFileBytes(plain + "/inner/deep", std::string(777, 'z'));  // below: not counted
    const auto sizeOf = [](const std::string& path) {
        CKelmQwords size;
        EXPECT_EQ(CDaisyImport::GetDirSize(path.c_str(), size), 1);
        return (uint64_t{size.m_qwValue.dwHigh} << 32) | size.m_qwValue.dwLow;
    };
    // Any path but a project's: the files of its folder, each with 2,048 bytes more.
    EXPECT_EQ(sizeOf(plain + "/ncc.html"), 10u + 5000u + 0u + 3 * 2048u);
    EXPECT_EQ(sizeOf(plain + "\\ncc.html"), 10u + 5000u + 3 * 2048u);

    // A project whose audio size is stored: that and its three files.
    const std::string project = dir.File("project");
    MakeEmptyProject(project);
    WriteFileBytes(project + "/a000001.wav", std::string(4096, 'a'));
    uint64_t projectFiles = 0;
    for (const char* name : {"Ncc.imdn", "ImdPhrInfo.imph", "ImdTxtTabl.imtt"}) projectFiles += fs::file_size(project + "/" + name);
    // Not yet known (0): the project's files and then every file of its audio folder.
    EXPECT_EQ(sizeOf(project + "/Ncc.imdn"), projectFiles + projectFiles + 4096 + 4 * 2048);
    {
        CIntermediateBook book;
        ASSERT_EQ(book.ImdParseNcc((project + "/Ncc.imdn").c_str(), 0), 0);
        ASSERT_TRUE(book.SetTotalAudioSize(0x10, 0x1));  // beyond 32 bits
        ASSERT_EQ(book.EndParseNcc(), 0);
    }
    projectFiles = 0;
    for (const char* name : {"Ncc.imdn", "ImdPhrInfo.imph", "ImdTxtTabl.imtt"}) projectFiles += fs::file_size(project + "/" + name);
    EXPECT_EQ(sizeOf(project + "/Ncc.imdn"), 0x100000010u + projectFiles);
}

}  // namespace
