/*
 * Finds the unit at the start of a CP932 text and reports its reading together with the bytes it
 * takes. Inline tags are tried first and end the search when one matches; otherwise one dictionary
 * lookup supplies a word that the control-word and number steps then accept, override or leave
 * alone. Control words also flip process-wide switches while being searched, so a search can
 * change how later text is read.
 */
#include "speech/textanalysis/WordSearch.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>

#include "platform/CodePage.h"
#include "speech/textanalysis/DictEntry.h"
#include "speech/textanalysis/InlineTags.h"
#include "speech/textanalysis/Numerals.h"
#include "speech/textanalysis/WordReading.h"

namespace kelm::speech {
namespace {

std::atomic<bool> g_singleCharacterPhrases{true};

enum ControlKind : int {
    kControlDigitsOff = 2,
    kControlDigitsOn = 3,
    kControlLiteral = 4,
    kControlSinglesOff = 5,
    kControlSinglesOn = 6,
    kControlLatin = 7,
};

// The capacity is checked before any field is written, so a tag that does not fit leaves the
// result empty and the search reports nothing found.
int FromTag(int taken, const TagReading& tag, size_t capacity, WordSearchResult& result)
{
    // The extra byte is the terminating zero: a reading of 10 bytes needs a capacity of 11.
    if (tag.reading.size() + 1 > capacity) return 0;
    result.reading = tag.reading;
    result.candidates = tag.candidates;
    result.flags = tag.flags;
    result.kind = tag.kind;
    result.stem = tag.stem;
    result.control = tag.control;
    return taken;
}

// Whether `text` starts with ○ used as a mark (○×, ○を付ける, ○○さん): a run of ○ that no
// kanji numeral nor a kanji decimal point "・" follows. Inside a number (二○二六, ○・五) it
// is a zero.
bool CircleMarkAt(std::string_view text)
{
    static const std::string kCircle = platform::Utf8ToCp932("○");
    static const std::string kPoint = platform::Utf8ToCp932("・");
    if (!text.starts_with(kCircle)) return false;
    while (text.starts_with(kCircle)) text.remove_prefix(kCircle.size());
    // The whole run is gone by now, so only what follows decides: ○○五 leaves 五 and is a number, ○×
    // leaves × and is a mark.
    return !text.starts_with(kPoint) && KanjiNumeralAt(text) == KanjiNumeral::None;
}

// Rule 2: whether a number starts at the start of `text`.
bool NumberStartsAt(std::string_view text, bool numeralWord) noexcept
{
    if (DigitAt(text, nullptr) > 0) return true;
    switch (KanjiNumeralAt(text)) {
    case KanjiNumeral::Digit: return true;
    case KanjiNumeral::Zero: return !CircleMarkAt(text);
    case KanjiNumeral::Place: return numeralWord;
    default: return false;
    }
}

}  // namespace

bool SingleCharacterPhrases() noexcept { return g_singleCharacterPhrases.load(); }
void SetSingleCharacterPhrases(bool on) noexcept { g_singleCharacterPhrases.store(on); }

int SearchWord(const char* text, int window, int limit, size_t capacity, WordSearchResult& result)
{
    // Reset before the argument checks, so a return of 0 never leaves fields of an earlier search
    // behind.
    result = WordSearchResult{};
    if (!text || window <= 0 || limit <= 0 || capacity == 0) return 0;
    const size_t textBytes = strnlen(text, static_cast<size_t>(limit));
    if (textBytes == 0) return 0;
    const std::string_view all(text, textBytes);
    const std::string_view view = all.substr(0, platform::Cp932PrefixLength(all, static_cast<size_t>(window)));

    // Tags get the full text length rather than the window, since a tag cut at the window would
    // lose its end.
    if (MayOpenTag(text, static_cast<int>(textBytes))) {
        TagReading tag;
        if (const int taken = ReadSwitchTag(text, static_cast<int>(textBytes), tag); taken > 0) return FromTag(taken, tag, capacity, result);
        if (const int taken = ReadRegistrationTag(text, static_cast<int>(textBytes), tag); taken > 0)
            return FromTag(taken, tag, capacity, result);
    }
    // A window too small for the first character gives an empty view: one byte in front of a
    // double-byte character, for instance.
    if (view.empty()) return 0;

    std::string reading;
    WordReadingInfo info;
    std::string entry;
    int word = ReadWord(kLookupRead, view, 0, reading, info, capacity, &entry);
    // The range test relies on the control kinds being consecutive; a new kind outside 2 to 7
    // would pass as an ordinary word.
    if (word > 0 && info.pos == kPosNoun && info.kind >= kControlDigitsOff && info.kind <= kControlLatin) {
        result.reading = reading;
        result.candidates = info.readingCount;
        result.flags = info.pos;
        result.kind = info.kind;
        switch (info.kind) {
        case kControlDigitsOff: SetDigitByDigitReading(false); break;
        case kControlDigitsOn: SetDigitByDigitReading(true); break;
        case kControlLiteral:
            result.endMarker = std::string(view.substr(0, static_cast<size_t>(word)));
            result.flags = kControlFlags;
            result.control = 1;
            break;
        case kControlSinglesOff: SetSingleCharacterPhrases(false); break;
        case kControlSinglesOn: SetSingleCharacterPhrases(true); break;
        default: result.kind = kNumeralWordKind; break;
        }
        return word;
    }

    const bool numeralWord = word > 0 && info.kind == kNumeralWordKind && info.pos == kPosNoun;
    // Scanning byte by byte is enough because CP932 trail bytes start at 0x40, above the ASCII
    // digits, so half of a double-byte character cannot match.
    const bool asciiDigitWord =
        word > 0 && std::any_of(view.begin(), view.begin() + word, [](char c) { return c >= '0' && c <= '9'; });
    if (!asciiDigitWord && NumberStartsAt(view, numeralWord)) {
        const bool arabic = DigitAt(view, nullptr) > 0;
        // Shorter windows by whole characters while the reader fails.
        for (size_t w = view.size(); w > 0; w = platform::Cp932PrefixLength(view, w - 1)) {
            std::string number;
            const int taken = arabic ? ReadNumber(view.data(), static_cast<int>(w), number, capacity)
                                     : ReadKanjiNumber(view.data(), static_cast<int>(w), number, capacity);
            if (taken <= 0) continue;
            // A dictionary word the number covers wins, except a day of the month: 三十日 is
            // ﾐｿｶ only as the month's last day of old; a date or a count of days reads
            // ｻﾝｼﾞｭｰﾆﾁ (MeCab and kakasi alike).
            const bool dayOfMonth = taken == word && DayOfMonthWord(view.substr(0, static_cast<size_t>(word)));
            // With a 4-byte word and a 2-byte number, 2 <= 4 ends the loop and the word is used.
            // Without a word any length wins.
            if (word > 0 && taken <= word && !numeralWord && !dayOfMonth) break;
            result.reading = std::move(number);
            result.candidates = 1;
            result.flags = kPosNoun;
            result.kind = kNumeralWordKind;
            return taken;
        }
    }
    // Reached when no number was taken; only this path fills the entry.
    if (word <= 0) return 0;
    result.reading = std::move(reading);
    result.entry = std::move(entry);
    result.candidates = info.readingCount;
    result.flags = info.pos;
    result.kind = info.kind;
    return word;
}

}  // namespace kelm::speech
