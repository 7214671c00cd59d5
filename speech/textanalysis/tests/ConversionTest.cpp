// The conversion: the rewriting passes and the plain kana as tables, sentence and chunk
// conversion over the small dictionary, the readings of both corpora over the generated
// one, and random text.
#include "speech/textanalysis/Conversion.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "platform/CodePage.h"
#include "speech/textanalysis/FrontStep.h"
#include "speech/textanalysis/tests/AnalysisFixture.h"

namespace kelm::speech {
namespace {

using dicttest::Sjis;

TEST(ConversionRewriteTest, ReadingStringRewriting)
{
    struct Case { const char* joined; const char* reading; };
    const Case cases[] = {
        {"(ﾄｰｷｮｰ)(ﾉ)", "ﾄｰｷｮｰ ﾉ "},
        {"(ﾊﾅ^)(ﾜ)", "ﾊﾅ ﾜ "},          // a fall before a space goes
        {"ｱ ^ｲ", "ｱ ｲ"},               // and one after a space
        {"ｱ,ﾜ ｲ", "ｱ/ﾜ ｲ"},            // the particle after a comma
        {"ｱ,ｶﾟ ｲ", "ｱ/ｶﾟ ｲ"},
        {"ｱ,ﾄ ｲ", "ｱ,ﾄ ｲ"},            // not a particle of the list
        {"ｱ,ﾜ", "ｱ,ﾜ"},                // fewer than 3 bytes left
        {"ｱ:ﾜ:ｲ", "ｱ/ﾜ:ｲ"},
        {"ｳﾞｧｲｵﾘﾝ", "ﾊﾞｲｵﾘﾝ"},
        {"ｳﾞｨｳﾞｩｳﾞｪｳﾞｫ", "ﾋﾞﾌﾞﾍﾞﾎﾞ"},
        {"ｳﾞ", "ﾌﾞ"},
        {"(ｱ) .", "ｱ｡"},               // " ." becomes "｡" without the space
        {"(ｱ)(ｲ)｡", "ｱ ｲ｡"},
        {"(ｺ)(ｰﾋｰ)", "ｺｰﾋｰ "},         // no space before a long mark
        {"(ｶ)(ｯﾀ)", "ｶｯﾀ "},            // nor before a small kana
        {"ｱ   ｲ", "ｱ ｲ"},
        {"ｱ ,ｲ", "ｱ,ｲ"},
        {"ｱ ;ｲｲｲｲｲｲ｡", "ｱ:ｲｲｲｲｲｲ｡"},  // more than 5 morae to the phrase end: ":"
        {"ｱ ;ｲｲ｡", "ｱ ｲｲ｡"},            // else a space
        {"ｷｮ^ｰ#", "ｷｮ^ｰ#"},
        {"=S5=(ｱ)", "=S5=ｱ "},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(RewriteReading(Sjis(c.joined)), Sjis(c.reading)) << c.joined;
}

TEST(ConversionRewriteTest, PlainKana)
{
    struct Case { const char* reading; const char* plain; };
    const Case cases[] = {
        {"ｺｰﾋｰ", "ｺｳﾋｲ"},
        {"ｶﾟ", "ｶﾞ"},
        {"ｹﾞｰﾑ", "ｹﾞｲﾑ"},    // past the voicing mark
        {"ﾏｰﾁ", "ﾏｰﾁ"},      // an a-row kana keeps the long mark
        {"ｰｱ", "ｰｱ"},        // nothing in front
        {"ｷｮ^ｰ ﾜ｡", "ｷｮｳﾜ"},  // marks, spaces and punctuation go
        {"ﾃﾞｽ･ｶ", "ﾃﾞｽｶ"},
    };
    for (const Case& c : cases) EXPECT_EQ(PlainKana(Sjis(c.reading)), Sjis(c.plain)) << c.reading;
    EXPECT_EQ(PlainKana(std::string(40, '\xB1')), std::string(kPlainKanaBytes, '\xB1')) << "the first 32 bytes only";
}

TEST(FrontStepTest, TextRunRewriting)
{
    struct Case { const char* run; const char* out; };
    const Case cases[] = {
        {"ｶﾟｷﾟｬ", "ｶﾞ&ｷﾞ&ｬ"},                                  // nasal g, the small kana kept
        {"ﾊﾟ", "ﾊﾟ"},
        {"ｱ ｲｳ", "ｱｲｳ"},                                        // no space after a one-unit word
        {"ｱｲｳｴｵｶｷｸｹｺｻ ｼｽｾｿﾀﾁﾂﾃﾄﾅﾆ ﾇﾈ", "ｱｲｳｴｵｶｷｸｹｺｻ/ｼｽｾｿﾀﾁﾂﾃﾄﾅﾆ ﾇﾈ"},  // a space 11 units back
        {"ｱｲｳｴｵ ｶｷｸｹｺ ｻｼ", "ｱｲｳｴｵ ｶｷｸｹｺ ｻｼ"},
        {"ｱﾘ ｶﾞ#ﾄ", "ｱﾘ ｶﾞﾄ"},
        {"ｱﾘ ､ｲｲ", "ｱﾘ:ｲｲ"},                                    // a short comma is a ":"
        {"ｱｲｳｴｵｶ ､ｷｸ", "ｱｲｳｴｵｶ､ｷｸ"},
        {"ｱﾘ ;ｶﾞﾄｳｺﾞｻﾞｲﾏｽ", "ｱﾘ@01//ｶﾞﾄｳｺﾞｻﾞｲﾏｽ"},
        {"ｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿﾀﾁﾂﾃﾄﾅ ;ｶﾞﾄｳｺﾞｻﾞｲﾏｽ", "ｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿﾀﾁﾂﾃﾄﾅ//ｶﾞﾄｳｺﾞｻﾞｲﾏｽ"},
        {"ｱﾘ ;ｶﾞ", "ｱﾘ ｶﾞ"},                                    // fewer than 6 bytes left
        {"ｱ^ﾒｶﾞ", "ｱ'ﾒｶﾞ"},
        {"ﾊﾅ^", "ﾊﾅ"},                                          // "*" at the end goes
        {"ﾊﾅ^ ﾜ", "ﾊﾅ* ﾜ"},
        {"ｱﾒ ｡", "ｱﾒ｡"},
        {"｡", ""},                                              // a lone special character
    };
    for (const Case& c : cases) EXPECT_EQ(RewriteTextRun(Sjis(c.run)), Sjis(c.out)) << c.run;
}

TEST(FrontStepTest, SettingTokensBecomeAPrefix)
{
    struct Case { const char* reading; const char* out; int echo; int pan; };
    const Case cases[] = {
        {"=S3V9=ｱﾒ", "S3V9 ｱﾒ", -1, -1},
        {"=S12=ｱﾒ", "S1 ｱﾒ", -1, -1},      // the 2 is skipped as a letter
        {"=E1P2=ｱﾒ", "ｱﾒ", 1, 2},          // echo and pan are the string's, not the prefix's
        {"=F2=ｱﾒ", "F2I2 ｱﾒ", -1, -1},
        {"=W3=ｱﾒ", "F3I0 ｱﾒ", -1, -1},
        {"ｱﾒ=S5=ｶｾﾞ", "ｱﾒ S5 ｶｾﾞ", -1, -1},
        {"  =S5", "", -1, -1},              // no closing "=", no text
        {"=S5=ｱﾒ=V3", "S5 ｱﾒ", -1, -1},
    };
    for (const Case& c : cases) {
        FrontStepSettings settings;
        EXPECT_EQ(RenderFrontStep(Sjis(c.reading), ' ', &settings), Sjis(c.out)) << c.reading;
        EXPECT_EQ(settings.echo, c.echo) << c.reading;
        EXPECT_EQ(settings.pan, c.pan) << c.reading;
    }
    EXPECT_EQ(RenderFrontStep(Sjis("ｱﾒ=S5=ｶｾﾞ"), ':'), Sjis("ｱﾒ:S5 ｶｾﾞ"));
}

using ConversionTest = AnalysisDictionaryTest;

TEST_F(ConversionTest, ASentenceAtATime)
{
    std::string out = "unchanged";
    EXPECT_EQ(ConvertSentence("", out), 0);
    EXPECT_EQ(out, "");

    const std::string one = Sjis("今日は東京。");
    EXPECT_EQ(ConvertSentence(one.c_str(), out), static_cast<int>(one.size()));
    EXPECT_EQ(out, Sjis("ｷｮ^ｰ ﾜ ﾄｰｷｮｰ｡ "));  // each group ends in a space, but before a stop

    const std::string two = Sjis("今日、東京の駅。明日");
    const int first = ConvertSentence(two.c_str(), out);
    EXPECT_EQ(first, 6);
    EXPECT_EQ(out, Sjis("ｷｮ^ｰ､ "));
    const int second = ConvertSentence(two.c_str() + first, out);
    EXPECT_EQ(second, 10);
    EXPECT_EQ(out, Sjis("ﾄｰｷｮｰ ﾉ ｴ^ｷ｡ "));
    EXPECT_EQ(ConvertSentence(two.c_str() + first + second, out), 4);
    EXPECT_EQ(out, Sjis("ｱｼ^ﾀ "));

    // A line end ends the sentence too; a chunk conversion stops at its first chunk.
    const std::string lines = Sjis("東京\r\n今日");
    EXPECT_EQ(ConvertSentence(lines.c_str(), out), 6);
    EXPECT_EQ(ConvertChunk(lines.c_str(), static_cast<int>(lines.size()), out), 6);
}

TEST_F(ConversionTest, ALongTextWithoutPunctuationStopsBeforeTheOutputPasses240Bytes)
{
    std::string text;
    for (int i = 0; i < 40; ++i) text += Sjis("東京の");  // 240 bytes; 30 records a chunk
    std::string out;
    const int taken = ConvertSentence(text.c_str(), out);
    EXPECT_EQ(taken, 180) << "a chunk reads 8 bytes a word pair, 120 a chunk: a third would pass 240";
    EXPECT_LE(out.size(), 240u);
    std::string again;
    for (int at = 0, calls = 0; at < static_cast<int>(text.size()); ++calls) {
        const int step = ConvertSentence(text.c_str() + at, again);
        ASSERT_GT(step, 0);
        ASSERT_LT(calls, 10);
        at += step;
        EXPECT_LE(again.size(), 240u);
    }

    // Past 64 bytes a chunk holding a pause ends the sentence.
    std::string paused;
    for (int i = 0; i < 6; ++i) paused += Sjis("東京の");
    paused += Sjis("書いて。");
    for (int i = 0; i < 12; ++i) paused += Sjis("東京の");
    std::string first;
    EXPECT_EQ(ConvertSentence(paused.c_str(), first), 36 + 6 + 2);
}

TEST_F(ConversionTest, RawVariantsGiveTheGroupsAndTheTable)
{
    std::string groups;
    std::array<uint8_t, kSegmentTableBytes> table{};
    EXPECT_EQ(ConvertRaw(Sjis("東京大学の").c_str(), false, groups, table), 10);
    EXPECT_EQ(groups, Sjis("(ﾄｰｷｮｰ)(ﾀﾞｲｶﾞｸ)(ﾉ)"));
    EXPECT_EQ(platform::LoadLe32(table.data() + 36), 4u) << "the second record's source length";
    EXPECT_EQ(ConvertRaw(Sjis("東京大学の").c_str(), true, groups, table), 10);
    EXPECT_EQ(groups, Sjis("(ﾄｰｷｮｰﾀﾞ^ｲｶﾞｸ)(ﾉ)"));
    EXPECT_EQ(platform::LoadLe32(table.data()), 8u) << "the joined record";
    EXPECT_EQ(ConvertRaw("", true, groups, table), 0);
}

TEST_F(ConversionTest, ReadingsWithKeyAddTheWordsOfThreeBytesOrMore)
{
    struct Case { const char* text; const char* key; const char* result; };
    const Case cases[] = {
        {"東京大学の", "k", "ﾄｳｷｮｳﾀﾞｲｶﾞｸﾉﾄｳｷｮｳﾀﾞｲｶﾞｸ=k"},  // the sentence, then 東京 and 大学; の is too short
        {"東京", "", "ﾄｳｷｮｳ=東京"},                      // one record: no word readings
        {"今日の東京の大学の駅", "k", "ｷｮｳﾉﾄｳｷｮｳﾉﾀﾞｲｶﾞｸﾉｴｷｷｮｳﾄｳｷｮｳﾀﾞｲｶﾞｸ=k"},  // three words at most
    };
    for (const Case& c : cases) EXPECT_EQ(ReadingsWithKey(Sjis(c.text).c_str(), c.key), Sjis(c.result)) << c.text;
}

TEST_F(ConversionTest, SkipReadingPicksTheWordsOfTheMask)
{
    const std::string text = Sjis("東京の今日は書いて鬱");
    struct Case { int mask; const char* readings; const char* surfaces; };
    const Case cases[] = {
        {0x20, "ﾄｰｷｮｰ ｷｮ^ｰ ", "東京 今日"},
        {0x01, "ｶ^ｲﾃ ", "書いて"},
        {kSkipReadingDefaultMask, "ﾄｰｷｮｰ ｷｮ^ｰ ｶ^ｲﾃ ", "東京 今日 書いて"},
        {0x02, "", ""},  // particles begin with hiragana: never picked
        {0x800, " ", "鬱"},  // an unknown character: no reading of its own
        {0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        std::string readings;
        std::string surfaces;
        EXPECT_EQ(SkipReading(text.c_str(), c.mask, readings, surfaces), static_cast<int>(text.size()));
        EXPECT_EQ(readings, Sjis(c.readings));
        EXPECT_EQ(surfaces, Sjis(c.surfaces));
    }
    std::string long_text;
    for (int i = 0; i < 25; ++i) long_text += Sjis("寿限無");
    std::string readings;
    std::string surfaces;
    SkipReading(long_text.c_str(), 0x20, readings, surfaces);
    EXPECT_LE(readings.size(), 240u);
    EXPECT_LE(surfaces.size(), 240u);
}

TEST_F(ConversionTest, RandomTextsAreConsumedExactlyAndEveryCallProgresses)
{
    std::mt19937 random(113);
    for (int round = 0; round < 60; ++round) {
        std::string text(std::uniform_int_distribution<size_t>(1, 4096)(random), '\0');
        for (char& c : text) c = static_cast<char>(std::uniform_int_distribution<int>(1, 255)(random));
        int at = 0;
        std::string out;
        for (int calls = 0; at < static_cast<int>(text.size()); ++calls) {
            const int step = ConvertSentence(text.c_str() + at, out);
            ASSERT_GT(step, 0) << "round " << round << " at " << at;
            ASSERT_LE(out.size(), 240u);
            ASSERT_LT(calls, 5000);
            at += step;
        }
        EXPECT_EQ(at, static_cast<int>(text.size()));
    }
}

// Every reading of both corpora is a reading string: at most 240 bytes of half-width kana,
// marks, and digits or letters of setting tokens.
TEST(ConversionCorpusTest, CorpusReadingsAreReadingStrings)
{
    if (std::string(KELM_BASIC_DICT_MISSING).size() != 0) GTEST_SKIP() << KELM_BASIC_DICT_MISSING;
    const kelm::testing::TempDir runtime;
    const kelm::testing::ScopedEnvironment environment("XDG_RUNTIME_DIR", runtime.Path().c_str());
    const kelm::testing::TempDir user;
    ASSERT_EQ(DictStore::Instance().Open(dicttest::DictPath("basic").c_str(), user.Path().c_str()), kDictOpened);
    const std::string marks = "():;^'#%,.? /-=FMSVTEPIQ0123456789";
    int sentences = 0;
    for (const std::string& path : {std::string(KELM_TESTDATA_DIR) + "/corpus-ja.txt", dicttest::DictPath("../corpus/generated.txt")}) {
        std::ifstream corpus(path);
        if (!corpus) continue;
        for (std::string line; std::getline(corpus, line);) {
            if (line.empty() || line[0] == '#') continue;
            ++sentences;
            const std::string text = platform::Utf8ToCp932(line);
            std::string out;
            for (size_t at = 0; at < text.size();) {
                const int step = ConvertSentence(text.c_str() + at, out);
                ASSERT_GT(step, 0) << line;
                EXPECT_LE(out.size(), 240u) << line;
                for (const char c : out) {
                    const auto b = static_cast<unsigned char>(c);
                    EXPECT_TRUE((b >= 0xA1 && b <= 0xDF) || marks.find(c) != std::string::npos)
                        << line << ": byte " << static_cast<int>(b) << " in " << platform::Cp932ToUtf8(out);
                }
                at += static_cast<size_t>(step);
            }
        }
    }
    DictStore::Instance().CloseAll();
    EXPECT_GT(sentences, 200);
}

}  // namespace
}  // namespace kelm::speech
