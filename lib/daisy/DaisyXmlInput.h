// What the DAISY readers (ncc.html, SMIL, disc information pages) share on top of the XML
// scanner: attribute values read whole when the scanner keeps only 255 bytes. Names are
// compared without regard to ASCII case, as books written for HTML readers spell them,
// with platform/CodePage.h's EqualsNoCase, BeginsNoCase and EndsNoCase.
#pragma once

#include <string>
#include <string_view>

#include "lib/book/CKELMMLParser.h"
#include "platform/WinTypes.h"

namespace kelm::daisy {

/// Longest attribute value read whole; a longer one is read cut to this.
inline constexpr DWORD kMaxAttributeValueRead = 64 * 1024;

/// Exactly `length` bytes of the file at `offset` into out (the file pointer moves; the
/// scanner does not depend on it). 0; -2 the seek failed; -4 the read failed or was short.
int ReadBytesAt(HANDLE file, DWORD offset, DWORD length, std::string& out);

/// The whole value of the scanner's current attribute `index` (1-based), references not
/// decoded: the scanner's copy, or the file's bytes when that copy was cut. 0; -2, -4 as
/// ReadBytesAt (value then empty); KELMML_NO_ITEM when there is no such attribute.
int ReadWholeAttributeValue(CKELMMLParser& parser, HANDLE file, int index, std::string& value);

}  // namespace kelm::daisy
