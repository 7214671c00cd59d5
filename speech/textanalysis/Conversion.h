// The conversion of the text analysis: CP932 text to the driver's reading string (half-width
// katakana with accent, devoicing, pause and phrase marks, at most 240 bytes), a chunk or a
// sentence per call, over the sentence analysis (SentenceAnalysis.h) and its library-wide
// state: ONE CONVERSION AT A TIME per process (callers serialise). The digit-by-digit and
// romaji switches persist across conversions by design; each chunk starts clean (a literal
// passage a text left open ends with its conversion).
//
// Chunk conversion (text, n bytes): the analysis in mode 6, then mode 7 while it grows and
// has not taken n; when mode 6 takes nothing, n is halved on a character boundary; when
// even one character gives nothing, that character is consumed with an empty reading, so
// that every call on text moves on. The joining pass writes the joined reading, which the
// rewriting below turns into the reading string.
// Sentence conversion: chunks are converted and appended while the output stays within 240
// bytes; it stops after a chunk whose records hold a sentence end ("、" "。" and other
// symbols, "," "." "､" "｡", CR, LF, a control byte or space read as an unknown byte), or
// past 64 bytes consumed at a word of flag 0x8000 or 0x4000.
// Rewriting, four passes: (1) "(" dropped, ")" a space; (2) "^" next to a space dropped,
// ":" before "ﾜ:" / "ｶﾟ:" and "," before "ﾜ " "ｶﾟ " "ﾔ " "ｦ " "ﾉ " "ﾆ " become "/", ｳﾞｧ-ｳﾞｫ
// become ﾊﾞ-ﾎﾞ and another ｳﾞ ﾌﾞ; (3) a space before "ｰ", "-" or a small kana is dropped;
// (4) runs of spaces become one, none before ": ; / ､ ｡ . , ?"; a space before "," ":" "."
// ";" is taken back; "." becomes "｡"; ";" becomes ":" when more than 5 morae follow up to
// the next "｡" or "､", else a space.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "speech/textanalysis/SentenceAnalysis.h"

namespace kelm::speech {

inline constexpr int kReadingStringLimit = 240;
inline constexpr int kConversionVersion = 0x0240;
/// Bytes of a reading that the plain-kana normalisation looks at.
inline constexpr size_t kPlainKanaBytes = 32;

/// One chunk of `text` (at most `length` bytes): its reading string into `out`; the bytes
/// consumed (0 only for an empty text).
int ConvertChunk(const char* text, int length, std::string& out);

/// From the start of zero-terminated `text` up to one sentence end: the reading string into
/// `out` (at most 240 bytes); the bytes consumed (0 for an empty text).
int ConvertSentence(const char* text, std::string& out);

/// The raw analysis of one chunk of zero-terminated `text`: the groups (joined when
/// `joined`, else as the pass wrote them; at most 511 bytes) and the table's 1,080 bytes
/// (the joined table when `joined`). The bytes consumed.
int ConvertRaw(const char* text, bool joined, std::string& groups, std::array<uint8_t, kSegmentTableBytes>& table);

/// The four rewriting passes (above) over a joined reading.
std::string RewriteReading(std::string_view joined);

/// The plain kana of a reading string's first 32 bytes: only half-width kana and voicing
/// marks kept, "ﾟ" after ｶ-ｺ read "ﾞ", a long mark after an i- or e-row kana "ｲ", after a u-
/// or o-row kana "ｳ" (after an a-row kana it stays).
std::string PlainKana(std::string_view reading);

/// The readings with key: the plain kana of the sentence conversion of `text`, then (when
/// the raw analysis finds more than one record) of up to three of its words' surfaces of 3
/// bytes or more, then "=" and `key` (or `text` when the key is null or empty).
std::string ReadingsWithKey(const char* text, const char* key);

/// The selection mask of VMTobashiYomi.
inline constexpr int kSkipReadingDefaultMask = 0x71;

/// The skip reading: the words of one chunk of `text` (the joined analysis) whose flags meet
/// `mask` (records of flags 0, 0x200, 0x800 or 0x820 count as 0x800), except those beginning with a
/// space, hiragana, katakana, a symbol or a character of class 7: `readings` gets the
/// reading string of their groups, `surfaces` their text separated by spaces, each at most
/// 240 bytes (whole words). Returns the bytes analysed.
int SkipReading(const char* text, int mask, std::string& readings, std::string& surfaces);

}  // namespace kelm::speech
