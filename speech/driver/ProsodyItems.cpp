#include "speech/driver/ProsodyItems.h"

#include <algorithm>
#include <array>
#include <optional>

#include "speech/unitsynth/MoraCoding.h"
#include "speech/unitsynth/ReadingText.h"

namespace kelm::driver {

namespace {

using namespace item;

namespace jis = unitsynth::jis;
using unitsynth::JisChar;

// A clause mark and the item it ends the clause with.
std::optional<ProsodyItem> ClauseEndOf(JisChar ch)
{
    switch (ch) {
    case jis::kIdeographicComma:
    case jis::kComma:
        return ProsodyItem{kCommaEnd, 30};
    case jis::kFullStop:
    case jis::kPeriod:
        return ProsodyItem{kStopEnd, 80};
    case jis::kMiddleDot:
    case jis::kColon:
        return ProsodyItem{kDotEnd, 10};
    case jis::kQuestion:
        return ProsodyItem{kQuestionEnd, 80};
    default:
        return std::nullopt;
    }
}

bool IsDigit(JisChar ch) { return ch >= jis::kDigitZero && ch <= jis::kDigitZero + 9; }

// The mora coder's internal code (EUC-JP of JIS X 0208) as a CP932 code, and back.
ClauseChar Cp932OfJis(JisChar jis)
{
    const int row = (jis >> 8) & 0x7F;
    const int cell = jis & 0x7F;
    const int lead = (row + 1) / 2 + (row <= 0x5E ? 0x70 : 0xB0);
    const int trail = (row & 1) ? cell + (cell >= 0x60 ? 0x20 : 0x1F) : cell + 0x7E;
    return static_cast<ClauseChar>(lead << 8 | trail);
}

JisChar JisOfCp932(ClauseChar code)
{
    const int lead = code >> 8;
    const int trail = code & 0xFF;
    int row = (lead <= 0x9F ? lead - 0x70 : lead - 0xB0) * 2;
    int cell = trail - 0x7E;
    if (trail < 0x9F) {
        row -= 1;
        cell = trail - (trail >= 0x80 ? 0x20 : 0x1F);
    }
    return static_cast<JisChar>((row | 0x80) << 8 | (cell | 0x80));
}

// Syllables the driver reads before the coder's table: the front step writes ｷﾟ with a
// small kana as "ｷﾞ&" and then the small kana, where the coder's table spells the nasal gy
// "ギャ＆". ｷﾟｪ gives the nasal g's e after the glide's consonant.
struct FrontStepSyllable {
    std::array<JisChar, 3> text;
    ProsodyItem mora;
};
constexpr JisChar kGi = 0xA5AE, kAmpersand = 0xA1F5;  // ギ ＆
constexpr std::array<FrontStepSyllable, 4> kFrontStepSyllables = {{
    {{kGi, kAmpersand, 0xA5E3}, {10, kA}},  // ギ＆ャ
    {{kGi, kAmpersand, 0xA5E5}, {10, kU}},  // ギ＆ュ
    {{kGi, kAmpersand, 0xA5E7}, {10, kO}},  // ギ＆ョ
    {{kGi, kAmpersand, 0xA5A7}, {10, kE}},  // ギ＆ェ
}};

// The syllable at the start of `text`: the front step's spellings, else the coder's.
unitsynth::SyllableMatch MatchClauseSyllable(std::span<const JisChar> text)
{
    for (const FrontStepSyllable& syllable : kFrontStepSyllables) {
        if (text.size() >= syllable.text.size() && std::equal(syllable.text.begin(), syllable.text.end(), text.begin()))
            return {{syllable.mora.code, syllable.mora.value}, syllable.text.size(), false};
    }
    return unitsynth::MatchSyllable(text);
}

// The word being read and what closes it.
struct Word {
    size_t morae = 0;
    bool emphasis = false;
    std::optional<uint8_t> accentKind;
    size_t accentPosition = 0;
};

}  // namespace

ClauseSettings ClauseSettings::AtOpen(int dictionaryChoice) noexcept
{
    ClauseSettings settings;
    settings.female = dictionaryChoice == 2 ? 1 : 0;
    return settings;
}

ClauseItems KanaToItems(std::span<const ClauseChar> whole)
{
    // Read in the mora coder's code, whose table the driver shares.
    std::vector<JisChar> clause(std::min(whole.size(), kMaxClauseCodes));
    std::transform(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(clause.size()), clause.begin(),
                   JisOfCp932);
    ClauseItems result;
    std::vector<ProsodyItem>& items = result.items;
    Word word;
    int markValue = -1;  // from "＠" and digits, for the next pause or clause end; -1 none
    auto valueOr = [&](uint8_t usual) { return markValue >= 0 ? static_cast<uint8_t>(markValue) : usual; };

    // Ends the word; a word without morae writes nothing and keeps a "＜" before it for
    // the next.
    auto closeWord = [&] {
        if (word.morae == 0) return;
        const uint8_t kind = word.accentKind.value_or(0);
        items.push_back({static_cast<uint8_t>(kAccent + 2 * kind + (word.emphasis ? 1 : 0)),
                         static_cast<uint8_t>(word.accentPosition & 0xFF)});
        word = Word{};
    };
    auto endsWord = [&](size_t at) {
        return at >= clause.size() || clause[at] == jis::kSlash || ClauseEndOf(clause[at]).has_value();
    };

    size_t position = 0;
    while (position < clause.size()) {
        const JisChar ch = clause[position];
        if (ch == jis::kSpace || ch == jis::kUnderscore) {
            closeWord();
            ++position;
            continue;
        }
        if (ch == jis::kLessThan) {
            closeWord();
            word.emphasis = true;
            ++position;
            continue;
        }
        if (const auto end = ClauseEndOf(ch)) {
            closeWord();
            items.push_back({end->code, valueOr(end->value)});
            result.used = position + 1;
            return result;
        }
        if (ch == jis::kSlash) {
            closeWord();
            const bool doubled = position + 1 < clause.size() && clause[position + 1] == jis::kSlash;
            items.push_back(doubled ? ProsodyItem{kLongPause, valueOr(10)}
                                    : ProsodyItem{kShortPause, valueOr(0)});
            markValue = -1;
            position += doubled ? 2 : 1;
            continue;
        }
        if (ch == jis::kApostrophe || ch == jis::kAsterisk || ch == jis::kDoubleQuote) {
            if (word.morae > 0 && !word.accentKind) {
                word.accentKind = ch == jis::kAsterisk ? 1 : ch == jis::kDoubleQuote ? 2 : 0;
                word.accentPosition = word.morae;
            }
            ++position;
            continue;
        }
        if (ch == jis::kAt) {
            size_t digits = 0;
            while (digits < 2 && position + 1 + digits < clause.size() && IsDigit(clause[position + 1 + digits]))
                ++digits;
            if (digits == 0) {  // a lone "＠" starts no syllable
                closeWord();
                ++position;
                continue;
            }
            const size_t after = position + 1 + digits;
            if (endsWord(after)) {
                closeWord();
                int value = 0;
                for (size_t k = position + 1; k < after; ++k) value = value * 10 + (clause[k] - jis::kDigitZero);
                markValue = value;
            }
            position = after;  // inside a word it is skipped
            continue;
        }

        const unitsynth::SyllableMatch match = MatchClauseSyllable(std::span(clause).subspan(position));
        const ProsodyItem mora{match.record.first, match.record.second};
        if (match.doubled) {
            // The first of a doubled letter closes before the syllable; before "N" it is
            // the moraic nasal.
            const bool nasal = match.length > 0 && mora == ProsodyItem{kNoConsonant, kMoraicNasal};
            if (nasal || word.morae > 0) {
                items.push_back({kNoConsonant, nasal ? kMoraicNasal : kGeminate});
                ++word.morae;
            }
            ++position;
            continue;
        }
        if (match.length == 0) {
            closeWord();
            ++position;
            continue;
        }
        position += match.length;
        if (mora.value == kGeminate && word.morae == 0) continue;
        if (mora.value == kLongVowel && (word.morae == 0 || items.back().value == kGeminate)) continue;
        items.push_back(mora);
        ++word.morae;
    }
    // No mark: closed as by "，".
    closeWord();
    items.push_back({kCommaEnd, valueOr(30)});
    result.used = clause.size();
    return result;
}

void ReduceDoubleGeminates(std::vector<ProsodyItem>& items)
{
    const ProsodyItem geminate{kNoConsonant, kGeminate};
    items.erase(std::unique(items.begin(), items.end(),
                            [&](ProsodyItem a, ProsodyItem b) { return a == geminate && b == geminate; }),
                items.end());
}

int PauseLengthMs(int value, int speed) noexcept
{
    // F(S): the length of a unit of 40 ms at each speed, in 1/65536.
    constexpr std::array<int, 10> kFactor = {14336, 12466, 11027, 9887, 8960, 8192, 4702, 2928, 1942, 1638};
    const int factor = kFactor[static_cast<size_t>(std::clamp(speed, 0, 9))];
    return (value * 40 * factor + 32768) >> 16;
}

std::vector<ClauseChar> FullWidthCodes(std::string_view cp932)
{
    std::vector<ClauseChar> codes;
    std::span<const BYTE> rest(reinterpret_cast<const BYTE*>(cp932.data()), cp932.size());
    while (!rest.empty()) {
        unitsynth::JisChar jis = 0;
        // 0x7F (DEL) leads no CP932 pair: it goes alone and takes no trail byte with it.
        const size_t used = rest[0] == 0x7F ? 0 : unitsynth::DecodeReadingChar(rest, jis);
        if (used == 0) {
            rest = rest.subspan(1);
            continue;
        }
        codes.push_back(Cp932OfJis(jis));
        rest = rest.subspan(used);
    }
    return codes;
}

}  // namespace kelm::driver
