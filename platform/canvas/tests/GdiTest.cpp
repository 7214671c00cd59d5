// Canvas bitmaps: rows kept bottom-up whichever way they came, what GetObjectA reports, and
// deleted or refused objects; the text colours and mode a context keeps.
#include "platform/canvas/Gdi.h"

#include <gtest/gtest.h>

namespace kelm::canvas {
namespace {

TEST(GdiBitmapTest, RowsAreKeptBottomUpAndDescribed)
{
    // Two rows of three 8-bit pixels, each row padded to 4 bytes.
    const std::vector<BYTE> rows = {1, 2, 3, 0, 4, 5, 6, 0};
    const std::vector<DWORD> palette = {0x000000, 0xFF0000, 0x00FF00};
    for (LONG height : {2, -2}) {
        const HBITMAP bitmap = CreateBitmapFromRows(3, height, 8, palette, rows);
        ASSERT_NE(bitmap, nullptr) << height;
        BITMAP info{};
        EXPECT_EQ(GetObjectA(bitmap, 0, nullptr), static_cast<int>(sizeof(BITMAP)));
        ASSERT_EQ(GetObjectA(bitmap, sizeof info, &info), static_cast<int>(sizeof(BITMAP)));
        EXPECT_EQ(info.bmWidth, 3);
        EXPECT_EQ(info.bmHeight, 2);
        EXPECT_EQ(info.bmWidthBytes, 4);
        EXPECT_EQ(info.bmBitsPixel, 8);
        const BYTE* bits = static_cast<const BYTE*>(info.bmBits);
        // The bottom row first: the first source row when it was bottom-up, the last when top-down.
        EXPECT_EQ(bits[0], height > 0 ? 1 : 4) << height;
        EXPECT_EQ(bits[6], height > 0 ? 6 : 3) << height;
        EXPECT_EQ(BitmapPalette(bitmap), palette);
        EXPECT_EQ(GetObjectA(bitmap, sizeof info - 1, &info), 0);
        EXPECT_TRUE(DeleteObject(bitmap));
        EXPECT_EQ(GetObjectA(bitmap, sizeof info, &info), 0);
        EXPECT_FALSE(DeleteObject(bitmap));
    }
}

TEST(GdiBitmapTest, BadSizesDepthsAndShortRowsAreRefused)
{
    const std::vector<BYTE> rows(64);
    struct Case {
        LONG width, height;
        WORD bitCount;
        size_t paletteSize;
        size_t rowBytes;
    };
    const Case cases[] = {
        {0, 1, 8, 0, 64}, {1, 0, 8, 0, 64}, {4, 4, 16, 0, 64}, {4, 4, 2, 0, 64},
        {4, 4, 1, 3, 64},  // more colours than one bit holds
        {8, 8, 8, 0, 60},  // rows short by four bytes
        {0x8001, 1, 1, 0, 64},
    };
    const std::vector<DWORD> palette(3);
    for (const Case& c : cases) {
        EXPECT_EQ(CreateBitmapFromRows(c.width, c.height, c.bitCount, std::span(palette).first(c.paletteSize),
                                       std::span(rows).first(c.rowBytes)),
                  nullptr)
            << c.width << "x" << c.height << "x" << c.bitCount;
    }
    EXPECT_EQ(GetObjectA(reinterpret_cast<HGDIOBJ>(uintptr_t{77}), sizeof(BITMAP), nullptr), 0);
}

TEST(GdiContextTest, TextColoursAndModeAreKeptPerContext)
{
    const HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(GetTextColor(dc), 0x000000u) << "black on opaque white at first";
    EXPECT_EQ(GetBkColor(dc), 0xFFFFFFu);
    EXPECT_EQ(GetBkMode(dc), OPAQUE);
    EXPECT_EQ(SetTextColor(dc, 0x0000FF), 0x000000u) << "the colour before";
    EXPECT_EQ(SetBkColor(dc, 0x00FF00), 0xFFFFFFu);
    EXPECT_EQ(SetBkMode(dc, TRANSPARENT), OPAQUE);
    EXPECT_EQ(SetBkMode(dc, 7), 0) << "no such mode";
    EXPECT_EQ(GetTextColor(dc), 0x0000FFu);
    EXPECT_EQ(GetBkColor(dc), 0x00FF00u);
    EXPECT_EQ(GetBkMode(dc), TRANSPARENT);
    const HDC other = CreateCompatibleDC(nullptr);
    EXPECT_EQ(GetTextColor(other), 0x000000u) << "another context keeps its own";
    DeleteDC(other);
    DeleteDC(dc);
    EXPECT_EQ(GetTextColor(dc), CLR_INVALID) << "a deleted context";
    EXPECT_EQ(SetBkColor(dc, 0), CLR_INVALID);
    EXPECT_EQ(GetBkMode(dc), 0);
}

}  // namespace
}  // namespace kelm::canvas
