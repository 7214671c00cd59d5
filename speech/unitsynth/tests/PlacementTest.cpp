// Pitch-synchronous placement on hand-made unit sequences: the period clock, re-spaced
// pitch-marked runs, bursts, closures, silences and long pauses, gain normalisation,
// held units at joins, split phonemes, and the stream's growth and refusals.
#include "speech/unitsynth/Placement.h"

#include <gtest/gtest.h>

#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/WinMemory.h"
#include "speech/unitsynth/CWaveMake.h"
#include "speech/unitsynth/MoraCoding.h"
#include "speech/unitsynth/tests/TestVoices.h"

using namespace kelm::unitsynth;
using kelm::unitsynth::testing::FlatPeriods;
using kelm::unitsynth::testing::HeardTexts;
using kelm::unitsynth::testing::PhonemesOf;

namespace {

std::vector<PieceRecord> Records(std::span<const BYTE> bytes)
{
    std::vector<PieceRecord> records;
    PieceStreamReader reader(bytes);
    PieceRecord record;
    while (reader.Next(record)) records.push_back(record);
    EXPECT_FALSE(reader.Broken());
    return records;
}

// One record a word: "224:320", "132:g1024@0s80" (gain, sample offset, spacing),
// "136:@160[80,80]", "192:7".
std::string Show(std::span<const PieceRecord> records)
{
    std::ostringstream out;
    for (const PieceRecord& r : records) {
        out << r.code << ':';
        if (r.code == piece::kHeldUnit) {
            out << '@' << r.byteOffset / 2 << '[';
            for (size_t k = 0; k < r.periods.size(); ++k) out << (k ? "," : "") << r.periods[k];
            out << ']';
        } else if (r.code == piece::kVoiced || r.code == piece::kUnvoiced || r.code == piece::kPitchUnit) {
            out << 'g' << r.gain << '@' << r.byteOffset / 2 << 's' << r.spacing;
        } else {
            out << r.value;
        }
        out << ' ';
    }
    return out.str();
}

// The time a stream's records take: spacings, held periods, silences.
int64_t StreamSamples(std::span<const PieceRecord> records)
{
    int64_t total = 0;
    for (const PieceRecord& r : records) {
        if (r.code == piece::kSilence) total += r.value;
        if (r.code == piece::kVoiced || r.code == piece::kUnvoiced || r.code == piece::kPitchUnit) total += r.spacing;
        for (const WORD period : r.periods) total += period;
    }
    return total;
}

// The phonemes of `symbols` with these targets, all from one unit starting at `first`.
struct Sentence {
    std::vector<Phoneme> phonemes;
    std::vector<UnitSpan> units;
};
Sentence OneUnit(const std::string& symbols, std::vector<DWORD> targets, int unit = 0, int first = 1)
{
    Sentence s;
    s.phonemes = PhonemesOf(symbols);
    for (size_t k = 0; k < targets.size(); ++k) s.phonemes[k].samples = targets[k];
    const int n = static_cast<int>(symbols.size());
    s.units.push_back({unit, first, first + n, n, false, false, 0});
    return s;
}

class PlacementTest : public kelm::unitsynth::testing::StringsVoiceTest {
protected:
    SentenceResult Place(Sentence& s, double period = 80)
    {
        m_periods = FlatPeriods(16000, period);
        return PlaceSentence(m_db, s.phonemes, s.units, m_periods, 7, m_stream, m_heard.diagnostics);
    }
    std::vector<PieceRecord> Placed() const { return Records(m_stream.Bytes()); }

    PeriodRow m_periods;
    CPieceStream m_stream;
    HeardTexts m_heard;
};

TEST(PeriodClockTest, IssuesPeriodsTillTheTargetDroppingTheOneThatOvershootsMore)
{
    const PeriodRow flat = FlatPeriods(16000, 100);
    struct Case {
        int64_t target;
        std::vector<DWORD> periods;
    };
    const Case cases[] = {
        {0, {100}},    {-50, {100}},    // one period at least
        {100, {100}},  {140, {100}},    // 200 would lie further off than 100
        {150, {100, 100}},              // equally far: the last stays
        {240, {100, 100}}, {250, {100, 100, 100}}, {299, {100, 100, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        CPeriodClock clock(flat);
        std::vector<DWORD> periods;
        const int64_t sum = clock.Issue(c.target, periods);
        EXPECT_EQ(periods, c.periods);
        EXPECT_EQ(sum, std::accumulate(periods.begin(), periods.end(), int64_t{0}));
        EXPECT_EQ(clock.Now(), static_cast<uint64_t>(sum)) << "a dropped period gives its time back";
    }

    // Fractions of a period never accumulate: 150 Hz at 16,000 Hz is 106.67 samples.
    const PeriodRow fraction = FlatPeriods(16000, 16000.0 / 150);
    CPeriodClock clock(fraction);
    std::vector<DWORD> periods;
    EXPECT_EQ(clock.Issue(16000, periods), 16000);
    EXPECT_EQ(periods.size(), 150u);

    // Each period is the one of the frame its start falls in (128 samples a frame).
    PeriodRow varying = FlatPeriods(16000, 100, 2);
    varying.periodsQ8[1] = 50 * 256;
    CPeriodClock steps(varying);
    steps.Issue(300, periods);
    EXPECT_EQ(periods, (std::vector<DWORD>{100, 100, 50, 50}));
}

TEST_F(PlacementTest, APitchMarkedRunTwiceAsLongPlaysEachUnitTwiceAtTheTargetPeriod)
{
    // "a": three pitch units at 0, 80, 160 spanning 240 samples (320 with the last one's
    // right half); a target of 640 stretches the run to 480: six periods of 80.
    ASSERT_TRUE(OpenVoice({"676"}));
    Sentence s = OneUnit("67^", {160, 640, 400}, 0, 0);
    ASSERT_EQ(Place(s), SentenceResult::Ok);
    const std::vector<PieceRecord> records = Placed();
    // One run of one vowel at level 1,500: gain 2,470 / 1,500 x 1,024.
    const std::string a = "132:g1686@";
    EXPECT_EQ(Show(records), "192:7 193:0 132:g0@0s80 224:80 " +                   // the opening silence
                                 a + "0s80 " + a + "0s80 " + a + "80s80 " + a + "80s80 " + a + "160s80 " + a +
                                 "160s80 "                                         // each unit twice
                                 "132:g0@0s80 224:400 132:g0@0s80 ");              // 400 + the 160 left over
    EXPECT_EQ(StreamSamples(records), 160 + 640 + 400);
}

TEST_F(PlacementTest, BurstsAreNeverStretchedAndClosuresGoBeforeThem)
{
    ASSERT_TRUE(OpenVoice({"6X6", "6\\76"}));
    struct Case {
        const char* label;
        std::string symbols;
        std::vector<DWORD> targets;
        int unit;
        const char* opening;  // the records of the first phoneme
    };
    const Case cases[] = {
        // "s": one unvoiced piece of 160 at 400; twice as long is silence and the piece.
        {"burst twice as long", "X^", {320, 400}, 0, "224:160 130:g1024@400s160 "},
        {"burst shorter", "X^", {100, 400}, 0, "130:g1024@400s100 "},
        // "k": a closure of 80 then a burst of 80 at 320, at the run's gain (its "a" at
        // level 1,500: 2,470 / 1,500 x 1,024). At its recorded length the burst
        // keeps 70 after 10 of silence (f + 10 is not below M = 160 - 80)...
        {"closure as recorded", "\\7^", {160, 400, 400}, 1, "132:g0@0s80 224:10 130:g1686@320s70 "},
        // ... three times as long, M = 480 - 80: the closure takes all but the burst.
        {"closure three times", "\\7^", {480, 400, 400}, 1, "132:g0@0s80 224:320 130:g1686@320s80 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Sentence s = OneUnit(c.symbols, c.targets, c.unit);
        ASSERT_EQ(Place(s), SentenceResult::Ok);
        const std::string shown = Show(Placed());
        EXPECT_EQ(shown.substr(12, std::string(c.opening).size()), c.opening) << shown;
    }
}

// Voices record the closure "?" silent before any consonant: before a fricative or a voiced
// consonant it is placed as silence too (placing its silent piece as a stop's closure fails).
TEST_F(PlacementTest, AClosureBeforeAnyConsonantIsSilence)
{
    ASSERT_TRUE(OpenVoice({"6?X6", "6?J96"}));
    struct Case {
        const char* label;
        std::string symbols;
        int unit;
    };
    const Case cases[] = {{"before s", "?X^", 0}, {"before z", "?J9^", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Sentence s = OneUnit(c.symbols, std::vector<DWORD>(c.symbols.size(), 400), c.unit);
        ASSERT_EQ(Place(s), SentenceResult::Ok);
        // The closure: a silent placeholder, its silence, a silent placeholder.
        const std::string shown = Show(Placed());
        EXPECT_EQ(shown.substr(12, 32), "132:g0@0s80 224:240 132:g0@0s80 ") << shown;
    }
}

TEST_F(PlacementTest, SilencesTakeTheirWholeTargetEvenBeyondSixteenBits)
{
    ASSERT_TRUE(OpenVoice({"676"}));
    // Fewer than 3 phonemes are not searched: every phoneme is silence. A pause of 70,000
    // samples is written as two records and comes out whole.
    Sentence s;
    s.phonemes = PhonemesOf("76");
    s.phonemes[0].samples = 1000;
    s.phonemes[1].samples = 70000;
    ASSERT_EQ(Place(s), SentenceResult::Ok);
    const std::vector<PieceRecord> records = Placed();
    EXPECT_EQ(Show(records), "192:7 193:0 132:g0@0s80 224:840 132:g0@0s80 "
                             "132:g0@0s80 224:65535 224:4305 132:g0@0s80 ");
    CWaveMake maker(m_db);
    ASSERT_EQ(maker.MakeWave(m_stream.Bytes(), 0, m_heard.diagnostics), SentenceResult::Ok);
    EXPECT_EQ(maker.GetPcm().size(), 71000u);
    for (const SHORT sample : maker.GetPcm()) ASSERT_EQ(sample, 0);

    // A silence shorter than its placeholders uses what they need.
    Sentence shortPause;
    shortPause.phonemes = PhonemesOf("76");
    shortPause.phonemes[0].samples = 100;
    shortPause.phonemes[1].samples = 100;
    ASSERT_EQ(Place(shortPause), SentenceResult::Ok);
    EXPECT_EQ(Show(Placed()), "192:7 193:0 132:g0@0s80 224:80 132:g0@0s80 "
                              "132:g0@0s80 224:80 132:g0@0s80 ");
}

TEST_F(PlacementTest, RunsOfOneUnitShareTheMeanOfTheirVowelsLevelFactors)
{
    // "a k a" from unit 0 (its "a" at levels 1,500 and 500: factors 2,470 / 1,500 and 2.0
    // at most), "s a" + end from unit 1 (its "a" at 2,470: 1.0).
    ASSERT_TRUE(OpenVoice({"67\\76", "6X76", "6<=6"}, 3,
                          "\"overrides\": [[0, 3, {\"level\": 500}], [1, 2, {\"level\": 2470}], "
                          "[2, 1, {\"level\": 800}], [2, 2, {\"level\": 300}]]"));
    const double a1 = 2470 / 1500.0;
    struct Case {
        const char* label;
        bool flaggedEnd;  // the first run's end is a flagged join
        std::vector<double> gains;
    };
    const Case cases[] = {
        {"two runs", false, {(a1 + 2) / 2, (a1 + 2) / 2, (a1 + 2) / 2, 1, 1, 1}},
        // After a flagged end the run also counts that phoneme and gives it its factor.
        {"after a flagged end", true, {(a1 + 2) / 2, (a1 + 2) / 2, 1.5, 1.5, 1.5, 1.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Sentence s;
        s.phonemes = PhonemesOf("7\\7X7^", 400);
        s.units = {{0, 1, 4, 3, false, false, 0}, {1, 1, 4, 3, false, false, 3}};
        s.phonemes[2].joinEnd = c.flaggedEnd;
        ASSERT_EQ(Place(s), SentenceResult::Ok);
        for (size_t k = 0; k < c.gains.size(); ++k) EXPECT_NEAR(s.phonemes[k].gain, c.gains[k], 1e-9) << k;
    }
    // Devoiced vowels come down to 400: level 800 gives 0.5, level 300 is left (1.0).
    Sentence devoiced = OneUnit("<=^", {400, 400, 400}, 2);
    ASSERT_EQ(Place(devoiced), SentenceResult::Ok);
    EXPECT_NEAR(devoiced.phonemes[0].gain, (0.5 + 1.0) / 2, 1e-9);
}

TEST_F(PlacementTest, APitchMarkedJoinHoldsTheUnitBeforeItOverBothSides)
{
    // "a" from unit 0, then "N" + end from unit 1, joined pitch-marked stretch to
    // pitch-marked stretch: unit 0's last pitch unit is held over the join (up to 20 ms
    // each side, at least 10 ms of each run left), then unit 1 goes on with its own units
    // and the longer fade of a join.
    ASSERT_TRUE(OpenVoice({"676", "6>6"}));
    Sentence s;
    s.phonemes = PhonemesOf("7>^", 800);
    s.units = {{0, 1, 2, 1, false, false, 0}, {1, 1, 3, 2, false, false, 1}};
    s.phonemes[0].joinEnd = true;
    s.phonemes[1].joinStart = true;
    ASSERT_EQ(Place(s), SentenceResult::Ok);
    const std::vector<PieceRecord> records = Placed();
    const std::string shown = Show(records);
    size_t held = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].code != piece::kHeldUnit) continue;
        ++held;
        EXPECT_EQ(records[i].byteOffset, 2u * 160) << "unit 0's last pitch unit";
        // 400 samples each side of the join would allow 320 (20 ms): 4 periods each.
        EXPECT_EQ(records[i].periods, std::vector<WORD>(8, 80)) << shown;
        ASSERT_LT(i + 2, records.size());
        // Unit 1's run counts the flagged "a" before it: (2,470 + 1,975) / 1,500 / 2.
        EXPECT_EQ(Show({&records[i + 1], 2}), "194:48 132:g1517@80s80 ") << "no placeholder between";
    }
    EXPECT_EQ(held, 1u) << shown;
    EXPECT_EQ(StreamSamples(records), 3 * 800);
}

TEST_F(PlacementTest, APhonemeTwoUnitsShareIsPlacedInTwoHalves)
{
    // "k a" from unit 0 and "a s" + end from unit 1 overlap in "a": its first half comes
    // from unit 0's units before the middle of its recording, at unit 0's gain, the second
    // from unit 1's after the middle, at unit 1's gain, after a join's fade.
    ASSERT_TRUE(OpenVoice({"6\\76", "67X6"}, 3, "\"overrides\": [[1, 1, {\"level\": 2470}]]"));
    Sentence s;
    s.phonemes = PhonemesOf("\\7X^", 400);
    s.phonemes[1].samples = 640;
    s.units = {{0, 1, 3, 2, false, true, 0}, {1, 1, 4, 3, true, false, 1}};
    s.phonemes[1].split = true;
    ASSERT_EQ(Place(s), SentenceResult::Ok);
    EXPECT_NEAR(s.phonemes[1].gain, 2470 / 1500.0, 1e-9);
    const std::string shown = Show(Placed());
    // Unit 0's "a" starts at 0, unit 1's at 80: pitch units at 0 (first half), then 160
    // and 240 (second half).
    const std::string first = "132:g1686@0s80 ";
    const std::string second = "194:48 132:g1024@160s80 194:0 ";
    const size_t at = shown.find(first);
    ASSERT_NE(at, std::string::npos) << shown;
    EXPECT_EQ(shown.find(second), shown.rfind(first) + first.size()) << shown;
    EXPECT_EQ(shown.find("132:g1686@80"), std::string::npos) << "nothing past the middle from unit 0";
}

TEST_F(PlacementTest, PiecesThatCannotBePlacedFailTheSentence)
{
    struct Case {
        const char* label;
        std::vector<std::string> units;
        const char* extra;
        Sentence sentence;
        std::vector<std::string> texts;
    };
    Sentence stopAlone = OneUnit("\\7^", {400, 400, 400});
    Sentence halves;
    halves.phonemes = PhonemesOf("\\7X^", 400);
    halves.units = {{0, 1, 3, 2, false, true, 0}, {1, 1, 4, 3, true, false, 1}};
    Case cases[] = {
        // A stop whose closure has no burst after it.
        {"closure without burst", {"6\\76"}, "\"overrides\": [[0, 1, {\"segments\": [[\"silence\", 80]]}]]", stopAlone,
         {"Irregular Index Data"}},
        // A pitch-marked half meeting a burst.
        {"W half meets P half", {"6\\76", "67X6"}, "\"overrides\": [[1, 1, {\"segments\": [[\"unvoiced\", 0, 160]]}]]",
         halves, {"phoneme internal concatenation: W -> P", "Irregular Type of Wavefome Concatenation"}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(OpenVoice(c.units, 3, c.extra));
        m_heard.texts.clear();
        EXPECT_EQ(Place(c.sentence), SentenceResult::Failed);
        EXPECT_EQ(m_heard.texts, c.texts);
    }
}

TEST_F(PlacementTest, TheStreamGrowsBySixtyFourKibibytesAndAFailedGrowthFails)
{
    // A vowel of 140,000 samples (its run 105,000) at a 20-sample period: 5,250 records
    // of 16 bytes.
    ASSERT_TRUE(OpenVoice({"676"}));
    Sentence s = OneUnit("67^", {160, 140000, 400}, 0, 0);
    ASSERT_EQ(Place(s, 20), SentenceResult::Ok);
    EXPECT_EQ(m_stream.Capacity(), 2u * CPieceStream::kGrowthBytes);
    EXPECT_GT(m_stream.Bytes().size(), CPieceStream::kGrowthBytes);

    CPieceStream fresh;
    kelm::platform::FailNthAllocation failure(2);  // the first block is had, its growth fails
    Sentence again = OneUnit("67^", {160, 140000, 400}, 0, 0);
    const PeriodRow periods = FlatPeriods(16000, 20);
    EXPECT_EQ(PlaceSentence(m_db, again.phonemes, again.units, periods, 7, fresh, m_heard.diagnostics),
              SentenceResult::Failed);
    EXPECT_TRUE(failure.Fired());
    EXPECT_TRUE(m_heard.Heard("sequence buffer allocation failed."));
    EXPECT_LE(fresh.Bytes().size(), CPieceStream::kGrowthBytes) << "nothing written past the block";
}

TEST_F(PlacementTest, ReadingStringsBecomePcmThroughEveryStage)
{
    // Each stage called on its own, in the order a synthesizer calls them; the sentences
    // need one unit, two joined units, two units sharing "N", and (for ア) no search.
    ASSERT_TRUE(OpenVoice({"67\\7X76", "6X76", "6\\76", "6\\7>6", "6>\\76"}));
    for (const char* text : {"アカ’サ。", "サカ、", "カ’ンカ。", "ア。"}) {
        SCOPED_TRACE(text);
        std::vector<Phoneme> phonemes;
        const std::vector<SHORT> pcm =
            kelm::unitsynth::testing::SpeakSentence(m_db, text, VoiceSettings{}, m_heard.diagnostics, m_stream, phonemes);
        ASSERT_FALSE(pcm.empty());
        // As long as its phonemes, within the last one's rounding and a fade.
        const int64_t wanted = std::accumulate(phonemes.begin(), phonemes.end(), int64_t{0},
                                               [](int64_t sum, const Phoneme& p) { return sum + p.samples; });
        EXPECT_NEAR(static_cast<double>(pcm.size()), static_cast<double>(wanted), 400);
        EXPECT_TRUE(std::any_of(pcm.begin(), pcm.end(), [](SHORT x) { return x != 0; }) ||
                    phonemes.size() < 3)
            << "a searched sentence sounds";
    }
}

}  // namespace
