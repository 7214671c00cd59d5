#include "imeaid/detail/DetailedReading.h"

#include <gtest/gtest.h>

#include "imeaid/detail/WordLists.h"
#include "imeaid/detail/tests/WordListFixture.h"

namespace kelm::imeaid {
namespace {

using testing::Cp932;
using testing::Utf8;

class DetailedReadingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testing::WriteEnglishFixture(m_folder.Path());
        testing::WriteKanjiFixture(m_folder.Path());
        ASSERT_EQ(m_lists.Load(m_folder.Path()), 0);
    }

    std::string Echo(std::string_view utf8) const { return Utf8(KeyEcho(Cp932(utf8), m_lists)); }
    std::string Read(std::string_view utf8) const { return Utf8(DetailedReading(Cp932(utf8), m_lists)); }

    kelm::testing::TempDir m_folder;
    WordLists m_lists;
};

struct Case {
    const char* text;
    const char* expected;
};

TEST_F(DetailedReadingTest, KeyEchoNamesSymbolsAndKanjiAndKeepsTheRest)
{
    const Case cases[] = {
        {"バックスペース", "バックスペース"},  // more than two bytes: unchanged
        {"A", "A"},
        {"ab", "ab"},                          // two single bytes: by the first, a letter
        {"~", "ﾃｨﾙﾀﾞ"},
        {"\"", "ｺｰﾃｰｼｮﾝ"},
        {"'", "ｱﾎﾟｽﾄﾛﾌｨ"},
        {"`", "ｱｸｻﾝｸﾞﾗｰﾌﾞ"},
        {"ー", "ﾁｮｰｵﾝ"},
        {"ｰ", "ﾁｮｰｵﾝ"},
        {"橋", "テッキョウノ キョウ"},        // the later line of the list wins, "~" is a space
        {"箸", "ワリバシノ バシ"},
        {"齋", ""},                            // a kanji without entry
        {"#", "シャープ"},                     // through its full-width form ＃
        {"!", ""},                             // a symbol whose full-width form has no entry
        {"あ", "あ"},
        {"ｱ", "ｱ"},
        {"Ａ", "Ａ"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Echo(c.text), c.expected) << c.text;
}

TEST_F(DetailedReadingTest, DetailedReadingsOfCharactersRunsAndWords)
{
    const Case cases[] = {
        {"", ""},
        {"ー", "長音"},
        {"ぁ", "小さい あ"},
        {"ょ", "小さい よ"},
        {"ァ", "カタカナ 小さい ア"},
        {"ッ", "カタカナ 小さい ツ"},
        {"ぁぁ", "ぁぁ"},                              // two characters: no fixed reading; hiragana first: no label
        // Latin words: the label of their form, then English, romaji or the letters.
        {"sakka", "半角ローマ字 ｻｯｶ"},
        {"summa", "半角ローマ字 summa"},              // no small tsu before M
        {"anna", "半角ローマ字 ｱﾝｱ"},                 // no small tsu before N, but "NN" is ﾝ
        {"kkaki", "半角ローマ字 kkaki"},              // nor at the first letter
        {"Tokyo", "半角キャップ ﾄｳｷｮｳ"},
        {"TOKYO", "半角大文字 ﾄｳｷｮｳ"},
        {"tokyo", "半角ローマ字 ﾄｳｷｮｳ"},
        {"Ｔｏｋｙｏ", "キャップ ﾄｳｷｮｳ"},
        {"ＴＯＫＹＯ", "大文字 ﾄｳｷｮｳ"},
        {"ｔｏｋｙｏ", "ローマ字 ﾄｳｷｮｳ"},
        {"Kyoto", "半角キャップ ｷｮﾄ"},                 // not English: romaji
        {"Coffee", "半角キャップ ｺｰﾋｰ"},
        {"cat", "半角ローマ字 cat"},                   // three letters: never looked up
        {"ＣＡＴ", "大文字 CAT"},
        {"A", "半角大文字 A"},
        {"Zebra", "半角キャップ ｾﾞﾌﾞﾗ"},               // the first entry of the list
        {"aardvark", "半角ローマ字 ｱｰﾄﾞﾊﾞｰｸ"},          // the last one, its end line
        {"TOkyo", "半角大文字 TO半角小文字 kyo"},     // a case change inside is no word form: runs
        // Runs: a label where a class begins, detail words for kanji, spaces around words.
        {"はし橋", "はし テッキョウノ キョウ"},
        {"橋は", "テッキョウノ キョウ  は"},
        {"日本", "ニホンノ ニ キホンノ ホン"},
        {"カタカナ", "カタカナ カタカナ"},
        {"カーテン", "カタカナ カーテン"},                 // ー stays inside its run
        {"橋はし", "テッキョウノ キョウ  はし"},          // one hiragana run after the kanji
        {"齋藤さん", "全角 齋藤 さん"},                  // hiragana after kanji: just a space
        {"ABC123", "半角大文字 ABC半角数字 123"},
        {"#a", "シャープ 半角小文字 a"},
        {"ｱｲ1", "半角カタカナ ｱｲ半角数字 1"},
        {"東京ー", "トウアノ トウ ジョウキョウノ キョウ ー"},  // ー continues the run, read as it stands
    };
    for (const Case& c : cases) EXPECT_EQ(Read(c.text), c.expected) << c.text;
}

TEST_F(DetailedReadingTest, LoneLeadByteAtTheEndIsAByteOfItsOwn)
{
    // Given exactly the bytes (no NUL after them), so a read past the end shows under ASan.
    const std::string text = Cp932("あ") + "\x82";
    const std::string heap(text);
    EXPECT_EQ(Utf8(DetailedReading(std::string_view(heap.data(), heap.size()), m_lists)), "あ ");
    const std::string lone = "\x8B";
    EXPECT_EQ(KeyEcho(std::string_view(lone.data(), 1), m_lists), "");
}

TEST_F(DetailedReadingTest, TooLongTextsReadAsEmpty)
{
    EXPECT_EQ(DetailedReading(std::string(kMaxReadingInputBytes + 1, 'x'), m_lists), "");
    const std::string longest(kMaxReadingInputBytes, 'x');  // no romaji row fits "X"
    EXPECT_EQ(DetailedReading(longest, m_lists), Cp932("半角ローマ字 ") + longest);
}

TEST(DetailedReadingWithoutListsTest, ReadsWithoutDetailWordsOrEnglish)
{
    const WordLists none;
    EXPECT_EQ(Utf8(DetailedReading(Cp932("橋"), none)), "全角 橋");
    EXPECT_EQ(Utf8(DetailedReading(Cp932("Tokyo"), none)), "半角キャップ ﾄｷｮ");
    EXPECT_EQ(Utf8(KeyEcho(Cp932("橋"), none)), "");
    EXPECT_EQ(Utf8(KeyEcho("~", none)), "ﾃｨﾙﾀﾞ");
}

}  // namespace
}  // namespace kelm::imeaid
