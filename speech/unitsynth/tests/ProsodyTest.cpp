// Timing and pitch of sentences: the rate table, in-line commands, the duration rules,
// pause lengths, accent and phrase commands on the time axis, the step scale and periods,
// and the speaking rate of a whole paragraph.
#include "speech/unitsynth/Prosody.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "speech/unitsynth/PhonemeSequence.h"
#include "speech/unitsynth/ProsodyTables.h"
#include "speech/unitsynth/tests/TestVoices.h"

using kelm::platform::Utf8ToCp932;
using namespace kelm::unitsynth;

namespace {

std::vector<JisChar> Sentence(const std::string& utf8, size_t* used = nullptr)
{
    const std::string text = Utf8ToCp932(utf8);
    std::vector<JisChar> sentence;
    const size_t bytes = CutSentence({reinterpret_cast<const BYTE*>(text.data()), text.size()}, sentence);
    if (used) *used = bytes;
    return sentence;
}

// The timed row of the first sentence of a text, with its commands applied to a copy of
// `saved`.
TimedRow TimedOf(const std::string& utf8, const VoiceSettings& saved = {}, VoiceSettings* working = nullptr)
{
    const std::vector<JisChar> sentence = Sentence(utf8);
    VoiceSettings settings = saved;
    size_t position = ApplyInlineCommands(sentence, 2, settings);
    std::vector<MoraRecord> row;
    EXPECT_EQ(CodeSentenceRow(sentence, position, row), RowCoding::Coded) << utf8;
    if (working) *working = settings;
    return TimeSentence(row, settings);
}

bool IsMoraRecord(const MoraRecord& r) { return r.first == 255 || (r.first >= 1 && r.first <= 30); }

TEST(ProsodyTest, RateTableFollowsItsFormulaInAllHundredCells)
{
    const double row0[] = {4, 4.6, 5.2, 5.8, 6.4, 7, 8.75, 10.5, 12.25, 14};
    const double row1[] = {4.33, 4.87, 5.4, 5.93, 6.47, 7, 8.56, 10.11, 11.67, 13.22};
    for (int s = 0; s < 10; ++s) {
        SCOPED_TRACE(s);
        EXPECT_NEAR(SpeakingRate(s, 0), row0[s], 1e-9);
        EXPECT_NEAR(SpeakingRate(s, 1), row1[s], 0.005);
        for (int q = 0; q < 10; ++q) {
            // Every row is 7 at speed 5 and moves towards 7 as the speed rate grows.
            if (s == 5 || q == 9) {
                EXPECT_DOUBLE_EQ(SpeakingRate(s, q), 7);
            }
            if (q > 0) {
                EXPECT_LE(std::abs(SpeakingRate(s, q) - 7), std::abs(SpeakingRate(s, q - 1) - 7));
            }
            EXPECT_NEAR(SpeakingRate(s, q), 7 + (row0[s] - 7) * (9 - q) / 9, 1e-9);
        }
    }
    EXPECT_EQ(TimeScale(5, 0), 16384);
    EXPECT_EQ(TimeScale(9, 0), 8192);
    EXPECT_EQ(TimeScale(0, 0), 28672);
}

TEST(ProsodyTest, InlineCommandsChangeTheWorkingSettingsOnly)
{
    struct Case {
        const char* text;
        BYTE typeCode;
        VoiceSettings expected;
        size_t used;  // characters
    };
    const VoiceSettings d;
    auto with = [&](auto change) {
        VoiceSettings s = d;
        change(s);
        return s;
    };
    const Case cases[] = {
        {"Ｓ９　ア。", 2, with([](VoiceSettings& s) { s.speed = 9; }), 3},
        {"Ｌ３　ア。", 2, with([](VoiceSettings& s) { s.speedRate = 3; }), 3},
        {"Ｉ０　ア。", 2, with([](VoiceSettings& s) { s.intonation = 0; }), 3},
        {"Ｔ１　ア。", 2, with([](VoiceSettings& s) { s.tone = 1; }), 3},
        {"Ｖ９　ア。", 2, with([](VoiceSettings& s) { s.volume = 9; }), 3},
        {"Ｍ４　ア。", 2, with([](VoiceSettings& s) { s.voiceType = 1, s.pitch = 4; }), 3},
        {"Ｆ２　ア。", 1, with([](VoiceSettings& s) { s.voiceType = 2, s.pitch = 2; }), 3},
        // Against the other type code Ｆ and Ｍ change nothing, and are still used up.
        {"Ｍ３　ア。", 1, d, 3},
        {"Ｆ３　ア。", 2, d, 3},
        // A digit out of range is ignored; the command goes.
        {"Ｉ７　ア。", 2, d, 3},
        {"Ｔ５Ｓ９　ア。", 2, with([](VoiceSettings& s) { s.speed = 9; }), 5},
        {"Ｍ０　ア。", 2, d, 3},
        // Several, closed by several spaces; half-width input reads the same.
        {"Ｓ０Ｖ３Ｉ３　　ア。", 2, with([](VoiceSettings& s) { s.speed = 0, s.volume = 3, s.intonation = 3; }), 8},
        {"S9 ｱ.", 2, with([](VoiceSettings& s) { s.speed = 9; }), 3},
        // Not closed by a space: text, nothing applied.
        {"Ｓ９ア。", 2, d, 0},
        {"Ｓ９", 2, d, 0},
        {"Ｓ　ア。", 2, d, 0},
        {"Ｘ９　ア。", 2, d, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<JisChar> sentence = Sentence(c.text);
        if (std::string(c.text) == "Ｓ９") sentence.pop_back();  // no mark after it either
        VoiceSettings working = d;
        EXPECT_EQ(ApplyInlineCommands(sentence, c.typeCode, working), c.used);
        EXPECT_EQ(working, c.expected);
    }
}

TEST(ProsodyTest, ASentenceOfCommandsOnlySpeaksNothing)
{
    const std::vector<JisChar> sentence = Sentence("Ｓ９Ｖ２　");
    const VoiceSettings saved;
    VoiceSettings working = saved;
    size_t position = ApplyInlineCommands(sentence, 2, working);
    std::vector<MoraRecord> row;
    EXPECT_EQ(CodeSentenceRow(sentence, position, row), RowCoding::Empty);
    EXPECT_TRUE(row.empty());
    EXPECT_EQ(saved, VoiceSettings{}) << "the saved settings are a caller's copy, untouched";
}

TEST(ProsodyTest, SpeedNineHalvesItsOwnSentenceOnly)
{
    // Ｓ９ makes 7 / R = 0.5 for its sentence; the next one starts from the saved speed.
    const std::string text = "Ｓ９　マ’ナミワ。マ’ナミワ。";
    const std::string sjis = Utf8ToCp932(text);
    std::span<const BYTE> rest(reinterpret_cast<const BYTE*>(sjis.data()), sjis.size());
    const VoiceSettings saved;
    std::vector<TimedRow> rows;
    std::vector<int> scales;
    while (!rest.empty()) {
        std::vector<JisChar> sentence;
        rest = rest.subspan(CutSentence(rest, sentence));
        if (sentence.empty()) break;
        VoiceSettings working = saved;
        size_t position = ApplyInlineCommands(sentence, 2, working);
        std::vector<MoraRecord> row;
        ASSERT_EQ(CodeSentenceRow(sentence, position, row), RowCoding::Coded);
        scales.push_back(TimeScale(working.speed, working.speedRate));
        rows.push_back(TimeSentence(row, working));
    }
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(scales, (std::vector<int>{8192, 16384}));
    ASSERT_EQ(rows[0].size(), rows[1].size());
    // Half as long, but for the few ms of the vowels held at their floors.
    EXPECT_EQ(rows[0].back().vowelMs * 2, rows[1].back().vowelMs) << "the end's pause";
    const double fast = RowMs(rows[0]), normal = RowMs(rows[1]);
    EXPECT_GE(fast, normal / 2);
    EXPECT_LE(fast, normal / 2 * 1.03);
}

TEST(ProsodyTest, SpeedRateNineGivesEqualLengthsAtEverySpeed)
{
    VoiceSettings settings;
    settings.speedRate = 9;
    const TimedRow normal = TimedOf("キョーワ／イ’イ／テ’ンキデス。", settings);
    for (int speed = 0; speed <= 9; ++speed) {
        settings.speed = speed;
        EXPECT_EQ(TimedOf("キョーワ／イ’イ／テ’ンキデス。", settings), normal) << speed;
    }
}

TEST(ProsodyTest, PausesLastTheirTensOfMillisecondsStretchedWithTheRate)
{
    struct Case {
        int speed;
        BYTE p;
        WORD ms;
    };
    // (time scale x p x 40 + 32,768) / 65,536 with time scales 28,672, 16,384, 8,192.
    const Case cases[] = {{0, 1, 18},   {0, 30, 525},  {0, 255, 4463}, {5, 1, 10},  {5, 30, 300},
                          {5, 255, 2550}, {9, 1, 5},   {9, 30, 150},   {9, 255, 1275}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.speed) + " " + std::to_string(c.p));
        EXPECT_EQ(PauseMs(TimeScale(c.speed, 0), c.p), c.ms);
        VoiceSettings settings;
        settings.speed = c.speed;
        const std::vector<MoraRecord> row = {{255, 32}, {0x40, 0}, {90, c.p}};
        EXPECT_EQ(TimeSentence(row, settings)[2].vowelMs, c.ms);
    }
}

TEST(ProsodyTest, MoraLengthsFollowTheirRules)
{
    // Before the end a KA gets 40 ms more on its vowel than the KA before it (both in one
    // three-mora phrase: x 4,219 / 4,096).
    const TimedRow akaka = TimedOf("アカカ。");
    ASSERT_EQ(akaka.size(), 5u);
    EXPECT_NEAR(akaka[2].vowelMs - akaka[1].vowelMs, 40 * 4219 / 4096.0, 1);
    EXPECT_EQ(akaka[3].moraCount, 3);

    // A one-mora phrase is a third longer than the same mora scaled alone.
    const TimedRow one = TimedOf("ナ。");
    const tables::MoraLengths na = tables::BaseLengths(5, 32, false);
    const int factor = std::lround(tables::MoraCountFactor(1) * 4.0 / 3.0);
    EXPECT_EQ(one[0].consonantMs, (na.consonant * factor + 2048) / 4096);

    // At speed 9 a consonant is held at its minimum; the vowel gives up what it gained,
    // so the mora keeps its length.
    VoiceSettings fast;
    fast.speed = 9;
    const TimedRow sa = TimedOf("アサガオアサガオ。", fast);
    const tables::MoraLengths s = tables::BaseLengths(25, 32, false);
    const int f8 = static_cast<int>((tables::MoraCountFactor(8) * 8192LL + 8192) / 16384);
    const int scaledConsonant = (s.consonant * f8 + 2048) / 4096;
    const int scaledVowel = (s.vowel * f8 + 2048) / 4096;
    ASSERT_LT(scaledConsonant, tables::ConsonantMinMs(25));
    EXPECT_EQ(sa[1].consonantMs, tables::ConsonantMinMs(25));
    EXPECT_EQ(sa[1].consonantMs + sa[1].vowelMs, std::max(scaledConsonant + scaledVowel,
                                                          tables::ConsonantMinMs(25) + tables::VowelFloorMs(32)));

    // A devoiced mora is only lengthened to its whole minimum.
    const TimedRow ki = TimedOf("キ％タ。", fast);
    EXPECT_GE(ki[0].consonantMs + ki[0].vowelMs, tables::kMarkedMoraMinMs);
    EXPECT_GE(ki[0].vowelMs, tables::VowelFloorMs(37));
}

TEST(ProsodyTest, LongVowelsAreTimedAndReadAsTheVowelBefore)
{
    struct Case {
        const char* text;
        const char* symbols;
    };
    const Case cases[] = {{"ラ’ーメン。", "@77F:>^"}, {"トーキョー。", "U;;T;;^"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const TimedRow timed = TimedOf(c.text);
        std::vector<Phoneme> phonemes;
        kelm::unitsynth::testing::HeardTexts heard;
        BuildPhonemeSequence(timed, 1000, phonemes, heard.diagnostics);
        std::string symbols;
        for (const Phoneme& p : phonemes) symbols += static_cast<char>(p.symbol);
        EXPECT_EQ(symbols, c.symbols);
        // Each long vowel keeps the length its own record was given.
        size_t k = 0;
        for (const TimedRecord& record : timed) {
            if (!IsMoraRecord(record.code)) continue;
            if (record.code.first != 255) ++k;  // its consonant
            if (record.code.second == 49) {
                EXPECT_EQ(phonemes[k].samples, record.vowelMs) << k;
            }
            ++k;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Pitch

TEST(ProsodyPitchTest, AccentRowsGiveTheirTimes)
{
    struct Case {
        int row;
        bool scaled;
        int phraseEnd;
        AccentTimes expected;
    };
    // Phrase from 1,000 ms, the accent's own start 200 ms into it.
    const Case cases[] = {
        {0, false, 4000, {1100, 1270, 1570, 3900}},
        {1, false, 4000, {1100, 1270, 1570, 3900}},
        {2, false, 4000, {1100, 1270, 1570, 3900}},
        {3, false, 4000, {900, 1250, 1550, 3900}},
        {4, false, 4000, {700, 1250, 1550, 3900}},
        // A fall end less than 600 ms after the level start goes to 600 after it ...
        {0, false, 2000, {1100, 1270, 1570, 2170}},
        // ... or to the phrase end when that is later.
        {4, true, 2000, {950, 1225, 1375, 2000}},
        // Scaled by 0.5: offsets, rise, level and margin halved.
        {4, true, 4000, {950, 1225, 1375, 3950}},
        {3, true, 4000, {1050, 1225, 1375, 3950}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.row) + (c.scaled ? " scaled " : " ") + std::to_string(c.phraseEnd));
        const AccentTimes t = MakeAccentTimes(c.row, c.scaled, 0.5, 1000, 200, c.phraseEnd);
        EXPECT_EQ(t.onset, c.expected.onset);
        EXPECT_EQ(t.riseEnd, c.expected.riseEnd);
        EXPECT_EQ(t.levelStart, c.expected.levelStart);
        EXPECT_EQ(t.fallEnd, c.expected.fallEnd);
    }
}

TEST(ProsodyPitchTest, AccentFramesRoundAndShortFallsReachThePhraseEnd)
{
    struct Case {
        const char* label;
        AccentTimes times;
        int phraseEnd;
        PitchCommand expected;
    };
    const Case cases[] = {
        // (t + 4) / 8 rounded down, also before 0.
        {"before 0", {-500, 50, 350, 1100}, 1200, {true, -62, 6, 44, 138, 100}},
        {"halves", {-13, 3, 4, 1000}, 1200, {true, -2, 0, 1, 125, 100}},
        // A fall of 50 frames or less ends at the phrase end's frame.
        {"short fall", {0, 100, 400, 700}, 900, {true, 0, 13, 50, 113, 100}},
        // A level start not before the fall end: the midpoint, then the phrase end.
        {"level after fall", {0, 100, 800, 700}, 900, {true, 0, 13, 100, 113, 100}},
        {"level at the end", {0, 100, 900, 700}, 900, {true, 0, 13, 113, 114, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(MakeAccentFrames(c.times, c.phraseEnd, 100), c.expected);
    }
}

TEST(ProsodyPitchTest, AnAccentBeforeTheSentenceEndStartsHalfASecondEarly)
{
    // ＨＡ’ＳＨＩ before 91: row 4, m = 1 (below 4: unscaled), onset 500 ms before the
    // accent at 0, rise 550 ms; height 0.38 x 0.8 (an accent on the first mora without
    // the phrase flag).
    for (const int speed : {5, 9}) {
        SCOPED_TRACE(speed);
        VoiceSettings settings;
        settings.speed = speed;
        const TimedRow timed = TimedOf("ＨＡ’ＳＨＩ。", settings);
        const PitchRow pitch = PitchContour(timed, settings, 100);
        ASSERT_FALSE(pitch.commands.empty());
        const PitchCommand& accent = pitch.commands[0];
        EXPECT_TRUE(accent.accent);
        EXPECT_EQ(accent.start, -62);
        EXPECT_EQ(accent.peak, 6);
        EXPECT_EQ(accent.height, 2490);
        // The first frame lies 62 of the 68 frames up the rise.
        EXPECT_EQ(pitch.accent[0], 2270);
    }
    // An accent on the fourth mora (m = 4) at speed 9: every time halved.
    VoiceSettings fast;
    fast.speed = 9;
    const TimedRow timed = TimedOf("アカサタ’ナ。", fast);
    const PitchRow pitch = PitchContour(timed, fast, 100);
    ASSERT_FALSE(pitch.commands.empty());
    const int ownStart = timed[0].consonantMs + timed[0].vowelMs;
    EXPECT_EQ(pitch.commands[0].start, static_cast<int>(std::floor((ownStart - 250 + 4) / 8.0)));
    EXPECT_EQ(pitch.commands[0].peak, static_cast<int>(std::floor((ownStart - 250 + 275 + 4) / 8.0)));
}

TEST(ProsodyPitchTest, IntonationScalesHeightsAndZeroMakesAMonotone)
{
    const char* text = "キョーワ／イ’イ／テ’ンキデス。";
    int heights[4] = {};
    for (int intonation = 0; intonation <= 3; ++intonation) {
        SCOPED_TRACE(intonation);
        VoiceSettings settings;
        settings.intonation = intonation;
        const PitchRow pitch = PitchContour(TimedOf(text, settings), settings, 120);
        EXPECT_EQ(pitch.baseLevel, std::lround((std::log(120.0) - 3.8) * 8192));
        if (intonation == 0) {
            EXPECT_TRUE(pitch.commands.empty());
            for (size_t f = 0; f < pitch.FrameCount(); ++f) ASSERT_EQ(pitch.FrameValue(f), pitch.baseLevel) << f;
            continue;
        }
        ASSERT_FALSE(pitch.commands.empty());
        heights[intonation] = pitch.commands[0].height;
    }
    EXPECT_NEAR(heights[1], heights[2] * 0.8, 1);
    EXPECT_NEAR(heights[3], heights[2] * 1.2, 1);
}

TEST(ProsodyPitchTest, PhraseCommandsAtSlotAndSentenceEnds)
{
    VoiceSettings settings;
    // Record 95 after a two-mora phrase of 100 ms: K = 140, so the command starts 40 ms
    // before the phrase, lasts 140 ms and rises by the class 0 height 0.7.
    const std::vector<TimedRecord> slot = {{{255, 32}, 0, 50, 0}, {{255, 33}, 0, 50, 0}, {{0x40, 0}, 0, 0, 2},
                                           {{95, 0}, 0, 0, 0}};
    const PitchRow raised = PitchContour(slot, settings, 100);
    ASSERT_EQ(raised.commands.size(), 2u);  // the accent and the slot's phrase command
    const PitchCommand& phrase = raised.commands[1];
    EXPECT_FALSE(phrase.accent);
    EXPECT_EQ(phrase.start, -5);   // -40 ms: (-40 + 4) / 8 rounded down, as after 0
    EXPECT_EQ(phrase.last, 13);    // (100 + 4) / 8
    EXPECT_EQ(phrase.height, 5734);

    // Record 91 after two phrases: -0.1 from the last mora's start, for 150 ms.
    const std::vector<TimedRecord> end = {{{255, 32}, 0, 100, 0}, {{0x40, 0}, 0, 0, 1}, {{255, 33}, 0, 100, 0},
                                          {{255, 34}, 0, 100, 0}, {{0x40, 1}, 0, 0, 2}, {{91, 50}, 0, 500, 0}};
    const PitchRow lowered = PitchContour(end, settings, 100);
    ASSERT_FALSE(lowered.commands.empty());
    const PitchCommand& final = lowered.commands.back();
    EXPECT_FALSE(final.accent);
    EXPECT_EQ(final.start, 25);  // (200 + 4) / 8
    EXPECT_EQ(final.last, 44);   // (350 + 4) / 8
    EXPECT_EQ(final.height, -819);
    EXPECT_EQ(lowered.phrase[44], -819);
    EXPECT_EQ(lowered.phrase[45], 0);
}

TEST(ProsodyPitchTest, CommandsOutsideTheRowWriteOnlyItsFrames)
{
    // One mora with every ending, fastest and slowest: onsets before frame 0 and falls
    // past the last frame are cut to the row (ASan watches the writes).
    for (const int speed : {0, 9}) {
        for (const BYTE ending : {BYTE{80}, BYTE{81}, BYTE{89}, BYTE{90}, BYTE{91}, BYTE{95}}) {
            SCOPED_TRACE(std::to_string(speed) + " " + std::to_string(ending));
            VoiceSettings settings;
            settings.speed = speed;
            settings.intonation = 3;
            const std::vector<MoraRecord> row = {{29, 32}, {0x40, 1}, {ending, 0}};
            const TimedRow timed = TimeSentence(row, settings);
            const PitchRow pitch = PitchContour(timed, settings, 100);
            EXPECT_EQ(pitch.FrameCount(), RowMs(timed) / 8 + 1);
            EXPECT_EQ(pitch.phrase.size(), pitch.FrameCount());
            ASSERT_FALSE(pitch.commands.empty());
            EXPECT_LT(pitch.commands[0].start, 0);
            EXPECT_GE(pitch.commands[0].last, static_cast<int>(pitch.FrameCount()));
        }
    }
}

TEST(ProsodyPitchTest, PeriodsGiveTheStepsFrequencyAtEveryRate)
{
    for (int step = 0; step < kPitchSteps; ++step) {
        SCOPED_TRACE(step);
        const double hz = StepFrequency(step);
        PitchRow flat;
        flat.baseLevel = static_cast<int>(std::lround((std::log(hz) - 3.8) * 8192));
        flat.accent.assign(3, 0);
        flat.phrase.assign(3, 0);
        ASSERT_EQ(PitchStep(flat.baseLevel), step);
        for (const DWORD rate : {8000u, 11025u, 16000u}) {
            const PeriodRow periods = MakePeriodRow(flat, rate);
            ASSERT_EQ(periods.periodsQ8.size(), 3u);
            EXPECT_NEAR(rate * 256.0 / periods.periodsQ8[1], hz, hz * 0.005) << rate;
        }
    }
    EXPECT_NEAR(StepFrequency(0), 50, 1e-9);
    EXPECT_NEAR(StepFrequency(167), 500, 1e-9);
    EXPECT_EQ(PitchStep(-100000), 0);
    EXPECT_EQ(PitchStep(100000), 167);
}

TEST(ProsodyPitchTest, AFlatContourSoundsAtTheBasePitch)
{
    VoiceSettings monotone;
    monotone.intonation = 0;
    const TimedRow timed = TimedOf("ア’メ。", monotone);
    for (const double base : {77.0, 96.0, 120.0, 158.0, 197.0, 246.0}) {
        SCOPED_TRACE(base);
        const PeriodRow periods = MakePeriodRow(PitchContour(timed, monotone, base), 16000);
        for (const DWORD q8 : periods.periodsQ8) EXPECT_NEAR(16000 * 256.0 / q8, base, base * 0.007);
        EXPECT_EQ(periods.PeriodQ8At(1u << 30), periods.periodsQ8.back()) << "after the end, the last frame";
    }
}

TEST(ProsodyTest, SentenceRowsCloseWithTheirMarksRecordOrABreak)
{
    struct Case {
        const char* text;
        RowCoding coding;
        MoraRecord last;
    };
    const Case cases[] = {
        {"ア。", RowCoding::Coded, {91, 40}}, {"ア？", RowCoding::Coded, {91, 40}},
        {"ア、", RowCoding::Coded, {90, 20}}, {"ア・", RowCoding::Coded, {89, 10}},
        {"ア", RowCoding::Coded, {90, 20}},  // cut without a mark: "，" appended
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::vector<JisChar> sentence = Sentence(c.text);
        size_t position = 0;
        std::vector<MoraRecord> row;
        ASSERT_EQ(CodeSentenceRow(sentence, position, row), c.coding);
        EXPECT_EQ(row.back(), c.last);
    }
    // A sentence longer than a row (as a caller may hand over; cut sentences hold at most
    // 128 characters): the row fills, closes with the break, and the rest of the sentence
    // makes a second row.
    constexpr JisChar kA = 0xA5A2;  // ア
    std::vector<JisChar> sentence(200, kA);
    sentence.push_back(jis::kFullStop);
    size_t position = 0;
    std::vector<MoraRecord> row;
    ASSERT_EQ(CodeSentenceRow(sentence, position, row), RowCoding::Cut);
    EXPECT_EQ(row.back(), (MoraRecord{90, 30}));
    EXPECT_EQ(row.size(), kMaxSentenceCodes + 2);  // the morae, their closer, the break
    EXPECT_EQ(position, kMaxSentenceCodes);
    ASSERT_EQ(CodeSentenceRow(sentence, position, row), RowCoding::Coded);
    EXPECT_EQ(row.size(), 200 - kMaxSentenceCodes + 2);
    EXPECT_EQ(row.back(), (MoraRecord{91, 40}));
    EXPECT_EQ(CodeSentenceRow(sentence, position, row), RowCoding::Empty);
    // A phrase that codes nothing fails the sentence.
    sentence = Sentence("ア／＃。");
    position = 0;
    EXPECT_EQ(CodeSentenceRow(sentence, position, row), RowCoding::Failed);
}

TEST(ProsodyTest, AParagraphAtNormalSpeedRunsAtTheRateOfReadJapanese)
{
    // Read Japanese runs at about 7 to 8 morae a second with its pauses.
    const std::string paragraph =
        "キョ’ーワ／ア’サカラ／ヨ’ク／ハレテ／イマ’シタ。ワタシワ／エ’キノ／マ’エデ／トモダチト／"
        "アイ’マシタ。フタリデ／コーエンエ／イ’ッテ、ナガ’イ／アイダ／ハナシヲ／シマ’シタ。"
        "ユ’ーガタニワ／スズシ’イ／カゼガ／フキ’ハジメテ、ワタシタチワ／イエニ／カエリマ’シタ。"
        "アシタモ／テ’ンキガ／ヨ’ケレバ、マタ／アイマショ’ー。";
    const std::string sjis = Utf8ToCp932(paragraph);
    std::span<const BYTE> rest(reinterpret_cast<const BYTE*>(sjis.data()), sjis.size());
    size_t morae = 0;
    DWORD ms = 0;
    while (!rest.empty()) {
        std::vector<JisChar> sentence;
        rest = rest.subspan(CutSentence(rest, sentence));
        if (sentence.empty()) break;
        size_t position = 0;
        std::vector<MoraRecord> row;
        ASSERT_EQ(CodeSentenceRow(sentence, position, row), RowCoding::Coded);
        const TimedRow timed = TimeSentence(row, VoiceSettings{});
        for (const MoraRecord& r : row) morae += IsMoraRecord(r);
        ms += RowMs(timed);
    }
    const double perSecond = morae * 1000.0 / ms;
    RecordProperty("morae_per_second", std::to_string(perSecond));
    std::printf("paragraph: %zu morae in %u ms, %.2f morae a second\n", morae, ms, perSecond);
    EXPECT_GT(morae, 100u);
    EXPECT_GE(perSecond, 6.0);
    EXPECT_LE(perSecond, 9.0);
}

}  // namespace
