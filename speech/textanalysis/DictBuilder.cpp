// Writing dictionary images: sorting, merging readings, packing blocks, the header.
#include "speech/textanalysis/DictBuilder.h"

#include <algorithm>
#include <utility>

#include "speech/textanalysis/DictEntry.h"

namespace kelm::speech {
namespace {

// The maker text of a user header; nothing reads it back.
constexpr std::string_view kMakerText = "Kelm talking-book studio user dictionary";
// HeaderImage subtracts this size from the field's size in unsigned arithmetic; a longer text
// would wrap around to a huge fill count.
static_assert(kMakerText.size() <= kUserMakerBytes);

// An empty result marks the first reading. That works because Add stores each reading with at
// least its two leading characters.
std::string JoinedEntry(const std::vector<std::string>& readings)
{
    std::string entry;
    for (const std::string& reading : readings) {
        if (!entry.empty()) entry += kReadingSeparator;
        entry += reading;
    }
    return entry;
}

// Compares bytes, not characters, and stops at kPrefixBytesMax even when the headwords agree
// further.
size_t CommonPrefix(std::string_view a, std::string_view b) noexcept
{
    const size_t limit = std::min({a.size(), b.size(), kPrefixBytesMax});
    size_t i = 0;
    while (i < limit && a[i] == b[i]) ++i;
    return i;
}

std::vector<BYTE> HeaderImage(DictKind kind, const std::vector<DWORD>& keys, bool compressed)
{
    const size_t header = HeaderBytes(kind);
    // Everything starts as zero, so the space after a block's text needs no filling later. Without
    // keys there is still room for one block, which makes an empty dictionary a header and one
    // block of zeros.
    std::vector<BYTE> image(header + std::max<size_t>(keys.size(), 1) * kDictBlockBytes, 0);
    platform::ByteWriter index(image);
    for (const DWORD key : keys) index.Be32(key);  // a key's bytes in order: see MakeDictKey
    index.Le32(0);                                 // the end mark
    if (kind == DictKind::Basic) {
        platform::ByteWriter flag(image, kBasicCompressionFlagAt);
        flag.U8(compressed ? 1 : 0);
    } else {
        platform::ByteWriter tags(image, kUserMakerAt);
        tags.Bytes(kMakerText.data(), kMakerText.size());
        tags.Fill(0, kUserMakerBytes - kMakerText.size());
        tags.Bytes(kUserTag.data(), kUserTag.size());
        tags.U8(0);
    }
    // Positioned from the header's size, so the byte lands last in the header for either kind.
    platform::ByteWriter end(image, header - 1);
    end.U8(kHeaderEndByte);
    return image;
}

}  // namespace

// Compression is dropped without an error for other kinds: their header, as HeaderImage writes it,
// has no flag to record it.
DictBuilder::DictBuilder(DictKind kind, bool compress) noexcept : m_kind(kind), m_compress(compress && kind == DictKind::Basic) {}

bool DictBuilder::Refuse(std::string_view headword, std::string_view entry, std::string_view why)
{
    m_error = "\"" + std::string(headword) + "\" \"" + std::string(entry) + "\": " + std::string(why);
    return false;
}

// Every check runs before m_words is touched, so a refused word leaves the builder as it was.
// Space and line feed are refused because MakeLines uses them to separate the headword from its
// entry and to end the line.
bool DictBuilder::Add(std::string_view headword, std::string_view entry)
{
    if (headword.empty()) return Refuse(headword, entry, "empty headword");
    for (const char c : headword) {
        if (c == ' ') return Refuse(headword, entry, "a space in the headword");
        if (c == '\n') return Refuse(headword, entry, "a line feed in the headword");
        // The cast matters where char is signed: the lead byte of a double-byte character would
        // otherwise be negative and be refused as a control byte.
        if (static_cast<BYTE>(c) < 0x20) return Refuse(headword, entry, "a control byte in the headword");
    }
    for (const char c : entry) {
        if (c == '\n') return Refuse(headword, entry, "a line feed in the entry");
        if (c == '\0') return Refuse(headword, entry, "a zero byte in the entry");
    }
    if (const std::string fault = EntryFault(headword, entry); !fault.empty()) return Refuse(headword, entry, fault);
    std::vector<std::string>& readings = m_words[std::string(headword)];
    for (const DictReading& reading : SplitEntry(entry)) {
        const std::string text = static_cast<char>(reading.posByte) + std::string(1, reading.kindChar) + std::string(reading.text);
        // A repeated reading is skipped and still counts as success; the others keep the order in
        // which they were first added.
        if (std::find(readings.begin(), readings.end(), text) != readings.end()) continue;
        readings.push_back(text);
    }
    return true;
}

bool DictBuilder::MakeLines(std::vector<Line>& lines)
{
    for (const auto& [headword, readings] : m_words) {
        std::string text = headword + ' ' + JoinedEntry(readings) + '\n';
        // The packers never split a line, so one that does not fit an empty block could not be
        // stored at all.
        if (text.size() > kDictBlockLinesMax)
            return Refuse(headword, JoinedEntry(readings), "a line of " + std::to_string(text.size()) + " bytes, over 2,047");
        lines.push_back({std::move(text), headword.size()});
    }
    return true;
}

std::vector<DictBuilder::Block> DictBuilder::PackPlain(const std::vector<Line>& lines)
{
    std::vector<Block> blocks;
    Block block;
    for (const Line& line : lines) {
        // With 2,000 bytes held, a line of 47 still fits and one of 48 starts a new block. The
        // exchange hands over the full block and leaves an empty one behind.
        if (block.stored.size() + line.text.size() > kDictBlockLinesMax) blocks.push_back(std::exchange(block, {}));
        block.stored += line.text;
        // Overwritten for each line, so a finished block carries the key of its last headword.
        block.key = MakeDictKey(line.Headword());
    }
    if (!block.stored.empty()) blocks.push_back(block);
    return blocks;
}

// A line starting with the prefix in force is stored as the rest after it. Otherwise it
// sets the longest prefix (3 to 127 bytes of its headword) it shares with the next line,
// "\x01" prefix "\x01" rest, or, sharing less, is stored whole: plainly while the prefix is
// empty (as at a block's start), else after an empty new prefix. A block holds at most
// 2,047 stored bytes and expands to at most 4,095.
std::vector<DictBuilder::Block> DictBuilder::PackCompressed(const std::vector<Line>& lines)
{
    constexpr size_t kWorthwhilePrefix = 3;  // a new prefix costs its two marks
    std::vector<Block> blocks;
    Block block;
    std::string prefix;
    size_t expanded = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        const std::string_view headword = line.Headword();
        // Works out the stored form and the prefix that would follow, but changes nothing in the
        // block, so it can be run a second time when the line moves to a new block.
        const auto encode = [&](const std::string& current, std::string& next) {
            if (!current.empty() && headword.starts_with(current)) {
                next = current;
                return line.text.substr(current.size());
            }
            size_t shared = i + 1 < lines.size() ? CommonPrefix(headword, lines[i + 1].Headword()) : 0;
            // The marks make a line two bytes longer than its text: one of 2,046 bytes would grow
            // to 2,048 and fit no block, so it gets no prefix.
            if (shared < kWorthwhilePrefix || line.text.size() + 2 > kDictBlockLinesMax) shared = 0;
            next = std::string(headword.substr(0, shared));
            if (shared == 0 && current.empty()) return line.text;
            // With the headwords "abcde" and "abcx" the shared part is "abc": the first line is
            // stored as mark, "abc", mark, "de" and its entry, the next one from "x" on.
            return static_cast<char>(kPrefixMark) + next + static_cast<char>(kPrefixMark) + line.text.substr(shared);
        };
        std::string nextPrefix;
        std::string stored = encode(prefix, nextPrefix);
        if (block.stored.size() + stored.size() > kDictBlockLinesMax || expanded + line.text.size() + 1 > kExpandedBlockBytes) {
            blocks.push_back(std::exchange(block, {}));
            expanded = 0;
            // A prefix does not carry over into another block, so the line is encoded afresh with
            // none in force.
            stored = encode(std::string(), nextPrefix);
        }
        block.stored += stored;
        block.key = MakeDictKey(headword);
        // Counts the full line, not its stored form, because the limit concerns the block after
        // expansion.
        expanded += line.text.size();
        prefix = nextPrefix;
    }
    if (!block.stored.empty()) blocks.push_back(block);
    return blocks;
}

// The image is assigned after the checks have passed, so a failure leaves the caller's buffer
// unchanged and the reason in m_error.
bool DictBuilder::Build(std::vector<BYTE>& image)
{
    m_error.clear();
    std::vector<Line> lines;
    if (!MakeLines(lines)) return false;
    const std::vector<Block> blocks = m_compress ? PackCompressed(lines) : PackPlain(lines);
    if (blocks.size() > IndexKeysMax(m_kind)) {
        m_error = std::to_string(blocks.size()) + " blocks, more than the index holds (" +
                  std::to_string(IndexKeysMax(m_kind)) + ")";
        return false;
    }
    std::vector<DWORD> keys;
    for (const Block& block : blocks) keys.push_back(block.key);
    image = HeaderImage(m_kind, keys, m_compress);
    const size_t header = HeaderBytes(m_kind);
    for (size_t b = 0; b < blocks.size(); ++b) {
        // Block b must sit at the same place in the sequence as key b in the index, which holds
        // because both follow the order of blocks.
        platform::ByteWriter writer(image, header + b * kDictBlockBytes);
        writer.Bytes(blocks[b].stored.data(), blocks[b].stored.size());
    }
    return true;
}

std::vector<BYTE> EmptyUserDictImage() { return HeaderImage(DictKind::User, {}, false); }

}  // namespace kelm::speech
