// Dictionary files on disk: the user header check and the empty user dictionary.
#include "speech/textanalysis/DictFile.h"

#include <gtest/gtest.h>

#include "platform/WinFile.h"
#include "speech/textanalysis/tests/DictTestSupport.h"

namespace kelm::speech {
namespace {

using kelm::testing::ReadFileBytes;
using kelm::testing::TempDir;
using kelm::testing::WriteFileBytes;

TEST(DictFileTest, EmptyUserDictionaryIsItsHeaderAndOneZeroBlock)
{
    const TempDir folder;
    const std::string path = folder.File("VC2.DIC");
    // The old content is longer than the 3072 bytes written, so a file that was overwritten
    // without being truncated would show up in the size check.
    WriteFileBytes(path, std::string(9000, 'x'));  // replaced, not kept in part
    ASSERT_TRUE(CreateEmptyUserDict(path.c_str()));
    const std::string bytes = ReadFileBytes(path);
    EXPECT_EQ(bytes.size(), 3072u);
    EXPECT_EQ(std::vector<BYTE>(bytes.begin(), bytes.end()), EmptyUserDictImage());
    // The explicit length of 9 brings the zero after the tag into the comparison; a plain literal
    // would end before it.
    EXPECT_EQ(bytes.substr(kUserTagAt, 9), std::string("UserDict\0", 9));
    EXPECT_EQ(bytes[1023], '\x1A');
    EXPECT_EQ(IsUserDictFile(path.c_str()), 1);
    DictImage image(std::span<const BYTE>(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size()), DictKind::User);
    EXPECT_TRUE(image.Check().empty());

    EXPECT_FALSE(CreateEmptyUserDict(folder.File("missing/VC2.DIC").c_str()));
    const std::string failing = folder.File("FULL.DIC");
    {
        // The inner scope ends the forced failure before the file is examined again. Fired() shows
        // that the false result came from the write and not from an earlier step.
        platform::FailNthWrite full(1);
        EXPECT_FALSE(CreateEmptyUserDict(failing.c_str()));
        EXPECT_TRUE(full.Fired());
    }
    EXPECT_EQ(IsUserDictFile(failing.c_str()), 0);  // what is left is no user dictionary
}

TEST(DictFileTest, HeaderCheckWantsTheWholeHeaderAndExactlyUserDict)
{
    const TempDir folder;
    const std::vector<BYTE> empty = EmptyUserDictImage();
    const std::string header(empty.begin(), empty.begin() + kUserHeaderBytes);
    std::string longerTag = header;
    // The byte at offset 8 is the zero that closes the tag. Replacing it leaves the eight letters
    // intact, so a check that compared only those would wrongly accept "UserDictX".
    longerTag[kUserTagAt + 8] = 'X';
    std::string otherTag = header;
    otherTag[kUserTagAt] = 'u';
    struct Case { const char* name; std::string bytes; int expected; };
    const Case cases[] = {
        {"header alone", header, 1},
        {"one byte short", header.substr(0, kUserHeaderBytes - 1), 0},
        {"UserDictX", longerTag, 0},
        {"userDict", otherTag, 0},
        {"zeros", std::string(3072, '\0'), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.File("TEST.DIC");
        WriteFileBytes(path, c.bytes);
        EXPECT_EQ(IsUserDictFile(path.c_str()), c.expected);
    }
    EXPECT_EQ(IsUserDictFile(folder.File("NONE.DIC").c_str()), 0);
    // A folder can exist under the given path without being a readable dictionary, and it must
    // give 0 just like a missing file.
    EXPECT_EQ(IsUserDictFile(folder.Path().c_str()), 0);
    // Both are built dictionaries, but KIGOU.DIC is of the user kind and VC1.DIC of the basic
    // kind, so only the first carries the tag.
    EXPECT_EQ(IsUserDictFile(dicttest::DictPath("fixture/KIGOU.DIC").c_str()), 1);
    EXPECT_EQ(IsUserDictFile(dicttest::DictPath("fixture/VC1.DIC").c_str()), 0);
}

}  // namespace
}  // namespace kelm::speech
