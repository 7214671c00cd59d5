// The phrase splitting and heading search dialogs by keys and clicks through the harness,
// with the fake view, the shell's player double (its call log; play messages from its own
// thread) and waveforms sox makes.
#include "app/dialogs/PhraseSplitDlg.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/dialogs/HeadingSearchDlg.h"
#include "app/dialogs/tests/DialogSession.h"
#include "app/dialogs/tests/FakeView.h"
#include "app/shellbase/testing/ShellAudioDouble.h"
#include "platform/WinFile.h"
#include "platform/testing/TestSupport.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Input.h"
#include "plugins/resources-en/KvrIds.h"

using kelm::dialogs::testing::DialogSession;
using kelm::dialogs::testing::FakeView;
using kelm::dialogs::testing::Lines;
using kelm::shell::testing::PlayerDouble;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;
using Keys = std::vector<std::pair<UINT, UINT>>;

namespace {

/// The dialog with its split line settable, as a caller's earlier keys would leave it.
class SplitDlg : public CPhraseSplitDlg {
public:
    using CPhraseSplitDlg::CPhraseSplitDlg;
    using CPhraseSplitDlg::SetSplit;
};

/// A phrase sox makes: `seconds` of a tone in `format` (sox output options).
std::string MakePhrase(const TempDir& dir, const std::string& name, const std::string& format, double seconds)
{
    const std::string path = dir.File(name);
    const auto made = RunCommand("sox -D -n " + format + " " + ShellQuote(path) + " synth " + std::to_string(seconds) +
                                 " sine 440 vol 0.5 2>&1");
    EXPECT_EQ(made.exitCode, 0) << made.output;
    return path;
}

/// The harness, the fake view with the player double, and a phrase file open for reading.
struct SplitBench {
    SplitBench(const std::string& format, double seconds, const std::string& name = "phrase.wav")
    {
        view.player = &player;
        path = MakePhrase(dir, name, format, seconds);
        EXPECT_EQ(file.OpenFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), 1);
    }
    TempDir dir;
    DialogSession s;
    FakeView view;
    PlayerDouble player{&view};
    std::string path;
    CHrdAudioFile file;
};

constexpr const char* kMono44 = "-r 44100 -c 1 -b 16";

/// The start (ms) of each play call in a log; other calls are left out.
std::vector<long> PlayStarts(const std::vector<std::string>& log, const std::string& path)
{
    std::vector<long> starts;
    const std::string head = "PlayAudioFile " + path + " ";
    for (const std::string& entry : log) {
        if (entry.rfind(head, 0) != 0) continue;
        long start = -1, end = -1;
        std::sscanf(entry.c_str() + head.size(), "%ld %ld", &start, &end);
        EXPECT_EQ(end, static_cast<long>(CPhraseSplitDlg::kPlayToEnd)) << entry;
        starts.push_back(start);
    }
    return starts;
}

/// Gives the scroll bar the focus: the cursor keys move the split line only there.
void FocusScrollBar(HWND dialog)
{
    ::SetFocus(::GetDlgItem(dialog, IDC_SPLIT_POSITION));
}

std::string TextOf(HWND dialog, int id)
{
    char text[256] = {};
    ::GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}

}  // namespace

// The key table at 44,100 Hz 16-bit mono (88,200 bytes a second: a step of 8,820 bytes).
TEST(CPhraseSplitDlgTest, CursorKeysStepOnTheTenthSecondGridAndPlayFromThere)
{
    struct Case {
        const char* name;
        DWORD from;
        Keys keys;
        DWORD split;  // ~0: the total bytes
        std::vector<long> plays;
    };
    constexpr DWORD kTotal = ~0u;
    const Case cases[] = {
        {"Right from 0", 0, {{VK_RIGHT, 0}}, 8820, {100}},
        {"Shift+Right from 0", 0, {{VK_RIGHT, kelm::ui::kShift}}, 88200, {1000}},
        {"Right off the grid", 12000, {{VK_RIGHT, 0}}, 17640, {200}},
        {"Left off the grid", 12000, {{VK_LEFT, 0}}, 8820, {100}},
        {"Down and Up as Right and Left", 8820, {{VK_DOWN, 0}, {VK_UP, 0}, {VK_UP, 0}}, 0, {200, 100, 0}},
        {"Left at 0 does nothing", 0, {{VK_LEFT, 0}}, 0, {}},
        {"End: the total, no play", 12000, {{VK_END, 0}}, kTotal, {}},
        {"Right at the end does nothing", 12000, {{VK_END, 0}, {VK_RIGHT, 0}}, kTotal, {}},
        {"Shift+Right held to the end", 3 * 88200 - 100, {{VK_RIGHT, kelm::ui::kShift}, {VK_RIGHT, kelm::ui::kShift}},
         kTotal, {3000}},
        {"Home: 0 and play", 12000, {{VK_HOME, 0}}, 0, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SplitBench b(kMono44, 3.0);
        SplitDlg dialog(&b.file, &b.player);
        dialog.SetSecondDispatcher(&b.view);
        Keys keys = c.keys;
        keys.emplace_back(VK_ESCAPE, 0);
        EXPECT_EQ(b.s.Run(dialog, IDD_PHRASE_SPLITTING, keys,
                          [&](HWND w) {
                              FocusScrollBar(w);
                              dialog.SetSplit(c.from);
                          }),
                  IDCANCEL);
        const DWORD total = 3 * 88200;
        EXPECT_EQ(dialog.GetSplitPos(), c.split == kTotal ? total : c.split);
        EXPECT_EQ(PlayStarts(b.player.TakeLog(), b.path), c.plays);
    }
}

// At 11,025 Hz 16-bit a tenth of a second is 2,205 bytes, half a sample frame off: every
// position the keys, End and clicks give is on a whole frame, never past the data.
TEST(CPhraseSplitDlgTest, PositionsStayOnWholeSampleFrames)
{
    for (const char* format : {"-r 11025 -c 1 -b 16", "-r 11025 -c 2 -b 16"}) {
        SCOPED_TRACE(format);
        SplitBench b(format, 1.03);
        SplitDlg dialog(&b.file, &b.player);
        std::vector<DWORD> positions;
        auto& session = b.s.session;
        const UINT block = std::string(format).find("-c 2") != std::string::npos ? 4 : 2;
        session.WhenModal({"", false, IDD_PHRASE_SPLITTING}, [&](HWND w) {
            FocusScrollBar(w);
            for (int i = 0; i < 12; ++i) {
                kelm::ui::InjectKey(VK_RIGHT, i % 3 == 0 ? UINT{kelm::ui::kShift} : UINT{0});
            }
        });
        session.WhenModal({"", false, IDD_PHRASE_SPLITTING}, [&](HWND w) {
            positions.push_back(dialog.GetSplitPos());
            kelm::ui::InjectKey(VK_LEFT, 0);
        });
        session.WhenModal({"", false, IDD_PHRASE_SPLITTING}, [&](HWND w) {
            positions.push_back(dialog.GetSplitPos());
            const CRect& wave = dialog.GetWaveRect();
            // Clicks from the left edge to beyond the data, each one pixel further.
            for (LONG x = wave.left; x < wave.right; x += 7) {
                ::SendMessageA(w, WM_LBUTTONDOWN, 0, MAKELPARAM(x, wave.top + 5));
                positions.push_back(dialog.GetSplitPos());
            }
            kelm::ui::InjectKey(VK_END, 0);
        });
        session.WhenModal({"", false, IDD_PHRASE_SPLITTING}, [&](HWND) {
            positions.push_back(dialog.GetSplitPos());
            kelm::ui::InjectKey(VK_ESCAPE, 0);
        });
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
        CWavePrepare prepare;
        ASSERT_EQ(prepare.SetAudioFile(&b.file), 1);
        const DWORD total = prepare.GetTotalBytes();
        ASSERT_GT(positions.size(), 4u);
        EXPECT_EQ(positions.back(), total);
        for (const DWORD position : positions) {
            EXPECT_EQ(position % block, 0u) << position;
            EXPECT_LE(position, total);
        }
    }
}

// Clicks outside the waveform, or on its top or bottom edge, change nothing; the right
// button inside zooms like A.
TEST(CPhraseSplitDlgTest, ClicksCountOnlyStrictlyInsideTheWaveform)
{
    SplitBench b(kMono44, 2.0);
    SplitDlg dialog(&b.file, &b.player);
    std::vector<DWORD> positions;
    int notchBefore = 0, notchAfter = 0;
    b.s.session.WhenModal({"", false, IDD_PHRASE_SPLITTING}, [&](HWND w) {
        const CRect wave = dialog.GetWaveRect();
        dialog.SetSplit(4410);
        for (const POINT p : {POINT{wave.left - 1, wave.top + 5}, POINT{wave.right, wave.top + 5},
                              POINT{wave.left + 10, wave.top}, POINT{wave.left + 10, wave.bottom},
                              POINT{wave.left + 10, wave.bottom - 1}}) {
            ::SendMessageA(w, WM_LBUTTONDOWN, 0, MAKELPARAM(p.x, p.y));
            positions.push_back(dialog.GetSplitPos());
        }
        notchBefore = dialog.GetNotchBytes();
        ::SendMessageA(w, WM_RBUTTONDOWN, 0, MAKELPARAM(wave.left + 10, wave.top));  // on the edge: nothing
        ::SendMessageA(w, WM_RBUTTONDOWN, 0, MAKELPARAM(wave.left + 10, wave.top + 1));
        notchAfter = dialog.GetNotchBytes();
        kelm::ui::InjectKey(VK_ESCAPE, 0);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    // The detail view: 256-byte notches, two a pixel.
    const DWORD clicked = 2 * 256 * 10;
    EXPECT_EQ(positions, (std::vector<DWORD>{4410, 4410, 4410, 4410, clicked}));
    EXPECT_EQ(notchBefore, 2 * 128 * 1);
    EXPECT_NE(notchAfter, notchBefore);
    EXPECT_EQ(PlayStarts(b.player.TakeLog(), b.path), std::vector<long>{static_cast<long>(clicked * 1000 / 88200)});
}

// The whole phrase in one screen and back; a short phrase never scrolls; a long one scrolls
// by the steps of its length and follows the split line.
TEST(CPhraseSplitDlgTest, ZoomAndScrollFollowTheLengthOfThePhrase)
{
    {
        SCOPED_TRACE("A twice");
        SplitBench b(kMono44, 30.0);
        SplitDlg dialog(&b.file, &b.player);
        std::vector<std::pair<int, DWORD>> views;
        b.s.session.WhenModal({"", false, IDD_PHRASE_SPLITTING}, [&](HWND w) {
            ::SendMessageA(w, WM_HSCROLL, SB_PAGERIGHT, 0);
            views.emplace_back(dialog.GetNotchBytes(), dialog.GetViewStart());
            for (int i = 0; i < 2; ++i) {
                kelm::ui::InjectKey('A', 0);
            }
        });
        b.s.session.WhenModal({"", false, IDD_PHRASE_SPLITTING}, [&](HWND) {
            views.emplace_back(dialog.GetNotchBytes(), dialog.GetViewStart());
            kelm::ui::InjectKey(VK_ESCAPE, 0);
        });
        dialog.DoModal();
        ASSERT_EQ(views.size(), 2u);
        EXPECT_GT(views[0].second, 0u);  // scrolled before the zoom
        EXPECT_EQ(views[1], std::make_pair(256, DWORD{0}));  // the detail view from its start
    }
    {
        SCOPED_TRACE("shorter than the strip");
        SplitBench b(kMono44, 0.3);
        SplitDlg dialog(&b.file, &b.player);
        int pages = -1, position = -1;
        DWORD start = 1;
        b.s.session.WhenModal({"", false, IDD_PHRASE_SPLITTING}, [&](HWND w) {
            FocusScrollBar(w);
            for (const UINT code : {SB_PAGERIGHT, SB_RIGHT, SB_LINERIGHT})
                ::SendMessageA(w, WM_HSCROLL, code, reinterpret_cast<LPARAM>(::GetDlgItem(w, IDC_SPLIT_POSITION)));
            kelm::ui::InjectKey(VK_END, 0);
        });
        b.s.session.WhenModal({"", false, IDD_PHRASE_SPLITTING}, [&](HWND w) {
            pages = dialog.GetPageCount();
            position = static_cast<int>(::SendDlgItemMessageA(w, IDC_SPLIT_POSITION, SBM_GETPOS, 0, 0));
            start = dialog.GetViewStart();
            kelm::ui::InjectKey(VK_ESCAPE, 0);
        });
        dialog.DoModal();
        EXPECT_EQ(pages, 0);
        EXPECT_EQ(position, 0);
        EXPECT_EQ(start, 0u);
    }
    {
        SCOPED_TRACE("ten minutes in the detail view");
        // 8,000 Hz 16-bit mono: 16,000 bytes a second, 256-byte notches.
        SplitBench b("-r 8000 -c 1 -b 16", 600.0);
        SplitDlg dialog(&b.file, &b.player);
        DWORD followed = 0, visibleBytes = 0;
        b.s.session.WhenModal({"", false, IDD_PHRASE_SPLITTING}, [&](HWND w) {
            FocusScrollBar(w);
            visibleBytes = static_cast<DWORD>(dialog.GetVisibleNotches()) * 256;
            // Shift+Right a second at a time until the split line has left the first screen.
            for (DWORD i = 0; i <= visibleBytes / 16000 + 1; ++i) kelm::ui::InjectKey(VK_RIGHT, kelm::ui::kShift);
        });
        b.s.session.WhenModal({"", false, IDD_PHRASE_SPLITTING}, [&](HWND) {
            followed = dialog.GetViewStart();
            kelm::ui::InjectKey(VK_ESCAPE, 0);
        });
        dialog.DoModal();
        const int visible = dialog.GetVisibleNotches();
        ASSERT_GT(visible, 0);
        const int total = 600 * 16000 / 256;
        const int pageCount = total / static_cast<int>(0.8 * visible);
        const int pageStep = std::max(1, 32767 / pageCount);
        EXPECT_EQ(dialog.GetPageCount(), pageCount);
        EXPECT_EQ(dialog.GetPageStep(), pageStep);
        EXPECT_EQ(dialog.GetLineStep(), std::max(1, pageStep / 3));
        const int factor = pageCount > 100 ? 10 : pageCount > 50 ? 5 : pageCount > 20 ? 2 : 1;
        EXPECT_EQ(dialog.GetFastStep(), pageStep * factor);
        EXPECT_GT(followed, 0u) << "the view follows the split line";
        EXPECT_LE(followed, dialog.GetSplitPos());
        EXPECT_GT(followed + visibleBytes, dialog.GetSplitPos());
    }
}

// OK at 0 or at the end is no split; inside, the Check dialog asks (queued, not at once);
// its Cancel keeps the dialog with its speech, its OK ends it with the position.
TEST(CPhraseSplitDlgTest, OkAsksBeforeASplitInsideThePhraseOnly)
{
    for (const UINT key : {UINT{VK_HOME}, UINT{VK_END}}) {
        SplitBench b(kMono44, 1.0);
        SplitDlg dialog(&b.file, &b.player);
        bool asked = false;
        b.s.session.WhenModal({"", false, IDD_CHECK}, [&](HWND w) {
            asked = true;
            ::EndDialog(w, IDCANCEL);
        });
        EXPECT_EQ(b.s.Run(dialog, IDD_PHRASE_SPLITTING, {{key, 0}, {VK_RETURN, 0}}, FocusScrollBar), IDCANCEL);
        EXPECT_FALSE(asked);
    }

    SplitBench b(kMono44, 1.0);
    SplitDlg dialog(&b.file, &b.player);
    auto& session = b.s.session;
    Lines whenAsked, afterCancel;
    session.WhenModal({"", false, IDD_PHRASE_SPLITTING}, [&](HWND w) {
        FocusScrollBar(w);
        kelm::ui::InjectKey(VK_RIGHT, 0);
    });
    session.WhenModal({"", false, IDD_PHRASE_SPLITTING}, {{VK_RETURN, 0}});
    session.WhenModal({"", false, IDD_CHECK}, [&](HWND) {
        whenAsked = b.s.Said();
        kelm::ui::InjectKey(VK_ESCAPE, 0);
    });
    session.WhenModal({"", false, IDD_PHRASE_SPLITTING}, [&](HWND) {
        b.s.Said();
        // The focus moves on to OK: the controls speak again.
        kelm::ui::InjectKey(VK_TAB, 0);
        kelm::ui::InjectKey(VK_TAB, 0);
    });
    session.WhenModal({"", false, IDD_PHRASE_SPLITTING}, [&](HWND) {
        afterCancel = b.s.Said();
        kelm::ui::InjectKey(VK_RETURN, 0);
    });
    session.WhenModal({"", false, IDD_CHECK}, {{VK_RETURN, 0}});
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.GetSplitPos(), 8820u);
    const std::string question = "queued Split the phrase, are you sure?";  // queued: not at once
    EXPECT_NE(std::find(whenAsked.begin(), whenAsked.end(), question), whenAsked.end()) << ::testing::PrintToString(whenAsked);
    EXPECT_FALSE(afterCancel.empty()) << "speech is back on after the question's Cancel";
    EXPECT_EQ(dialog.Painter().BytesToMills(88200), 1000u);
}

// A phrase of no bytes, and a file the painter cannot read: no scrolling, keys do nothing,
// OK closes as Cancel.
TEST(CPhraseSplitDlgTest, AnEmptyOrUnreadablePhraseIsASplitAtZero)
{
    for (const bool readable : {true, false}) {
        SCOPED_TRACE(readable ? "0 bytes" : "not a wave");
        TempDir dir;
        const std::string path = dir.File("phrase.wav");
        const auto made = readable ? RunCommand("sox -D -n -r 44100 -c 1 -b 16 " + ShellQuote(path) + " trim 0 0 2>&1")
                                   : RunCommand("printf 'not a wave' > " + ShellQuote(path));
        ASSERT_EQ(made.exitCode, 0) << made.output;
        DialogSession s;
        FakeView view;
        PlayerDouble player{&view};
        CHrdAudioFile file;
        file.OpenFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
        SplitDlg dialog(&file, &player);
        EXPECT_EQ(s.Run(dialog, IDD_PHRASE_SPLITTING,
                        {{VK_RIGHT, 0}, {VK_RIGHT, kelm::ui::kShift}, {VK_END, 0}, {'A', 0}, {VK_RETURN, 0}},
                        FocusScrollBar),
                  IDCANCEL);
        EXPECT_EQ(dialog.GetSplitPos(), 0u);
        EXPECT_EQ(dialog.GetPageCount(), 0);
    }
}

// The player's messages from its own thread turn PLAY into STOP and back and put the split
// line back; the view hears everything first; after the dialog the player has its speed and
// the view's dispatcher again, and nothing reaches the dialog once it has gone.
TEST(CPhraseSplitDlgTest, PlayMessagesFromThePlayersThreadReachTheDialogUntilItGoes)
{
    SplitBench b(kMono44, 2.0);
    auto dialog = std::make_unique<SplitDlg>(&b.file, &b.player);
    dialog->SetSecondDispatcher(&b.view);
    auto& session = b.s.session;
    std::vector<std::string> texts;
    DWORD lineWhilePlaying = 0;
    session.WhenModal({"", false, IDD_PHRASE_SPLITTING}, [&](HWND w) {
        texts.push_back(TextOf(w, IDC_PLAY));
        FocusScrollBar(w);
        kelm::ui::InjectKey(VK_RIGHT, 0);  // split at 8,820, playing from there
    });
    session.WhenModal({"", false, IDD_PHRASE_SPLITTING}, [&](HWND) {
        b.player.Deliver({{2, 0}});
        b.player.WaitDelivered();
    });
    session.WhenModal({"", false, IDD_PHRASE_SPLITTING}, [&](HWND w) {
        texts.push_back(TextOf(w, IDC_PLAY));
        dialog->OnPlayData(nullptr, 4410);  // as the player's thread would
    });
    session.WhenModal({"", false, IDD_PHRASE_SPLITTING}, [&](HWND) {
        lineWhilePlaying = dialog->GetPlayPos();
        b.player.Deliver({{1, 0}});
        b.player.WaitDelivered();
    });
    session.WhenModal({"", false, IDD_PHRASE_SPLITTING}, [&](HWND w) {
        texts.push_back(TextOf(w, IDC_PLAY));
        kelm::ui::InjectKey(VK_ESCAPE, 0);
    });
    EXPECT_EQ(dialog->DoModal(), IDCANCEL);
    EXPECT_EQ(texts, (std::vector<std::string>{"PLAY(F5)", "STOP(F5)", "PLAY(F5)"}));
    EXPECT_EQ(lineWhilePlaying, 8820u + 4410u);
    EXPECT_EQ(dialog->GetPlayPos(), 8820u) << "the play line back on the split line";
    EXPECT_EQ(b.view.heard.load(), 2);
    const std::vector<std::string> log = b.player.TakeLog();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 4),
              (std::vector<std::string>{"SetPlaySpeed -1 0", "SetPlaySpeed 2 0", "SetAPDispatcher", "SetOutputFrequency 0"}));
    EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
              (std::vector<std::string>{"SetAPDispatcher", "SetPlaySpeed 1 0", "CloseAudioFile"}));
    dialog.reset();
    b.player.Deliver({{2, 0}, {1, 0}});
    b.player.WaitDelivered();
    EXPECT_EQ(b.view.heard.load(), 4) << "the view has the messages back";
    EXPECT_TRUE(session.RunUntilIdle());
}

// ---- the heading search -----------------------------------------------------------------

namespace {

/// Types `text` into the search edit (replacing what is there) and presses Search.
std::function<void(HWND)> SearchFor(const char* text)
{
    return [text](HWND w) {
        ::SetDlgItemTextA(w, IDC_HEADING_WORD, text);
        kelm::ui::InjectKey(VK_RETURN, 0);
    };
}

}  // namespace

TEST(CHeadingSearchDlgTest, SearchesHeadingsUntilAMissEndsTheDialog)
{
    struct Case {
        const char* name;
        std::vector<const char*> presses;  // the text before each Search
        std::vector<int> sections;         // the section selected after each hit
        std::string notice;                // the miss notice's first line
    };
    const Case cases[] = {
        {"each press the next", {"CHAPTER", "CHAPTER", "CHAPTER"}, {0, 1}, "Finished search."},
        {"found nowhere", {"zebra"}, {}, "The search item was not found."},
        {"a new text starts again", {"chapter", "appendix", "appendix"}, {0, 2}, "Finished search."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogSession s;
        FakeView view;
        view.headings = {"Chapter One", "chapter two", "Appendix"};
        view.section = 2;
        CHeadingSearchDlg dialog;
        std::vector<int> sections;
        std::string shown;
        for (size_t i = 0; i < c.presses.size(); ++i) {
            s.session.WhenModal({"", false, IDD_HEADING_SEARCH}, [&, i](HWND w) {
                if (i > 0) sections.push_back(view.section);
                SearchFor(c.presses[i])(w);
            });
        }
        s.session.WhenModal({"", false, IDD_END_CONFIRM}, [&](HWND w) {
            shown = TextOf(w, IDC_MESSAGE_LINE1);
            kelm::ui::InjectKey(VK_RETURN, 0);
        });
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
        EXPECT_EQ(sections, c.sections);
        EXPECT_EQ(shown, c.notice);
        EXPECT_EQ(view.begins, 1 + (std::string(c.name) == "a new text starts again" ? 2 : 1));
    }
}

TEST(CHeadingSearchDlgTest, FindIsSaidAtOnceEndSaysExitAndAnEmptyTextSearchesNothing)
{
    DialogSession s;
    FakeView view;
    view.headings = {"Chapter One", "chapter two", "Appendix"};
    CHeadingSearchDlg dialog;
    Lines afterEmpty, afterFind, afterEnd;
    std::string typed;
    s.session.WhenModal({"", false, IDD_HEADING_SEARCH}, [&](HWND w) {
        s.Said();
        SearchFor("")(w);
    });
    s.session.WhenModal({"", false, IDD_HEADING_SEARCH}, [&](HWND w) {
        afterEmpty = s.Said();
        SearchFor("two")(w);
    });
    s.session.WhenModal({"", false, IDD_HEADING_SEARCH}, [&](HWND w) {
        afterFind = s.Said();
        // 128 characters typed: the edit keeps 127.
        ::SetFocus(::GetDlgItem(w, IDC_HEADING_WORD));
        ::SetDlgItemTextA(w, IDC_HEADING_WORD, "");
        kelm::uitesting::InjectText(std::string(128, 'x'));
    });
    s.session.WhenModal({"", false, IDD_HEADING_SEARCH}, [&](HWND w) {
        typed = TextOf(w, IDC_HEADING_WORD);
        kelm::ui::InjectKey(VK_ESCAPE, 0);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    afterEnd = s.Said();
    EXPECT_EQ(view.searched, std::vector<std::string>{"two"}) << "the empty text searched nothing";
    EXPECT_EQ(view.section, 1);
    ASSERT_FALSE(afterEmpty.empty());
    EXPECT_EQ(afterEmpty.back(), "queued Input the word what find.");
    EXPECT_NE(std::find(afterFind.begin(), afterFind.end(), "now Find."), afterFind.end())
        << ::testing::PrintToString(afterFind);
    EXPECT_EQ(typed, std::string(127, 'x'));
    EXPECT_NE(std::find(afterEnd.begin(), afterEnd.end(), "now Exit"), afterEnd.end())
        << ::testing::PrintToString(afterEnd);
}
