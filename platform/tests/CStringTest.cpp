/*
 * Pins down how CString treats CP932 text, where the second byte of a character may equal a
 * backslash or a letter. Searching, replacing, trimming and case changes must step over whole
 * characters, while lengths and positions still count bytes. Most tests run a table of cases and,
 * where the arguments are one byte long, repeat them through the char overload. The rest covers
 * clamped ranges, null pointers, direct buffer access and text that is assigned or formatted from
 * itself.
 */
#include "platform/CString.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

// CP932 characters whose trail byte is 0x5C ("\") or an ASCII letter.
#define HYOU "\x95\x5C"  // 表
// These are separate literals on purpose: a hex escape takes every hex digit that follows, so \x5C
// written directly before an A would be read as one longer number. Joining literals happens after
// the escapes are read.
#define SO "\x83\x5C"    // ソ
#define NOU "\x94\x5C"   // 能
#define JUU "\x8F\x5C"   // 十
#define A_KATA "\x83\x41"  // ア: trail byte 'A'
#define TO_KATA "\x83\x67" // ト: trail byte 'g'

// Takes the length from GetLength, so bytes after an embedded NUL are compared too.
std::string Bytes(const CString& text) { return std::string(text, text.GetLength()); }

// Positions are byte offsets. In "separator after sou" the bytes are C, colon, backslash, 83, 5C,
// backslash, x: the search from 3 must pass the 5C at 4 and find 5. A start in the middle of a
// character moves on to the next one, so "start on a trail byte" gives 2 and not 1. A negative
// start counts as 0, and an empty needle is found at the start itself, even at the end of the
// text.
TEST(CStringTest, SearchesNeverMatchATrailByte)
{
    struct Case {
        const char* label;
        const char* text;
        const char* needle;  // a one-byte needle also goes through Find(char)
        int start;
        int found;
    };
    const Case cases[] = {
        {"only trail byte", HYOU, "\\", 0, -1},
        {"separator after sou", "C:\\" SO "\\x", "\\", 3, 5},
        {"separator after hyou", HYOU "\\", "\\", 0, 2},
        {"start on a trail byte", JUU "\\", "\\", 1, 2},
        {"needle over a trail byte", HYOU "A", "\\A", 0, -1},
        {"double-byte needle", "ab" NOU "c", NOU, 0, 2},
        {"ascii", "abcabc", "c", 3, 5},
        {"start past end", "abc", "a", 4, -1},
        {"negative start", "abc", "a", -3, 0},
        {"empty needle", "abc", "", 1, 1},
        {"empty needle at end", "abc", "", 3, 3},
        {"trailing lone lead byte", "a\x95", "\x95", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const CString text(c.text);
        EXPECT_EQ(text.Find(c.needle, c.start), c.found);
        // Empty and double-byte needles have no equivalent as a single char.
        if (std::strlen(c.needle) == 1) {
            EXPECT_EQ(text.Find(c.needle[0], c.start), c.found);
        }
    }
}

// A plain scan from the end would stop at a trail byte. In the first case the real separators are
// at 2 and 5, and the 5C bytes at 4 and 7 belong to characters, so the answer is 5.
TEST(CStringTest, ReverseFindSkipsTrailBytes)
{
    struct Case {
        const char* text;
        char ch;
        int found;
    };
    const Case cases[] = {
        {"C:\\" HYOU "\\" SO, '\\', 5},
        {"dir\\" NOU JUU, '\\', 3},
        {HYOU SO NOU JUU, '\\', -1},
        {"a/b/c", '/', 3},
        {"", '\\', -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CString(c.text).ReverseFind(c.ch), c.found);
    }
}

// Matches are taken from left to right without overlap: "aaaa" with "aa" replaced gives 2 matches,
// not 3. A null replacement deletes like an empty one, and an empty search text changes nothing
// and returns 0.
TEST(CStringTest, ReplaceWalksCharacters)
{
    struct Case {
        const char* text;
        const char* from;
        const char* to;
        const char* expected;
        int count;
    };
    const Case cases[] = {
        {NOU "\\" JUU "\\", "\\", "/", NOU "/" JUU "/", 2},
        {HYOU SO, "\\", "/", HYOU SO, 0},
        {"a\\\\b", "\\\\", "\\", "a\\b", 1},
        {"aaaa", "aa", "b", "bb", 2},
        {"abc", "b", "", "ac", 1},
        {"abc", "b", nullptr, "ac", 1},
        {"abc", "", "x", "abc", 0},
        {"&amp;", "&", "&amp;", "&amp;amp;", 1},  // the replacement is never searched again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CString text(c.text);
        EXPECT_EQ(text.Replace(c.from, c.to), c.count);
        EXPECT_EQ(Bytes(text), c.expected);
        // Only cases with exactly one byte on both sides fit the char overload; the tests for null
        // and for the first byte come before the second byte is read.
        if (c.from[0] && !c.from[1] && c.to && c.to[0] && !c.to[1]) {
            CString byChar(c.text);
            EXPECT_EQ(byChar.Replace(c.from[0], c.to[0]), c.count);
            EXPECT_EQ(Bytes(byChar), c.expected);
        }
    }
}

// Changing bytes blindly would turn the trail byte 41 into 61 when lowering, or 67 into 47 when
// raising, and so make a different character.
TEST(CStringTest, CaseChangesLeaveDoubleByteCharactersAlone)
{
    struct Case {
        const char* text;
        const char* upper;
        const char* lower;
    };
    const Case cases[] = {
        {"abC" A_KATA, "ABC" A_KATA, "abc" A_KATA},
        {"t" TO_KATA "Z", "T" TO_KATA "Z", "t" TO_KATA "z"},
        {"\xB1x", "\xB1X", "\xB1x"},  // half-width katakana is one byte and no letter
        {"File.WAV", "FILE.WAV", "file.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The change is made in place, so each direction starts from its own copy.
        CString upper(c.text);
        upper.MakeUpper();
        EXPECT_EQ(Bytes(upper), c.upper);
        CString lower(c.text);
        lower.MakeLower();
        EXPECT_EQ(Bytes(lower), c.lower);
    }
}

// The underscore is 5F, between Z (5A) and a (61). Folding to lower case keeps it below "a",
// whereas folding to upper would compare it with 41 and put it above. The lead byte 81 must rank
// above A (41), which fails if char is compared as signed. A null right side compares as empty
// text.
TEST(CStringTest, CompareOrdersUnsignedBytesAndFoldsOnlySingleBytes)
{
    struct Case {
        const char* left;
        const char* right;
        int compare;        // sign
        int compareNoCase;  // sign
    };
    const Case cases[] = {
        {"abc", "abc", 0, 0},
        {"ABC", "abc", -1, 0},
        {"a", "B", 1, -1},
        {"_", "a", -1, -1},  // folded to lower case, as the C library's stricmp does
        {"\x81\x40", "A", 1, 1},  // bytes compare unsigned
        {A_KATA, "\x83\x61", -1, -1},  // trail 'A' is not folded to 'a'
        {"ab", "abc", -1, -1},
        {"", nullptr, 0, 0},
        {".WAV", ".wav", -1, 0},
    };
    // Only the sign is promised by a comparison, so 5 becomes 1 and -3 becomes -1 before checking.
    auto sign = [](int value) { return (value > 0) - (value < 0); };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.left) + " vs " + (c.right ? c.right : "(null)"));
        EXPECT_EQ(sign(CString(c.left).Compare(c.right)), c.compare);
        EXPECT_EQ(sign(CString(c.left).CompareNoCase(c.right)), c.compareNoCase);
    }
}

// A literal on the left needs operators of its own, so both orders are tried. Equality is
// case-sensitive, and a null pointer equals an empty string.
TEST(CStringTest, ComparisonOperatorsWorkBothWays)
{
    const CString abc("abc");
    const CString abd("abd");
    EXPECT_TRUE(abc == "abc");
    EXPECT_TRUE("abc" == abc);
    EXPECT_TRUE(abc != "ABC");
    EXPECT_TRUE(abc < abd);
    EXPECT_TRUE("abd" > abc);
    EXPECT_TRUE(abc <= "abc");
    EXPECT_TRUE(abd >= abc);
    EXPECT_TRUE(CString() == static_cast<LPCSTR>(nullptr));
    EXPECT_TRUE(CString() == "");
    // The right side is built with an explicit length of 3, so its text does not end at the NUL:
    // lengths 1 and 3 differ.
    EXPECT_FALSE(CString("a") == CString("a\0b", 3));  // embedded NUL bytes count
}

// Out-of-range arguments are clamped, not rejected: a negative count gives empty text, a negative
// start counts as 0, and a count beyond the end stops there. In the path case the last real
// separator is at byte 4, after the character at 2 and 3, so Left(4) keeps that character whole.
TEST(CStringTest, LeftMidRightClampToTheText)
{
    struct Case {
        const char* label;
        CString result;
        const char* expected;
    };
    const CString text("abcdef");
    const Case cases[] = {
        {"Left 2", text.Left(2), "ab"},
        {"Left -1", text.Left(-1), ""},
        {"Left 99", text.Left(99), "abcdef"},
        {"Mid 2", text.Mid(2), "cdef"},
        {"Mid -2", text.Mid(-2), "abcdef"},
        {"Mid 6", text.Mid(6), ""},
        {"Mid 9", text.Mid(9), ""},
        {"Mid 1 3", text.Mid(1, 3), "bcd"},
        {"Mid 4 9", text.Mid(4, 9), "ef"},
        {"Mid 2 -1", text.Mid(2, -1), ""},
        {"Right 2", text.Right(2), "ef"},
        {"Right 0", text.Right(0), ""},
        {"Right 99", text.Right(99), "abcdef"},
        {"path up to the last separator", CString("a\\" HYOU "\\b").Left(CString("a\\" HYOU "\\b").ReverseFind('\\')),
         "a\\" HYOU},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Bytes(c.result), c.expected);
    }
}

// The targets are a set of characters, not a prefix: "./x/." loses both the dot and the slash on
// each side. Trimming on the right must not take the 5C that ends a double-byte character, as that
// would leave a lone lead byte.
TEST(CStringTest, TrimStopsAtDoubleByteCharacters)
{
    struct Case {
        const char* label;
        const char* text;
        const char* targets;  // null: white space
        const char* left;
        const char* right;
    };
    const Case cases[] = {
        {"white space", " \t a b \r\n", nullptr, "a b \r\n", " \t a b"},
        {"all white", "  ", nullptr, "", ""},
        {"trail byte is no separator", HYOU, "\\", HYOU, HYOU},
        {"separators around", "\\\\" SO "\\\\", "\\", SO "\\\\", "\\\\" SO},
        {"quotes", "\"a b\"", "\"", "a b\"", "\"a b"},
        {"set of targets", "./x/.", "./", "x/.", "./x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CString left(c.text);
        CString right(c.text);
        if (c.targets) {
            left.TrimLeft(c.targets);
            right.TrimRight(c.targets);
            // A single target also goes through the char overload, which must give the same
            // result.
            if (std::strlen(c.targets) == 1) {
                CString leftByChar(c.text);
                CString rightByChar(c.text);
                leftByChar.TrimLeft(c.targets[0]);
                rightByChar.TrimRight(c.targets[0]);
                EXPECT_EQ(Bytes(leftByChar), c.left);
                EXPECT_EQ(Bytes(rightByChar), c.right);
            }
        } else {
            left.TrimLeft();
            right.TrimRight();
        }
        EXPECT_EQ(Bytes(left), c.left);
        EXPECT_EQ(Bytes(right), c.right);
    }
}

TEST(CStringTest, GetBufferReleaseBufferSetsTheLength)
{
    CString text("old");
    // GetBuffer(10) has to leave room for 10 characters and the NUL, 11 bytes in all.
    std::strcpy(text.GetBuffer(10), "0123456789");  // fills every byte and the NUL
    text.ReleaseBuffer();
    EXPECT_EQ(Bytes(text), "0123456789");

    std::strcpy(text.GetBuffer(0), "ab");  // shorter text in the existing buffer
    // Without an argument the length is measured up to the first NUL, so the caller must have
    // written one.
    text.ReleaseBuffer();
    EXPECT_EQ(Bytes(text), "ab");

    // All 8 bytes are filled with no NUL at the end, so the length has to be passed explicitly.
    std::memcpy(text.GetBuffer(8), "xyz\0tail", 8);
    text.ReleaseBuffer(3);
    EXPECT_EQ(Bytes(text), "xyz");
    text.ReleaseBuffer(99);  // longer than the buffer: clamped
    EXPECT_EQ(text.GetLength(), 3);

    // A copy taken earlier is not touched by writing through the buffer.
    CString copy(text);
    // Overwrites one character and keeps the NUL already there, so ReleaseBuffer still measures 3.
    text.GetBuffer(0)[0] = 'X';
    text.ReleaseBuffer();
    EXPECT_EQ(Bytes(copy), "xyz");
    EXPECT_EQ(Bytes(text), "Xyz");
}

TEST(CStringTest, FormatHandlesLongOutputAndItsOwnText)
{
    CString text;
    text.Format("%s-%04d-%c", "ab", 7, 'z');
    EXPECT_EQ(Bytes(text), "ab-0007-z");

    const std::string longText(5000, 'x');
    text.Format("[%s]", longText.c_str());
    // 5000 characters and two brackets: the output is neither cut nor limited by a fixed buffer.
    EXPECT_EQ(text.GetLength(), 5002);

    text = "ab";
    // The arguments point into the string being replaced, so the result has to be complete before
    // the old text is overwritten.
    text.Format("%s%s", static_cast<LPCSTR>(text), static_cast<LPCSTR>(text));
    EXPECT_EQ(Bytes(text), "abab");

    text.Format("%s", "");
    EXPECT_TRUE(text.IsEmpty());
}

// Covers the constructors first, then each kind of append, then assignment from the string's own
// text. A null pointer adds nothing, and a negative repeat count gives empty text.
TEST(CStringTest, ConstructionConcatenationAndEmpty)
{
    EXPECT_EQ(Bytes(CString(static_cast<LPCSTR>(nullptr))), "");
    EXPECT_EQ(Bytes(CString("abcdef", 3)), "abc");
    EXPECT_EQ(Bytes(CString('-', 3)), "---");
    EXPECT_EQ(Bytes(CString('-', -1)), "");

    CString path("dir");
    path += '\\';
    path += HYOU;
    path += CString(".txt");
    path += static_cast<LPCSTR>(nullptr);
    EXPECT_EQ(Bytes(path), "dir\\" HYOU ".txt");
    EXPECT_EQ(Bytes("a" + CString("b") + 'c' + "d"), "abcd");
    EXPECT_EQ(Bytes('x' + CString("y")), "xy");

    CString copy = path;
    copy.MakeUpper();
    EXPECT_EQ(Bytes(path), "dir\\" HYOU ".txt");  // no shared buffer between copies
    // The first 4 bytes are "dir" and the separator, so the rest starts exactly at the double-byte
    // character.
    path = path.Mid(4);  // assignment from a part of itself
    EXPECT_EQ(Bytes(path), HYOU ".txt");
    // Skips the 2 bytes of that character. Source and destination overlap, so the old text must
    // stay readable until it has been copied.
    path = static_cast<LPCSTR>(path) + 2;  // from a pointer into itself
    EXPECT_EQ(Bytes(path), ".txt");

    EXPECT_EQ(path.GetAt(1), 't');
    EXPECT_EQ(path[0], '.');
    EXPECT_FALSE(path.IsEmpty());
    path.Empty();
    EXPECT_TRUE(path.IsEmpty());
    // After Empty() the conversion must still give a valid, terminated pointer, not null, for
    // strlen to work.
    EXPECT_EQ(std::strlen(path), 0u);
}

}  // namespace
