// GDI objects of the canvas: the handle table that bitmaps (and, with the drawing calls,
// device contexts, pens, brushes and fonts) live in, free of the window layer. So far it
// holds device-independent bitmaps, which the resource loader makes (LoadBitmapA) and whose
// size, depth and bits GetObjectA gives.
//
// Design notes:
// (1) An HGDIOBJ is a number of the layer's handle counter, never reused: a deleted or
//     forged one is refused (GetObjectA 0, DeleteObject FALSE), never reaches freed memory.
// (2) A bitmap keeps its rows bottom-up, each padded to 4 bytes, as a DIB section does; the
//     bits stay where they are until the bitmap is deleted, and belong to it.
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

/// For a bitmap and a size of at least sizeof(BITMAP): fills a BITMAP and returns its size.
/// With a null `out`, returns the size it would fill. 0 for an unknown object or a short size.
int GetObjectA(HGDIOBJ object, int size, LPVOID out) noexcept;
#define GetObject GetObjectA
/// Deletes the object; FALSE for an unknown one.
BOOL DeleteObject(HGDIOBJ object) noexcept;

namespace kelm::canvas {

/// A new bitmap of width x |height| pixels at 1, 4, 8, 24 or 32 bits, with `palette`
/// (0x00RRGGBB entries, for depths up to 8) and its rows (bottom-up when height > 0, else
/// top-down; each 4-byte aligned; all rows present). Null for sizes or depths it refuses.
HBITMAP CreateBitmapFromRows(LONG width, LONG height, WORD bitCount, std::span<const DWORD> palette,
                             std::span<const BYTE> rows);

/// The palette of a bitmap (0x00RRGGBB entries); empty for an RGB bitmap or an unknown object.
std::vector<DWORD> BitmapPalette(HBITMAP bitmap);

}  // namespace kelm::canvas
