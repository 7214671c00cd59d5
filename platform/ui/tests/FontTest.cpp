// Fonts over the cell model, measured through windows' device contexts, fonts held by the
// windows they are given, and the system parameters a large-text dialog reads.
#include <cstring>
#include <functional>
#include <utility>

#include <gtest/gtest.h>

#include "platform/RuntimeHelpers.h"
#include "platform/res/ResourceFormats.h"
#include "platform/ui/WinUI.h"
#include "platform/ui/tests/UiTestSupport.h"

namespace {

using kelm::uitest::MakeWindow;

// Checks fonts and system settings through the numbers the API returns. Text is measured in cells
// half as wide as the font is high, first on a window's device context and then through DrawText's
// rectangle. A font lives as long as something holds it: its creator, a control it was set on, or
// a context it is selected into. The later tests change settings that belong to the whole process,
// so they create a Restore before the change to undo it on any exit.
class FontTest : public kelm::uitest::UiTest {};

/// The system's message font, scaled as a large-text dialog scales it.
HFONT MessageFontAt(int percent)
{
    NONCLIENTMETRICSA metrics{};
    // The call checks this size and refuses a wrong one, so it must be set first.
    metrics.cbSize = sizeof metrics;
    EXPECT_TRUE(SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0));
    LOGFONTA font = metrics.lfMessageFont;
    // A negative height asks for character height, so the scaling works on the magnitude and puts
    // the sign back. At 150 percent, -12 becomes 12 * 150 / 100 = 18, then -18. The caller must
    // delete the font made from it.
    font.lfHeight = -MulDiv(font.lfHeight < 0 ? -font.lfHeight : font.lfHeight, percent, 100);
    return CreateFontIndirectA(&font);
}

TEST_F(FontTest, TheMessageFontScalesAndMeasuresOnTheCellModel)
{
    struct Case {
        int percent;
        LONG height;  // tmHeight
        LONG width;   // tmAveCharWidth
    };
    const Case cases[] = {{100, 12, 6}, {150, 18, 9}, {200, 24, 12}, {250, 30, 15}};
    const HWND window = MakeWindow("measured");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent);
        const HFONT font = MessageFontAt(c.percent);
        ASSERT_NE(font, nullptr);
        const HDC dc = GetDC(window);
        ASSERT_NE(dc, nullptr);
        EXPECT_EQ(SelectObject(dc, font), nullptr) << "the system font was selected";
        TEXTMETRICA metrics{};
        ASSERT_TRUE(GetTextMetricsA(dc, &metrics));
        EXPECT_EQ(metrics.tmHeight, c.height);
        EXPECT_EQ(metrics.tmAveCharWidth, c.width);

        SIZE extent{};
        // Three double-byte characters, a space and two letters make 6 + 1 + 2 = 9 bytes, and as
        // many cells. At 100 percent that is 9 * 6 = 54 pixels.
        ASSERT_TRUE(GetTextExtentPoint32A(dc, "\x8c\xa9\x8f\x6f\x82\xb5 ab", 9, &extent));  // 見出し ab
        EXPECT_EQ(extent.cx, 9 * c.width) << "a double-byte character is two cells wide";
        EXPECT_EQ(extent.cy, c.height);

        struct Measure {
            const char* text;
            UINT format;
            LONG cells;
            LONG lines;
        };
        // A single "&" marks the shortcut letter and takes no cell, "&&" shows as one, and
        // DT_NOPREFIX counts each. Over several lines the widest sets the width: "second line" has
        // 11 cells. As a single line the same text has 5 + 1 + 11 = 17.
        const Measure measures[] = {
            {"&Level:", DT_SINGLELINE, 6, 1},
            {"&Level:", DT_SINGLELINE | DT_NOPREFIX, 7, 1},
            {"a && b", DT_SINGLELINE, 5, 1},
            {"first\nsecond line", 0, 11, 2},
            {"first\nsecond line", DT_SINGLELINE, 17, 1},  // the line feed takes a cell
            {"", DT_SINGLELINE, 0, 1},
        };
        for (const Measure& m : measures) {
            SCOPED_TRACE(m.text);
            // Starts empty and away from the origin, so the test sees that only the right and
            // bottom edges move. At 150 percent the first text ends at 10 + 6 * 9 = 64.
            RECT rect{10, 20, 10, 20};
            EXPECT_EQ(DrawTextA(dc, m.text, -1, &rect, m.format | DT_CALCRECT), m.lines * c.height);
            EXPECT_EQ(rect.left, 10);
            EXPECT_EQ(rect.right, 10 + m.cells * c.width);
            EXPECT_EQ(rect.bottom, 20 + m.lines * c.height);
        }
        // The context still has the font selected and so holds it; releasing it first leaves the
        // creator's reference as the last.
        ReleaseDC(window, dc);
        EXPECT_TRUE(DeleteObject(font));
    }
}

TEST_F(FontTest, AFontDeletedWhileInUseLivesUntilItsLastHolderLetsGo)
{
    // Two controls share one font; the code that replaces their fonts deletes each
    // control's previous font, so the shared one is deleted twice while still set.
    const HWND parent = MakeWindow("parent");
    const HWND list = MakeWindow("list", WS_CHILD, parent, 1);
    const HWND view = MakeWindow("view", WS_CHILD, parent, 2);
    LOGFONTA wanted{};
    wanted.lfHeight = -18;
    std::strcpy(wanted.lfFaceName, "MS UI Gothic");
    const HFONT shared = CreateFontIndirectA(&wanted);
    ASSERT_NE(shared, nullptr);
    // Setting a font makes the control a holder, which is what keeps the handle valid after the
    // creator's delete below.
    SendMessageA(list, WM_SETFONT, reinterpret_cast<WPARAM>(shared), TRUE);
    SendMessageA(view, WM_SETFONT, reinterpret_cast<WPARAM>(shared), TRUE);
    EXPECT_TRUE(DeleteObject(shared)) << "the creator's reference";
    EXPECT_FALSE(DeleteObject(shared)) << "a second delete finds no reference of its caller";

    LOGFONTA read{};
    ASSERT_EQ(GetObjectA(shared, sizeof read, &read), static_cast<int>(sizeof read));
    EXPECT_EQ(read.lfHeight, -18);
    EXPECT_STREQ(read.lfFaceName, "MS UI Gothic");
    EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageA(view, WM_GETFONT, 0, 0)), shared);

    const HFONT other = CreateFontA(-24, 0, 0, 0, 700, 0, 0, 0, 128, 0, 0, 0, 0, "Gothic");
    // Replacing the font makes the list let go of the shared one, which leaves the view as its
    // only holder.
    SendMessageA(list, WM_SETFONT, reinterpret_cast<WPARAM>(other), FALSE);
    DeleteObject(other);
    ASSERT_NE(GetObjectA(shared, sizeof read, &read), 0) << "the view still holds it";

    // A context that selects it holds it too.
    const HDC dc = GetDC(view);
    SelectObject(dc, shared);
    // The view's hold ends with the window, but the context that selected the font keeps it
    // readable until ReleaseDC.
    DestroyWindow(view);
    TEXTMETRICA metrics{};
    ASSERT_TRUE(GetTextMetricsA(dc, &metrics));
    EXPECT_EQ(metrics.tmHeight, 18);
    ReleaseDC(nullptr, dc);
    EXPECT_EQ(GetObjectA(shared, sizeof read, &read), 0) << "gone with its last holder";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // Its creator's reference went long ago, so only the list keeps this font, until it is
    // destroyed.
    EXPECT_EQ(GetObjectA(other, sizeof read, &read), static_cast<int>(sizeof read));
    DestroyWindow(list);
    EXPECT_EQ(GetObjectA(other, sizeof read, &read), 0);
}

TEST_F(FontTest, DialogsHoldTheirTemplateFont)
{
    kelm::res::DialogTemplate form;
    // DS_SETFONT makes the template carry the point size and typeface set below.
    form.style = WS_POPUP | DS_SETFONT;
    form.cx = 100;
    form.cy = 40;
    // At 96 pixels to the inch, 12 points are 12 * 96 / 72 = 16 pixels, hence the height of -16
    // and a cell 8 wide.
    form.pointSize = 12;
    form.typeface = "MS UI Gothic";
    kelm::res::DialogItem label;
    label.style = WS_VISIBLE;
    label.id = 7;
    label.windowClass = kelm::res::NameOrId::Id(0x82);  // Static
    label.cx = 40;
    label.cy = 8;
    form.items = {label};
    const std::vector<BYTE> bytes = kelm::res::WriteDialog(form);
    const HWND dialog = CreateDialogIndirectParamA(nullptr, bytes.data(), bytes.size(), nullptr, nullptr, 0);
    ASSERT_NE(dialog, nullptr);
    const auto font = reinterpret_cast<HFONT>(SendMessageA(dialog, WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(reinterpret_cast<HFONT>(SendDlgItemMessageA(dialog, 7, WM_GETFONT, 0, 0)), font);
    LOGFONTA read{};
    ASSERT_NE(GetObjectA(font, sizeof read, &read), 0);
    EXPECT_EQ(read.lfHeight, -16);
    RECT place{};
    GetWindowRect(GetDlgItem(dialog, 7), &place);
    // Four horizontal units make one cell width and eight vertical units one height: 40 * 8 / 4 =
    // 80, and 8 * 16 / 8 = 16.
    EXPECT_EQ(place.right - place.left, 80) << "40 units of an 8-pixel-wide cell";
    EXPECT_EQ(place.bottom - place.top, 16);
    EXPECT_FALSE(DeleteObject(font)) << "the dialog made it and owns the only references";
    DestroyWindow(dialog);
    EXPECT_EQ(GetObjectA(font, sizeof read, &read), 0);
}

/// Runs `restore` when the scope ends, so a process-wide setting a test changes is put back
/// even when an assertion ends the test early.
class Restore {
public:
    // The function runs at the end of the scope, so anything it captures by reference must be
    // declared before this object.
    explicit Restore(std::function<void()> restore) : m_restore(std::move(restore)) {}
    ~Restore() { m_restore(); }
    // A copy would run the restore twice, the first time perhaps too early.
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;

private:
    std::function<void()> m_restore;
};

void SetHighContrast(bool on)
{
    HIGHCONTRASTA contrast{sizeof contrast, on ? HCF_HIGHCONTRASTON : 0u, nullptr};
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETHIGHCONTRAST, sizeof contrast, &contrast, 0));
}

TEST_F(FontTest, TheWorkAreaIsTheScreenAndAnEmptyOneIsRefused)
{
    RECT saved{};
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &saved, 0));
    EXPECT_EQ(saved.right, 1024);
    EXPECT_EQ(saved.bottom, 768);
    // Created after the old area is read and before it is changed, so there is always a valid area
    // to return to.
    const Restore restore([&] { SystemParametersInfoA(SPI_SETWORKAREA, 0, &saved, 0); });
    RECT terminal{0, 0, 1280, 720};
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETWORKAREA, 0, &terminal, 0));
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 720);
    // Left and right are both 10, so the width is 0 although the height is 10.
    RECT empty{10, 10, 10, 20};
    EXPECT_FALSE(SystemParametersInfoA(SPI_SETWORKAREA, 0, &empty, 0));
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280) << "a refused area changes nothing";
}

TEST_F(FontTest, NonClientMetricsNeedTheirOwnSizeAndGiveTheMessageFont)
{
    NONCLIENTMETRICSA metrics{};
    // Four bytes short, which is enough for the call to refuse the structure and set the last
    // error.
    metrics.cbSize = sizeof metrics - 4;
    EXPECT_FALSE(SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) << "a wrong size";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    metrics.cbSize = sizeof metrics;
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0));
    EXPECT_EQ(metrics.lfMessageFont.lfHeight, -12);
    EXPECT_EQ(GetSystemMetrics(SM_CYCAPTION), metrics.iCaptionHeight + 1);
    LOGFONTA iconFont{};
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETICONTITLELOGFONT, sizeof iconFont, &iconFont, 0));
    EXPECT_EQ(iconFont.lfHeight, -12);
}

TEST_F(FontTest, HighContrastGivesLightTextOnBlack)
{
    HIGHCONTRASTA contrast{sizeof contrast, 0, nullptr};
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0));
    EXPECT_EQ(contrast.dwFlags & HCF_HIGHCONTRASTON, 0u);
    EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(255, 255, 255));
    // Stands before the switch, so a failed check below can't leave later tests in high contrast.
    const Restore restore([] { SetHighContrast(false); });
    SetHighContrast(true);
    EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(0, 0, 0));
    EXPECT_EQ(GetSysColor(COLOR_WINDOWTEXT), RGB(255, 255, 255));
    EXPECT_EQ(GetSysColor(999), 0u) << "no such element";
}

// A colour set stands until set again, except under high contrast, which shows its own and
// gives the set one back when it ends.
TEST_F(FontTest, ASetColourStandsExceptUnderHighContrast)
{
    const DWORD savedText = GetSysColor(COLOR_WINDOWTEXT);
    const INT text[] = {COLOR_WINDOWTEXT};
    const Restore restoreColour([&] { SetSysColors(1, text, &savedText); });
    // Destroyed before restoreColour, being declared after it: high contrast ends first, and then
    // the saved colour is set back under normal display.
    const Restore restoreContrast([] { SetHighContrast(false); });
    // No element has the number 999. The call still succeeds and sets the other colour.
    const INT elements[] = {COLOR_WINDOWTEXT, 999};
    const DWORD colours[] = {RGB(1, 2, 3), RGB(4, 5, 6)};
    ASSERT_TRUE(SetSysColors(2, elements, colours));
    EXPECT_EQ(GetSysColor(COLOR_WINDOWTEXT), RGB(1, 2, 3));
    EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(255, 255, 255));
    SetHighContrast(true);
    EXPECT_EQ(GetSysColor(COLOR_WINDOWTEXT), RGB(255, 255, 255));
    SetHighContrast(false);
    EXPECT_EQ(GetSysColor(COLOR_WINDOWTEXT), RGB(1, 2, 3));
    // Cleared so that the error read below must come from the call with the null list.
    SetLastError(0);
    EXPECT_FALSE(SetSysColors(1, nullptr, colours));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    const HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    LOGBRUSH read{};
    ASSERT_EQ(GetObjectA(brush, sizeof read, &read), static_cast<int>(sizeof read));
    EXPECT_EQ(read.lbColor, RGB(1, 2, 3));
    EXPECT_TRUE(DeleteObject(brush));
}

}  // namespace
