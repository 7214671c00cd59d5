// Drawing judged by the pixels it leaves: fills and lines by GDI's edge rules, inversion,
// blits (an overlapping shift too), palette bitmaps, anisotropic mapping, text placement,
// the window image seam, and PNG files read back by PIL.
#include <cstdlib>
#include <cstring>
#include <tuple>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/canvas/Gdi.h"

namespace kelm::canvas {
namespace {

/// A memory context with a fresh bitmap selected; frees both.
class Surface {
public:
    // Takes over the creator's reference: the destructor deletes the bitmap, so callers pass a
    // fresh handle and do not delete it themselves.
    explicit Surface(HBITMAP bitmap) : m_bitmap(bitmap), m_dc(CreateCompatibleDC(nullptr))
    {
        SelectObject(m_dc, m_bitmap);
    }
    Surface(int width, int height) : Surface(CreateCompatibleBitmap(nullptr, width, height)) {}
    ~Surface()
    {
        // Deleting the context gives up its hold on the bitmap, so the DeleteObject that follows
        // drops the last reference.
        DeleteDC(m_dc);
        DeleteObject(m_bitmap);
    }
    HDC dc() const { return m_dc; }
    HBITMAP bitmap() const { return m_bitmap; }

    /// The picture as rows of characters: '#' where the pixel has `ink`, '.' elsewhere.
    std::vector<std::string> Rows(COLORREF ink) const
    {
        BITMAP info{};
        GetObjectA(m_bitmap, sizeof info, &info);
        std::vector<std::string> rows;
        for (int y = 0; y < info.bmHeight; ++y) {
            std::string row;
            // The match is exact, so a pixel of another colour reads as '.'; a test with several
            // colours calls Rows once for each of them.
            for (int x = 0; x < info.bmWidth; ++x) row += PixelColor(m_bitmap, x, y) == ink ? '#' : '.';
            rows.push_back(row);
        }
        return rows;
    }

private:
    HBITMAP m_bitmap;
    HDC m_dc;
};

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);

void Fill(HDC dc, RECT rect, COLORREF color)
{
    const HBRUSH brush = CreateSolidBrush(color);
    // FillRect takes the brush as an argument, so the context's selected brush stays as it was and
    // this one can be deleted at once.
    FillRect(dc, &rect, brush);
    DeleteObject(brush);
}

void Line(HDC dc, POINT from, POINT to, COLORREF color)
{
    const HPEN pen = CreatePen(PS_SOLID, 1, color);
    const HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, from.x, from.y, nullptr);
    LineTo(dc, to.x, to.y);
    // With a previous pen put back, the deletion below frees the new one. If none was returned,
    // the new pen stays selected, and the context's hold keeps it alive after DeleteObject.
    if (old) SelectObject(dc, old);
    DeleteObject(pen);
}

TEST(CanvasDrawTest, RectanglesAndLinesLeaveOutTheirFarEdges)
{
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture; all they need
        // comes through the context.
        void (*draw)(HDC);
        std::vector<std::string> rows;
    };
    // The pictures are 5 x 4 with '#' for red. In the first case the right edge 4 and the bottom
    // edge 3 are left out, which leaves columns 1 to 3 of rows 1 and 2.
    const Case cases[] = {
        {"fill 1,1-4,3", [](HDC dc) { Fill(dc, RECT{1, 1, 4, 3}, kRed); }, {".....", ".###.", ".###.", "....."}},
        {"an empty fill draws nothing, a turned one is put in order", [](HDC dc) {
             // The first rectangle has no width. The second becomes 1,1-3,3 once its corners are
             // in order, which covers columns 1 and 2 of rows 1 and 2.
             Fill(dc, RECT{2, 2, 2, 4}, kRed);
             Fill(dc, RECT{3, 3, 1, 1}, kRed);
         }, {".....", ".##..", ".##..", "....."}},
        {"fill clipped at the edges", [](HDC dc) { Fill(dc, RECT{-3, 2, 99, 99}, kRed); }, {".....", ".....", "#####", "#####"}},
        {"horizontal line", [](HDC dc) { Line(dc, {0, 1}, {4, 1}, kRed); }, {".....", "####.", ".....", "....."}},
        {"line leftwards", [](HDC dc) { Line(dc, {4, 2}, {0, 2}, kRed); }, {".....", ".....", ".####", "....."}},
        {"vertical line", [](HDC dc) { Line(dc, {2, 0}, {2, 3}, kRed); }, {"..#..", "..#..", "..#..", "....."}},
        {"diagonal", [](HDC dc) { Line(dc, {0, 0}, {3, 3}, kRed); }, {"#....", ".#...", "..#..", "....."}},
        {"line of no length", [](HDC dc) { Line(dc, {1, 1}, {1, 1}, kRed); }, {".....", ".....", ".....", "....."}},
        {"lines go on from the end point", [](HDC dc) {
             const HPEN pen = CreatePen(PS_SOLID, 1, kRed);
             SelectObject(dc, pen);
             MoveToEx(dc, 0, 0, nullptr);
             // Draws (0, 0) and (1, 0) only. The corner (2, 0) comes from the next line, which
             // starts there and in turn leaves out (2, 2).
             LineTo(dc, 2, 0);
             LineTo(dc, 2, 2);
             // The pen is still selected, so this drops only the creator's reference; the context
             // lets it go when the Surface is destroyed.
             DeleteObject(pen);
         }, {"###..", "..#..", ".....", "....."}},
        {"Rectangle: the pen round the brush, far edges left out", [](HDC dc) {
             const HPEN pen = CreatePen(PS_SOLID, 1, kRed);
             const HBRUSH brush = CreateSolidBrush(kWhite);
             SelectObject(dc, pen);
             SelectObject(dc, brush);
             // The outline runs along columns 0 and 3 and rows 0 and 2. Only pixels 1 and 2 of row
             // 1 are left for the brush, whose white reads as '.'.
             Rectangle(dc, 0, 0, 4, 3);
             Rectangle(dc, 4, 3, 4, 9);  // no width: nothing
             DeleteObject(pen);
             DeleteObject(brush);
         }, {"####.", "#..#.", "####.", "....."}},
        {"inverted rectangle", [](HDC dc) {
             // Cyan is the complement of red, so exactly the inverted pixels turn into the '#'
             // that Rows looks for.
             Fill(dc, RECT{0, 0, 5, 4}, RGB(0, 255, 255));
             const RECT rect{1, 1, 3, 2};
             InvertRect(dc, &rect);
         }, {".....", ".##..", ".....", "....."}},
        {"PatBlt DSTINVERT twice restores", [](HDC dc) {
             Fill(dc, RECT{0, 0, 5, 4}, kRed);
             // Columns 0 and 1 turn cyan here; the next call inverts column 0 again and brings its
             // red back, so only column 1 stays changed.
             PatBlt(dc, 0, 0, 2, 4, DSTINVERT);
             PatBlt(dc, 0, 0, 1, 4, DSTINVERT);
         }, {"#.###", "#.###", "#.###", "#.###"}},
    };
    for (const Case& c : cases) {
        // A fresh black surface for each case keeps pens, brushes and pixels of one case out of
        // the next.
        const Surface surface(5, 4);
        c.draw(surface.dc());
        EXPECT_EQ(surface.Rows(kRed), c.rows) << c.name;
    }
}

TEST(CanvasDrawTest, RasterOperationsCombineSourceAndDestinationBitByBit)
{
    // The red bytes 0xF0 and 0xCC pair every source bit value with every destination bit value, so
    // no two of the operations below give the same result: AND gives 0xC0, OR 0xFC, the inverted
    // source 0x0F, and the inverted source OR the destination 0xCF.
    constexpr COLORREF source = RGB(0xF0, 0x0F, 0x55);
    constexpr COLORREF dest = RGB(0xCC, 0x33, 0x0F);
    struct Case {
        DWORD rop;
        COLORREF want;
    };
    const Case cases[] = {
        {SRCCOPY, source},
        {SRCAND, RGB(0xC0, 0x03, 0x05)},
        {SRCPAINT, RGB(0xFC, 0x3F, 0x5F)},
        {NOTSRCCOPY, RGB(0x0F, 0xF0, 0xAA)},
        {MERGEPAINT, RGB(0xCF, 0xF3, 0xAF)},
    };
    const Surface from(1, 1);
    Fill(from.dc(), RECT{0, 0, 1, 1}, source);
    for (const Case& c : cases) {
        // Each operation overwrites its destination pixel, so each needs a new one holding `dest`.
        const Surface to(1, 1);
        Fill(to.dc(), RECT{0, 0, 1, 1}, dest);
        ASSERT_TRUE(BitBlt(to.dc(), 0, 0, 1, 1, from.dc(), 0, 0, c.rop)) << std::hex << c.rop;
        EXPECT_EQ(PixelColor(to.bitmap(), 0, 0), c.want) << std::hex << c.rop;
    }
    const Surface to(1, 1);
    EXPECT_FALSE(BitBlt(to.dc(), 0, 0, 1, 1, from.dc(), 0, 0, 0x00660046u)) << "an operation not kept here";
}

TEST(CanvasDrawTest, MonochromeMeetsColourThroughTheContextsColours)
{
    constexpr COLORREF key = RGB(0xC0, 0xC0, 0xC0);
    const Surface colour(3, 1);
    Fill(colour.dc(), RECT{0, 0, 1, 1}, key);
    Fill(colour.dc(), RECT{1, 0, 2, 1}, kRed);
    Fill(colour.dc(), RECT{2, 0, 3, 1}, kWhite);
    const Surface mono(CreateBitmap(3, 1, 1, 1, nullptr));
    ASSERT_NE(mono.bitmap(), nullptr);
    // Into monochrome: white exactly where the source has its background colour.
    SetBkColor(colour.dc(), key);
    ASSERT_TRUE(BitBlt(mono.dc(), 0, 0, 3, 1, colour.dc(), 0, 0, SRCCOPY));
    EXPECT_EQ(mono.Rows(kWhite), std::vector<std::string>{"#.."}) << "white is no match for a grey background";
    // Out of monochrome: black takes the destination's text colour, white its background.
    const Surface back(3, 1);
    // In this direction the destination context's colours count. The monochrome row is white,
    // black, black, so pixel 0 takes the background colour and pixel 1 the text colour.
    SetTextColor(back.dc(), RGB(1, 2, 3));
    SetBkColor(back.dc(), RGB(4, 5, 6));
    ASSERT_TRUE(BitBlt(back.dc(), 0, 0, 3, 1, mono.dc(), 0, 0, SRCCOPY));
    EXPECT_EQ(PixelColor(back.bitmap(), 0, 0), RGB(4, 5, 6));
    EXPECT_EQ(PixelColor(back.bitmap(), 1, 0), RGB(1, 2, 3));
    // Inverted into another monochrome bitmap.
    const Surface inverse(CreateBitmap(3, 1, 1, 1, nullptr));
    // Between two monochrome bitmaps the bits are combined as they are, without any context
    // colour: "#.." turns into ".##".
    ASSERT_TRUE(BitBlt(inverse.dc(), 0, 0, 3, 1, mono.dc(), 0, 0, NOTSRCCOPY));
    EXPECT_EQ(inverse.Rows(kWhite), std::vector<std::string>{".##"});
    EXPECT_EQ(CreateBitmap(3, 1, 1, 8, nullptr), nullptr) << "one or 32 bits only";
    EXPECT_EQ(CreateBitmap(0, 1, 1, 1, nullptr), nullptr);
}

TEST(CanvasDrawTest, BlitsCopyAndShiftWithinOneBitmap)
{
    const Surface surface(6, 1);
    // Six different red values make every pixel traceable to the place it was copied from.
    const COLORREF colors[] = {RGB(1, 0, 0), RGB(2, 0, 0), RGB(3, 0, 0), RGB(4, 0, 0), RGB(5, 0, 0), RGB(6, 0, 0)};
    for (int x = 0; x < 6; ++x) Fill(surface.dc(), RECT{x, 0, x + 1, 1}, colors[x]);
    auto reds = [&] {
        std::vector<int> values;
        for (int x = 0; x < 6; ++x) values.push_back(GetRValue(PixelColor(surface.bitmap(), x, 0)));
        return values;
    };
    // Shift right by two within the bitmap: the copy reads what was there before it.
    ASSERT_TRUE(BitBlt(surface.dc(), 2, 0, 4, 1, surface.dc(), 0, 0, SRCCOPY));
    // Pixels 0 to 3 land on 2 to 5. Copying in place from left to right would read pixels already
    // overwritten and give 1, 2, 1, 2, 1, 2.
    EXPECT_EQ(reds(), (std::vector<int>{1, 2, 1, 2, 3, 4}));
    // And left by one.
    ASSERT_TRUE(BitBlt(surface.dc(), 0, 0, 5, 1, surface.dc(), 1, 0, SRCCOPY));
    // Pixels 1 to 5 land on 0 to 4, and pixel 5 keeps its 4. Here a copy from right to left would
    // smear, so the two shifts together rule out a fixed direction.
    EXPECT_EQ(reds(), (std::vector<int>{2, 1, 2, 3, 4, 4}));

    // Into another bitmap at an offset, partly outside both: what lies outside stays.
    const Surface other(4, 2);
    Fill(other.dc(), RECT{0, 0, 4, 2}, kWhite);
    ASSERT_TRUE(BitBlt(other.dc(), 1, 1, 9, 9, surface.dc(), 3, 0, SRCCOPY));
    // The source row is now 2, 1, 2, 3, 4, 4. From x 3 on it has three pixels left, which go to x
    // 1 to 3 of row 1; the rest of the 9 x 9 area lies outside and is dropped.
    EXPECT_EQ(other.Rows(kWhite), (std::vector<std::string>{"####", "#..."}));
    EXPECT_EQ(GetRValue(PixelColor(other.bitmap(), 1, 1)), 3);
    EXPECT_EQ(GetRValue(PixelColor(other.bitmap(), 3, 1)), 4);
    // BitBlt with DSTINVERT needs no source.
    ASSERT_TRUE(BitBlt(other.dc(), 0, 0, 1, 1, nullptr, 0, 0, DSTINVERT));
    EXPECT_EQ(PixelColor(other.bitmap(), 0, 0), RGB(0, 0, 0));
}

TEST(CanvasDrawTest, StretchedBlitsScaleTheSourceAndAreRecorded)
{
    // A 2 x 1 source (red, white) drawn into 6 x 2: each half takes its source pixel.
    const Surface source(2, 1);
    Fill(source.dc(), RECT{0, 0, 1, 1}, kRed);
    Fill(source.dc(), RECT{1, 0, 2, 1}, kWhite);
    const Surface wide(6, 2);
    // Recording has to start before the first blit, since the list compared at the end begins with
    // it.
    ASSERT_TRUE(RecordDrawing(wide.dc(), true));
    ASSERT_TRUE(StretchBlt(wide.dc(), 0, 0, 6, 2, source.dc(), 0, 0, 2, 1, SRCCOPY));
    // The centre of destination column 2 falls at 2.5 * 2 / 6 = 0.83, in the red source pixel;
    // that of column 3 falls at 1.17, in the white one.
    EXPECT_EQ(wide.Rows(kRed), (std::vector<std::string>{"###...", "###..."}));
    // Shrunk: 2 x 1 onto one pixel takes the pixel under the centre (the white one).
    ASSERT_TRUE(StretchBlt(wide.dc(), 0, 0, 1, 1, source.dc(), 0, 0, 2, 1, SRCCOPY));
    // The centre of the single pixel falls at 0.5 * 2 = 1.0, which is where source pixel 1 begins.
    EXPECT_EQ(PixelColor(wide.bitmap(), 0, 0), kWhite);
    // The mask's OR then the face's AND, as an owner-drawn button draws.
    Fill(wide.dc(), RECT{0, 0, 6, 2}, RGB(0, 0, 0));
    // OR onto black leaves the source's own colours, and AND with the same source then changes
    // nothing, so red and white must come out unaltered.
    ASSERT_TRUE(StretchBlt(wide.dc(), 0, 0, 6, 2, source.dc(), 0, 0, 2, 1, SRCPAINT));
    ASSERT_TRUE(StretchBlt(wide.dc(), 0, 0, 6, 2, source.dc(), 0, 0, 2, 1, SRCAND));
    EXPECT_EQ(wide.Rows(kRed), (std::vector<std::string>{"###...", "###..."}));
    EXPECT_EQ(wide.Rows(kWhite), (std::vector<std::string>{"...###", "...###"}));

    // Only copies are compared, so it does not matter what the Fill between them leaves in the
    // recording.
    std::vector<std::tuple<int, LONG, LONG, DWORD>> copies;
    for (const DrawRecord& r : DrawingRecords(wide.dc()))
        if (r.op == DrawRecord::Copy) copies.emplace_back(r.op, r.device.right, r.device.bottom, r.color);
    const std::vector<std::tuple<int, LONG, LONG, DWORD>> expected = {
        {DrawRecord::Copy, 6, 2, SRCCOPY}, {DrawRecord::Copy, 1, 1, SRCCOPY},
        {DrawRecord::Copy, 6, 2, SRCPAINT}, {DrawRecord::Copy, 6, 2, SRCAND}};
    EXPECT_EQ(copies, expected);
    EXPECT_FALSE(StretchBlt(wide.dc(), 0, 0, 6, 2, source.dc(), 0, 0, -2, 1, SRCCOPY));
}

/// An 8-bit (or other depth) bitmap information block with the given colours.
std::vector<BYTE> InfoBlock(int width, int height, WORD depth, const std::vector<RGBQUAD>& colors)
{
    // BITMAPINFO declares a single colour, so header and palette are laid out in a byte buffer
    // that callers cast. It must stay alive for the CreateDIBSection call.
    std::vector<BYTE> block(sizeof(BITMAPINFOHEADER) + colors.size() * sizeof(RGBQUAD));
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = depth;
    // With no colours given this is 0, which stands for as many as the depth holds, not for an
    // empty palette.
    header.biClrUsed = static_cast<DWORD>(colors.size());
    std::memcpy(block.data(), &header, sizeof header);
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!colors.empty()) std::memcpy(block.data() + sizeof header, colors.data(), colors.size() * sizeof(RGBQUAD));
    return block;
}

TEST(CanvasDrawTest, PaletteBitmapsTakeTheNearestColourAndInvertTheirIndexes)
{
    // RGBQUAD is blue, green, red.
    const std::vector<RGBQUAD> colors = {{0, 0, 0, 0}, {0, 0, 200, 0}, {0, 200, 0, 0}, {255, 255, 255, 0}};
    struct Case {
        WORD depth;
    };
    // One bit can index two colours only, so the four-colour palette would be refused at that
    // depth.
    const std::vector<RGBQUAD> blackAndWhite = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    for (const Case c : {Case{1}, Case{4}, Case{8}}) {
        // Nine pixels need 2, 5 or 9 bytes a row, padded to 4, 8 or 12, so pixel 8 lies beyond the
        // first byte and the padding matters at each depth.
        const std::vector<BYTE> info = InfoBlock(9, 3, c.depth, c.depth == 1 ? blackAndWhite : colors);
        void* bits = nullptr;
        const Surface surface(CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(info.data()), DIB_RGB_COLORS,
                                               &bits, nullptr, 0));
        ASSERT_NE(surface.bitmap(), nullptr) << c.depth;
        ASSERT_NE(bits, nullptr);
        Fill(surface.dc(), RECT{0, 0, 9, 3}, RGB(250, 10, 10));  // nearest: red 200, or white on 1 bit
        // On one bit, black differs from the colour by 250, 10 and 10 and white by 5, 245 and 245,
        // so index 0 wins. In the larger palette index 1, red 200, is the close one.
        const int expected = c.depth == 1 ? 0 : 1;                // black (0) is nearer than white to it
        EXPECT_EQ(PixelIndex(surface.bitmap(), 8, 2), expected) << c.depth;
        Line(surface.dc(), {0, 0}, {9, 0}, RGB(240, 240, 240));  // nearest: white
        EXPECT_EQ(PixelColor(surface.bitmap(), 4, 0), kWhite) << c.depth;
        // The rows are bottom-up and open to the caller: the top row is the last.
        BITMAP bm{};
        GetObjectA(surface.bitmap(), sizeof bm, &bm);
        // Three rows are stored, so the top one starts two row widths after the bottom one.
        const BYTE* top = static_cast<const BYTE*>(bits) + 2 * bm.bmWidthBytes;
        const BYTE* bottom = static_cast<const BYTE*>(bits);
        // The line put white's index into the top row, while the bottom row still has the fill's
        // index, so equal bytes would mean that the row order is wrong.
        EXPECT_NE(top[0], bottom[0]) << c.depth;
        const RECT all{0, 0, 9, 3};
        InvertRect(surface.dc(), &all);
        // All bits of the index flip: 0 becomes 1 on one bit, and 1 becomes 14 on four bits and
        // 254 on eight. The last two lie past the four colours given, so the index is checked
        // rather than a colour.
        EXPECT_EQ(PixelIndex(surface.bitmap(), 8, 2), expected ^ ((1 << c.depth) - 1)) << c.depth;
    }
    // The caller's own writes are what is read back.
    const std::vector<BYTE> info = InfoBlock(4, 2, 8, colors);
    void* bits = nullptr;
    const HBITMAP bitmap = CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(info.data()), DIB_RGB_COLORS,
                                            &bits, nullptr, 0);
    // The first stored row is the bottom one, so this byte is pixel (1, 1) of the two-row picture,
    // and index 2 is the green entry.
    static_cast<BYTE*>(bits)[1] = 2;  // bottom row, second pixel
    EXPECT_EQ(PixelColor(bitmap, 1, 1), RGB(0, 200, 0));
    EXPECT_TRUE(DeleteObject(bitmap));

    // Refused headers: a depth it does not draw, more colours than the depth holds, top-down.
    for (auto [depth, height, count] : {std::tuple{16, 2, 0}, std::tuple{1, 2, 3}, std::tuple{8, -2, 0}}) {
        const std::vector<BYTE> bad = InfoBlock(4, height, static_cast<WORD>(depth), std::vector<RGBQUAD>(static_cast<size_t>(count)));
        // Starts out non-null, so that the check below can tell whether the refused call really
        // cleared it.
        bits = &bits;
        EXPECT_EQ(CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(bad.data()), DIB_RGB_COLORS, &bits, nullptr, 0),
                  nullptr);
        EXPECT_EQ(bits, nullptr);
    }
}

TEST(CanvasDrawTest, AnisotropicMappingScalesAndTurnsTheAxes)
{
    // Logical x 0..20 over 10 pixels; y counting upwards from the bottom of 4 pixels.
    const Surface surface(10, 4);
    // The mode has to come first: in MM_TEXT the extents that follow would be ignored.
    SetMapMode(surface.dc(), MM_ANISOTROPIC);
    SetWindowExtEx(surface.dc(), 20, 4, nullptr);
    SetViewportExtEx(surface.dc(), 10, -4, nullptr);
    SetViewportOrgEx(surface.dc(), 0, 4, nullptr);
    // x 4 and 10 map to 2 and 5; y 0 and 1 map to 0 * -4 / 4 + 4 = 4 and to 3. The mapped
    // rectangle is upside down and still has to fill row 3.
    Fill(surface.dc(), RECT{4, 0, 10, 1}, kRed);  // pixels 2..4 of the bottom row
    Line(surface.dc(), {0, 3}, {20, 3}, kWhite);
    EXPECT_EQ(surface.Rows(kRed), (std::vector<std::string>{"..........", "..........", "..........", "..###....."}));
    // y 3 upwards is pixel row 1; x 20, the end left out, would be pixel 10.
    EXPECT_EQ(surface.Rows(kWhite), (std::vector<std::string>{"..........", "##########", "..........", ".........."}));
    // Back to MM_TEXT: one unit one pixel again, extents forgotten, origins kept.
    EXPECT_EQ(SetMapMode(surface.dc(), MM_TEXT), MM_ANISOTROPIC);
    // The viewport origin (0, 4) outlived the change of mode; without this reset the next fill
    // would land in row 7, outside the bitmap.
    SetViewportOrgEx(surface.dc(), 0, 0, nullptr);
    Fill(surface.dc(), RECT{0, 3, 2, 4}, kRed);
    // The new fill adds pixels 0 and 1 to the 2 to 4 left from the mapped fill, so five in a row
    // are red.
    EXPECT_EQ(surface.Rows(kRed).back(), "#####.....");
    EXPECT_FALSE(SetWindowExtEx(nullptr, 1, 1, nullptr));
    EXPECT_EQ(SetMapMode(surface.dc(), 99), 0);
}

TEST(CanvasDrawTest, TextIsDrawnFromItsTopLeftInTheFontCell)
{
    const Surface surface(30, 20);
    // The width 6 is given explicitly; at 0 the cell would be half of 14, so 7 wide, and the
    // columns checked below would no longer fit.
    const HFONT font = CreateFontA(14, 6, 0, 0, 300, 0, 0, 0, 0, 0, 0, 0, 0, "");
    SelectObject(surface.dc(), font);
    SetTextColor(surface.dc(), kWhite);
    // With the default OPAQUE the cells would be filled with white, and white text could not be
    // told from its background.
    EXPECT_EQ(SetBkMode(surface.dc(), TRANSPARENT), OPAQUE);
    ASSERT_TRUE(TextOutA(surface.dc(), 3, 2, "-1", 2));
    const std::vector<std::string> rows = surface.Rows(kWhite);
    // Nothing outside the two cells at (3, 2), 12 x 14.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            if (x < 3 || x >= 15 || y < 2 || y >= 16) {
                EXPECT_EQ(rows[y][x], '.') << x << "," << y;
            }
    // The minus sign is a bar across the middle of the first cell; the one a stroke down the second.
    int minusRows = 0;
    // The comparison binds tighter than +=, so each row with at least one lit pixel in the first
    // cell, columns 3 to 8, adds 1.
    for (int y = 2; y < 16; ++y) minusRows += rows[y].substr(3, 6).find('#') != std::string::npos;
    EXPECT_GE(minusRows, 1);
    EXPECT_LE(minusRows, 2);
    int oneRows = 0;
    for (int y = 2; y < 16; ++y) oneRows += rows[y].substr(9, 6).find('#') != std::string::npos;
    // The second cell spans columns 9 to 14. The stroke has to light at least 10 of its 14 rows,
    // while the bar of the minus sign may touch no more than 2.
    EXPECT_GE(oneRows, 10);
    // OPAQUE fills the cells' unlit pixels white.
    const Surface opaque(30, 20);
    SelectObject(opaque.dc(), font);
    SetTextColor(opaque.dc(), kRed);
    TextOutA(opaque.dc(), 0, 0, "1", 1);
    // The corner of the cell is not part of the glyph, so it shows the fill. Column 6 is the first
    // one past the six-pixel cell and keeps the bitmap's black.
    EXPECT_EQ(PixelColor(opaque.bitmap(), 0, 0), kWhite);
    EXPECT_EQ(PixelColor(opaque.bitmap(), 6, 0), RGB(0, 0, 0));
    // Both contexts still have the font selected; it lives on until their Surfaces are destroyed
    // at the end of the test.
    DeleteObject(font);
}

TEST(CanvasDrawTest, DeletedAndForeignObjectsAreRefused)
{
    const Surface surface(4, 4);
    const HBRUSH brush = CreateSolidBrush(kRed);
    // No context has the brush selected, so this was its last reference and the handle is unknown
    // from here on.
    ASSERT_TRUE(DeleteObject(brush));
    const RECT rect{0, 0, 4, 4};
    EXPECT_EQ(FillRect(surface.dc(), &rect, brush), 0);
    EXPECT_EQ(FillRect(surface.dc(), &rect, surface.bitmap()), 0);  // a bitmap is no brush
    const HDC gone = CreateCompatibleDC(nullptr);
    DeleteDC(gone);
    EXPECT_FALSE(LineTo(gone, 1, 1));
    EXPECT_FALSE(BitBlt(surface.dc(), 0, 0, 1, 1, gone, 0, 0, SRCCOPY));
    EXPECT_FALSE(TextOutA(gone, 0, 0, "a", 1));
    EXPECT_EQ(SetTextColor(gone, 0), CLR_INVALID);
    EXPECT_EQ(CreateCompatibleBitmap(nullptr, 0, 5), nullptr);
    // Columns run from 0 to 3, so x 4 is the first one outside.
    EXPECT_EQ(PixelColor(surface.bitmap(), 4, 0), CLR_INVALID);
    // A context with nothing selected draws nowhere, without failing.
    const HDC bare = CreateCompatibleDC(nullptr);
    const HBRUSH red = CreateSolidBrush(kRed);
    EXPECT_EQ(FillRect(bare, &rect, red), 1);
    DeleteObject(red);
    DeleteDC(bare);
}

TEST(CanvasDrawTest, RecordingKeepsCallsInPixelsAndTheColoursAskedFor)
{
    const Surface surface(8, 8);
    ASSERT_TRUE(RecordDrawing(surface.dc(), true));
    SetMapMode(surface.dc(), MM_ANISOTROPIC);  // two logical units a pixel, y upwards
    SetWindowExtEx(surface.dc(), 16, 8, nullptr);
    SetViewportExtEx(surface.dc(), 8, -8, nullptr);
    SetViewportOrgEx(surface.dc(), 0, 8, nullptr);
    // x 4 maps to 2, and y 0 and 6 map to 8 and 2. The record keeps the end points as asked,
    // including y 8 just below the bitmap and the end point that is not drawn.
    Line(surface.dc(), {4, 0}, {4, 6}, RGB(255, 0, 0));
    SetBkMode(surface.dc(), TRANSPARENT);
    // (6, 8) maps to (3, 0), the top left that the record must show.
    TextOutA(surface.dc(), 6, 8, "01", 2);
    // The viewport origin (0, 8) stays in force after this, so the column's y is still shifted by
    // 8. Its x origin is 0, so the left edge remains 3, the one edge checked below.
    SetMapMode(surface.dc(), MM_TEXT);
    const RECT column{3, 0, 4, 8};
    InvertRect(surface.dc(), &column);
    // A copy of the list: drawing done later does not show up in it, so the last check has to
    // fetch the records again.
    const std::vector<DrawRecord> records = DrawingRecords(surface.dc());
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].op, DrawRecord::Line);
    EXPECT_EQ(std::tie(records[0].device.left, records[0].device.top, records[0].device.right, records[0].device.bottom),
              std::make_tuple(2L, 8L, 2L, 2L));
    EXPECT_EQ(records[0].color, RGB(255, 0, 0));
    EXPECT_EQ(records[1].op, DrawRecord::Text);
    EXPECT_EQ(records[1].text, "01");
    EXPECT_EQ(std::tie(records[1].device.left, records[1].device.top), std::make_tuple(3L, 0L));
    EXPECT_EQ(records[1].backMode, TRANSPARENT);
    EXPECT_EQ(records[2].op, DrawRecord::Invert);
    EXPECT_EQ(records[2].device.left, 3);
    RecordDrawing(surface.dc(), false);
    InvertRect(surface.dc(), &column);
    EXPECT_EQ(DrawingRecords(surface.dc()).size(), 3u);  // stopped: kept, no more added
}

TEST(CanvasDrawTest, TheStockSystemFontSurvivesDeleteObject)
{
    const HGDIOBJ font = GetStockObject(SYSTEM_FONT);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(GetStockObject(SYSTEM_FONT), font);
    EXPECT_EQ(GetStockObject(0), nullptr);
    // An ordinary object would refuse the second deletion, as the creator's reference would be
    // gone; a stock object accepts any number and stays usable.
    EXPECT_TRUE(DeleteObject(font));
    EXPECT_TRUE(DeleteObject(font));  // still there for everyone
    LOGFONTA logFont{};
    EXPECT_EQ(GetObjectA(font, sizeof logFont, &logFont), static_cast<int>(sizeof logFont));
    const Surface surface(4, 4);
    SelectObject(surface.dc(), font);
    TEXTMETRICA metrics{};
    GetTextMetricsA(surface.dc(), &metrics);
    EXPECT_EQ(metrics.tmHeight, SystemFontCell().height);
}

class TestImages : public IWindowImages {
public:
    HBITMAP WindowImage(HWND window) override { return window == kWindow ? image : nullptr; }
    // Adds the comparison as 0 or 1, so a release reported for another window would leave the
    // count unchanged.
    void ImageReleased(HWND window) override { released += window == kWindow; }
    // Only a number to compare with; the handle is never followed as a pointer.
    static inline const HWND kWindow = reinterpret_cast<HWND>(uintptr_t{0x5150});
    // Made with the object but not freed by it: the test that creates a TestImages deletes the
    // bitmap itself.
    HBITMAP image = CreateCompatibleBitmap(nullptr, 3, 3);
    int released = 0;
};

TEST(CanvasDrawTest, WindowContextsDrawIntoTheProvidedImage)
{
    TestImages images;
    EXPECT_EQ(OpenWindowDc(TestImages::kWindow), nullptr);  // no provider yet
    SetWindowImages(&images);
    const HDC dc = OpenWindowDc(TestImages::kWindow);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(OpenWindowDc(reinterpret_cast<HWND>(uintptr_t{0x77})), nullptr);
    Fill(dc, RECT{1, 1, 2, 2}, kRed);
    EXPECT_TRUE(CloseWindowDc(TestImages::kWindow, dc));
    // The first close ended the context, so the second is refused and must not notify the provider
    // again; the count of 1 below depends on that.
    EXPECT_FALSE(CloseWindowDc(TestImages::kWindow, dc));
    EXPECT_EQ(images.released, 1);
    EXPECT_EQ(PixelColor(images.image, 1, 1), kRed);
    // The canvas does not own the provider, so it has to be taken out before `images` goes out of
    // scope.
    SetWindowImages(nullptr);
    EXPECT_TRUE(DeleteObject(images.image));  // the context let it go
}

TEST(CanvasDrawTest, PngFilesHoldThePixelsDrawn)
{
    const Surface surface(7, 5);
    Fill(surface.dc(), RECT{0, 0, 7, 5}, RGB(10, 20, 30));
    Fill(surface.dc(), RECT{1, 1, 4, 3}, RGB(200, 100, 50));
    // A slanted line makes swapped axes or reversed rows show up in the comparison.
    Line(surface.dc(), {0, 4}, {7, 0}, RGB(0, 255, 0));
    const std::vector<RGBQUAD> colors = {{0, 0, 0, 0}, {50, 100, 200, 0}};
    const std::vector<BYTE> info = InfoBlock(5, 3, 4, colors);
    void* bits = nullptr;
    // A palette bitmap goes through the same check, to show that its indexes are turned into
    // colours in the file.
    const Surface paletted(CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(info.data()), DIB_RGB_COLORS,
                                            &bits, nullptr, 0));
    Fill(paletted.dc(), RECT{2, 0, 5, 2}, RGB(200, 100, 50));

    // The process number keeps test runs going on at the same time out of each other's files.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("kelm-png-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    for (const Surface* s : {&surface, &paletted}) {
        const std::filesystem::path png = folder / "picture.png";
        const std::filesystem::path text = folder / "pixels.txt";
        ASSERT_TRUE(WritePng(s->bitmap(), png.c_str()));
        // Prints the size and then one "r g b" line for each pixel, row by row from the top, the
        // order in which the loops below read them. It needs python3 with Pillow installed.
        const std::string command = "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGB'); "
                                    "w, h = im.size; print(w, h); [print(*im.getpixel((x, y))) for y in range(h) for x in range(w)]\" " +
                                    png.string() + " > " + text.string();
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::ifstream in(text);
        int width = 0, height = 0;
        in >> width >> height;
        BITMAP bm{};
        GetObjectA(s->bitmap(), sizeof bm, &bm);
        ASSERT_EQ(width, bm.bmWidth);
        ASSERT_EQ(height, bm.bmHeight);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                int r = -1, g = -1, b = -1;
                in >> r >> g >> b;
                EXPECT_EQ(RGB(r, g, b), PixelColor(s->bitmap(), x, y)) << x << "," << y;
            }
    }
    // The parent folders do not exist, so fopen fails and WritePng returns false before libpng is
    // involved.
    EXPECT_FALSE(WritePng(surface.bitmap(), (folder / "no" / "such" / "x.png").c_str()));
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kelm::canvas
