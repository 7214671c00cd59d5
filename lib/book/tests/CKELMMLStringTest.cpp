// Clock values, dates, CP932-safe replacement and path resolution of the XML layer.
#include "lib/book/CKELMMLString.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/TestSupport.h"

namespace {

using kelm::testing::HaveProgram;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;

// CP932 bytes of UTF-8 text, by the iconv program: an outside judge of the encoding.
std::string IconvToCp932(const std::string& utf8)
{
    const auto result = RunCommand("printf '%s' " + ShellQuote(utf8) + " | iconv -f UTF-8 -t CP932");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
}

std::string IconvToUtf8(const std::string& cp932)
{
    kelm::testing::TempDir dir;
    kelm::testing::WriteFileBytes(dir.File("in"), cp932);
    const auto result = RunCommand("iconv -f CP932 -t UTF-8 " + ShellQuote(dir.File("in")));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
}

TEST(CKELMMLStringTest, ClockTextsToMilliseconds)
{
    struct Case {
        const char* text;
        DWORD ms;
    };
    const Case cases[] = {
        {"npt=1.5s", 1500},          {"1.5s", 1500},
        {"500ms", 500},              {"2h", 7200000},
        {"1.5min", 90000},           {"12", 12000},
        {"1.2345s", 1234},           {"  3.25s  ", 3250},
        {"0:01:02.5", 62500},        {"01:02", 62000},
        {"npt=0:00:10", 10000},      {"1:02:03.004", 3723004},
        {"100:00:00", 360000000},    {"10:00:00.000", 36000000},
        {"999:59:59.999", 3599999999u}, {"0:00:00.999", 999},
        {"", 0},                     {"npt=", 0},
        {"abc", 0},                  {"99999999h", 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CKELMMLString::ConvertTimeString(c.text), c.ms);
    }
    EXPECT_EQ(CKELMMLString::ConvertTimeString(nullptr), 0u);
}

TEST(CKELMMLStringTest, SecondsTextsToMilliseconds)
{
    struct Case {
        const char* text;
        DWORD ms;
    };
    const Case cases[] = {{"12", 12000}, {"12.5", 12500}, {"1.2345", 1234}, {" 7.05", 7050},
                          {"3.", 3000},  {".5", 500},     {"", 0},          {"2.5s", 2500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CKELMMLString::ConvertMillsString(c.text), c.ms);
    }
}

TEST(CKELMMLStringTest, MillisecondsToClockTextsAndBack)
{
    struct Case {
        DWORD ms;
        const char* withFraction;
        const char* withoutFraction;
        const char* seconds;
    };
    const Case cases[] = {
        {3723004, "1:02:03.004", "1:02:03", "3723.004s"},
        {0, "0:00:00.000", "0:00:00", "0.000s"},
        {500, "0:00:00.500", "0:00:00", "0.500s"},
        {360000000, "100:00:00.000", "100:00:00", "360000.000s"},
        {0xFFFFFFFFu, "1193:02:47.295", "1193:02:47", "4294967.295s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        char buffer[32];
        EXPECT_STREQ(CKELMMLString::ConvertStringTime(buffer, c.ms, 1), c.withFraction);
        EXPECT_EQ(CKELMMLString::ConvertTimeString(buffer), c.ms);
        EXPECT_STREQ(CKELMMLString::ConvertStringTime(buffer, c.ms, 0), c.withoutFraction);
        EXPECT_EQ(CKELMMLString::ConvertTimeString(buffer), c.ms / 1000 * 1000);
        EXPECT_STREQ(CKELMMLString::ConvertStringMills(buffer, c.ms), c.seconds);
        EXPECT_EQ(CKELMMLString::ConvertTimeString(buffer), c.ms);
    }
}

TEST(CKELMMLStringTest, SystemDateIsTodayInUtc)
{
    const auto utcDate = [] {
        const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
        char text[16];
        std::snprintf(text, sizeof text, "%d-%02u-%02u", static_cast<int>(day.year()),
                      static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
        return std::string(text);
    };
    const std::string before = utcDate();
    char buffer[16];
    const std::string got = CKELMMLString::GetSystemtimeString(buffer);
    const std::string after = utcDate();
    EXPECT_TRUE(got == before || got == after) << got;  // the day may turn during the call
}

TEST(CKELMMLStringTest, PathSplitting)
{
    struct Case {
        const char* path;
        const char* dir;
        const char* name;
        const char* ext;
    };
    const Case cases[] = {
        {"/home/book/ncc.html", "/home/book/", "ncc", ".html"},
        {"/a/b.c/ncc", "/a/b.c/", "ncc", ""},
        {"ncc.html", "", "ncc", ".html"},
        {"sub\\part.smil", "sub\\", "part", ".smil"},
        {"/", "/", "", ""},
        {"a.b.c", "", "a.b", ".c"},
        {"../up/x.mp3", "../up/", "x", ".mp3"},
        {"C:\\book\\ncc.html", "C:\\book\\", "ncc", ".html"},  // no drive letters here
        // CP932 表 (95 5C) and ソ (83 5C): their 5C trail bytes are no separators.
        {"/\x95\x5C" "\\\x83\x5C" ".wav", "/\x95\x5C" "\\", "\x83\x5C", ".wav"},
    };
    for (const Case& c : cases) {
        const std::string path = c.path;
        SCOPED_TRACE(path);
        const KELMMLPATHPARTS parts = CKELMMLString::SplitPath(path);
        EXPECT_EQ(parts.drive, "");
        EXPECT_EQ(parts.dir, c.dir);
        EXPECT_EQ(parts.name, c.name);
        EXPECT_EQ(parts.ext, c.ext);
    }
}

TEST(CKELMMLStringTest, FullPathsOnLinux)
{
    struct Case {
        const char* path;
        const char* root;
        const char* current;
        int result;
        const char* out;
    };
    const Case cases[] = {
        {"/abs/ncc.html", "", "/home/book/", 1, "/abs/ncc.html"},
        {"  /abs/x.smil", "", "/home/book/", 1, "/abs/x.smil"},
        {"ncc.html", "", "/home/book/", 1, "/home/book/ncc.html"},
        {"ncc.html", "", "/home/book", 1, "/home/book/ncc.html"},
        {"./a/b.smil", "", "/home/book/", 1, "/home/book/a/b.smil"},
        {"../other/ncc.html", "", "/home/book/", 1, "/home/other/ncc.html"},
        {"..\\other\\ncc.html", "", "\\home\\book\\", 1, "/home/other/ncc.html"},
        {"../../../../x.mp3", "", "/home/book/", 1, "/x.mp3"},
        {"a/./../b/c.wav", "", "/r/", 1, "/r/b/c.wav"},
        {"..", "", "/home/book/", 1, "/home/"},
        {"sub/", "", "/home/", 1, "/home/sub/"},
        {"x.wav", "/mnt", "/disc/", 1, "/mnt/disc/x.wav"},
        {"../../y.wav", "/mnt", "/disc/a/", 1, "/mnt/y.wav"},
        {"ab\x95\x5C" "/\x83\x5C" ".wav", "", "/home/", 1, "/home/ab\x95\x5C" "/\x83\x5C" ".wav"},
        {"\x95\x5C" "\\x.wav", "", "/home/", 1, "/home/\x95\x5C" "/x.wav"},
        {"", "", "/home/", 0, ""},
        {"   ", "", "/home/", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        char out[MAX_PATH] = "garbage";
        EXPECT_EQ(CKELMMLString::ConvertFullPath(c.path, out, c.root, c.current), c.result);
        EXPECT_STREQ(out, c.out);
    }
    // A result that a MAX_PATH buffer cannot hold is refused, not written past the end.
    const std::string longName(300, 'n');
    char out[MAX_PATH];
    EXPECT_EQ(CKELMMLString::ConvertFullPath(longName.c_str(), out, "", "/home/"), 0);
    EXPECT_STREQ(out, "");
}

TEST(CKELMMLStringTest, TrimsAndNccPaths)
{
    struct Case {
        const char* text;
        const char* characters;
        const char* trimmedPath;
        const char* trimmedText;
    };
    const Case cases[] = {
        {"/ book. / sub /ncc.html .", " .", "/book/sub/ncc.html", "/ book. / sub /ncc.html"},
        {"rel/ a /x.smil", " ", "rel/a/x.smil", "rel/ a /x.smil"},
        {"/", " .", "/", "/"},
        {" . ", " .", "", ""},
        {"\\dir\\file.wav ", " ", "/dir/file.wav", "\\dir\\file.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char path[MAX_PATH];
        std::strcpy(path, c.text);
        EXPECT_STREQ(CKELMMLString::TrimPath(path, c.characters), c.trimmedPath);
        std::strcpy(path, c.text);
        EXPECT_STREQ(CKELMMLString::TrimChar(path, c.characters), c.trimmedText);
    }
    // Only whole characters are trimmed: the 5C trail byte of 表 is not a "\".
    std::string text = IconvToCp932("\\表\\");
    text.resize(text.size() - 1);  // 5C 95 5C: a "\" and then 表
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    EXPECT_EQ(std::string(CKELMMLString::TrimChar(buffer.data(), '\\')), IconvToCp932("表"));

    char ncc[] = "../book/ncc.html";
    EXPECT_STREQ(CKELMMLString::ModifyNccPath(ncc), "book/ncc.html");
    char dotted[] = "././/x.smil";
    EXPECT_STREQ(CKELMMLString::ModifyNccPath(dotted), "x.smil");
}

TEST(CKELMMLStringTest, ReplaceKeepsTrailBytesOfDoubleByteCharacters)
{
    if (!HaveProgram("iconv")) GTEST_SKIP() << "iconv is not installed";
    // 書 ends in 91, a lead-range byte; 表 ソ 能 十 end in 5C, the code of "\".
    const std::string utf8 = "C:\\文書\\表示\\ソフト\\能力\\十分\\ヂ.txt";
    const std::string cp932 = IconvToCp932(utf8);
    ASSERT_FALSE(cp932.empty());

    std::vector<char> text(cp932.begin(), cp932.end());
    text.resize(cp932.size() * 2 + 1, '\0');
    EXPECT_EQ(CKELMMLString::Replace(text.data(), "\\", "/"), 6);
    EXPECT_EQ(IconvToUtf8(text.data()), "C:/文書/表示/ソフト/能力/十分/ヂ.txt");

    std::vector<char> chars(cp932.begin(), cp932.end());
    chars.push_back('\0');
    CKELMMLString::Replace(chars.data(), '\\', '/');
    EXPECT_EQ(IconvToUtf8(chars.data()), "C:/文書/表示/ソフト/能力/十分/ヂ.txt");

    // Case folding touches single-byte letters only: ヂ is 83 61, and 61 is "a".
    std::vector<char> folded(cp932.begin(), cp932.end());
    folded.resize(cp932.size() * 2 + 1, '\0');
    EXPECT_EQ(CKELMMLString::Replace(folded.data(), "A", "#"), 0);
    EXPECT_EQ(CKELMMLString::Replace(folded.data(), ".TXT", ".wav"), 1);
    EXPECT_EQ(IconvToUtf8(folded.data()), "C:\\文書\\表示\\ソフト\\能力\\十分\\ヂ.wav");

    // A double-byte find text matches whole characters.
    std::vector<char> kanji(cp932.begin(), cp932.end());
    kanji.resize(cp932.size() * 2 + 1, '\0');
    EXPECT_EQ(CKELMMLString::Replace(kanji.data(), IconvToCp932("表示").c_str(), IconvToCp932("一覧").c_str()), 1);
    EXPECT_EQ(IconvToUtf8(kanji.data()), "C:\\文書\\一覧\\ソフト\\能力\\十分\\ヂ.txt");
}

TEST(CKELMMLStringTest, ReplaceGrowsTextAndNeverRescansReplacements)
{
    char text[64] = "a&b<c&&";
    EXPECT_EQ(CKELMMLString::Replace(text, "&", "&amp;"), 3);
    EXPECT_EQ(CKELMMLString::Replace(text, "<", "&lt;"), 1);
    EXPECT_STREQ(text, "a&amp;b&lt;c&amp;&amp;");
    EXPECT_EQ(CKELMMLString::Replace(text, "", "x"), 0);
    EXPECT_EQ(CKELMMLString::Replace(text, nullptr, "x"), 0);
    EXPECT_EQ(CKELMMLString::Replace(text, "AMP;", nullptr), 3);
    EXPECT_STREQ(text, "a&b&lt;c&&");
}

TEST(CKELMMLStringTest, ReplaceOnManyThreadsAtOnce)
{
    // Export, import and the book-information worker replace at the same time.
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            const std::string input = std::string(t + 1, 'x') + "\\dir" + std::to_string(t) + "\\file";
            const std::string expected = std::string(t + 1, 'x') + "/dir" + std::to_string(t) + "/file";
            for (int i = 0; i < 500; ++i) {
                char text[64];
                std::strcpy(text, input.c_str());
                if (CKELMMLString::Replace(text, "\\", "/") != 2 || expected != text) ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(CKELMMLStringTest, TextBufferOnlyGrows)
{
    CKELMMLTextBufter buffer;
    EXPECT_EQ(buffer.GetBuffer(0), nullptr);
    LPSTR first = buffer.GetBuffer(100);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(buffer.GetBuffer(50), first);
    EXPECT_EQ(buffer.GetSize(), 100);
    ASSERT_NE(buffer.GetBuffer(200), nullptr);
    EXPECT_EQ(buffer.GetSize(), 200);
}

}  // namespace
