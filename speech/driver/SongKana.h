// The kana a song's lyrics are written in: the width and script conversions of lyric and
// command words, and the table of sung syllables. Internal to speech/driver.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kelm::driver {

/// One row of the syllable table: a full-width katakana spelling (with "゜" for the nasal g
/// and "％" for a devoiced vowel), its consonant code (two characters, a blank after a
/// single letter; "- " for none) and its vowel code (A I U E O N, devoiced i u, q, -).
struct SongKanaRow {
    std::u16string_view spelling;
    char consonant[3];
    char vowel;
};

/// The table, 197 rows. A lyric position takes the row of highest index whose spelling
/// starts there, so each longer spelling comes after the rows it begins with.
std::span<const SongKanaRow> SongKanaTable() noexcept;

/// CP932 text as UTF-16 in full-width katakana: hiragana becomes katakana; half-width
/// katakana becomes full width (a letter and "ﾞ" or "ﾟ" one voiced letter where there is
/// one); printable ASCII becomes its full-width form; everything else stays.
std::u16string FullWidthKatakana(std::string_view cp932);

/// CP932 text with each double-byte character that has a single-byte form replaced by it
/// (full-width ASCII and space, ￥ ￣, katakana as half-width letters and marks) and every
/// other double-byte character dropped.
std::string SingleByteForms(std::string_view cp932);

}  // namespace kelm::driver
