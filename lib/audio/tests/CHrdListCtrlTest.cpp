// The list whose Ctrl+click and Ctrl+Up/Down start a new selection: driven by injected keys
// and clicks over a 12-row owner-data list.
#include "lib/audio/CHrdListCtrl.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/ui/WinUI.h"

namespace {

// SetUp sizes the list window and its item count from this, and the case table relies on the last
// row being 11, so changing the count means changing that case too.
constexpr int kRows = 12;

class CHrdListCtrlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_parent = CreateWindowExA(0, "Static", "", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 400, 400, nullptr, nullptr,
                                   nullptr, nullptr);
        ASSERT_NE(m_parent, nullptr);
        SetForegroundWindow(m_parent);
        m_rowHeight = kelm::ui::SystemFontCell().height;
        ASSERT_TRUE(m_list.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS,
                                  RECT{0, 0, 300, kRows * m_rowHeight}, CWnd::FromHandle(m_parent), 1000));
        m_list.InsertColumn(0, "Phrase", LVCFMT_RIGHT, 75);
        m_list.SetItemCountEx(kRows);
        // InjectKey is given no window, unlike InjectMouse, so the key cases depend on the list
        // holding the keyboard focus.
        m_list.SetFocus();
    }
    void TearDown() override
    {
        // The child goes before its parent, and the final Pump drains what both leave in the queue
        // so that the next test starts with none of it.
        m_list.DestroyWindow();
        DestroyWindow(m_parent);
        Pump();
    }
    static void Pump()
    {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
    void Select(std::initializer_list<int> rows, int focus)
    {
        // Index -1 addresses the whole list, so nothing selected or focused by the previous case
        // survives. A focus of -1 then leaves no row focused.
        m_list.SetItemState(-1, 0, LVIS_SELECTED | LVIS_FOCUSED);
        for (int row : rows) m_list.SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
        if (focus >= 0) m_list.SetItemState(focus, LVIS_FOCUSED, LVIS_FOCUSED);
    }
    std::string Selected() const
    {
        std::string text;
        // LVNI_SELECTED searches after the given index, so starting at -1 includes row 0. Rows 5
        // and 6 come out as "5,6", no selection as an empty string.
        for (int row = m_list.GetNextItem(-1, LVNI_SELECTED); row >= 0; row = m_list.GetNextItem(row, LVNI_SELECTED))
            text += (text.empty() ? "" : ",") + std::to_string(row);
        return text;
    }
    void CtrlClick(int row)
    {
        // Ctrl is held around both mouse messages and let go before Pump, so it cannot stay down
        // for the next case.
        kelm::ui::InjectKey(VK_CONTROL, 0, {}, kelm::ui::KeyAction::Down);
        kelm::ui::InjectMouse(m_list.m_hWnd, WM_LBUTTONDOWN, 10, row * m_rowHeight + 1);
        kelm::ui::InjectMouse(m_list.m_hWnd, WM_LBUTTONUP, 10, row * m_rowHeight + 1);
        kelm::ui::InjectKey(VK_CONTROL, 0, {}, kelm::ui::KeyAction::Up);
        Pump();
    }

    HWND m_parent = nullptr;
    CHrdListCtrl m_list;
    int m_rowHeight = 0;
};

TEST_F(CHrdListCtrlTest, CtrlKeysAndCtrlClickStartANewSelection)
{
    struct Case {
        const char* what;
        std::initializer_list<int> selected;
        int focus;
        UINT key;  // 0: a Ctrl+click on `clicked`
        int clicked;
        const char* selectedAfter;
        int focusAfter;
    };
    // Adding 0x1000 to a key code marks a press without Ctrl. A key of 0 leaves the keyboard out
    // and clicks the row in the next column.
    const Case cases[] = {
        {"Ctrl+click clears the selection first", {2, 3, 4}, 4, 0, 7, "7", 7},
        {"Ctrl+click on a row already selected keeps it alone", {2, 3, 4}, 4, 0, 3, "3", 3},
        {"Ctrl+Down selects the row below alone", {2, 3, 4}, 4, VK_DOWN, 0, "5", 5},
        {"Ctrl+Up selects the row above alone", {5, 6}, 6, VK_UP, 0, "5", 5},
        {"Ctrl+Up on the first row selects it", {0, 1}, 0, VK_UP, 0, "0", 0},
        {"Ctrl+Down on the last row selects it", {9, 10, 11}, 11, VK_DOWN, 0, "11", 11},
        {"Ctrl+Down with no focused row selects nothing", {3}, -1, VK_DOWN, 0, "", 0},
        {"Ctrl+Up with no focused row selects nothing", {3}, -1, VK_UP, 0, "", 0},
        {"Down without Ctrl is the list's own", {2, 3}, 3, VK_DOWN + 0x1000, 0, "4", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Select(c.selected, c.focus);
        if (c.key == 0) {
            CtrlClick(c.clicked);
        } else {
            const bool control = c.key < 0x1000;
            // The mask takes the marker off again: 0x1028 becomes 0x28, VK_DOWN, sent with no
            // modifier, while a plain 0x28 is sent with Ctrl.
            kelm::ui::InjectKey(c.key & 0xFFF, control ? UINT{kelm::ui::kControl} : 0u);
            Pump();
        }
        EXPECT_EQ(Selected(), c.selectedAfter);
        // Focus is checked apart from selection because they can differ: with no row focused
        // beforehand, Ctrl+Down leaves row 0 focused but nothing selected.
        EXPECT_EQ(m_list.GetNextItem(-1, LVNI_FOCUSED), c.focusAfter);
    }
}

}  // namespace
