/*
 * Turns a SYSTEMTIME, or the current local time when none is given, into date or time text in
 * CP932 with English or Japanese words. Both entry points go through Format, which checks the
 * fields, picks a word table by locale and settles on a picture; Expand then builds the whole text
 * and Deliver copies it out or reports the size needed. The check has to come before Expand, which
 * uses the month as a table index. The word tables are constants, so calls share no changing state
 * here.
 */
#include "platform/DateTimeFormat.h"

#include <cstring>
#include <string>
#include <string_view>

#include "platform/NoThrow.h"
#include "platform/WinError.h"

using kelm::platform::FailWith;

namespace {

/// The words of one language; texts in CP932.
struct DateWords {
    // January first, so wMonth - 1 is the index.
    const char* months[12];
    const char* shortMonths[12];
    const char* days[7];  // Sunday first
    const char* shortDays[7];
    const char* am;
    const char* pm;
    // The pictures used when the caller passes no format; they go through Expand like a caller's
    // own.
    const char* shortDate;
    const char* time;
};

constexpr DateWords kEnglish = {
    {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November",
     "December"},
    {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"},
    {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"},
    {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"},
    "AM",
    "PM",
    "M/d/yyyy",
    "h:mm:ss tt",
};

// 月 is 8C 8E, 日 93 FA, 曜 97 6A, 月火水木金土 as below, 午前 8C DF 91 4F, 午後 8C DF 8C E3.
#define KELM_MONTH "\x8C\x8E"
// Adjacent literals join at compile time, so the first weekday becomes 93 FA 97 6A 93 FA.
#define KELM_WEEKDAY "\x97\x6A\x93\xFA"
constexpr DateWords kJapanese = {
    {"1" KELM_MONTH, "2" KELM_MONTH, "3" KELM_MONTH, "4" KELM_MONTH, "5" KELM_MONTH, "6" KELM_MONTH, "7" KELM_MONTH,
     "8" KELM_MONTH, "9" KELM_MONTH, "10" KELM_MONTH, "11" KELM_MONTH, "12" KELM_MONTH},
    {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"},
    {"\x93\xFA" KELM_WEEKDAY, "\x8C\x8E" KELM_WEEKDAY, "\x89\xCE" KELM_WEEKDAY, "\x90\x85" KELM_WEEKDAY,
     "\x96\xD8" KELM_WEEKDAY, "\x8B\xE0" KELM_WEEKDAY, "\x93\x79" KELM_WEEKDAY},
    {"\x93\xFA", "\x8C\x8E", "\x89\xCE", "\x90\x85", "\x96\xD8", "\x8B\xE0", "\x93\x79"},
    "\x8C\xDF\x91\x4F",
    "\x8C\xDF\x8C\xE3",
    "yyyy/MM/dd",
    "H:mm:ss",
};
#undef KELM_MONTH
#undef KELM_WEEKDAY

const DateWords& WordsOf(LCID locale)
{
    // A zero or default language is replaced by the user's own before the table is chosen.
    LANGID language = LANGIDFROMLCID(locale);
    if (language == 0 || language == LOCALE_USER_DEFAULT || language == LOCALE_SYSTEM_DEFAULT)
        language = GetUserDefaultLangID();
    // The sublanguage is ignored, and every language but Japanese gets the English words.
    return PRIMARYLANGID(language) == LANG_JAPANESE ? kJapanese : kEnglish;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool IsCalendarDay(const SYSTEMTIME& date)
{
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // This test also guards the table below: a month outside 1 to 12 returns before it can index
    // kDays.
    if (date.wYear < 1601 || date.wYear > 30827 || date.wMonth < 1 || date.wMonth > 12 || date.wDay < 1) return false;
    const int days = kDays[date.wMonth - 1] + (date.wMonth == 2 && IsLeapYear(date.wYear) ? 1 : 0);
    return date.wDay <= days;
}

/// Sunday = 0, by Zeller's congruence: a caller's wDayOfWeek is not trusted.
int DayOfWeek(const SYSTEMTIME& date)
{
    int year = date.wYear, month = date.wMonth;
    // The congruence counts January and February as months 13 and 14 of the year before, which
    // puts the leap day at the end of its year.
    if (month < 3) {
        month += 12;
        --year;
    }
    const int k = year % 100, j = year / 100;
    // For 1 January 2024 the month is 13, k is 23 and j is 20: 1 + 36 + 23 + 5 + 5 + 100 = 170,
    // and 170 % 7 = 2, Monday. The next line shifts that to 1, the index of Monday in a table that
    // starts with Sunday.
    const int h = (date.wDay + 13 * (month + 1) / 5 + k + k / 4 + j / 4 + 5 * j) % 7;  // 0 = Saturday
    return (h + 6) % 7;
}

// Pads with zeros up to width but never cuts: 5 at width 2 gives "05", 12 at width 1 gives "12".
void Number(std::string& out, int value, size_t width)
{
    std::string digits = std::to_string(value);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    out += digits;
}

/// The first character of a CP932 word (both bytes of a double-byte one).
std::string_view FirstCharacter(std::string_view word)
{
    if (word.empty()) return word;
    const auto lead = static_cast<unsigned char>(word[0]);
    const bool doubleByte = ((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC)) && word.size() > 1;
    return word.substr(0, doubleByte ? 2 : 1);
}

enum class Kind { Date, Time };

/// Expands a picture; a run of one picture letter is one field, quoted text stands as it is.
std::string Expand(std::string_view format, const SYSTEMTIME& at, const DateWords& words, Kind kind)
{
    std::string out;
    size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        if (c == '\'') {
            ++i;
            // Inside quotes a doubled quote gives one quote, so 'o''clock' becomes o'clock. A
            // quote left open takes the rest of the picture as text instead of failing.
            while (i < format.size()) {
                if (format[i] == '\'') {
                    if (i + 1 < format.size() && format[i + 1] == '\'') {
                        out += '\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                out += format[i++];
            }
            continue;
        }
        size_t run = 1;
        while (i + run < format.size() && format[i + run] == c) ++run;
        const bool date = kind == Kind::Date;
        if (date && c == 'd') {
            if (run == 1 || run == 2)
                Number(out, at.wDay, run);
            else
                out += (run == 3 ? words.shortDays : words.days)[DayOfWeek(at)];
        } else if (date && c == 'M') {
            if (run == 1 || run == 2)
                Number(out, at.wMonth, run);
            else
                out += (run == 3 ? words.shortMonths : words.months)[at.wMonth - 1];
        } else if (date && c == 'y') {
            // For 2005, "y" gives "5" and "yy" gives "05"; three or more letters give the full
            // year.
            if (run <= 2)
                Number(out, at.wYear % 100, run);
            else
                Number(out, at.wYear, 1);
        } else if (date && c == 'g') {
            // No era outside the Japanese calendar, which is not offered.
        } else if (!date && (c == 'h' || c == 'H')) {
            // On the 12-hour clock both 0 and 12 show as 12, and 13 shows as 1.
            const int hour = c == 'H' ? at.wHour : (at.wHour % 12 == 0 ? 12 : at.wHour % 12);
            Number(out, hour, run >= 2 ? 2 : 1);
        } else if (!date && c == 'm') {
            Number(out, at.wMinute, run >= 2 ? 2 : 1);
        } else if (!date && c == 's') {
            Number(out, at.wSecond, run >= 2 ? 2 : 1);
        } else if (!date && c == 't') {
            const std::string_view word = at.wHour < 12 ? words.am : words.pm;
            out += run == 1 ? FirstCharacter(word) : word;
        } else {
            // Separators land here, and so do letters of the other kind: an "H" in a date picture
            // is copied as it stands.
            out.append(run, c);
        }
        i += run;
    }
    return out;
}

int Deliver(const std::string& text, LPSTR buffer, int size)
{
    // The size counts the terminating NUL. A size of 0 is answered before the buffer is looked at,
    // so a length query may pass a null buffer.
    const int needed = static_cast<int>(text.size()) + 1;
    if (size == 0) return needed;
    if (size < 0 || !buffer) return FailWith(ERROR_INVALID_PARAMETER, 0);
    if (size < needed) {
        // The size is at least 1 by now, so there is room for this NUL; the caller finds an empty
        // string, not a cut one.
        buffer[0] = '\0';
        return FailWith(ERROR_INSUFFICIENT_BUFFER, 0);
    }
    std::memcpy(buffer, text.c_str(), static_cast<size_t>(needed));
    return needed;
}

/// The one body of both calls: the time given or now, checked, expanded, delivered.
int Format(Kind kind, LCID locale, const SYSTEMTIME* given, LPCSTR format, LPSTR buffer, int size) noexcept
{
    // Building the strings can throw on allocation, and an exception leaving this noexcept
    // function would end the program.
    return kelm::platform::NoThrow<int>(0, [&] {
        SYSTEMTIME at{};
        if (given)
            at = *given;
        else
            GetLocalTime(&at);
        // Only the fields of the requested kind are checked, so a time can be formatted from a
        // SYSTEMTIME whose date fields are zero, and a date whatever its hour.
        const bool valid = kind == Kind::Date ? IsCalendarDay(at)
                                              : at.wHour <= 23 && at.wMinute <= 59 && at.wSecond <= 59 &&
                                                    at.wMilliseconds <= 999;
        if (!valid) return FailWith(ERROR_INVALID_PARAMETER, 0);
        const DateWords& words = WordsOf(locale);
        const char* picture = format ? format : (kind == Kind::Date ? words.shortDate : words.time);
        return Deliver(Expand(picture, at, words, kind), buffer, size);
    });
}

}  // namespace

// The flags are ignored: a null format gives the short date whatever they say.
int GetDateFormatA(LCID locale, DWORD, const SYSTEMTIME* date, LPCSTR format, LPSTR buffer, int size) noexcept
{
    return Format(Kind::Date, locale, date, format, buffer, size);
}

int GetTimeFormatA(LCID locale, DWORD, const SYSTEMTIME* time, LPCSTR format, LPSTR buffer, int size) noexcept
{
    return Format(Kind::Time, locale, time, format, buffer, size);
}
