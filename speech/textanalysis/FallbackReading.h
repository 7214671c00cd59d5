// The fallback reading of the sentence pass: what the word search found nothing for is read
// by rule, so that the pass always moves on. Characters are classified and narrowed by the
// character reader (Characters.h).
//
// Rules, in order, for the character at the start of the text:
// (1) "｡", "､", ",", "." and "?" (full- or half-width): one character, flags 0x8000 (end of
//     chunk), its half-width form as the reading.
// (2) CR or LF: flags 0x8000, an empty reading; a CR LF or LF CR pair is one record of 2
//     bytes, a single one 1 byte.
// (3) A run of spaces: flags 0x8000, the spaces as the reading.
// (4) Kana runs, read into their half-width forms: hiragana (flags 0x200), katakana (flags
//     32) and half-width katakana (flags 32). "ｰ", "ﾞ", "ﾟ" and "-" continue a hiragana or
//     katakana run, "#" and "^" a half-width one. After 65 bytes only voicing marks, "ｰ",
//     "-" and small kana extend a run. A voiced "ﾂ" or "ﾁ" reads "ｽﾞ" or "ｼﾞ".
// (5) A katakana run gets an accent: with m morae the fall comes after mora m - 1 when
//     m > 3, else after mora 2 (a one-mora run: after it); a run ending in "ｰ" after mora
//     m - 2 when m > 4, else after mora 2. A fall that would follow "ｰ", "ﾝ" or "ｯ" moves one
//     mora earlier.
// (6) Any other character: flags 0x820, an empty reading, its own bytes (a lone lead byte
//     one byte; never past the text).
// Every call with text consumes at least one byte and never passes `length` or a NUL; the
// reading never passes `capacity` bytes with its zero (a run stops before it would).
// A pure function: safe from any thread.
#pragma once

#include <string>

namespace kelm::speech {

inline constexpr int kFallbackChunkEnd = 0x8000;
inline constexpr int kFallbackHiragana = 0x200;
inline constexpr int kFallbackKatakana = 0x20;
inline constexpr int kFallbackOther = 0x820;
/// Bytes of a kana run after which only marks and small kana extend it.
inline constexpr int kKanaRunSoftLimit = 65;

/// Reads the text at `text` (at most `length` bytes, stopping at a NUL) by the rules above:
/// the reading into `reading`, its flags into `flags`; returns the bytes consumed (0 only
/// for an empty text).
int FallbackReading(const char* text, int length, std::string& reading, size_t capacity, int& flags);

/// The fall of rule 5 put into the half-width reading of a katakana word.
std::string KatakanaAccent(std::string_view reading);

}  // namespace kelm::speech
