// Counted strings (BSTR) as COM passes them between a server and its caller: a 32-bit
// byte count, then the characters, then a two-byte NUL; the pointer handed out points at
// the characters, so a BSTR reads as a NUL-terminated wide string and a byte BSTR (made by
// SysAllocStringByteLen) as a NUL-terminated byte string.
//
// Ownership: the caller of an Alloc function owns the string and frees it with
// SysFreeString (null is allowed there). Any thread may call these.
#pragma once

#include "platform/WinTypes.h"

typedef WCHAR OLECHAR;
typedef OLECHAR* BSTR;
typedef const OLECHAR* LPCOLESTR;

/// A copy of the NUL-terminated wide text; null for a null text or when memory runs out.
BSTR SysAllocString(LPCOLESTR text) noexcept;
/// A string of `length` bytes copied from `bytes` (uninitialised, zeroed here, when `bytes`
/// is null), followed by a two-byte NUL; null when memory runs out.
BSTR SysAllocStringByteLen(LPCSTR bytes, UINT length) noexcept;
/// The byte count given when the string was made; 0 for null.
UINT SysStringByteLen(BSTR text) noexcept;
/// The length in wide characters (the byte count halved, rounded down); 0 for null.
UINT SysStringLen(BSTR text) noexcept;
/// Frees a string made by the functions above; null does nothing.
void SysFreeString(BSTR text) noexcept;
