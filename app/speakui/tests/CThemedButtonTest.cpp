/*
 * Checks an owner-drawn themed button by drawing it into bitmaps and comparing single pixels with
 * colours worked out from letter pictures of its glyph. A Stage opens a UI session, with or
 * without a theme library in the program folder, and a panel that owns the buttons. Drawn then
 * calls the button's DrawItem directly with a chosen state, while input tests inject mouse and key
 * messages and let Pump deliver them, reading the result from the panel's notification codes. The
 * theme fixture reports back in two ways: a text log of its calls, and a face colour that encodes
 * the state it was asked to draw.
 */
#include "app/speakui/CThemedButton.h"

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/speakui/tests/data/button_ids.h"
#include "platform/Module.h"
#include "platform/ui/testing/UiHarness.h"
#include "plugins/resources-en/KvrIds.h"

using kelm::uitesting::SessionOptions;
using kelm::uitesting::UiSession;

namespace {

// Both fixtures carry the same file name, so GetModuleHandleA("UxTheme.dll") finds whichever one
// the session was given.
const std::string kFullTheme = std::string(KELM_THEME_FIXTURES) + "/full/UxTheme.dll";
const std::string kPartialTheme = std::string(KELM_THEME_FIXTURES) + "/partial/UxTheme.dll";
constexpr UINT kButtonId = 300;

// The four-colour glyph of buttons.rc, letter by letter: "." transparent, "k" text, "h"
// highlight, "s" shadow, "r" an image colour of its own (red).
const std::vector<std::string> kGlyph = {
    "..kkhh..", ".kkhhss.", "kkrhhssk", ".kkkssk.", "..hhss..", "........",
};
// Five by three pixels, smaller than kGlyph's eight by six, and with no "r" pixel.
const std::vector<std::string> kPalettedGlyph = {"k.h.s", "kkhhs", "....."};
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kClassicFace = RGB(192, 192, 192);

/// Each WM_COMMAND a child sends, by notification code.
class Panel : public CWnd {
public:
    // Each panel registers the same class name again. The result is not checked, because CreateEx
    // only needs the name to be registered, whichever panel did it.
    Panel()
    {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = ::DefWindowProcA;
        windowClass.lpszClassName = "KelmButtonPanel";
        RegisterClassA(&windowClass);
        CreateEx(0, "KelmButtonPanel", "panel", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr);
    }
    // Kept in order of arrival, so tests can compare whole sequences and not just counts.
    std::vector<WORD> codes;

protected:
    // The high word of wParam is the notification code. Returning TRUE marks the command as
    // handled, and the base class is not called.
    BOOL OnCommand(WPARAM wParam, LPARAM) override
    {
        codes.push_back(HIWORD(wParam));
        return TRUE;
    }
};

/// A program's own message loop, without waiting: the pre-translation walk first.
void Pump()
{
    MSG message;
    // PM_REMOVE takes each message off the queue, and the loop ends as soon as the queue is empty,
    // so messages posted during dispatch are handled as well.
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        // A message consumed by a PreTranslateMessage on the way up the window chain is never
        // dispatched. The input method key test depends on this step.
        if (CWnd::WalkPreTranslateTree(nullptr, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

/// A bitmap of width x height filled with `fill`, drawn into by the button as an owner-draw
/// request for `state` would have it.
struct Drawn {
    HBITMAP surface = nullptr;
    // The default fill is a colour the tests expect nowhere, so a pixel the button failed to paint
    // shows up as a mismatch.
    Drawn(CThemedButton& button, UINT state, int width, int height, COLORREF fill = RGB(1, 2, 3))
    {
        surface = CreateCompatibleBitmap(nullptr, width, height);
        const HDC dc = CreateCompatibleDC(nullptr);
        const HGDIOBJ old = SelectObject(dc, surface);
        const RECT all{0, 0, width, height};
        const HBRUSH brush = CreateSolidBrush(fill);
        FillRect(dc, &all, brush);
        DeleteObject(brush);
        // The state comes from the caller, not from the window, so a test can draw a disabled or
        // pressed look without putting the button in that state. Being hot has no bit here and
        // must be brought about by a mouse move.
        DRAWITEMSTRUCT item{ODT_BUTTON, kButtonId, 0, ODA_DRAWENTIRE, state, button.m_hWnd, dc, all, 0};
        button.DrawItem(&item);
        // The bitmap has to leave the device context before that is deleted; it lives on in
        // `surface` so that At can read it later.
        SelectObject(dc, old);
        DeleteDC(dc);
    }
    ~Drawn() { DeleteObject(surface); }
    // The destructor deletes the bitmap, so a copy would delete it a second time.
    Drawn(const Drawn&) = delete;
    Drawn& operator=(const Drawn&) = delete;
    COLORREF At(int x, int y) const { return kelm::canvas::PixelColor(surface, x, y); }
};

/// Whether the glyph's pixels at `origin` have the colours `colorOf` gives each letter;
/// the first mismatch otherwise.
::testing::AssertionResult GlyphAt(const Drawn& drawn, const std::vector<std::string>& glyph, POINT origin,
                                   const std::map<char, COLORREF>& colorOf)
{
    for (size_t y = 0; y < glyph.size(); ++y)
        for (size_t x = 0; x < glyph[y].size(); ++x) {
            // `at` throws for a letter the map lacks, so `colorOf` must hold every letter that
            // occurs in the glyph.
            const COLORREF want = colorOf.at(glyph[y][x]);
            const COLORREF got = drawn.At(origin.x + static_cast<int>(x), origin.y + static_cast<int>(y));
            if (want != got) {
                std::ostringstream why;
                // std::hex stays in force for the rest of the stream, so both colours print in hex
                // while the coordinates before it are decimal. A COLORREF has red in its lowest
                // byte: kRed prints as 0xff.
                why << "glyph pixel (" << x << ", " << y << ") '" << glyph[y][x] << "': 0x" << std::hex << got
                    << " instead of 0x" << want;
                return ::testing::AssertionFailure() << why.str();
            }
        }
    return ::testing::AssertionSuccess();
}

/// The enabled, normal-contrast colours of the glyph's letters over `face`.
std::map<char, COLORREF> PlainColours(COLORREF face)
{
    // "r" keeps the image's own red here; the disabled and high contrast cases need maps of their
    // own, since they replace it.
    return {{'.', face}, {'k', RGB(0, 0, 0)}, {'h', RGB(255, 255, 255)}, {'s', RGB(128, 128, 128)}, {'r', kRed}};
}

std::string TakeThemeLog()
{
    // GetModuleHandleA adds no reference, so looking at the log does not keep the library loaded
    // and cannot disturb the lifetime test.
    const HMODULE theme = GetModuleHandleA("UxTheme.dll");
    if (!theme) return "(not loaded)";
    // The pointer is called at once, so every theme fixture has to export FixtureThemeTake, the
    // partial one included. Tests rely on a call emptying the log: they take and discard it just
    // before the drawing they want to observe.
    const auto take = reinterpret_cast<void (*)(char*, int)>(GetProcAddress(theme, "FixtureThemeTake"));
    char log[512];
    take(log, sizeof log);
    return log;
}

/// High contrast on for the scope.
class ScopedHighContrast {
public:
    explicit ScopedHighContrast(bool on)
    {
        HIGHCONTRASTA contrast{sizeof contrast, on ? HCF_HIGHCONTRASTON : 0u, nullptr};
        SystemParametersInfoA(SPI_SETHIGHCONTRAST, sizeof contrast, &contrast, 0);
    }
    // Switches high contrast off and does not restore an earlier setting, so these scopes are not
    // meant to be nested.
    ~ScopedHighContrast()
    {
        HIGHCONTRASTA contrast{sizeof contrast, 0, nullptr};
        SystemParametersInfoA(SPI_SETHIGHCONTRAST, sizeof contrast, &contrast, 0);
    }
};

SessionOptions WithTheme(const std::string& library)
{
    SessionOptions options;
    // Without a library the program folder gets no theme file, which is what makes the classic
    // cases classic.
    if (!library.empty()) options.programFiles.push_back(library);
    return options;
}

/// A session (its program folder holding `library` as "UxTheme.dll", or no theme library)
/// and a panel for buttons.
struct Stage {
    explicit Stage(const std::string& library = {}) : session(WithTheme(library)) {}
    /// A themed button of width x height pixels on the panel, with the four-colour glyph.
    void MakeButton(CThemedButton& button, int width = 16, int height = 12)
    {
        // A failed ASSERT leaves only this method; the calling test carries on. The rectangle's
        // right and bottom edges are exclusive, so the default covers panel pixels 10 to 25 across
        // and 10 to 21 down.
        ASSERT_TRUE(button.Create("Play", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, RECT{10, 10, 10 + width, 10 + height},
                                  &panel, kButtonId));
        ASSERT_TRUE(button.LoadImage(IDB_TEST_FOUR_COLOUR));
    }
    // Declared before the panel so that the session exists before the panel's window is created
    // and is still there when the panel is destroyed.
    UiSession session;
    Panel panel;
};

TEST(ThemedButtonFace, ChoosesTheThemeStateAndTheClassicFrameByState)
{
    struct Case {
        const char* name;
        UINT state;
        bool hot;
        bool focusRectangle;
        int themeState;
        UINT frameState;
        bool windowFrame;
        POINT offset;
    };
    const UINT push = DFCS_BUTTONPUSH;
    // The second case shows that the two faces rank states differently: with everything set at
    // once the theme state is disabled, yet the classic frame still gets its pushed and hot bits
    // and the image still moves. Focus counts only together with the focus rectangle flag; without
    // it the result equals the normal case.
    const Case cases[] = {
        {"normal", 0, false, false, PBS_NORMAL, push, false, {0, 0}},
        {"disabled outranks all", ODS_DISABLED | ODS_SELECTED, true, true, PBS_DISABLED,
         push | DFCS_PUSHED | DFCS_HOT, true, {-1, -1}},
        {"pressed", ODS_SELECTED, false, false, PBS_PRESSED, push | DFCS_PUSHED | DFCS_HOT, true, {-1, -1}},
        {"hot", 0, true, false, PBS_HOT, push | DFCS_HOT, true, {0, 0}},
        {"focus with the flag", ODS_FOCUS, false, true, PBS_DEFAULTED, push | DFCS_HOT, true, {0, 0}},
        {"focus without the flag", ODS_FOCUS, false, false, PBS_NORMAL, push, false, {0, 0}},
    };
    for (const Case& c : cases) {
        const ThemedButtonFace face = ThemedButtonFaceOf(c.state, c.hot, c.focusRectangle);
        EXPECT_EQ(face.themeState, c.themeState) << c.name;
        EXPECT_EQ(face.frameState, c.frameState) << c.name;
        EXPECT_EQ(face.windowFrame, c.windowFrame) << c.name;
        EXPECT_EQ(face.imageOffset.x, c.offset.x) << c.name;
        EXPECT_EQ(face.imageOffset.y, c.offset.y) << c.name;
    }
}

TEST(ThemedButtonMasks, EachMaskCoversExactlyItsColourOfTheGlyph)
{
    UiSession session;
    struct Case {
        UINT id;
        const std::vector<std::string>* glyph;
    };
    for (const Case& c : {Case{IDB_TEST_FOUR_COLOUR, &kGlyph}, Case{IDB_TEST_PALETTED, &kPalettedGlyph}}) {
        CThemedButton button;
        // The image is loaded into a button that has no window yet, so building the masks must not
        // depend on one.
        ASSERT_TRUE(button.LoadImage(c.id));
        const std::vector<std::string>& glyph = *c.glyph;
        const struct {
            HBITMAP mask;
            char letter;
            bool inverted;  // the shape mask is black where the glyph is NOT transparent
        } masks[] = {{button.ShapeMask(), '.', true},
                     {button.TextMask(), 'k', false},
                     {button.HighlightMask(), 'h', false},
                     {button.ShadowMask(), 's', false}};
        for (const auto& m : masks) {
            BITMAP described{};
            ASSERT_EQ(GetObjectA(m.mask, sizeof described, &described), static_cast<int>(sizeof described));
            EXPECT_EQ(described.bmBitsPixel, 1);
            // The size checks are ASSERTs because the loops below read a mask pixel for each
            // letter of the glyph and would otherwise run outside a smaller mask.
            ASSERT_EQ(described.bmWidth, static_cast<LONG>(glyph[0].size()));
            ASSERT_EQ(described.bmHeight, static_cast<LONG>(glyph.size()));
            for (size_t y = 0; y < glyph.size(); ++y)
                for (size_t x = 0; x < glyph[y].size(); ++x) {
                    const bool isLetter = glyph[y][x] == m.letter;
                    const bool black = kelm::canvas::PixelColor(m.mask, static_cast<int>(x), static_cast<int>(y)) == 0;
                    // For the "k" mask a "k" pixel gives true != false, so black is expected. For
                    // the shape mask a "." pixel gives true != true, so white is expected, and
                    // every other letter black. The red "r" pixel is therefore black in the shape
                    // mask alone.
                    EXPECT_EQ(black, isLetter != m.inverted)
                        << "mask of '" << m.letter << "' at (" << x << ", " << y << ") of glyph " << c.id;
                }
        }
    }
}

TEST(ThemedButton, PaintsThePartsInTheSystemColoursOfEachState)
{
    Stage stage;  // no theme library: the classic face, image at (2, 2)
    CThemedButton button;
    stage.MakeButton(button);
    const COLORREF white = RGB(255, 255, 255), black = RGB(0, 0, 0), grey = RGB(128, 128, 128);
    struct Case {
        bool highContrast;
        bool enabled;
        bool drawFrame;
        std::map<char, COLORREF> colours;
    };
    const COLORREF face = kClassicFace;
    // The frame setting matters only for the text pixels of a disabled button: they are grey with
    // it and vanish into the face without it, and in high contrast they are white or black in the
    // same way. The red pixel keeps its colour only when enabled in normal contrast; otherwise it
    // takes the text colour when enabled and the face colour when disabled.
    const Case cases[] = {
        {false, true, true, PlainColours(face)},
        {false, true, false, PlainColours(face)},
        {false, false, true, {{'.', face}, {'k', grey}, {'h', white}, {'s', grey}, {'r', face}}},
        {false, false, false, {{'.', face}, {'k', face}, {'h', white}, {'s', grey}, {'r', face}}},
        // High contrast: the face is black, text and shadow colours white.
        {true, true, true, {{'.', black}, {'k', white}, {'h', white}, {'s', white}, {'r', white}}},
        {true, true, false, {{'.', black}, {'k', white}, {'h', white}, {'s', white}, {'r', white}}},
        {true, false, true, {{'.', black}, {'k', white}, {'h', white}, {'s', white}, {'r', black}}},
        {true, false, false, {{'.', black}, {'k', black}, {'h', white}, {'s', white}, {'r', black}}},
    };
    for (const Case& c : cases) {
        ScopedHighContrast contrast(c.highContrast);
        // One button serves all cases, so the frame setting is set anew each time, and the colours
        // have to follow the contrast setting in force at the moment of drawing.
        button.SetDrawFrame(c.drawFrame);
        Drawn drawn(button, c.enabled ? 0u : ODS_DISABLED, 16, 12);
        EXPECT_TRUE(GlyphAt(drawn, kGlyph, POINT{2, 2}, c.colours))
            << "high contrast " << c.highContrast << ", enabled " << c.enabled << ", frame " << c.drawFrame;
    }
}

TEST(ThemedButton, DrawsTheThemedFaceWhenTheLibraryIsThereAndTheClassicOneOtherwise)
{
    struct Case {
        const char* name;
        UINT state;
        bool hot;
        bool focusRectangle;
    };
    const Case states[] = {
        {"disabled", ODS_DISABLED, false, false},      {"pressed", ODS_SELECTED, false, false},
        {"hot", 0, true, false},                       {"focus, flag", ODS_FOCUS, false, true},
        {"focus, no flag", ODS_FOCUS, false, false},   {"normal", 0, false, false},
    };
    for (const std::string& library : {kFullTheme, std::string()}) {
        Stage stage(library);
        const bool themed = !library.empty();
        for (const Case& c : states) {
            SCOPED_TRACE(std::string(themed ? "themed, " : "classic, ") + c.name);
            CThemedButton button;
            stage.MakeButton(button);
            button.SetFocusRectangle(c.focusRectangle);
            // The hot state comes from the button's own mouse tracking, so a real mouse move has
            // to be dispatched before drawing.
            if (c.hot) {
                kelm::ui::InjectMouse(button.m_hWnd, WM_MOUSEMOVE, 1, 1);
                Pump();
            }
            // Drops what was logged while the button was created or became hot, so that the log
            // below covers this one drawing.
            TakeThemeLog();
            Drawn drawn(button, c.state, 16, 12);
            const ThemedButtonFace face = ThemedButtonFaceOf(c.state, c.hot, c.focusRectangle);
            const bool enabled = !(c.state & ODS_DISABLED);
            // The fixture puts the theme state into the blue part: PBS_PRESSED, which is 3, gives
            // 0x30.
            const COLORREF themeFace = RGB(0x40, 0x40, 0x10 * face.themeState);
            if (themed) {
                // One drawing opens the theme, draws and closes it again. For the pressed case the
                // text is "open Button;brush 15;draw 1 3;close"; only the state number varies.
                EXPECT_EQ(TakeThemeLog(), "open Button;brush 15;draw 1 " + std::to_string(face.themeState) + ";close");
                EXPECT_EQ(drawn.At(0, 0), themeFace);
                // The fixture's content rectangle starts at (3, 3); no pressed offset.
                if (enabled) {
                    EXPECT_TRUE(GlyphAt(drawn, kGlyph, POINT{3, 3}, PlainColours(themeFace)));
                }
            } else {
                EXPECT_EQ(drawn.At(0, 0), face.windowFrame ? RGB(0, 0, 0) : RGB(255, 255, 255))
                    << "the window frame, else the raised edge";
                // The window frame takes one more pixel on each side. A pressed button has inset 3
                // and offset -1, so its image starts at 2, just like a normal one with inset 2 and
                // offset 0, while a hot one starts at 3.
                const int inset = face.windowFrame ? 3 : 2;
                const POINT origin{inset + face.imageOffset.x, inset + face.imageOffset.y};
                if (enabled) {
                    EXPECT_TRUE(GlyphAt(drawn, kGlyph, origin, PlainColours(kClassicFace)));
                }
            }
            // Either content rectangle starts at (3, 3) here: the focus rectangle around it
            // inverts every other pixel of the face from (2, 2) on.
            const COLORREF under = themed ? themeFace : kClassicFace;
            const bool focusShown = (c.state & ODS_FOCUS) && c.focusRectangle;
            // The complement also sets the top byte, which a COLORREF keeps at zero, hence the
            // mask: the classic 0xC0 parts become 0x3F. Where the glyph starts at (2, 2), its
            // first two pixels are transparent, so both places tested here still show the face.
            EXPECT_EQ(drawn.At(2, 2), focusShown ? (~under & 0x00FFFFFFu) : under);
            EXPECT_EQ(drawn.At(3, 2), under);
        }
    }
}

TEST(ThemedButton, ALibraryWithoutAllFiveEntriesLeavesTheClassicFace)
{
    Stage stage(kPartialTheme);
    CThemedButton button;
    stage.MakeButton(button);
    // Loading and using the library are separate matters: it counts as loaded even though the
    // button cannot draw with it.
    EXPECT_TRUE(CThemedButton::ThemeLibraryLoaded());
    TakeThemeLog();
    Drawn drawn(button, ODS_SELECTED, 16, 12);
    EXPECT_EQ(TakeThemeLog(), "") << "no theme call at all";
    EXPECT_EQ(drawn.At(0, 0), RGB(0, 0, 0)) << "the classic pressed face's window frame";
    // The pressed image starts at (2, 2), the window frame's inset of 3 less the pressed offset of
    // 1.
    EXPECT_TRUE(GlyphAt(drawn, kGlyph, POINT{2, 2}, PlainColours(kClassicFace)));
}

TEST(ThemedButton, TheThemeLibraryLivesFromTheFirstButtonToTheLast)
{
    Stage stage(kFullTheme);
    EXPECT_EQ(GetModuleHandleA("UxTheme.dll"), nullptr);
    HMODULE first = nullptr;
    {
        // Constructing the button is enough to load the library; no window is created in this
        // test.
        auto one = std::make_unique<CThemedButton>();
        first = GetModuleHandleA("UxTheme.dll");
        ASSERT_NE(first, nullptr);
        auto two = std::make_unique<CThemedButton>();
        auto three = std::make_unique<CThemedButton>();
        // The button that triggered the load goes first, which shows that the library belongs to
        // all living buttons and not to the one that loaded it.
        one.reset();
        two.reset();
        // Handles are never reused: the same one means the library was never loaded again.
        EXPECT_EQ(GetModuleHandleA("UxTheme.dll"), first) << "kept while a button is left";
    }
    EXPECT_EQ(GetModuleHandleA("UxTheme.dll"), nullptr) << "freed with the last button";
    EXPECT_FALSE(CThemedButton::ThemeLibraryLoaded());
    CThemedButton again;
    const HMODULE second = GetModuleHandleA("UxTheme.dll");
    EXPECT_NE(second, nullptr) << "a later first button loads it again";
    EXPECT_NE(second, first);
}

TEST(ThemedButton, WithoutTheLibraryEveryButtonDrawsTheClassicFace)
{
    Stage stage;
    // The buttons share one place and one id on the panel, which does no harm because each is
    // drawn into a bitmap of its own.
    CThemedButton buttons[3];
    EXPECT_FALSE(CThemedButton::ThemeLibraryLoaded());
    for (CThemedButton& button : buttons) {
        stage.MakeButton(button);
        Drawn drawn(button, 0, 16, 12);
        EXPECT_EQ(drawn.At(0, 0), RGB(255, 255, 255));
        // The bottom right pixel of a 16 by 12 button: the raised edge is white at the top left
        // and black here.
        EXPECT_EQ(drawn.At(15, 11), RGB(0, 0, 0));
        EXPECT_TRUE(GlyphAt(drawn, kGlyph, POINT{2, 2}, PlainColours(kClassicFace)));
    }
}

TEST(ThemedButton, BadImagesLoadNothingOrDrawAtTheirOwnSize)
{
    Stage stage;
    CThemedButton button;
    // MakeButton has already loaded a good glyph, so the null image and mask below show that a
    // failed load also drops the earlier image.
    stage.MakeButton(button);
    // An id the resources lack: load result 0, no image, nothing drawn.
    EXPECT_FALSE(button.LoadImage(IDB_TEST_ABSENT));
    EXPECT_EQ(button.Image(), nullptr);
    EXPECT_EQ(button.ShapeMask(), nullptr);
    EXPECT_FALSE(button.SetImage(IDB_TEST_ABSENT));
    {
        // The whole row keeps the fill colour, so without an image not even the face is painted.
        Drawn drawn(button, 0, 16, 12, RGB(9, 9, 9));
        for (int x = 0; x < 16; ++x) EXPECT_EQ(drawn.At(x, 6), RGB(9, 9, 9)) << x;
    }
    // A smaller 8-bit glyph: drawn at its own size, the face around it.
    ASSERT_TRUE(button.LoadImage(IDB_TEST_PALETTED));
    Drawn drawn(button, 0, 16, 12);
    EXPECT_TRUE(GlyphAt(drawn, kPalettedGlyph, POINT{2, 2}, PlainColours(kClassicFace)));
    // The five by three glyph at (2, 2) covers x from 2 to 6 and y from 2 to 4. This is the first
    // pixel to its right, and the next check takes the first one below it.
    EXPECT_EQ(drawn.At(7, 2), kClassicFace);
    EXPECT_EQ(drawn.At(2, 5), kClassicFace);
}

TEST(ThemedButton, SetImageSizesTheButtonToTheEnglishRecordGlyphInPlace)
{
    Stage stage;
    const HMODULE english = LoadLibraryA(KELM_KVR_ENG);
    ASSERT_NE(english, nullptr);
    const HINSTANCE program = AfxGetResourceHandle();
    CThemedButton button;
    // Starts at 10 by 10 pixels, so the 64 by 48 expected below can only come from the image.
    ASSERT_TRUE(button.Create("Record", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, RECT{7, 5, 17, 15}, &stage.panel, kButtonId));
    AfxSetResourceHandle(english);
    const BOOL set = button.SetImage(IDB_RECORD);
    // Restored before the result is asserted: a failing ASSERT_TRUE returns at once and would
    // leave later resource lookups pointing at the English library.
    AfxSetResourceHandle(program);
    ASSERT_TRUE(set);
    RECT client{};
    GetClientRect(button.m_hWnd, &client);
    EXPECT_EQ(client.right, 64);
    EXPECT_EQ(client.bottom, 48);
    RECT place{};
    GetWindowRect(button.m_hWnd, &place);
    RECT panel{};
    GetWindowRect(stage.panel.m_hWnd, &panel);
    // Window rectangles are in screen coordinates, so the panel's corner is subtracted to get back
    // the 7 and 5 the button was created with. Resizing must leave the top left corner where it
    // was.
    EXPECT_EQ(place.left - panel.left, 7);
    EXPECT_EQ(place.top - panel.top, 5);
    // The window is destroyed before the library that supplied its image is freed.
    button.DestroyWindow();
    FreeLibrary(english);
}

/// Records the keys that reach the button.
class KeyedButton : public CThemedButtonEx {
public:
    std::vector<UINT> keys;

protected:
    afx_msg void OnKeyDown(UINT key, UINT, UINT)
    {
        keys.push_back(key);
        // Passes the original message on, so recording a key does not stop the button from acting
        // on it; the Space check needs this.
        Default();
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(KeyedButton, CThemedButtonEx)
    ON_WM_KEYDOWN()
END_MESSAGE_MAP()

TEST(ThemedButton, InputMethodKeysNeverPressIt)
{
    Stage stage;
    KeyedButton button;
    stage.MakeButton(button);
    // Key messages go to the window with the focus.
    button.SetFocus();
    kelm::ui::InjectKey(VK_PROCESSKEY, 0, {}, kelm::ui::KeyAction::Down);
    Pump();
    // Pump runs the pre-translation walk first, so a key swallowed there never reaches OnKeyDown.
    // The release is sent separately to show that it causes no click either.
    EXPECT_TRUE(button.keys.empty()) << "swallowed before the button";
    kelm::ui::InjectKey(VK_PROCESSKEY, 0, {}, kelm::ui::KeyAction::Up);
    Pump();
    EXPECT_TRUE(stage.panel.codes.empty());
    // Any other key still reaches it: Space presses and clicks.
    kelm::ui::InjectKey(VK_SPACE);
    Pump();
    EXPECT_EQ(button.keys, std::vector<UINT>{VK_SPACE});
    EXPECT_EQ(stage.panel.codes, std::vector<WORD>{BN_CLICKED});
}

TEST(ThemedButton, TheViewButtonTakesADoubleClickAsASecondPress)
{
    struct Case {
        const char* name;
        bool extended;
        std::vector<WORD> codes;
    };
    // A plain button reports the double click itself and then a click when the mouse is released,
    // three codes in all. The view button treats it as an ordinary press, so fast clicking yields
    // one click per release.
    const Case cases[] = {
        {"view button", true, {BN_CLICKED, BN_CLICKED}},
        {"plain themed button", false, {BN_CLICKED, BN_DOUBLECLICKED, BN_CLICKED}},
    };
    for (const Case& c : cases) {
        Stage stage;
        std::unique_ptr<CThemedButton> button =
            c.extended ? std::make_unique<CThemedButtonEx>() : std::make_unique<CThemedButton>();
        stage.MakeButton(*button);
        // In a double click the second press arrives as WM_LBUTTONDBLCLK in place of another
        // WM_LBUTTONDOWN.
        for (UINT message : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP})
            kelm::ui::InjectMouse(button->m_hWnd, message, 4, 4);
        Pump();
        EXPECT_EQ(stage.panel.codes, c.codes) << c.name;
    }
}

/// Window images for the windows of the test, so that GetDC draws into a picture.
class WindowImages : public kelm::canvas::IWindowImages {
public:
    WindowImages() { kelm::canvas::SetWindowImages(this); }
    ~WindowImages() override
    {
        // Unregistered before the bitmaps are deleted, so that no drawing can ask for an image
        // that is already gone.
        kelm::canvas::SetWindowImages(nullptr);
        for (const auto& [window, image] : m_images) DeleteObject(image);
    }
    HBITMAP WindowImage(HWND window) override
    {
        // The reference is to the map entry, so the bitmap made on first use is stored for later
        // calls. Its size is the client area at that moment and does not follow a later resize.
        HBITMAP& image = m_images[window];
        if (!image) {
            RECT client{};
            GetClientRect(window, &client);
            image = CreateCompatibleBitmap(nullptr, client.right, client.bottom);
        }
        return image;
    }
    // Nothing is freed here: the test reads the pixels after drawing has ended, and the destructor
    // deletes the images.
    void ImageReleased(HWND) override {}

private:
    std::map<HWND, HBITMAP> m_images;
};

TEST(ThemedButton, TracksTheMouseAndDrawsItselfWhenItsStateChanges)
{
    Stage stage(kFullTheme);
    WindowImages images;
    CThemedButton button;
    stage.MakeButton(button);
    const auto stateDrawn = [&] {
        // The themed face's colour tells the state the last drawing had.
        return static_cast<int>(GetBValue(kelm::canvas::PixelColor(images.WindowImage(button.m_hWnd), 0, 0)) / 0x10);
    };
    // The picture is checked without a Pump, so the redraw has to happen within SetState itself.
    button.SetState(TRUE);
    EXPECT_EQ(stateDrawn(), PBS_PRESSED) << "drawn through the panel's WM_DRAWITEM";
    button.SetState(FALSE);
    EXPECT_EQ(stateDrawn(), PBS_NORMAL);

    kelm::ui::InjectMouse(button.m_hWnd, WM_MOUSEMOVE, 3, 3);
    Pump();
    // Pressing and releasing forces a fresh drawing that ends unpressed, so the colour then
    // depends only on whether the button counts as hot.
    button.SetState(TRUE);
    button.SetState(FALSE);
    EXPECT_EQ(stateDrawn(), PBS_HOT) << "hot while the mouse is over it";
    // (150, 80) lies well outside the button's 16 by 12 pixels at (10, 10), so this move means
    // that the mouse has left it.
    kelm::ui::InjectMouse(stage.panel.m_hWnd, WM_MOUSEMOVE, 150, 80);
    Pump();
    button.SetState(TRUE);
    button.SetState(FALSE);
    EXPECT_EQ(stateDrawn(), PBS_NORMAL) << "no longer hot once the mouse left";
    button.DestroyWindow();
}

}  // namespace
