/*
 * Finds character references in text and turns them into bytes of a given code page, and maps
 * charset names to those code pages. Both public decoders run the same single pass, Decode, which
 * tries the predefined entities, then numeric references, then, for HTML only, the sorted name
 * table. AppendInCodePage decides whether a character fits and writes nothing when it does not, so
 * the caller can still choose another form. XmlReferenceLength shares the first two recognisers,
 * so what it measures is what the decoders recognise as XML. No state is kept between calls.
 */
#include "lib/book/XmlEntities.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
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
    // Each text ends in its own semicolon, so none is a prefix of another and the order of the
    // table does not affect the match.
    for (const NamedEntity& entity : kNamedEntities)
        if (rest.starts_with(entity.text)) return &entity;
    return nullptr;
}

// A character XML 1.0 allows.
bool IsXmlChar(uint32_t code) noexcept
{
    // The gaps leave out most control characters, the surrogates 0xD800 to 0xDFFF, and 0xFFFE and
    // 0xFFFF. Code 0 fails too.
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

struct NumericReference {
    // Counts the whole reference, from the ampersand through the semicolon, so a caller can step
    // over it by adding this.
    size_t length = 0;  // 0: none
    uint32_t code = 0;
};

NumericReference ReadNumericReference(std::string_view rest) noexcept
{
    // The shortest reference, such as "&#9;", has four characters; this test also makes reading
    // rest[2] below valid.
    if (rest.size() < 4 || rest[0] != '&' || rest[1] != '#') return {};
    // Only a small x marks hexadecimal, as XML demands. In "&#X41;" the X is then taken for a
    // decimal digit, fails, and no reference is found.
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
    // Rejects a reference with no digits, one cut off by the end of the text, and one with a ninth
    // digit, which stands where the semicolon must be. For "&#x41;" the digits start at 3, the
    // loop stops at 5 with code 65, and the length returned is 6.
    if (i == firstDigit || i >= rest.size() || rest[i] != ';' || !IsXmlChar(code)) return {};
    return {i + 1, code};
}

void AppendUtf8(std::string& out, uint32_t code)
{
    // The lead byte tells how many bytes follow and each later byte carries six bits. Code 0xE9
    // takes the second branch: 0xC0 | 3 gives 0xC3 and 0x80 | 0x29 gives 0xA9.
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
    // ASCII is settled before the switch, so it also works for kCodePageAscii and for 0, which
    // both end in the default branch.
    if (code < 0x80) {
        out += static_cast<char>(code);
        return true;
    }
    switch (codePage) {
    case CP_UTF8:
        AppendUtf8(out, code);
        return true;
    case kCodePageLatin1:
        // Latin-1 bytes equal the first 256 code points, so a cast is the whole conversion.
        if (code > 0xFF) return false;
        out += static_cast<char>(code);
        return true;
    case CP_SHIFT_JIS: {
        // Must come before the cast to a 16-bit WCHAR, which would cut a larger code down to a
        // different character.
        if (code > 0xFFFF) return false;  // CP932 holds nothing beyond the BMP
        const WCHAR wide = static_cast<WCHAR>(code);
        char bytes[4] = {};
        BOOL usedDefault = FALSE;
        const int length = WideCharToMultiByte(CP_SHIFT_JIS, 0, &wide, 1, bytes, sizeof bytes, nullptr, &usedDefault);
        // usedDefault reports that a substitute character was put in. Taking it would lose the
        // original, so the conversion counts as failed and out stays untouched.
        if (length <= 0 || usedDefault) return false;
        out.append(bytes, static_cast<size_t>(length));
        return true;
    }
    default:
        return false;
    }
}

struct HtmlEntity {
    // Held without the ampersand and semicolon. The table is ordered by byte value, capitals
    // before small letters and "sup" before "sup1"; a new entry out of that order could make the
    // search miss names.
    std::string_view name;
    uint32_t code;
};
// The named entities of HTML 4 (Latin-1, symbols, special), which XHTML 1.0 declares too,
// sorted by name for a binary search.
constexpr HtmlEntity kHtmlEntities[] = {
    {"AElig", 198}, {"Aacute", 193}, {"Acirc", 194}, {"Agrave", 192}, {"Alpha", 913}, {"Aring", 197},
    {"Atilde", 195}, {"Auml", 196}, {"Beta", 914}, {"Ccedil", 199}, {"Chi", 935}, {"Dagger", 8225},
    {"Delta", 916}, {"ETH", 208}, {"Eacute", 201}, {"Ecirc", 202}, {"Egrave", 200}, {"Epsilon", 917},
    {"Eta", 919}, {"Euml", 203}, {"Gamma", 915}, {"Iacute", 205}, {"Icirc", 206}, {"Igrave", 204},
    {"Iota", 921}, {"Iuml", 207}, {"Kappa", 922}, {"Lambda", 923}, {"Mu", 924}, {"Ntilde", 209},
    {"Nu", 925}, {"OElig", 338}, {"Oacute", 211}, {"Ocirc", 212}, {"Ograve", 210}, {"Omega", 937},
    {"Omicron", 927}, {"Oslash", 216}, {"Otilde", 213}, {"Ouml", 214}, {"Phi", 934}, {"Pi", 928},
    {"Prime", 8243}, {"Psi", 936}, {"Rho", 929}, {"Scaron", 352}, {"Sigma", 931}, {"THORN", 222},
    {"Tau", 932}, {"Theta", 920}, {"Uacute", 218}, {"Ucirc", 219}, {"Ugrave", 217}, {"Upsilon", 933},
    {"Uuml", 220}, {"Xi", 926}, {"Yacute", 221}, {"Yuml", 376}, {"Zeta", 918}, {"aacute", 225},
    {"acirc", 226}, {"acute", 180}, {"aelig", 230}, {"agrave", 224}, {"alefsym", 8501}, {"alpha", 945},
    {"amp", 38}, {"and", 8743}, {"ang", 8736}, {"aring", 229}, {"asymp", 8776}, {"atilde", 227},
    {"auml", 228}, {"bdquo", 8222}, {"beta", 946}, {"brvbar", 166}, {"bull", 8226}, {"cap", 8745},
    {"ccedil", 231}, {"cedil", 184}, {"cent", 162}, {"chi", 967}, {"circ", 710}, {"clubs", 9827},
    {"cong", 8773}, {"copy", 169}, {"crarr", 8629}, {"cup", 8746}, {"curren", 164}, {"dArr", 8659},
    {"dagger", 8224}, {"darr", 8595}, {"deg", 176}, {"delta", 948}, {"diams", 9830}, {"divide", 247},
    {"eacute", 233}, {"ecirc", 234}, {"egrave", 232}, {"empty", 8709}, {"emsp", 8195}, {"ensp", 8194},
    {"epsilon", 949}, {"equiv", 8801}, {"eta", 951}, {"eth", 240}, {"euml", 235}, {"euro", 8364},
    {"exist", 8707}, {"fnof", 402}, {"forall", 8704}, {"frac12", 189}, {"frac14", 188},
    {"frac34", 190}, {"frasl", 8260}, {"gamma", 947}, {"ge", 8805}, {"gt", 62}, {"hArr", 8660},
    {"harr", 8596}, {"hearts", 9829}, {"hellip", 8230}, {"iacute", 237}, {"icirc", 238},
    {"iexcl", 161}, {"igrave", 236}, {"image", 8465}, {"infin", 8734}, {"int", 8747}, {"iota", 953},
    {"iquest", 191}, {"isin", 8712}, {"iuml", 239}, {"kappa", 954}, {"lArr", 8656}, {"lambda", 955},
    {"lang", 9001}, {"laquo", 171}, {"larr", 8592}, {"lceil", 8968}, {"ldquo", 8220}, {"le", 8804},
    {"lfloor", 8970}, {"lowast", 8727}, {"loz", 9674}, {"lrm", 8206}, {"lsaquo", 8249},
    {"lsquo", 8216}, {"lt", 60}, {"macr", 175}, {"mdash", 8212}, {"micro", 181}, {"middot", 183},
    {"minus", 8722}, {"mu", 956}, {"nabla", 8711}, {"nbsp", 160}, {"ndash", 8211}, {"ne", 8800},
    {"ni", 8715}, {"not", 172}, {"notin", 8713}, {"nsub", 8836}, {"ntilde", 241}, {"nu", 957},
    {"oacute", 243}, {"ocirc", 244}, {"oelig", 339}, {"ograve", 242}, {"oline", 8254}, {"omega", 969},
    {"omicron", 959}, {"oplus", 8853}, {"or", 8744}, {"ordf", 170}, {"ordm", 186}, {"oslash", 248},
    {"otilde", 245}, {"otimes", 8855}, {"ouml", 246}, {"para", 182}, {"part", 8706}, {"permil", 8240},
    {"perp", 8869}, {"phi", 966}, {"pi", 960}, {"piv", 982}, {"plusmn", 177}, {"pound", 163},
    {"prime", 8242}, {"prod", 8719}, {"prop", 8733}, {"psi", 968}, {"quot", 34}, {"rArr", 8658},
    {"radic", 8730}, {"rang", 9002}, {"raquo", 187}, {"rarr", 8594}, {"rceil", 8969}, {"rdquo", 8221},
    {"real", 8476}, {"reg", 174}, {"rfloor", 8971}, {"rho", 961}, {"rlm", 8207}, {"rsaquo", 8250},
    {"rsquo", 8217}, {"sbquo", 8218}, {"scaron", 353}, {"sdot", 8901}, {"sect", 167}, {"shy", 173},
    {"sigma", 963}, {"sigmaf", 962}, {"sim", 8764}, {"spades", 9824}, {"sub", 8834}, {"sube", 8838},
    {"sum", 8721}, {"sup", 8835}, {"sup1", 185}, {"sup2", 178}, {"sup3", 179}, {"supe", 8839},
    {"szlig", 223}, {"tau", 964}, {"there4", 8756}, {"theta", 952}, {"thetasym", 977},
    {"thinsp", 8201}, {"thorn", 254}, {"tilde", 732}, {"times", 215}, {"trade", 8482}, {"uArr", 8657},
    {"uacute", 250}, {"uarr", 8593}, {"ucirc", 251}, {"ugrave", 249}, {"uml", 168}, {"upsih", 978},
    {"upsilon", 965}, {"uuml", 252}, {"weierp", 8472}, {"xi", 958}, {"yacute", 253}, {"yen", 165},
    {"yuml", 255}, {"zeta", 950}, {"zwj", 8205}, {"zwnj", 8204}
};

// The HTML entity "&name;" that `rest` starts with; null for none.
const HtmlEntity* HtmlEntityAt(std::string_view rest) noexcept
{
    const size_t semicolon = rest.find(';');
    // The longest name, "thetasym", has eight letters and puts the semicolon at index 9, so the
    // limit of 10 turns away no entry and spares a search for ordinary text with a distant
    // semicolon.
    if (rest.size() < 3 || rest[0] != '&' || semicolon == std::string_view::npos || semicolon > 10) return nullptr;
    const std::string_view name = rest.substr(1, semicolon - 1);
    const auto* const found = std::lower_bound(std::begin(kHtmlEntities), std::end(kHtmlEntities), name,
                                               [](const HtmlEntity& entity, std::string_view wanted) { return entity.name < wanted; });
    // lower_bound gives the first name not less than the wanted one, which may be a different name
    // or the end, so both are checked.
    return found != std::end(kHtmlEntities) && found->name == name ? found : nullptr;
}

std::string Decode(std::string_view text, UINT codePage, bool html)
{
    std::string out;
    // Only a starting size: output can outgrow the input when a short name becomes a number, as
    // "&ne;" (4 bytes) becoming "&#8800;" (7 bytes).
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        // Going byte by byte is sound in multi-byte text: UTF-8 uses bytes from 0x80 up for such
        // characters, and CP932 trail bytes start at 0x40, above the ampersand's 0x26.
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        const std::string_view rest = text.substr(i);
        if (const NamedEntity* entity = NamedEntityAt(rest)) {
            out += entity->character;
            // The index moves past the source reference and the output is never read again, which
            // is what keeps decoding to one level.
            i += entity->text.size();
            continue;
        }
        const NumericReference reference = ReadNumericReference(rest);
        // When the character does not fit, control falls through: no HTML name starts with "#", so
        // the ampersand is copied below and the rest follows as plain text.
        if (reference.length > 0 && AppendInCodePage(out, reference.code, codePage)) {
            i += reference.length;
            continue;
        }
        if (const HtmlEntity* entity = html ? HtmlEntityAt(rest) : nullptr) {
            // What the code page cannot hold stays a reference every writer keeps.
            if (!AppendInCodePage(out, entity->code, codePage)) out += "&#" + std::to_string(entity->code) + ";";
            // The 2 stands for the ampersand and semicolon, which the name leaves out: "&eacute;"
            // advances 6 + 2 = 8.
            i += entity->name.size() + 2;
            continue;
        }
        // An ampersand that starts nothing decodable is copied alone, so the loop still moves on
        // by one byte.
        out += text[i++];
    }
    return out;
}

}  // namespace

size_t XmlReferenceLength(std::string_view text, size_t at) noexcept
{
    // The bounds test comes first, so any index is accepted, even one past the end.
    if (at >= text.size() || text[at] != '&') return 0;
    const std::string_view rest = text.substr(at);
    // HTML names are not consulted: "&amp;" gives 5, while "&eacute;" gives 0 and counts as plain
    // text.
    if (const NamedEntity* entity = NamedEntityAt(rest)) return entity->text.size();
    return ReadNumericReference(rest).length;
}

UINT CodePageOfCharset(std::string_view name) noexcept
{
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    using kelm::platform::EqualsNoCase;
    // The whole trimmed name has to match an alias, so a name with anything added to it is not
    // recognised.
    for (std::string_view alias : {"utf-8", "utf8"})
        if (EqualsNoCase(name, alias)) return CP_UTF8;
    for (std::string_view alias : {"shift_jis", "shift-jis", "sjis", "x-sjis", "windows-31j", "cp932", "ms_kanji"})
        if (EqualsNoCase(name, alias)) return CP_SHIFT_JIS;
    for (std::string_view alias : {"iso-8859-1", "iso_8859-1", "latin1", "l1"})
        if (EqualsNoCase(name, alias)) return kCodePageLatin1;
    for (std::string_view alias : {"us-ascii", "ascii"})
        if (EqualsNoCase(name, alias)) return kCodePageAscii;
    // The decoders accept this same 0 as an unknown code page, so the result can be passed
    // straight to them.
    return 0;
}

std::string DecodeXmlReferences(std::string_view text, UINT codePage) { return Decode(text, codePage, false); }

std::string DecodeHtmlReferences(std::string_view text, UINT codePage) { return Decode(text, codePage, true); }

}  // namespace kelm::book
