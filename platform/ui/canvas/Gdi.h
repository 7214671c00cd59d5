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
// All calls are thread-safe.
#pragma once

#include <span>
#include <vector>

#include "platform/WinTypes.h"

typedef void* HGDIOBJ;
typedef void* HBITMAP;
typedef void* HDC;

#define LF_FACESIZE 32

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

#define TRANSPARENT 1
#define OPAQUE 2
#define CLR_INVALID 0xFFFFFFFFu

/// The colours (0x00BBGGRR) and background mode text is drawn with: a new context has black
/// text on an opaque white background. Each setter returns the value before; CLR_INVALID
/// (0 for the mode) for an unknown context.
DWORD SetTextColor(HDC dc, DWORD color) noexcept;
DWORD GetTextColor(HDC dc) noexcept;
DWORD SetBkColor(HDC dc, DWORD color) noexcept;
DWORD GetBkColor(HDC dc) noexcept;
/// OPAQUE or TRANSPARENT; 0 for another mode or an unknown context.
int SetBkMode(HDC dc, int mode) noexcept;
int GetBkMode(HDC dc) noexcept;

namespace kelm::canvas {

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
