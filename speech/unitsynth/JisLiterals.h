// Internal to speech/unitsynth: the JIS X 0201 to JIS X 0208 table of printable ASCII, and
// a compile-time reader of UTF-8 literals into the internal code, so that the mora and
// half-width tables are written as text ("キャ", "KYA") and checked when compiling.
#pragma once

#include <array>
#include <stdexcept>
#include <string_view>

#include "speech/unitsynth/ReadingText.h"

namespace kelm::unitsynth::detail {

/// Bytes 0x20..0x7E as JIS X 0201 reads them ("\" is ￥, "~" is ￣), in full width.
constexpr std::array<JisChar, 95> kAsciiToJis = {
    0xA1A1, 0xA1AA, 0xA1C9, 0xA1F4, 0xA1F0, 0xA1F3, 0xA1F5, 0xA1C7,  //   ! " # $ % & '
    0xA1CA, 0xA1CB, 0xA1F6, 0xA1DC, 0xA1A4, 0xA1DD, 0xA1A5, 0xA1BF,  // ( ) * + , - . /
    0xA3B0, 0xA3B1, 0xA3B2, 0xA3B3, 0xA3B4, 0xA3B5, 0xA3B6, 0xA3B7,  // 0 1 2 3 4 5 6 7
    0xA3B8, 0xA3B9, 0xA1A7, 0xA1A8, 0xA1E3, 0xA1E1, 0xA1E4, 0xA1A9,  // 8 9 : ; < = > ?
    0xA1F7, 0xA3C1, 0xA3C2, 0xA3C3, 0xA3C4, 0xA3C5, 0xA3C6, 0xA3C7,  // @ A B C D E F G
    0xA3C8, 0xA3C9, 0xA3CA, 0xA3CB, 0xA3CC, 0xA3CD, 0xA3CE, 0xA3CF,  // H I J K L M N O
    0xA3D0, 0xA3D1, 0xA3D2, 0xA3D3, 0xA3D4, 0xA3D5, 0xA3D6, 0xA3D7,  // P Q R S T U V W
    0xA3D8, 0xA3D9, 0xA3DA, 0xA1CE, 0xA1EF, 0xA1CF, 0xA1B0, 0xA1B2,  // X Y Z [ \ ] ^ _
    0xA1C6, 0xA3E1, 0xA3E2, 0xA3E3, 0xA3E4, 0xA3E5, 0xA3E6, 0xA3E7,  // ` a b c d e f g
    0xA3E8, 0xA3E9, 0xA3EA, 0xA3EB, 0xA3EC, 0xA3ED, 0xA3EE, 0xA3EF,  // h i j k l m n o
    0xA3F0, 0xA3F1, 0xA3F2, 0xA3F3, 0xA3F4, 0xA3F5, 0xA3F6, 0xA3F7,  // p q r s t u v w
    0xA3F8, 0xA3F9, 0xA3FA, 0xA1D0, 0xA1C3, 0xA1D1, 0xA1B1,          // x y z { | } ~
};

/// The internal code of one character of a UTF-8 literal: printable ASCII through the
/// table above, katakana, and the few marks the tables need. Anything else stops the
/// compilation.
constexpr JisChar JisOfCodePoint(char32_t code)
{
    if (code >= 0x20 && code <= 0x7E) return kAsciiToJis[code - 0x20];
    if (code >= U'ァ' && code <= U'ヶ') return static_cast<JisChar>(0xA5A1 + (code - U'ァ'));
    switch (code) {
    case U'、': return jis::kIdeographicComma;
    case U'。': return jis::kFullStop;
    case U'・': return jis::kMiddleDot;
    case U'「': return 0xA1D6;
    case U'」': return 0xA1D7;
    case U'ー': return 0xA1BC;
    case U'−': return 0xA1DD;
    case U'゜': return 0xA1AC;
    case U'＆': return 0xA1F5;
    case U'％': return 0xA1F3;
    default: throw std::logic_error("no internal code for this character");
    }
}

/// Calls `take(JisChar)` for each character of a UTF-8 literal.
template <class Take>
constexpr void ForEachJisChar(std::u8string_view text, Take&& take)
{
    for (size_t i = 0; i < text.size();) {
        const char8_t lead = text[i];
        char32_t code = lead;
        size_t length = 1;
        if (lead >= 0xE0) {
            code = lead & 0x0F;
            length = 3;
        } else if (lead >= 0xC0) {
            code = lead & 0x1F;
            length = 2;
        }
        for (size_t k = 1; k < length; ++k) code = code << 6 | (text[i + k] & 0x3F);
        take(JisOfCodePoint(code));
        i += length;
    }
}

/// The internal code of a literal of exactly one character.
consteval JisChar Jis(std::u8string_view text)
{
    JisChar result = 0;
    int count = 0;
    ForEachJisChar(text, [&](JisChar ch) {
        result = ch;
        ++count;
    });
    if (count != 1) throw std::logic_error("one character expected");
    return result;
}

}  // namespace kelm::unitsynth::detail
