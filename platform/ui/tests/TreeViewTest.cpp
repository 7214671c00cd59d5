// The folder tree on a folder the test makes: what it lists (folders only, in byte order,
// CP932 names, nothing CP932 cannot hold), where each key moves the selection and which
// moves tell the parent, and what a path it is asked to select ends on.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "platform/testing/TestSupport.h"
#include "platform/ui/TreeView.h"
#include "platform/ui/WinUI.h"
#include "platform/ui/tests/UiTestSupport.h"

namespace fs = std::filesystem;

namespace {

int g_notices = 0;

LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NOTIFY && reinterpret_cast<const NMHDR*>(lParam)->code == TVN_SELCHANGEDA) ++g_notices;
    return DefWindowProcA(window, message, wParam, lParam);
}

/// A tree in a parent that counts its selection notices, over a temporary folder holding
/// "b" (with "deep"), "a" (with "a1" and "a2"), "録音", a name CP932 cannot hold, and a file.
class TreeViewTest : public kelm::uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        for (const char* folder : {"b/deep", "a/a2", "a/a1", "録音", "\xF0\x9F\x8E\xA4 mic"})
            fs::create_directories(fs::path(temp.Path()) / fs::u8path(folder));
        std::ofstream(temp.File("file.txt")) << "not a folder";
        const HWND parent = kelm::uitest::MakeForeground("TreeViewTestParent", &ParentProc, 300, 300);
        tree = CreateWindowExA(0, WC_TREEVIEWA, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 200, 200, parent,
                               reinterpret_cast<HMENU>(7), nullptr, nullptr);
        ASSERT_NE(tree, nullptr);
        g_notices = 0;
    }

    /// The test folder's own path with `below` (UTF-8) as CP932.
    std::string Path(const std::string& below = "") const
    {
        return kelm::platform::Utf8ToCp932(below.empty() ? temp.Path() : temp.Path() + "/" + below);
    }
    /// The selected folder relative to the test folder, UTF-8 ("" for the folder itself).
    std::string Selected() const
    {
        const std::string path = kelm::platform::Cp932ToUtf8(kelm::ui::FolderTreePath(tree));
        if (path.rfind(temp.Path(), 0) != 0) return path;
        return path.size() == temp.Path().size() ? "" : path.substr(temp.Path().size() + 1);
    }
    void Press(UINT key) { SendMessageA(tree, WM_KEYDOWN, key, 0); }

    kelm::testing::TempDir temp;
    HWND tree = nullptr;
};

TEST_F(TreeViewTest, ListsFoldersOnlyInByteOrderWithoutNamesCp932CannotHold)
{
    ASSERT_TRUE(kelm::ui::FolderTreeSelect(tree, Path()));
    Press(VK_RIGHT);
    // Only the way down to the test folder is open: its items are the rows at their depth.
    const std::string indent(2 * kelm::ui::FolderTreeSelection(tree).size(), ' ');
    std::vector<std::string> shown;
    for (const std::string& row : kelm::ui::FolderTreeRows(tree))
        if (row.find_first_not_of(' ') == indent.size()) shown.push_back(row.substr(indent.size()));
    const std::vector<std::string> expected = {"-a *", "-b", "-" + kelm::platform::Utf8ToCp932("録音")};
    EXPECT_EQ(shown, expected);
}

TEST_F(TreeViewTest, KeysMoveTheSelectionAndEachMoveTellsTheParentOnce)
{
    struct Step {
        UINT key;
        const char* selected;  // relative to the test folder
        int notices;
    };
    const Step steps[] = {
        {VK_RIGHT, "a/a1", 1}, {VK_DOWN, "a/a2", 1},
        {VK_RIGHT, "a/a2", 0},  // nothing to open: no move
        {VK_UP, "a/a1", 1},    {VK_LEFT, "a", 1},
        {VK_DOWN, "a/a1", 1},  // "a" stays open when Left leaves its item
        {VK_LEFT, "a", 1},     {VK_LEFT, "", 1},      // "a" closed on the way up
        {VK_DOWN, "a", 1},     {VK_DOWN, "b", 1},     {VK_RIGHT, "b/deep", 1}, {VK_LEFT, "b", 1},
        {VK_UP, "a", 1},       {VK_HOME, "/", 1},     {VK_UP, "/", 0},
        {VK_LEFT, "/", 0},     // the root closes and stays
    };
    ASSERT_TRUE(kelm::ui::FolderTreeSelect(tree, Path("a")));
    g_notices = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.key) + " to " + step.selected);
        Press(step.key);
        EXPECT_EQ(Selected(), step.selected);
        EXPECT_EQ(g_notices, step.notices);
        g_notices = 0;
    }
    // The root closed: it is the only item, so End stays on it; opened again, End goes to
    // the last item shown.
    Press(VK_END);
    EXPECT_EQ(kelm::ui::FolderTreeRows(tree), std::vector<std::string>{"-/ *"});
    Press(VK_RIGHT);
    Press(VK_END);
    const std::vector<std::string> rows = kelm::ui::FolderTreeRows(tree);
    ASSERT_GT(rows.size(), 1u);
    EXPECT_EQ(rows.back().substr(rows.back().size() - 2), " *");
}

TEST_F(TreeViewTest, SelectingAPathEndsOnItsDeepestListableFolder)
{
    struct Case {
        std::string path;
        BOOL whole;
        const char* selected;
    };
    const Case cases[] = {
        {Path("a/a2"), TRUE, "a/a2"},
        {Path("録音"), TRUE, "録音"},
        {kelm::platform::Utf8ToCp932(temp.Path() + "\\b\\deep"), TRUE, "b/deep"},
        {Path("a/../b/./deep/"), TRUE, "b/deep"},
        {Path("a/missing/deeper"), FALSE, "a"},
        {Path("file.txt"), FALSE, ""},
        {"/", TRUE, "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(kelm::ui::FolderTreeSelect(tree, c.path), c.whole);
        EXPECT_EQ(Selected(), c.selected);
    }
    EXPECT_FALSE(kelm::ui::FolderTreeSelect(nullptr, "/"));
    EXPECT_TRUE(kelm::ui::FolderTreeSelection(nullptr).empty());
}

TEST_F(TreeViewTest, AFolderThatVanishedStaysSelectedAndOpensEmpty)
{
    ASSERT_TRUE(kelm::ui::FolderTreeSelect(tree, Path("b")));
    fs::remove_all(fs::path(temp.Path()) / "b");
    g_notices = 0;
    Press(VK_RIGHT);
    EXPECT_EQ(Selected(), "b");
    EXPECT_EQ(g_notices, 0);
    EXPECT_EQ(kelm::ui::FolderTreeSelection(tree).back(), "b");
    Press(VK_DOWN);  // the next folder is still there to move to
    EXPECT_EQ(Selected(), "録音");
}

}  // namespace
