// Romaji to half-width katakana, for Latin words the English list does not hold: a fixed
// table of 162 rows tried in order at each position, and a doubled consonant read as a
// small tsu.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelm::imeaid {

/// The half-width katakana (CP932) of a romaji word, letters of either case; nullopt when
/// some position fits no row (the word is then not romaji). An empty word gives "".
std::optional<std::string> RomajiToKana(std::string_view word);

}  // namespace kelm::imeaid
