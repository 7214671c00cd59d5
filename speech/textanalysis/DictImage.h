// Reading a dictionary file held in memory (a mapped view or a loaded copy): the block
// index, block lines with the expansion of compressed blocks, word lookup, the walks from
// headword to headword, and a check that names any damage.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/WinTypes.h"
#include "speech/textanalysis/DictFormat.h"

namespace kelm::speech {

/// One step of the line walk through a block's lines.
struct DictLine {
    enum class Status {
        Line,     ///< a whole line: headword, space, entry, line feed
        End,      ///< a zero byte at a line start, or the end of the lines
        Damaged,  ///< no space before the line feed, no line feed, or a zero inside the line
    };
    Status status = Status::End;
    size_t offset = 0;         ///< first byte of the line
    size_t headwordBytes = 0;  ///< bytes before the space
    size_t end = 0;            ///< just past the line feed: where the next line starts

    bool IsLine() const noexcept { return status == Status::Line; }
    std::string_view Headword(std::span<const BYTE> lines) const noexcept
    {
        return {reinterpret_cast<const char*>(lines.data()) + offset, headwordBytes};
    }
    /// The bytes after the space, up to (not with) the line feed.
    std::string_view Entry(std::span<const BYTE> lines) const noexcept
    {
        return {reinterpret_cast<const char*>(lines.data()) + offset + headwordBytes + 1, end - offset - headwordBytes - 2};
    }
};

/// The line that starts at `offset` of a block's lines; never reads outside `lines`.
DictLine ReadDictLine(std::span<const BYTE> lines, size_t offset) noexcept;

/// Where a lookup found its word.
struct DictHit {
    DWORD block = 0;
    size_t lineOffset = 0;  ///< offset of the line in the block's lines
    std::string entry;      ///< the entry text: after the space, up to the line feed
};

/// A dictionary file image over bytes the caller keeps alive and unchanged in size (a
/// mapped view may be edited in place). Holds the one buffer a compressed block is
/// expanded into, and the line tables Lookup keeps, so an instance serves one thread at a
/// time; the spans BlockLines returns stay valid until its next expansion.
///
/// Lookup keeps, per block it has searched, a copy of the stored block, its lines (the
/// copy, or its expansion) and where each line starts, and searches that table by halves.
/// The copy is compared with the stored bytes at each use, so an edit in place, made by
/// this process or another one, is seen at the next lookup; results are those of the line
/// walk of FindInBlock. An owner that counts every edit in place (the dictionary store)
/// gives the count as the edit stamp: while the stamp stays the same, a table compared
/// under it, and the index keys, are used without comparing again, and a filter of every
/// headword, made once per stamp from the tables of all blocks with the length of the
/// longest headword of each two-byte start, answers most words that are not there without
/// a search.
///
/// Every read stays inside the bytes (design notes in DictFormat.h):
/// (1) Only the first n blocks are searched, n = min(index keys (at least 1), the index's
///     capacity, whole blocks in the file); a file shorter than its header and one block
///     has none.
/// (2) A line walk stops at the end of its block; a line without its space or line feed
///     ends the walk.
/// (3) A compressed block with a prefix over 127 bytes, a prefix or line cut by the block's
///     end, or an expansion past 4,096 bytes cannot be read: lookups pass over it, and
///     Check names it.
class DictImage {
public:
    DictImage(std::span<const BYTE> bytes, DictKind kind) noexcept;

    DictKind Kind() const noexcept { return m_kind; }
    size_t HeaderBytes() const noexcept { return speech::HeaderBytes(m_kind); }
    /// True for a basic dictionary whose compression flag is set.
    bool IsCompressed() const noexcept { return m_compressed; }
    /// The n of note (1): the blocks that lookups and walks may visit.
    DWORD KeyCount() const noexcept { return m_keyCount; }
    /// The number of the last block (n - 1); -1 when there is none.
    int LastBlock() const noexcept { return static_cast<int>(m_keyCount) - 1; }
    /// Index key i as MakeDictKey gives it; 0 for i >= n.
    DWORD KeyAt(DWORD index) const noexcept;

    /// The lines of block b: the stored block (plain), or its expansion into this image's
    /// buffer (compressed); null for b >= n or a block that cannot be read (note 3).
    std::optional<std::span<const BYTE>> BlockLines(DWORD block);
    /// Offset of the line whose headword is exactly `word`; null when the sorted lines pass
    /// it, end, or are damaged first.
    static std::optional<size_t> FindInBlock(std::span<const BYTE> lines, std::string_view word) noexcept;

    /// Looks a headword up: binary search over the keys, then block after block while the
    /// word's key is not smaller than the block's (words sharing four bytes may spread over
    /// several blocks). A word shorter than four bytes is searched with its key padded with
    /// spaces. Null when not found.
    std::optional<DictHit> Lookup(std::string_view word);

    /// The headword after the longest start of `word` (down to one byte) that is a headword,
    /// continuing in the next block that has lines; the first headword of the dictionary
    /// when no start of `word` is one; null at the end.
    std::optional<std::string> NextHeadword(std::string_view word);
    /// The headword before the longest start of `word` that is a headword, continuing in
    /// the last block before it that has lines; null when no start of `word` is a headword
    /// or it is the first one.
    std::optional<std::string> PreviousHeadword(std::string_view word);
    /// The first headword of block b, b clamped into 0 .. n-1; empty for an empty block;
    /// null when there is no block or it cannot be read.
    std::optional<std::string> FirstHeadwordOfBlock(int block);

    /// The owner's count of edits in place (class comment); null: compare at each use.
    void SetEditStamp(std::optional<DWORD> stamp) noexcept { m_stamp = stamp; }
    /// Under an edit stamp: a bound on the bytes of every headword Lookup can find that is
    /// a start of `word` of two bytes or more (the longest of its first two bytes, and of
    /// four bytes and more the longest of its first four), so that no start of the word
    /// longer than it is there. SIZE_MAX (no bound) without a stamp or for a word of one
    /// byte.
    size_t HeadwordBytesBound(std::string_view word);

    /// One start of a word that is a headword (HeadwordStarts).
    struct HeadwordStart {
        std::uint32_t bytes;  ///< the start's bytes
        std::uint32_t word;   ///< where the headword's record starts in the index's text
    };
    /// Under an edit stamp, for an image whose blocks are all readable, their lines in
    /// order, the blocks in order and each keyed by its last headword: the starts of `word`
    /// of whole characters that are headwords, shortest first, at most `out.size()`, from
    /// one pass through an index of every start of every headword (made with the headword
    /// filter), known by a fingerprint of 30 bits: HitAt confirms each. Null without a
    /// stamp, for any other image, or when `out` cannot hold them all: ask Lookup.
    std::optional<size_t> HeadwordStarts(std::string_view word, std::span<HeadwordStart> out);
    /// Under an edit stamp: whether some headword starts with `start` (whole characters),
    /// by the index of starts (a fingerprint: rarely true when none does), else false only
    /// where no headword shares its first two bytes; null when not known.
    std::optional<bool> StartsAny(std::string_view start);
    /// What Lookup finds for `word`, one of the starts HeadwordStarts gave under the same
    /// stamp: its line when that line's headword is the word, else null.
    std::optional<DictHit> HitAt(const HeadwordStart& start, std::string_view word);
    /// The same without a copy: the entry of HitAt, valid while the edit stamp stays.
    std::optional<std::string_view> EntryAt(const HeadwordStart& start, std::string_view word) const noexcept;

    /// Every fault of the image: sizes, header, index, blocks that cannot be read, damaged
    /// lines, lines out of order or repeated, keys that are not their block's, readings
    /// that break the entry rules. Empty for a sound dictionary.
    std::vector<std::string> Check();

private:
    /// A block as Lookup last found it (class comment).
    struct LineTable {
        struct Line {
            std::uint64_t head;  // the headword's first eight bytes, big-endian, zero-padded
            std::uint16_t offset;  // lines are at most 4,096 bytes
            std::uint16_t headwordBytes;
        };
        // What every lookup reads first, together ahead of the block's copy.
        std::optional<DWORD> comparedAt;             // the edit stamp of its last comparison
        bool readable = false;                       // false: an expansion failed (note 3)
        bool ascending = false;                      // every headword above the one before
        std::span<const BYTE> lines;                 // stored or expanded
        std::vector<Line> whole;                     // the lines before the walk ends
        std::vector<BYTE> expanded;                  // its lines when compressed
        std::array<BYTE, kDictBlockBytes> stored{};  // the stored block the table was made from
        std::optional<size_t> Find(std::string_view word) const noexcept;
    };
    std::optional<std::span<const BYTE>> ReadBlock(DWORD block, std::string* fault);
    const LineTable* LinesOf(DWORD block);
    const DWORD* StampedKeys();
    bool Absent(std::string_view word);
    void MakeHeadwordSummary()
    {
        if (m_headwordsAt != m_stamp) BuildHeadwordSummary();  // asked at every look: the test inline
    }
    void BuildHeadwordSummary();
    std::optional<DictHit> LongestHeadwordStart(std::string_view word);
    std::optional<std::string> FirstHeadwordFrom(DWORD block);
    std::optional<std::string> LastHeadwordBefore(DWORD block);
    void CheckHeader(std::vector<std::string>& faults) const;
    DWORD CountIndexKeys() const noexcept;

    std::span<const BYTE> m_bytes;
    DictKind m_kind;
    bool m_compressed = false;
    DWORD m_indexKeys = 0;  // keys before the end mark, at most the capacity
    DWORD m_keyCount = 0;   // n
    std::array<BYTE, kExpandedBlockBytes> m_expanded{};
    std::vector<std::unique_ptr<LineTable>> m_tables;  // by block; made at its first lookup
    std::optional<DWORD> m_stamp;
    std::vector<DWORD> m_keys;  // the index keys as read under m_keysAt
    std::optional<DWORD> m_keysAt;
    std::vector<std::uint64_t> m_headwords;  // the headword filter: its bits, made under m_headwordsAt
    std::vector<BYTE> m_longest;  // by a headword's first two bytes: the longest's bytes (255: 255 or more), made with the filter
    std::vector<BYTE> m_longestOfFour;  // the same by the bucket of its first four bytes
    std::optional<DWORD> m_headwordsAt;
    // The index of starts, made with the filter (HeadwordStarts): open addressing in a group
    // per first character, each at most three quarters full, each slot a start's fingerprint
    // with its marks (empty: 0) and, where the start is a headword, the offset of its record
    // in m_wordText; empty when the image is not in order.
    std::vector<std::uint64_t> m_starts;
    std::vector<std::uint32_t> m_startGroups;  // by first character: its group of m_starts
    // The entries of m_longest and m_startGroups the last summary set (all others are zero).
    std::vector<std::uint32_t> m_longestTouched;
    std::vector<std::uint32_t> m_groupsTouched;
    // Every headword's line, read once with the index of starts (whose slots name each by
    // where its record starts here): where the line is, then headword and entry side by side.
    std::vector<char> m_wordText;
};

/// Expands a compressed block into `out` (at least kExpandedBlockBytes), ending it with a
/// zero. Returns the length of the lines, or null with `fault` set (note 3).
std::optional<size_t> ExpandDictBlock(std::span<const BYTE> block, std::span<BYTE> out, const char*& fault) noexcept;

}  // namespace kelm::speech
