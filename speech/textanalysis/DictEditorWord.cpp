// The word page's fields as words (DictEditorWord.h).
#include "speech/textanalysis/DictEditorWord.h"

#include <array>
#include <utility>

#include "speech/textanalysis/Characters.h"
#include "speech/textanalysis/DictEntry.h"
#include "speech/textanalysis/Romaji.h"

namespace kelm::speech {
namespace {

/// The marked classes and their headword markers (rules 2 and 3), used both ways.
constexpr std::array<std::pair<int, char>, 4> kMarkers = {
    std::pair{kWordPrefix, '!'}, std::pair{kWordSuffix, '@'}, std::pair{kWordCounterBefore, '#'},
    std::pair{kWordCounterAfter, '$'}};

// The bytes of half-width katakana in CP932, with its punctuation and the two sound marks (0xDE,
// 0xDF). Letters, digits and spaces fall outside, so callers let blanks through by a test of their
// own.
bool IsReadingByte(unsigned char c) noexcept { return c >= 0xA1 && c <= 0xDF; }

/// How many of the marked classes the bits name.
int MarkedClasses(int bits) noexcept
{
    int count = 0;
    // The unknown word counts here although it has no marker in kMarkers, so a prefix combined
    // with it gives 2 and StoreWord refuses the code.
    for (const int bit : {kWordSuffix, kWordPrefix, kWordCounterBefore, kWordCounterAfter, kWordUnknown})
        count += (bits & bit) != 0 ? 1 : 0;
    return count;
}

/// The plain classes of a code: none beside a counter before the number, whose low bits
/// are its read flags.
int PlainBits(int bits) noexcept { return (bits & kWordCounterBefore) ? 0 : bits & kWordPlainMask; }

}  // namespace

// Returns 0 for plain classes and for the unknown word, whose keys carry no marker. If several
// marked bits are set, the first in kMarkers order wins; StoreWord refuses such codes itself.
char MarkerOfWordCode(int bits) noexcept
{
    for (const auto& [bit, marker] : kMarkers)
        if (bits & bit) return marker;
    return 0;
}

bool IsHeadwordMarker(char c) noexcept
{
    for (const auto& entry : kMarkers)
        if (entry.second == c) return true;
    return false;
}

// Builds the key under which a headword is stored: the class's marker, then the normalised text.
// One marker typed in front is dropped first, so typing "@" before a word and choosing the prefix
// class gives "!" plus the word, not "!@".
std::string KeyOfHeadword(std::string_view typed, char marker)
{
    if (!typed.empty() && IsHeadwordMarker(typed.front())) typed.remove_prefix(1);
    std::string key;
    if (marker != 0) key += marker;
    // The normaliser stops at its key limit; a longer text goes on in further pieces, so
    // the length check sees the whole headword.
    while (!typed.empty()) {
        char out[kKeyBytesMax + 1] = {};
        int outLength = 0;
        const int used = NormalizeKey(typed.data(), static_cast<int>(typed.size()), out, &outLength, false);
        // No progress would loop forever, so the rest goes in as typed and still counts towards
        // the key's length.
        if (used <= 0) {
            key.append(typed);
            break;
        }
        key.append(out, static_cast<size_t>(outLength));
        typed.remove_prefix(static_cast<size_t>(used));
    }
    return key;
}

// Turns the fields into a key and one reading, or nullopt where the code has no stored form. It
// repeats range checks that CheckWord also makes, because CheckWord looks at fewer combinations.
// WordCodeOf is the way back.
std::optional<StoredReading> StoreWord(std::string_view typedHeadword, std::string_view reading, WordCode code)
{
    const int plain = PlainBits(code.bits);
    const int marked = code.bits & kWordMarkedMask;
    // The counter before a number uses two low bits as its own flags; a further plain bit beside
    // them would be lost, so the code is refused.
    if ((marked & kWordCounterBefore) && (code.bits & kWordPlainMask & ~(kWordCounterBeforeFlat | kWordCounterBeforeAfter)))
        return std::nullopt;
    // Exactly one side must be set: plain classes may be combined with each other, but a marked
    // class stands alone. A code of 0 fails too, since both sides are then empty.
    if (reading.empty() || (plain != 0) == (marked != 0) || (marked && MarkedClasses(marked) != 1)) return std::nullopt;
    if ((code.bits & ~(kWordPlainMask | kWordMarkedMask)) != 0) return std::nullopt;
    BYTE pos = 0;
    char kind = 0;
    if (plain) {
        const bool verb = (plain & kWordVerb) != 0;
        // A verb needs a conjugation from 1 up; for the other plain classes 0 is valid and means
        // none was chosen.
        if (code.extra < (verb ? 1 : 0) || code.extra > kEditorConjugationMax) return std::nullopt;
        pos = MakePosByte(static_cast<BYTE>(plain));
        kind = KindCharacter(code.extra);
    } else if (marked & (kWordPrefix | kWordSuffix)) {
        if (code.extra < 0 || code.extra > kEditorJoinClassMax) return std::nullopt;
        pos = MakePosByte(0);
        kind = KindCharacter(code.extra);
    } else if (marked & (kWordCounterBefore | kWordCounterAfter)) {
        if (code.extra < 0 || code.extra > kEditorCounterRowMax) return std::nullopt;
        const int flags = (marked & kWordCounterBefore) ? code.bits & (kWordCounterBeforeFlat | kWordCounterBeforeAfter) : 0;
        pos = MakePosByte(static_cast<BYTE>(flags));
        // Counter rows are written with the flag true and must be read back with CounterRowValue,
        // not KindValue.
        kind = KindCharacter(code.extra, true);
    } else {  // the unknown word
        pos = MakePosByte(0);
        kind = KindCharacter(0);
    }
    // A combination of boxes whose code is 60 would write "|", the readings' separator.
    if (pos == static_cast<BYTE>(kReadingSeparator)) return std::nullopt;
    StoredReading stored;
    stored.key = KeyOfHeadword(typedHeadword, MarkerOfWordCode(code.bits));
    // Layout of a reading: part of speech byte, kind character, then the text. RemoveReading
    // compares this whole string.
    stored.entry = std::string(1, static_cast<char>(pos)) + kind + std::string(reading);
    return stored;
}

// The key's marker decides before the part of speech byte does. That byte matters only for plain
// words and for the flags of "#"; StoreWord writes 0 as the code for prefixes, suffixes and "$"
// counters, so without its marker such an entry would read as unknown.
WordCode WordCodeOf(std::string_view key, unsigned char posByte, char kindChar)
{
    const char marker = key.empty() ? 0 : key.front();
    switch (marker) {
    case '!': return {kWordPrefix, KindValue(kindChar)};
    case '@': return {kWordSuffix, KindValue(kindChar)};
    case '#': return {kWordCounterBefore | (posByte & (kWordCounterBeforeFlat | kWordCounterBeforeAfter)), CounterRowValue(kindChar)};
    case '$': return {kWordCounterAfter, CounterRowValue(kindChar)};
    default: break;
    }
    const int code = PosCodeOf(posByte);
    if (code == 0) return {kWordUnknown, 0};
    return {code, KindValue(kindChar)};
}

// Here `reading` is a whole stored piece, part of speech and kind included. nullopt means no piece
// matched; an empty string means the last reading went and the line can go with it. Only the first
// match is removed.
std::optional<std::string> RemoveReading(std::string_view entry, std::string_view reading)
{
    size_t start = 0;
    while (start <= entry.size()) {
        size_t end = entry.find(kReadingSeparator, start);
        if (end == std::string_view::npos) end = entry.size();
        if (entry.substr(start, end - start) == reading) {
            std::string rest(entry);
            // With "A|B|C", removing B (start 2, end 3) erases two bytes and leaves "A|C";
            // removing C (start 4, end 5) erases from 3 and leaves "A|B".
            if (end < entry.size()) rest.erase(start, end - start + 1);  // with the "|" after it
            else if (start > 0) rest.erase(start - 1);                  // the last: with the "|" before it
            else rest.clear();
            return rest;
        }
        start = end + 1;
    }
    return std::nullopt;
}

// Brings a typed reading to half-width katakana with its marks. nullopt is an error, which
// CheckWord reports as ReadingError; an empty string means nothing but blanks was typed, which
// CheckWord accepts and StoreWord refuses.
std::optional<std::string> NormalizeReadingInput(std::string_view typed)
{
    std::string out;
    bool blanksOnly = true;
    for (size_t at = 0; at < typed.size();) {
        const char* text = typed.data() + at;
        const int left = static_cast<int>(typed.size() - at);
        int letters = 0;
        if (const int latin = LatinRun(text, left, &letters); latin > 0) {
            // Romaji, strictly where it reads so, else as loosely as the word reading does.
            std::string half;
            ToHalfWidthText(std::string_view(text, static_cast<size_t>(latin)), half);
            std::string kana;
            if (!RomajiConvert(half.data(), static_cast<int>(half.size()), kana, false) &&
                !RomajiConvert(half.data(), static_cast<int>(half.size()), kana, true))
                return std::nullopt;
            // A conversion that succeeds may still hold bytes that are not kana, and those make
            // the reading an error.
            for (const char c : kana)
                if (!IsReadingByte(static_cast<unsigned char>(c))) return std::nullopt;
            out += kana;
            blanksOnly = false;
            at += static_cast<size_t>(latin);
            continue;
        }
        if (*text == kAccentMark || *text == kDevoicedMark) {
            out += *text;
            blanksOnly = false;
            ++at;
            continue;
        }
        int charClass = 0;
        char half[kHalfWidthBytesMax] = {};
        int taken = 0;
        if (ReadCharacter(text, left, &charClass, half, &taken) < 0) return std::nullopt;
        // One typed character can give several bytes: a voiced full-width kana becomes a kana and
        // its sound mark.
        for (const char* c = half; *c != '\0'; ++c) {
            // Spaces inside a reading are kept but do not count as content.
            if (*c == ' ') {
                out += ' ';
                continue;
            }
            if (!IsReadingByte(static_cast<unsigned char>(*c))) return std::nullopt;
            out += *c;
            blanksOnly = false;
        }
        // Steps at least one byte, so the loop ends even when nothing was reported as taken.
        at += static_cast<size_t>(taken > 0 ? taken : 1);
    }
    if (blanksOnly) return std::string();
    // The limit applies to the converted text, marks and spaces included, not to what was typed.
    if (out.size() > kEditorReadingBytesMax) return std::nullopt;
    return out;
}

// Reports the first fault only, so the order of the tests decides which message the user gets.
WordFault CheckWord(std::string_view headword, const std::optional<std::string>& reading, WordCode code)
{
    // Measured on the key, so the class's marker uses up one byte of the limit.
    if (KeyOfHeadword(headword, MarkerOfWordCode(code.bits)).size() > kEditorHeadwordBytesMax)
        return WordFault::HeadwordTooLong;
    // A plain byte search is enough: in CP932 0x20 is never the second byte of a character.
    if (headword.find(' ') != std::string_view::npos) return WordFault::HeadwordSpace;
    if (!reading) return WordFault::ReadingError;
    if (code.bits == 0) return WordFault::NoPartOfSpeech;
    const int plain = PlainBits(code.bits);
    if ((plain & kWordVerb) && (code.extra < 1 || code.extra > kEditorConjugationMax)) return WordFault::NoConjugation;
    // KeyOfHeadword would silently drop the marker and store a different word. Marked classes may
    // have one typed, as it is replaced by their own.
    if (plain && !headword.empty() && IsHeadwordMarker(headword.front()))
        return WordFault::MarkerOnPlainWord;
    return WordFault::None;
}

// The first text is in ordinary writing, the second in half-width katakana with "^" marks for the
// synthesis port. The switch has no default, so a compiler's switch warning can point out a new
// fault without texts.
FaultTexts TextsOfFault(WordFault fault) noexcept
{
    switch (fault) {
    case WordFault::HeadwordTooLong: return {"漢字が長すぎます。全角１６文字までです。", "ｶﾝｼﾞｶﾞ ﾅｶﾞｽｷﾟﾏ^ｽ"};
    case WordFault::HeadwordSpace: return {"半角スペースがあってはいけません。", "ﾊﾝｶｸ ｽﾍﾟ^ｰｽｶﾞ ｱﾘﾏ^ｽ"};
    case WordFault::ReadingError: return {"読みカナに誤りがあります。", "ﾖﾐｶ^ﾅﾆ ｱﾔﾏ^ﾘｶﾞ ｱﾘﾏ^ｽ"};
    case WordFault::NoPartOfSpeech: return {"品詞を設定して下さい", "ﾋﾝｼｦ ｾｯﾃｰｼﾃ ｸﾀﾞｻ^ｲ"};
    case WordFault::NoConjugation: return {"活用を設定して下さい", "ｶﾂﾖｰｦ ｾｯﾃｰｼﾃ ｸﾀﾞｻ^ｲ"};
    case WordFault::MarkerOnPlainWord: return {"漢字を正しく設定してください。", "ｶﾝｼﾞｶﾞ ﾀﾀﾞｼｸ ｱﾘﾏｾ^ﾝ"};
    case WordFault::None: break;
    }
    return {"", ""};
}

}  // namespace kelm::speech
