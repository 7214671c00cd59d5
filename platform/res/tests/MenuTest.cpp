// Menu objects: the fixture's main menu loaded and read both ways, states changed and read
// back, menus built by code, destroyed menus refused, and CMenu over them.
#include "platform/res/Menu.h"

#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "platform/res/tests/ResourceTestSupport.h"

namespace kelm::res {
namespace {

using testing::FixtureModule;

// The value the menu calls return when there is no such item or menu. GetMenuItemID returns it for
// a popup as well, so by itself it does not mean failure there.
constexpr UINT kNoItem = 0xFFFFFFFFu;

// Each test starts from a freshly loaded main menu, so states changed in one do not reach the
// next.
class MenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        menu = LoadMenuA(fixture.Get(), MAKEINTRESOURCE(IDM_MAIN));
        ASSERT_NE(menu, nullptr) << GetLastError();
    }
    void TearDown() override
    {
        // A test may have destroyed the menu already, and a second destroy would fail.
        if (IsMenu(menu)) DestroyMenu(menu);
        // One test makes the plug-in the resource module; this undoes it before the plug-in is
        // unloaded.
        AfxSetResourceHandle(nullptr);
    }

    // Cuts texts at 127 bytes, which is enough for the fixture's items. An item that is not found
    // gives an empty text.
    std::string TextAt(HMENU of, int position)
    {
        char buffer[128];
        const int length = GetMenuStringA(of, static_cast<UINT>(position), buffer, sizeof buffer, MF_BYPOSITION);
        return std::string(buffer, static_cast<size_t>(length));
    }

    FixtureModule fixture{"ResFixture"};
    HMENU menu = nullptr;
};

TEST_F(MenuTest, TreeReadsBackByPosition)
{
    // Each row: the path of positions, the text, the command (kNoItem for a popup) and the state.
    struct Row {
        std::vector<int> path;
        const char* text;
        UINT id;
        UINT state;
    };
    // A popup's state carries its number of items in the second byte: &File with four items is
    // MF_POPUP | 0x400. A plain item's state is its flags alone.
    const Row rows[] = {
        {{0}, "&File", kNoItem, MF_POPUP | (4u << 8)},
        {{0, 0}, "&Open...\tCtrl+O", ID_FILE_OPEN, 0},
        {{0, 1}, "&Save\tCtrl+S", ID_FILE_SAVE, MF_GRAYED},
        {{0, 2}, "", 0, MF_SEPARATOR},
        {{0, 3}, "E&xit", ID_APP_EXIT, 0},
        {{1}, "&Edit", kNoItem, MF_POPUP | (1u << 8)},
        {{2}, "&Control", kNoItem, MF_POPUP | (1u << 8)},
        {{2, 0}, "Selection of the recording &volume control", kNoItem, MF_POPUP | (3u << 8)},
        {{2, 0, 0}, "&Line", ID_VOLUME_LINE, MF_CHECKED},
        {{2, 0, 2}, "&Wave", ID_VOLUME_WAVE, 0},
        {{3, 0, 0}, "&Large", ID_FONT_LARGE, MF_CHECKED | MF_GRAYED},
        {{4}, "&Help", kNoItem, MF_POPUP | (1u << 8)},  // a popup's state has no room for MF_HELP
    };
    EXPECT_EQ(GetMenuItemCount(menu), 5);
    for (const Row& row : rows) {
        HMENU holder = menu;
        // Follows all positions but the last, which names the item itself. {2, 0, 2} opens popup
        // 2, then popup 0 in it, and looks at item 2.
        for (size_t i = 0; i + 1 < row.path.size(); ++i) holder = GetSubMenu(holder, row.path[i]);
        ASSERT_NE(holder, nullptr) << row.text;
        const int position = row.path.back();
        EXPECT_EQ(TextAt(holder, position), row.text);
        EXPECT_EQ(GetMenuItemID(holder, position), row.id) << row.text;
        EXPECT_EQ(GetMenuState(holder, static_cast<UINT>(position), MF_BYPOSITION), row.state) << row.text;
        // An item has a submenu exactly when it has no command, so both calls must agree.
        EXPECT_EQ(GetSubMenu(holder, position) != nullptr, row.id == kNoItem) << row.text;
    }
    // The bar has five items, so 5 is the first position past the end.
    EXPECT_EQ(GetMenuItemID(menu, 5), kNoItem);
    EXPECT_EQ(GetSubMenu(menu, -1), nullptr);
}

// A command is looked up through the nested popups from the bar, while a position counts only in
// the menu given.
TEST_F(MenuTest, CommandsAreFoundInPopupsAndChangedThere)
{
    char buffer[64];
    EXPECT_EQ(GetMenuStringA(menu, ID_VOLUME_MIC, buffer, sizeof buffer, MF_BYCOMMAND), 11);
    EXPECT_STREQ(buffer, "&Microphone");
    // Without a buffer the call returns the full length: 8 bytes before the tab, the tab, and 6
    // after it make 15.
    EXPECT_EQ(GetMenuStringA(menu, ID_FILE_OPEN, nullptr, 0, MF_BYCOMMAND), 15);
    // Six bytes hold five characters and the terminator, and the result is what was copied.
    EXPECT_EQ(GetMenuStringA(menu, ID_FILE_OPEN, buffer, 6, MF_BYCOMMAND), 5);
    EXPECT_STREQ(buffer, "&Open");
    EXPECT_EQ(GetMenuStringA(menu, 4242, buffer, sizeof buffer, MF_BYCOMMAND), 0);

    // EnableMenuItem and CheckMenuItem give the previous state, by command and by position.
    EXPECT_EQ(EnableMenuItem(menu, ID_FILE_SAVE, MF_BYCOMMAND | MF_ENABLED), MF_GRAYED);
    // Each call returns what the one before it set, so the order of these lines matters: grayed
    // when loaded, then enabled, grayed, and disabled at the end.
    EXPECT_EQ(EnableMenuItem(menu, ID_FILE_SAVE, MF_BYCOMMAND | MF_GRAYED), MF_ENABLED);
    EXPECT_EQ(EnableMenuItem(menu, ID_FILE_SAVE, MF_BYCOMMAND | MF_DISABLED), MF_GRAYED);
    EXPECT_EQ(GetMenuState(menu, ID_FILE_SAVE, MF_BYCOMMAND), MF_DISABLED);
    // Position 1 is the &Edit popup, so a popup can be grayed too; its item count stays in the
    // state.
    EXPECT_EQ(EnableMenuItem(menu, 1, MF_BYPOSITION | MF_GRAYED), MF_ENABLED);
    EXPECT_EQ(GetMenuState(menu, 1, MF_BYPOSITION), MF_POPUP | MF_GRAYED | (1u << 8));
    EXPECT_EQ(EnableMenuItem(menu, 4242, MF_BYCOMMAND | MF_GRAYED), kNoItem);
    EXPECT_EQ(EnableMenuItem(menu, 9, MF_BYPOSITION | MF_GRAYED), kNoItem);
    EXPECT_EQ(CheckMenuItem(menu, ID_FONT_LARGE, MF_BYCOMMAND | MF_UNCHECKED), DWORD{MF_CHECKED});
    EXPECT_EQ(CheckMenuItem(menu, ID_FONT_LARGE, MF_BYCOMMAND | MF_CHECKED), DWORD{MF_UNCHECKED});
    // Checking and unchecking must leave the grayed flag alone.
    EXPECT_EQ(GetMenuState(menu, ID_FONT_LARGE, MF_BYCOMMAND), MF_CHECKED | MF_GRAYED);
    EXPECT_EQ(GetMenuState(menu, 4242, MF_BYCOMMAND), kNoItem);
}

TEST_F(MenuTest, RadioRangeChecksOneItem)
{
    // The item that was checked when loaded lies in the range and must lose its mark, as only the
    // chosen one keeps it.
    ASSERT_TRUE(CheckMenuRadioItem(menu, ID_VOLUME_LINE, ID_VOLUME_WAVE, ID_VOLUME_MIC, MF_BYCOMMAND));
    EXPECT_EQ(GetMenuState(menu, ID_VOLUME_LINE, MF_BYCOMMAND), 0u);
    EXPECT_EQ(GetMenuState(menu, ID_VOLUME_MIC, MF_BYCOMMAND), MF_CHECKED | MFT_RADIOCHECK);
    EXPECT_EQ(GetMenuState(menu, ID_VOLUME_WAVE, MF_BYCOMMAND), 0u);
    // The same call by position works on the popup itself, so its handle is fetched first.
    const HMENU volume = GetSubMenu(GetSubMenu(menu, 2), 0);
    ASSERT_TRUE(CheckMenuRadioItem(volume, 0, 2, 2, MF_BYPOSITION));
    EXPECT_EQ(GetMenuState(volume, 1, MF_BYPOSITION), 0u);
    EXPECT_EQ(GetMenuState(volume, 2, MF_BYPOSITION), MF_CHECKED | MFT_RADIOCHECK);
    // No item lies in this range, so there is nothing to check and the call fails.
    EXPECT_FALSE(CheckMenuRadioItem(menu, 4242, 4243, 4242, MF_BYCOMMAND));
}

// Unlike accelerator tables, a menu is built anew by each load, so changing one leaves the other
// as it was.
TEST_F(MenuTest, EachLoadIsItsOwnMenu)
{
    const HMENU second = LoadMenuA(fixture.Get(), MAKEINTRESOURCE(IDM_MAIN));
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, menu);
    EnableMenuItem(menu, ID_APP_EXIT, MF_BYCOMMAND | MF_GRAYED);
    EXPECT_EQ(GetMenuState(second, ID_APP_EXIT, MF_BYCOMMAND), 0u);
    EXPECT_TRUE(DestroyMenu(second));
}

TEST_F(MenuTest, DestroyedMenusAndTheirPopupsAreRefused)
{
    // The popup handles have to be taken before the menu is destroyed, as they cannot be asked for
    // afterwards.
    const HMENU control = GetSubMenu(menu, 2);
    const HMENU volume = GetSubMenu(control, 0);
    ASSERT_TRUE(DestroyMenu(menu));
    for (HMENU gone : {menu, control, volume}) {
        // Cleared in each round, so the error seen below comes from the call on this handle.
        SetLastError(0);
        EXPECT_FALSE(IsMenu(gone));
        EXPECT_EQ(GetMenuItemCount(gone), -1);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_MENU_HANDLE);
        EXPECT_EQ(GetMenuItemID(gone, 0), kNoItem);
        EXPECT_EQ(GetSubMenu(gone, 0), nullptr);
        EXPECT_EQ(GetMenuState(gone, 0, MF_BYPOSITION), kNoItem);
        EXPECT_EQ(EnableMenuItem(gone, 0, MF_BYPOSITION | MF_GRAYED), kNoItem);
        EXPECT_EQ(CheckMenuItem(gone, 0, MF_BYPOSITION | MF_CHECKED), kNoItem);
        EXPECT_FALSE(AppendMenuA(gone, MF_STRING, 1, "x"));
        EXPECT_FALSE(DestroyMenu(gone));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_MENU_HANDLE);
    }
}

TEST(MenuBuildTest, MenusBuiltByCode)
{
    const HMENU bar = CreateMenu();
    const HMENU popup = CreatePopupMenu();
    const HMENU empty = CreatePopupMenu();
    const std::string japanese = platform::Utf8ToCp932("表示(&V)");
    ASSERT_TRUE(AppendMenuA(popup, MF_STRING, 10, japanese.c_str()));
    ASSERT_TRUE(AppendMenuA(popup, MF_SEPARATOR, 0, nullptr));
    ASSERT_TRUE(AppendMenuA(popup, MF_STRING | MF_GRAYED | MF_CHECKED, 11, "Two"));
    // For a popup the id parameter carries its handle, and the bar becomes its owner.
    ASSERT_TRUE(AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), "&View"));
    ASSERT_TRUE(AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(empty), "&Empty"));
    EXPECT_FALSE(AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), "again"));  // one owner only
    EXPECT_EQ(GetMenuItemCount(empty), 0);
    // A popup without items has a count of 0, so just MF_POPUP is left.
    EXPECT_EQ(GetMenuState(bar, 1, MF_BYPOSITION), MF_POPUP);
    EXPECT_EQ(GetMenuState(popup, 11, MF_BYCOMMAND), MF_GRAYED | MF_CHECKED);
    EXPECT_EQ(GetMenuItemID(popup, 1), 0u);

    // A text cut short never ends in half a character.
    char buffer[8];
    // Four bytes leave room for three, which would end in the first half of the second character,
    // so only the first is copied. The bar is asked, though the item is in its popup.
    EXPECT_EQ(GetMenuStringA(bar, 10, buffer, 4, MF_BYCOMMAND), 2);
    EXPECT_EQ(std::string(buffer), japanese.substr(0, 2));
    EXPECT_EQ(GetMenuStringA(bar, 10, nullptr, 0, MF_BYCOMMAND), static_cast<int>(japanese.size()));

    // A popup destroyed alone leaves its owner's item.
    ASSERT_TRUE(DestroyMenu(empty));
    // One item is left of two, which also shows that the refused append added nothing.
    EXPECT_EQ(GetMenuItemCount(bar), 1);
    // Destroying the bar takes the popup it owns with it.
    ASSERT_TRUE(DestroyMenu(bar));
    EXPECT_FALSE(IsMenu(popup));
}

TEST_F(MenuTest, CMenuOwnsWhatItLoads)
{
    HMENU loaded = nullptr;
    {
        // CMenu::LoadMenu is given no module, so it reads from the current resource module.
        AfxSetResourceHandle(fixture.Get());
        CMenu owner;
        ASSERT_TRUE(owner.LoadMenu(IDM_MAIN));
        loaded = owner.GetSafeHmenu();
        CMenu* file = owner.GetSubMenu(0);
        ASSERT_NE(file, nullptr);
        // Asking again gives the same wrapper object, not a second one for the same popup.
        EXPECT_EQ(file, owner.GetSubMenu(0));
        EXPECT_EQ(file->GetMenuItemCount(), 4u);
        CString text;
        EXPECT_EQ(file->GetMenuString(ID_APP_EXIT, text, MF_BYCOMMAND), 5);
        EXPECT_STREQ(static_cast<LPCSTR>(text), "E&xit");
        // The handle leads back to the object that owns it, not to a temporary one.
        EXPECT_EQ(CMenu::FromHandle(loaded), &owner);
        EXPECT_EQ(file->EnableMenuItem(ID_APP_EXIT, MF_BYCOMMAND | MF_GRAYED), MF_ENABLED);
        // Discards the temporary wrappers, so file must not be used after this; the popup itself
        // lives on.
        CMenu::DeleteTempMap();
        EXPECT_TRUE(IsMenu(GetSubMenu(loaded, 0)));
    }
    // The owner went out of scope and destroyed its menu; only the bare handle is left to ask.
    EXPECT_FALSE(IsMenu(loaded));

    CMenu detached;
    ASSERT_TRUE(detached.CreatePopupMenu());
    // After Detach the object no longer destroys the menu, so the caller has to.
    const HMENU kept = detached.Detach();
    EXPECT_EQ(detached.GetSafeHmenu(), nullptr);
    EXPECT_TRUE(IsMenu(kept));
    EXPECT_TRUE(DestroyMenu(kept));
}

}  // namespace
}  // namespace kelm::res
