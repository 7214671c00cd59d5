// The punch-in and phrase property dialogs by keys through the harness, with the fake view
// and the shell's player double (its call log; play messages from its own thread).
#include "app/dialogs/PhraseDialogs.h"

#include <memory>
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

std::vector<std::string> ComboItems(HWND dialog, int id)
{
    std::vector<std::string> items;
    const HWND combo = GetDlgItem(dialog, id);
    const int count = static_cast<int>(SendMessageA(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        char text[64] = {};
        SendMessageA(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
        items.emplace_back(text);
    }
    return items;
}

/// A book of `phrases` phrases in one section: row r holds "p<r>.mp3" from r s to r s + 900 ms.
void FillPhrases(FakeView& view, int phrases)
{
    for (int row = 0; row < phrases; ++row) {
        IMDBOOK_PHR_INFO phrase;
        phrase.iPhraseID = row + 1;
        phrase.strAudioName.Format("p%d.mp3", row);
        phrase.dwStart = static_cast<DWORD>(row) * 1000;
        phrase.dwEnd = static_cast<DWORD>(row) * 1000 + 900;
        view.phrases[row] = phrase;
    }
}

std::string PlayOf(int row)
{
    return "PlayAudioFile /book/p" + std::to_string(row) + ".mp3 " + std::to_string(row * 1000) + " " +
           std::to_string(row * 1000 + 900) + " 0";
}

/// The harness, a view with 12 phrases and its player double.
struct PunchInBench {
    PunchInBench()
    {
        FillPhrases(view, 12);
        view.player = &player;
    }
    DialogSession s;
    FakeView view;
    PlayerDouble player{&view};
};

/// Drops the opening calls (speed read and set, the listener taken) after checking them.
void ExpectOpening(std::vector<std::string>& log)
{
    const std::vector<std::string> opening{"SetPlaySpeed -1 0", "SetPlaySpeed 2 0", "SetAPDispatcher"};
    ASSERT_GE(log.size(), opening.size());
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3), opening);
    log.erase(log.begin(), log.begin() + 3);
}

/// The closing calls: the view's listener back, then the speed read at the opening.
const std::vector<std::string> kClosing{"SetAPDispatcher", "SetPlaySpeed 1 0"};

}  // namespace

// The entries offered for the current phrase, and what the keys choose and play. Phrase 5
// of 12 is list row 4; entry k plays row 4 + k - 1.
TEST(CPunchInDlgTest, OffersTheNumbersFromTheCurrentPhraseAndPlaysEachChoice)
{
    struct Case {
        const char* name;
        int first, last;
        Keys keys;
        INT_PTR result;
        int selection;
        std::vector<std::string> plays;  // the player's calls between opening and closing
    };
    const std::vector<std::string> seven{"ClearAudio 0 0", PlayOf(4), "ClearAudio 0 0", PlayOf(5), "ClearAudio 0 0",
                                         PlayOf(6)};
    const Case cases[] = {
        {"Down to 7, Enter", 5, 12, {{VK_DOWN, 0}, {VK_DOWN, 0}, {VK_DOWN, 0}, {VK_RETURN, 0}}, IDOK, 3, seven},
        {"F on Nothing, then H", 5, 12, {{'F', 0}, {'H', 0}, {VK_RETURN, 0}}, IDOK, 1, {PlayOf(4)}},
        {"J, H on the last, G", 5, 12, {{'J', 0}, {'H', 0}, {'G', 0}, {VK_RETURN, 0}}, IDOK, 7,
         {PlayOf(11), PlayOf(10)}},
        {"Shift+F5 on 8", 5, 12, {{'H', 0}, {'H', 0}, {'H', 0}, {'H', 0}, {VK_F5, kelm::ui::kShift}, {VK_ESCAPE, 0}},
         IDCANCEL, 4, {PlayOf(4), PlayOf(5), PlayOf(6), PlayOf(7), PlayOf(4), PlayOf(5), PlayOf(6), PlayOf(7)}},
        {"the last phrase", 12, 12, {{'J', 0}, {VK_RETURN, 0}}, IDOK, 1, {PlayOf(11)}},
        {"the end row", 13, 12, {{'J', 0}, {'H', 0}, {VK_RETURN, 0}}, IDOK, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PunchInBench b;
        auto& [s, view, player] = b;
        CPunchInDlg dialog;
        dialog.m_nFirstNumber = c.first;
        dialog.m_nLastNumber = c.last;
        std::vector<std::string> items;
        EXPECT_EQ(s.Run(dialog, IDD_PUNCH_IN, c.keys, [&](HWND w) { items = ComboItems(w, IDC_PUNCH_IN_PHRASES); }),
                  c.result);
        std::vector<std::string> wanted{"Nothing"};
        for (int n = c.first; n <= c.last; ++n) wanted.push_back(std::to_string(n));
        EXPECT_EQ(items, wanted);
        EXPECT_EQ(dialog.m_nSelection, c.selection);
        std::vector<std::string> log = player.TakeLog();
        ExpectOpening(log);
        ASSERT_GE(log.size(), kClosing.size());
        EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()), kClosing);
        log.resize(log.size() - 2);
        EXPECT_EQ(log, c.plays);
        EXPECT_EQ(view.posted, std::vector<int>{0}) << "the view is told to stop as the dialog ends";
    }
}

// F5 toggles: idle plays the choice, playing stops it; on "Nothing" it stops and says so, and
// a phrase the view cannot open plays nothing and says "Nothing." too.
TEST(CPunchInDlgTest, F5PlaysOrStopsAndSaysNothingWithoutAPhrase)
{
    struct Case {
        const char* name;
        bool playing;
        bool rowMissing;
        Keys keys;
        std::vector<std::string> calls;
        bool saysNothing;
    };
    const Case cases[] = {
        {"Nothing, idle", false, false, {{VK_F5, 0}}, {}, true},
        {"Nothing, playing", true, false, {{VK_F5, 0}}, {"ClearAudio 0 0"}, true},
        {"5, playing", true, false, {{'H', 0}}, {"ClearAudio 0 0"}, false},
        {"5, idle", false, false, {{'H', 0}, {VK_F5, 0}}, {PlayOf(4), PlayOf(4)}, false},
        {"5 cannot be opened", false, true, {{'H', 0}}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PunchInBench b;
        auto& [s, view, player] = b;
        if (c.rowMissing) view.phrases.erase(4);
        player.SetMidstPlay(c.playing ? 1 : 0);
        CPunchInDlg dialog;
        dialog.m_nFirstNumber = 5;
        dialog.m_nLastNumber = 12;
        Keys keys = c.keys;
        keys.push_back({VK_ESCAPE, 0});
        Lines said;
        s.Run(dialog, IDD_PUNCH_IN, keys);
        said = s.Said();
        std::vector<std::string> log = player.TakeLog();
        ExpectOpening(log);
        log.resize(log.size() - 2);
        EXPECT_EQ(log, c.calls);
        const bool nothing = std::find(said.begin(), said.end(), "now Nothing.") != said.end();
        EXPECT_EQ(nothing, c.saysNothing) << ::testing::PrintToString(said);
    }
}

// Play messages come from the player's thread: the view hears them first, the button shows
// "STOP(F5)" while a phrase is heard and "PLAY(F5)" once it ended.
TEST(CPunchInDlgTest, PlayMessagesFromThePlayersThreadTurnTheButtonText)
{
    PunchInBench b;
    auto& [s, view, player] = b;
    CPunchInDlg dialog;
    dialog.m_nFirstNumber = 5;
    dialog.m_nLastNumber = 12;
    std::vector<std::string> texts;
    Lines opened;
    const auto look = [&](HWND w) { texts.push_back(ItemText(w, IDC_PLAY)); };
    s.session.WhenModal({"", false, IDD_PUNCH_IN}, [&](HWND w) {
        opened = s.Said();
        look(w);
        player.Deliver({{AS_MSG_START, 0}});
        player.WaitDelivered();
    });
    s.session.WhenModal({"", false, IDD_PUNCH_IN}, [&](HWND w) {
        look(w);
        player.Deliver({{AS_MSG_END, 0}});
        player.WaitDelivered();
    });
    s.session.WhenModal({"", false, IDD_PUNCH_IN}, [&](HWND w) {
        look(w);
        kelm::ui::InjectKey(VK_ESCAPE);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(opened, (Lines{"stop", "queued Punch in recording.", "queued Phrases to punch in.", "queued Nothing"}));
    EXPECT_EQ(texts, (std::vector<std::string>{"PLAY(F5)", "STOP(F5)", "PLAY(F5)"}));
    EXPECT_EQ(s.Said(), (Lines{"now Cancel"})) << "the button text changes silently";
    EXPECT_EQ(view.heard.load(), 2);
}

// The player keeps sending while the dialog closes and goes: the view has its listener back,
// and nothing reaches the dialog once it is gone (under AddressSanitizer a late call would be
// a use after free).
TEST(CPunchInDlgTest, NoPlayMessageReachesTheDialogAfterItCloses)
{
    PunchInBench b;
    auto& [s, view, player] = b;
    auto dialog = std::make_unique<CPunchInDlg>();
    dialog->m_nFirstNumber = 5;
    dialog->m_nLastNumber = 12;
    std::vector<kelm::shell::testing::PlayMessage> burst;
    for (int i = 0; i < 2000; ++i) burst.push_back({i % 2 ? AS_MSG_END : AS_MSG_START, 0});
    s.session.WhenModal({"", false, IDD_PUNCH_IN}, [&](HWND) {
        player.Deliver(burst);
        kelm::ui::InjectKey(VK_ESCAPE);
    });
    EXPECT_EQ(dialog->DoModal(), IDCANCEL);
    dialog.reset();
    player.Deliver({{AS_MSG_START, 0}});
    player.WaitDelivered();
    s.session.RunUntilIdle();
    EXPECT_EQ(view.heard.load(), 2001) << "every message reached the view, during and after the dialog";
}

// ---- CPhrasePropertyDlg ----

// The mark choice a word gives and the word a choice gives back: a word never written reads
// as no mark; the side and time bits below the mark stay.
TEST(CPhrasePropertyDlgTest, MarkWordsKeepTheirLowBits)
{
    constexpr DWORD kSideTime = 0x40000000u | 12000u;
    struct Case {
        DWORD word;
        int index;
        int chosen;
        DWORD back;
    };
    const Case cases[] = {
        {0xCCCCCCCCu, 0, 0, 0xCCCCCCCCu},
        {0xCCCCCCCCu, 0, 1, 0x80000000u},
        {0x80000000u | kSideTime, 1, 0, kSideTime},
        {0x80000000u | kSideTime, 1, 1, 0x80000000u | kSideTime},
        {0, 0, 0, 0},
        {kSideTime, 0, 1, 0x80000000u | kSideTime},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(CPhrasePropertyDlg::MarkIndexOf(c.word), c.index);
        EXPECT_EQ(CPhrasePropertyDlg::MarkWordOf(c.word, c.chosen), c.back);
    }
}

// What the caller gives, what is typed and chosen, and how the dialog ends.
TEST(CPhrasePropertyDlgTest, TakesAChangeOnlyWhenValidAndTheBookMayChange)
{
    struct Case {
        const char* name;
        int kind;
        const char* page;  // given
        const char* typed;  // into the page edit; null: untouched
        DWORD mark;
        Keys keys;  // after the typing, before Enter
        bool readOnly;
        INT_PTR result;
        bool refused;  // "Select another number." said
        int checks;  // read-only checks asked
        const char* pageAfter;
        DWORD markAfter;
    };
    const DWORD side = 0x80000000u | 0x40000000u | 12000u;
    const Case cases[] = {
        {"manual 12", 2, "3", "12", 0, {}, false, IDOK, false, 1, "12", 0},
        {"manual blank 7", 2, "3", " 7", 0, {}, false, IDOK, false, 1, " 7", 0},
        {"manual 0", 2, "3", "0", 0, {}, false, IDCANCEL, true, 0, "3", 0},
        {"manual 1a", 2, "3", "1a", 0, {}, false, IDCANCEL, true, 0, "3", 0},
        {"manual empty", 2, "3", "", 0, {}, false, IDCANCEL, true, 0, "3", 0},
        {"manual blanks", 2, "3", "   ", 0, {}, false, IDCANCEL, true, 0, "3", 0},
        {"front label", 3, "iv", "x&y", 0, {}, false, IDOK, false, 1, "x&y", 0},
        {"special label", 4, "", "A-1", 0, {}, false, IDOK, false, 1, "A-1", 0},
        {"no change", 2, "3", nullptr, side, {}, false, IDCANCEL, false, 0, "3", side},
        {"read-only", 2, "3", "4", 0, {}, true, IDCANCEL, false, 1, "3", 0},
        {"mark off", 0, "", nullptr, side, {{VK_TAB, 0}, {VK_TAB, 0}, {VK_UP, 0}}, false, IDOK, false, 1, "",
         side & 0x7FFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogSession s;
        FakeView view(c.readOnly);
        CPhrasePropertyDlg dialog;
        dialog.m_nPageKind = c.kind;
        dialog.m_strPage = c.page;
        dialog.m_nGroup = 0;
        dialog.m_dwMark = c.mark;
        s.session.WhenModal({"", false, IDD_PHRASE_PROPERTY}, [&](HWND w) {
            if (c.typed) SetDlgItemTextA(w, IDC_PAGE_TEXT, c.typed);
        });
        for (const auto& key : c.keys) s.session.WhenModal({"", false, IDD_PHRASE_PROPERTY}, {key});
        s.session.WhenModal({"", false, IDD_PHRASE_PROPERTY}, {{VK_RETURN, 0}});
        if (c.readOnly) s.session.WhenModal({"", false, IDD_CHECK}, {{VK_ESCAPE, 0}});
        bool selected = false;
        bool focused = false;
        if (c.refused) {
            s.session.WhenModal({"", false, IDD_END_CONFIRM}, {{VK_RETURN, 0}});
            s.session.WhenModal({"", false, IDD_PHRASE_PROPERTY}, [&](HWND w) {
                const HWND edit = GetDlgItem(w, IDC_PAGE_TEXT);
                focused = GetFocus() == edit;
                DWORD from = 0;
                DWORD to = 0;
                SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
                selected = from == 0 && to == static_cast<DWORD>(std::string(c.typed).size());
                kelm::ui::InjectKey(VK_ESCAPE);
            });
        }
        EXPECT_EQ(dialog.DoModal(), c.result);
        const Lines said = s.Said();
        const bool refusedSaid = std::find(said.begin(), said.end(), "now Select another number.") != said.end();
        EXPECT_EQ(refusedSaid, c.refused) << ::testing::PrintToString(said);
        EXPECT_EQ(focused, c.refused);
        EXPECT_EQ(selected, c.refused);
        EXPECT_EQ(view.calls, c.checks);
        EXPECT_EQ(std::string(static_cast<LPCSTR>(dialog.m_strPage)), c.pageAfter);
        EXPECT_EQ(dialog.m_dwMark, c.markAfter);
        if (c.result == IDOK) {
            EXPECT_EQ(said.back(), "now Done");
        }
    }
}

constexpr const char* kKinds[] = {"No Page", "Auto Page", "Manual Page", "Front Page", "Special Page"};

// The page edit follows the page kind: off for "No Page" and "Auto Page", on for the rest;
// the page text given with character references is shown as characters.
TEST(CPhrasePropertyDlgTest, PageEditFollowsTheKind)
{
    struct Case {
        int kind;
        BOOL enabled;
    };
    const Case cases[] = {{0, FALSE}, {1, FALSE}, {2, TRUE}, {3, TRUE}, {4, TRUE}, {-1, TRUE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        DialogSession s;
        FakeView view;
        CPhrasePropertyDlg dialog;
        dialog.m_nPageKind = c.kind;
        dialog.m_strPage = "a&lt;b";
        BOOL enabled = -1;
        std::string shown;
        Lines opened;
        s.Run(dialog, IDD_PHRASE_PROPERTY, {{VK_ESCAPE, 0}}, [&](HWND w) {
            opened = s.Said();
            enabled = IsWindowEnabled(GetDlgItem(w, IDC_PAGE_TEXT));
            shown = ItemText(w, IDC_PAGE_TEXT);
        });
        EXPECT_EQ(enabled, c.enabled);
        EXPECT_EQ(shown, "a<b");
        Lines wanted{"stop", "queued Setting of the phrase property.", "queued Page."};
        if (c.kind >= 0) wanted.push_back(std::string("queued ") + kKinds[c.kind]);
        EXPECT_EQ(opened, wanted);
    }
    // Choosing a kind switches it at once.
    DialogSession s;
    FakeView view;
    CPhrasePropertyDlg dialog;
    dialog.m_nPageKind = 2;
    std::vector<BOOL> states;
    const auto look = [&](HWND w) { states.push_back(IsWindowEnabled(GetDlgItem(w, IDC_PAGE_TEXT))); };
    s.session.WhenModal({"", false, IDD_PHRASE_PROPERTY}, look);
    s.session.WhenModal({"", false, IDD_PHRASE_PROPERTY}, {{VK_UP, 0}});
    s.session.WhenModal({"", false, IDD_PHRASE_PROPERTY}, look);
    s.session.WhenModal({"", false, IDD_PHRASE_PROPERTY}, {{VK_DOWN, 0}});
    s.session.WhenModal({"", false, IDD_PHRASE_PROPERTY}, look);
    s.session.WhenModal({"", false, IDD_PHRASE_PROPERTY}, {{VK_ESCAPE, 0}});
    dialog.DoModal();
    EXPECT_EQ(states, (std::vector<BOOL>{TRUE, FALSE, TRUE}));
}

// Text pasted past the limits is cut at a character: 6 for the page, 127 for the comment,
// never inside a double-byte character.
TEST(CPhrasePropertyDlgTest, PastedTextIsCutAtACharacter)
{
    DialogSession s;
    FakeView view;
    CPhrasePropertyDlg dialog;
    dialog.m_nPageKind = CPhrasePropertyDlg::kManualPage;
    dialog.m_strPage = "1";
    const std::string a126(126, 'a');
    s.Run(dialog, IDD_PHRASE_PROPERTY, {{VK_RETURN, 0}}, [&](HWND w) {
        SetDlgItemTextA(w, IDC_PAGE_TEXT, "1234567");
        SetDlgItemTextA(w, IDC_PHRASE_COMMENT, (a126 + "\x82\xa0\x82\xa2").c_str());
    });
    EXPECT_EQ(std::string(static_cast<LPCSTR>(dialog.m_strPage)), "123456");
    EXPECT_EQ(std::string(static_cast<LPCSTR>(dialog.m_strComment)), a126 + "\x82\xa0");
}
