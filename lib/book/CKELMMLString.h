// Text helpers of the XML layer: SMIL clock values to and from milliseconds, the date of
// today, case-insensitive replacement, book-relative path resolution and trimming. All
// text is CP932: every scan walks characters, so a trail byte is never taken for "\".
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/WinTypes.h"

/// A path split into drive, folder (with its closing "/"), name and extension (from the
/// last "." of the last part, with the dot).
struct KELMMLPATHPARTS {
    std::string drive;  // always empty on Linux: there are no drive letters
    std::string dir;
    std::string name;
    std::string ext;
};

/// A growable scratch block. Owned by whoever holds the object; not thread-safe.
class CKELMMLTextBufter {
public:
    CKELMMLTextBufter() = default;
    CKELMMLTextBufter(const CKELMMLTextBufter&) = delete;
    CKELMMLTextBufter& operator=(const CKELMMLTextBufter&) = delete;

    /// A block of at least `size` bytes; reallocated (contents lost) only when it is too
    /// small, so it never shrinks. Null for size <= 0 while nothing is held.
    LPSTR GetBuffer(int size);
    int GetSize() const noexcept { return m_iSize; }

private:
    std::unique_ptr<char[]> m_pBuffer;
    int m_iSize = 0;
};

/// Static text functions. They keep no shared state, so any thread may call them at any
/// time. Output buffers are the caller's; path results must fit in MAX_PATH bytes.
class CKELMMLString {
public:
    /// SMIL clock value to milliseconds: "npt=" and other leading non-digits are skipped;
    /// "h:mm:ss.fff", "mm:ss.fff" (fields between colons read as numbers, so "100:00:00" is
    /// 100 hours) or a count with the unit "h", "min", "s" (also none) or "ms". 0 for an
    /// empty or digit-free text; values past 0xFFFFFFFF ms saturate.
    static DWORD ConvertTimeString(LPCSTR text);
    /// Seconds with up to three decimals to milliseconds: "12" 12000, "12.5" 12500,
    /// "1.2345" 1234. Leading white space is skipped; reading stops at the first non-digit.
    static DWORD ConvertMillsString(LPCSTR text);
    /// "h:mm:ss.fff" (withFraction != 0) or "h:mm:ss" into buffer (16 bytes suffice).
    static LPSTR ConvertStringTime(LPSTR buffer, DWORD ms, int withFraction);
    /// "s.fffs" into buffer (16 bytes suffice): 500 gives "0.500s".
    static LPSTR ConvertStringMills(LPSTR buffer, DWORD ms);
    /// Today's UTC date as "yyyy-mm-dd" into buffer (11 bytes suffice).
    static LPSTR GetSystemtimeString(LPSTR buffer);

    /// Replaces, in place, every match of `find` (ASCII letters compared without regard to
    /// case) by `replacement`, left to right, never rescanning replaced text. Matches start
    /// only at character boundaries, so the trail byte of a double-byte character is never
    /// matched nor counted. The caller's buffer must hold the result. Returns the number of
    /// matches replaced; 0 for a null or empty text or find text.
    static int Replace(LPSTR text, LPCSTR find, LPCSTR replacement);
    /// Replaces every single-byte character `from` by `to`, in place; trail bytes stay.
    static LPSTR Replace(LPSTR text, char from, char to);

    /// Resolves a book-relative path. Argument order: (path, out, root, current), where root
    /// stands for a drive (empty on Linux) and current for the folder the path is relative
    /// to; out comes second, after the path. "\" counts as "/"; leading white space of the
    /// path is skipped. A path starting with "/" is absolute and copied; otherwise out is
    /// root + current + the path, with "." parts dropped and ".." removing the last folder
    /// (never above root + current's first "/"). Returns 1; 0 for an empty path or a result
    /// of MAX_PATH bytes or more (out is then empty). out must hold MAX_PATH bytes.
    static int ConvertFullPath(LPCSTR path, LPSTR out, LPCSTR root, LPCSTR current);
    /// Splits a path at its last "/" or "\" (walking characters) and the name at the last
    /// "." of the last part: "/a/b.c/ncc.html" gives "", "/a/b.c/", "ncc", ".html".
    static KELMMLPATHPARTS SplitPath(std::string_view path);
    /// Trims `characters` from both ends of every folder name and of the file name (name
    /// and extension together), in place; "\" separators become "/"; empty folder names are
    /// dropped. The result is never longer than the path. Returns path.
    static LPSTR TrimPath(LPSTR path, LPCSTR characters);
    /// Removes any of `characters` from the end, then from the start, in place; only
    /// single-byte characters are removed. Returns text.
    static LPSTR TrimChar(LPSTR text, LPCSTR characters);
    /// Removes `character` repeatedly from both ends, in place. Returns text.
    static LPSTR TrimChar(LPSTR text, char character);
    /// Drops every leading "." and "/": "../book/ncc.html" becomes "book/ncc.html".
    static LPSTR ModifyNccPath(LPSTR path);
};
