// The program's own resources as the shell meets them: the main view's form with every
// control the view binds, in its class and inside the form; the frame's menu, accelerators,
// toolbar with one image per button, icon and document string under one id; the title, the
// plug-in extension, the about box's pictures and the version the window title shows; and
// the cross-checks with the English plug-in: every key its menu shows is an accelerator of
// the same command, every accelerator is shown there, and every command of the toolbar and
// the first menu is one of its menu's, with a prompt and a tooltip.
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/KelmRecIds.h"
#include "app/shellbase/ShellUtil.h"
#include "platform/Module.h"
#include "platform/res/Resource.h"
#include "platform/res/ResourceDefs.h"
#include "platform/res/tests/DialogLayout.h"
#include "plugins/resources-en/KvrIds.h"

namespace {

using kelm::res::AcceleratorEntry;
using kelm::res::MenuTemplateItem;

// Reads resources out of modules as raw bytes or strings, has the kelm::res readers decode them,
// and compares the results with fixed tables or with each other. A null module means the running
// executable, so the plain tests look at resources linked into the test program itself. The
// fixture tests also load the plug-in library, hold its handle in one static member for the whole
// suite, and match its menu and strings against the executable's. Menu trees are flattened into
// pointer lists and key texts are turned into accelerator values, so both sides can be compared as
// sets.
std::span<const BYTE> Bytes(HMODULE module, UINT id, LPCSTR type)
{
    const HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), type);
    // A missing resource gives an empty span instead of a failure here, so each caller has to
    // check what it reads.
    if (!found) return {};
    // The span points straight into the loaded module and owns nothing: it is good only while the
    // module stays loaded, and there is nothing to free.
    return {static_cast<const BYTE*>(LockResource(LoadResource(module, found))), SizeofResource(module, found)};
}

std::string String(HMODULE module, UINT id)
{
    char buffer[1024];
    // LoadStringA returns the number of characters copied, and 0 for an id that has no string, so
    // a missing string comes back empty. Text longer than 1023 characters would be cut to fit the
    // buffer.
    const int length = LoadStringA(module, id, buffer, sizeof buffer);
    return std::string(buffer, static_cast<size_t>(length));
}

/// The English plug-in, for the checks across both tables.
class KelmRecResourcesTest : public ::testing::Test {
protected:
    // Loaded once for all tests of the suite; KELM_KVR_ENG is a macro that must expand to the
    // library's path.
    static void SetUpTestSuite() { s_plugin = LoadLibraryA(KELM_KVR_ENG); }
    static void TearDownTestSuite() { FreeLibrary(s_plugin); }
    // A fatal failure in SetUp keeps the test body from running. That matters because a null
    // handle would make the resource functions search the executable in place of the plug-in.
    void SetUp() override { ASSERT_NE(s_plugin, nullptr) << GetLastError(); }

    // A menu that is missing or can't be read becomes an empty vector. The result is returned by
    // value, so callers keep it in a named local for as long as they use pointers into it.
    static std::vector<MenuTemplateItem> PluginMenu()
    {
        return kelm::res::ReadMenu(Bytes(s_plugin, IDM_MAIN, RT_MENU)).value_or(std::vector<MenuTemplateItem>{});
    }

    static HMODULE s_plugin;
};
HMODULE KelmRecResourcesTest::s_plugin = nullptr;

// Walks the tree depth first, a parent before its children. An item with id 0 is left out, but its
// submenu is still searched. The collected pointers refer to elements of the vector passed in,
// which must outlive them and stay unchanged.
void CollectItems(const std::vector<MenuTemplateItem>& items, std::vector<const MenuTemplateItem*>& out)
{
    for (const auto& item : items) {
        if (item.id) out.push_back(&item);
        CollectItems(item.items, out);
    }
}

/// The key a menu text shows after its tab ("Ctrl+X", "Shift+F11", "Enter", "G") as an
/// accelerator's flags and virtual key; nothing for a key text it does not know.
std::optional<std::pair<BYTE, WORD>> KeyOfText(std::string text)
{
    // Every key returned here is a virtual key, so this flag is set from the start.
    BYTE flags = FVIRTKEY;
    // Each prefix is tried once, in this order, so "Ctrl+Shift+F11" loses both prefixes and leaves
    // "F11", while "Shift+Ctrl+X" stops at "Ctrl+X" and ends as an unknown key.
    for (const auto& [prefix, flag] : {std::pair<std::string, BYTE>{"Ctrl+", FCONTROL}, {"Shift+", FSHIFT}, {"Alt+", FALT}}) {
        if (text.rfind(prefix, 0) == 0) {
            flags |= flag;
            text.erase(0, prefix.size());
        }
    }
    static const std::map<std::string, WORD> named = {
        {"Delete", VK_DELETE}, {"Insert", VK_INSERT},        {"Enter", VK_RETURN},    {"Home", VK_HOME},
        {"End", VK_END},       {"Space", VK_SPACE},          {"Left arrow", VK_LEFT}, {"Right arrow", VK_RIGHT},
        {"Up arrow", VK_UP},   {"Down arrow", VK_DOWN},
    };
    if (const auto it = named.find(text); it != named.end()) return std::make_pair(flags, it->second);
    // For capital letters and digits the virtual key code equals the character code, so 'X' serves
    // as its own key. Lower-case letters are not accepted.
    if (text.size() == 1 && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= '0' && text[0] <= '9')))
        return std::make_pair(flags, static_cast<WORD>(text[0]));
    // A lone "F" was already returned as a letter above; only F followed by more text gets here.
    if (text.size() >= 2 && text[0] == 'F') {
        const int number = std::stoi(text.substr(1));
        // The function keys have consecutive codes: "F11" gives VK_F1 + 10, which is VK_F11. "F13"
        // falls through to no key.
        if (number >= 1 && number <= 12) return std::make_pair(flags, static_cast<WORD>(VK_F1 + number - 1));
    }
    return std::nullopt;
}

TEST(KelmRecResources, MainViewFormHoldsTheViewsControlsInTheirClasses)
{
    const auto form = kelm::res::ReadDialog(Bytes(nullptr, IDD_MAIN_VIEW, RT_DIALOG));
    ASSERT_TRUE(form.has_value());
    EXPECT_TRUE(form->style & WS_CHILD);
    EXPECT_FALSE(form->style & WS_CAPTION) << "a form view has no caption of its own";

    enum Kind { List, Slider, Static, Button };
    const std::pair<UINT, Kind> controls[] = {
        {IDC_VIEW_SECTION_LIST, List},          {IDC_VIEW_PHRASE_LIST, List},
        {IDC_VIEW_RECORD_STATE, Static},        {IDC_VIEW_RECORD_VOLUME, Slider},
        {IDC_VIEW_WAVE_OUT_VOLUME, Slider},     {IDC_VIEW_SECTION_NUMBER, Static},
        {IDC_VIEW_PHRASE_NUMBER, Static},       {IDC_VIEW_SECTION_COUNT, Static},
        {IDC_VIEW_PHRASE_COUNT, Static},        {IDC_VIEW_SECTION_SLASH, Static},
        {IDC_VIEW_PHRASE_SLASH, Static},        {IDC_VIEW_SECTION_LABEL, Static},
        {IDC_VIEW_PHRASE_LABEL, Static},        {IDC_VIEW_SOURCE_LABEL, Static},
        {IDC_VIEW_WAVE_OUT_LABEL, Static},      {IDC_VIEW_RECORDING_FORMAT_LABEL, Static},
        {IDC_VIEW_RECORDED_FORMAT_LABEL, Static}, {IDC_VIEW_AUDIO_FORMAT, Static},
        {IDC_VIEW_RECORDED_FORMAT, Static},     {IDC_VIEW_LEVEL_UP, Button},
        {IDC_VIEW_LEVEL_DOWN, Button},          {IDC_VIEW_NEW_SECTION, Button},
        {IDC_VIEW_GROUP, Button},               {IDC_VIEW_PAGE, Button},
        {IDC_VIEW_MARK, Button},                {IDC_VIEW_RECORD_MODE, Button},
        {IDC_VIEW_PLAY_SPEED, Button},          {IDC_VIEW_FIRST, Button},
        {IDC_VIEW_BACK, Button},                {IDC_VIEW_PLAY, Button},
        {IDC_VIEW_FORWARD, Button},             {IDC_VIEW_LAST, Button},
        {IDC_VIEW_STOP, Button},                {IDC_VIEW_RECORD, Button},
    };
    std::map<DWORD, const kelm::res::DialogItem*> byId;
    // A repeated id makes emplace return false. Even a plain label therefore needs an id of its
    // own. The map points into the form's items, so the form must stay alive.
    for (const auto& item : form->items) EXPECT_TRUE(byId.emplace(item.id, &item).second) << "id " << item.id << " twice";
    // Equal counts here, together with each listed control being found below, mean that the form
    // and the table hold the same ids. A control added to the form must be added to the table too.
    EXPECT_EQ(byId.size(), std::size(controls)) << "a control the view does not bind";
    for (const auto& [id, kind] : controls) {
        SCOPED_TRACE(id);
        const auto found = byId.find(id);
        ASSERT_NE(found, byId.end());
        const auto& item = *found->second;
        switch (kind) {
        case List:
            // Virtual report lists: the view gives the texts on demand.
            EXPECT_EQ(item.windowClass.text, "SysListView32");
            // Masking first lets the list carry other styles, while all three of these must be
            // set.
            EXPECT_EQ(item.style & (LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS),
                      DWORD{LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS});
            break;
        case Slider:
            EXPECT_EQ(item.windowClass.text, "msctls_trackbar32");
            EXPECT_TRUE(item.style & WS_DISABLED) << "enabled only with a book";
            break;
        case Static: EXPECT_EQ(item.windowClass, kelm::res::NameOrId::Id(0x0082)); break;
        case Button:
            // The panel's buttons draw their glyphs themselves.
            EXPECT_EQ(item.windowClass, kelm::res::NameOrId::Id(0x0080));
            // The low four bits of a button's style hold its type as one number, not as separate
            // flags, so they are compared as a whole.
            EXPECT_EQ(item.style & 0xF, DWORD{BS_OWNERDRAW});
            break;
        }
    }
    EXPECT_EQ(kelm::res::testing::LayoutFaults(*form), std::vector<std::string>{});
}

// Tries the layout check used on the real form against small made-up dialogs, so that an empty
// fault list there is known to mean something.
TEST(KelmRecResources, LayoutRuleFindsAControlOutsideAndTwoOverlapping)
{
    const auto item = [](DWORD id, SHORT x, SHORT y, WORD atom, DWORD style, SHORT cy = 10) {
        kelm::res::DialogItem made;
        made.id = id;
        made.x = x, made.y = y, made.cx = 20, made.cy = cy;
        made.windowClass = kelm::res::NameOrId::Id(atom);
        made.style = style;
        return made;
    };
    struct Case {
        const char* what;
        std::vector<kelm::res::DialogItem> items;
        size_t faults;
    };
    // Items are 20 wide and, unless given, 10 high, in a dialog of 100 by 50. Touching edges are
    // no overlap: the first pair spans 0 to 20 and 20 to 40. An item at x 90 ends at 110, past the
    // edge. The button at 5 to 25 sticks out of its group box at 0 to 20, and that still counts as
    // no fault.
    const Case cases[] = {
        {"apart and inside", {item(1, 0, 0, 0x80, 0), item(2, 20, 0, 0x80, 0)}, 0},
        {"over the right edge", {item(1, 90, 0, 0x80, 0)}, 1},
        {"overlapping", {item(1, 0, 0, 0x80, 0), item(2, 10, 5, 0x82, 0)}, 1},
        {"a group box round a button", {item(1, 0, 0, 0x80, BS_GROUPBOX), item(2, 5, 2, 0x80, 0)}, 0},
        {"two group boxes meeting", {item(1, 0, 0, 0x80, BS_GROUPBOX), item(2, 5, 2, 0x80, BS_GROUPBOX)}, 1},
        // A combo box's height is its list's: only its 12-unit face counts.
        {"a combo box's list over a button", {item(1, 0, 0, 0x85, 0, 40), item(2, 0, 12, 0x80, 0)}, 0},
    };
    for (const auto& test : cases) {
        kelm::res::DialogTemplate dialog;
        dialog.cx = 100, dialog.cy = 50;
        dialog.items = test.items;
        EXPECT_EQ(kelm::res::testing::LayoutFaults(dialog).size(), test.faults) << test.what;
    }
}

TEST(KelmRecResources, FrameResourcesShareOneIdAndTheToolbarHasAnImagePerButton)
{
    EXPECT_TRUE(kelm::res::ReadMenu(Bytes(nullptr, IDR_MAINFRAME, RT_MENU)).has_value());
    EXPECT_TRUE(kelm::res::ReadAccelerators(Bytes(nullptr, IDR_MAINFRAME, RT_ACCELERATOR)).has_value());
    const auto group = kelm::res::ReadIconGroup(Bytes(nullptr, IDR_MAINFRAME, RT_GROUP_ICON));
    ASSERT_TRUE(group.has_value());
    EXPECT_FALSE(group->empty());

    const auto toolbar = kelm::res::ReadToolbar(Bytes(nullptr, IDR_MAINFRAME, RT_TOOLBAR));
    ASSERT_TRUE(toolbar.has_value());
    const auto strip = kelm::res::ReadBitmap(Bytes(nullptr, IDR_MAINFRAME, RT_BITMAP));
    ASSERT_TRUE(strip.has_value());
    size_t buttons = 0;
    // A command of 0 is a gap between buttons and has no image in the strip. For example, commands
    // 5, 0, 6, 7 with a button width of 16 count three buttons and need a strip 48 wide.
    for (const WORD command : toolbar->commands) buttons += command != 0;
    EXPECT_EQ(strip->width, static_cast<LONG>(toolbar->width * buttons));
    EXPECT_EQ(strip->height, toolbar->height);

    // Window title, document name, new-file name, filter, extension, type id, type name.
    const std::string document = String(nullptr, IDR_MAINFRAME);
    // Starting with one empty field makes six line feeds give seven fields, and keeps empty fields
    // in their places.
    std::vector<std::string> fields(1);
    for (const char c : document) {
        if (c == '\n') {
            fields.emplace_back();
        } else {
            fields.back().push_back(c);
        }
    }
    // Fatal, because the lines below index into the fields.
    ASSERT_EQ(fields.size(), 7u) << document;
    EXPECT_EQ(fields[0], "KELMREC");
    EXPECT_TRUE(fields[3].empty() && fields[4].empty()) << "the document opens its files itself";
}

TEST(KelmRecResources, TitleExtensionPicturesAndVersion)
{
    EXPECT_EQ(String(nullptr, IDS_PROGRAM_TITLE), "KELMREC");
    EXPECT_EQ(String(nullptr, IDS_RESOURCE_PLUGIN_EXTENSION), "kvr");
    for (const UINT id : {IDB_ABOUT_PROGRAM, IDB_ABOUT_MAKER}) {
        const auto picture = kelm::res::ReadBitmap(Bytes(nullptr, id, RT_BITMAP));
        ASSERT_TRUE(picture.has_value()) << id;
        EXPECT_EQ(picture->width, 64) << id;
        EXPECT_EQ(picture->height, 48) << id;
    }
    EXPECT_STREQ(GetFileVersionText(), "1.00.00.01");
    EXPECT_STREQ(GetAppTitleVersion(), "KELMREC 1.00.00.01");
}

// Both sides become sets of flags, key and command, and comparing them for equality checks both
// directions at once: an accelerator no menu item shows fails just as a shown key without an
// accelerator does.
TEST_F(KelmRecResourcesTest, EveryKeyThePlugInsMenuShowsIsAnAcceleratorOfTheSameCommand)
{
    const auto accelerators = kelm::res::ReadAccelerators(Bytes(nullptr, IDR_MAINFRAME, RT_ACCELERATOR));
    ASSERT_TRUE(accelerators.has_value());
    std::set<std::tuple<BYTE, WORD, WORD>> table, shown;
    for (const auto& entry : *accelerators)
        EXPECT_TRUE(table.emplace(entry.flags & (FVIRTKEY | FSHIFT | FCONTROL | FALT), entry.key, entry.command).second)
            << "key " << entry.key << " twice";

    std::vector<const MenuTemplateItem*> items;
    const auto menu = PluginMenu();
    CollectItems(menu, items);
    // An unreadable plug-in menu arrives as an empty list, so it is stopped here.
    ASSERT_FALSE(items.empty());
    for (const auto* item : items) {
        const size_t tab = item->text.find('\t');
        // Items without a tab show no key and take no part in the comparison.
        if (tab == std::string::npos) continue;
        const auto key = KeyOfText(item->text.substr(tab + 1));
        ASSERT_TRUE(key.has_value()) << item->text;
        // A text ending in a tab and "Ctrl+S" adds FVIRTKEY with FCONTROL, the code of 'S' and the
        // item's id. Two items showing the same key for the same command count once.
        shown.emplace(key->first, key->second, item->id);
    }
    EXPECT_EQ(table, shown) << "the accelerators and the keys the menu shows differ";
}

TEST_F(KelmRecResourcesTest, ToolbarAndFirstMenuCommandsAreThePlugInsWithAPromptAndATip)
{
    std::vector<const MenuTemplateItem*> items;
    const auto menu = PluginMenu();
    CollectItems(menu, items);
    std::set<UINT> pluginCommands;
    for (const auto* item : items) pluginCommands.insert(item->id);

    std::set<UINT> commands;
    const auto toolbar = kelm::res::ReadToolbar(Bytes(nullptr, IDR_MAINFRAME, RT_TOOLBAR));
    ASSERT_TRUE(toolbar.has_value());
    // The zeros are the gaps between buttons, not commands.
    for (const WORD command : toolbar->commands)
        if (command) commands.insert(command);
    std::vector<const MenuTemplateItem*> own;
    const auto firstMenu = kelm::res::ReadMenu(Bytes(nullptr, IDR_MAINFRAME, RT_MENU));
    ASSERT_TRUE(firstMenu.has_value());
    CollectItems(*firstMenu, own);
    for (const auto* item : own) commands.insert(item->id);

    for (const UINT command : commands) {
        SCOPED_TRACE(command);
        EXPECT_EQ(pluginCommands.count(command), 1u) << "no menu item of the plug-in sends it";
        // The command's id is also the id of its string: the prompt, a line feed, then the
        // tooltip.
        const std::string prompt = String(s_plugin, command);
        const size_t feed = prompt.find('\n');
        ASSERT_NE(feed, std::string::npos) << "\"" << prompt << "\" has no tooltip";
        EXPECT_GT(feed, 0u);
        // Both parts need text. "Save the book\nSave" has its feed at 13 and a size of 18, so 14 <
        // 18 holds; "Save\n" has its feed at 4 and a size of 5, and 5 < 5 fails.
        EXPECT_LT(feed + 1, prompt.size());
    }
}

TEST(KelmRecResources, EveryIdNameOfTheProgramsHeaderResolvesForItsKind)
{
    const auto form = kelm::res::ReadDialog(Bytes(nullptr, IDD_MAIN_VIEW, RT_DIALOG));
    ASSERT_TRUE(form.has_value());
    std::set<DWORD> controls;
    for (const auto& item : form->items) controls.insert(item.id);

    // If the header can't be opened, the loop reads no lines and the count at the end fails the
    // test.
    std::ifstream header(KELM_SHELL_IDS);
    // The whole line must match: a define with a plain decimal value and at most white space after
    // it. A value in hex or one followed by a comment is passed over unchecked.
    const std::regex define(R"(^#define\s+(ID[A-Z]*_[A-Z0-9_]+)\s+(\d+)\s*$)");
    int names = 0;
    for (std::string line; std::getline(header, line);) {
        std::smatch match;
        if (!std::regex_match(line, match, define)) continue;
        ++names;
        const std::string name = match[1];
        const UINT id = static_cast<UINT>(std::stoul(match[2]));
        SCOPED_TRACE(name);
        // The part before the first underscore chooses the check, so IDC_VIEW_PLAY is looked up as
        // "IDC".
        const std::string kind = name.substr(0, name.find('_'));
        if (kind == "IDS") {
            EXPECT_FALSE(String(nullptr, id).empty());
        } else if (kind == "IDD") {
            EXPECT_TRUE(kelm::res::ReadDialog(Bytes(nullptr, id, RT_DIALOG)).has_value());
        } else if (kind == "IDB") {
            EXPECT_TRUE(kelm::res::ReadBitmap(Bytes(nullptr, id, RT_BITMAP)).has_value());
        } else if (kind == "IDR") {
            // Each IDR id must have a menu; other resources under the same id are not looked at
            // here.
            EXPECT_FALSE(Bytes(nullptr, id, RT_MENU).empty());
        } else if (kind == "IDC") {
            // Control ids are looked for only on the main view's form, so an IDC name for a
            // control of another dialog would fail here.
            EXPECT_EQ(controls.count(id), 1u);
        } else {
            ADD_FAILURE() << "a prefix of no known kind";
        }
    }
    EXPECT_GT(names, 0) << "the header was read";
}

}  // namespace
