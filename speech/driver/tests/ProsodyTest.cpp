// The prosody of a clause: reading strings (CP932 made by iconv from UTF-8) to items, the
// pause lengths and tempo factors judged by tests/prosody_formulas.py, the duration tables
// read back from the timed rows of small clauses built to hit each of their cells, and the
// bounds and floors after the tempo.
#include "speech/driver/MoraTiming.h"
#include "speech/driver/ProsodyItems.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/TestSupport.h"
#include "speech/driver/tests/ProsodyTestSupport.h"
#include "speech/textanalysis/FrontStep.h"

using namespace kelm::driver;
using kelm::driver::prosody_testing::Codes;
using kelm::driver::prosody_testing::Items;

namespace {

constexpr uint8_t X = item::kNoConsonant;
constexpr uint8_t A = item::kA, I = item::kI, U = item::kU, E = item::kE, O = item::kO;

std::string Show(const std::vector<ProsodyItem>& items)
{
    std::ostringstream out;
    for (const ProsodyItem& x : items) out << '(' << int{x.code} << ',' << int{x.value} << ')';
    return out.str();
}

void ExpectJudged(const std::string& mode, const std::string& lines)
{
    kelm::testing::TempDir dir;
    const std::string path = dir.Path() + "/lines.txt";
    kelm::testing::WriteFileBytes(path, lines);
    std::string command = "/usr/bin/python3 " KELM_PROSODY_FORMULAS_PY " ";
    command += mode;
    command += ' ';
    command += kelm::testing::ShellQuote(path);
    const auto run = kelm::testing::RunCommand(command);
    EXPECT_EQ(run.exitCode, 0) << run.output;
}

// ---------------------------------------------------------------------------------------
// Step 1: kana to items

TEST(ProsodyItemsTest, ReadingStringsGiveTheirItems)
{
    struct Case {
        const char* utf8;
        std::vector<ProsodyItem> items;
    };
    const ProsodyItem comma{90, 30};
    const ProsodyItem plain{64, 0};
    const Case cases[] = {
        // Kana, voiced and half-voiced, full and half width.
        {"カ", {{29, A}, plain, comma}},
        {"ガ", {{17, A}, plain, comma}},
        {"ｶﾞ", {{17, A}, plain, comma}},
        {"ﾊﾟﾋﾟ", {{30, A}, {30, I}, plain, comma}},
        {"ヴ", {{13, U}, plain, comma}},
        {"ン", {{X, 31}, plain, comma}},
        // Small-kana combinations.
        {"キャシュチョ", {{21, A}, {26, U}, {27, O}, plain, comma}},
        {"ﾘｮｳ", {{2, O}, {X, U}, plain, comma}},
        {"ティトゥファウォ", {{22, I}, {22, U}, {19, A}, {3, O}, plain, comma}},
        // The nasal g: the front step writes ｶﾟ as "ｶﾞ&"; "カ゜" reads the same.
        {"ｶﾞ&", {{9, A}, plain, comma}},
        {"ｷﾞｬ&", {{10, A}, plain, comma}},
        {"カ゜", {{9, A}, plain, comma}},
        // Devoicing mark.
        {"ｷ%ﾀ", {{29, item::kDevoicedI}, {22, A}, plain, comma}},
        {"ｼｭ%", {{26, item::kDevoicedU}, plain, comma}},
        // Romaji in either case, doubled consonants, the rewrites.
        {"ＫＡ", {{29, A}, plain, comma}},
        {"aKKa", {{X, A}, {X, 48}, {29, A}, plain, comma}},
        {"ANNA", {{X, A}, {X, 31}, {5, A}, plain, comma}},
        {"KKA", {{29, A}, plain, comma}},  // a geminate first in a word is dropped
        {"GWA", {{17, U}, {X, A}, plain, comma}},
        {"KWE", {{29, U}, {X, E}, plain, comma}},
        {"YE", {{X, I}, {X, E}, plain, comma}},
        // Long vowels and geminates.
        {"カー", {{29, A}, {X, 49}, plain, comma}},
        {"ーア", {{X, A}, plain, comma}},
        {"アッー", {{X, A}, {X, 48}, plain, comma}},
        {"ッカ", {{29, A}, plain, comma}},
        {"アッッカ", {{X, A}, {X, 48}, {29, A}, plain, comma}},
        // Accent marks after a mora, with and without "<"; before any mora they are not read.
        {"ハ'シ", {{24, A}, {26, I}, {64, 1}, comma}},
        {"ハシ*", {{24, A}, {26, I}, {66, 2}, comma}},
        {"ハ\"シ", {{24, A}, {26, I}, {68, 1}, comma}},
        {"<ハ'シ", {{24, A}, {26, I}, {65, 1}, comma}},
        {"< <ハ*シ", {{24, A}, {26, I}, {67, 1}, comma}},
        {"<ハシ\"", {{24, A}, {26, I}, {69, 2}, comma}},
        {"'ハシ", {{24, A}, {26, I}, plain, comma}},
        {"ハ'シ*", {{24, A}, {26, I}, {64, 1}, comma}},
        // Words: blanks and "＿" separate them; each gets its accent item.
        {"ア イ", {{X, A}, plain, {X, I}, plain, comma}},
        {"ア＿<イ", {{X, A}, plain, {X, I}, {65, 0}, comma}},
        // Pauses and their values.
        {"ア/イ", {{X, A}, plain, {80, 0}, {X, I}, plain, comma}},
        {"ア//イ", {{X, A}, plain, {81, 10}, {X, I}, plain, comma}},
        {"ア@05/イ", {{X, A}, plain, {80, 5}, {X, I}, plain, comma}},
        {"ア@5//イ", {{X, A}, plain, {81, 5}, {X, I}, plain, comma}},
        {"ア@00//", {{X, A}, plain, {81, 0}, comma}},
        {"ア@07。", {{X, A}, plain, {91, 7}}},
        {"ア@12イ", {{X, A}, {X, I}, plain, comma}},                // inside a word: skipped
        {"ア@123//", {{X, A}, plain, {81, 10}, comma}},             // "3" is text, and no kana
        {"ア@イ", {{X, A}, plain, {X, I}, plain, comma}},           // a lone "@" ends the word
        // Every clause end; the clause stops at its mark.
        {"ア、イ", {{X, A}, plain, {90, 30}}},
        {"ア，", {{X, A}, plain, {90, 30}}},
        {"ア。", {{X, A}, plain, {91, 80}}},
        {"ア.", {{X, A}, plain, {91, 80}}},
        {"ア・", {{X, A}, plain, {89, 10}}},
        {"ア:", {{X, A}, plain, {89, 10}}},
        {"ア?", {{X, A}, plain, {95, 80}}},
        // Bad input: a character no syllable starts with ends its word; a clause of marks
        // only gives its pauses.
        {"ア漢イ", {{X, A}, plain, {X, I}, plain, comma}},
        {"漢", {comma}},
        {"<漢 ア", {{X, A}, {65, 0}, comma}},  // "<" waits for a word with morae
        {"//、", {{81, 10}, comma}},
        {"", {comma}},
    };
    for (const Case& c : cases) EXPECT_EQ(Show(Items(c.utf8)), Show(c.items)) << c.utf8;
}

TEST(ProsodyItemsTest, NasalGRowsReadAfterTheFrontStep)
{
    // The front step writes ｶﾟ..ｺﾟ (and ｷﾟ with small y-kana) as the voiced kana and "&".
    struct Case {
        const char* utf8;
        ProsodyItem mora;
    };
    const Case cases[] = {{"ｶﾟ", {9, A}},  {"ｷﾟ", {9, I}},  {"ｸﾟ", {9, U}},   {"ｹﾟ", {9, E}},
                          {"ｺﾟ", {9, O}},  {"ｷﾟｬ", {10, A}}, {"ｷﾟｭ", {10, U}}, {"ｷﾟｮ", {10, O}},
                          {"ｷﾟｪ", {10, E}}};
    for (const Case& c : cases) {
        const std::string rewritten = kelm::speech::RewriteTextRun(kelm::platform::Utf8ToCp932(c.utf8));
        EXPECT_EQ(Show(KanaToItems(FullWidthCodes(rewritten)).items), Show({c.mora, {64, 0}, {90, 30}}))
            << c.utf8 << " read as " << kelm::platform::Cp932ToUtf8(rewritten);
    }
}

TEST(ProsodyItemsTest, LongClausesAreCutAtTheirLimitAndTheRestReadNext)
{
    std::string utf8;
    for (int k = 0; k < 100; ++k) utf8 += "カ";
    utf8 += "。";
    for (int k = 0; k < 150; ++k) utf8 += "サ";
    const std::vector<ClauseChar> text = Codes(utf8);
    ASSERT_EQ(text.size(), 251u);

    const ClauseItems first = KanaToItems(text);
    EXPECT_EQ(first.used, 101u);
    EXPECT_EQ(first.items.back(), (ProsodyItem{91, 80}));

    const std::span<const ClauseChar> rest = std::span(text).subspan(first.used);
    const ClauseItems second = KanaToItems(rest);
    EXPECT_EQ(second.used, kMaxClauseCodes);
    ASSERT_EQ(second.items.size(), kMaxClauseCodes + 2);
    EXPECT_EQ(second.items[kMaxClauseCodes], (ProsodyItem{64, 0}));
    EXPECT_EQ(second.items.back(), (ProsodyItem{90, 30}));

    // A word cut in the middle of a syllable reads only what the clause holds.
    const std::vector<ClauseChar> kya = Codes("キャ");
    EXPECT_EQ(Show(KanaToItems(std::span(kya).first(1)).items), Show({{29, I}, {64, 0}, {90, 30}}));
}

// ---------------------------------------------------------------------------------------
// Pause lengths

TEST(ProsodyItemsTest, PauseLengthsFollowTheirFormulaAtEverySpeed)
{
    std::ostringstream lines;
    for (int speed = 0; speed <= 9; ++speed)
        for (int value = 0; value <= 99; ++value) lines << speed << ' ' << value << ' ' << PauseLengthMs(value, speed) << '\n';
    ExpectJudged("pause", lines.str());

    // As a reader hears them at speed 5, through the timed row.
    struct Case {
        const char* utf8;
        int ms;
    };
    const Case cases[] = {{"ア//", 50}, {"ア。", 400}, {"ア、", 150}, {"ア・", 50}, {"ア@05/", 25},
                          {"ア@00//", 0}, {"ア", 150}, {"ア?", 400}};
    for (const Case& c : cases) {
        const std::vector<ProsodyItem> items = Items(c.utf8);
        const TimedClause timed = TimeClause(items, ClauseSettings{});
        EXPECT_EQ(timed.at(2).vowelMs, c.ms) << c.utf8;
    }
    // At speed 0 pauses are 1.75 times, at speed 9 0.2 times as long.
    EXPECT_EQ(PauseLengthMs(80, 0), 700);
    EXPECT_EQ(PauseLengthMs(80, 9), 80);
}

// ---------------------------------------------------------------------------------------
// Step 2: mora durations

// The timed mora at `index` of a clause of items (step 2 only, speed 5).
TimedMora Timed(const std::vector<ProsodyItem>& items, size_t index) { return TimeMorae(items, 5).at(index); }

const ProsodyItem kAccentItem{64, 0};
const ProsodyItem kEnd{90, 30};
const ProsodyItem kNoBreak{80, 0};  // a pause of value 0 changes nothing around it

TEST(MoraTimingTest, ConsonantVowelTableCellsAreReadInsideAClause)
{
    // consonant ms before A I U E O, then vowel ms after the consonant.
    const int table[30][10] = {
        {18, 24, 24, 21, 19, 96, 82, 72, 90, 93},     {27, 24, 27, 27, 27, 83, 82, 77, 85, 91},
        {36, 36, 36, 36, 36, 96, 72, 67, 85, 80},     {32, 34, 36, 34, 34, 82, 72, 83, 85, 79},
        {43, 44, 42, 45, 39, 80, 78, 71, 91, 83},     {48, 44, 48, 48, 48, 83, 78, 77, 85, 91},
        {50, 53, 54, 49, 53, 83, 74, 67, 77, 86},     {57, 53, 57, 57, 57, 83, 74, 77, 85, 91},
        {33, 47, 39, 39, 39, 91, 78, 69, 94, 91},     {48, 47, 48, 48, 48, 83, 78, 77, 85, 91},
        {54, 61, 66, 52, 61, 89, 72, 67, 93, 74},     {55, 70, 73, 69, 64, 91, 67, 73, 85, 79},
        {46, 47, 50, 44, 53, 98, 73, 84, 78, 83},     {63, 47, 63, 63, 63, 83, 73, 77, 85, 91},
        {36, 38, 38, 38, 39, 82, 72, 67, 93, 81},     {37, 38, 37, 37, 37, 83, 72, 77, 85, 91},
        {33, 47, 39, 39, 39, 91, 78, 69, 94, 91},     {48, 47, 48, 48, 48, 83, 78, 77, 85, 91},
        {70, 82, 70, 70, 70, 70, 54, 61, 90, 67},     {70, 82, 70, 70, 70, 83, 54, 77, 85, 91},
        {93, 96, 93, 93, 93, 83, 53, 77, 85, 91},     {69, 98, 70, 72, 68, 71, 79, 65, 78, 71},
        {81, 94, 81, 81, 81, 83, 78, 77, 85, 91},     {60, 82, 71, 74, 58, 70, 54, 61, 90, 67},
        {79, 89, 107, 87, 86, 76, 77, 44, 73, 63},    {85, 110, 108, 102, 94, 78, 59, 66, 85, 70},
        {105, 112, 114, 104, 91, 84, 52, 65, 72, 70}, {104, 104, 104, 104, 104, 84, 72, 52, 85, 80},
        {73, 96, 90, 76, 76, 74, 53, 56, 72, 63},     {84, 94, 77, 70, 82, 80, 78, 48, 60, 78},
    };
    for (uint8_t consonant = 1; consonant <= 30; ++consonant) {
        for (uint8_t v = 0; v < 5; ++v) {
            const uint8_t vowel = static_cast<uint8_t>(A + v);
            const TimedMora mora = Timed({{X, A}, {consonant, vowel}, {X, A}, kAccentItem, kEnd}, 1);
            EXPECT_EQ(mora.consonantMs, table[consonant - 1][v]) << int{consonant} << ' ' << int{vowel};
            EXPECT_EQ(mora.vowelMs, table[consonant - 1][5 + v]) << int{consonant} << ' ' << int{vowel};
        }
    }
}

TEST(MoraTimingTest, MoraeWithoutAConsonantTableCells)
{
    const int first[5] = {93, 82, 68, 95, 91};
    const int afterVowel[5][5] = {
        {83, 90, 86, 89, 93}, {98, 93, 95, 87, 91}, {89, 90, 89, 89, 92}, {99, 97, 95, 103, 94}, {92, 92, 90, 92, 81},
    };
    for (uint8_t v = 0; v < 5; ++v) {
        const uint8_t vowel = static_cast<uint8_t>(A + v);
        EXPECT_EQ(Timed({{X, vowel}, kAccentItem, kNoBreak, {X, A}, kAccentItem, kEnd}, 0).vowelMs, first[v]);
        EXPECT_EQ(Timed({{X, 31}, {X, vowel}, {X, A}, kAccentItem, kEnd}, 1).vowelMs, 78);
        for (uint8_t p = 0; p < 5; ++p) {
            const uint8_t before = static_cast<uint8_t>(A + p);
            EXPECT_EQ(Timed({{X, before}, {X, vowel}, {X, A}, kAccentItem, kEnd}, 1).vowelMs, afterVowel[p][v])
                << int{before} << ' ' << int{vowel};
        }
    }
    // The moraic nasal; a long vowel repeats the vowel before it (voiced again after a
    // devoiced one) and is timed as that vowel after itself.
    EXPECT_EQ(Timed({{X, A}, {X, 31}, {X, A}, kAccentItem, kEnd}, 1).vowelMs, 93);
    const TimedMora longE = Timed({{5, E}, {X, 49}, {X, A}, kAccentItem, kEnd}, 1);
    EXPECT_EQ(longE.value, E);
    EXPECT_EQ(longE.vowelMs, 103);
    const TimedMora longU = Timed({{29, item::kDevoicedU}, {X, 49}, {X, A}, kAccentItem, kEnd}, 1);
    EXPECT_EQ(longU.value, U);
    EXPECT_EQ(longU.vowelMs, 89);
    // Two long vowels in a row both repeat the first vowel.
    EXPECT_EQ(Timed({{29, O}, {X, 49}, {X, 49}, {X, A}, kAccentItem, kEnd}, 2).value, O);
}

TEST(MoraTimingTest, GeminatesAreTimedByTheConsonantAfterThem)
{
    // Consonants 21..30 and what the geminate before them lasts; any other consonant 108.
    const int before[10] = {102, 107, 90, 108, 85, 71, 46, 72, 102, 90};
    for (uint8_t consonant = 1; consonant <= 30; ++consonant) {
        const int want = consonant >= 21 ? before[consonant - 21] : 108;
        EXPECT_EQ(Timed({{X, A}, {X, 48}, {consonant, A}, {X, A}, kAccentItem, kEnd}, 1).vowelMs, want)
            << int{consonant};
    }
    // Across a word's end the consonant of the next word counts; at the clause end none does.
    EXPECT_EQ(Timed({{X, A}, {X, 48}, kAccentItem, {29, A}, kAccentItem, kEnd}, 1).vowelMs, 102);
    EXPECT_EQ(Timed({{X, A}, {X, 48}, kAccentItem, kEnd}, 1).vowelMs, 108);
}

TEST(MoraTimingTest, DevoicedVowelsAfterEachConsonant)
{
    struct Case {
        uint8_t consonant;
        uint8_t vowel;
        int consonantMs;
        int vowelMs;
    };
    constexpr uint8_t i = item::kDevoicedI, u = item::kDevoicedU;
    const Case cases[] = {
        {24, i, 58, 38}, {24, u, 50, 43}, {25, u, 76, 31}, {26, i, 77, 41}, {26, u, 74, 45}, {27, i, 75, 35},
        {27, u, 72, 36}, {28, u, 71, 36}, {29, i, 72, 40}, {29, u, 68, 42}, {30, i, 72, 40}, {30, u, 68, 42},
        // Devoiced vowels the table has no pair for: the ordinary vowel after that consonant.
        {21, u, 93, 77}, {20, u, 70, 77}, {23, u, 81, 77}, {28, i, 104, 72}, {22, i, 98, 79},
    };
    for (const Case& c : cases) {
        const TimedMora mora = Timed({{X, A}, {c.consonant, c.vowel}, {X, A}, kAccentItem, kEnd}, 1);
        EXPECT_EQ(mora.consonantMs, c.consonantMs) << int{c.consonant} << ' ' << int{c.vowel};
        EXPECT_EQ(mora.vowelMs, c.vowelMs) << int{c.consonant} << ' ' << int{c.vowel};
    }
}

TEST(MoraTimingTest, ConsonantsChangeAtTheClauseStartAndAfterAPause)
{
    // The consonant before A, plain and at a breath's start.
    const int plain[30] = {18, 27, 36, 32, 43, 48, 50, 57, 33, 48, 54, 55, 46, 63, 36,
                           37, 33, 48, 70, 70, 93, 69, 81, 60, 79, 85, 105, 104, 73, 84};
    const int started[30] = {30, 39, 43, 39, 37, 42, 38, 45, 44, 59, 79, 66, 57, 74, 47,
                             48, 44, 59, 63, 63, 39, 39, 23, 53, 87, 87, 54, 65, 39, 23};
    for (uint8_t consonant = 1; consonant <= 30; ++consonant) {
        const auto at = [&](std::vector<ProsodyItem> items, size_t index) { return Timed(items, index).consonantMs; };
        EXPECT_EQ(at({{consonant, A}, {X, A}, kAccentItem, kEnd}, 0), started[consonant - 1]) << int{consonant};
        EXPECT_EQ(at({{X, A}, kAccentItem, {81, 10}, {consonant, A}, {X, A}, kAccentItem, kEnd}, 3),
                  started[consonant - 1])
            << int{consonant};
        EXPECT_EQ(at({{X, A}, kAccentItem, {80, 3}, {consonant, A}, {X, A}, kAccentItem, kEnd}, 3),
                  started[consonant - 1])
            << int{consonant};
        // A pause of value 0 is no pause.
        EXPECT_EQ(at({{X, A}, kAccentItem, {81, 0}, {consonant, A}, {X, A}, kAccentItem, kEnd}, 3),
                  plain[consonant - 1])
            << int{consonant};
    }
}

TEST(MoraTimingTest, TheMoraBeforeAPauseOrClauseEndIsLengthened)
{
    struct Case {
        std::vector<ProsodyItem> items;
        size_t index;
        int consonantMs;
        int vowelMs;
    };
    const Case cases[] = {
        // Vowels A I U E O get +16 +27 +6 +35 +36 (after k, 74 53 56 72 63 plain).
        {{{X, A}, {29, A}, kAccentItem, kEnd}, 1, 73 + 40, 74 + 16},
        {{{X, A}, {29, I}, kAccentItem, kEnd}, 1, 96 + 40, 53 + 27},
        {{{X, A}, {29, U}, kAccentItem, kEnd}, 1, 90 + 40, 56 + 6},
        {{{X, A}, {29, E}, kAccentItem, kEnd}, 1, 76 + 40, 72 + 35},
        {{{X, A}, {29, O}, kAccentItem, kEnd}, 1, 76 + 40, 63 + 36},
        // Consonants 21..23 and 27..30 get +40, the others nothing.
        {{{X, A}, {21, A}, kAccentItem, kEnd}, 1, 93 + 40, 83 + 16},
        {{{X, A}, {23, A}, kAccentItem, kEnd}, 1, 81 + 40, 83 + 16},
        {{{X, A}, {24, A}, kAccentItem, kEnd}, 1, 60, 70 + 16},
        {{{X, A}, {26, A}, kAccentItem, kEnd}, 1, 85, 78 + 16},
        {{{X, A}, {27, A}, kAccentItem, kEnd}, 1, 105 + 40, 84 + 16},
        {{{X, A}, {1, A}, kAccentItem, kEnd}, 1, 18, 96 + 16},
        // Before a pause of nonzero value too, not before one of value 0.
        {{{X, A}, {29, A}, kAccentItem, {80, 1}, {X, A}, kAccentItem, kEnd}, 1, 113, 90},
        {{{X, A}, {29, A}, kAccentItem, {81, 0}, {X, A}, kAccentItem, kEnd}, 1, 73, 74},
        // A devoiced vowel or the moraic nasal takes no vowel addition.
        {{{X, A}, {29, item::kDevoicedU}, kAccentItem, kEnd}, 1, 68 + 40, 42},
        {{{X, A}, {X, 31}, kAccentItem, kEnd}, 1, 0, 93},
        // Before "？" the vowel is then lengthened by half.
        {{{X, A}, {29, A}, kAccentItem, {95, 80}}, 1, 113, 90 + 45},
        {{{X, A}, {X, 31}, kAccentItem, {95, 80}}, 1, 0, 93 + 46},
        // A one-mora clause: the clause start and the end both apply.
        {{{29, A}, kAccentItem, kEnd}, 0, 39 + 40, 74 + 16},
    };
    for (const Case& c : cases) {
        const TimedMora mora = Timed(c.items, c.index);
        EXPECT_EQ(mora.consonantMs, c.consonantMs) << Show(c.items);
        EXPECT_EQ(mora.vowelMs, c.vowelMs) << Show(c.items);
    }
}

// ---------------------------------------------------------------------------------------
// Step 3: phrase tempo, bounds and floors

TEST(MoraTimingTest, PhraseTempoFollowsItsFormula)
{
    std::ostringstream lines;
    for (int speed = 0; speed <= 9; ++speed)
        for (int j = 1; j <= 8; ++j)
            for (int k = 1; k <= 8; ++k)
                // Phrases of usual length, a short one and one where the ratio wraps.
                for (int totalMs : {k * 150, k * 95 + 7, k * 40, 15, 1})
                    lines << speed << ' ' << j << ' ' << k << ' ' << totalMs << ' '
                          << PhraseTempoQ12(speed, j, k, totalMs) << '\n';
    ExpectJudged("tempo", lines.str());
}

TEST(MoraTimingTest, ConsonantBoundsMoveLengthWithinTheMora)
{
    struct Case {
        uint8_t consonant;
        uint8_t vowel;
        int consonantMs, vowelMs;
        int wantConsonantMs, wantVowelMs;
    };
    constexpr uint8_t i = item::kDevoicedI, u = item::kDevoicedU;
    const Case cases[] = {
        {29, A, 30, 60, 43, 47},     // k under its minimum: the vowel gives
        {29, A, 43, 60, 43, 60},     // at the minimum: nothing
        {29, A, 500, 60, 500, 60},   // k has no maximum
        {25, A, 400, 50, 387, 63},   // s over its maximum: the vowel takes
        {19, O, 20, 40, 31, 29},     // f: minimum 31
        {19, O, 240, 40, 229, 51},   // f: maximum 229
        {20, U, 340, 40, 333, 47},   // hY: maximum 333
        {24, A, 300, 40, 284, 56},   // h: maximum 284
        {26, E, 396, 40, 395, 41},   // sH: maximum 395
        {28, U, 40, 30, 50, 20},     // tS: minimum 50
        // Before a devoiced vowel only the raise, to the minimum of both together.
        {29, i, 30, 20, 30, 20},     // 50 together: over k's 43 already
        {29, u, 10, 20, 23, 20},     // raised to 43 - 20
        {26, i, 500, 20, 500, 20},   // no cut at the maximum
        {28, u, 60, 10, 60, 10},     // never lowered
    };
    for (const Case& c : cases) {
        TimedMora mora;
        mora.code = c.consonant;
        mora.value = c.vowel;
        mora.consonantMs = static_cast<int16_t>(c.consonantMs);
        mora.vowelMs = static_cast<int16_t>(c.vowelMs);
        BoundConsonant(mora);
        EXPECT_EQ(mora.consonantMs, c.wantConsonantMs) << int{c.consonant} << ' ' << c.consonantMs;
        EXPECT_EQ(mora.vowelMs, c.wantVowelMs) << int{c.consonant} << ' ' << c.consonantMs;
        if (c.vowel != i && c.vowel != u) {
            EXPECT_EQ(mora.DurationMs(), c.consonantMs + c.vowelMs);
        }
    }
}

TEST(MoraTimingTest, VowelsKeepTheirFloors)
{
    struct Case {
        uint8_t vowel;
        int floorMs;
    };
    const Case cases[] = {{31, 24}, {A, 26}, {I, 28}, {U, 26}, {E, 25}, {O, 26}, {item::kDevoicedI, 28},
                          {item::kDevoicedU, 26}, {48, 0}};
    for (const Case& c : cases) {
        for (int vowelMs : {-5, 0, c.floorMs - 1, c.floorMs, c.floorMs + 9}) {
            TimedMora mora;
            mora.code = X;
            mora.value = c.vowel;
            mora.vowelMs = static_cast<int16_t>(vowelMs);
            FloorVowel(mora);
            EXPECT_EQ(mora.vowelMs, std::max(vowelMs, c.floorMs)) << int{c.vowel} << ' ' << vowelMs;
        }
    }
}

TEST(MoraTimingTest, TimedClausesAreScaledBoundedAndPlacedInTime)
{
    // "カ'ナ　シ%テ、" at speed 0 and 9: every mora scaled by its phrase's factor, then
    // bounded and floored; items follow one another without gap.
    for (int speed : {0, 5, 9}) {
        const std::vector<ProsodyItem> items = Items("カ'ナ シ%テ、");
        ClauseSettings settings;
        settings.speed = static_cast<int16_t>(speed);
        const TimedClause base = TimeMorae(items, speed);
        const TimedClause timed = TimeClause(items, settings);
        ASSERT_EQ(timed.size(), items.size());
        // Phrase 1: morae 0 and 1 (k = 2), four morae to the clause end; phrase 2: 3 and 4.
        const int tempo1 = PhraseTempoQ12(speed, 4, 2, base[0].DurationMs() + base[1].DurationMs());
        const int tempo2 = PhraseTempoQ12(speed, 2, 2, base[3].DurationMs() + base[4].DurationMs());
        for (size_t m : {0u, 1u, 3u, 4u}) {
            TimedMora want = base[m];
            const int tempo = m < 2 ? tempo1 : tempo2;
            want.consonantMs = static_cast<int16_t>((tempo * want.consonantMs + 2048) >> 12);
            want.vowelMs = static_cast<int16_t>((tempo * want.vowelMs + 2048) >> 12);
            BoundConsonant(want);
            FloorVowel(want);
            EXPECT_EQ(timed[m].consonantMs, want.consonantMs) << speed << ' ' << m;
            EXPECT_EQ(timed[m].vowelMs, want.vowelMs) << speed << ' ' << m;
        }
        EXPECT_EQ(timed[2].moraCount, 2);
        EXPECT_EQ(timed[5].moraCount, 2);
        EXPECT_EQ(timed[6].vowelMs, PauseLengthMs(30, speed));
        int32_t startMs = 0;
        for (const TimedMora& x : timed) {
            EXPECT_EQ(x.startMs, startMs);
            startMs += x.DurationMs();
        }
    }
}

TEST(MoraTimingTest, PhrasesWithoutMoraeOrLengthAreLeftAlone)
{
    // An accent item with no morae before it, and a phrase whose morae have no length: no
    // factor is computed for them (a division by zero under UBSan otherwise).
    TimedClause clause(5);
    clause[0] = {.code = 64, .value = 0};
    clause[1] = {.code = X, .value = 48};
    clause[2] = {.code = X, .value = 48};
    clause[3] = {.code = 64, .value = 0, .moraCount = 2};
    clause[4] = {.code = 90, .value = 30, .vowelMs = 150};
    const TimedClause before = clause;
    ApplyPhraseTempo(clause, 5);
    for (size_t n = 0; n < 4; ++n) EXPECT_EQ(clause[n], before[n]) << n;
    EXPECT_EQ(clause[4].startMs, 0);

    // A word whose kana all fail writes no accent item at all.
    EXPECT_EQ(Show(Items("漢字、ア")), Show({{90, 30}}));
    EXPECT_EQ(TimeClause(Items("漢 ア"), ClauseSettings{}).size(), 3u);
}

TEST(ProsodyItemsTest, SettingsAtOpen)
{
    EXPECT_EQ(ClauseSettings::AtOpen(2), (ClauseSettings{1, 3, 5, 2, 7, 0}));
    EXPECT_EQ(ClauseSettings::AtOpen(1), (ClauseSettings{0, 3, 5, 2, 7, 0}));
}

}  // namespace
