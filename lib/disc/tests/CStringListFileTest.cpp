// The list file against files the tests read and write byte by byte.
#include "lib/disc/CStringListFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/TestSupport.h"

namespace {

using namespace kelm::disc;
using kelm::testing::ReadFileBytes;
using kelm::testing::WriteFileBytes;

/// Every text of the list by position, "<null>" where GetAt gives none.
std::vector<std::string> Texts(CStringListFile& list)
{
    // Positions start at 1. The null test comes first because a std::string must not be built from
    // a null pointer. GetAt also moves the place ReadNext goes on from, so a test that wants to
    // read from the first entry must do so before it calls this.
    std::vector<std::string> texts;
    for (int i = 1; i <= list.GetCount(); ++i) {
        const char* text = list.GetAt(i);
        texts.push_back(text ? text : "<null>");
    }
    return texts;
}

TEST(CStringListFileTest, EntriesAreALengthAndTheText)
{
    kelm::testing::TempDir dir;
    const std::string path = dir.File("NcwTextFile.ncwt");
    CStringListFile list;
    ASSERT_EQ(list.Open(path.c_str(), 0), kListOk);
    // The lengths sit on both sides of the change of form: 254 is the last that fits the single
    // length byte, 255 the first that needs the long form. 300 is 0x012C and is stored low byte
    // first, as 2C 01; the longest text fills both bytes, FF FF.
    const std::string shortest(254, 'x'), longer(255, 'v'), path300(300, 'p'), longest(kListMaxText, 'w');
    EXPECT_EQ(list.Add("/tmp/a.wav", -1), kListOk);
    EXPECT_EQ(list.Add("", -1), kListOk);  // one 0 byte
    // A length of 3 takes only the first three bytes, while -1 takes the text up to its
    // terminating zero.
    EXPECT_EQ(list.Add("abcdef", 3), kListOk);
    EXPECT_EQ(list.Add(shortest.c_str(), -1), kListOk);
    EXPECT_EQ(list.Add(longer.c_str(), -1), kListOk);
    EXPECT_EQ(list.Add(path300.c_str(), -1), kListOk);
    EXPECT_EQ(list.Add(longest.c_str(), -1), kListOk);
    // Texts of 255 bytes and more: the byte 255, then their length in 16 bits.
    EXPECT_EQ(ReadFileBytes(path), std::string("\x0A/tmp/a.wav") + std::string(1, '\0') + "\x03" "abc" + "\xFE" +
                                       shortest + "\xFF\xFF" + std::string(1, '\0') + longer + "\xFF\x2C\x01" + path300 +
                                       "\xFF\xFF\xFF" + longest);
    // The seven entries take 11 + 1 + 4 + 255 + 258 + 303 + 65538 = 66370 bytes, and the refused
    // adds below must leave that size alone.
    const size_t bytes = ReadFileBytes(path).size();

    // A text the length cannot hold is refused, and nothing is written.
    const std::string tooLong(kListMaxText + 1, 'y');
    EXPECT_EQ(list.Add(tooLong.c_str(), -1), kListTextTooLong);
    // A null text gets the same result code as one that is too long, even with a plausible length.
    EXPECT_EQ(list.Add(nullptr, 4), kListTextTooLong);
    EXPECT_EQ(ReadFileBytes(path).size(), bytes);
    EXPECT_EQ(list.GetCount(), 7);

    EXPECT_EQ(Texts(list), (std::vector<std::string>{"/tmp/a.wav", "", "abc", shortest, longer, path300, longest}));
    EXPECT_EQ(list.GetAt(8), nullptr);  // count + 1
    EXPECT_EQ(list.GetAt(0), nullptr);

    // After GetAt(1), ReadNext walks on from entry 2.
    ASSERT_STREQ(list.GetAt(1), "/tmp/a.wav");
    int length = -1;
    ASSERT_STREQ(list.ReadNext(&length), "");
    EXPECT_EQ(length, 0);
    ASSERT_STREQ(list.ReadNext(&length), "abc");
    EXPECT_EQ(length, 3);
    // Entries 4 and 5 are stepped over here, which also shows that the length pointer may be null;
    // the next read is then entry 6, the 300 bytes.
    ASSERT_NE(list.ReadNext(nullptr), nullptr);
    ASSERT_NE(list.ReadNext(nullptr), nullptr);
    ASSERT_STREQ(list.ReadNext(&length), path300.c_str());
    EXPECT_EQ(length, 300);
    ASSERT_NE(list.ReadNext(nullptr), nullptr);
    EXPECT_EQ(list.ReadNext(&length), nullptr);  // the end

    // Cleared, the list starts again, reading from its first entry.
    EXPECT_EQ(list.Clear(), 1);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(ReadFileBytes(path), "");
    EXPECT_EQ(list.Add("again", -1), kListOk);
    EXPECT_STREQ(list.ReadNext(nullptr), "again");

    list.Close(1);
    EXPECT_FALSE(kelm::testing::RunCommand("test -e " + kelm::testing::ShellQuote(path)).exitCode == 0);
}

TEST(CStringListFileTest, OpeningAnExistingFileAndOpeningTwice)
{
    kelm::testing::TempDir dir;
    const std::string path = dir.File("list");
    const std::string other = dir.File("other");
    // The literals are split because a hex escape takes in every hex digit after it: written as
    // one, "\x02ab" would not be the byte 2 followed by "ab".
    WriteFileBytes(path, std::string("\x02" "ab" "\x01" "c"));

    struct Case {
        const char* what;
        int openExisting;
        std::vector<std::string> texts;
        std::string bytes;
    };
    const Case cases[] = {{"with openExisting: counted", 1, {"ab", "c"}, "\x02" "ab" "\x01" "c"},
                          {"without: emptied", 0, {}, ""}};
    // Both cases use the same file, so their order matters: the first expects the bytes written
    // above, the second empties whatever the first left.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CStringListFile list;
        ASSERT_EQ(list.Open(path.c_str(), c.openExisting), kListOk);
        EXPECT_EQ(Texts(list), c.texts);
        EXPECT_EQ(ReadFileBytes(path), c.bytes);

        // A second Open: the same path with openExisting keeps the list as it is.
        ASSERT_EQ(list.Add("new", -1), kListOk);
        // This is ab, c, new in the first case and only new in the second. The refused calls below
        // must not change it either.
        const std::vector<std::string> before = Texts(list);
        EXPECT_EQ(list.Open(path.c_str(), 1), kListOk);
        EXPECT_EQ(Texts(list), before);
        EXPECT_EQ(list.Open(path.c_str(), 0), kListAlreadyOpen);
        EXPECT_EQ(list.Open(other.c_str(), 1), kListAlreadyOpen);
        EXPECT_EQ(Texts(list), before);
        list.Close(0);
    }

    CStringListFile list;
    EXPECT_EQ(list.Open(dir.File("no/such/folder/list").c_str(), 1), kListCannotOpen);
    // After the failed Open there is no file to write to, and Add reports that through its result.
    EXPECT_EQ(list.Add("x", -1), kListSeekFailed);
}

TEST(CStringListFileTest, IndexRebuiltOverFilesWrittenByteByByte)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> texts;  // "<null>": counted, but not readable
    };
    // In the 256 byte case the length bytes are 00 01, so 0 + 1 * 256. In the cut entry the length
    // byte promises 5 bytes but only 2 follow. Zero bytes are built with std::string(1, '\0')
    // because a literal turned into a string ends at its first zero.
    const Case cases[] = {
        {"empty file", "", {}},
        {"one empty text", std::string(1, '\0'), {""}},
        {"texts of 1 and 254 bytes", "\x01" "a" "\xFE" + std::string(254, 'z'), {"a", std::string(254, 'z')}},
        {"a text of 256 bytes", "\xFF" + std::string(1, '\0') + "\x01" + std::string(256, 'z') + "\x01" "a",
         {std::string(256, 'z'), "a"}},
        {"last entry cut short", "\x01" "a" "\x05" "bc", {"a", "<null>"}},
        {"only a length byte", "\x03", {"<null>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kelm::testing::TempDir dir;
        const std::string path = dir.File("list");
        WriteFileBytes(path, c.bytes);
        CStringListFile list;
        ASSERT_EQ(list.Open(path.c_str(), 1), kListOk);

        // ReadNext reads from the first entry; a cut entry stops it, never as a short text.
        std::vector<std::string> read;
        while (const char* text = list.ReadNext(nullptr)) read.push_back(text);
        // The expected result is the part of the list before the first "<null>": just "a" for the
        // cut entry, nothing for the lone length byte.
        std::vector<std::string> readable;
        for (const std::string& text : c.texts) {
            if (text == "<null>") break;
            readable.push_back(text);
        }
        EXPECT_EQ(read, readable);
        EXPECT_EQ(Texts(list), c.texts);

        // An entry added after a cut one goes where the cut one ends, and reads back.
        ASSERT_EQ(list.Add("added", -1), kListOk);
        EXPECT_STREQ(list.GetAt(list.GetCount()), "added");
        list.Close(0);
    }
}

TEST(CStringListFileTest, OneThreadAddsWhileAnotherReadsInOrder)
{
    kelm::testing::TempDir dir;
    const std::string path = dir.File("list");
    CStringListFile list;
    ASSERT_EQ(list.Open(path.c_str(), 0), kListOk);
    constexpr int kTexts = 2000;
    // The number makes each text unique, so a lost, repeated or swapped entry shows. The tail of 0
    // to 49 underscores varies the length from one entry to the next; the longest text is 12 + 4 +
    // 49 = 65 bytes.
    const auto text = [](int i) { return "/local/file-" + std::to_string(i) + std::string(static_cast<size_t>(i % 50), '_'); };

    std::thread writer([&] {
        // A failed ASSERT leaves only this lambda, not the test. The reader then runs into its
        // time bound and the size check after the join fails.
        for (int i = 0; i < kTexts; ++i) ASSERT_EQ(list.Add(text(i).c_str(), -1), kListOk);
    });
    std::vector<std::string> read;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // a hang bound only
    while (read.size() < kTexts && std::chrono::steady_clock::now() < giveUp) {
        int length = -1;
        // Null here means that no further entry is there yet, not that reading is over, so the
        // loop tries again and must go on from the same place.
        if (const char* next = list.ReadNext(&length)) {
            read.emplace_back(next);
            EXPECT_EQ(static_cast<size_t>(length), read.back().size());
        } else {
            std::this_thread::yield();
        }
    }
    // The join stands before the first ASSERT that could leave the test, since destroying a thread
    // that is still joinable ends the program. It also keeps the captured locals alive while the
    // writer uses them.
    writer.join();
    ASSERT_EQ(read.size(), static_cast<size_t>(kTexts));
    for (int i = 0; i < kTexts; ++i) ASSERT_EQ(read[static_cast<size_t>(i)], text(i)) << i;
    EXPECT_EQ(list.GetCount(), kTexts);
    list.Close(1);
}

}  // namespace
