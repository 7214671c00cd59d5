// Phrase joining: after the sentence pass, neighbouring words merge into one accent phrase
// (noun compounds, prefixes with their noun) and the compound's accent is settled.
//
// A pair of adjacent filled records (left, right) joins when:
//   both have part-of-speech bits (0x1FF); the left has no phrase bits (0xF000); the left
//   has a bit of 0x570 and the right one of 0x4B0; not both are phrase-final (0x820 whole);
//   and none of: left 0x100 with kind & 3 == 2; left 0x20 with kind & 15 == 8 (numerals);
//   left of mask 0x30 before a right 0x20 whose kind has bit 0 or bit 3.
// The merged record: source and stem lengths added, the right's flags and kind (when the
// right has 0x80: the left's with the right's 0xF000 bits), one candidate; it may join its
// right neighbour in turn.
// Join type: left 0x100 with kind & 3 == 1 → 3; right 0x80 with kind & 3 == 1 → 1; both
// 0x400 → 3 (1 when the joined reading reaches 128 bytes); else 0.
// Joined reading of left L and right R, the first case that holds:
//   (a) either side without a bit of 0x35FF: L R;
//   (b) left without 0x560: L loses its "^"; an accented R follows as it is, a flat R with
//       its fall after its own first mora;
//   (c) right with 0x4F0: types 1 and 2: L as it is, then R without "^"; type 3 with R
//       beginning "^": the fall at the end of L; else the compound's accent replaces L's: a
//       short R (2 morae or less) or one falling on its last mora puts the fall at the end of
//       L (moved off "ｰ", "ﾝ", "ｯ"; none when R begins with a small kana) and follows without
//       "^"; a longer R gets its fall after its own first mora;
//   (d) right with 0x02: L, then R without "^";
//   (e) else L, a space, R.
// The merged reading is matched once more by the inflection matcher (flags with 0x3000
// cleared) at the text after the pair; an ending that covers whole following records merges
// them in.
// Groups that are no word ("(;)" pauses, literal copies) pass unchanged. A joined group
// that would pass the reading capacity is not joined.
#pragma once

#include <string>
#include <string_view>

#include "speech/textanalysis/Inflection.h"
#include "speech/textanalysis/SentenceAnalysis.h"

namespace kelm::speech {

/// Join types.
enum JoinType : int { kJoinPlain = 0, kJoinUnaccentedRight = 1, kJoinKeepLeft = 2, kJoinLeadingFall = 3 };

/// Whether the pair joins (rules above).
bool PhrasesJoin(const SegmentRecord& left, const SegmentRecord& right) noexcept;
/// The join type of a pair whose joined reading has `joinedBytes` bytes.
int PhraseJoinType(const SegmentRecord& left, const SegmentRecord& right, size_t joinedBytes) noexcept;
/// The joined reading of a pair (cases a-e).
std::string JoinedReading(const SegmentRecord& left, std::string_view leftReading, const SegmentRecord& right,
                          std::string_view rightReading, int type);

/// Joins the records of `table` (filled ones from the first) whose groups `groups` holds,
/// over the `length` bytes of `text` they cover: the joined records into `joined` (the rest
/// cleared), their groups into `reading` (at most `capacity` bytes with its zero).
void JoinPhrases(const char* text, int length, const SegmentTable& table, std::string_view groups, SegmentTable& joined,
                 std::string& reading, size_t capacity, const InflectionWordAt* wordAt);

}  // namespace kelm::speech
