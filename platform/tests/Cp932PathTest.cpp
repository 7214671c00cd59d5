// The CP932 path and ASCII-case helpers of platform/CodePage.h, judged on the characters
// whose trail byte is 0x5C ("\") or an ASCII letter.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/CodePage.h"

namespace {

using namespace kelm::platform;

#define HYOU "\x95\x5C"  // 表: trail byte "\"
#define SO "\x83\x5C"    // ソ: trail byte "\"
#define NOU "\x94\x5C"   // 能: trail byte "\"
#define HE "\x83\x77"    // ヘ: trail byte "w"
#define PE "\x83\x79"    // ペ: trail byte "y"
#define DA "\x83\x5F"    // ダ: trail byte "_"
#define SMALL_A "\x83\x41"  // ァ: trail byte "A"

TEST(Cp932PathTest, SplitJoinAndSlashesNeverTakeATrailByteForASeparator)
{
    struct Case {
        const char* path;
        const char* folder;
        const char* stem;
        const char* extension;
        bool endsWithSeparator;
        const char* slashed;
    };
    const Case cases[] = {
        {"C:\\" HYOU "\\" SO ".wav", "C:\\" HYOU "\\", SO, ".wav", false, "C:/" HYOU "/" SO ".wav"},
        {"dir/" NOU, "dir/", NOU, "", false, "dir/" NOU},
        {HYOU, "", HYOU, "", false, HYOU},
        {"a\\b/" SO "\\", "a\\b/" SO "\\", "", "", true, "a/b/" SO "/"},
        {"a/b.c/name", "a/b.c/", "name", "", false, "a/b.c/name"},
        {"a/.profile", "a/", "", ".profile", false, "a/.profile"},
        {"book.tar.gz", "", "book.tar", ".gz", false, "book.tar.gz"},
        {"/", "/", "", "", true, "/"},
        {"", "", "", "", false, ""},
        {"x\x95", "", "x\x95", "", false, "x\x95"},  // a lead byte at the end stands alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const PathPieces pieces = SplitPath(c.path);
        EXPECT_EQ(pieces.folder, c.folder);
        EXPECT_EQ(pieces.stem, c.stem);
        EXPECT_EQ(pieces.extension, c.extension);
        EXPECT_EQ(FolderOfPath(c.path), c.folder);
        EXPECT_EQ(NameOfPath(c.path), std::string(c.stem) + c.extension);
        EXPECT_EQ(EndsWithPathSeparator(c.path), c.endsWithSeparator);
        EXPECT_EQ(WithForwardSlashes(c.path), c.slashed);
    }

    struct Join {
        const char* folder;
        const char* name;
        const char* joined;
    };
    const Join joins[] = {
        {"/book", "ncc.html", "/book/ncc.html"},
        {"/" HYOU, "a", "/" HYOU "/a"},  // 表 ends the folder: a "/" is still needed
        {"/" SO "\\", "a", "/" SO "\\a"},
        {"/b/", "a", "/b/a"},
        {"", "a", "a"},
        {"/b", "", "/b/"},
    };
    for (const Join& j : joins) {
        SCOPED_TRACE(j.joined);
        EXPECT_EQ(JoinPath(j.folder, j.name), j.joined);
    }

    EXPECT_EQ(SplitAtSeparators("a//" HYOU "\\b/"), (std::vector<std::string_view>{"a", "", HYOU, "b", ""}));
    EXPECT_TRUE(SplitAtSeparators("").empty());
}

TEST(Cp932PathTest, LexicalFormsResolveDotsAndKeepTrailBytes)
{
    struct Case {
        const char* path;
        const char* normal;
        size_t climbs;
        const char* key;
    };
    const Case cases[] = {
        {"/Book/./" HYOU "\\..\\Audio/A.WAV", "/Book/Audio/A.WAV", 0, "/book/audio/a.wav"},
        {"/Book/" SO "\\..", "/Book", 0, "/book"},  // ".." takes ソ away, not half of it
        {"audio\\" NOU "\\\\" PE ".WAV", "audio/" NOU "/" PE ".WAV", 0, "audio/" NOU "/" PE ".wav"},
        {"a/../../b/", "../b", 1, "../b"},
        {"/../x", "/x", 1, "/x"},  // above the root stays at the root
        {"a/..", "", 0, ""},
        {"./", "", 0, ""},
        {"//srv///x/", "/srv/x", 0, "/srv/x"},
        {SMALL_A "/" DA "/X", SMALL_A "/" DA "/X", 0, SMALL_A "/" DA "/x"},  // trail "A" is not folded
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(NormalisePath(c.path), c.normal);
        EXPECT_EQ(ParseLexicalPath(c.path).climbs, c.climbs);
        EXPECT_EQ(LexicalPathKey(c.path), c.key);
    }
    const LexicalPath parsed = ParseLexicalPath("\\" HYOU "\\.\\" SO "\\");
    EXPECT_TRUE(parsed.absolute);
    EXPECT_EQ(parsed.parts, (std::vector<std::string>{HYOU, SO}));
}

TEST(Cp932PathTest, RelativeReferenceLeadsFromAFolderToATarget)
{
    struct Case {
        const char* folder;
        const char* target;
        std::optional<std::string> reference;
    };
    const Case cases[] = {
        {"/p/audio", "/p/book/01.mp3", "../book/01.mp3"},
        {"/p/audio/", "/p/audio/01.mp3", "01.mp3"},
        {"/p/" HYOU, "/p/" HYOU "/x.wav", "x.wav"},
        {"/p/" HYOU, "/p/" SO "/x.wav", "../" SO "/x.wav"},  // 表 and ソ share their trail byte only
        {"\\p\\a\\.\\b", "/p/a/c/../d.wav", "../d.wav"},
        {"/p/a", "/p/a", "../a"},  // the target's name always ends the way
        {"/", "/x", "x"},
        {"a/b", "a/c", "../c"},
        {"../a", "../b/c", "../b/c"},
        {"/p", "q", std::nullopt},      // absolute against relative
        {"../../a", "../b", std::nullopt},  // the folder above ".." has no known name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " -> " + c.target);
        EXPECT_EQ(RelativeReference(c.folder, c.target), c.reference);
    }
}

TEST(Cp932PathTest, NoCaseComparisonsFoldOnlySingleByteLetters)
{
    struct Case {
        const char* left;
        const char* right;
        int order;     // CompareNoCase
        bool begins;   // BeginsNoCase(left, right)
        bool ends;     // EndsNoCase(left, right)
    };
    const Case cases[] = {
        {"Track01.CDA", "track01.cda", 0, true, true},
        {"NCC.html", "ncc", 1, true, false},
        {"a.WAV", ".wav", 1, false, true},
        {HE, "\x83W", 1, false, false},        // ヘ's trail "w" is no "W"
        {PE "x", "\x83Y", 1, false, false},    // nor ペ's "y" a "Y"
        {HYOU, "\x95", 1, false, false},       // half of 表 neither starts nor is it
        {HYOU, "\\", 1, false, false},         // 表 does not end with "\"
        {"x" HYOU, HYOU, -1, false, true},
        {SMALL_A, "\x83\x61", -1, false, false},  // ァ's trail "A" is no "a"
        {"_", "a", -1, false, false},          // folded to lower: "_" (0x5F) before "a"
        {"Z", "_", 1, false, false},           // "Z" is compared as "z" (0x7A)
        {"\x81\x40", "a", 1, false, false},    // bytes compare unsigned
        {"", "", 0, true, true},
        {"abc", "", 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.left) + " / " + c.right);
        EXPECT_EQ(CompareNoCase(c.left, c.right), c.order);
        EXPECT_EQ(CompareNoCase(c.right, c.left), -c.order);
        EXPECT_EQ(EqualsNoCase(c.left, c.right), c.order == 0);
        EXPECT_EQ(BeginsNoCase(c.left, c.right), c.begins);
        EXPECT_EQ(EndsNoCase(c.left, c.right), c.ends);
    }
    EXPECT_EQ(AsciiLowerCase("ABC" HE "\x83W" HYOU "Z"), "abc" HE "\x83W" HYOU "z");
    EXPECT_EQ(AsciiUpperCase("abc" HE PE "z"), "ABC" HE PE "Z");
}

}  // namespace
