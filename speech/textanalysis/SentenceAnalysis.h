// The sentence analysis: a CP932 text becomes the segment table (one record per word, tag,
// number, fallback run or pause) and the groups string, "(" reading ")" per segment, chunk
// by chunk, in the modes the conversion calls drive.
//
// State: the segment table, the groups string, the joined copy and the literal passage are
// library-wide and overwritten by every call: ONE CALLER AT A TIME (callers serialise; the
// dictionary store has its own lock). Mode 6 and mode 1 start afresh and end a literal
// passage that a text left open; the digit-by-digit and single-character phrase switches
// (set by control words) persist across conversions by design.
//
// Modes of AnalyzeText:
//   1  the sentence pass from the start of the text, to the end of its chunk
//   2  re-analyse from the first multi-candidate record (state bits 0-1 set, bit 4 clear)
//      with its next candidate (wrapping), the records before it kept
//   3  the same with the previous candidate
//   4  learning: the candidates in use are promoted in the user dictionary (PromoteReading);
//      a record using its first candidate stops the learning, as does an answer other than 1
//   5  the same, but a record using its first candidate does not stop it
//   6  one segment from the start of the text (the first step of a chunk conversion)
//   7  one more segment after the records already filled (its later steps); nothing when
//      the table is full or its last record ends the chunk (flag 0x8000)
//   other  nothing analysed, 0 returned
// Flags bit 0 clear: after the mode's work the phrase joining (PhraseJoining.h) writes the
// reading output from the groups; bit 1 set: the table output is the joined copy.
//
// The sentence pass, per segment (window: the rest of the text, at most 32 bytes):
// (1) Found by, in order: the candidate re-read (modes 2 and 3: the record's stem with the
//     new candidate, under "!" when the record has flag 0x100); a prefix headword ("!")
//     longer than the word search's find and followed by a noun (flags get 0x100); the word
//     search (WordSearch.h); else the fallback reading (FallbackReading.h), its kana run cut
//     where a word starts.
// (2) A single hiragana found as a word, no particle or auxiliary (part of speech 2), and
//     followed by another hiragana is dropped: the hiragana run from there is read
//     character by character (the single-character path: at most 64 bytes, "ｰ"
//     continuing it, a particle or a longer word ending it, group "(" readings " )",
//     flags 0x200, kind 1). A particle keeps its
//     reading (は ﾜ before a hiragana word), and so does a one-kanji word before a kanji.
// (3) The inflection (Inflection.h) follows the stem. A word found with its first reading
//     (no re-read) whose reading takes no ending there is read with the first of its other
//     readings that does (帰った: the verb ｶｴ, not the noun ｷ), that candidate's index
//     recorded. With flags of mask 0xE2 a dictionary
//     word at the stem's end longer than the inflection (at least 3 bytes, a part of speech,
//     itself inflecting or reaching the end, or of mask 0xE2) wins: the inflection is
//     dropped.
// (4) Flags 0 become 0x800 (0x8800 with a kind). The group must fit the capacity (at most
//     240 bytes with its zero); a group that does not is left out and the chunk ends. A
//     word of flag 0x4000 is followed by a pause record "(;)" of source length 0, state 9.
// (5) The chunk ends at the end of the text, with 30 records, after flag 0x8000 or 0x40, or
//     0x80 after a record of mask 0x30 no longer than it; in modes 6 and 7 after each
//     segment unless it has flag 0x200 (tags and control words: scanning goes on).
// (6) A control word starting a literal passage (kind 4) is recorded (source its bytes, an
//     empty reading) and the text after it is copied verbatim into one group, up to its end
//     marker, which it consumes and replaces by the replacement; an unterminated passage
//     copies what fits and ends with the conversion.
// (7) Acceptance, between a record already filled and a new find of the same conversion:
//     an old segment at least as long as the new one stays, but a new segment of equal
//     length replaces it in single-character phrase states 1 and 2 (below), and a segment
//     whose inflection the look-ahead dropped always replaces it (ReplacesFilledSegment).
//     The pass itself clears what it fills (mode 6 everything, modes 2, 3 and 7 the records
//     from where they start), so a chunk loop and mode 1 segment a sentence alike.
// Single-character phrase states (rule on, i.e. no control word of kind 5 since the last of
// kind 6; off: always 0), for a segment of exactly one double-byte character:
//   1  after a record of flags 0x800 (phrase-final words, unread characters)
//   2  after a record of flag 0x20 (nouns)
//   3  after another single-character segment
//   4  first in its chunk
//   0  any other segment
// Beyond acceptance the states change nothing.
//
// Bad input: a null text or output, length 0 or past a NUL of the text, capacity below 4:
// nothing analysed, 0, outputs untouched. The text is never read past `length`.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kelm::speech {

inline constexpr int kSegmentCount = 30;
inline constexpr int kSegmentFields = 9;
inline constexpr size_t kSegmentTableBytes = kSegmentCount * kSegmentFields * 4;  // 1,080
inline constexpr int kGroupsLimit = 240;
/// The reading output of AnalyzeText holds at most this many bytes with its zero.
inline constexpr size_t kAnalysisReadingBytes = 512;

/// Record states.
enum SegmentState : int32_t {
    kSegmentFilled = 1,
    kSegmentCandidates = 2,  ///< with bit 0: the word has more than one candidate
    kSegmentPhraseFinal = 4, ///< flag 0x800
    kSegmentPause = 8,       ///< with bit 0: an inserted pause
    kSegmentLearned = 16,
};

/// Word flags the pass tests besides the part-of-speech codes.
enum SegmentFlag : int32_t {
    kSegLookAhead = 0xE2,
    kSegContinuation = 0x30,
    kSegEndAfter = 0x40,
    kSegEndAfterLonger = 0x80,
    kSegPrefix = 0x100,
    kSegKeepScanning = 0x200,
    kSegPhraseFinal = 0x800,
    kSegPause = 0x4000,
    kSegChunkEnd = 0x8000,
};

/// One record of the segment table: nine 32-bit fields in this order.
struct SegmentRecord {
    int32_t sourceLength = 0;
    int32_t readingLength = 0;  ///< the group's bytes, parentheses included
    int32_t state = 0;
    int32_t stemLength = 0;
    int32_t markCount = 0;      ///< reading bytes corrected by the "^" the inflection added or removed
    int32_t flags = 0;
    int32_t kind = 0;
    int32_t candidateCount = 0;
    int32_t candidateIndex = 0;

    bool Filled() const noexcept { return (state & kSegmentFilled) != 0; }
};

using SegmentTable = std::array<SegmentRecord, kSegmentCount>;

/// The 1,080 bytes of a table, little-endian fields in record order.
std::array<uint8_t, kSegmentTableBytes> SegmentTableBytes(const SegmentTable& table);

/// The analysis (rules above). `groups` receives the groups string (zero-terminated, at most
/// min(capacity, 240) bytes with the zero); `reading` (kAnalysisReadingBytes) the joined
/// reading when flags bit 0 is clear; `table` the live or joined table. Returns the bytes of
/// text the table's records cover (the learning modes: those walked).
int AnalyzeText(const char* text, int length, char* groups, int groupsCapacity, char* reading, const SegmentTable** table,
                int mode, int flags);

/// Mode 7 again and again, as long as the chunk grows and covers less than `length` bytes:
/// the table and groups AnalyzeText leaves after those calls, without copying the groups out
/// after each segment. Returns the bytes the records cover (0 for text AnalyzeText refuses).
int ContinueChunk(const char* text, int length, int groupsCapacity);

/// The single-character phrase state of a segment of `bytes` bytes after `previous` (null
/// when first in its chunk; `previousState` its state), with the rule on or off.
int SingleCharacterPhraseState(bool ruleOn, int bytes, const SegmentRecord* previous, int previousState) noexcept;

/// Rule 7: whether a new segment of `newLength` bytes replaces a filled one of `oldLength`.
bool ReplacesFilledSegment(int oldLength, int newLength, int phraseState, bool lookAheadStop) noexcept;

/// The dictionary word at the start of `text` as the inflection matcher's overlap asks for
/// it (InflectionWordAt): words of a part-of-speech code only.
int DictionaryWordAt(std::string_view text, std::string& reading, int& flags, int& kind);

/// The fallback reading at the start of `text` with its kana run cut where the word search
/// finds a word (within `window` bytes), so that a run swallows no word.
int FallbackUntilWord(const char* text, int length, int window, std::string& reading, size_t capacity, int& flags);

}  // namespace kelm::speech
