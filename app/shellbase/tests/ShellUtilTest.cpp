// Path and text functions over CP932 text whose trail bytes look like separators, split
// results judged by Python's cp932 codec, disk and file checks on the platform's seams, the
// version texts of the test program (version 1.2.3.4, a 40-byte title), and the stopwatch on
// the fake clock across a time-zone switch.
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shellbase/CStopwatch.h"
#include "app/shellbase/ShellUtil.h"
#include "platform/Clock.h"
#include "platform/WinFile.h"
#include "platform/testing/TestSupport.h"

namespace {

using kelm::testing::TempDir;

const std::string kHyo = "\x95\x5C";    // 表: its trail byte is "\"
const std::string kSo = "\x83\x5C";     // ソ: likewise
const std::string kBar = "\x81\x7C";    // a pair whose trail byte is "|"

// Runs SplitString and copies the fields by length into plain strings that compare byte for byte.
// The returned count is checked here, so each case of both tests covers it. EXPECT is used because
// gtest's ASSERT macros need a function returning void.
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<CString> fields;
    const int count = SplitString(text.c_str(), fields, separator);
    std::vector<std::string> out;
    for (const CString& field : fields) out.emplace_back(static_cast<LPCSTR>(field), field.GetLength());
    EXPECT_EQ(count, static_cast<int>(out.size()));
    return out;
}

TEST(SplitStringTest, FieldsAtRunsQuotesAndNeverInsideACharacter)
{
    using Fields = std::vector<std::string>;
    struct Case {
        const char* what;
        std::string text;
        char separator;
        Fields fields;
    };
    // Runs of separators make no empty fields; only a quoted "" does. In the first backslash case
    // the bytes are 95 5C, 5C, 83 5C, 5C, 78: each lead byte takes the 5C after it along, so only
    // the third and sixth bytes separate, leaving two characters and "x".
    const Case cases[] = {
        {"plain", "a,b,c", ',', {"a", "b", "c"}},
        {"runs and ends of separators", ",,a,,,b,", ',', {"a", "b"}},
        {"empty text", "", ',', {}},
        {"only separators", "   ", ' ', {}},
        {"quoted field keeps its separators", "x \"a b\" y", ' ', {"x", "a b", "y"}},
        {"empty quotes are a field", "\"\" z", ' ', {"", "z"}},
        {"text after a closing quote starts a field", "\"ab\"cd e", ' ', {"ab", "cd", "e"}},
        {"unclosed quote runs to the end", "a \"b c", ' ', {"a", "b c"}},
        {"trail byte | is no separator", "A" + kBar + "B|C", '|', {"A" + kBar + "B", "C"}},
        {"trail byte \\ is no separator", kHyo + "\\" + kSo + "\\x", '\\', {kHyo, kSo, "x"}},
        {"separator right after a pair", kHyo + kHyo + "\\\\", '\\', {kHyo + kHyo}},
        {"quote inside a pair's text", "\"" + kHyo + " " + kSo + "\"", ' ', {kHyo + " " + kSo}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Split(c.text, c.separator), c.fields);
    }
}

// Splits 200 generated texts, writes texts and results to two files, and lets the script compare
// them with its own splitting. Quotes are never generated; the table test above covers those.
TEST(SplitStringTest, GeneratedCp932TextsSplitAsPythonsCodecSplitsThem)
{
    if (!kelm::testing::HaveProgram("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
    // Random texts of ASCII letters, separators and double-byte characters whose trail
    // bytes are often "\" (0x5C) or "|" (0x7C).
    std::mt19937 random(1234);
    // Five of the seven pairs end in a separator byte; 82 A0 and 88 9F do not, and serve as
    // ordinary characters.
    const std::string pairs[] = {kHyo, kSo, kBar, "\x82\xA0", "\x88\x9F", "\x83\x7C", "\xE0\x5C"};
    const char separators[] = {'\\', '|', ' '};
    TempDir folder;
    std::string cases, results;
    for (int n = 0; n < 200; ++n) {
        // The separators take turns, so of the 200 texts the backslash and the bar get 67 each and
        // the space 66.
        const char separator = separators[n % 3];
        std::string text;
        // Counts pieces, not bytes: 0 to 23 of them, where a pair adds two bytes. Zero gives the
        // empty text.
        const int length = static_cast<int>(random() % 24);
        for (int i = 0; i < length; ++i) {
            // Four picks in ten add a pair, three a separator and three a letter, so runs of
            // separators and separators next to pairs come up often.
            const int pick = static_cast<int>(random() % 10);
            if (pick < 4) text += pairs[random() % std::size(pairs)];
            else if (pick < 7) text += separator;
            else text += static_cast<char>('a' + random() % 26);
        }
        // One line per case, its first byte the separator. No piece contains a line feed or a tab,
        // so both can serve as marks in the files.
        cases += std::string(1, separator) + text + "\n";
        // A tab follows each field, the last one too, and a text without fields still gets its
        // empty line. Line n of the results thus belongs to line n of the cases.
        for (const std::string& field : Split(text, separator)) results += field + '\t';
        results += "\n";
    }
    kelm::testing::WriteFileBytes(folder.File("cases.bin"), cases);
    kelm::testing::WriteFileBytes(folder.File("results.bin"), results);
    const auto run = kelm::testing::RunCommand("/usr/bin/python3 " +
                                               kelm::testing::ShellQuote(std::string(KELM_TEST_DATA) + "/judge_split.py") +
                                               " " + kelm::testing::ShellQuote(folder.Path()));
    EXPECT_EQ(run.exitCode, 0) << run.output;
}

TEST(PathTextTest, CutAndReplaceWalkCharacters)
{
    struct Cut {
        std::string path;
        char separator;
        std::string result;
    };
    // The cut keeps the separator before the removed element and does not count one at the very
    // end as starting an element. With no earlier separator nothing is left. The two pairs in the
    // fifth row contain 5C twice, but only as trail bytes, so that path too becomes empty.
    const Cut cuts[] = {
        {"C:\\books\\one\\", '\\', "C:\\books\\"},
        {"C:\\books\\one", '\\', "C:\\books\\"},
        {"/data/" + kHyo + "/" + kSo, '/', "/data/" + kHyo + "/"},
        {"a\\" + kHyo + kSo, '\\', "a\\"},
        {kHyo + kSo, '\\', ""},
        {"name", '\\', ""},
        {"\\", '\\', ""},
    };
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.path);
        CString path(c.path);
        CutLastPathElement(path, c.separator);
        EXPECT_EQ(std::string(path), c.result);
    }

    CString path(std::string("C:\\") + kHyo + "\\" + kSo + "\\a.wav");
    // The result is a success flag and not a count: three separators are replaced here.
    EXPECT_EQ(ReplacePathChar(path, '\\', '/'), 1);
    EXPECT_EQ(std::string(path), "C:/" + kHyo + "/" + kSo + "/a.wav") << "trail bytes untouched";

    // Both sides of the length limit: 260 bytes are converted, while 261 are refused and the text
    // stays as it was.
    const std::string longest(260, 'a'), tooLong(261, 'a');
    CString atLimit(longest + "");
    EXPECT_EQ(ReplacePathChar(atLimit, 'a', 'b'), 1);
    EXPECT_EQ(std::string(atLimit), std::string(260, 'b'));
    CString over(tooLong);
    EXPECT_EQ(ReplacePathChar(over, 'a', 'b'), 0);
    EXPECT_EQ(std::string(over), tooLong);
}

TEST(DiskAndFileTest, FreeSpaceSizesUseAndFolders)
{
    TempDir folder;
    struct Space {
        ULONGLONG bytes;
        int full;
    };
    // The limit itself still counts as full: 11 * 1024 * 1024 = 11534336 bytes gives 1, and one
    // byte more gives 0.
    for (const Space s : {Space{0, 1}, Space{11 * 1024 * 1024, 1}, Space{11 * 1024 * 1024 + 1, 0}}) {
        SCOPED_TRACE(s.bytes);
        kelm::platform::ScopedFreeSpace space(folder.Path().c_str(), s.bytes);
        EXPECT_EQ(IsDiskFull(folder.Path().c_str()), s.full);
        ULONGLONG free = 0;
        EXPECT_TRUE(GetDiskFreeBytes(folder.Path().c_str(), &free));
        EXPECT_EQ(free, s.bytes);
    }
    ULONGLONG free = 0;
    EXPECT_FALSE(GetDiskFreeBytes(folder.File("missing").c_str(), &free));
    EXPECT_EQ(IsDiskFull(folder.File("missing").c_str()), 1) << "a disk that cannot be asked is no place to record";

    kelm::testing::WriteFileBytes(folder.File("a.wav"), std::string(1234, 'x'));
    ULONGLONG size = 0;
    EXPECT_TRUE(GetFileSize64(folder.File("a.wav").c_str(), &size));
    EXPECT_EQ(size, 1234u);
    // The name may be a pattern; a.wav is the one file here that it matches.
    EXPECT_TRUE(GetFileSize64(folder.File("*.wav").c_str(), &size));
    EXPECT_FALSE(GetFileSize64(folder.File("b.wav").c_str(), &size));

    EXPECT_EQ(IsFileInUse(folder.File("a.wav").c_str()), 0);
    EXPECT_EQ(IsFileInUse(folder.File("b.wav").c_str()), 0);
    {
        // The handle lets others read, yet the file counts as in use until the block ends and
        // closes it.
        kelm::platform::ScopedHandle<CloseHandle> open(CreateFileA(folder.File("a.wav").c_str(), GENERIC_READ,
                                                                   FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_EQ(IsFileInUse(folder.File("a.wav").c_str()), 1);
    }
    EXPECT_EQ(IsFileInUse(folder.File("a.wav").c_str()), 0);

    // Several missing levels at once, a separator at the end, and a folder name whose trail byte
    // must not be taken for another level.
    const std::string deep = folder.Path() + "\\one\\" + kHyo + "\\three\\";
    EXPECT_TRUE(CreateFolderPath(deep.c_str()));
    EXPECT_EQ(GetFileAttributesA((folder.Path() + "/one/" + kHyo + "/three").c_str()), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(CreateFolderPath(deep.c_str())) << "a path that exists already";
    EXPECT_FALSE(CreateFolderPath(folder.File("a.wav/sub").c_str())) << "a file in the way";
}

TEST(VersionTextTest, VersionAndTitleOfTheProgram)
{
    // The first number stays as it is and the other three are padded to two digits.
    EXPECT_EQ(std::string(GetFileVersionText()), "1.02.03.04");
    // The 26 capitals and "abcde" make 31 bytes. A double-byte character would need bytes 32 and
    // 33, so it is dropped whole instead of leaving its lead byte behind.
    EXPECT_EQ(std::string(GetAppTitleVersion()), "ABCDEFGHIJKLMNOPQRSTUVWXYZabcde 1.02.03.04")
        << "the title cut to 32 bytes before the pair across byte 32";
}

TEST(StopwatchTest, CountsTickTimeAcrossStopsAndIsDeafToTheTimeZone)
{
    kelm::platform::FakeClock clock(50'000);
    CStopwatch never;
    // The clock already stands at 50000, so a stopwatch that was never started must not count from
    // tick zero.
    EXPECT_EQ(never.Elapsed(), 0u);
    never.Stop();
    EXPECT_EQ(never.Elapsed(), 0u);

    CStopwatch watch;
    watch.Start();
    clock.Advance(1500);
    {
        kelm::testing::ScopedTimeZone zone("Asia/Tokyo");
        EXPECT_EQ(watch.Elapsed(), 1500u);
        // Added while the watch runs, giving 1500 + 250 = 1750 at the stop below, with a zone
        // change on either side.
        clock.Advance(250);
    }
    kelm::testing::ScopedTimeZone zone("America/New_York");
    watch.Stop();
    clock.Advance(10'000);
    EXPECT_EQ(watch.Elapsed(), 1750u) << "stopped time does not count";
    // Resume goes on from the 1750 already counted: 250 more make 2000, and the 10000 spent
    // stopped stay out. Start, further down, drops the sum even though the watch is running.
    watch.Resume();
    clock.Advance(250);
    EXPECT_EQ(watch.Elapsed(), 2000u);
    watch.Start();
    EXPECT_EQ(watch.Elapsed(), 0u);
}

}  // namespace
