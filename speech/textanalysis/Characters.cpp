// The character reader, its conversion tables, the key normaliser and the run measures.
#include "speech/textanalysis/Characters.h"

#include <array>
#include <cstring>
#include <span>

#include "platform/CodePage.h"

namespace kelm::speech {
namespace {

constexpr BYTE kVoiced = kHalfVoicedMark;
constexpr BYTE kSemiVoiced = kHalfSemiVoicedMark;

// The kana in JIS order: katakana from 83 40 (ァ; 83 7F is no code), hiragana from 82 9F
// (ぁ; up to ん, the 83rd). Each entry is the half-width byte and its mark; 0 where there
// is no half-width form.
struct HalfKana {
    BYTE base;
    BYTE mark;
};
constexpr HalfKana kKana[] = {
    {0xA7, 0}, {0xB1, 0}, {0xA8, 0}, {0xB2, 0}, {0xA9, 0}, {0xB3, 0},                                       // ァ ア ィ イ ゥ ウ
    {0xAA, 0}, {0xB4, 0}, {0xAB, 0}, {0xB5, 0}, {0xB6, 0}, {0xB6, kVoiced},                                 // ェ エ ォ オ カ ガ
    {0xB7, 0}, {0xB7, kVoiced}, {0xB8, 0}, {0xB8, kVoiced}, {0xB9, 0}, {0xB9, kVoiced},                     // キ ギ ク グ ケ ゲ
    {0xBA, 0}, {0xBA, kVoiced}, {0xBB, 0}, {0xBB, kVoiced}, {0xBC, 0}, {0xBC, kVoiced},                     // コ ゴ サ ザ シ ジ
    {0xBD, 0}, {0xBD, kVoiced}, {0xBE, 0}, {0xBE, kVoiced}, {0xBF, 0}, {0xBF, kVoiced},                     // ス ズ セ ゼ ソ ゾ
    {0xC0, 0}, {0xC0, kVoiced}, {0xC1, 0}, {0xC1, kVoiced}, {0xAF, 0}, {0xC2, 0},                           // タ ダ チ ヂ ッ ツ
    {0xC2, kVoiced}, {0xC3, 0}, {0xC3, kVoiced}, {0xC4, 0}, {0xC4, kVoiced}, {0xC5, 0},                     // ヅ テ デ ト ド ナ
    {0xC6, 0}, {0xC7, 0}, {0xC8, 0}, {0xC9, 0}, {0xCA, 0}, {0xCA, kVoiced},                                 // ニ ヌ ネ ノ ハ バ
    {0xCA, kSemiVoiced}, {0xCB, 0}, {0xCB, kVoiced}, {0xCB, kSemiVoiced}, {0xCC, 0}, {0xCC, kVoiced},       // パ ヒ ビ ピ フ ブ
    {0xCC, kSemiVoiced}, {0xCD, 0}, {0xCD, kVoiced}, {0xCD, kSemiVoiced}, {0xCE, 0}, {0xCE, kVoiced},       // プ ヘ ベ ペ ホ ボ
    {0xCE, kSemiVoiced}, {0xCF, 0}, {0xD0, 0}, {0xD1, 0}, {0xD2, 0}, {0xD3, 0},                             // ポ マ ミ ム メ モ
    {0xAC, 0}, {0xD4, 0}, {0xAD, 0}, {0xD5, 0}, {0xAE, 0}, {0xD6, 0},                                       // ャ ヤ ュ ユ ョ ヨ
    {0xD7, 0}, {0xD8, 0}, {0xD9, 0}, {0xDA, 0}, {0xDB, 0}, {0, 0},                                          // ラ リ ル レ ロ ヮ
    {0xDC, 0}, {0, 0}, {0, 0}, {0xA6, 0}, {0xDD, 0}, {0xB3, kVoiced},                                       // ワ ヰ ヱ ヲ ン ヴ
    {0, 0}, {0, 0},                                                                                         // ヵ ヶ
};
constexpr size_t kHiraganaCount = 83;  // ぁ .. ん
constexpr BYTE kKatakanaLead = 0x83;
constexpr BYTE kFirstKatakana = 0x40;
constexpr BYTE kLastKatakana = 0x96;
constexpr BYTE kNoTrail = 0x7F;  // never a second byte

// Full-width symbols (lead 0x81) with a half-width form, by second byte in ascending order;
// a zero ends the table.
struct SymbolHalf {
    BYTE second;
    BYTE half;
};
constexpr SymbolHalf kSymbols[] = {
    {0x40, ' '}, {0x41, 0xA4}, {0x42, 0xA1}, {0x43, ','}, {0x44, '.'}, {0x45, 0xA5}, {0x46, ':'},
    {0x47, ';'}, {0x48, '?'},  {0x49, '!'},  {0x4D, '`'}, {0x4F, '^'}, {0x51, '_'},  {0x5B, 0xB0},
    {0x5E, '/'}, {0x5F, '\\'}, {0x60, '~'},  {0x62, '|'}, {0x69, '('}, {0x6A, ')'},  {0x6D, '['},
    {0x6E, ']'}, {0x6F, '{'},  {0x70, '}'},  {0x75, 0xA2}, {0x76, 0xA3}, {0x7B, '+'}, {0x7C, '-'},
    {0x81, '='}, {0x83, '<'},  {0x84, '>'},  {0x90, '$'}, {0x93, '%'}, {0x94, '#'},  {0x95, '&'},
    {0x96, '*'}, {0x97, '@'},  {0, 0},
};
// ＇ and ＂ outside the symbols: NEC's selection of IBM's rows (EE FB, EE FC) and IBM's
// own (FA 56, FA 57), which the code page conversion writes.
constexpr BYTE kApostropheIbm[2] = {0xFA, 0x56};
constexpr BYTE kQuotationIbm[2] = {0xFA, 0x57};

// Half-width katakana and marks (A1 .. DF) to full-width, by single byte.
constexpr BYTE kHalfKanaFull[0xDF - 0xA1 + 1][2] = {
    {0x81, 0x42}, {0x81, 0x75}, {0x81, 0x76}, {0x81, 0x41}, {0x81, 0x45},  // ｡ ｢ ｣ ､ ･
    {0x83, 0x92}, {0x83, 0x40}, {0x83, 0x42}, {0x83, 0x44}, {0x83, 0x46},  // ｦ ｧ ｨ ｩ ｪ
    {0x83, 0x48}, {0x83, 0x83}, {0x83, 0x85}, {0x83, 0x87}, {0x83, 0x62},  // ｫ ｬ ｭ ｮ ｯ
    {0x81, 0x5B}, {0x83, 0x41}, {0x83, 0x43}, {0x83, 0x45}, {0x83, 0x47},  // ｰ ｱ ｲ ｳ ｴ
    {0x83, 0x49}, {0x83, 0x4A}, {0x83, 0x4C}, {0x83, 0x4E}, {0x83, 0x50},  // ｵ ｶ ｷ ｸ ｹ
    {0x83, 0x52}, {0x83, 0x54}, {0x83, 0x56}, {0x83, 0x58}, {0x83, 0x5A},  // ｺ ｻ ｼ ｽ ｾ
    {0x83, 0x5C}, {0x83, 0x5E}, {0x83, 0x60}, {0x83, 0x63}, {0x83, 0x65},  // ｿ ﾀ ﾁ ﾂ ﾃ
    {0x83, 0x67}, {0x83, 0x69}, {0x83, 0x6A}, {0x83, 0x6B}, {0x83, 0x6C},  // ﾄ ﾅ ﾆ ﾇ ﾈ
    {0x83, 0x6D}, {0x83, 0x6E}, {0x83, 0x71}, {0x83, 0x74}, {0x83, 0x77},  // ﾉ ﾊ ﾋ ﾌ ﾍ
    {0x83, 0x7A}, {0x83, 0x7D}, {0x83, 0x7E}, {0x83, 0x80}, {0x83, 0x81},  // ﾎ ﾏ ﾐ ﾑ ﾒ
    {0x83, 0x82}, {0x83, 0x84}, {0x83, 0x86}, {0x83, 0x88}, {0x83, 0x89},  // ﾓ ﾔ ﾕ ﾖ ﾗ
    {0x83, 0x8A}, {0x83, 0x8B}, {0x83, 0x8C}, {0x83, 0x8D}, {0x83, 0x8F},  // ﾘ ﾙ ﾚ ﾛ ﾜ
    {0x83, 0x93}, {0x81, 0x4A}, {0x81, 0x4B},                              // ﾝ ﾞ ﾟ
};
// The voiced (ｶﾞ .. ﾎﾞ, and ｳﾞ) and semi-voiced (ﾊﾟ .. ﾎﾟ) kana: the half-width base byte
// and the full-width kana it makes with its mark.
struct MarkedKana {
    BYTE base;
    BYTE full[2];
};
constexpr MarkedKana kVoicedKana[] = {
    {0xB6, {0x83, 0x4B}}, {0xB7, {0x83, 0x4D}}, {0xB8, {0x83, 0x4F}}, {0xB9, {0x83, 0x51}}, {0xBA, {0x83, 0x53}},  // ｶﾞ .. ｺﾞ
    {0xBB, {0x83, 0x55}}, {0xBC, {0x83, 0x57}}, {0xBD, {0x83, 0x59}}, {0xBE, {0x83, 0x5B}}, {0xBF, {0x83, 0x5D}},  // ｻﾞ .. ｿﾞ
    {0xC0, {0x83, 0x5F}}, {0xC1, {0x83, 0x61}}, {0xC2, {0x83, 0x64}}, {0xC3, {0x83, 0x66}}, {0xC4, {0x83, 0x68}},  // ﾀﾞ .. ﾄﾞ
    {0xCA, {0x83, 0x6F}}, {0xCB, {0x83, 0x72}}, {0xCC, {0x83, 0x75}}, {0xCD, {0x83, 0x78}}, {0xCE, {0x83, 0x7B}},  // ﾊﾞ .. ﾎﾞ
    {0xB3, {0x83, 0x94}},                                                                                        // ｳﾞ
};
constexpr MarkedKana kSemiVoicedKana[] = {
    {0xCA, {0x83, 0x70}}, {0xCB, {0x83, 0x73}}, {0xCC, {0x83, 0x76}}, {0xCD, {0x83, 0x79}}, {0xCE, {0x83, 0x7C}},  // ﾊﾟ .. ﾎﾟ
};

constexpr BYTE kFullSpace[2] = {0x81, 0x40};

// The full-width character of every single byte (rule 4 of Characters.h), built once at
// compile time from the runs of full-width ASCII and the half-width kana table.
constexpr std::array<std::array<BYTE, 2>, 256> MakeFullWidthTable()
{
    std::array<std::array<BYTE, 2>, 256> table{};
    for (auto& entry : table) entry = {kFullSpace[0], kFullSpace[1]};
    // The second bytes (lead 0x81) of full-width "!" .. "/", ":" .. "@", "[" .. "`" and
    // "{" .. "~"; 0 where another row holds the character.
    constexpr BYTE kPunctuation[] = {0x49, 0x00, 0x94, 0x90, 0x93, 0x95, 0x00, 0x69, 0x6A, 0x96, 0x7B, 0x43, 0x7C, 0x44, 0x5E};
    constexpr BYTE kColonToAt[] = {0x46, 0x47, 0x83, 0x81, 0x84, 0x48, 0x97};
    constexpr BYTE kBrackets[] = {0x6D, 0x5F, 0x6E, 0x4F, 0x51, 0x4D};
    constexpr BYTE kBraces[] = {0x6F, 0x62, 0x70, 0x60};
    for (int i = 0; i < 15; ++i) table['!' + i] = {0x81, kPunctuation[i]};
    for (int i = 0; i < 7; ++i) table[':' + i] = {0x81, kColonToAt[i]};
    for (int i = 0; i < 6; ++i) table['[' + i] = {0x81, kBrackets[i]};
    for (int i = 0; i < 4; ++i) table['{' + i] = {0x81, kBraces[i]};
    table['\''] = {kApostropheIbm[0], kApostropheIbm[1]};
    table['"'] = {kQuotationIbm[0], kQuotationIbm[1]};
    for (int i = 0; i < 10; ++i) table['0' + i] = {0x82, static_cast<BYTE>(0x4F + i)};
    for (int i = 0; i < 26; ++i) {
        table['A' + i] = {0x82, static_cast<BYTE>(0x60 + i)};
        table['a' + i] = {0x82, static_cast<BYTE>(0x81 + i)};
    }
    for (int b = 0xA1; b <= 0xDF; ++b) table[b] = {kHalfKanaFull[b - 0xA1][0], kHalfKanaFull[b - 0xA1][1]};
    return table;
}
constexpr std::array<std::array<BYTE, 2>, 256> kFullWidthOfByte = MakeFullWidthTable();
static_assert(kFullWidthOfByte['\\'][1] == 0x5F && kFullWidthOfByte['~'][1] == 0x60);  // ＼ and ～, not ￥ and ￣

bool IsLead(BYTE b) noexcept { return IsDBCSLeadByte(b) != FALSE; }
bool IsHalfKana(BYTE b) noexcept { return b >= 0xA1 && b <= 0xDF; }
bool IsAsciiLetter(BYTE b) noexcept { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }
bool IsAsciiDigit(BYTE b) noexcept { return b >= '0' && b <= '9'; }
bool IsFullUpper(BYTE lead, BYTE second) noexcept { return lead == 0x82 && second >= 0x60 && second <= 0x79; }
bool IsFullLower(BYTE lead, BYTE second) noexcept { return lead == 0x82 && second >= 0x81 && second <= 0x9A; }

// Bytes of the character at `at` under rule (1), 0 at the end (or a NUL).
int CharBytes(const BYTE* text, int length, int at) noexcept
{
    if (at >= length || text[at] == 0) return 0;
    return (IsLead(text[at]) && at + 1 < length && text[at + 1] != 0) ? 2 : 1;
}

int ClassOfPair(BYTE lead, BYTE second) noexcept
{
    if (lead == 0x81) return second == 0x40 ? kCharSpace : kCharSymbol;
    if (lead == 0x82) {
        if (IsHiraganaCode(lead, second)) return kCharHiragana;
        if (second >= 0x4F && second <= 0x58) return kCharDigit;
        if (IsFullUpper(lead, second) || IsFullLower(lead, second)) return kCharLatin;
        return kCharOther;  // no code
    }
    if (lead == kKatakanaLead) {
        return (second >= kFirstKatakana && second <= kLastKatakana && second != kNoTrail) ? kCharKatakana : kCharGreekCyrillic;
    }
    if (lead == 0x84) return kCharGreekCyrillic;
    return kCharOther;
}

// Writes the half-width form of a double-byte character; its length, 0 for none.
int HalfOfPair(BYTE lead, BYTE second, char* half) noexcept
{
    const auto kana = [&](size_t index) {
        if (kKana[index].base == 0) return 0;
        half[0] = static_cast<char>(kKana[index].base);
        if (kKana[index].mark == 0) return 1;
        half[1] = static_cast<char>(kKana[index].mark);
        return 2;
    };
    switch (ClassOfPair(lead, second)) {
    case kCharSpace:
    case kCharSymbol:
        for (const SymbolHalf* symbol = kSymbols; symbol->second != 0 && symbol->second <= second; ++symbol) {
            if (symbol->second == second) {
                half[0] = static_cast<char>(symbol->half);
                return 1;
            }
        }
        return 0;
    case kCharHiragana:
        return kana(static_cast<size_t>(second - 0x9F));
    case kCharKatakana:
        return kana(static_cast<size_t>(second - kFirstKatakana - (second > kNoTrail ? 1 : 0)));
    case kCharDigit:
        half[0] = static_cast<char>('0' + second - 0x4F);
        return 1;
    case kCharLatin:
        half[0] = static_cast<char>(IsFullUpper(lead, second) ? 'A' + second - 0x60 : 'a' + second - 0x81);
        return 1;
    default:
        if ((lead == 0xEE && second == 0xFB) || (lead == kApostropheIbm[0] && second == kApostropheIbm[1])) half[0] = '\'';
        else if ((lead == 0xEE && second == 0xFC) || (lead == kQuotationIbm[0] && second == kQuotationIbm[1])) half[0] = '"';
        else return 0;
        return 1;
    }
}

static_assert(sizeof kKana / sizeof kKana[0] == kLastKatakana - kFirstKatakana);  // 0x40 .. 0x96 less 0x7F
static_assert(kHiraganaCount == 0xF1 - 0x9F + 1);

}  // namespace

int ReadCharacter(const char* text, int length, int* charClass, char* halfWidth, int* bytesTaken) noexcept
{
    const BYTE* bytes = reinterpret_cast<const BYTE*>(text);
    std::memset(halfWidth, 0, kHalfWidthBytesMax);
    int cls = kCharSingleByte;
    int halfBytes = 0;
    const int taken = length > 0 ? CharBytes(bytes, length, 0) : 0;
    if (taken == 0) {  // the end: one byte, nothing to give
        *charClass = kCharSingleByte;
        if (bytesTaken) *bytesTaken = 1;
        return 1;
    }
    if (taken == 2) {
        cls = ClassOfPair(bytes[0], bytes[1]);
        halfBytes = HalfOfPair(bytes[0], bytes[1], halfWidth);
    } else if (bytes[0] == ' ') {
        cls = kCharSpace;
        halfWidth[0] = ' ';
        halfBytes = 1;
    } else if (bytes[0] < 0x80 || IsHalfKana(bytes[0])) {
        halfWidth[0] = text[0];
        halfBytes = 1;
    }
    *charClass = cls;
    if (bytesTaken) *bytesTaken = taken;
    return halfBytes > 0 ? taken : -1;
}

void FullWidthOfByte(BYTE single, char fullWidth[2]) noexcept
{
    fullWidth[0] = static_cast<char>(kFullWidthOfByte[single][0]);
    fullWidth[1] = static_cast<char>(kFullWidthOfByte[single][1]);
}

int NormalizeKey(const char* text, int length, char* out, int* outLength, bool keepCase) noexcept
{
    const BYTE* bytes = reinterpret_cast<const BYTE*>(text);
    int at = 0;
    int written = 0;
    const auto fits = [&](int more) { return written + more <= static_cast<int>(kKeyBytesMax); };
    while (true) {
        const int taken = CharBytes(bytes, length, at);
        if (taken == 0) break;
        char full[2];
        int fullBytes = 2;
        int consumed = taken;
        const BYTE first = bytes[at];
        if (taken == 2) {
            BYTE second = bytes[at + 1];
            if (!keepCase && IsFullLower(first, second)) second = static_cast<BYTE>(0x60 + second - 0x81);
            full[0] = static_cast<char>(first);
            full[1] = static_cast<char>(second);
        } else if (first == ' ') {
            full[0] = ' ';
            fullBytes = 1;
        } else {
            BYTE single = first;
            if (!keepCase && single >= 'a' && single <= 'z') single = static_cast<BYTE>(single - 'a' + 'A');
            FullWidthOfByte(single, full);
            const int next = CharBytes(bytes, length, at + 1);
            if (next == 1 && (bytes[at + 1] == kHalfVoicedMark || bytes[at + 1] == kHalfSemiVoicedMark)) {
                const bool voiced = bytes[at + 1] == kHalfVoicedMark;
                for (const MarkedKana& kana : voiced ? std::span<const MarkedKana>(kVoicedKana) : std::span<const MarkedKana>(kSemiVoicedKana)) {
                    if (kana.base == first) {
                        full[0] = static_cast<char>(kana.full[0]);
                        full[1] = static_cast<char>(kana.full[1]);
                        consumed = 2;
                    }
                }
            }
        }
        if (!fits(fullBytes)) break;
        std::memcpy(out + written, full, static_cast<size_t>(fullBytes));
        written += fullBytes;
        at += consumed;
    }
    // A key stopped before a space takes the space with it.
    if (written > 2) {
        const int taken = CharBytes(bytes, length, at);
        if ((taken == 1 && bytes[at] == ' ') || (taken == 2 && bytes[at] == kFullSpace[0] && bytes[at + 1] == kFullSpace[1])) at += taken;
    }
    out[written] = '\0';
    if (outLength) *outLength = written;
    return at;
}

int NormalizeKey(const char* text, char* out, bool keepCase) noexcept
{
    return NormalizeKey(text, static_cast<int>(std::strlen(text)), out, nullptr, keepCase);
}

int ToHalfWidthText(std::string_view text, std::string& out)
{
    int missing = 0;
    for (size_t at = 0; at < text.size() && text[at] != '\0';) {
        int cls = 0;
        int taken = 0;
        char half[kHalfWidthBytesMax];
        const int result = ReadCharacter(text.data() + at, static_cast<int>(text.size() - at), &cls, half, &taken);
        if (result < 0 || cls == kCharGreekCyrillic || cls == kCharOther) missing = 1;
        out += half;
        at += static_cast<size_t>(taken);
    }
    return missing;
}

int SameClassRun(const char* text, int length) noexcept
{
    const BYTE* bytes = reinterpret_cast<const BYTE*>(text);
    const int first = CharBytes(bytes, length, 0);
    if (first == 0) return 0;
    if (first == 1) {
        // The kind of the first byte: half-width katakana (from ｦ; ｡｢｣､･ are punctuation),
        // ASCII digits, or other ASCII symbols; a letter stands alone.
        enum class Kind { None, Kana, Digit, Symbol };
        const auto kindOf = [](BYTE c) {
            if (c >= 0xA6 && c <= 0xDF) return Kind::Kana;
            if (IsAsciiDigit(c)) return Kind::Digit;
            if (c > ' ' && c < 0x7F && !IsAsciiLetter(c)) return Kind::Symbol;
            return Kind::None;
        };
        if (IsAsciiLetter(bytes[0])) return 1;
        const Kind kind = kindOf(bytes[0]);
        if (kind == Kind::None) return 0;
        int at = 0;
        while (CharBytes(bytes, length, at) == 1 && kindOf(bytes[at]) == kind) ++at;
        return at;
    }
    const int cls = ClassOfPair(bytes[0], bytes[1]);
    if (cls == kCharLatin) return 2;
    if (cls != kCharKatakana && cls != kCharDigit) return 0;
    int at = 0;
    while (CharBytes(bytes, length, at) == 2) {
        const int next = ClassOfPair(bytes[at], bytes[at + 1]);
        const bool prolonged = cls == kCharKatakana && at > 0 && bytes[at] == 0x81 && bytes[at + 1] == 0x5B;  // ー
        if (next != cls && !prolonged) break;
        at += 2;
    }
    return at;
}

int AlnumRun(const char* text, int length, bool* halfOrLower) noexcept
{
    const BYTE* bytes = reinterpret_cast<const BYTE*>(text);
    bool seen = false;
    int at = 0;
    for (int taken; (taken = CharBytes(bytes, length, at)) != 0; at += taken) {
        if (taken == 1) {
            if (bytes[at] <= ' ' || bytes[at] == ',') break;
            if (IsAsciiLetter(bytes[at])) seen = true;
            continue;
        }
        const int cls = ClassOfPair(bytes[at], bytes[at + 1]);
        if (cls != kCharSymbol && cls != kCharDigit && cls != kCharLatin) break;
        if (IsFullLower(bytes[at], bytes[at + 1])) seen = true;
    }
    if (halfOrLower) *halfOrLower = seen;
    return at;
}

int LatinRun(const char* text, int length, int* letters) noexcept
{
    const BYTE* bytes = reinterpret_cast<const BYTE*>(text);
    int at = 0;
    int count = 0;
    for (int taken; (taken = CharBytes(bytes, length, at)) != 0; at += taken, ++count) {
        const bool letter = taken == 1 ? IsAsciiLetter(bytes[at]) : ClassOfPair(bytes[at], bytes[at + 1]) == kCharLatin;
        if (!letter) break;
    }
    if (letters) *letters = count;
    return at;
}

int CharBoundary(const char* text, int length, int position) noexcept
{
    const BYTE* bytes = reinterpret_cast<const BYTE*>(text);
    if (position < 0) return 0;
    for (int at = 0, taken; (taken = CharBytes(bytes, length, at)) != 0; at += taken) {
        if (position == at) return taken;
        if (position < at + taken) return 3;
    }
    return 0;
}

}  // namespace kelm::speech
