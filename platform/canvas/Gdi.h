// GDI objects of the canvas: the handle table that bitmaps, fonts, brushes and device
// contexts live in, free of the window layer. The resource loader makes bitmaps
// (LoadBitmapA); fonts are measured over one fixed-cell model, the same for measuring and
// drawing.
//
// Design notes:
// (1) An HGDIOBJ is a number of the layer's handle counter, never reused: a deleted or
//     forged one is refused (GetObjectA 0, DeleteObject FALSE), never reaches freed memory.
// (2) A bitmap keeps its rows bottom-up, each padded to 4 bytes, as a DIB section does; the
//     bits stay where they are until the bitmap is deleted, and belong to it.
// (3) Fonts, brushes and bitmaps are counted values: a window that is given a font and a
//     device context that selects an object hold it, and DeleteObject drops only the
//     caller's own reference. The handle stays valid until the last holder lets it go; a
//     second DeleteObject of it fails (the caller's reference is gone already).
// (4) The cell model: a font's cell is as high as its LOGFONT height (negative or positive
//     alike; 0 is the system font's 16 pixels) and half as wide, rounded up, unless the
//     LOGFONT gives a width; a single-byte character takes one cell width, a double-byte
//     (CP932) character two. tmHeight is the cell height, there is no leading.
//
// (5) Drawing follows GDI's pixel rules: rectangles exclude their right and bottom edges,
//     LineTo leaves out its end point, a colour drawn on a palette bitmap takes the nearest
//     entry. MM_ANISOTROPIC maps x to (x - window origin) x viewport extent / window
//     extent + viewport origin, and y alike, rounded to the nearest pixel; a negative extent
//     turns the axis round. Text is drawn from a built-in 5 x 7 glyph set scaled to the cell.
// (6) GetDC of a window gives a context on the window's image, an ordinary canvas bitmap
//     the window layer provides; ReleaseDC hands the finished picture back, and the window
//     layer shows it on its own thread. Library threads never touch a toolkit window.
// (7) A monochrome bitmap (CreateBitmap with one bit, or any one-bit bitmap whose palette is
//     black then white) meets colour as GDI has it: a colour pixel copied into it becomes
//     white where it equals the source context's background colour and black elsewhere; its
//     pixels copied into colour become the destination context's text colour (black) and
//     background colour (white). The raster operations combine raw values bit by bit (palette
//     indices, or RGB).
//
// All calls are thread-safe; drawing into one bitmap from two threads at once is the
// callers' to serialise.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

typedef void* HGDIOBJ;
typedef void* HBITMAP;
typedef void* HDC;
typedef void* HPEN;
typedef DWORD COLORREF;  // 0x00BBGGRR

// Spelled as platform/ui/SystemParameters.h spells it, so that both may be included.
#define RGB(r, g, b) \
    (static_cast<DWORD>(static_cast<BYTE>(r) | (static_cast<WORD>(static_cast<BYTE>(g)) << 8) | \
                        (static_cast<DWORD>(static_cast<BYTE>(b)) << 16)))
#define GetRValue(c) (static_cast<BYTE>(c))
#define GetGValue(c) (static_cast<BYTE>((c) >> 8))
#define GetBValue(c) (static_cast<BYTE>((c) >> 16))
#define CLR_INVALID 0xFFFFFFFFu

#define MM_TEXT 1
#define MM_ANISOTROPIC 8
#define TRANSPARENT 1
#define OPAQUE 2

#define LF_FACESIZE 32

// Stock objects (GetStockObject).
#define SYSTEM_FONT 13

/// A font as asked for (CreateFontIndirectA) and as GetObjectA describes it.
struct LOGFONTA {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    CHAR lfFaceName[LF_FACESIZE];
};
typedef LOGFONTA LOGFONT;
typedef LOGFONTA* LPLOGFONTA;

/// A bitmap as GetObjectA describes it.
struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
};

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

/// For a bitmap, font or brush and a size of at least sizeof(BITMAP), sizeof(LOGFONTA) or
/// sizeof(LOGBRUSH): fills it and returns its size. With a null `out`, returns the size it
/// would fill. 0 for an unknown object or a short size.
int GetObjectA(HGDIOBJ object, int size, LPVOID out) noexcept;
#define GetObject GetObjectA
/// Drops the caller's reference (design note 3); FALSE for an unknown object or one whose
/// creator's reference is gone already.
BOOL DeleteObject(HGDIOBJ object) noexcept;

/// A brush as GetObjectA describes it (solid brushes only).
struct LOGBRUSH {
    UINT lbStyle;
    DWORD lbColor;
    ULONG_PTR lbHatch;
};

/// A stock object: SYSTEM_FONT, the system font. It lives as long as the process; a
/// DeleteObject of it changes nothing and succeeds. Null for other kinds.
HGDIOBJ GetStockObject(int which) noexcept;

/// A new font (design notes 3, 4); GetObjectA gives its LOGFONTA back.
HFONT CreateFontIndirectA(const LOGFONTA* font) noexcept;
#define CreateFontIndirect CreateFontIndirectA
HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCSTR faceName) noexcept;
#define CreateFont CreateFontA
HBRUSH CreateSolidBrush(DWORD color) noexcept;

/// A memory device context with the system font selected; DeleteDC frees it.
HDC CreateCompatibleDC(HDC like) noexcept;
BOOL DeleteDC(HDC dc) noexcept;
/// Selects a font, brush or bitmap into the context (it holds it); the object of that kind
/// selected before, or null for an unknown context or object.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) noexcept;

struct TEXTMETRICA {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    BYTE tmFirstChar;
    BYTE tmLastChar;
    BYTE tmDefaultChar;
    BYTE tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
};
typedef TEXTMETRICA TEXTMETRIC;
typedef TEXTMETRICA* LPTEXTMETRICA;

/// The selected font's metrics over the cell model (design note 4).
BOOL GetTextMetricsA(HDC dc, LPTEXTMETRICA metrics) noexcept;
#define GetTextMetrics GetTextMetricsA
/// The width and height of `count` bytes of CP932 text in the selected font.
BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int count, LPSIZE size) noexcept;
#define GetTextExtentPoint32 GetTextExtentPoint32A

#define DT_LEFT 0x0000u
#define DT_CENTER 0x0001u
#define DT_RIGHT 0x0002u
#define DT_SINGLELINE 0x0020u
#define DT_NOPREFIX 0x0800u
#define DT_CALCRECT 0x0400u

/// Measures text (nothing is drawn on a memory context): with DT_CALCRECT the rectangle's
/// right and bottom become the text's extent from its left and top, lines split at line
/// feeds unless DT_SINGLELINE, a "&" marking a mnemonic taking no room unless DT_NOPREFIX.
/// The height of the text; 0 for an unknown context. `count` -1: up to the NUL.
int DrawTextA(HDC dc, LPCSTR text, int count, LPRECT rect, UINT format) noexcept;
#define DrawText DrawTextA

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
/// A header followed by its colours (biClrUsed of them, or all a depth holds when 0).
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};
#define BI_RGB 0u
#define DIB_RGB_COLORS 0u

#define PS_SOLID 0
#define SRCCOPY 0x00CC0020u
#define SRCAND 0x008800C6u
#define SRCPAINT 0x00EE0086u
#define NOTSRCCOPY 0x00330008u
#define MERGEPAINT 0x00BB0226u
#define PATCOPY 0x00F00021u
#define DSTINVERT 0x00550009u
#define BLACKNESS 0x00000042u
#define WHITENESS 0x00FF0062u

// Drawing (design note 5). Coordinates are logical; the context's mapping mode turns them
// into pixels of its selected bitmap, and whatever falls outside the bitmap is clipped.

/// A black 32-bit RGB bitmap of width x height (both 1 ... 32,768); null otherwise.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) noexcept;
/// A bottom-up bitmap of 1, 4, 8, 24 or 32 bits with the header's colours (BI_RGB only, a
/// positive height); *bits receives its rows, which the caller may read and write until the
/// bitmap is deleted. Null (and *bits null) for anything else.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset) noexcept;
/// A black bitmap of one plane: 1 bit (monochrome, design note 7) or 32 bits; `bits` must be
/// null (the caller draws into it). Null for anything else.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits) noexcept;
/// A pen of one pixel in `color` (every style and width draws as PS_SOLID, 1 pixel).
HPEN CreatePen(int style, int width, COLORREF color) noexcept;

/// Copies a rectangle of `source` to `dest` (overlapping within one bitmap too) with SRCCOPY,
/// SRCAND, SRCPAINT, NOTSRCCOPY or MERGEPAINT, or with DSTINVERT (source unused) inverts the
/// destination. Between bitmaps of one depth and palette the pixel values are copied,
/// monochrome meets colour through the contexts' colours (design note 7), else each colour
/// takes its nearest.
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
            DWORD rop) noexcept;
/// BitBlt from a source rectangle of another size: each destination pixel takes the source
/// pixel under its centre. Negative source sizes are refused.
BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, int sourceWidth,
                int sourceHeight, DWORD rop) noexcept;
/// PATCOPY (the selected brush), DSTINVERT, BLACKNESS or WHITENESS over a rectangle.
BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop) noexcept;
/// The selected brush over the inside of a rectangle and the selected pen round it (right
/// and bottom edges excluded, as FillRect and LineTo leave them out).
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) noexcept;
/// Fills a rectangle (right and bottom edges excluded) with a brush.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush) noexcept;
/// Inverts a rectangle: every bit of a palette index, every colour component of RGB.
BOOL InvertRect(HDC dc, const RECT* rect) noexcept;
BOOL MoveToEx(HDC dc, int x, int y, LPPOINT previous) noexcept;
/// A line of the selected pen from the current position up to, not including, (x, y), which
/// becomes the current position.
BOOL LineTo(HDC dc, int x, int y) noexcept;
/// The previous colour or mode; CLR_INVALID or 0 for an unknown context or mode.
COLORREF SetTextColor(HDC dc, COLORREF color) noexcept;
int SetBkMode(HDC dc, int mode) noexcept;
/// Draws text with the selected font's cell (design note 4) from the built-in glyphs, its
/// top left at (x, y); OPAQUE fills each cell white first.
BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int count) noexcept;
#define TextOut TextOutA
/// MM_TEXT (one logical unit one pixel, y down) or MM_ANISOTROPIC (design note 5); the
/// previous mode, 0 for an unknown context or mode.
int SetMapMode(HDC dc, int mode) noexcept;
/// Extents count in MM_ANISOTROPIC only (ignored, TRUE, in MM_TEXT); 0 extents are refused.
BOOL SetWindowExtEx(HDC dc, int x, int y, LPSIZE previous) noexcept;
BOOL SetViewportExtEx(HDC dc, int x, int y, LPSIZE previous) noexcept;
BOOL SetWindowOrgEx(HDC dc, int x, int y, LPPOINT previous) noexcept;
BOOL SetViewportOrgEx(HDC dc, int x, int y, LPPOINT previous) noexcept;
/// The colours (0x00BBGGRR) and background mode text is drawn with: a new context has black
/// text on an opaque white background. Each returns the value before (the getters the value);
/// CLR_INVALID (0 for the mode) for an unknown context.
COLORREF GetTextColor(HDC dc) noexcept;
COLORREF SetBkColor(HDC dc, COLORREF color) noexcept;
COLORREF GetBkColor(HDC dc) noexcept;
int GetBkMode(HDC dc) noexcept;

namespace kelm::canvas {

/// The colour of the pixel (x, y) of a bitmap, counted from its top left; CLR_INVALID
/// outside it or for an unknown bitmap. Lets tests and front ends read what was drawn.
COLORREF PixelColor(HBITMAP bitmap, int x, int y) noexcept;
/// The palette index of the pixel; -1 for an RGB bitmap, outside or an unknown bitmap.
int PixelIndex(HBITMAP bitmap, int x, int y) noexcept;
/// The bitmap selected into a context; null for none or an unknown context.
HBITMAP SelectedBitmap(HDC dc) noexcept;
/// One drawing call as a context's recording keeps it: where it reached in pixels (after
/// the mapping) and the colour asked for, before any palette took its nearest entry.
struct DrawRecord {
    enum Op { Line, Rectangle, Invert, Text, Copy } op = Line;
    RECT device{};     // Line: from (left, top) to (right, bottom); others: the area
    COLORREF color = 0;  // pen (Line, Rectangle's outline), text colour (Text), raster operation (Copy)
    COLORREF fill = 0;   // Rectangle's brush
    int backMode = 0;    // Text: TRANSPARENT or OPAQUE
    std::string text;    // Text: the bytes drawn
};
/// Starts (clearing what was kept) or stops keeping the context's lines, rectangles,
/// inversions, texts and copies from another context (BitBlt, StretchBlt); they are drawn
/// as well. FALSE for an unknown context.
BOOL RecordDrawing(HDC dc, bool on) noexcept;
/// What the context has kept since recording started, which stays kept.
std::vector<DrawRecord> DrawingRecords(HDC dc);

/// Writes a bitmap as an 8-bit RGB PNG file; false when it cannot.
bool WritePng(HBITMAP bitmap, const char* path) noexcept;

/// The images of windows that GetDC draws into (design note 6). Installed by the window
/// layer, or by tests for their own handles.
class IWindowImages {
public:
    virtual ~IWindowImages() = default;
    /// The window's image, kept by the provider; null when the window has none. Any thread.
    virtual HBITMAP WindowImage(HWND window) = 0;
    /// A context on the window's image was released: its picture is complete. Called on the
    /// releasing thread, outside the canvas's locks.
    virtual void ImageReleased(HWND window) = 0;
};
/// Installs the provider (null removes it); the caller keeps it alive while installed.
void SetWindowImages(IWindowImages* images) noexcept;
/// A memory context with the window's image selected, or null when no provider gives one.
HDC OpenWindowDc(HWND window) noexcept;
/// Releases a context of OpenWindowDc and tells the provider; FALSE for any other context.
BOOL CloseWindowDc(HWND window, HDC dc) noexcept;

/// A font's cell (design note 4): its text height and single-byte character width.
struct FontCell {
    LONG height = 0;
    LONG width = 0;
};
FontCell CellOfFont(LONG height, LONG width = 0) noexcept;
/// The LOGFONT height of `points` at 96 pixels per inch (negative).
LONG HeightOfPoints(int points) noexcept;
/// The system font's cell.
FontCell SystemFontCell() noexcept;

/// A holder's reference (design note 3): a window given a font keeps one. FALSE for an
/// unknown object.
BOOL HoldObject(HGDIOBJ object) noexcept;
void ReleaseObject(HGDIOBJ object) noexcept;
/// The cell of a font; the system font's for null or an unknown one.
FontCell CellOfFontObject(HFONT font) noexcept;


/// A new bitmap of width x |height| pixels at 1, 4, 8, 24 or 32 bits, with `palette`
/// (0x00RRGGBB entries, for depths up to 8) and its rows (bottom-up when height > 0, else
/// top-down; each 4-byte aligned; all rows present). Null for sizes or depths it refuses.
HBITMAP CreateBitmapFromRows(LONG width, LONG height, WORD bitCount, std::span<const DWORD> palette,
                             std::span<const BYTE> rows);

/// The palette of a bitmap (0x00RRGGBB entries); empty for an RGB bitmap or an unknown object.
std::vector<DWORD> BitmapPalette(HBITMAP bitmap);

}  // namespace kelm::canvas
