// The character classes of the detailed reading: one code per CP932 character, decided in
// a fixed order (digit, upper case, lower case, the long-vowel mark, katakana, hiragana,
// anything else), and the label a listener hears before a run of one class.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/WinTypes.h"

namespace kelm::imeaid {

/// Class codes; the values are the ones the run rule and the word forms compare.
enum CharClassCode : int {
    kClassNone = 0,             ///< not a class: a byte that continues a run
    kClassDigit = 1,            ///< single-byte digit
    kClassUpper = 2,            ///< single-byte upper-case letter
    kClassLower = 3,            ///< single-byte lower-case letter
    kClassHalfKatakana = 4,     ///< half-width katakana and punctuation, 0xA1-0xDF
    kClassOtherByte = 5,        ///< any other single byte
    kClassWideDigit = 11,       ///< full-width digit
    kClassWideUpper = 12,       ///< full-width upper-case letter
    kClassWideLower = 13,       ///< full-width lower-case letter
    kClassKatakana = 14,        ///< 0x8340-0x8396 but 0x837F
    kClassHiragana = 15,        ///< 0x829F-0x82F1
    kClassOtherWide = 16,       ///< any other double-byte code (kanji, symbols)
    kClassLongVowel = 17,       ///< the long-vowel mark 0x815B
    kClassHiraganaAfterWide = 18,  ///< given by the run rule only: hiragana after class 16
};

inline constexpr uint16_t kLongVowelMark = 0x815B;

/// The class of a single byte.
int ClassOfByte(BYTE value) noexcept;
/// The class of a double-byte character given as lead * 256 + trail. Codes CP932 leaves
/// unassigned fall to class 16 like any other double-byte code.
int ClassOfCode(uint16_t code) noexcept;

/// The CP932 label of a class ("半角数字"...); empty for 0, 5 and 18 and unknown codes.
std::string_view ClassLabel(int classCode) noexcept;

/// The full-width (double-byte) code of a single byte: printable ASCII and the space to
/// their full-width forms as the code page converts them (so "'" is FA 56), half-width
/// katakana and marks to full-width ones; 0 when the byte has none.
uint16_t FullWidthCodeOfByte(BYTE value) noexcept;

}  // namespace kelm::imeaid
