// The writer: refusals naming their pair, merged readings, block filling and keys, header
// layouts, the index limit, and compressed images that read exactly as plain ones.
#include "speech/textanalysis/DictBuilder.h"

#include <gtest/gtest.h>

#include <random>

#include "speech/textanalysis/tests/DictTestSupport.h"

namespace kelm::speech {
namespace {

using dicttest::AllLines;
using dicttest::BuildImage;
using dicttest::Words;

// Builds dictionary images with DictBuilder and judges them twice: by raw bytes at fixed offsets
// and by what DictImage reads back. A pair that breaks the format is refused by Add, while a line
// too long for a block or too many blocks for the index come to light in Build, after every Add
// has succeeded. Entries made of a two-byte start and a chosen number of kana bytes give exact
// line sizes, because a line is its headword, a space, its entry and a line feed. The size limits
// are tested at their last allowed value and one step past it.
std::string Reading(size_t bytes) { return "`0" + std::string(bytes, '\xB1'); }  // ｱｱｱ...

TEST(DictBuilderTest, RefusesPairsThatWouldBreakTheFormatAndNamesThem)
{
    // The text in `why` is both the trace label and a part the builder's error must contain, so
    // rewording a refusal breaks its case.
    struct Case { std::string headword; std::string entry; const char* why; };
    // The two strings holding a zero byte are built with an explicit length of 4; from a plain
    // literal they would end at the zero and the pair would be accepted.
    const Case cases[] = {
        {"TWO WORDS", "`0\xB1", "a space in the headword"},
        {"LINE\nFEED", "`0\xB1", "a line feed in the headword"},
        {std::string("NUL\0", 4), "`0\xB1", "a control byte in the headword"},
        {"MARK\x01", "`0\xB1", "a control byte in the headword"},
        {"", "`0\xB1", "empty headword"},
        {"ENTRY", "`0\xB1\n\xB2", "a line feed in the entry"},
        {"ENTRY", std::string("`0\xB1\0", 4), "a zero byte in the entry"},
        {"RULES", "\xB1\xB2", "reading 1: no part-of-speech byte"},
        {"RULES", "`0\xB1|`M\xB2", "reading 2: no kind digit (0-9, A-F)"},
        {"WIDE", "`0\x83\x41", "reading 1: a double-byte character in the reading"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        DictBuilder builder(DictKind::User);
        EXPECT_FALSE(builder.Add(c.headword, c.entry));
        EXPECT_NE(builder.Error().find(c.why), std::string::npos) << builder.Error();
        // The quoted headword must appear unaltered, even for the empty one, which is looked for
        // as two quotes side by side.
        EXPECT_NE(builder.Error().find("\"" + c.headword + "\""), std::string::npos) << builder.Error();
        // A refused pair leaves nothing behind in the builder.
        EXPECT_EQ(builder.HeadwordCount(), 0u);
    }
    // A line of 2,047 bytes fits a block; one byte more is refused, naming its headword.
    for (const bool compress : {false, true}) {
        DictBuilder fits(DictKind::Basic, compress);
        // "LONG" (4), the space (1), the start of the entry (2) and the line feed (1) take 8
        // bytes, so 2,039 kana bytes make a line of exactly 2,047.
        ASSERT_TRUE(fits.Add("LONG", Reading(kDictBlockLinesMax - 8)));
        std::vector<BYTE> image;
        ASSERT_TRUE(fits.Build(image)) << fits.Error();
        DictImage read(image, DictKind::Basic);
        EXPECT_TRUE(read.Check().empty());
        const std::optional<DictHit> hit = read.Lookup("LONG");
        ASSERT_TRUE(hit);
        EXPECT_EQ(hit->entry, Reading(kDictBlockLinesMax - 8));
        DictBuilder over(DictKind::Basic, compress);
        // Add takes the line of 2,048 bytes; only Build, which lays lines into blocks, refuses it.
        // The refusal holds with and without compression.
        ASSERT_TRUE(over.Add("LONG", Reading(kDictBlockLinesMax - 7)));
        EXPECT_FALSE(over.Build(image));
        EXPECT_NE(over.Error().find("\"LONG\""), std::string::npos);
        EXPECT_NE(over.Error().find("a line of 2048 bytes, over 2,047"), std::string::npos) << over.Error();
    }
}

TEST(DictBuilderTest, ReadingsOfOneHeadwordAreMergedInOrderEachOnce)
{
    DictBuilder builder(DictKind::User);
    ASSERT_TRUE(builder.Add("WORD", "`0\xB1"));
    ASSERT_TRUE(builder.Add("OTHER", "`0\xB3"));
    // The second reading repeats one WORD already has and is dropped, while the first is appended,
    // although OTHER was added in between.
    ASSERT_TRUE(builder.Add("WORD", "`1\xB2|`0\xB1"));
    ASSERT_TRUE(builder.Add("WORD", "P0\xB1"));  // same text, another part of speech
    std::vector<BYTE> bytes;
    ASSERT_TRUE(builder.Build(bytes));
    DictImage image(bytes, DictKind::User);
    // Merging compares the whole reading with its leading byte, so P0 and `0 with the same kana
    // both stay. The headwords come out sorted, not in the order they were added.
    EXPECT_EQ(AllLines(image), (Words{{"OTHER", "`0\xB3"}, {"WORD", "`0\xB1|`1\xB2|P0\xB1"}}));
}

TEST(DictBuilderTest, HeadwordsAreSortedByUnsignedBytesPrefixFirst)
{
    // Given out of order on purpose. Compared as signed chars, 0x82 and 0xE0 would be negative and
    // sort before "!", which is 0x21.
    const Words words = {{"\x82\xA0", "`0\xB1"}, {"B", "`0\xB1"}, {"AB", "`0\xB1"}, {"A", "`0\xB1"},
                         {"\xE0\x40", "`0\xB1"}, {"a", "`0\xB1"}, {"!A", "@0\xB1"}};
    const std::vector<BYTE> bytes = BuildImage(DictKind::Basic, false, words);
    DictImage image(bytes, DictKind::Basic);
    std::vector<std::string> order;
    for (const auto& [headword, entry] : AllLines(image)) order.push_back(headword);
    EXPECT_EQ(order, (std::vector<std::string>{"!A", "A", "AB", "B", "a", "\x82\xA0", "\xE0\x40"}));
}

// Lines fill a block up to 2,047 bytes, a zero ends them, and the block's key is the first
// four bytes of its last headword, padded with spaces.
TEST(DictBuilderTest, BlocksHoldUpTo2047BytesOfLinesKeyedByTheirLastLine)
{
    // Two lines of 1,023 and 1,024 bytes: "Wn" + space + entry + LF.
    const Words exact = {{"W1", Reading(1023 - 6)}, {"W2", Reading(1024 - 6)}};
    // With no extra byte the lines add up to 1,023 + 1,024 = 2,047 and share one block. One more
    // byte makes 2,048, so the second line moves to a block of its own.
    for (const size_t extra : {0u, 1u}) {
        SCOPED_TRACE(extra);
        Words words = exact;
        words[1].second += std::string(extra, '\xB2');
        const std::vector<BYTE> bytes = BuildImage(DictKind::Basic, false, words);
        DictImage image(bytes, DictKind::Basic);
        ASSERT_EQ(image.KeyCount(), extra == 0 ? 1u : 2u);
        EXPECT_EQ(bytes.size(), kBasicHeaderBytes + image.KeyCount() * kDictBlockBytes);
        if (extra == 0) {
            // The last line feed sits at offset 2,046 and the closing zero at 2,047, the final
            // byte of the 2,048-byte block.
            EXPECT_EQ(bytes[kBasicHeaderBytes + 2046], '\n');
            EXPECT_EQ(bytes[kBasicHeaderBytes + 2047], 0);
            EXPECT_EQ(image.KeyAt(0), MakeDictKey("W2"));
        } else {
            EXPECT_EQ(image.KeyAt(0), MakeDictKey("W1"));
            EXPECT_EQ(image.KeyAt(1), MakeDictKey("W2"));
        }
        // The index starts at byte 0 and its keys lie in text order, so the first key can be read
        // as characters.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), 4), extra == 0 ? "W2  " : "W1  ");
        EXPECT_TRUE(image.Check().empty());
    }
}

TEST(DictBuilderTest, HeadersCarryTheirMarksAtTheirPlaces)
{
    const Words words = {{"ABCDE", "`0\xB1"}};
    const std::vector<BYTE> basic = BuildImage(DictKind::Basic, true, words);
    ASSERT_EQ(basic.size(), kBasicHeaderBytes + kDictBlockBytes);
    // Only the first four bytes of ABCDE go into the key. The four zeros after it end the index.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(basic.data()), 8), std::string("ABCD\0\0\0\0", 8));
    EXPECT_EQ(basic[kBasicCompressionFlagAt], 1);
    EXPECT_EQ(basic[kBasicHeaderBytes - 1], 0x1A);
    EXPECT_EQ(BuildImage(DictKind::Basic, false, words)[kBasicCompressionFlagAt], 0);

    const std::vector<BYTE> user = BuildImage(DictKind::User, true, words);  // never compressed
    ASSERT_EQ(user.size(), kUserHeaderBytes + kDictBlockBytes);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(user.data()) + kUserTagAt, 9), std::string("UserDict\0", 9));
    EXPECT_EQ(user[kUserHeaderBytes - 1], 0x1A);
    EXPECT_NE(user[kUserMakerAt], 0);  // the maker text
    // The line takes 10 bytes (5 + 1 + 3 + 1) and stands there in plain form, followed by zeros,
    // although compression was asked for.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(user.data()) + kUserHeaderBytes, 14), "ABCDE `0\xB1\n" + std::string(4, '\0'));

    const std::vector<BYTE> empty = EmptyUserDictImage();
    ASSERT_EQ(empty.size(), 3072u);
    // Building without any words must give the same bytes as EmptyUserDictImage, so the two ways
    // of making an empty dictionary cannot drift apart.
    EXPECT_EQ(BuildImage(DictKind::User, false, {}), empty);
    EXPECT_EQ(std::count(empty.begin() + kUserHeaderBytes, empty.end(), 0), static_cast<long>(kDictBlockBytes));
    EXPECT_EQ(platform::LoadLe32(empty.data()), 0u);  // an empty index
}

TEST(DictBuilderTest, MoreBlocksThanTheIndexHoldsAreRefused)
{
    struct Case { DictKind kind; size_t capacity; };
    for (const Case& c : {Case{DictKind::User, kUserIndexKeysMax}, Case{DictKind::Basic, kBasicIndexKeysMax}}) {
        for (const size_t blocks : {c.capacity, c.capacity + 1}) {
            SCOPED_TRACE(blocks);
            DictBuilder builder(c.kind);
            for (size_t i = 0; i < blocks; ++i) {
                char headword[32];
                // Padding with zeros makes byte order equal to number order, so block i holds word
                // i and the last word lies in the last block.
                std::snprintf(headword, sizeof headword, "W%05zu", i);
                // Each line is 6 + 1 + 1,102 + 1 = 1,110 bytes; two would need 2,220, more than a
                // block holds.
                ASSERT_TRUE(builder.Add(headword, Reading(1100)));  // one line a block
            }
            std::vector<BYTE> bytes;
            const bool built = builder.Build(bytes);
            EXPECT_EQ(built, blocks == c.capacity) << builder.Error();
            if (built) {
                DictImage image(bytes, c.kind);
                EXPECT_EQ(image.KeyCount(), blocks);
                char last[32];
                std::snprintf(last, sizeof last, "W%05zu", blocks - 1);
                // Keys hold four bytes, so W00000 to W00099 all share the key "W000". Lookups must
                // find the right block among equal keys.
                EXPECT_TRUE(image.Lookup("W00000") && image.Lookup(last));
                EXPECT_TRUE(image.Check().empty());
            } else {
                EXPECT_NE(builder.Error().find("more than the index holds"), std::string::npos) << builder.Error();
            }
        }
    }
}

// Seeded words with long shared starts: the compressed image expands to the plain image's
// lines, each block within 2,047 stored and 4,095 expanded bytes, prefixes within 127.
TEST(DictBuilderTest, CompressedImagesReadExactlyAsPlainOnes)
{
    // A headword is `sharedBytes` times S, then `randomChars` double-byte characters, then a
    // number. A reading has `readingBytes` kana plus up to five more.
    struct Shape { const char* name; size_t words; size_t sharedBytes; size_t randomChars; size_t readingBytes; };
    const Shape shapes[] = {
        {"kanji words", 4000, 0, 3, 8},
        {"long shared starts", 300, 200, 3, 4},  // starts past 127 bytes
        {"short rests", 2000, 120, 2, 0},        // lines that expand far beyond their stored size
    };
    // One generator runs through all shapes, so changing a shape also changes the words of those
    // after it. Plain remainders are used because mt19937 gives the same numbers everywhere, while
    // the library's distributions may differ.
    std::mt19937 random(20240611);
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        Words words;
        for (size_t i = 0; i < shape.words; ++i) {
            std::string headword(shape.sharedBytes, 'S');
            for (size_t j = 0; j < shape.randomChars; ++j) {
                // A pick from 0 to 39 gives a lead byte of 0x88 or 0x89 and a trail byte from 0x9F
                // to 0xB2. Pick 25, for example, gives 0x89 0xA4. None of these bytes is a space,
                // a line feed or a prefix mark.
                const int pick = static_cast<int>(random() % 40);
                headword += static_cast<char>(0x88 + pick / 20);
                headword += static_cast<char>(0x9F + pick % 20);
            }
            headword += std::to_string(random() % 1000);
            words.emplace_back(headword, Reading(shape.readingBytes + random() % 6));
        }
        const std::vector<BYTE> plainBytes = BuildImage(DictKind::Basic, false, words);
        const std::vector<BYTE> compressedBytes = BuildImage(DictKind::Basic, true, words);
        DictImage plain(plainBytes, DictKind::Basic);
        DictImage compressed(compressedBytes, DictKind::Basic);
        EXPECT_TRUE(plain.Check().empty());
        EXPECT_TRUE(compressed.Check().empty());
        dicttest::ExpectTwinsHoldTheSameWords(plain, compressed);
        EXPECT_LT(compressedBytes.size(), plainBytes.size());
        // Only the shape with 200 shared bytes gets here. A prefix stands between two 0x01 marks,
        // so finding exactly 127 S between them shows that it was cut at the limit.
        if (shape.sharedBytes > kPrefixBytesMax) {  // the longest prefix stored is 127 bytes
            const std::string longest = "\x01" + std::string(kPrefixBytesMax, 'S') + "\x01";
            EXPECT_NE(std::search(compressedBytes.begin(), compressedBytes.end(), longest.begin(), longest.end()), compressedBytes.end());
        }
    }
}

}  // namespace
}  // namespace kelm::speech
