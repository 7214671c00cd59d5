// The owner-data report list driven by keys, clicks and its messages: focus, selection,
// mark, top row and the parent's notifications in order, and the texts asked only for the
// visible cells.
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/ui/WinUI.h"
#include "platform/ui/tests/UiTestSupport.h"

namespace {

// Shortens an item state to letters so that a whole transition fits in one log entry: selected and
// focused gives "SF", neither gives "-", and other state bits are dropped. "changed 10 SF>S" thus
// reads as row 10 losing the focus and staying selected.
std::string StateText(UINT state)
{
    std::string text;
    if (state & LVIS_SELECTED) text += 'S';
    if (state & LVIS_FOCUSED) text += 'F';
    return text.empty() ? "-" : text;
}

/// The parent: logs the notifications, finds rows by their number text as the main view
/// does, and answers texts "row:column" (counted).
struct Parent {
    std::vector<std::string> log;
    int dispinfo = 0;
    std::vector<std::pair<int, int>> asked;  // row, column of each LVN_GETDISPINFO
    // First and last row of each LVN_ODCACHEHINT, both ends included.
    std::vector<std::pair<int, int>> hints;
    int count = 0;                           // rows the find answers over
    int fillWholeBufferRow = -1;             // this row's texts fill the buffer without a NUL

    // The value returned here travels back through ParentProc as the answer to WM_NOTIFY, which
    // matters for the find: its result is the row the list goes to. Cache hints and text requests
    // are kept out of `log`, so the expected logs of the steps need not say when the list fetches
    // its texts.
    LRESULT Notified(const NMHDR& header)
    {
        switch (header.code) {
        case LVN_KEYDOWN: {
            const WORD key = reinterpret_cast<const NMLVKEYDOWN&>(header).wVKey;
            // The modifiers are pressed as keys of their own, for example by Click. Without this
            // filter a Ctrl+click would log an extra key entry before its changes.
            if (key != VK_SHIFT && key != VK_CONTROL) log.push_back("key " + std::to_string(key));
            return 0;
        }
        case LVN_ITEMCHANGED: {
            const auto& changed = reinterpret_cast<const NMLISTVIEW&>(header);
            // Row -1 stands for all rows at once, so dropping the whole selection is one entry,
            // "changed -1 S>-", however many rows were selected.
            log.push_back("changed " + std::to_string(changed.iItem) + " " + StateText(changed.uOldState) + ">" +
                          StateText(changed.uNewState));
            return 0;
        }
        case LVN_ODSTATECHANGED: {
            const auto& range = reinterpret_cast<const NMLVODSTATECHANGE&>(header);
            log.push_back("range " + std::to_string(range.iFrom) + "-" + std::to_string(range.iTo));
            return 0;
        }
        case LVN_ODFINDITEMA: {
            const auto& find = reinterpret_cast<const NMLVFINDITEMA&>(header);
            log.push_back("find " + std::string(find.lvfi.psz) + " from " + std::to_string(find.iStart));
            return FindByNumber(find.lvfi.psz, find.iStart);
        }
        case NM_CLICK:
        case NM_DBLCLK:
        case NM_RCLICK: {
            const char* name = header.code == NM_CLICK ? "click " : header.code == NM_DBLCLK ? "dblclick " : "rclick ";
            log.push_back(name + std::to_string(reinterpret_cast<const NMITEMACTIVATE&>(header).iItem));
            return 0;
        }
        case NM_SETFOCUS: log.push_back("setfocus"); return 0;
        case NM_KILLFOCUS: log.push_back("killfocus"); return 0;
        case LVN_ODCACHEHINT: {
            const auto& hint = reinterpret_cast<const NMLVCACHEHINT&>(header);
            hints.emplace_back(hint.iFrom, hint.iTo);
            return 0;
        }
        case LVN_GETDISPINFOA: {
            auto& item = const_cast<NMLVDISPINFOA&>(reinterpret_cast<const NMLVDISPINFOA&>(header)).item;
            ++dispinfo;
            asked.emplace_back(item.iItem, item.iSubItem);
            EXPECT_NE(item.pszText, nullptr);
            EXPECT_GT(item.cchTextMax, 1);
            if (item.iItem == fillWholeBufferRow) {
                // Fills the buffer to its last byte and leaves out the terminator, so the end of
                // the text has to come from the list. The other branch uses snprintf, which cuts
                // and terminates by itself.
                std::memset(item.pszText, 'x', static_cast<size_t>(item.cchTextMax));
            } else {
                const std::string text = std::to_string(item.iItem) + ":" + std::to_string(item.iSubItem);
                std::snprintf(item.pszText, static_cast<size_t>(item.cchTextMax), "%s", text.c_str());
            }
            return 0;
        }
        default:
            return 0;
        }
    }

    /// The row whose number (row + 1) is `typed`, from `start` on; then the one whose number
    /// begins with it; then an exact match before `start`.
    int FindByNumber(const std::string& typed, int start) const
    {
        // An exact number wins over a nearer prefix, hence two passes over the same rows. With 12
        // rows, "1" from row 0 hits row 0 exactly; from row 1 no number equals "1", so the second
        // pass returns row 9, whose number is 10.
        for (int row = start; row < count; ++row)
            if (std::to_string(row + 1) == typed) return row;
        for (int row = start; row < count; ++row) {
            const std::string number = std::to_string(row + 1);
            // The comparison covers the shorter of the two texts, so it matches when either one
            // begins with the other: typed "1" matches the number 10, and typed "12" would also
            // match the number 1. The exact pass has to run first for "12" to reach row 11 from
            // row 9.
            const size_t shorter = std::min(number.size(), typed.size());
            if (number.compare(0, shorter, typed, 0, shorter) == 0) return row;
        }
        for (int row = 0; row < start - 1; ++row)
            if (std::to_string(row + 1) == typed) return row;
        return -1;
    }
};

// A window procedure gets no fixture pointer, so it finds the running test's Parent here. SetUp
// sets it before creating the window and TearDown clears it, so that it doesn't outlive the
// fixture it points into; while it is null, ParentProc leaves everything to DefWindowProcA.
Parent* g_parent = nullptr;

LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (g_parent && message == WM_NOTIFY) return g_parent->Notified(*reinterpret_cast<const NMHDR*>(lParam));
    if (g_parent && message == WM_CONTEXTMENU) {
        // The cast to SHORT keeps the sign. A menu asked for by key carries -1 in both halves,
        // which would otherwise be logged as 65535,65535 instead of -1,-1.
        g_parent->log.push_back("menu " + std::to_string(static_cast<SHORT>(LOWORD(lParam))) + "," +
                                std::to_string(static_cast<SHORT>(HIWORD(lParam))));
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

class ListViewTest : public kelm::uitest::UiTest {
protected:
    // Rows that fit in a list made with the default height. Click also uses it to find a point
    // below the last row, so a click on row -1 needs a list of this height with fewer than kPage
    // rows.
    static constexpr int kPage = 5;

    void SetUp() override
    {
        UiTest::SetUp();
        // SetUp runs before each test, but a class name can be registered just once in a process;
        // a second RegisterClassA would fail. The static makes the lambda run once and keeps its
        // result for the later tests.
        static const bool registered = [] {
            WNDCLASSA parent{};
            parent.lpfnWndProc = &ParentProc;
            parent.lpszClassName = "KelmListParent";
            return RegisterClassA(&parent) != 0;
        }();
        ASSERT_TRUE(registered);
        g_parent = &m_parent;
        m_window = CreateWindowExA(0, "KelmListParent", "", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 400, 400, nullptr,
                                   nullptr, nullptr, nullptr);
        ASSERT_NE(m_window, nullptr);
        SetForegroundWindow(m_window);
        // Heights and click points below are multiples of this value, so the tests hold for
        // whatever height the system font has.
        m_rowHeight = kelm::ui::SystemFontCell().height;
        ASSERT_GT(m_rowHeight, 0);
    }
    void TearDown() override
    {
        DestroyWindow(m_window);
        g_parent = nullptr;
        UiTest::TearDown();
    }
    /// A report list of `rows` rows and `columns` columns, `page` rows high, focused.
    HWND MakeList(int rows, int columns = 2, int page = kPage)
    {
        // LVS_OWNERDATA makes the list hold a row count and states but no texts: it asks the
        // parent for the texts, for finds by typing, and announces ranges with LVN_ODSTATECHANGED.
        // The height is exactly `page` rows, with nothing added for a heading row, and the tests
        // count on row 0 starting at y = 0.
        const HWND list = CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS,
                                          0, 0, 300, page * m_rowHeight, m_window,
                                          reinterpret_cast<HMENU>(static_cast<intptr_t>(1000)), nullptr, nullptr);
        EXPECT_NE(list, nullptr);
        for (int c = 0; c < columns; ++c) {
            LVCOLUMNA column{LVCF_FMT | LVCF_WIDTH | LVCF_TEXT, LVCFMT_LEFT, 60, const_cast<LPSTR>("heading"), 0, 0};
            SendMessageA(list, LVM_INSERTCOLUMNA, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&column));
        }
        SendMessageA(list, LVM_SETITEMCOUNT, static_cast<WPARAM>(rows), LVSICF_NOINVALIDATEALL);
        // FindByNumber searches this many rows, so it has to agree with the count given to the
        // list; otherwise a find could answer with a row the list doesn't have.
        m_parent.count = rows;
        SetFocus(list);
        kelm::uitest::PumpAll();
        // Taking the focus has already logged "setfocus". Clearing after the pump lets a test
        // start with an empty log; `hints`, `asked` and `dispinfo` are not reset and still hold
        // what happened during creation.
        m_parent.log.clear();
        return list;
    }
    /// The selected rows as "0,3-5".
    static std::string Selected(HWND list)
    {
        std::string text;
        const int count = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
        for (int row = 0; row < count; ++row) {
            // Asks for the state row by row, one message per row, so the text shows what the list
            // answers for each row and not what it counts. That suits the short lists of these
            // tests.
            if (!(SendMessageA(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_SELECTED) & LVIS_SELECTED)) continue;
            int last = row;
            // Extends the run while the next row is selected too. With rows 0 and 3 to 5 selected,
            // row 0 gives "0", row 3 runs on to 5 and gives "3-5", and setting `row` to 5 makes
            // the loop go on at 6.
            while (last + 1 < count &&
                   (SendMessageA(list, LVM_GETITEMSTATE, static_cast<WPARAM>(last + 1), LVIS_SELECTED) & LVIS_SELECTED))
                ++last;
            if (!text.empty()) text += ',';
            text += std::to_string(row) + (last > row ? "-" + std::to_string(last) : "");
            row = last;
        }
        return text;
    }
    LPARAM RowPoint(HWND list, int row) const
    {
        // The point depends on the current top row, so it has to be worked out right before the
        // click. With row 4 at the top, row 6 lies at two row heights plus 1, one pixel inside the
        // row; x = 20 falls in the first column, which is 60 wide.
        const int top = static_cast<int>(SendMessageA(list, LVM_GETTOPINDEX, 0, 0));
        return MAKELPARAM(20, (row - top) * m_rowHeight + 1);
    }

    // One action and what must hold after it: `focus`, `selected`, `mark` and `top` are the list's
    // state, with -1 for no focus or no mark, and `told` is the parent's complete log for this
    // step, in order. A step starts from the state the step before it left, so adding or moving
    // one changes the expectations that follow.
    struct Step {
        const char* what;
        std::function<void()> act;
        int focus;
        const char* selected;
        int mark;
        int top;
        std::vector<std::string> told;
    };
    void Run(HWND list, const std::vector<Step>& steps)
    {
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            m_parent.log.clear();
            step.act();
            // Injected keys wait in the queue until they are pumped; reading the state before that
            // would show the list as it was before the step.
            kelm::uitest::PumpAll();
            EXPECT_EQ(SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED), step.focus);
            EXPECT_EQ(Selected(list), step.selected);
            EXPECT_EQ(SendMessageA(list, LVM_GETSELECTIONMARK, 0, 0), step.mark);
            EXPECT_EQ(SendMessageA(list, LVM_GETTOPINDEX, 0, 0), step.top);
            EXPECT_EQ(m_parent.log, step.told);
        }
    }
    std::function<void()> Key(UINT key, UINT modifiers = 0)
    {
        // The step table is built in full before its first step runs, so the key press is wrapped
        // in a function and happens when Run calls it. The arguments are captured by value because
        // they are gone by then.
        return [=] { kelm::ui::InjectKey(key, modifiers); };
    }
    std::function<void()> Click(HWND list, UINT message, int row, WPARAM keys = 0)
    {
        return [=, this] {
            // Evaluated when the step runs, so RowPoint sees the top row left by the steps before.
            // A negative row means the last pixel line of the page: with 3 rows in a page of 5 it
            // lies well below the third row.
            const LPARAM point = row < 0 ? MAKELPARAM(20, kPage * m_rowHeight - 1) : RowPoint(list, row);
            if (keys & MK_CONTROL) kelm::ui::InjectKey(VK_CONTROL, 0, {}, kelm::ui::KeyAction::Down);
            if (keys & MK_SHIFT) kelm::ui::InjectKey(VK_SHIFT, 0, {}, kelm::ui::KeyAction::Down);
            // SendMessageA goes past the queue, so the modifier presses have to be processed first
            // for the key state to agree with the MK_ flags in `keys`. The releases below are
            // pumped by Run, so the next step starts with the modifiers up.
            kelm::uitest::PumpAll();
            SendMessageA(list, message, keys, point);
            if (keys & MK_CONTROL) kelm::ui::InjectKey(VK_CONTROL, 0, {}, kelm::ui::KeyAction::Up);
            if (keys & MK_SHIFT) kelm::ui::InjectKey(VK_SHIFT, 0, {}, kelm::ui::KeyAction::Up);
        };
    }

    Parent m_parent;
    HWND m_window = nullptr;
    int m_rowHeight = 0;
};

TEST_F(ListViewTest, KeysAndClicksMoveFocusSelectionAndMarkAndTellTheParentInOrder)
{
    // Type-ahead depends on time: characters that follow quickly form one text, and a pause starts
    // a new one. Under the fake clock a step makes that pause with Advance(1100) instead of
    // waiting.
    kelm::platform::FakeClock clock(10'000);
    const HWND list = MakeList(12);
    using V = std::vector<std::string>;
    // A new single selection is told in a fixed order: first all rows lose the selection, then the
    // old row loses the focus, then the new row gains both. That is why the old row reads "F>-"
    // and not "SF>-": its selection is already gone.
    const V deselectAll{"changed -1 S>-"};
    const auto then = [](V first, const V& more) {
        first.insert(first.end(), more.begin(), more.end());
        return first;
    };
    // Repeating one character searches from the row after the focus, a longer text from the focus
    // itself: "1" at row 0 asks from 1, but "12" at row 9 asks from 9. At row 11 of 12 the next
    // start would be past the end, so the search begins at 0. The top row moves just far enough:
    // row 9 in a page of 5 gives 9 - 5 + 1 = 5.
    const std::vector<Step> steps = {
        // Type-ahead by row number: "1" goes to row 1, then 10, 11, 12 by prefix, then round.
        {"type 1", Key('1'), 0, "0", 0, 0, {"key 49", "find 1 from 0", "changed 0 ->SF"}},
        {"type 1 again", Key('1'), 9, "9", 9, 5, then({"key 49", "find 1 from 1"}, then(deselectAll, {"changed 0 F>-", "changed 9 ->SF"}))},
        {"and again", Key('1'), 10, "10", 10, 6, then({"key 49", "find 1 from 10"}, then(deselectAll, {"changed 9 F>-", "changed 10 ->SF"}))},
        {"and again", Key('1'), 11, "11", 11, 7, then({"key 49", "find 1 from 11"}, then(deselectAll, {"changed 10 F>-", "changed 11 ->SF"}))},
        {"past the end: round to row 1", Key('1'), 0, "0", 0, 0, then({"key 49", "find 1 from 0"}, then(deselectAll, {"changed 11 F>-", "changed 0 ->SF"}))},
        {"a pause of over 1 s starts a new text", [&] { clock.Advance(1100); kelm::ui::InjectKey('1'); }, 9, "9", 9, 5,
         then({"key 49", "find 1 from 1"}, then(deselectAll, {"changed 0 F>-", "changed 9 ->SF"}))},
        {"a second character extends it from the focus", Key('2'), 11, "11", 11, 7,
         then({"key 50", "find 12 from 9"}, then(deselectAll, {"changed 9 F>-", "changed 11 ->SF"}))},
        // Arrows, Shift ranges from the mark, Ctrl moving the focus alone.
        {"Up", Key(VK_UP), 10, "10", 10, 7, then({"key 38"}, then(deselectAll, {"changed 11 F>-", "changed 10 ->SF"}))},
        {"Shift+Up", Key(VK_UP, kelm::ui::kShift), 9, "9-10", 10, 7,
         then({"key 38"}, then(deselectAll, {"range 9-10", "changed 10 SF>S", "changed 9 S>SF"}))},
        {"Shift+Up again", Key(VK_UP, kelm::ui::kShift), 8, "8-10", 10, 7,
         then({"key 38"}, then(deselectAll, {"range 8-10", "changed 9 SF>S", "changed 8 S>SF"}))},
        {"Ctrl+Home moves the focus only", Key(VK_HOME, kelm::ui::kControl), 0, "8-10", 10, 0,
         {"key 36", "changed 8 SF>S", "changed 0 ->F"}},
        {"Ctrl+Space toggles", Key(VK_SPACE, kelm::ui::kControl), 0, "0,8-10", 0, 0, {"key 32", "changed 0 F>SF"}},
        {"Shift+End selects from the mark", Key(VK_END, kelm::ui::kShift), 11, "0-11", 0, 7,
         then({"key 35"}, then(deselectAll, {"range 0-11", "changed 0 SF>S", "changed 11 S>SF"}))},
        {"Home", Key(VK_HOME), 0, "0", 0, 0, then({"key 36"}, then(deselectAll, {"changed 11 F>-", "changed 0 ->SF"}))},
        {"Page Down: the page's last row", Key(VK_NEXT), 4, "4", 4, 0,
         then({"key 34"}, then(deselectAll, {"changed 0 F>-", "changed 4 ->SF"}))},
        {"Page Down from there: a page on", Key(VK_NEXT), 8, "8", 8, 4,
         then({"key 34"}, then(deselectAll, {"changed 4 F>-", "changed 8 ->SF"}))},
        {"Page Up: the page's first row", Key(VK_PRIOR), 4, "4", 4, 4,
         then({"key 33"}, then(deselectAll, {"changed 8 F>-", "changed 4 ->SF"}))},
        // Clicks.
        {"Ctrl+click adds a row", Click(list, WM_LBUTTONDOWN, 6, MK_CONTROL), 6, "4,6", 6, 4,
         {"changed 4 SF>S", "changed 6 ->SF", "click 6"}},
        {"Shift+click selects from the mark", Click(list, WM_LBUTTONDOWN, 8, MK_SHIFT), 8, "6-8", 6, 4,
         then(deselectAll, {"range 6-8", "changed 6 SF>S", "changed 8 S>SF", "click 8"})},
        {"a right click on a selected row keeps the selection", Click(list, WM_RBUTTONDOWN, 7), 8, "6-8", 6, 4,
         {"rclick 7"}},
        {"a double click", Click(list, WM_LBUTTONDBLCLK, 5), 5, "5", 5, 4,
         then(deselectAll, {"changed 8 F>-", "changed 5 ->SF", "dblclick 5"})},
        {"Shift+F10", Key(VK_F10, kelm::ui::kShift), 5, "5", 5, 4, {"menu -1,-1"}},
        {"the menu key", Key(VK_APPS), 5, "5", 5, 4, {"menu -1,-1"}},
        // A smaller count drops what lies past the end; a click below the last row.
        {"three rows left", [&] { SendMessageA(list, LVM_SETITEMCOUNT, 3, LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL); },
         -1, "", -1, 0, {}},
        {"a click below the last row", Click(list, WM_LBUTTONDOWN, -1), -1, "", -1, 0, {"click -1"}},
        {"Down with no focus", Key(VK_DOWN), 0, "0", 0, 0, {"key 40", "changed 0 ->SF"}},
        {"a click below the last row clears the selection", Click(list, WM_LBUTTONDOWN, -1), 0, "", 0, 0,
         then(deselectAll, {"click -1"})},
    };
    Run(list, steps);
}

TEST_F(ListViewTest, AnEmptyListOnlyTellsItsKeys)
{
    // With no rows there is nothing to focus, select or mark, so the three stay empty or -1
    // through all steps. The keys are still told, but typing sends no find, as the "key 49"
    // without a "find" shows.
    const HWND list = MakeList(0);
    const std::vector<Step> steps = {
        {"Down", Key(VK_DOWN), -1, "", -1, 0, {"key 40"}},
        {"End", Key(VK_END), -1, "", -1, 0, {"key 35"}},
        {"Page Down", Key(VK_NEXT), -1, "", -1, 0, {"key 34"}},
        {"Ctrl+Space", Key(VK_SPACE, kelm::ui::kControl), -1, "", -1, 0, {"key 32"}},
        {"typing finds nothing to ask", Key('1'), -1, "", -1, 0, {"key 49"}},
        {"a click", Click(list, WM_LBUTTONDOWN, -1), -1, "", -1, 0, {"click -1"}},
        {"Shift+F10", Key(VK_F10, kelm::ui::kShift), -1, "", -1, 0, {"menu -1,-1"}},
    };
    Run(list, steps);
    EXPECT_TRUE(kelm::ui::ListPageOf(list).rows.empty());
    // MakeList doesn't clear the hints or the request count, so these two checks cover the
    // creation of the empty list as well as the steps.
    EXPECT_TRUE(m_parent.hints.empty());
    EXPECT_EQ(m_parent.dispinfo, 0);
}

TEST_F(ListViewTest, FocusChangesAreTold)
{
    const HWND list = MakeList(3);
    const HWND other = CreateWindowExA(0, "Edit", "", WS_CHILD | WS_VISIBLE, 0, 300, 50, 20, m_window, nullptr,
                                       nullptr, nullptr);
    // The list has the focus from MakeList, so moving it to the edit and back must give exactly
    // one loss and one gain. No "changed" entry may appear: getting the keyboard focus doesn't by
    // itself focus or select a row.
    SetFocus(other);
    SetFocus(list);
    EXPECT_EQ(m_parent.log, (std::vector<std::string>{"killfocus", "setfocus"}));
}

TEST_F(ListViewTest, MessagesAnswerAndOutOfRangeRowsChangeNothing)
{
    const HWND list = MakeList(12, 3);
    LVITEMA select{LVIF_STATE, 0, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED, nullptr, 0, 0, 0};
    // The mask names just the selected bit, so clearing with this item leaves the focused row
    // alone, while `select` sets both bits. The row comes from the message's wParam, not from the
    // item.
    LVITEMA clear{LVIF_STATE, 0, 0, 0, LVIS_SELECTED, nullptr, 0, 0, 0};
    RECT rect{};
    LVHITTESTINFO hit{};
    const auto on = [](auto* p) { return reinterpret_cast<LPARAM>(p); };
    struct Case {
        const char* what;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        LRESULT answer;
        const char* selected;
    };
    // The cases run in order on one list. Selecting by message adds to the selection, unlike a
    // plain click: row 3, then row 5 gives "3,5". LVM_SETSELECTIONMARK answers with the mark
    // before the call, hence -1 and then 5. LVM_GETNEXTITEM leaves out the row it starts from, so
    // the next selected after 3 is 5.
    const Case cases[] = {
        {"select row 3", LVM_SETITEMSTATE, 3, on(&select), TRUE, "3"},
        {"select row 12: out of range", LVM_SETITEMSTATE, 12, on(&select), FALSE, "3"},
        {"select row -2", LVM_SETITEMSTATE, static_cast<WPARAM>(-2), on(&select), FALSE, "3"},
        {"select row 5 moves the focus", LVM_SETITEMSTATE, 5, on(&select), TRUE, "3,5"},
        {"the focused row", LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED, 5, "3,5"},
        {"the next selected after 3", LVM_GETNEXTITEM, 3, LVNI_SELECTED, 5, "3,5"},
        {"the selected above 5", LVM_GETNEXTITEM, 5, LVNI_SELECTED | LVNI_ABOVE, 3, "3,5"},
        {"none after the last", LVM_GETNEXTITEM, 11, LVNI_ALL, -1, "3,5"},
        {"the state of row 99", LVM_GETITEMSTATE, 99, LVIS_SELECTED, 0, "3,5"},
        {"two selected", LVM_GETSELECTEDCOUNT, 0, 0, 2, "3,5"},
        {"a mark", LVM_SETSELECTIONMARK, 0, 5, -1, "3,5"},
        {"a mark past the end is refused", LVM_SETSELECTIONMARK, 0, 40, 5, "3,5"},
        {"the mark stays", LVM_GETSELECTIONMARK, 0, 0, 5, "3,5"},
        {"show row 99: refused", LVM_ENSUREVISIBLE, 99, FALSE, FALSE, "3,5"},
        {"the rectangle of row 12: refused", LVM_GETITEMRECT, 12, on(&rect), FALSE, "3,5"},
        {"rows per page", LVM_GETCOUNTPERPAGE, 0, 0, kPage, "3,5"},
        {"scroll down 4 rows", LVM_SCROLL, 0, 4 * m_rowHeight, TRUE, "3,5"},
        {"the top row stays inside", LVM_SCROLL, 0, 40 * m_rowHeight, TRUE, "3,5"},
        {"select every row", LVM_SETITEMSTATE, static_cast<WPARAM>(-1), on(&select), TRUE, "0-11"},
        {"clear row 5 inside", LVM_SETITEMSTATE, 5, on(&clear), TRUE, "0-4,6-11"},
        {"eleven selected", LVM_GETSELECTEDCOUNT, 0, 0, 11, "0-4,6-11"},
        {"the next selected after 4", LVM_GETNEXTITEM, 4, LVNI_SELECTED, 6, "0-4,6-11"},
        {"the selected above 6", LVM_GETNEXTITEM, 6, LVNI_SELECTED | LVNI_ABOVE, 4, "0-4,6-11"},
        {"the focused row is not selected", LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED | LVNI_SELECTED, -1, "0-4,6-11"},
        {"select row 5 again joins the ranges", LVM_SETITEMSTATE, 5, on(&select), TRUE, "0-11"},
        {"clear every row", LVM_SETITEMSTATE, static_cast<WPARAM>(-1), on(&clear), TRUE, ""},
        {"the focus stays", LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED, 5, ""},
        {"column 1's width", LVM_GETCOLUMNWIDTH, 1, 0, 60, ""},
        {"a new width", LVM_SETCOLUMNWIDTH, 1, MAKELPARAM(95, 0), TRUE, ""},
        {"a column past the end", LVM_SETCOLUMNWIDTH, 7, MAKELPARAM(95, 0), FALSE, ""},
        {"width of a missing column", LVM_GETCOLUMNWIDTH, 7, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SendMessageA(list, c.message, c.wParam, c.lParam), c.answer);
        EXPECT_EQ(Selected(list), c.selected);
    }
    // Scrolling by 40 rows was stopped at the last position that still fills the page, 12 - 5 = 7.
    // The rectangle and hit checks below rely on this: row 9 is then the third visible row and
    // starts at two row heights.
    EXPECT_EQ(SendMessageA(list, LVM_GETTOPINDEX, 0, 0), 12 - kPage);
    EXPECT_EQ(SendMessageA(list, LVM_GETCOLUMNWIDTH, 1, 0), 95);

    ASSERT_TRUE(SendMessageA(list, LVM_GETITEMRECT, 9, on(&rect)));
    EXPECT_EQ(rect.top, 2 * m_rowHeight);
    EXPECT_EQ(rect.bottom - rect.top, m_rowHeight);
    // The row spans its three columns, the middle one with the width of 95 set by the cases above:
    // 215 in all.
    EXPECT_EQ(rect.right, 60 + 95 + 60);
    hit.pt = POINT{10, 2 * m_rowHeight + 1};
    EXPECT_EQ(SendMessageA(list, LVM_HITTEST, 0, on(&hit)), 9);
    EXPECT_EQ(hit.flags, LVHT_ONITEMLABEL);

    CListCtrl wrapper;
    ASSERT_TRUE(wrapper.Attach(list));
    // An index past the end adds the column after the last one, so with three columns the answer
    // is 3, not 9.
    EXPECT_EQ(wrapper.InsertColumn(9, "Comment", LVCFMT_RIGHT, 150), 3);
    char heading[4] = {};
    LVCOLUMNA column{LVCF_FMT | LVCF_WIDTH | LVCF_TEXT, 0, 0, heading, sizeof heading, 0};
    ASSERT_TRUE(wrapper.GetColumn(3, &column));
    EXPECT_EQ(column.fmt, LVCFMT_RIGHT);
    EXPECT_EQ(column.cx, 150);
    EXPECT_STREQ(heading, "Com");  // cut to the buffer
    EXPECT_EQ(wrapper.SetExtendedStyle(0xE1), 0u);
    EXPECT_EQ(wrapper.GetExtendedStyle(), 0xE1u);
    // Emptying the list takes the focused row and the scrolled top row with it, so the next two
    // checks expect -1 and 0 where row 5 and row 7 were before.
    EXPECT_TRUE(wrapper.SetItemCountEx(0));
    EXPECT_EQ(wrapper.GetNextItem(-1, LVNI_FOCUSED), -1);
    EXPECT_EQ(wrapper.GetTopIndex(), 0);
    // The list is a child of m_window and is destroyed along with it in TearDown; the wrapper
    // gives the handle back before it goes out of scope.
    wrapper.Detach();
}

TEST_F(ListViewTest, OnlyVisibleCellsAreAskedForOncePerRender)
{
    constexpr int kRows = 100'000;
    constexpr int kColumns = 3;
    constexpr int kPageRows = 20;
    const HWND list = MakeList(0, kColumns, kPageRows);
    CListCtrl wrapper;
    ASSERT_TRUE(wrapper.Attach(list));
    ASSERT_TRUE(wrapper.SetItemCountEx(kRows, LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL));
    m_parent.count = kRows;

    int renders = 0;
    // Reads one page and checks what it cost: a single hint for the page's first and last row,
    // then 20 rows times 3 columns = 60 requests. A failed ASSERT leaves just this lambda, so the
    // calls after it still run.
    const auto render = [&](int expectedTop) {
        SCOPED_TRACE("render " + std::to_string(++renders));
        // Pumping between two renders may also have asked the parent, so the records are emptied
        // right before the page is read.
        m_parent.asked.clear();
        m_parent.hints.clear();
        const kelm::ui::ListPage page = kelm::ui::ListPageOf(list);
        EXPECT_EQ(page.top, expectedTop);
        ASSERT_EQ(m_parent.hints.size(), 1u);
        EXPECT_EQ(m_parent.hints[0], std::make_pair(expectedTop, expectedTop + kPageRows - 1));
        // The set drops repeated cells, so equal sizes mean no cell was asked twice. Together with
        // the total of 60 and the bounds below, the requests are the visible cells.
        const std::set<std::pair<int, int>> distinct(m_parent.asked.begin(), m_parent.asked.end());
        EXPECT_EQ(distinct.size(), m_parent.asked.size()) << "a cell asked twice";
        EXPECT_EQ(m_parent.asked.size(), static_cast<size_t>(kPageRows * kColumns));
        for (const auto& [row, column] : m_parent.asked) {
            EXPECT_GE(row, expectedTop);
            EXPECT_LT(row, expectedTop + kPageRows);
            EXPECT_LT(column, kColumns);
        }
        ASSERT_EQ(page.rows.size(), static_cast<size_t>(kPageRows));
        EXPECT_EQ(page.rows.back()[2], std::to_string(expectedTop + kPageRows - 1) + ":2");
    };
    render(0);
    kelm::ui::InjectKey(VK_END);
    kelm::uitest::PumpAll();
    // End focuses row 99,999 and puts it at the bottom, so the top row is 100,000 - 20 = 99,980.
    render(kRows - kPageRows);
    kelm::ui::InjectKey(VK_HOME);
    kelm::uitest::PumpAll();
    render(0);
    for (int i = 1; i <= 50; ++i) {
        kelm::ui::InjectKey(VK_NEXT);
        kelm::uitest::PumpAll();
        // The first Page Down goes from row 0 to the page's last row, 19, without scrolling. Each
        // later one moves on by 19 rows, so one row of the old page stays visible: the second
        // focuses row 38 with top 19, the third has top 38.
        render(i == 1 ? 0 : (kPageRows - 1) * (i - 1));
    }
    kelm::ui::InjectKey(VK_HOME);
    kelm::uitest::PumpAll();
    render(0);
    ASSERT_TRUE(wrapper.EnsureVisible(70'000, FALSE));
    // Coming from above, the list scrolls just until the row is the last one visible: 70,000 - 20
    // + 1 = 69,981.
    render(70'000 - kPageRows + 1);
    EXPECT_EQ(kelm::ui::ListPageOf(list).rows.back()[0], "70000:0");

    // A short list: the hint ends at the last row.
    ASSERT_TRUE(wrapper.SetItemCountEx(7));
    m_parent.hints.clear();
    // The top row was 69,981, far past the new end; it has to return to 0 for all seven rows to
    // show.
    EXPECT_EQ(kelm::ui::ListPageOf(list).rows.size(), 7u);
    EXPECT_EQ(m_parent.hints, (std::vector<std::pair<int, int>>{{0, 6}}));
    wrapper.Detach();
}

TEST_F(ListViewTest, ATextFillingTheBufferIsCutInsideIt)
{
    const HWND list = MakeList(3);
    m_parent.fillWholeBufferRow = 1;
    const kelm::ui::ListPage page = kelm::ui::ListPageOf(list);
    ASSERT_EQ(page.rows.size(), 3u);
    EXPECT_EQ(page.rows[0][1], "0:1");
    // The parent wrote as many characters as the buffer holds. The last place goes to the
    // terminator, so 259 are left, and the rows around it keep their own texts.
    EXPECT_EQ(page.rows[1][0], std::string(259, 'x'));
    // One state per row, in the order of `rows`. They are all 0 because the list having the
    // keyboard focus gives no row a focus or a selection.
    EXPECT_EQ(page.states, (std::vector<UINT>{0, 0, 0}));
}

}  // namespace
