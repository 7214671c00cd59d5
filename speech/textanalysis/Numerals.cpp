#include "speech/textanalysis/Numerals.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/CodePage.h"
#include "speech/textanalysis/DictEntry.h"
#include "speech/textanalysis/WordReading.h"

namespace kelm::speech {
namespace {

constexpr BYTE kProlonged = 0xB0;    // ｰ
constexpr BYTE kSyllabicN = 0xDD;    // ﾝ
constexpr BYTE kSmallTsu = 0xAF;     // ｯ
constexpr std::string_view kPhraseBreak = ")(";
constexpr size_t kCounterReadingRoom = 1024;  // what the lookup may give; kNumberPieceBytes decides

using CounterTable = std::array<std::array<std::string, 11>, kCounterRowCount>;

std::array<std::string, 11> SplitRow(const char* utf8)
{
    std::array<std::string, 11> row;
    std::istringstream words(platform::Utf8ToCp932(utf8));
    for (std::string& reading : row) words >> reading;
    return row;
}

const CounterTable& Table()
{
    static const CounterTable table = [] {
        CounterTable rows;
        auto with = [](std::array<std::string, 11> row, int value, const char* utf8) {
            row[static_cast<size_t>(value)] = platform::Utf8ToCp932(utf8);
            return row;
        };
        rows[0] = SplitRow("ｾﾞ^ﾛ ｲﾁ^ ﾆ^ｰ ｻ^ﾝ ﾖ^ﾝ ｺﾞ^ｰ ﾛ^ｸ ﾅ^ﾅ ﾊ^ﾁ ｷｭ^ｰ ｼﾞｭ^ｰ");
        rows[1] = SplitRow("ｾﾞ^ﾛ ｲﾁ^ ﾆ^ ｻﾝ ﾖ^ﾝ ｺﾞ^ ﾛｸ^ ﾅ^ﾅ ﾊﾁ^ ｷｭ^ｰ ｼﾞｭ^ｰ");
        rows[2] = with(rows[1], 10, "ｼﾞｭ^ｯ");
        rows[3] = SplitRow("ｾﾞ^ﾛ ｲ^ｯ ﾆ^ ｻﾝ ﾖ^ﾝ ｺﾞ^ ﾛｸ^ ﾅ^ﾅ ﾊﾁ^ ｷｭ^ｰ ｼﾞｭ^ｯ");
        rows[4] = SplitRow("ｾﾞ^ﾛ ｲﾁ^ ﾆ^ ｻﾝ ﾖ^ﾝ ｺﾞ^ ﾛ^ｯ ﾅ^ﾅ ﾊﾁ^ ｷｭ^ｰ ｼﾞｭ^ｯ");
        rows[5] = SplitRow("ｾﾞ^ﾛ ｲ^ｯ ﾆ^ ｻﾝ ﾖ^ﾝ ｺﾞ^ ﾛｸ^ ﾅ^ﾅ ﾊ^ｯ ｷｭ^ｰ ｼﾞｭ^ｯ");
        rows[6] = SplitRow("ｾﾞ^ﾛ ｲ^ｯ ﾆ^ ｻﾝ ﾖ^ﾝ ｺﾞ^ ﾛ^ｯ ﾅ^ﾅ ﾊﾁ^ ｷｭ^ｰ ｼﾞｭ^ｯ");
        rows[7] = SplitRow("ｾﾞ^ﾛ ｲ^ｯ ﾆ^ ｻ^ﾝ ﾖ^ﾝ ｺﾞ^ ﾛ^ｯ ﾅ^ﾅ ﾊ^ｯ ｷｭ^ｰ ｼﾞｭ^ｯ");
        rows[8] = SplitRow("ｾﾞ^ﾛ ｲﾁ^ ﾆ^ ｻﾝ ｼ^ ｺﾞ^ ﾛｸ^ ｼ#ﾁ^ ﾊﾁ^ ｸ^ ｼﾞｭ^ｰ");
        rows[9] = with(rows[8], 4, "ﾖ^ﾝ");
        rows[10] = with(rows[9], 9, "ｷｭ^ｰ");
        rows[11] = SplitRow("ﾚ^ｰ ｲﾁ^ ﾆ^ ｻﾝ ﾖ^ ｺﾞ^ ﾛｸ^ ｼ#ﾁ^ ﾊﾁ^ ｸ^ ｼﾞｭ^ｰ");
        rows[12] = SplitRow("ﾚ^ｰ ｲﾁ^ ﾆ^ ｻﾝ ﾖ^ﾝ ｺﾞ^ ﾛｸ^ ﾅ^ﾅ ﾊﾁ^ ｸ^ ｼﾞｭ^ｰ");
        rows[13] = SplitRow("ﾚ^ｰ ｲﾁ^ ﾆ^ ｻﾝ ﾖ^ ｺﾞ^ ﾛｸ^ ﾅ^ﾅ ﾊﾁ^ ｷｭ^ｰ ｼﾞｭ^ｰ");
        rows[14] = SplitRow("ｾﾞ^ﾛ ﾋﾄ^ ﾌﾀ ﾐ^ ﾖ^ ｲﾂ^ ﾑ^ ﾅ^ﾅ ﾔ^ ｺｺﾉ^ ﾄ^");
        rows[15] = with(rows[14], 9, "ｷｭ^ｰ");
        rows[16] = with(rows[15], 8, "ﾊﾁ^");
        rows[17] = with(rows[16], 10, "ｼﾞｭ^ｰ");
        rows[18] = SplitRow("ｾﾞ^ﾛ ﾋﾄ^ ﾌﾀ ﾐ^ ﾖ^ ｺﾞ^ ﾑ^ ﾅ^ﾅ ﾊﾁ^ ｷｭ^ｰ ｼﾞｭ^ｯ");
        rows[19] = SplitRow("ｾﾞ^ﾛ ﾋﾄ^ ﾌﾀ ｻﾝ ﾖ^ﾝ ｺﾞ^ ﾑ^ ﾅ^ﾅ ﾊﾁ^ ｷｭ^ｰ ｼﾞｭ^ｰ");
        rows[20] = SplitRow("ｾﾞ^ﾛ ﾜ^ﾝ ﾂ^ｰ ｽﾘ^ｰ ﾌｫ^ｰ ﾌｧ^ｲﾌﾞ ｼ^ｯｸｽ ｾ^ﾌﾞﾝ ｴ^ｲﾄ ﾅ^ｲﾝ ﾃ^ﾝ");
        rows[21] = SplitRow("ｾﾞ^ﾛ ｲ^ｯ ﾆ^ｰ ｻ^ﾝ ﾖ^ﾝ ｺﾞ^ｰ ﾛ^ｸ ﾅ^ﾅ ﾊ^ｯ ｷｭ^ｰ ｼﾞｭ^ｯ");
        rows[22] = SplitRow("ｾﾞﾛ ｲﾁ ﾌﾂ ﾐｯ ﾖｯ ｲﾂ ﾑｲ ﾅﾉ ﾖｰ ｺｺﾉ ﾄｰ");
        return rows;
    }();
    return table;
}

// Readings the rules name, in CP932.
struct Words {
    std::array<std::string, 5> groupWords;  // none, 万, 億, 兆, 京
    std::string thousand, thousandAfter3, point;
    std::array<std::string, 10> hundreds;   // by the digit before it
    std::string ten, tenFalling, tenFallBefore;
    std::array<std::string, 12> kanji;      // 一-九, ○, 〇, then places and groups below
    std::array<std::string, 3> places;      // 十 百 千
    std::array<std::string, 4> groupKanji;  // 万 億 兆 京
    std::array<std::string, 2> points;      // "." and "．"
    std::array<std::string, 2> commas;      // "," and "，"
    std::string range, rangeReading;        // "～" between numbers, read "ｶﾗ"
    std::string day, twentiethDay;          // the days' ｶ, and 20 before it: ﾊﾂ
    std::string dayKanji;                   // 日
    std::string kanjiZero;                  // 〇 read as a digit: ﾚ^ｲ
    std::string kanjiPoint;                 // "・" after 〇: 〇・五
    std::string versus, versusReading;      // 対 between numbers, read ﾀｲ
};

const Words& W()
{
    static const Words words = [] {
        auto s = [](const char* utf8) { return platform::Utf8ToCp932(utf8); };
        Words w;
        w.groupWords = {"", s("ﾏ^ﾝ"), s("^ｵｸ"), s("^ﾁｮｰ"), s("^ｹｰ")};
        w.thousand = s("ｾ^ﾝ");
        w.thousandAfter3 = s("ｾﾞ^ﾝ");
        w.point = s("ﾃﾝ");
        const std::string low = s("ﾋｬｸ^"), b = s("^ﾋﾞｬｸ"), fall = s("^ﾋｬｸ"), p = s("ﾋﾟｬｸ^");
        w.hundreds = {low, low, low, b, fall, low, p, fall, p, fall};
        w.ten = s("ｼﾞｭｰ");
        w.tenFalling = s("ｼﾞｭ^ｰ");
        w.tenFallBefore = s("^ｼﾞｭｰ");
        const char* kanji[] = {"一", "二", "三", "四", "五", "六", "七", "八", "九", "○", "〇"};
        for (size_t i = 0; i < 11; ++i) w.kanji[i] = s(kanji[i]);
        w.places = {s("十"), s("百"), s("千")};
        w.groupKanji = {s("万"), s("億"), s("兆"), s("京")};
        w.points = {".", s("．")};
        w.commas = {",", s("，")};
        w.range = s("～");
        w.rangeReading = s("ｶﾗ");
        w.day = s("ｶ");
        w.twentiethDay = s("ﾊﾂ");
        w.dayKanji = s("日");
        w.kanjiZero = s("ﾚ^ｲ");
        w.kanjiPoint = s("・");
        w.versus = s("対");
        w.versusReading = s("ﾀｲ");
        return w;
    }();
    return words;
}

std::atomic<bool> g_digitByDigit{false};

bool IsMora(BYTE c) noexcept
{
    // ｱ-ﾝ, ｦ, ｰ and ｯ; the small vowels and small ya, yu, yo (ｧ-ｮ) do not count.
    return (c >= 0xB1 && c <= 0xDD) || c == 0xA6 || c == kProlonged || c == kSmallTsu;
}

std::string WithoutAccents(std::string_view reading)
{
    std::string plain(reading);
    plain.erase(std::remove(plain.begin(), plain.end(), kAccentMark), plain.end());
    return plain;
}

// Asked at every character of a number and more: the first byte is compared before the rest.
template <size_t N>
int MatchAt(std::string_view text, const std::array<std::string, N>& options) noexcept
{
    if (text.empty()) return -1;
    for (size_t i = 0; i < N; ++i) {
        const std::string& option = options[i];
        if (!option.empty() && option[0] == text[0] && text.substr(0, option.size()) == option) return static_cast<int>(i);
    }
    return -1;
}

// Joins `suffix` onto the last phrase of `out` (after its last ")("), leaving the others.
int JoinLastPhrase(std::string& out, size_t capacity, std::string_view suffix)
{
    if (suffix.empty()) return 0;
    const size_t at = out.rfind(kPhraseBreak);
    const size_t head = at == std::string::npos ? 0 : at + kPhraseBreak.size();
    std::string last;
    if (JoinReading(last, kNumberPieceBytes, std::string_view(out).substr(head), suffix) != 0) return -1;
    std::string joined = out.substr(0, head) + last;
    if (joined.size() + 1 > capacity) return -1;
    out = std::move(joined);
    return 0;
}

bool Fits(const std::string& piece) noexcept { return piece.size() + 1 <= kNumberPieceBytes; }

// The counter after a number: its reading, row and flags.
struct Counter {
    std::string reading;
    int row = kRowPlain;
    int flags = 0;
    int bytes = 0;
};

// Looks the counter up in at most kCounterLookupBytes of `rest`; -3 when its reading does
// not fit a piece.
int FindCounter(std::string_view rest, int choice, Counter& counter)
{
    const std::string_view looked = rest.substr(0, platform::Cp932PrefixLength(rest, kCounterLookupBytes));
    if (looked.empty()) return 0;
    std::string reading;
    WordReadingInfo info;
    const int taken = ReadWord(kLookupReadCounterAfter, looked, choice, reading, info, kCounterReadingRoom);
    if (taken <= 0) return 0;
    if (reading.size() + 1 > kNumberPieceBytes) return kNumberCounterTooLong;
    // 対 between two numbers is "to", a score or ratio (二対一 ﾆﾀｲｲﾁ), not the pairs' ﾂｲ; the
    // number before it reads short, as before a counter.
    const std::string_view after = looked.substr(static_cast<size_t>(taken));
    if (looked.substr(0, static_cast<size_t>(taken)) == W().versus &&
        (DigitAt(after, nullptr) > 0 || (KanjiNumeralAt(after) != KanjiNumeral::None && KanjiNumeralAt(after) != KanjiNumeral::GroupWord))) {
        reading = W().versusReading;
        info.kind = kRowTens;
        info.pos = 0;
    }
    counter.reading = std::move(reading);
    counter.row = std::clamp(info.kind, 0, kCounterRowCount);  // a row above 22 reads nothing
    counter.flags = info.pos;
    counter.bytes = taken;
    return taken;
}

// A number as its parts: the integer digits (ASCII), where thousands commas stood, decimals.
struct ParsedNumber {
    std::string integer;
    std::vector<size_t> commasBefore;  // indexes into `integer` a comma stood before
    std::string decimals;
    bool hasPoint = false;
    size_t bytes = 0;
    bool leadingZero = false;
    bool kanji = false;  // written in kanji numerals, whose 〇 reads ﾚｲ (MeCab's), not ｾﾞﾛ
};

// A digit's reading in the plain row; a kanji zero is ﾚｲ.
const std::string& DigitReading(const ParsedNumber& number, char digit)
{
    if (digit == '0' && number.kanji) return W().kanjiZero;
    return Table()[kRowPlain][static_cast<size_t>(digit - '0')];
}

// The Sino-Japanese row days are counted in before ﾆﾁ (9 ｸ, 7 ｼﾁ).
constexpr int kRowDayCounts = 9;

// Rule 2: the row a counter of `row` gives the number, and whether its second reading serves.
int EffectiveRow(const ParsedNumber& number, int row, bool& secondReading)
{
    secondReading = false;
    if (row < kRowNativeFirst || row >= kCounterRowCount) return row;
    const std::string_view digits = std::string_view(number.integer).substr(std::min(number.integer.find_first_not_of('0'), number.integer.size()));
    // Days of the month, in digits or kanji numerals alike (三日前 ﾐｯｶ, where MeCab says
    // ｻﾝﾆﾁ): 1 has no native count to join カ (ｲﾁｶ is no word) and takes the second reading
    // as 11 does; 14 and 24 keep the native four (ｼﾞｭｰﾖｯｶ).
    if (row == kRowDaysOfMonth && !number.hasPoint) {
        if (digits == "1") {
            secondReading = true;
            return kRowDayCounts;
        }
        if (digits == "14" || digits == "24") return row;
    }
    const bool small = !number.hasPoint && (digits.size() <= 1 || digits == "10");
    if (small) return row;
    switch (row) {
    case 14: case 15: case 16: return 2;
    case 18: return 3;
    case 17: case 19: case 20: return 1;
    case kRowDaysOfMonth: secondReading = true; return kRowDayCounts;  // 19日 ｼﾞｭｰｸﾆﾁ, 17日 ｼﾞｭｰｼﾁﾆﾁ
    default: return row;  // 21, the prefixes before 兆 and 京, has no other
    }
}

// Digit by digit: each its own phrase, a thousands comma as ",".
int ReadDigits(const ParsedNumber& number, std::string& out, size_t capacity)
{
    std::string reading;
    for (size_t i = 0; i < number.integer.size(); ++i) {
        if (i > 0) {
            const bool comma = std::find(number.commasBefore.begin(), number.commasBefore.end(), i) != number.commasBefore.end();
            reading += comma ? std::string(1, ',') : std::string(kPhraseBreak);
        }
        reading += DigitReading(number, number.integer[i]);
        if (reading.size() + 1 > capacity) return kNumberTooLong;
    }
    out = std::move(reading);
    return 0;
}

int AppendDecimals(const ParsedNumber& number, std::string& out, size_t capacity)
{
    if (!number.hasPoint) return 0;
    std::string tail = W().point;
    for (const char digit : number.decimals) {
        tail += DigitReading(number, digit);
        if (!Fits(tail)) return kNumberTooLong;
    }
    out += tail;
    return out.size() + 1 > capacity ? kNumberTooLong : 0;
}

// Reads a parsed number and the counter after it (rules 2-4).
int ReadParsed(const ParsedNumber& number, std::string_view rest, std::string& out, size_t capacity, int* counterLength)
{
    Counter counter;
    const int found = FindCounter(rest, 0, counter);
    if (found < 0) return found;
    const bool digitByDigit = DigitByDigitReading() || (number.leadingZero && number.integer.size() > 1) ||
                              number.integer.size() > kGroupedDigitsMax;
    // The twentieth day is a word of its own, ﾊﾂｶ, not ﾆｼﾞｭｰﾆﾁ; twenty days counted with 日間
    // keep ﾆｼﾞｭｰﾆﾁｶﾝ, which is heard as often as ﾊﾂｶｶﾝ and is MeCab's.
    if (counter.row == kRowDaysOfMonth && counter.reading == W().day && !digitByDigit && !number.hasPoint && number.integer == "20") {
        out = W().twentiethDay + counter.reading;
        if (out.size() + 1 > capacity) return kNumberTooLong;
        if (counterLength) *counterLength = counter.bytes;
        return static_cast<int>(number.bytes) + counter.bytes;
    }
    bool secondReading = false;
    counter.row = EffectiveRow(number, counter.row, secondReading);
    if (secondReading) {
        Counter second;
        if (FindCounter(rest.substr(0, static_cast<size_t>(counter.bytes)), 1, second) < 0) return kNumberCounterTooLong;
        if (second.bytes == counter.bytes) counter.reading = second.reading;
    }

    std::string reading;
    bool counterTaken = false;
    if (digitByDigit) {
        if (ReadDigits(number, reading, capacity) != 0) return kNumberTooLong;
    } else {
        const size_t n = number.integer.size();
        const size_t groups = (n + 3) / 4;
        for (size_t g = groups; g-- > 0;) {
            const size_t end = n - g * 4;
            const size_t begin = end >= 4 ? end - 4 : 0;
            const std::string_view digits = std::string_view(number.integer).substr(begin, end - begin);
            if (digits.find_first_not_of('0') == std::string_view::npos) continue;
            GroupContext context;
            context.groupWord = W().groupWords[g];
            context.higherRow = g >= 3 ? kRowThousands : g >= 1 ? kRowTens : kRowPlain;
            context.lowest = g == 0 && !number.hasPoint;
            context.shortOnes = counter.reading.empty() && number.integer.find_first_not_of('0') + 1 < n;
            if (context.lowest) {
                context.counter = counter.reading;
                context.counterRow = counter.row;
                context.counterFlags = counter.flags;
                counterTaken = true;
            }
            std::string group;
            if (ReadGroup(group, kNumberPieceBytes, digits, context) != 0) return kNumberTooLong;
            if (!reading.empty()) reading += kPhraseBreak;
            reading += group;
            if (reading.size() + 1 > capacity) return kNumberTooLong;
        }
        if (reading.empty()) {  // zero
            reading = number.kanji ? W().kanjiZero : PickCounterReading(0, number.hasPoint ? kRowPlain : counter.row);
        }
    }
    if (AppendDecimals(number, reading, capacity) != 0) return kNumberTooLong;
    if (!counterTaken && JoinLastPhrase(reading, capacity, counter.reading) != 0) return kNumberTooLong;
    out = std::move(reading);
    if (counterLength) *counterLength = counter.bytes;
    return static_cast<int>(number.bytes) + counter.bytes;
}

// Rule 3 over ASCII or full-width digits: the number's extent within `text`.
std::optional<ParsedNumber> ParseArabic(std::string_view text)
{
    ParsedNumber number;
    std::vector<size_t> runs{0};
    std::vector<size_t> bytesAfterRun;  // where the text stands after each run
    size_t at = 0;
    int value = 0;
    while (at < text.size()) {
        if (const int bytes = DigitAt(text.substr(at), &value)) {
            ++runs.back();
            at += static_cast<size_t>(bytes);
            continue;
        }
        const int comma = MatchAt(text.substr(at), W().commas);
        if (comma < 0 || runs.back() == 0) break;
        bytesAfterRun.push_back(at);
        at += W().commas[static_cast<size_t>(comma)].size();
        runs.push_back(0);
    }
    if (runs.front() == 0) return std::nullopt;
    bytesAfterRun.push_back(at);
    bool regular = runs.size() > 1 && runs.front() <= 3 && runs.back() == 3;
    for (size_t i = 1; i < runs.size(); ++i) regular = regular && runs[i] == 3;
    const size_t used = regular ? runs.size() : 1;
    size_t pos = 0;
    for (size_t r = 0; r < used; ++r) {
        if (r > 0) {
            number.commasBefore.push_back(number.integer.size());
            pos += W().commas[static_cast<size_t>(MatchAt(text.substr(pos), W().commas))].size();
        }
        for (size_t d = 0; d < runs[r]; ++d) {
            pos += static_cast<size_t>(DigitAt(text.substr(pos), &value));
            number.integer += static_cast<char>('0' + value);
        }
    }
    number.leadingZero = number.integer.front() == '0';
    // A decimal point counts only with a digit after it.
    if (const int point = MatchAt(text.substr(pos), W().points); point >= 0) {
        size_t after = pos + W().points[static_cast<size_t>(point)].size();
        while (const int bytes = after < text.size() ? DigitAt(text.substr(after), &value) : 0) {
            number.decimals += static_cast<char>('0' + value);
            after += static_cast<size_t>(bytes);
        }
        if (!number.decimals.empty()) {
            number.hasPoint = true;
            pos = after;
        }
    }
    number.bytes = pos;
    return number;
}

int KanjiDigitValue(std::string_view text, int& bytes) noexcept
{
    const int i = MatchAt(text, W().kanji);
    if (i < 0) return -1;
    bytes = static_cast<int>(W().kanji[static_cast<size_t>(i)].size());
    return i < 9 ? i + 1 : 0;
}

// Kanji numerals: place words (三千五百万) or digits in a row (二〇二六).
std::optional<ParsedNumber> ParseKanji(std::string_view text, bool& malformed)
{
    malformed = false;
    std::array<long, 5> groups{};
    int lastGroup = 5;        // group words must fall
    long section = 0;
    int lastPlace = 4;        // places must fall inside a section: 3 千, 2 百, 1 十
    std::string pending;      // digits not yet placed
    bool placed = false;
    size_t at = 0;
    while (at < text.size()) {
        const std::string_view rest = text.substr(at);
        int bytes = 0;
        if (const int digit = KanjiDigitValue(rest, bytes); digit >= 0) {
            pending += static_cast<char>('0' + digit);
            at += static_cast<size_t>(bytes);
            continue;
        }
        if (const int place = MatchAt(rest, W().places); place >= 0) {
            const int magnitude = place + 1;
            if (pending.size() > 1 || magnitude >= lastPlace) { malformed = true; return std::nullopt; }
            static constexpr long kPlaceValue[] = {10, 100, 1000};
            section += (pending.empty() ? 1 : pending[0] - '0') * kPlaceValue[place];
            pending.clear();
            lastPlace = magnitude;
            placed = true;
            at += W().places[static_cast<size_t>(place)].size();
            continue;
        }
        if (const int group = MatchAt(rest, W().groupKanji); group >= 0) {
            const int index = group + 1;
            if (index >= lastGroup || (section == 0 && pending.empty()) || pending.size() > (section ? 1u : 4u)) {
                malformed = true;
                return std::nullopt;
            }
            groups[static_cast<size_t>(index)] = section + (pending.empty() ? 0 : std::stol(pending));
            section = 0;
            pending.clear();
            lastPlace = 4;
            lastGroup = index;
            placed = true;
            at += W().groupKanji[static_cast<size_t>(group)].size();
            continue;
        }
        break;
    }
    if (at == 0) return std::nullopt;
    ParsedNumber number;
    number.kanji = true;
    if (!placed) {
        number.integer = pending;  // digits in a row, any length
    } else {
        if (pending.size() > (section ? 1u : 4u)) { malformed = true; return std::nullopt; }
        groups[0] = section + (pending.empty() ? 0 : std::stol(pending));
        int top = 4;
        while (top > 0 && groups[static_cast<size_t>(top)] == 0) --top;
        number.integer = std::to_string(groups[static_cast<size_t>(top)]);
        for (int g = top - 1; g >= 0; --g) {
            std::string part = std::to_string(groups[static_cast<size_t>(g)]);
            number.integer += std::string(4 - part.size(), '0') + part;
        }
    }
    number.leadingZero = number.integer.size() > 1 && number.integer.front() == '0';
    // Kanji decimals are written with "・" (〇・五); after any other number it lists (五・一五).
    const bool dotAfterZero = number.integer == "0" && text.substr(at).starts_with(W().kanjiPoint);
    const int point = dotAfterZero ? 0 : MatchAt(text.substr(at), W().points);
    if (point >= 0) {
        size_t after = at + (dotAfterZero ? W().kanjiPoint : W().points[static_cast<size_t>(point)]).size();
        int bytes = 0;
        int digit = 0;
        while (after < text.size() && (digit = KanjiDigitValue(text.substr(after), bytes)) >= 0) {
            number.decimals += static_cast<char>('0' + digit);
            after += static_cast<size_t>(bytes);
        }
        if (!number.decimals.empty()) {
            number.hasPoint = true;
            at = after;
        }
    }
    number.bytes = at;
    return number;
}

std::string_view Window(const char* text, int window) noexcept
{
    if (!text || window <= 0) return {};
    const std::string_view view(text, static_cast<size_t>(window));
    return view.substr(0, std::min(view.find('\0'), view.size()));
}

}  // namespace

std::string PickCounterReading(int value, int row)
{
    if (value < 0 || value > 10 || row < 0 || row >= kCounterRowCount) return {};
    return Table()[static_cast<size_t>(row)][static_cast<size_t>(value)];
}

int JoinReading(std::string& out, size_t capacity, std::string_view stem, std::string_view suffix)
{
    std::string joined = WithoutAccents(stem);
    if (!suffix.empty() && suffix.front() == kAccentMark) {
        suffix.remove_prefix(1);
        if (!joined.empty()) {
            const BYTE last = static_cast<BYTE>(joined.back());
            const bool before = last == kProlonged || last == kSyllabicN || last == kSmallTsu;
            joined.insert(before ? joined.size() - 1 : joined.size(), 1, kAccentMark);
        } else {
            joined += kAccentMark;
        }
    }
    joined += suffix;
    if (joined.size() + 1 > capacity) return -1;
    out = std::move(joined);
    return 0;
}

int CountMorae(std::string_view reading) noexcept
{
    return static_cast<int>(std::count_if(reading.begin(), reading.end(), [](char c) { return IsMora(static_cast<BYTE>(c)); }));
}

AccentShape AccentClass(std::string_view reading) noexcept
{
    AccentShape shape;
    shape.morae = CountMorae(reading);
    const size_t mark = reading.find(kAccentMark);
    if (mark == std::string_view::npos) return shape;
    const int before = CountMorae(reading.substr(0, mark));
    shape.accentClass = before <= 1 ? 1 : before >= shape.morae ? 3 : 2;
    return shape;
}

std::string MoveAccentToHead(std::string_view reading)
{
    if (!reading.empty() && reading.front() == kAccentMark) return std::string(reading);
    return std::string(1, kAccentMark) + WithoutAccents(reading);
}

int ReadGroup(std::string& out, size_t capacity, std::string_view digits, const GroupContext& context)
{
    const size_t n = digits.size();
    if (n == 0 || n > 4 || digits.find_first_not_of("0123456789") != std::string_view::npos) return -1;
    const int v = std::stoi(std::string(digits));
    auto digitAt = [&](size_t fromRight) { return n > fromRight ? digits[n - 1 - fromRight] - '0' : 0; };
    const std::string_view counter = context.lowest ? context.counter : std::string_view();
    // Step 5: a counter of flag bit 1 keeps its accent only after some values.
    std::string counterReading(counter);
    if (context.counterFlags & 2) {
        const int lastTwo = v % 100;
        const bool keeps = (lastTwo % 10 == 0 || (lastTwo >= 10 && lastTwo <= 19)) && v % 1000 != 0 && v % 1000 != 100;
        if (!keeps) counterReading = WithoutAccents(counterReading);
    }
    std::string group;
    auto add = [&](std::string_view prefix, std::string_view word) {
        std::string piece;
        if (JoinReading(piece, kNumberPieceBytes, prefix, word) != 0) return false;
        group += prefix.empty() ? std::string(word) : piece;
        return Fits(group);
    };
    // The group word and the counter after the group so far, each joined onto it.
    auto finish = [&](std::string_view groupWord, std::string_view counterWord) {
        for (const std::string_view suffix : {groupWord, counterWord}) {
            if (suffix.empty()) continue;
            std::string joined;
            if (JoinReading(joined, kNumberPieceBytes, group, suffix) != 0) return -1;
            group = std::move(joined);
        }
        if (group.size() + 1 > capacity) return -1;
        out = std::move(group);
        return 0;
    };

    if (const int d = digitAt(3); n == 4 && d != 0) {
        if (!add(d == 1 ? "" : PickCounterReading(d, kRowThousands), d == 3 ? W().thousandAfter3 : W().thousand)) return -1;
        if (v % 1000 == 0) return finish(context.groupWord, counterReading);
    }
    if (const int d = digitAt(2); n >= 3 && d != 0) {
        if (!add(d == 1 ? "" : PickCounterReading(d, kRowHundreds), W().hundreds[static_cast<size_t>(d)])) return -1;
        if (v % 100 == 0) return finish(context.groupWord, counterReading);
    }
    const int ones = digitAt(0);
    if (const int d = digitAt(1); n >= 2 && d != 0) {
        const std::string tensDigit = d == 1 ? "" : PickCounterReading(d, kRowTens);
        const bool follows = !context.groupWord.empty() || !counterReading.empty();
        if (ones == 0 && follows) {
            const int row = !counterReading.empty() ? context.counterRow : context.higherRow;
            const bool moves = d != 1 && !(!counterReading.empty() && (context.counterFlags & 1));
            std::string groupWord(context.groupWord);
            std::string counterWord = counterReading;
            if (moves && CountMorae(groupWord) == 2) groupWord = MoveAccentToHead(groupWord);
            else if (moves && CountMorae(counterWord) == 2) counterWord = MoveAccentToHead(counterWord);
            if (!add(tensDigit, PickCounterReading(10, row))) return -1;
            return finish(groupWord, counterWord);
        }
        std::string_view tens = W().ten;
        if (d == 1) tens = (ones == 0 || ones == 3 || ones == 5) && !follows ? W().tenFalling : W().ten;
        else if (d == 5 || d == 6 || d == 8) tens = ones == 0 ? W().tenFalling : W().ten;
        else tens = W().tenFallBefore;
        if (!add(tensDigit, tens)) return -1;
        if (ones == 0) return finish(context.groupWord, counterReading);
    }
    if (ones != 0) {
        const bool shortened = context.lowest && context.shortOnes && (ones == 2 || ones == 5);
        std::string piece = PickCounterReading(ones, shortened ? kRowTens : context.lowest ? context.counterRow : context.higherRow);
        for (const std::string_view suffix : {context.groupWord, std::string_view(counterReading)}) {
            if (suffix.empty()) continue;
            std::string joined;
            if (JoinReading(joined, kNumberPieceBytes, piece, suffix) != 0) return -1;
            piece = std::move(joined);
        }
        group += piece;
        if (!Fits(group)) return -1;
    }
    if (group.size() + 1 > capacity) return -1;
    out = std::move(group);
    return 0;
}

namespace {

// Digits written before a group or place kanji ("10万人", "3万2千人", "1万枚", "2千円"): one
// number, read as its kanji spelling would be, so that the counter after the last group is
// its counter and no digit before 千 is read as a number of its own. Null when the digits
// are followed by no such kanji or the spelling is no number.
std::optional<int> ReadMixedNumber(std::string_view view, size_t digitBytes, std::string& out, size_t capacity, int* counterLength)
{
    const std::string_view after = view.substr(digitBytes);
    if (MatchAt(after, W().groupKanji) < 0 && MatchAt(after, W().places) < 0) return std::nullopt;
    // The text with its digits as kanji digits, and where each of its bytes came from.
    std::string spelled;
    std::vector<size_t> origin;
    for (size_t at = 0; at < view.size();) {
        int value = 0;
        const int digitLength = DigitAt(view.substr(at), &value);
        const size_t bytes = digitLength > 0 ? static_cast<size_t>(digitLength) : platform::Cp932CharLength(view, at);
        const std::string_view piece = digitLength > 0 ? std::string_view(W().kanji[value == 0 ? 10 : static_cast<size_t>(value - 1)])
                                                       : view.substr(at, bytes);
        spelled += piece;
        origin.insert(origin.end(), piece.size(), at);
        at += bytes;
    }
    origin.push_back(view.size());
    bool malformed = false;
    const std::optional<ParsedNumber> number = ParseKanji(spelled, malformed);
    if (!number || origin[number->bytes] <= digitBytes) return std::nullopt;
    const int taken = ReadParsed(*number, view.substr(origin[number->bytes]), out, capacity, counterLength);
    if (taken <= 0) return taken;
    return taken - static_cast<int>(number->bytes) + static_cast<int>(origin[number->bytes]);
}

}  // namespace

int ReadNumber(const char* text, int window, std::string& out, size_t capacity, int* counterLength)
{
    const std::string_view view = Window(text, window);
    const std::optional<ParsedNumber> number = ParseArabic(view);
    if (!number) return kNumberMalformed;
    const bool digitsOnly = !number->hasPoint && number->commasBefore.empty() && number->decimals.empty();
    const std::optional<int> mixed = digitsOnly ? ReadMixedNumber(view, number->bytes, out, capacity, counterLength) : std::nullopt;
    const int taken = mixed ? *mixed : ReadParsed(*number, view.substr(number->bytes), out, capacity, counterLength);
    // Rule 4c: "～" between two numbers is "from ... to".
    const std::string_view after = taken > 0 ? view.substr(static_cast<size_t>(taken)) : std::string_view();
    if (after.starts_with(W().range) && DigitAt(after.substr(W().range.size()), nullptr) > 0) {
        if (out.size() + W().rangeReading.size() + 1 > capacity) return kNumberTooLong;
        out += W().rangeReading;
        return taken + static_cast<int>(W().range.size());
    }
    return taken;
}

int ReadKanjiNumber(const char* text, int window, std::string& out, size_t capacity, int* counterLength)
{
    const std::string_view view = Window(text, window);
    bool malformed = false;
    const std::optional<ParsedNumber> number = ParseKanji(view, malformed);
    if (!number) return kNumberMalformed;
    return ReadParsed(*number, view.substr(number->bytes), out, capacity, counterLength);
}

bool DayOfMonthWord(std::string_view text) noexcept
{
    bool malformed = false;
    const std::optional<ParsedNumber> number = DigitAt(text, nullptr) > 0 ? ParseArabic(text) : ParseKanji(text, malformed);
    if (!number || number->hasPoint || number->integer.empty() || number->integer.size() > 2) return false;
    const int value = std::stoi(number->integer);
    return value > 10 && value <= 31 && text.substr(number->bytes) == W().dayKanji;
}

bool DigitByDigitReading() noexcept { return g_digitByDigit.load(); }
void SetDigitByDigitReading(bool on) noexcept { g_digitByDigit.store(on); }

KanjiNumeral KanjiNumeralAt(std::string_view text) noexcept
{
    // Asked at nearly every character: the first two bytes of the numerals (the first one
    // of a numeral of one byte) rule out the rest, every other kanji among them.
    struct Starts {
        std::bitset<256> oneByte;
        std::bitset<0x10000> twoBytes;
    };
    static const Starts kStarts = [] {
        Starts starts;
        const auto take = [&starts](const auto& characters) {
            for (const std::string& c : characters) {
                if (c.size() == 1) starts.oneByte.set(static_cast<BYTE>(c[0]));
                if (c.size() >= 2) starts.twoBytes.set(static_cast<size_t>(static_cast<BYTE>(c[0])) << 8 | static_cast<BYTE>(c[1]));
            }
        };
        take(W().kanji);
        take(W().places);
        take(W().groupKanji);
        return starts;
    }();
    if (text.empty()) return KanjiNumeral::None;
    const bool mayStart = kStarts.oneByte.test(static_cast<BYTE>(text[0])) ||
                          (text.size() >= 2 && kStarts.twoBytes.test(static_cast<size_t>(static_cast<BYTE>(text[0])) << 8 | static_cast<BYTE>(text[1])));
    if (!mayStart) return KanjiNumeral::None;
    if (const int i = MatchAt(text, W().kanji); i >= 0) return i < 9 ? KanjiNumeral::Digit : KanjiNumeral::Zero;
    if (MatchAt(text, W().places) >= 0) return KanjiNumeral::Place;
    if (MatchAt(text, W().groupKanji) >= 0) return KanjiNumeral::GroupWord;
    return KanjiNumeral::None;
}

}  // namespace kelm::speech
