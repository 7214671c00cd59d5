#include "speech/unitsynth/PhraseDictionary.h"

#include <algorithm>
#include <new>

#include "platform/ByteCodec.h"
#include "platform/WinFile.h"

namespace kelm::unitsynth {

namespace {

constexpr size_t kHeaderBytes = 20;
constexpr int64_t kEntryHeadBytes = 16;  // length, key, item count, pausing count
constexpr int64_t kMinEntryBytes = 20;
constexpr int64_t kMinItemRest = 36;      // five values, kind, n, rule, pause

// Fields of one byte order; every read is bounds-checked against the file.
class Fields {
public:
    Fields(std::span<const BYTE> bytes, bool bigEndian) : m_bytes(bytes), m_big(bigEndian) {}
    bool Has(int64_t at, int64_t count) const
    {
        return at >= 0 && count >= 0 && at <= static_cast<int64_t>(m_bytes.size()) &&
               count <= static_cast<int64_t>(m_bytes.size()) - at;
    }
    int32_t I32(int64_t at) const { return static_cast<int32_t>(U32(at)); }
    DWORD U32(int64_t at) const
    {
        const BYTE* p = m_bytes.data() + at;
        return m_big ? platform::LoadBe32(p) : platform::LoadLe32(p);
    }
    WORD U16(int64_t at) const
    {
        const BYTE* p = m_bytes.data() + at;
        return m_big ? platform::LoadBe16(p) : platform::LoadLe16(p);
    }
    BYTE U8(int64_t at) const { return m_bytes[static_cast<size_t>(at)]; }

private:
    std::span<const BYTE> m_bytes;
    bool m_big;
};

bool AccentRuleKnown(int32_t rule) { return rule >= 0 || (rule >= phrase::kKeepAccent && rule <= phrase::kFlatTwoAfter); }
bool PauseKnown(int32_t pause) { return pause >= 0 || pause == phrase::kNoPause || pause == phrase::kShortPause; }

// One item at `at`, which must end by `end`; the reading moves past it.
bool ReadItem(const Fields& f, int64_t& at, int64_t end, PhraseItem& item)
{
    if (!f.Has(at, 4) || at + 4 > end) return false;
    const int64_t b = f.I32(at);
    if (b < kMinItemRest || b > end - at - 4) return false;
    const int64_t body = at + 4;
    for (size_t k = 0; k < item.values.size(); ++k) item.values[k] = f.I32(body + 4 * static_cast<int64_t>(k));
    item.kind = f.I32(body + 20);
    const int64_t n = f.I32(body + 24);
    if (item.kind != phrase::kFixedPart && item.kind != phrase::kSlot) return false;
    // A fixed part longer than a row could never be placed; a negative n is no length.
    if (n < 0 || n > static_cast<int64_t>(kMaxSentenceCodes)) return false;
    const int64_t padded = (2 * n + 3) / 4 * 4;
    if (b < padded + kMinItemRest) return false;
    item.codes.resize(static_cast<size_t>(n));
    for (int64_t k = 0; k < n; ++k)
        item.codes[static_cast<size_t>(k)] = {f.U8(body + 28 + 2 * k), f.U8(body + 28 + 2 * k + 1)};
    item.accentRule = f.I32(body + 28 + padded);
    item.pauseAfter = f.I32(body + 32 + padded);
    if (!AccentRuleKnown(item.accentRule) || !PauseKnown(item.pauseAfter)) return false;
    at = body + b;
    return true;
}

bool ReadEntry(const Fields& f, int64_t at, int64_t areaEnd, PhraseEntry& entry, int64_t& next)
{
    if (at + 4 > areaEnd) return false;
    const int64_t length = f.I32(at);
    if (length < kMinEntryBytes || length > areaEnd - at) return false;
    const int64_t end = at + length;
    entry.key = f.I32(at + 4);
    const int64_t items = f.I32(at + 8);
    const int64_t pausing = f.I32(at + 12);
    // Each item takes at least 40 bytes: a count the entry cannot hold is refused before
    // anything is allocated for it.
    if (items < 0 || items > (length - kEntryHeadBytes) / (4 + kMinItemRest)) return false;
    entry.items.resize(static_cast<size_t>(items));
    int64_t position = at + kEntryHeadBytes;
    for (PhraseItem& item : entry.items)
        if (!ReadItem(f, position, end, item)) return false;
    // The last item ends the phrase: it cannot leave its pause out or make it short.
    if (!entry.items.empty() && entry.items.back().pauseAfter < 0) return false;
    const auto counted = std::count_if(entry.items.begin(), entry.items.end(),
                                       [](const PhraseItem& item) { return item.pauseAfter != phrase::kNoPause; });
    if (counted != pausing) return false;
    next = end;
    return true;
}

}  // namespace

size_t PhraseEntry::SlotCount() const
{
    return static_cast<size_t>(
        std::count_if(items.begin(), items.end(), [](const PhraseItem& item) { return item.kind == phrase::kSlot; }));
}

int CPhraseDictionary::Parse(std::span<const BYTE> file)
{
    if (file.size() < kHeaderBytes || file[0] != 'H' || file[1] != 'M' || file[2] != 'K') return kMalformed;
    const Fields f(file, (file[3] & 0x80) != 0);
    const int64_t size = f.U32(4);
    const WORD version = f.U16(8);
    const WORD zero = f.U16(10);
    const int64_t count = f.U32(12);
    const int64_t areaOffset = f.U32(16);
    if (size < static_cast<int64_t>(kHeaderBytes) || version > 1 || zero != 0 || count == 0 ||
        areaOffset < static_cast<int64_t>(kHeaderBytes) || !f.Has(areaOffset, 4))
        return kMalformed;
    const int64_t areaLength = f.U32(areaOffset);
    if (!f.Has(areaOffset + 4, areaLength)) return kMalformed;
    const int64_t areaEnd = areaOffset + 4 + areaLength;
    // Each entry takes at least its minimum: a count the area cannot hold is refused.
    if (count > areaLength / kMinEntryBytes) return kMalformed;

    std::vector<PhraseEntry> entries;
    try {
        entries.resize(static_cast<size_t>(count));
        int64_t at = areaOffset + 4;
        for (PhraseEntry& entry : entries)
            if (!ReadEntry(f, at, areaEnd, entry, at)) return kMalformed;
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    m_entries.swap(entries);
    return kOk;
}

int CPhraseDictionary::Load(const char* path)
{
    if (!path) return kCannotOpen;
    // The file layer answers a failed allocation of its own with this error.
    const auto failure = [] { return GetLastError() == ERROR_NOT_ENOUGH_MEMORY ? kNoMemory : kCannotOpen; };
    platform::FileHandle file(
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return failure();
    DWORD high = 0;
    const DWORD low = GetFileSize(file.Get(), &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return failure();
    if (high != 0) return kMalformed;  // offsets are 32-bit: no dictionary is this large
    std::vector<BYTE> bytes;
    try {
        bytes.resize(low);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    DWORD read = 0;
    if (!bytes.empty() && !ReadFile(file.Get(), bytes.data(), low, &read, nullptr)) return failure();
    if (read != low) return kCannotOpen;  // the file shrank under us
    return Parse(bytes);
}

const PhraseEntry* CPhraseDictionary::Find(int32_t key) const
{
    const auto found = std::find_if(m_entries.begin(), m_entries.end(), [&](const PhraseEntry& e) { return e.key == key; });
    return found == m_entries.end() ? nullptr : &*found;
}

}  // namespace kelm::unitsynth
