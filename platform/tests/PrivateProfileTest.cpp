/*
 * Checks how values, numbers and name lists are read from an INI file through
 * GetPrivateProfileStringA and GetPrivateProfileIntA. The fixture writes the same small profile
 * into a temporary folder before each test, and the tests pass its full path. The tables cover
 * matching and trimming, and separate tests cover short buffers, a missing file and the trace left
 * by a malformed line.
 */
#include "platform/PrivateProfile.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/Trace.h"
#include "platform/WinError.h"
#include "platform/testing/TestSupport.h"

namespace {

using kelm::testing::TempDir;

// The order of the lines matters: "this line is bad" is the seventh, the number the trace test
// expects. The key "d" and the section "Drives" both come back later in another case, to show that
// the first one wins.
constexpr char kProfile[] =
    "; a comment\r\n"
    "[Drives]\r\n"
    "  d = /dev/sr0  \r\n"
    "E=\"quoted value\"\r\n"
    "F='single'\r\n"
    "D=/dev/second\r\n"
    "this line is bad\r\n"
    "Empty=\r\n"
    "[ Numbers ]\n"
    "Dec=42\n"
    "Hex=0x1F\n"
    "Neg=-3\n"
    "Text=abc\n"
    "Lead=12abc\n"
    "[drives]\n"
    "G=hidden by the first section of the name\n";

class PrivateProfileTest : public ::testing::Test {
protected:
    void SetUp() override { kelm::testing::WriteFileBytes(m_path, kProfile); }
    // Must stay ahead of m_path, whose initializer calls it: members are initialized in the order
    // they are declared.
    TempDir m_folder;
    std::string m_path = m_folder.File("drives.ini");
};

TEST_F(PrivateProfileTest, ReadsValuesTheWin32Way)
{
    struct Case {
        const char* section;
        const char* key;
        const char* fallback;
        const char* value;
    };
    const Case cases[] = {
        {"Drives", "D", "x", "/dev/sr0"},           // blanks dropped, first key of a name wins
        {"DRIVES", "d", "x", "/dev/sr0"},           // names without case
        {"Drives", "E", "x", "quoted value"},       // one pair of quotes dropped
        {"Drives", "F", "x", "single"},
        {"Drives", "Empty", "x", ""},               // present and empty: not the default
        {"Drives", "G", "fallback  ", "fallback"},  // a later section of the same name is not read
        {"Numbers", "Dec", nullptr, "42"},          // blanks inside the brackets dropped
        {"Missing", "D", nullptr, ""},
        {"Drives", "Z", "  spaced default  ", "  spaced default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        char out[64];
        const DWORD length = GetPrivateProfileStringA(c.section, c.key, c.fallback, out, sizeof out, m_path.c_str());
        EXPECT_STREQ(out, c.value);
        EXPECT_EQ(length, std::string(c.value).size());
    }
}

TEST_F(PrivateProfileTest, ListsAndCutsAsWin32Does)
{
    char out[64];
    DWORD length = GetPrivateProfileStringA("Drives", nullptr, "", out, sizeof out, m_path.c_str());
    // The length counts the NUL after each name but not the one that ends the list: 2 + 2 + 2 + 2
    // + 6 = 14, and the compare takes 15 bytes to include that last NUL. Both spellings, "d" and
    // "D", are listed.
    EXPECT_EQ(std::string(out, length + 1), std::string("d\0E\0F\0D\0Empty\0", 15));
    EXPECT_EQ(out[length], '\0');

    length = GetPrivateProfileStringA(nullptr, nullptr, "", out, sizeof out, m_path.c_str());
    EXPECT_EQ(std::string(out, length + 1), std::string("Drives\0Numbers\0drives\0", 23));

    char small[5];
    length = GetPrivateProfileStringA("Drives", "D", "", small, sizeof small, m_path.c_str());
    EXPECT_EQ(length, 4u);  // size - 1 when the value is cut
    EXPECT_STREQ(small, "/dev");
    length = GetPrivateProfileStringA("Drives", nullptr, "", small, sizeof small, m_path.c_str());
    EXPECT_EQ(length, 3u);  // size - 2 when a list is cut, two NULs after it
    EXPECT_EQ(std::string(small, 5), std::string("d\0E\0\0", 5));
    EXPECT_EQ(GetPrivateProfileStringA("Drives", "D", "", small, 0, m_path.c_str()), 0u);
}

TEST_F(PrivateProfileTest, ReadsNumbersAndDefaults)
{
    struct Case {
        const char* key;
        UINT value;
    };
    // A number is read up to the first character that does not fit, so "12abc" gives 12 and "abc"
    // gives 0. The default of 7 is for an absent key, not for bad text.
    const Case cases[] = {{"Dec", 42}, {"Hex", 31}, {"Neg", static_cast<UINT>(-3)}, {"Text", 0}, {"Lead", 12},
                          {"Absent", 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(GetPrivateProfileIntA("Numbers", c.key, 7, m_path.c_str()), c.value);
    }
}

TEST_F(PrivateProfileTest, MissingFileGivesDefaultAndBadLinesAreTraced)
{
    char out[16];
    const std::string missing = m_folder.File("none.ini");
    EXPECT_EQ(GetPrivateProfileStringA("Drives", "D", "dflt", out, sizeof out, missing.c_str()), 4u);
    EXPECT_STREQ(out, "dflt");
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetPrivateProfileIntA("Numbers", "Dec", 9, missing.c_str()), 9u);

    // The capture has to exist before the read, because the bad line is traced while the file is
    // being parsed.
    kelm::platform::TraceCapture trace;
    GetPrivateProfileStringA("Drives", "D", "", out, sizeof out, m_path.c_str());
    EXPECT_TRUE(trace.Contains("drives.ini:7: not a section, key or comment line"));
}

}  // namespace
