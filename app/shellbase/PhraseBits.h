// The bit packing of a phrase's flag word (page kind, automatic numbering, page number,
// group start) and of its mark word (mark, second flag, a 30-bit value), as the project
// stores them.
#pragma once

#include "lib/book/ImdRecords.h"
#include "platform/WinTypes.h"

/// `kind` (only its page-kind bits, 0x0E000000, count) in place of the flags' page kind;
/// kind 0 removes the page kind and keeps the number and the other bits.
constexpr DWORD SetPageKind(DWORD flags, DWORD kind) noexcept
{
    return (kind & IMD_PAGE_KIND_MASK) | (flags & ~IMD_PAGE_KIND_MASK);
}
/// The flags with the automatic-numbering bit (24) set or cleared.
constexpr DWORD SetAutoPage(DWORD flags, BOOL on) noexcept
{
    return on ? (flags | IMD_PAGE_AUTO) : (flags & ~IMD_PAGE_AUTO);
}
/// The flags with the group-start bit (31) set or cleared.
constexpr DWORD SetGroupBit(DWORD flags, BOOL on) noexcept
{
    return on ? (flags | IMD_PHRASE_GROUP) : (flags & ~IMD_PHRASE_GROUP);
}

inline constexpr DWORD MARK_SET = 0x80000000u;
inline constexpr DWORD MARK_FLAG2 = 0x40000000u;
inline constexpr DWORD MARK_VALUE_MASK = 0x3FFFFFFFu;

constexpr DWORD GetMarkFlag2(DWORD mark) noexcept { return mark & MARK_FLAG2; }
constexpr DWORD GetMarkValue(DWORD mark) noexcept { return mark & MARK_VALUE_MASK; }
/// Bit 31 = set, bit 30 = flag2, bits 0-29 = value; a value above 0x3FFFFFFF is stored as
/// 0x3FFFFFFF.
constexpr DWORD MakeMarkValue(BOOL set, BOOL flag2, DWORD value) noexcept
{
    return (set ? MARK_SET : 0u) | (flag2 ? MARK_FLAG2 : 0u) | (value > MARK_VALUE_MASK ? MARK_VALUE_MASK : value);
}
