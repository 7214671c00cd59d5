/*
 * Turns the start of a text into one record: a half-width reading, its flags and the number of
 * bytes consumed. The caller advances by that number and calls again, so each path for a non-empty
 * text must consume something, even when the reading has no room. Line ends, punctuation and
 * spaces are tested first; then the first character fixes the kind of kana run, and the loop adds
 * characters while they continue that kind. A full-width katakana run finally passes through
 * KatakanaAccent, for whose mark one byte is held back from the start.
 */
#include "speech/textanalysis/FallbackReading.h"

#include <algorithm>
#include <cstring>
#include <vector>
#include <string_view>

#include "platform/WinTypes.h"
#include "speech/textanalysis/Characters.h"
#include "speech/textanalysis/DictEntry.h"
#include "speech/textanalysis/Numerals.h"

namespace kelm::speech {
namespace {

constexpr BYTE kHalfTsu = 0xC2;     // ﾂ
constexpr BYTE kHalfChi = 0xC1;     // ﾁ
constexpr BYTE kHalfSu = 0xBD;      // ｽ
constexpr BYTE kHalfShi = 0xBC;     // ｼ
// The small kana ｧ to ｯ have consecutive codes, 0xA7 to 0xAF, so ExtendsPastSoftLimit can test
// them as one range.
constexpr BYTE kSmallFirst = 0xA7;  // ｧ
constexpr BYTE kSmallTsu = 0xAF;    // ｯ
constexpr BYTE kSyllabicN = 0xDD;   // ﾝ

// `bytes` counts in the source text and `half` in the reading; the two need not be equal. A voiced
// kana has two bytes in `half`, the base and its mark.
struct Character {
    int bytes = 1;
    int charClass = kCharSingleByte;
    std::string half;  // empty when it has none
};

// The buffer starts as zeros, so a character for which nothing is written gets an empty `half`.
Character ReadAt(std::string_view text)
{
    Character c;
    char half[kHalfWidthBytesMax] = {};
    ReadCharacter(text.data(), static_cast<int>(text.size()), &c.charClass, half, &c.bytes);
    c.half = half;
    return c;
}

bool IsKanaForm(const std::string& half) noexcept
{
    if (half.empty()) return false;
    const BYTE first = static_cast<BYTE>(half[0]);
    // From ｦ to ﾟ. The half-width punctuation 0xA1 to 0xA5 lies just below and is no kana.
    return first >= 0xA6 && first <= 0xDF;
}

// The size test keeps a two-byte form such as ｶﾞ from matching by its first byte alone.
bool IsOneOf(const std::string& half, std::string_view options) noexcept
{
    return half.size() == 1 && options.find(half[0]) != std::string_view::npos;
}

const std::string_view kMarksContinuingKana = "\xB0\xDE\xDF-";  // ｰ ﾞ ﾟ -
const std::string_view kMarksContinuingHalf = "#^";

enum class Run { None, Hiragana, Katakana, HalfWidth };

Run RunOf(const Character& c) noexcept
{
    if (!IsKanaForm(c.half)) return Run::None;
    switch (c.charClass) {
    case kCharHiragana: return Run::Hiragana;
    case kCharKatakana: return Run::Katakana;
    case kCharSingleByte: return Run::HalfWidth;
    default:
        // A long mark left at the start (after a word that ends before it: すご of すごーい)
        // is still the vowel held: it reads, as a katakana run's first mora.
        return IsOneOf(c.half, "\xB0") ? Run::Katakana : Run::None;
    }
}

// The two mark sets are not interchangeable: "-" ends a half-width run, and "#" ends a hiragana or
// katakana one.
bool Continues(Run run, const Character& c) noexcept
{
    if (RunOf(c) == run) return true;
    if (run == Run::HalfWidth) return IsOneOf(c.half, kMarksContinuingHalf);
    return IsOneOf(c.half, kMarksContinuingKana);
}

bool ExtendsPastSoftLimit(const Character& c) noexcept
{
    if (IsOneOf(c.half, kMarksContinuingKana)) return true;  // ｰ ﾞ ﾟ -
    if (c.half.empty()) return false;
    const BYTE first = static_cast<BYTE>(c.half[0]);
    return first >= kSmallFirst && first <= kSmallTsu;
}

// Asks CountMorae itself about a single byte, so the split in KatakanaAccent follows the same rule
// as the count.
bool IsMoraByte(BYTE c) noexcept { return CountMorae(std::string_view(reinterpret_cast<const char*>(&c), 1)) == 1; }

}  // namespace

std::string KatakanaAccent(std::string_view reading)
{
    const int morae = CountMorae(reading);
    if (morae == 0) return std::string(reading);
    const bool long_ = static_cast<BYTE>(reading.back()) == kHalfProlongedMark;
    // Without a final ｰ, 5 morae give 4 and 3 give 2; with one, 5 give 3 and 4 give 2. A single
    // mora also gives 2 and is cut to 1 on the next line.
    int after = long_ ? (morae > 4 ? morae - 2 : 2) : (morae > 3 ? morae - 1 : 2);
    after = std::min(after, morae);
    // The byte positions just past each mora, its small kana and marks included.
    std::vector<size_t> ends;
    // `after` indexes `ends`, so this split has to find as many morae as CountMorae did.
    for (size_t i = 0; i < reading.size(); ++i) {
        if (IsMoraByte(static_cast<BYTE>(reading[i]))) ends.push_back(i + 1);
        else if (!ends.empty()) ends.back() = i + 1;
    }
    auto special = [&](int mora) {
        const BYTE c = static_cast<BYTE>(reading[ends[static_cast<size_t>(mora - 1)] - 1]);
        return c == kHalfProlongedMark || c == kSyllabicN || c == kSmallTsu;
    };
    // Moves back one mora at most, and not before the first. If ｶﾚﾝﾀﾞｰ counts 5 morae, `after` is
    // 3, which is ﾝ, so the mark goes after ﾚ.
    if (after > 1 && special(after)) --after;
    std::string out(reading);
    out.insert(ends[static_cast<size_t>(after - 1)], 1, kAccentMark);
    return out;
}

int FallbackReading(const char* text, int length, std::string& reading, size_t capacity, int& flags)
{
    reading.clear();
    flags = 0;
    if (!text || length <= 0) return 0;
    const std::string_view all(text, strnlen(text, static_cast<size_t>(length)));
    if (all.empty()) return 0;

    // The second byte must differ from the first: CR CR is two records, so an empty line is not
    // swallowed.
    if (all[0] == '\r' || all[0] == '\n') {
        flags = kFallbackChunkEnd;
        const bool pair = all.size() > 1 && (all[1] == '\r' || all[1] == '\n') && all[1] != all[0];
        return pair ? 2 : 1;
    }
    const Character first = ReadAt(all);
    const int firstBytes = std::min<int>(first.bytes, static_cast<int>(all.size()));
    if (IsOneOf(first.half, "\xA1\xA4,.?")) {  // ｡ ､ , . ?
        flags = kFallbackChunkEnd;
        // Punctuation that does not fit is still consumed and still ends the chunk, with an empty
        // reading.
        if (first.half.size() + 1 <= capacity) reading = first.half;
        return firstBytes;
    }
    if (first.charClass == kCharSpace) {
        flags = kFallbackChunkEnd;
        size_t at = 0;
        while (at < all.size()) {
            const Character c = ReadAt(all.substr(at));
            // The 2 stands for this space and the closing zero: a capacity of 4 takes three spaces
            // and leaves the rest to the next call.
            if (c.charClass != kCharSpace || reading.size() + 2 > capacity) break;
            reading += ' ';
            at += static_cast<size_t>(c.bytes);
        }
        return at > 0 ? static_cast<int>(at) : firstBytes;
    }
    const Run run = RunOf(first);
    if (run == Run::None) {
        flags = kFallbackOther;
        return firstBytes;
    }
    flags = run == Run::Hiragana ? kFallbackHiragana : kFallbackKatakana;
    // Room for the zero, and for the accent mark of a katakana word.
    const size_t reserved = run == Run::Katakana ? 2 : 1;
    // Compared first because the subtraction is unsigned and would wrap for a tiny capacity.
    const size_t room = capacity > reserved ? capacity - reserved : 0;
    size_t at = 0;
    while (at < all.size()) {
        const Character c = ReadAt(all.substr(at));
        if (at > 0 && !Continues(run, c)) break;
        // The limit counts source bytes, not reading bytes: with two-byte kana, the character at
        // 64 is still taken and the one at 66 is not.
        if (at >= static_cast<size_t>(kKanaRunSoftLimit) && !ExtendsPastSoftLimit(c)) break;
        std::string half = c.half;
        // A voiced ﾂ or ﾁ reads ｽﾞ or ｼﾞ.
        if (IsOneOf(half, "\xDE") && !reading.empty()) {
            // Here the mark is a character of its own, so its kana is already in `reading` and is
            // changed there; a kana that brings its mark along is handled below.
            BYTE& last = reinterpret_cast<BYTE&>(reading.back());
            if (last == kHalfTsu) last = kHalfSu;
            else if (last == kHalfChi) last = kHalfShi;
        } else if (half.size() == 2 && static_cast<BYTE>(half[1]) == kHalfVoicedMark) {
            if (static_cast<BYTE>(half[0]) == kHalfTsu) half[0] = static_cast<char>(kHalfSu);
            else if (static_cast<BYTE>(half[0]) == kHalfChi) half[0] = static_cast<char>(kHalfShi);
        }
        // A two-byte form is added whole or not at all, so a base kana is not parted from its
        // mark; what is left starts the next record.
        if (reading.size() + half.size() > room) {
            if (at == 0) at = static_cast<size_t>(firstBytes);  // nothing fits: step over it unread
            break;
        }
        reading += half;
        at += static_cast<size_t>(c.bytes);
    }
    // A half-width run shares the katakana flag but gets no accent here.
    if (run == Run::Katakana && !reading.empty()) reading = KatakanaAccent(reading);
    return static_cast<int>(at);
}

}  // namespace kelm::speech
