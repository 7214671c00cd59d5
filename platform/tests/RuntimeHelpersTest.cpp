// The C runtime and Win32 helpers: MulDiv's rounding, paths cut and joined with trail bytes
// of 0x5C, bounded copies and no-case comparisons of CP932 text, and the character class.
#include "platform/RuntimeHelpers.h"

#include <climits>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(RuntimeHelpersTest, MulDivRoundsHalvesAwayFromZeroAndFailsWithMinusOne)
{
    struct Case {
        int number, numerator, denominator, result;
    };
    const Case cases[] = {
        {1, 1, 2, 1},      {3, 1, 2, 2},        {5, 1, 2, 3},          {-1, 1, 2, -1},
        {-5, 1, 2, -3},    {1, -1, 2, -1},      {1, 1, -2, -1},        {-1, -1, -2, -1},
        {-1, 1, -2, 1},    {1, 1, 3, 0},        {2, 1, 3, 1},          {-2, 1, 3, -1},
        {10, 150, 100, 15}, {-13, 250, 100, -33}, {7, 1, 0, -1},       {0, 5, 0, -1},
        // The product needs 64 bits; only the result must fit an int.
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX}, {INT_MIN, INT_MIN, INT_MIN, INT_MIN},
        {INT_MAX, 2, 1, -1}, {INT_MIN, 1, -1, -1}, {INT_MIN, 1, 1, INT_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.number) + " * " + std::to_string(c.numerator) + " / " +
                     std::to_string(c.denominator));
        EXPECT_EQ(MulDiv(c.number, c.numerator, c.denominator), c.result);
    }
}

TEST(RuntimeHelpersTest, SplitPathNeverTakesATrailByteForASeparator)
{
    struct Case {
        const char* path;
        const char* dir;
        const char* fname;
        const char* ext;
    };
    const Case cases[] = {
        {"/prog/QvxSAPI4.exe", "/prog/", "QvxSAPI4", ".exe"},
        {"/\x95\x5c/\x83\x5c.kvr", "/\x95\x5c/", "\x83\x5c", ".kvr"},      // /表/ソ.kvr
        {"C\\\x95\x5c\\a.b.c", "C\\\x95\x5c\\", "a.b", ".c"},               // C\表\a.b.c
        {"\x95\x5c", "", "\x95\x5c", ""},                                   // 表 alone: no folder
        {"/dir/", "/dir/", "", ""},
        {".profile", "", "", ".profile"},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        char drive[_MAX_DRIVE] = "x";
        char dir[_MAX_DIR], fname[_MAX_FNAME], ext[_MAX_EXT];
        _splitpath(c.path, drive, dir, fname, ext);
        EXPECT_STREQ(drive, "");
        EXPECT_STREQ(dir, c.dir);
        EXPECT_STREQ(fname, c.fname);
        EXPECT_STREQ(ext, c.ext);
        char joined[_MAX_PATH];
        _makepath(joined, drive, dir, fname, ext);
        EXPECT_STREQ(joined, c.path) << "split and joined again";
    }
    char dir[_MAX_DIR];
    _splitpath("/a/b", nullptr, dir, nullptr, nullptr);  // any piece may be left out
    EXPECT_STREQ(dir, "/a/");

    // A folder of 255 bytes whose last character is 表: its lead byte would be byte 255.
    std::string longFolder(254, 'a');
    longFolder += "\x95\x5c/";
    char cut[_MAX_DIR];
    _splitpath((longFolder + "x").c_str(), nullptr, cut, nullptr, nullptr);
    EXPECT_EQ(std::string(cut), std::string(254, 'a')) << "cut before the double-byte character";
}

TEST(RuntimeHelpersTest, MakePathAddsWhatIsMissingAndStaysInsideMaxPath)
{
    char path[_MAX_PATH];
    _makepath(path, "C", "/prog", "QvxSAPI4", "qvx");
    EXPECT_STREQ(path, "/prog/QvxSAPI4.qvx") << "no drive; a separator and a dot added";
    _makepath(path, nullptr, "/\x95\x5c", "a", nullptr);  // 表 ends in 0x5C but is no separator
    EXPECT_STREQ(path, "/\x95\x5c/a");
    _makepath(path, nullptr, nullptr, "name", ".ext");
    EXPECT_STREQ(path, "name.ext");

    // Pieces that together pass _MAX_PATH: cut at a character boundary.
    std::string folder = "/" + std::string(200, 'a') + "/";
    std::string name(56, 'b');
    name += "\x95\x5c";  // ends at byte 259: with the NUL, one byte too many
    char buffer[_MAX_PATH + 16];
    std::memset(buffer, '#', sizeof buffer);
    _makepath(buffer, nullptr, folder.c_str(), name.c_str(), nullptr);
    EXPECT_EQ(std::string(buffer), folder + std::string(56, 'b'));
    EXPECT_EQ(buffer[_MAX_PATH], '#') << "nothing written past _MAX_PATH";
}

TEST(RuntimeHelpersTest, CopyAndCompareKeepDoubleByteCharactersWhole)
{
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(lstrcpynA(buffer, "ab\x95\x5c", 4), buffer);  // room for 3 bytes: 表 does not fit
    EXPECT_STREQ(buffer, "ab");
    lstrcpynA(buffer, "ab\x95\x5c", 5);
    EXPECT_STREQ(buffer, "ab\x95\x5c");
    lstrcpynA(buffer, "abcdefghij", 8);
    EXPECT_STREQ(buffer, "abcdefg");
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(lstrcpynA(buffer, "abc", 0), buffer);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(lstrcpynA(nullptr, "abc", 4), nullptr);
    EXPECT_EQ(lstrcpynA(buffer, nullptr, 4), nullptr);

    struct Case {
        const char* left;
        const char* right;
        int sign;
    };
    const Case cases[] = {
        {"QvxSAPI4.QVX", "qvxsapi4.qvx", 0},
        {"\x83\x61", "\x83\x41", 1},   // trail bytes 'a' and 'A' of two katakana: not folded
        {"\x83\x41", "\x83\x61", -1},
        {"abc", "ABCD", -1},
        {"\x95\x5c", "\x95\x5c", 0},
        {nullptr, "a", -1},
        {"a", nullptr, 1},
        {nullptr, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.left ? c.left : "(null)") + " / " + (c.right ? c.right : "(null)"));
        const int result = lstrcmpiA(c.left, c.right);
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
    }
}

TEST(RuntimeHelpersTest, AlphaNumericIsAsciiLettersDigitsAndHalfWidthKatakana)
{
    struct Case {
        unsigned char byte;
        bool alphaNumeric;
    };
    const Case cases[] = {
        {'a', true},  {'Z', true},  {'0', true},  {'9', true},   {'_', false},  {' ', false},  {'@', false},
        {0xA1, false},  // 。 half-width punctuation
        {0xA5, false},  // ･
        {0xA6, true},   // ｦ, the first half-width katakana letter
        {0xB1, true},   // ｱ
        {0xDF, true},   // ﾟ
        {0x81, false},  // a lead byte alone
        {0xE0, false},  {0x80, false}, {0xFF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.byte));
        EXPECT_EQ(IsCharAlphaNumericA(static_cast<CHAR>(c.byte)) != FALSE, c.alphaNumeric);
    }
}

}  // namespace
