// Code page 932 (Shift-JIS) text, the system's own, and its conversions to UTF-8 and
// UTF-16 where text meets Linux (file names, the terminal, voices) or Joliet names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/WinTypes.h"

#define CP_ACP 0u    // the system code page: 932 here
#define CP_OEMCP 1u  // also 932
#define CP_UTF8 65001u
#define CP_SHIFT_JIS 932u
#define MB_ERR_INVALID_CHARS 0x00000008u

/// True for a CP932 lead byte (0x81-0x9F, 0xE0-0xFC): the next byte belongs to it. Inline:
/// the text analysis asks it of nearly every byte it reads.
inline BOOL IsDBCSLeadByte(BYTE value) noexcept
{
    return ((value >= 0x81 && value <= 0x9F) || (value >= 0xE0 && value <= 0xFC)) ? TRUE : FALSE;
}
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
/// UTF-8 to CP932. Characters CP932 lacks become "?"; so does one CP932 holds only as
/// another character (U+301C, U+00AC, U+00A5...), since its text would not convert back;
/// `ok` tells whether all converted and come back unchanged.
std::string Utf8ToCp932(std::string_view utf8, bool* ok = nullptr);

// ---------------------------------------------------------------------------------------
// ASCII case. Only the letters A-Z and a-z of single-byte characters are folded: a trail
// byte in that range (the 0x61 of the pair 83 61) belongs to its double-byte character and
// is never folded, and a match never starts or ends inside a double-byte character.

constexpr char AsciiLower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char AsciiUpper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

/// Applies change(char) -> char to every single-byte character of CP932 text in place;
/// double-byte characters stay whole.
template <class Change>
void ChangeSingleByteCharacters(std::string& cp932, Change change)
{
    for (size_t i = 0; i < cp932.size(); i += Cp932CharLength(cp932, i))
        if (Cp932CharLength(cp932, i) == 1) cp932[i] = change(cp932[i]);
}

/// The CP932 text with the ASCII letters of its single-byte characters in lower (upper) case.
std::string AsciiLowerCase(std::string_view cp932);
std::string AsciiUpperCase(std::string_view cp932);

/// Orders CP932 texts by their bytes (unsigned) with ASCII letters folded to lower case:
/// -1, 0 or 1. A shorter text that starts the longer one comes first.
int CompareNoCase(std::string_view left, std::string_view right) noexcept;
/// True when the texts are equal without regard to ASCII case.
bool EqualsNoCase(std::string_view left, std::string_view right) noexcept;
/// True when text starts with prefix without regard to ASCII case, and the prefix ends at a
/// character boundary of text (the lead byte of 表 alone does not start 表).
bool BeginsNoCase(std::string_view text, std::string_view prefix) noexcept;
/// True when text ends with suffix without regard to ASCII case, and the suffix starts at a
/// character boundary of text ("\" does not end 表, whose trail byte is 0x5C).
bool EndsNoCase(std::string_view text, std::string_view suffix) noexcept;

// ---------------------------------------------------------------------------------------
// Paths as CP932 text. "\" and "/" are both separators; separators are found by walking
// characters, so the 0x5C trail byte of characters such as 表 (95 5C), ソ (83 5C) or 能
// (94 5C) is never taken for "\". Nothing here looks at the disk: these functions read and
// build text only (the file layer in platform/WinFile.h answers what a path names).

constexpr bool IsPathSeparator(char c) noexcept { return c == '/' || c == '\\'; }

/// Byte index of the last separator; std::string_view::npos when there is none.
size_t FindLastPathSeparator(std::string_view cp932) noexcept;
/// True when the last character is a separator.
bool EndsWithPathSeparator(std::string_view cp932) noexcept;
/// True for a name that stays inside its folder: not empty, not "." or "..", and without
/// a separator.
bool IsPlainName(std::string_view cp932) noexcept;

/// A path cut in three: the folder up to and with its last separator ("" when there is
/// none), the name's stem, and its extension from the last "." of the name on (with the
/// dot; "" when the name has none, so ".profile" is all extension). Views into the path.
struct PathPieces {
    std::string_view folder;
    std::string_view stem;
    std::string_view extension;
};
PathPieces SplitPath(std::string_view cp932) noexcept;
/// The folder part of a path, up to and with its last separator ("" when there is none).
std::string_view FolderOfPath(std::string_view cp932) noexcept;
/// The name part of a path: what follows its last separator (all of it when there is none).
std::string_view NameOfPath(std::string_view cp932) noexcept;

/// The text with every "\" character turned into "/" (trail bytes stay as they are).
std::string WithForwardSlashes(std::string_view cp932);

/// folder + "/" + name. No "/" is added when the folder is empty or already ends with a
/// separator (which is kept as it is).
std::string JoinPath(std::string_view folder, std::string_view name);

/// The pieces between separators, in order, empty ones included ("a//b/" gives "a", "",
/// "b", ""; "" gives none). Views into the text.
std::vector<std::string_view> SplitAtSeparators(std::string_view cp932);

/// A path read as text only: separators of either kind, empty and "." parts dropped, each
/// ".." taking away the part before it.
struct LexicalPath {
    bool absolute = false;           ///< it starts with a separator
    size_t climbs = 0;               ///< ".." parts that found nothing to take away
    std::vector<std::string> parts;  ///< the names left, never "", "." or ".."
};
LexicalPath ParseLexicalPath(std::string_view cp932);

/// The lexical form of a path, "/"-separated, without a final separator: "/" and the parts
/// for an absolute path (a ".." above the root is dropped, as the file system does),
/// "../" for each climb and the parts for a relative one; "" for a relative path that
/// cancels out ("a/..").
std::string NormalisePath(std::string_view cp932);

/// NormalisePath with the ASCII letters in lower case: a key under which the spellings of
/// one path that a Windows-made project may hold ("Audio\A.WAV", "audio/./a.wav") meet.
std::string LexicalPathKey(std::string_view cp932);

/// The way from a folder to a path, both read lexically and compared exactly: "../" for
/// each part of the folder below their common start, then the rest of the target
/// ("../book/01.mp3"). The target's own name always ends the reference, so a target that is
/// the folder itself gives "../name". Empty (nullopt) when one is absolute and the other
/// not, or when the way would have to climb out of a ".." of the folder.
std::optional<std::string> RelativeReference(std::string_view folder, std::string_view target);

}  // namespace kelm::platform
