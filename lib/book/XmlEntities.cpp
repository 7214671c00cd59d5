#include "lib/book/XmlEntities.h"

#include <array>
#include <cstdint>

#include "platform/CodePage.h"

namespace kelm::book {

namespace {

struct NamedEntity {
    std::string_view text;
    char character;
};
constexpr std::array<NamedEntity, 5> kNamedEntities{{
    {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}}};

// The predefined entity `rest` starts with; null for none.
const NamedEntity* NamedEntityAt(std::string_view rest) noexcept
{
    for (const NamedEntity& entity : kNamedEntities)
        if (rest.starts_with(entity.text)) return &entity;
    return nullptr;
}

// A character XML 1.0 allows.
bool IsXmlChar(uint32_t code) noexcept
{
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

struct NumericReference {
    size_t length = 0;  // 0: none
    uint32_t code = 0;
};

NumericReference ReadNumericReference(std::string_view rest) noexcept
{
    if (rest.size() < 4 || rest[0] != '&' || rest[1] != '#') return {};
    const bool hex = rest[2] == 'x';
    size_t i = hex ? 3 : 2;
    const size_t firstDigit = i;
    uint32_t code = 0;
    // Eight digits at most: enough for U+10FFFF with leading zeros, never an overflow.
    for (; i < rest.size() && i < firstDigit + 8; ++i) {
        const char c = rest[i];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) break;
        code = code * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
    }
    if (i == firstDigit || i >= rest.size() || rest[i] != ';' || !IsXmlChar(code)) return {};
    return {i + 1, code};
}

void AppendUtf8(std::string& out, uint32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The character in the code page; false when the code page cannot hold it.
bool AppendInCodePage(std::string& out, uint32_t code, UINT codePage)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
        return true;
    }
    switch (codePage) {
    case CP_UTF8:
        AppendUtf8(out, code);
        return true;
    case kCodePageLatin1:
        if (code > 0xFF) return false;
        out += static_cast<char>(code);
        return true;
    case CP_SHIFT_JIS: {
        if (code > 0xFFFF) return false;  // CP932 holds nothing beyond the BMP
        const WCHAR wide = static_cast<WCHAR>(code);
        char bytes[4] = {};
        BOOL usedDefault = FALSE;
        const int length = WideCharToMultiByte(CP_SHIFT_JIS, 0, &wide, 1, bytes, sizeof bytes, nullptr, &usedDefault);
        if (length <= 0 || usedDefault) return false;
        out.append(bytes, static_cast<size_t>(length));
        return true;
    }
    default:
        return false;
    }
}

}  // namespace

size_t XmlReferenceLength(std::string_view text, size_t at) noexcept
{
    if (at >= text.size() || text[at] != '&') return 0;
    const std::string_view rest = text.substr(at);
    if (const NamedEntity* entity = NamedEntityAt(rest)) return entity->text.size();
    return ReadNumericReference(rest).length;
}

UINT CodePageOfCharset(std::string_view name) noexcept
{
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    using kelm::platform::EqualsNoCase;
    for (std::string_view alias : {"utf-8", "utf8"})
        if (EqualsNoCase(name, alias)) return CP_UTF8;
    for (std::string_view alias : {"shift_jis", "shift-jis", "sjis", "x-sjis", "windows-31j", "cp932", "ms_kanji"})
        if (EqualsNoCase(name, alias)) return CP_SHIFT_JIS;
    for (std::string_view alias : {"iso-8859-1", "iso_8859-1", "latin1", "l1"})
        if (EqualsNoCase(name, alias)) return kCodePageLatin1;
    for (std::string_view alias : {"us-ascii", "ascii"})
        if (EqualsNoCase(name, alias)) return kCodePageAscii;
    return 0;
}

std::string DecodeXmlReferences(std::string_view text, UINT codePage)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        const std::string_view rest = text.substr(i);
        if (const NamedEntity* entity = NamedEntityAt(rest)) {
            out += entity->character;
            i += entity->text.size();
            continue;
        }
        const NumericReference reference = ReadNumericReference(rest);
        if (reference.length > 0 && AppendInCodePage(out, reference.code, codePage)) {
            i += reference.length;
            continue;
        }
        out += text[i++];
    }
    return out;
}

}  // namespace kelm::book
