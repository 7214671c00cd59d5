// The pitch commands and contour of a clause: the accent classes by the phrase's place and
// accent, the given class-0 numbers at every speed and intonation, the phrase rules on
// timed rows built to reach each of them, the end commands, the drawing of commands into
// frames (clipped to the clause), cutting a long clause at a pause, and what a listener
// hears: where the pitch falls, how far it moves with the intonation, the voice's base.
// The commands and every frame of whole sentences are also recomputed from the timed items
// by tests/contour_model.py (driver_contour_model).
#include "speech/driver/PitchContour.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "speech/driver/tests/ProsodyTestSupport.h"

using namespace kelm::driver;
using kelm::driver::prosody_testing::Items;

namespace {

constexpr uint8_t X = item::kNoConsonant;

ClauseSettings Settings(int speed, int intonation)
{
    ClauseSettings settings;
    settings.speed = static_cast<int16_t>(speed);
    settings.intonation = static_cast<int16_t>(intonation);
    return settings;
}

TimedClause Timed(const std::string& utf8, const ClauseSettings& settings = {})
{
    return TimeClause(Items(utf8), settings);
}

// A timed row from (code, value, consonant ms, vowel ms), start times summed.
TimedClause Row(std::initializer_list<TimedMora> items)
{
    TimedClause clause(items);
    int32_t start = 0;
    for (TimedMora& x : clause) {
        x.startMs = start;
        start += x.DurationMs();
    }
    return clause;
}

// n morae of `ms` (vowel only), a plain accent item, then the item `end` of `endMs`.
TimedClause EvenPhrase(int n, int ms, uint8_t end = item::kStopEnd, int endMs = 400)
{
    TimedClause row;
    for (int k = 0; k < n; ++k) row.push_back({X, item::kA, 0, static_cast<int16_t>(ms)});
    row.push_back({item::kAccent, 0});
    row.push_back({end, 80, 0, static_cast<int16_t>(endMs)});
    int32_t start = 0;
    for (TimedMora& x : row) {
        x.startMs = start;
        start += x.DurationMs();
    }
    return row;
}

std::vector<size_t> AccentIndices(const TimedClause& clause)
{
    std::vector<size_t> found;
    for (size_t n = 0; n < clause.size(); ++n)
        if (IsAccent(clause[n].Item())) found.push_back(n);
    return found;
}

int Frame(int ms) { return (ms + 4) >> 3; }

// ---------------------------------------------------------------------------------------
// Step 4: accent commands

TEST(AccentCommandTest, ClassesByPlaceMoraeAndAccent)
{
    struct Case {
        const char* word;
        int position;  // as drawn
        int first, middle, last;
    };
    const Case cases[] = {
        {"カ", 0, 13, 1, 2},       {"カ'", 1, 3, 4, 5},
        {"カサ", 0, 12, 1, 2},     {"カ'サ", 1, 3, 4, 5},      {"カサ'", 0, 12, 1, 2},
        {"サクラ", 0, 0, 1, 2},    {"サ'クラ", 1, 3, 4, 5},    {"サク'ラ", 2, 6, 7, 8},
        {"サクラ'", 0, 0, 1, 2},   {"カタカナゴ", 0, 0, 1, 2}, {"カ'タカナゴ", 1, 3, 4, 5},
        {"カタ'カナゴ", 2, 6, 7, 8}, {"カタカ'ナゴ", 3, 9, 10, 11}, {"カタカナ'ゴ", 4, 9, 10, 11},
        {"カタカナゴ'", 0, 0, 1, 2},
    };
    for (const Case& c : cases) {
        // The same word first, in the middle (after a pause too) and last in a clause.
        const std::string w = c.word;
        for (const std::string& text : {w + " " + w + " " + w + "。", w + "/" + w + "/" + w + "、"}) {
            const TimedClause clause = Timed(text);
            const std::vector<size_t> accents = AccentIndices(clause);
            ASSERT_EQ(accents.size(), 3u) << text;
            EXPECT_EQ(ClassifyAccent(clause, accents[0]), (AccentClass{0, c.first, c.position})) << text;
            EXPECT_EQ(ClassifyAccent(clause, accents[1]), (AccentClass{1, c.middle, c.position})) << text;
            EXPECT_EQ(ClassifyAccent(clause, accents[2]), (AccentClass{2, c.last, c.position})) << text;
        }
    }
}

TEST(AccentCommandTest, GivenClassZeroAtEverySpeedIntonationAndKind)
{
    // A flat first phrase of three morae reaches class 0; the mark on the last mora of a
    // word longer than one mora counts as no fall, and gives the kind.
    const int riseOffset[10] = {-70, -61, -54, -48, -44, -40, -34, -29, -24, -20};
    const int riseLength[10] = {123, 107, 94, 84, 77, 70, 60, 50, 41, 35};
    const int fallLength[10] = {140, 122, 108, 97, 88, 80, 69, 57, 47, 40};
    const int amplitude[4][6] = {{108, 97, 88, 80, 69, 57},
                                 {2228, 3342, 1337, 2006, 557, 835},
                                 {2785, 4178, 1671, 2507, 696, 1044},
                                 {3342, 5014, 2005, 3008, 835, 1253}};
    const char* words[6] = {"サカナ", "<サカナ", "サカナ*", "<サカナ*", "サカナ\"", "<サカナ\""};
    for (int s = 0; s < 10; ++s) {
        for (int i = 0; i < 4; ++i) {
            for (int kind = 0; kind < 6; ++kind) {
                const TimedClause clause = Timed(std::string(words[kind]) + "。", Settings(s, i));
                ASSERT_EQ(ClassifyAccent(clause, 3), (AccentClass{0, 0, 0})) << words[kind];
                // The rise starts at the second mora's vowel, the fall at the phrase end.
                const int onset = clause[0].DurationMs() + clause[1].consonantMs;
                const int phraseEnd = clause[2].startMs + clause[2].DurationMs();
                const int riseEnd = onset + riseOffset[s] + riseLength[s];
                const int holdEnd = std::max(phraseEnd, riseEnd);
                const AccentCommand want{static_cast<int16_t>(Frame(onset + riseOffset[s])),
                                         static_cast<int16_t>(Frame(riseEnd)), static_cast<int16_t>(Frame(holdEnd)),
                                         static_cast<int16_t>(Frame(holdEnd + fallLength[s])),
                                         static_cast<int16_t>(amplitude[i][kind])};
                const PitchCommands commands = CollectCommands(clause, Settings(s, i));
                ASSERT_EQ(commands.accents.size(), 1u);
                EXPECT_EQ(commands.accents[0], want) << "S" << s << " I" << i << " " << words[kind];
            }
        }
    }
}

TEST(AccentCommandTest, OnsetAndFallPointByAccent)
{
    // S 5: R1 -40, R2 70 (140 for a fall after mora 3 or later), G2 80; G1 0 at the phrase
    // end, for a fall inside the word -10 before no consonant, -30 before a voiced and -60
    // before a voiceless one.
    const ClauseSettings settings = Settings(5, 2);
    struct Case {
        const char* text;
        int command;       // which accent command
        int onsetMora;     // the rise starts at this mora's vowel
        bool atMoraStart;  //   ... or at the mora's start
        int fallMora;      // the fall point is this mora's vowel; -1: the phrase end
        int fallOffset;
        int riseMs;
    };
    const Case cases[] = {
        {"カ。", 0, 0, false, -1, 0, 70},          // one mora, flat: onset after its consonant
        {"サクラ。", 0, 1, false, -1, 0, 70},      // flat: at the second mora's vowel
        {"サ'クラ。", 0, 0, false, 1, -60, 70},    // fall after mora 1: the rise at its vowel
        {"サク'ラ。", 0, 1, false, 2, -30, 70},    // fall after mora 2, before a voiced consonant
        {"サ'イ。", 0, 0, false, 1, -10, 70},      // ... before no consonant
        {"カ'。", 0, 0, false, 0, -60, 70},        // one mora, fall after it: at its own vowel
        // A fall after mora 3 or later rises twice as long.
        {"カタカ'ナゴ。", 0, 1, false, 3, -30, 140},
        {"カタカナ'ゴ。", 0, 1, false, 4, -30, 140},
        // After a flat phrase of two or more morae, a fall after mora 1 rises from its start.
        {"サクラ サ'クラ。", 1, 3, true, 4, -60, 70},
        {"カ サ'クラ。", 1, 1, false, 2, -60, 70},  // the flat phrase before has one mora
    };
    for (const Case& c : cases) {
        const TimedClause clause = Timed(c.text, settings);
        std::vector<size_t> morae;
        for (size_t n = 0; n < clause.size(); ++n)
            if (IsMora(clause[n].Item())) morae.push_back(n);
        const TimedMora& onsetMora = clause[morae[static_cast<size_t>(c.onsetMora)]];
        const int onset = onsetMora.startMs + (c.atMoraStart ? 0 : onsetMora.consonantMs);
        int fall = 0;
        if (c.fallMora < 0) {
            const size_t accent = AccentIndices(clause)[static_cast<size_t>(c.command)];
            fall = clause[accent].startMs;
        } else {
            const TimedMora& m = clause[morae[static_cast<size_t>(c.fallMora)]];
            fall = m.startMs + m.consonantMs + c.fallOffset;
        }
        const AccentCommand got = CollectCommands(clause, settings).accents.at(static_cast<size_t>(c.command));
        EXPECT_EQ(got.start, Frame(onset - 40)) << c.text;
        const int riseEnd = onset - 40 + c.riseMs;
        EXPECT_EQ(got.riseEnd, Frame(riseEnd)) << c.text;
        EXPECT_EQ(got.holdEnd, Frame(std::max(fall, riseEnd))) << c.text;
        EXPECT_EQ(got.end, Frame(std::max(fall, riseEnd) + 80)) << c.text;
    }
}

TEST(AccentCommandTest, PositionsPastThePhraseAreFlat)
{
    TimedClause clause = Timed("サクラ。");
    const std::vector<uint16_t> flat = ClauseContour(clause, {});
    for (const uint8_t position : {4, 9, 255}) {
        clause[3].value = position;
        EXPECT_EQ(ClassifyAccent(clause, 3), (AccentClass{0, 0, 0})) << int{position};
        EXPECT_EQ(ClauseContour(clause, {}), flat) << int{position};
    }
}

// ---------------------------------------------------------------------------------------
// Steps 5 and 6: phrase and end commands

TEST(PhraseCommandTest, BoundaryClassesAndTheLastPhraseLowered)
{
    // I 2 amplitudes by class: "/" 2540, "//" 2621, "・" 2703, "、" 2867, "。" "？" 3113;
    // the clause's last phrase loses (a + 2) / 5. Start offsets at S 5: -120, -150, -200.
    struct Case {
        const char* text;
        std::vector<int> amplitudes;
        std::vector<int> offsets;
    };
    const Case cases[] = {
        {"アイウ/カキク//サシス。", {2540, 2621, 3113 - 623}, {-120, -120, -200}},
        {"アイウ@00//カキク？", {2621, 3113 - 623}, {-120, -200}},
        {"アイウ・", {2703 - 541}, {-120}},
        {"アイウ：", {2703 - 541}, {-120}},
        {"アイウ、", {2867 - 573}, {-150}},
        {"アイウ，", {2867 - 573}, {-150}},
        {"アイウ．", {3113 - 623}, {-200}},
        {"アイウ", {2867 - 573}, {-150}},  // closed as by "，"
        // Pauses closing no mora make none; the last phrase is lowered whatever closes it.
        {"//アイウ////。", {2621 - 524}, {-120}},
        {"アイウ/カキク//。", {2540, 2621 - 524}, {-120, -120}},
    };
    for (const Case& c : cases) {
        const TimedClause clause = Timed(c.text);
        const PitchCommands commands = CollectCommands(clause, {});
        ASSERT_EQ(commands.phrases.size(), c.amplitudes.size()) << c.text;
        // Each phrase starts after its first mora: find the first mora after each boundary.
        std::vector<int> firstMoraEnds;
        bool open = true;
        for (const TimedMora& x : clause) {
            if (IsMora(x.Item()) && open) {
                firstMoraEnds.push_back(x.startMs + x.DurationMs());
                open = false;
            }
            if (IsPause(x.Item()) || IsClauseEnd(x.Item())) open = true;
        }
        for (size_t n = 0; n < c.amplitudes.size(); ++n) {
            EXPECT_EQ(commands.phrases[n].amplitude, c.amplitudes[n]) << c.text << " phrase " << n;
            EXPECT_EQ(commands.phrases[n].start, Frame(firstMoraEnds[n] + c.offsets[n])) << c.text << " phrase " << n;
        }
    }
}

TEST(PhraseCommandTest, HoldHalvingCapMidpointAndFiftyFrameRules)
{
    // At S 5 before "。": R -200, P 250, H = B 150, L 50. Morae of even length, vowels only.
    struct Case {
        const char* rule;
        int morae, ms;
        PhraseCommand want;  // amplitude left out
    };
    const Case cases[] = {
        // 10 x 100 ms: hold 300 ms, end 850 ms, 68 frames apart: as computed.
        {"plain", 10, 100, {-12, 19, 38, 106, 0}},
        // 7 x 100 ms: end 550 ms lies 31 frames after the hold: moved to the clause end.
        {"within 50 frames", 7, 100, {-12, 19, 38, 88, 0}},
        // 3 morae hold half as long as 4.
        {"3 morae: half hold", 3, 400, {25, 56, 66, 131, 0}},
        {"4 morae: whole hold", 4, 300, {13, 44, 63, 131, 0}},
        // 3 x 100 ms: the hold (225 ms) passes the end (150 ms): midpoint of hold and clause end.
        {"midpoint", 3, 100, {-12, 19, 28, 33, 0}},
        // 4 x 80 ms: the hold is capped at the clause end - 50 ms, then the midpoint.
        {"hold capped", 4, 80, {-15, 16, 34, 37, 0}},
        // 2 x 80 ms: the cap (110 ms) lies before the rise end (130 ms): not applied.
        {"cap before the rise", 2, 80, {-15, 16, 26, 23, 0}},
    };
    for (const Case& c : cases) {
        const PitchCommands commands = CollectCommands(EvenPhrase(c.morae, c.ms), Settings(5, 2));
        ASSERT_EQ(commands.phrases.size(), 1u) << c.rule;
        PhraseCommand got = commands.phrases[0];
        got.amplitude = 0;
        EXPECT_EQ(got, c.want) << c.rule;
    }
}

TEST(EndCommandTest, FallingEndAndQuestionBySpeedAndIntonation)
{
    struct Speed {
        int s, fallMs, riseMs;
    };
    const Speed speeds[] = {{0, 263, 123}, {5, 150, 70}, {9, 75, 35}};
    const int question[4] = {191, 3932, 4915, 5898};
    for (const Speed& sp : speeds) {
        for (int i = 0; i < 4; ++i) {
            const ClauseSettings settings = Settings(sp.s, i);
            for (const char* text : {"カ", "ハナシ", "ガッコー"}) {
                const TimedClause stop = Timed(std::string(text) + "。", settings);
                const TimedClause ask = Timed(std::string(text) + "？", settings);
                std::vector<size_t> morae;
                for (size_t n = 0; n < stop.size(); ++n)
                    if (IsMora(stop[n].Item())) morae.push_back(n);
                // "。": from the start of the last two morae (of the only one).
                const int from = stop[morae.size() > 1 ? morae[morae.size() - 2] : morae.back()].startMs;
                const PitchCommands stopped = CollectCommands(stop, settings);
                ASSERT_EQ(stopped.ends.size(), 1u);
                EXPECT_EQ(stopped.ends[0], (EndCommand{static_cast<int16_t>(Frame(from)),
                                                       static_cast<int16_t>(Frame(from + sp.fallMs)), -819}))
                    << text << " S" << sp.s;
                // "？": 0.3 of the last mora's consonant into it.
                const TimedMora& last = ask[morae.back()];
                const int start = last.startMs + last.consonantMs * 3 / 10;
                const PitchCommands asked = CollectCommands(ask, settings);
                ASSERT_EQ(asked.ends.size(), 1u);
                EXPECT_EQ(asked.ends[0], (EndCommand{static_cast<int16_t>(Frame(start)),
                                                     static_cast<int16_t>(Frame(start + sp.riseMs)),
                                                     static_cast<int16_t>(question[i])}))
                    << text << " S" << sp.s << " I" << i;
            }
        }
    }
    // Other clause ends make none.
    for (const char* text : {"カ、", "カ・", "カ"}) EXPECT_TRUE(CollectCommands(Timed(text), {}).ends.empty()) << text;
}

// ---------------------------------------------------------------------------------------
// Step 7: the contour

TEST(ContourTest, CommandsAreDrawnIntoFramesAndClippedToTheClause)
{
    ClauseSettings settings;
    settings.voice = 1;  // male base 2425
    const auto index = [](int sum) { return static_cast<uint16_t>(((2425 + sum + 64) >> 7) & 511); };
    struct Case {
        const char* what;
        PitchCommands commands;
        std::vector<std::pair<int, int>> frameSums;  // (frame, accent + phrase) expected
    };
    const Case cases[] = {
        {"rise in integer steps, hold, fall",
         {{{0, 10, 20, 30, 1290}}, {}, {}, 40},
         {{0, 0}, {5, 645}, {9, 1161}, {10, 1290}, {19, 1290}, {20, 1290}, {25, 645}, {29, 129}, {30, 0}}},
        {"the larger of two overlapping accents",
         {{{0, 1, 10, 11, 2560}, {5, 6, 8, 9, 3840}}, {}, {}, 12},
         {{4, 2560}, {6, 3840}, {8, 3840}, {9, 2560}, {10, 2560}}},
        {"accent and phrase add",
         {{{0, 1, 5, 6, 1280}}, {{0, 1, 5, 6, 2560}}, {}, 8},
         {{2, 3840}, {7, 0}}},
        {"phrase fall recomputed every 128 frames",
         {{}, {{0, 0, 0, 300, 12800}}, {}, 301},
         // The plain step (42) would give 12800 - 42 x 128 = 7424 at 128; exact: 7338.
         {{127, 12800 - 42 * 127}, {128, 7338}, {256, 12800 * 44 / 300}}},
        {"end ramp then held to the clause end",
         {{}, {}, {{10, 20, -1280}}, 40},
         {{9, 0}, {10, 0}, {15, -640}, {20, -1280}, {39, -1280}}},
        {"commands before and past the clause",
         {{{-20, -10, 50, 90, 1280}}, {{-5, 5, 100, 400, 2560}}, {{-3, 200, 5120}}, 10},
         {{0, 1280 + 1280 + 75}, {9, 1280 + 2560 + 300}}},
        {"no commands", {{}, {}, {}, 3}, {{0, 0}, {2, 0}}},
    };
    for (const Case& c : cases) {
        const std::vector<uint16_t> contour = RenderContour(c.commands, settings);
        ASSERT_EQ(contour.size(), static_cast<size_t>(c.commands.frames)) << c.what;
        for (const auto& [f, sum] : c.frameSums) EXPECT_EQ(contour[static_cast<size_t>(f)], index(sum)) << c.what << " frame " << f;
    }
}

TEST(ContourTest, AClauseWhoseCommandsPassItsEndWritesOnlyItsFrames)
{
    // No pause after the clause: the flat word's accent falls after the phrase end, past
    // the clause's frames; so may the end commands.
    for (const int s : {0, 5, 9}) {
        const ClauseSettings settings = Settings(s, 3);
        for (const char* text : {"ニホンゴ@00？", "ニホンゴ@00。", "ア@00。"}) {
            const TimedClause clause = Timed(text, settings);
            const PitchCommands commands = CollectCommands(clause, settings);
            const int frames = ClauseFrames(clause);
            ASSERT_EQ(commands.frames, frames);
            ASSERT_EQ(commands.ends.size(), 1u);
            EXPECT_GT(commands.accents[0].end, frames) << text << " S" << s;
            EXPECT_EQ(RenderContour(commands, settings).size(), static_cast<size_t>(frames));
        }
    }
}

TEST(ContourTest, LongClausesAreCutAtAPause)
{
    // 70 phrases of 100 ms, each followed by a pause of 800 ms: 63 s, more than 7,168 frames.
    TimedClause row;
    for (int n = 0; n < 70; ++n) {
        row.push_back({29, item::kA, 40, 60});
        row.push_back({item::kAccent, 0});
        row.push_back({item::kLongPause, 99, 0, 800});
    }
    row.push_back({item::kStopEnd, 80, 0, 400});
    int32_t start = 0;
    for (TimedMora& x : row) {
        x.startMs = start;
        start += x.DurationMs();
    }
    const std::vector<TimedClause> pieces = CutLongClause(row);
    ASSERT_EQ(pieces.size(), 2u);
    size_t items = 0;
    for (const TimedClause& piece : pieces) {
        const TimedMora& last = piece.back();
        EXPECT_LE((last.startMs + last.DurationMs()) / 8 + 1, kMaxClauseFrames);
        EXPECT_EQ(piece.front().startMs, 0);
        const PitchCommands commands = CollectCommands(piece, {});
        EXPECT_EQ(RenderContour(commands, {}).size(), static_cast<size_t>(commands.frames));
        items += piece.size();
    }
    EXPECT_EQ(items, row.size());
    // The first piece ends with the last pause that fits; nothing is lost or reordered.
    EXPECT_EQ(pieces[0].back().code, item::kLongPause);
    EXPECT_EQ(pieces[0].size(), 63u * 3);
    for (size_t n = 0; n < pieces[1].size(); ++n) EXPECT_EQ(pieces[1][n].code, row[pieces[0].size() + n].code);

    // A clause that fits, and one too long without a pause, stay whole; the latter's
    // contour stops at the limit.
    EXPECT_EQ(CutLongClause(Timed("サクラ。")).size(), 1u);
    const TimedClause endless = Row({{29, item::kA, 30000, 30000}, {item::kAccent, 0}, {item::kStopEnd, 80, 0, 2000}});
    ASSERT_EQ(CutLongClause(endless).size(), 1u);
    EXPECT_EQ(ClauseContour(endless, {}).size(), static_cast<size_t>(kMaxClauseFrames));
}

TEST(ContourTest, ClausesWithoutMoraeAreFlatAtTheVoicesBase)
{
    // Base pitches (1/128 index) of voices 1..5, male and female.
    const int male[5] = {2425, 3845, 5265, 6684, 8104};
    const int female[5] = {7078, 8498, 9918, 11337, 12757};
    for (const char* text : {"。", "//？", "漢、"}) {
        const TimedClause clause = Timed(text);
        const PitchCommands commands = CollectCommands(clause, {});
        EXPECT_TRUE(commands.accents.empty() && commands.phrases.empty() && commands.ends.empty()) << text;
        for (int voice = 1; voice <= 5; ++voice) {
            for (int sex = 0; sex < 2; ++sex) {
                ClauseSettings settings;
                settings.voice = static_cast<int16_t>(voice);
                settings.female = static_cast<int16_t>(sex);
                const int base = sex ? female[voice - 1] : male[voice - 1];
                const std::vector<uint16_t> contour = ClauseContour(clause, settings);
                ASSERT_EQ(contour.size(), static_cast<size_t>(ClauseFrames(clause)));
                for (uint16_t index : contour) EXPECT_EQ(index, (base + 64) >> 7) << text << " voice " << voice;
            }
        }
    }
}

TEST(ContourTest, ThePitchFallsAfterTheAccentedMora)
{
    // Chopsticks (ha'shi) fall after the first mora, bridge (hashi') after the second, onto
    // the particle; edge (hashi) rises to the second and stays. Each word is said with "ga"
    // in its accent phrase, judged on its voiced morae (not a geminate's closure): the
    // accented mora reaches the word's highest frame and the next mora's vowel lies on
    // average at least 8 index steps (about 2 semitones) below that; a word without a fall
    // peaks after its first mora and no mora's vowel lies 8 steps below the one before.
    struct Case {
        const char* word;
        int accented;  // 0: no fall inside the word
    };
    const Case cases[] = {
        {"ハ'シ", 1},   {"ハシ'", 2},       {"ハシ", 0},      {"サ'クラ", 1},   {"サクラ", 0},
        {"タマ'ゴ", 2}, {"ニッポ'ン", 3},   {"トモダチ", 0},  {"オ'ンガク", 1}, {"ミズウ'ミ", 3},
    };
    for (const Case& c : cases) {
        const std::string text = std::string(c.word) + "ガ アリマス。";
        const TimedClause clause = Timed(text);
        const std::vector<uint16_t> contour = ClauseContour(clause, {});
        struct Vowel {
            size_t first, last;  // frames [first, last)
            int top;
            double mean;
        };
        std::vector<Vowel> morae;  // of the word and its particle, a geminate's left empty
        for (size_t n = 0; n < clause.size() && !IsAccent(clause[n].Item()); ++n) {
            const TimedMora& x = clause[n];
            Vowel v{static_cast<size_t>(Frame(x.startMs + x.consonantMs)),
                    static_cast<size_t>(Frame(x.startMs + x.DurationMs())), -1, 0};
            if (x.value == item::kGeminate) v.last = v.first;
            for (size_t f = v.first; f < v.last; ++f) {
                v.top = std::max<int>(v.top, contour[f]);
                v.mean += contour[f] / static_cast<double>(v.last - v.first);
            }
            morae.push_back(v);
        }
        const size_t wordMorae = morae.size() - 1;
        int highest = 0;
        for (size_t m = 0; m < wordMorae; ++m) highest = std::max(highest, morae[m].top);
        const auto fallAfter = [&](size_t m) {
            size_t next = m + 1;
            while (next < morae.size() && morae[next].first == morae[next].last) ++next;
            return morae[m].top - morae[next].mean;
        };
        if (c.accented > 0) {
            const size_t accented = static_cast<size_t>(c.accented) - 1;
            EXPECT_EQ(morae[accented].top, highest) << text;
            EXPECT_GE(fallAfter(accented), 8) << text;
        } else {
            EXPECT_LT(morae[0].top, highest) << text;
            for (size_t m = 0; m + 1 < wordMorae; ++m) {
                if (morae[m].first == morae[m].last) continue;
                EXPECT_LT(fallAfter(m), 8) << text << " mora " << m + 1;
            }
        }
    }
}

TEST(ContourTest, IntonationWidensTheMelody)
{
    const auto deviation = [](const std::vector<uint16_t>& contour) {
        const double mean = std::accumulate(contour.begin(), contour.end(), 0.0) / static_cast<double>(contour.size());
        double sum = 0;
        for (uint16_t x : contour) sum += (x - mean) * (x - mean);
        return std::sqrt(sum / static_cast<double>(contour.size()));
    };
    for (const char* text : {"キョ'ーワ/ イ'イ テ'ンキ デ'スネ。", "ア'メガ フ'ッテ イマ'スカ？"}) {
        double previous = -1;
        for (int i = 0; i < 4; ++i) {
            const double sd = deviation(ClauseContour(Timed(text, Settings(5, i)), Settings(5, i)));
            EXPECT_GT(sd, previous) << text << " I" << i;
            previous = sd;
        }
    }
}

}  // namespace
