// Reading strings as the unit synthesizer takes them: Shift-JIS text (katakana or romaji
// with prosody marks) read one character at a time into one internal code, and cut into
// sentences or phrase slots.
#pragma once

#include <span>
#include <vector>

#include "platform/WinTypes.h"

namespace kelm::unitsynth {

/// A character in the internal code: the EUC-JP value of a JIS X 0208 character, row and
/// cell each with the high bit set (全角 "Ａ" is 0xA3C1). Every input character becomes one.
using JisChar = WORD;

/// The marks the coder looks for, in the internal code.
namespace jis {
constexpr JisChar kSpace = 0xA1A1;         // full-width space
constexpr JisChar kIdeographicComma = 0xA1A2;  // 、
constexpr JisChar kFullStop = 0xA1A3;      // 。
constexpr JisChar kComma = 0xA1A4;         // ，
constexpr JisChar kPeriod = 0xA1A5;        // ．
constexpr JisChar kMiddleDot = 0xA1A6;     // ・
constexpr JisChar kColon = 0xA1A7;         // ：
constexpr JisChar kSemicolon = 0xA1A8;     // ；
constexpr JisChar kQuestion = 0xA1A9;      // ？
constexpr JisChar kUnderscore = 0xA1B2;    // ＿ (read as a space)
constexpr JisChar kSlash = 0xA1BF;         // ／ (accent phrase end)
constexpr JisChar kVerticalBar = 0xA1C3;   // ｜ (slot separator)
constexpr JisChar kApostrophe = 0xA1C7;    // ’ (accent)
constexpr JisChar kDoubleQuote = 0xA1C9;   // ” (accent of kind 2)
constexpr JisChar kLessThan = 0xA1E3;      // ＜ (phrase start)
constexpr JisChar kAsterisk = 0xA1F6;      // ＊ (accent of kind 1)
constexpr JisChar kAt = 0xA1F7;            // ＠ (a one- or two-digit parameter)
constexpr JisChar kDigitZero = 0xA3B0;     // ０; ９ is kDigitZero + 9
constexpr JisChar kLetterA = 0xA3C1;       // Ａ; Ｚ is kLetterA + 25
}  // namespace jis

/// Reads the character at the start of `text` into `ch`; returns the bytes it used (1 or
/// 2), or 0 when none can be read (an empty text, a control byte, 0xA0, 0xDE..0xDF alone,
/// or a double-byte lead as the last byte). Printable ASCII becomes its JIS X 0208 form
/// as JIS X 0201 reads it ("\" is ￥, "~" is ￣, "'" is ’); half-width katakana becomes
/// full-width, a following voiced or semi-voiced mark joining it where JIS X 0208 has
/// that form; 0x7F..0x9F and 0xE0..0xFF lead a Shift-JIS pair, converted by arithmetic.
size_t DecodeReadingChar(std::span<const BYTE> text, JisChar& ch) noexcept;

/// True for the sentence marks 、 。 ， ． ・ ： ？.
bool IsSentenceMark(JisChar ch) noexcept;

/// Characters of a sentence, not counting its closing mark.
constexpr size_t kMaxSentenceChars = 128;

/// Cuts the next sentence from `text` into `sentence`: characters up to and with a
/// sentence mark, or kMaxSentenceChars of them; a sentence without its own mark gets "，".
/// Bytes that cannot be read are skipped; at the last byte the walk ends. Returns the
/// bytes used; `sentence` is empty when the text holds no more characters.
size_t CutSentence(std::span<const BYTE> text, std::vector<JisChar>& sentence);

/// What cutting a phrase slot found.
enum class SlotCut {
    Ok,
    TooLong,       ///< more than kMaxSentenceChars characters
    SentenceMark,  ///< a sentence mark inside the slot
};

/// Cuts the next phrase slot from `text` into `slot`: characters up to "｜" (which is used
/// up, not kept) or the end. `used` receives the bytes used; `separated` (when given) whether
/// the slot ended at "｜", so another slot follows. A slot holding a sentence mark is
/// refused before one that is too long.
SlotCut CutSlot(std::span<const BYTE> text, size_t& used, std::vector<JisChar>& slot, bool* separated = nullptr);

}  // namespace kelm::unitsynth
