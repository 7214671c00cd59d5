// The standard controls driven as a user and a program drive them: keys and clicks in,
// state and the parent's notifications out.
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <iconv.h>

#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/res/ResourceFormats.h"
#include "platform/ui/WinUI.h"
#include "platform/ui/tests/UiTestSupport.h"

namespace {

using kelm::platform::Utf8ToCp932;

/// What a parent was told: the message, its wParam and the control (lParam).
struct Told {
    UINT message;
    WPARAM wParam;
    HWND control;
    // Memberwise equality lets a test compare the whole list of messages at once, order and count
    // included.
    bool operator==(const Told&) const = default;
};
// Filled by ParentProc. SetUp empties it, and so does Keys, so after Keys it holds only what came
// since that call.
std::vector<Told> g_told;
std::vector<UINT> g_drawn;  // the itemState of each WM_DRAWITEM

// The control field is a control only for WM_COMMAND and the scroll messages. For WM_DRAWITEM,
// lParam points to a structure that lasts just for the call, so its itemState is copied out at
// once. For WM_MOUSELEAVE, lParam is 0 and the field is null.
LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DRAWITEM) g_drawn.push_back(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)->itemState);
    switch (message) {
    case WM_COMMAND:
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_DRAWITEM:
    case WM_CONTEXTMENU:
    case WM_MOUSELEAVE:
        g_told.push_back(Told{message, wParam, reinterpret_cast<HWND>(lParam)});
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

class ControlsTest : public kelm::uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // AWindowTrackingTheMouseIsToldWhenItLeaves makes a second window of this class by its
        // name, so the two have to stay the same.
        m_parent = kelm::uitest::MakeForeground("KelmControlParent", &ParentProc, 300, 200);
        ASSERT_NE(m_parent, nullptr);
        // Emptied after the window is made, so that nothing its creation or activation told
        // ParentProc counts in a test.
        g_told.clear();
        g_drawn.clear();
    }
    void TearDown() override
    {
        DestroyWindow(m_parent);
        UiTest::TearDown();
    }
    HWND Make(const char* className, DWORD style, const char* text = "", int id = 100)
    {
        // A child window takes its id in the menu argument. The check is an EXPECT because a fatal
        // assertion cannot be used in a function that returns a value, so a test goes on with a
        // null handle if creation fails.
        const HWND control = CreateWindowExA(0, className, text, WS_CHILD | WS_VISIBLE | style, 10, 10, 100, 20,
                                             m_parent, reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr,
                                             nullptr);
        EXPECT_NE(control, nullptr);
        return control;
    }
    /// Focuses the control, injects the keys and takes the messages out.
    void Keys(HWND control, std::initializer_list<UINT> keys, UINT modifiers = 0)
    {
        SetFocus(control);
        // Cleared after the focus change and before the keys: an edit tells its parent
        // EN_SETFOCUS, which would otherwise come first in the list.
        g_told.clear();
        for (UINT key : keys) kelm::ui::InjectKey(key, modifiers);
        kelm::uitest::PumpAll();
    }
    HWND m_parent = nullptr;
};

// An animation control keeps what it was asked and shows it through AnimationOf: the clip
// opened by id or name, playing or stopped; nothing plays before a clip is open.
TEST_F(ControlsTest, AnAnimationKeepsItsClipAndWhetherItPlays)
{
    const HWND animation = Make(ANIMATE_CLASSA, 0);
    // The arguments ask for endless repeats (-1) from frame 0 to the last one (0xFFFF).
    EXPECT_EQ(SendMessageA(animation, ACM_PLAY, static_cast<WPARAM>(-1), MAKELONG(0, 0xFFFF)), FALSE) << "nothing open";
    EXPECT_FALSE(kelm::ui::AnimationOf(animation).open);
    // The id travels in the pointer argument. The same message takes a real string further down,
    // and the state reports the one as resourceId and the other as resourceName.
    EXPECT_EQ(SendMessageA(animation, ACM_OPENA, 0, reinterpret_cast<LPARAM>(MAKEINTRESOURCEA(108))), TRUE);
    EXPECT_EQ(SendMessageA(animation, ACM_PLAY, static_cast<WPARAM>(-1), MAKELONG(0, 0xFFFF)), TRUE);
    kelm::ui::AnimationState state = kelm::ui::AnimationOf(animation);
    EXPECT_TRUE(state.open);
    EXPECT_EQ(state.resourceId, 108u);
    EXPECT_TRUE(state.playing);
    EXPECT_EQ(state.repeat, static_cast<UINT>(-1));
    EXPECT_EQ(SendMessageA(animation, ACM_ISPLAYING, 0, 0), TRUE);
    EXPECT_EQ(SendMessageA(animation, ACM_STOP, 0, 0), TRUE);
    EXPECT_FALSE(kelm::ui::AnimationOf(animation).playing);
    EXPECT_EQ(SendMessageA(animation, ACM_ISPLAYING, 0, 0), FALSE);

    // Set playing again first, as otherwise the check that a new clip starts stopped would hold
    // without the opening having done anything.
    SendMessageA(animation, ACM_PLAY, 1, 0);
    SendMessageA(animation, ACM_OPENA, 0, reinterpret_cast<LPARAM>("FIGURE"));
    state = kelm::ui::AnimationOf(animation);
    EXPECT_EQ(state.resourceName, "FIGURE");
    EXPECT_FALSE(state.playing) << "a new clip starts stopped";
    // A null name opens nothing and closes the clip that was open.
    SendMessageA(animation, ACM_OPENA, 0, 0);
    EXPECT_FALSE(kelm::ui::AnimationOf(animation).open) << "closed";
    EXPECT_FALSE(kelm::ui::AnimationOf(GetParent(animation)).open) << "not an animation control";
}

// One bar goes through the whole table, so each row starts from the position, step and range the
// rows before it left. The first rows rely on a new bar being at 0 in a range of 0 to 100.
TEST_F(ControlsTest, AProgressBarClampsItsPositionAndStepsRound)
{
    const HWND bar = Make(PROGRESS_CLASSA, 0);
    struct Case {
        const char* what;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        // What the message returns is the value it replaced: the old position for a move, the old
        // step for PBM_SETSTEP, and the old range packed as low and high words for a range.
        LRESULT answer;
        int position;
    };
    // The steps in numbers: 30 + 10 = 40, then with the new step 40 + 25 = 65. The range 0 to 50
    // pulls 65 down to 50, and the next step would reach 75, so the bar goes back to 0. The
    // refused range 60 to 10 leaves the position at 0, and 1000 to 200000 then lifts it to 1000.
    const Case cases[] = {
        {"a position inside the range", PBM_SETPOS, 40, 0, 0, 40},
        {"above the range: clamped", PBM_SETPOS, 250, 0, 40, 100},
        {"below it: clamped", PBM_SETPOS, static_cast<WPARAM>(-5), 0, 100, 0},
        {"a delta", PBM_DELTAPOS, 30, 0, 0, 30},
        {"a step of 10 by default", PBM_STEPIT, 0, 0, 30, 40},
        {"a new step", PBM_SETSTEP, 25, 0, 10, 40},
        {"stepping", PBM_STEPIT, 0, 0, 40, 65},
        {"a range that shrinks clamps the position", PBM_SETRANGE, 0, MAKELPARAM(0, 50), MAKELONG(0, 100), 50},
        {"past the maximum the step starts over", PBM_STEPIT, 0, 0, 50, 0},
        {"a reversed range is refused", PBM_SETRANGE32, 60, 10, 0, 0},
        {"a 32-bit range", PBM_SETRANGE32, 1000, 200000, MAKELONG(0, 50), 1000},
        {"its positions", PBM_SETPOS, 150000, 0, 1000, 150000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SendMessageA(bar, c.message, c.wParam, c.lParam), c.answer);
        EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), c.position);
    }
    PBRANGE range{};
    // With TRUE the answer is the low limit, while the structure receives both. The high one,
    // 200000, shows that the limits are not cut to 16 bits, which end at 65535.
    EXPECT_EQ(SendMessageA(bar, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range)), 1000);
    EXPECT_EQ(range.iHigh, 200000);
    EXPECT_TRUE(kelm::ui::TakeInvalidated(bar)) << "changes are marked for rendering";
}

TEST_F(ControlsTest, AWorkerPostsProgressToTheBarsThread)
{
    CProgressCtrl bar;
    ASSERT_TRUE(bar.Create(WS_CHILD | WS_VISIBLE, RECT{0, 0, 100, 10}, CWnd::FromHandle(m_parent), 7));
    bar.SetRange(0, 10);
    // The worker gets the bare window handle by value and only posts. The message runs on the
    // thread that created the bar, so the CProgressCtrl object is never touched from the worker.
    std::thread worker([hwnd = bar.m_hWnd] {
        for (int position = 1; position <= 10; ++position) PostMessageA(hwnd, PBM_SETPOS, position, 0);
    });
    // After the join all ten posts are in the queue, so a position of 0 proves that posting alone
    // moves nothing. Pumping then takes them in order and ends at 10.
    worker.join();
    EXPECT_EQ(bar.GetPos(), 0) << "nothing moves before the bar's thread takes the posts";
    kelm::uitest::PumpAll();
    EXPECT_EQ(bar.GetPos(), 10);
    int low = -1, high = -1;
    bar.GetRange(low, high);
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 10);
    bar.DestroyWindow();
}

TEST_F(ControlsTest, AScrollBarTellsItsParentEachKeyAndLeavesThePositionToIt)
{
    const HWND bar = Make("ScrollBar", SBS_HORZ | WS_TABSTOP);
    SCROLLINFO info{sizeof info, SIF_ALL, 0, 99, 10, 30, 0};
    // The message answers with the position after the change, here 30 in a range of 0 to 99 with a
    // page of 10.
    EXPECT_EQ(SendMessageA(bar, SBM_SETSCROLLINFO, TRUE, reinterpret_cast<LPARAM>(&info)), 30);
    struct Case {
        UINT key;
        WPARAM code;
    };
    // The horizontal and vertical names of a scroll code share one value, so Left and Up expect
    // the same code, and so do Right and Down. A bar takes both pairs of arrows whatever its
    // direction.
    const Case cases[] = {
        {VK_LEFT, SB_LINELEFT},   {VK_UP, SB_LINEUP},     {VK_RIGHT, SB_LINERIGHT}, {VK_DOWN, SB_LINEDOWN},
        {VK_PRIOR, SB_PAGELEFT},  {VK_NEXT, SB_PAGERIGHT}, {VK_HOME, SB_LEFT},       {VK_END, SB_RIGHT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Keys(bar, {c.key});
        // One key gives two messages, the code and then SB_ENDSCROLL. The high word is 0 because a
        // position goes along only with thumb codes.
        EXPECT_EQ(g_told, (std::vector<Told>{{WM_HSCROLL, MAKEWPARAM(c.code, 0), bar},
                                             {WM_HSCROLL, MAKEWPARAM(SB_ENDSCROLL, 0), bar}}));
        EXPECT_EQ(SendMessageA(bar, SBM_GETPOS, 0, 0), 30) << "the parent moves it, not the bar";
    }
    Keys(bar, {'A', VK_TAB});
    EXPECT_TRUE(g_told.empty()) << "other keys tell nothing";

    const HWND vertical = Make("ScrollBar", SBS_VERT, "", 101);
    Keys(vertical, {VK_DOWN});
    ASSERT_FALSE(g_told.empty());
    // The direction of the bar picks the message, WM_VSCROLL here, while the code is the same as
    // for a horizontal one.
    EXPECT_EQ(g_told.front(), (Told{WM_VSCROLL, MAKEWPARAM(SB_LINEDOWN, 0), vertical}));

    EnableWindow(bar, FALSE);
    g_told.clear();
    // Sent straight to the window, since a disabled one does not take the focus that injected keys
    // would follow.
    SendMessageA(bar, WM_KEYDOWN, VK_RIGHT, 0);
    EXPECT_TRUE(g_told.empty()) << "a disabled bar ignores keys";
}

TEST_F(ControlsTest, AScrollBarKeepsItsPositionInsideRangeAndPage)
{
    CScrollBar bar;
    ASSERT_TRUE(bar.Create(WS_CHILD | SBS_HORZ, RECT{0, 0, 100, 10}, CWnd::FromHandle(m_parent), 9));
    struct Case {
        const char* what;
        SCROLLINFO set;
        int position;
        UINT page;
    };
    // The rows build on one another, and a row changes only what its mask names. With 0 to 99 and
    // a page of 10 the last position is 99 - 10 + 1 = 90, so 95 becomes 90. A page of 500 is cut
    // to the 100 units of the range, which leaves 0 as the only position. In the last row 99 falls
    // to the new maximum, 10.
    const Case cases[] = {
        {"a position inside", {sizeof(SCROLLINFO), SIF_ALL, 0, 99, 10, 50, 0}, 50, 10},
        {"the last page starts at max - page + 1", {sizeof(SCROLLINFO), SIF_POS, 0, 0, 0, 95, 0}, 90, 10},
        {"below the minimum", {sizeof(SCROLLINFO), SIF_POS, 0, 0, 0, -3, 0}, 0, 10},
        {"a page larger than the range", {sizeof(SCROLLINFO), SIF_PAGE | SIF_POS, 0, 0, 500, 20, 0}, 0, 100},
        {"no page: up to the maximum", {sizeof(SCROLLINFO), SIF_PAGE | SIF_POS, 0, 0, 0, 99, 0}, 99, 0},
        {"a range that shrinks", {sizeof(SCROLLINFO), SIF_RANGE, -10, 10, 0, 0, 0}, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SetScrollInfo takes a pointer to a structure it may write, and the table is const, so
        // each row is copied.
        SCROLLINFO set = c.set;
        bar.SetScrollInfo(&set);
        SCROLLINFO got{sizeof got, 0, 0, 0, 0, 0, 0};
        ASSERT_TRUE(bar.GetScrollInfo(&got, SIF_ALL));
        EXPECT_EQ(got.nPos, c.position);
        EXPECT_EQ(got.nPage, c.page);
    }
    // The answer is the position before the change, 10 from the last row. The range is still -10
    // to 10, so -5 is kept as it is.
    EXPECT_EQ(bar.SetScrollPos(-5), 10);
    EXPECT_EQ(bar.GetScrollPos(), -5);
    // The new range starts at 0, so the position is pulled up from -5 to 0.
    bar.SetScrollRange(0, 4);
    int minimum = 0, maximum = 0;
    bar.GetScrollRange(&minimum, &maximum);
    EXPECT_EQ(minimum, 0);
    EXPECT_EQ(maximum, 4);
    EXPECT_EQ(bar.GetScrollPos(), 0);
    bar.DestroyWindow();
}

// ---------------------------------------------------------------------------------------
// The edit control.

/// The UTF-16 units iconv makes of CP932 bytes; -1 when iconv refuses them.
int Utf16Units(const std::string& cp932)
{
    // The byte order is named in the encoding so that iconv writes no byte order mark, which would
    // count as one more unit.
    iconv_t converter = iconv_open("UTF-16LE", "CP932");
    if (converter == reinterpret_cast<iconv_t>(-1)) return -1;
    std::string in = cp932;
    // A byte of CP932 makes at most one two-byte unit, so four bytes for each byte of input cannot
    // run out. A failure below is then about the input and not about room.
    std::string out(in.size() * 4 + 4, '\0');
    char* from = in.data();
    char* to = out.data();
    size_t fromLeft = in.size(), toLeft = out.size();
    const size_t done = iconv(converter, &from, &fromLeft, &to, &toLeft);
    iconv_close(converter);
    if (done == static_cast<size_t>(-1)) return -1;
    // What is gone from the output room is what was written, two bytes to a unit. The six bytes of
    // kMixed use 8 bytes of output, which is 4 units.
    return static_cast<int>((out.size() - toLeft) / 2);
}

// The buffer has one byte more than the reported length for the terminator. The text is then cut
// to the count really copied, which drops that byte again.
std::string TextOf(HWND window)
{
    std::string text(static_cast<size_t>(GetWindowTextLengthA(window)) + 1, '\0');
    text.resize(static_cast<size_t>(GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

// The ends are read through the two pointers, as the packed return value has only 16 bits for
// each. The start is the smaller end, wherever the caret is.
std::pair<int, int> SelectionOf(HWND edit)
{
    DWORD start = 0, end = 0;
    SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    return {static_cast<int>(start), static_cast<int>(end)};
}

// A clipboard that cannot be opened gives "(closed)", so that it is not taken for an empty one.
// The memory stays the clipboard's: the text is copied before the clipboard is closed, and the
// handle is not freed.
std::string ClipboardText()
{
    std::string text;
    if (!OpenClipboard(nullptr)) return "(closed)";
    if (const HANDLE memory = GetClipboardData(CF_TEXT)) text = static_cast<const char*>(GlobalLock(memory));
    CloseClipboard();
    return text;
}

const std::string kHyo = Utf8ToCp932("表"), kSo = Utf8ToCp932("ソ");  // ソ is 83 5C: its trail byte is "\\"
// Six bytes but four characters, so byte and character positions differ from the second character
// on: "a" is 0-1, 表 1-2, "b" 2-3 and ソ 3-4. The expected selections below count in these.
const std::string kMixed = "a" + kHyo + "b" + kSo;

TEST_F(ControlsTest, AnEditCountsCaretAndSelectionInUtf16Units)
{
    const HWND edit = Make("Edit", ES_LEFT | WS_TABSTOP);
    SetWindowTextA(edit, kMixed.c_str());
    // The cases below write 4 and 3 as plain numbers, so the test stops here if iconv counts the
    // text differently.
    ASSERT_EQ(Utf16Units(kMixed), 4);
    struct Case {
        const char* what;
        int start, end;
        std::pair<int, int> selection;
    };
    const Case cases[] = {
        {"all", 0, -1, {0, Utf16Units(kMixed)}},
        {"over the double-byte character", 1, 2, {Utf16Units("a"), Utf16Units("a" + kHyo)}},
        {"the caret alone", 3, 3, {Utf16Units("a" + kHyo + "b"), Utf16Units("a" + kHyo + "b")}},
        {"past the end clamps", 2, 99, {2, 4}},
        {"reversed", 3, 1, {1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SendMessageA(edit, EM_SETSEL, static_cast<WPARAM>(c.start), c.end);
        EXPECT_EQ(SelectionOf(edit), c.selection);
    }
    // The reversed pair left the caret at 1: Shift+Right moves that end.
    Keys(edit, {VK_RIGHT}, kelm::ui::kShift);
    EXPECT_EQ(SelectionOf(edit), (std::pair<int, int>{2, 3}));
    // One character is one unit, the check a caller makes for "a single character".
    SetWindowTextA(edit, "\x91\x53");
    SendMessageA(edit, EM_SETSEL, 0, -1);
    EXPECT_EQ(SelectionOf(edit), (std::pair<int, int>{0, 1}));
}

TEST_F(ControlsTest, AnEditTakesKeysAndTypedBytes)
{
    const HWND edit = Make("Edit", ES_LEFT | WS_TABSTOP, "", 55);
    // Each step sets its own text and selection, so the steps do not depend on one another. The
    // keys are pumped before the typed bytes are sent.
    struct Step {
        const char* what;
        std::string text;   // set first
        int start, end;     // selected first
        std::vector<UINT> keys;
        UINT modifiers;
        std::string typed;  // WM_CHAR bytes after the keys
        std::string after;
        std::pair<int, int> selection;
    };
    // In the step with the typed pair, 表 at 1 to 2 is selected and the two bytes of ソ arrive as
    // two messages. They have to replace it as one character, which puts the caret at 2. The
    // second byte is also the code of a backslash and must not be taken for one.
    const Step steps[] = {
        {"Backspace takes the whole double-byte character", "a" + kHyo + "b", 2, 2, {VK_BACK}, 0, "", "ab", {1, 1}},
        {"Delete too", kMixed, 1, 1, {VK_DELETE}, 0, "", "ab" + kSo, {1, 1}},
        {"Left over it", kMixed, 2, 2, {VK_LEFT}, 0, "", kMixed, {1, 1}},
        {"Shift+Right selects it", kMixed, 1, 1, {VK_RIGHT}, kelm::ui::kShift, "", kMixed, {1, 2}},
        {"Shift+Home selects to the start", kMixed, 3, 3, {VK_HOME}, kelm::ui::kShift, "", kMixed, {0, 3}},
        {"End", kMixed, 0, 0, {VK_END}, 0, "", kMixed, {4, 4}},
        {"Right without Shift ends a selection at its right", kMixed, 0, 2, {VK_RIGHT}, 0, "", kMixed, {2, 2}},
        {"a typed pair replaces the selection", kMixed, 1, 2, {}, 0, kSo, "a" + kSo + "b" + kSo, {2, 2}},
        {"a typed byte", "", 0, 0, {}, 0, "x", "x", {1, 1}},
        {"control bytes other than the editing ones type nothing", "ab", 1, 1, {}, 0, "\r\t\x1b", "ab", {1, 1}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        SetWindowTextA(edit, step.text.c_str());
        SendMessageA(edit, EM_SETSEL, static_cast<WPARAM>(step.start), step.end);
        SetFocus(edit);
        for (UINT key : step.keys) kelm::ui::InjectKey(key, step.modifiers);
        kelm::uitest::PumpAll();
        // The cast to BYTE matters where char is signed: a lead byte such as 83 would otherwise
        // reach wParam extended with its sign and be no byte any more.
        for (char byte : step.typed) SendMessageA(edit, WM_CHAR, static_cast<BYTE>(byte), 0);
        EXPECT_EQ(TextOf(edit), step.after);
        EXPECT_EQ(SelectionOf(edit), step.selection);
    }
}

TEST_F(ControlsTest, AnEditLimitsClipsAndUndoesAndTellsItsParent)
{
    const HWND edit = Make("Edit", ES_LEFT | WS_TABSTOP, "", 56);
    // The parent finds the control's id, 56 as given to Make, in the low word and the notification
    // code in the high word.
    const auto told = [&](WORD code) { return Told{WM_COMMAND, MAKEWPARAM(56, code), edit}; };
    SetFocus(edit);
    SetFocus(m_parent);
    SetFocus(edit);
    EXPECT_EQ(g_told, (std::vector<Told>{told(EN_SETFOCUS), told(EN_KILLFOCUS), told(EN_SETFOCUS)}));

    // A limit in characters: the double-byte ones count one each.
    SendMessageA(edit, EM_LIMITTEXT, 3, 0);
    EXPECT_EQ(SendMessageA(edit, EM_GETLIMITTEXT, 0, 0), 3);
    g_told.clear();
    // Four characters meet a limit of three. "a", 表 and "b" give one EN_CHANGE each, 表 only when
    // its second byte is in. ソ then gives a single EN_MAXTEXT for its two bytes and leaves the
    // text alone.
    for (char byte : kMixed) SendMessageA(edit, WM_CHAR, static_cast<BYTE>(byte), 0);
    EXPECT_EQ(TextOf(edit), "a" + kHyo + "b");
    EXPECT_EQ(g_told, (std::vector<Told>{told(EN_CHANGE), told(EN_CHANGE), told(EN_CHANGE), told(EN_MAXTEXT)}));
    // Zero stands for the default limit, so the limit of three characters does not hold for the
    // steps that follow.
    SendMessageA(edit, EM_LIMITTEXT, 0, 0);

    // Cut, paste, undo, copy.
    SendMessageA(edit, EM_SETSEL, 1, 2);
    SendMessageA(edit, WM_CUT, 0, 0);
    EXPECT_EQ(TextOf(edit), "ab");
    EXPECT_EQ(ClipboardText(), kHyo);
    // The caret goes to the end first, so the paste appends 表 instead of putting it back where it
    // was cut.
    Keys(edit, {VK_END});
    SendMessageA(edit, WM_PASTE, 0, 0);
    EXPECT_EQ(TextOf(edit), "ab" + kHyo);
    EXPECT_TRUE(SendMessageA(edit, EM_CANUNDO, 0, 0));
    Keys(edit, {'Z'}, kelm::ui::kControl);
    EXPECT_EQ(TextOf(edit), "ab") << "Ctrl+Z takes the paste back";
    SendMessageA(edit, EM_UNDO, 0, 0);
    EXPECT_EQ(TextOf(edit), "ab" + kHyo) << "and undo again puts it back";
    SendMessageA(edit, EM_SETSEL, 0, 1);
    Keys(edit, {'C'}, kelm::ui::kControl);
    EXPECT_EQ(ClipboardText(), "a");
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));

    // Read-only: moves and copies, never changes.
    SendMessageA(edit, EM_SETREADONLY, TRUE, 0);
    EXPECT_TRUE(GetWindowLongPtrA(edit, GWL_STYLE) & ES_READONLY);
    SendMessageA(edit, EM_SETSEL, 0, -1);
    // The whole text is selected, so a single key that got through would remove or replace all of
    // it and be seen at once.
    Keys(edit, {VK_BACK, VK_DELETE, 'Q'});
    // The clipboard still holds "a" from the copy above. A paste that got through would leave "a"
    // as the text, and only the copy made by Ctrl+X can bring the whole text to the clipboard.
    Keys(edit, {'V', 'X'}, kelm::ui::kControl);
    SendMessageA(edit, WM_CLEAR, 0, 0);
    EXPECT_EQ(TextOf(edit), "ab" + kHyo);
    EXPECT_EQ(ClipboardText(), "ab" + kHyo) << "Ctrl+X of a read-only edit copies only";
    // Made writable again so that the disabled checks at the end prove something: a read-only edit
    // would refuse the keys anyway.
    SendMessageA(edit, EM_SETREADONLY, FALSE, 0);

    // Shift+F10 and the menu key open the edit's own menu (Escape closes it): the parent is
    // not asked, and the text stays.
    Keys(edit, {VK_F10, VK_ESCAPE}, kelm::ui::kShift);
    Keys(edit, {VK_APPS, VK_ESCAPE});
    EXPECT_EQ(std::count_if(g_told.begin(), g_told.end(), [](const Told& told) { return told.message == WM_CONTEXTMENU; }), 0);
    EXPECT_EQ(TextOf(edit), "ab" + kHyo);

    // Disabled: keys and typing do nothing.
    EnableWindow(edit, FALSE);
    // These go straight to the window procedure, which has to refuse them itself while the window
    // is disabled.
    SendMessageA(edit, WM_CHAR, 'z', 0);
    SendMessageA(edit, WM_KEYDOWN, VK_BACK, 0);
    EXPECT_EQ(TextOf(edit), "ab" + kHyo);
}

TEST_F(ControlsTest, AnEditDropsALeadByteWithoutItsTrail)
{
    const HWND edit = Make("Edit", ES_LEFT | WS_TABSTOP);
    // The capture has to exist before the first byte is sent, as the dropped bytes are counted
    // from its lines.
    kelm::platform::TraceCapture trace;
    SetFocus(edit);
    SendMessageA(edit, WM_CHAR, static_cast<BYTE>(kHyo[0]), 0);
    EXPECT_EQ(TextOf(edit), "") << "a lead byte waits";
    // The carriage return ends the wait for a second byte and types nothing itself. The "k" after
    // it must come out alone and not be joined to the waiting byte.
    SendMessageA(edit, WM_CHAR, '\r', 0);  // no trail byte
    SendMessageA(edit, WM_CHAR, 'k', 0);
    EXPECT_EQ(TextOf(edit), "k");
    // A lead byte waits again, and this time losing the focus drops it. The second byte of 表 that
    // follows then stands for itself.
    SendMessageA(edit, WM_CHAR, static_cast<BYTE>(kHyo[0]), 0);
    SetFocus(m_parent);
    SetFocus(edit);
    SendMessageA(edit, WM_CHAR, static_cast<BYTE>(kHyo[1]), 0);  // "\\" alone now
    EXPECT_EQ(TextOf(edit), "k\\");
    // One line is expected for each lead byte lost, the first to the carriage return and the
    // second to the focus change.
    const std::vector<std::string> lines = trace.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("dropped") != std::string::npos; }),
              2);
}

TEST_F(ControlsTest, EveryExtensionCodeSurvivesSetTypeAndGetByteForByte)
{
    // The NEC row 13 and the NEC- and IBM-selected IBM extensions: codes a round trip
    // through UTF-16 would turn into others.
    std::string codes;
    // The loop counts straight through each range and so also meets values that are no characters,
    // such as 877F, whose second byte is not a valid one. Those where iconv does not give exactly
    // one unit are left out.
    for (auto [first, last] : {std::pair{0x8740, 0x879C}, std::pair{0xED40, 0xEEFC}, std::pair{0xFA40, 0xFC4B}}) {
        for (int code = first; code <= last; ++code) {
            const std::string pair{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
            if (Utf16Units(pair) == 1) codes += pair;
        }
    }
    // Without this floor of 500 characters, an iconv that refuses most codes would leave little to
    // check and the test would still pass.
    ASSERT_GT(codes.size(), 2u * 500) << "iconv assigns most of them";
    const HWND edit = Make("Edit", ES_LEFT);
    ASSERT_TRUE(SetWindowTextA(edit, codes.c_str()));
    EXPECT_EQ(TextOf(edit), codes) << "set, then got";
    SendMessageA(edit, EM_SETSEL, 0, -1);
    EXPECT_EQ(SelectionOf(edit).second, Utf16Units(codes));

    SetWindowTextA(edit, "");
    for (char byte : codes) SendMessageA(edit, WM_CHAR, static_cast<BYTE>(byte), 0);
    EXPECT_EQ(TextOf(edit), codes) << "typed, then got";

    SendMessageA(edit, EM_SETSEL, 0, -1);
    SendMessageA(edit, WM_COPY, 0, 0);
    // The text is emptied between copy and paste, so what is read next can only have come through
    // the clipboard.
    SetWindowTextA(edit, "");
    SendMessageA(edit, WM_PASTE, 0, 0);
    EXPECT_EQ(TextOf(edit), codes) << "pasted, then got";

    // A short field is cut at a character, never inside one.
    char field[6];
    // One of the six bytes is for the terminator. Of the five left, two pairs take four, and the
    // third pair would need a sixth, so it is left out whole.
    EXPECT_EQ(GetWindowTextA(edit, field, sizeof field), 4);
    EXPECT_EQ(std::string(field), codes.substr(0, 4));
}

// ---------------------------------------------------------------------------------------
// Buttons and statics.

/// The notification codes the parent got by WM_COMMAND, in order.
std::vector<WORD> CommandCodes()
{
    // Only the high word, the code, is kept. The id and the control are dropped, so codes from
    // several controls would run together in one list.
    std::vector<WORD> codes;
    for (const Told& told : g_told)
        if (told.message == WM_COMMAND) codes.push_back(HIWORD(told.wParam));
    return codes;
}

// Only injects the two events, so the caller has to pump before it looks at the result. The down
// argument lets the second press of a double click come as WM_LBUTTONDBLCLK.
void Click(HWND control, int x = 5, int y = 5, UINT down = WM_LBUTTONDOWN)
{
    kelm::ui::InjectMouse(control, down, x, y);
    kelm::ui::InjectMouse(control, WM_LBUTTONUP, x, y);
}

TEST_F(ControlsTest, AButtonIsClickedByMouseSpaceAndMessage)
{
    enum Action { kClick, kSpace, kMessage, kOutside, kDoubleClick, kClickThrice };
    struct Case {
        const char* what;
        DWORD style;
        bool disabled;
        Action action;
        std::vector<WORD> codes;
        // The check state after all of the action. The three-state box goes from unchecked to
        // checked to indeterminate and back, so three clicks end at BST_UNCHECKED. Push buttons
        // stay at 0.
        UINT check;
    };
    const Case cases[] = {
        {"a click", BS_PUSHBUTTON, false, kClick, {BN_CLICKED}, 0},
        {"Space", BS_PUSHBUTTON, false, kSpace, {BN_CLICKED}, 0},
        {"BM_CLICK", BS_DEFPUSHBUTTON, false, kMessage, {BN_CLICKED}, 0},
        {"released outside: no click", BS_PUSHBUTTON, false, kOutside, {}, 0},
        {"a double click clicks twice", BS_PUSHBUTTON, false, kDoubleClick, {BN_CLICKED, BN_CLICKED}, 0},
        {"with BS_NOTIFY it is told too", BS_PUSHBUTTON | BS_NOTIFY, false, kDoubleClick,
         {BN_CLICKED, BN_DOUBLECLICKED, BN_CLICKED}, 0},
        {"an auto check box checks", BS_AUTOCHECKBOX, false, kSpace, {BN_CLICKED}, BST_CHECKED},
        {"a plain check box leaves it to the parent", BS_CHECKBOX, false, kClick, {BN_CLICKED}, BST_UNCHECKED},
        {"an auto three-state box goes round", BS_AUTO3STATE, false, kClickThrice,
         {BN_CLICKED, BN_CLICKED, BN_CLICKED}, BST_UNCHECKED},
        {"disabled: a click", BS_PUSHBUTTON, true, kClick, {}, 0},
        {"disabled: Space", BS_AUTOCHECKBOX, true, kSpace, {}, BST_UNCHECKED},
        {"disabled: BM_CLICK", BS_PUSHBUTTON, true, kMessage, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HWND button = Make("Button", c.style | WS_TABSTOP, "&Go", 300);
        // The focus is set while the button is still enabled, as a disabled window would not take
        // it. The list is cleared after that, because a BS_NOTIFY button also reports focus
        // changes.
        SetFocus(button);
        if (c.disabled) EnableWindow(button, FALSE);
        g_told.clear();
        switch (c.action) {
        case kClick: Click(button); break;
        case kSpace:
            // Down and up are injected apart, with a pump between, so that the pressed state can
            // be seen before the click happens. A disabled button must not even look pressed.
            kelm::ui::InjectKey(VK_SPACE, 0, {}, kelm::ui::KeyAction::Down);
            kelm::uitest::PumpAll();
            EXPECT_EQ((SendMessageA(button, BM_GETSTATE, 0, 0) & BST_PUSHED) != 0, !c.disabled) << "pressed at key-down";
            EXPECT_TRUE(CommandCodes().empty()) << "clicked only at key-up";
            kelm::ui::InjectKey(VK_SPACE, 0, {}, kelm::ui::KeyAction::Up);
            break;
        case kMessage: SendMessageA(button, BM_CLICK, 0, 0); break;
        case kOutside:
            kelm::ui::InjectMouse(button, WM_LBUTTONDOWN, 5, 5);
            // The buttons are 100 pixels wide, so x = 500 is well outside. The button must still
            // let go of its pressed state, which the check after the switch reads.
            kelm::ui::InjectMouse(button, WM_LBUTTONUP, 500, 5);
            break;
        case kDoubleClick:
            Click(button);
            Click(button, 5, 5, WM_LBUTTONDBLCLK);
            break;
        case kClickThrice:
            for (int i = 0; i < 3; ++i) Click(button);
            break;
        }
        kelm::uitest::PumpAll();
        EXPECT_EQ(CommandCodes(), c.codes);
        EXPECT_EQ(SendMessageA(button, BM_GETCHECK, 0, 0), static_cast<LRESULT>(c.check));
        EXPECT_EQ(SendMessageA(button, BM_GETSTATE, 0, 0) & BST_PUSHED, 0) << "released";
        DestroyWindow(button);
    }
}

// A group runs from one WS_GROUP control to the next in the order of creation: a, b and c are one
// group, and d starts another. Both a and d are checked first, so clicking b has to clear a and
// leave d alone.
TEST_F(ControlsTest, AnAutoRadioButtonChecksItselfAndClearsItsGroupOnly)
{
    const HWND first = Make("Button", BS_AUTORADIOBUTTON | WS_GROUP, "a", 1);
    const HWND second = Make("Button", BS_AUTORADIOBUTTON, "b", 2);
    const HWND third = Make("Button", BS_AUTORADIOBUTTON, "c", 3);
    const HWND other = Make("Button", BS_AUTORADIOBUTTON | WS_GROUP, "d", 4);
    SendMessageA(first, BM_SETCHECK, BST_CHECKED, 0);
    SendMessageA(other, BM_SETCHECK, BST_CHECKED, 0);
    Click(second);
    kelm::uitest::PumpAll();
    const std::vector<LRESULT> checks = {SendMessageA(first, BM_GETCHECK, 0, 0), SendMessageA(second, BM_GETCHECK, 0, 0),
                                         SendMessageA(third, BM_GETCHECK, 0, 0), SendMessageA(other, BM_GETCHECK, 0, 0)};
    EXPECT_EQ(checks, (std::vector<LRESULT>{BST_UNCHECKED, BST_CHECKED, BST_UNCHECKED, BST_CHECKED}));
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), 2);
}

TEST_F(ControlsTest, AnOwnerDrawButtonReportsEachStateToItsParent)
{
    CButton button;
    ASSERT_TRUE(button.Create("", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, RECT{0, 0, 40, 20}, CWnd::FromHandle(m_parent), 8));
    // One pixel of 24 bits takes three bytes, and a bitmap row is filled up to a multiple of four,
    // hence the four bytes.
    const HBITMAP face = kelm::canvas::CreateBitmapFromRows(1, 1, 24, {}, std::vector<BYTE>(4, 0));
    EXPECT_EQ(button.SetBitmap(face), nullptr);
    EXPECT_EQ(button.GetBitmap(), face);
    button.SetFocus();
    kelm::ui::InjectKey(VK_SPACE, 0, {}, kelm::ui::KeyAction::Down);
    kelm::uitest::PumpAll();
    EXPECT_EQ(kelm::ui::ButtonFaceOf(button.m_hWnd).state, ODS_SELECTED | ODS_FOCUS);
    kelm::ui::InjectKey(VK_SPACE, 0, {}, kelm::ui::KeyAction::Up);
    kelm::uitest::PumpAll();
    button.EnableWindow(FALSE);
    // One drawing for each change: the focus arrives, Space goes down, Space comes up, the button
    // is disabled. The last state has no ODS_FOCUS, so disabling has to take the focus mark away
    // as well.
    EXPECT_EQ(g_drawn, (std::vector<UINT>{ODS_FOCUS, ODS_FOCUS | ODS_SELECTED, ODS_FOCUS, ODS_DISABLED}));
    const kelm::ui::ButtonFace shown = kelm::ui::ButtonFaceOf(button.m_hWnd);
    EXPECT_EQ(shown.state, ODS_DISABLED);
    EXPECT_EQ(shown.image, face);
    EXPECT_EQ(CommandCodes(), std::vector<WORD>{BN_CLICKED});
    button.DestroyWindow();
    // The bitmap is still the caller's after SetBitmap. It is deleted once the window that shows
    // it is gone.
    DeleteObject(face);
}

// A static answers DLGC_STATIC with either style, while clicks reach the parent only with
// SS_NOTIFY.
TEST_F(ControlsTest, AStaticNotifiesOnlyWithItsStyleAndShowsItsBitmap)
{
    struct Case {
        DWORD style;
        std::vector<WORD> codes;
    };
    const Case cases[] = {{SS_LEFT, {}}, {SS_CENTER | SS_NOTIFY, {STN_CLICKED, STN_DBLCLK}}};
    for (const Case& c : cases) {
        const HWND label = Make("Static", c.style, "Name", 400);
        g_told.clear();
        kelm::ui::InjectMouse(label, WM_LBUTTONDOWN, 1, 1);
        kelm::ui::InjectMouse(label, WM_LBUTTONDBLCLK, 1, 1);
        kelm::uitest::PumpAll();
        EXPECT_EQ(CommandCodes(), c.codes) << c.style;
        EXPECT_EQ(SendMessageA(label, WM_GETDLGCODE, 0, 0), DLGC_STATIC);
        DestroyWindow(label);
    }
    CStatic picture;
    ASSERT_TRUE(picture.Create("", WS_CHILD | SS_BITMAP, RECT{0, 0, 10, 10}, CWnd::FromHandle(m_parent)));
    // Not real bitmaps, just two different values to tell the handles apart. The control is
    // created without WS_VISIBLE and only has to store them and give them back.
    const HBITMAP one = reinterpret_cast<HBITMAP>(1), two = reinterpret_cast<HBITMAP>(2);
    EXPECT_EQ(picture.SetBitmap(one), nullptr);
    EXPECT_EQ(picture.SetBitmap(two), one) << "the previous one back";
    EXPECT_EQ(picture.GetBitmap(), two);
    picture.DestroyWindow();
}

TEST_F(ControlsTest, AWindowTrackingTheMouseIsToldWhenItLeaves)
{
    const HWND other = CreateWindowExA(0, "KelmControlParent", "", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 50, 50, nullptr,
                                       nullptr, nullptr, nullptr);
    TRACKMOUSEEVENT request{sizeof request, TME_LEAVE, m_parent, 0};
    const Told left{WM_MOUSELEAVE, 0, nullptr};

    // The mouse has to be inside the window before the request is made, because a request for a
    // window it is not over is answered at once, as checked further down.
    kelm::ui::InjectMouse(m_parent, WM_MOUSEMOVE, 3, 3);
    ASSERT_TRUE(TrackMouseEvent(&request));
    kelm::ui::InjectMouse(m_parent, WM_MOUSEMOVE, 4, 4);
    kelm::uitest::PumpAll();
    EXPECT_TRUE(g_told.empty()) << "moving inside tells nothing";
    kelm::ui::InjectMouse(other, WM_MOUSEMOVE, 1, 1);
    kelm::uitest::PumpAll();
    EXPECT_EQ(g_told, std::vector<Told>{left}) << "reaching another window";
    // The mouse crosses the parent and leaves again without a new request. The list must still
    // hold the one message from before.
    kelm::ui::InjectMouse(m_parent, WM_MOUSEMOVE, 1, 1);
    kelm::ui::InjectMouse(other, WM_MOUSEMOVE, 1, 1);
    kelm::uitest::PumpAll();
    EXPECT_EQ(g_told, std::vector<Told>{left}) << "told once per request";

    g_told.clear();
    // The last move went to the other window, so this request is already met when it is made.
    ASSERT_TRUE(TrackMouseEvent(&request));
    kelm::uitest::PumpAll();
    EXPECT_EQ(g_told, std::vector<Told>{left}) << "at once when the mouse is elsewhere";

    g_told.clear();
    kelm::ui::InjectMouse(m_parent, WM_MOUSEMOVE, 1, 1);
    ASSERT_TRUE(TrackMouseEvent(&request));
    kelm::ui::InjectMouseLeave();
    kelm::uitest::PumpAll();
    EXPECT_EQ(g_told, std::vector<Told>{left}) << "leaving the program";
    // The same structure with no flags asks for nothing, and such a request is refused.
    request.dwFlags = 0;
    EXPECT_FALSE(TrackMouseEvent(&request));
    DestroyWindow(other);
}

TEST_F(ControlsTest, AnEditPlacesTheCaretWhereItIsClickedAndATabSelectsAll)
{
    // The system font's cells are 8 pixels wide: "a" takes 0-8, 表 8-24, "b" 24-32.
    const HWND edit = Make("Edit", ES_LEFT | WS_TABSTOP, kMixed.c_str(), 60);
    struct Case {
        const char* what;
        UINT message;
        int x;
        WPARAM keys;  // for a move
        std::pair<int, int> selection;
    };
    // A click goes to the nearer edge of the character. The middle of 表 is at 16, so 12 gives the
    // caret 1 and 17 gives 2. The drag keeps the 2 of the row before it as its fixed end, and 31
    // lies past the middle of "b", 28, so it reaches 3. The row with -3 needs the packed
    // coordinate read as a signed one.
    const Case cases[] = {
        {"left half of 表", WM_LBUTTONDOWN, 12, 0, {1, 1}},
        {"right half of 表", WM_LBUTTONDOWN, 17, 0, {2, 2}},
        {"dragging selects", WM_MOUSEMOVE, 31, MK_LBUTTON, {2, 3}},
        {"past the end", WM_LBUTTONDOWN, 400, 0, {4, 4}},
        {"before the start", WM_LBUTTONDOWN, -3, 0, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SendMessageA(edit, c.message, c.keys, MAKELPARAM(c.x, 5));
        EXPECT_EQ(SelectionOf(edit), c.selection);
    }
    // Ends the press that the last case left open, so that no drag is going on when the dialog
    // below takes over.
    SendMessageA(edit, WM_LBUTTONUP, 0, 0);

    kelm::res::DialogTemplate form;
    form.style = WS_POPUP | WS_VISIBLE;
    form.cx = 100;
    form.cy = 40;
    for (int id : {1, 2}) {
        kelm::res::DialogItem item;
        item.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
        item.id = static_cast<DWORD>(id);
        item.windowClass = kelm::res::NameOrId::Text("Edit");
        item.title = kelm::res::NameOrId::Text("text");
        item.cx = 40;
        item.cy = 12;
        form.items.push_back(item);
    }
    const std::vector<BYTE> bytes = kelm::res::WriteDialog(form);
    // The procedure answers FALSE to everything, so what the test sees comes from the dialog's own
    // handling of Tab.
    const HWND dialog = CreateDialogIndirectParamA(nullptr, bytes.data(), bytes.size(), nullptr,
                                                   [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0);
    ASSERT_NE(dialog, nullptr);
    SetForegroundWindow(dialog);
    SetFocus(GetDlgItem(dialog, 1));
    kelm::ui::InjectKey(VK_TAB);
    // PumpAll is not used here: Tab moves the focus only when the messages go through
    // IsDialogMessageA.
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) IsDialogMessageA(dialog, &message);
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), 2);
    // The second edit was never clicked or given a selection, so the range 0 to 4, all of "text",
    // comes from the Tab itself.
    EXPECT_EQ(SelectionOf(GetDlgItem(dialog, 2)), (std::pair<int, int>{0, 4}));
    DestroyWindow(dialog);
}

}  // namespace
