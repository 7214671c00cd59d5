// The terminal's cells: text, wide characters and clipping, and a dialog of every control
// kind drawn as text with the cursor on the focused control.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "platform/RuntimeHelpers.h"
#include "platform/testing/TestSupport.h"
#include "platform/ui/TreeView.h"
#include "platform/ui/WinUI.h"
#include "platform/ui/terminal/CellScreen.h"

namespace {

using kelm::ui::terminal::CellScreen;

// The string literals here are UTF-8, while the window calls and CellScreen::Put take CP932, so
// non-ASCII input goes through this. Row and Text are compared with plain literals because they
// give UTF-8 back.
std::string Cp932(const char* utf8) { return kelm::platform::Utf8ToCp932(utf8); }

TEST(CellScreenTest, WideCharactersTakeTwoCellsAndAreNeverCutInHalf)
{
    CellScreen screen(10, 3);
    // Two cells for each kanji and one for the letter: 2 + 1 + 2 = 5.
    EXPECT_EQ(screen.Put(0, 0, Cp932("表a録")), 5);
    EXPECT_EQ(screen.Row(0), "表a録");
    // Clipped at column 4: the second wide character would be cut, so it is left out.
    EXPECT_EQ(screen.Put(0, 1, Cp932("表a録"), 4), 3);
    // With the limit at 4, the first two characters end at column 3 and the last would need
    // columns 3 and 4, so Put stops and gives 3. Row leaves off the blanks up to the screen's
    // width.
    EXPECT_EQ(screen.Row(1), "表a");
    // Past the screen's edges nothing is written.
    screen.Put(8, 2, Cp932("ab表"));
    // From column 8 of 10, "a" and "b" take the last two cells and the wide character falls
    // outside. Starting at -1, "x" is lost but still counts as a column, so "y" lands in column 0.
    screen.Put(-1, 2, "xyz");
    EXPECT_EQ(screen.Row(2), "yz      ab");
    // The box blanks its inside as well as drawing its edge: the text put on row 1 is gone
    // afterwards. The title takes 4 cells, and with its spaces, dashes and corners the top comes
    // to exactly 10.
    screen.Box(0, 0, 10, 3, Cp932("表題"));
    EXPECT_EQ(screen.Text(), "┌─ 表題 ─┐\n│        │\n└────────┘\n");
}

TEST(CellScreenTest, ADialogIsDrawnAsABoxWithEachControlsText)
{
    const HWND dialog = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(100), nullptr, nullptr, 0);
    ASSERT_NE(dialog, nullptr);
    // A cell stands for 8 by 16 pixels, so (16, 16) puts the dialog's corner at column 2, row 1.
    // SWP_NOSIZE keeps the template's size, and the two zeros are ignored.
    SetWindowPos(dialog, nullptr, 16, 16, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    SetDlgItemTextA(dialog, 1001, Cp932("abc表").c_str());
    const HWND voice = GetDlgItem(dialog, 1002);
    SendMessageA(voice, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Alice"));
    SendMessageA(voice, CB_SETCURSEL, 0, 0);
    // Position 5 of 0 to 10 is the middle: the track has 19 cells, so the thumb has 9 dashes on
    // either side.
    SendDlgItemMessageA(dialog, 1003, TBM_SETRANGE, TRUE, MAKELPARAM(0, 10));
    SendDlgItemMessageA(dialog, 1003, TBM_SETPOS, TRUE, 5);
    // The bar is 17 cells wide inside its brackets; 40% of that is 6.8, drawn as 6 full cells.
    SendDlgItemMessageA(dialog, 1004, PBM_SETPOS, 40, 0);
    CheckDlgButton(dialog, 1005, BST_CHECKED);
    SetFocus(GetDlgItem(dialog, 1001));
    // The caret goes after four characters, the wide one counted once, although the CP932 text is
    // five bytes long.
    SendDlgItemMessageA(dialog, 1001, EM_SETSEL, 4, 4);

    CellScreen screen(64, 14);
    kelm::ui::terminal::DrawWindow(screen, dialog);
    // Text ends each row with a newline and drops the blanks at its right, so the empty rows above
    // and below the dialog are bare newlines. The edit is filled with underscores to its width of
    // 23 cells. OK has its angle brackets while the focus is on the edit, so they do not mark the
    // focus.
    EXPECT_EQ(screen.Text(),
              "\n"
              "  ┌─ Open 表 ──────────────────────────────────┐\n"
              "  │ Name:    abc表__________________           │\n"
              "  │                                            │\n"
              "  │          [Alice               v]           │\n"
              "  │          [---------|---------] 5           │\n"
              "  │          [######           ] 40%           │\n"
              "  │                                            │\n"
              "  │ [x] Loud      [ Play ]                     │\n"
              "  │                                            │\n"
              "  │          [<OK>]        [ Cancel ]          │\n"
              "  │                                            │\n"
              "  └────────────────────────────────────────────┘\n"
              "\n");
    // The cursor stands on the edit's caret, after the wide character; the disabled
    // owner-drawn button is dim.
    EXPECT_EQ(screen.CursorRow(), 2);
    // The edit starts at column 13; three letters and one wide character take 5 cells, which gives
    // 18.
    EXPECT_EQ(screen.CursorColumn(), 18);
    // Column 18 is the opening bracket of the Play button; column 4 on the same row is the check
    // box, which is enabled and so plain.
    EXPECT_EQ(screen.StyleAt(18, 8), kelm::ui::terminal::kDim);
    EXPECT_EQ(screen.StyleAt(4, 8), kelm::ui::terminal::kPlain);

    // The focus on the slider moves the cursor onto its thumb.
    SetFocus(GetDlgItem(dialog, 1003));
    // Blank cells first, so that the checks below see the second drawing and nothing left from the
    // first.
    screen.Clear();
    kelm::ui::terminal::DrawWindow(screen, dialog);
    EXPECT_EQ(screen.CursorRow(), 5);
    // The opening bracket is at column 13 and 9 dashes follow it, so the thumb is at 13 + 1 + 9 =
    // 23.
    EXPECT_EQ(screen.CursorColumn(), 23);
    // The focused slider is reversed from its bracket on, not just at the thumb.
    EXPECT_EQ(screen.StyleAt(13, 5), kelm::ui::terminal::kReverse);
    DestroyWindow(dialog);
}

// A combo box with an edit shows the edit's text, also one that no item of its list holds.
TEST(CellScreenTest, AnEditableComboShowsItsText)
{
    const HWND dialog = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(100), nullptr, nullptr, 0);
    ASSERT_NE(dialog, nullptr);
    // Alone in the dialog: the template's own controls are hidden.
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        ShowWindow(child, SW_HIDE);
    // Made after the loop above, which would otherwise hide it too. The height of 100 includes the
    // list that drops down; the closed combo takes one row.
    const HWND combo = CreateWindowExA(0, "ComboBox", "", WS_CHILD | WS_VISIBLE | CBS_DROPDOWN, 16, 48, 160, 100,
                                       dialog, reinterpret_cast<HMENU>(2001), nullptr, nullptr);
    ASSERT_NE(combo, nullptr);
    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("iso-8859-1"));
    // The first text is also an item of the list, the second is not, so a drawing that looked the
    // text up in the list would fail on the second.
    for (const char* text : {"iso-8859-1", "utf-8"}) {
        SetWindowTextA(combo, text);
        CellScreen screen(64, 14);
        kelm::ui::terminal::DrawWindow(screen, dialog);
        // The bracket before and the space after show that the text starts at the field's left
        // edge and is followed by padding, not by other text.
        EXPECT_NE(screen.Text().find(std::string("[") + text + " "), std::string::npos) << screen.Text();
    }
    DestroyWindow(dialog);
}

/// The frame of the menu test: answers its list's texts and draws the screen each time the
/// menu loop goes idle, then leaves the loop.
std::string g_drawn;
// Counts the WM_ENTERIDLE messages since the test set it to 0. Drawing and Escapes happen on the
// first one alone, so a later idle message does not queue more Escapes.
int g_idleVisits = 0;
// Starts at a row no drawing gives, so the check fails if the menu loop never went idle.
int g_cursorRow = -1;

LRESULT CALLBACK FrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NOTIFY) {
        // Every WM_NOTIFY structure begins with an NMHDR, so the code may be read through this
        // pointer whatever the notification is; the item may be read only once the code is
        // LVN_GETDISPINFOA.
        auto* info = reinterpret_cast<NMLVDISPINFOA*>(lParam);
        if (info->hdr.code == LVN_GETDISPINFOA && (info->item.mask & LVIF_TEXT)) {
            // The first column shows the item's number counted from 1 (item 0 gives "1"), the
            // other column the same word for each row.
            const std::string text = info->item.iSubItem == 0 ? std::to_string(info->item.iItem + 1) : "Row";
            // The text is copied because it is a local string. lstrcpynA cuts it to the list's
            // buffer and keeps room for the terminating zero.
            lstrcpynA(info->item.pszText, text.c_str(), info->item.cchTextMax);
        }
        return 0;
    }
    // The menu runs its own message loop and returns to the test only when it has closed, so the
    // open popup has to be drawn from inside that loop. Idle means the loop has used up the keys
    // queued before it.
    if (message == WM_ENTERIDLE && ++g_idleVisits == 1) {
        CellScreen screen(48, 10);
        kelm::ui::terminal::DrawWindow(screen, window);
        g_drawn = screen.Text();
        g_cursorRow = screen.CursorRow();
        // Two Escapes: the first closes the popup, the second leaves the menu bar and ends the
        // menu loop.
        kelm::ui::InjectKey(VK_ESCAPE);
        kelm::ui::InjectKey(VK_ESCAPE);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

TEST(CellScreenTest, AFrameShowsItsMenuBarTheOpenPopupAndItsList)
{
    WNDCLASSA frameClass{};
    frameClass.lpfnWndProc = &FrameProc;
    frameClass.lpszClassName = "KelmScreenFrame";
    RegisterClassA(&frameClass);
    // 48 by 10 cells in pixels, the size of the screens drawn below, so the frame's box fills them
    // exactly.
    const HWND frame = CreateWindowExA(0, "KelmScreenFrame", "Book", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 48 * 8,
                                       10 * 16, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(frame, nullptr);
    SetMenu(frame, LoadMenuA(nullptr, MAKEINTRESOURCEA(200)));
    // The border and the menu bar take rows 0 and 1, so the client area starts at row 2 and a y of
    // 16 puts the list on row 3. Its 5 rows hold the header and four items.
    const HWND list = CreateWindowExA(0, "SysListView32", "", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDATA, 0,
                                      16, 40 * 8, 5 * 16, frame, reinterpret_cast<HMENU>(1000), nullptr, nullptr);
    ASSERT_NE(list, nullptr);
    LVCOLUMNA column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    // 56 pixels are 7 cells: "No." starts at column 2, after the border and the marker column, and
    // "Text" at 2 + 7 = 9.
    column.cx = 56;
    column.pszText = const_cast<LPSTR>("No.");
    SendMessageA(list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));
    column.pszText = const_cast<LPSTR>("Text");
    SendMessageA(list, LVM_INSERTCOLUMNA, 1, reinterpret_cast<LPARAM>(&column));
    // With LVS_OWNERDATA the list stores no texts; it asks FrameProc for them with
    // LVN_GETDISPINFOA.
    SendMessageA(list, LVM_SETITEMCOUNT, 1000, 0);
    SetForegroundWindow(frame);
    SetFocus(list);
    // No item is selected yet, so Down selects the first one, not the second.
    SendMessageA(list, WM_KEYDOWN, VK_DOWN, 0);

    CellScreen closed(48, 10);
    kelm::ui::terminal::DrawWindow(closed, frame);
    EXPECT_EQ(closed.Text(),
              "┌─ Book ───────────────────────────────────────┐\n"
              "│ File  Help                                   │\n"
              "│                                              │\n"
              "│ No.    Text                                  │\n"
              "│>1      Row                                   │\n"
              "│ 2      Row                                   │\n"
              "│ 3      Row                                   │\n"
              "│ 4      Row                                   │\n"
              "│                                              │\n"
              "└──────────────────────────────────────────────┘\n");
    EXPECT_EQ(closed.CursorRow(), 4);
    EXPECT_EQ(closed.StyleAt(2, 4), kelm::ui::terminal::kReverse);  // the selected row

    // Makes the next WM_ENTERIDLE the one FrameProc draws on.
    g_idleVisits = 0;
    // F10 activates the menu bar and Down opens the first popup. Both are queued here and handled
    // by the loop below.
    kelm::ui::InjectKey(VK_F10);
    kelm::ui::InjectKey(VK_DOWN);
    MSG message;
    // PeekMessageA ends the loop when the queue is empty, where GetMessageA would wait for more.
    // The whole menu session runs inside one of these dispatches.
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    // The File popup lies over the list, its first item highlighted.
    EXPECT_EQ(g_drawn,
              "┌─ Book ───────────────────────────────────────┐\n"
              "│ File  Help                                   │\n"
              "│┌──────────────────────────┐                  │\n"
              "││  Open dialog...   Ctrl+O │                  │\n"
              "││--------------------------│                  │\n"
              "││  Exit                    │                  │\n"
              "│└──────────────────────────┘                  │\n"
              "│ 4      Row                                   │\n"
              "│                                              │\n"
              "└──────────────────────────────────────────────┘\n");
    // The popup's top edge is on row 2, so its first item is on row 3.
    EXPECT_EQ(g_cursorRow, 3);
    // The keys closed the menu and not the frame, and Exit was not run.
    EXPECT_TRUE(IsWindow(frame));
    DestroyWindow(frame);
}

TEST(CellScreenTest, AFolderTreeShowsItsItemsUpToTheSelectedOneReversed)
{
    kelm::testing::TempDir temp;
    for (const char* name : {"a", "b", "c"}) std::filesystem::create_directories(temp.File(name));
    const HWND frame = CreateWindowExA(0, "Static", "", WS_POPUP | WS_VISIBLE, 0, 0, 30 * 8, 6 * 16, nullptr, nullptr,
                                       nullptr, nullptr);
    // Three rows high, fewer than the folders on the way to "b" and its neighbours can need, so
    // the tree has to scroll to show the selection.
    const HWND tree = CreateWindowExA(0, "SysTreeView32", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 30 * 8, 3 * 16,
                                      frame, reinterpret_cast<HMENU>(1), nullptr, nullptr);
    ASSERT_NE(tree, nullptr);
    ASSERT_TRUE(kelm::ui::FolderTreeSelect(tree, kelm::platform::Utf8ToCp932(temp.File("b"))));
    SetFocus(tree);
    CellScreen screen(30, 6);
    kelm::ui::terminal::DrawWindow(screen, frame);
    // The window's border takes the first row and column. Three rows fit: the test folder,
    // "a", and the selected "b" last.
    const std::string indent(2 * kelm::ui::FolderTreeSelection(tree).size(), ' ');
    // Each level of the selected path indents by two cells, and the border adds one. The temporary
    // folder must not be nested so deep that the names leave the 30 columns.
    const int column = 1 + static_cast<int>(indent.size());
    // rfind from position 0 giving 0 means "starts with". The space after the name rules out a
    // longer name.
    EXPECT_EQ(screen.Row(2).rfind("│" + indent + "-a ", 0), 0u) << screen.Text();
    EXPECT_EQ(screen.Row(3).rfind("│" + indent + "-b ", 0), 0u) << screen.Text();
    EXPECT_EQ(screen.StyleAt(column, 3), kelm::ui::terminal::kReverse);
    EXPECT_EQ(screen.StyleAt(column, 2), kelm::ui::terminal::kPlain);
    EXPECT_EQ(screen.CursorRow(), 3);
    DestroyWindow(frame);
}

TEST(CellScreenTest, AColourIsTheNearestOfTheTerminalsEight)
{
    // The number is a sum: red 1, green 2, blue 4, so yellow is 1 + 2 = 3. The last three cases
    // show where a component starts to count: 128 does, 127 does not.
    const struct {
        DWORD colorRef;
        short expected;
    } cases[] = {
        {RGB(0, 0, 0), 0},       {RGB(255, 0, 0), 1},     {RGB(0, 255, 0), 2},   {RGB(255, 255, 0), 3},
        {RGB(0, 0, 255), 4},     {RGB(255, 0, 255), 5},   {RGB(0, 255, 255), 6}, {RGB(255, 255, 255), 7},
        {RGB(128, 0, 0), 1},     {RGB(127, 127, 127), 0}, {RGB(192, 192, 192), 7},
    };
    // A failure prints the COLORREF in hex, with blue in the high byte and red in the low one:
    // pure red reads "ff".
    for (const auto& test : cases)
        EXPECT_EQ(kelm::ui::terminal::NearestTerminalColor(test.colorRef), test.expected) << std::hex << test.colorRef;
}

/// The colours of the colour test's dialog: the name label red on blue, the edit yellow on
/// the window colour, the rest left alone.
INT_PTR CALLBACK ColouringDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The control uses the brush after this procedure has returned, so it must outlive the
    // message. As a static it is made once, not at each drawing.
    static const HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    const auto dc = reinterpret_cast<HDC>(wParam);
    const auto control = reinterpret_cast<HWND>(lParam);
    // Other static controls send this message too, so the label is picked out by its handle; the
    // rest get FALSE, which leaves them their default colours.
    if (message == WM_CTLCOLORSTATIC && control == GetDlgItem(dialog, 1000)) {
        SetTextColor(dc, RGB(255, 0, 0));
        SetBkColor(dc, RGB(0, 0, 255));
        return reinterpret_cast<INT_PTR>(blue);
    }
    if (message == WM_CTLCOLOREDIT) {
        SetTextColor(dc, RGB(255, 255, 0));
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_WINDOW));
    }
    return FALSE;
}

/// Sets high contrast for one scope.
class ScopedHighContrast {
public:
    // The setting belongs to the whole window layer, not to one window, so it is tied to a scope
    // and cannot leak into the tests that follow.
    ScopedHighContrast()
    {
        HIGHCONTRASTA on{sizeof(HIGHCONTRASTA), HCF_HIGHCONTRASTON, nullptr};
        SystemParametersInfoA(SPI_SETHIGHCONTRAST, sizeof on, &on, 0);
    }
    // Switches high contrast off without looking at what was set before, so two of these scopes
    // must not be nested.
    ~ScopedHighContrast()
    {
        HIGHCONTRASTA off{sizeof(HIGHCONTRASTA), 0, nullptr};
        SystemParametersInfoA(SPI_SETHIGHCONTRAST, sizeof off, &off, 0);
    }
};

TEST(CellScreenTest, ControlsShowTheColoursTheirParentChoseAndHighContrastShowsBlackAndWhite)
{
    const HWND dialog = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(100), nullptr, &ColouringDialog, 0);
    ASSERT_NE(dialog, nullptr);
    SetWindowPos(dialog, nullptr, 16, 16, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    CellScreen screen(64, 14);
    kelm::ui::terminal::DrawWindow(screen, dialog);
    // "Name:" on row 2 from column 4; the edit from column 13; OK on row 10.
    const auto colours = [&](int column, int row) {
        // Holds the screen by reference, so the same lambda reads the second drawing as well.
        return std::make_pair(screen.ForegroundAt(column, row), screen.BackgroundAt(column, row));
    };
    using Pair = std::pair<short, short>;
    const short none = kelm::ui::terminal::kDefaultColor;
    EXPECT_EQ(colours(4, 2), (Pair{1, 4}));
    // The window colour as background comes out as the terminal's own, not as one of the eight
    // colours.
    EXPECT_EQ(colours(13, 2), (Pair{3, none}));
    EXPECT_EQ(colours(13, 10), (Pair{none, none}));
    EXPECT_EQ(colours(3, 1), (Pair{none, none}));  // the box

    {
        // The dialog is not made again: the setting is looked at when it is drawn, and it wins
        // over the colours ColouringDialog still answers with.
        ScopedHighContrast contrast;
        screen.Clear();
        kelm::ui::terminal::DrawWindow(screen, dialog);
        // Here a Pair is a column and a row. The places are the four checked above, and each must
        // now be white on black (7 on 0), even the box and the label.
        for (const auto& [column, row] : {Pair{4, 2}, Pair{13, 2}, Pair{13, 10}, Pair{3, 1}})
            EXPECT_EQ(colours(column, row), (Pair{7, 0})) << column << "," << row;
    }
    DestroyWindow(dialog);
}

TEST(CellScreenTest, ADroppedComboShowsItsListOverTheControlsBelowWithTheSelectionLit)
{
    const HWND dialog = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(100), nullptr, nullptr, 0);
    ASSERT_NE(dialog, nullptr);
    SetWindowPos(dialog, nullptr, 16, 16, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    const HWND voice = GetDlgItem(dialog, 1002);
    for (int item = 1; item <= 10; ++item)
        SendMessageA(voice, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(("Voice " + std::to_string(item)).c_str()));
    // Items count from 0, so 9 is "Voice 10".
    SendMessageA(voice, CB_SETCURSEL, 9, 0);
    SetFocus(voice);
    SendMessageA(voice, CB_SHOWDROPDOWN, TRUE, 0);
    // Two rows more than the other dialog tests use: the list's bottom edge is on row 14, below
    // the dialog's own at row 12.
    CellScreen screen(64, 16);
    kelm::ui::terminal::DrawWindow(screen, dialog);
    // Eight rows at most, scrolled so the selection shows; the list covers the slider and
    // the rest below the combo.
    const std::string text = screen.Text();
    // With the tenth item last of eight rows, the first one shown is 10 - 8 + 1 = 3. The lone
    // bracket on row 10 is the end of the Cancel button, which reaches one cell past the list.
    EXPECT_EQ(text,
              "\n"
              "  ┌─ Open 表 ──────────────────────────────────┐\n"
              "  │ Name:    _______________________           │\n"
              "  │                                            │\n"
              "  │          [Voice 10            v]           │\n"
              "  │          ┌─────────────────────┐           │\n"
              "  │          │Voice 3              │           │\n"
              "  │          │Voice 4              │           │\n"
              "  │ [ ] Loud │Voice 5              │           │\n"
              "  │          │Voice 6              │           │\n"
              "  │          │Voice 7              │]          │\n"
              "  │          │Voice 8              │           │\n"
              "  └──────────│Voice 9              │───────────┘\n"
              "             │Voice 10             │\n"
              "             └─────────────────────┘\n"
              "\n");
    EXPECT_EQ(text.find("Voice 2 "), std::string::npos) << text;
    // The list's top edge is on row 5, so its eighth item is on row 5 + 8 = 13.
    EXPECT_EQ(screen.CursorRow(), 13);
    EXPECT_EQ(screen.CursorColumn(), 14);
    EXPECT_EQ(screen.StyleAt(14, 13), kelm::ui::terminal::kReverse);
    EXPECT_EQ(screen.StyleAt(14, 12), kelm::ui::terminal::kPlain);

    // Closed again, the controls below show.
    SendMessageA(voice, CB_SHOWDROPDOWN, FALSE, 0);
    // Rows 13 and 14 held the end of the list outside the dialog, where drawing the dialog puts
    // nothing in its place.
    screen.Clear();
    kelm::ui::terminal::DrawWindow(screen, dialog);
    EXPECT_EQ(screen.Text().find("Voice 3"), std::string::npos);
    // The progress bar was under the list and was given no position, so it shows 0%.
    EXPECT_NE(screen.Text().find("] 0%"), std::string::npos);
    DestroyWindow(dialog);
}

TEST(CellScreenTest, TheFocusedControlsTooltipStandsUnderItAndTheCursorStaysOnTheControl)
{
    const HWND dialog = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(100), nullptr, nullptr, 0);
    ASSERT_NE(dialog, nullptr);
    SetWindowPos(dialog, nullptr, 16, 16, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    SetFocus(GetDlgItem(dialog, 1001));
    CellScreen screen(64, 14);
    kelm::ui::terminal::DrawWindow(screen, dialog, Cp932("名前を入力"));
    EXPECT_EQ(screen.Row(3), "  │           名前を入力                       │");
    // The reversed block starts at column 13, the edit's left edge, and has a blank before the
    // text, which starts at column 14.
    EXPECT_EQ(screen.StyleAt(13, 3), kelm::ui::terminal::kReverse);
    EXPECT_EQ(screen.StyleAt(12, 3), kelm::ui::terminal::kPlain);
    EXPECT_EQ(screen.CursorRow(), 2);
    EXPECT_EQ(screen.CursorColumn(), 13);
    DestroyWindow(dialog);
}

}  // namespace

namespace {

TEST(CellScreenTest, AListBoxShowsTheRowsAroundItsSelectionCutAtItsEdgeAndAnUpDownItsArrows)
{
    const HWND frame = CreateWindowExA(0, "Static", "", WS_POPUP | WS_VISIBLE, 0, 0, 30 * 8, 7 * 16, nullptr, nullptr,
                                       nullptr, nullptr);
    const HWND list = CreateWindowExA(0, "ListBox", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 12 * 8, 3 * 16, frame,
                                      reinterpret_cast<HMENU>(1), nullptr, nullptr);
    const HWND spin = CreateWindowExA(0, "msctls_updown32", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 15 * 8, 0, 2 * 8, 16,
                                      frame, reinterpret_cast<HMENU>(2), nullptr, nullptr);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(spin, nullptr);
    for (const char* item : {"zero", "one", "two", "three", "four and a long tail", "five"})
        SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    // Item 4 of six, in a list three rows high, must scroll "zero" and "one" out so that it shows
    // on the last row.
    SendMessageA(list, LB_SETCURSEL, 4, 0);
    SetFocus(list);
    CellScreen screen(30, 7);
    kelm::ui::terminal::DrawWindow(screen, frame);
    const std::string text = screen.Text();
    EXPECT_EQ(text.find("one"), std::string::npos) << text;
    // Finds whether the list starts on row 1 or row 2; the checks below count from there.
    const int two = screen.Row(2).find("two") != std::string::npos ? 2 : 1;
    EXPECT_EQ(screen.Row(two).rfind("│two", 0), 0u) << text;
    // The list is 12 cells wide and "four and a l" is exactly 12 characters; the blank after it
    // shows that nothing runs past the edge.
    EXPECT_EQ(screen.Row(two + 2).rfind("│four and a l ", 0), 0u) << "cut at the list's edge\n" << text;
    // The up-down has the same top as the list, so its arrows are on the list's first row.
    EXPECT_NE(screen.Row(two).find("^v"), std::string::npos) << text;
    EXPECT_EQ(screen.StyleAt(1, two + 2), kelm::ui::terminal::kReverse);
    EXPECT_EQ(screen.StyleAt(1, two + 1), kelm::ui::terminal::kPlain);
    EXPECT_EQ(screen.CursorRow(), two + 2);
    EXPECT_EQ(screen.CursorColumn(), 1);
    DestroyWindow(frame);
}

}  // namespace
