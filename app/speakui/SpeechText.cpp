/*
 * Turns texts into a form fit to be read aloud: fills in format strings, rewords menu items,
 * strips access marks and cuts long text to size. The functions hold no shared state and need no
 * order of calls; each works only from its arguments. Those that replace, count, reword or split
 * step through the text with Cp932CharLength, so a double-byte character stays whole. The format
 * filler and the scan for access marks go byte by byte instead, which works because "%" and "&"
 * lie below 0x40, where CP932 trail bytes begin. FormatOne does the printing for both
 * FormatChecked and JoinArguments.
 */
#include "app/speakui/SpeechText.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/CodePage.h"

namespace kelm::speakui {

namespace {

/// A good place to end a piece after: a blank or a punctuation mark, single-byte or the
/// full-width blank and marks of CP932 (0x8140 to 0x8149).
bool IsBreakAfter(std::string_view text, size_t index, size_t length)
{
    if (length == 1) return std::strchr(" \t,.;:!?)", text[index]) != nullptr;
    const auto lead = static_cast<unsigned char>(text[index]);
    const auto trail = static_cast<unsigned char>(text[index + 1]);
    return lead == 0x81 && trail >= 0x40 && trail <= 0x49;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Runs snprintf twice, first without a buffer to learn the length, then into a string with one
// byte more for the terminator, which the last resize drops. The compiler cannot check a spec
// built at run time, so the caller must pair the conversion with the type of the value. A failed
// or empty conversion gives an empty string.
template <typename Value>
std::string FormatOne(const std::string& spec, Value value)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int length = std::snprintf(nullptr, 0, spec.c_str(), value);
    if (length <= 0) return {};
    std::string out(static_cast<size_t>(length) + 1, '\0');
    std::snprintf(out.data(), out.size(), spec.c_str(), value);
#pragma GCC diagnostic pop
    out.resize(static_cast<size_t>(length));
    return out;
}

}  // namespace

void ReplaceAtCharacters(std::string& text, std::string_view from, std::string_view to)
{
    // An empty `from` would match everywhere without moving `i`, and the loop would never end.
    if (from.empty()) return;
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        // Compared only where a character begins: a search for the byte 0x5C passes over the pair
        // 0x95 0x5C. The replacement goes to `out` and is not searched again, so `to` may contain
        // `from`.
        if (std::string_view(text).substr(i, from.size()) == from) {
            out += to;
            i += from.size();
            continue;
        }
        const size_t length = platform::Cp932CharLength(text, i);
        out.append(text, i, length);
        i += length;
    }
    text = std::move(out);
}

size_t Cp932CharacterCount(std::string_view text) noexcept
{
    size_t count = 0;
    for (size_t i = 0; i < text.size(); i += platform::Cp932CharLength(text, i)) ++count;
    return count;
}

size_t Cp932ByteOfCharacter(std::string_view text, size_t index) noexcept
{
    size_t i = 0;
    for (; i < text.size() && index > 0; --index) i += platform::Cp932CharLength(text, i);
    // The last step may go past the end if the text stops inside a character, hence the limit. For
    // a double-byte character followed by "A", index 1 gives 2 and index 5 gives 3.
    return std::min(i, text.size());
}

std::string RewordMenuText(std::string_view cp932)
{
    std::string words;
    // Enough for the longest result: a tab doubles to two bytes, and the ending adds ", " and a
    // mnemonic of at most two bytes.
    words.reserve(cp932.size() * 2 + 4);
    std::string_view mnemonic;
    bool closed = false;  // a ")" came: the mnemonic stands in the text, as in "File(F)"
    size_t i = 0;
    while (i < cp932.size()) {
        const size_t length = platform::Cp932CharLength(cp932, i);
        const std::string_view character = cp932.substr(i, length);
        i += length;
        if (character == "\t") {
            words += ", ";
        } else if (character == "&") {
            if (i < cp932.size() && cp932[i] == '&') {
                words += '&';
                ++i;
            } else if (i < cp932.size()) {
                // `i` stays put, so the next turn still adds this character to the words.
                // "&Open...\tCtrl+O" becomes "Open, Ctrl+O, O". A later "&" replaces the mnemonic,
                // and one at the very end is dropped.
                mnemonic = cp932.substr(i, platform::Cp932CharLength(cp932, i));
            }
        } else if (character == ")") {
            closed = true;
        } else if (character != ".") {
            words += character;
        }
    }
    if (!closed && !mnemonic.empty()) {
        words += ", ";
        words += mnemonic;
    }
    return words;
}

std::vector<std::string> SplitForVoice(std::string_view cp932, size_t maxBytes)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < cp932.size()) {
        while (start < cp932.size() && IsBlank(cp932[start])) ++start;
        if (start >= cp932.size()) break;
        const std::string_view rest = cp932.substr(start);
        if (rest.size() <= maxBytes) {
            pieces.emplace_back(rest);
            break;
        }
        // With maxBytes 10, "Hello, world" has its last break end at 7, past the half of 5, and
        // gives "Hello, " and "world". In "Hi, abcdefghijk" the break ends at 4, so the cut falls
        // at 10: "Hi, abcdef" and "ghijk".
        size_t fits = 0;      // whole characters within maxBytes
        size_t breakEnd = 0;  // end of the last break mark within them
        while (fits < rest.size()) {
            const size_t length = platform::Cp932CharLength(rest, fits);
            if (fits + length > maxBytes) break;
            if (IsBreakAfter(rest, fits, length)) breakEnd = fits + length;
            fits += length;
        }
        // A break early in the piece would leave many short pieces: cut at the last
        // character then.
        const size_t end = breakEnd > maxBytes / 2 ? breakEnd : (fits ? fits : platform::Cp932CharLength(rest, 0));
        // `end` covers at least one character, even one wider than maxBytes, so `start` moves on
        // and the loop ends.
        pieces.emplace_back(rest.substr(0, end));
        start += end;
    }
    return pieces;
}

std::optional<std::string> FormatChecked(std::string_view format, std::span<const FormatArgument> arguments)
{
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        const size_t begin = i++;
        if (i < format.size() && format[i] == '%') {
            out += '%';
            continue;
        }
        while (i < format.size() && std::strchr("-+ #0", format[i])) ++i;
        while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
        if (i < format.size() && format[i] == '.') {
            ++i;
            while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
        }
        // Marks the end of the part kept as written; the length modifiers after it are skipped.
        // "%05ld" with 42 keeps "%05", is printed as "%05lld" and gives "00042".
        const size_t modifiers = i;
        while (i < format.size() && std::strchr("hlLqjzt", format[i])) ++i;
        // The format broke off inside a conversion, or no argument is left for it.
        if (i >= format.size() || next >= arguments.size()) return std::nullopt;
        // The flags, width and precision as written; the length modifier is the one the
        // argument's stored kind needs.
        const std::string head(format.substr(begin, modifiers - begin));
        const char conversion = format[i];
        const FormatArgument& argument = arguments[next++];
        if (std::strchr("diouxXc", conversion)) {
            // printf takes %c as an int, so the stored 64-bit value is narrowed and no "ll" is
            // added.
            if (conversion == 'c') {
                if (std::holds_alternative<long long>(argument))
                    out += FormatOne(head + "c", static_cast<int>(std::get<long long>(argument)));
                else if (std::holds_alternative<unsigned long long>(argument))
                    out += FormatOne(head + "c", static_cast<int>(std::get<unsigned long long>(argument)));
                else
                    return std::nullopt;
            } else if (std::holds_alternative<long long>(argument)) {
                out += FormatOne(head + "ll" + conversion, std::get<long long>(argument));
            } else if (std::holds_alternative<unsigned long long>(argument)) {
                out += FormatOne(head + "ll" + conversion, std::get<unsigned long long>(argument));
            } else {
                return std::nullopt;
            }
        } else if (std::strchr("eEfFgGaA", conversion)) {
            // Kinds are not converted into one another: an integer given for %f is refused.
            if (!std::holds_alternative<double>(argument)) return std::nullopt;
            out += FormatOne(head + conversion, std::get<double>(argument));
        } else if (conversion == 's') {
            if (!std::holds_alternative<std::string>(argument)) return std::nullopt;
            out += FormatOne(head + 's', std::get<std::string>(argument).c_str());
        } else {
            return std::nullopt;  // "*", %n, %p or an unknown conversion
        }
    }
    // Arguments left over refuse the whole text too, as with "%d" and two numbers.
    if (next != arguments.size()) return std::nullopt;
    return out;
}

std::string JoinArguments(std::span<const FormatArgument> arguments)
{
    std::string out;
    for (const FormatArgument& argument : arguments) {
        // The blank depends on what is already in `out`, so an empty first text leaves none: ""
        // and 5 give "5".
        if (!out.empty()) out += ' ';
        if (const auto* text = std::get_if<std::string>(&argument))
            out += *text;
        else if (const auto* number = std::get_if<long long>(&argument))
            out += std::to_string(*number);
        else if (const auto* count = std::get_if<unsigned long long>(&argument))
            out += std::to_string(*count);
        else
            out += FormatOne("%g", std::get<double>(argument));
    }
    return out;
}

std::string WithoutAccessMarks(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Steps over the mark and adds the next byte unexamined, which is how "&&" leaves one "&".
        // An "&" that ends the text stays, unlike in RewordMenuText.
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

}  // namespace kelm::speakui
