// Drawing into canvas bitmaps through device contexts: blits, fills, lines, text from the
// built-in glyphs, mapping modes, pixel read-back and the window image seam.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string_view>
#include <utility>

#include "platform/CodePage.h"
#include "platform/NoThrow.h"
#include "platform/canvas/Gdi.h"
#include "platform/canvas/GdiDetail.h"

using kelm::platform::FailWith;
using kelm::platform::NoThrow;
using namespace kelm::canvas::detail;

namespace {

// ---- pixels -------------------------------------------------------------------------------

/// A pixel's stored value: a palette index, or a COLORREF for RGB bitmaps.
DWORD RawAt(const GdiBitmap& bitmap, LONG x, LONG y)
{
    const BYTE* row = bitmap.bits.data() + static_cast<size_t>(bitmap.height - 1 - y) * static_cast<size_t>(bitmap.stride);
    switch (bitmap.bitCount) {
    case 1: return (row[x / 8] >> (7 - x % 8)) & 1u;
    case 4: return (row[x / 2] >> (x % 2 ? 0 : 4)) & 0xFu;
    case 8: return row[x];
    case 24: return RGB(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    default: return RGB(row[4 * x + 2], row[4 * x + 1], row[4 * x]);
    }
}

void SetRaw(GdiBitmap& bitmap, LONG x, LONG y, DWORD value)
{
    BYTE* row = bitmap.bits.data() + static_cast<size_t>(bitmap.height - 1 - y) * static_cast<size_t>(bitmap.stride);
    switch (bitmap.bitCount) {
    case 1: {
        const BYTE mask = static_cast<BYTE>(0x80u >> (x % 8));
        row[x / 8] = static_cast<BYTE>(value & 1u ? row[x / 8] | mask : row[x / 8] & ~mask);
        break;
    }
    case 4: {
        const int shift = x % 2 ? 0 : 4;
        row[x / 2] = static_cast<BYTE>((row[x / 2] & ~(0xF << shift)) | ((value & 0xFu) << shift));
        break;
    }
    case 8: row[x] = static_cast<BYTE>(value); break;
    case 24:
        row[3 * x] = GetBValue(value);
        row[3 * x + 1] = GetGValue(value);
        row[3 * x + 2] = GetRValue(value);
        break;
    default:
        row[4 * x] = GetBValue(value);
        row[4 * x + 1] = GetGValue(value);
        row[4 * x + 2] = GetRValue(value);
        row[4 * x + 3] = 0;
        break;
    }
}

bool IsPaletted(const GdiBitmap& bitmap)
{
    return bitmap.bitCount <= 8;
}

COLORREF ColorOfRaw(const GdiBitmap& bitmap, DWORD raw)
{
    if (!IsPaletted(bitmap)) return raw;
    if (raw >= bitmap.palette.size()) return RGB(0, 0, 0);
    const DWORD rgb = bitmap.palette[raw];  // 0x00RRGGBB
    return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

/// The value that draws `color`: itself on RGB, the nearest palette entry (the first of equals).
DWORD RawOfColor(const GdiBitmap& bitmap, COLORREF color)
{
    if (!IsPaletted(bitmap)) return color & 0x00FFFFFFu;
    DWORD best = 0;
    long bestDistance = -1;
    for (size_t i = 0; i < bitmap.palette.size(); ++i) {
        const DWORD rgb = bitmap.palette[i];
        const long dr = static_cast<long>((rgb >> 16) & 0xFF) - GetRValue(color);
        const long dg = static_cast<long>((rgb >> 8) & 0xFF) - GetGValue(color);
        const long db = static_cast<long>(rgb & 0xFF) - GetBValue(color);
        const long distance = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || distance < bestDistance) {
            bestDistance = distance;
            best = static_cast<DWORD>(i);
        }
    }
    return best;
}

DWORD InvertMask(const GdiBitmap& bitmap)
{
    return IsPaletted(bitmap) ? (1u << bitmap.bitCount) - 1u : 0x00FFFFFFu;
}

bool Inside(const GdiBitmap& bitmap, LONG x, LONG y)
{
    return x >= 0 && y >= 0 && x < bitmap.width && y < bitmap.height;
}

// ---- contexts -----------------------------------------------------------------------------

/// A context's drawing target and state, taken under the table's lock.
struct Target {
    DcState* dc = nullptr;
    GdiBitmap* bitmap = nullptr;  // null when the context has none selected
};

Target TargetLocked(HDC dc)
{
    Target target;
    target.dc = FindDcLocked(dc);
    if (!target.dc) return target;
    GdiObject* bitmap = FindLocked(target.dc->bitmap);
    if (bitmap && bitmap->kind == Kind::Bitmap) target.bitmap = bitmap->bitmap.get();
    return target;
}

LONG MapAxis(const DcState& dc, LONG value, LONG windowOrg, LONG windowExt, LONG viewportOrg, LONG viewportExt)
{
    if (dc.mapMode != MM_ANISOTROPIC) return value - windowOrg + viewportOrg;
    const double scaled = static_cast<double>(value - windowOrg) * viewportExt / windowExt;
    return static_cast<LONG>(std::lround(std::clamp(scaled, -1.0e9, 1.0e9))) + viewportOrg;
}

POINT ToDevice(const DcState& dc, LONG x, LONG y)
{
    return POINT{MapAxis(dc, x, dc.windowOrg.x, dc.windowExt.cx, dc.viewportOrg.x, dc.viewportExt.cx),
                 MapAxis(dc, y, dc.windowOrg.y, dc.windowExt.cy, dc.viewportOrg.y, dc.viewportExt.cy)};
}

/// A logical rectangle in pixels, put in order (a turned axis swaps its edges).
RECT DeviceRect(const DcState& dc, const RECT& rect)
{
    const POINT a = ToDevice(dc, rect.left, rect.top);
    const POINT b = ToDevice(dc, rect.right, rect.bottom);
    return RECT{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

RECT Clipped(const GdiBitmap& bitmap, RECT rect)
{
    rect.left = std::max<LONG>(rect.left, 0);
    rect.top = std::max<LONG>(rect.top, 0);
    rect.right = std::min(rect.right, bitmap.width);
    rect.bottom = std::min(rect.bottom, bitmap.height);
    return rect;
}

template <class Paint>
void ForEachPixel(GdiBitmap& bitmap, const RECT& deviceRect, Paint&& paint)
{
    const RECT clip = Clipped(bitmap, deviceRect);
    for (LONG y = clip.top; y < clip.bottom; ++y)
        for (LONG x = clip.left; x < clip.right; ++x) paint(x, y);
}

void FillDevice(GdiBitmap& bitmap, const RECT& deviceRect, COLORREF color)
{
    const DWORD raw = RawOfColor(bitmap, color);
    ForEachPixel(bitmap, deviceRect, [&](LONG x, LONG y) { SetRaw(bitmap, x, y, raw); });
}

void InvertDevice(GdiBitmap& bitmap, const RECT& deviceRect)
{
    const DWORD mask = InvertMask(bitmap);
    ForEachPixel(bitmap, deviceRect, [&](LONG x, LONG y) { SetRaw(bitmap, x, y, RawAt(bitmap, x, y) ^ mask); });
}

COLORREF ObjectColorLocked(HGDIOBJ handle, Kind kind, COLORREF fallback)
{
    const GdiObject* object = FindLocked(handle);
    return object && object->kind == kind ? object->color : fallback;
}

/// Keeps the drawing call `make` describes when the context records; a record that cannot
/// be kept (no memory) is left out, the drawing goes on.
template <class Make>
void RecordLocked(DcState& dc, Make&& make) noexcept
{
    if (!dc.recording) return;
    try {
        dc.records.push_back(make());
    } catch (...) {
    }
}

// ---- glyphs -------------------------------------------------------------------------------

// 5 x 7 glyphs of ' ' ... '~', five columns each, bit 0 the top row.
constexpr BYTE kGlyphs[95][5] = {
    {0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x5F, 0x00, 0x00}, {0x00, 0x07, 0x00, 0x07, 0x00},
    {0x14, 0x7F, 0x14, 0x7F, 0x14}, {0x24, 0x2A, 0x7F, 0x2A, 0x12}, {0x23, 0x13, 0x08, 0x64, 0x62},
    {0x36, 0x49, 0x55, 0x22, 0x50}, {0x00, 0x05, 0x03, 0x00, 0x00}, {0x00, 0x1C, 0x22, 0x41, 0x00},
    {0x00, 0x41, 0x22, 0x1C, 0x00}, {0x08, 0x2A, 0x1C, 0x2A, 0x08}, {0x08, 0x08, 0x3E, 0x08, 0x08},
    {0x00, 0x50, 0x30, 0x00, 0x00}, {0x08, 0x08, 0x08, 0x08, 0x08}, {0x00, 0x60, 0x60, 0x00, 0x00},
    {0x20, 0x10, 0x08, 0x04, 0x02}, {0x3E, 0x51, 0x49, 0x45, 0x3E}, {0x00, 0x42, 0x7F, 0x40, 0x00},
    {0x42, 0x61, 0x51, 0x49, 0x46}, {0x21, 0x41, 0x45, 0x4B, 0x31}, {0x18, 0x14, 0x12, 0x7F, 0x10},
    {0x27, 0x45, 0x45, 0x45, 0x39}, {0x3C, 0x4A, 0x49, 0x49, 0x30}, {0x01, 0x71, 0x09, 0x05, 0x03},
    {0x36, 0x49, 0x49, 0x49, 0x36}, {0x06, 0x49, 0x49, 0x29, 0x1E}, {0x00, 0x36, 0x36, 0x00, 0x00},
    {0x00, 0x56, 0x36, 0x00, 0x00}, {0x08, 0x14, 0x22, 0x41, 0x00}, {0x14, 0x14, 0x14, 0x14, 0x14},
    {0x00, 0x41, 0x22, 0x14, 0x08}, {0x02, 0x01, 0x51, 0x09, 0x06}, {0x32, 0x49, 0x79, 0x41, 0x3E},
    {0x7E, 0x11, 0x11, 0x11, 0x7E}, {0x7F, 0x49, 0x49, 0x49, 0x36}, {0x3E, 0x41, 0x41, 0x41, 0x22},
    {0x7F, 0x41, 0x41, 0x22, 0x1C}, {0x7F, 0x49, 0x49, 0x49, 0x41}, {0x7F, 0x09, 0x09, 0x09, 0x01},
    {0x3E, 0x41, 0x49, 0x49, 0x7A}, {0x7F, 0x08, 0x08, 0x08, 0x7F}, {0x00, 0x41, 0x7F, 0x41, 0x00},
    {0x20, 0x40, 0x41, 0x3F, 0x01}, {0x7F, 0x08, 0x14, 0x22, 0x41}, {0x7F, 0x40, 0x40, 0x40, 0x40},
    {0x7F, 0x02, 0x0C, 0x02, 0x7F}, {0x7F, 0x04, 0x08, 0x10, 0x7F}, {0x3E, 0x41, 0x41, 0x41, 0x3E},
    {0x7F, 0x09, 0x09, 0x09, 0x06}, {0x3E, 0x41, 0x51, 0x21, 0x5E}, {0x7F, 0x09, 0x19, 0x29, 0x46},
    {0x46, 0x49, 0x49, 0x49, 0x31}, {0x01, 0x01, 0x7F, 0x01, 0x01}, {0x3F, 0x40, 0x40, 0x40, 0x3F},
    {0x1F, 0x20, 0x40, 0x20, 0x1F}, {0x3F, 0x40, 0x38, 0x40, 0x3F}, {0x63, 0x14, 0x08, 0x14, 0x63},
    {0x07, 0x08, 0x70, 0x08, 0x07}, {0x61, 0x51, 0x49, 0x45, 0x43}, {0x00, 0x7F, 0x41, 0x41, 0x00},
    {0x02, 0x04, 0x08, 0x10, 0x20}, {0x00, 0x41, 0x41, 0x7F, 0x00}, {0x04, 0x02, 0x01, 0x02, 0x04},
    {0x40, 0x40, 0x40, 0x40, 0x40}, {0x00, 0x01, 0x02, 0x04, 0x00}, {0x20, 0x54, 0x54, 0x54, 0x78},
    {0x7F, 0x48, 0x44, 0x44, 0x38}, {0x38, 0x44, 0x44, 0x44, 0x20}, {0x38, 0x44, 0x44, 0x48, 0x7F},
    {0x38, 0x54, 0x54, 0x54, 0x18}, {0x08, 0x7E, 0x09, 0x01, 0x02}, {0x0C, 0x52, 0x52, 0x52, 0x3E},
    {0x7F, 0x08, 0x04, 0x04, 0x78}, {0x00, 0x44, 0x7D, 0x40, 0x00}, {0x20, 0x40, 0x44, 0x3D, 0x00},
    {0x7F, 0x10, 0x28, 0x44, 0x00}, {0x00, 0x41, 0x7F, 0x40, 0x00}, {0x7C, 0x04, 0x18, 0x04, 0x78},
    {0x7C, 0x08, 0x04, 0x04, 0x78}, {0x38, 0x44, 0x44, 0x44, 0x38}, {0x7C, 0x14, 0x14, 0x14, 0x08},
    {0x08, 0x14, 0x14, 0x18, 0x7C}, {0x7C, 0x08, 0x04, 0x04, 0x08}, {0x48, 0x54, 0x54, 0x54, 0x20},
    {0x04, 0x3F, 0x44, 0x40, 0x20}, {0x3C, 0x40, 0x40, 0x20, 0x7C}, {0x1C, 0x20, 0x40, 0x20, 0x1C},
    {0x3C, 0x40, 0x30, 0x40, 0x3C}, {0x44, 0x28, 0x10, 0x28, 0x44}, {0x0C, 0x50, 0x50, 0x50, 0x3C},
    {0x44, 0x64, 0x54, 0x4C, 0x44}, {0x00, 0x08, 0x36, 0x41, 0x00}, {0x00, 0x00, 0x7F, 0x00, 0x00},
    {0x00, 0x41, 0x36, 0x08, 0x00}, {0x08, 0x04, 0x08, 0x10, 0x08},
};

/// Whether the glyph of `c` lights the cell pixel (x, y) of a cell `width` x `height`: the
/// glyph fills a 6 x 8 grid (one column and one row of spacing) scaled to the cell.
/// Characters without a glyph show as a hollow box.
bool GlyphLit(unsigned char c, LONG x, LONG y, LONG width, LONG height)
{
    const LONG column = x * 6 / width;
    const LONG row = y * 8 / height;
    if (c < 0x20 || c > 0x7E) return (column == 0 || column == 4 || row == 0 || row == 6) && column < 5 && row < 7;
    if (column >= 5 || row >= 7) return false;
    return (kGlyphs[c - 0x20][column] >> row) & 1u;
}

// ---- window images ------------------------------------------------------------------------

struct WindowImages {
    std::mutex lock;
    kelm::canvas::IWindowImages* provider = nullptr;
    std::set<HDC> open;
};

WindowImages& Images()
{
    static WindowImages* images = new WindowImages;  // never destroyed: threads may outlive main
    return *images;
}

}  // namespace

HBITMAP CreateCompatibleBitmap(HDC, int width, int height) noexcept
{
    if (width <= 0 || height <= 0 || width > 0x8000 || height > 0x8000)
        return FailWith(ERROR_INVALID_PARAMETER, HBITMAP{nullptr});
    return NoThrow<HBITMAP>(nullptr, [&] {
        GdiObject object;
        object.bitmap = NewBitmap(width, height, 32);
        return static_cast<HBITMAP>(Add(std::move(object)));
    });
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE, DWORD) noexcept
{
    if (bits) *bits = nullptr;
    if (!info || usage != DIB_RGB_COLORS) return FailWith(ERROR_INVALID_PARAMETER, HBITMAP{nullptr});
    const BITMAPINFOHEADER& header = info->bmiHeader;
    const WORD depth = header.biBitCount;
    if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biCompression != BI_RGB || header.biWidth <= 0 ||
        header.biHeight <= 0 || header.biWidth > 0x8000 || header.biHeight > 0x8000 ||
        !(depth == 1 || depth == 4 || depth == 8 || depth == 24 || depth == 32))
        return FailWith(ERROR_INVALID_PARAMETER, HBITMAP{nullptr});
    const DWORD fullPalette = depth <= 8 ? 1u << depth : 0u;
    const DWORD colors = header.biClrUsed == 0 ? fullPalette : header.biClrUsed;
    if (colors > fullPalette) return FailWith(ERROR_INVALID_PARAMETER, HBITMAP{nullptr});
    return NoThrow<HBITMAP>(nullptr, [&] {
        GdiObject object;
        object.bitmap = NewBitmap(header.biWidth, header.biHeight, depth);
        // The colours follow the header, however long the caller's header is.
        const BYTE* table = reinterpret_cast<const BYTE*>(info) + header.biSize;
        for (DWORD i = 0; i < colors; ++i) {
            RGBQUAD quad;
            std::memcpy(&quad, table + i * sizeof(RGBQUAD), sizeof quad);
            object.bitmap->palette.push_back(static_cast<DWORD>(quad.rgbRed) << 16 | static_cast<DWORD>(quad.rgbGreen) << 8 |
                                             quad.rgbBlue);
        }
        void* rows = object.bitmap->bits.data();
        const HBITMAP made = static_cast<HBITMAP>(Add(std::move(object)));
        if (bits) *bits = rows;
        return made;
    });
}

HPEN CreatePen(int, int, COLORREF color) noexcept
{
    return NoThrow<HPEN>(nullptr, [&] {
        GdiObject object;
        object.kind = Kind::Pen;
        object.color = color & 0x00FFFFFFu;
        return static_cast<HPEN>(Add(std::move(object)));
    });
}

namespace {

bool IsCopyRop(DWORD rop)
{
    return rop == SRCCOPY || rop == SRCAND || rop == SRCPAINT || rop == NOTSRCCOPY || rop == MERGEPAINT;
}

/// The raster operation on raw values, all bits of `mask` counting.
DWORD Combine(DWORD rop, DWORD source, DWORD dest, DWORD mask)
{
    switch (rop) {
    case SRCAND: return source & dest;
    case SRCPAINT: return source | dest;
    case NOTSRCCOPY: return ~source & mask;
    case MERGEPAINT: return (~source | dest) & mask;
    default: return source;
    }
}

/// A monochrome bitmap: one bit a pixel, black and white (design note 7).
bool IsMonochrome(const GdiBitmap& bitmap)
{
    return bitmap.bitCount == 1 && bitmap.palette.size() == 2 && bitmap.palette[0] == 0x000000u &&
           bitmap.palette[1] == 0xFFFFFFu;
}

/// The destination value a source pixel gives (design note 7): monochrome and colour meet
/// through the contexts' colours, like depths and palettes copy their values, anything
/// else takes the nearest colour.
DWORD ConvertedRaw(const GdiBitmap& in, const DcState& inDc, DWORD raw, const GdiBitmap& out, const DcState& outDc)
{
    const bool inMono = IsMonochrome(in);
    const bool outMono = IsMonochrome(out);
    if (inMono && outMono) return raw;
    if (outMono) return ColorOfRaw(in, raw) == (inDc.backColor & 0x00FFFFFFu) ? 1u : 0u;
    if (inMono) return RawOfColor(out, raw ? outDc.backColor : outDc.textColor);
    if (in.bitCount == out.bitCount && (!IsPaletted(in) || in.palette == out.palette)) return raw;
    return RawOfColor(out, ColorOfRaw(in, raw));
}

}  // namespace

namespace {

/// BitBlt and StretchBlt: the source rectangle (in its own logical units) scaled onto the
/// destination's, each destination pixel taking the source pixel its centre falls on.
/// A source size of -1 copies pixel for pixel from the source's origin (BitBlt).
BOOL CopyArea(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, int sourceWidth,
              int sourceHeight, DWORD rop) noexcept
{
    if (!IsCopyRop(rop) && rop != DSTINVERT) return FailWith(ERROR_INVALID_PARAMETER, FALSE);
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        std::lock_guard<std::mutex> guard(Table().lock);
        const Target to = TargetLocked(dest);
        if (!to.dc) return FailWith(ERROR_INVALID_HANDLE, FALSE);
        if (!to.bitmap) return TRUE;  // nothing selected: nothing to draw on
        const RECT area = DeviceRect(*to.dc, RECT{x, y, x + width, y + height});
        if (rop == DSTINVERT) {
            InvertDevice(*to.bitmap, area);
            return TRUE;
        }
        const Target from = TargetLocked(source);
        if (!from.dc) return FailWith(ERROR_INVALID_HANDLE, FALSE);
        if (!from.bitmap) return TRUE;
        const POINT origin = ToDevice(*from.dc, sourceX, sourceY);
        const RECT sourceArea =
            sourceWidth < 0 ? RECT{origin.x, origin.y, origin.x + (area.right - area.left), origin.y + (area.bottom - area.top)}
                            : DeviceRect(*from.dc, RECT{sourceX, sourceY, sourceX + sourceWidth, sourceY + sourceHeight});
        // Read the whole source area first, so that an overlapping copy within one bitmap
        // reads what was there before it.
        const GdiBitmap& in = *from.bitmap;
        GdiBitmap& out = *to.bitmap;
        const LONG w = area.right - area.left;
        const LONG h = area.bottom - area.top;
        const LONG sw = sourceArea.right - sourceArea.left;
        const LONG sh = sourceArea.bottom - sourceArea.top;
        if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return TRUE;
        std::vector<std::pair<bool, DWORD>> values(static_cast<size_t>(w) * static_cast<size_t>(h));
        for (LONG row = 0; row < h; ++row)
            for (LONG column = 0; column < w; ++column) {
                const LONG sx = sourceArea.left + static_cast<LONG>((2 * static_cast<int64_t>(column) + 1) * sw / (2 * w));
                const LONG sy = sourceArea.top + static_cast<LONG>((2 * static_cast<int64_t>(row) + 1) * sh / (2 * h));
                if (!Inside(in, sx, sy)) continue;
                values[static_cast<size_t>(row) * static_cast<size_t>(w) + static_cast<size_t>(column)] = {
                    true, ConvertedRaw(in, *from.dc, RawAt(in, sx, sy), out, *to.dc)};
            }
        const DWORD mask = InvertMask(out);
        ForEachPixel(out, area, [&](LONG px, LONG py) {
            const auto& [present, value] =
                values[static_cast<size_t>(py - area.top) * static_cast<size_t>(w) + static_cast<size_t>(px - area.left)];
            if (present) SetRaw(out, px, py, Combine(rop, value, RawAt(out, px, py), mask));
        });
        RecordLocked(*to.dc, [&] { return kelm::canvas::DrawRecord{kelm::canvas::DrawRecord::Copy, area, rop, 0, 0, {}}; });
        return TRUE;
    });
}

}  // namespace

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD rop) noexcept
{
    return CopyArea(dest, x, y, width, height, source, sourceX, sourceY, -1, -1, rop);
}

BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, int sourceWidth,
                int sourceHeight, DWORD rop) noexcept
{
    if (sourceWidth < 0 || sourceHeight < 0) return FailWith(ERROR_INVALID_PARAMETER, FALSE);
    return CopyArea(dest, x, y, width, height, source, sourceX, sourceY, sourceWidth, sourceHeight, rop);
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits) noexcept
{
    if (width <= 0 || height <= 0 || width > 0x8000 || height > 0x8000 || planes != 1 || bits ||
        (bitCount != 1 && bitCount != 32))
        return FailWith(ERROR_INVALID_PARAMETER, HBITMAP{nullptr});
    return NoThrow<HBITMAP>(nullptr, [&] {
        GdiObject object;
        object.bitmap = NewBitmap(width, height, static_cast<WORD>(bitCount));
        if (bitCount == 1) object.bitmap->palette = {0x000000u, 0xFFFFFFu};
        return static_cast<HBITMAP>(Add(std::move(object)));
    });
}

BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop) noexcept
{
    std::lock_guard<std::mutex> guard(Table().lock);
    const Target target = TargetLocked(dc);
    if (!target.dc) return FailWith(ERROR_INVALID_HANDLE, FALSE);
    if (rop != PATCOPY && rop != DSTINVERT && rop != BLACKNESS && rop != WHITENESS)
        return FailWith(ERROR_INVALID_PARAMETER, FALSE);
    if (!target.bitmap) return TRUE;
    const RECT area = DeviceRect(*target.dc, RECT{x, y, x + width, y + height});
    if (rop == DSTINVERT) InvertDevice(*target.bitmap, area);
    else if (rop == BLACKNESS) FillDevice(*target.bitmap, area, RGB(0, 0, 0));
    else if (rop == WHITENESS) FillDevice(*target.bitmap, area, RGB(255, 255, 255));
    else FillDevice(*target.bitmap, area, ObjectColorLocked(target.dc->brush, Kind::Brush, RGB(255, 255, 255)));
    return TRUE;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) noexcept
{
    if (!rect) return FailWith(ERROR_INVALID_PARAMETER, 0);
    std::lock_guard<std::mutex> guard(Table().lock);
    const Target target = TargetLocked(dc);
    const GdiObject* fill = FindLocked(brush);
    if (!target.dc || !fill || fill->kind != Kind::Brush) return FailWith(ERROR_INVALID_HANDLE, 0);
    if (target.bitmap) FillDevice(*target.bitmap, DeviceRect(*target.dc, *rect), fill->color);
    return 1;
}

BOOL InvertRect(HDC dc, const RECT* rect) noexcept
{
    if (!rect) return FailWith(ERROR_INVALID_PARAMETER, FALSE);
    std::lock_guard<std::mutex> guard(Table().lock);
    const Target target = TargetLocked(dc);
    if (!target.dc) return FailWith(ERROR_INVALID_HANDLE, FALSE);
    const RECT area = DeviceRect(*target.dc, *rect);
    if (target.bitmap) InvertDevice(*target.bitmap, area);
    RecordLocked(*target.dc, [&] { return kelm::canvas::DrawRecord{kelm::canvas::DrawRecord::Invert, area, 0, 0, 0, {}}; });
    return TRUE;
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) noexcept
{
    std::lock_guard<std::mutex> guard(Table().lock);
    const Target target = TargetLocked(dc);
    if (!target.dc) return FailWith(ERROR_INVALID_HANDLE, FALSE);
    const RECT area = DeviceRect(*target.dc, RECT{left, top, right, bottom});
    const COLORREF pen = ObjectColorLocked(target.dc->pen, Kind::Pen, RGB(0, 0, 0));
    const COLORREF brush = ObjectColorLocked(target.dc->brush, Kind::Brush, RGB(255, 255, 255));
    RecordLocked(*target.dc,
                 [&] { return kelm::canvas::DrawRecord{kelm::canvas::DrawRecord::Rectangle, area, pen, brush, 0, {}}; });
    if (!target.bitmap || area.right <= area.left || area.bottom <= area.top) return TRUE;
    GdiBitmap& bitmap = *target.bitmap;
    FillDevice(bitmap, area, brush);
    // The outline is the outermost ring of pixels inside the rectangle.
    const DWORD raw = RawOfColor(bitmap, pen);
    for (const RECT edge : {RECT{area.left, area.top, area.right, area.top + 1},
                            RECT{area.left, area.bottom - 1, area.right, area.bottom},
                            RECT{area.left, area.top, area.left + 1, area.bottom},
                            RECT{area.right - 1, area.top, area.right, area.bottom}})
        ForEachPixel(bitmap, edge, [&](LONG x, LONG y) { SetRaw(bitmap, x, y, raw); });
    return TRUE;
}

BOOL MoveToEx(HDC dc, int x, int y, LPPOINT previous) noexcept
{
    std::lock_guard<std::mutex> guard(Table().lock);
    DcState* state = FindDcLocked(dc);
    if (!state) return FailWith(ERROR_INVALID_HANDLE, FALSE);
    if (previous) *previous = state->position;
    state->position = POINT{x, y};
    return TRUE;
}

BOOL LineTo(HDC dc, int x, int y) noexcept
{
    std::lock_guard<std::mutex> guard(Table().lock);
    const Target target = TargetLocked(dc);
    if (!target.dc) return FailWith(ERROR_INVALID_HANDLE, FALSE);
    const POINT from = ToDevice(*target.dc, target.dc->position.x, target.dc->position.y);
    const POINT to = ToDevice(*target.dc, x, y);
    target.dc->position = POINT{x, y};
    const COLORREF pen = ObjectColorLocked(target.dc->pen, Kind::Pen, RGB(0, 0, 0));
    RecordLocked(*target.dc, [&] {
        return kelm::canvas::DrawRecord{kelm::canvas::DrawRecord::Line, RECT{from.x, from.y, to.x, to.y}, pen, 0, 0, {}};
    });
    if (!target.bitmap) return TRUE;
    GdiBitmap& bitmap = *target.bitmap;
    const DWORD raw = RawOfColor(bitmap, pen);
    // Bresenham's walk from `from`, stopping before `to`.
    const long dx = std::labs(static_cast<long>(to.x) - from.x);
    const long dy = -std::labs(static_cast<long>(to.y) - from.y);
    const long stepX = from.x < to.x ? 1 : -1;
    const long stepY = from.y < to.y ? 1 : -1;
    long error = dx + dy;
    long px = from.x;
    long py = from.y;
    while (px != to.x || py != to.y) {
        if (Inside(bitmap, px, py)) SetRaw(bitmap, px, py, raw);
        const long twice = 2 * error;
        if (twice >= dy) {
            error += dy;
            px += stepX;
        }
        if (twice <= dx) {
            error += dx;
            py += stepY;
        }
    }
    return TRUE;
}

COLORREF SetTextColor(HDC dc, COLORREF color) noexcept
{
    std::lock_guard<std::mutex> guard(Table().lock);
    DcState* state = FindDcLocked(dc);
    if (!state) return FailWith(ERROR_INVALID_HANDLE, COLORREF{CLR_INVALID});
    return std::exchange(state->textColor, color & 0x00FFFFFFu);
}

int SetBkMode(HDC dc, int mode) noexcept
{
    std::lock_guard<std::mutex> guard(Table().lock);
    DcState* state = FindDcLocked(dc);
    if (!state || (mode != TRANSPARENT && mode != OPAQUE)) return FailWith(ERROR_INVALID_PARAMETER, 0);
    return std::exchange(state->backMode, mode);
}

BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int count) noexcept
{
    if (count < 0 || (count > 0 && !text)) return FailWith(ERROR_INVALID_PARAMETER, FALSE);
    std::lock_guard<std::mutex> guard(Table().lock);
    const Target target = TargetLocked(dc);
    if (!target.dc) return FailWith(ERROR_INVALID_HANDLE, FALSE);
    const POINT origin = ToDevice(*target.dc, x, y);
    RecordLocked(*target.dc, [&] {
        return kelm::canvas::DrawRecord{kelm::canvas::DrawRecord::Text, RECT{origin.x, origin.y, origin.x, origin.y},
                                        target.dc->textColor, 0, target.dc->backMode,
                                        std::string(text ? text : "", static_cast<size_t>(count))};
    });
    if (!target.bitmap) return TRUE;
    GdiBitmap& bitmap = *target.bitmap;
    const GdiObject* font = FindLocked(target.dc->font);
    const kelm::canvas::FontCell cell = font && font->kind == Kind::Font
                                            ? kelm::canvas::CellOfFont(font->font.lfHeight, font->font.lfWidth)
                                            : kelm::canvas::SystemFontCell();
    if (cell.width <= 0 || cell.height <= 0) return TRUE;
    const DWORD ink = RawOfColor(bitmap, target.dc->textColor);
    const DWORD paper = RawOfColor(bitmap, target.dc->backColor);
    const bool opaque = target.dc->backMode == OPAQUE;
    const std::string_view all(text ? text : "", static_cast<size_t>(count));
    POINT at = origin;
    for (size_t i = 0; i < all.size();) {
        const size_t length = kelm::platform::Cp932CharLength(all, i);
        const LONG width = static_cast<LONG>(length) * cell.width;
        const unsigned char c = length == 1 ? static_cast<unsigned char>(all[i]) : 0;  // double-byte: a box
        for (LONG row = 0; row < cell.height; ++row)
            for (LONG column = 0; column < width; ++column) {
                const LONG px = at.x + column;
                const LONG py = at.y + row;
                if (!Inside(bitmap, px, py)) continue;
                if (GlyphLit(c, column, row, width, cell.height)) SetRaw(bitmap, px, py, ink);
                else if (opaque) SetRaw(bitmap, px, py, paper);
            }
        at.x += width;
        i += length;
    }
    return TRUE;
}

int SetMapMode(HDC dc, int mode) noexcept
{
    std::lock_guard<std::mutex> guard(Table().lock);
    DcState* state = FindDcLocked(dc);
    if (!state || (mode != MM_TEXT && mode != MM_ANISOTROPIC)) return FailWith(ERROR_INVALID_PARAMETER, 0);
    if (mode == MM_TEXT) state->windowExt = state->viewportExt = SIZE{1, 1};
    return std::exchange(state->mapMode, mode);
}

namespace {

template <class Value, class Member>
BOOL SetDcValue(HDC dc, Value value, Value* previous, Member member, bool extent, bool zero) noexcept
{
    std::lock_guard<std::mutex> guard(Table().lock);
    DcState* state = FindDcLocked(dc);
    if (!state) return FailWith(ERROR_INVALID_HANDLE, FALSE);
    if (previous) *previous = state->*member;
    if (extent) {
        if (state->mapMode != MM_ANISOTROPIC) return TRUE;  // extents mean nothing in MM_TEXT
        if (zero) return FailWith(ERROR_INVALID_PARAMETER, FALSE);
    }
    state->*member = value;
    return TRUE;
}

}  // namespace

BOOL SetWindowExtEx(HDC dc, int x, int y, LPSIZE previous) noexcept
{
    return SetDcValue(dc, SIZE{x, y}, previous, &DcState::windowExt, true, x == 0 || y == 0);
}

BOOL SetViewportExtEx(HDC dc, int x, int y, LPSIZE previous) noexcept
{
    return SetDcValue(dc, SIZE{x, y}, previous, &DcState::viewportExt, true, x == 0 || y == 0);
}

BOOL SetWindowOrgEx(HDC dc, int x, int y, LPPOINT previous) noexcept
{
    return SetDcValue(dc, POINT{x, y}, previous, &DcState::windowOrg, false, false);
}

BOOL SetViewportOrgEx(HDC dc, int x, int y, LPPOINT previous) noexcept
{
    return SetDcValue(dc, POINT{x, y}, previous, &DcState::viewportOrg, false, false);
}

COLORREF kelm::canvas::PixelColor(HBITMAP handle, int x, int y) noexcept
{
    std::lock_guard<std::mutex> guard(Table().lock);
    const GdiObject* object = FindLocked(handle);
    if (!object || object->kind != Kind::Bitmap || !Inside(*object->bitmap, x, y)) return CLR_INVALID;
    return ColorOfRaw(*object->bitmap, RawAt(*object->bitmap, x, y));
}

int kelm::canvas::PixelIndex(HBITMAP handle, int x, int y) noexcept
{
    std::lock_guard<std::mutex> guard(Table().lock);
    const GdiObject* object = FindLocked(handle);
    if (!object || object->kind != Kind::Bitmap || !IsPaletted(*object->bitmap) || !Inside(*object->bitmap, x, y))
        return -1;
    return static_cast<int>(RawAt(*object->bitmap, x, y));
}

BOOL kelm::canvas::RecordDrawing(HDC dc, bool on) noexcept
{
    std::lock_guard<std::mutex> guard(Table().lock);
    DcState* state = FindDcLocked(dc);
    if (!state) return FailWith(ERROR_INVALID_HANDLE, FALSE);
    state->recording = on;
    if (on) state->records.clear();
    return TRUE;
}

std::vector<kelm::canvas::DrawRecord> kelm::canvas::DrawingRecords(HDC dc)
{
    std::lock_guard<std::mutex> guard(Table().lock);
    const DcState* state = FindDcLocked(dc);
    return state ? state->records : std::vector<DrawRecord>{};
}

HBITMAP kelm::canvas::SelectedBitmap(HDC dc) noexcept
{
    std::lock_guard<std::mutex> guard(Table().lock);
    const DcState* state = FindDcLocked(dc);
    return state ? static_cast<HBITMAP>(state->bitmap) : nullptr;
}

void kelm::canvas::SetWindowImages(IWindowImages* images) noexcept
{
    std::lock_guard<std::mutex> guard(Images().lock);
    Images().provider = images;
}

HDC kelm::canvas::OpenWindowDc(HWND window) noexcept
{
    return NoThrow<HDC>(nullptr, [&]() -> HDC {
        std::lock_guard<std::mutex> guard(Images().lock);
        if (!Images().provider) return nullptr;
        const HBITMAP image = Images().provider->WindowImage(window);
        if (!image || GetObjectA(image, 0, nullptr) != static_cast<int>(sizeof(BITMAP))) return nullptr;
        const HDC dc = CreateCompatibleDC(nullptr);
        if (!dc) return nullptr;
        SelectObject(dc, image);
        Images().open.insert(dc);
        return dc;
    });
}

BOOL kelm::canvas::CloseWindowDc(HWND window, HDC dc) noexcept
{
    IWindowImages* provider = nullptr;
    {
        std::lock_guard<std::mutex> guard(Images().lock);
        if (Images().open.erase(dc) == 0) return FALSE;
        provider = Images().provider;
    }
    DeleteDC(dc);
    if (provider) provider->ImageReleased(window);
    return TRUE;
}
