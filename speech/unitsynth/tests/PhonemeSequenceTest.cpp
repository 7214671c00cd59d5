// The phoneme sequence read from hand-made timed rows: symbols, merged silences and
// closures, long vowels, the closing silence, rounding, frames and the MAXPHO cut.
#include "speech/unitsynth/PhonemeSequence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "speech/unitsynth/tests/TestVoices.h"

using kelm::unitsynth::BuildPhonemeSequence;
using kelm::unitsynth::MAXPHO;
using kelm::unitsynth::MoraRecord;
using kelm::unitsynth::Phoneme;
using kelm::unitsynth::TimedRecord;

namespace {

constexpr BYTE X = 255;  // no consonant
constexpr BYTE kLong = 49, kNasal = 31, kGeminate = 48, a = 32, e = 35, o = 36;
constexpr BYTE R = 1, M = 7, KY = 21, T = 22, K = 29;

TimedRecord Mora(BYTE consonant, BYTE vowel, WORD consonantMs, WORD vowelMs)
{
    return {{consonant, vowel}, consonantMs, vowelMs, 0};
}
TimedRecord Record(BYTE first, BYTE second, WORD ms = 0) { return {{first, second}, 0, ms, 0}; }

std::string Symbols(const std::vector<Phoneme>& phonemes)
{
    std::string text;
    for (const Phoneme& p : phonemes) text += static_cast<char>(p.symbol);
    return text;
}

std::vector<DWORD> Lengths(const std::vector<Phoneme>& phonemes)
{
    std::vector<DWORD> lengths;
    for (const Phoneme& p : phonemes) lengths.push_back(p.samples);
    return lengths;
}

using Heard = kelm::unitsynth::testing::HeardTexts;

TEST(PhonemeSequenceTest, RowsReadAsTheirPhonemes)
{
    struct Case {
        const char* label;
        std::vector<TimedRecord> row;
        const char* symbols;
        std::vector<DWORD> ms;  // at 1,000 Hz a sample is a millisecond
    };
    const Case cases[] = {
        // ラーメン: the long vowel repeats "a" with its own length.
        {"ra-long-me-n",
         {Mora(R, a, 20, 70), Mora(X, kLong, 0, 90), Mora(M, e, 50, 60), Mora(X, kNasal, 0, 80), Record(0x40, 0),
          Record(91, 50, 500)},
         "@77F:>^", {20, 70, 90, 50, 60, 80, 500}},
        // トーキョー
        {"to-long-kyo-long",
         {Mora(T, o, 40, 60), Mora(X, kLong, 0, 95), Mora(KY, o, 70, 65), Mora(X, kLong, 0, 85), Record(0x41, 2),
          Record(91, 40, 400)},
         "U;;T;;^", {40, 60, 95, 70, 65, 85, 400}},
        // Pause records next to each other merge; 80 and the closers give nothing.
        {"pauses merge",
         {Mora(K, a, 60, 70), Record(0x40, 1), Record(81, 10, 100), Record(80, 0, 0), Record(90, 20, 200),
          Mora(X, o, 0, 90), Record(0x40, 0), Record(90, 25, 250)},
         "\\76;6", {60, 70, 300, 90, 250}},
        // A closure next to a silence joins it, on either side; elsewhere it stays.
        {"closure before a pause",
         {Mora(X, a, 0, 80), Mora(X, kGeminate, 0, 90), Record(0x40, 0), Record(90, 30, 300)}, "76", {80, 390}},
        {"closure after a pause",
         {Mora(X, a, 0, 80), Record(81, 5, 50), Mora(X, kGeminate, 0, 60), Mora(K, a, 70, 80), Record(0x40, 0),
          Record(89, 10, 100)},
         "76\\76", {80, 110, 70, 80, 100}},
        {"closure inside", {Mora(X, a, 0, 80), Mora(X, kGeminate, 0, 60), Mora(K, a, 70, 80), Record(0x40, 0)},
         "7?\\76", {80, 60, 70, 80, 0}},
        // Without a closing pause the sentence gets a silence as long as its last record
        // says (80 gives none of its own), else of length 0; only 91 makes it "^".
        {"no closing pause", {Mora(X, a, 0, 80), Record(0x40, 0)}, "76", {80, 0}},
        {"closing short pause", {Mora(X, a, 0, 80), Record(0x40, 0), Record(80, 0, 120)}, "76", {80, 120}},
        {"ends with 90", {Mora(X, a, 0, 80), Record(0x40, 0), Record(90, 25, 250)}, "76", {80, 250}},
        // A long vowel after a devoiced one lengthens the voiced vowel; at the start it has
        // nothing to repeat.
        {"long after devoiced", {Mora(K, 37, 60, 30), Mora(X, kLong, 0, 70), Record(0x40, 0)}, "\\<86", {60, 30, 70, 0}},
        {"long first", {Mora(X, kLong, 0, 70), Mora(X, a, 0, 80), Record(0x40, 0)}, "76", {80, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Heard heard;
        std::vector<Phoneme> phonemes;
        BuildPhonemeSequence(c.row, 1000, phonemes, heard.diagnostics);
        EXPECT_EQ(Symbols(phonemes), c.symbols);
        EXPECT_EQ(Lengths(phonemes), c.ms);
    }
}

TEST(PhonemeSequenceTest, LengthsRoundHalfUpAndFramesFollowTheTimeAxis)
{
    // 11,025 Hz: 20 ms is 220.5 samples, 30 ms 330.75, 8 ms 88.2.
    const std::vector<TimedRecord> row = {Mora(K, a, 20, 30), Record(0x40, 0), Record(91, 1, 8)};
    Heard heard;
    std::vector<Phoneme> phonemes;
    BuildPhonemeSequence(row, 11025, phonemes, heard.diagnostics);
    ASSERT_EQ(Symbols(phonemes), "\\7^");
    EXPECT_EQ(Lengths(phonemes), (std::vector<DWORD>{221, 331, 88}));
    // Starts at 0, 221 and 552 samples: 0, 20.0 and 50.07 ms; ends at 221, 552, 640.
    EXPECT_EQ(phonemes[0].startFrame, 0u);
    EXPECT_EQ(phonemes[1].startFrame, 2u);
    EXPECT_EQ(phonemes[2].startFrame, 6u);
    EXPECT_EQ(phonemes[2].endFrame, 7u);  // 640 samples = 58.05 ms
    for (const Phoneme& p : phonemes) EXPECT_EQ(p.gain, 1.0);
}

TEST(PhonemeSequenceTest, CodesWithoutASymbolAreLeftOutAndReported)
{
    const std::vector<TimedRecord> row = {Mora(X, a, 0, 80), Record(0, 32), Mora(40, a, 10, 10),
                                          Mora(X, 60, 0, 10), Record(0x40, 0)};
    Heard heard;
    std::vector<Phoneme> phonemes;
    BuildPhonemeSequence(row, 1000, phonemes, heard.diagnostics);
    EXPECT_EQ(Symbols(phonemes), "76");
    ASSERT_EQ(heard.texts.size(), 3u);
    EXPECT_EQ(heard.texts[0].rfind("Strange phoeme string: [", 0), 0u);
}

TEST(PhonemeSequenceTest, ALongSentenceStopsAtMaxphoAndStillEndsInItsSilence)
{
    for (const size_t morae : {size_t{128}, size_t{129}, size_t{200}}) {
        SCOPED_TRACE(morae);
        std::vector<TimedRecord> row;
        for (size_t i = 0; i < morae; ++i) row.push_back(Mora(K, a, 50, 60));
        row.push_back(Record(0x40, 0));
        row.push_back(Record(91, 50, 500));
        Heard heard;
        std::vector<Phoneme> phonemes;
        BuildPhonemeSequence(row, 16000, phonemes, heard.diagnostics);
        const size_t whole = 2 * morae + 1;
        EXPECT_EQ(phonemes.size(), std::min(whole, MAXPHO));
        EXPECT_EQ(phonemes.back().symbol, '^');
        EXPECT_EQ(heard.texts.size(), whole > MAXPHO ? 1u : 0u);
        if (whole > MAXPHO) {
            EXPECT_EQ(heard.texts[0], "buffer over flow : MAXPHO");
        }
        EXPECT_EQ(phonemes.back().samples, 8000u) << "the closing pause keeps its place and length";
    }
}

}  // namespace
