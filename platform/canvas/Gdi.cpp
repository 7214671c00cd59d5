/*
 * Keeps an in-memory table of fonts, brushes, pens, bitmaps and device contexts behind GDI-style
 * calls, and measures text with fixed-size character cells. Creating calls build a GdiObject and
 * pass it to Add, which returns a number as the handle; later calls look that handle up under the
 * one table lock. Selecting an object into a context counts a hold on it, so a deleted object
 * stays in the table until its last hold is released. Text measurement goes from the context to
 * its selected font, then to a cell size, then to a width counted in CP932 bytes.
 */
#include "platform/canvas/Gdi.h"

#include "platform/canvas/GdiDetail.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "platform/CodePage.h"
#include "platform/KernelObject.h"
#include "platform/NoThrow.h"
#include "platform/RuntimeHelpers.h"

using kelm::platform::FailWith;
using kelm::platform::NoThrow;

using namespace kelm::canvas::detail;

GdiTable& kelm::canvas::detail::Table()
{
    static GdiTable* table = new GdiTable;  // never destroyed: threads may outlive main
    return *table;
}

// The caller must hold the table lock. The result points into the table, so it is good only until
// the lock is dropped or the entry is erased. An unknown handle gives nullptr.
GdiObject* kelm::canvas::detail::FindLocked(HGDIOBJ handle)
{
    GdiTable& table = Table();
    const auto found = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    return found == table.objects.end() ? nullptr : &found->second;
}

// Same lock rule as FindLocked, but a handle of another kind also gives nullptr.
DcState* kelm::canvas::detail::FindDcLocked(HDC dc)
{
    GdiObject* object = FindLocked(dc);
    return object && object->kind == Kind::Dc ? &object->dc : nullptr;
}

// Takes the table lock itself, and std::mutex is not recursive, so this must not be called with
// the lock already held.
HGDIOBJ kelm::canvas::detail::Add(GdiObject object)
{
    std::lock_guard<std::mutex> guard(Table().lock);
    const uintptr_t number = kelm::platform::NewHandleNumber();
    Table().objects.emplace(number, std::move(object));
    return reinterpret_cast<HGDIOBJ>(number);
}

std::shared_ptr<GdiBitmap> kelm::canvas::detail::NewBitmap(LONG width, LONG height, WORD bitCount)
{
    auto bitmap = std::make_shared<GdiBitmap>();
    bitmap->width = width;
    bitmap->height = height;
    bitmap->bitCount = bitCount;
    // Rows are padded to whole 32-bit words. Five pixels at 24 bits are 120 bits; (120 + 31) / 32
    // is 4 words, so the stride is 16 bytes.
    bitmap->stride = static_cast<LONG>((static_cast<size_t>(width) * bitCount + 31) / 32 * 4);
    // The size_t operands matter: 20000 by 32768 pixels at 32 bits take 2621440000 bytes, which a
    // 32-bit LONG product cannot hold. resize also leaves the new pixels zero.
    bitmap->bits.resize(static_cast<size_t>(bitmap->stride) * static_cast<size_t>(height));
    return bitmap;
}

namespace {

// The shared_ptr is copied under the lock, so the caller can go on reading the bitmap after the
// lock is dropped, even if the handle is erased meanwhile.
std::shared_ptr<GdiBitmap> FindBitmap(HGDIOBJ object)
{
    std::lock_guard<std::mutex> guard(Table().lock);
    const GdiObject* found = FindLocked(object);
    return found && found->kind == Kind::Bitmap ? found->bitmap : nullptr;
}

/// Drops a holder's reference; the object goes once deleted and no more held. Under the lock.
void ReleaseLocked(HGDIOBJ handle)
{
    GdiObject* object = FindLocked(handle);
    // Slots whose handle is not in the table are passed over, so callers can release them without
    // checking. The zero test keeps the count from dropping below none.
    if (!object || object->holds == 0) return;
    if (--object->holds == 0 && object->deleted) Table().objects.erase(reinterpret_cast<uintptr_t>(handle));
}

// Each byte takes one cell, so a two-byte character is two cells wide. With 8-pixel cells, one
// ASCII letter and one two-byte character give 3 cells, or 24 pixels.
LONG TextWidth(const kelm::canvas::FontCell& cell, std::string_view text)
{
    LONG cells = 0;
    for (size_t i = 0; i < text.size(); i += kelm::platform::Cp932CharLength(text, i))
        cells += static_cast<LONG>(kelm::platform::Cp932CharLength(text, i));
    return cells * cell.width;
}

// Needs the table lock held. It falls back to the system cell when the context is unknown or its
// font slot does not lead to a font.
kelm::canvas::FontCell DcCellLocked(HDC dc)
{
    const GdiObject* context = FindLocked(dc);
    if (!context || context->kind != Kind::Dc) return kelm::canvas::SystemFontCell();
    const GdiObject* font = FindLocked(context->dc.font);
    return font && font->kind == Kind::Font ? kelm::canvas::CellOfFont(font->font.lfHeight, font->font.lfWidth)
                                            : kelm::canvas::SystemFontCell();
}

// Takes the lock itself, so callers must run this check before they create their own guard.
bool IsDc(HDC dc)
{
    std::lock_guard<std::mutex> guard(Table().lock);
    const GdiObject* context = FindLocked(dc);
    return context && context->kind == Kind::Dc;
}

}  // namespace

int GetObjectA(HGDIOBJ object, int size, LPVOID out) noexcept
{
    std::unique_lock<std::mutex> guard(Table().lock);
    const GdiObject* found = FindLocked(object);
    // Contexts and pens have no description here and are refused like unknown handles, which
    // leaves fonts, brushes and bitmaps for the code below.
    if (!found || found->kind == Kind::Dc || found->kind == Kind::Pen) return FailWith(ERROR_INVALID_HANDLE, 0);
    if (found->kind == Kind::Font) {
        // A null buffer asks for the size needed and is not an error; the brush and bitmap
        // branches do the same.
        if (!out) return static_cast<int>(sizeof(LOGFONTA));
        if (size < static_cast<int>(sizeof(LOGFONTA))) return FailWith(ERROR_INSUFFICIENT_BUFFER, 0);
        *static_cast<LOGFONTA*>(out) = found->font;
        return static_cast<int>(sizeof(LOGFONTA));
    }
    if (found->kind == Kind::Brush) {
        if (!out) return static_cast<int>(sizeof(LOGBRUSH));
        if (size < static_cast<int>(sizeof(LOGBRUSH))) return FailWith(ERROR_INSUFFICIENT_BUFFER, 0);
        *static_cast<LOGBRUSH*>(out) = LOGBRUSH{0, found->color, 0};
        return static_cast<int>(sizeof(LOGBRUSH));
    }
    const std::shared_ptr<GdiBitmap> bitmap = found->bitmap;
    // The shared_ptr taken above keeps the bitmap alive, so the rest needs no lock.
    guard.unlock();
    if (!out) return static_cast<int>(sizeof(BITMAP));
    if (size < static_cast<int>(sizeof(BITMAP))) return FailWith(ERROR_INSUFFICIENT_BUFFER, 0);
    BITMAP* info = static_cast<BITMAP*>(out);
    info->bmType = 0;
    info->bmWidth = bitmap->width;
    info->bmHeight = bitmap->height;
    info->bmWidthBytes = bitmap->stride;
    info->bmPlanes = 1;
    info->bmBitsPixel = bitmap->bitCount;
    // Points at the stored pixels, not at a copy, so it is good only as long as the bitmap itself
    // lives.
    info->bmBits = bitmap->bits.data();
    return static_cast<int>(sizeof(BITMAP));
}

BOOL DeleteObject(HGDIOBJ handle) noexcept
{
    std::lock_guard<std::mutex> guard(Table().lock);
    GdiObject* object = FindLocked(handle);
    // A held object that was already deleted is still in the table, so the flag is tested to make
    // a second delete fail. Contexts go through DeleteDC, which also releases their selections.
    if (!object || object->deleted || object->kind == Kind::Dc) return FailWith(ERROR_INVALID_HANDLE, FALSE);
    if (object->stock) return TRUE;  // stock objects outlive every caller
    // With a font selected into one context, holds is 1: the call succeeds, the entry stays and
    // the context goes on measuring with it. DeleteDC or selecting another font then drops holds
    // to 0 and erases it.
    object->deleted = true;
    if (object->holds == 0) Table().objects.erase(reinterpret_cast<uintptr_t>(handle));
    return TRUE;
}

HGDIOBJ GetStockObject(int which) noexcept
{
    if (which != SYSTEM_FONT) return FailWith(ERROR_INVALID_PARAMETER, HGDIOBJ{nullptr});
    // Made once; a font whose height 0 measures as the system font.
    static const HGDIOBJ systemFont = NoThrow<HGDIOBJ>(nullptr, [] {
        GdiObject object;
        object.kind = Kind::Font;
        // The stock flag makes DeleteObject return before it sets deleted, so ReleaseLocked does
        // not erase this entry when its holds fall to zero.
        object.stock = true;
        std::strncpy(object.font.lfFaceName, "System", LF_FACESIZE - 1);
        return Add(std::move(object));
    });
    return systemFont;
}

HFONT CreateFontIndirectA(const LOGFONTA* font) noexcept
{
    if (!font) return FailWith(ERROR_INVALID_PARAMETER, HFONT{nullptr});
    return kelm::platform::NoThrow<HFONT>(nullptr, [&] {
        GdiObject object;
        object.kind = Kind::Font;
        object.font = *font;
        // The caller's array may fill all its bytes without a terminator, so the last one is
        // forced to zero.
        object.font.lfFaceName[LF_FACESIZE - 1] = '\0';
        return static_cast<HFONT>(Add(std::move(object)));
    });
}

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCSTR faceName) noexcept
{
    LOGFONTA font{height,
                  width,
                  escapement,
                  orientation,
                  weight,
                  static_cast<BYTE>(italic),
                  static_cast<BYTE>(underline),
                  static_cast<BYTE>(strikeOut),
                  static_cast<BYTE>(charSet),
                  static_cast<BYTE>(outPrecision),
                  static_cast<BYTE>(clipPrecision),
                  static_cast<BYTE>(quality),
                  static_cast<BYTE>(pitchAndFamily),
                  {}};
    // Copies at most LF_FACESIZE - 1 bytes; the array starts zeroed, so a longer name is cut and
    // still terminated.
    if (faceName) std::strncpy(font.lfFaceName, faceName, LF_FACESIZE - 1);
    return CreateFontIndirectA(&font);
}

HBRUSH CreateSolidBrush(DWORD color) noexcept
{
    return kelm::platform::NoThrow<HBRUSH>(nullptr, [&] {
        GdiObject object;
        object.kind = Kind::Brush;
        // Keeps the three colour bytes and clears the top one: 0x12345678 is stored as 0x00345678.
        object.color = color & 0x00FFFFFFu;
        return static_cast<HBRUSH>(Add(std::move(object)));
    });
}

// The argument is ignored; a new context starts with the default DcState.
HDC CreateCompatibleDC(HDC) noexcept
{
    return kelm::platform::NoThrow<HDC>(nullptr, [&] {
        GdiObject object;
        object.kind = Kind::Dc;
        return static_cast<HDC>(Add(std::move(object)));
    });
}

BOOL DeleteDC(HDC dc) noexcept
{
    std::lock_guard<std::mutex> guard(Table().lock);
    GdiObject* context = FindLocked(dc);
    if (!context || context->kind != Kind::Dc) return FailWith(ERROR_INVALID_HANDLE, FALSE);
    // The state is copied because erasing the entry destroys it, and the selected handles are
    // still needed for their releases.
    const DcState selected = context->dc;
    Table().objects.erase(reinterpret_cast<uintptr_t>(dc));
    for (HGDIOBJ held : {selected.font, selected.brush, selected.bitmap, selected.pen}) ReleaseLocked(held);
    return TRUE;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ handle) noexcept
{
    std::lock_guard<std::mutex> guard(Table().lock);
    GdiObject* context = FindLocked(dc);
    GdiObject* object = FindLocked(handle);
    if (!context || context->kind != Kind::Dc || !object || object->kind == Kind::Dc)
        return FailWith(ERROR_INVALID_HANDLE, HGDIOBJ{nullptr});
    // Each kind has its own slot. Contexts were refused above, so what is neither font, brush nor
    // pen goes to the bitmap slot.
    HGDIOBJ* slot = object->kind == Kind::Font    ? &context->dc.font
                    : object->kind == Kind::Brush ? &context->dc.brush
                    : object->kind == Kind::Pen   ? &context->dc.pen
                                                  : &context->dc.bitmap;
    const HGDIOBJ previous = *slot;
    // A filled slot stands for one hold. Counting again on reselection would leave a hold that
    // DeleteDC, which releases each slot once, could not drop.
    if (previous == handle) return previous;
    ++object->holds;
    *slot = handle;
    ReleaseLocked(previous);  // may erase entries: `context` and `object` are not used after
    return previous;
}

BOOL GetTextMetricsA(HDC dc, LPTEXTMETRICA metrics) noexcept
{
    if (!metrics || !IsDc(dc)) return FailWith(ERROR_INVALID_HANDLE, FALSE);
    std::lock_guard<std::mutex> guard(Table().lock);
    const kelm::canvas::FontCell cell = DcCellLocked(dc);
    *metrics = TEXTMETRICA{};
    metrics->tmHeight = cell.height;
    // Ascent and descent add up to the height: 16 splits into 13 and 3.
    metrics->tmAscent = cell.height - cell.height / 5;
    metrics->tmDescent = cell.height / 5;
    metrics->tmAveCharWidth = cell.width;
    // Two cells, the width TextWidth gives a two-byte character.
    metrics->tmMaxCharWidth = 2 * cell.width;
    metrics->tmWeight = 400;
    const GdiObject* context = FindLocked(dc);
    if (const GdiObject* font = FindLocked(context->dc.font); font && font->kind == Kind::Font) {
        // A weight of 0 in the font means unspecified and is reported as 400, the normal weight.
        metrics->tmWeight = font->font.lfWeight ? font->font.lfWeight : 400;
        metrics->tmItalic = font->font.lfItalic;
        metrics->tmUnderlined = font->font.lfUnderline;
        metrics->tmStruckOut = font->font.lfStrikeOut;
        metrics->tmCharSet = font->font.lfCharSet;
    }
    metrics->tmDigitizedAspectX = metrics->tmDigitizedAspectY = 96;
    metrics->tmFirstChar = 0x20;
    metrics->tmLastChar = 0xFF;
    metrics->tmDefaultChar = '?';
    metrics->tmBreakChar = ' ';
    return TRUE;
}

BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int count, LPSIZE size) noexcept
{
    // Null text is accepted when count is 0; the result is then width 0 and the height of one
    // cell. The count is in bytes.
    if (!size || count < 0 || (count > 0 && !text) || !IsDc(dc)) return FailWith(ERROR_INVALID_PARAMETER, FALSE);
    std::lock_guard<std::mutex> guard(Table().lock);
    const kelm::canvas::FontCell cell = DcCellLocked(dc);
    *size = SIZE{TextWidth(cell, std::string_view(text ? text : "", static_cast<size_t>(count))), cell.height};
    return TRUE;
}

// Splits the text into lines, drops prefix marks, then measures. With 16 by 8 cells, "&Open\r\nAB"
// becomes "Open" and "AB": width 32, height 32. The rectangle changes only under DT_CALCRECT; the
// height is returned either way.
int DrawTextA(HDC dc, LPCSTR text, int count, LPRECT rect, UINT format) noexcept
{
    if (!rect || !IsDc(dc)) return FailWith(ERROR_INVALID_PARAMETER, 0);
    return kelm::platform::NoThrow<int>(0, [&]() -> int {
        const std::string_view all =
            !text ? std::string_view() : count < 0 ? std::string_view(text) : std::string_view(text, static_cast<size_t>(count));
        // Starts with one line, so empty or null text still measures one line high, and "a\n"
        // counts as two.
        std::vector<std::string> lines(1);
        // Steps by whole characters, so the second byte of a two-byte character is not mistaken
        // for a line break or a prefix.
        for (size_t i = 0; i < all.size(); i += kelm::platform::Cp932CharLength(all, i)) {
            const size_t length = kelm::platform::Cp932CharLength(all, i);
            const char c = all[i];
            if (!(format & DT_SINGLELINE) && length == 1 && (c == '\n' || c == '\r')) {
                // Moves onto the '\n' so that the loop's own step passes it and "\r\n" makes one
                // break, not two.
                if (c == '\r' && i + 1 < all.size() && all[i + 1] == '\n') ++i;
                lines.emplace_back();
                continue;
            }
            if (!(format & DT_NOPREFIX) && length == 1 && c == '&') {
                if (i + 1 < all.size() && all[i + 1] == '&') ++i;  // "&&" shows one "&"
                else continue;
            }
            lines.back().append(all.substr(i, length));
        }
        std::lock_guard<std::mutex> guard(Table().lock);
        const kelm::canvas::FontCell cell = DcCellLocked(dc);
        LONG width = 0;
        for (const std::string& line : lines) width = std::max(width, TextWidth(cell, line));
        const LONG height = static_cast<LONG>(lines.size()) * cell.height;
        if (format & DT_CALCRECT) {
            rect->right = rect->left + width;
            rect->bottom = rect->top + height;
        }
        return static_cast<int>(height);
    });
}

kelm::canvas::FontCell kelm::canvas::CellOfFont(LONG height, LONG width) noexcept
{
    FontCell cell;
    // Negative and positive heights of the same size give the same cell; 0 selects 16.
    cell.height = height == 0 ? 16 : (height < 0 ? -height : height);
    // Without a width, half the height is used, rounded up: height 0 gives 16 by 8, and -13 gives
    // 13 by 7.
    cell.width = width > 0 ? width : (cell.height + 1) / 2;
    return cell;
}

LONG kelm::canvas::HeightOfPoints(int points) noexcept
{
    // The result is negative, as LOGFONT heights based on character size are. MulDiv rounds to
    // nearest: 9 points give -12, and 10 points give -13.
    return -MulDiv(points, 96, 72);
}

kelm::canvas::FontCell kelm::canvas::SystemFontCell() noexcept
{
    return CellOfFont(0);
}

// Lets code other than a context keep an object alive through DeleteObject. Each successful call
// needs one ReleaseObject, or a deleted object stays in the table.
BOOL kelm::canvas::HoldObject(HGDIOBJ handle) noexcept
{
    std::lock_guard<std::mutex> guard(Table().lock);
    GdiObject* object = FindLocked(handle);
    if (!object || object->kind == Kind::Dc) return FailWith(ERROR_INVALID_HANDLE, FALSE);
    ++object->holds;
    return TRUE;
}

void kelm::canvas::ReleaseObject(HGDIOBJ handle) noexcept
{
    std::lock_guard<std::mutex> guard(Table().lock);
    ReleaseLocked(handle);
}

kelm::canvas::FontCell kelm::canvas::CellOfFontObject(HFONT font) noexcept
{
    std::lock_guard<std::mutex> guard(Table().lock);
    const GdiObject* object = FindLocked(font);
    return object && object->kind == Kind::Font ? CellOfFont(object->font.lfHeight, object->font.lfWidth)
                                                : SystemFontCell();
}

HBITMAP kelm::canvas::CreateBitmapFromRows(LONG width, LONG height, WORD bitCount, std::span<const DWORD> palette,
                                           std::span<const BYTE> rows)
{
    return NoThrow<HBITMAP>(nullptr, [&]() -> HBITMAP {
        if (!(bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 24 || bitCount == 32))
            return FailWith(ERROR_INVALID_PARAMETER, HBITMAP{nullptr});
        // The limits are checked before the height is negated and the buffer is sized, which keeps
        // both within range.
        if (width <= 0 || height == 0 || width > 0x8000 || height > 0x8000 || height < -0x8000)
            return FailWith(ERROR_INVALID_PARAMETER, HBITMAP{nullptr});
        // A palette may be shorter than the depth allows but not longer: up to 16 entries at 4
        // bits, and none at 24 or 32.
        if (palette.size() > (bitCount <= 8 ? (1u << bitCount) : 0u)) return FailWith(ERROR_INVALID_PARAMETER, HBITMAP{nullptr});
        auto bitmap = NewBitmap(width, height < 0 ? -height : height, bitCount);
        const size_t stride = static_cast<size_t>(bitmap->stride);
        // Source rows must already have the padded stride that NewBitmap works out; bytes past the
        // last row are ignored.
        if (rows.size() < stride * static_cast<size_t>(bitmap->height)) return FailWith(ERROR_INVALID_PARAMETER, HBITMAP{nullptr});
        bitmap->palette.assign(palette.begin(), palette.end());
        // For height 3 the rows are copied in order; for height -3, stored rows 0, 1 and 2 come
        // from source rows 2, 1 and 0.
        for (LONG row = 0; row < bitmap->height; ++row) {
            // Stored bottom-up: a top-down source row r is stored row height - 1 - r.
            const LONG from = height > 0 ? row : bitmap->height - 1 - row;
            std::copy_n(rows.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(from) * stride), stride,
                        bitmap->bits.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(row) * stride));
        }
        GdiObject object;
        object.bitmap = std::move(bitmap);
        return static_cast<HBITMAP>(Add(std::move(object)));
    });
}

// Returns a copy of the palette; an unknown handle or another kind of object gives an empty one,
// the same as a bitmap without a palette.
std::vector<DWORD> kelm::canvas::BitmapPalette(HBITMAP bitmap)
{
    const std::shared_ptr<GdiBitmap> found = FindBitmap(bitmap);
    return found ? found->palette : std::vector<DWORD>();
}

namespace {

/// Reads or changes one field of a context's state; `fallback` for an unknown context.
template <typename Field, typename Change>
Field WithDc(HDC dc, Field fallback, Change change)
{
    std::lock_guard<std::mutex> guard(Table().lock);
    GdiObject* context = FindLocked(dc);
    if (!context || context->kind != Kind::Dc) return FailWith(ERROR_INVALID_HANDLE, fallback);
    // Runs with the table lock held, so the change passed in must not call anything that takes the
    // lock.
    return change(context->dc);
}

}  // namespace

COLORREF GetTextColor(HDC dc) noexcept
{
    return WithDc<DWORD>(dc, CLR_INVALID, [](DcState& state) { return state.textColor; });
}

COLORREF SetBkColor(HDC dc, COLORREF color) noexcept
{
    // exchange stores the new colour and returns the old one in one step under the lock, so a
    // caller can restore it later.
    return WithDc<DWORD>(dc, CLR_INVALID, [&](DcState& state) { return std::exchange(state.backColor, color); });
}

COLORREF GetBkColor(HDC dc) noexcept
{
    return WithDc<DWORD>(dc, CLR_INVALID, [](DcState& state) { return state.backColor; });
}

int GetBkMode(HDC dc) noexcept
{
    return WithDc<int>(dc, 0, [](DcState& state) { return state.backMode; });
}
