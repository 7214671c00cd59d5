// The front step of the synthesis driver: a reading string split into setting tokens and
// runs of text, each run rewritten for the prosody. The conversion renders its readings this
// way (VMConvertFj); the driver's own front step is the same rewriting.
//
// A text run is read in units: a kana with its voicing mark and small kana, or one special
// character of ( ) ; : ･ ^ ' * # % , ､ . ｡ space / F M S V T E R W ?. Rules:
// (1) ｶﾟ-ｺﾟ (ｷﾟ with its small kana) become the kana, "ﾞ" and "&" (nasal g).
// (2) A space separates words: after a word of one unit it is dropped; else, when the space
//     before it was written more than 10 units ago, that one becomes "/".
// (3) "#" goes. "," "." ":" "?" "｡" "･" take the place of a space just written; "､" too,
//     written "､" after more than 5 units since the last pause, else ":"; ";" takes back a
//     space and writes a space when fewer than 6 bytes follow, else "@01//" after at most
//     20 units since the last pause, else "//" (a space after it is skipped). Each starts
//     the counts again.
// (4) "^" is "'" when more than 2 bytes follow and the next is not a space, else "*".
// (5) At the end a trailing space, then "*", then "'" goes; a lone special character
//     leaves nothing.
// Setting tokens ("=" letters and digits "=", the closing "=" optional at the end): F M W R
// 1-5 choose the voice (F and M set the pending I to 2, W and R to 0); S 0-9, V 0-9, T 0-1,
// E 0-1, P 0-2, Q 0-1, I 0-3 set their pending digit; H and U skip their digit; anything
// else is skipped. Before a text run the pending F M S T V I are written as letter-digit
// pairs and a space, then cleared; the E and P digits are the string's echo and pan.
#pragma once

#include <array>
#include <cassert>
#include <string>
#include <string_view>

namespace kelm::speech {

/// Rules 1-5 over one run of text.
std::string RewriteTextRun(std::string_view run);

/// What the front step found besides the text.
struct FrontStepSettings {
    int echo = -1;
    int pan = -1;
    bool q = false;
};

/// The pending prefix: one digit per setting, 'X' while unset, in the order of kLetters
/// (the female and the male voice digit, then S T V I E P Q). A token writes its digit
/// here; the next text run takes the first six as its prefix, E P Q as the string's
/// settings, and resets them all.
struct TokenPrefix {
    static constexpr std::string_view kLetters = "FMSTVIEPQ";
    std::array<char, 9> digits;

    TokenPrefix() noexcept { Reset(); }
    void Reset() noexcept { digits.fill('X'); }
    /// The digit of a letter of kLetters.
    char& operator[](char letter) noexcept
    {
        assert(kLetters.find(letter) != std::string_view::npos && "a letter of the prefix");
        return digits[kLetters.find(letter)];
    }
    bool operator==(const TokenPrefix&) const = default;
};

/// Told of every setting a token takes, as it is read (the driver keeps its current
/// settings this way): F M W R with their digit 1-5, S V T E P Q I with theirs.
class ITokenSink {
public:
    virtual void OnToken(char letter, int digit) = 0;

protected:
    ~ITokenSink() = default;
};

/// The front step over a whole reading string: leading spaces skipped, tokens read, each
/// text run rewritten after the pending prefix; `runSeparator` goes between a run and
/// earlier output (the driver writes ":", the conversion's rendering a space). The
/// pending prefix starts all unset and what is left of it is dropped.
std::string RenderFrontStep(std::string_view reading, char runSeparator, FrontStepSettings* settings = nullptr);

/// The same over a pending prefix the caller keeps from string to string (tokens with no
/// text after them wait for the next string's first run), telling `sink` of each setting.
std::string RenderFrontStep(std::string_view reading, char runSeparator, TokenPrefix& pending,
                            FrontStepSettings* settings, ITokenSink* sink);

}  // namespace kelm::speech
