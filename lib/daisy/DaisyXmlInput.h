// What the DAISY readers (ncc.html, SMIL, disc information pages) share on top of the XML
// scanner: names compared without regard to ASCII case, as books written for HTML readers
// spell them, and attribute values read whole when the scanner keeps only 255 bytes.
#pragma once

#include <string>
#include <string_view>

#include "lib/book/CKELMMLParser.h"
#include "platform/WinTypes.h"

namespace kelm::daisy {

/// Longest attribute value read whole; a longer one is read cut to this.
inline constexpr DWORD kMaxAttributeValueRead = 64 * 1024;

/// Comparisons that fold the ASCII letters byte by byte: meant for text against ASCII words
/// (tag, attribute and meta names), which no double-byte character can match.
bool EqualsNoCase(std::string_view a, std::string_view b) noexcept;
bool BeginsNoCase(std::string_view text, std::string_view prefix) noexcept;
bool EndsNoCase(std::string_view text, std::string_view suffix) noexcept;

/// Exactly `length` bytes of the file at `offset` into out (the file pointer moves; the
/// scanner does not depend on it). 0; -2 the seek failed; -4 the read failed or was short.
int ReadBytesAt(HANDLE file, DWORD offset, DWORD length, std::string& out);

/// The whole value of the scanner's current attribute `index` (1-based), references not
/// decoded: the scanner's copy, or the file's bytes when that copy was cut. 0; -2, -4 as
/// ReadBytesAt (value then empty); KELMML_NO_ITEM when there is no such attribute.
int ReadWholeAttributeValue(CKELMMLParser& parser, HANDLE file, int index, std::string& value);

}  // namespace kelm::daisy
