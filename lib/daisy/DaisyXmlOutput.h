// Output helpers shared by the writers of the DAISY files (ncc.html, the SMIL files): text
// made safe for XML, tags formatted with their attributes, and bytes passed through the
// buffered element writer with the offset at which the next byte lands.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "lib/book/CKELMMLWriter.h"
#include "platform/WinTypes.h"

namespace kelm::daisy {

/// Makes CP932 (or any ASCII-compatible) text safe as XML character data or as a value in
/// double quotes, escaping exactly once: a text that arrives escaped stays as it is, so the
/// project's stored texts (escaped once) and raw texts come out alike. "&" that begins
/// "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" or a character reference of a character XML
/// allows is kept; any other "&" becomes "&amp;"; "<", ">" and the double quote are
/// escaped; control characters XML forbids become blanks. None of these bytes can be the
/// trail byte of a CP932 character, so the text is never cut inside one.
std::string EscapeXmlOnce(std::string_view text);
/// EscapeXmlOnce's text appended to `out`: a text with nothing to escape goes in whole.
void AppendXmlOnce(std::string& out, std::string_view text);

/// What the element writer of a book's text file (ncc.html, a SMIL file) holds before it
/// writes: a SMIL file of a section goes to its file in one write, and ncc.html in a few.
constexpr int kTextFileBufferBytes = 64 * 1024;

enum class TagKind {
    Start,  ///< <name ...>
    End,    ///< </name>
    Empty,  ///< <name .../>
};

struct XmlAttribute {
    std::string_view name;
    std::string_view value;  ///< escaped by FormatTag
};

/// The tag with ` name="value"` for each attribute in order (values escaped once, of any
/// length: nothing is cut). An end tag takes no attributes.
std::string FormatTag(TagKind kind, std::string_view name, std::initializer_list<XmlAttribute> attributes = {});
/// FormatTag's tag appended to `out`, for a line built in a buffer kept from line to line.
void AppendTag(std::string& out, TagKind kind, std::string_view name, std::initializer_list<XmlAttribute> attributes = {});

/// A time in ms as the SMIL clock values write it: whole seconds, three decimals and "s"
/// ("12.345s"), appended to `out` without a format string.
void AppendSeconds(std::string& out, DWORD ms);

/// A number as "%06u" (base 10) or "%06x" (base 16) writes it: at least six digits, lower
/// case, without a format string.
void AppendSixDigits(std::string& out, DWORD number, int base);

/// Passes bytes through the element writer as they are. 0, or -61 when the writer could
/// not write its full buffer to the file.
[[nodiscard]] int WriteRaw(CKELMMLWriter& writer, HANDLE file, std::string_view bytes);

/// Where the next byte written through one element writer lands in its file. The file is
/// asked for its position once (the first call for a file, or after Reset); from then on
/// the writer's own count of bytes moves the offset on, so no call needs the system. Holds
/// only while nothing but that writer writes to the file or moves its pointer.
class ByteOffsetCounter {
public:
    /// Forgets the file: the next call asks the file again (a new file begins).
    void Reset() noexcept { m_file = nullptr; }
    /// The offset of the next byte: the file's position plus what waits in the writer's
    /// buffer. (DWORD)-1 plus the buffered length when the position cannot be read.
    DWORD Next(CKELMMLWriter& writer, HANDLE file);

private:
    HANDLE m_file = nullptr;
    DWORD m_dwBase = 0;  ///< the file offset of the writer's first counted byte
};

}  // namespace kelm::daisy
