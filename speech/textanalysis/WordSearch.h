// The word search of the sentence pass: the longest unit the text holds at a point, tried in
// this order: an inline tag (switch or pronunciation, then registration; InlineTags.h), a
// dictionary word with the control words among them, a number with its counter
// (Numerals.h), and else the dictionary word.
//
// Rules:
// (1) Control words are dictionary nouns (part of speech 32) of kinds 2-7: 2 turns
//     digit-by-digit reading off and 3 on (DigitByDigitReading, process-wide, staying as
//     set for later conversions); 4 starts a literal passage: the word itself is its end
//     marker, its reading the replacement, the flags 0x8020 and the control output 1;
//     5 turns the single-character phrase rule off and 6 on (process-wide too); a kind 7
//     is reported as 8. The dictionary generator gives nouns no kind 2-7: control words
//     are written by hand.
// (2) Numbers: a number starts with a digit (ASCII or full-width), a kanji digit 一-九, ○
//     or 〇, or 十 百 千 when the dictionary word found there is a numeral (kind 8). A
//     dictionary word holding an ASCII digit is taken as it is. A number is read when it is
//     longer than the dictionary word there (so 一緒 and 八百屋 stay words) or that word is a
//     numeral, with windows shorter by whole characters while the reader fails. A number
//     no window reads is left to the dictionary word, or to the caller's fallback reading;
//     a number later in the text is read when the search reaches it, the word before it
//     kept whole (五輪, Ｆ１). ○ used as a mark (a run of ○ no kanji numeral or "・" follows:
//     ○×, ○を付ける) starts no number and is read as the dictionary word (ﾏﾙ).
// (3) The reading never passes the capacity given; 0 or less: nothing found.
#pragma once

#include <string>

namespace kelm::speech {

inline constexpr int kControlFlags = 0x8020;
inline constexpr int kNumeralWordKind = 8;

/// What the word search found besides the bytes it consumed.
struct WordSearchResult {
    std::string reading;  ///< half-width katakana with accent marks
    int candidates = 0;   ///< the readings the dictionary holds for the word
    int flags = 0;        ///< part-of-speech code (word flags); kControlFlags for a literal passage
    int kind = 0;
    int stem = 0;
    int control = 0;      ///< 1 for a tag or a literal passage's start
    std::string endMarker;  ///< the literal passage's end marker (the control word's bytes)
    std::string entry;      ///< the dictionary word's whole entry (every reading); empty for a tag or number
};

/// Searches the word at the start of `text`: `window` bytes for words and numbers, `limit`
/// bytes of text in all (tags may reach past the window), stopping at a NUL; the reading at
/// most `capacity` bytes with its zero. Returns the bytes consumed, or 0 when nothing is found.
int SearchWord(const char* text, int window, int limit, size_t capacity, WordSearchResult& result);

/// The single-character phrase rule of the sentence pass (on at load), switched by control
/// words of kinds 5 and 6; process-wide.
bool SingleCharacterPhrases() noexcept;
void SetSingleCharacterPhrases(bool on) noexcept;

}  // namespace kelm::speech
