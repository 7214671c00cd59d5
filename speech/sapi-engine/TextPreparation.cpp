/*
 * Turns a UTF-16 text piece into CP932 bytes through steps that each take a view and return a new
 * string. PrepareTextPiece runs the steps its setting turns on; the two date rewriters go line by
 * line through EachLine and share FindSlashNumbers and ResolveDate. What cannot be read as a date
 * is no error: a slash date then stays as written, and an e-mail word is passed over. The date
 * steps and TidySpaces need the line feeds that TidyLineBreaks takes away, so that one runs last
 * before the conversion.
 */
#include "speech/sapi-engine/TextPreparation.h"

#include <array>
#include <functional>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Trace.h"

namespace kelm::velsapi {
namespace {

constexpr kelm::platform::TraceTag kTrace("SAPI text");

// Must stay in the order of kEnglishWeekdays: the index found there picks the name here.
constexpr std::array<std::u16string_view, 7> kWeekdayNames = {u"日曜日", u"月曜日", u"火曜日", u"水曜日",
                                                              u"木曜日", u"金曜日", u"土曜日"};
constexpr std::array<std::u16string_view, 7> kEnglishWeekdays = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                                                 u"Thursday", u"Friday", u"Saturday"};
constexpr std::array<std::u16string_view, 12> kEnglishMonths = {
    u"January", u"February", u"March",     u"April",   u"May",      u"June",
    u"July",    u"August",   u"September", u"October", u"November", u"December"};

constexpr bool IsSpace(char16_t c) noexcept { return c == u' ' || c == u'　'; }
constexpr bool IsSlash(char16_t c) noexcept { return c == u'/' || c == u'／'; }

/// 0..9 for an ASCII or full-width digit, else -1.
constexpr int DigitValue(char16_t c) noexcept
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'０' && c <= u'９') return c - u'０';
    return -1;
}

/// The number written by the digits of text[begin, end); nothing past 32 bits.
std::optional<uint32_t> NumberOf(std::u16string_view text, size_t begin, size_t end) noexcept
{
    // The range must hold digits only, since DigitValue's -1 would spoil the sum. The test after
    // each digit keeps the 64-bit value from overflowing however long the run is; an empty range
    // gives 0.
    uint64_t value = 0;
    for (size_t i = begin; i < end; ++i) {
        value = value * 10 + static_cast<uint64_t>(DigitValue(text[i]));
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

size_t DigitsFrom(std::u16string_view text, size_t at) noexcept
{
    while (at < text.size() && DigitValue(text[at]) >= 0) ++at;
    return at;
}

void AppendNumber(std::u16string& out, uint32_t value)
{
    for (const char c : std::to_string(value)) out += static_cast<char16_t>(c);
}

std::u16string DateWords(const Date& date)
{
    std::u16string out;
    AppendNumber(out, date.year);
    out += u'年';
    AppendNumber(out, date.month);
    out += u'月';
    AppendNumber(out, date.day);
    out += u'日';
    return out;
}

/// An a/b/c found in a text: where it starts and ends and its three numbers.
struct SlashNumbers {
    size_t begin;
    size_t end;
    std::optional<uint32_t> a, b, c;
};

/// The first digits/digits/digits in text; the numbers are empty where they pass 32 bits.
std::optional<SlashNumbers> FindSlashNumbers(std::u16string_view text) noexcept
{
    // Looks for a slash with a digit on both sides, then widens to the whole numbers. In "on
    // 2000/12/25" the first slash is at 7 and the second at 10; walking back from 7 gives begin 3,
    // and the digits after 10 run to end 13. In "1/2 2000/12/25" the slash at 1 is passed over,
    // because a space and no second slash follows the 2.
    for (size_t slash = 1; slash + 1 < text.size(); ++slash) {
        if (!IsSlash(text[slash]) || DigitValue(text[slash - 1]) < 0 || DigitValue(text[slash + 1]) < 0) continue;
        const size_t secondSlash = DigitsFrom(text, slash + 1);
        if (secondSlash + 1 >= text.size() || !IsSlash(text[secondSlash]) || DigitValue(text[secondSlash + 1]) < 0)
            continue;
        size_t begin = slash;
        while (begin > 0 && DigitValue(text[begin - 1]) >= 0) --begin;
        const size_t end = DigitsFrom(text, secondSlash + 1);
        return SlashNumbers{begin, end, NumberOf(text, begin, slash), NumberOf(text, slash + 1, secondSlash),
                            NumberOf(text, secondSlash + 1, end)};
    }
    return std::nullopt;
}

std::optional<Date> DateOf(const SlashNumbers& numbers, int32_t order) noexcept
{
    // A number past 32 bits is empty here, so the whole date is given up rather than read in part.
    if (!numbers.a || !numbers.b || !numbers.c) return std::nullopt;
    return ResolveDate(*numbers.a, *numbers.b, *numbers.c, order);
}

/// Runs change over each line of text (without its line feed), keeping the line feeds.
std::u16string EachLine(std::u16string_view text, const std::function<std::u16string(std::u16string_view)>& change)
{
    std::u16string out;
    size_t start = 0;
    // The part after the last feed is a line too, even when empty: "a\n" calls change with "a" and
    // then with "". A carriage return before the feed stays in the line, so change has to cope
    // with both.
    while (true) {
        const size_t feed = text.find(u'\n', start);
        out += change(text.substr(start, feed == std::u16string_view::npos ? std::u16string_view::npos : feed - start));
        if (feed == std::u16string_view::npos) break;
        out += u'\n';
        start = feed + 1;
    }
    return out;
}

/// The index (from 1) of an English name, short (three letters) or long, in any case; 0.
template <size_t N>
int NameIndex(std::u16string_view word, const std::array<std::u16string_view, N>& names) noexcept
{
    // Counting from 1 leaves 0 free for "no name", which lets callers test the result directly.
    // "Dec" and "december" both give 12; "Sept" matches neither form and gives 0.
    for (size_t i = 0; i < N; ++i)
        if (EqualsNoCase(word, names[i]) || EqualsNoCase(word, names[i].substr(0, 3))) return static_cast<int>(i + 1);
    return 0;
}

/// What an e-mail date line names; zero where it names nothing.
struct EmailDate {
    std::optional<uint32_t> year, month, day, hour, minute;
    int weekday = 0;

    // The minute needs no test, as ReadTime sets it only together with the hour.
    bool Empty() const noexcept { return !year && !month && !day && !hour && weekday == 0; }
};

/// An "h:mm" (or "h:mm:ss") word with h < 25 and mm < 60.
bool ReadTime(std::u16string_view word, EmailDate& date)
{
    const size_t colon = DigitsFrom(word, 0);
    if (colon == 0 || colon >= word.size() || word[colon] != u':') return false;
    const size_t minuteEnd = DigitsFrom(word, colon + 1);
    if (minuteEnd == colon + 1) return false;
    // Seconds must be digits up to the end of the word but are not kept: "10:30:15" gives 10 and
    // 30. The last condition refuses "10:30:", whose empty digit run would otherwise count as
    // reaching the end.
    if (minuteEnd != word.size() && (word[minuteEnd] != u':' || DigitsFrom(word, minuteEnd + 1) != word.size() ||
                                     minuteEnd + 1 == word.size()))
        return false;
    const std::optional<uint32_t> hour = NumberOf(word, 0, colon);
    const std::optional<uint32_t> minute = NumberOf(word, colon + 1, minuteEnd);
    if (!hour || !minute || *hour >= 25 || *minute >= 60) return false;
    // The first time in the line is kept. A later one still answers true, so the caller takes the
    // word as dealt with.
    if (!date.hour) {
        date.hour = hour;
        date.minute = minute;
    }
    return true;
}

void ReadEmailWord(std::u16string_view word, int32_t order, EmailDate& date)
{
    while (!word.empty() && (word.back() == u',' || word.back() == u'.' || word.back() == u')')) word.remove_suffix(1);
    while (!word.empty() && word.front() == u'(') word.remove_prefix(1);
    // What is left after the trimming is tried as a weekday, a month, a time, a slash date and
    // last a bare number; the first kind that fits ends the search.
    if (word.empty() || EqualsNoCase(word, u"At") || EqualsNoCase(word, u"On")) return;
    if (const int weekday = NameIndex(word, kEnglishWeekdays)) {
        if (date.weekday == 0) date.weekday = weekday;
        return;
    }
    if (const int month = NameIndex(word, kEnglishMonths)) {
        if (!date.month) date.month = static_cast<uint32_t>(month);
        return;
    }
    if (ReadTime(word, date)) return;
    // The slash date has to fill the word: one with other characters around it is dropped by the
    // digit test further down.
    if (const std::optional<SlashNumbers> numbers = FindSlashNumbers(word);
        numbers && numbers->begin == 0 && numbers->end == word.size()) {
        if (const std::optional<Date> found = DateOf(*numbers, order)) {
            // Unlike the other kinds of word, a resolved slash date replaces a year, month or day
            // read earlier in the line.
            date.year = found->year;
            date.month = found->month;
            date.day = found->day;
        }
        return;
    }
    if (DigitsFrom(word, 0) != word.size()) return;  // "+0900", "Date:", "JST" and the like
    const std::optional<uint32_t> number = NumberOf(word, 0, word.size());
    if (!number) return;
    // The value decides the role: in "25 Dec 2000" the 25 becomes the day and the 2000 the year. A
    // second number up to 31 finds the day taken and cannot pass the test for a year, so it is
    // dropped.
    if (*number <= 31 && !date.day) {
        date.day = number;
    } else if (*number > 31 && !date.year) {
        date.year = number;
    }
}

std::u16string RewriteEmailLine(std::u16string_view line, int32_t order)
{
    if (line.find(u"+0900") == std::u16string_view::npos) return std::u16string(line);
    // EachLine cuts at line feeds only, so the carriage return is set aside here; left on the last
    // word, it would make "2000" fail the digit test. It is put back at the end.
    const bool carriageReturn = !line.empty() && line.back() == u'\r';
    const std::u16string_view body = carriageReturn ? line.substr(0, line.size() - 1) : line;
    EmailDate date;
    size_t i = 0;
    while (i < body.size()) {
        while (i < body.size() && (IsSpace(body[i]) || body[i] == u'\t')) ++i;
        size_t end = i;
        while (end < body.size() && !IsSpace(body[end]) && body[end] != u'\t') ++end;
        if (end > i) ReadEmailWord(body.substr(i, end - i), order, date);
        i = end;
    }
    if (date.Empty()) return std::u16string(line);
    std::u16string out;
    const auto part = [&out](const std::optional<uint32_t>& value, std::u16string_view before, std::u16string_view after) {
        if (!value) return;
        out += before;
        AppendNumber(out, *value);
        out += after;
    };
    // The parts come out in this fixed order, whatever order the words had: "Date: Mon, 25 Dec
    // 2000 10:30:15 +0900" gives "2000年12月25日 月曜日 10時30分".
    part(date.year, u"", u"年");
    part(date.month, u"", u"月");
    part(date.day, u"", u"日 ");
    if (date.weekday != 0) out += kWeekdayNames[static_cast<size_t>(date.weekday - 1)];
    part(date.hour, u" ", u"時");
    part(date.minute, u"", u"分");
    if (carriageReturn) out += u'\r';
    return out;
}

}  // namespace

bool EqualsNoCase(std::u16string_view left, std::u16string_view right) noexcept
{
    // Only A to Z are folded; full-width letters have to match exactly.
    const auto fold = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; };
    if (left.size() != right.size()) return false;
    for (size_t i = 0; i < left.size(); ++i)
        if (fold(left[i]) != fold(right[i])) return false;
    return true;
}

bool IsNarrowCharacter(char16_t c) noexcept
{
    return c < 0x100 || (c >= 0xFF61 && c <= 0xFF9F) || (c >= u'０' && c <= u'９') || (c >= u'Ａ' && c <= u'Ｚ') ||
           (c >= u'ａ' && c <= u'ｚ');
}

std::optional<Date> ResolveDate(uint32_t a, uint32_t b, uint32_t c, int32_t order) noexcept
{
    // A fixed order takes the numbers as they are, with no range test.
    if (order == 1) return Date{a, b, c};
    if (order == 2) return Date{c, a, b};
    std::optional<Date> date;
    // 2000/12/25 passes only this test and 12/25/2000 only the next. Both hold just when a and c
    // are 0 and b is below 13. 25/12/2000 passes neither, as 25 is too small for a year and too
    // large for a month. Two-digit years are not widened: 99/12/25 has the year 99.
    if ((a > 31 || a == 0) && c < 32 && b < 13) date = Date{a, b, c};
    if (a < 13 && b < 32 && (c > 31 || c == 0)) date = Date{c, a, b};
    return date;
}

std::u16string RewriteSlashDates(std::u16string_view text, int32_t order)
{
    return EachLine(text, [order](std::u16string_view line) {
        // Only the span of the numbers is replaced and the rest of the line stays. The numbers are
        // written anew, so leading zeros go: "2000/01/05" becomes "2000年1月5日". When the first
        // a/b/c resolves to no date, later ones in the line are not tried.
        std::u16string out(line);
        const std::optional<SlashNumbers> numbers = FindSlashNumbers(line);
        if (!numbers) return out;
        if (const std::optional<Date> date = DateOf(*numbers, order))
            out.replace(numbers->begin, numbers->end - numbers->begin, DateWords(*date));
        return out;
    });
}

std::u16string RewriteEmailDates(std::u16string_view text, int32_t order)
{
    return EachLine(text, [order](std::u16string_view line) { return RewriteEmailLine(line, order); });
}

std::u16string TidySpaces(std::u16string_view text)
{
    std::u16string out;
    size_t i = 0;
    while (i < text.size()) {
        if (!IsSpace(text[i])) {
            out += text[i++];
            continue;
        }
        size_t end = i;
        while (end < text.size() && IsSpace(text[end])) ++end;
        // A run at the start or end of a line says nothing; before a wide character it
        // only splits words that need no splitting.
        const bool lineStart = i == 0 || text[i - 1] == u'\n';
        // The carriage return counts as a line end because TidyLineBreaks has not yet removed it.
        // This test also has to come before the look at text[end] below, which does not exist when
        // the run ends the text.
        const bool lineEnd = end == text.size() || text[end] == u'\r' || text[end] == u'\n';
        // In "漢字 abc  漢字" the space before "abc" is kept and the two before the second "漢字" are
        // dropped.
        if (!lineStart && !lineEnd && IsNarrowCharacter(text[end])) out.append(text.substr(i, end - i));
        i = end;
    }
    return out;
}

std::u16string TidyLineBreaks(std::u16string_view text)
{
    // Carriage returns go first so that the feeds of empty lines stand side by side: "a\r\n\r\nb"
    // becomes "a\n\nb", where the first feed adds nothing and the second gives "a、b".
    std::u16string plain;
    for (const char16_t c : text)
        if (c != u'\r') plain += c;
    std::u16string out;
    for (size_t i = 0; i < plain.size(); ++i) {
        if (plain[i] != u'\n') {
            out += plain[i];
            continue;
        }
        // Empty lines give no pause of their own: only the last feed of a run is weighed.
        if (i + 1 < plain.size() && plain[i + 1] != u'\n' && IsNarrowCharacter(plain[i + 1])) out += u'、';
    }
    return out;
}

std::string ToCp932(std::u16string_view text)
{
    // The platform call fails for a length of 0, so an empty text is answered before it.
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    BOOL usedDefault = FALSE;
    // The first call only measures. With the length passed explicitly no terminator is counted or
    // written, so the string has exactly the size of the converted text.
    const int needed = WideCharToMultiByte(CP_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(needed), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), length, out.data(), needed, nullptr, &usedDefault);
    if (usedDefault) kTrace("characters CP932 lacks were read as \"?\": %s", out.c_str());
    return out;
}

std::string PrepareTextPiece(std::u16string_view piece, const VoiceSetting& setting)
{
    std::u16string text(piece);
    const int32_t order = setting[VoiceSetting::kNumbersOrder];
    // E-mail lines come before slash dates: ReadEmailWord reads "2000/12/25" itself, but would
    // drop it once it had become "2000年12月25日".
    if (setting[VoiceSetting::kEmailContext] != 0) text = RewriteEmailDates(text, order);
    if (setting[VoiceSetting::kNumbersContext] != 0) text = RewriteSlashDates(text, order);
    // Spaces go before line breaks, so that a feed is weighed by the first real character of the
    // next line; a leading space would count as narrow and bring in a "、".
    if (setting[VoiceSetting::kSpaceHandling] != 0) text = TidySpaces(text);
    if (setting[VoiceSetting::kLineHandling] != 0) text = TidyLineBreaks(text);
    return ToCp932(text);
}

}  // namespace kelm::velsapi
