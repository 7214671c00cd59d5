// Combo boxes and sliders driven by keys, clicks and messages: their state and what their
// parents are told, in order.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/RuntimeHelpers.h"
#include "platform/ui/WinUI.h"
#include "platform/ui/tests/UiTestSupport.h"

namespace {

/// A notice the parent got: WM_COMMAND's code, or WM_HSCROLL's / WM_VSCROLL's code.
struct Notice {
    UINT message;
    // WM_COMMAND carries its code in the high word of wParam, the scroll messages in the low word.
    // ParentProc takes out the right half for each.
    int code;
    // Both members count, so the same scroll code sent as WM_HSCROLL and as WM_VSCROLL makes two
    // different notices.
    bool operator==(const Notice&) const = default;
};
// These three lists are global because ParentProc is a plain window procedure with no link to the
// fixture. Every test has to clear them before the step it wants to check.
std::vector<Notice> g_notices;
std::vector<int> g_highlights;  // CB_GETHIGHLIGHT as each CBN_HIGHLIGHTCHANGE arrived
std::vector<int> g_positions;   // the slider position at each scroll message

// GoogleTest finds this function through the argument's namespace, so it has to stay beside
// Notice. Without it a failed comparison would print raw bytes.
void PrintTo(const Notice& notice, std::ostream* out) { *out << "{" << notice.message << ", " << notice.code << "}"; }

// The control is asked for its state while its notification is still being handled. The lists thus
// show what a parent would see at that moment, not what the control settles on later.
LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const auto control = reinterpret_cast<HWND>(lParam);
    switch (message) {
    case WM_COMMAND:
        g_notices.push_back(Notice{message, HIWORD(wParam)});
        if (HIWORD(wParam) == CBN_HIGHLIGHTCHANGE) g_highlights.push_back(static_cast<int>(SendMessageA(control, CB_GETHIGHLIGHT, 0, 0)));
        return 0;
    case WM_HSCROLL:
    case WM_VSCROLL:
        g_notices.push_back(Notice{message, LOWORD(wParam)});
        // The position is stored for every scroll message, the closing TB_ENDTRACK included, so
        // one key press on a slider leaves two entries.
        g_positions.push_back(static_cast<int>(SendMessageA(control, TBM_GETPOS, 0, 0)));
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

Notice Cbn(int code) { return Notice{WM_COMMAND, code}; }

// The tests count on this order. The indexes run from 0 to 7, the names are not sorted, and the
// two that begin with "E", at 4 and 6, let the prefix test step from one to the other.
const char* const kItems[] = {"Alpha", "Beta", "Gamma", "Delta", "Epsilon", "Zeta", "Eta", "Theta"};

class ComboTrackbarTest : public kelm::uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        m_parent = kelm::uitest::MakeForeground("KelmComboParent", &ParentProc, 400, 300);
        ASSERT_NE(m_parent, nullptr);
        // This button gives the tests another window to move the focus to when they want a combo
        // to lose it.
        m_other = CreateWindowExA(0, "Button", "other", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 250, 50, 20, m_parent,
                                  reinterpret_cast<HMENU>(static_cast<intptr_t>(99)), nullptr, nullptr);
        // Clearing comes last, so that notices sent while the windows were being made do not count
        // in a test.
        Clear();
    }
    void TearDown() override
    {
        DestroyWindow(m_parent);
        UiTest::TearDown();
    }
    static void Clear()
    {
        g_notices.clear();
        g_highlights.clear();
        g_positions.clear();
    }
    /// A combo 100 wide, its dropped list six items high, filled with kItems.
    HWND MakeCombo(DWORD style, int id = 100)
    {
        // The height given here is provisional. The item heights that decide the final one can be
        // asked only of an existing window.
        const HWND combo = CreateWindowExA(0, "ComboBox", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, 10, 10, 100,
                                           90, m_parent, reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr,
                                           nullptr);
        EXPECT_NE(combo, nullptr);
        // Index -1 asks for the height of the field itself, index 0 for that of a list item.
        const auto field = static_cast<int>(SendMessageA(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0));
        const auto item = static_cast<int>(SendMessageA(combo, CB_GETITEMHEIGHT, 0, 0));
        // A combo's window height includes its dropped list, so the field plus six items leaves
        // room for six rows. The page size in the key tests depends on this.
        SetWindowPos(combo, nullptr, 0, 0, 100, field + 6 * item, SWP_NOMOVE | SWP_NOZORDER);
        for (const char* item : kItems) SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
        return combo;
    }
    /// One key (with modifiers), or typed text when `text` is set, taken out and dispatched.
    static void Press(UINT key, UINT modifiers = 0, std::string_view text = {})
    {
        kelm::ui::InjectKey(key, modifiers, text);
        kelm::uitest::PumpAll();
    }
    static std::string TextOf(HWND window)
    {
        char text[256] = {};
        GetWindowTextA(window, text, sizeof text);
        return text;
    }
    HWND m_parent = nullptr;
    HWND m_other = nullptr;
};

/// A step of a key table: the key, what the combo then shows and what the parent was told.
struct KeyStep {
    const char* what;
    UINT key;
    UINT modifiers;
    int selection;
    BOOL dropped;
    std::vector<Notice> told;
    // These are the highlighted indexes, one for each CBN_HIGHLIGHTCHANGE of the step. It stays
    // empty when the step sends no such notice.
    std::vector<int> highlights;
};

// The lists are cleared before each step but the combo is not reset, so a step starts from the
// state the one before it left. Inserting or moving a row changes what the later rows must expect.
void RunKeys(HWND combo, const std::vector<KeyStep>& steps)
{
    for (const KeyStep& step : steps) {
        SCOPED_TRACE(step.what);
        g_notices.clear();
        g_highlights.clear();
        kelm::ui::InjectKey(step.key, step.modifiers);
        kelm::uitest::PumpAll();
        EXPECT_EQ(g_notices, step.told);
        EXPECT_EQ(g_highlights, step.highlights);
        EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), step.selection);
        EXPECT_EQ(SendMessageA(combo, CB_GETDROPPEDSTATE, 0, 0), step.dropped);
    }
}

TEST_F(ComboTrackbarTest, AClosedDropDownListMovesItsSelectionByKeys)
{
    const HWND combo = MakeCombo(CBS_DROPDOWNLIST);
    SendMessageA(combo, CB_SETCURSEL, 1, 0);
    SetFocus(combo);
    // Only the focus notice is there: the CB_SETCURSEL before it was the program's own change, and
    // the parent is not told of it.
    EXPECT_EQ(g_notices, (std::vector<Notice>{Cbn(CBN_SETFOCUS)}));
    // Six items show below the field, so a page moves 5.
    RunKeys(combo, {
                       {"Down", VK_DOWN, 0, 2, FALSE, {Cbn(CBN_SELCHANGE)}, {}},
                       {"Up", VK_UP, 0, 1, FALSE, {Cbn(CBN_SELCHANGE)}, {}},
                       {"End", VK_END, 0, 7, FALSE, {Cbn(CBN_SELCHANGE)}, {}},
                       {"Down at the end: nothing", VK_DOWN, 0, 7, FALSE, {}, {}},
                       {"Page Up", VK_PRIOR, 0, 2, FALSE, {Cbn(CBN_SELCHANGE)}, {}},
                       {"Home", VK_HOME, 0, 0, FALSE, {Cbn(CBN_SELCHANGE)}, {}},
                       {"Up at the start: nothing", VK_UP, 0, 0, FALSE, {}, {}},
                       {"Page Down", VK_NEXT, 0, 5, FALSE, {Cbn(CBN_SELCHANGE)}, {}},
                   });
    // Page Up from 7 went to 7 - 5 = 2, and Page Down from 0 went to 5, which is "Zeta".
    EXPECT_EQ(TextOf(combo), "Zeta") << "the window text is the selected item";
    EnableWindow(combo, FALSE);
    RunKeys(combo, {{"disabled, it takes no keys", VK_DOWN, 0, 5, FALSE, {}, {}}});
}

TEST_F(ComboTrackbarTest, ADroppedListMovesAHighlightThatEnterTakesAndEscapeDrops)
{
    const HWND combo = MakeCombo(CBS_DROPDOWNLIST);
    // The highlight starts at the selection, so the first Down in the table goes from 1 to 2.
    SendMessageA(combo, CB_SETCURSEL, 1, 0);
    SetFocus(combo);
    // While the list is down, keys move only the highlight and CB_GETCURSEL keeps its old value.
    // CBN_SELCHANGE comes only when the highlight taken differs from the selection: Enter takes 2
    // over 1 and reports it, while Alt+Up takes 2 over 2 and does not. The last rows leave the
    // list open with 6 highlighted and 7 selected, which the focus check needs.
    RunKeys(combo, {
                       {"F4 drops the list", VK_F4, 0, 1, TRUE, {Cbn(CBN_DROPDOWN)}, {}},
                       {"Down highlights", VK_DOWN, 0, 1, TRUE, {Cbn(CBN_HIGHLIGHTCHANGE)}, {2}},
                       {"Down again", VK_DOWN, 0, 1, TRUE, {Cbn(CBN_HIGHLIGHTCHANGE)}, {3}},
                       {"End", VK_END, 0, 1, TRUE, {Cbn(CBN_HIGHLIGHTCHANGE)}, {7}},
                       {"Home", VK_HOME, 0, 1, TRUE, {Cbn(CBN_HIGHLIGHTCHANGE)}, {0}},
                       {"Up at the start: no notice", VK_UP, 0, 1, TRUE, {}, {}},
                       {"Escape keeps the old selection", VK_ESCAPE, 0, 1, FALSE,
                        {Cbn(CBN_SELENDCANCEL), Cbn(CBN_CLOSEUP)}, {}},
                       {"Alt+Down drops it", VK_DOWN, kelm::ui::kAlt, 1, TRUE, {Cbn(CBN_DROPDOWN)}, {}},
                       {"Down", VK_DOWN, 0, 1, TRUE, {Cbn(CBN_HIGHLIGHTCHANGE)}, {2}},
                       {"Enter takes the highlight", VK_RETURN, 0, 2, FALSE,
                        {Cbn(CBN_SELCHANGE), Cbn(CBN_SELENDOK), Cbn(CBN_CLOSEUP)}, {}},
                       {"F4 drops it", VK_F4, 0, 2, TRUE, {Cbn(CBN_DROPDOWN)}, {}},
                       {"Alt+Up takes an unchanged highlight", VK_UP, kelm::ui::kAlt, 2, FALSE,
                        {Cbn(CBN_SELENDOK), Cbn(CBN_CLOSEUP)}, {}},
                       {"F4", VK_F4, 0, 2, TRUE, {Cbn(CBN_DROPDOWN)}, {}},
                       {"Page Down", VK_NEXT, 0, 2, TRUE, {Cbn(CBN_HIGHLIGHTCHANGE)}, {7}},
                       {"F4 takes it too", VK_F4, 0, 7, FALSE,
                        {Cbn(CBN_SELCHANGE), Cbn(CBN_SELENDOK), Cbn(CBN_CLOSEUP)}, {}},
                       {"Alt+Down", VK_DOWN, kelm::ui::kAlt, 7, TRUE, {Cbn(CBN_DROPDOWN)}, {}},
                       {"Up", VK_UP, 0, 7, TRUE, {Cbn(CBN_HIGHLIGHTCHANGE)}, {6}},
                   });
    // While dropped the combo keeps Enter and Escape from the dialog; closed it does not.
    EXPECT_TRUE(SendMessageA(combo, WM_GETDLGCODE, VK_RETURN, 0) & DLGC_WANTMESSAGE);
    g_notices.clear();
    SetFocus(m_other);
    EXPECT_EQ(g_notices, (std::vector<Notice>{Cbn(CBN_SELENDCANCEL), Cbn(CBN_CLOSEUP), Cbn(CBN_KILLFOCUS)}))
        << "losing the focus closes the list and keeps the selection";
    // The highlight stood at 6, so 7 shows that leaving the combo cancels as Escape does and does
    // not take the highlight as Enter does.
    EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 7);
    // With the list closed, Enter goes back to the dialog, which can use it for its default
    // button.
    EXPECT_FALSE(SendMessageA(combo, WM_GETDLGCODE, VK_RETURN, 0) & DLGC_WANTMESSAGE);
}

TEST_F(ComboTrackbarTest, ATypedPrefixSelectsTheNextItemItBegins)
{
    const HWND combo = MakeCombo(CBS_DROPDOWNLIST);
    // The two extra items become indexes 8 and 9 and begin with the same two-byte character. That
    // lets one typed character find the first and then move on to the second.
    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("\x83\x41\x83\x43"));  // アイ
    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("\x83\x41"));          // ア
    SetFocus(combo);
    struct Case {
        const char* what;
        UINT key;
        std::string_view text;
        int selection;
    };
    // The search begins after the current item and wraps around. With nothing selected "e" finds
    // Epsilon at 4, then Eta at 6, then passes the end and comes back to 4. The rows build on each
    // other, and a letter that matches nothing leaves the selection at 7.
    const Case cases[] = {
        {"e: the first item beginning with it", 'E', "e", 4},
        {"e again: the next one", 'E', "e", 6},
        {"and round to the first", 'E', "e", 4},
        {"upper case matches too", 'T', "T", 7},
        {"a letter no item begins: nothing", 'Q', "q", 7},
        {"a CP932 pair matched whole", 'A', "\x83\x41", 8},
        {"and again", 'A', "\x83\x41", 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Press(c.key, 0, c.text);
        EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), c.selection);
    }
    SendMessageA(combo, CB_SHOWDROPDOWN, TRUE, 0);
    // This drops the CBN_DROPDOWN notice from opening the list, so that only the effect of the
    // typed letter is compared.
    g_notices.clear();
    Press('G', 0, "g");
    EXPECT_EQ(g_notices, (std::vector<Notice>{Cbn(CBN_HIGHLIGHTCHANGE)})) << "dropped, a prefix moves the highlight";
    EXPECT_EQ(g_highlights, (std::vector<int>{2}));
    // The highlight went from 9 around to Gamma at 2, but the selection stays at 9 until the
    // highlight is taken.
    EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 9);
}

TEST_F(ComboTrackbarTest, TheEditVariantTypesIntoItsChildAndLosesItsSelection)
{
    const HWND combo = MakeCombo(CBS_DROPDOWN);
    const HWND edit = GetWindow(combo, GW_CHILD);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(GetDlgCtrlID(edit), IDC_COMBO_EDIT);
    COMBOBOXINFO info{};
    // The size has to be filled in before the call, because GetComboBoxInfo rejects a structure
    // whose cbSize is wrong.
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetComboBoxInfo(combo, &info));
    EXPECT_EQ(info.hwndItem, edit);
    EXPECT_EQ(info.hwndCombo, combo);

    SetFocus(combo);
    EXPECT_EQ(GetFocus(), edit) << "the combo's focus passes to its edit";
    // The focus moves from the combo on to its edit, yet the parent hears of it once and gets no
    // CBN_KILLFOCUS for the move inside the combo.
    EXPECT_EQ(g_notices, (std::vector<Notice>{Cbn(CBN_SETFOCUS)}));
    Clear();
    // Nothing is selected yet, so Down goes to the first item, and its text is copied into the
    // edit.
    Press(VK_DOWN);
    EXPECT_EQ(g_notices, (std::vector<Notice>{Cbn(CBN_SELCHANGE)})) << "the edit passes navigation keys on";
    EXPECT_EQ(TextOf(edit), "Alpha");
    EXPECT_EQ(TextOf(combo), "Alpha");
    Clear();
    // Here End belongs to the edit and moves the caret behind "Alpha". In a drop-down list the
    // same key would have selected the last item.
    Press(VK_END);
    Press('X', kelm::ui::kShift, "X");
    EXPECT_EQ(g_notices, (std::vector<Notice>{Cbn(CBN_EDITCHANGE)})) << "End moved the caret, X was typed";
    EXPECT_EQ(TextOf(combo), "AlphaX");
    // The text no longer comes from the list, so the selection is dropped even though it still
    // begins with an item's name.
    EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), CB_ERR);

    Clear();
    Press(VK_F4);
    Press(VK_DOWN);
    // The edit holds the focus, so it is the window a dialog asks about Escape. It has to answer
    // for the dropped list of its combo.
    EXPECT_TRUE(SendMessageA(edit, WM_GETDLGCODE, VK_ESCAPE, 0) & DLGC_WANTMESSAGE);
    Press(VK_RETURN);
    // CBN_SELCHANGE is part of this because typing had cleared the selection, so taking item 0 is
    // a change. Enter also replaces "AlphaX" with the item's text.
    EXPECT_EQ(g_notices, (std::vector<Notice>{Cbn(CBN_DROPDOWN), Cbn(CBN_HIGHLIGHTCHANGE), Cbn(CBN_SELCHANGE),
                                              Cbn(CBN_SELENDOK), Cbn(CBN_CLOSEUP)}));
    EXPECT_EQ(TextOf(combo), "Alpha");
    EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 0);

    // The limit is sent to the combo but has to arrive at the edit, where the typing takes place.
    EXPECT_TRUE(SendMessageA(combo, CB_LIMITTEXT, 3, 0));
    EXPECT_EQ(SendMessageA(edit, EM_GETLIMITTEXT, 0, 0), 3);
    Clear();
    SetFocus(m_other);
    EXPECT_EQ(g_notices, (std::vector<Notice>{Cbn(CBN_KILLFOCUS)}));
}

TEST_F(ComboTrackbarTest, ItemsKeepTheirDataThroughInsertsAndDeletesAndBadIndexesChangeNothing)
{
    CComboBox combo;
    ASSERT_TRUE(combo.Create(WS_CHILD | CBS_DROPDOWNLIST, RECT{0, 0, 100, 90}, CWnd::FromHandle(m_parent), 5));
    for (int i = 0; i < 3; ++i) {
        combo.AddString(kItems[i]);
        // Each item's data points to its own original name, so the data tells which item it was
        // added with wherever the item moves.
        combo.SetItemDataPtr(i, const_cast<char*>(kItems[i]));
    }
    combo.SetCurSel(1);
    EXPECT_EQ(combo.InsertString(0, "First"), 0);
    // Beta was at 1, and an insert at 0 moves it to 2.
    EXPECT_EQ(combo.GetCurSel(), 2) << "the selection follows its item";
    // Index -1 appends: the list is now First, Alpha, Beta, Gamma, Last, so the new item is at 4.
    // Deleting index 1 then removes Alpha, leaves four items and moves the selected Beta from 2
    // back to 1.
    EXPECT_EQ(combo.InsertString(-1, "Last"), 4);
    EXPECT_EQ(combo.DeleteString(1), 4) << "the remaining count";
    const std::vector<std::pair<std::string, void*>> expected = {
        {"First", nullptr}, {"Beta", const_cast<char*>(kItems[1])}, {"Gamma", const_cast<char*>(kItems[2])}, {"Last", nullptr}};
    // This has to stop the test on a mismatch, because the loop below uses the same index for the
    // combo and for `expected`.
    ASSERT_EQ(combo.GetCount(), 4);
    for (int i = 0; i < 4; ++i) {
        CString text;
        EXPECT_EQ(combo.GetLBText(i, text), static_cast<int>(expected[i].first.size()));
        EXPECT_EQ(std::string(text), expected[i].first);
        EXPECT_EQ(combo.GetItemDataPtr(i), expected[i].second);
    }
    EXPECT_EQ(combo.GetCurSel(), 1);
    // The match ignores case, and the data found through it is still Gamma's own pointer. Starting
    // from -1 searches the list from its first item.
    EXPECT_EQ(combo.GetItemData(combo.FindStringExact(-1, "gamma")), reinterpret_cast<DWORD_PTR>(kItems[2]));
    EXPECT_EQ(combo.FindStringExact(-1, "Gam"), CB_ERR) << "exact, not a prefix";
    // Unlike FindStringExact, this accepts a prefix: "la" finds "Last" at 3 and selects it.
    EXPECT_EQ(combo.SelectString(-1, "la"), 3);
    EXPECT_EQ(combo.GetCurSel(), 3);

    struct Bad {
        const char* what;
        UINT message;
        WPARAM index;
    };
    // Four items make 0 to 3 valid. Inserting at 4 would append, so its first bad index is 5.
    // Selecting -1 clears the selection, so the bad value below it is -2.
    const Bad bad[] = {
        {"select past the end", CB_SETCURSEL, 4},
        {"select below -1", CB_SETCURSEL, static_cast<WPARAM>(-2)},
        {"delete past the end", CB_DELETESTRING, 4},
        {"insert past the end", CB_INSERTSTRING, 5},
        {"data past the end", CB_SETITEMDATA, 4},
        {"data of -1", CB_GETITEMDATA, static_cast<WPARAM>(-1)},
        {"length of -1", CB_GETLBTEXTLEN, static_cast<WPARAM>(-1)},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        // One call serves every row: the string is the text for an insert and the data for
        // CB_SETITEMDATA, and the other messages do not use it.
        EXPECT_EQ(SendMessageA(combo.m_hWnd, b.message, b.index, reinterpret_cast<LPARAM>("x")), CB_ERR);
        EXPECT_EQ(combo.GetCount(), 4);
        EXPECT_EQ(combo.GetCurSel(), 3);
    }
    EXPECT_EQ(combo.DeleteString(3), 3);
    EXPECT_EQ(combo.GetCurSel(), CB_ERR) << "deleting the selected item clears the selection";
    combo.SetCurSel(0);
    // CB_ERR comes back even though the clearing worked, so a caller cannot tell this case from a
    // bad index by the return value alone.
    EXPECT_EQ(combo.SetCurSel(-1), CB_ERR);
    EXPECT_EQ(combo.GetCurSel(), CB_ERR) << "-1 clears the selection";
    EXPECT_EQ(combo.GetWindowTextLength(), 0);
    EXPECT_EQ(SetWindowTextA(combo.m_hWnd, "beta"), TRUE);
    // The match ignores case: "beta" finds Beta at 1 among First, Beta and Gamma.
    EXPECT_EQ(combo.GetCurSel(), 1) << "a drop-down list's text selects its item";
    combo.ResetContent();
    EXPECT_EQ(combo.GetCount(), 0);
    EXPECT_EQ(combo.GetCurSel(), CB_ERR);
}

TEST_F(ComboTrackbarTest, ALongItemIsReadWholeAndNoItemWritesNothing)
{
    CComboBox combo;
    ASSERT_TRUE(combo.Create(WS_CHILD | CBS_DROPDOWN, RECT{0, 0, 100, 90}, CWnd::FromHandle(m_parent), 5));
    // Each pass adds four bytes, so the loop ends at exactly 600 after 150 passes and never splits
    // a character.
    std::string item;
    while (item.size() < 600) item += "\x95\x5C\x83\x5C";  // 表ソ: trail bytes that look like "\"
    combo.AddString(item.c_str());
    EXPECT_EQ(combo.GetLBTextLen(0), 600);
    CString text;
    EXPECT_EQ(combo.GetLBText(0, text), 600);
    EXPECT_EQ(std::string(text), item);

    // Typing into the edit leaves no selection: reading it gives CB_ERR and writes nothing.
    combo.SetCurSel(0);
    // The character goes straight to the edit, without the focus or the message queue being
    // involved.
    SendMessageA(GetWindow(combo.m_hWnd, GW_CHILD), WM_CHAR, 'x', 0);
    ASSERT_EQ(combo.GetCurSel(), CB_ERR);
    char buffer[16];
    // The buffer is filled with a mark so that even a single terminator written into it would
    // show. It holds no terminator itself, which is why the string below is built with an explicit
    // length.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(combo.GetLBText(combo.GetCurSel(), buffer), CB_ERR);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '#'));
    text = "stale";
    // The CString form behaves differently from the raw buffer on failure: it returns CB_ERR as
    // well, but empties the string so that old text is not taken for the item's.
    EXPECT_EQ(combo.GetLBText(-1, text), CB_ERR);
    EXPECT_TRUE(text.IsEmpty());
}

TEST_F(ComboTrackbarTest, TheComboPlacesItsEditInsideItsFieldAtEveryFontSize)
{
    const HWND combo = MakeCombo(CBS_DROPDOWN);
    const HWND edit = GetWindow(combo, GW_CHILD);
    for (const int percent : {100, 250}) {
        NONCLIENTMETRICSA metrics{};
        metrics.cbSize = sizeof metrics;
        ASSERT_TRUE(SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0));
        LOGFONTA wanted = metrics.lfMessageFont;
        // A negative height asks for a character height, so the size is scaled without its sign
        // and negated again. At 250 percent, -12 would become -30.
        wanted.lfHeight = -MulDiv(std::abs(wanted.lfHeight), percent, 100);
        const HFONT font = CreateFontIndirectA(&wanted);
        // The cell is measured while this handle is still valid, because the font object is
        // deleted a few lines further on.
        const LONG cell = kelm::canvas::CellOfFontObject(font).height;
        SendMessageA(combo, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        DeleteObject(font);  // the combo and its edit hold it
        // The last rectangle is only 25 wide and 35 high. It tests the limits when the drop button
        // or the field may need more room than the window has.
        for (const RECT place : {RECT{10, 10, 110, 100}, RECT{40, 30, 250, 230}, RECT{5, 5, 30, 40}}) {
            SCOPED_TRACE(testing::Message() << percent << "% at " << place.left << "," << place.top << " "
                                            << place.right - place.left << "x" << place.bottom - place.top);
            MoveWindow(combo, place.left, place.top, place.right - place.left, place.bottom - place.top, TRUE);
            EXPECT_EQ(SendMessageA(combo, CB_GETITEMHEIGHT, 0, 0), cell);
            const LONG field = static_cast<LONG>(SendMessageA(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0));
            EXPECT_EQ(field, cell + 6);
            RECT dropped{}, window{};
            SendMessageA(combo, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
            GetWindowRect(combo, &window);
            EXPECT_EQ(dropped.bottom - dropped.top, place.bottom - place.top) << "the dropped height is the window's";
            EXPECT_EQ(dropped.left, window.left);
            EXPECT_EQ(dropped.top, window.top);

            RECT inside{};
            GetWindowRect(edit, &inside);
            // The window may be shorter than its field, so the lower limit is whichever of the two
            // ends first.
            const LONG fieldBottom = window.top + std::min<LONG>(field, place.bottom - place.top);
            EXPECT_GE(inside.left, window.left);
            EXPECT_GE(inside.top, window.top);
            // The button's width is capped at the window's own width. Without the cap the limit in
            // a very narrow combo would lie left of the window itself.
            EXPECT_LE(inside.right, window.right - std::min<LONG>(GetSystemMetrics(SM_CXVSCROLL), place.right - place.left))
                << "left of the drop button";
            EXPECT_LE(inside.bottom, fieldBottom);
            // The full line height is asked for only where there is room for it, which leaves out
            // the 25-wide rectangle.
            if (place.right - place.left > 40 && place.bottom - place.top >= field) {
                EXPECT_EQ(inside.bottom - inside.top, cell) << "a roomy combo gives its edit a whole line";
            }
            COMBOBOXINFO info{};
            info.cbSize = sizeof info;
            ASSERT_TRUE(GetComboBoxInfo(combo, &info));
            // The structure gives the field in the combo's client coordinates, while the edit's
            // rectangle is in screen coordinates. The RECT is converted as two points before they
            // are compared.
            MapWindowPoints(combo, nullptr, reinterpret_cast<LPPOINT>(&info.rcItem), 2);
            EXPECT_EQ(info.rcItem.left, inside.left);
            EXPECT_EQ(info.rcItem.bottom, inside.bottom);
        }
    }
}

TEST_F(ComboTrackbarTest, ASliderMovesByKeysAndTellsItsParentThenEndsTheTrack)
{
    CSliderCtrl slider;
    ASSERT_TRUE(slider.Create(WS_CHILD | WS_VISIBLE | WS_TABSTOP, RECT{0, 0, 100, 20}, CWnd::FromHandle(m_parent), 7));
    slider.SetRange(0, 100);
    slider.SetPageSize(25);
    slider.SetLineSize(3);
    slider.SetPos(50);
    SetFocus(slider.m_hWnd);
    struct Case {
        const char* what;
        UINT key;
        int code;
        int position;
    };
    // Each row starts where the last one ended: 50, then 47 and 44 by the line size of 3, back up
    // to 50, then 25 and 0 by the page size of 25. Down at 100 does not move but still tells the
    // parent, whereas a combo at its end stays silent.
    const Case cases[] = {
        {"Left", VK_LEFT, TB_LINEUP, 47},      {"Up", VK_UP, TB_LINEUP, 44},
        {"Right", VK_RIGHT, TB_LINEDOWN, 47},  {"Down", VK_DOWN, TB_LINEDOWN, 50},
        {"Page Up", VK_PRIOR, TB_PAGEUP, 25},  {"Page Up, clamped", VK_PRIOR, TB_PAGEUP, 0},
        {"Page Down", VK_NEXT, TB_PAGEDOWN, 25}, {"End", VK_END, TB_BOTTOM, 100},
        {"Down, clamped", VK_DOWN, TB_LINEDOWN, 100}, {"Home", VK_HOME, TB_TOP, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Clear();
        Press(c.key);
        EXPECT_EQ(g_notices, (std::vector<Notice>{{WM_HSCROLL, c.code}, {WM_HSCROLL, TB_ENDTRACK}}));
        EXPECT_EQ(g_positions, (std::vector<int>{c.position, c.position})) << "moved before the parent is told";
    }
    Clear();
    // Two presses without a release imitate a key held down. Home had left the slider at 0, so two
    // lines of 3 bring it to 6.
    kelm::ui::InjectKey(VK_RIGHT, 0, {}, kelm::ui::KeyAction::Down);
    kelm::ui::InjectKey(VK_RIGHT, 0, {}, kelm::ui::KeyAction::Down);
    kelm::uitest::PumpAll();
    EXPECT_EQ(g_notices, (std::vector<Notice>{{WM_HSCROLL, TB_LINEDOWN}, {WM_HSCROLL, TB_LINEDOWN}}))
        << "a held key repeats without ending the track";
    kelm::ui::InjectKey(VK_RIGHT, 0, {}, kelm::ui::KeyAction::Up);
    kelm::uitest::PumpAll();
    // The release only ends the track. The position stays at 6, so the key-up must not move the
    // slider again.
    EXPECT_EQ(g_notices.back(), (Notice{WM_HSCROLL, TB_ENDTRACK}));
    EXPECT_EQ(slider.GetPos(), 6);

    Clear();
    EnableWindow(slider.m_hWnd, FALSE);
    Press(VK_END);
    EXPECT_TRUE(g_notices.empty()) << "disabled, it takes no keys";
    EXPECT_EQ(slider.GetPos(), 6);

    const HWND vertical = CreateWindowExA(0, TRACKBAR_CLASSA, "", WS_CHILD | WS_VISIBLE | TBS_VERT, 0, 30, 20, 100,
                                          m_parent, nullptr, nullptr, nullptr);
    SetFocus(vertical);
    Clear();
    Press(VK_DOWN);
    // Only the message differs from a horizontal slider: Down gives the same TB_LINEDOWN code, but
    // as WM_VSCROLL.
    EXPECT_EQ(g_notices, (std::vector<Notice>{{WM_VSCROLL, TB_LINEDOWN}, {WM_VSCROLL, TB_ENDTRACK}}));
}

TEST_F(ComboTrackbarTest, ASliderTakesTheVoiceRangesAndRefusesAReversedOne)
{
    CSliderCtrl slider;
    ASSERT_TRUE(slider.Create(WS_CHILD, RECT{0, 0, 100, 20}, CWnd::FromHandle(m_parent), 7));
    struct Probe {
        const char* what;
        int minimum, maximum, current;
    };
    // The voice dialog's probes: each range, its position and a page of a tenth of it.
    const Probe probes[] = {{"pitch", 0, 0xFFFF, 0x8000}, {"volume", 0, 100, 80}, {"a range above the old one", 200, 300, 250},
                            {"one below it", -50, -10, -20}};
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.what);
        // Going from 0..100 to 200..300, the new minimum lies above the old maximum. Going on to
        // -50..-10, the new maximum lies below the old minimum. Both ends have to arrive in either
        // direction, although a single end that crosses the other is refused further down.
        slider.SetRange(p.minimum, p.maximum, TRUE);
        slider.SetPos(p.current);
        slider.SetPageSize((p.maximum - p.minimum) / 10);
        int minimum = 0, maximum = 0;
        slider.GetRange(minimum, maximum);
        EXPECT_EQ(minimum, p.minimum);
        EXPECT_EQ(maximum, p.maximum);
        // 0x8000 has to come back as 32768. Cut to a signed 16-bit value it would turn negative.
        EXPECT_EQ(slider.GetPos(), p.current);
        // The division drops the remainder: the pitch range gives 65535 / 10 = 6553, and -50 to
        // -10 gives 40 / 10 = 4.
        EXPECT_EQ(slider.GetPageSize(), (p.maximum - p.minimum) / 10);
    }
    slider.SetRange(0, 100);
    slider.SetPos(80);
    struct Change {
        const char* what;
        UINT message;
        LPARAM lParam;
        int minimum, maximum, position;
    };
    // The rows share one slider. The refused changes leave 0..100 and 80 as they were, then the
    // maximum of 60 pulls the position down to 60. MAKELPARAM puts the minimum in the low word and
    // the maximum in the high word, so (50, 10) is reversed, and the -5 has to be read back as a
    // signed 16-bit number.
    const Change changes[] = {
        {"a minimum past the maximum is refused", TBM_SETRANGEMIN, 101, 0, 100, 80},
        {"a maximum below the minimum is refused", TBM_SETRANGEMAX, -1, 0, 100, 80},
        {"a reversed 16-bit range is refused", TBM_SETRANGE, MAKELPARAM(50, 10), 0, 100, 80},
        {"a narrower range clamps the position", TBM_SETRANGEMAX, 60, 0, 60, 60},
        {"a position above the range is clamped", TBM_SETPOS, 1000, 0, 60, 60},
        {"one below it too", TBM_SETPOS, -1000, 0, 60, 0},
        {"a 16-bit range", TBM_SETRANGE, MAKELPARAM(-5, 5), -5, 5, 0},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        // For the range messages TRUE asks for a redraw, and for TBM_SETPOS it makes the slider
        // show the new position, so one value suits every row.
        SendMessageA(slider.m_hWnd, c.message, TRUE, c.lParam);
        EXPECT_EQ(slider.GetRangeMin(), c.minimum);
        EXPECT_EQ(slider.GetRangeMax(), c.maximum);
        EXPECT_EQ(slider.GetPos(), c.position);
    }
}

}  // namespace
