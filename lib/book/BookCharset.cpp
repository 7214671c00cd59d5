#include "lib/book/BookCharset.h"

#include <algorithm>
#include <climits>

#include "lib/book/XmlEntities.h"
#include "platform/CodePage.h"

namespace kelm::book {

namespace {

// Whether the bytes convert with nothing replaced; texts longer than a conversion takes
// are looked at in their first 1 GiB.
bool Converts(UINT codePage, std::string_view bytes)
{
    if (bytes.empty()) return true;
    const int length = static_cast<int>(std::min<size_t>(bytes.size(), INT_MAX / 2));
    return MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0) > 0;
}

bool Allows(const CharsetEvidence& bytes, std::string_view claim)
{
    const bool multiByteUtf8 = bytes.utf8 && bytes.nonAscii;
    switch (CodePageOfCharset(claim)) {
    case CP_UTF8: return bytes.utf8;
    case kCodePageAscii: return !bytes.nonAscii;
    case CP_SHIFT_JIS: return bytes.cp932 && !multiByteUtf8;
    default: return !multiByteUtf8;
    }
}

// Whether the text uses the user-defined area of CP932 (lead bytes 0xF0-0xF9): no other
// program reads those as the same characters, and a Shift_JIS decoder refuses them, so
// such bytes are taken for another charset's.
bool UsesUserDefinedCp932(std::string_view bytes)
{
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const bool twoBytes = (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC);
        if (!twoBytes) continue;
        if (lead >= 0xF0 && lead <= 0xF9) return true;
        ++i;  // the trail byte
    }
    return false;
}

}  // namespace

CharsetEvidence ExamineCharset(std::string_view bytes)
{
    CharsetEvidence evidence;
    evidence.nonAscii = std::any_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) != 0; });
    if (evidence.nonAscii) {
        evidence.utf8 = Converts(CP_UTF8, bytes);
        evidence.cp932 = Converts(CP_SHIFT_JIS, bytes) && !UsesUserDefinedCp932(bytes);
    }
    return evidence;
}

CharsetChoice ChooseCharset(std::initializer_list<std::string_view> claims, const CharsetEvidence& bytes,
                            std::string_view asciiCharset)
{
    CharsetChoice choice;
    for (std::string_view claim : claims) {
        while (!claim.empty() && (claim.front() == ' ' || claim.front() == '\t')) claim.remove_prefix(1);
        while (!claim.empty() && (claim.back() == ' ' || claim.back() == '\t')) claim.remove_suffix(1);
        if (claim.empty()) continue;
        if (Allows(bytes, claim)) {
            choice.charset = claim;
            return choice;
        }
        choice.claimRefused = true;
    }
    if (!bytes.nonAscii) choice.charset = asciiCharset;
    else if (bytes.utf8) choice.charset = "utf-8";
    else if (bytes.cp932) choice.charset = "Shift_JIS";
    else choice.charset = "iso-8859-1";
    return choice;
}

}  // namespace kelm::book
