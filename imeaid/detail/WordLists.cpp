/*
 * Loads two scrambled word lists from a folder and answers lookups in them: a detail word by
 * double-byte code, an English reading by binary search. Each file is read whole into a block,
 * descrambled in place line by line, and indexed by pointers into that block, so a block and its
 * pointer table must live and die together. The loaders build both in local variables and move
 * them into the members last, so a failed load leaves the earlier state as it was. Lookups return
 * copies of the text.
 */
#include "imeaid/detail/WordLists.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <span>

#include "imeaid/detail/CharClass.h"
#include "imeaid/detail/WordListScramble.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"

namespace kelm::imeaid {

namespace {

constexpr platform::TraceTag kTrace("Detailed reading");

constexpr size_t kKanjiCodes = 65536;
constexpr uint16_t kKanjiEndMark = 0x8141;  // 、: the kanji list's end line starts with it
constexpr std::string_view kEnglishEndLine = "AARDVARK \xB1\xB0\xC4\xDE\xCA\xDE\xB0\xB8\x20\x30";  // AARDVARK ｱｰﾄﾞﾊﾞｰｸ 0

// Counts down to one forced failure: 1 fails the next block allocation, 3 lets two pass and fails
// the third, 0 forces none.
std::atomic<int> g_blockAllocationsBeforeFailure{0};

bool BlockAllocationFails() noexcept
{
    int left = g_blockAllocationsBeforeFailure.load();
    if (left <= 0) return false;
    g_blockAllocationsBeforeFailure = left - 1;
    return left == 1;
}

uint16_t CodeAt(const char* text) noexcept
{
    return static_cast<uint16_t>(static_cast<BYTE>(text[0]) << 8 | static_cast<BYTE>(text[1]));
}

/// Calls line(text, length) for each line of the block (the block's last byte is a spare
/// NUL, not data), after descrambling it and ending it with a NUL where its line end was;
/// stops when line returns false.
template <typename LineFn>
void ForEachLine(std::vector<char>& block, LineFn line)
{
    // The block must hold at least the spare byte, or this subtraction wraps; an empty file leaves
    // 0 data bytes and no lines.
    const size_t dataBytes = block.size() - 1;
    size_t start = 0;
    uint32_t lineIndex = 0;
    while (start < dataBytes) {
        size_t end = start;
        while (end < dataBytes && block[end] != '\n') ++end;
        // Taken before end steps back over a '\r'. Otherwise the next line would start at the
        // '\n', count as an extra empty line and shift lineIndex, and with it the mask, for the
        // rest of the file.
        const size_t next = end + 1;  // past the "\n", or past the spare NUL at the end
        if (end > start && block[end - 1] == '\r') --end;
        ScrambleLine(std::span<char>(block.data() + start, end - start), lineIndex);
        block[end] = '\0';
        if (!line(block.data() + start, end - start)) return;
        ++lineIndex;
        start = next;
    }
}

}  // namespace

WordLists::ScopedFailBlockAllocation::ScopedFailBlockAllocation(int n) noexcept
{
    g_blockAllocationsBeforeFailure = n;
}

WordLists::ScopedFailBlockAllocation::~ScopedFailBlockAllocation()
{
    g_blockAllocationsBeforeFailure = 0;
}

WordLists::ReadStatus WordLists::ReadBlock(std::string_view folder, std::string_view name, std::vector<char>& block)
{
    const std::string path = platform::JoinPath(folder, name);
    if (path.size() > kMaxPathBytes) return ReadStatus::Missing;
    platform::FileHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return ReadStatus::Missing;
    DWORD sizeHigh = 0;
    const DWORD size = GetFileSize(file.Get(), &sizeHigh);
    if (size == INVALID_FILE_SIZE || sizeHigh != 0) return ReadStatus::Missing;
    try {
        if (BlockAllocationFails()) throw std::bad_alloc();
        block.assign(static_cast<size_t>(size) + 1, '\0');
    } catch (const std::bad_alloc&) {
        kTrace("no memory for the %u bytes of %s", static_cast<unsigned>(size), path.c_str());
        block.clear();
        return ReadStatus::NoMemory;
    }
    DWORD read = 0;
    if (!ReadFile(file.Get(), block.data(), size, &read, nullptr) || read != size) {
        block.clear();
        return ReadStatus::Missing;
    }
    return ReadStatus::Read;
}

bool WordLists::LoadEnglish(std::string_view folder)
{
    std::vector<char> block;
    if (ReadBlock(folder, kEnglishFileName, block) != ReadStatus::Read) return false;
    std::vector<const char*> entries;
    try {
        ForEachLine(block, [&](const char* text, size_t length) {
            entries.push_back(text);
            // The end line is stored before it is tested, so its word can be looked up too.
            return entries.size() < kMaxEnglishEntries && std::string_view(text, length) != kEnglishEndLine;
        });
    } catch (const std::bad_alloc&) {
        kTrace("no memory for the English word table");
        return false;
    }
    // Moving a vector hands over its buffer, so the pointers in entries stay valid; a copy would
    // leave them pointing into the freed local block.
    m_englishBlock = std::move(block);
    m_englishEntries = std::move(entries);
    return true;
}

bool WordLists::LoadKanji(std::string_view folder)
{
    std::vector<char> block;
    if (ReadBlock(folder, kKanjiFileName, block) != ReadStatus::Read) return false;
    std::vector<const char*> entries;
    try {
        entries.assign(kKanjiCodes, nullptr);
    } catch (const std::bad_alloc&) {
        kTrace("no memory for the kanji table");
        return false;
    }
    ForEachLine(block, [&](const char* text, size_t length) {
        const std::string_view line(text, length);
        if (length >= 2 && platform::Cp932CharLength(line, 0) == 2) {
            // The detail text begins after the two code bytes and one separator. A line of just
            // the code points at its NUL, which gives an entry with an empty word rather than no
            // entry.
            const uint16_t code = CodeAt(text);
            // A later line for the same code replaces the earlier one.
            if (ClassOfCode(code) == kClassOtherWide) entries[code] = length >= 3 ? text + 3 : text + length;
            if (code == kKanjiEndMark) return false;
        }
        return true;
    });
    m_kanjiBlock = std::move(block);
    m_kanjiEntries = std::move(entries);
    return true;
}

// Returns 0 only if this call loaded a list and both are now present; a call made when both are
// already loaded returns 1. A list that failed to load is tried again on the next call.
int WordLists::Load(std::string_view folder)
{
    bool loadedNow = false;
    if (!EnglishLoaded()) loadedNow |= LoadEnglish(folder);
    if (!KanjiLoaded()) loadedNow |= LoadKanji(folder);
    return loadedNow && EnglishLoaded() && KanjiLoaded() ? 0 : 1;
}

// The pointer tables go first, so none is left pointing into a cleared block.
void WordLists::Unload() noexcept
{
    m_englishEntries = {};
    m_englishBlock = {};
    m_kanjiEntries = {};
    m_kanjiBlock = {};
}

bool WordLists::HasKanjiEntry(uint16_t code) const noexcept
{
    return !m_kanjiEntries.empty() && m_kanjiEntries[code] != nullptr;
}

std::string WordLists::DetailWord(uint16_t code) const
{
    if (!HasKanjiEntry(code)) return {};
    const std::string_view text = m_kanjiEntries[code];
    std::string word;
    bool tildeTurned = false;
    // Stepping by whole characters keeps a trail byte of 0x7E from being taken for '~'. Only the
    // first '~' becomes a space: "a~b~c d" gives "a b~c".
    for (size_t i = 0; i < text.size();) {
        const size_t length = platform::Cp932CharLength(text, i);
        if (length == 1 && text[i] == ' ') break;
        if (length == 1 && text[i] == '~' && !tildeTurned) {
            word += ' ';
            tildeTurned = true;
        } else {
            word.append(text, i, length);
        }
        i += length;
    }
    word.resize(platform::Cp932PrefixLength(word, kMaxDetailWordBytes));
    return word;
}

std::optional<std::string> WordLists::EnglishReading(std::string_view word) const
{
    if (m_englishEntries.empty()) return std::nullopt;
    const std::string query = platform::AsciiUpperCase(word);
    // Orders by unsigned bytes, then by length, so CAT is less than CATS; the order of the file
    // must match this for the search to work.
    const auto compareBytes = [](std::string_view left, std::string_view right) {
        const size_t common = std::min(left.size(), right.size());
        if (const int order = std::memcmp(left.data(), right.data(), common); order != 0) return order;
        return left.size() < right.size() ? -1 : (left.size() > right.size() ? 1 : 0);
    };
    // The list is in descending byte order: greater words lie at lower indexes.
    size_t low = 0;
    size_t high = m_englishEntries.size();  // the range [low, high) is still open
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        const std::string_view text = m_englishEntries[middle];
        const size_t space = text.find(' ');
        const std::string_view entryWord = text.substr(0, space);
        const int order = compareBytes(query, entryWord);
        if (order == 0) {
            // A word without a reading is still a hit: the empty string keeps LatinWordReading
            // from going on to romaji.
            if (space == std::string_view::npos) return std::string();
            // For the line AARDVARK ｱｰﾄﾞﾊﾞｰｸ 0, rest is 10 bytes long and the last 2 are dropped.
            const std::string_view rest = text.substr(space + 1);
            // The reading is followed by a space and one final character.
            return std::string(rest.substr(0, rest.size() >= 2 ? rest.size() - 2 : 0));
        }
        if (order > 0) high = middle;
        else low = middle + 1;
    }
    return std::nullopt;
}

WordLists& TheWordLists() noexcept
{
    // Built on the first call and shared by its callers; it holds no entries until Load fills it.
    static WordLists lists;
    return lists;
}

}  // namespace kelm::imeaid
