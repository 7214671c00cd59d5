// The large-text scaler over a fixture dialog made from the fixture plug-in: at each size
// the dialog and its controls grow by the text heights, long texts grow to fit inside the
// dialog, edits keep their scaled size, a combo box's own edit is moved once, and the
// largest size stays on the work area.
#include "app/speakui/CDialogFont.h"

#include <string>

#include <gtest/gtest.h>

#include "app/speakui/tests/data/fixture_ids.h"
#include "platform/Module.h"
#include "platform/RuntimeHelpers.h"
#include "platform/res/Resource.h"
#include "platform/ui/CDialog.h"
#include "platform/ui/Font.h"
#include "platform/ui/SystemParameters.h"

namespace {

RECT WindowRect(HWND window)
{
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
}
RECT ClientRect(HWND window)
{
    RECT rect{};
    GetClientRect(window, &rect);
    return rect;
}
int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }
bool Inside(const RECT& inner, const RECT& outer)
{
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

/// A child's client area in its parent's coordinates.
RECT ClientInParent(HWND child)
{
    RECT rect = ClientRect(child);
    MapWindowPoints(child, GetParent(child), reinterpret_cast<LPPOINT>(&rect), 2);
    return rect;
}
/// The width of `rect` with both edges scaled, as the scaler moves them.
int ScaledWidth(const RECT& rect, int numerator, int denominator)
{
    return MulDiv(rect.right, numerator, denominator) - MulDiv(rect.left, numerator, denominator);
}

LOGFONTA FontOf(HWND window)
{
    LOGFONTA font{};
    GetObjectA(reinterpret_cast<HFONT>(SendMessageA(window, WM_GETFONT, 0, 0)), sizeof font, &font);
    return font;
}

/// The fixture dialog, made modeless from the fixture plug-in; the message font and the
/// work area set for the test and put back afterwards.
class ScaleFixture {
public:
    explicit ScaleFixture(RECT workArea = {0, 0, 4000, 3000})
    {
        m_plugin = LoadLibraryA(KELM_KVR_DIALOGS);
        EXPECT_NE(m_plugin, nullptr);
        m_oldMetrics.cbSize = sizeof m_oldMetrics;
        SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof m_oldMetrics, &m_oldMetrics, 0);
        SystemParametersInfoA(SPI_GETWORKAREA, 0, &m_oldWork, 0);
        SystemParametersInfoA(SPI_SETWORKAREA, 0, &workArea, 0);
        const HINSTANCE program = AfxGetResourceHandle();
        AfxSetResourceHandle(m_plugin);
        EXPECT_TRUE(dialog.Create(IDD_FIXTURE_SCALE));
        AfxSetResourceHandle(program);
        // The message font is the template's own.
        NONCLIENTMETRICSA metrics = m_oldMetrics;
        metrics.lfMessageFont = FontOf(dialog);
        SystemParametersInfoA(SPI_SETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    }
    ~ScaleFixture()
    {
        dialog.DestroyWindow();
        SystemParametersInfoA(SPI_SETNONCLIENTMETRICS, sizeof m_oldMetrics, &m_oldMetrics, 0);
        SystemParametersInfoA(SPI_SETWORKAREA, 0, &m_oldWork, 0);
        if (m_plugin) FreeLibrary(m_plugin);
    }
    HWND Item(int id) const { return GetDlgItem(dialog, id); }

    CDialog dialog;

private:
    HMODULE m_plugin = nullptr;
    NONCLIENTMETRICSA m_oldMetrics{};
    RECT m_oldWork{};
};

/// The width of `text` in the window's font.
int TextWidth(HWND window, const std::string& text)
{
    const HDC dc = GetDC(window);
    const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(window, WM_GETFONT, 0, 0)));
    RECT rect{0, 0, 0, 0};
    DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &rect, DT_CALCRECT | DT_SINGLELINE);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    return Width(rect);
}

TEST(CDialogFontTest, EachSizeScalesTheDialogAndItsControls)
{
    for (const int percent : {100, 150, 200, 250}) {
        SCOPED_TRACE(percent);
        ScaleFixture f;
        const RECT client = ClientRect(f.dialog);
        const RECT window = WindowRect(f.dialog);
        const RECT edit = ClientInParent(f.Item(IDC_FIXTURE_EDIT));
        const RECT shortText = ClientInParent(f.Item(IDC_FIXTURE_SHORT));

        CDialogFont font;
        font.Apply(f.dialog, percent);
        const int newHeight = font.GetNewHeight(), oldHeight = font.GetOldHeight();
        ASSERT_GT(oldHeight, 0);
        if (percent == 100) {
            // The template's own font: the layout stays, one pixel more each way.
            EXPECT_EQ(newHeight, oldHeight);
            EXPECT_EQ(Width(WindowRect(f.dialog)), Width(window) + 1);
            EXPECT_EQ(Height(WindowRect(f.dialog)), Height(window) + 1);
        } else {
            EXPECT_GT(newHeight, oldHeight);
        }
        EXPECT_EQ(Width(ClientRect(f.dialog)), ScaledWidth(client, newHeight, oldHeight) + 1);
        EXPECT_EQ(SendMessageA(f.Item(IDC_FIXTURE_SHORT), WM_GETFONT, 0, 0), reinterpret_cast<LRESULT>(font.GetFont()));

        // An edit keeps its scaled size; a short text at least that and its text fits.
        EXPECT_EQ(Width(ClientRect(f.Item(IDC_FIXTURE_EDIT))), ScaledWidth(edit, newHeight, oldHeight));
        EXPECT_GE(Width(ClientRect(f.Item(IDC_FIXTURE_SHORT))), ScaledWidth(shortText, newHeight, oldHeight));
        EXPECT_GE(Width(ClientRect(f.Item(IDC_FIXTURE_SHORT))), TextWidth(f.Item(IDC_FIXTURE_SHORT), "Short"));

        // A text wider than the dialog grows to the dialog's edge and no further.
        RECT longText = WindowRect(f.Item(IDC_FIXTURE_LONG));
        MapWindowPoints(nullptr, f.dialog, reinterpret_cast<LPPOINT>(&longText), 2);
        EXPECT_EQ(longText.right, ClientRect(f.dialog).right);

        // The combo box places its own edit: inside the combo, moved once.
        const HWND combo = f.Item(IDC_FIXTURE_COMBO);
        const HWND comboEdit = GetWindow(combo, GW_CHILD);
        ASSERT_NE(comboEdit, nullptr);
        EXPECT_TRUE(Inside(WindowRect(comboEdit), WindowRect(combo)));
    }
}

TEST(CDialogFontTest, TheLargestSizeStaysOnTheWorkArea)
{
    const RECT work{0, 0, 640, 400};
    ScaleFixture f(work);
    SetWindowPos(f.dialog, nullptr, 300, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    CDialogFont font;
    font.Apply(f.dialog, 250);
    EXPECT_TRUE(Inside(WindowRect(f.dialog), work));
    // Still larger than the template's size.
    EXPECT_GT(font.GetNewHeight(), font.GetOldHeight());

    // A work area too small even for the plain size: the dialog keeps its top left there.
    const RECT tiny{0, 0, 100, 60};
    ScaleFixture g(tiny);
    CDialogFont plain;
    plain.Apply(g.dialog, 250);
    EXPECT_EQ(plain.GetNewHeight(), plain.GetOldHeight());
    EXPECT_EQ(WindowRect(g.dialog).left, 0);
    EXPECT_EQ(WindowRect(g.dialog).top, 0);
}

TEST(CDialogFontTest, WithoutAMessageFontNothingChanges)
{
    class NoMessageFont : public CDialogFont {
    protected:
        BOOL GetMessageFont(LOGFONTA&) const override { return FALSE; }
    };
    ScaleFixture f;
    const RECT window = WindowRect(f.dialog);
    const LRESULT oldFont = SendMessageA(f.dialog, WM_GETFONT, 0, 0);
    NoMessageFont font;
    font.Apply(f.dialog, 250);
    EXPECT_EQ(font.GetFont(), nullptr);
    EXPECT_EQ(Width(WindowRect(f.dialog)), Width(window));
    EXPECT_EQ(Height(WindowRect(f.dialog)), Height(window));
    EXPECT_EQ(SendMessageA(f.dialog, WM_GETFONT, 0, 0), oldFont);
}

// The menu's four sizes, largest first, make the text smaller step by step down to the
// system's own size; a stored choice outside them reads as the middle one the menu starts on.
TEST(CDialogFontTest, FontChoicesStepDownToTheSystemSize)
{
    using kelm::speakui::FontChoiceToPercent;
    for (int choice = 1; choice <= 3; ++choice)
        EXPECT_LT(FontChoiceToPercent(choice), FontChoiceToPercent(choice - 1)) << choice;
    EXPECT_EQ(FontChoiceToPercent(3), 100) << "the smallest is the system's size";
    for (int stored : {-1, 4, 1000}) EXPECT_EQ(FontChoiceToPercent(stored), FontChoiceToPercent(2)) << stored;
}

}  // namespace
