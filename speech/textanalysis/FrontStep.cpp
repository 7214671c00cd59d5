/*
 * Turns a kana reading with "=" setting tokens into rewritten text with setting prefixes.
 * RenderFrontStep cuts the string at each "=": token bodies write digits into the pending prefix,
 * and each stretch of text goes through RewriteTextRun and is written after that prefix.
 * RewriteTextRun makes one pass, counting kana units to place spaces, phrase breaks and pauses,
 * and its counts start afresh with each run. The pending prefix is the only state that outlives a
 * call, and the caller owns it.
 */
#include "speech/textanalysis/FrontStep.h"

#include "platform/WinTypes.h"
#include "speech/textanalysis/Characters.h"

namespace kelm::speech {
namespace {

constexpr int kPhraseUnits = 10;
constexpr int kCommaUnits = 5;
constexpr int kPauseUnits = 20;
constexpr size_t kShortRest = 6;
constexpr std::string_view kSpecials = "();:\xA5^'*#%,\xA4.\xA1 /FMSVTERW?";

// Past the end this gives 0, which is no kana, mark or space, so lookahead needs no bounds check
// of its own.
BYTE At(std::string_view s, size_t i) noexcept { return i < s.size() ? static_cast<BYTE>(s[i]) : 0; }
// The voicing marks 0xDE and 0xDF lie outside the range: one with no kana before it is copied as
// it stands and counts as no unit.
bool IsKana(BYTE b) noexcept { return b >= 0xA6 && b <= 0xDD; }
// Stops short of 0xAF (ｯ), which counts as a unit of its own instead of joining the kana before
// it.
bool IsSmall(BYTE b) noexcept { return b >= 0xA7 && b <= 0xAE; }
bool IsSpecial(BYTE b) noexcept { return b != 0 && kSpecials.find(static_cast<char>(b)) != std::string_view::npos; }
bool IsKaRow(BYTE b) noexcept { return b >= 0xB6 && b <= 0xBA; }  // ｶ-ｺ

}  // namespace

std::string RewriteTextRun(std::string_view run)
{
    std::string out;
    size_t lastSpace = std::string::npos;  // where the last separating space was written
    int unitsSinceSpace = 0;
    int unitsSincePause = 0;
    int wordUnits = 0;
    // Forgets lastSpace along with the space, so the index never points past the end of the
    // output.
    const auto takeBackSpace = [&out, &lastSpace] {
        if (!out.empty() && out.back() == ' ') {
            out.pop_back();
            if (lastSpace == out.size()) lastSpace = std::string::npos;
            return true;
        }
        return false;
    };
    // Forgetting lastSpace keeps a space written before a pause from becoming "/" because of units
    // counted after it.
    const auto restart = [&] {
        unitsSinceSpace = 0;
        unitsSincePause = 0;
        wordUnits = 0;
        lastSpace = std::string::npos;
    };
    for (size_t i = 0; i < run.size();) {
        const BYTE b = At(run, i);
        if (IsKana(b)) {
            size_t end = i + 1;
            const bool semiVoiced = At(run, end) == kHalfSemiVoicedMark;
            if (At(run, end) == kHalfVoicedMark || semiVoiced) ++end;
            if (IsSmall(At(run, end))) ++end;
            // ｷﾟｬ comes out as ｷ, ﾞ, &, ｬ: the small kana is the third byte of the unit and must
            // follow the "&". It is still one unit in the counts.
            if (semiVoiced && IsKaRow(b)) {
                out += static_cast<char>(b);
                out += static_cast<char>(kHalfVoicedMark);
                out += '&';
                if (end > i + 2) out += run[i + 2];
            } else {
                out.append(run.substr(i, end - i));
            }
            ++unitsSinceSpace;
            ++unitsSincePause;
            ++wordUnits;
            i = end;
            continue;
        }
        ++i;
        switch (b) {
        case ' ':
            // The space is dropped but unitsSinceSpace runs on, so the short word counts towards
            // the length of the phrase it joins.
            if (wordUnits == 1) {
                wordUnits = 0;
                break;
            }
            if (wordUnits == 0) break;  // no word since the last separator
            // The test waits for the next space: after "ｱｲｳ " and a word of 11 kana, the second
            // space turns the first into "/"; with 10 kana it stays a space.
            if (lastSpace != std::string::npos && unitsSinceSpace > kPhraseUnits) out[lastSpace] = '/';
            out += ' ';
            lastSpace = out.size() - 1;
            unitsSinceSpace = 0;
            wordUnits = 0;
            break;
        case '#': break;
        case ',':
        case '.':
        case ':':
        case '?':
        case 0xA1:  // ｡
        case 0xA5:  // ･
            takeBackSpace();
            out += static_cast<char>(b);
            restart();
            break;
        case 0xA4:  // ､
            takeBackSpace();
            out += unitsSincePause > kCommaUnits ? static_cast<char>(b) : ':';
            restart();
            break;
        case ';':
            takeBackSpace();
            // The rest is measured in bytes, not units, and i is already past the ";": ｶﾞｶﾞｶﾞ
            // after it is three units but six bytes, so a pause is written.
            if (run.size() - i < kShortRest) out += ' ';
            else out += unitsSincePause <= kPauseUnits ? "@01//" : "//";
            if (At(run, i) == ' ') ++i;
            restart();
            break;
        // Bytes again: before ｶﾞ at the end of the run this gives "*", before ｶﾞｲ it gives "'".
        case '^': out += (run.size() - i > 2 && At(run, i) != ' ') ? '\'' : '*'; break;
        default: out += static_cast<char>(b); break;
        }
    }
    // The order matters, and each character goes at most once: "ｱｲ^ " has become "ｱｲ* ", and the
    // "*" can only be reached once the space is gone.
    for (const char trailing : {' ', '*', '\''}) {
        if (!out.empty() && out.back() == trailing) out.pop_back();
    }
    if (out.size() == 1 && IsSpecial(At(out, 0))) out.clear();
    return out;
}

std::string RenderFrontStep(std::string_view reading, char runSeparator, FrontStepSettings* settings)
{
    TokenPrefix pending;
    return RenderFrontStep(reading, runSeparator, pending, settings, nullptr);
}

// With ":" as separator, "=F2S5=ｱｲ =E1=ｳ" gives "F2S5I2 ｱｲ:ｳ" and echo 1. The sink hears of a
// token as it is read, even if no text follows it.
std::string RenderFrontStep(std::string_view reading, char runSeparator, TokenPrefix& pending,
                            FrontStepSettings* settings, ITokenSink* sink)
{
    FrontStepSettings found;
    std::string out;
    size_t i = 0;
    while (i < reading.size() && reading[i] == ' ') ++i;
    const auto take = [&pending, sink](char letter, char digit) {
        pending[letter] = digit;
        if (sink) sink->OnToken(letter, digit - '0');
    };
    while (i < reading.size()) {
        if (reading[i] == '=') {
            size_t end = reading.find('=', i + 1);
            if (end == std::string_view::npos) end = reading.size();
            const std::string_view body = reading.substr(i + 1, end - i - 1);
            for (size_t k = 0; k < body.size(); ++k) {
                const char letter = body[k];
                const char digit = k + 1 < body.size() ? body[k + 1] : '\0';
                // A letter that ends the body has '\0' as its digit, which fails every range.
                const auto in = [digit](char low, char high) { return digit >= low && digit <= high; };
                switch (letter) {
                case 'F':
                case 'M':
                case 'W':
                case 'R':
                    if (in('1', '5')) {
                        const bool female = letter == 'F' || letter == 'W';
                        pending[female ? 'F' : 'M'] = digit;
                        pending[female ? 'M' : 'F'] = 'X';
                        pending['I'] = letter == 'F' || letter == 'M' ? '2' : '0';
                        if (sink) sink->OnToken(letter, digit - '0');
                        ++k;
                    }
                    break;
                case 'S':
                case 'V':
                    // k moves past the digit only when it is accepted; otherwise that character is
                    // read as the next letter, so "=TS3=" still sets S to 3.
                    if (in('0', '9')) take(letter, digit), ++k;
                    break;
                case 'T':
                case 'E':
                case 'Q':
                    if (in('0', '1')) take(letter, digit), ++k;
                    break;
                case 'P':
                    if (in('0', '2')) take(letter, digit), ++k;
                    break;
                case 'I':
                    if (in('0', '3')) take(letter, digit), ++k;
                    break;
                case 'H':
                case 'U':
                    if (digit) ++k;
                    break;
                default: break;
                }
            }
            i = end < reading.size() ? end + 1 : end;
            continue;
        }
        // The "=" itself is left for the next turn, which reads it as the start of a token.
        size_t end = reading.find('=', i);
        if (end == std::string_view::npos) end = reading.size();
        const std::string text = RewriteTextRun(reading.substr(i, end - i));
        i = end;
        // A run that leaves nothing, such as a lone "?", writes no separator and does not use up
        // the pending digits, which wait for the next run.
        if (text.empty()) continue;
        if (!out.empty()) out += runSeparator;
        std::string prefix;
        for (const char letter : TokenPrefix::kLetters.substr(0, 6)) {
            if (pending[letter] == 'X') continue;
            prefix += letter;
            prefix += pending[letter];
        }
        if (!prefix.empty()) out += prefix + ' ';
        // These are taken only when a run is written, so a token with no text after it does not
        // show in the settings; when several runs carry one, the last wins.
        if (pending['E'] != 'X') found.echo = pending['E'] - '0';
        if (pending['P'] != 'X') found.pan = pending['P'] - '0';
        if (pending['Q'] != 'X') found.q = pending['Q'] == '1';
        pending.Reset();
        out += text;
    }
    // Overwrites the caller's settings whole: what no run carried comes back as -1 or false.
    if (settings) *settings = found;
    return out;
}

}  // namespace kelm::speech
