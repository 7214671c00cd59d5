/*
 * Keeps bitmaps in one process-wide table from handle number to shared GdiBitmap.
 * CreateBitmapFromRows checks and copies the pixels, then enters them under a new number;
 * GetObjectA and BitmapPalette find them through FindBitmap, and DeleteObject takes the entry out.
 * One mutex guards the map. A lookup returns a shared_ptr, so a bitmap deleted on another thread
 * lives until the call reading it is done.
 */
#include "platform/ui/canvas/Gdi.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "platform/KernelObject.h"
#include "platform/NoThrow.h"

using kelm::platform::FailWith;
using kelm::platform::NoThrow;

namespace {

struct GdiBitmap {
    LONG width = 0;
    // Positive whatever sign the creator passed, since the rows are put in bottom-up order on the
    // way in.
    LONG height = 0;
    WORD bitCount = 0;
    LONG stride = 0;
    std::vector<DWORD> palette;
    std::vector<BYTE> bits;  // bottom-up rows
};

struct GdiTable {
    std::mutex lock;
    std::map<uintptr_t, std::shared_ptr<GdiBitmap>> bitmaps;
};

GdiTable& Table()
{
    static GdiTable* table = new GdiTable;  // never destroyed: threads may outlive main
    return *table;
}

std::shared_ptr<GdiBitmap> FindBitmap(HGDIOBJ object)
{
    GdiTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    const auto found = table.bitmaps.find(reinterpret_cast<uintptr_t>(object));
    return found == table.bitmaps.end() ? nullptr : found->second;
}

}  // namespace

int GetObjectA(HGDIOBJ object, int size, LPVOID out) noexcept
{
    const std::shared_ptr<GdiBitmap> bitmap = FindBitmap(object);
    if (!bitmap) return FailWith(ERROR_INVALID_HANDLE, 0);
    if (!out) return static_cast<int>(sizeof(BITMAP));
    if (size < static_cast<int>(sizeof(BITMAP))) return FailWith(ERROR_INSUFFICIENT_BUFFER, 0);
    BITMAP* info = static_cast<BITMAP*>(out);
    info->bmType = 0;
    info->bmWidth = bitmap->width;
    info->bmHeight = bitmap->height;
    info->bmWidthBytes = bitmap->stride;
    info->bmPlanes = 1;
    info->bmBitsPixel = bitmap->bitCount;
    // Points into the bitmap's own storage, not a copy; the vector is not resized after creation,
    // so the address holds until the bitmap goes.
    info->bmBits = bitmap->bits.data();
    return static_cast<int>(sizeof(BITMAP));
}

BOOL DeleteObject(HGDIOBJ object) noexcept
{
    GdiTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    if (table.bitmaps.erase(reinterpret_cast<uintptr_t>(object)) == 0) return FailWith(ERROR_INVALID_HANDLE, FALSE);
    return TRUE;
}

HBITMAP kelm::canvas::CreateBitmapFromRows(LONG width, LONG height, WORD bitCount, std::span<const DWORD> palette,
                                           std::span<const BYTE> rows)
{
    return NoThrow<HBITMAP>(nullptr, [&]() -> HBITMAP {
        if (!(bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 24 || bitCount == 32))
            return FailWith(ERROR_INVALID_PARAMETER, HBITMAP{nullptr});
        // A negative height means top-down rows. The lower bound also keeps the negation below
        // from overflowing.
        if (width <= 0 || height == 0 || width > 0x8000 || height > 0x8000 || height < -0x8000)
            return FailWith(ERROR_INVALID_PARAMETER, HBITMAP{nullptr});
        // A depth of 4 allows up to 16 palette entries and a depth of 8 up to 256; above 8 bits
        // the palette must be empty.
        if (palette.size() > (bitCount <= 8 ? (1u << bitCount) : 0u)) return FailWith(ERROR_INVALID_PARAMETER, HBITMAP{nullptr});
        auto bitmap = std::make_shared<GdiBitmap>();
        bitmap->width = width;
        bitmap->height = height < 0 ? -height : height;
        bitmap->bitCount = bitCount;
        // Rounds the row's bits up to whole 32-bit words: 5 pixels at 24 bits are 120 bits, (120 +
        // 31) / 32 = 4 words, so 16 bytes for 15 of pixels.
        bitmap->stride = static_cast<LONG>((static_cast<size_t>(width) * bitCount + 31) / 32 * 4);
        const size_t stride = static_cast<size_t>(bitmap->stride);
        // Checked before copying, as the loop reads a full stride for each row; surplus bytes are
        // ignored.
        if (rows.size() < stride * static_cast<size_t>(bitmap->height)) return FailWith(ERROR_INVALID_PARAMETER, HBITMAP{nullptr});
        bitmap->palette.assign(palette.begin(), palette.end());
        bitmap->bits.resize(stride * static_cast<size_t>(bitmap->height));
        // With height -3, stored rows 0, 1, 2 come from source rows 2, 1, 0; with height 3 the
        // order is kept.
        for (LONG row = 0; row < bitmap->height; ++row) {
            // Stored bottom-up: a top-down source row r is stored row height - 1 - r.
            const LONG from = height > 0 ? row : bitmap->height - 1 - row;
            std::copy_n(rows.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(from) * stride), stride,
                        bitmap->bits.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(row) * stride));
        }
        // Locked only now, so a large copy does not hold up other threads' lookups.
        GdiTable& table = Table();
        std::lock_guard<std::mutex> guard(table.lock);
        const uintptr_t number = kelm::platform::NewHandleNumber();
        table.bitmaps.emplace(number, std::move(bitmap));
        return reinterpret_cast<HBITMAP>(number);
    });
}

std::vector<DWORD> kelm::canvas::BitmapPalette(HBITMAP bitmap)
{
    const std::shared_ptr<GdiBitmap> found = FindBitmap(bitmap);
    return found ? found->palette : std::vector<DWORD>();
}
