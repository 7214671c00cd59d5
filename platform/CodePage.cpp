#include "platform/CodePage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <iconv.h>

#include "platform/WinError.h"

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
// Keeps one descriptor of each conversion open for the process's life, so the C library
// loads its conversion modules once: otherwise each call loads and unloads them, and a
// conversion on one thread unloads what another thread's is loading.
void PinConversion(const char* to, const char* from)
{
    static std::mutex lock;
    static std::set<std::pair<std::string, std::string>> pinned;
    // Never closed, and never destroyed at exit, so the descriptors stay reachable.
    static auto* const kept = new std::vector<iconv_t>;
    const std::lock_guard<std::mutex> guard(lock);
    if (!pinned.emplace(to, from).second) return;
    const iconv_t descriptor = iconv_open(to, from);
    if (descriptor != reinterpret_cast<iconv_t>(-1)) kept->push_back(descriptor);
}

bool IsAscii(std::string_view text) noexcept
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// This thread's open descriptors, one for each conversion asked for, closed when the thread
// ends. Opening one costs far more than a short conversion (the text analysis converts
// each inline tag it reads), so each is opened once and put back in its first state
// before every use.
class ThreadConversions {
public:
    ThreadConversions() = default;
    ThreadConversions(const ThreadConversions&) = delete;
    ThreadConversions& operator=(const ThreadConversions&) = delete;
    ~ThreadConversions()
    {
        for (const Open& open : m_open) iconv_close(open.cd);
    }

    // Null when the conversion cannot be opened.
    iconv_t For(const char* to, const char* from)
    {
        for (const Open& open : m_open) {
            if (open.to == to && open.from == from) {
                iconv(open.cd, nullptr, nullptr, nullptr, nullptr);
                return open.cd;
            }
        }
        PinConversion(to, from);
        const iconv_t cd = iconv_open(to, from);
        if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
        try {
            m_open.push_back({to, from, cd});
        } catch (...) {
            iconv_close(cd);
            throw;
        }
        return cd;
    }

private:
    struct Open {
        std::string to;
        std::string from;
        iconv_t cd;
    };
    std::vector<Open> m_open;
};

bool Convert(const char* to, const char* from, std::string_view input, std::string_view replacement,
             std::string& output, size_t& replaced)
{
    thread_local ThreadConversions conversions;
    const iconv_t cd = conversions.For(to, from);
    if (!cd) return false;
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
    return true;
}

}  // namespace

namespace kelm::platform {

std::string Cp932ToUtf8(std::string_view cp932, bool* ok)
{
    // ASCII is the same bytes in both (every path the system makes itself): no converter.
    if (IsAscii(cp932)) {
        if (ok) *ok = true;
        return std::string(cp932);
    }
    std::string output;
    size_t replaced = 0;
    const bool started = Convert("UTF-8", "CP932", cp932, "\xEF\xBF\xBD", output, replaced);
    if (ok) *ok = started && replaced == 0;
    return output;
}

std::string Utf8ToCp932(std::string_view utf8, bool* ok)
{
    if (IsAscii(utf8)) {
        if (ok) *ok = true;
        return std::string(utf8);
    }
    std::string output;
    size_t replaced = 0;
    bool started = Convert("CP932", "UTF-8", utf8, "?", output, replaced);
    // Some characters CP932 holds only as another one (U+301C WAVE DASH goes to 81 60, which
    // reads back as U+FF5E; U+00A5 YEN SIGN to 5C, a path separator): a name converted so
    // names another file. Such a character is one CP932 lacks, found character by character
    // when the whole text does not come back.
    if (started && replaced == 0 && Cp932ToUtf8(output) != utf8) {
        output.clear();
        for (size_t at = 0; at < utf8.size() && started;) {
            const std::string_view character = utf8.substr(at, RefusedCharLength("UTF-8", utf8.substr(at)));
            at += character.size();
            std::string converted;
            size_t refused = 0;
            started = Convert("CP932", "UTF-8", character, "?", converted, refused);
            if (refused == 0 && Cp932ToUtf8(converted) != character) {
                converted = "?";
                refused = 1;
            }
            output += converted;
            replaced += refused;
        }
    }
    if (ok) *ok = started && replaced == 0;
    return output;
}

// ---------------------------------------------------------------------------------------
// ASCII case

namespace {

// How the texts compare over the first `length` bytes (both hold at least that many),
// ASCII letters of single-byte characters folded. While the bytes agree both texts split
// into the same characters, so one flag says whether byte i is a trail byte on both sides;
// lead bytes are no letters, so folding them changes nothing. `boundary` tells whether byte
// `length` of `left` starts a character.
int CompareFolded(std::string_view left, std::string_view right, size_t length, bool* boundary = nullptr) noexcept
{
    bool trail = false;
    for (size_t i = 0; i < length; ++i) {
        const char a = trail ? left[i] : AsciiLower(left[i]);
        const char b = trail ? right[i] : AsciiLower(right[i]);
        if (a != b) return static_cast<unsigned char>(a) < static_cast<unsigned char>(b) ? -1 : 1;
        trail = !trail && Cp932CharLength(left, i) == 2;
    }
    if (boundary) *boundary = !trail;
    return 0;
}

// True when byte `index` of the text starts a character (or is its end).
bool IsCharacterBoundary(std::string_view cp932, size_t index) noexcept
{
    size_t i = 0;
    while (i < index) i += Cp932CharLength(cp932, i);
    return i == index;
}

}  // namespace

std::string AsciiLowerCase(std::string_view cp932)
{
    std::string lower(cp932);
    ChangeSingleByteCharacters(lower, AsciiLower);
    return lower;
}

std::string AsciiUpperCase(std::string_view cp932)
{
    std::string upper(cp932);
    ChangeSingleByteCharacters(upper, AsciiUpper);
    return upper;
}

int CompareNoCase(std::string_view left, std::string_view right) noexcept
{
    if (const int order = CompareFolded(left, right, std::min(left.size(), right.size())); order != 0) return order;
    if (left.size() == right.size()) return 0;
    return left.size() < right.size() ? -1 : 1;
}

bool EqualsNoCase(std::string_view left, std::string_view right) noexcept
{
    return left.size() == right.size() && CompareFolded(left, right, left.size()) == 0;
}

bool BeginsNoCase(std::string_view text, std::string_view prefix) noexcept
{
    bool boundary = false;
    return prefix.size() <= text.size() && CompareFolded(text, prefix, prefix.size(), &boundary) == 0 && boundary;
}

bool EndsNoCase(std::string_view text, std::string_view suffix) noexcept
{
    if (suffix.size() > text.size()) return false;
    const size_t start = text.size() - suffix.size();
    return IsCharacterBoundary(text, start) && EqualsNoCase(text.substr(start), suffix);
}

// ---------------------------------------------------------------------------------------
// Paths

size_t FindLastPathSeparator(std::string_view cp932) noexcept
{
    size_t found = std::string_view::npos;
    for (size_t i = 0; i < cp932.size(); i += Cp932CharLength(cp932, i)) {
        if (IsPathSeparator(cp932[i])) found = i;
    }
    return found;
}

bool EndsWithPathSeparator(std::string_view cp932) noexcept
{
    return !cp932.empty() && FindLastPathSeparator(cp932) == cp932.size() - 1;
}

bool IsPlainName(std::string_view cp932) noexcept
{
    return !cp932.empty() && cp932 != "." && cp932 != ".." && FindLastPathSeparator(cp932) == std::string_view::npos;
}

PathPieces SplitPath(std::string_view cp932) noexcept
{
    const std::string_view folder = FolderOfPath(cp932);
    const std::string_view name = cp932.substr(folder.size());
    size_t dot = std::string_view::npos;  // the last "." that is a character of its own
    for (size_t i = 0; i < name.size(); i += Cp932CharLength(name, i))
        if (name[i] == '.') dot = i;
    if (dot == std::string_view::npos) return {folder, name, {}};
    return {folder, name.substr(0, dot), name.substr(dot)};
}

std::string_view FolderOfPath(std::string_view cp932) noexcept
{
    const size_t separator = FindLastPathSeparator(cp932);
    return separator == std::string_view::npos ? std::string_view() : cp932.substr(0, separator + 1);
}

std::string_view NameOfPath(std::string_view cp932) noexcept { return cp932.substr(FolderOfPath(cp932).size()); }

std::string WithForwardSlashes(std::string_view cp932)
{
    std::string slashed(cp932);
    ChangeSingleByteCharacters(slashed, [](char c) { return c == '\\' ? '/' : c; });
    return slashed;
}

std::string JoinPath(std::string_view folder, std::string_view name)
{
    std::string joined;
    joined.reserve(folder.size() + 1 + name.size());
    joined.append(folder);
    if (!folder.empty() && !EndsWithPathSeparator(folder)) joined += '/';
    joined.append(name);
    return joined;
}

std::vector<std::string_view> SplitAtSeparators(std::string_view cp932)
{
    std::vector<std::string_view> pieces;
    if (cp932.empty()) return pieces;
    size_t start = 0;
    for (size_t i = 0; i < cp932.size(); i += Cp932CharLength(cp932, i)) {
        if (!IsPathSeparator(cp932[i])) continue;
        pieces.push_back(cp932.substr(start, i - start));
        start = i + 1;
    }
    pieces.push_back(cp932.substr(start));
    return pieces;
}

LexicalPath ParseLexicalPath(std::string_view cp932)
{
    LexicalPath path;
    path.absolute = !cp932.empty() && IsPathSeparator(cp932.front());
    for (const std::string_view piece : SplitAtSeparators(cp932)) {
        if (piece.empty() || piece == ".") continue;
        if (piece != "..") {
            path.parts.emplace_back(piece);
        } else if (!path.parts.empty()) {
            path.parts.pop_back();
        } else {
            ++path.climbs;
        }
    }
    return path;
}

namespace {

std::string JoinParts(const std::vector<std::string>& parts, size_t first = 0)
{
    std::string joined;
    for (size_t i = first; i < parts.size(); ++i) {
        if (i > first) joined += '/';
        joined += parts[i];
    }
    return joined;
}

// The parts of a lexical path with its climbs as leading ".." parts (none for an absolute
// path: the root has no parent).
std::vector<std::string> PartsWithClimbs(const LexicalPath& path)
{
    std::vector<std::string> parts(path.absolute ? 0 : path.climbs, "..");
    parts.insert(parts.end(), path.parts.begin(), path.parts.end());
    return parts;
}

}  // namespace

std::string NormalisePath(std::string_view cp932)
{
    const LexicalPath path = ParseLexicalPath(cp932);
    return (path.absolute ? "/" : "") + JoinParts(PartsWithClimbs(path));
}

std::string LexicalPathKey(std::string_view cp932) { return AsciiLowerCase(NormalisePath(cp932)); }

std::optional<std::string> RelativeReference(std::string_view folder, std::string_view target)
{
    const LexicalPath from = ParseLexicalPath(folder);
    const LexicalPath to = ParseLexicalPath(target);
    if (from.absolute != to.absolute) return std::nullopt;
    const std::vector<std::string> fromParts = PartsWithClimbs(from);
    const std::vector<std::string> toParts = PartsWithClimbs(to);
    size_t common = 0;
    while (common < fromParts.size() && common + 1 < toParts.size() && fromParts[common] == toParts[common]) ++common;
    std::vector<std::string> way;
    for (size_t i = common; i < fromParts.size(); ++i) {
        if (fromParts[i] == "..") return std::nullopt;  // the name of the folder above is not known
        way.emplace_back("..");
    }
    way.insert(way.end(), toParts.begin() + static_cast<std::ptrdiff_t>(common), toParts.end());
    return way.empty() ? std::string(".") : JoinParts(way);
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
