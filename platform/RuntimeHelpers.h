// The small C runtime and Win32 helpers the program calls: a path cut into its pieces and
// put together again, bounded copies and no-case comparisons of CP932 text, a character
// class test and MulDiv. The text rules are those of platform/CodePage.h: a double-byte
// character is never split and only ASCII letters are folded.
#pragma once

#include "platform/WinTypes.h"

#define _MAX_PATH 260
#define _MAX_DRIVE 3
#define _MAX_DIR 256
#define _MAX_FNAME 256
#define _MAX_EXT 256

/// Cuts a path into drive, folder (with its last separator), name and extension (from the
/// name's last "." on). Paths have no drives here, so the drive is always empty. Any output
/// may be null; each piece is cut to its buffer size (_MAX_DRIVE, _MAX_DIR, _MAX_FNAME,
/// _MAX_EXT, with the NUL) at a character boundary. A null path gives empty pieces.
void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext) noexcept;

/// Joins folder, name and extension into `path`: a "/" is put after a folder that does not
/// end with a separator and a "." before an extension that lacks one. The drive is ignored
/// (paths have no drives here). At most _MAX_PATH bytes are written, NUL included, cut at a
/// character boundary. Null pieces count as empty; a null `path` writes nothing.
void _makepath(char* path, const char* drive, const char* dir, const char* fname, const char* ext) noexcept;

/// Copies at most maxLength - 1 bytes of whole characters and a NUL; returns `destination`.
/// Null for a null destination or source; maxLength 0 writes nothing.
LPSTR lstrcpynA(LPSTR destination, LPCSTR source, int maxLength) noexcept;
#define lstrcpyn lstrcpynA

/// Compares CP932 texts with ASCII letters folded (kelm::platform::CompareNoCase): below 0,
/// 0 or above 0. A null text comes before any other; two nulls are equal.
int lstrcmpiA(LPCSTR left, LPCSTR right) noexcept;
#define lstrcmpi lstrcmpiA

/// TRUE for an ASCII letter or digit and for a half-width katakana letter (0xA6-0xDF in
/// code page 932; the half-width punctuation 0xA1-0xA5 is not one).
BOOL IsCharAlphaNumericA(CHAR character) noexcept;
#define IsCharAlphaNumeric IsCharAlphaNumericA

/// number * numerator / denominator computed in 64 bits and rounded to the nearest integer,
/// halves away from zero; -1 for a zero denominator or a result beyond the int range.
int MulDiv(int number, int numerator, int denominator) noexcept;
