// User dictionaries as text and back, through `quodict totext`/`fromtext` and the two
// functions they run: round trips judged by cmp-equal files and iconv, texts out of order
// and with repeated headwords, the line limits, refused entries named by their line, the
// block limit, the progress told, and a writer killed at seeded moments.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/testing/ChildProcess.h"
#include "platform/testing/TestSupport.h"
#include "speech/textanalysis/DictBuilder.h"
#include "speech/textanalysis/DictFile.h"
#include "speech/textanalysis/DictText.h"
#include "speech/textanalysis/tests/DictStoreFixture.h"

namespace kelm::speech::dicttest {
namespace {

using kelm::testing::ReadFileBytes;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;
using kelm::testing::WriteFileBytes;

// RunCommand takes a shell command line, so the arguments are joined as text and each path in them
// has to go through ShellQuote.
kelm::testing::CommandResult Quodict(const std::string& arguments) { return RunCommand(std::string(KELM_QUODICT) + " " + arguments); }

/// A UTF-8 TSV whose user dictionary fills `blocks` blocks or so.
std::string GeneratedTsv(int blocks)
{
    std::string tsv;
    // Counting from 100000 keeps six digits in each number, so the headwords come out in sorted
    // order: 200 blocks give 6,800 lines, 100000 to 106799.
    for (int i = 0; i < blocks * 34; ++i) tsv += "単語" + std::to_string(100000 + i) + "\t`0" + std::string(25, 'a') + "\n";
    // Half-width katakana in UTF-8 for the readings.
    std::string out;
    // Each a of the readings becomes ｱ. This works byte by byte because the UTF-8 bytes of 単語 are
    // above 0x7F and the other characters of a line are not a. The 25 characters are 75 bytes here
    // and 25 in CP932.
    for (const char c : tsv) out += c == 'a' ? std::string("ｱ") : std::string(1, c);
    return out;
}

/// The header, the second line and `lines`, as a dictionary text.
std::string TextOf(const std::vector<std::string>& lines)
{
    std::string text = std::string(kDictTextHeader) + "\n" + kDictTextSecondLine + "\n";
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

class DictTextTest : public ::testing::Test {
protected:
    std::string File(const std::string& name) { return m_folder.File(name); }
    kelm::testing::TempDir m_folder;
};

TEST_F(DictTextTest, BuiltDictionariesGoToTextAndBackUnchanged)
{
    WriteFileBytes(File("generated.tsv"), GeneratedTsv(200));
    for (const std::string& tsv : {std::string(KELM_TESTDATA_DIR) + "/words.tsv", std::string(KELM_TESTDATA_DIR) + "/kigou.tsv",
                                  File("generated.tsv")}) {
        SCOPED_TRACE(tsv);
        const std::string dict = File("ORIGINAL.DIC");
        const std::string text = File("words.txt");
        const std::string back = File("BACK.DIC");
        ASSERT_EQ(Quodict("build --user " + ShellQuote(tsv) + " " + ShellQuote(dict)).exitCode, 0);
        const auto toText = Quodict("totext " + ShellQuote(dict) + " " + ShellQuote(text));
        ASSERT_EQ(toText.exitCode, 0) << toText.output;
        const auto fromText = Quodict("fromtext " + ShellQuote(text) + " " + ShellQuote(back));
        ASSERT_EQ(fromText.exitCode, 0) << fromText.output;
        // Byte for byte the same, so the text has lost neither a word nor the order, and fromtext
        // lays out the blocks as build does.
        EXPECT_EQ(RunCommand("cmp " + ShellQuote(dict) + " " + ShellQuote(back)).exitCode, 0);
        // Turning the text to UTF-8 and back has to give the same bytes. A sequence that iconv
        // does not take cuts the stream short, which cmp, whose exit code is the pipeline's, then
        // reports.
        const auto iconv = RunCommand("iconv -f CP932 -t UTF-8 " + ShellQuote(text) + " | iconv -f UTF-8 -t CP932 | cmp - " +
                                      ShellQuote(text));
        EXPECT_EQ(iconv.exitCode, 0) << iconv.output;
        std::ifstream lines(text);
        std::string first;
        std::string second;
        std::getline(lines, first);
        std::getline(lines, second);
        EXPECT_EQ(first, kDictTextHeader);
        EXPECT_EQ(second, Sjis("; 上の行は必ずなければなりません。"));
        // The second argument asks for a dictionary when true and for a text when false. The
        // answer is 2 for a file of that kind, 1 for a file of the other and 0, below, for one
        // that does not exist.
        EXPECT_EQ(CheckDictTextFile(text.c_str(), false), 2);
        EXPECT_EQ(CheckDictTextFile(dict.c_str(), true), 2);
        EXPECT_EQ(CheckDictTextFile(text.c_str(), true), 1);
        EXPECT_EQ(CheckDictTextFile(dict.c_str(), false), 1);
    }
    EXPECT_EQ(CheckDictTextFile(File("absent.txt").c_str(), false), 0);
}

TEST_F(DictTextTest, ShuffledLinesAndARepeatedHeadwordMakeASortedDictionary)
{
    std::vector<std::string> lines;
    for (int i = 0; i < 300; ++i) lines.push_back(Sjis("語") + std::to_string(1000 + i) + " " + Sjis("`0ｺﾞ"));
    std::mt19937 seeded(172);
    std::shuffle(lines.begin(), lines.end(), seeded);
    lines.insert(lines.begin() + 50, Sjis("語1100 `1ｶﾀﾘ"));  // before its first line, so its reading comes first
    lines.push_back(Sjis("語1100 `0ｺﾞ"));                      // repeated: the same reading once
    lines.push_back("; a comment");
    lines.push_back("");
    lines.push_back(Sjis("単独"));  // no entry: skipped
    WriteFileBytes(File("words.txt"), TextOf(lines));
    ASSERT_EQ(Quodict("fromtext " + ShellQuote(File("words.txt")) + " " + ShellQuote(File("W.DIC"))).exitCode, 0);
    const auto check = Quodict("check " + ShellQuote(File("W.DIC")));
    EXPECT_EQ(check.exitCode, 0) << check.output;
    for (int i = 0; i < 300; ++i) {
        const auto lookup = Quodict("lookup " + ShellQuote(File("W.DIC")) + " " + ShellQuote("語" + std::to_string(1000 + i)));
        ASSERT_EQ(lookup.exitCode, 0) << i;
        // i = 100 is 語1100. Its lines merge into one entry in text order, so `1ｶﾀﾘ from the line
        // put in at 50 stands before `0ｺﾞ, with a bar between them.
        if (i == 100) {
            EXPECT_NE(lookup.output.find("`1ｶﾀﾘ|`0ｺﾞ"), std::string::npos) << lookup.output;
        }
    }
}

TEST_F(DictTextTest, LinesAreReadWholeAndARefusedLineIsNamed)
{
    const std::string longReading(1996, '\xB1');
    const std::string twoThousand = "L " + std::string("`0") + longReading;  // 2,000 bytes
    ASSERT_EQ(twoThousand.size(), 2000u);
    const std::string old = "old dictionary";
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        int result;
        std::string why;  // what the reason holds
    };
    // Of two separators in a row the first ends the headword and the second begins the entry,
    // which is what gets those two cases refused. The longer line is 4 + 2096 = 2,100 bytes,
    // against the 2,000 that still pass.
    const Case cases[] = {
        {"a 2,000-byte line", {"A `0\xB1", twoThousand}, kDictTextDone, ""},
        {"a 2,100-byte line", {"A `0\xB1", "L `0" + std::string(2096, '\xB1')}, kDictTextRefused, "line 4: longer than"},
        {"an entry beginning with a space", {"A `0\xB1", "B  `0\xB2"}, kDictTextRefused, "line 4:"},
        {"an entry beginning with a tab", {"A\t\t`0\xB2"}, kDictTextRefused, "line 3:"},
        {"a reading in UTF-8", {"A `0" + std::string("ｱ")}, kDictTextRefused, "line 3:"},
        {"CR LF line ends", {"A `0\xB1\r", "B `0\xB2\r"}, kDictTextDone, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written again for each case, because a case that succeeds replaces it and the next one
        // may have to find it untouched.
        WriteFileBytes(File("VC2.DIC"), old);
        WriteFileBytes(File("words.txt"), TextOf(c.lines));
        std::string why;
        EXPECT_EQ(TextToDict(File("words.txt").c_str(), File("VC2.DIC").c_str(), {}, &why), c.result);
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        if (c.result != kDictTextDone) {
            EXPECT_TRUE(ReadFileBytes(File("VC2.DIC")) == old);
            continue;
        }
        EXPECT_EQ(FileFaults(File("VC2.DIC"), DictKind::User), std::vector<std::string>{});
        const std::string bytes = ReadFileBytes(File("VC2.DIC"));
        // The span owns nothing, so bytes has to outlive image.
        DictImage image(std::span<const BYTE>(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size()), DictKind::User);
        // In the CR LF case this also shows that the carriage return does not end up in the entry.
        EXPECT_EQ(image.Lookup("A").value().entry, "`0\xB1");
        if (c.lines.size() > 1 && c.lines[1] == twoThousand) {
            EXPECT_EQ(image.Lookup("L").value().entry, "`0" + longReading);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(File("VC2.DIC.$$$")));
}

TEST_F(DictTextTest, AFileWithoutTheHeaderIsRefusedAndAHeaderAloneIsAnEmptyDictionary)
{
    WriteFileBytes(File("plain.txt"), "A `0\xB1\n");
    EXPECT_EQ(CheckDictTextFile(File("plain.txt").c_str(), false), 1);
    // A text without the header counts as unreadable, not as refused, and the target is not
    // created.
    EXPECT_EQ(TextToDict(File("plain.txt").c_str(), File("X.DIC").c_str()), kDictTextCannotRead);
    EXPECT_FALSE(std::filesystem::exists(File("X.DIC")));

    // The second line is left out here: the header alone is enough for reading.
    WriteFileBytes(File("empty.txt"), std::string(kDictTextHeader) + "\n");
    ASSERT_EQ(TextToDict(File("empty.txt").c_str(), File("EMPTY.DIC").c_str()), kDictTextDone);
    ASSERT_TRUE(CreateEmptyUserDict(File("NEW.DIC").c_str()));
    EXPECT_TRUE(ReadFileBytes(File("EMPTY.DIC")) == ReadFileBytes(File("NEW.DIC")));
}

TEST_F(DictTextTest, ATargetThatCannotBeWrittenFailsAndLeavesNothing)
{
    WriteFileBytes(File("words.txt"), TextOf({"A `0\xB1"}));
    std::filesystem::create_directory(File("FOLDER.DIC"));  // a move cannot replace a folder
    // The two targets fail at different steps: in the absent folder no file can be made at all,
    // while for FOLDER.DIC it is the move that fails, after the .$$$ file was written, which then
    // has to be removed.
    for (const std::string& target : {File("absent/VC2.DIC"), File("FOLDER.DIC")}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(TextToDict(File("words.txt").c_str(), target.c_str()), kDictTextCannotWrite);
        EXPECT_FALSE(std::filesystem::exists(target + ".$$$"));
    }
    EXPECT_TRUE(std::filesystem::is_directory(File("FOLDER.DIC")));
    EXPECT_EQ(DictToText(File("absent.DIC").c_str(), File("out.txt").c_str()), kDictTextCannotRead);
    EXPECT_EQ(DictToText(File("words.txt").c_str(), File("out.txt").c_str()), kDictTextCannotRead);  // no dictionary
    EXPECT_FALSE(std::filesystem::exists(File("out.txt")));
}

TEST_F(DictTextTest, MoreBlocksThanTheIndexHoldsLeaveTheOldDictionary)
{
    std::vector<std::string> lines;
    // These are 14,460 lines. At the 34 lines a block that GeneratedTsv reckons with they need
    // about 425 blocks, well over 241.
    for (int i = 0; i < 241 * 60; ++i) lines.push_back(Sjis("単語") + std::to_string(100000 + i) + " `0" + std::string(25, '\xB1'));
    WriteFileBytes(File("many.txt"), TextOf(lines));
    WriteFileBytes(File("VC2.DIC"), "old");
    std::string why;
    EXPECT_EQ(TextToDict(File("many.txt").c_str(), File("VC2.DIC").c_str(), {}, &why), kDictTextRefused);
    EXPECT_FALSE(why.empty());
    EXPECT_TRUE(ReadFileBytes(File("VC2.DIC")) == "old");  // a diff of megabytes helps nobody
}

TEST_F(DictTextTest, ProgressIsToldPerBlockAndPerLine)
{
    std::vector<BYTE> image = UserImageOfBlocks({{{"A", "`0\xB1"}}, {{"B", "`0\xB2"}}, {{"C", "`0\xB3"}}});
    WriteFileBytes(File("THREE.DIC"), std::string(image.begin(), image.end()));
    std::vector<int> told;
    ASSERT_EQ(DictToText(File("THREE.DIC").c_str(), File("three.txt").c_str(), [&](int percent) { told.push_back(percent); }),
              kDictTextDone);
    // One call before each block and one at the end, rounded down: one block of three done gives
    // 33, two give 66.
    EXPECT_EQ(told, (std::vector<int>{0, 33, 66, 100}));
    told.clear();
    ASSERT_EQ(TextToDict(File("three.txt").c_str(), File("BACK.DIC").c_str(), [&](int percent) { told.push_back(percent); }),
              kDictTextDone);
    // The five are the header, the second line and the three words. Only the two ends and the
    // rising order are checked below, not the values between.
    ASSERT_EQ(told.size(), 6u);  // five lines, then the end
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
    EXPECT_EQ(told.front(), 0);
    EXPECT_EQ(told.back(), 100);
}

// A writer killed at any moment leaves the target the old file or the new one, whole.
TEST_F(DictTextTest, AWriterKilledAtSeededMomentsLeavesTheOldOrTheNewFile)
{
    WriteFileBytes(File("generated.tsv"), GeneratedTsv(150));
    ASSERT_EQ(Quodict("build --user " + ShellQuote(File("generated.tsv")) + " " + ShellQuote(File("NEW.DIC"))).exitCode, 0);
    ASSERT_EQ(Quodict("totext " + ShellQuote(File("NEW.DIC")) + " " + ShellQuote(File("new.txt"))).exitCode, 0);
    // The old file is a real dictionary, so that the fault check after the kill holds whichever of
    // the two files is left.
    const std::vector<BYTE> oldImage = BuildImage(DictKind::User, false, {{"OLD", "`0\xB1"}});
    const std::string old(oldImage.begin(), oldImage.end());
    const std::string fresh = ReadFileBytes(File("NEW.DIC"));
    std::mt19937 seeded(1721);
    for (int round = 0; round < 8; ++round) {
        WriteFileBytes(File("VC2.DIC"), old);
        // No percentage goes past 100, so 101 is not met in the callback and the child sends after
        // TextToDict returns; the kill then finds the finished file.
        const int stopAt = std::uniform_int_distribution<int>(0, 101)(seeded);  // 101: after the end
        kelm::testing::ChildProcess child([&](kelm::testing::ChildChannel& parent) {
            // The parent kills as soon as it hears, while this process goes on: the kill lands
            // in the reading, the writing or the move, wherever the child has got to.
            bool told = false;
            const int result = TextToDict(File("new.txt").c_str(), File("VC2.DIC").c_str(), [&](int percent) {
                if (!told && percent >= stopAt) {
                    told = true;
                    parent.Send("now");
                }
            });
            if (!told) parent.Send("now");
            // Waiting keeps the child alive until the kill, also when the work is already done.
            parent.ReadLine();  // until killed
            return result;
        });
        ASSERT_TRUE(child.Started());
        ASSERT_EQ(child.Channel().ReadLine(), "now");
        child.Kill();
        const std::string after = ReadFileBytes(File("VC2.DIC"));
        SCOPED_TRACE(stopAt);
        // A file written in place could be cut off by the kill and match neither; this holds only
        // if the new file is made under another name and moved in as a whole.
        EXPECT_TRUE(after == old || after == fresh);
        EXPECT_EQ(FileFaults(File("VC2.DIC"), DictKind::User), std::vector<std::string>{});
        // A killed writer cannot clean up, so its .$$$ file may still lie there and is removed for
        // the next round; remove does not fail when there is none.
        std::filesystem::remove(File("VC2.DIC.$$$"));
    }
}

}  // namespace
}  // namespace kelm::speech::dicttest
