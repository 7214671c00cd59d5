// The English resource plug-in as the program meets it: its one entry and its exports, its
// ids checked against its compiled table, the texts the program speaks, the dialog
// templates' captions and the voice choice dialog's controls, the menus and the glyphs; and
// no resource-loading call in the program or the plug-ins that names a resource by a bare
// number; every text the program loads by id against the table kept beside the tests, and
// every string the program formats against its signature (a wrong conversion would make the
// formatter read an argument that was never passed).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ByteCodec.h"
#include "platform/Module.h"
#include "platform/CodePage.h"
#include "platform/ResourcePluginAbi.h"
#include "platform/res/Resource.h"
#include "platform/res/ResourceDefs.h"
#include "platform/res/tests/DialogLayout.h"
#include "platform/testing/TestSupport.h"
#include "plugins/resources-en/KvrIds.h"

using kelm::platform::ByteReader;

namespace {

/// Ids a plug-in leaves out on purpose, and the program's own ones.
const std::set<std::string> kAbsentOnPurpose = {"IDS_ARROW_UP", "IDS_ARROW_DOWN", "IDS_ARROW_LEFT",
                                                 "IDS_ARROW_RIGHT", "IDS_RESOURCE_PLUGIN_EXTENSION"};

// Loads the compiled English resource plug-in once for the suite and compares its strings,
// dialogs, menus, bitmaps and icons with tables in the tests, with the ids header and with
// tab-separated files. String and Bytes fetch from the shared module handle, and Dialog and Menu
// parse what Bytes finds. Other tests read the program's sources line by line with regular
// expressions and check that the ids named there resolve. Conversions and Signatures tie each
// format string to the arguments it may read, first for this plug-in and then for the plug-ins
// found in the build folder.
class KvrEngTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the tests share one handle and must not
    // free it.
    static void SetUpTestSuite() { s_module = LoadLibraryA(KELM_KVR_ENG); }
    static void TearDownTestSuite() { FreeLibrary(s_module); }
    // A fatal failure in SetUp keeps the test body from running, so no lookup is made with a null
    // module, which Win32 calls take to mean the program itself.
    void SetUp() override { ASSERT_NE(s_module, nullptr) << GetLastError(); }

    // Returns an empty text for an id the module does not hold, which is how the tests below tell
    // a missing string from a present one. A string of one blank, such as 120, therefore counts as
    // present.
    static std::string String(UINT id)
    {
        char buffer[1024];
        // The length leaves out the terminator, and the buffer limits a text to 1023 bytes. The
        // string is built from that length, not from the first zero byte.
        const int length = LoadStringA(s_module, id, buffer, sizeof buffer);
        return std::string(buffer, static_cast<size_t>(length));
    }
    // Gives a view into the loaded module, not a copy, so it is valid until TearDownTestSuite
    // frees the library. A missing resource gives an empty span, and the tests use that to check
    // that an id is absent.
    static std::span<const BYTE> Bytes(UINT id, LPCSTR type)
    {
        const HRSRC found = FindResourceA(s_module, MAKEINTRESOURCEA(id), type);
        if (!found) return {};
        return {static_cast<const BYTE*>(LockResource(LoadResource(s_module, found))), SizeofResource(s_module, found)};
    }
    // No value comes back for an id without a template, as 125 shows, so callers check has_value
    // before they look inside. The same holds for Menu.
    static std::optional<kelm::res::DialogTemplate> Dialog(UINT id) { return kelm::res::ReadDialog(Bytes(id, RT_DIALOG)); }
    static std::optional<std::vector<kelm::res::MenuTemplateItem>> Menu(UINT id)
    {
        return kelm::res::ReadMenu(Bytes(id, RT_MENU));
    }

    static HMODULE s_module;
};
HMODULE KvrEngTest::s_module = nullptr;

/// The #define lines of the ids header: name and value.
std::map<std::string, UINT> IdsByName()
{
    std::map<std::string, UINT> ids;
    std::ifstream header(KELM_KVR_IDS);
    // The whole line must match: "#define IDC_LABEL 1000" gives IDC_LABEL and 1000, while a define
    // with a hexadecimal value or a trailing comment is passed over. The letters between ID and
    // the underscore may be absent, so ID_ names are taken too.
    const std::regex define(R"(^#define\s+(ID[A-Z]*_[A-Z0-9_]+)\s+(\d+)\s*$)");
    for (std::string line; std::getline(header, line);) {
        std::smatch match;
        // If a name is defined twice, the later value replaces the earlier one.
        if (std::regex_match(line, match, define)) ids[match[1]] = static_cast<UINT>(std::stoul(match[2]));
    }
    return ids;
}

/// Lines of a tab-separated table, "#" lines and empty ones left out.
std::vector<std::vector<std::string>> Table(const std::string& path)
{
    std::vector<std::vector<std::string>> rows;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        size_t start = 0;
        // Cuts at each tab and goes on one past it, so empty fields are kept: a line of 217, tab,
        // Stop gives two fields, and a tab at the end of a line gives a last field that is empty.
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        // The rest after the last tab is pushed even when it is empty or the line has no tab, so
        // each row has at least one field and callers may read row[0] before they check the size.
        fields.push_back(line.substr(start));
        rows.push_back(fields);
    }
    // A file that cannot be opened gives no rows, not an error; the callers assert that what they
    // got is not empty.
    return rows;
}

/// The conversions of a format in order, "%%" left out: printf's ("%d", "%-5.2s") and the
/// message formatter's positional ones ("%1!d!"). A "%" that starts neither (a "%" at the
/// end, "%q") is kept as written, so that it never passes for plain text.
std::string Conversions(const std::string& text)
{
    // The order of the alternatives matters. "%%" is tried first and takes both signs, or its
    // second one could start a conversion with the letters after it. The last alternative takes
    // what the others refuse, so "%*d" is kept as "%*". A blank is a valid printf flag, so "100%
    // done" yields "% d".
    static const std::regex conversion(R"(%(%|\d+![^!]*!|[-+ #0]*\d*(\.\d+)?[hlL]?[diouxXcsSfeEgGp])|%.?)");
    std::string found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), conversion); it != std::sregex_iterator(); ++it) {
        if (it->str() == "%%") continue;
        // One blank between conversions and none at the ends: this is the form the signature table
        // must use, as in "%d %d %s", since the two are compared as plain strings.
        if (!found.empty()) found += ' ';
        found += it->str();
    }
    return found;
}

// Walks the menu tree depth first and gathers every id that is not zero. An item without an id
// adds nothing itself, but its sub-items are still visited; an item without sub-items ends the
// recursion.
void CollectCommands(const std::vector<kelm::res::MenuTemplateItem>& items, std::set<UINT>& commands)
{
    for (const auto& item : items) {
        if (item.id) commands.insert(item.id);
        CollectCommands(item.items, commands);
    }
}

std::vector<std::string> Texts(const std::vector<kelm::res::MenuTemplateItem>& items)
{
    std::vector<std::string> texts;
    // Lists one level only and does not go into sub-menus. An item with no text, as a separator
    // has, shows as "-", so its place in the order is checked as well.
    for (const auto& item : items) texts.push_back(item.text.empty() ? "-" : item.text);
    return texts;
}

TEST_F(KvrEngTest, TellsEnglishOnEveryCallAndExportsNoOptionalEntry)
{
    const auto getLangID = reinterpret_cast<PFN_ResourceGetLangID>(GetProcAddress(s_module, "ResourceGetLangID"));
    ASSERT_NE(getLangID, nullptr);
    // 1033 is 0x0409: primary language 9 in the low ten bits plus sublanguage 1 times 1024. The
    // call is repeated to show that the answer does not depend on an earlier call.
    for (int call = 0; call < 3; ++call) EXPECT_EQ(getLangID(), 1033);

    // Asks nm for the dynamic symbols the library defines, so the test sees what the linker really
    // exported, whatever the sources declare.
    const auto nm = kelm::testing::RunCommand("nm -D --defined-only " + kelm::testing::ShellQuote(KELM_KVR_ENG));
    ASSERT_EQ(nm.exitCode, 0) << nm.output;
    std::set<std::string> defined;
    std::istringstream lines(nm.output);
    // The name is what follows the last blank of a line of nm. On a line without a blank, rfind
    // gives npos, npos + 1 wraps to 0, and the whole line is taken.
    for (std::string line; std::getline(lines, line);) defined.insert(line.substr(line.rfind(' ') + 1));
    // The sets must be equal, so an export added by accident fails as surely as a missing one.
    EXPECT_EQ(defined, (std::set<std::string>{"ResourceGetLangID", "KvrResourceTable"}));
}

// Works in two passes. The first gathers the commands of every IDM_ menu and the controls of every
// IDD_ dialog; the second checks each name by its prefix. One pass would not do: the map is sorted
// by name, so IDC_ names come before the dialogs that hold their controls.
TEST_F(KvrEngTest, EveryIdNameResolvesInTheTableForItsKind)
{
    std::set<UINT> commands;
    std::set<DWORD> controls;
    const auto ids = IdsByName();
    for (const auto& [name, id] : ids) {
        // A menu that cannot be read counts as an empty one here; the second pass reports it under
        // its own name.
        if (name.rfind("IDM_", 0) == 0) CollectCommands(Menu(id).value_or(std::vector<kelm::res::MenuTemplateItem>{}), commands);
        if (name.rfind("IDD_", 0) == 0)
            if (const auto dialog = Dialog(id))
                for (const auto& item : dialog->items) controls.insert(item.id);
    }
    // Guards against an empty or unmatched header, with which the loop below would check nothing
    // and pass.
    ASSERT_GT(ids.size(), 100u) << "the header was read";
    for (const auto& [name, id] : ids) {
        SCOPED_TRACE(name);
        const bool absent = kAbsentOnPurpose.count(name) == 1;
        // The kind is the part before the first underscore: IDS_ARROW_UP gives "IDS".
        const std::string kind = name.substr(0, name.find('_'));
        if (kind == "IDS") {
            // Compares two truths, so it works both ways: an id listed as absent must have no
            // string, and any other must have one. Adding a string for a listed id fails until the
            // list is changed too.
            EXPECT_EQ(String(id).empty(), absent) << id;
        } else if (kind == "IDD") {
            EXPECT_TRUE(Dialog(id).has_value()) << id;
        } else if (kind == "IDM") {
            EXPECT_TRUE(Menu(id).has_value()) << id;
        } else if (kind == "IDB") {
            // 40 bytes of header, 256 palette entries of 4 bytes (1024) and 64 * 48 pixels of one
            // byte (3072) make 4136.
            EXPECT_EQ(Bytes(id, RT_BITMAP).size(), 4136u) << id;
        } else if (kind == "IDI") {
            EXPECT_FALSE(Bytes(id, RT_GROUP_ICON).empty()) << id;
        } else if (kind == "IDC") {
            // The id must occur in at least one dialog template of the plug-in; which dialog it is
            // does not matter here.
            EXPECT_EQ(controls.count(id), 1u) << id;
        } else if (kind == "ID") {
            EXPECT_EQ(commands.count(id), 1u) << id;
        } else {
            // A new prefix fails until a check for it is added here, so that no id passes
            // unchecked.
            ADD_FAILURE() << "a prefix of no known kind";
        }
    }
}

// The comparison is exact, so full stops, the blanks in "P C M", the leading and trailing blanks
// of " dot " and spellings such as "kiro bytes" belong to the expected value. Tidying one in the
// resource script changes the spoken text and fails here.
TEST_F(KvrEngTest, SpokenTextsAreTheProgramsOwnByteForByte)
{
    // The texts the program's speaking parts rely on, by the id they load.
    const std::pair<UINT, const char*> cases[] = {
        {106, "Setting of the section property."}, {111, "Setting of the recording format."},
        {115, "Setting of the voice guidance."},   {217, "Stop"},
        {219, "Play"},                             {1004, "Play"},
        {1005, "Record"},                          {1012, "Level up"},
        {1013, "Next phrase"},                     {1015, "Stop"},
        {1091, "Select file."},                    {1095, "Select folder."},
        {61207, "End of the sentence."},           {61232, "Create"},
        {61233, "Open"},                           {61239, "Checked."},
        {61241, "mega bytes"},                     {61275, "Open file."},
        {61276, "Save file."},                     {61277, "Input file name."},
        {61278, "Select file types."},             {61279, "Select folder for open."},
        {61280, "Select folder for saving."},      {61281, "Select file."},
        {61282, "Open button."},                   {61283, "Save button."},
        {61284, "Cancel button."},                 {61294, "Cancel"},
        {61525, "Grayed %s."},                     {61526, "Menu."},
        {61527, "System Menu."},                   {61529, "Restore"},
        {61530, "Move"},                           {61531, "Size"},
        {61532, "Minimize"},                       {61533, "Maximize"},
        {61534, "Close, Alt+F4."},                 {61536, "Print screen"},
        {61537, "Full size"},                      {61538, "Half size"},
        {61539, "Application"},                    {61540, "Capital lock on"},
        {61541, "Capital lock off"},               {61546, "Insert"},
        {61548, "Numeric lock off"},               {61549, "Numeric lock on"},
        {61550, "Pause"},                          {61553, "Scroll lock on"},
        {61554, "Scroll lock off"},                {61558, "Windows"},
        {61563, "Back slash"},                     {61597, "STOP"},
        {61677, "%dkiro bytes"},                   {61678, "Folder"},
        {61693, "%s button."},                     {61694, "MMMM d,yyyy"},
        {61695, "h m tt"},                         {61696, "P C M"},
        {61697, "M P 3"},                          {61698, "kiro hertz"},
        {61699, "K B P S"},                        {61700, "mono"},
        {61701, "stereo"},                         {61702, ". "},
        {61719, " dot "},                          {61720, "wave"},
        {61731, "giga bytes"},                     {61732, "kiro bytes"},
        {61737, "Beginning of the sentence."},     {61748, "O.K."},
        {61983, "A D P C M"},                      {61984, "M P 2"},
        {62004, "Alt"},                            {62032, "toc"},
        {62033, "I S O"},                          {62034, " minus "},
        {62136, "decibel"},
    };
    for (const auto& [id, text] : cases) EXPECT_EQ(String(id), text) << id;
    // Announcements of every dialog but 125, which does not exist.
    for (UINT id = 106; id <= 129; ++id) EXPECT_EQ(String(id).empty(), id == 125) << id;
    // Left out on purpose: the program then speaks nothing for them.
    for (UINT id = IDS_ARROW_UP; id <= IDS_ARROW_RIGHT; ++id) EXPECT_EQ(String(id), "") << id;
}

TEST_F(KvrEngTest, DialogAnnouncementsAndControlNamesAreTheProgramsWords)
{
    // What a dialog says when it opens (by the dialog's id; 120 says nothing but a blank),
    // and the spoken labels the dialogs and the speaking buttons take by control id.
    const std::pair<UINT, const char*> cases[] = {
        {106, "Setting of the section property."},
        {107, "Setting of the phrase property."},
        {109, "Set the book information."},
        {110, "Punch in recording."},
        {111, "Setting of the recording format."},
        {112, "Select the operation."},
        {113, "Set the recording function."},
        {115, "Setting of the voice guidance."},
        {116, "Phrase splitting."},
        {120, " "},
        {1004, "Play"},
        {1005, "Record"},
        {1008, "Page."},
        {1009, "Page number."},
        {1010, "Group."},
        {1012, "Level up"},
        {1013, "Next phrase"},
        {1015, "Stop"},
        {1045, "Time to stop recording."},
        {1056, "Phrase pause time"},
        {1057, "Noise level"},
        {1058, "Section pause time."},
        {1059, "Timing of start recording."},
        {1091, "Select file."},
        {1092, "Previous section"},
        {1093, "Next section"},
        {1095, "Select folder."},
    };
    for (const auto& [id, text] : cases) EXPECT_EQ(String(id), text) << id;

    // Every control of the plug-in's templates and of the program's main view in the range
    // of spoken names has one.
    std::set<UINT> controls;
    // Gathers the control ids of both headers in one set, so a number that both use is checked
    // once.
    for (const auto& [name, id] : IdsByName()) {
        if (name.rfind("IDC_", 0) == 0) controls.insert(id);
    }
    std::ifstream header(std::string(KELM_REPOSITORY) + "/app/shell/KelmRecIds.h");
    const std::regex define(R"(^#define\s+IDC_[A-Z0-9_]+\s+(\d+)\s*$)");
    for (std::string line; std::getline(header, line);) {
        std::smatch match;
        if (std::regex_match(line, match, define)) controls.insert(static_cast<UINT>(std::stoul(match[1])));
    }
    for (const UINT id : controls) {
        // A control whose id lies in this range takes its spoken name from the string of the same
        // number. A new control numbered from 1004 to 1095 therefore needs a string too; one
        // outside the range is not checked.
        if (id >= 1004 && id <= 1095) {
            EXPECT_FALSE(String(id).empty()) << "control " << id << " has no spoken name";
        }
    }
}

// Captions are compared to the last character, so the blank at the end of 113 and the full stop at
// the end of 110 are required.
TEST_F(KvrEngTest, DialogTemplatesCarryTheirCaptions)
{
    const std::pair<UINT, const char*> cases[] = {
        {106, "Section property"},
        {107, "Phrase property"},
        {108, "Check"},
        {109, "Setting of the book information"},
        {110, "Punch in recording."},
        {111, "Setting of the recording format"},
        {112, "Selection of the operation"},
        {113, "Setting of the recording function "},
        {114, "Setting of the CD writing"},
        {115, "Setting of the voice guidance"},
        {116, "Phrase splitting"},
        {117, "End Confirm"},
        {118, "Build book"},
        {119, "CD writing"},
        {120, "Heading search"},
        {121, "Setting of the CD-R drive"},
        {122, "Import"},
        {123, "Import setting"},
        {124, "Storage information"},
        {126, "Selection of the TTS engine"},
        {127, "Import setting"},
        {128, "End Confirm"},
        {129, "Setting of the tape export"},
    };
    for (const auto& [id, caption] : cases) {
        const auto dialog = Dialog(id);
        // Fatal, because the next line reads through the optional, which must not be done when it
        // is empty.
        ASSERT_TRUE(dialog.has_value()) << id;
        EXPECT_EQ(dialog->title, caption) << id;
    }
    const auto about = Dialog(IDD_ABOUTBOX);
    ASSERT_TRUE(about.has_value());
    // Looks for the name alone, so the rest of the about box's title may change without touching
    // this test.
    EXPECT_NE(about->title.find("KELMREC"), std::string::npos) << about->title;
    EXPECT_FALSE(Dialog(125).has_value());
}

TEST_F(KvrEngTest, VoiceChoiceDialogHasItsControls)
{
    const auto dialog = Dialog(IDD_TTS_ENGINE);
    ASSERT_TRUE(dialog.has_value());
    std::vector<std::string> controls;
    // Turns each control into "id class title", in the order of the template, which is also the
    // order the Tab key follows. A control with no title leaves a blank at the end, as in "1104
    // ComboBox ", and a title given as a resource number would show as "#".
    for (const auto& item : dialog->items)
        controls.push_back(std::to_string(item.id) + " " + kelm::res::ControlClassName(item.windowClass) + " " +
                           (item.title.isId ? "#" : item.title.text));
    EXPECT_EQ(controls, (std::vector<std::string>{
                            "1097 Static &Voice", "1104 ComboBox ", "1098 Static &Pitch", "1105 msctls_trackbar32 ",
                            "1108 Static 0", "1099 Static &Speed", "1106 msctls_trackbar32 ", "1109 Static 0",
                            "1100 Static V&olume", "1107 msctls_trackbar32 ", "1110 Static 0",
                            "1101 Button &Default", "1 Button OK", "2 Button Cancel"}));
}

TEST_F(KvrEngTest, MenusHoldTheirPopupsAndItems)
{
    const auto main = Menu(IDM_MAIN);
    ASSERT_TRUE(main.has_value());
    // Fixes the order of the popups, on which the indexes below depend: 3 is "&Control" and 5 is
    // "&Option".
    EXPECT_EQ(Texts(*main), (std::vector<std::string>{"&File", "&Edit", "&Move", "&Control", "&Tool", "&Option", "&Help"}));
    // The sub-menus close their popups.
    const std::vector<std::string> control = Texts((*main)[3].items);
    // Must hold before the last two entries are taken, because end() - 2 on a shorter list would
    // point before its start.
    ASSERT_GE(control.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(control.end() - 2, control.end()),
              (std::vector<std::string>{"Selection of the recording &volume control",
                                        "Play volume mu&te of selected rec. control"}));
    const std::vector<std::string> option = Texts((*main)[5].items);
    ASSERT_GE(option.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(option.end() - 2, option.end()),
              (std::vector<std::string>{"List &font size", "&Message FontSize"}));

    const auto section = Menu(IDM_SECTION);
    // A context menu is stored as a single top-level popup with the real items beneath it, so the
    // checks read [0].items. has_value is tested first, so size is not asked of an empty optional.
    ASSERT_TRUE(section.has_value() && section->size() == 1u);
    EXPECT_EQ(Texts((*section)[0].items),
              (std::vector<std::string>{"Cu&t", "&Copy", "&Paste", "&Delete", "&Join...", "-", "&Audio import...",
                                        "T&ext import...", "ToC i&mport...", "-", "&Insert section...", "Le&vel up",
                                        "Level d&own", "-", "P&roperty..."}));
    const auto phrase = Menu(IDM_PHRASE);
    ASSERT_TRUE(phrase.has_value() && phrase->size() == 1u);
    EXPECT_EQ(Texts((*phrase)[0].items),
              (std::vector<std::string>{"Cu&t", "&Copy", "&Paste", "&Delete", "&Join...", "-", "Split &section...",
                                        "Split p&hrase...", "-", "&Group", "P&age", "&Mark", "-", "P&roperty..."}));
}

/// Every command of a menu and its text, sub-menus included.
void CollectTexts(const std::vector<kelm::res::MenuTemplateItem>& items, std::map<UINT, std::string>& texts)
{
    // Keyed by command id, so a command found twice keeps the text met last. Popups with id 0 are
    // left out but their items are still visited. Results are added to the map the caller passes
    // in.
    for (const auto& item : items) {
        if (item.id) texts[item.id] = item.text;
        CollectTexts(item.items, texts);
    }
}

TEST_F(KvrEngTest, TheMainMenuHoldsEveryCommandOfTheViewWithItsText)
{
    // The view's commands by their ids, as the edit, navigation, playing and tool commands
    // name them; the file and help items' texts are the plug-in's own.
    const std::pair<UINT, const char*> cases[] = {
        {57643, "&Undo\tCtrl+Z"}, {57635, "Cu&t\tCtrl+X"}, {57634, "&Copy\tCtrl+C"}, {57637, "&Paste\tCtrl+V"},
        {57632, "&Delete...\tDelete"}, {57633, "All d&elete..."}, {57642, "All se&lect\tCtrl+A"},
        {32772, "&Join...\tCtrl+M"}, {32773, "Split secti&on...\tCtrl+Q"}, {32774, "Split p&hrase...\tCtrl+P"},
        {32776, "&Insert section...\tShift+Insert"}, {32777, "Le&vel up\tF11"}, {32781, "Level do&wn\tShift+F11"},
        {32779, "&Group\tG"}, {32782, "P&age\tP"}, {32845, "&Mark\tM"}, {32780, "P&roperty...\tEnter"},
        {32852, "Delete all page&s"}, {32848, "Delete all mar&ks"}, {32849, "Delete all comme&nts"},
        {32795, "Move &top\tHome"}, {32796, "Move &bottom\tEnd"}, {32853, "Prev&ious event\tShift+F"},
        {32854, "Nex&t event\tShift+J"}, {32797, "Pre&vious group\tShift+Left arrow"},
        {32798, "Ne&xt group\tShift+Right arrow"}, {32850, "&Previous page\tCtrl+Up arrow"},
        {32851, "&Next page\tCtrl+Down arrow"}, {32846, "P&revious mark\tCtrl+Left arrow"},
        {32847, "N&ext mark\tCtrl+Right arrow"}, {32801, "&Find heading...\tCtrl+F"},
        {32790, "&Play continuously\tF5"}, {32791, "&Stop\tSpace"}, {32792, "&Record\tF8"},
        {32793, "Record &mode\tF7"}, {32809, "Sp&eed up\tF6"}, {32810, "Speed d&own\tShift+F6"},
        {32813, "Input volume &up\tF4"}, {32814, "Input volume &down\tShift+F4"},
        {40013, "&Wave out volume up\tF3"}, {40014, "W&ave out volume down\tShift+F3"}, {32842, "&Line"},
        {32843, "&Microphone"}, {40017, "O&ff"}, {40018, "&On"}, {32787, "&Build book...\tCtrl+B"},
        {40005, "&DAISY import..."}, {40010, "&Audio import..."}, {40011, "&Text import..."},
        {40022, "T&oC import..."}, {40012, "Audio &export..."}, {40023, "Tape e&xport..."},
        {40015, "Detecting the &pause time..."}, {32788, "CD &write...\tCtrl+W"},
        {32805, "&Storage information...\tCtrl+S"}, {32783, "&Book information...\tCtrl+I"},
        {32784, "&Recording...\tCtrl+R"}, {32785, "CD-R &drive...\tCtrl+D"}, {32786, "Voice &guidance..."},
        {32840, "&Selection of the TTS engine..."}, {32811, "Re&fresh\tCtrl+L"},
    };
    const auto main = Menu(IDM_MAIN);
    ASSERT_TRUE(main.has_value());
    std::map<UINT, std::string> texts;
    CollectTexts(*main, texts);
    // Indexing a map with an unknown key adds an empty text, so a command missing from the menu
    // shows up as a mismatch, not as an exception.
    for (const auto& [id, text] : cases) EXPECT_EQ(texts[id], text) << id;
    // And the program's own: new, open, exit, the manual and about.
    for (UINT id : {57600u, 57601u, 32827u, 40016u, 57664u}) EXPECT_FALSE(texts[id].empty()) << id;
    // The section menu's imports are the same commands as the main menu's.
    std::map<UINT, std::string> section;
    // The ids are shared with the main menu but the mnemonics are not: 40011 is "&Text import..."
    // there and "T&ext import..." here. Each menu's text is therefore checked separately.
    CollectTexts(Menu(IDM_SECTION).value_or(std::vector<kelm::res::MenuTemplateItem>{}), section);
    EXPECT_EQ(section[40010], "&Audio import...");
    EXPECT_EQ(section[40011], "T&ext import...");
    EXPECT_EQ(section[40022], "ToC i&mport...");
}

TEST_F(KvrEngTest, EveryCommandOfTheProgramsOwnRangeHasAPromptAndATip)
{
    // Commands 32783 to 32841 and the manual (40016) carry "prompt\ntip"; the tip is the
    // menu text without its mnemonic, dots and key.
    const auto main = Menu(IDM_MAIN);
    ASSERT_TRUE(main.has_value());
    std::map<UINT, std::string> texts;
    CollectTexts(*main, texts);
    // Added by hand, so that the loop can put its prompt through the same checks as those of the
    // menu commands.
    texts[IDS_PROMPT_PLAY_PHRASE] = "Play phrase";  // no menu item
    int prompted = 0;
    for (const auto& [id, text] : texts) {
        // The map also holds edit and file commands outside this range, such as 57634; they are
        // passed over and not counted.
        if (!((id >= 32783 && id <= 32841) || id == 40016)) continue;
        ++prompted;
        // Derives the tip in three steps. "&Build book...", tab, "Ctrl+B" loses the tab and the
        // key, then the "&", then the three dots, which leaves "Build book". Without a tab, find
        // gives npos and substr keeps the whole text.
        std::string tip = text.substr(0, text.find('\t'));
        tip.erase(std::remove(tip.begin(), tip.end(), '&'), tip.end());
        // The dots go after the ampersands, and only from the end of the text. A text of three
        // characters or fewer is left alone, so the offset cannot go below zero.
        if (tip.size() > 3 && tip.compare(tip.size() - 3, 3, "...") == 0) tip.resize(tip.size() - 3);
        const std::string prompt = String(id);
        const size_t feed = prompt.find('\n');
        // Fatal, because without a line feed npos + 1 is 0 and the check of the tip would compare
        // the whole prompt.
        ASSERT_NE(feed, std::string::npos) << id << " \"" << prompt << "\"";
        // A line feed in first place would mean a tip without a prompt.
        EXPECT_GT(feed, 0u) << id;
        EXPECT_EQ(prompt.substr(feed + 1), tip) << id;
    }
    // Fails if the range filter let almost nothing through, which would make the loop pass without
    // having checked much.
    EXPECT_GE(prompted, 20) << "the menu was read";
}

// Tries every id from 100 to 129 and skips those without a template, such as 125; that the known
// ones exist is checked in other tests. The tape check dialog is added by name.
TEST_F(KvrEngTest, NoTemplateHasAControlOutsideItOrTwoControlsOverlapping)
{
    std::vector<UINT> ids;
    for (UINT id = 100; id <= 129; ++id) ids.push_back(id);
    ids.push_back(IDD_TAPE_CHECK);
    for (const UINT id : ids) {
        const auto dialog = Dialog(id);
        if (!dialog) continue;
        // Compares with an empty list, not with a flag, so a failure prints the faults that were
        // found.
        EXPECT_EQ(kelm::res::testing::LayoutFaults(*dialog), std::vector<std::string>{}) << "template " << id;
    }
}

TEST_F(KvrEngTest, DialogsHoldTheirControlsAndTheirListsInOrder)
{
    const std::string kButton = "Button", kEdit = "Edit", kStatic = "Static", kScrollBar = "ScrollBar",
                      kCombo = "ComboBox", kProgress = "msctls_progress32";
    // What one template must hold. The controls form a map, so their order does not count, but ids
    // and classes must match exactly. The list entries form a vector of pairs, so they must come
    // in this order, across all the lists of the dialog.
    struct Case {
        UINT dialog;
        std::map<DWORD, std::string> controls;  // id: class
        std::vector<std::pair<WORD, std::string>> lists;  // control: entry, in order
    };
    // A combo box with no entry under lists must have none in the template data either:
    // IDC_CD_DRIVE_LIST stands among the controls of its dialog but has no entries.
    const Case cases[] = {
        {IDD_OPERATION_SELECTION,
         {{IDC_OPERATION, kCombo}, {IDOK, kButton}, {IDCANCEL, kButton}},
         {{IDC_OPERATION, "Open"}, {IDC_OPERATION, "New"}, {IDC_OPERATION, "DAISY import"}}},
        {IDD_VOICE_GUIDANCE,
         {{IDC_GUIDANCE_EDITING, kCombo}, {IDC_GUIDANCE_RECORDING, kCombo}, {IDOK, kButton}, {IDCANCEL, kButton}},
         {{IDC_GUIDANCE_EDITING, "On"},
          {IDC_GUIDANCE_EDITING, "Off"},
          {IDC_GUIDANCE_RECORDING, "On"},
          {IDC_GUIDANCE_RECORDING, "Off"}}},
        {IDD_CDR_DRIVE,
         {{IDC_CD_DRIVE_LIST, kCombo}, {IDC_TEMPORARY_IMAGE, kCombo}, {IDOK, kButton}, {IDCANCEL, kButton}},
         {{IDC_TEMPORARY_IMAGE, "On"}, {IDC_TEMPORARY_IMAGE, "Off (On the fly)"}}},
        {IDD_CHECK,
         {{IDC_MESSAGE_LINE1, kStatic}, {IDC_MESSAGE_LINE2, kStatic}, {IDOK, kButton}, {IDCANCEL, kButton}},
         {}},
        {IDD_END_CONFIRM, {{IDC_MESSAGE_LINE1, kStatic}, {IDC_MESSAGE_LINE2, kStatic}, {IDOK, kButton}}, {}},
        {IDD_TAPE_CHECK,
         {{IDC_MESSAGE_LINE1, kStatic},
          {IDC_MESSAGE_LINE2, kStatic},
          {IDC_MESSAGE_LINE3, kStatic},
          {IDOK, kButton},
          {IDCANCEL, kButton}},
         {}},
        {IDD_END_CONFIRM_BOOK,
         {{IDC_MESSAGE_LINE1, kStatic}, {IDC_MESSAGE_LINE2, kStatic}, {IDC_MESSAGE_LINE3, kStatic}, {IDOK, kButton}},
         {}},
        {IDD_HEADING_SEARCH, {{IDC_HEADING_WORD, kEdit}, {IDOK, kButton}, {IDCANCEL, kButton}}, {}},
        {IDD_STORAGE_INFORMATION,
         {{IDC_STORAGE_FORMAT, kEdit},
          {IDC_STORAGE_RECORDED_TIME, kEdit},
          {IDC_STORAGE_RECORDED_SIZE, kEdit},
          {IDC_STORAGE_REMAINING_TIME, kEdit},
          {IDC_STORAGE_REMAINING_SIZE, kEdit},
          {IDOK, kButton}},
         {}},
        {IDD_PUNCH_IN,
         {{IDC_PUNCH_IN_PHRASES, kCombo}, {IDC_PLAY, kButton}, {IDOK, kButton}, {IDCANCEL, kButton}},
         {}},
        {IDD_RECORDING_FORMAT,
         {{IDC_RECORDING_FORMAT, kCombo}, {IDOK, kButton}, {IDCANCEL, kButton}},
         {{IDC_RECORDING_FORMAT, "PCM 44.1kHz Stereo"},
          {IDC_RECORDING_FORMAT, "PCM 44.1kHz Mono"},
          {IDC_RECORDING_FORMAT, "PCM 22.05kHz Mono"},
          {IDC_RECORDING_FORMAT, "MP3 256kbps Stereo"},
          {IDC_RECORDING_FORMAT, "MP3 128kbps Stereo"},
          {IDC_RECORDING_FORMAT, "MP3 64kbps Mono"},
          {IDC_RECORDING_FORMAT, "MP3 48kbps Mono"},
          {IDC_RECORDING_FORMAT, "MP3 32kbps Mono"},
          {IDC_RECORDING_FORMAT, "MP3 24kbps Mono"},
          {IDC_RECORDING_FORMAT, "MP3 16kbps Mono"}}},
        {IDD_PHRASE_SPLITTING,
         {{IDC_SPLIT_PROMPT, kStatic},
          {IDC_SPLIT_WAVE, kStatic},
          {IDC_SPLIT_POSITION, kScrollBar},
          {IDC_PLAY, kButton},
          {IDOK, kButton},
          {IDCANCEL, kButton}},
         {}},
        {IDD_SECTION_PROPERTY,
         {{IDC_SECTION_LEVEL, kCombo},
          {IDC_SECTION_HEADING, kEdit},
          {IDC_SECTION_COMMENT, kEdit},
          {IDC_PREVIOUS_SECTION, kButton},
          {IDC_PLAY, kButton},
          {IDC_NEXT_SECTION, kButton},
          {IDOK, kButton},
          {IDCANCEL, kButton}},
         {{IDC_SECTION_LEVEL, "Level 1"},
          {IDC_SECTION_LEVEL, "Level 2"},
          {IDC_SECTION_LEVEL, "Level 3"},
          {IDC_SECTION_LEVEL, "Level 4"},
          {IDC_SECTION_LEVEL, "Level 5"},
          {IDC_SECTION_LEVEL, "Level 6"}}},
        {IDD_PHRASE_PROPERTY,
         {{IDC_PAGE_KIND, kCombo},
          {IDC_PAGE_TEXT, kEdit},
          {IDC_PHRASE_GROUP, kCombo},
          {IDC_PHRASE_MARK, kCombo},
          {IDC_PHRASE_COMMENT, kEdit},
          {IDOK, kButton},
          {IDCANCEL, kButton}},
         {{IDC_PAGE_KIND, "No Page"},
          {IDC_PAGE_KIND, "Auto Page"},
          {IDC_PAGE_KIND, "Manual Page"},
          {IDC_PAGE_KIND, "Front Page"},
          {IDC_PAGE_KIND, "Special Page"},
          {IDC_PHRASE_GROUP, "Off"},
          {IDC_PHRASE_GROUP, "On"},
          {IDC_PHRASE_MARK, "Off"},
          {IDC_PHRASE_MARK, "On"}}},
        {IDD_BOOK_INFORMATION,
         {{IDC_BOOK_TITLE, kEdit},
          {IDC_BOOK_AUTHOR, kEdit},
          {IDC_BOOK_SOURCE, kEdit},
          {IDC_BOOK_IDENTIFIER, kEdit},
          {IDC_BOOK_PUBLISHER, kEdit},
          {IDC_BOOK_LANGUAGE, kCombo},
          {IDC_BOOK_NARRATOR, kEdit},
          {IDC_BOOK_CHARSET, kCombo},
          {IDC_BOOK_SUBJECT, kEdit},
          {IDC_BOOK_SUBJECT_SCHEME, kEdit},
          {IDC_BOOK_PRODUCER, kEdit},
          {IDOK, kButton},
          {IDCANCEL, kButton}},
         {{IDC_BOOK_CHARSET, "iso-8859-1"}}},
        {IDD_TAPE_EXPORT,
         {{IDC_TAPE_FORMAT, kCombo},
          {IDC_TAPE_LENGTH, kEdit},
          {IDC_TAPE_FILE_NAME, kEdit},
          {IDC_TAPE_FOLDER, kEdit},
          {IDC_TAPE_SELECT_FOLDER, kButton},
          {IDC_TAPE_SILENCE_A_BEGIN, kEdit},
          {IDC_TAPE_SILENCE_A_END, kEdit},
          {IDC_TAPE_SILENCE_B_BEGIN, kEdit},
          {IDC_TAPE_SILENCE_B_END, kEdit},
          {IDC_TAPE_ADJUST_B, kCombo},
          {IDC_TAPE_GUIDE_TOP, kCombo},
          {IDC_TAPE_GUIDE_TAIL, kCombo},
          {IDC_TAPE_GUIDE_TAIL2, kCombo},
          {IDOK, kButton},
          {IDCANCEL, kButton}},
         {
          {IDC_TAPE_FORMAT, "PCM 44.1kHz Stereo"},
          {IDC_TAPE_FORMAT, "PCM 44.1kHz Mono"},
          {IDC_TAPE_FORMAT, "PCM 22.05kHz Mono"},
          {IDC_TAPE_FORMAT, "MP3 256kbps Stereo"},
          {IDC_TAPE_FORMAT, "MP3 128kbps Stereo"},
          {IDC_TAPE_FORMAT, "MP3 64kbps Mono"},
          {IDC_TAPE_FORMAT, "MP3 48kbps Mono"},
          {IDC_TAPE_FORMAT, "MP3 32kbps Mono"},
          {IDC_TAPE_FORMAT, "MP3 24kbps Mono"},
          {IDC_TAPE_FORMAT, "MP3 16kbps Mono"},
          {IDC_TAPE_ADJUST_B, "On"},
          {IDC_TAPE_ADJUST_B, "Off"},
          {IDC_TAPE_GUIDE_TOP, "On"},
          {IDC_TAPE_GUIDE_TOP, "Off"},
          {IDC_TAPE_GUIDE_TAIL, "On"},
          {IDC_TAPE_GUIDE_TAIL, "Off"},
          {IDC_TAPE_GUIDE_TAIL2, "On"},
          {IDC_TAPE_GUIDE_TAIL2, "Off"}}},
        {IDD_ABOUTBOX,
         {{IDC_ABOUT_PICTURE_LEFT, kStatic},
          {IDC_ABOUT_PICTURE_RIGHT, kStatic},
          {IDC_ABOUT_VERSION, kStatic},
          {IDC_ABOUT_HELP_HINT, kStatic},
          {IDOK, kButton}},
         {}},
        {IDD_RECORDING_FUNCTION,
         {{IDC_REC_PAUSE_TIME, kCombo},
          {IDC_REC_NOISE_LEVEL, kCombo},
          {IDC_REC_SECTION_PAUSE, kCombo},
          {IDC_REC_NEW_FILE, kCombo},
          {IDC_REC_STOP_TIME, kCombo},
          {IDC_REC_SPEED, kCombo},
          {IDC_REC_DC_OFFSET, kCombo},
          {IDC_REC_SOUND_BOOST, kCombo},
          {IDC_REC_MP3_QUALITY, kCombo},
          {IDC_REC_START_TIMING, kCombo},
          {IDC_REC_FOLDER, kEdit},
          {IDC_REC_SELECT_FOLDER, kButton},
          {IDOK, kButton},
          {IDCANCEL, kButton}},
         {{IDC_REC_NOISE_LEVEL, "High"},
          {IDC_REC_NOISE_LEVEL, "Normal"},
          {IDC_REC_NOISE_LEVEL, "Low"},
          {IDC_REC_NEW_FILE, "Yes"},
          {IDC_REC_NEW_FILE, "No"},
          {IDC_REC_SPEED, "Normal speed(1X)"},
          {IDC_REC_SPEED, "Double speed(2X)"},
          {IDC_REC_DC_OFFSET, "On"},
          {IDC_REC_DC_OFFSET, "Off"},
          {IDC_REC_SOUND_BOOST, "Off"},
          {IDC_REC_MP3_QUALITY, "Priority of quality"},
          {IDC_REC_MP3_QUALITY, "Standard"},
          {IDC_REC_MP3_QUALITY, "Priority of speed"},
          {IDC_REC_START_TIMING, "Press of Record key"},
          {IDC_REC_START_TIMING, "Audio detected"}}},
        {IDD_CD_WRITING_SETTING,
         {{IDC_WRITE_SPEED, kCombo},
          {IDC_WRITE_PURPOSE, kCombo},
          {IDC_WRITE_SESSION, kCombo},
          {IDC_WRITE_POST_EDITING, kCombo},
          {IDOK, kButton},
          {IDCANCEL, kButton}},
         {{IDC_WRITE_PURPOSE, "Master project"},
          {IDC_WRITE_PURPOSE, "Distribution copy"},
          {IDC_WRITE_SESSION, "Valid"},
          {IDC_WRITE_SESSION, "Invalid"},
          {IDC_WRITE_POST_EDITING, "On"},
          {IDC_WRITE_POST_EDITING, "Off"}}},
        {IDD_BUILD_BOOK,
         {{IDC_PROGRESS_TITLE, kStatic},
          {IDC_PROGRESS_STATUS, kEdit},
          {IDC_PROGRESS_BAR, kProgress},
          {IDC_PROGRESS_FROM, kStatic},
          {IDC_PROGRESS_TO, kStatic},
          {IDOK, kButton},
          {IDCANCEL, kButton}},
         {}},
        {IDD_IMPORT_SETTING,
         {{IDC_PROGRESS_TITLE, kStatic}, {IDC_IMPORT_PATH, kEdit}, {IDC_SELECT_FILE, kButton}, {IDOK, kButton},
          {IDCANCEL, kButton}},
         {}},
        {IDD_IMPORT_SETTING_TEXT,
         {{IDC_PROGRESS_TITLE, kStatic},
          {IDC_IMPORT_PATH, kEdit},
          {IDC_SELECT_FILE, kButton},
          {IDC_AUDIO_CONVERSION, kCombo},
          {IDC_PAGE_CONVERSION, kCombo},
          {IDOK, kButton},
          {IDCANCEL, kButton}},
         {{IDC_AUDIO_CONVERSION, "On"},
          {IDC_AUDIO_CONVERSION, "Off"},
          {IDC_PAGE_CONVERSION, "On"},
          {IDC_PAGE_CONVERSION, "Off"}}},
    };
    // The import and CD writing progress dialogs have the build book dialog's controls.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // Copies the build book case under the two other dialog ids, so a control added there is
    // demanded of all three dialogs.
    for (const UINT progress : {IDD_IMPORT, IDD_CD_WRITING})
        for (const Case& c : cases)
            if (c.dialog == IDD_BUILD_BOOK) all.push_back(Case{progress, c.controls, {}});
    for (const Case& c : all) {
        SCOPED_TRACE("template " + std::to_string(c.dialog));
        const auto dialog = Dialog(c.dialog);
        ASSERT_TRUE(dialog.has_value());
        // The predefined classes by their numbers, others by name.
        static const char* const kPredefined[] = {"Button", "Edit", "Static", "ListBox", "ScrollBar", "ComboBox"};
        std::map<DWORD, std::string> classes;
        for (const auto& item : dialog->items) {
            // Both values are -1, in 16 and in 32 bits, the customary id of controls that code
            // never addresses. Several in one dialog may share it, so it cannot serve as a key and
            // such controls are left out.
            if (item.id == 0xFFFF || item.id == 0xFFFFFFFF) continue;
            const auto& kind = item.windowClass;
            // A class is stored either as a name or as a number. The numbers 0x80 to 0x85 index
            // the table above after 0x80 is taken off: 0x85 gives 5, "ComboBox". Any other number
            // shows as "#" and its value, which matches no expected class.
            classes[item.id] = !kind.isId ? kind.text
                               : kind.id >= 0x80 && kind.id <= 0x85 ? kPredefined[kind.id - 0x80]
                                                                    : "#" + std::to_string(kind.id);
        }
        EXPECT_EQ(classes, c.controls);
        if (c.lists.empty()) {
            // A dialog without expected entries must have no initial data at all. The loop then
            // goes on, because there is nothing for ReadDlgInit to read.
            EXPECT_TRUE(Bytes(c.dialog, RT_DLGINIT).empty()) << "no list";
            continue;
        }
        // The initial data has the same id as the dialog it fills, under a resource type of its
        // own.
        const auto list = kelm::res::ReadDlgInit(Bytes(c.dialog, RT_DLGINIT));
        ASSERT_TRUE(list.has_value());
        std::vector<std::pair<WORD, std::string>> entries;
        for (const auto& entry : *list) {
            // 0x0403 is WM_USER + 3, the 16-bit number of the message, which this resource type
            // keeps; the 32-bit CB_ADDSTRING is 0x0143.
            EXPECT_EQ(entry.message, 0x0403) << "CB_ADDSTRING";
            // c_str() ends the text at the first zero byte, so a terminator stored with the entry
            // does not make it differ from the expected text.
            entries.emplace_back(entry.control, entry.data.c_str());
        }
        EXPECT_EQ(entries, c.lists);
    }
}

// The names are found by position alone, so the order of the codes is the contract: "af" is the
// third code, row 2, and its name is string 61761. A row put in or taken out moves every name
// after it.
TEST_F(KvrEngTest, EveryRowOfTheLanguageTableHasItsName)
{
    // The language table's rows, in ISO 639 code order; row r's name is string 61759 + r.
    const std::string codes =
        "aa ab af am ar as ay az ba be bg bh bi bn bo br ca co cs cy da de dz el en eo es et eu fa fi fj fo fr fy "
        "ga gd gl gn gu ha he hi hr hu hy ia id ie ik is it iu ja jv ka kk kl km kn ko ks ku ky la ln lo lt lv mg "
        "mi mk ml mn mo mr ms mt my na ne nl no oc om or pa pl ps pt qu rm rn ro ru rw sa sd sg sh si sk sl sm sn "
        "so sq sr ss st su sv sw ta te tg th ti tk tl tn to tr ts tt tw ug uk ur uz vi vo wo xh yi yo za zh zu";
    std::istringstream words(codes);
    std::set<std::string> names;
    UINT row = 0;
    for (std::string code; words >> code; ++row) {
        const std::string name = String(61759 + row);
        EXPECT_FALSE(name.empty()) << code;
        // insert reports false if the name is already in the set, which catches a row that repeats
        // another's name.
        EXPECT_TRUE(names.insert(name).second) << code << " has the name of another row: " << name;
    }
    // 139 rows take the strings 61759 to 61897.
    EXPECT_EQ(row, 139u);
    // Fixed points spread over the table. Names that are present and distinct would still pass the
    // loop if they had all slipped by one row; these would not.
    const std::pair<UINT, const char*> telling[] = {{2, "Afrikaans"}, {4, "Arabic"},     {21, "German"},
                                                    {24, "English"},  {33, "French"},    {53, "Japanese"},
                                                    {60, "Korean"},   {82, "Norwegian"}, {99, "Serbo-Croatian"},
                                                    {137, "Chinese"}};
    for (const auto& [index, name] : telling) EXPECT_EQ(String(61759 + index), name) << index;
}

TEST_F(KvrEngTest, GlyphsAreFourColour64By48At8Bits)
{
    // A palette entry is stored as blue, green, red and a spare byte. Read as a little-endian
    // number it becomes 0xRRGGBB, so 0x606080 has red 0x60, green 0x60 and blue 0x80.
    const std::set<DWORD> fourColours = {0xC0C0C0, 0x000000, 0xFFFFFF, 0x606080};  // as RGBQUAD: B, G, R
    std::vector<UINT> ids;
    for (UINT id = 201; id <= 219; ++id) ids.push_back(id);
    // The glyph ids have a gap: 220 is no bitmap, as the last line of the test checks, and 221 is
    // one.
    ids.push_back(221);
    for (UINT id : ids) {
        SCOPED_TRACE(id);
        const auto bytes = Bytes(id, RT_BITMAP);
        ASSERT_EQ(bytes.size(), 4136u);
        // Each read moves the reader on, so the checks must follow the order of the header: its
        // size, width, height, planes and bits per pixel.
        ByteReader header(bytes);
        EXPECT_EQ(header.Le32(), 40u);
        EXPECT_EQ(header.LeInt32(), 64);
        EXPECT_EQ(header.LeInt32(), 48);
        EXPECT_EQ(header.Le16(), 1);
        EXPECT_EQ(header.Le16(), 8);
        std::set<DWORD> used;
        // The pixels start at 1064, after the header and the palette. Each byte is an index into
        // the palette: 2 stands for the four bytes at 40 + 8 = 48. The mask drops the spare byte.
        // Rows of 64 bytes are a multiple of 4 and need no padding, so every byte read here is a
        // pixel.
        for (size_t offset = 40 + 1024; offset < bytes.size(); ++offset)
            used.insert(kelm::platform::LoadLe32(bytes.data() + 40 + 4 * bytes[offset]) & 0xFFFFFF);
        // The sets must be equal: a glyph that uses a fifth colour fails, and so does one that
        // leaves out any of the four.
        EXPECT_EQ(used, fourColours);
    }
    EXPECT_EQ(Bytes(220, RT_BITMAP).size(), 0u);
}

TEST_F(KvrEngTest, ProgramIconIsAGroupOfIconsOneToFour)
{
    const auto group = kelm::res::ReadIconGroup(Bytes(IDI_MAINFRAME, RT_GROUP_ICON));
    ASSERT_TRUE(group.has_value());
    ASSERT_EQ(group->size(), 4u);
    for (UINT id = 1; id <= 4; ++id) {
        // The group lists its pictures by id, and entry 0 must name icon 1. Each id named must
        // also exist as a picture of its own, since the group holds references and not the pixels.
        EXPECT_EQ((*group)[id - 1].iconId, id);
        EXPECT_FALSE(Bytes(id, RT_ICON).empty()) << id;
    }
    EXPECT_TRUE(Bytes(5, RT_ICON).empty());
}

// Searches source text, one line at a time, so a call is matched when its number stands on the
// same line. LoadStringA(module, 217, buffer, size) is reported; the same call with IDS_ARROW_UP
// in that place is not. Files under tests folders are searched too, unlike in the next test.
TEST(ResourceIdUseTest, NoResourceLoadingCallNamesAResourceByABareNumber)
{
    // The id is the second argument of these calls (module or binding first), the first of
    // MAKEINTRESOURCE.
    const std::regex secondArgument(
        R"(\b(LoadStringA?|LoadMenuA?|LoadBitmapA?|LoadDialogTemplate|FindResourceA?|SpeakQueuedString|SpeakNowString|FormatString)\s*\(\s*[^,()]*,\s*(\d+)\s*[,)])");
    const std::regex firstArgument(R"(\bMAKEINTRESOURCEA?\s*\(\s*(\d+)\s*\))");
    std::vector<std::string> found;
    for (const char* folder : {"app", "plugins"}) {
        const std::filesystem::path root = std::filesystem::path(KELM_REPOSITORY) / folder;
        // The directory iterator throws if its root does not exist, so a folder that is not there
        // is skipped first.
        if (!std::filesystem::exists(root)) continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            const std::string extension = entry.path().extension().string();
            if (extension != ".cpp" && extension != ".h") continue;
            std::ifstream file(entry.path());
            int lineNumber = 0;
            for (std::string line; std::getline(file, line);) {
                ++lineNumber;
                if (std::regex_search(line, secondArgument) || std::regex_search(line, firstArgument))
                    found.push_back(entry.path().string() + ":" + std::to_string(lineNumber) + ": " + line);
            }
        }
    }
    // Every hit is gathered before this check, so one failing run prints all of them with file and
    // line.
    EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}

TEST_F(KvrEngTest, EveryIdALoadingCallNamesResolvesInAResourceTable)
{
    // A name a loading call passes must be a plug-in id that the plug-in holds for its kind
    // (a string loaded but never defined is empty and never spoken), or one of the program's
    // own table: a name of its ids header, or a constant of the same value.
    const auto ids = IdsByName();
    // Held by value, not by name, because the constants below are looked up by the number they
    // stand for.
    std::set<UINT> programIds;
    {
        std::ifstream header(std::string(KELM_REPOSITORY) + "/app/shell/KelmRecIds.h");
        const std::regex define(R"(^#define\s+ID[A-Z]*_[A-Z0-9_]+\s+(\d+)\s*$)");
        for (std::string line; std::getline(header, line);) {
            std::smatch match;
            if (std::regex_match(line, match, define)) programIds.insert(static_cast<UINT>(std::stoul(match[1])));
        }
    }
    ASSERT_FALSE(programIds.empty()) << "the program's ids header was read";

    // The second group takes everything from the opening parenthesis to a semicolon or the end of
    // the line, nested calls included. FindResourceA(module, MAKEINTRESOURCEA(IDM_MAIN), RT_MENU)
    // therefore yields IDM_MAIN, while RT_MENU does not have the form of an id name.
    const std::regex call(
        R"(\b(LoadStringA?|LoadMenuA?|LoadBitmapA?|LoadDialogTemplate|FindResourceA?|SpeakQueuedString|SpeakNowString|FormatString)\s*\(([^;]*))");
    const std::regex name(R"(\b(ID[A-Z]*_[A-Z0-9_]+)\b)");
    const std::regex constant(R"(\bconstexpr\s+UINT\s+(ID[A-Z]*_[A-Z0-9_]+)\s*=\s*(\d+)\s*;)");
    // Filled during the same walk that gathers the uses. The uses are resolved after the walk has
    // ended, so a constant may be defined in a file read later than the one that uses it. Names
    // are kept without their file, so of two constants with one name the last one read counts.
    std::map<std::string, UINT> constants;
    std::vector<std::pair<std::string, std::string>> uses;  // name, where
    for (const char* folder : {"app", "plugins"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::path(KELM_REPOSITORY) / folder)) {
            const std::string extension = entry.path().extension().string();
            // Tests are left out of this scan.
            if ((extension != ".cpp" && extension != ".h") || entry.path().string().find("/tests/") != std::string::npos)
                continue;
            std::ifstream file(entry.path());
            int lineNumber = 0;
            for (std::string line; std::getline(file, line);) {
                ++lineNumber;
                std::smatch match;
                if (std::regex_search(line, match, constant)) constants[match[1]] = static_cast<UINT>(std::stoul(match[2]));
                for (auto it = std::sregex_iterator(line.begin(), line.end(), call); it != std::sregex_iterator(); ++it) {
                    const std::string arguments = (*it)[2];
                    for (auto n = std::sregex_iterator(arguments.begin(), arguments.end(), name); n != std::sregex_iterator(); ++n)
                        uses.emplace_back((*n)[1], entry.path().string() + ":" + std::to_string(lineNumber));
                }
            }
        }
    }
    for (const auto& [used, where] : uses) {
        SCOPED_TRACE(used + " at " + where);
        // The plug-in's header is asked first, so a name it defines is checked by its kind even if
        // a constant of the same name exists.
        if (const auto id = ids.find(used); id != ids.end()) {
            const std::string kind = used.substr(0, used.find('_'));
            if (kind == "IDS") {
                // The same rule both ways as for the header's names: a string left out on purpose
                // may be loaded but must then be empty.
                EXPECT_EQ(String(id->second).empty(), kAbsentOnPurpose.count(used) == 1);
            } else if (kind == "IDM") {
                EXPECT_TRUE(Menu(id->second).has_value());
            } else if (kind == "IDD") {
                EXPECT_TRUE(Dialog(id->second).has_value());
            } else if (kind == "IDB") {
                EXPECT_FALSE(Bytes(id->second, RT_BITMAP).empty());
            }
        } else if (const auto value = constants.find(used); value != constants.end()) {
            // A constant passes if its number is in the program's own header or if the plug-in
            // holds a string under it.
            EXPECT_TRUE(programIds.count(value->second) == 1 || !String(value->second).empty())
                << "its id " << value->second << " is in no table";
        } else {
            ADD_FAILURE() << "a name of no ids header";
        }
    }
}

TEST(FormatConversions, AreReadInOrderWithTheirFlagsAndForms)
{
    // Each case stands for one branch of the expression: "%%" disappears, the positional and the
    // flagged forms are kept whole, and a lone "%" or an unknown letter stays visible, so that a
    // damaged format cannot pass for plain text.
    const std::pair<const char*, const char*> cases[] = {
        {"Total %s.", "%s"},
        {" Volume %d%%.", "%d"},
        {"%d files, %d tapes, %s.", "%d %d %s"},
        {"over %1!d! minutes %2!d! seconds", "%1!d! %2!d!"},
        {"%-5.2s and %ld", "%-5.2s %ld"},
        {"100%", "%"},
        {"a %q here", "%q"},
        {"no conversion", ""},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(Conversions(text), want) << text;
}

TEST_F(KvrEngTest, EveryTextTheProgramLoadsIsItsOwnByteForByte)
{
    const auto rows = Table(std::string(KELM_SOURCE_DIR) + "/plugins/resources-en/tests/data/spoken_texts.tsv");
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) {
        // Fatal, because row[1] is read next and a line without a tab has one field.
        ASSERT_EQ(row.size(), 2u) << row[0];
        const UINT id = static_cast<UINT>(std::stoul(row[0]));
        bool ok = false;
        // The table is written in UTF-8 while the plug-in's strings are bytes of code page 932, so
        // the expected text is converted before the bytes are compared.
        const std::string want = kelm::platform::Utf8ToCp932(row[1], &ok);
        ASSERT_TRUE(ok) << id;
        EXPECT_EQ(String(id), want) << id;
    }
}

/// The signature table by string id: the conversions of every string used as a format.
std::map<UINT, std::string> Signatures()
{
    // The table names its strings by their ids' names; the header turns them into numbers, so
    // renumbering an id does not touch the table.
    const auto ids = IdsByName();
    std::map<UINT, std::string> signatures;
    for (const auto& row : Table(std::string(KELM_SOURCE_DIR) + "/plugins/resources-en/KvrFormats.tsv")) {
        // Not fatal, since gtest's ASSERT macros need a function that returns void. Each bad row
        // is reported and the reading goes on, which is why the line that stores a signature tests
        // both conditions again.
        EXPECT_EQ(row.size(), 2u) << row[0];
        const auto id = ids.find(row[0]);
        EXPECT_NE(id, ids.end()) << row[0] << " is no string id of the header";
        if (row.size() == 2 && id != ids.end()) signatures[id->second] = row[1];
    }
    return signatures;
}

TEST_F(KvrEngTest, EveryFormattedStringHasTheConversionsOfItsSignature)
{
    const auto signatures = Signatures();
    ASSERT_FALSE(signatures.empty());
    // Every string of the plug-in: one with a conversion must have a signature, and one with
    // a signature exactly its conversions.
    for (UINT id = 0; id <= 0xFFFF; ++id) {
        // Asks for each of the 65,536 possible string ids, so a format added under any number is
        // noticed even if no header names it. The counter is a 32-bit UINT; a 16-bit one would
        // wrap at 0xFFFF and the loop would never end.
        const std::string text = String(id);
        const std::string found = Conversions(text);
        const auto signature = signatures.find(id);
        // A string without a signature must have no conversion at all, not even a stray "%". Text
        // that needs a percent sign must write it as "%%" or be given a signature.
        if (signature == signatures.end())
            EXPECT_EQ(found, "") << id << " \"" << text << "\" has conversions but no signature";
        else
            EXPECT_EQ(found, signature->second) << id << " \"" << text << "\"";
    }
}

TEST(BuiltPlugIns, EveryFormatTheProgramLoadsHasTheConversionsOfItsSignature)
{
    // Every resource plug-in of the build, the test fixtures among them (another language's
    // table is the same contract): a string the program formats must read exactly the
    // arguments it passes. KvrBadFormat is wrong on purpose, for the speaker's own check.
    const auto signatures = Signatures();
    ASSERT_FALSE(signatures.empty());
    int checked = 0;
    // Takes whatever the build folder holds at the time, so a plug-in added to the build is
    // checked without being listed here.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(KELM_BUILD_ROOT)) {
        if (entry.path().extension() != ".kvr" || entry.path().stem() == "KvrBadFormat") continue;
        const HMODULE module = LoadLibraryA(entry.path().c_str());
        // A file that cannot be loaded is skipped and not counted.
        if (!module) continue;
        SCOPED_TRACE(entry.path().string());
        for (const auto& [id, signature] : signatures) {
            char buffer[1024];
            const int length = LoadStringA(module, id, buffer, sizeof buffer);
            // A plug-in may lack a string that the signature table names; what it does hold must
            // agree with the table.
            if (length <= 0) continue;
            const std::string text(buffer, static_cast<size_t>(length));
            // The order counts as well as the kinds: a translation that turns "%d %s" into "%s %d"
            // would read a number as a pointer to text.
            EXPECT_EQ(Conversions(text), signature) << id << " \"" << text << "\"";
        }
        FreeLibrary(module);
        ++checked;
    }
    // Asks for at least two plug-ins, because a wrong build folder would leave the loop with
    // nothing to check and the test would pass.
    EXPECT_GT(checked, 1) << "the English plug-in and the fixtures were found";
}

}  // namespace
