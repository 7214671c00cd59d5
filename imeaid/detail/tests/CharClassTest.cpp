/*
 * Compares the character classifiers with the output of a Python script for every possible input.
 * That output is one stream of integers read in a fixed order: 256 byte classes, 65,536 code
 * classes, 256 full-width forms. A loop moved or resized here would misalign the comparisons after
 * it.
 */
#include "imeaid/detail/CharClass.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "platform/CodePage.h"
#include "platform/testing/TestSupport.h"

namespace kelm::imeaid {
namespace {

// Python's cp932 codec and the Unicode database classify every byte and code on their own
// (tests/classify.py); the classifier must agree on all of them.
TEST(CharClassTest, EveryByteAndCodeAgreesWithPythonsCodec)
{
    const auto result = testing::RunCommand("/usr/bin/python3 " KELM_SOURCE_DIR "/imeaid/detail/tests/classify.py");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::istringstream lines(result.output);
    int expected = 0;
    int wrong = 0;
    for (int value = 0; value < 256; ++value) {
        ASSERT_TRUE(lines >> expected);
        EXPECT_EQ(ClassOfByte(static_cast<BYTE>(value)), expected) << "byte " << value;
        wrong += ClassOfByte(static_cast<BYTE>(value)) != expected;
    }
    for (int code = 0; code < 65536; ++code) {
        ASSERT_TRUE(lines >> expected);
        // Each mismatch is counted, but a message is printed only while the total, which includes
        // the byte mismatches above, is at most 20.
        if (ClassOfCode(static_cast<uint16_t>(code)) != expected && ++wrong <= 20)
            ADD_FAILURE() << std::hex << "code 0x" << code << ": " << std::dec << ClassOfCode(static_cast<uint16_t>(code))
                          << " against " << expected;
    }
    for (int value = 0; value < 256; ++value) {
        ASSERT_TRUE(lines >> expected);
        const uint16_t code = FullWidthCodeOfByte(static_cast<BYTE>(value));
        const char bytes[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
        WCHAR wide[2] = {};
        // Code 0 means no full-width form and is compared as 0; otherwise the pair, high byte
        // first, must decode to a single UTF-16 unit.
        const int length = code != 0 ? MultiByteToWideChar(932, 0, bytes, 2, wide, 2) : 0;
        EXPECT_EQ(length == 1 ? static_cast<int>(wide[0]) : 0, expected) << "full-width form of byte " << value;
    }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace kelm::imeaid
