/*
 * Draws a push button from a bitmap glyph, composed off screen and copied to the control in one
 * step. Loading an image derives four monochrome masks from it; DrawItem then lays down a themed
 * face, or the classic one if that fails, and paints the glyph over it through the masks in system
 * colours. The owner-draw state and a hot flag kept by the mouse messages choose the look. The
 * buttons share the theme library through one counted static that has no lock, so they must live
 * on one thread.
 */
#include "app/speakui/CThemedButton.h"

#include "platform/Module.h"

namespace {

/// The theme library shared by every button (design note 2).
struct ThemeLibrary {
    int instances = 0;
    // True once a load has been tried, even if it failed, so later buttons do not look for the
    // library again until the count has gone back to zero.
    bool loaded = false;
    HMODULE module = nullptr;
    PFN_OpenThemeData open = nullptr;
    PFN_CloseThemeData close = nullptr;
    PFN_GetThemeSysColorBrush sysColorBrush = nullptr;
    PFN_DrawThemeBackground drawBackground = nullptr;
    PFN_GetThemeBackgroundContentRect contentRect = nullptr;
};

ThemeLibrary& Theme()
{
    static ThemeLibrary theme;
    return theme;
}

template <class Entry>
Entry Resolve(HMODULE module, LPCSTR name)
{
    // A missing entry comes back null and is stored like that; DrawThemedFace tests the pointers
    // before it calls through them.
    return reinterpret_cast<Entry>(GetProcAddress(module, name));
}

/// A memory context on `bitmap`; frees both the context and its selection when it goes.
class MemoryDc {
public:
    // The selection needs m_dc to be built first, which holds because m_dc is declared before
    // m_old. The bitmap stays the caller's and must outlive this object.
    MemoryDc(HDC like, HBITMAP bitmap) : m_dc(CreateCompatibleDC(like)), m_old(SelectObject(m_dc, bitmap)) {}
    ~MemoryDc()
    {
        // The bitmap is deselected before the context goes, since GDI does not delete a bitmap
        // that is still selected and callers delete theirs once the scope has ended.
        SelectObject(m_dc, m_old);
        DeleteDC(m_dc);
    }
    MemoryDc(const MemoryDc&) = delete;
    MemoryDc& operator=(const MemoryDc&) = delete;
    operator HDC() const { return m_dc; }

private:
    HDC m_dc;
    HGDIOBJ m_old;
};

BITMAP SizeOf(HBITMAP bitmap)
{
    // Zeroed first, so a null handle gives a size of 0 by 0 and not stray values.
    BITMAP described{};
    GetObjectA(bitmap, sizeof described, &described);
    return described;
}

bool HighContrast()
{
    // Asked afresh on each call, so a changed setting shows at the next drawing. A failed query
    // counts as no high contrast.
    HIGHCONTRASTA contrast{sizeof contrast, 0, nullptr};
    return SystemParametersInfoA(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0) &&
           (contrast.dwFlags & HCF_HIGHCONTRASTON);
}

}  // namespace

// Works out both looks together: DrawThemedFace reads just themeState, DrawFace the other fields.
// ODS_SELECTED alone gives PBS_PRESSED, a window frame, DFCS_PUSHED with DFCS_HOT, and an image
// moved by (-1, -1).
ThemedButtonFace ThemedButtonFaceOf(UINT itemState, bool hot, bool focusRectangle) noexcept
{
    ThemedButtonFace face;
    const bool pressed = itemState & ODS_SELECTED;
    const bool focused = focusRectangle && (itemState & ODS_FOCUS);
    // A theme takes a single state, so the order is the priority: a focused button under the mouse
    // is PBS_HOT and falls back to PBS_DEFAULTED when the mouse leaves.
    if (itemState & ODS_DISABLED) face.themeState = PBS_DISABLED;
    else if (pressed) face.themeState = PBS_PRESSED;
    else if (hot) face.themeState = PBS_HOT;
    else if (focused) face.themeState = PBS_DEFAULTED;
    else face.themeState = PBS_NORMAL;

    if (pressed) face.frameState |= DFCS_PUSHED;
    if (focused || pressed || hot) {
        face.windowFrame = true;
        face.frameState |= DFCS_HOT;
    }
    if (pressed) face.imageOffset = POINT{-1, -1};
    return face;
}

BEGIN_MESSAGE_MAP(CThemedButton, CButton)
    AFX_ENTRY_(WM_MOUSEMOVE, 0, 0, 0,
               self->OnMouseMove(static_cast<UINT>(wParam),
                                 POINT{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))});
               return TRUE)
    AFX_ENTRY_(WM_MOUSELEAVE, 0, 0, 0, self->OnMouseLeave(); return TRUE)
END_MESSAGE_MAP()

CThemedButton::CThemedButton()
{
    ThemeLibrary& theme = Theme();
    ++theme.instances;
    if (theme.loaded) return;
    theme.loaded = true;
    theme.module = AfxLoadLibrary("UxTheme.dll");
    if (!theme.module) return;  // no theme library: every button draws the classic face
    theme.open = Resolve<PFN_OpenThemeData>(theme.module, "OpenThemeData");
    theme.close = Resolve<PFN_CloseThemeData>(theme.module, "CloseThemeData");
    theme.sysColorBrush = Resolve<PFN_GetThemeSysColorBrush>(theme.module, "GetThemeSysColorBrush");
    theme.drawBackground = Resolve<PFN_DrawThemeBackground>(theme.module, "DrawThemeBackground");
    theme.contentRect = Resolve<PFN_GetThemeBackgroundContentRect>(theme.module, "GetThemeBackgroundContentRect");
}

CThemedButton::~CThemedButton()
{
    DeleteImages();
    ThemeLibrary& theme = Theme();
    // The last button to go frees the library. Resetting the whole structure also clears `loaded`
    // and the entry pointers, so a button made later loads afresh and nothing calls into the freed
    // module.
    if (--theme.instances > 0 || !theme.loaded) return;
    if (theme.module) AfxFreeLibrary(theme.module);
    theme = ThemeLibrary{};
}

bool CThemedButton::ThemeLibraryLoaded() noexcept
{
    return Theme().module != nullptr;
}

void CThemedButton::DeleteImages() noexcept
{
    for (HBITMAP* each : {&m_image, &m_shapeMask, &m_textMask, &m_highlightMask, &m_shadowMask}) {
        if (*each) DeleteObject(*each);
        *each = nullptr;
    }
}

BOOL CThemedButton::LoadImage(UINT id)
{
    return LoadImage(MAKEINTRESOURCEA(id));
}

BOOL CThemedButton::LoadImage(LPCSTR name)
{
    return LoadImageFrom(name);
}

BOOL CThemedButton::LoadImageFrom(LPCSTR name)
{
    // The old image goes before the new one is looked up, so after a failed load there is no image
    // and DrawItem paints nothing.
    DeleteImages();
    m_image = LoadBitmapA(AfxGetResourceHandle(), name);
    if (!m_image) return FALSE;
    BuildMasks();
    return TRUE;
}

BOOL CThemedButton::SetImage(UINT id, BOOL sizeToContent)
{
    if (!LoadImage(id)) return FALSE;
    if (sizeToContent) {
        const BITMAP size = SizeOf(m_image);
        SetWindowPos(m_hWnd, nullptr, 0, 0, size.bmWidth, size.bmHeight,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOREDRAW | SWP_NOACTIVATE);
    }
    InvalidateRect(m_hWnd, nullptr, TRUE);
    return TRUE;
}

void CThemedButton::BuildMasks()
{
    const BITMAP size = SizeOf(m_image);
    const int width = size.bmWidth;
    const int height = size.bmHeight;
    MemoryDc image(nullptr, m_image);
    // A monochrome copy is white where the image has the source's background colour: the
    // shape mask takes the key colour as background, each part mask the part's colour,
    // inverted so that it is black where the part is.
    const struct {
        HBITMAP* mask;
        COLORREF background;
        DWORD rop;
    } masks[] = {
        {&m_shapeMask, kGlyphTransparent, SRCCOPY},
        {&m_textMask, kGlyphText, NOTSRCCOPY},
        {&m_highlightMask, kGlyphHighlight, NOTSRCCOPY},
        {&m_shadowMask, kGlyphShadow, NOTSRCCOPY},
    };
    for (const auto& each : masks) {
        *each.mask = CreateBitmap(width, height, 1, 1, nullptr);
        MemoryDc mask(image, *each.mask);
        // The colour match is exact. With kGlyphShadow as background a 0x806060 pixel copies as 1
        // and NOTSRCCOPY makes it 0, while other pixels end as 1. The shape mask is not inverted:
        // transparent grey stays 1 and everything else is 0.
        SetBkColor(image, each.background);
        BitBlt(mask, 0, 0, width, height, image, 0, 0, each.rop);
    }
    SetBkColor(image, RGB(255, 255, 255));
}

BOOL CThemedButton::PreTranslateMessage(MSG* message)
{
    if ((message->message == WM_KEYDOWN || message->message == WM_SYSKEYDOWN) && message->wParam == VK_PROCESSKEY)
        return TRUE;  // the input method's key: never a press
    return CButton::PreTranslateMessage(message);
}

void CThemedButton::OnMouseMove(UINT, POINT)
{
    Default();
    if (m_hot) return;
    m_hot = TRUE;
    // No erase is asked for: DrawItem covers the whole item, and erasing first would flicker.
    InvalidateRect(m_hWnd, nullptr, FALSE);
    // A TME_LEAVE request is used up by one WM_MOUSELEAVE, so it is made again at each entry.
    // Without it m_hot would stay set after the mouse has gone.
    TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, m_hWnd, 0};
    TrackMouseEvent(&track);
}

void CThemedButton::OnMouseLeave()
{
    m_hot = FALSE;
    InvalidateRect(m_hWnd, nullptr, FALSE);
}

BOOL CThemedButton::DrawThemedFace(HDC dc, const RECT& item, UINT itemState, RECT* content)
{
    const ThemeLibrary& theme = Theme();
    if (!m_useTheme || !theme.open || !theme.close || !theme.sysColorBrush || !theme.drawBackground ||
        !theme.contentRect)
        return FALSE;
    const HTHEME handle = theme.open(m_hWnd, u"Button");
    if (!handle) return FALSE;
    const int state = ThemedButtonFaceOf(itemState, m_hot, m_focusRectangle).themeState;
    BOOL drawn = FALSE;
    if (const HBRUSH face = theme.sysColorBrush(handle, COLOR_BTNFACE)) {
        FillRect(dc, &item, face);
        // Both calls return an HRESULT, where 0 is S_OK. If either fails, DrawItem draws the
        // classic face over what was painted here, and DrawFace sets `content` anew.
        drawn = theme.drawBackground(handle, dc, BP_PUSHBUTTON, state, &item, nullptr) == 0 &&
                theme.contentRect(handle, dc, BP_PUSHBUTTON, state, &item, content) == 0;
    }
    theme.close(handle);
    return drawn;
}

void CThemedButton::DrawFace(HDC dc, const RECT& item, UINT itemState, RECT* content, POINT* origin)
{
    const ThemedButtonFace face = ThemedButtonFaceOf(itemState, m_hot, m_focusRectangle);
    RECT rect = item;
    if (face.windowFrame) {
        FrameRect(dc, &rect, GetSysColorBrush(COLOR_WINDOWFRAME));
        // The outline takes one pixel on each side: an 80 by 24 item leaves (1, 1, 79, 23) for the
        // frame control.
        rect = RECT{rect.left + 1, rect.top + 1, rect.right - 1, rect.bottom - 1};
    }
    DrawFrameControl(dc, &rect, DFC_BUTTON, face.frameState);
    *content = rect;
    // DFCS_ADJUSTRECT shrinks `content` to the area inside the button's edge, from which the image
    // and the focus rectangle are placed.
    DrawFrameControl(dc, content, DFC_BUTTON, face.frameState | DFCS_ADJUSTRECT);
    *origin = POINT{content->left + face.imageOffset.x, content->top + face.imageOffset.y};
}

void CThemedButton::DrawMask(HDC dc, HBITMAP mask, POINT origin, COLORREF color)
{
    const BITMAP size = SizeOf(mask);
    MemoryDc source(dc, mask);
    // Black where the part is, so the part is cleared and the rest kept.
    const COLORREF oldText = SetTextColor(dc, RGB(0, 0, 0));
    const COLORREF oldBack = SetBkColor(dc, RGB(255, 255, 255));
    // A monochrome source is expanded through the context's colours: 0 bits take the text colour
    // and 1 bits the background colour.
    BitBlt(dc, origin.x, origin.y, size.bmWidth, size.bmHeight, source, 0, 0, SRCAND);
    if (color != CLR_INVALID) {
        // The part in the colour, black elsewhere, added.
        SetTextColor(dc, color);
        SetBkColor(dc, RGB(0, 0, 0));
        // The part's pixels are 0 by now, so ORing in the colour gives exactly that colour, and
        // ORing black changes nothing elsewhere. Without the clearing pass the old pixels would
        // mix in.
        BitBlt(dc, origin.x, origin.y, size.bmWidth, size.bmHeight, source, 0, 0, SRCPAINT);
    }
    SetTextColor(dc, oldText);
    SetBkColor(dc, oldBack);
}

void CThemedButton::DrawImagePlain(HDC dc, POINT origin)
{
    const BITMAP size = SizeOf(m_image);
    // The image with its transparent pixels black, added over the cleared shape.
    const HBITMAP opaque = CreateCompatibleBitmap(dc, size.bmWidth, size.bmHeight);
    {
        MemoryDc work(dc, opaque);
        MemoryDc image(dc, m_image);
        MemoryDc shape(dc, m_shapeMask);
        BitBlt(work, 0, 0, size.bmWidth, size.bmHeight, image, 0, 0, SRCCOPY);
        // The reverse of DrawMask's colours: shape bits (0) become white and transparent bits (1)
        // black, so the AND keeps the image inside the shape and blackens its grey surround, which
        // an OR then leaves without effect.
        SetTextColor(work, RGB(255, 255, 255));
        SetBkColor(work, RGB(0, 0, 0));
        BitBlt(work, 0, 0, size.bmWidth, size.bmHeight, shape, 0, 0, SRCAND);
        DrawMask(dc, m_shapeMask, origin, CLR_INVALID);
        BitBlt(dc, origin.x, origin.y, size.bmWidth, size.bmHeight, work, 0, 0, SRCPAINT);
    }
    DeleteObject(opaque);
}

void CThemedButton::DrawImageEmbossed(HDC dc, POINT origin, bool enabled)
{
    const COLORREF textColor = enabled ? GetSysColor(COLOR_BTNTEXT) : GetSysColor(COLOR_BTNSHADOW);
    // High contrast gives up the relief: an enabled image becomes a silhouette in one colour, and
    // a disabled one shows its highlight and shadow parts in that same colour.
    if (HighContrast()) {
        if (enabled) {
            DrawMask(dc, m_shapeMask, origin, GetSysColor(COLOR_BTNTEXT));
        } else {
            DrawMask(dc, m_highlightMask, origin, GetSysColor(COLOR_BTNTEXT));
            DrawMask(dc, m_shadowMask, origin, GetSysColor(COLOR_BTNTEXT));
        }
    } else {
        DrawMask(dc, m_highlightMask, origin, GetSysColor(COLOR_BTNHIGHLIGHT));
        DrawMask(dc, m_shadowMask, origin, GetSysColor(COLOR_BTNSHADOW));
    }
    // A disabled image shows its text parts only while m_drawFrame is on; an enabled one has them
    // either way.
    if (enabled || m_drawFrame) DrawMask(dc, m_textMask, origin, textColor);
}

void CThemedButton::DrawImageByState(HDC dc, POINT origin, UINT itemState)
{
    const bool enabled = !(itemState & ODS_DISABLED);
    // Only this step paints the image's own colours; disabled and high contrast drawings are made
    // from the masks in system colours alone.
    if (enabled && !HighContrast()) DrawImagePlain(dc, origin);
    DrawImageEmbossed(dc, origin, enabled);
}

void CThemedButton::DrawItem(LPDRAWITEMSTRUCT item)
{
    if (!item || !m_image) return;
    const RECT& area = item->rcItem;
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    if (width <= 0 || height <= 0) return;
    const HBITMAP picture = CreateCompatibleBitmap(item->hDC, width, height);
    if (!picture) return;
    {
        MemoryDc dc(item->hDC, picture);
        // The picture has its own origin, so drawing starts at (0, 0) and the item's position is
        // added only in the final copy.
        const RECT whole{0, 0, width, height};
        RECT content = whole;
        POINT origin{0, 0};
        if (DrawThemedFace(dc, whole, item->itemState, &content)) origin = POINT{content.left, content.top};
        else DrawFace(dc, whole, item->itemState, &content, &origin);
        DrawImageByState(dc, origin, item->itemState);
        if (m_focusRectangle && (item->itemState & ODS_FOCUS)) {
            SetBkColor(dc, RGB(0, 0, 0));
            SetTextColor(dc, RGB(255, 255, 255));
            // One pixel outside the content on each side: (4, 4, 76, 20) gives (3, 3, 77, 21).
            const RECT focus{content.left - 1, content.top - 1, content.right + 1, content.bottom + 1};
            DrawFocusRect(dc, &focus);
        }
        BitBlt(item->hDC, area.left, area.top, width, height, dc, 0, 0, SRCCOPY);
    }
    DeleteObject(picture);
}

BEGIN_MESSAGE_MAP(CThemedButtonEx, CThemedButton)
    AFX_ENTRY_(WM_LBUTTONDBLCLK, 0, 0, 0,
               self->OnLButtonDblClk(static_cast<UINT>(wParam),
                                     POINT{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))});
               return TRUE)
END_MESSAGE_MAP()

void CThemedButtonEx::OnLButtonDblClk(UINT keys, POINT point)
{
    // Windows sends the second press of a quick pair as WM_LBUTTONDBLCLK in place of
    // WM_LBUTTONDOWN; passed on as a press, two quick clicks count as two.
    SendMessage(WM_LBUTTONDOWN, keys, MAKELPARAM(point.x, point.y));
}
