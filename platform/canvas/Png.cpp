// Canvas bitmaps written as PNG files (libpng), for people to look at what was drawn.
#include <cstdio>
#include <memory>
#include <vector>

#include <png.h>

#include "platform/canvas/Gdi.h"

// Collects the picture through PixelColor into one top-down buffer of RGB bytes, then hands it row
// by row to libpng, so palette and monochrome bitmaps come out as plain colours too. The file is
// opened only once all pixels are gathered, and the result is true only when the last flush
// succeeds.
bool kelm::canvas::WritePng(HBITMAP bitmap, const char* path) noexcept
{
    BITMAP info{};
    if (!path || GetObjectA(bitmap, sizeof info, &info) != static_cast<int>(sizeof info)) return false;
    try {
        const size_t width = static_cast<size_t>(info.bmWidth);
        // Rows follow one another without padding: a 7 x 5 picture takes 105 bytes, and pixel (2,
        // 1) starts at (1 * 7 + 2) * 3 = 27.
        std::vector<png_byte> pixels(width * 3 * static_cast<size_t>(info.bmHeight));
        for (LONG y = 0; y < info.bmHeight; ++y)
            for (LONG x = 0; x < info.bmWidth; ++x) {
                const COLORREF color = PixelColor(bitmap, x, y);
                png_byte* pixel = &pixels[(static_cast<size_t>(y) * width + static_cast<size_t>(x)) * 3];
                pixel[0] = GetRValue(color);
                pixel[1] = GetGValue(color);
                pixel[2] = GetBValue(color);
            }
        std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "wb"), &std::fclose);
        if (!file) return false;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        if (!png) return false;
        png_infop pngInfo = png_create_info_struct(png);
        // libpng reports failures by longjmp; nothing with a destructor is made after this point.
        if (!pngInfo || setjmp(png_jmpbuf(png))) {
            // A failure in a later png call jumps back here too, with both structs made; without
            // an info struct only the write struct is freed.
            png_destroy_write_struct(&png, pngInfo ? &pngInfo : nullptr);
            return false;
        }
        png_init_io(png, file.get());
        png_set_IHDR(png, pngInfo, static_cast<png_uint_32>(info.bmWidth), static_cast<png_uint_32>(info.bmHeight), 8,
                     PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, pngInfo);
        for (LONG y = 0; y < info.bmHeight; ++y) png_write_row(png, &pixels[static_cast<size_t>(y) * width * 3]);
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &pngInfo);
        // Bytes may still wait in the stdio buffer, so a full disk can show up only here.
        return std::fflush(file.get()) == 0;
    } catch (...) {
        return false;
    }
}
