// The terminal's cells: text, wide characters and clipping, and a dialog of every control
// kind drawn as text with the cursor on the focused control.
#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "platform/ui/WinUI.h"
#include "platform/ui/terminal/CellScreen.h"

namespace {

using kelm::ui::terminal::CellScreen;

std::string Cp932(const char* utf8) { return kelm::platform::Utf8ToCp932(utf8); }

TEST(CellScreenTest, WideCharactersTakeTwoCellsAndAreNeverCutInHalf)
{
    CellScreen screen(10, 3);
    EXPECT_EQ(screen.Put(0, 0, Cp932("表a録")), 5);
    EXPECT_EQ(screen.Row(0), "表a録");
    // Clipped at column 4: the second wide character would be cut, so it is left out.
    EXPECT_EQ(screen.Put(0, 1, Cp932("表a録"), 4), 3);
    EXPECT_EQ(screen.Row(1), "表a");
    // Past the screen's edges nothing is written.
    screen.Put(8, 2, Cp932("ab表"));
    screen.Put(-1, 2, "xyz");
    EXPECT_EQ(screen.Row(2), "yz      ab");
    screen.Box(0, 0, 10, 3, Cp932("表題"));
    EXPECT_EQ(screen.Text(), "┌─ 表題 ─┐\n│        │\n└────────┘\n");
}

TEST(CellScreenTest, ADialogIsDrawnAsABoxWithEachControlsText)
{
    const HWND dialog = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(100), nullptr, nullptr, 0);
    ASSERT_NE(dialog, nullptr);
    SetWindowPos(dialog, nullptr, 16, 16, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    SetDlgItemTextA(dialog, 1001, Cp932("abc表").c_str());
    const HWND voice = GetDlgItem(dialog, 1002);
    SendMessageA(voice, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Alice"));
    SendMessageA(voice, CB_SETCURSEL, 0, 0);
    SendDlgItemMessageA(dialog, 1003, TBM_SETRANGE, TRUE, MAKELPARAM(0, 10));
    SendDlgItemMessageA(dialog, 1003, TBM_SETPOS, TRUE, 5);
    SendDlgItemMessageA(dialog, 1004, PBM_SETPOS, 40, 0);
    CheckDlgButton(dialog, 1005, BST_CHECKED);
    SetFocus(GetDlgItem(dialog, 1001));
    SendDlgItemMessageA(dialog, 1001, EM_SETSEL, 4, 4);

    CellScreen screen(64, 14);
    kelm::ui::terminal::DrawWindow(screen, dialog);
    EXPECT_EQ(screen.Text(),
              "\n"
              "  ┌─ Open 表 ──────────────────────────────────┐\n"
              "  │                                            │\n"
              "  │Name:    abc表___________________           │\n"
              "  │         [Alice                v]           │\n"
              "  │         [---------|----------] 5           │\n"
              "  │                                            │\n"
              "  │         [#######           ] 40%           │\n"
              "  │[x] Loud      [ Play ]                      │\n"
              "  │                                            │\n"
              "  │         [<OK>]        [ Cancel ]           │\n"
              "  │                                            │\n"
              "  └────────────────────────────────────────────┘\n"
              "\n");
    // The cursor stands on the edit's caret, after the wide character; the disabled
    // owner-drawn button is dim.
    EXPECT_EQ(screen.CursorRow(), 3);
    EXPECT_EQ(screen.CursorColumn(), 17);
    EXPECT_EQ(screen.StyleAt(17, 8), kelm::ui::terminal::kDim);
    EXPECT_EQ(screen.StyleAt(3, 8), kelm::ui::terminal::kPlain);

    // The focus on the slider moves the cursor onto its thumb.
    SetFocus(GetDlgItem(dialog, 1003));
    screen.Clear();
    kelm::ui::terminal::DrawWindow(screen, dialog);
    EXPECT_EQ(screen.CursorRow(), 5);
    EXPECT_EQ(screen.CursorColumn(), 22);
    EXPECT_EQ(screen.StyleAt(12, 5), kelm::ui::terminal::kReverse);
    DestroyWindow(dialog);
}

}  // namespace
