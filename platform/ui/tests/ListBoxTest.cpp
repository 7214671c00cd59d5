// List boxes driven by keys, clicks and messages: the selection, the top index and what
// the parent is told, in order.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/WinUI.h"
#include "platform/ui/tests/UiTestSupport.h"

namespace {

// Checks list boxes by what they answer to messages and by what they tell their parent. ParentProc
// logs the notices of control 100 in g_codes and, on a selection change, asks the list for its
// selection at that moment. The fixture makes a new parent for each test. Injected input takes
// effect only once PumpAll has run, while SendMessageA acts before it returns. Clear empties both
// logs, so a check sees only the notices of its own step.
std::vector<int> g_codes;       // the WM_COMMAND codes the parent got from the list
std::vector<int> g_selections;  // LB_GETCURSEL as each LBN_SELCHANGE arrived

LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // A control's notice carries its id in the low word of wParam, the code in the high word and
    // the control's window in lParam.
    if (message == WM_COMMAND && LOWORD(wParam) == 100) {
        g_codes.push_back(HIWORD(wParam));
        // Asking from inside the notice shows that the list changes its selection before it tells
        // the parent.
        if (HIWORD(wParam) == LBN_SELCHANGE)
            g_selections.push_back(static_cast<int>(SendMessageA(reinterpret_cast<HWND>(lParam), LB_GETCURSEL, 0, 0)));
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

class ListBoxTest : public kelm::uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        m_parent = kelm::uitest::MakeForeground("KelmListBoxParent", &ParentProc, 400, 400);
        ASSERT_NE(m_parent, nullptr);
        Clear();  // what an earlier test's windows said as they went
    }
    void TearDown() override
    {
        // Destroying the parent destroys its child lists too, so tests need not destroy what
        // MakeList returns.
        DestroyWindow(m_parent);
        UiTest::TearDown();
    }
    /// A list ten items high holding "Item 00" to "Item <count - 1>".
    HWND MakeList(DWORD style, int count)
    {
        // For a child window the menu argument is the control id. It must be 100, the id
        // ParentProc listens for.
        const HWND list = CreateWindowExA(0, "ListBox", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, 10, 10, 120, 50,
                                          m_parent, reinterpret_cast<HMENU>(static_cast<intptr_t>(100)), nullptr, nullptr);
        EXPECT_NE(list, nullptr);
        const auto item = static_cast<int>(SendMessageA(list, LB_GETITEMHEIGHT, 0, 0));
        // The item height can be asked only once the list exists, so the height of 50 is
        // provisional. Without a border the client area is exactly ten items high, which the
        // paging and scrolling numbers rely on.
        SetWindowPos(list, nullptr, 0, 0, 120, 10 * item, SWP_NOMOVE | SWP_NOZORDER);
        for (int index = 0; index < count; ++index) {
            const std::string text = "Item " + std::string(index < 10 ? "0" : "") + std::to_string(index);
            // An unsorted list adds at the end and answers the new index, so "Item 07" is item 7.
            EXPECT_EQ(SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())), index);
        }
        return list;
    }
    static void Clear()
    {
        g_codes.clear();
        g_selections.clear();
    }
    // Returns an item's text, or the marker "<LB_ERR>" for an index outside the list, so callers
    // can compare either outcome as a string.
    static std::string TextOf(HWND list, int index)
    {
        const auto length = SendMessageA(list, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
        if (length < 0) return "<LB_ERR>";
        // The length leaves out the closing zero that LB_GETTEXT writes. For "beta" it is 4, the
        // buffer holds 5, and the resize below drops the zero again.
        std::string text(static_cast<size_t>(length) + 1, '\0');
        EXPECT_EQ(SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data())), length);
        text.resize(static_cast<size_t>(length));
        return text;
    }
    HWND m_parent = nullptr;
};

TEST_F(ListBoxTest, KeysMoveTheSelectionWithOneNoticePerMove)
{
    const HWND list = MakeList(LBS_NOTIFY, 30);
    SetFocus(list);
    // SetFocus notifies the parent before it returns, so no pump is needed here.
    EXPECT_EQ(g_codes, (std::vector<int>{LBN_SETFOCUS}));
    // Each step starts from the selection and top index the step before it left, so steps cannot
    // be moved or dropped alone.
    struct Step {
        const char* what;
        UINT key;
        std::string_view typed;
        int selection;
        // The list scrolls only as far as the selection needs. Selection 10 shows items 1 to 10,
        // so the top is 1; selection 29 shows 20 to 29, so the top is 20. Page Up then goes from
        // 29 to 20, which is already in view.
        int top;
        std::vector<int> told;
    };
    // Ten items show, so a page moves nine.
    const std::vector<Step> steps = {
        {"Down from none: the first", VK_DOWN, {}, 0, 0, {LBN_SELCHANGE}},
        {"Down", VK_DOWN, {}, 1, 0, {LBN_SELCHANGE}},
        {"Up", VK_UP, {}, 0, 0, {LBN_SELCHANGE}},
        {"Up at the top: nothing", VK_UP, {}, 0, 0, {}},
        {"Page Down", VK_NEXT, {}, 9, 0, {LBN_SELCHANGE}},
        {"Down past the page scrolls", VK_DOWN, {}, 10, 1, {LBN_SELCHANGE}},
        {"End", VK_END, {}, 29, 20, {LBN_SELCHANGE}},
        {"Down at the end: nothing", VK_DOWN, {}, 29, 20, {}},
        {"Page Down at the end: nothing", VK_NEXT, {}, 29, 20, {}},
        {"Page Up", VK_PRIOR, {}, 20, 20, {LBN_SELCHANGE}},
        {"Home", VK_HOME, {}, 0, 0, {LBN_SELCHANGE}},
        {"Enter: the double-click notice", VK_RETURN, {}, 0, 0, {LBN_DBLCLK}},
        {"A typed letter that begins nothing: nothing", 'Q', "q", 0, 0, {}},
        {"A typed letter: the next item it begins", 'I', "i", 1, 0, {LBN_SELCHANGE}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        Clear();
        // The letter steps pass their character in lower case. "i" still finds "Item 01", because
        // case is ignored and the search begins after the selected item 0.
        kelm::ui::InjectKey(step.key, 0, step.typed);
        kelm::uitest::PumpAll();
        EXPECT_EQ(g_codes, step.told);
        EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), step.selection);
        EXPECT_EQ(SendMessageA(list, LB_GETTOPINDEX, 0, 0), step.top);
        if (!step.told.empty() && step.told[0] == LBN_SELCHANGE) {
            // Exactly one entry is expected, so a move that passed through other items with a
            // notice for each would fail.
            EXPECT_EQ(g_selections, std::vector<int>{step.selection});
        }
    }
}

TEST_F(ListBoxTest, ClicksSelectAndDoubleClicksNotify)
{
    const HWND list = MakeList(LBS_NOTIFY, 30);
    const auto item = static_cast<int>(SendMessageA(list, LB_GETITEMHEIGHT, 0, 0));
    Clear();
    // One pixel below the top edge of the fourth row. With nothing scrolled, that is item 3.
    kelm::ui::InjectMouse(list, WM_LBUTTONDOWN, 5, 3 * item + 1);
    kelm::uitest::PumpAll();
    EXPECT_EQ(GetFocus(), list);
    EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), 3);
    // The click takes the focus before it selects, and the parent hears of them in that order.
    EXPECT_EQ(g_codes, (std::vector<int>{LBN_SETFOCUS, LBN_SELCHANGE}));
    Clear();
    kelm::ui::InjectMouse(list, WM_LBUTTONDBLCLK, 5, 3 * item + 1);
    kelm::uitest::PumpAll();
    EXPECT_EQ(g_codes, (std::vector<int>{LBN_DBLCLK}));
    // A double click below the last item is on no item.
    SendMessageA(list, LB_RESETCONTENT, 0, 0);
    Clear();
    kelm::ui::InjectMouse(list, WM_LBUTTONDBLCLK, 5, 3 * item + 1);
    kelm::uitest::PumpAll();
    EXPECT_TRUE(g_codes.empty());
}

TEST_F(ListBoxTest, WithoutNotifyTheParentHearsNothingAndEnterIsTheDialogs)
{
    const HWND list = MakeList(0, 30);
    SetFocus(list);
    kelm::ui::InjectKey(VK_DOWN);
    kelm::ui::InjectKey(VK_RETURN);
    kelm::uitest::PumpAll();
    // The selection still moves without LBS_NOTIFY; only the notices are missing.
    EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), 0);
    EXPECT_TRUE(g_codes.empty());
    // Without DLGC_WANTMESSAGE a dialog keeps Enter for its default button. A list that notifies
    // asks for Enter, to report it as a double click, but leaves Tab to the dialog.
    EXPECT_EQ(SendMessageA(list, WM_GETDLGCODE, VK_RETURN, 0) & DLGC_WANTMESSAGE, 0);
    const HWND notifying = MakeList(LBS_NOTIFY, 1);
    EXPECT_NE(SendMessageA(notifying, WM_GETDLGCODE, VK_RETURN, 0) & DLGC_WANTMESSAGE, 0);
    EXPECT_EQ(SendMessageA(notifying, WM_GETDLGCODE, VK_TAB, 0) & DLGC_WANTMESSAGE, 0);
}

TEST_F(ListBoxTest, InsertDeleteAndResetKeepTheSelectionRules)
{
    const HWND list = MakeList(LBS_NOTIFY, 5);
    struct Step {
        const char* what;
        UINT message;
        int index;
        const char* text;
        // The answer depends on the message: an insertion gives the new item's index, a deletion
        // the number of items left. Deleting item 0 of 8 therefore answers 7.
        LRESULT answer;
        int selection;
        int count;
    };
    // The steps build on one another. Item 2 moves to 3 when "First" goes in above it and back to
    // 2 when that is deleted. An insertion at 9 fails because the list then holds 8 items and 8 is
    // the last valid place.
    const std::vector<Step> steps = {
        {"select 2", LB_SETCURSEL, 2, nullptr, 2, 2, 5},
        {"insert before it moves it down", LB_INSERTSTRING, 0, "First", 0, 3, 6},
        {"insert at the end (-1)", LB_INSERTSTRING, -1, "Last", 6, 3, 7},
        {"insert after it leaves it", LB_INSERTSTRING, 5, "Late", 5, 3, 8},
        {"insert past the end: LB_ERR", LB_INSERTSTRING, 9, "Nowhere", LB_ERR, 3, 8},
        {"delete before it moves it up", LB_DELETESTRING, 0, nullptr, 7, 2, 7},
        {"delete after it leaves it", LB_DELETESTRING, 6, nullptr, 6, 2, 6},
        {"delete outside: LB_ERR", LB_DELETESTRING, 6, nullptr, LB_ERR, 2, 6},
        {"delete -1: LB_ERR", LB_DELETESTRING, -1, nullptr, LB_ERR, 2, 6},
        {"delete the selected leaves none", LB_DELETESTRING, 2, nullptr, 5, -1, 5},
        {"select outside: LB_ERR, nothing changes", LB_SETCURSEL, 5, nullptr, LB_ERR, -1, 5},
        {"select 4", LB_SETCURSEL, 4, nullptr, 4, 4, 5},
        {"select -1 clears, answering LB_ERR", LB_SETCURSEL, -1, nullptr, LB_ERR, -1, 5},
        {"select 1", LB_SETCURSEL, 1, nullptr, 1, 1, 5},
        {"reset leaves none", LB_RESETCONTENT, 0, nullptr, LB_OKAY, -1, 0},
    };
    Clear();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // An index of -1 becomes a very large WPARAM, which the list has to read as -1 again.
        EXPECT_EQ(SendMessageA(list, step.message, static_cast<WPARAM>(step.index), reinterpret_cast<LPARAM>(step.text)),
                  step.answer);
        EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), step.selection);
        EXPECT_EQ(SendMessageA(list, LB_GETCOUNT, 0, 0), step.count);
    }
    EXPECT_TRUE(g_codes.empty()) << "messages never notify";
}

TEST_F(ListBoxTest, TextsDataAndSearches)
{
    const HWND list = MakeList(LBS_SORT, 0);
    const std::string longText(5000, 'x');
    // "Alpha" arrives before "ALPHA" and the two compare equal, so their final order shows that
    // the sort keeps the order of arrival.
    for (const char* text : {"beta", "Alpha", "gamma", "ALPHA"}) SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(longText.c_str()));
    // Sorted with case ignored; equal texts keep their order of arrival.
    EXPECT_EQ(TextOf(list, 0), "Alpha");
    EXPECT_EQ(TextOf(list, 1), "ALPHA");
    EXPECT_EQ(TextOf(list, 2), "beta");
    EXPECT_EQ(TextOf(list, 3), "gamma");
    EXPECT_EQ(TextOf(list, 4), longText) << "a long text is kept whole";
    EXPECT_EQ(TextOf(list, 5), "<LB_ERR>");
    EXPECT_EQ(TextOf(list, -1), "<LB_ERR>");
    char buffer[8] = {};
    EXPECT_EQ(SendMessageA(list, LB_GETTEXT, 9, reinterpret_cast<LPARAM>(buffer)), LB_ERR);

    // The search begins with the item after the given one, so -1 begins at the top. From item 1 it
    // passes 2 to 4 and comes round to 0.
    const auto find = [&](UINT message, int after, const char* text) {
        return SendMessageA(list, message, static_cast<WPARAM>(after), reinterpret_cast<LPARAM>(text));
    };
    EXPECT_EQ(find(LB_FINDSTRINGEXACT, -1, "alpha"), 0);
    EXPECT_EQ(find(LB_FINDSTRINGEXACT, 0, "alpha"), 1);
    EXPECT_EQ(find(LB_FINDSTRINGEXACT, 1, "alpha"), 0) << "the search wraps";
    EXPECT_EQ(find(LB_FINDSTRINGEXACT, -1, "alp"), LB_ERR);
    EXPECT_EQ(find(LB_FINDSTRING, -1, "GA"), 3);
    // Unlike the find messages, this one also selects the item it finds.
    EXPECT_EQ(find(LB_SELECTSTRING, -1, "be"), 2);
    EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), 2);

    EXPECT_EQ(SendMessageA(list, LB_SETITEMDATA, 3, 0x1234), TRUE);
    EXPECT_EQ(SendMessageA(list, LB_GETITEMDATA, 3, 0), 0x1234);
    // Data that was never set reads as 0, which differs from LB_ERR for an item that does not
    // exist.
    EXPECT_EQ(SendMessageA(list, LB_GETITEMDATA, 0, 0), 0);
    EXPECT_EQ(SendMessageA(list, LB_SETITEMDATA, 7, 1), LB_ERR);
    EXPECT_EQ(SendMessageA(list, LB_GETITEMDATA, 7, 0), LB_ERR);
}

TEST_F(ListBoxTest, TheWrapperReadsWholeTexts)
{
    CWnd parent;
    // The wrapper only borrows the fixture's window. Detach at the end hands it back, so that
    // TearDown is what destroys it.
    parent.Attach(m_parent);
    CListBox box;
    ASSERT_TRUE(box.Create(WS_CHILD | WS_VISIBLE | LBS_NOTIFY, RECT{0, 0, 100, 100}, &parent, 100));
    const std::string longText(300, 'y');
    EXPECT_EQ(box.AddString("one"), 0);
    EXPECT_EQ(box.AddString(longText.c_str()), 1);
    int data = 7;
    // The list keeps only the pointer, so the variable must live as long as the item uses it.
    box.SetItemDataPtr(1, &data);
    EXPECT_EQ(box.GetItemDataPtr(1), &data);
    CString text;
    box.GetText(1, text);
    EXPECT_EQ(std::string(static_cast<LPCSTR>(text)), longText);
    // The string still holds the long text, so finding it empty proves that a bad index clears it.
    box.GetText(2, text);
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_EQ(box.SetCurSel(1), 1);
    EXPECT_EQ(box.GetCurSel(), 1);
    EXPECT_EQ(box.FindStringExact(-1, "ONE"), 0);
    // The 1 is the number of items left, not the index that was deleted.
    EXPECT_EQ(box.DeleteString(1), 1);
    EXPECT_EQ(box.GetCurSel(), LB_ERR);
    box.DestroyWindow();
    parent.Detach();
}

}  // namespace
