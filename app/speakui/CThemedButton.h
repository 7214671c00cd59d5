// The owner-drawn bitmap push button of the main view's panel (play, stop, record, speed,
// record mode...). It draws a four-colour glyph of the resource plug-in on a push-button
// face: the theme library's face when "UxTheme.dll" is beside the program and theme use is
// on, else the classic frame control.
//
// Design notes:
// (1) The glyph's colours: light grey 0xC0C0C0 is transparent, black marks text parts,
//     white highlight parts and 0x806060 shadow parts; any other colour is an image colour.
//     Four monochrome masks are built after each load (black where the shape or the part
//     is), and each state paints the parts in system colours, so a disabled or high
//     contrast button stays readable.
// (2) The theme library is loaded by the first button and freed with the last; its five
//     entries are resolved by name and any may be missing. Without the library, or when
//     any call the face needs is missing or fails, the classic face is drawn.
// (3) Drawing goes into an off-screen bitmap of the item's size, copied to the request's
//     context at the end. Without an image nothing is drawn.
// (4) Key-downs of VK_PROCESSKEY (the input method is handling the key) never reach the
//     button. CThemedButtonEx takes a double click as a second press.
// UI thread only.
#pragma once

#include "platform/res/Resource.h"
#include "platform/ui/UxTheme.h"
#include "platform/ui/WinUI.h"

/// The colours of a glyph (design note 1), as COLORREF.
inline constexpr COLORREF kGlyphTransparent = RGB(0xC0, 0xC0, 0xC0);
inline constexpr COLORREF kGlyphText = RGB(0, 0, 0);
inline constexpr COLORREF kGlyphHighlight = RGB(0xFF, 0xFF, 0xFF);
inline constexpr COLORREF kGlyphShadow = 0x806060u;

/// How a face is drawn for one state: the theme's state, or the classic frame flags with the
/// window-frame outline, and where the image goes from the content rectangle's corner.
struct ThemedButtonFace {
    int themeState = PBS_NORMAL;
    UINT frameState = DFCS_BUTTONPUSH;
    bool windowFrame = false;  // a one-pixel COLOR_WINDOWFRAME outline first
    POINT imageOffset{0, 0};   // added to the content rectangle's top-left (classic face)
};
/// The face for the owner-draw state flags (ODS_*), the hot flag and the focus-rectangle flag.
ThemedButtonFace ThemedButtonFaceOf(UINT itemState, bool hot, bool focusRectangle) noexcept;

class CThemedButton : public CButton {
public:
    CThemedButton();
    ~CThemedButton() override;
    CThemedButton(const CThemedButton&) = delete;
    CThemedButton& operator=(const CThemedButton&) = delete;

    void DrawItem(LPDRAWITEMSTRUCT item) override;
    /// Loads the image from the current resource module (AfxGetResourceHandle) and builds
    /// its masks; FALSE (and no image) when it does not load.
    virtual BOOL LoadImage(UINT id);
    virtual BOOL LoadImage(LPCSTR name);
    /// Loads the image, sizes the button to it (when `sizeToContent`) without moving,
    /// reordering, redrawing or activating it, and invalidates it.
    virtual BOOL SetImage(UINT id, BOOL sizeToContent = TRUE);

    void SetDrawFrame(BOOL drawFrame) { m_drawFrame = drawFrame; }
    void SetUseTheme(BOOL useTheme) { m_useTheme = useTheme; }
    void SetFocusRectangle(BOOL focusRectangle) { m_focusRectangle = focusRectangle; }

    BOOL PreTranslateMessage(MSG* message) override;

    /// The image and its masks (the masks black where the shape or part is); null without an
    /// image.
    HBITMAP Image() const { return m_image; }
    HBITMAP ShapeMask() const { return m_shapeMask; }
    HBITMAP TextMask() const { return m_textMask; }
    HBITMAP HighlightMask() const { return m_highlightMask; }
    HBITMAP ShadowMask() const { return m_shadowMask; }
    /// Whether the theme library is loaded now (design note 2).
    static bool ThemeLibraryLoaded() noexcept;

protected:
    virtual void BuildMasks();
    /// The themed face; FALSE when it cannot be drawn (design note 2).
    virtual BOOL DrawThemedFace(HDC dc, const RECT& item, UINT itemState, RECT* content);
    virtual void DrawFace(HDC dc, const RECT& item, UINT itemState, RECT* content, POINT* origin);
    /// Clears the part of `mask` at `origin` and, unless `color` is CLR_INVALID, paints it.
    virtual void DrawMask(HDC dc, HBITMAP mask, POINT origin, COLORREF color);
    virtual void DrawImageEmbossed(HDC dc, POINT origin, bool enabled);
    virtual void DrawImagePlain(HDC dc, POINT origin);
    virtual void DrawImageByState(HDC dc, POINT origin, UINT itemState);

    afx_msg void OnMouseMove(UINT keys, POINT point);
    afx_msg void OnMouseLeave();

    DECLARE_MESSAGE_MAP()

private:
    void DeleteImages() noexcept;
    BOOL LoadImageFrom(LPCSTR name);

    HBITMAP m_image = nullptr;
    HBITMAP m_shapeMask = nullptr;
    HBITMAP m_textMask = nullptr;
    HBITMAP m_highlightMask = nullptr;
    HBITMAP m_shadowMask = nullptr;
    BOOL m_hot = FALSE;
    BOOL m_useTheme = TRUE;
    BOOL m_drawFrame = TRUE;
    BOOL m_focusRectangle = FALSE;
};

/// The view's button: a double click is a second press.
class CThemedButtonEx : public CThemedButton {
protected:
    afx_msg void OnLButtonDblClk(UINT keys, POINT point);

    DECLARE_MESSAGE_MAP()
};
