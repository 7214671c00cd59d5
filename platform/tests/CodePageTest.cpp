#include "platform/CodePage.h"

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <iconv.h>

#include "platform/WinError.h"

namespace {

using kelm::platform::Cp932ToUtf8;
using kelm::platform::FindLastPathSeparator;
using kelm::platform::Utf8ToCp932;

// CP932 characters whose trail byte is 0x5C ("\"), and 書, whose is not.
#define HYOU "\x95\x5C"  // 表 U+8868
#define SO "\x83\x5C"    // ソ U+30BD
#define NOU "\x94\x5C"   // 能 U+80FD
#define JUU "\x8F\x5C"   // 十 U+5341
#define SHO "\x8F\x91"   // 書 U+66F8

// The judge: glibc's iconv called directly, failing on anything it cannot convert.
std::string IconvConvert(const char* to, const char* from, const std::string& input)
{
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string output(input.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    char* out = output.data();
    size_t outLeft = output.size();
    EXPECT_NE(iconv(cd, &in, &inLeft, &out, &outLeft), static_cast<size_t>(-1)) << input;
    iconv_close(cd);
    output.resize(output.size() - outLeft);
    return output;
}

std::u16string Utf16Of(const std::string& utf8)
{
    const std::string bytes = IconvConvert("UTF-16LE", "UTF-8", utf8);
    std::u16string units;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
    return units;
}

struct Sample {
    const char* cp932;
    const char* utf8;
    std::u16string utf16;
};

const Sample kSamples[] = {
    {HYOU, "\xE8\xA1\xA8", u"\u8868"},
    {"C:\\" SO "\\" NOU ".txt", "C:\\\xE3\x82\xBD\\\xE8\x83\xBD.txt", u"C:\\\u30BD\\\u80FD.txt"},
    {JUU SHO "/a", "\xE5\x8D\x81\xE6\x9B\xB8/a", u"\u5341\u66F8/a"},
    {"\xB1 abc", "\xEF\xBD\xB1 abc", u"\uFF71 abc"},  // half-width katakana: one byte
    {"", "", u""},
};

TEST(CodePageTest, ConversionsAgreeWithCodePointsAndIconv)
{
    for (const Sample& s : kSamples) {
        SCOPED_TRACE(s.cp932);
        bool ok = false;
        EXPECT_EQ(Cp932ToUtf8(s.cp932, &ok), s.utf8);
        EXPECT_TRUE(ok);
        EXPECT_EQ(Cp932ToUtf8(s.cp932), IconvConvert("UTF-8", "CP932", s.cp932));
        EXPECT_EQ(Utf8ToCp932(s.utf8, &ok), s.cp932);
        EXPECT_TRUE(ok);
        EXPECT_EQ(Utf16Of(s.utf8), s.utf16);

        if (!*s.cp932) continue;  // a zero length is refused below
        const int length = static_cast<int>(std::strlen(s.cp932));
        std::vector<WCHAR> wide(64);
        const int units = MultiByteToWideChar(CP_ACP, 0, s.cp932, length, wide.data(), 64);
        EXPECT_EQ(std::u16string(wide.data(), units), s.utf16);
        EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, s.utf8, -1, wide.data(), 64), units + 1);  // with NUL
        EXPECT_EQ(std::u16string(wide.data()), s.utf16);

        char narrow[64];
        const int bytes = WideCharToMultiByte(CP_ACP, 0, s.utf16.data(), units, narrow, 64, nullptr, nullptr);
        EXPECT_EQ(std::string(narrow, bytes), s.cp932);
        const int utf8Bytes = WideCharToMultiByte(CP_UTF8, 0, s.utf16.c_str(), -1, narrow, 64, nullptr, nullptr);
        EXPECT_EQ(utf8Bytes, static_cast<int>(std::strlen(s.utf8)) + 1);
        EXPECT_STREQ(narrow, s.utf8);
    }
}

// Plain ASCII is passed through without a converter: it must come out as iconv gives it,
// alone and beside a character that takes the converter's road.
TEST(CodePageTest, AsciiComesOutAsIconvGivesItOnEitherRoad)
{
    std::string ascii;
    for (int c = 0; c < 0x80; ++c) ascii += static_cast<char>(c);
    for (const std::string& cp932 : {ascii, std::string(HYOU) + ascii}) {
        SCOPED_TRACE(cp932.size());
        const std::string utf8 = IconvConvert("UTF-8", "CP932", cp932);
        bool ok = false;
        EXPECT_EQ(Cp932ToUtf8(cp932, &ok), utf8);
        EXPECT_TRUE(ok);
        EXPECT_EQ(Utf8ToCp932(utf8, &ok), cp932);
        EXPECT_TRUE(ok);
    }
    EXPECT_EQ(Cp932ToUtf8(ascii), ascii);
}

TEST(CodePageTest, LengthQueriesAndSmallBuffers)
{
    const char* text = "a" HYOU SO NOU JUU SHO;  // 11 bytes, 6 characters
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0), 7);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, 11, nullptr, 0), 6);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, 3, nullptr, 0), 2);  // stops after 表

    WCHAR wide[7];
    std::memset(wide, 0, sizeof wide);
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 6), 0);  // no room for the NUL
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 7), 7);  // exactly enough
    EXPECT_EQ(wide[6], 0);
    EXPECT_EQ(wide[1], 0x8868);

    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr), 12);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, 6, nullptr, 0, nullptr, nullptr), 16);
    char narrow[12];
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, 11, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, 12, nullptr, nullptr), 12);
    EXPECT_STREQ(narrow, text);

    struct BadCall {
        const char* label;
        UINT codePage;
        int srcLength;
        int dstLength;
    };
    const BadCall badCalls[] = {
        {"zero length", CP_ACP, 0, 8}, {"length below -1", CP_ACP, -2, 8},
        {"negative buffer", CP_ACP, -1, -1}, {"unknown code page", 1252, -1, 8},
    };
    for (const BadCall& c : badCalls) {
        SCOPED_TRACE(c.label);
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(c.codePage, 0, text, c.srcLength, wide, c.dstLength), 0);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        SetLastError(0);
        EXPECT_EQ(WideCharToMultiByte(c.codePage, 0, wide, c.srcLength, narrow, c.dstLength, nullptr, nullptr), 0);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
}

TEST(CodePageTest, RefusedCharactersBecomeOneReplacementEach)
{
    struct Case {
        const char* label;
        std::string cp932;
        std::string utf8;  // what Cp932ToUtf8 gives
    };
    const Case cases[] = {
        // 85 5C is an unassigned pair: its 5C must not survive as a path separator.
        {"unassigned pair with a 5C trail", "a\x85\x5C" "b", "a\xEF\xBF\xBD" "b"},
        {"lone lead byte at the end", "a\x95", "a\xEF\xBF\xBD"},
        {"lead byte before a space", "\x95 x", "\xEF\xBF\xBD x"},
        {"byte 0x80", "\x80" HYOU, "\xEF\xBF\xBD\xE8\xA1\xA8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        bool ok = true;
        EXPECT_EQ(Cp932ToUtf8(c.cp932, &ok), c.utf8);
        EXPECT_FALSE(ok);
    }

    bool ok = true;
    EXPECT_EQ(Utf8ToCp932("\xF0\x9F\x98\x80" "x\xC3\xA9", &ok), "?x?");  // emoji and é lack CP932 codes
    EXPECT_FALSE(ok);
    EXPECT_EQ(Utf8ToCp932("\xE8\xA1" "x"), "?x");  // a cut sequence: one replacement

    // Characters CP932 holds only as another one: their text would name another file.
    struct OneWay {
        const char* label;
        const char* utf8;
        const char* cp932;
    };
    const OneWay oneWay[] = {
        {"wave dash U+301C (81 60 reads as U+FF5E)", "\xE6\xB3\xA2\xE3\x80\x9C\xE7\xB7\x9A.txt", "\x94\x67?\x90\xFC.txt"},
        {"not sign U+00AC", "a\xC2\xAC", "a?"},
        {"yen sign U+00A5 (5C, a separator)", "\xC2\xA5" "100", "?100"},
        {"em dash U+2014", "\xE2\x80\x94", "?"},
        {"Hangul", "\xED\x95\x9C", "?"},
    };
    for (const OneWay& c : oneWay) {
        SCOPED_TRACE(c.label);
        ok = true;
        EXPECT_EQ(Utf8ToCp932(c.utf8, &ok), c.cp932);
        EXPECT_FALSE(ok);
    }
    // Their full-width forms come back as they went.
    for (const char* utf8 : {"\xEF\xBD\x9E", "\xEF\xBF\xA2", "\xE2\x80\x95", "~\\"}) {
        ok = false;
        EXPECT_EQ(Cp932ToUtf8(Utf8ToCp932(utf8, &ok)), utf8);
        EXPECT_TRUE(ok) << utf8;
    }

    const WCHAR emoji[] = {0xD83D, 0xDE00, u'x', 0xDC00, 0};  // a pair, then a lone low surrogate
    BOOL usedDefault = FALSE;
    char narrow[16];
    const int bytes = WideCharToMultiByte(CP_ACP, 0, emoji, -1, narrow, 16, "_", &usedDefault);
    EXPECT_STREQ(narrow, "_x_");
    EXPECT_EQ(bytes, 4);
    EXPECT_TRUE(usedDefault);

    WCHAR wide[8];
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "a\x85\x5C", 3, wide, 8), 2);
    EXPECT_EQ(wide[1], 0xFFFD);
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, "a\x85\x5C", 3, wide, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

// Each thread keeps its converters open from one call to the next: a conversion that
// stopped inside a character must leave nothing behind for the next one, and threads
// converting at once must not share a converter's state.
TEST(CodePageTest, KeptConvertersStartCleanOnEveryCallAndThread)
{
    const auto convertAll = [] {
        int wrong = 0;
        bool ok = true;
        wrong += Cp932ToUtf8("a\x95", &ok) != "a\xEF\xBF\xBD" || ok;  // cut after a lead byte
        wrong += Cp932ToUtf8(HYOU SO "x", &ok) != "\xE8\xA1\xA8\xE3\x82\xBDx" || !ok;
        wrong += Utf8ToCp932("\xE8\xA1", &ok) != "?" || ok;  // cut inside a sequence
        wrong += Utf8ToCp932("\xE8\xA1\xA8" "b", &ok) != HYOU "b" || !ok;
        char16_t wide[4] = {};
        wrong += MultiByteToWideChar(CP_SHIFT_JIS, 0, "\x83", 1, wide, 4) != 1 || wide[0] != 0xFFFD;
        wrong += MultiByteToWideChar(CP_SHIFT_JIS, 0, SO "z", 3, wide, 4) != 2 || wide[0] != 0x30BD || wide[1] != u'z';
        char narrow[8] = {};
        wrong += WideCharToMultiByte(CP_SHIFT_JIS, 0, u"\x8868", 1, narrow, 8, nullptr, nullptr) != 2 ||
                 std::string(narrow, 2) != HYOU;
        return wrong;
    };
    for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(convertAll(), 0) << "pass " << pass;

    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) wrong += convertAll();
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(CodePageTest, PathSeparatorSearchAndCharNextWalkCharacters)
{
    struct Case {
        const char* text;
        size_t lastSeparator;  // npos: none
        int characters;        // CharNextA steps to the NUL
    };
    const Case cases[] = {
        {"C:\\" HYOU "\\" SO, 5, 6},
        {"dir/" NOU JUU, 3, 6},
        {HYOU SO NOU JUU SHO, std::string::npos, 5},
        {"a\\b/c", 3, 5},
        {"\\", 0, 1},
        {"", std::string::npos, 0},
        {"x\x95", std::string::npos, 2},  // a lead byte before the NUL stands alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FindLastPathSeparator(c.text), c.lastSeparator);
        int steps = 0;
        for (LPCSTR p = c.text; *p; p = CharNextA(p)) {
            ASSERT_LT(steps, 32);
            ++steps;
        }
        EXPECT_EQ(steps, c.characters);
        EXPECT_EQ(CharNextA(c.text + std::strlen(c.text)), c.text + std::strlen(c.text));  // stays at the NUL
    }
    for (int value = 0; value < 256; ++value) {
        const bool lead = (value >= 0x81 && value <= 0x9F) || (value >= 0xE0 && value <= 0xFC);
        EXPECT_EQ(IsDBCSLeadByte(static_cast<BYTE>(value)) != FALSE, lead) << value;
    }
}

}  // namespace
