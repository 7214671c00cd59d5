// The inflection matcher of the text analysis: what follows a dictionary stem (the
// conjugated ending, then a chain of auxiliaries and formal nouns) is read by rules, and
// the stem's reading, accent and word flags change with it.
//
// Tables (byte formats, little to read, built by quogrammar from data/inflection.txt):
// (1) A rule: match length L, reading length R, connection row M, attribute A, then L
//     bytes of CP932 text and R bytes of half-width reading with "^".
// (2) 15 stem lists, one per stem class, each ended by a byte 0xFF; rules by decreasing L
//     (an empty rule, L = 0, only passes on its row). 110 continuation lists, each ended
//     by a rule of L = 0.
// (3) Connection rows of 15 bytes: bit i (0x80 of byte 0 is bit 0) lets continuation list
//     i follow. Row 1 is the row of nouns.
// (4) Attribute: low nibble the accent type (CombineAccent); 0x10 gives the result flag
//     0x2000, 0x20 gives 0x1000, 0x80 gives 0x4000 (a pause may follow).
//
// Matching (MatchInflection):
// (1) The stem list: word flag 32 takes no list but row 1; 4 list 14; 8 list 12; 16 list
//     13 (kind: its low 3 bits, or 1 when higher bits are set); flag 1 with kind 1-12 list
//     kind - 1; anything else matches nothing.
// (2) In a list the longest matching rule wins and gives the reading; every other rule of
//     that length that matches adds its row.
// (3) While the text goes on with hiragana (or ー, ～), every list the rows allow is tried
//     at that point, each as in (2); its row leads on. Of all paths the longest in total
//     wins; the first found keeps a tie.
// (4) A rule whose reading would not leave 2 bytes of the 256-byte reading buffer is
//     skipped: a chain that long ends there.
// (5) Overlap: when `wordAt` is given and the match is at least 3 bytes, a dictionary word
//     of at least 4 bytes (of at most 16 looked at) starting at the match's last
//     double-byte character, a verb, adjective, adjectival or suru noun, is matched with its
//     own ending; when that reaches past the match, the result is the match up to that
//     character (read again alone; when it cannot be, no overlap) followed by the word and
//     its ending, with the word's flags and kind: the word ends the span, so its flags tell
//     the sentence pass what may follow.
// (6) No match: length 0 and the reading, flags and kind as given.
// Pure functions over read-only tables: safe from any thread.
#pragma once

#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/WinTypes.h"

namespace kelm::speech {

inline constexpr int kStemListCount = 15;
inline constexpr int kContinuationListCount = 110;
inline constexpr int kConnectionRowBytes = 15;
inline constexpr int kConnectionBitsUsed = 112;
inline constexpr BYTE kStemListEnd = 0xFF;
inline constexpr int kNounRow = 1;
/// The reading work buffer: a reading never grows past kReadingBufferBytes - 2 bytes.
inline constexpr size_t kReadingBufferBytes = 256;

/// Stem list numbers of word classes other than verbs.
enum StemList : int {
    kStemListAdjective = 12,
    kStemListSuruNoun = 13,
    kStemListAdjectivalNoun = 14,
};

/// Result flags set by the attribute bits.
inline constexpr int kFlagEndingJoin = 0x1000;     ///< attribute 0x20
inline constexpr int kFlagContinuative = 0x2000;   ///< attribute 0x10
inline constexpr int kFlagPauseAfter = 0x4000;     ///< attribute 0x80
inline constexpr int kFlagChunkEnd = 0x8000;

/// The tables a matcher reads (format above). Every list holds its end mark.
struct InflectionTables {
    std::array<std::span<const BYTE>, kStemListCount> stemLists;
    std::array<std::span<const BYTE>, kContinuationListCount> continuationLists;
    std::span<const BYTE> rows;  ///< kConnectionRowBytes per row, row 0 first
};

/// The tables compiled from data/inflection.txt.
const InflectionTables& GrammarTables() noexcept;

struct InflectionMatch {
    int length = 0;       ///< bytes of text read after the stem; 0: no match
    std::string reading;  ///< the stem's reading with the endings joined
    int flags = 0;
    int kind = 0;
};

/// The dictionary word at the start of `text`: its bytes (0: none), reading, word flags
/// (part-of-speech code) and kind.
using InflectionWordAt = std::function<int(std::string_view text, std::string& reading, int& flags, int& kind)>;

/// Reads what follows a stem in `text` (at most `length` bytes, stopping at a NUL; never
/// past either), the stem having `stemReading`, word `flags` and `kind` (rules above).
InflectionMatch MatchInflection(const char* text, int length, std::string_view stemReading, int flags, int kind,
                                const InflectionTables& tables = GrammarTables(), const InflectionWordAt* wordAt = nullptr);

/// Whether an ending matched (as above, with `wordAt`) from any point inside the first `at`
/// bytes of `text` could run past `at`. False only where none can, so a caller may skip a
/// dictionary search and a match that could not reach there; a cheap test of the
/// characters around `at` and before it.
bool EndingMayCross(std::string_view text, size_t at, const InflectionTables& tables = GrammarTables());

/// Joins an ending's reading to a stem's by the ending's accent type (1-4; others as 1).
/// Only the stem's part after its last space takes part. With a "^" in that part: types
/// 1-3 keep it and drop the ending's; type 4 keeps the ending's and drops the stem's.
/// Without: type 1 drops the ending's "^"; type 2 drops it and puts the fall after the
/// stem's last mora; types 3 and 4 keep it. A "^" that would follow "ｰ", "ﾝ" or "ｯ" moves
/// one mora to the front.
std::string CombineAccent(std::string_view stem, std::string_view ending, int type);

}  // namespace kelm::speech
