// A two-page property sheet from test templates, run modally and driven by keys from the
// modal loop's idle moments: which page shows, what each page was told, in order, and what
// DoModal gives.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "data/framework_ids.h"
#include "platform/ui/WinUI.h"
#include "platform/ui/tests/UiTestSupport.h"

namespace {

// Both pages write to this one list, so it also shows the order of calls between them.
std::vector<std::string> g_told;

/// A page noting each call, which may refuse to be left or applied once.
class CNotingPage : public CPropertyPage {
public:
    CNotingPage(UINT templateId, std::string name) : CPropertyPage(templateId), m_name(std::move(name)) {}
    BOOL OnSetActive() override
    {
        g_told.push_back(m_name + ":setactive");
        return CPropertyPage::OnSetActive();
    }
    BOOL OnKillActive() override
    {
        g_told.push_back(m_name + (m_refuseLeave ? ":killactive refused" : ":killactive"));
        // The refusal lasts until the test clears the flag, unlike the one in OnApply, which
        // clears itself.
        return m_refuseLeave ? FALSE : CPropertyPage::OnKillActive();
    }
    BOOL OnApply() override
    {
        g_told.push_back(m_name + (m_refuseApply ? ":apply refused" : ":apply"));
        // The exchange resets the flag as it reads it, so the first OK is refused and the next one
        // goes through.
        return std::exchange(m_refuseApply, false) ? FALSE : CPropertyPage::OnApply();
    }
    void OnReset() override { g_told.push_back(m_name + ":reset"); }
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override
    {
        // For a message from a control, lParam is the control's window; it is 0 for a menu
        // command.
        if (lParam == 0) g_told.push_back(m_name + ":command " + std::to_string(LOWORD(wParam)));  // menus only
        return CPropertyPage::OnCommand(wParam, lParam);
    }
    bool m_refuseLeave = false;
    bool m_refuseApply = false;

private:
    std::string m_name;
};

// The row is read as the tab control's text, in which the active page stands in brackets, as in
// "[Words]  Convert ".
std::string TabRow(HWND sheet)
{
    char text[256] = {};
    GetDlgItemTextA(sheet, AFX_IDC_TAB_CONTROL, text, sizeof text);
    return text;
}

class PropertySheetTest : public kelm::uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        g_told.clear();
    }
    // The sheet is given pointers to these pages. As members of the fixture they outlive a sheet
    // declared in a test body.
    CNotingPage m_words{IDD_PAGE_WORDS, "words"};
    CNotingPage m_convert{IDD_PAGE_CONVERT, "convert"};
};

TEST_F(PropertySheetTest, CtrlTabSwitchesPagesOkAppliesEachVisitedPageAndThePageMenuReachesItsPage)
{
    CPropertySheet sheet("Dictionary");
    sheet.AddPage(&m_words);
    sheet.AddPage(&m_convert);
    // Makes a script step that queues one key. The sheet handles it before the step that follows,
    // which can then check the effect.
    const auto key = [](UINT virtualKey, UINT modifiers = 0) {
        return [=](HWND) { kelm::ui::InjectKey(virtualKey, modifiers); };
    };
    // Makes a step that compares the calls noted so far and then clears them, so each list holds
    // only what happened since the check before it.
    const auto expect = [&](std::vector<std::string> told, int active, std::string row) {
        return [&sheet, told = std::move(told), active, row = std::move(row)](HWND dialog) {
            EXPECT_EQ(g_told, told);
            g_told.clear();
            EXPECT_EQ(sheet.GetActiveIndex(), active);
            EXPECT_EQ(TabRow(dialog), row);
            CPropertyPage* page = sheet.GetActivePage();
            ASSERT_NE(page, nullptr);
            EXPECT_TRUE(IsWindowVisible(page->GetSafeHwnd()));
            EXPECT_TRUE(IsChild(page->GetSafeHwnd(), GetFocus())) << "the focus is on the page";
        };
    };
    kelm::uitest::ModalScript script({
        [&](HWND dialog) {
            char caption[64] = {};
            GetWindowTextA(dialog, caption, sizeof caption);
            EXPECT_STREQ(caption, "Dictionary");
            EXPECT_NE(GetMenu(dialog), nullptr) << "the words page's menu";
            EXPECT_EQ(GetDlgItem(m_words.GetSafeHwnd(), IDC_PAGE_WORD), GetFocus());
            EXPECT_EQ(m_convert.GetSafeHwnd(), nullptr) << "a page is made when first shown";
        },
        expect({"words:setactive"}, 0, "[Words]  Convert "),
        // The menu loop tells the sheet; the command reaches the page.
        [](HWND dialog) { PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(ID_PAGE_CUT, 0), 0); },
        expect({"words:command 40001"}, 0, "[Words]  Convert "),
        [&](HWND dialog) {
            // With the flag set, Ctrl+Tab asks the words page, gets a refusal and changes nothing:
            // no setactive follows and the tab row stays the same.
            m_words.m_refuseLeave = true;
            kelm::ui::InjectKey(VK_TAB, kelm::ui::kControl);
        },
        expect({"words:killactive refused"}, 0, "[Words]  Convert "),
        [&](HWND) {
            m_words.m_refuseLeave = false;
            kelm::ui::InjectKey(VK_TAB, kelm::ui::kControl);
        },
        expect({"words:killactive", "convert:setactive"}, 1, " Words  [Convert]"),
        [](HWND dialog) { EXPECT_EQ(GetMenu(dialog), nullptr) << "the convert page has no menu"; },
        key(VK_NEXT, kelm::ui::kControl),
        expect({"convert:killactive", "words:setactive"}, 0, "[Words]  Convert "),
        key(VK_TAB, kelm::ui::kControl | kelm::ui::kShift),
        expect({"words:killactive", "convert:setactive"}, 1, " Words  [Convert]"),
        // OK: a page refusing its apply keeps the sheet open on that page.
        [&](HWND) {
            m_words.m_refuseApply = true;
            // OK is pressed on the convert page. That page is asked to be left, then the pages are
            // applied in order. Words refuses, so convert is not applied, and the sheet switches
            // to words, which asks convert a second time.
            kelm::ui::InjectKey(VK_RETURN);
        },
        expect({"convert:killactive", "words:apply refused", "convert:killactive", "words:setactive"}, 0,
               "[Words]  Convert "),
        key(VK_RETURN),
    });
    // Blocks until the sheet closes, so the whole script has to be in place before this call.
    EXPECT_EQ(sheet.DoModal(), IDOK);
    // These are the calls after the last check in the script: the second Enter asks the active
    // page, words, and then applies both pages, since both have been shown.
    EXPECT_EQ(g_told, (std::vector<std::string>{"words:killactive", "words:apply", "convert:apply"}));
    EXPECT_EQ(m_words.GetSafeHwnd(), nullptr);
    EXPECT_EQ(sheet.GetSafeHwnd(), nullptr);
}

TEST_F(PropertySheetTest, EscapeGivesCancelAndResetsOnlyTheVisitedPages)
{
    CPropertySheet sheet("Dictionary");
    sheet.AddPage(&m_words);
    sheet.AddPage(&m_convert);
    // Chosen before the run, so the sheet opens on convert. Words is never shown and therefore
    // gets no reset.
    sheet.SetActivePage(1);
    kelm::uitest::ModalScript script({[](HWND) { kelm::ui::InjectKey(VK_ESCAPE); }});
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    EXPECT_EQ(g_told, (std::vector<std::string>{"convert:setactive", "convert:reset"}));
}

TEST_F(PropertySheetTest, APageWithoutItsTemplateOrNoPageAtAllGivesMinusOne)
{
    CNotingPage missing{IDD_PAGE_MISSING, "missing"};
    CPropertySheet sheet("Dictionary");
    EXPECT_EQ(sheet.DoModal(), -1) << "no page";
    // The good page comes first on purpose: the sheet has to fail without activating it, which the
    // empty list below confirms.
    sheet.AddPage(&m_words);
    sheet.AddPage(&missing);
    EXPECT_EQ(sheet.DoModal(), -1);
    EXPECT_TRUE(g_told.empty());
    EXPECT_EQ(m_words.GetSafeHwnd(), nullptr);
}

}  // namespace
