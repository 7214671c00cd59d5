// Texts on their way to the voice: a long text cut into pieces the voice takes, and a
// translated format string filled in only when its conversions fit the arguments given.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/CString.h"

namespace kelm::speakui {

/// Cuts CP932 text into pieces of at most `maxBytes` bytes each, never inside a double-byte
/// character: each piece ends after the last blank or punctuation mark that fits in its
/// second half, else after the last character that fits. Blanks that would open a piece are dropped. Empty text
/// gives no piece.
std::vector<std::string> SplitForVoice(std::string_view cp932, size_t maxBytes);

/// Replaces every `from` that begins at a character boundary of CP932 `text` (never one
/// that begins on a trail byte).
void ReplaceAtCharacters(std::string& text, std::string_view from, std::string_view to);

/// A menu item's CP932 text as words: a tab becomes ", "; "&" is dropped and the character
/// after it (whole) is the mnemonic ("&&" is a plain "&"); ")" and "." are dropped; when no
/// ")" came and there is a mnemonic, ", " and the mnemonic end the text.
std::string RewordMenuText(std::string_view cp932);

/// A caption or label as it is read out: without the "&" that marks its access key ("&&" is
/// one "&"). No CP932 trail byte is an "&", so the text is scanned byte by byte.
std::string WithoutAccessMarks(std::string_view text);

/// The number of characters of CP932 `text` (a byte that is no character counts as one).
/// Every CP932 character is one UTF-16 unit, so this is also its length in UTF-16 units.
size_t Cp932CharacterCount(std::string_view text) noexcept;
/// The byte offset where character `index` of CP932 `text` begins; the text's size for an
/// index at or past its end.
size_t Cp932ByteOfCharacter(std::string_view text, size_t index) noexcept;

/// One argument of a format string, by kind: a signed or unsigned integer, a floating-point
/// number or a text (CP932).
using FormatArgument = std::variant<long long, unsigned long long, double, std::string>;

template <typename T>
FormatArgument MakeFormatArgument(const T& value)
{
    if constexpr (std::is_same_v<T, CString>)
        return std::string(static_cast<LPCSTR>(value));
    else if constexpr (std::is_pointer_v<T> && std::is_convertible_v<T, std::string_view>)
        return std::string(value ? std::string_view(value) : std::string_view());  // null: empty
    else if constexpr (std::is_convertible_v<T, std::string_view>)
        return std::string(std::string_view(value));
    else if constexpr (std::is_floating_point_v<T>)
        return static_cast<double>(value);
    else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>)
        return static_cast<long long>(value);
    else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
        return static_cast<unsigned long long>(value);
    else
        static_assert(sizeof(T) == 0, "a format argument is a number or a text");
}

/// `format` (printf's conversions: flags, width and precision as digits, the length
/// modifiers, d i u o x X c e E f F g G a A s and %%) filled in with `arguments`. Nothing
/// when a conversion does not fit its argument's kind (a text for %d, a number for %s), the
/// conversion is unknown or needs "*" or %n, or the counts differ.
std::optional<std::string> FormatChecked(std::string_view format, std::span<const FormatArgument> arguments);

/// The arguments alone as text, blanks between them (what is said when the format is bad).
std::string JoinArguments(std::span<const FormatArgument> arguments);

}  // namespace kelm::speakui
