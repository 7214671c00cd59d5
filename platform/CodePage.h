// Code page 932 (Shift-JIS) text, the system's own, and its conversions to UTF-8 and
// UTF-16 where text meets Linux (file names, the terminal, voices) or Joliet names.
#pragma once

#include <string>
#include <string_view>

#include "platform/WinTypes.h"

#define CP_ACP 0u    // the system code page: 932 here
#define CP_OEMCP 1u  // also 932
#define CP_UTF8 65001u
#define CP_SHIFT_JIS 932u
#define MB_ERR_INVALID_CHARS 0x00000008u

/// True for a CP932 lead byte (0x81-0x9F, 0xE0-0xFC): the next byte belongs to it.
BOOL IsDBCSLeadByte(BYTE value) noexcept;
BOOL IsDBCSLeadByteEx(UINT codePage, BYTE value) noexcept;

/// The next character of CP932 text (a lead byte and its trail count as one); stops at NUL.
LPSTR CharNextA(LPCSTR current) noexcept;

/// Converts codePage text (CP_ACP/932, CP_UTF8) of srcLength bytes (-1: up to and with the
/// NUL) to UTF-16; each character that cannot be read becomes U+FFFD (or, with
/// MB_ERR_INVALID_CHARS, fails with ERROR_NO_UNICODE_TRANSLATION). With dstLength 0
/// returns the length needed; 0 on failure (last error: ERROR_INSUFFICIENT_BUFFER when dst
/// is too small, nothing written; ERROR_INVALID_PARAMETER for srcLength 0).
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLength, LPWSTR dst,
                        int dstLength) noexcept;
/// UTF-16 to codePage text; unmappable characters become defaultChar (or "?") and set
/// *usedDefault (one per character, a surrogate pair counting as one). With dstLength 0
/// returns the length needed; 0 on failure, as MultiByteToWideChar.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLength, LPSTR dst,
                        int dstLength, LPCSTR defaultChar, LPBOOL usedDefault) noexcept;

namespace kelm::platform {

/// Bytes of the CP932 character that starts at `index`: 2 for a lead byte followed by a
/// non-NUL byte inside the text, else 1 (a lead byte at the end stands alone).
inline size_t Cp932CharLength(std::string_view text, size_t index) noexcept
{
    return (IsDBCSLeadByte(static_cast<BYTE>(text[index])) && index + 1 < text.size() && text[index + 1] != '\0')
               ? 2
               : 1;
}

/// Length of the longest start of CP932 text that holds whole characters only and at most
/// maxBytes bytes: the place to cut text that must fit a field without splitting a
/// double-byte character.
inline size_t Cp932PrefixLength(std::string_view text, size_t maxBytes) noexcept
{
    if (text.size() <= maxBytes) return text.size();
    size_t kept = 0;
    while (kept < text.size()) {
        const size_t next = kept + Cp932CharLength(text, kept);
        if (next > maxBytes) break;
        kept = next;
    }
    return kept;
}

/// CP932 bytes to UTF-8. A character that is not valid CP932 (a lone byte, or a whole
/// unassigned pair) becomes one U+FFFD, never dropped silently; `ok` (if given) tells
/// whether everything converted.
std::string Cp932ToUtf8(std::string_view cp932, bool* ok = nullptr);
/// UTF-8 to CP932. Characters CP932 lacks become "?"; `ok` tells whether all converted.
std::string Utf8ToCp932(std::string_view utf8, bool* ok = nullptr);

/// Byte index of the last "\" or "/" of CP932 text, walking characters so that the 0x5C
/// trail byte of characters such as 表 (95 5C) or ソ (83 5C) is never taken for "\";
/// std::string_view::npos when there is none.
size_t FindLastPathSeparator(std::string_view cp932);

}  // namespace kelm::platform
