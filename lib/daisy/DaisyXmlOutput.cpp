/*
 * Builds the text of the DAISY files and tracks where it lands. Tags are appended to a caller's
 * string, with each attribute value passing through AppendXmlOnce, and WriteRaw hands finished
 * bytes to the element writer. ByteOffsetCounter then derives file offsets from that writer's
 * counts, so it must see the same writer and file.
 */
#include "lib/daisy/DaisyXmlOutput.h"

#include <algorithm>
#include <charconv>

#include "lib/book/XmlEntities.h"
#include "platform/WinFile.h"

namespace kelm::daisy {

// Most values (times, ids, file names) hold nothing to escape: those go in whole.
void AppendXmlOnce(std::string& out, std::string_view text)
{
    const bool plain = std::all_of(text.begin(), text.end(), [](char byte) {
        const unsigned char c = static_cast<unsigned char>(byte);
        // Compared unsigned, so bytes from 0x80 up count as plain; tabs and line breaks take the
        // loop below, which keeps them.
        return c >= 0x20 && c != '&' && c != '<' && c != '>' && c != '"';
    });
    if (plain) {
        out.append(text);
        return;
    }
    out.reserve(out.size() + text.size() + text.size() / 8);
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '&':
            if (const size_t length = kelm::book::XmlReferenceLength(text, i); length > 0) {
                out.append(text.substr(i, length));
                // The loop's own ++i takes the last step: for "&amp;" i moves on 4 here, then 1.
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
}

std::string EscapeXmlOnce(std::string_view text)
{
    std::string out;
    AppendXmlOnce(out, text);
    return out;
}

std::string FormatTag(TagKind kind, std::string_view name, std::initializer_list<XmlAttribute> attributes)
{
    std::string tag;
    AppendTag(tag, kind, name, attributes);
    return tag;
}

void AppendTag(std::string& tag, TagKind kind, std::string_view name, std::initializer_list<XmlAttribute> attributes)
{
    tag += kind == TagKind::End ? "</" : "<";
    tag += name;
    // Attributes given for an end tag are dropped silently.
    if (kind != TagKind::End) {
        for (const XmlAttribute& attribute : attributes) {
            tag += ' ';
            tag += attribute.name;
            tag += "=\"";
            AppendXmlOnce(tag, attribute.value);
            tag += '"';
        }
    }
    tag += kind == TagKind::Empty ? "/>" : ">";
}

void AppendSeconds(std::string& out, DWORD ms)
{
    char text[16];
    // Sixteen bytes are enough: the largest DWORD gives 7 digits of seconds, and 5 more characters
    // follow.
    char* end = std::to_chars(text, text + sizeof text, ms / 1000u).ptr;
    // The digits are set one by one to keep leading zeros: 12045 ms leaves 45, written as
    // "12.045s".
    const DWORD fraction = ms % 1000u;
    *end++ = '.';
    *end++ = static_cast<char>('0' + fraction / 100u);
    *end++ = static_cast<char>('0' + fraction / 10u % 10u);
    *end++ = static_cast<char>('0' + fraction % 10u);
    *end++ = 's';
    out.append(text, end);
}

void AppendSixDigits(std::string& out, DWORD number, int base)
{
    char digits[16];
    const char* const end = std::to_chars(digits, digits + sizeof digits, number, base).ptr;
    const size_t length = static_cast<size_t>(end - digits);
    // Pads only: 0x1a2b in base 16 becomes "001a2b", while a longer number keeps all its digits.
    if (length < 6) out.append(6 - length, '0');
    out.append(digits, length);
}

int WriteRaw(CKELMMLWriter& writer, HANDLE file, std::string_view bytes)
{
    // Straight into the writer's buffer, as a text element would go, without copying the
    // bytes into an element first: every line of a book's text files passes here.
    return writer.WriteBuffer(file, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr) ? 0 : -61;
}

DWORD ByteOffsetCounter::Next(CKELMMLWriter& writer, HANDLE file)
{
    if (file != m_file) {
        // The bytes the writer has passed on so far lie just before its buffered ones.
        const DWORD position = writer.GetFilePointer(file);
        // m_file stays unset, so the next call asks for the position again.
        if (position == INVALID_SET_FILE_POINTER) return position + writer.GetBufferedLength();
        // May wrap below zero harmlessly: position 100, 50 buffered and 300 counted give -150, and
        // adding 300 back yields 150.
        m_dwBase = position + writer.GetBufferedLength() - writer.GetTotalWritten();
        m_file = file;
    }
    return m_dwBase + writer.GetTotalWritten();
}

}  // namespace kelm::daisy
