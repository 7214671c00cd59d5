// The MFC string of the system: a value type over std::string holding code page 932 bytes.
// Searches, replacement and trimming walk CP932 characters, so the 0x5C trail byte of
// 表 (95 5C) or ソ (83 5C) is never taken for "\" and a trail byte is never changed.
#pragma once

#include <compare>
#include <string>
#include <string_view>

#include "platform/WinTypes.h"

/// CP932 text, copied by value (no sharing). Positions and lengths count bytes, as in the
/// multibyte MFC string: Left/Mid/Right cut where they are told, the searches report the
/// byte index of a character start. Not thread-safe: one object per thread, like
/// std::string. A CString cannot pass through "..." itself: give Format an (LPCSTR) cast.
class CString {
public:
    CString() = default;
    /// Null is the empty text.
    CString(LPCSTR text);
    /// The first `length` bytes of text (stops at none: NUL bytes are kept).
    CString(LPCSTR text, int length);
    /// The bytes of a view or std::string (where text from the C++ side becomes a CString).
    explicit CString(std::string_view text) : m_str(text) {}
    /// `repeat` copies of one byte; empty for repeat <= 0.
    explicit CString(char ch, int repeat = 1);

    CString& operator=(LPCSTR text);
    CString& operator=(char ch);

    int GetLength() const noexcept { return static_cast<int>(m_str.size()); }
    BOOL IsEmpty() const noexcept { return m_str.empty() ? TRUE : FALSE; }
    void Empty() noexcept { m_str.clear(); }

    /// The byte at index; asserts, and gives 0, when index is out of range.
    char GetAt(int index) const noexcept;
    char operator[](int index) const noexcept { return GetAt(index); }
    operator LPCSTR() const noexcept { return m_str.c_str(); }

    /// A writable buffer of at least minLength bytes plus the terminating NUL, holding the
    /// text. Call ReleaseBuffer before using any other member.
    LPSTR GetBuffer(int minLength);
    /// Ends a GetBuffer: the length becomes newLength (clamped to the buffer), or with -1
    /// the length of the NUL-terminated text in the buffer.
    void ReleaseBuffer(int newLength = -1);

    /// printf-style formatting into this text; empty when the format cannot be used.
    void Format(LPCSTR format, ...) __attribute__((format(printf, 2, 3)));

    CString& operator+=(const CString& text);
    CString& operator+=(LPCSTR text);
    CString& operator+=(char ch);
    friend CString operator+(const CString& left, const CString& right);
    friend CString operator+(const CString& left, LPCSTR right);
    friend CString operator+(LPCSTR left, const CString& right);
    friend CString operator+(const CString& left, char right);
    friend CString operator+(char left, const CString& right);

    /// The first `count` bytes (all for count >= length, none for count <= 0).
    CString Left(int count) const;
    /// From byte `first` to the end; a negative first counts as 0, past the end gives "".
    CString Mid(int first) const;
    /// Up to `count` bytes from byte `first`, clamped to the text.
    CString Mid(int first, int count) const;
    /// The last `count` bytes (all for count >= length, none for count <= 0).
    CString Right(int count) const;

    /// Byte index of the first single-byte character ch at or after byte `start`, -1 when
    /// none. Only character starts count: a trail byte never matches.
    int Find(char ch, int start = 0) const noexcept;
    /// Byte index of the first occurrence of text starting on a character at or after
    /// `start`; an empty text is found at start (when start <= length); -1 when none.
    int Find(LPCSTR text, int start = 0) const noexcept;
    /// Byte index of the last single-byte character ch, -1 when none.
    int ReverseFind(char ch) const noexcept;

    /// Replaces every single-byte character `from` by `to`; returns how many (0 when from
    /// is NUL).
    int Replace(char from, char to);
    /// Replaces every occurrence of `from` starting on a character by `to` (null: "");
    /// returns how many. An empty or null `from` replaces nothing.
    int Replace(LPCSTR from, LPCSTR to);

    /// ASCII letters only; the two bytes of a double-byte character are never changed.
    void MakeUpper() noexcept;
    void MakeLower() noexcept;

    /// Removes leading (Left) or trailing (Right) white space (space, tab, CR, LF, VT, FF),
    /// or the given single-byte character, or any single-byte character of `targets`.
    void TrimLeft();
    void TrimLeft(char target);
    void TrimLeft(LPCSTR targets);
    void TrimRight();
    void TrimRight(char target);
    void TrimRight(LPCSTR targets);

    /// Byte-wise comparison (bytes unsigned): < 0, 0 or > 0. Null compares as "".
    int Compare(LPCSTR text) const noexcept;
    /// As Compare, with ASCII letters of single-byte characters folded to lower case;
    /// double-byte characters compare by their bytes.
    int CompareNoCase(LPCSTR text) const noexcept;

    friend bool operator==(const CString& left, const CString& right) noexcept
    {
        return left.m_str == right.m_str;
    }
    friend bool operator==(const CString& left, LPCSTR right) noexcept { return left.Compare(right) == 0; }
    friend std::strong_ordering operator<=>(const CString& left, const CString& right) noexcept
    {
        return left.Compare(right) <=> 0;
    }
    friend std::strong_ordering operator<=>(const CString& left, LPCSTR right) noexcept
    {
        return left.Compare(right) <=> 0;
    }

private:
    std::string m_str;
};
