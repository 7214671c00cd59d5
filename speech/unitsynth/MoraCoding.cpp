/*
 * Turns reading text in full-width JIS characters into rows of two-byte mora records, using a
 * spelling table that is encoded, sorted and indexed at compile time. CodeSentenceRow asks
 * CodeAccentPhrase for one phrase after another, which in turn asks MatchSyllable for one syllable
 * at a time; CheckReading drives the same phrase coder, so a slot is judged by the rules that code
 * it. Nothing mutable is shared: progress lives in the caller's `position` and row. After a Cut
 * the caller calls CodeSentenceRow again with the same `position`, and the row is cleared first.
 */
#include "speech/unitsynth/MoraCoding.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "speech/unitsynth/JisLiterals.h"

namespace kelm::unitsynth {

namespace {

using detail::ForEachJisChar;
using detail::Jis;
using namespace mora;

// ---------------------------------------------------------------------------------------
// The mora table: every syllable a reading string may spell, in katakana or in romaji, with
// its record. Written as text and turned into the internal code when compiling.

// Consonant classes.
constexpr BYTE R = 1, RY = 2, W = 3, Y = 4, N = 5, NY = 6, M = 7, MY = 8, NG = 9, NGY = 10, Z = 11, J = 12,
               B = 13, BY = 14, D = 15, DY = 16, G = 17, GY = 18, F = 19, HY = 20, KY = 21, T = 22, PY = 23,
               H = 24, S = 25, SH = 26, CH = 27, TS = 28, K = 29, P = 30, V0 = kNoConsonant;
// Vowels.
constexpr BYTE a = kA, i = kI, u = kU, e = kE, o = kO, i_ = kDevoicedI, u_ = kDevoicedU, n_ = kMoraicNasal,
               q_ = kGeminate, l_ = kLongVowel;

// Four is the length of the longest spellings, such as "GYA&" and "CHU%". It also sizes the window
// cut from the text, so a longer entry needs this constant raised.
constexpr size_t kMaxEntryChars = 4;

// Only the first `length` places of `text` count; the rest stay zero. `spelling` views a string
// literal, which lives as long as the program, so copying and sorting entries leaves it valid.
struct MoraEntry {
    std::array<JisChar, kMaxEntryChars> text{};
    size_t length = 0;
    MoraRecord record{};
    std::u8string_view spelling;  // as written here
};

// Being consteval, this runs only in the compiler: a text of more than kMaxEntryChars characters
// makes `at` throw, which stops the build instead of cutting the spelling short.
consteval MoraEntry E(std::u8string_view text, BYTE consonant, BYTE vowel)
{
    MoraEntry entry;
    ForEachJisChar(text, [&](JisChar ch) { entry.text.at(entry.length++) = ch; });
    entry.record = {consonant, vowel};
    entry.spelling = text;
    return entry;
}

// The order here matters to MoraSpelling, which returns the first romaji entry of a record: "SI"
// stands before "SHI", so (26, 33) is spelled "SI". Lookups use the sorted copy and don't depend
// on it.
constexpr auto kUnsortedTable = std::to_array<MoraEntry>({
    // Romaji: single vowels, the moraic nasal ("N;" before a vowel), the closure.
    E(u8"A", V0, a), E(u8"I", V0, i), E(u8"U", V0, u), E(u8"E", V0, e), E(u8"O", V0, o),
    E(u8"N", V0, n_), E(u8"N;", V0, n_), E(u8"Q", V0, q_),
    // Romaji: consonant, optional Y or H glide, vowel; "%" devoices, "&" makes G nasal.
    E(u8"KA", K, a), E(u8"KI", K, i), E(u8"KU", K, u), E(u8"KE", K, e), E(u8"KO", K, o),
    E(u8"KYA", KY, a), E(u8"KYU", KY, u), E(u8"KYO", KY, o),
    E(u8"KI%", K, i_), E(u8"KU%", K, u_), E(u8"KYU%", KY, u_),
    E(u8"GA", G, a), E(u8"GI", G, i), E(u8"GU", G, u), E(u8"GE", G, e), E(u8"GO", G, o),
    E(u8"GYA", GY, a), E(u8"GYU", GY, u), E(u8"GYO", GY, o),
    E(u8"GA&", NG, a), E(u8"GI&", NG, i), E(u8"GU&", NG, u), E(u8"GE&", NG, e), E(u8"GO&", NG, o),
    E(u8"GYA&", NGY, a), E(u8"GYU&", NGY, u), E(u8"GYO&", NGY, o),
    E(u8"SA", S, a), E(u8"SI", SH, i), E(u8"SU", S, u), E(u8"SE", S, e), E(u8"SO", S, o),
    E(u8"SHA", SH, a), E(u8"SHI", SH, i), E(u8"SHU", SH, u), E(u8"SHE", SH, e), E(u8"SHO", SH, o),
    E(u8"SYA", SH, a), E(u8"SYU", SH, u), E(u8"SYO", SH, o),
    E(u8"SI%", SH, i_), E(u8"SU%", S, u_), E(u8"SHI%", SH, i_), E(u8"SHU%", SH, u_), E(u8"SYU%", SH, u_),
    E(u8"ZA", Z, a), E(u8"ZI", J, i), E(u8"ZU", Z, u), E(u8"ZE", Z, e), E(u8"ZO", Z, o),
    E(u8"ZYA", J, a), E(u8"ZYU", J, u), E(u8"ZYO", J, o),
    E(u8"JA", J, a), E(u8"JI", J, i), E(u8"JU", J, u), E(u8"JE", J, e), E(u8"JO", J, o),
    E(u8"JYA", J, a), E(u8"JYU", J, u), E(u8"JYO", J, o),
    E(u8"TA", T, a), E(u8"TI", T, i), E(u8"TU", T, u), E(u8"TE", T, e), E(u8"TO", T, o),
    E(u8"TYA", CH, a), E(u8"TYU", CH, u), E(u8"TYO", CH, o),
    E(u8"TSA", TS, a), E(u8"TSI", TS, i), E(u8"TSU", TS, u), E(u8"TSE", TS, e), E(u8"TSO", TS, o),
    E(u8"TSU%", TS, u_),
    E(u8"CHA", CH, a), E(u8"CHI", CH, i), E(u8"CHU", CH, u), E(u8"CHE", CH, e), E(u8"CHO", CH, o),
    E(u8"CHI%", CH, i_), E(u8"CHU%", CH, u_),
    E(u8"DA", D, a), E(u8"DI", D, i), E(u8"DU", D, u), E(u8"DE", D, e), E(u8"DO", D, o), E(u8"DYU", DY, u),
    E(u8"NA", N, a), E(u8"NI", N, i), E(u8"NU", N, u), E(u8"NE", N, e), E(u8"NO", N, o),
    E(u8"NYA", NY, a), E(u8"NYU", NY, u), E(u8"NYO", NY, o),
    E(u8"HA", H, a), E(u8"HI", H, i), E(u8"HU", H, u), E(u8"HE", H, e), E(u8"HO", H, o),
    E(u8"HYA", HY, a), E(u8"HYU", HY, u), E(u8"HYO", HY, o),
    E(u8"HI%", H, i_), E(u8"HU%", H, u_), E(u8"HYU%", HY, u_),
    E(u8"FA", F, a), E(u8"FI", F, i), E(u8"FU", H, u), E(u8"FE", F, e), E(u8"FO", F, o), E(u8"FYU", HY, u),
    E(u8"FU%", H, u_),
    E(u8"BA", B, a), E(u8"BI", B, i), E(u8"BU", B, u), E(u8"BE", B, e), E(u8"BO", B, o),
    E(u8"BYA", BY, a), E(u8"BYU", BY, u), E(u8"BYO", BY, o),
    E(u8"VA", B, a), E(u8"VI", B, i), E(u8"VU", B, u), E(u8"VE", B, e), E(u8"VO", B, o), E(u8"VYU", BY, u),
    E(u8"PA", P, a), E(u8"PI", P, i), E(u8"PU", P, u), E(u8"PE", P, e), E(u8"PO", P, o),
    E(u8"PYA", PY, a), E(u8"PYU", PY, u), E(u8"PYO", PY, o),
    E(u8"PI%", P, i_), E(u8"PU%", P, u_), E(u8"PYU%", PY, u_),
    E(u8"MA", M, a), E(u8"MI", M, i), E(u8"MU", M, u), E(u8"ME", M, e), E(u8"MO", M, o),
    E(u8"MYA", MY, a), E(u8"MYU", MY, u), E(u8"MYO", MY, o),
    E(u8"YA", Y, a), E(u8"YU", Y, u), E(u8"YO", Y, o),
    E(u8"RA", R, a), E(u8"RI", R, i), E(u8"RU", R, u), E(u8"RE", R, e), E(u8"RO", R, o),
    E(u8"RYA", RY, a), E(u8"RYU", RY, u), E(u8"RYO", RY, o),
    E(u8"WA", W, a), E(u8"WI", W, i), E(u8"WE", W, e), E(u8"WO", W, o),
    // The long marks.
    E(u8"ー", V0, l_), E(u8"−", V0, l_),
    // Katakana, one by one (the small vowels and y-kana alone read as the large ones).
    E(u8"ァ", V0, a), E(u8"ア", V0, a), E(u8"ィ", V0, i), E(u8"イ", V0, i), E(u8"ゥ", V0, u), E(u8"ウ", V0, u),
    E(u8"ェ", V0, e), E(u8"エ", V0, e), E(u8"ォ", V0, o), E(u8"オ", V0, o),
    E(u8"カ", K, a), E(u8"キ", K, i), E(u8"ク", K, u), E(u8"ケ", K, e), E(u8"コ", K, o),
    E(u8"ガ", G, a), E(u8"ギ", G, i), E(u8"グ", G, u), E(u8"ゲ", G, e), E(u8"ゴ", G, o),
    E(u8"サ", S, a), E(u8"シ", SH, i), E(u8"ス", S, u), E(u8"セ", S, e), E(u8"ソ", S, o),
    E(u8"ザ", Z, a), E(u8"ジ", J, i), E(u8"ズ", Z, u), E(u8"ゼ", Z, e), E(u8"ゾ", Z, o),
    E(u8"タ", T, a), E(u8"チ", CH, i), E(u8"ツ", TS, u), E(u8"テ", T, e), E(u8"ト", T, o),
    E(u8"ダ", D, a), E(u8"ヂ", J, i), E(u8"ヅ", Z, u), E(u8"デ", D, e), E(u8"ド", D, o), E(u8"ッ", V0, q_),
    E(u8"ナ", N, a), E(u8"ニ", N, i), E(u8"ヌ", N, u), E(u8"ネ", N, e), E(u8"ノ", N, o),
    E(u8"ハ", H, a), E(u8"ヒ", H, i), E(u8"フ", H, u), E(u8"ヘ", H, e), E(u8"ホ", H, o),
    E(u8"バ", B, a), E(u8"ビ", B, i), E(u8"ブ", B, u), E(u8"ベ", B, e), E(u8"ボ", B, o),
    E(u8"パ", P, a), E(u8"ピ", P, i), E(u8"プ", P, u), E(u8"ペ", P, e), E(u8"ポ", P, o),
    E(u8"マ", M, a), E(u8"ミ", M, i), E(u8"ム", M, u), E(u8"メ", M, e), E(u8"モ", M, o),
    E(u8"ャ", Y, a), E(u8"ヤ", Y, a), E(u8"ュ", Y, u), E(u8"ユ", Y, u), E(u8"ョ", Y, o), E(u8"ヨ", Y, o),
    E(u8"ラ", R, a), E(u8"リ", R, i), E(u8"ル", R, u), E(u8"レ", R, e), E(u8"ロ", R, o),
    E(u8"ヮ", W, a), E(u8"ワ", W, a), E(u8"ヰ", V0, i), E(u8"ヱ", V0, e), E(u8"ヲ", W, o), E(u8"ン", V0, n_),
    E(u8"ヴ", B, u), E(u8"ヵ", K, a), E(u8"ヶ", K, e),
    // Katakana with small y-kana.
    E(u8"キャ", KY, a), E(u8"キュ", KY, u), E(u8"キョ", KY, o), E(u8"ギャ", GY, a), E(u8"ギュ", GY, u), E(u8"ギョ", GY, o),
    E(u8"シャ", SH, a), E(u8"シュ", SH, u), E(u8"ショ", SH, o), E(u8"ジャ", J, a), E(u8"ジュ", J, u), E(u8"ジョ", J, o),
    E(u8"チャ", CH, a), E(u8"チュ", CH, u), E(u8"チョ", CH, o), E(u8"ヂャ", J, a), E(u8"ヂュ", J, u), E(u8"ヂョ", J, o),
    E(u8"ニャ", NY, a), E(u8"ニュ", NY, u), E(u8"ニョ", NY, o), E(u8"ヒャ", HY, a), E(u8"ヒュ", HY, u), E(u8"ヒョ", HY, o),
    E(u8"ビャ", BY, a), E(u8"ビュ", BY, u), E(u8"ビョ", BY, o), E(u8"ピャ", PY, a), E(u8"ピュ", PY, u), E(u8"ピョ", PY, o),
    E(u8"ミャ", MY, a), E(u8"ミュ", MY, u), E(u8"ミョ", MY, o), E(u8"リャ", RY, a), E(u8"リュ", RY, u), E(u8"リョ", RY, o),
    E(u8"テュ", CH, u), E(u8"デュ", DY, u), E(u8"フュ", HY, u), E(u8"ヴュ", BY, u),
    // Katakana with small vowels (the sounds of loanwords).
    E(u8"シェ", SH, e), E(u8"ジェ", J, e), E(u8"チェ", CH, e), E(u8"ティ", T, i), E(u8"トゥ", T, u),
    E(u8"ディ", D, i), E(u8"ドゥ", D, u), E(u8"ファ", F, a), E(u8"フィ", F, i), E(u8"フェ", F, e), E(u8"フォ", F, o),
    E(u8"ヴァ", B, a), E(u8"ヴィ", B, i), E(u8"ヴェ", B, e), E(u8"ヴォ", B, o), E(u8"ウィ", W, i), E(u8"ウェ", W, e),
    E(u8"ウォ", W, o), E(u8"ツァ", TS, a), E(u8"ツィ", TS, i), E(u8"ツェ", TS, e), E(u8"ツォ", TS, o), E(u8"イェ", Y, e),
    // Katakana with the nasal marks and the devoicing mark.
    E(u8"カ゜", NG, a), E(u8"キ゜", NG, i), E(u8"ク゜", NG, u), E(u8"ケ゜", NG, e), E(u8"コ゜", NG, o),
    E(u8"キ゜ャ", NGY, a), E(u8"キ゜ュ", NGY, u), E(u8"キ゜ョ", NGY, o),
    E(u8"ガ＆", NG, a), E(u8"ギ＆", NG, i), E(u8"グ＆", NG, u), E(u8"ゲ＆", NG, e), E(u8"ゴ＆", NG, o),
    E(u8"ギャ＆", NGY, a), E(u8"ギュ＆", NGY, u), E(u8"ギョ＆", NGY, o),
    E(u8"キ％", K, i_), E(u8"ク％", K, u_), E(u8"シ％", SH, i_), E(u8"ス％", S, u_), E(u8"チ％", CH, i_),
    E(u8"ツ％", TS, u_), E(u8"ヒ％", H, i_), E(u8"フ％", H, u_), E(u8"ピ％", P, i_), E(u8"プ％", P, u_),
    E(u8"キュ％", KY, u_), E(u8"シュ％", SH, u_), E(u8"チュ％", CH, u_), E(u8"ヒュ％", HY, u_), E(u8"ピュ％", PY, u_),
});

constexpr bool TextLess(const MoraEntry& left, const MoraEntry& right)
{
    // Compares just the used characters, so a spelling sorts before the longer ones it begins, as
    // "N" before "NA".
    return std::lexicographical_compare(left.text.begin(), left.text.begin() + left.length, right.text.begin(),
                                        right.text.begin() + right.length);
}

// Sorted by text, so each leading character's entries form one run.
constexpr auto kMoraTable = [] {
    auto table = kUnsortedTable;
    std::sort(table.begin(), table.end(), TextLess);
    return table;
}();

// In a sorted table a neighbour that is not less must be equal, so a spelling entered twice fails
// the build. Otherwise the record found for it would depend on how the sort left the two.
static_assert(std::adjacent_find(kMoraTable.begin(), kMoraTable.end(), [](const MoraEntry& x, const MoraEntry& y) {
                  return !TextLess(x, y);
              }) == kMoraTable.end(),
              "every entry is spelled once");

// The entries of kMoraTable that begin with `head`, as the half-open index range `first` to `end`.
struct HeadRun {
    JisChar head;
    WORD first;
    WORD end;
};

// Counts the places where the first character changes in the sorted table. It stands apart from
// the kHeads code because the result is that array's size and must be known before the array is
// filled.
constexpr size_t CountHeads()
{
    size_t count = 0;
    for (size_t k = 0; k < kMoraTable.size(); ++k) count += k == 0 || kMoraTable[k].text[0] != kMoraTable[k - 1].text[0];
    return count;
}

// The index of leading characters, searched by halving.
constexpr auto kHeads = [] {
    std::array<HeadRun, CountHeads()> heads{};
    size_t h = 0;
    for (size_t k = 0; k < kMoraTable.size(); ++k) {
        if (k == 0 || kMoraTable[k].text[0] != kMoraTable[k - 1].text[0])
            heads[h++] = {kMoraTable[k].text[0], static_cast<WORD>(k), 0};
        // Every entry moves the end of the open run one further, so it finishes one past the run's
        // last entry. The test for k == 0 above opens a run first, which keeps h - 1 from falling
        // below zero.
        heads[h - 1].end = static_cast<WORD>(k + 1);
    }
    return heads;
}();

// The longest entry spelling the start of `window` (up to 4 characters), or null.
const MoraEntry* FindSyllable(std::span<const JisChar> window)
{
    if (window.empty()) return nullptr;
    // The halving search needs the heads in ascending order, which they take over from the sorted
    // table.
    const auto run = std::lower_bound(kHeads.begin(), kHeads.end(), window[0],
                                      [](const HeadRun& entry, JisChar ch) { return entry.head < ch; });
    // The search gives the first head not below the character, which may be a different, larger
    // one, hence the second test.
    if (run == kHeads.end() || run->head != window[0]) return nullptr;
    const MoraEntry* best = nullptr;
    for (size_t k = run->first; k < run->end; ++k) {
        const MoraEntry& entry = kMoraTable[k];
        // The length test comes first so that the comparison never reads past the window near the
        // end of the text. Taking the longest match makes "NI" one syllable rather than "N" and
        // "I", which is why "N;" exists to write the moraic nasal before a vowel.
        if (entry.length <= window.size() && (!best || entry.length > best->length) &&
            std::equal(entry.text.begin(), entry.text.begin() + entry.length, window.begin()))
            best = &entry;
    }
    return best;
}

// ---------------------------------------------------------------------------------------
// Phrase coding

constexpr JisChar Letter(char letter) { return static_cast<JisChar>(jis::kLetterA + (letter - 'A')); }

bool IsDigit(JisChar ch) { return ch >= jis::kDigitZero && ch <= jis::kDigitZero + 9; }

// Letters whose doubling writes a closure: every consonant letter, Q aside.
bool IsDoublingConsonant(JisChar ch)
{
    // The range test must come first: it keeps the offset within 0 to 25, so that the character
    // can be mapped back to an ASCII letter below.
    if (ch < Letter('A') || ch > Letter('Z')) return false;
    constexpr std::string_view kNotDoubled = "AEIOUQ";
    return kNotDoubled.find(static_cast<char>('A' + (ch - Letter('A')))) == std::string_view::npos;
}

// Sentence marks count here for the look-ahead after "＠". CodeAccentPhrase tests for them
// separately beforehand, because it uses up the other enders but must leave a mark in place.
bool EndsPhrase(JisChar ch) { return ch == jis::kSlash || ch == jis::kVerticalBar || IsSentenceMark(ch); }

constexpr JisChar kLowerA = jis::kLetterA + 0x20;  // ａ; ｚ is kLowerA + 25

// Romaji is read in either case: a lower-case letter as its capital.
JisChar UpperCase(JisChar ch) { return ch >= kLowerA && ch <= kLowerA + 25 ? static_cast<JisChar>(ch - 0x20) : ch; }

// The start of a syllable with the romaji rewrites applied: GWA reads GUA, KW before A, E,
// I or O reads KU, YE reads IE. The rewritten letters keep their places.
size_t SyllableWindow(std::span<const JisChar> text, std::array<JisChar, kMaxEntryChars>& window)
{
    // Near the end of the text fewer than four places are filled and the others hold no value, so
    // `is` checks each index against `count`.
    const size_t count = std::min(text.size(), window.size());
    std::transform(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(count), window.begin(), UpperCase);
    auto is = [&](size_t k, char letter) { return k < count && window[k] == Letter(letter); };
    if (is(0, 'G') && is(1, 'W') && is(2, 'A')) {
        // The change is made in the window alone, not in the text. "GWA" matches "GU" and uses two
        // characters, and the next call starts at the untouched "A": the records are (17, 34) and
        // (255, 32).
        window[1] = Letter('U');
    } else if (is(0, 'K') && is(1, 'W') && (is(2, 'A') || is(2, 'E') || is(2, 'I') || is(2, 'O'))) {
        window[1] = Letter('U');
    } else if (is(0, 'Y') && is(1, 'E')) {
        // "YE" likewise gives two records: "I" matches here with length 1, and the next call reads
        // the "E".
        window[0] = Letter('I');
    }
    return count;
}

}  // namespace

SyllableMatch MatchSyllable(std::span<const JisChar> text)
{
    // Left without initial values; only the first `count` places may be read after SyllableWindow
    // has filled them.
    std::array<JisChar, kMaxEntryChars> window;
    const size_t count = SyllableWindow(text, window);
    const MoraEntry* entry = FindSyllable({window.data(), count});
    SyllableMatch match;
    if (entry) {
        match.record = entry->record;
        match.length = entry->length;
    }
    // Reported apart from the match, since both can hold. "KKA" is doubled with length 0, as no
    // entry starts with "KK", while "NNA" is doubled and also matches "N" with length 1. The
    // window is in capitals, so mixed case doubles too.
    match.doubled = count >= 2 && IsDoublingConsonant(window[0]) && window[1] == window[0];
    return match;
}

// Skips what leads the phrase, then codes morae until something ends it, then appends the closer.
// `position` moves on even when no mora was coded, so the caller must look at `records` as well as
// `sentenceEnd` to tell an empty phrase from the end of the sentence.
PhraseCoding CodeAccentPhrase(std::span<const JisChar> sentence, size_t& position, std::vector<MoraRecord>& row)
{
    PhraseCoding result;
    bool phraseStart = false;
    for (; position < sentence.size(); ++position) {
        const JisChar ch = sentence[position];
        if (ch == jis::kLessThan)
            phraseStart = true;
        else if (ch != jis::kSpace && ch != jis::kUnderscore)
            break;
    }
    // The mark is not used up: CodeSentenceRow reads it at `position` to choose the end record.
    if (position >= sentence.size() || IsSentenceMark(sentence[position])) {
        result.sentenceEnd = true;
        return result;
    }

    // The row may already hold earlier phrases, so the accent position and the tests for an empty
    // phrase count from here.
    const size_t rowStart = row.size();
    auto codesWritten = [&] { return row.size() - rowStart; };
    bool accentPlaced = false;
    BYTE accentKind = 0;
    size_t accentPosition = 0;
    while (position < sentence.size()) {
        const JisChar ch = sentence[position];
        // Must stand before the EndsPhrase test, which is true for marks too and would step over
        // them.
        if (IsSentenceMark(ch)) break;  // left for the sentence's own end
        if (EndsPhrase(ch)) {
            ++position;
            break;
        }
        // The limit is for the whole row, not the phrase. The closer and the end record come on
        // top of it, so a row from CodeSentenceRow can reach 130 records.
        if (row.size() >= kMaxSentenceCodes) break;
        if (ch == jis::kApostrophe || ch == jis::kAsterisk || ch == jis::kDoubleQuote) {
            if (!accentPlaced) {
                accentPlaced = true;
                accentKind = ch == jis::kAsterisk ? 1 : ch == jis::kDoubleQuote ? 2 : 0;
                // The number of records coded so far in this phrase: 1 for a mark after the first
                // mora, 0 for one before it. Later accent marks are skipped without effect. A
                // phrase with no mark keeps kind 0 and position 0.
                accentPosition = codesWritten();
            }
            ++position;
            continue;
        }
        if (ch == jis::kAt) {
            // "＠" and one or two digits are taken only where the phrase ends.
            size_t digits = 0;
            while (digits < 2 && position + 1 + digits < sentence.size() && IsDigit(sentence[position + 1 + digits]))
                ++digits;
            const size_t after = position + 1 + digits;
            ++position;
            // In "＠１２／" all three characters are taken and the loop then meets the slash. With no
            // digit, or with anything but an ender behind them, as in "＠１２３", only the "＠" is used
            // up and the phrase ends there.
            if (digits == 0 || (after < sentence.size() && !EndsPhrase(sentence[after]))) break;
            position = after;
            continue;
        }

        const SyllableMatch match = MatchSyllable(sentence.subspan(position));
        // Tested before the length, because "NN" also has a match of its own that would otherwise
        // be taken.
        if (match.doubled) {
            // A doubled consonant closes before the syllable; a doubled N is the moraic nasal.
            const bool nasal = match.length > 0 && match.record == MoraRecord{kNoConsonant, kMoraicNasal};
            row.push_back({kNoConsonant, nasal ? kMoraicNasal : kGeminate});
            // Only the first letter is used up; the second begins the next syllable. "KKA" gives
            // (255, 48) and then (29, 32), "NNA" gives (255, 31) and then (5, 32).
            ++position;
            continue;
        }
        if (match.length == 0) {
            // Using the character up lets the text behind it start a new phrase. A full-width
            // space between morae ends the phrase this way too.
            ++position;  // a character no syllable starts with ends the phrase
            break;
        }
        position += match.length;
        const bool geminate = match.record.second == kGeminate;
        // A "Ｑ" or "ッ" with no mora before it in the phrase is used up but writes nothing.
        if (geminate && codesWritten() == 0) continue;
        // A long mark straight after a closure has no vowel to lengthen and is dropped. The count
        // is checked first so that `row.back()` is a record of this phrase and exists at all.
        if (match.record.second == kLongVowel && codesWritten() > 0 && row.back().second == kGeminate) continue;
        row.push_back(match.record);
    }

    const size_t codes = codesWritten();
    if (codes == 0) return result;
    // The first byte runs from 0x40 to 0x45. "＜カ＊タ" has kind 1, the start flag and the accent
    // after one mora, so its closer is (67, 1). The position stays below 128 because of the row
    // limit, so it fits the byte.
    row.push_back({static_cast<BYTE>(kAccentCloser + 2 * accentKind + (phraseStart ? 1 : 0)),
                   static_cast<BYTE>(accentPosition & 0xFF)});
    result.records = codes + 1;
    return result;
}

// The mark chooses the first byte as well as the pause: BuildPhonemeSequence turns the last
// silence into the final one only after 91. A sentence that stops without a mark arrives here as 0
// and takes the default, (90, 20).
MoraRecord EndRecord(JisChar mark) noexcept
{
    switch (mark) {
    case jis::kFullStop:
    case jis::kPeriod:
    case jis::kQuestion:
        return {91, 40};
    case jis::kMiddleDot:
        return {kSentenceEnd, 10};
    default:
        return {90, 20};
    }
}

RowCoding CodeSentenceRow(std::span<const JisChar> sentence, size_t& position, std::vector<MoraRecord>& row)
{
    row.clear();
    bool coded = false;
    for (;;) {
        // Checked before coding, since a full row would take no mora and the phrase would come
        // back with 0 records, which reads as a failure.
        if (row.size() >= kMaxSentenceCodes) {
            // Full: the break when more phrases follow, else the sentence's own end.
            size_t probe = position;
            std::vector<MoraRecord> scratch;
            // The trial runs on copies, so the caller's `position` still stands at the uncoded
            // rest when the row is cut. If only spaces were left, the sentence ends normally.
            if (!CodeAccentPhrase(sentence, probe, scratch).sentenceEnd) {
                row.push_back({90, 30});
                return RowCoding::Cut;
            }
            // Steps over the trailing spaces, so that the end record below is chosen by the mark
            // itself.
            position = probe;
            break;
        }
        const PhraseCoding phrase = CodeAccentPhrase(sentence, position, row);
        if (phrase.sentenceEnd) break;
        // Two slashes in a row are enough to get here. The row then keeps the phrases coded
        // before, without an end record.
        if (phrase.records == 0) return RowCoding::Failed;
        coded = true;
    }
    if (!coded) return RowCoding::Empty;
    // `position` is left on the mark, not behind it; moving past it is up to the caller.
    row.push_back(EndRecord(position < sentence.size() ? sentence[position] : JisChar{0}));
    return RowCoding::Coded;
}

size_t SlotCommandLength(std::span<const JisChar> slot) noexcept
{
    size_t position = 0;
    constexpr std::array<char, 7> kCommandLetters = {'F', 'I', 'L', 'M', 'S', 'T', 'V'};
    if (slot.size() >= 2 && IsDigit(slot[1]) &&
        std::any_of(kCommandLetters.begin(), kCommandLetters.end(), [&](char c) { return slot[0] == Letter(c); })) {
        while (position < slot.size() && slot[position] != jis::kSpace) ++position;
        while (position < slot.size() && slot[position] == jis::kSpace) ++position;
    }
    return position;
}

bool CheckReading(std::span<const JisChar> slot)
{
    size_t position = SlotCommandLength(slot);
    std::vector<MoraRecord> row;
    bool coded = false;
    for (;;) {
        const PhraseCoding phrase = CodeAccentPhrase(slot, position, row);
        // A slot with nothing but a command or spaces reaches its end at once, with `coded` still
        // false.
        if (phrase.sentenceEnd) return coded;
        if (phrase.records == 0) return false;
        coded = true;
    }
}

std::string MoraSpelling(MoraRecord mora)
{
    // The long marks have no ASCII spelling in the table, so the search below would not find one
    // for this record.
    if (mora.first == kNoConsonant && mora.second == kLongVowel) return "-";
    // The first romaji spelling of the record.
    for (const MoraEntry& entry : kUnsortedTable) {
        const bool romaji = std::all_of(entry.spelling.begin(), entry.spelling.end(), [](char8_t c) { return c < 0x80; });
        if (entry.record == mora && romaji) return std::string(entry.spelling.begin(), entry.spelling.end());
    }
    // Also reached for a record spelled in katakana alone, such as (4, 35) for "イェ".
    return "?";
}

// Copies the UTF-8 bytes of each spelling unchanged, in the order they are written above.
std::vector<MoraTableEntry> MoraTableEntries()
{
    std::vector<MoraTableEntry> entries;
    for (const MoraEntry& entry : kUnsortedTable)
        entries.push_back({std::string(entry.spelling.begin(), entry.spelling.end()), entry.record});
    return entries;
}

BYTE PhonemeSymbol(BYTE code) noexcept
{
    if (code == 0) return '6';
    // Classes map in order onto consecutive characters: 1 gives "@", 22 gives "U" and 30 gives
    // "]". Renumbering a class changes its symbol, and with it the symbol tests and join tables
    // that go by these letters.
    if (code >= kFirstClass && code <= kLastClass) return static_cast<BYTE>('@' + code - kFirstClass);
    if (code == kMoraicNasal) return '>';
    if (code >= kA && code <= kDevoicedU) return static_cast<BYTE>('7' + code - kA);
    if (code == kGeminate) return '?';
    // The long vowel, 49, ends up here as it has no sound of its own; BuildPhonemeSequence
    // replaces it with the vowel or nasal before it.
    return 255;
}

}  // namespace kelm::unitsynth
