/*
 * Implements a string class over std::string whose lengths and indices count bytes, while
 * searching and trimming respect CP932 characters of one or two bytes. A trail byte can have the
 * value of an ASCII character, so these scans start at the beginning of the text and step by
 * character length, even when looking for the last match. Null text is turned into an empty view
 * at the entrance, which spares the methods their own checks. Slicing clamps its arguments instead
 * of failing, and its cuts fall on bytes, not characters.
 */
#include "platform/CString.h"

#include <algorithm>
#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/CodePage.h"
#include "platform/Trace.h"

using kelm::platform::ChangeSingleByteCharacters;
using kelm::platform::Cp932CharLength;

namespace {

// The view ends at the first NUL, and it borrows the caller's memory, so it is valid only while
// that text is unchanged.
std::string_view ViewOf(LPCSTR text) { return text ? std::string_view(text) : std::string_view(); }

bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Sign of a byte-wise comparison of unsigned bytes, with optional ASCII folding of the
// single-byte characters (never of the trail byte of a double-byte character).
int CompareText(std::string_view left, std::string_view right, bool foldCase)
{
    if (foldCase) return kelm::platform::CompareNoCase(left, right);
    const int order = left.compare(right);  // char_traits compares bytes as unsigned
    return (order > 0) - (order < 0);
}

// Byte length of the leading run of characters that `isTarget` accepts; double-byte
// characters are never targets.
template <class IsTarget>
size_t LeadingRun(std::string_view text, IsTarget isTarget)
{
    // Stepping by one byte is enough, since the loop goes on only past single-byte characters.
    size_t i = 0;
    while (i < text.size() && Cp932CharLength(text, i) == 1 && isTarget(text[i])) ++i;
    return i;
}

// Byte index where the trailing run of target characters starts (text.size() when none).
// Walks forward, since a trail byte can only be told from a single byte by its lead.
template <class IsTarget>
size_t TrailingRunStart(std::string_view text, IsTarget isTarget)
{
    // The text's size stands for "no run", and each non-target resets to it. For "a b  " the start
    // goes 5, 1, 5, 3 and stays 3, so erasing from there leaves "a b"; with no run, erasing from
    // the size removes nothing.
    size_t runStart = text.size();
    for (size_t i = 0; i < text.size(); i += Cp932CharLength(text, i)) {
        const bool target = Cp932CharLength(text, i) == 1 && isTarget(text[i]);
        if (!target)
            runStart = text.size();
        else if (runStart == text.size())
            runStart = i;
    }
    return runStart;
}

}  // namespace

CString::CString(LPCSTR text) : m_str(ViewOf(text)) {}

CString::CString(LPCSTR text, int length)
{
    // Copies exactly `length` bytes, NULs included, so the caller must have that many readable; a
    // null text or a length of zero or less gives an empty string.
    if (text && length > 0) m_str.assign(text, static_cast<size_t>(length));
}

CString::CString(char ch, int repeat)
{
    if (repeat > 0) m_str.assign(static_cast<size_t>(repeat), ch);
}

CString& CString::operator=(LPCSTR text)
{
    m_str.assign(ViewOf(text));  // safe when text points into this string
    return *this;
}

CString& CString::operator=(char ch)
{
    m_str.assign(1, ch);
    return *this;
}

char CString::GetAt(int index) const noexcept
{
    assert(index >= 0 && index < GetLength() && "CString index out of range");
    // Where assert is compiled out, a bad index yields NUL instead of reading outside the text.
    if (index < 0 || index >= GetLength()) return '\0';
    return m_str[static_cast<size_t>(index)];
}

LPSTR CString::GetBuffer(int minLength)
{
    // Only grows, never cuts. GetLength counts the zero padding until ReleaseBuffer: "abc" with a
    // minimum of 10 has length 10, and after the caller writes "hello" and its NUL,
    // ReleaseBuffer(-1) brings it to 5.
    if (minLength > GetLength()) m_str.resize(static_cast<size_t>(minLength), '\0');
    return m_str.data();
}

void CString::ReleaseBuffer(int newLength)
{
    // A negative length means "up to the first NUL"; the search is bounded, so a completely filled
    // buffer keeps all its bytes. A length beyond the current size changes nothing.
    if (newLength < 0)
        m_str.resize(strnlen(m_str.data(), m_str.size()));
    else if (static_cast<size_t>(newLength) < m_str.size())
        m_str.resize(static_cast<size_t>(newLength));
}

void CString::Format(LPCSTR format, ...)
{
    std::string result;
    if (format) {
        va_list args;
        va_start(args, format);
        result = kelm::platform::FormatArguments(format, args);
        va_end(args);
    }
    m_str = std::move(result);  // built aside: the format or an argument may be this text
}

CString& CString::operator+=(const CString& text)
{
    m_str += text.m_str;
    return *this;
}

CString& CString::operator+=(LPCSTR text)
{
    m_str += ViewOf(text);
    return *this;
}

CString& CString::operator+=(char ch)
{
    m_str += ch;
    return *this;
}

namespace {
template <class Left, class Right>
CString Concat(const Left& left, const Right& right)
{
    // The type of `left` selects the constructor and that of `right` the += overload, so one body
    // serves the operators below.
    CString sum(left);
    sum += right;
    return sum;
}
}  // namespace

CString operator+(const CString& left, const CString& right) { return Concat(left, right); }
CString operator+(const CString& left, LPCSTR right) { return Concat(left, right); }
CString operator+(LPCSTR left, const CString& right) { return Concat(left, right); }
CString operator+(const CString& left, char right) { return Concat(left, right); }
CString operator+(char left, const CString& right) { return Concat(left, right); }

CString CString::Left(int count) const { return Mid(0, count); }

CString CString::Mid(int first) const { return Mid(first, GetLength()); }

CString CString::Mid(int first, int count) const
{
    // `first` is clamped before `count`, whose limit depends on it; this also avoids adding the
    // two, which could overflow. On "abcdef", Mid(4, 10) becomes 4 and 2, giving "ef", and Mid(9,
    // 1) becomes 6 and 0, giving an empty string.
    first = std::clamp(first, 0, GetLength());
    count = std::clamp(count, 0, GetLength() - first);
    return CString(m_str.data() + first, count);
}

CString CString::Right(int count) const
{
    // Clamped here as well, because the start position is computed from it: too large a count
    // would make that negative.
    count = std::clamp(count, 0, GetLength());
    return Mid(GetLength() - count, count);
}

int CString::Find(char ch, int start) const noexcept
{
    const char text[2] = {ch, '\0'};
    // As text, a NUL would be an empty needle, which matches at once, so it is answered here as
    // not found.
    return ch == '\0' ? -1 : Find(text, start);
}

int CString::Find(LPCSTR text, int start) const noexcept
{
    const std::string_view needle = ViewOf(text);
    if (start > GetLength()) return -1;
    const size_t from = static_cast<size_t>(std::max(start, 0));
    // Starts at 0 even for a later `start`, since only a walk from the beginning knows where
    // characters begin. The bytes 83 5C are one character, so searching them for a backslash (5C)
    // finds nothing.
    for (size_t i = 0;; i += Cp932CharLength(m_str, i)) {
        // Compared before the end test, so an empty needle can match at the very end: on "abc"
        // with start 3 it returns 3.
        if (i >= from && m_str.compare(i, needle.size(), needle) == 0) return static_cast<int>(i);
        if (i >= m_str.size()) return -1;
    }
}

int CString::ReverseFind(char ch) const noexcept
{
    int found = -1;
    for (size_t i = 0; i < m_str.size(); i += Cp932CharLength(m_str, i))
        if (m_str[i] == ch && Cp932CharLength(m_str, i) == 1) found = static_cast<int>(i);
    return found;
}

int CString::Replace(char from, char to)
{
    if (from == '\0') return 0;
    int count = 0;
    ChangeSingleByteCharacters(m_str, [&](char c) {
        // Counts matches, not changes, so replacing a character by itself still reports how often
        // it occurs.
        if (c != from) return c;
        ++count;
        return to;
    });
    return count;
}

int CString::Replace(LPCSTR from, LPCSTR to)
{
    const std::string_view pattern = ViewOf(from);
    const std::string_view replacement = ViewOf(to);
    // An empty pattern would match without moving `i`, and the loop would never end.
    if (pattern.empty()) return 0;
    // Built aside, as both views may point into this string. Replacements are not searched again:
    // "aaa" with "aa" to "a" gives "aa" and a count of 1.
    std::string result;
    int count = 0;
    for (size_t i = 0; i < m_str.size();) {
        if (m_str.compare(i, pattern.size(), pattern) == 0) {
            result += replacement;
            i += pattern.size();
            ++count;
            continue;
        }
        const size_t bytes = Cp932CharLength(m_str, i);
        result.append(m_str, i, bytes);
        i += bytes;
    }
    if (count) m_str = std::move(result);
    return count;
}

void CString::MakeUpper() noexcept { ChangeSingleByteCharacters(m_str, kelm::platform::AsciiUpper); }
void CString::MakeLower() noexcept { ChangeSingleByteCharacters(m_str, kelm::platform::AsciiLower); }

void CString::TrimLeft() { m_str.erase(0, LeadingRun(m_str, IsAsciiSpace)); }
void CString::TrimLeft(char target)
{
    m_str.erase(0, LeadingRun(m_str, [target](char c) { return c == target; }));
}
void CString::TrimLeft(LPCSTR targets)
{
    // An empty or null set trims nothing.
    const std::string_view set = ViewOf(targets);
    m_str.erase(0, LeadingRun(m_str, [set](char c) { return set.find(c) != std::string_view::npos; }));
}

void CString::TrimRight() { m_str.erase(TrailingRunStart(m_str, IsAsciiSpace)); }
void CString::TrimRight(char target)
{
    m_str.erase(TrailingRunStart(m_str, [target](char c) { return c == target; }));
}
void CString::TrimRight(LPCSTR targets)
{
    const std::string_view set = ViewOf(targets);
    m_str.erase(TrailingRunStart(m_str, [set](char c) { return set.find(c) != std::string_view::npos; }));
}

// Null compares as empty text, so it equals an empty string.
int CString::Compare(LPCSTR text) const noexcept { return CompareText(m_str, ViewOf(text), false); }
int CString::CompareNoCase(LPCSTR text) const noexcept { return CompareText(m_str, ViewOf(text), true); }
