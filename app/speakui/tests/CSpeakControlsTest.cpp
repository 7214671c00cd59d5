// The speaking buttons, combo boxes, scroll bars and statics in a dialog window of the
// harness, with the test voice and the English texts: what each says on the focus, as the
// selection or a dropped list's highlight moves, after typing, and after ReArm; the
// dropped height against the work area.
#include "app/speakui/CSpeakControls.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/speakui/CSpeakDialog.h"
#include "app/speakui/tests/GuidanceSession.h"
#include "platform/CodePage.h"
#include "platform/ui/SystemParameters.h"
#include "plugins/resources-en/KvrIds.h"

using kelm::speakui::testing::GuidanceSession;
using Lines = std::vector<std::string>;

namespace {

class ControlHost : public ISpeakingHost {
public:
    void PauseForGuidance() override {}
    void OnEditFocus(HWND window) override { focused.push_back(window); }
    std::vector<HWND> focused;
};

/// A shown dialog window (the harness hands its keys to the dialog manager, so Tab moves
/// the focus) whose object reflects its controls' notices to them.
class ControlSession : public GuidanceSession {
public:
    ControlSession() : GuidanceSession(KELM_KVR_ENG)
    {
        speaker.SetHost(&host);
        kelm::speakui::SetDialogSpeaker(&speaker);
        SystemParametersInfoA(SPI_GETWORKAREA, 0, &savedWorkArea, 0);
        const HWND made = CreateWindowExA(WS_EX_CONTROLPARENT, "#32770", "Controls", WS_POPUP | WS_VISIBLE, 0, 0, 400,
                                          300, nullptr, nullptr, nullptr, nullptr);
        EXPECT_NE(made, nullptr);
        dialog.SubclassWindow(made);
        first = CreateWindowExA(0, "Button", "First", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 60, 20, made,
                                reinterpret_cast<HMENU>(10), nullptr, nullptr);
        Focus(made);
        Focus(first);
        // Drops what was said while setting up, so a test starts from an empty record with the
        // focus on First.
        Said();
    }
    // Undoes what would outlast the session: the work area, which the height test changes, and the
    // dialogs' pointer to this session's speaker. The body runs before the base goes, so the
    // speaker still exists when the pointer is cleared.
    ~ControlSession()
    {
        SystemParametersInfoA(SPI_SETWORKAREA, 0, &savedWorkArea, 0);
        kelm::speakui::SetDialogSpeaker(nullptr);
    }

    /// Makes a control of `windowClass` in the dialog and subclasses it with a new T.
    template <typename T>
    std::unique_ptr<T> Make(const char* windowClass, const char* text, DWORD style, int id, int top = 40)
    {
        // The control stands at 0, top with a width of 150, which the height test relies on. A
        // child window takes its id in the menu parameter. The returned object has to go before
        // the session, so tests declare it after.
        const HWND made = CreateWindowExA(0, windowClass, text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, 0, top, 150,
                                          24, dialog.GetSafeHwnd(), reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                          nullptr, nullptr);
        EXPECT_NE(made, nullptr);
        auto control = std::make_unique<T>();
        control->SubclassWindow(made);
        return control;
    }
    // Switches the speech on last, so filling the list, selecting and labelling happen while it is
    // off. A selection of -1 leaves nothing selected.
    template <typename T>
    std::unique_ptr<T> MakeCombo(DWORD style, const std::vector<std::string>& items, int selection)
    {
        auto combo = Make<T>("ComboBox", "", style, 20);
        for (const std::string& item : items) combo->AddString(item.c_str());
        combo->SetCurSel(selection);
        combo->SetLabel("Speed");
        combo->EnableSpeech(TRUE);
        return combo;
    }

    ControlHost host;
    CWnd dialog;
    HWND first = nullptr;
    RECT savedWorkArea{};
};

}  // namespace

TEST(CSpeakButtonTest, SaysItsNameOnTheFocus)
{
    struct Case {
        const char* caption;
        int id;
        const char* spoken;
    };
    // A control id that is one of the name strings decides what is said, whatever the caption: "x"
    // is not heard. With the plain id 30 the caption counts: OK is read as O.K. and Record is
    // lower-cased. The plug-in's format "%s button." adds the rest, so a name with its own full
    // stop gives "Select file. button.".
    const Case cases[] = {
        {"OK", 30, "now O.K. button."},         {"PLAY", IDS_NAME_PLAY, "now Play button."},
        {"x", IDS_NAME_STOP, "now Stop button."}, {"x", IDS_NAME_SELECT_FILE, "now Select file. button."},
        {"x", IDS_NAME_SELECT_FOLDER, "now Select folder. button."}, {"Record", 30, "now record button."},
    };
    ControlSession s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption + std::string(" ") + std::to_string(c.id));
        auto button = s.Make<CSpeakButton>("Button", c.caption, BS_PUSHBUTTON, c.id);
        button->EnableSpeech(TRUE);
        s.Focus(*button);
        EXPECT_EQ(s.Said(), Lines{c.spoken});
        s.Focus(s.first);
        button.reset();
    }
}

TEST(CSpeakButtonTest, TakesTheCaptionOnceAndSpeaksOnlyWhenOn)
{
    ControlSession s;
    auto button = s.Make<CSpeakButton>("Button", "Record", BS_PUSHBUTTON, 30);
    s.Focus(*button);
    EXPECT_EQ(s.Said(), Lines{});  // speech off until enabled
    button->EnableSpeech(TRUE);
    button->SpeakButtonQueued();
    EXPECT_EQ(s.Said(), Lines{"queued record button."});
    button->SetWindowText("Pause");
    button->SpeakNameNow();
    EXPECT_EQ(s.Said(), Lines{"now record"});  // the caption taken first stays
    button->SetSpeechText("Loud");
    button->SpeakButtonNow();
    EXPECT_EQ(s.Said(), Lines{"now loud button."});
}

TEST(CSpeakComboTest, ReachedByTabThenMovedThroughTheList)
{
    ControlSession s;
    auto combo = s.MakeCombo<CSpeakCombo>(CBS_DROPDOWNLIST, {"one", "two", "three", "four", "five"}, 1);
    // The dialog manager moves the focus from First to the combo. Getting there stops the speech
    // once and then queues label and item, so neither cuts off the other.
    s.session.Key(VK_TAB);
    ASSERT_EQ(GetFocus(), combo->GetSafeHwnd());
    EXPECT_EQ(s.Said(), (Lines{"stop", "queued Speed", "queued two"}));

    struct Step {
        UINT key;
        Lines said;
    };
    // Starts at item 1, two. Three Downs reach five, the fourth finds nothing further; Up gives
    // four, Return takes it. Closed, Up selects three and Home selects one, hence the selection 0
    // at the end. The combo remembers what it said last, which is why dropping the list and taking
    // an item are silent when nothing changed.
    const Step steps[] = {
        {VK_F4, {}},  // dropped on the item said last
        {VK_DOWN, {"now three"}}, {VK_DOWN, {"now four"}}, {VK_DOWN, {"now five"}},
        {VK_DOWN, {}},  // the end of the list
        {VK_UP, {"now four"}},
        {VK_RETURN, {}},  // taking the item said last says nothing more
        {VK_UP, {"now three"}},  // closed: the selection moves
        {VK_HOME, {"now one"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.key);
        s.session.Key(step.key);
        EXPECT_EQ(s.Said(), step.said);
    }
    EXPECT_EQ(combo->GetCurSel(), 0);
}

TEST(CSpeakComboTest, LowerCaseItemsAreAnnouncedLowerCased)
{
    ControlSession s;
    auto combo = s.MakeCombo<CSpeakCombo>(CBS_DROPDOWNLIST, {"CD-R DRIVE"}, 0);
    // Lower-casing is for the items: the label keeps its capital.
    combo->SetLowerCase(TRUE);
    s.Focus(*combo);
    EXPECT_EQ(s.Said(), (Lines{"stop", "queued Speed", "queued cd-r drive"}));
    combo->AnnounceItemNow();
    EXPECT_EQ(s.Said(), Lines{"now cd-r drive"});
}

TEST(CSpeakComboTest, TypedTextWithoutASelectionIsWhatIsSaid)
{
    ControlSession s;
    auto combo = s.MakeCombo<CSpeakCombo>(CBS_DROPDOWN, {"one", "two"}, 1);
    s.Focus(*combo);
    s.Said();
    // Typing takes the edit's text away from the list, so the selection drops to -1 and the
    // dropped list has no item to announce; the typed text stands in.
    s.session.Type("abc");
    ASSERT_EQ(combo->GetCurSel(), -1);
    s.session.Key(VK_F4);
    EXPECT_EQ(s.Said(), Lines{"now abc"});  // not the "two" selected before
    s.session.Key(VK_ESCAPE);
    s.Said();

    // An empty combo: the label only, and nothing for no text.
    auto empty = s.MakeCombo<CSpeakCombo>(CBS_DROPDOWN, {}, -1);
    s.Focus(s.first);
    s.Said();
    s.Focus(*empty);
    EXPECT_EQ(s.Said(), (Lines{"stop", "queued Speed"}));
    // Clears the memory of the last text, so the silence that follows comes from there being no
    // text and not from a repeat held back.
    empty->ReArm();
    s.session.Key(VK_F4);
    EXPECT_EQ(s.Said(), Lines{});
}

TEST(CSpeakComboTest, EachVariantSaysItsItemsInWords)
{
    struct Case {
        const char* variant;
        std::function<std::unique_ptr<CSpeakCombo>(ControlSession&, const std::vector<std::string>&)> make;
        const char* item;
        const char* said;
    };
    // Makes a maker for the class named by the tag. std::type_identity carries the type without
    // building a control, and the makers return the base pointer so that one table holds them
    // together.
    const auto list = [](auto tag) {
        return [](ControlSession& s, const std::vector<std::string>& items) -> std::unique_ptr<CSpeakCombo> {
            return s.MakeCombo<typename decltype(tag)::type>(CBS_DROPDOWNLIST, items, 0);
        };
    };
    // Head cuts at the parenthesis, so Normal speed(1X) becomes Normal speed, and a text without
    // one stays whole. Decibel turns -20dB into minus 20decibel; format, drive and character set
    // respell their texts for the voice. The last is made with CBS_DROPDOWN, because it speaks
    // through its edit.
    const Case cases[] = {
        {"plain", list(std::type_identity<CSpeakCombo>{}), "Normal speed(1X)", "now Normal speed(1X)"},
        {"format", list(std::type_identity<CSpeakComboFormat>{}), "IMA ADPCM 22.05kHz Mono", "now ima A D P C M 22.05kiro hertz mono"},
        {"head", list(std::type_identity<CSpeakComboHead>{}), "Normal speed(1X)", "now Normal speed"},
        {"head without (", list(std::type_identity<CSpeakComboHead>{}), "Fast", "now Fast"},
        {"decibel", list(std::type_identity<CSpeakComboDecibel>{}), "(-20dB)High", "now ( minus 20decibel)High"},
        {"drive", list(std::type_identity<CSpeakComboDrive>{}), "ZANDROS CDR-100", "now zan dross cdr-100"},
        {"char",
         [](ControlSession& s, const std::vector<std::string>& items) -> std::unique_ptr<CSpeakCombo> {
             return s.MakeCombo<CSpeakComboChar>(CBS_DROPDOWN, items, 0);
         },
         "iso-8859-1", "now I S O minus 8859 minus 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        ControlSession s;
        auto combo = c.make(s, {"first", c.item});
        s.Focus(*combo);
        s.Said();
        s.session.Key(VK_DOWN);
        EXPECT_EQ(s.Said(), Lines{c.said});
        if (auto* chars = dynamic_cast<CSpeakComboChar*>(combo.get())) {
            // iso-8859-1 has 10 characters, so the selection has to run from 0 to 10, the full
            // text.
            int start = -1, end = -1;
            chars->GetEdit().GetSel(start, end);
            EXPECT_EQ(start, 0);
            EXPECT_EQ(end, static_cast<int>(std::string(c.item).size()));
        }
    }
}

TEST(CSpeakComboTest, TheCharacterSetComboSpeaksThroughItsEdit)
{
    ControlSession s;
    auto combo = s.MakeCombo<CSpeakComboChar>(CBS_DROPDOWN, {"iso-8859-1", "utf-8"}, 0);
    s.Focus(*combo);
    EXPECT_EQ(s.Said(), (Lines{"stop", "queued Speed", "queued I S O minus 8859 minus 1"}));
    ASSERT_FALSE(s.host.focused.empty());
    EXPECT_EQ(s.host.focused.back(), combo->GetEdit().GetSafeHwnd());
    // The same item taken again is said again: its text was selected anew.
    s.session.Key(VK_DOWN);
    s.Said();
    // Down had taken utf-8. In the open list Up moves the highlight back to item 0 in silence;
    // Return makes it the selection, and that is what speaks.
    s.session.Key(VK_F4);
    s.session.Key(VK_UP);
    EXPECT_EQ(s.Said(), Lines{});  // the list says nothing while it moves
    s.session.Key(VK_RETURN);
    EXPECT_EQ(s.Said(), Lines{"now I S O minus 8859 minus 1"});
}

TEST(CSpeakComboTest, DroppedHeightFitsTheRoomBelowButNeverShrinksTheCombo)
{
    ControlSession s;
    constexpr int kTop = 100;
    auto probe = s.Make<CSpeakCombo>("ComboBox", "", CBS_DROPDOWNLIST, 21, kTop);
    // -1 asks for the height of the closed field, 0 for that of a row in the list; the expected
    // heights are built from these two.
    const int closed = probe->GetItemHeight(-1), row = probe->GetItemHeight(0);
    ASSERT_GT(closed, 0);
    ASSERT_GT(row, 0);

    struct Case {
        bool dropFit;
        int items;
        int room;  // from the combo's top to the work area's bottom
        int height;
    };
    const int much = 5000, little = 3;
    // For n items the plain combo wants (n - 1) * row + 2 * closed: 3 items give 2 rows and 30
    // give 29. The room caps that, so 30 items in 200 come to 200. The floor of closed + row
    // outranks both, as with room 3. The fitted variant takes the full room whatever its items,
    // down to the same floor.
    const Case cases[] = {
        {false, 0, much, closed + row},  // the formula alone would leave no row
        {false, 3, much, 2 * row + 2 * closed},
        {false, 30, much, 29 * row + 2 * closed},
        {false, 30, 200, 200},
        {false, 0, little, closed + row},
        {false, 3, little, closed + row},
        {false, 30, little, closed + row},
        {true, 0, much, much},
        {true, 3, 200, 200},
        {true, 30, little, closed + row},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.items) + " items, room " + std::to_string(c.room) + (c.dropFit ? ", fit" : ""));
        const RECT area{0, 0, 800, kTop + c.room};
        // The call takes a non-const pointer but just reads the rectangle here. A room of 200 puts
        // the bottom edge at 100 + 200 = 300.
        ASSERT_TRUE(SystemParametersInfoA(SPI_SETWORKAREA, 0, const_cast<RECT*>(&area), 0));
        std::unique_ptr<CSpeakCombo> combo;
        if (c.dropFit)
            combo = s.Make<CSpeakComboDropFit>("ComboBox", "", CBS_DROPDOWNLIST, 22, kTop);
        else
            combo = s.Make<CSpeakCombo>("ComboBox", "", CBS_DROPDOWNLIST, 22, kTop);
        for (int i = 0; i < c.items; ++i) combo->AddString(("item " + std::to_string(i)).c_str());
        combo->FitDropHeight();
        RECT window{};
        combo->GetWindowRect(&window);
        // The dialog is a borderless popup at 0, 0, so screen and dialog coordinates agree.
        // Fitting may change the height alone.
        EXPECT_EQ(window.top, kTop);
        EXPECT_EQ(window.left, 0);
        EXPECT_EQ(window.right - window.left, 150);
        EXPECT_EQ(window.bottom - window.top, c.height);
    }
}

TEST(CSpeakComboTest, ALongItemIsSaidWholeAndReArmSaysItAgain)
{
    ControlSession s;
    std::string item;
    // Each word with its space has 6 characters, so the loop stops after 334 words at 2004 and
    // resize cuts that to 2000. The changing digit shows up a piece lost or out of place.
    for (int i = 0; item.size() < 2000; ++i) item += "word" + std::to_string(i % 10) + " ";
    item.resize(2000, 'x');
    auto combo = s.MakeCombo<CSpeakCombo>(CBS_DROPDOWNLIST, {"short", item}, 0);
    s.Focus(*combo);
    s.Said();
    // A long text may be spoken in several pieces. This strips the leading verb from each, joins
    // them and drops the spaces, so the place of the breaks does not matter.
    const auto joined = [](const Lines& said) {
        std::string text;
        for (const std::string& line : said) text += line.substr(line.find(' ') + 1);
        std::erase(text, ' ');
        return text;
    };
    std::string expected = item;
    std::erase(expected, ' ');
    s.session.Key(VK_DOWN);
    const Lines said = s.Said();
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.front().rfind("now ", 0), 0u);
    EXPECT_EQ(joined(said), expected);

    s.session.Key(VK_F4);
    EXPECT_EQ(s.Said(), Lines{});  // the item said last
    s.session.Key(VK_ESCAPE);
    combo->ReArm();
    s.session.Key(VK_F4);
    EXPECT_EQ(joined(s.Said()), expected);
}

TEST(CSpeakScrollBarTest, SaysItsTextOnTheFocusWhenOn)
{
    ControlSession s;
    auto bar = s.Make<CSpeakScrollBar>("ScrollBar", "", SBS_HORZ, 40);
    bar->SetText("Volume 3");
    s.Focus(*bar);
    EXPECT_EQ(s.Said(), Lines{});
    // The focus has to leave and return, since the bar speaks on getting it.
    s.Focus(s.first);
    bar->EnableSpeech(TRUE);
    s.Focus(*bar);
    EXPECT_EQ(s.Said(), Lines{"now Volume 3"});
    bar->SpeakTextQueued();
    EXPECT_EQ(s.Said(), Lines{"queued Volume 3"});
}

TEST(CSpeakStaticTest, SwallowsOnlyKeyDownsTheInputMethodProcesses)
{
    ControlSession s;
    auto label = s.Make<CSpeakStatic>("Static", "Name", 0, 50);
    struct Case {
        UINT message;
        WPARAM key;
        BOOL swallowed;
    };
    // A key down the input method handles arrives as VK_PROCESSKEY; TRUE from PreTranslateMessage
    // ends its way here. Key-ups and characters with the same code pass, and so do ordinary keys.
    const Case cases[] = {
        {WM_KEYDOWN, VK_PROCESSKEY, TRUE}, {WM_SYSKEYDOWN, VK_PROCESSKEY, TRUE}, {WM_KEYUP, VK_PROCESSKEY, FALSE},
        {WM_CHAR, VK_PROCESSKEY, FALSE},   {WM_KEYDOWN, 'A', FALSE},             {WM_SYSKEYDOWN, VK_F10, FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.message) + " " + std::to_string(c.key));
        MSG message{label->GetSafeHwnd(), c.message, c.key, 0, 0, {}};
        EXPECT_EQ(label->PreTranslateMessage(&message), c.swallowed);
    }
}
