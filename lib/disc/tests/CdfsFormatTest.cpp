// The bytes of the disc file system, against golden bytes written out from the format's
// tables, and the decoders against damaged input.
#include "lib/disc/CdfsFormat.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "lib/disc/CdfsLayout.h"
#include "platform/CodePage.h"
#include "platform/testing/TestSupport.h"

namespace {

using namespace kelm::disc;
using Bytes = std::vector<BYTE>;

// Takes ints so that golden tables can mix decimal, hex and character values without casts. Each
// value is cut to its low 8 bits, so 255 becomes 0xFF.
Bytes B(std::initializer_list<int> values)
{
    Bytes bytes;
    for (int v : values) bytes.push_back(static_cast<BYTE>(v));
    return bytes;
}

// Copies the characters without a terminating NUL. A string literal stops at its first NUL, while
// a std::string argument keeps embedded ones.
Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The left side is taken by value and grown in place, so a chain of + extends one buffer from left
// to right and leaves named operands such as kDateBytes unchanged.
Bytes operator+(Bytes left, const Bytes& right)
{
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

// Used for fields filled with a unit wider than one byte, such as the UCS-2 blank {0, ' '}, which
// the fill constructor of a vector cannot express.
Bytes Repeat(const Bytes& unit, size_t count)
{
    Bytes bytes;
    for (size_t i = 0; i < count; ++i) bytes = bytes + unit;
    return bytes;
}

/// ASCII text as UCS-2 big-endian.
Bytes Ucs2(std::string_view ascii)
{
    Bytes bytes;
    // The high byte is fixed at 0 and comes first, so 'A' gives 00 41. This holds for ASCII only;
    // the tests write other characters out as numbers.
    for (char c : ascii) bytes = bytes + B({0, c});
    return bytes;
}

// Literals in this file are UTF-8, while the name functions under test work on CP932 bytes, so
// each Japanese name passes through here first.
std::string Cp932(const char* utf8) { return kelm::platform::Utf8ToCp932(utf8); }

// The buffer is sized by DirectoryRecordLength and must be filled to its last byte. This ties the
// length function to what StoreDirectoryRecord really writes: if one changes without the other,
// each test that encodes a record through here fails.
Bytes Encoded(const DIRRECFRM& record)
{
    Bytes bytes(DirectoryRecordLength(record.byIdLength));
    kelm::platform::ByteWriter out(bytes);
    StoreDirectoryRecord(out, record);
    EXPECT_TRUE(out.Ok());
    EXPECT_EQ(out.Position(), bytes.size());
    return bytes;
}

// The same exact-fill check for path table records. The length does not depend on the byte order,
// so one buffer size serves both.
Bytes Encoded(const PATHTABFRM& record, bool bigEndian)
{
    Bytes bytes(PathTableRecordLength(record.byIdLength));
    kelm::platform::ByteWriter out(bytes);
    StorePathTableRecord(out, record, bigEndian);
    EXPECT_TRUE(out.Ok());
    EXPECT_EQ(out.Position(), bytes.size());
    return bytes;
}

// The year counts from 1900, so 124 is 2024, and the last field counts quarter hours: 36 * 15
// minutes = 9 hours. All fields are single bytes, which is why kDateBytes repeats the same seven
// numbers.
const DATETIME_S kDate{124, 3, 15, 18, 30, 0, 36};  // 2024-03-15 18:30:00, UTC+9
const Bytes kDateBytes = B({124, 3, 15, 18, 30, 0, 36});

// ---------------------------------------------------------------------------------------

TEST(CdfsFormatTest, IdentificationBlockBytesAndTheMarkBlock)
{
    // The 0xEE filling shows up in the comparison if the encoder leaves a byte unwritten; the
    // golden block expects zeros after the fields.
    Bytes block(kIdentificationFileBytes, 0xEE);
    EncodeIdentification(block, CdfsIdentification{10, 0x1234, 0x3F0, 3});
    // The text takes 23 bytes and a 1 sits at offset 23. Four little-endian 32-bit fields follow
    // at 24, 28, 32 and 36, which makes the 40 bytes subtracted from the zero filling.
    const Bytes expected = Text("BRELLOW DAVRIN CO., LTD") + B({1, 10, 0, 0, 0, 0x34, 0x12, 0, 0, 0xF0, 3, 0, 0, 3, 0, 0, 0}) +
                           Bytes(kIdentificationFileBytes - 40, 0);
    EXPECT_EQ(block, expected);

    const auto decoded = DecodeIdentification(block);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->dwJolietPathTableSize, 10u);
    EXPECT_EQ(decoded->dwJolietPathTable, 0x1234u);
    EXPECT_EQ(decoded->lPreviousAddress, 0x3F0);
    EXPECT_EQ(decoded->dwCount, 3u);

    // No previous image: -1 comes back signed.
    EncodeIdentification(block, CdfsIdentification{0, 0, -1, 0});
    EXPECT_EQ(DecodeIdentification(block)->lPreviousAddress, -1);

    // A mark block: the maker's text with a period; only the Joliet fields are links.
    Bytes mark = Text("BRELLOW DAVRIN CO., LTD.") + B({20, 0, 0, 0, 0x40, 0x01, 0, 0, 7, 7, 7, 7, 9, 9, 9, 9});
    // Here offset 23 holds '.' instead of 1, and that changes how the last two fields come back:
    // the 7s and 9s are ignored and the fixed values -2 and 2 returned. The Joliet size and
    // address are still read, 0x40 0x01 giving 0x140.
    const auto marked = DecodeIdentification(mark);
    ASSERT_TRUE(marked);
    EXPECT_EQ(marked->dwJolietPathTableSize, 20u);
    EXPECT_EQ(marked->dwJolietPathTable, 0x140u);
    EXPECT_EQ(marked->lPreviousAddress, -2);
    EXPECT_EQ(marked->dwCount, 2u);

    // Not an identification block: another text, or too short to hold the fields.
    Bytes other = block;
    // Offset 4 is inside the maker's text, so a single differing character is enough to reject the
    // block.
    other[4] = 'o';
    EXPECT_FALSE(DecodeIdentification(other));
    // The last field ends at byte 40, so 39 bytes cut it short by one.
    EXPECT_FALSE(DecodeIdentification(std::span<const BYTE>(block).first(39)));
}

TEST(CdfsFormatTest, VolumeDescriptorsByteByByte)
{
    // A 20-character label: whole (and blank-padded) in the primary, 16 characters in Joliet.
    SYSTEMTIME utc{2024, 3, 5, 15, 9, 5, 7, 123};
    // The root record embedded in a descriptor is the directory's own "." record, so the same
    // builder serves both.
    const DIRRECFRM root = MakeSelfRecord(0x21, 2048, kDate);
    const VolumeFields fields{"ABCDEFGHIJKLMNOPQRST", 0x01020304, 10, 0x13, 0x14, root, DateTimeLFromUtc(utc)};
    // Extent and length are stored twice, little-endian and then big-endian: 2048 is 0, 8, 0, 0
    // followed by 0, 0, 8, 0. With the date and the nine closing bytes the record comes to 18 + 7
    // + 9 = 34, the value of its first byte.
    const Bytes rootBytes = B({34, 0, 0x21, 0, 0, 0, 0, 0, 0, 0x21, 0, 8, 0, 0, 0, 0, 8, 0}) + kDateBytes +
                            B({2, 0, 0, 1, 0, 0, 1, 1, 0});
    // Each date is 16 digits and an offset byte, 17 bytes in all. 123 milliseconds become the
    // final "12", and the last two dates are unset: '0' characters, not zero bytes.
    const Bytes dates = Text("2024031509050712") + B({0}) + Text("2024031509050712") + B({0}) +
                        Text("0000000000000000") + B({0}) + Text("0000000000000000") + B({0});
    // The fields before this byte fill 881 bytes, so it sits at offset 881 and zeros run from 882
    // to the block end.
    const Bytes tail = B({1}) + Bytes(2048 - 882, 0);
    const Bytes numbers = B({4, 3, 2, 1, 1, 2, 3, 4});
    // Two 16-bit ones, the block length 2048 (0, 8, then 8, 0) and the 32-bit path table size 10,
    // each in both byte orders.
    const Bytes sizes = B({1, 0, 0, 1, 1, 0, 0, 1, 0, 8, 8, 0, 10, 0, 0, 0, 0, 0, 0, 10});

    std::array<BYTE, kCdfsBlockLength> block{};
    EncodeVolumeDescriptor(block, fields, false);
    // Unlike the sizes, each path table address is stored in one order only: 0x13 little-endian
    // for the L table, 0x14 big-endian for the M table. The root record then starts at offset 156.
    const Bytes primary = B({1}) + Text("CD001") + B({1, 0}) + Bytes(32, ' ') + Text("ABCDEFGHIJKLMNOPQRST") +
                          Bytes(12, ' ') + Bytes(8, 0) + numbers + Bytes(32, 0) + sizes +
                          B({0x13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x14, 0, 0, 0, 0}) + rootBytes + Bytes(128, ' ') +
                          Bytes(128, ' ') + Text("BRELLOW DAVRIN CO., LTD.") + Bytes(104, ' ') + Bytes(128, ' ') +
                          Bytes(3 * 37, ' ') + dates + tail;
    // Checks the golden data itself, so that a miscounted filler is reported as such and not as an
    // encoder failure.
    ASSERT_EQ(primary.size(), kCdfsBlockLength);
    EXPECT_EQ(Bytes(block.begin(), block.end()), primary);

    // The block is encoded again without being cleared, so anything left over from the primary
    // descriptor would show. Other table addresses are set to tell the two descriptors apart.
    VolumeFields jolietFields = fields;
    jolietFields.dwLPathTable = 0x15;
    jolietFields.dwMPathTable = 0x16;
    EncodeVolumeDescriptor(block, jolietFields, true);
    const Bytes blank = B({0, ' '});
    // The field is 37 bytes, an odd number, so 18 two-byte blanks leave one byte over, which is 0.
    const Bytes fileIdField = Repeat(blank, 18) + B({0});
    // The label field is 32 bytes in both descriptors. At two bytes a character it holds 16, so
    // "QRST" is cut. "%/E" stands where the primary descriptor has zeros.
    const Bytes joliet = B({2}) + Text("CD001") + B({1, 0}) + Repeat(blank, 16) + Ucs2("ABCDEFGHIJKLMNOP") +
                         Bytes(8, 0) + numbers + Text("%/E") + Bytes(29, 0) + sizes +
                         B({0x15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x16, 0, 0, 0, 0}) + rootBytes + Repeat(blank, 64) +
                         Repeat(blank, 64) + Ucs2("BRELLOW DAVRIN CO., LTD.") + Repeat(blank, 40) + Repeat(blank, 64) +
                         Repeat(fileIdField, 3) + dates + tail;
    ASSERT_EQ(joliet.size(), kCdfsBlockLength);
    EXPECT_EQ(Bytes(block.begin(), block.end()), joliet);

    PVDSVDFRM decoded{};
    // Decodes the Joliet block just written, so the expected table addresses are 0x15 and 0x16 and
    // not those of the primary descriptor.
    ASSERT_TRUE(DecodeVolumeDescriptor(block, &decoded));
    EXPECT_EQ(decoded.byType, kDescriptorJoliet);
    EXPECT_EQ(decoded.dwVolumeSpaceSize, 0x01020304u);
    EXPECT_EQ(decoded.wBlockLength, 2048);
    EXPECT_EQ(decoded.dwPathTableSize, 10u);
    EXPECT_EQ(decoded.dwLPathTable, 0x15u);
    EXPECT_EQ(decoded.dwMPathTable, 0x16u);
    EXPECT_EQ(decoded.root.dwExtent, 0x21u);
    EXPECT_EQ(decoded.root.dwDataLength, 2048u);
    EXPECT_EQ(std::string(decoded.created.chDigits, 16), "2024031509050712");

    // The block still holds the Joliet descriptor, so the 2041 expected zeros prove that the
    // terminator clears the rest: 7 + 2041 = 2048.
    EncodeTerminator(block);
    EXPECT_EQ(Bytes(block.begin(), block.end()), B({255}) + Text("CD001") + B({1}) + Bytes(2041, 0));
    EXPECT_EQ(VolumeDescriptorType(block), 255);
}

// Only the two letters may vary in case; the three digits must match exactly. "CDOO1" has the
// letter O in place of zeros and gives -1 like any foreign identifier.
TEST(CdfsFormatTest, DescriptorTypeAcceptsEitherCaseOfCAndDOnly)
{
    struct Case {
        const char* id;
        int type;
    };
    const Case cases[] = {{"CD001", 1}, {"cd001", 1}, {"cD001", 1}, {"CD002", -1}, {"BEA01", -1}, {"CDOO1", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Seven bytes are enough to learn the type, while the full decode at the end of this test
        // refuses a block of that size.
        const Bytes block = B({1}) + Text(c.id) + B({1});
        EXPECT_EQ(VolumeDescriptorType(block), c.type);
    }
    EXPECT_EQ(VolumeDescriptorType(B({1, 'C', 'D'})), -1);
    PVDSVDFRM decoded{};
    EXPECT_FALSE(DecodeVolumeDescriptor(B({1}) + Text("CD001") + B({1}), &decoded));  // short block
}

// Hundredths are milliseconds divided by 10 and cut, not rounded. 9 gives "00", and 999 gives "99"
// where rounding would give 100, which does not fit two digits.
TEST(CdfsFormatTest, VolumeDateHundredthsAndFields)
{
    struct Case {
        WORD milliseconds;
        const char* digits;
    };
    const Case cases[] = {{1, "1999123123595900"}, {9, "1999123123595900"}, {10, "1999123123595901"},
                          {999, "1999123123595999"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.milliseconds);
        // The third member of SYSTEMTIME is the day of the week, so 5 is Friday and 31 the day of
        // the month.
        const SYSTEMTIME utc{1999, 12, 5, 31, 23, 59, 59, c.milliseconds};
        const DATETIME_L date = DateTimeLFromUtc(utc);
        EXPECT_EQ(std::string(date.chDigits, 16), c.digits);
        // The digits hold UTC as given, so the offset stays 0, unlike the recording dates of
        // directory records.
        EXPECT_EQ(date.cUtcOffset, 0);
    }
    const DATETIME_L unset = UnsetDateTimeL();
    EXPECT_EQ(std::string(unset.chDigits, 16), "0000000000000000");
}

TEST(CdfsFormatTest, RecordingDateIsTheLocalClockWithItsQuarterHourOffset)
{
    // Kolkata is 5:30 east (22 quarter hours); St. John's 3:30 west in winter (-14) and 2:30
    // in summer (-10): offsets of half hours, on both sides of Greenwich.
    struct Case {
        const char* zone;
        int64_t unixSeconds;
        int quarterHours;
    };
    const Case cases[] = {{"Asia/Kolkata", 1'700'000'000, 22},
                          {"America/St_Johns", 1'700'000'000, -14},
                          {"America/St_Johns", 1'720'000'000, -10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.unixSeconds));
        // Both the function under test and localtime_r below depend on the process time zone, so
        // it must be set before either runs, and afresh for each case.
        kelm::testing::ScopedTimeZone zone(c.zone);
        const FILETIME utc = kelm::platform::FileTimeFromUnix(c.unixSeconds, 0);
        DATETIME_S date{};
        ASSERT_TRUE(DateTimeSFromUtc(utc, &date));

        const time_t instant = static_cast<time_t>(c.unixSeconds);
        struct tm glibc = {};
        ASSERT_NE(localtime_r(&instant, &glibc), nullptr);
        // tm_year also counts from 1900 and is compared directly, while tm_mon starts at 0 and
        // needs the + 1.
        EXPECT_EQ(date.byYear, glibc.tm_year);
        EXPECT_EQ(date.byMonth, glibc.tm_mon + 1);
        EXPECT_EQ(date.byDay, glibc.tm_mday);
        EXPECT_EQ(date.byHour, glibc.tm_hour);
        EXPECT_EQ(date.byMinute, glibc.tm_min);
        EXPECT_EQ(date.bySecond, glibc.tm_sec);
        // tm_gmtoff is in seconds and a quarter hour has 900: Kolkata's 19800 / 900 = 22.
        EXPECT_EQ(date.cUtcOffset, glibc.tm_gmtoff / 900);
        // The number from the table does not depend on localtime_r, so two conversions that agree
        // on a wrong zone still fail here.
        EXPECT_EQ(date.cUtcOffset, c.quarterHours);
    }
    // Years a record cannot hold.
    DATETIME_S date{};
    // With UTC, midnight of 1900-01-01 stays in 1900. A zone west of Greenwich would move it to
    // 1899, before the first year the byte can hold.
    kelm::testing::ScopedTimeZone zone("UTC");
    EXPECT_FALSE(DateTimeSFromUtc(kelm::platform::FileTimeFromUnix(-2'300'000'000, 0), &date));  // 1897
    EXPECT_TRUE(DateTimeSFromUtc(kelm::platform::FileTimeFromUnix(-2'208'988'800, 0), &date));   // 1900-01-01
    EXPECT_EQ(date.byYear, 0);
}

// The two forms differ only in the byte order of the extent (offset 2) and the parent number
// (offset 6). The identifier follows at offset 8, with a zero byte added when its length is odd.
TEST(CdfsFormatTest, PathTableRecordsInBothByteOrders)
{
    struct Case {
        const char* what;
        PATHTABFRM record;
        Bytes little;
        Bytes big;
    };
    const Case cases[] = {
        {"root", MakeRootPathTableRecord(0x20), B({1, 0, 0x20, 0, 0, 0, 1, 0, 0, 0}),
         B({1, 0, 0, 0, 0, 0x20, 0, 1, 0, 0})},
        {"even identifier, no pad", MakePathTableRecord(Text("AB"), 0x1234, 2),
         B({2, 0, 0x34, 0x12, 0, 0, 2, 0, 'A', 'B'}), B({2, 0, 0, 0, 0x12, 0x34, 0, 2, 'A', 'B'})},
        {"odd identifier, one pad byte", MakePathTableRecord(Text("ABC"), 5, 0x0102),
         B({3, 0, 5, 0, 0, 0, 2, 1, 'A', 'B', 'C', 0}), B({3, 0, 0, 0, 0, 5, 1, 2, 'A', 'B', 'C', 0})},
    };
    std::vector<PATHTABFRM> all;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Encoded(c.record, false), c.little);
        EXPECT_EQ(Encoded(c.record, true), c.big);
        all.push_back(c.record);
    }

    // The tables read back in both orders: records back to back, the size their bytes.
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "M" : "L");
        const Bytes table = EncodePathTable(all, bigEndian);
        // 10 + 10 + 12: the pad bytes count towards the table size.
        ASSERT_EQ(table.size(), 32u);
        // The reader gets whole blocks and the recorded size separately, so the table is filled up
        // to a block as it would be on disc.
        Bytes blocks = table;
        blocks.resize(kCdfsBlockLength, 0);
        PathTableReader reader(blocks, static_cast<DWORD>(table.size()), bigEndian);
        PATHTABFRM read{};
        for (const Case& c : cases) {
            ASSERT_EQ(reader.Next(&read), PathTableReader::Step::Record);
            EXPECT_EQ(read.byIdLength, c.record.byIdLength);
            EXPECT_EQ(read.dwExtent, c.record.dwExtent);
            EXPECT_EQ(read.wParent, c.record.wParent);
            EXPECT_EQ(Bytes(read.byIdentifier, read.byIdentifier + read.byIdLength),
                      Bytes(c.record.byIdentifier, c.record.byIdentifier + c.record.byIdLength));
        }
        // The end is found from the size of 32, although zero bytes of the block are still left.
        EXPECT_EQ(reader.Next(&read), PathTableReader::Step::End);
    }
}

TEST(CdfsFormatTest, DirectoryRecordsWithOddAndEvenIdentifiers)
{
    // Everything from the second byte of a record through its date. The length byte is left out
    // because it differs from case to case.
    const Bytes head = B({0, 0x17, 0, 0, 0, 0, 0, 0, 0x17, 0x00, 0x08, 0, 0, 0, 0, 0x08, 0x00}) + kDateBytes;
    const Bytes volume = B({1, 0, 0, 1});
    struct Case {
        const char* what;
        DIRRECFRM record;
        Bytes bytes;
    };
    // The fixed part is 33 bytes. "A.TXT" gives 33 + 5 = 38; "AB.TXT" gives 39 and one pad byte
    // makes it 40, so records have even lengths. The flags byte after the date is 2 for "." and
    // ".." and 0 for the files.
    const Case cases[] = {
        {"\".\"", MakeSelfRecord(0x17, 2048, kDate), B({34}) + head + B({2, 0, 0}) + volume + B({1, 0})},
        {"\"..\"", MakeParentRecord(0x17, 2048, kDate), B({34}) + head + B({2, 0, 0}) + volume + B({1, 1})},
        {"odd identifier: N + 33", MakeDirectoryRecord(Text("A.TXT"), 0x17, 2048, kDate, 0),
         B({38}) + head + B({0, 0, 0}) + volume + B({5}) + Text("A.TXT")},
        {"even identifier: N + 34", MakeDirectoryRecord(Text("AB.TXT"), 0x17, 2048, kDate, 0),
         B({40}) + head + B({0, 0, 0}) + volume + B({6}) + Text("AB.TXT") + B({0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes bytes = Encoded(c.record);
        EXPECT_EQ(bytes, c.bytes);
        DIRRECFRM read{};
        ASSERT_TRUE(LoadDirectoryRecord(bytes, &read));
        // The stored length includes the pad byte, so a reader can step to the next record by this
        // value alone.
        EXPECT_EQ(read.byLength, bytes.size());
        EXPECT_EQ(read.dwExtent, 0x17u);
        EXPECT_EQ(read.dwDataLength, 2048u);
        EXPECT_EQ(read.date.cUtcOffset, 36);
        EXPECT_EQ(read.byFlags, c.record.byFlags);
        EXPECT_EQ(Bytes(read.byIdentifier, read.byIdentifier + read.byIdLength),
                  Bytes(c.record.byIdentifier, c.record.byIdentifier + c.record.byIdLength));
    }
}

TEST(CdfsFormatTest, ExtentLayoutKeepsRecordsInsideBlocks)
{
    // Place() alone: a record that would end past byte 2048 moves whole to the next block.
    struct Case {
        const char* what;
        std::vector<size_t> lengths;
        std::vector<DWORD> offsets;
        DWORD blocks;
    };
    // 2014 + 35 = 2049 passes the block end and moves the record; 2013 + 35 = 2048 does not. A
    // block filled to its last byte still counts one block more, and an empty layout counts one.
    const Case cases[] = {
        {"nothing", {}, {}, 1},
        {"35 bytes with 34 left move", {2014, 35}, {0, 2048}, 2},
        {"35 bytes with 35 left fit and end the block: one more block", {2013, 35}, {0, 2013}, 2},
        {"a record ending inside a block", {34, 34}, {0, 34}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The layout carries the running position from one Place() to the next, so each case needs
        // a new one and the order of the calls matters.
        DirectoryExtentLayout layout;
        for (size_t i = 0; i < c.lengths.size(); ++i) EXPECT_EQ(layout.Place(c.lengths[i]), c.offsets[i]);
        EXPECT_EQ(layout.Blocks(), c.blocks);
    }
}

// ".", ".." and entries whose records end at `end` (even) of the first block: seven records
// of 250 bytes and one of the rest.
std::vector<DIRRECFRM> RecordsEndingAt(size_t end)
{
    // Each of these two records is 34 bytes, the 68 subtracted below.
    std::vector<DIRRECFRM> records{MakeSelfRecord(0x30, 4096, kDate), MakeParentRecord(0x30, 4096, kDate)};
    for (char c = 'a'; c < 'h'; ++c)
        records.push_back(MakeDirectoryRecord(Text(std::string(217, c)), 100, 1, kDate, 0));  // 250 bytes
    // For 2048 this is 2048 - 68 - 1750 - 33 = 197. An even `end` makes the length odd, so no pad
    // byte shifts the end. `end` must be above 1851, or the unsigned subtraction leaves no usable
    // identifier length.
    const size_t idLength = end - 68 - 7 * 250 - 33;  // odd: N + 33 bytes
    records.push_back(MakeDirectoryRecord(Text(std::string(idLength, 'z')), 200, 2, kDate, 0));
    return records;
}

TEST(CdfsFormatTest, ExtentsBlockByBlock)
{
    // Records that end exactly at the block end: one more block, of zeros.
    std::vector<DIRRECFRM> full = RecordsEndingAt(2048);
    Bytes extent = EncodeDirectoryExtent(full);
    ASSERT_EQ(extent.size(), 4096u);
    // The second block holds no record at all, matching the extra block that DirectoryExtentLayout
    // counts.
    EXPECT_EQ(Bytes(extent.begin() + 2048, extent.end()), Bytes(2048, 0));

    // One more record (36 bytes) after 34 bytes are left: it starts the second block.
    std::vector<DIRRECFRM> moved = RecordsEndingAt(2014);
    // An even identifier: 2 + 34 = 36 bytes, two more than the first block has left.
    moved.push_back(MakeDirectoryRecord(Text("mv"), 300, 3, kDate, 0));
    extent = EncodeDirectoryExtent(moved);
    ASSERT_EQ(extent.size(), 4096u);
    EXPECT_EQ(Bytes(extent.begin() + 2014, extent.begin() + 2048), Bytes(34, 0));
    EXPECT_EQ(extent[2048], 36);

    // Read back: every record at its offset, the zeros skipped.
    DirectoryExtentReader reader(extent);
    DIRRECFRM record{};
    std::vector<size_t> offsets;
    while (reader.Next(&record) == DirectoryExtentReader::Step::Record) offsets.push_back(reader.RecordOffset());
    ASSERT_EQ(offsets.size(), moved.size());
    EXPECT_EQ(offsets.back(), 2048u);
    // The Next() that ended the loop returned End and left `record` untouched, so it still holds
    // the last one read.
    EXPECT_EQ(record.dwExtent, 300u);
    EXPECT_EQ(reader.Next(&record), DirectoryExtentReader::Step::End);
}

// Even with no entries, the path table has its root record (8 bytes, a one-byte identifier and a
// pad byte) and the root directory has "." and "..", 68 bytes in a block of zeros.
TEST(CdfsFormatTest, EmptyTreeHasTenBytesOfPathTableAndOneRootBlock)
{
    const PATHTABFRM root = MakeRootPathTableRecord(20);
    EXPECT_EQ(EncodePathTable(std::span(&root, 1), false).size(), 10u);
    const std::vector<DIRRECFRM> records{MakeSelfRecord(20, 2048, kDate), MakeParentRecord(20, 2048, kDate)};
    const Bytes extent = EncodeDirectoryExtent(records);
    ASSERT_EQ(extent.size(), 2048u);
    EXPECT_EQ(extent[0], 34);
    EXPECT_EQ(extent[34], 34);
    EXPECT_EQ(Bytes(extent.begin() + 68, extent.end()), Bytes(2048 - 68, 0));
}

TEST(CdfsFormatTest, IdentifiersOfNames)
{
    // Joliet: UCS-2 big-endian, two bytes a character; else the CP932 bytes as given.
    EXPECT_EQ(EncodeIdentifier(Cp932("表紙"), true), B({0x88, 0x68, 0x7D, 0x19}));
    // The CP932 form of this character is 83 5C, whose second byte is also the backslash. It must
    // be converted as one character.
    EXPECT_EQ(EncodeIdentifier(Cp932("ソ"), true), B({0x30, 0xBD}));
    EXPECT_EQ(EncodeIdentifier(Cp932("表紙.html"), false), B({0x95, 0x5C, 0x8E, 0x86}) + Text(".html"));
    EXPECT_EQ(EncodeIdentifier("Ncc.Html", true), Ucs2("Ncc.Html"));  // no case mapping, no ";1"

    using Verdict = NameVerdict;
    struct Case {
        const char* what;
        std::string name;
        bool joliet;
        Verdict verdict;
    };
    std::string kanji110;
    for (int i = 0; i < 110; ++i) kanji110 += Cp932("表");
    // The length limits come from the record length having to fit one byte. 221 + 33 = 254 fits,
    // but 222 + 34 = 256 does not; 110 Joliet characters are 220 bytes and give 254, 111 give 256.
    // An empty name also gets TooLong. The invalid pair 85 5C is refused only for Joliet, since
    // otherwise no conversion takes place.
    const Case cases[] = {
        {"221 bytes", std::string(221, 'a'), false, Verdict::Recordable},
        {"222 bytes", std::string(222, 'a'), false, Verdict::TooLong},
        {"110 Joliet characters", std::string(110, 'a'), true, Verdict::Recordable},
        {"111 Joliet characters", std::string(111, 'a'), true, Verdict::TooLong},
        {"110 double-byte characters", kanji110, true, Verdict::Recordable},
        {"empty", "", false, Verdict::TooLong},
        {"a NUL byte", std::string("a\0b", 3), false, Verdict::Forbidden},
        {"not CP932: Joliet cannot hold it", "\x85\x5C", true, Verdict::Unrepresentable},
        {"not CP932: bytes as given", "\x85\x5C", false, Verdict::Recordable},
        {"a version suffix", "track;1", true, Verdict::Forbidden},
        {"a folder with a version suffix", "a;32767", false, Verdict::Forbidden},
        {"a semicolon", "a;b", true, Verdict::Forbidden},
        {"the conversion's mark of a missing character", Cp932("波") + "?" + Cp932("線") + ".txt", true,
         Verdict::Unrepresentable},
        {"a backslash", "back\\slash.txt", true, Verdict::Forbidden},
        {"a tab", "a\tb", true, Verdict::Forbidden},
        {"a trailing dot", "name.", true, Verdict::Forbidden},
        {"a trailing space", "name ", true, Verdict::Forbidden},
        {"\"..\"", "..", true, Verdict::Forbidden},
        {"a device", "nul.txt", true, Verdict::Forbidden},
        {"a device with a number", "COM1", true, Verdict::Forbidden},
        {"not a device", "COM10.txt", true, Verdict::Recordable},
        {"a 5C trail byte is no backslash", Cp932("表ソ能.txt"), true, Verdict::Recordable},
        {"a 7C trail byte is no bar", Cp932("ポ"), true, Verdict::Recordable},
        {"dots and spaces inside", "a. b.c", true, Verdict::Recordable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(JudgeName(c.name, c.joliet), c.verdict);
        // IsRecordableName must be true for exactly the one verdict, so callers can use either
        // function.
        EXPECT_EQ(IsRecordableName(c.name, c.joliet), c.verdict == Verdict::Recordable);
        if (c.verdict == Verdict::Recordable) {
            const Bytes identifier = EncodeIdentifier(c.name, c.joliet);
            // A name judged recordable must also encode to a record whose length fits the byte;
            // this ties JudgeName to EncodeIdentifier.
            EXPECT_LE(DirectoryRecordLength(identifier.size()), 255u);
        }
    }
    // '?' is absent from this list because it has its own verdict, Unrepresentable, in the table
    // above.
    for (const char c : std::string_view("*:;\\|<>\"/")) {
        SCOPED_TRACE(std::string(1, c));
        EXPECT_EQ(JudgeName(std::string("a") + c + "b", true), Verdict::Forbidden);
    }
}

TEST(CdfsFormatTest, NamesReadBackFromIdentifiers)
{
    struct Case {
        const char* what;
        Bytes identifier;
        bool joliet;
        std::string name;
    };
    // A suffix is cut only if all that follows the first ';' is a number from 1 to 32767, so
    // "a;b;1" stays whole. Characters that CP932 lacks, separators, NULs and a lone last byte each
    // become '?'. The yen sign is caught after conversion, as it turns into 0x5C, yet the 0x5C
    // inside a double-byte character stays.
    const Case cases[] = {
        {"\".\"", B({0}), true, std::string(1, '\0')},
        {"\"..\"", B({1}), false, "\x01"},
        {"Joliet 表紙.html", B({0x88, 0x68, 0x7D, 0x19}) + Ucs2(".html"), true, Cp932("表紙.html")},
        {"bytes as given", Text("Ncc.HTML"), false, "Ncc.HTML"},
        {"version 1 cut", Ucs2("a.txt;1"), true, "a.txt"},
        {"version 32767 cut", Text("a;32767"), false, "a"},
        {"0 is no version", Text("a;0"), false, "a;0"},
        {"32768 is no version", Text("a;32768"), false, "a;32768"},
        {"not a number", Text("a;1x"), false, "a;1x"},
        {"only the first ';' counts", Text("a;b;1"), false, "a;b;1"},
        {"a character CP932 lacks", B({0x00, 0xE9}) + Ucs2("t"), true, "?t"},
        {"'/' never splits a path", Ucs2("a/b"), true, "a?b"},
        {"'\\' neither", Ucs2("a\\b"), true, "a?b"},
        {"yen sign comes back as 0x5C: replaced", B({0x00, 0xA5}), true, "?"},
        {"NUL inside a name", B({0x00, 0x41, 0x00, 0x00}), true, "A?"},
        {"odd byte count", Ucs2("ab") + B({0x41}), true, "ab?"},
        {"'/' in bytes as given", Text("a/b"), false, "a?b"},
        {"trail byte 0x5C of ソ is kept", Text(Cp932("ソ")), false, Cp932("ソ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DecodeIdentifier(c.identifier, c.joliet), c.name);
    }
}

TEST(CdfsFormatTest, DecodersNeverReadPastTheirBounds)
{
    const Bytes good = Encoded(MakeDirectoryRecord(Text("A.TXT"), 1, 2, kDate, 0));  // 38 bytes
    DIRRECFRM record{};

    Bytes lengthPastBlock = good;
    // The record claims 38 bytes but the span ends after 37.
    EXPECT_FALSE(LoadDirectoryRecord(std::span(lengthPastBlock).first(37), &record));
    Bytes identifierPastRecord = good;
    // Offset 32 holds the identifier length, directly before the identifier.
    identifierPastRecord[32] = 6;  // 33 + 6 > 38
    EXPECT_FALSE(LoadDirectoryRecord(identifierPastRecord, &record));
    Bytes tooShort = good;
    // 32 is less than the 33 bytes that come before any identifier.
    tooShort[0] = 32;
    EXPECT_FALSE(LoadDirectoryRecord(tooShort, &record));

    // An extent whose record runs over the block end is damaged, for good.
    Bytes extent = EncodeDirectoryExtent(RecordsEndingAt(2040));
    // The records end at 2040, so the extent has one block. A second is added so that the record
    // placed there, ending at 2078, stays inside the buffer and breaks only the block rule.
    extent.resize(4096, 0);
    std::copy(good.begin(), good.end(), extent.begin() + 2040);
    DirectoryExtentReader reader(extent);
    int records = 0;
    DirectoryExtentReader::Step step;
    while ((step = reader.Next(&record)) == DirectoryExtentReader::Step::Record) ++records;
    // ".", "..", the seven records of 250 bytes and the last one: all that precede the damage are
    // still delivered.
    EXPECT_EQ(records, 10);
    EXPECT_EQ(step, DirectoryExtentReader::Step::Damaged);
    EXPECT_EQ(reader.Next(&record), DirectoryExtentReader::Step::Damaged);

    // A path table whose recorded size passes its blocks, or a record past the size.
    const PATHTABFRM root = MakeRootPathTableRecord(20);
    Bytes table = EncodePathTable(std::span(&root, 1), false);
    table.resize(2048, 0);
    PATHTABFRM path{};
    // One byte more than the 2048 given, although the root record itself is intact.
    PathTableReader tooLarge(table, 2049, false);
    EXPECT_EQ(tooLarge.Next(&path), PathTableReader::Step::Damaged);
    // The root record needs 10 bytes, so a size of 9 cuts off its pad byte.
    PathTableReader cut(table, 9, false);
    EXPECT_EQ(cut.Next(&path), PathTableReader::Step::Damaged);
    table[0] = 200;  // identifier length past the size
    PathTableReader longId(table, 10, false);
    EXPECT_EQ(longId.Next(&path), PathTableReader::Step::Damaged);

    // A descriptor whose root record claims more than its 34 bytes.
    std::array<BYTE, kCdfsBlockLength> block{};
    EncodeVolumeDescriptor(block, VolumeFields{"X", 1, 10, 19, 20, MakeSelfRecord(1, 2048, kDate), UnsetDateTimeL()},
                           false);
    // Offset 156 is the length byte of the embedded root record, which has a fixed place of 34
    // bytes.
    block[156] = 40;
    PVDSVDFRM descriptor{};
    EXPECT_FALSE(DecodeVolumeDescriptor(block, &descriptor));
}

TEST(CdfsFormatTest, LayoutSumsOfTheThreeImages)
{
    struct Case {
        const char* what;
        CdfsImageLayout layout;
        CdfsImageLayout expected;
    };
    // {A, PTB, primary, joliet, terminator, L, M, JL, JM, D, referenced D, reserve, end, size}
    const Case cases[] = {
        {"session image with Joliet at 1000: 50 file blocks before it",
         SessionImageLayout(1000, {10, 3, 50, true}),
         {1000, 1, 1016, 1017, 1018, 1019, 1020, 1021, 1022, 1023, 1026, 1029, 1045, 95}},
        {"session image without Joliet",
         SessionImageLayout(1000, {10, 3, 50, false}),
         {1000, 1, 1016, 0, 1017, 1018, 1019, 0, 0, 1020, 1020, 1023, 1039, 89}},
        {"track-at-once image: five file blocks after the terminator",
         TrackAtOnceImageLayout(0, 23, {10, 3, 5, true}),
         {0, 1, 16, 17, 18, 24, 25, 26, 27, 28, 31, 34, 50, 50}},
        {"temporary image: tables and directories only",
         TemporaryImageLayout(500, {2049, 4, 0, true}),
         {500, 2, 0, 0, 0, 500, 502, 504, 506, 508, 512, 0, 516, 0}},
    };
    // Compared field by field so that a failure names the address that is off; an error in one
    // early address usually shifts those after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CdfsImageLayout& a = c.layout;
        const CdfsImageLayout& e = c.expected;
        EXPECT_EQ(a.dwStart, e.dwStart);
        EXPECT_EQ(a.dwPathTableBlocks, e.dwPathTableBlocks);
        EXPECT_EQ(a.dwPrimaryDescriptor, e.dwPrimaryDescriptor);
        EXPECT_EQ(a.dwJolietDescriptor, e.dwJolietDescriptor);
        EXPECT_EQ(a.dwTerminator, e.dwTerminator);
        EXPECT_EQ(a.dwLPathTable, e.dwLPathTable);
        EXPECT_EQ(a.dwMPathTable, e.dwMPathTable);
        EXPECT_EQ(a.dwJolietLPathTable, e.dwJolietLPathTable);
        EXPECT_EQ(a.dwJolietMPathTable, e.dwJolietMPathTable);
        EXPECT_EQ(a.dwFirstDirectories, e.dwFirstDirectories);
        EXPECT_EQ(a.dwDirectories, e.dwDirectories);
        EXPECT_EQ(a.dwReserveArea, e.dwReserveArea);
        EXPECT_EQ(a.dwEnd, e.dwEnd);
        EXPECT_EQ(a.dwVolumeSpaceSize, e.dwVolumeSpaceSize);
    }
}

}  // namespace
