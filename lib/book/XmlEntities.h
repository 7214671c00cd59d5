// References in XML text: recognised, so a writer escapes a text only once, and decoded, so
// a reader hands on the text a book means. Every DAISY reader and writer uses these; no
// other place in the library recognises or decodes references.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/WinTypes.h"

namespace kelm::book {

/// Code pages of the charsets books declare, beside CP_UTF8 and CP_SHIFT_JIS (932).
inline constexpr UINT kCodePageLatin1 = 28591;  ///< iso-8859-1
inline constexpr UINT kCodePageAscii = 20127;   ///< us-ascii

/// Length of the reference that starts at text[at]: "&amp;", "&lt;", "&gt;", "&quot;",
/// "&apos;", or "&#NNN;" / "&#xHHH;" naming a character XML allows. 0 when text[at] starts
/// none of them (also when it is not "&").
size_t XmlReferenceLength(std::string_view text, size_t at) noexcept;

/// The code page of a charset name as an XML declaration, a content type or "ncc:charset"
/// gives it (letters in any case, blanks around ignored): CP_UTF8 for utf-8; 932 for
/// Shift_JIS and its aliases (shift-jis, sjis, x-sjis, windows-31j, cp932, ms_kanji);
/// kCodePageLatin1 for iso-8859-1 (latin1, l1, iso_8859-1);
/// kCodePageAscii for us-ascii. 0 for anything else.
UINT CodePageOfCharset(std::string_view name) noexcept;

/// Decodes the five predefined entities and the numeric character references of text whose
/// bytes are in `codePage` (CP_UTF8, 932, kCodePageLatin1, kCodePageAscii, or 0 when not
/// known). A numeric reference becomes its character in that code page; one the code page
/// cannot hold (with 0: anything beyond ASCII) stays as written, as does every other "&",
/// so nothing is lost. Decoding is done once: "&amp;lt;" gives "&lt;". Double-byte
/// characters pass whole (no byte of a reference can be a CP932 trail byte at its start).
std::string DecodeXmlReferences(std::string_view text, UINT codePage);

/// DecodeXmlReferences, and HTML 4's named entities as well ("&eacute;", "&nbsp;": the 252
/// of its DTDs, which XHTML 1.0 declares too), for the pages a book's HTML or XHTML files
/// are. A named character the code page holds is written in it; one it cannot hold becomes
/// its numeric character reference ("&#233;"), which the library's writers keep as it
/// stands, so it is never lost nor written as other bytes.
std::string DecodeHtmlReferences(std::string_view text, UINT codePage);

}  // namespace kelm::book
