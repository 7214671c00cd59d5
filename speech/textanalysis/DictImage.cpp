// Reading dictionary images: index, blocks and their expansion, lookup, walks and check.
#include "speech/textanalysis/DictImage.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

#include "speech/textanalysis/DictEntry.h"

namespace kelm::speech {
namespace {

std::string_view AsText(std::span<const BYTE> bytes) noexcept
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string KeyText(DWORD key)
{
    BYTE bytes[kDictKeyBytes];
    platform::StoreBe32(bytes, key);
    return std::string(AsText(bytes));
}

std::string Quoted(std::string_view headword) { return "\"" + std::string(headword) + "\""; }

// The headword filter: 16 bits a headword; each sets two bits of one 64-bit word, so a
// question reads one word. About one absent word in forty passes it.
constexpr size_t kFilterBitsPerWord = 16;

struct FilterBits {
    size_t word;
    std::uint64_t mask;
};

FilterBits FilterBitsOf(std::string_view word, size_t words) noexcept
{
    const std::uint64_t hash = std::hash<std::string_view>{}(word);
    const std::uint64_t mixed = hash * 0x9E3779B97F4A7C15u;
    return {static_cast<size_t>(hash) & (words - 1), std::uint64_t{1} << (mixed >> 58) | std::uint64_t{1} << (mixed >> 52 & 63)};
}

// The longest headword of each two-byte start, and of each four-byte start's bucket (a
// bucket shared by several starts holds the longest of them all: still a bound), kept in a
// byte: kUnboundedBytes stands for that many or more.
constexpr size_t kTwoByteStarts = 0x10000;
constexpr size_t kFourByteBucketsPerHeadword = 4;
constexpr BYTE kUnboundedBytes = 0xFF;

size_t TwoByteStartOf(std::string_view word) noexcept { return static_cast<size_t>(static_cast<BYTE>(word[0])) << 8 | static_cast<BYTE>(word[1]); }

size_t FourByteBucketOf(std::string_view word, size_t buckets) noexcept
{
    const std::uint32_t start = platform::LoadBe32(reinterpret_cast<const BYTE*>(word.data()));
    return static_cast<size_t>((std::uint64_t{start} * 0x9E3779B97F4A7C15u) >> 32) & (buckets - 1);
}

void KeepLongest(BYTE& longest, size_t bytes) noexcept
{
    longest = static_cast<BYTE>(std::max<size_t>(longest, std::min<size_t>(bytes, kUnboundedBytes)));
}

size_t BoundOf(BYTE longest) noexcept { return longest == kUnboundedBytes ? SIZE_MAX : longest; }

// The index of starts: every start of whole characters of every headword, its hash carried
// from one character to the next (FNV-1a over the bytes), mixed into the slot it is looked
// for from and the fingerprint it is known by. Two marks beside the fingerprint: a slot
// taken, and a start that is a headword. Starts differing in their fingerprint's 30 bits
// are told apart; a line found is compared with the word (HitAt), so a start taken for
// another only costs a look.
constexpr std::uint64_t kFnvOffset = 0xCBF29CE484222325u;
constexpr std::uint64_t kFnvPrime = 0x100000001B3u;
constexpr std::uint64_t kSlotTaken = 1;
constexpr std::uint64_t kStartIsHeadword = 2;
constexpr std::uint64_t kMarkBits = 3;
constexpr std::uint32_t kLineBits = 16;
// A headword's record in the index's text: its block and line (as kLineBits packs them),
// the headword's bytes and the entry's, then headword and entry.
constexpr size_t kWordRecordBytes = 8;
// A slot: the fingerprint (30 bits and the two marks) in the high half; where the start is a
// headword, the offset of its record (m_wordText) in the low half.
constexpr std::uint64_t kFingerprintMask = 0xFFFFFFFF00000000u;

[[gnu::always_inline]] inline std::uint64_t FingerprintOf(std::uint64_t mixed) noexcept
{
    return ((mixed << 32) & kFingerprintMask & ~(kMarkBits << 32)) | (kSlotTaken << 32);
}

[[gnu::always_inline]] inline bool SameStart(std::uint64_t slot, std::uint64_t fingerprint) noexcept
{
    return ((slot ^ fingerprint) & kFingerprintMask & ~(kStartIsHeadword << 32)) == 0;
}

[[gnu::always_inline]] inline std::uint64_t HashBytes(std::uint64_t hash, std::string_view bytes) noexcept
{
    for (const char c : bytes) hash = (hash ^ static_cast<BYTE>(c)) * kFnvPrime;
    return hash;
}

[[gnu::always_inline]] inline std::uint64_t Mixed(std::uint64_t hash) noexcept
{
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDu;
    hash ^= hash >> 33;
    return hash;
}

// The bytes of the character at `at` of a headword: two for a CP932 lead byte, else one.
[[gnu::always_inline]] inline size_t CharBytesAt(std::string_view word, size_t at) noexcept
{
    const BYTE b = static_cast<BYTE>(word[at]);
    const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    return lead && at + 1 < word.size() ? 2 : 1;
}

// The first eight bytes of a word as a big-endian number, zero-padded: where two heads
// differ, they order their words as the words' bytes do (padding puts a word before any
// longer one that it starts).
std::uint64_t HeadOf(std::string_view word) noexcept
{
    std::uint64_t head = 0;
    for (size_t i = 0; i < 8; ++i) head = head << 8 | (i < word.size() ? static_cast<BYTE>(word[i]) : 0);
    return head;
}

// Takes the character at `at` of `word` into `hash`, a hash of the start before it, and
// moves `at` past it: the hash of the start one character longer.
// Inlined: asked at every character of every word looked up.
[[gnu::always_inline]] inline std::uint64_t NextStartHash(std::string_view word, size_t& at, std::uint64_t hash) noexcept
{
    const size_t bytes = CharBytesAt(word, at);
    hash = HashBytes(hash, word.substr(at, bytes));
    at += bytes;
    return hash;
}

// The index of starts keeps the starts of the headwords of one first character together,
// each character's group a power of two of slots, so the walk from one place of a text stays
// in one small stretch of memory. A group is known by the character's code (its one or two
// bytes) and written as its first slot times 32 plus one more than the log of its size; 0:
// no headword starts with the character.
constexpr size_t kStartGroups = 0x10000;
constexpr std::uint32_t kGroupSizeBits = 5;

size_t FirstCharacterCode(std::string_view word) noexcept
{
    const BYTE first = static_cast<BYTE>(word[0]);
    return CharBytesAt(word, 0) == 2 ? size_t{first} << 8 | static_cast<BYTE>(word[1]) : first;
}

struct StartGroup {
    size_t base = 0;
    size_t mask = 0;
};

StartGroup GroupOf(std::uint32_t group) noexcept
{
    return {static_cast<size_t>(group >> kGroupSizeBits), (size_t{1} << ((group & ((1u << kGroupSizeBits) - 1)) - 1)) - 1};
}

[[gnu::always_inline]] inline size_t HomeSlot(const StartGroup& group, std::uint64_t hash) noexcept
{
    return group.base + (static_cast<size_t>(Mixed(hash) >> 40) & group.mask);
}

// The slot of the start's group (never full) that holds the start whose characters hash to
// `hash`, or the empty slot where it would go; `fingerprint` receives the start's
// fingerprint.
[[gnu::always_inline]] inline size_t StartSlot(const std::vector<std::uint64_t>& starts, const StartGroup& group, std::uint64_t hash,
                 std::uint64_t& fingerprint) noexcept
{
    const std::uint64_t mixed = Mixed(hash);
    fingerprint = FingerprintOf(mixed);
    size_t slot = static_cast<size_t>(mixed >> 40) & group.mask;
    while (starts[group.base + slot] != 0 && !SameStart(starts[group.base + slot], fingerprint)) slot = (slot + 1) & group.mask;
    return group.base + slot;
}

}  // namespace

DictLine ReadDictLine(std::span<const BYTE> lines, size_t offset) noexcept
{
    DictLine line;
    line.offset = offset;
    if (offset >= lines.size() || lines[offset] == 0) return line;
    line.status = DictLine::Status::Damaged;
    size_t at = offset;
    while (at < lines.size() && lines[at] != ' ') {
        if (lines[at] == '\n' || lines[at] == 0) return line;
        ++at;
    }
    if (at == lines.size()) return line;
    line.headwordBytes = at - offset;
    while (at < lines.size() && lines[at] != '\n') {
        if (lines[at] == 0) return line;
        ++at;
    }
    if (at == lines.size()) return line;
    line.end = at + 1;
    line.status = DictLine::Status::Line;
    return line;
}

std::optional<size_t> ExpandDictBlock(std::span<const BYTE> block, std::span<BYTE> out, const char*& fault) noexcept
{
    BYTE prefix[kPrefixBytesMax];
    size_t prefixBytes = 0;
    size_t outBytes = 0;
    size_t at = 0;
    while (at < block.size() && block[at] != 0) {
        if (block[at] == kPrefixMark) {
            size_t close = at + 1;
            while (close < block.size() && block[close] != kPrefixMark) {
                if (block[close] == 0 || block[close] == '\n') break;
                ++close;
            }
            if (close == block.size() || block[close] != kPrefixMark) {
                fault = "a prefix without its closing mark";
                return std::nullopt;
            }
            prefixBytes = close - at - 1;
            if (prefixBytes > kPrefixBytesMax) {
                fault = "a prefix over 127 bytes";
                return std::nullopt;
            }
            std::memcpy(prefix, block.data() + at + 1, prefixBytes);
            at = close + 1;
        }
        size_t lineFeed = at;
        while (lineFeed < block.size() && block[lineFeed] != '\n' && block[lineFeed] != 0) ++lineFeed;
        if (lineFeed == block.size() || block[lineFeed] != '\n') {
            fault = "a line without its line feed";
            return std::nullopt;
        }
        const size_t restBytes = lineFeed + 1 - at;
        if (outBytes + prefixBytes + restBytes + 1 > std::min(out.size(), kExpandedBlockBytes)) {
            fault = "an expansion over 4,096 bytes";
            return std::nullopt;
        }
        std::memcpy(out.data() + outBytes, prefix, prefixBytes);
        std::memcpy(out.data() + outBytes + prefixBytes, block.data() + at, restBytes);
        outBytes += prefixBytes + restBytes;
        at = lineFeed + 1;
    }
    if (outBytes >= out.size()) {
        fault = "an expansion over 4,096 bytes";
        return std::nullopt;
    }
    out[outBytes] = 0;
    return outBytes;
}

DictImage::DictImage(std::span<const BYTE> bytes, DictKind kind) noexcept : m_bytes(bytes), m_kind(kind)
{
    const size_t header = HeaderBytes();
    if (m_bytes.size() < header) return;
    m_compressed = m_kind == DictKind::Basic && m_bytes[kBasicCompressionFlagAt] != 0;
    const size_t capacity = IndexKeysMax(m_kind);
    m_indexKeys = CountIndexKeys();
    const size_t blocks = (m_bytes.size() - header) / kDictBlockBytes;
    m_keyCount = static_cast<DWORD>(std::min<size_t>({std::max<DWORD>(m_indexKeys, 1), capacity, blocks}));
}

DWORD DictImage::CountIndexKeys() const noexcept
{
    const size_t capacity = IndexKeysMax(m_kind);
    DWORD keys = 0;
    while (keys < capacity && m_bytes[keys * kDictKeyBytes] != 0) ++keys;
    return keys;
}

DWORD DictImage::KeyAt(DWORD index) const noexcept
{
    if (index >= m_keyCount) return 0;
    return platform::LoadBe32(m_bytes.data() + static_cast<size_t>(index) * kDictKeyBytes);
}

std::optional<std::span<const BYTE>> DictImage::ReadBlock(DWORD block, std::string* fault)
{
    if (block >= m_keyCount) return std::nullopt;
    const std::span<const BYTE> stored = m_bytes.subspan(HeaderBytes() + static_cast<size_t>(block) * kDictBlockBytes, kDictBlockBytes);
    if (!m_compressed) return stored;
    const char* why = nullptr;
    const std::optional<size_t> length = ExpandDictBlock(stored, m_expanded, why);
    if (!length) {
        if (fault) *fault = why;
        return std::nullopt;
    }
    return std::span<const BYTE>(m_expanded.data(), *length);
}

std::optional<std::span<const BYTE>> DictImage::BlockLines(DWORD block) { return ReadBlock(block, nullptr); }

std::optional<size_t> DictImage::FindInBlock(std::span<const BYTE> lines, std::string_view word) noexcept
{
    for (DictLine line = ReadDictLine(lines, 0); line.IsLine(); line = ReadDictLine(lines, line.end)) {
        // std::string_view compares bytes unsigned, a prefix first: the order of the lines.
        const int order = line.Headword(lines).compare(word);
        if (order == 0) return line.offset;
        if (order > 0) break;
    }
    return std::nullopt;
}

std::optional<size_t> DictImage::LineTable::Find(std::string_view word) const noexcept
{
    const auto headword = [&](const Line& line) {
        return std::string_view(reinterpret_cast<const char*>(lines.data()) + line.offset, line.headwordBytes);
    };
    if (!ascending) {  // the walk's answer: the first line not below the word
        for (const Line& line : whole) {
            const int order = headword(line).compare(word);
            if (order == 0) return line.offset;
            if (order > 0) break;
        }
        return std::nullopt;
    }
    const std::uint64_t head = HeadOf(word);
    const auto first = std::partition_point(whole.begin(), whole.end(), [&](const Line& line) {
        return line.head != head ? line.head < head : headword(line) < word;
    });
    if (first != whole.end() && headword(*first) == word) return first->offset;
    return std::nullopt;
}

const DictImage::LineTable* DictImage::LinesOf(DWORD block)
{
    if (block >= m_keyCount) return nullptr;
    const BYTE* stored = m_bytes.data() + HeaderBytes() + static_cast<size_t>(block) * kDictBlockBytes;
    if (m_tables.empty()) m_tables.resize(m_keyCount);
    std::unique_ptr<LineTable>& slot = m_tables[block];
    if (slot && ((m_stamp && slot->comparedAt == m_stamp) || std::memcmp(slot->stored.data(), stored, kDictBlockBytes) == 0)) {
        slot->comparedAt = m_stamp;
        return slot->readable ? slot.get() : nullptr;
    }

    if (!slot) slot = std::make_unique<LineTable>();
    LineTable& table = *slot;
    std::memcpy(table.stored.data(), stored, kDictBlockBytes);
    table.whole.clear();
    table.comparedAt = m_stamp;
    table.readable = false;
    table.ascending = true;
    table.lines = table.stored;
    if (m_compressed) {
        table.expanded.resize(kExpandedBlockBytes);
        const char* why = nullptr;
        const std::optional<size_t> length = ExpandDictBlock(table.stored, table.expanded, why);
        if (!length) return nullptr;
        table.lines = std::span<const BYTE>(table.expanded.data(), *length);
    }
    table.readable = true;
    std::string_view previous;
    for (DictLine line = ReadDictLine(table.lines, 0); line.IsLine(); line = ReadDictLine(table.lines, line.end)) {
        const std::string_view headword = line.Headword(table.lines);
        if (!table.whole.empty() && headword <= previous) table.ascending = false;
        table.whole.push_back({HeadOf(headword), static_cast<std::uint16_t>(line.offset), static_cast<std::uint16_t>(line.headwordBytes)});
        previous = headword;
    }
    return &table;
}

const DWORD* DictImage::StampedKeys()
{
    if (!m_stamp) return nullptr;
    if (m_keysAt != m_stamp) {
        m_keys.resize(m_keyCount);
        for (DWORD i = 0; i < m_keyCount; ++i) m_keys[i] = KeyAt(i);
        m_keysAt = m_stamp;
    }
    return m_keys.data();
}

namespace {

// A table of `size` entries all zero but those listed in `touched`, which are cleared and the
// list emptied: the whole table is written only when it is first made.
template <typename Entry>
void ClearTouched(std::vector<Entry>& table, std::vector<std::uint32_t>& touched, size_t size)
{
    if (table.size() != size) {
        table.assign(size, 0);
    } else {
        for (const std::uint32_t at : touched) table[at] = 0;
    }
    touched.clear();
}

}  // namespace

void DictImage::BuildHeadwordSummary()
{
    std::vector<std::string_view> headwords;
    std::vector<std::uint32_t> lines;  // block and line of each headword
    // In order (HeadwordStarts): every block readable, its lines ascending, after the last
    // headword of the block before, keyed by its own last headword.
    bool inOrder = true;
    std::string_view last;
    for (DWORD block = 0; block < m_keyCount; ++block) {
        const LineTable* table = LinesOf(block);
        if (!table) {
            inOrder = false;
            continue;
        }
        inOrder = inOrder && table->ascending;
        for (size_t k = 0; k < table->whole.size(); ++k) {
            const LineTable::Line& line = table->whole[k];
            const std::string_view headword(reinterpret_cast<const char*>(table->lines.data()) + line.offset, line.headwordBytes);
            if (k == 0 && !last.empty() && headword <= last) inOrder = false;
            headwords.push_back(headword);
            lines.push_back(block << kLineBits | static_cast<std::uint32_t>(line.offset));
        }
        if (!table->whole.empty()) last = headwords.back();
        if (!last.empty() && KeyAt(block) != MakeDictKey(last)) inOrder = false;
    }
    size_t words = 1;
    while (words * 64 < headwords.size() * kFilterBitsPerWord) words *= 2;
    m_headwords.assign(words, 0);
    // The tables by two bytes and by first character are large and mostly empty for a small
    // dictionary, made again at each of its edits: only the entries the last summary set are
    // cleared.
    ClearTouched(m_longest, m_longestTouched, kTwoByteStarts);
    size_t buckets = 1;
    while (buckets < headwords.size() * kFourByteBucketsPerHeadword) buckets *= 2;
    m_longestOfFour.assign(buckets, 0);
    for (const std::string_view headword : headwords) {
        const FilterBits bits = FilterBitsOf(headword, words);
        m_headwords[bits.word] |= bits.mask;
        if (headword.size() >= 2) {
            const size_t start = TwoByteStartOf(headword);
            if (m_longest[start] == 0) m_longestTouched.push_back(static_cast<std::uint32_t>(start));
            KeepLongest(m_longest[start], headword.size());
        }
        if (headword.size() >= 4) KeepLongest(m_longestOfFour[FourByteBucketOf(headword, buckets)], headword.size());
    }
    m_starts.clear();
    m_wordText.clear();
    std::vector<std::uint32_t> records;  // where each headword's record starts in m_wordText
    if (inOrder && !headwords.empty()) {
        // Each headword's line read once into a record of its own (where the line is, then
        // headword and entry side by side), so a start found is confirmed and its entry read
        // from one place, without going back to the block.
        records.reserve(headwords.size());
        for (size_t h = 0; h < headwords.size(); ++h) {
            const LineTable* table = LinesOf(lines[h] >> kLineBits);
            const DictLine line = ReadDictLine(table->lines, lines[h] & ((1u << kLineBits) - 1));
            const std::string_view entry = line.Entry(table->lines);
            std::array<BYTE, kWordRecordBytes> head{};
            platform::StoreLe32(head.data(), lines[h]);
            platform::StoreLe16(head.data() + 4, static_cast<std::uint16_t>(headwords[h].size()));
            platform::StoreLe16(head.data() + 6, static_cast<std::uint16_t>(entry.size()));
            records.push_back(static_cast<std::uint32_t>(m_wordText.size()));
            m_wordText.insert(m_wordText.end(), head.begin(), head.end());
            m_wordText.insert(m_wordText.end(), headwords[h].begin(), headwords[h].end());
            m_wordText.insert(m_wordText.end(), entry.begin(), entry.end());
        }
        // In each group at most three slots in four taken: one for each start of whole
        // characters at most (starts shared by several headwords take one).
        // Counted in m_startGroups itself, the characters met listed, then each count turned
        // into its group, the characters in ascending order.
        ClearTouched(m_startGroups, m_groupsTouched, kStartGroups);
        for (const std::string_view headword : headwords) {
            const size_t code = FirstCharacterCode(headword);
            if (m_startGroups[code] == 0) m_groupsTouched.push_back(static_cast<std::uint32_t>(code));
            for (size_t at = 0; at < headword.size(); at += CharBytesAt(headword, at)) ++m_startGroups[code];
        }
        std::sort(m_groupsTouched.begin(), m_groupsTouched.end());
        size_t slots = 0;
        for (const std::uint32_t code : m_groupsTouched) {
            const size_t startsMax = m_startGroups[code];
            std::uint32_t sizeLog = 0;
            while (3 * (size_t{1} << sizeLog) < 4 * startsMax) ++sizeLog;
            m_startGroups[code] = static_cast<std::uint32_t>(slots << kGroupSizeBits) | (sizeLog + 1);
            slots += size_t{1} << sizeLog;
        }
        m_starts.assign(slots, 0);
        for (size_t h = 0; h < headwords.size(); ++h) {
            const std::string_view headword = headwords[h];
            const StartGroup group = GroupOf(m_startGroups[FirstCharacterCode(headword)]);
            std::uint64_t hash = kFnvOffset;
            for (size_t at = 0; at < headword.size();) {
                hash = NextStartHash(headword, at, hash);
                std::uint64_t fingerprint = 0;
                const size_t slot = StartSlot(m_starts, group, hash, fingerprint);
                m_starts[slot] |= fingerprint;
                if (at == headword.size())
                    m_starts[slot] = (m_starts[slot] & kFingerprintMask) | (kStartIsHeadword << 32) | records[h];
            }
        }
    }
    m_headwordsAt = m_stamp;
}

std::optional<size_t> DictImage::HeadwordStarts(std::string_view word, std::span<HeadwordStart> out)
{
    if (!m_stamp) return std::nullopt;
    MakeHeadwordSummary();
    if (m_starts.empty()) return std::nullopt;
    if (word.empty()) return 0;
    const std::uint32_t groupCode = m_startGroups[FirstCharacterCode(word)];
    if (groupCode == 0) return 0;  // no headword starts with its first character
    const StartGroup group = GroupOf(groupCode);
    // The slots of the word's first starts may be apart in a large group: their hashes
    // first and the memory asked for at once, then the walk.
    constexpr size_t kAhead = 4;
    std::array<std::uint64_t, kAhead> hashes;
    std::array<size_t, kAhead> ends;
    size_t ahead = 0;
    std::uint64_t hash = kFnvOffset;
    for (size_t at = 0; at < word.size() && ahead < kAhead; ++ahead) {
        hash = NextStartHash(word, at, hash);
        hashes[ahead] = hash;
        ends[ahead] = at;
        __builtin_prefetch(&m_starts[HomeSlot(group, hash)]);
    }
    size_t found = 0;
    size_t at = 0;
    for (size_t k = 0; at < word.size(); ++k) {
        if (k < ahead) {
            hash = hashes[k];
            at = ends[k];
        } else {
            hash = NextStartHash(word, at, hash);
        }
        std::uint64_t fingerprint = 0;
        const size_t slot = StartSlot(m_starts, group, hash, fingerprint);
        if (m_starts[slot] == 0) break;  // no headword starts so
        if (!(m_starts[slot] & (kStartIsHeadword << 32))) continue;
        if (found == out.size()) return std::nullopt;
        out[found++] = {static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(m_starts[slot])};
        // Its record is read next (EntryAt): asked for now, while the walk goes on.
        __builtin_prefetch(m_wordText.data() + static_cast<std::uint32_t>(m_starts[slot]));
    }
    return found;
}

std::optional<bool> DictImage::StartsAny(std::string_view start)
{
    if (!m_stamp || start.empty()) return std::nullopt;
    MakeHeadwordSummary();
    if (m_starts.empty()) {  // without the index, the longest headword of its first two bytes
        if (start.size() >= 2 && m_longest[TwoByteStartOf(start)] == 0) return false;
        return std::nullopt;
    }
    const std::uint32_t groupCode = m_startGroups[FirstCharacterCode(start)];
    if (groupCode == 0) return false;
    const StartGroup group = GroupOf(groupCode);
    std::uint64_t hash = kFnvOffset;
    for (size_t at = 0; at < start.size();) {
        hash = NextStartHash(start, at, hash);
        std::uint64_t fingerprint = 0;
        if (m_starts[StartSlot(m_starts, group, hash, fingerprint)] == 0) return false;
    }
    return true;
}

std::optional<std::string_view> DictImage::EntryAt(const HeadwordStart& start, std::string_view word) const noexcept
{
    if (static_cast<size_t>(start.word) + kWordRecordBytes > m_wordText.size()) return std::nullopt;
    const BYTE* head = reinterpret_cast<const BYTE*>(m_wordText.data()) + start.word;
    const size_t headwordBytes = platform::LoadLe16(head + 4);
    const size_t entryBytes = platform::LoadLe16(head + 6);
    const char* text = m_wordText.data() + start.word + kWordRecordBytes;
    // The headword the start's fingerprint names must be the word.
    if (std::string_view(text, headwordBytes) != word) return std::nullopt;
    return std::string_view(text + headwordBytes, entryBytes);
}

std::optional<DictHit> DictImage::HitAt(const HeadwordStart& start, std::string_view word)
{
    const std::optional<std::string_view> entry = EntryAt(start, word);
    if (!entry) return std::nullopt;
    const std::uint32_t line = platform::LoadLe32(reinterpret_cast<const BYTE*>(m_wordText.data()) + start.word);
    return DictHit{line >> kLineBits, line & ((1u << kLineBits) - 1), std::string(*entry)};
}

size_t DictImage::HeadwordBytesBound(std::string_view word)
{
    if (!m_stamp || word.size() < 2) return SIZE_MAX;
    MakeHeadwordSummary();
    const size_t ofTwo = BoundOf(m_longest[TwoByteStartOf(word)]);
    if (word.size() < 4) return ofTwo;
    // A start of three bytes or less is bounded by its first two; a longer one, sharing
    // the word's first four, by theirs.
    return std::max(std::min<size_t>(ofTwo, 3), BoundOf(m_longestOfFour[FourByteBucketOf(word, m_longestOfFour.size())]));
}

bool DictImage::Absent(std::string_view word)
{
    if (!m_stamp) return false;
    MakeHeadwordSummary();
    if (word.size() > HeadwordBytesBound(word)) return true;
    const FilterBits bits = FilterBitsOf(word, m_headwords.size());
    return (m_headwords[bits.word] & bits.mask) != bits.mask;
}

std::optional<DictHit> DictImage::Lookup(std::string_view word)
{
    const DWORD n = m_keyCount;
    if (n == 0 || Absent(word)) return std::nullopt;
    const DWORD key = MakeDictKey(word);
    const auto isEndKey = [](DWORD k) { return (k >> 24) == 0; };
    const DWORD* stamped = StampedKeys();
    const auto keyAt = [&](DWORD index) { return stamped && index < n ? stamped[index] : KeyAt(index); };
    DWORD p = 0;
    for (DWORD step = n / 2; step > 0; step /= 2) {
        if (key > keyAt(p + step)) p += step;
    }
    for (; p < n && keyAt(p) < key; ++p) {
        if (isEndKey(keyAt(p))) return std::nullopt;
    }
    for (DWORD block = p; block < n; ++block) {
        const DWORD blockKey = keyAt(block);
        if (isEndKey(blockKey)) return std::nullopt;
        if (const LineTable* table = LinesOf(block)) {
            if (const std::optional<size_t> offset = table->Find(word)) {
                const DictLine line = ReadDictLine(table->lines, *offset);
                return DictHit{block, *offset, std::string(line.Entry(table->lines))};
            }
        }
        if (key < blockKey) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> DictImage::FirstHeadwordFrom(DWORD block)
{
    for (; block < m_keyCount; ++block) {
        const std::optional<std::span<const BYTE>> lines = BlockLines(block);
        if (!lines) continue;
        if (const DictLine line = ReadDictLine(*lines, 0); line.IsLine()) return std::string(line.Headword(*lines));
    }
    return std::nullopt;
}

std::optional<std::string> DictImage::LastHeadwordBefore(DWORD block)
{
    while (block-- > 0) {
        const std::optional<std::span<const BYTE>> lines = BlockLines(block);
        if (!lines) continue;
        std::optional<std::string> last;
        for (DictLine line = ReadDictLine(*lines, 0); line.IsLine(); line = ReadDictLine(*lines, line.end))
            last = std::string(line.Headword(*lines));
        if (last) return last;
    }
    return std::nullopt;
}

std::optional<DictHit> DictImage::LongestHeadwordStart(std::string_view word)
{
    for (size_t length = word.size(); length > 0; --length) {
        if (std::optional<DictHit> hit = Lookup(word.substr(0, length))) return hit;
    }
    return std::nullopt;
}

std::optional<std::string> DictImage::NextHeadword(std::string_view word)
{
    const std::optional<DictHit> hit = LongestHeadwordStart(word);
    if (!hit) return FirstHeadwordFrom(0);
    const std::optional<std::span<const BYTE>> lines = BlockLines(hit->block);
    if (!lines) return std::nullopt;
    const DictLine next = ReadDictLine(*lines, ReadDictLine(*lines, hit->lineOffset).end);
    if (next.IsLine()) return std::string(next.Headword(*lines));
    return FirstHeadwordFrom(hit->block + 1);
}

std::optional<std::string> DictImage::PreviousHeadword(std::string_view word)
{
    const std::optional<DictHit> hit = LongestHeadwordStart(word);
    if (!hit) return std::nullopt;
    const std::optional<std::span<const BYTE>> lines = BlockLines(hit->block);
    if (!lines) return std::nullopt;
    // Walking forward to the line found never reads before the block's first byte.
    std::optional<std::string> before;
    for (DictLine line = ReadDictLine(*lines, 0); line.IsLine() && line.offset < hit->lineOffset; line = ReadDictLine(*lines, line.end))
        before = std::string(line.Headword(*lines));
    if (before) return before;
    return LastHeadwordBefore(hit->block);
}

std::optional<std::string> DictImage::FirstHeadwordOfBlock(int block)
{
    if (m_keyCount == 0) return std::nullopt;
    const DWORD clamped = static_cast<DWORD>(std::clamp(block, 0, LastBlock()));
    const std::optional<std::span<const BYTE>> lines = BlockLines(clamped);
    if (!lines) return std::nullopt;
    const DictLine line = ReadDictLine(*lines, 0);
    if (line.status == DictLine::Status::Damaged) return std::nullopt;
    return std::string(line.IsLine() ? line.Headword(*lines) : std::string_view());
}

void DictImage::CheckHeader(std::vector<std::string>& faults) const
{
    const size_t header = HeaderBytes();
    const size_t blocks = (m_bytes.size() - header) / kDictBlockBytes;
    if (const size_t partial = (m_bytes.size() - header) % kDictBlockBytes; partial != 0)
        faults.push_back("file: ends in a partial block of " + std::to_string(partial) + " bytes");
    // A full index still has room for its end mark before the flag or the maker text.
    if (platform::LoadLe32(m_bytes.data() + m_indexKeys * kDictKeyBytes) != 0)
        faults.push_back("index: its end mark is not four zero bytes");
    const size_t named = std::max<size_t>(m_indexKeys, 1);
    if (named != blocks)
        faults.push_back("index: names " + std::to_string(named) + " blocks, the file holds " + std::to_string(blocks));
    if (m_bytes[header - 1] != kHeaderEndByte) faults.push_back("header: does not end with 0x1A");
    if (m_kind == DictKind::User &&
        (AsText(m_bytes.subspan(kUserTagAt, kUserTag.size())) != kUserTag || m_bytes[kUserTagAt + kUserTag.size()] != 0))
        faults.push_back("header: no \"UserDict\" tag");
}

std::vector<std::string> DictImage::Check()
{
    std::vector<std::string> faults;
    const size_t header = HeaderBytes();
    if (m_bytes.size() < header + kDictBlockBytes) {
        faults.push_back("file: " + std::to_string(m_bytes.size()) + " bytes, shorter than its header and one block (" +
                         std::to_string(header + kDictBlockBytes) + ")");
        return faults;
    }
    // A mapped image is edited in place: the first line of an empty dictionary gives its
    // index its first key.
    m_indexKeys = CountIndexKeys();
    CheckHeader(faults);
    std::optional<std::string> previous;
    for (DWORD block = 0; block < m_keyCount; ++block) {
        const std::string where = "block " + std::to_string(block) + ": ";
        if (!m_compressed) {
            const std::span<const BYTE> stored = m_bytes.subspan(header + block * kDictBlockBytes, kDictBlockBytes);
            if (std::find(stored.begin(), stored.end(), BYTE{0}) == stored.end())
                faults.push_back(where + "no zero byte ends its lines");
        }
        std::string fault;
        const std::optional<std::span<const BYTE>> lines = ReadBlock(block, &fault);
        if (!lines) {
            faults.push_back(where + "cannot be read: " + fault);
            continue;
        }
        std::optional<std::string> last;
        DictLine line = ReadDictLine(*lines, 0);
        for (; line.IsLine(); line = ReadDictLine(*lines, line.end)) {
            const std::string_view headword = line.Headword(*lines);
            if (headword.empty()) faults.push_back(where + "a line without a headword");
            if (std::any_of(headword.begin(), headword.end(), [](char c) { return static_cast<BYTE>(c) < 0x20; }))
                faults.push_back(where + Quoted(headword) + " holds a control byte");
            if (previous && headword <= *previous)
                faults.push_back(where + Quoted(headword) + (headword == *previous ? " repeated" : " out of order"));
            if (const std::string entryFault = EntryFault(headword, line.Entry(*lines)); !entryFault.empty())
                faults.push_back(where + Quoted(headword) + " " + entryFault);
            previous = std::string(headword);
            last = previous;
        }
        if (line.status == DictLine::Status::Damaged)
            faults.push_back(where + "damaged line at offset " + std::to_string(line.offset));
        // An emptied block repeats the key before it (four spaces for block 0), so keys
        // never decrease.
        const DWORD expected = last ? MakeDictKey(*last) : block == 0 ? MakeDictKey("") : KeyAt(block - 1);
        if (KeyAt(block) != expected && !(m_keyCount == 1 && !last && m_indexKeys == 0))
            faults.push_back(where + "key \"" + KeyText(KeyAt(block)) + "\" is not its last line's \"" + KeyText(expected) + "\"");
    }
    return faults;
}

}  // namespace kelm::speech
