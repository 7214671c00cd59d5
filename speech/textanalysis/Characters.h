// The characters of the text analysis: one reader that classifies each CP932 character and
// gives its half-width form, the key normaliser that makes text the full-width form in which
// dictionary headwords are stored, and the measures of runs of one kind of character.
//
// Rules:
// (1) A lead byte (0x81-0x9F, 0xE0-0xFC) followed by a byte other than NUL inside the text
//     is one double-byte character; anything else is one byte. A lead byte at the end or
//     before a NUL, 0x80, 0xA0 and 0xFD-0xFF are single bytes without a half-width form.
// (2) Classes: 0 single byte (ASCII but the space, half-width katakana, the bytes of (1));
//     1 space (0x20, 0x8140); 2 hiragana; 3 katakana (83 40-96); 4 symbol (lead 0x81);
//     5 full-width digit; 6 full-width Latin letter; 7 lead 0x84, or 0x83 outside the
//     katakana (Greek, Cyrillic, box drawing); 8 any other double-byte character (kanji).
//     Codes CP932 leaves unassigned among the digits, letters and katakana are class 8
//     (lead 0x82) or 7 (lead 0x83).
// (3) Half-width forms: full-width ASCII to ASCII (＼ to "\", ～ to "~", ＇ and ＂ also in
//     their NEC and IBM rows); hiragana and katakana to half-width katakana, voiced and
//     semi-voiced ones as two bytes with "ﾞ" or "ﾟ" (ヴ as "ｳﾞ"); 。「」、・ー to their
//     half-width forms. ヮ ヰ ヱ ヵ ヶ (and ゎ ゐ ゑ) and all of classes 7 and 8 have none.
// (4) Full-width forms of single bytes: ASCII to full-width ASCII, "\" to ＼ and "~" to ～
//     (what the system's text means by 0x5C and 0x7E), "'" and '"' to ＇ and ＂ as the
//     system's code page conversion writes them (FA 56, FA 57); half-width katakana and
//     marks to their full-width forms, "ﾞ" and "ﾟ" alone to ゛ and ゜; every other byte to
//     the full-width space.
// All functions are pure and never read past the length they are given (nor past a NUL).
#pragma once

#include <string>
#include <string_view>

#include "platform/WinTypes.h"

namespace kelm::speech {

/// Character classes of rule (2).
enum CharClass : int {
    kCharSingleByte = 0,
    kCharSpace = 1,
    kCharHiragana = 2,
    kCharKatakana = 3,
    kCharSymbol = 4,
    kCharDigit = 5,
    kCharLatin = 6,
    kCharGreekCyrillic = 7,
    kCharOther = 8,
};

/// Whether the two bytes of a double-byte character are a hiragana (ぁ .. ん), the class
/// ReadCharacter gives them.
inline constexpr bool IsHiraganaCode(BYTE lead, BYTE second) noexcept { return lead == 0x82 && second >= 0x9F && second <= 0xF1; }

/// Room ReadCharacter needs for a half-width form and its ending zero.
inline constexpr size_t kHalfWidthBytesMax = 3;
/// NormalizeKey stops before its output passes this many bytes.
inline constexpr size_t kKeyBytesMax = 239;

inline constexpr BYTE kHalfVoicedMark = 0xDE;      // ﾞ
inline constexpr BYTE kHalfSemiVoicedMark = 0xDF;  // ﾟ
inline constexpr BYTE kHalfProlongedMark = 0xB0;   // ｰ

/// Reads the character at the start of `text` (at most `length` bytes, stopping at a NUL):
/// sets its class and writes its half-width form, zero-terminated, into `halfWidth` (at
/// least kHalfWidthBytesMax bytes; empty when there is none). Returns the bytes taken (1 or
/// 2; 1 at the end of the text, with class 0 and an empty form), or -1 when the character
/// has no half-width form; `bytesTaken` (if given) always gets the bytes taken.
int ReadCharacter(const char* text, int length, int* charClass, char* halfWidth, int* bytesTaken = nullptr) noexcept;

/// The full-width character (two bytes) of a single byte: rule (4).
void FullWidthOfByte(BYTE single, char fullWidth[2]) noexcept;

/// Turns up to `length` bytes of `text` into a dictionary key in `out` (at least
/// kKeyBytesMax + 1 bytes, zero-terminated): single-byte characters become full-width
/// (a half-width kana with "ﾞ" or "ﾟ" one voiced or semi-voiced kana where there is one),
/// ASCII and full-width lower-case letters upper case unless `keepCase`; everything else is
/// copied. Stops before the output would pass 239 bytes, never inside a character or
/// between a kana and its mark. Returns the input bytes consumed; when the output is
/// longer than 2 bytes and it stopped before a space, the space is consumed too.
int NormalizeKey(const char* text, int length, char* out, int* outLength, bool keepCase) noexcept;
/// NormalizeKey over a zero-terminated text.
int NormalizeKey(const char* text, char* out, bool keepCase) noexcept;

/// Appends the half-width form of every character of `text` (up to a NUL) to `out`.
/// Returns 1 when some character has no half-width form or is of class 7 or 8, else 0.
int ToHalfWidthText(std::string_view text, std::string& out);

/// Bytes of the run of one kind at the start of `text`: full-width katakana (ー continuing
/// it), half-width katakana, full-width digits, ASCII digits, or other ASCII symbols; a
/// single ASCII letter counts 1, a single full-width letter 2; 0 for any other start.
int SameClassRun(const char* text, int length) noexcept;
/// Bytes of the run of characters of classes 0, 4, 5 and 6 (single bytes above 0x20) at the
/// start of `text`, stopping at ","; `halfOrLower` (if given) is set when an ASCII letter
/// or a lower-case letter (half- or full-width) occurred in it.
int AlnumRun(const char* text, int length, bool* halfOrLower) noexcept;
/// Bytes of the run of Latin letters (ASCII or full-width) at the start of `text`; the
/// number of letters goes to `letters` (if given).
int LatinRun(const char* text, int length, int* letters) noexcept;
/// What byte `position` of `text` is, walking characters from the start: 1 a single-byte
/// character, 2 the lead byte of a double-byte character, 3 its trail byte (not on a
/// boundary); 0 for a position outside the text.
int CharBoundary(const char* text, int length, int position) noexcept;

}  // namespace kelm::speech
