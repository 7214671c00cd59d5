// Reading private profile files ("name.ini"): [section] headers and key=value lines, the
// way Win32 reads them. The drive directory's "drives.ini" and the drive layer's
// configuration use them.
//
// Design notes:
// (1) The file is read anew at every call (it is small and read rarely), through the file
//     layer, so paths are CP932 and "\" or "/".
// (2) Section and key names compare without ASCII case (CP932 trail bytes are never
//     folded), with blanks around them dropped. The first section of a name and the first
//     key of a name in it count; later ones are never seen.
// (3) A value loses its surrounding blanks and then one pair of matching quotes ("..." or
//     '...'). Lines starting with ";" are comments. A line that is neither a header, a
//     key line nor a comment is traced with the file and line number and skipped.
#pragma once

#include "platform/WinTypes.h"

/// Copies the value of `key` in `section` of `file` to `out` (at most size - 1 bytes and a
/// NUL; a longer value is cut and size - 1 returned). Missing file, section or key: the
/// default (null: ""), without its trailing blanks; a missing file also sets
/// ERROR_FILE_NOT_FOUND. A null key lists the section's key names, a null section all
/// section names: each NUL-terminated, a second NUL after the last; when they do not fit
/// the list is cut, ends in two NULs, and size - 2 is returned. Returns the bytes copied
/// without the final NUL; 0 when size is 0 or out is null.
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR out, DWORD size,
                               LPCSTR file) noexcept;
#define GetPrivateProfileString GetPrivateProfileStringA

/// The value of `key` read as a number: blanks, an optional sign, then decimal digits or
/// "0x" and hexadecimal digits, as far as they go (no digits: 0). Missing file, section or
/// key: defaultValue. A negative number comes back as its 32-bit pattern.
UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR file) noexcept;
#define GetPrivateProfileInt GetPrivateProfileIntA
