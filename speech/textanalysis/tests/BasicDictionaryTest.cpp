// The dictionaries made from Debian's word list and MeCab, judged from outside: the
// compressed twin answers as the plain one, the dump gives back the source's headwords
// (iconv, sort) and rebuilds the same bytes, and the readings carry MeCab's morae and accent.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "speech/textanalysis/tests/DictTestSupport.h"

namespace kelm::speech {
namespace {

using dicttest::AllLines;
using dicttest::DictPath;
using dicttest::GeneratedWords;
using dicttest::LoadDict;
using dicttest::Words;
using kelm::testing::CommandResult;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;

// Loads the plain and the compressed basic dictionary before each test, so a test can build a
// DictImage over either and compare them. The tests call DictImage directly for lookups,
// neighbours, starts and checks, or run the quodict program through the shell and judge its output
// and exit code. QuodictTest does not use this fixture, so its cases over the small dictionaries
// run even when the generated ones are missing.
class BasicDictionaryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, so neither file is loaded, and googletest then leaves out
        // the test body. The macro's text is shown as the reason.
        if (std::string(KELM_BASIC_DICT_MISSING).size() != 0) GTEST_SKIP() << KELM_BASIC_DICT_MISSING;
        plainBytes = LoadDict("basic/VC1.DIC");
        compressedBytes = LoadDict("basic-compressed/VC1.DIC");
    }

    std::vector<BYTE> plainBytes;
    std::vector<BYTE> compressedBytes;
};

// Words near the headwords: one byte added, changed or cut off, a random double-byte pair.
std::vector<std::string> SeededNonWords(const Words& lines, size_t count)
{
    std::mt19937 random(60000);
    std::vector<std::string> words;
    while (words.size() < count) {
        std::string word = lines[random() % lines.size()].first;
        switch (random() % 4) {
        // Adds a byte from 0x21 to 0xFE, so never a NUL or a space.
        case 0: word += static_cast<char>(0x21 + random() % 0xDE); break;
        // The sum is cut back to one byte and can wrap: 0xFE plus 2 becomes 0x00.
        case 1: word.back() = static_cast<char>(word.back() + 1 + random() % 3); break;
        // A one-byte headword becomes empty here and is dropped by the filter below; a cut
        // double-byte character leaves its lead byte alone at the end.
        case 2: word.pop_back(); break;
        // Lead 0x88 to 0x9F, trail 0x40 to 0xFB. The braces fix the order of the two draws, which
        // keeps the sequence the same with every compiler.
        default: word = {static_cast<char>(0x88 + random() % 0x18), static_cast<char>(0x40 + random() % 0xBC)}; break;
        }
        // std::string compares its bytes as unsigned, so lead bytes from 0x81 up sort after ASCII,
        // as the search needs.
        const auto at = std::lower_bound(lines.begin(), lines.end(), word, [](const auto& line, const std::string& w) { return line.first < w; });
        if (!word.empty() && (at == lines.end() || at->first != word)) words.push_back(word);
    }
    return words;
}

TEST_F(BasicDictionaryTest, TwinsAnswerAlikeForEveryHeadwordAndSeededNonWords)
{
    DictImage plain(plainBytes, DictKind::Basic);
    DictImage compressed(compressedBytes, DictKind::Basic);
    EXPECT_LT(compressedBytes.size(), plainBytes.size());
    const Words lines = dicttest::ExpectTwinsHoldTheSameWords(plain, compressed);
    ASSERT_EQ(lines.size(), GeneratedWords().size());
    // A non-word lies between headwords or beyond an end, so the neighbour calls must find their
    // place without an exact match, and both images must find the same one.
    for (const std::string& word : SeededNonWords(lines, 10000)) {
        SCOPED_TRACE(word);
        ASSERT_FALSE(plain.Lookup(word));
        ASSERT_FALSE(compressed.Lookup(word));
        ASSERT_EQ(plain.NextHeadword(word), compressed.NextHeadword(word));
        ASSERT_EQ(plain.PreviousHeadword(word), compressed.PreviousHeadword(word));
    }
}

// The generated dictionaries are in order, so under an edit stamp the index of headword
// starts answers; for every headword and seeded non-word, plain and compressed, every start
// it finds is what the line walk finds and it finds every one.
TEST_F(BasicDictionaryTest, TheIndexOfStartsAnswersAsTheLineWalkForEveryHeadword)
{
    for (std::vector<BYTE>* bytes : {&plainBytes, &compressedBytes}) {
        DictImage stamped(*bytes, DictKind::Basic);
        DictImage walked(*bytes, DictKind::Basic);
        // Only this image gets the stamp; the other stays without one so that it answers by the
        // line walk and serves as the reference.
        stamped.SetEditStamp(1);
        std::vector<std::string> asked;
        const Words lines = AllLines(walked);
        // With more text behind it, the headword is a start of what is asked and not the whole of
        // it.
        for (const auto& [headword, entry] : lines) asked.push_back(headword + "\x82\xCC");  // and "の"
        for (std::string& word : SeededNonWords(lines, 10000)) asked.push_back(std::move(word));
        int indexed = 0;
        EXPECT_EQ(dicttest::StartDisagreements(stamped, walked, asked, indexed), 0);
        // Without this count, a stamped image that fell back to the line walk would agree with the
        // reference and prove nothing about the index.
        EXPECT_EQ(indexed, static_cast<int>(asked.size()));
    }
}

TEST_F(BasicDictionaryTest, NextFromTheStartVisitsEveryHeadwordOnce)
{
    for (std::vector<BYTE>* bytes : {&plainBytes, &compressedBytes}) {
        DictImage image(*bytes, DictKind::Basic);
        const Words lines = AllLines(image);
        size_t visited = 0;
        // Each answer is the next question, so a headword returned for itself would repeat
        // forever; the bound on visited ends that and keeps lines[visited] in range.
        for (std::optional<std::string> at = image.NextHeadword(""); at; at = image.NextHeadword(*at)) {
            ASSERT_LT(visited, lines.size());
            ASSERT_EQ(*at, lines[visited].first);
            ++visited;
        }
        // Catches a walk that ends too early, which the checks inside the loop cannot see.
        EXPECT_EQ(visited, lines.size());
    }
}

TEST_F(BasicDictionaryTest, DumpedHeadwordsAreTheSourcesSortedByBytes)
{
    if (!kelm::testing::HaveProgram("iconv")) GTEST_SKIP() << "iconv is missing";
    const kelm::testing::TempDir folder;
    const std::string source = ShellQuote(DictPath("basic.tsv"));
    const std::string expected = ShellQuote(folder.File("expected"));
    const std::string dumped = ShellQuote(folder.File("dumped"));
    // The sort comes after iconv and under LC_ALL=C, so the order is that of the CP932 bytes, not
    // of UTF-8 or a locale; -u leaves one line for a headword with several rows.
    CommandResult result = RunCommand("cut -f1 " + source + " | iconv -f UTF-8 -t CP932 | LC_ALL=C sort -u > " + expected);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::string dump = ShellQuote(folder.File("dump.tsv"));
    result = RunCommand(ShellQuote(KELM_QUODICT) + " dump " + ShellQuote(DictPath("basic-compressed/VC1.DIC")) + " > " + dump);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // Not sorted here, so cmp judges the order of the dump as well as its words.
    result = RunCommand("cut -f1 " + dump + " | iconv -f UTF-8 -t CP932 > " + dumped);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    result = RunCommand("cmp " + expected + " " + dumped);
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

TEST_F(BasicDictionaryTest, FirstReadingsCarryMeCabsMoraeAccentAndDevoicing)
{
    const kelm::testing::TempDir folder;
    const std::string dump = folder.File("dump.tsv");
    CommandResult result = RunCommand(ShellQuote(KELM_QUODICT) + " dump " + ShellQuote(DictPath("basic/VC1.DIC")) + " > " + ShellQuote(dump));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    result = RunCommand("/usr/bin/python3 " + ShellQuote(std::string(KELM_SOURCE_DIR) + "/speech/textanalysis/tests/mecab_accent_judge.py") +
                        " " + ShellQuote(dump) + " " + ShellQuote(KELM_MECAB_DIR) + " 2024 2000");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // Printed on success too, so the judge's figures stand in the test log.
    std::cout << result.output;
}

TEST_F(BasicDictionaryTest, GeneratedDictionariesAreSoundAndTheirLeftOutRowsCounted)
{
    const std::vector<BYTE> symbolBytes = LoadDict("basic/KIGOU.DIC");
    struct Subject { const char* name; const std::vector<BYTE>* bytes; DictKind kind; };
    for (const Subject& subject : {Subject{"plain", &plainBytes, DictKind::Basic}, Subject{"compressed", &compressedBytes, DictKind::Basic},
                                   Subject{"symbols", &symbolBytes, DictKind::User}}) {
        SCOPED_TRACE(subject.name);
        DictImage image(*subject.bytes, subject.kind);
        EXPECT_EQ(image.Check(), std::vector<std::string>());
    }
    DictImage symbols(symbolBytes, DictKind::User);
    for (const char* symbol : {"＋", "＆", "＠", "〒"}) EXPECT_TRUE(symbols.Lookup(dicttest::Sjis(symbol))) << symbol;
    const std::string report = kelm::testing::ReadFileBytes(DictPath("basic-report.txt"));
    // The line end closes the number: without it a count of 12 would also match a report that says
    // 123.
    EXPECT_NE(report.find("headwords of the basic dictionary: " + std::to_string(GeneratedWords().size()) + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find("rows MeCab does not know: "), std::string::npos) << report;
}

// The dictionary is cut to what its index holds; the cut keeps the everyday words, whose
// cost in the word list is higher than most compound nouns', and gives a word its common
// reading first, its readings as a counter, suffix or name after it.
TEST_F(BasicDictionaryTest, EverydayWordsAreKeptWithTheirCommonReadingFirst)
{
    struct Case { const char* headword; const char* firstReading; };
    const Case cases[] = {
        {"山", "`0ﾔﾏ^"},       {"猫", "`0ﾈ^ｺ"},     {"人", "`0ﾋﾄ"},   {"花", "`0ﾊﾅ^"},
        {"見", "AAﾐ^"},        {"食べ", "AAﾀﾍﾞ^"},  {"川", "`0ｶﾜ^"},  {"小さ", "H0ﾁｰｻ^"},
        {"$匹", "@1ﾋｷ^"},      {"$頭", "@1ﾄｰ^"},    {"$冊", "@5ｻﾂ"},  {"東京", "`1ﾄｰｷｮｰ"},
        {"日本", "`1ﾆｯﾎﾟ^ﾝ"},
    };
    DictImage plain(plainBytes, DictKind::Basic);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headword);
        const std::optional<DictHit> hit = plain.Lookup(dicttest::Sjis(c.headword));
        // An entry parts its readings with "|", so "`0ｷｮ^ｰ|`0ｺﾝﾆﾁ" gives "`0ｷｮ^ｰ". With a single
        // reading find returns npos and substr keeps the whole entry.
        ASSERT_TRUE(hit);
        EXPECT_EQ(hit->entry.substr(0, hit->entry.find('|')), dicttest::Sjis(c.firstReading));
    }
    const size_t lineBytes = plainBytes.size() - kBasicHeaderBytes;
    // The product is taken before the division; 9 / 10 on its own would be 0 in integers.
    EXPECT_GT(lineBytes, kBasicIndexKeysMax * kDictBlockBytes * 9 / 10) << "the index's room is mostly used";
}

// build -> dump -> build gives the same bytes, for every dictionary the build made.
TEST(QuodictTest, RebuildingADumpGivesTheSameFile)
{
    // The options must be those the file was built with, or the bytes differ. They go into the
    // command unquoted so that "--basic --compress" splits into two arguments.
    struct Subject { const char* path; const char* options; };
    std::vector<Subject> subjects = {
        {"fixture/VC1.DIC", "--basic"},   {"fixture-compressed/VC1.DIC", "--basic --compress"},
        {"fixture/KIGOU.DIC", "--user"}, {"edge/EQUALKEYS.DIC", "--basic"},
    };
    if (std::string(KELM_BASIC_DICT_MISSING).empty()) {
        subjects.push_back({"basic/VC1.DIC", "--basic"});
        subjects.push_back({"basic-compressed/VC1.DIC", "--basic --compress"});
        subjects.push_back({"basic/KIGOU.DIC", "--user"});
    }
    const kelm::testing::TempDir folder;
    const std::string quodict = ShellQuote(KELM_QUODICT);
    for (const Subject& subject : subjects) {
        SCOPED_TRACE(subject.path);
        const std::string dump = ShellQuote(folder.File("dump.tsv"));
        const std::string rebuilt = ShellQuote(folder.File("REBUILT.DIC"));
        // Every subject reuses the same two file names. The && chain stops at the first failure,
        // so cmp never compares against the file rebuilt for the subject before.
        const CommandResult result = RunCommand(quodict + " dump " + ShellQuote(DictPath(subject.path)) + " > " + dump + " && " + quodict +
                                                " build " + subject.options + " " + dump + " " + rebuilt + " && cmp " +
                                                ShellQuote(DictPath(subject.path)) + " " + rebuilt);
        EXPECT_EQ(result.exitCode, 0) << result.output;
    }
}

TEST(QuodictTest, LookupPrintsTheBlockAndTheEntry)
{
    const std::string quodict = ShellQuote(KELM_QUODICT);
    const CommandResult found = RunCommand(quodict + " lookup " + ShellQuote(DictPath("edge/EQUALKEYS.DIC")) + " KEYZ");
    EXPECT_EQ(found.exitCode, 0);
    // The block number, a tab, then the entry as stored: this key lies in block 3.
    EXPECT_EQ(found.output, "3\t`0ｷｰｽﾞｨ^ｰ\n");
    const CommandResult kanji = RunCommand(quodict + " lookup " + ShellQuote(DictPath("fixture/VC1.DIC")) + " 今日");
    EXPECT_EQ(kanji.output, "0\t`0ｷｮ^ｰ|`0ｺﾝﾆﾁ\n");
    // This word is in the dictionary AnalysisDictionaryTest builds for itself, but not in this
    // file; a miss is exit code 1 with nothing printed.
    const CommandResult missing = RunCommand(quodict + " lookup " + ShellQuote(DictPath("fixture/VC1.DIC")) + " 明日");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.output, "");
}

}  // namespace
}  // namespace kelm::speech
