// The section property dialog by keys through the harness, over the fake view's three
// sections (the second without phrases) and the shell's player double.
#include "app/dialogs/SectionPropertyDlg.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/dialogs/tests/DialogSession.h"
#include "app/dialogs/tests/FakeView.h"
#include "app/shellbase/testing/ShellAudioDouble.h"
#include "platform/ui/Input.h"
#include "plugins/resources-en/KvrIds.h"

using kelm::dialogs::testing::DialogSession;
using kelm::dialogs::testing::FakeView;
using kelm::dialogs::testing::ItemText;
using kelm::dialogs::testing::Lines;
using kelm::shell::testing::PlayerDouble;
using Keys = std::vector<std::pair<UINT, UINT>>;

namespace {

// A control that is missing reads as disabled, since IsWindowEnabled gives FALSE for a null
// handle.
bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }

// Matches a whole line exactly, at any place in the list, so it proves that something was said but
// not when.
bool Says(const Lines& said, const std::string& line)
{
    return std::find(said.begin(), said.end(), line) != said.end();
}

/// Three sections: "Opening" (level 2, two phrases), "Empty" (level 1, none) and
/// "A &amp; B" (level 3, one phrase, comment "old").
struct SectionBench {
    // The members are built in the order they are declared, so the view exists when the player
    // takes its address; the view gets the player back only here, once both are there.
    explicit SectionBench(bool readOnly = false) : view(readOnly)
    {
        // Phrase ids are the section id times ten plus the row: section 1 gets phrases 10 and 11
        // with s1p0.mp3 and s1p1.mp3, section 3 gets phrase 30.
        const auto section = [](int id, int level, const char* heading, const char* comment, int phrases) {
            FakeView::Section s;
            s.info.iSectionID = id;
            s.info.iLevel = level;
            s.info.strHeading = heading;
            s.info.strSecond = comment;
            s.info.dwPhraseCount = static_cast<DWORD>(phrases);
            for (int row = 0; row < phrases; ++row) {
                IMDBOOK_PHR_INFO phrase;
                phrase.iPhraseID = id * 10 + row;
                phrase.strAudioName.Format("s%dp%d.mp3", id, row);
                s.phrases[row] = phrase;
            }
            return s;
        };
        // The third heading is stored with its ampersand escaped, so the tests can tell the stored
        // form from the "A & B" that the dialog shows.
        view.sections = {section(1, 2, "Opening", "", 2), section(2, 1, "Empty", "", 0),
                         section(3, 3, "A &amp; B", "old", 1)};
        view.player = &player;
    }
    // The tests unpack the bench as [s, view, player], so a member added or moved here changes
    // what those names bind to.
    DialogSession s;
    FakeView view;
    PlayerDouble player{&view};
};

// The dialog's state copied into plain values, because its controls are gone by the time DoModal
// returns and the checks run.
struct Shown {
    bool prev = false, play = false, next = false;
    std::string level, heading, comment, playText;
    bool focusOnPlay = false;
};

// Has to run inside a step while the dialog is open; GetFocus sees only the focus of the calling
// thread.
Shown Look(HWND w)
{
    Shown shown;
    shown.prev = Enabled(w, IDC_PREVIOUS_SECTION);
    shown.play = Enabled(w, IDC_PLAY);
    shown.next = Enabled(w, IDC_NEXT_SECTION);
    shown.level = ItemText(w, IDC_SECTION_LEVEL);
    shown.heading = ItemText(w, IDC_SECTION_HEADING);
    shown.comment = ItemText(w, IDC_SECTION_COMMENT);
    shown.playText = ItemText(w, IDC_PLAY);
    shown.focusOnPlay = GetFocus() == GetDlgItem(w, IDC_PLAY);
    return shown;
}

}  // namespace

// Opening on the first section, then Alt+Right to the empty one and on to the last: what each
// shows, what is said, and what the view is asked, in order.
TEST(CSectionPropertyDlgTest, StepsThroughTheSectionsAndPlaysEach)
{
    SectionBench b;
    auto& [s, view, player] = b;
    CSectionPropertyDlg dialog;
    std::vector<Shown> shown;
    std::vector<Lines> said;
    // Takes the speech together with the controls, so said[i] belongs to the same moment as
    // shown[i].
    const auto look = [&](HWND w) {
        shown.push_back(Look(w));
        said.push_back(s.Said());
    };
    // DoModal blocks until the dialog ends, so the whole script is queued first. The steps are
    // used up in this order, and each look sees what the key before it left.
    s.session.WhenModal({"", false, IDD_SECTION_PROPERTY}, look);
    s.session.WhenModal({"", false, IDD_SECTION_PROPERTY}, {{VK_RIGHT, kelm::ui::kAlt}});
    s.session.WhenModal({"", false, IDD_SECTION_PROPERTY}, look);
    s.session.WhenModal({"", false, IDD_SECTION_PROPERTY}, {{VK_RIGHT, kelm::ui::kAlt}});
    s.session.WhenModal({"", false, IDD_SECTION_PROPERTY}, look);
    s.session.WhenModal({"", false, IDD_SECTION_PROPERTY}, {{VK_RIGHT, kelm::ui::kAlt}});  // Next is off
    s.session.WhenModal({"", false, IDD_SECTION_PROPERTY}, {{VK_ESCAPE, 0}});
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);

    // Stops the test here when a step did not run, as the checks below index all three entries.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_FALSE(shown[0].prev);
    EXPECT_TRUE(shown[0].play);
    EXPECT_TRUE(shown[0].next);
    EXPECT_EQ(shown[0].level, "Level 2");
    EXPECT_EQ(shown[0].heading, "Opening");
    EXPECT_EQ(shown[0].playText, "PLAY(F5)");
    // Compared as a whole, so the opening must say these lines in this order and nothing else.
    EXPECT_EQ(said[0], (Lines{"stop", "queued Setting of the section property.", "queued Level.", "queued Level 2"}));

    EXPECT_TRUE(shown[1].prev);
    EXPECT_FALSE(shown[1].play) << "the empty section has nothing to play";
    EXPECT_TRUE(shown[1].next);
    EXPECT_EQ(shown[1].level, "Level 1");
    EXPECT_EQ(shown[1].heading, "Empty");
    EXPECT_TRUE(Says(said[1], "now Next section")) << ::testing::PrintToString(said[1]);

    EXPECT_TRUE(shown[2].prev);
    EXPECT_TRUE(shown[2].play);
    EXPECT_FALSE(shown[2].next) << "the last section";
    // Stored as "A &amp; B", shown with the plain ampersand.
    EXPECT_EQ(shown[2].heading, "A & B");
    EXPECT_EQ(shown[2].comment, "old");

    // Opening posts -1. The move to the empty section posts only 0 and 1, with no -1 because it
    // has no phrase; the move to the last posts -1, 0 and 1. The final 0 comes from the end of the
    // dialog, and the third Alt+Right adds nothing.
    EXPECT_EQ(view.log, (std::vector<std::string>{"PostPlayControl -1", "MoveSectionSelection 1", "PostPlayControl 0",
                                                  "PostPlayControl 1", "MoveSectionSelection 1", "PostPlayControl -1",
                                                  "PostPlayControl 0", "PostPlayControl 1", "PostPlayControl 0"}))
        << "nothing changed, nothing stored; the view stops as the dialog ends";
    // The player's own log holds just two dispatcher settings; the play requests show in the
    // view's log instead.
    EXPECT_EQ(player.TakeLog(), (std::vector<std::string>{"SetAPDispatcher", "SetAPDispatcher"}));
    // Two moves from row 0 end on row 2, and the third key did not go past it.
    EXPECT_EQ(view.sectionRow, 2);
}

// The focus on a step button that the move disables goes to PLAY; with PLAY disabled too it
// goes to the level. Prev by Alt+Left and by the browser's back command.
TEST(CSectionPropertyDlgTest, FocusLeavesAButtonThatTheMoveDisables)
{
    // Rows count from 0, so row 1 is the empty section and row 2 the last one.
    struct Case {
        const char* name;
        int startRow;
        int focusId;
        std::function<void(HWND)> step;
        int endRow;
        int focusAfter;
    };
    // The inner function copies the key, because it runs long after this call has returned.
    const auto key = [](UINT vk) { return [vk](HWND) { kelm::ui::InjectKey(vk, kelm::ui::kAlt); }; };
    // The command travels in the high word of lParam, so back (1) is sent as 0x10000 and forward
    // (2) as 0x20000. It is posted, so the dialog handles it after the step has returned.
    const auto appCommand = [](int command) {
        return [command](HWND w) { PostMessageA(w, 0x0319, 0, static_cast<LPARAM>(command) << 16); };
    };
    // In the first three cases the move disables the focused step button, and PLAY can take the
    // focus because rows 0 and 2 have phrases. The heading is never disabled and keeps the focus.
    // In the last case PLAY itself goes off on the empty section, which leaves the level.
    const Case cases[] = {
        {"Next onto the last", 1, IDC_NEXT_SECTION, key(VK_RIGHT), 2, IDC_PLAY},
        {"Prev onto the first", 1, IDC_PREVIOUS_SECTION, key(VK_LEFT), 0, IDC_PLAY},
        {"back command onto the first", 1, IDC_PREVIOUS_SECTION, appCommand(1), 0, IDC_PLAY},
        {"forward command onto the empty one", 0, IDC_SECTION_HEADING, appCommand(2), 1, IDC_SECTION_HEADING},
        {"Prev from the last onto the empty one", 2, IDC_PLAY, key(VK_LEFT), 1, IDC_SECTION_LEVEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bench for each case, so no row, log or speech carries over from the one before.
        SectionBench b;
        auto& [s, view, player] = b;
        // Set before DoModal, since the dialog opens on the view's current row.
        view.sectionRow = c.startRow;
        CSectionPropertyDlg dialog;
        int focusAfter = 0;
        s.session.WhenModal({"", false, IDD_SECTION_PROPERTY}, [&](HWND w) {
            SetFocus(GetDlgItem(w, c.focusId));
            c.step(w);
        });
        // The focus is read in a second step, after the dialog has handled the move; reading it
        // right after the key would show the old control.
        s.session.WhenModal({"", false, IDD_SECTION_PROPERTY}, [&](HWND w) {
            focusAfter = GetDlgCtrlID(GetFocus());
            kelm::ui::InjectKey(VK_ESCAPE);
        });
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
        EXPECT_EQ(view.sectionRow, c.endRow);
        EXPECT_EQ(focusAfter, c.focusAfter);
    }
}

// What OK hands the view: nothing when nothing changed (the heading compared as shown, line
// breaks taken out first), the typed texts after the read-only check otherwise.
TEST(CSectionPropertyDlgTest, StoresAChangeOnlyWhenTheTextsDiffer)
{
    // One byte more than is kept: the expected text is the first 127.
    const std::string long128(128, 'h');
    // 126 letters and a two-byte character make 128 bytes. The character starts at byte 127 and is
    // kept whole, so the stored text may run one byte past 127; only the "x" typed after it is
    // dropped.
    const std::string cp932At127 = std::string(126, 'h') + "\x82\xa0";  // a double-byte character at 127
    const std::string cp932Typed = cp932At127 + "x";
    struct Case {
        const char* name;
        const char* heading;  // typed; null: as loaded
        const char* comment;
        bool readOnly;
        INT_PTR result;
        std::vector<std::string> log;  // after the opening play
        bool done;
    };
    // Section id 3, level 3, then heading and comment; the unchanged heading goes out in its shown
    // form.
    const std::string keep = "SetSectionInfo 3 3 [A & B] [new]";
    // "ol\r\nd" without its breaks is "old" again and counts as unchanged, while "n\re\nw" is
    // stored as "new". Each run that gets through ends with IDCANCEL, though Enter closed it; only
    // the read-only book gives IDOK, stops after the check and never says "Done".
    const Case cases[] = {
        {"nothing changed", nullptr, nullptr, false, IDCANCEL, {}, true},
        {"line breaks only", "A & B\r\n", "ol\r\nd", false, IDCANCEL, {}, true},
        {"comment changed", nullptr, "new", false, IDCANCEL, {"CheckReadOnly", keep}, true},
        {"comment with line breaks", nullptr, "n\re\nw", false, IDCANCEL, {"CheckReadOnly", keep}, true},
        {"heading 128", long128.c_str(), nullptr, false, IDCANCEL,
         {"CheckReadOnly", "SetSectionInfo 3 3 [" + long128.substr(0, 127) + "] [old]"}, true},
        {"double-byte at the limit", cp932Typed.c_str(), nullptr, false, IDCANCEL,
         {"CheckReadOnly", "SetSectionInfo 3 3 [" + cp932At127 + "] [old]"}, true},
        {"read-only book", nullptr, "new", true, IDOK, {"CheckReadOnly"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SectionBench b(c.readOnly);
        auto& [s, view, player] = b;
        // Row 2 has both an escaped heading and a comment, so either text can be the one left
        // alone.
        view.sectionRow = 2;
        CSectionPropertyDlg dialog;
        std::string heading;
        s.session.WhenModal({"", false, IDD_SECTION_PROPERTY}, [&](HWND w) {
            heading = ItemText(w, IDC_SECTION_HEADING);
            if (c.heading) SetDlgItemTextA(w, IDC_SECTION_HEADING, c.heading);
            if (c.comment) SetDlgItemTextA(w, IDC_SECTION_COMMENT, c.comment);
            // Drops what the opening said, so the "Done" looked for after the run can only come
            // from Enter.
            s.Said();
            kelm::ui::InjectKey(VK_RETURN);
        });
        // Only the read-only book brings up this second box; it needs its own Escape before
        // DoModal can return.
        if (c.readOnly) s.session.WhenModal({"", false, IDD_CHECK}, {{VK_ESCAPE, 0}});
        EXPECT_EQ(dialog.DoModal(), c.result);
        EXPECT_EQ(heading, "A & B");
        std::vector<std::string> log = view.log;
        // front and back below need an entry to look at.
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.front(), "PostPlayControl -1");
        EXPECT_EQ(log.back(), "PostPlayControl 0");
        // Cuts off the opening play and the closing stop, which leaves what Enter itself asked of
        // the view.
        log = std::vector<std::string>(log.begin() + 1, log.end() - 1);
        EXPECT_EQ(log, c.log);
        EXPECT_EQ(Says(s.Said(), "now Done"), c.done);
    }
}

// Next after an edit stores it for the section being left, then shows the next one.
TEST(CSectionPropertyDlgTest, NextSavesTheEditFirst)
{
    SectionBench b;
    auto& [s, view, player] = b;
    CSectionPropertyDlg dialog;
    // Holds the heading shown after the move, as proof that the next section was loaded.
    std::string level;
    s.session.WhenModal({"", false, IDD_SECTION_PROPERTY}, [&](HWND w) {
        SetDlgItemTextA(w, IDC_SECTION_HEADING, "Opening & more");
        kelm::ui::InjectKey(VK_RIGHT, kelm::ui::kAlt);
    });
    s.session.WhenModal({"", false, IDD_SECTION_PROPERTY}, [&](HWND w) {
        level = ItemText(w, IDC_SECTION_HEADING);
        kelm::ui::InjectKey(VK_ESCAPE);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(level, "Empty");
    // The check and the store come before the move, and carry id 1 and level 2 of the section
    // being left. Stored after the move, the text would meet the wrong selection.
    EXPECT_EQ(view.log, (std::vector<std::string>{"PostPlayControl -1", "CheckReadOnly",
                                                  "SetSectionInfo 1 2 [Opening & more] []", "MoveSectionSelection 1",
                                                  "PostPlayControl 0", "PostPlayControl 1", "PostPlayControl 0"}));
    // Looks at row 0, the section left behind, and not at the row now selected.
    EXPECT_EQ(view.sections[0].info.strHeading, "Opening & more");
}

// A section the view cannot open leaves the controls as they were, the steps judged by the
// row; F5 and PLAY post the toggle only while a phrase can play; play messages from the
// player's thread turn the button text.
TEST(CSectionPropertyDlgTest, UnreadableSectionsAndThePlayButton)
{
    SectionBench b;
    auto& [s, view, player] = b;
    // Set before the dialog opens, so the very first load fails.
    view.sections[0].unreadable = true;
    CSectionPropertyDlg dialog;
    std::vector<Shown> shown;
    s.session.WhenModal({"", false, IDD_SECTION_PROPERTY}, [&](HWND w) {
        shown.push_back(Look(w));
        player.Deliver({{AS_MSG_START, 0}});
        // Without this wait the next step could look at the button before the start message has
        // arrived.
        player.WaitDelivered();
    });
    s.session.WhenModal({"", false, IDD_SECTION_PROPERTY}, [&](HWND w) {
        shown.push_back(Look(w));
        kelm::ui::InjectKey(VK_F5);
    });
    s.session.WhenModal({"", false, IDD_SECTION_PROPERTY}, {{VK_RIGHT, kelm::ui::kAlt}});  // the empty one
    // PLAY is off here, so this key must leave no entry in the view's log.
    s.session.WhenModal({"", false, IDD_SECTION_PROPERTY}, {{VK_F5, 0}});
    s.session.WhenModal({"", false, IDD_SECTION_PROPERTY}, {{VK_RETURN, 0}});
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_FALSE(shown[0].prev);
    EXPECT_TRUE(shown[0].next);
    // Empty because no section had been loaded before the failed one.
    EXPECT_EQ(shown[0].heading, "");
    EXPECT_EQ(shown[0].level, "");
    EXPECT_EQ(shown[1].playText, "STOP(F5)");
    // The -1 comes from F5 this time: the unreadable section did not start by itself, unlike the
    // opening in the other tests.
    EXPECT_EQ(view.log, (std::vector<std::string>{"PostPlayControl -1", "MoveSectionSelection 1", "PostPlayControl 0",
                                                  "PostPlayControl 1", "PostPlayControl 0"}))
        << "the first F5 toggles; on the empty section F5 posts nothing; OK stores nothing";
    // Exactly the one start message delivered above reached the view.
    EXPECT_EQ(view.heard.load(), 1);
}
