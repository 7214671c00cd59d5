// The stored-sample decoders against sox: every mu-law code, and raw IMA ADPCM (sox's "ima"
// type) of random nibbles and of a coded sine, bit for bit.
#include "speech/driver/SampleDecode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/testing/TestSupport.h"

using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;

namespace {

class SampleDecodeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kelm::testing::HaveProgram("sox")) GTEST_SKIP() << "needs sox";
    }
    // sox's 16-bit reading of a raw input of the given type options.
    std::vector<short> SoxDecode(const std::string& bytes, const std::string& type)
    {
        const std::string in = m_dir.File("in.raw");
        const std::string out = m_dir.File("out.raw");
        kelm::testing::WriteFileBytes(in, bytes);
        const auto result = RunCommand("sox -V1 " + type + " -r 8000 -c 1 " + ShellQuote(in) +
                                       " -t raw -e signed-integer -b 16 -L " + ShellQuote(out));
        EXPECT_EQ(result.exitCode, 0) << result.output;
        const std::string decoded = kelm::testing::ReadFileBytes(out);
        std::vector<short> samples(decoded.size() / 2);
        std::memcpy(samples.data(), decoded.data(), 2 * samples.size());
        return samples;
    }
    kelm::testing::TempDir m_dir;
};

TEST_F(SampleDecodeTest, EveryMuLawCodeAsSoxExpandsIt)
{
    std::string codes(256, '\0');
    for (int c = 0; c < 256; ++c) codes[static_cast<size_t>(c)] = static_cast<char>(c);
    const std::vector<short> reference = SoxDecode(codes, "-t raw -e mu-law -b 8");
    ASSERT_EQ(reference.size(), 256u);
    std::vector<short> ours(256);
    kelm::driver::DecodeMuLaw({reinterpret_cast<const BYTE*>(codes.data()), codes.size()}, ours);
    EXPECT_EQ(ours, reference);
}

TEST_F(SampleDecodeTest, RawImaAdpcmAsSoxDecodesIt)
{
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::mt19937 random(173);
    std::string noise(4001, '\0');  // an odd byte count: the last nibble pair still decodes whole
    for (char& byte : noise) byte = static_cast<char>(random() & 0xFF);
    // A sine coded by sox itself, so the nibbles are those of real speech-like input.
    const std::string sine = m_dir.File("sine.ima");
    ASSERT_EQ(RunCommand("sox -V1 -n -r 8000 -c 1 -t ima " + ShellQuote(sine) + " synth 0.5 sine 441 vol 0.9").exitCode,
              0);
    const Case cases[] = {{"random nibbles, saturating often", noise},
                          {"a sine coded by sox", kelm::testing::ReadFileBytes(sine)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<short> reference = SoxDecode(c.bytes, "-t ima");
        ASSERT_EQ(reference.size(), 2 * c.bytes.size());
        std::vector<short> ours(reference.size());
        kelm::driver::DecodeImaNibbles({reinterpret_cast<const BYTE*>(c.bytes.data()), c.bytes.size()}, ours);
        EXPECT_EQ(ours, reference);
        // An odd count decodes the high nibble of the last byte only.
        std::vector<short> odd(reference.size() - 1);
        kelm::driver::DecodeImaNibbles({reinterpret_cast<const BYTE*>(c.bytes.data()), c.bytes.size()}, odd);
        EXPECT_TRUE(std::equal(odd.begin(), odd.end(), reference.begin()));
    }
}

}  // namespace
