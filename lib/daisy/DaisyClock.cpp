#include "lib/daisy/DaisyClock.h"

#include <string>

#include "lib/book/CKELMMLString.h"

namespace kelm::daisy {

namespace {

constexpr bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool IsBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Number of digits at text[at...].
size_t DigitRun(std::string_view text, size_t at) noexcept
{
    size_t end = at;
    while (end < text.size() && IsDigit(text[end])) ++end;
    return end - at;
}

// A field of one or two digits below 60 at text[at]; its length, 0 when there is none.
size_t SexagesimalField(std::string_view text, size_t at) noexcept
{
    const size_t digits = DigitRun(text, at);
    if (digits == 0 || digits > 2) return 0;
    const int value = digits == 1 ? text[at] - '0' : (text[at] - '0') * 10 + (text[at + 1] - '0');
    return value < 60 ? digits : 0;
}

// An optional ".d..." at text[at]; its length, or npos for a "." without digits.
size_t Fraction(std::string_view text, size_t at) noexcept
{
    if (at >= text.size() || text[at] != '.') return 0;
    const size_t digits = DigitRun(text, at + 1);
    return digits == 0 ? std::string_view::npos : digits + 1;
}

// True when the whole of `value` (no blanks, no "npt=") has the form of a clock value.
bool HasClockForm(std::string_view value) noexcept
{
    const size_t colons = value.find(':') == std::string_view::npos ? 0
                          : value.find(':', value.find(':') + 1) == std::string_view::npos ? 1
                                                                                           : 2;
    size_t pos = 0;
    if (colons == 0) {
        pos = DigitRun(value, 0);
        if (pos == 0) return false;
        const size_t fraction = Fraction(value, pos);
        if (fraction == std::string_view::npos) return false;
        const std::string_view unit = value.substr(pos + fraction);
        return unit.empty() || unit == "h" || unit == "min" || unit == "s" || unit == "ms";
    }
    if (colons == 2) {
        pos = DigitRun(value, 0);
        if (pos == 0 || value[pos] != ':') return false;
        ++pos;
    }
    // mm:ss, or what follows the hours
    const size_t minutes = SexagesimalField(value, pos);
    if (minutes == 0 || pos + minutes >= value.size() || value[pos + minutes] != ':') return false;
    pos += minutes + 1;
    const size_t seconds = SexagesimalField(value, pos);
    if (seconds == 0) return false;
    pos += seconds;
    const size_t fraction = Fraction(value, pos);
    return fraction != std::string_view::npos && pos + fraction == value.size();
}

}  // namespace

bool ParseClockValue(std::string_view text, DWORD* ms)
{
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    if (text.starts_with("npt=")) text.remove_prefix(4);
    if (!HasClockForm(text)) return false;
    // The form is checked; the one conversion of the XML layer gives the value, so every
    // reader cuts fractions the same way. It saturates at 0xFFFFFFFF, which no time may be.
    const std::string value(text);
    const DWORD converted = CKELMMLString::ConvertTimeString(value.c_str());
    if (converted == 0xFFFFFFFFu) return false;
    if (ms) *ms = converted;
    return true;
}

}  // namespace kelm::daisy
