#include "imeaid/detail/DetailedReading.h"

#include <array>
#include <optional>
#include <vector>

#include "imeaid/detail/CharClass.h"
#include "imeaid/detail/Romaji.h"
#include "imeaid/detail/WordLists.h"
#include "platform/CodePage.h"

namespace kelm::imeaid {

namespace {

uint16_t CodeAt(std::string_view text, size_t index) noexcept
{
    return static_cast<uint16_t>(static_cast<BYTE>(text[index]) << 8 | static_cast<BYTE>(text[index + 1]));
}

// The readings of the small kana said alone, so that ぁ is not heard as あ.
struct FixedReading {
    uint16_t code;
    std::string_view reading;
};
constexpr std::array<FixedReading, 19> kFixedReadings = {{
    {0x815B, "\x92\xB7\x89\xB9"},                          // ー 長音
    {0x829F, "\x8F\xAC\x82\xB3\x82\xA2\x20\x82\xA0"},      // ぁ 小さい あ
    {0x82A1, "\x8F\xAC\x82\xB3\x82\xA2\x20\x82\xA2"},      // ぃ 小さい い
    {0x82A3, "\x8F\xAC\x82\xB3\x82\xA2\x20\x82\xA4"},      // ぅ 小さい う
    {0x82A5, "\x8F\xAC\x82\xB3\x82\xA2\x20\x82\xA6"},      // ぇ 小さい え
    {0x82A7, "\x8F\xAC\x82\xB3\x82\xA2\x20\x82\xA8"},      // ぉ 小さい お
    {0x82C1, "\x8F\xAC\x82\xB3\x82\xA2\x20\x82\xC2"},      // っ 小さい つ
    {0x82E1, "\x8F\xAC\x82\xB3\x82\xA2\x20\x82\xE2"},      // ゃ 小さい や
    {0x82E3, "\x8F\xAC\x82\xB3\x82\xA2\x20\x82\xE4"},      // ゅ 小さい ゆ
    {0x82E5, "\x8F\xAC\x82\xB3\x82\xA2\x20\x82\xE6"},      // ょ 小さい よ
    {0x8340, "\x83\x4A\x83\x5E\x83\x4A\x83\x69\x20\x8F\xAC\x82\xB3\x82\xA2\x20\x83\x41"},  // ァ カタカナ 小さい ア
    {0x8342, "\x83\x4A\x83\x5E\x83\x4A\x83\x69\x20\x8F\xAC\x82\xB3\x82\xA2\x20\x83\x43"},  // ィ
    {0x8344, "\x83\x4A\x83\x5E\x83\x4A\x83\x69\x20\x8F\xAC\x82\xB3\x82\xA2\x20\x83\x45"},  // ゥ
    {0x8346, "\x83\x4A\x83\x5E\x83\x4A\x83\x69\x20\x8F\xAC\x82\xB3\x82\xA2\x20\x83\x47"},  // ェ
    {0x8348, "\x83\x4A\x83\x5E\x83\x4A\x83\x69\x20\x8F\xAC\x82\xB3\x82\xA2\x20\x83\x49"},  // ォ
    {0x8362, "\x83\x4A\x83\x5E\x83\x4A\x83\x69\x20\x8F\xAC\x82\xB3\x82\xA2\x20\x83\x63"},  // ッ
    {0x8383, "\x83\x4A\x83\x5E\x83\x4A\x83\x69\x20\x8F\xAC\x82\xB3\x82\xA2\x20\x83\x84"},  // ャ
    {0x8385, "\x83\x4A\x83\x5E\x83\x4A\x83\x69\x20\x8F\xAC\x82\xB3\x82\xA2\x20\x83\x86"},  // ュ
    {0x8387, "\x83\x4A\x83\x5E\x83\x4A\x83\x69\x20\x8F\xAC\x82\xB3\x82\xA2\x20\x83\x88"},  // ョ
}};

constexpr std::string_view kLongVowelName = "\xC1\xAE\xB0\xB5\xDD";  // ﾁｮｰｵﾝ

std::optional<std::string_view> SymbolName(BYTE value) noexcept
{
    switch (value) {
    case '"': return "\xBA\xB0\xC3\xB0\xBC\xAE\xDD";                // ｺｰﾃｰｼｮﾝ
    case '\'': return "\xB1\xCE\xDF\xBD\xC4\xDB\xCC\xA8";           // ｱﾎﾟｽﾄﾛﾌｨ
    case '`': return "\xB1\xB8\xBB\xDD\xB8\xDE\xD7\xB0\xCC\xDE";    // ｱｸｻﾝｸﾞﾗｰﾌﾞ
    case '~': return "\xC3\xA8\xD9\xC0\xDE";                        // ﾃｨﾙﾀﾞ
    case 0xB0: return kLongVowelName;                               // ｰ
    default: return std::nullopt;
    }
}

std::string DetailWordOfByte(BYTE value, const WordLists& lists)
{
    const uint16_t code = FullWidthCodeOfByte(value);
    return code != 0 ? lists.DetailWord(code) : std::string();
}

/// One class value per byte, after the run rule: non-zero where a new run begins.
std::vector<int> RunValues(std::string_view text)
{
    std::vector<int> values(text.size(), kClassNone);
    for (size_t i = 0; i < text.size();) {
        const size_t length = platform::Cp932CharLength(text, i);
        const int classCode = length == 2 ? ClassOfCode(CodeAt(text, i)) : ClassOfByte(static_cast<BYTE>(text[i]));
        for (size_t k = 0; k < length; ++k) values[i + k] = classCode;
        i += length;
    }
    // The class of the run so far is remembered as it is, not as the value written over it:
    // remembering the 0 of a continued run would start a new run at every other letter, and
    // ー continues the run it stands in (カーテン is one katakana run).
    int remembered = values.empty() ? kClassNone : values[0];
    if (!values.empty() && values[0] == kClassHiragana) values[0] = kClassNone;  // no label for a leading hiragana run
    for (size_t i = 1; i < values.size(); ++i) {
        const int classCode = values[i];
        if (classCode == remembered || classCode == kClassLongVowel) {
            values[i] = kClassNone;
            continue;
        }
        if (classCode == kClassHiragana && remembered == kClassOtherWide) values[i] = kClassHiraganaAfterWide;
        remembered = classCode;
    }
    return values;
}

/// The label of a Latin word, when the text is one: all letters of one width, in one of
/// the forms all upper case, capitalised (upper then lower) or lower case.
std::optional<std::string_view> LatinWordLabel(const std::vector<int>& values)
{
    const auto valueAt = [&](size_t i) { return i < values.size() ? values[i] : kClassNone; };
    const int a = valueAt(0);
    const size_t quietFrom = (a == kClassWideUpper || a == kClassWideLower) ? 3 : 2;
    for (size_t i = quietFrom; i < values.size(); ++i)
        if (values[i] != kClassNone) return std::nullopt;
    const int b = valueAt(1);
    const int c = valueAt(2);
    if (a == kClassUpper && b == kClassLower) return "\x94\xBC\x8A\x70\x83\x4C\x83\x83\x83\x62\x83\x76\x20";  // 半角キャップ
    if (a == kClassUpper && b == kClassNone) return "\x94\xBC\x8A\x70\x91\xE5\x95\xB6\x8E\x9A\x20";  // 半角大文字
    if (a == kClassLower && b == kClassNone) return "\x94\xBC\x8A\x70\x83\x8D\x81\x5B\x83\x7D\x8E\x9A\x20";  // 半角ローマ字
    if (a == kClassWideUpper && c == kClassWideLower) return "\x83\x4C\x83\x83\x83\x62\x83\x76\x20";  // キャップ
    if (a == kClassWideUpper && c == kClassNone) return "\x91\xE5\x95\xB6\x8E\x9A\x20";  // 大文字
    if (a == kClassWideLower && c == kClassNone) return "\x83\x8D\x81\x5B\x83\x7D\x8E\x9A\x20";  // ローマ字
    return std::nullopt;
}

/// The word with full-width letters and digits made single bytes; other characters kept.
std::string SingleByteForm(std::string_view text)
{
    std::string single;
    for (size_t i = 0; i < text.size();) {
        const size_t length = platform::Cp932CharLength(text, i);
        if (length == 2) {
            const uint16_t code = CodeAt(text, i);
            if (code >= 0x824F && code <= 0x8258) single += static_cast<char>('0' + (code - 0x824F));
            else if (code >= 0x8260 && code <= 0x8279) single += static_cast<char>('A' + (code - 0x8260));
            else if (code >= 0x8281 && code <= 0x829A) single += static_cast<char>('a' + (code - 0x8281));
            else single.append(text, i, 2);
        } else {
            single += text[i];
        }
        i += length;
    }
    return single;
}

std::string LatinWordReading(std::string_view word, const WordLists& lists)
{
    std::string letters = SingleByteForm(word);
    if (letters.size() <= 3) return letters;
    if (std::optional<std::string> english = lists.EnglishReading(letters)) return *english;
    if (std::optional<std::string> kana = RomajiToKana(letters)) return *kana;
    return letters;
}

}  // namespace

std::string KeyEcho(std::string_view text, const WordLists& lists)
{
    if (text.size() > 2 || text.empty()) return std::string(text);
    if (platform::Cp932CharLength(text, 0) == 2) {
        const uint16_t code = CodeAt(text, 0);
        if (code == kLongVowelMark) return std::string(kLongVowelName);
        if (ClassOfCode(code) == kClassOtherWide) return lists.DetailWord(code);
        return std::string(text);
    }
    const auto first = static_cast<BYTE>(text[0]);
    if (std::optional<std::string_view> name = SymbolName(first)) return std::string(*name);
    if (ClassOfByte(first) == kClassOtherByte) return DetailWordOfByte(first, lists);
    return std::string(text);
}

std::string DetailedReading(std::string_view text, const WordLists& lists)
{
    if (text.empty() || text.size() > kMaxReadingInputBytes) return {};
    if (text.size() == 2 && platform::Cp932CharLength(text, 0) == 2) {
        const uint16_t code = CodeAt(text, 0);
        for (const FixedReading& fixed : kFixedReadings)
            if (fixed.code == code) return std::string(fixed.reading);
    }

    const std::vector<int> values = RunValues(text);
    if (std::optional<std::string_view> label = LatinWordLabel(values))
        return std::string(*label) + LatinWordReading(text, lists);

    std::string reading;
    bool previousIsWord = false;
    for (size_t i = 0; i < text.size();) {
        const size_t length = platform::Cp932CharLength(text, i);
        const int value = values[i];
        std::string piece;
        if (value != kClassNone) {
            piece = ClassLabel(value);
            piece += ' ';
        }
        bool isWord = false;
        if (length == 2) {
            const uint16_t code = CodeAt(text, i);
            if (lists.HasKanjiEntry(code)) {
                piece = lists.DetailWord(code);
                isWord = true;
            } else {
                piece.append(text, i, 2);
            }
        } else {
            const auto byte = static_cast<BYTE>(text[i]);
            if (ClassOfByte(byte) != kClassOtherByte) {
                piece += text[i];
            } else {
                piece = DetailWordOfByte(byte, lists);
                isWord = true;
            }
        }
        if (!reading.empty() && (isWord || previousIsWord)) reading += ' ';
        reading += piece;
        previousIsWord = isWord;
        i += length;
    }
    return reading;
}

}  // namespace kelm::imeaid
