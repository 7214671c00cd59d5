/*
 * Holds the table of sung syllables and converts CP932 words to and from the full-width katakana
 * the table is spelled in. Both conversions walk the text by character length and share one
 * half-width table, which the first indexes by byte and the second searches by character. Voiced
 * letters are joined and split by arithmetic on their place in Unicode. The order of the syllable
 * rows decides which one a lyric takes, so it is checked at compile time.
 */
#include "speech/driver/SongKana.h"

#include <algorithm>
#include <array>

#include "platform/CodePage.h"

namespace kelm::driver {

namespace {

// The array parameter takes exactly two characters and the terminator, so a consonant code of
// another length, such as "k" without its blank, does not compile.
constexpr SongKanaRow K(std::u16string_view spelling, const char (&consonant)[3], char vowel)
{
    return {spelling, {consonant[0], consonant[1], '\0'}, vowel};
}

// Written as the lyric is read: plain letters first, then the voiced and half-voiced ones,
// then the combinations with small letters, the devoicing mark last.
constexpr auto kKanaTable = std::to_array<SongKanaRow>({
    // The plain syllabary and ヴ.
    K(u"ア", "- ", 'A'), K(u"イ", "- ", 'I'), K(u"ウ", "- ", 'U'), K(u"エ", "- ", 'E'), K(u"オ", "- ", 'O'),
    K(u"カ", "k ", 'A'), K(u"キ", "k ", 'I'), K(u"ク", "k ", 'U'), K(u"ケ", "k ", 'E'), K(u"コ", "k ", 'O'),
    K(u"サ", "s ", 'A'), K(u"シ", "sH", 'I'), K(u"ス", "s ", 'U'), K(u"セ", "s ", 'E'), K(u"ソ", "s ", 'O'),
    K(u"タ", "t ", 'A'), K(u"チ", "cH", 'I'), K(u"ツ", "tS", 'U'), K(u"テ", "t ", 'E'), K(u"ト", "t ", 'O'),
    K(u"ナ", "n ", 'A'), K(u"ニ", "n ", 'I'), K(u"ヌ", "n ", 'U'), K(u"ネ", "n ", 'E'), K(u"ノ", "n ", 'O'),
    K(u"ハ", "h ", 'A'), K(u"ヒ", "h ", 'I'), K(u"フ", "h ", 'U'), K(u"ヘ", "h ", 'E'), K(u"ホ", "h ", 'O'),
    K(u"マ", "m ", 'A'), K(u"ミ", "m ", 'I'), K(u"ム", "m ", 'U'), K(u"メ", "m ", 'E'), K(u"モ", "m ", 'O'),
    K(u"ヤ", "y ", 'A'), K(u"ユ", "y ", 'U'), K(u"ヨ", "y ", 'O'),
    K(u"ラ", "r ", 'A'), K(u"リ", "r ", 'I'), K(u"ル", "r ", 'U'), K(u"レ", "r ", 'E'), K(u"ロ", "r ", 'O'),
    K(u"ワ", "w ", 'A'), K(u"ヰ", "- ", 'I'), K(u"ヱ", "- ", 'E'), K(u"ヲ", "- ", 'O'), K(u"ン", "- ", 'N'),
    K(u"ヴ", "b ", 'U'),
    // Small letters alone sing as the large ones; the closure and the long vowel.
    K(u"ァ", "- ", 'A'), K(u"ィ", "- ", 'I'), K(u"ゥ", "- ", 'U'), K(u"ェ", "- ", 'E'), K(u"ォ", "- ", 'O'),
    K(u"ャ", "y ", 'A'), K(u"ュ", "y ", 'U'), K(u"ョ", "y ", 'O'), K(u"ヮ", "w ", 'A'), K(u"ヵ", "k ", 'A'),
    K(u"ヶ", "k ", 'E'), K(u"ッ", "- ", 'q'), K(u"ー", "- ", '-'),
    // Voiced and half-voiced.
    K(u"ガ", "g ", 'A'), K(u"ギ", "g ", 'I'), K(u"グ", "g ", 'U'), K(u"ゲ", "g ", 'E'), K(u"ゴ", "g ", 'O'),
    K(u"ザ", "z ", 'A'), K(u"ジ", "j ", 'I'), K(u"ズ", "z ", 'U'), K(u"ゼ", "z ", 'E'), K(u"ゾ", "z ", 'O'),
    K(u"ダ", "d ", 'A'), K(u"ヂ", "j ", 'I'), K(u"ヅ", "z ", 'U'), K(u"デ", "d ", 'E'), K(u"ド", "d ", 'O'),
    K(u"バ", "b ", 'A'), K(u"ビ", "b ", 'I'), K(u"ブ", "b ", 'U'), K(u"ベ", "b ", 'E'), K(u"ボ", "b ", 'O'),
    K(u"パ", "p ", 'A'), K(u"ピ", "p ", 'I'), K(u"プ", "p ", 'U'), K(u"ペ", "p ", 'E'), K(u"ポ", "p ", 'O'),
    // The nasal g.
    K(u"カ゜", "x ", 'A'), K(u"キ゜", "x ", 'I'), K(u"ク゜", "x ", 'U'), K(u"ケ゜", "x ", 'E'), K(u"コ゜", "x ", 'O'),
    // With small ャ ュ ョ.
    K(u"キャ", "kY", 'A'), K(u"キュ", "kY", 'U'), K(u"キョ", "kY", 'O'),
    K(u"シャ", "sH", 'A'), K(u"シュ", "sH", 'U'), K(u"ショ", "sH", 'O'),
    K(u"チャ", "cH", 'A'), K(u"チュ", "cH", 'U'), K(u"チョ", "cH", 'O'),
    K(u"ニャ", "nY", 'A'), K(u"ニュ", "nY", 'U'), K(u"ニョ", "nY", 'O'),
    K(u"ヒャ", "hY", 'A'), K(u"ヒュ", "hY", 'U'), K(u"ヒョ", "hY", 'O'),
    K(u"ミャ", "mY", 'A'), K(u"ミュ", "mY", 'U'), K(u"ミョ", "mY", 'O'),
    K(u"リャ", "rY", 'A'), K(u"リュ", "rY", 'U'), K(u"リョ", "rY", 'O'),
    K(u"ギャ", "gY", 'A'), K(u"ギュ", "gY", 'U'), K(u"ギョ", "gY", 'O'),
    K(u"ジャ", "j ", 'A'), K(u"ジュ", "j ", 'U'), K(u"ジョ", "j ", 'O'),
    K(u"ヂャ", "j ", 'A'), K(u"ヂュ", "j ", 'U'), K(u"ヂョ", "j ", 'O'),
    K(u"ビャ", "bY", 'A'), K(u"ビュ", "bY", 'U'), K(u"ビョ", "bY", 'O'),
    K(u"ピャ", "pY", 'A'), K(u"ピュ", "pY", 'U'), K(u"ピョ", "pY", 'O'),
    K(u"キ゜ャ", "xY", 'A'), K(u"キ゜ュ", "xY", 'U'), K(u"キ゜ョ", "xY", 'O'),
    K(u"テュ", "tY", 'U'), K(u"デュ", "dY", 'U'), K(u"フャ", "fY", 'A'), K(u"フュ", "fY", 'U'),
    K(u"フョ", "fY", 'O'), K(u"ヴャ", "bY", 'A'), K(u"ヴュ", "bY", 'U'), K(u"ヴョ", "bY", 'O'),
    // With small ァ ィ ゥ ェ ォ.
    K(u"クァ", "kW", 'A'), K(u"クィ", "kW", 'I'), K(u"クェ", "kW", 'E'), K(u"クォ", "kW", 'O'),
    K(u"グァ", "gW", 'A'), K(u"グィ", "gW", 'I'), K(u"グェ", "gW", 'E'), K(u"グォ", "gW", 'O'),
    K(u"ズァ", "zW", 'A'), K(u"ズィ", "z ", 'I'), K(u"ズェ", "zW", 'E'), K(u"ズォ", "zW", 'O'),
    K(u"スィ", "s ", 'I'), K(u"ティ", "t ", 'I'), K(u"トゥ", "t ", 'U'), K(u"ディ", "d ", 'I'), K(u"ドゥ", "d ", 'U'),
    K(u"ツァ", "tS", 'A'), K(u"ツィ", "tS", 'I'), K(u"ツェ", "tS", 'E'), K(u"ツォ", "tS", 'O'),
    K(u"ファ", "f ", 'A'), K(u"フィ", "f ", 'I'), K(u"フェ", "f ", 'E'), K(u"フォ", "f ", 'O'),
    K(u"ヴァ", "b ", 'A'), K(u"ヴィ", "b ", 'I'), K(u"ヴェ", "b ", 'E'), K(u"ヴォ", "b ", 'O'),
    K(u"ウィ", "w ", 'I'), K(u"ウェ", "w ", 'E'), K(u"ウォ", "w ", 'O'), K(u"イェ", "y ", 'E'),
    K(u"シェ", "sH", 'E'), K(u"ジェ", "j ", 'E'), K(u"チェ", "cH", 'E'),
    K(u"キェ", "kY", 'E'), K(u"ギェ", "gY", 'E'), K(u"ニェ", "nY", 'E'), K(u"ヒェ", "hY", 'E'),
    K(u"ビェ", "bY", 'E'), K(u"ピェ", "pY", 'E'), K(u"ミェ", "mY", 'E'), K(u"リェ", "rY", 'E'),
    K(u"フィェ", "fY", 'E'), K(u"ヴィェ", "bY", 'E'),
    // Devoiced vowels.
    K(u"キ％", "k ", 'i'), K(u"ク％", "k ", 'u'), K(u"シ％", "sH", 'i'), K(u"シュ％", "sH", 'u'),
    K(u"ス％", "s ", 'u'), K(u"チ％", "cH", 'i'), K(u"ツ％", "tS", 'u'), K(u"ヒ％", "h ", 'i'),
    K(u"フ％", "h ", 'u'), K(u"フィ％", "f ", 'i'), K(u"ピ％", "p ", 'i'), K(u"プ％", "p ", 'u'),
});
// The array takes its size from its rows, so a row added or dropped stops the build here.
static_assert(kKanaTable.size() == 197);

// Greedy reading takes the row of highest index, so a longer spelling must come after each
// shorter row that starts it; and no spelling is written twice.
consteval bool LongerSpellingsComeLater()
{
    for (size_t a = 0; a < kKanaTable.size(); ++a)
        for (size_t b = a + 1; b < kKanaTable.size(); ++b) {
            const auto& earlier = kKanaTable[a].spelling;
            const auto& later = kKanaTable[b].spelling;
            // Of two equal spellings the one with the lower index could not be reached.
            if (earlier == later) return false;
            // With キャ before キ, the later キ would win wherever キャ stands, and the ャ would be left
            // over to be sung as a syllable of its own.
            if (earlier.size() > later.size() && earlier.substr(0, later.size()) == later) return false;
        }
    return true;
}
static_assert(LongerSpellingsComeLater());

// Half-width katakana 0xA1..0xDF of CP932 and their full-width characters.
constexpr std::array<char16_t, 63> kHalfToFull = {
    u'。', u'「', u'」', u'、', u'・', u'ヲ', u'ァ', u'ィ', u'ゥ', u'ェ', u'ォ', u'ャ', u'ュ', u'ョ', u'ッ', u'ー',
    u'ア', u'イ', u'ウ', u'エ', u'オ', u'カ', u'キ', u'ク', u'ケ', u'コ', u'サ', u'シ', u'ス', u'セ', u'ソ', u'タ',
    u'チ', u'ツ', u'テ', u'ト', u'ナ', u'ニ', u'ヌ', u'ネ', u'ノ', u'ハ', u'ヒ', u'フ', u'ヘ', u'ホ', u'マ', u'ミ',
    u'ム', u'メ', u'モ', u'ヤ', u'ユ', u'ヨ', u'ラ', u'リ', u'ル', u'レ', u'ロ', u'ワ', u'ン', u'゛', u'゜',
};
// Also the offset of kHalfToFull: 0xB1 - 0xA1 = 16, the entry of ア.
constexpr unsigned char kFirstHalfWidth = 0xA1;
constexpr unsigned char kVoicedMark = 0xDE;      // ﾞ
constexpr unsigned char kSemiVoicedMark = 0xDF;  // ﾟ

// Letters whose voiced form is the next character (ウ's is ヴ), and those with a
// half-voiced form two characters on.
constexpr std::u16string_view kVoiceable = u"カキクケコサシスセソタチツテトハヒフヘホ";
// ハ, バ and パ are U+30CF, U+30D0 and U+30D1, so adding 1 or 2 voices the letter. ウ cannot be in the
// list above: U+30A7 after it is the small ェ, while ヴ stands far off at U+30F4.
constexpr std::u16string_view kSemiVoiceable = u"ハヒフヘホ";

bool Holds(std::u16string_view letters, char16_t letter) { return letters.find(letter) != letters.npos; }

// Needs two readable bytes. A pair that does not convert to exactly one UTF-16 unit gives U+FFFD,
// which FullWidthKatakana passes on and SingleByteForms drops.
char16_t Utf16OfDoubleByte(const char* character)
{
    WCHAR wide[2] = {};
    return MultiByteToWideChar(CP_SHIFT_JIS, 0, character, 2, wide, 2) == 1 ? wide[0] : char16_t{0xFFFD};
}

}  // namespace

std::span<const SongKanaRow> SongKanaTable() noexcept { return kKanaTable; }

std::u16string FullWidthKatakana(std::string_view cp932)
{
    std::u16string out;
    // Stepping by whole characters matters because the second byte of a pair can have the value of
    // an ASCII or half-width character.
    for (size_t i = 0; i < cp932.size(); i += platform::Cp932CharLength(cp932, i)) {
        if (platform::Cp932CharLength(cp932, i) == 2) {
            char16_t letter = Utf16OfDoubleByte(&cp932[i]);
            // The two scripts lie 0x60 apart in the same order: か U+304B becomes カ U+30AB.
            if (letter >= u'ぁ' && letter <= u'ゖ') letter = static_cast<char16_t>(letter + (u'ァ' - u'ぁ'));
            out += letter;
            continue;
        }
        const auto single = static_cast<unsigned char>(cp932[i]);
        if (single >= kFirstHalfWidth && single <= kSemiVoicedMark) {
            // At the start of the text the null is in neither letter list, so a leading mark is
            // written as a character of its own.
            const char16_t previous = out.empty() ? u'\0' : out.back();
            if (single == kVoicedMark && Holds(kVoiceable, previous)) {
                // The letter to be voiced is taken from the output, so its width and script in the
                // input do not matter: か, カ and ｶ before ﾞ all give ガ.
                out.back() = static_cast<char16_t>(previous + 1);
            } else if (single == kVoicedMark && previous == u'ウ') {
                out.back() = u'ヴ';
            } else if (single == kSemiVoicedMark && Holds(kSemiVoiceable, previous)) {
                out.back() = static_cast<char16_t>(previous + 2);
            } else {
                // A ﾟ after カ to コ lands here and stays a separate ゜, which is how the table
                // spells the nasal g: ｶﾟ becomes カ゜.
                out += kHalfToFull[single - kFirstHalfWidth];
            }
        } else if (single >= 0x21 && single <= 0x7E) {
            // The offset is 0xFEE0, so "%" (0x25) becomes ％ (U+FF05), the table's devoicing mark.
            out += static_cast<char16_t>(single + (u'！' - u'!'));
        } else {
            // A blank is below 0x21 and stays U+0020; it does not become the full-width space.
            out += static_cast<char16_t>(single);
        }
    }
    return out;
}

// Single-byte characters are copied unchanged, and a double-byte one goes through the tests below
// until one gives its form. Hiragana matches none of them and is dropped, whereas
// FullWidthKatakana turns it into katakana.
std::string SingleByteForms(std::string_view cp932)
{
    std::string out;
    for (size_t i = 0; i < cp932.size(); i += platform::Cp932CharLength(cp932, i)) {
        if (platform::Cp932CharLength(cp932, i) == 1) {
            out += cp932[i];
            continue;
        }
        const char16_t letter = Utf16OfDoubleByte(&cp932[i]);
        const auto halfWidth = [](char16_t full) {
            // A null can mean "not found" because the bytes returned otherwise start at 0xA1.
            const auto* found = std::find(kHalfToFull.begin(), kHalfToFull.end(), full);
            return found == kHalfToFull.end() ? '\0' : static_cast<char>(kFirstHalfWidth + (found - kHalfToFull.begin()));
        };
        if (letter >= u'！' && letter <= u'～') {
            out += static_cast<char>(letter - (u'！' - u'!'));
        } else if (letter == u'　') {
            out += ' ';
        } else if (letter == u'￥') {
            // Byte 0x5C is the one Japanese fonts show as a yen sign.
            out += '\\';
        } else if (letter == u'￣') {
            out += '~';
        } else if (const char half = halfWidth(letter); half != '\0') {
            out += half;
        } else if (letter == u'ヴ') {
            out += halfWidth(u'ウ');
            out += static_cast<char>(kVoicedMark);
        } else if (Holds(kVoiceable, static_cast<char16_t>(letter - 1))) {
            // ガ less 1 is カ, at index 21 of the table, which gives the bytes 0xB6 0xDE.
            out += halfWidth(static_cast<char16_t>(letter - 1));
            out += static_cast<char>(kVoicedMark);
        } else if (Holds(kSemiVoiceable, static_cast<char16_t>(letter - 2))) {
            // パ less 2 is ハ, at index 41, which gives 0xCA 0xDF.
            out += halfWidth(static_cast<char16_t>(letter - 2));
            out += static_cast<char>(kSemiVoicedMark);
        }
    }
    return out;
}

}  // namespace kelm::driver
