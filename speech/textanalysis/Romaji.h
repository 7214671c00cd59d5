// Romaji input: whether a Latin-letter word reads as Japanese written in romaji, and its
// reading in half-width katakana.
//
// Rules:
// (1) Syllables come from fixed tables (vowels and "-"; two letters to one, two or three
//     bytes; three letters to one, two or three bytes), letters compared in upper case.
//     The strict reader knows those, "NN", a doubled consonant ("ｯ" and the syllable of the
//     second one) and "N" before a consonant other than "Y". It refuses a final single "N"
//     (an input method writes "NN"), so NIHON and RAMEN are romaji in a loose mode only.
// (2) The loose reader adds: a consonant that is the last letter reads as its lone kana
//     (F, H, J, X have none), "TS" at the end "ﾂ", "M" before a consonant other than "Y"
//     "ﾝ", and a consonant whose pair and triple are in no table its lone kana.
// (3) A word reads as romaji when it has a vowel (or "-") and the strict conversion takes
//     it; else, in a non-zero mode, when it has 7 letters or more or at least half as many
//     vowels as letters, and the loose conversion takes it. A reading that begins with "ﾝ"
//     or "ｯ" or ends with "ｯ" is refused; so is a word with a character that has no
//     half-width form.
// (4) The mode (0 strict only) and the minimum number of letters a word needs before the
//     word reading rules try romaji (3) are process-wide; the conversion API sets them.
#pragma once

#include <string>

namespace kelm::speech {

/// Process-wide romaji settings (rule 4); 0 and 3 at load. Thread-safe.
void SetRomajiMode(int mode) noexcept;
int GetRomajiMode() noexcept;
void SetRomajiMinimum(int letters) noexcept;
int GetRomajiMinimum() noexcept;

/// Reads `length` bytes of `word` (half- or full-width) as romaji into `out` (zero-
/// terminated, at most `outCapacity` bytes with the zero) under `mode` (rule 3). Returns
/// the reading's length, or 0 when the word is no romaji or its reading does not fit.
int RomajiReading(const char* word, int length, char* out, int outCapacity, int mode);

/// Converts half-width text syllable by syllable, strict or loose, appending to `out`: a
/// refused syllable on a letter, digit or byte above 0xA5 fails the word (0); another
/// character is skipped, or when it is the last, kept if it is one of ? . , : / < _ or a
/// space, else written as a space. Returns 1 converted, 0 not romaji.
int RomajiConvert(const char* text, int length, std::string& out, bool loose);

/// Reads the syllable at the start of half-width `text`: 1 a syllable (its kana in `out`,
/// the letters taken in `letters`), 0 the end of the text (or a doubled consonant with
/// nothing after it, "ｯ" in `out`), -1 no romaji here.
int RomajiSyllable(const char* text, int length, std::string& out, int* letters, bool loose);

}  // namespace kelm::speech
