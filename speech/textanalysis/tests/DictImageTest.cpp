// Lookup, walks and block access on the dictionaries the build made from testdata/, and the
// bounds a damaged header puts on the blocks searched.
#include "speech/textanalysis/DictImage.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "speech/textanalysis/tests/DictTestSupport.h"

namespace kelm::speech {
namespace {

using dicttest::AllLines;
using dicttest::BuildImage;
using dicttest::LoadDict;
using dicttest::Sjis;
using dicttest::Words;

// Reads one index key as raw bytes. The index starts at the first byte of the image, so no header
// offset is added; the index is not checked, and the key must lie inside the image.
std::string KeyBytes(const std::vector<BYTE>& image, size_t index)
{
    return std::string(reinterpret_cast<const char*>(image.data()) + index * kDictKeyBytes, kDictKeyBytes);
}

TEST(DictImageTest, HeadwordsThatArePrefixesOfOneAnotherAreFoundExactly)
{
    const std::vector<BYTE> bytes = LoadDict("edge/PREFIX.DIC");
    DictImage image(bytes, DictKind::Basic);
    ASSERT_EQ(image.KeyCount(), 1u);
    // The only block ends with "B": its key is "B" padded with spaces, the key "B" is
    // searched with.
    EXPECT_EQ(KeyBytes(bytes, 0), "B   ");
    // The same four bytes seen as a number. Keys are stored with the high byte first, so comparing
    // the numbers gives the same order as comparing the padded text.
    EXPECT_EQ(image.KeyAt(0), MakeDictKey("B"));

    struct Case { const char* word; const char* entry; };
    // A null entry means the word must not be found. The absent words include starts of headwords,
    // headwords with more letters, the empty word, and "C", which sorts after the last key.
    const Case cases[] = {
        {"AB", "`0\xB4\xB0\xCB\xDE^\xB0"},             // AB before ABC
        {"ABC", "`0\xB4\xB0\xCB\xDE\xB0\xBC^\xB0"},
        {"B", "`0\xCB\xDE^\xB0"},
        {"A", nullptr},                                  // neither AB nor ABC
        {"ABD", nullptr}, {"ABCD", nullptr}, {"AA", nullptr}, {"", nullptr}, {"C", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const std::optional<DictHit> hit = image.Lookup(c.word);
        ASSERT_EQ(hit.has_value(), c.entry != nullptr);
        if (hit) {
            EXPECT_EQ(hit->entry, c.entry);
        }
    }
}

TEST(DictImageTest, WordsSharingTheirFirstFourBytesAreFoundInEveryBlockOfThatKey)
{
    const std::vector<BYTE> bytes = LoadDict("edge/EQUALKEYS.DIC");
    DictImage image(bytes, DictKind::Basic);
    ASSERT_GE(image.KeyCount(), 4u);
    // A block's key comes from its last headword, cut to four bytes. KEYS01 to KEYS12 all shorten
    // to the same key, so the index alone cannot tell which of the first three blocks holds a
    // word.
    const DWORD shared = MakeDictKey("KEYS");
    EXPECT_EQ(image.KeyAt(0), shared);
    EXPECT_EQ(image.KeyAt(1), shared);
    EXPECT_EQ(image.KeyAt(2), shared);
    EXPECT_EQ(image.KeyAt(3), MakeDictKey("KEYZ"));
    std::vector<DWORD> blocksFound;
    for (int i = 1; i <= 12; ++i) {
        char word[8];
        // The two digits keep the names in byte order, KEYS01 to KEYS12; each takes six characters
        // and a terminator, which fits the eight bytes.
        std::snprintf(word, sizeof word, "KEYS%02d", i);
        SCOPED_TRACE(word);
        const std::optional<DictHit> hit = image.Lookup(word);
        ASSERT_TRUE(hit);
        blocksFound.push_back(hit->block);
    }
    EXPECT_EQ(blocksFound.front(), 0u);
    // Hits in blocks 1 and 2 prove that a lookup goes on through the blocks with an equal key. One
    // that stopped at the first match of the key would find only the words in block 0.
    EXPECT_NE(std::find(blocksFound.begin(), blocksFound.end(), 1u), blocksFound.end());  // the second block
    EXPECT_NE(std::find(blocksFound.begin(), blocksFound.end(), 2u), blocksFound.end());
    EXPECT_TRUE(image.Lookup("KEY"));
    EXPECT_TRUE(image.Lookup("KEYZ"));
    // These fall before, between and after the stored words: KEYS1 is a start of several
    // headwords, and KEYT sorts after the KEYS blocks but before KEYZ.
    for (const char* absent : {"KEYS00", "KEYS13", "KEYS1", "KEYR", "KEYT", "KE"}) {
        SCOPED_TRACE(absent);
        EXPECT_FALSE(image.Lookup(absent));
    }
}

// The walks on a plain and a compressed image of the same words: line after line, over
// block edges both ways.
TEST(DictImageTest, NextAndPreviousWalkEveryHeadwordInOrderOverBlockEdges)
{
    Words words;
    // The image reads from the byte vector, and both end with the lambda, so the words are copied
    // into a list of their own before the plain and compressed images are built from them.
    for (const auto& line : [] {
             const std::vector<BYTE> bytes = LoadDict("edge/EQUALKEYS.DIC");
             DictImage source(bytes, DictKind::Basic);
             return AllLines(source);
         }())
        words.push_back(line);
    ASSERT_EQ(words.size(), 14u);
    for (const bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "compressed" : "plain");
        const std::vector<BYTE> bytes = BuildImage(DictKind::Basic, compress, words);
        DictImage image(bytes, DictKind::Basic);
        ASSERT_EQ(image.IsCompressed(), compress);
        // The walk starts from the empty word, which lies before every headword, and each answer
        // is the question for the next step. The last headword is left in this variable and starts
        // the walk back.
        std::string at;
        for (const auto& [headword, entry] : words) {
            const std::optional<std::string> next = image.NextHeadword(at);
            ASSERT_TRUE(next);
            EXPECT_EQ(*next, headword);
            at = *next;
        }
        EXPECT_FALSE(image.NextHeadword(at));
        // The index stops at 1 because each step expects the word before it: with 14 words it runs
        // from 13, expecting word 12, down to 1, expecting word 0. Stopping there also keeps the
        // unsigned index from wrapping.
        for (size_t i = words.size() - 1; i > 0; --i) {
            const std::optional<std::string> previous = image.PreviousHeadword(at);
            ASSERT_TRUE(previous) << at;
            EXPECT_EQ(*previous, words[i - 1].first);
            at = *previous;
        }
        EXPECT_FALSE(image.PreviousHeadword(at));
    }
}

// A word that is not in the dictionary is shortened to its longest start that is. ABCZ becomes
// ABC, so its neighbours are B and AB; Q has no such start, so next gives the first headword and
// previous gives nothing.
TEST(DictImageTest, WalksFromAWordThatIsNoHeadwordStartAtItsLongestHeadwordStart)
{
    const std::vector<BYTE> bytes = LoadDict("edge/PREFIX.DIC");
    DictImage image(bytes, DictKind::Basic);
    struct Case { const char* word; const char* next; const char* previous; };
    const Case cases[] = {
        {"", "AB", nullptr},      {"AB", "ABC", nullptr}, {"ABC", "B", "AB"}, {"B", nullptr, "ABC"},
        {"ABX", "ABC", nullptr},  // "AB" is its longest start that is a headword
        {"ABCZ", "B", "AB"},      {"BZZZZ", nullptr, "ABC"},
        {"Q", "AB", nullptr},     // no start is a headword: next is the first headword
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const std::optional<std::string> next = image.NextHeadword(c.word);
        const std::optional<std::string> previous = image.PreviousHeadword(c.word);
        ASSERT_EQ(next.has_value(), c.next != nullptr);
        ASSERT_EQ(previous.has_value(), c.previous != nullptr);
        if (next) {
            EXPECT_EQ(*next, c.next);
        }
        if (previous) {
            EXPECT_EQ(*previous, c.previous);
        }
    }
}

TEST(DictImageTest, FirstHeadwordOfABlockClampsTheBlockNumber)
{
    const std::vector<BYTE> bytes = LoadDict("edge/EQUALKEYS.DIC");
    DictImage image(bytes, DictKind::Basic);
    const int last = image.LastBlock();
    ASSERT_EQ(last, static_cast<int>(image.KeyCount()) - 1);
    EXPECT_EQ(image.FirstHeadwordOfBlock(0), "KEY");
    EXPECT_EQ(image.FirstHeadwordOfBlock(-7), "KEY");
    EXPECT_EQ(image.FirstHeadwordOfBlock(last + 5), image.FirstHeadwordOfBlock(last));
    // Without this, an image that answered every block number with the first headword would pass
    // the lower clamp checks.
    EXPECT_NE(image.FirstHeadwordOfBlock(1), image.FirstHeadwordOfBlock(0));

    const std::vector<BYTE> empty = EmptyUserDictImage();
    DictImage emptyImage(empty, DictKind::User);
    EXPECT_EQ(emptyImage.KeyCount(), 1u);  // an empty index counts one block
    // Block 3 is clamped to the one empty block, which answers with an empty headword. That
    // differs from an image with no whole block, where there is no answer at all.
    EXPECT_EQ(emptyImage.FirstHeadwordOfBlock(3), "");
    EXPECT_FALSE(emptyImage.NextHeadword(""));
    EXPECT_FALSE(emptyImage.Lookup("A"));
    EXPECT_TRUE(emptyImage.Check().empty());
}

TEST(DictImageTest, FixtureTwinsAnswerAlikeAndHoldTheTestWords)
{
    const std::vector<BYTE> plainBytes = LoadDict("fixture/VC1.DIC");
    const std::vector<BYTE> compressedBytes = LoadDict("fixture-compressed/VC1.DIC");
    DictImage plain(plainBytes, DictKind::Basic);
    DictImage compressed(compressedBytes, DictKind::Basic);
    EXPECT_TRUE(plain.Check().empty());
    EXPECT_TRUE(compressed.Check().empty());
    // The compressed file has to answer exactly as the plain one does, so the entries below need
    // to be looked up in only one of the two.
    dicttest::ExpectTwinsHoldTheSameWords(plain, compressed);
    struct Case { const char* headword; const char* entry; };
    const Case cases[] = {
        {"今日", "`0ｷｮ^ｰ|`0ｺﾝﾆﾁ"}, {"東京", "`1ﾄｰｷｮｰ"}, {"書", "A1ｶ^"},   {"食べ", "AAﾀﾍﾞ^"},
        {"来", "AC"},               {"$日", "@Mｶ|@9ﾆﾁ"},   {"#第", "@0ﾀﾞｲ"}, {"ＷＡＮＴ", "`0ｳｫ^ﾝﾄ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headword);
        // The literals here are UTF-8 while the dictionary holds Shift-JIS, so both the headword
        // asked for and the entry expected are converted first.
        const std::optional<DictHit> hit = plain.Lookup(Sjis(c.headword));
        ASSERT_TRUE(hit);
        EXPECT_EQ(hit->entry, Sjis(c.entry));
    }
    const std::vector<BYTE> symbolBytes = LoadDict("fixture/KIGOU.DIC");
    DictImage symbols(symbolBytes, DictKind::User);
    EXPECT_TRUE(symbols.Check().empty());
    EXPECT_TRUE(symbols.Lookup(Sjis("％")));
    EXPECT_TRUE(symbols.Lookup(Sjis("＆")));
    EXPECT_TRUE(symbols.Lookup(Sjis("＋")));
}

// Bytes edited in place: an image without a stamp sees them at its next lookup, a stamped
// one at its next stamp; an entry rewritten, a line added after a block's last (its key
// raised, as an insert does) and a line taken away. The added headword is longer than any
// other of its first two bytes, so the stamped image's bound on those lengths must grow.
TEST(DictImageTest, EditsInPlaceAreSeenAtOnceWithoutAStampAndUnderTheNextStamp)
{
    // The three images share these bytes and do not copy them; that is how an edit made here
    // reaches them. The vector must keep its size, since a reallocation would leave them reading
    // freed memory.
    std::vector<BYTE> bytes = LoadDict("edge/EQUALKEYS.DIC");
    DictImage plain(bytes, DictKind::Basic);
    DictImage stamped(bytes, DictKind::Basic);
    DictImage walked(bytes, DictKind::Basic);
    const std::string addedWord = "KEYZZZZZZZ";
    std::vector<std::string> asked = dicttest::AskedWords(AllLines(walked));
    asked.push_back(addedWord);
    DWORD stamp = 1;
    stamped.SetEditStamp(stamp);
    const auto agree = [&](const char* step) {
        SCOPED_TRACE(step);
        // Every step takes a new stamp before it compares. Under the old number the stamped image
        // could go on using what it had learned about the bytes before the edit.
        stamped.SetEditStamp(++stamp);
        EXPECT_EQ(dicttest::LookupDisagreements(plain, walked, asked), 0);
        EXPECT_EQ(dicttest::LookupDisagreements(stamped, walked, asked), 0);
    };
    agree("as built");
    EXPECT_FALSE(stamped.Lookup(addedWord));

    const std::optional<DictHit> hit = walked.Lookup("KEYS05");
    ASSERT_TRUE(hit);
    const size_t block = HeaderBytes(DictKind::Basic) + hit->block * kDictBlockBytes;
    // The line offset counts from the start of its block, not of the file. Adding the seven bytes
    // of "KEYS05 " leads to the first byte of the entry, and replacing that byte moves no other
    // line.
    const size_t entryAt = block + hit->lineOffset + std::string_view("KEYS05 ").size();
    bytes[entryAt] = 'X';
    agree("an entry rewritten");
    EXPECT_EQ(stamped.Lookup("KEYS05")->entry[0], 'X');

    const DWORD last = walked.KeyCount() - 1;
    const size_t lastBlock = HeaderBytes(DictKind::Basic) + last * kDictBlockBytes;
    // The text of a block is followed by zeros, so the first zero is where the next line goes. If
    // the block were full the search would end at the end of the file, and the size check below
    // would stop the test before the copy.
    const size_t end = static_cast<size_t>(std::find(bytes.begin() + static_cast<long>(lastBlock), bytes.end(), BYTE{0}) - bytes.begin());
    const std::string added = addedWord + " `0ZZ\n";
    ASSERT_LE(end - lastBlock + added.size(), kDictBlockBytes);
    std::copy(added.begin(), added.end(), bytes.begin() + static_cast<long>(end));
    // The index key has to stand for the block's last line, or a lookup could pass the block by.
    // KEYZ and the added word both shorten to KEYZ, so the key also stays right once the line is
    // taken away.
    platform::StoreBe32(bytes.data() + last * kDictKeyBytes, MakeDictKey(addedWord));
    agree("a line added");
    ASSERT_TRUE(stamped.Lookup(addedWord));
    EXPECT_EQ(stamped.Lookup(addedWord)->entry, "`0ZZ");

    // Zeros over exactly the added bytes put the end of the block's text back where it was. The
    // stamped image must now forget the word it has just found.
    std::fill(bytes.begin() + static_cast<long>(end), bytes.begin() + static_cast<long>(end + added.size()), BYTE{0});
    agree("the line taken away");
    EXPECT_FALSE(stamped.Lookup(addedWord));
}

// n = min(index keys, index capacity, whole blocks): a header that names more blocks than
// the file holds, or has no end mark, never sends a lookup past the end.
TEST(DictImageTest, BlocksSearchedAreBoundedByIndexCapacityAndFileSize)
{
    const std::vector<BYTE> bytes = LoadDict("edge/EQUALKEYS.DIC");
    const DWORD blocks = DictImage(bytes, DictKind::Basic).KeyCount();

    std::vector<BYTE> moreKeys = bytes;
    // The index is filled up to 20 keys while the file keeps its blocks. The surplus keys must not
    // count, or a lookup of ZZZZ would follow them to blocks beyond the end of the file.
    for (size_t i = blocks; i < 20; ++i) platform::StoreBe32(moreKeys.data() + i * kDictKeyBytes, MakeDictKey("ZZZZ"));
    DictImage named(moreKeys, DictKind::Basic);
    EXPECT_EQ(named.KeyCount(), blocks);
    EXPECT_FALSE(named.Lookup("ZZZZ"));

    std::vector<BYTE> noEndMark(kUserHeaderBytes + 300 * kDictBlockBytes, 0);
    // One key more than the index can hold leaves no end mark within it, and the file has blocks
    // to spare, so only the index capacity can limit the count. The blocks are all zeros, so AAAA
    // matches keys but no line.
    for (size_t i = 0; i < kUserIndexKeysMax + 1; ++i) platform::StoreBe32(noEndMark.data() + i * kDictKeyBytes, MakeDictKey("AAAA"));
    DictImage full(noEndMark, DictKind::User);
    EXPECT_EQ(full.KeyCount(), kUserIndexKeysMax);
    EXPECT_FALSE(full.Lookup("AAAA"));

    // One byte less than the header and a block leaves no whole block. The count is then 0, not
    // the 1 of an empty index, the last block is -1, and the lookup and walk calls must come back
    // empty.
    const std::vector<BYTE> header(bytes.begin(), bytes.begin() + kBasicHeaderBytes + kDictBlockBytes - 1);
    DictImage cut(header, DictKind::Basic);
    EXPECT_EQ(cut.KeyCount(), 0u);
    EXPECT_EQ(cut.LastBlock(), -1);
    EXPECT_FALSE(cut.Lookup("KEY"));
    EXPECT_FALSE(cut.FirstHeadwordOfBlock(0));
    EXPECT_FALSE(cut.NextHeadword(""));
}

}  // namespace
}  // namespace kelm::speech
