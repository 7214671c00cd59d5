// Dates and times as words of a language: GetDateFormatA and GetTimeFormatA over picture
// formats ("MMMM d,yyyy", "h m tt"). English and Japanese have their own month, day and
// AM/PM words (Japanese in CP932); every other language is given the English ones.
#pragma once

#include "platform/Locale.h"
#include "platform/WinTime.h"
#include "platform/WinTypes.h"

/// A locale: the language in the low 16 bits (the sort order above them is ignored).
typedef DWORD LCID;

#define MAKELCID(langId, sortId) (static_cast<LCID>((static_cast<DWORD>(sortId) << 16) | static_cast<WORD>(langId)))
#define LANGIDFROMLCID(lcid) (static_cast<LANGID>((lcid) & 0xFFFF))
#define SORT_DEFAULT 0x0
/// The user's language (GetUserDefaultLangID), as does LANGID 0.
#define LOCALE_USER_DEFAULT 0x0400u
#define LOCALE_SYSTEM_DEFAULT 0x0800u

/// Writes `date` (null: today, local time) in the picture `format` (null: the language's
/// short date, "M/d/yyyy" or "yyyy/MM/dd"). Pictures: d, dd (day), ddd, dddd (day of the
/// week's name, abbreviated or full, from the date itself), M, MM (month), MMM, MMMM
/// (its name), y, yy (year of the century), yyyy and longer (the year), g and gg (the era:
/// nothing); text in single quotes as it stands ('' is a quote); any other character as it
/// stands. `flags` are accepted and ignored. Returns the bytes written with the NUL; with
/// `size` 0 the bytes needed. 0 with ERROR_INSUFFICIENT_BUFFER when `buffer` is too small
/// (it is left empty), ERROR_INVALID_PARAMETER for a date that is no calendar day or a
/// null buffer with a size.
int GetDateFormatA(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCSTR format, LPSTR buffer, int size) noexcept;
/// As GetDateFormatA for the time of day (null format: "h:mm:ss tt" or "H:mm:ss").
/// Pictures: h, hh (12-hour clock), H, HH (24-hour clock), m, mm, s, ss, t (the first
/// character of the AM/PM word), tt (the word). ERROR_INVALID_PARAMETER for a time out of
/// range.
int GetTimeFormatA(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCSTR format, LPSTR buffer, int size) noexcept;

#define GetDateFormat GetDateFormatA
#define GetTimeFormat GetTimeFormatA
