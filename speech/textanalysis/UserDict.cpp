// The user dictionary API over the dictionary store.
#include "speech/textanalysis/UserDict.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "platform/Trace.h"
#include "speech/textanalysis/Characters.h"
#include "speech/textanalysis/DictEdit.h"
#include "speech/textanalysis/DictEntry.h"
#include "speech/textanalysis/DictStore.h"

namespace kelm::speech {
namespace {

constexpr platform::TraceTag kTrace("quolib");

// "他のプログラムで使用中です。" in CP932.
constexpr char kInUseText[] = "\x91\xBC\x82\xCC\x83\x76\x83\x8D\x83\x4F\x83\x89\x83\x80\x82\xC5\x8E\x67\x97\x70\x92\x86\x82\xC5\x82\xB7\x81\x42";
constexpr char kWriteErrorText[] = "WriteError";
constexpr BYTE kEmptyReadingMark = 0xFF;

// Atomic because the target may be set on one thread while another adds a word. AddWord reads it
// once and keeps that number for its whole run.
std::atomic<int> g_addTarget{kMainUserDict};

DictStore& Store() { return DictStore::Instance(); }

// The lower bound leaves out the basic dictionary, and kDictCountMax itself is already out of
// range.
bool IsUserDictNumber(int dict) noexcept { return dict >= kMainUserDict && dict < kDictCountMax; }

bool IsAcceptedLine(std::string_view headword, std::string_view entry) noexcept
{
    // The 2 extra bytes are the separator after the headword and the line's end: a 10-byte
    // headword with a 5-byte entry counts as 17.
    if (headword.empty() || headword.size() + entry.size() + 2 > kDictBlockLinesMax) return false;
    // The cast matters: CP932 lead bytes are 0x81 and up, so as signed chars they would be
    // negative and every Japanese headword would be refused.
    if (std::any_of(headword.begin(), headword.end(), [](char c) { return static_cast<BYTE>(c) < 0x21; })) return false;
    return entry.find('\n') == std::string_view::npos && entry.find('\0') == std::string_view::npos;
}

// The readings of an entry as they stand in it, "|" not included.
std::vector<std::string_view> ReadingTexts(std::string_view entry)
{
    // The parts are views into the entry, so RemoveFromDict can turn them back into offsets by
    // subtracting pointers. An empty entry still gives one empty part, so the count is at least 1
    // and can be used as a divisor in Modulo.
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t bar = entry.find(kReadingSeparator, start);
        parts.push_back(entry.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
        if (bar == std::string_view::npos) return parts;
        start = bar + 1;
    }
}

bool PosAndAccentMatch(const DictReading& reading, std::string_view headword, int pos, int accent) noexcept
{
    // With pos 0 the accent is not looked at either. Otherwise both sides pass through PosCodeOf,
    // so bytes that differ outside the code still match.
    if (pos == 0) return true;
    if (PosCodeOf(reading.posByte) != PosCodeOf(static_cast<BYTE>(pos))) return false;
    return accent == 0 || ReadingKindOf(reading, headword) == accent;
}

// Where a line of block `block` stands: its offsets in the stored block.
struct FoundLine {
    // Offsets count from the start of the block, not of the file. `stored` is a writable view into
    // the span the store hands to an Edit callback, so a FoundLine must not outlive that callback.
    // For a line at offset 100 with a 4-byte headword, EntryAt is 105, one byte being the
    // separator.
    DWORD block = 0;
    DictLine line;
    std::span<BYTE> stored;
    std::string_view Entry() const { return line.Entry(stored); }
    size_t EntryAt() const { return line.offset + line.headwordBytes + 1; }
};

// The lookup's line offset is applied directly to the stored bytes, which holds only where the
// block is stored as plain lines.
std::optional<FoundLine> FindLine(std::span<BYTE> file, DictImage& image, std::string_view headword)
{
    const std::optional<DictHit> hit = image.Lookup(headword);
    if (!hit) return std::nullopt;
    FoundLine found;
    found.block = hit->block;
    found.stored = StoredBlock(file, image, hit->block);
    found.line = ReadDictLine(found.stored, hit->lineOffset);
    return found;
}

// The block is chosen inside the Edit callback, so it cannot go stale before the line is written.
// Of the callback's results, 0 means just one thing, a full block, and AddWord takes it as the
// signal to split.
int InsertWord(int dict, std::string_view headword, std::string_view entry)
{
    return Store().Edit(dict, [&](std::span<BYTE> file, DictImage& image) {
        if (image.IsCompressed()) {
            kTrace("dictionary %d is compressed; no word is added to it", dict);
            return -1;
        }
        const std::optional<DWORD> block = FindBlockFor(image, headword);
        if (!block) return -1;
        switch (InsertLine(file, image, *block, headword, entry)) {
        case LineEdit::Done: return 1;
        case LineEdit::NoRoom: return 0;
        case LineEdit::Damaged: break;
        }
        kTrace("dictionary %d, block %u is damaged; nothing added", dict, *block);
        return -1;
    });
}

// Removes what `choose` picks of the headword's line: the reading of that number, or the
// whole line for npos; nothing (-1) for null.
int RemoveFromDict(int dict, std::string_view headword, const std::function<std::optional<size_t>(std::string_view, std::string_view)>& choose)
{
    // The callback `choose` sees the entry as it stands under the lock. Its index comes from
    // SplitEntry but is used on the parts of ReadingTexts, so both must cut an entry in the same
    // places. An index is valid only for an entry of two or more readings; a sole reading has no
    // "|" to take along, so the whole line must go.
    return Store().Edit(dict, [&](std::span<BYTE> file, DictImage& image) {
        if (image.IsCompressed()) return -1;
        const std::optional<FoundLine> found = FindLine(file, image, headword);
        if (!found) return -1;
        const std::string_view entry = found->Entry();
        const std::optional<size_t> chosen = choose(headword, entry);
        if (!chosen) return -1;
        size_t from = found->line.offset;
        size_t to = found->line.end;
        if (*chosen != std::string_view::npos) {
            // One reading of several: it goes with the "|" after it (the last one: before it).
            const std::vector<std::string_view> parts = ReadingTexts(entry);
            const size_t start = static_cast<size_t>(parts[*chosen].data() - entry.data());
            const size_t end = start + parts[*chosen].size();
            // Take "ab|c|de". Reading 1 spans 3 to 4, so bytes 3 to 5 go and "ab|de" is left;
            // reading 2, the last, spans 5 to 7, so bytes 4 to 7 go and "ab|c" is left.
            from = found->EntryAt() + (*chosen + 1 == parts.size() ? start - 1 : start);
            to = found->EntryAt() + (*chosen + 1 == parts.size() ? end : end + 1);
        }
        RemoveLineBytes(file, image, found->block, from, to);
        return 1;
    });
}

}  // namespace

void SetAddDictTarget(int dict) noexcept { g_addTarget = dict; }

int AddDictTarget() noexcept { return g_addTarget; }

int AddWord(std::string_view headword, std::string_view entry)
{
    if (!IsAcceptedLine(headword, entry)) return -1;
    const int dict = AddDictTarget();
    // Anything but 0 is final, whether success or refusal; only a full block goes on to the split.
    const int inserted = InsertWord(dict, headword, entry);
    if (inserted != 0) return inserted;

    const DictStore::RewriteResult rewrite =
        Store().Rewrite(dict, [&](std::span<const BYTE> file, DictImage& image, std::vector<BYTE>& out) {
            // The block is searched again because the first Edit has ended and another process may
            // have changed the file since.
            const std::optional<DWORD> block = FindBlockFor(image, headword);
            std::string why = "no block";
            if (block && SplitBlock(file, image, *block, out, why)) return true;
            kTrace("dictionary %d not split: %s", dict, why.c_str());
            return false;
        });
    switch (rewrite) {
    // One retry, not a loop: if the half that now takes the headword is still too full, the caller
    // gets 0.
    case DictStore::RewriteResult::Done: return InsertWord(dict, headword, entry);
    case DictStore::RewriteResult::Refused: return 0;
    case DictStore::RewriteResult::InUse: MessageBoxA(nullptr, kInUseText, "", MB_OK); return -2;
    case DictStore::RewriteResult::Busy: return -2;
    case DictStore::RewriteResult::Failed: break;
    }
    MessageBoxA(nullptr, kWriteErrorText, "", MB_OK);
    return -2;
}

int InsertWordInPlace(int dict, std::string_view headword, std::string_view entry)
{
    return IsAcceptedLine(headword, entry) ? InsertWord(dict, headword, entry) : -1;
}

int DeleteWord(std::string_view headword, std::string_view reading, int pos, int accent, int selector)
{
    int dict = kBasicDict;
    if (selector != 0) {
        // This lookup only picks the dictionary. RemoveFromDict finds the word again under the
        // lock, so one deleted in the meantime gives -1.
        const std::optional<DictStoreHit> hit = Store().LookupSelected(1, headword);
        if (!hit) return -1;
        dict = hit->dict;
    }
    const bool whole = reading.empty();
    // `whole` is settled first because afterwards both cases have an empty text: no reading given,
    // and the mark that asks for a reading with no text.
    const std::string_view text = !whole && static_cast<BYTE>(reading[0]) == kEmptyReadingMark ? std::string_view() : reading;
    return RemoveFromDict(dict, headword, [&](std::string_view word, std::string_view entry) -> std::optional<size_t> {
        if (whole) return std::string_view::npos;
        const std::vector<DictReading> readings = SplitEntry(entry);
        if (readings.size() == 1) {
            if (readings[0].text != text || !PosAndAccentMatch(readings[0], word, pos, accent)) return std::nullopt;
            return std::string_view::npos;
        }
        // The search stops at the first match, so a later duplicate reading stays in the entry.
        for (size_t i = 0; i < readings.size(); ++i) {
            if (readings[i].text == text && PosAndAccentMatch(readings[i], word, pos, accent)) return i;
        }
        return std::nullopt;
    });
}

int DeleteUserWord(std::string_view headword, int pos, int accent, int dict)
{
    if (!IsUserDictNumber(dict)) return -1;
    return RemoveFromDict(dict, headword, [&](std::string_view word, std::string_view entry) -> std::optional<size_t> {
        const std::vector<DictReading> readings = SplitEntry(entry);
        const bool matches = std::any_of(readings.begin(), readings.end(),
                                         [&](const DictReading& reading) { return PosAndAccentMatch(reading, word, pos, accent); });
        // One matching reading is enough to remove the whole line, including readings of another
        // part of speech.
        return matches ? std::optional<size_t>(std::string_view::npos) : std::nullopt;
    });
}

int GetWord(std::string_view headword, int number, int dict, std::string& reading, int& pos, int& accent)
{
    const std::optional<DictHit> hit = Store().Lookup(dict, headword);
    if (!hit) return -1;
    const std::vector<DictReading> readings = SplitEntry(hit->entry);
    // With 3 readings, number 7 gives the last and -2 the first.
    const DictReading& chosen = readings[static_cast<size_t>(std::clamp(number, 0, static_cast<int>(readings.size()) - 1))];
    reading = std::string(chosen.text);
    pos = PosCodeOf(chosen.posByte);
    accent = ReadingKindOf(chosen, headword);
    return static_cast<int>(readings.size());
}

int GetListWord(int dict, int line, std::string& headword)
{
    if (!IsUserDictNumber(dict) || line < 0) return -1;
    return Store().Read(dict, [&](DictImage& image) {
        int counted = 0;
        // Keys in use stand at the front of the index, so the first zero key ends the listing.
        // Lines are counted from the start on each call, so a number is good only until a word is
        // added or deleted.
        for (DWORD block = 0; block < image.KeyCount() && image.KeyAt(block) != 0; ++block) {
            const std::optional<std::span<const BYTE>> lines = image.BlockLines(block);
            if (!lines) continue;
            for (DictLine at = ReadDictLine(*lines, 0); at.IsLine(); at = ReadDictLine(*lines, at.end)) {
                if (counted++ == line) {
                    headword = std::string(at.Headword(*lines));
                    return 0;
                }
            }
        }
        return -1;
    });
}

namespace {

// The entry with reading r moved to the front, the others after it in their order.
std::string PromotedEntry(std::string_view entry, size_t r)
{
    // "a|b|c" with r 2 becomes "c|a|b". The parts and the number of separators stay the same, so
    // the length does too, and PromoteReading relies on that to overwrite the entry in place.
    const std::vector<std::string_view> parts = ReadingTexts(entry);
    std::string promoted(parts[r]);
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i == r) continue;
        promoted += kReadingSeparator;
        promoted += parts[i];
    }
    return promoted;
}

size_t Modulo(int number, size_t count) noexcept
{
    // The second remainder brings negative numbers into range: with 3 readings, -1 gives 2 and 4
    // gives 1. Signed 64-bit arithmetic keeps a negative number from turning into a huge unsigned
    // one.
    const long long n = number;
    const long long c = static_cast<long long>(count);
    return static_cast<size_t>(((n % c) + c) % c);
}

}  // namespace

int PromoteReading(const char* word, int length, int number)
{
    if (!word || length <= 0) return -1;
    const std::string_view text(word, strnlen(word, static_cast<size_t>(length)));
    if (text.empty()) return -1;
    if (number == 0 || text[0] == kCounterBeforeMarker || text[0] == kCounterAfterMarker) return 1;
    char normalized[kKeyBytesMax + 1] = {};
    int normalizedBytes = 0;
    std::string key(text);
    // The normalised form is used only when NormalizeKey got through the whole word; otherwise the
    // word is looked up as given. For a marked word the first two normalised bytes are replaced by
    // the original one-byte marker.
    if (NormalizeKey(text.data(), static_cast<int>(text.size()), normalized, &normalizedBytes, false) >= static_cast<int>(text.size())) {
        const bool marked = text[0] == kPrefixMarker || text[0] == '@';
        key = marked ? std::string(text.substr(0, 1)) + std::string(normalized + std::min(2, normalizedBytes), normalized + normalizedBytes)
                     : std::string(normalized, static_cast<size_t>(normalizedBytes));
    }
    // User dictionaries come first, so a word promoted earlier is reordered where it now stands
    // instead of being copied again from the basic dictionary.
    std::optional<DictStoreHit> hit = Store().LookupSelected(1, key);
    if (!hit) hit = Store().LookupSelected(0, key);
    if (!hit) return -1;
    if (hit->dict == kBasicDict) {
        const size_t count = ReadingTexts(hit->hit.entry).size();
        const size_t r = Modulo(number, count);
        if (r == 0) return 1;
        return AddWord(key, PromotedEntry(hit->hit.entry, r));
    }
    const int result = Store().Edit(hit->dict, [&](std::span<BYTE> file, DictImage& image) {
        // The earlier hit was read before this lock was taken, so the entry and its reading count
        // are taken afresh here.
        const std::optional<FoundLine> found = FindLine(file, image, key);
        if (!found) return -1;
        const std::string_view entry = found->Entry();
        const size_t r = Modulo(number, ReadingTexts(entry).size());
        if (r == 0) return 1;
        const std::string promoted = PromotedEntry(entry, r);  // same length as the entry
        // `promoted` is a separate string, so the copy cannot read bytes it has already
        // overwritten. No other line in the block moves.
        std::memcpy(found->stored.data() + found->EntryAt(), promoted.data(), promoted.size());
        return 1;
    });
    return result;
}

int PromoteReading(const char* word, int number)
{
    return word ? PromoteReading(word, static_cast<int>(strnlen(word, kDictBlockLinesMax)), number) : -1;
}

}  // namespace kelm::speech
