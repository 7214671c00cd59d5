// Replacing a project's three files: a move refused at any file leaves the old project whole
// (each file byte for byte, nothing left beside them); once nothing stands in the way the new
// project takes all three names.
#include "lib/book/ProjectWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "lib/book/tests/RawProjectFiles.h"
#include "platform/testing/TestSupport.h"

namespace {

using kelm::book::BookStatus;
using kelm::book::Existing;
using kelm::book::ProjectFileNames;
using kelm::book::ProjectWriter;
using kelm::book::testing::SnapshotDirectory;
using kelm::testing::ReadFileBytes;
using kelm::testing::TempDir;
using kelm::testing::WriteFileBytes;

const ProjectFileNames kNames{"Ncc.imdn", "ImdPhrInfo.imph", "ImdTxtTabl.imtt"};

/// A new project of one section and one phrase under work names in folder.
BookStatus WriteNewProject(ProjectWriter& writer, const std::string& folder)
{
    BookStatus status = writer.Create(CString((folder + "/").c_str()), kNames);
    DWORD name = IMD_NO_TEXT;
    if (status == BookStatus::Ok) status = writer.AppendText("a000001.wav", &name);
    IMD_PHRASE_DATA phrase{};
    phrase.iOwnID = 1;
    phrase.dwEnd = 1000;
    phrase.dwAudioNameOfs = name;
    phrase.dwPageTextOfs = phrase.dwPhraseStrOfs = IMD_NO_TEXT;
    if (status == BookStatus::Ok) status = writer.WritePhrase(1, phrase);
    IMD_SECTION_DATA section{};
    section.iOwnID = section.iLevel = 1;
    section.iFirstPhrID = section.iLastPhrID = 1;
    section.dwPhraseCount = 1;
    section.dwDuration = 1000;
    section.iMaxPage = -1;
    section.dwHeadingOfs = section.dwSecondOfs = section.dwThirdOfs = IMD_NO_TEXT;
    if (status == BookStatus::Ok) status = writer.WriteSection(1, section);
    IMD_PROJECT_DATA header = kelm::book::NewProjectData();
    header.iFirstSecID = header.iLastSecID = 1;
    header.dwSectionCount = 1;
    writer.SetHeader(header);
    return status;
}

TEST(ProjectWriterTest, AMoveRefusedAtAnyFileKeepsTheOldProjectWhole)
{
    struct Case {
        const char* held;   ///< the final name held open without delete sharing ("" none)
        const char* stale;  ///< an aside file an interrupted commit left ("" none)
    };
    const Case cases[] = {
        {"ImdTxtTabl.imtt", ""},  // the first move
        {"ImdPhrInfo.imph", ""},  // after the text table was replaced
        {"Ncc.imdn", ""},         // after both side files were replaced
        {"", "~ImdPhrInfo.imph.bak"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.held) + c.stale);
        TempDir dir;
        WriteFileBytes(dir.File("Ncc.imdn"), std::string(212, 'n'));
        WriteFileBytes(dir.File("ImdPhrInfo.imph"), std::string(88, 'p'));
        WriteFileBytes(dir.File("ImdTxtTabl.imtt"), "old texts");
        if (*c.stale) WriteFileBytes(dir.File(c.stale), "the only copy");
        const auto before = SnapshotDirectory(dir.Path());

        kelm::platform::FileHandle held;
        if (*c.held)
            held.Reset(CreateFileA(dir.File(c.held).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ProjectWriter writer;
        ASSERT_EQ(WriteNewProject(writer, dir.Path()), BookStatus::Ok);
        EXPECT_EQ(writer.Commit(Existing::Replace), BookStatus::Write);
        EXPECT_EQ(SnapshotDirectory(dir.Path()), before);

        // Nothing in the way: the new project takes all three names.
        held.Reset();
        if (*c.stale) std::remove(dir.File(c.stale).c_str());
        ASSERT_EQ(WriteNewProject(writer, dir.Path()), BookStatus::Ok);
        EXPECT_EQ(writer.Commit(Existing::Replace), BookStatus::Ok);
        const kelm::book::testing::WalkResult walk = kelm::book::testing::WalkRawProject(dir.Path());
        EXPECT_EQ(walk.Faults(), "");
        EXPECT_EQ(walk.Order(), "S1[1]");
        EXPECT_EQ(SnapshotDirectory(dir.Path()).size(), 3u);
    }
}

}  // namespace
