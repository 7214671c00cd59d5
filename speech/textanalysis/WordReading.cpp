// The word reading rules over the dictionary store.
#include "speech/textanalysis/WordReading.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "platform/CodePage.h"
#include "speech/textanalysis/Characters.h"
#include "speech/textanalysis/DictEntry.h"
#include "speech/textanalysis/DictStore.h"
#include "speech/textanalysis/Romaji.h"
#include "speech/textanalysis/UserDict.h"

namespace kelm::speech {
namespace {

constexpr int kPosNounCode = 32;
constexpr int kKindNounControl = 7;
constexpr int kKindLatinWord = 8;
constexpr int kKindCompound = 1;
constexpr size_t kCompoundParts = 4;
// A normalised key holds at most kKeyBytesMax bytes: no headword of more letters is looked for.
constexpr size_t kLatinKeyLettersMax = kKeyBytesMax / 2;

// Half-width katakana of the English rules, in CP932.
constexpr std::string_view kTo = "\xC4";                       // ﾄ
constexpr std::string_view kDo = "\xC4\xDE";                   // ﾄﾞ
constexpr std::string_view kTsu = "\xC2";                      // ﾂ
constexpr std::string_view kSu = "\xBD";                       // ｽ
constexpr std::string_view kZu = "\xBD\xDE";                   // ｽﾞ
constexpr std::string_view kTiddo = "\xC3\xA8\xAF\xC4\xDE";    // ﾃｨｯﾄﾞ
constexpr std::string_view kDiddo = "\xC3\xDE\xA8\xAF\xC4\xDE";  // ﾃﾞｨｯﾄﾞ
constexpr std::string_view kPu = "\xCC\xDF";                   // ﾌﾟ
constexpr std::string_view kBu = "\xCC\xDE";                   // ﾌﾞ
constexpr std::string_view kShon = "\xBC\xAE\xDD";             // ｼｮﾝ
constexpr std::string_view kNgu = "\xDD\xB8\xDE";              // ﾝｸﾞ

std::optional<char> MarkerOf(int mode) noexcept
{
    switch (mode) {
    case kLookupRead: return std::nullopt;
    case kLookupReadPrefix: return kPrefixMarker;
    case kLookupReadAt: return '@';
    case kLookupReadCounterBefore: return kCounterBeforeMarker;
    case kLookupReadCounterAfter: return kCounterAfterMarker;
    default: return std::nullopt;
    }
}

bool IsReadMode(int mode) noexcept
{
    return mode == kLookupRead || mode == kLookupReadPrefix || mode == kLookupReadAt || mode == kLookupReadCounterBefore ||
           mode == kLookupReadCounterAfter;
}

size_t CharLength(std::string_view text, size_t at) noexcept { return platform::Cp932CharLength(text, at); }

bool IsHalfKatakana(BYTE byte) noexcept { return byte >= 0xA6 && byte <= 0xDF; }

bool AllKatakana(std::string_view key)
{
    if (key.empty()) return false;
    for (size_t at = 0; at < key.size(); at += CharLength(key, at)) {
        int charClass = 0;
        char halfWidth[kHalfWidthBytesMax] = {};
        int taken = 1;
        ReadCharacter(key.data() + at, static_cast<int>(key.size() - at), &charClass, halfWidth, &taken);
        const bool longMark = taken == 2 && static_cast<BYTE>(key[at]) == 0x81 && static_cast<BYTE>(key[at + 1]) == 0x5B;  // ー
        if (charClass != kCharKatakana && !longMark && !(taken == 1 && IsHalfKatakana(static_cast<BYTE>(key[at])))) return false;
    }
    return true;
}

// True when "ﾞ" or "ﾟ" at `at` belongs to the half-width kana before it.
bool IsAttachedMark(std::string_view text, size_t at) noexcept
{
    if (at == 0 || at >= text.size()) return false;
    const BYTE mark = static_cast<BYTE>(text[at]);
    const BYTE kana = static_cast<BYTE>(text[at - 1]);
    const bool ha = kana >= 0xCA && kana <= 0xCE;  // ﾊ-ﾎ
    if (mark == kHalfVoicedMark) return ha || (kana >= 0xB6 && kana <= 0xC4) || kana == 0xB3;  // ｶ-ﾄ, ｳ
    if (mark == kHalfSemiVoicedMark) return ha;
    return false;
}

// True when the text may be cut after `length` bytes: never between a kana and its mark,
// and, with `keepLong`, never before "ｰ" or "-".
bool MayCutAt(std::string_view text, size_t length, bool keepLong) noexcept
{
    if (length >= text.size()) return true;
    if (IsAttachedMark(text, length)) return false;
    // A long mark belongs to the mora before it: a cut there would leave it to no word (レ
    // of レーター, ド of ドーシャス).
    const bool fullWidthLong = length + 1 < text.size() && static_cast<BYTE>(text[length]) == 0x81 && static_cast<BYTE>(text[length + 1]) == 0x5B;
    return !keepLong || (static_cast<BYTE>(text[length]) != kHalfProlongedMark && text[length] != '-' && !fullWidthLong);
}

void SetInfo(WordReadingInfo& info, int count, int pos, int kind) noexcept
{
    info.readingCount = count;
    info.pos = pos;
    info.kind = kind;
}

// A reading found for some letters, with what the rules need of it.
struct Found {
    std::string text;
    WordReadingInfo info;
};

// The Latin-letter word as upper-case ASCII; null when a character is no Latin letter.
std::optional<std::string> AsciiLetters(std::string_view letters)
{
    std::string ascii;
    for (size_t at = 0; at < letters.size();) {
        const BYTE first = static_cast<BYTE>(letters[at]);
        if (CharLength(letters, at) == 1) {
            const BYTE upper = static_cast<BYTE>(first & ~0x20);
            if (upper < 'A' || upper > 'Z') return std::nullopt;
            ascii += static_cast<char>(upper);
            ++at;
            continue;
        }
        const BYTE second = static_cast<BYTE>(letters[at + 1]);
        if (first == 0x82 && second >= 0x60 && second <= 0x79) {
            ascii += static_cast<char>('A' + (second - 0x60));
        } else if (first == 0x82 && second >= 0x81 && second <= 0x9A) {
            ascii += static_cast<char>('A' + (second - 0x81));
        } else {
            return std::nullopt;
        }
        at += 2;
    }
    return ascii;
}

// The dictionary key of upper-case ASCII letters: their full-width forms.
std::string FullWidthKey(std::string_view ascii)
{
    std::string key;
    for (const char letter : ascii) {
        char full[2];
        FullWidthOfByte(static_cast<BYTE>(letter), full);
        key.append(full, 2);
    }
    return key;
}

// The first reading of the letters' full-width key, user dictionaries first.
std::optional<Found> FindLetters(std::string_view ascii, int choice, size_t capacity)
{
    if (ascii.empty() || ascii.size() > kLatinKeyLettersMax) return std::nullopt;
    const std::string key = FullWidthKey(ascii);
    Found found;
    for (const int selector : {1, 0}) {
        if (DictionaryReading(key, key.size(), choice, selector, found.text, found.info, capacity) >= 0) return found;
    }
    return std::nullopt;
}

using Finder = std::function<std::optional<Found>(const std::string& ascii)>;

bool ReplaceEnd(std::string& text, std::string_view from, std::string_view to)
{
    if (text.size() < from.size() || text.compare(text.size() - from.size(), from.size(), from) != 0) return false;
    text.replace(text.size() - from.size(), from.size(), to);
    return true;
}

std::optional<Found> Plural(const std::string& word, const Finder& find)
{
    const size_t n = word.size();
    if (n < 2 || word.back() != 'S') return std::nullopt;
    const std::string stem = word.substr(0, n - 1);
    if (std::optional<Found> found = find(stem)) {
        std::string& text = found->text;
        switch (stem.back()) {
        case 'D':
            if (!ReplaceEnd(text, kDo, kZu)) text += kSu;
            break;
        case 'T':
            if (!ReplaceEnd(text, kTo, kTsu)) text += kSu;
            break;
        case 'E': case 'N': case 'O': case 'R': case 'U': case 'V': case 'W': case 'Y': case 'Z': text += kZu; break;
        default: text += kSu; break;
        }
        return found;
    }
    if (n < 3 || word[n - 2] != 'E') return std::nullopt;
    std::string esStem = word.substr(0, n - 2);
    const char last = esStem.back();
    std::optional<Found> found = find(esStem);
    if (!found && esStem.size() > 2 && last == 'I') {
        esStem.back() = 'Y';
        found = find(esStem);
    }
    if (!found) return std::nullopt;
    found->text += std::string_view("DEHILMOW").find(last) != std::string_view::npos ? kZu : kSu;
    return found;
}

// The stems of a suffixed word in the order their rule tries them.
std::optional<Found> FirstStem(const std::vector<std::string>& stems, const Finder& find)
{
    for (const std::string& stem : stems) {
        if (stem.empty()) continue;
        if (std::optional<Found> found = find(stem)) return found;
    }
    return std::nullopt;
}

std::string LessDoubled(const std::string& stem)
{
    return stem.size() >= 2 && stem[stem.size() - 1] == stem[stem.size() - 2] ? stem.substr(0, stem.size() - 1) : std::string();
}

std::string FinalIAsY(const std::string& stem)
{
    return !stem.empty() && stem.back() == 'I' ? stem.substr(0, stem.size() - 1) + "Y" : std::string();
}

bool EndsWith(const std::string& word, std::string_view suffix)
{
    return word.size() > suffix.size() && word.compare(word.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::optional<Found> PastForm(const std::string& word, const Finder& find)
{
    if (!EndsWith(word, "ED")) return std::nullopt;
    const std::string stem = word.substr(0, word.size() - 2);
    std::optional<Found> found = FirstStem({stem + "E", stem, LessDoubled(stem), FinalIAsY(stem)}, find);
    if (found && !ReplaceEnd(found->text, kTo, kTiddo) && !ReplaceEnd(found->text, kDo, kDiddo)) found->text += kDo;
    return found;
}

std::optional<Found> IngForm(const std::string& word, const Finder& find)
{
    if (!EndsWith(word, "ING")) return std::nullopt;
    const std::string stem = word.substr(0, word.size() - 3);
    std::optional<Found> found = FirstStem({stem, LessDoubled(stem), stem + "E"}, find);
    if (!found || found->text.empty()) return std::nullopt;
    std::string& text = found->text;
    const std::string tinggu = "\xC3\xA8" + std::string(kNgu);          // ﾃｨﾝｸﾞ
    const std::string dinggu = "\xC3\xDE\xA8" + std::string(kNgu);      // ﾃﾞｨﾝｸﾞ
    const std::string pinggu = "\xCB\xDF" + std::string(kNgu);          // ﾋﾟﾝｸﾞ
    const std::string binggu = "\xCB\xDE" + std::string(kNgu);          // ﾋﾞﾝｸﾞ
    const std::string shoninggu = "\xBC\xAE\xC6" + std::string(kNgu);  // ｼｮﾆﾝｸﾞ
    if (!ReplaceEnd(text, kTo, tinggu) && !ReplaceEnd(text, kDo, dinggu) && !ReplaceEnd(text, kPu, pinggu) &&
        !ReplaceEnd(text, kBu, binggu) && !ReplaceEnd(text, kShon, shoninggu))
        text += kNgu;
    return found;
}

// The longest start of the letters that is a dictionary word, as FindLetters reads it (the
// first reading, user dictionaries first), and how many letters it takes. One question to the
// store instead of one FindLetters per length: a word that is no compound (romaji, most of
// all) would otherwise be asked for at every length from every place.
std::optional<std::pair<size_t, Found>> LongestLetters(std::string_view ascii, size_t capacity)
{
    const std::string key = FullWidthKey(ascii.substr(0, std::min(ascii.size(), kLatinKeyLettersMax)));
    std::optional<std::pair<size_t, Found>> longest;
    const auto wholeLetters = [](size_t keyLength) { return keyLength % 2 == 0; };
    const auto accept = [&](int, size_t keyLength, std::string_view entry) {
        const DictReading chosen = ReadingAt(entry, 0);
        if (chosen.text.size() + 1 > capacity) return false;
        Found found;
        found.text.assign(chosen.text);
        SetInfo(found.info, ReadingCount(entry), PosCodeOf(chosen.posByte),
                ReadingKindOf(chosen, std::string_view(key).substr(0, keyLength)));
        longest.emplace(keyLength / 2, std::move(found));
        return true;
    };
    DictStore::Instance().LongestHit(key, wholeLetters, accept);
    return longest;
}

// Two to four dictionary words, each the longest at its place, covering the word exactly.
std::optional<Found> Compound(const std::string& word, size_t capacity)
{
    std::vector<Found> parts;
    for (size_t at = 0; at < word.size();) {
        if (parts.size() == kCompoundParts) return std::nullopt;
        std::optional<std::pair<size_t, Found>> part = LongestLetters(std::string_view(word).substr(at), capacity);
        if (!part) return std::nullopt;
        at += part->first;
        parts.push_back(std::move(part->second));
    }
    if (parts.size() < 2) return std::nullopt;
    Found joined;
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string text = parts[i].text;
        if (i + 1 < parts.size()) text.erase(std::remove(text.begin(), text.end(), kAccentMark), text.end());
        joined.text += text;
    }
    SetInfo(joined.info, 1, parts.back().info.pos, kKindCompound);
    return joined;
}

// The name of each letter A-Z in CP932, with its accent mark.
const std::array<std::string, 26>& LetterNames()
{
    static const std::array<std::string, 26> names = [] {
        const char* const utf8[26] = {"ｴ^ｰ",  "ﾋﾞ^ｰ", "ｼ^ｰ",  "ﾃﾞｨ^ｰ", "ｲ^ｰ",  "ｴ^ﾌ",  "ｼﾞ^ｰ", "ｴ^ｯﾁ",  "ｱ^ｲ",
                                      "ｼﾞｪ^ｰ", "ｹ^ｰ", "ｴ^ﾙ",  "ｴ^ﾑ",   "ｴ^ﾇ",  "ｵ^ｰ",  "ﾋﾟ^ｰ", "ｷｭ^ｰ",  "ｱ^ｰﾙ",
                                      "ｴ^ｽ#", "ﾃｨ^ｰ", "ﾕ^ｰ",  "ﾌﾞ^ｲ",  "ﾀﾞ^ﾌﾞﾘｭ", "ｴ^ｯｸ#ｽ", "ﾜ^ｲ", "ｾﾞ^ｯﾄ"};
        std::array<std::string, 26> cp932;
        for (size_t i = 0; i < cp932.size(); ++i) cp932[i] = platform::Utf8ToCp932(utf8[i]);
        return cp932;
    }();
    return names;
}

// Rule 3 for a word of Latin letters only.
std::optional<int> ReadLatinWord(std::string_view letters, int choice, std::string& out, WordReadingInfo& info, size_t capacity)
{
    const std::optional<std::string> ascii = AsciiLetters(letters);
    if (!ascii) return std::nullopt;
    const int consumed = static_cast<int>(letters.size());
    const Finder find = [&](const std::string& stem) { return FindLetters(stem, 0, capacity); };
    const auto take = [&](Found& found) {
        if (found.text.size() + 1 > capacity) return false;
        out = std::move(found.text);
        info = found.info;
        return true;
    };
    if (std::optional<Found> found = FindLetters(*ascii, choice, capacity)) {
        found->info.kind = kKindLatinWord;
        if (take(*found)) return consumed;
    }
    const Finder compound = [&](const std::string& stem) { return Compound(stem, capacity); };
    for (const Finder* finder : {&find, &compound}) {
        for (const auto rule : {Plural, PastForm, IngForm}) {
            if (std::optional<Found> found = rule(*ascii, *finder); found && take(*found)) return consumed;
        }
        if (finder == &find) {
            if (std::optional<Found> found = Compound(*ascii, capacity); found && take(*found)) return consumed;
        }
    }
    if (static_cast<int>(ascii->size()) > GetRomajiMinimum()) {
        // A letter reads as three bytes at most.
        std::vector<char> reading(std::min(capacity, 3 * letters.size() + 1));
        if (RomajiReading(letters.data(), static_cast<int>(letters.size()), reading.data(), static_cast<int>(reading.size()),
                          GetRomajiMode()) > 0) {
            out = reading.data();
            SetInfo(info, 1, kPosNounCode, kKindLatinWord);
            return consumed;
        }
    }
    const int spelled = SpellWord(letters, out, info, capacity);
    return spelled > 0 ? std::optional<int>(spelled) : std::nullopt;
}

// The marked modes' last try (rule 4): the normalised word with the marker, then spelling.
int ReadMarkedOnceMore(char marker, std::string_view word, size_t runBytes, int choice, std::string& out, WordReadingInfo& info,
                       size_t capacity)
{
    char normalized[kKeyBytesMax + 1] = {};
    int normalizedBytes = 0;
    const int consumed = NormalizeKey(word.data(), static_cast<int>(runBytes), normalized, &normalizedBytes, false);
    const std::string key = marker + std::string(normalized, static_cast<size_t>(normalizedBytes));
    for (const int selector : {1, 0}) {
        if (consumed > 0 && DictionaryReading(key, key.size(), choice, selector, out, info, capacity) >= 0) return consumed;
    }
    int letters = 0;
    const int latinBytes = LatinRun(word.data(), static_cast<int>(word.size()), &letters);
    return letters > 0 ? SpellWord(word.substr(0, static_cast<size_t>(latinBytes)), out, info, capacity) : -1;
}

}  // namespace

int DictionaryReading(std::string_view text, size_t length, int choice, int selector, std::string& out, WordReadingInfo& info,
                      size_t outCapacity)
{
    if (length == 0 || length > text.size()) return -1;
    const std::string_view key = text.substr(0, length);
    const std::optional<DictStoreHit> hit = DictStore::Instance().LookupSelected(selector, key);
    if (!hit) return -1;
    const int count = ReadingCount(hit->hit.entry);
    const DictReading chosen = ReadingAt(hit->hit.entry, choice > 0 ? choice % count : 0);
    std::string reading(chosen.text);
    size_t consumed = length;
    if (length < text.size() && static_cast<BYTE>(text[length]) == kHalfProlongedMark && AllKatakana(key)) {
        reading += static_cast<char>(kHalfProlongedMark);
        ++consumed;
    }
    if (reading.size() + 1 > outCapacity) return -1;
    out = std::move(reading);
    SetInfo(info, count, PosCodeOf(chosen.posByte), ReadingKindOf(chosen, key));
    return static_cast<int>(consumed);
}

std::vector<WordReadingChoice> EntryReadings(std::string_view word, std::string_view entry, size_t outCapacity)
{
    const std::vector<DictReading> split = SplitEntry(entry);  // one pass, not one per reading
    const int count = static_cast<int>(split.size());
    std::vector<WordReadingChoice> readings;
    readings.reserve(split.size());
    for (const DictReading& reading : split) {
        WordReadingChoice& choice = readings.emplace_back();
        choice.fits = reading.text.size() + 1 <= outCapacity;
        if (choice.fits) choice.reading = reading.text;
        SetInfo(choice.info, count, PosCodeOf(reading.posByte), ReadingKindOf(reading, word));
    }
    return readings;
}

std::vector<WordReadingChoice> WholeWordReadings(std::string_view word, size_t outCapacity)
{
    if (word.empty()) return {};
    for (const int selector : {1, 0}) {
        if (const std::optional<DictStoreHit> hit = DictStore::Instance().LookupSelected(selector, word))
            return EntryReadings(word, hit->hit.entry, outCapacity);
    }
    return {};
}

int ReadWord(int mode, std::string_view text, int choice, std::string& out, WordReadingInfo& info, size_t outCapacity,
             std::string* entry)
{
    if (entry) entry->clear();
    if (!IsReadMode(mode) || text.empty()) return -1;
    const std::optional<char> marker = MarkerOf(mode);
    // A prefix or a suffix is looked up at nearly every word: most of the time no marked
    // headword starts with the text's first character, which the store knows at once.
    if (mode == kLookupReadPrefix || mode == kLookupReadAt) {
        const size_t first = platform::Cp932CharLength(text, 0);
        const std::array<char, 3> start{*marker, text[0], first > 1 ? text[1] : '\0'};
        if (!DictStore::Instance().AnyHeadwordStarts(std::string_view(start.data(), 1 + first))) return -1;
    }
    const int length = static_cast<int>(text.size());
    int run = SameClassRun(text.data(), length);
    if (run > 0) run = std::max(run, AlnumRun(text.data(), length, nullptr));
    int letters = 0;
    const int latinBytes = LatinRun(text.data(), length, &letters);
    const size_t floor = static_cast<size_t>(mode == kLookupReadCounterAfter || letters == 0 ? run : latinBytes);
    const size_t markerBytes = marker ? 1 : 0;
    // The words asked are mostly a window of 32 bytes: key and ends stay on the stack, in
    // plain arrays (no allocator to make and release at every word); longer text goes to
    // the heap.
    constexpr size_t kOnStackBytes = 64;
    // The key asked: the marker and the text, or the text itself where there is no marker.
    std::array<char, 1 + kOnStackBytes> markedOnStack;
    std::string markedLong;
    std::string_view key = text;
    if (marker && text.size() <= kOnStackBytes) {
        markedOnStack[0] = *marker;
        std::memcpy(markedOnStack.data() + 1, text.data(), text.size());
        key = std::string_view(markedOnStack.data(), markerBytes + text.size());
    } else if (marker) {
        markedLong.reserve(markerBytes + text.size());
        markedLong += *marker;
        markedLong += text;
        key = markedLong;
    }
    // isEnd[n]: a character of the text ends after n bytes.
    std::array<char, kOnStackBytes + 1> endsOnStack;
    std::vector<char> endsLong;
    if (text.size() > kOnStackBytes) endsLong.resize(text.size() + 1);
    char* const isEnd = endsLong.empty() ? endsOnStack.data() : endsLong.data();
    std::fill_n(isEnd, text.size() + 1, 0);
    for (size_t at = 0; at < text.size();) {
        at += CharLength(text, at);
        isEnd[at] = 1;
    }

    // Rules 1 and 2 over the lengths `tried` lets through (of the key: marker and text; the
    // store asks from the longest), one question to the store: the chosen reading of the
    // first hit a control word does not refuse.
    const auto longest = [&](const auto& tried) -> std::optional<int> {
        std::optional<int> taken;
        const auto accept = [&](int, size_t keyLength, std::string_view hitEntry) {
            const size_t end = keyLength - markerBytes;
            const int count = ReadingCount(hitEntry);
            const DictReading chosen = ReadingAt(hitEntry, choice > 0 ? choice % count : 0);
            WordReadingInfo found;
            SetInfo(found, count, PosCodeOf(chosen.posByte), ReadingKindOf(chosen, key.substr(0, keyLength)));
            size_t consumed = end;
            const bool longMark = end < text.size() && static_cast<BYTE>(text[end]) == kHalfProlongedMark &&
                                  AllKatakana(key.substr(0, keyLength));
            if (longMark) ++consumed;
            if (chosen.text.size() + (longMark ? 1 : 0) + 1 > outCapacity) return false;
            if (found.pos == kPosNounCode && found.kind == kKindNounControl) {
                const bool endsThere = end == text.size() || static_cast<BYTE>(text[end]) < 0x21;
                if (longMark || !endsThere) return false;
                found.kind = kKindLatinWord;
            }
            out.assign(chosen.text);
            if (longMark) out += static_cast<char>(kHalfProlongedMark);
            info = found;
            taken = static_cast<int>(consumed);
            if (entry) entry->assign(hitEntry);
            return true;
        };
        // Borrowed by the call: the filters are not copied (nor allocated).
        const auto keyLengthTried = [&](size_t keyLength) { return keyLength > markerBytes && tried(keyLength - markerBytes); };
        DictStore::Instance().LongestHit(key, keyLengthTried, accept);
        return taken;
    };

    // The whole characters of the run and more, where the text may be cut.
    const auto fromFloor = [&](size_t end) { return isEnd[end] && end >= std::max<size_t>(floor, 1) && MayCutAt(text, end, false); };
    if (const std::optional<int> taken = longest(fromFloor)) return *taken;
    if (run == 0) return -1;
    if (mode == kLookupRead && letters > 0) {
        const std::optional<int> taken = ReadLatinWord(text.substr(0, static_cast<size_t>(latinBytes)), choice, out, info, outCapacity);
        return taken ? *taken : -1;
    }
    if (mode == kLookupRead) {
        // Then shorter than the run, never before a long mark.
        const auto belowFloor = [&](size_t end) { return isEnd[end] && end < floor && MayCutAt(text, end, true); };
        const std::optional<int> taken = longest(belowFloor);
        return taken ? *taken : -1;
    }
    if (mode == kLookupReadCounterBefore || mode == kLookupReadCounterAfter)
        return ReadMarkedOnceMore(*marker, text, static_cast<size_t>(run), choice, out, info, outCapacity);
    return -1;
}

int SpellWord(std::string_view letters, std::string& out, WordReadingInfo& info, size_t outCapacity)
{
    const std::optional<std::string> ascii = AsciiLetters(letters);
    if (!ascii || ascii->empty()) return -1;
    const size_t limit = std::min(outCapacity, static_cast<size_t>(kSpellBytesMax));
    std::string spelled;   // the names so far, without their marks
    std::string best;      // what is written: the last name keeps its mark
    size_t consumed = 0;
    size_t at = 0;
    for (const char letter : *ascii) {
        const std::string& name = LetterNames()[static_cast<size_t>(letter - 'A')];
        if (spelled.size() + name.size() + 1 > limit) break;
        best = spelled + name;
        std::string plain = name;
        plain.erase(std::remove(plain.begin(), plain.end(), kAccentMark), plain.end());
        spelled += plain;
        at += CharLength(letters, at);
        consumed = at;
    }
    if (consumed == 0) return -1;
    out = std::move(best);
    SetInfo(info, 0, kSpelledPos, 0);
    return static_cast<int>(consumed);
}

int WordLookup(int mode, const char* word, int length, char* out, int outCapacity, int* readingCount, int choice, int* pos,
               int* kind) noexcept
{
    try {
        if (!word || !out || length <= 0 || outCapacity <= 0) return -1;
        if (strnlen(word, static_cast<size_t>(length)) < static_cast<size_t>(length)) return -1;  // past the text
        // A lead byte left alone at the end: the length cuts a double-byte character.
        if (CharBoundary(word, length, length - 1) == 1 && IsDBCSLeadByte(static_cast<BYTE>(word[length - 1]))) return -1;
        const std::string_view text(word, static_cast<size_t>(length));
        const size_t capacity = static_cast<size_t>(outCapacity);
        std::string reading;
        WordReadingInfo info;
        int result = -1;
        switch (mode) {
        case kLookupPromote: return PromoteReading(word, length, choice);
        case kLookupCharacter: {
            int charClass = 0;
            char halfWidth[kHalfWidthBytesMax] = {};
            result = ReadCharacter(word, length, &charClass, halfWidth);
            reading = halfWidth;
            SetInfo(info, 0, 0, charClass);
            break;
        }
        case kLookupRaw: {
            std::optional<DictStoreHit> hit = DictStore::Instance().LookupSelected(1, text);
            if (!hit) hit = DictStore::Instance().LookupSelected(0, text);
            if (!hit || hit->hit.entry.size() + 1 > capacity) return -1;
            reading = hit->hit.entry;
            result = 1;
            break;
        }
        default:
            if (!IsReadMode(mode)) return -1;
            result = ReadWord(mode, text, choice, reading, info, capacity);
            if (result < 0) return -1;
            break;
        }
        if (reading.size() + 1 > capacity) reading.clear();
        std::memcpy(out, reading.c_str(), reading.size() + 1);
        if (readingCount) *readingCount = info.readingCount;
        if (pos) *pos = info.pos;
        if (kind) *kind = info.kind;
        return result;
    } catch (...) {  // no memory: nothing read
        return -1;
    }
}

}  // namespace kelm::speech
