/*
 * Splits and joins paths, copies and compares CP932 text and does rounded integer scaling, leaving
 * character boundaries and case folding to platform/CodePage.h. The path functions turn null
 * inputs into empty views with OrEmpty, and text bound for a caller's buffer goes out through
 * CopyPiece, which cuts it and ends it with a NUL. No state is kept between calls, so they may
 * come in any order.
 */
#include "platform/RuntimeHelpers.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/CodePage.h"

namespace {

/// Writes `text` cut at a character boundary to fit `size` bytes with its NUL.
void CopyPiece(std::string_view text, char* out, size_t size) noexcept
{
    if (!out || size == 0) return;
    // One byte is held back for the NUL; size 0 has already returned, so the subtraction cannot
    // wrap. With size 4 and two double-byte characters the limit is 3, so 2 bytes are kept and the
    // NUL goes to out[2].
    const size_t kept = kelm::platform::Cp932PrefixLength(text, size - 1);
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (kept > 0) std::memcpy(out, text.data(), kept);
    out[kept] = '\0';
}

std::string_view OrEmpty(const char* text) noexcept { return text ? std::string_view(text) : std::string_view(); }

}  // namespace

void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext) noexcept
{
    const kelm::platform::PathPieces pieces = kelm::platform::SplitPath(OrEmpty(path));
    CopyPiece({}, drive, _MAX_DRIVE);
    CopyPiece(pieces.folder, dir, _MAX_DIR);
    CopyPiece(pieces.stem, fname, _MAX_FNAME);
    CopyPiece(pieces.extension, ext, _MAX_EXT);
}

void _makepath(char* path, const char*, const char* dir, const char* fname, const char* ext) noexcept
{
    if (!path) return;
    char joined[_MAX_PATH * 4];  // the pieces are bounded by their own sizes in every caller
    size_t length = 0;
    const auto append = [&](std::string_view piece) {
        const size_t room = sizeof joined - 1 - length;
        const size_t kept = kelm::platform::Cp932PrefixLength(piece, room);
        if (kept > 0) std::memcpy(joined + length, piece.data(), kept);
        length += kept;
    };
    const std::string_view folder = OrEmpty(dir);
    append(folder);
    if (!folder.empty() && !kelm::platform::EndsWithPathSeparator(folder)) append("/");
    append(OrEmpty(fname));
    const std::string_view extension = OrEmpty(ext);
    if (!extension.empty() && extension.front() != '.') append(".");
    append(extension);
    // `path` is written only after every piece has been read, so it may be the same buffer as one
    // of them.
    CopyPiece(std::string_view(joined, length), path, _MAX_PATH);
}

LPSTR lstrcpynA(LPSTR destination, LPCSTR source, int maxLength) noexcept
{
    if (!destination || !source) return nullptr;
    if (maxLength <= 0) return destination;
    const size_t limit = static_cast<size_t>(maxLength) - 1;
    // strnlen looks at no more than maxLength bytes, so a longer source needs no NUL within reach.
    CopyPiece(std::string_view(source, ::strnlen(source, limit + 1)), destination, limit + 1);
    return destination;
}

int lstrcmpiA(LPCSTR left, LPCSTR right) noexcept
{
    if (!left || !right) return (left ? 1 : 0) - (right ? 1 : 0);
    return kelm::platform::CompareNoCase(left, right);
}

BOOL IsCharAlphaNumericA(CHAR character) noexcept
{
    // CHAR can be signed, which would make 0xB1 negative and fail the range tests below.
    const auto byte = static_cast<BYTE>(character);
    const bool ascii = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
    const bool halfWidthKatakana = byte >= 0xA6 && byte <= 0xDF;
    return ascii || halfWidthKatakana ? TRUE : FALSE;
}

int MulDiv(int number, int numerator, int denominator) noexcept
{
    if (denominator == 0) return -1;
    const long long product = static_cast<long long>(number) * numerator;  // fits: |product| <= 2^62
    const bool negative = (product < 0) != (denominator < 0);
    // Magnitudes in unsigned 64 bits, where 2^62 + 2^31 still fits.
    const unsigned long long top = static_cast<unsigned long long>(product < 0 ? -product : product);
    // Widened before llabs because the magnitude of INT_MIN does not fit an int.
    const unsigned long long bottom = static_cast<unsigned long long>(std::llabs(static_cast<long long>(denominator)));
    // Adding half the divisor rounds halves up on magnitudes, and the sign is put back afterwards:
    // 5 * 1 / 2 gives (5 + 1) / 2 = 3, and -5 * 1 / 2 gives -3.
    const unsigned long long rounded = (top + bottom / 2) / bottom;
    const long long result = negative ? -static_cast<long long>(rounded) : static_cast<long long>(rounded);
    return result < INT_MIN || result > INT_MAX ? -1 : static_cast<int>(result);
}
