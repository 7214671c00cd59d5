/*
 * Checks ByteReader, ByteWriter and the loose Load and Store functions against byte sequences
 * written out by hand. Reading is tested in both byte orders, then sign, then running past either
 * end, where the failure must stick and leave the caller's data alone. The expected values are
 * literals, so a fault shared by reader and writer cannot cancel itself out.
 */
#include "platform/ByteCodec.h"

#include <array>
#include <vector>

#include <gtest/gtest.h>

namespace kelm::platform {
namespace {

TEST(ByteCodecTest, FieldsReadInEitherOrder)
{
    const std::array<BYTE, 8> bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    struct Case {
        const char* name;
        // Lambdas without captures convert to this plain function pointer, so one loop can drive
        // every field type.
        uint64_t (*read)(ByteReader&);
        uint64_t expected;
        size_t position;
    };
    const Case cases[] = {
        {"U8", [](ByteReader& r) -> uint64_t { return r.U8(); }, 0x01, 1},
        {"Le16", [](ByteReader& r) -> uint64_t { return r.Le16(); }, 0x0201, 2},
        {"Be16", [](ByteReader& r) -> uint64_t { return r.Be16(); }, 0x0102, 2},
        {"Le32", [](ByteReader& r) -> uint64_t { return r.Le32(); }, 0x04030201, 4},
        {"Be32", [](ByteReader& r) -> uint64_t { return r.Be32(); }, 0x01020304, 4},
        {"Le64", [](ByteReader& r) -> uint64_t { return r.Le64(); }, 0x0807060504030201, 8},
        {"Be64", [](ByteReader& r) -> uint64_t { return r.Be64(); }, 0x0102030405060708, 8},
    };
    for (const Case& c : cases) {
        // A fresh reader for each case, so `position` is exactly the width of the field.
        ByteReader reader(bytes);
        EXPECT_EQ(c.read(reader), c.expected) << c.name;
        EXPECT_EQ(reader.Position(), c.position) << c.name;
        EXPECT_TRUE(reader.Ok()) << c.name;
    }
}

TEST(ByteCodecTest, SignedFieldKeepsItsSign)
{
    std::array<BYTE, 4> bytes{};
    ByteWriter writer(bytes);
    writer.LeInt32(-2);
    // -2 is 0xFFFFFFFE in two's complement, so the low byte FE comes first.
    EXPECT_EQ(bytes, (std::array<BYTE, 4>{0xFE, 0xFF, 0xFF, 0xFF}));
    ByteReader reader(bytes);
    EXPECT_EQ(reader.LeInt32(), -2);
}

TEST(ByteCodecTest, AReadPastTheEndFailsForGoodAndLeavesTheOutputAlone)
{
    const std::array<BYTE, 3> bytes{0xAA, 0xBB, 0xCC};
    ByteReader reader(bytes);
    EXPECT_EQ(reader.Le16(), 0xBBAA);
    EXPECT_EQ(reader.Le16(), 0) << "one byte left: no partial value";
    EXPECT_FALSE(reader.Ok());
    EXPECT_EQ(reader.U8(), 0) << "the failure is sticky even where a byte would fit";
    char out[2] = {'x', 'y'};
    reader.Bytes(out, 2);
    EXPECT_EQ(out[0], 'x');
    // One byte was never read, yet a failed reader reports nothing left, so a loop over
    // Remaining() ends.
    EXPECT_EQ(reader.Remaining(), 0u);

    // Offset 4 lies beyond the 3 bytes, so the reader has failed before any read.
    ByteReader outside(bytes, 4);
    EXPECT_FALSE(outside.Ok()) << "a start past the end is a failure";
    // Four characters cannot match three bytes; the comparison must answer false rather than read
    // on.
    EXPECT_FALSE(ByteReader(bytes).LooksAt(std::span<const char>("AAAA", 4)));
}

TEST(ByteCodecTest, WriterLaysOutBothEndianFieldsAndStopsAtTheEnd)
{
    // An ISO 9660 both-endian 32-bit field, then blank padding, then an overflowing write.
    std::vector<BYTE> out(10, 0);
    ByteWriter writer(out);
    writer.Le32(0x12345678);
    writer.Be32(0x12345678);
    // The two 4-byte fields and these 2 blanks fill the 10 bytes exactly, so Ok() still holds and
    // the next byte is the first to overflow.
    writer.Fill(' ', 2);
    EXPECT_TRUE(writer.Ok());
    writer.U8(0xFF);
    EXPECT_FALSE(writer.Ok());
    EXPECT_EQ(out, (std::vector<BYTE>{0x78, 0x56, 0x34, 0x12, 0x12, 0x34, 0x56, 0x78, ' ', ' '}));

    BYTE at[3] = {};
    StoreBe(at, 0x0A0B0C, 3);  // a 24-bit SCSI transfer length
    // The bytes are 0A 0B 0C; read from the other end they give 0x0C0B0A.
    EXPECT_EQ(LoadBe(at, 3), 0x0A0B0Cu);
    EXPECT_EQ(LoadLe(at, 3), 0x0C0B0Au);
}

}  // namespace
}  // namespace kelm::platform
