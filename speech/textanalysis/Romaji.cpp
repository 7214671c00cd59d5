// Romaji syllable tables, the strict and loose syllable readers and the word test.
#include "speech/textanalysis/Romaji.h"

#include <array>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "platform/WinTypes.h"
#include "speech/textanalysis/Characters.h"

namespace kelm::speech {
namespace {

std::atomic<int> romajiMode{0};
std::atomic<int> romajiMinimum{3};

struct Syllable {
    const char* letters;
    const char* kana;  // half-width katakana (CP932)
};

constexpr Syllable kVowels[] = {
    {"-", "\xB0"}, {"A", "\xB1"}, {"I", "\xB2"}, {"U", "\xB3"}, {"E", "\xB4"}, {"O", "\xB5"},  // -ｰ Aｱ Iｲ Uｳ Eｴ Oｵ
};
constexpr Syllable kTwoToOne[] = {
    {"KA", "\xB6"}, {"KI", "\xB7"}, {"KU", "\xB8"}, {"KE", "\xB9"}, {"KO", "\xBA"}, {"QU", "\xB8"},  // KAｶ KIｷ KUｸ KEｹ KOｺ QUｸ
    {"SA", "\xBB"}, {"SI", "\xBC"}, {"SU", "\xBD"}, {"SE", "\xBE"}, {"SO", "\xBF"}, {"TA", "\xC0"},  // SAｻ SIｼ SUｽ SEｾ SOｿ TAﾀ
    {"TI", "\xC1"}, {"TU", "\xC2"}, {"TE", "\xC3"}, {"TO", "\xC4"}, {"NA", "\xC5"}, {"NI", "\xC6"},  // TIﾁ TUﾂ TEﾃ TOﾄ NAﾅ NIﾆ
    {"NU", "\xC7"}, {"NE", "\xC8"}, {"NO", "\xC9"}, {"HA", "\xCA"}, {"HI", "\xCB"}, {"HU", "\xCC"},  // NUﾇ NEﾈ NOﾉ HAﾊ HIﾋ HUﾌ
    {"HE", "\xCD"}, {"HO", "\xCE"}, {"FU", "\xCC"}, {"MA", "\xCF"}, {"MI", "\xD0"}, {"MU", "\xD1"},  // HEﾍ HOﾎ FUﾌ MAﾏ MIﾐ MUﾑ
    {"ME", "\xD2"}, {"MO", "\xD3"}, {"YA", "\xD4"}, {"YU", "\xD5"}, {"YO", "\xD6"}, {"RA", "\xD7"},  // MEﾒ MOﾓ YAﾔ YUﾕ YOﾖ RAﾗ
    {"RI", "\xD8"}, {"RU", "\xD9"}, {"RE", "\xDA"}, {"RO", "\xDB"}, {"LA", "\xD7"}, {"LI", "\xD8"},  // RIﾘ RUﾙ REﾚ ROﾛ LAﾗ LIﾘ
    {"LU", "\xD9"}, {"LE", "\xDA"}, {"LO", "\xDB"}, {"WA", "\xDC"}, {"WU", "\xB3"}, {"WO", "\xA6"},  // LUﾙ LEﾚ LOﾛ WAﾜ WUｳ WOｦ
    {"CA", "\xB6"}, {"CI", "\xB7"}, {"CU", "\xB8"}, {"CE", "\xBE"}, {"CO", "\xBA"},  // CAｶ CIｷ CUｸ CEｾ COｺ
};
constexpr Syllable kTwoToTwo[] = {
    {"GA", "\xB6\xDE"}, {"GI", "\xB7\xDE"}, {"GU", "\xB8\xDE"}, {"GE", "\xB9\xDE"}, {"GO", "\xBA\xDE"}, {"ZA", "\xBB\xDE"},  // GAｶﾞ GIｷﾞ GUｸﾞ GEｹﾞ GOｺﾞ ZAｻﾞ
    {"ZI", "\xBC\xDE"}, {"ZU", "\xBD\xDE"}, {"ZE", "\xBE\xDE"}, {"ZO", "\xBF\xDE"}, {"JI", "\xBC\xDE"}, {"DA", "\xC0\xDE"},  // ZIｼﾞ ZUｽﾞ ZEｾﾞ ZOｿﾞ JIｼﾞ DAﾀﾞ
    {"DI", "\xC1\xDE"}, {"DU", "\xC2\xDE"}, {"DE", "\xC3\xDE"}, {"DO", "\xC4\xDE"}, {"BA", "\xCA\xDE"}, {"BI", "\xCB\xDE"},  // DIﾁﾞ DUﾂﾞ DEﾃﾞ DOﾄﾞ BAﾊﾞ BIﾋﾞ
    {"BU", "\xCC\xDE"}, {"BE", "\xCD\xDE"}, {"BO", "\xCE\xDE"}, {"PA", "\xCA\xDF"}, {"PI", "\xCB\xDF"}, {"PU", "\xCC\xDF"},  // BUﾌﾞ BEﾍﾞ BOﾎﾞ PAﾊﾟ PIﾋﾟ PUﾌﾟ
    {"PE", "\xCD\xDF"}, {"PO", "\xCE\xDF"}, {"FA", "\xCC\xA7"}, {"FI", "\xCC\xA8"}, {"FE", "\xCC\xAA"}, {"FO", "\xCC\xAB"},  // PEﾍﾟ POﾎﾟ FAﾌｧ FIﾌｨ FEﾌｪ FOﾌｫ
    {"VU", "\xB3\xDE"}, {"WI", "\xB3\xA8"}, {"WE", "\xB3\xAA"},  // VUｳﾞ WIｳｨ WEｳｪ
};
constexpr Syllable kTwoToThree[] = {
    {"VA", "\xB3\xDE\xA7"}, {"VI", "\xB3\xDE\xA8"}, {"VE", "\xB3\xDE\xAA"}, {"VO", "\xB3\xDE\xAB"}, {"JA", "\xBC\xDE\xAC"}, {"JU", "\xBC\xDE\xAD"},  // VAｳﾞｧ VIｳﾞｨ VEｳﾞｪ VOｳﾞｫ JAｼﾞｬ JUｼﾞｭ
    {"JE", "\xBC\xDE\xAA"}, {"JO", "\xBC\xDE\xAE"},  // JEｼﾞｪ JOｼﾞｮ
};
constexpr Syllable kThreeToOne[] = {
    {"SHI", "\xBC"}, {"CHI", "\xC1"}, {"TSU", "\xC2"},  // SHIｼ CHIﾁ TSUﾂ
};
constexpr Syllable kThreeToTwo[] = {
    {"KYA", "\xB7\xAC"}, {"KYI", "\xB7\xA8"}, {"KYU", "\xB7\xAD"}, {"KYE", "\xB7\xAA"}, {"KYO", "\xB7\xAE"}, {"SYA", "\xBC\xAC"},  // KYAｷｬ KYIｷｨ KYUｷｭ KYEｷｪ KYOｷｮ SYAｼｬ
    {"SYI", "\xBC\xA8"}, {"SYU", "\xBC\xAD"}, {"SYE", "\xBC\xAA"}, {"SYO", "\xBC\xAE"}, {"SHA", "\xBC\xAC"}, {"SHU", "\xBC\xAD"},  // SYIｼｨ SYUｼｭ SYEｼｪ SYOｼｮ SHAｼｬ SHUｼｭ
    {"SHE", "\xBC\xAA"}, {"SHO", "\xBC\xAE"}, {"TYA", "\xC1\xAC"}, {"TYI", "\xC3\xA8"}, {"TYU", "\xC1\xAD"}, {"TYE", "\xC1\xAA"},  // SHEｼｪ SHOｼｮ TYAﾁｬ TYIﾃｨ TYUﾁｭ TYEﾁｪ
    {"TYO", "\xC1\xAE"}, {"CHA", "\xC1\xAC"}, {"CHU", "\xC1\xAD"}, {"CHE", "\xC1\xAA"}, {"CHO", "\xC1\xAE"}, {"CYA", "\xC1\xAC"},  // TYOﾁｮ CHAﾁｬ CHUﾁｭ CHEﾁｪ CHOﾁｮ CYAﾁｬ
    {"CYI", "\xC1\xA8"}, {"CYU", "\xC1\xAD"}, {"CYE", "\xC1\xAA"}, {"CYO", "\xC1\xAE"}, {"NYA", "\xC6\xAC"}, {"NYI", "\xC6\xA8"},  // CYIﾁｨ CYUﾁｭ CYEﾁｪ CYOﾁｮ NYAﾆｬ NYIﾆｨ
    {"NYU", "\xC6\xAD"}, {"NYE", "\xC6\xAA"}, {"NYO", "\xC6\xAE"}, {"HYA", "\xCB\xAC"}, {"HYI", "\xCB\xA8"}, {"HYU", "\xCB\xAD"},  // NYUﾆｭ NYEﾆｪ NYOﾆｮ HYAﾋｬ HYIﾋｨ HYUﾋｭ
    {"HYE", "\xCB\xAA"}, {"HYO", "\xCB\xAE"}, {"FYA", "\xCC\xA7"}, {"FYI", "\xCC\xA8"}, {"FYU", "\xCC\xAD"}, {"FYE", "\xCC\xAA"},  // HYEﾋｪ HYOﾋｮ FYAﾌｧ FYIﾌｨ FYUﾌｭ FYEﾌｪ
    {"FYO", "\xCC\xAB"}, {"MYA", "\xD0\xAC"}, {"MYI", "\xD0\xA8"}, {"MYU", "\xD0\xAD"}, {"MYE", "\xD0\xAA"}, {"MYO", "\xD0\xAE"},  // FYOﾌｫ MYAﾐｬ MYIﾐｨ MYUﾐｭ MYEﾐｪ MYOﾐｮ
    {"RYA", "\xD8\xAC"}, {"RYI", "\xD8\xA8"}, {"RYU", "\xD8\xAD"}, {"RYE", "\xD8\xAA"}, {"RYO", "\xD8\xAE"}, {"LYA", "\xD8\xAC"},  // RYAﾘｬ RYIﾘｨ RYUﾘｭ RYEﾘｪ RYOﾘｮ LYAﾘｬ
    {"LYI", "\xD8\xA8"}, {"LYU", "\xD8\xAD"}, {"LYE", "\xD8\xAA"}, {"LYO", "\xD8\xAE"},  // LYIﾘｨ LYUﾘｭ LYEﾘｪ LYOﾘｮ
};
constexpr Syllable kThreeToThree[] = {
    {"GYA", "\xB7\xDE\xAC"}, {"GYI", "\xB7\xDE\xA8"}, {"GYU", "\xB7\xDE\xAD"}, {"GYE", "\xB7\xDE\xAA"}, {"GYO", "\xB7\xDE\xAE"}, {"ZYA", "\xBC\xDE\xAC"},  // GYAｷﾞｬ GYIｷﾞｨ GYUｷﾞｭ GYEｷﾞｪ GYOｷﾞｮ ZYAｼﾞｬ
    {"ZYI", "\xBC\xDE\xA8"}, {"ZYU", "\xBC\xDE\xAD"}, {"ZYE", "\xBC\xDE\xAA"}, {"ZYO", "\xBC\xDE\xAE"}, {"JYA", "\xBC\xDE\xAC"}, {"JYI", "\xBC\xDE\xA8"},  // ZYIｼﾞｨ ZYUｼﾞｭ ZYEｼﾞｪ ZYOｼﾞｮ JYAｼﾞｬ JYIｼﾞｨ
    {"JYU", "\xBC\xDE\xAD"}, {"JYE", "\xBC\xDE\xAA"}, {"JYO", "\xBC\xDE\xAE"}, {"DYA", "\xC3\xDE\xAC"}, {"DYI", "\xC3\xDE\xA8"}, {"DYU", "\xC3\xDE\xAD"},  // JYUｼﾞｭ JYEｼﾞｪ JYOｼﾞｮ DYAﾃﾞｬ DYIﾃﾞｨ DYUﾃﾞｭ
    {"DYE", "\xC3\xDE\xAA"}, {"DYO", "\xC3\xDE\xAE"}, {"BYA", "\xCB\xDE\xAC"}, {"BYI", "\xCB\xDE\xA8"}, {"BYU", "\xCB\xDE\xAD"}, {"BYE", "\xCB\xDE\xAA"},  // DYEﾃﾞｪ DYOﾃﾞｮ BYAﾋﾞｬ BYIﾋﾞｨ BYUﾋﾞｭ BYEﾋﾞｪ
    {"BYO", "\xCB\xDE\xAE"}, {"PYA", "\xCB\xDF\xAC"}, {"PYI", "\xCB\xDF\xA8"}, {"PYU", "\xCB\xDF\xAD"}, {"PYE", "\xCB\xDF\xAA"}, {"PYO", "\xCB\xDF\xAE"},  // BYOﾋﾞｮ PYAﾋﾟｬ PYIﾋﾟｨ PYUﾋﾟｭ PYEﾋﾟｪ PYOﾋﾟｮ
};

// The loose reader's kana for a consonant standing alone; F, H, J and X have none.
constexpr Syllable kLoneConsonants[] = {
    {"B", "\xCC\xDE"}, {"V", "\xCC\xDE"}, {"C", "\xB8"}, {"K", "\xB8"}, {"Q", "\xB8"}, {"D", "\xC4\xDE"},  // Bﾌﾞ Vﾌﾞ Cｸ Kｸ Qｸ Dﾄﾞ
    {"G", "\xB8\xDF"}, {"L", "\xD9"}, {"M", "\xD1"}, {"N", "\xDD"}, {"P", "\xCC\xDF"}, {"R", "\xB0"},       // Gｸﾟ Lﾙ Mﾑ Nﾝ Pﾌﾟ Rｰ
    {"S", "\xBD"}, {"T", "\xC4"}, {"W", "\xB3"}, {"Y", "\xB2"}, {"Z", "\xBD\xDE"},                          // Sｽ Tﾄ Wｳ Yｲ Zｽﾞ
};

constexpr char kSmallTsu[] = "\xAF";  // ｯ
constexpr char kSyllabicN[] = "\xDD";  // ﾝ
constexpr char kTsu[] = "\xC2";        // ﾂ
constexpr std::string_view kKeptAtTheEnd = "?.,:/<_ ";

char Upper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsLetter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsVowel(char c) noexcept { return std::string_view("AIUEO").find(Upper(c)) != std::string_view::npos; }
bool IsConsonant(char c) noexcept { return IsLetter(c) && !IsVowel(c); }
bool At(const char* text, int length, int index) noexcept { return index < length && text[index] != '\0'; }

// The one-letter rows of a table by their letter (upper case), the first row first: every
// syllable asks for the vowels and the lone consonants.
class OneLetter {
public:
    explicit OneLetter(std::span<const Syllable> table) noexcept
    {
        for (const Syllable& syllable : table) {
            const char*& kana = m_kana[static_cast<BYTE>(syllable.letters[0])];
            if (syllable.letters[0] != '\0' && syllable.letters[1] == '\0' && !kana) kana = syllable.kana;
        }
    }
    const char* operator()(char letter) const noexcept { return m_kana[static_cast<BYTE>(Upper(letter))]; }

private:
    std::array<const char*, 256> m_kana{};
};

// The syllables of two and three letters by their first two letters (upper case), each
// list in table order, so the first row of the first table that has it is found. Every
// word of Latin letters asks them at each of its syllables.
class SyllablesByTwo {
public:
    SyllablesByTwo()
    {
        for (const std::span<const Syllable> table : {std::span<const Syllable>(kTwoToOne), std::span<const Syllable>(kTwoToTwo),
                                                      std::span<const Syllable>(kTwoToThree)}) {
            for (const Syllable& syllable : table) {
                const char*& pair = m_pairs[IndexOf(syllable.letters[0], syllable.letters[1])];
                if (!pair) pair = syllable.kana;
            }
        }
        for (const std::span<const Syllable> table : {std::span<const Syllable>(kThreeToOne), std::span<const Syllable>(kThreeToTwo),
                                                      std::span<const Syllable>(kThreeToThree)}) {
            for (const Syllable& syllable : table) m_triples[IndexOf(syllable.letters[0], syllable.letters[1])].push_back(syllable);
        }
    }

    const char* Pair(const char* text) const noexcept
    {
        const int index = LetterIndex(text[0], text[1]);
        return index < 0 ? nullptr : m_pairs[static_cast<size_t>(index)];
    }

    const char* Triple(const char* text) const noexcept
    {
        const int index = LetterIndex(text[0], text[1]);
        if (index < 0) return nullptr;
        const char third = Upper(text[2]);
        for (const Syllable& syllable : m_triples[static_cast<size_t>(index)]) {
            if (syllable.letters[2] == third) return syllable.kana;
        }
        return nullptr;
    }

private:
    static constexpr size_t kLetters = 26;
    static size_t IndexOf(char first, char second) noexcept
    {
        return static_cast<size_t>(first - 'A') * kLetters + static_cast<size_t>(second - 'A');
    }
    // Of two characters as upper-case letters; -1 when either is not a letter.
    static int LetterIndex(char first, char second) noexcept
    {
        const char a = Upper(first);
        const char b = Upper(second);
        if (a < 'A' || a > 'Z' || b < 'A' || b > 'Z') return -1;
        return static_cast<int>(IndexOf(a, b));
    }

    std::array<const char*, kLetters * kLetters> m_pairs{};
    std::array<std::vector<Syllable>, kLetters * kLetters> m_triples;
};

const SyllablesByTwo& Syllables()
{
    static const SyllablesByTwo syllables;
    return syllables;
}

const char* FindPair(const char* text) noexcept { return Syllables().Pair(text); }
const char* FindTriple(const char* text) noexcept { return Syllables().Triple(text); }

// True when no letter follows the character at `index`.
bool IsLastLetter(const char* text, int length, int index) noexcept
{
    for (int i = index + 1; At(text, length, i); ++i) {
        if (IsLetter(text[i])) return false;
    }
    return true;
}

int Take(std::string& out, int* letters, const char* kana, int count)
{
    out += kana;
    *letters = count;
    return 1;
}

}  // namespace

void SetRomajiMode(int mode) noexcept { romajiMode = mode; }
int GetRomajiMode() noexcept { return romajiMode; }
void SetRomajiMinimum(int letters) noexcept { romajiMinimum = letters; }
int GetRomajiMinimum() noexcept { return romajiMinimum; }

int RomajiSyllable(const char* text, int length, std::string& out, int* letters, bool loose)
{
    *letters = 0;
    if (!At(text, length, 0)) return 0;
    const char first = text[0];
    static const OneLetter vowels(kVowels);
    static const OneLetter loneConsonants(kLoneConsonants);
    if (const char* vowel = vowels(first)) return Take(out, letters, vowel, 1);
    if (!IsLetter(first)) return -1;
    const char* lone = loneConsonants(first);
    if (loose && IsLastLetter(text, length, 0)) return lone ? Take(out, letters, lone, 1) : -1;
    if (!At(text, length, 1)) return -1;
    const char c = Upper(first);
    const char second = Upper(text[1]);
    if (c == 'N' && second == 'N') return Take(out, letters, kSyllabicN, 2);
    if (c == second) {  // a doubled consonant: "ｯ", then the syllable of the second one
        out += kSmallTsu;
        if (!loose && !At(text, length, 2)) return 0;
        int rest = 0;
        const int result = RomajiSyllable(text + 1, length - 1, out, &rest, loose);
        if (result == 1) *letters = 1 + rest;
        return result;
    }
    if (loose && c == 'T' && second == 'S' && IsLastLetter(text, length, 1)) return Take(out, letters, kTsu, 2);
    const bool beforeConsonant = IsConsonant(second) && second != 'Y';
    if (loose && c == 'M' && beforeConsonant) return Take(out, letters, kSyllabicN, 1);
    if (const char* kana = FindPair(text)) return Take(out, letters, kana, 2);
    if (c == 'N' && beforeConsonant) return Take(out, letters, kSyllabicN, 1);
    if (At(text, length, 2)) {
        if (const char* kana = FindTriple(text)) return Take(out, letters, kana, 3);
    } else if (!loose) {
        return -1;
    }
    if (c == 'N') return Take(out, letters, kSyllabicN, 1);
    return loose && lone ? Take(out, letters, lone, 1) : -1;
}

int RomajiConvert(const char* text, int length, std::string& out, bool loose)
{
    for (int at = 0; At(text, length, at);) {
        int letters = 0;
        const int result = RomajiSyllable(text + at, length - at, out, &letters, loose);
        if (result == 1) {
            at += letters;
            continue;
        }
        if (result == 0) return 1;
        const BYTE b = static_cast<BYTE>(text[at]);
        if (IsLetter(text[at]) || (b >= '0' && b <= '9') || b > 0xA5) return 0;
        if (!At(text, length, at + 1)) {
            out += kKeptAtTheEnd.find(text[at]) != std::string_view::npos ? text[at] : ' ';
            return 1;
        }
        ++at;
    }
    return 1;
}

int RomajiReading(const char* word, int length, char* out, int outCapacity, int mode)
{
    std::string half;
    int letters = 0;
    int vowels = 0;
    for (int at = 0; At(word, length, at);) {
        int charClass = 0;
        int taken = 1;
        char form[kHalfWidthBytesMax];
        if (ReadCharacter(word + at, length - at, &charClass, form, &taken) < 0) return 0;
        half += form;
        at += taken;
    }
    for (const char c : half) {
        if (IsLetter(c)) ++letters;
        if (IsVowel(c) || c == '-') ++vowels;
    }
    if (vowels == 0) return 0;
    std::string reading;
    const int halfLength = static_cast<int>(half.size());
    if (!RomajiConvert(half.data(), halfLength, reading, false)) {
        if (mode == 0 || (letters < 7 && letters / 2 > vowels)) return 0;
        reading.clear();
        if (!RomajiConvert(half.data(), halfLength, reading, true)) return 0;
    }
    if (reading.empty() || reading.starts_with(kSyllabicN) || reading.starts_with(kSmallTsu) || reading.ends_with(kSmallTsu)) return 0;
    if (reading.size() + 1 > static_cast<size_t>(outCapacity)) return 0;
    std::memcpy(out, reading.c_str(), reading.size() + 1);
    return static_cast<int>(reading.size());
}

}  // namespace kelm::speech
