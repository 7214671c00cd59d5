// Entry rules of dictionary lines: part-of-speech byte, kind character, reading split.
#include "speech/textanalysis/DictEntry.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/CodePage.h"

namespace kelm::speech {

// Turns entry text into readings and back, and checks the result. SplitEntry, NextReading and
// ReadingAt cut at the separator and hand each piece to ReadingOf, so a piece decodes alike
// whichever of them is used. They accept malformed pieces without complaint; refusing those is the
// job of ReadingFault and EntryFault. Nothing is kept between calls, and a reading's text points
// into the caller's entry, which must outlive it.
char KindCharacter(int value, bool counterRow) noexcept
{
    if (value < 0) return 0;
    if (value <= 9) return static_cast<char>('0' + value);
    if (value <= kKindMax) return static_cast<char>('A' + value - 10);
    // Row 16 becomes "G" and row 22 "M"; without `counterRow` the same values fall through to 0.
    if (counterRow && value <= kCounterRowMax) return static_cast<char>('A' + value - 10);
    return 0;
}

int KindValue(char kindChar) noexcept
{
    if (kindChar >= '0' && kindChar <= '9') return kindChar - '0';
    if (kindChar >= 'A' && kindChar <= 'F') return kindChar - 'A' + 10;
    return -1;
}

int CounterRowValue(char kindChar) noexcept
{
    // The upper bound works out as "M" ('A' + 22 - 10). Digits are left to KindValue.
    if (kindChar >= 'A' && kindChar <= 'A' + kCounterRowMax - 10) return kindChar - 'A' + 10;
    return KindValue(kindChar);
}

bool IsCounterHeadword(std::string_view headword) noexcept
{
    return !headword.empty() && (headword[0] == kCounterAfterMarker || headword[0] == kCounterBeforeMarker);
}

int ReadingKindOf(const DictReading& reading, std::string_view headword) noexcept
{
    const int value = IsCounterHeadword(headword) ? CounterRowValue(reading.kindChar) : KindValue(reading.kindChar);
    // The same character can decode differently by headword: "G" is row 16 under "$" or "#", but
    // 0x47 & 0x0F = 7 under a plain headword.
    return value >= 0 ? value : reading.kindChar & 0x0F;
}

namespace {

DictReading ReadingOf(std::string_view part) noexcept
{
    DictReading reading;
    // Each size test guards one field, so an empty or one-byte piece keeps the zero defaults for
    // what it lacks.
    if (!part.empty()) reading.posByte = static_cast<BYTE>(part[0]);
    if (part.size() > 1) reading.kindChar = part[1];
    if (part.size() > 2) reading.text = part.substr(2);
    return reading;
}

}  // namespace

std::vector<DictReading> SplitEntry(std::string_view entry)
{
    std::vector<DictReading> readings;
    readings.reserve(static_cast<size_t>(ReadingCount(entry)));
    size_t start = 0;
    while (true) {
        const size_t bar = entry.find(kReadingSeparator, start);
        // Pushed before the test for the end, so an empty entry gives one blank reading and a
        // trailing "|" adds a blank last one. ReadingCount counts the same way.
        readings.push_back(ReadingOf(entry.substr(start, bar == std::string_view::npos ? entry.npos : bar - start)));
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    return readings;
}

int ReadingCount(std::string_view entry) noexcept
{
    // Eight bytes at a time: a single kanji's entry holds dozens of readings, and the count is
    // asked at every word found. A byte equal to the separator is a zero byte of `x`; the
    // high bit of each byte of `zero` is set exactly for those (no carry crosses a byte).
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    constexpr std::uint64_t kSeparators = kOnes * static_cast<BYTE>(kReadingSeparator);
    int count = 1;
    size_t at = 0;
    for (; at + 8 <= entry.size(); at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, entry.data() + at, 8);
        const std::uint64_t x = word ^ kSeparators;
        // A separator leaves 0x00 in `x`: 0x00 + 0x7F = 0x7F, inverted and masked 0x80. For 0x01
        // the sum is 0x80, and the mark comes out 0.
        const std::uint64_t zero = ~(((x & kLow7) + kLow7) | x) & ~kLow7;
        count += static_cast<int>(((zero >> 7) * kOnes) >> 56);  // the marks summed in the top byte
    }
    // The last zero to seven bytes, too few for a full word.
    for (; at < entry.size(); ++at) count += entry[at] == kReadingSeparator ? 1 : 0;
    return count;
}

DictReading NextReading(std::string_view entry, size_t& at) noexcept
{
    // After the last reading `at` is one past the end; without the clamp a further call would make
    // substr throw inside a noexcept function. It gives a blank reading instead.
    const size_t from = std::min(at, entry.size());
    const size_t bar = entry.find(kReadingSeparator, from);
    const size_t end = bar == std::string_view::npos ? entry.size() : bar;
    at = end + 1;
    return ReadingOf(entry.substr(from, end - from));
}

DictReading ReadingAt(std::string_view entry, int index) noexcept
{
    size_t start = 0;
    for (; index > 0; --index) {
        const size_t bar = entry.find(kReadingSeparator, start);
        // An index past the last reading gives a blank one. Each call searches from the front, so
        // NextReading is cheaper for a full walk.
        if (bar == std::string_view::npos) return {};
        start = bar + 1;
    }
    const size_t bar = entry.find(kReadingSeparator, start);
    return ReadingOf(entry.substr(start, bar == std::string_view::npos ? entry.npos : bar - start));
}

std::string FormatReading(BYTE code, int kind, std::string_view text, bool counterRow)
{
    std::string reading;
    reading += static_cast<char>(MakePosByte(code));
    // A kind out of range appends a zero byte here, which ReadingFault later reports as a missing
    // kind digit or row.
    reading += KindCharacter(kind, counterRow);
    reading += text;
    return reading;
}

std::string ReadingFault(const DictReading& reading, bool counterRow)
{
    // Bits 6 and 7 must be exactly 0x40, so an absent byte (0) and one with bit 7 set both fail.
    if ((reading.posByte & ~kPosCodeMask) != kPosByteBit) return "no part-of-speech byte";
    // Code 60 would make the byte a "|", which every reader takes for a separator.
    if (reading.posByte == kReadingSeparator) return "part-of-speech code 60 reads as a separator";
    const int value = counterRow ? CounterRowValue(reading.kindChar) : KindValue(reading.kindChar);
    if (value < 0) return counterRow ? "no counter row (0-9, A-M)" : "no kind digit (0-9, A-F)";
    for (const char c : reading.text) {
        if (c == '\n' || c == '\0') return "a line feed or zero byte in the reading";
        if (IsDBCSLeadByte(static_cast<BYTE>(c))) return "a double-byte character in the reading";
    }
    return {};
}

std::string EntryFault(std::string_view headword, std::string_view entry)
{
    // The headword alone decides whether rows "G"-"M" are accepted, for all its readings.
    const bool counter = IsCounterHeadword(headword);
    const std::vector<DictReading> readings = SplitEntry(entry);
    for (size_t i = 0; i < readings.size(); ++i) {
        if (std::string fault = ReadingFault(readings[i], counter); !fault.empty())
            return "reading " + std::to_string(i + 1) + ": " + fault;
    }
    return {};
}

}  // namespace kelm::speech
