// The harness's sentence readers and quoread: the baseline reads longest headwords and kana
// only, and quoread gives one reading line for every sentence line, whatever the line holds.
#include <gtest/gtest.h>

#include "speech/textanalysis/tests/DictTestSupport.h"
#include "speech/textanalysis/tools/SentenceReader.h"

namespace kelm::speech {
namespace {

using dicttest::Sjis;
using kelm::testing::CommandResult;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;

TEST(SentenceReaderTest, BaselineReadsLongestHeadwordsThenKanaAndDropsTheRest)
{
    const std::string sixteen = "一二三四五六七八九十百千万億兆京";  // 32 bytes: the longest key looked up
    const std::string seventeen = sixteen + "垓";
    const kelm::testing::TempDir folder;
    const std::vector<BYTE> image = dicttest::BuildImage(DictKind::Basic, false, {
        {Sjis("東"), Sjis("`0ﾋｶﾞｼ")},
        {Sjis("東京"), Sjis("`1ﾄｰｷｮｰ")},
        {Sjis("東京都"), Sjis("`1ﾄｰｷｮｰ^ﾄ")},
        {Sjis("今日"), Sjis("`0ｷｮ^ｰ|`0ｺﾝﾆﾁ")},
        {Sjis(sixteen), Sjis("`0ｼﾞｭｰﾛｸ")},
        {Sjis(seventeen), Sjis("`0ｼﾞｭｰﾅﾅ")},
    });
    kelm::testing::WriteFileBytes(folder.File("VC1.DIC"), std::string(image.begin(), image.end()));
    std::string error;
    const std::unique_ptr<SentenceReader> reader = MakeSentenceReader("baseline", folder.Path(), error);
    ASSERT_TRUE(reader) << error;

    struct Case { const char* sentence; const char* reading; };
    const Case cases[] = {
        {"東京都へ", "ﾄｰｷｮｰ^ﾄﾍ"},          // the longest headword, then a kana
        {"東京タワーと東", "ﾄｰｷｮｰﾀﾜｰﾄﾋｶﾞｼ"},  // katakana with ー
        {"今日", "ｷｮ^ｰ"},                   // the first reading
        {"ｶﾞｽと水", "ｶﾞｽﾄ"},                // half-width kana kept, a kanji no headword covers dropped
        {"ABC。１、", ""},                  // no kana, no headword: nothing
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        EXPECT_EQ(reader->Read(Sjis(c.sentence)), Sjis(c.reading));
    }
    EXPECT_EQ(reader->Read(Sjis(sixteen)), Sjis("ｼﾞｭｰﾛｸ"));
    EXPECT_EQ(reader->Read(Sjis(seventeen)), Sjis("ｼﾞｭｰﾛｸ")) << "a headword past 32 bytes is never looked up";
    EXPECT_EQ(reader->Read(std::string("\x81", 1)), "") << "a lone lead byte at the end";

    EXPECT_FALSE(MakeSentenceReader("baseline", folder.File("missing"), error));
    EXPECT_NE(error.find("VC1.DIC"), std::string::npos) << error;
    EXPECT_FALSE(MakeSentenceReader("no such reader", folder.Path(), error));
}

TEST(SentenceReaderTest, WordsReaderReadsWordsLatinLettersAndEveryOtherCharacter)
{
    const kelm::testing::TempDir runtime;
    const kelm::testing::ScopedEnvironment environment("XDG_RUNTIME_DIR", runtime.Path().c_str());
    const kelm::testing::TempDir folder;
    const std::vector<BYTE> image = dicttest::BuildImage(DictKind::Basic, false, {
        {Sjis("東京"), Sjis("`1ﾄｰｷｮｰ")},
        {Sjis("ＣＡＴ"), Sjis("`0ｷｬｯﾄ")},
    });
    kelm::testing::WriteFileBytes(folder.File("VC1.DIC"), std::string(image.begin(), image.end()));
    std::string error;
    std::unique_ptr<SentenceReader> reader = MakeSentenceReader("words", folder.Path(), error);
    ASSERT_TRUE(reader) << error;
    struct Case { const char* sentence; const char* reading; };
    const Case cases[] = {
        {"東京のCATS", "ﾄｰｷｮｰﾉｷｬｯﾂ"},  // a plural of a dictionary word
        {"ABC。１", "ｴｰﾋﾞｰｼ^ｰ｡1"},     // spelled; the rest in half-width form
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        EXPECT_EQ(reader->Read(Sjis(c.sentence)), Sjis(c.reading));
    }
    reader.reset();
    EXPECT_FALSE(MakeSentenceReader("words", folder.File("missing"), error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

// The numbers reader reads numbers with their counters, and words with their endings, as
// the word search finds them.
TEST(SentenceReaderTest, NumbersReaderReadsNumbersAndCounters)
{
    const kelm::testing::TempDir runtime;
    const kelm::testing::ScopedEnvironment environment("XDG_RUNTIME_DIR", runtime.Path().c_str());
    const kelm::testing::TempDir folder;
    const std::vector<BYTE> image = dicttest::BuildImage(DictKind::Basic, false, {
        {Sjis("$冊"), Sjis("@5ｻﾂ")},
        {Sjis("書"), Sjis("A1ｶ^")},
        {Sjis("本"), Sjis("`0ﾎ^ﾝ")},
        {Sjis("まで"), Sjis("B0ﾏﾃﾞ")},
    });
    kelm::testing::WriteFileBytes(folder.File("VC1.DIC"), std::string(image.begin(), image.end()));
    std::string error;
    std::unique_ptr<SentenceReader> reader = MakeSentenceReader("numbers", folder.Path(), error);
    ASSERT_TRUE(reader) << error;
    struct Case { const char* sentence; const char* reading; };
    const Case cases[] = {
        {"本を3冊書いた", "ﾎ^ﾝｦｻﾝｻﾂｶ^ｲﾀ"},
        {"二千五百", "ﾆｾ^ﾝｺﾞﾋｬｸ^"},
        {"12,345", "ｲﾁﾏ^ﾝ)(ﾆｾ^ﾝｻ^ﾝﾋﾞｬｸﾖ^ﾝｼﾞｭｰｺﾞ^"},  // the last 5 short after other digits
        {"テレビ、", "ﾃﾚ^ﾋﾞ､"},        // the fallback reading, with the katakana accent
        {"あしたまで", "ｱｼﾀﾏﾃﾞ"},      // a kana run stops where a word starts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        EXPECT_EQ(reader->Read(Sjis(c.sentence)), Sjis(c.reading));
    }
}

// The inflection reader reads a stem with its ending and auxiliaries (来 hides its vowel;
// the matcher gives it), a noun with the copula.
TEST(SentenceReaderTest, InflectionReaderReadsStemsWithTheirEndings)
{
    const kelm::testing::TempDir runtime;
    const kelm::testing::ScopedEnvironment environment("XDG_RUNTIME_DIR", runtime.Path().c_str());
    const kelm::testing::TempDir folder;
    const std::vector<BYTE> image = dicttest::BuildImage(DictKind::Basic, false, {
        {Sjis("来"), Sjis("AC")},
        {Sjis("書"), Sjis("A1ｶ^")},
        {Sjis("山"), Sjis("`2ﾔ^ﾏ")},
    });
    kelm::testing::WriteFileBytes(folder.File("VC1.DIC"), std::string(image.begin(), image.end()));
    std::string error;
    std::unique_ptr<SentenceReader> reader = MakeSentenceReader("inflection", folder.Path(), error);
    ASSERT_TRUE(reader) << error;
    struct Case { const char* sentence; const char* reading; };
    const Case cases[] = {
        {"来ませんでした。", "ｷﾏｾ^ﾝﾃﾞｼﾀ｡"},
        {"書かなかった", "ｶ^ｶﾅｶｯﾀ"},
        {"山でした", "ﾔ^ﾏﾃﾞｼﾀ"},
        {"来", ""},  // a stem alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        EXPECT_EQ(reader->Read(Sjis(c.sentence)), Sjis(c.reading));
    }
}

TEST(QuoreadTest, GivesOneReadingLineForEverySentenceLine)
{
    const std::string quoread = ShellQuote(KELM_QUOREAD);
    const std::string dict = ShellQuote(dicttest::DictPath("fixture"));
    // An empty line, a CRLF line, a character code page 932 lacks (☃), no final line feed.
    const CommandResult read = RunCommand("printf '東京\\n\\nかな\\r\\n☃と\\nＡＢＣ' | " + quoread + " --reader baseline --dict " + dict);
    EXPECT_EQ(read.exitCode, 0) << read.output;
    EXPECT_EQ(read.output, "ﾄｰｷｮｰ\n\nｶﾅ\nﾄ\n\n");

    const kelm::testing::TempDir runtime;  // the words reader's dictionary store
    for (const SentenceReaderKind& kind : SentenceReaderKinds()) {
        SCOPED_TRACE(kind.name);
        const CommandResult each = RunCommand("printf 'a\\n\\nb\\n' | XDG_RUNTIME_DIR=" + ShellQuote(runtime.Path()) + " " + quoread +
                                              " --reader " + kind.name + " --dict " + dict + " | wc -l");
        EXPECT_EQ(each.output, "3\n");
    }
    const CommandResult unknown = RunCommand(quoread + " --reader nothing --dict " + dict + " < /dev/null");
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_NE(unknown.output.find("nothing"), std::string::npos) << unknown.output;
}

}  // namespace
}  // namespace kelm::speech
