// The user dictionary API in one process: adding with and without a split, deleting whole
// words and single readings, reading, listing and promoting, and the input it refuses.
#include "speech/textanalysis/UserDict.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/Trace.h"
#include "speech/textanalysis/DictEntry.h"
#include "speech/textanalysis/WordReading.h"
#include "speech/textanalysis/tests/DictStoreFixture.h"

namespace kelm::speech::dicttest {
namespace {

using kelm::testing::ReadFileBytes;

// Headword "W%02d" with an entry that makes its line exactly `lineBytes` long.
std::pair<std::string, std::string> SizedLine(const std::string& headword, size_t lineBytes)
{
    // The 4 counts the two marks "`0" and the two bytes a line has beyond its headword and entry.
    // For W01 and 100 bytes that gives 93 filler bytes: 3 + 2 + 93 + 2 = 100. lineBytes must be at
    // least the headword's size plus 4, or the unsigned subtraction wraps round.
    return {headword, "`0" + std::string(lineBytes - headword.size() - 4, '\xB1')};  // ｱ...
}

// The helpers here read the dictionary back from its file on each call and parse it apart from the
// open store, so a test sees what an edit really wrote.
class UserDictTest : public DictStoreTest {
protected:
    void TearDown() override
    {
        // Some tests below point AddWord at another dictionary. The target outlasts the call that
        // sets it, so it is put back here, before the base class tears down, and the next test
        // adds to the main user dictionary again.
        SetAddDictTarget(kMainUserDict);
        DictStoreTest::TearDown();
    }
    std::string MainUserPath() const { return m_user.File("VC2.DIC"); }
    std::string MainUserBytes() const { return ReadFileBytes(MainUserPath()); }
    /// Every (headword, entry) of the main user dictionary's file, in order.
    Words MainUserLines() const
    {
        // The span does not own its bytes, so this string has to stay alive for as long as the
        // image is used.
        const std::string bytes = MainUserBytes();
        DictImage image(std::span<const BYTE>(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size()), DictKind::User);
        return AllLines(image);
    }
    /// The headwords block b of the main user dictionary holds, in order.
    std::vector<std::string> BlockHeadwords(DWORD block) const
    {
        const std::string bytes = MainUserBytes();
        DictImage image(std::span<const BYTE>(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size()), DictKind::User);
        std::vector<std::string> headwords;
        const auto lines = image.BlockLines(block);
        // A block the image cannot give comes back as an empty list, the same as a block without
        // lines; a test that expects no headwords cannot tell the two apart.
        if (!lines) return headwords;
        // Each line's end is the offset where the next one starts. The walk stops at the first
        // offset that holds no line.
        for (DictLine line = ReadDictLine(*lines, 0); line.IsLine(); line = ReadDictLine(*lines, line.end))
            headwords.emplace_back(line.Headword(*lines));
        return headwords;
    }
    // The index stands at the start of the file as 4-byte big-endian keys, one for each block:
    // block 2's key is bytes 8 to 11. The temporary string lives until the whole return expression
    // is done, so the pointer into it holds during the load. The file must reach past the key
    // asked for.
    DWORD StoredKey(DWORD block) const { return platform::LoadBe32(reinterpret_cast<const BYTE*>(MainUserBytes().data()) + block * 4); }
};

// The block starts with a line of 100 bytes and the new line takes what is left of
// kDictBlockLinesMax, then one byte more, so the two rounds stand on either side of the limit.
TEST_F(UserDictTest, LineThatFillsTheBlockFitsAndOneByteMoreSplits)
{
    for (const size_t extra : {0u, 1u}) {
        SCOPED_TRACE(extra);
        // Each round has its own directory and opens the store on it directly, so the second round
        // does not meet the first one's words.
        const kelm::testing::TempDir user;
        WriteImage(user.File("VC2.DIC"), UserImageOfBlocks({{SizedLine("W01", 100)}}));
        ASSERT_EQ(Store().Open(m_basic.Path().c_str(), user.Path().c_str()), kDictOpened);
        const auto [headword, entry] = SizedLine("W02", kDictBlockLinesMax - 100 + extra);
        EXPECT_EQ(AddWord(headword, entry), 1);
        const std::string bytes = ReadFileBytes(user.File("VC2.DIC"));
        // A header of 1,024 bytes and one block of 2,048 make 3,072; the split adds a second
        // block, which makes 5,120.
        EXPECT_EQ(bytes.size(), extra == 0 ? 3072u : 5120u);
        EXPECT_TRUE(FileFaults(user.File("VC2.DIC"), DictKind::User).empty());
        EXPECT_EQ(EntryOf(kMainUserDict, "W01"), SizedLine("W01", 100).second);
        EXPECT_EQ(EntryOf(kMainUserDict, "W02"), entry);
        // Closed before the round's directory goes out of scope, and so that the next round can
        // open the store on another one.
        Store().Close();
    }
}

// The new line is 4 + 96 + 2 = 102 bytes, so block 0 would hold 2,102 and has to be cut. Half of
// that is 1,051. The boundary after W08 lies at 1,002, still short of it, and the one after W09 at
// 1,102, so W09 is the last line that stays.
TEST_F(UserDictTest, SplitCutsAtTheFirstLineBoundaryPastHalfAndMovesLaterBlocksBack)
{
    // Block 0: W00-W19, twenty lines of 100 bytes (2,000); block 1: W20 alone.
    Words first;
    for (int i = 0; i < 20; ++i) first.push_back(SizedLine("W" + std::string(i < 10 ? "0" : "") + std::to_string(i), 100));
    WriteImage(MainUserPath(), UserImageOfBlocks({first, {SizedLine("W20", 100)}}));
    ASSERT_EQ(Open(), kDictOpened);
    const size_t before = MainUserBytes().size();

    // W05X sorts between W05 and W06, in the half that stays. The cut therefore has to be reckoned
    // with the new line already in its place: W00 to W09 alone would end at 1,000.
    EXPECT_EQ(AddWord("W05X", "`0" + std::string(94, '\xB2')), 1);
    EXPECT_EQ(MainUserBytes().size(), before + 2048);
    EXPECT_EQ(BlockHeadwords(0), (std::vector<std::string>{"W00", "W01", "W02", "W03", "W04", "W05", "W05X", "W06", "W07", "W08", "W09"}));
    EXPECT_EQ(BlockHeadwords(1), (std::vector<std::string>{"W10", "W11", "W12", "W13", "W14", "W15", "W16", "W17", "W18", "W19"}));
    // The old block 1 is now block 2 with its line unchanged; the upper half of the split took its
    // place.
    EXPECT_EQ(BlockHeadwords(2), std::vector<std::string>{"W20"});
    // A block's key is made from its last headword. The split gives block 0 a new key, the old key
    // W19 passes to the new block, and W20's key moves up one place with its block.
    EXPECT_EQ(StoredKey(0), MakeDictKey("W09"));
    EXPECT_EQ(StoredKey(1), MakeDictKey("W19"));
    EXPECT_EQ(StoredKey(2), MakeDictKey("W20"));
    EXPECT_EQ(StoredKey(3), 0u) << "the index ends after three keys";
    EXPECT_TRUE(FileFaults(MainUserPath(), DictKind::User).empty());
    for (const char* word : {"W00", "W05X", "W10", "W19", "W20"}) EXPECT_TRUE(EntryOf(kMainUserDict, word)) << word;
}

TEST_F(UserDictTest, AddingAWordThatExistsReplacesItsLine)
{
    ASSERT_EQ(Open(), kDictOpened);
    EXPECT_EQ(AddWord(Sjis("猫"), Sjis("`0ﾈｺ^")), 1);
    EXPECT_EQ(AddWord(Sjis("猫"), Sjis("`0ﾆｬﾝｺ|`0ﾈｺ^")), 1);
    // The second entry takes the place of the first as a whole. The readings are not merged, and
    // the headword does not get a second line.
    EXPECT_EQ(MainUserLines(), (Words{{Sjis("猫"), Sjis("`0ﾆｬﾝｺ|`0ﾈｺ^")}}));
}

// The store keeps its answers to "does some headword start so", asked at nearly every word:
// an added word and a dictionary switched off or on must be answered at once.
TEST_F(UserDictTest, HeadwordStartsFollowAnAddedWordAndTheSwitches)
{
    ASSERT_EQ(Open(), kDictOpened);
    const std::string cat = Sjis("猫");
    EXPECT_FALSE(Store().AnyHeadwordStarts(cat));
    // The same question twice lets the second answer come from what the store kept. That kept "no"
    // is the one which the added word further down has to overturn.
    EXPECT_FALSE(Store().AnyHeadwordStarts(cat)) << "asked again";
    EXPECT_TRUE(Store().AnyHeadwordStarts(Sjis("東"))) << "the basic dictionary's 東京";
    // Starts of two characters are kept too, each under its own bytes and length.
    for (int asked = 0; asked < 2; ++asked) {
        SCOPED_TRACE(asked);
        EXPECT_TRUE(Store().AnyHeadwordStarts(Sjis("東京")));
        // This start has the same first character and the same length as 東京 just before it, so an
        // answer kept under either of those alone would come out wrong here.
        EXPECT_FALSE(Store().AnyHeadwordStarts(Sjis("東猫")));
        EXPECT_FALSE(Store().AnyHeadwordStarts(Sjis("東京猫")));
        EXPECT_FALSE(Store().AnyHeadwordStarts(Sjis("東京猫舌")));  // too long to keep
    }
    // Only the longer word is added, so 猫 turns true as the beginning of a headword and not as a
    // headword itself.
    EXPECT_EQ(AddWord(Sjis("猫舌"), Sjis("`0ﾈｺｼﾞﾀ")), 1);
    EXPECT_TRUE(Store().AnyHeadwordStarts(cat)) << "the added word";
    Store().SetDisabled(kMainUserDict, true);
    EXPECT_FALSE(Store().AnyHeadwordStarts(cat)) << "its dictionary switched off";
    Store().SetDisabled(kMainUserDict, false);
    EXPECT_TRUE(Store().AnyHeadwordStarts(cat)) << "and on again";
    // The other way round: 東 begins a word of the basic dictionary only, so switching that one off
    // must turn a kept "yes" into a "no".
    Store().SetDisabled(kBasicDict, true);
    EXPECT_FALSE(Store().AnyHeadwordStarts(Sjis("東")));
    Store().SetDisabled(kBasicDict, false);
}

// A reading in an entry is a part-of-speech mark, an accent digit and the text, with a bar between
// readings. "A1X" is a verb with accent 1 and text X, "`2Y" a noun with accent 2 and text Y, and
// "AC" a verb with accent 12 and no text.
TEST_F(UserDictTest, DeletingReadingsFollowsTextPartOfSpeechAndAccent)
{
    const std::string word = Sjis("字");
    struct Case {
        const char* label;
        std::string entry;
        // The text to match. An empty one takes the whole line, whatever pos and accent say;
        // "\xFF" asks for a reading whose text is empty.
        std::string reading;
        int pos;
        int accent;
        // 1 when something was deleted, -1 when no reading matched and the line stays as it was.
        int result;
        std::optional<std::string> left;  // null: the line is gone
    };
    // In "A1X|`2Y", asking for Y as a noun with accent 3 fails because the accent there is 2,
    // while accent 0 lets it match. Accent 11 picks "`BX" and leaves "`AX", whose accent is 10.
    // "\xFF" finds "AC" but nothing in "A1X", since that reading has the text X.
    const Case cases[] = {
        {"the last of A|B goes with the bar before it", "`0A|`0B", "B", 0, 0, 1, "`0A"},
        {"the first of A|B goes with the bar after it", "`0A|`0B", "A", 0, 0, 1, "`0B"},
        {"pos 0 matches any part of speech", "A1X|`2Y", "Y", 0, 0, 1, "A1X"},
        {"pos and accent must both match", "A1X|`2Y", "Y", kPosNoun, 3, -1, "A1X|`2Y"},
        {"accent 0 matches any accent", "A1X|`2Y", "Y", kPosNoun, 0, 1, "A1X"},
        {"hexadecimal accents", "`AX|`BX", "X", kPosNoun, 11, 1, "`AX"},
        {"the one reading, matching", "`2Y", "Y", kPosNoun, 2, 1, std::nullopt},
        {"the one reading, another part of speech", "`2Y", "Y", kPosVerb, 0, -1, "`2Y"},
        {"the one reading, another text", "`2Y", "Z", 0, 0, -1, "`2Y"},
        {"an empty reading takes the word", "A1X|`2Y", "", kPosVerb, 9, 1, std::nullopt},
        {"0xFF stands for an empty reading text", "AC|A1X", "\xFF", kPosVerb, 12, 1, "A1X"},
        {"0xFF does not take the word by itself", "A1X", "\xFF", 0, 0, -1, "A1X"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const kelm::testing::TempDir user;
        // 亜 sorts before the word under test and shares its block. The block therefore does not
        // become empty when the word's line goes, and the lookup below shows that the neighbour
        // survived.
        WriteImage(user.File("VC2.DIC"), UserImageOfBlocks({{{Sjis("亜"), "`0A"}, {word, c.entry}}}));
        ASSERT_EQ(Store().Open(m_basic.Path().c_str(), user.Path().c_str()), kDictOpened);
        EXPECT_EQ(DeleteWord(word, c.reading, c.pos, c.accent, 1), c.result);
        const std::optional<DictHit> hit = Store().Lookup(kMainUserDict, word);
        // Compared as optionals, so that a line that is gone is not taken for a line with an empty
        // entry.
        EXPECT_EQ(hit ? std::optional<std::string>(hit->entry) : std::nullopt, c.left);
        EXPECT_TRUE(Store().Lookup(kMainUserDict, Sjis("亜")));
        EXPECT_TRUE(FileFaults(user.File("VC2.DIC"), DictKind::User).empty());
        Store().Close();
    }
}

// The keys start as B, C, D. Without C, block 1 has no last headword and takes B's key. Without B,
// block 0 has no block before it and takes the key of the empty headword, and block 1, which had
// repeated B, has to change with it. The keys stay in ascending order, equal ones side by side.
TEST_F(UserDictTest, EmptiedBlockRepeatsTheKeyBeforeIt)
{
    WriteImage(MainUserPath(), UserImageOfBlocks({{{"B", "`0BI"}}, {{"C", "`0SI"}}, {{"D", "`0DE"}}}));
    ASSERT_EQ(Open(), kDictOpened);
    EXPECT_EQ(DeleteWord("C", "", 0, 0, 1), 1);
    EXPECT_EQ(StoredKey(1), MakeDictKey("B"));
    EXPECT_EQ(DeleteWord("B", "", 0, 0, 1), 1);
    EXPECT_EQ(StoredKey(0), MakeDictKey("")) << "block 0: four spaces";
    EXPECT_EQ(StoredKey(1), MakeDictKey("")) << "the empty block after it repeats the new key";
    EXPECT_EQ(FileFaults(MainUserPath(), DictKind::User), std::vector<std::string>{});
    EXPECT_TRUE(EntryOf(kMainUserDict, "D")) << "a word after the empty blocks is still found";
    // Adding must still work next to the empty blocks: both words sort before D and have to come
    // out ahead of it in the file.
    EXPECT_EQ(AddWord("BB", "`0BIBI"), 1);
    EXPECT_EQ(AddWord("A", "`0E"), 1);
    EXPECT_EQ(MainUserLines(), (Words{{"A", "`0E"}, {"BB", "`0BIBI"}, {"D", "`0DE"}}));
    EXPECT_TRUE(FileFaults(MainUserPath(), DictKind::User).empty());
}

// One matching reading is enough to take the whole line. Noun with accent 2 fits only "`2Y", yet
// "A1X" goes too, unlike DeleteWord with a reading text, which removes that reading alone. Zero
// for both matches any reading.
TEST_F(UserDictTest, DeleteUserWordTakesTheLineWhenPartOfSpeechAndAccentMatch)
{
    WriteImage(MainUserPath(), UserImageOfBlocks({{{"A", "A1X|`2Y"}, {"B", "`0Z"}}}));
    ASSERT_EQ(Open(), kDictOpened);
    EXPECT_EQ(DeleteUserWord("A", kPosNoun, 3, kMainUserDict), -1);
    // The same part of speech and accent delete the word below, so the dictionary number alone is
    // what differs here.
    EXPECT_EQ(DeleteUserWord("A", kPosNoun, 2, kBasicDict), -1) << "never dictionary 0";
    EXPECT_EQ(DeleteUserWord("A", kPosNoun, 2, 10), -1);
    EXPECT_EQ(DeleteUserWord("A", kPosNoun, 2, kMainUserDict), 1);
    EXPECT_EQ(DeleteUserWord("B", 0, 0, kMainUserDict), 1);
    EXPECT_EQ(DeleteUserWord("B", 0, 0, kMainUserDict), -1) << "gone";
    EXPECT_TRUE(MainUserLines().empty());
}

TEST_F(UserDictTest, ReadingWordsAndListingHeadwords)
{
    WriteImage(MainUserPath(), UserImageOfBlocks({{{"A", "`0X"}, {"B", "A1Y|`BZ"}}, {}, {{"C", "`0W"}}}));
    WriteImage(m_user.File("KIGOU.DIC"), UserImageOfBlocks({{{"$D", Sjis("@Mｶ|@9ﾆﾁ")}}}));
    ASSERT_EQ(Open(), kDictOpened);
    std::string reading;
    int pos = 0;
    int accent = 0;
    struct Case {
        const char* word;
        int number;
        int dict;
        int count;
        const char* reading;
        int pos;
        int accent;
    };
    // The result is the number of readings, not the one chosen. Readings count from 0, and a
    // number past the end gives the last one, as 5 does for B. Accent digits go on after F: B is
    // 11 and M is 22. The mark "@" gives part of speech 0.
    const Case cases[] = {
        {"B", 0, kMainUserDict, 2, "Y", kPosVerb, 1},
        {"B", 1, kMainUserDict, 2, "Z", kPosNoun, 11},
        {"B", 5, kMainUserDict, 2, "Z", kPosNoun, 11},
        {"$D", 0, kSymbolDict, 2, "ｶ", 0, 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.word) + " " + std::to_string(c.number));
        EXPECT_EQ(GetWord(c.word, c.number, c.dict, reading, pos, accent), c.count);
        EXPECT_EQ(reading, Sjis(c.reading));
        EXPECT_EQ(pos, c.pos);
        EXPECT_EQ(accent, c.accent);
    }
    EXPECT_EQ(GetWord("Q", 0, kMainUserDict, reading, pos, accent), -1);
    // B is in the main user dictionary, but GetWord looks only in the one it is given.
    EXPECT_EQ(GetWord("B", 0, kSymbolDict, reading, pos, accent), -1);

    std::string headword;
    for (const auto& [line, expected] : std::vector<std::pair<int, const char*>>{{0, "A"}, {1, "B"}, {2, "C"}}) {
        EXPECT_EQ(GetListWord(kMainUserDict, line, headword), 0);
        EXPECT_EQ(headword, expected);
    }
    EXPECT_EQ(GetListWord(kMainUserDict, 3, headword), -1) << "past the end";
    EXPECT_EQ(GetListWord(kMainUserDict, -1, headword), -1);
    EXPECT_EQ(GetListWord(kBasicDict, 0, headword), -1) << "dictionary 0 is no user dictionary";
    EXPECT_EQ(GetListWord(7, 0, headword), -1) << "not mapped";
}

// Reading skips the lengths no headword of the word's first two bytes reaches; a word
// added after a read, longer than every headword of its start or of a start none had, is
// read whole at the next read.
TEST_F(UserDictTest, AWordAddedAfterAReadIsReadWholeAtTheNextRead)
{
    ASSERT_EQ(Open(), kDictOpened);
    struct Case {
        const char* text;
        int mode;
        const char* headword;  // as added, marker and all
        int before;            // bytes read before the word is added
        int after;
    };
    // Kept in a named string because the case below holds only a pointer into it.
    const std::string prefixHead = std::string(1, kPrefixMarker) + "御";
    // The numbers are bytes of CP932 text, two for each character here: 東京 is 4 and 東京都庁 is 8. The
    // prefix marker belongs to the stored headword and not to the text, so 御 counts 2. The cases
    // share one store, and each adds a word with a different beginning, so none changes the next
    // one's first read.
    const Case cases[] = {
        {"東京都庁の", kLookupRead, "東京都庁", 4, 8},  // 東京 was the longest of its start
        {"京都の", kLookupRead, "京都", -1, 4},         // no headword started so
        {"御飯", kLookupReadPrefix, prefixHead.c_str(), -1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = Sjis(c.text);
        std::string reading;
        WordReadingInfo info;
        // This read has to come before the add: it lets the store settle which lengths are worth
        // trying, and the add must then undo that.
        EXPECT_EQ(ReadWord(c.mode, text, 0, reading, info, 64), c.before);
        ASSERT_EQ(AddWord(Sjis(c.headword), Sjis("`0ｼﾝｺﾞ")), 1);
        EXPECT_EQ(ReadWord(c.mode, text, 0, reading, info, 64), c.after);
        EXPECT_EQ(reading, Sjis("ｼﾝｺﾞ"));
    }
}

TEST_F(UserDictTest, PromotionMovesTheChosenReadingToTheFront)
{
    WriteImage(MainUserPath(), UserImageOfBlocks({{{"#P", "@0P|@1Q"}, {Sjis("字"), "`0X|`1Y|`2Z"}}}));
    ASSERT_EQ(Open(), kDictOpened);
    const std::string word = Sjis("字");
    // Readings count from 0 and the number wraps at their count. Taking 2 moves "`2Z" to the front
    // and the others keep their order. Then 4 modulo 3 is 1, which brings "`0X" back to the front,
    // ahead of "`2Z" and "`1Y".
    EXPECT_EQ(PromoteReading(word.c_str(), static_cast<int>(word.size()), 2), 1);
    EXPECT_EQ(EntryOf(kMainUserDict, "字"), "`2Z|`0X|`1Y");
    EXPECT_EQ(PromoteReading(word.c_str(), static_cast<int>(word.size()), 4), 1) << "4 of three readings is 1";
    EXPECT_EQ(EntryOf(kMainUserDict, "字"), "`0X|`2Z|`1Y");
    EXPECT_EQ(PromoteReading(word.c_str(), static_cast<int>(word.size()), 3), 1) << "3 of three is 0: nothing moves";
    EXPECT_EQ(EntryOf(kMainUserDict, "字"), "`0X|`2Z|`1Y");
    EXPECT_EQ(PromoteReading("#P", 2, 1), 1);
    EXPECT_EQ(Store().Lookup(kMainUserDict, "#P")->entry, "@0P|@1Q") << "marked counters stay";
    EXPECT_EQ(PromoteReading("dog", 3, 1), -1) << "in no dictionary";
    // Without a length the 1 is the number of the reading, so "`2Z" moves ahead of "`0X" again.
    EXPECT_EQ(PromoteReading(word.c_str(), 1), 1) << "a zero-terminated word";
    EXPECT_EQ(EntryOf(kMainUserDict, "字"), "`2Z|`0X|`1Y");
}

TEST_F(UserDictTest, PromotionOfABasicWordAddsItToTheUserDictionaryAndLeavesTheBasicFileAlone)
{
    ASSERT_EQ(Open(), kDictOpened);
    // The copy is taken before the promotion and put in another directory, so that the basic file
    // can be compared with it byte by byte afterwards.
    const std::string copy = m_runtime.File("VC1.copy");
    kelm::testing::WriteFileBytes(copy, ReadFileBytes(m_basic.File("VC1.DIC")));
    const std::string word = Sjis("今日");
    EXPECT_EQ(PromoteReading(word.c_str(), static_cast<int>(word.size()), 1), 1);
    const auto cmp = kelm::testing::RunCommand("cmp " + kelm::testing::ShellQuote(copy) + " " +
                                               kelm::testing::ShellQuote(m_basic.File("VC1.DIC")));
    EXPECT_EQ(cmp.exitCode, 0) << cmp.output;
    // The whole entry is added to the user dictionary with reading 1 first, while the basic
    // dictionary goes on giving its own order.
    EXPECT_EQ(EntryOf(kMainUserDict, "今日"), Sjis("`0ｺﾝﾆﾁ|`0ｷｮ^ｰ"));
    EXPECT_EQ(EntryOf(kBasicDict, "今日"), Sjis("`0ｷｮ^ｰ|`0ｺﾝﾆﾁ"));
    const std::string cat = "cat";  // normalised to ＣＡＴ, one reading: nothing to do
    EXPECT_EQ(PromoteReading(cat.c_str(), 3, 1), 1);
}

TEST_F(UserDictTest, BadInputWritesNothing)
{
    ASSERT_EQ(Open(), kDictOpened);
    const std::string before = MainUserBytes();
    struct Case {
        const char* label;
        std::string headword;
        std::string entry;
    };
    // The last entry has 2 + 2,043 bytes; with the headword's one byte and the line's two others
    // that makes 2,048. An entry with a line feed is refused whole, not cut at the line feed.
    const Case cases[] = {
        {"an empty headword", "", "`0X"},
        {"a space in the headword", "A B", "`0X"},
        {"a line feed in the headword", "A\nB", "`0X"},
        {"a line feed in the entry", "A", "`0X\n`0Y"},
        {"a line of 2,048 bytes", "A", "`0" + std::string(2048 - 5, 'X')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(AddWord(c.headword, c.entry), -1);
    }
    SetAddDictTarget(7);
    EXPECT_EQ(AddWord("A", "`0X"), -1) << "an unmapped target";
    // The target is put back before the checks, so the delete below fails because none of the
    // refused adds left a word "A" behind.
    SetAddDictTarget(kMainUserDict);
    EXPECT_EQ(MainUserBytes(), before);
    EXPECT_EQ(DeleteWord("A", "", 0, 0, 1), -1) << "in no user dictionary";
}

TEST_F(UserDictTest, CompressedBasicDictionaryIsNeverEdited)
{
    // The compressed image has to replace the basic file before Open, so that it is the one the
    // store opens.
    WriteImage(m_basic.File("VC1.DIC"), BuildImage(DictKind::Basic, true, BasicWords()));
    ASSERT_EQ(Open(), kDictOpened);
    const std::string before = ReadFileBytes(m_basic.File("VC1.DIC"));
    // Naming the basic dictionary as the target makes the add aim at the compressed file; TearDown
    // puts the target back.
    SetAddDictTarget(kBasicDict);
    EXPECT_EQ(AddWord("A", "`0X"), -1);
    EXPECT_EQ(DeleteWord(Sjis("東京"), "", 0, 0, 0), -1);
    EXPECT_EQ(ReadFileBytes(m_basic.File("VC1.DIC")), before);
}

}  // namespace
}  // namespace kelm::speech::dicttest
