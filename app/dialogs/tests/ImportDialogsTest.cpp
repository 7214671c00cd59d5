// The import family's source files, and the read-only guard's listing and clearing on real
// files.
#include "app/dialogs/ImportDialogs.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/dialogs/tests/DialogSession.h"
#include "platform/WinFile.h"
#include "platform/testing/TestSupport.h"
#include "plugins/resources-en/KvrIds.h"

using kelm::dialogs::testing::DialogSession;
using kelm::testing::TempDir;

namespace {

std::vector<std::string> Texts(const std::vector<CString>& list)
{
    std::vector<std::string> texts;
    for (const CString& item : list) texts.emplace_back(static_cast<LPCSTR>(item));
    return texts;
}

bool ReadOnly(const std::string& path) { return (GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY) != 0; }

}  // namespace

TEST(CImportProgTest, SourceFiles)
{
    struct Case {
        const char* text;
        bool list;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"\"/books/my book/ncc.html\"", false, {"/books/my book/ncc.html"}},
        {"/books/a/ncc.html", false, {"/books/a/ncc.html"}},
        {"a.wav  \"b c.wav\" d.mp3", true, {"a.wav", "b c.wav", "d.mp3"}},
        {"", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CImportProgDaisy dialog;
        if (c.list)
            dialog.SetSourceFileList(c.text);
        else
            dialog.SetSourceFile(c.text);
        EXPECT_EQ(Texts(dialog.GetSourceFiles()), c.files);
    }
    CImportProgDaisy daisy;
    EXPECT_TRUE(daisy.m_bAudioConvert);
    EXPECT_TRUE(daisy.m_bPageConvert);
    EXPECT_FALSE(daisy.m_bAutoStart);
}

TEST(CReadOnlyClearDlgTest, ListsTheFolderReadOnlyFilesAndNothingBelow)
{
    TempDir folder;
    for (const char* name : {"ncc.html", "a.smil", "b.mp3", "c.wav"})
        kelm::testing::WriteFileBytes(folder.File(name), "x");
    ASSERT_TRUE(CreateDirectoryA(folder.File("BackUp").c_str(), nullptr));
    kelm::testing::WriteFileBytes(folder.File("BackUp/old.imdn"), "x");
    for (const char* name : {"a.smil", "c.wav", "BackUp/old.imdn"})
        ASSERT_TRUE(SetFileAttributesA(folder.File(name).c_str(), FILE_ATTRIBUTE_READONLY));

    DialogSession s;
    CReadOnlyClearDlg dialog;
    EXPECT_EQ(dialog.CollectReadOnlyFiles(folder.Path().c_str()), 2);
    std::vector<std::string> files = Texts(dialog.GetFiles());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{folder.File("a.smil"), folder.File("c.wav")}));
    // A trailing separator changes nothing.
    EXPECT_EQ(dialog.CollectReadOnlyFiles((folder.Path() + "/").c_str()), 2);

    // The run clears them by itself and ends with OK; the subfolder is left alone.
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_FALSE(ReadOnly(folder.File("a.smil")));
    EXPECT_FALSE(ReadOnly(folder.File("c.wav")));
    EXPECT_TRUE(ReadOnly(folder.File("BackUp/old.imdn")));
    EXPECT_EQ(dialog.CollectReadOnlyFiles(folder.Path().c_str()), 0);
    SetFileAttributesA(folder.File("BackUp/old.imdn").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(CReadOnlyClearDlgTest, AFolderThatYieldsNoFileGivesMinusOne)
{
    TempDir folder;
    CReadOnlyClearDlg dialog;
    EXPECT_EQ(dialog.CollectReadOnlyFiles(folder.File("missing").c_str()), -1);
    ASSERT_TRUE(CreateDirectoryA(folder.File("empty").c_str(), nullptr));
    // An empty folder still yields itself and its parent, which are folders: no file.
    EXPECT_EQ(dialog.CollectReadOnlyFiles(folder.File("empty").c_str()), 0);
    EXPECT_TRUE(dialog.GetFiles().empty());
}
