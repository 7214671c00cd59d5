#include "speech/textanalysis/SentenceAnalysis.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "platform/ByteCodec.h"
#include "platform/CodePage.h"
#include "speech/textanalysis/Characters.h"
#include "speech/textanalysis/DictEntry.h"
#include "speech/textanalysis/DictStore.h"
#include "speech/textanalysis/FallbackReading.h"
#include "speech/textanalysis/Inflection.h"
#include "speech/textanalysis/Numerals.h"
#include "speech/textanalysis/PhraseJoining.h"
#include "speech/textanalysis/UserDict.h"
#include "speech/textanalysis/WordReading.h"
#include "speech/textanalysis/WordSearch.h"

namespace kelm::speech {
namespace {

constexpr int kWindowBytes = 32;
constexpr int kPrefixWindowBytes = 8;  // prefixes are short (the generated dictionary: 3 characters at most)
constexpr size_t kSearchCapacity = 238;
constexpr int kSingleRunBytes = 64;
constexpr int kPosCodes = 0x3F;
constexpr int kParticlePos = 0x02;  // particles and auxiliaries
constexpr int kPrefixedPos = 0x34;  // nouns, suru and adjectival nouns: what a prefix goes with
constexpr int kSuffixWindowBytes = 8;  // suffixes are short (the generated dictionary: 3 characters at most)
constexpr int kMinGroupsCapacity = 4;
constexpr int kLiteralKind = 4;
constexpr int kSingleRunKind = 1;
constexpr const char* kPauseGroup = "(;)";

enum Mode : int {
    kModeJoinOnly = 0,
    kModeFull = 1,
    kModeNextCandidate = 2,
    kModePreviousCandidate = 3,
    kModeLearn = 4,
    kModeLearnAll = 5,
    kModeChunkStart = 6,
    kModeChunkContinue = 7,
};

struct LiteralPassage {
    bool active = false;
    std::string marker;
    std::string replacement;
};

// The library-wide state (header: one caller at a time).
struct AnalysisState {
    SegmentTable table{};
    SegmentTable joined{};
    std::string groups;
    std::array<int, kSegmentCount> phraseStates{};
    LiteralPassage literal;
};

AnalysisState& State()
{
    static AnalysisState state;
    return state;
}

const InflectionWordAt& WordAtFunction()
{
    static const InflectionWordAt wordAt = DictionaryWordAt;
    return wordAt;
}

int Carets(std::string_view reading) noexcept { return static_cast<int>(std::count(reading.begin(), reading.end(), kAccentMark)); }

// A segment as the pass found it, before it becomes a record.
struct Segment {
    int stem = 0;        // bytes of the word itself
    int inflection = 0;  // bytes of its ending
    std::string reading;
    std::string group;   // when not "(" reading ")"
    int flags = 0;
    int kind = 0;
    int candidates = 1;
    int index = 0;
    int markCount = 0;
    bool lookAheadStop = false;
    bool literalStart = false;
    bool reread = false;  // its candidate was chosen (modes 2 and 3)
    bool keepReading = false;  // chosen as a particle: no other reading is tried for an ending
    std::string entry;         // the dictionary entry the word search read it from (every reading)
    std::string marker;
};

// Rule 2: the single-character path, the hiragana run at `text` read character by character.
Segment SingleCharacterRun(const char* text, int length)
{
    Segment segment;
    std::string readings;
    int at = 0;
    while (at < length) {
        int charClass = 0;
        char half[kHalfWidthBytesMax] = {};
        int bytes = 1;
        ReadCharacter(text + at, length - at, &charClass, half, &bytes);
        const bool prolonged = charClass == kCharSymbol && static_cast<BYTE>(half[0]) == kHalfProlongedMark && half[1] == 0;
        if ((charClass != kCharHiragana && !prolonged) || bytes != 2 || at + bytes > kSingleRunBytes) break;
        if (at > 0) {  // a particle or a longer word ends the run
            WordSearchResult word;
            const int taken = SearchWord(text + at, std::min(kWindowBytes, length - at), length - at, kSearchCapacity, word);
            if (taken > 2 || (taken > 0 && (word.flags & kParticlePos))) break;
        }
        readings += half;
        at += bytes;
    }
    segment.stem = at;
    segment.reading = readings + " ";
    segment.flags = kSegKeepScanning;
    segment.kind = kSingleRunKind;
    segment.index = 1;
    return segment;
}

bool IsHiraganaPair(const char* text, int length) noexcept
{
    int first = 0;
    int second = 0;
    char half[kHalfWidthBytesMax];
    int bytes = 0;
    ReadCharacter(text, length, &first, half, &bytes);
    if (bytes != 2 || first != kCharHiragana || length < 4) return false;
    ReadCharacter(text + 2, length - 2, &second, half, &bytes);
    return bytes == 2 && second == kCharHiragana;
}

// A record a suffix or a particle may follow: a noun, suru-noun or adjectival noun (numbers
// and katakana runs among them), nothing else in its flags.
bool NounLike(const SegmentRecord* record) noexcept
{
    return record && (record->flags & kPrefixedPos) && !(record->flags & ~kPosCodes);
}

bool IsNumber(const SegmentRecord* record) noexcept { return NounLike(record) && record->kind == kNumeralWordKind; }

// A noun record that took no ending: a suffix joins the noun itself, never a particle after
// it (東京では 雨 is ｱﾒ, not the suffix ｳ of 降雨).
bool BareNoun(const SegmentRecord* record) noexcept { return NounLike(record) && record->sourceLength == record->stemLength; }

// Asked of nearly every word found, so the bytes are tested in place.
bool IsHiragana(std::string_view text) noexcept
{
    for (size_t at = 0; at < text.size(); at += 2) {
        if (at + 1 >= text.size() || !IsHiraganaCode(static_cast<BYTE>(text[at]), static_cast<BYTE>(text[at + 1]))) return false;
    }
    return !text.empty();
}

// Whether the double-byte `character` stands at byte `at` of `text`: two byte compares, asked
// where most text is ruled out at once.
bool CharacterAt(std::string_view text, size_t at, std::string_view character) noexcept
{
    return at + 2 <= text.size() && text[at] == character[0] && text[at + 1] == character[1];
}

// Whether `text` ends with the characters `tail` (a cut between two whole characters).
bool EndsWithCharacters(std::string_view text, std::string_view tail) noexcept
{
    if (!text.ends_with(tail)) return false;
    const size_t cut = text.size() - tail.size();
    if (cut == text.size()) return true;
    // Told from the end, not by walking all the text from its start: a byte that leads no
    // double-byte character ends a character (it is one, or the second byte of one), and the
    // lead bytes in a row after it pair off from there.
    size_t leads = 0;
    while (leads < cut && IsDBCSLeadByte(static_cast<BYTE>(text[cut - 1 - leads]))) ++leads;
    return leads % 2 == 0 || text[cut] == '\0';
}

// Whether a double-byte character is one of the double-byte characters of `set`.
bool OneOf(std::string_view set, std::string_view character) noexcept
{
    for (size_t at = 0; at + 2 <= set.size(); at += 2)
        if (set.substr(at, 2) == character) return true;
    return false;
}

// One of the particles は が を に へ と も で.
bool IsParticleCharacter(std::string_view character)
{
    static const std::string kParticles = platform::Utf8ToCp932("はがをにへともで");
    return OneOf(kParticles, character);
}

Segment FromWord(int taken, std::string reading, const WordReadingInfo& info)
{
    Segment segment;
    segment.stem = taken;
    segment.reading = std::move(reading);
    segment.flags = info.pos;
    segment.kind = info.kind;
    segment.candidates = std::max(info.readingCount, 1);
    return segment;
}

// Whether `text` is a run of particle characters (には, では).
bool ParticlesOnly(std::string_view text)
{
    if (text.size() % 2 != 0 || !IsHiragana(text)) return false;
    for (size_t at = 0; at < text.size(); at += 2)
        if (!IsParticleCharacter(text.substr(at, 2))) return false;
    return true;
}

// Whether one of the words that follow a noun without a particle's kana first (または,
// まで, より, など) starts `text`.
bool WordAfterNounAt(std::string_view text)
{
    static const std::vector<std::string> kWords = [] {
        std::vector<std::string> words;
        for (const char* word : {"また", "まで", "より", "など", "ほど", "しか", "さえ", "すら", "ばかり", "なら"})
            words.push_back(platform::Utf8ToCp932(word));
        return words;
    }();
    return std::any_of(kWords.begin(), kWords.end(), [text](const std::string& word) { return text.starts_with(word); });
}

// Whether the record before is a number that took a counter (32ビット, 三十二ビット): a noun
// suffix may follow it as it follows a noun (32ビット版 ﾊﾞﾝ); after a bare numeral it may not.
bool NumberWithCounter(const SegmentRecord* previous, std::string_view before)
{
    if (!IsNumber(previous) || !BareNoun(previous) || before.empty()) return false;
    if (before.back() >= '0' && before.back() <= '9') return false;
    if (before.size() < 2) return false;
    const std::string_view last = before.substr(before.size() - 2);
    // The character tests first: telling that `last` is one character walks back over `before`.
    return DigitAt(last, nullptr) == 0 && KanjiNumeralAt(last) == KanjiNumeral::None && EndsWithCharacters(before, last);
}

// Rule 1a: after a noun, a noun suffix ("@" headword: 名 メイ, 中 チュウ, 値 チ, 時 ジ) where it
// is at least as long as the dictionary word there, or where it and the word after it reach
// further than that word (or as far, when that word is no compound noun), or where that word
// goes on past the suffix in particles alone: ファイル名を, 起動時に (not 時に), 充電中は (not
// 中は), 停電時には (not the adverb 時には), but 処理時間 keeps 時間. A suffix shorter than
// `atLeast` bytes is no answer either.
std::optional<Segment> Suffix(const char* text, int length, int taken, const WordSearchResult& found, int atLeast = 0)
{
    // A verb or adjective stem there goes on with its ending (間使わない, 年々増える): no
    // suffix is looked up before it.
    if (found.flags & (kPosVerb | kPosAdjective)) return std::nullopt;
    const std::string_view rest(text, static_cast<size_t>(length));
    std::string reading;
    WordReadingInfo info;
    const int suffix = ReadWord(kLookupReadAt, rest.substr(0, platform::Cp932PrefixLength(rest, kSuffixWindowBytes)), 0,
                                reading, info, kSearchCapacity);
    if (suffix <= 0 || suffix < atLeast || !(info.pos & kPosCodes)) return std::nullopt;
    // After a suffix comes no kana but a particle's, the copula's or a word such as または,
    // まで (販売店または, 使用中まで).
    static const std::string kAfterSuffix = platform::Utf8ToCp932("のやかだ");
    const std::string_view next = rest.substr(static_cast<size_t>(suffix), 2);
    if (next.size() == 2 && IsHiragana(next) && !IsParticleCharacter(next) && !OneOf(kAfterSuffix, next) &&
        !WordAfterNounAt(rest.substr(static_cast<size_t>(suffix))))
        return std::nullopt;
    if (suffix < taken && !ParticlesOnly(std::string_view(text + suffix, static_cast<size_t>(taken - suffix)))) {
        WordSearchResult after;
        const int next = suffix < length ? SearchWord(text + suffix, std::min(kWindowBytes, length - suffix), length - suffix,
                                                      kSearchCapacity, after)
                                         : 0;
        const int reach = suffix + std::max(next, 0);
        // A compound noun, not one ending in a particle's kana such as 中は.
        const bool plainNoun = (found.flags & kPrefixedPos) && found.flags <= kPosCodes &&
                               !IsParticleCharacter(std::string_view(text + taken - 2, 2));
        if (reach < taken || (reach == taken && plainNoun)) return std::nullopt;
    }
    return FromWord(suffix, std::move(reading), info);
}

// The bytes a word found at `text` (`taken` of them) covers with the ending its reading
// takes after it.
int Reach(const char* text, int length, int taken, const WordSearchResult& found)
{
    if (taken <= 0) return 0;
    if (taken >= length || (found.flags & ~kPosCodes) || !(found.flags & kPosCodes)) return taken;
    return taken + std::max(0, MatchInflection(text + taken, length - taken, found.reading, found.flags, found.kind, GrammarTables(),
                                               &WordAtFunction())
                                   .length);
}

// Whether a word found longest is a godan verb's stem of a kanji and kana that takes no
// ending here: such a stem is never written alone, so the kana belongs to what follows (行から: not
// the stem 行か of 行かす and ら, but 行 and から).
bool StemWithoutEnding(const char* text, int length, int taken, const WordSearchResult& found)
{
    if (taken <= 2 || found.control != 0 || found.flags != kPosVerb || found.kind < kVerbGodanKu || found.kind > kVerbGodanU)
        return false;
    if (IsHiragana(std::string_view(text, 2)) || !IsHiragana(std::string_view(text + taken - 2, 2)) ||
        Reach(text, length, taken, found) > taken)
        return false;
    return found.candidates <= 1;
}

InflectionMatch MatchAnotherCandidate(const char* text, int length, Segment& segment);

// Whether a noun or other uninflected word found longest is spelled as a verb's form (見直し,
// 渡し, 直し; the adverb 押して: kanji then kana) where the verb under it, read with any of its
// readings, takes endings reaching past the word: 見直してください is the verb's て form, not
// the noun and a stray てく. Where it is, `found` becomes the verb and its bytes are returned;
// elsewhere `taken`. Out of line, and its search's room made only here: few words get this
// far.
[[gnu::noinline]] int VerbUnderNoun(const char* text, int length, int taken, WordSearchResult& found)
{
    // Most such nouns stand before what no ending can reach into: no second search then.
    if (!EndingMayCross(std::string_view(text, static_cast<size_t>(length)), static_cast<size_t>(taken))) return taken;
    WordSearchResult verb;
    const int cut = SearchWord(text, taken - 2, length, kSearchCapacity, verb);
    if (cut <= 0 || verb.control != 0) return taken;
    // A word read first as no verb needs another reading that is one.
    if (verb.flags != kPosVerb && verb.candidates < 2) return taken;
    const int reach = Reach(text, length, cut, verb);
    if (!(verb.flags == kPosVerb && reach > taken)) {
        if (reach > cut) return taken;  // its first reading takes an ending as what it is (焼鈍します: a suru noun)
        Segment shorter;
        shorter.stem = cut;
        shorter.reading = verb.reading;
        shorter.entry = verb.entry;
        shorter.flags = verb.flags;
        shorter.kind = verb.kind;
        shorter.candidates = std::max(verb.candidates, 1);
        // The pass itself then takes that reading (rule 3), its index recorded.
        if (cut + MatchAnotherCandidate(text, length, shorter).length <= taken || shorter.flags != kPosVerb) return taken;
    }
    found = std::move(verb);
    return cut;
}

// The test above, asked of every word found: an uninflected word of kanji then kana.
int NounOverVerbEnding(const char* text, int length, int taken, WordSearchResult& found)
{
    constexpr int kNounCodes = kPosNoun | kPosSuruNoun | kPosAdjectivalNoun | kPosOther;
    if (taken <= 2 || taken >= length || found.control != 0 || !(found.flags & kNounCodes) || (found.flags & ~kNounCodes)) return taken;
    if (IsHiragana(std::string_view(text, 2)) || !IsHiragana(std::string_view(text + taken - 2, 2))) return taken;
    return VerbUnderNoun(text, length, taken, found);
}

// Rule 1b: after a noun, a particle (は が を に へ と も で) that a hiragana word found there
// begins with, where the particle and the word after it reach as far as that word, endings
// counted: ことはできる is こと は できる, not は派手 (はで); 必要はありません is は あり, not
// the interjection はあ; はず stays whole.
std::optional<Segment> ParticleBeforeWord(const char* text, int length, int taken, const WordSearchResult& found)
{
    if (taken <= 2 || found.control != 0 || !IsHiragana(std::string_view(text, static_cast<size_t>(taken)))) return std::nullopt;
    const std::string_view head(text, 2);
    if (!IsParticleCharacter(head)) return std::nullopt;
    // A word going on in a small kana or long mark (はっきり) has no word after its は.
    static const std::string kNoWordStarts = platform::Utf8ToCp932("っゃゅょぁぃぅぇぉー");
    if (length >= 4 && OneOf(kNoWordStarts, std::string_view(text + 2, 2))) return std::nullopt;
    // The particle and the word after it, endings included, must reach as far as the word
    // found there (は ありません, not はあ; はがせない stays).
    WordSearchResult after;
    const int next = SearchWord(text + 2, std::min(kWindowBytes, length - 2), length - 2, kSearchCapacity, after);
    if (after.control != 0 || 2 + Reach(text + 2, length - 2, next, after) < Reach(text, length, taken, found)) return std::nullopt;
    std::string reading;
    WordReadingInfo info;
    if (ReadWord(kLookupRead, head, 0, reading, info, kSearchCapacity) != 2 || !(info.pos & kParticlePos) || (info.pos & ~kPosCodes))
        return std::nullopt;
    Segment segment = FromWord(2, std::move(reading), info);
    segment.keepReading = true;
    return segment;
}

// Whether the text before the segment ends as a noun does for a particle after it: a noun
// record, or an ending that closes with a formal noun (保存することは, 使うときは).
bool EndsLikeNoun(const SegmentRecord* previous, std::string_view before)
{
    if (NounLike(previous)) return true;
    if (!previous || before.size() < 4) return false;
    static const std::string kFormalNouns[] = {platform::Utf8ToCp932("こと"), platform::Utf8ToCp932("とき"),
                                               platform::Utf8ToCp932("もの"), platform::Utf8ToCp932("ため"),
                                               platform::Utf8ToCp932("ところ")};
    // Asked after nearly every word: the last two bytes rule out most text before the
    // longer test.
    const char secondLast = before[before.size() - 2];
    const char last = before.back();
    return std::any_of(std::begin(kFormalNouns), std::end(kFormalNouns), [&](const std::string& noun) {
        return noun[noun.size() - 2] == secondLast && noun.back() == last && EndsWithCharacters(before, noun);
    });
}

// Whether a は at the start of `text` follows what only the particle は follows: the
// particles で に と (故障では, 中には, それとは) or an ending in で or て (読んでは, 食べては).
bool WaAfterParticle(const char* text, int length, const SegmentRecord* previous, std::string_view before)
{
    static const std::string kWa = platform::Utf8ToCp932("は");
    if (!previous || !CharacterAt(std::string_view(text, static_cast<size_t>(std::max(length, 0))), 0, kWa) || before.size() < 2)
        return false;
    static const std::string kBefore = platform::Utf8ToCp932("でにとて");
    const std::string_view last = before.substr(before.size() - 2);
    return EndsWithCharacters(before, last) && OneOf(kBefore, last);
}

// Whether the text before ends in a verb's continuative, the form that serves as a noun
// before a noun suffix: an ending of one kana of the i column (戻り値, 読み込み時), or an
// ichidan verb's stem alone where it ends in kana (集め方, 調べ方).
bool ContinuativeNoun(const SegmentRecord* previous, std::string_view before)
{
    static const std::string kColumn = platform::Utf8ToCp932("いきぎしちにびみり");
    if (!previous || !(previous->flags & kPosVerb) || before.size() < 2) return false;
    const std::string_view last = before.substr(before.size() - 2);
    const int ending = previous->sourceLength - previous->stemLength;
    // Whether `last` is one character is asked last: it walks back over `before`.
    if (ending == 0 && previous->kind == kVerbIchidan) return IsHiragana(last) && EndsWithCharacters(before, last);
    return ending == 2 && OneOf(kColumn, last) && EndsWithCharacters(before, last);
}

// Rule 1c: a minus sign before a number, where no number precedes it (3-5 is no minus).
std::optional<Segment> ReadMinusNumber(const char* text, int length, const SegmentRecord* previous)
{
    static const std::string kFullWidthMinus = platform::Utf8ToCp932("－");
    if (length <= 0 || (text[0] != '-' && text[0] != kFullWidthMinus[0])) return std::nullopt;
    const std::string_view rest(text, static_cast<size_t>(length));
    const size_t sign = rest.starts_with('-') ? 1 : rest.starts_with(kFullWidthMinus) ? kFullWidthMinus.size() : 0;
    if (sign == 0 || IsNumber(previous) || static_cast<int>(sign) >= length) return std::nullopt;
    WordSearchResult number;
    const int left = length - static_cast<int>(sign);
    const int taken = SearchWord(text + sign, std::min(kWindowBytes, left), left, kSearchCapacity, number);
    if (taken <= 0 || number.kind != kNumeralWordKind || number.flags != kPosNoun) return std::nullopt;
    static const std::string kMinus = platform::Utf8ToCp932("ﾏｲﾅｽ)(");
    Segment segment;
    segment.stem = static_cast<int>(sign) + taken;
    segment.reading = kMinus + number.reading;
    segment.flags = number.flags;
    segment.kind = number.kind;
    return segment;
}

// The rules below are asked at every segment and rule out nearly all text by its first bytes:
// that test is made here, inlined where they are asked, and the rule's body called after it.
std::optional<Segment> MinusNumber(const char* text, int length, const SegmentRecord* previous)
{
    static const std::string kFullWidthMinus = platform::Utf8ToCp932("－");
    if (length <= 0 || (text[0] != '-' && text[0] != kFullWidthMinus[0])) return std::nullopt;
    return ReadMinusNumber(text, length, previous);
}

// Rule 1d: a number, one space and a counter or the rest of a number word ("1 つ", "14 日")
// read as if the space were not there; the space is consumed with them.
std::optional<Segment> ReadNumberAcrossSpace(const char* text, int length)
{
    const std::string_view rest(text, static_cast<size_t>(length));
    if (DigitAt(rest, nullptr) == 0) return std::nullopt;
    static const std::string kFullWidthSpace = platform::Utf8ToCp932("　");
    size_t digits = 0;
    for (int bytes = 0; (bytes = DigitAt(rest.substr(digits), nullptr)) > 0;) digits += static_cast<size_t>(bytes);
    if (digits == 0) return std::nullopt;
    const std::string_view after = rest.substr(digits);
    const size_t space = after.starts_with(' ') ? 1 : after.starts_with(kFullWidthSpace) ? kFullWidthSpace.size() : 0;
    if (space == 0 || space >= after.size() || after[space] == ' ' || DigitAt(after.substr(space), nullptr) > 0)
        return std::nullopt;
    const std::string joined = std::string(rest.substr(0, digits)) + std::string(after.substr(space));
    const int joinedLength = static_cast<int>(joined.size());
    WordSearchResult found;
    const int taken = SearchWord(joined.c_str(), std::min(kWindowBytes, joinedLength), joinedLength, kSearchCapacity, found);
    if (taken <= static_cast<int>(digits) || found.control != 0) return std::nullopt;
    Segment segment;
    segment.stem = taken + static_cast<int>(space);
    segment.reading = std::move(found.reading);
    segment.flags = found.flags;
    segment.kind = found.kind;
    segment.candidates = std::max(found.candidates, 1);
    return segment;
}

std::optional<Segment> NumberAcrossSpace(const char* text, int length)
{
    if (DigitAt(std::string_view(text, static_cast<size_t>(length)), nullptr) == 0) return std::nullopt;
    return ReadNumberAcrossSpace(text, length);
}

// Rule 1d': a rough count, two neighbouring kanji digits with "、" between them and a
// counter (二、三日 ﾆｻﾝﾆﾁ, 四、五人 ｼｺﾞﾆﾝ, 二、三回): one number word, the first digit read
// short and without the comma's pause, days counted in ﾆﾁ (not dated: 三日 ﾐｯｶ) where the
// second digit's day has no word of its own in a count (四日 stays ﾖｯｶ).
std::optional<Segment> ReadRoughCount(const char* text, int length)
{
    static const std::string kComma = platform::Utf8ToCp932("、");
    const std::string_view rest(text, static_cast<size_t>(length));
    if (!CharacterAt(rest, 2, kComma)) return std::nullopt;  // most text, at once
    static const std::array<std::string, 9> kDigits = [] {
        std::array<std::string, 9> digits;
        const char* utf8[] = {"一", "二", "三", "四", "五", "六", "七", "八", "九"};
        for (size_t i = 0; i < digits.size(); ++i) digits[i] = platform::Utf8ToCp932(utf8[i]);
        return digits;
    }();
    static const std::array<std::string, 9> kShort = [] {
        std::array<std::string, 9> readings;
        const char* utf8[] = {"ｲﾁ", "ﾆ", "ｻﾝ", "ｼ", "ｺﾞ", "ﾛｸ", "ｼﾁ", "ﾊﾁ", "ｸ"};
        for (size_t i = 0; i < readings.size(); ++i) readings[i] = platform::Utf8ToCp932(utf8[i]);
        return readings;
    }();
    static const std::string kDay = platform::Utf8ToCp932("日");
    static const std::string kDays = platform::Utf8ToCp932("ﾆﾁ");
    const auto digitAt = [&](size_t at) {
        for (size_t d = 0; d < kDigits.size(); ++d)
            if (rest.substr(at).starts_with(kDigits[d])) return static_cast<int>(d);
        return -1;
    };
    const int first = digitAt(0);
    if (first < 0) return std::nullopt;
    const size_t secondAt = 2 + kComma.size();
    const int second = digitAt(secondAt);
    if (second != first + 1 || KanjiNumeralAt(rest.substr(secondAt + 2)) != KanjiNumeral::None) return std::nullopt;
    const std::string_view counter = rest.substr(secondAt + 2);
    Segment segment;
    if (counter.starts_with(kDay) && second != 3) {
        segment.stem = static_cast<int>(secondAt + 2 + kDay.size());
        segment.reading = kShort[static_cast<size_t>(first)] + kShort[static_cast<size_t>(second)] + kDays;
    } else {
        WordSearchResult found;
        const int left = length - static_cast<int>(secondAt);
        const int taken = SearchWord(text + secondAt, std::min(kWindowBytes, left), left, kSearchCapacity, found);
        if (taken <= 2 || found.control != 0 || found.kind != kNumeralWordKind) return std::nullopt;
        segment.stem = static_cast<int>(secondAt) + taken;
        segment.reading = kShort[static_cast<size_t>(first)] + found.reading;
    }
    segment.flags = kPosNoun;
    segment.kind = kNumeralWordKind;
    segment.candidates = 1;
    return segment;
}

std::optional<Segment> RoughCount(const char* text, int length)
{
    static const std::string kComma = platform::Utf8ToCp932("、");
    if (!CharacterAt(std::string_view(text, static_cast<size_t>(length)), 2, kComma)) return std::nullopt;
    return ReadRoughCount(text, length);
}

// A lone 2 or 5 with no counter is said long as a number of its own (ﾆｰ, ｺﾞｰ), but not
// where it belongs to what stands beside it: after "・" between numbers (三・二, a version)
// or before a unit the counters lack (二テラバイト). Returns the short reading, or nothing.
std::optional<std::string> ShortLoneDigit(const char* text, int length, int taken, const WordSearchResult& found,
                                           std::string_view before)
{
    if (found.kind != kNumeralWordKind || found.flags != kPosNoun || found.control != 0) return std::nullopt;
    static const std::string kLongTwo = platform::Utf8ToCp932("ﾆ^ｰ");
    static const std::string kLongFive = platform::Utf8ToCp932("ｺﾞ^ｰ");
    static const std::string kMidDot = platform::Utf8ToCp932("・");
    if (found.reading != kLongTwo && found.reading != kLongFive) return std::nullopt;
    bool beside = before.size() >= kMidDot.size() + 2 && EndsWithCharacters(before, kMidDot) &&
                  KanjiNumeralAt(before.substr(before.size() - kMidDot.size() - 2)) != KanjiNumeral::None;
    if (!beside && taken < length) {
        int cls = 0;
        int bytes = 0;
        char half[kHalfWidthBytesMax];
        ReadCharacter(text + taken, length - taken, &cls, half, &bytes);
        beside = cls == kCharKatakana;
    }
    if (!beside) return std::nullopt;
    return found.reading.substr(0, found.reading.size() - 2);  // without "^ｰ", a byte each
}

std::optional<std::string> LoneDigitBeside(const char* text, int length, int taken, const WordSearchResult& found,
                                           std::string_view before)
{
    if (found.kind != kNumeralWordKind || found.flags != kPosNoun || found.control != 0) return std::nullopt;
    return ShortLoneDigit(text, length, taken, found, before);
}

// Rule 1e: after a numeral word of the dictionary (数, 幾), a counter where it is at least as
// long as the dictionary word there: 数人 ｽｰﾆﾝ, not the noun 人 ﾋﾄ. A day counts in ﾆﾁ
// there (数日 ｽｰﾆﾁ), the days-of-the-month row needing a number.
std::optional<Segment> ReadCounterAfterNumeral(const char* text, int length, const SegmentRecord* previous, std::string_view before,
                                           int taken)
{
    if (!IsNumber(previous) || !BareNoun(previous) || static_cast<size_t>(previous->sourceLength) > before.size()) return std::nullopt;
    // A number read by rule (2回, 二十度) took its own counter already.
    const std::string_view word = before.substr(before.size() - static_cast<size_t>(previous->sourceLength));
    if (DigitAt(word, nullptr) > 0 || KanjiNumeralAt(word) != KanjiNumeral::None) return std::nullopt;
    const std::string_view rest(text, static_cast<size_t>(length));
    const std::string_view looked = rest.substr(0, platform::Cp932PrefixLength(rest, kCounterLookupBytes));
    std::string reading;
    WordReadingInfo info;
    const int counter = ReadWord(kLookupReadCounterAfter, looked, 0, reading, info, kSearchCapacity);
    if (counter <= 0 || counter < taken) return std::nullopt;
    if (info.kind == kRowDaysOfMonth && ReadWord(kLookupReadCounterAfter, looked.substr(0, static_cast<size_t>(counter)), 1, reading,
                                                 info, kSearchCapacity) != counter)
        return std::nullopt;
    Segment segment = FromWord(counter, std::move(reading), info);
    segment.flags = kPosNoun;
    segment.kind = 0;
    segment.candidates = 1;
    return segment;
}

std::optional<Segment> CounterAfterNumeral(const char* text, int length, const SegmentRecord* previous, std::string_view before,
                                           int taken)
{
    if (!IsNumber(previous)) return std::nullopt;
    return ReadCounterAfterNumeral(text, length, previous, before, taken);
}

// Rule 1f: the first day after a month (4月1日, 一月一日) is ﾂｲﾀﾁ, a date, not one day's
// count ｲﾁﾆﾁ; alone (1日に3回) it stays a count.
bool FirstOfMonth(const char* text, int taken, const WordSearchResult& found, const SegmentRecord* previous, std::string_view before)
{
    if (found.control != 0 || found.kind != kNumeralWordKind || !BareNoun(previous)) return false;
    static const std::string kMonth = platform::Utf8ToCp932("月");
    static const std::string kFirstDays[] = {platform::Utf8ToCp932("1日"), platform::Utf8ToCp932("１日"), platform::Utf8ToCp932("一日")};
    if (!EndsWithCharacters(before, kMonth)) return false;
    const std::string_view word(text, static_cast<size_t>(std::max(taken, 0)));
    return std::find(std::begin(kFirstDays), std::end(kFirstDays), word) != std::end(kFirstDays);
}

// Rule 1g: 間 alone after kana (の, a verb's or adjective's ending: 会議の間, 待っている間,
// 長い間) is the noun ｱｲﾀﾞ; its first reading ｶﾝ is for a counter or a noun before it
// (一年間, 東京大阪間), which take it as part of their word or as a suffix.
bool BetweenAfterKana(const char* text, int taken, const WordSearchResult& found, std::string_view before)
{
    if (found.control != 0 || taken != 2) return false;  // 間 is one double-byte character
    static const std::string kBetween = platform::Utf8ToCp932("間");
    if (std::string_view(text, static_cast<size_t>(taken)) != kBetween || before.size() < 2 ||
        platform::Cp932PrefixLength(before, before.size() - 2) != before.size() - 2)
        return false;
    return IsHiragana(before.substr(before.size() - 2));
}

// Rule 1h: × right after a noun or a number is ｶｹﾙ (1920×1080, 数量×単価), elsewhere the
// mark ﾊﾞﾂ (×を付ける, 、×).
bool TimesAfterNoun(const char* text, int taken, const SegmentRecord* previous)
{
    static const std::string kTimes = platform::Utf8ToCp932("×");
    return taken == static_cast<int>(kTimes.size()) && std::string_view(text, kTimes.size()) == kTimes && BareNoun(previous);
}

// A word read first as a common noun that is a numeral too (数: ｶｽﾞ, then ｽｰ) takes the
// numeral before a kanji, where it counts (数人, 数年) rather than names.
void NumeralBeforeKanji(const char* text, int length, Segment& segment)
{
    if (segment.kind == kNumeralWordKind || segment.candidates < 2 || segment.stem >= length) return;
    static const std::string kNumeral = {static_cast<char>(0x40 | kPosNoun), '8'};
    if (segment.entry.find(kNumeral) == std::string::npos) return;
    int charClass = 0;
    int bytes = 0;
    char half[kHalfWidthBytesMax] = {};
    ReadCharacter(text + segment.stem, length - segment.stem, &charClass, half, &bytes);
    if (charClass != kCharOther || bytes != 2) return;
    std::vector<WordReadingChoice> readings =
        EntryReadings(std::string_view(text, static_cast<size_t>(segment.stem)), segment.entry, kSearchCapacity);
    for (size_t index = 1; index < readings.size(); ++index) {
        WordReadingChoice& choice = readings[index];
        if (!choice.fits || choice.info.kind != kNumeralWordKind || choice.info.pos != kPosNoun) continue;
        segment.reading = std::move(choice.reading);
        segment.flags = choice.info.pos;
        segment.kind = choice.info.kind;
        segment.index = static_cast<int>(index);
        return;
    }
}

// Whether a prefix headword may read more of `window` than the `taken` bytes the word search
// found: whether any "!" headword starts with those bytes and the character after them. Short
// segments all ask for a prefix and almost none has one longer than its word, so the whole
// lookup is skipped where this answers no (the starts index has no false "no").
bool PrefixMayBeLonger(std::string_view window, int taken)
{
    size_t end = 0;
    while (end < window.size() && end <= static_cast<size_t>(std::max(taken, 0))) end += platform::Cp932CharLength(window, end);
    if (end <= static_cast<size_t>(std::max(taken, 0)) || end > window.size()) return false;
    std::array<char, 1 + kPrefixWindowBytes> start{kPrefixMarker};
    std::memcpy(start.data() + 1, window.data(), end);
    return DictStore::Instance().AnyHeadwordStarts(std::string_view(start.data(), 1 + end));
}

// Rule 1: the segment at the start of `text` (`length` bytes left) after the text `before`
// it and the record `previous` (null first in its chunk); `reread` the record whose candidate changes (modes
// 2 and 3). `taken` 0: nothing found.
Segment FindSegment(const char* text, int length, std::string_view before, const SegmentRecord* previous, const SegmentRecord* reread,
                    int newIndex)
{
    Segment segment;
    const std::string_view rest(text, static_cast<size_t>(length));
    const int window = static_cast<int>(platform::Cp932PrefixLength(rest, kWindowBytes));
    if (reread && reread->stemLength > 0 && reread->stemLength <= length) {
        const bool prefix = (reread->flags & kSegPrefix) != 0;
        WordReadingInfo info;
        const int taken = ReadWord(prefix ? kLookupReadPrefix : kLookupRead, rest.substr(0, static_cast<size_t>(reread->stemLength)),
                                   newIndex, segment.reading, info, kSearchCapacity);
        if (taken > 0) {
            segment.stem = taken;
            segment.flags = info.pos | (prefix ? kSegPrefix : 0);
            segment.kind = info.kind;
            segment.candidates = std::max(info.readingCount, 1);
            segment.index = newIndex;
            segment.reread = true;
            return segment;
        }
        segment.reading.clear();
    }
    if (std::optional<Segment> minus = MinusNumber(text, length, previous)) return std::move(*minus);
    if (std::optional<Segment> number = NumberAcrossSpace(text, length)) return std::move(*number);
    if (std::optional<Segment> count = RoughCount(text, length)) return std::move(*count);
    WordSearchResult found;
    int taken = SearchWord(text, window, length, kSearchCapacity, found);
    if (StemWithoutEnding(text, length, taken, found)) {
        WordSearchResult shorter;
        if (const int cut = SearchWord(text, taken - 2, length, kSearchCapacity, shorter); cut > 0) {
            taken = cut;
            found = std::move(shorter);
        }
    }
    taken = NounOverVerbEnding(text, length, taken, found);
    if (FirstOfMonth(text, taken, found, previous, before)) found.reading = platform::Utf8ToCp932("ﾂｲﾀﾁ");
    if (BetweenAfterKana(text, taken, found, before)) found.reading = platform::Utf8ToCp932("ｱｲﾀﾞ");
    if (std::optional<std::string> digit = LoneDigitBeside(text, length, taken, found, before)) found.reading = std::move(*digit);
    if (found.control == 0 && TimesAfterNoun(text, taken, previous)) found.reading = platform::Utf8ToCp932("ｶｹ^ﾙ");
    if (found.control == 0 && (EndsLikeNoun(previous, before) || WaAfterParticle(text, length, previous, before))) {
        if (std::optional<Segment> particle = ParticleBeforeWord(text, length, taken, found)) return std::move(*particle);
    }
    if (found.control == 0) {
        if (std::optional<Segment> counter = CounterAfterNumeral(text, length, previous, before, taken)) return std::move(*counter);
    }
    if (found.control == 0 && ((BareNoun(previous) && !IsNumber(previous)) || ContinuativeNoun(previous, before))) {
        if (std::optional<Segment> suffix = Suffix(text, length, taken, found)) return std::move(*suffix);
    } else if (found.control == 0 && NumberWithCounter(previous, before)) {
        // Only a suffix no shorter than the word there: 二十度前後 keeps 前後.
        if (std::optional<Segment> suffix = Suffix(text, length, taken, found, taken)) return std::move(*suffix);
    }
    if (found.control == 0 && taken < kPrefixWindowBytes) {
        std::string prefixReading;
        WordReadingInfo info;
        const size_t prefixWindow = platform::Cp932PrefixLength(rest, kPrefixWindowBytes);
        const std::string_view window = rest.substr(0, prefixWindow);
        const int prefix = PrefixMayBeLonger(window, taken) ? ReadWord(kLookupReadPrefix, window, 0, prefixReading, info, kSearchCapacity) : -1;
        WordSearchResult after;
        if (prefix > std::max(taken, 0) && prefix < length &&
            SearchWord(text + prefix, std::min(kWindowBytes, length - prefix), length - prefix, kSearchCapacity, after) > 0 &&
            after.control == 0 && (after.flags & kPrefixedPos) && after.flags <= kPosCodes) {
            segment.stem = prefix;
            segment.reading = std::move(prefixReading);
            segment.flags = info.pos | kSegPrefix;
            segment.kind = info.kind;
            segment.candidates = std::max(info.readingCount, 1);
            return segment;
        }
    }
    if (taken == 2 && found.control == 0 && !(found.flags & kParticlePos) && IsHiraganaPair(text, length))
        return SingleCharacterRun(text, length);
    if (taken > 0) {
        segment.stem = taken;
        segment.reading = std::move(found.reading);
        segment.entry = std::move(found.entry);
        segment.flags = found.flags;
        segment.kind = found.kind;
        segment.candidates = std::max(found.candidates, 1);
        segment.literalStart = found.control != 0 && !found.endMarker.empty();
        segment.marker = std::move(found.endMarker);
        if (found.control == 0) NumeralBeforeKanji(text, length, segment);
        return segment;
    }
    taken = FallbackUntilWord(text, length, kWindowBytes, segment.reading, kSearchCapacity, segment.flags);
    segment.stem = std::max(taken, 0);
    return segment;
}

// Rule 3: a word found with its first reading that takes no ending where another of its
// readings takes the one that follows is read with that one (帰った: not the noun ｷ but the
// verb ｶｴ; 会った: not the stem of 会す but of 会う). A dictionary holding a kanji both as a
// noun and as verb stems cannot order its readings for every text; the first one that
// inflects wins, and the record keeps its index, so modes 2 and 3 cycle on from it.
InflectionMatch MatchAnotherCandidate(const char* text, int length, Segment& segment)
{
    if (segment.reread || segment.keepReading || segment.index != 0 || segment.candidates < 2) return {};
    const std::string_view stem(text, static_cast<size_t>(segment.stem));
    const auto inflects = [&](std::string_view reading, int pos, int kind) {
        if ((pos & ~kPosCodes) || !(pos & (kPosVerb | kPosAdjective))) return InflectionMatch{};
        return MatchInflection(text + segment.stem, length - segment.stem, reading, pos, kind, GrammarTables(), &WordAtFunction());
    };
    if (!segment.entry.empty()) {
        // Most words tried here are nouns whose other readings are nouns too: the entry's
        // readings are looked at in place, and only one that inflects is copied.
        if (ReadingCount(segment.entry) == segment.candidates) {
            size_t at = 0;
            NextReading(segment.entry, at);  // reading 0, the one the pass took
            for (int index = 1; index < segment.candidates; ++index) {
                const DictReading candidate = NextReading(segment.entry, at);
                if (candidate.text.size() + 1 > kSearchCapacity) continue;
                const int pos = PosCodeOf(candidate.posByte);
                if ((pos & ~kPosCodes) || !(pos & (kPosVerb | kPosAdjective))) continue;
                const int kind = ReadingKindOf(candidate, stem);
                InflectionMatch match = inflects(candidate.text, pos, kind);
                if (match.length <= 0) continue;
                segment.reading = std::string(candidate.text);
                segment.flags = pos;
                segment.kind = kind;
                segment.index = index;
                return match;
            }
            return {};
        }
    }
    // The stem's readings asked of the store once; where they are not the word's own (it was
    // read by another rule) each is read as the pass reads a chosen candidate.
    std::vector<WordReadingChoice> readings =
        segment.entry.empty() ? WholeWordReadings(stem, kSearchCapacity) : EntryReadings(stem, segment.entry, kSearchCapacity);
    const bool whole = readings.size() == static_cast<size_t>(segment.candidates);
    for (int index = 1; index < segment.candidates; ++index) {
        std::string reading;
        WordReadingInfo info;
        if (whole) {
            if (!readings[static_cast<size_t>(index)].fits) continue;
            reading = std::move(readings[static_cast<size_t>(index)].reading);
            info = readings[static_cast<size_t>(index)].info;
        } else if (ReadWord(kLookupRead, stem, index, reading, info, kSearchCapacity) != segment.stem) {
            continue;
        }
        InflectionMatch match = inflects(reading, info.pos, info.kind);
        if (match.length <= 0) continue;
        segment.reading = std::move(reading);
        segment.flags = info.pos;
        segment.kind = info.kind;
        segment.index = index;
        return match;
    }
    return {};
}

// Where an ending that takes in a は (これでは; 東京で and the word looked up after it)
// should stop instead: before the は where a word beginning with it runs on past the
// ending and the は is no particle before a word (これで はっきり); just after it where the
// ending went on into a word that the particle and the word after it outreach (東京では
// できる, not は派手). `length` where the ending stands.
int EndingLimit(const char* text, int length, int matched)
{
    static const std::string kWa = platform::Utf8ToCp932("は");
    const std::string_view ending(text, static_cast<size_t>(matched));
    for (size_t at = 0; at < ending.size(); at += platform::Cp932CharLength(ending, at)) {
        if (ending.substr(at, 2) != kWa) continue;
        const int from = static_cast<int>(at);
        WordSearchResult word;
        const int taken = SearchWord(text + from, std::min(kWindowBytes, length - from), length - from, kSearchCapacity, word);
        if (taken <= 2 || word.control != 0) return length;
        const int reach = from + Reach(text + from, length - from, taken, word);
        const bool particle = ParticleBeforeWord(text + from, length - from, taken, word).has_value();
        if (!particle && reach > matched) return from;
        if (particle && from + 2 < matched && reach >= matched) return from + 2;
        return length;
    }
    return length;
}

// Rule 3: the ending after the stem, unless a longer word there wins.
void Inflect(const char* text, int length, Segment& segment)
{
    if (segment.literalStart || (segment.flags & ~kPosCodes) || !(segment.flags & kPosCodes)) return;
    const int after = segment.stem;
    if (after >= length) return;
    InflectionMatch match =
        MatchInflection(text + after, length - after, segment.reading, segment.flags, segment.kind, GrammarTables(), &WordAtFunction());
    if (match.length <= 0) match = MatchAnotherCandidate(text, length, segment);
    if (match.length <= 0) return;
    if (const int limit = EndingLimit(text + after, length - after, match.length); limit < length - after) {
        if (limit <= 0) return;
        match = MatchInflection(text + after, limit, segment.reading, segment.flags, segment.kind, GrammarTables(), &WordAtFunction());
        if (match.length <= 0) return;
    }
    if (segment.flags & kSegLookAhead) {
        const std::string_view rest(text + after, static_cast<size_t>(length - after));
        std::string nextReading;
        WordReadingInfo next;
        const int word = ReadWord(kLookupRead, rest.substr(0, platform::Cp932PrefixLength(rest, kWindowBytes)), 0, nextReading, next,
                                  kSearchCapacity);
        if (word > match.length && word >= 3 && (next.pos & kPosCodes)) {
            const bool reachesEnd = after + word >= length;
            const bool inflects =
                !reachesEnd && MatchInflection(text + after + word, length - after - word, nextReading, next.pos, next.kind).length > 0;
            if (reachesEnd || inflects || (next.pos & kSegLookAhead)) {
                segment.lookAheadStop = true;
                return;
            }
        }
    }
    segment.markCount = static_cast<int>(match.reading.size()) - (Carets(match.reading) - Carets(segment.reading));
    segment.inflection = match.length;
    segment.reading = match.reading;
    segment.flags = match.flags;
    segment.kind = match.kind;
}

SegmentRecord RecordOf(const Segment& segment, size_t groupBytes)
{
    SegmentRecord record;
    record.sourceLength = segment.stem + segment.inflection;
    record.readingLength = static_cast<int32_t>(groupBytes);
    record.stemLength = segment.stem;
    record.markCount = segment.markCount ? segment.markCount : static_cast<int32_t>(segment.reading.size());
    record.flags = segment.flags;
    if (record.flags == 0) record.flags = segment.kind ? (kSegChunkEnd | kSegPhraseFinal) : kSegPhraseFinal;
    record.kind = segment.kind;
    record.candidateCount = segment.candidates;
    record.candidateIndex = segment.index;
    record.state = kSegmentFilled | (segment.candidates > 1 ? kSegmentCandidates : 0) |
                   ((record.flags & kSegPhraseFinal) ? kSegmentPhraseFinal : 0);
    return record;
}

SegmentRecord PauseRecord()
{
    SegmentRecord pause;
    pause.readingLength = 3;
    pause.markCount = 1;
    pause.flags = kSegPause;
    pause.state = kSegmentFilled | kSegmentPause;
    return pause;
}

// Rule 6: the literal copy at `text`. False when nothing fits.
bool CopyLiteral(AnalysisState& state, const char* text, int length, int capacity, int& seg, int& pos)
{
    LiteralPassage& literal = state.literal;
    const std::string_view rest(text + pos, static_cast<size_t>(length - pos));
    const size_t found = literal.marker.empty() ? std::string_view::npos : rest.find(literal.marker);
    bool ends = found != std::string_view::npos;
    size_t copy = ends ? found : rest.size();
    const long room = static_cast<long>(capacity) - static_cast<long>(state.groups.size()) - 3 -
                      static_cast<long>(ends ? literal.replacement.size() : 0);
    if (room < 0 || (static_cast<long>(copy) > room)) {
        ends = false;
        copy = room <= 0 ? 0 : platform::Cp932PrefixLength(rest, static_cast<size_t>(room));
    }
    if (copy == 0 && !ends) return false;
    std::string group = "(" + std::string(rest.substr(0, copy)) + (ends ? literal.replacement : std::string()) + ")";
    SegmentRecord& record = state.table[static_cast<size_t>(seg)];
    record = SegmentRecord{};
    record.sourceLength = static_cast<int32_t>(copy + (ends ? literal.marker.size() : 0));
    record.readingLength = static_cast<int32_t>(group.size());
    record.stemLength = record.sourceLength;
    record.markCount = static_cast<int32_t>(group.size() - 2);
    record.flags = kSegPhraseFinal;
    record.candidateCount = 1;
    record.candidateIndex = 1;
    record.state = kSegmentFilled;
    state.groups += group;
    pos += record.sourceLength;
    ++seg;
    if (ends) literal = LiteralPassage{};
    return true;
}

// Rule 5: whether record `last` (its pause, when one follows) ends the chunk.
bool EndsChunk(const SegmentTable& table, int last) noexcept
{
    if (last < 0) return false;
    if (table[static_cast<size_t>(last)].state & kSegmentPause) --last;  // the word before its pause decides
    if (last < 0) return false;
    const SegmentRecord& record = table[static_cast<size_t>(last)];
    if (record.flags & (kSegChunkEnd | kSegEndAfter)) return true;
    if (!(record.flags & kSegEndAfterLonger) || last == 0) return false;
    const SegmentRecord& previous = table[static_cast<size_t>(last - 1)];
    return (previous.flags & kSegContinuation) && previous.sourceLength <= record.sourceLength;
}

// The sentence pass from record `seg` at text position `pos` (rules 1-7).
void SentencePass(AnalysisState& state, const char* text, int length, int capacity, int mode, int seg, int pos,
                  const SegmentRecord* reread, int newIndex)
{
    const bool oneSegment = mode == kModeChunkStart || mode == kModeChunkContinue;
    while (pos < length && seg < kSegmentCount) {
        if (state.literal.active) {
            if (!CopyLiteral(state, text, length, capacity, seg, pos)) return;
            if (oneSegment) return;
            continue;
        }
        const SegmentRecord* before = seg > 0 ? &state.table[static_cast<size_t>(seg - 1)] : nullptr;
        Segment segment = FindSegment(text + pos, length - pos, std::string_view(text, static_cast<size_t>(pos)), before, reread, newIndex);
        reread = nullptr;
        if (segment.stem <= 0) return;
        Inflect(text + pos, length - pos, segment);

        const size_t groupSize = segment.reading.size() + 2;  // "(" reading ")"
        const bool pause = (segment.flags & kSegPause) != 0;
        const size_t needed = state.groups.size() + groupSize + 1 + (pause ? std::strlen(kPauseGroup) : 0);
        if (segment.literalStart) {
            if (needed > static_cast<size_t>(capacity)) return;
        } else if (needed > static_cast<size_t>(capacity) || (pause && seg + 1 >= kSegmentCount)) {
            return;  // the group does not fit: the chunk ends before it
        }

        const SegmentRecord* previous = seg > 0 ? &state.table[static_cast<size_t>(seg - 1)] : nullptr;
        const int phraseState = SingleCharacterPhraseState(SingleCharacterPhrases(), segment.stem + segment.inflection, previous,
                                                           previous ? state.phraseStates[static_cast<size_t>(seg - 1)] : 0);
        SegmentRecord& slot = state.table[static_cast<size_t>(seg)];
        SegmentRecord record;
        if (segment.literalStart) {
            record = RecordOf(segment, 0);
            record.readingLength = 0;
            record.kind = kLiteralKind;
        } else {
            record = RecordOf(segment, groupSize);
        }
        slot = record;
        state.phraseStates[static_cast<size_t>(seg)] = phraseState;
        if (segment.literalStart) {
            state.literal = LiteralPassage{true, segment.marker, segment.reading};
        } else {
            state.groups += '(';
            state.groups += segment.reading;
            state.groups += ')';
        }
        pos += record.sourceLength;
        ++seg;
        if (pause) {
            state.table[static_cast<size_t>(seg)] = PauseRecord();
            state.phraseStates[static_cast<size_t>(seg)] = 0;
            state.groups += kPauseGroup;
            ++seg;
        }
        if (segment.literalStart) continue;  // the passage follows in the same call

        if (EndsChunk(state.table, seg - 1)) return;
        if (oneSegment && !(record.flags & kSegKeepScanning)) return;
    }
}

int Covered(const SegmentTable& table) noexcept
{
    int total = 0;
    for (const SegmentRecord& record : table) {
        if (!record.Filled()) break;
        total += record.sourceLength;
    }
    return total;
}

// The filled records are always a run from the first, so the clearing stops at the first
// empty one: a chunk continued segment by segment would otherwise clear the whole table on
// every call.
void ClearFrom(AnalysisState& state, int seg, size_t groupsAt)
{
    for (int i = seg; i < kSegmentCount && state.table[static_cast<size_t>(i)].Filled(); ++i) {
        state.table[static_cast<size_t>(i)] = SegmentRecord{};
        state.phraseStates[static_cast<size_t>(i)] = 0;
    }
    state.groups.resize(std::min(groupsAt, state.groups.size()));
}

// Modes 2 and 3.
int ChangeCandidate(AnalysisState& state, const char* text, int length, int capacity, int mode)
{
    int pos = 0;
    size_t groupsAt = 0;
    for (int seg = 0; seg < kSegmentCount; ++seg) {
        const SegmentRecord record = state.table[static_cast<size_t>(seg)];
        if (!record.Filled()) break;
        const bool choosable = record.candidateCount > 1 && (record.state & kSegmentCandidates) && !(record.state & kSegmentLearned);
        if (choosable && pos < length) {
            const int count = record.candidateCount;
            const int index = mode == kModeNextCandidate ? (record.candidateIndex + 1) % count
                                                         : (record.candidateIndex - 1 + count) % count;
            ClearFrom(state, seg, groupsAt);
            SentencePass(state, text, length, capacity, mode, seg, pos, &record, index);
            return Covered(state.table);
        }
        pos += record.sourceLength;
        groupsAt += static_cast<size_t>(std::max(record.readingLength, 0));
    }
    return pos;
}

// Modes 4 and 5.
int Learn(AnalysisState& state, const char* text, int length, int mode)
{
    int pos = 0;
    bool learning = true;
    for (SegmentRecord& record : state.table) {
        if (!record.Filled()) break;
        const bool choosable = record.candidateCount > 1 && (record.state & kSegmentCandidates) && !(record.state & kSegmentLearned);
        if (choosable && learning && pos + record.stemLength <= length) {
            if (record.candidateIndex > 0) {
                std::string word(text + pos, static_cast<size_t>(record.stemLength));
                if (record.flags & kSegPrefix) word.insert(0, 1, kPrefixMarker);
                if (PromoteReading(word.c_str(), static_cast<int>(word.size()), record.candidateIndex) != 1) learning = false;
            } else if (mode == kModeLearn) {
                learning = false;
            }
            record.state |= kSegmentLearned;
        }
        pos += record.sourceLength;
    }
    return pos;
}

}  // namespace

std::array<uint8_t, kSegmentTableBytes> SegmentTableBytes(const SegmentTable& table)
{
    std::array<uint8_t, kSegmentTableBytes> bytes{};
    BYTE* at = bytes.data();
    for (const SegmentRecord& r : table) {
        for (const int32_t field : {r.sourceLength, r.readingLength, r.state, r.stemLength, r.markCount, r.flags, r.kind, r.candidateCount,
                                    r.candidateIndex}) {
            platform::StoreLe32(at, static_cast<DWORD>(field));
            at += 4;
        }
    }
    return bytes;
}

int SingleCharacterPhraseState(bool ruleOn, int bytes, const SegmentRecord* previous, int previousState) noexcept
{
    if (!ruleOn || bytes != 2) return 0;
    if (!previous) return 4;
    if (previous->flags & kSegPhraseFinal) return 1;
    if (previous->flags & 0x20) return 2;
    if (previousState != 0) return 3;
    return 0;
}

bool ReplacesFilledSegment(int oldLength, int newLength, int phraseState, bool lookAheadStop) noexcept
{
    if (lookAheadStop) return true;
    if (oldLength > newLength) return false;
    if (oldLength == newLength) return phraseState == 1 || phraseState == 2;
    return true;
}

int DictionaryWordAt(std::string_view text, std::string& reading, int& flags, int& kind)
{
    char word[kSpellBytesMax];
    int pos = 0;
    int wordKind = 0;
    const int taken =
        WordLookup(kLookupRead, text.data(), static_cast<int>(text.size()), word, sizeof word, nullptr, 0, &pos, &wordKind);
    if (taken <= 0 || pos > kPosCodes) return 0;
    reading = word;
    flags = pos;
    kind = wordKind;
    return taken;
}

int FallbackUntilWord(const char* text, int length, int window, std::string& reading, size_t capacity, int& flags)
{
    int taken = FallbackReading(text, length, reading, capacity, flags);
    if (taken <= 0) return taken;
    const std::string_view rest(text, static_cast<size_t>(taken));
    for (size_t at = platform::Cp932CharLength(rest, 0); at < rest.size(); at += platform::Cp932CharLength(rest, at)) {
        WordSearchResult found;
        const int left = length - static_cast<int>(at);
        if (SearchWord(text + at, std::min(window, left), left, capacity, found) > 0) {
            taken = FallbackReading(text, static_cast<int>(at), reading, capacity, flags);
            break;
        }
    }
    return taken;
}

namespace {

// How far a chunk's filled records reach: how many, their source bytes and their groups'
// bytes.
struct FilledRun {
    int seg = 0;
    int pos = 0;
    size_t groupsAt = 0;
};

// Walks on over the filled records after `run`.
void WalkFilled(const AnalysisState& state, FilledRun& run) noexcept
{
    while (run.seg < kSegmentCount && state.table[static_cast<size_t>(run.seg)].Filled()) {
        const SegmentRecord& record = state.table[static_cast<size_t>(run.seg)];
        run.pos += record.sourceLength;
        run.groupsAt += static_cast<size_t>(std::max(record.readingLength, 0));
        ++run.seg;
    }
}

// Mode 7 once: the next segment of the chunk after its filled records, unless the chunk has
// ended. `run` is a start of the filled records (mode 7 never changes those it finds filled),
// and is left at their end. Returns the bytes they cover.
int ContinueOnce(AnalysisState& state, const char* text, int length, int capacity, FilledRun& run)
{
    WalkFilled(state, run);
    const bool ended = run.seg == kSegmentCount || (EndsChunk(state.table, run.seg - 1) && !state.literal.active);
    if (!ended) {
        ClearFrom(state, run.seg, run.groupsAt);
        SentencePass(state, text, length, capacity, kModeChunkContinue, run.seg, run.pos, nullptr, 0);
        WalkFilled(state, run);
    }
    return run.pos;
}

// The checks every call of AnalyzeText makes of its text and groups capacity.
bool AnalysableText(const char* text, int length, int groupsCapacity) noexcept
{
    return text && length > 0 && groupsCapacity >= kMinGroupsCapacity && strnlen(text, static_cast<size_t>(length)) == static_cast<size_t>(length);
}

}  // namespace

int ContinueChunk(const char* text, int length, int groupsCapacity)
{
    if (!AnalysableText(text, length, groupsCapacity)) return 0;
    AnalysisState& state = State();
    const int capacity = std::min(groupsCapacity, kGroupsLimit);
    FilledRun run;
    WalkFilled(state, run);
    int covered = run.pos;
    for (int previous = -1; covered < length && covered != previous;) {
        previous = covered;
        covered = ContinueOnce(state, text, length, capacity, run);
    }
    return covered;
}

int AnalyzeText(const char* text, int length, char* groups, int groupsCapacity, char* reading, const SegmentTable** table,
                int mode, int flags)
{
    if (!groups || !reading || !table || !AnalysableText(text, length, groupsCapacity)) return 0;
    AnalysisState& state = State();
    *table = &state.table;
    const int capacity = std::min(groupsCapacity, kGroupsLimit);

    int result = 0;
    switch (mode) {
    case kModeFull:
    case kModeChunkStart:
        ClearFrom(state, 0, 0);
        state.literal = LiteralPassage{};  // a passage a text left open ends with its conversion
        SentencePass(state, text, length, capacity, mode, 0, 0, nullptr, 0);
        result = Covered(state.table);
        break;
    case kModeChunkContinue: {
        FilledRun run;
        result = ContinueOnce(state, text, length, capacity, run);
        break;
    }
    case kModeNextCandidate:
    case kModePreviousCandidate: result = ChangeCandidate(state, text, length, capacity, mode); break;
    case kModeLearn:
    case kModeLearnAll: result = Learn(state, text, length, mode); break;
    default: break;
    }

    const size_t groupsBytes = std::min(state.groups.size(), static_cast<size_t>(capacity - 1));
    std::memcpy(groups, state.groups.data(), groupsBytes);
    groups[groupsBytes] = '\0';
    if (!(flags & 1)) {
        std::string joined;
        JoinPhrases(text, std::min(length, Covered(state.table)), state.table, state.groups, state.joined, joined, kAnalysisReadingBytes,
                    &WordAtFunction());
        std::memcpy(reading, joined.data(), joined.size());
        reading[joined.size()] = '\0';
        if (flags & 2) *table = &state.joined;
    }
    return result;
}

}  // namespace kelm::speech
