// Texts on their way to the voice: long CP932 texts cut into pieces the voice takes, and
// translated format strings filled in only when their conversions fit the arguments.
#include "app/speakui/SpeechText.h"

#include <gtest/gtest.h>

#include "platform/CodePage.h"

using kelm::platform::Utf8ToCp932;
using kelm::speakui::FormatArgument;
using kelm::speakui::FormatChecked;
using kelm::speakui::JoinArguments;
using kelm::speakui::MakeFormatArgument;
using kelm::speakui::SplitForVoice;

namespace {

// Checks that a piece never exceeds the byte limit, that the break character stays at the end of
// the left piece, and that joining the pieces gives back the text, except that empty or blank-only
// input yields no piece.
TEST(SpeechTextTest, SplitCutsAtBreaksInTheSecondHalfElseAtACharacterBoundary)
{
    struct Case {
        const char* what;
        std::string text;
        size_t maxBytes;
        std::vector<std::string> pieces;
    };
    const std::string kanji = Utf8ToCp932("漢字");  // two double-byte characters
    // With limit 10, "one two three four" is cut after its eighth byte, the last blank that fits,
    // leaving exactly 10 bytes. With limit 8, the blank in "a bcdefghijkl" lies in the first half,
    // so the cut falls at byte 8. With limit 4, "x" and one kanji make 3 bytes; a second would
    // need 5, so the piece ends short.
    const Case cases[] = {
        {"fits whole", "Hello world", 20, {"Hello world"}},
        {"empty", "", 20, {}},
        {"blanks only", "   ", 20, {}},
        {"at the last blank", "one two three four", 10, {"one two ", "three four"}},
        {"at punctuation", "abcdef,ghij", 8, {"abcdef,", "ghij"}},
        {"an early break is passed over", "a bcdefghijkl", 8, {"a bcdefg", "hijkl"}},
        {"never inside a double-byte character", "x" + kanji + kanji, 4, {"x" + kanji.substr(0, 2), kanji.substr(2) + kanji.substr(0, 2), kanji.substr(2)}},
        {"after a full-width comma", kanji + Utf8ToCp932("、") + kanji, 7, {kanji + Utf8ToCp932("、"), kanji}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SplitForVoice(c.text, c.maxBytes), c.pieces);
    }
}

TEST(SpeechTextTest, FormatFillsOnlyConversionsThatFitTheirArguments)
{
    struct Case {
        const char* format;
        std::vector<FormatArgument> arguments;
        std::optional<std::string> result;
    };
    // A mismatch refuses the whole string, with no partial result. Surplus arguments count as a
    // mismatch too, and "%*d" is refused even with two integers supplied. 2.25 is an exact tie in
    // binary, so "%5.1f" rounds to even and pads to "  2.2".
    const Case cases[] = {
        {"%s button.", {MakeFormatArgument("OK")}, "OK button."},
        {"Level %d.", {MakeFormatArgument(3)}, "Level 3."},
        {"%ld of %u, 100%%", {MakeFormatArgument(-2), MakeFormatArgument(7u)}, "-2 of 7, 100%"},
        {"%5.1f|%-4s|%c|%x", {MakeFormatArgument(2.25), MakeFormatArgument(CString("ab")), MakeFormatArgument('Z'), MakeFormatArgument(255)}, "  2.2|ab  |Z|ff"},
        {"%d button.", {MakeFormatArgument("OK")}, std::nullopt},
        {"%s button.", {MakeFormatArgument(5)}, std::nullopt},
        {"%f", {MakeFormatArgument(5)}, std::nullopt},
        {"%s %s", {MakeFormatArgument("one")}, std::nullopt},
        {"%s", {MakeFormatArgument("one"), MakeFormatArgument("two")}, std::nullopt},
        {"%*d", {MakeFormatArgument(5), MakeFormatArgument(5)}, std::nullopt},
        {"%n", {MakeFormatArgument(5)}, std::nullopt},
        {"%p", {MakeFormatArgument(5)}, std::nullopt},
        {"ends in %", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(FormatChecked(c.format, c.arguments), c.result);
    }
    // Joining needs no format string: each argument is written by its own type, separated by
    // single blanks.
    const FormatArgument alone[] = {MakeFormatArgument("OK"), MakeFormatArgument(-3), MakeFormatArgument(1.5)};
    EXPECT_EQ(JoinArguments(alone), "OK -3 1.5");
}

}  // namespace
