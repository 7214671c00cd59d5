// The book list over the headless harness: its row arrays and the rows they refuse, the
// selection operations over a 12-row list (focus, selection, mark, top row), the mouse
// rules, the swallowed input-method key, the key releases posted to the parent, and a list
// of 100,000 records whose operations ask no text of a row off screen.
#include "app/shellbase/CBookListCtrl.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/res/ResourceDefs.h"
#include "platform/ui/Font.h"
#include "platform/ui/WinUI.h"
#include "platform/ui/testing/UiHarness.h"

namespace {

/// The list's parent: logs the notifications and posted key releases, answers texts and
/// counts the rows it was asked texts of.
struct Parent {
    // Entries read "key <code>", "click <row>", "other click <row>" and "released <code> from
    // list", in order of arrival. MakeList and Run empty the log, so a step sees just what it
    // caused.
    std::vector<std::string> log;
    // Never emptied, so the rows asked about while the list is being made count too. The
    // off-screen test relies on this.
    std::vector<int> askedRows;
};
// The window procedure has no object of its own, so it reaches the running test's Parent through
// this pointer. It is null outside a test, and ParentProc then leaves every message to the default
// handling.
Parent* g_parent = nullptr;

LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!g_parent) return DefWindowProcA(window, message, wParam, lParam);
    if (message == WM_LIST_KEY_RELEASED) {
        // The list passes its own window in lParam. It is compared with the child of id 1000, the
        // id MakeList gives, so a release naming another window logs "from ?" and fails the
        // comparison.
        g_parent->log.push_back("released " + std::to_string(wParam) +
                                (reinterpret_cast<HWND>(lParam) == GetDlgItem(window, 1000) ? " from list" : " from ?"));
        return 0;
    }
    if (message != WM_NOTIFY) return DefWindowProcA(window, message, wParam, lParam);
    const auto& header = *reinterpret_cast<const NMHDR*>(lParam);
    switch (header.code) {
    case LVN_KEYDOWN:
        g_parent->log.push_back("key " + std::to_string(reinterpret_cast<const NMLVKEYDOWN&>(header).wVKey));
        break;
    case NM_CLICK:
    case NM_DBLCLK:
    case NM_RCLICK:
        // Double and right clicks share the "other click" prefix. The tests tell them apart by the
        // message they sent.
        g_parent->log.push_back(std::string(header.code == NM_CLICK ? "click " : "other click ") +
                                std::to_string(reinterpret_cast<const NMITEMACTIVATE&>(header).iItem));
        break;
    case LVN_GETDISPINFOA: {
        // The parent answers this notification by writing into the sender's structure, which the
        // const view of lParam would forbid.
        auto& item = const_cast<NMLVDISPINFOA&>(reinterpret_cast<const NMLVDISPINFOA&>(header)).item;
        g_parent->askedRows.push_back(item.iItem);
        // An empty text is answer enough, since what is measured is which rows are asked for. The
        // size check keeps the terminator inside the buffer.
        if (item.pszText && item.cchTextMax > 0) item.pszText[0] = '\0';
        break;
    }
    default:
        break;
    }
    return 0;
}

class BookListTest : public ::testing::Test {
protected:
    // With five rows to a page, a 12-row list can scroll no further than top row 12 - 5 = 7, the
    // highest top the steps expect.
    static constexpr int kPage = 5;

    void SetUp() override
    {
        // A class name can be registered once per process, and SetUp runs for each test. The
        // static does it on the first run and keeps that result for the later ones.
        static const bool registered = [] {
            WNDCLASSA parent{};
            parent.lpfnWndProc = &ParentProc;
            parent.lpszClassName = "KelmBookListParent";
            return RegisterClassA(&parent) != 0;
        }();
        ASSERT_TRUE(registered);
        g_parent = &m_parent;
        m_window = CreateWindowExA(0, "KelmBookListParent", "", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 400, 400, nullptr,
                                   nullptr, nullptr, nullptr);
        ASSERT_NE(m_window, nullptr);
        SetForegroundWindow(m_window);
        // List heights and mouse positions are both multiples of this, so zero would collapse the
        // page and aim each click at the same line.
        m_rowHeight = kelm::ui::SystemFontCell().height;
        ASSERT_GT(m_rowHeight, 0);
    }
    // The windows go first and the queue is drained while g_parent still points at the live
    // fixture. The pointer is cleared last, before m_parent goes out of existence.
    void TearDown() override
    {
        m_list.DestroyWindow();
        DestroyWindow(m_window);
        m_session.RunUntilIdle();
        g_parent = nullptr;
    }
    /// The book list of `rows` rows (values row + 1, the end row 0), `page` rows high,
    /// made as the view makes it (a plain report list, then subclassed) and focused.
    void MakeList(int rows, int page = kPage)
    {
        const HWND list = CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, 300,
                                          page * m_rowHeight, m_window,
                                          reinterpret_cast<HMENU>(static_cast<intptr_t>(1000)), nullptr, nullptr);
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(m_list.SubclassWindow(list));
        m_list.InsertColumn(0, "Section", LVCFMT_RIGHT, 60);
        m_list.SetRowCount(rows);
        // The loop stops one short, leaving the last row at the 0 SetRowCount gave it: 3 rows hold
        // 1, 2, 0. That value of 0 is what marks a row as holding no record.
        for (int row = 0; row + 1 < rows; ++row) m_list.SetRowData(row, row + 1);
        m_list.SetFocus();
        m_session.RunUntilIdle();
        // Whatever subclassing and focusing caused has been delivered by now, so dropping it here
        // lets a test compare the log from its first action.
        m_parent.log.clear();
    }
    /// The selected rows as "0,3-5".
    std::string Selected() const
    {
        std::string text;
        const int count = m_list.GetItemCount();
        // GetNextItem looks after the row it is given. With rows 0, 3, 4 and 5 selected, the first
        // pass writes "0", the second starts at 3, stretches last to 5 and writes "3-5", and the
        // search resumes after 5.
        for (int row = m_list.GetNextItem(-1, LVNI_SELECTED); row >= 0; row = m_list.GetNextItem(row, LVNI_SELECTED)) {
            int last = row;
            while (last + 1 < count && (m_list.GetItemState(last + 1, LVIS_SELECTED) & LVIS_SELECTED)) ++last;
            if (!text.empty()) text += ',';
            text += std::to_string(row) + (last > row ? "-" + std::to_string(last) : "");
            row = last;
        }
        return text;
    }
    /// A mouse message at the left of row `row` (-1: below the last row of a short list).
    std::function<void()> Mouse(UINT message, int row, WPARAM keys = 0)
    {
        // The position is worked out when the step runs, not when the table is built, because the
        // top row depends on the steps before it.
        return [=, this] {
            // Row 4 with top row 0 gives 4 heights plus 1, just inside that row. For -1 the point
            // is 2 pixels above the bottom of a five-row page, which is empty only if the list has
            // fewer than five rows.
            const int y = row < 0 ? kPage * m_rowHeight - 2 : (row - m_list.GetTopIndex()) * m_rowHeight + 1;
            // The Ctrl key is really pressed, besides the flag in wParam, and its message is
            // handled before the click is sent. This is why the Ctrl steps also expect "key 17"
            // and "released 17".
            if (keys & MK_CONTROL) kelm::ui::InjectKey(VK_CONTROL, 0, {}, kelm::ui::KeyAction::Down);
            m_session.RunUntilIdle();
            m_list.SendMessage(message, keys, MAKELPARAM(20, y));
            if (keys & MK_CONTROL) kelm::ui::InjectKey(VK_CONTROL, 0, {}, kelm::ui::KeyAction::Up);
        };
    }

    // An action and the whole state expected after it. A focus or mark of -1 means none, and
    // selected uses the form Selected() returns.
    struct Step {
        const char* what;
        std::function<void()> act;
        int focus;
        const char* selected;
        int mark;
        int top;
        std::vector<std::string> told;  // what the parent was told, keys and clicks only
    };
    // Steps build on each other: each starts from the focus, selection, mark and top row the
    // previous one left, so reordering them changes the expected values.
    void Run(const std::vector<Step>& steps)
    {
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            m_parent.log.clear();
            step.act();
            // Key releases are posted, not sent, so they reach the log only once the queue has
            // run.
            m_session.RunUntilIdle();
            EXPECT_EQ(m_list.GetNextItem(-1, LVNI_FOCUSED), step.focus);
            EXPECT_EQ(Selected(), step.selected);
            EXPECT_EQ(m_list.GetSelectionMark(), step.mark);
            EXPECT_EQ(m_list.GetTopIndex(), step.top);
            EXPECT_EQ(m_parent.log, step.told);
        }
    }

    // Declared first so that it is destroyed last, after the list and the parent's record.
    kelm::uitesting::UiSession m_session;
    Parent m_parent;
    HWND m_window = nullptr;
    int m_rowHeight = 0;
    CBookListCtrl m_list;
};

TEST_F(BookListTest, SubclassingAddsTheOwnerDataStylesAndTheRowArraysRefuseRowsOutsideThem)
{
    MakeList(3);
    // Masking checks that every added style is present and ignores the ones the plain list already
    // had.
    EXPECT_EQ(m_list.GetStyle() & CBookListCtrl::kAddedStyles, CBookListCtrl::kAddedStyles);
    EXPECT_EQ(m_list.GetExtendedStyle(), 0xE1u);
    EXPECT_EQ(m_list.GetItemCount(), 3);

    // The cases share one list and run in order. Each gives both arrays in full, so a refused call
    // must leave everything as the previous case left it, and an insertion must move values and
    // texts together: "3-7 (5)" follows value 1 from row 0 to row 1.
    struct Case {
        const char* what;
        std::function<int()> call;
        int result;
        std::vector<int> data;          // the arrays afterwards
        std::vector<std::string> texts;
    };
    const std::vector<Case> cases = {
        {"data of row -1", [&] { return m_list.GetRowData(-1); }, -1, {1, 2, 0}, {"", "", ""}},
        {"data of the count", [&] { return m_list.GetRowData(3); }, -1, {1, 2, 0}, {"", "", ""}},
        {"data of the end row", [&] { return m_list.GetRowData(2); }, 0, {1, 2, 0}, {"", "", ""}},
        {"set data past the end", [&] { return m_list.SetRowData(3, 9); }, 0, {1, 2, 0}, {"", "", ""}},
        {"set data of row -1", [&] { return m_list.SetRowData(-1, 9); }, 0, {1, 2, 0}, {"", "", ""}},
        {"set data", [&] { return m_list.SetRowData(1, 7); }, 1, {1, 7, 0}, {"", "", ""}},
        {"set text past the end", [&] { return m_list.SetRowText(3, "x"); }, 0, {1, 7, 0}, {"", "", ""}},
        {"set text of row -1", [&] { return m_list.SetRowText(-1, "x"); }, 0, {1, 7, 0}, {"", "", ""}},
        {"set text", [&] { return m_list.SetRowText(0, "3-7 (5)"); }, 1, {1, 7, 0}, {"3-7 (5)", "", ""}},
        {"insert past the count", [&] { return m_list.InsertRowData(4, 9); }, 0, {1, 7, 0}, {"3-7 (5)", "", ""}},
        {"insert before row -1", [&] { return m_list.InsertRowData(-1, 9); }, 0, {1, 7, 0}, {"3-7 (5)", "", ""}},
        {"insert at the count appends", [&] { return m_list.InsertRowData(3, 9); }, 1, {1, 7, 0, 9},
         {"3-7 (5)", "", "", ""}},
        {"insert before row 0", [&] { return m_list.InsertRowData(0, 5); }, 1, {5, 1, 7, 0, 9},
         {"", "3-7 (5)", "", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.result);
        std::vector<int> data;
        std::vector<std::string> texts;
        // Bounded by the arrays' own count, which grows to 5 while the control stays at 3 items.
        // Within it GetRowText gives a string, never the null that std::string could not take.
        for (int row = 0; row < m_list.GetRowCount(); ++row) {
            data.push_back(m_list.GetRowData(row));
            texts.emplace_back(m_list.GetRowText(row));
        }
        EXPECT_EQ(data, c.data);
        EXPECT_EQ(texts, c.texts);
    }
    // Null tells a row outside the arrays from one whose text is merely empty.
    EXPECT_EQ(m_list.GetRowText(-1), nullptr);
    EXPECT_EQ(m_list.GetRowText(m_list.GetRowCount()), nullptr);
    EXPECT_EQ(m_list.GetItemCount(), 3) << "inserting changes the arrays only";

    // Empties the arrays and the control together, although they held 5 and 3 rows. Row 0 is then
    // outside, so its data reads -1.
    m_list.DeleteAllRows();
    EXPECT_EQ(m_list.GetRowCount(), 0);
    EXPECT_EQ(m_list.GetItemCount(), 0);
    EXPECT_EQ(m_list.GetRowData(0), -1);
}

TEST_F(BookListTest, SelectionOperationsOverTwelveRowsLeaveOneFocusedRowAndTheMark)
{
    MakeList(12);  // rows 0-10 hold records, row 11 is the end row
    // Offsets from the end count from row 11: -1 gives 10, while -20 and 3 are clamped to 0 and
    // 11. SelectAndScroll takes the wanted top row second. Row 7 fits in the page from 5, so the
    // top is 5; row 5 does not fit in the page from 0, so it becomes the top itself; a top of 9 is
    // held to 7. SetCurItem does not scroll: row 2 is focused while the top stays at 7.
    const std::vector<Step> steps = {
        {"first", [&] { m_list.SelectFirst(); }, 0, "0", 0, 0, {}},
        {"previous of row 0 stays", [&] { m_list.SelectPrev(); }, 0, "0", 0, 0, {}},
        {"next", [&] { m_list.SelectNext(); }, 1, "1", 1, 0, {}},
        {"from the end -1: the last record", [&] { m_list.SelectFromEnd(-1); }, 10, "10", 10, 6, {}},
        {"next: the end row", [&] { m_list.SelectNext(); }, 11, "11", 11, 7, {}},
        {"next of the end row stays", [&] { m_list.SelectNext(); }, 11, "11", 11, 7, {}},
        {"from the end before row 0: row 0", [&] { m_list.SelectFromEnd(-20); }, 0, "0", 0, 0, {}},
        {"from the end past it: the end row", [&] { m_list.SelectFromEnd(3); }, 11, "11", 11, 7, {}},
        {"select and scroll, row above the top", [&] { m_list.SelectAndScroll(3, 5); }, 3, "3", 3, 3, {}},
        {"select and scroll, row inside the page", [&] { m_list.SelectAndScroll(7, 5); }, 7, "7", 7, 5, {}},
        {"select and scroll, the row a page below", [&] { m_list.SelectAndScroll(5, 0); }, 5, "5", 5, 5, {}},
        {"select and scroll, more than a page below", [&] { m_list.SelectAndScroll(6, 0); }, 6, "6", 6, 6, {}},
        {"select and scroll near the end keeps the list full", [&] { m_list.SelectAndScroll(9, 9); }, 9, "9", 9, 7,
         {}},
        {"all records: every row but the end row", [&] { m_list.SelectAllRecords(); }, 9, "0-10", 9, 7, {}},
        {"cur item -1 clears the selection first", [&] { m_list.SetCurItem(2, -1); }, 2, "2", 2, 7, {}},
        {"cur item 0 takes everything off", [&] { m_list.SetCurItem(4, 0); }, 4, "4", 4, 7, {}},
        {"select item scrolls it into view", [&] { m_list.SelectItem(1, -1); }, 1, "1", 1, 1, {}},
        {"clear selection", [&] { m_list.ClearSelection(); }, -1, "", 1, 1, {}},
        {"next without a focused row: row 0", [&] { m_list.SelectNext(); }, 0, "0", 0, 0, {}},
        {"Ctrl+click selects the clicked row alone", [&] {
             // Row 0 is still selected from the step before, and row 3 joins it. An ordinary
             // Ctrl+click would add row 2 to both; here row 2 must remain alone.
             m_list.SetItemState(3, LVIS_SELECTED, LVIS_SELECTED);
             Mouse(WM_LBUTTONDOWN, 2, MK_CONTROL)();
         }, 2, "2", 2, 0, {"key 17", "click 2", "released 17 from list"}},
        {"a right click on a row is the list's", Mouse(WM_RBUTTONDOWN, 4), 4, "4", 4, 0, {"other click 4"}},
    };
    Run(steps);

    // The range counts selected rows with a value: row 5 holds none.
    m_list.SetRowData(5, 0);
    // Rows 0 to 10 are selected, 11 in all, but row 5 now holds 0, so the count is 10 while the
    // range still runs from 0 to 10.
    m_list.SelectAllRecords();
    EXPECT_EQ(m_list.GetSelectedRange(), 10);
    EXPECT_EQ(m_list.GetRangeFirst(), 0);
    EXPECT_EQ(m_list.GetRangeLast(), 10);
    // With TRUE a row must be selected and also hold a value; with FALSE being selected is enough.
    // Row 5 shows the difference.
    EXPECT_TRUE(m_list.IsSelected(0, TRUE));
    EXPECT_FALSE(m_list.IsSelected(5, TRUE));
    EXPECT_TRUE(m_list.IsSelected(5, FALSE));
    EXPECT_FALSE(m_list.IsSelected(11, FALSE));
    m_list.SelectFromEnd(0);
    EXPECT_TRUE(m_list.IsSelected(-1, FALSE)) << "-1 is the focused row";
    EXPECT_FALSE(m_list.IsSelected(-1, TRUE)) << "the end row holds no value";
    // The selected end row holds no value, so nothing is counted. First and last are then both 0,
    // the same as for row 0 alone, and only the count tells the two apart.
    EXPECT_EQ(m_list.GetSelectedRange(), 0);
    EXPECT_EQ(m_list.GetRangeFirst(), 0);
    EXPECT_EQ(m_list.GetRangeLast(), 0);
}

TEST_F(BookListTest, TheMouseActsOnRowsOnlyAndKeysOnNoRowsOnlyNotify)
{
    MakeList(3);  // a short list: the area below row 2 is empty
    m_list.SelectItem(1, -1);
    // Row 1 is selected beforehand so that a click in the empty area has something to disturb. The
    // Ctrl key is still reported there, though the click itself is not.
    Run({
        {"a click below the last row changes nothing", Mouse(WM_LBUTTONDOWN, -1), 1, "1", 1, 0, {}},
        {"a Ctrl+click there neither", Mouse(WM_LBUTTONDOWN, -1, MK_CONTROL), 1, "1", 1, 0,
         {"key 17", "released 17 from list"}},
        {"a double click there neither", Mouse(WM_LBUTTONDBLCLK, -1), 1, "1", 1, 0, {}},
        {"a right click there neither", Mouse(WM_RBUTTONDOWN, -1), 1, "1", 1, 0, {}},
        {"a right double click there neither", Mouse(WM_RBUTTONDBLCLK, -1), 1, "1", 1, 0, {}},
        {"a click on a row is the list's", Mouse(WM_LBUTTONDOWN, 2), 2, "2", 2, 0, {"click 2"}},
    });

    // With no rows left the mark is -1 as well, unlike after ClearSelection, which keeps it.
    m_list.DeleteAllRows();
    Run({
        {"keys on no rows only notify", [&] { m_session.Key(VK_DOWN); }, -1, "", -1, 0,
         {"key " + std::to_string(VK_DOWN), "released " + std::to_string(VK_DOWN) + " from list"}},
        {"a click on no rows is ignored", Mouse(WM_LBUTTONDOWN, 0), -1, "", -1, 0, {}},
        {"the operations do nothing", [&] {
             m_list.SelectFromEnd(-1);
             m_list.SelectFirst();
             m_list.SelectNext();
             m_list.SelectAllRecords();
         }, -1, "", -1, 0, {}},
    });
}

TEST_F(BookListTest, KeyReleasesArePostedToTheParentAndTheInputMethodKeyIsSwallowed)
{
    MakeList(12);
    m_list.SelectFirst();
    m_session.Key(VK_RIGHT);
    EXPECT_EQ(m_parent.log, (std::vector<std::string>{"key " + std::to_string(VK_RIGHT),
                                                      "released " + std::to_string(VK_RIGHT) + " from list"}));
    m_parent.log.clear();
    // F10 is released through the system key message, sent without a press before it, so just the
    // release may appear in the log.
    m_list.SendMessage(WM_SYSKEYUP, VK_F10, 0);
    m_session.RunUntilIdle();
    EXPECT_EQ(m_parent.log, std::vector<std::string>{"released " + std::to_string(VK_F10) + " from list"});

    struct Case {
        UINT message;
        WPARAM key;
        BOOL swallowed;
    };
    // The key is swallowed on both kinds of press but not on its release, and an ordinary key
    // passes through.
    for (const Case& c : {Case{WM_KEYDOWN, VK_PROCESSKEY, TRUE}, Case{WM_SYSKEYDOWN, VK_PROCESSKEY, TRUE},
                          Case{WM_KEYUP, VK_PROCESSKEY, FALSE}, Case{WM_KEYDOWN, VK_DOWN, FALSE}}) {
        SCOPED_TRACE(std::to_string(c.message) + " " + std::to_string(c.key));
        // The message is built by hand and given straight to the filter, so nothing is dispatched
        // and only the return value is tested.
        MSG message{m_list.m_hWnd, c.message, c.key, 0, 0, {}};
        EXPECT_EQ(m_list.PreTranslateMessage(&message), c.swallowed);
    }
}

TEST_F(BookListTest, AHundredThousandRecordsAskNoTextOfARowOffScreen)
{
    constexpr int kRecords = 100'000;
    constexpr int kTallPage = 20;
    // One row more than the records, for the end row: records fill rows 0 to 99,999, and -1 from
    // the end lands on the last of them.
    MakeList(kRecords + 1, kTallPage);
    m_list.SelectFromEnd(-1);
    EXPECT_EQ(m_list.GetNextItem(-1, LVNI_FOCUSED), kRecords - 1);
    // A page of 20 from 69,990 reaches 70,009, so row 70,000 is already in view and the wanted top
    // row is kept.
    m_list.SelectAndScroll(70'000, 69'990);
    EXPECT_EQ(m_list.GetNextItem(-1, LVNI_FOCUSED), 70'000);
    EXPECT_EQ(m_list.GetTopIndex(), 69'990);
    EXPECT_EQ(Selected(), "70000");
    m_list.SelectAllRecords();
    EXPECT_EQ(m_list.GetSelectedRange(), kRecords);
    EXPECT_EQ(m_list.GetRangeFirst(), 0);
    EXPECT_EQ(m_list.GetRangeLast(), kRecords - 1);
    m_session.RunUntilIdle();
    EXPECT_TRUE(m_parent.askedRows.empty());

    // Reading the visible page is what finally makes the list ask for texts. The check that some
    // row was asked about keeps the loop below from passing on an empty record.
    const kelm::ui::ListPage page = kelm::ui::ListPageOf(m_list.m_hWnd);
    EXPECT_EQ(page.top, 69'990);
    ASSERT_FALSE(m_parent.askedRows.empty());
    for (int row : m_parent.askedRows) {
        EXPECT_GE(row, 69'990);
        EXPECT_LT(row, 69'990 + kTallPage);
    }
}

}  // namespace
