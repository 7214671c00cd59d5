/*
 * Sorts CP932 characters into the numeric classes that the detailed reading compares, and supplies
 * the spoken label of a class that has one. Single bytes and double-byte codes are classified by
 * separate functions, and whatever no range claims falls into a catch-all class. A single byte can
 * also be turned into its double-byte code, which lets ASCII symbols be looked up in the kanji
 * list. Nothing here keeps state between calls.
 */
#include "imeaid/detail/CharClass.h"

#include "platform/CodePage.h"

namespace kelm::imeaid {

int ClassOfByte(BYTE value) noexcept
{
    if (value >= '0' && value <= '9') return kClassDigit;
    if (value >= 'A' && value <= 'Z') return kClassUpper;
    if (value >= 'a' && value <= 'z') return kClassLower;
    if (value >= 0xA1 && value <= 0xDF) return kClassHalfKatakana;
    return kClassOtherByte;
}

int ClassOfCode(uint16_t code) noexcept
{
    // Full-width Latin as the code page lays it out: ０-９ 824F-8258, Ａ-Ｚ 8260-8279,
    // ａ-ｚ 8281-829A.
    if (code >= 0x824F && code <= 0x8258) return kClassWideDigit;
    if (code >= 0x8260 && code <= 0x8279) return kClassWideUpper;
    if (code >= 0x8281 && code <= 0x829A) return kClassWideLower;
    if (code == kLongVowelMark) return kClassLongVowel;
    // 0x7F is never a CP932 trail byte, so the katakana block has a gap at 0x837F.
    if (code >= 0x8340 && code <= 0x8396 && code != 0x837F) return kClassKatakana;
    if (code >= 0x829F && code <= 0x82F1) return kClassHiragana;
    return kClassOtherWide;
}

std::string_view ClassLabel(int classCode) noexcept
{
    switch (classCode) {
    case kClassDigit: return "\x94\xBC\x8A\x70\x90\x94\x8E\x9A";                  // 半角数字
    case kClassUpper: return "\x94\xBC\x8A\x70\x91\xE5\x95\xB6\x8E\x9A";          // 半角大文字
    case kClassLower: return "\x94\xBC\x8A\x70\x8F\xAC\x95\xB6\x8E\x9A";          // 半角小文字
    case kClassHalfKatakana: return "\x94\xBC\x8A\x70\x83\x4A\x83\x5E\x83\x4A\x83\x69";  // 半角カタカナ
    case kClassWideDigit: return "\x90\x94\x8E\x9A";                              // 数字
    case kClassWideUpper: return "\x91\xE5\x95\xB6\x8E\x9A";                      // 大文字
    case kClassWideLower: return "\x8F\xAC\x95\xB6\x8E\x9A";                      // 小文字
    case kClassKatakana: return "\x83\x4A\x83\x5E\x83\x4A\x83\x69";               // カタカナ
    case kClassHiragana: return "\x82\xD0\x82\xE7\x82\xAA\x82\xC8";               // ひらがな
    // RunValues clears the long-vowel mark everywhere but at the start of the text, so this label
    // is heard for the mark only when a longer text begins with it.
    case kClassOtherWide:
    case kClassLongVowel: return "\x91\x53\x8A\x70";                              // 全角
    default: return {};
    }
}

uint16_t FullWidthCodeOfByte(BYTE value) noexcept
{
    char16_t wide = 0;
    if (value == ' ') wide = u'\u3000';
    else if (value >= 0x21 && value <= 0x7E) wide = static_cast<char16_t>(0xFF01 + (value - 0x21));
    else if (value >= 0xA1 && value <= 0xDF) {
        // Half-width katakana and marks (U+FF61-U+FF9F) have no arithmetic full-width form.
        static constexpr char16_t kWide[] =
            u"。「」、・ヲァィゥェォャュョッーアイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワン゛゜";
        // The table follows byte order from 0xA1: 0xB1 gives index 16, ア.
        wide = kWide[value - 0xA1];
    }
    if (wide == 0) return 0;
    const char16_t source[2] = {wide, 0};
    char bytes[4] = {};
    BOOL usedDefault = FALSE;
    const int length = WideCharToMultiByte(932, 0, source, 1, bytes, sizeof bytes, nullptr, &usedDefault);
    if (length != 2 || usedDefault) return 0;
    // The BYTE casts stop a signed char from sign-extending into the upper byte. 'A' becomes
    // U+FF21, then bytes 82 60, and so 0x8260.
    return static_cast<uint16_t>(static_cast<BYTE>(bytes[0]) << 8 | static_cast<BYTE>(bytes[1]));
}

}  // namespace kelm::imeaid
