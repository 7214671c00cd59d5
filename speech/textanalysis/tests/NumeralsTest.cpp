// Numbers and counters read by rule, and the word search that finds them among tags, control
// words and dictionary words. The counters are fixtures of a small basic dictionary, one
// per row of the counter table.
#include "speech/textanalysis/Numerals.h"

#include <gtest/gtest.h>

#include "speech/textanalysis/DictEntry.h"
#include "speech/textanalysis/WordSearch.h"
#include "speech/textanalysis/tests/DictStoreFixture.h"

namespace kelm::speech::dicttest {
namespace {

std::string Utf8(const std::string& cp932) { return platform::Cp932ToUtf8(cp932); }

// The reading of a whole text as a number (UTF-8 in and out); its bytes consumed in `taken`.
std::string Number(const std::string& utf8, int* taken = nullptr, size_t capacity = 238)
{
    const std::string text = Sjis(utf8);
    std::string out;
    const int result = ReadNumber(text.c_str(), static_cast<int>(text.size()), out, capacity);
    if (taken) *taken = result;
    return result > 0 ? Utf8(out) : "error " + std::to_string(result);
}

std::string Kanji(const std::string& utf8, int* taken = nullptr)
{
    const std::string text = Sjis(utf8);
    std::string out;
    const int result = ReadKanjiNumber(text.c_str(), static_cast<int>(text.size()), out, 238);
    if (taken) *taken = result;
    return result > 0 ? Utf8(out) : "error " + std::to_string(result);
}

std::string Plain(std::string reading)
{
    std::erase(reading, '^');
    return reading;
}

TEST(ReadingPiecesTest, JoinReadingMovesALeadingFallOffTheSpecialMorae)
{
    const struct {
        const char* stem;
        const char* suffix;
        const char* joined;
    } cases[] = {
        {"ｻ^ﾝ", "^ﾋﾞｬｸ", "ｻ^ﾝﾋﾞｬｸ"},  // off ﾝ
        {"ﾆ^ｰ", "^ﾁｮｰ", "ﾆ^ｰﾁｮｰ"},     // off ｰ
        {"ﾛ^ｯ", "^ﾋｬｸ", "ﾛ^ｯﾋｬｸ"},      // off ｯ
        {"ｲﾁ^", "^ｵｸ", "ｲﾁ^ｵｸ"},         // after the stem's last character
        {"ｺﾞ^", "ﾏ^ﾝ", "ｺﾞﾏ^ﾝ"},         // the stem's own fall goes
        {"ﾆ^", "", "ﾆ"},
        {"", "^ｹｰ", "^ｹｰ"},
    };
    for (const auto& c : cases) {
        std::string out = "old";
        ASSERT_EQ(JoinReading(out, 64, Sjis(c.stem), Sjis(c.suffix)), 0) << c.stem << " " << c.suffix;
        EXPECT_EQ(Utf8(out), c.joined);
    }
    std::string out = "old";
    EXPECT_EQ(JoinReading(out, 4, Sjis("ｻ^ﾝ"), Sjis("^ﾋﾞｬｸ")), -1);
    EXPECT_EQ(out, "old") << "an overflow leaves the output alone";
    EXPECT_EQ(JoinReading(out, 8, Sjis("ｻ^ﾝ"), Sjis("^ﾋﾞｬｸ")), 0) << "seven bytes and the zero fit eight";
}

TEST(ReadingPiecesTest, MoraeAccentClassAndAccentToHead)
{
    const struct {
        const char* reading;
        int morae;
        int accentClass;
        const char* head;
    } cases[] = {
        {"ｼﾞｭｰ", 2, 0, "^ｼﾞｭｰ"},      // voicing marks do not count
        {"ｷｬ^ｯﾄ", 3, 1, "^ｷｬｯﾄ"},     // nor small ya
        {"ﾌｧ^ｲﾌﾞ", 3, 1, "^ﾌｧｲﾌﾞ"},   // nor small vowels
        {"ﾄｰｷｮ^ｰ", 4, 2, "^ﾄｰｷｮｰ"},
        {"ﾋﾟｬｸ^", 2, 3, "^ﾋﾟｬｸ"},
        {"ｦﾝ^", 2, 3, "^ｦﾝ"},
        {"^ｵｸ", 2, 1, "^ｵｸ"},           // kept when it already begins so
        {"", 0, 0, "^"},
    };
    for (const auto& c : cases) {
        const std::string reading = Sjis(c.reading);
        EXPECT_EQ(CountMorae(reading), c.morae) << c.reading;
        const AccentShape shape = AccentClass(reading);
        EXPECT_EQ(shape.morae, c.morae) << c.reading;
        EXPECT_EQ(shape.accentClass, c.accentClass) << c.reading;
        EXPECT_EQ(Utf8(MoveAccentToHead(reading)), c.head);
    }
}

TEST(ReadingPiecesTest, CounterTableRowsAsPrinted)
{
    const char* rows[] = {
        "ｾﾞ^ﾛ ｲﾁ^ ﾆ^ｰ ｻ^ﾝ ﾖ^ﾝ ｺﾞ^ｰ ﾛ^ｸ ﾅ^ﾅ ﾊ^ﾁ ｷｭ^ｰ ｼﾞｭ^ｰ",
        "ｾﾞ^ﾛ ｲﾁ^ ﾆ^ ｻﾝ ﾖ^ﾝ ｺﾞ^ ﾛｸ^ ﾅ^ﾅ ﾊﾁ^ ｷｭ^ｰ ｼﾞｭ^ｰ",
        "ｾﾞ^ﾛ ｲﾁ^ ﾆ^ ｻﾝ ﾖ^ﾝ ｺﾞ^ ﾛｸ^ ﾅ^ﾅ ﾊﾁ^ ｷｭ^ｰ ｼﾞｭ^ｯ",
        "ｾﾞ^ﾛ ｲ^ｯ ﾆ^ ｻﾝ ﾖ^ﾝ ｺﾞ^ ﾛｸ^ ﾅ^ﾅ ﾊﾁ^ ｷｭ^ｰ ｼﾞｭ^ｯ",
        "ｾﾞ^ﾛ ｲﾁ^ ﾆ^ ｻﾝ ﾖ^ﾝ ｺﾞ^ ﾛ^ｯ ﾅ^ﾅ ﾊﾁ^ ｷｭ^ｰ ｼﾞｭ^ｯ",
        "ｾﾞ^ﾛ ｲ^ｯ ﾆ^ ｻﾝ ﾖ^ﾝ ｺﾞ^ ﾛｸ^ ﾅ^ﾅ ﾊ^ｯ ｷｭ^ｰ ｼﾞｭ^ｯ",
        "ｾﾞ^ﾛ ｲ^ｯ ﾆ^ ｻﾝ ﾖ^ﾝ ｺﾞ^ ﾛ^ｯ ﾅ^ﾅ ﾊﾁ^ ｷｭ^ｰ ｼﾞｭ^ｯ",
        "ｾﾞ^ﾛ ｲ^ｯ ﾆ^ ｻ^ﾝ ﾖ^ﾝ ｺﾞ^ ﾛ^ｯ ﾅ^ﾅ ﾊ^ｯ ｷｭ^ｰ ｼﾞｭ^ｯ",
        "ｾﾞ^ﾛ ｲﾁ^ ﾆ^ ｻﾝ ｼ^ ｺﾞ^ ﾛｸ^ ｼ#ﾁ^ ﾊﾁ^ ｸ^ ｼﾞｭ^ｰ",
        "ｾﾞ^ﾛ ｲﾁ^ ﾆ^ ｻﾝ ﾖ^ﾝ ｺﾞ^ ﾛｸ^ ｼ#ﾁ^ ﾊﾁ^ ｸ^ ｼﾞｭ^ｰ",
        "ｾﾞ^ﾛ ｲﾁ^ ﾆ^ ｻﾝ ﾖ^ﾝ ｺﾞ^ ﾛｸ^ ｼ#ﾁ^ ﾊﾁ^ ｷｭ^ｰ ｼﾞｭ^ｰ",
        "ﾚ^ｰ ｲﾁ^ ﾆ^ ｻﾝ ﾖ^ ｺﾞ^ ﾛｸ^ ｼ#ﾁ^ ﾊﾁ^ ｸ^ ｼﾞｭ^ｰ",
        "ﾚ^ｰ ｲﾁ^ ﾆ^ ｻﾝ ﾖ^ﾝ ｺﾞ^ ﾛｸ^ ﾅ^ﾅ ﾊﾁ^ ｸ^ ｼﾞｭ^ｰ",
        "ﾚ^ｰ ｲﾁ^ ﾆ^ ｻﾝ ﾖ^ ｺﾞ^ ﾛｸ^ ﾅ^ﾅ ﾊﾁ^ ｷｭ^ｰ ｼﾞｭ^ｰ",
        "ｾﾞ^ﾛ ﾋﾄ^ ﾌﾀ ﾐ^ ﾖ^ ｲﾂ^ ﾑ^ ﾅ^ﾅ ﾔ^ ｺｺﾉ^ ﾄ^",
        "ｾﾞ^ﾛ ﾋﾄ^ ﾌﾀ ﾐ^ ﾖ^ ｲﾂ^ ﾑ^ ﾅ^ﾅ ﾔ^ ｷｭ^ｰ ﾄ^",
        "ｾﾞ^ﾛ ﾋﾄ^ ﾌﾀ ﾐ^ ﾖ^ ｲﾂ^ ﾑ^ ﾅ^ﾅ ﾊﾁ^ ｷｭ^ｰ ﾄ^",
        "ｾﾞ^ﾛ ﾋﾄ^ ﾌﾀ ﾐ^ ﾖ^ ｲﾂ^ ﾑ^ ﾅ^ﾅ ﾊﾁ^ ｷｭ^ｰ ｼﾞｭ^ｰ",
        "ｾﾞ^ﾛ ﾋﾄ^ ﾌﾀ ﾐ^ ﾖ^ ｺﾞ^ ﾑ^ ﾅ^ﾅ ﾊﾁ^ ｷｭ^ｰ ｼﾞｭ^ｯ",
        "ｾﾞ^ﾛ ﾋﾄ^ ﾌﾀ ｻﾝ ﾖ^ﾝ ｺﾞ^ ﾑ^ ﾅ^ﾅ ﾊﾁ^ ｷｭ^ｰ ｼﾞｭ^ｰ",
        "ｾﾞ^ﾛ ﾜ^ﾝ ﾂ^ｰ ｽﾘ^ｰ ﾌｫ^ｰ ﾌｧ^ｲﾌﾞ ｼ^ｯｸｽ ｾ^ﾌﾞﾝ ｴ^ｲﾄ ﾅ^ｲﾝ ﾃ^ﾝ",
        "ｾﾞ^ﾛ ｲ^ｯ ﾆ^ｰ ｻ^ﾝ ﾖ^ﾝ ｺﾞ^ｰ ﾛ^ｸ ﾅ^ﾅ ﾊ^ｯ ｷｭ^ｰ ｼﾞｭ^ｯ",
        "ｾﾞﾛ ｲﾁ ﾌﾂ ﾐｯ ﾖｯ ｲﾂ ﾑｲ ﾅﾉ ﾖｰ ｺｺﾉ ﾄｰ",
    };
    static_assert(std::size(rows) == kCounterRowCount);
    for (int row = 0; row < kCounterRowCount; ++row) {
        std::string printed;
        for (int value = 0; value <= 10; ++value) printed += (value ? " " : "") + Utf8(PickCounterReading(value, row));
        EXPECT_EQ(printed, rows[row]) << "row " << row;
    }
    EXPECT_EQ(PickCounterReading(3, 23), "");
    EXPECT_EQ(PickCounterReading(11, 0), "");
    EXPECT_EQ(PickCounterReading(-1, 0), "");
}

TEST(ReadingPiecesTest, ReadGroupJoinsPlaceWordsAndMovesTheFallToATwoMoraGroupWord)
{
    const struct {
        const char* digits;
        int groupWordIndex;  // 0 none, 1 万, 2 億, 3 兆
        const char* reading;
    } cases[] = {
        {"3000", 0, "ｻﾝｾﾞ^ﾝ"},
        {"300", 0, "ｻ^ﾝﾋﾞｬｸ"},
        {"600", 0, "ﾛｯﾋﾟｬｸ^"},
        {"1000", 0, "ｾ^ﾝ"},
        {"20", 0, "ﾆ^ｼﾞｭｰ"},
        {"10", 0, "ｼﾞｭ^ｰ"},
        {"13", 0, "ｼﾞｭ^ｰｻ^ﾝ"},
        {"11", 0, "ｼﾞｭｰｲﾁ^"},
        {"60", 0, "ﾛｸｼﾞｭ^ｰ"},
        {"0300", 0, "ｻ^ﾝﾋﾞｬｸ"},
        {"20", 1, "ﾆｼﾞｭ^ｰﾏﾝ"},    // the fall goes to the head of 万 and off ｰ
        {"10", 1, "ｼﾞｭｰﾏ^ﾝ"},     // not after a tens digit 1
        {"3000", 1, "ｻﾝｾﾞﾝﾏ^ﾝ"},
        {"5", 1, "ｺﾞﾏ^ﾝ"},
        {"1", 2, "ｲﾁ^ｵｸ"},
        {"2", 3, "ﾆ^ﾁｮｰ"},         // row 5 before 兆
        {"6", 3, "ﾛｸ^ﾁｮｰ"},
    };
    const char* groupWords[] = {"", "ﾏ^ﾝ", "^ｵｸ", "^ﾁｮｰ"};
    for (const auto& c : cases) {
        const std::string groupWord = Sjis(groupWords[c.groupWordIndex]);
        GroupContext context;
        context.groupWord = groupWord;
        context.higherRow = c.groupWordIndex >= 3 ? kRowThousands : kRowTens;
        context.lowest = c.groupWordIndex == 0;
        std::string out;
        ASSERT_EQ(ReadGroup(out, 128, c.digits, context), 0) << c.digits;
        EXPECT_EQ(Utf8(out), c.reading) << c.digits << " " << c.groupWordIndex;
    }
    GroupContext lowest;
    lowest.lowest = true;
    std::string out = "old";
    EXPECT_EQ(ReadGroup(out, 6, "3000", lowest), -1) << "a group that passes its capacity";
    EXPECT_EQ(out, "old");
    EXPECT_EQ(ReadGroup(out, 128, "12345", lowest), -1);
    EXPECT_EQ(ReadGroup(out, 128, "1a", lowest), -1);
}

TEST(NumberReaderTest, NumbersWithoutCounters)
{
    const struct {
        const char* text;
        int taken;
        const char* reading;
    } cases[] = {
        {"3000", 4, "ｻﾝｾﾞ^ﾝ"},
        // A number of more than one digit ends in a short 2 or 5 (rule 4a); alone they are long.
        {"12,345", 6, "ｲﾁﾏ^ﾝ)(ﾆｾ^ﾝｻ^ﾝﾋﾞｬｸﾖ^ﾝｼﾞｭｰｺﾞ^"},
        {"1,2,3", 1, "ｲﾁ^"},
        {"1234,567", 4, nullptr},
        {"12,34", 2, "ｼﾞｭｰﾆ^"},
        {"12,", 2, "ｼﾞｭｰﾆ^"},
        {"12.", 2, "ｼﾞｭｰﾆ^"},
        {"2", 1, "ﾆ^ｰ"},
        {"05", 2, "ｾﾞ^ﾛ)(ｺﾞ^ｰ"},
        {"3.25", 4, "ｻ^ﾝﾃﾝﾆ^ｰｺﾞ^ｰ"},
        {"０", 2, "ｾﾞ^ﾛ"},
        {"１０，０００", 12, "ｲﾁﾏ^ﾝ"},
        {"100000000", 9, "ｲﾁ^ｵｸ"},
        {"20000", 5, "ﾆﾏ^ﾝ"},
        {"07", 2, "ｾﾞ^ﾛ)(ﾅ^ﾅ"},   // a leading zero: digit by digit
    };
    for (const auto& c : cases) {
        int taken = 0;
        const std::string reading = Number(c.text, &taken);
        EXPECT_EQ(taken, c.taken) << c.text;
        if (c.reading) {
            EXPECT_EQ(reading, c.reading) << c.text;
        }
    }
}

TEST(NumberReaderTest, BadInputIsRefusedWithinTheWindow)
{
    std::string out;
    EXPECT_EQ(ReadNumber("123", 0, out, 238), kNumberMalformed);
    EXPECT_EQ(ReadNumber(",", 1, out, 238), kNumberMalformed);
    EXPECT_EQ(ReadNumber(nullptr, 5, out, 238), kNumberMalformed);
    EXPECT_EQ(ReadNumber("12345", 2, out, 238), 2) << "never past the window";
    EXPECT_EQ(Utf8(out), "ｼﾞｭｰﾆ^");
    const std::string halfDigit = Sjis("１２");
    EXPECT_EQ(ReadNumber(halfDigit.c_str(), 3, out, 238), 2) << "a full-width digit cut by the window is not read";
    EXPECT_EQ(ReadNumber("3000", 4, out, 6), kNumberTooLong);
    EXPECT_EQ(ReadKanjiNumber("", 0, out, 238), kNumberMalformed);
    const std::string placeTwice = Sjis("十百");
    EXPECT_EQ(ReadKanjiNumber(placeTwice.c_str(), static_cast<int>(placeTwice.size()), out, 238), kNumberMalformed);
}

TEST(NumberReaderTest, LongNumbersAreReadDigitByDigit)
{
    for (const int digits : {21, 25}) {
        const std::string number = "1" + std::string(static_cast<size_t>(digits - 1), '0');
        int taken = 0;
        const std::string reading = Number(number, &taken);
        EXPECT_EQ(taken, digits);
        std::string expected = "ｲﾁ^";
        for (int i = 1; i < digits; ++i) expected += ")(ｾﾞ^ﾛ";
        EXPECT_EQ(reading, expected);
    }
    // Twenty digits still read in groups, five phrases, the highest before 京.
    const std::string twenty = Number("12345678901234567890");
    EXPECT_TRUE(twenty.starts_with("ｾ^ﾝﾆﾋｬｸ^")) << twenty;
    EXPECT_NE(twenty.find("ﾖ^ﾝｹｰ)("), std::string::npos) << twenty;
    size_t phrases = 1;
    for (size_t at = twenty.find(")("); at != std::string::npos; at = twenty.find(")(", at + 1)) ++phrases;
    EXPECT_EQ(phrases, 5u);
}

// The digit-by-digit switch is process-wide: the test puts it back however it ends.
TEST(NumberReaderTest, DigitByDigitSwitch)
{
    struct DigitByDigit {
        DigitByDigit() { SetDigitByDigitReading(true); }
        ~DigitByDigit() { SetDigitByDigitReading(false); }
    };
    {
        const DigitByDigit on;
        EXPECT_EQ(Number("2000"), "ﾆ^ｰ)(ｾﾞ^ﾛ)(ｾﾞ^ﾛ)(ｾﾞ^ﾛ");
        EXPECT_EQ(Number("1,000"), "ｲﾁ^,ｾﾞ^ﾛ)(ｾﾞ^ﾛ)(ｾﾞ^ﾛ");
    }
    EXPECT_EQ(Number("2000"), "ﾆｾ^ﾝ");
}

TEST(NumberReaderTest, KanjiNumerals)
{
    const struct {
        const char* text;
        int taken;
        const char* plain;
    } cases[] = {
        {"三千", 4, "ｻﾝｾﾞﾝ"},
        {"千二百三十四", 12, "ｾﾝﾆﾋｬｸｻﾝｼﾞｭｰﾖﾝ"},
        {"一億二千万", 10, "ｲﾁｵｸ)(ﾆｾﾝﾏﾝ"},
        {"八千八百万", 10, "ﾊｯｾﾝﾊｯﾋﾟｬｸﾏﾝ"},
        {"二〇二六", 8, "ﾆｾﾝﾆｼﾞｭｰﾛｸ"},
        {"〇七", 4, "ﾚｲ)(ﾅﾅ"},  // a kanji zero is ﾚｲ (MeCab), a digit zero ｾﾞﾛ
        {"十", 2, "ｼﾞｭｰ"},
        {"三百六十五", 10, "ｻﾝﾋﾞｬｸﾛｸｼﾞｭｰｺﾞ"},  // more than one digit: the last 5 short
        {"五兆", 4, "ｺﾞﾁｮｰ"},
        {"一万", 4, "ｲﾁﾏﾝ"},
    };
    for (const auto& c : cases) {
        int taken = 0;
        EXPECT_EQ(Plain(Kanji(c.text, &taken)), c.plain) << c.text;
        EXPECT_EQ(taken, c.taken) << c.text;
    }
}

// A basic dictionary with one counter per row of the table, counters with flag bits, control
// words and a few words the word search must weigh against numbers.
class WordSearchTest : public DictStoreTest {
protected:
    void SetUp() override
    {
        Words words;
        for (const auto& [headword, entry] : Counters()) words.emplace_back(Sjis(headword), Sjis(entry));
        const std::pair<const char*, const char*> more[] = {
            {"$歳", "B1ｻ^ｲ"},  {"$枚", "A5ﾏｲ"},    {"一緒", "`0ｲｯｼｮ"}, {"八百屋", "`0ﾔｵ^ﾔ"},
            {"千", "`8ｾ^ﾝ"},  {"3D", "`0ｽﾘｰﾃﾞｨ^ｰ"}, {"五輪", "`0ｺﾞ^ﾘﾝ"},
            {"［数値読み］", "`2"}, {"［棒読み］", "`3"}, {"［原文］", "`4ｹﾞﾝﾌﾞﾝ"},
            {"［一字句切り無し］", "`5"}, {"［一字句切り］", "`6"}, {"ＵＳ", "`7ﾕｰｴ^ｽ#"},
            {"三十日", "`0ﾐｿｶ"}, {"十日", "`0ﾄ^ｰｶ"}, {"四十九日", "`0ｼｼﾞｭｰｸ^ﾆﾁ"},
        };
        for (const auto& [headword, entry] : more) words.emplace_back(Sjis(headword), Sjis(entry));
        std::string longReading = "@1";
        for (int i = 0; i < 130; ++i) longReading += "ｱ";
        words.emplace_back(Sjis("$長"), Sjis(longReading));
        words.emplace_back(Sjis("$対"), Sjis(std::string("@") + KindCharacter(3, true) + "ﾂｲ"));
        WriteImage(m_basic.File("VC1.DIC"), BuildImage(DictKind::Basic, false, words));
        WriteImage(m_user.File("KIGOU.DIC"), BuildImage(DictKind::User, false, {{Sjis("％"), Sjis("`0ﾊﾟｰｾﾝﾄ")}}));
        ASSERT_EQ(Open(), kDictOpened);
    }
    void TearDown() override
    {
        SetDigitByDigitReading(false);
        SetSingleCharacterPhrases(true);
        DictStoreTest::TearDown();
    }

    // Row r's counter, its reading after the row's kind character.
    static std::vector<std::pair<std::string, std::string>> Counters()
    {
        const char* rows[kCounterRowCount][2] = {
            {"ページ", "ﾍﾟｰｼﾞ"}, {"秒", "ﾋﾞｮｰ"}, {"店舗", "ﾃﾝﾎﾟ"}, {"トン", "ﾄﾝ"}, {"海里", "ｶｲﾘ"},
            {"冊", "ｻﾂ"}, {"回", "ｶｲ"}, {"発", "ﾊﾂ"}, {"月", "ｶﾞﾂ"}, {"日目", "ﾆﾁﾒ"}, {"夜", "ﾔ"},
            {"時", "ｼﾞ"}, {"度", "ﾄﾞ"}, {"年生", "ﾈﾝｾｲ"}, {"色", "ｲﾛ"}, {"所", "ｼｮ"}, {"束", "ﾀﾊﾞ"},
            {"回り", "ﾏﾜﾘ"}, {"通り", "ﾄｵﾘ"}, {"役", "ﾔｸ"}, {"ライン", "ﾗｲﾝ"}, {"号", "ｺﾞｰ"}, {"日", "ｶ"},
        };
        std::vector<std::pair<std::string, std::string>> counters;
        for (int row = 0; row < kCounterRowCount; ++row) {
            std::string entry = std::string("@") + KindCharacter(row, true) + rows[row][1];
            if (row == kRowDaysOfMonth) entry += "|@9ﾆﾁ";
            counters.emplace_back(std::string("$") + rows[row][0], entry);
        }
        return counters;
    }
    static std::string CounterOfRow(int row) { return Counters()[static_cast<size_t>(row)].first.substr(1); }
    static std::string CounterReading(int row) { return Counters()[static_cast<size_t>(row)].second.substr(2, Counters()[static_cast<size_t>(row)].second.find('|') - 2); }

    // The word search over a whole text (UTF-8): bytes consumed and the result.
    static int Search(const std::string& utf8, WordSearchResult& result, size_t capacity = 238)
    {
        const std::string text = Sjis(utf8);
        return SearchWord(text.c_str(), 64, static_cast<int>(text.size()), capacity, result);
    }
};

TEST_F(WordSearchTest, EachCounterRowReadsItsValuesAndLargerNumbersTheSinoJapaneseRow)
{
    for (int row = 0; row < kCounterRowCount; ++row) {
        const std::string counter = CounterOfRow(row);
        const std::string counterReading = CounterReading(row);
        for (int value = 0; value <= 10; ++value) {
            std::string expected;
            const bool firstDay = row == kRowDaysOfMonth && value == 1;  // ｲﾁﾆﾁ, not ｲﾁｶ
            ASSERT_EQ(JoinReading(expected, 238, PickCounterReading(value, firstDay ? 9 : row), Sjis(firstDay ? "ﾆﾁ" : counterReading)), 0);
            int taken = 0;
            EXPECT_EQ(Number(std::to_string(value) + counter, &taken), Utf8(expected)) << "row " << row << " value " << value;
            EXPECT_EQ(taken, static_cast<int>(std::to_string(value).size() + Sjis(counter).size()));
        }
        // 11 and up take the Sino-Japanese row the native rows turn into; 日 its second reading.
        int sino = row;
        if (row >= 14 && row <= 16) sino = 2;
        else if (row == 18) sino = 3;
        else if (row == 17 || row == 19 || row == 20) sino = 1;
        else if (row == kRowDaysOfMonth) sino = 9;
        const std::string after = row == kRowDaysOfMonth ? "ﾆﾁ" : counterReading;
        std::string ones;
        ASSERT_EQ(JoinReading(ones, 238, PickCounterReading(1, sino), Sjis(after)), 0);
        EXPECT_EQ(Number("11" + counter), "ｼﾞｭｰ" + Utf8(ones)) << "row " << row;
        // The twentieth day is ﾊﾂｶ, a word of its own.
        const std::string twenty = row == kRowDaysOfMonth ? "ﾊﾂｶ" : "ﾆ" + Plain(Utf8(PickCounterReading(10, sino))) + after;
        EXPECT_EQ(Plain(Number("20" + counter)), twenty) << "row " << row;
        EXPECT_EQ(Plain(Number("100" + counter)), "ﾋｬｸ" + after) << "row " << row;
        EXPECT_EQ(Plain(Number("1000" + counter)), "ｾﾝ" + after) << "row " << row;
    }
}

TEST_F(WordSearchTest, CounterAccentRules)
{
    // The fall moves to the head of a two-mora counter after a tens digit other than 1 ...
    EXPECT_EQ(Number("20冊"), "ﾆｼﾞｭ^ｯｻﾂ");
    // ... unless the counter's flags have bit 0.
    EXPECT_EQ(Number("20枚"), "ﾆｼﾞｭｯﾏｲ");
    // Flag bit 1: the counter keeps its fall after values ending in 0 or in 10-19 only.
    const struct {
        const char* text;
        const char* reading;
    } ages[] = {
        {"12歳", "ｼﾞｭｰﾆｻ^ｲ"}, {"3歳", "ｻﾝｻｲ"},   {"100歳", "ﾋｬｸｻｲ"}, {"1000歳", "ｾﾝｻｲ"},
        {"110歳", "ﾋｬｸｼﾞｭｰｻ^ｲ"}, {"25歳", "ﾆ^ｼﾞｭｰｺﾞｻｲ"},
    };
    for (const auto& c : ages) EXPECT_EQ(Number(c.text), c.reading) << c.text;
    // The longest counter wins; days of the month take row 22 up to 10 (but 1) and for 14
    // and 24, the second reading otherwise.
    EXPECT_EQ(Number("2回り"), "ﾌﾀﾏﾜﾘ");
    EXPECT_EQ(Number("2回"), "ﾆｶｲ");
    EXPECT_EQ(Number("3日"), "ﾐｯｶ");
    EXPECT_EQ(Number("10日"), "ﾄｰｶ");
    EXPECT_EQ(Plain(Number("11日")), "ｼﾞｭｰｲﾁﾆﾁ");
    EXPECT_EQ(Plain(Number("1日")), "ｲﾁﾆﾁ");
    EXPECT_EQ(Plain(Number("14日")), "ｼﾞｭｰﾖｯｶ");
    EXPECT_EQ(Plain(Number("24日")), "ﾆｼﾞｭｰﾖｯｶ");
    EXPECT_EQ(Plain(Number("34日")), "ｻﾝｼﾞｭｰﾖﾝﾆﾁ");
    EXPECT_EQ(Plain(Number("19日")), "ｼﾞｭｰｸﾆﾁ");
    EXPECT_EQ(Number("20日"), "ﾊﾂｶ");
    EXPECT_EQ(Plain(Number("120日")), "ﾋｬｸﾆｼﾞｭｰﾆﾁ");
    EXPECT_EQ(Plain(Number("20.5日")), "ﾆｼﾞｭｰﾃﾝｺﾞｰﾆﾁ");
    // Kanji numerals count days alike: a date or a count of days (三日前, 来月の十日).
    for (const auto& [kanji, reading] : {std::pair{"三日", "ﾐｯｶ"}, {"十日", "ﾄｰｶ"}, {"二十日", "ﾊﾂｶ"}, {"十四日", "ｼﾞｭｰﾖｯｶ"},
                                         {"一日", "ｲﾁﾆﾁ"}, {"十一日", "ｼﾞｭｰｲﾁﾆﾁ"}}) {
        EXPECT_EQ(Plain(Kanji(kanji)), reading) << kanji;
    }
    // A counter after a number whose lowest group is zero, and after decimals.
    EXPECT_EQ(Plain(Number("10000冊")), "ｲﾁﾏﾝｻﾂ");
    EXPECT_EQ(Plain(Number("1.5秒")), "ｲﾁﾃﾝｺﾞｰﾋﾞｮｰ");
}

TEST_F(WordSearchTest, CounterReadingTooLongForAPieceIsRetriedWithoutIt)
{
    std::string out;
    const std::string text = Sjis("１２長");
    EXPECT_EQ(ReadNumber(text.c_str(), static_cast<int>(text.size()), out, 238), kNumberCounterTooLong);
    WordSearchResult result;
    EXPECT_EQ(Search("１２長", result), 4) << "the search retries without the counter";
    EXPECT_EQ(Utf8(result.reading), "ｼﾞｭｰﾆ^") << "without a counter, the last 2 of a longer number is short";
    // Digits then 300 bytes of counter text: the counter lookup sees 32 bytes at most.
    std::string kana = "１２";
    for (int i = 0; i < 150; ++i) kana += "の";
    EXPECT_EQ(Search(kana, result), 4);
    // A reading that overflows the capacity is retried shorter, whole characters at a time.
    EXPECT_EQ(Search("１２３４５６７８", result, 12), 4);
    EXPECT_EQ(Utf8(result.reading), "ｼﾞｭｰﾆ^");
}

TEST_F(WordSearchTest, OrderOfTagsDictionaryWordsAndNumbers)
{
    WordSearchResult result;
    EXPECT_EQ(Search("＜発音：三：ｻﾝ＞です", result), static_cast<int>(Sjis("＜発音：三：ｻﾝ＞").size()));
    EXPECT_EQ(result.control, 1);
    EXPECT_EQ(Utf8(result.reading), "ｻﾝ");

    EXPECT_EQ(Search("一緒に", result), 4) << "a word longer than the number stays a word";
    EXPECT_EQ(Utf8(result.reading), "ｲｯｼｮ");
    EXPECT_EQ(Search("八百屋で", result), 6);
    EXPECT_EQ(Utf8(result.reading), "ﾔｵ^ﾔ");
    EXPECT_EQ(Search("五輪", result), 4);
    EXPECT_EQ(Search("3Dで", result), 2) << "a word with an ASCII digit is taken as it is";
    EXPECT_EQ(Utf8(result.reading), "ｽﾘｰﾃﾞｨ^ｰ");

    EXPECT_EQ(Search("千二百円", result), 6) << "a numeral word lets 千 start a number";
    EXPECT_EQ(Utf8(result.reading), "ｾ^ﾝﾆﾋｬｸ^");
    EXPECT_EQ(result.kind, kNumeralWordKind);
    EXPECT_EQ(Search("百", result), 0) << "百 alone starts no number outside a numeral word";
    EXPECT_EQ(Search("3冊の", result), 3);
    EXPECT_EQ(Utf8(result.reading), "ｻﾝｻﾂ");
    EXPECT_EQ(Search("12,345円", result), 6);
    EXPECT_EQ(Search("1,2,3", result), 1);
}

TEST_F(WordSearchTest, DaysOfTheMonthZeroAndVersus)
{
    WordSearchResult result;
    // A day of the month past the tenth is read as the number, not as the dictionary word
    // of the same length (三十日 ﾐｿｶ); the first ten and longer numbers keep their words.
    const struct {
        const char* text;
        int bytes;
        const char* reading;
    } days[] = {
        {"三十日に", 6, "ｻﾝｼﾞｭｰﾆﾁ"}, {"三十日以内", 6, "ｻﾝｼﾞｭｰﾆﾁ"}, {"十日に", 4, "ﾄｰｶ"}, {"四十九日", 8, "ｼｼﾞｭｰｸﾆﾁ"},
    };
    for (const auto& c : days) {
        EXPECT_EQ(Search(c.text, result), c.bytes) << c.text;
        EXPECT_EQ(Plain(Utf8(result.reading)), c.reading) << c.text;
    }
    EXPECT_TRUE(DayOfMonthWord(Sjis("三十一日")));
    EXPECT_TRUE(DayOfMonthWord(Sjis("15日")));
    EXPECT_FALSE(DayOfMonthWord(Sjis("七日")));
    EXPECT_FALSE(DayOfMonthWord(Sjis("三十二日")));
    EXPECT_FALSE(DayOfMonthWord(Sjis("三十日間")));

    // A kanji zero reads ﾚｲ, and "・" after it is a decimal point (〇・五); "・" after any
    // other number lists and ends it. Years written digit by digit stay one number.
    const struct {
        const char* text;
        int bytes;
        const char* reading;
    } zeros[] = {
        {"〇", 2, "ﾚｲ"},           {"〇・五", 6, "ﾚｲﾃﾝｺﾞｰ"},    {"〇・〇五", 8, "ﾚｲﾃﾝﾚｲｺﾞｰ"},
        {"五・一五", 2, "ｺﾞｰ"},    {"二〇二五", 8, "ﾆｾﾝﾆｼﾞｭｰｺﾞ"}, {"〇時", 4, "ﾚｲｼﾞ"},
    };
    for (const auto& c : zeros) {
        int taken = 0;
        EXPECT_EQ(Plain(Kanji(c.text, &taken)), c.reading) << c.text;
        EXPECT_EQ(taken, c.bytes) << c.text;
    }
    EXPECT_EQ(Plain(Number("0")), "ｾﾞﾛ") << "a digit zero keeps ｾﾞﾛ";

    // 対 between numbers is "to" (ﾀｲ), the number before it short; before anything else it
    // is the pairs' counter.
    EXPECT_EQ(Plain(Kanji("二対一")), "ﾆﾀｲ");
    EXPECT_EQ(Plain(Number("3対1")), "ｻﾝﾀｲ");
    EXPECT_EQ(Plain(Kanji("十対十")), "ｼﾞｭｰﾀｲ");
    EXPECT_EQ(Plain(Kanji("二対の")), "ﾆﾂｲ");
}

TEST_F(WordSearchTest, ControlWords)
{
    WordSearchResult result;
    EXPECT_EQ(Search("［棒読み］2000", result), 10);
    EXPECT_TRUE(DigitByDigitReading());
    EXPECT_EQ(Search("2000", result), 4);
    EXPECT_EQ(Utf8(result.reading), "ﾆ^ｰ)(ｾﾞ^ﾛ)(ｾﾞ^ﾛ)(ｾﾞ^ﾛ") << "the switch stays on for later searches";
    EXPECT_EQ(Search("［数値読み］", result), 12);
    EXPECT_FALSE(DigitByDigitReading());

    EXPECT_EQ(Search("［原文］abc［原文］", result), 8);
    EXPECT_EQ(result.flags, kControlFlags);
    EXPECT_EQ(result.control, 1);
    EXPECT_EQ(result.endMarker, Sjis("［原文］"));
    EXPECT_EQ(Utf8(result.reading), "ｹﾞﾝﾌﾞﾝ");

    EXPECT_EQ(Search("［一字句切り無し］", result), 18);
    EXPECT_FALSE(SingleCharacterPhrases());
    EXPECT_EQ(Search("［一字句切り］", result), 14);
    EXPECT_TRUE(SingleCharacterPhrases());

    EXPECT_EQ(Search("ＵＳ ", result), 4);
    EXPECT_EQ(result.kind, kNumeralWordKind) << "kind 7 is reported as 8";
}

TEST_F(WordSearchTest, BadWindowsFindNothing)
{
    WordSearchResult result;
    const std::string text = Sjis("３冊");
    EXPECT_EQ(SearchWord(text.c_str(), 0, static_cast<int>(text.size()), 238, result), 0);
    EXPECT_EQ(SearchWord(text.c_str(), 1, static_cast<int>(text.size()), 238, result), 0) << "half a full-width digit";
    EXPECT_EQ(SearchWord(nullptr, 4, 4, 238, result), 0);
    EXPECT_EQ(SearchWord(text.c_str(), 4, 4, 0, result), 0);
    EXPECT_EQ(Search(",", result), 0);
}

}  // namespace
}  // namespace kelm::speech::dicttest
