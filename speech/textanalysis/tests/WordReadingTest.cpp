// The word reading rules on small dictionaries: longest matches, the user dictionaries
// first, the English rules, compounds, spelling, the marked modes, and the dispatcher's
// refusals and capacities.
#include "speech/textanalysis/WordReading.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "speech/textanalysis/Characters.h"
#include "speech/textanalysis/DictEntry.h"
#include "speech/textanalysis/Romaji.h"
#include "speech/textanalysis/UserDict.h"
#include "speech/textanalysis/tests/DictStoreFixture.h"

namespace kelm::speech::dicttest {
namespace {

// Fixture of the tests below: a small basic dictionary and a user dictionary that both hold "東京",
// opened in one store. The readings differ (ﾄｰｷｮｰ and ﾄｳｷｮｳ), so a result shows which dictionary
// answered.
class WordReadingTest : public DictStoreTest {
protected:
    void SetUp() override
    {
        // The tests lean on what is absent as much as on what is here. "ﾀｶ" and "ﾀ" are both
        // present so that a longer match can give way to a shorter one; there is no "$ＫＧＳ" and no
        // "#ＫＧ", so those lookups have to fall through to spelling. "今日" has two readings, parted
        // by "|".
        const Words basic = {
            {Sjis("ＣＡＴ"), Sjis("`0ｷｬ^ｯﾄ")},   {Sjis("ＢＯＸ"), Sjis("`0ﾎﾞ^ｯｸｽ")},  {Sjis("ＣＩＴＹ"), Sjis("`0ｼ^ﾃｨｰ")},
            {Sjis("ＢＥＤ"), Sjis("`0ﾍﾞ^ｯﾄﾞ")},  {Sjis("ＷＡＮＴ"), Sjis("A9ｳｫ^ﾝﾄ")}, {Sjis("ＳＴＯＰ"), Sjis("A9ｽﾄ^ｯﾌﾟ")},
            {Sjis("ＭＡＫＥ"), Sjis("A9ﾒ^ｲｸ")},  {Sjis("ＲＵＮ"), Sjis("A9ﾗ^ﾝ")},     {Sjis("ＦＯＯＴ"), Sjis("`0ﾌ^ｯﾄ")},
            {Sjis("ＢＡＬＬ"), Sjis("`0ﾎﾞ^ｰﾙ")}, {Sjis("ＧＡＭＥ"), Sjis("`0ｹﾞ^ｰﾑ")},  {Sjis("東京"), Sjis("`1ﾄｰｷｮｰ")},
            {Sjis("今日"), Sjis("`0ｷｮ^ｰ|`0ｺﾝﾆﾁ")}, {Sjis("テスト"), Sjis("`7ﾃｽﾄ")},   {Sjis("コンピュータ"), Sjis("`0ｺﾝﾋﾟｭ^ｰﾀ")},
            {Sjis("ﾀｶ"), Sjis("`0ﾀｶ")},          {Sjis("ﾀ"), Sjis("`0ﾀ")},           {Sjis("$ＫＧ"), Sjis("`Aｷﾛｸﾞﾗﾑ")},
        };
        WriteImage(m_basic.File("VC1.DIC"), BuildImage(DictKind::Basic, false, basic));
        WriteImage(m_user.File("VC2.DIC"), UserImage("東京", "`1ﾄｳｷｮｳ"));
        // Opened only after both images are on disk. A fatal failure here keeps googletest from
        // running the test body.
        ASSERT_EQ(Open(), kDictOpened);
    }

    struct Read {
        int taken = -1;
        std::string reading;  // UTF-8
        WordReadingInfo info;
    };
    /// ReadWord over UTF-8 text.
    static Read ReadUtf8(const std::string& text, int mode = kLookupRead, int choice = 0)
    {
        // The text goes in as CP932, so `taken` counts CP932 bytes: two for a full-width
        // character, one for a half-width one. Only the reading is turned back into UTF-8.
        Read read;
        std::string reading;
        read.taken = ReadWord(mode, Sjis(text), choice, reading, read.info, 240);
        read.reading = platform::Cp932ToUtf8(reading);
        return read;
    }
};

TEST_F(WordReadingTest, LongestWordFirstUserDictionariesBeforeTheBasicOne)
{
    struct Case {
        const char* text;
        int taken;
        const char* reading;
        int pos;
        int kind;
    };
    // Lengths are CP932 bytes: "コンピュータｰの" gives 13, six full-width characters at two bytes each
    // plus the one-byte "ｰ".
    const Case cases[] = {
        {"東京の", 4, "ﾄｳｷｮｳ", 32, 1},               // the user dictionary's reading
        {"今日は", 4, "ｷｮ^ｰ", 32, 0},
        {"テスト です", 6, "ﾃｽﾄ", 32, 8},           // part of speech 32, kind 7, a space after it
        {"テスト", 6, "ﾃｽﾄ", 32, 8},                // the end after it
        {"ｺﾝﾋﾟｭｰﾀ", -1, "", 0, 0},                   // half-width: no such headword
        {"コンピュータｰの", 13, "ｺﾝﾋﾟｭ^ｰﾀｰ", 32, 0},  // the "ｰ" after a katakana key goes with it
        {"ﾀｶﾞ", 1, "ﾀ", 32, 0},                      // never "ﾀｶ" cut from its "ﾞ"
        {"ﾀｶﾀ", 2, "ﾀｶ", 32, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Read read = ReadUtf8(c.text);
        EXPECT_EQ(read.taken, c.taken);
        // A refused row is judged by its -1 alone; its reading and info are not compared.
        if (c.taken < 0) continue;
        EXPECT_EQ(read.reading, c.reading);
        EXPECT_EQ(read.info.pos, c.pos);
        EXPECT_EQ(read.info.kind, c.kind);
    }
    EXPECT_EQ(ReadUtf8("テストの").taken, -1) << "kind 7 followed by a word is not taken";
}

TEST_F(WordReadingTest, TheEntryOfTheWordTakenIsHandedOut)
{
    // The entry of the hit taken, whichever dictionary held it; none when nothing is taken.
    struct Case {
        const char* text;
        int taken;
        const char* entry;
    };
    const Case cases[] = {
        {"今日は", 4, "`0ｷｮ^ｰ|`0ｺﾝﾆﾁ"},
        {"東京の", 4, "`1ﾄｳｷｮｳ"},  // the user dictionary's
        {"テストの", -1, ""},       // a control word refused before a word
        {"ｺﾝﾋﾟｭｰﾀ", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string reading;
        WordReadingInfo info;
        // Filled beforehand, so that the refused rows prove ReadWord empties the string and does
        // not merely leave it alone.
        std::string entry = "left over";
        EXPECT_EQ(ReadWord(kLookupRead, Sjis(c.text), 0, reading, info, 240, &entry), c.taken);
        EXPECT_EQ(platform::Cp932ToUtf8(entry), c.entry);
    }
}

TEST_F(WordReadingTest, ReadingChoiceIsTakenModuloTheReadings)
{
    // "今日" has two readings, so choice 5 gives 5 % 2 = 1, the second, and choice 4 gives 0, the
    // first again.
    for (const auto& [choice, reading] : std::vector<std::pair<int, const char*>>{{0, "ｷｮ^ｰ"}, {1, "ｺﾝﾆﾁ"}, {5, "ｺﾝﾆﾁ"}, {4, "ｷｮ^ｰ"}}) {
        SCOPED_TRACE(choice);
        const Read read = ReadUtf8("今日", kLookupRead, choice);
        EXPECT_EQ(read.reading, reading);
        EXPECT_EQ(read.info.readingCount, 2);
    }
}

TEST_F(WordReadingTest, LatinWordsByTheEnglishRules)
{
    struct Case {
        const char* text;
        const char* reading;
        int kind;
    };
    // Endings change the stem's reading: the final ﾄ of CAT turns into ﾂ and the final ﾄﾞ of BED
    // into ｽﾞ, while BOX just gains ｽ. The -ED and -ING rows come from "A9" entries and keep kind
    // 9; the plurals of "`0" nouns have kind 0, though CAT itself comes back with 8.
    const Case cases[] = {
        {"CAT", "ｷｬ^ｯﾄ", 8},
        {"CATS", "ｷｬ^ｯﾂ", 0},
        {"cats", "ｷｬ^ｯﾂ", 0},
        {"ｃａｔｓ", "ｷｬ^ｯﾂ", 0},
        {"ＣＡＴＳ", "ｷｬ^ｯﾂ", 0},
        {"BOXES", "ﾎﾞ^ｯｸｽｽ", 0},
        {"CITIES", "ｼ^ﾃｨｰｽﾞ", 0},
        {"BEDS", "ﾍﾞ^ｯｽﾞ", 0},
        {"WANTED", "ｳｫ^ﾝﾃｨｯﾄﾞ", 9},
        {"STOPPED", "ｽﾄ^ｯﾌﾟﾄﾞ", 9},
        {"MAKING", "ﾒ^ｲｸﾝｸﾞ", 9},
        {"RUNNING", "ﾗ^ﾝﾝｸﾞ", 9},
        {"FOOTBALLGAME", "ﾌｯﾄﾎﾞｰﾙｹﾞ^ｰﾑ", 1},  // three parts: only the last keeps its accent
        {"FOOTBALLS", "ﾌｯﾄﾎﾞ^ｰﾙｽ", 1},        // a compound's plural
        {"ABC", "ｴｰﾋﾞｰｼ^ｰ", 0},               // in no dictionary, too short for romaji: spelled
        {"ＡＢＣ", "ｴｰﾋﾞｰｼ^ｰ", 0},
        {"CATBEDCATBEDCAT", "ｼｰｴｰﾃｨｰﾋﾞｰｲｰﾃﾞｨｰｼｰｴｰﾃｨｰﾋﾞｰｲｰﾃﾞｨｰｼｰｴｰﾃｨ^ｰ", 0},  // five parts: refused
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Read read = ReadUtf8(c.text);
        // Every row must be used up whole: "CATS" is 4 bytes, the full-width "ＣＡＴＳ" 8.
        EXPECT_EQ(read.taken, static_cast<int>(Sjis(c.text).size()));
        EXPECT_EQ(read.reading, c.reading);
        EXPECT_EQ(read.info.kind, c.kind);
    }
    // A spelled word comes from no entry, so it has a part of speech of its own and no readings to
    // choose from.
    EXPECT_EQ(ReadUtf8("ABC").info.pos, kSpelledPos);
    EXPECT_EQ(ReadUtf8("ABC").info.readingCount, 0);
    EXPECT_EQ(ReadUtf8("CATS の").taken, 4) << "the letters only";
}

TEST_F(WordReadingTest, CompoundPartsAreTheLongestWordsTheUserDictionariesFirst)
{
    // A user word longer than the basic ones wins its place; a user reading too long for
    // the capacity leaves the part to the basic dictionary, not to a shorter part.
    ASSERT_EQ(AddWord(Sjis("ＧＡＭＥ"), Sjis("`0ｹﾞｲﾑ")), 1);
    // 300 half-width katakana are 300 bytes in CP932, more than the 240 that ReadUtf8 allows. The
    // word can still be added; its reading is what cannot be used.
    std::string tooLong = "`0";
    for (int i = 0; i < 300; ++i) tooLong += "ﾎ";
    ASSERT_EQ(AddWord(Sjis("ＢＡＬＬ"), Sjis(tooLong)), 1);
    // FOOT and BALL are read from the basic dictionary, GAME from the user one. The result has no
    // "^" because only the last part may keep its accent, and ｹﾞｲﾑ has none.
    EXPECT_EQ(ReadUtf8("FOOTBALLGAME").reading, "ﾌｯﾄﾎﾞｰﾙｹﾞｲﾑ");
    ASSERT_EQ(AddWord(Sjis("ＦＯＯＴＢＡＬＬ"), Sjis("`0ｼｭｰｷｭ^ｰ")), 1);
    const Read read = ReadUtf8("FOOTBALLGAMES");
    // FOOTBALL now wins over FOOT and loses its "^", not being the last part; the plural adds ｽﾞ
    // to GAME. All 8 + 5 = 13 letters are taken.
    EXPECT_EQ(read.reading, "ｼｭｰｷｭｰｹﾞｲﾑｽﾞ");
    EXPECT_EQ(read.info.kind, 1);
    EXPECT_EQ(read.taken, 13);
}

TEST_F(WordReadingTest, RomajiAboveTheMinimumBeforeSpelling)
{
    const Read read = ReadUtf8("SAKURA");
    EXPECT_EQ(read.taken, 6);
    EXPECT_EQ(read.reading, "ｻｸﾗ");
    EXPECT_EQ(read.info.pos, 32);
    EXPECT_EQ(read.info.kind, 8);
    // The limit is exclusive: with a minimum of 6, a word of six letters is no longer read as
    // romaji and falls through to spelling.
    SetRomajiMinimum(6);
    EXPECT_EQ(ReadUtf8("SAKURA").info.pos, kSpelledPos) << "six letters are not more than six";
    // The setting is not part of the fixture, so it is put back for later tests. The check above
    // is an EXPECT, which lets this line run even when it fails.
    SetRomajiMinimum(3);
}

TEST_F(WordReadingTest, MarkedModes)
{
    struct Case {
        int mode;
        const char* text;
        int taken;
        const char* reading;
    };
    // `taken` counts the bytes of the text as given, not of the marked key: "kg" gives 2 though
    // the headword found is "$ＫＧ". The last two modes refuse instead of spelling, and "東京" is
    // refused even though both dictionaries hold it unmarked.
    const Case cases[] = {
        {kLookupReadCounterAfter, "ＫＧ", 4, "ｷﾛｸﾞﾗﾑ"},  // "$ＫＧ" at once
        {kLookupReadCounterAfter, "kg", 2, "ｷﾛｸﾞﾗﾑ"},    // once more, normalised
        {kLookupReadCounterAfter, "kgs", 3, "ｹｰｼﾞｰｴ^ｽ#"}, // no "$ＫＧＳ": spelled
        {kLookupReadCounterBefore, "kg", 2, "ｹｰｼﾞ^ｰ"},   // no "#ＫＧ": spelled
        {kLookupReadPrefix, "kg", -1, ""},
        {kLookupReadAt, "東京", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + c.text);
        const Read read = ReadUtf8(c.text, c.mode);
        EXPECT_EQ(read.taken, c.taken);
        if (c.taken > 0) {
            EXPECT_EQ(read.reading, c.reading);
        }
    }
}

TEST_F(WordReadingTest, SpellingStopsBeforeTheCapacityAndConsumesOnlyWhatItSpelled)
{
    const std::string letters(40, 'W');  // ﾀﾞﾌﾞﾘｭ: six bytes a letter without its mark
    constexpr int kCapacity = 238;
    const auto out = std::make_unique<char[]>(kCapacity);  // exactly the capacity: ASan sees a byte past it
    // Each starts at a value other than the one expected, so the checks below show that the call
    // wrote it.
    int count = -1;
    int pos = 0;
    int kind = -1;
    const int taken = WordLookup(kLookupRead, letters.c_str(), 40, out.get(), kCapacity, &count, 0, &pos, &kind);
    const std::string reading = out.get();
    EXPECT_LT(reading.size(), static_cast<size_t>(kCapacity));
    EXPECT_EQ(taken, 39) << "39 names of six bytes and the last one's mark: 235 bytes; a 40th passes 237";
    EXPECT_EQ(reading.size(), 39u * 6 + 1);
    // The last name is ﾀﾞ^ﾌﾞﾘｭ, with four bytes after the mark, which puts it at 235 - 5 = 230.
    // find() gives the first mark, so no earlier name has one.
    EXPECT_EQ(reading.find('^'), reading.size() - 5) << "only the last name keeps its mark";
    EXPECT_EQ(pos, kSpelledPos);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(kind, 0);

    // A thousand letters: read or spelled, never past the capacity; never past 240 bytes.
    const std::string many(1000, 'Q');
    for (const int capacity : {16, 240, 4096}) {
        SCOPED_TRACE(capacity);
        // Eight guard bytes follow the capacity. The fill also exposes a missing terminator:
        // strnlen would then run on to the end of the buffer and fail the length check.
        std::vector<char> buffer(static_cast<size_t>(capacity) + 8, '\x7F');
        const int consumed = WordLookup(kLookupRead, many.c_str(), 1000, buffer.data(), capacity, &count, 0, &pos, &kind);
        EXPECT_GT(consumed, 0);
        const size_t written = strnlen(buffer.data(), buffer.size());
        EXPECT_LT(written, static_cast<size_t>(std::min(capacity, kSpellBytesMax)));
        EXPECT_EQ(buffer[static_cast<size_t>(capacity)], '\x7F');
    }
}

TEST_F(WordReadingTest, DispatcherModesAndRefusals)
{
    char out[64];
    int count = -1;
    int pos = -1;
    int kind = -1;
    const std::string tokyo = Sjis("東京");
    // Raw mode returns 1 for a hit, not the four bytes of the word.
    EXPECT_EQ(WordLookup(kLookupRaw, tokyo.c_str(), 4, out, sizeof out, &count, 0, &pos, &kind), 1);
    EXPECT_EQ(std::string(out), Sjis("`1ﾄｳｷｮｳ")) << "the user dictionary first, the whole entry";
    EXPECT_EQ(WordLookup(kLookupRaw, "DOG", 3, out, sizeof out, &count, 0, &pos, &kind), -1);

    const std::string ka = Sjis("カ");
    // In character mode the result is the bytes taken, and `kind` carries the character class
    // instead of a word's kind.
    EXPECT_EQ(WordLookup(kLookupCharacter, ka.c_str(), 2, out, sizeof out, &count, 0, &pos, &kind), 2);
    EXPECT_EQ(std::string(out), Sjis("ｶ"));
    EXPECT_EQ(kind, kCharKatakana);
    EXPECT_EQ(pos, 0);

    const std::string kyou = Sjis("今日");
    // Choice 1 moves the second reading to the front. The read that follows uses choice 0 and
    // would give ｷｮ^ｰ without this step, so the order of the calls matters.
    EXPECT_EQ(WordLookup(kLookupPromote, kyou.c_str(), 4, out, sizeof out, &count, 1, &pos, &kind), 1);
    EXPECT_EQ(EntryOf(kMainUserDict, "今日"), Sjis("`0ｺﾝﾆﾁ|`0ｷｮ^ｰ")) << "promoted into the user dictionary";
    EXPECT_EQ(WordLookup(kLookupRead, kyou.c_str(), 4, out, sizeof out, &count, 0, &pos, &kind), 4);
    EXPECT_EQ(std::string(out), Sjis("ｺﾝﾆﾁ"));

    struct Refusal {
        const char* label;
        int mode;
        std::string word;
        int length;
        bool nullOut;
    };
    // Three of the four bytes: all of "東" and only the lead byte of "京".
    const std::string cut = tokyo.substr(0, 3);
    const Refusal refusals[] = {
        {"mode 1", 1, tokyo, 4, false},
        {"mode 43", 43, tokyo, 4, false},
        {"length 0", kLookupRead, tokyo, 0, false},
        {"past the text", kLookupRead, tokyo, 6, false},
        {"inside a double-byte character", kLookupRead, cut, 3, false},
        {"a null output", kLookupRead, tokyo, 4, true},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.label);
        // Reset for each row, to show that a refusal leaves the caller's buffer as it was.
        std::strcpy(out, "untouched");
        EXPECT_EQ(WordLookup(r.mode, r.word.c_str(), r.length, r.nullOut ? nullptr : out, sizeof out, &count, 0, &pos, &kind), -1);
        EXPECT_STREQ(out, "untouched");
    }
    // Kept out of the table because its `word` is a std::string, which cannot hold a null pointer.
    EXPECT_EQ(WordLookup(kLookupRead, nullptr, 4, out, sizeof out, &count, 0, &pos, &kind), -1);
}

}  // namespace
}  // namespace kelm::speech::dicttest
