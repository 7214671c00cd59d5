// The fallback reading: punctuation and line ends, kana runs with their katakana accent, and
// every other byte, always moving on and never past the text or the capacity.
#include "speech/textanalysis/FallbackReading.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/CodePage.h"
#include "speech/textanalysis/tests/DictTestSupport.h"

namespace kelm::speech {
namespace {

using dicttest::Sjis;

struct Read {
    int taken;
    int flags;
    std::string reading;  // UTF-8
};

Read Fallback(const std::string& cp932, size_t capacity = 256)
{
    std::string reading = "old";
    int flags = -1;
    const int taken = FallbackReading(cp932.c_str(), static_cast<int>(cp932.size()), reading, capacity, flags);
    return {taken, flags, platform::Cp932ToUtf8(reading)};
}

TEST(FallbackReadingTest, PunctuationLineEndsAndOtherCharacters)
{
    const struct {
        std::string text;  // CP932
        int taken;
        int flags;
        const char* reading;
    } cases[] = {
        {Sjis("。あ"), 2, kFallbackChunkEnd, "｡"},
        {Sjis("、"), 2, kFallbackChunkEnd, "､"},
        {Sjis("？"), 2, kFallbackChunkEnd, "?"},
        {",a", 1, kFallbackChunkEnd, ","},
        {".", 1, kFallbackChunkEnd, "."},
        {"?", 1, kFallbackChunkEnd, "?"},
        {"\r\nx", 2, kFallbackChunkEnd, ""},
        {"\n\rx", 2, kFallbackChunkEnd, ""},
        {"\rx", 1, kFallbackChunkEnd, ""},
        {"\r\r", 1, kFallbackChunkEnd, ""},
        {"\n", 1, kFallbackChunkEnd, ""},
        {"  x", 2, kFallbackChunkEnd, "  "},
        {Sjis("　　"), 4, kFallbackChunkEnd, "  "},
        {Sjis("漢字"), 2, kFallbackOther, ""},
        {"ab", 1, kFallbackOther, ""},
        {"\t", 1, kFallbackOther, ""},
        {"\x81", 1, kFallbackOther, ""},       // a lone lead byte at the end
        {"\x81\x00x", 1, kFallbackOther, ""},  // before a NUL
        {"\x80", 1, kFallbackOther, ""},
        {"\xFD", 1, kFallbackOther, ""},
        {Sjis("ー"), 2, kFallbackKatakana, "ｰ^"},  // a long mark left alone is still the vowel held
    };
    for (const auto& c : cases) {
        const Read read = Fallback(c.text);
        SCOPED_TRACE(platform::Cp932ToUtf8(c.text));
        EXPECT_EQ(read.taken, c.taken);
        EXPECT_EQ(read.flags, c.flags);
        EXPECT_EQ(read.reading, c.reading);
    }
    std::string reading;
    int flags = 0;
    EXPECT_EQ(FallbackReading("", 0, reading, 10, flags), 0);
    EXPECT_EQ(FallbackReading(nullptr, 4, reading, 10, flags), 0);
}

TEST(FallbackReadingTest, KanaRunsByClass)
{
    std::string longHiragana;
    for (int i = 0; i < 40; ++i) longHiragana += "あ";
    std::string marked;
    for (int i = 0; i < 33; ++i) marked += "あ";
    const struct {
        std::string text;  // UTF-8
        int taken;         // bytes of CP932
        int flags;
        const char* reading;
    } cases[] = {
        {"ひらがなカ", 8, kFallbackHiragana, "ﾋﾗｶﾞﾅ"},
        {"ひらがなーﾞﾟ-漢", 13, kFallbackHiragana, "ﾋﾗｶﾞﾅｰﾞﾟ-"},
        {"ちぢむ", 6, kFallbackHiragana, "ﾁｼﾞﾑ"},
        {"つづく", 6, kFallbackHiragana, "ﾂｽﾞｸ"},
        {"カタカナひ", 8, kFallbackKatakana, "ｶﾀｶ^ﾅ"},
        {"ヅ", 2, kFallbackKatakana, "ｽﾞ^"},
        {"ｶﾀｶﾅ#^ｰx", 7, kFallbackKatakana, "ｶﾀｶﾅ#^ｰ"},  // typed readings keep their marks
        {"ﾂﾞﾁﾞ", 4, kFallbackKatakana, "ｽﾞｼﾞ"},
        {"ｶﾀ-", 2, kFallbackKatakana, "ｶﾀ"},           // "-" continues full-width runs only
        {longHiragana, 66, kFallbackHiragana, nullptr},  // stops after 65 bytes
        {marked + "ぁーﾞあ", 71, kFallbackHiragana, nullptr},  // only marks and small kana go on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Read read = Fallback(Sjis(c.text));
        EXPECT_EQ(read.taken, c.taken);
        EXPECT_EQ(read.flags, c.flags);
        if (c.reading) {
            EXPECT_EQ(read.reading, c.reading);
        }
    }
}

TEST(FallbackReadingTest, KatakanaAccent)
{
    const struct {
        const char* word;
        const char* reading;
    } cases[] = {
        {"ア", "ｱ^"},                   // one mora: the fall after it
        {"テレビ", "ﾃﾚ^ﾋﾞ"},            // three morae or fewer: after mora 2
        {"ジャム", "ｼﾞｬﾑ^"},
        {"パン", "ﾊﾟ^ﾝ"},               // moved off ﾝ
        {"キャラメル", "ｷｬﾗﾒ^ﾙ"},       // m - 1
        {"ロボット", "ﾛﾎﾞ^ｯﾄ"},         // moved off ｯ
        {"コーヒー", "ｺ^ｰﾋｰ"},          // ending in ｰ, four morae: after mora 2, off ｰ
        {"アイウエー", "ｱｲｳ^ｴｰ"},       // ending in ｰ, five morae: after mora 3
        {"カレンダー", "ｶﾚ^ﾝﾀﾞｰ"},
        {"ハンバーガー", "ﾊﾝﾊﾞ^ｰｶﾞｰ"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Fallback(Sjis(c.word)).reading, c.reading) << c.word;
    }
}

TEST(FallbackReadingTest, ReadingsStayInsideTheirCapacity)
{
    EXPECT_EQ(Fallback(Sjis("カタカナ"), 5).reading, "ｶﾀ^ｶ") << "the run stops where the mark and zero still fit";
    EXPECT_EQ(Fallback(Sjis("カタカナ"), 5).taken, 6);
    const Read none = Fallback(Sjis("カタカナ"), 1);
    EXPECT_EQ(none.taken, 2) << "nothing fits: the character is stepped over unread";
    EXPECT_EQ(none.reading, "");
    EXPECT_EQ(Fallback(Sjis("。"), 1).reading, "");
    EXPECT_EQ(Fallback("   ", 3).taken, 2);
}

TEST(FallbackReadingTest, RandomTextsAlwaysProgressInsideTheText)
{
    std::mt19937 random(122);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int n = 0; n < 400; ++n) {
        const size_t length = std::uniform_int_distribution<size_t>(1, 4096)(random);
        std::string text(length, '\0');
        // Mostly kana, punctuation and line ends, with any byte among them.
        const char* pieces[] = {"\x82\xA0", "\x83\x4A", "\x81\x5B", "\xB6", "\xDE", "\r", "\n", " ", "\x81\x42", "\x81\x40"};
        for (size_t i = 0; i < length;) {
            if (byte(random) < 128) {
                text[i++] = static_cast<char>(byte(random));
            } else {
                const std::string_view piece = pieces[byte(random) % std::size(pieces)];
                for (size_t k = 0; k < piece.size() && i < length; ++k) text[i++] = piece[k];
            }
        }
        const size_t capacity = std::uniform_int_distribution<size_t>(1, 300)(random);
        for (size_t at = 0; at < length;) {
            if (text[at] == '\0') {
                ++at;
                continue;
            }
            std::string reading;
            int flags = 0;
            const int taken = FallbackReading(text.data() + at, static_cast<int>(length - at), reading, capacity, flags);
            ASSERT_GE(taken, 1) << "at " << at << " of text " << n;
            ASSERT_LE(static_cast<size_t>(taken), length - at);
            ASSERT_LE(reading.size() + 1, capacity);
            at += static_cast<size_t>(taken);
        }
    }
}

}  // namespace
}  // namespace kelm::speech
