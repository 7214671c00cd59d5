#include "platform/CodePage.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <iconv.h>

#include "platform/WinError.h"

BOOL IsDBCSLeadByte(BYTE value) noexcept
{
    return ((value >= 0x81 && value <= 0x9F) || (value >= 0xE0 && value <= 0xFC)) ? TRUE : FALSE;
}

BOOL IsDBCSLeadByteEx(UINT codePage, BYTE value) noexcept
{
    if (codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_SHIFT_JIS) return IsDBCSLeadByte(value);
    return FALSE;
}

LPSTR CharNextA(LPCSTR current) noexcept
{
    if (!current || *current == '\0') return const_cast<LPSTR>(current);
    if (IsDBCSLeadByte(static_cast<BYTE>(current[0])) && current[1] != '\0') return const_cast<LPSTR>(current + 2);
    return const_cast<LPSTR>(current + 1);
}

namespace {

const char* IconvName(UINT codePage)
{
    switch (codePage) {
    case CP_ACP:
    case CP_OEMCP:
    case CP_SHIFT_JIS:
        return "CP932";
    case CP_UTF8:
        return "UTF-8";
    default:
        return nullptr;
    }
}

bool IsCp932TrailByte(BYTE value) { return value >= 0x40 && value <= 0xFC && value != 0x7F; }
bool IsUtf8Continuation(BYTE value) { return (value & 0xC0) == 0x80; }

// Bytes of the character at the start of `rest` that iconv refused (invalid, or missing
// in the target code page), so that it is skipped whole and gives one replacement: a
// refused CP932 pair such as 85 5C must not leave its trail byte behind as a "\", nor
// an emoji become four "?".
size_t RefusedCharLength(const char* from, std::string_view rest)
{
    const auto byte = [&](size_t i) { return static_cast<BYTE>(rest[i]); };
    if (std::strcmp(from, "CP932") == 0)
        return (rest.size() >= 2 && IsDBCSLeadByte(byte(0)) && IsCp932TrailByte(byte(1))) ? 2 : 1;
    if (std::strcmp(from, "UTF-16LE") == 0) {
        if (rest.size() < 2) return rest.size();
        const bool highSurrogate = (byte(1) & 0xFC) == 0xD8;
        const bool lowFollows = rest.size() >= 4 && (byte(3) & 0xFC) == 0xDC;
        return highSurrogate && lowFollows ? 4 : 2;
    }
    // UTF-8: the sequence its lead byte announces, as far as its continuation bytes go
    // (a cut sequence is one refused character).
    const BYTE lead = byte(0);
    const size_t length = (lead >= 0xF0 && lead <= 0xF4) ? 4 : (lead >= 0xE0 && lead <= 0xEF) ? 3
                          : (lead >= 0xC2 && lead <= 0xDF)                                  ? 2
                                                                                             : 1;
    size_t taken = 1;
    while (taken < length && taken < rest.size() && IsUtf8Continuation(byte(taken))) ++taken;
    return taken;
}

// Converts with iconv; each refused input character (RefusedCharLength) is replaced by
// `replacement` (already in the target encoding) and counted. Returns false only when the
// conversion cannot start.
bool Convert(const char* to, const char* from, std::string_view input, std::string_view replacement,
             std::string& output, size_t& replaced)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    output.clear();
    replaced = 0;
    std::vector<char> buffer(input.size() * 4 + 16);
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    while (true) {
        char* out = buffer.data();
        size_t outLeft = buffer.size();
        const size_t result = iconv(cd, inLeft ? &in : nullptr, &inLeft, &out, &outLeft);
        output.append(buffer.data(), buffer.size() - outLeft);
        if (result != static_cast<size_t>(-1)) {
            if (inLeft == 0) break;
            continue;
        }
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL: skip the refused character, emit the replacement.
        const size_t skip = std::min(RefusedCharLength(from, std::string_view(in, inLeft)), inLeft);
        in += skip;
        inLeft -= skip;
        output.append(replacement);
        ++replaced;
        if (inLeft == 0) break;
    }
    iconv_close(cd);
    return true;
}

}  // namespace

namespace kelm::platform {

std::string Cp932ToUtf8(std::string_view cp932, bool* ok)
{
    std::string output;
    size_t replaced = 0;
    const bool started = Convert("UTF-8", "CP932", cp932, "\xEF\xBF\xBD", output, replaced);
    if (ok) *ok = started && replaced == 0;
    return output;
}

std::string Utf8ToCp932(std::string_view utf8, bool* ok)
{
    std::string output;
    size_t replaced = 0;
    const bool started = Convert("CP932", "UTF-8", utf8, "?", output, replaced);
    if (ok) *ok = started && replaced == 0;
    return output;
}

size_t FindLastPathSeparator(std::string_view cp932)
{
    size_t found = std::string_view::npos;
    for (size_t i = 0; i < cp932.size(); i += Cp932CharLength(cp932, i)) {
        if (cp932[i] == '\\' || cp932[i] == '/') found = i;
    }
    return found;
}

}  // namespace kelm::platform

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLength, LPWSTR dst, int dstLength) noexcept
{
    const char* from = IconvName(codePage);
    if (!from || !src || srcLength < -1 || srcLength == 0 || dstLength < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const size_t length = srcLength == -1 ? std::strlen(src) + 1 : static_cast<size_t>(srcLength);
    std::string utf16;
    size_t replaced = 0;
    // U+FFFD in UTF-16LE replaces what cannot be read.
    if (!Convert("UTF-16LE", from, std::string_view(src, length), std::string_view("\xFD\xFF", 2), utf16,
                 replaced)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (replaced && (flags & MB_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    const int units = static_cast<int>(utf16.size() / 2);
    if (dstLength == 0) return units;
    if (units > dstLength) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (int i = 0; i < units; ++i)
        dst[i] = static_cast<WCHAR>(static_cast<BYTE>(utf16[2 * i]) | (static_cast<BYTE>(utf16[2 * i + 1]) << 8));
    return units;
}

int WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR src, int srcLength, LPSTR dst, int dstLength,
                        LPCSTR defaultChar, LPBOOL usedDefault) noexcept
{
    const char* to = IconvName(codePage);
    if (!to || !src || srcLength < -1 || srcLength == 0 || dstLength < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t units = 0;
    if (srcLength == -1) {
        while (src[units] != 0) ++units;
        ++units;  // the terminator is converted too
    } else {
        units = static_cast<size_t>(srcLength);
    }
    std::string utf16(units * 2, '\0');
    for (size_t i = 0; i < units; ++i) {
        utf16[2 * i] = static_cast<char>(src[i] & 0xFF);
        utf16[2 * i + 1] = static_cast<char>(src[i] >> 8);
    }
    std::string output;
    size_t replaced = 0;
    const std::string_view replacement = (codePage == CP_UTF8) ? std::string_view("\xEF\xBF\xBD")
                                         : defaultChar            ? std::string_view(defaultChar)
                                                                  : std::string_view("?");
    if (!Convert(to, "UTF-16LE", utf16, replacement, output, replaced)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (usedDefault) *usedDefault = replaced ? TRUE : FALSE;
    const int bytes = static_cast<int>(output.size());
    if (dstLength == 0) return bytes;
    if (bytes > dstLength) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(dst, output.data(), output.size());
    return bytes;
}
