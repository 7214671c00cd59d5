#include "lib/daisy/DaisyXmlOutput.h"

#include <cstdint>

namespace kelm::daisy {

namespace {

// A character XML 1.0 allows.
bool IsXmlChar(uint32_t code)
{
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// Length of the entity or character reference that starts at text[at] ("&"), 0 when what
// follows is none that XML would accept.
size_t ReferenceLength(std::string_view text, size_t at)
{
    const std::string_view rest = text.substr(at);
    for (std::string_view entity : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"}) {
        if (rest.substr(0, entity.size()) == entity) return entity.size();
    }
    if (rest.size() < 4 || rest[1] != '#') return 0;
    const bool hex = rest[2] == 'x';
    size_t i = hex ? 3 : 2;
    uint32_t code = 0;
    const size_t firstDigit = i;
    for (; i < rest.size() && i < firstDigit + 8; ++i) {
        const char c = rest[i];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) break;
        code = code * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
    }
    if (i == firstDigit || i >= rest.size() || rest[i] != ';' || !IsXmlChar(code)) return 0;
    return i + 1;
}

}  // namespace

std::string EscapeXmlOnce(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '&':
            if (const size_t length = ReferenceLength(text, i); length > 0) {
                out.append(text.substr(i, length));
                i += length - 1;
            } else {
                out += "&amp;";
            }
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += (c < 0x20 && c != '\t' && c != '\n' && c != '\r') ? ' ' : static_cast<char>(c);
            break;
        }
    }
    return out;
}

std::string FormatTag(TagKind kind, std::string_view name, std::initializer_list<XmlAttribute> attributes)
{
    std::string tag(kind == TagKind::End ? "</" : "<");
    tag += name;
    if (kind != TagKind::End) {
        for (const XmlAttribute& attribute : attributes) {
            tag += ' ';
            tag += attribute.name;
            tag += "=\"";
            tag += EscapeXmlOnce(attribute.value);
            tag += '"';
        }
    }
    tag += kind == TagKind::Empty ? "/>" : ">";
    return tag;
}

int WriteRaw(CKELMMLWriter& writer, HANDLE file, std::string_view bytes)
{
    // Kind 4 passes the text through unchanged; the writer needs it NUL-terminated.
    writer.SetElement(std::string(bytes).c_str(), 4);
    return writer.WriteElement(file, 0, 1, 0);
}

DWORD NextByteOffset(CKELMMLWriter& writer, HANDLE file)
{
    return writer.GetFilePointer(file) + writer.GetBufferedLength();
}

}  // namespace kelm::daisy
