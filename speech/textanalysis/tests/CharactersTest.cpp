// The character reader, the key normaliser, half-width conversion and the run measures;
// the reader and the normaliser judged over every code by Python's cp932 codec and
// unicodedata.
#include "speech/textanalysis/Characters.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "speech/textanalysis/tests/DictTestSupport.h"

namespace kelm::speech {
namespace {

using dicttest::Hex;
using dicttest::Sjis;

void WriteRead(std::string& results, const std::string& input)
{
    // An exact-size copy: a read past the input is a sanitizer fault.
    const std::vector<char> bytes(input.begin(), input.end());
    int cls = -1;
    int taken = 0;
    char half[kHalfWidthBytesMax];
    const int result = ReadCharacter(bytes.data(), static_cast<int>(bytes.size()), &cls, half, &taken);
    ASSERT_TRUE(result == taken || result == -1);
    ASSERT_EQ(half[kHalfWidthBytesMax - 1], '\0');
    const std::string form = result < 0 ? "-" : (half[0] == '\0' ? "." : Hex(half));
    results += "R " + Hex(input) + " " + std::to_string(taken) + " " + std::to_string(cls) + " " + form + "\n";
}

void WriteKey(std::string& results, const std::string& input, bool keepCase)
{
    const std::vector<char> bytes(input.begin(), input.end());
    char out[kKeyBytesMax + 1];
    int outLength = -1;
    const int consumed = NormalizeKey(bytes.data(), static_cast<int>(bytes.size()), out, &outLength, keepCase);
    ASSERT_EQ(out[outLength], '\0');
    results += "N " + Hex(input) + " " + (keepCase ? "1 " : "0 ") + Hex(std::string_view(out, static_cast<size_t>(outLength))) + " " +
               std::to_string(consumed) + "\n";
}

TEST(CharactersTest, EveryCodeReadsAndNormalisesAsThePythonJudgeSays)
{
    std::string results;
    for (int b = 0; b < 256; ++b) WriteRead(results, std::string(1, static_cast<char>(b)));
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
        if (lead == 0xA0) lead = 0xE0;
        for (int trail = 0; trail < 256; ++trail) WriteRead(results, {static_cast<char>(lead), static_cast<char>(trail)});
    }
    for (int b = 0x20; b <= 0x7E; ++b) {
        WriteKey(results, std::string(1, static_cast<char>(b)), false);
        WriteKey(results, std::string(1, static_cast<char>(b)), true);
    }
    for (int b = 0xA1; b <= 0xDF; ++b) {
        for (const char* mark : {"", "\xDE", "\xDF"}) WriteKey(results, static_cast<char>(b) + std::string(mark), false);
    }
    EXPECT_EQ(dicttest::Cp932JudgeDisagreements(results), "");
}

// 0x5C and 0x7E are "\" and "~" in the system's text (JIS X 0201 would make them ￥ and
// ￣): their full-width forms are ＼ and ～, which read back as "\" and "~".
TEST(CharactersTest, BackslashAndTildeAreTheSystemsBothWays)
{
    struct Case { BYTE single; const char* full; };
    for (const Case& c : {Case{'\\', "\x81\x5F"}, Case{'~', "\x81\x60"}, Case{'\'', "\xFA\x56"}, Case{'"', "\xFA\x57"}}) {
        SCOPED_TRACE(static_cast<int>(c.single));
        char full[2];
        FullWidthOfByte(c.single, full);
        EXPECT_EQ(std::string(full, 2), c.full);
        int cls = -1;
        char half[kHalfWidthBytesMax];
        EXPECT_EQ(ReadCharacter(c.full, 2, &cls, half), 2);
        EXPECT_EQ(half, std::string(1, static_cast<char>(c.single)));
        EXPECT_EQ(ReadCharacter(reinterpret_cast<const char*>(&c.single), 1, &cls, half), 1);
        EXPECT_EQ(half, std::string(1, static_cast<char>(c.single)));
        EXPECT_EQ(cls, kCharSingleByte);
    }
    char full[2];
    FullWidthOfByte(0x80, full);
    EXPECT_EQ(std::string(full, 2), "\x81\x40");  // no full-width form: the full-width space
}

TEST(CharactersTest, BadBytesTakeAClassAndOneByteAndNothingBeyondTheLength)
{
    struct Case { std::string text; int length; int taken; int result; };
    const Case cases[] = {
        {"\x81", 1, 1, -1},                 // a lead byte at the end
        {std::string("\x82\0\xA0", 3), 3, 1, -1},  // a lead byte before a NUL
        {"\x82\xA0", 1, 1, -1},             // the length ends before the trail byte
        {"\x80", 1, 1, -1},  {"\xA0", 1, 1, -1}, {"\xFD", 1, 1, -1}, {"\xFF", 1, 1, -1},
        {"\x40", 1, 1, 1},                   // a lone trail byte is a single byte
        {"", 0, 1, 1},                       // the end of the text: one byte, empty form
        {"\x82\xA0", 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.text));
        const std::vector<char> bytes(c.text.begin(), c.text.end());
        int cls = -1;
        int taken = 0;
        char half[kHalfWidthBytesMax];
        EXPECT_EQ(ReadCharacter(bytes.data(), c.length, &cls, half, &taken), c.result);
        EXPECT_EQ(taken, c.taken);
        EXPECT_EQ(cls, kCharSingleByte);
        if (c.result < 0) {
            EXPECT_EQ(half[0], '\0');
        }
    }
    // Seeded random bytes: every function walks them without reading past their end.
    std::mt19937 random(1062);
    for (int round = 0; round < 2000; ++round) {
        std::vector<char> bytes(1 + random() % 40);
        for (char& b : bytes) b = static_cast<char>(random() % 256);
        const int length = static_cast<int>(bytes.size());
        for (int at = 0; at < length;) {
            int cls = -1;
            int taken = 0;
            char half[kHalfWidthBytesMax];
            (void)ReadCharacter(bytes.data() + at, length - at, &cls, half, &taken);
            ASSERT_TRUE(cls >= 0 && cls <= 8);
            ASSERT_TRUE(taken == 1 || taken == 2);
            ASSERT_LE(at + taken, length + (bytes[at] == '\0' ? 1 : 0));
            at += taken;
        }
        char key[kKeyBytesMax + 1];
        int keyLength = 0;
        ASSERT_LE(NormalizeKey(bytes.data(), length, key, &keyLength, false), length);
        bool seen = false;
        int letters = 0;
        ASSERT_LE(SameClassRun(bytes.data(), length), length);
        ASSERT_LE(AlnumRun(bytes.data(), length, &seen), length);
        ASSERT_LE(LatinRun(bytes.data(), length, &letters), length);
        ASSERT_LE(CharBoundary(bytes.data(), length, static_cast<int>(random() % 50) - 5), 3);
    }
}

TEST(CharactersTest, KeysAreFullWidthUpperCaseAndStopOnACharacterBoundary)
{
    struct Case { const char* text; bool keepCase; const char* key; int consumed; };
    const Case cases[] = {
        {"abc", false, "ＡＢＣ", 3},
        {"abc", true, "ａｂｃ", 3},
        {"ａｂ", false, "ＡＢ", 4},
        {"ｶﾞｯｺｳ", false, "ガッコウ", 5},
        {"ﾊﾟｿｺﾝ", false, "パソコン", 5},
        {"ｳﾞｧ", false, "ヴァ", 3},
        {"ｱﾞ", false, "ア゛", 2},            // no voiced ア: the mark stands alone
        {"かなＡ漢", false, "かなＡ漢", 8},  // other characters are copied
        {"ab cd", false, "ＡＢ ＣＤ", 5},
        {"C:\\~", false, "Ｃ：＼～", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = Sjis(c.text);
        char out[kKeyBytesMax + 1];
        int outLength = 0;
        EXPECT_EQ(NormalizeKey(text.data(), static_cast<int>(text.size()), out, &outLength, c.keepCase), c.consumed);
        EXPECT_EQ(std::string(out, static_cast<size_t>(outLength)), Sjis(c.key));
        char again[kKeyBytesMax + 1];
        EXPECT_EQ(NormalizeKey(text.c_str(), again, c.keepCase), c.consumed);  // the zero-terminated form
        EXPECT_STREQ(again, out);
    }

    // The output stops before passing 239 bytes: 119 letters make 238; a leading space
    // (copied as one byte) lets it reach 239 exactly.
    struct Limit { std::string text; int consumed; int outLength; };
    const std::string letters(130, 'x');
    const std::string kana = std::string(118, '\xB1') + "\xB6\xDE\xB6\xDE";  // ｱ x 118, ｶﾞ ｶﾞ
    const Limit limits[] = {
        {letters, 119, 238},
        {" " + letters, 120, 239},
        {kana, 120, 238},                                // ｶﾞ is never split: 118 + ｶﾞ, then stop
        {std::string(119, 'x') + " tail", 120, 239},     // the space still fits and is copied
        {" " + std::string(119, 'x') + " tail", 121, 239},  // stopped before a space: it goes too
        {" " + std::string(119, 'x') + "\x81\x40" "t", 122, 239},
        {"ab ", 3, 5},                                   // a space inside the text is copied
    };
    for (const Limit& limit : limits) {
        SCOPED_TRACE(limit.text.size());
        char out[kKeyBytesMax + 1];
        int outLength = 0;
        EXPECT_EQ(NormalizeKey(limit.text.data(), static_cast<int>(limit.text.size()), out, &outLength, false), limit.consumed);
        EXPECT_EQ(outLength, limit.outLength);
        EXPECT_NE(CharBoundary(out, outLength, outLength - 1), 2);  // no lead byte left alone at the end
    }
}

TEST(CharactersTest, HalfWidthTextReportsCharactersWithoutAHalfWidthForm)
{
    struct Case { const char* text; const char* half; int missing; };
    const Case cases[] = {
        {"ガッコウ", "ｶﾞｯｺｳ", 0}, {"がっこう", "ｶﾞｯｺｳ", 0}, {"ＡＢ１２！", "AB12!", 0}, {"ヴァイオリン", "ｳﾞｧｲｵﾘﾝ", 0},
        {"ヶ月", "", 1},            // ヶ has no half-width form, 月 is a kanji
        {"αβ", "", 1},             // class 7
        {"ア゛", "ｱ", 1},           // ゛ has no half-width form of its own
        {"ｶﾞ ", "ｶﾞ ", 0},          {"", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string out = "x";
        EXPECT_EQ(ToHalfWidthText(Sjis(c.text), out), c.missing);
        EXPECT_EQ(out, "x" + Sjis(c.half));
    }
}

TEST(CharactersTest, RunsMeasureOneKindOfCharacterAtTheStart)
{
    struct Case { const char* text; int sameClass; int alnum; bool halfOrLower; int latinBytes; int latinLetters; };
    const Case cases[] = {
        {"カタカナです", 8, 0, false, 0, 0},
        {"ケーキを", 6, 0, false, 0, 0},      // ー continues a katakana run
        {"ｶﾀｶﾅ語", 4, 4, false, 0, 0},
        {"１２３個", 6, 6, false, 0, 0},
        {"123abc", 3, 6, true, 0, 0},
        {"abc123", 1, 6, true, 3, 3},
        {"ＡＢＣ", 2, 6, false, 6, 3},
        {"ａＢc", 2, 5, true, 5, 3},
        {"+-*x", 3, 4, true, 0, 0},
        {"1,000", 1, 1, false, 0, 0},       // the alphanumeric run stops at ","
        {"漢字", 0, 0, false, 0, 0},
        {"かな", 0, 0, false, 0, 0},
        {"！？ab", 0, 6, true, 0, 0},
        {" a", 0, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = Sjis(c.text);
        const int length = static_cast<int>(text.size());
        bool halfOrLower = !c.halfOrLower;
        int letters = -1;
        EXPECT_EQ(SameClassRun(text.data(), length), c.sameClass);
        EXPECT_EQ(AlnumRun(text.data(), length, &halfOrLower), c.alnum);
        EXPECT_EQ(halfOrLower, c.halfOrLower);
        EXPECT_EQ(LatinRun(text.data(), length, &letters), c.latinBytes);
        EXPECT_EQ(letters, c.latinLetters);
    }
}

TEST(CharactersTest, CharBoundaryWalksCharactersFromTheStart)
{
    const std::string text = Sjis("aソb表") + "\x81";  // ソ and 表 have 0x5C trail bytes
    const int length = static_cast<int>(text.size());
    const int expected[] = {1, 2, 3, 1, 2, 3, 1};
    for (int position = 0; position < length; ++position) {
        SCOPED_TRACE(position);
        EXPECT_EQ(CharBoundary(text.data(), length, position), expected[position]);
    }
    EXPECT_EQ(CharBoundary(text.data(), length, length), 0);
    EXPECT_EQ(CharBoundary(text.data(), length, -1), 0);
}

}  // namespace
}  // namespace kelm::speech
