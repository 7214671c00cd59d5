// What the reading aid says for typed text: the key echo of one typed character (the name
// of a symbol, the detail word of a kanji, or the character itself) and the detailed
// reading of a clause (each run of characters introduced by its class label, each kanji
// replaced by its detail word, a Latin word read as English or romaji). Texts are CP932.
#pragma once

#include <string>
#include <string_view>

namespace kelm::imeaid {

class WordLists;

/// The longest text a detailed reading accepts; a longer one reads as "".
inline constexpr size_t kMaxReadingInputBytes = 65534;

/// The key echo of `text`: a text of more than two bytes comes back unchanged; else the
/// name or detail word of its first character, or the text itself.
std::string KeyEcho(std::string_view text, const WordLists& lists);

/// The detailed reading of `text`; "" for an empty text or one over kMaxReadingInputBytes.
std::string DetailedReading(std::string_view text, const WordLists& lists);

}  // namespace kelm::imeaid
