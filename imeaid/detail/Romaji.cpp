#include "imeaid/detail/Romaji.h"

#include <array>

#include "platform/CodePage.h"

namespace kelm::imeaid {

namespace {

struct RomajiRow {
    const char* key;   // upper-case letters
    const char* kana;  // half-width katakana, CP932
};

// Order decides: the first row that fits at a position wins ("SHI" is tried after "SI",
// so "SHI" reads through its own row; "JI" of the J group is never reached).
constexpr std::array<RomajiRow, 162> kRomajiRows = {{
    {"A", "\xB1"},  // ｱ
    {"I", "\xB2"},  // ｲ
    {"U", "\xB3"},  // ｳ
    {"E", "\xB4"},  // ｴ
    {"O", "\xB5"},  // ｵ
    {"KA", "\xB6"},  // ｶ
    {"CA", "\xB6"},  // ｶ
    {"KI", "\xB7"},  // ｷ
    {"KU", "\xB8"},  // ｸ
    {"CU", "\xB8"},  // ｸ
    {"KE", "\xB9"},  // ｹ
    {"KO", "\xBA"},  // ｺ
    {"CO", "\xBA"},  // ｺ
    {"SA", "\xBB"},  // ｻ
    {"SI", "\xBC"},  // ｼ
    {"SHI", "\xBC"},  // ｼ
    {"SU", "\xBD"},  // ｽ
    {"SE", "\xBE"},  // ｾ
    {"SO", "\xBF"},  // ｿ
    {"TA", "\xC0"},  // ﾀ
    {"TI", "\xC1"},  // ﾁ
    {"CHI", "\xC1"},  // ﾁ
    {"TU", "\xC2"},  // ﾂ
    {"TSU", "\xC2"},  // ﾂ
    {"TE", "\xC3"},  // ﾃ
    {"TO", "\xC4"},  // ﾄ
    {"NA", "\xC5"},  // ﾅ
    {"NI", "\xC6"},  // ﾆ
    {"NU", "\xC7"},  // ﾇ
    {"NE", "\xC8"},  // ﾈ
    {"NO", "\xC9"},  // ﾉ
    {"HA", "\xCA"},  // ﾊ
    {"HI", "\xCB"},  // ﾋ
    {"HU", "\xCC"},  // ﾌ
    {"FU", "\xCC"},  // ﾌ
    {"HE", "\xCD"},  // ﾍ
    {"HO", "\xCE"},  // ﾎ
    {"MA", "\xCF"},  // ﾏ
    {"MI", "\xD0"},  // ﾐ
    {"MU", "\xD1"},  // ﾑ
    {"ME", "\xD2"},  // ﾒ
    {"MO", "\xD3"},  // ﾓ
    {"YA", "\xD4"},  // ﾔ
    {"YU", "\xD5"},  // ﾕ
    {"YO", "\xD6"},  // ﾖ
    {"WA", "\xDC"},  // ﾜ
    {"WO", "\xA6"},  // ｦ
    {"NN", "\xDD"},  // ﾝ
    {"N", "\xDD"},  // ﾝ
    {"GA", "\xB6\xDE"},  // ｶﾞ
    {"GI", "\xB7\xDE"},  // ｷﾞ
    {"GU", "\xB8\xDE"},  // ｸﾞ
    {"GE", "\xB9\xDE"},  // ｹﾞ
    {"GO", "\xBA\xDE"},  // ｺﾞ
    {"ZA", "\xBB\xDE"},  // ｻﾞ
    {"ZI", "\xBC\xDE"},  // ｼﾞ
    {"JI", "\xBC\xDE"},  // ｼﾞ
    {"ZU", "\xBD\xDE"},  // ｽﾞ
    {"ZE", "\xBE\xDE"},  // ｾﾞ
    {"ZO", "\xBF\xDE"},  // ｿﾞ
    {"DA", "\xC0\xDE"},  // ﾀﾞ
    {"DI", "\xC1\xDE"},  // ﾁﾞ
    {"DU", "\xC2\xDE"},  // ﾂﾞ
    {"DE", "\xC3\xDE"},  // ﾃﾞ
    {"DO", "\xC4\xDE"},  // ﾄﾞ
    {"BA", "\xCA\xDE"},  // ﾊﾞ
    {"BI", "\xCB\xDE"},  // ﾋﾞ
    {"BU", "\xCC\xDE"},  // ﾌﾞ
    {"BE", "\xCD\xDE"},  // ﾍﾞ
    {"BO", "\xCE\xDE"},  // ﾎﾞ
    {"PA", "\xCA\xDF"},  // ﾊﾟ
    {"PI", "\xCB\xDF"},  // ﾋﾟ
    {"PU", "\xCC\xDF"},  // ﾌﾟ
    {"PE", "\xCD\xDF"},  // ﾍﾟ
    {"PO", "\xCE\xDF"},  // ﾎﾟ
    {"VA", "\xB3\xDE\xA7"},  // ｳﾞｧ
    {"VI", "\xB3\xDE\xA8"},  // ｳﾞｨ
    {"VU", "\xB3\xDE"},  // ｳﾞ
    {"VE", "\xB3\xDE\xAA"},  // ｳﾞｪ
    {"VO", "\xB3\xDE\xAB"},  // ｳﾞｫ
    {"KYA", "\xB7\xAC"},  // ｷｬ
    {"KYI", "\xB7\xA8"},  // ｷｨ
    {"KYU", "\xB7\xAD"},  // ｷｭ
    {"KYE", "\xB7\xAA"},  // ｷｪ
    {"KYO", "\xB7\xAE"},  // ｷｮ
    {"SHA", "\xBC\xAC"},  // ｼｬ
    {"SHU", "\xBC\xAD"},  // ｼｭ
    {"SHE", "\xBC\xAA"},  // ｼｪ
    {"SHO", "\xBC\xAE"},  // ｼｮ
    {"CHA", "\xC1\xAC"},  // ﾁｬ
    {"CHU", "\xC1\xAD"},  // ﾁｭ
    {"CHE", "\xC1\xAA"},  // ﾁｪ
    {"CHO", "\xC1\xAE"},  // ﾁｮ
    {"NYA", "\xC6\xAC"},  // ﾆｬ
    {"NYI", "\xC6\xA8"},  // ﾆｨ
    {"NYU", "\xC6\xAD"},  // ﾆｭ
    {"NYE", "\xC6\xAA"},  // ﾆｪ
    {"NYO", "\xC6\xAE"},  // ﾆｮ
    {"HYA", "\xCB\xAC"},  // ﾋｬ
    {"HYI", "\xCB\xA8"},  // ﾋｨ
    {"HYU", "\xCB\xAD"},  // ﾋｭ
    {"HYE", "\xCB\xAA"},  // ﾋｪ
    {"HYO", "\xCB\xAE"},  // ﾋｮ
    {"FA", "\xCC\xA7"},  // ﾌｧ
    {"FI", "\xCC\xA8"},  // ﾌｨ
    {"FE", "\xCC\xAA"},  // ﾌｪ
    {"FO", "\xCC\xAB"},  // ﾌｫ
    {"MYA", "\xD0\xAC"},  // ﾐｬ
    {"MYI", "\xD0\xA8"},  // ﾐｨ
    {"MYU", "\xD0\xAD"},  // ﾐｭ
    {"MYE", "\xD0\xAA"},  // ﾐｪ
    {"MYO", "\xD0\xAE"},  // ﾐｮ
    {"RYA", "\xD8\xAC"},  // ﾘｬ
    {"RYI", "\xD8\xA8"},  // ﾘｨ
    {"RYU", "\xD8\xAD"},  // ﾘｭ
    {"RYE", "\xD8\xAA"},  // ﾘｪ
    {"RYO", "\xD8\xAE"},  // ﾘｮ
    {"GYA", "\xB7\xDE\xAC"},  // ｷﾞｬ
    {"GYI", "\xB7\xDE\xA8"},  // ｷﾞｨ
    {"GYU", "\xB7\xDE\xAD"},  // ｷﾞｭ
    {"GYE", "\xB7\xDE\xAA"},  // ｷﾞｪ
    {"GYO", "\xB7\xDE\xAE"},  // ｷﾞｮ
    {"JA", "\xBC\xDE\xAC"},  // ｼﾞｬ
    {"JI", "\xBC\xDE\xA8"},  // ｼﾞｨ
    {"JU", "\xBC\xDE\xAD"},  // ｼﾞｭ
    {"JE", "\xBC\xDE\xAA"},  // ｼﾞｪ
    {"JO", "\xBC\xDE\xAE"},  // ｼﾞｮ
    {"JYA", "\xBC\xDE\xAC"},  // ｼﾞｬ
    {"JYI", "\xBC\xDE\xA8"},  // ｼﾞｨ
    {"JYU", "\xBC\xDE\xAD"},  // ｼﾞｭ
    {"JYE", "\xBC\xDE\xAA"},  // ｼﾞｪ
    {"JYO", "\xBC\xDE\xAE"},  // ｼﾞｮ
    {"ZYA", "\xBC\xDE\xAC"},  // ｼﾞｬ
    {"ZYI", "\xBC\xDE\xA8"},  // ｼﾞｨ
    {"ZYU", "\xBC\xDE\xAD"},  // ｼﾞｭ
    {"ZYE", "\xBC\xDE\xAA"},  // ｼﾞｪ
    {"ZYO", "\xBC\xDE\xAE"},  // ｼﾞｮ
    {"DYA", "\xC1\xDE\xAC"},  // ﾁﾞｬ
    {"DYI", "\xC1\xDE\xA8"},  // ﾁﾞｨ
    {"DYU", "\xC1\xDE\xAD"},  // ﾁﾞｭ
    {"DYE", "\xC1\xDE\xAA"},  // ﾁﾞｪ
    {"DYO", "\xC1\xDE\xAE"},  // ﾁﾞｮ
    {"DHA", "\xC3\xDE\xAC"},  // ﾃﾞｬ
    {"DHI", "\xC3\xDE\xA8"},  // ﾃﾞｨ
    {"DHU", "\xC3\xDE\xAD"},  // ﾃﾞｭ
    {"DHE", "\xC3\xDE\xAA"},  // ﾃﾞｪ
    {"DHO", "\xC3\xDE\xAE"},  // ﾃﾞｮ
    {"BYA", "\xCB\xDE\xAC"},  // ﾋﾞｬ
    {"BYI", "\xCB\xDE\xA8"},  // ﾋﾞｨ
    {"BYU", "\xCB\xDE\xAD"},  // ﾋﾞｭ
    {"BYE", "\xCB\xDE\xAA"},  // ﾋﾞｪ
    {"BYO", "\xCB\xDE\xAE"},  // ﾋﾞｮ
    {"PYA", "\xCB\xDF\xAC"},  // ﾋﾟｬ
    {"PYI", "\xCB\xDF\xA8"},  // ﾋﾟｨ
    {"PYU", "\xCB\xDF\xAD"},  // ﾋﾟｭ
    {"PYE", "\xCB\xDF\xAA"},  // ﾋﾟｪ
    {"PYO", "\xCB\xDF\xAE"},  // ﾋﾟｮ
    {"VYA", "\xB3\xDE\xAC"},  // ｳﾞｬ
    {"VYI", "\xB3\xDE\xA8"},  // ｳﾞｨ
    {"VYU", "\xB3\xDE\xAD"},  // ｳﾞｭ
    {"VYE", "\xB3\xDE\xAA"},  // ｳﾞｪ
    {"VYO", "\xB3\xDE\xAE"},  // ｳﾞｮ
}};

bool BeginsWithKey(std::string_view word, size_t position, std::string_view key) noexcept
{
    if (word.size() - position < key.size()) return false;
    for (size_t i = 0; i < key.size(); ++i)
        if (platform::AsciiUpper(word[position + i]) != key[i]) return false;
    return true;
}

}  // namespace

std::optional<std::string> RomajiToKana(std::string_view word)
{
    std::string kana;
    size_t position = 0;
    while (position < word.size()) {
        bool fitted = false;
        for (const RomajiRow& row : kRomajiRows) {
            const std::string_view key = row.key;
            if (BeginsWithKey(word, position, key)) {
                kana += row.kana;
                position += key.size();
                fitted = true;
                break;
            }
            // A doubled consonant is a small tsu, but never at the start of the word and
            // never before M or N (summa, anna keep their letters).
            if (position > 0 && position + 1 < word.size() && word[position] == word[position + 1] &&
                BeginsWithKey(word, position + 1, key) && key[0] != 'M' && key[0] != 'N') {
                kana += "\xAF";  // ｯ
                kana += row.kana;
                position += key.size() + 1;
                fitted = true;
                break;
            }
        }
        if (!fitted) return std::nullopt;
    }
    return kana;
}

}  // namespace kelm::imeaid
