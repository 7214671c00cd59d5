// The labeller's reading of speaker events against the mora coder, on event lists as
// espeak-ng "ja" gives them (the voices' own build runs the real speaker).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "speech/unitsynth/tools/Labeller.h"

using namespace kelm::unitsynth::voicebuild;

namespace {

constexpr DWORD kLead = 100;

// "name@sample name@sample ..." as events.
std::vector<PhonemeEvent> Events(const std::string& text)
{
    std::vector<PhonemeEvent> out;
    std::istringstream in(text);
    std::string item;
    while (in >> item) {
        const size_t at = item.rfind('@');
        out.push_back({item.substr(0, at), static_cast<DWORD>(std::stoul(item.substr(at + 1)))});
    }
    return out;
}

std::string Symbols(const std::vector<Label>& labels)
{
    std::string out;
    for (const Label& l : labels) out += static_cast<char>(l.symbol);
    return out;
}

TEST(Labeller, EventsBecomeTheCodersSymbolsFramedBySilence)
{
    struct Case {
        const char* word;
        const char* events;
        const char* symbols;
    };
    const Case cases[] = {
        // One long vowel event for two equal vowels; N\ the moraic nasal.
        {"おかあさん", "o@0 k@2441 a@3456 s@7401 a@9004 N\\@10860 _:@12421 _@12575", "6;\\77X7>6"},
        // A consonant with _j: its palatal class; ç before a: HY.
        {"きゃく", "k@1080 _j@2095 a@4015 k@6694 u@7709 _:@10211 _@10365", "6T7\\96"},
        {"ひゃく", "C@264 a@1757 k@5320 u@6335 _:@8835 _@8989", "6S7\\96"},
        // A doubled consonant: the closure; a nasal doubled, or a nasal vowel: the moraic nasal.
        {"がっこう", "g@286 a@670 k@2759 k@4854 o@5869 u@8429 _:@11063 _@11217", "6P7?\\;96"},
        {"あっぱ", "a@0 h@1000 p@2000 a@3000 _:@5000 _@5100", "67?]76"},
        {"さんま", "s@264 a@1867 m@4555 m@6667 a@8459 _:@10296 _@10450", "6X7>F76"},
        {"かんぱ", "k@0 a@1000 u~@2000 p@3000 a@4000 _:@5000 _@5100", "6\\7>]76"},
        // ɸ before u is H, before a F.
        {"ふぁん", "p\\@264 a@1933 N\\@4000 _:@6356 _@6510", "6R7>6"},
        // High vowels devoiced between voiceless consonants and after s at the end, not
        // two in a row.
        {"です", "d@286 e@606 s@2000 u@3000 _:@4000 _@4100", "6N:X=6"},
        {"したく", "s\\@264 i@2200 t@3000 a@4000 k@5000 u@6000 _:@7000 _@7100", "6Y<U7\\96"},
        {"きくち", "k@0 i@1000 k@2000 u@3000 t_s\\@4000 i@5000 _:@6000 _@6100", "6\\<\\9Z86"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        std::string expected, error;
        ASSERT_TRUE(ExpectedSymbols(c.word, expected, error)) << error;
        const std::vector<PhonemeEvent> events = Events(c.events);
        const DWORD total = events.back().sample + 2 * kLead;
        std::vector<Label> labels;
        ASSERT_TRUE(LabelEvents(events, total, kLead, expected, labels, error)) << error;
        EXPECT_EQ(Symbols(labels), c.symbols);
        // The labels tile the sound: silence from 0 to the first event, each phoneme to the
        // next, the closing pause's silence to the end.
        EXPECT_EQ(labels.front().start, 0u);
        EXPECT_EQ(labels.front().end, kLead + events.front().sample);
        for (size_t k = 1; k < labels.size(); ++k) EXPECT_EQ(labels[k].start, labels[k - 1].end);
        EXPECT_EQ(labels.back().end, total);
    }
    // The long vowel split in the middle.
    std::string expected, error;
    std::vector<Label> labels;
    ASSERT_TRUE(ExpectedSymbols("おかあさん", expected, error));
    ASSERT_TRUE(LabelEvents(Events(cases[0].events), 12575 + 2 * kLead, kLead, expected, labels, error));
    EXPECT_EQ(labels[3].start, kLead + 3456);
    EXPECT_EQ(labels[3].end, kLead + (3456 + 7401) / 2);
    EXPECT_EQ(labels[4].end, kLead + 7401);
}

TEST(Labeller, WordsTheSpeakerOrTheCoderCannotAgreeOnAreRefused)
{
    struct Case {
        const char* word;
        const char* events;
        const char* reason;
    };
    const Case cases[] = {
        {"りゅう", "r`@0 _j@1408 a@2880 u@3712 u@6400 _:@8963 _@9117", "espeak-ng: r` _j a u u _: _; coder: A99"},
        {"さかな", "s@0 a@100 k@200 a@300 (en)@400 n@500 a@600 _:@700 _@800", "\"(en)\" has no symbol"},
        {"あい", "a@0 _j@100 i@200 _:@300 _@400", "\"_j\" follows no consonant"},
        {"あさ", "a@0 s@500 a@400 _:@700 _@800", "back in time"},
        {"あさ", "a@0 s@500 a@600", "no closing pause"},
        {"あさ", "a@0 s@500 _:@600 a@700 _:@800 _@900", "a pause inside the word"},
        {"あさ", "a@0 _:@600 _@900", "fewer phonemes"},
        {"あさ", "a@0 s@100 a@200 s@300 _:@600 _@900", "more phonemes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.events);
        std::string expected, error;
        ASSERT_TRUE(ExpectedSymbols(c.word, expected, error)) << error;
        std::vector<Label> labels;
        EXPECT_FALSE(LabelEvents(Events(c.events), 2000, kLead, expected, labels, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    // The coder's side: anything but hiragana.
    const std::pair<const char*, const char*> words[] = {
        {"漢字", "\"漢\" is not hiragana"},
        {"らーめん", "\"ー\" is not hiragana (write long vowels doubled)"},
        {"カナ", "is not hiragana"},
        {"", "no word"},
    };
    for (const auto& [word, reason] : words) {
        SCOPED_TRACE(word);
        std::string symbols, error;
        EXPECT_FALSE(ExpectedSymbols(word, symbols, error));
        EXPECT_NE(error.find(reason), std::string::npos) << error;
    }
}

}  // namespace
